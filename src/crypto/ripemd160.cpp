// RIPEMD-160 compression and streaming.

#include <crypto/ripemd160.h>

#include <crypto/blockbuffer.h>
#include <crypto/common.h>

#include <cstring>

namespace {

// Hashes a byte stream by running each 64-byte block through two parallel lines of 80 steps and
// folding both into five chaining words. Write leaves the buffering and the byte count to
// WriteBlocks, which calls back into Transform for whole blocks. Finalize pads through the same
// Write, so the stream ends on a block boundary, and then stores the chaining words in
// little-endian order.
constexpr uint32_t kInit[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};

// Message word order and rotation amounts of the left and right lines.
constexpr uint8_t RL[80] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
    7, 4, 13, 1, 10, 6, 15, 3, 12, 0, 9, 5, 2, 14, 11, 8,
    3, 10, 14, 4, 9, 15, 8, 1, 2, 7, 0, 6, 13, 11, 5, 12,
    1, 9, 11, 10, 0, 8, 12, 4, 13, 3, 7, 15, 14, 5, 6, 2,
    4, 0, 5, 9, 7, 12, 2, 10, 14, 1, 3, 8, 11, 6, 15, 13,
};
constexpr uint8_t RR[80] = {
    5, 14, 7, 0, 9, 2, 11, 4, 13, 6, 15, 8, 1, 10, 3, 12,
    6, 11, 3, 7, 0, 13, 5, 10, 14, 15, 8, 12, 4, 9, 1, 2,
    15, 5, 1, 3, 7, 14, 6, 9, 11, 8, 12, 2, 10, 0, 4, 13,
    8, 6, 4, 1, 3, 11, 15, 0, 5, 12, 2, 13, 9, 7, 10, 14,
    12, 15, 10, 4, 1, 5, 8, 7, 6, 2, 13, 14, 0, 3, 9, 11,
};
constexpr uint8_t SL[80] = {
    11, 14, 15, 12, 5, 8, 7, 9, 11, 13, 14, 15, 6, 7, 9, 8,
    7, 6, 8, 13, 11, 9, 7, 15, 7, 12, 15, 9, 11, 7, 13, 12,
    11, 13, 6, 7, 14, 9, 13, 15, 14, 8, 13, 6, 5, 12, 7, 5,
    11, 12, 14, 15, 14, 15, 9, 8, 9, 14, 5, 6, 8, 6, 5, 12,
    9, 15, 5, 11, 6, 8, 13, 12, 5, 12, 13, 14, 11, 8, 5, 6,
};
constexpr uint8_t SR[80] = {
    8, 9, 9, 11, 13, 15, 15, 5, 7, 7, 8, 11, 14, 14, 12, 6,
    9, 13, 15, 7, 12, 8, 9, 11, 7, 7, 12, 7, 6, 15, 13, 11,
    9, 7, 15, 11, 8, 6, 6, 14, 12, 13, 5, 14, 13, 13, 7, 5,
    15, 5, 8, 11, 14, 14, 6, 14, 6, 9, 12, 9, 12, 5, 15, 8,
    8, 5, 12, 9, 12, 5, 14, 6, 8, 13, 6, 5, 15, 13, 11, 11,
};
// One constant serves 16 steps, picked by i / 16.
constexpr uint32_t KL[5] = {0x00000000, 0x5a827999, 0x6ed9eba1, 0x8f1bbcdc, 0xa953fd4e};
constexpr uint32_t KR[5] = {0x50a28be6, 0x5c4dd124, 0x6d703ef3, 0x7a6d76e9, 0x00000000};

// n must be 1 to 31, as a shift by 32 is undefined; the tables hold 5 to 15 and Transform also
// passes 10.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

/** The five Boolean functions; j selects one (0 to 4). */
inline uint32_t F(int j, uint32_t x, uint32_t y, uint32_t z)
{
    // In case 1 each bit of x picks the bit of y or z; in case 3 each bit of z picks that of x or
    // y.
    switch (j) {
    case 0: return x ^ y ^ z;
    case 1: return (x & y) | (~x & z);
    case 2: return (x | ~y) ^ z;
    case 3: return (x & z) | (y & ~z);
    default: return x ^ (y | ~z);
    }
}

void Transform(uint32_t* s, const unsigned char* chunk)
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = ReadLE32(chunk + 4 * i);

    uint32_t al = s[0], bl = s[1], cl = s[2], dl = s[3], el = s[4];
    uint32_t ar = al, br = bl, cr = cl, dr = dl, er = el;
#pragma GCC unroll 80
    for (int i = 0; i < 80; ++i) {
        const int j = i / 16;
        uint32_t t = Rotl(al + F(j, bl, cl, dl) + x[RL[i]] + KL[j], SL[i]) + el;
        // The words move along one place; the order matters, because each assignment reads a value
        // the next one overwrites.
        al = el; el = dl; dl = Rotl(cl, 10); cl = bl; bl = t;
        // The right line takes the Boolean functions in reverse: steps 0 to 15 use F(4), steps 64
        // to 79 use F(0).
        t = Rotl(ar + F(4 - j, br, cr, dr) + x[RR[i]] + KR[j], SR[i]) + er;
        ar = er; er = dr; dr = Rotl(cr, 10); cr = br; br = t;
    }
    // Each new word sums an old chaining word, a left word and a right word, all from different
    // positions. The new s[0] waits in t because s[4] still needs the old one.
    const uint32_t t = s[1] + cl + dr;
    s[1] = s[2] + dl + er;
    s[2] = s[3] + el + ar;
    s[3] = s[4] + al + br;
    s[4] = s[0] + bl + cr;
    s[0] = t;
}

}  // namespace

CRIPEMD160::CRIPEMD160()
{
    Reset();
}

CRIPEMD160& CRIPEMD160::Reset()
{
    std::memcpy(s, kInit, sizeof(s));
    bytes = 0;
    return *this;
}

CRIPEMD160& CRIPEMD160::Write(const unsigned char* data, size_t len)
{
    crypto::WriteBlocks(buf, bytes, data, len, [this](const unsigned char* blocks, size_t n) {
        for (; n > 0; --n, blocks += 64) Transform(s, blocks);
    });
    return *this;
}

void CRIPEMD160::Finalize(unsigned char hash[OUTPUT_SIZE])
{
    static const unsigned char pad[64] = {0x80};
    unsigned char sizedesc[8];
    // The bit length is taken before padding, since Write counts the padding in bytes too.
    WriteLE64(sizedesc, bytes << 3);
    // Pads to 56 bytes modulo 64, leaving 8 for the length. With 3 bytes pending it writes 1 + 116
    // % 64 = 53; with 56 pending it writes 64, spilling into another block.
    Write(pad, 1 + ((119 - (bytes % 64)) % 64));
    Write(sizedesc, 8);
    for (int i = 0; i < 5; ++i) WriteLE32(hash + 4 * i, s[i]);
}
