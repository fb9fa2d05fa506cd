// The wallet's fee rules.
#include <wallet/fees.h>

#include <interfaces/chain.h>
#include <policy/feerate.h>
#include <policy/fees.h>
#include <wallet/coincontrol.h>
#include <wallet/wallet.h>

// Turns the wallet's settings, the coin control's choices and the node's answers into fee rates,
// and rates into fees. GetMinimumFeeRate picks a candidate and, except on its two early returns,
// raises it to GetRequiredFeeRate; GetRequiredFee and GetMinimumFee only apply the resulting rate
// to a size and weight. GetDiscardRate stands apart and does not use that floor. No result is kept
// here, so two calls can differ when the settings or the node's answers change in between.
CFeeRate GetRequiredFeeRate(const CWallet& wallet)
{
    const CFeeRate relay_min = wallet.chain().relayMinFee();
    return relay_min > wallet.m_min_fee ? relay_min : wallet.m_min_fee;
}

CAmount GetRequiredFee(const CWallet& wallet, unsigned int nTxBytes, uint64_t zode_weight)
{
    return GetRequiredFeeRate(wallet).GetTotalFee(nTxBytes, zode_weight);
}

CFeeRate GetMinimumFeeRate(const CWallet& wallet, const CCoinControl& coin_control, FeeCalculation* feeCalc)
{
    auto set_reason = [feeCalc](FeeReason reason) {
        if (feeCalc) feeCalc->reason = reason;
    };

    CFeeRate feerate_needed;
    // An explicit rate wins even when a confirmation target is also set. Like the fixed wallet
    // rate below, it skips the memory-pool minimum and meets only the required rate.
    if (coin_control.m_feerate) {
        feerate_needed = *coin_control.m_feerate;
        set_reason(FeeReason::PAYTXFEE);
        // The sender asked for exactly this rate.
        if (coin_control.fOverrideFeeRate) return feerate_needed;
    } else if (!coin_control.m_confirm_target && wallet.m_pay_tx_fee != CFeeRate(0)) {
        feerate_needed = wallet.m_pay_tx_fee;
        set_reason(FeeReason::PAYTXFEE);
    } else {
        const unsigned int target = coin_control.m_confirm_target.value_or(wallet.m_confirm_target);
        // A replaceable transaction can be bumped later, so an economical
        // estimate is enough for it; an explicit mode overrides that.
        bool conservative_estimate = !coin_control.m_signal_bip125_rbf.value_or(wallet.m_signal_rbf);
        if (coin_control.m_fee_mode == FeeEstimateMode::CONSERVATIVE) conservative_estimate = true;
        if (coin_control.m_fee_mode == FeeEstimateMode::ECONOMICAL) conservative_estimate = false;

        // The estimator gets feeCalc first, so a reason set further down replaces the one it left.
        feerate_needed = wallet.chain().estimateSmartFee(static_cast<int>(target), conservative_estimate, feeCalc);
        if (feerate_needed == CFeeRate(0)) {
            feerate_needed = wallet.m_fallback_fee;
            set_reason(FeeReason::FALLBACK);
            // No estimate and no fallback: the caller refuses to build at
            // this rate, so no floor applies.
            if (wallet.m_fallback_fee == CFeeRate(0)) return feerate_needed;
        }

        const CFeeRate min_mempool_feerate = wallet.chain().mempoolMinFee();
        if (feerate_needed < min_mempool_feerate) {
            feerate_needed = min_mempool_feerate;
            set_reason(FeeReason::MEMPOOL_MIN);
        }
    }

    // Runs last, so its reason wins: an estimate of 2000 with a pool minimum of 3000 and a
    // required rate of 5000 returns 5000 and REQUIRED. On a tie the earlier rate and reason stay.
    const CFeeRate required_feerate = GetRequiredFeeRate(wallet);
    if (required_feerate > feerate_needed) {
        feerate_needed = required_feerate;
        set_reason(FeeReason::REQUIRED);
    }
    return feerate_needed;
}

CAmount GetMinimumFee(const CWallet& wallet, unsigned int nTxBytes, uint64_t zode_weight,
                      const CCoinControl& coin_control, FeeCalculation* feeCalc)
{
    return GetMinimumFeeRate(wallet, coin_control, feeCalc).GetTotalFee(nTxBytes, zode_weight);
}

CFeeRate GetDiscardRate(const CWallet& wallet)
{
    const unsigned int highest_target = wallet.chain().estimateMaxBlocks();
    CFeeRate discard_rate = wallet.chain().estimateSmartFee(static_cast<int>(highest_target), false, nullptr);
    // Zero means no estimate and must be tested before the cap; taken as a rate, it would pass
    // under the cap and leave only the dust rate.
    if (discard_rate == CFeeRate(0)) {
        discard_rate = wallet.m_discard_rate;
    } else if (wallet.m_discard_rate < discard_rate) {
        discard_rate = wallet.m_discard_rate;
    }
    const CFeeRate dust_relay = wallet.chain().relayDustFee();
    // With a setting of 10000 and a dust rate of 3000, an estimate of 12000 gives 10000 and one of
    // 1000 gives 3000.
    return dust_relay > discard_rate ? dust_relay : discard_rate;
}
