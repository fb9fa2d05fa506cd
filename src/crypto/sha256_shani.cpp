// SHA-256 with the x86 SHA extensions: the one-lane compression and the
// two-lane 64-byte double hash (two independent chains interleaved so the
// round instructions of one lane fill the other's latency). Built with
// -msse4.1 -msha.

#include <crypto/sha256_internal.h>

#if defined(QRV_SHA256_X86)
#include <crypto/sha256_lanes.h>

#include <immintrin.h>

namespace {

// The instructions keep the state as two vectors, ABEF and CDGH.
struct ShaState {
    __m128i abef;
    __m128i cdgh;
};

inline __m128i LoadK(int i)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(sha256_lanes::K + i));
}

inline __m128i LoadBE(const unsigned char* p)
{
    const __m128i bswap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), bswap);
}

/** Four rounds with the message words plus constants in kw. */
inline void QuadRound(ShaState& st, __m128i kw)
{
    st.cdgh = _mm_sha256rnds2_epu32(st.cdgh, st.abef, kw);
    st.abef = _mm_sha256rnds2_epu32(st.abef, st.cdgh, _mm_shuffle_epi32(kw, 0x0E));
}

/** The next four schedule words from the previous sixteen (m0 oldest). */
inline __m128i NextWords(__m128i m0, __m128i m1, __m128i m2, __m128i m3)
{
    return _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(m0, m1), _mm_alignr_epi8(m3, m2, 4)), m3);
}

/** 64 rounds over the message words m[0..3] (host-order words, four each). */
inline void Compress(ShaState& st, __m128i m0, __m128i m1, __m128i m2, __m128i m3)
{
    const ShaState save = st;
    for (int i = 0; i < 64; i += 16) {
        QuadRound(st, _mm_add_epi32(m0, LoadK(i)));
        QuadRound(st, _mm_add_epi32(m1, LoadK(i + 4)));
        QuadRound(st, _mm_add_epi32(m2, LoadK(i + 8)));
        QuadRound(st, _mm_add_epi32(m3, LoadK(i + 12)));
        if (i < 48) {
            m0 = NextWords(m0, m1, m2, m3);
            m1 = NextWords(m1, m2, m3, m0);
            m2 = NextWords(m2, m3, m0, m1);
            m3 = NextWords(m3, m0, m1, m2);
        }
    }
    st.abef = _mm_add_epi32(st.abef, save.abef);
    st.cdgh = _mm_add_epi32(st.cdgh, save.cdgh);
}

/** 64 rounds whose K + W are all constants (a fixed pad block). */
inline void CompressConst(ShaState& st, const uint32_t* kw)
{
    const ShaState save = st;
    for (int i = 0; i < 64; i += 4) {
        QuadRound(st, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kw + i)));
    }
    st.abef = _mm_add_epi32(st.abef, save.abef);
    st.cdgh = _mm_add_epi32(st.cdgh, save.cdgh);
}

/** s[0..7] (H0..H7) to the instructions' layout. */
inline ShaState Unpack(const uint32_t* s)
{
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4));
    __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    ShaState st;
    st.abef = _mm_alignr_epi8(cdab, efgh, 8);
    st.cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
    return st;
}

/** The instructions' layout back to words H0..H7 in two vectors. */
inline void Pack(const ShaState& st, __m128i& dcba, __m128i& hgfe)
{
    __m128i feba = _mm_shuffle_epi32(st.abef, 0x1B);
    __m128i dchg = _mm_shuffle_epi32(st.cdgh, 0xB1);
    dcba = _mm_blend_epi16(feba, dchg, 0xF0);
    hgfe = _mm_alignr_epi8(dchg, feba, 8);
}

inline void StoreBE(unsigned char* p, __m128i v)
{
    const __m128i bswap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_shuffle_epi8(v, bswap));
}

}  // namespace

namespace sha256_shani {

void Transform(uint32_t* s, const unsigned char* chunk, size_t blocks)
{
    ShaState st = Unpack(s);
    while (blocks--) {
        Compress(st, LoadBE(chunk), LoadBE(chunk + 16), LoadBE(chunk + 32), LoadBE(chunk + 48));
        chunk += 64;
    }
    __m128i dcba, hgfe;
    Pack(st, dcba, hgfe);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s), dcba);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s + 4), hgfe);
}

}  // namespace sha256_shani

namespace sha256d64_shani {

void Transform_2way(unsigned char* out, const unsigned char* in)
{
    const ShaState init = Unpack(sha256_lanes::H0);
    // Read both inputs before anything is written: `out` may be `in`.
    const __m128i a0 = LoadBE(in), a1 = LoadBE(in + 16), a2 = LoadBE(in + 32), a3 = LoadBE(in + 48);
    const __m128i b0 = LoadBE(in + 64), b1 = LoadBE(in + 80), b2 = LoadBE(in + 96), b3 = LoadBE(in + 112);

    ShaState sa = init, sb = init;
    Compress(sa, a0, a1, a2, a3);
    Compress(sb, b0, b1, b2, b3);
    CompressConst(sa, sha256_lanes::kPad1KW.v);
    CompressConst(sb, sha256_lanes::kPad1KW.v);

    // Second hash: the first digest, then the padding of a 32-byte message.
    const __m128i pad0 = _mm_set_epi32(0, 0, 0, static_cast<int>(0x80000000u));
    const __m128i pad1 = _mm_set_epi32(256, 0, 0, 0);
    __m128i da0, da1, db0, db1;
    Pack(sa, da0, da1);
    Pack(sb, db0, db1);
    sa = init;
    sb = init;
    Compress(sa, da0, da1, pad0, pad1);
    Compress(sb, db0, db1, pad0, pad1);

    __m128i r0, r1;
    Pack(sa, r0, r1);
    StoreBE(out, r0);
    StoreBE(out + 16, r1);
    Pack(sb, r0, r1);
    StoreBE(out + 32, r0);
    StoreBE(out + 48, r1);
}

}  // namespace sha256d64_shani
#endif
