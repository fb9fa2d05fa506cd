#include <txmempool.h>

#include <consensus/tx_verify.h>
#include <consensus/validation.h>
#include <core_memusage.h>
#include <logging.h>
#include <memusage.h>
#include <policy/fees.h>
#include <policy/policy.h>
#include <policy/settings.h>
#include <primitives/block.h>
#include <random.h>
#include <tinyformat.h>
#include <util/moneystr.h>
#include <util/time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <list>
#include <set>
#include <variant>

namespace {

// A broken invariant of the pool: ordinary input never reaches one, so the
// process stops with the condition's text rather than run on with corrupt
// bookkeeping. Always on, release builds included.
[[noreturn]] void PoolInvariantFailed(const char* condition, const char* file, int line, const char* func)
{
    const std::string message = strprintf("%s:%d %s: Assertion `%s' failed.", file, line, func, condition);
    LogPrintf("%s\n", message);
    std::fprintf(stderr, "%s\n", message.c_str());
    std::abort();
}

#define POOL_ASSERT(condition) \
    ((condition) ? static_cast<void>(0) : PoolInvariantFailed(#condition, __FILE__, __LINE__, __func__))

// The allocator-model cost of one element of a parent or child set (64
// bytes on a 64-bit platform).
const uint64_t LINK_USAGE =
    memusage::MallocUsage(sizeof(memusage::stl_tree_node) + sizeof(CTxMemPoolEntry::CTxMemPoolEntryRef));

constexpr uint64_t NO_LIMIT = std::numeric_limits<uint64_t>::max();

// The outputs a transaction spends, as GetInputs lists them (transparent
// outpoints in input order, then extension-block output ids ascending),
// without copying the inputs' scripts and witnesses.
std::vector<OutputIndex> SpentKeys(const CTransaction& tx)
{
    std::vector<OutputIndex> keys;
    keys.reserve(tx.vin.size());
    for (const CTxIn& txin : tx.vin) keys.emplace_back(txin.prevout);
    if (tx.HasZODETx()) {
        for (const mw::Hash& output_id : tx.zode_tx.GetSpentIDs()) keys.emplace_back(output_id);
    }
    return keys;
}

// The outputs a transaction creates, as GetOutputs lists them.
std::vector<OutputIndex> CreatedKeys(const CTransaction& tx)
{
    std::vector<OutputIndex> keys;
    keys.reserve(tx.vout.size());
    for (uint32_t n = 0; n < tx.vout.size(); ++n) keys.emplace_back(COutPoint(tx.GetHash(), n));
    if (tx.HasZODETx()) {
        for (const mw::Hash& output_id : tx.zode_tx.GetOutputIDs()) keys.emplace_back(output_id);
    }
    return keys;
}

}  // namespace

// ---------------------------------------------------------------------------
// Entries

CTxMemPoolEntry::CTxMemPoolEntry(const CTransactionRef& _tx, const CAmount& _nFee, int64_t _nTime,
                                 unsigned int _entryHeight, bool _spendsCoinbase, int64_t _sigOpsCost, LockPoints lp)
    : tx(_tx),
      nFee(_nFee),
      nTxWeight(GetTransactionWeight(*tx)),
      zode_weight(tx->zode_tx.GetZODEWeight()),
      nUsageSize(RecursiveDynamicUsage(tx)),
      nTime(_nTime),
      entryHeight(_entryHeight),
      spendsCoinbase(_spendsCoinbase),
      sigOpCost(_sigOpsCost),
      lockPoints(lp)
{
    nSizeWithDescendants = GetTxSize();
    nModFeesWithDescendants = nFee;
    nZODEWeightWithDescendants = zode_weight;

    nSizeWithAncestors = GetTxSize();
    nModFeesWithAncestors = nFee;
    nSigOpCostWithAncestors = sigOpCost;
    nZODEWeightWithAncestors = static_cast<int64_t>(zode_weight);
}

size_t CTxMemPoolEntry::GetTxSize() const
{
    return GetVirtualTransactionSize(nTxWeight, sigOpCost, nBytesPerSigOp);
}

void CTxMemPoolEntry::UpdateDescendantState(int64_t modifySize, CAmountSum modifyFee, int64_t modifyCount,
                                            int64_t modifyZODEWeight)
{
    nSizeWithDescendants += modifySize;
    POOL_ASSERT(int64_t(nSizeWithDescendants) >= 0);
    nModFeesWithDescendants += modifyFee;
    nCountWithDescendants += modifyCount;
    POOL_ASSERT(int64_t(nCountWithDescendants) > 0);
    nZODEWeightWithDescendants += modifyZODEWeight;
    POOL_ASSERT(int64_t(nZODEWeightWithDescendants) >= 0);
}

void CTxMemPoolEntry::UpdateAncestorState(int64_t modifySize, CAmountSum modifyFee, int64_t modifyCount,
                                          int64_t modifySigOps, int64_t modifyZODEWeight)
{
    nSizeWithAncestors += modifySize;
    POOL_ASSERT(int64_t(nSizeWithAncestors) >= 0);
    nModFeesWithAncestors += modifyFee;
    nCountWithAncestors += modifyCount;
    POOL_ASSERT(int64_t(nCountWithAncestors) > 0);
    nSigOpCostWithAncestors += modifySigOps;
    POOL_ASSERT(nSigOpCostWithAncestors >= 0);
    nZODEWeightWithAncestors += modifyZODEWeight;
    POOL_ASSERT(nZODEWeightWithAncestors >= 0);
}

void CTxMemPoolEntry::UpdateFeeDelta(int64_t newFeeDelta)
{
    // Two 64-bit deltas differ by up to 2^64: the change is an exact sum.
    const CAmountSum change = CAmountSum{newFeeDelta} - feeDelta;
    nModFeesWithDescendants += change;
    nModFeesWithAncestors += change;
    feeDelta = newFeeDelta;
}

void CTxMemPoolEntry::UpdateLockPoints(const LockPoints& lp) { lockPoints = lp; }

SaltedTxidHasher::SaltedTxidHasher()
    : k0(GetRand(std::numeric_limits<uint64_t>::max())), k1(GetRand(std::numeric_limits<uint64_t>::max()))
{
}

// ---------------------------------------------------------------------------
// Construction, insertion and ancestry

CTxMemPool::CTxMemPool(CBlockPolicyEstimator* estimator)
    : minerPolicyEstimator(estimator), recentTxsByKernel(DEFAULT_MEMPOOL_ZODE_CACHE_SIZE)
{
    // No other thread can see the pool yet; the lock only meets _clear's
    // requirement, which the checking build asserts.
    LOCK(cs);
    _clear();
    // Sanity checks are off by default for performance: the check is
    // expensive and needs the chain state.
    nCheckFrequency = 0;
}

CTxMemPool::~CTxMemPool() = default;

bool CTxMemPool::isSpent(const OutputIndex& outpoint) const
{
    LOCK(cs);
    return mapNextTx.count(outpoint) != 0;
}

unsigned int CTxMemPool::GetTransactionsUpdated() const { return nTransactionsUpdated; }

void CTxMemPool::AddTransactionsUpdated(unsigned int n) { nTransactionsUpdated += n; }

void CTxMemPool::addUnchecked(const CTxMemPoolEntry& entry, setEntries& setAncestors, bool validFeeEstimate)
{
    AssertLockHeld(cs);
    // Add to the memory pool without checking anything. Used by admission,
    // which has checked everything already, and by re-admission after a
    // reorganisation, whose links UpdateTransactionsFromBlock repairs.
    const txiter newit = mapTx.insert(entry).first;

    // A prioritisation made before the transaction arrived takes effect now.
    const auto pos = mapDeltas.find(entry.GetTx().GetHash());
    if (pos != mapDeltas.end() && pos->second != 0) {
        mapTx.modify(newit, update_fee_delta(pos->second));
    }

    // The entry's own usage; links are counted as they are made.
    cachedInnerUsage += entry.DynamicMemoryUsage();

    const CTransaction& tx = newit->GetTx();
    std::set<uint256> setParentTransactions;
    for (const OutputIndex& spent : SpentKeys(tx)) {
        // emplace keeps an existing spender of the same output.
        mapNextTx.emplace(spent, &tx);
        if (const mw::Hash* output_id = std::get_if<mw::Hash>(&spent)) {
            const auto created = mapTxOutputs_ZODE.find(*output_id);
            if (created != mapTxOutputs_ZODE.end()) setParentTransactions.insert(created->second->GetHash());
        } else {
            setParentTransactions.insert(std::get<COutPoint>(spent).hash);
        }
    }

    for (const mw::Hash& output_id : tx.zode_tx.GetOutputIDs()) {
        mapTxOutputs_ZODE.emplace(output_id, &tx);
    }

    // The new entry has no children in the pool: a newly received
    // transaction that spends it would have been an orphan. Re-added
    // transactions of disconnected blocks are the exception, repaired by
    // UpdateTransactionsFromBlock.
    for (const uint256& phash : setParentTransactions) {
        const txiter pit = mapTx.find(phash);
        if (pit != mapTx.end()) UpdateParent(newit, pit, true);
    }
    UpdateAncestorsOf(true, newit, setAncestors);
    UpdateEntryForAncestors(newit, setAncestors);

    nTransactionsUpdated++;
    totalTxSize += entry.GetTxSize();
    if (minerPolicyEstimator) minerPolicyEstimator->processTransaction(entry, validFeeEstimate);

    vTxHashes.emplace_back(tx.GetWitnessHash(), newit);
    newit->vTxHashesIdx = vTxHashes.size() - 1;
}

void CTxMemPool::addUnchecked(const CTxMemPoolEntry& entry, bool validFeeEstimate)
{
    AssertLockHeld(cs);
    setEntries setAncestors;
    std::string dummy;
    CalculateMemPoolAncestors(entry, setAncestors, NO_LIMIT, NO_LIMIT, NO_LIMIT, NO_LIMIT, dummy);
    addUnchecked(entry, setAncestors, validFeeEstimate);
}

void CTxMemPool::UpdateParent(txiter entry, txiter parent, bool add)
{
    AssertLockHeld(cs);
    CTxMemPoolEntry::Parents& s = entry->GetMemPoolParents();
    if (add && s.insert(*parent).second) {
        cachedInnerUsage += LINK_USAGE;
    } else if (!add && s.erase(*parent)) {
        cachedInnerUsage -= LINK_USAGE;
    }
}

void CTxMemPool::UpdateChild(txiter entry, txiter child, bool add)
{
    AssertLockHeld(cs);
    CTxMemPoolEntry::Children& s = entry->GetMemPoolChildren();
    if (add && s.insert(*child).second) {
        cachedInnerUsage += LINK_USAGE;
    } else if (!add && s.erase(*child)) {
        cachedInnerUsage -= LINK_USAGE;
    }
}

void CTxMemPool::UpdateAncestorsOf(bool add, txiter it, setEntries& setAncestors)
{
    AssertLockHeld(cs);
    // Copy: UpdateChild changes the parents' child sets, not this one, but
    // the walk must not depend on that.
    const CTxMemPoolEntry::Parents parents = it->GetMemPoolParentsConst();
    for (const CTxMemPoolEntry& parent : parents) {
        UpdateChild(mapTx.iterator_to(parent), it, add);
    }
    const int64_t updateCount = (add ? 1 : -1);
    const int64_t updateSize = updateCount * it->GetTxSize();
    const CAmountSum updateFee = updateCount * it->GetModifiedFee();
    const int64_t updateZODEWeight = updateCount * static_cast<int64_t>(it->GetZODEWeight());
    for (const txiter ancestorIt : setAncestors) {
        mapTx.modify(ancestorIt, update_descendant_state(updateSize, updateFee, updateCount, updateZODEWeight));
    }
}

void CTxMemPool::UpdateEntryForAncestors(txiter it, const setEntries& setAncestors)
{
    AssertLockHeld(cs);
    int64_t updateCount = setAncestors.size();
    int64_t updateSize = 0;
    CAmountSum updateFee = 0;
    int64_t updateSigOpsCost = 0;
    int64_t updateZODEWeight = 0;
    for (const txiter ancestorIt : setAncestors) {
        updateSize += ancestorIt->GetTxSize();
        updateFee += ancestorIt->GetModifiedFee();
        updateSigOpsCost += ancestorIt->GetSigOpCost();
        updateZODEWeight += ancestorIt->GetZODEWeight();
    }
    mapTx.modify(it, update_ancestor_state(updateSize, updateFee, updateCount, updateSigOpsCost, updateZODEWeight));
}

bool CTxMemPool::CalculateMemPoolAncestors(const CTxMemPoolEntry& entry, setEntries& setAncestors,
                                           uint64_t limitAncestorCount, uint64_t limitAncestorSize,
                                           uint64_t limitDescendantCount, uint64_t limitDescendantSize,
                                           std::string& errString, bool fSearchForParents) const
{
    AssertLockHeld(cs);
    CTxMemPoolEntry::Parents staged_ancestors;
    const CTransaction& tx = entry.GetTx();

    if (fSearchForParents) {
        // Find the parents in the pool: an entry that is not yet in the pool
        // has no cached parent set.
        for (const OutputIndex& spent : SpentKeys(tx)) {
            const boost::optional<txiter> piter = GetCreatorIter(spent);
            if (!piter) continue;
            staged_ancestors.insert(**piter);
            if (staged_ancestors.size() + 1 > limitAncestorCount) {
                errString = strprintf("too many unconfirmed parents [limit: %u]", limitAncestorCount);
                return false;
            }
        }
    } else {
        // The entry is in the pool: use its cached parents.
        staged_ancestors = mapTx.iterator_to(entry)->GetMemPoolParentsConst();
    }

    const size_t totalSizeWithAncestors = entry.GetTxSize();
    uint64_t total = totalSizeWithAncestors;

    while (!staged_ancestors.empty()) {
        const CTxMemPoolEntry& stage = staged_ancestors.begin()->get();
        const txiter stageit = mapTx.iterator_to(stage);

        setAncestors.insert(stageit);
        staged_ancestors.erase(stage);
        total += stageit->GetTxSize();

        if (stageit->GetSizeWithDescendants() + entry.GetTxSize() > limitDescendantSize) {
            errString = strprintf("exceeds descendant size limit for tx %s [limit: %u]",
                                  stageit->GetTx().GetHash().ToString(), limitDescendantSize);
            return false;
        } else if (stageit->GetCountWithDescendants() + 1 > limitDescendantCount) {
            errString = strprintf("too many descendants for tx %s [limit: %u]", stageit->GetTx().GetHash().ToString(),
                                  limitDescendantCount);
            return false;
        } else if (total > limitAncestorSize) {
            errString = strprintf("exceeds ancestor size limit [limit: %u]", limitAncestorSize);
            return false;
        }

        for (const CTxMemPoolEntry& parent : stageit->GetMemPoolParentsConst()) {
            const txiter parent_it = mapTx.iterator_to(parent);
            // Not yet walked: stage it.
            if (setAncestors.count(parent_it) == 0) staged_ancestors.insert(parent);
            if (staged_ancestors.size() + setAncestors.size() + 1 > limitAncestorCount) {
                errString = strprintf("too many unconfirmed ancestors [limit: %u]", limitAncestorCount);
                return false;
            }
        }
    }

    return true;
}

void CTxMemPool::CalculateDescendants(txiter entryit, setEntries& setDescendants) const
{
    AssertLockHeld(cs);
    setEntries stage;
    if (setDescendants.count(entryit) == 0) stage.insert(entryit);
    // Every entry in the stage has its children walked; an entry already in
    // setDescendants is taken to have its descendants there too.
    while (!stage.empty()) {
        const txiter it = *stage.begin();
        setDescendants.insert(it);
        stage.erase(it);

        for (const CTxMemPoolEntry& child : it->GetMemPoolChildrenConst()) {
            const txiter childiter = mapTx.iterator_to(child);
            if (!setDescendants.count(childiter)) stage.insert(childiter);
        }
    }
}

uint64_t CTxMemPool::CalculateDescendantMaximum(txiter entry) const
{
    AssertLockHeld(cs);
    // Walk up to the root ancestors: their descendant counts bound the
    // package this entry belongs to.
    std::vector<txiter> candidates;
    setEntries counted;
    candidates.push_back(entry);
    uint64_t maximum = 0;
    while (!candidates.empty()) {
        const txiter candidate = candidates.back();
        candidates.pop_back();
        if (!counted.insert(candidate).second) continue;
        const CTxMemPoolEntry::Parents& parents = candidate->GetMemPoolParentsConst();
        if (parents.empty()) {
            maximum = std::max(maximum, candidate->GetCountWithDescendants());
        } else {
            for (const CTxMemPoolEntry& i : parents) candidates.push_back(mapTx.iterator_to(i));
        }
    }
    return maximum;
}

void CTxMemPool::UpdateForDescendants(txiter updateIt, cacheMap& cachedDescendants,
                                      const std::set<uint256>& setExclude)
{
    AssertLockHeld(cs);
    CTxMemPoolEntry::Children stageEntries;
    setEntries descendants;
    stageEntries = updateIt->GetMemPoolChildrenConst();

    while (!stageEntries.empty()) {
        const CTxMemPoolEntry& descendant = *stageEntries.begin();
        descendants.insert(mapTx.iterator_to(descendant));
        stageEntries.erase(descendant);
        for (const CTxMemPoolEntry& childEntry : descendant.GetMemPoolChildrenConst()) {
            const txiter childIter = mapTx.iterator_to(childEntry);
            const cacheMap::iterator cacheIt = cachedDescendants.find(childIter);
            if (cacheIt != cachedDescendants.end()) {
                // A re-added transaction processed before: take its
                // descendants without walking them again (it is in
                // setExclude itself).
                for (const txiter cacheEntry : cacheIt->second) descendants.insert(cacheEntry);
            } else if (!descendants.count(childIter)) {
                stageEntries.insert(childEntry);
            }
        }
    }
    // descendants now holds every in-pool descendant of updateIt; those not
    // in setExclude are not yet counted in its totals.
    int64_t modifySize = 0;
    CAmountSum modifyFee = 0;
    int64_t modifyCount = 0;
    int64_t modifyZODEWeight = 0;
    for (const txiter cit : descendants) {
        if (!setExclude.count(cit->GetTx().GetHash())) {
            modifySize += cit->GetTxSize();
            modifyFee += cit->GetModifiedFee();
            modifyCount++;
            modifyZODEWeight += cit->GetZODEWeight();
            cachedDescendants[updateIt].insert(cit);
            // Count updateIt among the descendant's ancestors.
            mapTx.modify(cit, update_ancestor_state(updateIt->GetTxSize(), updateIt->GetModifiedFee(), 1,
                                                    updateIt->GetSigOpCost(), updateIt->GetZODEWeight()));
        }
    }
    mapTx.modify(updateIt, update_descendant_state(modifySize, modifyFee, modifyCount, modifyZODEWeight));
}

void CTxMemPool::UpdateTransactionsFromBlock(const std::vector<uint256>& vHashesToUpdate)
{
    AssertLockHeld(cs);
    // Each re-added transaction's descendants, once walked, are cached so
    // that its re-added ancestors reuse them.
    cacheMap mapMemPoolDescendantsToUpdate;

    // The re-added transactions already count in their ancestors' totals
    // (addUnchecked did that), so their descendants must not add them
    // again.
    const std::set<uint256> setAlreadyIncluded(vHashesToUpdate.begin(), vHashesToUpdate.end());

    // From last to first: a transaction's in-pool descendants are processed
    // before it.
    for (auto hashIt = vHashesToUpdate.rbegin(); hashIt != vHashesToUpdate.rend(); ++hashIt) {
        const txiter it = mapTx.find(*hashIt);
        if (it == mapTx.end()) continue;
        {
            const CTransaction& tx = it->GetTx();
            const auto epoch = GetFreshEpoch();
            for (const OutputIndex& key : CreatedKeys(tx)) {
                const auto spender = mapNextTx.find(key);
                if (spender == mapNextTx.end()) continue;
                const txiter childIter = mapTx.find(spender->second->GetHash());
                POOL_ASSERT(childIter != mapTx.end());
                // A re-added child was linked when it was re-added, and the
                // epoch keeps one spending several outputs from being linked
                // twice.
                if (!visited(childIter) && !setAlreadyIncluded.count(childIter->GetTx().GetHash())) {
                    UpdateChild(it, childIter, true);
                    UpdateParent(childIter, it, true);
                }
            }
        }
        UpdateForDescendants(it, mapMemPoolDescendantsToUpdate, setAlreadyIncluded);
    }
}

void CTxMemPool::UpdateChildrenForRemoval(txiter it)
{
    AssertLockHeld(cs);
    for (const CTxMemPoolEntry& updateIt : it->GetMemPoolChildrenConst()) {
        UpdateParent(mapTx.iterator_to(updateIt), it, false);
    }
}

void CTxMemPool::UpdateForRemoveFromMempool(const setEntries& entriesToRemove, bool updateDescendants)
{
    AssertLockHeld(cs);
    if (updateDescendants) {
        // A block confirmed these entries while their descendants stay:
        // remove each from its descendants' ancestor totals. This runs
        // before any link changes.
        for (const txiter removeIt : entriesToRemove) {
            setEntries setDescendants;
            CalculateDescendants(removeIt, setDescendants);
            setDescendants.erase(removeIt);
            const int64_t modifySize = -static_cast<int64_t>(removeIt->GetTxSize());
            const CAmountSum modifyFee = -removeIt->GetModifiedFee();
            const int64_t modifySigOps = -removeIt->GetSigOpCost();
            const int64_t modifyZODEWeight = -static_cast<int64_t>(removeIt->GetZODEWeight());
            for (const txiter dit : setDescendants) {
                mapTx.modify(dit, update_ancestor_state(modifySize, modifyFee, -1, modifySigOps, modifyZODEWeight));
            }
        }
    }
    for (const txiter removeIt : entriesToRemove) {
        setEntries setAncestors;
        const CTxMemPoolEntry& entry = *removeIt;
        std::string dummy;
        // The cached parents, not a fresh search: during a reorganisation
        // the inputs may name parents that are not linked yet, and the
        // cached set is the one the totals were built from.
        CalculateMemPoolAncestors(entry, setAncestors, NO_LIMIT, NO_LIMIT, NO_LIMIT, NO_LIMIT, dummy, false);
        // Also unlinks the entry from its parents' child sets.
        UpdateAncestorsOf(false, removeIt, setAncestors);
    }
    // Links inside the removed set are left for the erase; every walk above
    // ran before anything was erased.
    for (const txiter removeIt : entriesToRemove) {
        UpdateChildrenForRemoval(removeIt);
    }
}

void CTxMemPool::RecomputeTotals(txiter it)
{
    AssertLockHeld(cs);
    setEntries ancestors;
    std::string dummy;
    CalculateMemPoolAncestors(*it, ancestors, NO_LIMIT, NO_LIMIT, NO_LIMIT, NO_LIMIT, dummy, false);
    int64_t size = it->GetTxSize();
    CAmountSum fees = it->GetModifiedFee();
    int64_t sigops = it->GetSigOpCost();
    int64_t weight = it->GetZODEWeight();
    for (const txiter a : ancestors) {
        size += a->GetTxSize();
        fees += a->GetModifiedFee();
        sigops += a->GetSigOpCost();
        weight += a->GetZODEWeight();
    }
    mapTx.modify(it, update_ancestor_state(size - static_cast<int64_t>(it->GetSizeWithAncestors()),
                                           fees - it->GetModFeesWithAncestors(),
                                           static_cast<int64_t>(ancestors.size() + 1) -
                                               static_cast<int64_t>(it->GetCountWithAncestors()),
                                           sigops - it->GetSigOpCostWithAncestors(),
                                           weight - static_cast<int64_t>(it->GetZODEWeightWithAncestors())));

    setEntries descendants;
    CalculateDescendants(it, descendants);
    size = 0;
    fees = 0;
    weight = 0;
    for (const txiter d : descendants) {
        size += d->GetTxSize();
        fees += d->GetModifiedFee();
        weight += d->GetZODEWeight();
    }
    mapTx.modify(it, update_descendant_state(size - static_cast<int64_t>(it->GetSizeWithDescendants()),
                                             fees - it->GetModFeesWithDescendants(),
                                             static_cast<int64_t>(descendants.size()) -
                                                 static_cast<int64_t>(it->GetCountWithDescendants()),
                                             weight - static_cast<int64_t>(it->GetZODEWeightWithDescendants())));
}

// ---------------------------------------------------------------------------
// Removal

void CTxMemPool::removeUnchecked(txiter it, MemPoolRemovalReason reason)
{
    AssertLockHeld(cs);
    const CTransactionRef ptx = it->GetSharedTx();
    const CTransaction& tx = *ptx;
    const uint64_t mempool_sequence = GetAndIncrementSequence();
    // A block's own transactions reach listeners with the block.
    if (reason != MemPoolRemovalReason::BLOCK) NotifyEntryRemoved(ptx, reason, mempool_sequence);

    for (const OutputIndex& spent : SpentKeys(tx)) mapNextTx.erase(spent);

    if (tx.HasZODETx()) {
        for (const mw::Hash& output_id : tx.zode_tx.GetOutputIDs()) mapTxOutputs_ZODE.erase(output_id);

        // A block keeps its extension-block transactions only aggregated:
        // when it is disconnected, these copies are what goes back.
        if (reason == MemPoolRemovalReason::BLOCK || reason == MemPoolRemovalReason::REORG) {
            for (const mw::Hash& kernel_id : tx.zode_tx.GetKernelIDs()) recentTxsByKernel.Put(kernel_id, ptx);
        }
    }

    RemoveUnbroadcastTx(tx.GetHash(), true /* add logging because unchecked */);

    if (vTxHashes.size() > 1) {
        vTxHashes[it->vTxHashesIdx] = std::move(vTxHashes.back());
        vTxHashes[it->vTxHashesIdx].second->vTxHashesIdx = it->vTxHashesIdx;
        vTxHashes.pop_back();
        if (vTxHashes.size() * 2 < vTxHashes.capacity()) vTxHashes.shrink_to_fit();
    } else {
        vTxHashes.clear();
    }

    totalTxSize -= it->GetTxSize();
    cachedInnerUsage -= it->DynamicMemoryUsage();
    cachedInnerUsage -= LINK_USAGE * (it->GetMemPoolParentsConst().size() + it->GetMemPoolChildrenConst().size());
    const uint256 hash = tx.GetHash();
    mapTx.erase(it);
    nTransactionsUpdated++;
    if (minerPolicyEstimator) minerPolicyEstimator->removeTx(hash, false);
}

void CTxMemPool::RemoveStaged(setEntries& stage, bool updateDescendants, MemPoolRemovalReason reason)
{
    AssertLockHeld(cs);
    UpdateForRemoveFromMempool(stage, updateDescendants);
    for (const txiter it : stage) removeUnchecked(it, reason);
}

void CTxMemPool::removeRecursive(const CTransaction& origTx, MemPoolRemovalReason reason)
{
    AssertLockHeld(cs);
    setEntries txToRemove;
    const txiter origit = mapTx.find(origTx.GetHash());
    if (origit != mapTx.end()) {
        txToRemove.insert(origit);
    } else {
        // The transaction did not come back into the pool (for instance
        // after a reorganisation), but pool transactions may spend its
        // outputs: remove those.
        for (const OutputIndex& key : CreatedKeys(origTx)) {
            const auto it = mapNextTx.find(key);
            if (it == mapNextTx.end()) continue;
            const txiter nextit = mapTx.find(it->second->GetHash());
            POOL_ASSERT(nextit != mapTx.end());
            txToRemove.insert(nextit);
        }
    }
    setEntries setAllRemoves;
    for (const txiter it : txToRemove) CalculateDescendants(it, setAllRemoves);

    RemoveStaged(setAllRemoves, false, reason);
}

void CTxMemPool::removeForReorg(const CCoinsViewCache* pcoins, unsigned int nMemPoolHeight, bool zode_active,
                                const ReorgLockCheck& lock_check)
{
    AssertLockHeld(cs);
    setEntries txToRemove;
    for (indexed_transaction_set::const_iterator it = mapTx.begin(); it != mapTx.end(); it++) {
        const CTransaction& tx = it->GetTx();
        LockPoints lp = it->GetLockPoints();
        bool lp_recomputed = false;
        if (!lock_check(tx, lp, lp_recomputed)) {
            txToRemove.insert(it);
        } else if (tx.HasZODETx() && !zode_active) {
            txToRemove.insert(it);
        } else if (SpendsMissingZODEOutput(tx, *pcoins)) {
            txToRemove.insert(it);
        } else if (it->GetSpendsCoinbase()) {
            for (const CTxIn& txin : tx.vin) {
                if (mapTx.find(txin.prevout.hash) != mapTx.end()) continue;
                const Coin& coin = pcoins->AccessCoin(txin.prevout);
                if (nCheckFrequency != 0) POOL_ASSERT(!coin.IsSpent());
                const int64_t depth = int64_t{nMemPoolHeight} - int64_t{coin.nHeight};
                if (coin.IsSpent() || (coin.IsCoinBase() && depth < COINBASE_MATURITY) ||
                    (coin.IsPegout() && depth < PEGOUT_MATURITY)) {
                    txToRemove.insert(it);
                    break;
                }
            }
        }
        if (lp_recomputed) mapTx.modify(it, update_lock_points(lp));
    }
    setEntries setAllRemoves;
    for (const txiter it : txToRemove) CalculateDescendants(it, setAllRemoves);
    RemoveStaged(setAllRemoves, false, MemPoolRemovalReason::REORG);
}

bool CTxMemPool::SpendsMissingZODEOutput(const CTransaction& tx, const CCoinsViewCache& coins) const
{
    AssertLockHeld(cs);
    if (!tx.HasZODETx()) return false;
    for (const mw::Hash& output_id : tx.zode_tx.GetSpentIDs()) {
        if (mapTxOutputs_ZODE.count(output_id) == 0 && !coins.HaveCoin(OutputIndex(output_id))) return true;
    }
    return false;
}

bool CTxMemPool::CreatesHeldZODEOutput(const CTransaction& tx, const CCoinsViewCache& coins)
{
    if (!tx.HasZODETx()) return false;
    for (const mw::Hash& output_id : tx.zode_tx.GetOutputIDs()) {
        if (coins.HaveCoin(OutputIndex(output_id))) return true;
    }
    return false;
}

void CTxMemPool::removeCreatorsOfHeldOutputs(const CCoinsViewCache& coins)
{
    AssertLockHeld(cs);
    setEntries creators;
    for (txiter it = mapTx.begin(); it != mapTx.end(); ++it) {
        if (CreatesHeldZODEOutput(it->GetTx(), coins)) creators.insert(it);
    }
    setEntries stage;
    for (const txiter it : creators) CalculateDescendants(it, stage);
    RemoveStaged(stage, false, MemPoolRemovalReason::REORG);
}

void CTxMemPool::removeConflicts(const CTransaction& tx)
{
    AssertLockHeld(cs);
    for (const OutputIndex& spent : SpentKeys(tx)) {
        const auto it = mapNextTx.find(spent);
        if (it == mapNextTx.end()) continue;
        const CTransaction& txConflict = *it->second;
        if (txConflict != tx) {
            // Copy: the removal frees the transaction the map points to.
            const CTransactionRef conflict = get(txConflict.GetHash());
            ClearPrioritisation(conflict->GetHash());
            removeRecursive(*conflict, MemPoolRemovalReason::CONFLICT);
        }
    }
}

void CTxMemPool::removeForBlock(const CBlock& block, unsigned int nBlockHeight,
                                DisconnectedBlockTransactions* disconnectpool)
{
    AssertLockHeld(cs);
    std::vector<const CTxMemPoolEntry*> entries;
    std::vector<CTransactionRef> transactions = block.vtx;
    for (const CTransactionRef& tx : block.vtx) {
        const uint256 hash = tx->GetHash();
        const indexed_transaction_set::iterator i = mapTx.find(hash);
        if (i != mapTx.end()) entries.push_back(&*i);
    }

    // Extension-block transactions are aggregated into the block's extension
    // block; they are recognised by their kernels.
    if (!block.zode_block.IsNull()) {
        const std::set<mw::Hash> block_kernels = block.zode_block.GetKernelIDs();
        for (const CTxMemPoolEntry& entry : mapTx) {
            const CTransaction& tx = entry.GetTx();
            if (!tx.HasZODETx()) continue;
            for (const mw::Hash& kernel_id : tx.zode_tx.GetKernelIDs()) {
                if (block_kernels.count(kernel_id)) {
                    entries.push_back(&entry);
                    transactions.push_back(entry.GetSharedTx());
                    break;
                }
            }
        }
    }

    // Before the entries go.
    if (minerPolicyEstimator) minerPolicyEstimator->processBlock(nBlockHeight, entries);

    // The confirmed transactions as the pool held them: a block holds an
    // extension-block part only aggregated, and may hold another body under
    // the same id or kernel.
    std::vector<CTransactionRef> confirmed;
    confirmed.reserve(entries.size());
    for (const CTxMemPoolEntry* entry : entries) {
        if (entry->GetTx().HasZODETx()) confirmed.push_back(entry->GetSharedTx());
    }

    // The confirmed entries leave parents first (an ancestor counts fewer
    // ancestors than any of its descendants), each with none of its pool
    // ancestors left: its descendants, which stay, then only lose it from
    // their totals. In block order, the transactions found by kernel come
    // last and in no order of their own: a child of one would leave before
    // it, and its descendants would keep counting it once the link between
    // them was gone.
    setEntries confirmed_set;
    for (const CTxMemPoolEntry* entry : entries) confirmed_set.insert(mapTx.iterator_to(*entry));
    std::vector<txiter> leaving(confirmed_set.begin(), confirmed_set.end());
    std::stable_sort(leaving.begin(), leaving.end(), [](txiter a, txiter b) {
        return a->GetCountWithAncestors() < b->GetCountWithAncestors();
    });
    // A pool parent that the block does not confirm (a block holding a
    // kernel under another body) links the confirmed entry's descendants to
    // the parent's side only through the entry: once it leaves, the totals
    // on both sides of it are recomputed from the links that are left. (An
    // unconfirmed ancestor further up is a parent of a confirmed entry
    // between them.)
    std::set<uint256> around;
    for (const txiter it : leaving) {
        bool unconfirmed_parent = false;
        for (const CTxMemPoolEntry& parent : it->GetMemPoolParentsConst()) {
            if (!confirmed_set.count(mapTx.iterator_to(parent))) unconfirmed_parent = true;
        }
        if (!unconfirmed_parent) continue;
        setEntries ancestors;
        std::string dummy;
        CalculateMemPoolAncestors(*it, ancestors, NO_LIMIT, NO_LIMIT, NO_LIMIT, NO_LIMIT, dummy, false);
        setEntries descendants;
        CalculateDescendants(it, descendants);
        for (const txiter d : descendants) around.insert(d->GetTx().GetHash());
        for (const txiter a : ancestors) around.insert(a->GetTx().GetHash());
    }
    for (const txiter it : leaving) {
        setEntries stage;
        stage.insert(it);
        RemoveStaged(stage, true, MemPoolRemovalReason::BLOCK);
    }
    for (const CTransactionRef& tx : transactions) {
        removeConflicts(*tx);
        ClearPrioritisation(tx->GetHash());
    }
    if (!block.zode_block.IsNull()) removeForExtensionBlock(*block.zode_block.m_block, confirmed);
    for (const uint256& hash : around) {
        const txiter it = mapTx.find(hash);
        if (it != mapTx.end()) RecomputeTotals(it);
    }
    lastRollingFeeUpdate = GetTime();
    blockSinceLastRollingFeeBump = true;

    if (disconnectpool) disconnectpool->removeForBlock(transactions);
}

void CTxMemPool::removeForExtensionBlock(const mw::Block& body, const std::vector<CTransactionRef>& confirmed)
{
    AssertLockHeld(cs);
    // The block's transactions carry no extension-block data, so their
    // conflicts above were transparent only. What the extension block
    // spends and creates is now the chain's: a pool transaction spending one
    // of those outputs, or creating one of them again, can never be mined.
    setEntries conflicts;
    const auto add = [&](const CTransaction* tx) EXCLUSIVE_LOCKS_REQUIRED(cs) {
        if (tx == nullptr) return;
        const txiter it = mapTx.find(tx->GetHash());
        POOL_ASSERT(it != mapTx.end());
        conflicts.insert(it);
    };
    const auto add_spender = [&](const mw::Hash& output_id) EXCLUSIVE_LOCKS_REQUIRED(cs) {
        add(GetConflictTx(OutputIndex(output_id)));
    };
    for (const Input& input : body.GetInputs()) add_spender(input.GetOutputID());
    for (const Output& output : body.GetOutputs()) add(GetCreatorTx(output.GetOutputID()));
    // A transaction taken as confirmed by its id or a kernel left its
    // descendants in the pool, which may spend its extension-block outputs;
    // those the block does not create exist nowhere (the block holds another
    // body under that id or kernel: its owner can make one).
    if (!confirmed.empty()) {
        std::set<mw::Hash> created;
        for (const Output& output : body.GetOutputs()) created.insert(output.GetOutputID());
        for (const CTransactionRef& tx : confirmed) {
            for (const mw::Hash& output_id : tx->zode_tx.GetOutputIDs()) {
                if (!created.count(output_id)) add_spender(output_id);
            }
        }
    }
    if (conflicts.empty()) return;

    setEntries stage;
    for (const txiter it : conflicts) {
        ClearPrioritisation(it->GetTx().GetHash());
        CalculateDescendants(it, stage);
    }
    RemoveStaged(stage, false, MemPoolRemovalReason::CONFLICT);
}

int CTxMemPool::Expire(std::chrono::seconds time)
{
    AssertLockHeld(cs);
    indexed_transaction_set::index<entry_time>::type::iterator it = mapTx.get<entry_time>().begin();
    setEntries toremove;
    while (it != mapTx.get<entry_time>().end() && it->GetTime() < time) {
        toremove.insert(mapTx.project<0>(it));
        it++;
    }
    setEntries stage;
    for (const txiter removeit : toremove) CalculateDescendants(removeit, stage);
    RemoveStaged(stage, false, MemPoolRemovalReason::EXPIRY);
    return stage.size();
}

void CTxMemPool::trackPackageRemoved(const CFeeRate& rate)
{
    AssertLockHeld(cs);
    if (rate.GetFeePerK() > rollingMinimumFeeRate) {
        rollingMinimumFeeRate = rate.GetFeePerK();
        blockSinceLastRollingFeeBump = false;
    }
}

void CTxMemPool::TrimToSize(size_t sizelimit, std::vector<COutPoint>* pvNoSpendsRemaining)
{
    AssertLockHeld(cs);

    unsigned nTxnRemoved = 0;
    CFeeRate maxFeeRateRemoved(0);
    while (!mapTx.empty() && DynamicMemoryUsage() > sizelimit) {
        const indexed_transaction_set::index<descendant_score>::type::iterator it =
            mapTx.get<descendant_score>().begin();

        // The pool's new minimum is what the evicted package paid, plus the
        // incremental relay fee, so that a transaction entering now at the
        // new minimum pays for the relay of the evicted ones. The package
        // rate is formed as admission forms it: the extension-block part of
        // the fee is taken off first.
        CFeeRate removed(it->GetModFeesWithDescendants(), it->GetSizeWithDescendants(),
                         it->GetZODEWeightWithDescendants());
        removed += incrementalRelayFee;
        trackPackageRemoved(removed);
        maxFeeRateRemoved = std::max(maxFeeRateRemoved, removed);

        setEntries stage;
        CalculateDescendants(mapTx.project<0>(it), stage);
        nTxnRemoved += stage.size();

        std::vector<CTransactionRef> txn;
        if (pvNoSpendsRemaining) {
            txn.reserve(stage.size());
            for (const txiter iter : stage) txn.push_back(iter->GetSharedTx());
        }
        RemoveStaged(stage, false, MemPoolRemovalReason::SIZELIMIT);
        if (pvNoSpendsRemaining) {
            for (const CTransactionRef& tx : txn) {
                for (const CTxIn& txin : tx->vin) {
                    if (exists(txin.prevout.hash)) continue;
                    pvNoSpendsRemaining->push_back(txin.prevout);
                }
            }
        }
    }

    if (maxFeeRateRemoved > CFeeRate(0)) {
        LogPrint(BCLog::MEMPOOL, "Removed %u txn, rolling minimum fee bumped to %s\n", nTxnRemoved,
                 maxFeeRateRemoved.ToString());
    }
}

CFeeRate CTxMemPool::GetMinFee(size_t sizelimit) const
{
    LOCK(cs);
    if (!blockSinceLastRollingFeeBump || rollingMinimumFeeRate == 0) {
        return FeeRateFromDouble(rollingMinimumFeeRate);
    }

    const int64_t time = GetTime();
    if (time > lastRollingFeeUpdate + 10) {
        // Decay faster when the pool is mostly empty.
        double halflife = ROLLING_FEE_HALFLIFE;
        if (DynamicMemoryUsage() < sizelimit / 4) {
            halflife /= 4;
        } else if (DynamicMemoryUsage() < sizelimit / 2) {
            halflife /= 2;
        }

        rollingMinimumFeeRate = rollingMinimumFeeRate / pow(2.0, (time - lastRollingFeeUpdate) / halflife);
        lastRollingFeeUpdate = time;

        if (rollingMinimumFeeRate < (double)incrementalRelayFee.GetFeePerK() / 2) {
            rollingMinimumFeeRate = 0;
            return CFeeRate(0);
        }
    }
    return std::max(FeeRateFromDouble(rollingMinimumFeeRate), incrementalRelayFee);
}

// ---------------------------------------------------------------------------
// Prioritisation and the unbroadcast set

bool CTxMemPool::PrioritiseTransaction(const uint256& hash, const CAmount& nFeeDelta)
{
    {
        LOCK(cs);
        // The recorded total is what the entry keeps: one that would leave
        // the 64-bit range is refused and nothing changes.
        const auto found = mapDeltas.find(hash);
        CAmount total = 0;
        if (__builtin_add_overflow(found == mapDeltas.end() ? CAmount{0} : found->second, nFeeDelta, &total)) {
            return false;
        }
        mapDeltas[hash] = total;
        const txiter it = mapTx.find(hash);
        if (it != mapTx.end()) {
            mapTx.modify(it, update_fee_delta(total));
            // The entry's ancestors count it among their descendants...
            setEntries setAncestors;
            std::string dummy;
            CalculateMemPoolAncestors(*it, setAncestors, NO_LIMIT, NO_LIMIT, NO_LIMIT, NO_LIMIT, dummy, false);
            for (const txiter ancestorIt : setAncestors) {
                mapTx.modify(ancestorIt, update_descendant_state(0, nFeeDelta, 0, 0));
            }
            // ...and its descendants among their ancestors.
            setEntries setDescendants;
            CalculateDescendants(it, setDescendants);
            setDescendants.erase(it);
            for (const txiter descendantIt : setDescendants) {
                mapTx.modify(descendantIt, update_ancestor_state(0, nFeeDelta, 0, 0, 0));
            }
            ++nTransactionsUpdated;
        }
    }
    LogPrintf("PrioritiseTransaction: %s feerate += %s\n", hash.ToString(), FormatMoney(nFeeDelta));
    return true;
}

void CTxMemPool::ApplyDelta(const uint256& hash, CAmountSum& fee) const
{
    AssertLockHeld(cs);
    const auto pos = mapDeltas.find(hash);
    if (pos == mapDeltas.end()) return;
    fee += pos->second;
}

void CTxMemPool::ClearPrioritisation(const uint256& hash)
{
    AssertLockHeld(cs);
    mapDeltas.erase(hash);
}

void CTxMemPool::RemoveUnbroadcastTx(const uint256& txid, const bool unchecked)
{
    LOCK(cs);
    if (m_unbroadcast_txids.erase(txid)) {
        LogPrint(BCLog::MEMPOOL, "Removed %i from set of unbroadcast txns%s\n", txid.GetHex(),
                 (unchecked ? " before confirmation that txn was sent out" : ""));
    }
}

void CTxMemPool::_clear()
{
    AssertLockHeld(cs);
    mapTx.clear();
    mapNextTx.clear();
    mapTxOutputs_ZODE.clear();
    vTxHashes.clear();
    totalTxSize = 0;
    cachedInnerUsage = 0;
    lastRollingFeeUpdate = GetTime();
    blockSinceLastRollingFeeBump = false;
    rollingMinimumFeeRate = 0;
    ++nTransactionsUpdated;
}

void CTxMemPool::clear()
{
    LOCK(cs);
    _clear();
}

// ---------------------------------------------------------------------------
// Queries

namespace {

class DepthAndScoreComparator
{
public:
    bool operator()(const CTxMemPool::indexed_transaction_set::const_iterator& a,
                    const CTxMemPool::indexed_transaction_set::const_iterator& b) const
    {
        const uint64_t counta = a->GetCountWithAncestors();
        const uint64_t countb = b->GetCountWithAncestors();
        if (counta == countb) return CompareTxMemPoolEntryByScore()(*a, *b);
        return counta < countb;
    }
};

TxMempoolInfo GetInfo(CTxMemPool::indexed_transaction_set::const_iterator it)
{
    return TxMempoolInfo{it->GetSharedTx(), it->GetTime(), it->GetFee(), it->GetTxSize(), it->GetZODEWeight(),
                         it->GetFeeDelta()};
}

}  // namespace

bool CTxMemPool::CompareDepthAndScore(const uint256& hasha, const uint256& hashb, bool wtxid)
{
    LOCK(cs);
    const indexed_transaction_set::const_iterator i =
        wtxid ? mapTx.project<0>(mapTx.get<index_by_wtxid>().find(hasha)) : mapTx.find(hasha);
    if (i == mapTx.end()) return false;
    const indexed_transaction_set::const_iterator j =
        wtxid ? mapTx.project<0>(mapTx.get<index_by_wtxid>().find(hashb)) : mapTx.find(hashb);
    if (j == mapTx.end()) return true;
    return DepthAndScoreComparator()(i, j);
}

std::vector<CTxMemPool::indexed_transaction_set::const_iterator> CTxMemPool::GetSortedDepthAndScore() const
{
    AssertLockHeld(cs);
    std::vector<indexed_transaction_set::const_iterator> iters;
    iters.reserve(mapTx.size());
    for (indexed_transaction_set::iterator mi = mapTx.begin(); mi != mapTx.end(); ++mi) iters.push_back(mi);
    std::sort(iters.begin(), iters.end(), DepthAndScoreComparator());
    return iters;
}

void CTxMemPool::queryHashes(std::vector<uint256>& vtxid) const
{
    LOCK(cs);
    const auto iters = GetSortedDepthAndScore();
    vtxid.clear();
    vtxid.reserve(mapTx.size());
    for (const auto it : iters) vtxid.push_back(it->GetTx().GetHash());
}

std::vector<TxMempoolInfo> CTxMemPool::infoAll() const
{
    LOCK(cs);
    const auto iters = GetSortedDepthAndScore();
    std::vector<TxMempoolInfo> ret;
    ret.reserve(mapTx.size());
    for (const auto it : iters) ret.push_back(GetInfo(it));
    return ret;
}

CTransactionRef CTxMemPool::get(const uint256& hash) const
{
    LOCK(cs);
    const indexed_transaction_set::const_iterator i = mapTx.find(hash);
    if (i == mapTx.end()) return nullptr;
    return i->GetSharedTx();
}

bool CTxMemPool::GetCreatedTx(const mw::Hash& output_id, uint256& hash) const
{
    LOCK(cs);
    const auto iter = mapTxOutputs_ZODE.find(output_id);
    if (iter == mapTxOutputs_ZODE.end()) return false;
    hash = iter->second->GetHash();
    return true;
}

TxMempoolInfo CTxMemPool::info(const GenTxid& gtxid) const
{
    LOCK(cs);
    const indexed_transaction_set::const_iterator i =
        gtxid.IsWtxid() ? mapTx.project<0>(mapTx.get<index_by_wtxid>().find(gtxid.GetHash()))
                        : mapTx.find(gtxid.GetHash());
    if (i == mapTx.end()) return TxMempoolInfo();
    return GetInfo(i);
}

void CTxMemPool::GetTransactionAncestry(const uint256& txid, size_t& ancestors, size_t& descendants) const
{
    LOCK(cs);
    const auto it = mapTx.find(txid);
    ancestors = descendants = 0;
    if (it != mapTx.end()) {
        ancestors = it->GetCountWithAncestors();
        descendants = CalculateDescendantMaximum(it);
    }
}

bool CTxMemPool::IsLoaded() const
{
    LOCK(cs);
    return m_is_loaded;
}

void CTxMemPool::SetIsLoaded(bool loaded)
{
    LOCK(cs);
    m_is_loaded = loaded;
}

const CTransaction* CTxMemPool::GetConflictTx(const OutputIndex& prevout) const
{
    AssertLockHeld(cs);
    const auto it = mapNextTx.find(prevout);
    return it == mapNextTx.end() ? nullptr : it->second;
}

const CTransaction* CTxMemPool::GetCreatorTx(const mw::Hash& output_id) const
{
    AssertLockHeld(cs);
    const auto it = mapTxOutputs_ZODE.find(output_id);
    return it == mapTxOutputs_ZODE.end() ? nullptr : it->second;
}

boost::optional<CTxMemPool::txiter> CTxMemPool::GetIter(const uint256& txid) const
{
    AssertLockHeld(cs);
    auto it = mapTx.find(txid);
    if (it != mapTx.end()) return it;
    return boost::optional<txiter>{};
}

boost::optional<CTxMemPool::txiter> CTxMemPool::GetIter(const CTxInput& input) const
{
    AssertLockHeld(cs);
    return GetCreatorIter(input.GetIndex());
}

boost::optional<CTxMemPool::txiter> CTxMemPool::GetCreatorIter(const OutputIndex& spent) const
{
    AssertLockHeld(cs);
    if (const mw::Hash* output_id = std::get_if<mw::Hash>(&spent)) {
        const auto created = mapTxOutputs_ZODE.find(*output_id);
        if (created == mapTxOutputs_ZODE.end()) return boost::optional<txiter>{};
        return GetIter(created->second->GetHash());
    }
    return GetIter(std::get<COutPoint>(spent).hash);
}

CTxMemPool::setEntries CTxMemPool::GetIterSet(const std::set<uint256>& hashes) const
{
    AssertLockHeld(cs);
    CTxMemPool::setEntries ret;
    for (const uint256& h : hashes) {
        const auto mi = GetIter(h);
        if (mi) ret.insert(*mi);
    }
    return ret;
}

bool CTxMemPool::HasNoInputsOf(const CTransaction& tx) const
{
    AssertLockHeld(cs);
    for (const OutputIndex& spent : SpentKeys(tx)) {
        if (const mw::Hash* output_id = std::get_if<mw::Hash>(&spent)) {
            if (mapTxOutputs_ZODE.count(*output_id)) return false;
        } else if (exists(std::get<COutPoint>(spent).hash)) {
            return false;
        }
    }
    return true;
}

size_t CTxMemPool::DynamicMemoryUsage() const
{
    LOCK(cs);
    // The entry record plus an estimate of 15 pointers of index overhead:
    // the multi-index container's nodes for its five indexes.
    return memusage::MallocUsage(sizeof(CTxMemPoolEntry) + 15 * sizeof(void*)) * mapTx.size() +
           memusage::DynamicUsage(mapNextTx) + memusage::DynamicUsage(mapTxOutputs_ZODE) +
           memusage::DynamicUsage(mapDeltas) + memusage::DynamicUsage(vTxHashes) + cachedInnerUsage;
}

// ---------------------------------------------------------------------------
// Epochs

CTxMemPool::EpochGuard CTxMemPool::GetFreshEpoch() const { return EpochGuard(*this); }

CTxMemPool::EpochGuard::EpochGuard(const CTxMemPool& in) : pool(in)
{
    POOL_ASSERT(!pool.m_has_epoch_guard);
    ++pool.m_epoch;
    pool.m_has_epoch_guard = true;
}

CTxMemPool::EpochGuard::~EpochGuard()
{
    // Entries visited in this epoch may be visited again in the next one.
    ++pool.m_epoch;
    pool.m_has_epoch_guard = false;
}

bool CTxMemPool::visited(txiter it) const
{
    AssertLockHeld(cs);
    POOL_ASSERT(m_has_epoch_guard);
    const bool ret = it->m_epoch >= m_epoch;
    it->m_epoch = std::max(it->m_epoch, m_epoch);
    return ret;
}

bool CTxMemPool::visited(boost::optional<txiter> it) const
{
    AssertLockHeld(cs);
    POOL_ASSERT(m_has_epoch_guard);
    return !it || visited(*it);
}

// ---------------------------------------------------------------------------
// The consistency check

namespace {

// Applies a checked pool transaction to the check's coin layer, as block
// connection applies one: its transparent inputs are spent, its outputs
// become coins at the pool height, and its extension-block part adds its
// outputs and spends its inputs in the extension-block view.
void ApplyToCheckView(const CTransaction& tx, CCoinsViewCache& view)
{
    if (!tx.IsCoinBase()) {
        for (const CTxIn& txin : tx.vin) {
            const bool is_spent = view.SpendCoin(txin.prevout);
            POOL_ASSERT(is_spent);
        }
    }
    AddCoins(view, tx, MEMPOOL_HEIGHT, false);
    if (tx.HasZODETx() && view.GetZODECacheView()) {
        // The check's callers connect blocks and admit transactions: a
        // refusal of the extension-block view is a broken invariant of the
        // pool, reported as one, never an exception through them.
        try {
            view.GetZODECacheView()->AddTx(tx.zode_tx.m_transaction);
        } catch (const std::exception& e) {
            PoolInvariantFailed(e.what(), __FILE__, __LINE__, __func__);
        }
    }
}

void CheckInputsAndUpdateCoins(const CTransaction& tx, CCoinsViewCache& mempoolDuplicate, const int spendheight)
{
    if (!tx.IsCoinBase()) {
        TxValidationState dummy_state;
        CAmount txfee = 0;
        const bool fCheckResult = Consensus::CheckTxInputs(tx, dummy_state, mempoolDuplicate, spendheight, txfee);
        POOL_ASSERT(fCheckResult);
    }
    ApplyToCheckView(tx, mempoolDuplicate);
}

}  // namespace

void CTxMemPool::check(const CCoinsViewCache* pcoins, int spendheight) const
{
    LOCK(cs);
    if (nCheckFrequency == 0) return;
    if (GetRand(std::numeric_limits<uint32_t>::max()) >= nCheckFrequency) return;

    LogPrint(BCLog::MEMPOOL, "Checking mempool with %u transactions and %u inputs\n", (unsigned int)mapTx.size(),
             (unsigned int)mapNextTx.size());

    uint64_t checkTotal = 0;
    uint64_t innerUsage = 0;
    size_t zode_outputs = 0;

    // The layer only reads from `pcoins` and is dropped without a flush.
    CCoinsViewCache mempoolDuplicate(const_cast<CCoinsViewCache*>(pcoins));

    std::list<const CTxMemPoolEntry*> waitingOnDependants;
    for (indexed_transaction_set::const_iterator it = mapTx.begin(); it != mapTx.end(); it++) {
        checkTotal += it->GetTxSize();
        innerUsage += it->DynamicMemoryUsage();
        const CTransaction& tx = it->GetTx();
        innerUsage += LINK_USAGE * (it->GetMemPoolParentsConst().size() + it->GetMemPoolChildrenConst().size());
        bool fDependsWait = false;
        CTxMemPoolEntry::Parents setParentCheck;
        for (const OutputIndex& spent : SpentKeys(tx)) {
            // Every input names a pool creator or a coin the chain has.
            const boost::optional<txiter> parent = GetCreatorIter(spent);
            if (parent) {
                setParentCheck.insert(**parent);
                fDependsWait = true;
            } else {
                POOL_ASSERT(pcoins->HaveCoin(spent));
            }
            // Every input is recorded as spent by this transaction.
            const auto it3 = mapNextTx.find(spent);
            POOL_ASSERT(it3 != mapNextTx.end());
            POOL_ASSERT(it3->first == spent);
            POOL_ASSERT(it3->second == &tx);
        }
        const auto comp = [](const CTxMemPoolEntry& a, const CTxMemPoolEntry& b) -> bool {
            return a.GetTx().GetHash() == b.GetTx().GetHash();
        };
        // Every extension-block output is indexed under its one creator, and
        // is none that the chain holds unspent: no block could carry it.
        for (const mw::Hash& output_id : tx.zode_tx.GetOutputIDs()) {
            const auto created = mapTxOutputs_ZODE.find(output_id);
            POOL_ASSERT(created != mapTxOutputs_ZODE.end() && created->second == &tx);
            POOL_ASSERT(!pcoins->HaveCoin(OutputIndex(output_id)));
            ++zode_outputs;
        }
        POOL_ASSERT(setParentCheck.size() == it->GetMemPoolParentsConst().size());
        POOL_ASSERT(std::equal(setParentCheck.begin(), setParentCheck.end(), it->GetMemPoolParentsConst().begin(), comp));

        // The ancestor totals, recomputed.
        setEntries setAncestors;
        std::string dummy;
        CalculateMemPoolAncestors(*it, setAncestors, NO_LIMIT, NO_LIMIT, NO_LIMIT, NO_LIMIT, dummy);
        uint64_t nCountCheck = setAncestors.size() + 1;
        uint64_t nSizeCheck = it->GetTxSize();
        CAmountSum nFeesCheck = it->GetModifiedFee();
        int64_t nSigOpCheck = it->GetSigOpCost();
        for (const txiter ancestorIt : setAncestors) {
            nSizeCheck += ancestorIt->GetTxSize();
            nFeesCheck += ancestorIt->GetModifiedFee();
            nSigOpCheck += ancestorIt->GetSigOpCost();
        }
        POOL_ASSERT(it->GetCountWithAncestors() == nCountCheck);
        POOL_ASSERT(it->GetSizeWithAncestors() == nSizeCheck);
        POOL_ASSERT(it->GetSigOpCostWithAncestors() == nSigOpCheck);
        POOL_ASSERT(it->GetModFeesWithAncestors() == nFeesCheck);

        // The children: every spender of one of the outputs.
        CTxMemPoolEntry::Children setChildrenCheck;
        uint64_t child_sizes = 0;
        for (const OutputIndex& key : CreatedKeys(tx)) {
            const auto iter = mapNextTx.find(key);
            if (iter == mapNextTx.end()) continue;
            const txiter childit = mapTx.find(iter->second->GetHash());
            POOL_ASSERT(childit != mapTx.end());
            if (setChildrenCheck.insert(*childit).second) child_sizes += childit->GetTxSize();
        }
        POOL_ASSERT(setChildrenCheck.size() == it->GetMemPoolChildrenConst().size());
        POOL_ASSERT(std::equal(setChildrenCheck.begin(), setChildrenCheck.end(), it->GetMemPoolChildrenConst().begin(),
                               comp));
        // Also the descendant sizes: at least the children's.
        POOL_ASSERT(it->GetSizeWithDescendants() >= child_sizes + it->GetTxSize());

        if (fDependsWait) {
            waitingOnDependants.push_back(&(*it));
        } else {
            CheckInputsAndUpdateCoins(tx, mempoolDuplicate, spendheight);
        }
    }
    unsigned int stepsSinceLastRemove = 0;
    while (!waitingOnDependants.empty()) {
        const CTxMemPoolEntry* entry = waitingOnDependants.front();
        waitingOnDependants.pop_front();
        if (!mempoolDuplicate.HaveInputs(entry->GetTx())) {
            waitingOnDependants.push_back(entry);
            stepsSinceLastRemove++;
            POOL_ASSERT(stepsSinceLastRemove < waitingOnDependants.size());
        } else {
            CheckInputsAndUpdateCoins(entry->GetTx(), mempoolDuplicate, spendheight);
            stepsSinceLastRemove = 0;
        }
    }
    for (const auto& it : mapNextTx) {
        const uint256 hash = it.second->GetHash();
        const indexed_transaction_set::const_iterator it2 = mapTx.find(hash);
        POOL_ASSERT(it2 != mapTx.end());
        POOL_ASSERT(&it2->GetTx() == it.second);
    }

    POOL_ASSERT(zode_outputs == mapTxOutputs_ZODE.size());

    POOL_ASSERT(totalTxSize == checkTotal);
    POOL_ASSERT(innerUsage == cachedInnerUsage);
}

// ---------------------------------------------------------------------------
// The pool's coin view

CCoinsViewMemPool::CCoinsViewMemPool(CCoinsView* baseIn, const CTxMemPool& mempoolIn)
    : CCoinsViewBacked(baseIn), mempool(mempoolIn)
{
}

bool CCoinsViewMemPool::GetCoin(const COutPoint& outpoint, Coin& coin) const
{
    // The pool's answer comes first: a pool transaction's outputs are not in
    // the chain state, and asking the backing view for them would be wasted.
    const CTransactionRef ptx = mempool.get(outpoint.hash);
    if (ptx) {
        if (outpoint.n < ptx->vout.size()) {
            // Outputs of a transaction that pegs out are peg-out coins, so
            // their spenders wait for the peg-out maturity.
            coin = Coin(ptx->vout[outpoint.n], MEMPOOL_HEIGHT, false, ptx->zode_tx.HasPegOut());
            return true;
        }
        return false;
    }
    return base->GetCoin(outpoint, coin);
}

bool CCoinsViewMemPool::HaveCoin(const OutputIndex& index) const EXCLUSIVE_LOCKS_REQUIRED(mempool.cs)
{
    AssertLockHeld(mempool.cs);
    const mw::Hash* output_id = std::get_if<mw::Hash>(&index);
    // Pool outputs of transparent outpoints are reached through GetCoin,
    // which the caches above this view use.
    if (output_id == nullptr) return base->HaveCoin(index);

    if (mempool.mapNextTx.count(index)) return false;

    const auto created = mempool.mapTxOutputs_ZODE.find(*output_id);
    if (created != mempool.mapTxOutputs_ZODE.end()) {
        POOL_ASSERT(mempool.exists(created->second->GetHash()));
        return true;
    }

    const mw::ICoinsView::Ptr zode_view = base->GetZODEView();
    return zode_view != nullptr && zode_view->GetUTXO(*output_id) != nullptr;
}

bool CCoinsViewMemPool::GetZODECoin(const mw::Hash& output_id, Output& coin) const EXCLUSIVE_LOCKS_REQUIRED(mempool.cs)
{
    AssertLockHeld(mempool.cs);
    if (mempool.mapNextTx.count(OutputIndex(output_id))) return false;

    const auto created = mempool.mapTxOutputs_ZODE.find(output_id);
    if (created != mempool.mapTxOutputs_ZODE.end()) {
        return created->second->zode_tx.GetOutput(output_id, coin);
    }

    const mw::ICoinsView::Ptr zode_view = base->GetZODEView();
    if (zode_view == nullptr) return false;
    const UTXO::CPtr utxo = zode_view->GetUTXO(output_id);
    if (utxo == nullptr) return false;
    coin = utxo->GetOutput();
    return true;
}

// ---------------------------------------------------------------------------
// Transactions of disconnected blocks

DisconnectedBlockTransactions::~DisconnectedBlockTransactions() { POOL_ASSERT(queuedTx.empty()); }

size_t DisconnectedBlockTransactions::DynamicMemoryUsage() const
{
    return memusage::MallocUsage(sizeof(CTransactionRef) + 6 * sizeof(void*)) * queuedTx.size() + cachedInnerUsage;
}

void DisconnectedBlockTransactions::addTransaction(const CTransactionRef& tx)
{
    if (queuedTx.insert(tx).second) cachedInnerUsage += RecursiveDynamicUsage(tx);
}

void DisconnectedBlockTransactions::removeForBlock(const std::vector<CTransactionRef>& vtx)
{
    // Short-circuit in the common case of a block being added to the tip.
    if (queuedTx.empty()) return;
    for (const CTransactionRef& tx : vtx) {
        auto it = queuedTx.find(tx->GetHash());
        if (it != queuedTx.end()) {
            cachedInnerUsage -= RecursiveDynamicUsage(*it);
            queuedTx.erase(it);
        }
    }
}

void DisconnectedBlockTransactions::removeEntry(
    indexed_disconnected_transactions::index<insertion_order>::type::iterator entry)
{
    cachedInnerUsage -= RecursiveDynamicUsage(*entry);
    queuedTx.get<insertion_order>().erase(entry);
}

void DisconnectedBlockTransactions::clear()
{
    cachedInnerUsage = 0;
    queuedTx.clear();
}
