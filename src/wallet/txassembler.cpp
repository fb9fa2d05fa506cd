/*
 * Builds a wallet payment in two stages that share one InProcessTx. Planning settles coins, fee,
 * change and outputs in a loop, because the fee depends on the size, the size on the coins and the
 * coins on the fee; completion then adds the inputs, the extension-block part and the signatures.
 * Completion relies on the selection, transaction type and coin control that planning left in the
 * object, so the order is fixed. Failures found here are thrown as CreateTxError, which the public
 * entry turns into a log line and an error string. The reserved change key is kept after the last
 * check has passed.
 */
#include <wallet/txassembler.h>

#include <consensus/tx_check.h>
#include <consensus/validation.h>
#include <interfaces/chain.h>
#include <mw/consensus/Params.h>
#include <policy/policy.h>
#include <random.h>
#include <script/standard.h>
#include <util/check.h>
#include <util/error.h>
#include <util/fees.h>
#include <util/overflow.h>
#include <util/rbf.h>
#include <util/system.h>
#include <util/time.h>
#include <version.h>
#include <wallet/fees.h>
#include <wallet/reserve.h>
#include <wallet/txsize.h>
#include <wallet/wallet.h>
#include <zode/zode_transact.h>

#include <algorithm>

namespace {

// Weights of the extension-block part as coin selection prices it.
constexpr size_t ZODE_OUTPUT_WEIGHT = mw::STANDARD_OUTPUT_WEIGHT;
// Counted once per selection below, whichever way the payment crosses the layers, while the output
// weight is counted per stealth recipient and for change.
constexpr size_t ZODE_KERNEL_WEIGHT = mw::KERNEL_WITH_STEALTH_WEIGHT;

// Serialized size of an input with an empty script: the peg-in the block's
// integrating transaction spends for this transaction.
constexpr int64_t PEGIN_INPUT_BYTES = 41;

// Separates a real peg-in from a selection that was merely allowed to mix layers: under
// InputPreference::ANY the chosen set may hold extension-block coins alone. False for an empty
// set.
bool AnyTransparent(const std::set<CInputCoin>& coins)
{
    return std::any_of(coins.begin(), coins.end(), [](const CInputCoin& c) { return !c.IsZODE(); });
}

// The same test for a peg-out, which needs at least one extension-block coin to pay from.
bool AnyZODE(const std::set<CInputCoin>& coins)
{
    return std::any_of(coins.begin(), coins.end(), [](const CInputCoin& c) { return c.IsZODE(); });
}

// The percentage of a bucket's transactions that confirmed within target.
double BucketPercent(const EstimatorBucket& bucket)
{
    // With 80 confirmed, 15 still in the pool and 5 that left it, 60 within target give 100 * 60 /
    // 100 = 60 percent. An empty bucket yields 0 instead of dividing by zero.
    const double total = bucket.totalConfirmed + bucket.inMempool + bucket.leftMempool;
    return total > 0 ? 100 * bucket.withinTarget / total : 0.0;
}

}  // namespace

// Catches CreateTxError alone; other exceptions, such as those CHECK_NONFATAL throws, pass through
// to the caller. errorOut is written on failure and left as it was on success.
std::optional<AssembledTx> TxAssembler::AssembleTx(const std::vector<CRecipient>& recipients,
                                                   const CCoinControl& coin_control, int nChangePosRequest, bool sign,
                                                   bilingual_str& errorOut)
{
    try {
        return CreateTransaction(recipients, coin_control, nChangePosRequest, sign);
    } catch (const CreateTxError& e) {
        m_wallet.WalletLogPrintf("%s\n", e.what());
        errorOut = e.GetError();
        return std::nullopt;
    }
}

// Plan and Complete each take and release cs_wallet themselves, so whatever the second stage needs
// from the first has to travel in new_tx.
AssembledTx TxAssembler::CreateTransaction(const std::vector<CRecipient>& recipients, const CCoinControl& coin_control,
                                           int nChangePosRequest, bool sign)
{
    // Destroyed on every failure: an unkept change key goes back to the pool.
    InProcessTx new_tx;
    Plan(new_tx, recipients, coin_control, nChangePosRequest);
    return Complete(new_tx, sign);
}

// Does the checks that need no wallet state before taking the lock, then fills the request fields
// the locked stage reads: recipients, their total, the number of fee payers and the coin control.
void TxAssembler::Plan(InProcessTx& new_tx, const std::vector<CRecipient>& recipients,
                       const CCoinControl& coin_control, int nChangePosRequest)
{
    VerifyRecipients(recipients);
    if (boost::get<StealthAddress>(&coin_control.destChange) != nullptr) {
        throw CreateTxError(_("Custom ZODE change addresses not yet supported"));
    }

    new_tx.recipients = recipients;
    for (const CRecipient& recipient : recipients) {
        // Held at the 64-bit limit: a total above the money supply is
        // refused below as more than any wallet holds.
        new_tx.recipient_amount = SaturatingAdd(new_tx.recipient_amount, recipient.nAmount);
        // Serves later both as a flag (recipients pay the fee) and as the divisor that splits the
        // fee, so it must equal the number of recipients marked.
        if (recipient.fSubtractFeeFromAmount) ++new_tx.subtract_fee_from_amount;
    }
    new_tx.coin_control = coin_control;

    LOCK(m_wallet.cs_wallet);
    PlanTransaction_Locked(new_tx, nChangePosRequest);
}

AssembledTx TxAssembler::Complete(InProcessTx& new_tx, bool sign)
{
    {
        // The inner block ends this hold on cs_wallet before the checks below, which work on the
        // finished transaction and call into the node.
        LOCK(m_wallet.cs_wallet);
        CompleteTransaction_Locked(new_tx, sign);
    }

    // An immutable copy: a change made to new_tx.tx after this line would not reach the checks or
    // the result.
    const CTransactionRef tx = MakeTransactionRef(new_tx.tx);

    if (GetTransactionWeight(*tx) > MAX_STANDARD_TX_WEIGHT) {
        throw CreateTxError(_("Transaction too large"));
    }
    TxValidationState state;
    if (!CheckTransaction(*tx, state)) {
        throw CreateTxError(_("Transaction is invalid"));
    }
    // Tested once the fee is final, since total_fee still moves while planning loops. A fee equal
    // to the limit passes.
    if (new_tx.total_fee > m_wallet.m_default_max_tx_fee) {
        throw CreateTxError(TransactionErrorString(TransactionError::MAX_FEE_EXCEEDED));
    }
    // A signed transaction of a broadcasting wallet goes to the pool as soon
    // as it is committed: past the pool's chain limits it would be refused
    // there, after the wallet had taken it as sent.
    const bool sent_now = sign && m_wallet.GetBroadcastTransactions();
    // The node is asked about chain limits only if one of the two conditions holds; an unsigned
    // transaction is thus checked only when the option is set.
    if ((sent_now || gArgs.GetBoolArg("-walletrejectlongchains", DEFAULT_WALLET_REJECT_LONG_CHAINS)) &&
        !m_wallet.chain().checkChainLimits(tx)) {
        throw CreateTxError(_("Transaction has too long of a mempool chain"));
    }

    // Only now, past every check, does the change key leave the pool.
    if (new_tx.reserve_dest) new_tx.reserve_dest->KeepDestination();

    const FeeCalculation& fee_calc = new_tx.fee_calc;
    const EstimatorBucket& pass = fee_calc.est.pass;
    const EstimatorBucket& fail = fee_calc.est.fail;
    m_wallet.WalletLogPrintf(
        "Fee Calculation: Fee:%d Bytes:%u Needed:%d Tgt:%d (requested %d) Reason:\"%s\" Decay %.5f: Estimation: "
        "(%g - %g) %.2f%% %.1f/(%.1f %d mem %.1f out) Fail: (%g - %g) %.2f%% %.1f/(%.1f %d mem %.1f out)\n",
        new_tx.total_fee, new_tx.bytes, new_tx.fee_needed, fee_calc.returnedTarget, fee_calc.desiredTarget,
        StringForFeeReason(fee_calc.reason), fee_calc.est.decay, pass.start, pass.end, BucketPercent(pass),
        pass.withinTarget, pass.totalConfirmed, pass.inMempool, pass.leftMempool, fail.start, fail.end,
        BucketPercent(fail), fail.withinTarget, fail.totalConfirmed, fail.inMempool, fail.leftMempool);

    AssembledTx result;
    result.tx = tx;
    result.fee = new_tx.total_fee;
    result.fee_calc = new_tx.fee_calc;
    // Planning leaves -1 here when there is no transparent change output, which includes change
    // that goes into the extension block.
    result.change_position = new_tx.change_position;
    return result;
}

// Later steps lean on two guarantees made here: the list is not empty, so recipients.front() is
// valid, and a stealth recipient stands alone, so the first recipient tells which layer the whole
// payment goes to.
void TxAssembler::VerifyRecipients(const std::vector<CRecipient>& recipients)
{
    if (recipients.empty()) {
        throw CreateTxError(_("Transaction must have at least one recipient"));
    }
    for (const CRecipient& recipient : recipients) {
        if (recipient.IsZODE() && recipients.size() > 1) {
            // A transaction pays a stealth address alone: the message says
            // so, since the request may name only one such recipient.
            throw CreateTxError(_("Only one ZODE recipient supported at this time: a stealth address must be the "
                                  "only recipient of its transaction"));
        }
        // Amounts that are each not negative never sum to a negative
        // total; a total beyond the money supply is refused later as
        // insufficient funds.
        if (recipient.nAmount < 0) {
            throw CreateTxError(_("Transaction amounts must not be negative"));
        }
    }
}

// Runs both stages under the caller's single hold of the lock. It does neither Plan's recipient
// checks and totals nor Complete's final checks, so the request fields must already be filled, and
// the reserved change key is not kept here.
void TxAssembler::CreateTransaction_Locked(InProcessTx& new_tx, int nChangePosRequest, bool sign)
{
    PlanTransaction_Locked(new_tx, nChangePosRequest);
    CompleteTransaction_Locked(new_tx, sign);
}

// The requirements sit on the definitions: CWallet is incomplete in the header.
void TxAssembler::PlanTransaction_Locked(InProcessTx& new_tx, int nChangePosRequest)
    EXCLUSIVE_LOCKS_REQUIRED(m_wallet.cs_wallet)
{
    AssertLockHeld(m_wallet.cs_wallet);

    // Set once, ahead of the loop: the passes below clear the inputs and outputs but leave the
    // lock time alone.
    new_tx.tx.nLockTime = GetLocktimeForNewTransaction();

    // Only safe coins; the coin control's peg direction narrows the layers.
    if (!new_tx.coins_listed) {
        // The listing is made once per InProcessTx. Planning again with the same object reuses it,
        // and so does not notice coins that came or went in between.
        m_wallet.AvailableCoins(new_tx.available_coins, true, &new_tx.coin_control, 1, MAX_MONEY, MAX_MONEY, 0);
        new_tx.coins_listed = true;
    }

    UpdateChangeAddress(new_tx);
    // Must follow the change address, whose script gives the size of the change output.
    InitCoinSelectionParams(new_tx);

    // Each pass builds the outputs for the current total_fee and then works out the fee that
    // result needs. The loop ends when the fee is covered or the gap can be taken from the change;
    // otherwise the needed fee becomes the next pass's total_fee.
    bool pick_new_inputs = true;
    while (true) {
        // Restores the caller's request, because AddChangeOutput overwrote the field with the
        // position, or the -1, of the pass before.
        new_tx.change_position = nChangePosRequest;
        new_tx.tx.vin.clear();
        new_tx.tx.vout.clear();

        AddRecipientOutputs(new_tx);

        // No wallet holds more than MAX_MONEY: a larger target cannot be met
        // (and must not overflow).
        if (new_tx.recipient_amount > MAX_MONEY - new_tx.total_fee) {
            throw CreateTxError(_("Insufficient funds"));
        }
        CAmount amount_needed = new_tx.recipient_amount;
        // For 100,000 to a recipient and a fee of 1,000 the target is 101,000 when the sender
        // pays. When the recipient pays it stays 100,000, and the fee has already come off the
        // output, now 99,000.
        if (new_tx.subtract_fee_from_amount == 0) amount_needed += new_tx.total_fee;

        if (pick_new_inputs) {
            if (!AttemptCoinSelection(new_tx, amount_needed)) {
                throw CreateTxError(_("Insufficient funds"));
            }
            // Branch and bound only on the first selection.
            new_tx.coin_selection_params.use_bnb = false;
        }

        // Depends on which coins were chosen, so it has to follow selection; change placement,
        // weight and size below depend on it in turn.
        new_tx.zode_type = ZODE::GetTxType(new_tx.recipients, new_tx.selected_coins);
        // AttemptCoinSelection empties the outputs before it tries a peg-out, but a pass that
        // keeps its inputs skips that call, so the recipient output just added must be removed
        // here as well.
        if (new_tx.zode_type == ZODE::TxType::PEGOUT) {
            // The peg-out pays the recipient, not a transparent output.
            new_tx.tx.vout.clear();
        }
        new_tx.change_on_zode =
            ZODE::IsChangeOnZODE(m_wallet, new_tx.zode_type, new_tx.recipients, new_tx.coin_control.destChange);
        new_tx.zode_weight = ZODE::CalcZODEWeight(new_tx.zode_type, new_tx.change_on_zode, new_tx.recipients);

        if (ZODE::ContainsPegIn(new_tx.zode_type, new_tx.selected_coins)) {
            // Holds the peg-in output's place in the size estimate; the
            // extension-block step gives it its amount and kernel id.
            const int pos = GetRandInt(new_tx.tx.vout.size() + 1);
            // GetRandInt(n) gives 0 to n - 1, so with one recipient output pos is 0 or 1, before
            // or after it. The change output is placed later and may shift this position.
            new_tx.tx.vout.insert(new_tx.tx.vout.begin() + pos,
                                  CTxOut(new_tx.value_selected, GetScriptForPegin(mw::Hash())));
            new_tx.pegin_position = pos;
        } else {
            // Clears a position left by an earlier pass whose selection did peg in.
            new_tx.pegin_position = -1;
        }

        // Measured against the same target that selection had to meet, so a fee paid by the
        // recipients is not deducted twice. It may raise total_fee by dropping dust change, and
        // therefore has to run before the fee is compared below.
        AddChangeOutput(new_tx, new_tx.value_selected - amount_needed);

        new_tx.bytes = CalculateMaximumTxSize(new_tx);
        const CFeeRate& rate = new_tx.coin_selection_params.m_effective_feerate;
        new_tx.fee_needed = rate.GetTotalFee(new_tx.bytes, new_tx.zode_weight);

        const int64_t pegout_bytes = ZODE::CalcPegOutBytes(new_tx.zode_type, new_tx.recipients);
        // A share of fee_needed, not an addition to it: the size above already includes the
        // peg-out bytes.
        new_tx.zode_fee = rate.GetTotalFee(pegout_bytes, new_tx.zode_weight);

        // Covered, perhaps by more than needed; ReduceFee gives back the excess where something
        // can receive it.
        if (new_tx.total_fee >= new_tx.fee_needed) {
            ReduceFee(new_tx);
            break;
        }

        // Reached when recipients pay the fee and the pass that reused the inputs still falls
        // short. Another pass with those inputs is not tried.
        if (!pick_new_inputs) {
            throw CreateTxError(_("Transaction fee and change calculation failed"));
        }

        // Take a small fee rise out of the change rather than select again,
        // as long as the change stays worth keeping.
        if (new_tx.change_position != -1 && new_tx.subtract_fee_from_amount == 0) {
            const CAmount additional_fee_needed = new_tx.fee_needed - new_tx.total_fee;
            CTxOut& change = new_tx.tx.vout[new_tx.change_position];
            // Compared as a difference: the fee at an absurd rate may lie
            // at the 64-bit limit, where a sum would overflow.
            if (change.nValue - MIN_FINAL_CHANGE >= additional_fee_needed) {
                // Moves value from change to fee, so inputs still equal outputs plus fee: with
                // 1,000 paid and 1,400 needed, the change loses 400. An output's amount takes 8
                // bytes whatever its value, so the size, and with it fee_needed, stays right.
                change.nValue -= additional_fee_needed;
                new_tx.total_fee += additional_fee_needed;
                break;
            }
        }

        // Recipients who pay the fee keep the inputs; the next pass deducts
        // the new fee from them.
        if (new_tx.subtract_fee_from_amount > 0) pick_new_inputs = false;

        // total_fee is below fee_needed at this point, so each further pass starts from a higher
        // fee than the last.
        new_tx.total_fee = new_tx.fee_needed;
    }

    // Tested this late because an empty change address does no harm to a payment without
    // transparent change; a wallet that has run out of keys can still send one.
    if (new_tx.change_addr.IsEmpty() && new_tx.change_position != -1) {
        throw CreateTxError(
            _("Transaction needs a change address, but we can't generate it. Please call keypoolrefill first."));
    }
}

void TxAssembler::CompleteTransaction_Locked(InProcessTx& new_tx, bool sign)
    EXCLUSIVE_LOCKS_REQUIRED(m_wallet.cs_wallet)
{
    AssertLockHeld(m_wallet.cs_wallet);
    AddTxInputs(new_tx);

    // A purely transparent payment has no extension-block part to build.
    if (new_tx.zode_type != ZODE::TxType::QRV_TO_QRV) {
        ZODE::Transact(m_wallet).AddZODETx(new_tx);
    }

    // Signing comes last because signatures commit to the outputs, and the peg-in output gets its
    // amount and kernel id in the step before.
    if (sign && !m_wallet.SignTransaction(new_tx.tx)) {
        throw CreateTxError(_("Signing transaction failed"));
    }
}

// Runs once before the loop, so the fee rates stay the same for all passes. Throws when the rates
// cannot be used as requested.
void TxAssembler::InitCoinSelectionParams(InProcessTx& new_tx) const
{
    CoinSelectionParams& params = new_tx.coin_selection_params;
    // A stealth address has no script, so an empty one stands in. The conditional makes a
    // temporary, which the const reference keeps alive until the function ends.
    const CScript& change_script = new_tx.change_addr.IsZODE() ? CScript() : new_tx.change_addr.GetScript();
    // Amount, script length and script: 8 + 1 + 22 = 31 bytes for a P2WPKH change script.
    params.change_output_size = ::GetSerializeSize(CTxOut(0, change_script), PROTOCOL_VERSION);

    params.m_discard_feerate = GetDiscardRate(m_wallet);
    // Also fills fee_calc, whose reason is tested below and which Complete later logs and returns.
    params.m_effective_feerate = GetMinimumFeeRate(m_wallet, new_tx.coin_control, &new_tx.fee_calc);

    // The minimum may exceed the rate the user chose. The send then fails rather than paying a
    // rate nobody asked for.
    if (new_tx.coin_control.m_feerate &&
        *new_tx.coin_control.m_feerate < params.m_effective_feerate) {
        throw CreateTxError(strprintf(_("Fee rate (%s) is lower than the minimum fee rate setting (%s)"),
                                      new_tx.coin_control.m_feerate->ToString(FeeEstimateMode::MOT_VB),
                                      params.m_effective_feerate.ToString(FeeEstimateMode::MOT_VB)));
    }
    if (new_tx.fee_calc.reason == FeeReason::FALLBACK && !m_wallet.m_allow_fallback_fee) {
        throw CreateTxError(
            _("Fee estimation failed. Fallbackfee is disabled. Wait a few blocks or enable -fallbackfee."));
    }

    CCoinControl long_term;
    long_term.m_confirm_target = m_wallet.chain().estimateMaxBlocks();
    // The null argument keeps this second lookup from overwriting fee_calc, which must go on
    // describing the rate the transaction pays.
    params.m_long_term_feerate = GetMinimumFeeRate(m_wallet, long_term, nullptr);

    params.use_bnb = true;
    params.m_subtract_fee_outputs = new_tx.subtract_fee_from_amount != 0;
}

void TxAssembler::UpdateChangeAddress(InProcessTx& new_tx) const
{
    // The pointer form of boost::get is null when the variant holds another type, so this branch
    // is taken when the caller did choose a change address. No key is reserved for it.
    if (!boost::get<CNoDestination>(&new_tx.coin_control.destChange)) {
        new_tx.change_addr = DestinationAddr(new_tx.coin_control.destChange);
        return;
    }

    CTxDestination dest;
    // A new reservation returns the previous one's key first.
    new_tx.reserve_dest = std::make_unique<ReserveDestination>(&m_wallet, GetChangeType(new_tx));
    // A failure leaves dest empty; it matters only if change is needed.
    new_tx.reserve_dest->GetReservedDestination(dest, true);
    new_tx.change_addr = GetScriptForDestination(dest);

    // Valid must go with a non-empty address and invalid with an empty one. PlanTransaction_Locked
    // relies on this when it tests change_addr.IsEmpty() to detect a failed reservation.
    CHECK_NONFATAL(IsValidDestination(dest) != new_tx.change_addr.IsEmpty());
}

// The first rule that applies wins: the request's own type, the wallet's change type, a legacy
// address type, a witness recipient, and last the wallet's address type.
OutputType TxAssembler::GetChangeType(const InProcessTx& new_tx) const
{
    if (new_tx.coin_control.m_change_type && *new_tx.coin_control.m_change_type != OutputType::ZODE) {
        return *new_tx.coin_control.m_change_type;
    }
    // Transparent change cannot go to a stealth address: "zode" as the
    // wallet's change type falls through to the rules below.
    if (m_wallet.m_default_change_type && *m_wallet.m_default_change_type != OutputType::ZODE) {
        return *m_wallet.m_default_change_type;
    }
    // Placed before the recipient scan, so a wallet with legacy addresses gets legacy change even
    // when it pays a witness program.
    if (m_wallet.m_default_address_type == OutputType::LEGACY) return OutputType::LEGACY;

    for (const CRecipient& recipient : new_tx.recipients) {
        if (recipient.IsZODE()) continue;
        int version;
        std::vector<unsigned char> program;
        if (recipient.GetScript().IsWitnessProgram(version, program)) return OutputType::BECH32;
    }
    // Change needs a transparent type here, so a wallet whose addresses are stealth by default
    // falls back to the general default.
    if (m_wallet.m_default_address_type == OutputType::ZODE) return DEFAULT_ADDRESS_TYPE;
    return m_wallet.m_default_address_type;
}

// Tries to stay on the recipient's own layer first and crosses over only if that fails: inside the
// extension block and then a peg-in for a stealth recipient, transparent and then a peg-out
// otherwise. False means that no attempt could pay, which the caller reports as insufficient
// funds.
bool TxAssembler::AttemptCoinSelection(InProcessTx& new_tx, const CAmount& nTargetValue) const
{
    new_tx.selected_coins.clear();
    new_tx.value_selected = 0;

    const CScript& change_script = new_tx.change_addr.IsZODE() ? CScript() : new_tx.change_addr.GetScript();
    // Gives -1 when the wallet cannot work out a signature for the script, for example for a
    // change address it does not own; a nested P2WPKH input size is then assumed.
    const int change_spend_size = CalculateMaximumSignedInputSize(CTxOut(0, change_script), &m_wallet, false);
    new_tx.coin_selection_params.change_spend_size =
        change_spend_size == -1 ? DUMMY_NESTED_P2WPKH_INPUT_SIZE : static_cast<size_t>(change_spend_size);

    // Each attempt below changes its own copy, so the sizes set for one layer, or a use_bnb
    // switched off by a retry, do not leak into the next attempt.
    const CoinSelectionParams& base = new_tx.coin_selection_params;
    const CRecipient& first = new_tx.recipients.front();

    if (first.IsZODE()) {
        const size_t nochange_weight = ZODE_OUTPUT_WEIGHT * new_tx.recipients.size() + ZODE_KERNEL_WEIGHT;

        CoinSelectionParams inside = base;
        inside.input_preference = InputPreference::ZODE_ONLY;
        inside.change_output_size = 0;
        inside.zode_change_output_weight = ZODE_OUTPUT_WEIGHT;
        inside.change_spend_size = 0;
        // A payment wholly inside the extension block has no transparent bytes to charge for; its
        // cost lies in the weights.
        inside.tx_noinputs_size = 0;
        inside.zode_nochange_weight = nochange_weight;
        if (SelectCoins(new_tx, nTargetValue, inside)) return true;

        // PEGIN is passed outright, because the type cannot be derived from coins that are not
        // selected yet.
        const bool change_on_zode = ZODE::IsChangeOnZODE(m_wallet, ZODE::TxType::PEGIN, new_tx.recipients,
                                                         new_tx.coin_control.destChange);
        CoinSelectionParams pegin = base;
        pegin.input_preference = InputPreference::ANY;
        if (change_on_zode) {
            pegin.change_output_size = 0;
            pegin.change_spend_size = 0;
        }
        pegin.zode_change_output_weight = change_on_zode ? ZODE_OUTPUT_WEIGHT : 0;
        pegin.zode_nochange_weight = nochange_weight;
        // Success without a transparent coin does not count: it would not be a peg-in, and the
        // attempt with extension-block coins alone has already failed.
        return SelectCoins(new_tx, nTargetValue, pegin) && AnyTransparent(new_tx.selected_coins);
    }

    CoinSelectionParams transparent = base;
    transparent.input_preference = InputPreference::QRV_ONLY;
    transparent.zode_change_output_weight = 0;
    transparent.zode_nochange_weight = 0;
    if (SelectCoins(new_tx, nTargetValue, transparent)) return true;

    new_tx.tx.vout.clear();
    CoinSelectionParams pegout = base;
    pegout.input_preference = InputPreference::ANY;
    pegout.change_output_size = 0;
    pegout.zode_change_output_weight = ZODE_OUTPUT_WEIGHT;
    pegout.change_spend_size = 0;
    const size_t script_size = first.GetScript().size();
    // Rounds up to whole weight units: a script one byte longer than BYTES_PER_WEIGHT counts as 2.
    // The kernel carries the payment, so no output weight is added for the recipient.
    pegout.zode_nochange_weight = (script_size + mw::BYTES_PER_WEIGHT - 1) / mw::BYTES_PER_WEIGHT + ZODE_KERNEL_WEIGHT;
    const bool pegout_pays = SelectCoins(new_tx, nTargetValue, pegout) && AnyZODE(new_tx.selected_coins);
    // A send out of the extension block pays one transparent recipient. When
    // only such a send could pay these recipients the wallet has the money:
    // say where it is and how to send it, not that it is missing.
    if (pegout_pays && new_tx.recipients.size() != 1) {
        throw CreateTxError(_("The coins that can pay this are in the extension block, from which a transaction pays "
                              "one transparent address (a peg-out): send to each address in a transaction of its own, "
                              "e.g. with sendtoaddress"));
    }
    return pegout_pays;
}

bool TxAssembler::SelectCoins(InProcessTx& new_tx, const CAmount& nTargetValue,
                              CoinSelectionParams& coin_selection_params) const
    EXCLUSIVE_LOCKS_REQUIRED(m_wallet.cs_wallet)
{
    new_tx.selected_coins.clear();
    new_tx.value_selected = 0;
    bool result = m_wallet.SelectCoins(new_tx.available_coins, nTargetValue, new_tx.selected_coins,
                                       new_tx.value_selected, new_tx.coin_control, coin_selection_params,
                                       new_tx.bnb_used, &new_tx.selection_groups);
    // Branch and bound looks for a match that needs no change, so its failure does not mean the
    // money is lacking. The second try goes without it, and bnb_used then tells AddChangeOutput
    // which method made the final choice.
    if (!result && new_tx.bnb_used) {
        coin_selection_params.use_bnb = false;
        new_tx.selected_coins.clear();
        new_tx.value_selected = 0;
        result = m_wallet.SelectCoins(new_tx.available_coins, nTargetValue, new_tx.selected_coins,
                                      new_tx.value_selected, new_tx.coin_control, coin_selection_params,
                                      new_tx.bnb_used, &new_tx.selection_groups);
    }
    return result;
}

// Builds the transparent outputs for the current total_fee and refuses those too small to relay.
// It runs again on each pass, since shares taken from recipients change with the fee.
void TxAssembler::AddRecipientOutputs(InProcessTx& new_tx) const
{
    CoinSelectionParams& params = new_tx.coin_selection_params;
    if (new_tx.subtract_fee_from_amount == 0) {
        // Version, lock time and the two counts.
        params.tx_noinputs_size = 11;
    }

    const CFeeRate dust_fee = m_wallet.chain().relayDustFee();
    bool first_payer = true;
    for (const CRecipient& recipient : new_tx.recipients) {
        // A stealth recipient gets no transparent output; the extension-block part pays it.
        if (recipient.IsZODE()) continue;

        CTxOut txout(recipient.nAmount, recipient.GetScript());
        if (recipient.fSubtractFeeFromAmount) {
            // An even share each; the first payer also takes the remainder.
            txout.nValue -= new_tx.total_fee / new_tx.subtract_fee_from_amount;
            // A fee of 1,000 split among three payers takes 333 from each and the remaining 1 from
            // the first: 334 + 333 + 333.
            if (first_payer) {
                txout.nValue -= new_tx.total_fee % new_tx.subtract_fee_from_amount;
                first_payer = false;
            }
        }
        params.tx_noinputs_size += ::GetSerializeSize(txout, PROTOCOL_VERSION);

        if (IsDust(txout, dust_fee)) {
            // Blames the fee only if one was really deducted. On a pass with no fee yet, an amount
            // below the dust limit is too small by itself.
            if (recipient.fSubtractFeeFromAmount && new_tx.total_fee > 0) {
                if (txout.nValue < 0) {
                    throw CreateTxError(_("The transaction amount is too small to pay the fee"));
                }
                throw CreateTxError(_("The transaction amount is too small to send after the fee has been deducted"));
            }
            throw CreateTxError(_("Transaction amount too small"));
        }
        new_tx.tx.vout.push_back(txout);
    }
}

// Ends in one of three ways: no transparent change, change given up to the fee, or an output
// inserted. The planning loop and ReduceFee both call it and read the outcome from change_position
// and total_fee.
void TxAssembler::AddChangeOutput(InProcessTx& new_tx, const CAmount& nChange) const
{
    if (nChange <= 0 || new_tx.change_on_zode) {
        new_tx.change_position = -1;
        return;
    }

    const CScript& change_script = new_tx.change_addr.IsZODE() ? CScript() : new_tx.change_addr.GetScript();
    CTxOut change(nChange, change_script);
    if (IsDust(change, new_tx.coin_selection_params.m_discard_feerate) || new_tx.bnb_used) {
        new_tx.change_position = -1;
        // The dropped amount must go somewhere for inputs to equal outputs plus fee: with a dust
        // limit of 300, change of 200 turns a fee of 1,000 into 1,200.
        new_tx.total_fee += nChange;
        return;
    }

    if (new_tx.change_position == -1) {
        // The upper bound allows a place after the last output. A requested position may likewise
        // equal the output count; a negative one other than -1 becomes huge in the cast below and
        // is refused.
        new_tx.change_position = GetRandInt(new_tx.tx.vout.size() + 1);
    } else if (static_cast<size_t>(new_tx.change_position) > new_tx.tx.vout.size()) {
        throw CreateTxError(_("Change index out of range"));
    }
    // Outputs at or after this position move up by one, so a peg-in at 1 goes to 2 when change
    // enters at 1. A pegin_position of -1 is below the change position and stays.
    new_tx.tx.vout.insert(new_tx.tx.vout.begin() + new_tx.change_position, change);
    // The change may have gone in before the peg-in placeholder.
    if (new_tx.pegin_position >= new_tx.change_position) ++new_tx.pegin_position;
}

// Estimates the size as signed, on a copy with provisional inputs, because new_tx.tx gets its real
// ones only in AddTxInputs.
int64_t TxAssembler::CalculateMaximumTxSize(const InProcessTx& new_tx) const
{
    CMutableTransaction tx = new_tx.tx;
    bool any_transparent = false;
    for (const CInputCoin& coin : new_tx.selected_coins) {
        if (coin.IsZODE()) continue;
        tx.vin.emplace_back(coin.GetOutpoint(), CScript(), uint32_t{CTxIn::SEQUENCE_FINAL});
        any_transparent = true;
    }

    int64_t bytes = 0;
    // Here the fee comes from weight alone, apart from the bytes a peg-out adds below.
    const bool no_transparent_part = new_tx.zode_type == ZODE::TxType::ZODE_TO_ZODE ||
                                     (new_tx.zode_type == ZODE::TxType::PEGOUT && !any_transparent);
    if (!no_transparent_part) {
        bytes = CalculateMaximumSignedTxSize(CTransaction(tx), &m_wallet, new_tx.coin_control.fAllowWatchOnly);
        // A negative size means that a signature for some input could not be estimated.
        if (bytes < 0) throw CreateTxError(_("Signing transaction failed"));
    }
    // 36 bytes of outpoint, 1 for the empty script's length and 4 of sequence make the 41.
    if (ZODE::ContainsPegIn(new_tx.zode_type, new_tx.selected_coins)) bytes += PEGIN_INPUT_BYTES;
    bytes += ZODE::CalcPegOutBytes(new_tx.zode_type, new_tx.recipients);
    return bytes;
}

// Expects total_fee to cover fee_needed already. When recipients pay, nothing is given back and
// the excess stays in the fee.
void TxAssembler::ReduceFee(InProcessTx& new_tx) const
{
    const bool recipients_pay = new_tx.subtract_fee_from_amount > 0;
    if (new_tx.change_position == -1) {
        if (recipients_pay) return;
        if (new_tx.change_on_zode) {
            // The extension-block part returns the difference as change.
            if (new_tx.total_fee > new_tx.fee_needed) new_tx.total_fee = new_tx.fee_needed;
            return;
        }

        // Enough left over to be worth a change output?
        const CFeeRate& rate = new_tx.coin_selection_params.m_effective_feerate;
        // The 2 extra bytes leave room for the output count, whose encoding grows from one byte to
        // three at 253 outputs.
        const CAmount fee_needed_with_change =
            rate.GetTotalFee(new_tx.bytes + new_tx.coin_selection_params.change_output_size + 2, new_tx.zode_weight);
        const CScript& change_script = new_tx.change_addr.IsZODE() ? CScript() : new_tx.change_addr.GetScript();
        const CAmount minimum_value_for_change =
            GetDustThreshold(CTxOut(0, change_script), new_tx.coin_selection_params.m_discard_feerate);
        // Say 2,330 is needed with change and the dust limit is 300: a fee of 2,630 is the least
        // that creates an output. At 3,000 the change becomes 670 and the fee 2,330.
        if (new_tx.total_fee >= fee_needed_with_change + minimum_value_for_change) {
            const CAmount surplus = new_tx.total_fee - fee_needed_with_change;
            new_tx.fee_needed = fee_needed_with_change;
            new_tx.total_fee = fee_needed_with_change;
            // After a branch-and-bound selection this call adds the surplus back to total_fee,
            // which then ends where it began, without a change output.
            AddChangeOutput(new_tx, surplus);
            new_tx.bytes = CalculateMaximumTxSize(new_tx);
        }
    }

    if (new_tx.total_fee > new_tx.fee_needed && !recipients_pay) {
        if (new_tx.change_position != -1) {
            // The size does not depend on the amount, so the excess can move into the change
            // without a new estimate.
            new_tx.tx.vout[new_tx.change_position].nValue += new_tx.total_fee - new_tx.fee_needed;
            new_tx.total_fee = new_tx.fee_needed;
        } else if (new_tx.change_on_zode) {
            new_tx.total_fee = new_tx.fee_needed;
        }
    }
}

void TxAssembler::AddTxInputs(InProcessTx& new_tx) const
{
    new_tx.tx.vin.clear();
    std::vector<CInputCoin> coins(new_tx.selected_coins.begin(), new_tx.selected_coins.end());
    // The set iterates in sorted order; shuffling keeps that order out of the transaction.
    Shuffle(coins.begin(), coins.end(), FastRandomContext());

    const bool rbf = new_tx.coin_control.m_signal_bip125_rbf.value_or(m_wallet.m_signal_rbf);
    // Both values lie below SEQUENCE_FINAL, since a lock time is ignored when all inputs are
    // final. SEQUENCE_FINAL - 1 is one above the BIP125 limit, so it keeps the lock time in force
    // without signalling replaceability.
    const uint32_t sequence = rbf ? MAX_BIP125_RBF_SEQUENCE : (CTxIn::SEQUENCE_FINAL - 1);
    for (const CInputCoin& coin : coins) {
        // Extension-block coins are spent by the extension-block part.
        if (coin.IsZODE()) continue;
        new_tx.tx.vin.emplace_back(coin.GetOutpoint(), CScript(), sequence);
    }
}

// Gives a block height, or 0, which imposes no lock, when the wallet's last block is not recent.
uint32_t TxAssembler::GetLocktimeForNewTransaction() const EXCLUSIVE_LOCKS_REQUIRED(m_wallet.cs_wallet)
{
    AssertLockHeld(m_wallet.cs_wallet);
    uint32_t locktime = 0;
    if (IsCurrentForAntiFeeSniping(m_wallet.chain(), m_wallet.GetLastBlockHash())) {
        // A transaction valid only after the tip gives a miner who would
        // rewrite it no fees to gain. Sometimes back-dated, so that
        // transactions delayed for privacy do not stand out.
        locktime = m_wallet.GetLastBlockHeight();
        // One time in ten the height drops by 0 to 99: 800,000 with a draw of 40 gives 799,960.
        // The signed 64-bit subtraction and the floor of 0 prevent a wrap-around near the start of
        // the chain.
        if (GetRandInt(10) == 0) locktime = std::max<int64_t>(0, int64_t(locktime) - GetRandInt(100));
    }
    // From this threshold on a lock time is read as a timestamp, not a height.
    assert(locktime < LOCKTIME_THRESHOLD);
    return locktime;
}

// Judges by the block the wallet last processed, so a wallet far behind its node counts as not
// current.
bool TxAssembler::IsCurrentForAntiFeeSniping(interfaces::Chain& chain, const uint256& block_hash)
{
    if (chain.isInitialBlockDownload()) return false;
    int64_t block_time;
    // Throws if the block is unknown, so block_time is not read without having been set.
    CHECK_NONFATAL(chain.findBlock(block_hash, interfaces::FoundBlock().time(block_time)));
    return block_time >= GetTime() - MAX_ANTI_FEE_SNIPING_TIP_AGE;
}
