// Bit-sliced AES. SubBytes is computed, not looked up: the multiplicative
// inverse in GF(2^8) as x^254 from bit-sliced multiplications and squarings,
// then the affine map; all 16 bytes of a state go through the same circuit.

#include <crypto/ctaes/ctaes.h>

#include <support/cleanse.h>

#include <cstring>

namespace {

using Slices = uint16_t[8];

/** Reduces a bit-sliced polynomial of degree up to 14 modulo x^8+x^4+x^3+x+1. */
inline void Reduce(uint16_t p[15], uint16_t out[8])
{
    for (int k = 14; k >= 8; --k) {
        // x^k = x^(k-8) * (x^4 + x^3 + x + 1)
        p[k - 4] ^= p[k];
        p[k - 5] ^= p[k];
        p[k - 7] ^= p[k];
        p[k - 8] ^= p[k];
    }
    for (int i = 0; i < 8; ++i) out[i] = p[i];
}

/** out = a * b in GF(2^8), for all 16 bytes at once. out may alias a or b. */
inline void Mul(const uint16_t a[8], const uint16_t b[8], uint16_t out[8])
{
    uint16_t p[15] = {0};
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) p[i + j] ^= static_cast<uint16_t>(a[i] & b[j]);
    }
    Reduce(p, out);
}

/** out = a^2 in GF(2^8); squaring only spreads the bits, then reduces. */
inline void Square(const uint16_t a[8], uint16_t out[8])
{
    uint16_t p[15] = {0};
    for (int i = 0; i < 8; ++i) p[2 * i] = a[i];
    Reduce(p, out);
}

/** s = s^254, the inverse of every non-zero byte (0 stays 0). */
void Invert(uint16_t s[8])
{
    uint16_t x[8], t[8];
    std::memcpy(x, s, sizeof(x));
    Square(x, t);     // x^2
    Mul(t, x, t);     // x^3
    Square(t, t);     // x^6
    Mul(t, x, t);     // x^7
    Square(t, t);     // x^14
    Mul(t, x, t);     // x^15
    Square(t, t);     // x^30
    Mul(t, x, t);     // x^31
    Square(t, t);     // x^62
    Mul(t, x, t);     // x^63
    Square(t, t);     // x^126
    Mul(t, x, t);     // x^127
    Square(t, s);     // x^254
    memory_cleanse(x, sizeof(x));
    memory_cleanse(t, sizeof(t));
}

void SubBytes(AES_state* st)
{
    uint16_t* s = st->slice;
    Invert(s);
    // Affine map: b_i ^ b_(i+4) ^ b_(i+5) ^ b_(i+6) ^ b_(i+7) ^ bit i of 0x63.
    uint16_t t[8];
    for (int i = 0; i < 8; ++i) {
        t[i] = static_cast<uint16_t>(s[i] ^ s[(i + 4) % 8] ^ s[(i + 5) % 8] ^ s[(i + 6) % 8] ^ s[(i + 7) % 8]);
        if ((0x63 >> i) & 1) t[i] = static_cast<uint16_t>(~t[i]);
    }
    std::memcpy(s, t, sizeof(t));
}

void InvSubBytes(AES_state* st)
{
    uint16_t* s = st->slice;
    // Inverse affine map: b_(i+2) ^ b_(i+5) ^ b_(i+7) ^ bit i of 0x05.
    uint16_t t[8];
    for (int i = 0; i < 8; ++i) {
        t[i] = static_cast<uint16_t>(s[(i + 2) % 8] ^ s[(i + 5) % 8] ^ s[(i + 7) % 8]);
        if ((0x05 >> i) & 1) t[i] = static_cast<uint16_t>(~t[i]);
    }
    std::memcpy(s, t, sizeof(t));
    Invert(s);
}

/** Row r rotates left by r columns: the 4-bit group of row r rotates right. */
void ShiftRows(AES_state* st)
{
    for (uint16_t& v : st->slice) {
        v = static_cast<uint16_t>((v & 0x000F) | ((v >> 1) & 0x0070) | ((v << 3) & 0x0080) | ((v >> 2) & 0x0300) |
                                  ((v << 2) & 0x0C00) | ((v >> 3) & 0x1000) | ((v << 1) & 0xE000));
    }
}

void InvShiftRows(AES_state* st)
{
    for (uint16_t& v : st->slice) {
        v = static_cast<uint16_t>((v & 0x000F) | ((v << 1) & 0x00E0) | ((v >> 3) & 0x0010) | ((v >> 2) & 0x0300) |
                                  ((v << 2) & 0x0C00) | ((v >> 1) & 0x7000) | ((v << 3) & 0x8000));
    }
}

/** Moves row r + n of every column to row r. */
inline uint16_t RowsDown(uint16_t v, int n) { return static_cast<uint16_t>((v >> (4 * n)) | (v << (16 - 4 * n))); }

/** Multiplies every byte by x (the AES xtime). */
inline void MulX(const uint16_t in[8], uint16_t out[8])
{
    const uint16_t top = in[7];
    out[7] = in[6];
    out[6] = in[5];
    out[5] = in[4];
    out[4] = static_cast<uint16_t>(in[3] ^ top);
    out[3] = static_cast<uint16_t>(in[2] ^ top);
    out[2] = in[1];
    out[1] = static_cast<uint16_t>(in[0] ^ top);
    out[0] = top;
}

/** Each column becomes 2a0 ^ 3a1 ^ a2 ^ a3 (rows rotating). */
void MixColumns(AES_state* st)
{
    uint16_t* s = st->slice;
    uint16_t t[8], x[8];
    for (int b = 0; b < 8; ++b) t[b] = static_cast<uint16_t>(s[b] ^ RowsDown(s[b], 1));
    MulX(t, x);
    for (int b = 0; b < 8; ++b) {
        s[b] = static_cast<uint16_t>(x[b] ^ RowsDown(s[b], 1) ^ RowsDown(s[b], 2) ^ RowsDown(s[b], 3));
    }
}

/** The inverse: first a0 ^= 4(a0 ^ a2), a1 ^= 4(a1 ^ a3) (rows alike), then MixColumns. */
void InvMixColumns(AES_state* st)
{
    uint16_t* s = st->slice;
    uint16_t w[8], x[8];
    for (int b = 0; b < 8; ++b) w[b] = static_cast<uint16_t>(s[b] ^ RowsDown(s[b], 2));
    MulX(w, x);
    MulX(x, w);
    for (int b = 0; b < 8; ++b) s[b] ^= w[b];
    MixColumns(st);
}

void AddRoundKey(AES_state* st, const AES_state* rk)
{
    for (int b = 0; b < 8; ++b) st->slice[b] ^= rk->slice[b];
}

void LoadBytes(AES_state* st, const unsigned char* data16)
{
    std::memset(st->slice, 0, sizeof(st->slice));
    for (int i = 0; i < 16; ++i) {
        const int pos = 4 * (i % 4) + i / 4;
        for (int b = 0; b < 8; ++b) st->slice[b] |= static_cast<uint16_t>(((data16[i] >> b) & 1) << pos);
    }
}

void SaveBytes(unsigned char* data16, const AES_state* st)
{
    for (int i = 0; i < 16; ++i) {
        const int pos = 4 * (i % 4) + i / 4;
        unsigned char v = 0;
        for (int b = 0; b < 8; ++b) v |= static_cast<unsigned char>(((st->slice[b] >> pos) & 1) << b);
        data16[i] = v;
    }
}

/** The round constants' doubling; the constants are public, not secret. */
inline unsigned char MultX(unsigned char x)
{
    return static_cast<unsigned char>((x << 1) ^ ((x >> 7) * 0x1b));
}

/** SubWord on four bytes, through the same sliced circuit as the cipher. */
void SubWord(unsigned char w[4])
{
    unsigned char block[16] = {0};
    std::memcpy(block, w, 4);
    AES_state st;
    LoadBytes(&st, block);
    SubBytes(&st);
    SaveBytes(block, &st);
    std::memcpy(w, block, 4);
    memory_cleanse(block, sizeof(block));
    memory_cleanse(&st, sizeof(st));
}

/**
 * FIPS-197 key expansion of an nk-word key into nrounds + 1 round keys.
 * The schedule is built bytewise and loaded into sliced form per round key.
 */
void AES_setup(AES_state* rounds, const unsigned char* key, int nk, int nrounds)
{
    const int total = 4 * (nrounds + 1);
    unsigned char w[60 * 4];  // enough for AES-256: 4 * 15 words
    std::memcpy(w, key, 4 * nk);
    unsigned char rcon = 1;
    for (int i = nk; i < total; ++i) {
        unsigned char t[4];
        std::memcpy(t, w + 4 * (i - 1), 4);
        if (i % nk == 0) {
            const unsigned char first = t[0];
            t[0] = t[1];
            t[1] = t[2];
            t[2] = t[3];
            t[3] = first;
            SubWord(t);
            t[0] ^= rcon;
            rcon = MultX(rcon);
        } else if (nk > 6 && i % nk == 4) {
            SubWord(t);
        }
        for (int k = 0; k < 4; ++k) w[4 * i + k] = static_cast<unsigned char>(w[4 * (i - nk) + k] ^ t[k]);
        memory_cleanse(t, sizeof(t));
    }
    for (int r = 0; r <= nrounds; ++r) LoadBytes(&rounds[r], w + 16 * r);
    memory_cleanse(w, sizeof(w));
}

void AES_encrypt(const AES_state* rounds, int nrounds, unsigned char* cipher16, const unsigned char* plain16)
{
    AES_state s;
    LoadBytes(&s, plain16);
    AddRoundKey(&s, &rounds[0]);
    for (int r = 1; r < nrounds; ++r) {
        SubBytes(&s);
        ShiftRows(&s);
        MixColumns(&s);
        AddRoundKey(&s, &rounds[r]);
    }
    SubBytes(&s);
    ShiftRows(&s);
    AddRoundKey(&s, &rounds[nrounds]);
    SaveBytes(cipher16, &s);
    memory_cleanse(&s, sizeof(s));
}

void AES_decrypt(const AES_state* rounds, int nrounds, unsigned char* plain16, const unsigned char* cipher16)
{
    AES_state s;
    LoadBytes(&s, cipher16);
    AddRoundKey(&s, &rounds[nrounds]);
    for (int r = nrounds - 1; r > 0; --r) {
        InvShiftRows(&s);
        InvSubBytes(&s);
        AddRoundKey(&s, &rounds[r]);
        InvMixColumns(&s);
    }
    InvShiftRows(&s);
    InvSubBytes(&s);
    AddRoundKey(&s, &rounds[0]);
    SaveBytes(plain16, &s);
    memory_cleanse(&s, sizeof(s));
}

}  // namespace

void AES128_init(AES128_ctx* ctx, const unsigned char* key16) { AES_setup(ctx->rk, key16, 4, 10); }
void AES192_init(AES192_ctx* ctx, const unsigned char* key24) { AES_setup(ctx->rk, key24, 6, 12); }
void AES256_init(AES256_ctx* ctx, const unsigned char* key32) { AES_setup(ctx->rk, key32, 8, 14); }

void AES128_encrypt(const AES128_ctx* ctx, size_t blocks, unsigned char* cipher16, const unsigned char* plain16)
{
    for (; blocks; --blocks, cipher16 += 16, plain16 += 16) AES_encrypt(ctx->rk, 10, cipher16, plain16);
}

void AES128_decrypt(const AES128_ctx* ctx, size_t blocks, unsigned char* plain16, const unsigned char* cipher16)
{
    for (; blocks; --blocks, cipher16 += 16, plain16 += 16) AES_decrypt(ctx->rk, 10, plain16, cipher16);
}

void AES192_encrypt(const AES192_ctx* ctx, size_t blocks, unsigned char* cipher16, const unsigned char* plain16)
{
    for (; blocks; --blocks, cipher16 += 16, plain16 += 16) AES_encrypt(ctx->rk, 12, cipher16, plain16);
}

void AES192_decrypt(const AES192_ctx* ctx, size_t blocks, unsigned char* plain16, const unsigned char* cipher16)
{
    for (; blocks; --blocks, cipher16 += 16, plain16 += 16) AES_decrypt(ctx->rk, 12, plain16, cipher16);
}

void AES256_encrypt(const AES256_ctx* ctx, size_t blocks, unsigned char* cipher16, const unsigned char* plain16)
{
    for (; blocks; --blocks, cipher16 += 16, plain16 += 16) AES_encrypt(ctx->rk, 14, cipher16, plain16);
}

void AES256_decrypt(const AES256_ctx* ctx, size_t blocks, unsigned char* plain16, const unsigned char* cipher16)
{
    for (; blocks; --blocks, cipher16 += 16, plain16 += 16) AES_decrypt(ctx->rk, 14, plain16, cipher16);
}
