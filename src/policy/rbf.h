// Replaceability (BIP125) of a transaction as the pool sees it: whether it
// or one of its in-pool ancestors signals that it may be replaced.
//
// Thread safety: IsRBFOptIn requires the pool's lock; IsRBFOptInEmptyMempool
// touches only its argument.
#ifndef QRV_POLICY_RBF_H_
#define QRV_POLICY_RBF_H_

#include <txmempool.h>

class CTransaction;

enum class RBFTransactionState {
    //! The transaction does not signal and is not in the pool, so its
    //! ancestors cannot be examined.
    UNKNOWN,
    //! The transaction or an in-pool ancestor signals.
    REPLACEABLE_BIP125,
    //! Neither the transaction nor any in-pool ancestor signals.
    FINAL,
};

/** The replaceability of `tx`: signalled by itself or by an in-pool
 *  ancestor (a transaction may be replaced when an ancestor is), else FINAL
 *  for a pool transaction and UNKNOWN for any other. */
RBFTransactionState IsRBFOptIn(const CTransaction& tx, const CTxMemPool& pool) EXCLUSIVE_LOCKS_REQUIRED(pool.cs);

/** For callers without a pool: REPLACEABLE_BIP125 when `tx` signals itself,
 *  else UNKNOWN. */
RBFTransactionState IsRBFOptInEmptyMempool(const CTransaction& tx);

#endif  // QRV_POLICY_RBF_H_
