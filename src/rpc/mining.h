// The mining command set: block templates and submission, mining on
// demand, hash-rate and mining status, transaction priorities and fee
// estimates.
//
// Thread safety: the commands may run on several RPC threads at once and
// beside peer processing; each takes cs_main only for its lookups, block
// assembly and validity tests, and hands blocks and headers to validation,
// which locks for itself. getblocktemplate holds cs_main for its whole call
// (its shared template lives under it), except while it long-polls.
#ifndef QRV_RPC_MINING_H_
#define QRV_RPC_MINING_H_

#include <univalue.h>

#include <cstdint>

class BlockValidationState;
class CRPCTable;

/** The nonce budget of a generate call without "maxtries", and of
 *  generateblock. */
static constexpr uint64_t DEFAULT_MAX_TRIES{1000000};

/** The BIP 22 answer to a block validation state: null when valid, the
 *  reject reason (or "rejected") when invalid; an error state throws
 *  RPC_VERIFY_ERROR with the state's text. */
UniValue BIP22ValidationResult(const BlockValidationState& state);

/** Appends the mining commands to `t`. Called once by start-up, before the
 *  RPC server runs. */
void RegisterMiningRPCCommands(CRPCTable& t);

#endif  // QRV_RPC_MINING_H_
