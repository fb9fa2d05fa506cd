// Committing the wallet's own transactions, handing unconfirmed ones to the
// memory pool again at start, and resending them to peers now and then.
//
// The node is reached only through interfaces::Chain; its pool admission
// takes cs_main inside broadcastTransaction, after cs_wallet.
#include <wallet/wallet.h>

#include <interfaces/chain.h>
#include <logging.h>
#include <primitives/transaction.h>
#include <random.h>
#include <util/check.h>
#include <util/error.h>
#include <util/time.h>
#include <util/translation.h>
#include <wallet/walletdb.h>
#include <zode/zode_wallet.h>

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

bool CWallet::CommitTransaction(CTransactionRef tx, mapValue_t mapValue,
                                std::vector<std::pair<std::string, std::string>> orderForm, bilingual_str* error)
{
    LOCK(cs_wallet);
    // One line a message: the log escapes a line break inside a message.
    WalletLogPrintf("CommitTransaction:\n");
    std::istringstream dump(tx->ToString());
    for (std::string line; std::getline(dump, line);) {
        WalletLogPrintf("%s\n", line);
    }

    // Record the wallet's own extension-block outputs (change, payments to
    // itself) as coins before the transaction is stored, so that the record
    // counts them.
    zode_wallet->RewindOutputs(*tx);

    const CWalletTx* added = AddToWallet(
        tx, std::nullopt,
        CWalletTx::Confirmation(CWalletTx::Status::UNCONFIRMED, /*block_height=*/0, uint256(), /*block_index=*/0),
        [&](CWalletTx& wtx, bool /*new_tx*/) {
            CHECK_NONFATAL(wtx.mapValue.empty());
            CHECK_NONFATAL(wtx.vOrderForm.empty());
            wtx.mapValue = std::move(mapValue);
            wtx.vOrderForm = std::move(orderForm);
            wtx.fTimeReceivedIsTxTime = true;
            wtx.fFromMe = true;
            return true;
        },
        /*fFlushOnClose=*/true);
    if (!added) {
        // The record did not reach the wallet file (a full disk): a send
        // that may be gone after a restart is neither sent nor reported as
        // done. The failed write has already asked the node to stop.
        throw std::runtime_error(strprintf("Transaction %s could not be written to the wallet file; it was not sent", tx->GetHash().ToString()));
    }

    // The coins it spends are no longer available: their records' amounts
    // change.
    for (const CTxInput& input : tx->GetInputs()) {
        const CWalletTx* prev = FindPrevTx(input);
        if (!prev) continue;
        const_cast<CWalletTx*>(prev)->MarkDirty();
        NotifyTransactionChanged(this, prev->GetHash(), CT_UPDATED);
    }

    CWalletTx& wtx = mapWallet.at(tx->GetHash());

    if (!fBroadcastTransactions) return true;

    std::string err_string;
    if (wtx.SubmitMemoryPoolAndRelay(err_string, /*relay=*/true)) {
        // It spends coins again that a transaction of the wallet's outside
        // the pool (refused or dropped by it; those coins counted as the
        // wallet's) would spend too: this one is what the wallet sends now.
        // Left as it is, that one would be offered again (at the next start
        // before this one) and could take its place.
        std::set<uint256> superseded;
        for (const CWalletTx* other : OtherSpenders(wtx)) {
            if (other->isUnconfirmed() && !other->InMempool()) {
                superseded.insert(other->GetHash());
            }
        }
        for (const uint256& id : superseded) AbandonTransaction(id);
        return true;
    }
    WalletLogPrintf("CommitTransaction(): Transaction cannot be broadcast immediately, %s\n", err_string);
    // Already in a block or in the pool: nothing was refused.
    if (wtx.GetDepthInMainChain() != 0 || wtx.InMempool()) return true;

    // Refused by the pool, so never relayed. Left pending it would hold its
    // coins while its own outputs count nowhere outside the pool, until a
    // restart or the daily resend offered it again, sending what the caller
    // was told is not sent. Abandoned, its coins count again and nothing
    // offers it later.
    AbandonTransaction(wtx.GetHash());
    if (error) {
        *error = strprintf(Untranslated("The memory pool refused the transaction (%s); it was not sent"), err_string);
    }
    return false;
}

bool CWalletTx::SubmitMemoryPoolAndRelay(std::string& err_string, bool relay)
{
    if (!pwallet->GetBroadcastTransactions()) return false;
    if (isAbandoned()) return false;
    if (IsCoinBase()) return false;
    // What the wallet only saw in a block is no transaction the pool could take.
    if (IsFromBlockOnly()) return false;
    // Confirmed or conflicted: nothing to submit.
    if (GetDepthInMainChain() != 0) return false;

    pwallet->WalletLogPrintf("Submitting wtx %s to mempool for relay\n", GetHash().ToString());

    // Mark in-pool at once, without waiting for the pool's acceptance
    // notification; the removal notification clears it again.
    const bool ret = pwallet->chain().broadcastTransaction(tx, pwallet->m_default_max_tx_fee, relay, err_string);
    LOCK(pwallet->cs_wallet);
    if (ret) {
        pwallet->SetInMempool(*this, true);
        pwallet->TakeConflictsOutOfPool(*this);
    }
    return ret;
}

void CWallet::SetInMempool(const CWalletTx& wtx, bool in_mempool) const
{
    AssertLockHeld(cs_wallet);
    if (wtx.fInMempool == in_mempool) return;
    wtx.fInMempool = in_mempool;
    // Whether it spends its coins as far as the wallet counts changes.
    MarkInputsDirty(wtx);
}

void CWallet::ReacceptWalletTransactions()
{
    AssertLockHeld(cs_wallet);
    if (!fBroadcastTransactions) return;

    // Resubmit in the order the transactions entered the wallet, so that a
    // parent reaches the pool before its children.
    std::map<int64_t, CWalletTx*> by_order;
    for (auto& [id, wtx] : mapWallet) {
        assert(wtx.GetHash() == id);
        if (!wtx.IsCoinBase() && !wtx.IsHogEx() && wtx.GetDepthInMainChain() == 0 && !wtx.isAbandoned()) {
            by_order.emplace(wtx.nOrderPos, &wtx);
        }
    }
    for (const auto& [pos, wtx] : by_order) {
        std::string unused_err_string;
        wtx->SubmitMemoryPoolAndRelay(unused_err_string, /*relay=*/false);
    }
}

bool CWallet::IsOwnSpendOutsidePool(const CWalletTx& wtx) const
{
    AssertLockHeld(cs_wallet);
    // Only the wallet's own spends hold coins of it; what it knows only from
    // a block, a coinbase and an integrating transaction are no transactions
    // a pool takes.
    return wtx.isUnconfirmed() && !wtx.InMempool() && !wtx.IsCoinBase() && !wtx.IsHogEx() && !wtx.IsFromBlockOnly() &&
           wtx.GetDebit(ISMINE_ALL) > 0;
}

bool CWallet::WaitsForParentOutsidePool(const CWalletTx& wtx) const
{
    AssertLockHeld(cs_wallet);
    for (const CTxInput& input : wtx.GetInputs()) {
        const CWalletTx* parent = FindPrevTx(input);
        if (parent != nullptr && parent != &wtx && IsOwnSpendOutsidePool(*parent)) return true;
    }
    return false;
}

void CWallet::OfferToPool(std::vector<CWalletTx*> offers)
{
    AssertLockHeld(cs_wallet);
    if (!fBroadcastTransactions || !chain().isReadyToBroadcast() || offers.empty()) return;

    // Parents before children: the order in which they entered the wallet.
    const auto by_order = [](const CWalletTx* a, const CWalletTx* b) { return a->nOrderPos < b->nOrderPos; };
    std::sort(offers.begin(), offers.end(), by_order);
    std::deque<CWalletTx*> queue(offers.begin(), offers.end());
    while (!queue.empty()) {
        CWalletTx* wtx = queue.front();
        queue.pop_front();
        if (!IsOwnSpendOutsidePool(*wtx)) continue;
        // Another transaction of the wallet's spends one of its coins in the
        // pool: offered, it could only be refused or replace that one.
        const std::vector<const CWalletTx*> others = OtherSpenders(*wtx);
        if (std::any_of(others.begin(), others.end(), [](const CWalletTx* other) { return other->InMempool(); })) {
            continue;
        }
        // A parent of its in the wallet is outside the pool: the pool cannot
        // take it before that parent, which brings it along when taken.
        if (WaitsForParentOutsidePool(*wtx)) continue;
        // Not final at the next block: the pool cannot take it.
        if (!chain().checkFinalTx(*wtx->tx)) continue;
        std::string err_string;
        if (!wtx->SubmitMemoryPoolAndRelay(err_string, /*relay=*/true)) {
            WalletLogPrintf("OfferToPool: the memory pool refused %s (%s); offered again once the chain next stops "
                            "moving after a block\n",
                            wtx->GetHash().ToString(), err_string);
            continue;
        }
        // Taken: the children that waited for it may follow. Each offer
        // follows a parent's entry, so a transaction is offered at most
        // once more than it has parents in the wallet.
        std::vector<CWalletTx*> children = ChildrenOutsidePool(*wtx);
        std::sort(children.begin(), children.end(), by_order);
        queue.insert(queue.end(), children.begin(), children.end());
    }
}

std::vector<CWalletTx*> CWallet::ChildrenOutsidePool(const CWalletTx& parent)
{
    AssertLockHeld(cs_wallet);
    std::vector<CWalletTx*> children;
    for (const CTxOutput& output : parent.GetOutputs()) {
        const auto range = mapTxSpends.equal_range(output.GetIndex());
        for (auto spend = range.first; spend != range.second; ++spend) {
            const auto child = mapWallet.find(spend->second);
            if (child != mapWallet.end() && IsOwnSpendOutsidePool(child->second)) children.push_back(&child->second);
        }
    }
    return children;
}

bool CWallet::ChainAtRest() const
{
    AssertLockHeld(cs_wallet);
    // Blocks the node connected or disconnected since are still on their
    // way to the wallet (the node's tip is not the wallet's last block): the
    // chain moves yet.
    const std::optional<int> height = chain().getHeight();
    return height && *height == m_last_block_processed_height &&
           chain().getBlockHash(*height) == m_last_block_processed;
}

void CWallet::OfferOwnTransactionsAtRest()
{
    // A wallet being loaded catches up with the chain first; the load hands
    // its transactions to the pool once done.
    if (m_syncing_at_load) return;
    LOCK(cs_wallet);
    // While the node catches up, a block is no news for the pool: the offer
    // waits until it is done.
    if (!m_offer_due || !fBroadcastTransactions || !chain().isReadyToBroadcast() || !ChainAtRest()) return;
    m_offer_due = false;
    OfferOwnTransactions();
}

void CWallet::OfferOwnTransactions()
{
    AssertLockHeld(cs_wallet);
    // While the node catches up, a block is no news for the pool.
    if (!fBroadcastTransactions || !chain().isReadyToBroadcast()) return;

    std::vector<CWalletTx*> offers;
    for (auto id = m_unconfirmed_ids.begin(); id != m_unconfirmed_ids.end();) {
        const auto it = mapWallet.find(*id);
        // Only the wallet's own spends hold coins of it; a payment to it, a
        // coinbase and an integrating transaction are no transactions it
        // offers. What it knows only from a block stays listed (a block that
        // holds part of it again replaces it), but is not offered either.
        const bool listed = it != mapWallet.end() && it->second.isUnconfirmed() &&
                            (it->second.IsFromBlockOnly() ||
                             (!it->second.IsCoinBase() && !it->second.IsHogEx() && it->second.GetDebit(ISMINE_ALL) > 0));
        if (!listed) {
            id = m_unconfirmed_ids.erase(id);
            continue;
        }
        ++id;
        if (IsOwnSpendOutsidePool(it->second)) offers.push_back(&it->second);
    }
    OfferToPool(std::move(offers));
}

void CWallet::ResendWalletTransactions()
{
    // Only the scheduler thread calls this, so nNextResend needs no lock.
    if (!chain().isReadyToBroadcast()) return;

    const int64_t now = GetTime();
    if (now < nNextResend || !fBroadcastTransactions) return;
    const bool first_call = nNextResend == 0;
    // Next pass in 12 to 36 hours: about a day on average, at a time peers
    // cannot predict.
    nNextResend = now + 12 * 60 * 60 + GetRand(24 * 60 * 60);
    if (first_call) return;

    int submitted_tx_count = 0;
    {
        LOCK(cs_wallet);
        // Skip transactions received shortly before the latest tip update:
        // peers may not have seen the block that would include them.
        for (auto& [id, wtx] : mapWallet) {
            if (wtx.nTimeReceived > m_best_block_time - 5 * 60) continue;
            std::string unused_err_string;
            if (wtx.SubmitMemoryPoolAndRelay(unused_err_string, /*relay=*/true)) ++submitted_tx_count;
        }
    }
    if (submitted_tx_count > 0) {
        WalletLogPrintf("%s: resubmit %u unconfirmed transactions\n", __func__, submitted_tx_count);
    }
}

void MaybeResendWalletTxs()
{
    for (const std::shared_ptr<CWallet>& pwallet : GetWallets()) {
        // A chain that stopped moving without a tip's notification or a
        // written chain state after it (an invalidation cut short) gets its
        // offer here, within a second.
        pwallet->OfferOwnTransactionsAtRest();
        pwallet->ResendWalletTransactions();
    }
}
