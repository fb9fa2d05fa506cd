#include <wallet/txrecord.h>

#include <consensus/consensus.h>
#include <core_io.h>
#include <interfaces/chain.h>
#include <key_io.h>
#include <script/script.h>
#include <sync.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/strencodings.h>
#include <util/time.h>
#include <wallet/transaction.h>
#include <wallet/wallet.h>

#include <algorithm>
#include <limits>

namespace {

// A wallet whose last block is this much older than the clock is still
// catching up: lock times are not shown as open while it is.
constexpr int64_t MAX_BLOCK_TIME_GAP = 90 * 60;

// The internal-check error for a last block the chain does not know, with
// the place and condition its report has always named.
void CheckLastBlockFound(bool found)
{
    inline_check_non_fatal(found, "wallet/txrecord.cpp", 33, "UpdateStatusIfNeeded",
                           "m_pWallet->chain().findBlock(m_pWallet->GetLastBlockHash(), "
                           "interfaces::FoundBlock().time(block_time))");
}

} // namespace

WalletTxRecord::WalletTxRecord(const CWallet* pWallet, const CWalletTx* wtx, const OutputIndex& output_index)
    : m_pWallet(pWallet), m_wtx(wtx)
{
    if (const auto* outpoint = std::get_if<COutPoint>(&output_index)) {
        index = static_cast<int>(outpoint->n);
    } else {
        index = std::get<mw::Hash>(output_index);
    }
}

WalletTxRecord::WalletTxRecord(const CWallet* pWallet, const CWalletTx* wtx, const PegoutIndex& pegout_index)
    : m_pWallet(pWallet), m_wtx(wtx), index(pegout_index)
{
}

WalletTxRecord::WalletTxRecord(const CWallet* pWallet, const CWalletTx* wtx) : m_pWallet(pWallet), m_wtx(wtx) {}

std::string WalletTxRecord::IndexSortKey() const
{
    if (!index) return "0000";
    if (const int* n = std::get_if<int>(&*index)) return strprintf("0%03d", *n);
    if (const mw::Hash* id = std::get_if<mw::Hash>(&*index)) return "1" + id->ToHex();
    const PegoutIndex& pegout = std::get<PegoutIndex>(*index);
    return strprintf("2%s%03d", pegout.kernel_id.ToHex(), pegout.pos);
}

bool WalletTxRecord::UpdateStatusIfNeeded(const uint256& block_hash)
{
    if (status.m_cur_block_hash == block_hash && !status.needsUpdate) return false;

    TRY_LOCK(m_pWallet->cs_wallet, lock_wallet);
    if (!lock_wallet) return false;

    const int last_height = m_pWallet->GetLastBlockHeight();
    int64_t block_time = -1;
    CheckLastBlockFound(
        m_pWallet->chain().findBlock(m_pWallet->GetLastBlockHash(), interfaces::FoundBlock().time(block_time)));

    const CWalletTx& wtx = *m_wtx;
    const int height = wtx.m_confirm.block_height > 0 ? wtx.m_confirm.block_height
                                                        : std::numeric_limits<int>::max();
    // A line that only brings in a peg-out is paid by the integrating
    // transaction of the block that holds the peg-out, and matures with that
    // payout, not as the transaction that made the peg-out.
    const bool pegout_payout = index && std::holds_alternative<PegoutIndex>(*index) && debit == 0;
    const int depth = wtx.GetDepthInMainChain();
    const int blocks_to_maturity =
        pegout_payout ? std::max(0, PEGOUT_MATURITY - std::max(0, depth)) : wtx.GetBlocksToMaturity();
    status.sortKey = strprintf("%010d-%01d-%010u-%s", height, wtx.IsCoinBase() ? 1 : 0, wtx.nTimeReceived,
                               IndexSortKey());
    status.countsForBalance = wtx.IsTrusted() && blocks_to_maturity <= 0;
    status.depth = depth;
    // The block the wallet has processed, which may lag the one the caller
    // names (the node's tip moves before the wallet hears of its blocks): a
    // status computed from a wallet that lags is computed again once the
    // wallet has caught up, not kept as the status at the caller's block.
    status.m_cur_block_hash = m_pWallet->GetLastBlockHash();
    if (status.depth > 0) status.matures_in = blocks_to_maturity;

    const bool up_to_date = GetTime() - block_time < MAX_BLOCK_TIME_GAP;
    if (up_to_date && !wtx.IsFinal()) {
        if (wtx.tx->nLockTime < LOCKTIME_THRESHOLD) {
            status.status = WalletTxStatus::OpenUntilBlock;
            status.open_for = int64_t{wtx.tx->nLockTime} - last_height;
        } else {
            status.status = WalletTxStatus::OpenUntilDate;
            status.open_for = wtx.tx->nLockTime;
        }
    } else if (type == Generated || wtx.IsHogEx()) {
        if (blocks_to_maturity > 0) {
            status.status = status.depth > 0 ? WalletTxStatus::Immature : WalletTxStatus::NotAccepted;
        } else {
            status.status = WalletTxStatus::Confirmed;
        }
    } else if (pegout_payout && status.depth > 0 && blocks_to_maturity > 0) {
        status.status = WalletTxStatus::Immature;
    } else if (status.depth < 0) {
        status.status = WalletTxStatus::Conflicted;
    } else if (status.depth == 0) {
        status.status = wtx.isAbandoned() ? WalletTxStatus::Abandoned : WalletTxStatus::Unconfirmed;
    } else if (status.depth < RecommendedNumConfirmations) {
        status.status = WalletTxStatus::Confirming;
    } else {
        status.status = WalletTxStatus::Confirmed;
    }
    status.needsUpdate = false;
    return true;
}

const uint256& WalletTxRecord::GetTxHash() const
{
    if (m_wtx->tx->IsNull() && m_wtx->zode_wtx_info) return m_wtx->zode_wtx_info->hash;
    return m_wtx->tx->GetHash();
}

int64_t WalletTxRecord::GetTxTime() const
{
    return m_wtx->GetTxTime();
}

std::string WalletTxRecord::GetTxString() const
{
    if (m_wtx->tx->IsNull() && m_wtx->zode_wtx_info) {
        const ZODE::WalletTxInfo& info = *m_wtx->zode_wtx_info;
        if (info.received_coin) {
            return strprintf("ZODE Output(ID=%s, amount=%d)", info.received_coin->output_id.ToHex(),
                             info.received_coin->amount);
        }
        if (info.spent_input) return strprintf("ZODE Input(ID=%s)\n", info.spent_input->ToHex());
    }
    return m_wtx->tx->ToString();
}

std::string WalletTxRecord::GetComponentIndex() const
{
    if (!index) return "";
    if (const int* n = std::get_if<int>(&*index)) return strprintf("%d", *n);
    if (const mw::Hash* id = std::get_if<mw::Hash>(&*index)) return "ZODE Output (" + id->ToHex() + ")";
    const PegoutIndex& pegout = std::get<PegoutIndex>(*index);
    return strprintf("Pegout (%s:%d)", pegout.kernel_id.ToHex(), pegout.pos);
}

std::string WalletTxRecord::GetType() const
{
    switch (type) {
    case Other: return "Other";
    case Generated: return "Generated";
    case SendToAddress: return "SendToAddress";
    case SendToOther: return "SendToOther";
    case RecvWithAddress: return "RecvWithAddress";
    case RecvFromOther: return "RecvFromOther";
    case SendToSelf: return "SendToSelf";
    }
    assert(false);
    return "";
}

// The requirement sits on the definition: CWallet is incomplete in the header.
UniValue WalletTxRecord::ToUniValue() const EXCLUSIVE_LOCKS_REQUIRED(m_pWallet->cs_wallet)
{
    UniValue entry(UniValue::VOBJ);
    entry.pushKV("type", GetType());
    entry.pushKV("amount", ValueFromAmount(credit > 0 ? credit : debit));
    entry.pushKV("net", ValueFromAmount(GetNet()));

    CTxDestination destination = CNoDestination();
    if (!address.empty()) destination = DecodeDestination(address);
    const bool valid_destination = IsValidDestination(destination);

    const bool watch_only = m_wtx->GetDebit(ISMINE_WATCH_ONLY) > 0 ||
                            (valid_destination && (m_pWallet->IsMine(destination) & ISMINE_WATCH_ONLY));
    if (watch_only) entry.pushKV("involvesWatchonly", true);

    if (valid_destination) {
        if (const CAddressBookData* book = m_pWallet->FindAddressBookEntry(destination)) {
            entry.pushKV("label", book->GetLabel());
        }
    }
    if (!address.empty()) entry.pushKV("address", address);

    if (index) {
        if (const int* n = std::get_if<int>(&*index)) {
            entry.pushKV("vout", *n);
        } else if (const mw::Hash* id = std::get_if<mw::Hash>(&*index)) {
            entry.pushKV("zode_out", id->ToHex());
        } else {
            const PegoutIndex& pegout = std::get<PegoutIndex>(*index);
            entry.pushKV("pegout", strprintf("%s:%d", pegout.kernel_id.ToHex(), pegout.pos));
        }
    }

    // A send also tells its fee (negative, as stored) and whether it was
    // given up.
    if (debit < 0) {
        entry.pushKV("fee", ValueFromAmount(fee));
        entry.pushKV("abandoned", m_wtx->isAbandoned());
    }
    return entry;
}
