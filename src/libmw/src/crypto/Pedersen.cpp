/*
 * Builds Pedersen commitments, a blinding factor times G plus a value times H, and adds or
 * subtracts commitments and blinding factors. Adding commitments adds their values and their
 * factors alike, which is what sum checks rest on. AddCommitments and AddBlindingFactors drop zero
 * entries and pass the rest to PedersenCommitSum and PedersenBlindSum, which do the arithmetic and
 * throw CryptoException when it is refused.
 */
#include <mw/crypto/Pedersen.h>

#include <mw/common/Lock.h>
#include <mw/crypto/Context.h>
#include <mw/exceptions/CryptoException.h>
#include <support/cleanse.h>
#include <zkp/pedersen.h>

namespace {

Locked<Context> PEDERSEN_CONTEXT(std::make_shared<Context>());

}  // namespace

Commitment Pedersen::Commit(uint64_t value, const BlindingFactor& blindingFactor)
{
    zkp::pedersen_commitment commitment;
    bool ok;
    {
        auto guard = PEDERSEN_CONTEXT.Read();
        ok = zkp::pedersen_commit(commitment, blindingFactor.data(), value);
    }
    if (!ok) throw CryptoException("Failed to create commitment.", "Commit");
    return ConversionUtil::ToCommitment(commitment);
}

// Gives a commitment of the same form as Commit through the routine for public factors, without
// the context lock. A secret blinding factor belongs in Commit.
Commitment Pedersen::CommitPublic(uint64_t value, const BlindingFactor& blindingFactor)
{
    zkp::pedersen_commitment commitment;
    if (!zkp::pedersen_commit_public(commitment, blindingFactor.data(), value))
        throw CryptoException("Failed to create commitment.", "Commit");
    return ConversionUtil::ToCommitment(commitment);
}

// A default BlindingFactor is zero, so the result is value*H alone. Nothing hides the amount:
// equal values give equal commitments, which anyone can work out again.
Commitment Pedersen::CommitTransparent(uint64_t value)
{
    const BlindingFactor zero;
    return CommitPublic(value, zero);
}

// The result depends on both arguments, so getting the same factor again takes the same
// blindingFactor and the same amount.
BlindingFactor Pedersen::BlindSwitch(const BlindingFactor& blindingFactor, uint64_t amount)
{
    BlindingFactor out;
    bool ok;
    {
        auto guard = PEDERSEN_CONTEXT.Read();
        ok = zkp::blind_switch(out.data(), blindingFactor.data(), amount);
    }
    if (!ok) throw CryptoException("secp256k1_blind_switch failed", "BlindSwitch");
    return out;
}

// Each entry must parse as a point, so zero commitments have to be removed first, as
// AddCommitments does. The positive list is parsed first and its errors come first. A sum at
// infinity, such as {C} less {C}, throws.
Commitment Pedersen::PedersenCommitSum(const std::vector<Commitment>& positive,
                                       const std::vector<Commitment>& negative)
{
    const std::vector<zkp::pedersen_commitment> pos = ConversionUtil::ToSecp256k1(positive);
    const std::vector<zkp::pedersen_commitment> neg = ConversionUtil::ToSecp256k1(negative);
    std::vector<const zkp::pedersen_commitment*> pos_ptrs, neg_ptrs;
    for (const auto& c : pos) pos_ptrs.push_back(&c);
    for (const auto& c : neg) neg_ptrs.push_back(&c);
    zkp::pedersen_commitment sum;
    bool ok;
    {
        auto guard = PEDERSEN_CONTEXT.Read();
        ok = zkp::pedersen_commit_sum(sum, pos_ptrs.empty() ? nullptr : pos_ptrs.data(), pos_ptrs.size(),
                                      neg_ptrs.empty() ? nullptr : neg_ptrs.data(), neg_ptrs.size());
    }
    if (!ok) throw CryptoException("secp256k1_pedersen_commit_sum error", "PedersenCommitSum");
    return ConversionUtil::ToCommitment(sum);
}

Commitment Pedersen::AddCommitments(const std::vector<Commitment>& positive, const std::vector<Commitment>& negative)
{
    std::vector<Commitment> sanitized_positive, sanitized_negative;
    for (const Commitment& c : positive)
        if (!c.IsZero()) sanitized_positive.push_back(c);
    for (const Commitment& c : negative)
        if (!c.IsZero()) sanitized_negative.push_back(c);
    // A sum of nothing is the zero commitment, returned without calling PedersenCommitSum, which
    // has no point to give for it.
    if (sanitized_positive.empty() && sanitized_negative.empty()) return Commitment();
    return PedersenCommitSum(sanitized_positive, sanitized_negative);
}

BlindingFactor Pedersen::PedersenBlindSum(const std::vector<BlindingFactor>& positive,
                                          const std::vector<BlindingFactor>& negative)
{
    std::vector<const uint8_t*> ptrs;
    ptrs.reserve(positive.size() + negative.size());
    // Positive factors go first and negative ones after, since the routine tells them apart only
    // by the count of positives. For {7, 5} less {4} it gets 3 pointers and a count of 2, and
    // works out 7 + 5 - 4 = 8 modulo the group order.
    for (const BlindingFactor& b : positive) ptrs.push_back(b.data());
    for (const BlindingFactor& b : negative) ptrs.push_back(b.data());
    BlindingFactor out;
    bool ok;
    {
        auto guard = PEDERSEN_CONTEXT.Read();
        ok = zkp::pedersen_blind_sum(out.data(), ptrs.data(), ptrs.size(), positive.size());
    }
    if (!ok) throw CryptoException("secp256k1_pedersen_blind_sum error", "PedersenBlindSum");
    return out;
}

// Zero factors add nothing and are left out: {5, 0} less {0} reaches PedersenBlindSum as {5} less
// nothing. When no factor is left the result is zero, so callers such as Aggregate can pass
// offsets that are all zero.
BlindingFactor Pedersen::AddBlindingFactors(const std::vector<BlindingFactor>& positive,
                                            const std::vector<BlindingFactor>& negative)
{
    std::vector<BlindingFactor> sanitized_positive, sanitized_negative;
    for (const BlindingFactor& b : positive)
        if (!b.IsZero()) sanitized_positive.push_back(b);
    for (const BlindingFactor& b : negative)
        if (!b.IsZero()) sanitized_negative.push_back(b);
    if (sanitized_positive.empty() && sanitized_negative.empty()) return BlindingFactor();
    return PedersenBlindSum(sanitized_positive, sanitized_negative);
}
