#include <wallet/txlist.h>

#include <key_io.h>
#include <mw/models/tx/Kernel.h>
#include <mw/models/tx/PegOutCoin.h>
#include <mw/models/wallet/Coin.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <wallet/receive.h>
#include <wallet/transaction.h>
#include <wallet/wallet.h>
#include <zode/zode_wallet.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

// Calls `fn(kernel_id, pos, pegout)` for every peg-out of the transaction's
// extension-block part, kernel by kernel, `pos` counting within the kernel;
// a record whose kernels are only candidates makes none.
void ForEachPegout(const CWalletTx& wtx,
                   const std::function<void(const mw::Hash&, size_t, const PegOutCoin&)>& fn)
{
    if (!wtx.tx->HasZODETx() || HasCandidateKernels(*wtx.tx, wtx.zode_wtx_info)) return;
    for (const Kernel& kernel : wtx.tx->zode_tx.m_transaction->GetKernels()) {
        const std::vector<PegOutCoin>& pegouts = kernel.GetPegOuts();
        for (size_t pos = 0; pos < pegouts.size(); ++pos) fn(kernel.GetKernelID(), pos, pegouts[pos]);
    }
}

bool IsPegin(const CTxOutput& output)
{
    return !output.IsZODE() && output.GetScriptPubKey().IsZODEPegin();
}

// A peg-in output whose kernel belongs to this transaction: its value
// reappears in the transaction's own extension-block outputs.
bool IsOwnPegin(const CWalletTx& wtx, const CTxOutput& output)
{
    mw::Hash kernel_id;
    if (output.IsZODE() || !output.GetScriptPubKey().IsZODEPegin(&kernel_id)) return false;
    return wtx.tx->HasZODETx() && wtx.tx->zode_tx.GetKernelIDs().count(kernel_id) > 0;
}

} // namespace

// The requirements sit on the definitions: CWallet is incomplete in the header.
std::vector<WalletTxRecord> TxList::ListAll(const isminefilter& filter_ismine)
    EXCLUSIVE_LOCKS_REQUIRED(m_wallet.cs_wallet)
{
    std::vector<WalletTxRecord> tx_records;
    for (const auto& entry : m_wallet.mapWallet) List(tx_records, entry.second, filter_ismine);
    return tx_records;
}

std::vector<WalletTxRecord> TxList::List(const CWalletTx& wtx, const isminefilter& filter_ismine,
                                         const std::optional<int>& nMinDepth,
                                         const std::optional<std::string>& filter_label)
    EXCLUSIVE_LOCKS_REQUIRED(m_wallet.cs_wallet)
{
    std::vector<WalletTxRecord> tx_records;
    List(tx_records, wtx, filter_ismine);

    const auto drop = [&](const WalletTxRecord& record) EXCLUSIVE_LOCKS_REQUIRED(m_wallet.cs_wallet) {
        if (record.credit <= 0) return filter_label.has_value();
        if (nMinDepth && wtx.GetDepthInMainChain() < *nMinDepth) return true;
        if (!filter_label) return false;
        std::string label;
        const CTxDestination destination = DecodeDestination(record.address);
        if (IsValidDestination(destination)) {
            if (const CAddressBookData* book = m_wallet.FindAddressBookEntry(destination, false)) {
                label = book->GetLabel();
            }
        }
        return label != *filter_label;
    };
    tx_records.erase(std::remove_if(tx_records.begin(), tx_records.end(), drop), tx_records.end());
    return tx_records;
}

void TxList::List(std::vector<WalletTxRecord>& tx_records, const CWalletTx& wtx, const isminefilter& filter_ismine)
{
    const CAmount nCredit = wtx.GetCredit(filter_ismine);
    const CAmount nDebit = wtx.GetDebit(filter_ismine);
    const CAmount nNet = nCredit - nDebit;

    if (!IsMine(wtx)) return;

    if (nNet > 0 || wtx.IsCoinBase() || wtx.IsHogEx()) {
        List_Credit(tx_records, wtx, filter_ismine);
    } else if (IsAllFromMe(wtx)) {
        if (IsAllToMe(wtx)) {
            List_SelfSend(tx_records, wtx, filter_ismine);
        } else {
            List_Debit(tx_records, wtx, filter_ismine);
        }
    } else {
        // Some inputs are someone else's: the wallet cannot tell what was
        // paid to whom, so the whole transaction is one line of its net.
        WalletTxRecord record(&m_wallet, &wtx);
        record.debit = nNet;
        tx_records.push_back(std::move(record));
    }
}

void TxList::List_Credit(std::vector<WalletTxRecord>& tx_records, const CWalletTx& wtx,
                         const isminefilter& filter_ismine)
{
    const std::vector<CTxOutput> outputs = wtx.GetOutputs();
    for (size_t i = 0; i < outputs.size(); ++i) {
        const CTxOutput& output = outputs[i];
        if (IsPegin(output)) continue;

        const isminetype ismine = m_wallet.IsMine(output);
        if (!(ismine & filter_ismine)) continue;

        // A peg-out paid out here is shown with the wallet's transaction
        // whose kernel made it.
        if (PaysOutWalletPegout(m_wallet, wtx, i)) continue;

        WalletTxRecord record(&m_wallet, &wtx, output.GetIndex());
        record.credit = m_wallet.GetValue(output);
        record.involvesWatchAddress = (ismine & ISMINE_WATCH_ONLY) != 0;
        if (IsAddressMine(output) != ISMINE_NO) {
            record.type = WalletTxRecord::RecvWithAddress;
            record.address = GetAddress(output).Encode();
        } else {
            record.type = WalletTxRecord::RecvFromOther;
            const auto from = wtx.mapValue.find("from");
            if (from != wtx.mapValue.end()) record.address = from->second;
        }
        if (wtx.IsCoinBase()) record.type = WalletTxRecord::Generated;
        tx_records.push_back(std::move(record));
    }

    ForEachPegout(wtx, [&](const mw::Hash& kernel_id, size_t pos, const PegOutCoin& pegout) {
        if (!(m_wallet.IsMine(DestinationAddr(pegout.GetScriptPubKey())) & filter_ismine)) return;
        WalletTxRecord record(&m_wallet, &wtx, PegoutIndex{kernel_id, pos});
        record.type = WalletTxRecord::RecvWithAddress;
        record.credit = pegout.GetAmount();
        record.address = DestinationAddr(pegout.GetScriptPubKey()).Encode();
        tx_records.push_back(std::move(record));
    });
}

void TxList::List_Debit(std::vector<WalletTxRecord>& tx_records, const CWalletTx& wtx,
                        const isminefilter& filter_ismine)
{
    CAmount nTxFee = wtx.GetFee(filter_ismine);
    // The whole fee sits on the first payment line.
    const auto charge_fee = [&nTxFee](WalletTxRecord& record) {
        if (nTxFee > 0) {
            record.fee = -nTxFee;
            nTxFee = 0;
        }
    };

    // Extension-block outputs the wallet holds no coin for are the unseen
    // value's, shown last.
    std::vector<mw::Hash> unknown;
    mw::Coin coin;
    for (const CTxOutput& output : wtx.GetOutputs()) {
        if (IsOwnPegin(wtx, output)) continue;
        // Change and payments back to the wallet are no payments.
        if (m_wallet.IsMine(output) != ISMINE_NO) continue;
        if (output.IsZODE() && !m_wallet.GetCoin(output.ToZODE(), coin)) {
            unknown.push_back(output.ToZODE());
            continue;
        }

        WalletTxRecord record(&m_wallet, &wtx, output.GetIndex());
        record.debit = -m_wallet.GetValue(output);
        const DestinationAddr address = GetAddress(output);
        if (!address.IsEmpty()) {
            record.type = WalletTxRecord::SendToAddress;
            record.address = address.Encode();
        } else {
            record.type = WalletTxRecord::SendToOther;
            const auto to = wtx.mapValue.find("to");
            if (to != wtx.mapValue.end()) record.address = to->second;
        }
        charge_fee(record);
        tx_records.push_back(std::move(record));
    }

    ForEachPegout(wtx, [&](const mw::Hash& kernel_id, size_t pos, const PegOutCoin& pegout) {
        const DestinationAddr script(pegout.GetScriptPubKey());
        if (m_wallet.IsMine(script) != ISMINE_NO) return;
        WalletTxRecord record(&m_wallet, &wtx, PegoutIndex{kernel_id, pos});
        record.type = WalletTxRecord::SendToAddress;
        record.debit = -pegout.GetAmount();
        record.address = script.Encode();
        charge_fee(record);
        tx_records.push_back(std::move(record));
    });

    // Outputs the wallet cannot see: one payment to someone unknown, for the
    // output when there is one.
    const CAmount unseen = wtx.GetUnseenZODEValue();
    if (unseen > 0) {
        WalletTxRecord record = unknown.size() == 1 ? WalletTxRecord(&m_wallet, &wtx, OutputIndex(unknown.front()))
                                                    : WalletTxRecord(&m_wallet, &wtx);
        record.type = WalletTxRecord::SendToOther;
        record.debit = -unseen;
        charge_fee(record);
        tx_records.push_back(std::move(record));
    }
}

void TxList::List_SelfSend(std::vector<WalletTxRecord>& tx_records, const CWalletTx& wtx,
                           const isminefilter& filter_ismine)
{
    // The line names what was paid: the outputs other than change and the
    // peg-outs (the change when nothing else is left), so that the label
    // of the address paid shows; when that is one output or one peg-out,
    // the line stands for it. A peg-in of the wallet's own makes the line a
    // peg-in, a peg-out a peg-out.
    struct Paid {
        std::string address;
        WalletTxRecord record;
    };
    std::vector<Paid> paid;
    std::vector<Paid> change;
    bool pegs_in = false;
    for (const CTxOutput& output : wtx.GetOutputs()) {
        if (IsPegin(output)) {
            pegs_in = pegs_in || IsOwnPegin(wtx, output);
            continue;
        }
        Paid entry{GetAddress(output).Encode(), WalletTxRecord(&m_wallet, &wtx, output.GetIndex())};
        (m_wallet.IsChange(output) ? change : paid).push_back(std::move(entry));
    }
    bool pegs_out = false;
    ForEachPegout(wtx, [&](const mw::Hash& kernel_id, size_t pos, const PegOutCoin& pegout) {
        pegs_out = true;
        paid.push_back({DestinationAddr(pegout.GetScriptPubKey()).Encode(),
                        WalletTxRecord(&m_wallet, &wtx, PegoutIndex{kernel_id, pos})});
    });
    if (paid.empty()) paid = std::move(change);

    std::string address;
    for (const Paid& entry : paid) {
        if (!address.empty()) address += ", ";
        address += entry.address;
    }

    const CAmount nDebit = wtx.GetDebit(filter_ismine);
    const CAmount nChange = wtx.GetChange();
    // The credit of a transaction that spends the wallet's coins leaves out
    // its peg-outs, yet a peg-out to the wallet comes back to it, through an
    // output of the block's integrating transaction that the history shows
    // only here: without it the line would show the peg-out as spent.
    CAmount nCredit = wtx.GetCredit(filter_ismine);
    ForEachPegout(wtx, [&](const mw::Hash&, size_t, const PegOutCoin& pegout) {
        if (m_wallet.IsMine(DestinationAddr(pegout.GetScriptPubKey())) & filter_ismine) {
            AddToAmountChecked(nCredit, pegout.GetAmount(), "List_SelfSend");
        }
    });

    WalletTxRecord record = paid.size() == 1 ? paid.front().record : WalletTxRecord(&m_wallet, &wtx);
    record.type = WalletTxRecord::SendToSelf;
    if (pegs_in) {
        record.layer_move = WalletTxRecord::LayerMove::PegIn;
    } else if (pegs_out) {
        record.layer_move = WalletTxRecord::LayerMove::PegOut;
    }
    record.address = address;
    record.debit = -(nDebit - nChange);
    record.credit = nCredit - nChange;
    tx_records.push_back(std::move(record));
}

bool TxList::IsMine(const CWalletTx& wtx)
{
    for (const CTxInput& input : wtx.GetInputs()) {
        if (m_wallet.IsMine(input) != ISMINE_NO) return true;
    }
    for (const CTxOutput& output : wtx.GetOutputs()) {
        if (m_wallet.IsMine(output) != ISMINE_NO) return true;
    }
    bool pegout_mine = false;
    ForEachPegout(wtx, [&](const mw::Hash&, size_t, const PegOutCoin& pegout) {
        if (!pegout_mine && m_wallet.IsMine(DestinationAddr(pegout.GetScriptPubKey())) != ISMINE_NO) {
            pegout_mine = true;
        }
    });
    return pegout_mine;
}

bool TxList::IsAllFromMe(const CWalletTx& wtx)
{
    for (const CTxInput& input : wtx.GetInputs()) {
        if (m_wallet.IsMine(input) == ISMINE_NO) return false;
    }
    return true;
}

bool TxList::IsAllToMe(const CWalletTx& wtx)
{
    if (wtx.GetUnseenZODEValue() > 0) return false;
    for (const CTxOutput& output : wtx.GetOutputs()) {
        if (IsOwnPegin(wtx, output)) continue;
        if (m_wallet.IsMine(output) == ISMINE_NO) return false;
    }
    bool all_mine = true;
    ForEachPegout(wtx, [&](const mw::Hash&, size_t, const PegOutCoin& pegout) {
        if (all_mine && m_wallet.IsMine(DestinationAddr(pegout.GetScriptPubKey())) == ISMINE_NO) all_mine = false;
    });
    return all_mine;
}

isminetype TxList::IsAddressMine(const CTxOutput& output)
{
    CTxDestination destination;
    if (!m_wallet.ExtractOutputDestination(output, destination)) return ISMINE_NO;
    return m_wallet.IsMine(destination);
}

DestinationAddr TxList::GetAddress(const CTxOutput& output)
{
    if (!output.IsZODE()) return DestinationAddr(output.GetScriptPubKey());
    mw::Coin coin;
    StealthAddress address;
    if (m_wallet.GetCoin(output.ToZODE(), coin) && m_wallet.GetMWWallet()->GetStealthAddress(coin, address)) {
        return DestinationAddr(address);
    }
    return DestinationAddr();
}
