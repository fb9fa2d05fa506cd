/*
 * Takes a node from its registered options to a running service and back down again. AddServerArgs
 * registers the options, InitParameterInteraction derives some defaults from others, and
 * AppInitParameterInteraction checks the values and stores them in process-wide variables that
 * later steps read. The AppInit steps are written to run in the order they stand: process setup,
 * sanity checks with a trial lock, the real lock, the interfaces, then AppInitMain, which fills
 * the NodeContext, loads the chain, starts the indexes and the import thread and opens the network
 * last. A step that fails returns false, so Interrupt and Shutdown must cope with a node that is
 * partly built. Shutdown stops, flushes and frees in an order that follows who still uses whom.
 */
#include <init.h>

#include <addrman.h>
#include <banman.h>
#include <blockfilter.h>
#include <chain.h>
#include <chainparams.h>
#include <chainparamsbase.h>
#include <clientversion.h>
#include <crypto/sha256.h>
#include <dbwrapper.h>
#include <fs.h>
#include <hash.h>
#include <httprpc.h>
#include <httpserver.h>
#include <index/blockfilterindex.h>
#include <index/txindex.h>
#include <interfaces/chain.h>
#include <interfaces/node.h>
#include <key.h>
#include <logging.h>
#include <mw/common/Logger.h>
#include <net.h>
#include <net_processing.h>
#include <net_permissions.h>
#include <netbase.h>
#include <node/blockprecheck.h>
#include <node/blockstorage.h>
#include <node/context.h>
#include <node/miner.h>
#include <node/ui_interface.h>
#include <policy/feerate.h>
#include <policy/fees.h>
#include <policy/policy.h>
#include <policy/settings.h>
#include <protocol.h>
#include <pubkey.h>
#include <random.h>
#include <rest.h>
#include <rpc/blockchain.h>
#include <rpc/mining.h>
#include <rpc/misc.h>
#include <rpc/net.h>
#include <rpc/rawtransaction.h>
#include <rpc/server.h>
#include <rpc/util.h>
#include <scheduler.h>
#include <script/sigcache.h>
#include <script/standard.h>
#include <shutdown.h>
#include <sync.h>
#include <timedata.h>
#include <torcontrol.h>
#include <txorphanage.h>
#include <txmempool.h>
#include <txdb.h>
#include <util/error.h>
#include <util/moneystr.h>
#include <util/process.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <util/threadnames.h>
#include <util/time.h>
#include <util/translation.h>
#include <validation.h>
#include <validationinterface.h>
#include <zmq/zmqabstractnotifier.h>
#include <zmq/zmqnotificationinterface.h>
#include <zmq/zmqrpc.h>
#include <version.h>
#include <walletinitinterface.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include <boost/algorithm/string/replace.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/system/error_code.hpp>
#include <boost/thread/thread.hpp>

namespace {

// Defaults of options whose readers are not in the tree yet; each moves to
// its reader's header when the reader arrives.
const char* const DEFAULT_BLOCKFILTERINDEX = "0";
// In MiB, and a ceiling for the filter indexes together, not for one of them: CalculateCacheSizes
// multiplies it by MIB and then divides the result among the enabled filter types.
const int64_t MAX_FILTER_INDEX_CACHE = 1024;
const bool DEFAULT_UPNP = false;
const bool DEFAULT_FEEFILTER = true;

} // namespace

namespace {

const char* const PACKAGE_NAME = "Quorvalenton Core";
const char* const PACKAGE_URL = "https://quorvalenton.org";
const char* const PACKAGE_SOURCE_URL = "https://github.com/quorvalenton/quorvalenton";
constexpr int COPYRIGHT_FIRST_YEAR = 2019;
constexpr int COPYRIGHT_YEAR = 2026;

//! The descriptors the node keeps for itself: files, databases, the least
//! the RPC server keeps. Fewer than this and start-up refuses.
constexpr int MIN_CORE_FILEDESCRIPTORS = 150;
//! One descriptor per added-node connection is kept back as well.
constexpr int MAX_ADDNODE_RESERVE = 8;
//! The reserve below the open-file limit that connections may not use.
constexpr int FD_RESERVE = MIN_CORE_FILEDESCRIPTORS + MAX_ADDNODE_RESERVE;
//! LevelDB keeps up to this fraction of the open-file limit for the table
//! files of all its databases, beside the descriptors above.
constexpr int LEVELDB_FD_DIVISOR = 5;
//! The RPC server keeps this many connections however few descriptors are
//! left: the node must still be reachable by its own tools.
constexpr int MIN_RPC_CONNECTIONS = 16;
//! Bytes of pool memory per byte of descendant size, for the smallest pool.
constexpr int64_t MEMPOOL_BYTES_PER_DESCENDANT_BYTE = 40;

// Typed as int64_t so that products such as nMaxDbCache * MIB or -maxuploadtarget * MIB are
// computed in 64 bits; a plain int would overflow from 2048 MiB on.
constexpr int64_t MIB = 1 << 20;

// --- Process-wide state of start-up and shutdown -----------------------------

std::unique_ptr<ECCVerifyHandle> globalVerifyHandle;
// Holds the script-check threads and the scheduler's thread, both created in AppInitMain. Shutdown
// interrupts and joins the group after it has told the scheduler to stop and before it frees the
// objects those threads use. The import thread is not a member: it is g_load_block and is joined
// on its own.
boost::thread_group threadGroup;
/** The early check of downloaded blocks; null when the node checks scripts
 *  on one thread ("-par=1", or a single core). */
static std::unique_ptr<BlockPrecheck> g_block_precheck;

// Taken with TRY_LOCK in Shutdown, so a second thread that calls Shutdown while the first is still
// at work returns at once instead of waiting and tearing the same objects down again.
Mutex g_shutdown_mutex;

// Filled by AppInitParameterInteraction from -blockfilterindex. AppInitMain reads its size for the
// cache budget and then creates one index per member, so the two uses must see the same set.
std::set<BlockFilterType> g_enabled_filter_types;
// Set once ReadFeeEstimates has run. Shutdown writes the estimates file only when this is true, so
// a start that failed earlier does not replace the stored estimates with an empty set.
bool fFeeEstimatesInitialized = false;
//! The services this node offers to peers.
ServiceFlags nLocalServices = ServiceFlags(NODE_NETWORK | NODE_NETWORK_LIMITED);
// The peer limit in force: -maxconnections, raised to 0 if negative and then cut to what the
// descriptors allow. AppInitParameterInteraction computes it, AppInitMain hands it to the
// connection manager.
int nMaxConnections = 0;
// The peer limit as the user asked for it, after clamping to a range in which the descriptor
// arithmetic cannot overflow. It is kept apart from nMaxConnections so that a reduction can be
// noticed and reported with both numbers.
int nUserMaxConnections = 0;
// The descriptors the process may use, as returned by RaiseFileDescriptorLimit. The limits for
// peers and for RPC connections are both derived from it.
int nFD = 0;
//! The RPC server's connections, from what the descriptors leave.
int nMaxRPCConnections = 0;
// In seconds, from -peertimeout. AppInitParameterInteraction refuses zero and negative values, so
// the connection manager's options receive a positive number.
int64_t peer_connect_timeout = 0;

std::string ProductName() { return PACKAGE_NAME; }

// --- Signals and allocation failure -------------------------------------------

void HandleSIGTERM(int) { StartShutdown(); }

// Leaves the work to the logger: a signal handler may interrupt any code, so it sets a flag and
// does not touch the file itself. This is what lets a log rotation tool move the file away and
// then ask for a new one.
void HandleSIGHUP(int) { LogInstance().m_reopen_file = true; }

// Installs a handler through sigaction. The result of the call is not looked at, which is fine for
// the fixed, catchable signals that AppInitBasicSetup passes.
void registerSignalHandler(int signal, void (*handler)(int))
{
    struct sigaction sa;
    sa.sa_handler = handler;
    // An empty mask: while the handler runs, no signal other than the one being handled is held
    // back.
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no automatic restart of interrupted system calls
    sigaction(signal, &sa, nullptr);
}

// Installed by AppInitBasicSetup and called by operator new when memory cannot be had. Since it
// does not return, operator new neither retries nor throws std::bad_alloc, and the catch blocks
// for std::exception in this code do not see an ordinary out-of-memory condition.
[[noreturn]] void new_handler_terminate()
{
    // Allocation failures are not surfaced as exceptions: the node cannot
    // tell which of its structures were half updated. A failure while
    // logging terminates at once.
    std::set_new_handler(std::terminate);
    // Logging may itself allocate. The handler was swapped for std::terminate just before, because
    // otherwise a second failed allocation in here would call this function again without end.
    LogPrintf("Error: Out of memory. Terminating.\n");
    std::terminate();
}

// --- Data-directory lock --------------------------------------------------------

bool LockDataDirectory(bool probe_only)
{
    // Used twice with the same checks: probe_only true asks whether the locks could be had, false
    // takes them. Writability is tested first so that a permission problem gets its own message
    // and is not mistaken for a running instance. Both the data directory and the blocks directory
    // must pass.
    const fs::path& datadir = GetDataDir();
    if (!DirIsWritable(datadir)) {
        return InitError(strprintf(_("Cannot write to data directory '%s'; check permissions."), datadir.string()));
    }
    // Filled by LockDirectory when the lock file could not be opened. Left empty, a failure means
    // that the file was opened but is locked by someone else, and this difference picks one of the
    // two messages below.
    std::string open_error;
    if (!LockDirectory(datadir, ".lock", probe_only, &open_error)) {
        // A lock file the node may not open is no other instance.
        if (!open_error.empty()) {
            return InitError(strprintf(_("Cannot obtain a lock on data directory %s: %s"), datadir.string(), open_error));
        }
        return InitError(strprintf(_("Cannot obtain a lock on data directory %s. %s is probably already running."),
                                   datadir.string(), ProductName()));
    }
    // The block files may lie outside the data directory (-blocksdir), where
    // another node's data directory may name them too: two nodes writing one
    // set of block files destroy each other's blocks.
    const fs::path& blocks_dir = GetBlocksDir();
    if (!LockDirectory(blocks_dir, ".lock", probe_only, &open_error)) {
        if (!open_error.empty()) {
            // No other instance: named as the chain state's checks name a
            // blocks directory the node may not write to.
            const std::string problem = DirectoryWriteProblem(blocks_dir);
            // If the directory turns out to be writable after all, the lock file alone is the
            // trouble, and control falls through to the message that carries open_error.
            if (!problem.empty()) {
                return InitError(Untranslated(
                    strprintf("Cannot write to the blocks directory \"%s\": %s", blocks_dir.string(), problem)));
            }
            return InitError(strprintf(_("Cannot obtain a lock on blocks directory %s: %s"), blocks_dir.string(),
                                       open_error));
        }
        return InitError(strprintf(_("Cannot obtain a lock on blocks directory %s. %s is probably already running."),
                                   blocks_dir.string(), ProductName()));
    }
    return true;
}

// The first thing AppInitMain does. The file holds the process id in decimal and a line break, and
// an existing file is overwritten, since the data-directory lock and not this file decides whether
// another instance runs.
bool CreatePidFile(const ArgsManager& args)
{
    const fs::path path = GetPidFile(args);
    FILE* file = fsbridge::fopen(path, "w");
    if (!file) {
        return InitError(strprintf(_("Unable to create the PID file '%s': %s"), path.string(),
                                   std::strerror(errno)));
    }
    // Both results are collected before either is tested, so the file is closed even when the
    // write failed. The close matters as much as the write: fprintf usually just fills a buffer,
    // and a full disk may first show when fclose flushes it.
    const bool written = std::fprintf(file, "%d\n", getpid()) > 0;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        // A pid file that does not hold the pid misleads whoever reads it.
        const int err = errno;
        // errno was copied first because remove may change it, and the message must give the cause
        // of the failed write rather than that of the clean-up.
        std::remove(path.string().c_str());
        return InitError(strprintf(_("Unable to create the PID file '%s': %s"), path.string(),
                                   std::strerror(err)));
    }
    return true;
}

// Called at the end of Shutdown, where nothing can be done about a failure any more, so a missing
// file and a filesystem error are logged and do not interrupt the exit.
void RemovePidFile(const ArgsManager& args)
{
    try {
        // fs::remove returns false for a file that is not there and throws for real errors, which
        // is why there are two log lines.
        if (!fs::remove(GetPidFile(args))) {
            LogPrintf("%s: Unable to remove PID file: File does not exist\n", __func__);
        }
    } catch (const fs::filesystem_error& e) {
        LogPrintf("%s: Unable to remove PID file: %s\n", __func__, fsbridge::get_filesystem_error_message(e));
    }
}

} // namespace

// Shared by CreatePidFile and RemovePidFile, so that both derive the same path from -pid. A
// relative value is placed under the data directory of the chosen network.
fs::path GetPidFile(const ArgsManager& args)
{
    return AbsPathForConfigVal(fs::path(args.GetArg("-pid", QRV_PID_FILENAME)));
}

// ============================================================================
// Budgets
// ============================================================================

CacheSizes CalculateCacheSizes(const ArgsManager& args, size_t n_filter_indexes)
{
    // Splits one budget, -dbcache, among the databases and the coins in memory. Each share is
    // taken from what the earlier ones left, so the order of the steps is part of the result, and
    // the last share takes the whole remainder. The parts therefore add up to exactly the clamped
    // budget in bytes.
    CacheSizes sizes;
    int64_t total = args.GetArg("-dbcache", nDefaultDbCache);
    // Clamp in MiB first: a huge value would overflow the byte count.
    total = std::clamp<int64_t>(total, nMinDbCache, nMaxDbCache) * MIB;

    // An eighth of the budget at most, and less where the database's own ceiling is lower. With
    // 800 MiB in total the eighth is 100 MiB, so a ceiling below that decides, and what is not
    // used stays in total for the shares that follow.
    sizes.block_tree_db = std::min(total / 8, nMaxBlockDBCache * MIB);
    total -= sizes.block_tree_db;
    // Without -txindex the ceiling is 0, so the share is 0 and the subtraction below takes nothing
    // away. The eighth is one of what the block index left, not of the original budget.
    sizes.tx_index = std::min(total / 8, args.GetBoolArg("-txindex", DEFAULT_TXINDEX) ? nMaxTxIndexCache * MIB : 0);
    total -= sizes.tx_index;
    // The test also guards the division below against zero filter types.
    if (n_filter_indexes > 0) {
        const int64_t max_cache = std::min(total / 8, MAX_FILTER_INDEX_CACHE * MIB);
        // Equal shares, rounded down. With 400 MiB left and two filter types, max_cache is 50 MiB,
        // each index gets 25 MiB and 350 MiB remain. Subtracting the product rather than max_cache
        // keeps the bytes lost to rounding in the budget.
        sizes.filter_index = max_cache / static_cast<int64_t>(n_filter_indexes);
        total -= sizes.filter_index * static_cast<int64_t>(n_filter_indexes);
    }
    // The smallest of three limits. Below 32 MiB the half is the smaller: of 16 MiB the database
    // gets 8. Above it the quarter plus 8 MiB is: of 400 MiB that gives 108 rather than 200,
    // unless the fixed ceiling is lower still. At 32 MiB both give 16.
    sizes.coins_db = std::min({total / 2, total / 4 + 8 * MIB, nMaxCoinsDBCache * MIB});
    total -= sizes.coins_db;
    sizes.coins = total;
    return sizes;
}

// Reports the split that CalculateCacheSizes made. The sizes are bytes and are printed as MiB. The
// transaction index is listed only when it is on, and the filter types each show the same
// per-index share.
void LogCacheSizes(const ArgsManager& args, const CacheSizes& sizes, const std::set<BlockFilterType>& filter_types)
{
    const auto in_mib = [](int64_t bytes) { return bytes * (1.0 / MIB); };
    LogPrintf("Cache configuration:\n");
    LogPrintf("* Using %.1f MiB for block index database\n", in_mib(sizes.block_tree_db));
    if (args.GetBoolArg("-txindex", DEFAULT_TXINDEX)) {
        LogPrintf("* Using %.1f MiB for transaction index database\n", in_mib(sizes.tx_index));
    }
    for (BlockFilterType filter_type : filter_types) {
        LogPrintf("* Using %.1f MiB for %s block filter index database\n", in_mib(sizes.filter_index),
                  BlockFilterTypeName(filter_type));
    }
    LogPrintf("* Using %.1f MiB for chain state database\n", in_mib(sizes.coins_db));
    // -maxmempool counts in units of 1,000,000 bytes while the log line prints MiB, so a setting
    // of 300 appears as 286.1. The value is reported only and takes no part in the cache split.
    const int64_t mempool_size_max = args.GetArg("-maxmempool", DEFAULT_MAX_MEMPOOL_SIZE) * 1000000;
    LogPrintf("* Using %.1f MiB for in-memory UTXO set (plus up to %.1f MiB of unused mempool space)\n",
              in_mib(sizes.coins), in_mib(mempool_size_max));
}

// Turns -par into the number of extra threads. Zero or less counts back from the cores: with 8
// cores, 0 gives 7 extra threads and -2 gives 5, while 1 gives none, which also leaves the early
// block check unused. A result below 0, as from -20 on 8 cores, becomes 0, and
// MAX_SCRIPTCHECK_THREADS caps the rest.
int ScriptCheckThreads(int par, int cores)
{
    if (par <= 0) par += cores;
    // The validating thread checks scripts too.
    return std::clamp(par - 1, 0, MAX_SCRIPTCHECK_THREADS);
}

// The number of peers the descriptors allow. FD_RESERVE is 150 + 8 = 158, so with 1024 descriptors
// and one bind a wish for 125 peers is granted in full, while with 200 descriptors 200 - 1 - 158 =
// 41 remain. With 150 descriptors the difference is negative and the answer is 0.
int MaxConnectionsForDescriptors(int user_max, int fd_available, int binds)
{
    // A negative wish counts as no peers at all, and from here on the value can only shrink.
    int max_connections = std::max(user_max, 0);
    max_connections = std::max(std::min(max_connections, fd_available - binds - FD_RESERVE), 0);
    // Between MIN_CORE_FILEDESCRIPTORS and FD_RESERVE descriptors the
    // subtraction below would go negative: no connections then.
    return std::max(std::min(fd_available - FD_RESERVE, max_connections), 0);
}

// What peers, files and databases leave for RPC callers. With 1024 descriptors, 125 peers and one
// bind, peers take 134 and files 150 + 204 = 354, which leaves 536. With 200 descriptors and 41
// peers the sum is 50 + 190 and the difference is -40, so the minimum of 16 applies.
int RPCConnectionsForDescriptors(int fd_available, int max_connections, int binds)
{
    // Computed in 64 bits: max_connections may lie near the top of int, and adding the binds and
    // the added-node reserve to it must not wrap around.
    const int64_t peers = int64_t{max_connections} + binds + MAX_ADDNODE_RESERVE;
    const int64_t files = MIN_CORE_FILEDESCRIPTORS + fd_available / LEVELDB_FD_DIVISOR;
    return static_cast<int>(std::max<int64_t>(fd_available - peers - files, MIN_RPC_CONNECTIONS));
}

// Full-relay connections are served first and block-relay-only ones get what is left. When
// max_connections does not exceed the full-relay maximum, the second number is therefore 0. The
// two together stay within max_connections as long as it is not negative, which
// MaxConnectionsForDescriptors ensures.
OutboundSlots ComputeOutboundSlots(int max_connections)
{
    OutboundSlots slots;
    slots.full_relay = std::min(MAX_OUTBOUND_FULL_RELAY_CONNECTIONS, max_connections);
    slots.block_relay = std::min(MAX_BLOCK_RELAY_ONLY_CONNECTIONS, max_connections - slots.full_relay);
    return slots;
}

// ============================================================================
// Option table
// ============================================================================

void SetupServerArgs(NodeContext& node)
{
    // The context must be fresh. Shutdown sets node.args back to null as one of its last steps, so
    // the same context can be set up again after a complete shutdown but not while it is in use.
    assert(!node.args);
    node.args = &gArgs;
    AddServerArgs(gArgs);
}

// Registers the options this program accepts, with help text, flags and category. It reads no
// option values for the node's own settings: defaults printed in the help are repeated where the
// option is read, so a changed default has to go through the shared constant to keep both in step.
void AddServerArgs(ArgsManager& argsman)
{
    SetupHelpOptions(argsman);
    argsman.AddArg("-help-debug", "Print help message with debugging options and exit", ArgsManager::ALLOW_ANY,
                   OptionsCategory::DEBUG_TEST);

    // Parameter sets of the four networks are built here for the sake of the help text, which
    // quotes ports, assumed-valid blocks and work thresholds per network. They do not select the
    // network the node will run on.
    const auto defaultBaseParams = CreateBaseChainParams(CBaseChainParams::MAIN);
    const auto testnetBaseParams = CreateBaseChainParams(CBaseChainParams::TESTNET);
    const auto signetBaseParams = CreateBaseChainParams(CBaseChainParams::SIGNET);
    const auto regtestBaseParams = CreateBaseChainParams(CBaseChainParams::REGTEST);
    const auto defaultChainParams = CreateChainParams(argsman, CBaseChainParams::MAIN);
    const auto testnetChainParams = CreateChainParams(argsman, CBaseChainParams::TESTNET);
    const auto signetChainParams = CreateChainParams(argsman, CBaseChainParams::SIGNET);
    const auto regtestChainParams = CreateChainParams(argsman, CBaseChainParams::REGTEST);

    // Registered by the graphical program under its own category; hidden
    // here so that a configuration file shared with it stays valid.
    std::vector<std::string> hidden_args = {"-dbcrashratio", "-forcecompactdb", "-choosedatadir", "-lang=<lang>",
                                            "-min",          "-resetguisettings", "-splash",      "-uiplatform"};

    // Short names for the two flag combinations used most in the table. The second adds
    // DEBUG_ONLY, which sets an option apart as one for debugging.
    const auto ANY = ArgsManager::ALLOW_ANY;
    const auto ANY_DEBUG = ArgsManager::ALLOW_ANY | ArgsManager::DEBUG_ONLY;

    // -- Options -------------------------------------------------------------
    argsman.AddArg("-version", "Print version and exit", ANY, OptionsCategory::OPTIONS);
    argsman.AddArg("-alertnotify=<cmd>",
                   "Execute command when a relevant alert is received or we see a really long fork (%s in cmd is "
                   "replaced by message)",
                   ANY, OptionsCategory::OPTIONS);
    argsman.AddArg("-assumevalid=<hex>",
                   strprintf("If this block is in the chain assume that it and its ancestors are valid and "
                             "potentially skip their script verification (0 to verify all, default: %s, testnet: %s, "
                             "signet: %s)",
                             defaultChainParams->GetConsensus().defaultAssumeValid.GetHex(),
                             testnetChainParams->GetConsensus().defaultAssumeValid.GetHex(),
                             signetChainParams->GetConsensus().defaultAssumeValid.GetHex()),
                   ANY, OptionsCategory::OPTIONS);
    argsman.AddArg("-blocksdir=<dir>", "Specify directory to hold blocks subdirectory for *.dat files (default: <datadir>)",
                   ANY, OptionsCategory::OPTIONS);
    argsman.AddArg("-blocknotify=<cmd>", "Execute command when the best block changes (%s in cmd is replaced by block hash)",
                   ANY, OptionsCategory::OPTIONS);
    argsman.AddArg("-blockreconstructionextratxn=<n>",
                   strprintf("Extra transactions to keep in memory for compact block reconstructions (default: %u)",
                             DEFAULT_BLOCK_RECONSTRUCTION_EXTRA_TXN),
                   ANY, OptionsCategory::OPTIONS);
    argsman.AddArg("-blocksonly",
                   strprintf("Whether to reject transactions from network peers. Automatic broadcast and rebroadcast "
                             "of any transactions from inbound peers is disabled, unless the peer has the "
                             "'forcerelay' permission. RPC transactions are not affected. (default: %u)",
                             DEFAULT_BLOCKSONLY),
                   ANY, OptionsCategory::OPTIONS);
    argsman.AddArg("-conf=<file>",
                   strprintf("Specify path to read-only configuration file. Relative paths will be prefixed by "
                             "datadir location. (default: %s)",
                             VALTRIN_CONF_FILENAME),
                   ANY, OptionsCategory::OPTIONS);
    argsman.AddArg("-datadir=<dir>", "Specify data directory", ANY, OptionsCategory::OPTIONS);
    argsman.AddArg("-dbbatchsize",
                   strprintf("Maximum database write batch size in bytes (default: %u)", nDefaultDbBatchSize),
                   ANY_DEBUG, OptionsCategory::OPTIONS);
    argsman.AddArg("-dbcache=<n>",
                   strprintf("Maximum database cache size <n> MiB (%d to %d, default: %d). In addition, unused "
                             "mempool memory is shared for this cache (see -maxmempool).",
                             nMinDbCache, nMaxDbCache, nDefaultDbCache),
                   ANY, OptionsCategory::OPTIONS);
    argsman.AddArg("-debuglogfile=<file>",
                   strprintf("Specify location of debug log file. Relative paths will be prefixed by a net-specific "
                             "datadir location. (-nodebuglogfile to disable; default: %s)",
                             DEFAULT_DEBUGLOGFILE),
                   ANY, OptionsCategory::OPTIONS);
    argsman.AddArg("-feefilter", strprintf("Tell other nodes to filter invs to us by our mempool min fee (default: %u)",
                                           DEFAULT_FEEFILTER),
                   ANY_DEBUG, OptionsCategory::OPTIONS);
    argsman.AddArg("-includeconf=<file>",
                   "Specify additional configuration file, relative to the -datadir path (only useable from "
                   "configuration file, not command line)",
                   ANY, OptionsCategory::OPTIONS);
    argsman.AddArg("-loadblock=<file>", "Imports blocks from external file on startup", ANY, OptionsCategory::OPTIONS);
    argsman.AddArg("-maxmempool=<n>",
                   strprintf("Keep the transaction memory pool below <n> megabytes (default: %u)",
                             DEFAULT_MAX_MEMPOOL_SIZE),
                   ANY, OptionsCategory::OPTIONS);
    argsman.AddArg("-maxorphantx=<n>",
                   strprintf("Keep at most <n> unconnectable transactions in memory (default: %u)",
                             DEFAULT_MAX_ORPHAN_TRANSACTIONS),
                   ANY, OptionsCategory::OPTIONS);
    argsman.AddArg("-mempoolexpiry=<n>",
                   strprintf("Do not keep transactions in the mempool longer than <n> hours (default: %u)",
                             DEFAULT_MEMPOOL_EXPIRY),
                   ANY, OptionsCategory::OPTIONS);
    argsman.AddArg("-mempoolreplacement",
                   strprintf("Enable transaction replacement in the memory pool (default: %u)",
                             DEFAULT_ENABLE_REPLACEMENT),
                   0, OptionsCategory::NODE_RELAY);
    argsman.AddArg("-minimumchainwork=<hex>",
                   strprintf("Minimum work assumed to exist on a valid chain in hex (default: %s, testnet: %s, "
                             "signet: %s)",
                             defaultChainParams->GetConsensus().nMinimumChainWork.GetHex(),
                             testnetChainParams->GetConsensus().nMinimumChainWork.GetHex(),
                             signetChainParams->GetConsensus().nMinimumChainWork.GetHex()),
                   ANY_DEBUG, OptionsCategory::OPTIONS);
    argsman.AddArg("-par=<n>",
                   strprintf("Set the number of script verification threads (%u to %d, 0 = auto, <0 = leave that "
                             "many cores free, default: %d)",
                             -GetNumCores(), MAX_SCRIPTCHECK_THREADS, DEFAULT_SCRIPTCHECK_THREADS),
                   ANY, OptionsCategory::OPTIONS);
    argsman.AddArg("-persistmempool",
                   strprintf("Whether to save the mempool on shutdown and load on restart (default: %u)",
                             DEFAULT_PERSIST_MEMPOOL),
                   ANY, OptionsCategory::OPTIONS);
    argsman.AddArg("-pid=<file>",
                   strprintf("Specify pid file. Relative paths will be prefixed by a net-specific datadir location. "
                             "(default: %s)",
                             QRV_PID_FILENAME),
                   ANY, OptionsCategory::OPTIONS);
    // MIN_DISK_SPACE_FOR_BLOCK_FILES is in bytes, and the two divisions turn it into the MiB that
    // the option counts in. AppInitParameterInteraction enforces the same minimum and treats 1 as
    // manual pruning, so text and check must change together.
    argsman.AddArg("-prune=<n>",
                   strprintf("Reduce storage requirements by enabling pruning (deleting) of old blocks. This allows "
                             "the pruneblockchain RPC to be called to delete specific blocks, and enables automatic "
                             "pruning of old blocks if a target size in MiB is provided. This mode is incompatible "
                             "with -txindex and -rescan. Warning: Reverting this setting requires re-downloading the "
                             "entire blockchain. (default: 0 = disable pruning blocks, 1 = allow manual pruning via "
                             "RPC, >=%u = automatically prune block files to stay under the specified target size "
                             "in MiB)",
                             MIN_DISK_SPACE_FOR_BLOCK_FILES / 1024 / 1024),
                   ANY, OptionsCategory::OPTIONS);
    argsman.AddArg("-reindex", "Rebuild chain state and block index from the blk*.dat files on disk", ANY,
                   OptionsCategory::OPTIONS);
    argsman.AddArg("-reindex-chainstate",
                   "Rebuild chain state from the currently indexed blocks. When in pruning mode or if blocks on "
                   "disk might be corrupted, use full -reindex instead.",
                   ANY, OptionsCategory::OPTIONS);
    argsman.AddArg("-settings=<file>",
                   strprintf("Specify path to dynamic settings data file. Can be disabled with -nosettings. File is "
                             "written at runtime and not meant to be edited by users (use %s instead for custom "
                             "settings). Relative paths will be prefixed by datadir location. (default: %s)",
                             VALTRIN_CONF_FILENAME, VALTRIN_SETTINGS_FILENAME),
                   ANY, OptionsCategory::OPTIONS);
    argsman.AddArg("-startupnotify=<cmd>", "Execute command on startup.", ANY, OptionsCategory::OPTIONS);
    argsman.AddArg("-sysperms",
                   "Create new files with system default permissions, instead of umask 077 (only effective with "
                   "disabled wallet functionality)",
                   ANY, OptionsCategory::OPTIONS);
    argsman.AddArg("-txindex",
                   strprintf("Maintain a full transaction index, used by the getrawtransaction rpc call (default: %u)",
                             DEFAULT_TXINDEX),
                   ANY, OptionsCategory::OPTIONS);
    argsman.AddArg("-blockfilterindex=<type>",
                   strprintf("Maintain an index of compact filters by block (default: %s, values: %s).",
                             DEFAULT_BLOCKFILTERINDEX, ListBlockFilterTypes()) +
                       " If <type> is not supplied or if <type> = 1, indexes for all known types are enabled.",
                   ANY, OptionsCategory::OPTIONS);

    // -- Connection options ------------------------------------------------------
    argsman.AddArg("-addnode=<ip>",
                   "Add a node to connect to and attempt to keep the connection open (see the `addnode` RPC command "
                   "help for more info). This option can be specified multiple times to add multiple nodes.",
                   ANY | ArgsManager::NETWORK_ONLY, OptionsCategory::CONNECTION);
    argsman.AddArg("-asmap=<file>",
                   strprintf("Specify asn mapping used for bucketing of the peers (default: %s). Relative paths will "
                             "be prefixed by the net-specific datadir location.",
                             DEFAULT_ASMAP_FILENAME),
                   ANY, OptionsCategory::CONNECTION);
    argsman.AddArg("-bantime=<n>",
                   strprintf("Default duration (in seconds) of manually configured bans (default: %u)",
                             DEFAULT_MISBEHAVING_BANTIME),
                   ANY, OptionsCategory::CONNECTION);
    argsman.AddArg("-bind=<addr>[:<port>][=onion]",
                   strprintf("Bind to given address and always listen on it (default: 0.0.0.0). Use [host]:port "
                             "notation for IPv6. Append =onion to tag any incoming connections to that address and "
                             "port as incoming Tor connections (default: 127.0.0.1:%u=onion, testnet: "
                             "127.0.0.1:%u=onion, signet: 127.0.0.1:%u=onion, regtest: 127.0.0.1:%u=onion)",
                             defaultBaseParams->OnionServiceTargetPort(), testnetBaseParams->OnionServiceTargetPort(),
                             signetBaseParams->OnionServiceTargetPort(), regtestBaseParams->OnionServiceTargetPort()),
                   ANY | ArgsManager::NETWORK_ONLY, OptionsCategory::CONNECTION);
    argsman.AddArg("-connect=<ip>",
                   "Connect only to the specified node; -noconnect disables automatic connections (the rules for "
                   "this peer are the same as for -addnode). This option can be specified multiple times to "
                   "connect to multiple nodes.",
                   ANY | ArgsManager::NETWORK_ONLY, OptionsCategory::CONNECTION);
    argsman.AddArg("-discover", "Discover own IP addresses (default: 1 when listening and no -externalip or -proxy)",
                   ANY, OptionsCategory::CONNECTION);
    argsman.AddArg("-dns",
                   strprintf("Allow DNS lookups for -addnode, -seednode and -connect (default: %u)",
                             DEFAULT_NAME_LOOKUP),
                   ANY, OptionsCategory::CONNECTION);
    argsman.AddArg("-dnsseed",
                   "Query for peer addresses via DNS lookup, if low on addresses (default: 1 unless -connect used)",
                   ANY, OptionsCategory::CONNECTION);
    argsman.AddArg("-externalip=<ip>", "Specify your own public address", ANY, OptionsCategory::CONNECTION);
    argsman.AddArg("-forcednsseed",
                   strprintf("Always query for peer addresses via DNS lookup (default: %u)", DEFAULT_FORCEDNSSEED),
                   ANY, OptionsCategory::CONNECTION);
    argsman.AddArg("-listen", "Accept connections from outside (default: 1 if no -proxy or -connect)", ANY,
                   OptionsCategory::CONNECTION);
    argsman.AddArg("-listenonion",
                   strprintf("Automatically create Tor onion service (default: %d)", DEFAULT_LISTEN_ONION), ANY,
                   OptionsCategory::CONNECTION);
    argsman.AddArg("-maxconnections=<n>",
                   strprintf("Maintain at most <n> connections to peers (default: %u)", DEFAULT_MAX_PEER_CONNECTIONS),
                   ANY, OptionsCategory::CONNECTION);
    argsman.AddArg("-maxreceivebuffer=<n>",
                   strprintf("Maximum per-connection receive buffer, <n>*1000 bytes (default: %u)",
                             DEFAULT_MAXRECEIVEBUFFER),
                   ANY, OptionsCategory::CONNECTION);
    argsman.AddArg("-maxsendbuffer=<n>",
                   strprintf("Maximum per-connection send buffer, <n>*1000 bytes (default: %u)", DEFAULT_MAXSENDBUFFER),
                   ANY, OptionsCategory::CONNECTION);
    argsman.AddArg("-maxtimeadjustment",
                   strprintf("Maximum allowed median peer time offset adjustment. Local perspective of time may be "
                             "influenced by peers forward or backward by this amount. (default: %u seconds)",
                             DEFAULT_MAX_TIME_ADJUSTMENT),
                   ANY, OptionsCategory::CONNECTION);
    argsman.AddArg("-maxuploadtarget=<n>",
                   strprintf("Tries to keep outbound traffic under the given target (in MiB per 24h). Limit does not "
                             "apply to peers with 'download' permission. 0 = no limit (default: %d)",
                             DEFAULT_MAX_UPLOAD_TARGET),
                   ANY, OptionsCategory::CONNECTION);
    argsman.AddArg("-onion=<ip:port>",
                   "Use separate SOCKS5 proxy to reach peers via Tor onion services, set -noonion to disable "
                   "(default: -proxy)",
                   ANY, OptionsCategory::CONNECTION);
    argsman.AddArg("-onlynet=<net>",
                   "Make outgoing connections only through network <net> (ipv4, ipv6 or onion). Incoming "
                   "connections are not affected by this option. This option can be specified multiple times to "
                   "allow multiple networks.",
                   ANY, OptionsCategory::CONNECTION);
    argsman.AddArg("-peerbloomfilters",
                   strprintf("Support filtering of blocks and transaction with bloom filters (default: %u)",
                             DEFAULT_PEERBLOOMFILTERS),
                   ANY, OptionsCategory::CONNECTION);
    argsman.AddArg("-peerblockfilters",
                   strprintf("Serve compact block filters to peers per BIP 157 (default: %u)", DEFAULT_PEERBLOCKFILTERS),
                   ANY, OptionsCategory::CONNECTION);
    argsman.AddArg("-permitbaremultisig",
                   strprintf("Relay non-P2SH multisig (default: %u)", DEFAULT_PERMIT_BAREMULTISIG), ANY,
                   OptionsCategory::CONNECTION);
    argsman.AddArg("-port=<port>",
                   strprintf("Listen for connections on <port>. Nodes not using the default ports (default: %u, "
                             "testnet: %u, signet: %u, regtest: %u) are unlikely to get incoming connections.",
                             defaultChainParams->GetDefaultPort(), testnetChainParams->GetDefaultPort(),
                             signetChainParams->GetDefaultPort(), regtestChainParams->GetDefaultPort()),
                   ANY | ArgsManager::NETWORK_ONLY, OptionsCategory::CONNECTION);
    argsman.AddArg("-proxy=<ip:port>", "Connect through SOCKS5 proxy, set -noproxy to disable (default: disabled)", ANY,
                   OptionsCategory::CONNECTION);
    argsman.AddArg("-proxyrandomize",
                   strprintf("Randomize credentials for every proxy connection. This enables Tor stream isolation "
                             "(default: %u)",
                             DEFAULT_PROXYRANDOMIZE),
                   ANY, OptionsCategory::CONNECTION);
    argsman.AddArg("-seednode=<ip>",
                   "Connect to a node to retrieve peer addresses, and disconnect. This option can be specified "
                   "multiple times to connect to multiple nodes.",
                   ANY, OptionsCategory::CONNECTION);
    argsman.AddArg("-networkactive",
                   "Enable all P2P network activity (default: 1). Can be changed by the setnetworkactive RPC command",
                   ArgsManager::ALLOW_BOOL, OptionsCategory::CONNECTION);
    argsman.AddArg("-timeout=<n>",
                   strprintf("Specify connection timeout in milliseconds (minimum: 1, default: %d)",
                             DEFAULT_CONNECT_TIMEOUT),
                   ANY, OptionsCategory::CONNECTION);
    argsman.AddArg("-peertimeout=<n>",
                   strprintf("Specify a p2p connection timeout delay in seconds. After connecting to a peer, wait "
                             "this amount of time before considering disconnection based on inactivity (minimum: 1, "
                             "default: %d)",
                             DEFAULT_PEER_CONNECT_TIMEOUT),
                   ANY_DEBUG, OptionsCategory::CONNECTION);
    argsman.AddArg("-torcontrol=<ip>:<port>",
                   strprintf("Tor control port to use if onion listening enabled (default: %s)", DEFAULT_TOR_CONTROL),
                   ANY, OptionsCategory::CONNECTION);
    argsman.AddArg("-torpassword=<pass>", "Tor control port password (default: empty)",
                   ANY | ArgsManager::SENSITIVE, OptionsCategory::CONNECTION);
    // Port mapping is not built into this program: the option is accepted
    // and does nothing.
    hidden_args.emplace_back("-upnp");
    argsman.AddArg("-whitebind=<[permissions@]addr>",
                   "Bind to the given address and add permission flags to the peers connecting to it. Use "
                   "[host]:port notation for IPv6. Allowed permissions: " +
                       Join(NET_PERMISSIONS_DOC, ", ") +
                       ". Specify multiple permissions separated by commas (default: download,noban,mempool,relay). "
                       "Can be specified multiple times.",
                   ANY, OptionsCategory::CONNECTION);
    argsman.AddArg("-whitelist=<[permissions@]IP address or network>",
                   "Add permission flags to the peers connecting from the given IP address (e.g. 1.2.3.4) or CIDR-"
                   "notated network (e.g. 1.2.3.0/24). Uses the same permissions as -whitebind. Can be specified "
                   "multiple times.",
                   ANY, OptionsCategory::CONNECTION);

    // The wallet adds its options through this interface, so the table need not know them by name.
    // Doing it here places them after the connection options and before the ZeroMQ ones.
    g_wallet_init_interface.AddWalletOptions(argsman);

    // -- ZeroMQ notification options ---------------------------------------------
    argsman.AddArg("-zmqpubhashblock=<address>", "Enable publish hash block in <address>", ANY, OptionsCategory::ZMQ);
    argsman.AddArg("-zmqpubhashtx=<address>", "Enable publish hash transaction in <address>", ANY,
                   OptionsCategory::ZMQ);
    argsman.AddArg("-zmqpubrawblock=<address>", "Enable publish raw block in <address>", ANY, OptionsCategory::ZMQ);
    argsman.AddArg("-zmqpubrawtx=<address>", "Enable publish raw transaction in <address>", ANY,
                   OptionsCategory::ZMQ);
    argsman.AddArg("-zmqpubsequence=<address>", "Enable publish hash block and tx sequence in <address>", ANY,
                   OptionsCategory::ZMQ);
    argsman.AddArg("-zmqpubhashblockhwm=<n>",
                   strprintf("Set publish hash block outbound message high water mark (default: %d)",
                             CZMQAbstractNotifier::DEFAULT_ZMQ_SNDHWM),
                   ANY, OptionsCategory::ZMQ);
    argsman.AddArg("-zmqpubhashtxhwm=<n>",
                   strprintf("Set publish hash transaction outbound message high water mark (default: %d)",
                             CZMQAbstractNotifier::DEFAULT_ZMQ_SNDHWM),
                   ANY, OptionsCategory::ZMQ);
    argsman.AddArg("-zmqpubrawblockhwm=<n>",
                   strprintf("Set publish raw block outbound message high water mark (default: %d)",
                             CZMQAbstractNotifier::DEFAULT_ZMQ_SNDHWM),
                   ANY, OptionsCategory::ZMQ);
    argsman.AddArg("-zmqpubrawtxhwm=<n>",
                   strprintf("Set publish raw transaction outbound message high water mark (default: %d)",
                             CZMQAbstractNotifier::DEFAULT_ZMQ_SNDHWM),
                   ANY, OptionsCategory::ZMQ);
    argsman.AddArg("-zmqpubsequencehwm=<n>",
                   strprintf("Set publish hash sequence message high water mark (default: %d)", CZMQAbstractNotifier::DEFAULT_ZMQ_SNDHWM),
                   ANY, OptionsCategory::ZMQ);

    // -- Debugging/Testing options -------------------------------------------------
    argsman.AddArg("-checkblocks=<n>",
                   strprintf("How many blocks to check at startup (default: %u, 0 = all)", DEFAULT_CHECKBLOCKS),
                   ANY_DEBUG, OptionsCategory::DEBUG_TEST);
    argsman.AddArg("-checklevel=<n>",
                   strprintf("How thorough the block verification of -checkblocks is: %s (0-4, default: %u)",
                             Join(CHECKLEVEL_DOC, ", "), DEFAULT_CHECKLEVEL),
                   ANY_DEBUG, OptionsCategory::DEBUG_TEST);
    argsman.AddArg("-checkblockindex",
                   strprintf("Do a consistency check for the block tree, chainstate, and other validation data "
                             "structures occasionally. (default: %u, regtest: %u)",
                             defaultChainParams->DefaultConsistencyChecks(),
                             regtestChainParams->DefaultConsistencyChecks()),
                   ANY_DEBUG, OptionsCategory::DEBUG_TEST);
    argsman.AddArg("-checkmempool=<n>",
                   strprintf("Run checks every <n> transactions (default: %u, regtest: %u)",
                             defaultChainParams->DefaultConsistencyChecks(),
                             regtestChainParams->DefaultConsistencyChecks()),
                   ANY_DEBUG, OptionsCategory::DEBUG_TEST);
    // The checkpoints are keyed by height in ascending order, so the last element is the highest
    // one. The test for an empty map is needed because rbegin() of an empty map may not be
    // dereferenced; the text then says block 0.
    const auto& checkpoints = defaultChainParams->Checkpoints().mapCheckpoints;
    argsman.AddArg("-checkpoints",
                   strprintf("Enable rejection of any forks from the known historical chain until block %s "
                             "(default: %u)",
                             checkpoints.empty() ? 0 : checkpoints.rbegin()->first, DEFAULT_CHECKPOINTS_ENABLED),
                   ANY_DEBUG, OptionsCategory::DEBUG_TEST);
    argsman.AddArg("-deprecatedrpc=<method>", "Allows deprecated RPC method(s) to be used", ANY_DEBUG,
                   OptionsCategory::DEBUG_TEST);
    argsman.AddArg("-dropmessagestest=<n>", "Randomly drop 1 of every <n> network messages", ANY_DEBUG,
                   OptionsCategory::DEBUG_TEST);
    argsman.AddArg("-stopafterblockimport",
                   strprintf("Stop running after importing blocks from disk (default: %u)",
                             DEFAULT_STOPAFTERBLOCKIMPORT),
                   ANY_DEBUG, OptionsCategory::DEBUG_TEST);
    argsman.AddArg("-stopatheight",
                   strprintf("Stop running after reaching the given height in the main chain (default: %u)",
                             DEFAULT_STOPATHEIGHT),
                   ANY_DEBUG, OptionsCategory::DEBUG_TEST);
    argsman.AddArg("-limitancestorcount=<n>",
                   strprintf("Do not accept transactions if number of in-mempool ancestors is <n> or more "
                             "(default: %u)",
                             DEFAULT_ANCESTOR_LIMIT),
                   ANY_DEBUG, OptionsCategory::DEBUG_TEST);
    argsman.AddArg("-limitancestorsize=<n>",
                   strprintf("Do not accept transactions whose size with all in-mempool ancestors exceeds <n> "
                             "kilobytes (default: %u)",
                             DEFAULT_ANCESTOR_SIZE_LIMIT),
                   ANY_DEBUG, OptionsCategory::DEBUG_TEST);
    argsman.AddArg("-limitdescendantcount=<n>",
                   strprintf("Do not accept transactions if any ancestor would have <n> or more in-mempool "
                             "descendants (default: %u)",
                             DEFAULT_DESCENDANT_LIMIT),
                   ANY_DEBUG, OptionsCategory::DEBUG_TEST);
    argsman.AddArg("-limitdescendantsize=<n>",
                   strprintf("Do not accept transactions if any ancestor would have more than <n> kilobytes of "
                             "in-mempool descendants (default: %u).",
                             DEFAULT_DESCENDANT_SIZE_LIMIT),
                   ANY_DEBUG, OptionsCategory::DEBUG_TEST);
    argsman.AddArg("-addrmantest", "Allows to test address relay on localhost", ANY_DEBUG,
                   OptionsCategory::DEBUG_TEST);
    argsman.AddArg("-debug=<category>",
                   "Output debugging information (default: -nodebug, supplying <category> is optional). If "
                   "<category> is not supplied or if <category> = 1, output all debugging information. <category> "
                   "can be: " +
                       LogInstance().LogCategoriesString() + ".",
                   ANY, OptionsCategory::DEBUG_TEST);
    argsman.AddArg("-debugexclude=<category>",
                   "Exclude debugging information for a category. Can be used in conjunction with -debug=1 to output "
                   "debug logs for all categories except one or more specified categories.",
                   ANY, OptionsCategory::DEBUG_TEST);
    argsman.AddArg("-logips", strprintf("Include IP addresses in debug output (default: %u)", DEFAULT_LOGIPS), ANY,
                   OptionsCategory::DEBUG_TEST);
    argsman.AddArg("-logtimestamps",
                   strprintf("Prepend debug output with timestamp (default: %u)", DEFAULT_LOGTIMESTAMPS), ANY,
                   OptionsCategory::DEBUG_TEST);
    argsman.AddArg("-logthreadnames",
                   strprintf("Prepend debug output with name of the originating thread (only available on platforms "
                             "supporting thread_local) (default: %u)",
                             DEFAULT_LOGTHREADNAMES),
                   ANY, OptionsCategory::DEBUG_TEST);
    argsman.AddArg("-logtimemicros",
                   strprintf("Add microsecond precision to debug timestamps (default: %u)", DEFAULT_LOGTIMEMICROS),
                   ANY_DEBUG, OptionsCategory::DEBUG_TEST);
    argsman.AddArg("-mocktime=<n>", "Replace actual time with " + UNIX_EPOCH_TIME + " (default: 0)",
                   ANY_DEBUG, OptionsCategory::DEBUG_TEST);
    argsman.AddArg("-maxsigcachesize=<n>",
                   strprintf("Limit sum of signature cache and script execution cache sizes to <n> MiB (default: %u)",
                             DEFAULT_MAX_SIG_CACHE_SIZE),
                   ANY_DEBUG, OptionsCategory::DEBUG_TEST);
    argsman.AddArg("-maxtipage=<n>",
                   strprintf("Maximum tip age in seconds to consider node in initial block download (default: %u)",
                             DEFAULT_MAX_TIP_AGE),
                   ANY_DEBUG, OptionsCategory::DEBUG_TEST);
    argsman.AddArg("-printpriority",
                   strprintf("Log transaction fee per kB when mining blocks (default: %u)", DEFAULT_PRINTPRIORITY),
                   ANY_DEBUG, OptionsCategory::DEBUG_TEST);
    argsman.AddArg("-printtoconsole",
                   "Send trace/debug info to console (default: 1 when no -daemon. To disable logging to file, set "
                   "-nodebuglogfile)",
                   ANY, OptionsCategory::DEBUG_TEST);
    argsman.AddArg("-shrinkdebugfile", "Shrink debug.log file on client startup (default: 1 when no -debug)", ANY,
                   OptionsCategory::DEBUG_TEST);
    argsman.AddArg("-uacomment=<cmt>", "Append comment to the user agent string", ANY, OptionsCategory::DEBUG_TEST);

    SetupChainParamsBaseOptions(argsman);

    // -- Node relay options ---------------------------------------------------------
    argsman.AddArg("-acceptnonstdtxn",
                   strprintf("Relay and mine \"non-standard\" transactions (%sdefault: %u)", "testnet/regtest only; ",
                             !testnetChainParams->RequireStandard()),
                   ANY_DEBUG, OptionsCategory::NODE_RELAY);
    argsman.AddArg("-incrementalrelayfee=<amt>",
                   strprintf("Fee rate (in %s/kB) used to define cost of relay, used for mempool limiting and BIP 125 "
                             "replacement. (default: %s)",
                             CURRENCY_UNIT, FormatMoney(DEFAULT_INCREMENTAL_RELAY_FEE)),
                   ANY_DEBUG, OptionsCategory::NODE_RELAY);
    argsman.AddArg("-dustrelayfee=<amt>",
                   strprintf("Fee rate (in %s/kB) used to define dust, the value of an output such that it will cost "
                             "more than its value in fees at this fee rate to spend it. (default: %s)",
                             CURRENCY_UNIT, FormatMoney(DUST_RELAY_TX_FEE)),
                   ANY_DEBUG, OptionsCategory::NODE_RELAY);
    argsman.AddArg("-bytespersigop",
                   strprintf("Equivalent bytes per sigop in transactions for relay and mining (default: %u)",
                             DEFAULT_BYTES_PER_SIGOP),
                   ANY, OptionsCategory::NODE_RELAY);
    argsman.AddArg("-datacarrier",
                   strprintf("Relay and mine data carrier transactions (default: %u)", DEFAULT_ACCEPT_DATACARRIER),
                   ANY, OptionsCategory::NODE_RELAY);
    argsman.AddArg("-datacarriersize",
                   strprintf("Maximum size of data in data carrier transactions we relay and mine (default: %u)",
                             MAX_OP_RETURN_RELAY),
                   ANY, OptionsCategory::NODE_RELAY);
    argsman.AddArg("-minrelaytxfee=<amt>",
                   strprintf("Fees (in %s/kB) smaller than this are considered zero fee for relaying, mining and "
                             "transaction creation (default: %s)",
                             CURRENCY_UNIT, FormatMoney(DEFAULT_MIN_RELAY_TX_FEE)),
                   ANY, OptionsCategory::NODE_RELAY);
    argsman.AddArg("-whitelistforcerelay",
                   strprintf("Add 'forcerelay' permission to whitelisted inbound peers with default permissions. This "
                             "will relay transactions even if the transactions were already in the mempool. "
                             "(default: %d)",
                             DEFAULT_WHITELISTFORCERELAY),
                   ANY, OptionsCategory::NODE_RELAY);
    argsman.AddArg("-whitelistrelay",
                   strprintf("Add 'relay' permission to whitelisted inbound peers with default permissions. This will "
                             "accept relayed transactions even when not relaying transactions (default: %d)",
                             DEFAULT_WHITELISTRELAY),
                   ANY, OptionsCategory::NODE_RELAY);

    // -- Block creation options -----------------------------------------------------
    argsman.AddArg("-blockmaxweight=<n>",
                   strprintf("Set maximum BIP141 block weight (default: %d)", DEFAULT_BLOCK_MAX_WEIGHT), ANY,
                   OptionsCategory::BLOCK_CREATION);
    argsman.AddArg("-blockmintxfee=<amt>",
                   strprintf("Set lowest fee rate (in %s/kB) for transactions to be included in block creation. "
                             "(default: %s)",
                             CURRENCY_UNIT, FormatMoney(DEFAULT_BLOCK_MIN_TX_FEE)),
                   ANY, OptionsCategory::BLOCK_CREATION);
    argsman.AddArg("-blockversion=<n>", "Override block version to test forking scenarios", ANY_DEBUG,
                   OptionsCategory::BLOCK_CREATION);

    // -- RPC server options ---------------------------------------------------------
    argsman.AddArg("-rest", strprintf("Accept public REST requests (default: %u)", DEFAULT_REST_ENABLE), ANY,
                   OptionsCategory::RPC);
    argsman.AddArg("-rpcallowip=<ip>",
                   "Allow JSON-RPC connections from specified source. Valid for <ip> are a single IP (e.g. 1.2.3.4), "
                   "a network/netmask (e.g. 1.2.3.4/255.255.255.0) or a network/CIDR (e.g. 1.2.3.4/24). This option "
                   "can be specified multiple times",
                   ANY, OptionsCategory::RPC);
    argsman.AddArg("-rpcauth=<userpw>",
                   "Username and HMAC-SHA-256 hashed password for JSON-RPC connections. The field <userpw> comes in "
                   "the format: <USERNAME>:<SALT>$<HASH>. RPC clients connect using rpcuser=<USERNAME>/"
                   "rpcpassword=<PASSWORD> pairs of arguments. This option can be specified multiple times",
                   ANY | ArgsManager::SENSITIVE, OptionsCategory::RPC);
    argsman.AddArg("-rpcbind=<addr>[:port]",
                   "Bind to given address to listen for JSON-RPC connections. Do not expose the RPC server to "
                   "untrusted networks such as the public internet! This option is ignored unless -rpcallowip is "
                   "also passed. Port is optional and overrides -rpcport. Use [host]:port notation for IPv6. This "
                   "option can be specified multiple times (default: 127.0.0.1 and ::1 i.e., localhost)",
                   ANY | ArgsManager::NETWORK_ONLY | ArgsManager::SENSITIVE, OptionsCategory::RPC);
    argsman.AddArg("-rpccookiefile=<loc>",
                   "Location of the auth cookie. Relative paths will be prefixed by a net-specific datadir location. "
                   "(default: data dir)",
                   ANY, OptionsCategory::RPC);
    argsman.AddArg("-rpcpassword=<pw>", "Password for JSON-RPC connections", ANY | ArgsManager::SENSITIVE,
                   OptionsCategory::RPC);
    argsman.AddArg("-rpcport=<port>",
                   strprintf("Listen for JSON-RPC connections on <port> (default: %u, testnet: %u, signet: %u, "
                             "regtest: %u)",
                             defaultBaseParams->RPCPort(), testnetBaseParams->RPCPort(), signetBaseParams->RPCPort(),
                             regtestBaseParams->RPCPort()),
                   ANY | ArgsManager::NETWORK_ONLY, OptionsCategory::RPC);
    argsman.AddArg("-rpcserialversion",
                   strprintf("Sets the serialization of raw transaction or block hex returned in non-verbose mode, "
                             "non-segwit(0) or segwit(1) (default: %d)",
                             DEFAULT_RPC_SERIALIZE_VERSION),
                   ANY, OptionsCategory::RPC);
    argsman.AddArg("-rpcservertimeout=<n>",
                   strprintf("Timeout during HTTP requests (default: %d)", DEFAULT_HTTP_SERVER_TIMEOUT), ANY_DEBUG,
                   OptionsCategory::RPC);
    argsman.AddArg("-rpcthreads=<n>",
                   strprintf("Set the number of threads to service RPC calls (default: %d)", DEFAULT_HTTP_THREADS),
                   ANY, OptionsCategory::RPC);
    argsman.AddArg("-rpcuser=<user>", "Username for JSON-RPC connections", ANY | ArgsManager::SENSITIVE,
                   OptionsCategory::RPC);
    argsman.AddArg("-rpcwhitelist=<whitelist>",
                   "Set a whitelist to filter incoming RPC calls for a specific user. The field <whitelist> comes in "
                   "the format: <USERNAME>:<rpc 1>,<rpc 2>,...,<rpc n>. If multiple whitelists are set for a given "
                   "user, they are set-intersected. See -rpcwhitelistdefault documentation for information on "
                   "default whitelist behavior.",
                   ANY, OptionsCategory::RPC);
    argsman.AddArg("-rpcwhitelistdefault",
                   "Sets default behavior for rpc whitelisting. Unless rpcwhitelistdefault is set to 0, if any "
                   "-rpcwhitelist is set, the rpc server acts as if all rpc users are subject to empty-unless-"
                   "otherwise-specified whitelists. If rpcwhitelistdefault is set to 1 and no -rpcwhitelist is set, "
                   "rpc server acts as if all rpc users are subject to empty whitelists.",
                   ArgsManager::ALLOW_BOOL, OptionsCategory::RPC);
    argsman.AddArg("-rpcworkqueue=<n>",
                   strprintf("Set the depth of the work queue to service RPC calls (default: %d)",
                             DEFAULT_HTTP_WORKQUEUE),
                   ANY_DEBUG, OptionsCategory::RPC);
    argsman.AddArg("-server", "Accept command line and JSON-RPC commands", ANY, OptionsCategory::RPC);

    argsman.AddArg("-daemon", "Run in the background as a daemon and accept commands", ANY, OptionsCategory::OPTIONS);

    // Added at the very end because hidden_args is still being filled further up: -upnp joins it
    // among the connection options.
    argsman.AddHiddenArgs(hidden_args);
}

// ============================================================================
// Logging and version text
// ============================================================================

std::string LicenseInfo()
{
    // The link and program names are passed as arguments rather than written into the translated
    // sentences, so the translations stay valid when they change.
    const std::string URL_SOURCE_CODE = "<" + std::string(PACKAGE_SOURCE_URL) + ">";

    return CopyrightHolders(strprintf(_("Copyright (C) %i-%i").translated, COPYRIGHT_FIRST_YEAR, COPYRIGHT_YEAR) +
                            " ") +
           "\n" + "\n" +
           strprintf(_("Please contribute if you find %s useful. Visit %s for further information about the "
                       "software.")
                         .translated,
                     PACKAGE_NAME, "<" + std::string(PACKAGE_URL) + ">") +
           "\n" + strprintf(_("The source code is available from %s.").translated, URL_SOURCE_CODE) + "\n" + "\n" +
           _("This is experimental software.").translated + "\n" +
           strprintf(_("Distributed under the MIT software license, see the accompanying file %s or %s").translated,
                     "COPYING", "<https://opensource.org/licenses/MIT>") +
           "\n";
}

void InitLogging(const ArgsManager& args)
{
    // The extension-block library's lines go into the same log, each
    // written as it stands (a "%" in it is not a format).
    LoggerAPI::Initialize([](const std::string& message) { LogPrintf("%s", message); });

    // From here on settings are stored in the logger, and no file is opened. AppInitMain opens it
    // with StartLogging, after the directory lock has been probed, so that a second instance does
    // not write into the log of the first.
    BCLog::Logger& logger = LogInstance();
    // Written as -nodebuglogfile, or -debuglogfile=0, this turns the file off. The path below is
    // still filled in, but it has no use then.
    logger.m_print_to_file = !args.IsArgNegated("-debuglogfile");
    logger.m_file_path = AbsPathForConfigVal(args.GetArg("-debuglogfile", DEFAULT_DEBUGLOGFILE));
    // The inner call supplies the default: without an explicit -printtoconsole the console gets
    // the log unless -daemon is on, as a background process has no terminal to write to.
    logger.m_print_to_console = args.GetBoolArg("-printtoconsole", !args.GetBoolArg("-daemon", false));
    logger.m_log_timestamps = args.GetBoolArg("-logtimestamps", DEFAULT_LOGTIMESTAMPS);
    logger.m_log_time_micros = args.GetBoolArg("-logtimemicros", DEFAULT_LOGTIMEMICROS);
    logger.m_log_threadnames = args.GetBoolArg("-logthreadnames", DEFAULT_LOGTHREADNAMES);

    fLogIPs = args.GetBoolArg("-logips", DEFAULT_LOGIPS);

    std::string version_string = FormatFullVersion();
    version_string += " (release build)";
    LogPrintf("%s version %s\n", PACKAGE_NAME, version_string);
}

// ============================================================================
// Parameter interaction
// ============================================================================

void InitParameterInteraction(ArgsManager& args)
{
    // An explicit -bind or -whitebind means the user wants to listen, even
    // with -connect or -proxy.
    if (args.IsArgSet("-bind")) {
        // SoftSetBoolArg changes an option only when it has no value yet and returns whether it
        // did. Two things follow for this whole function: an explicit setting of the user wins,
        // and of two rules for the same option the earlier one wins. Given -bind and -connect
        // together, -listen becomes 1 here, and the later attempt to set it to 0 has no effect and
        // logs nothing.
        if (args.SoftSetBoolArg("-listen", true))
            LogPrintf("%s: parameter interaction: -bind set -> setting -listen=1\n", __func__);
    }
    if (args.IsArgSet("-whitebind")) {
        if (args.SoftSetBoolArg("-listen", true))
            LogPrintf("%s: parameter interaction: -whitebind set -> setting -listen=1\n", __func__);
    }

    // The test is for presence, not for content, so -connect=0 takes this path as well: asking for
    // no automatic connections also turns the DNS seeds and listening off by default.
    if (args.IsArgSet("-connect")) {
        // Only the given peers: no seeds, no inbound.
        if (args.SoftSetBoolArg("-dnsseed", false))
            LogPrintf("%s: parameter interaction: -connect set -> setting -dnsseed=0\n", __func__);
        // Takes effect only if neither the user nor the bind rules above have set -listen. That is
        // why those rules have to stand first.
        if (args.SoftSetBoolArg("-listen", false))
            LogPrintf("%s: parameter interaction: -connect set -> setting -listen=0\n", __func__);
    }

    if (args.IsArgSet("-proxy")) {
        // Behind a proxy the node neither listens nor learns its address.
        if (args.SoftSetBoolArg("-listen", false))
            LogPrintf("%s: parameter interaction: -proxy set -> setting -listen=0\n", __func__);
        if (args.SoftSetBoolArg("-upnp", false))
            LogPrintf("%s: parameter interaction: -proxy set -> setting -upnp=0\n", __func__);
        if (args.SoftSetBoolArg("-discover", false))
            LogPrintf("%s: parameter interaction: -proxy set -> setting -discover=0\n", __func__);
    }

    // Reads -listen after the rules above, so it catches a value of 0 that the user gave and one
    // that -connect or -proxy has just set. Moved further up, it would miss the derived case and
    // leave -discover and -listenonion on for a node that does not listen.
    if (!args.GetBoolArg("-listen", DEFAULT_LISTEN)) {
        if (args.SoftSetBoolArg("-upnp", false))
            LogPrintf("%s: parameter interaction: -listen=0 -> setting -upnp=0\n", __func__);
        if (args.SoftSetBoolArg("-discover", false))
            LogPrintf("%s: parameter interaction: -listen=0 -> setting -discover=0\n", __func__);
        if (args.SoftSetBoolArg("-listenonion", false))
            LogPrintf("%s: parameter interaction: -listen=0 -> setting -listenonion=0\n", __func__);
    }

    if (args.IsArgSet("-externalip")) {
        // The user told us the address: do not look for others.
        if (args.SoftSetBoolArg("-discover", false))
            LogPrintf("%s: parameter interaction: -externalip set -> setting -discover=0\n", __func__);
    }

    // Stands before the rule for -whitelistforcerelay, and the first to set -whitelistrelay wins.
    // With both -blocksonly and -whitelistforcerelay on and -whitelistrelay not given, the result
    // is therefore 0.
    if (args.GetBoolArg("-blocksonly", DEFAULT_BLOCKSONLY)) {
        if (args.SoftSetBoolArg("-whitelistrelay", false))
            LogPrintf("%s: parameter interaction: -blocksonly=1 -> setting -whitelistrelay=0\n", __func__);
    }

    if (args.GetBoolArg("-whitelistforcerelay", DEFAULT_WHITELISTFORCERELAY)) {
        if (args.SoftSetBoolArg("-whitelistrelay", true))
            LogPrintf("%s: parameter interaction: -whitelistforcerelay=1 -> setting -whitelistrelay=1\n", __func__);
    }
}

// ============================================================================
// Base steps
// ============================================================================

bool AppInitBasicSetup(const ArgsManager& args)
{
    // Process-wide setup that must come before files, sockets or threads are made: the file mask
    // applies to what is created afterwards, and the signal handlers must stand before there is
    // anything that needs an orderly stop.
    if (!SetupNetworking()) return InitError(Untranslated("Initializing networking failed"));

    // Files the node creates are its user's alone. "-sysperms" keeps the
    // inherited mask, which only makes sense without wallet files.
    if (!(args.GetBoolArg("-sysperms", false) && args.GetBoolArg("-disablewallet", false))) {
        // Clears the permission bits of group and others, so a file asked for with mode 0666 is
        // created as 0600. Both -sysperms and -disablewallet are needed to skip this; either one
        // alone still gets the strict mask.
        umask(077);
    }

    // SIGTERM and SIGINT share a handler that merely requests a shutdown. The start-up steps and
    // the import thread look for that request at their own points and unwind from there.
    registerSignalHandler(SIGTERM, HandleSIGTERM);
    registerSignalHandler(SIGINT, HandleSIGTERM);
    registerSignalHandler(SIGHUP, HandleSIGHUP);

    // A peer or client closing its socket must not end the process.
    signal(SIGPIPE, SIG_IGN);

    std::set_new_handler(new_handler_terminate);
    return true;
}

namespace {

//! Every option that names a port: one that is no number from 1 to 65535 is
//! refused, rather than cut to 16 bits (another port, without a word) or
//! left in the host name for a lookup to fail on later, or never. False
//! after the error (reported), naming the option.
bool CheckPortOptions(const ArgsManager& args)
{
    // Returns what InitError returns, false, so a caller can report and leave in one statement.
    // The message quotes the value as the user wrote it, not the shortened form that was parsed.
    const auto refuse = [](const std::string& option, const std::string& value) {
        return InitError(strprintf(_("Invalid port specified in %s: '%s'"), option, value));
    };
    for (const char* option : {"-port", "-rpcport"}) {
        // An option that was not given is skipped and keeps its network's default port. One given
        // with an empty value goes on and is refused, since an empty string is no number.
        if (!args.IsArgSet(option)) continue;
        const std::string value = args.GetArg(option, "");
        int32_t port;
        // The tests run from left to right, so port is read only after ParseInt32 has filled it.
        // Parsing into 32 bits is what makes 65536 visible as too large; in 16 bits it would have
        // become 0.
        if (!ParseInt32(value, &port) || port < 1 || port > 65535) return refuse(option, value);
    }
    // Endpoints written <host>[:<port>]: "-bind" may end in "=onion",
    // "-whitebind" begins with "<permissions>@", ZeroMQ's are "tcp://..."
    // (or another transport, without a port; "*" asks for any port).
    const std::string zmq_prefix = "tcp://";
    for (const char* option_name :
         {"-addnode", "-bind", "-connect", "-externalip", "-onion", "-proxy", "-rpcbind", "-seednode", "-torcontrol",
          "-whitebind", "-zmqpubhashblock", "-zmqpubhashtx", "-zmqpubrawblock", "-zmqpubrawtx", "-zmqpubsequence"}) {
        // A std::string copy of the literal, because the code below compares it with == and
        // searches it, and both would mean something else on a char pointer.
        const std::string option = option_name;
        const bool zmq = option.rfind("-zmq", 0) == 0;
        for (const std::string& value : args.GetArgs(option)) {
            std::string endpoint = value;
            // Cuts a suffix such as "=onion", so "host:9000=onion" is checked as "host:9000".
            // Without a "=" rfind gives npos, and substr(0, npos) keeps the whole value. The
            // suffix itself is judged later, in ApplyBindOptions.
            if (option == "-bind") endpoint = endpoint.substr(0, endpoint.rfind('='));
            // Drops the permissions in front of the address. Without an "@" the sum npos + 1 wraps
            // around to 0, so the whole value is kept.
            if (option == "-whitebind") endpoint = endpoint.substr(endpoint.rfind('@') + 1);
            if (zmq) {
                // rfind with start 0 can match at the beginning only, so this is a test for the
                // prefix. Endpoints of other transports are passed over because they carry no port
                // that could be checked.
                if (endpoint.rfind(zmq_prefix, 0) != 0) continue;
                endpoint = endpoint.substr(zmq_prefix.size());
                // The wildcard must be let through before SplitHostPort sees it, which would take
                // "*" for a malformed port. The size test keeps the subtraction from wrapping on a
                // value of one character.
                if (endpoint.size() >= 2 && endpoint.compare(endpoint.size() - 2, 2, ":*") == 0) continue;
            }
            int port = 0;
            std::string host;
            // A missing port is accepted: port stays 0 and the part that later uses the endpoint
            // supplies its own default. Only a port that is written and does not parse ends here.
            if (!SplitHostPort(endpoint, port, host)) return refuse(option, value);
            // The HTTP server takes an empty host for every interface: an
            // empty value, or a port alone, would expose RPC without a
            // word. Every interface is written as such: 0.0.0.0 or ::.
            if (option == "-rpcbind" && host.empty()) {
                return InitError(strprintf(_("Invalid -rpcbind address '%s': it names no address (0.0.0.0 or :: "
                                             "listens on every interface)"),
                                           value));
            }
        }
    }
    return true;
}

//! The switches that decide what the node serves and how it runs. A value
//! that is no whole number ("-server=maybe", "-rest=yes") would read as off
//! without a word; a switch takes no value, 1 (or another whole number) or
//! 0. False after the error (reported), naming the option and the value.
bool CheckSwitchOptions(const ArgsManager& args)
{
    // Covers the four switches listed here and refuses them outright. Other switches given a word
    // are not an error; AppInitMain warns about those at the end of start-up.
    for (const char* option : {"-server", "-rest", "-listen", "-daemon"}) {
        const std::string value = args.GetArg(option, "");
        int64_t number;
        // An empty value means that the option is absent or was given as a bare switch, and both
        // are fine. Any whole number passes, so -server=2 is accepted and reads as on.
        if (!value.empty() && !ParseInt64(value, &number)) {
            return InitError(strprintf(_("Invalid value for %s: '%s' (a switch takes 1 or 0)"), option, value));
        }
    }
    return true;
}

//! Every option that takes a whole number, with the unit its help names
//! (empty for a count). Read as a number, a value that is none would be its
//! leading digits or 0 without a word: "-maxconnections=abc" no peers,
//! "-prune=2GB" 2 MiB, "-mempoolexpiry=2weeks" two hours. None of them
//! takes a unit suffix. Ports are checked apart (CheckPortOptions).
struct NumericOption {
    // Spelled with the leading dash, exactly as the option is registered, because it is passed to
    // IsArgSet and GetArg unchanged.
    const char* name;
    // Must point to a string, never be null: CheckNumericOptions reads its first character to see
    // whether there is a unit to mention.
    const char* unit;
};
// An option missing here is simply not checked, so a new numeric option needs a row of its own.
// Some names, such as -segwitheight and -keypool, are not registered by AddServerArgs directly. A
// row for an option that nobody set costs nothing, since the check skips it.
constexpr NumericOption NUMERIC_OPTIONS[] = {
    {"-blockreconstructionextratxn", ""},
    {"-dbbatchsize", "bytes"},
    {"-dbcache", "MiB"},
    {"-maxmempool", "MB"},
    {"-maxorphantx", ""},
    {"-mempoolexpiry", "hours"},
    {"-par", ""},
    {"-prune", "MiB"},
    {"-bantime", "seconds"},
    {"-maxconnections", ""},
    {"-maxreceivebuffer", "kB"},
    {"-maxsendbuffer", "kB"},
    {"-maxtimeadjustment", "seconds"},
    {"-maxuploadtarget", "MiB"},
    {"-timeout", "milliseconds"},
    {"-peertimeout", "seconds"},
    {"-zmqpubhashblockhwm", ""},
    {"-zmqpubhashtxhwm", ""},
    {"-zmqpubrawblockhwm", ""},
    {"-zmqpubrawtxhwm", ""},
    {"-zmqpubsequencehwm", ""},
    {"-checkblocks", ""},
    {"-checklevel", ""},
    {"-checkmempool", ""},
    {"-dropmessagestest", ""},
    {"-stopatheight", ""},
    {"-limitancestorcount", ""},
    {"-limitancestorsize", "kB"},
    {"-limitdescendantcount", ""},
    {"-limitdescendantsize", "kB"},
    {"-mocktime", "seconds"},
    {"-maxsigcachesize", "MiB"},
    {"-maxtipage", "seconds"},
    {"-bytespersigop", ""},
    {"-datacarriersize", "bytes"},
    {"-blockmaxweight", ""},
    {"-blockversion", ""},
    {"-rpcserialversion", ""},
    {"-rpcservertimeout", "seconds"},
    {"-rpcthreads", ""},
    {"-rpcworkqueue", ""},
    {"-segwitheight", ""},
    {"-dbcrashratio", ""},
    {"-keypool", ""},
    {"-txconfirmtarget", ""},
    {"-dblogsize", "MB"},
    {"-walletrescandelay", "milliseconds"},
};

} // namespace

// Stops at the first bad value and names it. AppInitParameterInteraction calls it before it reads
// numbers itself, so the later GetArg calls there can rely on the listed options being whole
// numbers. Ranges are not looked at here; they are the business of the code that uses the value.
bool CheckNumericOptions(const ArgsManager& args)
{
    for (const NumericOption& option : NUMERIC_OPTIONS) {
        // The value that counts, from whichever source: the command line,
        // the configuration file or the settings file (a number there, or
        // text). A negation reads as 0, as documented.
        if (!args.IsArgSet(option.name)) continue;
        const std::string value = args.GetArg(option.name, "");
        int64_t number;
        // ParseInt64 takes the whole string or fails, so "2GB" and "2weeks" are refused, and so
        // are an empty value and a number that does not fit into 64 bits.
        if (ParseInt64(value, &number)) continue;
        // An empty unit string starts with its terminating zero, which reads as false here, and
        // the sentence is then formed without a unit.
        const std::string what = *option.unit ? strprintf("a whole number of %s", option.unit) : "a whole number";
        // Escaped: the value may hold a line break or a terminal's command.
        return InitError(strprintf(_("Invalid value for %s: '%s' (%s is required)"), option.name,
                                   BCLog::LogEscapeMessage(value), what));
    }
    return true;
}

// Gives code outside this translation unit the names in the table, which itself sits in an unnamed
// namespace. The strings are copies in the order of the table.
std::vector<std::string> NumericOptionNames()
{
    std::vector<std::string> names;
    for (const NumericOption& option : NUMERIC_OPTIONS) names.emplace_back(option.name);
    return names;
}

// Checks the options against one another and stores the results in the globals that validation,
// relay and networking read. It returns false at the first error, so globals set before that point
// keep their new values; the caller is expected to end start-up and not to call the later steps.
// Warnings do not stop it.
bool AppInitParameterInteraction(const ArgsManager& args)
{
    const CChainParams& chainparams = Params();

    // -- Network-only options and unknown sections ----------------------------
    const std::string chain_name = args.GetChainName();
    if (chain_name == CBaseChainParams::SIGNET) {
        LogPrintf("Signet derived magic (message start): %s\n", HexStr(chainparams.MessageStart()));
    }

    // Collected over the whole loop, so a user with several misplaced settings sees them in one
    // message instead of one per start.
    bilingual_str errors;
    for (const auto& arg : args.GetUnsuitableSectionOnlyArgs()) {
        errors += strprintf(_("Config setting for %s only applied on %s network when in [%s] section."), arg,
                            chain_name, chain_name) +
                  Untranslated("\n");
    }
    if (!errors.empty()) return InitError(errors);

    bilingual_str warnings;
    for (const auto& section : args.GetUnrecognizedSections()) {
        warnings += strprintf(Untranslated("%s:%i ") + _("Section [%s] is not recognized."), section.m_file,
                              section.m_line, section.m_name) +
                    Untranslated("\n");
    }
    if (!warnings.empty()) InitWarning(warnings);

    // "[main]" then "testnet=1" looks like a choice of network and is none.
    for (const ChainOptionInSection& option : args.GetChainOptionsInSections()) {
        // A setting written without a value is shown without the "=" as well, so that the warning
        // matches what stands in the configuration file.
        const std::string written = option.m_key + (option.m_value.empty() ? "" : "=" + option.m_value);
        InitWarning(strprintf(Untranslated("%s:%i ") +
                                  _("%s in section [%s] is ignored: only a value outside any section chooses the "
                                    "network (the network chosen: %s)"),
                              option.m_file, option.m_line, written, option.m_section, chain_name));
    }

    // Before any of them is read.
    if (!CheckNumericOptions(args)) return false;

    // An empty path from GetBlocksDir means that no usable directory was found. It is tested
    // before the first use of the path, as the pid file, the lock and the databases come later.
    if (GetBlocksDir().empty()) {
        // The cause, as for -datadir: a file in its place, a link loop, no
        // permission to search a directory on the way.
        const std::string blocksdir = args.GetArg("-blocksdir", "");
        const std::string problem = blocksdir.empty() ? "it does not exist" : DirectoryProblem(fs::absolute(blocksdir));
        // Compares against the exact wording that DirectoryProblem uses. If that wording changes,
        // this branch is no longer taken and the user gets the second message, with the cause
        // written into it.
        if (problem == "it does not exist") {
            return InitError(strprintf(_("Specified blocks directory \"%s\" does not exist."), blocksdir));
        }
        return InitError(strprintf(_("Specified blocks directory \"%s\" cannot be used: %s."), blocksdir, problem));
    }

    // -- Indexes ---------------------------------------------------------------------
    g_enabled_filter_types.clear();
    const std::string blockfilterindex_value = args.GetArg("-blockfilterindex", DEFAULT_BLOCKFILTERINDEX);
    // The bare option and the value 1 ask for the known types together; 0, which is also the
    // default, leaves the set empty. Any other value is taken as a list of names below.
    if (blockfilterindex_value == "" || blockfilterindex_value == "1") {
        g_enabled_filter_types = AllBlockFilterTypes();
    } else if (blockfilterindex_value != "0") {
        // The option may be repeated, so the values are read one by one, and the first unknown
        // name ends start-up. The set drops a type that was named twice, which keeps the cache
        // division and the creation of indexes correct.
        for (const auto& name : args.GetArgs("-blockfilterindex")) {
            BlockFilterType filter_type;
            if (!BlockFilterTypeByName(name, filter_type)) {
                return InitError(strprintf(_("Unknown -blockfilterindex value %s."), name));
            }
            g_enabled_filter_types.insert(filter_type);
        }
    }

    if (args.GetBoolArg("-peerblockfilters", DEFAULT_PEERBLOCKFILTERS)) {
        // Looks for the basic filter in particular, so having some other type enabled would not be
        // enough. It relies on the set having been filled just above.
        if (g_enabled_filter_types.count(BlockFilterType::BASIC) != 1) {
            return InitError(_("Cannot set -peerblockfilters without -blockfilterindex."));
        }
        // Adds a bit to the services offered. Later steps add and remove others, and AppInitMain
        // copies the final value into the connection options, so changes after that copy would not
        // reach the connection manager.
        nLocalServices = ServiceFlags(nLocalServices | NODE_COMPACT_FILTERS);
    }

    // True for any value but 0, including 1 for manual pruning. A negative number passes here too
    // and is refused further down, where the target is computed.
    if (args.GetArg("-prune", 0)) {
        if (args.GetBoolArg("-txindex", DEFAULT_TXINDEX)) return InitError(_("Prune mode is incompatible with -txindex."));
        if (!g_enabled_filter_types.empty()) {
            return InitError(_("Prune mode is incompatible with -blockfilterindex."));
        }
        // The coins would be wiped and then rebuilt from block files that
        // pruning has removed. A full reindex wipes the block index too and
        // downloads what it lacks.
        if (args.GetBoolArg("-reindex-chainstate", false) && !args.GetBoolArg("-reindex", false)) {
            return InitError(_("Prune mode is incompatible with -reindex-chainstate. Use full -reindex instead."));
        }
    }

    // -- Binding, descriptors and connections -------------------------------------------
    if (!CheckSwitchOptions(args) || !CheckPortOptions(args)) return false;
    size_t nUserBind = args.GetArgs("-bind").size() + args.GetArgs("-whitebind").size();
    // InitParameterInteraction has already turned listening on for a node with binds, unless the
    // user said otherwise. When it ran first, what remains to be caught here is an explicit
    // -listen=0 next to a bind.
    if (nUserBind != 0 && !args.GetBoolArg("-listen", DEFAULT_LISTEN)) {
        return InitError(Untranslated("Cannot set -bind or -whitebind together with -listen=0"));
    }
    // The listening socket needs a descriptor even without -bind.
    const int nBind = std::max<int>(nUserBind, 1);

    // The option is 64-bit; the descriptor arithmetic below must not overflow.
    nUserMaxConnections = static_cast<int>(std::clamp<int64_t>(
        args.GetArg("-maxconnections", DEFAULT_MAX_PEER_CONNECTIONS), std::numeric_limits<int>::min(),
        std::numeric_limits<int>::max() - FD_RESERVE - nBind));
    // The clamp above left room for FD_RESERVE and the binds below the largest int, so the sum
    // passed on in the next line cannot overflow.
    nMaxConnections = std::max(nUserMaxConnections, 0);
    // Asks for the peers plus the reserve, for example 125 + 158 = 283, and gets back what the
    // system grants, which may be more or less. The calculations after this use the granted
    // number.
    nFD = RaiseFileDescriptorLimit(nMaxConnections + FD_RESERVE);
    if (nFD < MIN_CORE_FILEDESCRIPTORS) return InitError(_("Not enough file descriptors available."));
    // Starts again from the user's number instead of the value two lines up, so the comparison
    // below shows the full reduction. With 200 descriptors and one bind, a wish for 125 becomes 41
    // and the user is told so. A negative wish becomes 0 without a warning, since 0 is not less
    // than it.
    nMaxConnections = MaxConnectionsForDescriptors(nUserMaxConnections, nFD, nBind);
    if (nMaxConnections < nUserMaxConnections) {
        InitWarning(strprintf(_("Reducing -maxconnections from %d to %d, because of system limitations."),
                              nUserMaxConnections, nMaxConnections));
    }
    // RPC callers get what peers and the node's own files leave: a flood of
    // them must never take the descriptor a block file, a database or a
    // wallet needs next.
    nMaxRPCConnections = RPCConnectionsForDescriptors(nFD, nMaxConnections, nBind);

    // -- Debug categories -------------------------------------------------------------------
    if (args.IsArgSet("-debug")) {
        const std::vector<std::string> categories = args.GetArgs("-debug");
        // One "0" or "none" among the values cancels the -debug list as a whole, wherever it
        // stands in it.
        if (std::none_of(categories.begin(), categories.end(),
                         [](const std::string& cat) { return cat == "0" || cat == "none"; })) {
            for (const auto& cat : categories) {
                // An unknown name gets a warning and the rest of the list is still applied; a
                // misspelt category is no reason to refuse to start.
                if (!LogInstance().EnableCategory(cat)) {
                    InitWarning(strprintf(_("Unsupported logging category %s=%s."), "-debug",
                                          BCLog::LogEscapeMessage(cat)));
                }
            }
        }
    }
    // Runs after the categories have been enabled, because it takes away from that set: -debug=1
    // with an exclusion gives everything but that one. In the opposite order the enabling would
    // undo the exclusion.
    for (const std::string& cat : args.GetArgs("-debugexclude")) {
        if (!LogInstance().DisableCategory(cat)) {
            InitWarning(strprintf(_("Unsupported logging category %s=%s."), "-debugexclude",
                                  BCLog::LogEscapeMessage(cat)));
        }
    }

    // -- Validation settings ------------------------------------------------------------------
    fCheckBlockIndex = args.GetBoolArg("-checkblockindex", chainparams.DefaultConsistencyChecks());
    fCheckpointsEnabled = args.GetBoolArg("-checkpoints", DEFAULT_CHECKPOINTS_ENABLED);

    // The network's own value is used when the option is absent. An option value of 0 gives a null
    // hash, which stands for no assumption, and the log line below says that signatures of all
    // blocks are validated.
    hashAssumeValid = uint256S(args.GetArg("-assumevalid", chainparams.GetConsensus().defaultAssumeValid.GetHex()));
    if (!hashAssumeValid.IsNull()) {
        LogPrintf("Assuming ancestors of block %s have valid signatures.\n", hashAssumeValid.GetHex());
    } else {
        LogPrintf("Validating signatures for all blocks.\n");
    }

    if (args.IsArgSet("-minimumchainwork")) {
        const std::string minChainWorkStr = args.GetArg("-minimumchainwork", "");
        // Checked separately because uint256S reports no error: it would turn a mistyped value
        // into some number, and the node would run with a threshold nobody chose.
        if (!IsHexNumber(minChainWorkStr)) {
            return InitError(strprintf(Untranslated("Invalid non-hex (%s) minimum chain work value specified"),
                                       minChainWorkStr));
        }
        nMinimumChainWork = UintToArith256(uint256S(minChainWorkStr));
    } else {
        nMinimumChainWork = UintToArith256(chainparams.GetConsensus().nMinimumChainWork);
    }
    LogPrintf("Setting nMinimumChainWork=%s\n", nMinimumChainWork.GetHex());
    // A lower threshold than the network's default is allowed and merely logged, since tests and
    // unusual chains need it.
    if (nMinimumChainWork < UintToArith256(chainparams.GetConsensus().nMinimumChainWork)) {
        LogPrintf("Warning: nMinimumChainWork set below default value of %s\n",
                  chainparams.GetConsensus().nMinimumChainWork.GetHex());
    }

    // The pool must hold at least one full descendant package.
    const int64_t nMempoolSizeMax = args.GetArg("-maxmempool", DEFAULT_MAX_MEMPOOL_SIZE) * 1000000;
    // With -limitdescendantsize at 101 the minimum is 101 * 1000 * 40 = 4,040,000 bytes. The error
    // message rounds up to whole megabytes, (4,040,000 + 999,999) / 1,000,000 = 5, so that
    // following its advice is enough to pass.
    const int64_t nMempoolSizeMin =
        args.GetArg("-limitdescendantsize", DEFAULT_DESCENDANT_SIZE_LIMIT) * 1000 * MEMPOOL_BYTES_PER_DESCENDANT_BYTE;
    if (nMempoolSizeMax < 0 || nMempoolSizeMax < nMempoolSizeMin) {
        return InitError(strprintf(_("-maxmempool must be at least %d MB"), (nMempoolSizeMin + 999999) / 1000000));
    }

    if (args.IsArgSet("-incrementalrelayfee")) {
        CAmount n = 0;
        if (!ParseMoney(args.GetArg("-incrementalrelayfee", ""), n)) {
            return InitError(AmountErrMsg("incrementalrelayfee", args.GetArg("-incrementalrelayfee", "")));
        }
        // Set before -minrelaytxfee is handled, because the comparison there needs the final value
        // of this one.
        incrementalRelayFee = CFeeRate(n);
    }

    // -- Pruning -------------------------------------------------------------------------------
    const int64_t nPruneArg = args.GetArg("-prune", 0);
    // Must come before the cast to an unsigned type below, which would turn a negative number into
    // a huge target.
    if (nPruneArg < 0) return InitError(_("Prune cannot be configured with a negative value."));
    nPruneTarget = static_cast<uint64_t>(nPruneArg) * 1024 * 1024;
    if (nPruneArg == 1) {
        LogPrintf("Block pruning enabled.  Use RPC call pruneblockchain(height) to manually prune block and undo "
                  "files.\n");
        // Manual pruning still needs pruning mode on, but with the largest possible target the
        // size of the files does not reach the point where pruning would start by itself. The 1
        // MiB computed above is replaced here and so does not meet the minimum check in the other
        // branch.
        nPruneTarget = std::numeric_limits<uint64_t>::max();
        fPruneMode = true;
    } else if (nPruneTarget) {
        if (nPruneTarget < MIN_DISK_SPACE_FOR_BLOCK_FILES) {
            return InitError(strprintf(_("Prune configured below the minimum of %d MiB.  Please use a higher number."),
                                       MIN_DISK_SPACE_FOR_BLOCK_FILES / 1024 / 1024));
        }
        LogPrintf("Prune configured to target %u MiB on disk for block and undo files.\n", nPruneTarget / 1024 / 1024);
        fPruneMode = true;
    }

    // -- Time-outs --------------------------------------------------------------------------------
    nConnectTimeout = args.GetArg("-timeout", DEFAULT_CONNECT_TIMEOUT);
    // Zero and negative values fall back to the default without a word here, whereas the peer
    // timeout below refuses them with an error.
    if (nConnectTimeout <= 0) nConnectTimeout = DEFAULT_CONNECT_TIMEOUT;

    peer_connect_timeout = args.GetArg("-peertimeout", DEFAULT_PEER_CONNECT_TIMEOUT);
    if (peer_connect_timeout <= 0) {
        return InitError(Untranslated("peertimeout cannot be configured with a negative value."));
    }

    // -- Relay policy -------------------------------------------------------------------------------
    if (args.IsArgSet("-minrelaytxfee")) {
        CAmount n = 0;
        if (!ParseMoney(args.GetArg("-minrelaytxfee", ""), n)) {
            return InitError(AmountErrMsg("minrelaytxfee", args.GetArg("-minrelaytxfee", "")));
        }
        // An explicit rate is taken as it is, even when it lies below the incremental fee. The
        // raise in the branch below applies only when the user named no relay fee.
        minRelayTxFee = CFeeRate(n);
    } else if (incrementalRelayFee > minRelayTxFee) {
        // The relay floor may not be below the step of the pool's minimum.
        minRelayTxFee = incrementalRelayFee;
        LogPrintf("Increasing minrelaytxfee to %s to match incrementalrelayfee\n", minRelayTxFee.ToString());
    }

    // Block assembly reads the value itself; here it only has to parse.
    if (args.IsArgSet("-blockmintxfee")) {
        CAmount n = 0;
        if (!ParseMoney(args.GetArg("-blockmintxfee", ""), n)) {
            return InitError(AmountErrMsg("blockmintxfee", args.GetArg("-blockmintxfee", "")));
        }
    }

    if (args.IsArgSet("-dustrelayfee")) {
        CAmount n = 0;
        if (!ParseMoney(args.GetArg("-dustrelayfee", ""), n)) {
            return InitError(AmountErrMsg("dustrelayfee", args.GetArg("-dustrelayfee", "")));
        }
        // Stored for the dust test of the relay policy. As with the other amounts, text that is
        // not a valid amount ends start-up instead of being read as zero.
        dustRelayFee = CFeeRate(n);
    }

    fRequireStandard = !args.GetBoolArg("-acceptnonstdtxn", !chainparams.RequireStandard());
    // On a public network the standardness rules cannot be switched off. The default is taken from
    // the network itself, so a test network that does not require them has them off without any
    // option.
    if (!chainparams.IsTestChain() && !fRequireStandard) {
        return InitError(strprintf(Untranslated("acceptnonstdtxn is not currently supported for %s chain"),
                                   chainparams.NetworkIDString()));
    }
    nBytesPerSigOp = args.GetArg("-bytespersigop", nBytesPerSigOp);

    // The wallet checks its own options at this point, when the fee and relay settings above have
    // been stored.
    if (!g_wallet_init_interface.ParameterInteraction()) return false;

    fIsBareMultisigStd = args.GetBoolArg("-permitbaremultisig", DEFAULT_PERMIT_BAREMULTISIG);
    fAcceptDatacarrier = args.GetBoolArg("-datacarrier", DEFAULT_ACCEPT_DATACARRIER);
    nMaxDatacarrierBytes = args.GetArg("-datacarriersize", nMaxDatacarrierBytes);

    // Zero, the default, means the real clock. It is set this early so that the later steps work
    // with one notion of time.
    SetMockTime(args.GetArg("-mocktime", 0));

    if (args.GetBoolArg("-peerbloomfilters", DEFAULT_PEERBLOOMFILTERS)) {
        nLocalServices = ServiceFlags(nLocalServices | NODE_BLOOM);
    }

    // Together with the next test this admits 0, 1 and 2. The option is not stored here; it is
    // only checked, so that a bad value stops the start.
    if (args.GetArg("-rpcserialversion", DEFAULT_RPC_SERIALIZE_VERSION) < 0) {
        return InitError(Untranslated("rpcserialversion must be non-negative."));
    }
    if (args.GetArg("-rpcserialversion", DEFAULT_RPC_SERIALIZE_VERSION) > 2) {
        return InitError(Untranslated("Unknown rpcserialversion requested."));
    }

    nMaxTipAge = args.GetArg("-maxtipage", DEFAULT_MAX_TIP_AGE);

    // "-proxy=" is an error because the user evidently meant to use one and would otherwise
    // connect directly. The value 0 passes and stands for no proxy, as ParseProxyOption treats it.
    if (args.IsArgSet("-proxy") && args.GetArg("-proxy", "").empty()) {
        return InitError(_("No proxy server specified. Use -proxy=<ip> or -proxy=<ip:port>."));
    }

    return true;
}

bool AppInitSanityChecks()
{
    // Picks the SHA256 code for this processor before anything is hashed. The random generator
    // follows, then the elliptic curve code, and the checks below exercise what has just been
    // started.
    const std::string sha256_algo = SHA256AutoDetect();
    LogPrintf("Using the '%s' SHA256 implementation\n", sha256_algo);
    RandomInit();
    ECC_Start();
    // Held for the life of the process, because verifying signatures needs it. Shutdown releases
    // it before it calls ECC_Stop, the reverse of the order here.
    globalVerifyHandle.reset(new ECCVerifyHandle());

    bool ok = true;
    // One chain of else-if, so the first failing check ends the testing. The curve and random
    // checks report a message of their own, and the common message below follows in each failing
    // case.
    if (!ECC_InitSanityCheck()) {
        InitError(Untranslated("Elliptic curve cryptography sanity check failure. Aborting."));
        ok = false;
    } else if (!glibc_sanity_test() || !glibcxx_sanity_test()) {
        ok = false;
    } else if (!Random_SanityCheck()) {
        InitError(Untranslated("OS cryptographic RNG sanity check failure. Aborting."));
        ok = false;
    }
    if (!ok) {
        return InitError(strprintf(_("Initialization sanity check failed. %s is shutting down."), ProductName()));
    }

    // A second instance stops here, before it opens its log or pid file.
    return LockDataDirectory(true);
}

// Takes the locks that AppInitSanityChecks has only probed. The answer may differ from that of the
// probe, as another instance may have started in between, so the result has to be checked again.
bool AppInitLockDataDirectory() { return LockDataDirectory(false); }

// The chain interface is created first because the wallet's Construct receives the node and may
// want it. The clients found in node.chain_clients afterwards are those that AppInitMain verifies,
// loads and starts.
bool AppInitInterfaces(NodeContext& node)
{
    node.chain = interfaces::MakeChain(node);
    g_wallet_init_interface.Construct(node);
    return true;
}

// ============================================================================
// Block import
// ============================================================================

namespace {

//! Marks the block import under way for as long as it lives.
class CImportingNow
{
public:
    // The assertion catches a second import at the same time: its end would clear the flag while
    // the first was still running.
    CImportingNow()
    {
        assert(!fImporting);
        fImporting = true;
    }
    // Runs on every way out of the scope, including the early returns of ThreadImport on a
    // shutdown request, so the flag cannot be left set.
    ~CImportingNow()
    {
        assert(fImporting);
        fImporting = false;
    }
    // Copying is ruled out because two objects would clear the flag twice, and the second
    // destructor would fail its assertion.
    CImportingNow(const CImportingNow&) = delete;
    CImportingNow& operator=(const CImportingNow&) = delete;
};

} // namespace

// Body of the import thread that AppInitMain starts. It reads the node's own block files when
// reindexing, then the files of -loadblock, connects the best chain and finally loads the pool. An
// early return on a shutdown request skips all later steps, and with them the loading of the pool.
void ThreadImport(ChainstateManager& chainman, std::vector<fs::path> vImportFiles, const ArgsManager& args)
{
    const CChainParams& chainparams = Params();
    ScheduleBatchPriority();

    {
        CImportingNow imp;

        if (fReindex) {
            // Files are numbered from 0 without gaps, and the first missing number ends the loop.
            // This is the rule that CleanupBlockRevFiles prepares for when it deletes the files
            // after a gap.
            int nFile = 0;
            while (true) {
                FlatFilePos pos(nFile, 0);
                if (!fs::exists(GetBlockPosFilename(pos))) break; // no more files to reindex
                FILE* file = OpenBlockFile(pos, true);
                if (!file) break; // the opener logged why
                LogPrintf("Reindexing block file blk%05u.dat...\n", static_cast<unsigned int>(nFile));
                // The position tells the loader that these blocks already lie in the node's own
                // files and just need indexing where they are. The call for -loadblock files
                // further down passes none.
                LoadExternalBlockFile(chainparams, file, &pos);
                if (ShutdownRequested()) {
                    // The reindex flag stays in the block-tree database: the
                    // next start resumes the reindex.
                    LogPrintf("Shutdown requested. Exit %s\n", __func__);
                    return;
                }
                nFile++;
            }
            // Reached only when the loop has run through all files without a shutdown request. If
            // finishing fails, the node is asked to stop instead of going on with a half-built
            // index.
            if (!FinishReindex(chainparams)) {
                StartShutdown();
                LogPrintf("Shutdown requested. Exit %s\n", __func__);
                return;
            }
        }

        for (const fs::path& path : vImportFiles) {
            FILE* file = fsbridge::fopen(path, "rb");
            if (!file) {
                LogPrintf("Warning: Could not open blocks file %s\n", path.string());
                // A file that cannot be opened is skipped with a warning, and the others are still
                // imported.
                continue;
            }
            LogPrintf("Importing blocks file %s...\n", path.string());
            LoadExternalBlockFile(chainparams, file);
            if (ShutdownRequested()) {
                LogPrintf("Shutdown requested. Exit %s\n", __func__);
                return;
            }
        }
        // No file is left that could hold the parent of a block still
        // waiting.
        EndBlockImport();

        // Connects whatever better chain the index knows, imported or not.
        std::vector<CChainState*> chainstates;
        {
            LOCK(cs_main);
            // The list is copied under cs_main and used after the lock is released, because
            // ActivateBestChain is to run without the lock held over the whole, possibly very
            // long, connecting.
            chainstates = chainman.GetAll();
        }
        for (CChainState* chainstate : chainstates) {
            BlockValidationState state;
            // The null pointer stands for no particular block at hand; the chain state picks its
            // best candidate from the index. A failure here is treated as fatal and leads to a
            // shutdown.
            if (!chainstate->ActivateBestChain(state, chainparams, nullptr)) {
                LogPrintf("Failed to connect best block (%s)\n", state.ToString());
                StartShutdown();
                return;
            }
        }

        if (args.GetBoolArg("-stopafterblockimport", DEFAULT_STOPAFTERBLOCKIMPORT)) {
            LogPrintf("Stopping after block import\n");
            StartShutdown();
            return;
        }
    } // the importing scope ends before the pool file is read

    // The pool file is read once the importing scope has ended. A shutdown
    // that came first leaves the pool marked unloaded, so that a pool that
    // never loaded is not written back over the file.
    chainman.ActiveChainstate().LoadMempool(args);
}

// ============================================================================
// Main start-up sequence
// ============================================================================

namespace {

// Protects fHaveGenesis and goes with the condition variable below. AppInitMain waits on the pair
// until the import thread has connected a first block.
Mutex g_genesis_wait_mutex;
std::condition_variable g_genesis_wait_cv;
bool fHaveGenesis GUARDED_BY(g_genesis_wait_mutex) = false;

// Started in AppInitMain and joined in Shutdown before the chain state is flushed and freed, since
// the thread works on both.
std::thread g_load_block;

//! Ban-list saves, every 15 minutes.
constexpr std::chrono::milliseconds DUMP_BANS_INTERVAL{15 * 60 * 1000};

void BlockNotifyGenesisWait(const CBlockIndex* pBlockIndex)
{
    // A notification may come without a tip. That does not prove that the genesis block is there,
    // so the waiting goes on.
    if (pBlockIndex == nullptr) return;
    {
        LOCK(g_genesis_wait_mutex);
        fHaveGenesis = true;
    }
    // The lock is released first, so the woken thread does not run straight into a mutex that is
    // still held.
    g_genesis_wait_cv.notify_all();
}

//! Feeds the block-wait commands every new tip while the server runs.
boost::signals2::connection g_rpc_block_tip_connection;

void OnRPCStarted()
{
    // The connection is stored so that OnRPCStopped can end it; the lambda passes the tip on and
    // drops the sync state.
    g_rpc_block_tip_connection = uiInterface.NotifyBlockTip_connect(
        [](SynchronizationState, const CBlockIndex* tip) { RPCNotifyBlockChange(tip); });
}

void OnRPCStopped()
{
    // Comes before the wake-up below, so that a new tip cannot arrive through this connection
    // after the waiting calls were told with a null tip that the server has stopped.
    g_rpc_block_tip_connection.disconnect();
    // Calls waiting for a block notice that the server stopped and return.
    RPCNotifyBlockChange(nullptr);
    g_best_block_cv.notify_all();
    LogPrint(BCLog::RPC, "RPC stopped.\n");
}

//! Runs a notification command through the shell on a thread of its own;
//! the node does not wait for it.
void RunCommandDetached(std::string command)
{
    // The command is moved into the thread, which then owns its text, so nothing the caller holds
    // is needed once this function has returned. A detached thread cannot be joined, which means
    // that Shutdown does not wait for a running command either.
    std::thread t(runCommand, std::move(command));
    t.detach();
}

//! Deletes the block and undo files a reindex of a pruned node cannot use:
//! every undo file, and every block file after the first gap in numbering
//! (the reindex reads block files from 0 until one is missing).
void CleanupBlockRevFiles()
{
    // Keyed by the five digits of the file name. They are padded with zeros, so the order of the
    // strings is the order of the numbers, which the gap search below depends on.
    std::map<std::string, fs::path> mapBlockFiles;

    LogPrintf("Removing unusable blk?????.dat and rev?????.dat files for -reindex with -prune\n");
    const fs::path blocksdir = GetBlocksDir();
    for (fs::directory_iterator it(blocksdir); it != fs::directory_iterator(); it++) {
        const std::string path = it->path().filename().string();
        // "blk" or "rev", five digits and ".dat" make 3 + 5 + 4 = 12 characters. The length test
        // comes before the substr calls, which would throw on a shorter name.
        if (fs::is_regular_file(*it) && path.length() == 12 && path.substr(8, 4) == ".dat") {
            if (path.substr(0, 3) == "blk") {
                mapBlockFiles[path.substr(3, 5)] = it->path();
            } else if (path.substr(0, 3) == "rev") {
                remove(it->path());
            }
        }
    }

    // Counts the unbroken run from 0. With files 0, 1, 3 and 4 it stops at 2, so 3 and 4 are
    // deleted. If file 0 is missing, the counter stays at 0 and every block file in the map goes.
    int nContigCounter = 0;
    for (const std::pair<const std::string, fs::path>& item : mapBlockFiles) {
        if (atoi(item.first) == nContigCounter) {
            nContigCounter++;
            continue;
        }
        remove(item.second);
    }
}

//! Resolves a proxy option's value; `proxy` stays unset for "" and "0".
//! False (reported) when the value names no usable endpoint.
bool ParseProxyOption(const ArgsManager& args, const std::string& option, const bilingual_str& error_format,
                      std::optional<proxyType>& proxy)
{
    // Returns true in two cases that the caller tells apart by looking at `proxy`: no proxy was
    // asked for, or one was found. 9050 is the port used when the value names none, and a host
    // name is resolved only if fNameLookup allows it.
    const std::string value = args.GetArg(option, "");
    if (value.empty() || value == "0") return true;
    CService resolved;
    if (!Lookup(value, resolved, 9050, fNameLookup) || !resolved.IsValid()) {
        return InitError(strprintf(error_format, value));
    }
    proxy = proxyType(resolved, args.GetBoolArg("-proxyrandomize", DEFAULT_PROXYRANDOMIZE));
    return true;
}

} // namespace

bool InitNetworkSettings(const ArgsManager& args, CConnman& connman)
{
    // Runs before the connection manager starts and sets what it and the peers will see: user
    // agent, reachable networks, proxies, own addresses and address buckets. It returns false at
    // the first bad value.
    const std::vector<std::string> uacomments = args.GetArgs("-uacomment");
    for (const std::string& cmt : uacomments) {
        // Comparing the comment with its cleaned copy finds unsafe characters: any difference
        // means that something was removed. The comment is refused and not silently changed.
        if (cmt != SanitizeString(cmt, SAFE_CHARS_UA_COMMENT)) {
            // Shown escaped: the unsafe characters may be a line break or a
            // terminal's command.
            return InitError(strprintf(_("User Agent comment (%s) contains unsafe characters."),
                                       BCLog::LogEscapeMessage(cmt)));
        }
    }
    strSubVersion = FormatSubVersion(CLIENT_NAME, CLIENT_VERSION, uacomments);
    if (strSubVersion.size() > MAX_SUBVERSION_LENGTH) {
        return InitError(strprintf(_("Total length of network version string (%i) exceeds maximum length (%i). "
                                     "Reduce the number or size of uacomments."),
                                   strSubVersion.size(), MAX_SUBVERSION_LENGTH));
    }

    // "-onlynet" leaves only the networks it names reachable.
    bool onion_allowed = true;
    if (args.IsArgSet("-onlynet")) {
        std::set<Network> nets;
        for (const std::string& name : args.GetArgs("-onlynet")) {
            const Network net = ParseNetwork(name);
            // ParseNetwork has no separate error result, so this value is what an unknown name
            // gives.
            if (net == NET_UNROUTABLE) {
                return InitError(strprintf(_("Unknown network specified in -onlynet: '%s'"), name));
            }
            nets.insert(net);
        }
        // Goes through all network numbers and closes the ones not named. Nothing is opened here;
        // networks that were named just keep the state they had.
        for (int n = 0; n < static_cast<int>(NET_MAX); n++) {
            const Network net = static_cast<Network>(n);
            if (!nets.count(net)) SetReachable(net, false);
        }
        // Remembered in a variable because the reachability of onion is reset below and could not
        // be asked for any more when a proxy turns up.
        onion_allowed = nets.count(NET_ONION) > 0;
    }

    // Must be set before the proxy and -externalip values are resolved below, as those lookups use
    // it to decide whether a host name may be sent to DNS.
    fNameLookup = args.GetBoolArg("-dns", DEFAULT_NAME_LOOKUP);

    // Onion is reachable only through a proxy, and a proxy never reopens a
    // network that "-onlynet" closed.
    SetReachable(NET_ONION, false);
    std::optional<proxyType> proxy;
    if (!ParseProxyOption(args, "-proxy", _("Invalid -proxy address or hostname: '%s'"), proxy)) return false;
    if (proxy) {
        // One proxy serves IPv4, IPv6, onion and name lookups. The name proxy matters for privacy:
        // without it, host names would still be resolved outside the proxy.
        SetProxy(NET_IPV4, *proxy);
        SetProxy(NET_IPV6, *proxy);
        SetProxy(NET_ONION, *proxy);
        SetNameProxy(*proxy);
        if (onion_allowed) SetReachable(NET_ONION, true);
    }
    const std::string onion = args.GetArg("-onion", "");
    if (onion == "0") {
        // "-onion=0" closes onion even when -proxy has just opened it, which is why -onion is
        // handled second.
        SetReachable(NET_ONION, false);
    } else {
        std::optional<proxyType> onion_proxy;
        if (!ParseProxyOption(args, "-onion", _("Invalid -onion address or hostname: '%s'"), onion_proxy)) {
            return false;
        }
        // Replaces the proxy for onion alone. When -onion is absent or empty, onion_proxy stays
        // unset and whatever -proxy arranged remains in force.
        if (onion_proxy) {
            SetProxy(NET_ONION, *onion_proxy);
            if (onion_allowed) SetReachable(NET_ONION, true);
        }
    }

    // The options are read after InitParameterInteraction has had its chance to adjust them, so
    // -connect, -proxy and the bind options show their effect here.
    fListen = args.GetBoolArg("-listen", DEFAULT_LISTEN);
    fDiscover = args.GetBoolArg("-discover", true);
    g_relay_txes = !args.GetBoolArg("-blocksonly", DEFAULT_BLOCKSONLY);

    for (const std::string& value : args.GetArgs("-externalip")) {
        CService addr;
        if (!Lookup(value, addr, GetListenPort(), fNameLookup) || !addr.IsValid()) {
            return InitError(ResolveErrMsg("externalip", value));
        }
        // Recorded as given by the user. The port comes from the value or, if it has none, from
        // the port the node listens on.
        AddLocal(addr, LOCAL_MANUAL);
    }

    // Without the option the function is finished, so code added below this point would not run
    // for most nodes.
    if (!args.IsArgSet("-asmap")) {
        LogPrintf("Using /16 prefix for IP bucketing\n");
        return true;
    }
    fs::path asmap_path = fs::path(args.GetArg("-asmap", ""));
    // The option given without a value means the default file name, and a relative name is looked
    // up in the data directory.
    if (asmap_path.empty()) asmap_path = DEFAULT_ASMAP_FILENAME;
    if (!asmap_path.is_absolute()) asmap_path = GetDataDir() / asmap_path;
    if (!fs::exists(asmap_path)) return InitError(strprintf(_("Could not find asmap file %s"), asmap_path));
    std::vector<bool> asmap = CAddrMan::DecodeAsmap(asmap_path);
    if (asmap.empty()) return InitError(strprintf(_("Could not parse asmap file %s"), asmap_path));
    // Computed before the map is moved into the connection manager, after which `asmap` is empty.
    // The hash identifies the map in the log.
    const uint256 asmap_version = SerializeHash(asmap, SER_GETHASH, PROTOCOL_VERSION);
    connman.SetAsmap(std::move(asmap));
    LogPrintf("Using asmap version %s for IP bucketing\n", asmap_version.ToString());
    return true;
}

namespace {

//! The listening endpoints of "-bind" and "-whitebind", the onion service's
//! target and the whitelisted ranges; starts the Tor controller when onion
//! listening is on. False at the first bad value (reported).
bool ApplyBindOptions(const ArgsManager& args, CConnman::Options& options)
{
    for (const std::string& bind_arg : args.GetArgs("-bind")) {
        // An entry that is accepted ends with `continue`. A failed lookup and a suffix other than
        // "onion" both fall through to the one error at the end of the loop body.
        CService bind_addr;
        const size_t index = bind_arg.rfind('=');
        if (index == std::string::npos) {
            // The last argument forbids DNS: a node should listen on the address that was written
            // down, not on whatever a name resolves to.
            if (Lookup(bind_arg, bind_addr, GetListenPort(), false)) {
                options.vBinds.push_back(bind_addr);
                continue;
            }
        } else if (bind_arg.substr(index + 1) == "onion") {
            const std::string host = bind_arg.substr(0, index);
            if (Lookup(host, bind_addr, BaseParams().OnionServiceTargetPort(), false)) {
                options.onion_binds.push_back(bind_addr);
                continue;
            }
        }
        return InitError(ResolveErrMsg("bind", bind_arg));
    }

    // The address the onion service will forward to: the first one tagged "=onion", or else the
    // default target. The default is also added to the binds, because a service forwarding to a
    // port on which nobody listens would be useless.
    CService onion_service_target;
    if (!options.onion_binds.empty()) {
        onion_service_target = options.onion_binds.front();
    } else {
        onion_service_target = DefaultOnionServiceTarget();
        options.onion_binds.push_back(onion_service_target);
    }
    if (args.GetBoolArg("-listenonion", DEFAULT_LISTEN_ONION)) {
        // Further onion binds are still listened on; just the automatically created service is
        // limited to one target, and the warning says which one it got.
        if (options.onion_binds.size() > 1) {
            InitWarning(strprintf(_("More than one onion bind address is provided. Using %s for the automatically "
                                    "created Tor onion service."),
                                  onion_service_target.ToStringIPPort()));
        }
        StartTorControl(onion_service_target);
    }

    for (const std::string& value : args.GetArgs("-whitebind")) {
        NetWhitebindPermissions whitebind;
        bilingual_str error;
        if (!NetWhitebindPermissions::TryParse(value, whitebind, error)) return InitError(error);
        options.vWhiteBinds.push_back(whitebind);
    }
    for (const std::string& value : args.GetArgs("-whitelist")) {
        NetWhitelistPermissions subnet;
        bilingual_str error;
        if (!NetWhitelistPermissions::TryParse(value, subnet, error)) return InitError(error);
        options.vWhitelistedRange.push_back(subnet);
    }
    return true;
}

//! What one pass of the chain-state loading ended with.
enum class LoadResult {
    // The chain state is loaded and the loop in LoadChainState may end.
    OK,
    //! The pass failed; the rebuild may be offered with the error text.
    FAILED,
    //! As FAILED, and what failed is the block index: only a rebuild of
    //! the index from the block files (-reindex) can mend it, a rebuild of
    //! the chain state alone (-reindex-chainstate) keeps the index.
    FAILED_INDEX,
    //! Start-up must stop at once; the error has been reported.
    FATAL,
};

//! Whether `blocks_dir` holds a block file ("blk?????.dat").
bool HoldsBlockFiles(const fs::path& blocks_dir)
{
    // The error code makes the iterator report trouble without throwing. A directory that cannot
    // be read thus counts as holding no block files, and an error in the middle ends the search.
    boost::system::error_code ec;
    for (fs::directory_iterator it(blocks_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() == 12 && name.rfind("blk", 0) == 0 && name.compare(8, 4, ".dat") == 0) return true;
    }
    return false;
}

//! The directories the chain state is written to, before anything is opened:
//! one the node may not write to is named with the cause, with no rebuild
//! offered (it would meet the same refusal). Those not there yet are made
//! when their database opens, in a directory already checked. False after
//! the error (reported).
bool CheckChainStateDirectories()
{
    const std::pair<const char*, fs::path> directories[] = {
        {"blocks directory", GetBlocksDir()},
        {"block index directory", GetDataDir() / "blocks" / "index"},
        {"chain state directory", GetDataDir() / "chainstate"},
    };
    for (const auto& [what, path] : directories) {
        boost::system::error_code ec;
        // A path that does not exist, or is no directory, is passed over here. It shows its
        // problem when the database is opened, which LoadChainStateOnce catches and reports.
        if (!fs::is_directory(path, ec)) continue;
        const std::string problem = DirectoryWriteProblem(path);
        if (!problem.empty()) {
            return InitError(Untranslated(strprintf("Cannot write to the %s \"%s\": %s", what, path.string(), problem)));
        }
    }
    return true;
}

// One attempt at the whole loading, from opening the block index to connecting the blocks already
// validated. With fReset the index and the coins are wiped first. On FAILED and FAILED_INDEX
// strLoadError holds the text for the user, unless a shutdown request caused the return; on FATAL
// the error has been shown and the text is not used.
LoadResult LoadChainStateOnce(NodeContext& node, const CacheSizes& cache_sizes, bool fReindexChainState,
                              bool fReset, bilingual_str& strLoadError)
{
    const CChainParams& chainparams = Params();
    const ArgsManager& args = *node.args;
    assert(node.chainman && node.mempool);
    ChainstateManager& chainman = *node.chainman;
    // The coins are rebuilt from the blocks by the import thread: nothing of
    // the old chain state is loaded, checked or connected again here. So
    // also when loading the index finds a reindex to take up again.
    bool coins_rebuilt = fReset || fReindexChainState;
    // Whether the block index is loaded: a failure before that is the index's.
    bool index_loaded = false;

    try {
        // Held through opening, loading and tip selection. It ends with the try block, before
        // RewindBlockIndex, which must not be called under it.
        LOCK(cs_main);
        chainman.InitializeChainstate(*node.mempool);
        chainman.m_total_coinstip_cache = cache_sizes.coins;
        chainman.m_total_coinsdb_cache = cache_sizes.coins_db;

        // Clears what an earlier attempt may have left in memory, so that a retry after a failure
        // starts from an empty index and pool.
        UnloadBlockIndex(node.mempool.get(), chainman);

        // The new database must replace the old one before it is opened:
        // both would hold the same LevelDB lock.
        pblocktree.reset();
        pblocktree.reset(new CBlockTreeDB(cache_sizes.block_tree_db, false, fReset));

        if (fReset) {
            // Written to the fresh database at once. If the process ends at any time before the
            // reindex is finished, the next start finds the marker and carries on with it.
            pblocktree->WriteReindexing(true);
            // With pruning, files after a gap could never be reindexed.
            if (fPruneMode) CleanupBlockRevFiles();
        }

        // FAILED without an error text is all right here, because LoadChainState looks for the
        // shutdown request before it offers a rebuild.
        if (ShutdownRequested()) return LoadResult::FAILED;

        if (!chainman.LoadBlockIndex(chainparams)) {
            if (ShutdownRequested()) return LoadResult::FAILED;
            // The index names block files, and the directory -blocksdir
            // names holds none: not the directory the blocks went to. A
            // rebuild would find no blocks there either.
            if (args.IsArgSet("-blocksdir") && !chainman.BlockIndex().empty() && !HoldsBlockFiles(GetBlocksDir())) {
                InitError(Untranslated(strprintf(
                    "Error loading block database: the blocks directory \"%s\" holds none of the block files the "
                    "block index names (blk00000.dat and on). Start with -blocksdir naming the directory that "
                    "holds them.",
                    GetBlocksDir().string())));
                return LoadResult::FATAL;
            }
            strLoadError = _("Error loading block database");
            return LoadResult::FAILED_INDEX;
        }
        // From here on an exception is blamed on the chain state and not on the index, which
        // changes the advice the user gets.
        index_loaded = true;

        // While the marker of an interrupted reindex is on disk, the coins
        // hold at most the genesis block of the rebuild, or those of before
        // it: a reindex taken up again rebuilds them too.
        coins_rebuilt = coins_rebuilt || fReindex;

        // A non-empty index without this network's genesis block belongs to
        // another network: rebuilding would destroy it.
        if (!chainman.BlockIndex().empty() && !LookupBlockIndex(chainparams.GetConsensus().hashGenesisBlock)) {
            InitError(_("Incorrect or no genesis block found. Wrong datadir for network?"));
            return LoadResult::FATAL;
        }

        // Blocks have been deleted and the user no longer wants pruning. The missing files can
        // only come back through a new download, so the mode is not simply switched.
        if (fHavePruned && !fPruneMode) {
            strLoadError = _("You need to rebuild the database using -reindex to go back to unpruned mode.  This will "
                             "redownload the entire blockchain");
            return LoadResult::FAILED;
        }

        // During a reindex the import thread stores the genesis block once
        // it has read the block files.
        if (!fReindex && !chainman.ActiveChainstate().LoadGenesisBlock(chainparams)) {
            strLoadError = _("Error initializing block database");
            return LoadResult::FAILED;
        }

        for (CChainState* chainstate : chainman.GetAll()) {
            // The third argument wipes the coins database when its content is to be rebuilt
            // anyway. The steps of this loop depend on each other: database, error callback,
            // upgrade of its format, replay of an interrupted flush, then the cache on top, and
            // the tip last, as it is read through the cache.
            chainstate->InitCoinsDB(cache_sizes.coins_db, false, coins_rebuilt, "chainstate");

            // Registered before the first reads below, so that a read error at any later time
            // tells the user why the node stops.
            chainstate->CoinsErrorCatcher().AddReadErrCallback([]() {
                uiInterface.ThreadSafeMessageBox(_("Error reading from database, shutting down."), "",
                                                 CClientUIInterface::MSG_ERROR);
            });

            if (!chainstate->CoinsDB().Upgrade()) {
                strLoadError = _("Error upgrading chainstate database");
                return LoadResult::FAILED;
            }

            if (!chainstate->ReplayBlocks(chainparams)) {
                // This failure concerns the coins alone, so the text names the cheaper rebuild
                // that keeps the block index.
                strLoadError = _("Unable to replay blocks. You will need to rebuild the database using "
                                 "-reindex-chainstate.");
                return LoadResult::FAILED;
            }

            chainstate->InitCoinsCache(cache_sizes.coins);
            assert(chainstate->CanFlushToDisk());

            // Coins never flushed leave the chain without a tip: the blocks
            // connected before are connected again from the genesis block
            // below.
            if (!coins_rebuilt && !chainstate->CoinsTip().GetBestBlock().IsNull()) {
                if (!chainstate->LoadChainTip(chainparams)) {
                    strLoadError = _("Error initializing block database");
                    return LoadResult::FAILED;
                }
                assert(chainstate->m_chain.Tip() != nullptr);
            }
        }

        // A chain without a tip starts from its genesis block, which only
        // the block files can give (peers are asked for blocks once there is
        // a tip, and a reindex stores it anew): with its data pruned, start-up
        // would wait for it for ever.
        const CBlockIndex* genesis = LookupBlockIndex(chainparams.GetConsensus().hashGenesisBlock);
        if (!fReindex && chainman.ActiveTip() == nullptr && genesis && !(genesis->nStatus & BLOCK_HAVE_DATA)) {
            InitError(Untranslated(strprintf(
                "The chain state holds no block, and the block files it would be rebuilt from, the genesis block's "
                "among them, have been pruned from \"%s\". Restart with -reindex to rebuild the block database "
                "(it downloads the blocks again).",
                GetBlocksDir().string())));
            return LoadResult::FATAL;
        }
    } catch (const fs::filesystem_error& e) {
        // A database directory that cannot be created (a file in its place,
        // no permission): no rebuild would change that.
        InitError(Untranslated(CreateDirectoryErrorText(e)));
        return LoadResult::FATAL;
    } catch (const dbwrapper_error& e) {
        LogPrintf("%s\n", e.what());
        // A file the system refuses (its path and the cause are in the
        // text): a rebuild would meet the same refusal.
        if (e.IsIOError()) {
            InitError(Untranslated(strprintf("Error opening block database: %s", e.what())));
            return LoadResult::FATAL;
        }
        strLoadError = _("Error opening block database");
        // Both handlers for exceptions end with the same choice: with the index loaded either
        // rebuild may help, without it only the full one does.
        return index_loaded ? LoadResult::FAILED : LoadResult::FAILED_INDEX;
    } catch (const std::exception& e) {
        LogPrintf("%s\n", e.what());
        strLoadError = _("Error opening block database");
        return index_loaded ? LoadResult::FAILED : LoadResult::FAILED_INDEX;
    }

    // After a reset there are no connected blocks that could be rewound.
    if (!fReset) {
        std::vector<CChainState*> chainstates;
        {
            LOCK(cs_main);
            chainstates = chainman.GetAll();
        }
        // Rewinding disconnects blocks and so must run without cs_main.
        for (CChainState* chainstate : chainstates) {
            uiInterface.InitMessage(_("Rewinding blocks...").translated);
            if (!chainstate->RewindBlockIndex(chainparams)) {
                strLoadError = _("Unable to rewind the database to a pre-fork state. You will need to redownload "
                                 "the blockchain");
                return LoadResult::FAILED;
            }
        }
    }

    // With the coins about to be rebuilt by the import thread, there is nothing yet to verify or
    // connect, so the attempt counts as a success at this point.
    if (coins_rebuilt) return LoadResult::OK;

    try {
        LOCK(cs_main);
        for (CChainState* chainstate : chainman.GetAll()) {
            uiInterface.InitMessage(_("Verifying blocks...").translated);
            // The message is a warning in advance: with pruned files the check may reach back
            // fewer blocks than -checkblocks asks for. The number passed to VerifyDB is not
            // changed.
            if (fHavePruned && args.GetArg("-checkblocks", DEFAULT_CHECKBLOCKS) > MIN_BLOCKS_TO_KEEP) {
                LogPrintf("Prune: pruned datadir may not have more than %d blocks; only checking available blocks\n",
                          MIN_BLOCKS_TO_KEEP);
            }

            const CBlockIndex* tip = chainstate->m_chain.Tip();
            // Two hours, 7200 seconds, of tolerance over the adjusted time. A tip beyond that
            // points to a wrong clock more often than to bad data, so the text asks the user to
            // check the clock before rebuilding.
            if (tip && tip->nTime > GetAdjustedTime() + 2 * 60 * 60) {
                strLoadError = _("The block database contains a block which appears to be from the future. "
                                 "This may be due to your computer's date and time being set incorrectly. "
                                 "Only rebuild the block database if you are sure that your computer's date "
                                 "and time are correct");
                return LoadResult::FAILED;
            }

            // The comparison comes first, so the expensive check runs for the active chain state
            // and is skipped for any other.
            if (chainstate == &chainman.ActiveChainstate() &&
                !CVerifyDB().VerifyDB(chainparams, &chainstate->CoinsDB(),
                                      args.GetArg("-checklevel", DEFAULT_CHECKLEVEL),
                                      args.GetArg("-checkblocks", DEFAULT_CHECKBLOCKS))) {
                strLoadError = _("Corrupted block database detected");
                return LoadResult::FAILED;
            }
        }
    } catch (const std::exception& e) {
        LogPrintf("%s\n", e.what());
        strLoadError = _("Error opening block database");
        return LoadResult::FAILED;
    }

    // A crash takes the coins back to their last flush, not the blocks the
    // index knows connected since: those are connected again here, as the
    // rewinding above, before RPC, REST or a peer is served, so that the
    // first tip anyone sees is the one reported before the crash and no
    // block is mined on an older one. (After the verification, which works
    // on the coins database.) Blocks never connected are the import
    // thread's. Coins that were never flushed (a young node) are no
    // exception: their blocks are connected from the genesis block. A stop
    // requested meanwhile ends the connecting; start-up then stops.
    for (CChainState* chainstate : WITH_LOCK(cs_main, return chainman.GetAll())) {
        uiInterface.InitMessage(_("Connecting blocks...").translated);
        BlockValidationState state;
        // Called without cs_main: the list was copied under the lock in the loop header, and the
        // lock was released again before the body runs.
        if (!chainstate->ConnectValidatedBlocks(state, chainparams)) {
            LogPrintf("Failed to connect best block (%s)\n", state.ToString());
            strLoadError = _("Unable to replay blocks. You will need to rebuild the database using "
                             "-reindex-chainstate.");
            return LoadResult::FAILED;
        }
    }
    return LoadResult::OK;
}

//! Opens the block-tree and chain-state databases and loads the chain,
//! offering to rebuild from the block files when that fails. False when
//! start-up must stop (reported) or a shutdown was requested.
bool LoadChainState(NodeContext& node, const CacheSizes& cache_sizes, bool fReindexChainState)
{
    // Done once, ahead of the loop, since a rebuild would not change the permissions of a
    // directory.
    if (!CheckChainStateDirectories()) return false;
    bool fLoaded = false;
    while (!fLoaded && !ShutdownRequested()) {
        // Copied, because LoadChainStateOnce can leave fReindex changed when it finds the marker
        // of an interrupted reindex. The decision below whether a rebuild may still be offered has
        // to rest on how this pass was started.
        const bool fReset = fReindex;
        bilingual_str strLoadError;

        uiInterface.InitMessage(_("Loading block index...").translated);
        const int64_t nStart = GetTimeMillis();
        const LoadResult result = LoadChainStateOnce(node, cache_sizes, fReindexChainState, fReset, strLoadError);
        if (result == LoadResult::FATAL) return false;
        if (result == LoadResult::OK) {
            fLoaded = true;
            LogPrintf(" block index %15dms\n", GetTimeMillis() - nStart);
            break;
        }

        // A failure that comes with a shutdown request is no damage, so the user is not asked
        // about a rebuild.
        if (ShutdownRequested()) break;
        if (fReset) {
            // A rebuild was already under way: nothing more to offer.
            return InitError(strLoadError);
        }
        // Without a user to ask: the rebuild that mends what failed.
        const std::string advice = result == LoadResult::FAILED_INDEX
                                       ? ".\nPlease restart with -reindex to recover (the block index is damaged: "
                                         "-reindex-chainstate keeps it)."
                                       : ".\nPlease restart with -reindex or -reindex-chainstate to recover.";
        // Takes two texts: the question for a user who can answer, and the advice for a node that
        // runs without one. A result of false means that nobody agreed to the rebuild.
        const bool fRet = uiInterface.ThreadSafeQuestion(
            strLoadError + Untranslated(".\n\n") + _("Do you want to rebuild the block database now?"),
            strLoadError.original + advice, "",
            CClientUIInterface::MSG_ERROR | CClientUIInterface::BTN_ABORT);
        if (!fRet) {
            LogPrintf("Aborted block database rebuild. Exiting.\n");
            return false;
        }
        // The next pass then starts with fReset true and wipes the databases. If that pass fails
        // as well, the loop ends with an error, so at most one rebuild is tried per start.
        fReindex = true;
        // Clears a shutdown request that came up while the question was open, as the user has just
        // chosen to go on; the loop condition would otherwise end the loop at once.
        AbortShutdown();
    }
    // Also reached when a shutdown request ended the loop with nothing loaded. The caller
    // therefore has to look at ShutdownRequested after a result of true, as AppInitMain does.
    return true;
}

} // namespace

bool AppInitMain(const util::Ref& context, NodeContext& node, interfaces::BlockAndHeaderTipInfo* tip_info)
{
    // The main part of the start. Its order carries meaning: servers come up early so that callers
    // can see progress, the peer manager exists before the chain is loaded, the indexes start when
    // the chain is there, and the network opens when there is a tip. A return of false may leave
    // any part built, and Shutdown clears it away.
    assert(node.args);
    const ArgsManager& args = *node.args;
    const CChainParams& chainparams = Params();

    // -- Files and logging ---------------------------------------------------------
    if (!CreatePidFile(args)) return false;

    BCLog::Logger& logger = LogInstance();
    if (logger.m_print_to_file) {
        // Before anything else is written to the file.
        if (args.GetBoolArg("-shrinkdebugfile", logger.DefaultShrinkDebugFile())) logger.ShrinkDebugFile();
    }
    // errno is read directly after the failure, before another call can overwrite it.
    if (!logger.StartLogging()) {
        // The cause of the file's open: its directory missing, not writable, a full disk.
        const int open_errno = errno;
        return InitError(strprintf(Untranslated("Could not open debug log file %s: %s"), logger.m_file_path.string(),
                                   WriteErrorCause(open_errno)));
    }

    if (!logger.m_log_timestamps) LogPrintf("Startup time: %s\n", FormatISO8601DateTime(GetTime()));
    LogPrintf("Default data directory %s\n", GetDefaultDataDir().string());
    LogPrintf("Using data directory %s\n", GetDataDir().string());

    const fs::path config_file_path = GetConfigFile(args.GetArg("-conf", VALTRIN_CONF_FILENAME));
    if (fs::exists(config_file_path)) {
        LogPrintf("Config file: %s\n", config_file_path.string());
    } else if (args.IsArgSet("-conf")) {
        // Only a file the user named is worth a warning; a missing file at the default place is
        // normal and is logged.
        InitWarning(strprintf(_("The specified config file %s does not exist\n"), config_file_path.string()));
    } else {
        LogPrintf("Config file: %s (not found, skipping)\n", config_file_path.string());
    }

    args.LogArgs();

    LogPrintf("Using at most %i automatic connections (%i file descriptors available)\n", nMaxConnections, nFD);

    if (args.IsArgSet("-datadir") && !fs::path(args.GetArg("-datadir", "")).is_absolute()) {
        LogPrintf("Warning: relative datadir option '%s' specified, which will be interpreted relative to the "
                  "current working directory '%s'. This is fragile, because if quorvalenton is started in the "
                  "future from a different location, it will be unable to locate the current data files. There "
                  "could also be data loss if quorvalenton is started while in a temporary directory.\n",
                  args.GetArg("-datadir", ""), fs::current_path().string());
    }

    // -- Caches, worker threads, scheduler -------------------------------------------
    InitSignatureCache();
    InitScriptExecutionCache();

    // Any value beyond a million cores means the same as a million.
    const int script_threads = ScriptCheckThreads(
        static_cast<int>(std::clamp<int64_t>(args.GetArg("-par", DEFAULT_SCRIPTCHECK_THREADS), -1000000, 1000000)),
        GetNumCores());
    // The count is reported without the validating thread, so 0 here still means that scripts are
    // checked, on that thread alone.
    LogPrintf("Script verification uses %d additional threads\n", script_threads);
    if (script_threads >= 1) {
        // Set before the workers are created. Validation then hands script checks to the queue,
        // which the validating thread helps to empty.
        g_parallel_script_checks = true;
        for (int i = 0; i < script_threads; ++i) {
            // The number is captured by value, since the loop variable has changed or gone by the
            // time the thread reads it.
            threadGroup.create_thread([i] { ThreadScriptCheck(i); });
        }
    }

    assert(!node.scheduler);
    node.scheduler = std::make_unique<CScheduler>();
    // The thread gets a plain pointer while the context keeps ownership. Shutdown stops the
    // scheduler and joins this group before it resets node.scheduler, so the pointer stays valid
    // for as long as the thread runs.
    threadGroup.create_thread([scheduler = node.scheduler.get()] {
        TraceThread("scheduler", [scheduler] { scheduler->serviceQueue(); });
    });
    node.scheduler->scheduleEvery([] { RandAddPeriodic(); }, std::chrono::minutes{1});
    // Validation events are delivered on the scheduler's thread from now on.
    GetMainSignals().RegisterBackgroundSignalScheduler(*node.scheduler);

    // -- RPC commands and servers ----------------------------------------------------
    RegisterBlockchainRPCCommands(tableRPC);
    // The tables are filled before the server starts below, so the set of commands does not change
    // while requests are being looked up. The clients' own commands follow for the same reason.
    RegisterRawTransactionRPCCommands(tableRPC);
    RegisterMiningRPCCommands(tableRPC);
    RegisterMiscRPCCommands(tableRPC);
    RegisterNetRPCCommands(tableRPC);
    RegisterZMQRPCCommands(tableRPC);
    for (const auto& client : node.chain_clients) client->registerRpcs();

    if (args.GetBoolArg("-server", false)) {
        // Every progress text from now on is what callers get while the
        // server warms up.
        uiInterface.InitMessage_connect(SetRPCWarmupStatus);
        // The two callbacks have to be in place before StartRPC, which is the moment the first of
        // them is for.
        RPCServer::OnStarted(&OnRPCStarted);
        RPCServer::OnStopped(&OnRPCStopped);
        // Told the connection limit worked out from the descriptors in
        // AppInitParameterInteraction, which therefore must have run.
        if (!InitHTTPServer(nMaxRPCConnections)) {
            return InitError(_("Unable to start HTTP server. See debug log for details."));
        }
        StartRPC();
        node.rpc_interruption_point = RpcInterruptionPoint;
        if (!StartHTTPRPC(context)) return InitError(_("Unable to start HTTP server. See debug log for details."));
        if (args.GetBoolArg("-rest", DEFAULT_REST_ENABLE)) StartREST(context);
        // Comes last of the group: the RPC and REST handlers are registered by then, so the first
        // request accepted finds its handler.
        StartHTTPServer();
    }

    for (const auto& client : node.chain_clients) {
        // Verification runs for each client before the chain is loaded, so a damaged wallet is
        // reported before the user has waited for the slow part. Loading follows much later, when
        // there is a chain to compare with.
        if (!client->verify()) return false;
    }

    // -- Ban manager, connection manager, memory pool, chain state manager ---------------
    assert(!node.banman);
    node.banman = std::make_unique<BanMan>(GetDataDir() / "banlist.dat", &uiInterface,
                                           args.GetArg("-bantime", DEFAULT_MISBEHAVING_BANTIME));
    assert(!node.connman);
    // The two random numbers are seeds, fresh for each run.
    node.connman = std::make_unique<CConnman>(GetRand(std::numeric_limits<uint64_t>::max()),
                                              GetRand(std::numeric_limits<uint64_t>::max()),
                                              args.GetBoolArg("-networkactive", true));

    assert(!node.mempool);
    node.mempool = std::make_unique<CTxMemPool>(&feeEstimator);
    const int check_ratio = std::clamp<int64_t>(
        args.GetArg("-checkmempool", chainparams.DefaultConsistencyChecks() ? 1 : 0), 0, 1000000);
    // -checkmempool=10 gives 0.1, that is a check for about one change in ten; 1 checks each time.
    // Zero must be left out, as it would divide by zero, and leaves the checks off.
    if (check_ratio != 0) node.mempool->setSanityCheck(1.0 / check_ratio);
    // The pool tells of removals on its own signal; the validation events
    // deliver them to the listeners.
    node.mempool->NotifyEntryRemoved.connect(
        [](const CTransactionRef& tx, MemPoolRemovalReason reason, uint64_t mempool_sequence) {
            GetMainSignals().TransactionRemovedFromMempool(tx, reason, mempool_sequence);
        });

    assert(!node.chainman);
    // Points to a global object that the context does not own, so Shutdown sets the pointer to
    // null where it resets the others.
    node.chainman = &g_chainman;
    ChainstateManager& chainman = *node.chainman;

    assert(!node.peerman);
    node.peerman = std::make_unique<PeerManager>(chainparams, *node.connman, node.banman.get(), *node.scheduler,
                                                 chainman, *node.mempool);
    // Registered before the chain is loaded, so the peer manager hears of blocks connected during
    // start-up. Shutdown unregisters it before the object goes.
    RegisterValidationInterface(node.peerman.get());
    // A node that checks scripts on more than one thread also checks the
    // proofs of downloaded blocks ahead of their turn, on as many threads
    // more as it has script-check threads, up to the early check's limit.
    if (script_threads >= 1) {
        // The object belongs to this file's global, and the peer manager gets a plain pointer to
        // it. Shutdown accordingly resets the peer manager first and this object after it.
        g_block_precheck = std::make_unique<BlockPrecheck>();
        g_block_precheck->Start(std::min(script_threads, BlockPrecheck::MAX_THREADS));
        node.peerman->SetBlockPrecheck(g_block_precheck.get());
    }

    // -- User agent and network settings ---------------------------------------------------
    if (!InitNetworkSettings(args, *node.connman)) return false;
    // The upload target goes to the connection manager with its options.
    const uint64_t max_upload_target =
        args.IsArgSet("-maxuploadtarget") ? args.GetArg("-maxuploadtarget", DEFAULT_MAX_UPLOAD_TARGET) * MIB : 0;

    // -- ZeroMQ: none is created when no publisher is configured ------------------------------
    g_zmq_notification_interface = CZMQNotificationInterface::Create().release();
    // Shutdown must unregister this object and delete it, as the release() above gave up the
    // automatic ownership.
    if (g_zmq_notification_interface) RegisterValidationInterface(g_zmq_notification_interface);

    // -- Cache budget and chain state -----------------------------------------------------------
    fReindex = args.GetBoolArg("-reindex", false);
    // Kept as a local value, unlike fReindex: rebuilding just the coins leaves no marker that
    // later code would have to look at through a global.
    const bool fReindexChainState = args.GetBoolArg("-reindex-chainstate", false);

    const CacheSizes cache_sizes = CalculateCacheSizes(args, g_enabled_filter_types.size());
    LogCacheSizes(args, cache_sizes, g_enabled_filter_types);

    if (!LoadChainState(node, cache_sizes, fReindexChainState)) return false;
    // Needed although loading returned true, since a shutdown request ends the loading loop with
    // the same result.
    if (ShutdownRequested()) {
        LogPrintf("Shutdown requested. Exiting.\n");
        return false;
    }

    // -- Fee estimates, wallets -------------------------------------------------------------------
    // A missing file is normal on the first start; the estimates are written
    // back at shutdown either way.
    ReadFeeEstimates(feeEstimator, GetDataDir() / FEE_ESTIMATES_FILENAME);
    // From now on Shutdown writes the estimates back. Set any earlier, a failed start would store
    // an estimator that had not read its file.
    fFeeEstimatesInitialized = true;

    // -- Indexes: each catches up with the chain on a thread of its own -------------------------
    if (args.GetBoolArg("-txindex", DEFAULT_TXINDEX)) {
        // fReindex is passed as the wipe flag. By now it may also have been set by the rebuild
        // question or by the marker of an interrupted reindex, and the index has to be rebuilt in
        // those cases too, because its entries are positions found by the old block index.
        g_txindex = std::make_unique<TxIndex>(cache_sizes.tx_index, false, fReindex);
        g_txindex->Start();
    }
    for (const BlockFilterType filter_type : g_enabled_filter_types) {
        InitBlockFilterIndex(filter_type, cache_sizes.filter_index, false, fReindex);
        GetBlockFilterIndex(filter_type)->Start();
    }

    for (const auto& client : node.chain_clients) {
        // Loading needs the chain state and comes after it. The clients are started later still,
        // when the network is up.
        if (!client->load()) return false;
    }

    // -- Pruning, services, disk space ----------------------------------------------------------
    if (fPruneMode) {
        LogPrintf("Unsetting NODE_NETWORK on prune mode\n");
        // Removes the promise to serve the whole history. NODE_NETWORK_LIMITED, set from the
        // beginning, stays and offers the recent blocks.
        nLocalServices = ServiceFlags(nLocalServices & ~NODE_NETWORK);
        // During a reindex the files are still being read by the import thread, so nothing may be
        // deleted yet.
        if (!fReindex) {
            LOCK(cs_main);
            for (CChainState* chainstate : chainman.GetAll()) {
                uiInterface.InitMessage(_("Pruning blockstore...").translated);
                chainstate->PruneAndFlush();
            }
        }
    }

    // The largest int as activation height means never, and a node on such a network offers
    // neither service.
    if (chainparams.GetConsensus().SegwitHeight != std::numeric_limits<int>::max()) {
        // Extension blocks are served wherever witnesses are.
        nLocalServices = ServiceFlags(nLocalServices | NODE_WITNESS | NODE_ZODE);
    }

    if (!CheckDiskSpace(GetDataDir())) return InitError(Untranslated(DiskSpaceLowText(GetDataDir())));
    if (!CheckDiskSpace(GetBlocksDir())) return InitError(Untranslated(DiskSpaceLowText(GetBlocksDir())));

    // -- Block import and the genesis block ------------------------------------------------------
    // Connected before the import thread starts, so the first block it
    // connects cannot be missed.
    boost::signals2::connection block_notify_genesis_wait_connection;
    // With a tip already loaded there is nothing to wait for. The flag is set under its mutex all
    // the same, as the wait below reads it under that lock.
    if (WITH_LOCK(cs_main, return chainman.ActiveTip() != nullptr)) {
        LOCK(g_genesis_wait_mutex);
        fHaveGenesis = true;
    } else {
        block_notify_genesis_wait_connection = uiInterface.NotifyBlockTip_connect(
            [](SynchronizationState, const CBlockIndex* block) { BlockNotifyGenesisWait(block); });
    }

    const std::string block_notify = args.GetArg("-blocknotify", "");
    if (!block_notify.empty()) {
        uiInterface.NotifyBlockTip_connect([block_notify](SynchronizationState sync_state,
                                                          const CBlockIndex* pBlockIndex) {
            // Commands are run for new tips only after the initial download is over; otherwise a
            // catch-up would start one process for each block connected.
            if (sync_state != SynchronizationState::POST_INIT || !pBlockIndex) return;
            std::string command = block_notify;
            boost::replace_all(command, "%s", pBlockIndex->GetBlockHash().GetHex());
            RunCommandDetached(std::move(command));
        });
    }

    // Blocks that the block files hold past the ends the block index gives
    // them are read before peers or RPC can store a block over them; the
    // import thread connects them.
    if (!ReadBlockRecordsPastIndex(chainparams)) {
        LogPrintf("Shutdown requested. Exiting.\n");
        return false;
    }

    // Copied into the thread below, while the chain state manager and the arguments are captured
    // by reference. Those two have to outlive the thread, which Shutdown ensures by joining it
    // before it lets go of either.
    std::vector<fs::path> vImportFiles;
    for (const std::string& strFile : args.GetArgs("-loadblock")) vImportFiles.push_back(strFile);

    g_load_block = std::thread([&chainman, vImportFiles, &args] {
        TraceThread("loadblk", [&] { ThreadImport(chainman, vImportFiles, args); });
    });

    {
        WAIT_LOCK(g_genesis_wait_mutex, lock);
        // A shutdown request is noticed within half a second.
        while (!fHaveGenesis && !ShutdownRequested()) {
            // The loop tests both conditions again after each wake-up, which covers spurious
            // wake-ups, a notification sent before the wait began, and the shutdown request, which
            // does not signal this variable.
            g_genesis_wait_cv.wait_for(lock, std::chrono::milliseconds(500));
        }
        // One block is enough. The handler would otherwise run for each later tip to no purpose.
        // If no connection was made above, the object is empty and this does nothing.
        block_notify_genesis_wait_connection.disconnect();
    }
    if (ShutdownRequested()) return false;

    int chain_active_height;
    {
        LOCK(cs_main);
        LogPrintf("block tree size = %u\n", chainman.BlockIndex().size());
        chain_active_height = chainman.ActiveHeight();
        // A chain loaded from disk makes no tip change: the block waits
        // learn its tip here, later tips through the notifications.
        RPCNotifyBlockChange(chainman.ActiveTip());
        // Null when the caller has no use for the data. The block part falls back to the genesis
        // block's time without a tip, and the header fields are left as they were when no best
        // header is known.
        if (tip_info) {
            const CBlockIndex* tip = chainman.ActiveTip();
            tip_info->block_height = chain_active_height;
            tip_info->block_time = tip ? tip->GetBlockTime() : chainparams.GenesisBlock().GetBlockTime();
            tip_info->verification_progress = GuessVerificationProgress(chainparams.TxData(), tip);
            if (pindexBestHeader) {
                tip_info->header_height = pindexBestHeader->nHeight;
                tip_info->header_time = pindexBestHeader->GetBlockTime();
            }
        }
    }
    LogPrintf("nBestHeight = %d\n", chain_active_height);

    // -- Networking -------------------------------------------------------------------------------
    Discover();
    if (args.GetBoolArg("-upnp", DEFAULT_UPNP)) StartMapPort();

    CConnman::Options connOptions;
    // Copied here, after pruning, filter and witness settings have added or removed their bits.
    connOptions.nLocalServices = nLocalServices;
    connOptions.nMaxConnections = nMaxConnections;
    // The outbound slots are a part of nMaxConnections and not an addition to it.
    const OutboundSlots slots = ComputeOutboundSlots(nMaxConnections);
    connOptions.m_max_outbound_full_relay = slots.full_relay;
    connOptions.m_max_outbound_block_relay = slots.block_relay;
    connOptions.nMaxAddnode = MAX_ADDNODE_CONNECTIONS;
    connOptions.nMaxFeeler = MAX_FEELER_CONNECTIONS;
    connOptions.nBestHeight = chain_active_height;
    connOptions.uiInterface = &uiInterface;
    connOptions.m_banman = node.banman.get();
    connOptions.m_msgproc = node.peerman.get();
    // The option counts in units of 1000 bytes, as its help says, and so does the receive buffer.
    connOptions.nSendBufferMaxSize = 1000 * args.GetArg("-maxsendbuffer", DEFAULT_MAXSENDBUFFER);
    connOptions.nReceiveFloodSize = 1000 * args.GetArg("-maxreceivebuffer", DEFAULT_MAXRECEIVEBUFFER);
    connOptions.m_added_nodes = args.GetArgs("-addnode");
    connOptions.nMaxOutboundTimeframe = MAX_UPLOAD_TIMEFRAME;
    connOptions.nMaxOutboundLimit = max_upload_target;
    connOptions.m_peer_connect_timeout = peer_connect_timeout;
    // Placed before Start, because the binds it collects are part of connOptions, and a bad
    // address has to stop the node before it opens a socket.
    if (!ApplyBindOptions(args, connOptions)) return false;
    connOptions.vSeedNodes = args.GetArgs("-seednode");
    // "-connect=0" alone: no automatic outbound connections at all.
    connOptions.m_use_addrman_outgoing = !args.IsArgSet("-connect");
    if (!connOptions.m_use_addrman_outgoing) {
        const std::vector<std::string> connect = args.GetArgs("-connect");
        // A list of peers is passed on as it is. A lone "0" leaves the list empty, and with
        // address-manager connections switched off as well, no outbound connection is opened
        // automatically. A "0" among several values is not treated specially.
        if (connect.size() != 1 || connect[0] != "0") connOptions.m_specified_outgoing = connect;
    }
    // Network activity begins here. The chain, the indexes and the peer manager are in place by
    // now, as messages may arrive at once.
    if (!node.connman->Start(*node.scheduler, connOptions)) return false;

    // -- Done ---------------------------------------------------------------------------------------------
    // A switch given a word ("-txindex=yes") reads as 0, as documented; the
    // operator who meant "on" is told which ones were read so, a warning
    // each: a log line holds one message.
    for (const auto& [option, value] : args.GetNonNumericSwitches()) {
        InitWarning(strprintf(_("%s=%s is not a number and reads as %s; a switch takes 1 or 0"), option, value,
                              InterpretBool(value) ? "1 (on)" : "0 (off)"));
    }

    // Until now callers got the progress text; from here on their commands are carried out. It
    // therefore stands behind the last step that can make start-up fail.
    SetRPCWarmupFinished();
    uiInterface.InitMessage(_("Done loading").translated);

    for (const auto& client : node.chain_clients) client->start(*node.scheduler);

    BanMan* banman = node.banman.get();
    // Runs on the scheduler's thread with a plain pointer. Shutdown joins that thread before it
    // resets the ban manager, which keeps the pointer valid for the last run.
    node.scheduler->scheduleEvery([banman] { banman->DumpBanlist(); }, DUMP_BANS_INTERVAL);

    const std::string startup_notify = args.GetArg("-startupnotify", "");
    if (!startup_notify.empty()) RunCommandDetached(startup_notify);

    return true;
}

// ============================================================================
// Interrupt and shutdown
// ============================================================================

void Interrupt(NodeContext& node)
{
    // Tells the running parts to stop waiting and returns without joining a thread or freeing an
    // object, which is left to Shutdown. The tests for null cover a start that ended before the
    // object was made.
    InterruptHTTPServer();
    InterruptHTTPRPC();
    InterruptRPC();
    InterruptREST();
    InterruptTorControl();
    InterruptMapPort();
    if (node.connman) node.connman->Interrupt();
    if (g_block_precheck) g_block_precheck->Interrupt();
    if (g_txindex) g_txindex->Interrupt();
    ForEachBlockFilterIndex([](BlockFilterIndex& index) { index.Interrupt(); });
}

void Shutdown(NodeContext& node)
{
    // Has to work after a complete start and after one that broke off anywhere, hence the many
    // tests for null. The rough order is to stop the sources of new work, join the threads, write
    // the state to disk, deliver the last events, and then free objects, users before what they
    // use.
    TRY_LOCK(g_shutdown_mutex, lock_shutdown);
    if (!lock_shutdown) return;
    LogPrintf("%s: In progress...\n", __func__);
    assert(node.args);

    // The thread that shuts down is named for the log.
    util::ThreadRename("shutoff");
    if (node.mempool) node.mempool->AddTransactionsUpdated(1);

    // The servers go first, as their handlers reach into nearly everything that is taken down
    // after them.
    StopHTTPRPC();
    StopREST();
    StopRPC();
    StopHTTPServer();
    // The first of two steps for the clients: they write their data while the chain is still
    // there, and stop further down when the last events have been delivered.
    for (const auto& client : node.chain_clients) client->flush();
    StopMapPort();

    // No validation event reaches the peer manager while it is torn down.
    if (node.peerman) UnregisterValidationInterface(node.peerman.get());
    // The network threads end before the peers go; closing the peers saves
    // "peers.dat" and "anchors.dat".
    if (node.connman) {
        node.connman->StopThreads();
        // Both locks are taken after the network threads have ended. Taken before, a thread
        // waiting for one of them could not finish, and StopThreads would wait for it without end.
        LOCK2(::cs_main, ::g_cs_orphans);
        node.connman->StopNodes();
    }
    // No message is handled any more: the early check ends.
    if (g_block_precheck) g_block_precheck->Stop();
    StopTorControl();

    // Tasks not yet due are dropped; the scheduler's thread is joined below.
    if (node.scheduler) node.scheduler->stop();
    // joinable() is false when start-up ended before the thread was made, and join would throw in
    // that case. The thread notices the shutdown request between its steps.
    if (g_load_block.joinable()) g_load_block.join();
    threadGroup.interrupt_all();
    // After this no script check and no scheduled task runs any more, which makes it possible to
    // free the objects that those threads hold plain pointers to.
    threadGroup.join_all();

    // "banlist.dat" is written here when the list changed.
    node.peerman.reset();
    g_block_precheck.reset();
    // Goes after the peer manager, which was built with a reference to it, and before the ban
    // manager, of which it holds a pointer from its options.
    node.connman.reset();
    node.banman.reset();

    // Only a pool that finished loading is written back: an early shutdown
    // must not replace a good "mempool.dat" with an empty pool.
    if (node.mempool && node.mempool->IsLoaded() && node.args->GetArg("-persistmempool", DEFAULT_PERSIST_MEMPOOL)) {
        DumpMempool(*node.mempool);
    }

    if (fFeeEstimatesInitialized) {
        feeEstimator.FlushUnconfirmed();
        WriteFeeEstimates(feeEstimator, GetDataDir() / FEE_ESTIMATES_FILENAME);
        // Cleared so that the estimates are not written a second time if Shutdown is called again.
        fFeeEstimatesInitialized = false;
    }

    // A full flush raises ChainStateFlushed, which the flush of the queue
    // below delivers.
    if (node.chainman) {
        LOCK(cs_main);
        for (CChainState* chainstate : node.chainman->GetAll()) {
            // CanFlushToDisk is false when loading failed before the coins cache existed; there is
            // nothing to write in that case.
            if (chainstate->CanFlushToDisk()) chainstate->ForceFlushStateToDisk();
        }
    }

    // The scheduler's thread is gone: what is still queued runs here.
    GetMainSignals().FlushBackgroundCallbacks();

    // The indexes stop only once the queued events have reached them.
    if (g_txindex) {
        // Stop comes before the object is freed, as the destructor expects its owner to have
        // called it. The queue was flushed just above, so the index has received the events of the
        // last blocks.
        g_txindex->Stop();
        g_txindex.reset();
    }
    ForEachBlockFilterIndex([](BlockFilterIndex& index) { index.Stop(); });
    DestroyAllBlockFilterIndexes();

    if (node.chainman) {
        LOCK(cs_main);
        for (CChainState* chainstate : node.chainman->GetAll()) {
            if (chainstate->CanFlushToDisk()) {
                // A second flush, because the callbacks and the indexes' stop ran in between. The
                // coins views are released directly after it, and nothing can be flushed from this
                // chain state any more.
                chainstate->ForceFlushStateToDisk();
                chainstate->ResetCoinsViews();
            }
        }
        // Closed after the loop, since flushing a chain state also writes to the block index.
        pblocktree.reset();
    }
    for (const auto& client : node.chain_clients) client->stop();

    if (g_zmq_notification_interface) {
        // Unregistered before it is deleted, so that no event can be sent to a freed object.
        UnregisterValidationInterface(g_zmq_notification_interface);
        delete g_zmq_notification_interface;
        g_zmq_notification_interface = nullptr;
    }

    // The wallet client lives in chain_clients: the pointer to it goes too.
    node.chain_clients.clear();
    node.wallet_client = nullptr;
    UnregisterAllValidationInterfaces();
    GetMainSignals().UnregisterBackgroundSignalScheduler();
    // The handle depends on the curve library's state and is therefore released before ECC_Stop.
    globalVerifyHandle.reset();
    ECC_Stop();
    node.mempool.reset();
    node.chainman = nullptr;
    // Freed after the signals have let go of it in UnregisterBackgroundSignalScheduler; its thread
    // was joined long before.
    node.scheduler.reset();

    // Needs the arguments to work out the path, so it stands before node.args is cleared. The file
    // goes this late so that it names the process for as long as there is work in progress.
    RemovePidFile(*node.args);

    node.args = nullptr;
    LogPrintf("%s: done\n", __func__);
}
