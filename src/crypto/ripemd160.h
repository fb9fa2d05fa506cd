// RIPEMD-160 (ISO/IEC 10118-3) as a streaming hasher; the second half of
// HASH160.
//
// Thread safety: a plain value used by one thread at a time.
#ifndef QRV_CRYPTO_RIPEMD160_H_
#define QRV_CRYPTO_RIPEMD160_H_

#include <cstddef>
#include <cstdint>

class CRIPEMD160
{
private:
    uint32_t s[5];
    unsigned char buf[64];
    uint64_t bytes{0};

public:
    static constexpr size_t OUTPUT_SIZE = 20;

    CRIPEMD160();
    CRIPEMD160& Write(const unsigned char* data, size_t len);
    /** Writes the digest. The hasher is spent afterwards until Reset(). */
    void Finalize(unsigned char hash[OUTPUT_SIZE]);
    CRIPEMD160& Reset();
};

#endif  // QRV_CRYPTO_RIPEMD160_H_
