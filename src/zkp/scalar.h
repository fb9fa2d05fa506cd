// Integers modulo the curve order n, as four 64-bit little-endian words,
// always fully reduced.
//
// Every function runs in time independent of the values, except those whose
// name ends in Var.
//
// Thread safety: pure functions on caller-owned values.
#ifndef QRV_ZKP_SCALAR_H_
#define QRV_ZKP_SCALAR_H_

#include <cstdint>

namespace zkp {

struct Scalar {
    uint64_t d[4];
};

void ScalarClear(Scalar& r);
void ScalarSetU64(Scalar& r, uint64_t v);

// Reads 32 big-endian bytes and reduces them mod n. `overflow`, when given,
// is set to whether the input was >= n.
void ScalarSetB32(Scalar& r, const uint8_t* b32, bool* overflow);

// Reads 32 big-endian bytes; returns false (r cleared) when they are >= n.
bool ScalarSetB32Checked(Scalar& r, const uint8_t* b32);

void ScalarGetB32(uint8_t* b32, const Scalar& a);

void ScalarAdd(Scalar& r, const Scalar& a, const Scalar& b);
void ScalarNegate(Scalar& r, const Scalar& a);
void ScalarMul(Scalar& r, const Scalar& a, const Scalar& b);
void ScalarSqr(Scalar& r, const Scalar& a);
// r = a^-1 mod n (0 maps to 0), by divsteps (zkp/modinv.h): ScalarInv in
// constant time, ScalarInvVar faster and for public values only.
void ScalarInv(Scalar& r, const Scalar& a);
void ScalarInvVar(Scalar& r, const Scalar& a);

bool ScalarIsZero(const Scalar& a);
bool ScalarIsOne(const Scalar& a);
bool ScalarIsEven(const Scalar& a);
bool ScalarEqual(const Scalar& a, const Scalar& b);
// r = flag ? a : r, without a branch.
void ScalarCmov(Scalar& r, const Scalar& a, bool flag);

// r = round(a * g / 2^384) for a 256-bit constant g (little-endian words).
void ScalarMulShiftRound384(Scalar& r, const Scalar& a, const uint64_t g[4]);

// True when a > (n - 1) / 2.
bool ScalarIsHigh(const Scalar& a);

// Splits k into k1 + k2*lambda (mod n), lambda being the cube root of unity
// that acts on points as (x, y) -> (beta*x, y); both halves, as returned, are
// below 2^128 in absolute value (k1 or k2 may be "negative", i.e. high).
void ScalarSplitLambda(Scalar& k1, Scalar& k2, const Scalar& k);

// Bit `i` (0 = least significant) of a.
inline unsigned ScalarBit(const Scalar& a, unsigned i) { return (a.d[i >> 6] >> (i & 63)) & 1; }

// Wipes a secret scalar.
void ScalarWipe(Scalar& a);

}  // namespace zkp

#endif  // QRV_ZKP_SCALAR_H_
