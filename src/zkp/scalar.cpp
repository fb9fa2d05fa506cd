#include <zkp/scalar.h>

#include <zkp/modinv.h>

#include <support/cleanse.h>

namespace zkp {
namespace {

using u128 = unsigned __int128;

// n and 2^256 - n, little-endian words.
constexpr uint64_t N[4] = {0xBFD25E8CD0364141ULL, 0xBAAEDCE6AF48A03BULL, 0xFFFFFFFFFFFFFFFEULL,
                           0xFFFFFFFFFFFFFFFFULL};
constexpr uint64_t NC[3] = {0x402DA1732FC9BEBFULL, 0x4551231950B75FC4ULL, 1};

// A 192-bit column accumulator (128 bits in lo, 64 in hi) for the folds of
// Reduce512: a column of at most a few 128-bit terms never overflows it.
// The carry into hi is taken from a comparison, which compiles to flag
// arithmetic, not a branch.
struct Acc192 {
    u128 lo = 0;
    uint64_t hi = 0;

    void MulAdd(uint64_t a, uint64_t b) { Add128(u128(a) * b); }
    void Add(uint64_t a) { Add128(a); }
    void Add128(u128 v)
    {
        lo += v;
        hi += uint64_t(lo < v);
    }
    // Returns the low word and shifts the accumulator down by 64 bits.
    uint64_t Extract()
    {
        const uint64_t w = uint64_t(lo);
        lo = (lo >> 64) | (u128(hi) << 64);
        hi = 0;
        return w;
    }
};

// acc[0..n] += x[0..n) * y, where acc[n] is written, not added to: one row
// of a schoolbook product. Each step's a*b + acc + carry is at most
// (2^64 - 1)^2 + 2*(2^64 - 1) = 2^128 - 1, so one 128-bit carry suffices.
inline void MulRow(uint64_t* acc, const uint64_t* x, int n, uint64_t y)
{
    u128 c = 0;
    for (int i = 0; i < n; ++i) {
        c += u128(x[i]) * y + acc[i];
        acc[i] = uint64_t(c);
        c >>= 64;
    }
    acc[n] = uint64_t(c);
}

// l = a * b, 512 bits.
inline void Mul512(uint64_t l[8], const uint64_t a[4], const uint64_t b[4])
{
    l[0] = l[1] = l[2] = l[3] = 0;
    for (int i = 0; i < 4; ++i) MulRow(l + i, b, 4, a[i]);
}

// Returns 1 when the 4 words are >= n, without branches.
uint64_t GeN(const uint64_t a[4])
{
    // a - n borrows exactly when a < n.
    u128 borrow = 0;
    for (int i = 0; i < 4; ++i) {
        const u128 t = u128(a[i]) - N[i] - borrow;
        borrow = (t >> 64) & 1;
    }
    return uint64_t(borrow) ^ 1;
}

// r = (a + overflow_bit * 2^256) reduced once, where the value is < 2n.
void ReduceOnce(uint64_t r[4], const uint64_t a[4], uint64_t carry)
{
    const uint64_t sub = carry | GeN(a);
    // Subtracting n is adding 2^256 - n and dropping the carry.
    u128 t = 0;
    const uint64_t add[4] = {NC[0] & (0 - sub), NC[1] & (0 - sub), NC[2] & (0 - sub), 0};
    for (int i = 0; i < 4; ++i) {
        t += u128(a[i]) + add[i];
        r[i] = uint64_t(t);
        t >>= 64;
    }
}

void Reduce512(Scalar& r, const uint64_t l[8])
{
    // 2^256 = NC (mod n), NC = NC[0] + NC[1]*2^64 + 2^128: the part above
    // 2^256 is folded back three times, column by column. l < 2^512 gives
    // m < 2^386 (m6 below 2^3), then p < 2^260 (p4 below 2^4), then q
    // below 2^256 + 2^134 (one carry bit), which is below 2n.
    Acc192 c;
    c.Add(l[0]);
    c.MulAdd(l[4], NC[0]);
    const uint64_t m0 = c.Extract();
    c.Add(l[1]);
    c.MulAdd(l[5], NC[0]);
    c.MulAdd(l[4], NC[1]);
    const uint64_t m1 = c.Extract();
    c.Add(l[2]);
    c.MulAdd(l[6], NC[0]);
    c.MulAdd(l[5], NC[1]);
    c.Add(l[4]);
    const uint64_t m2 = c.Extract();
    c.Add(l[3]);
    c.MulAdd(l[7], NC[0]);
    c.MulAdd(l[6], NC[1]);
    c.Add(l[5]);
    const uint64_t m3 = c.Extract();
    c.MulAdd(l[7], NC[1]);
    c.Add(l[6]);
    const uint64_t m4 = c.Extract();
    c.Add(l[7]);
    const uint64_t m5 = c.Extract();
    const uint64_t m6 = uint64_t(c.lo);

    c = Acc192();
    c.Add(m0);
    c.MulAdd(m4, NC[0]);
    const uint64_t p0 = c.Extract();
    c.Add(m1);
    c.MulAdd(m5, NC[0]);
    c.MulAdd(m4, NC[1]);
    const uint64_t p1 = c.Extract();
    c.Add(m2);
    c.MulAdd(m6, NC[0]);
    c.MulAdd(m5, NC[1]);
    c.Add(m4);
    const uint64_t p2 = c.Extract();
    c.Add(m3);
    c.MulAdd(m6, NC[1]);
    c.Add(m5);
    const uint64_t p3 = c.Extract();
    const uint64_t p4 = uint64_t(c.lo) + m6;

    uint64_t q[4];
    u128 t = u128(p0) + u128(p4) * NC[0];
    q[0] = uint64_t(t);
    t = (t >> 64) + p1 + u128(p4) * NC[1];
    q[1] = uint64_t(t);
    t = (t >> 64) + p2 + p4;
    q[2] = uint64_t(t);
    t = (t >> 64) + p3;
    q[3] = uint64_t(t);
    ReduceOnce(r.d, q, uint64_t(t >> 64));
}

}  // namespace

void ScalarClear(Scalar& r) { r.d[0] = r.d[1] = r.d[2] = r.d[3] = 0; }

void ScalarSetU64(Scalar& r, uint64_t v)
{
    ScalarClear(r);
    r.d[0] = v;
}

void ScalarSetB32(Scalar& r, const uint8_t* b, bool* overflow)
{
    uint64_t w[4];
    for (int i = 0; i < 4; ++i) {
        uint64_t v = 0;
        for (int j = 0; j < 8; ++j) v = (v << 8) | b[(3 - i) * 8 + j];
        w[i] = v;
    }
    const uint64_t over = GeN(w);
    if (overflow) *overflow = over;
    ReduceOnce(r.d, w, 0);
}

bool ScalarSetB32Checked(Scalar& r, const uint8_t* b32)
{
    bool overflow;
    ScalarSetB32(r, b32, &overflow);
    Scalar zero;
    ScalarClear(zero);
    ScalarCmov(r, zero, overflow);
    return !overflow;
}

void ScalarGetB32(uint8_t* b, const Scalar& a)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 8; ++j) b[(3 - i) * 8 + j] = uint8_t(a.d[i] >> (56 - 8 * j));
}

void ScalarAdd(Scalar& r, const Scalar& a, const Scalar& b)
{
    uint64_t s[4];
    u128 t = 0;
    for (int i = 0; i < 4; ++i) {
        t += u128(a.d[i]) + b.d[i];
        s[i] = uint64_t(t);
        t >>= 64;
    }
    ReduceOnce(r.d, s, uint64_t(t));
}

void ScalarNegate(Scalar& r, const Scalar& a)
{
    // n - a, then 0 for a = 0.
    const uint64_t nonzero = 0 - uint64_t((a.d[0] | a.d[1] | a.d[2] | a.d[3]) != 0);
    u128 borrow = 0;
    for (int i = 0; i < 4; ++i) {
        const u128 t = u128(N[i]) - a.d[i] - borrow;
        r.d[i] = uint64_t(t) & nonzero;
        borrow = (t >> 64) & 1;
    }
}

void ScalarMul(Scalar& r, const Scalar& a, const Scalar& b)
{
    uint64_t l[8];
    Mul512(l, a.d, b.d);
    Reduce512(r, l);
}

void ScalarSqr(Scalar& r, const Scalar& a) { ScalarMul(r, a, a); }

namespace {

const ModInvModulus& OrderModulus()
{
    static const ModInvModulus mod = MakeModulus(N);
    return mod;
}

}  // namespace

void ScalarInv(Scalar& r, const Scalar& a)
{
    Signed62 x = ToSigned62(a.d);
    ModInv(x, OrderModulus());
    FromSigned62(r.d, x);
    memory_cleanse(&x, sizeof(x));
}

void ScalarInvVar(Scalar& r, const Scalar& a)
{
    Signed62 x = ToSigned62(a.d);
    ModInvVar(x, OrderModulus());
    FromSigned62(r.d, x);
}

bool ScalarIsZero(const Scalar& a) { return (a.d[0] | a.d[1] | a.d[2] | a.d[3]) == 0; }

bool ScalarIsOne(const Scalar& a) { return ((a.d[0] ^ 1) | a.d[1] | a.d[2] | a.d[3]) == 0; }

bool ScalarIsEven(const Scalar& a) { return !(a.d[0] & 1); }

bool ScalarEqual(const Scalar& a, const Scalar& b)
{
    return ((a.d[0] ^ b.d[0]) | (a.d[1] ^ b.d[1]) | (a.d[2] ^ b.d[2]) | (a.d[3] ^ b.d[3])) == 0;
}

void ScalarCmov(Scalar& r, const Scalar& a, bool flag)
{
    const uint64_t mask = 0 - uint64_t(flag);
    for (int i = 0; i < 4; ++i) r.d[i] = (r.d[i] & ~mask) | (a.d[i] & mask);
}

void ScalarMulShiftRound384(Scalar& r, const Scalar& a, const uint64_t g[4])
{
    uint64_t l[8];
    Mul512(l, a.d, g);
    // bits 384..511, rounded by bit 383
    const uint64_t round = l[5] >> 63;
    u128 t = u128(l[6]) + round;
    r.d[0] = uint64_t(t);
    t = (t >> 64) + l[7];
    r.d[1] = uint64_t(t);
    r.d[2] = uint64_t(t >> 64);
    r.d[3] = 0;
    memory_cleanse(l, sizeof(l));
}

bool ScalarIsHigh(const Scalar& a)
{
    // (n - 1) / 2 < a  <=>  (n - 1) / 2 - a borrows.
    static constexpr uint64_t HALF[4] = {0xDFE92F46681B20A0ULL, 0x5D576E7357A4501DULL, 0xFFFFFFFFFFFFFFFFULL,
                                         0x7FFFFFFFFFFFFFFFULL};
    u128 borrow = 0;
    for (int i = 0; i < 4; ++i) {
        const u128 t = u128(HALF[i]) - a.d[i] - borrow;
        borrow = (t >> 64) & 1;
    }
    return borrow;
}

void ScalarSplitLambda(Scalar& k1, Scalar& k2, const Scalar& k)
{
    // A short basis (a1, b1), (a2, b2) of the lattice {(x, y) : x + y*lambda
    // = 0 mod n}; c1 = round(b2*k/n), c2 = round(-b1*k/n) through the
    // precomputed g1 = round(2^384*b2/n), g2 = round(2^384*(-b1)/n); then
    // k2 = -c1*b1 - c2*b2 and k1 = k - k2*lambda.
    static constexpr uint64_t G1[4] = {0xE893209A45DBB031ULL, 0x3DAA8A1471E8CA7FULL, 0xE86C90E49284EB15ULL,
                                       0x3086D221A7D46BCDULL};
    static constexpr uint64_t G2[4] = {0x1571B4AE8AC47F71ULL, 0x221208AC9DF506C6ULL, 0x6F547FA90ABFE4C4ULL,
                                       0xE4437ED6010E8828ULL};
    static constexpr Scalar MINUS_B1 = {{0x6F547FA90ABFE4C3ULL, 0xE4437ED6010E8828ULL, 0, 0}};
    static constexpr Scalar MINUS_B2 = {{0xD765CDA83DB1562CULL, 0x8A280AC50774346DULL, 0xFFFFFFFFFFFFFFFEULL,
                                         0xFFFFFFFFFFFFFFFFULL}};
    static constexpr Scalar MINUS_LAMBDA = {{0xE0CFC810B51283CFULL, 0xA880B9FC8EC739C2ULL, 0x5AD9E3FD77ED9BA4ULL,
                                             0xAC9C52B33FA3CF1FULL}};
    Scalar c1, c2, t;
    ScalarMulShiftRound384(c1, k, G1);
    ScalarMulShiftRound384(c2, k, G2);
    ScalarMul(c1, c1, MINUS_B1);
    ScalarMul(c2, c2, MINUS_B2);
    ScalarAdd(k2, c1, c2);
    ScalarMul(t, k2, MINUS_LAMBDA);
    ScalarAdd(k1, t, k);
    ScalarWipe(c1);
    ScalarWipe(c2);
    ScalarWipe(t);
}

void ScalarWipe(Scalar& a) { memory_cleanse(&a, sizeof(a)); }

}  // namespace zkp
