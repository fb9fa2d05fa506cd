// SignedMessage: a 32-byte message hash with the public key and Schnorr
// signature that should verify it. Inputs, outputs and kernels each yield
// one for consensus validation; the cache of verified signatures is keyed
// by them. Its byte form is 129 bytes: message hash, key, signature.
//
// Thread safety: plain value.
#ifndef QRV_LIBMW_MW_MODELS_CRYPTO_SIGNEDMESSAGE_H_
#define QRV_LIBMW_MW_MODELS_CRYPTO_SIGNEDMESSAGE_H_

#include <mw/common/SaltedHasher.h>
#include <mw/common/Traits.h>
#include <mw/crypto/Hasher.h>
#include <mw/models/crypto/Hash.h>
#include <mw/models/crypto/PublicKey.h>
#include <mw/models/crypto/Signature.h>
#include <serialize.h>

#include <cstdint>
#include <functional>
#include <vector>

class SignedMessage : public Traits::ISerializable, public Traits::IHashable
{
public:
    // The hash is kept true for every value, this one too: the cache's
    // buckets are chosen by it.
    SignedMessage() { m_hash = Hashed(*this); }
    SignedMessage(mw::Hash msgHash, PublicKey publicKey, Signature signature)
        : m_messageHash(std::move(msgHash)), m_publicKey(std::move(publicKey)), m_signature(std::move(signature))
    {
        m_hash = Hashed(*this);
    }
    SignedMessage(const SignedMessage&) = default;
    SignedMessage(SignedMessage&&) = default;
    SignedMessage& operator=(const SignedMessage&) = default;
    SignedMessage& operator=(SignedMessage&&) = default;
    ~SignedMessage() override = default;

    const mw::Hash& GetMsgHash() const { return m_messageHash; }
    const PublicKey& GetPublicKey() const { return m_publicKey; }
    const Signature& GetSignature() const { return m_signature; }
    const mw::Hash& GetHash() const override { return m_hash; }

    bool operator==(const SignedMessage& rhs) const
    {
        return m_messageHash == rhs.m_messageHash && m_publicKey == rhs.m_publicKey && m_signature == rhs.m_signature;
    }
    bool operator!=(const SignedMessage& rhs) const { return !(*this == rhs); }

    std::vector<uint8_t> Serialized() const override;
    static SignedMessage Deserialize(const std::vector<uint8_t>& bytes);

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s << m_messageHash << m_publicKey << m_signature;
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        s >> m_messageHash >> m_publicKey >> m_signature;
        m_hash = Hashed(*this);
    }

private:
    mw::Hash m_messageHash;
    PublicKey m_publicKey;
    Signature m_signature;
    mw::Hash m_hash;
};

namespace std {
// The message's hash, taken over its whole byte form when it was made, under
// SipHash keys drawn once per process: nothing is serialized per lookup, and
// a peer cannot aim its signatures at one bucket of the cache.
template <>
struct hash<SignedMessage> {
    size_t operator()(const SignedMessage& message) const
    {
        static const SaltedHasher salted;
        return salted(message.GetHash());
    }
};
}  // namespace std

#endif  // QRV_LIBMW_MW_MODELS_CRYPTO_SIGNEDMESSAGE_H_
