// The memory pool: the node's unconfirmed transactions, each kept as a
// CTxMemPoolEntry with the figures that the pool's algorithms need without
// recomputation (fee, sizes, extension-block weight, and running totals
// over its in-pool ancestors and descendants), under five indexes: by id,
// by witness id, by descendant score (eviction), by entry time (expiry) and
// by ancestor score (block assembly).
//
// Beside the entries the pool keeps the graph of in-pool dependencies, the
// spend and creation maps of transparent outpoints and extension-block
// output ids, prioritisation deltas, the rolling minimum fee, the ids of
// local transactions not yet relayed, and a cache of the extension-block
// transactions that recently left for a block, by kernel id, so that a
// disconnected block can give them back.
//
// Also here: the pool's coin view (CCoinsViewMemPool) and the queue of
// transactions of disconnected blocks (DisconnectedBlockTransactions).
//
// Thread safety: the pool's recursive mutex `cs` guards everything but the
// change counter (atomic); it is taken after cs_main. Operations documented
// as "locks" take it themselves; all others require it held. The fee
// estimator is called with `cs` held. recentTxsByKernel also has its own
// lock, so block disconnection may read it without `cs`.
#ifndef QRV_TXMEMPOOL_H_
#define QRV_TXMEMPOOL_H_

#include <amount.h>
#include <coins.h>
#include <consensus/consensus.h>
#include <crypto/siphash.h>
#include <mw/models/crypto/Hash.h>
#include <policy/feerate.h>
#include <primitives/transaction.h>
#include <sync.h>
#include <uint256.h>

#include <caches/internal/cache.h>
#include <caches/internal/fifo_cache_policy.h>

#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/sequenced_index.hpp>
#include <boost/multi_index_container.hpp>
#include <boost/optional.hpp>
#include <boost/signals2/signal.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

class CBlock;
class CBlockIndex;
class CBlockPolicyEstimator;
class DisconnectedBlockTransactions;

/** Default for -mempoolexpiry, in hours. */
static const unsigned int DEFAULT_MEMPOOL_EXPIRY = 336;
/** Capacity of the pool's cache of recently mined extension-block
 *  transactions, in transactions. */
static const unsigned int DEFAULT_MEMPOOL_ZODE_CACHE_SIZE = 1000;
/** The most memory the transactions of disconnected blocks may hold while
 *  they wait to return to the pool, in kilobytes. */
static const unsigned int MAX_DISCONNECTED_TX_POOL_SIZE = 20000;

/** Where the relative lock times (BIP68) of a pool transaction stand. The
 *  lock checks compute and test them; the entry only stores them. */
struct LockPoints {
    //! The locks are met for a block whose height is above this.
    int height{0};
    //! The locks are met for a block whose parent's median time past is
    //! above this.
    int64_t time{0};
    //! The highest block that holds one of the spent coins: the values stay
    //! valid while the active chain contains it. Not owned; may be null.
    CBlockIndex* maxInputBlock{nullptr};
};

/** Orders entries, references or iterators to them by transaction id (the
 *  stored bytes from the first on). */
struct CompareIteratorByHash {
    template <typename T>
    bool operator()(const std::reference_wrapper<T>& a, const std::reference_wrapper<T>& b) const
    {
        return a.get().GetTx().GetHash() < b.get().GetTx().GetHash();
    }
    template <typename T>
    bool operator()(const T& a, const T& b) const
    {
        return a->GetTx().GetHash() < b->GetTx().GetHash();
    }
};

/**
 * One pool transaction with its cached figures.
 *
 * The "with ancestors" totals cover the entry and all its in-pool
 * ancestors, the "with descendants" totals the entry and all its in-pool
 * descendants; the pool keeps them equal to the sums over those sets
 * (except for re-admitted transactions during a reorganisation, until the
 * pool re-links them). Counts stay at least 1 and no total goes negative.
 *
 * The virtual size is computed on every call from the cached weight and
 * signature-operation cost and the -bytespersigop setting. Extension-block
 * weight is counted apart and never enters the virtual size; a transaction
 * that lives only in the extension block and pegs nothing out has virtual
 * size 0.
 */
class CTxMemPoolEntry
{
public:
    typedef std::reference_wrapper<const CTxMemPoolEntry> CTxMemPoolEntryRef;
    // Ordered by transaction id: several pool walks take their first
    // element from this order.
    typedef std::set<CTxMemPoolEntryRef, CompareIteratorByHash> Parents;
    typedef std::set<CTxMemPoolEntryRef, CompareIteratorByHash> Children;

private:
    const CTransactionRef tx;
    mutable Parents m_parents;
    mutable Children m_children;
    // Modified fees and their totals are exact sums: a prioritisation delta
    // may be any 64-bit amount, so they can leave the 64-bit range, and a
    // held (saturated) total would not return to its value when the terms
    // that pushed it there leave again. (Kept together, where the 16-byte
    // alignment of the sums costs no padding.)
    CAmountSum nModFeesWithDescendants;
    CAmountSum nModFeesWithAncestors;
    const CAmount nFee;            //!< fee as admission determined it
    const uint64_t nTxWeight;      //!< GetTransactionWeight, peg-ins and peg-outs included
    const uint64_t zode_weight;    //!< extension-block weight of the body
    const uint64_t nUsageSize;     //!< heap bytes of the shared transaction
    const int64_t nTime;           //!< entry time, seconds since the epoch
    const unsigned int entryHeight; //!< active chain height at entry
    const bool spendsCoinbase;     //!< spends a coinbase or peg-out output
    const int64_t sigOpCost;       //!< total signature-operation cost
    int64_t feeDelta{0};           //!< prioritisation delta
    LockPoints lockPoints;

    uint64_t nCountWithDescendants{1};
    uint64_t nSizeWithDescendants;
    uint64_t nZODEWeightWithDescendants;

    uint64_t nCountWithAncestors{1};
    uint64_t nSizeWithAncestors;
    int64_t nSigOpCostWithAncestors;
    int64_t nZODEWeightWithAncestors;

public:
    CTxMemPoolEntry(const CTransactionRef& _tx, const CAmount& _nFee, int64_t _nTime, unsigned int _entryHeight,
                    bool _spendsCoinbase, int64_t _sigOpsCost, LockPoints lp);

    const CTransaction& GetTx() const { return *this->tx; }
    CTransactionRef GetSharedTx() const { return this->tx; }
    const CAmount& GetFee() const { return nFee; }
    /** The virtual size at the current -bytespersigop setting. */
    size_t GetTxSize() const;
    size_t GetTxWeight() const { return nTxWeight; }
    uint64_t GetZODEWeight() const { return zode_weight; }
    std::chrono::seconds GetTime() const { return std::chrono::seconds{nTime}; }
    unsigned int GetHeight() const { return entryHeight; }
    int64_t GetSigOpCost() const { return sigOpCost; }
    //! The fee with the prioritisation delta, exactly.
    CAmountSum GetModifiedFee() const { return CAmountSum{nFee} + feeDelta; }
    int64_t GetFeeDelta() const { return feeDelta; }
    size_t DynamicMemoryUsage() const { return nUsageSize; }
    const LockPoints& GetLockPoints() const { return lockPoints; }

    /** Adds the values to the descendant totals. */
    void UpdateDescendantState(int64_t modifySize, CAmountSum modifyFee, int64_t modifyCount, int64_t modifyZODEWeight);
    /** Adds the values to the ancestor totals. */
    void UpdateAncestorState(int64_t modifySize, CAmountSum modifyFee, int64_t modifyCount, int64_t modifySigOps,
                             int64_t modifyZODEWeight);
    /** Sets the prioritisation delta to `newFeeDelta` (the new absolute
     *  value) and moves both modified-fee totals by the difference. */
    void UpdateFeeDelta(int64_t newFeeDelta);
    void UpdateLockPoints(const LockPoints& lp);

    uint64_t GetCountWithDescendants() const { return nCountWithDescendants; }
    uint64_t GetSizeWithDescendants() const { return nSizeWithDescendants; }
    CAmountSum GetModFeesWithDescendants() const { return nModFeesWithDescendants; }
    uint64_t GetZODEWeightWithDescendants() const { return nZODEWeightWithDescendants; }

    bool GetSpendsCoinbase() const { return spendsCoinbase; }

    uint64_t GetCountWithAncestors() const { return nCountWithAncestors; }
    uint64_t GetSizeWithAncestors() const { return nSizeWithAncestors; }
    CAmountSum GetModFeesWithAncestors() const { return nModFeesWithAncestors; }
    int64_t GetSigOpCostWithAncestors() const { return nSigOpCostWithAncestors; }
    uint64_t GetZODEWeightWithAncestors() const { return static_cast<uint64_t>(nZODEWeightWithAncestors); }

    const Parents& GetMemPoolParentsConst() const { return m_parents; }
    const Children& GetMemPoolChildrenConst() const { return m_children; }
    //! For the pool only: the links change under the pool's lock.
    Parents& GetMemPoolParents() const { return m_parents; }
    Children& GetMemPoolChildren() const { return m_children; }

    //! Position in the pool's vTxHashes.
    mutable size_t vTxHashesIdx{0};
    //! The epoch in which a traversal last visited the entry.
    mutable uint64_t m_epoch{0};
};

// Modifiers applied through the pool's container, so that every sorted
// index re-positions the entry.
struct update_descendant_state {
    update_descendant_state(int64_t _modifySize, CAmountSum _modifyFee, int64_t _modifyCount, int64_t _modifyZODEWeight)
        : modifySize(_modifySize), modifyFee(_modifyFee), modifyCount(_modifyCount), modifyZODEWeight(_modifyZODEWeight)
    {
    }

    void operator()(CTxMemPoolEntry& e) { e.UpdateDescendantState(modifySize, modifyFee, modifyCount, modifyZODEWeight); }

private:
    int64_t modifySize;
    CAmountSum modifyFee;
    int64_t modifyCount;
    int64_t modifyZODEWeight;
};

struct update_ancestor_state {
    update_ancestor_state(int64_t _modifySize, CAmountSum _modifyFee, int64_t _modifyCount, int64_t _modifySigOpsCost,
                          int64_t _modifyZODEWeight)
        : modifySize(_modifySize), modifyFee(_modifyFee), modifyCount(_modifyCount), modifySigOpsCost(_modifySigOpsCost),
          modifyZODEWeight(_modifyZODEWeight)
    {
    }

    void operator()(CTxMemPoolEntry& e)
    {
        e.UpdateAncestorState(modifySize, modifyFee, modifyCount, modifySigOpsCost, modifyZODEWeight);
    }

private:
    int64_t modifySize;
    CAmountSum modifyFee;
    int64_t modifyCount;
    int64_t modifySigOpsCost;
    int64_t modifyZODEWeight;
};

struct update_fee_delta {
    explicit update_fee_delta(int64_t _feeDelta) : feeDelta(_feeDelta) {}

    void operator()(CTxMemPoolEntry& e) { e.UpdateFeeDelta(feeDelta); }

private:
    int64_t feeDelta;
};

struct update_lock_points {
    explicit update_lock_points(const LockPoints& _lp) : lp(_lp) {}

    void operator()(CTxMemPoolEntry& e) { e.UpdateLockPoints(lp); }

private:
    const LockPoints& lp;
};

/** Key extractor of the transaction id. */
struct mempoolentry_txid {
    typedef uint256 result_type;
    result_type operator()(const CTxMemPoolEntry& entry) const { return entry.GetTx().GetHash(); }
    result_type operator()(const CTransactionRef& tx) const { return tx->GetHash(); }
};

/** Key extractor of the witness id. */
struct mempoolentry_wtxid {
    typedef uint256 result_type;
    result_type operator()(const CTxMemPoolEntry& entry) const { return entry.GetTx().GetWitnessHash(); }
    result_type operator()(const CTransactionRef& tx) const { return tx->GetWitnessHash(); }
};

/** Hashes 256-bit ids with SipHash under two keys drawn at random for each
 *  hasher, so that nobody can choose ids that collide in a node's tables. */
class SaltedTxidHasher
{
private:
    const uint64_t k0, k1;

public:
    SaltedTxidHasher();

    size_t operator()(const uint256& txid) const { return SipHashUint256(k0, k1, txid); }
};

// Fee-rate comparisons work on products in double precision, never on
// quotients: fee1/size1 < fee2/size2 is tested as fee1*size2 < fee2*size1,
// so a size of 0 needs no special case.

/** Eviction order, lowest score first: an entry scores with the higher of
 *  its own fee rate and its descendant package's; equal scores put the
 *  newer entry first. */
class CompareTxMemPoolEntryByDescendantScore
{
public:
    bool operator()(const CTxMemPoolEntry& a, const CTxMemPoolEntry& b) const
    {
        double a_mod_fee, a_size, b_mod_fee, b_size;
        GetModFeeAndSize(a, a_mod_fee, a_size);
        GetModFeeAndSize(b, b_mod_fee, b_size);

        const double f1 = a_mod_fee * b_size;
        const double f2 = a_size * b_mod_fee;
        if (f1 == f2) return a.GetTime() >= b.GetTime();
        return f1 < f2;
    }

    /** The (fee, size) pair an entry scores with. */
    void GetModFeeAndSize(const CTxMemPoolEntry& a, double& mod_fee, double& size) const
    {
        const double f1 = (double)a.GetModifiedFee() * a.GetSizeWithDescendants();
        const double f2 = (double)a.GetModFeesWithDescendants() * a.GetTxSize();
        if (f2 > f1) {
            mod_fee = a.GetModFeesWithDescendants();
            size = a.GetSizeWithDescendants();
        } else {
            mod_fee = a.GetModifiedFee();
            size = a.GetTxSize();
        }
    }
};

/** Listing order, highest first: the plain fee rate (prioritisation deltas
 *  ignored), then the higher transaction id. */
class CompareTxMemPoolEntryByScore
{
public:
    bool operator()(const CTxMemPoolEntry& a, const CTxMemPoolEntry& b) const
    {
        const double f1 = (double)a.GetFee() * b.GetTxSize();
        const double f2 = (double)b.GetFee() * a.GetTxSize();
        if (f1 == f2) return b.GetTx().GetHash() < a.GetTx().GetHash();
        return f1 > f2;
    }
};

/** Expiry order, oldest first. */
class CompareTxMemPoolEntryByEntryTime
{
public:
    bool operator()(const CTxMemPoolEntry& a, const CTxMemPoolEntry& b) const { return a.GetTime() < b.GetTime(); }
};

/** Mining order, highest score first: an entry scores with the lower of its
 *  own fee rate and its ancestor package's; equal scores put the smaller
 *  transaction id first. Generic over the record type, so that block
 *  assembly can order its own records with adjusted ancestor totals. */
class CompareTxMemPoolEntryByAncestorFee
{
public:
    template <typename T>
    bool operator()(const T& a, const T& b) const
    {
        double a_mod_fee, a_size, b_mod_fee, b_size;
        GetModFeeAndSize(a, a_mod_fee, a_size);
        GetModFeeAndSize(b, b_mod_fee, b_size);

        const double f1 = a_mod_fee * b_size;
        const double f2 = a_size * b_mod_fee;
        if (f1 == f2) return a.GetTx().GetHash() < b.GetTx().GetHash();
        return f1 > f2;
    }

    template <typename T>
    void GetModFeeAndSize(const T& a, double& mod_fee, double& size) const
    {
        const double f1 = (double)a.GetModifiedFee() * a.GetSizeWithAncestors();
        const double f2 = (double)a.GetModFeesWithAncestors() * a.GetTxSize();
        if (f1 > f2) {
            mod_fee = a.GetModFeesWithAncestors();
            size = a.GetSizeWithAncestors();
        } else {
            mod_fee = a.GetModifiedFee();
            size = a.GetTxSize();
        }
    }
};

// Index tags.
struct descendant_score {};
struct entry_time {};
struct ancestor_score {};
struct index_by_wtxid {};

/** What the pool tells callers outside it about one transaction; an
 *  independent copy. A default record stands for a transaction the pool
 *  does not hold. */
struct TxMempoolInfo {
    CTransactionRef tx;
    std::chrono::seconds m_time{0};
    //! The fee without the prioritisation delta.
    CAmount fee{0};
    uint64_t vsize{0};
    uint64_t zode_weight{0};
    int64_t nFeeDelta{0};
};

/** Why a transaction left the pool; listeners receive the value. */
enum class MemPoolRemovalReason {
    EXPIRY,    //!< expired by Expire
    SIZELIMIT, //!< evicted by TrimToSize
    REORG,     //!< invalid after a reorganisation, or evicted from the re-admission queue
    BLOCK,     //!< confirmed by a block
    CONFLICT,  //!< conflicts with a block's transaction
    REPLACED,  //!< replaced by a transaction paying more
};

/**
 * The memory pool. Admission is the only producer of ordinary entries;
 * block connection and disconnection drive removal and re-linking.
 *
 * Link invariant: for every pair of pool transactions where one spends an
 * output (transparent or extension-block) created by the other, the
 * spender lists the creator among its parents and the creator the spender
 * among its children; no other links exist. Between the re-admission of a
 * disconnected block's transactions and UpdateTransactionsFromBlock those
 * transactions do not yet list their pool children.
 */
class CTxMemPool
{
protected:
    //! One call in about 2^32 / nCheckFrequency runs the consistency check.
    uint32_t nCheckFrequency GUARDED_BY(cs);
    std::atomic<unsigned int> nTransactionsUpdated{0};
    CBlockPolicyEstimator* minerPolicyEstimator;

    uint64_t totalTxSize GUARDED_BY(cs);
    //! Entries' transaction usage plus 64 bytes per parent or child link.
    uint64_t cachedInnerUsage GUARDED_BY(cs);

    mutable int64_t lastRollingFeeUpdate GUARDED_BY(cs);
    mutable bool blockSinceLastRollingFeeBump GUARDED_BY(cs);
    //! Mottlins per 1000 virtual bytes.
    mutable double rollingMinimumFeeRate GUARDED_BY(cs);
    mutable uint64_t m_epoch GUARDED_BY(cs){0};
    mutable bool m_has_epoch_guard GUARDED_BY(cs){false};

    mutable uint64_t m_sequence_number GUARDED_BY(cs){1};

    bool m_is_loaded GUARDED_BY(cs){false};

public:
    /** Seconds in which the rolling minimum fee halves when the pool is at
     *  least half full. */
    static const int ROLLING_FEE_HALFLIFE = 60 * 60 * 12;

    typedef boost::multi_index_container<
        CTxMemPoolEntry,
        boost::multi_index::indexed_by<
            // by transaction id
            boost::multi_index::hashed_unique<mempoolentry_txid, SaltedTxidHasher>,
            // by witness id
            boost::multi_index::hashed_unique<boost::multi_index::tag<index_by_wtxid>, mempoolentry_wtxid,
                                              SaltedTxidHasher>,
            // by descendant score: eviction
            boost::multi_index::ordered_non_unique<boost::multi_index::tag<descendant_score>,
                                                   boost::multi_index::identity<CTxMemPoolEntry>,
                                                   CompareTxMemPoolEntryByDescendantScore>,
            // by entry time: expiry
            boost::multi_index::ordered_non_unique<boost::multi_index::tag<entry_time>,
                                                   boost::multi_index::identity<CTxMemPoolEntry>,
                                                   CompareTxMemPoolEntryByEntryTime>,
            // by ancestor score: block assembly
            boost::multi_index::ordered_non_unique<boost::multi_index::tag<ancestor_score>,
                                                   boost::multi_index::identity<CTxMemPoolEntry>,
                                                   CompareTxMemPoolEntryByAncestorFee>>>
        indexed_transaction_set;

    /** The pool's lock. Taken after cs_main wherever both are held. */
    mutable RecursiveMutex cs;
    indexed_transaction_set mapTx GUARDED_BY(cs);

    using txiter = indexed_transaction_set::nth_index<0>::type::const_iterator;
    //! One element per entry, in no particular order.
    std::vector<std::pair<uint256, txiter>> vTxHashes GUARDED_BY(cs);

    typedef std::set<txiter, CompareIteratorByHash> setEntries;

    uint64_t CalculateDescendantMaximum(txiter entry) const EXCLUSIVE_LOCKS_REQUIRED(cs);

private:
    typedef std::map<txiter, setEntries, CompareIteratorByHash> cacheMap;

    void UpdateParent(txiter entry, txiter parent, bool add) EXCLUSIVE_LOCKS_REQUIRED(cs);
    void UpdateChild(txiter entry, txiter child, bool add) EXCLUSIVE_LOCKS_REQUIRED(cs);

    std::vector<indexed_transaction_set::const_iterator> GetSortedDepthAndScore() const EXCLUSIVE_LOCKS_REQUIRED(cs);

    /** Local transactions not yet known to have reached a peer. */
    std::set<uint256> m_unbroadcast_txids GUARDED_BY(cs);

public:
    //! Every output spent by a pool transaction (a transparent outpoint or
    //! an extension-block output id) and its spender.
    std::map<OutputIndex, const CTransaction*> mapNextTx GUARDED_BY(cs);
    //! Every extension-block output created by a pool transaction and its
    //! creator; one creator per output (admission refuses a second).
    std::map<mw::Hash, const CTransaction*> mapTxOutputs_ZODE GUARDED_BY(cs);
    //! Extension-block transactions that recently left for a block or a
    //! reorganisation, by each of their kernel ids. Has its own lock.
    caches::fixed_sized_cache<mw::Hash, CTransactionRef, caches::FIFOCachePolicy> recentTxsByKernel;
    //! Prioritisation deltas by transaction id, present or not.
    std::map<uint256, CAmount> mapDeltas GUARDED_BY(cs);

    /** Told of every removal except those a block confirms, with the
     *  transaction, the reason and the sequence number the removal took,
     *  while `cs` is held. Node start-up connects it to the validation
     *  events (TransactionRemovedFromMempool), which deliver it later on
     *  their own thread. */
    boost::signals2::signal<void(const CTransactionRef&, MemPoolRemovalReason, uint64_t)> NotifyEntryRemoved;

    /** An empty pool feeding `estimator` (not owned; null: none). */
    explicit CTxMemPool(CBlockPolicyEstimator* estimator = nullptr);
    ~CTxMemPool();

    CTxMemPool(const CTxMemPool&) = delete;
    CTxMemPool& operator=(const CTxMemPool&) = delete;

    /** The consistency check: recomputes every cached figure of the pool and
     *  replays all pool transactions on a layer over `pcoins`, whose next
     *  block has height `spendheight`. Runs on about one call in
     *  1 / frequency (setSanityCheck); a violated invariant ends the process
     *  with the text of the failed condition. Locks. */
    void check(const CCoinsViewCache* pcoins, int spendheight) const;
    /** Sets the share of check calls that run. */
    void setSanityCheck(double dFrequency = 1.0)
    {
        LOCK(cs);
        nCheckFrequency = static_cast<uint32_t>(dFrequency * 4294967295.0);
    }

    /** Inserts an entry whose complete in-pool ancestor set the caller has
     *  computed; checks nothing. A conflicting spend already in the pool
     *  keeps its place: callers remove conflicts first. */
    void addUnchecked(const CTxMemPoolEntry& entry, setEntries& setAncestors, bool validFeeEstimate = true)
        EXCLUSIVE_LOCKS_REQUIRED(cs);
    /** The same, computing the ancestors without limits. */
    void addUnchecked(const CTxMemPoolEntry& entry, bool validFeeEstimate = true) EXCLUSIVE_LOCKS_REQUIRED(cs);

    /** Removes a transaction and all its in-pool descendants; for a
     *  transaction the pool does not hold, the pool transactions spending
     *  its outputs and their descendants. */
    void removeRecursive(const CTransaction& tx, MemPoolRemovalReason reason) EXCLUSIVE_LOCKS_REQUIRED(cs);

    /** What removeForReorg asks of the chain for one pool transaction:
     *  whether it is still final and its relative locks are met in the next
     *  block. `lp` holds the entry's lock points; when they no longer hold
     *  for the active chain the check recomputes them into `lp` and sets
     *  `lp_recomputed`. */
    using ReorgLockCheck = std::function<bool(const CTransaction& tx, LockPoints& lp, bool& lp_recomputed)>;

    /** After a reorganisation: removes, with their descendants, the
     *  transactions that `lock_check` refuses, every transaction with an
     *  extension-block part when the next block cannot carry an extension
     *  block (`zode_active` false: the tip went back below activation),
     *  those spending an extension-block output that neither the pool nor
     *  `pcoins` has any more, and those spending a coinbase output less than
     *  100 or a peg-out output less than 6 blocks deep at `nMemPoolHeight`
     *  (the new tip's height + 1), or a coin that `pcoins` no longer has.
     *  Recomputed lock points are stored in the entries. */
    void removeForReorg(const CCoinsViewCache* pcoins, unsigned int nMemPoolHeight, bool zode_active,
                        const ReorgLockCheck& lock_check)
        EXCLUSIVE_LOCKS_REQUIRED(cs);

    /** Whether `tx` spends an extension-block output that no pool
     *  transaction creates and `coins` does not hold. A disconnected block
     *  gives its extension-block transactions back only from the pool's
     *  cache of recently mined ones, so a transaction whose parent came back
     *  without its extension-block part (the cache lost it to a restart or
     *  its capacity, or never held it) loses its input, unlike a
     *  transparent child, which leaves with its parent. */
    bool SpendsMissingZODEOutput(const CTransaction& tx, const CCoinsViewCache& coins) const
        EXCLUSIVE_LOCKS_REQUIRED(cs);

    /** Whether `tx` creates an extension-block output that `coins` holds
     *  unspent. No block can carry it then: a block adds its outputs before
     *  it spends its inputs, and refuses an output that is unspent already
     *  (even one that the same block spends). A disconnected block gives the
     *  outputs it spent back, so a pool transaction that created one of them
     *  anew while it was spent can no longer be mined. */
    static bool CreatesHeldZODEOutput(const CTransaction& tx, const CCoinsViewCache& coins);

    /** After a reorganisation, before the transactions of disconnected
     *  blocks are offered back: removes, with their descendants, the pool
     *  transactions that create an extension-block output `coins` holds
     *  unspent (CreatesHeldZODEOutput). First, so that a returning spender
     *  of such an output spends the chain's and is not taken for a child of
     *  the pool transaction that leaves. */
    void removeCreatorsOfHeldOutputs(const CCoinsViewCache& coins) EXCLUSIVE_LOCKS_REQUIRED(cs);

    /** Removes every pool transaction spending an output that `tx` spends,
     *  with its descendants. */
    void removeConflicts(const CTransaction& tx) EXCLUSIVE_LOCKS_REQUIRED(cs);

    /** Removes what a newly connected block confirms (its transactions, and
     *  pool transactions sharing a kernel with its extension block) or
     *  conflicts with; feeds the estimator first; drops the confirmed
     *  transactions from `disconnectpool` (may be null). Conflicts are, with
     *  their descendants: spenders of what the block's transactions spend;
     *  pool transactions spending an extension-block output the block spends
     *  or creating one the block creates; and spenders of the extension-block
     *  outputs of a transaction taken as confirmed that the block does not
     *  create (the block holds its kernel or its id, but another body). */
    void removeForBlock(const CBlock& block, unsigned int nBlockHeight,
                        DisconnectedBlockTransactions* disconnectpool = nullptr) EXCLUSIVE_LOCKS_REQUIRED(cs);

    /** Empties the pool; deltas, the unbroadcast set, the kernel cache and
     *  the sequence number stay. Raises no events. Locks. */
    void clear();
    void _clear() EXCLUSIVE_LOCKS_REQUIRED(cs);

    /** Whether hasha should be announced before hashb: parents before
     *  children, then by plain fee rate. Locks. */
    bool CompareDepthAndScore(const uint256& hasha, const uint256& hashb, bool wtxid = false);
    /** Every transaction id in depth-and-score order. Locks. */
    void queryHashes(std::vector<uint256>& vtxid) const;
    /** Whether a pool transaction spends the outpoint or extension-block
     *  output. Locks. */
    bool isSpent(const OutputIndex& outpoint) const;
    unsigned int GetTransactionsUpdated() const;
    void AddTransactionsUpdated(unsigned int n);
    /** True when no input of `tx` spends an output created by a pool
     *  transaction. Transparent inputs take the lock once each. */
    bool HasNoInputsOf(const CTransaction& tx) const EXCLUSIVE_LOCKS_REQUIRED(cs);

    /** Adds `nFeeDelta` to the transaction's prioritisation delta, present
     *  or not, and logs it. False, and nothing changed, when the total
     *  delta would leave the 64-bit range. Locks. */
    bool PrioritiseTransaction(const uint256& hash, const CAmount& nFeeDelta);
    /** Adds the recorded delta of `hash`, if any, to `fee`. */
    void ApplyDelta(const uint256& hash, CAmountSum& fee) const EXCLUSIVE_LOCKS_REQUIRED(cs);
    void ClearPrioritisation(const uint256& hash) EXCLUSIVE_LOCKS_REQUIRED(cs);

    /** The pool transaction spending `outpoint`, or null. */
    const CTransaction* GetConflictTx(const OutputIndex& outpoint) const EXCLUSIVE_LOCKS_REQUIRED(cs);
    /** The pool transaction creating the extension-block output `output_id`,
     *  or null. No block can hold two transactions that create one output:
     *  a second creator conflicts with the first as a second spender of one
     *  coin does. */
    const CTransaction* GetCreatorTx(const mw::Hash& output_id) const EXCLUSIVE_LOCKS_REQUIRED(cs);

    /** The entry of a transaction id, if present. */
    boost::optional<txiter> GetIter(const uint256& txid) const EXCLUSIVE_LOCKS_REQUIRED(cs);
    /** The entry that created the output `input` spends, if it is in the
     *  pool. */
    boost::optional<txiter> GetIter(const CTxInput& input) const EXCLUSIVE_LOCKS_REQUIRED(cs);

    /** The entries of those ids that are in the pool. */
    setEntries GetIterSet(const std::set<uint256>& hashes) const EXCLUSIVE_LOCKS_REQUIRED(cs);

    /** Removes a set of entries whose descendants are either in the set or,
     *  with `updateDescendants`, stay with their ancestor totals reduced. */
    void RemoveStaged(setEntries& stage, bool updateDescendants, MemPoolRemovalReason reason)
        EXCLUSIVE_LOCKS_REQUIRED(cs);

    /** Re-links pool transactions to the transactions of disconnected blocks
     *  that were re-added (their ids in `vHashesToUpdate`, in the order they
     *  were re-added), and fixes both sides' totals. */
    void UpdateTransactionsFromBlock(const std::vector<uint256>& vHashesToUpdate) EXCLUSIVE_LOCKS_REQUIRED(cs);

    /** Adds the in-pool ancestors of `entry` to `setAncestors`, testing the
     *  package limits (sizes in virtual bytes). False with `errString` set
     *  when a limit is exceeded; `setAncestors` then holds a partial set.
     *  With `fSearchForParents` false the entry must be in the pool and its
     *  cached parents are used. */
    bool CalculateMemPoolAncestors(const CTxMemPoolEntry& entry, setEntries& setAncestors, uint64_t limitAncestorCount,
                                   uint64_t limitAncestorSize, uint64_t limitDescendantCount,
                                   uint64_t limitDescendantSize, std::string& errString,
                                   bool fSearchForParents = true) const EXCLUSIVE_LOCKS_REQUIRED(cs);

    /** Adds `it` and all its in-pool descendants to `setDescendants`; an
     *  entry already there is taken to have its descendants there too. */
    void CalculateDescendants(txiter it, setEntries& setDescendants) const EXCLUSIVE_LOCKS_REQUIRED(cs);

    /** The rolling minimum fee rate for a pool of `sizelimit` bytes: raised
     *  by evictions, decaying once a block has been connected. Locks. */
    CFeeRate GetMinFee(size_t sizelimit) const;

    /** Evicts the lowest-scoring packages until the memory estimate is at
     *  most `sizelimit`, raising the rolling minimum fee. With
     *  `pvNoSpendsRemaining`, appends the transparent outpoints the evicted
     *  transactions spent that no pool transaction spends any more. */
    void TrimToSize(size_t sizelimit, std::vector<COutPoint>* pvNoSpendsRemaining = nullptr)
        EXCLUSIVE_LOCKS_REQUIRED(cs);

    /** Removes, with descendants, every transaction that entered before
     *  `time`; returns how many were removed. */
    int Expire(std::chrono::seconds time) EXCLUSIVE_LOCKS_REQUIRED(cs);

    /** Sets `ancestors` to the transaction's ancestor count (itself
     *  included) and `descendants` to the largest descendant count among its
     *  root ancestors; both 0 when absent. Locks. */
    void GetTransactionAncestry(const uint256& txid, size_t& ancestors, size_t& descendants) const;

    /** Whether the pool file has been loaded. Locks. */
    bool IsLoaded() const;
    /** Locks. */
    void SetIsLoaded(bool loaded);

    /** Number of entries. Locks. */
    unsigned long size() const
    {
        LOCK(cs);
        return mapTx.size();
    }

    uint64_t GetTotalTxSize() const EXCLUSIVE_LOCKS_REQUIRED(cs)
    {
        AssertLockHeld(cs);
        return totalTxSize;
    }

    /** Searches the witness-id index for a witness-id handle, else the
     *  transaction-id index. Locks. */
    bool exists(const GenTxid& gtxid) const
    {
        LOCK(cs);
        if (gtxid.IsWtxid()) return mapTx.get<index_by_wtxid>().count(gtxid.GetHash()) != 0;
        return mapTx.count(gtxid.GetHash()) != 0;
    }
    bool exists(const uint256& txid) const { return exists(GenTxid{false, txid}); }

    /** The pool transaction with that id, or null. Locks. */
    CTransactionRef get(const uint256& hash) const;
    /** When a pool transaction created the extension-block output, its id
     *  into `hash`. Locks. */
    bool GetCreatedTx(const mw::Hash& output_id, uint256& hash) const;
    /** Records of the entry found as for exists; empty when absent. Locks. */
    TxMempoolInfo info(const GenTxid& gtxid) const;
    TxMempoolInfo info(const uint256& txid) const { return info(GenTxid{false, txid}); }
    /** Records of all entries in depth-and-score order. Locks. */
    std::vector<TxMempoolInfo> infoAll() const;

    /** The memory estimate in bytes; constant-time. Locks. */
    size_t DynamicMemoryUsage() const;

    /** Records a local transaction as not yet relayed, when it is in the
     *  pool. Locks. */
    void AddUnbroadcastTx(const uint256& txid)
    {
        LOCK(cs);
        if (exists(txid)) m_unbroadcast_txids.insert(txid);
    }

    /** Forgets a transaction of the unbroadcast set (logged when present);
     *  `unchecked` when it leaves without having been seen to reach a
     *  peer. Locks. */
    void RemoveUnbroadcastTx(const uint256& txid, const bool unchecked = false);

    /** A copy of the unbroadcast set. Locks. */
    std::set<uint256> GetUnbroadcastTxs() const
    {
        LOCK(cs);
        return m_unbroadcast_txids;
    }

    /** Whether `txid` is in the unbroadcast set. */
    bool IsUnbroadcastTx(const uint256& txid) const EXCLUSIVE_LOCKS_REQUIRED(cs)
    {
        AssertLockHeld(cs);
        return m_unbroadcast_txids.count(txid) != 0;
    }

    /** Returns the sequence number and then increments it. */
    uint64_t GetAndIncrementSequence() const EXCLUSIVE_LOCKS_REQUIRED(cs) { return m_sequence_number++; }
    uint64_t GetSequence() const EXCLUSIVE_LOCKS_REQUIRED(cs) { return m_sequence_number; }

private:
    /** Links the new entry `it` into its ancestors' descendant totals and
     *  its parents' child sets (add), or undoes that (remove). */
    void UpdateAncestorsOf(bool add, txiter hash, setEntries& setAncestors) EXCLUSIVE_LOCKS_REQUIRED(cs);
    /** Sets the ancestor totals of `it` from `setAncestors`. */
    void UpdateEntryForAncestors(txiter it, const setEntries& setAncestors) EXCLUSIVE_LOCKS_REQUIRED(cs);
    /** Adds the descendants of a re-added transaction, not counting those in
     *  `setExclude`, to its descendant totals and it to their ancestor
     *  totals; caches its descendant set in `cachedDescendants`. */
    void UpdateForDescendants(txiter updateIt, cacheMap& cachedDescendants, const std::set<uint256>& setExclude)
        EXCLUSIVE_LOCKS_REQUIRED(cs);
    /** Fixes totals and links before the entries are erased. */
    void UpdateForRemoveFromMempool(const setEntries& entriesToRemove, bool updateDescendants)
        EXCLUSIVE_LOCKS_REQUIRED(cs);
    /** Erases `it` from its children's parent sets. */
    void UpdateChildrenForRemoval(txiter entry) EXCLUSIVE_LOCKS_REQUIRED(cs);
    /** Sets the ancestor and descendant totals of `it` from its links. */
    void RecomputeTotals(txiter it) EXCLUSIVE_LOCKS_REQUIRED(cs);

    /** Erases one entry whose totals and links have been fixed. */
    void removeUnchecked(txiter entry, MemPoolRemovalReason reason) EXCLUSIVE_LOCKS_REQUIRED(cs);

    /** The conflicts of a connected extension block `body`, after the
     *  transactions taken as confirmed (`confirmed`, as the pool held them)
     *  left: see removeForBlock. */
    void removeForExtensionBlock(const mw::Block& body, const std::vector<CTransactionRef>& confirmed)
        EXCLUSIVE_LOCKS_REQUIRED(cs);

    /** The entry that created the output `spent` (a transparent outpoint or
     *  an extension-block output id), if it is in the pool. */
    boost::optional<txiter> GetCreatorIter(const OutputIndex& spent) const EXCLUSIVE_LOCKS_REQUIRED(cs);

    /** Raises the rolling minimum fee to a removed package's rate. */
    void trackPackageRemoved(const CFeeRate& rate) EXCLUSIVE_LOCKS_REQUIRED(cs);

public:
    /** Marks one traversal: while a guard lives, `visited` reports each
     *  entry unvisited once. Guards never nest. */
    class EpochGuard
    {
        const CTxMemPool& pool;

    public:
        explicit EpochGuard(const CTxMemPool& in);
        ~EpochGuard();
    };
    /** A guard for a new traversal. REQUIRES: no guard is active. */
    EpochGuard GetFreshEpoch() const EXCLUSIVE_LOCKS_REQUIRED(cs);

    /** Whether the entry was already visited in the current traversal; marks
     *  it visited. REQUIRES: a guard is active. */
    bool visited(txiter it) const EXCLUSIVE_LOCKS_REQUIRED(cs);
    bool visited(boost::optional<txiter> it) const EXCLUSIVE_LOCKS_REQUIRED(cs);
};

/**
 * The coins of the pool's transactions over another view (normally the
 * chain state's coin cache): admission validates against it so that a
 * transaction may spend unconfirmed pool outputs. Covers transparent
 * outputs and extension-block outputs.
 *
 * Thread safety: GetCoin takes the pool's lock; HaveCoin and GetZODECoin
 * read the pool's maps directly and require the caller to hold its `cs`
 * (asserted at run time, and stated on the definitions: callers reach them
 * through the base view, and could not name the protected pool anyway).
 */
class CCoinsViewMemPool : public CCoinsViewBacked
{
protected:
    const CTxMemPool& mempool;

public:
    /** `baseIn` and `mempoolIn` are not owned and must outlive the view. */
    CCoinsViewMemPool(CCoinsView* baseIn, const CTxMemPool& mempoolIn);

    /** An output of a pool transaction, at MEMPOOL_HEIGHT, never a
     *  coinbase, a peg-out coin when the transaction pegs out; false for an
     *  index past its outputs. Only for transactions the pool does not hold
     *  is the backing view asked. */
    bool GetCoin(const COutPoint& outpoint, Coin& coin) const override;
    /** A transparent outpoint: the backing view. An extension-block output
     *  id: false when a pool transaction spends it, true when one created
     *  it, else the backing view's extension-block view decides. */
    bool HaveCoin(const OutputIndex& index) const override;
    /** The unspent extension-block output with that id, looked up in the
     *  pool first, then in the backing view's extension-block view. */
    bool GetZODECoin(const mw::Hash& output_id, Output& coin) const override;
};

/**
 * Transactions of blocks that a reorganisation disconnected, waiting to be
 * offered back to the pool once the new chain is connected. Keeps insertion
 * order, holds each transaction once, tracks its memory use, and drops the
 * transactions that the new chain confirms.
 *
 * Thread safety: none; used on the validating thread under cs_main only.
 */
class DisconnectedBlockTransactions
{
private:
    typedef boost::multi_index_container<
        CTransactionRef,
        boost::multi_index::indexed_by<
            // by transaction id
            boost::multi_index::hashed_unique<boost::multi_index::tag<struct txid_index>, mempoolentry_txid,
                                              SaltedTxidHasher>,
            // in insertion order
            boost::multi_index::sequenced<boost::multi_index::tag<struct insertion_order>>>>
        indexed_disconnected_transactions;

    //! Sum of RecursiveDynamicUsage of the queued transactions.
    uint64_t cachedInnerUsage = 0;

public:
    indexed_disconnected_transactions queuedTx;

    DisconnectedBlockTransactions() = default;
    DisconnectedBlockTransactions(const DisconnectedBlockTransactions&) = delete;
    DisconnectedBlockTransactions& operator=(const DisconnectedBlockTransactions&) = delete;

    /** REQUIRES: the queue is empty; its owner re-admits or clears it first. */
    ~DisconnectedBlockTransactions();

    /** The memory estimate: one shared reference and 6 pointers of index
     *  overhead per transaction, plus the transactions' usage. */
    size_t DynamicMemoryUsage() const;

    /** Appends `tx` unless a transaction with its id is queued. */
    void addTransaction(const CTransactionRef& tx);

    /** Drops the queued transactions among `vtx`. */
    void removeForBlock(const std::vector<CTransactionRef>& vtx);

    /** Drops one queued transaction. */
    void removeEntry(indexed_disconnected_transactions::index<insertion_order>::type::iterator entry);

    void clear();
};

#endif  // QRV_TXMEMPOOL_H_
