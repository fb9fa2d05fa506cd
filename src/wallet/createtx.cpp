// The wallet's entry points for building transactions: a payment to
// recipients (CreateTransaction) and the completion of a transaction the
// caller drafted (FundTransaction). The construction itself is the
// transaction assembler's.
#include <wallet/coincontrol.h>
#include <wallet/txassembler.h>
#include <wallet/wallet.h>

#include <set>

bool CWallet::CreateTransaction(const std::vector<CRecipient>& vecSend, CTransactionRef& tx, CAmount& nFeeRet,
                                int& nChangePosInOut, bilingual_str& error, const CCoinControl& coin_control,
                                FeeCalculation& fee_calc_out, bool sign)
{
    const int nChangePosIn = nChangePosInOut;
    std::optional<AssembledTx> res = TxAssembler(*this).AssembleTx(vecSend, coin_control, nChangePosIn, sign, error);
    if (!res) return false;

    tx = res->tx;
    nFeeRet = res->fee;
    fee_calc_out = res->fee_calc;
    nChangePosInOut = res->change_position;

    // Spending every coin of a destination together links fewer of the
    // wallet's addresses; worth it while it costs at most -maxapsfee more.
    if (nFeeRet > 0 && m_max_aps_fee >= 0 && !coin_control.m_avoid_partial_spends) {
        CCoinControl grouped = coin_control;
        grouped.m_avoid_partial_spends = true;
        bilingual_str grouped_error;  // a failed second try leaves the first result
        std::optional<AssembledTx> res2 =
            TxAssembler(*this).AssembleTx(vecSend, grouped, nChangePosIn, sign, grouped_error);
        if (res2) {
            const bool use_aps = res->fee + m_max_aps_fee >= res2->fee;
            WalletLogPrintf("Fee non-grouped = %lld, grouped = %lld, using %s\n", res->fee, res2->fee,
                            use_aps ? "grouped" : "non-grouped");
            if (use_aps) {
                tx = res2->tx;
                nFeeRet = res2->fee;
                fee_calc_out = res2->fee_calc;
                nChangePosInOut = res2->change_position;
            }
        }
    }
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
