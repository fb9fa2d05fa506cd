// Fee bumping: replacing an unconfirmed, replaceable (BIP125) wallet
// transaction by one that spends the same inputs, pays the same recipients
// and pays a higher fee.
//
// A bump runs in four steps that the caller drives, so that a view can show
// the new fee and ask before anything is signed or sent:
//   1. TransactionCanBeBumped: may the transaction be replaced at all?
//   2. CreateRateBumpTransaction: the unsigned replacement and both fees;
//   3. SignTransaction: sign it;
//   4. CommitTransaction: store and broadcast it, and mark the old one
//      replaced.
// Nothing in the wallet changes before step 4. Between the steps the wallet
// may change (the old transaction may be mined or spent meanwhile), so the
// commit checks the old transaction again.
//
// Every refusal returns a Result code and appends one untranslated message
// to the caller's `errors`, except a commit called with errors already
// present, which adds none.
//
// Thread safety: each step takes the wallet's cs_wallet for its whole run;
// the caller may hold it (it is recursive).
#ifndef QRV_WALLET_FEEBUMPER_H_
#define QRV_WALLET_FEEBUMPER_H_

#include <amount.h>
#include <primitives/transaction.h>
#include <uint256.h>
#include <util/translation.h>

#include <vector>

class CCoinControl;
class CWallet;

namespace feebumper {

// The floor of the fee-rate increment a replacement adds, mottlins per 1000
// bytes, whatever lower increment the node relays at.
static constexpr CAmount WALLET_INCREMENTAL_RELAY_FEE = 5000;

enum class Result {
    OK = 0,
    INVALID_ADDRESS_OR_KEY = 1,
    INVALID_REQUEST = 2,
    INVALID_PARAMETER = 3,
    WALLET_ERROR = 4,
    MISC_ERROR = 5,
};

// False when the wallet has no transaction `txid`; otherwise whether it can
// be replaced now (no descendants in the wallet or the memory pool,
// unconfirmed, signalling replaceability, not bumped before, every input
// the wallet's).
bool TransactionCanBeBumped(const CWallet& wallet, const uint256& txid);

// Both CreateRateBumpTransaction and CommitTransaction refuse, with
// WALLET_ERROR, a transaction that passes the checks above while this node's
// memory pool does not accept replacements ("-mempoolreplacement"): the
// replacement could never take the original's place.
//
// Builds the unsigned replacement of `txid` into `mtx`: the same inputs
// (confirmed ones may be added), the old recipients, extension-block peg-outs
// included, and fresh change. With the coin control's m_feerate the rate is
// checked against the increment, required-fee and maximum-fee rules;
// without it the rate is the old one plus the relay increment, at least the
// wallet's minimum. Either way a replacement pays what the memory pool asks
// of one: the increment on its bytes and the fixed fee of its
// extension-block weight once more. `old_fee` and `new_fee` report both
// fees, extension-block parts included. A caller that turns replaceability off
// (m_signal_bip125_rbf false, or unset with the wallet's setting off) gets
// a replacement that signals none. On any result other than OK, `mtx`,
// `old_fee` and `new_fee` carry nothing meaningful.
Result CreateRateBumpTransaction(CWallet& wallet, const uint256& txid, const CCoinControl& coin_control,
                                 std::vector<bilingual_str>& errors, CAmount& old_fee, CAmount& new_fee,
                                 CMutableTransaction& mtx);

// Signs every input of `mtx` the wallet can; true when it is complete.
bool SignTransaction(CWallet& wallet, CMutableTransaction& mtx);

// Commits the signed replacement (taken by move) in place of `txid`: it is
// stored with the old transaction's metadata plus "replaces_txid" and
// broadcast, and the old transaction gets "replaced_by_txid". Returns
// MISC_ERROR at once, adding nothing, when `errors` is not empty on entry.
// A replacement the memory pool refuses is not sent: WALLET_ERROR with the
// pool's reason, the old transaction left unmarked. A failed mark of the
// old transaction adds a message but still returns OK, `bumped_txid` set.
Result CommitTransaction(CWallet& wallet, const uint256& txid, CMutableTransaction&& mtx,
                         std::vector<bilingual_str>& errors, uint256& bumped_txid);

} // namespace feebumper

#endif // QRV_WALLET_FEEBUMPER_H_
