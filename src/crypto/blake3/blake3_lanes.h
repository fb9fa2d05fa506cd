// Whole-chunk BLAKE3 hashing over an abstract lane type: each lane hashes one
// 1024-byte chunk, so the SSE4.1, AVX2 and AVX-512 sources hash 4, 8 or 16
// consecutive chunks of a long input at once with the same code.
//
// `Ops` supplies: type `V`; `Lanes`; `Const(uint32_t)`; `Add`, `Xor`;
// `Rotr<n>`; `LoadBlock(in, m)` setting m[i] to word i of every lane's
// 64-byte block (lane k reads at in + 1024k); `Set(words)` from one word per
// lane; `Store(out, i, v)`
// writing word i of every lane's 32-byte chaining value (lane k at out + 32k).
//
// Thread safety: stateless. Include only from the BLAKE3 sources.
#ifndef QRV_CRYPTO_BLAKE3_BLAKE3_LANES_H_
#define QRV_CRYPTO_BLAKE3_BLAKE3_LANES_H_

#include <cstddef>
#include <cstdint>

namespace blake3_internal {

constexpr uint32_t kIV[8] = {
    0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A, 0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19,
};

enum : uint8_t {
    CHUNK_START = 1 << 0,
    CHUNK_END = 1 << 1,
    PARENT = 1 << 2,
    ROOT = 1 << 3,
};

// Message word order of each of the seven rounds: the schedule permutation
// applied 0 to 6 times.
constexpr uint8_t kSchedule[7][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8},
    {3, 4, 10, 12, 13, 2, 7, 14, 6, 5, 9, 0, 11, 15, 8, 1},
    {10, 7, 12, 9, 14, 3, 13, 15, 4, 0, 11, 2, 5, 8, 1, 6},
    {12, 13, 9, 11, 15, 10, 14, 8, 7, 2, 5, 3, 0, 1, 6, 4},
    {9, 14, 11, 5, 8, 12, 15, 1, 13, 3, 0, 10, 2, 6, 4, 7},
    {11, 15, 5, 0, 1, 9, 8, 6, 14, 10, 2, 12, 3, 4, 7, 13},
};

/** Hashes Ops::Lanes whole chunks; writes each chunk's chaining value. */
using HashChunksFn = void (*)(const uint8_t* in, const uint32_t key[8], uint64_t counter, uint8_t flags,
                              uint8_t* out);

template <typename Ops>
struct Chunks {
    using V = typename Ops::V;

    static inline void G(V* v, int a, int b, int c, int d, V x, V y)
    {
        v[a] = Ops::Add(Ops::Add(v[a], v[b]), x);
        v[d] = Ops::template Rotr<16>(Ops::Xor(v[d], v[a]));
        v[c] = Ops::Add(v[c], v[d]);
        v[b] = Ops::template Rotr<12>(Ops::Xor(v[b], v[c]));
        v[a] = Ops::Add(Ops::Add(v[a], v[b]), y);
        v[d] = Ops::template Rotr<8>(Ops::Xor(v[d], v[a]));
        v[c] = Ops::Add(v[c], v[d]);
        v[b] = Ops::template Rotr<7>(Ops::Xor(v[b], v[c]));
    }

    static void Hash(const uint8_t* in, const uint32_t key[8], uint64_t counter, uint8_t flags, uint8_t* out)
    {
        V cv[8];
        for (int i = 0; i < 8; ++i) cv[i] = Ops::Const(key[i]);
        uint32_t lo[Ops::Lanes], hi[Ops::Lanes];
        for (int k = 0; k < Ops::Lanes; ++k) {
            lo[k] = static_cast<uint32_t>(counter + k);
            hi[k] = static_cast<uint32_t>((counter + k) >> 32);
        }
        const V ctr_lo = Ops::Set(lo), ctr_hi = Ops::Set(hi);

        for (int block = 0; block < 16; ++block) {
            V m[16];
            Ops::LoadBlock(in + 64 * block, m);
            uint8_t f = flags;
            if (block == 0) f |= CHUNK_START;
            if (block == 15) f |= CHUNK_END;
            V v[16];
#pragma GCC unroll 8
            for (int i = 0; i < 8; ++i) v[i] = cv[i];
            v[8] = Ops::Const(kIV[0]);
            v[9] = Ops::Const(kIV[1]);
            v[10] = Ops::Const(kIV[2]);
            v[11] = Ops::Const(kIV[3]);
            v[12] = ctr_lo;
            v[13] = ctr_hi;
            v[14] = Ops::Const(64);
            v[15] = Ops::Const(f);
#pragma GCC unroll 7
            for (int r = 0; r < 7; ++r) {
                const uint8_t* s = kSchedule[r];
                G(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
                G(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
                G(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
                G(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
                G(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
                G(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
                G(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
                G(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
            }
#pragma GCC unroll 8
            for (int i = 0; i < 8; ++i) cv[i] = Ops::Xor(v[i], v[i + 8]);
        }
        for (int i = 0; i < 8; ++i) Ops::Store(out, i, cv[i]);
    }
};

/** The widest whole-chunk routine this processor runs, or null. */
void ChooseHashChunks(HashChunksFn* fn, size_t* lanes);

// Defined in the processor-specific sources.
void HashChunks4Sse41(const uint8_t* in, const uint32_t key[8], uint64_t counter, uint8_t flags, uint8_t* out);
void HashChunks8Avx2(const uint8_t* in, const uint32_t key[8], uint64_t counter, uint8_t flags, uint8_t* out);
void HashChunks16Avx512(const uint8_t* in, const uint32_t key[8], uint64_t counter, uint8_t flags, uint8_t* out);

}  // namespace blake3_internal

#endif  // QRV_CRYPTO_BLAKE3_BLAKE3_LANES_H_
