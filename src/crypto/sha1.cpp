// SHA-1 compression and streaming.

#include <crypto/sha1.h>

#include <crypto/blockbuffer.h>
#include <crypto/common.h>

#include <cstring>

namespace {

constexpr uint32_t kInit[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};

inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void Transform(uint32_t* s, const unsigned char* chunk)
{
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) w[i] = ReadBE32(chunk + 4 * i);
    // Each later word mixes four earlier ones, so the schedule must be filled in rising order;
    // w[16] draws on w[13], w[8], w[2] and w[0].
    for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);

    uint32_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4];
#pragma GCC unroll 80
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) {
            f = d ^ (b & (c ^ d));  // choose
            k = 0x5a827999;
        } else if (i < 40) {
            f = b ^ c ^ d;  // parity
            k = 0x6ed9eba1;
        } else if (i < 60) {
            f = (b & c) | (d & (b | c));  // majority
            k = 0x8f1bbcdc;
        } else {
            f = b ^ c ^ d;
            k = 0xca62c1d6;
        }
        uint32_t t = Rotl(a, 5) + f + e + k + w[i];
        // The shift runs from e back to a so that each variable takes its neighbour's old value; t
        // is computed first because it needs all five.
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = t;
    }
    s[0] += a; s[1] += b; s[2] += c; s[3] += d; s[4] += e;
}

}  // namespace

CSHA1::CSHA1()
{
    Reset();
}

CSHA1& CSHA1::Reset()
{
    std::memcpy(s, kInit, sizeof(s));
    bytes = 0;
    return *this;
}

CSHA1& CSHA1::Write(const unsigned char* data, size_t len)
{
    crypto::WriteBlocks(buf, bytes, data, len, [this](const unsigned char* blocks, size_t n) {
        // Transform takes one block, so a run of n whole blocks is fed to it one at a time.
        for (; n > 0; --n, blocks += 64) Transform(s, blocks);
    });
    return *this;
}

void CSHA1::Finalize(unsigned char hash[OUTPUT_SIZE])
{
    static const unsigned char pad[64] = {0x80};
    unsigned char sizedesc[8];
    // The bit length is captured before the padding goes through Write, which advances bytes.
    WriteBE64(sizedesc, bytes << 3);
    // Pads to 56 bytes modulo 64, leaving room for the length: a remainder of 55 adds 1 byte, 56
    // adds 64.
    Write(pad, 1 + ((119 - (bytes % 64)) % 64));
    Write(sizedesc, 8);
    for (int i = 0; i < 5; ++i) WriteBE32(hash + 4 * i, s[i]);
}
