// Ownership, credit, debit, change, trust and balances are members of
// CWallet and CWalletTx (wallet/wallet.h, wallet/transaction.h); this header
// holds what they share with other wallet code.
//
// Thread safety: plain functions.
#ifndef QRV_WALLET_RECEIVE_H_
#define QRV_WALLET_RECEIVE_H_

#include <amount.h>

/** Adds `value` to the running amount `sum`. Throws std::runtime_error
 *  "<operation>: value out of range" when the sum would leave MoneyRange;
 *  `sum` is then unchanged or out of range, never wrapped around. */
void AddToAmountChecked(CAmount& sum, CAmount value, const char* operation);

#endif // QRV_WALLET_RECEIVE_H_
