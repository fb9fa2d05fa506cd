// Block-template assembly: turns the memory pool into a block for mining.
//
// The assembler picks transactions in packages (a transaction with its
// unconfirmed in-pool ancestors) by ancestor fee rate, stops at the block's
// weight, signature-operation and extension-block weight limits and at a
// minimum fee rate, lets the extension-block glue build the extension block
// and its integrating transaction (HogEx), writes the coinbase, and proves
// the result with the block validity test. Beside it, the helpers of the
// mining commands: refreshing a header's time, rebuilding the witness
// commitment after the transaction list changed, and the extra nonce.
//
// Thread safety: CreateNewBlock takes cs_main and then the pool's lock and
// holds both for the whole build; one assembler serves one thread.
#ifndef QRV_NODE_MINER_H_
#define QRV_NODE_MINER_H_

#include <amount.h>
#include <policy/feerate.h>
#include <primitives/block.h>
#include <txmempool.h>
#include <zode/zode_miner.h>

#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index_container.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class CBlockIndex;
class CChainParams;
class CScript;

namespace Consensus {
struct Params;
}

/** Default for -printpriority: log each placed transaction's fee rate. */
static const bool DEFAULT_PRINTPRIORITY = false;

/** The text of the refusal to build the first block with an extension block
 *  without a peg-in: its HogEx would have no input at all. */
extern const char* const FIRST_ZODE_BLOCK_NEEDS_PEGIN;

struct CBlockTemplate {
    CBlock block;
    //! Per transaction of `block.vtx`: the coinbase's entry is minus the
    //! template's total fees, the HogEx's the fees of transactions that live
    //! only in the extension block.
    std::vector<CAmount> vTxFees;
    std::vector<int64_t> vTxSigOpsCost;
    std::vector<unsigned char> vchCoinbaseCommitment;
};

/** A pool entry whose ancestor totals leave out the ancestors already in
 *  the block being assembled. */
struct CTxMemPoolModifiedEntry {
    explicit CTxMemPoolModifiedEntry(CTxMemPool::txiter entry)
        : iter(entry),
          nSizeWithAncestors(entry->GetSizeWithAncestors()),
          nModFeesWithAncestors(entry->GetModFeesWithAncestors()),
          nSigOpCostWithAncestors(entry->GetSigOpCostWithAncestors()),
          nZODEWeightWithAncestors(entry->GetZODEWeightWithAncestors())
    {
    }

    CAmountSum GetModifiedFee() const { return iter->GetModifiedFee(); }
    uint64_t GetSizeWithAncestors() const { return nSizeWithAncestors; }
    CAmountSum GetModFeesWithAncestors() const { return nModFeesWithAncestors; }
    size_t GetTxSize() const { return iter->GetTxSize(); }
    uint64_t GetZODEWeight() const { return iter->GetZODEWeight(); }
    int64_t GetZODEWeightWithAncestors() const { return nZODEWeightWithAncestors; }
    const CTransaction& GetTx() const { return iter->GetTx(); }

    CTxMemPool::txiter iter;
    uint64_t nSizeWithAncestors;
    CAmountSum nModFeesWithAncestors;
    int64_t nSigOpCostWithAncestors;
    int64_t nZODEWeightWithAncestors;
};

/** Orders pool iterators by the address of their entry: a cheap, stable
 *  order for sets of them. */
struct CompareCTxMemPoolIter {
    bool operator()(const CTxMemPool::txiter& a, const CTxMemPool::txiter& b) const { return &(*a) < &(*b); }
};

struct modifiedentry_iter {
    typedef CTxMemPool::txiter result_type;
    result_type operator()(const CTxMemPoolModifiedEntry& entry) const { return entry.iter; }
};

/** Fewer in-pool ancestors first, so that parents precede their children;
 *  then the smaller transaction id. */
struct CompareTxIterByAncestorCount {
    bool operator()(const CTxMemPool::txiter& a, const CTxMemPool::txiter& b) const
    {
        if (a->GetCountWithAncestors() != b->GetCountWithAncestors()) {
            return a->GetCountWithAncestors() < b->GetCountWithAncestors();
        }
        return CompareIteratorByHash()(a, b);
    }
};

typedef boost::multi_index_container<
    CTxMemPoolModifiedEntry,
    boost::multi_index::indexed_by<
        boost::multi_index::ordered_unique<modifiedentry_iter, CompareCTxMemPoolIter>,
        // best first by the reduced ancestor totals
        boost::multi_index::ordered_non_unique<boost::multi_index::tag<ancestor_score>,
                                               boost::multi_index::identity<CTxMemPoolModifiedEntry>,
                                               CompareTxMemPoolEntryByAncestorFee>>>
    indexed_modified_transaction_set;

typedef indexed_modified_transaction_set::nth_index<0>::type::iterator modtxiter;
typedef indexed_modified_transaction_set::index<ancestor_score>::type::iterator modtxscoreiter;

/** Takes one ancestor now in the block out of a modified entry's totals. */
struct update_for_parent_inclusion {
    explicit update_for_parent_inclusion(CTxMemPool::txiter it) : iter(it) {}

    void operator()(CTxMemPoolModifiedEntry& e)
    {
        e.nModFeesWithAncestors -= iter->GetModifiedFee();
        e.nSizeWithAncestors -= iter->GetTxSize();
        e.nSigOpCostWithAncestors -= iter->GetSigOpCost();
        e.nZODEWeightWithAncestors -= iter->GetZODEWeight();
    }

    CTxMemPool::txiter iter;
};

class BlockAssembler
{
public:
    struct Options {
        Options();
        size_t nBlockMaxWeight;
        CFeeRate blockMinFeeRate;
    };

    /** Options from -blockmaxweight and -blockmintxfee. */
    BlockAssembler(CTxMemPool& mempool, const CChainParams& params);
    /** The weight ceiling is clamped to 4000 .. 3996000. */
    BlockAssembler(CTxMemPool& mempool, const CChainParams& params, const Options& options);

    /** A template on the active tip whose coinbase pays `scriptPubKeyIn`.
     *  Throws std::runtime_error when the block fails the validity test, or
     *  with FIRST_ZODE_BLOCK_NEEDS_PEGIN when it would be the first block
     *  with an extension block and no peg-in could be placed; nothing is
     *  written either way. A pool transaction that no block can carry (see
     *  ZODE::Miner::AddZODETransaction) is left out and removed from the
     *  pool with what depends on it, whatever the outcome. */
    std::unique_ptr<CBlockTemplate> CreateNewBlock(const CScript& scriptPubKeyIn);

    /** The weight ceiling in force, after clamping. */
    unsigned int BlockMaxWeight() const { return nBlockMaxWeight; }

    //! Figures of the last template built in this process.
    inline static std::optional<int64_t> m_last_block_num_txs{};
    inline static std::optional<int64_t> m_last_block_weight{};
    inline static std::optional<int64_t> m_last_block_zode_weight{};

private:
    std::unique_ptr<CBlockTemplate> pblocktemplate;
    ZODE::Miner zode_miner;

    bool fIncludeWitness{false};
    bool fIncludeZODE{false};
    unsigned int nBlockMaxWeight;
    CFeeRate blockMinFeeRate;

    uint64_t nBlockWeight{0};
    uint64_t nBlockTx{0};
    uint64_t nBlockSigOpsCost{0};
    uint64_t nBlockZODEWeight{0};
    CAmount nFees{0};
    CTxMemPool::setEntries inBlock;

    int nHeight{0};
    int64_t nLockTimeCutoff{0};
    const CChainParams& chainparams;
    CTxMemPool& m_mempool;

    void resetBlock();
    /** Places one entry; false when the extension-block glue refuses it. */
    bool AddToBlock(CTxMemPool::txiter iter);

    /** Adds packages by ancestor fee rate until the block is full or the
     *  fee floor is reached. */
    void addPackageTxs(int& nPackagesSelected, int& nDescendantsUpdated)
        EXCLUSIVE_LOCKS_REQUIRED(m_mempool.cs);

    /** Whether the package fits the block's weight, signature-operation and
     *  extension-block weight limits. */
    bool TestPackage(uint64_t packageSize, int64_t packageSigOpsCost, int64_t packageZODEWeight) const;
    /** Whether every member is final, carries no witness or extension data
     *  the block may not have yet, and has not failed before. */
    bool TestPackageTransactions(const CTxMemPool::setEntries& package, const CTxMemPool::setEntries& failedTx)
        const;
    void onlyUnconfirmed(CTxMemPool::setEntries& testSet);
    bool SkipMapTxEntry(CTxMemPool::txiter it, indexed_modified_transaction_set& mapModifiedTx,
                        CTxMemPool::setEntries& failedTx) EXCLUSIVE_LOCKS_REQUIRED(m_mempool.cs);
    void SortForBlock(const CTxMemPool::setEntries& package, std::vector<CTxMemPool::txiter>& sortedEntries);
    /** Takes the newly placed entries out of their descendants' totals;
     *  returns the number of descendant updates. */
    int UpdatePackagesForAdded(const CTxMemPool::setEntries& alreadyAdded,
                               indexed_modified_transaction_set& mapModifiedTx) EXCLUSIVE_LOCKS_REQUIRED(m_mempool.cs);
};

/** Raises the header's time to the larger of the parent's median time past
 *  plus one and the network-adjusted time (never lowers it); on networks
 *  with minimum-difficulty blocks the target follows. Returns how many
 *  seconds the time moved. */
int64_t UpdateTime(CBlockHeader* pblock, const Consensus::Params& consensusParams, const CBlockIndex* pindexPrev);

/** Rebuilds the witness commitment and the merkle root after the block's
 *  transactions changed. A coinbase without a commitment gets one when the
 *  chain has segregated witness. Takes cs_main for the parent's lookup. */
void RegenerateCommitments(CBlock& block);

/** Puts the height and a fresh extra nonce into the coinbase and updates
 *  the merkle root; the counter restarts for a new parent.
 *  REQUIRES: cs_main. */
void IncrementExtraNonce(CBlock* pblock, const CBlockIndex* pindexPrev, unsigned int& nExtraNonce);

#endif  // QRV_NODE_MINER_H_
