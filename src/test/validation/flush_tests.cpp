// Writing the chain state: what a failed write leaves, a flush cut short
// after its first partial batch and the replay at the next start, and which
// block files pruning chooses.

#include <arith_uint256.h>
#include <chain.h>
#include <chainparams.h>
#include <dbwrapper.h>
#include <flatfile.h>
#include <node/blockstorage.h>
#include <node/ui_interface.h>
#include <shutdown.h>
#include <test/log_capture.h>
#include <test/storage/storage_test_util.h>
#include <test/util/chain_fixture.h>
#include <txdb.h>
#include <uint256.h>
#include <util/system.h>
#include <util/time.h>
#include <validation.h>
#include <validationinterface.h>

#include <gtest/gtest.h>

#include <boost/signals2/connection.hpp>

#include <fstream>
#include <limits>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

using test::ChainFixture;

size_t DirtyEntries()
{
    LOCK(cs_main);
    return setDirtyBlockIndex.size();
}

uint256 CoinsOnDisk()
{
    LOCK(cs_main);
    return ChainstateActive().CoinsDB().GetBestBlock();
}

bool Flush(ChainFixture& f, BlockValidationState& state)
{
    return f.Chainstate().FlushStateToDisk(f.Params(), state, FlushStateMode::ALWAYS);
}

// A block index write that fails leaves every change to be written later,
// and no coins are written over an index that does not know their blocks.
TEST(Flush, FailedIndexWriteKeepsEverything)
{
    ChainFixture f;
    // Mined blocks then leave their index entries to the flush.
    f.Chainstate().TEST_WriteIndexOnNewTip(false);
    f.MineBlocks(3);
    const size_t dirty = DirtyEntries();
    ASSERT_GT(dirty, 0U);
    const uint256 coins_before = CoinsOnDisk();

    pblocktree->TEST_SetWriteObserver([](const leveldb::WriteBatch&, bool) {
        throw dbwrapper_error("injected write failure");
    });
    BlockValidationState state;
    EXPECT_FALSE(Flush(f, state));
    EXPECT_TRUE(state.IsError());
    EXPECT_EQ(DirtyEntries(), dirty);
    EXPECT_EQ(CoinsOnDisk(), coins_before);
    EXPECT_TRUE(ShutdownRequested());

    AbortShutdown();
    pblocktree->TEST_SetWriteObserver(nullptr);
    BlockValidationState retry;
    EXPECT_TRUE(Flush(f, retry));
    EXPECT_EQ(DirtyEntries(), 0U);
    EXPECT_EQ(CoinsOnDisk(), f.Tip()->GetBlockHash());
}

// A block or undo file that cannot be synced ends the flush with the error,
// though the other file synced: the index that points into the files and
// the coins that rely on their blocks are not written. The next flush, whose
// sync succeeds, writes both.
struct FailedSync {
    const char* name;
    const char* prefix;   // of the file whose sync fails
    std::string logged;   // what the node stops with

    friend void PrintTo(const FailedSync& c, std::ostream* os) { *os << c.name; }
};

class FlushWithAFailedSync : public ::testing::TestWithParam<FailedSync>
{
};

TEST_P(FlushWithAFailedSync, EndsTheFlush)
{
    ChainFixture f;
    f.Chainstate().TEST_WriteIndexOnNewTip(false);
    f.MineBlocks(2);
    const size_t dirty = DirtyEntries();
    ASSERT_GT(dirty, 0U);
    const uint256 coins_before = CoinsOnDisk();
    ASSERT_NE(coins_before, f.Tip()->GetBlockHash());
    int index_writes = 0;
    pblocktree->TEST_SetWriteObserver([&](const leveldb::WriteBatch&, bool) { ++index_writes; });

    {
        storage_test::FatalErrorCapture fatal;
        storage_test::FaultyFileOps ops;
        ops.fail_commit = true;
        ops.fail_commit_prefix = GetParam().prefix;
        LogCapture log;
        BlockValidationState state;
        EXPECT_FALSE(Flush(f, state));
        EXPECT_TRUE(state.IsError());
        EXPECT_EQ(ops.commits, (std::vector<std::string>{"blk00000.dat", "rev00000.dat"}));
        EXPECT_TRUE(log.Contains(GetParam().logged));
        EXPECT_TRUE(ShutdownRequested());
    }
    EXPECT_EQ(index_writes, 0);
    EXPECT_EQ(DirtyEntries(), dirty);
    EXPECT_EQ(CoinsOnDisk(), coins_before);

    BlockValidationState retry;
    EXPECT_TRUE(Flush(f, retry));
    EXPECT_EQ(index_writes, 1);
    EXPECT_EQ(DirtyEntries(), 0U);
    EXPECT_EQ(CoinsOnDisk(), f.Tip()->GetBlockHash());
    pblocktree->TEST_SetWriteObserver(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Flush, FlushWithAFailedSync,
    ::testing::Values(
        FailedSync{"BlockFile", "blk",
                   "*** Flushing block file to disk failed. This is likely the result of an I/O error.\n"},
        FailedSync{"UndoFile", "rev",
                   "*** Flushing undo file to disk failed. This is likely the result of an I/O error.\n"}),
    [](const ::testing::TestParamInfo<FailedSync>& info) { return std::string(info.param.name); });

// Outside the initial download the block index follows each new tip: a
// crash before any coins flush keeps every connected block, and the next
// start connects them again onto the coins' older best block. At each tip
// the block and undo files are synced first, then the entries that name
// their new records are written in a synced batch, so that a power loss
// never leaves an index naming bytes that did not reach the disk. The
// benchmarks' baseline turns that write off.
TEST(Flush, ACrashKeepsEveryConnectedBlock)
{
    ChainFixture f;
    f.MineBlocks(101);
    f.Mine({f.Spend({f.SpendableOutputs().front()}, {CTxOut(5000000, f.Script()), CTxOut(7000000, f.Script())})});
    f.MineBlocks(3);
    const uint256 tip = f.Tip()->GetBlockHash();
    ASSERT_NE(CoinsOnDisk(), tip);
    f.Crash();
    EXPECT_EQ(f.Tip()->GetBlockHash(), tip);
    EXPECT_EQ(f.Height(), 105);
    {
        LOCK(cs_main);
        EXPECT_TRUE(CVerifyDB().VerifyDB(f.Params(), &ChainstateActive().CoinsTip(), 4, 0));
    }

    // What reaches the disk, in order: file syncs and index writes.
    storage_test::FaultyFileOps ops;
    std::vector<uint256> named;  // blocks whose undo data the index writes named
    pblocktree->TEST_SetWriteObserver([&](const leveldb::WriteBatch&, bool fSync) {
        ops.commits.push_back(fSync ? "index, synced" : "index");
        LOCK(cs_main);
        for (const CBlockIndex* pindex : setDirtyBlockIndex) {
            if (pindex->nStatus & BLOCK_HAVE_UNDO) named.push_back(pindex->GetBlockHash());
        }
    });
    f.MineBlocks(2);
    const std::vector<std::string> one_tip{"blk00000.dat", "rev00000.dat", "index, synced"};
    std::vector<std::string> two_tips = one_tip;
    two_tips.insert(two_tips.end(), one_tip.begin(), one_tip.end());
    EXPECT_EQ(ops.commits, two_tips);
    EXPECT_EQ(named, (std::vector<uint256>{f.Tip()->pprev->GetBlockHash(), f.Tip()->GetBlockHash()}));

    ops.commits.clear();
    f.Chainstate().TEST_WriteIndexOnNewTip(false);
    f.MineBlocks(2);
    EXPECT_TRUE(ops.commits.empty());
    pblocktree->TEST_SetWriteObserver(nullptr);
}

// A new tip is shown (to the window here; RPC reads the tip under the same
// lock, and the events of listeners are queued after the same point) only
// once its block and undo data are synced and its index entry, with both
// on disk, is written in a synced batch: a crash right after any report
// keeps the reported block.
TEST(Flush, NoTipIsShownBeforeItsBlockAndIndexEntryAreOnDisk)
{
    ChainFixture f;
    f.MineBlocks(1);
    storage_test::FaultyFileOps ops;
    pblocktree->TEST_SetWriteObserver(
        [&](const leveldb::WriteBatch&, bool fSync) { ops.commits.push_back(fSync ? "index, synced" : "index"); });
    std::vector<std::string> entries_at_report;
    const boost::signals2::scoped_connection shown =
        uiInterface.NotifyBlockTip_connect([&](SynchronizationState, const CBlockIndex* tip) {
            ops.commits.push_back("tip shown");
            CDiskBlockIndex stored;
            const bool read = pblocktree->Read(std::make_pair(uint8_t{'b'}, tip->GetBlockHash()), stored);
            const bool whole = read && (stored.nStatus & BLOCK_HAVE_DATA) && (stored.nStatus & BLOCK_HAVE_UNDO) &&
                               stored.IsValid(BLOCK_VALID_SCRIPTS);
            entries_at_report.push_back(!read ? "no entry" : whole ? "connected" : "incomplete");
        });
    f.MineBlocks(2);
    pblocktree->TEST_SetWriteObserver(nullptr);

    const std::vector<std::string> one_tip{"blk00000.dat", "rev00000.dat", "index, synced", "tip shown"};
    std::vector<std::string> two_tips = one_tip;
    two_tips.insert(two_tips.end(), one_tip.begin(), one_tip.end());
    EXPECT_EQ(ops.commits, two_tips);
    EXPECT_EQ(entries_at_report, (std::vector<std::string>{"connected", "connected"}));
}

// A listener hears of a step of chain activation (the blocks it connected,
// its new tip) only once the step is on disk: when the index's synced batch
// goes to disk, no event of the step is queued or delivered yet, and a
// listener told of a block finds its entry on disk, connected. A listener
// that acts on an event (a wallet marking a coin spent, a notification
// sent out) then never acts on a block a crash could take back.
TEST(Flush, NoListenerIsToldOfAStepBeforeTheStepIsOnDisk)
{
    ChainFixture f;
    f.MineBlocks(1);
    f.SyncEvents();

    struct Listener final : public CValidationInterface {
        std::mutex mutex;
        // What each event found of its block's entry on disk.
        std::vector<std::string> told;
        void BlockConnected(const std::shared_ptr<const CBlock>& block, const CBlockIndex*) override
        {
            Told("connected", block->GetHash());
        }
        void UpdatedBlockTip(const CBlockIndex* tip, const CBlockIndex*, bool) override
        {
            Told("tip", tip->GetBlockHash());
        }
        void Told(const std::string& event, const uint256& hash)
        {
            CDiskBlockIndex stored;
            const bool read = pblocktree->Read(std::make_pair(uint8_t{'b'}, hash), stored);
            const bool whole = read && (stored.nStatus & BLOCK_HAVE_DATA) && (stored.nStatus & BLOCK_HAVE_UNDO) &&
                               stored.IsValid(BLOCK_VALID_SCRIPTS);
            std::lock_guard<std::mutex> lock(mutex);
            told.push_back(event + ": " + (!read ? "no entry" : whole ? "connected" : "incomplete"));
        }
        size_t Count()
        {
            std::lock_guard<std::mutex> lock(mutex);
            return told.size();
        }
    } listener;
    RegisterValidationInterface(&listener);
    // At each synced index write: the step's events queued or delivered so
    // far (nothing else raises events meanwhile).
    std::vector<size_t> told_at_write;
    size_t told_before = 0;
    pblocktree->TEST_SetWriteObserver([&](const leveldb::WriteBatch&, bool fSync) {
        if (fSync) told_at_write.push_back(GetMainSignals().CallbacksPending() + listener.Count() - told_before);
    });
    for (int i = 0; i < 2; ++i) {
        told_before = listener.Count();
        f.Mine();
        f.SyncEvents();
    }
    pblocktree->TEST_SetWriteObserver(nullptr);
    UnregisterValidationInterface(&listener);

    EXPECT_EQ(told_at_write, (std::vector<size_t>{0, 0}));
    EXPECT_EQ(listener.told, (std::vector<std::string>{"connected: connected", "tip: connected",
                                                       "connected: connected", "tip: connected"}));
}

// Blocks connected in one step of chain activation reach the disk
// together, before the step's tip is shown, once: the files synced, then
// one synced batch naming them all. Four blocks at hand (taken out of the
// chain by an invalidation, then reconsidered) are connected in one step.
TEST(Flush, BlocksAtHandShareOneWriteBeforeTheirTipIsShown)
{
    ChainFixture f;
    f.MineBlocks(5);
    CBlockIndex* first = f.Tip()->GetAncestor(2);
    {
        BlockValidationState state;
        ASSERT_TRUE(InvalidateBlock(state, f.Params(), first));
    }
    ASSERT_EQ(f.Height(), 1);

    storage_test::FaultyFileOps ops;
    pblocktree->TEST_SetWriteObserver(
        [&](const leveldb::WriteBatch&, bool fSync) { ops.commits.push_back(fSync ? "index, synced" : "index"); });
    const boost::signals2::scoped_connection shown =
        uiInterface.NotifyBlockTip_connect([&](SynchronizationState, const CBlockIndex* tip) {
            ops.commits.push_back("tip " + std::to_string(tip->nHeight) + " shown");
        });
    WITH_LOCK(cs_main, ResetBlockFailureFlags(first));
    BlockValidationState state;
    EXPECT_TRUE(ActivateBestChain(state, f.Params()));
    pblocktree->TEST_SetWriteObserver(nullptr);
    EXPECT_EQ(f.Height(), 5);
    EXPECT_EQ(ops.commits,
              (std::vector<std::string>{"blk00000.dat", "rev00000.dat", "index, synced", "tip 5 shown"}));
}

// The coins reach the disk when the initial download ends, and then at
// least hourly: after a crash, start-up connects again at most an hour of
// blocks before it serves anyone, never a young node's whole chain.
TEST(Flush, TheEndOfTheDownloadAndEachHourWriteTheCoins)
{
    ChainFixture f;
    // The first block is recent: with it the download ends.
    f.MineBlocks(1);
    const uint256 first = f.Tip()->GetBlockHash();
    EXPECT_EQ(CoinsOnDisk(), first);
    // Once, not at every block.
    f.MineBlocks(5);
    EXPECT_EQ(CoinsOnDisk(), first);

    SetMockTime(GetMockTime() + 60 * 60 + 1);
    f.MineBlocks(1);
    EXPECT_EQ(CoinsOnDisk(), f.Tip()->GetBlockHash());
}

// Keeps the fixture's node in its initial download: its coins are written
// only when the cache fills or an hour has passed, not with the first block.
void StayInInitialDownload()
{
    LOCK(cs_main);
    nMinimumChainWork = UintToArith256(uint256S(std::string(64, 'f')));
}

// The coins flush dies after its first partial batch; the next start replays
// the blocks the flush was writing and the chain state is whole again.
}  // namespace

namespace test {
void CrashMidFlush(ChainFixture& f)
{
    const uint256 tip = f.Tip()->GetBlockHash();
    LogCapture log;
    const int status = f.CrashInChild([] {
        gArgs.ForceSetArg("-dbbatchsize", "1");
        gArgs.ForceSetArg("-dbcrashratio", "1");
        ChainstateActive().ForceFlushStateToDisk();
    });
    EXPECT_EQ(status, 0) << "the child must end in the simulated crash";
    // The restart found the flush unfinished and replayed it.
    EXPECT_TRUE(log.Contains("Replaying blocks\n"));
    EXPECT_EQ(f.Tip()->GetBlockHash(), tip);
    LOCK(cs_main);
    EXPECT_TRUE(ChainstateActive().CoinsDB().GetHeadBlocks().empty());
    EXPECT_EQ(ChainstateActive().CoinsDB().GetBestBlock(), tip);
    EXPECT_TRUE(CVerifyDB().VerifyDB(f.Params(), &ChainstateActive().CoinsTip(), 4, 0));
}

}  // namespace test

namespace {
using test::CrashMidFlush;

TEST(Flush, CrashAfterAPartialBatchBeforeTheFirstFlush)
{
    ChainFixture f;
    StayInInitialDownload();
    f.MineBlocks(102);
    f.Mine({f.Spend({f.SpendableOutputs().front()}, {CTxOut(5000000, f.Script()), CTxOut(7000000, f.Script())})});
    CrashMidFlush(f);
    f.MineBlocks(1);
    EXPECT_EQ(f.Height(), 104);
}

TEST(Flush, CrashAfterAPartialBatchAfterAFlush)
{
    ChainFixture f;
    f.MineBlocks(101);
    f.Chainstate().ForceFlushStateToDisk();
    f.FanOut(20, 1000000);
    f.MineBlocks(3);
    CrashMidFlush(f);
    f.Mine({f.Spend({f.SpendableOutputs().back()}, {CTxOut(100000, f.Script())})});
}

// The block the coin database names as its best cannot be read: loading
// stops rather than open the extension-block state without its header.
TEST(Flush, UnreadableBestBlockFailsLoading)
{
    ChainFixture f;
    f.MineBlocks(3);
    f.Chainstate().ForceFlushStateToDisk();
    FlatFilePos pos;
    {
        LOCK(cs_main);
        pos = f.Tip()->GetBlockPos();
    }
    {
        // The header's nonce: the block no longer matches its index entry.
        std::fstream file(BlockFileSeq().FileName(pos).string(), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(pos.nPos + 76);
        file.put(0x5a);
    }
    EXPECT_THROW(f.Restart(), std::runtime_error);
}

// ---------------------------------------------------------------------------
// Pruning

// A file table of `count` files of 30 MiB each (25 of blocks, 5 of undo
// data), file k holding heights 100k to 100k + 99; the table and the target
// are put back when the test ends.
class PruneTable : public ::testing::Test
{
protected:
    void SetUp() override
    {
        LOCK(cs_LastBlockFile);
        m_saved_files = vinfoBlockFile;
        m_saved_last = nLastBlockFile;
        m_saved_target = nPruneTarget;
        m_saved_mode = fPruneMode;
        fPruneMode = true;
        Reset();
    }
    void TearDown() override
    {
        LOCK(cs_LastBlockFile);
        vinfoBlockFile = m_saved_files;
        nLastBlockFile = m_saved_last;
        setDirtyFileInfo.clear();
        nPruneTarget = m_saved_target;
        fPruneMode = m_saved_mode;
    }

    static void Reset()
    {
        LOCK(cs_LastBlockFile);
        vinfoBlockFile.assign(6, CBlockFileInfo());
        for (int k = 0; k < 6; ++k) {
            vinfoBlockFile[k].nBlocks = 100;
            vinfoBlockFile[k].nSize = 25 << 20;
            vinfoBlockFile[k].nUndoSize = 5 << 20;
            vinfoBlockFile[k].nHeightFirst = 100 * k;
            vinfoBlockFile[k].nHeightLast = 100 * k + 99;
        }
        nLastBlockFile = 5;
        setDirtyFileInfo.clear();
    }

    std::set<int> Automatic(uint64_t target_mib, int tip_height, bool ibd = false)
    {
        Reset();
        nPruneTarget = target_mib << 20;
        std::set<int> chosen;
        LOCK(cs_main);
        m_blockman.FindFilesToPrune(chosen, /*nPruneAfterHeight=*/100, tip_height, ibd);
        return chosen;
    }

    BlockManager m_blockman; // empty: no entry points into the synthetic files
    std::vector<CBlockFileInfo> m_saved_files;
    int m_saved_last{0};
    uint64_t m_saved_target{0};
    bool m_saved_mode{false};
};

TEST_F(PruneTable, AutomaticSearch)
{
    // 180 MiB in use, 100 MiB target, 17 MiB buffer: the oldest files go
    // until usage is below target minus buffer; the file being filled stays.
    EXPECT_EQ(Automatic(100, 2000), (std::set<int>{0, 1, 2, 3}));
}

TEST_F(PruneTable, AutomaticSearchKeepsRecentBlocks)
{
    // Blocks up to tip - 288 may go: file 3 ends there exactly, file 4 is
    // skipped and the scan goes on to the end.
    EXPECT_EQ(Automatic(40, 399 + MIN_BLOCKS_TO_KEEP), (std::set<int>{0, 1, 2, 3}));
    EXPECT_EQ(Automatic(40, 398 + MIN_BLOCKS_TO_KEEP), (std::set<int>{0, 1, 2}));
}

TEST_F(PruneTable, AutomaticSearchStopsBelowTarget)
{
    // Below target minus buffer at once: nothing.
    EXPECT_TRUE(Automatic(200, 2000).empty());
    // In initial download the buffer grows by a tenth of the target.
    EXPECT_EQ(Automatic(110, 2000), (std::set<int>{0, 1, 2}));
    EXPECT_EQ(Automatic(110, 2000, /*ibd=*/true), (std::set<int>{0, 1, 2, 3}));
    // A manual-only target never prunes automatically.
    Reset();
    nPruneTarget = std::numeric_limits<uint64_t>::max();
    std::set<int> chosen;
    LOCK(cs_main);
    m_blockman.FindFilesToPrune(chosen, 1000, 2000, false);
    EXPECT_TRUE(chosen.empty());
}

TEST_F(PruneTable, ManualSearch)
{
    std::set<int> chosen;
    LOCK2(cs_main, cs_LastBlockFile);
    // A height above tip - 288 is cut to it.
    m_blockman.FindFilesToPruneManual(chosen, 100000, 299 + MIN_BLOCKS_TO_KEEP);
    EXPECT_EQ(chosen, (std::set<int>{0, 1, 2}));
    // Pruned files are emptied, marked dirty, and not chosen again.
    EXPECT_EQ(vinfoBlockFile[0].nSize, 0U);
    EXPECT_TRUE(setDirtyFileInfo.count(0));
    std::set<int> again;
    m_blockman.FindFilesToPruneManual(again, 100000, 299 + MIN_BLOCKS_TO_KEEP);
    EXPECT_TRUE(again.empty());
}

// Files whose information a flush emptied but whose deletion did not
// happen are deleted at the next start in prune mode.
TEST(Prune, LeftoverFilesGoAtStart)
{
    ChainFixture f;
    f.MineBlocks(2);
    const FlatFilePos leftover(1, 0);
    {
        LOCK2(cs_main, cs_LastBlockFile);
        vinfoBlockFile.resize(3);
        nLastBlockFile = 2;
        setDirtyFileInfo.insert(1);
        setDirtyFileInfo.insert(2);
        pblocktree->WriteFlag("prunedblockfiles", true);
        std::ofstream(BlockFileSeq().FileName(leftover).string()) << "x";
        std::ofstream(UndoFileSeq().FileName(leftover).string()) << "x";
    }
    f.Restart({"-prune=550"});
    EXPECT_FALSE(fs::exists(BlockFileSeq().FileName(leftover)));
    EXPECT_FALSE(fs::exists(UndoFileSeq().FileName(leftover)));
    EXPECT_TRUE(fs::exists(BlockFileSeq().FileName(FlatFilePos(0, 0))));
    EXPECT_EQ(f.Height(), 2);
}

}  // namespace
