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
#include <outputtype.h>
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
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

class CWallet;
class ReserveDestination;
class uint256;
namespace interfaces {
class Chain;
}  // namespace interfaces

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
    // Sum of every recipient's nAmount, of both kinds, held at the 64-bit
    // limit.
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
    // Set when the caller filled available_coins for this coin control
    // (another plan's listing, under the same hold of the wallet's lock):
    // the plan lists no coins of its own.
    bool coins_listed{false};
    // available_coins grouped for selection by the first search, kept for
    // the others of this assembly.
    std::optional<std::vector<OutputGroup>> selection_groups;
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

// Builds one wallet transaction for a list of recipients under a coin
// control: chooses inputs among the wallet's coins of both layers, sizes the
// fee, adds change, builds the extension-block part (a peg-in, a peg-out or
// a send inside the extension block), adds the transparent inputs and signs.
//
//   TxAssembler assembler(wallet);
//   bilingual_str error;
//   std::optional<AssembledTx> res = assembler.AssembleTx(recipients, coin_control, -1, true, error);
//   if (!res) return error;
//
// Made for one request; it holds no state besides the wallet. Every step
// takes the InProcessTx of the request and runs with cs_wallet held.
class TxAssembler
{
public:
    explicit TxAssembler(CWallet& wallet) : m_wallet(wallet) {}

    // CreateTransaction with the assembler's failures turned into an empty
    // result: the reason is logged and both texts go to errorOut. Other
    // exceptions (internal checks, the wallet core's) pass to the caller.
    // nChangePosRequest: -1 for a random change position.
    std::optional<AssembledTx> AssembleTx(const std::vector<CRecipient>& recipients, const CCoinControl& coin_control,
                                          int nChangePosRequest, bool sign, bilingual_str& errorOut);

    // Throws CreateTxError. Takes cs_wallet for the construction; the
    // weight, validity, maximum-fee and chain-limit checks run after it is
    // released. The reserved change key is kept only on success.
    AssembledTx CreateTransaction(const std::vector<CRecipient>& recipients, const CCoinControl& coin_control,
                                  int nChangePosRequest, bool sign);

    // CreateTransaction in two halves, for a caller that compares plans
    // before paying for the cryptography of one. Plan fills a fresh
    // new_tx with the inputs, change and fee it chooses; Complete adds the
    // inputs, the extension-block part (range proofs and signatures) and
    // the transparent signatures to a plan, then runs the final checks and
    // keeps its change key. A plan never completed gives its reserved change
    // key back when it is destroyed. Both throw CreateTxError and take
    // cs_wallet; a caller holding it between the two keeps the chosen coins
    // from being spent meanwhile.
    void Plan(InProcessTx& new_tx, const std::vector<CRecipient>& recipients, const CCoinControl& coin_control,
              int nChangePosRequest);
    AssembledTx Complete(InProcessTx& new_tx, bool sign);

    // Throws CreateTxError on an empty list, a stealth address among
    // several recipients, or a negative amount.
    static void VerifyRecipients(const std::vector<CRecipient>& recipients);

    // The steps below are public so that each can be exercised alone; they
    // all require cs_wallet.

    // The main loop: select, classify, add change, size the fee, repeat
    // until the fee is covered; then inputs, the extension-block part and
    // the signatures.
    void CreateTransaction_Locked(InProcessTx& new_tx, int nChangePosRequest, bool sign);
    // Its two halves: the loop, and what follows it.
    void PlanTransaction_Locked(InProcessTx& new_tx, int nChangePosRequest);
    void CompleteTransaction_Locked(InProcessTx& new_tx, bool sign);

    // Change output size, fee rates, branch-and-bound and subtract-fee flags.
    void InitCoinSelectionParams(InProcessTx& new_tx) const;
    // change_addr from the coin control, or a freshly reserved change key.
    // Throws NonFatalCheckError when the key's destination and script
    // disagree (a stealth address was handed out).
    void UpdateChangeAddress(InProcessTx& new_tx) const;
    // The address type of a reserved change key; never a stealth address,
    // which cannot receive transparent change.
    OutputType GetChangeType(const InProcessTx& new_tx) const;
    // Fills selected_coins and value_selected for the kind of send: the
    // first recipient's layer alone, then a peg-in or a peg-out. Throws
    // CreateTxError, naming the extension block, when only a peg-out could
    // pay transparent recipients but there are several.
    bool AttemptCoinSelection(InProcessTx& new_tx, const CAmount& nTargetValue) const;
    // One selection; once more without branch and bound when it failed.
    bool SelectCoins(InProcessTx& new_tx, const CAmount& nTargetValue,
                     CoinSelectionParams& coin_selection_params) const;
    // Appends the transparent recipients' outputs, the fee subtracted where
    // asked.
    void AddRecipientOutputs(InProcessTx& new_tx) const;
    // Inserts the transparent change output, or turns dust change into fee.
    void AddChangeOutput(InProcessTx& new_tx, const CAmount& nChange) const;
    // Estimated size of the signed transaction in bytes, with the peg-in
    // input and the peg-out outputs the block will carry for it.
    int64_t CalculateMaximumTxSize(const InProcessTx& new_tx) const;
    // Returns a fee above fee_needed to the sender as change.
    void ReduceFee(InProcessTx& new_tx) const;
    // Fills tx.vin with the selected transparent coins in random order.
    void AddTxInputs(InProcessTx& new_tx) const;
    // The wallet's height while its tip is recent, sometimes a little lower,
    // else 0: a transaction valid only after the tip discourages fee
    // sniping.
    uint32_t GetLocktimeForNewTransaction() const;
    // False in initial block download or when the block is older than
    // MAX_ANTI_FEE_SNIPING_TIP_AGE. Throws NonFatalCheckError when the
    // block is unknown.
    static bool IsCurrentForAntiFeeSniping(interfaces::Chain& chain, const uint256& block_hash);

private:
    CWallet& m_wallet;
};

// The signed size of an input spending a nested P2WPKH output, assumed for a
// change output whose spend cannot be sized.
static constexpr size_t DUMMY_NESTED_P2WPKH_INPUT_SIZE = 91;
// A transaction whose tip is older than this gets no anti-fee-sniping lock
// time, seconds.
static constexpr int64_t MAX_ANTI_FEE_SNIPING_TIP_AGE = 8 * 60 * 60;

#endif  // QRV_WALLET_TXASSEMBLER_H_
