// The records one transaction assembly shares between its steps: a payment
// request (CRecipient), the finished transaction (AssembledTx), the state
// every step reads and changes (InProcessTx), the failure any step may raise
// (CreateTxError), and the kind of a send (ZODE::TxType).
//
// Thread safety: plain values. An InProcessTx belongs to the one call of
// CWallet::CreateTransaction that owns it, which holds cs_wallet throughout.
#ifndef QRV_WALLET_TXASSEMBLER_H_
#define QRV_WALLET_TXASSEMBLER_H_

#include <amount.h>
#include <mw/models/wallet/StealthAddress.h>
#include <policy/fees.h>
#include <primitives/transaction.h>
#include <script/address.h>
#include <script/script.h>
#include <util/translation.h>
#include <wallet/coincontrol.h>
#include <wallet/coinselection.h>
#include <wallet/spend.h>

#include <cstdint>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

class ReserveDestination;

namespace ZODE {

// What a send moves, and between which layers.
enum class TxType : uint32_t {
    QRV_TO_QRV = 0,   // transparent coins to transparent outputs only
    ZODE_TO_ZODE = 1, // inside the extension block
    PEGIN = 2,        // transparent coins into the extension block
    PEGOUT = 3,       // extension-block coins out to transparent scripts
};

}  // namespace ZODE

// One payment the caller asks for.
struct CRecipient {
    // An output script or a stealth address.
    DestinationAddr receiver;
    CAmount nAmount{0};
    // The recipient pays its share of the fee out of nAmount.
    bool fSubtractFeeFromAmount{false};

    bool IsZODE() const { return receiver.IsZODE(); }
    // REQUIRES: !IsZODE().
    const CScript& GetScript() const { return receiver.GetScript(); }
    // REQUIRES: IsZODE().
    const StealthAddress& GetZODEAddress() const { return receiver.GetZODEAddress(); }
};

// The result of an assembly.
struct AssembledTx {
    CTransactionRef tx;
    // The fee the transaction pays, both layers together.
    CAmount fee{0};
    FeeCalculation fee_calc;
    // Position of the transparent change output in tx's outputs, or -1.
    int change_position{-1};
};

// The state of one assembly, passed by reference to every step.
struct InProcessTx {
    // nLockTime is set once; vin and vout are rebuilt on every pass of the
    // assembler's loop; zode_tx is set by the extension-block step.
    CMutableTransaction tx;
    // The caller's recipients, in the caller's order.
    std::vector<CRecipient> recipients;
    // Sum of every recipient's nAmount, of both kinds.
    CAmount recipient_amount{0};
    // The change key reserved when the coin control names no change
    // destination.
    std::unique_ptr<ReserveDestination> reserve_dest;
    // Where transparent change goes.
    DestinationAddr change_addr;
    // Position of the transparent change output in tx.vout, or -1.
    int change_position{-1};
    // Estimated size of the signed transaction.
    int bytes{0};
    CCoinControl coin_control;
    CoinSelectionParams coin_selection_params;
    // The wallet's spendable coins of both kinds.
    std::vector<COutputCoin> available_coins;
    // The chosen inputs, transparent ones first.
    std::set<CInputCoin> selected_coins;
    CAmount value_selected{0};
    // The selection came from branch and bound: no transparent change.
    bool bnb_used{false};
    FeeCalculation fee_calc;
    // The fee the current size and extension-block weight require.
    CAmount fee_needed{0};
    // The fee the transaction pays.
    CAmount total_fee{0};
    // How many recipients have fSubtractFeeFromAmount set.
    uint32_t subtract_fee_from_amount{0};
    uint64_t zode_weight{0};
    ZODE::TxType zode_type{ZODE::TxType::QRV_TO_QRV};
    // Change goes to an extension-block output instead of a transparent one.
    bool change_on_zode{false};
    // The part of total_fee the extension-block kernel carries.
    CAmount zode_fee{0};
    // Position in tx.vout of the peg-in placeholder output, or -1. The
    // extension-block step rewrites that output, and only that one, into
    // the peg-in output bound to the new kernel: a caller's own peg-in
    // output elsewhere in tx.vout is left alone. An output inserted at or
    // before it moves it one place up.
    int pegin_position{-1};
};

// The failure of an assembly: what() is the untranslated text, GetError()
// both texts.
class CreateTxError : public std::runtime_error
{
public:
    explicit CreateTxError(const bilingual_str& error) : std::runtime_error(error.original), m_error(error) {}

    const bilingual_str& GetError() const noexcept { return m_error; }

    bilingual_str m_error;
};

#endif  // QRV_WALLET_TXASSEMBLER_H_
