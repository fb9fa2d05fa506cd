#include <mw/consensus/KernelSumValidator.h>

#include <mw/common/Logger.h>
#include <mw/crypto/Pedersen.h>
#include <mw/exceptions/ValidationException.h>
#include <mw/models/tx/Transaction.h>

void KernelSumValidator::ValidateSums(const std::vector<Commitment>& input_commits,
                                      const std::vector<Commitment>& output_commits,
                                      const std::vector<Commitment>& kernel_commits, const BlindingFactor& offset,
                                      int64_t coins_added)
{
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
