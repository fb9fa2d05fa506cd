// SHA-256: portable compression, the routine slots and their selection, the
// streaming hasher and the batched 64-byte double hash.

#include <crypto/sha256.h>

#include <crypto/blockbuffer.h>
#include <crypto/common.h>
#include <crypto/sha256_internal.h>
#include <crypto/sha256_lanes.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(QRV_SHA256_X86)
#include <cpuid.h>
#endif

namespace sha256 {
namespace {

// Takes each bit from y where x is set and from z where it is clear; the XOR form needs no NOT.
inline uint32_t Ch(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
inline uint32_t Maj(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (z & (x | y)); }
inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint32_t Sigma0(uint32_t x) { return Rotr(x, 2) ^ Rotr(x, 13) ^ Rotr(x, 22); }
inline uint32_t Sigma1(uint32_t x) { return Rotr(x, 6) ^ Rotr(x, 11) ^ Rotr(x, 25); }
inline uint32_t sigma0(uint32_t x) { return Rotr(x, 7) ^ Rotr(x, 18) ^ (x >> 3); }
inline uint32_t sigma1(uint32_t x) { return Rotr(x, 17) ^ Rotr(x, 19) ^ (x >> 10); }

/** One round; `k` is the round constant plus the message word. */
inline void Round(uint32_t a, uint32_t b, uint32_t c, uint32_t& d, uint32_t e, uint32_t f, uint32_t g,
                  uint32_t& h, uint32_t k)
{
    // Only d and h are written. The caller rotates the argument names from round to round, which
    // saves moving all eight working variables.
    uint32_t t1 = h + Sigma1(e) + Ch(e, f, g) + k;
    uint32_t t2 = Sigma0(a) + Maj(a, b, c);
    d += t1;
    h = t1 + t2;
}

/** Scalar lane for the shared double-hash code. */
struct ScalarOps {
    using V = uint32_t;
    // The operations that the shared D64 template is written in, here on one plain 32-bit word, so
    // that the template computes a single double hash at a time.
    static inline V Const(uint32_t x) { return x; }
    static inline V Add(V a, V b) { return a + b; }
    static inline V Xor(V a, V b) { return a ^ b; }
    static inline V And(V a, V b) { return a & b; }
    static inline V Or(V a, V b) { return a | b; }
    template <int n> static inline V Shr(V x) { return x >> n; }
    template <int n> static inline V Shl(V x) { return x << n; }
    // Word i is the four bytes at 4 * i, read big-endian as SHA-256 requires whatever the host's
    // byte order; Store is the inverse.
    static inline V Load(const unsigned char* in, int i) { return ReadBE32(in + 4 * i); }
    static inline void Store(unsigned char* out, int i, V v) { WriteBE32(out + 4 * i, v); }
};

}  // namespace

// Folds `blocks` consecutive 64-byte blocks into the state s. The state is updated in place and
// zero blocks leave it unchanged, which SelfTest checks.
void Transform(uint32_t* s, const unsigned char* chunk, size_t blocks)
{
    using sha256_lanes::K;
    while (blocks--) {
        uint32_t w[64];
        for (int i = 0; i < 16; ++i) w[i] = ReadBE32(chunk + 4 * i);
        // Expands the 16 message words to 64. Each word depends on ones already computed, the
        // nearest two places back, so the order must be rising.
        for (int i = 16; i < 64; ++i) w[i] = sigma1(w[i - 2]) + w[i - 7] + sigma0(w[i - 15]) + w[i - 16];

        uint32_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6], h = s[7];
        for (int i = 0; i < 64; i += 8) {
            // Each call passes the names shifted by one place, so the h just written plays the
            // part of a in the next round. After eight rounds the names are back where they
            // started and the loop can repeat.
            Round(a, b, c, d, e, f, g, h, K[i + 0] + w[i + 0]);
            Round(h, a, b, c, d, e, f, g, K[i + 1] + w[i + 1]);
            Round(g, h, a, b, c, d, e, f, K[i + 2] + w[i + 2]);
            Round(f, g, h, a, b, c, d, e, K[i + 3] + w[i + 3]);
            Round(e, f, g, h, a, b, c, d, K[i + 4] + w[i + 4]);
            Round(d, e, f, g, h, a, b, c, K[i + 5] + w[i + 5]);
            Round(c, d, e, f, g, h, a, b, K[i + 6] + w[i + 6]);
            Round(b, c, d, e, f, g, h, a, K[i + 7] + w[i + 7]);
        }
        // Adding the block's starting state back in makes the result the chaining value for the
        // next block.
        s[0] += a; s[1] += b; s[2] += c; s[3] += d;
        s[4] += e; s[5] += f; s[6] += g; s[7] += h;
        chunk += 64;
    }
}

void TransformD64(unsigned char* out, const unsigned char* in)
{
    sha256_lanes::D64<ScalarOps>::Run(out, in);
}

}  // namespace sha256

namespace {

using TransformType = void (*)(uint32_t*, const unsigned char*, size_t);
using TransformD64Type = void (*)(unsigned char*, const unsigned char*);

// The routine slots. Written only by Select() during start-up, read after.
TransformType Transform = sha256::Transform;
// Double hash of one 64-byte input. This slot and Transform start at the portable routines, so
// hashing works even before SHA256AutoDetect has run.
TransformD64Type TransformD64 = sha256::TransformD64;
// The multi-way slots stay null when the chosen implementation has no routine of that width;
// SHA256D64 and SelfTest test each one before calling it.
TransformD64Type TransformD64_2way = nullptr;
TransformD64Type TransformD64_4way = nullptr;
TransformD64Type TransformD64_8way = nullptr;

/** The double hash done literally with a one-block compression routine. */
template <TransformType tr>
void TransformD64Wrapper(unsigned char* out, const unsigned char* in)
{
    // The second block of a 64-byte message is the same for every input: the 0x80 marker, zeros
    // and the length, 512 bits = 0x0200, which puts 2 in byte 62.
    static const unsigned char padding1[64] = {
        0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0,
    };
    uint32_t s[8];
    std::memcpy(s, sha256_lanes::H0, sizeof(s));
    tr(s, in, 1);
    tr(s, padding1, 1);
    unsigned char buffer2[64] = {};
    // The second hash covers the 32-byte first digest, which fits one block with its padding: the
    // marker follows at byte 32, and the length, 256 bits = 0x0100, puts 1 in byte 62.
    for (int i = 0; i < 8; ++i) WriteBE32(buffer2 + 4 * i, s[i]);
    buffer2[32] = 0x80;
    buffer2[62] = 0x01;
    // The outer hash is a fresh SHA-256, so it starts from the initial state again, not from the
    // first digest.
    std::memcpy(s, sha256_lanes::H0, sizeof(s));
    tr(s, buffer2, 1);
    for (int i = 0; i < 8; ++i) WriteBE32(out + 4 * i, s[i]);
}

// The self-test input: "-" then eight 64-byte rows, so the text starts at an
// odd address and every routine is proven on unaligned input.
const char kSelfTestData[] =
    "-"
    "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do "
    "eiusmod tempor incididunt ut labore et dolore magna aliqua. Et m"
    "olestie ac feugiat sed lectus vestibulum mattis ullamcorper. Mor"
    "bi blandit cursus risus at ultrices mi tempus imperdiet nulla. N"
    "unc congue nisi vita suscipit tellus mauris. Imperdiet proin fer"
    "mentum leo vel orci. Massa tempor nec feugiat nisl pretium fusce"
    " id velit. Telus in metus vulputate eu scelerisque felis. Mi tem"
    "pus imperdiet nulla malesuada pellentesque. Tristique magna sit.";

// Computed once from the text above with an independent SHA-256.
const uint32_t kSelfTestStates[9][8] = {
    {0x6a09e667ul, 0xbb67ae85ul, 0x3c6ef372ul, 0xa54ff53aul, 0x510e527ful, 0x9b05688cul, 0x1f83d9abul, 0x5be0cd19ul},
    {0x91f8ec6bul, 0x4da10fe3ul, 0x1c9c292cul, 0x45e18185ul, 0x435cc111ul, 0x3ca26f09ul, 0xeb954caeul, 0x402a7069ul},
    {0xcabea5acul, 0x374fb97cul, 0x182ad996ul, 0x7bd69cbful, 0x450ff900ul, 0xc1d2be8aul, 0x6a41d505ul, 0xe6212dc3ul},
    {0xbcff09d6ul, 0x3e76f36eul, 0x3ecb2501ul, 0x78866e97ul, 0xe1c1e2fdul, 0x32f4eafful, 0x8aa6c4e5ul, 0xdfc024bcul},
    {0xa08c5d94ul, 0x0a862f93ul, 0x6b7f2f40ul, 0x8f9fae76ul, 0x6d40439ful, 0x79dcee0cul, 0x3e39ff3aul, 0xdc3bdbb1ul},
    {0x216a0895ul, 0x9f1a3662ul, 0xe99946f9ul, 0x87ba4364ul, 0x0fb5db2cul, 0x12bed3d3ul, 0x6689c0c7ul, 0x292f1b04ul},
    {0xca3067f8ul, 0xbc8c2656ul, 0x37cb7e0dul, 0x9b6b8b0ful, 0x46dc380bul, 0xf1287f57ul, 0xc42e4b23ul, 0x3fefe94dul},
    {0x3e4c4039ul, 0xbb6fca8cul, 0x6f27d2f7ul, 0x301e44a4ul, 0x8352ba14ul, 0x5769ce37ul, 0x48a1155ful, 0xc0e1c4c6ul},
    {0xfe2fa9ddul, 0x69d0862bul, 0x1ae0db23ul, 0x471f9244ul, 0xf55c0145ul, 0xc30f9c3bul, 0x40a84ea0ul, 0x5b8a266cul},
};

// The double hashes of the eight text rows, 32 bytes each in row order. An n-way routine is
// checked against the first 32 * n bytes, so one table serves all widths.
const unsigned char kSelfTestD64[256] = {
    0x09, 0x3a, 0xc4, 0xd0, 0x0f, 0xf7, 0x57, 0xe1, 0x72, 0x85, 0x79, 0x42, 0xfe, 0xe7, 0xe0, 0xa0,
    0xfc, 0x52, 0xd7, 0xdb, 0x07, 0x63, 0x45, 0xfb, 0x53, 0x14, 0x7d, 0x17, 0x22, 0x86, 0xf0, 0x52,
    0x48, 0xb6, 0x11, 0x9e, 0x6e, 0x48, 0x81, 0x6d, 0xcc, 0x57, 0x1f, 0xb2, 0x97, 0xa8, 0xd5, 0x25,
    0x9b, 0x82, 0xaa, 0x89, 0xe2, 0xfd, 0x2d, 0x56, 0xe8, 0x28, 0x83, 0x0b, 0xe2, 0xfa, 0x53, 0xb7,
    0xd6, 0x6b, 0x07, 0x85, 0x83, 0xb0, 0x10, 0xa2, 0xf5, 0x51, 0x3c, 0xf9, 0x60, 0x03, 0xab, 0x45,
    0x6c, 0x15, 0x6e, 0xef, 0xb5, 0xac, 0x3e, 0x6c, 0xdf, 0xb4, 0x92, 0x22, 0x2d, 0xce, 0xbf, 0x3e,
    0xe9, 0xe5, 0xf6, 0x29, 0x0e, 0x01, 0x4f, 0xd2, 0xd4, 0x45, 0x65, 0xb3, 0xbb, 0xf2, 0x4c, 0x16,
    0x37, 0x50, 0x3c, 0x6e, 0x49, 0x8c, 0x5a, 0x89, 0x2b, 0x1b, 0xab, 0xc4, 0x37, 0xd1, 0x46, 0xe9,
    0x3d, 0x0e, 0x85, 0xa2, 0x50, 0x73, 0xa1, 0x5e, 0x54, 0x37, 0xd7, 0x94, 0x17, 0x56, 0xc2, 0xd8,
    0xe5, 0x9f, 0xed, 0x4e, 0xae, 0x15, 0x42, 0x06, 0x0d, 0x74, 0x74, 0x5e, 0x24, 0x30, 0xce, 0xd1,
    0x9e, 0x50, 0xa3, 0x9a, 0xb8, 0xf0, 0x4a, 0x57, 0x69, 0x78, 0x67, 0x12, 0x84, 0x58, 0xbe, 0xc7,
    0x36, 0xaa, 0xee, 0x7c, 0x64, 0xa3, 0x76, 0xec, 0xff, 0x55, 0x41, 0x00, 0x2a, 0x44, 0x68, 0x4d,
    0xb6, 0x53, 0x9e, 0x1c, 0x95, 0xb7, 0xca, 0xdc, 0x7f, 0x7d, 0x74, 0x27, 0x5c, 0x8e, 0xa6, 0x84,
    0xb5, 0xac, 0x87, 0xa9, 0xf3, 0xff, 0x75, 0xf2, 0x34, 0xcd, 0x1a, 0x3b, 0x82, 0x2c, 0x2b, 0x4e,
    0x6a, 0x46, 0x30, 0xa6, 0x89, 0x86, 0x23, 0xac, 0xf8, 0xa5, 0x15, 0xe9, 0x0a, 0xaa, 0x1e, 0x9a,
    0xd7, 0x93, 0x6b, 0x28, 0xe4, 0x3b, 0xfd, 0x59, 0xc6, 0xed, 0x7c, 0x5f, 0xa5, 0x41, 0xcb, 0x51,
};

}  // namespace

namespace sha256_internal {

// Maps processor feature bits to the implementation to use. It depends only on its argument and
// executes no special instructions. The AVX state test needs bits 1 and 2 of xcr0 both set: a
// value of 7 passes, 3 does not.
Implementation Choose(const CpuidBits& bits)
{
    const bool have_sse4 = (bits.leaf1_ecx >> 19) & 1;
    const bool have_xsave = (bits.leaf1_ecx >> 27) & 1;
    const bool have_avx = (bits.leaf1_ecx >> 28) & 1;
    // Without OS support for the AVX register state, AVX code would fault.
    const bool enabled_avx = have_xsave && have_avx && (bits.xcr0 & 6) == 6;
    // Leaf 7 is only consulted on processors with SSE4.1.
    const bool have_avx2 = have_sse4 && ((bits.leaf7_ebx >> 5) & 1);
    const bool have_shani = have_sse4 && ((bits.leaf7_ebx >> 29) & 1);

    // SHA-NI is preferred even where AVX2 is also present, and it does not depend on the AVX state
    // check.
    if (have_shani) return Implementation::SHANI;
    if (have_sse4) {
        if (have_avx2 && have_avx && enabled_avx) return Implementation::SSE4_AVX2;
        return Implementation::SSE4;
    }
    return Implementation::STANDARD;
}

std::string Describe(Implementation impl)
{
    switch (impl) {
    case Implementation::STANDARD: return "standard";
    case Implementation::SHANI: return "shani(1way,2way)";
    case Implementation::SSE4: return "sse4(1way),sse41(4way)";
    case Implementation::SSE4_AVX2: return "sse4(1way),sse41(4way),avx2(8way)";
    }
    // Reached only if impl holds a value outside the enumerators.
    return "standard";
}

// Points the slots at the routines of impl and returns the description of what was installed. The
// caller must know that the processor supports impl, since nothing is checked here. The slots are
// plain globals, so no other thread may be hashing meanwhile.
std::string Select(Implementation impl)
{
    ::Transform = sha256::Transform;
    ::TransformD64 = sha256::TransformD64;
    // Clearing every slot first means a second call with a narrower implementation cannot leave a
    // wider routine from the previous choice behind.
    TransformD64_2way = nullptr;
    TransformD64_4way = nullptr;
    TransformD64_8way = nullptr;
#if defined(QRV_SHA256_X86)
    switch (impl) {
    case Implementation::STANDARD:
        break;
    case Implementation::SHANI:
        ::Transform = sha256_shani::Transform;
        ::TransformD64 = TransformD64Wrapper<sha256_shani::Transform>;
        TransformD64_2way = sha256d64_shani::Transform_2way;
        break;
    case Implementation::SSE4_AVX2:
        // AVX2 only adds the 8-way routine; the fall-through installs the SSE4 routines for single
        // blocks and for batches of four.
        TransformD64_8way = sha256d64_avx2::Transform_8way;
        [[fallthrough]];
    case Implementation::SSE4:
        ::Transform = sha256_sse4::Transform;
        ::TransformD64 = TransformD64Wrapper<sha256_sse4::Transform>;
        TransformD64_4way = sha256d64_sse41::Transform_4way;
        break;
    }
#else
    // Without the x86 routines the portable ones stay in place, and the returned description says
    // so whatever was asked for.
    impl = Implementation::STANDARD;
#endif
    return Describe(impl);
}

// Runs every installed slot against known answers and returns false at the first mismatch. It
// tests the current selection only, so it has to follow Select.
bool SelfTest()
{
    const unsigned char* text = reinterpret_cast<const unsigned char*>(kSelfTestData) + 1;
    // Row i of the table is the state after i blocks. Each pass restarts from row 0, the initial
    // state, so the routine is tried with every block count from 0 to 8 in a single call, not just
    // one block at a time.
    for (size_t i = 0; i <= 8; ++i) {
        uint32_t state[8];
        std::memcpy(state, kSelfTestStates[0], sizeof(state));
        ::Transform(state, text, i);
        if (std::memcmp(state, kSelfTestStates[i], sizeof(state)) != 0) return false;
    }
    unsigned char out[256];
    ::TransformD64(out, text);
    if (std::memcmp(out, kSelfTestD64, 32) != 0) return false;
    if (TransformD64_2way) {
        TransformD64_2way(out, text);
        if (std::memcmp(out, kSelfTestD64, 64) != 0) return false;
    }
    if (TransformD64_4way) {
        TransformD64_4way(out, text);
        if (std::memcmp(out, kSelfTestD64, 128) != 0) return false;
    }
    if (TransformD64_8way) {
        TransformD64_8way(out, text);
        if (std::memcmp(out, kSelfTestD64, 256) != 0) return false;
    }
    return true;
}

}  // namespace sha256_internal

// Reads the processor's features, installs the best routines, proves them and returns their
// description. Call it before other threads start hashing, because it rewrites the shared slots.
std::string SHA256AutoDetect()
{
    using namespace sha256_internal;
    CpuidBits bits;
#if defined(QRV_SHA256_X86)
    uint32_t eax, ebx, ecx, edx;
    __cpuid_count(1, 0, eax, ebx, ecx, edx);
    bits.leaf1_ecx = ecx;
    const bool have_xsave = (ecx >> 27) & 1;
    const bool have_avx = (ecx >> 28) & 1;
    // xgetbv is an invalid instruction unless the operating system has enabled XSAVE, so bit 27
    // must be seen set before it runs.
    if (have_xsave && have_avx) {
        uint32_t xcr0_lo, xcr0_hi;
        __asm__("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
        // xgetbv returns the register in two halves, the high one in edx and the low one in eax.
        bits.xcr0 = (uint64_t{xcr0_hi} << 32) | xcr0_lo;
    }
    // The test uses ecx from leaf 1; the query inside then overwrites all four variables, which is
    // why leaf1_ecx was saved earlier.
    if ((ecx >> 19) & 1) {
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        bits.leaf7_ebx = ebx;
    }
#endif
    std::string ret = Select(Choose(bits));
    // A fast routine that computes a wrong digest must never run, so this
    // check stays in every build type rather than being an assert.
    if (!SelfTest()) {
        std::fprintf(stderr, "%s:%d: %s: Assertion `SelfTest()' failed.\n", __FILE__, __LINE__, __func__);
        std::abort();
    }
    return ret;
}

CSHA256::CSHA256()
{
    Reset();
}

CSHA256& CSHA256::Reset()
{
    // buf needs no clearing: with bytes at zero none of its old contents count as pending input.
    std::memcpy(s, sha256_lanes::H0, sizeof(s));
    bytes = 0;
    return *this;
}

CSHA256& CSHA256::Write(const unsigned char* data, size_t len)
{
    // Transform here is the selected slot, not the portable routine by name. It receives whole
    // runs of blocks in one call, so a long input pays for the indirect call once per run.
    crypto::WriteBlocks(buf, bytes, data, len, [this](const unsigned char* blocks, size_t n) { Transform(s, blocks, n); });
    return *this;
}

void CSHA256::Finalize(unsigned char hash[OUTPUT_SIZE])
{
    static const unsigned char pad[64] = {0x80};
    unsigned char sizedesc[8];
    // Write advances bytes, so the message length in bits must be stored before any padding is
    // added.
    WriteBE64(sizedesc, bytes << 3);
    // Adds 0x80 and zeros until the length is 56 modulo 64, so the 8 length bytes complete a
    // block. For a 3-byte message, (119 - 3) % 64 = 52, so 53 bytes are added: 3 + 53 + 8 = 64.
    Write(pad, 1 + ((119 - (bytes % 64)) % 64));
    Write(sizedesc, 8);
    for (int i = 0; i < 8; ++i) WriteBE32(hash + 4 * i, s[i]);
}

// Writes the 32-byte double SHA-256 of each 64-byte input, in order. Work goes to the widest
// installed routine first and the remainder to narrower ones: with the AVX2 set, 15 blocks are
// split as 8, 4 and three single calls. Zero blocks write nothing.
void SHA256D64(unsigned char* out, const unsigned char* in, size_t blocks)
{
    if (TransformD64_8way) {
        while (blocks >= 8) {
            TransformD64_8way(out, in);
            // Input advances twice as fast as output: eight 64-byte inputs give eight 32-byte
            // digests.
            out += 256;
            in += 512;
            blocks -= 8;
        }
    }
    if (TransformD64_4way) {
        while (blocks >= 4) {
            TransformD64_4way(out, in);
            out += 128;
            in += 256;
            blocks -= 4;
        }
    }
    if (TransformD64_2way) {
        while (blocks >= 2) {
            TransformD64_2way(out, in);
            out += 64;
            in += 128;
            blocks -= 2;
        }
    }
    // Takes whatever the wider routines left, or the whole batch when none is installed.
    while (blocks) {
        TransformD64(out, in);
        out += 32;
        in += 64;
        --blocks;
    }
}
