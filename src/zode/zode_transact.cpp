#include <zode/zode_transact.h>

#include <consensus/consensus.h>
#include <mw/consensus/Params.h>
#include <mw/consensus/Weight.h>
#include <mw/models/tx/PegInCoin.h>
#include <mw/models/tx/PegOutCoin.h>
#include <mw/models/wallet/Coin.h>
#include <mw/wallet/TxBuilder.h>
#include <policy/policy.h>
#include <primitives/transaction.h>
#include <serialize.h>
#include <tinyformat.h>
#include <util/translation.h>
#include <version.h>
#include <wallet/wallet.h>
#include <zode/zode_models.h>
#include <zode/zode_wallet.h>

#include <exception>
#include <variant>

namespace ZODE {

namespace {

bool AnyZODE(const std::set<CInputCoin>& coins)
{
    for (const CInputCoin& coin : coins) {
        if (coin.IsZODE()) return true;
    }
    return false;
}

bool AnyTransparent(const std::set<CInputCoin>& coins)
{
    for (const CInputCoin& coin : coins) {
        if (!coin.IsZODE()) return true;
    }
    return false;
}

// What each recipient pays after its share of the fee. The recipients who
// pay the fee split it evenly; the first of them also bears the remainder,
// exactly as the transparent outputs of the same send are charged, so the
// two layers never disagree about who paid what.
std::vector<CAmount> AmountsAfterFee(const std::vector<CRecipient>& recipients, CAmount total_fee)
{
    CAmount payers = 0;
    for (const CRecipient& recipient : recipients) {
        if (recipient.fSubtractFeeFromAmount) ++payers;
    }
    std::vector<CAmount> amounts;
    amounts.reserve(recipients.size());
    bool first_payer = true;
    for (const CRecipient& recipient : recipients) {
        CAmount amount = recipient.nAmount;
        if (recipient.fSubtractFeeFromAmount) {
            amount -= total_fee / payers;
            if (first_payer) {
                amount -= total_fee % payers;
                first_payer = false;
            }
        }
        amounts.push_back(amount);
    }
    return amounts;
}

// An assembly whose state breaks what the extension-block step relies on:
// a fault of the caller, reported rather than built into a wrong
// transaction.
[[noreturn]] void ThrowInternal(const std::string& what)
{
    throw CreateTxError(Untranslated("ZODE transaction assembly failed: " + what));
}

}  // namespace

TxType GetTxType(const std::vector<CRecipient>& recipients, const std::set<CInputCoin>& input_coins)
{
    if (recipients.empty()) throw CreateTxError(_("Transaction must have at least one recipient"));
    if (recipients.front().IsZODE()) {
        return AnyTransparent(input_coins) ? TxType::PEGIN : TxType::ZODE_TO_ZODE;
    }
    return AnyZODE(input_coins) ? TxType::PEGOUT : TxType::QRV_TO_QRV;
}

bool ContainsPegIn(TxType zode_type, const std::set<CInputCoin>& input_coins)
{
    switch (zode_type) {
    case TxType::PEGIN:
        return true;
    case TxType::PEGOUT:
        // Transparent coins that pay a peg-out enter the extension block
        // through a peg-in of the same kernel before they leave it.
        return AnyTransparent(input_coins);
    case TxType::QRV_TO_QRV:
    case TxType::ZODE_TO_ZODE:
        break;
    }
    return false;
}

bool IsChangeOnZODE(const CWallet& /*wallet*/, TxType zode_type, const std::vector<CRecipient>& /*recipients*/,
                    const CTxDestination& dest_change)
{
    switch (zode_type) {
    case TxType::ZODE_TO_ZODE:
    case TxType::PEGOUT:
        return true;
    case TxType::PEGIN:
        // A transparent change destination chosen by the sender keeps the
        // change on the transparent chain.
        return boost::get<CNoDestination>(&dest_change) != nullptr ||
               boost::get<StealthAddress>(&dest_change) != nullptr;
    case TxType::QRV_TO_QRV:
        break;
    }
    return false;
}

uint64_t CalcZODEWeight(TxType zode_type, bool change_on_zode, const std::vector<CRecipient>& recipients)
{
    const uint64_t change_weight = change_on_zode ? mw::STANDARD_OUTPUT_WEIGHT : 0;
    switch (zode_type) {
    case TxType::QRV_TO_QRV:
        return change_weight;
    case TxType::ZODE_TO_ZODE:
    case TxType::PEGIN: {
        uint64_t outputs = 0;
        for (const CRecipient& recipient : recipients) {
            if (recipient.IsZODE()) ++outputs;
        }
        return outputs * mw::STANDARD_OUTPUT_WEIGHT + change_weight + mw::KERNEL_WITH_STEALTH_WEIGHT;
    }
    case TxType::PEGOUT: {
        // The kernel carries every peg-out, and consensus weighs each
        // one's script.
        uint64_t weight = change_weight + mw::KERNEL_WITH_STEALTH_WEIGHT;
        for (const CRecipient& recipient : recipients) {
            if (!recipient.IsZODE()) weight += Weight::ExtraBytesToWeight(recipient.GetScript().size());
        }
        return weight;
    }
    }
    return change_weight;
}

int64_t CalcPegOutBytes(TxType zode_type, const std::vector<CRecipient>& recipients)
{
    if (zode_type != TxType::PEGOUT) return 0;
    // Each peg-out becomes an output of the block's integrating
    // transaction: its value, script length and script.
    int64_t bytes = 0;
    for (const CRecipient& recipient : recipients) {
        if (recipient.IsZODE()) continue;
        const CTxOut txout(recipient.nAmount, recipient.GetScript());
        const int64_t size = ::GetSerializeSize(txout, PROTOCOL_VERSION);
        bytes += GetVirtualTransactionSize(size * WITNESS_SCALE_FACTOR, 0, 0);
    }
    return bytes;
}

void Transact::AddZODETx(InProcessTx& new_tx)
{
    CMutableTransaction& tx = new_tx.tx;

    // 1. The recipients: stealth addresses are paid inside the extension
    //    block, scripts by peg-outs.
    const std::vector<CAmount> amounts = AmountsAfterFee(new_tx.recipients, new_tx.total_fee);
    std::vector<mw::Recipient> recipients;
    std::vector<PegOutCoin> pegouts;
    for (size_t i = 0; i < new_tx.recipients.size(); ++i) {
        const CRecipient& recipient = new_tx.recipients[i];
        if (amounts[i] < 0) throw CreateTxError(_("The transaction amount is too small to pay the fee"));
        if (recipient.IsZODE()) {
            recipients.push_back(mw::Recipient{amounts[i], recipient.GetZODEAddress()});
        } else {
            pegouts.emplace_back(amounts[i], recipient.GetScript());
        }
    }

    // 2. Transparent change.
    CAmount qrv_change = 0;
    if (new_tx.change_position != -1) {
        if (new_tx.change_position < 0 || static_cast<size_t>(new_tx.change_position) >= tx.vout.size()) {
            ThrowInternal("the change position is not an output");
        }
        qrv_change = tx.vout[new_tx.change_position].nValue;
    }

    // 3. and 4. What the transparent inputs leave after their part of the
    //    fee and the transparent change enters the extension block.
    CAmount transparent_total = 0;
    for (const CInputCoin& coin : new_tx.selected_coins) {
        if (!coin.IsZODE()) transparent_total += coin.GetAmount();
    }
    boost::optional<CAmount> pegin_amount;
    if (transparent_total > 0) {
        const CAmount transparent_fee = new_tx.total_fee - new_tx.zode_fee;
        if (transparent_fee < 0 || transparent_fee > transparent_total) {
            ThrowInternal("the transparent fee exceeds the transparent inputs");
        }
        pegin_amount = transparent_total - transparent_fee - qrv_change;
        if (*pegin_amount < 0) ThrowInternal("the transparent change exceeds the transparent inputs");
    }

    // The peg-in output to complete is the placeholder the assembler put
    // in, found by its position: a peg-in output the caller asked for
    // elsewhere in the outputs is a payment and stays as it is.
    if (pegin_amount) {
        const int pos = new_tx.pegin_position;
        if (pos < 0 || static_cast<size_t>(pos) >= tx.vout.size() || !IsPegInOutput(CTxOutput(COutPoint(), tx.vout[pos]))) {
            ThrowInternal("the peg-in output is missing");
        }
    }

    // 5. Extension-block change.
    if (new_tx.change_on_zode) recipients.push_back(BuildChangeRecipient(new_tx, pegin_amount, qrv_change));

    // 6. The extension-block coins to spend. A coin recognised while the
    //    wallet was locked lacks its spend key until the wallet is
    //    unlocked; refuse it here, before anything is built.
    std::vector<mw::Coin> input_coins;
    for (const CInputCoin& coin : new_tx.selected_coins) {
        if (!coin.IsZODE()) continue;
        mw::Coin zode_coin = coin.GetZODECoin();
        if (!zode_coin.HasSpendKey() || !zode_coin.blind) {
            throw CreateTxError(strprintf(
                _("Cannot spend ZODE coin %s: its spend key or blinding factor is missing. Unlock the wallet first."),
                zode_coin.output_id.ToHex()));
        }
        input_coins.push_back(std::move(zode_coin));
    }

    // 7. Build; the kernel pays exactly zode_fee.
    std::vector<mw::Coin> output_coins;
    mw::Transaction::CPtr zode_tx;
    try {
        zode_tx = TxBuilder::BuildTx(input_coins, recipients, pegouts, pegin_amount, new_tx.zode_fee, output_coins);
    } catch (const std::exception& e) {
        throw CreateTxError(Untranslated(e.what()));
    }
    tx.zode_tx = ZODE::Tx(zode_tx);

    // 10. Bind the placeholder to the kernel: the peg-in output carries
    //     the kernel id and the amount the kernel takes in.
    const std::vector<PegInCoin> pegins = tx.zode_tx.GetPegIns();
    if (!pegins.empty()) {
        CTxOut& pegin_output = tx.vout[new_tx.pegin_position];
        pegin_output.nValue = pegins.front().GetAmount();
        pegin_output.scriptPubKey = GetScriptForPegin(pegins.front().GetKernelID());
    }

    // 8. and 9. The wallet remembers every output it created, with what it
    //    takes to prove the payment, and recognises its own change.
    const std::shared_ptr<Wallet>& zode_wallet = m_wallet.GetMWWallet();
    if (zode_wallet) {
        if (!output_coins.empty()) zode_wallet->SaveToWallet(output_coins);
        zode_wallet->RewindOutputs(CTransaction(tx));
    }
}

mw::Recipient Transact::BuildChangeRecipient(const InProcessTx& new_tx, const boost::optional<CAmount>& pegin_amount,
                                             CAmount qrv_change)
{
    CAmount recipient_total = 0;
    for (const CAmount amount : AmountsAfterFee(new_tx.recipients, new_tx.total_fee)) recipient_total += amount;

    CAmount zode_input_total = pegin_amount.value_or(0);
    for (const CInputCoin& coin : new_tx.selected_coins) {
        if (coin.IsZODE()) zode_input_total += coin.GetAmount();
    }

    const CAmount change = zode_input_total - (recipient_total + new_tx.zode_fee + qrv_change);
    if (change < 0) throw CreateTxError(_("ZODE change calculation failed"));

    StealthAddress change_address;
    const std::shared_ptr<Wallet>& zode_wallet = m_wallet.GetMWWallet();
    if (!zode_wallet || !zode_wallet->GetStealthAddress(mw::CHANGE_INDEX, change_address)) {
        throw CreateTxError(_("Failed to retrieve change stealth address"));
    }
    return mw::Recipient{change, change_address};
}

}  // namespace ZODE
