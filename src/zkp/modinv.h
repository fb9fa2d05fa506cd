// Modular inversion by Bernstein-Yang divsteps ("safegcd"), for the field
// prime and the group order alike.
//
// Numbers are five signed limbs of 62 bits, value = sum v[i] * 2^(62 i): the
// low four limbs in [0, 2^62), the top one signed. ModInv runs a fixed
// number of divsteps (10 batches of 62, beyond the 590 that any 256-bit
// input needs in the half-delta variant) and no branch or address depends
// on the value; ModInvVar
// stops as soon as the remainder is zero, for public values only.
//
// Thread safety: pure functions on caller-owned values.
#ifndef QRV_ZKP_MODINV_H_
#define QRV_ZKP_MODINV_H_

#include <cstdint>

namespace zkp {

struct Signed62 {
    int64_t v[5];
};

// An odd modulus M < 2^256 and M^-1 mod 2^62.
struct ModInvModulus {
    Signed62 m;
    uint64_t m_inv62;
};

// Converts 4 little-endian 64-bit words (a value below 2^256) and back; the
// value read back must lie in [0, 2^256).
Signed62 ToSigned62(const uint64_t w[4]);
void FromSigned62(uint64_t w[4], const Signed62& a);

// Builds the modulus record of an odd M given as 4 little-endian words.
ModInvModulus MakeModulus(const uint64_t m[4]);

// x = x^-1 mod M for 0 <= x < M (0 maps to 0); the result lies in [0, M).
void ModInv(Signed62& x, const ModInvModulus& mod);
void ModInvVar(Signed62& x, const ModInvModulus& mod);

// The Jacobi symbol (x | M) for 0 <= x < M and a prime M: 1 or -1, or 0
// when x = 0 or when the computation did not settle within its step limit
// (rare; the caller then decides another way). Variable time, for public
// values only.
int JacobiVar(const Signed62& x, const ModInvModulus& mod);

}  // namespace zkp

#endif  // QRV_ZKP_MODINV_H_
