// Eight field elements at a time: the square roots of many public values
// (the points of range proofs and signature batches) in eight vector lanes
// with the 52-bit multiply-accumulate instructions of AVX-512 IFMA, where
// the processor has them, and one by one otherwise.
#include <zkp/field.h>

#include <cstddef>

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

bool FeLanesAvailable()
{
#if defined(QRV_ZKP_IFMA)
    static const bool have = DetectIfma();
    return have;
#else
    return false;
#endif
}

void FeSqrtMany(Fe* r, bool* ok, const Fe* a, size_t n, bool lanes)
{
#if defined(QRV_ZKP_IFMA)
    if (lanes && FeLanesAvailable()) {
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
        ok[i] = FeSqrt(r[i], a[i]);
        FeNormalize(r[i]);
    }
}

}  // namespace zkp
