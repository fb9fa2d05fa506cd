/*
 * Derives pseudorandom bytes and scalars from a seed. The generator mixes its seed into a key and
 * a chaining value at construction; each Generate then advances that value and hands it out, so an
 * output depends on how many calls came before. ScalarChaCha20 keeps no state between calls: the
 * same seed and index give the same pair.
 */
#include <zkp/hash.h>

#include <zkp/ct.h>

#include <crypto/chacha20.h>
#include <crypto/hmac_sha256.h>
#include <support/cleanse.h>

#include <cstring>

namespace zkp {
namespace {

// out32 may be the key or message buffer, as the callers here pass it: both are absorbed before
// Finalize writes.
void Hmac(uint8_t* out32, const uint8_t* key32, const uint8_t* a, size_t alen, const uint8_t* b = nullptr,
          size_t blen = 0, const uint8_t* c = nullptr, size_t clen = 0)
{
    CHMAC_SHA256 mac(key32, 32);
    mac.Write(a, alen);
    if (blen) mac.Write(b, blen);
    if (clen) mac.Write(c, clen);
    mac.Finalize(out32);
}

}  // namespace

Rfc6979HmacSha256::Rfc6979HmacSha256(const uint8_t* seed, size_t seedlen)
{
    std::memset(m_v, 0x01, 32);
    std::memset(m_k, 0x00, 32);
    for (uint8_t sep = 0; sep < 2; ++sep) {
        Hmac(m_k, m_k, m_v, 32, &sep, 1, seed, seedlen);
        Hmac(m_v, m_k, m_v, 32);
    }
}

Rfc6979HmacSha256::~Rfc6979HmacSha256()
{
    memory_cleanse(m_k, sizeof(m_k));
    memory_cleanse(m_v, sizeof(m_v));
}

void Rfc6979HmacSha256::Generate(uint8_t* out32)
{
    // Skipped on the first call only; later calls rekey before producing output.
    if (m_retry) {
        const uint8_t zero = 0;
        Hmac(m_k, m_k, m_v, 32, &zero, 1);
        Hmac(m_v, m_k, m_v, 32);
    }
    Hmac(m_v, m_k, m_v, 32);
    std::memcpy(out32, m_v, 32);
    m_retry = true;
}

void ScalarChaCha20(Scalar& r1, Scalar& r2, const uint8_t* seed32, uint64_t idx)
{
    ChaCha20 chacha(seed32, 32);
    uint8_t block[64];
    for (uint32_t retry = 0;; ++retry) {
        // Keystream advances the counter, so every retry seeks back to idx.
        chacha.Seek(idx);
        chacha.SetIV(uint64_t(retry) << 32);
        chacha.Keystream(block, 64);
        bool over1, over2;
        ScalarSetB32(r1, block, &over1);
        ScalarSetB32(r2, block + 32, &over2);
        // A retry has probability about 2^-127 and reveals only that it
        // happened.
        if (!Public(over1 | over2)) break;
    }
    memory_cleanse(block, sizeof(block));
}

}  // namespace zkp
