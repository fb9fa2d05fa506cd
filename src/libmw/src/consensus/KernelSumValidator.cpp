#include <mw/consensus/KernelSumValidator.h>

#include <mw/common/Logger.h>
#include <mw/crypto/Context.h>
#include <mw/crypto/Hasher.h>
#include <mw/crypto/Pedersen.h>
#include <mw/crypto/PointCache.h>
#include <mw/exceptions/CryptoException.h>
#include <mw/exceptions/ValidationException.h>
#include <mw/models/tx/Transaction.h>
#include <zkp/group.h>
#include <zkp/pedersen.h>

#include <algorithm>
#include <array>
#include <mutex>

namespace {

// The last sums found to balance, each by the digest of everything it was
// worked from. A block's extension block is checked on a copy of the tip's
// state when it arrives and again, from the same commitments and offsets,
// when it is connected: the second finds the first here. Only a check that
// balanced enters, and a few entries serve, so a flood of blocks or
// transactions holds no more than these.
class BalancedSums
{
public:
    bool Contains(const mw::Hash& key)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::find(m_keys.begin(), m_keys.begin() + m_filled, key) != m_keys.begin() + m_filled;
    }

    void Add(const mw::Hash& key)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_keys[m_next] = key;
        m_next = (m_next + 1) % m_keys.size();
        m_filled = std::min(m_filled + 1, m_keys.size());
    }

private:
    std::mutex m_mutex;
    std::array<mw::Hash, 8> m_keys;
    size_t m_next{0};
    size_t m_filled{0};
};

BalancedSums g_balanced_sums;

// A sum as Pedersen::AddCommitments gives it: the zero commitment (a sum of
// nothing) or a point.
struct Sum {
    bool zero{true};
    zkp::pedersen_commitment point{};
};

// The points of the commitments that are not zero (zero ones count as
// nothing), in their order; the first that does not parse throws.
std::vector<zkp::pedersen_commitment> ParseNonZero(const std::vector<Commitment>& commits)
{
    std::vector<Commitment> nonzero;
    nonzero.reserve(commits.size());
    for (const Commitment& c : commits) {
        if (!c.IsZero()) nonzero.push_back(c);
    }
    return PointCache::ParseCommitments(nonzero);
}

// The sum as a list of terms: none for the zero commitment.
std::vector<zkp::pedersen_commitment> Terms(const Sum& sum)
{
    if (sum.zero) return {};
    return {sum.point};
}

// sum(positive) - sum(negative), refused as Pedersen::PedersenCommitSum
// refuses a sum at infinity; no terms at all give the zero commitment.
Sum AddPoints(const std::vector<zkp::pedersen_commitment>& positive,
              const std::vector<zkp::pedersen_commitment>& negative)
{
    Sum out;
    if (positive.empty() && negative.empty()) return out;
    std::vector<const zkp::pedersen_commitment*> pos, neg;
    pos.reserve(positive.size());
    neg.reserve(negative.size());
    for (const auto& c : positive) pos.push_back(&c);
    for (const auto& c : negative) neg.push_back(&c);
    if (!zkp::pedersen_commit_sum(out.point, pos.data(), pos.size(), neg.data(), neg.size())) {
        throw CryptoException("secp256k1_pedersen_commit_sum error", "PedersenCommitSum");
    }
    out.zero = false;
    return out;
}

// value*H, as Commitment::Transparent (value > 0).
zkp::pedersen_commitment Transparent(uint64_t value)
{
    const BlindingFactor zero;
    zkp::pedersen_commitment out;
    if (!zkp::pedersen_commit_public(out, zero.data(), value)) {
        throw CryptoException("Failed to create commitment.", "Commit");
    }
    return out;
}

// Whether the two sums serialize alike (points are normalized).
bool Equal(const Sum& a, const Sum& b)
{
    if (a.zero || b.zero) return a.zero == b.zero;
    return zkp::FeEqual(a.point.point.x, b.point.point.x) && zkp::FeEqual(a.point.point.y, b.point.point.y);
}

Commitment Serialized(const Sum& sum) { return sum.zero ? Commitment() : ConversionUtil::ToCommitment(sum.point); }

}  // namespace

void KernelSumValidator::ValidateSums(const std::vector<Commitment>& input_commits,
                                      const std::vector<Commitment>& output_commits,
                                      const std::vector<Commitment>& kernel_commits, const BlindingFactor& offset,
                                      int64_t coins_added)
{
    // Each list with its length, so that no two sets of arguments share a
    // digest.
    const mw::Hash key = Hasher()
                             .Append(input_commits)
                             .Append(output_commits)
                             .Append(kernel_commits)
                             .Append(offset)
                             .Append(coins_added)
                             .hash();
    if (g_balanced_sums.Contains(key)) return;

    // Worked on points, each commitment parsed once (or found parsed by the
    // block's earlier checks), failing as sums of serialized commitments
    // fail, in their order: outputs are parsed before inputs, so the first
    // of theirs that is no point is the one named.
    const std::vector<zkp::pedersen_commitment> outputs = ParseNonZero(output_commits);
    const std::vector<zkp::pedersen_commitment> inputs = ParseNonZero(input_commits);
    Sum utxo_sum = AddPoints(outputs, inputs);
    // Negated in unsigned arithmetic: -INT64_MIN does not exist as int64_t.
    if (coins_added > 0) {
        utxo_sum = AddPoints(Terms(utxo_sum), {Transparent(static_cast<uint64_t>(coins_added))});
    } else if (coins_added < 0) {
        const uint64_t removed = uint64_t{0} - static_cast<uint64_t>(coins_added);
        std::vector<zkp::pedersen_commitment> terms = Terms(utxo_sum);
        terms.push_back(Transparent(removed));
        utxo_sum = AddPoints(terms, {});
    }

    Sum kernel_sum = AddPoints(ParseNonZero(kernel_commits), {});
    if (!offset.IsZero()) {
        zkp::pedersen_commitment offset_point;
        if (!zkp::pedersen_commit_public(offset_point, offset.data(), 0)) {
            throw CryptoException("Failed to create commitment.", "Commit");
        }
        std::vector<zkp::pedersen_commitment> terms = Terms(kernel_sum);
        terms.push_back(offset_point);
        kernel_sum = AddPoints(terms, {});
    }

    if (!Equal(utxo_sum, kernel_sum)) {
        LOG_ERROR_F("UTXO sum {} does not match kernel excess sum {}.", Serialized(utxo_sum), Serialized(kernel_sum));
        ThrowValidation(EConsensusError::BLOCK_SUMS);
    }
    g_balanced_sums.Add(key);
}

void KernelSumValidator::ValidateForTx(const mw::Transaction& tx)
{
    const TxBody& body = tx.GetBody();
    ValidateSums(body.GetInputCommits(), body.GetOutputCommits(), body.GetKernelCommits(), tx.GetKernelOffset(),
                 body.GetSupplyChange());
}

void KernelSumValidator::ValidateForBlock(const TxBody& body, const BlindingFactor& total_offset,
                                          const BlindingFactor& prev_total_offset)
{
    ValidateForBlock(body.GetInputCommits(), body, total_offset, prev_total_offset);
}

void KernelSumValidator::ValidateForBlock(const std::vector<Commitment>& input_commits, const TxBody& body,
                                          const BlindingFactor& total_offset, const BlindingFactor& prev_total_offset)
{
    BlindingFactor block_offset = total_offset;
    if (!prev_total_offset.IsZero()) block_offset = Pedersen::AddBlindingFactors({total_offset}, {prev_total_offset});

    ValidateSums(input_commits, body.GetOutputCommits(), body.GetKernelCommits(), block_offset,
                 body.GetSupplyChange());
}
