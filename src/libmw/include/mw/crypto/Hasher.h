// BLAKE3 hashing of the extension block.
//
// Every extension-block hash, id and key derivation is the plain (unkeyed)
// 32-byte BLAKE3 of a byte string. Hasher is a write-only serialization
// stream over one BLAKE3 state: values appended to it are fed in their
// serialized form (little-endian integers, CompactSize lengths, fixed-width
// values raw). A hasher made with an EHashTag absorbs that one tag byte
// first, which separates the domains of key and mask derivations.
//
// Thread safety: a Hasher is not shared; the Hashed functions are stateless.
#ifndef QRV_LIBMW_MW_CRYPTO_HASHER_H_
#define QRV_LIBMW_MW_CRYPTO_HASHER_H_

#include <crypto/blake3/blake3.h>
#include <mw/common/Traits.h>
#include <mw/models/crypto/Hash.h>
#include <serialize.h>
#include <support/cleanse.h>
#include <version.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// One-byte domain tags; each value is the tag byte itself.
enum class EHashTag : char {
    ADDRESS = 'A',
    BLIND = 'B',
    DERIVE = 'D',
    NONCE = 'N',
    OUT_KEY = 'O',
    SEND_KEY = 'S',
    TAG = 'T',
    NONCE_MASK = 'X',
    VALUE_MASK = 'Y',
};

class Hasher
{
public:
    Hasher() { blake3_hasher_init(&m_hasher); }
    explicit Hasher(EHashTag tag) : Hasher()
    {
        const char byte = static_cast<char>(tag);
        write(&byte, 1);
    }
    // The state may have absorbed secrets (tagged key derivations).
    ~Hasher() { memory_cleanse(&m_hasher, sizeof(m_hasher)); }
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;

    void write(const char* data, size_t len)
    {
        blake3_hasher_update(&m_hasher, reinterpret_cast<const uint8_t*>(data), len);
    }

    int GetType() const { return SER_GETHASH; }
    int GetVersion() const { return PROTOCOL_VERSION; }

    template <typename T>
    Hasher& Append(const T& value)
    {
        ::Serialize(*this, value);
        return *this;
    }

    template <typename T>
    Hasher& operator<<(const T& value)
    {
        return Append(value);
    }

    // The digest of everything absorbed so far; the hasher stays usable.
    mw::Hash hash() const
    {
        mw::Hash result;
        blake3_hasher_finalize(&m_hasher, result.data(), mw::Hash::size());
        return result;
    }

private:
    blake3_hasher m_hasher;
};

// BLAKE3 of exactly `bytes` (no tag, no length).
mw::Hash Hashed(const std::vector<uint8_t>& bytes);

// BLAKE3 of the object's canonical byte form (no tag).
mw::Hash Hashed(const Traits::ISerializable& serializable);

// BLAKE3 of the tag byte followed by the value's serialized form.
template <typename T>
mw::Hash Hashed(EHashTag tag, const T& value)
{
    return Hasher(tag).Append(value).hash();
}

#endif  // QRV_LIBMW_MW_CRYPTO_HASHER_H_
