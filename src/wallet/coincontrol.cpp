// Coin control: defaults of a sender's constraints.
#include <wallet/coincontrol.h>

#include <util/system.h>

CCoinControl::CCoinControl()
{
    SetNull();
}

void CCoinControl::SetNull()
{
    destChange = CNoDestination();
    m_change_type.reset();
    m_add_inputs = true;
    fAllowOtherInputs = false;
    fAllowWatchOnly = false;
    fOverrideFeeRate = false;
    m_feerate.reset();
    m_confirm_target.reset();
    m_signal_bip125_rbf.reset();
    // Read on every reset, so that a coin control made after the option
    // changes follows it.
    m_avoid_partial_spends = gArgs.GetBoolArg("-avoidpartialspends", DEFAULT_AVOIDPARTIALSPENDS);
    m_avoid_address_reuse = false;
    m_fee_mode = FeeEstimateMode::UNSET;
    m_min_depth = DEFAULT_MIN_DEPTH;
    m_max_depth = DEFAULT_MAX_DEPTH;
    fPegIn = false;
    fPegOut = false;
    setSelected.clear();
}
