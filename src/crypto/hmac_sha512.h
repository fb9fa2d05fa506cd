// HMAC-SHA512 (RFC 2104) as a streaming MAC.
//
// Thread safety: a plain value used by one thread at a time.
#ifndef QRV_CRYPTO_HMAC_SHA512_H_
#define QRV_CRYPTO_HMAC_SHA512_H_

#include <crypto/sha512.h>

#include <cstddef>
#include <cstdint>

class CHMAC_SHA512
{
private:
    CSHA512 outer;
    CSHA512 inner;

public:
    static constexpr size_t OUTPUT_SIZE = 64;

    /** Keys the MAC; any key length, including 0. The key is not kept. */
    CHMAC_SHA512(const unsigned char* key, size_t keylen);
    /** Wipes the keyed state. */
    ~CHMAC_SHA512();
    CHMAC_SHA512(const CHMAC_SHA512&) = default;
    CHMAC_SHA512& operator=(const CHMAC_SHA512&) = default;
    CHMAC_SHA512& Write(const unsigned char* data, size_t len)
    {
        inner.Write(data, len);
        return *this;
    }
    /** Writes the MAC. The object is spent afterwards. */
    void Finalize(unsigned char hash[OUTPUT_SIZE]);
};

#endif  // QRV_CRYPTO_HMAC_SHA512_H_
