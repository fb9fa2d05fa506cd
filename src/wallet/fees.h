// The wallet's fee rules: which rate a new transaction pays and below which
// rate change is not worth keeping.
//
// Every fee computed here is CFeeRate::GetTotalFee(bytes, extension-block
// weight): the byte part at the chosen rate plus a fixed fee per unit of
// extension-block weight. Rates are compared by their per-kilobyte value
// alone; a chosen rate is returned whole.
//
// Thread safety: stateless. The functions read the wallet's fee settings
// and ask the node through the wallet's chain; callers that read other
// wallet state hold cs_wallet.
#ifndef QRV_WALLET_FEES_H_
#define QRV_WALLET_FEES_H_

#include <amount.h>

#include <cstdint>

class CCoinControl;
class CFeeRate;
class CWallet;
struct FeeCalculation;

// The least rate the wallet ever pays: the greater of its minimum fee
// setting and the node's relay minimum (the wallet's on a tie).
CFeeRate GetRequiredFeeRate(const CWallet& wallet);

// GetRequiredFeeRate applied to a transaction of `nTxBytes` bytes and
// `zode_weight` units of extension-block weight.
CAmount GetRequiredFee(const CWallet& wallet, unsigned int nTxBytes, uint64_t zode_weight);

// The rate to pay for a new transaction: the coin control's explicit rate,
// else the wallet's fixed rate (when no confirmation target is asked for),
// else the node's estimate (the fallback rate when it has none, raised to
// the memory-pool minimum), raised to the required rate. An explicit rate
// with fOverrideFeeRate, and a zero fallback, are returned without a floor.
// When feeCalc is given its reason names the last source that set the
// rate; the estimator fills the rest.
CFeeRate GetMinimumFeeRate(const CWallet& wallet, const CCoinControl& coin_control, FeeCalculation* feeCalc);

// GetMinimumFeeRate applied to `nTxBytes` bytes and `zode_weight` units of
// extension-block weight.
CAmount GetMinimumFee(const CWallet& wallet, unsigned int nTxBytes, uint64_t zode_weight,
                      const CCoinControl& coin_control, FeeCalculation* feeCalc);

// Change below the dust limit at this rate is dropped into the fee: the
// economical estimate at the longest target, capped by the wallet's discard
// rate (the discard rate alone when there is no estimate), and never below
// the node's dust relay rate.
CFeeRate GetDiscardRate(const CWallet& wallet);

#endif  // QRV_WALLET_FEES_H_
