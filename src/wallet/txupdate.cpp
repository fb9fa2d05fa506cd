// Adding and updating wallet transactions: the one road into mapWallet, the
// order index, smart times, the extension-block origin indexes, the record
// lookups, and the "-walletnotify" queue.

#include <wallet/wallet.h>

#include <logging.h>
#include <util/process.h>
#include <util/system.h>
#include <util/threadnames.h>
#include <wallet/walletdb.h>
#include <wallet/walletnotify.h>

#include <boost/algorithm/string/replace.hpp>

#include <algorithm>
#include <cassert>
#include <iterator>
#include <tuple>
#include <variant>

namespace {

// The command "-walletnotify" runs for a record: "%s" becomes the record id,
// then "%w" the wallet name quoted as one shell word.
std::string WalletNotifyCommand(std::string command, const uint256& id, const std::string& wallet_name)
{
    boost::replace_all(command, "%s", id.GetHex());
    boost::replace_all(command, "%w", ShellEscape(wallet_name));
    return command;
}

bool HasTransparentParts(const CTransaction& tx) { return !tx.vin.empty() || !tx.vout.empty(); }

} // namespace

CWalletTx* CWallet::AddToWallet(CTransactionRef tx, const std::optional<ZODE::WalletTxInfo>& zode_wtx_info,
                                const CWalletTx::Confirmation& confirm, const UpdateWalletTxFn& update_wtx,
                                bool fFlushOnClose)
{
    LOCK(cs_wallet);

    const CWalletTx candidate(this, tx, zode_wtx_info);
    const uint256 hash = candidate.GetHash();
    // The records the wallet made of this transaction's extension-block
    // parts from blocks give way to it: beside it they would count its coins
    // a second time.
    if (tx->HasZODETx() && !candidate.IsFromBlockOnly()) {
        for (const uint256& id : BlockRecordsOf(candidate)) EraseBlockRecord(id);
    }

    WalletBatch batch(GetDatabase(), fFlushOnClose);

    if (IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE)) {
        // Addresses this transaction spends from are "used" from now on.
        std::set<CTxDestination> used_destinations;
        for (const CTxIn& txin : tx->vin) {
            SetSpentKeyState(batch, txin.prevout.hash, txin.prevout.n, true, used_destinations);
        }
        MarkDestinationsDirty(used_destinations);
    }

    const auto [it, fInsertedNew] =
        mapWallet.emplace(std::piecewise_construct, std::forward_as_tuple(hash), std::forward_as_tuple(this, tx, zode_wtx_info));
    CWalletTx& wtx = it->second;
    if (fInsertedNew) ListableAdded(it->first, wtx);
    bool fUpdated = update_wtx && update_wtx(wtx, fInsertedNew);

    if (fInsertedNew) {
        wtx.m_confirm = confirm;
        wtx.nTimeReceived = static_cast<unsigned int>(chain().getAdjustedTime());
        wtx.nOrderPos = IncOrderPosNext(&batch);
        wtx.m_it_wtxOrdered = wtxOrdered.insert(std::make_pair(wtx.nOrderPos, &wtx));
        wtx.nTimeSmart = ComputeTimeSmart(wtx);
        AddToSpends(hash);
        AddZODEOrigins(wtx);
    } else {
        if (confirm != wtx.m_confirm) {
            wtx.m_confirm = confirm;
            fUpdated = true;
        }
        if (tx->HasZODETx() && !wtx.tx->HasZODETx() && HasTransparentParts(*wtx.tx)) {
            // A transaction the wallet took from a block, which keeps the
            // extension-block parts apart, meets its extension-block part:
            // its spends and outputs there count from now on.
            wtx.tx = tx;
            for (const mw::Hash& spent_id : tx->zode_tx.GetSpentIDs()) AddToSpends(OutputIndex(spent_id), hash);
            AddZODEOrigins(wtx);
            fUpdated = true;
        } else if (tx->HasWitness() && !wtx.tx->HasWitness()) {
            // The same transaction with its witness: keep the complete form.
            wtx.tx = tx;
            fUpdated = true;
        } else if (!HasTransparentParts(*wtx.tx) && HasTransparentParts(*tx)) {
            // A record of partly seen extension-block activity meets the
            // transaction behind it.
            wtx.tx = tx;
            wtx.zode_wtx_info = zode_wtx_info;
            fUpdated = true;
        }
    }

    if (wtx.isUnconfirmed()) m_unconfirmed_ids.insert(hash);

    WalletLogPrintf("AddToWallet %s  %s%s\n", hash.ToString(), fInsertedNew ? "new" : "", fUpdated ? "update" : "");

    if ((fInsertedNew || fUpdated) && !batch.WriteTx(wtx)) return nullptr;

    wtx.MarkDirty();

    NotifyTransactionChanged(this, hash, fInsertedNew ? CT_NEW : CT_UPDATED);

    const std::string notify = gArgs.GetArg("-walletnotify", "");
    if (!notify.empty()) GetWalletNotifyQueue().Enqueue(WalletNotifyCommand(notify, hash, GetName()));

    return &wtx;
}

bool CWallet::LoadToWallet(const uint256& hash, const UpdateWalletTxFn& fill_wtx)
{
    AssertLockHeld(cs_wallet);
    // Loading runs once per stored record, thousands of times on opening a
    // wallet: the record is read straight into its final transaction (no
    // placeholder transaction to build and hash first), and mapWallet is
    // searched at most once.
    CWalletTx loaded(this, nullptr);
    if (!fill_wtx(loaded, true)) return false;
    if (!loaded.tx) loaded.tx = MakeTransactionRef();

    const uint256 id = loaded.GetHash();
    // Wallet files hand their records over in id order: a record then
    // belongs after the last one loaded, and needs no search at all.
    auto it = mapWallet.end();
    if (!mapWallet.empty() && !mapWallet.key_comp()(std::prev(it)->first, id)) it = mapWallet.lower_bound(id);
    if (it != mapWallet.end() && it->first == id) {
        if (!HasTransparentParts(*loaded.tx)) {
            // The same extension-block activity recorded twice.
            WalletLogPrintf("%s already exists\n", id.ToString());
            return true;
        }
        // Two stored transactions under one id: keep the first, and let the
        // loader report the file as loaded with errors.
        WalletLogPrintf("LoadToWallet: transaction %s (stored under %s) is already loaded; record skipped\n",
                        id.ToString(), hash.ToString());
        return false;
    }

    it = mapWallet.emplace_hint(it, id, std::move(loaded));
    CWalletTx& wtx = it->second;
    ListableAdded(it->first, wtx);

    if (HaveChain()) {
        if (const std::optional<int> height = chain().getBlockHeight(wtx.m_confirm.hashBlock)) {
            wtx.m_confirm.block_height = *height;
        } else if (wtx.isConfirmed() || wtx.isConflicted()) {
            // The block left the chain while the wallet was closed; the next
            // write of the record stores the change.
            wtx.m_confirm = CWalletTx::Confirmation{};
        }
    }

    wtx.m_it_wtxOrdered = wtxOrdered.insert(std::make_pair(wtx.nOrderPos, &wtx));
    AddToSpends(wtx);
    AddZODEOrigins(wtx);
    if (wtx.isUnconfirmed()) m_unconfirmed_ids.insert(id);

    // A parent loaded before this record may be conflicted already: so is
    // this record then.
    ForEachSpentOutput(wtx, [&](const OutputIndex& spent) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet) {
        const CWalletTx* prev = FindWalletTxLocked(spent);
        if (prev != nullptr && prev->isConflicted()) {
            MarkConflicted(prev->m_confirm.hashBlock, prev->m_confirm.block_height, id);
        }
    });
    return true;
}

bool CWallet::AddToWalletIfInvolvingMe(const CTransactionRef& ptx, const std::optional<ZODE::WalletTxInfo>& zode_wtx_info,
                                       CWalletTx::Confirmation confirm, bool fUpdate)
{
    AssertLockHeld(cs_wallet);
    const CTransaction& tx = *ptx;
    const CWalletTx candidate(this, ptx, zode_wtx_info);
    const uint256 id = candidate.GetHash();

    if (!confirm.hashBlock.IsNull()) {
        // A block transaction conflicts with every wallet transaction that
        // spends the same output, whether or not it is the wallet's own.
        for (const CTxInput& input : candidate.GetInputs()) {
            const auto range = mapTxSpends.equal_range(input.GetIndex());
            for (auto spend = range.first; spend != range.second; ++spend) {
                if (spend->second == id) continue;
                WalletLogPrintf("Transaction %s (in block %s) conflicts with wallet transaction %s\n", id.ToString(),
                                confirm.hashBlock.ToString(), spend->second.ToString());
                MarkConflicted(confirm.hashBlock, confirm.block_height, spend->second);
            }
        }
    }

    // Store the wallet's coins among the extension-block outputs first: the
    // ownership test below looks them up.
    zode_wallet->RewindOutputs(tx);

    if (mapWallet.count(id)) {
        if (!fUpdate) return false;
    } else if (!IsMine(tx, zode_wtx_info) && GetDebit(tx, zode_wtx_info, ISMINE_ALL) <= 0) {
        return false;
    }

    // Key-pool keys seen in use count as used.
    std::vector<DestinationAddr> destinations;
    for (const CTxOutput& output : candidate.GetOutputs()) {
        DestinationAddr dest;
        if (ExtractDestinationScript(output, dest)) destinations.push_back(dest);
    }
    for (const PegOutCoin& pegout : RecordPegOuts(tx, zode_wtx_info)) destinations.emplace_back(pegout.GetScriptPubKey());
    for (const DestinationAddr& dest : destinations) {
        for (const auto& spk_man : m_spk_managers) spk_man.second->MarkUnusedAddresses(dest);
    }

    return AddToWallet(ptx, zode_wtx_info, confirm, nullptr, /*fFlushOnClose=*/false) != nullptr;
}

void CWallet::SyncTransaction(const CTransactionRef& ptx, const std::optional<ZODE::WalletTxInfo>& zode_wtx_info,
                              CWalletTx::Confirmation confirm, bool update_tx)
{
    AssertLockHeld(cs_wallet);
    if (!AddToWalletIfInvolvingMe(ptx, zode_wtx_info, confirm, update_tx)) return;
    // A change of the transaction's conflict state changes what its inputs
    // leave available.
    MarkInputsDirty(CWalletTx(this, ptx, zode_wtx_info));
}

void CWallet::AddZODEOrigins(const CWalletTx& wtx)
{
    AssertLockHeld(cs_wallet);
    const uint256 id = wtx.GetHash();
    // The first record to name an output or kernel keeps it.
    if (wtx.tx->HasZODETx()) {
        for (const mw::Hash& output_id : wtx.tx->zode_tx.GetOutputIDs()) mapOutputsZODE.emplace(output_id, id);
    }
    if (wtx.zode_wtx_info && wtx.zode_wtx_info->received_coin) {
        mapOutputsZODE.emplace(wtx.zode_wtx_info->received_coin->output_id, id);
    }
    // Candidate kernels may be others': they name no record of the wallet.
    if (wtx.tx->HasZODETx() && !HasCandidateKernels(*wtx.tx, wtx.zode_wtx_info)) {
        for (const mw::Hash& kernel_id : wtx.tx->zode_tx.GetKernelIDs()) mapKernelsZODE.emplace(kernel_id, id);
    }
}

std::set<uint256> CWallet::BlockRecordsOf(const CWalletTx& wtx) const
{
    AssertLockHeld(cs_wallet);
    std::set<uint256> ids;
    const auto consider = [&](const uint256& id) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet) {
        const auto it = mapWallet.find(id);
        if (it != mapWallet.end() && &it->second != &wtx && it->second.IsFromBlockOnly()) ids.insert(id);
    };
    consider(wtx.GetHash());
    if (!wtx.tx->HasZODETx()) return ids;
    // An output is made once, a kernel signed for one transaction: a record
    // naming either stands for part of this one.
    for (const mw::Hash& output_id : wtx.tx->zode_tx.GetOutputIDs()) {
        const auto origin = mapOutputsZODE.find(output_id);
        if (origin != mapOutputsZODE.end()) consider(origin->second);
    }
    for (const mw::Hash& kernel_id : wtx.tx->zode_tx.GetKernelIDs()) {
        const auto origin = mapKernelsZODE.find(kernel_id);
        if (origin != mapKernelsZODE.end()) consider(origin->second);
    }
    return ids;
}

void CWallet::DropBlockRecordsOfHeldTransactions()
{
    AssertLockHeld(cs_wallet);
    // The outputs and kernels of the transactions the wallet holds whole.
    std::set<mw::Hash> held_outputs;
    std::set<mw::Hash> held_kernels;
    for (const auto& [id, wtx] : mapWallet) {
        if (!wtx.tx->HasZODETx() || wtx.IsFromBlockOnly()) continue;
        for (const mw::Hash& output_id : wtx.tx->zode_tx.GetOutputIDs()) held_outputs.insert(output_id);
        for (const mw::Hash& kernel_id : wtx.tx->zode_tx.GetKernelIDs()) held_kernels.insert(kernel_id);
    }
    if (held_outputs.empty() && held_kernels.empty()) return;

    std::vector<uint256> dropped;
    for (const auto& [id, wtx] : mapWallet) {
        if (!wtx.IsFromBlockOnly()) continue;
        bool held = false;
        for (const CTxOutput& output : wtx.GetOutputs()) {
            held = held || (output.IsZODE() && held_outputs.count(output.ToZODE()));
        }
        if (wtx.tx->HasZODETx() && !HasCandidateKernels(*wtx.tx, wtx.zode_wtx_info)) {
            for (const mw::Hash& kernel_id : wtx.tx->zode_tx.GetKernelIDs()) held = held || held_kernels.count(kernel_id);
        }
        if (held) dropped.push_back(id);
    }
    for (const uint256& id : dropped) EraseBlockRecord(id);
    // The transactions take the outputs and kernels the dropped records named.
    if (!dropped.empty()) {
        for (const auto& [id, wtx] : mapWallet) AddZODEOrigins(wtx);
    }
}

int64_t CWallet::IncOrderPosNext(WalletBatch* batch)
{
    AssertLockHeld(cs_wallet);
    const int64_t position = nOrderPosNext++;
    if (batch != nullptr) {
        batch->WriteOrderPosNext(nOrderPosNext);
    } else {
        WalletBatch(GetDatabase()).WriteOrderPosNext(nOrderPosNext);
    }
    return position;
}

unsigned int CWallet::ComputeTimeSmart(const CWalletTx& wtx) const
{
    AssertLockHeld(cs_wallet);
    unsigned int nTimeSmart = wtx.nTimeReceived;
    if (wtx.isUnconfirmed() || wtx.isAbandoned()) return nTimeSmart;

    int64_t blocktime;
    if (!chain().findBlock(wtx.m_confirm.hashBlock, interfaces::FoundBlock().time(blocktime))) {
        WalletLogPrintf("%s: found %s in block %s not in index\n", "ComputeTimeSmart", wtx.GetHash().ToString(),
                        wtx.m_confirm.hashBlock.ToString());
        return nTimeSmart;
    }

    // The newest earlier record dated at most this long after this one's
    // receipt bounds its time from below: history stays in order when a
    // block's time lies in the past.
    constexpr int64_t LATEST_TOLERATED = 300;
    int64_t latestNow = wtx.nTimeReceived;
    int64_t latestEntry = 0;
    const int64_t latestTolerated = latestNow + LATEST_TOLERATED;
    for (auto it = wtxOrdered.rbegin(); it != wtxOrdered.rend(); ++it) {
        const CWalletTx* other = it->second;
        if (other == &wtx) continue;
        const int64_t nSmartTime = other->nTimeSmart != 0 ? other->nTimeSmart : other->nTimeReceived;
        if (nSmartTime <= latestTolerated) {
            latestEntry = nSmartTime;
            if (nSmartTime > latestNow) latestNow = nSmartTime;
            break;
        }
    }
    return static_cast<unsigned int>(std::max(latestEntry, std::min(blocktime, latestNow)));
}

DBErrors CWallet::ReorderTransactions()
{
    LOCK(cs_wallet);
    WalletBatch batch(GetDatabase());

    // By receipt time; a stable sort over mapWallet keeps equal times in id
    // order.
    std::vector<CWalletTx*> records;
    records.reserve(mapWallet.size());
    for (auto& entry : mapWallet) records.push_back(&entry.second);
    std::stable_sort(records.begin(), records.end(),
                     [](const CWalletTx* a, const CWalletTx* b) { return a->nTimeReceived < b->nTimeReceived; });

    nOrderPosNext = 0;
    std::vector<int64_t> offsets;
    for (CWalletTx* wtx : records) {
        int64_t& position = wtx->nOrderPos;
        if (position == -1) {
            position = nOrderPosNext++;
            offsets.push_back(position);
            if (!batch.WriteTx(*wtx)) return DBErrors::LOAD_FAIL;
        } else {
            int64_t shift = 0;
            for (const int64_t offset : offsets) {
                if (offset <= position) ++shift;
            }
            position += shift;
            nOrderPosNext = std::max(nOrderPosNext, position + 1);
            if (shift != 0 && !batch.WriteTx(*wtx)) return DBErrors::LOAD_FAIL;
        }
    }
    batch.WriteOrderPosNext(nOrderPosNext);
    return DBErrors::LOAD_OK;
}

const CWalletTx* CWallet::GetWalletTx(const uint256& hash) const
{
    AssertLockHeld(cs_wallet);
    const auto it = mapWallet.find(hash);
    return it == mapWallet.end() ? nullptr : &it->second;
}

const CWalletTx* CWallet::FindWalletTx(const OutputIndex& output) const
{
    LOCK(cs_wallet);
    return FindWalletTxLocked(output);
}

const CWalletTx* CWallet::FindWalletTxLocked(const OutputIndex& output) const
{
    AssertLockHeld(cs_wallet);
    if (const COutPoint* outpoint = std::get_if<COutPoint>(&output)) return GetWalletTx(outpoint->hash);
    const auto it = mapOutputsZODE.find(std::get<mw::Hash>(output));
    return it == mapOutputsZODE.end() ? nullptr : GetWalletTx(it->second);
}

const CWalletTx* CWallet::FindWalletTxByKernelId(const mw::Hash& kernel_id) const
{
    LOCK(cs_wallet);
    const auto it = mapKernelsZODE.find(kernel_id);
    return it == mapKernelsZODE.end() ? nullptr : GetWalletTx(it->second);
}

const CWalletTx* CWallet::FindPrevTx(const CTxInput& input) const
{
    return FindWalletTx(input.GetIndex());
}

bool CWallet::GetCoin(const mw::Hash& output_id, mw::Coin& coin) const
{
    return zode_wallet->GetCoin(output_id, coin);
}

// ---------------------------------------------------------------------------
// "-walletnotify" queue

WalletNotifyQueue::WalletNotifyQueue(size_t threads, Runner runner)
    : m_max_threads(std::max<size_t>(threads, 1)),
      m_runner(runner ? std::move(runner) : Runner([](const std::string& command) { runCommand(command); }))
{
}

WalletNotifyQueue::~WalletNotifyQueue()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_queue.clear();
        threads.swap(m_threads);
    }
    m_work_cv.notify_all();
    m_idle_cv.notify_all();
    for (std::thread& thread : threads) thread.join();
}

void WalletNotifyQueue::StartWorkers()
{
    while (m_threads.size() < m_max_threads) {
        try {
            m_threads.emplace_back([this] { Work(); });
        } catch (const std::exception& e) {
            // Too many threads or too little memory: the workers already
            // started serve the queue; with none, commands are dropped.
            LogPrintf("walletnotify: cannot start a worker thread (%s)\n", e.what());
            return;
        }
    }
}

void WalletNotifyQueue::Enqueue(std::string command) noexcept
{
    if (command.empty()) return;
    try {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopping) return;
            // Start the workers with the first command, and again whenever
            // none could be started before.
            if (m_threads.empty()) StartWorkers();
            if (m_threads.empty()) {
                LogPrintf("walletnotify: no worker thread, command not run: %s\n", command);
                return;
            }
            m_queue.push_back(std::move(command));
        }
        m_work_cv.notify_one();
    } catch (const std::exception& e) {
        LogPrintf("walletnotify: command not queued (%s)\n", e.what());
    } catch (...) {
        LogPrintf("walletnotify: command not queued\n");
    }
}

void WalletNotifyQueue::Work()
{
    util::ThreadRename("walletnotify");
    std::unique_lock<std::mutex> lock(m_mutex);
    while (true) {
        m_work_cv.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        if (m_stopping) return;
        std::string command = std::move(m_queue.front());
        m_queue.pop_front();
        ++m_running;
        lock.unlock();
        try {
            m_runner(command);
        } catch (const std::exception& e) {
            LogPrintf("walletnotify: command failed (%s): %s\n", e.what(), command);
        } catch (...) {
            LogPrintf("walletnotify: command failed: %s\n", command);
        }
        lock.lock();
        --m_running;
        if (m_running == 0 && m_queue.empty()) m_idle_cv.notify_all();
    }
}

bool WalletNotifyQueue::WaitIdle(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_idle_cv.wait_for(lock, timeout, [this] { return m_stopping || (m_running == 0 && m_queue.empty()); });
}

size_t WalletNotifyQueue::ThreadCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_threads.size();
}

WalletNotifyQueue& GetWalletNotifyQueue()
{
    static WalletNotifyQueue queue;
    return queue;
}
