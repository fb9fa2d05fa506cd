// The blockchain command set: the chain, its blocks and headers, the memory
// pool and the set of unspent outputs, read and managed over RPC.
//
// Besides the 30 commands (RegisterBlockchainRPCCommands), this file owns:
// - the node access that every command set shares (Ensure*), which turns a
//   request's context into the node object it needs or a JSON-RPC error;
// - GetDifficulty, the difficulty of a block from its compact target;
// - the JSON forms of a header, a block, a memory-pool entry, the pool's
//   contents and its summary, which REST serves as well;
// - the record of the last tip that the block-wait commands watch
//   (RPCNotifyBlockChange), which start-up feeds from chain load to shutdown;
// - the writer of the UTXO snapshot file (CreateUTXOSnapshot).
//
// Thread safety: every function may run on any RPC worker or the console
// thread. The JSON forms take no lock but the pool's `cs` where they say so;
// the block-wait record has its own leaf lock; the scan slot and the
// snapshot writer are process-wide and guard themselves.
#ifndef QRV_RPC_BLOCKCHAIN_H_
#define QRV_RPC_BLOCKCHAIN_H_

#include <amount.h>
#include <fs.h>
#include <script/address.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <univalue.h>

class CBlock;
class CBlockIndex;
class CChainState;
class ChainstateManager;
class CRPCTable;
class CTxMemPool;
class RPCHelpMan;
struct NodeContext;
namespace util {
class Ref;
}  // namespace util

/** Number of fee-rate percentiles that getblockstats reports. */
static constexpr int NUM_GETBLOCKSTATS_PERCENTILES = 5;

// --- Node access -------------------------------------------------------------

/** The NodeContext that `context` holds; RPC_INTERNAL_ERROR "Node context
 *  not found" when it holds none. */
NodeContext& EnsureNodeContext(const util::Ref& context);
/** The node's memory pool; RPC_CLIENT_MEMPOOL_DISABLED when it runs
 *  without one. */
CTxMemPool& EnsureMemPool(const util::Ref& context);
/** The node's chain state manager; RPC_INTERNAL_ERROR when there is none. */
ChainstateManager& EnsureChainman(const util::Ref& context);

// --- Difficulty and JSON forms ---------------------------------------------------

/** The proof-of-work difficulty of `blockindex` as a multiple of the
 *  minimum difficulty, from its compact target alone. Takes no lock.
 *  REQUIRES (NonFatalCheckError): blockindex is not null. */
double GetDifficulty(const CBlockIndex* blockindex);
//! GetDifficulty as a JSON number written with 17 significant digits, which
//! read back as the same double (the JSON library writes 16, which do not).
UniValue DifficultyToJSON(const CBlockIndex* blockindex);

/** The header object of `blockindex` as seen from `tip` (the active tip):
 *  confirmations and the next block follow the chain that ends at `tip`.
 *  Reads only the two entries and their ancestors; takes no lock.
 *  REQUIRES: neither is null. */
UniValue blockheaderToJSON(const CBlockIndex* tip, const CBlockIndex* blockindex);

/** The block object of `block`, read from disk for `blockindex`, as seen
 *  from `tip`; with `txDetails` each transaction and extension-block
 *  element is written whole. Takes no lock. */
UniValue blockToJSON(const CBlock& block, const CBlockIndex* tip, const CBlockIndex* blockindex,
                     bool txDetails = false);

/** The pool's contents: the transaction ids in depth-and-score order, with
 *  `include_mempool_sequence` inside { "txids", "mempool_sequence" }, or with
 *  `verbose` an object of entry objects keyed by transaction id. Takes the
 *  pool's lock. Both flags together: RPC_INVALID_PARAMETER. */
UniValue MempoolToJSON(const CTxMemPool& pool, bool verbose = false, bool include_mempool_sequence = false);

/** The pool's summary ("getmempoolinfo"). Takes the pool's lock. */
UniValue MempoolInfoToJSON(const CTxMemPool& pool);

// --- Commands ------------------------------------------------------------------

/** The description of "getblockchaininfo", which REST runs as its chain
 *  information. */
RPCHelpMan getblockchaininfo();

/** Appends the 30 blockchain commands to `t`. Once, before the RPC server
 *  starts. */
void RegisterBlockchainRPCCommands(CRPCTable& t);

// --- Block waits -----------------------------------------------------------------

/** Records `pindex` (when not null) as the latest tip and wakes every
 *  block-wait command. Start-up calls it with the tip loaded at start, on
 *  every tip change until shutdown, and once with null after the RPC server
 *  stopped, so that every waiter returns. Takes only the leaf lock of the
 *  record; callable under cs_main and the pool's lock. */
void RPCNotifyBlockChange(const CBlockIndex* pindex);

// --- Statistics helpers --------------------------------------------------------------

/** The fee rates at the 10th, 25th, 50th, 75th and 90th percentile of the
 *  weight of `scores`, pairs of (fee rate, weight) that are sorted in place.
 *  `result` is left untouched when `scores` is empty. */
void CalculatePercentilesByWeight(CAmount result[NUM_GETBLOCKSTATS_PERCENTILES],
                                  std::vector<std::pair<CAmount, int64_t>>& scores, int64_t total_weight);

// --- UTXO scan ------------------------------------------------------------------------

/** What "scantxoutset start" looks for: every target its scan objects expand
 *  to, and the descriptor inferred for each (the first one for a target
 *  that several objects yield). */
struct ScanTargets {
    std::set<DestinationAddr> needles;
    std::map<DestinationAddr, std::string> descriptors;
};

/** The targets of the scan objects in the array `scanobjects` (descriptor
 *  texts, or objects with "desc" and an optional "range"). Throws the
 *  JSONRPCError object of the descriptor and range parsing. */
ScanTargets ParseScanObjects(const UniValue& scanobjects);

// --- UTXO snapshot -------------------------------------------------------------------

/**
 * Writes the unspent transparent outputs of `chainstate` to `path` in the
 * snapshot format and answers what "dumptxoutset" answers. The data go to
 * "<path>.incomplete" (a leftover of that name is removed, the file is made
 * afresh, never through a link), are synced to disk, and are then moved to
 * `path` without replacing anything there. Any failure removes the
 * temporary file and leaves `path` untouched. Holds cs_main only to flush
 * the chain state, open the database cursor and look up its block; the
 * records are the database state of that moment. One snapshot is written
 * at a time in the process.
 *
 * Throws the JSONRPCError object: RPC_INVALID_PARAMETER when `path` exists,
 * RPC_INTERNAL_ERROR "Unable to read UTXO set" for an unreadable record,
 * RPC_MISC_ERROR for a file that cannot be made, written or moved, and what
 * node.rpc_interruption_point throws.
 * REQUIRES: `path` is absolute.
 */
UniValue CreateUTXOSnapshot(NodeContext& node, CChainState& chainstate, const fs::path& path);

#endif  // QRV_RPC_BLOCKCHAIN_H_
