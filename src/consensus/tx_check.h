// The consensus checks a transaction must pass by itself, before any chain
// state is consulted.
//
// Thread safety: pure function over its arguments.
#ifndef QRV_CONSENSUS_TX_CHECK_H_
#define QRV_CONSENSUS_TX_CHECK_H_

class CTransaction;
class TxValidationState;

/** True when `tx` passes the context-free rules; otherwise false with
 *  `state` set to TX_CONSENSUS and the reject reason of the first broken
 *  rule (no debug message). */
bool CheckTransaction(const CTransaction& tx, TxValidationState& state);

#endif  // QRV_CONSENSUS_TX_CHECK_H_
