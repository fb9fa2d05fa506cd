// Kernel sums: the balance of commitments against kernel excesses.
//
// The rule: outputs - inputs - s*H == kernel excesses + x*G, where s is the
// supply change (peg-ins minus fees minus peg-outs) and x the offset. A
// mismatch is logged and thrown as ValidationException (BLOCK_SUMS);
// commitments that do not parse raise CryptoException.
//
// The few sums that last balanced are remembered by a digest of all their
// arguments, so that the same check made again (a block checked when it
// arrives and again when it is connected) costs only the digest.
//
// Thread safety: any thread; the memory of balanced sums has its own lock.
#ifndef QRV_LIBMW_MW_CONSENSUS_KERNELSUMVALIDATOR_H_
#define QRV_LIBMW_MW_CONSENSUS_KERNELSUMVALIDATOR_H_

#include <mw/models/crypto/BlindingFactor.h>
#include <mw/models/crypto/Commitment.h>
#include <mw/models/tx/TxBody.h>

#include <cstdint>
#include <vector>

namespace mw {
class Transaction;
}

class KernelSumValidator
{
public:
    static void ValidateSums(const std::vector<Commitment>& input_commits, const std::vector<Commitment>& output_commits,
                             const std::vector<Commitment>& kernel_commits, const BlindingFactor& offset,
                             int64_t coins_added);

    static void ValidateForTx(const mw::Transaction& tx);

    // The block's own offset is total_offset - prev_total_offset (a zero
    // previous total, before the first extension block, leaves the total).
    static void ValidateForBlock(const TxBody& body, const BlindingFactor& total_offset,
                                 const BlindingFactor& prev_total_offset);
    // As ValidateForBlock, with `input_commits` in place of the commitments
    // the body's inputs state.
    static void ValidateForBlock(const std::vector<Commitment>& input_commits, const TxBody& body,
                                 const BlindingFactor& total_offset, const BlindingFactor& prev_total_offset);
};

#endif // QRV_LIBMW_MW_CONSENSUS_KERNELSUMVALIDATOR_H_
