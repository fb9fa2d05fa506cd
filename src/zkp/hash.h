// Hash-based helpers of the curve layer: one-shot SHA-256, the HMAC-SHA256
// deterministic bit generator of RFC 6979 section 3.2, and the scalar pairs
// drawn from one ChaCha20 block.
//
// Thread safety: pure functions and caller-owned objects.
#ifndef QRV_ZKP_HASH_H_
#define QRV_ZKP_HASH_H_

#include <zkp/scalar.h>

#include <crypto/sha256.h>

#include <cstddef>
#include <cstdint>

namespace zkp {

// RFC 6979 section 3.2 steps b-f over HMAC-SHA256, seeded with arbitrary
// bytes; each Generate returns the next 32 bytes. Wipes its state when
// destroyed.
class Rfc6979HmacSha256
{
public:
    Rfc6979HmacSha256(const uint8_t* seed, size_t seedlen);
    ~Rfc6979HmacSha256();
    Rfc6979HmacSha256(const Rfc6979HmacSha256&) = delete;
    Rfc6979HmacSha256& operator=(const Rfc6979HmacSha256&) = delete;

    void Generate(uint8_t* out32);

private:
    uint8_t m_k[32];
    uint8_t m_v[32];
    bool m_retry = false;
};

// Two scalars from one ChaCha20 block keyed by `seed32`, with the block
// counter set to `idx`: the first is bytes 0-31 read big-endian, the second
// bytes 32-63. A value >= n is never reduced: the block is recomputed with
// the next retry counter (state word 15) until both are below n.
void ScalarChaCha20(Scalar& r1, Scalar& r2, const uint8_t* seed32, uint64_t idx);

}  // namespace zkp

#endif  // QRV_ZKP_HASH_H_
