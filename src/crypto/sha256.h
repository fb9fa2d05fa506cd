// SHA-256 (FIPS 180-4): the streaming hasher `CSHA256`, the batched double
// hash of 64-byte inputs `SHA256D64`, and the one-time choice of the fastest
// compression routines this processor runs (`SHA256AutoDetect`).
//
// Thread safety: a `CSHA256` is a plain value used by one thread at a time.
// `SHA256AutoDetect` must run once at start-up before any other thread hashes;
// afterwards every function here may be called from any thread.
#ifndef QRV_CRYPTO_SHA256_H_
#define QRV_CRYPTO_SHA256_H_

#include <cstddef>
#include <cstdint>
#include <string>

/** Streaming SHA-256. Copying a hasher copies its midstate. */
class CSHA256
{
private:
    uint32_t s[8];
    unsigned char buf[64];
    uint64_t bytes{0};

public:
    static constexpr size_t OUTPUT_SIZE = 32;

    CSHA256();
    CSHA256& Write(const unsigned char* data, size_t len);
    /** Writes the digest. The hasher is spent afterwards until Reset(). */
    void Finalize(unsigned char hash[OUTPUT_SIZE]);
    CSHA256& Reset();
};

/**
 * Selects the fastest SHA-256 routines the processor supports, proves them on
 * a fixed self-test (a mismatch aborts the process) and returns their
 * description for the start-up log.
 */
std::string SHA256AutoDetect();

/**
 * For i in [0, blocks): out + 32i = SHA256(SHA256(in + 64i, 64 bytes)).
 * `out` may equal `in` (a merkle level hashed in place).
 */
void SHA256D64(unsigned char* out, const unsigned char* in, size_t blocks);

#endif  // QRV_CRYPTO_SHA256_H_
