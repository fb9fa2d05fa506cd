// Scrypt proof-of-work hash: PBKDF2-HMAC-SHA256 over the SHA-256 of
// crypto/sha256.h (the fastest compression the processor runs, once
// SHA256AutoDetect has chosen it) and the ROMix of RFC 7914 for N = 1024,
// r = 1.

#include <crypto/scrypt.h>

#include <crypto/common.h>
#include <crypto/scrypt_lanes.h>
#include <crypto/sha256.h>
#include <support/cleanse.h>

#include <cstring>
#include <memory>
#include <optional>

namespace {

/**
 * HMAC-SHA256 keyed once: the hashers after the inner and the outer pad,
 * copied for every message under the key.
 */
struct HmacKey {
    CSHA256 inner, outer;

    HmacKey(const unsigned char* K, size_t Klen)
    {
        unsigned char pad[64], khash[32];
        // A key longer than the block is replaced by its hash.
        if (Klen > 64) {
            CSHA256().Write(K, Klen).Finalize(khash);
            K = khash;
            Klen = 32;
        }
        std::memset(pad, 0x36, 64);
        for (size_t i = 0; i < Klen; ++i) pad[i] ^= K[i];
        inner.Write(pad, 64);
        for (size_t i = 0; i < 64; ++i) pad[i] ^= 0x36 ^ 0x5c;
        outer.Write(pad, 64);
        memory_cleanse(khash, sizeof(khash));
        memory_cleanse(pad, sizeof(pad));
    }
    /** The midstates are as good as the key: wiped when dropped. */
    ~HmacKey()
    {
        memory_cleanse(&inner, sizeof(inner));
        memory_cleanse(&outer, sizeof(outer));
    }
    HmacKey(const HmacKey&) = delete;
    HmacKey& operator=(const HmacKey&) = delete;

    /** out = HMAC(key, message) for the message already written into `msg`, a copy of `inner`. */
    void Finish(CSHA256& msg, unsigned char out[32]) const
    {
        unsigned char ihash[32];
        msg.Finalize(ihash);
        CSHA256 o = outer;
        o.Write(ihash, 32).Finalize(out);
        memory_cleanse(ihash, sizeof(ihash));
        memory_cleanse(&o, sizeof(o));
    }
};

/**
 * PBKDF2-HMAC-SHA256 with one iteration under a prepared key: salted is the
 * inner hasher with the salt already written, so only each block's index is
 * hashed per output block.
 */
void Pbkdf2Once(const HmacKey& key, const CSHA256& salted, unsigned char* buf, size_t dkLen)
{
    unsigned char ivec[4], T[32];
    for (size_t i = 0; i * 32 < dkLen; ++i) {
        WriteBE32(ivec, static_cast<uint32_t>(i + 1));
        CSHA256 msg = salted;
        msg.Write(ivec, 4);
        const size_t clen = dkLen - i * 32 < 32 ? dkLen - i * 32 : 32;
        if (clen == 32) {
            key.Finish(msg, buf + i * 32);
        } else {
            key.Finish(msg, T);
            std::memcpy(buf + i * 32, T, clen);
        }
        memory_cleanse(&msg, sizeof(msg));
    }
    memory_cleanse(T, sizeof(T));
}

inline uint32_t le32dec(const unsigned char* p) { return ReadLE32(p); }
inline void le32enc(unsigned char* p, uint32_t x) { WriteLE32(p, x); }

inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

/** What xor_salsa8 does besides the hash. */
enum class Salsa {
    PLAIN,  //!< only the hash
    STORE,  //!< first copies B and Bx, as read, to the table entry
    MIX,    //!< first XORs the table entry into B and Bx, and stores Bx back
};

/**
 * B = Salsa20/8(B XOR Bx), after what `mode` adds. The words are read,
 * copied and mixed one by one, never as wider loads of words just stored
 * one by one, which the processor could not forward.
 */
template <Salsa mode>
__attribute__((always_inline)) inline void xor_salsa8(uint32_t* __restrict B, uint32_t* __restrict Bx,
                                                      uint32_t* __restrict entry)
{
    uint32_t in[16];
#pragma GCC unroll 16
    for (int k = 0; k < 16; ++k) {
        uint32_t b = B[k], bx = Bx[k];
        if (mode == Salsa::STORE) {
            entry[k] = b;
            entry[16 + k] = bx;
        }
        if (mode == Salsa::MIX) {
            b ^= entry[k];
            bx ^= entry[16 + k];
            Bx[k] = bx;
        }
        in[k] = b ^ bx;
    }
    uint32_t x00 = in[0], x01 = in[1], x02 = in[2], x03 = in[3], x04 = in[4], x05 = in[5], x06 = in[6], x07 = in[7];
    uint32_t x08 = in[8], x09 = in[9], x10 = in[10], x11 = in[11], x12 = in[12], x13 = in[13], x14 = in[14],
             x15 = in[15];
#pragma GCC unroll 4
    for (int i = 0; i < 8; i += 2) {
        // Columns.
        x04 ^= Rotl(x00 + x12, 7);  x09 ^= Rotl(x05 + x01, 7);
        x14 ^= Rotl(x10 + x06, 7);  x03 ^= Rotl(x15 + x11, 7);
        x08 ^= Rotl(x04 + x00, 9);  x13 ^= Rotl(x09 + x05, 9);
        x02 ^= Rotl(x14 + x10, 9);  x07 ^= Rotl(x03 + x15, 9);
        x12 ^= Rotl(x08 + x04, 13); x01 ^= Rotl(x13 + x09, 13);
        x06 ^= Rotl(x02 + x14, 13); x11 ^= Rotl(x07 + x03, 13);
        x00 ^= Rotl(x12 + x08, 18); x05 ^= Rotl(x01 + x13, 18);
        x10 ^= Rotl(x06 + x02, 18); x15 ^= Rotl(x11 + x07, 18);
        // Rows.
        x01 ^= Rotl(x00 + x03, 7);  x06 ^= Rotl(x05 + x04, 7);
        x11 ^= Rotl(x10 + x09, 7);  x12 ^= Rotl(x15 + x14, 7);
        x02 ^= Rotl(x01 + x00, 9);  x07 ^= Rotl(x06 + x05, 9);
        x08 ^= Rotl(x11 + x10, 9);  x13 ^= Rotl(x12 + x15, 9);
        x03 ^= Rotl(x02 + x01, 13); x04 ^= Rotl(x07 + x06, 13);
        x09 ^= Rotl(x08 + x11, 13); x14 ^= Rotl(x13 + x12, 13);
        x00 ^= Rotl(x03 + x02, 18); x05 ^= Rotl(x04 + x07, 18);
        x10 ^= Rotl(x09 + x08, 18); x15 ^= Rotl(x14 + x13, 18);
    }
    B[0] = in[0] + x00; B[1] = in[1] + x01; B[2] = in[2] + x02; B[3] = in[3] + x03;
    B[4] = in[4] + x04; B[5] = in[5] + x05; B[6] = in[6] + x06; B[7] = in[7] + x07;
    B[8] = in[8] + x08; B[9] = in[9] + x09; B[10] = in[10] + x10; B[11] = in[11] + x11;
    B[12] = in[12] + x12; B[13] = in[13] + x13; B[14] = in[14] + x14; B[15] = in[15] + x15;
}

}  // namespace

void PBKDF2_SHA256(const unsigned char* passwd, size_t passwdlen, const unsigned char* salt, size_t saltlen,
                   uint64_t c, unsigned char* buf, size_t dkLen)
{
    const HmacKey key(passwd, passwdlen);
    CSHA256 salted = key.inner;
    salted.Write(salt, saltlen);
    if (c <= 1) {
        Pbkdf2Once(key, salted, buf, dkLen);
        memory_cleanse(&salted, sizeof(salted));
        return;
    }
    unsigned char ivec[4], U[32], T[32];
    for (size_t i = 0; i * 32 < dkLen; ++i) {
        WriteBE32(ivec, static_cast<uint32_t>(i + 1));
        CSHA256 msg = salted;
        msg.Write(ivec, 4);
        key.Finish(msg, U);
        std::memcpy(T, U, 32);
        for (uint64_t j = 2; j <= c; ++j) {
            msg = key.inner;
            msg.Write(U, 32);
            key.Finish(msg, U);
            for (int k = 0; k < 32; ++k) T[k] ^= U[k];
        }
        const size_t clen = dkLen - i * 32 < 32 ? dkLen - i * 32 : 32;
        std::memcpy(buf + i * 32, T, clen);
        memory_cleanse(&msg, sizeof(msg));
    }
    memory_cleanse(&salted, sizeof(salted));
    memory_cleanse(U, sizeof(U));
    memory_cleanse(T, sizeof(T));
}

namespace {

/** The first PBKDF2 of the hash: 128 bytes from the header salted with itself. */
void FirstPass(const HmacKey& key, const unsigned char* header, unsigned char B[128])
{
    CSHA256 salted = key.inner;
    salted.Write(header, 80);
    Pbkdf2Once(key, salted, B, 128);
}

/** The last PBKDF2 of the hash: its 32 bytes from the header salted with the mixed block. */
void LastPass(const HmacKey& key, const unsigned char B[128], unsigned char* out)
{
    CSHA256 salted = key.inner;
    salted.Write(B, 128);
    Pbkdf2Once(key, salted, out, 32);
}

/** ROMix of RFC 7914 for N = 1024, r = 1 over the working block X. */
void RoMix(uint32_t X[32], uint32_t* V)
{
    // The copy into the table and the XOR of the entry read back ride on
    // the first hash of each step.
    for (int i = 0; i < 1024; ++i) {
        xor_salsa8<Salsa::STORE>(&X[0], &X[16], &V[i * 32]);
        xor_salsa8<Salsa::PLAIN>(&X[16], &X[0], nullptr);
    }
    for (int i = 0; i < 1024; ++i) {
        const uint32_t j = 32 * (X[16] & 1023);
        xor_salsa8<Salsa::MIX>(&X[0], &X[16], &V[j]);
        xor_salsa8<Salsa::PLAIN>(&X[16], &X[0], nullptr);
    }
}

}  // namespace

void scrypt_1024_1_1_256_sp_generic(const unsigned char* input, unsigned char* output, unsigned char* scratchpad)
{
    unsigned char B[128];
    uint32_t X[32];
    // The table starts at the first 64-byte boundary inside the scratchpad.
    const uintptr_t addr = reinterpret_cast<uintptr_t>(scratchpad);
    uint32_t* V = reinterpret_cast<uint32_t*>(scratchpad + ((64 - (addr & 63)) & 63));

    // The header is both the password and the first salt: it is keyed once
    // for both passes.
    const HmacKey key(input, 80);
    FirstPass(key, input, B);
    for (int k = 0; k < 32; ++k) X[k] = le32dec(&B[4 * k]);
    RoMix(X, V);
    for (int k = 0; k < 32; ++k) le32enc(&B[4 * k], X[k]);
    LastPass(key, B, output);
}

void scrypt_1024_1_1_256(const unsigned char* input, unsigned char* output)
{
    unsigned char scratchpad[SCRYPT_SCRATCHPAD_SIZE];
    scrypt_1024_1_1_256_sp_generic(input, output, scratchpad);
}

namespace {

bool LanesAvailable()
{
#if defined(QRV_SCRYPT_AVX2)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
#else
    return false;
#endif
}

}  // namespace

void scrypt_1024_1_1_256_many(const unsigned char* inputs, unsigned char* outputs, size_t n)
{
#if defined(QRV_SCRYPT_AVX2)
    using scrypt_lanes::LANES;
    // Eight at a time while at least two are left: a short last group
    // repeats its first header, which still costs less than the hashes one
    // by one.
    if (LanesAvailable() && n >= 2) {
        // The tables of eight headers, 1 MiB, kept by the thread between
        // calls so that a batch pays for neither allocation nor page faults.
        static thread_local std::unique_ptr<uint32_t[]> table;
        if (!table) table.reset(new uint32_t[LANES * 32768]);
        for (size_t at = 0; at < n; at += LANES) {
            const size_t m = n - at < LANES ? n - at : LANES;
            if (m == 1) {
                scrypt_1024_1_1_256(inputs + 80 * at, outputs + 32 * at);
                break;
            }
            uint32_t X[LANES][32];
            unsigned char B[128];
            // Each header keyed once for both of its passes.
            std::optional<HmacKey> keys[LANES];
            for (size_t l = 0; l < LANES; ++l) {
                const unsigned char* in = inputs + 80 * (at + (l < m ? l : 0));
                if (l < m) {
                    keys[l].emplace(in, 80);
                    FirstPass(*keys[l], in, B);
                } else {
                    FirstPass(*keys[0], in, B);
                }
                for (int k = 0; k < 32; ++k) X[l][k] = le32dec(&B[4 * k]);
            }
            scrypt_lanes::RoMix8Avx2(X, table.get());
            for (size_t l = 0; l < m; ++l) {
                for (int k = 0; k < 32; ++k) le32enc(&B[4 * k], X[l][k]);
                LastPass(*keys[l], B, outputs + 32 * (at + l));
            }
        }
        return;
    }
#endif
    for (size_t i = 0; i < n; ++i) scrypt_1024_1_1_256(inputs + 80 * i, outputs + 32 * i);
}
