#include <mw/consensus/KernelSumValidator.h>

#include <mw/common/Logger.h>
#include <mw/crypto/Hasher.h>
#include <mw/crypto/Pedersen.h>
#include <mw/exceptions/ValidationException.h>
#include <mw/models/tx/Transaction.h>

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

    Commitment utxo_sum = Pedersen::AddCommitments(output_commits, input_commits);
    // Negated in unsigned arithmetic: -INT64_MIN does not exist as int64_t.
    if (coins_added > 0) {
        utxo_sum = Pedersen::AddCommitments({utxo_sum}, {Commitment::Transparent(static_cast<uint64_t>(coins_added))});
    } else if (coins_added < 0) {
        const uint64_t removed = uint64_t{0} - static_cast<uint64_t>(coins_added);
        utxo_sum = Pedersen::AddCommitments({utxo_sum, Commitment::Transparent(removed)}, {});
    }

    Commitment kernel_sum = Pedersen::AddCommitments(kernel_commits, {});
    if (!offset.IsZero()) kernel_sum = Pedersen::AddCommitments({kernel_sum, Pedersen::CommitPublic(0, offset)}, {});

    if (utxo_sum != kernel_sum) {
        LOG_ERROR_F("UTXO sum {} does not match kernel excess sum {}.", utxo_sum, kernel_sum);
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
