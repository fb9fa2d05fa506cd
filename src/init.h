// Start-up and shutdown of the node.
//
// The node starts in steps that each return false after reporting their
// failure once through InitError:
//   1. the option table (SetupServerArgs), logging set-up (InitLogging) and
//      the soft defaults between options (InitParameterInteraction);
//   2. the five base steps (AppInitBasicSetup, AppInitParameterInteraction,
//      AppInitSanityChecks, AppInitLockDataDirectory, AppInitInterfaces);
//   3. AppInitMain, which creates every node-wide object in a fixed order,
//      loads the chain state, starts the threads and servers and returns
//      once the node runs.
// Nothing is undone on a failure: Interrupt and Shutdown cope with any
// prefix of start-up having run, because they check every object of the
// NodeContext before using it.
//
// Thread safety: the steps run on one thread, in order, before the node's
// threads exist (AppInitMain starts them). Shutdown runs at most once at a
// time: a concurrent second call returns at once.
#ifndef QRV_INIT_H_
#define QRV_INIT_H_

#include <fs.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

class ArgsManager;
class CConnman;
class ChainstateManager;
enum class BlockFilterType : uint8_t;
struct NodeContext;
namespace interfaces {
struct BlockAndHeaderTipInfo;
} // namespace interfaces
namespace util {
class Ref;
} // namespace util

//! Default of "-asmap" given without a value.
static constexpr const char* DEFAULT_ASMAP_FILENAME = "ip_asn.map";
//! Default of "-proxyrandomize".
static const bool DEFAULT_PROXYRANDOMIZE = true;
//! Default of "-rest".
static const bool DEFAULT_REST_ENABLE = false;
//! Default of "-stopafterblockimport".
static const bool DEFAULT_STOPAFTERBLOCKIMPORT = false;
//! Default of "-pid".
static constexpr const char* QRV_PID_FILENAME = "revizareruzuz.pid";
//! Default of "-par": one worker per core, less the validating thread.
static const int DEFAULT_SCRIPTCHECK_THREADS = 0;
//! The most script-check workers "-par" can ask for.
static const int MAX_SCRIPTCHECK_THREADS = 15;

/** Wakes every component that may be blocked so that it notices the stop. */
void Interrupt(NodeContext& node);
/** Stops, saves and releases everything in dependency order. Runs at most
 *  once at a time; a concurrent call returns at once. REQUIRES: node.args
 *  set (Shutdown clears it at its end). */
void Shutdown(NodeContext& node);

/** Applies the logging options to the logger and logs the version line. */
void InitLogging(const ArgsManager& args);
/** Soft defaults between related options, each logged when it takes effect. */
void InitParameterInteraction(ArgsManager& args);

/** Signals, file mask, out-of-memory handling. */
bool AppInitBasicSetup(const ArgsManager& args);
/** Checks the options and computes the node-wide settings from them; false
 *  at the first bad option (reported). REQUIRES: a chain selected. */
bool AppInitParameterInteraction(const ArgsManager& args);
/** Refuses a value that is no whole number (a word, a unit suffix: "abc",
 *  "2GB") for any option that takes one, naming the option and the value;
 *  false after the error (reported). Part of AppInitParameterInteraction. */
bool CheckNumericOptions(const ArgsManager& args);
/** The options CheckNumericOptions checks. */
std::vector<std::string> NumericOptionNames();
/** Library and random-source self tests, then a probe of the data-directory
 *  lock, so that a second instance stops here. */
bool AppInitSanityChecks();
/** Takes the data-directory lock for the rest of the process's life. */
bool AppInitLockDataDirectory();
/** Creates the chain interface and the wallet client. Always true. */
bool AppInitInterfaces(NodeContext& node);
/** The main start-up sequence; fills `tip_info` at its end when not null.
 *  REQUIRES: the five base steps succeeded. */
bool AppInitMain(const util::Ref& context, NodeContext& node, interfaces::BlockAndHeaderTipInfo* tip_info = nullptr);

/** The user agent, the reachable networks, proxies, own addresses and the
 *  address map (given to `connman`): what start-up settles of the network
 *  before the chain loads. False at the first bad value (reported). */
bool InitNetworkSettings(const ArgsManager& args, CConnman& connman);

/** The body of the thread "loadblk": reindexes the block files when a
 *  reindex is under way, imports the "-loadblock" files, connects the best
 *  chain, and loads the saved memory pool. */
void ThreadImport(ChainstateManager& chainman, std::vector<fs::path> vImportFiles, const ArgsManager& args);

/** Registers every option of the node in gArgs and points node.args at it.
 *  REQUIRES: node.args null; called once per process. */
void SetupServerArgs(NodeContext& node);
/** The registrations of SetupServerArgs into `argsman` (any store). */
void AddServerArgs(ArgsManager& argsman);

/** The licence part of the version text. */
std::string LicenseInfo();

/** The pid file: "-pid" made absolute against the chain data directory. */
fs::path GetPidFile(const ArgsManager& args);

// --- Budgets computed from the options, kept pure so they can be checked
// --- without starting anything.

/** How the "-dbcache" budget is shared out, in bytes. */
struct CacheSizes {
    int64_t block_tree_db{0};
    int64_t tx_index{0};
    //! Of each enabled block-filter index.
    int64_t filter_index{0};
    int64_t coins_db{0};
    int64_t coins{0};
};
/** The shares of "-dbcache" (clamped to 4..16384 MiB) for the databases and
 *  the in-memory coin cache, with `n_filter_indexes` filter indexes and the
 *  transaction index when "-txindex" is on. */
CacheSizes CalculateCacheSizes(const ArgsManager& args, size_t n_filter_indexes);
/** Logs the shares, in MiB, with the pool's limit beside the coin cache. */
void LogCacheSizes(const ArgsManager& args, const CacheSizes& sizes, const std::set<BlockFilterType>& filter_types);

/** Script-check workers for "-par" = `par` on `cores` cores: 0 or below
 *  counts from the number of cores; one less for the validating thread;
 *  clamped to 0..MAX_SCRIPTCHECK_THREADS. */
int ScriptCheckThreads(int par, int cores);

/** The connections left for peers by `fd_available` open files, with
 *  `user_max` asked for ("-maxconnections") and `binds` listening sockets:
 *  never below 0 nor above `user_max`. */
int MaxConnectionsForDescriptors(int user_max, int fd_available, int binds);

/** The RPC server's connections left by `fd_available` open files once the
 *  peers (`max_connections`, `binds` listening sockets and the added nodes)
 *  and the node's own files (a fixed reserve, and the fifth of the limit
 *  that LevelDB may keep open) have theirs; never below 16. */
int RPCConnectionsForDescriptors(int fd_available, int max_connections, int binds);

/** Outbound slots out of `max_connections`: full-relay and block-relay. */
struct OutboundSlots {
    int full_relay{0};
    int block_relay{0};
};
OutboundSlots ComputeOutboundSlots(int max_connections);

#endif  // QRV_INIT_H_
