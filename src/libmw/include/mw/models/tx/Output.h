// OutputMessage and Output: a confidential extension-block coin.
//
// Message byte form: features (1); when bit 0x01 the standard fields: key
// exchange public key (33), view tag (1), masked value (8, little-endian),
// masked nonce (16); when bit 0x02 the extra data (CompactSize length and
// bytes). Undefined bits are kept and written back unchanged.
//
// Output byte form: commitment (33), sender public key (33), receiver public
// key (33), message, range proof (675, no length), signature (64).
//
// The output id is not the hash of the byte form: it is the BLAKE3 of the
// commitment, both keys, the message hash, the proof hash and the
// signature, so that the message and proof enter by their hashes. Hashes and
// the id are computed once, when built or read. Copies share the proof.
//
// Thread safety: immutable values; the shared proof is immutable too.
#ifndef QRV_LIBMW_MW_MODELS_TX_OUTPUT_H_
#define QRV_LIBMW_MW_MODELS_TX_OUTPUT_H_

#include <mw/common/Traits.h>
#include <mw/crypto/Hasher.h>
#include <mw/models/crypto/BigInteger.h>
#include <mw/models/crypto/BlindingFactor.h>
#include <mw/models/crypto/Commitment.h>
#include <mw/models/crypto/Hash.h>
#include <mw/models/crypto/ProofData.h>
#include <mw/models/crypto/PublicKey.h>
#include <mw/models/crypto/RangeProof.h>
#include <mw/models/crypto/SecretKey.h>
#include <mw/models/crypto/Signature.h>
#include <mw/models/crypto/SignedMessage.h>
#include <mw/models/wallet/StealthAddress.h>
#include <serialize.h>

#include <cstdint>
#include <string>
#include <vector>

class OutputMessage : public Traits::ISerializable, public Traits::IHashable
{
public:
    enum FeatureBit : uint8_t {
        STANDARD_FIELDS_FEATURE_BIT = 0x01,
        EXTRA_DATA_FEATURE_BIT = 0x02,
    };

    OutputMessage() = default;
    OutputMessage(uint8_t features_, PublicKey keyExchangePubKey_, uint8_t viewTag_, uint64_t maskedValue_,
                  BigInt<16> maskedNonce_);
    OutputMessage(const OutputMessage&) = default;
    OutputMessage(OutputMessage&&) = default;
    OutputMessage& operator=(const OutputMessage&) = default;
    OutputMessage& operator=(OutputMessage&&) = default;
    ~OutputMessage() override = default;

    static OutputMessage Deserialize(const std::vector<uint8_t>& bytes);

    bool operator==(const OutputMessage& rhs) const { return m_hash == rhs.m_hash; }
    bool operator<(const OutputMessage& rhs) const { return m_hash < rhs.m_hash; }

    std::vector<uint8_t> Serialized() const override;
    const mw::Hash& GetHash() const override { return m_hash; }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s << features;
        if (features & STANDARD_FIELDS_FEATURE_BIT) s << key_exchange_pubkey << view_tag << masked_value << masked_nonce;
        if (features & EXTRA_DATA_FEATURE_BIT) s << extra_data;
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        s >> features;
        key_exchange_pubkey = PublicKey();
        view_tag = 0;
        masked_value = 0;
        masked_nonce = BigInt<16>();
        if (features & STANDARD_FIELDS_FEATURE_BIT) s >> key_exchange_pubkey >> view_tag >> masked_value >> masked_nonce;
        extra_data.clear();
        if (features & EXTRA_DATA_FEATURE_BIT) s >> extra_data;
        m_hash = Hashed(*this);
    }

    uint8_t features{0};
    PublicKey key_exchange_pubkey;
    uint8_t view_tag{0};
    uint64_t masked_value{0};
    BigInt<16> masked_nonce;
    std::vector<uint8_t> extra_data;

private:
    mw::Hash m_hash;
};

class Output : public Traits::ICommitted,
               public Traits::ISerializable,
               public Traits::IHashable,
               public Traits::IPrintable
{
public:
    Output() = default;
    // Stores the values and computes the output id.
    Output(Commitment commitment, PublicKey senderPubKey, PublicKey receiverPubKey, OutputMessage message,
           const RangeProof::CPtr& pProof, Signature signature);
    Output(const Output&) = default;
    Output(Output&&) = default;
    Output& operator=(const Output&) = default;
    Output& operator=(Output&&) = default;
    ~Output() override = default;

    // A signed output paying `value` to receiver_addr, from the sender key
    // sender_privkey. When blind_out is not null it receives the output's
    // raw blinding factor (before the switch step), and only once the
    // output is complete. Raises CryptoException when an address key is not
    // a point or sender_privkey is not a valid secret key.
    static Output Create(BlindingFactor* blind_out, const SecretKey& sender_privkey,
                         const StealthAddress& receiver_addr, uint64_t value);
    static Output Deserialize(const std::vector<uint8_t>& bytes);

    const mw::Hash& GetOutputID() const { return m_hash; }
    const mw::Hash& GetHash() const override { return m_hash; }
    const Commitment& GetCommitment() const override { return m_commitment; }
    const PublicKey& GetSenderPubKey() const { return m_senderPubKey; }
    const PublicKey& GetReceiverPubKey() const { return m_receiverPubKey; }
    const PublicKey& Ko() const { return m_receiverPubKey; }
    const RangeProof::CPtr& GetRangeProof() const { return m_pProof; }
    const OutputMessage& GetOutputMessage() const { return m_message; }
    const Signature& GetSignature() const { return m_signature; }
    uint8_t GetFeatures() const { return m_message.features; }
    bool HasStandardFields() const { return (m_message.features & OutputMessage::STANDARD_FIELDS_FEATURE_BIT) != 0; }
    const PublicKey& GetKeyExchangePubKey() const { return m_message.key_exchange_pubkey; }
    const PublicKey& Ke() const { return m_message.key_exchange_pubkey; }
    uint8_t GetViewTag() const { return m_message.view_tag; }
    uint64_t GetMaskedValue() const { return m_message.masked_value; }
    const BigInt<16>& GetMaskedNonce() const { return m_message.masked_nonce; }
    const std::vector<uint8_t>& GetExtraData() const { return m_message.extra_data; }

    // Standard fields present, no extra data, no other bit.
    bool IsStandard() const { return m_message.features == OutputMessage::STANDARD_FIELDS_FEATURE_BIT; }

    // The output id (see the file comment).
    mw::Hash ComputeHash() const;
    SignedMessage BuildSignedMsg() const;
    ProofData BuildProofData() const;

    bool operator<(const Output& rhs) const { return m_hash < rhs.m_hash; }
    bool operator==(const Output& rhs) const { return m_hash == rhs.m_hash; }

    std::vector<uint8_t> Serialized() const override;
    std::string Format() const override { return "Output(ID=" + m_hash.ToHex() + ")"; }

    // REQUIRES: a range proof (every output built with one or read has it).
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s << m_commitment << m_senderPubKey << m_receiverPubKey << m_message << *m_pProof << m_signature;
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        s >> m_commitment >> m_senderPubKey >> m_receiverPubKey >> m_message;
        m_pProof = std::make_shared<const RangeProof>(deserialize, s);
        s >> m_signature;
        m_hash = ComputeHash();
    }

private:
    Commitment m_commitment;
    PublicKey m_senderPubKey;
    PublicKey m_receiverPubKey;
    OutputMessage m_message;
    RangeProof::CPtr m_pProof;
    Signature m_signature;
    mw::Hash m_hash;
};

// Canonical order of outputs in a body: ascending by output id.
struct OutputSortFn {
    bool operator()(const Output& a, const Output& b) const { return a.GetOutputID() < b.GetOutputID(); }
};
static constexpr OutputSortFn OutputSort{};

#endif  // QRV_LIBMW_MW_MODELS_TX_OUTPUT_H_
