// Sixteen BLAKE3 chunks at once with AVX-512F; built with -mavx512f.

#include <crypto/blake3/blake3_lanes.h>

#if defined(__x86_64__) || defined(__amd64__) || defined(__i386__)
#include <crypto/common.h>

#include <immintrin.h>

namespace blake3_internal {
namespace {

struct Avx512Ops {
    using V = __m512i;
    static constexpr int Lanes = 16;
    static inline V Const(uint32_t x) { return _mm512_set1_epi32(static_cast<int>(x)); }
    static inline V Add(V a, V b) { return _mm512_add_epi32(a, b); }
    static inline V Xor(V a, V b) { return _mm512_xor_si512(a, b); }
    template <int n>
    static inline V Rotr(V x)
    {
        return _mm512_ror_epi32(x, n);
    }
    static inline V Set(const uint32_t* w) { return _mm512_loadu_si512(w); }
    static inline void LoadBlock(const uint8_t* in, V m[16])
    {
        // Row k is lane k's whole 64-byte block (little-endian words, the
        // host order here); a 16x16 transpose turns rows into word columns.
        V r[16], t[16];
        for (int k = 0; k < 16; ++k) r[k] = _mm512_loadu_si512(in + 1024 * k);
        for (int k = 0; k < 16; k += 2) {
            t[k] = _mm512_unpacklo_epi32(r[k], r[k + 1]);
            t[k + 1] = _mm512_unpackhi_epi32(r[k], r[k + 1]);
        }
        // r[4j + w], 128-bit lane L: word 4L + w of rows 4j to 4j + 3.
        for (int j = 0; j < 16; j += 4) {
            r[j] = _mm512_unpacklo_epi64(t[j], t[j + 2]);
            r[j + 1] = _mm512_unpackhi_epi64(t[j], t[j + 2]);
            r[j + 2] = _mm512_unpacklo_epi64(t[j + 1], t[j + 3]);
            r[j + 3] = _mm512_unpackhi_epi64(t[j + 1], t[j + 3]);
        }
        for (int w = 0; w < 4; ++w) {
            const V x = _mm512_shuffle_i32x4(r[w], r[4 + w], 0x44);
            const V y = _mm512_shuffle_i32x4(r[w], r[4 + w], 0xEE);
            const V x2 = _mm512_shuffle_i32x4(r[8 + w], r[12 + w], 0x44);
            const V y2 = _mm512_shuffle_i32x4(r[8 + w], r[12 + w], 0xEE);
            m[w] = _mm512_shuffle_i32x4(x, x2, 0x88);
            m[4 + w] = _mm512_shuffle_i32x4(x, x2, 0xDD);
            m[8 + w] = _mm512_shuffle_i32x4(y, y2, 0x88);
            m[12 + w] = _mm512_shuffle_i32x4(y, y2, 0xDD);
        }
    }
    static inline void Store(uint8_t* out, int i, V v)
    {
        alignas(64) uint32_t w[16];
        _mm512_store_si512(w, v);
        for (int k = 0; k < 16; ++k) WriteLE32(out + 32 * k + 4 * i, w[k]);
    }
};

}  // namespace

void HashChunks16Avx512(const uint8_t* in, const uint32_t key[8], uint64_t counter, uint8_t flags, uint8_t* out)
{
    Chunks<Avx512Ops>::Hash(in, key, counter, flags, out);
}

}  // namespace blake3_internal
#endif
