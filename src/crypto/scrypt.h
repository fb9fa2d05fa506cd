// The scrypt proof-of-work hash: scrypt (RFC 7914) with N = 1024, r = 1,
// p = 1 and a 32-byte output over an 80-byte block header, used as both the
// password and the salt; and the PBKDF2-HMAC-SHA256 it is built on. The
// SHA-256 inside is crypto/sha256.h's, at its fastest once SHA256AutoDetect
// has run (as the node does at start-up).
//
// Thread safety: reentrant; any number of threads may hash at once.
#ifndef QRV_CRYPTO_SCRYPT_H_
#define QRV_CRYPTO_SCRYPT_H_

#include <cstddef>
#include <cstdint>

/** Bytes of scratchpad a hash needs: the 128 KiB table plus alignment slack. */
constexpr size_t SCRYPT_SCRATCHPAD_SIZE = 131072 + 63;

/**
 * Reads 80 bytes at `input` and writes their 32-byte proof-of-work hash to
 * `output`. Uses about 128 KiB of the calling thread's stack.
 */
void scrypt_1024_1_1_256(const unsigned char* input, unsigned char* output);
inline void scrypt_1024_1_1_256(const char* input, char* output)
{
    scrypt_1024_1_1_256(reinterpret_cast<const unsigned char*>(input), reinterpret_cast<unsigned char*>(output));
}

/**
 * The same hash with a caller-supplied scratchpad of at least
 * SCRYPT_SCRATCHPAD_SIZE bytes at any alignment; its contents do not matter.
 */
void scrypt_1024_1_1_256_sp_generic(const unsigned char* input, unsigned char* output, unsigned char* scratchpad);

/**
 * The proof-of-work hashes of n headers, 80 bytes each at inputs + 80 i,
 * written to outputs + 32 i: the same as n calls of scrypt_1024_1_1_256,
 * eight headers at a time in vector lanes where the processor has AVX2
 * (where it does, the calling thread keeps a 1 MiB table between calls).
 */
void scrypt_1024_1_1_256_many(const unsigned char* inputs, unsigned char* outputs, size_t n);

/** PBKDF2 (RFC 8018) with HMAC-SHA256 and `c` iterations; writes dkLen bytes. */
void PBKDF2_SHA256(const unsigned char* passwd, size_t passwdlen, const unsigned char* salt, size_t saltlen,
                   uint64_t c, unsigned char* buf, size_t dkLen);

#endif  // QRV_CRYPTO_SCRYPT_H_
