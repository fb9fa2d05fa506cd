// Input: spends one extension-block output, named by its output id.
//
// Byte form: features (1), output id (32), commitment (33), output public
// key (33), input public key (33, when bit 0x01), extra data (CompactSize
// length and bytes, when bit 0x02), signature (64). Undefined feature bits
// are kept, written back and hashed unchanged (they only make the input
// non-standard), so an input read from bytes writes back exactly those
// bytes. The hash is the BLAKE3 of the byte form, computed once when the
// input is built or read.
//
// The signing key of an input with the input public key Ki is
// Ko*h + Ki, h being the BLAKE3 of Ki and Ko: the signature then proves
// knowledge of both secrets and binds the input key.
//
// Thread safety: immutable value.
#ifndef QRV_LIBMW_MW_MODELS_TX_INPUT_H_
#define QRV_LIBMW_MW_MODELS_TX_INPUT_H_

#include <mw/common/Traits.h>
#include <mw/crypto/Hasher.h>
#include <mw/models/crypto/Commitment.h>
#include <mw/models/crypto/Hash.h>
#include <mw/models/crypto/PublicKey.h>
#include <mw/models/crypto/SecretKey.h>
#include <mw/models/crypto/Signature.h>
#include <mw/models/crypto/SignedMessage.h>
#include <serialize.h>

#include <boost/optional.hpp>

#include <cstdint>
#include <string>
#include <vector>

class Output;

class Input : public Traits::ICommitted,
              public Traits::IHashable,
              public Traits::IPrintable,
              public Traits::ISerializable
{
public:
    enum FeatureBit : uint8_t {
        STEALTH_KEY_FEATURE_BIT = 0x01,
        EXTRA_DATA_FEATURE_BIT = 0x02,
    };

    Input() = default;
    // Stores the values (the input key is present whatever `features` says),
    // with no extra data, and computes the hash.
    Input(uint8_t features, mw::Hash output_id, Commitment commitment, PublicKey input_pubkey,
          PublicKey output_pubkey, Signature signature);
    Input(const Input&) = default;
    Input(Input&&) = default;
    Input& operator=(const Input&) = default;
    Input& operator=(Input&&) = default;
    ~Input() override = default;

    // A signed input spending the output (output_id, commitment) whose
    // receiver key is output_key, with the fresh input key input_key.
    // Raises CryptoException when a key is not a valid secret key.
    static Input Create(const mw::Hash& output_id, const Commitment& commitment, const SecretKey& input_key,
                        const SecretKey& output_key);
    static Input Deserialize(const std::vector<uint8_t>& bytes);

    uint8_t GetFeatures() const { return m_features; }
    const mw::Hash& GetOutputID() const { return m_outputID; }
    const Commitment& GetCommitment() const override { return m_commitment; }
    const boost::optional<PublicKey>& GetInputPubKey() const { return m_inputPubKey; }
    const PublicKey& GetOutputPubKey() const { return m_outputPubKey; }
    const std::vector<uint8_t>& GetExtraData() const { return m_extraData; }
    const Signature& GetSignature() const { return m_signature; }
    const mw::Hash& GetHash() const override { return m_hash; }

    // Whether the input names `output` and states its commitment and
    // receiver public key byte for byte. Only such an input spends the coin
    // it names: the signature covers neither, so an input that states others
    // would let its spender change what the coin holds or whose it is.
    bool Spends(const Output& output) const;

    // No bit other than STEALTH_KEY_FEATURE_BIT is set.
    bool IsStandard() const { return m_features == 0 || m_features == STEALTH_KEY_FEATURE_BIT; }

    // The message, key and signature that verify this input. With the
    // stealth-key bit the stored keys are parsed: bytes that are not a
    // point raise CryptoException.
    SignedMessage BuildSignedMsg() const;

    bool operator<(const Input& rhs) const { return m_hash < rhs.m_hash; }
    bool operator==(const Input& rhs) const { return m_hash == rhs.m_hash; }

    std::vector<uint8_t> Serialized() const override;
    std::string Format() const override { return "Input(ID=" + m_outputID.ToHex() + ")"; }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s << m_features << m_outputID << m_commitment << m_outputPubKey;
        if (m_features & STEALTH_KEY_FEATURE_BIT) s << *m_inputPubKey;
        if (m_features & EXTRA_DATA_FEATURE_BIT) s << m_extraData;
        s << m_signature;
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        s >> m_features >> m_outputID >> m_commitment >> m_outputPubKey;
        m_inputPubKey.reset();
        if (m_features & STEALTH_KEY_FEATURE_BIT) {
            PublicKey input_pubkey;
            s >> input_pubkey;
            m_inputPubKey = std::move(input_pubkey);
        }
        m_extraData.clear();
        if (m_features & EXTRA_DATA_FEATURE_BIT) s >> m_extraData;
        s >> m_signature;
        m_hash = Hashed(*this);
    }

private:
    uint8_t m_features{0};
    mw::Hash m_outputID;
    Commitment m_commitment;
    boost::optional<PublicKey> m_inputPubKey;
    PublicKey m_outputPubKey;
    std::vector<uint8_t> m_extraData;
    Signature m_signature;
    mw::Hash m_hash;
};

// Canonical order of inputs in a body: ascending by spent output id.
struct InputSortFn {
    bool operator()(const Input& a, const Input& b) const { return a.GetOutputID() < b.GetOutputID(); }
};
static constexpr InputSortFn InputSort{};

#endif  // QRV_LIBMW_MW_MODELS_TX_INPUT_H_
