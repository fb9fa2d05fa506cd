// Four-lane 64-byte double SHA-256 with SSE4.1; built with -msse4.1.

#include <crypto/sha256_internal.h>

#if defined(QRV_SHA256_X86)
#include <crypto/common.h>
#include <crypto/sha256_lanes.h>

#include <immintrin.h>

namespace sha256d64_sse41 {
namespace {

// Runs the shared lane-generic double hash on 128-bit vectors, so that four 64-byte inputs advance
// in step, one per 32-bit lane. Load transposes the inputs into vectors of equal-numbered words,
// and Store undoes that for the four 32-byte digests.
struct Sse41Ops {
    using V = __m128i;
    static inline V Const(uint32_t x) { return _mm_set1_epi32(static_cast<int>(x)); }
    static inline V Add(V a, V b) { return _mm_add_epi32(a, b); }
    static inline V Xor(V a, V b) { return _mm_xor_si128(a, b); }
    static inline V And(V a, V b) { return _mm_and_si128(a, b); }
    static inline V Or(V a, V b) { return _mm_or_si128(a, b); }
    template <int n> static inline V Shr(V x) { return _mm_srli_epi32(x, n); }
    template <int n> static inline V Shl(V x) { return _mm_slli_epi32(x, n); }
    static inline V Load(const unsigned char* in, int i)
    {
        // The highest lane comes first in the argument list, so the input at in + 64k lands in
        // lane k, the order Store relies on.
        return _mm_set_epi32(static_cast<int>(ReadBE32(in + 192 + 4 * i)), static_cast<int>(ReadBE32(in + 128 + 4 * i)),
                             static_cast<int>(ReadBE32(in + 64 + 4 * i)), static_cast<int>(ReadBE32(in + 4 * i)));
    }
    static inline void Store(unsigned char* out, int i, V v)
    {
        // The lane index of the extract must be a compile-time constant, hence four written-out
        // lines.
        WriteBE32(out + 4 * i, static_cast<uint32_t>(_mm_extract_epi32(v, 0)));
        WriteBE32(out + 32 + 4 * i, static_cast<uint32_t>(_mm_extract_epi32(v, 1)));
        WriteBE32(out + 64 + 4 * i, static_cast<uint32_t>(_mm_extract_epi32(v, 2)));
        WriteBE32(out + 96 + 4 * i, static_cast<uint32_t>(_mm_extract_epi32(v, 3)));
    }
};

}  // namespace

void Transform_4way(unsigned char* out, const unsigned char* in)
{
    sha256_lanes::D64<Sse41Ops>::Run(out, in);
}

}  // namespace sha256d64_sse41
#endif
