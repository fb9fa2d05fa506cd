// Eight BLAKE3 chunks at once with AVX2; built with -mavx2.

#include <crypto/blake3/blake3_lanes.h>

#if defined(__x86_64__) || defined(__amd64__) || defined(__i386__)
#include <crypto/common.h>

#include <immintrin.h>

namespace blake3_internal {
namespace {

// Supplies the eight-lane AVX2 operations for the shared chunk-hashing template, so one 256-bit
// register holds the same state word of eight consecutive chunks. LoadBlock gathers a 64-byte
// block from each chunk and transposes it into word columns, the template runs the rounds on them,
// and Store scatters the resulting chaining words to eight outputs. Nothing here tests for AVX2,
// so the caller must have confirmed it first, as ChooseHashChunks does.
struct Avx2Ops {
    using V = __m256i;
    static constexpr int Lanes = 8;
    static inline V Const(uint32_t x) { return _mm256_set1_epi32(static_cast<int>(x)); }
    static inline V Add(V a, V b) { return _mm256_add_epi32(a, b); }
    static inline V Xor(V a, V b) { return _mm256_xor_si256(a, b); }
    template <int n>
    static inline V Rotr(V x)
    {
        if constexpr (n == 16) {
            // A rotation by whole bytes needs just one shuffle: 0xAABBCCDD becomes 0xCCDDAABB. The
            // pattern appears twice because the shuffle works within each 128-bit half.
            const V r16 = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13,
                                           2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
            return _mm256_shuffle_epi8(x, r16);
        } else if constexpr (n == 8) {
            const V r8 = _mm256_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12,
                                          1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12);
            return _mm256_shuffle_epi8(x, r8);
        } else {
            return _mm256_or_si256(_mm256_srli_epi32(x, n), _mm256_slli_epi32(x, 32 - n));
        }
    }
    static inline V Set(const uint32_t* w)
    {
        // The load is unaligned because the template's counter arrays promise only uint32_t
        // alignment.
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w));
    }
    /** Rows r[k] (eight words of lane k) to columns: r[i] lane k = old r[k] word i. */
    static inline void Transpose(V r[8])
    {
        const V t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
        const V t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
        const V t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
        const V t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
        // Unpacking stays within 128-bit halves, so u0 holds word 0 of rows 0 to 3 in its low half
        // and word 4 in its high half.
        const V u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
        const V u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
        const V u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
        const V u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
        // Selector 0x20 joins the low halves, giving words 0 to 3; 0x31 joins the high halves,
        // giving words 4 to 7.
        r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
        r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
        r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
        r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
        r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
        r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
        r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
        r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
    }
    static inline void LoadBlock(const uint8_t* in, V m[16])
    {
        // Words are little-endian, the host order here.
        for (int half = 0; half < 2; ++half) {
            V* r = m + 8 * half;
            for (int k = 0; k < 8; ++k) {
                // Lane 3 in the second half reads at in + 3104 and ends up in m[8] to m[15].
                r[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 1024 * k + 32 * half));
            }
            Transpose(r);
        }
    }
    static inline void Store(uint8_t* out, int i, V v)
    {
        alignas(32) uint32_t w[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(w), v);
        // Word 5 of lane 2 lands at out + 84.
        for (int k = 0; k < 8; ++k) WriteLE32(out + 32 * k + 4 * i, w[k]);
    }
};

}  // namespace

// Reads 8192 bytes from `in` and writes 256 to `out`.
void HashChunks8Avx2(const uint8_t* in, const uint32_t key[8], uint64_t counter, uint8_t flags, uint8_t* out)
{
    Chunks<Avx2Ops>::Hash(in, key, counter, flags, out);
}

}  // namespace blake3_internal
#endif
