// The constant-time k*P in the vector lanes of AVX-512 IFMA: the windows'
// doublings and additions and the tables' scalings, with the independent
// products of each step formed together, one field element per lane,
// instead of one after the other on the scalar multiplier, whose single
// product takes about as long as a round of eight in the lanes. A window,
// 32 acc + e1 + e2, takes 16 rounds of products: two doublings in five
// rounds, twice (e1 + e2 formed in the spare lanes of the first two's),
// then the last doubling and the addition of e1 + e2 in six.
//
// Constant time by construction: the lanes run the same instructions on
// every input, with no branch and no memory address that depends on a
// coordinate or a digit (the table lookups stay with the caller's full
// scans); the only branch is on a run's length, which is public.
#include <zkp/lanes.h>

#include <support/cleanse.h>

#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QRV_ZKP_DBL_LANES 1
#include <immintrin.h>
#endif

namespace zkp {

#if defined(QRV_ZKP_DBL_LANES)
namespace {

#define QRV_DBL_TARGET __attribute__((target("avx512f,avx512dq,avx512ifma")))

typedef uint64_t V8 __attribute__((vector_size(64)));

// Five limbs of 52 bits: lane j of l[k] is limb k of element j, value =
// sum l[k] * 2^(52 k). The multipliers read only the low 52 bits of a limb,
// so every operand of Mul has its limbs below 2^52 (the value itself may be
// anything below 2^260, congruent to what it stands for mod p).
struct F {
    V8 l[5];
};

QRV_DBL_TARGET inline V8 Lo(V8 a, V8 b, V8 c) { return V8(_mm512_madd52lo_epu64(__m512i(a), __m512i(b), __m512i(c))); }
QRV_DBL_TARGET inline V8 Hi(V8 a, V8 b, V8 c) { return V8(_mm512_madd52hi_epu64(__m512i(a), __m512i(b), __m512i(c))); }

constexpr uint64_t M52 = 0xFFFFFFFFFFFFFULL;
constexpr uint64_t M48 = 0xFFFFFFFFFFFFULL;
constexpr uint64_t R256 = 0x1000003D1ULL;   // 2^256 mod p
constexpr uint64_t R260 = 0x1000003D10ULL;  // 2^260 mod p

// 2^14 p in five limbs, each at least 2^61 (the top one about 2^62), so
// that subtracting 8 times a product's limbs (below 2^57 each) never goes
// below zero: limbs 0..3 are 2^61 plus the low 52 bits of what is left,
// the rest carried up.
struct Bias {
    uint64_t l[5];
};
constexpr Bias MakeBias()
{
    constexpr uint64_t P0 = 0xFFFFEFFFFFC2FULL, P1 = M52, P4 = 0xFFFFFFFFFFFFULL;
    const uint64_t pl[5] = {P0, P1, P1, P1, P4};
    Bias b{};
    unsigned __int128 carry = 0;
    for (int k = 0; k < 4; ++k) {
        const unsigned __int128 v = (unsigned __int128)(pl[k]) * (1u << 14) + carry;
        b.l[k] = (uint64_t(1) << 61) + uint64_t(v & M52);
        carry = (v - b.l[k]) >> 52;
    }
    b.l[4] = uint64_t((unsigned __int128)(pl[4]) * (1u << 14) + carry);
    return b;
}
constexpr Bias BIAS = MakeBias();
static_assert(BIAS.l[4] >= (uint64_t(1) << 61) && BIAS.l[4] < (uint64_t(1) << 63), "bias limbs");

// The product's columns, then the part from 2^260 up folded back through
// R260; the limbs are left uncarried, each below 2^57 (value below 2^266).
// Bounds: a column holds at most five low and five high halves of 104-bit
// products, below 2^56; a high column's low 52 bits times R260 add below
// 2^52 to its column and below 2^37 to the next, its bits from 52 up
// (below 2^4) times R260 below 2^41 to the next; what column 9 leaves at
// 2^260 (below 2^42) folds once more, below 2^52 into limb 0 and below
// 2^26 into limb 1.
QRV_DBL_TARGET inline void MulRaw(F& r, const F& a, const F& b)
{
    const V8 zero = V8{};
    // Two banks per column (by the parity of a's limb) keep the chains of
    // dependent multiply-adds short.
    V8 lo[10][2], hi[10][2];
    for (int k = 0; k < 10; ++k) lo[k][0] = lo[k][1] = zero;
    for (int k = 0; k < 10; ++k) hi[k][0] = hi[k][1] = zero;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) {
            lo[i + j][i & 1] = Lo(lo[i + j][i & 1], a.l[i], b.l[j]);
            hi[i + j + 1][i & 1] = Hi(hi[i + j + 1][i & 1], a.l[i], b.l[j]);
        }
    V8 c[10];
    for (int k = 0; k < 10; ++k) c[k] = (lo[k][0] + lo[k][1]) + (hi[k][0] + hi[k][1]);
    const V8 m52 = zero + M52, r260 = zero + R260;
    // Column 9 (a single high half, the first column done) goes first:
    // what it leaves at 2^260 folds into columns 0 and 1 while the middle
    // columns are still being summed.
    const V8 low9 = c[9] & m52, high9 = c[9] >> 52;
    const V8 t5 = Hi(zero, low9, r260) + Lo(zero, high9, r260);
    c[0] = Lo(c[0], t5, r260);
    c[1] = Hi(c[1], t5, r260);
    V8 t[5], up[5];
    up[0] = zero;
    for (int k = 0; k < 5; ++k) {
        const V8 low = c[k + 5] & m52, high = c[k + 5] >> 52;
        t[k] = Lo(c[k], low, r260);
        if (k < 4) up[k + 1] = Hi(zero, low, r260) + Lo(zero, high, r260);
    }
    for (int k = 1; k < 5; ++k) t[k] += up[k];
    for (int k = 0; k < 5; ++k) r.l[k] = t[k];
}

// Limbs below 2^63 carried to limbs below 2^52, as FeNormalizeWeak does:
// the top limb's bits from 48 up (weight 2^256, below 2^15) folded into limb
// 0 through R256 first (below 2^48 added), then one carry through, which
// leaves the top limb below 2^48 + 2^12. The value stays congruent mod p.
QRV_DBL_TARGET inline void Carry(F& a)
{
    const V8 m52 = V8{} + M52, m48 = V8{} + M48, r256 = V8{} + R256;
    V8* t = a.l;
    const V8 over = t[4] >> 48;
    t[4] &= m48;
    t[0] = Lo(t[0], over, r256);
    for (int k = 0; k < 4; ++k) {
        t[k + 1] += t[k] >> 52;
        t[k] &= m52;
    }
}

// r lane j = (lane sel[j] of a, or of b for sel[j] >= 8), limb by limb.
template <int S0, int S1, int S2>
QRV_DBL_TARGET inline F Pick(const F& a, const F& b)
{
    F r;
    for (int k = 0; k < 5; ++k) r.l[k] = __builtin_shufflevector(a.l[k], b.l[k], S0, S1, S2, 3, 4, 5, 6, 7);
    return r;
}

// Lanes 0, 1 and 2 hold X, Y and Z of the point, carried. One doubling,
// from Q = X^2 and S = Y^2 (then T = X*S, the fourth powers Q^2 and S^2):
//   X3 = 9Q^2 - 8T, Y3 = 9Q(4T - 3Q^2) - 8S^2, Z3 = 2YZ,
// the point doubled (the curve's a is 0). Three rounds of products: YZ, S
// and Q; T, S^2 and Q^2; Q(4T - 3Q^2).
QRV_DBL_TARGET __attribute__((always_inline)) inline void DoubleLanes(F& p)
{
    const V8 zero = V8{};
    F r1, r2, r3, c1, d, g;
    // Round 1: [YZ, Y^2, X^2].
    const F a1 = Pick<1, 1, 0>(p, p), b1 = Pick<2, 1, 0>(p, p);
    MulRaw(r1, a1, b1);
    c1 = r1;
    Carry(c1);  // [Zh, S, Q]
    // Round 2: [X S, S^2, Q^2].
    const F a2 = Pick<0, 9, 10>(p, c1), b2 = Pick<1, 1, 2>(c1, c1);
    MulRaw(r2, a2, b2);  // [T, S2, Q2]
    // [4T - 3Q2, 9Q2 - 8T, 2Zh], each plus 2^14 p, carried.
    const F u = Pick<0, 2, 8>(r2, c1);  // [T, Q2, Zh]
    F w = Pick<2, 0, 8>(r2, r2);        // [Q2, T, -]
    const V8 su = {2, 3, 1, 0, 0, 0, 0, 0}, mu = {0, ~uint64_t(0), 0, 0, 0, 0, 0, 0};
    const V8 sw = {1, 3, 0, 0, 0, 0, 0, 0}, mw = {~uint64_t(0), 0, 0, 0, 0, 0, 0, 0};
    const V8 keep_w = {~uint64_t(0), ~uint64_t(0), 0, 0, 0, 0, 0, 0};
    for (int k = 0; k < 5; ++k) {
        const V8 uk = u.l[k], wk = w.l[k] & keep_w;
        const V8 bias = zero + BIAS.l[k];
        d.l[k] = ((uk << su) + (uk & mu)) + bias - ((wk << sw) + (wk & mw));
    }
    Carry(d);  // [E, X3, Z3]
    // Round 3: [Q E].
    const F a3 = Pick<2, 1, 2>(c1, c1), b3 = Pick<0, 1, 2>(d, d);
    MulRaw(r3, a3, b3);  // [W, -, -]
    // Y3 = 9W - 8S2 + 2^14 p, in lane 0.
    const F s2 = Pick<1, 1, 1>(r2, r2);
    for (int k = 0; k < 5; ++k) {
        const V8 wk = r3.l[k], sk = s2.l[k];
        g.l[k] = ((wk << 3) + wk) + (zero + BIAS.l[k]) - (sk << 3);
    }
    Carry(g);
    p = Pick<1, 8, 2>(d, g);
}

// Any lanes of a and b (index 8 + j for lane j of b), limb by limb.
template <int... I>
QRV_DBL_TARGET inline F Sel(const F& a, const F& b)
{
    static_assert(sizeof...(I) == 8, "eight lanes");
    F r;
    for (int k = 0; k < 5; ++k) r.l[k] = __builtin_shufflevector(a.l[k], b.l[k], I...);
    return r;
}

// out += v * c, lane by lane, c a small signed constant per lane (taken
// mod 2^64: the bias added first keeps every sum positive and exact).
QRV_DBL_TARGET inline void AddTimes(F& out, const F& v, V8 c)
{
    for (int k = 0; k < 5; ++k) out.l[k] += v.l[k] * c;
}

QRV_DBL_TARGET inline F Biased()
{
    F r;
    for (int k = 0; k < 5; ++k) r.l[k] = V8{} + BIAS.l[k];
    return r;
}

constexpr uint64_t Neg(uint64_t c) { return 0 - c; }

// Two doublings in five rounds instead of six: the second doubling's X^2
// is formed in the third round, beside the first's last products, and
// each doubling's Y3 is written so as to need only two rounds after S:
//   Y3 = 9Q(4T - 3Q^2) - 8S^2 = 36 (QX) S - 27 Q Q^2 - 8S^2.
QRV_DBL_TARGET __attribute__((always_inline)) inline void DoublePair(F& p)
{
    F r1, r2, r3, r4, r5;
    MulRaw(r1, Sel<1, 0, 1, 0, 0, 0, 0, 0>(p, p), Sel<1, 0, 2, 0, 0, 0, 0, 0>(p, p));
    F c1 = r1;
    Carry(c1);  // [S, Q, Zh]
    // [T = X S, Q^2, S^2, Q X]
    MulRaw(r2, Sel<0, 9, 8, 9, 0, 0, 0, 0>(p, c1), Sel<0, 1, 0, 8, 0, 0, 0, 0>(c1, p));
    // [X1 = 9Q^2 - 8T, Q^2, QX, Z1 = 2Zh]
    F d = Biased();
    AddTimes(d, Sel<1, 1, 3, 10, 0, 0, 0, 0>(r2, c1), V8{9, 1, 1, 2, 0, 0, 0, 0});
    AddTimes(d, r2, V8{Neg(8), 0, 0, 0, 0, 0, 0, 0});
    Carry(d);
    // [QX S, Q Q^2, X1^2]
    MulRaw(r3, Sel<2, 9, 0, 0, 0, 0, 0, 0>(d, c1), Sel<0, 9, 8, 0, 0, 0, 0, 0>(c1, d));
    // [Y1 = 36 QXS - 27 Q Q^2 - 8 S^2, X1^2]
    F e = Biased();
    AddTimes(e, Sel<0, 2, 0, 0, 0, 0, 0, 0>(r3, r3), V8{36, 1, 0, 0, 0, 0, 0, 0});
    AddTimes(e, Sel<1, 1, 0, 0, 0, 0, 0, 0>(r3, r3), V8{Neg(27), 0, 0, 0, 0, 0, 0, 0});
    AddTimes(e, Sel<2, 2, 0, 0, 0, 0, 0, 0>(r2, r2), V8{Neg(8), 0, 0, 0, 0, 0, 0, 0});
    Carry(e);
    // The second doubling, of (X1, Y1, Z1) with Q = X1^2 known:
    // [S, Q X1, Q^2, Zh = Y1 Z1]
    MulRaw(r4, Sel<0, 1, 1, 0, 0, 0, 0, 0>(e, e), Sel<0, 8, 1, 11, 0, 0, 0, 0>(e, d));
    const F xq = Sel<0, 9, 0, 0, 0, 0, 0, 0>(d, e);  // [X1, Q]
    F c4 = r4;
    Carry(c4);
    // [X1 S, S^2, (Q X1) S, Q Q^2]
    MulRaw(r5, Sel<8, 0, 1, 9, 0, 0, 0, 0>(c4, xq), Sel<0, 0, 0, 2, 0, 0, 0, 0>(c4, c4));
    // [X2 = 9Q^2 - 8T, Y2 = 36 QXS - 27 Q Q^2 - 8 S^2, Z2 = 2Zh]
    F f = Biased();
    AddTimes(f, Sel<10, 2, 11, 0, 0, 0, 0, 0>(r5, c4), V8{9, 36, 2, 0, 0, 0, 0, 0});
    AddTimes(f, Sel<0, 3, 0, 0, 0, 0, 0, 0>(r5, r5), V8{Neg(8), Neg(27), 0, 0, 0, 0, 0, 0});
    AddTimes(f, r5, V8{0, Neg(8), 0, 0, 0, 0, 0, 0});
    Carry(f);
    p = f;
}

// DoublePair, with the window's two affine points summed in its spare lanes
// (lanes 4 to 7 of its first three rounds), off the accumulator's path:
// e1 = (x1, y1) and e2 = (x2, y2) in lanes 0..3 of e, distinct and not
// inverse; ep receives [z^2, X, z, Y, z^3] of their sum in Jacobian form
// (z = h = x2 - x1, r = y2 - y1, X = r^2 - h^3 - 2 x1 h^2,
// Y = r (x1 h^2 - X) - y1 h^3).
QRV_DBL_TARGET __attribute__((always_inline)) inline void DoublePairWithSum(F& p, const F& e, F& ep)
{
    F eh = Biased();
    AddTimes(eh, Sel<2, 3, 0, 0, 0, 0, 0, 0>(e, e), V8{1, 1, 0, 0, 0, 0, 0, 0});
    AddTimes(eh, e, V8{Neg(1), Neg(1), 0, 0, 0, 0, 0, 0});
    Carry(eh);  // [h, r]
    // [X, Y, Z, 1, h, x1, r, y1]
    F xs = Sel<0, 0, 0, 0, 0, 8, 1, 9>(eh, e);
    const V8 lane3 = {0, 0, 0, ~uint64_t(0), 0, 0, 0, 0};
    for (int k = 0; k < 5; ++k) xs.l[k] = (xs.l[k] & ~lane3) | (k == 0 ? lane3 & 1 : V8{});
    const F q = Sel<0, 1, 2, 11, 12, 13, 14, 15>(p, xs);
    F r1, r2, r3, r4, r5;
    // [S, Q, Zh, -, h^2, r^2, r, y1]
    MulRaw(r1, Sel<1, 0, 1, 0, 4, 6, 6, 7>(q, q), Sel<1, 0, 2, 0, 4, 6, 3, 3>(q, q));
    F c1 = r1;
    Carry(c1);
    // [T = X S, Q^2, S^2, Q X, h^3, x1 h^2]
    MulRaw(r2, Sel<0, 9, 8, 9, 4, 5, 0, 0>(q, c1), Sel<0, 1, 0, 8, 4, 4, 0, 0>(c1, q));
    // [X1 = 9Q^2 - 8T, Q^2, QX, Z1 = 2Zh, X, x1 h^2 - X, h^3]
    F d = Biased();
    AddTimes(d, Sel<1, 1, 3, 10, 13, 13, 0, 0>(r2, c1), V8{9, 1, 1, 2, 1, Neg(1), 0, 0});
    AddTimes(d, r2, V8{Neg(8), 0, 0, 0, Neg(1), 3, 0, 0});
    AddTimes(d, Sel<0, 0, 0, 0, 5, 4, 4, 0>(r2, r2), V8{0, 0, 0, 0, Neg(2), 1, 1, 0});
    Carry(d);
    // [QX S, Q Q^2, X1^2, -, r (x1 h^2 - X), y1 h^3]
    MulRaw(r3, Sel<2, 9, 0, 0, 14, 15, 0, 0>(d, c1), Sel<0, 9, 8, 0, 13, 14, 0, 0>(c1, d));
    // [Y1 = 36 QXS - 27 Q Q^2 - 8 S^2, X1^2, -, -, Y]
    F g = Biased();
    AddTimes(g, Sel<0, 2, 0, 0, 4, 0, 0, 0>(r3, r3), V8{36, 1, 0, 0, 1, 0, 0, 0});
    AddTimes(g, Sel<1, 1, 0, 0, 5, 0, 0, 0>(r3, r3), V8{Neg(27), 0, 0, 0, Neg(1), 0, 0, 0});
    AddTimes(g, Sel<2, 2, 0, 0, 0, 0, 0, 0>(r2, r2), V8{Neg(8), 0, 0, 0, 0, 0, 0, 0});
    Carry(g);
    // The second doubling, as in DoublePair.
    MulRaw(r4, Sel<0, 1, 1, 0, 0, 0, 0, 0>(g, g), Sel<0, 8, 1, 11, 0, 0, 0, 0>(g, d));
    const F xq = Sel<0, 9, 0, 0, 0, 0, 0, 0>(d, g);
    F c4 = r4;
    Carry(c4);
    MulRaw(r5, Sel<8, 0, 1, 9, 0, 0, 0, 0>(c4, xq), Sel<0, 0, 0, 2, 0, 0, 0, 0>(c4, c4));
    F f = Biased();
    AddTimes(f, Sel<10, 2, 11, 0, 0, 0, 0, 0>(r5, c4), V8{9, 36, 2, 0, 0, 0, 0, 0});
    AddTimes(f, Sel<0, 3, 0, 0, 0, 0, 0, 0>(r5, r5), V8{Neg(8), Neg(27), 0, 0, 0, 0, 0, 0});
    AddTimes(f, r5, V8{0, Neg(8), 0, 0, 0, 0, 0, 0});
    Carry(f);
    p = f;
    // [z^2 = h^2, X, z = h, Y, z^3 = h^3]
    const F t1 = Sel<12, 4, 0, 0, 6, 0, 0, 0>(d, c1);
    const F t2 = Sel<0, 1, 12, 0, 4, 0, 0, 0>(t1, q);
    ep = Sel<0, 1, 2, 12, 4, 0, 0, 0>(t2, g);
}

// The window's last doubling, then the sum of the doubled point and the
// pair's sum E = [z^2, X, z, Y, z^3] (DoublePairWithSum), Jacobian plus
// Jacobian:
//   U1 = X1 z^2, U2 = X Z1^2, S1 = Y1 z^3, S2 = Y Z1^3, h = U2 - U1,
//   r = S2 - S1, X3 = r^2 - h^3 - 2 U1 h^2, Y3 = r (U1 h^2 - X3) - S1 h^3,
//   Z3 = Z1 z h,
// in six rounds of products in all: Z1^2 = 4 S Z^2 comes from the
// doubling's own S and the input's Z^2, so U2 and Z1^3 are ready with
// U1, and h^2 with S1 and S2. p is [X, Y, Z] in and out. The sum must not
// be a doubling, an inverse or at infinity.
QRV_DBL_TARGET __attribute__((always_inline)) inline void DoubleAndAddSum(F& p, const F& ep)
{
    F r1, r2, r3, r4, r5, r6;
    // [Zh = YZ, S = Y^2, Q = X^2, Z^2]
    MulRaw(r1, Sel<1, 1, 0, 2, 0, 0, 0, 0>(p, p), Sel<2, 1, 0, 2, 0, 0, 0, 0>(p, p));
    F c1 = r1;
    Carry(c1);
    // [T = X S, S^2, Q^2, S Z^2]
    MulRaw(r2, Sel<0, 9, 10, 9, 0, 0, 0, 0>(p, c1), Sel<1, 1, 2, 3, 0, 0, 0, 0>(c1, c1));
    // [E = 4T - 3Q^2, X1 = 9Q^2 - 8T, Z1 = 2Zh, Z1^2 = 4 S Z^2, Q]
    F d = Biased();
    AddTimes(d, Sel<0, 2, 8, 3, 10, 0, 0, 0>(r2, c1), V8{4, 9, 2, 4, 1, 0, 0, 0});
    AddTimes(d, Sel<2, 0, 0, 0, 0, 0, 0, 0>(r2, r2), V8{Neg(3), Neg(8), 0, 0, 0, 0, 0, 0});
    Carry(d);
    // [W = Q E, U1 = X1 z^2, Z1^3, U2 = X Z1^2, Z1 z]
    MulRaw(r3, Sel<4, 1, 3, 9, 2, 0, 0, 0>(d, ep), Sel<0, 8, 2, 3, 10, 0, 0, 0>(d, ep));
    // [Y1 = 9W - 8S^2, U1, Z1^3, h = U2 - U1, Z1 z]
    F g = Biased();
    AddTimes(g, r3, V8{9, 1, 1, 1, 1, 0, 0, 0});
    AddTimes(g, Sel<1, 0, 0, 0, 0, 0, 0, 0>(r2, r2), V8{Neg(8), 0, 0, 0, 0, 0, 0, 0});
    AddTimes(g, Sel<0, 0, 0, 1, 0, 0, 0, 0>(r3, r3), V8{0, 0, 0, Neg(1), 0, 0, 0, 0});
    Carry(g);
    // [S1 = Y1 z^3, S2 = Y Z1^3, h^2]
    MulRaw(r4, Sel<0, 11, 3, 0, 0, 0, 0, 0>(g, ep), Sel<12, 2, 3, 0, 0, 0, 0, 0>(g, ep));
    // [r = S2 - S1, h^2, S1]
    F h = Biased();
    AddTimes(h, Sel<1, 2, 0, 0, 0, 0, 0, 0>(r4, r4), V8{1, 1, 1, 0, 0, 0, 0, 0});
    AddTimes(h, r4, V8{Neg(1), 0, 0, 0, 0, 0, 0, 0});
    Carry(h);
    // [h^3, v = U1 h^2, r^2, Z3 = Z1 z h]
    MulRaw(r5, Sel<3, 1, 8, 4, 0, 0, 0, 0>(g, h), Sel<9, 9, 8, 3, 0, 0, 0, 0>(g, h));
    // [X3 = r^2 - h^3 - 2v, v - X3 = 3v + h^3 - r^2, h^3, Z3]
    F k = Biased();
    AddTimes(k, Sel<2, 1, 0, 3, 0, 0, 0, 0>(r5, r5), V8{1, 3, 1, 1, 0, 0, 0, 0});
    AddTimes(k, Sel<0, 0, 0, 0, 0, 0, 0, 0>(r5, r5), V8{Neg(1), 1, 0, 0, 0, 0, 0, 0});
    AddTimes(k, Sel<1, 2, 0, 0, 0, 0, 0, 0>(r5, r5), V8{Neg(2), Neg(1), 0, 0, 0, 0, 0, 0});
    Carry(k);
    // [r (v - X3), S1 h^3]
    MulRaw(r6, Sel<8, 10, 0, 0, 0, 0, 0, 0>(k, h), Sel<1, 2, 0, 0, 0, 0, 0, 0>(k, k));
    F l = Biased();
    AddTimes(l, r6, V8{1, 0, 0, 0, 0, 0, 0, 0});
    AddTimes(l, Sel<1, 0, 0, 0, 0, 0, 0, 0>(r6, r6), V8{Neg(1), 0, 0, 0, 0, 0, 0, 0});
    Carry(l);  // [Y3]
    p = Sel<0, 8, 3, 0, 0, 0, 0, 0>(k, l);
}

QRV_DBL_TARGET inline F Load(const uint64_t (*limb)[8])
{
    F r;
    for (int k = 0; k < 5; ++k) r.l[k] = V8(_mm512_loadu_si512(limb[k]));
    return r;
}

QRV_DBL_TARGET inline void Store(uint64_t (*limb)[8], const F& a)
{
    for (int k = 0; k < 5; ++k) _mm512_storeu_si512(limb[k], __m512i(a.l[k]));
}

QRV_DBL_TARGET void WindowImpl(AccLanes& acc, const Ge& e1, const Ge& e2)
{
    Fe c[4] = {e1.x, e1.y, e2.x, e2.y};
    F e;
    for (int j = 0; j < 4; ++j) FeNormalizeWeak(c[j]);
    for (int k = 0; k < 5; ++k) e.l[k] = V8{c[0].n[k], c[1].n[k], c[2].n[k], c[3].n[k], 0, 0, 0, 0};
    F p = Load(acc.limb), ep;
    DoublePairWithSum(p, e, ep);
    DoublePair(p);
    DoubleAndAddSum(p, ep);
    Store(acc.limb, p);
}

// Eight elements from memory (limbs below 2^52), one per lane, and back
// (weakly normalized, magnitude 1).
QRV_DBL_TARGET inline F Gather8(const Fe* const* v)
{
    alignas(64) uint64_t l[5][8];
    for (int j = 0; j < 8; ++j) {
        Fe t = *v[j];
        FeNormalizeWeak(t);
        for (int k = 0; k < 5; ++k) l[k][j] = t.n[k];
    }
    return Load(l);
}

QRV_DBL_TARGET inline void Scatter8(Fe* const* out, const F& a)
{
    alignas(64) uint64_t l[5][8];
    Store(l, a);
    for (int j = 0; j < 8; ++j) {
        for (int k = 0; k < 5; ++k) out[j]->n[k] = l[k][j];
        FeNormalizeWeak(*out[j]);
    }
}

QRV_DBL_TARGET void ScaleTableImpl(Ge* t0, Ge* t1, const Ge* pts, const Fe* s, const Fe& beta)
{
    F b;
    for (int k = 0; k < 5; ++k) b.l[k] = V8{} + beta.n[k];
    for (int g = 0; g < 2; ++g) {
        const Fe *ps[8], *px[8], *py[8];
        Fe *ox[8], *oy[8], *bx[8];
        for (int j = 0; j < 8; ++j) {
            const int at = 8 * g + j;
            ps[j] = &s[at];
            px[j] = &pts[at].x;
            py[j] = &pts[at].y;
            ox[j] = &t0[at].x;
            oy[j] = &t0[at].y;
            bx[j] = &t1[at].x;
        }
        const F sv = Gather8(ps), x = Gather8(px), y = Gather8(py);
        F s2, s3, xs, ys, xb;
        MulRaw(s2, sv, sv);
        Carry(s2);
        MulRaw(s3, s2, sv);
        MulRaw(xs, x, s2);
        Carry(s3);
        Carry(xs);
        MulRaw(ys, y, s3);
        MulRaw(xb, xs, b);
        Carry(ys);
        Carry(xb);
        Scatter8(ox, xs);
        Scatter8(oy, ys);
        Scatter8(bx, xb);
    }
    for (int j = 0; j < 16; ++j) {
        t1[j].y = t0[j].y;
        t0[j].infinity = t1[j].infinity = false;
    }
}

QRV_DBL_TARGET void DoubleRepeatLanesImpl(Gej& r, const Gej& a, int n)
{
    Fe x = a.x, y = a.y, z = a.z;
    FeNormalizeWeak(x);
    FeNormalizeWeak(y);
    FeNormalizeWeak(z);
    F p;
    for (int k = 0; k < 5; ++k) p.l[k] = V8{x.n[k], y.n[k], z.n[k], 0, 0, 0, 0, 0};
    for (int i = 0; i + 1 < n; i += 2) DoublePair(p);
    if (n % 2) DoubleLanes(p);
    for (int k = 0; k < 5; ++k) {
        r.x.n[k] = p.l[k][0];
        r.y.n[k] = p.l[k][1];
        r.z.n[k] = p.l[k][2];
    }
    // Limbs below 2^52 and the value below 2^260: magnitude 1 once the top
    // limb's bits from 48 up are folded.
    FeNormalizeWeak(r.x);
    FeNormalizeWeak(r.y);
    FeNormalizeWeak(r.z);
    r.infinity = a.infinity;
}

#undef QRV_DBL_TARGET

}  // namespace
#endif

bool EcmultLanesAvailable()
{
#if defined(QRV_ZKP_DBL_LANES)
    static const bool dq = __builtin_cpu_supports("avx512dq");
    return dq && FeLanesAvailable();
#else
    return false;
#endif
}

bool GejDoubleRepeatLanes(Gej& r, const Gej& a, int n)
{
#if defined(QRV_ZKP_DBL_LANES)
    if (!EcmultLanesAvailable()) return false;
    DoubleRepeatLanesImpl(r, a, n);
    return true;
#else
    (void)r;
    (void)a;
    (void)n;
    return false;
#endif
}

void AccLanesSet(AccLanes& acc, const Gej& a)
{
    Fe c[3] = {a.x, a.y, a.z};
    for (int k = 0; k < 5; ++k)
        for (int j = 0; j < 8; ++j) acc.limb[k][j] = 0;
    for (int j = 0; j < 3; ++j) {
        FeNormalizeWeak(c[j]);
        for (int k = 0; k < 5; ++k) acc.limb[k][j] = c[j].n[k];
    }
}

void AccLanesGet(Gej& r, const AccLanes& acc)
{
    Fe* c[3] = {&r.x, &r.y, &r.z};
    for (int j = 0; j < 3; ++j) {
        for (int k = 0; k < 5; ++k) c[j]->n[k] = acc.limb[k][j];
        FeNormalizeWeak(*c[j]);
    }
    r.infinity = false;
}

void ScaleTableLanes(Ge* t0, Ge* t1, Fe& ztot, const Ge* pts, const Fe* zr, const Fe& dz, const Fe& beta)
{
    // The factors one after the other; s_0 is z_15.
    Fe s[16];
    FeSetInt(s[15], 1);
    s[14] = zr[15];
    for (int j = 13; j >= 0; --j) FeMul(s[j], s[j + 1], zr[j + 1]);
    FeMul(ztot, s[0], dz);
#if defined(QRV_ZKP_DBL_LANES)
    ScaleTableImpl(t0, t1, pts, s, beta);
#else
    (void)t0;
    (void)t1;
    (void)pts;
    (void)beta;
#endif
    memory_cleanse(s, sizeof(s));
}

void AccLanesWindow(AccLanes& acc, const Ge& e1, const Ge& e2)
{
#if defined(QRV_ZKP_DBL_LANES)
    WindowImpl(acc, e1, e2);
#else
    (void)acc;
    (void)e1;
    (void)e2;
#endif
}

}  // namespace zkp
