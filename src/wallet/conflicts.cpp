// Spends, conflicts, abandonment and replacement of wallet transactions: the
// spend index and what is decided on it, and the clearing of cached amounts.

#include <wallet/wallet.h>

#include <script/standard.h>
#include <wallet/walletdb.h>

#include <algorithm>
#include <cassert>
#include <limits>
#include <set>
#include <variant>

void CWallet::AddToSpends(const OutputIndex& output, const uint256& wtxid)
{
    AssertLockHeld(cs_wallet);
    // A multimap inserts after the entries of an equal key: spenders stay in
    // the order they were recorded.
    const auto added = mapTxSpends.insert(std::make_pair(output, wtxid));
    if (!setLockedCoins.empty()) setLockedCoins.erase(output);
    // A listing may have noted the output as spent by nothing.
    const COutPoint* outpoint = std::get_if<COutPoint>(&output);
    if (outpoint && m_listing_facts_made) {
        const auto funding = mapWallet.find(outpoint->hash);
        if (funding != mapWallet.end() && outpoint->n < funding->second.m_listing_facts.size()) {
            funding->second.m_listing_facts[outpoint->n].unspent = false;
        }
    }
    // Only an output spent twice has metadata to share; the common single
    // spender needs no search (this runs for every input of every record a
    // wallet loads).
    const bool alone = (added == mapTxSpends.begin() || std::prev(added)->first != output) &&
                       (std::next(added) == mapTxSpends.end() || std::next(added)->first != output);
    if (alone) return;
    SyncMetaData(mapTxSpends.equal_range(output));
}

void CWallet::AddToSpends(const uint256& wtxid)
{
    AssertLockHeld(cs_wallet);
    auto it = mapWallet.find(wtxid);
    assert(it != mapWallet.end());
    AddToSpends(it->second);
}

void CWallet::AddToSpends(const CWalletTx& wtx)
{
    AssertLockHeld(cs_wallet);
    if (wtx.IsCoinBase()) return;
    const uint256 wtxid = wtx.GetHash();
    ForEachSpentOutput(wtx, [&](const OutputIndex& spent) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet) { AddToSpends(spent, wtxid); });
}

void CWallet::SyncMetaData(std::pair<TxSpends::iterator, TxSpends::iterator> range)
{
    AssertLockHeld(cs_wallet);
    // The oldest spender (smallest order position; the first recorded on a
    // tie) is the source of the metadata of its equivalents.
    int64_t min_order_pos = std::numeric_limits<int>::max();
    const CWalletTx* source = nullptr;
    for (auto it = range.first; it != range.second; ++it) {
        const CWalletTx* wtx = &mapWallet.at(it->second);
        if (wtx->nOrderPos < min_order_pos) {
            min_order_pos = wtx->nOrderPos;
            source = wtx;
        }
    }
    if (source == nullptr) return;

    for (auto it = range.first; it != range.second; ++it) {
        CWalletTx* target = &mapWallet.at(it->second);
        if (target == source) continue;
        if (!source->IsEquivalentTo(*target)) continue;
        target->mapValue = source->mapValue;
        target->vOrderForm = source->vOrderForm;
        target->nTimeSmart = source->nTimeSmart;
        target->fFromMe = source->fFromMe;
        // The copy reaches disk with the record's next write.
    }
}

bool CWallet::IsSpent(const OutputIndex& output) const
{
    AssertLockHeld(cs_wallet);
    const auto range = mapTxSpends.equal_range(output);
    for (auto it = range.first; it != range.second; ++it) {
        const auto mit = mapWallet.find(it->second);
        if (mit == mapWallet.end()) continue;
        const CWalletTx& spender = mit->second;
        const int depth = spender.GetDepthInMainChain();
        if (depth > 0) return true;
        // Unconfirmed, it spends the output while the pool holds it: one the
        // pool refused or dropped (a lock time above the tip after an
        // invalidation, an expiry) or did not get back from a block that
        // left the chain is in neither block nor pool, and counting it would
        // hide the coins the chain and the pool hold unspent, for as long as
        // the pool does not take it. A wallet that hands nothing to the
        // pool counts its own spends that are not abandoned (not one it
        // knows only from a block that left the chain: nothing can offer
        // that again).
        if (depth == 0 && !spender.isAbandoned() &&
            (spender.InMempool() || (!GetBroadcastTransactions() && !spender.IsFromBlockOnly()))) {
            return true;
        }
    }
    return false;
}

std::vector<const CWalletTx*> CWallet::OtherSpenders(const CWalletTx& wtx) const
{
    AssertLockHeld(cs_wallet);
    std::vector<const CWalletTx*> others;
    for (const CTxInput& input : wtx.GetInputs()) {
        const auto range = mapTxSpends.equal_range(input.GetIndex());
        for (auto spend = range.first; spend != range.second; ++spend) {
            const auto other = mapWallet.find(spend->second);
            if (other != mapWallet.end() && &other->second != &wtx) others.push_back(&other->second);
        }
    }
    return others;
}

std::set<uint256> CWallet::GetConflicts(const uint256& txid) const
{
    AssertLockHeld(cs_wallet);
    std::set<uint256> result;
    const auto it = mapWallet.find(txid);
    if (it == mapWallet.end()) return result;
    for (const CTxInput& input : it->second.GetInputs()) {
        const auto range = mapTxSpends.equal_range(input.GetIndex());
        if (range.first == range.second || std::next(range.first) == range.second) continue;
        for (auto spend = range.first; spend != range.second; ++spend) result.insert(spend->second);
    }
    return result;
}

bool CWallet::HasWalletSpend(const uint256& txid) const
{
    AssertLockHeld(cs_wallet);
    // Transparent outpoints sort before every extension-block output id, and
    // by transaction id first: the spends of txid's outputs start here.
    const auto it = mapTxSpends.lower_bound(OutputIndex(COutPoint(txid, 0)));
    if (it == mapTxSpends.end()) return false;
    const COutPoint* outpoint = std::get_if<COutPoint>(&it->first);
    return outpoint != nullptr && outpoint->hash == txid;
}

void CWallet::MarkConflicted(const uint256& hashBlock, int conflicting_height, const uint256& hashTx)
{
    LOCK(cs_wallet);
    // The (negative) depth the conflicting block gives.
    const int conflictconfirms = -(m_last_block_processed_height - conflicting_height + 1);
    // A block above the last one processed (as while the chain is
    // reindexed): its conflicts are found again when it is processed.
    if (conflictconfirms >= 0) return;

    WalletBatch batch(GetDatabase(), false);
    std::set<uint256> pending{hashTx};
    std::set<uint256> visited;
    while (!pending.empty()) {
        const uint256 now = *pending.begin();
        pending.erase(pending.begin());
        visited.insert(now);
        auto it = mapWallet.find(now);
        assert(it != mapWallet.end());
        CWalletTx& wtx = it->second;
        if (conflictconfirms >= wtx.GetDepthInMainChain()) continue;

        wtx.m_confirm = CWalletTx::Confirmation(CWalletTx::CONFLICTED, conflicting_height, hashBlock, 0);
        wtx.MarkDirty();
        // A failed write only delays the change on disk to the record's next
        // write.
        batch.WriteTx(wtx);
        // Every spender of its outputs is conflicted with it: the first
        // recorded one may be an abandoned attempt while a later one is the
        // transaction that was actually sent.
        for (const CTxOutput& output : wtx.GetOutputs()) {
            const auto range = mapTxSpends.equal_range(output.GetIndex());
            for (auto spend = range.first; spend != range.second; ++spend) {
                if (!visited.count(spend->second)) pending.insert(spend->second);
            }
        }
        MarkInputsDirty(wtx);
    }
}

bool CWallet::TransactionCanBeAbandoned(const uint256& hashTx) const
{
    LOCK(cs_wallet);
    const CWalletTx* wtx = GetWalletTx(hashTx);
    return wtx != nullptr && !wtx->isAbandoned() && wtx->GetDepthInMainChain() == 0 && !wtx->InMempool();
}

bool CWallet::AbandonTransaction(const uint256& hashTx)
{
    LOCK(cs_wallet);

    auto it = mapWallet.find(hashTx);
    assert(it != mapWallet.end());
    if (it->second.GetDepthInMainChain() != 0 || it->second.InMempool()) return false;

    // The transaction and every spender of its outputs (not only the first
    // recorded one), found before anything changes: the wallet hears of the
    // pool's changes after they happen, so while the chain moves a spender
    // may still show in the pool when the transaction itself no longer
    // does. Then the transaction is in the pool after all, or about to be:
    // nothing is abandoned.
    std::vector<CWalletTx*> abandoned;
    std::set<uint256> pending{hashTx};
    std::set<uint256> visited;
    while (!pending.empty()) {
        const uint256 now = *pending.begin();
        pending.erase(pending.begin());
        visited.insert(now);
        it = mapWallet.find(now);
        assert(it != mapWallet.end());
        CWalletTx& wtx = it->second;
        const int depth = wtx.GetDepthInMainChain();
        // A descendant of a transaction in no block is in no block.
        assert(depth <= 0);
        if (depth != 0 || wtx.isAbandoned()) continue;
        if (wtx.InMempool()) return false;
        abandoned.push_back(&wtx);
        for (const CTxOutput& output : wtx.GetOutputs()) {
            const auto range = mapTxSpends.equal_range(output.GetIndex());
            for (auto spend = range.first; spend != range.second; ++spend) {
                if (!visited.count(spend->second)) pending.insert(spend->second);
            }
        }
    }

    WalletBatch batch(GetDatabase());
    for (CWalletTx* wtx : abandoned) {
        wtx->setAbandoned();
        wtx->MarkDirty();
        batch.WriteTx(*wtx);
        NotifyTransactionChanged(this, wtx->GetHash(), CT_UPDATED);
        MarkInputsDirty(*wtx);
    }
    return true;
}

bool CWallet::MarkReplaced(const uint256& originalHash, const uint256& newHash)
{
    LOCK(cs_wallet);
    auto it = mapWallet.find(originalHash);
    assert(it != mapWallet.end());
    CWalletTx& wtx = it->second;
    assert(wtx.mapValue.count("replaced_by_txid") == 0);

    wtx.mapValue["replaced_by_txid"] = newHash.ToString();

    bool success = true;
    {
        WalletBatch batch(GetDatabase());
        if (!batch.WriteTx(wtx)) {
            WalletLogPrintf("%s: Updating batch tx %s failed\n", "MarkReplaced", originalHash.ToString());
            success = false;
        }
    }
    NotifyTransactionChanged(this, originalHash, CT_UPDATED);
    return success;
}

void CWallet::ForgetWalletTx(const uint256& hash)
{
    AssertLockHeld(cs_wallet);
    const auto it = mapWallet.find(hash);
    if (it == mapWallet.end()) return;
    wtxOrdered.erase(it->second.m_it_wtxOrdered);
    // Only this transaction's spends go: another wallet transaction
    // spending the same output still spends it.
    for (const CTxInput& input : it->second.GetInputs()) {
        auto range = mapTxSpends.equal_range(input.GetIndex());
        for (auto spend = range.first; spend != range.second;) {
            spend = spend->second == hash ? mapTxSpends.erase(spend) : std::next(spend);
        }
    }
    const auto forget_origin = [&](std::map<mw::Hash, uint256>& origins, const mw::Hash& id) {
        const auto origin = origins.find(id);
        if (origin != origins.end() && origin->second == hash) origins.erase(origin);
    };
    const CWalletTx& wtx = it->second;
    m_unconfirmed_ids.erase(hash);
    if (wtx.tx->HasZODETx()) {
        for (const mw::Hash& output_id : wtx.tx->zode_tx.GetOutputIDs()) forget_origin(mapOutputsZODE, output_id);
        for (const mw::Hash& kernel_id : wtx.tx->zode_tx.GetKernelIDs()) forget_origin(mapKernelsZODE, kernel_id);
    }
    if (wtx.zode_wtx_info && wtx.zode_wtx_info->received_coin) {
        forget_origin(mapOutputsZODE, wtx.zode_wtx_info->received_coin->output_id);
    }
    // The coins it spent count again for the records that made them.
    MarkInputsDirty(it->second);
    ForgetListable(it->first);
    mapWallet.erase(it);
    if (m_listable_map_size == mapWallet.size() + 1) m_listable_map_size = mapWallet.size();
    NotifyTransactionChanged(this, hash, CT_DELETED);
}

void CWallet::ListableAdded(const uint256& key, const CWalletTx& wtx) const
{
    AssertLockHeld(cs_wallet);
    // Out of step already: the next listing builds the index afresh.
    if (m_listable_map_size + 1 != mapWallet.size()) return;
    m_listable_added.emplace_back(key, &wtx);
    m_listable_map_size = mapWallet.size();
}

void CWallet::ForgetListable(const uint256& key) const
{
    AssertLockHeld(cs_wallet);
    const auto by_id = [](const ListableEntry& entry, const uint256& id) { return WalletIdLess{}(entry.first, id); };
    const auto it = std::lower_bound(m_listable.begin(), m_listable.end(), key, by_id);
    if (it != m_listable.end() && it->first == key) m_listable.erase(it);
    // Records added since the last listing are few, but for a wallet that
    // loads or rescans: searching those for each record forgotten would
    // cost their number each time; the next listing builds the index
    // afresh instead.
    if (m_listable_added.size() > 64) {
        m_listable_stale = true;
        return;
    }
    m_listable_added.erase(std::remove_if(m_listable_added.begin(), m_listable_added.end(),
                                          [&](const ListableEntry& entry) { return entry.first == key; }),
                           m_listable_added.end());
}

void CWallet::EraseBlockRecord(const uint256& hash, const char* why)
{
    AssertLockHeld(cs_wallet);
    WalletLogPrintf("Record %s of activity seen in a block %s\n", hash.ToString(), why);
    // A failed erase leaves the stored record, which the next load drops
    // again (DropBlockRecordsOfHeldTransactions).
    WalletBatch(GetDatabase()).EraseTx(hash);
    ForgetWalletTx(hash);
}

DBErrors CWallet::ZapSelectTx(std::vector<uint256>& vHashIn, std::vector<uint256>& vHashOut)
{
    AssertLockHeld(cs_wallet);
    const DBErrors result = WalletBatch(GetDatabase()).ZapSelectTx(vHashIn, vHashOut);

    for (const uint256& hash : vHashOut) ForgetWalletTx(hash);

    if (result == DBErrors::NEED_REWRITE) {
        // Key-pool records are left out of the rewritten file.
        if (GetDatabase().Rewrite("\x04pool")) {
            for (const auto& spk_man : m_spk_managers) spk_man.second->RewriteDB();
        }
        return result;
    }
    if (result != DBErrors::LOAD_OK) return result;
    MarkDirty();
    return DBErrors::LOAD_OK;
}

void CWallet::MarkDirty()
{
    LOCK(cs_wallet);
    for (auto& entry : mapWallet) entry.second.MarkDirty();
}

void CWallet::MarkInputsDirty(const CWalletTx& wtx) const
{
    AssertLockHeld(cs_wallet);
    // What the spent outputs are worth to their creators depends on whether
    // this transaction is conflicted or abandoned.
    for (const CTxInput& input : wtx.GetInputs()) {
        if (const CWalletTx* prev = FindPrevTx(input)) prev->MarkDirty();
    }
}

void CWallet::MarkDestinationsDirty(const std::set<CTxDestination>& destinations)
{
    AssertLockHeld(cs_wallet);
    for (auto& entry : mapWallet) {
        const CWalletTx& wtx = entry.second;
        if (wtx.m_is_cache_empty) continue;
        for (const CTxOut& txout : wtx.tx->vout) {
            CTxDestination dest;
            if (ExtractDestination(txout.scriptPubKey, dest) && destinations.count(dest)) {
                wtx.MarkDirty();
                break;
            }
        }
    }
}
