// Extension-block send planning: the functions the transaction assembler
// calls to classify a send (GetTxType), to price its extension-block part
// (CalcZODEWeight, CalcPegOutBytes), to decide where its change goes
// (IsChangeOnZODE, ContainsPegIn), and finally to build that part and join
// it to the transparent transaction (Transact::AddZODETx).
//
// How the fee is split: the extension-block kernel pays new_tx.zode_fee; the
// transparent part pays total_fee - zode_fee as the difference between its
// transparent inputs and its transparent outputs (the peg-in output and any
// transparent change). The extension-block part therefore balances when
//   extension-block coins + peg-in amount
//     = extension-block recipients (change included) + peg-outs + zode_fee.
//
// Thread safety: everything here runs inside the assembler's locked section;
// the caller holds the wallet's cs_wallet, which also guards the
// extension-block wallet's coin map.
#ifndef QRV_ZODE_ZODE_TRANSACT_H_
#define QRV_ZODE_ZODE_TRANSACT_H_

#include <amount.h>
#include <mw/models/wallet/Recipient.h>
#include <script/standard.h>
#include <wallet/txassembler.h>

#include <boost/optional.hpp>

#include <cstdint>
#include <set>
#include <vector>

class CWallet;

namespace ZODE {

// The kind of a send; the first recipient decides. A script recipient is a
// PEGOUT when any selected coin is an extension-block coin, else
// QRV_TO_QRV; a stealth recipient is a PEGIN when any selected coin is
// transparent, else ZODE_TO_ZODE.
// REQUIRES: !recipients.empty().
TxType GetTxType(const std::vector<CRecipient>& recipients, const std::set<CInputCoin>& input_coins);

// True when transparent coins enter the extension block: always for a
// PEGIN, for a PEGOUT when some selected coin is transparent.
bool ContainsPegIn(TxType zode_type, const std::set<CInputCoin>& input_coins);

// True when the change goes to the wallet's extension-block change address:
// for ZODE_TO_ZODE and PEGOUT; for a PEGIN unless the sender chose a
// transparent change destination. The wallet and the recipients do not
// influence the answer.
bool IsChangeOnZODE(const CWallet& wallet, TxType zode_type, const std::vector<CRecipient>& recipients,
                    const CTxDestination& dest_change);

// The extension-block weight a send pays for: one standard output per
// stealth recipient and for extension-block change, one kernel, and for a
// peg-out the script bytes of every peg-out in started units of
// mw::BYTES_PER_WEIGHT. Inputs carry no weight.
uint64_t CalcZODEWeight(TxType zode_type, bool change_on_zode, const std::vector<CRecipient>& recipients);

// The bytes the peg-outs of a PEGOUT will occupy as outputs of the block's
// integrating transaction (value, script length and script of each); 0 for
// the other kinds.
int64_t CalcPegOutBytes(TxType zode_type, const std::vector<CRecipient>& recipients);

// Builds the extension-block part of one send for the wallet.
class Transact
{
public:
    explicit Transact(CWallet& wallet) : m_wallet(wallet) {}

    // Builds the extension-block transaction from the selected
    // extension-block coins, the stealth recipients, the peg-outs, the
    // peg-in amount and new_tx.zode_fee; attaches it as new_tx.tx.zode_tx;
    // stores the coins it created in the wallet; and turns the peg-in
    // placeholder at new_tx.pegin_position into the peg-in output bound to
    // the new kernel.
    // Throws CreateTxError; before the build nothing has changed.
    // REQUIRES: the caller holds the wallet's cs_wallet.
    void AddZODETx(InProcessTx& new_tx);

    // The extension-block change output: what the extension-block inputs
    // (and peg-in) leave after the recipients, the kernel's fee and any
    // transparent change, paid to the wallet's change stealth address.
    // Throws CreateTxError when the change would be negative or the change
    // address cannot be derived (no keychain, or the wallet is locked).
    mw::Recipient BuildChangeRecipient(const InProcessTx& new_tx, const boost::optional<CAmount>& pegin_amount,
                                       CAmount qrv_change);

private:
    CWallet& m_wallet;
};

}  // namespace ZODE

#endif  // QRV_ZODE_ZODE_TRANSACT_H_
