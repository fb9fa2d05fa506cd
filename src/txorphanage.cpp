/*
 * Holds transactions whose inputs are not yet known, keyed by a hash of their full contents, until
 * they are erased, expire or are evicted at random. Each entry lists the peers that hold it and
 * goes when the last of them disconnects. Four secondary indexes store iterators into the main
 * map: by peer and txid, by spent outpoint, by spent extension-block output, and a flat list for
 * random picks. AddOrphanTx fills them all and EraseOrphanTx undoes that, so single entries must
 * leave through EraseOrphanTx or an index keeps a dangling iterator. One mutex guards everything,
 * and several functions require the caller to hold it already.
 */
#include <txorphanage.h>

#include <consensus/validation.h>
#include <hash.h>
#include <logging.h>
#include <policy/policy.h>
#include <random.h>
#include <serialize.h>
#include <util/time.h>
#include <version.h>

#include <algorithm>
#include <cassert>

RecursiveMutex g_cs_orphans;
OrphanMap mapOrphanTransactions GUARDED_BY(g_cs_orphans);
// The key pairs a peer with a txid, not with the map's full-content key. This limits a peer to one
// copy per txid, and since pairs sort by peer first, everything a peer holds forms one contiguous
// range.
std::map<std::pair<NodeId, uint256>, OrphanMap::iterator> g_orphans_by_holder GUARDED_BY(g_cs_orphans);
std::map<COutPoint, std::set<OrphanMap::iterator, IteratorComparator>> mapOrphanTransactionsByPrev
    GUARDED_BY(g_cs_orphans);
std::map<mw::Hash, std::set<OrphanMap::iterator, IteratorComparator>> g_orphans_by_zode_input
    GUARDED_BY(g_cs_orphans);
// Each entry's list_pos must equal its index here; EraseOrphanTx asserts this.
std::vector<OrphanMap::iterator> g_orphan_list GUARDED_BY(g_cs_orphans);

namespace {

/** Earliest time of the next expiry sweep, seconds. */
int64_t g_next_orphan_sweep GUARDED_BY(g_cs_orphans) = 0;

}  // namespace

// Two copies that share a txid but differ elsewhere get different keys, so one peer's altered copy
// does not displace another's. Transactions with extension data and HogEx ones are hashed over
// their complete serialization, the rest by witness hash.
uint256 WholeTxHash(const CTransaction& tx)
{
    if (!tx.HasZODETx() && !tx.IsHogEx()) return tx.GetWitnessHash();
    return SerializeHash(tx, SER_GETHASH, PROTOCOL_VERSION);
}

// Returns 0 when the transaction fits, otherwise the measure that broke the limit: weight if that
// is too high, else serialized size. The result thus serves both as a condition and as the number
// to log.
size_t OrphanSizeOverLimit(const CTransaction& tx)
{
    // A large orphan with missing inputs costs its sender nothing while it
    // holds memory here. The weight leaves the extension-block body out, so
    // the full serialized size is bounded too: otherwise a handful of
    // orphans with large extension parts could pin hundreds of megabytes.
    const size_t weight = GetTransactionWeight(tx);
    if (weight > MAX_STANDARD_TX_WEIGHT) return weight;
    const size_t size = GetSerializeSize(tx, PROTOCOL_VERSION);
    return size > MAX_STANDARD_TX_WEIGHT ? size : 0;
}

// True means a new entry was stored. False also covers the case where the orphan was already here
// and the peer was merely added as a holder.
bool AddOrphanTx(const CTransactionRef& tx, NodeId peer, bool announced, bool asked_again)
{
    AssertLockHeld(g_cs_orphans);
    const uint256& hash = tx->GetHash();
    const uint256 key = WholeTxHash(*tx);
    if (mapOrphanTransactions.count(key)) {
        // The same bytes from another peer: kept for it too, so that it
        // stays while either is connected.
        AddOrphanHolder(key, peer, /*sent=*/true, announced, asked_again);
        return false;
    }
    // One orphan per id and peer: a peer's copies of a transaction take no
    // more room than its other orphans, and may not crowd out another
    // peer's.
    if (g_orphans_by_holder.count({peer, hash})) return false;

    if (const size_t too_large = OrphanSizeOverLimit(*tx)) {
        LogPrint(BCLog::MEMPOOL, "ignoring large orphan tx (size: %u, hash: %s)\n", too_large, hash.ToString());
        return false;
    }

    // list_pos takes the list's size before the push_back below, which is the index the new
    // iterator will land on. With 3 orphans stored, the new one gets 3.
    const auto ret = mapOrphanTransactions.emplace(
        key, COrphanTx{tx, {OrphanHolder{peer, /*sent=*/true, announced, asked_again}},
                       GetTime() + ORPHAN_TX_EXPIRE_TIME, g_orphan_list.size()});
    assert(ret.second);
    g_orphan_list.push_back(ret.first);
    g_orphans_by_holder.emplace(std::make_pair(peer, hash), ret.first);
    for (const CTxIn& txin : tx->vin) {
        mapOrphanTransactionsByPrev[txin.prevout].insert(ret.first);
    }
    if (tx->HasZODETx()) {
        for (const mw::Hash& output_id : tx->zode_tx.GetSpentIDs()) g_orphans_by_zode_input[output_id].insert(ret.first);
    }

    LogPrint(BCLog::MEMPOOL, "stored orphan tx %s (mapsz %u outsz %u)\n", hash.ToString(),
             mapOrphanTransactions.size(), mapOrphanTransactionsByPrev.size());
    return true;
}

// Here hash is the full-content key, not the txid. Returns true if the peer is a holder
// afterwards, whether new or known, and false if the orphan is unknown or the peer holds a
// different copy under the same txid.
bool AddOrphanHolder(const uint256& hash, NodeId peer, bool sent, bool announced, bool asked_again)
{
    AssertLockHeld(g_cs_orphans);
    const auto it = mapOrphanTransactions.find(hash);
    if (it == mapOrphanTransactions.end()) return false;
    const auto [by_holder, inserted] =
        g_orphans_by_holder.emplace(std::make_pair(peer, it->second.tx->GetHash()), it);
    // The peer holds another copy of this id already.
    if (!inserted && by_holder->second != it) return false;

    std::vector<OrphanHolder>& holders = it->second.holders;
    // Holders stay sorted by peer id without duplicates. With holders 3 and 9, peer 5 is inserted
    // before 9, while peer 9 is found and updated in place.
    const auto pos = std::lower_bound(holders.begin(), holders.end(), peer,
                                      [](const OrphanHolder& holder, NodeId id) { return holder.peer < id; });
    if (pos != holders.end() && pos->peer == peer) {
        // Flags only ever turn on: a later announcement does not undo the fact that the peer sent
        // the transaction.
        pos->sent = pos->sent || sent;
        pos->announced = pos->announced || announced;
        pos->asked_again = pos->asked_again || asked_again;
        return true;
    }
    holders.insert(pos, OrphanHolder{peer, sent, announced, asked_again});
    LogPrint(BCLog::MEMPOOL, "orphan tx %s also held by peer=%d (%s)\n", it->second.tx->GetHash().ToString(), peer,
             sent ? "sent" : "announced");
    return true;
}

// Returns the number of entries removed, 0 or 1, so callers can add up results. Callers pass the
// entry's own key by reference, so hash must not be read once the entry is erased at the end.
int EraseOrphanTx(const uint256& hash)
{
    AssertLockHeld(g_cs_orphans);
    const auto it = mapOrphanTransactions.find(hash);
    if (it == mapOrphanTransactions.end()) return 0;

    for (const CTxIn& txin : it->second.tx->vin) {
        const auto itPrev = mapOrphanTransactionsByPrev.find(txin.prevout);
        // If two inputs name the same prevout, the first pass may already have removed the emptied
        // set, so a missing one is skipped.
        if (itPrev == mapOrphanTransactionsByPrev.end()) continue;
        itPrev->second.erase(it);
        if (itPrev->second.empty()) mapOrphanTransactionsByPrev.erase(itPrev);
    }
    if (it->second.tx->HasZODETx()) {
        for (const mw::Hash& output_id : it->second.tx->zode_tx.GetSpentIDs()) {
            const auto by_input = g_orphans_by_zode_input.find(output_id);
            if (by_input == g_orphans_by_zode_input.end()) continue;
            by_input->second.erase(it);
            if (by_input->second.empty()) g_orphans_by_zode_input.erase(by_input);
        }
    }

    // Keep g_orphan_list dense: the last entry takes the freed index.
    const size_t old_pos = it->second.list_pos;
    assert(g_orphan_list[old_pos] == it);
    // With 5 entries and index 1 freed, the entry at 4 moves to 1 and its list_pos becomes 1. When
    // the freed entry is itself the last, popping is enough.
    if (old_pos + 1 != g_orphan_list.size()) {
        const auto it_last = g_orphan_list.back();
        g_orphan_list[old_pos] = it_last;
        it_last->second.list_pos = old_pos;
    }
    g_orphan_list.pop_back();

    // This must precede the map erase, since both the holders and the txid are read from the
    // entry.
    for (const OrphanHolder& holder : it->second.holders) {
        g_orphans_by_holder.erase({holder.peer, it->second.tx->GetHash()});
    }
    mapOrphanTransactions.erase(it);
    return 1;
}

void EraseOrphansFor(NodeId peer)
{
    LOCK(g_cs_orphans);
    int erased = 0;
    int kept = 0;
    // Starts at the lowest key the peer can have; the loop ends at the first row of another peer.
    auto it = g_orphans_by_holder.lower_bound({peer, uint256::ZERO});
    while (it != g_orphans_by_holder.end() && it->first.first == peer) {
        const OrphanMap::iterator orphan = it->second;
        // The row goes and the iterator advances before EraseOrphanTx can run. By then the holder
        // list is empty, so that call removes no further rows and the iterator stays valid.
        it = g_orphans_by_holder.erase(it);
        std::vector<OrphanHolder>& holders = orphan->second.holders;
        const auto held = std::find_if(holders.begin(), holders.end(),
                                       [&](const OrphanHolder& holder) { return holder.peer == peer; });
        assert(held != holders.end());
        holders.erase(held);
        if (holders.empty()) {
            erased += EraseOrphanTx(orphan->first);
        } else {
            ++kept;
        }
    }
    if (erased > 0) LogPrint(BCLog::MEMPOOL, "Erased %d orphan tx from peer=%d\n", erased, peer);
    if (kept > 0) LogPrint(BCLog::MEMPOOL, "Kept %d orphan tx of peer=%d for other peers that hold them\n", kept, peer);
}

// Returns the number evicted for space. Expired orphans are neither counted nor added to evicted,
// which may be null.
unsigned int LimitOrphanTxSize(unsigned int nMaxOrphans, std::vector<EvictedOrphan>* evicted)
{
    LOCK(g_cs_orphans);

    const int64_t now = GetTime();
    if (g_next_orphan_sweep <= now) {
        // Sweep the expired ones out, and plan the next sweep for shortly
        // after the earliest remaining expiry, so sweeps stay batched.
        int erased = 0;
        // This starting value caps the next sweep at now + ORPHAN_TX_EXPIRE_TIME, even with no
        // orphans left. An earlier expiry pulls it forward: if the first one falls at now + 100,
        // below the cap, the sweep is due at now + 100 + ORPHAN_TX_EXPIRE_INTERVAL. An orphan can
        // therefore outlast its expiry time.
        int64_t min_expire = now + ORPHAN_TX_EXPIRE_TIME - ORPHAN_TX_EXPIRE_INTERVAL;
        auto iter = mapOrphanTransactions.begin();
        while (iter != mapOrphanTransactions.end()) {
            // Step past the entry first, because erasing it invalidates its iterator.
            const auto maybe_erase = iter++;
            if (maybe_erase->second.nTimeExpire <= now) {
                erased += EraseOrphanTx(maybe_erase->first);
            } else {
                min_expire = std::min(maybe_erase->second.nTimeExpire, min_expire);
            }
        }
        g_next_orphan_sweep = min_expire + ORPHAN_TX_EXPIRE_INTERVAL;
        if (erased > 0) LogPrint(BCLog::MEMPOOL, "Erased %d orphan tx due to expiration\n", erased);
    }

    FastRandomContext rng;
    unsigned int count = 0;
    // The list has one element per map entry, so it is not empty here and randrange gets a
    // positive bound. A limit of 0 empties the pool.
    while (mapOrphanTransactions.size() > nMaxOrphans) {
        const auto victim = g_orphan_list[rng.randrange(g_orphan_list.size())];
        // Recorded before the erase, which destroys the entry and its holder list.
        if (evicted) evicted->push_back(EvictedOrphan{victim->second.tx, victim->second.holders});
        EraseOrphanTx(victim->first);
        ++count;
    }
    return count;
}

// Looks up by full-content key and gives null if absent. The returned reference shares ownership,
// so the transaction outlives a later erase.
CTransactionRef GetOrphanTx(const uint256& hash)
{
    LOCK(g_cs_orphans);
    const auto it = mapOrphanTransactions.find(hash);
    return it == mapOrphanTransactions.end() ? nullptr : it->second.tx;
}

// Returns full-content keys, ready for GetOrphanTx or EraseOrphanTx. An orphan that spends two of
// the outputs appears twice.
std::vector<uint256> OrphansSpendingOutputsOf(const uint256& txid, size_t n_outputs)
{
    AssertLockHeld(g_cs_orphans);
    std::vector<uint256> spenders;
    for (uint32_t i = 0; i < n_outputs; i++) {
        const auto it_by_prev = mapOrphanTransactionsByPrev.find(COutPoint(txid, i));
        if (it_by_prev == mapOrphanTransactionsByPrev.end()) continue;
        for (const auto& elem : it_by_prev->second) spenders.push_back(elem->first);
    }
    return spenders;
}

// Adds the orphans that spend the transaction's extension-block outputs to those that spend its
// ordinary ones; an orphan doing both is listed more than once.
std::vector<uint256> OrphansSpendingOutputsOf(const CTransaction& tx)
{
    AssertLockHeld(g_cs_orphans);
    std::vector<uint256> spenders = OrphansSpendingOutputsOf(tx.GetHash(), tx.vout.size());
    if (tx.HasZODETx()) {
        for (const mw::Hash& output_id : tx.zode_tx.GetOutputIDs()) {
            const auto it = g_orphans_by_zode_input.find(output_id);
            if (it == g_orphans_by_zode_input.end()) continue;
            for (const auto& elem : it->second) spenders.push_back(elem->first);
        }
    }
    return spenders;
}

// Drops the iterator-holding indexes before the map they point into. The time of the next expiry
// sweep is left as it was.
void ClearOrphans()
{
    AssertLockHeld(g_cs_orphans);
    mapOrphanTransactionsByPrev.clear();
    g_orphans_by_zode_input.clear();
    g_orphans_by_holder.clear();
    g_orphan_list.clear();
    mapOrphanTransactions.clear();
}

// Makes the next LimitOrphanTxSize call sweep at once, whatever time an earlier sweep had
// scheduled.
void TEST_ResetOrphanSweep()
{
    AssertLockHeld(g_cs_orphans);
    g_next_orphan_sweep = 0;
}
