// SipHash-2-4: the keyed 64-bit hash that spreads attacker-chosen keys over
// in-memory hash tables, as a streaming hasher and as fixed-input fast paths
// for 256-bit values.
//
// Thread safety: a plain value used by one thread at a time; the free
// functions are stateless.
#ifndef QRV_CRYPTO_SIPHASH_H_
#define QRV_CRYPTO_SIPHASH_H_

#include <uint256.h>

#include <cstddef>
#include <cstdint>

class CSipHasher
{
private:
    uint64_t v[4];
    uint64_t tmp;
    uint8_t count;  //!< bytes written so far, modulo 256

public:
    CSipHasher(uint64_t k0, uint64_t k1);
    /** Absorbs a whole 8-byte word (little-endian); only on a word boundary. */
    CSipHasher& Write(uint64_t data);
    CSipHasher& Write(const unsigned char* data, size_t size);
    /** The hash of everything written so far; the hasher is unchanged. */
    uint64_t Finalize() const;
};

/** SipHash-2-4 of the 32 bytes of val. */
uint64_t SipHashUint256(uint64_t k0, uint64_t k1, const uint256& val);
/** SipHash-2-4 of the 32 bytes of val followed by extra (4 bytes, little-endian). */
uint64_t SipHashUint256Extra(uint64_t k0, uint64_t k1, const uint256& val, uint32_t extra);

#endif  // QRV_CRYPTO_SIPHASH_H_
