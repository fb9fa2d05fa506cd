// ChaCha20 block function and stream.

#include <crypto/chacha20.h>

#include <crypto/common.h>
#include <support/cleanse.h>

#include <cstring>

namespace {

// Generates the ChaCha20 keystream in 64-byte blocks and either writes it out or XORs it into a
// message. The state array holds the constants in words 0 to 3, the key in 4 to 11, the block
// counter in 12 and 13 and the nonce in 14 and 15. Keystream and Crypt both run Block and then
// step the counter, so successive calls go on with the next block. SetKey zeroes counter and
// nonce, so SetIV and Seek must follow it.
constexpr char kSigma[] = "expand 32-byte k";
constexpr char kTau[] = "expand 16-byte k";

inline uint32_t Rotl(uint32_t v, int c) { return (v << c) | (v >> (32 - c)); }

// Each line uses words the line before has just changed, so the four cannot be reordered.
inline void QuarterRound(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d)
{
    a += b; d = Rotl(d ^ a, 16);
    c += d; b = Rotl(b ^ c, 12);
    a += b; d = Rotl(d ^ a, 8);
    c += d; b = Rotl(b ^ c, 7);
}

/** One keystream block for the state `in` into out (64 bytes). */
inline void Block(const uint32_t in[16], unsigned char out[64])
{
    uint32_t x[16];
    std::memcpy(x, in, sizeof(x));
#pragma GCC unroll 10
    for (int i = 0; i < 10; ++i) {
        // Four calls mix the columns of the 4x4 word matrix and the next four its diagonals, so
        // ten passes make twenty rounds.
        QuarterRound(x[0], x[4], x[8], x[12]);
        QuarterRound(x[1], x[5], x[9], x[13]);
        QuarterRound(x[2], x[6], x[10], x[14]);
        QuarterRound(x[3], x[7], x[11], x[15]);
        QuarterRound(x[0], x[5], x[10], x[15]);
        QuarterRound(x[1], x[6], x[11], x[12]);
        QuarterRound(x[2], x[7], x[8], x[13]);
        QuarterRound(x[3], x[4], x[9], x[14]);
    }
    // Without adding the input back, the rounds could be run in reverse from the output to reveal
    // the key.
    for (int i = 0; i < 16; ++i) WriteLE32(out + 4 * i, x[i] + in[i]);
}

inline void NextCounter(uint32_t in[16])
{
    // The low word carries into the high one: after 0xffffffff and 0 come 0 and 1.
    if (++in[12] == 0) ++in[13];
}

}  // namespace

ChaCha20::ChaCha20()
{
    std::memset(input, 0, sizeof(input));
}

ChaCha20::ChaCha20(const unsigned char* key, size_t keylength)
{
    SetKey(key, keylength);
}

ChaCha20::~ChaCha20()
{
    memory_cleanse(input, sizeof(input));
}

void ChaCha20::SetKey(const unsigned char* k, size_t keylength)
{
    const unsigned char* constants = reinterpret_cast<const unsigned char*>(keylength == 32 ? kSigma : kTau);
    input[0] = ReadLE32(constants + 0);
    input[1] = ReadLE32(constants + 4);
    input[2] = ReadLE32(constants + 8);
    input[3] = ReadLE32(constants + 12);
    for (int i = 0; i < 4; ++i) input[4 + i] = ReadLE32(k + 4 * i);
    // A 16-byte key fills both key halves with the same bytes.
    const unsigned char* k2 = keylength == 32 ? k + 16 : k;
    for (int i = 0; i < 4; ++i) input[8 + i] = ReadLE32(k2 + 4 * i);
    input[12] = 0;
    input[13] = 0;
    input[14] = 0;
    input[15] = 0;
}

void ChaCha20::SetIV(uint64_t iv)
{
    input[14] = static_cast<uint32_t>(iv);
    input[15] = static_cast<uint32_t>(iv >> 32);
}

void ChaCha20::Seek(uint64_t pos)
{
    input[12] = static_cast<uint32_t>(pos);
    input[13] = static_cast<uint32_t>(pos >> 32);
}

void ChaCha20::Keystream(unsigned char* c, size_t bytes)
{
    while (bytes >= 64) {
        Block(input, c);
        NextCounter(input);
        c += 64;
        bytes -= 64;
    }
    if (bytes) {
        // Block always writes 64 bytes, more than the caller's buffer has left here, so the tail
        // goes through a temporary.
        unsigned char tmp[64];
        Block(input, tmp);
        NextCounter(input);
        std::memcpy(c, tmp, bytes);
        memory_cleanse(tmp, sizeof(tmp));
    }
}

void ChaCha20::Crypt(const unsigned char* m, unsigned char* c, size_t bytes)
{
    unsigned char ks[64];
    while (bytes) {
        Block(input, ks);
        NextCounter(input);
        const size_t n = bytes < 64 ? bytes : 64;
        for (size_t i = 0; i < n; ++i) c[i] = m[i] ^ ks[i];
        c += n;
        m += n;
        bytes -= n;
    }
    memory_cleanse(ks, sizeof(ks));
}
