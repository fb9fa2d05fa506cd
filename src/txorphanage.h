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
// Copies of one id from different peers are kept side by side, one per id
// and peer; the count limit bounds them with every other orphan, and each
// is tried when its parent arrives. Orphans are also indexed by id and by
// the transparent outputs they spend; an orphan that misses only
// extension-block outputs has no entry in the last index, so no parent ever
// brings it back: it leaves by expiry, eviction or its sender's
// disconnection.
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
#include <vector>

/** Identifies one peer connection for the life of the process. */
using NodeId = int64_t;

/** Lifetime of an orphan. */
static constexpr int64_t ORPHAN_TX_EXPIRE_TIME = 20 * 60;
/** The next expiry sweep runs this long after the earliest remaining expiry. */
static constexpr int64_t ORPHAN_TX_EXPIRE_INTERVAL = 5 * 60;

/** One orphan. */
struct COrphanTx {
    CTransactionRef tx;
    /** The peer that sent it, punished if it later proves invalid. */
    NodeId fromPeer;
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
/** The orphans by transaction id: several may share one, from different
 *  peers. */
extern std::multimap<uint256, OrphanMap::iterator> g_orphans_by_txid GUARDED_BY(g_cs_orphans);
/** For each transparent output an orphan spends, the orphans spending it; a
 *  key exists only while its set is not empty. */
extern std::map<COutPoint, std::set<OrphanMap::iterator, IteratorComparator>> mapOrphanTransactionsByPrev
    GUARDED_BY(g_cs_orphans);
/** Every orphan once, for uniform random eviction; entry i has list_pos i. */
extern std::vector<OrphanMap::iterator> g_orphan_list GUARDED_BY(g_cs_orphans);

/** Stores `tx` as an orphan from `peer`. False, storing nothing, when the
 *  same transaction (by WholeTxHash) is already stored, when `peer` already
 *  sent an orphan with its id, or when it is too large (logged). */
bool AddOrphanTx(const CTransactionRef& tx, NodeId peer) EXCLUSIVE_LOCKS_REQUIRED(g_cs_orphans);

/** Removes the orphan stored under WholeTxHash `hash`: 1 when there was
 *  one, else 0. */
int EraseOrphanTx(const uint256& hash) EXCLUSIVE_LOCKS_REQUIRED(g_cs_orphans);

/** Removes every orphan received from `peer`. Takes g_cs_orphans (recursive:
 *  the caller may hold it). */
void EraseOrphansFor(NodeId peer);

/** Sweeps out expired orphans when a sweep is due, then evicts orphans at
 *  random until at most `nMaxOrphans` remain; returns the number evicted
 *  (expired ones not counted). Takes g_cs_orphans (recursive: the caller may
 *  hold it, as the transaction handler does). */
unsigned int LimitOrphanTxSize(unsigned int nMaxOrphans);

/** The orphan whose WholeTxHash is `hash`, or null: an id finds an orphan
 *  only where it covers all of it (a transaction id, only without witness).
 *  Takes g_cs_orphans (recursive: the caller may hold it). */
CTransactionRef GetOrphanTx(const uint256& hash);

/** The WholeTxHashes of the orphans that spend an output of transaction
 *  `txid` with `n_outputs` outputs, in output order (an orphan spending two
 *  of them is listed twice). */
std::vector<uint256> OrphansSpendingOutputsOf(const uint256& txid, size_t n_outputs)
    EXCLUSIVE_LOCKS_REQUIRED(g_cs_orphans);

/** Empties every table (process exit, tests). */
void ClearOrphans() EXCLUSIVE_LOCKS_REQUIRED(g_cs_orphans);

/** Test hook: forgets when the last expiry sweep ran, so that the next
 *  LimitOrphanTxSize sweeps. */
void TEST_ResetOrphanSweep() EXCLUSIVE_LOCKS_REQUIRED(g_cs_orphans);

#endif  // QRV_TXORPHANAGE_H_
