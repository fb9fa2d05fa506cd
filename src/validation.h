// Chain validation: the rules a header or block must meet, the block tree
// and its candidate tips, the chain states with their coin views, connecting
// and disconnecting blocks (extension blocks included), following the valid
// chain with the most work, invalidation, flushing and pruning, start-up
// replay and verification, block import, and the lock checks of pool
// transactions against the tip.
//
// Thread safety: `cs_main` (recursive) guards the block tree, every chain,
// the candidate sets, `pindexBestHeader` and the dirty set; functions say
// whether they take it or need it held. Lock order: a chain state's
// `m_cs_chainstate`, then `cs_main`, then the memory pool's `cs`. Only
// `m_cs_chainstate` may be held while waiting for the validation-event queue.
#ifndef QRV_VALIDATION_H_
#define QRV_VALIDATION_H_

#include <amount.h>
#include <arith_uint256.h>
#include <chain.h>
#include <coins.h>
#include <consensus/validation.h>
#include <policy/feerate.h>
#include <script/script_error.h>
#include <sync.h>
#include <txdb.h>
#include <uint256.h>
#include <util/translation.h>
#include <versionbits.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class ArgsManager;
class CBlockTreeDB;
class CChainParams;
class CChainState;
class ChainstateManager;
class CTxMemPool;
class DisconnectedBlockTransactions;
class CTxUndo;
struct ChainTxData;
struct FlatFilePos;
struct LockPoints;
struct PrecomputedTransactionData;

namespace Consensus {
struct Params;
}

/** Default for -maxtipage: a tip older than this keeps the node in initial
 *  block download. */
static const int64_t DEFAULT_MAX_TIP_AGE = 24 * 60 * 60;
static const bool DEFAULT_CHECKPOINTS_ENABLED = true;
/** Default for -minrelaytxfee, mottlins per 1000 bytes. */
static const unsigned int DEFAULT_MIN_RELAY_TX_FEE = 1000;
/** Default for -checkblocks and -checklevel. */
static const signed int DEFAULT_CHECKBLOCKS = 24;
static const unsigned int DEFAULT_CHECKLEVEL = 3;
/** Default for -stopatheight: never. */
static const int DEFAULT_STOPATHEIGHT = 0;
/** Blocks below the tip whose files pruning always keeps, so that a
 *  reorganisation this deep can still be undone. */
static const unsigned int MIN_BLOCKS_TO_KEEP = 288;
/** The smallest automatic pruning target start-up accepts: 550 MiB. */
static const uint64_t MIN_DISK_SPACE_FOR_BLOCK_FILES = 550 * 1024 * 1024;
/** Blocks at the most connected in one activation step. */
static const int MAX_BLOCKS_PER_ACTIVATION_STEP = 32;
/** How long a step of chain activation whose tip is made durable goes on
 *  connecting the blocks at hand of its batch past the first better tip
 *  (microseconds): they then share one synced write, and cs_main is held no
 *  longer. */
static const int64_t MAX_DURABLE_STEP_MICROS = 100000;
/** Copies of blocks found not to be their header's that are remembered,
 *  and refused on sight, at once. */
static const size_t MAX_MUTATED_COPIES = 1000;
/** Pending validation events above which activation waits for the queue. */
static const size_t MAX_PENDING_VALIDATION_EVENTS = 10;
/** Longest a block may be ahead of the network-adjusted time. */
static const int64_t MAX_FUTURE_BLOCK_TIME = 2 * 60 * 60;

/** Where the node stands in catching up; travels with the tip
 *  notifications to the user interface. */
enum class SynchronizationState {
    INIT_REINDEX,
    INIT_DOWNLOAD,
    POST_INIT
};

/** What each -checklevel adds, in order. */
extern const std::vector<std::string> CHECKLEVEL_DOC;

/** Guards the block tree, the chains, the candidate sets and the globals
 *  marked GUARDED_BY below. */
extern RecursiveMutex cs_main;
/** The entry with the most work that is at least tree-valid. */
extern CBlockIndex* pindexBestHeader GUARDED_BY(cs_main);
/** The hash of the latest tip, for waiters on the condition variable, which
 *  every tip change wakes. */
extern Mutex g_best_block_mutex;
extern std::condition_variable g_best_block_cv;
extern uint256 g_best_block GUARDED_BY(g_best_block_mutex);
/** A block import (-reindex, -loadblock) is under way. */
extern std::atomic_bool fImporting;
/** A reindex is under way. */
extern std::atomic_bool fReindex;
/** Script checks go to the check queue; set when script-check threads run. */
extern bool g_parallel_script_checks;
/** Only standard transactions enter the pool. */
extern bool fRequireStandard;
/** Run the block-tree consistency check after every change. */
extern bool fCheckBlockIndex;
/** Refuse forks below the last known checkpoint. */
extern bool fCheckpointsEnabled;
/** The relay floor. */
extern CFeeRate minRelayTxFee;
/** A tip older than this many seconds keeps the node in initial download. */
extern int64_t nMaxTipAge;
/** Scripts of this block's ancestors need not be checked (-assumevalid). */
extern uint256 hashAssumeValid;
/** Chain work below which the node stays in initial block download. */
extern arith_uint256 nMinimumChainWork;
/** Block files have been pruned at some time. */
extern bool fHavePruned;
/** Pruning is on. */
extern bool fPruneMode;
/** The automatic pruning target in bytes. */
extern uint64_t nPruneTarget;
/** One threshold-state cache per deployment. */
extern VersionBitsCache versionbitscache;
/** The block-tree database. */
extern std::unique_ptr<CBlockTreeDB> pblocktree;
/** Index entries changed since the last flush. Entries stay in the set
 *  until a flush has written them. */
extern std::set<CBlockIndex*> setDirtyBlockIndex GUARDED_BY(cs_main);

/**
 * Stops the node after a failure it cannot work around (a failed write, a
 * full disk, a corrupt block of its own): records `strMessage` as the node's
 * warning, logs "*** <strMessage>", shows `userMessage` (when empty, "A fatal
 * internal error occurred, see debug.log for details") and requests
 * shutdown. Always false, so callers write `return AbortNode(...)`.
 */
bool AbortNode(const std::string& strMessage, bilingual_str userMessage = bilingual_str{});

/** As above, and marks `state` as an error, so the failure travels up as a
 *  system error and never as an invalid block. */
bool AbortNode(BlockValidationState& state, const std::string& strMessage,
               const bilingual_str& userMessage = bilingual_str{});

// ---------------------------------------------------------------------------
// Block and header rules

/** The proof of work of a header, when `fCheckPOW`; `pow_hash`, when given,
 *  is the header's proof-of-work hash, already taken. */
bool CheckBlockHeader(const CBlockHeader& block, BlockValidationState& state,
                      const Consensus::Params& consensusParams, bool fCheckPOW = true,
                      const uint256* pow_hash = nullptr);

/** The context-free rules of a block: proof of work, merkle root, sizes,
 *  coinbase placement, each transaction, legacy signature operations, and no
 *  extension-block data on an ordinary transaction. A full pass (both checks
 *  asked for) is remembered in the block's `fChecked`, so two threads must
 *  not check one block object at once. */
bool CheckBlock(const CBlock& block, BlockValidationState& state, const Consensus::Params& consensusParams,
                bool fCheckPOW = true, bool fCheckMerkleRoot = true);

/** The rules of a header that need its parent and the clock: difficulty,
 *  checkpoints, median time past, future time and outdated versions.
 *  REQUIRES: pindexPrev not null. */
bool ContextualCheckBlockHeader(const CBlockHeader& block, BlockValidationState& state,
                                const CChainParams& params, const CBlockIndex* pindexPrev,
                                int64_t nAdjustedTime) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

/** The rules of a block that need its height and its parent's median time
 *  past: finality, the coinbase height, the witness commitment, the weight,
 *  and the extension block's placement and contents. `pindexPrev` is null
 *  only for a block at height 0. `parent_zode_view`, when given, holds the
 *  extension-block state after `pindexPrev`, against which the extension
 *  block's outputs are checked before its proofs. */
bool ContextualCheckBlock(const CBlock& block, BlockValidationState& state,
                          const Consensus::Params& consensusParams, const CBlockIndex* pindexPrev,
                          const mw::ICoinsView* parent_zode_view = nullptr);

/** Whether `state` refuses a block for witness data that does not match the
 *  commitment in its coinbase (BLOCK_MUTATED). Of a block whose transactions
 *  match its merkle root, the witnesses are all that can still differ from
 *  the block its header names: so it is with a transaction a compact block
 *  has us take from our pool by its short id. */
bool IsWitnessMismatch(const BlockValidationState& state);

/** Whether `state` refuses a block whose transactions do not make its
 *  header's merkle root, or make it only by repeating some
 *  (BLOCK_MUTATED): so it is with a transaction a compact block has us take
 *  from our pool by a short id that another transaction shares. */
bool IsMerkleMismatch(const BlockValidationState& state);

/** A block read back from disk against what its header commits to, by
 *  hashing alone: the merkle root, the witness commitment, the extension
 *  header the HogEx commits to, and the extension block's body against that
 *  header's roots (ZODE::Node::CheckStoredBody; not its signatures, range
 *  proofs, sums or inputs). A mismatch (BLOCK_MUTATED) means the stored
 *  block changed since it was accepted. Takes cs_main. REQUIRES: `block` has
 *  the header of `pindex`. */
bool CheckStoredBlock(const CBlock& block, const CBlockIndex* pindex, const Consensus::Params& consensusParams,
                      BlockValidationState& state);

/** The part of CheckStoredBlock that connecting a block repeats, after the
 *  merkle root: the witness commitment, the extension block present exactly
 *  when active, the HogEx mark on the last transaction alone, and the
 *  extension header the HogEx commits to. The rules that read witnesses and
 *  the extension header then judge the header's own block. All BLOCK_MUTATED.
 *  REQUIRES: the block's merkle root matches; `pindex` is not the genesis
 *  block's. */
bool CheckStoredCommitments(const CBlock& block, const CBlockIndex* pindex, const Consensus::Params& consensusParams,
                            BlockValidationState& state);

/** The script verification flags of the block of entry `pindex`, from its
 *  height and the deployment states. */
unsigned int GetBlockScriptFlags(const CBlockIndex* pindex, const Consensus::Params& consensusparams)
    EXCLUSIVE_LOCKS_REQUIRED(cs_main);

/** Whether segregated witness applies to the block after `pindexPrev`. */
bool IsWitnessEnabled(const CBlockIndex* pindexPrev, const Consensus::Params& params);

/** Whether the extension block is active for the block after `pindexPrev`
 *  (not for `pindexPrev` itself). Takes cs_main. */
bool IsZODEEnabled(const CBlockIndex* pindexPrev, const Consensus::Params& params);

/** The version a block after `pindexPrev` should carry: the top bits and the
 *  bit of every deployment being signalled. Takes cs_main. */
int32_t ComputeBlockVersion(const CBlockIndex* pindexPrev, const Consensus::Params& params);

/** Deployment state, statistics and first height of the state, for the
 *  block after the active tip. Each takes cs_main. */
ThresholdState VersionBitsTipState(const Consensus::Params& params, Consensus::DeploymentPos pos);
BIP9Stats VersionBitsTipStatistics(const Consensus::Params& params, Consensus::DeploymentPos pos);
int VersionBitsTipStateSinceHeight(const Consensus::Params& params, Consensus::DeploymentPos pos);

/** Adds a witness commitment output to the coinbase when segwit can activate
 *  on this chain and there is none yet, and fills the witness reserved value;
 *  returns the commitment script added (empty when none was). */
std::vector<unsigned char> GenerateCoinbaseCommitment(CBlock& block, const CBlockIndex* pindexPrev,
                                                      const Consensus::Params& consensusParams);

/** Gives a committed coinbase its 32 zero bytes of witness reserved value
 *  when segwit is active for the block and the coinbase has no witness. */
void UpdateUncommittedBlockStructures(CBlock& block, const CBlockIndex* pindexPrev,
                                      const Consensus::Params& consensusParams);

/** The new coins of the block at `nHeight`: the whole supply at height 1,
 *  nothing at any other height. */
CAmount GetBlockSubsidy(int nHeight, const Consensus::Params& consensusParams);

/** Estimated share (0 to 1) of all transactions up to now that the chain up
 *  to `pindex` holds. */
double GuessVerificationProgress(const ChainTxData& data, const CBlockIndex* pindex);

// ---------------------------------------------------------------------------
// Script checks

/** One deferred check of one input's scripts, runnable on any thread. The
 *  transaction and its precomputed data are not owned and must outlive it. */
class CScriptCheck
{
private:
    CTxOut m_tx_out;
    const CTransaction* ptxTo{nullptr};
    unsigned int nIn{0};
    unsigned int nFlags{0};
    bool cacheStore{false};
    ScriptError error{SCRIPT_ERR_UNKNOWN_ERROR};
    PrecomputedTransactionData* txdata{nullptr};

public:
    CScriptCheck() = default;
    CScriptCheck(const CTxOut& outIn, const CTransaction& txToIn, unsigned int nInIn, unsigned int nFlagsIn,
                 bool cacheIn, PrecomputedTransactionData* txdataIn)
        : m_tx_out(outIn), ptxTo(&txToIn), nIn(nInIn), nFlags(nFlagsIn), cacheStore(cacheIn), txdata(txdataIn)
    {
    }

    bool operator()();

    void swap(CScriptCheck& check)
    {
        std::swap(ptxTo, check.ptxTo);
        std::swap(m_tx_out, check.m_tx_out);
        std::swap(nIn, check.nIn);
        std::swap(nFlags, check.nFlags);
        std::swap(cacheStore, check.cacheStore);
        std::swap(error, check.error);
        std::swap(txdata, check.txdata);
    }

    ScriptError GetScriptError() const { return error; }
};

/** Verifies the input scripts of `tx` against the coins of `inputs` (which
 *  must hold every coin it spends, unspent), consulting and filling the
 *  script execution cache. With `pvChecks` the checks are appended there and
 *  not run. A failing input gives "non-mandatory-script-verify-flag (%s)"
 *  when it passes without the policy-only flags, else
 *  "mandatory-script-verify-flag-failed (%s)". */
bool CheckInputScripts(const CTransaction& tx, TxValidationState& state, const CCoinsViewCache& inputs,
                       unsigned int flags, bool cacheSigStore, bool cacheFullScriptStore,
                       PrecomputedTransactionData& txdata, std::vector<CScriptCheck>* pvChecks = nullptr)
    EXCLUSIVE_LOCKS_REQUIRED(cs_main);

/** Salts and sizes the script execution cache; once, at start-up, before any
 *  script check. */
void InitScriptExecutionCache();

/** The body of one script-check worker thread: runs the shared queue until
 *  interrupted. */
void ThreadScriptCheck(int worker_num);

// ---------------------------------------------------------------------------
// Block index tree

/** Orders candidate tips: less work first; among equal work, the later
 *  arrival (larger sequence id) first; then the higher address. The best
 *  candidate is the last element of a set ordered by it. */
struct CBlockIndexWorkComparator {
    bool operator()(const CBlockIndex* pa, const CBlockIndex* pb) const;
};

/** Block hashes are uniform: their first 8 bytes make a good hash. */
struct BlockHasher {
    size_t operator()(const uint256& hash) const { return static_cast<size_t>(hash.GetUint64(0)); }
};

using BlockMap = std::unordered_map<uint256, CBlockIndex*, BlockHasher>;

/**
 * The further stored copies of blocks whose entry already names stored data.
 * A block file may hold more than one copy of a block: a copy that proved
 * not to be the block's only when it was connected stays in its file, and
 * the genuine block is stored after it; an imported file may hold several.
 * The block-file import (a reindex, "-loadblock") notes each copy of a block
 * never connected whose bytes differ from those held; when the copy an entry
 * names fails to connect as not its header's, connecting takes a noted one
 * (CChainState::TakeOtherCopy). Once a block is connected its data is its
 * own, and its copies are forgotten.
 *
 * The copies are kept in the block-tree database, written in the same
 * synced batch as the index entries and file records (their changes since
 * the last write are pending here), so that a restart, after a crash or a
 * stop at any moment, still knows every copy the index may need. Guarded by
 * cs_main.
 */
class BlockCopies
{
public:
    bool empty() const { return m_copies.empty(); }
    bool Contains(const uint256& hash, const FlatFilePos& pos) const;
    /** The noted copies of `hash`, in the order they were noted. */
    std::vector<FlatFilePos> Of(const uint256& hash) const;

    /** Notes `pos` as a copy of `hash`; false when it was noted already. */
    bool Note(const uint256& hash, const FlatFilePos& pos);
    /** Forgets one copy. */
    void Forget(const uint256& hash, const FlatFilePos& pos);
    /** Forgets every copy of `hash`: its block's data proved to be its own. */
    void erase(const uint256& hash);

    /** Takes over the copies the database held (no change to write). */
    void Load(const BlockCopyList& stored);
    /** The copies noted and forgotten since the last write, for the next
     *  block-tree batch. */
    BlockCopyList PendingNoted() const;
    BlockCopyList PendingForgotten() const;
    /** The pending changes reached the disk. */
    void Written();
    /** Forgets everything, written or not (the index is unloaded). */
    void Clear();

private:
    using Key = std::pair<uint256, std::pair<int, unsigned int>>;
    static Key KeyOf(const uint256& hash, const FlatFilePos& pos) { return {hash, {pos.nFile, pos.nPos}}; }

    std::map<uint256, std::vector<FlatFilePos>> m_copies;
    std::set<Key> m_noted;      //!< noted since the last write
    std::set<Key> m_forgotten;  //!< forgotten since the last write
};

/** Owns every block index entry and the bookkeeping around them: the map by
 *  hash, the blocks found invalid, the blocks whose data arrived before an
 *  ancestor's, and the further stored copies of blocks. Entries live until
 *  Unload(). */
class BlockManager
{
public:
    BlockMap m_block_index GUARDED_BY(cs_main);

    /** Entries found invalid while connecting, since start or since their
     *  flags were reset; headers arriving on top of them are refused. */
    std::set<CBlockIndex*> m_failed_blocks;

    /** Children whose data arrived while an ancestor's had not, keyed by
     *  parent. */
    std::multimap<CBlockIndex*, CBlockIndex*> m_blocks_unlinked;

    /** Further stored copies of blocks, for their entries to fall back on. */
    BlockCopies m_copies GUARDED_BY(cs_main);

    BlockManager() = default;
    BlockManager(const BlockManager&) = delete;
    BlockManager& operator=(const BlockManager&) = delete;
    ~BlockManager() { Unload(); }

    /** The entry of `hash`, made empty when new; null for the null hash. */
    CBlockIndex* InsertBlockIndex(const uint256& hash) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /** Builds the tree from the block-tree database. */
    bool LoadBlockIndex(const Consensus::Params& consensus_params, CBlockTreeDB& blocktree,
                        std::set<CBlockIndex*, CBlockIndexWorkComparator>& block_index_candidates)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /** The entry of a header, made when new; never null. */
    CBlockIndex* AddToBlockIndex(const CBlockHeader& block) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /** Deletes every entry. */
    void Unload() EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /** Accepts a header into the tree after the header rules; `ppindex`
     *  receives its entry (also for a known header). `pow_hash`, when given,
     *  is the header's proof-of-work hash, already taken. */
    bool AcceptBlockHeader(const CBlockHeader& block, BlockValidationState& state, const CChainParams& chainparams,
                           CBlockIndex** ppindex, const uint256* pow_hash = nullptr) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /** Forgets the blocks of one file in the index and the file table. */
    void PruneOneBlockFile(int fileNumber) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /** Chooses old files to prune until the block and undo data fit the
     *  target. */
    void FindFilesToPrune(std::set<int>& setFilesToPrune, uint64_t nPruneAfterHeight, int chain_tip_height,
                          bool is_ibd) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /** Chooses every file whose blocks all lie at or below a height.
     *  REQUIRES: fPruneMode and nManualPruneHeight > 0. */
    void FindFilesToPruneManual(std::set<int>& setFilesToPrune, int nManualPruneHeight, int chain_tip_height)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
};

/** Loads the block tree, the file table, the pruning and reindex flags, and
 *  checks that every block file the index names can be opened. */
bool LoadBlockIndexDB(ChainstateManager& chainman, const CChainParams& chainparams)
    EXCLUSIVE_LOCKS_REQUIRED(cs_main);

/** Forgets the whole block tree and every state derived from it; empties the
 *  pool when one is given. */
void UnloadBlockIndex(CTxMemPool* mempool, ChainstateManager& chainman);

/** Where a locator meets `chain`: the first of its hashes on the chain, or
 *  the tip when that hash extends it; else the genesis entry. */
CBlockIndex* FindForkInGlobalIndex(const CChain& chain, const CBlockLocator& locator)
    EXCLUSIVE_LOCKS_REQUIRED(cs_main);

/** Deletes the block and undo files of every number in the set. */
void UnlinkPrunedFiles(const std::set<int>& setFilesToPrune);

/** Prunes the active chain's block files up to a height, through a flush. */
void PruneBlockFilesManual(int nManualPruneHeight);

// ---------------------------------------------------------------------------
// Block connection

/** Outcome of taking a block off a coin view. */
enum DisconnectResult {
    DISCONNECT_OK,      // All good.
    DISCONNECT_UNCLEAN, // Rolled back, but UTXO set was inconsistent with block.
    DISCONNECT_FAILED   // Something else went wrong.
};

/** Spends the inputs of `tx` into `txundo` and adds its outputs (and its
 *  extension-block part) to `inputs` at `nHeight`. `is_hogex`: `tx` is its
 *  block's integrating transaction, as its place in the block tells (see
 *  AddCoins). */
void UpdateCoins(const CTransaction& tx, CCoinsViewCache& inputs, CTxUndo& txundo, int nHeight, bool is_hogex);
/** The same for a transaction that is no block's integrating transaction,
 *  discarding the undo data. */
void UpdateCoins(const CTransaction& tx, CCoinsViewCache& inputs, int nHeight);

/** Puts one spent coin back: DISCONNECT_OK, DISCONNECT_UNCLEAN when it
 *  overwrote an unspent coin, DISCONNECT_FAILED when undo data without a
 *  height has no sibling to take it from. */
int ApplyTxInUndo(Coin&& undo, CCoinsViewCache& view, const COutPoint& out);

/** The height a transaction spending from `inputs` would be mined at. */
int GetSpendHeight(const CCoinsViewCache& inputs);

// ---------------------------------------------------------------------------
// Flushing

/** How hard a chain-state flush writes. */
enum class FlushStateMode {
    NONE,      //!< only what pruning forces
    IF_NEEDED, //!< a full flush only when the coin cache is critical
    PERIODIC,  //!< hourly index write and full flush, full when the cache is large or the download ended
    ALWAYS     //!< a full flush now
};

/** How full the coin cache is. */
enum class CoinsCacheSizeState {
    OK = 0,
    LARGE = 1,
    CRITICAL = 2,
};

// ---------------------------------------------------------------------------
// Chain states

/** The three coin views of one chain state: the database, the catcher that
 *  stops the process when a database read fails, and the in-memory cache. */
class CoinsViews
{
public:
    CCoinsViewDB m_dbview GUARDED_BY(cs_main);
    CCoinsViewErrorCatcher m_catcherview GUARDED_BY(cs_main);
    std::unique_ptr<CCoinsViewCache> m_cacheview GUARDED_BY(cs_main);

    /** Opens the database `ldb_name` in the data directory. */
    CoinsViews(std::string ldb_name, size_t cache_size_bytes, bool in_memory, bool should_wipe);

    /** Builds the in-memory cache, replacing an older one. */
    void InitCache() EXCLUSIVE_LOCKS_REQUIRED(::cs_main);
};

/** The blocks one step of chain activation connected and disconnected, by
 *  entry. The step tells the pool and the listeners only where it ended,
 *  once that is on disk; a step that fails goes back to where it began and
 *  tells no one (see CChainState::ActivateChain). */
struct ChainStep {
    std::map<const CBlockIndex*, std::shared_ptr<const CBlock>> blocks;
};

/**
 * One view of the chain: its active chain of index entries, its candidate
 * tips, and its coin views. The block tree it reads is the manager's.
 */
class CChainState
{
private:
    RecursiveMutex cs_nBlockSequenceId;
    //! Next sequence id for a block whose branch's data has all arrived.
    int32_t nBlockSequenceId GUARDED_BY(cs_nBlockSequenceId) = 1;
    //! Next (decreasing) id handed out by PreciousBlock.
    int32_t nBlockReverseSequenceId = -1;
    //! Tip work when a block was last made precious.
    arith_uint256 nLastPreciousChainwork = 0;

    //! Serialises chain activation; taken before cs_main.
    RecursiveMutex m_cs_chainstate;

    //! Once true, the chain state never again reports initial download.
    mutable std::atomic<bool> m_cached_finished_ibd{false};

    //! Whether activation writes the block index at each new tip outside the
    //! initial download (TEST_WriteIndexOnNewTip).
    bool m_write_index_on_new_tip GUARDED_BY(m_cs_chainstate){true};

    //! Set while a flush finds the initial download under way; the first
    //! periodic flush after its end writes the coins and clears it.
    bool m_flush_when_download_ends GUARDED_BY(::cs_main){false};

    //! While set, the tip listeners were last told of, where the active
    //! chain's differs: a step of activation has not told its own yet, or
    //! failed and could not go back to where it began. The coins may be
    //! written beyond it, but listeners hear of a flush only at it
    //! (ChainStateFlushed), so that none records as processed a block it
    //! has not heard of.
    std::optional<const CBlockIndex*> m_told_tip GUARDED_BY(::cs_main);

public:
    BlockManager& m_blockman;
    CTxMemPool& m_mempool;

private:
    std::unique_ptr<CoinsViews> m_coins_views;

public:
    CChain m_chain;
    const uint256 m_from_snapshot_blockhash;
    std::set<CBlockIndex*, CBlockIndexWorkComparator> setBlockIndexCandidates;
    size_t m_coinsdb_cache_size_bytes{0};
    size_t m_coinstip_cache_size_bytes{0};

    explicit CChainState(CTxMemPool& mempool, BlockManager& blockman,
                         uint256 from_snapshot_blockhash = uint256());
    CChainState(const CChainState&) = delete;
    CChainState& operator=(const CChainState&) = delete;

    /** Opens the coin database and its extension-block view; false (after a
     *  log line) when the block the database names cannot be read. */
    bool InitCoinsDB(size_t cache_size_bytes, bool in_memory, bool should_wipe,
                     std::string leveldb_name = "chainstate") EXCLUSIVE_LOCKS_REQUIRED(::cs_main);

    /** Creates the in-memory coin cache with its budget.
     *  REQUIRES: InitCoinsDB ran. */
    void InitCoinsCache(size_t cache_size_bytes) EXCLUSIVE_LOCKS_REQUIRED(::cs_main);

    bool CanFlushToDisk() const EXCLUSIVE_LOCKS_REQUIRED(::cs_main)
    {
        return m_coins_views && m_coins_views->m_cacheview;
    }

    CCoinsViewCache& CoinsTip() EXCLUSIVE_LOCKS_REQUIRED(::cs_main)
    {
        assert(m_coins_views->m_cacheview);
        return *m_coins_views->m_cacheview.get();
    }
    CCoinsViewDB& CoinsDB() EXCLUSIVE_LOCKS_REQUIRED(::cs_main) { return m_coins_views->m_dbview; }
    CCoinsViewErrorCatcher& CoinsErrorCatcher() EXCLUSIVE_LOCKS_REQUIRED(::cs_main)
    {
        return m_coins_views->m_catcherview;
    }
    void ResetCoinsViews() { m_coins_views.reset(); }

    /** Sets both coin-cache budgets, flushing as the change needs. */
    bool ResizeCoinsCaches(size_t coinstip_size, size_t coinsdb_size) EXCLUSIVE_LOCKS_REQUIRED(::cs_main);

    CoinsCacheSizeState GetCoinsCacheSizeState(const CTxMemPool* tx_pool) EXCLUSIVE_LOCKS_REQUIRED(::cs_main);
    CoinsCacheSizeState GetCoinsCacheSizeState(const CTxMemPool* tx_pool, size_t max_coins_cache_size_bytes,
                                               size_t max_mempool_size_bytes) EXCLUSIVE_LOCKS_REQUIRED(::cs_main);

    /** Whether the node is still catching up; latches to false. Any thread. */
    bool IsInitialBlockDownload() const;

    /** Whether the extension block applies to the block after the tip. */
    bool IsZODEActive() const EXCLUSIVE_LOCKS_REQUIRED(::cs_main);

    /** Reads "mempool.dat" into this chain state's pool when
     *  "-persistmempool" is on, then marks the pool loaded unless a shutdown
     *  was requested, so that a pool that never finished loading is never
     *  written over the old file. Run by the import thread. */
    void LoadMempool(const ArgsManager& args);

    void UnloadBlockIndex() EXCLUSIVE_LOCKS_REQUIRED(::cs_main);

    std::string ToString() EXCLUSIVE_LOCKS_REQUIRED(::cs_main);

    // Acceptance.
    /** Checks a block and, unless it is stored already or unwanted (not
     *  requested and not new, of too little work or too far ahead), stores
     *  it, announcing a block on the tip to fast listeners first. With its
     *  parent as the tip, its extension block is first connected to a
     *  scratch copy of the tip's state: a block that connecting would refuse
     *  for its extension block is refused before it is stored or announced.
     *  A refused block's entry is marked failed unless its body was not its
     *  header's (BLOCK_MUTATED). */
    bool AcceptBlock(const std::shared_ptr<const CBlock>& pblock, BlockValidationState& state,
                     const CChainParams& chainparams, CBlockIndex** ppindex, bool fRequested,
                     const FlatFilePos* dbp, bool* fNewBlock) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void ReceivedBlockTransactions(const CBlock& block, CBlockIndex* pindexNew, const FlatFilePos& pos,
                                   const Consensus::Params& consensusParams) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    // Connection.
    bool ConnectBlock(const CBlock& block, BlockValidationState& state, CBlockIndex* pindex, CCoinsViewCache& view,
                      const CChainParams& chainparams, bool fJustCheck = false) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    DisconnectResult DisconnectBlock(const CBlock& block, const CBlockIndex* pindex, CCoinsViewCache& view)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    // Activation. DisconnectTip, ConnectTip and ActivateBestChainStep also
    // require m_mempool.cs, stated on their definitions (CTxMemPool is
    // incomplete here).
    bool ActivateBestChain(BlockValidationState& state, const CChainParams& chainparams,
                           std::shared_ptr<const CBlock> pblock = nullptr) LOCKS_EXCLUDED(cs_main);
    /** Takes the tip's block off the chain. Within a step of activation
     *  (`step` given) it only records the block for the step; otherwise it
     *  queues the block's transactions for the pool in `disconnectpool`
     *  (may be null: they are dropped) and tells listeners at once. */
    bool DisconnectTip(BlockValidationState& state, const CChainParams& chainparams,
                       DisconnectedBlockTransactions* disconnectpool, ChainStep* step = nullptr)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void PruneBlockIndexCandidates() EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    // Invalidation and preference.
    bool PreciousBlock(BlockValidationState& state, const CChainParams& params, CBlockIndex* pindex)
        LOCKS_EXCLUDED(cs_main);
    bool InvalidateBlock(BlockValidationState& state, const CChainParams& chainparams, CBlockIndex* pindex)
        LOCKS_EXCLUDED(cs_main);
    void ResetBlockFailureFlags(CBlockIndex* pindex) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void InvalidBlockFound(CBlockIndex* pindex, const BlockValidationState& state) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void EraseBlockData(CBlockIndex* index) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    // Flushing.
    bool FlushStateToDisk(const CChainParams& chainparams, BlockValidationState& state, FlushStateMode mode,
                          int nManualPruneHeight = 0);
    void ForceFlushStateToDisk();
    void PruneAndFlush();

    // Start-up.
    bool LoadGenesisBlock(const CChainParams& chainparams);
    bool ReplayBlocks(const CChainParams& params);
    bool LoadChainTip(const CChainParams& chainparams) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    bool RewindBlockIndex(const CChainParams& params) LOCKS_EXCLUDED(cs_main);
    /** Connects again the blocks of the best known chain that were connected
     *  before (BLOCK_VALID_SCRIPTS) but lie beyond the tip, the coins' best
     *  block: what a crash took back since the last coins flush. Blocks
     *  never connected are left to the import thread. Start-up runs it
     *  before anything is served. False after a system error (the node is
     *  then stopping). */
    bool ConnectValidatedBlocks(BlockValidationState& state, const CChainParams& chainparams)
        LOCKS_EXCLUDED(cs_main);

    /** The consistency check of the whole block tree, when fCheckBlockIndex. */
    void CheckBlockIndex(const Consensus::Params& consensusParams);

    /** Turns the block index write at each new tip off (or on again), so
     *  that mined blocks leave their entries to the flush. Tests and
     *  benchmarks only. */
    void TEST_WriteIndexOnNewTip(bool on) LOCKS_EXCLUDED(m_cs_chainstate)
    {
        LOCK(m_cs_chainstate);
        m_write_index_on_new_tip = on;
    }

private:
    /** ActivateBestChain, or with `validated_only` ConnectValidatedBlocks:
     *  towards the best chain only as far as its blocks were connected. */
    bool ActivateChain(BlockValidationState& state, const CChainParams& chainparams,
                       std::shared_ptr<const CBlock> pblock, bool validated_only) LOCKS_EXCLUDED(cs_main);
    //! The last block connected before (BLOCK_VALID_SCRIPTS) on the way from
    //! the active chain to `pindex`, or the tip when it has no more work.
    CBlockIndex* LastValidatedTowards(CBlockIndex* pindex) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    bool ActivateBestChainStep(BlockValidationState& state, const CChainParams& chainparams,
                               CBlockIndex* pindexMostWork, const std::shared_ptr<const CBlock>& pblock,
                               bool& fInvalidFound, ChainStep& step)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main, m_cs_chainstate);
    bool ConnectTip(BlockValidationState& state, const CChainParams& chainparams, CBlockIndex* pindexNew,
                    const std::shared_ptr<const CBlock>& pblock, ChainStep& step) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    //! Brings the pool and the listeners from `starting_tip` to the tip a
    //! step ended at: the blocks it left, then those it gained, in chain
    //! order; nothing when it ended where it began.
    void TellStep(const CBlockIndex* starting_tip, const ChainStep& step) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    //! Takes the active chain back to `starting_tip` after a step failed,
    //! telling no one; false when that fails too (m_told_tip stays).
    bool RestoreTip(const CChainParams& chainparams, CBlockIndex* starting_tip, ChainStep& step)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    //! Queues the transactions of a block leaving the chain for the pool.
    void QueueForPool(const CBlock& block, DisconnectedBlockTransactions& disconnectpool)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    CBlockIndex* FindMostWorkChain() EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    bool RollforwardBlock(const CBlockIndex* pindex, CCoinsViewCache& inputs, const CChainParams& params)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    //! Remembers the copy (`block`) of a candidate whose connection failed
    //! with BLOCK_MUTATED with its refusal (`state`), and turns the entry to
    //! another stored copy of the block that passes the checks a block
    //! meets on arrival, when there is one (TakeOtherCopy); else drops
    //! its data, so that the block is fetched again.
    void ForgetMutatedData(CBlockIndex* pindex, const CBlock& block, const BlockValidationState& state)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    //! The same for stored data that is no block at all (it does not parse,
    //! or is another block): nothing to remember.
    void ForgetStoredData(CBlockIndex* pindex) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    //! Turns `pindex` to another stored copy of its block (taking it off
    //! m_other_copies), one not remembered as mutated that passes the
    //! checks of arrival; false when none is left.
    bool TakeOtherCopy(CBlockIndex* pindex, const Consensus::Params& consensus) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    //! Remembers `block` as a copy found not to be its header's, refused
    //! with `state`; the oldest beyond MAX_MUTATED_COPIES is forgotten.
    void RememberMutatedCopy(const CBlock& block, const BlockValidationState& state) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    //! Whether `block` is a copy remembered as not its header's; `state`
    //! then gets the refusal that copy met.
    bool IsMutatedCopy(const CBlock& block, BlockValidationState& state) const EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    //! The copies of blocks whose extension body was found not to be the
    //! one their header commits to, by block hash and the hash of the whole
    //! copy, with the refusal each met: such a copy is refused again on
    //! arrival before any other check, and never stored again.
    std::map<std::pair<uint256, uint256>, BlockValidationState> m_mutated_copies GUARDED_BY(::cs_main);
    //! Their keys, oldest first.
    std::deque<std::pair<uint256, uint256>> m_mutated_copies_order GUARDED_BY(::cs_main);
    //! Further stored copies of blocks whose entry names stored data (the
    //! block manager's, shared by every chain state): taken when the data an
    //! entry names turns out not to be the block's; dropped when the block is
    //! connected.
    BlockCopies& m_other_copies GUARDED_BY(::cs_main);

    /** Syncs the block and undo files, then writes the changed block index
     *  entries and file records in one synced batch; the coins wait for the
     *  periodic flush. Called with the new tip still hidden under cs_main.
     *  False after AbortNode when a step failed. */
    bool WriteBlockIndexForNewTip(BlockValidationState& state) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    friend bool MakeChainChoiceDurable(BlockValidationState& state, const CBlockIndex* tip_before);

    friend ChainstateManager;
};

/** Activates the best chain of the active chain state. */
bool ActivateBestChain(BlockValidationState& state, const CChainParams& chainparams,
                       std::shared_ptr<const CBlock> pblock = nullptr);

/** Writes the genesis block when the block tree lacks it. */
bool LoadGenesisBlock(const CChainParams& chainparams);

/** The wrappers of the chain-management commands, on the active chain state. */
bool PreciousBlock(BlockValidationState& state, const CChainParams& params, CBlockIndex* pindex);
bool InvalidateBlock(BlockValidationState& state, const CChainParams& chainparams, CBlockIndex* pindex);
void ResetBlockFailureFlags(CBlockIndex* pindex) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
/** What the commands that change which chain the node follows
 *  (invalidateblock, reconsiderblock, preciousblock) call before they
 *  answer, with the tip they started from: their outcome then survives a
 *  crash as it survives a stop. When the tip moved, a full flush (the coins
 *  at the new tip); otherwise the block index with its changed marks, in a
 *  synced batch. False after AbortNode. */
bool MakeChainChoiceDurable(BlockValidationState& state, const CBlockIndex* tip_before) LOCKS_EXCLUDED(cs_main);

/** Announces the best header to the user interface when it changed; whether
 *  it announced. Takes cs_main for the comparison only. */
bool NotifyHeaderTip() LOCKS_EXCLUDED(cs_main);

/** Whether `block` would connect on top of the tip, without storing it.
 *  REQUIRES: pindexPrev is the active tip. */
bool TestBlockValidity(BlockValidationState& state, const CChainParams& chainparams, const CBlock& block,
                       CBlockIndex* pindexPrev, bool fCheckPOW = true, bool fCheckMerkleRoot = true)
    EXCLUSIVE_LOCKS_REQUIRED(cs_main);

/** Verifies the last blocks of the active chain at a level; the start-up
 *  check and the "verifychain" command. */
class CVerifyDB
{
public:
    CVerifyDB();
    ~CVerifyDB();
    bool VerifyDB(const CChainParams& chainparams, CCoinsView* coinsview, int nCheckLevel, int nCheckDepth)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
};

/** Holds the chain states and the block tree. One instance, g_chainman. */
class ChainstateManager
{
private:
    std::unique_ptr<CChainState> m_ibd_chainstate;
    std::unique_ptr<CChainState> m_snapshot_chainstate;
    CChainState* m_active_chainstate{nullptr};
    bool m_snapshot_validated{false};

    friend CChainState& ChainstateActive();
    friend CChain& ChainActive();

public:
    BlockManager m_blockman GUARDED_BY(::cs_main);

    //! Budgets over all chain states, set by start-up.
    int64_t m_total_coinstip_cache{0};
    int64_t m_total_coinsdb_cache{0};

    ChainstateManager() = default;
    ChainstateManager(const ChainstateManager&) = delete;
    ChainstateManager& operator=(const ChainstateManager&) = delete;
    ~ChainstateManager();

    /** Creates the ibd chain state (null hash) or the snapshot one; throws
     *  std::logic_error on a repeated or misplaced creation. */
    CChainState& InitializeChainstate(CTxMemPool& mempool, const uint256& snapshot_blockhash = uint256())
        EXCLUSIVE_LOCKS_REQUIRED(::cs_main);

    std::vector<CChainState*> GetAll();

    CChainState& ActiveChainstate() const;
    CChain& ActiveChain() const { return ActiveChainstate().m_chain; }
    int ActiveHeight() const { return ActiveChain().Height(); }
    CBlockIndex* ActiveTip() const { return ActiveChain().Tip(); }
    BlockMap& BlockIndex() EXCLUSIVE_LOCKS_REQUIRED(::cs_main) { return m_blockman.m_block_index; }

    bool IsSnapshotActive() const;
    std::optional<uint256> SnapshotBlockhash() const;
    bool IsSnapshotValidated() const { return m_snapshot_validated; }
    bool IsBackgroundIBD(CChainState* chainstate) const;

    CChainState& ValidatedChainstate() const;
    CChain& ValidatedChain() const { return ValidatedChainstate().m_chain; }
    CBlockIndex* ValidatedTip() const { return ValidatedChain().Tip(); }

    /** Accepts a batch of headers; stops at the first bad one. */
    bool ProcessNewBlockHeaders(const std::vector<CBlockHeader>& block, BlockValidationState& state,
                                const CChainParams& chainparams, const CBlockIndex** ppindex = nullptr)
        LOCKS_EXCLUDED(cs_main);

    /** Checks, stores and activates a block from a peer, the miner or RPC.
     *  Without `activate` the block is only checked and stored: a caller
     *  that knows more blocks of the same peer are about to follow
     *  connects them together later (ActivateBestChain), so that they share
     *  one synced write. */
    bool ProcessNewBlock(const CChainParams& chainparams, const std::shared_ptr<const CBlock> block,
                         bool fForceProcessing, bool* fNewBlock, bool activate = true) LOCKS_EXCLUDED(cs_main);

    /** Loads the block tree unless reindexing. */
    bool LoadBlockIndex(const CChainParams& chainparams) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /** Unloads the block tree from every chain state. */
    void Unload() EXCLUSIVE_LOCKS_REQUIRED(::cs_main);

    /** Destroys the chain states. */
    void Reset();

    /** Shares the cache budgets between the chain states. */
    void MaybeRebalanceCaches() EXCLUSIVE_LOCKS_REQUIRED(::cs_main);
};

/** The node's chain-state manager. */
extern ChainstateManager g_chainman GUARDED_BY(::cs_main);

/** The active chain state and its chain; each takes cs_main for the read. */
CChainState& ChainstateActive();
CChain& ChainActive();

/** The entry of `hash` in the block tree, or null. */
CBlockIndex* LookupBlockIndex(const uint256& hash) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

/** A transaction of a block, the pool or the transaction index; null when
 *  not found. With a block entry only that block is searched. */
CTransactionRef GetTransaction(const CBlockIndex* const block_index, const CTxMemPool* const mempool,
                               const uint256& hash, const Consensus::Params& consensusParams, uint256& hashBlock);

// ---------------------------------------------------------------------------
// Block import

/** Feeds the blocks of a raw block file into validation. `fileIn` is owned
 *  from then on. `dbp`, for a file of the node's own blocks directory (a
 *  reindex), names it and the offset `fileIn` is positioned at, and receives
 *  the position of each block found; the blocks of another file are written
 *  to the block files. A block met before its parent waits for it, also
 *  across files; a further copy of a block never connected, with bytes
 *  unlike any held, is kept and noted (BlockCopies). */
void LoadExternalBlockFile(const CChainParams& chainparams, FILE* fileIn, FlatFilePos* dbp = nullptr);

/** Reads the block records past the block index that start-up noted
 *  (FindBlockRecordsPastIndex), as a reindex reads a block file, so that a
 *  start comes up on every block its files hold; then new blocks are
 *  stored again. False when a shutdown (or a fatal error) cut the reading
 *  short. Run by start-up once the chain state is loaded, before anything
 *  can submit a block; the import thread connects what was read. */
bool ReadBlockRecordsPastIndex(const CChainParams& chainparams);

/** Forgets what LoadExternalBlockFile keeps between files: the blocks still
 *  waiting for a parent that no file held (and the handles of the outside
 *  files they are in), and the copies it has compared. Once every file of
 *  an import has been read. */
void EndBlockImport();

/** Ends a reindex that has read every block file: stores the genesis block
 *  if the files lacked it, syncs the block files, writes the rebuilt index
 *  (entries, file records, noted copies) in one synced batch, and only then
 *  erases the reindex marker. A crash before that leaves the marker, and
 *  the next start reindexes again. False after a fatal error (the node is
 *  then stopping). */
bool FinishReindex(const CChainParams& chainparams);

// ---------------------------------------------------------------------------
// Lock checks at the tip

/** Whether `tx` is final for the next block. A negative `flags` means no
 *  flags. REQUIRES: cs_main. */
bool CheckFinalTx(const CTransaction& tx, int flags = -1) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

/** Whether the relative lock times of `tx` allow it in the next block; with
 *  `useExistingLockPoints` the points stored in `lp` are evaluated again.
 *  REQUIRES: pool.cs as well (stated on the definition). */
bool CheckSequenceLocks(const CTxMemPool& pool, const CTransaction& tx, int flags, LockPoints* lp = nullptr,
                        bool useExistingLockPoints = false) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

/** Whether stored lock points still hold for the active chain. */
bool TestLockPointValidity(const LockPoints* lp) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

// ---------------------------------------------------------------------------
// Memory-pool admission

/** Defaults of -limitancestorcount and -limitdescendantcount, in
 *  transactions, and of -limitancestorsize and -limitdescendantsize, in
 *  kilo-virtual-bytes: the largest in-pool package a new transaction may
 *  join. */
static const unsigned int DEFAULT_ANCESTOR_LIMIT = 25;
static const unsigned int DEFAULT_ANCESTOR_SIZE_LIMIT = 101;
static const unsigned int DEFAULT_DESCENDANT_LIMIT = 25;
static const unsigned int DEFAULT_DESCENDANT_SIZE_LIMIT = 101;
/** A transaction this small (virtual bytes) with a single in-pool ancestor
 *  may exceed that ancestor's descendant limits by one, so that each party
 *  of a two-party contract can always attach a child to pay for it. */
static const unsigned int EXTRA_DESCENDANT_TX_SIZE_LIMIT = 10000;
/** Default of -mempoolreplacement: conflicts are refused. */
static const bool DEFAULT_ENABLE_REPLACEMENT = false;
/** The most pool transactions (conflicts with their descendants) one
 *  replacement may evict. */
static const uint64_t MAX_REPLACEMENT_CANDIDATES = 100;

/** Admits `tx` into `pool` after every policy and consensus check, with the
 *  selected chain's parameters and the current time as entry time. On false
 *  `state` holds the refusal. With `test_accept` every check runs and
 *  nothing changes; `fee_out`, when given, receives the fee once it is
 *  known. Transactions evicted by a replacement are appended to
 *  `plTxnReplaced`. `bypass_limits` skips the fee floors and the trimming
 *  (for transactions of disconnected blocks). */
bool AcceptToMemoryPool(CTxMemPool& pool, TxValidationState& state, const CTransactionRef& tx,
                        std::list<CTransactionRef>* plTxnReplaced, bool bypass_limits, bool test_accept,
                        CAmount* fee_out = nullptr) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

/** The same with an explicit entry time (seconds since the epoch). */
bool AcceptToMemoryPoolWithTime(const CChainParams& chainparams, CTxMemPool& pool, TxValidationState& state,
                                const CTransactionRef& tx, int64_t nAcceptTime,
                                std::list<CTransactionRef>* plTxnReplaced, bool bypass_limits, bool test_accept,
                                CAmount* fee_out = nullptr) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

/** Expires pool transactions older than `age`, trims the pool to `limit`
 *  bytes of memory, and drops from the coin cache the coins that only the
 *  evicted transactions had brought in. */
void LimitMempoolSize(CTxMemPool& pool, size_t limit, std::chrono::seconds age) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

// ---------------------------------------------------------------------------
// The memory-pool file

/** Version of "mempool.dat". */
static const uint64_t MEMPOOL_DUMP_VERSION = 1;
/** Default of -persistmempool. */
static const bool DEFAULT_PERSIST_MEMPOOL = true;

/** Writes every pool transaction with its entry time and fee delta, the
 *  deltas of absent transactions and the unbroadcast set to
 *  "mempool.dat.new", syncs it and moves it over "mempool.dat". False
 *  (after a log line, unless the new file cannot even be opened) when any
 *  step fails; the old file is then left as it was. Never overlaps itself.
 *  Takes the pool's lock while copying, never cs_main. */
bool DumpMempool(const CTxMemPool& pool);

/** Resubmits the transactions of "mempool.dat" through admission with
 *  their stored entry times, skipping expired ones, and restores the deltas
 *  and the unbroadcast set. True when the whole file was read, even if some
 *  transactions were refused; what was admitted before a fault stays.
 *  Takes cs_main per transaction. */
bool LoadMempool(CTxMemPool& pool);

#endif  // QRV_VALIDATION_H_
