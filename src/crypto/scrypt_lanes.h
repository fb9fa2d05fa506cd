// The vector-lane forms of the scrypt proof-of-work hash's ROMix, for
// crypto/scrypt.cpp.
#ifndef QRV_CRYPTO_SCRYPT_LANES_H_
#define QRV_CRYPTO_SCRYPT_LANES_H_

#include <cstddef>
#include <cstdint>

namespace scrypt_lanes {

/** Headers hashed at once by the AVX2 form. */
constexpr size_t LANES = 8;

/**
 * The ROMix (N = 1024, r = 1) of eight working blocks X[l] at once, in
 * place: the same result as eight one-at-a-time ROMixes. V is scratch of
 * LANES * 32768 words (1 MiB), any alignment. AVX2 only.
 */
void RoMix8Avx2(uint32_t X[LANES][32], uint32_t* V);

}  // namespace scrypt_lanes

#endif  // QRV_CRYPTO_SCRYPT_LANES_H_
