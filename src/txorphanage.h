// The orphan pool: transactions the memory pool refused only because some of
// their inputs are missing, kept while their parents are fetched.
//
// The pool is process-wide and small: at most the number the caller passes
// to LimitOrphanTxSize after each new orphan (evicting uniformly at random),
// no orphan heavier than a standard transaction may be, nor larger in its
// full serialized form (extension-block part included) than that weight in
// bytes, and none older than ORPHAN_TX_EXPIRE_TIME at the next sweep.
// An orphan is known by the hash of all it carries (WholeTxHash): neither
// id covers a transaction whole (the id leaves out the witness, both leave
// out the extension-block slot), so a copy that shares an id with the
// genuine transaction, kept first, must not keep the genuine one out.
//
// An orphan is kept for every peer that holds it: each peer that sent these
// very bytes, and each that announced a hash naming all of them. It stays
// while any of them is connected, so one holder leaving (the first sender,
// say) does not lose what the others still offer. A peer holds at most one
// orphan of an id: copies of one id from different peers are kept side by
// side, the count limit bounds them with every other orphan, and each is
// tried when its parent arrives. Holders are the only peers an orphan can
// cost: only those that sent it answer for it. The holders of an orphan
// evicted for room are told to the caller, which may ask those that
// announced it for it again, once each: a holder that was asked again
// already stays marked so when the orphan is stored again, so that orphans
// many peers share are not asked for again and again while each one stored
// evicts another.
//
// Orphans are also indexed by holder and id, by the transparent outputs they
// spend and by the extension-block outputs they spend, so that a parent
// entering the pool brings back its children of either kind.
//
// Thread safety: g_cs_orphans guards every table, and also the peers'
// orphan work sets kept by the peer manager. Lock order: cs_main, then
// g_cs_orphans, then the memory pool's lock.
#ifndef QRV_TXORPHANAGE_H_
#define QRV_TXORPHANAGE_H_

#include <primitives/transaction.h>
#include <sync.h>
#include <uint256.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

/** Identifies one peer connection for the life of the process. */
using NodeId = int64_t;

/** Lifetime of an orphan. */
static constexpr int64_t ORPHAN_TX_EXPIRE_TIME = 20 * 60;
/** The next expiry sweep runs this long after the earliest remaining expiry. */
static constexpr int64_t ORPHAN_TX_EXPIRE_INTERVAL = 5 * 60;

/** A peer an orphan is kept for. */
struct OrphanHolder {
    NodeId peer;
    /** It sent these bytes, and answers for them if they prove invalid.
     *  Announcing them costs a peer nothing. */
    bool sent;
    /** It announced them (a hash naming all of them, or one it was asked
     *  by and answered with them): it may be asked for them again. */
    bool announced;
    /** It was asked for them again once already, after the pool lost them:
     *  should the pool lose them again, it is not asked again. */
    bool asked_again{false};
};

/** One orphan. */
struct COrphanTx {
    CTransactionRef tx;
    /** The peers it is kept for, by rising id; never empty. */
    std::vector<OrphanHolder> holders;
    /** Time of storage plus ORPHAN_TX_EXPIRE_TIME, seconds (mockable clock). */
    int64_t nTimeExpire;
    /** Its index in g_orphan_list. */
    size_t list_pos;
};

extern RecursiveMutex g_cs_orphans;

using OrphanMap = std::map<uint256, COrphanTx>;

/** Orders positions in mapOrphanTransactions by the address of their element;
 *  the order means nothing beyond uniqueness. */
struct IteratorComparator {
    template <typename I>
    bool operator()(const I& a, const I& b) const
    {
        return &(*a) < &(*b);
    }
};

/** The hash of everything `tx` carries: its witness id, which covers all but
 *  the extension-block slot, or, when it has a slot (an extension part or
 *  the HogEx mark), the hash of its full serialized form. */
uint256 WholeTxHash(const CTransaction& tx);

/** The orphans by WholeTxHash. */
extern OrphanMap mapOrphanTransactions GUARDED_BY(g_cs_orphans);
/** The orphan each peer holds of each transaction id: (peer, id) -> orphan.
 *  Several orphans may share an id, one per peer. */
extern std::map<std::pair<NodeId, uint256>, OrphanMap::iterator> g_orphans_by_holder GUARDED_BY(g_cs_orphans);
/** For each transparent output an orphan spends, the orphans spending it; a
 *  key exists only while its set is not empty. */
extern std::map<COutPoint, std::set<OrphanMap::iterator, IteratorComparator>> mapOrphanTransactionsByPrev
    GUARDED_BY(g_cs_orphans);
/** For each extension-block output an orphan spends, the orphans spending
 *  it; a key exists only while its set is not empty. */
extern std::map<mw::Hash, std::set<OrphanMap::iterator, IteratorComparator>> g_orphans_by_zode_input
    GUARDED_BY(g_cs_orphans);
/** Every orphan once, for uniform random eviction; entry i has list_pos i. */
extern std::vector<OrphanMap::iterator> g_orphan_list GUARDED_BY(g_cs_orphans);

/** What makes `tx` too large to keep as an orphan: its weight, or else its
 *  full serialized size, when above the standard weight limit; 0 when it
 *  may be kept. */
size_t OrphanSizeOverLimit(const CTransaction& tx);

/** Stores `tx` as an orphan sent by `peer`, which `announced` it or sent it
 *  unasked: true when it is new. When the same transaction (by WholeTxHash)
 *  is stored already, `peer` becomes one of its senders (AddOrphanHolder)
 *  and the result is false; false too, storing nothing, when `peer` holds
 *  another orphan of its id or when it is too large (logged). */
bool AddOrphanTx(const CTransactionRef& tx, NodeId peer, bool announced, bool asked_again = false)
    EXCLUSIVE_LOCKS_REQUIRED(g_cs_orphans);

/** Keeps the orphan stored under WholeTxHash `hash` for `peer` too, as one
 *  that `sent` it, as one that `announced` it and as one that was
 *  `asked_again` for it (what a holder was, it stays). True when `peer`
 *  holds it now; false when there is no such orphan or `peer` holds another
 *  orphan of its id. */
bool AddOrphanHolder(const uint256& hash, NodeId peer, bool sent, bool announced, bool asked_again = false)
    EXCLUSIVE_LOCKS_REQUIRED(g_cs_orphans);

/** Removes the orphan stored under WholeTxHash `hash`: 1 when there was
 *  one, else 0. */
int EraseOrphanTx(const uint256& hash) EXCLUSIVE_LOCKS_REQUIRED(g_cs_orphans);

/** `peer` is gone: it holds no orphan any more, and the orphans that no
 *  other peer holds are removed. Takes g_cs_orphans (recursive: the caller
 *  may hold it). */
void EraseOrphansFor(NodeId peer);

/** An orphan evicted for room, and the peers it was kept for. */
struct EvictedOrphan {
    CTransactionRef tx;
    std::vector<OrphanHolder> holders;
};

/** Sweeps out expired orphans when a sweep is due, then evicts orphans at
 *  random until at most `nMaxOrphans` remain; returns the number evicted
 *  (expired ones not counted). The evicted orphans are appended to
 *  `evicted` when given. Takes g_cs_orphans (recursive: the caller may hold
 *  it, as the transaction handler does). */
unsigned int LimitOrphanTxSize(unsigned int nMaxOrphans, std::vector<EvictedOrphan>* evicted = nullptr);

/** The orphan whose WholeTxHash is `hash`, or null: an id finds an orphan
 *  only where it covers all of it (a transaction id, only without witness).
 *  Takes g_cs_orphans (recursive: the caller may hold it). */
CTransactionRef GetOrphanTx(const uint256& hash);

/** The WholeTxHashes of the orphans that spend an output of transaction
 *  `txid` with `n_outputs` outputs, in output order (an orphan spending two
 *  of them is listed twice). */
std::vector<uint256> OrphansSpendingOutputsOf(const uint256& txid, size_t n_outputs)
    EXCLUSIVE_LOCKS_REQUIRED(g_cs_orphans);

/** The WholeTxHashes of the orphans that spend an output of `tx`,
 *  transparent outputs in order first, then extension-block outputs (an
 *  orphan spending two of them is listed twice). */
std::vector<uint256> OrphansSpendingOutputsOf(const CTransaction& tx) EXCLUSIVE_LOCKS_REQUIRED(g_cs_orphans);

/** Empties every table (process exit, tests). */
void ClearOrphans() EXCLUSIVE_LOCKS_REQUIRED(g_cs_orphans);

/** Test hook: forgets when the last expiry sweep ran, so that the next
 *  LimitOrphanTxSize sweeps. */
void TEST_ResetOrphanSweep() EXCLUSIVE_LOCKS_REQUIRED(g_cs_orphans);

#endif  // QRV_TXORPHANAGE_H_
