// Ownership, credit, debit, change, trust and balances are members of
// CWallet and CWalletTx (wallet/wallet.h, wallet/transaction.h); this header
// holds what they share with other wallet code.
//
// Thread safety: plain functions.
#ifndef QRV_WALLET_RECEIVE_H_
#define QRV_WALLET_RECEIVE_H_

#include <amount.h>

#include <cstddef>

class CWallet;
class CWalletTx;

/** Adds `value` to the running amount `sum`. Throws std::runtime_error
 *  "<operation>: value out of range" when the sum would leave MoneyRange;
 *  `sum` is then unchanged or out of range, never wrapped around. */
void AddToAmountChecked(CAmount& sum, CAmount value, const char* operation);

/** Whether output `pos` of `wtx`, when it is a block's integrating
 *  transaction, pays out a peg-out whose kernel belongs to a transaction of
 *  the wallet. The history shows such a payment once, with that
 *  transaction; the integrating transaction's output is not listed again.
 *  REQUIRES: the wallet's cs_wallet. */
bool PaysOutWalletPegout(const CWallet& wallet, const CWalletTx& wtx, size_t pos);

#endif // QRV_WALLET_RECEIVE_H_
