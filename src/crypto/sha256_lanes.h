// The 64-byte double SHA-256 written once over an abstract lane type, so the
// portable one-lane routine and the SSE4.1 and AVX2 multi-lane routines are
// the same code instantiated over uint32_t, four-lane and eight-lane vectors.
//
// `Ops` supplies: type `V`; `Lanes`; `Const(uint32_t)`; `Add`, `Xor`, `And`,
// `Or`; `Shr<n>`, `Shl<n>`; `Load(in, i)` giving word i (big-endian) of every
// lane's 64-byte input; `Store(out, i, v)` writing word i of every lane's
// 32-byte output big-endian.
//
// Both pad blocks are constants: the second block's message schedule is
// folded into its round constants at compile time, and the fixed words of the
// third block are constants the compiler folds into the schedule.
//
// Thread safety: stateless. Include only from the sha256 sources.
#ifndef QRV_CRYPTO_SHA256_LANES_H_
#define QRV_CRYPTO_SHA256_LANES_H_

#include <cstdint>

namespace sha256_lanes {

constexpr uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr uint32_t H0[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

struct Table64 {
    uint32_t v[64];
};

constexpr uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
constexpr uint32_t SmallSigma0(uint32_t x) { return Rotr(x, 7) ^ Rotr(x, 18) ^ (x >> 3); }
constexpr uint32_t SmallSigma1(uint32_t x) { return Rotr(x, 17) ^ Rotr(x, 19) ^ (x >> 10); }

/** K[i] + W[i] for the constant second block of a 64-byte message. */
constexpr Table64 MakePad1KW()
{
    uint32_t w[64] = {};
    w[0] = 0x80000000;
    w[15] = 512;  // bit length of a 64-byte message
    for (int i = 16; i < 64; ++i) {
        w[i] = SmallSigma1(w[i - 2]) + w[i - 7] + SmallSigma0(w[i - 15]) + w[i - 16];
    }
    Table64 t{};
    for (int i = 0; i < 64; ++i) t.v[i] = K[i] + w[i];
    return t;
}

constexpr Table64 kPad1KW = MakePad1KW();

template <typename Ops>
struct D64 {
    using V = typename Ops::V;

    template <int n>
    static inline V Rot(V x) { return Ops::Or(Ops::template Shr<n>(x), Ops::template Shl<32 - n>(x)); }
    static inline V BigSigma0(V x) { return Ops::Xor(Ops::Xor(Rot<2>(x), Rot<13>(x)), Rot<22>(x)); }
    static inline V BigSigma1(V x) { return Ops::Xor(Ops::Xor(Rot<6>(x), Rot<11>(x)), Rot<25>(x)); }
    static inline V Sigma0(V x) { return Ops::Xor(Ops::Xor(Rot<7>(x), Rot<18>(x)), Ops::template Shr<3>(x)); }
    static inline V Sigma1(V x) { return Ops::Xor(Ops::Xor(Rot<17>(x), Rot<19>(x)), Ops::template Shr<10>(x)); }
    static inline V Ch(V x, V y, V z) { return Ops::Xor(z, Ops::And(x, Ops::Xor(y, z))); }
    static inline V Maj(V x, V y, V z) { return Ops::Or(Ops::And(x, y), Ops::And(z, Ops::Or(x, y))); }

    /** One round; `kw` is K[i] + W[i]. */
    static inline void Round(V a, V b, V c, V& d, V e, V f, V g, V& h, V kw)
    {
        V t1 = Ops::Add(Ops::Add(h, BigSigma1(e)), Ops::Add(Ch(e, f, g), kw));
        V t2 = Ops::Add(BigSigma0(a), Maj(a, b, c));
        d = Ops::Add(d, t1);
        h = Ops::Add(t1, t2);
    }

    /** 64 rounds over st with K[i] + W[i] given by kw(i). */
    template <typename KW>
    static inline void Rounds(V st[8], KW kw)
    {
        V a = st[0], b = st[1], c = st[2], d = st[3], e = st[4], f = st[5], g = st[6], h = st[7];
#pragma GCC unroll 8
        for (int i = 0; i < 64; i += 8) {
            Round(a, b, c, d, e, f, g, h, kw(i + 0));
            Round(h, a, b, c, d, e, f, g, kw(i + 1));
            Round(g, h, a, b, c, d, e, f, kw(i + 2));
            Round(f, g, h, a, b, c, d, e, kw(i + 3));
            Round(e, f, g, h, a, b, c, d, kw(i + 4));
            Round(d, e, f, g, h, a, b, c, kw(i + 5));
            Round(c, d, e, f, g, h, a, b, kw(i + 6));
            Round(b, c, d, e, f, g, h, a, kw(i + 7));
        }
        st[0] = a; st[1] = b; st[2] = c; st[3] = d; st[4] = e; st[5] = f; st[6] = g; st[7] = h;
    }

    /** Expands w[0..15] to 64 words in place. */
    static inline void Expand(V w[64])
    {
#pragma GCC unroll 48
        for (int i = 16; i < 64; ++i) {
            w[i] = Ops::Add(Ops::Add(Sigma1(w[i - 2]), w[i - 7]), Ops::Add(Sigma0(w[i - 15]), w[i - 16]));
        }
    }

    static inline void Run(unsigned char* out, const unsigned char* in)
    {
        V w[64];
        // All input is read before any output is written: `out` may be `in`.
#pragma GCC unroll 16
        for (int i = 0; i < 16; ++i) w[i] = Ops::Load(in, i);
        Expand(w);

        V st[8];
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) st[i] = Ops::Const(H0[i]);
        Rounds(st, [&](int i) { return Ops::Add(w[i], Ops::Const(K[i])); });
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) st[i] = Ops::Add(st[i], Ops::Const(H0[i]));

        // Second block: the padding of a 64-byte message, fully constant.
        V mid[8];
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) mid[i] = st[i];
        Rounds(st, [&](int i) { return Ops::Const(kPad1KW.v[i]); });
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) st[i] = Ops::Add(st[i], mid[i]);

        // Third block: the first digest, then the padding of a 32-byte message.
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) w[i] = st[i];
        w[8] = Ops::Const(0x80000000);
#pragma GCC unroll 6
        for (int i = 9; i < 15; ++i) w[i] = Ops::Const(0);
        w[15] = Ops::Const(256);
        Expand(w);
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) st[i] = Ops::Const(H0[i]);
        Rounds(st, [&](int i) { return Ops::Add(w[i], Ops::Const(K[i])); });
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) Ops::Store(out, i, Ops::Add(st[i], Ops::Const(H0[i])));
    }
};

}  // namespace sha256_lanes

#endif  // QRV_CRYPTO_SHA256_LANES_H_
