// HMAC-SHA256 (RFC 2104) as a streaming MAC.
//
// Thread safety: a plain value used by one thread at a time.
#ifndef QRV_CRYPTO_HMAC_SHA256_H_
#define QRV_CRYPTO_HMAC_SHA256_H_

#include <crypto/sha256.h>

#include <cstddef>
#include <cstdint>

class CHMAC_SHA256
{
private:
    CSHA256 outer;
    CSHA256 inner;

public:
    static constexpr size_t OUTPUT_SIZE = 32;

    /** Keys the MAC; any key length, including 0. The key is not kept. */
    CHMAC_SHA256(const unsigned char* key, size_t keylen);
    /** Wipes the keyed state. */
    ~CHMAC_SHA256();
    CHMAC_SHA256(const CHMAC_SHA256&) = default;
    CHMAC_SHA256& operator=(const CHMAC_SHA256&) = default;
    CHMAC_SHA256& Write(const unsigned char* data, size_t len)
    {
        inner.Write(data, len);
        return *this;
    }
    /** Writes the MAC. The object is spent afterwards. */
    void Finalize(unsigned char hash[OUTPUT_SIZE]);
};

#endif  // QRV_CRYPTO_HMAC_SHA256_H_
