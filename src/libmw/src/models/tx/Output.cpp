/*
 * Builds and serializes outputs that hide their value. Create derives a shared secret from the
 * receiver's address, turns it into masks through OutputMask, commits to the value, proves its
 * range and signs the result with the sender's key. BuildSignedMsg and BuildProofData later hand
 * the same message and proof inputs to the verifiers, so their order and content must stay in step
 * with Create.
 */
#include <mw/models/tx/Output.h>

#include <mw/crypto/Bulletproofs.h>
#include <mw/crypto/Keys.h>
#include <mw/crypto/Pedersen.h>
#include <mw/crypto/Schnorr.h>
#include <mw/models/tx/OutputMask.h>

#include "common/SerializeUtil.h"

OutputMessage::OutputMessage(uint8_t features_, PublicKey keyExchangePubKey_, uint8_t viewTag_,
                             uint64_t maskedValue_, BigInt<16> maskedNonce_)
    : features(features_),
      key_exchange_pubkey(std::move(keyExchangePubKey_)),
      view_tag(viewTag_),
      masked_value(maskedValue_),
      masked_nonce(std::move(maskedNonce_))
{
    m_hash = Hashed(*this);
}

OutputMessage OutputMessage::Deserialize(const std::vector<uint8_t>& bytes)
{
    return mw_internal::DeserializeFromVec<OutputMessage>(bytes);
}

std::vector<uint8_t> OutputMessage::Serialized() const { return mw_internal::SerializeToVec(*this); }

Output::Output(Commitment commitment, PublicKey senderPubKey, PublicKey receiverPubKey, OutputMessage message,
               const RangeProof::CPtr& pProof, Signature signature)
    : m_commitment(std::move(commitment)),
      m_senderPubKey(std::move(senderPubKey)),
      m_receiverPubKey(std::move(receiverPubKey)),
      m_message(std::move(message)),
      m_pProof(pProof),
      m_signature(std::move(signature))
{
    // ComputeHash dereferences m_pProof, so pProof must not be null.
    m_hash = ComputeHash();
}

Output Output::Deserialize(const std::vector<uint8_t>& bytes) { return mw_internal::DeserializeFromVec<Output>(bytes); }

std::vector<uint8_t> Output::Serialized() const { return mw_internal::SerializeToVec(*this); }

// The signature is part of this hash but not of the message in BuildSignedMsg, which is what it
// signs.
mw::Hash Output::ComputeHash() const
{
    return Hasher()
        .Append(m_commitment)
        .Append(m_senderPubKey)
        .Append(m_receiverPubKey)
        .Append(m_message.GetHash())
        .Append(m_pProof->GetHash())
        .Append(m_signature)
        .hash();
}

SignedMessage Output::BuildSignedMsg() const
{
    mw::Hash message = Hasher()
                           .Append(m_commitment)
                           .Append(m_senderPubKey)
                           .Append(m_receiverPubKey)
                           .Append(m_message.GetHash())
                           .Append(m_pProof->GetHash())
                           .hash();
    return SignedMessage(std::move(message), m_senderPubKey, m_signature);
}

// The serialized message is the extra data that Create passed to Bulletproofs::Generate, which
// ties the proof to it.
ProofData Output::BuildProofData() const { return ProofData{m_commitment, m_pProof, m_message.Serialized()}; }

OutputMask OutputMask::FromShared(const SecretKey& shared_secret)
{
    // Each mask has its own tag, so that one secret yields three unrelated hashes.
    const mw::Hash blind_hash = Hashed(EHashTag::BLIND, shared_secret);
    const mw::Hash value_hash = Hashed(EHashTag::VALUE_MASK, shared_secret);
    const mw::Hash nonce_hash = Hashed(EHashTag::NONCE_MASK, shared_secret);

    uint64_t value_mask = 0;
    // Little-endian whatever the host: hash bytes 01 02 followed by six zeros give 0x0201.
    for (size_t i = 0; i < 8; ++i) value_mask |= uint64_t{value_hash[i]} << (8 * i);
    return OutputMask(BlindingFactor(blind_hash), value_mask, BigInt<16>(nonce_hash.data()));
}

BlindingFactor OutputMask::BlindSwitch(uint64_t value) const { return Pedersen::BlindSwitch(pre_blind, value); }

Commitment OutputMask::SwitchCommit(uint64_t value) const { return Commitment::Switch(pre_blind, value); }

BigInt<16> OutputMask::MaskNonce(const BigInt<16>& nonce) const
{
    BigInt<16> masked;
    // XOR undoes itself, so the same call on a masked nonce gives back the nonce.
    for (size_t i = 0; i < masked.size(); ++i) masked[i] = nonce[i] ^ nonce_mask[i];
    return masked;
}

// The nonce comes from sender_privkey alone, so one key used twice for the same address and value
// repeats Ke, Ko and the commitment; give each output a fresh key.
Output Output::Create(BlindingFactor* blind_out, const SecretKey& sender_privkey,
                      const StealthAddress& receiver_addr, uint64_t value)
{
    const uint8_t features = OutputMessage::STANDARD_FIELDS_FEATURE_BIT;

    // The sender's nonce n, the send key s and the shared secret t, which the
    // receiver rebuilds from its scan secret and Ke.
    const BigInt<16> n(Hashed(EHashTag::NONCE, sender_privkey).data());
    // Since s hashes the address, value and nonce, a receiver that has unmasked the last two can
    // recompute it and compare s*B with Ke.
    const SecretKey s(Hasher(EHashTag::SEND_KEY)
                          .Append(receiver_addr.A())
                          .Append(receiver_addr.B())
                          .Append(value)
                          .Append(n)
                          .hash());
    const PublicKey sA = receiver_addr.A().Mul(s);
    const SecretKey t(Hasher(EHashTag::DERIVE).Append(sA).hash());

    // With B = b*G, the secret key of Ko is b times the hash of t: knowing t alone is not enough
    // to spend.
    PublicKey Ko = receiver_addr.B().Mul(SecretKey(Hashed(EHashTag::OUT_KEY, t)));
    PublicKey Ke = receiver_addr.B().Mul(s);

    const OutputMask mask = OutputMask::FromShared(t);
    const BlindingFactor blind = mask.BlindSwitch(value);
    const uint64_t mv = mask.MaskValue(value);
    BigInt<16> mn = mask.MaskNonce(n);

    Commitment output_commit = Commitment::Blinded(blind, value);
    PublicKey Ks = PublicKey::From(sender_privkey);

    // One byte lets a scanner that has computed sA drop about 255 of 256 outputs that are not its
    // own before it derives more.
    const uint8_t view_tag = Hasher(EHashTag::TAG).Append(sA).hash()[0];
    OutputMessage message(features, std::move(Ke), view_tag, mv, std::move(mn));

    const SecretKey private_nonce = SecretKey::Random();
    const SecretKey rewind_nonce = SecretKey::Random();
    RangeProof::CPtr pRangeProof = Bulletproofs::Generate(value, SecretKey(blind.data()), private_nonce,
                                                          rewind_nonce, ProofMessage(), message.Serialized());

    const mw::Hash sig_message = Hasher()
                                     .Append(output_commit)
                                     .Append(Ks)
                                     .Append(Ko)
                                     .Append(message.GetHash())
                                     .Append(pRangeProof->GetHash())
                                     .hash();
    Signature signature = Schnorr::Sign(sender_privkey.data(), sig_message);

    // The mask's raw blind goes out, not the switched one used in the commitment; a null pointer
    // skips it.
    if (blind_out != nullptr) *blind_out = mask.GetRawBlind();

    return Output(std::move(output_commit), std::move(Ks), std::move(Ko), std::move(message), pRangeProof,
                  std::move(signature));
}
