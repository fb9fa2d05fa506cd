// The doublings of the constant-time k*P in the vector lanes of AVX-512
// IFMA: a doubling's independent products (three, then three, then one)
// are each formed together, one field element per lane, instead of one
// after the other on the scalar multiplier, whose single product takes as
// long as several in the lanes.
//
// Constant time by construction: the lanes run the same instructions on
// every input, with no branch and no memory address that depends on a
// coordinate; the only branch is on the run's length, which is public.
#include <zkp/lanes.h>

#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QRV_ZKP_DBL_LANES 1
#include <immintrin.h>
#endif

namespace zkp {

#if defined(QRV_ZKP_DBL_LANES)
namespace {

#define QRV_DBL_TARGET __attribute__((target("avx512f,avx512ifma")))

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
// (below 2^4) times R260 below 2^41 to the next; the fold of column 10
// (below 2^42) adds below 2^52 to limb 0 and below 2^26 to limb 1.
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
    V8 t[6], up[6];
    up[0] = zero;
    for (int k = 0; k < 5; ++k) {
        const V8 low = c[k + 5] & m52, high = c[k + 5] >> 52;
        t[k] = Lo(c[k], low, r260);
        up[k + 1] = Hi(zero, low, r260) + Lo(zero, high, r260);
    }
    for (int k = 1; k < 5; ++k) t[k] += up[k];
    t[5] = up[5];
    t[0] = Lo(t[0], t[5], r260);
    t[1] = Hi(t[1], t[5], r260);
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
QRV_DBL_TARGET inline void DoubleLanes(F& p)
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

QRV_DBL_TARGET void DoubleRepeatLanesImpl(Gej& r, const Gej& a, int n)
{
    Fe x = a.x, y = a.y, z = a.z;
    FeNormalizeWeak(x);
    FeNormalizeWeak(y);
    FeNormalizeWeak(z);
    F p;
    for (int k = 0; k < 5; ++k) p.l[k] = V8{x.n[k], y.n[k], z.n[k], 0, 0, 0, 0, 0};
    for (int i = 0; i < n; ++i) DoubleLanes(p);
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

bool GejDoubleRepeatLanes(Gej& r, const Gej& a, int n)
{
#if defined(QRV_ZKP_DBL_LANES)
    if (!FeLanesAvailable()) return false;
    DoubleRepeatLanesImpl(r, a, n);
    return true;
#else
    (void)r;
    (void)a;
    (void)n;
    return false;
#endif
}

}  // namespace zkp
