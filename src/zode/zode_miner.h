// ZODE::Miner: the extension-block part of block-template assembly.
//
// While the assembler picks pool transactions, the miner stages the
// extension-block part of each in a block builder and collects what the
// block's integrating transaction (HogEx) needs: an input per peg-in output,
// an output per peg-out, the change of the coins held inside the extension
// block, and the fees and signature-operation cost of transactions that live
// only in the extension block (they have no place in the block's transaction
// list, so their figures reach the template through the HogEx's entries).
// At the end it builds the extension block and appends the HogEx last.
//
// Thread safety: none of its own; it runs under cs_main and the pool's lock,
// which the assembler holds for the whole template.
#ifndef QRV_ZODE_ZODE_MINER_H_
#define QRV_ZODE_ZODE_MINER_H_

#include <amount.h>
#include <mw/node/BlockBuilder.h>
#include <mw/models/tx/PegInCoin.h>
#include <primitives/transaction.h>
#include <txmempool.h>
#include <validation.h>

#include <cstdint>
#include <vector>

class CBlock;
class CBlockIndex;
struct CBlockTemplate;

namespace ZODE {

class Miner
{
public:
    /** Starts the extension block of the block at `nHeight` on the active
     *  chain state's extension-block view; `previous_amount` is what the
     *  previous HogEx holds (0 before the first). */
    void NewBlock(uint64_t nHeight, CAmount previous_amount) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /** Stages the extension-block part of a chosen pool transaction. False
     *  (after one log line, the miner unchanged) when its kernels state an
     *  amount or amounts that add up beyond all money, its peg-in outputs
     *  do not match its peg-in kernels, their total leaves the money range,
     *  the builder refuses it, or it would take the coins held inside the
     *  extension block out of the money range; the assembler then skips the
     *  transaction. Three of these no block can carry, and such a
     *  transaction is kept for TakeUncarriable: its kernels' amounts leave
     *  the money range; its peg-outs and fees take out more than the
     *  previous HogEx and every peg-in staged hold, which coins that exist
     *  never do (only coins created out of nothing can pay for it); or the
     *  builder refused it and it creates an output that the chain holds
     *  unspent. */
    bool AddZODETransaction(const CTxMemPool::txiter& iter);

    /** The transactions found since NewBlock that no block can carry; the
     *  list is emptied. */
    std::vector<CTransactionRef> TakeUncarriable()
    {
        std::vector<CTransactionRef> taken;
        taken.swap(uncarriable);
        return taken;
    }

    /** Whether a staged transaction pegged coins in. */
    bool HasPegIns() const { return !hogex_inputs.empty(); }

    /** Builds the extension block and appends the HogEx to `pblock` and its
     *  entries to the template. `nFees` is the template's running fee total,
     *  left unchanged. Exceptions of the extension-block builder pass on;
     *  std::runtime_error when the previous block cannot be read, or when the
     *  HogEx amount would leave the money range (AddZODETransaction keeps
     *  out what makes it; only a previous block other than the tip could).
     *  Nothing is changed then. */
    void AddHogExTransaction(const CBlockIndex* pIndexPrev, CBlock* pblock, CBlockTemplate* pblocktemplate,
                             const CAmount& nFees);

private:
    /** Whether the peg-in outputs of `pTx` are exactly `pegins`. */
    bool ValidatePegIns(const CTransactionRef& pTx, const std::vector<PegInCoin>& pegins) const;

    //! The extension-block view of the chain the block builds on.
    mw::ICoinsView::Ptr chain_view;
    mw::BlockBuilder::Ptr zode_builder;
    //! What the previous HogEx holds.
    CAmount previous_amount{0};
    std::vector<CTransactionRef> uncarriable;
    //! Peg-ins less peg-outs less extension fees of what is staged: each
    //! term is in the money range, their difference need not fit 64 bits.
    CAmountSum zode_amount_change{0};
    CAmount hogex_fees{0};
    int64_t hogex_sigops{0};
    std::vector<CTxIn> hogex_inputs;
    std::vector<CTxOut> hogex_outputs;
};

}  // namespace ZODE

#endif  // QRV_ZODE_ZODE_MINER_H_
