// Signed-size estimation: how large a transaction or one input will be once
// signed, worked out before any real signature exists by signing with
// placeholder signatures of fixed length (71 bytes, or 72 with use_max_sig,
// the largest a real signature can be; watch-only coins are sized that way
// because their signer may not grind for short signatures).
//
// Sizes are virtual bytes; -1 means that the input or transaction cannot be
// signed by this wallet (no key manager can solve a spent script), or, for
// the form that looks the spent outputs up, that a spent output is not in
// the wallet.
//
// Extension-block inputs never pass through here: they live in the
// extension-block part and are charged by its weight; what that part adds to
// the transparent size (peg-ins and peg-outs) is counted by the virtual size
// of the transaction itself.
//
// Thread safety: callers hold the wallet's cs_wallet.
#ifndef QRV_WALLET_TXSIZE_H_
#define QRV_WALLET_TXSIZE_H_

#include <primitives/transaction.h>

#include <cstdint>
#include <vector>

class CWallet;

/** Virtual size of `tx` with input i dummy-signed against `txouts[i]`.
 *  REQUIRES: one spent output per input. */
int64_t CalculateMaximumSignedTxSize(const CTransaction& tx, const CWallet* wallet, const std::vector<CTxOut>& txouts,
                                     bool use_max_sig = false);
/** The same with each spent output looked up in the wallet; -1 when one is
 *  missing (its transaction is not in the wallet, or has no such output). */
int64_t CalculateMaximumSignedTxSize(const CTransaction& tx, const CWallet* wallet, bool use_max_sig = false);
/** Virtual size of one input spending `txout`, dummy-signed. */
int CalculateMaximumSignedInputSize(const CTxOut& txout, const CWallet* wallet, bool use_max_sig = false);

#endif // QRV_WALLET_TXSIZE_H_
