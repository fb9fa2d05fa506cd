#include <validation.h>

#include <arith_uint256.h>
#include <chain.h>
#include <chainparams.h>
#include <checkqueue.h>
#include <clientversion.h>
#include <consensus/consensus.h>
#include <consensus/merkle.h>
#include <consensus/tx_check.h>
#include <consensus/tx_verify.h>
#include <consensus/validation.h>
#include <crypto/scrypt.h>
#include <cuckoocache.h>
#include <flatfile.h>
#include <hash.h>
#include <index/txindex.h>
#include <logging.h>
#include <logging/timer.h>
#include <node/blockstorage.h>
#include <node/ui_interface.h>
#include <policy/policy.h>
#include <policy/settings.h>
#include <pow.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <random.h>
#include <script/interpreter.h>
#include <script/script.h>
#include <script/sigcache.h>
#include <shutdown.h>
#include <signet.h>
#include <streams.h>
#include <timedata.h>
#include <tinyformat.h>
#include <txdb.h>
#include <txmempool.h>
#include <uint256.h>
#include <undo.h>
#include <util/check.h>
#include <util/moneystr.h>
#include <util/rbf.h>
#include <util/process.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <util/threadnames.h>
#include <util/time.h>
#include <util/translation.h>
#include <validationinterface.h>
#include <warnings.h>
#include <zode/zode_db.h>
#include <zode/zode_node.h>

#include <mw/exceptions/ValidationException.h>
#include <mw/node/CoinsView.h>

#include <boost/algorithm/string/replace.hpp>

#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <queue>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#define MICRO 0.000001
#define MILLI 0.001

/** Time window of the periodic block-index write and of the periodic full
 *  flush, in microseconds. After a crash, start-up connects again every
 *  block since the last coins flush before it serves anyone: the flush
 *  interval bounds that replay to an hour of the chain's work (about 60
 *  blocks once synced), at the cost of refilling the coins cache hourly
 *  during the initial download. */
static constexpr int64_t DATABASE_WRITE_INTERVAL = int64_t{60 * 60} * 1000000;
static constexpr int64_t DATABASE_FLUSH_INTERVAL = DATABASE_WRITE_INTERVAL;
/** Headroom kept under the pruning target for the next allocations. */
static constexpr uint64_t PRUNE_BUFFER = BLOCKFILE_CHUNK_SIZE + UNDOFILE_CHUNK_SIZE;
/** Checks a script-check worker takes from the queue at once. */
static constexpr int64_t SCRIPT_CHECK_BATCH_SIZE = 128;

const std::vector<std::string> CHECKLEVEL_DOC{
    "level 0 reads the blocks from disk",
    "level 1 verifies block validity and each block against its header (the merkle root, the witness commitment, "
    "the extension header, and the extension block's kernels and outputs against its kernel root, leaf count and "
    "output root; not its signatures, range proofs or inputs)",
    "level 2 verifies undo data",
    "level 3 checks disconnection of tip blocks",
    "level 4 tries to reconnect the blocks",
    "each level includes the checks of the previous levels",
};

RecursiveMutex cs_main;
ChainstateManager g_chainman;

CBlockIndex* pindexBestHeader = nullptr;
Mutex g_best_block_mutex;
std::condition_variable g_best_block_cv;
uint256 g_best_block;
std::atomic_bool fImporting(false);
std::atomic_bool fReindex(false);
bool g_parallel_script_checks{false};
bool fRequireStandard = true;
bool fCheckBlockIndex = false;
bool fCheckpointsEnabled = DEFAULT_CHECKPOINTS_ENABLED;
CFeeRate minRelayTxFee = CFeeRate(DEFAULT_MIN_RELAY_TX_FEE);
int64_t nMaxTipAge = DEFAULT_MAX_TIP_AGE;
uint256 hashAssumeValid;
arith_uint256 nMinimumChainWork;
bool fHavePruned = false;
bool fPruneMode = false;
uint64_t nPruneTarget = 0;
VersionBitsCache versionbitscache;
std::unique_ptr<CBlockTreeDB> pblocktree;
std::set<CBlockIndex*> setDirtyBlockIndex;

namespace {
//! The failed entry with the most work.
CBlockIndex* pindexBestInvalid = nullptr;
//! The highest large-work fork of the active chain within 72 blocks of the
//! tip, and where it forks off.
CBlockIndex* pindexBestForkTip = nullptr;
CBlockIndex* pindexBestForkBase = nullptr;
//! One threshold cache per version bit, for the unknown-rules warning.
ThresholdConditionCache warningcache[VERSIONBITS_NUM_BITS] GUARDED_BY(cs_main);
//! An unknown rule's activation has been sent to -alertnotify.
bool fWarned = false;

CCheckQueue<CScriptCheck> scriptcheckqueue(SCRIPT_CHECK_BATCH_SIZE);
CuckooCache::cache<uint256, SignatureCacheHasher> g_scriptExecutionCache;
CSHA256 g_scriptExecutionCacheHasher;

// Benchmark totals, microseconds, under cs_main.
int64_t nTimeCheck = 0;
int64_t nTimeForks = 0;
int64_t nTimeConnect = 0;
int64_t nTimeVerify = 0;
int64_t nTimeIndex = 0;
int64_t nTimeCallbacks = 0;
int64_t nBlocksTotal = 0;
int64_t nTimeReadFromDisk = 0;
int64_t nTimeConnectTotal = 0;
int64_t nTimeFlush = 0;
int64_t nTimeChainState = 0;
int64_t nTimePostConnect = 0;
int64_t nTimeTotal = 0;
}  // namespace

bool AbortNode(const std::string& strMessage, bilingual_str userMessage)
{
    SetMiscWarning(Untranslated(strMessage));
    LogPrintf("*** %s\n", strMessage);
    if (userMessage.empty()) {
        userMessage = _("A fatal internal error occurred, see debug.log for details");
    }
    InitError(userMessage);
    StartFatalShutdown();
    return false;
}

bool AbortNode(BlockValidationState& state, const std::string& strMessage, const bilingual_str& userMessage)
{
    AbortNode(strMessage, userMessage);
    return state.Error(strMessage);
}

CBlockIndex* LookupBlockIndex(const uint256& hash)
{
    AssertLockHeld(cs_main);
    BlockMap::const_iterator it = g_chainman.BlockIndex().find(hash);
    return it == g_chainman.BlockIndex().end() ? nullptr : it->second;
}

CChainState& ChainstateActive()
{
    LOCK(::cs_main);
    assert(g_chainman.m_active_chainstate);
    return *g_chainman.m_active_chainstate;
}

CChain& ChainActive()
{
    LOCK(::cs_main);
    return ::ChainstateActive().m_chain;
}

CBlockIndex* FindForkInGlobalIndex(const CChain& chain, const CBlockLocator& locator)
{
    AssertLockHeld(cs_main);

    for (const uint256& hash : locator.vHave) {
        CBlockIndex* pindex = LookupBlockIndex(hash);
        if (pindex) {
            if (chain.Contains(pindex)) return pindex;
            if (pindex->GetAncestor(chain.Height()) == chain.Tip()) {
                return chain.Tip();
            }
        }
    }
    return chain.Genesis();
}

// ---------------------------------------------------------------------------
// Block index tree

bool CBlockIndexWorkComparator::operator()(const CBlockIndex* pa, const CBlockIndex* pb) const
{
    // First sort by most total work, ...
    if (pa->nChainWork > pb->nChainWork) return false;
    if (pa->nChainWork < pb->nChainWork) return true;

    // ... then by earliest time received, ...
    if (pa->nSequenceId < pb->nSequenceId) return false;
    if (pa->nSequenceId > pb->nSequenceId) return true;

    // Use pointer address as tie breaker (should only happen with blocks
    // loaded from disk, as those all have id 0).
    if (pa < pb) return false;
    if (pa > pb) return true;

    // Identical blocks.
    return false;
}

CBlockIndex* BlockManager::InsertBlockIndex(const uint256& hash)
{
    AssertLockHeld(cs_main);

    if (hash.IsNull()) return nullptr;

    // Return existing
    BlockMap::iterator mi = m_block_index.find(hash);
    if (mi != m_block_index.end()) return (*mi).second;

    // Create new
    CBlockIndex* pindexNew = new CBlockIndex();
    mi = m_block_index.insert(std::make_pair(hash, pindexNew)).first;
    pindexNew->phashBlock = &((*mi).first);

    return pindexNew;
}

CBlockIndex* BlockManager::AddToBlockIndex(const CBlockHeader& block)
{
    AssertLockHeld(cs_main);

    // Check for duplicate
    uint256 hash = block.GetHash();
    BlockMap::iterator it = m_block_index.find(hash);
    if (it != m_block_index.end()) return it->second;

    // Construct new block index object
    CBlockIndex* pindexNew = new CBlockIndex(block);
    // We assign the sequence id to blocks only when the full data is available,
    // to avoid miners withholding blocks but broadcasting headers, to get a
    // competitive advantage.
    pindexNew->nSequenceId = 0;
    BlockMap::iterator mi = m_block_index.insert(std::make_pair(hash, pindexNew)).first;
    pindexNew->phashBlock = &((*mi).first);
    BlockMap::iterator miPrev = m_block_index.find(block.hashPrevBlock);
    if (miPrev != m_block_index.end()) {
        pindexNew->pprev = (*miPrev).second;
        pindexNew->nHeight = pindexNew->pprev->nHeight + 1;
        pindexNew->BuildSkip();
    }
    pindexNew->nTimeMax = (pindexNew->pprev ? std::max(pindexNew->pprev->nTimeMax, pindexNew->nTime) : pindexNew->nTime);
    pindexNew->nChainWork = (pindexNew->pprev ? pindexNew->pprev->nChainWork : 0) + GetBlockProof(*pindexNew);
    pindexNew->RaiseValidity(BLOCK_VALID_TREE);
    if (pindexBestHeader == nullptr || pindexBestHeader->nChainWork < pindexNew->nChainWork)
        pindexBestHeader = pindexNew;

    setDirtyBlockIndex.insert(pindexNew);

    return pindexNew;
}

void BlockManager::Unload()
{
    m_failed_blocks.clear();
    m_blocks_unlinked.clear();
    m_copies.Clear();

    for (const BlockMap::value_type& entry : m_block_index) {
        delete entry.second;
    }

    m_block_index.clear();
}

bool BlockManager::LoadBlockIndex(const Consensus::Params& consensus_params, CBlockTreeDB& blocktree,
                                  std::set<CBlockIndex*, CBlockIndexWorkComparator>& block_index_candidates)
{
    if (!blocktree.LoadBlockIndexGuts(consensus_params, [this](const uint256& hash) EXCLUSIVE_LOCKS_REQUIRED(cs_main) {
            return this->InsertBlockIndex(hash);
        }))
        return false;

    // Calculate nChainWork; parents come before their children.
    std::vector<std::pair<int, CBlockIndex*>> vSortedByHeight;
    vSortedByHeight.reserve(m_block_index.size());
    for (const std::pair<const uint256, CBlockIndex*>& item : m_block_index) {
        CBlockIndex* pindex = item.second;
        vSortedByHeight.push_back(std::make_pair(pindex->nHeight, pindex));
    }
    std::sort(vSortedByHeight.begin(), vSortedByHeight.end());

    // The tree must hold together before it is linked: skip pointers and
    // ancestor walks trust the heights. A damaged database may name a parent
    // that has no record (its entry stays as the loader made it, below the
    // tree level every accepted header has), or a height that does not
    // follow the parent's; a cycle cannot keep heights that each follow the
    // parent's, so it shows as the latter.
    for (const std::pair<int, CBlockIndex*>& item : vSortedByHeight) {
        const CBlockIndex* pindex = item.second;
        if ((pindex->nStatus & BLOCK_VALID_MASK) < BLOCK_VALID_TREE) {
            return error("%s: block %s is named as a parent but has no valid record", __func__,
                         pindex->GetBlockHash().ToString());
        }
        if (!pindex->pprev) {
            if (pindex->nHeight != 0) {
                return error("%s: block %s has no parent but height %d", __func__, pindex->GetBlockHash().ToString(),
                             pindex->nHeight);
            }
        } else if (int64_t{pindex->nHeight} != int64_t{pindex->pprev->nHeight} + 1) {
            return error("%s: block %s has height %d, its parent %s height %d", __func__,
                         pindex->GetBlockHash().ToString(), pindex->nHeight, pindex->pprev->GetBlockHash().ToString(),
                         pindex->pprev->nHeight);
        }
    }

    for (const std::pair<int, CBlockIndex*>& item : vSortedByHeight) {
        if (ShutdownRequested()) return false;
        CBlockIndex* pindex = item.second;
        pindex->nChainWork = (pindex->pprev ? pindex->pprev->nChainWork : 0) + GetBlockProof(*pindex);
        pindex->nTimeMax = (pindex->pprev ? std::max(pindex->pprev->nTimeMax, pindex->nTime) : pindex->nTime);
        // We can link the chain of blocks for which we've received transactions at some point.
        // Pruned nodes may have deleted the block.
        if (pindex->nTx > 0) {
            if (pindex->pprev) {
                if (pindex->pprev->HaveTxsDownloaded()) {
                    pindex->nChainTx = pindex->pprev->nChainTx + pindex->nTx;
                } else {
                    pindex->nChainTx = 0;
                    m_blocks_unlinked.insert(std::make_pair(pindex->pprev, pindex));
                }
            } else {
                pindex->nChainTx = pindex->nTx;
            }
        }
        if (!(pindex->nStatus & BLOCK_FAILED_MASK) && pindex->pprev && (pindex->pprev->nStatus & BLOCK_FAILED_MASK)) {
            pindex->nStatus |= BLOCK_FAILED_CHILD;
            setDirtyBlockIndex.insert(pindex);
        }
        if (pindex->IsValid(BLOCK_VALID_TRANSACTIONS) && (pindex->HaveTxsDownloaded() || pindex->pprev == nullptr)) {
            block_index_candidates.insert(pindex);
        }
        if (pindex->nStatus & BLOCK_FAILED_MASK && (!pindexBestInvalid || pindex->nChainWork > pindexBestInvalid->nChainWork))
            pindexBestInvalid = pindex;
        if (pindex->pprev)
            pindex->BuildSkip();
        if (pindex->IsValid(BLOCK_VALID_TREE) && (pindexBestHeader == nullptr || CBlockIndexWorkComparator()(pindexBestHeader, pindex)))
            pindexBestHeader = pindex;
    }

    return true;
}

bool LoadBlockIndexDB(ChainstateManager& chainman, const CChainParams& chainparams)
{
    AssertLockHeld(cs_main);
    if (!chainman.m_blockman.LoadBlockIndex(chainparams.GetConsensus(), *pblocktree,
                                            ::ChainstateActive().setBlockIndexCandidates)) {
        return false;
    }

    // Load block file info: every record, also those past the last file in
    // use and past numbers that have none (a reindex records the files it
    // stored blocks in, in the order it meets them).
    {
        LOCK(cs_LastBlockFile);
        pblocktree->ReadLastBlockFile(nLastBlockFile);
        const std::map<int, CBlockFileInfo> infos = pblocktree->ReadBlockFileInfos();
        const int highest = infos.empty() ? 0 : infos.rbegin()->first;
        vinfoBlockFile.resize(std::max(nLastBlockFile, highest) + 1);
        for (const auto& [nFile, info] : infos) {
            if (nFile >= 0) vinfoBlockFile[nFile] = info;
        }
        LogPrintf("%s: last block file = %i\n", __func__, nLastBlockFile);
        LogPrintf("%s: last block file info: %s\n", __func__, vinfoBlockFile[nLastBlockFile].ToString());
    }

    // Every file an entry names has a record: storing the block accounted
    // for it, and undo data is written where its file's record says.
    const int file_records = WITH_LOCK(cs_LastBlockFile, return static_cast<int>(vinfoBlockFile.size()));
    LogPrintf("Checking all blk files are present...\n");
    std::set<int> setBlkDataFiles;
    for (const std::pair<const uint256, CBlockIndex*>& item : chainman.BlockIndex()) {
        CBlockIndex* pindex = item.second;
        if ((pindex->nStatus & (BLOCK_HAVE_DATA | BLOCK_HAVE_UNDO)) && pindex->nFile >= file_records) {
            return error("%s: block %s is stored in block file %d, which has no record", __func__,
                         pindex->GetBlockHash().ToString(), pindex->nFile);
        }
        if (pindex->nStatus & BLOCK_HAVE_DATA) {
            setBlkDataFiles.insert(pindex->nFile);
        }
    }

    // The further copies an import noted, for the blocks they may still
    // stand in for: not those connected since (their data proved to be
    // theirs), nor those whose data is gone or whose file was pruned. Those
    // left out are erased with the next write.
    {
        BlockCopies& copies = chainman.m_blockman.m_copies;
        const BlockCopyList stored = pblocktree->ReadBlockCopies();
        copies.Load(stored);
        LOCK(cs_LastBlockFile);
        size_t kept = 0;
        for (const auto& [hash, pos] : stored) {
            const CBlockIndex* pindex = LookupBlockIndex(hash);
            const bool wanted = pindex && (pindex->nStatus & BLOCK_HAVE_DATA) && !pindex->IsValid(BLOCK_VALID_SCRIPTS) &&
                                pindex->GetBlockPos() != pos && pos.nFile >= 0 && pos.nFile < file_records &&
                                vinfoBlockFile[pos.nFile].nSize > pos.nPos;
            if (wanted) {
                ++kept;
            } else {
                copies.Forget(hash, pos);
            }
        }
        if (!stored.empty()) LogPrintf("%s: %u further block copies noted, %u still of use\n", __func__, stored.size(), kept);
    }
    for (std::set<int>::iterator it = setBlkDataFiles.begin(); it != setBlkDataFiles.end(); it++) {
        FlatFilePos pos(*it, 0);
        if (CAutoFile(OpenBlockFile(pos, true), SER_DISK, CLIENT_VERSION).IsNull()) {
            return false;
        }
    }

    // Check whether we have ever pruned block & undo files
    pblocktree->ReadFlag("prunedblockfiles", fHavePruned);
    if (fHavePruned)
        LogPrintf("LoadBlockIndexDB(): Block files have previously been pruned\n");

    // A flush deletes the files it pruned only after the coins are written;
    // a stop in between leaves files whose information was already emptied.
    // They hold nothing the index still names: delete them now.
    if (fPruneMode && fHavePruned) {
        std::set<int> leftover;
        {
            LOCK(cs_LastBlockFile);
            for (int nFile = 0; nFile < nLastBlockFile; nFile++) {
                const CBlockFileInfo& info = vinfoBlockFile[nFile];
                if (info.nBlocks != 0 || info.nSize != 0 || info.nUndoSize != 0 || setBlkDataFiles.count(nFile)) continue;
                const FlatFilePos pos(nFile, 0);
                if (fs::exists(BlockFileSeq().FileName(pos)) || fs::exists(UndoFileSeq().FileName(pos))) {
                    leftover.insert(nFile);
                }
            }
        }
        UnlinkPrunedFiles(leftover);
    }

    // Check whether we need to continue reindexing
    bool fReindexing = false;
    pblocktree->ReadReindexing(fReindexing);
    if (fReindexing) fReindex = true;

    return true;
}

void UnloadBlockIndex(CTxMemPool* mempool, ChainstateManager& chainman)
{
    LOCK(cs_main);
    chainman.Unload();
    // What an import kept between its files refers to the index unloaded.
    EndBlockImport();
    pindexBestInvalid = nullptr;
    pindexBestHeader = nullptr;
    if (mempool) mempool->clear();
    {
        LOCK(cs_LastBlockFile);
        vinfoBlockFile.clear();
        nLastBlockFile = 0;
        setDirtyFileInfo.clear();
        ForgetBlockRecordsPastIndex();
    }
    setDirtyBlockIndex.clear();
    versionbitscache.Clear();
    for (int b = 0; b < VERSIONBITS_NUM_BITS; b++) {
        warningcache[b].clear();
    }
    fHavePruned = false;
}

void CChainState::CheckBlockIndex(const Consensus::Params& consensusParams)
{
    if (!fCheckBlockIndex) {
        return;
    }

    LOCK(cs_main);

    // During a reindex, we read the genesis block and call CheckBlockIndex before ActivateBestChain,
    // so we have the genesis block in m_blockman.m_block_index but no active chain. (A few of the
    // tests when iterating the block tree require that m_chain has been initialized.)
    // So too while the block records past the index are read before a
    // chain state being rebuilt (-reindex-chainstate) has connected any
    // block.
    if (m_chain.Height() < 0) {
        assert(m_blockman.m_block_index.size() <= 1 || !BlockRecordsPastIndex().empty());
        return;
    }

    // The block tree as (parent, entry) links sorted by parent, then entry:
    // the children of an entry are one run, and the sibling after an entry
    // is the link after its own, which a binary search finds. (Scanning the
    // run from its start instead costs K^2/2 steps for K children of one
    // entry.)
    using Link = std::pair<CBlockIndex*, CBlockIndex*>;
    const std::less<const CBlockIndex*> before;
    const auto link_before = [&before](const Link& a, const Link& b) {
        return before(a.first, b.first) || (a.first == b.first && before(a.second, b.second));
    };
    const auto parent_before = [&before](const Link& link, const CBlockIndex* parent) {
        return before(link.first, parent);
    };
    std::vector<Link> forward;
    forward.reserve(m_blockman.m_block_index.size());
    for (const std::pair<const uint256, CBlockIndex*>& entry : m_blockman.m_block_index) {
        forward.emplace_back(entry.second->pprev, entry.second);
    }
    std::sort(forward.begin(), forward.end(), link_before);
    // The first child of `parent`, if it has one.
    const auto first_child = [&](const CBlockIndex* parent) -> CBlockIndex* {
        const auto it = std::lower_bound(forward.begin(), forward.end(), parent, parent_before);
        return it != forward.end() && it->first == parent ? it->second : nullptr;
    };

    const auto genesis = std::lower_bound(forward.begin(), forward.end(), nullptr, parent_before);
    assert(genesis != forward.end() && genesis->first == nullptr);
    CBlockIndex* pindex = genesis->second;
    assert(std::next(genesis) == forward.end() || std::next(genesis)->first != nullptr); // There is only one index entry with parent nullptr.

    // Iterate over the entire block tree, using depth-first search.
    // Along the way, remember whether there are blocks on the path from genesis
    // block being explored which are the first to have certain properties.
    size_t nNodes = 0;
    int nHeight = 0;
    CBlockIndex* pindexFirstInvalid = nullptr;              // Oldest ancestor of pindex which is invalid.
    CBlockIndex* pindexFirstMissing = nullptr;              // Oldest ancestor of pindex which does not have BLOCK_HAVE_DATA.
    CBlockIndex* pindexFirstNeverProcessed = nullptr;       // Oldest ancestor of pindex for which nTx == 0.
    CBlockIndex* pindexFirstNotTreeValid = nullptr;         // Oldest ancestor of pindex which does not have BLOCK_VALID_TREE (regardless of being valid or not).
    CBlockIndex* pindexFirstNotTransactionsValid = nullptr; // Oldest ancestor of pindex which does not have BLOCK_VALID_TRANSACTIONS (regardless of being valid or not).
    CBlockIndex* pindexFirstNotChainValid = nullptr;        // Oldest ancestor of pindex which does not have BLOCK_VALID_CHAIN (regardless of being valid or not).
    CBlockIndex* pindexFirstNotScriptsValid = nullptr;      // Oldest ancestor of pindex which does not have BLOCK_VALID_SCRIPTS (regardless of being valid or not).
    while (pindex != nullptr) {
        nNodes++;
        if (pindexFirstInvalid == nullptr && pindex->nStatus & BLOCK_FAILED_VALID) pindexFirstInvalid = pindex;
        if (pindexFirstMissing == nullptr && !(pindex->nStatus & BLOCK_HAVE_DATA)) pindexFirstMissing = pindex;
        if (pindexFirstNeverProcessed == nullptr && pindex->nTx == 0) pindexFirstNeverProcessed = pindex;
        if (pindex->pprev != nullptr && pindexFirstNotTreeValid == nullptr && (pindex->nStatus & BLOCK_VALID_MASK) < BLOCK_VALID_TREE) pindexFirstNotTreeValid = pindex;
        if (pindex->pprev != nullptr && pindexFirstNotTransactionsValid == nullptr && (pindex->nStatus & BLOCK_VALID_MASK) < BLOCK_VALID_TRANSACTIONS) pindexFirstNotTransactionsValid = pindex;
        if (pindex->pprev != nullptr && pindexFirstNotChainValid == nullptr && (pindex->nStatus & BLOCK_VALID_MASK) < BLOCK_VALID_CHAIN) pindexFirstNotChainValid = pindex;
        if (pindex->pprev != nullptr && pindexFirstNotScriptsValid == nullptr && (pindex->nStatus & BLOCK_VALID_MASK) < BLOCK_VALID_SCRIPTS) pindexFirstNotScriptsValid = pindex;

        // Begin: actual consistency checks.
        if (pindex->pprev == nullptr) {
            // Genesis block checks.
            assert(pindex->GetBlockHash() == consensusParams.hashGenesisBlock); // Genesis block's hash must match.
            assert(pindex == m_chain.Genesis()); // The current active chain's genesis block must be this block.
        }
        if (!pindex->HaveTxsDownloaded()) assert(pindex->nSequenceId <= 0); // nSequenceId can't be set positive for blocks that aren't linked (negative is used for preciousblock)
        // VALID_TRANSACTIONS is equivalent to nTx > 0 for all nodes (whether or not pruning has occurred).
        // HAVE_DATA is only equivalent to nTx > 0 (or VALID_TRANSACTIONS) if no pruning has occurred.
        if (!fHavePruned) {
            // If we've never pruned, then HAVE_DATA should be equivalent to nTx > 0
            assert(!(pindex->nStatus & BLOCK_HAVE_DATA) == (pindex->nTx == 0));
            assert(pindexFirstMissing == pindexFirstNeverProcessed);
        } else {
            // If we have pruned, then we can only say that HAVE_DATA implies nTx > 0
            if (pindex->nStatus & BLOCK_HAVE_DATA) assert(pindex->nTx > 0);
        }
        if (pindex->nStatus & BLOCK_HAVE_UNDO) assert(pindex->nStatus & BLOCK_HAVE_DATA);
        assert(((pindex->nStatus & BLOCK_VALID_MASK) >= BLOCK_VALID_TRANSACTIONS) == (pindex->nTx > 0)); // This is pruning-independent.
        // All parents having had data (at some point) is equivalent to all parents being VALID_TRANSACTIONS, which is equivalent to HaveTxsDownloaded().
        assert((pindexFirstNeverProcessed == nullptr) == pindex->HaveTxsDownloaded());
        assert((pindexFirstNotTransactionsValid == nullptr) == pindex->HaveTxsDownloaded());
        assert(pindex->nHeight == nHeight); // nHeight must be consistent.
        assert(pindex->pprev == nullptr || pindex->nChainWork >= pindex->pprev->nChainWork); // For every block except the genesis block, the chainwork must be larger than the parent's.
        assert(nHeight < 2 || (pindex->pskip && (pindex->pskip->nHeight < nHeight))); // The pskip pointer must point back for all but the first 2 blocks.
        assert(pindexFirstNotTreeValid == nullptr); // All m_blockman.m_block_index entries must at least be TREE valid
        if ((pindex->nStatus & BLOCK_VALID_MASK) >= BLOCK_VALID_TREE) assert(pindexFirstNotTreeValid == nullptr); // TREE valid implies all parents are TREE valid
        if ((pindex->nStatus & BLOCK_VALID_MASK) >= BLOCK_VALID_CHAIN) assert(pindexFirstNotChainValid == nullptr); // CHAIN valid implies all parents are CHAIN valid
        if ((pindex->nStatus & BLOCK_VALID_MASK) >= BLOCK_VALID_SCRIPTS) assert(pindexFirstNotScriptsValid == nullptr); // SCRIPTS valid implies all parents are SCRIPTS valid
        if (pindexFirstInvalid == nullptr) {
            // Checks for not-invalid blocks.
            assert((pindex->nStatus & BLOCK_FAILED_MASK) == 0); // The failed mask cannot be set for blocks without invalid parents.
        }
        if (!CBlockIndexWorkComparator()(pindex, m_chain.Tip()) && pindexFirstNeverProcessed == nullptr) {
            if (pindexFirstInvalid == nullptr) {
                // If this block sorts at least as good as the current tip and
                // is valid and we have all data for its parents, it must be in
                // setBlockIndexCandidates.  m_chain.Tip() must also be there
                // even if some data has been pruned.
                if (pindexFirstMissing == nullptr || pindex == m_chain.Tip()) {
                    assert(setBlockIndexCandidates.count(pindex));
                }
                // If some parent is missing, then it could be that this block was in
                // setBlockIndexCandidates but had to be removed because of the missing data.
                // In this case it must be in m_blocks_unlinked -- see test below.
            }
        } else { // If this block sorts worse than the current tip or some ancestor's block has never been seen, it cannot be in setBlockIndexCandidates.
            assert(setBlockIndexCandidates.count(pindex) == 0);
        }
        // Check whether this block is in m_blocks_unlinked.
        std::pair<std::multimap<CBlockIndex*, CBlockIndex*>::iterator, std::multimap<CBlockIndex*, CBlockIndex*>::iterator>
            rangeUnlinked = m_blockman.m_blocks_unlinked.equal_range(pindex->pprev);
        bool foundInUnlinked = false;
        while (rangeUnlinked.first != rangeUnlinked.second) {
            assert(rangeUnlinked.first->first == pindex->pprev);
            if (rangeUnlinked.first->second == pindex) {
                foundInUnlinked = true;
                break;
            }
            rangeUnlinked.first++;
        }
        if (pindex->pprev && (pindex->nStatus & BLOCK_HAVE_DATA) && pindexFirstNeverProcessed != nullptr && pindexFirstInvalid == nullptr) {
            // If this block has block data available, some parent was never received, and has no invalid parents, it must be in m_blocks_unlinked.
            assert(foundInUnlinked);
        }
        if (!(pindex->nStatus & BLOCK_HAVE_DATA)) assert(!foundInUnlinked); // Can't be in m_blocks_unlinked if we don't HAVE_DATA
        if (pindexFirstMissing == nullptr) assert(!foundInUnlinked); // We aren't missing data for any parent -- cannot be in m_blocks_unlinked.
        if (pindex->pprev && (pindex->nStatus & BLOCK_HAVE_DATA) && pindexFirstNeverProcessed == nullptr && pindexFirstMissing != nullptr) {
            // We HAVE_DATA for this block, have received data for all parents at some point, but we're currently missing data for some parent.
            assert(fHavePruned); // We must have pruned.
            // This block may have entered m_blocks_unlinked if:
            //  - it has a descendant that at some point had more work than the
            //    tip, and
            //  - we tried switching to that descendant but were missing
            //    data for some intermediate block between m_chain and the
            //    tip.
            // So if this block is itself better than m_chain.Tip() and it wasn't in
            // setBlockIndexCandidates, then it must be in m_blocks_unlinked.
            if (!CBlockIndexWorkComparator()(pindex, m_chain.Tip()) && setBlockIndexCandidates.count(pindex) == 0) {
                if (pindexFirstInvalid == nullptr) {
                    assert(foundInUnlinked);
                }
            }
        }
        // End: actual consistency checks.

        // Try descending into the first subnode.
        if (CBlockIndex* child = first_child(pindex)) {
            // A subnode was found.
            pindex = child;
            nHeight++;
            continue;
        }
        // This is a leaf node.
        // Move upwards until we reach a node of which we have not yet visited the last child.
        while (pindex) {
            // We are going to either move to a parent or a sibling of pindex.
            // If pindex was the first with a certain property, unset the corresponding variable.
            if (pindex == pindexFirstInvalid) pindexFirstInvalid = nullptr;
            if (pindex == pindexFirstMissing) pindexFirstMissing = nullptr;
            if (pindex == pindexFirstNeverProcessed) pindexFirstNeverProcessed = nullptr;
            if (pindex == pindexFirstNotTreeValid) pindexFirstNotTreeValid = nullptr;
            if (pindex == pindexFirstNotTransactionsValid) pindexFirstNotTransactionsValid = nullptr;
            if (pindex == pindexFirstNotChainValid) pindexFirstNotChainValid = nullptr;
            if (pindex == pindexFirstNotScriptsValid) pindexFirstNotScriptsValid = nullptr;
            // Find our parent.
            CBlockIndex* pindexPar = pindex->pprev;
            // Find which child we just visited.
            const auto visited = std::lower_bound(forward.begin(), forward.end(), Link{pindexPar, pindex}, link_before);
            assert(visited != forward.end() && *visited == Link(pindexPar, pindex)); // Our parent must have at least the node we're coming from as child.
            // Proceed to the next one.
            const auto next = std::next(visited);
            if (next != forward.end() && next->first == pindexPar) {
                // Move to the sibling.
                pindex = next->second;
                break;
            } else {
                // Move up further.
                pindex = pindexPar;
                nHeight--;
                continue;
            }
        }
    }

    // Check that we actually traversed the entire map.
    assert(nNodes == forward.size());
}

// ---------------------------------------------------------------------------
// Block and header rules

bool CheckBlockHeader(const CBlockHeader& block, BlockValidationState& state, const Consensus::Params& consensusParams,
                      bool fCheckPOW, const uint256* pow_hash)
{
    // Check proof of work matches claimed amount
    if (fCheckPOW && !CheckProofOfWork(pow_hash ? *pow_hash : block.GetPoWHash(), block.nBits, consensusParams))
        return state.Invalid(BlockValidationResult::BLOCK_INVALID_HEADER, "high-hash", "proof of work failed");

    return true;
}

// The refusals of a block's transactions against the header's merkle root.
static constexpr char BAD_TXNMRKLROOT[] = "bad-txnmrklroot";
static constexpr char BAD_TXNS_DUPLICATE[] = "bad-txns-duplicate";

/** The header's merkle root is that of the block's transactions, reached
 *  without repeating any. */
static bool CheckMerkleRoot(const CBlock& block, BlockValidationState& state)
{
    bool mutated;
    uint256 hashMerkleRoot2 = BlockMerkleRoot(block, &mutated);
    if (block.hashMerkleRoot != hashMerkleRoot2)
        return state.Invalid(BlockValidationResult::BLOCK_MUTATED, BAD_TXNMRKLROOT, "hashMerkleRoot mismatch");

    // A block that repeats the last transactions of a level of the tree
    // keeps the merkle root of the block it copies; refuse it as mutated,
    // so that the genuine block is not marked invalid with it.
    if (mutated)
        return state.Invalid(BlockValidationResult::BLOCK_MUTATED, BAD_TXNS_DUPLICATE, "duplicate transaction");
    return true;
}

bool IsMerkleMismatch(const BlockValidationState& state)
{
    if (state.GetResult() != BlockValidationResult::BLOCK_MUTATED) return false;
    const std::string& reason = state.GetRejectReason();
    return reason == BAD_TXNMRKLROOT || reason == BAD_TXNS_DUPLICATE;
}

bool CheckBlock(const CBlock& block, BlockValidationState& state, const Consensus::Params& consensusParams,
                bool fCheckPOW, bool fCheckMerkleRoot)
{
    // These are checks that are independent of context.

    if (block.fChecked)
        return true;

    // Check that the header is valid (particularly PoW).  This is mostly
    // redundant with the call in AcceptBlockHeader.
    if (!CheckBlockHeader(block, state, consensusParams, fCheckPOW))
        return false;

    // Signet only: check block solution
    if (consensusParams.signet_blocks && fCheckPOW && !CheckSignetBlockSolution(block, consensusParams)) {
        return state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, "bad-signet-blksig",
                             "signet block signature validation failure");
    }

    // Check the merkle root.
    if (fCheckMerkleRoot && !CheckMerkleRoot(block, state)) return false;

    // All potential-corruption validation must be done before we do any
    // transaction validation, as otherwise we may mark the header as invalid
    // because we receive the wrong transactions for it.
    // Note that witness malleability is checked in ContextualCheckBlock, so no
    // checks that use witness data may be performed here. The merkle root
    // leaves out what the extension-block slot of a transaction holds (an
    // extension-block part, the HogEx mark): a copy that differs there is
    // refused as one before any rule reads it.
    if (!ZODE::Node::CheckBlock(block, state)) {
        return false;
    }

    // Size limits, measured without witness and extension-block data.
    if (block.vtx.empty() || block.vtx.size() * WITNESS_SCALE_FACTOR > MAX_BLOCK_WEIGHT ||
        ::GetSerializeSize(block, PROTOCOL_VERSION | SERIALIZE_TRANSACTION_NO_WITNESS | SERIALIZE_NO_ZODE) *
                WITNESS_SCALE_FACTOR > MAX_BLOCK_WEIGHT)
        return state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, "bad-blk-length", "size limits failed");

    // First transaction must be coinbase, the rest must not be
    if (block.vtx.empty() || !block.vtx[0]->IsCoinBase())
        return state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, "bad-cb-missing", "first tx is not coinbase");
    for (unsigned int i = 1; i < block.vtx.size(); i++)
        if (block.vtx[i]->IsCoinBase())
            return state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, "bad-cb-multiple", "more than one coinbase");

    // Check transactions, duplicate inputs included
    for (const auto& tx : block.vtx) {
        TxValidationState tx_state;
        if (!CheckTransaction(*tx, tx_state)) {
            // CheckBlock() does context-free validation checks. The only
            // possible failures are consensus failures.
            assert(tx_state.GetResult() == TxValidationResult::TX_CONSENSUS);
            return state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, tx_state.GetRejectReason(),
                                 strprintf("Transaction check failed (tx hash %s) %s", tx->GetHash().ToString(),
                                           tx_state.GetDebugMessage()));
        }
    }
    unsigned int nSigOps = 0;
    for (const auto& tx : block.vtx) {
        nSigOps += GetLegacySigOpCount(*tx);
    }
    if (nSigOps * WITNESS_SCALE_FACTOR > MAX_BLOCK_SIGOPS_COST)
        return state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, "bad-blk-sigops", "out-of-bounds SigOpCount");

    if (fCheckPOW && fCheckMerkleRoot)
        block.fChecked = true;

    return true;
}

bool IsWitnessEnabled(const CBlockIndex* pindexPrev, const Consensus::Params& params)
{
    int height = pindexPrev == nullptr ? 0 : pindexPrev->nHeight + 1;
    return (height >= params.SegwitHeight);
}

bool IsZODEEnabled(const CBlockIndex* pindexPrev, const Consensus::Params& params)
{
    LOCK(cs_main);
    return (VersionBitsState(pindexPrev, params, Consensus::DEPLOYMENT_ZODE, versionbitscache) == ThresholdState::ACTIVE);
}

int32_t ComputeBlockVersion(const CBlockIndex* pindexPrev, const Consensus::Params& params)
{
    LOCK(cs_main);
    int32_t nVersion = VERSIONBITS_TOP_BITS;

    for (int i = 0; i < (int)Consensus::MAX_VERSION_BITS_DEPLOYMENTS; i++) {
        ThresholdState state = VersionBitsState(pindexPrev, params, static_cast<Consensus::DeploymentPos>(i), versionbitscache);
        if (state == ThresholdState::LOCKED_IN || state == ThresholdState::STARTED) {
            nVersion |= VersionBitsMask(params, static_cast<Consensus::DeploymentPos>(i));
        }
    }

    return nVersion;
}

ThresholdState VersionBitsTipState(const Consensus::Params& params, Consensus::DeploymentPos pos)
{
    LOCK(cs_main);
    return VersionBitsState(::ChainActive().Tip(), params, pos, versionbitscache);
}

BIP9Stats VersionBitsTipStatistics(const Consensus::Params& params, Consensus::DeploymentPos pos)
{
    LOCK(cs_main);
    return VersionBitsStatistics(::ChainActive().Tip(), params, pos);
}

int VersionBitsTipStateSinceHeight(const Consensus::Params& params, Consensus::DeploymentPos pos)
{
    LOCK(cs_main);
    return VersionBitsStateSinceHeight(::ChainActive().Tip(), params, pos, versionbitscache);
}

namespace {
/** Watches one version bit for rules this node does not know: a block
 *  signals it when it sets the bit and this node would not have. */
class WarningBitsConditionChecker final : public AbstractThresholdConditionChecker
{
private:
    int bit;

public:
    explicit WarningBitsConditionChecker(int bitIn) : bit(bitIn) {}

    int64_t BeginTime(const Consensus::Params& params) const override { return 0; }
    int64_t EndTime(const Consensus::Params& params) const override { return std::numeric_limits<int64_t>::max(); }
    int64_t BeginHeight(const Consensus::Params& params) const override { return 0; }
    int64_t EndHeight(const Consensus::Params& params) const override { return std::numeric_limits<int64_t>::max(); }
    int Period(const Consensus::Params& params) const override { return params.nMinerConfirmationWindow; }
    int Threshold(const Consensus::Params& params) const override { return params.nRuleChangeActivationThreshold; }

    bool Condition(const CBlockIndex* pindex, const Consensus::Params& params) const override
    {
        return pindex->nHeight >= params.MinBIP9WarningHeight &&
               ((pindex->nVersion & VERSIONBITS_TOP_MASK) == VERSIONBITS_TOP_BITS) &&
               ((pindex->nVersion >> bit) & 1) != 0 &&
               ((ComputeBlockVersion(pindex->pprev, params) >> bit) & 1) == 0;
    }
};
}  // namespace

unsigned int GetBlockScriptFlags(const CBlockIndex* pindex, const Consensus::Params& consensusparams)
{
    AssertLockHeld(cs_main);

    unsigned int flags = SCRIPT_VERIFY_NONE;

    // Flags follow heights and deployment states only; no block is exempt.
    if (pindex->nHeight >= consensusparams.BIP16Height) {
        flags |= SCRIPT_VERIFY_P2SH;
    }

    // Enforce the DERSIG (BIP66) rule
    if (pindex->nHeight >= consensusparams.BIP66Height) {
        flags |= SCRIPT_VERIFY_DERSIG;
    }

    // Enforce CHECKLOCKTIMEVERIFY (BIP65)
    if (pindex->nHeight >= consensusparams.BIP65Height) {
        flags |= SCRIPT_VERIFY_CHECKLOCKTIMEVERIFY;
    }

    // Enforce CHECKSEQUENCEVERIFY (BIP112)
    if (pindex->nHeight >= consensusparams.CSVHeight) {
        flags |= SCRIPT_VERIFY_CHECKSEQUENCEVERIFY;
    }

    // Enforce Taproot (BIP340-BIP342)
    if (VersionBitsState(pindex->pprev, consensusparams, Consensus::DEPLOYMENT_TAPROOT, versionbitscache) == ThresholdState::ACTIVE) {
        flags |= SCRIPT_VERIFY_TAPROOT;
    }

    // Enforce BIP147 NULLDUMMY (activated simultaneously with segwit)
    if (IsWitnessEnabled(pindex->pprev, consensusparams)) {
        flags |= SCRIPT_VERIFY_WITNESS;
        flags |= SCRIPT_VERIFY_NULLDUMMY;
    }

    return flags;
}

namespace {
/** The checkpoint of the highest height whose block is in the block map. */
CBlockIndex* GetLastCheckpoint(const CCheckpointData& data) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    const MapCheckpoints& checkpoints = data.mapCheckpoints;

    for (auto it = checkpoints.rbegin(); it != checkpoints.rend(); ++it) {
        const uint256& hash = it->second;
        CBlockIndex* pindex = LookupBlockIndex(hash);
        if (pindex) {
            return pindex;
        }
    }
    return nullptr;
}
}  // namespace

bool ContextualCheckBlockHeader(const CBlockHeader& block, BlockValidationState& state, const CChainParams& params,
                                const CBlockIndex* pindexPrev, int64_t nAdjustedTime)
{
    assert(pindexPrev != nullptr);
    const int nHeight = pindexPrev->nHeight + 1;

    // Check proof of work
    const Consensus::Params& consensusParams = params.GetConsensus();
    if (block.nBits != GetNextWorkRequired(pindexPrev, &block, consensusParams))
        return state.Invalid(BlockValidationResult::BLOCK_INVALID_HEADER, "bad-diffbits", "incorrect proof of work");

    // Check against checkpoints
    if (fCheckpointsEnabled) {
        // Don't accept any forks from the main chain prior to last checkpoint.
        // GetLastCheckpoint finds the last checkpoint in MapCheckpoints that's in our
        // g_blockman.m_block_index.
        CBlockIndex* pcheckpoint = GetLastCheckpoint(params.Checkpoints());
        if (pcheckpoint && nHeight < pcheckpoint->nHeight) {
            LogPrintf("ERROR: %s: forked chain older than last checkpoint (height %d)\n", __func__, nHeight);
            return state.Invalid(BlockValidationResult::BLOCK_CHECKPOINT, "bad-fork-prior-to-checkpoint");
        }
    }

    // Check timestamp against prev
    if (block.GetBlockTime() <= pindexPrev->GetMedianTimePast())
        return state.Invalid(BlockValidationResult::BLOCK_INVALID_HEADER, "time-too-old", "block's timestamp is too early");

    // Check timestamp
    if (block.GetBlockTime() > nAdjustedTime + MAX_FUTURE_BLOCK_TIME)
        return state.Invalid(BlockValidationResult::BLOCK_TIME_FUTURE, "time-too-new", "block timestamp too far in the future");

    // Versions below those that the enforced rule sets require.
    if ((block.nVersion < 2 && nHeight >= consensusParams.BIP34Height) ||
        (block.nVersion < 3 && nHeight >= consensusParams.BIP66Height) ||
        (block.nVersion < 4 && nHeight >= consensusParams.BIP65Height) ||
        (block.nVersion < VERSIONBITS_TOP_BITS && nHeight >= consensusParams.SegwitHeight))
        return state.Invalid(BlockValidationResult::BLOCK_INVALID_HEADER, strprintf("bad-version(0x%08x)", block.nVersion),
                             strprintf("rejected nVersion=0x%08x block", block.nVersion));

    return true;
}

// The refusals of a block's witness data against its coinbase's commitment.
static constexpr char BAD_WITNESS_NONCE_SIZE[] = "bad-witness-nonce-size";
static constexpr char BAD_WITNESS_MERKLE_MATCH[] = "bad-witness-merkle-match";
static constexpr char UNEXPECTED_WITNESS[] = "unexpected-witness";

/** The witness commitment of a block of the given segwit state: the
 *  coinbase commits to the witness merkle root, or no transaction carries a
 *  witness. REQUIRES: the block's merkle root checked. */
static bool CheckWitnessCommitment(const CBlock& block, bool segwit_active, BlockValidationState& state)
{
    // Validation for witness commitments.
    // * We compute the witness hash (which is the hash including witnesses) of all the block's transactions, except the
    //   coinbase (where 0x0000....0000 is used instead).
    // * The coinbase scriptWitness is a stack of a single 32-byte vector, containing a witness reserved value (unconstrained).
    // * We build a merkle tree with all those witness hashes as leaves (similar to the hashMerkleRoot in the block header).
    // * There must be at least one output whose scriptPubKey is a single 36-byte push, the first 4 bytes of which are
    //   {0xaa, 0x21, 0xa9, 0xed}, and the following 32 bytes are SHA256^2(witness root, witness reserved value). In case there are
    //   multiple, the last one is used.
    bool fHaveWitness = false;
    if (segwit_active) {
        int commitpos = GetWitnessCommitmentIndex(block);
        if (commitpos != NO_WITNESS_COMMITMENT) {
            bool malleated = false;
            uint256 hashWitness = BlockWitnessMerkleRoot(block, &malleated);
            // The malleation check is ignored; as the transaction tree itself
            // already does not permit it, it is impossible to trigger in the
            // witness tree.
            if (block.vtx[0]->vin[0].scriptWitness.stack.size() != 1 ||
                block.vtx[0]->vin[0].scriptWitness.stack[0].size() != 32) {
                return state.Invalid(BlockValidationResult::BLOCK_MUTATED, BAD_WITNESS_NONCE_SIZE,
                                     strprintf("%s : invalid witness reserved value size", __func__));
            }
            CHash256().Write(hashWitness).Write(block.vtx[0]->vin[0].scriptWitness.stack[0]).Finalize(hashWitness);
            if (memcmp(hashWitness.begin(), &block.vtx[0]->vout[commitpos].scriptPubKey[6], 32)) {
                return state.Invalid(BlockValidationResult::BLOCK_MUTATED, BAD_WITNESS_MERKLE_MATCH,
                                     strprintf("%s : witness merkle commitment mismatch", __func__));
            }
            fHaveWitness = true;
        }
    }

    // No witness data is allowed in blocks that don't commit to witness data, as this would otherwise leave room for spam
    if (!fHaveWitness) {
        for (const auto& tx : block.vtx) {
            if (tx->HasWitness()) {
                return state.Invalid(BlockValidationResult::BLOCK_MUTATED, UNEXPECTED_WITNESS,
                                     strprintf("%s : unexpected witness data found", __func__));
            }
        }
    }

    return true;
}

bool IsWitnessMismatch(const BlockValidationState& state)
{
    if (state.GetResult() != BlockValidationResult::BLOCK_MUTATED) return false;
    const std::string& reason = state.GetRejectReason();
    return reason == BAD_WITNESS_NONCE_SIZE || reason == BAD_WITNESS_MERKLE_MATCH || reason == UNEXPECTED_WITNESS;
}

bool ContextualCheckBlock(const CBlock& block, BlockValidationState& state, const Consensus::Params& consensusParams,
                          const CBlockIndex* pindexPrev, const mw::ICoinsView* parent_zode_view)
{
    const int nHeight = pindexPrev == nullptr ? 0 : pindexPrev->nHeight + 1;

    // Enforce BIP113 (Median Time Past).
    int nLockTimeFlags = 0;
    if (nHeight >= consensusParams.CSVHeight) {
        assert(pindexPrev != nullptr);
        nLockTimeFlags |= LOCKTIME_MEDIAN_TIME_PAST;
    }

    int64_t nLockTimeCutoff = (nLockTimeFlags & LOCKTIME_MEDIAN_TIME_PAST)
                                  ? pindexPrev->GetMedianTimePast()
                                  : block.GetBlockTime();

    // Check that all transactions are finalized
    for (const auto& tx : block.vtx) {
        if (!IsFinalTx(*tx, nHeight, nLockTimeCutoff)) {
            return state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, "bad-txns-nonfinal", "non-final transaction");
        }
    }

    // Enforce rule that the coinbase starts with serialized block height
    if (nHeight >= consensusParams.BIP34Height) {
        CScript expect = CScript() << nHeight;
        if (block.vtx[0]->vin[0].scriptSig.size() < expect.size() ||
            !std::equal(expect.begin(), expect.end(), block.vtx[0]->vin[0].scriptSig.begin())) {
            return state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, "bad-cb-height", "block height mismatch in coinbase");
        }
    }

    if (!CheckWitnessCommitment(block, nHeight >= consensusParams.SegwitHeight, state)) return false;

    // After the coinbase witness reserved value and commitment are verified,
    // we can check if the block weight passes (before we've checked the
    // coinbase witness, it would be possible for the weight to be too
    // large by filling up the coinbase witness, which doesn't change
    // the block hash, so we couldn't mark the block as permanently
    // failed). The extension block is outside this weight.
    if (GetBlockWeight(block) > MAX_BLOCK_WEIGHT) {
        return state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, "bad-blk-weight",
                             strprintf("%s : weight limit failed", __func__));
    }

    return ZODE::Node::ContextualCheckBlock(block, consensusParams, pindexPrev, state, parent_zode_view);
}

bool CheckStoredBlock(const CBlock& block, const CBlockIndex* pindex, const Consensus::Params& consensusParams,
                      BlockValidationState& state)
{
    if (!CheckMerkleRoot(block, state) || !CheckStoredCommitments(block, pindex, consensusParams, state)) return false;
    if (block.zode_block.IsNull()) return true;
    return ZODE::Node::CheckStoredBody(block, pindex, consensusParams, state);
}

bool CheckStoredCommitments(const CBlock& block, const CBlockIndex* pindex, const Consensus::Params& consensusParams,
                            BlockValidationState& state)
{
    if (!CheckWitnessCommitment(block, IsWitnessEnabled(pindex->pprev, consensusParams), state)) return false;
    // The extension-block slots of the transactions: no extension part, the
    // HogEx mark on the last at most.
    if (!ZODE::Node::CheckBlock(block, state)) return false;
    if (!IsZODEEnabled(pindex->pprev, consensusParams)) {
        if (!block.zode_block.IsNull()) {
            return state.Invalid(BlockValidationResult::BLOCK_MUTATED, "unexpected-zode-data",
                                 "extension block before activation");
        }
        if (!block.vtx.empty() && block.vtx.back()->IsHogEx()) {
            return state.Invalid(BlockValidationResult::BLOCK_MUTATED, "unexpected-zode-data",
                                 "HogEx mark before activation");
        }
        return true;
    }
    if (block.zode_block.IsNull()) {
        return state.Invalid(BlockValidationResult::BLOCK_MUTATED, "zode-missing", "extension block missing");
    }
    // The HogEx, last, commits to the extension header; the merkle root
    // covers the HogEx.
    const CTransaction& hogex = *block.vtx.back();
    mw::Hash committed;
    if (!hogex.IsHogEx() || hogex.vout.empty() || !hogex.vout[0].scriptPubKey.IsZODEHogAddr(&committed) ||
        committed != block.zode_block.GetZODEHeader()->GetHash()) {
        return state.Invalid(BlockValidationResult::BLOCK_MUTATED, "zode-hash-mismatch",
                             "extension header does not match the HogEx's commitment");
    }
    return true;
}

std::vector<unsigned char> GenerateCoinbaseCommitment(CBlock& block, const CBlockIndex* pindexPrev,
                                                      const Consensus::Params& consensusParams)
{
    std::vector<unsigned char> commitment;
    int commitpos = GetWitnessCommitmentIndex(block);
    std::vector<unsigned char> ret(32, 0x00);
    if (consensusParams.SegwitHeight != std::numeric_limits<int>::max()) {
        if (commitpos == NO_WITNESS_COMMITMENT) {
            uint256 witnessroot = BlockWitnessMerkleRoot(block, nullptr);
            CHash256().Write(witnessroot).Write(ret).Finalize(witnessroot);
            CTxOut out;
            out.nValue = 0;
            out.scriptPubKey.resize(MINIMUM_WITNESS_COMMITMENT);
            out.scriptPubKey[0] = OP_RETURN;
            out.scriptPubKey[1] = 0x24;
            out.scriptPubKey[2] = 0xaa;
            out.scriptPubKey[3] = 0x21;
            out.scriptPubKey[4] = 0xa9;
            out.scriptPubKey[5] = 0xed;
            memcpy(&out.scriptPubKey[6], witnessroot.begin(), 32);
            commitment = std::vector<unsigned char>(out.scriptPubKey.begin(), out.scriptPubKey.end());
            CMutableTransaction tx(*block.vtx[0]);
            tx.vout.push_back(out);
            block.vtx[0] = MakeTransactionRef(std::move(tx));
        }
    }
    UpdateUncommittedBlockStructures(block, pindexPrev, consensusParams);
    return commitment;
}

void UpdateUncommittedBlockStructures(CBlock& block, const CBlockIndex* pindexPrev,
                                      const Consensus::Params& consensusParams)
{
    int commitpos = GetWitnessCommitmentIndex(block);
    static const std::vector<unsigned char> nonce(32, 0x00);
    if (commitpos != NO_WITNESS_COMMITMENT && IsWitnessEnabled(pindexPrev, consensusParams) && !block.vtx[0]->HasWitness()) {
        CMutableTransaction tx(*block.vtx[0]);
        tx.vin[0].scriptWitness.stack.resize(1);
        tx.vin[0].scriptWitness.stack[0] = nonce;
        block.vtx[0] = MakeTransactionRef(std::move(tx));
    }
}

CAmount GetBlockSubsidy(int nHeight, const Consensus::Params& consensusParams)
{
    // The whole supply is issued by block 1; every other block, the genesis
    // block included, pays its miner the fees alone.
    if (nHeight != 1) return 0;
    const int halvings = nHeight / consensusParams.nSubsidyHalvingInterval;
    if (halvings >= 64) return 0;
    return 7500000000000000000LL;
}

double GuessVerificationProgress(const ChainTxData& data, const CBlockIndex* pindex)
{
    if (pindex == nullptr)
        return 0.0;

    // The system clock on purpose: the estimate is for the user, not for
    // consensus, and a mock time would only make it wrong.
    int64_t nNow = time(nullptr);

    double fTxTotal;

    if (pindex->nChainTx <= data.nTxCount) {
        fTxTotal = data.nTxCount + (nNow - data.nTime) * data.dTxRate;
    } else {
        fTxTotal = pindex->nChainTx + (nNow - pindex->GetBlockTime()) * data.dTxRate;
    }

    return std::min<double>(pindex->nChainTx / fTxTotal, 1.0);
}

// ---------------------------------------------------------------------------
// Script checks

bool CScriptCheck::operator()()
{
    const CScript& scriptSig = ptxTo->vin[nIn].scriptSig;
    const CScriptWitness* witness = &ptxTo->vin[nIn].scriptWitness;
    return VerifyScript(scriptSig, m_tx_out.scriptPubKey, witness, nFlags,
                        CachingTransactionSignatureChecker(ptxTo, nIn, m_tx_out.nValue, cacheStore, *txdata), &error);
}

void InitScriptExecutionCache()
{
    // Setup the salted hasher
    uint256 nonce = GetRandHash();
    // We want the nonce to be 64 bytes long to force the hasher to process
    // this chunk, which makes later hash computations more efficient. We
    // just write our 32-byte entropy twice to fill the 64 bytes.
    g_scriptExecutionCacheHasher.Write(nonce.begin(), 32);
    g_scriptExecutionCacheHasher.Write(nonce.begin(), 32);
    // The option sizes this cache and the signature cache together; each
    // takes the same share. A share of 0 gives the smallest cache (2 slots).
    const size_t nMaxCacheSize = SignatureCacheShareMiB(gArgs.GetArg("-maxsigcachesize", DEFAULT_MAX_SIG_CACHE_SIZE));
    const size_t nElems = g_scriptExecutionCache.setup(nMaxCacheSize * ((1 << 20) / sizeof(uint256)));
    LogPrintf("Using %zu MiB out of %zu/2 requested for script execution cache, able to store %zu elements\n",
              (nElems * sizeof(uint256)) >> 20, nMaxCacheSize * 2, nElems);
}

bool CheckInputScripts(const CTransaction& tx, TxValidationState& state, const CCoinsViewCache& inputs,
                       unsigned int flags, bool cacheSigStore, bool cacheFullScriptStore,
                       PrecomputedTransactionData& txdata, std::vector<CScriptCheck>* pvChecks)
{
    if (tx.IsCoinBase()) return true;

    if (pvChecks) {
        pvChecks->reserve(tx.vin.size());
    }

    // A pass under these flags may be cached: the witness id commits to
    // every input's prevout, and the prevouts to the spent scripts.
    uint256 hashCacheEntry;
    CSHA256 hasher = g_scriptExecutionCacheHasher;
    hasher.Write(tx.GetWitnessHash().begin(), 32).Write((unsigned char*)&flags, sizeof(flags)).Finalize(hashCacheEntry.begin());
    // The cache needs an external lock for lookups and inserts.
    AssertLockHeld(cs_main);
    if (g_scriptExecutionCache.contains(hashCacheEntry, !cacheFullScriptStore)) {
        return true;
    }

    if (!txdata.m_spent_outputs_ready) {
        std::vector<CTxOut> spent_outputs;
        spent_outputs.reserve(tx.vin.size());

        for (const auto& txin : tx.vin) {
            const COutPoint& prevout = txin.prevout;
            const Coin& coin = inputs.AccessCoin(prevout);
            assert(!coin.IsSpent());
            spent_outputs.emplace_back(coin.out);
        }
        txdata.Init(tx, std::move(spent_outputs));
    }
    assert(txdata.m_spent_outputs.size() == tx.vin.size());

    for (unsigned int i = 0; i < tx.vin.size(); i++) {
        // The check reads nothing the cache key does not commit to.
        CScriptCheck check(txdata.m_spent_outputs[i], tx, i, flags, cacheSigStore, &txdata);
        if (pvChecks) {
            pvChecks->push_back(CScriptCheck());
            check.swap(pvChecks->back());
        } else if (!check()) {
            if (flags & STANDARD_NOT_MANDATORY_VERIFY_FLAGS) {
                // A failure that only a policy flag causes is no consensus
                // failure: peers that relay such a transaction must not be
                // treated as sending invalid data.
                CScriptCheck check2(txdata.m_spent_outputs[i], tx, i,
                                    flags & ~STANDARD_NOT_MANDATORY_VERIFY_FLAGS, cacheSigStore, &txdata);
                if (check2())
                    return state.Invalid(TxValidationResult::TX_NOT_STANDARD,
                                         strprintf("non-mandatory-script-verify-flag (%s)", ScriptErrorString(check.GetScriptError())));
            }
            return state.Invalid(TxValidationResult::TX_CONSENSUS,
                                 strprintf("mandatory-script-verify-flag-failed (%s)", ScriptErrorString(check.GetScriptError())));
        }
    }

    if (cacheFullScriptStore && !pvChecks) {
        g_scriptExecutionCache.insert(hashCacheEntry);
    }

    return true;
}

void ThreadScriptCheck(int worker_num)
{
    util::ThreadRename(strprintf("scriptch.%i", worker_num));
    scriptcheckqueue.Thread();
}

// ---------------------------------------------------------------------------
// Chain states

CoinsViews::CoinsViews(std::string ldb_name, size_t cache_size_bytes, bool in_memory, bool should_wipe)
    : m_dbview(GetDataDir() / ldb_name, cache_size_bytes, in_memory, should_wipe),
      m_catcherview(&m_dbview)
{
}

void CoinsViews::InitCache()
{
    m_cacheview = std::make_unique<CCoinsViewCache>(&m_catcherview);
}

CChainState::CChainState(CTxMemPool& mempool, BlockManager& blockman, uint256 from_snapshot_blockhash)
    : m_blockman(blockman),
      m_mempool(mempool),
      m_from_snapshot_blockhash(from_snapshot_blockhash),
      m_other_copies(blockman.m_copies)
{
}

bool CChainState::InitCoinsDB(size_t cache_size_bytes, bool in_memory, bool should_wipe, std::string leveldb_name)
{
    AssertLockHeld(cs_main);
    if (!m_from_snapshot_blockhash.IsNull()) {
        leveldb_name += "_" + m_from_snapshot_blockhash.ToString();
    }

    m_coins_views = std::make_unique<CoinsViews>(leveldb_name, cache_size_bytes, in_memory, should_wipe);

    // The extension-block state on disk is that of the block the coin
    // database names as its best block. While a flush is unfinished there is
    // no such record: the extension-block records are written only with a
    // flush's final batch, so they are still those of the flush's old block.
    uint256 ext_block = m_coins_views->m_dbview.GetBestBlock();
    if (ext_block.IsNull()) {
        const std::vector<uint256> heads = m_coins_views->m_dbview.GetHeadBlocks();
        if (heads.size() == 2) ext_block = heads[1];
    }

    mw::Header::CPtr zode_header;
    if (!ext_block.IsNull()) {
        const CBlockIndex* pindex = LookupBlockIndex(ext_block);
        if (pindex) {
            if ((pindex->nStatus & BLOCK_HAVE_ZODE) && pindex->zode_header) {
                zode_header = pindex->zode_header;
            } else {
                CBlock block;
                if (!ReadBlockFromDisk(block, pindex, Params().GetConsensus())) {
                    // Opening the extension-block view without the header of
                    // the state on disk would start it over from nothing.
                    return error("%s: failed to read block %s to open the extension-block state", __func__,
                                 ext_block.ToString());
                }
                zode_header = block.zode_block.GetZODEHeader();
            }
        }
    }

    auto zode_db = std::make_shared<ZODE::DBWrapper>(m_coins_views->m_dbview.GetDB());
    m_coins_views->m_dbview.SetZODEView(mw::CoinsViewDB::Open(GetDataDir().lexically_normal(), zode_header, zode_db));
    return true;
}

void CChainState::InitCoinsCache(size_t cache_size_bytes)
{
    assert(m_coins_views != nullptr);
    m_coinstip_cache_size_bytes = cache_size_bytes;
    m_coins_views->InitCache();
}

// Const for its callers; the latch it may set is a cache of the answer.
bool CChainState::IsInitialBlockDownload() const
{
    // Optimization: pre-test latch before taking the lock.
    if (m_cached_finished_ibd.load(std::memory_order_relaxed))
        return false;

    LOCK(cs_main);
    if (m_cached_finished_ibd.load(std::memory_order_relaxed))
        return false;
    if (fImporting || fReindex)
        return true;
    if (m_chain.Tip() == nullptr)
        return true;
    if (m_chain.Tip()->nChainWork < nMinimumChainWork)
        return true;
    if (m_chain.Tip()->GetBlockTime() < (GetTime() - nMaxTipAge))
        return true;
    LogPrintf("Leaving InitialBlockDownload (latching to false)\n");
    m_cached_finished_ibd.store(true, std::memory_order_relaxed);
    return false;
}

bool CChainState::IsZODEActive() const
{
    if (m_chain.Tip() == nullptr) return false;
    return IsZODEEnabled(m_chain.Tip(), Params().GetConsensus());
}

CoinsCacheSizeState CChainState::GetCoinsCacheSizeState(const CTxMemPool* tx_pool)
{
    return this->GetCoinsCacheSizeState(
        tx_pool,
        m_coinstip_cache_size_bytes,
        gArgs.GetArg("-maxmempool", DEFAULT_MAX_MEMPOOL_SIZE) * 1000000);
}

CoinsCacheSizeState CChainState::GetCoinsCacheSizeState(const CTxMemPool* tx_pool, size_t max_coins_cache_size_bytes,
                                                        size_t max_mempool_size_bytes)
{
    const int64_t nMempoolUsage = tx_pool ? tx_pool->DynamicMemoryUsage() : 0;
    int64_t cacheSize = CoinsTip().DynamicMemoryUsage();
    int64_t nTotalSpace =
        max_coins_cache_size_bytes + std::max<int64_t>(int64_t(max_mempool_size_bytes) - nMempoolUsage, 0);

    //! No need to periodic flush if at least this much space still available.
    static constexpr int64_t MAX_BLOCK_COINSDB_USAGE_BYTES = 10 * 1024 * 1024; // 10MB
    int64_t large_threshold =
        std::max((9 * nTotalSpace) / 10, nTotalSpace - MAX_BLOCK_COINSDB_USAGE_BYTES);

    if (cacheSize > nTotalSpace) {
        LogPrintf("Cache size (%s) exceeds total space (%s)\n", cacheSize, nTotalSpace);
        return CoinsCacheSizeState::CRITICAL;
    } else if (cacheSize > large_threshold) {
        return CoinsCacheSizeState::LARGE;
    }
    return CoinsCacheSizeState::OK;
}

bool CChainState::ResizeCoinsCaches(size_t coinstip_size, size_t coinsdb_size)
{
    if (coinstip_size == m_coinstip_cache_size_bytes && coinsdb_size == m_coinsdb_cache_size_bytes) {
        // Cache sizes are unchanged, no need to continue.
        return true;
    }
    size_t old_coinstip_size = m_coinstip_cache_size_bytes;
    m_coinstip_cache_size_bytes = coinstip_size;
    m_coinsdb_cache_size_bytes = coinsdb_size;
    CoinsDB().ResizeCache(coinsdb_size);

    LogPrintf("[%s] resized coinsdb cache to %.1f MiB\n", this->ToString(), coinsdb_size * (1.0 / 1024 / 1024));
    LogPrintf("[%s] resized coinstip cache to %.1f MiB\n", this->ToString(), coinstip_size * (1.0 / 1024 / 1024));

    BlockValidationState state;
    const CChainParams& chainparams = Params();

    bool ret;

    if (coinstip_size > old_coinstip_size) {
        // Likely no need to flush if cache sizes have grown.
        ret = FlushStateToDisk(chainparams, state, FlushStateMode::IF_NEEDED);
    } else {
        // Otherwise, flush state to disk and deallocate the in-memory coins map.
        ret = FlushStateToDisk(chainparams, state, FlushStateMode::ALWAYS);
        CoinsTip().ReallocateCache();
    }
    return ret;
}

void CChainState::UnloadBlockIndex()
{
    WITH_LOCK(cs_nBlockSequenceId, nBlockSequenceId = 1);
    setBlockIndexCandidates.clear();
    m_mutated_copies.clear();
    m_mutated_copies_order.clear();
}

std::string CChainState::ToString()
{
    CBlockIndex* tip = m_chain.Tip();
    return strprintf("Chainstate [%s] @ height %d (%s)",
                     m_from_snapshot_blockhash.IsNull() ? "ibd" : "snapshot",
                     tip ? tip->nHeight : -1, tip ? tip->GetBlockHash().ToString() : "null");
}

// ---------------------------------------------------------------------------
// Chain-state manager

CChainState& ChainstateManager::InitializeChainstate(CTxMemPool& mempool, const uint256& snapshot_blockhash)
{
    bool is_snapshot = !snapshot_blockhash.IsNull();
    std::unique_ptr<CChainState>& to_modify = is_snapshot ? m_snapshot_chainstate : m_ibd_chainstate;

    if (to_modify) {
        throw std::logic_error("should not be overwriting a chainstate");
    }
    to_modify.reset(new CChainState(mempool, m_blockman, snapshot_blockhash));

    // Snapshot chainstates and initial IBD chaintates always become active.
    if (is_snapshot || (!is_snapshot && !m_active_chainstate)) {
        LogPrintf("Switching active chainstate to %s\n", to_modify->ToString());
        m_active_chainstate = to_modify.get();
    } else {
        throw std::logic_error("unexpected chainstate activation");
    }

    return *to_modify;
}

std::vector<CChainState*> ChainstateManager::GetAll()
{
    std::vector<CChainState*> out;

    if (!IsSnapshotValidated() && m_ibd_chainstate) {
        out.push_back(m_ibd_chainstate.get());
    }

    if (m_snapshot_chainstate) {
        out.push_back(m_snapshot_chainstate.get());
    }

    return out;
}

CChainState& ChainstateManager::ActiveChainstate() const
{
    assert(m_active_chainstate);
    return *m_active_chainstate;
}

bool ChainstateManager::IsSnapshotActive() const
{
    return m_snapshot_chainstate && m_active_chainstate == m_snapshot_chainstate.get();
}

std::optional<uint256> ChainstateManager::SnapshotBlockhash() const
{
    if (m_active_chainstate != nullptr) {
        // If a snapshot chainstate exists, it will always be our active.
        return m_active_chainstate->m_from_snapshot_blockhash;
    }
    return {};
}

bool ChainstateManager::IsBackgroundIBD(CChainState* chainstate) const
{
    return (m_snapshot_chainstate && chainstate == m_ibd_chainstate.get());
}

CChainState& ChainstateManager::ValidatedChainstate() const
{
    if (m_snapshot_chainstate && IsSnapshotValidated()) {
        return *m_snapshot_chainstate.get();
    }
    assert(m_ibd_chainstate);
    return *m_ibd_chainstate.get();
}

bool ChainstateManager::LoadBlockIndex(const CChainParams& chainparams)
{
    AssertLockHeld(cs_main);
    // Load block index from databases
    bool needs_init = fReindex;
    if (!fReindex) {
        bool ret = LoadBlockIndexDB(*this, chainparams);
        if (!ret) return false;
        needs_init = m_blockman.m_block_index.empty();
    }

    if (needs_init) {
        // An index that knows no block beside block files that hold some
        // lost them before it reached the disk (a crash as a reindex wiped
        // it, or the index removed): it is rebuilt from the files, as by a
        // reindex, instead of new blocks being stored over them.
        if (!fReindex && fs::exists(GetBlockPosFilename(FlatFilePos(0, 0)))) {
            LogPrintf("The block index is empty while the blocks directory holds block files: reindexing them\n");
            pblocktree->WriteReindexing(true);
            fReindex = true;
        }
        LogPrintf("Initializing databases...\n");
    }

    // Blocks the files hold past the ends the index gives them are read
    // before any new block is stored over them: a start must not come up
    // short of its stored blocks without a word, nor -reindex-chainstate
    // rebuild the coins of a part of them only.
    if (!fReindex) {
        std::vector<FlatFilePos> past = FindBlockRecordsPastIndex(chainparams.MessageStart());
        for (const FlatFilePos& pos : past) {
            LogPrintf("Block file blk%05u.dat holds block records past byte %u, where the block index ends it: blocks "
                      "stored after the index was last written, or whose records the index lost\n",
                      static_cast<unsigned int>(pos.nFile), pos.nPos);
        }
        NoteBlockRecordsPastIndex(std::move(past));
    }
    return true;
}

void ChainstateManager::Unload()
{
    for (CChainState* chainstate : this->GetAll()) {
        chainstate->m_chain.SetTip(nullptr);
        chainstate->UnloadBlockIndex();
    }

    m_blockman.Unload();
}

void ChainstateManager::Reset()
{
    m_ibd_chainstate.reset();
    m_snapshot_chainstate.reset();
    m_active_chainstate = nullptr;
    m_snapshot_validated = false;
}

void ChainstateManager::MaybeRebalanceCaches()
{
    if (m_ibd_chainstate && !m_snapshot_chainstate) {
        LogPrintf("[snapshot] allocating all cache to the IBD chainstate\n");
        // Allocate everything to the IBD chainstate.
        m_ibd_chainstate->ResizeCoinsCaches(m_total_coinstip_cache, m_total_coinsdb_cache);
    } else if (m_snapshot_chainstate && !m_ibd_chainstate) {
        LogPrintf("[snapshot] allocating all cache to the snapshot chainstate\n");
        // Allocate everything to the snapshot chainstate.
        m_snapshot_chainstate->ResizeCoinsCaches(m_total_coinstip_cache, m_total_coinsdb_cache);
    } else if (m_ibd_chainstate && m_snapshot_chainstate) {
        // If both chainstates exist, determine who needs more cache based on IBD status.
        //
        // Note: shrink caches first so that we don't inadvertently overwhelm available memory.
        if (m_snapshot_chainstate->IsInitialBlockDownload()) {
            m_ibd_chainstate->ResizeCoinsCaches(m_total_coinstip_cache * 0.05, m_total_coinsdb_cache * 0.05);
            m_snapshot_chainstate->ResizeCoinsCaches(m_total_coinstip_cache * 0.95, m_total_coinsdb_cache * 0.95);
        } else {
            m_snapshot_chainstate->ResizeCoinsCaches(m_total_coinstip_cache * 0.05, m_total_coinsdb_cache * 0.05);
            m_ibd_chainstate->ResizeCoinsCaches(m_total_coinstip_cache * 0.95, m_total_coinsdb_cache * 0.95);
        }
    }
}

ChainstateManager::~ChainstateManager()
{
    LOCK(::cs_main);
    m_blockman.Unload();
}

// ---------------------------------------------------------------------------
// Header and block acceptance

namespace {
SynchronizationState GetSynchronizationState(bool init)
{
    if (!init) return SynchronizationState::POST_INIT;
    if (::fReindex) return SynchronizationState::INIT_REINDEX;
    return SynchronizationState::INIT_DOWNLOAD;
}
}  // namespace

bool NotifyHeaderTip()
{
    bool fNotify = false;
    bool fInitialBlockDownload = false;
    static CBlockIndex* pindexHeaderOld = nullptr;
    CBlockIndex* pindexHeader = nullptr;
    {
        LOCK(cs_main);
        pindexHeader = pindexBestHeader;

        if (pindexHeader != pindexHeaderOld) {
            fNotify = true;
            fInitialBlockDownload = ::ChainstateActive().IsInitialBlockDownload();
            pindexHeaderOld = pindexHeader;
        }
    }
    // Send block tip changed notifications without cs_main
    if (fNotify) {
        uiInterface.NotifyHeaderTip(GetSynchronizationState(fInitialBlockDownload), pindexHeader);
    }
    return fNotify;
}

bool BlockManager::AcceptBlockHeader(const CBlockHeader& block, BlockValidationState& state,
                                     const CChainParams& chainparams, CBlockIndex** ppindex, const uint256* pow_hash)
{
    AssertLockHeld(cs_main);
    // Check for duplicate
    uint256 hash = block.GetHash();
    BlockMap::iterator miSelf = m_block_index.find(hash);
    CBlockIndex* pindex = nullptr;
    if (hash != chainparams.GetConsensus().hashGenesisBlock) {
        if (miSelf != m_block_index.end()) {
            // Block header is already known.
            pindex = miSelf->second;
            if (ppindex)
                *ppindex = pindex;
            if (pindex->nStatus & BLOCK_FAILED_MASK) {
                LogPrintf("ERROR: %s: block %s is marked invalid\n", __func__, hash.ToString());
                return state.Invalid(BlockValidationResult::BLOCK_CACHED_INVALID, "duplicate");
            }
            return true;
        }

        if (!CheckBlockHeader(block, state, chainparams.GetConsensus(), true, pow_hash)) {
            LogPrint(BCLog::VALIDATION, "%s: Consensus::CheckBlockHeader: %s, %s\n", __func__, hash.ToString(), state.ToString());
            return false;
        }

        // Get prev block index
        CBlockIndex* pindexPrev = nullptr;
        BlockMap::iterator mi = m_block_index.find(block.hashPrevBlock);
        if (mi == m_block_index.end()) {
            LogPrintf("ERROR: %s: prev block not found\n", __func__);
            return state.Invalid(BlockValidationResult::BLOCK_MISSING_PREV, "prev-blk-not-found");
        }
        pindexPrev = (*mi).second;
        if (pindexPrev->nStatus & BLOCK_FAILED_MASK) {
            LogPrintf("ERROR: %s: prev block invalid\n", __func__);
            return state.Invalid(BlockValidationResult::BLOCK_INVALID_PREV, "bad-prevblk");
        }
        if (!ContextualCheckBlockHeader(block, state, chainparams, pindexPrev, GetAdjustedTime()))
            return error("%s: Consensus::ContextualCheckBlockHeader: %s, %s", __func__, hash.ToString(), state.ToString());

        /* Determine if this block descends from any block which has been found
         * invalid (m_failed_blocks), then mark pindexPrev and any blocks between
         * them as failed. For example:
         *
         *                D3
         *              /
         *      B2 - C2
         *    /         \
         *  A             D2 - E2 - F2
         *    \
         *      B1 - C1 - D1 - E1
         *
         * In the case that we attempted to reorg from E1 to F2, only to find
         * C2 to be invalid, we would mark D2, E2, and F2 as BLOCK_FAILED_CHILD
         * but NOT D3 (it was not in any of our candidate sets at the time).
         *
         * In any case D3 will also be marked as BLOCK_FAILED_CHILD at restart
         * in LoadBlockIndex.
         */
        if (!pindexPrev->IsValid(BLOCK_VALID_SCRIPTS)) {
            // The above does not mean "invalid": it checks if the previous block
            // hasn't been validated up to BLOCK_VALID_SCRIPTS. This is a performance
            // optimization, in the common case of adding a new block to the tip,
            // we don't need to iterate over the failed blocks list.
            for (const CBlockIndex* failedit : m_failed_blocks) {
                if (pindexPrev->GetAncestor(failedit->nHeight) == failedit) {
                    assert(failedit->nStatus & BLOCK_FAILED_VALID);
                    CBlockIndex* invalid_walk = pindexPrev;
                    while (invalid_walk != failedit) {
                        invalid_walk->nStatus |= BLOCK_FAILED_CHILD;
                        setDirtyBlockIndex.insert(invalid_walk);
                        invalid_walk = invalid_walk->pprev;
                    }
                    LogPrintf("ERROR: %s: prev block invalid\n", __func__);
                    return state.Invalid(BlockValidationResult::BLOCK_INVALID_PREV, "bad-prevblk");
                }
            }
        }
    }
    if (pindex == nullptr)
        pindex = AddToBlockIndex(block);

    if (ppindex)
        *ppindex = pindex;

    return true;
}

/** Headers whose proof-of-work hashes are taken together: enough to fill
 *  the hash's vector lanes twice, few enough that a message whose first
 *  header fails costs little more than that one hash. */
static constexpr size_t POW_HASH_CHUNK = 16;

/** The proof-of-work hashes of headers[from, to) that the tree does not
 *  hold yet, taken at once, into pow_hashes. */
static void HashNewHeaders(const std::vector<CBlockHeader>& headers, size_t from, size_t to, const BlockMap& index,
                           std::vector<std::optional<uint256>>& pow_hashes)
{
    std::vector<unsigned char> raw;
    std::vector<size_t> todo;
    for (size_t i = from; i < to; ++i) {
        if (index.count(headers[i].GetHash())) continue;
        CDataStream ss(SER_NETWORK, PROTOCOL_VERSION);
        ss << headers[i];
        assert(ss.size() == 80);
        raw.insert(raw.end(), UCharCast(ss.data()), UCharCast(ss.data()) + ss.size());
        todo.push_back(i);
    }
    std::vector<unsigned char> out(32 * todo.size());
    scrypt_1024_1_1_256_many(raw.data(), out.data(), todo.size());
    for (size_t k = 0; k < todo.size(); ++k) {
        uint256 h;
        std::copy(out.begin() + 32 * k, out.begin() + 32 * (k + 1), h.begin());
        pow_hashes[todo[k]] = h;
    }
}

bool ChainstateManager::ProcessNewBlockHeaders(const std::vector<CBlockHeader>& headers, BlockValidationState& state,
                                               const CChainParams& chainparams, const CBlockIndex** ppindex)
{
    AssertLockNotHeld(cs_main);
    {
        LOCK(cs_main);
        std::vector<std::optional<uint256>> pow_hashes(headers.size());
        for (size_t i = 0; i < headers.size(); ++i) {
            const CBlockHeader& header = headers[i];
            if (i % POW_HASH_CHUNK == 0) {
                HashNewHeaders(headers, i, std::min(headers.size(), i + POW_HASH_CHUNK), m_blockman.m_block_index,
                               pow_hashes);
            }
            CBlockIndex* pindex = nullptr; // Use a temp pindex instead of ppindex to avoid a const_cast
            bool accepted = m_blockman.AcceptBlockHeader(header, state, chainparams, &pindex,
                                                         pow_hashes[i] ? &*pow_hashes[i] : nullptr);
            ::ChainstateActive().CheckBlockIndex(chainparams.GetConsensus());

            if (!accepted) {
                return false;
            }
            if (ppindex) {
                *ppindex = pindex;
            }
        }
    }
    if (NotifyHeaderTip()) {
        if (::ChainstateActive().IsInitialBlockDownload() && ppindex && *ppindex) {
            LogPrintf("Synchronizing blockheaders, height: %d (~%.2f%%)\n", (*ppindex)->nHeight,
                      100.0 / ((*ppindex)->nHeight + (GetAdjustedTime() - (*ppindex)->GetBlockTime()) /
                                                         Params().GetConsensus().nPowTargetSpacing) *
                          (*ppindex)->nHeight);
        }
    }
    return true;
}

void CChainState::ReceivedBlockTransactions(const CBlock& block, CBlockIndex* pindexNew, const FlatFilePos& pos,
                                            const Consensus::Params& consensusParams)
{
    pindexNew->nTx = block.vtx.size();
    pindexNew->nChainTx = 0;
    pindexNew->nFile = pos.nFile;
    pindexNew->nDataPos = pos.nPos;
    pindexNew->nUndoPos = 0;
    pindexNew->nStatus |= BLOCK_HAVE_DATA;
    if (IsWitnessEnabled(pindexNew->pprev, consensusParams)) {
        pindexNew->nStatus |= BLOCK_OPT_WITNESS;
    }
    pindexNew->RaiseValidity(BLOCK_VALID_TRANSACTIONS);
    setDirtyBlockIndex.insert(pindexNew);

    if (pindexNew->pprev == nullptr || pindexNew->pprev->HaveTxsDownloaded()) {
        // If pindexNew is the genesis block or all parents are BLOCK_VALID_TRANSACTIONS.
        std::deque<CBlockIndex*> queue;
        queue.push_back(pindexNew);

        // Recursively process any descendant blocks that now may be eligible to be connected.
        while (!queue.empty()) {
            CBlockIndex* pindex = queue.front();
            queue.pop_front();
            pindex->nChainTx = (pindex->pprev ? pindex->pprev->nChainTx : 0) + pindex->nTx;
            {
                LOCK(cs_nBlockSequenceId);
                pindex->nSequenceId = nBlockSequenceId++;
            }
            if (m_chain.Tip() == nullptr || !setBlockIndexCandidates.value_comp()(pindex, m_chain.Tip())) {
                setBlockIndexCandidates.insert(pindex);
            }
            std::pair<std::multimap<CBlockIndex*, CBlockIndex*>::iterator, std::multimap<CBlockIndex*, CBlockIndex*>::iterator> range =
                m_blockman.m_blocks_unlinked.equal_range(pindex);
            while (range.first != range.second) {
                std::multimap<CBlockIndex*, CBlockIndex*>::iterator it = range.first;
                queue.push_back(it->second);
                range.first++;
                m_blockman.m_blocks_unlinked.erase(it);
            }
        }
    } else {
        if (pindexNew->pprev && pindexNew->pprev->IsValid(BLOCK_VALID_TREE)) {
            m_blockman.m_blocks_unlinked.insert(std::make_pair(pindexNew->pprev, pindexNew));
        }
    }
}

/** Whether the extension block of `block`, whose parent `pindexPrev` is the
 *  tip, connects to `tip_zode_view`, the tip's extension-block state, which
 *  it leaves as it is: on failure `state` says what connecting the block
 *  would say of it. REQUIRES: the block passed CheckBlock and
 *  ContextualCheckBlock. */
static bool ConnectsOnTip(const CBlock& block, const Consensus::Params& consensus, const CBlockIndex* pindexPrev,
                          const mw::CoinsViewCache::Ptr& tip_zode_view, BlockValidationState& state)
{
    if (block.zode_block.IsNull()) return true;
    mw::CoinsViewCache scratch(tip_zode_view);
    CBlockUndo undo;
    return ZODE::Node::ConnectBlock(block, consensus, pindexPrev, undo, scratch, state);
}

bool CChainState::AcceptBlock(const std::shared_ptr<const CBlock>& pblock, BlockValidationState& state,
                              const CChainParams& chainparams, CBlockIndex** ppindex, bool fRequested,
                              const FlatFilePos* dbp, bool* fNewBlock)
{
    const CBlock& block = *pblock;

    if (fNewBlock) *fNewBlock = false;
    AssertLockHeld(cs_main);

    CBlockIndex* pindexDummy = nullptr;
    CBlockIndex*& pindex = ppindex ? *ppindex : pindexDummy;

    bool accepted_header = m_blockman.AcceptBlockHeader(block, state, chainparams, &pindex);
    CheckBlockIndex(chainparams.GetConsensus());

    if (!accepted_header)
        return false;

    // Try to process all requested blocks that we don't have, but only
    // process an unrequested block if it's new and has enough work to
    // advance our tip, and isn't too many blocks ahead.
    bool fAlreadyHave = pindex->nStatus & BLOCK_HAVE_DATA;
    bool fHasMoreOrSameWork = (m_chain.Tip() ? pindex->nChainWork >= m_chain.Tip()->nChainWork : true);
    // Blocks that are too out-of-order needlessly limit the effectiveness of
    // pruning, because pruning will not delete block files that contain any
    // blocks which are too close in height to the tip.  Apply this test
    // regardless of whether pruning is enabled; it should generally be safe to
    // not process unrequested blocks.
    bool fTooFarAhead = (pindex->nHeight > int(m_chain.Height() + MIN_BLOCKS_TO_KEEP));

    if (fAlreadyHave) return true;
    if (!fRequested) {  // If we didn't ask for it:
        if (pindex->nTx != 0) return true;    // This is a previously-processed block that was pruned
        if (!fHasMoreOrSameWork) return true; // Don't process less-work chains
        if (fTooFarAhead) return true;        // Block height is too high

        // Protect against DoS attacks from low-work chains.
        // If our tip is behind, a peer could try to send us
        // low-work blocks on a fake chain that we would never
        // request; don't process these.
        if (pindex->nChainWork < nMinimumChainWork) return true;
    }

    // A body that is not its header's, which anyone can put under a real
    // header, goes no further than the peer that sent it, and to no block
    // file: a copy found before (here or when connected) is refused on
    // sight. On the tip the parent's extension-block state is at hand: the
    // extension block's outputs are then held to its header before any of
    // its proofs is verified, and, once the block passed every other check,
    // the extension block is connected to a scratch copy of that state, its
    // inputs against the coins they spend; so no peer relays such a body in
    // good faith ahead of connecting it.
    mw::CoinsViewCache::Ptr parent_zode_view;
    if (pindex->pprev != nullptr && pindex->pprev == m_chain.Tip() && CanFlushToDisk() &&
        CoinsTip().GetBestBlock() == pindex->pprev->GetBlockHash()) {
        parent_zode_view = CoinsTip().GetZODECacheView();
    }
    bool valid = !IsMutatedCopy(block, state) && CheckBlock(block, state, chainparams.GetConsensus()) &&
                 ContextualCheckBlock(block, state, chainparams.GetConsensus(), pindex->pprev, parent_zode_view.get());
    if (valid && parent_zode_view) {
        valid = ConnectsOnTip(block, chainparams.GetConsensus(), pindex->pprev, parent_zode_view, state);
        if (!valid && state.GetResult() == BlockValidationResult::BLOCK_MUTATED) RememberMutatedCopy(block, state);
    }
    if (!valid) {
        if (state.IsInvalid() && state.GetResult() != BlockValidationResult::BLOCK_MUTATED) {
            pindex->nStatus |= BLOCK_FAILED_VALID;
            setDirtyBlockIndex.insert(pindex);
        }
        return error("%s: %s", __func__, state.ToString());
    }

    // Header is valid/has work, merkle tree and segwit merkle tree are good...RELAY NOW
    // (but if it does not build on our best tip, let the SendMessages loop relay it)
    if (!IsInitialBlockDownload() && m_chain.Tip() == pindex->pprev)
        GetMainSignals().NewPoWValidBlock(pindex, pblock);

    // Write block to history file
    if (fNewBlock) *fNewBlock = true;
    try {
        FlatFilePos blockPos = SaveBlockToDisk(block, pindex->nHeight, chainparams, dbp);
        if (blockPos.IsNull()) {
            state.Error(strprintf("%s: Failed to find position to write new block to disk", __func__));
            return false;
        }
        ReceivedBlockTransactions(block, pindex, blockPos, chainparams.GetConsensus());
    } catch (const std::runtime_error& e) {
        return AbortNode(state, std::string("System error: ") + e.what());
    }

    FlushStateToDisk(chainparams, state, FlushStateMode::NONE);

    CheckBlockIndex(chainparams.GetConsensus());

    return true;
}

bool ChainstateManager::ProcessNewBlock(const CChainParams& chainparams, const std::shared_ptr<const CBlock> pblock,
                                        bool fForceProcessing, bool* fNewBlock, bool activate)
{
    AssertLockNotHeld(cs_main);

    {
        CBlockIndex* pindex = nullptr;
        if (fNewBlock) *fNewBlock = false;
        BlockValidationState state;

        // CheckBlock writes the block's fChecked: two threads must not check
        // one block at once, so it runs under cs_main too.
        LOCK(cs_main);

        // A header the tree holds had its proof of work checked when it was
        // accepted (the same hash is the same header), so a block of a known
        // header is not hashed again; signet's block solution, which rides
        // on that flag, is always checked.
        const bool check_pow = chainparams.GetConsensus().signet_blocks ||
                               m_blockman.m_block_index.count(pblock->GetHash()) == 0;
        bool ret = CheckBlock(*pblock, state, chainparams.GetConsensus(), check_pow);
        // CheckBlock marks only a block whose proof of work it hashed as
        // checked; with its header known the block is checked as well.
        if (ret && !check_pow) pblock->fChecked = true;
        if (ret) {
            // Store to disk
            ret = ::ChainstateActive().AcceptBlock(pblock, state, chainparams, &pindex, fForceProcessing, nullptr, fNewBlock);
        }
        if (!ret) {
            GetMainSignals().BlockChecked(*pblock, state);
            return error("%s: AcceptBlock FAILED (%s)", __func__, state.ToString());
        }
    }

    NotifyHeaderTip();
    if (!activate) return true;

    BlockValidationState state; // Only used to report errors, not invalidity - ignore it
    if (!::ChainstateActive().ActivateBestChain(state, chainparams, pblock))
        return error("%s: ActivateBestChain failed (%s)", __func__, state.ToString());

    return true;
}

bool TestBlockValidity(BlockValidationState& state, const CChainParams& chainparams, const CBlock& block,
                       CBlockIndex* pindexPrev, bool fCheckPOW, bool fCheckMerkleRoot)
{
    AssertLockHeld(cs_main);
    assert(pindexPrev && pindexPrev == ::ChainActive().Tip());
    CCoinsViewCache viewNew(&::ChainstateActive().CoinsTip());
    uint256 block_hash(block.GetHash());
    CBlockIndex indexDummy(block);
    indexDummy.pprev = pindexPrev;
    indexDummy.nHeight = pindexPrev->nHeight + 1;
    indexDummy.phashBlock = &block_hash;

    // NOTE: CheckBlockHeader is called by CheckBlock
    if (!ContextualCheckBlockHeader(block, state, chainparams, pindexPrev, GetAdjustedTime()))
        return error("%s: Consensus::ContextualCheckBlockHeader: %s", __func__, state.ToString());
    if (!CheckBlock(block, state, chainparams.GetConsensus(), fCheckPOW, fCheckMerkleRoot))
        return error("%s: Consensus::CheckBlock: %s", __func__, state.ToString());
    if (!ContextualCheckBlock(block, state, chainparams.GetConsensus(), pindexPrev))
        return error("%s: Consensus::ContextualCheckBlock: %s", __func__, state.ToString());
    if (!::ChainstateActive().ConnectBlock(block, state, &indexDummy, viewNew, chainparams, true))
        return false;
    assert(state.IsValid());

    return true;
}

// ---------------------------------------------------------------------------
// Block connection and disconnection

void UpdateCoins(const CTransaction& tx, CCoinsViewCache& inputs, CTxUndo& txundo, int nHeight, bool is_hogex)
{
    // mark inputs spent
    if (!tx.IsCoinBase()) {
        txundo.vprevout.reserve(tx.vin.size());
        for (const CTxIn& txin : tx.vin) {
            txundo.vprevout.emplace_back();
            bool is_spent = inputs.SpendCoin(txin.prevout, &txundo.vprevout.back());
            assert(is_spent);
        }
    }
    // add outputs
    AddCoins(inputs, tx, nHeight, false, is_hogex);

    if (tx.HasZODETx()) {
        inputs.GetZODECacheView()->AddTx(tx.zode_tx.m_transaction);
    }
}

void UpdateCoins(const CTransaction& tx, CCoinsViewCache& inputs, int nHeight)
{
    CTxUndo txundo;
    UpdateCoins(tx, inputs, txundo, nHeight, /*is_hogex=*/false);
}

int GetSpendHeight(const CCoinsViewCache& inputs)
{
    LOCK(cs_main);
    CBlockIndex* pindexPrev = LookupBlockIndex(inputs.GetBestBlock());
    assert(pindexPrev != nullptr);
    return pindexPrev->nHeight + 1;
}

int ApplyTxInUndo(Coin&& undo, CCoinsViewCache& view, const COutPoint& out)
{
    bool fClean = true;

    if (view.HaveCoin(out)) fClean = false; // overwriting transaction output

    if (undo.nHeight == 0) {
        // Missing undo metadata (height and coinbase). Older versions included this
        // information only in undo records for the last spend of a transactions'
        // outputs. This implies that it must be present for some other output of the same tx.
        const Coin& alternate = AccessByTxid(view, out.hash);
        if (!alternate.IsSpent()) {
            undo.nHeight = alternate.nHeight;
            undo.fCoinBase = alternate.fCoinBase;
        } else {
            return DISCONNECT_FAILED; // adding output for transaction without known metadata
        }
    }
    // If the coin already exists as an unspent coin in the cache, then the
    // possible_overwrite parameter to AddCoin must be set to true. We have
    // already checked whether an unspent coin exists above using HaveCoin, so
    // we don't need to guess. When fClean is false, an unspent coin already
    // existed and it is an overwrite.
    view.AddCoin(out, std::move(undo), !fClean);

    return fClean ? DISCONNECT_OK : DISCONNECT_UNCLEAN;
}

DisconnectResult CChainState::DisconnectBlock(const CBlock& block, const CBlockIndex* pindex, CCoinsViewCache& view)
{
    bool fClean = true;

    CBlockUndo blockUndo;
    if (!UndoReadFromDisk(blockUndo, pindex)) {
        error("DisconnectBlock(): failure reading undo data");
        return DISCONNECT_FAILED;
    }

    if (blockUndo.vtxundo.size() + 1 != block.vtx.size()) {
        error("DisconnectBlock(): block and undo data inconsistent");
        return DISCONNECT_FAILED;
    }

    // undo transactions in reverse order
    for (int i = block.vtx.size() - 1; i >= 0; i--) {
        const CTransaction& tx = *(block.vtx[i]);
        uint256 hash = tx.GetHash();
        bool is_coinbase = tx.IsCoinBase();

        // Check that all outputs are available and match the outputs in the block itself
        // exactly.
        for (size_t o = 0; o < tx.vout.size(); o++) {
            if (!tx.vout[o].scriptPubKey.IsUnspendable()) {
                COutPoint out(hash, o);
                Coin coin;
                bool is_spent = view.SpendCoin(out, &coin);
                if (!is_spent || tx.vout[o] != coin.out || pindex->nHeight != coin.nHeight || is_coinbase != coin.fCoinBase) {
                    fClean = false; // transaction output mismatch
                }
            }
        }

        // restore inputs
        if (i > 0) { // not coinbases
            CTxUndo& txundo = blockUndo.vtxundo[i - 1];
            if (txundo.vprevout.size() != tx.vin.size()) {
                error("DisconnectBlock(): transaction and undo data inconsistent");
                return DISCONNECT_FAILED;
            }
            for (unsigned int j = tx.vin.size(); j-- > 0;) {
                const COutPoint& out = tx.vin[j].prevout;
                int res = ApplyTxInUndo(std::move(txundo.vprevout[j]), view, out);
                if (res == DISCONNECT_FAILED) return DISCONNECT_FAILED;
                fClean = fClean && res != DISCONNECT_UNCLEAN;
            }
            // At this point, all of txundo.vprevout should have been moved out.
        }
    }

    if (blockUndo.mwundo) {
        // Holds the extension-block cache for the call: the view may replace
        // its own while the undo runs.
        const mw::CoinsViewCache::Ptr zode_view = view.GetZODECacheView();
        try {
            zode_view->UndoBlock(blockUndo.mwundo);
        } catch (const std::exception& e) {
            error("DisconnectBlock(): Failed to disconnect ZODE block");
            return DISCONNECT_FAILED;
        }
    }

    // move best block pointer to prevout block
    view.SetBestBlock(pindex->pprev->GetBlockHash());

    return fClean ? DISCONNECT_OK : DISCONNECT_UNCLEAN;
}

bool CChainState::ConnectBlock(const CBlock& block, BlockValidationState& state, CBlockIndex* pindex,
                               CCoinsViewCache& view, const CChainParams& chainparams, bool fJustCheck)
{
    AssertLockHeld(cs_main);
    assert(pindex);
    assert(*pindex->phashBlock == block.GetHash());
    int64_t nTimeStart = GetTimeMicros();

    // The context-free rules again: the block may have been read back from
    // disk. The contextual rules ran when it was accepted and are not
    // repeated (the future-time rule must not be: the clock may have moved).
    // A stored block that no longer matches its merkle root was damaged on
    // disk: BLOCK_MUTATED, which drops the data, not the header; but no peer
    // sends the genesis block.
    if (!CheckBlock(block, state, chainparams.GetConsensus(), !fJustCheck, !fJustCheck)) {
        if (pindex->pprev == nullptr && state.GetResult() == BlockValidationResult::BLOCK_MUTATED) {
            return AbortNode(state, "Corrupt block found indicating potential hardware failure; shutting down");
        }
        return error("%s: Consensus::CheckBlock: %s", __func__, state.ToString());
    }

    // verify that the view's current state corresponds to the previous block
    uint256 hashPrevBlock = pindex->pprev == nullptr ? uint256() : pindex->pprev->GetBlockHash();
    assert(hashPrevBlock == view.GetBestBlock());

    nBlocksTotal++;

    // Special case for the genesis block, skipping connection of its transactions
    // (its coinbase is unspendable)
    if (block.GetHash() == chainparams.GetConsensus().hashGenesisBlock) {
        if (!fJustCheck)
            view.SetBestBlock(pindex->GetBlockHash());
        return true;
    }

    // What the merkle root does not cover, held to what the header commits
    // to before any rule reads it: bytes read back from disk may have
    // changed since the block was accepted, and a rule must never judge
    // them in place of the block (a template was checked just before).
    if (!fJustCheck && !CheckStoredCommitments(block, pindex, chainparams.GetConsensus(), state)) {
        return error("%s: the block is not its header's: %s", __func__, state.ToString());
    }

    // Assume-valid: the scripts of a block that is an ancestor of both the
    // assume-valid block and the best header need no check, if that header
    // has enough work and lies more than two weeks' worth of work above the
    // block. Every other rule is still checked; only the signature work is
    // skipped, and never for blocks near the best header.
    bool fScriptChecks = true;
    if (!hashAssumeValid.IsNull()) {
        BlockMap::const_iterator it = m_blockman.m_block_index.find(hashAssumeValid);
        if (it != m_blockman.m_block_index.end()) {
            if (it->second->GetAncestor(pindex->nHeight) == pindex &&
                pindexBestHeader->GetAncestor(pindex->nHeight) == pindex &&
                pindexBestHeader->nChainWork >= nMinimumChainWork) {
                fScriptChecks = (GetBlockProofEquivalentTime(*pindexBestHeader, *pindex, *pindexBestHeader, chainparams.GetConsensus()) <= 60 * 60 * 24 * 7 * 2);
            }
        }
    }

    int64_t nTime1 = GetTimeMicros(); nTimeCheck += nTime1 - nTimeStart;
    LogPrint(BCLog::BENCH, "    - Sanity checks: %.2fms [%.2fs (%.2fms/blk)]\n", MILLI * (nTime1 - nTimeStart), nTimeCheck * MICRO, nTimeCheck * MILLI / nBlocksTotal);

    // No transaction may overwrite an unspent output of an earlier one
    // (BIP30). Once BIP34 is in force, a coinbase carries its height, so a
    // later transaction can repeat an earlier id only by spending an output
    // that no longer exists: the check is skipped on a chain that contains the
    // BIP34 block. Otherwise it runs at every height; no block is exempt.
    assert(pindex->pprev);
    CBlockIndex* pindexBIP34height = pindex->pprev->GetAncestor(chainparams.GetConsensus().BIP34Height);
    const bool fEnforceBIP30 = !pindexBIP34height || !(pindexBIP34height->GetBlockHash() == chainparams.GetConsensus().BIP34Hash);
    if (fEnforceBIP30) {
        for (const auto& tx : block.vtx) {
            for (size_t o = 0; o < tx->vout.size(); o++) {
                if (view.HaveCoin(COutPoint(tx->GetHash(), o))) {
                    LogPrintf("ERROR: ConnectBlock(): tried to overwrite transaction\n");
                    return state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, "bad-txns-BIP30");
                }
            }
        }
    }

    // Start enforcing BIP68 (sequence locks)
    int nLockTimeFlags = 0;
    if (pindex->nHeight >= chainparams.GetConsensus().CSVHeight) {
        nLockTimeFlags |= LOCKTIME_VERIFY_SEQUENCE;
    }

    // Get the script flags for this block
    unsigned int flags = GetBlockScriptFlags(pindex, chainparams.GetConsensus());

    int64_t nTime2 = GetTimeMicros(); nTimeForks += nTime2 - nTime1;
    LogPrint(BCLog::BENCH, "    - Fork checks: %.2fms [%.2fs (%.2fms/blk)]\n", MILLI * (nTime2 - nTime1), nTimeForks * MICRO, nTimeForks * MILLI / nBlocksTotal);

    CBlockUndo blockundo;

    // Precomputed transaction data pointers must not be invalidated
    // until after `control` has run the script checks (potentially
    // in multiple threads). Preallocate the vector size so a new allocation
    // doesn't invalidate pointers into the vector, and keep txsdata in scope
    // for as long as `control`.
    std::vector<PrecomputedTransactionData> txsdata(block.vtx.size());
    CCheckQueueControl<CScriptCheck> control(fScriptChecks && g_parallel_script_checks ? &scriptcheckqueue : nullptr);

    std::vector<int> prevheights;
    CAmount nFees = 0;
    int nInputs = 0;
    int64_t nSigOpsCost = 0;
    blockundo.vtxundo.reserve(block.vtx.size() - 1);
    for (unsigned int i = 0; i < block.vtx.size(); i++) {
        const CTransaction& tx = *(block.vtx[i]);

        nInputs += tx.vin.size();

        if (!tx.IsCoinBase()) {
            CAmount txfee = 0;
            TxValidationState tx_state;
            if (!Consensus::CheckTxInputs(tx, tx_state, view, pindex->nHeight, txfee)) {
                // Any transaction validation failure in ConnectBlock is a block consensus failure
                state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, tx_state.GetRejectReason(), tx_state.GetDebugMessage());
                return error("%s: Consensus::CheckTxInputs: %s, %s", __func__, tx.GetHash().ToString(), state.ToString());
            }
            // Both lie in the money range, whose double exceeds 64 bits: the
            // room left is tested instead of the sum.
            if (txfee > MAX_MONEY - nFees) {
                LogPrintf("ERROR: %s: accumulated fee in the block out of range.\n", __func__);
                return state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, "bad-txns-accumulated-fee-outofrange");
            }
            nFees += txfee;

            // Check that transaction is BIP68 final
            // BIP68 lock checks (as opposed to nLockTime checks) must
            // be in ConnectBlock because they require the UTXO set
            prevheights.resize(tx.vin.size());
            for (size_t j = 0; j < tx.vin.size(); j++) {
                prevheights[j] = view.AccessCoin(tx.vin[j].prevout).nHeight;
            }

            if (!SequenceLocks(tx, nLockTimeFlags, prevheights, *pindex)) {
                LogPrintf("ERROR: %s: contains a non-BIP68-final transaction\n", __func__);
                return state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, "bad-txns-nonfinal");
            }
        }

        // GetTransactionSigOpCost counts 3 types of sigops:
        // * legacy (always)
        // * p2sh (when P2SH enabled in flags and excludes coinbase)
        // * witness (when witness enabled in flags and excludes coinbase)
        nSigOpsCost += GetTransactionSigOpCost(tx, view, flags);
        if (nSigOpsCost > MAX_BLOCK_SIGOPS_COST) {
            LogPrintf("ERROR: ConnectBlock(): too many sigops\n");
            return state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, "bad-blk-sigops");
        }

        if (!tx.IsCoinBase() && fScriptChecks) {
            std::vector<CScriptCheck> vChecks;
            bool fCacheResults = fJustCheck; /* Don't cache results if we're actually connecting blocks (still consult the cache, though) */
            TxValidationState tx_state;
            if (!CheckInputScripts(tx, tx_state, view, flags, fCacheResults, fCacheResults, txsdata[i],
                                   g_parallel_script_checks ? &vChecks : nullptr)) {
                // Any transaction validation failure in ConnectBlock is a block consensus failure
                state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, tx_state.GetRejectReason(), tx_state.GetDebugMessage());
                return error("ConnectBlock(): CheckInputScripts on %s failed with %s",
                             tx.GetHash().ToString(), state.ToString());
            }
            control.Add(vChecks);
        }

        CTxUndo undoDummy;
        if (i > 0) {
            blockundo.vtxundo.push_back(CTxUndo());
        }
        // The HogEx is the last transaction of a block with an extension
        // block (present exactly when active, the contextual checks made
        // sure), whatever mark a copy's transaction carried.
        const bool is_hogex = !block.zode_block.IsNull() && i + 1 == block.vtx.size();
        UpdateCoins(tx, view, i == 0 ? undoDummy : blockundo.vtxundo.back(), pindex->nHeight, is_hogex);
    }
    int64_t nTime3 = GetTimeMicros(); nTimeConnect += nTime3 - nTime2;
    LogPrint(BCLog::BENCH, "      - Connect %u transactions: %.2fms (%.3fms/tx, %.3fms/txin) [%.2fs (%.2fms/blk)]\n", (unsigned)block.vtx.size(), MILLI * (nTime3 - nTime2), MILLI * (nTime3 - nTime2) / block.vtx.size(), nInputs <= 1 ? 0 : MILLI * (nTime3 - nTime2) / (nInputs-1), nTimeConnect * MICRO, nTimeConnect * MILLI / nBlocksTotal);

    // Fees and the subsidy (the whole supply, in block 1) may together pass
    // the 64-bit range.
    const CAmountSum blockReward = CAmountSum{nFees} + GetBlockSubsidy(pindex->nHeight, chainparams.GetConsensus());
    if (block.vtx[0]->GetValueOut() > blockReward) {
        LogPrintf("ERROR: ConnectBlock(): coinbase pays too much (actual=%d vs limit=%s)\n", block.vtx[0]->GetValueOut(),
                  FormatMottlins(blockReward));
        return state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, "bad-cb-amount");
    }

    if (!control.Wait()) {
        LogPrintf("ERROR: %s: CheckQueue failed\n", __func__);
        return state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, "block-validation-failed");
    }
    int64_t nTime4 = GetTimeMicros(); nTimeVerify += nTime4 - nTime2;
    LogPrint(BCLog::BENCH, "    - Verify %u txins: %.2fms (%.3fms/txin) [%.2fs (%.2fms/blk)]\n", nInputs - 1, MILLI * (nTime4 - nTime2), nInputs <= 1 ? 0 : MILLI * (nTime4 - nTime2) / (nInputs-1), nTimeVerify * MICRO, nTimeVerify * MILLI / nBlocksTotal);

    // The extension block: its integrating transaction against the parent's
    // and its own accounts, then its changes applied to the extension-block
    // view of the same coin cache.
    {
        const mw::CoinsViewCache::Ptr zode_view = view.GetZODECacheView();
        if (!ZODE::Node::ConnectBlock(block, chainparams.GetConsensus(), pindex->pprev, blockundo, *zode_view, state)) {
            return false;
        }
    }

    if (fJustCheck)
        return true;

    if (!block.zode_block.IsNull() && !(pindex->nStatus & BLOCK_HAVE_ZODE)) {
        pindex->nStatus |= BLOCK_HAVE_ZODE;
        pindex->zode_header = block.zode_block.GetZODEHeader();
        const CTransactionRef hogex = block.GetHogEx();
        assert(hogex && !hogex->vout.empty());
        pindex->hogex_hash = hogex->GetHash();
        pindex->zode_amount = hogex->vout[0].nValue;
        setDirtyBlockIndex.insert(pindex);
    }

    if (!WriteUndoDataForBlock(blockundo, state, pindex, chainparams))
        return false;

    if (!pindex->IsValid(BLOCK_VALID_SCRIPTS)) {
        pindex->RaiseValidity(BLOCK_VALID_SCRIPTS);
        setDirtyBlockIndex.insert(pindex);
    }

    assert(pindex->phashBlock);
    // add this block to the view's block chain
    view.SetBestBlock(pindex->GetBlockHash());

    int64_t nTime5 = GetTimeMicros(); nTimeIndex += nTime5 - nTime4;
    LogPrint(BCLog::BENCH, "    - Index writing: %.2fms [%.2fs (%.2fms/blk)]\n", MILLI * (nTime5 - nTime4), nTimeIndex * MICRO, nTimeIndex * MILLI / nBlocksTotal);

    int64_t nTime6 = GetTimeMicros(); nTimeCallbacks += nTime6 - nTime5;
    LogPrint(BCLog::BENCH, "    - Callbacks: %.2fms [%.2fs (%.2fms/blk)]\n", MILLI * (nTime6 - nTime5), nTimeCallbacks * MICRO, nTimeCallbacks * MILLI / nBlocksTotal);

    return true;
}

// ---------------------------------------------------------------------------
// Warnings, invalid chains and forks

namespace {
void AlertNotify(const std::string& strMessage)
{
    uiInterface.NotifyAlertChanged();
    std::string strCmd = gArgs.GetArg("-alertnotify", "");
    if (strCmd.empty()) return;

    // Alert text should be plain ascii coming from a trusted source, but to
    // be safe we first strip anything not in safeChars, then add single quotes around
    // the whole string before passing it to the shell:
    std::string singleQuote("'");
    std::string safeStatus = SanitizeString(strMessage);
    safeStatus = singleQuote + safeStatus + singleQuote;
    boost::replace_all(strCmd, "%s", safeStatus);

    std::thread t(runCommand, strCmd);
    t.detach(); // thread runs free
}

void CheckForkWarningConditions() EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    AssertLockHeld(cs_main);
    // Before we get past initial download, we cannot reliably alert about forks
    // (we assume we don't get stuck on a fork before finishing our initial sync)
    if (::ChainstateActive().IsInitialBlockDownload())
        return;

    // If our best fork is no longer within 72 blocks (+/- 12 hours if no one mines it)
    // of our head, drop it
    if (pindexBestForkTip && ::ChainActive().Height() - pindexBestForkTip->nHeight >= 72)
        pindexBestForkTip = nullptr;

    if (pindexBestForkTip || (pindexBestInvalid && pindexBestInvalid->nChainWork > ::ChainActive().Tip()->nChainWork + (GetBlockProof(*::ChainActive().Tip()) * 6))) {
        if (!GetfLargeWorkForkFound() && pindexBestForkBase) {
            std::string warning = std::string("'Warning: Large-work fork detected, forking after block ") +
                                  pindexBestForkBase->phashBlock->ToString() + std::string("'");
            AlertNotify(warning);
        }
        if (pindexBestForkTip && pindexBestForkBase) {
            // One line a message: the log escapes a line break inside a message.
            LogPrintf("%s: Warning: Large valid fork found\n", __func__);
            LogPrintf("  forking the chain at height %d (%s)\n", pindexBestForkBase->nHeight,
                      pindexBestForkBase->phashBlock->ToString());
            LogPrintf("  lasting to height %d (%s).\n", pindexBestForkTip->nHeight,
                      pindexBestForkTip->phashBlock->ToString());
            LogPrintf("Chain state database corruption likely.\n");
            SetfLargeWorkForkFound(true);
        } else {
            LogPrintf("%s: Warning: Found invalid chain at least ~6 blocks longer than our best chain.\n", __func__);
            LogPrintf("Chain state database corruption likely.\n");
            SetfLargeWorkInvalidChainFound(true);
        }
    } else {
        SetfLargeWorkForkFound(false);
        SetfLargeWorkInvalidChainFound(false);
    }
}

void CheckForkWarningConditionsOnNewFork(CBlockIndex* pindexNewForkTip) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    AssertLockHeld(cs_main);
    // If we are on a fork that is sufficiently large, set a warning flag
    CBlockIndex* pfork = pindexNewForkTip;
    CBlockIndex* plonger = ::ChainActive().Tip();
    while (pfork && pfork != plonger) {
        while (plonger && plonger->nHeight > pfork->nHeight)
            plonger = plonger->pprev;
        if (pfork == plonger)
            break;
        pfork = pfork->pprev;
    }

    // We define a condition where we should warn the user about as a fork of at least 7 blocks
    // with a tip within 72 blocks (+/- 12 hours if no one mines it) of ours
    // We use 7 blocks rather arbitrarily as it represents just under 10% of sustained network
    // hash rate operating on the fork.
    // or a chain that is entirely longer than ours and invalid (note that this should be detected by both)
    // We define it this way because it allows us to only store the highest fork tip (+ base) which meets
    // the 7-block condition and from this always have the most-likely-to-cause-warning fork
    if (pfork && (!pindexBestForkTip || pindexNewForkTip->nHeight > pindexBestForkTip->nHeight) &&
        pindexNewForkTip->nChainWork - pfork->nChainWork > (GetBlockProof(*pfork) * 7) &&
        ::ChainActive().Height() - pindexNewForkTip->nHeight < 72) {
        pindexBestForkTip = pindexNewForkTip;
        pindexBestForkBase = pfork;
    }

    CheckForkWarningConditions();
}

// Called both upon regular invalid block discovery *and* InvalidateBlock
void InvalidChainFound(CBlockIndex* pindexNew) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    if (!pindexBestInvalid || pindexNew->nChainWork > pindexBestInvalid->nChainWork)
        pindexBestInvalid = pindexNew;
    if (pindexBestHeader != nullptr && pindexBestHeader->GetAncestor(pindexNew->nHeight) == pindexNew) {
        pindexBestHeader = ::ChainActive().Tip();
    }

    LogPrintf("%s: invalid block=%s  height=%d  log2_work=%f  date=%s\n", __func__,
              pindexNew->GetBlockHash().ToString(), pindexNew->nHeight,
              log(pindexNew->nChainWork.getdouble()) / log(2.0), FormatISO8601DateTime(pindexNew->GetBlockTime()));
    CBlockIndex* tip = ::ChainActive().Tip();
    assert(tip);
    LogPrintf("%s:  current best=%s  height=%d  log2_work=%f  date=%s\n", __func__,
              tip->GetBlockHash().ToString(), ::ChainActive().Height(), log(tip->nChainWork.getdouble()) / log(2.0),
              FormatISO8601DateTime(tip->GetBlockTime()));
    CheckForkWarningConditions();
}
}  // namespace

void CChainState::InvalidBlockFound(CBlockIndex* pindex, const BlockValidationState& state)
{
    if (state.GetResult() != BlockValidationResult::BLOCK_MUTATED) {
        pindex->nStatus |= BLOCK_FAILED_VALID;
        m_blockman.m_failed_blocks.insert(pindex);
        setDirtyBlockIndex.insert(pindex);
        setBlockIndexCandidates.erase(pindex);
        InvalidChainFound(pindex);
    }
}

namespace {
/** The key of a copy of a block: its hash and the hash of all its bytes. */
std::pair<uint256, uint256> CopyKey(const CBlock& block) { return {block.GetHash(), SerializeHash(block)}; }
}  // namespace

void CChainState::RememberMutatedCopy(const CBlock& block, const BlockValidationState& state)
{
    const std::pair<uint256, uint256> key = CopyKey(block);
    if (!m_mutated_copies.emplace(key, state).second) return;
    m_mutated_copies_order.push_back(key);
    if (m_mutated_copies_order.size() > MAX_MUTATED_COPIES) {
        m_mutated_copies.erase(m_mutated_copies_order.front());
        m_mutated_copies_order.pop_front();
    }
}

bool CChainState::IsMutatedCopy(const CBlock& block, BlockValidationState& state) const
{
    // The whole copy is hashed only for a block with a copy remembered.
    const uint256 hash = block.GetHash();
    const auto first = m_mutated_copies.lower_bound({hash, uint256()});
    if (first == m_mutated_copies.end() || first->first.first != hash) return false;
    const auto it = m_mutated_copies.find(CopyKey(block));
    if (it == m_mutated_copies.end()) return false;
    state.Invalid(it->second.GetResult(), it->second.GetRejectReason(), it->second.GetDebugMessage());
    return true;
}

bool BlockCopies::Contains(const uint256& hash, const FlatFilePos& pos) const
{
    const auto it = m_copies.find(hash);
    return it != m_copies.end() && std::find(it->second.begin(), it->second.end(), pos) != it->second.end();
}

std::vector<FlatFilePos> BlockCopies::Of(const uint256& hash) const
{
    const auto it = m_copies.find(hash);
    return it == m_copies.end() ? std::vector<FlatFilePos>{} : it->second;
}

bool BlockCopies::Note(const uint256& hash, const FlatFilePos& pos)
{
    if (Contains(hash, pos)) return false;
    m_copies[hash].push_back(pos);
    const Key key = KeyOf(hash, pos);
    if (m_forgotten.erase(key) == 0) m_noted.insert(key);
    return true;
}

void BlockCopies::Forget(const uint256& hash, const FlatFilePos& pos)
{
    const auto it = m_copies.find(hash);
    if (it == m_copies.end()) return;
    std::vector<FlatFilePos>& positions = it->second;
    const auto found = std::find(positions.begin(), positions.end(), pos);
    if (found == positions.end()) return;
    positions.erase(found);
    if (positions.empty()) m_copies.erase(it);
    const Key key = KeyOf(hash, pos);
    if (m_noted.erase(key) == 0) m_forgotten.insert(key);
}

void BlockCopies::erase(const uint256& hash)
{
    for (const FlatFilePos& pos : Of(hash)) Forget(hash, pos);
}

void BlockCopies::Load(const BlockCopyList& stored)
{
    Clear();
    for (const auto& [hash, pos] : stored) m_copies[hash].push_back(pos);
}

namespace {
BlockCopyList ListOf(const std::set<std::pair<uint256, std::pair<int, unsigned int>>>& keys)
{
    BlockCopyList list;
    list.reserve(keys.size());
    for (const auto& [hash, pos] : keys) list.emplace_back(hash, FlatFilePos(pos.first, pos.second));
    return list;
}
}  // namespace

BlockCopyList BlockCopies::PendingNoted() const { return ListOf(m_noted); }

BlockCopyList BlockCopies::PendingForgotten() const { return ListOf(m_forgotten); }

void BlockCopies::Written()
{
    m_noted.clear();
    m_forgotten.clear();
}

void BlockCopies::Clear()
{
    m_copies.clear();
    Written();
}

bool CChainState::TakeOtherCopy(CBlockIndex* pindex, const Consensus::Params& consensus)
{
    const uint256 hash = pindex->GetBlockHash();
    for (const FlatFilePos& pos : m_other_copies.Of(hash)) {
        m_other_copies.Forget(hash, pos);
        if (pos == pindex->GetBlockPos()) continue;
        // Read and checked as a block that arrives: the entry's own copy,
        // which passed these, is what it replaces.
        CBlock copy;
        if (!ReadBlockFromDisk(copy, pos, consensus) || copy.GetHash() != hash) continue;
        BlockValidationState state;
        if (IsMutatedCopy(copy, state) || !CheckBlock(copy, state, consensus) ||
            !ContextualCheckBlock(copy, state, consensus, pindex->pprev)) {
            LogPrintf("%s: the copy of %s at %s is refused: %s\n", __func__, hash.ToString(), pos.ToString(),
                      state.ToString());
            if (state.GetResult() == BlockValidationResult::BLOCK_MUTATED) RememberMutatedCopy(copy, state);
            continue;
        }
        LogPrintf("%s: block %s is taken again from its copy at %s\n", __func__, hash.ToString(), pos.ToString());
        pindex->nFile = pos.nFile;
        pindex->nDataPos = pos.nPos;
        setDirtyBlockIndex.insert(pindex);
        return true;
    }
    return false;
}

void CChainState::ForgetMutatedData(CBlockIndex* pindex, const CBlock& block, const BlockValidationState& state)
{
    RememberMutatedCopy(block, state);
    ForgetStoredData(pindex);
}

void CChainState::ForgetStoredData(CBlockIndex* pindex)
{
    // The entry and its descendants stay as they are: only the data it
    // names changes.
    if (TakeOtherCopy(pindex, Params().GetConsensus())) return;

    // Nothing marks the entry failed: its header may well be good, and only
    // the data we hold for it is not what the header commits to. The entry
    // goes back to a header whose block never came, so that block download
    // asks peers for it again and the genuine block is taken as any other.
    // The bytes stay in their block file, which no entry names any more.
    EraseBlockData(pindex);

    // Its descendants keep their data and wait for it, as the blocks above
    // a block that never came do.
    for (const auto& [hash, entry] : m_blockman.m_block_index) {
        if (!entry->HaveTxsDownloaded() || entry->nHeight <= pindex->nHeight ||
            entry->GetAncestor(pindex->nHeight) != pindex) {
            continue;
        }
        // Out of the candidates first, under the key it was put in with.
        setBlockIndexCandidates.erase(entry);
        entry->nChainTx = 0;
        entry->nSequenceId = 0;
        if (!(entry->nStatus & BLOCK_HAVE_DATA)) continue;
        auto [it, end] = m_blockman.m_blocks_unlinked.equal_range(entry->pprev);
        while (it != end && it->second != entry) ++it;
        if (it == end) m_blockman.m_blocks_unlinked.emplace(entry->pprev, entry);
    }
}

// ---------------------------------------------------------------------------
// Best-chain activation

namespace {
/** The pool's size limit, "-maxmempool" megabytes of 1000000 bytes. */
size_t MaxMempoolBytes() { return static_cast<size_t>(gArgs.GetArg("-maxmempool", DEFAULT_MAX_MEMPOOL_SIZE)) * 1000000; }

/** How long a transaction may stay in the pool, "-mempoolexpiry" hours. */
std::chrono::seconds MempoolExpiry()
{
    return std::chrono::hours{gArgs.GetArg("-mempoolexpiry", DEFAULT_MEMPOOL_EXPIRY)};
}

/** Takes out the pool transactions that create an extension-block output
 *  the new tip holds, then takes the transactions of disconnected blocks off
 *  the queue in the order they were first mined, offers each back to the
 *  pool (without the fee floors and trimming: they were good enough for a
 *  block), and brings the pool in line with the new tip. `fAddToMempool`
 *  false means none may return (a failed step, or a deep invalidation); a
 *  transaction that does not return takes its pool descendants with it,
 *  since they may spend what the new chain lacks. */
void UpdateMempoolForReorg(CTxMemPool& mempool, DisconnectedBlockTransactions& disconnectpool, bool fAddToMempool)
    EXCLUSIVE_LOCKS_REQUIRED(cs_main, mempool.cs)
{
    AssertLockHeld(cs_main);
    AssertLockHeld(mempool.cs);
    std::vector<uint256> vHashUpdate;
    // A disconnected block gives back the extension-block outputs it spent;
    // a pool transaction that created one of them anew can no longer be
    // mined, and leaves before anything returns.
    mempool.removeCreatorsOfHeldOutputs(::ChainstateActive().CoinsTip());
    // The queue's insertion order runs from the last transaction of the
    // latest disconnected block back; walking it in reverse offers the
    // earliest mined transaction first, parents before children.
    auto it = disconnectpool.queuedTx.get<insertion_order>().rbegin();
    while (it != disconnectpool.queuedTx.get<insertion_order>().rend()) {
        const CTransactionRef& tx = *it;
        TxValidationState stateDummy;
        if (!fAddToMempool || tx->IsCoinBase() || tx->IsHogEx() ||
            !AcceptToMemoryPoolWithTime(Params(), mempool, stateDummy, tx, GetTime(), nullptr,
                                        /*bypass_limits=*/true, /*test_accept=*/false)) {
            // A transaction that does not come back takes its pool
            // descendants with it: they would be orphans.
            mempool.removeRecursive(*tx, MemPoolRemovalReason::REORG);
        } else if (mempool.exists(GenTxid(false, tx->GetHash()))) {
            vHashUpdate.push_back(tx->GetHash());
        }
        ++it;
    }
    disconnectpool.queuedTx.clear();
    // Transactions that came back may have children in the pool already;
    // link them.
    mempool.UpdateTransactionsFromBlock(vHashUpdate);

    // Remove what became immature or non-final at the new tip, and what the
    // next block cannot carry: the transactions that came back were offered
    // at the new tip, but those already in the pool were admitted at a tip
    // that may have been above extension-block activation (an invalidation
    // disconnects one block at a time and brings the pool in line with each).
    const int next_height = ::ChainActive().Tip()->nHeight + 1;
    mempool.removeForReorg(&::ChainstateActive().CoinsTip(), next_height, ::ChainstateActive().IsZODEActive(),
                           [&mempool](const CTransaction& tx, LockPoints& lp, bool& lp_recomputed)
                               EXCLUSIVE_LOCKS_REQUIRED(cs_main, mempool.cs) {
                                   const bool valid_lp = TestLockPointValidity(&lp);
                                   if (!CheckFinalTx(tx, STANDARD_LOCKTIME_VERIFY_FLAGS) ||
                                       !CheckSequenceLocks(mempool, tx, STANDARD_LOCKTIME_VERIFY_FLAGS, &lp, valid_lp)) {
                                       return false;
                                   }
                                   lp_recomputed = !valid_lp;
                                   return true;
                               });
    // Re-admission skipped the limits; apply them now, once.
    LimitMempoolSize(mempool, MaxMempoolBytes(), MempoolExpiry());
}

void AppendWarning(bilingual_str& res, const bilingual_str& warn)
{
    if (!res.empty()) res += Untranslated(", ");
    res += warn;
}

/** Wakes those who wait for a new best block (block templates' long polls). */
void PublishBestBlock(const CBlockIndex* pindexNew)
{
    LOCK(g_best_block_mutex);
    g_best_block = pindexNew->GetBlockHash();
    g_best_block_cv.notify_all();
}

/** Shows a tip change outside the node: the unknown-rule warnings and the
 *  tip's log line. */
void ShowTip(const CBlockIndex* pindexNew, const CChainParams& chainParams) EXCLUSIVE_LOCKS_REQUIRED(::cs_main)
{
    bilingual_str warning_messages;
    int num_unexpected_version = 0;
    if (!::ChainstateActive().IsInitialBlockDownload()) {
        const CBlockIndex* pindex = pindexNew;
        for (int bit = 0; bit < VERSIONBITS_NUM_BITS; bit++) {
            WarningBitsConditionChecker checker(bit);
            ThresholdState state = checker.GetStateFor(pindex, chainParams.GetConsensus(), warningcache[bit]);
            if (state == ThresholdState::ACTIVE || state == ThresholdState::LOCKED_IN) {
                const bilingual_str warning = strprintf(_("Warning: unknown new rules activated (versionbit %i)"), bit);
                if (state == ThresholdState::ACTIVE) {
                    SetMiscWarning(warning);
                    if (!fWarned) {
                        AlertNotify(warning.original);
                        fWarned = true;
                    }
                } else {
                    AppendWarning(warning_messages, warning);
                }
            }
        }
        // Blocks among the last 100 that set bits this node would not.
        for (int i = 0; i < 100 && pindex != nullptr; i++) {
            int32_t nExpectedVersion = ComputeBlockVersion(pindex->pprev, chainParams.GetConsensus());
            if (pindex->nVersion > VERSIONBITS_LAST_OLD_BLOCK_VERSION && (pindex->nVersion & ~nExpectedVersion) != 0)
                ++num_unexpected_version;
            pindex = pindex->pprev;
        }
    }
    LogPrintf("UpdateTip: new best=%s height=%d version=0x%08x log2_work=%f tx=%lu date='%s' progress=%f cache=%.1fMiB(%utxo)%s\n",
              pindexNew->GetBlockHash().ToString(), pindexNew->nHeight, pindexNew->nVersion,
              log(pindexNew->nChainWork.getdouble()) / log(2.0), (unsigned long)pindexNew->nChainTx,
              FormatISO8601DateTime(pindexNew->GetBlockTime()),
              GuessVerificationProgress(chainParams.TxData(), pindexNew),
              ::ChainstateActive().CoinsTip().DynamicMemoryUsage() * (1.0 / (1 << 20)),
              ::ChainstateActive().CoinsTip().GetCacheSize(),
              !warning_messages.empty() ? strprintf(" warning='%s'", warning_messages.original) : "");

    if (num_unexpected_version > 0) {
        LogPrint(BCLog::VALIDATION, "%d of last 100 blocks have unexpected version\n", num_unexpected_version);
    }
}

/** Counts a new tip and shows it, unless the step of activation that made it
 *  holds its events: such a step counts and shows its tips with them, once
 *  they are on disk (ActivateChain). */
void UpdateTip(CTxMemPool& mempool, const CBlockIndex* pindexNew, const CChainParams& chainParams)
    EXCLUSIVE_LOCKS_REQUIRED(::cs_main)
{
    if (GetMainSignals().EventsHeld()) return;
    mempool.AddTransactionsUpdated(1);
    PublishBestBlock(pindexNew);
    ShowTip(pindexNew, chainParams);
}

/** Holds back the validation events raised while it lives; they are dropped
 *  unless released. */
class HeldEvents
{
public:
    HeldEvents() { GetMainSignals().HoldEvents(); }
    ~HeldEvents()
    {
        if (m_holding) GetMainSignals().DropHeldEvents();
    }
    HeldEvents(const HeldEvents&) = delete;
    HeldEvents& operator=(const HeldEvents&) = delete;

    /** Queues them (see CMainSignals::ReleaseHeldEvents); returns the chain
     *  changes told. */
    std::vector<ChainChange> Release()
    {
        m_holding = false;
        return GetMainSignals().ReleaseHeldEvents();
    }

private:
    bool m_holding{true};
};

/** The transactions of a disconnected block in the order they must re-enter
 *  the pool: block order, with each transaction that carries extension-block
 *  data in its full form (from the pool's kernel-keyed cache) and after
 *  every transaction of the block it spends from. */
std::vector<CTransactionRef> RefillOrder(const CBlock& block, const std::vector<CTransactionRef>& recovered)
{
    // Full forms replace the block's stripped transactions of the same id;
    // transactions that exist only in the extension block follow.
    std::vector<CTransactionRef> nodes = block.vtx;
    std::map<uint256, size_t> by_txid;
    for (size_t i = 0; i < nodes.size(); ++i) by_txid.emplace(nodes[i]->GetHash(), i);
    for (const CTransactionRef& tx : recovered) {
        auto it = by_txid.find(tx->GetHash());
        if (it != by_txid.end()) {
            nodes[it->second] = tx;
        } else {
            by_txid.emplace(tx->GetHash(), nodes.size());
            nodes.push_back(tx);
        }
    }

    std::map<mw::Hash, size_t> by_output;
    for (size_t i = 0; i < nodes.size(); ++i) {
        for (const mw::Hash& output_id : nodes[i]->zode_tx.GetOutputIDs()) by_output.emplace(output_id, i);
    }

    // Edges from each transaction to those of this block that spend from it.
    std::vector<std::vector<size_t>> children(nodes.size());
    std::vector<size_t> missing_parents(nodes.size(), 0);
    for (size_t i = 0; i < nodes.size(); ++i) {
        std::set<size_t> parents;
        for (const CTxInput& input : nodes[i]->GetInputs()) {
            if (input.IsZODE()) {
                auto it = by_output.find(input.ToZODE());
                if (it != by_output.end() && it->second != i) parents.insert(it->second);
            } else {
                auto it = by_txid.find(input.GetTxIn().prevout.hash);
                if (it != by_txid.end() && it->second != i) parents.insert(it->second);
            }
        }
        for (size_t parent : parents) children[parent].push_back(i);
        missing_parents[i] = parents.size();
    }

    // Topological order, preferring the lower position at every step, so a
    // block whose transactions are already in order keeps it.
    std::priority_queue<size_t, std::vector<size_t>, std::greater<size_t>> ready;
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (missing_parents[i] == 0) ready.push(i);
    }
    std::vector<CTransactionRef> order;
    order.reserve(nodes.size());
    while (!ready.empty()) {
        const size_t i = ready.top();
        ready.pop();
        order.push_back(nodes[i]);
        for (size_t child : children[i]) {
            if (--missing_parents[child] == 0) ready.push(child);
        }
    }
    // A cycle cannot come from a valid block; whatever it left out still
    // goes back, after the rest.
    if (order.size() != nodes.size()) {
        std::set<const CTransaction*> placed;
        for (const CTransactionRef& tx : order) placed.insert(tx.get());
        for (const CTransactionRef& tx : nodes) {
            if (!placed.count(tx.get())) order.push_back(tx);
        }
    }
    return order;
}
}  // namespace

void CChainState::QueueForPool(const CBlock& block, DisconnectedBlockTransactions& disconnectpool)
    EXCLUSIVE_LOCKS_REQUIRED(m_mempool.cs)
{
    AssertLockHeld(cs_main);
    AssertLockHeld(m_mempool.cs);
    // The block's transactions carry no extension-block data; the pool
    // keeps recently mined transactions with it by kernel id.
    std::vector<CTransactionRef> recovered;
    for (const mw::Hash& kernel_id : block.zode_block.GetKernelIDs()) {
        if (m_mempool.recentTxsByKernel.Cached(kernel_id)) {
            recovered.push_back(m_mempool.recentTxsByKernel.Get(kernel_id));
        }
    }
    // The queue is offered back in reverse insertion order.
    const std::vector<CTransactionRef> order = RefillOrder(block, recovered);
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        disconnectpool.addTransaction(*it);
    }
    while (disconnectpool.DynamicMemoryUsage() > MAX_DISCONNECTED_TX_POOL_SIZE * 1000) {
        // Drop the earliest entry, and remove its children from the mempool.
        auto it = disconnectpool.queuedTx.get<insertion_order>().begin();
        m_mempool.removeRecursive(**it, MemPoolRemovalReason::REORG);
        disconnectpool.removeEntry(it);
    }
}

bool CChainState::DisconnectTip(BlockValidationState& state, const CChainParams& chainparams,
                                DisconnectedBlockTransactions* disconnectpool, ChainStep* step)
    EXCLUSIVE_LOCKS_REQUIRED(m_mempool.cs)
{
    AssertLockHeld(cs_main);
    AssertLockHeld(m_mempool.cs);

    CBlockIndex* pindexDelete = m_chain.Tip();
    assert(pindexDelete);
    // Read block from disk.
    std::shared_ptr<CBlock> pblock = std::make_shared<CBlock>();
    CBlock& block = *pblock;
    if (!ReadBlockFromDisk(block, pindexDelete, chainparams.GetConsensus()))
        return error("DisconnectTip(): Failed to read block");
    // Apply the block atomically to the chain state.
    int64_t nStart = GetTimeMicros();
    {
        CCoinsViewCache view(&CoinsTip());
        assert(view.GetBestBlock() == pindexDelete->GetBlockHash());
        if (DisconnectBlock(block, pindexDelete, view) != DISCONNECT_OK)
            return error("DisconnectTip(): DisconnectBlock %s failed", pindexDelete->GetBlockHash().ToString());
        bool flushed = view.Flush();
        assert(flushed);
    }
    LogPrint(BCLog::BENCH, "- Disconnect block: %.2fms\n", (GetTimeMicros() - nStart) * MILLI);
    // Write the chain state to disk, if necessary.
    if (!FlushStateToDisk(chainparams, state, FlushStateMode::IF_NEEDED))
        return false;

    if (step) {
        step->blocks[pindexDelete] = pblock;
    } else if (disconnectpool) {
        QueueForPool(block, *disconnectpool);
    }

    m_chain.SetTip(pindexDelete->pprev);

    UpdateTip(m_mempool, pindexDelete->pprev, chainparams);
    // Let wallets know transactions went from 1-confirmed to
    // 0-confirmed or conflicted; a step tells what it left once it ends.
    if (!step) GetMainSignals().BlockDisconnected(pblock, pindexDelete);
    return true;
}

bool CChainState::ConnectTip(BlockValidationState& state, const CChainParams& chainparams, CBlockIndex* pindexNew,
                             const std::shared_ptr<const CBlock>& pblock, ChainStep& step)
    EXCLUSIVE_LOCKS_REQUIRED(m_mempool.cs)
{
    AssertLockHeld(cs_main);
    AssertLockHeld(m_mempool.cs);

    assert(pindexNew->pprev == m_chain.Tip());
    // Read block from disk.
    int64_t nTime1 = GetTimeMicros();
    std::shared_ptr<const CBlock> pthisBlock;
    if (!pblock) {
        std::shared_ptr<CBlock> pblockNew = std::make_shared<CBlock>();
        bool damaged = false;
        if (!ReadBlockFromDisk(*pblockNew, pindexNew, chainparams.GetConsensus(), &damaged)) {
            // No peer sends the genesis block again.
            if (!damaged || pindexNew->pprev == nullptr) return AbortNode(state, "Failed to read block");
            // Stored bytes that are not the block: damage, no verdict on it.
            ForgetStoredData(pindexNew);
            state.Invalid(BlockValidationResult::BLOCK_MUTATED, "stored-block-damaged",
                          "the stored data is not the block: fetched again");
            return error("%s: block %s: %s", __func__, pindexNew->GetBlockHash().ToString(), state.ToString());
        }
        pthisBlock = pblockNew;
    } else {
        pthisBlock = pblock;
    }
    const CBlock& blockConnecting = *pthisBlock;
    // Apply the block atomically to the chain state.
    int64_t nTime2 = GetTimeMicros(); nTimeReadFromDisk += nTime2 - nTime1;
    int64_t nTime3;
    LogPrint(BCLog::BENCH, "  - Load block from disk: %.2fms [%.2fs]\n", (nTime2 - nTime1) * MILLI, nTimeReadFromDisk * MICRO);
    {
        CCoinsViewCache view(&CoinsTip());
        bool rv = ConnectBlock(blockConnecting, state, pindexNew, view, chainparams);
        // The entry is marked (or its data dropped) before listeners hear of
        // the result.
        if (!rv && state.IsInvalid()) {
            if (state.GetResult() == BlockValidationResult::BLOCK_MUTATED) {
                ForgetMutatedData(pindexNew, blockConnecting, state);
            } else {
                InvalidBlockFound(pindexNew, state);
            }
        }
        GetMainSignals().BlockChecked(blockConnecting, state);
        if (!rv) {
            return error("%s: ConnectBlock %s failed, %s", __func__, pindexNew->GetBlockHash().ToString(), state.ToString());
        }
        // Its data is the block's: other copies have nothing to offer.
        if (!m_other_copies.empty()) m_other_copies.erase(pindexNew->GetBlockHash());
        nTime3 = GetTimeMicros(); nTimeConnectTotal += nTime3 - nTime2;
        assert(nBlocksTotal > 0);
        LogPrint(BCLog::BENCH, "  - Connect total: %.2fms [%.2fs (%.2fms/blk)]\n", (nTime3 - nTime2) * MILLI, nTimeConnectTotal * MICRO, nTimeConnectTotal * MILLI / nBlocksTotal);
        bool flushed = view.Flush();
        assert(flushed);
    }
    int64_t nTime4 = GetTimeMicros(); nTimeFlush += nTime4 - nTime3;
    LogPrint(BCLog::BENCH, "  - Flush: %.2fms [%.2fs (%.2fms/blk)]\n", (nTime4 - nTime3) * MILLI, nTimeFlush * MICRO, nTimeFlush * MILLI / nBlocksTotal);
    // Write the chain state to disk, if necessary.
    if (!FlushStateToDisk(chainparams, state, FlushStateMode::IF_NEEDED))
        return false;
    int64_t nTime5 = GetTimeMicros(); nTimeChainState += nTime5 - nTime4;
    LogPrint(BCLog::BENCH, "  - Writing chainstate: %.2fms [%.2fs (%.2fms/blk)]\n", (nTime5 - nTime4) * MILLI, nTimeChainState * MICRO, nTimeChainState * MILLI / nBlocksTotal);
    // The pool and the listeners follow once the step ends (TellStep).
    step.blocks[pindexNew] = pthisBlock;
    // Update m_chain & related variables.
    m_chain.SetTip(pindexNew);
    UpdateTip(m_mempool, pindexNew, chainparams);

    int64_t nTime6 = GetTimeMicros(); nTimePostConnect += nTime6 - nTime5; nTimeTotal += nTime6 - nTime1;
    LogPrint(BCLog::BENCH, "  - Connect postprocess: %.2fms [%.2fs (%.2fms/blk)]\n", (nTime6 - nTime5) * MILLI, nTimePostConnect * MICRO, nTimePostConnect * MILLI / nBlocksTotal);
    LogPrint(BCLog::BENCH, "- Connect block: %.2fms [%.2fs (%.2fms/blk)]\n", (nTime6 - nTime1) * MILLI, nTimeTotal * MICRO, nTimeTotal * MILLI / nBlocksTotal);

    return true;
}

CBlockIndex* CChainState::FindMostWorkChain()
{
    do {
        CBlockIndex* pindexNew = nullptr;

        // Find the best candidate header.
        {
            std::set<CBlockIndex*, CBlockIndexWorkComparator>::reverse_iterator it = setBlockIndexCandidates.rbegin();
            if (it == setBlockIndexCandidates.rend())
                return nullptr;
            pindexNew = *it;
        }

        // Check whether all blocks on the path between the currently active chain and the candidate are valid.
        // Just going until the active chain is an optimization, as we know all blocks in it are valid already.
        CBlockIndex* pindexTest = pindexNew;
        bool fInvalidAncestor = false;
        while (pindexTest && !m_chain.Contains(pindexTest)) {
            assert(pindexTest->HaveTxsDownloaded() || pindexTest->nHeight == 0);

            // Pruned nodes may have entries in setBlockIndexCandidates for
            // which block files have been deleted.  Remove those as candidates
            // for the most work chain if we come across them; we can't switch
            // to a chain unless we have all the non-active-chain parent blocks.
            bool fFailedChain = pindexTest->nStatus & BLOCK_FAILED_MASK;
            bool fMissingData = !(pindexTest->nStatus & BLOCK_HAVE_DATA);
            if (fFailedChain || fMissingData) {
                // Candidate chain is not usable (either invalid or missing data)
                if (fFailedChain && (pindexBestInvalid == nullptr || pindexNew->nChainWork > pindexBestInvalid->nChainWork))
                    pindexBestInvalid = pindexNew;
                CBlockIndex* pindexFailed = pindexNew;
                // Remove the entire chain from the set.
                while (pindexTest != pindexFailed) {
                    if (fFailedChain) {
                        pindexFailed->nStatus |= BLOCK_FAILED_CHILD;
                    } else if (fMissingData) {
                        // If we're missing data, then add back to m_blocks_unlinked,
                        // so that if the block arrives in the future we can try adding
                        // to setBlockIndexCandidates again.
                        m_blockman.m_blocks_unlinked.insert(
                            std::make_pair(pindexFailed->pprev, pindexFailed));
                    }
                    setBlockIndexCandidates.erase(pindexFailed);
                    pindexFailed = pindexFailed->pprev;
                }
                setBlockIndexCandidates.erase(pindexTest);
                fInvalidAncestor = true;
                break;
            }
            pindexTest = pindexTest->pprev;
        }
        if (!fInvalidAncestor)
            return pindexNew;
    } while (true);
}

void CChainState::PruneBlockIndexCandidates()
{
    // Note that we can't delete the current block itself, as we may need to return to it later in case a
    // reorganization to a better block fails.
    std::set<CBlockIndex*, CBlockIndexWorkComparator>::iterator it = setBlockIndexCandidates.begin();
    while (it != setBlockIndexCandidates.end() && setBlockIndexCandidates.value_comp()(*it, m_chain.Tip())) {
        setBlockIndexCandidates.erase(it++);
    }
    // Either the current tip or a successor of it we're working towards is left in setBlockIndexCandidates.
    assert(!setBlockIndexCandidates.empty());
}

bool CChainState::ActivateBestChainStep(BlockValidationState& state, const CChainParams& chainparams,
                                        CBlockIndex* pindexMostWork, const std::shared_ptr<const CBlock>& pblock,
                                        bool& fInvalidFound, ChainStep& step)
    EXCLUSIVE_LOCKS_REQUIRED(m_mempool.cs)
{
    AssertLockHeld(cs_main);
    AssertLockHeld(m_mempool.cs);

    const CBlockIndex* pindexOldTip = m_chain.Tip();
    const CBlockIndex* pindexFork = m_chain.FindFork(pindexMostWork);
    // A step whose tip is made durable before it is shown (outside the
    // initial download, see ActivateChain) costs a synced write: it goes on
    // past the first better tip through the blocks at hand (stored ones
    // towards pindexMostWork, such as a peer's blocks that arrived
    // together or ahead of their parent), to the end of their batch and for
    // a bounded time (the mockable clock), so that they share that write;
    // otherwise the lock is released at once.
    const bool durable_steps = m_write_index_on_new_tip && !IsInitialBlockDownload();
    const int64_t step_start = GetTime<std::chrono::microseconds>().count();

    // Disconnect active blocks which are no longer in the best chain.
    while (m_chain.Tip() && m_chain.Tip() != pindexFork) {
        if (!DisconnectTip(state, chainparams, nullptr, &step)) {
            // If we're unable to disconnect a block during normal operation,
            // then that is a failure of our local system -- we should abort
            // rather than stay on a less work chain.
            AbortNode(state, "Failed to disconnect block; see debug.log for details");
            return false;
        }
    }

    // Build list of new blocks to connect (in descending height order).
    std::vector<CBlockIndex*> vpindexToConnect;
    bool fContinue = true;
    int nHeight = pindexFork ? pindexFork->nHeight : -1;
    while (fContinue && nHeight != pindexMostWork->nHeight) {
        // Don't iterate the entire list of potential improvements toward the best tip, as we likely only need
        // a few blocks along the way.
        int nTargetHeight = std::min(nHeight + MAX_BLOCKS_PER_ACTIVATION_STEP, pindexMostWork->nHeight);
        vpindexToConnect.clear();
        vpindexToConnect.reserve(nTargetHeight - nHeight);
        CBlockIndex* pindexIter = pindexMostWork->GetAncestor(nTargetHeight);
        while (pindexIter && pindexIter->nHeight != nHeight) {
            vpindexToConnect.push_back(pindexIter);
            pindexIter = pindexIter->pprev;
        }
        nHeight = nTargetHeight;

        // Connect new blocks.
        for (auto rit = vpindexToConnect.rbegin(); rit != vpindexToConnect.rend(); ++rit) {
            CBlockIndex* pindexConnect = *rit;
            if (!ConnectTip(state, chainparams, pindexConnect, pindexConnect == pindexMostWork ? pblock : std::shared_ptr<const CBlock>(), step)) {
                if (state.IsInvalid()) {
                    // The block violates a consensus rule.
                    if (state.GetResult() != BlockValidationResult::BLOCK_MUTATED) {
                        InvalidChainFound(vpindexToConnect.front());
                    }
                    state = BlockValidationState();
                    fInvalidFound = true;
                    fContinue = false;
                    break;
                } else {
                    // A system error occurred (disk space, database error, ...).
                    return false;
                }
            } else {
                PruneBlockIndexCandidates();
                if ((!pindexOldTip || m_chain.Tip()->nChainWork > pindexOldTip->nChainWork) &&
                    (!durable_steps || std::next(rit) == vpindexToConnect.rend() ||
                     GetTime<std::chrono::microseconds>().count() - step_start >= MAX_DURABLE_STEP_MICROS)) {
                    // We're in a better position than we were. Return temporarily to release the lock.
                    fContinue = false;
                    break;
                }
            }
        }
    }

    // Callbacks/notifications for a new best chain.
    if (fInvalidFound)
        CheckForkWarningConditionsOnNewFork(vpindexToConnect.back());
    else
        CheckForkWarningConditions();

    return true;
}

void CChainState::TellStep(const CBlockIndex* starting_tip, const ChainStep& step)
    EXCLUSIVE_LOCKS_REQUIRED(m_mempool.cs)
{
    AssertLockHeld(cs_main);
    AssertLockHeld(m_mempool.cs);
    const CBlockIndex* fork = m_chain.FindFork(starting_tip);
    if (fork == starting_tip && m_chain.Tip() == starting_tip) return;

    // The blocks the chain left, from the old tip down: their transactions
    // queue for the pool, which takes them back at the new tip.
    DisconnectedBlockTransactions disconnectpool;
    bool disconnected = false;
    for (const CBlockIndex* pindex = starting_tip; pindex != fork; pindex = pindex->pprev) {
        const std::shared_ptr<const CBlock>& block = step.blocks.at(pindex);
        QueueForPool(*block, disconnectpool);
        GetMainSignals().BlockDisconnected(block, pindex);
        disconnected = true;
    }
    // The blocks it gained, from the fork up: what each confirms leaves the
    // pool with what conflicts with it, and its connection is told after
    // those removals, as a block connected alone would be.
    std::vector<const CBlockIndex*> gained;
    for (const CBlockIndex* pindex = m_chain.Tip(); pindex != fork; pindex = pindex->pprev) gained.push_back(pindex);
    for (auto it = gained.rbegin(); it != gained.rend(); ++it) {
        const std::shared_ptr<const CBlock>& block = step.blocks.at(*it);
        m_mempool.removeForBlock(*block, (*it)->nHeight, &disconnectpool);
        GetMainSignals().BlockConnected(block, *it);
    }
    if (disconnected) UpdateMempoolForReorg(m_mempool, disconnectpool, true);
    m_mempool.check(&CoinsTip(), m_chain.Height() + 1);
}

bool CChainState::RestoreTip(const CChainParams& chainparams, CBlockIndex* starting_tip, ChainStep& step)
    EXCLUSIVE_LOCKS_REQUIRED(m_mempool.cs)
{
    AssertLockHeld(cs_main);
    AssertLockHeld(m_mempool.cs);
    // The step told no one, and the pool still stands on starting_tip: the
    // chain goes back there as a step would (what it does is recorded in
    // `step` and never told), so that nothing the node answers names a tip
    // that listeners were not told of and the disk may lack. Its own state:
    // the step's carries the failure.
    if (starting_tip == nullptr) return false;
    BlockValidationState state;
    const CBlockIndex* fork = m_chain.FindFork(starting_tip);
    bool restored = true;
    while (restored && m_chain.Tip() != fork) restored = DisconnectTip(state, chainparams, nullptr, &step);
    std::vector<CBlockIndex*> back;
    for (CBlockIndex* pindex = starting_tip; pindex != fork; pindex = pindex->pprev) back.push_back(pindex);
    for (auto it = back.rbegin(); restored && it != back.rend(); ++it) {
        const auto block = step.blocks.find(*it);
        restored = ConnectTip(state, chainparams, *it,
                              block != step.blocks.end() ? block->second : std::shared_ptr<const CBlock>(), step);
    }
    if (!restored) {
        LogPrintf("%s: the active chain stays at %s (height %d); its listeners were told of %s (height %d) (%s)\n",
                  __func__, m_chain.Tip()->GetBlockHash().ToString(), m_chain.Height(),
                  starting_tip->GetBlockHash().ToString(), starting_tip->nHeight, state.ToString());
        return false;
    }
    // The candidates the step passed by that are as good as the tip again.
    for (const auto& entry : m_blockman.m_block_index) {
        CBlockIndex* candidate = entry.second;
        if (candidate->IsValid(BLOCK_VALID_TRANSACTIONS) && candidate->HaveTxsDownloaded() &&
            !setBlockIndexCandidates.value_comp()(candidate, m_chain.Tip())) {
            setBlockIndexCandidates.insert(candidate);
        }
    }
    LogPrintf("%s: the failed step is undone; the active chain is back at %s (height %d)\n", __func__,
              m_chain.Tip()->GetBlockHash().ToString(), m_chain.Height());
    return true;
}

bool CChainState::ActivateBestChain(BlockValidationState& state, const CChainParams& chainparams,
                                    std::shared_ptr<const CBlock> pblock)
{
    return ActivateChain(state, chainparams, std::move(pblock), /*validated_only=*/false);
}

bool CChainState::ConnectValidatedBlocks(BlockValidationState& state, const CChainParams& chainparams)
{
    return ActivateChain(state, chainparams, nullptr, /*validated_only=*/true);
}

CBlockIndex* CChainState::LastValidatedTowards(CBlockIndex* pindex)
{
    if (pindex == nullptr) return m_chain.Tip();
    // Connected blocks have connected ancestors: the first one found going
    // down is the last one on the way.
    const CBlockIndex* fork = m_chain.FindFork(pindex);
    while (pindex != fork && !pindex->IsValid(BLOCK_VALID_SCRIPTS)) pindex = pindex->pprev;
    if (pindex == fork || (m_chain.Tip() && pindex->nChainWork <= m_chain.Tip()->nChainWork)) return m_chain.Tip();
    return pindex;
}

bool CChainState::ActivateChain(BlockValidationState& state, const CChainParams& chainparams,
                                std::shared_ptr<const CBlock> pblock, bool validated_only)
{
    // Note that while we're often called here from ProcessNewBlock, this is
    // far from a guarantee. Things in the P2P/RPC will often end up calling
    // us in the middle of ProcessNewBlock - do not assume pblock is set
    // sanely for performance or correctness!
    AssertLockNotHeld(cs_main);

    // Activation releases cs_main between steps, so that other threads and
    // the event queue can go on during a long catch-up; m_cs_chainstate keeps
    // a second activation out meanwhile.
    LOCK(m_cs_chainstate);

    CBlockIndex* pindexMostWork = nullptr;
    CBlockIndex* pindexNewTip = nullptr;
    int nStopAtHeight = gArgs.GetArg("-stopatheight", DEFAULT_STOPATHEIGHT);
    do {
        // Let the event queue catch up before going on: a reindex would
        // otherwise run far ahead of the listeners and fill memory. No
        // listener may call ActivateBestChain, or this wait would deadlock.
        if (GetMainSignals().CallbacksPending() > MAX_PENDING_VALIDATION_EVENTS) {
            SyncWithValidationInterfaceQueue();
        }

        {
            // Both locks until the step's events are released: every event
            // is raised under one of them, so only the step's are held.
            LOCK2(cs_main, m_mempool.cs);
            CBlockIndex* starting_tip = m_chain.Tip();
            bool blocks_connected = false;
            // A step either completes, and then the pool and the listeners
            // follow it from where it began to where it ended, in chain
            // order, once that is on disk; or it leaves no trace outside the
            // node: the pool as it was, no listener told, the active chain
            // back where it began. Until it has told its listeners, a flush
            // names to them the tip they were told of before.
            HeldEvents step_events;
            ChainStep step;
            m_told_tip = starting_tip;
            const auto fail = [&]() EXCLUSIVE_LOCKS_REQUIRED(cs_main, m_mempool.cs) {
                if (RestoreTip(chainparams, starting_tip, step)) m_told_tip.reset();
                return false;
            };
            do {
                // We absolutely may not unlock cs_main until we've made forward progress
                // (with the exception of shutdown due to hardware issues, low disk space, etc).
                if (pindexMostWork == nullptr) {
                    pindexMostWork = FindMostWorkChain();
                    if (validated_only) pindexMostWork = LastValidatedTowards(pindexMostWork);
                }

                // Whether we have anything to do at all.
                if (pindexMostWork == nullptr || pindexMostWork == m_chain.Tip()) {
                    break;
                }

                bool fInvalidFound = false;
                std::shared_ptr<const CBlock> nullBlockPtr;
                if (!ActivateBestChainStep(state, chainparams, pindexMostWork, pblock && pblock->GetHash() == pindexMostWork->GetBlockHash() ? pblock : nullBlockPtr, fInvalidFound, step)) {
                    // A system error occurred
                    return fail();
                }
                blocks_connected = true;

                if (fInvalidFound) {
                    // Wipe cache, we may need another branch now.
                    pindexMostWork = nullptr;
                }
                pindexNewTip = m_chain.Tip();
            } while (!m_chain.Tip() || (starting_tip && CBlockIndexWorkComparator()(m_chain.Tip(), starting_tip)));
            if (!blocks_connected) {
                m_told_tip.reset();
                // Nothing to do: done, unless an earlier step moved the tip.
                if (!pindexNewTip) return true;
                break;
            }

            // The new tip becomes visible once cs_main is released, and
            // outside the node once the step's events are queued and its tips
            // shown: before all that, the blocks of the step and their index
            // entries go to disk, together, so that a crash at any moment
            // keeps every tip anyone was shown. Outside the initial download
            // only (see WriteBlockIndexForNewTip).
            if (m_write_index_on_new_tip && !IsInitialBlockDownload() && !WriteBlockIndexForNewTip(state)) {
                return fail();
            }
            // The pool and the listeners follow the step from where it began
            // to where it ended: a block it connected and disconnected again
            // (a branch that failed further up) was never on a chain anyone
            // was shown, and a step that ended where it began changes
            // nothing outside the node. The log and the waiters for a new
            // best block follow what listeners are told.
            TellStep(starting_tip, step);
            const std::vector<ChainChange> changes = step_events.Release();
            m_told_tip.reset();
            for (const ChainChange& change : changes) {
                ShowTip(change.connected ? change.pindex : change.pindex->pprev, chainparams);
            }
            if (!changes.empty()) {
                m_mempool.AddTransactionsUpdated(1);
                PublishBestBlock(m_chain.Tip());
            }

            const CBlockIndex* pindexFork = m_chain.FindFork(starting_tip);
            bool fInitialDownload = IsInitialBlockDownload();

            // Notify external listeners about the new tip.
            // Enqueue while holding cs_main to ensure that UpdatedBlockTip is called in the order in which blocks are connected
            if (pindexFork != pindexNewTip) {
                // Notify ValidationInterface subscribers
                GetMainSignals().UpdatedBlockTip(pindexNewTip, pindexFork, fInitialDownload);

                // Always notify the UI if a new block tip was connected
                uiInterface.NotifyBlockTip(GetSynchronizationState(fInitialDownload), pindexNewTip);
            }
        }
        // When we reach this point, we switched to a new tip (stored in pindexNewTip).

        if (nStopAtHeight && pindexNewTip && pindexNewTip->nHeight >= nStopAtHeight) StartShutdown();

        // Shutdown is checked only after a step has run, so that the genesis
        // block is always connected: the coin flush needs a best block.
        if (ShutdownRequested()) break;
    } while (pindexNewTip != pindexMostWork);
    CheckBlockIndex(chainparams.GetConsensus());

    // Write changes periodically to disk, after relay.
    return FlushStateToDisk(chainparams, state, FlushStateMode::PERIODIC);
}

bool ActivateBestChain(BlockValidationState& state, const CChainParams& chainparams, std::shared_ptr<const CBlock> pblock)
{
    return ::ChainstateActive().ActivateBestChain(state, chainparams, std::move(pblock));
}

// ---------------------------------------------------------------------------
// Invalidation and precious blocks

bool CChainState::PreciousBlock(BlockValidationState& state, const CChainParams& params, CBlockIndex* pindex)
{
    {
        LOCK(cs_main);
        if (pindex->nChainWork < m_chain.Tip()->nChainWork) {
            // Nothing to do, this block is not at the tip.
            return true;
        }
        if (m_chain.Tip()->nChainWork > nLastPreciousChainwork) {
            // The chain has been extended since the last call, reset the counter.
            nBlockReverseSequenceId = -1;
        }
        nLastPreciousChainwork = m_chain.Tip()->nChainWork;
        setBlockIndexCandidates.erase(pindex);
        pindex->nSequenceId = nBlockReverseSequenceId;
        if (nBlockReverseSequenceId > std::numeric_limits<int32_t>::min()) {
            // We can't keep reducing the counter if somebody really wants to
            // call preciousblock 2**31-1 times on the same set of tips...
            nBlockReverseSequenceId--;
        }
        if (pindex->IsValid(BLOCK_VALID_TRANSACTIONS) && pindex->HaveTxsDownloaded()) {
            setBlockIndexCandidates.insert(pindex);
            PruneBlockIndexCandidates();
        }
    }

    return ActivateBestChain(state, params, std::shared_ptr<const CBlock>());
}

bool PreciousBlock(BlockValidationState& state, const CChainParams& params, CBlockIndex* pindex)
{
    return ::ChainstateActive().PreciousBlock(state, params, pindex);
}

bool CChainState::InvalidateBlock(BlockValidationState& state, const CChainParams& chainparams, CBlockIndex* pindex)
{
    CBlockIndex* to_mark_failed = pindex;
    bool pindex_was_in_chain = false;
    int disconnected = 0;

    // We do not allow ActivateBestChain() to run while InvalidateBlock() is
    // running, as that could cause the tip to change while we disconnect
    // blocks.
    LOCK(m_cs_chainstate);

    // We'll be acquiring and releasing cs_main below, to allow the validation
    // callbacks to run. However, we should keep the block index in a
    // consistent state as we disconnect blocks -- in particular we need to
    // add equal-work blocks to setBlockIndexCandidates as we disconnect.
    // To avoid walking the block index repeatedly in search of candidates,
    // build a map once so that we can look up candidate blocks by chain
    // work as we go.
    std::multimap<const arith_uint256, CBlockIndex*> candidate_blocks_by_work;

    {
        LOCK(cs_main);
        for (const auto& entry : m_blockman.m_block_index) {
            CBlockIndex* candidate = entry.second;
            // We don't need to put anything in our active chain into the
            // multimap, because those candidates will be found and considered
            // as we disconnect.
            // Instead, consider only non-active-chain blocks that have at
            // least as much work as where we expect the new tip to end up.
            if (!m_chain.Contains(candidate) &&
                !CBlockIndexWorkComparator()(candidate, pindex->pprev) &&
                candidate->IsValid(BLOCK_VALID_TRANSACTIONS) &&
                candidate->HaveTxsDownloaded()) {
                candidate_blocks_by_work.insert(std::make_pair(candidate->nChainWork, candidate));
            }
        }
    }

    // Disconnect (descendants of) pindex, and mark them invalid.
    while (true) {
        if (ShutdownRequested()) break;

        // Make sure the queue of validation callbacks doesn't grow unboundedly.
        if (GetMainSignals().CallbacksPending() > MAX_PENDING_VALIDATION_EVENTS) {
            SyncWithValidationInterfaceQueue();
        }

        LOCK(cs_main);
        LOCK(m_mempool.cs); // Lock for as long as disconnectpool is in scope to make sure UpdateMempoolForReorg is called after DisconnectTip without unlocking in between
        if (!m_chain.Contains(pindex)) break;
        pindex_was_in_chain = true;
        CBlockIndex* invalid_walk_tip = m_chain.Tip();

        // ActivateBestChain considers blocks already in m_chain
        // unconditionally valid already, so force disconnect away from it.
        DisconnectedBlockTransactions disconnectpool;
        bool ret = DisconnectTip(state, chainparams, &disconnectpool);
        // DisconnectTip will add transactions to disconnectpool.
        // Adjust the mempool to be consistent with the new tip, adding
        // transactions back to the mempool if disconnecting was successful,
        // and we're not doing a very deep invalidation (in which case
        // keeping the mempool up to date is probably futile anyway).
        ++disconnected;
        UpdateMempoolForReorg(m_mempool, disconnectpool, /* fAddToMempool = */ (disconnected <= 10) && ret);
        if (!ret) return false;
        assert(invalid_walk_tip->pprev == m_chain.Tip());

        // We immediately mark the disconnected blocks as invalid.
        // This prevents a case where pruned nodes may fail to invalidateblock
        // and be left unable to start as they have no tip candidates (as there
        // are no blocks that meet the "have data and are not invalid per
        // nStatus" criteria for inclusion in setBlockIndexCandidates).
        invalid_walk_tip->nStatus |= BLOCK_FAILED_VALID;
        setDirtyBlockIndex.insert(invalid_walk_tip);
        setBlockIndexCandidates.erase(invalid_walk_tip);
        setBlockIndexCandidates.insert(invalid_walk_tip->pprev);
        if (to_mark_failed->pprev == invalid_walk_tip && (to_mark_failed->nStatus & BLOCK_FAILED_VALID)) {
            // We only want to mark the last disconnected block as BLOCK_FAILED_VALID; its children
            // need to be BLOCK_FAILED_CHILD instead.
            to_mark_failed->nStatus = (to_mark_failed->nStatus ^ BLOCK_FAILED_VALID) | BLOCK_FAILED_CHILD;
            setDirtyBlockIndex.insert(to_mark_failed);
        }

        // Add any equal or more work headers to setBlockIndexCandidates
        auto candidate_it = candidate_blocks_by_work.lower_bound(invalid_walk_tip->pprev->nChainWork);
        while (candidate_it != candidate_blocks_by_work.end()) {
            if (!CBlockIndexWorkComparator()(candidate_it->second, invalid_walk_tip->pprev)) {
                setBlockIndexCandidates.insert(candidate_it->second);
                candidate_it = candidate_blocks_by_work.erase(candidate_it);
            } else {
                ++candidate_it;
            }
        }

        // Track the last disconnected block, so we can correct its BLOCK_FAILED_CHILD status in future
        // iterations, or, if it's the last one, call InvalidChainFound on it.
        to_mark_failed = invalid_walk_tip;
    }

    CheckBlockIndex(chainparams.GetConsensus());

    {
        LOCK(cs_main);
        if (m_chain.Contains(to_mark_failed)) {
            // If the to-be-marked invalid block is in the active chain, something is interfering and we can't proceed.
            return false;
        }

        // Mark pindex (or the last disconnected block) as invalid, even when it never was in the main chain
        to_mark_failed->nStatus |= BLOCK_FAILED_VALID;
        setDirtyBlockIndex.insert(to_mark_failed);
        setBlockIndexCandidates.erase(to_mark_failed);
        m_blockman.m_failed_blocks.insert(to_mark_failed);

        // If any new blocks somehow arrived while we were disconnecting
        // (above), then the pre-calculation of what should go into
        // setBlockIndexCandidates may have missed entries. This would
        // technically be an inconsistency in the block index, but if we clean
        // it up here, this should be an essentially unobservable error.
        // Loop back over all block index entries and add any missing entries
        // to setBlockIndexCandidates.
        BlockMap::iterator it = m_blockman.m_block_index.begin();
        while (it != m_blockman.m_block_index.end()) {
            if (it->second->IsValid(BLOCK_VALID_TRANSACTIONS) && it->second->HaveTxsDownloaded() && !setBlockIndexCandidates.value_comp()(it->second, m_chain.Tip())) {
                setBlockIndexCandidates.insert(it->second);
            }
            it++;
        }

        InvalidChainFound(to_mark_failed);
    }

    // Only notify about a new block tip if the active chain was modified.
    if (pindex_was_in_chain) {
        uiInterface.NotifyBlockTip(GetSynchronizationState(IsInitialBlockDownload()), to_mark_failed->pprev);
    }
    return true;
}

bool InvalidateBlock(BlockValidationState& state, const CChainParams& chainparams, CBlockIndex* pindex)
{
    return ::ChainstateActive().InvalidateBlock(state, chainparams, pindex);
}

void CChainState::ResetBlockFailureFlags(CBlockIndex* pindex)
{
    AssertLockHeld(cs_main);

    int nHeight = pindex->nHeight;

    // Remove the invalidity flag from this block and all its descendants.
    BlockMap::iterator it = m_blockman.m_block_index.begin();
    while (it != m_blockman.m_block_index.end()) {
        if (!it->second->IsValid() && it->second->GetAncestor(nHeight) == pindex) {
            it->second->nStatus &= ~BLOCK_FAILED_MASK;
            setDirtyBlockIndex.insert(it->second);
            if (it->second->IsValid(BLOCK_VALID_TRANSACTIONS) && it->second->HaveTxsDownloaded() && setBlockIndexCandidates.value_comp()(m_chain.Tip(), it->second)) {
                setBlockIndexCandidates.insert(it->second);
            }
            if (it->second == pindexBestInvalid) {
                // Reset invalid block marker if it was pointing to one of those.
                pindexBestInvalid = nullptr;
            }
            m_blockman.m_failed_blocks.erase(it->second);
        }
        it++;
    }

    // Remove the invalidity flag from all ancestors too.
    while (pindex != nullptr) {
        if (pindex->nStatus & BLOCK_FAILED_MASK) {
            pindex->nStatus &= ~BLOCK_FAILED_MASK;
            setDirtyBlockIndex.insert(pindex);
            m_blockman.m_failed_blocks.erase(pindex);
        }
        pindex = pindex->pprev;
    }
}

void ResetBlockFailureFlags(CBlockIndex* pindex)
{
    return ::ChainstateActive().ResetBlockFailureFlags(pindex);
}

void CChainState::EraseBlockData(CBlockIndex* index)
{
    AssertLockHeld(cs_main);
    assert(!m_chain.Contains(index)); // Make sure this block isn't active

    // Out of the candidates before its sequence id and transaction count
    // change: the set is ordered by them, and an entry whose key changed
    // where it stands is neither found nor kept in order.
    setBlockIndexCandidates.erase(index);
    // Reduce validity
    index->nStatus = std::min<unsigned int>(index->nStatus & BLOCK_VALID_MASK, BLOCK_VALID_TREE) | (index->nStatus & ~BLOCK_VALID_MASK);
    // Remove have-data flags.
    index->nStatus &= ~(BLOCK_HAVE_DATA | BLOCK_HAVE_UNDO);
    // Remove storage location.
    index->nFile = 0;
    index->nDataPos = 0;
    index->nUndoPos = 0;
    // Remove various other things
    index->nTx = 0;
    index->nChainTx = 0;
    index->nSequenceId = 0;
    // Make sure it gets written.
    setDirtyBlockIndex.insert(index);
    // Update indexes
    auto ret = m_blockman.m_blocks_unlinked.equal_range(index->pprev);
    while (ret.first != ret.second) {
        if (ret.first->second == index) {
            m_blockman.m_blocks_unlinked.erase(ret.first++);
        } else {
            ++ret.first;
        }
    }
    // Mark parent as eligible for main chain again
    if (index->pprev && index->pprev->IsValid(BLOCK_VALID_TRANSACTIONS) && index->pprev->HaveTxsDownloaded()) {
        setBlockIndexCandidates.insert(index->pprev);
    }
}

// ---------------------------------------------------------------------------
// Flushing the chain state

/** Writes the changed block index entries and file records in one synced
 *  batch. The dirty sets are emptied only once the batch is written: a
 *  failed write leaves every change to a later one. */
static bool WriteDirtyBlockIndex() EXCLUSIVE_LOCKS_REQUIRED(cs_main, cs_LastBlockFile)
{
    std::vector<std::pair<int, const CBlockFileInfo*>> vFiles;
    vFiles.reserve(setDirtyFileInfo.size());
    for (int nFile : setDirtyFileInfo) {
        vFiles.push_back(std::make_pair(nFile, &vinfoBlockFile[nFile]));
    }
    std::vector<const CBlockIndex*> vBlocks;
    vBlocks.reserve(setDirtyBlockIndex.size());
    for (const CBlockIndex* pindex : setDirtyBlockIndex) {
        vBlocks.push_back(pindex);
    }
    // The noted copies go with the entries and file records they belong to.
    BlockCopies& copies = g_chainman.m_blockman.m_copies;
    if (!pblocktree->WriteBatchSync(vFiles, nLastBlockFile, vBlocks, copies.PendingNoted(), copies.PendingForgotten())) {
        return false;
    }
    setDirtyFileInfo.clear();
    setDirtyBlockIndex.clear();
    copies.Written();
    return true;
}

/** Syncs the block and undo files, then writes the changed block index
 *  entries and file records (WriteDirtyBlockIndex). The index points into
 *  these files: it is not written unless they are on disk. False, the node
 *  stopping, when a step failed. */
static bool SyncFilesAndWriteBlockIndex(BlockValidationState& state)
    EXCLUSIVE_LOCKS_REQUIRED(cs_main, cs_LastBlockFile)
{
    {
        LOG_TIME_MILLIS_WITH_CATEGORY("write block and undo data to disk", BCLog::BENCH);
        if (!FlushDirtyBlockFiles()) return state.Error("Failed to flush block and undo files to disk");
    }
    LOG_TIME_MILLIS_WITH_CATEGORY("write block index to disk", BCLog::BENCH);
    if (!WriteDirtyBlockIndex()) return AbortNode(state, "Failed to write to block index database");
    return true;
}

bool CChainState::FlushStateToDisk(const CChainParams& chainparams, BlockValidationState& state, FlushStateMode mode,
                                   int nManualPruneHeight)
{
    LOCK(cs_main);
    assert(this->CanFlushToDisk());
    static int64_t nLastWrite = 0;
    static int64_t nLastFlush = 0;
    std::set<int> setFilesToPrune;
    bool full_flush_completed = false;

    const size_t coins_count = CoinsTip().GetCacheSize();
    const size_t coins_mem_usage = CoinsTip().DynamicMemoryUsage();
    // The end of the initial download: the node's whole coin set may be in
    // the cache; it goes to disk at the next periodic call.
    const bool initial_download = IsInitialBlockDownload();
    if (initial_download) m_flush_when_download_ends = true;

    try {
        {
            bool fFlushForPrune = false;
            bool fDoFullFlush = false;
            CoinsCacheSizeState cache_state = GetCoinsCacheSizeState(&m_mempool);
            LOCK(cs_LastBlockFile);
            if (fPruneMode && (fCheckForPruning || nManualPruneHeight > 0) && !fReindex) {
                if (nManualPruneHeight > 0) {
                    LOG_TIME_MILLIS_WITH_CATEGORY("find files to prune (manual)", BCLog::BENCH);

                    m_blockman.FindFilesToPruneManual(setFilesToPrune, nManualPruneHeight, m_chain.Height());
                } else {
                    LOG_TIME_MILLIS_WITH_CATEGORY("find files to prune", BCLog::BENCH);

                    m_blockman.FindFilesToPrune(setFilesToPrune, chainparams.PruneAfterHeight(), m_chain.Height(), IsInitialBlockDownload());
                    fCheckForPruning = false;
                }
                if (!setFilesToPrune.empty()) {
                    fFlushForPrune = true;
                    if (!fHavePruned) {
                        pblocktree->WriteFlag("prunedblockfiles", true);
                        fHavePruned = true;
                    }
                }
            }
            // The mockable clock: tests move it forward to reach the intervals.
            const int64_t nNow = GetTime<std::chrono::microseconds>().count();
            // Avoid writing/flushing immediately after startup.
            if (nLastWrite == 0) {
                nLastWrite = nNow;
            }
            if (nLastFlush == 0) {
                nLastFlush = nNow;
            }
            // The cache is large and we're within 10% and 10 MiB of the limit, but we have time now (not in the middle of a block processing).
            bool fCacheLarge = mode == FlushStateMode::PERIODIC && cache_state >= CoinsCacheSizeState::LARGE;
            // The cache is over the limit, we have to write now.
            bool fCacheCritical = mode == FlushStateMode::IF_NEEDED && cache_state >= CoinsCacheSizeState::CRITICAL;
            // It's been a while since we wrote the block index to disk. Do this frequently, so we don't need to redownload after a crash.
            bool fPeriodicWrite = mode == FlushStateMode::PERIODIC && nNow > nLastWrite + DATABASE_WRITE_INTERVAL;
            // An hour since the coins were written: what a crash would make start-up connect again.
            bool fPeriodicFlush = mode == FlushStateMode::PERIODIC && nNow > nLastFlush + DATABASE_FLUSH_INTERVAL;
            const bool fDownloadEnded = mode == FlushStateMode::PERIODIC && m_flush_when_download_ends && !initial_download;
            // Combine all conditions that result in a full cache flush.
            fDoFullFlush = (mode == FlushStateMode::ALWAYS) || fCacheLarge || fCacheCritical || fPeriodicFlush ||
                           fFlushForPrune || fDownloadEnded;
            // Write blocks and block index to disk.
            if (fDoFullFlush || fPeriodicWrite) {
                // Depend on nMinDiskSpace to ensure we can write block index
                if (!CheckDiskSpace(GetBlocksDir())) {
                    const std::string low = DiskSpaceLowText(GetBlocksDir());
                    return AbortNode(state, low, Untranslated(low));
                }
                if (!SyncFilesAndWriteBlockIndex(state)) return false;
                nLastWrite = nNow;
            }
            // Flush best chain related state. This can only be done if the blocks / block index write was also done.
            if (fDoFullFlush && !CoinsTip().GetBestBlock().IsNull()) {
                LOG_TIME_SECONDS(strprintf("write coins cache to disk (%d coins, %.2fkB)",
                                           coins_count, coins_mem_usage / 1000));

                // Typical Coin structures on disk are around 48 bytes in size.
                // Pushing a new one to the database can cause it to be written
                // twice (once in the log, and once in the tables). This is already
                // an overestimation, as most will delete an existing entry or
                // overwrite one. Still, use a conservative safety factor of 2.
                if (!CheckDiskSpace(GetDataDir(), 48 * 2 * 2 * CoinsTip().GetCacheSize())) {
                    const std::string low = DiskSpaceLowText(GetDataDir(), 48 * 2 * 2 * CoinsTip().GetCacheSize());
                    return AbortNode(state, low, Untranslated(low));
                }
                // Flush the chainstate (which may refer to block index entries).
                if (!CoinsTip().Flush())
                    return AbortNode(state, "Failed to write to coin database");
                nLastFlush = nNow;
                full_flush_completed = true;
                if (!initial_download) m_flush_when_download_ends = false;
            }
            // Pruned files go last: until the coins are written, a crash
            // would replay the blocks since the last coin flush, and some of
            // them may lie in these files. Files whose deletion is cut short
            // here are recognised by their emptied information and deleted
            // at the next start.
            if (fFlushForPrune && (full_flush_completed || CoinsTip().GetBestBlock().IsNull())) {
                LOG_TIME_MILLIS_WITH_CATEGORY("unlink pruned files", BCLog::BENCH);

                UnlinkPrunedFiles(setFilesToPrune);
            }
        }
        // Listeners record the block they are told the flush reached as one
        // they processed: the tip they were last told of (m_told_tip), which
        // the coins written may lie beyond.
        const CBlockIndex* told = m_told_tip ? *m_told_tip : m_chain.Tip();
        if (full_flush_completed && told) {
            // Update best block in wallet (so we can detect restored wallets).
            GetMainSignals().ChainStateFlushed(m_chain.GetLocator(told));
        }
    } catch (const std::runtime_error& e) {
        return AbortNode(state, std::string("System error while flushing: ") + e.what());
    }
    return true;
}

bool CChainState::WriteBlockIndexForNewTip(BlockValidationState& state)
{
    AssertLockHeld(cs_main);
    LOCK(cs_LastBlockFile);
    if (setDirtyBlockIndex.empty() && setDirtyFileInfo.empty()) return true;
    // The index follows each new tip, so that neither a crash nor a power
    // loss loses a block already shown: the next start connects again the
    // blocks the index knows beyond the coins' best block (the coins keep
    // their periodic flush). As the periodic write: the files first, then
    // the index in a synced batch. At every step a power loss leaves an
    // index that names only data on disk, and never less than the coins'
    // best block (written only after a synced index write): before the
    // index write, the older index with the new bytes unnamed; after it,
    // the new tip, which the next start connects again. Unsynced, batches
    // could reach the disk torn behind later ones, which the database's
    // checks refuse at the next start. Three syncs a step of activation,
    // whatever the number of blocks it connected (a peer's blocks queued
    // one behind the other are connected in one step, see
    // PeerManager::DeferConnect), outside the initial
    // download only; during the download the periodic write covers the
    // index, and blocks lost to a crash are fetched again from peers.
    try {
        if (!SyncFilesAndWriteBlockIndex(state)) return false;
    } catch (const std::runtime_error& e) {
        return AbortNode(state, std::string("System error while flushing: ") + e.what());
    }
    return true;
}

bool MakeChainChoiceDurable(BlockValidationState& state, const CBlockIndex* tip_before)
{
    LOCK(cs_main);
    CChainState& chainstate = ::ChainstateActive();
    // A start begins at the coins' best block: when the tip moved, the
    // coins go to disk at it, as a stop would write them, with the block
    // index and its marks before them. Coins left on a block now marked
    // invalid would start the node on it; and a new tip may have rivals of
    // equal work, between which a start keeps the one the coins stand on
    // (LoadChainTip). Otherwise only marks changed: the index alone.
    if (chainstate.m_chain.Tip() != tip_before) {
        return chainstate.FlushStateToDisk(Params(), state, FlushStateMode::ALWAYS);
    }
    return chainstate.WriteBlockIndexForNewTip(state);
}

void CChainState::ForceFlushStateToDisk()
{
    BlockValidationState state;
    const CChainParams& chainparams = Params();
    if (!this->FlushStateToDisk(chainparams, state, FlushStateMode::ALWAYS)) {
        LogPrintf("%s: failed to flush state (%s)\n", __func__, state.ToString());
    }
}

void CChainState::PruneAndFlush()
{
    BlockValidationState state;
    WITH_LOCK(cs_LastBlockFile, fCheckForPruning = true);
    const CChainParams& chainparams = Params();

    if (!this->FlushStateToDisk(chainparams, state, FlushStateMode::NONE)) {
        LogPrintf("%s: failed to flush state (%s)\n", __func__, state.ToString());
    }
}

// ---------------------------------------------------------------------------
// Pruning

void BlockManager::PruneOneBlockFile(const int fileNumber)
{
    AssertLockHeld(cs_main);
    LOCK(cs_LastBlockFile);

    for (const auto& entry : m_block_index) {
        CBlockIndex* pindex = entry.second;
        if (pindex->nFile == fileNumber) {
            pindex->nStatus &= ~BLOCK_HAVE_DATA;
            pindex->nStatus &= ~BLOCK_HAVE_UNDO;
            pindex->nFile = 0;
            pindex->nDataPos = 0;
            pindex->nUndoPos = 0;
            setDirtyBlockIndex.insert(pindex);

            // Prune from m_blocks_unlinked -- any block we prune would have
            // to be downloaded again in order to consider its chain, at which
            // point it would be considered as a candidate for
            // m_blocks_unlinked or setBlockIndexCandidates.
            auto range = m_blocks_unlinked.equal_range(pindex->pprev);
            while (range.first != range.second) {
                std::multimap<CBlockIndex*, CBlockIndex*>::iterator _it = range.first;
                range.first++;
                if (_it->second == pindex) {
                    m_blocks_unlinked.erase(_it);
                }
            }
        }
    }

    vinfoBlockFile[fileNumber].SetNull();
    setDirtyFileInfo.insert(fileNumber);
}

void UnlinkPrunedFiles(const std::set<int>& setFilesToPrune)
{
    for (std::set<int>::iterator it = setFilesToPrune.begin(); it != setFilesToPrune.end(); ++it) {
        FlatFilePos pos(*it, 0);
        fs::remove(BlockFileSeq().FileName(pos));
        fs::remove(UndoFileSeq().FileName(pos));
        LogPrintf("Prune: %s deleted blk/rev (%05u)\n", __func__, *it);
    }
}

void BlockManager::FindFilesToPruneManual(std::set<int>& setFilesToPrune, int nManualPruneHeight, int chain_tip_height)
{
    assert(fPruneMode && nManualPruneHeight > 0);

    AssertLockHeld(cs_main);
    LOCK(cs_LastBlockFile);
    if (chain_tip_height < 0) {
        return;
    }

    // last block to prune is the lesser of (user-specified height, MIN_BLOCKS_TO_KEEP from the tip)
    unsigned int nLastBlockWeCanPrune = std::min((unsigned)nManualPruneHeight, chain_tip_height - MIN_BLOCKS_TO_KEEP);
    int count = 0;
    for (int fileNumber = 0; fileNumber < nLastBlockFile; fileNumber++) {
        if (vinfoBlockFile[fileNumber].nSize == 0 || vinfoBlockFile[fileNumber].nHeightLast > nLastBlockWeCanPrune) {
            continue;
        }
        PruneOneBlockFile(fileNumber);
        setFilesToPrune.insert(fileNumber);
        count++;
    }
    LogPrintf("Prune (Manual): prune_height=%d removed %d blk/rev pairs\n", nLastBlockWeCanPrune, count);
}

void PruneBlockFilesManual(int nManualPruneHeight)
{
    BlockValidationState state;
    const CChainParams& chainparams = Params();
    if (!::ChainstateActive().FlushStateToDisk(chainparams, state, FlushStateMode::NONE, nManualPruneHeight)) {
        LogPrintf("%s: failed to flush state (%s)\n", __func__, state.ToString());
    }
}

void BlockManager::FindFilesToPrune(std::set<int>& setFilesToPrune, uint64_t nPruneAfterHeight, int chain_tip_height,
                                    bool is_ibd)
{
    AssertLockHeld(cs_main);
    LOCK(cs_LastBlockFile);
    if (chain_tip_height < 0 || nPruneTarget == 0) {
        return;
    }
    if ((uint64_t)chain_tip_height <= nPruneAfterHeight) {
        return;
    }

    unsigned int nLastBlockWeCanPrune = chain_tip_height - MIN_BLOCKS_TO_KEEP;
    uint64_t nCurrentUsage = CalculateCurrentUsage();
    // We don't check to prune until after we've allocated new space for files
    // So we should leave a buffer under our target to account for another allocation
    // before the next pruning.
    uint64_t nBuffer = PRUNE_BUFFER;
    uint64_t nBytesToPrune;
    int count = 0;

    if (nCurrentUsage + nBuffer >= nPruneTarget) {
        // On a prune event, the chainstate DB is flushed.
        // To avoid excessive prune events negating the benefit of high dbcache
        // values, we should not prune too rapidly.
        // So when pruning in IBD, increase the buffer a bit to avoid a re-prune too soon.
        if (is_ibd) {
            // Since this is only relevant during IBD, we use a fixed 10%
            nBuffer += nPruneTarget / 10;
        }

        for (int fileNumber = 0; fileNumber < nLastBlockFile; fileNumber++) {
            nBytesToPrune = vinfoBlockFile[fileNumber].nSize + vinfoBlockFile[fileNumber].nUndoSize;

            if (vinfoBlockFile[fileNumber].nSize == 0) {
                continue;
            }

            if (nCurrentUsage + nBuffer < nPruneTarget) { // are we below our target?
                break;
            }

            // don't prune files that could have a block within MIN_BLOCKS_TO_KEEP of the main chain's tip but keep scanning
            if (vinfoBlockFile[fileNumber].nHeightLast > nLastBlockWeCanPrune) {
                continue;
            }

            PruneOneBlockFile(fileNumber);
            // Queue up the files for removal
            setFilesToPrune.insert(fileNumber);
            nCurrentUsage -= nBytesToPrune;
            count++;
        }
    }

    LogPrint(BCLog::PRUNE, "Prune: target=%dMiB actual=%dMiB diff=%dMiB max_prune_height=%d removed %d blk/rev pairs\n",
             nPruneTarget / 1024 / 1024, nCurrentUsage / 1024 / 1024,
             ((int64_t)nPruneTarget - (int64_t)nCurrentUsage) / 1024 / 1024,
             nLastBlockWeCanPrune, count);
}

// ---------------------------------------------------------------------------
// Start-up loading, replay and verification

bool CChainState::LoadGenesisBlock(const CChainParams& chainparams)
{
    LOCK(cs_main);

    // Check whether we're already initialized by checking for genesis in
    // m_blockman.m_block_index. Note that we can't use m_chain here, since it is
    // set based on the coins db, not the block index db, which is the only
    // thing loaded at this point.
    if (m_blockman.m_block_index.count(chainparams.GenesisBlock().GetHash()))
        return true;

    try {
        const CBlock& block = chainparams.GenesisBlock();
        FlatFilePos blockPos = SaveBlockToDisk(block, 0, chainparams, nullptr);
        if (blockPos.IsNull())
            return error("%s: writing genesis block to disk failed", __func__);
        CBlockIndex* pindex = m_blockman.AddToBlockIndex(block);
        ReceivedBlockTransactions(block, pindex, blockPos, chainparams.GetConsensus());
    } catch (const std::runtime_error& e) {
        return error("%s: failed to write genesis block: %s", __func__, e.what());
    }

    return true;
}

bool LoadGenesisBlock(const CChainParams& chainparams)
{
    return ::ChainstateActive().LoadGenesisBlock(chainparams);
}

bool CChainState::RollforwardBlock(const CBlockIndex* pindex, CCoinsViewCache& inputs, const CChainParams& params)
{
    CBlock block;
    if (!ReadBlockFromDisk(block, pindex, params.GetConsensus())) {
        return error("ReplayBlock(): ReadBlockFromDisk failed at %d, hash=%s", pindex->nHeight, pindex->GetBlockHash().ToString());
    }

    for (size_t i = 0; i < block.vtx.size(); ++i) {
        const CTransaction& tx = *block.vtx[i];
        if (!tx.IsCoinBase()) {
            for (const CTxIn& txin : tx.vin) {
                inputs.SpendCoin(txin.prevout);
            }
        }
        // Pass check = true as every addition may be an overwrite. The HogEx
        // by its place, as when the block was connected.
        const bool is_hogex = !block.zode_block.IsNull() && i + 1 == block.vtx.size();
        AddCoins(inputs, tx, pindex->nHeight, true, is_hogex);
    }

    // The extension-block state is written only with a flush's final batch,
    // so it is still that of the interrupted flush's old block: the replayed
    // blocks' extension blocks must be applied to it as well.
    if (!block.zode_block.IsNull()) {
        try {
            inputs.GetZODECacheView()->ApplyBlock(block.zode_block.m_block);
        } catch (const std::exception& e) {
            return error("ReplayBlock(): failed to apply the extension block at %d, hash=%s: %s", pindex->nHeight,
                         pindex->GetBlockHash().ToString(), e.what());
        }
    }
    return true;
}

bool CChainState::ReplayBlocks(const CChainParams& params)
{
    LOCK(cs_main);

    CCoinsView& db = this->CoinsDB();
    CCoinsViewCache cache(&db);

    std::vector<uint256> hashHeads = db.GetHeadBlocks();
    if (hashHeads.empty()) return true; // We're already in a consistent state.
    if (hashHeads.size() != 2) return error("ReplayBlocks(): unknown inconsistent state");

    uiInterface.ShowProgress(_("Replaying blocks...").translated, 0, false);
    LogPrintf("Replaying blocks\n");

    const CBlockIndex* pindexOld = nullptr;  // Old tip during the interrupted flush.
    const CBlockIndex* pindexNew;            // New tip during the interrupted flush.
    const CBlockIndex* pindexFork = nullptr; // Latest block common to both the old and the new tip.

    if (m_blockman.m_block_index.count(hashHeads[0]) == 0) {
        return error("ReplayBlocks(): reorganization to unknown block requested");
    }
    pindexNew = m_blockman.m_block_index[hashHeads[0]];

    if (!hashHeads[1].IsNull()) { // The old tip is allowed to be 0, indicating it's the first flush.
        if (m_blockman.m_block_index.count(hashHeads[1]) == 0) {
            return error("ReplayBlocks(): reorganization from unknown block requested");
        }
        pindexOld = m_blockman.m_block_index[hashHeads[1]];
        pindexFork = LastCommonAncestor(pindexOld, pindexNew);
        assert(pindexFork != nullptr);
    }

    // Rollback along the old branch.
    while (pindexOld != pindexFork) {
        if (pindexOld->nHeight > 0) { // Never disconnect the genesis block.
            CBlock block;
            if (!ReadBlockFromDisk(block, pindexOld, params.GetConsensus())) {
                return error("RollbackBlock(): ReadBlockFromDisk() failed at %d, hash=%s", pindexOld->nHeight, pindexOld->GetBlockHash().ToString());
            }
            LogPrintf("Rolling back %s (%i)\n", pindexOld->GetBlockHash().ToString(), pindexOld->nHeight);
            DisconnectResult res = DisconnectBlock(block, pindexOld, cache);
            if (res == DISCONNECT_FAILED) {
                return error("RollbackBlock(): DisconnectBlock failed at %d, hash=%s", pindexOld->nHeight, pindexOld->GetBlockHash().ToString());
            }
            // If DISCONNECT_UNCLEAN is returned, it means a non-existing UTXO was deleted, or an existing UTXO was
            // overwritten. It corresponds to cases where the block-to-be-disconnect never had all its operations
            // applied to the UTXO set. However, as both writing a UTXO and deleting a UTXO are idempotent operations,
            // the result is still a version of the UTXO set with the effects of that block undone.
        }
        pindexOld = pindexOld->pprev;
    }

    // Roll forward from the forking point to the new tip.
    int nForkHeight = pindexFork ? pindexFork->nHeight : 0;
    for (int nHeight = nForkHeight + 1; nHeight <= pindexNew->nHeight; ++nHeight) {
        const CBlockIndex* pindex = pindexNew->GetAncestor(nHeight);
        LogPrintf("Rolling forward %s (%i)\n", pindex->GetBlockHash().ToString(), nHeight);
        uiInterface.ShowProgress(_("Replaying blocks...").translated, (int)((nHeight - nForkHeight) * 100.0 / (pindexNew->nHeight - nForkHeight)), false);
        if (!RollforwardBlock(pindex, cache, params)) return false;
    }

    cache.SetBestBlock(pindexNew->GetBlockHash());
    cache.Flush();
    uiInterface.ShowProgress("", 100, false);
    return true;
}

bool CChainState::LoadChainTip(const CChainParams& chainparams)
{
    AssertLockHeld(cs_main);
    const CCoinsViewCache& coins_cache = CoinsTip();
    assert(!coins_cache.GetBestBlock().IsNull()); // Never called when the coins view is empty
    const CBlockIndex* tip = m_chain.Tip();

    if (tip && tip->GetBlockHash() == coins_cache.GetBestBlock()) {
        return true;
    }

    // Load pointer to end of best chain
    CBlockIndex* pindex = LookupBlockIndex(coins_cache.GetBestBlock());
    if (!pindex) {
        // The index lost the block, or the coins are of another chain.
        return error("%s: the coins database's best block %s is not in the block index", __func__,
                     coins_cache.GetBestBlock().ToString());
    }
    m_chain.SetTip(pindex);
    // Among tips of equal work the node goes on with the one it followed
    // (the one whose coins it wrote), as if it had been received first:
    // every entry read from disk has the same sequence id, and the
    // tie-break by address would otherwise pick one at random. The
    // bookkeeping is PreciousBlock's, so that a later preciousblock still
    // wins over it.
    if (setBlockIndexCandidates.erase(pindex) > 0) {
        nLastPreciousChainwork = pindex->nChainWork;
        pindex->nSequenceId = nBlockReverseSequenceId;
        if (nBlockReverseSequenceId > std::numeric_limits<int32_t>::min()) nBlockReverseSequenceId--;
        setBlockIndexCandidates.insert(pindex);
    }
    PruneBlockIndexCandidates();

    tip = m_chain.Tip();
    LogPrintf("Loaded best chain: hashBestChain=%s height=%d date=%s progress=%f\n",
              tip->GetBlockHash().ToString(),
              m_chain.Height(),
              FormatISO8601DateTime(tip->GetBlockTime()),
              GuessVerificationProgress(chainparams.TxData(), tip));
    return true;
}

bool CChainState::RewindBlockIndex(const CChainParams& params)
{
    // The chain may be empty here (a rebuild of the chain state).

    // Blocks off the active chain need no disconnection: forget their data
    // at once. Those on it are disconnected below, releasing cs_main between
    // blocks.
    {
        LOCK(cs_main);
        for (const auto& entry : m_blockman.m_block_index) {
            if (IsWitnessEnabled(entry.second->pprev, params.GetConsensus()) && !(entry.second->nStatus & BLOCK_OPT_WITNESS) && !m_chain.Contains(entry.second)) {
                EraseBlockData(entry.second);
            }
        }
    }

    // Find what height we need to reorganize to.
    CBlockIndex* tip;
    int nHeight = 1;
    {
        LOCK(cs_main);
        while (nHeight <= m_chain.Height()) {
            // Blocks from before segwit applied need no witness data.
            if (IsWitnessEnabled(m_chain[nHeight - 1], params.GetConsensus()) && !(m_chain[nHeight]->nStatus & BLOCK_OPT_WITNESS)) {
                break;
            }
            nHeight++;
        }

        tip = m_chain.Tip();
    }
    // nHeight is now the height of the first insufficiently-validated block, or tipheight + 1

    BlockValidationState state;
    // Loop until the tip is below nHeight, or we reach a pruned block.
    while (!ShutdownRequested()) {
        {
            LOCK2(cs_main, m_mempool.cs);
            // Nothing else runs yet: the import and the network start later.
            assert(tip == m_chain.Tip());
            if (tip == nullptr || tip->nHeight < nHeight) break;
            if (fPruneMode && !(tip->nStatus & BLOCK_HAVE_DATA)) {
                // A pruned block cannot be disconnected (its undo data is
                // gone); the blocks below it cannot be served anyway.
                break;
            }

            // Disconnect block
            if (!DisconnectTip(state, params, nullptr)) {
                return error("RewindBlockIndex: unable to disconnect block at height %i (%s)", tip->nHeight, state.ToString());
            }

            // Only after the disconnection: the index must not say the
            // data is gone before the coins that still need it are written.
            EraseBlockData(tip);

            tip = tip->pprev;
        }
        if (GetMainSignals().CallbacksPending() > MAX_PENDING_VALIDATION_EVENTS) {
            SyncWithValidationInterfaceQueue();
        }

        if (!FlushStateToDisk(params, state, FlushStateMode::PERIODIC)) {
            LogPrintf("RewindBlockIndex: unable to flush state to disk (%s)\n", state.ToString());
            return false;
        }
    }

    {
        LOCK(cs_main);
        if (m_chain.Tip() != nullptr) {
            // We can't prune block index candidates based on our tip if we have
            // no tip due to m_chain being empty!
            PruneBlockIndexCandidates();

            CheckBlockIndex(params.GetConsensus());

            BlockValidationState state;
            if (!FlushStateToDisk(params, state, FlushStateMode::ALWAYS)) {
                LogPrintf("RewindBlockIndex: unable to flush state to disk (%s)\n", state.ToString());
                return false;
            }
        }
    }

    return true;
}

CVerifyDB::CVerifyDB()
{
    uiInterface.ShowProgress(_("Verifying blocks...").translated, 0, false);
}

CVerifyDB::~CVerifyDB()
{
    uiInterface.ShowProgress("", 100, false);
}

bool CVerifyDB::VerifyDB(const CChainParams& chainparams, CCoinsView* coinsview, int nCheckLevel, int nCheckDepth)
{
    AssertLockHeld(cs_main);
    if (::ChainActive().Tip() == nullptr || ::ChainActive().Tip()->pprev == nullptr)
        return true;

    // Verify blocks in the best chain
    if (nCheckDepth <= 0 || nCheckDepth > ::ChainActive().Height())
        nCheckDepth = ::ChainActive().Height();
    nCheckLevel = std::max(0, std::min(4, nCheckLevel));
    LogPrintf("Verifying last %i blocks at level %i\n", nCheckDepth, nCheckLevel);
    CCoinsViewCache coins(coinsview);
    CBlockIndex* pindex;
    CBlockIndex* pindexFailure = nullptr;
    int nGoodTransactions = 0;
    BlockValidationState state;
    int reportDone = 0;
    LogPrintf("[0%%]..."); /* Continued */
    for (pindex = ::ChainActive().Tip(); pindex && pindex->pprev; pindex = pindex->pprev) {
        const int percentageDone = std::max(1, std::min(99, (int)(((double)(::ChainActive().Height() - pindex->nHeight)) / (double)nCheckDepth * (nCheckLevel >= 4 ? 50 : 100))));
        if (reportDone < percentageDone / 10) {
            // report every 10% step
            LogPrintf("[%d%%]...", percentageDone); /* Continued */
            reportDone = percentageDone / 10;
        }
        uiInterface.ShowProgress(_("Verifying blocks...").translated, percentageDone, false);
        if (pindex->nHeight <= ::ChainActive().Height() - nCheckDepth)
            break;
        if (fPruneMode && !(pindex->nStatus & BLOCK_HAVE_DATA)) {
            // If pruning, only go back as far as we have data.
            LogPrintf("VerifyDB(): block verification stopping at height %d (pruning, no data)\n", pindex->nHeight);
            break;
        }
        CBlock block;
        // check level 0: read from disk
        if (!ReadBlockFromDisk(block, pindex, chainparams.GetConsensus()))
            return error("VerifyDB(): *** ReadBlockFromDisk failed at %d, hash=%s", pindex->nHeight, pindex->GetBlockHash().ToString());
        // check level 1: verify block validity, and the block as stored
        // against its header, as it is checked before it is served
        if (nCheckLevel >= 1 && (!CheckBlock(block, state, chainparams.GetConsensus()) ||
                                 !CheckStoredBlock(block, pindex, chainparams.GetConsensus(), state)))
            return error("%s: *** found bad block at %d, hash=%s (%s)\n", __func__,
                         pindex->nHeight, pindex->GetBlockHash().ToString(), state.ToString());
        // check level 2: verify undo validity
        CBlockUndo undo;
        if (nCheckLevel >= 2 && pindex) {
            if (pindex->nStatus & BLOCK_HAVE_UNDO) {
                if (!UndoReadFromDisk(undo, pindex)) {
                    return error("VerifyDB(): *** found bad undo data at %d, hash=%s\n", pindex->nHeight, pindex->GetBlockHash().ToString());
                }
            }
        }
        // check level 3, too: every extension-block input states the coin
        // the block spent (a block connected without that rule may not)
        if (nCheckLevel >= 3 && undo.mwundo && !ZODE::Node::InputsStateTheirCoins(block, *undo.mwundo)) {
            return error("VerifyDB(): *** found extension-block inputs that do not state the coins they spent at %d, hash=%s",
                         pindex->nHeight, pindex->GetBlockHash().ToString());
        }
        // check level 3: check for inconsistencies during memory-only disconnect of tip blocks
        if (nCheckLevel >= 3 && (coins.DynamicMemoryUsage() + ::ChainstateActive().CoinsTip().DynamicMemoryUsage()) <= ::ChainstateActive().m_coinstip_cache_size_bytes) {
            assert(coins.GetBestBlock() == pindex->GetBlockHash());
            DisconnectResult res = ::ChainstateActive().DisconnectBlock(block, pindex, coins);
            if (res == DISCONNECT_FAILED) {
                return error("VerifyDB(): *** irrecoverable inconsistency in block data at %d, hash=%s", pindex->nHeight, pindex->GetBlockHash().ToString());
            }
            if (res == DISCONNECT_UNCLEAN) {
                nGoodTransactions = 0;
                pindexFailure = pindex;
            } else {
                nGoodTransactions += block.vtx.size();
            }
        }
        if (ShutdownRequested()) return true;
    }
    if (pindexFailure)
        return error("VerifyDB(): *** coin database inconsistencies found (last %i blocks, %i good transactions before that)\n", ::ChainActive().Height() - pindexFailure->nHeight + 1, nGoodTransactions);

    // store block count as we move pindex at check level >= 4
    int block_count = ::ChainActive().Height() - pindex->nHeight;

    // check level 4: try reconnecting blocks, from the block the temporary
    // view was taken back to (the disconnection of level 3 stops early when
    // the view grows beyond the cache budget)
    if (nCheckLevel >= 4) {
        pindex = LookupBlockIndex(coins.GetBestBlock());
        assert(pindex && ::ChainActive().Contains(pindex));
        while (pindex != ::ChainActive().Tip()) {
            const int percentageDone = std::max(1, std::min(99, 100 - (int)(((double)(::ChainActive().Height() - pindex->nHeight)) / (double)nCheckDepth * 50)));
            if (reportDone < percentageDone / 10) {
                // report every 10% step
                LogPrintf("[%d%%]...", percentageDone); /* Continued */
                reportDone = percentageDone / 10;
            }
            uiInterface.ShowProgress(_("Verifying blocks...").translated, percentageDone, false);
            pindex = ::ChainActive().Next(pindex);
            CBlock block;
            if (!ReadBlockFromDisk(block, pindex, chainparams.GetConsensus()))
                return error("VerifyDB(): *** ReadBlockFromDisk failed at %d, hash=%s", pindex->nHeight, pindex->GetBlockHash().ToString());
            if (!::ChainstateActive().ConnectBlock(block, state, pindex, coins, chainparams))
                return error("VerifyDB(): *** found unconnectable block at %d, hash=%s (%s)", pindex->nHeight, pindex->GetBlockHash().ToString(), state.ToString());
            if (ShutdownRequested()) return true;
        }
    }

    LogPrintf("[DONE].\n");
    LogPrintf("No coin database inconsistencies in last %i blocks (%i transactions)\n", block_count, nGoodTransactions);

    return true;
}

CTransactionRef GetTransaction(const CBlockIndex* const block_index, const CTxMemPool* const mempool,
                               const uint256& hash, const Consensus::Params& consensusParams, uint256& hashBlock)
{
    LOCK(cs_main);

    if (block_index) {
        CBlock block;
        if (ReadBlockFromDisk(block, block_index, consensusParams)) {
            for (const auto& tx : block.vtx) {
                if (tx->GetHash() == hash) {
                    hashBlock = block_index->GetBlockHash();
                    return tx;
                }
            }
        }
        return nullptr;
    }
    if (mempool) {
        CTransactionRef ptx = mempool->get(hash);
        if (ptx) return ptx;
    }
    // Confirmed transactions are found by id only through the index.
    if (g_txindex) {
        CTransactionRef tx;
        if (g_txindex->FindTx(hash, hashBlock, tx)) return tx;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// External block import

namespace {

enum class ImportResult { STORED, ALREADY_HAD, REFUSED };

//! An outside file ("-loadblock") in which a block waits for its parent:
//! its handle stays open, and blocks are read back from it by offset, which
//! leaves the scan's own reading undisturbed.
class OutsideFile
{
public:
    explicit OutsideFile(int fd) : m_fd(fd) {}
    ~OutsideFile()
    {
        if (m_fd >= 0) close(m_fd);
    }
    OutsideFile(const OutsideFile&) = delete;
    OutsideFile& operator=(const OutsideFile&) = delete;

    bool IsOpen() const { return m_fd >= 0; }

    //! The block of `size` bytes at `offset`; false when it cannot be read.
    bool Read(uint64_t offset, uint32_t size, CBlock& block) const
    {
        std::vector<unsigned char> bytes(size);
        size_t done = 0;
        while (done < size) {
            const ssize_t got = pread(m_fd, bytes.data() + done, size - done, static_cast<off_t>(offset + done));
            if (got <= 0) return error("%s: cannot read the block at %u of an imported file", __func__, offset);
            done += static_cast<size_t>(got);
        }
        try {
            VectorReader reader(SER_DISK, CLIENT_VERSION, bytes, 0);
            reader >> block;
        } catch (const std::exception& e) {
            return error("%s: Deserialize error - %s at %u of an imported file", __func__, e.what(), offset);
        }
        return true;
    }

private:
    const int m_fd;
};

//! A block met before its parent, to be read back once the parent is in:
//! in one of the node's block files (a reindex: `pos`), or in an outside
//! file (`file`, at `offset`, `size` bytes).
struct WaitingBlock {
    FlatFilePos pos;
    std::shared_ptr<const OutsideFile> file;
    uint64_t offset{0};
    uint32_t size{0};
};

/**
 * The import thread's reading of raw block files, the node's own (a
 * reindex) and outside ones ("-loadblock") alike, across the files of one
 * run: what the rebuilt index takes from the stored bytes.
 *
 * A block is stored (at its place, for the node's own files) once its
 * parent is known, also when it comes before its parent: it then waits, by
 * position, until the parent is in. A block whose entry already names
 * stored data may have more copies in the files than the one stored: one
 * found not to be the block's at connection stays where it was, and the
 * genuine one is stored later. Each copy of a block never connected whose
 * bytes differ from every copy held is recorded in its block file as any
 * stored block (an outside file's is written to the block files first) and
 * noted (BlockCopies), so that connecting may take it.
 */
class BlockImport
{
public:
    void LoadFile(const CChainParams& chainparams, FILE* fileIn, FlatFilePos* dbp);

private:
    ImportResult ImportBlock(const std::shared_ptr<const CBlock>& block, const CChainParams& chainparams,
                             const FlatFilePos* dbp, BlockValidationState& state) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    //! Whether the bytes of `block`, a further copy of the block of
    //! `pindex`, are those of a copy already held (stored or noted).
    bool HoldsCopy(const CBlock& block, const CBlockIndex* pindex, const Consensus::Params& consensus)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    //! Stores the blocks that waited for `hash`, and theirs in turn.
    void StoreWaitingChildren(const uint256& hash, const CChainParams& chainparams, int& loaded);

    //! Blocks met before their parent, by the parent's hash, in the order met.
    std::multimap<uint256, WaitingBlock> m_waiting;
    //! Copies held of the blocks met more than once: (block hash, hash of all
    //! the copy's bytes).
    std::set<std::pair<uint256, uint256>> m_copy_keys;
    //! The blocks whose copies held so far are in m_copy_keys.
    std::set<uint256> m_copies_read;
};

bool BlockImport::HoldsCopy(const CBlock& block, const CBlockIndex* pindex, const Consensus::Params& consensus)
{
    const uint256 hash = pindex->GetBlockHash();
    if (m_copies_read.insert(hash).second) {
        // The first further copy met: read those held so far.
        CBlock held;
        if (ReadBlockFromDisk(held, pindex, consensus)) m_copy_keys.insert(CopyKey(held));
        for (const FlatFilePos& pos : g_chainman.m_blockman.m_copies.Of(hash)) {
            if (ReadBlockFromDisk(held, pos, consensus) && held.GetHash() == hash) m_copy_keys.insert(CopyKey(held));
        }
    }
    return !m_copy_keys.insert(CopyKey(block)).second;
}

ImportResult BlockImport::ImportBlock(const std::shared_ptr<const CBlock>& block, const CChainParams& chainparams,
                                      const FlatFilePos* dbp, BlockValidationState& state)
{
    const uint256 hash = block->GetHash();
    const CBlockIndex* pindex = LookupBlockIndex(hash);
    if (!pindex || (pindex->nStatus & BLOCK_HAVE_DATA) == 0) {
        return ::ChainstateActive().AcceptBlock(block, state, chainparams, nullptr, true, dbp, nullptr)
                   ? ImportResult::STORED
                   : ImportResult::REFUSED;
    }
    if (hash != chainparams.GetConsensus().hashGenesisBlock && pindex->nHeight % 1000 == 0) {
        LogPrint(BCLog::REINDEX, "Block Import: already had block %s at height %d\n", hash.ToString(), pindex->nHeight);
    }
    // A block once connected is what its stored data says: no other copy
    // can stand in for it.
    BlockCopies& copies = g_chainman.m_blockman.m_copies;
    if (hash == chainparams.GetConsensus().hashGenesisBlock || pindex->IsValid(BLOCK_VALID_SCRIPTS) ||
        (dbp && (*dbp == pindex->GetBlockPos() || copies.Contains(hash, *dbp))) ||
        HoldsCopy(*block, pindex, chainparams.GetConsensus())) {
        return ImportResult::ALREADY_HAD;
    }
    // Known to the index's file records as any stored block: nothing the
    // index may come to name lies outside them.
    FlatFilePos pos;
    try {
        pos = SaveBlockToDisk(*block, pindex->nHeight, chainparams, dbp);
    } catch (const std::runtime_error& e) {
        AbortNode(state, std::string("System error: ") + e.what());
        return ImportResult::REFUSED;
    }
    if (pos.IsNull()) {
        state.Error(strprintf("%s: Failed to find position to write a copy of block %s", __func__, hash.ToString()));
        return ImportResult::REFUSED;
    }
    copies.Note(hash, pos);
    LogPrint(BCLog::REINDEX, "%s: a further copy of block %s at %s\n", __func__, hash.ToString(), pos.ToString());
    return ImportResult::ALREADY_HAD;
}

void BlockImport::StoreWaitingChildren(const uint256& hash, const CChainParams& chainparams, int& loaded)
{
    std::deque<uint256> queue;
    queue.push_back(hash);
    while (!queue.empty()) {
        const uint256 head = queue.front();
        queue.pop_front();
        auto range = m_waiting.equal_range(head);
        while (range.first != range.second) {
            const auto it = range.first++;
            const WaitingBlock waiting = it->second;
            m_waiting.erase(it);
            auto child = std::make_shared<CBlock>();
            const bool read = waiting.file ? waiting.file->Read(waiting.offset, waiting.size, *child)
                                           : ReadBlockFromDisk(*child, waiting.pos, chainparams.GetConsensus());
            if (read) {
                LogPrint(BCLog::REINDEX, "%s: Processing out of order child %s of %s\n", "LoadExternalBlockFile",
                         child->GetHash().ToString(), head.ToString());
                LOCK(cs_main);
                BlockValidationState dummy;
                const ImportResult result = ImportBlock(child, chainparams, waiting.file ? nullptr : &waiting.pos, dummy);
                if (result == ImportResult::STORED) loaded++;
                if (result != ImportResult::REFUSED) queue.push_back(child->GetHash());
            }
            NotifyHeaderTip();
        }
    }
}

void BlockImport::LoadFile(const CChainParams& chainparams, FILE* fileIn, FlatFilePos* dbp)
{
    int64_t nStart = GetTimeMillis();
    // An outside file's handle for the blocks that wait in it, made when
    // the first one does.
    const int source_fd = fileIn ? fileno(fileIn) : -1;
    std::shared_ptr<const OutsideFile> outside;

    // Where the file was opened: the reader counts from there.
    const uint64_t base = dbp ? dbp->nPos : 0;

    int nLoaded = 0;
    try {
        // The reader owns the file from here and closes it.
        CBufferedFile blkdat(fileIn, 2 * MAX_BLOCK_SERIALIZED_SIZE_WITH_ZODE, MAX_BLOCK_SERIALIZED_SIZE_WITH_ZODE + 8,
                             SER_DISK, CLIENT_VERSION);
        uint64_t nRewind = blkdat.GetPos();
        while (!blkdat.eof()) {
            if (ShutdownRequested()) return;

            blkdat.SetPos(nRewind);
            nRewind++; // a failure below resumes one byte further
            blkdat.SetLimit();
            unsigned int nSize = 0;
            try {
                // locate a header
                unsigned char buf[sizeof(CChainParams::MessageStartChars)];
                blkdat.FindByte(chainparams.MessageStart()[0]);
                nRewind = blkdat.GetPos() + 1;
                blkdat >> buf;
                if (memcmp(buf, chainparams.MessageStart(), sizeof(buf))) {
                    continue;
                }
                // read size
                blkdat >> nSize;
                if (nSize < 80 || nSize > MAX_BLOCK_SERIALIZED_SIZE_WITH_ZODE)
                    continue;
            } catch (const std::exception&) {
                // no valid block header found; don't complain
                break;
            }
            try {
                // read block
                uint64_t nBlockPos = blkdat.GetPos();
                if (dbp)
                    dbp->nPos = base + nBlockPos;
                blkdat.SetLimit(nBlockPos + nSize);
                std::shared_ptr<CBlock> pblock = std::make_shared<CBlock>();
                CBlock& block = *pblock;
                blkdat >> block;
                nRewind = blkdat.GetPos();

                uint256 hash = block.GetHash();
                {
                    LOCK(cs_main);
                    // A block whose parent is not known yet waits for it.
                    if (hash != chainparams.GetConsensus().hashGenesisBlock && !LookupBlockIndex(block.hashPrevBlock)) {
                        LogPrint(BCLog::REINDEX, "%s: Out of order block %s, parent %s not known\n", "LoadExternalBlockFile",
                                 hash.ToString(), block.hashPrevBlock.ToString());
                        WaitingBlock waiting;
                        if (dbp) {
                            waiting.pos = *dbp;
                        } else {
                            if (!outside) outside = std::make_shared<const OutsideFile>(dup(source_fd));
                            if (!outside->IsOpen()) continue;
                            waiting.file = outside;
                            waiting.offset = nBlockPos;
                            waiting.size = nSize;
                        }
                        m_waiting.emplace(block.hashPrevBlock, std::move(waiting));
                        continue;
                    }

                    BlockValidationState state;
                    if (ImportBlock(pblock, chainparams, dbp, state) == ImportResult::STORED) nLoaded++;
                    if (state.IsError()) break;
                }

                // Activate the genesis block so normal node progress can continue
                if (hash == chainparams.GetConsensus().hashGenesisBlock) {
                    BlockValidationState state;
                    if (!ActivateBestChain(state, chainparams, nullptr)) {
                        break;
                    }
                }

                NotifyHeaderTip();

                StoreWaitingChildren(hash, chainparams, nLoaded);
            } catch (const std::exception& e) {
                LogPrintf("%s: Deserialize or I/O error - %s\n", "LoadExternalBlockFile", e.what());
            }
        }
    } catch (const std::runtime_error& e) {
        AbortNode(std::string("System error: ") + e.what());
    }
    LogPrintf("Loaded %i blocks from external file in %dms\n", nLoaded, GetTimeMillis() - nStart);
}

//! One for the process: a block may wait in one file for its parent in a
//! later one.
BlockImport g_block_import;

} // namespace

void EndBlockImport() { g_block_import = BlockImport(); }

void LoadExternalBlockFile(const CChainParams& chainparams, FILE* fileIn, FlatFilePos* dbp)
{
    g_block_import.LoadFile(chainparams, fileIn, dbp);
}

bool ReadBlockRecordsPastIndex(const CChainParams& chainparams)
{
    const std::vector<FlatFilePos> past = BlockRecordsPastIndex();
    for (FlatFilePos pos : past) {
        FILE* file = OpenBlockFile(pos, true);
        if (!file) continue;  // the opener logged why
        LogPrintf("Reading the block records of blk%05u.dat from byte %u on...\n", static_cast<unsigned int>(pos.nFile),
                  pos.nPos);
        LoadExternalBlockFile(chainparams, file, &pos);
        // New blocks stay refused: the index a stop writes ends the files
        // after the records read, and the next start reads the others.
        if (ShutdownRequested()) return false;
    }
    ForgetBlockRecordsPastIndex();
    return true;
}

bool FinishReindex(const CChainParams& chainparams)
{
    // The block files have all been read: a new block now goes after every
    // record the reindex found.
    fReindex = false;
    // Unless block file 0 was missing the reindex found the genesis block.
    if (!LoadGenesisBlock(chainparams)) return false;
    BlockValidationState state;
    {
        LOCK(cs_main);
        LOCK(cs_LastBlockFile);
        try {
            if (!SyncFilesAndWriteBlockIndex(state)) return false;
        } catch (const std::runtime_error& e) {
            return AbortNode(state, std::string("System error while flushing: ") + e.what());
        }
    }
    // Only now: a crash before leaves the marker, and the next start reads
    // the block files again.
    try {
        pblocktree->WriteReindexing(false);
    } catch (const std::runtime_error& e) {
        return AbortNode(state, std::string("System error while flushing: ") + e.what());
    }
    LogPrintf("Reindexing finished\n");
    return true;
}

// ---------------------------------------------------------------------------
// Lock checks at the tip

bool CheckFinalTx(const CTransaction& tx, int flags)
{
    AssertLockHeld(cs_main);

    // A negative value stands for the rules in force, which need no flags.
    flags = std::max(flags, 0);

    // Whether the transaction could be in the next block: its height, and
    // the median time past of its parent, the tip (BIP113), or the clock.
    const int nBlockHeight = ::ChainActive().Height() + 1;
    const int64_t nBlockTime = (flags & LOCKTIME_MEDIAN_TIME_PAST)
                                   ? ::ChainActive().Tip()->GetMedianTimePast()
                                   : GetAdjustedTime();

    return IsFinalTx(tx, nBlockHeight, nBlockTime);
}

bool TestLockPointValidity(const LockPoints* lp)
{
    AssertLockHeld(cs_main);
    assert(lp);
    // Points without an input block do not depend on the chain; others hold
    // while the chain still contains that block.
    return lp->maxInputBlock == nullptr || ::ChainActive().Contains(lp->maxInputBlock);
}

bool CheckSequenceLocks(const CTxMemPool& pool, const CTransaction& tx, int flags, LockPoints* lp,
                        bool useExistingLockPoints) EXCLUSIVE_LOCKS_REQUIRED(pool.cs)
{
    AssertLockHeld(cs_main);
    AssertLockHeld(pool.cs);

    CBlockIndex* tip = ::ChainActive().Tip();
    assert(tip != nullptr);

    // The next block: on the tip, one higher.
    CBlockIndex index;
    index.pprev = tip;
    index.nHeight = tip->nHeight + 1;

    std::pair<int, int64_t> lockPair;
    if (useExistingLockPoints) {
        assert(lp);
        lockPair.first = lp->height;
        lockPair.second = lp->time;
    } else {
        CCoinsViewMemPool viewMemPool(&::ChainstateActive().CoinsTip(), pool);
        std::vector<int> prevheights;
        prevheights.resize(tx.vin.size());
        for (size_t txinIndex = 0; txinIndex < tx.vin.size(); txinIndex++) {
            const CTxIn& txin = tx.vin[txinIndex];
            Coin coin;
            if (!viewMemPool.GetCoin(txin.prevout, coin)) {
                return error("%s: Missing input", __func__);
            }
            if (coin.nHeight == MEMPOOL_HEIGHT) {
                // A pool transaction counts as confirmed in the next block.
                prevheights[txinIndex] = tip->nHeight + 1;
            } else {
                prevheights[txinIndex] = coin.nHeight;
            }
        }
        lockPair = CalculateSequenceLocks(tx, flags, prevheights, index);
        if (lp) {
            lp->height = lockPair.first;
            lp->time = lockPair.second;
            // The points hold while the chain keeps the block of the highest
            // confirmed input. Pool inputs are left out: a non-zero lock on
            // one fails the evaluation anyway, so points that pass never
            // depend on them.
            int maxInputHeight = 0;
            for (const int height : prevheights) {
                if (height != tip->nHeight + 1) {
                    maxInputHeight = std::max(maxInputHeight, height);
                }
            }
            lp->maxInputBlock = tip->GetAncestor(maxInputHeight);
        }
    }
    return EvaluateSequenceLocks(index, lockPair);
}

// ---------------------------------------------------------------------------
// Memory-pool admission

/** A tip older than this keeps new pool transactions out of fee estimation:
 *  how long they wait says nothing while the node is behind. */
static constexpr std::chrono::hours MAX_FEE_ESTIMATION_TIP_AGE{3};

void LimitMempoolSize(CTxMemPool& pool, size_t limit, std::chrono::seconds age)
{
    AssertLockHeld(cs_main);
    LOCK(pool.cs);
    const int expired = pool.Expire(GetTime<std::chrono::seconds>() - age);
    if (expired != 0) {
        LogPrint(BCLog::MEMPOOL, "Expired %i transactions from the memory pool\n", expired);
    }

    std::vector<COutPoint> vNoSpendsRemaining;
    pool.TrimToSize(limit, &vNoSpendsRemaining);
    for (const COutPoint& removed : vNoSpendsRemaining) {
        ::ChainstateActive().CoinsTip().Uncache(removed);
    }
}

namespace {

/** Whether a transaction entering now tells the fee estimator anything. */
bool IsCurrentForFeeEstimation() EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    AssertLockHeld(cs_main);
    if (::ChainstateActive().IsInitialBlockDownload()) return false;
    if (::ChainActive().Tip()->GetBlockTime() < (GetTime<std::chrono::seconds>() - MAX_FEE_ESTIMATION_TIP_AGE).count()) {
        return false;
    }
    if (::ChainActive().Height() < pindexBestHeader->nHeight - 1) return false;
    return true;
}

/**
 * One admission attempt. Checks run cheapest first, so that invalid
 * transactions cost little: context-free rules, standardness and finality,
 * conflicts, input look-up, then the extension-block proofs, relative locks,
 * amounts, fees and package limits, replacement, and only then the scripts.
 * Nothing outside the attempt changes before Finalize except the coin
 * caches (undone on failure), the script caches and the fee out-parameter.
 */
class MemPoolAccept
{
public:
    explicit MemPoolAccept(CTxMemPool& mempool)
        : m_pool(mempool),
          m_view(&m_dummy),
          m_viewmempool(&::ChainstateActive().CoinsTip(), m_pool),
          m_limit_ancestors(gArgs.GetArg("-limitancestorcount", DEFAULT_ANCESTOR_LIMIT)),
          m_limit_ancestor_size(gArgs.GetArg("-limitancestorsize", DEFAULT_ANCESTOR_SIZE_LIMIT) * 1000),
          m_limit_descendants(gArgs.GetArg("-limitdescendantcount", DEFAULT_DESCENDANT_LIMIT)),
          m_limit_descendant_size(gArgs.GetArg("-limitdescendantsize", DEFAULT_DESCENDANT_SIZE_LIMIT) * 1000)
    {
    }

    struct ATMPArgs {
        const CChainParams& m_chainparams;
        TxValidationState& m_state;
        const int64_t m_accept_time;
        std::list<CTransactionRef>* m_replaced_transactions;
        const bool m_bypass_limits;
        //! Inputs that were not in the chain-state coin cache before the
        //! attempt; dropped again when it fails.
        std::vector<OutputIndex>& m_coins_to_uncache;
        const bool m_test_accept;
        CAmount* m_fee_out;
    };

    bool AcceptSingleTransaction(const CTransactionRef& ptx, ATMPArgs& args) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

private:
    struct Workspace {
        explicit Workspace(const CTransactionRef& ptx) : m_ptx(ptx), m_hash(ptx->GetHash()) {}
        std::set<uint256> m_conflicts;
        CTxMemPool::setEntries m_all_conflicting;
        CTxMemPool::setEntries m_ancestors;
        std::unique_ptr<CTxMemPoolEntry> m_entry;
        bool m_replacement_transaction{false};
        // Fees with prioritisation deltas, and sums of them: exact, as
        // deltas may be any 64-bit amount.
        CAmountSum m_modified_fees{0};
        CAmountSum m_conflicting_fees{0};
        size_t m_conflicting_size{0};
        const CTransactionRef& m_ptx;
        const uint256& m_hash;
    };

    bool PreChecks(ATMPArgs& args, Workspace& ws) EXCLUSIVE_LOCKS_REQUIRED(cs_main, m_pool.cs);
    bool PolicyScriptChecks(ATMPArgs& args, Workspace& ws, PrecomputedTransactionData& txdata)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    bool ConsensusScriptChecks(ATMPArgs& args, Workspace& ws, PrecomputedTransactionData& txdata)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    bool Finalize(ATMPArgs& args, Workspace& ws) EXCLUSIVE_LOCKS_REQUIRED(cs_main, m_pool.cs);

    // Replacement of conflicting pool transactions.
    bool DetectConflicts(Workspace& ws, TxValidationState& state) EXCLUSIVE_LOCKS_REQUIRED(m_pool.cs);
    void AllowDescendantsOfConflict(Workspace& ws) EXCLUSIVE_LOCKS_REQUIRED(m_pool.cs);
    bool CheckReplacement(Workspace& ws, TxValidationState& state) EXCLUSIVE_LOCKS_REQUIRED(m_pool.cs);
    void EvictConflicts(ATMPArgs& args, Workspace& ws) EXCLUSIVE_LOCKS_REQUIRED(m_pool.cs);

    /** The fee floors: the pool's rolling minimum and the relay minimum. */
    bool CheckFeeRate(size_t package_size, uint64_t zode_weight, CAmountSum package_fee, TxValidationState& state);

    CTxMemPool& m_pool;
    CCoinsView m_dummy;
    CCoinsViewCache m_view;
    CCoinsViewMemPool m_viewmempool;

    size_t m_limit_ancestors;
    size_t m_limit_ancestor_size;
    // May be raised for one attempt by the replacement allowance.
    size_t m_limit_descendants;
    size_t m_limit_descendant_size;
};

bool MemPoolAccept::CheckFeeRate(size_t package_size, uint64_t zode_weight, CAmountSum package_fee,
                                 TxValidationState& state)
{
    const CAmount mempoolRejectFee = m_pool.GetMinFee(MaxMempoolBytes()).GetTotalFee(package_size, zode_weight);
    if (mempoolRejectFee > 0 && package_fee < mempoolRejectFee) {
        return state.Invalid(TxValidationResult::TX_MEMPOOL_POLICY, "mempool min fee not met",
                             strprintf("%s < %d", FormatMottlins(package_fee), mempoolRejectFee));
    }
    const CAmount min_relay_fee = ::minRelayTxFee.GetTotalFee(package_size, zode_weight);
    if (package_fee < min_relay_fee) {
        return state.Invalid(TxValidationResult::TX_MEMPOOL_POLICY, "min relay fee not met",
                             strprintf("%s < %d", FormatMottlins(package_fee), min_relay_fee));
    }
    return true;
}

bool MemPoolAccept::DetectConflicts(Workspace& ws, TxValidationState& state)
{
    AssertLockHeld(m_pool.cs);
    const CTransaction& tx = *ws.m_ptx;
    // A pool transaction spending a coin this one spends, or creating an
    // extension-block output this one creates, conflicts with it: no block
    // can hold both (a block refuses an output id twice as it refuses a
    // second spend). Either conflict is settled by the same rules, so that
    // which of two such transactions stays never depends on why they
    // conflict.
    const auto conflict = [&](const CTransaction* ptxConflicting) {
        if (ptxConflicting == nullptr || ws.m_conflicts.count(ptxConflicting->GetHash())) return true;

        // Replacement is opt-in twice: the operator must enable it, and the
        // conflicting transaction itself must signal (BIP125); its
        // ancestors' signals do not count, nor can a transaction without
        // transparent inputs signal at all.
        if (gArgs.GetArg("-mempoolreplacement", DEFAULT_ENABLE_REPLACEMENT) == 0) {
            return state.Invalid(TxValidationResult::TX_MEMPOOL_POLICY, "txn-mempool-conflict");
        }
        const bool signals = std::any_of(ptxConflicting->vin.begin(), ptxConflicting->vin.end(),
                                         [](const CTxIn& in) { return in.nSequence <= MAX_BIP125_RBF_SEQUENCE; });
        if (!signals) {
            return state.Invalid(TxValidationResult::TX_MEMPOOL_POLICY, "txn-mempool-conflict");
        }
        ws.m_conflicts.insert(ptxConflicting->GetHash());
        return true;
    };
    for (const CTxInput& input : tx.GetInputs()) {
        if (!conflict(m_pool.GetConflictTx(input.GetIndex()))) return false;
    }
    if (tx.HasZODETx()) {
        for (const mw::Hash& output_id : tx.zode_tx.GetOutputIDs()) {
            if (!conflict(m_pool.GetCreatorTx(output_id))) return false;
        }
    }
    return true;
}

void MemPoolAccept::AllowDescendantsOfConflict(Workspace& ws)
{
    AssertLockHeld(m_pool.cs);
    // A replacement of a single transaction takes that transaction's place
    // in its parent's descendant count, so the parent's limit must not count
    // the conflict against it. With several conflicts the allowance could be
    // abused to grow packages past the limits, so none applies.
    const CTxMemPool::setEntries conflicting = m_pool.GetIterSet(ws.m_conflicts);
    if (ws.m_conflicts.size() == 1) {
        assert(conflicting.size() == 1);
        m_limit_descendants += 1;
        m_limit_descendant_size += (*conflicting.begin())->GetSizeWithDescendants();
    }
}

bool MemPoolAccept::CheckReplacement(Workspace& ws, TxValidationState& state)
{
    AssertLockHeld(m_pool.cs);
    const CTransaction& tx = *ws.m_ptx;
    const uint256& hash = ws.m_hash;

    for (CTxMemPool::txiter ancestorIt : ws.m_ancestors) {
        const uint256& hashAncestor = ancestorIt->GetTx().GetHash();
        if (ws.m_conflicts.count(hashAncestor)) {
            return state.Invalid(TxValidationResult::TX_CONSENSUS, "bad-txns-spends-conflicting-tx",
                                 strprintf("%s spends conflicting transaction %s", hash.ToString(),
                                           hashAncestor.ToString()));
        }
    }

    ws.m_conflicting_fees = 0;
    ws.m_conflicting_size = 0;
    ws.m_replacement_transaction = !ws.m_conflicts.empty();
    if (!ws.m_replacement_transaction) return true;

    const CTxMemPoolEntry& entry = *ws.m_entry;
    const CFeeRate newFeeRate(ws.m_modified_fees, entry.GetTxSize(), entry.GetZODEWeight());
    const CTxMemPool::setEntries setIterConflicting = m_pool.GetIterSet(ws.m_conflicts);
    std::set<uint256> setConflictsParents;
    uint64_t nConflictingCount = 0;
    for (const auto& mi : setIterConflicting) {
        // Each conflict must pay a lower rate than the replacement: else
        // replacing it would lower what the pool earns a miner per byte.
        const CFeeRate oldFeeRate(mi->GetModifiedFee(), mi->GetTxSize(), mi->GetZODEWeight());
        if (newFeeRate <= oldFeeRate) {
            return state.Invalid(TxValidationResult::TX_MEMPOOL_POLICY, "insufficient fee",
                                 strprintf("rejecting replacement %s; new feerate %s <= old feerate %s",
                                           hash.ToString(), newFeeRate.ToString(FeeEstimateMode::VTN_KVB),
                                           oldFeeRate.ToString(FeeEstimateMode::VTN_KVB)));
        }
        for (const CTxInput& input : mi->GetTx().GetInputs()) {
            if (!input.IsZODE()) {
                setConflictsParents.insert(input.GetTxIn().prevout.hash);
            } else {
                const auto creator = m_pool.mapTxOutputs_ZODE.find(input.ToZODE());
                if (creator != m_pool.mapTxOutputs_ZODE.end()) {
                    setConflictsParents.insert(creator->second->GetHash());
                }
            }
        }
        nConflictingCount += mi->GetCountWithDescendants();
    }
    // The count may overstate (descendants shared by several conflicts count
    // once per conflict), which only makes the bound stricter.
    if (nConflictingCount > MAX_REPLACEMENT_CANDIDATES) {
        return state.Invalid(TxValidationResult::TX_MEMPOOL_POLICY, "too many potential replacements",
                             strprintf("rejecting replacement %s; too many potential replacements (%d > %d)\n",
                                       hash.ToString(), nConflictingCount, MAX_REPLACEMENT_CANDIDATES));
    }
    for (CTxMemPool::txiter it : setIterConflicting) {
        m_pool.CalculateDescendants(it, ws.m_all_conflicting);
    }
    for (CTxMemPool::txiter it : ws.m_all_conflicting) {
        ws.m_conflicting_fees += it->GetModifiedFee();
        ws.m_conflicting_size += it->GetTxSize();
    }

    // A replacement may not pull in new unconfirmed inputs: their package
    // rate could be lower than what the fee-rate comparison above assumed.
    for (unsigned int j = 0; j < tx.vin.size(); j++) {
        const uint256& prev = tx.vin[j].prevout.hash;
        if (!setConflictsParents.count(prev) && m_pool.exists(prev)) {
            return state.Invalid(TxValidationResult::TX_MEMPOOL_POLICY, "replacement-adds-unconfirmed",
                                 strprintf("replacement %s adds unconfirmed input, idx %d", hash.ToString(), j));
        }
    }

    // It must pay for everything it evicts, and for its own relay on top.
    if (ws.m_modified_fees < ws.m_conflicting_fees) {
        return state.Invalid(TxValidationResult::TX_MEMPOOL_POLICY, "insufficient fee",
                             strprintf("rejecting replacement %s, less fees than conflicting txs; %s < %s",
                                       hash.ToString(), FormatMoney(ws.m_modified_fees),
                                       FormatMoney(ws.m_conflicting_fees)));
    }
    const CAmountSum nDeltaFees = ws.m_modified_fees - ws.m_conflicting_fees;
    const CAmount required = ::incrementalRelayFee.GetTotalFee(entry.GetTxSize(), entry.GetZODEWeight());
    if (nDeltaFees < required) {
        return state.Invalid(TxValidationResult::TX_MEMPOOL_POLICY, "insufficient fee",
                             strprintf("rejecting replacement %s, not enough additional fees to relay; %s < %s",
                                       hash.ToString(), FormatMoney(nDeltaFees), FormatMoney(required)));
    }
    return true;
}

void MemPoolAccept::EvictConflicts(ATMPArgs& args, Workspace& ws)
{
    AssertLockHeld(m_pool.cs);
    const CAmountSum additional = ws.m_modified_fees - ws.m_conflicting_fees;
    const int delta_bytes = static_cast<int>(ws.m_entry->GetTxSize()) - static_cast<int>(ws.m_conflicting_size);
    for (CTxMemPool::txiter it : ws.m_all_conflicting) {
        LogPrint(BCLog::MEMPOOL, "replacing tx %s with %s for %s additional fees, %d delta bytes\n",
                 it->GetTx().GetHash().ToString(), ws.m_hash.ToString(), FormatMoney(additional), delta_bytes);
        if (args.m_replaced_transactions) args.m_replaced_transactions->push_back(it->GetSharedTx());
    }
    // Every descendant of a conflict is in the set, so none is left to update.
    m_pool.RemoveStaged(ws.m_all_conflicting, false, MemPoolRemovalReason::REPLACED);
}

bool MemPoolAccept::PreChecks(ATMPArgs& args, Workspace& ws)
{
    AssertLockHeld(cs_main);
    AssertLockHeld(m_pool.cs);
    const CTransactionRef& ptx = ws.m_ptx;
    const CTransaction& tx = *ptx;
    const uint256& hash = ws.m_hash;
    TxValidationState& state = args.m_state;
    CCoinsViewCache& coins_cache = ::ChainstateActive().CoinsTip();

    if (!CheckTransaction(tx, state)) return false;

    if (tx.HasZODETx() && !::ChainstateActive().IsZODEActive()) {
        return state.Invalid(TxValidationResult::TX_NOT_STANDARD, "zode-before-activation");
    }
    // The extension-block part's own checks wait until the inputs are known
    // to exist (below), and its proofs until every other check passed (at
    // the end), so that transactions with missing inputs, which nobody is
    // penalised for relaying, or that do not pay, cannot make the node
    // verify proofs under cs_main.

    if (tx.IsCoinBase()) return state.Invalid(TxValidationResult::TX_CONSENSUS, "coinbase");
    if (tx.IsHogEx()) return state.Invalid(TxValidationResult::TX_CONSENSUS, "hogex");

    std::string reason;
    if (fRequireStandard && !IsStandardTx(tx, ::fIsBareMultisigStd, ::dustRelayFee, reason)) {
        return state.Invalid(TxValidationResult::TX_NOT_STANDARD, reason);
    }

    // No transaction of 64 bytes without witness: it could pass for an
    // inner node of a merkle tree. Transactions living only in the extension
    // block have no such form.
    if (!tx.IsZODEOnly() &&
        ::GetSerializeSize(tx, PROTOCOL_VERSION | SERIALIZE_TRANSACTION_NO_WITNESS | SERIALIZE_NO_ZODE) <
            MIN_STANDARD_TX_NONWITNESS_SIZE) {
        return state.Invalid(TxValidationResult::TX_NOT_STANDARD, "tx-size-small");
    }

    // Only transactions that could be in the next block.
    if (!CheckFinalTx(tx, STANDARD_LOCKTIME_VERIFY_FLAGS)) {
        return state.Invalid(TxValidationResult::TX_PREMATURE_SPEND, "non-final");
    }

    if (m_pool.exists(GenTxid(false, hash))) {
        return state.Invalid(TxValidationResult::TX_CONFLICT, "txn-already-in-mempool");
    }

    if (!DetectConflicts(ws, state)) return false;

    LockPoints lp;
    m_view.SetBackend(m_viewmempool);

    for (const CTxInput& input : tx.GetInputs()) {
        const OutputIndex index = input.GetIndex();
        if (!coins_cache.HaveCoinInCache(index)) {
            args.m_coins_to_uncache.push_back(index);
        }
        if (!m_view.HaveCoin(index)) {
            // Outputs of its own in the coin cache mean the transaction is
            // already confirmed; else its inputs are missing or spent.
            for (const CTxOutput& output : tx.GetOutputs()) {
                if (coins_cache.HaveCoinInCache(output.GetIndex())) {
                    return state.Invalid(TxValidationResult::TX_CONFLICT, "txn-already-known");
                }
            }
            return state.Invalid(TxValidationResult::TX_MISSING_INPUTS, "bad-txns-inputs-missingorspent");
        }
    }

    if (!ZODE::Node::CheckTransaction(tx, state)) return false;

    // An extension-block output the chain holds unspent cannot be created
    // again: a block adds its outputs before it spends its inputs and
    // refuses one that is unspent, also when the pool spends it. The chain
    // has it, as it has the outputs of a confirmed transaction; a peer that
    // relayed it before it heard of the block did no wrong.
    if (tx.HasZODETx()) {
        for (const mw::Hash& output_id : tx.zode_tx.GetOutputIDs()) {
            if (coins_cache.HaveCoin(OutputIndex(output_id))) {
                return state.Invalid(TxValidationResult::TX_CONFLICT, "txn-already-known");
            }
        }
    }

    // Brings the best block into the cache.
    m_view.GetBestBlock();

    if (!CheckSequenceLocks(m_pool, tx, STANDARD_LOCKTIME_VERIFY_FLAGS, &lp)) {
        return state.Invalid(TxValidationResult::TX_PREMATURE_SPEND, "non-BIP68-final");
    }

    CAmount nFees = 0;
    if (!Consensus::CheckTxInputs(tx, state, m_view, GetSpendHeight(m_view), nFees)) return false;
    if (args.m_fee_out) *args.m_fee_out = nFees;

    const bool taproot_active =
        VersionBitsState(::ChainActive().Tip(), args.m_chainparams.GetConsensus(), Consensus::DEPLOYMENT_TAPROOT,
                         versionbitscache) == ThresholdState::ACTIVE;
    if (fRequireStandard && !AreInputsStandard(tx, m_view, taproot_active)) {
        return state.Invalid(TxValidationResult::TX_INPUTS_NOT_STANDARD, "bad-txns-nonstandard-inputs");
    }
    if (tx.HasWitness() && fRequireStandard && !IsWitnessStandard(tx, m_view)) {
        return state.Invalid(TxValidationResult::TX_WITNESS_MUTATED, "bad-witness-nonstandard");
    }

    const int64_t nSigOpsCost = GetTransactionSigOpCost(tx, m_view, STANDARD_SCRIPT_VERIFY_FLAGS);

    ws.m_modified_fees = nFees;
    m_pool.ApplyDelta(hash, ws.m_modified_fees);

    // Coinbase and peg-out outputs may become immature again in a
    // reorganisation; the pool remembers which entries spend them.
    bool fSpendsCoinbase = false;
    for (const CTxIn& txin : tx.vin) {
        const Coin& coin = m_view.AccessCoin(txin.prevout);
        if (coin.IsCoinBase() || coin.IsPegout()) {
            fSpendsCoinbase = true;
            break;
        }
    }

    ws.m_entry = std::make_unique<CTxMemPoolEntry>(ptx, nFees, args.m_accept_time, ::ChainActive().Height(),
                                                   fSpendsCoinbase, nSigOpsCost, lp);
    const size_t nSize = ws.m_entry->GetTxSize();
    const uint64_t zode_weight = ws.m_entry->GetZODEWeight();

    if (nSigOpsCost > MAX_STANDARD_TX_SIGOPS_COST) {
        return state.Invalid(TxValidationResult::TX_NOT_STANDARD, "bad-txns-too-many-sigops",
                             strprintf("%d", nSigOpsCost));
    }

    if (!args.m_bypass_limits && !CheckFeeRate(nSize, zode_weight, ws.m_modified_fees, state)) return false;

    AllowDescendantsOfConflict(ws);

    std::string errString;
    if (!m_pool.CalculateMemPoolAncestors(*ws.m_entry, ws.m_ancestors, m_limit_ancestors, m_limit_ancestor_size,
                                          m_limit_descendants, m_limit_descendant_size, errString)) {
        ws.m_ancestors.clear();
        // The carve-out: a small transaction with exactly one in-pool
        // ancestor may go one past that ancestor's descendant limits, so
        // that a counterparty cannot fill a shared parent's package and
        // block the other party's child.
        std::string dummy_err_string;
        if (nSize > EXTRA_DESCENDANT_TX_SIZE_LIMIT ||
            !m_pool.CalculateMemPoolAncestors(*ws.m_entry, ws.m_ancestors, 2, m_limit_ancestor_size,
                                              m_limit_descendants + 1,
                                              m_limit_descendant_size + EXTRA_DESCENDANT_TX_SIZE_LIMIT,
                                              dummy_err_string)) {
            return state.Invalid(TxValidationResult::TX_MEMPOOL_POLICY, "too-long-mempool-chain", errString);
        }
    }

    if (!CheckReplacement(ws, state)) return false;

    // Last, the extension-block part's balance and stealth sums, then its
    // signatures and range proofs: every check above costs integer
    // arithmetic, these cost point arithmetic (the proofs most of all), and
    // a transaction refused here pays nothing for it.
    return ZODE::Node::VerifyTransaction(tx, state);
}

bool MemPoolAccept::PolicyScriptChecks(ATMPArgs& args, Workspace& ws, PrecomputedTransactionData& txdata)
{
    const CTransaction& tx = *ws.m_ptx;
    TxValidationState& state = args.m_state;
    constexpr unsigned int scriptVerifyFlags = STANDARD_SCRIPT_VERIFY_FLAGS;

    if (!CheckInputScripts(tx, state, m_view, scriptVerifyFlags, true, false, txdata)) {
        // A transaction whose witnesses were stripped on the way must not
        // get its valid original refused for good: when it fails only for a
        // missing witness, say so, so that peers can tell.
        if (!tx.HasWitness()) {
            TxValidationState state_dummy;
            if (CheckInputScripts(tx, state_dummy, m_view, scriptVerifyFlags & ~(SCRIPT_VERIFY_WITNESS | SCRIPT_VERIFY_CLEANSTACK),
                                  true, false, txdata) &&
                !CheckInputScripts(tx, state_dummy, m_view, scriptVerifyFlags & ~SCRIPT_VERIFY_CLEANSTACK, true, false,
                                   txdata)) {
                state.Invalid(TxValidationResult::TX_WITNESS_STRIPPED, state.GetRejectReason(), state.GetDebugMessage());
            }
        }
        return false;
    }
    return true;
}

bool MemPoolAccept::ConsensusScriptChecks(ATMPArgs& args, Workspace& ws, PrecomputedTransactionData& txdata)
{
    const CTransaction& tx = *ws.m_ptx;
    const uint256& hash = ws.m_hash;
    TxValidationState& state = args.m_state;
    const CChainParams& chainparams = args.m_chainparams;

    // The flags of the next block: a pass enters the script execution cache
    // under them, where block connection finds it.
    const unsigned int currentBlockScriptVerifyFlags =
        GetBlockScriptFlags(::ChainActive().Tip(), chainparams.GetConsensus());

    // The cache entry commits only to the witness id, so the coins checked
    // must be exactly those the chain or the pool hold.
    {
        LOCK(m_pool.cs);
        const CCoinsViewCache& coins_tip = ::ChainstateActive().CoinsTip();
        for (const CTxIn& txin : tx.vin) {
            const Coin& coin = m_view.AccessCoin(txin.prevout);
            // Found unspent by the pre-checks under the same locks; a
            // refusal here must still not look like a success.
            if (coin.IsSpent()) return state.Error("bad-txns-inputs-missingorspent");
            const CTransactionRef& txFrom = m_pool.get(txin.prevout.hash);
            if (txFrom) {
                assert(txFrom->GetHash() == txin.prevout.hash);
                assert(txFrom->vout.size() > txin.prevout.n && txFrom->vout[txin.prevout.n] == coin.out);
            } else {
                [[maybe_unused]] const Coin& coinFromDisk = coins_tip.AccessCoin(txin.prevout);
                assert(!coinFromDisk.IsSpent());
                assert(coinFromDisk.out == coin.out);
            }
        }
    }

    if (!CheckInputScripts(tx, state, m_view, currentBlockScriptVerifyFlags, true, true, txdata)) {
        return error("%s: BUG! PLEASE REPORT THIS! CheckInputScripts failed against latest-block but not STANDARD flags %s, %s",
                     __func__, hash.ToString(), state.ToString());
    }
    return true;
}

bool MemPoolAccept::Finalize(ATMPArgs& args, Workspace& ws)
{
    AssertLockHeld(cs_main);
    AssertLockHeld(m_pool.cs);
    const uint256& hash = ws.m_hash;
    TxValidationState& state = args.m_state;

    EvictConflicts(args, ws);

    // Only transactions whose confirmation time means something feed the
    // fee estimator: not re-admitted ones, not replacements, not children
    // of pool transactions, and none while the node is catching up.
    const bool validForFeeEstimation = !args.m_bypass_limits && !ws.m_replacement_transaction &&
                                       IsCurrentForFeeEstimation() && m_pool.HasNoInputsOf(*ws.m_ptx);

    m_pool.addUnchecked(*ws.m_entry, ws.m_ancestors, validForFeeEstimation);

    if (!args.m_bypass_limits) {
        LimitMempoolSize(m_pool, MaxMempoolBytes(), MempoolExpiry());
        if (!m_pool.exists(GenTxid(false, hash))) {
            return state.Invalid(TxValidationResult::TX_MEMPOOL_POLICY, "mempool full");
        }
    }
    return true;
}

bool MemPoolAccept::AcceptSingleTransaction(const CTransactionRef& ptx, ATMPArgs& args)
{
    AssertLockHeld(cs_main);
    LOCK(m_pool.cs);

    Workspace ws(ptx);
    if (!PreChecks(args, ws)) return false;

    // One set of precomputed signature-hash data serves both script passes.
    PrecomputedTransactionData txdata;
    if (!PolicyScriptChecks(args, ws, txdata)) return false;
    if (!ConsensusScriptChecks(args, ws, txdata)) return false;

    if (args.m_test_accept) return true;

    if (!Finalize(args, ws)) return false;

    GetMainSignals().TransactionAddedToMempool(ptx, m_pool.GetAndIncrementSequence());
    return true;
}

}  // namespace

bool AcceptToMemoryPoolWithTime(const CChainParams& chainparams, CTxMemPool& pool, TxValidationState& state,
                                const CTransactionRef& tx, int64_t nAcceptTime,
                                std::list<CTransactionRef>* plTxnReplaced, bool bypass_limits, bool test_accept,
                                CAmount* fee_out)
{
    AssertLockHeld(cs_main);
    std::vector<OutputIndex> coins_to_uncache;
    MemPoolAccept::ATMPArgs args{chainparams, state,           nAcceptTime, plTxnReplaced, bypass_limits,
                                 coins_to_uncache, test_accept, fee_out};
    const bool res = MemPoolAccept(pool).AcceptSingleTransaction(tx, args);
    if (!res) {
        // A flood of invalid transactions must not grow the coin cache: drop
        // what they brought in. Coins a pool transaction spends stay.
        for (const OutputIndex& index : coins_to_uncache) {
            ::ChainstateActive().CoinsTip().Uncache(index);
        }
    }
    // The coin cache may have grown past its budget on the way.
    BlockValidationState state_dummy;
    ::ChainstateActive().FlushStateToDisk(chainparams, state_dummy, FlushStateMode::PERIODIC);
    return res;
}

bool AcceptToMemoryPool(CTxMemPool& pool, TxValidationState& state, const CTransactionRef& tx,
                        std::list<CTransactionRef>* plTxnReplaced, bool bypass_limits, bool test_accept,
                        CAmount* fee_out)
{
    const CChainParams& chainparams = Params();
    return AcceptToMemoryPoolWithTime(chainparams, pool, state, tx, GetTime(), plTxnReplaced, bypass_limits,
                                      test_accept, fee_out);
}

// ---------------------------------------------------------------------------
// The memory-pool file

bool LoadMempool(CTxMemPool& pool)
{
    const CChainParams& chainparams = Params();
    const int64_t nExpiryTimeout = gArgs.GetArg("-mempoolexpiry", DEFAULT_MEMPOOL_EXPIRY) * 60 * 60;
    FILE* filestr = fsbridge::fopen(GetDataDir() / "mempool.dat", "rb");
    CAutoFile file(filestr, SER_DISK, CLIENT_VERSION);
    if (file.IsNull()) {
        LogPrintf("Failed to open mempool file from disk. Continuing anyway.\n");
        return false;
    }

    int64_t count = 0;
    int64_t expired = 0;
    int64_t failed = 0;
    int64_t already_there = 0;
    int64_t unbroadcast = 0;
    const int64_t nNow = GetTime();

    try {
        uint64_t version;
        file >> version;
        if (version != MEMPOOL_DUMP_VERSION) return false;
        uint64_t num;
        file >> num;
        while (num--) {
            CTransactionRef tx;
            int64_t nTime;
            int64_t nFeeDelta;
            file >> tx;
            file >> nTime;
            file >> nFeeDelta;

            // The delta holds whether or not the transaction gets in. A
            // damaged file may give one transaction deltas whose total
            // leaves the 64-bit range: that one is left out.
            CAmount amountdelta = nFeeDelta;
            if (amountdelta && !pool.PrioritiseTransaction(tx->GetHash(), amountdelta)) {
                LogPrintf("Imported mempool transaction %s: fee delta %d out of range, ignored\n",
                          tx->GetHash().ToString(), amountdelta);
            }

            TxValidationState state;
            if (nTime > nNow - nExpiryTimeout) {  // the file's time may be anything: no sum that overflows
                LOCK(cs_main);
                AcceptToMemoryPoolWithTime(chainparams, pool, state, tx, nTime, nullptr, /*bypass_limits=*/false,
                                           /*test_accept=*/false);
                if (state.IsValid()) {
                    ++count;
                } else if (pool.exists(GenTxid(false, tx->GetHash()))) {
                    // Added by an earlier load or through the network.
                    ++already_there;
                } else {
                    ++failed;
                }
            } else {
                ++expired;
            }
            if (ShutdownRequested()) return false;
        }

        std::map<uint256, CAmount> mapDeltas;
        file >> mapDeltas;
        for (const auto& i : mapDeltas) {
            if (!pool.PrioritiseTransaction(i.first, i.second)) {
                LogPrintf("Imported mempool delta for %s: %d out of range, ignored\n", i.first.ToString(), i.second);
            }
        }

        // Files of older nodes end here.
        std::set<uint256> unbroadcast_txids;
        try {
            file >> unbroadcast_txids;
        } catch (const std::exception&) {
            unbroadcast_txids.clear();
        }
        unbroadcast = unbroadcast_txids.size();
        for (const uint256& txid : unbroadcast_txids) {
            // Only transactions that made it back in wait for broadcast.
            pool.AddUnbroadcastTx(txid);
        }
    } catch (const std::exception& e) {
        LogPrintf("Failed to deserialize mempool data on disk: %s. Continuing anyway.\n", e.what());
        return false;
    }

    LogPrintf("Imported mempool transactions from disk: %i succeeded, %i failed, %i expired, %i already there, %i waiting for initial broadcast\n",
              count, failed, expired, already_there, unbroadcast);
    return true;
}

bool DumpMempool(const CTxMemPool& pool)
{
    const int64_t start = GetTimeMicros();

    // Two dumps write the same temporary file.
    static Mutex dump_mutex;
    LOCK(dump_mutex);

    std::map<uint256, CAmount> mapDeltas;
    std::vector<TxMempoolInfo> vinfo;
    std::set<uint256> unbroadcast_txids;
    {
        LOCK(pool.cs);
        for (const auto& i : pool.mapDeltas) {
            mapDeltas[i.first] = i.second;
        }
        vinfo = pool.infoAll();
        unbroadcast_txids = pool.GetUnbroadcastTxs();
    }

    const int64_t mid = GetTimeMicros();

    try {
        const fs::path temp_path = GetDataDir() / "mempool.dat.new";
        FILE* filestr = fsbridge::fopen(temp_path, "wb");
        if (!filestr) return false;

        CAutoFile file(filestr, SER_DISK, CLIENT_VERSION);

        const uint64_t version = MEMPOOL_DUMP_VERSION;
        file << version;

        file << static_cast<uint64_t>(vinfo.size());
        for (const TxMempoolInfo& i : vinfo) {
            file << i.tx;
            file << static_cast<int64_t>(i.m_time.count());
            file << static_cast<int64_t>(i.nFeeDelta);
            // A pool transaction carries its delta in its own entry.
            mapDeltas.erase(i.tx->GetHash());
        }

        file << mapDeltas;

        LogPrintf("Writing %d unbroadcast transactions to disk.\n", unbroadcast_txids.size());
        file << unbroadcast_txids;

        if (!FileCommit(file.Get())) throw std::runtime_error("FileCommit failed");
        file.fclose();
        // The old file stays until the new one is complete and synced; a
        // rename that fails leaves it, and the dump must say it failed.
        if (!RenameOver(temp_path, GetDataDir() / "mempool.dat")) {
            throw std::runtime_error("Rename failed");
        }
        const int64_t last = GetTimeMicros();
        LogPrintf("Dumped mempool: %gs to copy, %gs to dump\n", (mid - start) * MICRO, (last - mid) * MICRO);
    } catch (const std::exception& e) {
        LogPrintf("Failed to dump mempool: %s. Continuing anyway.\n", e.what());
        return false;
    }
    return true;
}

void CChainState::LoadMempool(const ArgsManager& args)
{
    if (args.GetArg("-persistmempool", DEFAULT_PERSIST_MEMPOOL)) {
        ::LoadMempool(m_mempool);
    }
    m_mempool.SetIsLoaded(!ShutdownRequested());
}
