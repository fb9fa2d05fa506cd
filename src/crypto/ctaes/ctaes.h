// Constant-time AES (FIPS-197) for 128-, 192- and 256-bit keys. The state is
// kept bit-sliced, so every step is a fixed sequence of bitwise operations:
// no table lookups and no branches depend on keys or data.
//
// Thread safety: a context is a plain value; encrypting and decrypting only
// read it, so threads may share one.
#ifndef QRV_CRYPTO_CTAES_CTAES_H_
#define QRV_CRYPTO_CTAES_CTAES_H_

#include <cstddef>
#include <cstdint>

/**
 * One 16-byte AES state, bit-sliced: bit 4r + c of slice[b] is bit b of the
 * byte in row r, column c (block byte i is row i % 4, column i / 4).
 */
struct AES_state {
    uint16_t slice[8];
};

struct AES128_ctx {
    AES_state rk[11];
};

struct AES192_ctx {
    AES_state rk[13];
};

struct AES256_ctx {
    AES_state rk[15];
};

void AES128_init(AES128_ctx* ctx, const unsigned char* key16);
/** Encrypts `blocks` consecutive 16-byte blocks independently (no chaining). */
void AES128_encrypt(const AES128_ctx* ctx, size_t blocks, unsigned char* cipher16, const unsigned char* plain16);
void AES128_decrypt(const AES128_ctx* ctx, size_t blocks, unsigned char* plain16, const unsigned char* cipher16);

void AES192_init(AES192_ctx* ctx, const unsigned char* key24);
void AES192_encrypt(const AES192_ctx* ctx, size_t blocks, unsigned char* cipher16, const unsigned char* plain16);
void AES192_decrypt(const AES192_ctx* ctx, size_t blocks, unsigned char* plain16, const unsigned char* cipher16);

void AES256_init(AES256_ctx* ctx, const unsigned char* key32);
void AES256_encrypt(const AES256_ctx* ctx, size_t blocks, unsigned char* cipher16, const unsigned char* plain16);
void AES256_decrypt(const AES256_ctx* ctx, size_t blocks, unsigned char* plain16, const unsigned char* cipher16);

#endif  // QRV_CRYPTO_CTAES_CTAES_H_
