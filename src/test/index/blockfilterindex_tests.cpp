// The compact block filter index on a real chain: every filter and header
// against one built from the block and its undo data, range lookups,
// reorganisations, moving on to the next filter file, a corrupt position
// record, failed writes, restarts, the registry, and the hand-over from the
// sync thread to validation events.

#include <index/blockfilterindex.h>

#include <blockfilter.h>
#include <chain.h>
#include <clientversion.h>
#include <dbwrapper.h>
#include <flatfile.h>
#include <node/blockstorage.h>
#include <primitives/block.h>
#include <shutdown.h>
#include <streams.h>
#include <test/index/index_test_util.h>
#include <test/log_capture.h>
#include <test/util/chain_fixture.h>
#include <undo.h>
#include <util/system.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace {

using index_test::AtHeight;
using index_test::MineBranch;
using index_test::WaitForSync;
using index_test::WaitUntil;

constexpr size_t CACHE = 1 << 20;

fs::path IndexDir() { return GetDataDir() / "indexes" / "blockfilter" / "basic"; }

/** The filter of a stored block as the index should compute it. */
BlockFilter ExpectedFilter(const CBlockIndex* pindex)
{
    CBlock block;
    EXPECT_TRUE(ReadBlockFromDisk(block, pindex, Params().GetConsensus()));
    CBlockUndo undo;
    if (pindex->nHeight > 0) {
        EXPECT_TRUE(UndoReadFromDisk(undo, pindex));
    }
    return BlockFilter(BlockFilterType::BASIC, block, undo);
}

class BlockFilterIndexTest : public ::testing::Test
{
protected:
    test::ChainFixture chain;

    ~BlockFilterIndexTest() override
    {
        ForEachBlockFilterIndex([](BlockFilterIndex& index) { index.Stop(); });
        DestroyAllBlockFilterIndexes();
    }

    BlockFilterIndex& StartIndex()
    {
        EXPECT_TRUE(InitBlockFilterIndex(BlockFilterType::BASIC, CACHE));
        BlockFilterIndex& index = *GetBlockFilterIndex(BlockFilterType::BASIC);
        index.Start();
        return index;
    }

    void StopIndex()
    {
        GetBlockFilterIndex(BlockFilterType::BASIC)->Stop();
        EXPECT_TRUE(DestroyBlockFilterIndex(BlockFilterType::BASIC));
    }

    //! Some blocks that spend and create coins, so filters hold both kinds.
    void MineWithSpends(int blocks)
    {
        chain.MineBlocks(101);
        std::vector<test::SpendableOutput> coins = chain.FanOut(blocks, 10 * COIN);
        for (int i = 0; i < blocks; ++i) {
            CScript script;
            script << OP_1 << std::vector<uint8_t>(32, uint8_t(i));
            chain.Mine({chain.Spend({coins[i]}, {CTxOut(coins[i].txout.nValue - 1000, script)})});
        }
    }

    //! Every block of the active chain has its own filter and the header
    //! chained from the genesis block's.
    void CheckChain(BlockFilterIndex& index)
    {
        uint256 header;
        for (int height = 0; height <= chain.Height(); ++height) {
            const CBlockIndex* pindex = AtHeight(height);
            const BlockFilter expected = ExpectedFilter(pindex);
            BlockFilter filter;
            ASSERT_TRUE(index.LookupFilter(pindex, filter)) << "height " << height;
            EXPECT_EQ(filter.GetBlockHash(), pindex->GetBlockHash()) << "height " << height;
            EXPECT_EQ(filter.GetEncodedFilter(), expected.GetEncodedFilter()) << "height " << height;

            header = expected.ComputeHeader(header);
            uint256 indexed_header;
            ASSERT_TRUE(index.LookupFilterHeader(pindex, indexed_header));
            EXPECT_EQ(indexed_header, header) << "height " << height;
        }
    }
};

TEST_F(BlockFilterIndexTest, IndexesEveryBlockWithItsHeaderChain)
{
    MineWithSpends(5);
    BlockFilterIndex& index = StartIndex();
    EXPECT_EQ(index.GetFilterType(), BlockFilterType::BASIC);
    WaitForSync(chain, index);
    EXPECT_EQ(index.GetSummary().name, "basic block filter index");
    CheckChain(index);

    // The genesis header is chained from zero.
    BlockFilter genesis_filter;
    ASSERT_TRUE(index.LookupFilter(AtHeight(0), genesis_filter));
    uint256 genesis_header;
    ASSERT_TRUE(index.LookupFilterHeader(AtHeight(0), genesis_header));
    EXPECT_EQ(genesis_header, genesis_filter.ComputeHeader(uint256()));

    // Blocks after the hand-over are indexed through events.
    MineWithSpends(3);
    CheckChain(index);
}

TEST_F(BlockFilterIndexTest, RangeLookups)
{
    chain.MineBlocks(12);
    BlockFilterIndex& index = StartIndex();
    WaitForSync(chain, index);

    std::vector<BlockFilter> filters;
    std::vector<uint256> hashes{uint256::ONE};  // cleared first
    ASSERT_TRUE(index.LookupFilterRange(3, chain.Tip(), filters));
    ASSERT_TRUE(index.LookupFilterHashRange(3, chain.Tip(), hashes));
    ASSERT_EQ(filters.size(), 10u);
    ASSERT_EQ(hashes.size(), 10u);
    for (int height = 3; height <= 12; ++height) {
        EXPECT_EQ(filters[height - 3].GetBlockHash(), AtHeight(height)->GetBlockHash());
        EXPECT_EQ(hashes[height - 3], ExpectedFilter(AtHeight(height)).GetHash());
    }

    ASSERT_TRUE(index.LookupFilterRange(7, AtHeight(7), filters));
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_EQ(filters[0].GetBlockHash(), AtHeight(7)->GetBlockHash());

    LogCapture log;
    EXPECT_FALSE(index.LookupFilterRange(8, AtHeight(7), filters));
    EXPECT_TRUE(log.Contains("ERROR: LookupRange: start height (8) is greater than stop height (7)\n"));
    EXPECT_FALSE(index.LookupFilterHashRange(-1, AtHeight(7), hashes));
    EXPECT_TRUE(log.Contains("ERROR: LookupRange: start height (-1) is negative\n"));
}

TEST_F(BlockFilterIndexTest, BothFiltersOfAOneBlockReorganisationAreFound)
{
    chain.MineBlocks(6);
    BlockFilterIndex& index = StartIndex();
    WaitForSync(chain, index);
    const CBlockIndex* const old_tip = chain.Tip();

    const std::vector<const CBlockIndex*> branch = MineBranch(chain, AtHeight(5), 2);
    ASSERT_EQ(chain.Tip(), branch.back());
    chain.SyncEvents();

    // The abandoned block through its hash entry, the new one through the
    // height entry; both distinct filters.
    BlockFilter old_filter, new_filter;
    ASSERT_TRUE(index.LookupFilter(old_tip, old_filter));
    ASSERT_TRUE(index.LookupFilter(branch[0], new_filter));
    EXPECT_EQ(old_filter.GetBlockHash(), old_tip->GetBlockHash());
    EXPECT_EQ(new_filter.GetBlockHash(), branch[0]->GetBlockHash());
    EXPECT_EQ(old_filter.GetEncodedFilter(), ExpectedFilter(old_tip).GetEncodedFilter());

    // A range ending on the old branch is served from the hash entries.
    std::vector<BlockFilter> filters;
    ASSERT_TRUE(index.LookupFilterRange(5, old_tip, filters));
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_EQ(filters[1].GetBlockHash(), old_tip->GetBlockHash());
    CheckChain(index);
}

TEST_F(BlockFilterIndexTest, AFilterThatWouldPassTheFileLimitStartsTheNextFile)
{
    chain.MineBlocks(2);
    // An index whose next filter would end just past 16 MiB in file 0; the
    // file is preallocated to its full size, as a filled one would be.
    const unsigned int used = MAX_FLTR_FILE_SIZE - 40;
    {
        fs::create_directories(IndexDir());
        CDBWrapper db(IndexDir() / "db", CACHE);
        ASSERT_TRUE(db.Write(uint8_t{'P'}, FlatFilePos(0, used)));
        FILE* file = fsbridge::fopen(IndexDir() / "fltr00000.dat", "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_TRUE(TruncateFile(file, MAX_FLTR_FILE_SIZE));
        std::fclose(file);
    }

    BlockFilterIndex& index = StartIndex();
    WaitForSync(chain, index);
    CheckChain(index);

    // File 0 was cut to the bytes it used; the genesis filter is the first
    // record of file 1.
    EXPECT_EQ(fs::file_size(IndexDir() / "fltr00000.dat"), used);
    FILE* file = fsbridge::fopen(IndexDir() / "fltr00001.dat", "rb");
    ASSERT_NE(file, nullptr);
    CAutoFile filein(file, SER_DISK, CLIENT_VERSION);
    uint256 first_hash;
    filein >> first_hash;
    EXPECT_EQ(first_hash, AtHeight(0)->GetBlockHash());
}

TEST_F(BlockFilterIndexTest, UnreadablePositionRecordStopsTheStart)
{
    chain.MineBlocks(2);
    {
        fs::create_directories(IndexDir());
        CDBWrapper db(IndexDir() / "db", CACHE);
        ASSERT_TRUE(db.Write(uint8_t{'P'}, std::vector<uint8_t>{}));  // a VARINT file number is missing
    }

    LogCapture log;
    BlockFilterIndex& index = StartIndex();
    EXPECT_TRUE(log.Contains("ERROR: Init: Cannot read current basic block filter index state; index may be "
                             "corrupted\n"));
    EXPECT_TRUE(log.Contains("*** Start: basic block filter index failed to initialize\n"));
    EXPECT_TRUE(ShutdownRequested());
    // No thread, no events: the index stays behind.
    chain.Mine();
    EXPECT_FALSE(index.GetSummary().synced);
    EXPECT_FALSE(index.BlockUntilSyncedToCurrentChain());
    AbortShutdown();
}

TEST_F(BlockFilterIndexTest, RestartResumesAfterTheStoredFilters)
{
    chain.MineBlocks(4);
    {
        BlockFilterIndex& index = StartIndex();
        WaitForSync(chain, index);
        // The filter position reaches the database at a flush.
        {
            LOCK(cs_main);
            ChainstateActive().ForceFlushStateToDisk();
        }
        chain.SyncEvents();
        StopIndex();
    }
    chain.MineBlocks(3);

    LogCapture log;
    BlockFilterIndex& index = StartIndex();
    WaitForSync(chain, index);
    EXPECT_TRUE(log.Contains("Syncing basic block filter index with block chain from height 5\n"));
    CheckChain(index);
}

/** File calls whose writes fail on every thread but one: block storage
 *  writes on the submitting thread, the index on the scheduler thread. */
class FailingWritesElsewhere : public FlatFileOps
{
public:
    const std::thread::id allowed = std::this_thread::get_id();
    size_t Write(FILE* file, const void* data, size_t size) override
    {
        return std::this_thread::get_id() == allowed ? FlatFileOps::Write(file, data, size) : 0;
    }
};

TEST_F(BlockFilterIndexTest, FailedFilterWriteIsFatalAndKeepsTheIndexWhereItWas)
{
    chain.MineBlocks(3);
    BlockFilterIndex& index = StartIndex();
    WaitForSync(chain, index);

    LogCapture log;
    FailingWritesElsewhere ops;
    TEST_SetFlatFileOps(&ops);
    const std::shared_ptr<const CBlock> block = chain.Mine();
    TEST_SetFlatFileOps(nullptr);

    EXPECT_TRUE(log.Contains("WriteFilterToDisk: Failed to write filter file 0\n"));
    EXPECT_TRUE(log.Contains(
        strprintf("*** BlockConnected: Failed to write block %s to index\n", block->GetHash().ToString())));
    EXPECT_TRUE(ShutdownRequested());
    EXPECT_EQ(index.GetSummary().best_block_height, 3);
    AbortShutdown();
}

TEST_F(BlockFilterIndexTest, RegistryHoldsOneIndexPerType)
{
    EXPECT_EQ(GetBlockFilterIndex(BlockFilterType::BASIC), nullptr);
    EXPECT_FALSE(DestroyBlockFilterIndex(BlockFilterType::BASIC));
    ASSERT_TRUE(InitBlockFilterIndex(BlockFilterType::BASIC, CACHE));
    BlockFilterIndex* first = GetBlockFilterIndex(BlockFilterType::BASIC);
    ASSERT_NE(first, nullptr);

    // A second index of the type is refused without touching the first's
    // database, which stays usable.
    EXPECT_FALSE(InitBlockFilterIndex(BlockFilterType::BASIC, CACHE, false, /*f_wipe=*/true));
    EXPECT_EQ(GetBlockFilterIndex(BlockFilterType::BASIC), first);
    int visited = 0;
    ForEachBlockFilterIndex([&](BlockFilterIndex& index) {
        ++visited;
        EXPECT_EQ(&index, first);
    });
    EXPECT_EQ(visited, 1);
    first->Start();
    WaitForSync(chain, *first);
    CheckChain(*first);

    EXPECT_THROW(BlockFilterIndex(BlockFilterType::INVALID, CACHE), std::invalid_argument);
}

// Blocks are connected while the index finishes catching up, so the sync
// thread's last commit meets the first events. Every height must end with
// its own filter: two filters written at one file position would leave one
// height reading another block's filter.
TEST_F(BlockFilterIndexTest, HandOverWhileBlocksArriveLosesNoFilter)
{
    chain.MineBlocks(30);
    for (int round = 0; round < 12; ++round) {
        if (round > 0) {
            StopIndex();
            fs::remove_all(IndexDir());
        }
        ASSERT_TRUE(InitBlockFilterIndex(BlockFilterType::BASIC, CACHE, false, /*f_wipe=*/true));
        BlockFilterIndex& index = *GetBlockFilterIndex(BlockFilterType::BASIC);
        index.Start();
        for (int i = 0; i < 4; ++i) chain.Mine();
        WaitForSync(chain, index);
        chain.SyncEvents();

        for (int height = 0; height <= chain.Height(); ++height) {
            const CBlockIndex* pindex = AtHeight(height);
            BlockFilter filter;
            ASSERT_TRUE(index.LookupFilter(pindex, filter)) << "round " << round << " height " << height;
            ASSERT_EQ(filter.GetBlockHash(), pindex->GetBlockHash()) << "round " << round << " height " << height;
        }
        ASSERT_EQ(index.GetSummary().best_block_height, chain.Height());
    }
}

}  // namespace
