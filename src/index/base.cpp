#include <index/base.h>

#include <chain.h>
#include <chainparams.h>
#include <logging.h>
#include <node/blockstorage.h>
#include <tinyformat.h>
#include <util/process.h>
#include <util/time.h>
#include <validation.h>

#include <cassert>
#include <stdexcept>
#include <string>

namespace {

//! The locator of the index's best block.
constexpr uint8_t DB_BEST_BLOCK{'B'};

//! Stops the node over a failure the index cannot work around: warning, log
//! line "*** <message>", the generic error box and a shutdown request.
template <typename... Args>
void FatalError(const char* fmt, const Args&... args)
{
    AbortNode(tfm::format(fmt, args...));
}

//! Runs one write of the index. A write that the database or a file refuses
//! (a full disk, an I/O error) throws; here it is a failed write like any
//! other, which the caller handles, rather than an exception that would end
//! the thread that runs it (the scheduler's, or the index's own).
//! Not analysed: write may need a lock that this generic helper cannot name
//! (the callers' lambdas state it).
template <typename Write>
bool Written(Write&& write) NO_THREAD_SAFETY_ANALYSIS
{
    try {
        return write();
    } catch (const std::runtime_error& e) {
        LogPrintf("%s\n", e.what());
        return false;
    }
}

//! The block after `pindex_prev` that the index should write next: the
//! genesis block when it holds none, else the successor on the active chain
//! of its best block, or of the fork point when that left the active chain.
//! Null when the index has reached the tip.
const CBlockIndex* NextSyncBlock(const CBlockIndex* pindex_prev) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    AssertLockHeld(cs_main);
    const CChain& chain = ChainActive();
    if (!pindex_prev) return chain.Genesis();

    if (const CBlockIndex* pindex = chain.Next(pindex_prev)) return pindex;

    const CBlockIndex* fork = chain.FindFork(pindex_prev);
    return fork ? chain.Next(fork) : nullptr;
}

}  // namespace

BaseIndex::DB::DB(const fs::path& path, size_t n_cache_size, bool f_memory, bool f_wipe, bool f_obfuscate)
    : CDBWrapper(path, n_cache_size, f_memory, f_wipe, f_obfuscate)
{
}

bool BaseIndex::DB::ReadBestBlock(CBlockLocator& locator) const
{
    const bool success = Read(DB_BEST_BLOCK, locator);
    if (!success) locator.SetNull();
    return success;
}

void BaseIndex::DB::WriteBestBlock(CDBBatch& batch, const CBlockLocator& locator)
{
    batch.Write(DB_BEST_BLOCK, locator);
}

BaseIndex::~BaseIndex()
{
    Interrupt();
    Stop();
}

bool BaseIndex::Init()
{
    CBlockLocator locator;
    GetDB().ReadBestBlock(locator);

    LOCK(cs_main);
    const CBlockIndex* best = locator.IsNull() ? nullptr : FindForkInGlobalIndex(ChainActive(), locator);
    m_best_block_index = best;
    // A new index on an empty chain is synced from the start: both are null.
    m_synced = best == ChainActive().Tip();
    return true;
}

void BaseIndex::ThreadSync()
{
    const CBlockIndex* pindex = m_best_block_index.load();
    if (!m_synced) {
        const Consensus::Params& consensus_params = Params().GetConsensus();
        int64_t last_log_time = 0;
        while (true) {
            LOCK(m_cs_index);
            if (m_interrupt) {
                Commit();
                return;
            }

            const CBlockIndex* pindex_next;
            {
                LOCK(cs_main);
                pindex_next = NextSyncBlock(pindex);
                if (!pindex_next) {
                    // The hand-over. Validation connects blocks under cs_main,
                    // so every block connected from now on reaches the index
                    // as BlockConnected, which waits for m_cs_index and so
                    // for the commit below.
                    m_best_block_index = pindex;
                    m_synced = true;
                }
            }
            if (!pindex_next) {
                Commit();
                break;
            }

            // The chain was reorganised under the loop: go back to the fork.
            // Rewind takes cs_main after m_cs_index, so it runs after
            // cs_main is released.
            const auto rewind = [&]() EXCLUSIVE_LOCKS_REQUIRED(m_cs_index) {
                return Rewind(pindex, pindex_next->pprev);
            };
            if (pindex_next->pprev != pindex && !Written(rewind)) {
                FatalError("%s: Failed to rewind index %s to a previous chain tip", __func__, GetName());
                return;
            }

            const int64_t current_time = GetTime();
            if (last_log_time + SYNC_LOG_INTERVAL < current_time) {
                LogPrintf("Syncing %s with block chain from height %d\n", GetName(), pindex_next->nHeight);
                // Also the locator's interval: both share this clock.
                Commit();
                last_log_time = current_time;
            }

            CBlock block;
            if (!ReadBlockFromDisk(block, pindex_next, consensus_params)) {
                FatalError("%s: Failed to read block %s from disk", __func__, pindex_next->GetBlockHash().ToString());
                return;
            }
            if (!Written([&]() EXCLUSIVE_LOCKS_REQUIRED(m_cs_index) { return WriteBlock(block, pindex_next); })) {
                FatalError("%s: Failed to write block %s to index database", __func__,
                           pindex_next->GetBlockHash().ToString());
                return;
            }
            m_best_block_index = pindex_next;
            pindex = pindex_next;
        }
    }

    if (pindex) {
        LogPrintf("%s is enabled at height %d\n", GetName(), pindex->nHeight);
    } else {
        LogPrintf("%s is enabled\n", GetName());
    }
}

bool BaseIndex::Commit()
{
    CDBBatch batch(GetDB());
    const auto commit = [&]() EXCLUSIVE_LOCKS_REQUIRED(m_cs_index) {
        return CommitInternal(batch) && GetDB().WriteBatch(batch);
    };
    if (!Written(commit)) {
        return error("%s: Failed to commit latest %s state", __func__, GetName());
    }
    return true;
}

bool BaseIndex::CommitInternal(CDBBatch& batch)
{
    const CBlockIndex* best = m_best_block_index.load();
    // CChain::GetLocator of null would describe the active tip: an index
    // that holds no block stores the empty locator.
    CBlockLocator locator;
    if (best) {
        LOCK(cs_main);
        locator = ChainActive().GetLocator(best);
    }
    GetDB().WriteBestBlock(batch, locator);
    return true;
}

bool BaseIndex::Rewind(const CBlockIndex* current_tip, const CBlockIndex* new_tip)
{
    assert(current_tip == m_best_block_index.load());
    assert(current_tip->GetAncestor(new_tip->nHeight) == new_tip);

    // The best block is moved before the commit so that the stored locator
    // describes the new tip.
    m_best_block_index = new_tip;
    if (!Commit()) {
        m_best_block_index = current_tip;
        return false;
    }
    return true;
}

void BaseIndex::BlockConnected(const std::shared_ptr<const CBlock>& block, const CBlockIndex* pindex)
{
    if (!m_synced) return;

    LOCK(m_cs_index);
    const CBlockIndex* best_block_index = m_best_block_index.load();
    if (!best_block_index) {
        if (pindex->nHeight != 0) {
            FatalError("%s: First block connected is not the genesis block (height=%d)", __func__,
                       pindex->nHeight);
            return;
        }
    } else {
        // Events queued before the hand-over, or of a branch abandoned since,
        // may name blocks that do not extend the index's chain. The genesis
        // block, which has no parent, can only be such a stale event here.
        if (!pindex->pprev || best_block_index->GetAncestor(pindex->nHeight - 1) != pindex->pprev) {
            LogPrintf("%s: WARNING: Block %s does not connect to an ancestor of known best chain (tip=%s); not "
                      "updating index\n",
                      __func__, pindex->GetBlockHash().ToString(), best_block_index->GetBlockHash().ToString());
            return;
        }
        const auto rewind = [&]() EXCLUSIVE_LOCKS_REQUIRED(m_cs_index) {
            return Rewind(best_block_index, pindex->pprev);
        };
        if (best_block_index != pindex->pprev && !Written(rewind)) {
            FatalError("%s: Failed to rewind index %s to a previous chain tip", __func__, GetName());
            return;
        }
    }

    if (!Written([&]() EXCLUSIVE_LOCKS_REQUIRED(m_cs_index) { return WriteBlock(*block, pindex); })) {
        FatalError("%s: Failed to write block %s to index", __func__, pindex->GetBlockHash().ToString());
        return;
    }
    // The locator reaches the disk with the next ChainStateFlushed.
    m_best_block_index = pindex;
}

void BaseIndex::ChainStateFlushed(const CBlockLocator& locator)
{
    if (!m_synced) return;
    // Nothing was flushed up to any block.
    if (locator.IsNull()) return;

    const uint256& locator_tip_hash = locator.vHave.front();
    const CBlockIndex* locator_tip_index = WITH_LOCK(cs_main, return LookupBlockIndex(locator_tip_hash));
    if (!locator_tip_index) {
        FatalError("%s: First block (hash=%s) in locator was not found", __func__, locator_tip_hash.ToString());
        return;
    }

    LOCK(m_cs_index);
    const CBlockIndex* best_block_index = m_best_block_index.load();
    // An index that holds no block yet has nothing to commit: its stored
    // locator is already the empty one.
    if (!best_block_index) return;

    // Events of a chain abandoned since may still be queued; the stored
    // locator only ever describes the index's own chain.
    if (best_block_index->GetAncestor(locator_tip_index->nHeight) != locator_tip_index) {
        LogPrintf("%s: WARNING: Locator contains block (hash=%s) not on known best chain (tip=%s); not writing "
                  "index locator\n",
                  __func__, locator_tip_hash.ToString(), best_block_index->GetBlockHash().ToString());
        return;
    }

    // The stored locator is that of the index's own best block; a failure is
    // logged, and a later commit stores the state.
    Commit();
}

bool BaseIndex::BlockUntilSyncedToCurrentChain() const
{
    AssertLockNotHeld(cs_main);

    if (!m_synced) return false;

    {
        // The event queue is drained only when the index is behind the tip.
        LOCK(cs_main);
        const CBlockIndex* chain_tip = ChainActive().Tip();
        const CBlockIndex* best_block_index = m_best_block_index.load();
        if (best_block_index && chain_tip && best_block_index->GetAncestor(chain_tip->nHeight) == chain_tip) {
            return true;
        }
    }

    LogPrintf("%s: %s is catching up on block notifications\n", __func__, GetName());
    SyncWithValidationInterfaceQueue();
    return true;
}

void BaseIndex::Interrupt()
{
    m_interrupt();
}

void BaseIndex::Start()
{
    // Registered before Init, so that no block connected after Init marks
    // the index synced is missed.
    RegisterValidationInterface(this);

    bool initialized;
    {
        LOCK(m_cs_index);
        initialized = Init();
    }
    if (!initialized) {
        FatalError("%s: %s failed to initialize", __func__, GetName());
        return;
    }

    m_thread_sync = std::thread([this] { TraceThread(GetName(), [this] { ThreadSync(); }); });
}

void BaseIndex::Stop()
{
    UnregisterValidationInterface(this);

    if (m_thread_sync.joinable()) {
        m_thread_sync.join();
    }
}

IndexSummary BaseIndex::GetSummary() const
{
    IndexSummary summary{};
    summary.name = GetName();
    summary.synced = m_synced;
    const CBlockIndex* best = m_best_block_index.load();
    summary.best_block_height = best ? best->nHeight : -1;
    return summary;
}
