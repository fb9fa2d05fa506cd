// Eight-lane 64-byte double SHA-256 with AVX2; built with -mavx -mavx2.

#include <crypto/sha256_internal.h>

#if defined(QRV_SHA256_X86)
#include <crypto/common.h>
#include <crypto/sha256_lanes.h>

#include <immintrin.h>

namespace sha256d64_avx2 {
namespace {

// Supplies 256-bit integer operations to the shared lane-generic double hash, so that eight
// independent 64-byte inputs are hashed together, one per 32-bit lane. Load gathers the same word
// of the eight inputs into one vector, the shared rounds work on such vectors, and Store scatters
// a result word over eight separate digests.
struct Avx2Ops {
    using V = __m256i;
    static inline V Const(uint32_t x) { return _mm256_set1_epi32(static_cast<int>(x)); }
    static inline V Add(V a, V b) { return _mm256_add_epi32(a, b); }
    static inline V Xor(V a, V b) { return _mm256_xor_si256(a, b); }
    static inline V And(V a, V b) { return _mm256_and_si256(a, b); }
    static inline V Or(V a, V b) { return _mm256_or_si256(a, b); }
    template <int n> static inline V Shr(V x) { return _mm256_srli_epi32(x, n); }
    template <int n> static inline V Shl(V x) { return _mm256_slli_epi32(x, n); }
    static inline V Load(const unsigned char* in, int i)
    {
        const unsigned char* p = in + 4 * i;
        // The arguments run from lane 7 down to lane 0, so lane k holds word i of the input at in
        // + 64k. With i = 2, lane 7 reads bytes 456 to 459.
        return _mm256_set_epi32(
            static_cast<int>(ReadBE32(p + 448)), static_cast<int>(ReadBE32(p + 384)),
            static_cast<int>(ReadBE32(p + 320)), static_cast<int>(ReadBE32(p + 256)),
            static_cast<int>(ReadBE32(p + 192)), static_cast<int>(ReadBE32(p + 128)),
            static_cast<int>(ReadBE32(p + 64)), static_cast<int>(ReadBE32(p)));
    }
    static inline void Store(unsigned char* out, int i, V v)
    {
        alignas(32) uint32_t lanes[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), v);
        for (int k = 0; k < 8; ++k) WriteBE32(out + 32 * k + 4 * i, lanes[k]);
    }
};

}  // namespace

// Reads 512 bytes and writes 256.
void Transform_8way(unsigned char* out, const unsigned char* in)
{
    sha256_lanes::D64<Avx2Ops>::Run(out, in);
}

}  // namespace sha256d64_avx2
#endif
