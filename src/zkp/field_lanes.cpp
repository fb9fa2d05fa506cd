// Eight field elements at a time: the square roots of many public values
// (the points of range proofs and signature batches) in eight vector lanes
// with the 52-bit multiply-accumulate instructions of AVX-512 IFMA, where
// the processor has them, and one by one otherwise.
#include <zkp/field.h>
#include <zkp/lanes.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QRV_ZKP_IFMA 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace zkp {

#if defined(QRV_ZKP_IFMA)
namespace {

// Five limbs of 52 bits, each lane one element: value = sum l[i] * 2^(52 i),
// every limb below 2^52 (the multipliers read the low 52 bits only) and the
// value below 2^260, which is congruent to what it stands for mod p.
// The shifts, masks and sums are written with the compiler's vector types
// (no intrinsics needed for them); only the multipliers are intrinsics.
typedef uint64_t V8 __attribute__((vector_size(64)));

// G independent groups of eight, interleaved: one group's chain of
// dependent operations would leave the multipliers idle.
constexpr int G = 2;

struct Lanes {
    V8 l[5][G];
};

#define QRV_IFMA_TARGET __attribute__((target("avx512f,avx512ifma")))

// a + the low (Lo) or high (Hi) 52 bits of the 104-bit products b * c of
// the low 52 bits of b and c.
QRV_IFMA_TARGET inline V8 Lo(V8 a, V8 b, V8 c) { return V8(_mm512_madd52lo_epu64(__m512i(a), __m512i(b), __m512i(c))); }
QRV_IFMA_TARGET inline V8 Hi(V8 a, V8 b, V8 c) { return V8(_mm512_madd52hi_epu64(__m512i(a), __m512i(b), __m512i(c))); }

// Folds the ten columns of a product (column k of weight 2^(52 k), each
// below 2^58) back to five limbs, through 2^260 = R260 (mod p).
QRV_IFMA_TARGET inline void Reduce(Lanes& r, V8 c[10][G])
{
    const V8 m52 = V8{} + fe_detail::M52;
    const V8 r260 = V8{} + fe_detail::R260;
    for (int g = 0; g < G; ++g) {
        // Columns 4..9 carried to 52 bits (what column 9 keeps above is
        // below 2^52: the product is below 2^520).
        for (int k = 4; k < 9; ++k) {
            c[k + 1][g] += c[k][g] >> 52;
            c[k][g] &= m52;
        }
        // Column 5 + k times R260 (89 bits): its low 52 bits join column k,
        // the rest column k + 1; the part that lands in column 5 folds once
        // more.
        V8 t[6];
        for (int k = 0; k < 5; ++k) t[k] = Lo(c[k][g], c[k + 5][g], r260);
        t[5] = V8{};
        for (int k = 0; k < 5; ++k) t[k + 1] = Hi(t[k + 1], c[k + 5][g], r260);
        // t[5] < 2^38: 2^260 * t[5] = t[5] * R260 below 2^90.
        t[0] = Lo(t[0], t[5], r260);
        t[1] = Hi(t[1], t[5], r260);
        // Every t[k] is below 2^59 now. Carry through, fold what passes
        // 2^260, and carry again: after the second fold the value is below
        // 2^260 + 2^40, and a carry out of the top limb leaves it below 2^40,
        // so one more fold ends every carry.
        for (int pass = 0; pass < 2; ++pass) {
            for (int k = 0; k < 4; ++k) {
                t[k + 1] += t[k] >> 52;
                t[k] &= m52;
            }
            const V8 over = t[4] >> 52;
            t[4] &= m52;
            // over < 2^8: over * R260 < 2^45, no high part.
            t[0] = Lo(t[0], over, r260);
        }
        for (int k = 0; k < 5; ++k) r.l[k][g] = t[k];
    }
}

QRV_IFMA_TARGET inline void Mul(Lanes& r, const Lanes& a, const Lanes& b)
{
    V8 c[10][G] = {};
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j)
            for (int g = 0; g < G; ++g) {
                c[i + j][g] = Lo(c[i + j][g], a.l[i][g], b.l[j][g]);
                c[i + j + 1][g] = Hi(c[i + j + 1][g], a.l[i][g], b.l[j][g]);
            }
    Reduce(r, c);
}

QRV_IFMA_TARGET inline void Sqr(Lanes& r, const Lanes& a)
{
    // The products a_i * a_j with i < j once, the columns doubled, then the
    // squares a_i^2: 15 products instead of 25.
    V8 c[10][G] = {};
    for (int i = 0; i < 5; ++i)
        for (int j = i + 1; j < 5; ++j)
            for (int g = 0; g < G; ++g) {
                c[i + j][g] = Lo(c[i + j][g], a.l[i][g], a.l[j][g]);
                c[i + j + 1][g] = Hi(c[i + j + 1][g], a.l[i][g], a.l[j][g]);
            }
    for (int k = 1; k < 9; ++k)
        for (int g = 0; g < G; ++g) c[k][g] += c[k][g];
    for (int i = 0; i < 5; ++i)
        for (int g = 0; g < G; ++g) {
            c[2 * i][g] = Lo(c[2 * i][g], a.l[i][g], a.l[i][g]);
            c[2 * i + 1][g] = Hi(c[2 * i + 1][g], a.l[i][g], a.l[i][g]);
        }
    Reduce(r, c);
}

QRV_IFMA_TARGET inline void SqrN(Lanes& r, const Lanes& a, int n)
{
    r = a;
    for (int i = 0; i < n; ++i) Sqr(r, r);
}

// r[lane] = a[lane]^((p + 1) / 4) for eight elements of magnitude 1, by the
// addition chain of FeSqrt.
QRV_IFMA_TARGET void PowSqrtLanes(Fe* r, const Fe* a)
{
    Lanes x;
    for (int k = 0; k < 5; ++k)
        for (int lane = 0; lane < 8 * G; ++lane) x.l[k][lane / 8][lane % 8] = a[lane].n[k];
    Lanes t, x2, x3, x6, x9, x11, x22, x44, x88, x176, x220, x223;
    Sqr(t, x); Mul(x2, t, x);
    Sqr(t, x2); Mul(x3, t, x);
    SqrN(t, x3, 3); Mul(x6, t, x3);
    SqrN(t, x6, 3); Mul(x9, t, x3);
    SqrN(t, x9, 2); Mul(x11, t, x2);
    SqrN(t, x11, 11); Mul(x22, t, x11);
    SqrN(t, x22, 22); Mul(x44, t, x22);
    SqrN(t, x44, 44); Mul(x88, t, x44);
    SqrN(t, x88, 88); Mul(x176, t, x88);
    SqrN(t, x176, 44); Mul(x220, t, x44);
    SqrN(t, x220, 3); Mul(x223, t, x3);
    SqrN(t, x223, 23); Mul(t, t, x22);
    SqrN(t, t, 6); Mul(t, t, x2);
    SqrN(t, t, 2);
    for (int k = 0; k < 5; ++k)
        for (int lane = 0; lane < 8 * G; ++lane) r[lane].n[k] = t.l[k][lane / 8][lane % 8];
}

// Carries a value whose limbs are below 2^62 (and below 2^270 in all) back
// to limbs below 2^52: what passes 2^260 folds through R260, twice, as at
// the end of Reduce.
QRV_IFMA_TARGET inline void Carry(V8 t[5])
{
    const V8 m52 = V8{} + fe_detail::M52;
    const V8 r260 = V8{} + fe_detail::R260;
    for (int pass = 0; pass < 2; ++pass) {
        for (int k = 0; k < 4; ++k) {
            t[k + 1] += t[k] >> 52;
            t[k] &= m52;
        }
        const V8 over = t[4] >> 52;
        t[4] &= m52;
        t[0] = Lo(t[0], over, r260);  // over < 2^11: no high part
    }
}

// The canonical value (below p) of a value with limbs below 2^52.
QRV_IFMA_TARGET inline void Canonical(V8 t[5])
{
    using namespace fe_detail;
    const V8 m52 = V8{} + M52, m48 = V8{} + M48, r256 = V8{} + R256;
    // Below 2^256 first: what passes bit 256 folds through R256 (2^256 is
    // R256 mod p), twice, as in FeNormalizeWeak.
    for (int pass = 0; pass < 2; ++pass) {
        const V8 over = t[4] >> 48;
        t[4] &= m48;
        t[0] += over * r256;
        for (int k = 0; k < 4; ++k) {
            t[k + 1] += t[k] >> 52;
            t[k] &= m52;
        }
    }
    // Then p off when the value is at least p: value + 2^256 - p reaches
    // 2^256 exactly then.
    V8 u[5];
    u[0] = t[0] + r256;
    for (int k = 0; k < 4; ++k) {
        u[k + 1] = t[k + 1] + (u[k] >> 52);
        u[k] &= m52;
    }
    const V8 take = V8{} - (u[4] >> 48);
    u[4] &= m48;
    for (int k = 0; k < 5; ++k) t[k] = (u[k] & take) | (t[k] & ~take);
}

// a + 32p - b for b with limbs below 2^52, limb by limb (32p covers every
// such limb), then carried.
QRV_IFMA_TARGET inline void SubCarry(V8 r[5], const V8 a[5], const V8 b[5])
{
    using namespace fe_detail;
    const V8 p0 = V8{} + 32 * P0, p1 = V8{} + 32 * P1, p4 = V8{} + 32 * P4;
    r[0] = a[0] + p0 - b[0];
    for (int k = 1; k < 4; ++k) r[k] = a[k] + p1 - b[k];
    r[4] = a[4] + p4 - b[4];
    Carry(r);
}

// One element per lane out of 8 * G points: limbs k of the x (y when `y`)
// of points base[idx[lane]].
QRV_IFMA_TARGET inline void GatherFe(V8 out[5][G], const Ge* base, const uint32_t* idx, bool y)
{
    static_assert(sizeof(Ge) % 8 == 0 && offsetof(Ge, y) == sizeof(Fe), "limbs gathered as 64-bit words");
    const long long* words = reinterpret_cast<const long long*>(base);
    for (int g = 0; g < G; ++g) {
        alignas(64) long long at[8];
        for (int lane = 0; lane < 8; ++lane)
            at[lane] = (long long)(idx[g * 8 + lane]) * (long long)(sizeof(Ge) / 8) + (y ? 5 : 0);
        const V8 vat = V8(_mm512_load_si512(at));
        for (int k = 0; k < 5; ++k)
            out[k][g] = V8(_mm512_mask_i64gather_epi64(_mm512_setzero_si512(), __mmask8(0xFF), __m512i(vat + uint64_t(k)),
                                                       words, 8));
    }
}

// The slopes' numerators and denominators of one group of 8 * G pairs,
// kept for the backward pass, and the running product before them.
// Kept in heap storage that need not be aligned to 64 bytes.
typedef uint64_t V8Stored __attribute__((vector_size(64), aligned(8)));

struct PairGroup {
    V8Stored num[5][G], den[5][G], prefix[5][G];
};

QRV_IFMA_TARGET void AddPairsLanesImpl(Ge* res, uint8_t* cancel, const Ge* pb, const uint32_t* pi, const Ge* qb,
                                       const uint32_t* qi, size_t n, std::vector<PairGroup>& groups)
{
    constexpr size_t W = 8 * G;
    const size_t ng = (n + W - 1) / W;
    groups.resize(ng);
    // Index lists padded to whole groups with the first pair.
    auto lane_idx = [&](const uint32_t* idx, size_t g, uint32_t* out) {
        for (size_t lane = 0; lane < W; ++lane) {
            const size_t k = g * W + lane;
            out[lane] = idx[k < n ? k : 0];
        }
    };
    Lanes acc;
    for (int k = 0; k < 5; ++k)
        for (int g = 0; g < G; ++g) acc.l[k][g] = V8{} + uint64_t(k == 0);
    uint8_t* cancel_at = cancel;
    for (size_t gi = 0; gi < ng; ++gi) {
        PairGroup& grp = groups[gi];
        uint32_t ip[W], iq[W];
        lane_idx(pi, gi, ip);
        lane_idx(qi, gi, iq);
        V8 px[5][G], py[5][G], qx[5][G], qy[5][G];
        GatherFe(px, pb, ip, false);
        GatherFe(py, pb, ip, true);
        GatherFe(qx, qb, iq, false);
        GatherFe(qy, qb, iq, true);
        bool special = false;
        uint8_t eqx[G], eqy[G];
        for (int g = 0; g < G; ++g) {
            V8 a[5], b[5], c[5], d[5];
            for (int k = 0; k < 5; ++k) {
                a[k] = px[k][g];
                b[k] = qx[k][g];
                c[k] = py[k][g];
                d[k] = qy[k][g];
            }
            Canonical(a);
            Canonical(b);
            Canonical(c);
            Canonical(d);
            // Equal x: a doubling or a point and its inverse.
            __mmask8 mx = 0xFF, my = 0xFF;
            for (int k = 0; k < 5; ++k) {
                mx &= _mm512_cmpeq_epi64_mask(__m512i(a[k]), __m512i(b[k]));
                my &= _mm512_cmpeq_epi64_mask(__m512i(c[k]), __m512i(d[k]));
            }
            eqx[g] = mx;
            eqy[g] = my;
            special |= mx != 0;
            V8 den[5], num[5];
            SubCarry(den, b, a);
            SubCarry(num, d, c);
            for (int k = 0; k < 5; ++k) {
                grp.den[k][g] = den[k];
                grp.num[k][g] = num[k];
            }
        }
        if (special) {
            // Doublings take the tangent 3x^2 / 2y (y is never 0 on this
            // curve); a point and its inverse cancel, their denominator set
            // to 1 to keep the shared inversion valid.
            for (int g = 0; g < G; ++g) {
                if (!eqx[g]) continue;
                for (int lane = 0; lane < 8; ++lane) {
                    if (!((eqx[g] >> lane) & 1)) continue;
                    Fe x, y, num, den;
                    for (int k = 0; k < 5; ++k) {
                        x.n[k] = px[k][g][lane];
                        y.n[k] = py[k][g][lane];
                    }
                    FeNormalizeWeak(x);
                    FeNormalizeWeak(y);
                    const bool dbl = (eqy[g] >> lane) & 1;
                    if (dbl) {
                        FeSqr(num, x);
                        FeMulInt(num, 3);
                        den = y;
                        FeMulInt(den, 2);
                        FeNormalizeWeak(num);
                        FeNormalizeWeak(den);
                    } else {
                        FeSetInt(num, 0);
                        FeSetInt(den, 1);
                    }
                    for (int k = 0; k < 5; ++k) {
                        grp.num[k][g][lane] = num.n[k];
                        grp.den[k][g][lane] = den.n[k];
                    }
                }
            }
        }
        for (size_t lane = 0; lane < W && gi * W + lane < n; ++lane) {
            const int g = int(lane / 8), bit = int(lane % 8);
            *cancel_at++ = uint8_t(((eqx[g] >> bit) & 1) & !((eqy[g] >> bit) & 1));
        }
        for (int k = 0; k < 5; ++k)
            for (int g = 0; g < G; ++g) grp.prefix[k][g] = acc.l[k][g];
        Lanes d;
        for (int k = 0; k < 5; ++k)
            for (int g = 0; g < G; ++g) d.l[k][g] = grp.den[k][g];
        Mul(acc, acc, d);
    }

    // The lanes' products, inverted together with one field inversion.
    Fe lane_prod[W], lane_inv[W], pre[W];
    for (size_t lane = 0; lane < W; ++lane) {
        for (int k = 0; k < 5; ++k) lane_prod[lane].n[k] = acc.l[k][lane / 8][lane % 8];
        FeNormalizeWeak(lane_prod[lane]);
    }
    {
        Fe t;
        FeSetInt(t, 1);
        for (size_t lane = 0; lane < W; ++lane) {
            pre[lane] = t;
            FeMul(t, t, lane_prod[lane]);
        }
        Fe inv;
        FeInvVar(inv, t);
        for (size_t lane = W; lane-- > 0;) {
            FeMul(lane_inv[lane], inv, pre[lane]);
            FeMul(inv, inv, lane_prod[lane]);
        }
    }
    Lanes inv;
    for (int k = 0; k < 5; ++k)
        for (size_t lane = 0; lane < W; ++lane) inv.l[k][lane / 8][lane % 8] = lane_inv[lane].n[k];

    // Backward: each group's inverses, then its sums.
    for (size_t gi = ng; gi-- > 0;) {
        PairGroup& grp = groups[gi];
        Lanes di, pre_l, den;
        for (int k = 0; k < 5; ++k)
            for (int g = 0; g < G; ++g) {
                pre_l.l[k][g] = grp.prefix[k][g];
                den.l[k][g] = grp.den[k][g];
            }
        Mul(di, inv, pre_l);
        Mul(inv, inv, den);
        uint32_t ip[W], iq[W];
        lane_idx(pi, gi, ip);
        lane_idx(qi, gi, iq);
        V8 px[5][G], py[5][G], qx[5][G];
        GatherFe(px, pb, ip, false);
        GatherFe(py, pb, ip, true);
        GatherFe(qx, qb, iq, false);
        // lambda = num / den, x3 = lambda^2 - px - qx, y3 = lambda (px - x3) - py.
        Lanes lambda, num, l2;
        for (int k = 0; k < 5; ++k)
            for (int g = 0; g < G; ++g) num.l[k][g] = grp.num[k][g];
        Mul(lambda, num, di);
        Sqr(l2, lambda);
        Lanes x3, t, y3;
        for (int g = 0; g < G; ++g) {
            V8 a[5], b[5], c[5], e[5];
            for (int k = 0; k < 5; ++k) {
                a[k] = l2.l[k][g];
                b[k] = px[k][g];
                e[k] = qx[k][g];
            }
            SubCarry(c, a, b);
            SubCarry(a, c, e);  // x3
            SubCarry(c, b, a);  // px - x3
            for (int k = 0; k < 5; ++k) {
                x3.l[k][g] = a[k];
                t.l[k][g] = c[k];
            }
        }
        Mul(y3, lambda, t);
        for (int g = 0; g < G; ++g) {
            V8 a[5], b[5], c[5];
            for (int k = 0; k < 5; ++k) {
                a[k] = y3.l[k][g];
                b[k] = py[k][g];
            }
            SubCarry(c, a, b);
            Canonical(c);
            for (int k = 0; k < 5; ++k) b[k] = x3.l[k][g];
            Canonical(b);
            for (int lane = 0; lane < 8; ++lane) {
                const size_t at = gi * W + size_t(g) * 8 + size_t(lane);
                if (at >= n) break;
                Ge& r = res[at];
                for (int k = 0; k < 5; ++k) {
                    r.x.n[k] = b[k][lane];
                    r.y.n[k] = c[k][lane];
                }
                r.infinity = false;
            }
        }
    }
}

#undef QRV_IFMA_TARGET

bool DetectIfma()
{
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    // The operating system must save the vector registers: XSAVE enabled
    // and the opmask and both halves of the 512-bit state in XCR0.
    if (!((ecx >> 27) & 1)) return false;
    unsigned xlo, xhi;
    __asm__("xgetbv" : "=a"(xlo), "=d"(xhi) : "c"(0));
    if ((xlo & 0xE6) != 0xE6) return false;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    const bool avx512f = (ebx >> 16) & 1, ifma = (ebx >> 21) & 1;
    return avx512f && ifma;
}

}  // namespace
#endif

bool AddPairsLanes(Ge* res, uint8_t* cancel, const Ge* pb, const uint32_t* pi, const Ge* qb, const uint32_t* qi,
                   size_t n)
{
#if defined(QRV_ZKP_IFMA)
    if (n == 0 || !FeLanesAvailable()) return false;
    thread_local std::vector<PairGroup> groups;
    AddPairsLanesImpl(res, cancel, pb, pi, qb, qi, n, groups);
    return true;
#else
    return false;
#endif
}

namespace {
std::atomic<bool> g_lanes_enabled{true};
}  // namespace

bool FeLanesAvailable()
{
#if defined(QRV_ZKP_IFMA)
    static const bool have = DetectIfma();
    return have && g_lanes_enabled.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

void FeLanesEnable(bool on) { g_lanes_enabled.store(on, std::memory_order_relaxed); }

// A group of lanes costs about as much as two roots one by one, however
// few of its lanes are used.
constexpr size_t SQRT_LANES_MIN = 3;

void FeSqrtMany(Fe* r, bool* ok, const Fe* a, size_t n, bool lanes)
{
#if defined(QRV_ZKP_IFMA)
    if (lanes && n >= SQRT_LANES_MIN && FeLanesAvailable()) {
        constexpr size_t W = 8 * G;
        for (size_t i = 0; i < n; i += W) {
            const size_t m = n - i < W ? n - i : W;
            // Weakly reduced inputs (limbs below 2^52, the value below 2^257)
            // suit the lanes; a short last group repeats its first element.
            Fe in[W], out[W];
            for (size_t lane = 0; lane < W; ++lane) {
                in[lane] = a[i + (lane < m ? lane : 0)];
                FeNormalizeWeak(in[lane]);
            }
            PowSqrtLanes(out, in);
            for (size_t lane = 0; lane < m; ++lane) {
                Fe root = out[lane], check;
                FeNormalizeWeak(root);
                FeNormalize(root);
                FeSqr(check, root);
                ok[i + lane] = FeEqual(check, in[lane]);
                r[i + lane] = root;
            }
        }
        return;
    }
#endif
    for (size_t i = 0; i < n; ++i) {
        const Fe in = a[i];  // r may be a
        ok[i] = FeSqrt(r[i], in);
        FeNormalize(r[i]);
    }
}

}  // namespace zkp
