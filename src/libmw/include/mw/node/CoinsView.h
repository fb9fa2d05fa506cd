// The extension block's coin views: which extension-block outputs are
// unspent, the output MMR and its leaf set, and the extension-block header
// that state belongs to.
//
// One database view (CoinsViewDB) sits on the chain-state database and the
// accumulator files; any number of cache views (CoinsViewCache) stack on it
// or on each other, collect changes (blocks applied or undone, memory-pool
// transactions, a block being built) and push them down one layer at a time
// with Flush. A flush into the database view writes the coin records, new
// accumulator files under the next checkpoint number (made durable before
// Flush returns) and that checkpoint, all database writes into the caller's
// batch; the caller commits the batch, then calls Compact to delete the
// files of older checkpoints.
//
// Invariants:
// - For one output id, a view's actions alternate with the state below: an
//   add only while the output is absent, a spend only while present.
// - A view's leaf set and output MMR describe the same outputs as its coin
//   records: every added output appends one leaf and sets its bit; every
//   spend clears the spent record's bit; an undo rewinds both to the
//   previous header's output count.
// - Only the database view touches the database and the files.
//
// Failures: ValidationException with DUPLICATES ("AddUTXO"), UTXO_MISSING
// ("SpendUTXO", "CheckInputs"), MMR_MISMATCH ("ApplyBlock", "UndoBlock",
// "CheckOutputs"), COUNT_MISMATCH ("ApplyBlock", "CheckOutputs"),
// UTXO_MISMATCH and BLOCK_SUMS ("CheckInputs"), the kernel-sum failures of
// ApplyBlock; file
// and database errors pass through. No view rolls itself back: the caller
// drops a view whose change failed.
//
// Thread safety: none. Shared views are changed only by the validating
// thread under the node's validation lock; block building works on views of
// its own.
#ifndef QRV_LIBMW_MW_NODE_COINSVIEW_H_
#define QRV_LIBMW_MW_NODE_COINSVIEW_H_

#include <mw/common/SaltedHasher.h>
#include <mw/file/FilePath.h>
#include <mw/interfaces/db_interface.h>
#include <mw/mmr/LeafSet.h>
#include <mw/mmr/MMR.h>
#include <mw/mmr/PMMR.h>
#include <mw/mmr/PMMRCache.h>
#include <mw/models/block/Block.h>
#include <mw/models/block/BlockUndo.h>
#include <mw/models/block/Header.h>
#include <mw/models/crypto/Hash.h>
#include <mw/models/tx/Output.h>
#include <mw/models/tx/Transaction.h>
#include <mw/models/tx/UTXO.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class CoinDB;

namespace mw {

// One change to one output: the record added, or null for a spend.
struct CoinAction {
    UTXO::CPtr pUTXO;

    bool IsSpend() const { return pUTXO == nullptr; }
};

// The pending changes of one cache view: per output id, its actions in the
// order they happened.
class CoinsViewUpdates
{
public:
    using ActionMap = std::unordered_map<mw::Hash, std::vector<CoinAction>, SaltedHasher>;

    void AddAction(const mw::Hash& output_id, CoinAction&& action) { m_actions[output_id].push_back(std::move(action)); }
    void AddUTXO(const UTXO::CPtr& pUTXO) { AddAction(pUTXO->GetOutputID(), CoinAction{pUTXO}); }
    void SpendUTXO(const mw::Hash& output_id) { AddAction(output_id, CoinAction{nullptr}); }

    const ActionMap& GetActions() const { return m_actions; }
    void Clear() { m_actions.clear(); }

private:
    ActionMap m_actions;
};

class ICoinsView : public std::enable_shared_from_this<ICoinsView>
{
public:
    using Ptr = std::shared_ptr<ICoinsView>;

    ICoinsView(mw::Header::CPtr pHeader, std::shared_ptr<mw::DBWrapper> pDBWrapper)
        : m_pHeader(std::move(pHeader)), m_pDatabase(std::move(pDBWrapper)) {}
    virtual ~ICoinsView() = default;

    // The extension-block header whose state the view holds; null before
    // the first extension block.
    void SetBestHeader(mw::Header::CPtr pHeader) { m_pHeader = std::move(pHeader); }
    const mw::Header::CPtr& GetBestHeader() const { return m_pHeader; }
    const std::shared_ptr<mw::DBWrapper>& GetDatabase() const { return m_pDatabase; }

    virtual bool IsCache() const = 0;
    // The unspent output with that id; null when it is spent or unknown.
    virtual UTXO::CPtr GetUTXO(const mw::Hash& output_id) const = 0;
    // Takes a child view's changes and header; a database view writes them
    // into pBatch.
    virtual void WriteBatch(const std::unique_ptr<mw::DBBatch>& pBatch, const CoinsViewUpdates& updates,
                            const mw::Header::CPtr& pHeader) = 0;
    virtual ILeafSet::Ptr GetLeafSet() const = 0;
    virtual IMMR::Ptr GetOutputPMMR() const = 0;
    // Whether this layer's latest pending action for the id adds it.
    virtual bool HasCoinInCache(const mw::Hash& output_id) const = 0;
    // Deletes the accumulator files that the latest saved checkpoint
    // superseded (caches forward it down).
    virtual void Compact() const = 0;

    // Whether the block's header states the output count and output MMR
    // root that appending its outputs to this view's output MMR gives; the
    // view does not change. Hashes only, no curve work: a body that is not
    // the one the header commits to is told apart before anything costly.
    // REQUIRES: the view holds the state the block builds on. Throws
    // ValidationException ("CheckOutputs"): MMR_MISMATCH, or COUNT_MISMATCH
    // when the outputs make the header's root but not its count.
    void CheckOutputs(const mw::Block& block) const;

    // Whether every input of the block spends an unspent output of this
    // view, or an output of the block itself, and states that output's
    // commitment and receiver public key byte for byte; the view does not
    // change. Neither is signed, and the header commits to them only
    // through the outputs they name: an input stating more than its coin
    // holds creates coins, one stating another key takes another's coin.
    // A failure tells which it is, from what the header commits to (kernels
    // and outputs by their roots, the outputs spent by the leaf-set root):
    // when the body the header commits to, with each spent output stated as
    // it is, also breaks the kernel sums, no body can make the header valid
    // (BLOCK_SUMS); otherwise a body with these inputs is not the header's
    // (UTXO_MISSING for an input naming no unspent output, UTXO_MISMATCH
    // for one stating other bytes; the first failing input's).
    // REQUIRES: the view holds the state the block builds on. Throws
    // ValidationException (BLOCK_SUMS, UTXO_MISSING, UTXO_MISMATCH) from
    // "CheckInputs"; file and database errors pass through.
    void CheckInputs(const mw::Block& block) const;

protected:
    // CheckInputs, giving what it read: the unspent output of this view
    // that each input spends, in input order (null for an output the block
    // itself creates).
    std::vector<UTXO::CPtr> SpentCoins(const mw::Block& block) const;

    mw::Header::CPtr m_pHeader;
    std::shared_ptr<mw::DBWrapper> m_pDatabase;
};

class CoinsViewCache : public ICoinsView
{
public:
    using Ptr = std::shared_ptr<CoinsViewCache>;

    // An empty layer over pBase, with its header and database.
    explicit CoinsViewCache(const ICoinsView::Ptr& pBase);

    bool IsCache() const override { return true; }
    UTXO::CPtr GetUTXO(const mw::Hash& output_id) const override;
    // Adopts the child's header and appends its actions to this layer's.
    void WriteBatch(const std::unique_ptr<mw::DBBatch>& pBatch, const CoinsViewUpdates& updates,
                    const mw::Header::CPtr& pHeader) override;
    ILeafSet::Ptr GetLeafSet() const override { return m_pLeafSet; }
    IMMR::Ptr GetOutputPMMR() const override { return m_pOutputPMMR; }
    bool HasCoinInCache(const mw::Hash& output_id) const override;
    // Whether this layer's latest pending action for the id spends it.
    bool HasSpendInCache(const mw::Hash& output_id) const;
    void Compact() const override { m_pBase->Compact(); }

    // Makes the block's header the view's, adds its outputs and spends its
    // inputs (outputs first), and returns what undoing it needs. First, on
    // the view as it is, each input against the output it spends, as
    // CheckInputs does (UTXO_MISSING, UTXO_MISMATCH, or BLOCK_SUMS for a
    // header no body can make valid). Then a body that is not the one the
    // header commits to fails before any rule judges it: an output root
    // (compared before the outputs are recorded) or leaf-set root other
    // than the header's, or a kernel root other than the header's once the
    // kernel sums failed (MMR_MISMATCH), a second spend of one output
    // (UTXO_MISSING).
    // The header's own body may then fail the rules: an output count other
    // than the one of the header's output root (COUNT_MISMATCH), an output
    // that is unspent already (DUPLICATES), the kernel sums against the
    // current header's offset (BLOCK_SUMS, or CryptoException).
    // REQUIRES: pBlock is not null.
    mw::BlockUndo::CPtr ApplyBlock(const mw::Block::CPtr& pBlock);
    // Restores the outputs the block spent, spends those it added, rewinds
    // the accumulators to the previous header and checks them against it
    // (without a previous header: back to empty, nothing checked).
    // REQUIRES: pUndo is not null.
    void UndoBlock(const mw::BlockUndo::CPtr& pUndo);
    // Adds the transaction's outputs at the memory-pool height (2147483647),
    // then spends its inputs.
    void AddTx(const mw::Transaction::CPtr& pTx);
    // Aggregates the transactions, applies them to this view (which the
    // caller then drops) and returns the block with its header; the view's
    // own header does not change.
    mw::Block::CPtr BuildNextBlock(uint64_t height, const std::vector<mw::Transaction::CPtr>& transactions);

    // Pushes this layer's changes into the base. Into the database view it
    // writes the accumulator files of the next checkpoint and puts every
    // database change into pBatch. Skipped only while neither this view nor
    // its base has a header (nothing can have changed then).
    void Flush(const std::unique_ptr<mw::DBBatch>& pBatch);

    const ICoinsView::Ptr& GetBase() const { return m_pBase; }

private:
    void AddUTXO(uint64_t header_height, const Output& output);
    // DUPLICATES ("AddUTXO") when the output is unspent in this view.
    void RefuseUnspent(const mw::Hash& output_id) const;
    // Records the output, whose leaf the output MMR holds at leafIdx, as
    // unspent.
    void AddUnspent(uint64_t header_height, const mmr::LeafIndex& leafIdx, const Output& output);
    UTXO SpendUTXO(const mw::Hash& output_id);
    // Spends `utxo`, the unspent record of this view under `output_id`;
    // UTXO_MISSING ("SpendUTXO") when its leaf is spent already.
    UTXO SpendUTXO(const mw::Hash& output_id, const UTXO& utxo);
    void CheckAgainst(const mw::Header& header, const char* function) const;

    ICoinsView::Ptr m_pBase;
    LeafSetCache::Ptr m_pLeafSet;
    PMMRCache::Ptr m_pOutputPMMR;
    std::shared_ptr<CoinsViewUpdates> m_pUpdates;
};

class CoinsViewDB : public ICoinsView
{
public:
    using Ptr = std::shared_ptr<CoinsViewDB>;

    // Opens the state of the latest saved checkpoint: its leaf-set, prune
    // and hash files in `datadir` (checkpoint 0, created empty, when none was
    // saved). pBestHeader is the extension-block header of the block the
    // coin database names as its best (null when it has none).
    static Ptr Open(const FilePath& datadir, const mw::Header::CPtr& pBestHeader,
                    const std::shared_ptr<mw::DBWrapper>& pDBWrapper);

    bool IsCache() const override { return false; }
    UTXO::CPtr GetUTXO(const mw::Hash& output_id) const override;
    // Writes the coin changes into pBatch (which must not be null); the
    // accumulators reach their files through the caches' flush.
    void WriteBatch(const std::unique_ptr<mw::DBBatch>& pBatch, const CoinsViewUpdates& updates,
                    const mw::Header::CPtr& pHeader) override;
    ILeafSet::Ptr GetLeafSet() const override { return m_pLeafSet; }
    IMMR::Ptr GetOutputPMMR() const override { return m_pOutputPMMR; }
    bool HasCoinInCache(const mw::Hash&) const override { return false; }
    void Compact() const override;

private:
    CoinsViewDB(mw::Header::CPtr pHeader, std::shared_ptr<mw::DBWrapper> pDBWrapper, LeafSet::Ptr pLeafSet,
                PMMR::Ptr pOutputPMMR)
        : ICoinsView(std::move(pHeader), std::move(pDBWrapper)),
          m_pLeafSet(std::move(pLeafSet)),
          m_pOutputPMMR(std::move(pOutputPMMR)) {}

    void SpendUTXO(CoinDB& coinDB, const mw::Hash& output_id) const;

    LeafSet::Ptr m_pLeafSet;
    PMMR::Ptr m_pOutputPMMR;
};

}  // namespace mw

#endif  // QRV_LIBMW_MW_NODE_COINSVIEW_H_
