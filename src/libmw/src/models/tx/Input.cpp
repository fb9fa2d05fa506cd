/*
 * Builds, signs and serializes inputs that spend an earlier output. Create signs with a key that
 * joins the input and output secrets, and BuildSignedMsg later rebuilds the matching public key
 * and message from the stored fields alone. The two must hash the same data in the same order, or
 * the signatures made here stop verifying.
 */
#include <mw/models/tx/Input.h>

#include <mw/crypto/Keys.h>
#include <mw/crypto/Schnorr.h>
#include <mw/models/tx/Output.h>

#include "common/SerializeUtil.h"

Input::Input(uint8_t features, mw::Hash output_id, Commitment commitment, PublicKey input_pubkey,
             PublicKey output_pubkey, Signature signature)
    : m_features(features),
      m_outputID(std::move(output_id)),
      m_commitment(std::move(commitment)),
      m_inputPubKey(std::move(input_pubkey)),
      m_outputPubKey(std::move(output_pubkey)),
      m_signature(std::move(signature))
{
    m_hash = Hashed(*this);
}

Input Input::Deserialize(const std::vector<uint8_t>& bytes) { return mw_internal::DeserializeFromVec<Input>(bytes); }

std::vector<uint8_t> Input::Serialized() const { return mw_internal::SerializeToVec(*this); }

namespace {
// The factor h of the signing key Ko*h + Ki.
SecretKey KeyHash(const PublicKey& input_pubkey, const PublicKey& output_pubkey)
{
    return SecretKey(Hasher().Append(input_pubkey).Append(output_pubkey).hash());
}
}  // namespace

Input Input::Create(const mw::Hash& output_id, const Commitment& commitment, const SecretKey& input_key,
                    const SecretKey& output_key)
{
    const uint8_t features = STEALTH_KEY_FEATURE_BIT;
    PublicKey input_pubkey = PublicKey::From(input_key);
    PublicKey output_pubkey = PublicKey::From(output_key);

    const SecretKey key_hash = KeyHash(input_pubkey, output_pubkey);
    // With output secret ko and input secret ki this is ko*h + ki, whose public key is Ko*h + Ki,
    // the sum that BuildSignedMsg forms.
    const SecretKey sig_key = SecretKeys::From(output_key).Mul(key_hash).Add(input_key).Total();

    // The message of BuildSignedMsg for these features and no extra data.
    const mw::Hash msg_hash = Hasher().Append(features).Append(output_id).hash();
    Signature signature = Schnorr::Sign(sig_key.data(), msg_hash);

    return Input(features, output_id, commitment, std::move(input_pubkey), std::move(output_pubkey),
                 std::move(signature));
}

bool Input::Spends(const Output& output) const
{
    // The input carries its own copies of the commitment and key, so a matching ID is not enough:
    // they must agree with the output too.
    return m_outputID == output.GetOutputID() && m_commitment == output.GetCommitment() &&
           m_outputPubKey == output.GetReceiverPubKey();
}

SignedMessage Input::BuildSignedMsg() const
{
    Hasher msg_hasher;
    msg_hasher << m_features << m_outputID;
    // Hashed only under its bit, so Create, which leaves the bit clear, can omit it.
    if (m_features & EXTRA_DATA_FEATURE_BIT) msg_hasher << m_extraData;

    PublicKey public_key = m_outputPubKey;
    if (m_features & STEALTH_KEY_FEATURE_BIT) {
        // The stealth bit has to go with an input key, which is dereferenced here.
        const SecretKey key_hash = KeyHash(*m_inputPubKey, m_outputPubKey);
        public_key = PublicKeys::MulAddPublic(m_outputPubKey, key_hash, *m_inputPubKey);
    }
    return SignedMessage(msg_hasher.hash(), std::move(public_key), m_signature);
}
