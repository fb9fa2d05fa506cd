// Four BLAKE3 chunks at once with SSE4.1; built with -msse4.1.

#include <crypto/blake3/blake3_lanes.h>

#if defined(__x86_64__) || defined(__amd64__) || defined(__i386__)
#include <crypto/common.h>

#include <immintrin.h>

namespace blake3_internal {
namespace {

// Supplies the 128-bit vector operations with which the Chunks template is instantiated, so that
// each 32-bit lane carries the same word of a different chunk. LoadBlock gathers one 64-byte block
// from each of four inputs into sixteen word vectors, and Store scatters a vector back into four
// separate outputs. HashChunks4Sse41 is the entry point and only forwards to that template.
struct Sse41Ops {
    using V = __m128i;
    static constexpr int Lanes = 4;
    static inline V Const(uint32_t x) { return _mm_set1_epi32(static_cast<int>(x)); }
    static inline V Add(V a, V b) { return _mm_add_epi32(a, b); }
    static inline V Xor(V a, V b) { return _mm_xor_si128(a, b); }
    template <int n>
    static inline V Rotr(V x)
    {
        // Rotating by 16 or 8 moves whole bytes, so a single byte shuffle replaces two shifts and
        // an OR.
        if constexpr (n == 16) {
            return _mm_shuffle_epi8(x, _mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
        } else if constexpr (n == 8) {
            return _mm_shuffle_epi8(x, _mm_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12));
        } else {
            return _mm_or_si128(_mm_srli_epi32(x, n), _mm_slli_epi32(x, 32 - n));
        }
    }
    static inline V Set(const uint32_t* w) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(w)); }
    static inline void LoadBlock(const uint8_t* in, V m[16])
    {
        // Four 4x4 transposes; words are little-endian, the host order here.
        for (int q = 0; q < 4; ++q) {
            V r[4];
            for (int k = 0; k < 4; ++k) {
                // Chunks lie 1024 bytes apart: q = 1 and k = 2 load from byte 2064, words 4 to 7
                // of the third chunk's block.
                r[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 1024 * k + 16 * q));
            }
            const V t0 = _mm_unpacklo_epi32(r[0], r[1]), t1 = _mm_unpackhi_epi32(r[0], r[1]);
            const V t2 = _mm_unpacklo_epi32(r[2], r[3]), t3 = _mm_unpackhi_epi32(r[2], r[3]);
            m[4 * q + 0] = _mm_unpacklo_epi64(t0, t2);
            m[4 * q + 1] = _mm_unpackhi_epi64(t0, t2);
            m[4 * q + 2] = _mm_unpacklo_epi64(t1, t3);
            m[4 * q + 3] = _mm_unpackhi_epi64(t1, t3);
        }
    }
    static inline void Store(uint8_t* out, int i, V v)
    {
        alignas(16) uint32_t w[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(w), v);
        // Lane k becomes word i of the k-th 32-byte output: i = 3 and k = 2 write bytes 76 to 79.
        for (int k = 0; k < 4; ++k) WriteLE32(out + 32 * k + 4 * i, w[k]);
    }
};

}  // namespace

void HashChunks4Sse41(const uint8_t* in, const uint32_t key[8], uint64_t counter, uint8_t flags, uint8_t* out)
{
    Chunks<Sse41Ops>::Hash(in, key, counter, flags, out);
}

}  // namespace blake3_internal
#endif
