// Coin control: a sender's constraints on one transaction.
//
// A CCoinControl travels from whoever asks for a payment (the send page,
// the sending and funding RPC commands, fee bumping) to the code that lists
// spendable coins, selects them, sets the fee and builds the transaction:
// where change goes, which outputs must or may be spent, whether watch-only
// outputs count, how the fee rate is chosen, whether the transaction signals
// replaceability, which confirmation depths are acceptable, and whether the
// transaction moves coins into or out of the extension block.
//
// Thread safety: a plain value, used by one thread at a time. Copying copies
// every field, the selection included.
#ifndef QRV_WALLET_COINCONTROL_H_
#define QRV_WALLET_COINCONTROL_H_

#include <outputtype.h>
#include <policy/feerate.h>
#include <primitives/transaction.h>
#include <script/standard.h>

#include <optional>
#include <set>
#include <vector>

// Least and greatest confirmation depth of an output eligible for spending
// when the sender sets no bounds.
static constexpr int DEFAULT_MIN_DEPTH = 0;
static constexpr int DEFAULT_MAX_DEPTH = 9999999;

// Default of "-avoidpartialspends": spend every output to one address
// together.
static constexpr bool DEFAULT_AVOIDPARTIALSPENDS = false;

class CCoinControl
{
public:
    // Where change goes. CNoDestination lets the transaction builder reserve
    // a new internal key of the change type.
    CTxDestination destChange;
    // Address type of a newly reserved change destination; unset falls back
    // to the wallet's defaults.
    std::optional<OutputType> m_change_type;
    // When false, only selected outputs are eligible at all.
    bool m_add_inputs;
    // With a non-empty selection: false keeps the spend to exactly the
    // selected outputs; true lets coin selection add others.
    bool fAllowOtherInputs;
    // Watch-only outputs the wallet can solve count as spendable; their size
    // estimates assume signatures of the largest size.
    bool fAllowWatchOnly;
    // Together with m_feerate: pay exactly that rate, with no floor.
    bool fOverrideFeeRate;
    // Explicit fee rate.
    std::optional<CFeeRate> m_feerate;
    // Confirmation target in blocks for fee estimation; unset uses the
    // wallet's.
    std::optional<unsigned int> m_confirm_target;
    // Whether the transaction signals replaceability (BIP125); unset uses
    // the wallet's setting.
    std::optional<bool> m_signal_bip125_rbf;
    // Spend all outputs to one address together.
    bool m_avoid_partial_spends;
    // In a wallet that avoids address reuse, leave out outputs to addresses
    // already spent from.
    bool m_avoid_address_reuse;
    // Estimation mode, or the unit of an explicit rate.
    FeeEstimateMode m_fee_mode;
    // Confirmation depths of eligible outputs, both ends included.
    int m_min_depth{DEFAULT_MIN_DEPTH};
    int m_max_depth{DEFAULT_MAX_DEPTH};
    // The transaction moves coins into the extension block: only
    // transparent outputs are eligible.
    bool fPegIn;
    // The transaction moves coins out of the extension block: only
    // extension-block outputs are eligible.
    bool fPegOut;

    CCoinControl();

    // Back to the state of a new coin control, with the selection emptied.
    // m_avoid_partial_spends is read again from "-avoidpartialspends".
    void SetNull();

    bool HasSelected() const { return !setSelected.empty(); }
    bool IsSelected(const OutputIndex& output) const { return setSelected.count(output) > 0; }
    // Selecting an output twice keeps one entry.
    void Select(const OutputIndex& output) { setSelected.insert(output); }
    // Removing an output that is not selected does nothing.
    void UnSelect(const OutputIndex& output) { setSelected.erase(output); }
    void UnSelectAll() { setSelected.clear(); }
    // Replaces the contents of `outputs` with the selection, transparent
    // outpoints first, each kind in its own order.
    void ListSelected(std::vector<OutputIndex>& outputs) const
    {
        outputs.assign(setSelected.begin(), setSelected.end());
    }

private:
    std::set<OutputIndex> setSelected;
};

#endif  // QRV_WALLET_COINCONTROL_H_
