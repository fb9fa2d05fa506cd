// mw::BlockBuilder: collects the extension-block transactions of one block
// template, refusing any that would break the block, and builds the
// extension block from them.
//
// A refused transaction leaves no trace (one log line, result false);
// staging is final. An input may spend an output staged by an earlier
// transaction; no two staged transactions spend the same output or carry
// the same kernel.
//
// Thread safety: one thread at a time; the view below must not change while
// the builder is in use.
#ifndef QRV_LIBMW_MW_NODE_BLOCKBUILDER_H_
#define QRV_LIBMW_MW_NODE_BLOCKBUILDER_H_

#include <mw/models/block/Block.h>
#include <mw/models/crypto/Hash.h>
#include <mw/models/tx/PegInCoin.h>
#include <mw/models/tx/Transaction.h>
#include <mw/node/CoinsView.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace mw {

class BlockBuilder
{
public:
    using Ptr = std::shared_ptr<BlockBuilder>;

    // A builder of the block at `height` over a cache view of its own on
    // pCoinsView.
    BlockBuilder(uint64_t height, const ICoinsView::Ptr& pCoinsView);

    // Stages the transaction when it fits the block's weight, carries
    // exactly the expected peg-ins, validates, spends only outputs that are
    // unspent (on chain or staged, and not spent by a staged transaction),
    // each input stating the commitment and key of the output it spends,
    // creates none that exist and repeats no staged kernel. `pegins` are the
    // peg-in coins the caller expects it to carry. Never throws for a bad
    // transaction.
    bool AddTransaction(const mw::Transaction::CPtr& pTransaction, const std::vector<PegInCoin>& pegins);

    // The extension block of everything staged, built on a throwaway view;
    // may be called more than once.
    mw::Block::CPtr BuildBlock() const;

private:
    uint64_t m_height;
    uint64_t m_weight;
    mw::CoinsViewCache::Ptr m_pCoinsView;
    std::vector<mw::Transaction::CPtr> m_stagedTxs;
    // The staged transactions' outputs by id.
    std::map<mw::Hash, Output> m_stagedOutputs;
    // Output ids the staged transactions spend.
    std::set<mw::Hash> m_stagedSpends;
    // Kernel ids of the staged transactions.
    std::set<mw::Hash> m_stagedKernels;
};

}  // namespace mw

#endif  // QRV_LIBMW_MW_NODE_BLOCKBUILDER_H_
