// One-lane SHA-256 compression with SSE4: the message schedule is expanded
// four words at a time in vector registers while the rounds run on scalars.
// Built with -msse4.1.

#include <crypto/sha256_internal.h>

#if defined(QRV_SHA256_X86)
#include <crypto/sha256_lanes.h>

#include <immintrin.h>

namespace sha256_sse4 {
namespace {

inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline void Round(uint32_t a, uint32_t b, uint32_t c, uint32_t& d, uint32_t e, uint32_t f, uint32_t g,
                  uint32_t& h, uint32_t kw)
{
    uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + (g ^ (e & (f ^ g))) + kw;
    uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) | (c & (a | b)));
    d += t1;
    h = t1 + t2;
}

inline __m128i Rot(__m128i x, int n) { return _mm_or_si128(_mm_srli_epi32(x, n), _mm_slli_epi32(x, 32 - n)); }

/** sigma1 of the two low words of x, in the two low lanes (high lanes garbage). */
inline __m128i SmallSigma1(__m128i x)
{
    return _mm_xor_si128(_mm_xor_si128(Rot(x, 17), Rot(x, 19)), _mm_srli_epi32(x, 10));
}

/** The next four schedule words from the previous sixteen (x0 oldest). */
inline __m128i Next(__m128i x0, __m128i x1, __m128i x2, __m128i x3)
{
    const __m128i w15 = _mm_alignr_epi8(x1, x0, 4);  // w[t-15 .. t-12]
    const __m128i w7 = _mm_alignr_epi8(x3, x2, 4);   // w[t-7 .. t-4]
    const __m128i s0 = _mm_xor_si128(_mm_xor_si128(Rot(w15, 7), Rot(w15, 18)), _mm_srli_epi32(w15, 3));
    __m128i t = _mm_add_epi32(_mm_add_epi32(x0, s0), w7);
    // w[t], w[t+1] need sigma1 of w[t-2], w[t-1] (lanes 2, 3 of x3).
    const __m128i lo = _mm_add_epi32(t, _mm_srli_si128(SmallSigma1(x3), 8));
    // w[t+2], w[t+3] need sigma1 of the two words just made.
    const __m128i hi = _mm_add_epi32(t, _mm_slli_si128(SmallSigma1(lo), 8));
    return _mm_blend_epi16(lo, hi, 0xF0);
}

}  // namespace

void Transform(uint32_t* s, const unsigned char* chunk, size_t blocks)
{
    using sha256_lanes::K;
    const __m128i bswap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    while (blocks--) {
        alignas(16) uint32_t kw[64];
        __m128i x0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk)), bswap);
        __m128i x1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk + 16)), bswap);
        __m128i x2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk + 32)), bswap);
        __m128i x3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk + 48)), bswap);
        for (int i = 0; i < 64; i += 16) {
            _mm_store_si128(reinterpret_cast<__m128i*>(kw + i),
                            _mm_add_epi32(x0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(K + i))));
            _mm_store_si128(reinterpret_cast<__m128i*>(kw + i + 4),
                            _mm_add_epi32(x1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(K + i + 4))));
            _mm_store_si128(reinterpret_cast<__m128i*>(kw + i + 8),
                            _mm_add_epi32(x2, _mm_loadu_si128(reinterpret_cast<const __m128i*>(K + i + 8))));
            _mm_store_si128(reinterpret_cast<__m128i*>(kw + i + 12),
                            _mm_add_epi32(x3, _mm_loadu_si128(reinterpret_cast<const __m128i*>(K + i + 12))));
            if (i < 48) {
                x0 = Next(x0, x1, x2, x3);
                x1 = Next(x1, x2, x3, x0);
                x2 = Next(x2, x3, x0, x1);
                x3 = Next(x3, x0, x1, x2);
            }
        }

        uint32_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6], h = s[7];
        for (int i = 0; i < 64; i += 8) {
            Round(a, b, c, d, e, f, g, h, kw[i + 0]);
            Round(h, a, b, c, d, e, f, g, kw[i + 1]);
            Round(g, h, a, b, c, d, e, f, kw[i + 2]);
            Round(f, g, h, a, b, c, d, e, kw[i + 3]);
            Round(e, f, g, h, a, b, c, d, kw[i + 4]);
            Round(d, e, f, g, h, a, b, c, kw[i + 5]);
            Round(c, d, e, f, g, h, a, b, kw[i + 6]);
            Round(b, c, d, e, f, g, h, a, kw[i + 7]);
        }
        s[0] += a; s[1] += b; s[2] += c; s[3] += d;
        s[4] += e; s[5] += f; s[6] += g; s[7] += h;
        chunk += 64;
    }
}

}  // namespace sha256_sse4
#endif
