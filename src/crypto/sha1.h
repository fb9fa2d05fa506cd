// SHA-1 (FIPS 180-4) as a streaming hasher. Kept only for the script opcode
// that requires it; it is not collision resistant.
//
// Thread safety: a plain value used by one thread at a time.
#ifndef QRV_CRYPTO_SHA1_H_
#define QRV_CRYPTO_SHA1_H_

#include <cstddef>
#include <cstdint>

class CSHA1
{
private:
    uint32_t s[5];
    unsigned char buf[64];
    uint64_t bytes{0};

public:
    static constexpr size_t OUTPUT_SIZE = 20;

    CSHA1();
    CSHA1& Write(const unsigned char* data, size_t len);
    /** Writes the digest. The hasher is spent afterwards until Reset(). */
    void Finalize(unsigned char hash[OUTPUT_SIZE]);
    CSHA1& Reset();
};

#endif  // QRV_CRYPTO_SHA1_H_
