// Arithmetic in the base field F_p of the curve, p = 2^256 - 2^32 - 977.
//
// An element is five 64-bit limbs of 52 bits (48 in the top limb) in radix
// 2^52. Limbs may carry a few extra bits between reductions ("magnitude"):
// a value returned by Mul, Sqr or NormalizeWeak has magnitude 1, the sum of
// values of magnitudes m1 and m2 has magnitude m1 + m2, and Negate(a, m)
// returns magnitude 2m. Mul and Sqr accept inputs of magnitude up to 64.
// Only normalized elements (fully reduced, < p) may be serialized or compared
// limb by limb.
//
// Every function here runs in time independent of the values, except those
// whose name ends in Var.
//
// Thread safety: pure functions on caller-owned values.
#ifndef QRV_ZKP_FIELD_H_
#define QRV_ZKP_FIELD_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zkp {

using u128 = unsigned __int128;

struct Fe {
    uint64_t n[5];
};

namespace fe_detail {
constexpr uint64_t M52 = 0xFFFFFFFFFFFFFULL;
constexpr uint64_t M48 = 0xFFFFFFFFFFFFULL;
// 2^256 mod p and 2^260 mod p.
constexpr uint64_t R256 = 0x1000003D1ULL;
constexpr uint64_t R260 = 0x1000003D10ULL;
// p in limbs.
constexpr uint64_t P0 = 0xFFFFEFFFFFC2FULL;
constexpr uint64_t P1 = M52;
constexpr uint64_t P4 = M48;
}  // namespace fe_detail

inline void FeSetInt(Fe& r, uint32_t v)
{
    r.n[0] = v;
    r.n[1] = r.n[2] = r.n[3] = r.n[4] = 0;
}

inline void FeClear(Fe& r) { FeSetInt(r, 0); }

// Reads 32 big-endian bytes. Returns false (leaving the unreduced value in
// r, limb-wise valid but possibly >= p) when the value is not below p.
inline bool FeSetB32(Fe& r, const uint8_t* b)
{
    uint64_t w[4];
    for (int i = 0; i < 4; ++i) {
        uint64_t v = 0;
        for (int j = 0; j < 8; ++j) v = (v << 8) | b[(3 - i) * 8 + j];
        w[i] = v;  // little-endian words
    }
    r.n[0] = w[0] & fe_detail::M52;
    r.n[1] = (w[0] >> 52 | w[1] << 12) & fe_detail::M52;
    r.n[2] = (w[1] >> 40 | w[2] << 24) & fe_detail::M52;
    r.n[3] = (w[2] >> 28 | w[3] << 36) & fe_detail::M52;
    r.n[4] = w[3] >> 16;
    // value >= p  <=>  top 4 limbs all ones-ish and low limb >= P0.
    const bool ge = (r.n[4] == fe_detail::M48) & ((r.n[3] & r.n[2] & r.n[1]) == fe_detail::M52) &
                    (r.n[0] >= fe_detail::P0);
    return !ge;
}

// Requires a normalized element.
inline void FeGetB32(uint8_t* b, const Fe& a)
{
    uint64_t w[4];
    w[0] = a.n[0] | a.n[1] << 52;
    w[1] = a.n[1] >> 12 | a.n[2] << 40;
    w[2] = a.n[2] >> 24 | a.n[3] << 28;
    w[3] = a.n[3] >> 36 | a.n[4] << 16;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 8; ++j) b[(3 - i) * 8 + j] = uint8_t(w[i] >> (56 - 8 * j));
}

inline void FeNormalizeWeak(Fe& r)
{
    using namespace fe_detail;
    uint64_t t0 = r.n[0], t1 = r.n[1], t2 = r.n[2], t3 = r.n[3], t4 = r.n[4];
    const uint64_t x = t4 >> 48;
    t4 &= M48;
    t0 += x * R256;
    t1 += t0 >> 52; t0 &= M52;
    t2 += t1 >> 52; t1 &= M52;
    t3 += t2 >> 52; t2 &= M52;
    t4 += t3 >> 52; t3 &= M52;
    r.n[0] = t0; r.n[1] = t1; r.n[2] = t2; r.n[3] = t3; r.n[4] = t4;
}

// Fully reduces to the canonical representative in [0, p).
inline void FeNormalize(Fe& r)
{
    using namespace fe_detail;
    FeNormalizeWeak(r);
    FeNormalizeWeak(r);  // now < 2^256
    uint64_t t0 = r.n[0] + R256;
    uint64_t t1 = r.n[1] + (t0 >> 52); t0 &= M52;
    uint64_t t2 = r.n[2] + (t1 >> 52); t1 &= M52;
    uint64_t t3 = r.n[3] + (t2 >> 52); t2 &= M52;
    uint64_t t4 = r.n[4] + (t3 >> 52); t3 &= M52;
    // value + 2^256 - p overflows 2^256 exactly when value >= p.
    const uint64_t mask = 0 - (t4 >> 48);
    t4 &= M48;
    r.n[0] = (t0 & mask) | (r.n[0] & ~mask);
    r.n[1] = (t1 & mask) | (r.n[1] & ~mask);
    r.n[2] = (t2 & mask) | (r.n[2] & ~mask);
    r.n[3] = (t3 & mask) | (r.n[3] & ~mask);
    r.n[4] = (t4 & mask) | (r.n[4] & ~mask);
}

// One weak reduction pass leaves a value a little above 2^256 at most, below
// 2p, which is zero mod p exactly when it is 0 or p itself: both are checked on the raw
// limbs, so no full normalization is needed.
inline bool FeIsZero(const Fe& a)
{
    using namespace fe_detail;
    uint64_t t0 = a.n[0], t1 = a.n[1], t2 = a.n[2], t3 = a.n[3], t4 = a.n[4];
    const uint64_t x = t4 >> 48;
    t4 &= M48;
    t0 += x * R256;
    t1 += t0 >> 52; t0 &= M52;
    t2 += t1 >> 52; t1 &= M52;
    t3 += t2 >> 52; t2 &= M52;
    t4 += t3 >> 52; t3 &= M52;
    const uint64_t z0 = t0 | t1 | t2 | t3 | t4;
    const uint64_t z1 = (t0 ^ P0) | (t1 ^ M52) | (t2 ^ M52) | (t3 ^ M52) | (t4 ^ M48);
    return (uint64_t(z0 == 0) | uint64_t(z1 == 0)) != 0;
}

// Requires a normalized element.
inline bool FeIsOdd(const Fe& a) { return a.n[0] & 1; }

inline bool FeEqual(const Fe& a, const Fe& b)
{
    Fe x = a, y = b;
    FeNormalize(x);
    FeNormalize(y);
    return ((x.n[0] ^ y.n[0]) | (x.n[1] ^ y.n[1]) | (x.n[2] ^ y.n[2]) | (x.n[3] ^ y.n[3]) |
            (x.n[4] ^ y.n[4])) == 0;
}

inline void FeAdd(Fe& r, const Fe& a)
{
    for (int i = 0; i < 5; ++i) r.n[i] += a.n[i];
}

inline void FeMulInt(Fe& r, uint32_t k)
{
    for (int i = 0; i < 5; ++i) r.n[i] *= k;
}

// r = -a, where a has magnitude at most m. The result has magnitude 2m.
inline void FeNegate(Fe& r, const Fe& a, uint32_t m)
{
    using namespace fe_detail;
    const uint64_t k = 2 * uint64_t(m);
    r.n[0] = k * P0 - a.n[0];
    r.n[1] = k * P1 - a.n[1];
    r.n[2] = k * P1 - a.n[2];
    r.n[3] = k * P1 - a.n[3];
    r.n[4] = k * P4 - a.n[4];
}

// r = r / 2: p is added to an odd value, then every limb shifts right by
// one. Magnitude m (up to 31) becomes (m + 3) / 2, rounded down.
inline void FeHalf(Fe& r)
{
    using namespace fe_detail;
    const uint64_t mask = (0 - (r.n[0] & 1)) >> 12;
    const uint64_t t0 = r.n[0] + (P0 & mask), t1 = r.n[1] + mask, t2 = r.n[2] + mask, t3 = r.n[3] + mask,
                   t4 = r.n[4] + (mask >> 4);
    r.n[0] = (t0 >> 1) + ((t1 & 1) << 51);
    r.n[1] = (t1 >> 1) + ((t2 & 1) << 51);
    r.n[2] = (t2 >> 1) + ((t3 & 1) << 51);
    r.n[3] = (t3 >> 1) + ((t4 & 1) << 51);
    r.n[4] = t4 >> 1;
}

// Products are formed column by column (column k is the sum of a_i * b_j
// with i + j = k, weight 2^(52k)) in two 128-bit accumulators, and the
// columns from 5 up are folded back as soon as they are known, through
// 2^260 = R260 (mod p). Column 3 comes first, with column 8 folded into it,
// then column 4: its bits from 2^256 up join column 5's low limb, so the
// part above 2^256 folds into column 0 through R256 before column 0 is
// formed, and no carry has to run through the result a second time.
// Columns 6 and 7 fold into columns 1 and 2, and what is left of column 7
// above 64 bits into column 3 through 2^272 = R260 * 2^12.
//
// Bounds, for inputs of magnitude <= 64 (limbs below 2^58, the top limb
// below 2^54): every column is below 2^120, the folded parts below 2^102,
// so no accumulator overflows; the result's limbs 0..3 are below 2^52 and
// limb 4 below 2^48 + 2^47, which is magnitude 1.
inline void FeMul(Fe& r, const Fe& a, const Fe& b)
{
    using namespace fe_detail;
    const uint64_t a0 = a.n[0], a1 = a.n[1], a2 = a.n[2], a3 = a.n[3], a4 = a.n[4];
    const uint64_t b0 = b.n[0], b1 = b.n[1], b2 = b.n[2], b3 = b.n[3], b4 = b.n[4];
    u128 d = u128(a0) * b3 + u128(a1) * b2 + u128(a2) * b1 + u128(a3) * b0;
    u128 c = u128(a4) * b4;
    d += u128(uint64_t(c)) * R260;
    c >>= 64;
    const uint64_t t3 = uint64_t(d) & M52;
    d >>= 52;
    d += u128(a0) * b4 + u128(a1) * b3 + u128(a2) * b2 + u128(a3) * b1 + u128(a4) * b0;
    d += u128(uint64_t(c)) * (R260 << 12);
    uint64_t t4 = uint64_t(d) & M52;
    d >>= 52;
    const uint64_t tx = t4 >> 48;  // bits 256..259
    t4 &= M48;
    c = u128(a0) * b0;
    d += u128(a1) * b4 + u128(a2) * b3 + u128(a3) * b2 + u128(a4) * b1;
    const uint64_t u0 = (uint64_t(d) & M52) << 4 | tx;  // bits 256..311
    d >>= 52;
    c += u128(u0) * R256;
    const uint64_t r0 = uint64_t(c) & M52;
    c >>= 52;
    c += u128(a0) * b1 + u128(a1) * b0;
    d += u128(a2) * b4 + u128(a3) * b3 + u128(a4) * b2;
    c += u128(uint64_t(d) & M52) * R260;
    d >>= 52;
    const uint64_t r1 = uint64_t(c) & M52;
    c >>= 52;
    c += u128(a0) * b2 + u128(a1) * b1 + u128(a2) * b0;
    d += u128(a3) * b4 + u128(a4) * b3;
    c += u128(uint64_t(d)) * R260;
    d >>= 64;
    const uint64_t r2 = uint64_t(c) & M52;
    c >>= 52;
    c += u128(uint64_t(d)) * (R260 << 12) + t3;
    const uint64_t r3 = uint64_t(c) & M52;
    c >>= 52;
    const uint64_t r4 = uint64_t(c) + t4;
    r.n[0] = r0; r.n[1] = r1; r.n[2] = r2; r.n[3] = r3; r.n[4] = r4;
}

// FeMul(r, a, a) with the symmetric products taken once, doubled.
inline void FeSqr(Fe& r, const Fe& a)
{
    using namespace fe_detail;
    const uint64_t a0 = a.n[0], a1 = a.n[1], a2 = a.n[2], a3 = a.n[3], a4 = a.n[4];
    const uint64_t a0x2 = 2 * a0, a1x2 = 2 * a1, a2x2 = 2 * a2, a4x2 = 2 * a4;
    u128 d = u128(a0x2) * a3 + u128(a1x2) * a2;
    u128 c = u128(a4) * a4;
    d += u128(uint64_t(c)) * R260;
    c >>= 64;
    const uint64_t t3 = uint64_t(d) & M52;
    d >>= 52;
    d += u128(a0) * a4x2 + u128(a1x2) * a3 + u128(a2) * a2;
    d += u128(uint64_t(c)) * (R260 << 12);
    uint64_t t4 = uint64_t(d) & M52;
    d >>= 52;
    const uint64_t tx = t4 >> 48;
    t4 &= M48;
    c = u128(a0) * a0;
    d += u128(a1) * a4x2 + u128(a2x2) * a3;
    const uint64_t u0 = (uint64_t(d) & M52) << 4 | tx;
    d >>= 52;
    c += u128(u0) * R256;
    const uint64_t r0 = uint64_t(c) & M52;
    c >>= 52;
    c += u128(a0x2) * a1;
    d += u128(a2) * a4x2 + u128(a3) * a3;
    c += u128(uint64_t(d) & M52) * R260;
    d >>= 52;
    const uint64_t r1 = uint64_t(c) & M52;
    c >>= 52;
    c += u128(a0x2) * a2 + u128(a1) * a1;
    d += u128(a3) * a4x2;
    c += u128(uint64_t(d)) * R260;
    d >>= 64;
    const uint64_t r2 = uint64_t(c) & M52;
    c >>= 52;
    c += u128(uint64_t(d)) * (R260 << 12) + t3;
    const uint64_t r3 = uint64_t(c) & M52;
    c >>= 52;
    const uint64_t r4 = uint64_t(c) + t4;
    r.n[0] = r0; r.n[1] = r1; r.n[2] = r2; r.n[3] = r3; r.n[4] = r4;
}

// r = flag ? a : r, without a branch.
inline void FeCmov(Fe& r, const Fe& a, bool flag)
{
    const uint64_t mask = 0 - uint64_t(flag);
    for (int i = 0; i < 5; ++i) r.n[i] = (r.n[i] & ~mask) | (a.n[i] & mask);
}

// r = a^-1 (0 maps to 0), by divsteps (zkp/modinv.h): FeInv in constant
// time, FeInvVar faster and for public values only. The result is
// normalized.
void FeInv(Fe& r, const Fe& a);
void FeInvVar(Fe& r, const Fe& a);

// If a is a square, sets r to its root a^((p+1)/4) (itself a quadratic
// residue) and returns true. Otherwise r is garbage and false is returned.
bool FeSqrt(Fe& r, const Fe& a);

// FeSqrt of n elements, each of magnitude at most 8: ok[i] tells whether
// a[i] is a square and r[i] receives its root, normalized (garbage when
// ok[i] is false). Sixteen at a time in vector lanes where the processor
// has AVX-512 IFMA, `lanes` is true (the default; false forces the
// one-by-one path, for tests) and there are at least three; r may equal a.
void FeSqrtMany(Fe* r, bool* ok, const Fe* a, size_t n, bool lanes = true);
// Whether the vector lanes (FeSqrtMany, and the affine additions of the
// variable-time multi-exponentiations) are used: the processor has them and
// they are enabled.
bool FeLanesAvailable();
// Enables (the default) or disables the vector lanes for the whole process,
// so that tests can compare both paths on a processor that has them.
void FeLanesEnable(bool on);

// True when a is a quadratic residue (0 counts as one). Constant time.
bool FeIsQuad(const Fe& a);
// The same answer from the Jacobi symbol, several times faster; for public
// values only.
bool FeIsQuadVar(const Fe& a);

}  // namespace zkp

#endif  // QRV_ZKP_FIELD_H_
