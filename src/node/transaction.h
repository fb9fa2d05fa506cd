// Broadcasting a local transaction: the one road by which transactions made
// or submitted on this node (raw-transaction commands, wallets, the PSBT
// dialog) enter the memory pool and reach the peers.
//
// Thread safety: takes cs_main and the pool's lock itself; with a wait for
// the validation listeners it must not run on the scheduler thread or inside
// a listener, which would wait for itself.
#ifndef QRV_NODE_TRANSACTION_H_
#define QRV_NODE_TRANSACTION_H_

#include <amount.h>
#include <consensus/validation.h>
#include <primitives/transaction.h>
#include <util/error.h>

#include <functional>
#include <string>

class CTxMemPool;
class uint256;
struct NodeContext;

/** Announces a pool transaction to every fully connected peer; called with
 *  cs_main held. The peer manager's RelayTransaction on the node's
 *  connection manager. */
using TxRelayFunction = std::function<void(const uint256& txid, const uint256& wtxid)>;

/** How a broadcast reaches the peers of `node`: announced through its
 *  connection manager. A context without one (a node with no peer layer, as
 *  in tests) keeps the transaction in the pool marked as not yet broadcast. */
TxRelayFunction RelayFunction(const NodeContext& node);

/** Translates an admission refusal: MISSING_INPUTS or MEMPOOL_REJECTED for
 *  an invalid state, MEMPOOL_ERROR for any other; `err_string_out` gets the
 *  state's text. */
TransactionError HandleATMPError(const TxValidationState& state, std::string& err_string_out);

/**
 * Submits `tx` to `mempool` and, with `relay`, marks it for rebroadcast and
 * announces it through `relay_tx`.
 *
 * - ALREADY_IN_CHAIN when an output of it is in the chain's coin set;
 * - a transaction already in the pool is only re-announced;
 * - with `max_tx_fee` above 0, MAX_FEE_EXCEEDED when its fee is higher
 *   (nothing is added);
 * - admission refusals as HandleATMPError, with the state's text in
 *   `err_string` (written only then);
 * - with `wait_callback`, returns only once every validation listener has
 *   heard of the new transaction.
 */
TransactionError BroadcastTransaction(CTxMemPool& mempool, const TxRelayFunction& relay_tx, CTransactionRef tx,
                                      std::string& err_string, const CAmount& max_tx_fee, bool relay,
                                      bool wait_callback);

#endif  // QRV_NODE_TRANSACTION_H_
