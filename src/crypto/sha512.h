// SHA-512 (FIPS 180-4) as a streaming hasher.
//
// Thread safety: a plain value used by one thread at a time.
#ifndef QRV_CRYPTO_SHA512_H_
#define QRV_CRYPTO_SHA512_H_

#include <cstddef>
#include <cstdint>

class CSHA512
{
private:
    uint64_t s[8];
    unsigned char buf[128];
    uint64_t bytes{0};

public:
    static constexpr size_t OUTPUT_SIZE = 64;

    CSHA512();
    CSHA512& Write(const unsigned char* data, size_t len);
    /** Writes the digest. The hasher is spent afterwards until Reset(). */
    void Finalize(unsigned char hash[OUTPUT_SIZE]);
    CSHA512& Reset();
    /** Bytes written since construction or the last Reset(). */
    uint64_t Size() const { return bytes; }
};

#endif  // QRV_CRYPTO_SHA512_H_
