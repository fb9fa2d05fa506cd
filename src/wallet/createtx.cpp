// The wallet's entry points for building transactions: a payment to
// recipients (CreateTransaction) and the completion of a transaction the
// caller drafted (FundTransaction). The construction itself is the
// transaction assembler's.
#include <wallet/coincontrol.h>
#include <wallet/reserve.h>
#include <wallet/spend.h>
#include <wallet/txassembler.h>
#include <wallet/wallet.h>

#include <memory>
#include <optional>
#include <set>

bool CWallet::CreateTransaction(const std::vector<CRecipient>& vecSend, CTransactionRef& tx, CAmount& nFeeRet,
                                int& nChangePosInOut, bilingual_str& error, const CCoinControl& coin_control,
                                FeeCalculation& fee_calc_out, bool sign)
{
    const int nChangePosIn = nChangePosInOut;
    TxAssembler assembler(*this);
    const auto fail = [&](const CreateTxError& e) {
        WalletLogPrintf("%s\n", e.what());
        error = e.GetError();
    };

    // Held from the first plan to the end, so that the coins a plan chose
    // are still unspent when it is completed.
    LOCK(cs_wallet);
    InProcessTx plain;
    try {
        assembler.Plan(plain, vecSend, coin_control, nChangePosIn);
    } catch (const CreateTxError& e) {
        fail(e);
        // The fee the plan had come to need: when the coins cover the
        // amounts but not that fee too, the caller can say how much is
        // missing.
        nFeeRet = plain.total_fee;
        return false;
    }

    // Spending every coin of a destination together links fewer of the
    // wallet's addresses; worth it while it costs at most -maxapsfee more.
    // The plans' fees decide: only the plan kept pays for its extension-block
    // part and signatures.
    std::unique_ptr<InProcessTx> grouped;
    if (plain.total_fee > 0 && m_max_aps_fee >= 0 && !coin_control.m_avoid_partial_spends) {
        CCoinControl grouped_control = coin_control;
        grouped_control.m_avoid_partial_spends = true;
        auto candidate = std::make_unique<InProcessTx>();
        // Grouping changes no coin's listing: the first plan's list serves
        // (the wallet's lock is held since it was made); that plan has
        // chosen its inputs and needs it no more.
        candidate->available_coins = std::move(plain.available_coins);
        candidate->coins_listed = true;
        // Where no two coins share a destination, grouping by destination
        // makes the groups of the first plan: it searches those. Otherwise
        // they go before it groups, which then takes the memory they held
        // (fresh memory costs a page fault per page first touched).
        if (plain.selection_groups && OneCoinGroupsAreByDestination(*plain.selection_groups)) {
            candidate->selection_groups = std::move(plain.selection_groups);
        }
        plain.selection_groups.reset();
        try {
            assembler.Plan(*candidate, vecSend, grouped_control, nChangePosIn);
            const bool use_aps = plain.total_fee + m_max_aps_fee >= candidate->total_fee;
            WalletLogPrintf("Fee non-grouped = %lld, grouped = %lld, using %s\n", plain.total_fee,
                            candidate->total_fee, use_aps ? "grouped" : "non-grouped");
            if (use_aps) grouped = std::move(candidate);
        } catch (const CreateTxError& e) {
            // A failed second try leaves the first plan.
            WalletLogPrintf("%s\n", e.what());
        }
    }

    std::optional<AssembledTx> res;
    if (grouped) {
        try {
            res = assembler.Complete(*grouped, sign);
        } catch (const CreateTxError& e) {
            // The first plan may still pass the final checks.
            WalletLogPrintf("%s\n", e.what());
        }
    }
    if (!res) {
        try {
            res = assembler.Complete(plain, sign);
        } catch (const CreateTxError& e) {
            fail(e);
            nFeeRet = plain.total_fee;
            return false;
        }
    }

    tx = res->tx;
    nFeeRet = res->fee;
    fee_calc_out = res->fee_calc;
    nChangePosInOut = res->change_position;
    return true;
}

bool CWallet::FundTransaction(CMutableTransaction& tx, CAmount& nFeeRet, int& nChangePosInOut, bilingual_str& error,
                              bool lockUnspents, const std::set<int>& setSubtractFeeFromOutputs,
                              CCoinControl coinControl)
{
    std::vector<CRecipient> vecSend;
    vecSend.reserve(tx.vout.size());
    for (size_t idx = 0; idx < tx.vout.size(); ++idx) {
        const CTxOut& txout = tx.vout[idx];
        vecSend.push_back(CRecipient{txout.scriptPubKey, txout.nValue, setSubtractFeeFromOutputs.count(idx) > 0});
    }

    // A drafted transaction keeps its outputs as transparent outputs, which
    // a peg-out would replace: it is funded from transparent coins only.
    coinControl.fPegIn = true;
    coinControl.fPegOut = false;
    coinControl.fAllowOtherInputs = true;
    // The draft's own inputs; every other input of the result is added. (A
    // coin the caller's coin control preselected is added too: it is not in
    // the draft yet.)
    std::set<COutPoint> draft_inputs;
    for (const CTxIn& txin : tx.vin) {
        coinControl.Select(txin.prevout);
        draft_inputs.insert(txin.prevout);
    }

    // Creation and the locking of the new inputs under one hold: no other
    // send can take them in between.
    LOCK(cs_wallet);

    CTransactionRef tx_new;
    FeeCalculation fee_calc;
    if (!CreateTransaction(vecSend, tx_new, nFeeRet, nChangePosInOut, error, coinControl, fee_calc, false)) {
        return false;
    }

    const size_t expected_outputs = tx.vout.size() + (nChangePosInOut != -1 ? 1 : 0);
    if (tx_new->HasZODETx() || tx_new->vout.size() != expected_outputs) {
        error = _("Transaction fee and change calculation failed");
        return false;
    }

    if (nChangePosInOut != -1) {
        tx.vout.insert(tx.vout.begin() + nChangePosInOut, tx_new->vout[nChangePosInOut]);
    }
    // Recipients who pay the fee now carry the reduced amounts.
    for (size_t idx = 0; idx < tx.vout.size(); ++idx) tx.vout[idx].nValue = tx_new->vout[idx].nValue;

    for (const CTxIn& txin : tx_new->vin) {
        if (draft_inputs.count(txin.prevout) == 0) tx.vin.push_back(txin);
        if (lockUnspents) LockCoin(txin.prevout);
    }
    return true;
}
