// Fee bumping. The replacement is assembled like any other send of the
// wallet: the old recipients and the old inputs go to CreateTransaction
// with a coin control that fixes the fee rate, so change, the extension-block
// part and the fee of the replacement follow the same rules as a first send.
//
// Fees of both ledger layers: the old fee is what the wallet paid in total
// (CWalletTx::GetFee, extension-block kernel fees included), and every rate
// derived from it first takes off the fixed fee of the extension-block
// weight, so that a peg-in's weight does not read as a high byte rate. The
// memory pool takes a replacement only when it pays, beyond the old fee, the
// relay increment on its bytes and its extension-block weight fee once more;
// both the estimated and the checked rate see to that.

#include <wallet/feebumper.h>

#include <interfaces/chain.h>
#include <policy/policy.h>
#include <primitives/transaction.h>
#include <script/standard.h>
#include <tinyformat.h>
#include <util/moneystr.h>
#include <util/overflow.h>
#include <util/rbf.h>
#include <wallet/coincontrol.h>
#include <wallet/feebumper_internal.h>
#include <wallet/fees.h>
#include <wallet/transaction.h>
#include <wallet/txassembler.h>
#include <wallet/txsize.h>
#include <wallet/wallet.h>

#include <algorithm>
#include <string>
#include <utility>

namespace feebumper {
namespace internal {

namespace {

// A replacement may not orphan a wallet transaction that spends an output of
// the old one, transparent or extension-block.
bool HasWalletDescendants(const CWallet& wallet, const CWalletTx& wtx) EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    if (wallet.HasWalletSpend(wtx.GetHash())) return true;
    if (!wtx.tx->HasZODETx()) return false;
    for (const mw::Hash& output_id : wtx.tx->zode_tx.GetOutputIDs()) {
        if (wallet.mapTxSpends.count(OutputIndex(output_id)) > 0) return true;
    }
    return false;
}

Result Fail(std::vector<bilingual_str>& errors, Result result, const std::string& message)
{
    errors.push_back(Untranslated(message));
    return result;
}

// The greater of the node's relay increment and the wallet's own floor; the
// node's on a tie.
CFeeRate IncrementalRelayFee(const CWallet& wallet)
{
    return std::max(wallet.chain().relayIncrementalFee(), CFeeRate(WALLET_INCREMENTAL_RELAY_FEE));
}

// A replacement that this node's own pool refuses is no bump: committed, it
// would never leave the wallet, and the original would be mined while the
// replacement ends conflicted. So a bump is refused before anything is
// built, signed or stored.
Result CheckPoolTakesReplacements(const CWallet& wallet, std::vector<bilingual_str>& errors)
{
    if (wallet.chain().mempoolAcceptsReplacements()) return Result::OK;
    return Fail(errors, Result::WALLET_ERROR,
                "This node's memory pool does not accept replacements (-mempoolreplacement is off): restart the "
                "node with -mempoolreplacement=1 to bump a fee");
}

} // namespace

isminefilter BumpFilter(const CWallet& wallet)
{
    const bool watch_only =
        wallet.GetLegacyScriptPubKeyMan() != nullptr && wallet.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS);
    return watch_only ? ISMINE_WATCH_ONLY : ISMINE_SPENDABLE;
}

// The requirements sit on the definitions: CWallet is incomplete in the header.
Result PreconditionChecks(const CWallet& wallet, const CWalletTx& wtx, std::vector<bilingual_str>& errors)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    AssertLockHeld(wallet.cs_wallet);
    if (HasWalletDescendants(wallet, wtx)) {
        return Fail(errors, Result::INVALID_PARAMETER, "Transaction has descendants in the wallet");
    }
    if (wallet.chain().hasDescendantsInMempool(wtx.GetHash())) {
        return Fail(errors, Result::INVALID_PARAMETER, "Transaction has descendants in the mempool");
    }
    if (wtx.GetDepthInMainChain() != 0) {
        return Fail(errors, Result::WALLET_ERROR, "Transaction has been mined, or is conflicted with a mined transaction");
    }
    if (!SignalsOptInRBF(*wtx.tx)) {
        return Fail(errors, Result::WALLET_ERROR, "Transaction is not BIP 125 replaceable");
    }
    const auto replaced_by = wtx.mapValue.find("replaced_by_txid");
    if (replaced_by != wtx.mapValue.end()) {
        return Fail(errors, Result::WALLET_ERROR,
                    strprintf("Cannot bump transaction %s which was already bumped by transaction %s",
                              wtx.GetHash().ToString(), replaced_by->second));
    }
    if (!wallet.IsAllFromMe(*wtx.tx, BumpFilter(wallet))) {
        return Fail(errors, Result::WALLET_ERROR, "Transaction contains inputs that don't belong to this wallet");
    }
    return Result::OK;
}

bool CollectRecipients(const CWallet& wallet, const CWalletTx& wtx, CCoinControl& coin_control,
                       std::vector<CRecipient>& recipients, std::vector<bilingual_str>& errors)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    AssertLockHeld(wallet.cs_wallet);
    for (const CTxOutput& output : wtx.GetOutputs()) {
        // The peg-in output carries value into the extension block, where it
        // reappears as the outputs counted below; the new assembly adds its
        // own peg-in output for whatever it moves.
        if (IsPegInOutput(output)) continue;
        // Extension-block change cannot be named as a change destination;
        // the assembly puts change back on the extension block by itself
        // when the send needs it there. Its coin says it is change, whether
        // or not the address can be made now (a locked wallet cannot).
        const bool change = wallet.IsChange(output);
        if (change && output.IsZODE()) continue;

        CTxDestination dest;
        if (!wallet.ExtractOutputDestination(output, dest)) {
            errors.push_back(Untranslated("Transaction has an output whose destination is unknown"));
            return false;
        }
        if (change) {
            coin_control.destChange = dest;
            continue;
        }
        CRecipient recipient;
        recipient.receiver = DestinationAddr(dest);
        recipient.nAmount = wallet.GetValue(output);
        recipients.push_back(std::move(recipient));
    }
    // Peg-outs are paid by the extension-block kernel, not by an output of
    // the transaction: without them the replacement would keep the coins.
    if (wtx.tx->HasZODETx()) {
        for (const PegOutCoin& pegout : wtx.tx->zode_tx.GetPegOuts()) {
            CRecipient recipient;
            recipient.receiver = DestinationAddr(pegout.GetScriptPubKey());
            recipient.nAmount = pegout.GetAmount();
            recipients.push_back(std::move(recipient));
        }
    }
    return true;
}

CFeeRate EstimateFeeRate(const CWallet& wallet, const CWalletTx& wtx, CAmount old_fee,
                         const CCoinControl& coin_control)
{
    const int64_t tx_size = GetVirtualTransactionSize(*wtx.tx, 0, 0);
    const uint64_t zode_weight = wtx.tx->zode_tx.GetZODEWeight();

    // The old rate plus one, so that rounding can never leave the new rate
    // at the old one, plus the increment the memory pool asks of a
    // replacement.
    CFeeRate feerate(old_fee, tx_size, zode_weight);
    feerate += CFeeRate(1);
    const CFeeRate increment = IncrementalRelayFee(wallet);
    feerate += increment;
    // The pool asks a replacement to pay the fixed fee of its extension-block
    // weight once more on top of the byte increment. A rate scales only the
    // bytes, so that fee is spread over the old transaction's size.
    if (zode_weight > 0 && tx_size > 0) {
        feerate += CFeeRate((increment.GetZODEFee(zode_weight) * 1000 + tx_size - 1) / tx_size);
    }

    const CFeeRate min_feerate = GetMinimumFeeRate(wallet, coin_control, nullptr);
    return feerate < min_feerate ? min_feerate : feerate;
}

Result CheckFeeRate(const CWallet& wallet, const CWalletTx& wtx, const CFeeRate& new_feerate, int64_t max_tx_size,
                    CAmount old_fee, std::vector<bilingual_str>& errors)
{
    const CFeeRate min_mempool_feerate = wallet.chain().mempoolMinFee();
    if (new_feerate.GetFeePerK() < min_mempool_feerate.GetFeePerK()) {
        return Fail(errors, Result::WALLET_ERROR,
                    strprintf("New fee rate (%s) is lower than the minimum fee rate (%s) to get into the mempool -- ",
                              FormatMoney(new_feerate.GetFeePerK()), FormatMoney(min_mempool_feerate.GetFeePerK())));
    }

    const size_t size = static_cast<size_t>(max_tx_size);
    const uint64_t zode_weight = wtx.tx->zode_tx.GetZODEWeight();
    const CAmount new_total_fee = new_feerate.GetTotalFee(size, zode_weight);

    // The old rate is the rate the old transaction paid at its actual size;
    // the replacement must pay it at the signed size, plus the increment the
    // pool asks of a replacement: on its bytes and, once more, the fixed fee
    // of its extension-block weight.
    const CFeeRate old_feerate(old_fee, GetVirtualTransactionSize(*wtx.tx, 0, 0), zode_weight);
    const CAmount old_part = old_feerate.GetTotalFee(size, zode_weight);
    const CAmount increment = IncrementalRelayFee(wallet).GetTotalFee(size, zode_weight);
    // Held at the 64-bit limit: an old fee near the money supply, scaled to
    // a larger signed size, leaves no fee that could replace it.
    const CAmount min_total_fee = SaturatingAdd(old_part, increment);
    if (new_total_fee < min_total_fee) {
        return Fail(errors, Result::INVALID_PARAMETER,
                    strprintf("Insufficient total fee %s, must be at least %s (oldFee %s + incrementalFee %s)",
                              FormatMoney(new_total_fee), FormatMoney(min_total_fee), FormatMoney(old_part),
                              FormatMoney(increment)));
    }

    const CAmount required_fee = GetRequiredFee(wallet, static_cast<unsigned int>(max_tx_size), zode_weight);
    if (new_total_fee < required_fee) {
        return Fail(errors, Result::INVALID_PARAMETER,
                    strprintf("Insufficient total fee (cannot be less than required fee %s)", FormatMoney(required_fee)));
    }

    const CAmount max_tx_fee = wallet.m_default_max_tx_fee;
    if (new_total_fee > max_tx_fee) {
        return Fail(errors, Result::WALLET_ERROR,
                    strprintf("Specified or calculated fee %s is too high (cannot be higher than -maxtxfee %s)",
                              FormatMoney(new_total_fee), FormatMoney(max_tx_fee)));
    }
    return Result::OK;
}

} // namespace internal

using namespace internal;

bool TransactionCanBeBumped(const CWallet& wallet, const uint256& txid)
{
    LOCK(wallet.cs_wallet);
    const CWalletTx* wtx = wallet.GetWalletTx(txid);
    if (wtx == nullptr) return false;
    std::vector<bilingual_str> errors_dummy;
    return PreconditionChecks(wallet, *wtx, errors_dummy) == Result::OK;
}

Result CreateRateBumpTransaction(CWallet& wallet, const uint256& txid, const CCoinControl& coin_control,
                                 std::vector<bilingual_str>& errors, CAmount& old_fee, CAmount& new_fee,
                                 CMutableTransaction& mtx)
{
    CCoinControl new_coin_control(coin_control);
    LOCK(wallet.cs_wallet);
    errors.clear();

    const CWalletTx* found = wallet.GetWalletTx(txid);
    if (found == nullptr) {
        return Fail(errors, Result::INVALID_ADDRESS_OR_KEY, "Invalid or non-wallet transaction id");
    }
    const CWalletTx& wtx = *found;

    Result result = PreconditionChecks(wallet, wtx, errors);
    if (result != Result::OK) return result;
    result = CheckPoolTakesReplacements(wallet, errors);
    if (result != Result::OK) return result;

    std::vector<CRecipient> recipients;
    if (!CollectRecipients(wallet, wtx, new_coin_control, recipients, errors)) {
        return Result::INVALID_ADDRESS_OR_KEY;
    }

    old_fee = wtx.GetFee(BumpFilter(wallet));

    if (coin_control.m_feerate) {
        // The replacement may be larger than the old transaction once
        // signed: the given rate is judged at the old transaction's signed
        // size, which needs every input to be signable by the wallet.
        const int64_t max_tx_size = CalculateMaximumSignedTxSize(*wtx.tx, &wallet, /*use_max_sig=*/false);
        if (max_tx_size < 0) {
            return Fail(errors, Result::WALLET_ERROR,
                        "Unable to estimate the size of the transaction: the wallet cannot sign all of its inputs");
        }
        result = CheckFeeRate(wallet, wtx, *coin_control.m_feerate, max_tx_size, old_fee, errors);
        if (result != Result::OK) return result;
    } else {
        new_coin_control.m_feerate = EstimateFeeRate(wallet, wtx, old_fee, new_coin_control);
    }

    // Spend every input of the old transaction, so that the two conflict;
    // new inputs, if needed, must be confirmed, as a replacement may not add
    // unconfirmed ones.
    for (const CTxInput& input : wtx.tx->GetInputs()) new_coin_control.Select(input.GetIndex());
    new_coin_control.fAllowOtherInputs = true;
    new_coin_control.m_min_depth = 1;

    CTransactionRef tx_new;
    CAmount fee_ret = 0;
    int change_pos = -1;
    bilingual_str fail_reason;
    FeeCalculation fee_calc_out;
    if (!wallet.CreateTransaction(recipients, tx_new, fee_ret, change_pos, fail_reason, new_coin_control,
                                  fee_calc_out, /*sign=*/false)) {
        errors.push_back(Untranslated("Unable to create transaction.") + Untranslated(" ") + fail_reason);
        return Result::WALLET_ERROR;
    }

    new_fee = fee_ret;
    mtx = CMutableTransaction(*tx_new);

    // A caller that turns replaceability off gets a replacement that is
    // final with respect to BIP125.
    if (!coin_control.m_signal_bip125_rbf.value_or(wallet.m_signal_rbf)) {
        constexpr uint32_t FIRST_NON_SIGNALLING = MAX_BIP125_RBF_SEQUENCE + 1;
        for (CTxIn& txin : mtx.vin) {
            if (txin.nSequence < FIRST_NON_SIGNALLING) txin.nSequence = FIRST_NON_SIGNALLING;
        }
    }
    return Result::OK;
}

bool SignTransaction(CWallet& wallet, CMutableTransaction& mtx)
{
    LOCK(wallet.cs_wallet);
    return wallet.SignTransaction(mtx);
}

Result CommitTransaction(CWallet& wallet, const uint256& txid, CMutableTransaction&& mtx,
                         std::vector<bilingual_str>& errors, uint256& bumped_txid)
{
    LOCK(wallet.cs_wallet);
    if (!errors.empty()) return Result::MISC_ERROR;

    const CWalletTx* found = txid.IsNull() ? nullptr : wallet.GetWalletTx(txid);
    if (found == nullptr) return Fail(errors, Result::MISC_ERROR, "Invalid or non-wallet transaction id");
    const CWalletTx& old_wtx = *found;

    // The old transaction may have been mined, spent or bumped since the
    // replacement was built.
    Result result = PreconditionChecks(wallet, old_wtx, errors);
    if (result != Result::OK) return result;
    result = CheckPoolTakesReplacements(wallet, errors);
    if (result != Result::OK) return result;

    const uint256 old_hash = old_wtx.GetHash();
    mapValue_t map_value = old_wtx.mapValue;
    map_value["replaces_txid"] = old_hash.ToString();
    std::vector<std::pair<std::string, std::string>> order_form = old_wtx.vOrderForm;

    CTransactionRef tx = MakeTransactionRef(std::move(mtx));
    bilingual_str error;
    // A replacement the pool refused replaces nothing: the old transaction
    // keeps its place, unmarked.
    if (!wallet.CommitTransaction(tx, std::move(map_value), std::move(order_form), &error)) {
        return Fail(errors, Result::WALLET_ERROR, error.original);
    }
    bumped_txid = tx->GetHash();

    if (!wallet.MarkReplaced(old_hash, bumped_txid)) {
        errors.push_back(
            Untranslated("Created new bumpfee transaction but could not mark the original transaction as replaced"));
    }
    return Result::OK;
}

} // namespace feebumper
