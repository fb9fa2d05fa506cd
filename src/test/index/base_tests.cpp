// The index framework on a real chain: catching up on its own thread, the
// hand-over to validation events, resuming from the stored locator,
// reorganisations before and after the hand-over, stale events, and failed
// commits.

#include <index/base.h>

#include <chain.h>
#include <chainparams.h>
#include <dbwrapper.h>
#include <node/blockstorage.h>
#include <primitives/block.h>
#include <shutdown.h>
#include <sync.h>
#include <test/index/index_test_util.h>
#include <test/log_capture.h>
#include <test/util/chain_fixture.h>
#include <test/util/timeout.h>
#include <validation.h>
#include <validationinterface.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using index_test::AtHeight;
using index_test::MineBranch;
using index_test::WaitForSync;
using index_test::WaitUntil;

/** An index that stores nothing of its own and records what the framework
 *  asks of it. */
class TestIndex final : public BaseIndex
{
public:
    using BaseIndex::DB;
    using BaseIndex::BlockConnected;
    using BaseIndex::ChainStateFlushed;

    // Opens the database with a cache of 1 << 20 bytes (1 MiB). The index owns it alone, so
    // destroying the index also closes the database, and the same path can then be opened again.
    explicit TestIndex(const fs::path& path) : m_db(std::make_unique<DB>(path, 1 << 20)) {}
    // Stops here and not only in the base class: the sync thread and the event callbacks use the
    // overrides, the hooks and m_db, which are gone once this destructor has finished.
    ~TestIndex() override { Stop(); }

    //! Runs inside WriteBlock (on the writing thread) before it returns.
    std::function<void(const CBlockIndex*)> on_write;
    //! Makes CommitInternal fail.
    std::atomic<bool> fail_commit{false};
    //! Runs inside CommitInternal (on the committing thread) first.
    std::function<void()> on_commit;
    //! Set when WriteBlock or Rewind ran while a commit was under way.
    std::atomic<bool> overlapped{false};

    // Returns a copy made under m_mutex, because the sync thread or the event thread may be
    // appending while a test reads.
    std::vector<const CBlockIndex*> Written() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_written;
    }
    std::vector<std::pair<const CBlockIndex*, const CBlockIndex*>> Rewinds() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_rewinds;
    }
    DB& Database() const { return *m_db; }

protected:
    // Records the block first and then runs the hook, so a block whose hook throws still appears
    // in Written(). The hook runs after m_mutex is released, so it can block for long without
    // holding up a test that calls Written().
    bool WriteBlock(const CBlock& block, const CBlockIndex* pindex) override EXCLUSIVE_LOCKS_REQUIRED(m_cs_index)
    {
        EXPECT_EQ(block.GetHash(), pindex->GetBlockHash());
        if (m_committing) overlapped = true;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_written.push_back(pindex);
        }
        if (on_write) on_write(pindex);
        return true;
    }
    // Records the pair (old tip, fork block) and leaves the work to the base class, whose result
    // is passed on. A rewind that fails is therefore recorded as well.
    bool Rewind(const CBlockIndex* current_tip, const CBlockIndex* new_tip) override
        EXCLUSIVE_LOCKS_REQUIRED(m_cs_index)
    {
        if (m_committing) overlapped = true;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_rewinds.emplace_back(current_tip, new_tip);
        }
        return BaseIndex::Rewind(current_tip, new_tip);
    }
    // m_committing stays set from before the hook until the base commit returns, so a slow
    // on_commit widens the window in which an overlapping WriteBlock or Rewind is noticed. The
    // fail_commit case returns before the flag is set.
    bool CommitInternal(CDBBatch& batch) override EXCLUSIVE_LOCKS_REQUIRED(m_cs_index)
    {
        if (fail_commit) return false;
        m_committing = true;
        if (on_commit) on_commit();
        const bool result = BaseIndex::CommitInternal(batch);
        m_committing = false;
        return result;
    }
    DB& GetDB() const override { return *m_db; }
    const char* GetName() const override { return "test index"; }

private:
    const std::unique_ptr<DB> m_db;
    // Atomic so that a write on another thread can see a commit under way even if the two do not
    // share a lock, which is the case the overlap check looks for.
    std::atomic<bool> m_committing{false};
    mutable std::mutex m_mutex;
    std::vector<const CBlockIndex*> m_written;
    std::vector<std::pair<const CBlockIndex*, const CBlockIndex*>> m_rewinds;
};

class IndexFrameworkTest : public ::testing::Test
{
protected:
    test::ChainFixture chain;
    // Must stay below chain, since members are initialised in order of declaration and this one
    // asks the fixture for its data directory.
    const fs::path path = chain.DataDir() / "indexes" / "test";

    //! The locator stored in the index database at `path` (index closed).
    CBlockLocator StoredLocator()
    {
        // LevelDB lets a database be open only once at a time, so the index must be destroyed
        // first. If nothing can be read, the callers' IsNull check is what reports it.
        TestIndex::DB db(path, 1 << 20);
        CBlockLocator locator;
        db.ReadBestBlock(locator);
        return locator;
    }

    static std::vector<int> Heights(const std::vector<const CBlockIndex*>& entries)
    {
        std::vector<int> heights;
        for (const CBlockIndex* entry : entries) heights.push_back(entry->nHeight);
        return heights;
    }
};

// Both ends are included: Range(0, 5) gives six heights, and a last below first gives an empty
// vector.
std::vector<int> Range(int first, int last)
{
    std::vector<int> out;
    for (int h = first; h <= last; ++h) out.push_back(h);
    return out;
}

TEST_F(IndexFrameworkTest, CatchesUpFromGenesisThenFollowsTheChain)
{
    chain.MineBlocks(5);

    // Installed before the index starts, so that the first lines of the sync thread are captured
    // too.
    LogCapture log;
    auto index = std::make_unique<TestIndex>(path);
    const IndexSummary before = index->GetSummary();
    EXPECT_EQ(before.name, "test index");
    EXPECT_FALSE(before.synced);
    // -1 stands for no best block; 0 would mean that the genesis block is already indexed.
    EXPECT_EQ(before.best_block_height, -1);

    index->Start();
    WaitForSync(chain, *index);
    EXPECT_TRUE(log.Contains("Syncing test index with block chain from height 0\n"));
    // The thread logs this after its last commit, once the index is synced.
    EXPECT_TRUE(WaitUntil([&] { return log.Contains("test index is enabled at height 5\n"); }));
    // Five mined blocks make six writes, as the genesis block is indexed too.
    EXPECT_EQ(Heights(index->Written()), Range(0, 5));

    // After the hand-over, blocks arrive as events.
    chain.MineBlocks(3);
    EXPECT_EQ(Heights(index->Written()), Range(0, 8));
    const IndexSummary after = index->GetSummary();
    EXPECT_TRUE(after.synced);
    EXPECT_EQ(after.best_block_height, 8);
    EXPECT_TRUE(index->BlockUntilSyncedToCurrentChain());
    EXPECT_TRUE(index->Rewinds().empty());

    // A flush commits the index's own locator.
    {
        LOCK(cs_main);
        ChainstateActive().ForceFlushStateToDisk();
    }
    // The flush reaches the index as a queued event. Without this wait the index could be
    // destroyed before it has written its locator.
    chain.SyncEvents();
    index.reset();
    const CBlockLocator stored = StoredLocator();
    ASSERT_FALSE(stored.IsNull());
    // A locator lists its newest block first, so the front entry is the block the index had
    // reached.
    EXPECT_EQ(stored.vHave.front(), chain.Tip()->GetBlockHash());
}

TEST_F(IndexFrameworkTest, InterruptedCatchUpResumesAtTheNextBlock)
{
    chain.MineBlocks(20);

    {
        LogCapture log;
        TestIndex index(path);
        // Runs on the sync thread inside WriteBlock for block 7. That write still completes, and
        // the thread notices the interrupt before it takes block 8, hence heights 0 to 7 below.
        index.on_write = [&](const CBlockIndex* pindex) {
            if (pindex->nHeight == 7) index.Interrupt();
        };
        index.Start();
        index.Stop();  // joins the thread, which commits and ends
        EXPECT_EQ(Heights(index.Written()), Range(0, 7));
        EXPECT_FALSE(index.GetSummary().synced);
        for (const std::string& line : log.Lines()) {
            EXPECT_EQ(line.find("is enabled"), std::string::npos) << line;
        }
    }
    const CBlockLocator stored = StoredLocator();
    ASSERT_FALSE(stored.IsNull());
    EXPECT_EQ(stored.vHave.front(), AtHeight(7)->GetBlockHash());

    LogCapture log;
    // A new object starts with an empty record, so Range(8, 20) shows that none of the blocks 0 to
    // 7 was indexed a second time.
    TestIndex index(path);
    index.Start();
    WaitForSync(chain, index);
    EXPECT_EQ(Heights(index.Written()), Range(8, 20));
    EXPECT_TRUE(log.Contains("Syncing test index with block chain from height 8\n"));
    // The thread logs this after its last commit, once the index is synced.
    EXPECT_TRUE(WaitUntil([&] { return log.Contains("test index is enabled at height 20\n"); }));
}

TEST_F(IndexFrameworkTest, StoredLocatorOffTheChainResumesFromTheForkPoint)
{
    chain.MineBlocks(6);
    {
        TestIndex index(path);
        index.Start();
        WaitForSync(chain, index);
        index.Stop();
    }
    // While the index is stopped, blocks 5 and 6 leave the chain.
    const std::vector<const CBlockIndex*> branch = MineBranch(chain, AtHeight(4), 3);
    // Three blocks on block 4 reach height 7, past the old tip at height 6, so the branch becomes
    // the active chain.
    ASSERT_EQ(chain.Tip(), branch.back());

    TestIndex index(path);
    index.Start();
    WaitForSync(chain, index);
    // The index starts at the fork, block 4, instead of at the lost block 6, so there is nothing
    // to rewind and only the three branch blocks are written.
    EXPECT_TRUE(index.Rewinds().empty());
    EXPECT_EQ(index.Written(), branch);
}

TEST_F(IndexFrameworkTest, ReorganisationDuringCatchUpRewindsToTheFork)
{
    chain.MineBlocks(10);
    // Taken before the reorganisation, because AtHeight(5) gives the replacement block afterwards.
    const CBlockIndex* const old_fifth = AtHeight(5);

    std::mutex mutex;
    std::condition_variable cv;
    bool paused = false;
    bool released = false;

    TestIndex index(path);
    // Holds the sync thread inside the write of the old block 5. The test compares pointers, so
    // the new block at height 5 passes straight through. The wait has a limit, so that a test that
    // fails early does not leave the thread blocked for good when the index is stopped.
    index.on_write = [&](const CBlockIndex* pindex) {
        if (pindex != old_fifth) return;
        std::unique_lock<std::mutex> lock(mutex);
        paused = true;
        cv.notify_all();
        cv.wait_for(lock, test::Scaled(std::chrono::seconds{120}), [&] { return released; });
    };
    index.Start();
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, test::Scaled(std::chrono::seconds{120}), [&] { return paused; }));
    }

    // Blocks 4 to 10 are replaced while the index sits at block 5.
    const std::vector<const CBlockIndex*> branch = MineBranch(chain, AtHeight(3), 9);
    // Nine blocks on block 3 reach height 12 and overtake the old tip at 10.
    ASSERT_EQ(chain.Tip(), branch.back());
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
    }
    cv.notify_all();
    WaitForSync(chain, index);

    const auto rewinds = index.Rewinds();
    ASSERT_EQ(rewinds.size(), 1u);
    EXPECT_EQ(rewinds[0].first, old_fifth);
    EXPECT_EQ(rewinds[0].second, AtHeight(3));

    const std::vector<const CBlockIndex*> written = index.Written();
    // Heights 0 to 5 of the old chain make six writes, followed by the nine branch blocks from
    // height 4 on, 15 in all. Blocks 4 and 5 of the old chain stay in the record, since it lists
    // calls and is not cut by a rewind.
    ASSERT_EQ(written.size(), 6u + branch.size());
    EXPECT_EQ(written[5], old_fifth);
    EXPECT_EQ(std::vector<const CBlockIndex*>(written.begin() + 6, written.end()), branch);
    EXPECT_EQ(index.GetSummary().best_block_height, branch.back()->nHeight);
}

TEST_F(IndexFrameworkTest, NewBranchAfterTheHandOverRewindsInBlockConnected)
{
    chain.MineBlocks(10);
    TestIndex index(path);
    index.Start();
    WaitForSync(chain, index);
    const CBlockIndex* const old_tip = chain.Tip();

    // The branch has heights 9, 10 and 11, so it wins over the old tip at 10. The index must go
    // back from 10 to 8 in a single rewind before it writes the three new blocks.
    const std::vector<const CBlockIndex*> branch = MineBranch(chain, AtHeight(8), 3);
    chain.SyncEvents();

    const auto rewinds = index.Rewinds();
    ASSERT_EQ(rewinds.size(), 1u);
    EXPECT_EQ(rewinds[0].first, old_tip);
    EXPECT_EQ(rewinds[0].second, AtHeight(8));
    const std::vector<const CBlockIndex*> written = index.Written();
    EXPECT_EQ(std::vector<const CBlockIndex*>(written.end() - 3, written.end()), branch);
    EXPECT_EQ(index.GetSummary().best_block_height, 11);
    EXPECT_TRUE(index.BlockUntilSyncedToCurrentChain());
}

TEST_F(IndexFrameworkTest, EventsWaitForTheHandOverCommit)
{
    chain.MineBlocks(5);

    // The sync thread's last commit, made once the index is synced, takes
    // its time; a block connected meanwhile must wait for it.
    std::mutex mutex;
    std::condition_variable cv;
    bool handing_over = false;
    TestIndex index(path);
    index.on_commit = [&] {
        // Skips the commits made before the index counts as synced, and any commit after the first
        // one that was delayed.
        if (!index.GetSummary().synced || handing_over) return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            handing_over = true;
        }
        cv.notify_all();
        // Sleeps after the mutex is released, so the test can wake and mine while this commit is
        // still open. A block event that did not wait would then find m_committing set and raise
        // overlapped.
        std::this_thread::sleep_for(std::chrono::milliseconds{500});
    };
    index.Start();
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, test::Scaled(std::chrono::seconds{120}), [&] { return handing_over; }));
    }
    chain.Mine();  // returns once its events were delivered
    WaitForSync(chain, index);

    EXPECT_FALSE(index.overlapped);
    EXPECT_EQ(Heights(index.Written()), Range(0, 6));
}

TEST_F(IndexFrameworkTest, EventsOffTheIndexChainOnlyWarn)
{
    chain.MineBlocks(10);
    // A side branch that never becomes active: 6' on block 5, 7' on 6'.
    const std::vector<const CBlockIndex*> side = MineBranch(chain, AtHeight(5), 2);
    // The side branch ends at height 7, below the tip at 10, so its blocks are stored without
    // becoming active.
    ASSERT_EQ(chain.Height(), 10);
    ASSERT_NE(chain.Tip(), side.back());

    TestIndex index(path);
    std::atomic<int> batches{0};
    // Counts the batches written to the index database. Syncing writes some as well, so the checks
    // below compare against a count taken just before the calls.
    index.Database().TEST_SetWriteObserver([&](const leveldb::WriteBatch&, bool) { ++batches; });
    index.Start();
    WaitForSync(chain, index);
    const std::string tip = chain.Tip()->GetBlockHash().ToString();
    const size_t written = index.Written().size();

    LogCapture log;
    CBlock side_block;
    ASSERT_TRUE(ReadBlockFromDisk(side_block, side[1], chain.Params().GetConsensus()));
    // Calls the handler directly, as a stale event would. The parent of this block is the side
    // block at height 6, which is not an ancestor of the index's tip.
    index.BlockConnected(std::make_shared<const CBlock>(side_block), side[1]);
    EXPECT_TRUE(log.Contains(strprintf("BlockConnected: WARNING: Block %s does not connect to an ancestor of known "
                                       "best chain (tip=%s); not updating index\n",
                                       side[1]->GetBlockHash().ToString(), tip)));

    // A late event for the genesis block, already indexed.
    index.BlockConnected(std::make_shared<const CBlock>(chain.Params().GenesisBlock()), AtHeight(0));
    EXPECT_TRUE(log.Contains(strprintf("BlockConnected: WARNING: Block %s does not connect to an ancestor of known "
                                       "best chain (tip=%s); not updating index\n",
                                       AtHeight(0)->GetBlockHash().ToString(), tip)));
    EXPECT_EQ(index.Written().size(), written);
    EXPECT_TRUE(index.Rewinds().empty());

    const int before = batches;
    index.ChainStateFlushed(CBlockLocator({side[1]->GetBlockHash()}));
    EXPECT_TRUE(log.Contains(strprintf("ChainStateFlushed: WARNING: Locator contains block (hash=%s) not on known "
                                       "best chain (tip=%s); not writing index locator\n",
                                       side[1]->GetBlockHash().ToString(), tip)));
    // A null locator names no block and must not cause a commit. The count is compared after both
    // calls, so it covers the side-branch locator too.
    index.ChainStateFlushed(CBlockLocator());
    EXPECT_EQ(batches, before);

    // A locator of an ancestor commits the index's own best block.
    index.ChainStateFlushed(CBlockLocator({AtHeight(8)->GetBlockHash()}));
    EXPECT_EQ(batches, before + 1);
    CBlockLocator stored;
    ASSERT_TRUE(index.Database().ReadBestBlock(stored));
    // The locator passed in names block 8, but the stored one starts at block 10: the argument
    // only decides whether to commit, not what is written.
    EXPECT_EQ(stored.vHave.front(), chain.Tip()->GetBlockHash());
    EXPECT_FALSE(ShutdownRequested());
}

TEST_F(IndexFrameworkTest, FailedRewindCommitKeepsTheBestBlockAndStopsTheNode)
{
    chain.MineBlocks(6);
    TestIndex index(path);
    index.Start();
    WaitForSync(chain, index);
    const CBlockIndex* const old_tip = chain.Tip();

    LogCapture log;
    // Set only after the sync, so that the next commit to fail is the one the rewind makes. The
    // branch from block 4 reaches height 7 and forces that rewind from block 6.
    index.fail_commit = true;
    MineBranch(chain, AtHeight(4), 3);
    chain.SyncEvents();

    EXPECT_TRUE(log.Contains("ERROR: Commit: Failed to commit latest test index state\n"));
    EXPECT_TRUE(log.Contains("*** BlockConnected: Failed to rewind index test index to a previous chain tip\n"));
    EXPECT_TRUE(ShutdownRequested());
    // The rewind was undone: the index still stands at the old tip, and the
    // blocks of the branch, which do not connect to it, were not written.
    EXPECT_EQ(index.GetSummary().best_block_height, old_tip->nHeight);
    EXPECT_EQ(index.Written().back(), old_tip);
    // The shutdown request is global to the process and would otherwise still be set for the tests
    // that follow.
    AbortShutdown();
}

// A write the index's database refuses (a full disk) throws. On the index's
// own thread, on the thread that delivers block events and on a flush it
// stops the node, or is logged, instead of ending the process.
TEST_F(IndexFrameworkTest, ARefusedWriteStopsTheNodeWithoutACrash)
{
    chain.MineBlocks(4);
    // Throws the exception type a refused database write raises, and takes a block index so that
    // it can serve directly as the on_write hook.
    const auto refuse = [](const CBlockIndex*) { throw dbwrapper_error("Fatal LevelDB error: IO error: No space left on device"); };

    {
        LogCapture log;
        TestIndex index(path);
        index.on_write = [&](const CBlockIndex* pindex) {
            if (pindex->nHeight == 2) refuse(pindex);
        };
        index.Start();
        // The failure happens on the sync thread, so the test has to wait for the request. Stop()
        // then joins the thread, so its log lines are complete before they are checked.
        EXPECT_TRUE(WaitUntil([&] { return ShutdownRequested(); }));
        index.Stop();
        EXPECT_TRUE(log.Contains("Fatal LevelDB error: IO error: No space left on device\n"));
        EXPECT_TRUE(log.Contains(strprintf("*** ThreadSync: Failed to write block %s to index database\n",
                                           AtHeight(2)->GetBlockHash().ToString())));
        EXPECT_FALSE(index.GetSummary().synced);
        AbortShutdown();
    }

    LogCapture log;
    TestIndex index(path);
    index.Start();
    WaitForSync(chain, index);
    // Set once the index has caught up, so the next write, for block 5, comes from a block event
    // and not from the sync thread.
    index.on_write = refuse;
    chain.Mine();
    EXPECT_TRUE(log.Contains(strprintf("*** BlockConnected: Failed to write block %s to index\n",
                                       chain.Tip()->GetBlockHash().ToString())));
    EXPECT_TRUE(ShutdownRequested());
    // The chain is at height 5, but the best block moves only after a successful write, so the
    // index stays at 4.
    EXPECT_EQ(index.GetSummary().best_block_height, 4);
    AbortShutdown();

    // The refusal now comes from the database itself, when the flush commits its batch. The
    // exception must end as a logged error and not leave ChainStateFlushed.
    index.Database().TEST_SetWriteObserver([](const leveldb::WriteBatch&, bool) {
        throw dbwrapper_error("Fatal LevelDB error: IO error: No space left on device");
    });
    index.ChainStateFlushed(CBlockLocator({AtHeight(4)->GetBlockHash()}));
    EXPECT_TRUE(log.Contains("ERROR: Commit: Failed to commit latest test index state\n"));
    // Removes the throwing observer, so that no later write to this database fails while the index
    // is being torn down.
    index.Database().TEST_SetWriteObserver(nullptr);
}

}  // namespace
