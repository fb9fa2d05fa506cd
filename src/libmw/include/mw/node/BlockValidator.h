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

class BlockValidator
{
public:
    // The block's own consensus rules, then both coin checks. Never throws
    // for a bad block: any failure is logged ("Failed to validate {}.
    // Error: {}") and answers false. REQUIRES: pBlock is not null.
    static bool ValidateBlock(const mw::Block::CPtr& pBlock, const std::vector<PegInCoin>& pegInCoins,
                              const std::vector<PegOutCoin>& pegOutCoins) noexcept;

    // The block's peg-in kernels must match the expected coins by kernel id
    // and amount, one to one (an expected kernel id given twice counts once,
    // with its first amount). Throws ValidationException PEGIN_MISMATCH.
    static void ValidatePegInCoins(const mw::Block::CPtr& pBlock, const std::vector<PegInCoin>& pegInCoins);
    // The block's peg-outs and the expected ones must be the same multiset
    // of (amount, script). Throws ValidationException PEGOUT_MISMATCH.
    static void ValidatePegOutCoins(const mw::Block::CPtr& pBlock, const std::vector<PegOutCoin>& pegOutCoins);
};

#endif  // QRV_LIBMW_MW_NODE_BLOCKVALIDATOR_H_
