// The raw transaction commands: finding, decoding, creating, signing,
// combining, testing and sending raw transactions, the PSBT roles without a
// wallet, and merkle proofs.
//
// Thread safety: the commands run on any RPC thread; those that read the
// chain or the pool take cs_main before the pool's lock, and never hold
// cs_main while they wait for the validation queue or an index.
#ifndef QRV_RPC_RAWTRANSACTION_H_
#define QRV_RPC_RAWTRANSACTION_H_

#include <amount.h>
#include <policy/feerate.h>

#include <cstdint>

class CRPCTable;
class RPCHelpMan;

/** The default of the `maxfeerate` argument of sendrawtransaction and
 *  testmempoolaccept: 0.1 QRV per 1000 virtual bytes. */
static const CFeeRate DEFAULT_MAX_RAW_TX_FEE_RATE{COIN / 10};

/**
 * The highest fee a submitted transaction may pay under `max_rate`: its
 * virtual size at that rate plus 100 mottlins per extension-block weight
 * unit. A rate of 0 switches the test off for every transaction (the result
 * is then 0, which means "no limit"), extension-block ones included.
 */
CAmount MaxRawTransactionFee(const CFeeRate& max_rate, int64_t vsize, uint64_t zode_weight);

/** The description and body of "signrawtransactionwithkey", for callers that
 *  measure the command without the dispatch table. */
RPCHelpMan signrawtransactionwithkey();

/** Appends the 18 commands to `t`. The rows are built on the first call
 *  and live until the process ends. */
void RegisterRawTransactionRPCCommands(CRPCTable& t);

#endif  // QRV_RPC_RAWTRANSACTION_H_
