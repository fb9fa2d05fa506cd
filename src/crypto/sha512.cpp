// SHA-512 compression and streaming.

#include <crypto/sha512.h>

#include <crypto/blockbuffer.h>
#include <crypto/common.h>

#include <cstring>

namespace {

// Turns a byte stream into a 64-byte digest by folding 128-byte blocks into eight 64-bit state
// words. Write hands the stream to the shared block buffer helper, which calls back with whole
// blocks for Transform; Finalize sends its padding and length through that same path, then emits
// the state big-endian. The running count in bytes determines both the padding and the encoded
// length, and Reset must precede a new message on a used hasher.
constexpr uint64_t kInit[8] = {
    0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull, 0xa54ff53a5f1d36f1ull,
    0x510e527fade682d1ull, 0x9b05688c2b3e6c1full, 0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull,
};

constexpr uint64_t K[80] = {
    0x428a2f98d728ae22ull, 0x7137449123ef65cdull, 0xb5c0fbcfec4d3b2full, 0xe9b5dba58189dbbcull,
    0x3956c25bf348b538ull, 0x59f111f1b605d019ull, 0x923f82a4af194f9bull, 0xab1c5ed5da6d8118ull,
    0xd807aa98a3030242ull, 0x12835b0145706fbeull, 0x243185be4ee4b28cull, 0x550c7dc3d5ffb4e2ull,
    0x72be5d74f27b896full, 0x80deb1fe3b1696b1ull, 0x9bdc06a725c71235ull, 0xc19bf174cf692694ull,
    0xe49b69c19ef14ad2ull, 0xefbe4786384f25e3ull, 0x0fc19dc68b8cd5b5ull, 0x240ca1cc77ac9c65ull,
    0x2de92c6f592b0275ull, 0x4a7484aa6ea6e483ull, 0x5cb0a9dcbd41fbd4ull, 0x76f988da831153b5ull,
    0x983e5152ee66dfabull, 0xa831c66d2db43210ull, 0xb00327c898fb213full, 0xbf597fc7beef0ee4ull,
    0xc6e00bf33da88fc2ull, 0xd5a79147930aa725ull, 0x06ca6351e003826full, 0x142929670a0e6e70ull,
    0x27b70a8546d22ffcull, 0x2e1b21385c26c926ull, 0x4d2c6dfc5ac42aedull, 0x53380d139d95b3dfull,
    0x650a73548baf63deull, 0x766a0abb3c77b2a8ull, 0x81c2c92e47edaee6ull, 0x92722c851482353bull,
    0xa2bfe8a14cf10364ull, 0xa81a664bbc423001ull, 0xc24b8b70d0f89791ull, 0xc76c51a30654be30ull,
    0xd192e819d6ef5218ull, 0xd69906245565a910ull, 0xf40e35855771202aull, 0x106aa07032bbd1b8ull,
    0x19a4c116b8d2d0c8ull, 0x1e376c085141ab53ull, 0x2748774cdf8eeb99ull, 0x34b0bcb5e19b48a8ull,
    0x391c0cb3c5c95a63ull, 0x4ed8aa4ae3418acbull, 0x5b9cca4f7763e373ull, 0x682e6ff3d6b2b8a3ull,
    0x748f82ee5defb2fcull, 0x78a5636f43172f60ull, 0x84c87814a1f0ab72ull, 0x8cc702081a6439ecull,
    0x90befffa23631e28ull, 0xa4506cebde82bde9ull, 0xbef9a3f7b2c67915ull, 0xc67178f2e372532bull,
    0xca273eceea26619cull, 0xd186b8c721c0c207ull, 0xeada7dd6cde0eb1eull, 0xf57d4f7fee6ed178ull,
    0x06f067aa72176fbaull, 0x0a637dc5a2c898a6ull, 0x113f9804bef90daeull, 0x1b710b35131c471bull,
    0x28db77f523047d84ull, 0x32caab7b40c72493ull, 0x3c9ebe0a15c9bebcull, 0x431d67c49c100d4cull,
    0x4cc5d4becb3e42b6ull, 0x597f299cfc657e2aull, 0x5fcb6fab3ad6faecull, 0x6c44198c4a475817ull,
};

inline uint64_t Rotr(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }
// Picks the bit of y where x is 1 and the bit of z where x is 0, without a branch.
inline uint64_t Ch(uint64_t x, uint64_t y, uint64_t z) { return z ^ (x & (y ^ z)); }
inline uint64_t Maj(uint64_t x, uint64_t y, uint64_t z) { return (x & y) | (z & (x | y)); }
inline uint64_t Sigma0(uint64_t x) { return Rotr(x, 28) ^ Rotr(x, 34) ^ Rotr(x, 39); }
inline uint64_t Sigma1(uint64_t x) { return Rotr(x, 14) ^ Rotr(x, 18) ^ Rotr(x, 41); }
// The lower-case pair feeds the message schedule and ends in a plain shift, while the upper-case
// pair serves the rounds and only rotates; the names differ in case alone.
inline uint64_t sigma0(uint64_t x) { return Rotr(x, 1) ^ Rotr(x, 8) ^ (x >> 7); }
inline uint64_t sigma1(uint64_t x) { return Rotr(x, 19) ^ Rotr(x, 61) ^ (x >> 6); }

// Only d and h change. Instead of moving eight variables, the caller shifts the argument order by
// one each round, so the h written here is passed as a next time.
inline void Round(uint64_t a, uint64_t b, uint64_t c, uint64_t& d, uint64_t e, uint64_t f, uint64_t g,
                  uint64_t& h, uint64_t kw)
{
    uint64_t t1 = h + Sigma1(e) + Ch(e, f, g) + kw;
    uint64_t t2 = Sigma0(a) + Maj(a, b, c);
    d += t1;
    h = t1 + t2;
}

void Transform(uint64_t* s, const unsigned char* chunk)
{
    uint64_t w[80];
    for (int i = 0; i < 16; ++i) w[i] = ReadBE64(chunk + 8 * i);
    // Each word depends on earlier ones, so the order matters: w[16] comes from w[14], w[9], w[1]
    // and w[0].
    for (int i = 16; i < 80; ++i) w[i] = sigma1(w[i - 2]) + w[i - 7] + sigma0(w[i - 15]) + w[i - 16];

    uint64_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6], h = s[7];
#pragma GCC unroll 10
    // After eight rounds the variables are back in their original roles, which lets the loop body
    // repeat ten times unchanged.
    for (int i = 0; i < 80; i += 8) {
        Round(a, b, c, d, e, f, g, h, K[i + 0] + w[i + 0]);
        Round(h, a, b, c, d, e, f, g, K[i + 1] + w[i + 1]);
        Round(g, h, a, b, c, d, e, f, K[i + 2] + w[i + 2]);
        Round(f, g, h, a, b, c, d, e, K[i + 3] + w[i + 3]);
        Round(e, f, g, h, a, b, c, d, K[i + 4] + w[i + 4]);
        Round(d, e, f, g, h, a, b, c, K[i + 5] + w[i + 5]);
        Round(c, d, e, f, g, h, a, b, K[i + 6] + w[i + 6]);
        Round(b, c, d, e, f, g, h, a, K[i + 7] + w[i + 7]);
    }
    // Adding the result to the incoming state, rather than replacing it, chains this block to
    // those before it.
    s[0] += a; s[1] += b; s[2] += c; s[3] += d;
    s[4] += e; s[5] += f; s[6] += g; s[7] += h;
}

}  // namespace

CSHA512::CSHA512()
{
    Reset();
}

CSHA512& CSHA512::Reset()
{
    // buf keeps its old contents, since a count of zero means no bytes are pending.
    std::memcpy(s, kInit, sizeof(s));
    bytes = 0;
    return *this;
}

CSHA512& CSHA512::Write(const unsigned char* data, size_t len)
{
    crypto::WriteBlocks(buf, bytes, data, len, [this](const unsigned char* blocks, size_t n) {
        // s is updated block by block, so the blocks must be taken in stream order.
        for (; n > 0; --n, blocks += 128) Transform(s, blocks);
    });
    return *this;
}

void CSHA512::Finalize(unsigned char hash[OUTPUT_SIZE])
{
    static const unsigned char pad[128] = {0x80};
    unsigned char sizedesc[16] = {};
    // Taken before the padding is written, because Write would count those bytes too. The upper
    // half of the 16-byte length stays zero, so the message must be shorter than 2^61 bytes.
    WriteBE64(sizedesc + 8, bytes << 3);
    // Pads with 1 to 128 bytes until the count is 112 modulo 128, leaving room for the length.
    // After 3 bytes it writes 109; after 111 just the 0x80; after 112 a full 128, spilling into
    // another block.
    Write(pad, 1 + ((239 - (bytes % 128)) % 128));
    // These 16 bytes complete the last block, so it is compressed before s is read.
    Write(sizedesc, 16);
    for (int i = 0; i < 8; ++i) WriteBE64(hash + 8 * i, s[i]);
}
