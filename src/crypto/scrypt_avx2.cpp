// The ROMix of the scrypt proof-of-work hash for eight headers at once, in
// the eight 32-bit lanes of AVX2 registers. Compiled with -mavx2; called
// only after run-time detection says the processor and operating system
// support it (crypto/scrypt.cpp).

#include <crypto/scrypt_lanes.h>

#include <immintrin.h>

#include <cstring>

namespace scrypt_lanes {
namespace {

inline __m256i Rotl(__m256i v, int n) { return _mm256_or_si256(_mm256_slli_epi32(v, n), _mm256_srli_epi32(v, 32 - n)); }

// x[b] ^= rotl(x[a] + x[d], n), one step of a quarter-round in every lane.
#define STEP(b, a, d, n) x[b] = _mm256_xor_si256(x[b], Rotl(_mm256_add_epi32(x[a], x[d]), n))

/** B = Salsa20/8(B XOR Bx), lane by lane. */
inline void XorSalsa8(__m256i B[16], const __m256i Bx[16])
{
    __m256i x[16];
    for (int i = 0; i < 16; ++i) x[i] = B[i] = _mm256_xor_si256(B[i], Bx[i]);
    for (int i = 0; i < 8; i += 2) {
        // Columns.
        STEP(4, 0, 12, 7);  STEP(9, 5, 1, 7);   STEP(14, 10, 6, 7);  STEP(3, 15, 11, 7);
        STEP(8, 4, 0, 9);   STEP(13, 9, 5, 9);  STEP(2, 14, 10, 9);  STEP(7, 3, 15, 9);
        STEP(12, 8, 4, 13); STEP(1, 13, 9, 13); STEP(6, 2, 14, 13);  STEP(11, 7, 3, 13);
        STEP(0, 12, 8, 18); STEP(5, 1, 13, 18); STEP(10, 6, 2, 18);  STEP(15, 11, 7, 18);
        // Rows.
        STEP(1, 0, 3, 7);   STEP(6, 5, 4, 7);   STEP(11, 10, 9, 7);  STEP(12, 15, 14, 7);
        STEP(2, 1, 0, 9);   STEP(7, 6, 5, 9);   STEP(8, 11, 10, 9);  STEP(13, 12, 15, 9);
        STEP(3, 2, 1, 13);  STEP(4, 7, 6, 13);  STEP(9, 8, 11, 13);  STEP(14, 13, 12, 13);
        STEP(0, 3, 2, 18);  STEP(5, 4, 7, 18);  STEP(10, 9, 8, 18);  STEP(15, 14, 13, 18);
    }
    for (int i = 0; i < 16; ++i) B[i] = _mm256_add_epi32(B[i], x[i]);
}

#undef STEP

/** Transposes eight rows of eight 32-bit words in place. */
inline void Transpose8(__m256i r[8])
{
    __m256i t[8], u[8];
    for (int i = 0; i < 4; ++i) {
        t[2 * i] = _mm256_unpacklo_epi32(r[2 * i], r[2 * i + 1]);
        t[2 * i + 1] = _mm256_unpackhi_epi32(r[2 * i], r[2 * i + 1]);
    }
    for (int h = 0; h < 2; ++h) {
        __m256i* tt = t + 4 * h;
        __m256i* uu = u + 4 * h;
        uu[0] = _mm256_unpacklo_epi64(tt[0], tt[2]);
        uu[1] = _mm256_unpackhi_epi64(tt[0], tt[2]);
        uu[2] = _mm256_unpacklo_epi64(tt[1], tt[3]);
        uu[3] = _mm256_unpackhi_epi64(tt[1], tt[3]);
    }
    for (int i = 0; i < 4; ++i) {
        r[i] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x20);
        r[i + 4] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x31);
    }
}

}  // namespace

void RoMix8Avx2(uint32_t X[LANES][32], uint32_t* V)
{
    // x[k] is word k of every lane's working block; lane l's table is
    // V + l * 32768, its entry i the 32 words at 32 i, as the one-at-a-time
    // ROMix lays them out.
    __m256i x[32];
    for (int k = 0; k < 32; ++k)
        x[k] = _mm256_set_epi32(int(X[7][k]), int(X[6][k]), int(X[5][k]), int(X[4][k]), int(X[3][k]),
                                int(X[2][k]), int(X[1][k]), int(X[0][k]));
    for (int i = 0; i < 1024; ++i) {
        for (int b = 0; b < 4; ++b) {
            __m256i r[8];
            for (int k = 0; k < 8; ++k) r[k] = x[8 * b + k];
            Transpose8(r);
            for (int l = 0; l < 8; ++l)
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(V + size_t(l) * 32768 + size_t(i) * 32 + 8 * b), r[l]);
        }
        XorSalsa8(&x[0], &x[16]);
        XorSalsa8(&x[16], &x[0]);
    }
    for (int i = 0; i < 1024; ++i) {
        alignas(32) uint32_t j[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(j), x[16]);
        for (int b = 0; b < 4; ++b) {
            __m256i r[8];
            for (int l = 0; l < 8; ++l)
                r[l] = _mm256_loadu_si256(
                    reinterpret_cast<const __m256i*>(V + size_t(l) * 32768 + size_t(j[l] & 1023) * 32 + 8 * b));
            Transpose8(r);
            for (int k = 0; k < 8; ++k) x[8 * b + k] = _mm256_xor_si256(x[8 * b + k], r[k]);
        }
        XorSalsa8(&x[0], &x[16]);
        XorSalsa8(&x[16], &x[0]);
    }
    for (int k = 0; k < 32; ++k) {
        alignas(32) uint32_t w[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(w), x[k]);
        for (int l = 0; l < 8; ++l) X[l][k] = w[l];
    }
}

}  // namespace scrypt_lanes
