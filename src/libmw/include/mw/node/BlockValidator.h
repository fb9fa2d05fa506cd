// BlockValidator: whether an extension block is valid on its own and carries
// exactly the peg-ins and peg-outs that the transparent side of its block
// promises.
//
// Thread safety: stateless.
#ifndef QRV_LIBMW_MW_NODE_BLOCKVALIDATOR_H_
#define QRV_LIBMW_MW_NODE_BLOCKVALIDATOR_H_

#include <mw/models/block/Block.h>
#include <mw/models/tx/PegInCoin.h>
#include <mw/models/tx/PegOutCoin.h>

#include <vector>

namespace mw {
class ICoinsView;
}

class BlockValidator
{
public:
    // What ValidateBlock found.
    enum class Result {
        VALID,
        // The body is not the one the header commits to: another body may
        // make the block valid.
        BODY_MISMATCH,
        // What the header commits to breaks a rule: no body makes the block
        // valid.
        INVALID,
    };

    // The block's own consensus rules and both coin checks, cheapest first,
    // so that a body that is not the one its header commits to costs no
    // curve work: what the header commits to that needs none (kernel count,
    // the body's structure, kernel root), both coin checks, and, given
    // pParent (the extension-block state the block builds on, when the
    // caller has it at hand), the output count and output root; only then
    // the stealth sums, signatures and range proofs. Never throws for a bad
    // block: any failure is logged ("Failed to validate {}. Error: {}").
    //
    // A failure is INVALID when it lies in what the header commits to: the
    // kernels once they make its kernel root, the outputs once they make
    // its output root on pParent (without pParent they are not known to),
    // the peg-ins and peg-outs of those kernels against the transparent
    // block, a count that contradicts its root; that part of the body alone
    // fails the same structure, signature or range-proof check. Anything
    // else is BODY_MISMATCH: the inputs (fixed only by the coins they spend,
    // which the coin views check), the stealth sums that take the inputs'
    // keys, data that does not make the header's roots.
    // Throws FileException when pParent's accumulator cannot be read, which
    // says nothing about the block. REQUIRES: pBlock is not null.
    [[nodiscard]] static Result ValidateBlock(const mw::Block::CPtr& pBlock, const std::vector<PegInCoin>& pegInCoins,
                                              const std::vector<PegOutCoin>& pegOutCoins,
                                              const mw::ICoinsView* pParent = nullptr);

    // The block's peg-in kernels must match the expected coins by kernel id
    // and amount, one to one (an expected kernel id given twice counts once,
    // with its first amount). Throws ValidationException PEGIN_MISMATCH.
    static void ValidatePegInCoins(const mw::Block::CPtr& pBlock, const std::vector<PegInCoin>& pegInCoins);
    // The block's peg-outs and the expected ones must be the same multiset
    // of (amount, script). Throws ValidationException PEGOUT_MISMATCH.
    static void ValidatePegOutCoins(const mw::Block::CPtr& pBlock, const std::vector<PegOutCoin>& pegOutCoins);
};

#endif  // QRV_LIBMW_MW_NODE_BLOCKVALIDATOR_H_
