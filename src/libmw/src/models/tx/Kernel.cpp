/*
 * Builds, signs and serializes kernels and works out what each does to the supply. Create turns
 * the given optional parts into feature bits, commits to zero under the blind and signs;
 * BuildSignedMsg derives the public key and message again from the stored fields. Both go through
 * GetSignatureMessage and StealthFactor, so a change to either alters signer and verifier
 * together, and also invalidates signatures made before.
 */
#include <mw/models/tx/Kernel.h>

#include <mw/crypto/Keys.h>
#include <mw/crypto/Schnorr.h>
#include <mw/exceptions/ValidationException.h>

#include "common/SerializeUtil.h"

Kernel::Kernel(uint8_t features, boost::optional<CAmount> fee, boost::optional<CAmount> pegin,
               std::vector<PegOutCoin> pegouts, boost::optional<int32_t> lockHeight,
               boost::optional<PublicKey> stealthExcess, std::vector<uint8_t> extraData, Commitment excess,
               Signature signature)
    : m_features(features),
      m_fee(std::move(fee)),
      m_pegin(std::move(pegin)),
      m_pegouts(std::move(pegouts)),
      m_lockHeight(std::move(lockHeight)),
      m_stealthExcess(std::move(stealthExcess)),
      m_extraData(std::move(extraData)),
      m_excess(std::move(excess)),
      m_signature(std::move(signature))
{
    m_hash = Hashed(*this);
}

Kernel Kernel::Deserialize(const std::vector<uint8_t>& bytes) { return mw_internal::DeserializeFromVec<Kernel>(bytes); }

std::vector<uint8_t> Kernel::Serialized() const { return mw_internal::SerializeToVec(*this); }

// Absent fields add nothing to the hash. The features byte comes first and, as Create sets one bit
// for each optional part, tells which parts follow; without it a lone fee of 5 and a lone peg-in
// of 5 would hash the same bytes.
mw::Hash Kernel::GetSignatureMessage(uint8_t features, const Commitment& excess_commitment,
                                     const boost::optional<PublicKey>& stealth_commitment,
                                     const boost::optional<CAmount>& fee,
                                     const boost::optional<CAmount>& pegin_amount,
                                     const std::vector<PegOutCoin>& pegouts,
                                     const boost::optional<int32_t>& lock_height,
                                     const std::vector<uint8_t>& extra_data)
{
    Hasher hasher;
    hasher << features << excess_commitment;
    if (fee) hasher << VARINT_MODE(*fee, VarIntMode::NONNEGATIVE_SIGNED);
    if (pegin_amount) hasher << VARINT_MODE(*pegin_amount, VarIntMode::NONNEGATIVE_SIGNED);
    if (!pegouts.empty()) hasher << pegouts;
    if (lock_height) hasher << VARINT_MODE(*lock_height, VarIntMode::NONNEGATIVE_SIGNED);
    if (stealth_commitment) hasher << *stealth_commitment;
    if (!extra_data.empty()) hasher << extra_data;
    return hasher.hash();
}

CAmount Kernel::GetPegOutAmount() const
{
    CAmount total = 0;
    for (const PegOutCoin& pegout : m_pegouts) {
        // The total stays in 0..MAX_MONEY, so MAX_MONEY - total cannot go negative.
        const CAmount amount = pegout.GetAmount();
        // Tested before adding: two amounts near MAX_MONEY overflow 64 bits.
        if (!MoneyRange(amount) || amount > MAX_MONEY - total) ThrowValidation(EConsensusError::BLOCK_SUMS);
        total += amount;
    }
    return total;
}

CAmount Kernel::GetSupplyChange() const
{
    const CAmount pegin = GetPegIn();
    const CAmount fee = GetFee();
    // GetPegOutAmount throws by itself when a peg-out is out of range, so only the other two are
    // tested below.
    const CAmount pegout = GetPegOutAmount();
    if (!MoneyRange(pegin) || !MoneyRange(fee)) ThrowValidation(EConsensusError::BLOCK_SUMS);
    // pegin - fee lies in -MAX_MONEY..MAX_MONEY; subtracting up to MAX_MONEY
    // more could leave the 64-bit range, so test before subtracting.
    const CAmount change = pegin - fee;
    // With peg-in 0, fee MAX_MONEY and peg-out 1, change is -MAX_MONEY, below 1 - MAX_MONEY, so it
    // throws; with peg-in 10, fee 3 and peg-out 5 the result is 2.
    if (change < pegout - MAX_MONEY) ThrowValidation(EConsensusError::BLOCK_SUMS);
    return change - pegout;
}

namespace {
// The factor h of the stealth signing key blind*h + stealth_blind.
SecretKey StealthFactor(const PublicKey& excess_pubkey, const PublicKey& stealth_excess)
{
    return SecretKey(Hasher().Append(excess_pubkey).Append(stealth_excess).hash());
}
}  // namespace

Kernel Kernel::Create(const BlindingFactor& blind, const boost::optional<SecretKey>& stealth_blind,
                      const boost::optional<CAmount>& fee, const boost::optional<CAmount>& pegin_amount,
                      const std::vector<PegOutCoin>& pegouts, const boost::optional<int32_t>& lock_height)
{
    uint8_t features = 0;
    if (fee) features |= FEE_FEATURE_BIT;
    if (pegin_amount) features |= PEGIN_FEATURE_BIT;
    if (!pegouts.empty()) features |= PEGOUT_FEATURE_BIT;
    if (lock_height) features |= HEIGHT_LOCK_FEATURE_BIT;
    if (stealth_blind) features |= STEALTH_EXCESS_FEATURE_BIT;

    SecretKey sig_key(blind.data());
    // Committing to zero leaves only the blind, so the excess is the public point of sig_key and
    // the blind can sign for it.
    Commitment excess_commit = Commitment::Blinded(blind, 0);

    boost::optional<PublicKey> stealth_excess;
    if (stealth_blind) {
        stealth_excess = PublicKey::From(*stealth_blind);
        // The factor hashes two public points, which BuildSignedMsg also has, so the verifier
        // reaches the same h without a secret.
        const SecretKey h = StealthFactor(PublicKey::From(excess_commit), *stealth_excess);
        sig_key = SecretKeys::From(sig_key).Mul(h).Add(*stealth_blind).Total();
    }

    // The message is made after the stealth excess is known, since it covers it.
    const mw::Hash sig_message =
        GetSignatureMessage(features, excess_commit, stealth_excess, fee, pegin_amount, pegouts, lock_height, {});
    Signature sig = Schnorr::Sign(sig_key.data(), sig_message);

    return Kernel(features, fee, pegin_amount, pegouts, lock_height, std::move(stealth_excess), {},
                  std::move(excess_commit), std::move(sig));
}

SignedMessage Kernel::BuildSignedMsg() const
{
    PublicKey public_key = PublicKey::From(m_excess);
    if (m_stealthExcess) {
        const SecretKey h = StealthFactor(public_key, *m_stealthExcess);
        // (blind*h + stealth_blind)*G equals excess*h + stealth excess, so this matches sig_key in
        // Create. The factor must be taken before public_key is overwritten.
        public_key = PublicKeys::MulAddPublic(public_key, h, *m_stealthExcess);
    }
    mw::Hash sig_message = GetSignatureMessage(m_features, m_excess, m_stealthExcess, m_fee, m_pegin, m_pegouts,
                                               m_lockHeight, m_extraData);
    return SignedMessage(std::move(sig_message), std::move(public_key), m_signature);
}
