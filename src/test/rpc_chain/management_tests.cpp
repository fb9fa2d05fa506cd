// Chain management (pruning and its effect on the block queries and the
// status report, verification) and the block filter query.

#include <blockfilter.h>
#include <chain.h>
#include <chainparams.h>
#include <flatfile.h>
#include <index/blockfilterindex.h>
#include <node/blockstorage.h>
#include <rpc/blockchain.h>
#include <test/rpc_chain/rpc_chain_test_util.h>
#include <test/util/chain_fixture.h>
#include <test/util/timeout.h>
#include <undo.h>
#include <util/strencodings.h>
#include <util/time.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using rpc_chain_test::ErrorText;
using rpc_chain_test::RpcNode;
using test::ChainFixture;

// Gives the hash as a JSON string, quotes included, ready to be joined into the parameter text
// that the node helper takes.
std::string QuotedBlockHash(const uint256& hash) { return "\"" + hash.GetHex() + "\""; }

TEST(PruneBlockchain, RefusedWithoutPruneMode)
{
    ChainFixture f;
    RpcNode node(f);
    // Before the argument is even read.
    EXPECT_EQ(ErrorText(node.Error("pruneblockchain", "[\"x\"]")),
              "-1: Cannot prune blocks because node is not in prune mode.");
    // The status report has to agree with the refusal above.
    EXPECT_FALSE(node.Call("getblockchaininfo")["pruned"].get_bool());
}

// Blocks 0 to 500 in block file 0, the rest in file 1; pruning on request.
class Pruning : public ::testing::Test
{
protected:
    // Static, because the constructor calls it while no member exists yet.
    static ChainFixture::Options Options()
    {
        ChainFixture::Options options;
        // The value 1 turns on pruning by request alone, without a size target;
        // ArgumentsAndShortChains checks this through "automatic_pruning".
        options.args = {"-prune=1"};
        options.check_block_index = false;
        return options;
    }

    Pruning() : m_fixture(Options()), m_node(m_fixture) {}

    // Pruning deletes whole block files, and this short chain would fit into one. Moving on to a
    // second file after block 500 gives the tests a file that can go and one that must stay.
    void MineInTwoFiles()
    {
        rpc_chain_test::MineTo(m_fixture, 500);
        {
            // Both locks guard the block file records. The inner scope releases them before mining
            // goes on.
            LOCK2(cs_main, cs_LastBlockFile);
            // The record for file 1 must exist before nLastBlockFile names it, since new blocks
            // are entered under that index.
            vinfoBlockFile.resize(2);
            nLastBlockFile = 1;
        }
        rpc_chain_test::MineTo(m_fixture, 1300);
    }

    // Must come before m_node, which is constructed from it.
    ChainFixture m_fixture;
    RpcNode m_node;
};

TEST_F(Pruning, ArgumentsAndShortChains)
{
    m_fixture.MineBlocks(10);
    // Answered on a chain that is also too short, so the sign is checked before the length. The
    // time lookup below likewise comes before the length check.
    EXPECT_EQ(ErrorText(m_node.Error("pruneblockchain", "[-1]")), "-8: Negative block height.");
    EXPECT_EQ(ErrorText(m_node.Error("pruneblockchain", "[5]")), "-1: Blockchain is too short for pruning.");
    // Above 1000000000 the argument is a time; no block is that late.
    EXPECT_EQ(ErrorText(m_node.Error("pruneblockchain", "[2000000000]")),
              "-8: Could not find block with at least the specified timestamp.");
    const UniValue info = m_node.Call("getblockchaininfo");
    EXPECT_TRUE(info["pruned"].get_bool());
    // Nothing has been deleted, so the lowest stored block is still the genesis block.
    EXPECT_EQ(info["pruneheight"].get_int(), 0);
    EXPECT_FALSE(info["automatic_pruning"].get_bool());
    // A target size belongs to automatic pruning and is left out in manual mode.
    EXPECT_FALSE(info.exists("prune_target_size"));
}

TEST_F(Pruning, DeletesTheFilesBelowTheHeight)
{
    MineInTwoFiles();
    ASSERT_EQ(m_fixture.Height(), 1300);
    // The first number selects the file; the offset plays no part in the file name.
    const FlatFilePos file0(0, 0);
    const FlatFilePos file1(1, 0);
    // Both files must exist beforehand, or their absence later would prove nothing.
    ASSERT_TRUE(fs::exists(BlockFileSeq().FileName(file0)));
    ASSERT_TRUE(fs::exists(BlockFileSeq().FileName(file1)));

    EXPECT_EQ(ErrorText(m_node.Error("pruneblockchain", "[1301]")),
              "-8: Blockchain is shorter than the attempted prune height.");
    // Nothing is at or below height 400 alone: file 0 reaches 500.
    EXPECT_EQ(m_node.Call("pruneblockchain", "[400]").get_int(), 0);
    EXPECT_TRUE(fs::exists(BlockFileSeq().FileName(file0)));

    // A height near the tip is cut to tip - 288; file 0 goes.
    EXPECT_EQ(m_node.Call("pruneblockchain", "[1300]").get_int(), 501);
    EXPECT_FALSE(fs::exists(BlockFileSeq().FileName(file0)));
    EXPECT_FALSE(fs::exists(UndoFileSeq().FileName(file0)));
    EXPECT_TRUE(fs::exists(BlockFileSeq().FileName(file1)));

    // The index entries survive pruning, so the hash can still be found and the header query below
    // still answers; what is gone is the block and undo data.
    const uint256 pruned = m_fixture.Tip()->GetAncestor(10)->GetBlockHash();
    EXPECT_EQ(ErrorText(m_node.Error("getblock", "[" + QuotedBlockHash(pruned) + "]")), "-1: Block not available (pruned data)");
    EXPECT_EQ(ErrorText(m_node.Error("getblockstats", "[10]")), "-1: Block not available (pruned data)");
    EXPECT_EQ(m_node.Call("getblockheader", "[" + QuotedBlockHash(pruned) + "]")["height"].get_int(), 10);
    // Block 501 is the first one in file 1, right at the boundary.
    EXPECT_TRUE(m_node.Call("getblock", "[" + QuotedBlockHash(m_fixture.Tip()->GetAncestor(501)->GetBlockHash()) + "]").isObject());
    EXPECT_EQ(m_node.Call("getblockchaininfo")["pruneheight"].get_int(), 501);
    // Pruning again to the same height answers the same.
    EXPECT_EQ(m_node.Call("pruneblockchain", "[0]").get_int(), 501);
}

TEST(VerifyChain, LevelsAndDepths)
{
    ChainFixture f;
    f.MineBlocks(30);
    RpcNode node(f);
    // The first number is the check level, the second the number of blocks. Level 9 lies above the
    // highest level and -1 is no real depth, yet both are accepted and the chain verifies.
    for (const std::string params : {"[]", "[4, 0]", "[9, 0]", "[0, 5]", "[3, -1]"}) {
        EXPECT_TRUE(node.Call("verifychain", params).get_bool()) << params;
    }
    EXPECT_EQ(ErrorText(node.Error("verifychain", "[\"3\"]")), "-1: JSON value is not an integer as expected");
}

class BlockFilterQuery : public ::testing::Test
{
protected:
    BlockFilterQuery() : m_node(m_fixture)
    {
        m_fixture.MineBlocks(5);
        ChainFixture::BlockContents later;
        later.time_offset = 61;
        const CBlock side = m_fixture.MakeBlock(later, m_fixture.Tip()->pprev);
        // Not an ASSERT, because fatal assertions return from the function and cannot be used in a
        // constructor.
        EXPECT_TRUE(m_fixture.Submit(side).IsValid());
        m_side = side.GetHash();
    }
    // Runs before the members are destroyed, so the index thread is stopped while the chain it
    // reads still exists. It also runs when a fatal assertion ends the test early.
    ~BlockFilterQuery() override
    {
        // Stop first, then destroy: the thread must not outlive the index object it works on.
        ForEachBlockFilterIndex([](BlockFilterIndex& index) { index.Stop(); });
        DestroyAllBlockFilterIndexes();
    }

    ChainFixture m_fixture;
    RpcNode m_node;
    uint256 m_side;
};

TEST_F(BlockFilterQuery, FiltersOfTheIndex)
{
    const std::string tip = QuotedBlockHash(m_fixture.Tip()->GetBlockHash());
    EXPECT_EQ(ErrorText(m_node.Error("getblockfilter", "[" + tip + "]")),
              "-1: Index is not enabled for filtertype basic");
    // No block has this hash, yet the error is about the type: the filter type is checked before
    // the block is looked up.
    EXPECT_EQ(ErrorText(m_node.Error("getblockfilter", "[\"" + std::string(64, '1') + "\", \"extended\"]")),
              "-5: Unknown filtertype");

    // Kept in memory with a cache of 1 MiB; the index belongs to the global registry, and the
    // pointer below is valid until the destructor empties it.
    ASSERT_TRUE(InitBlockFilterIndex(BlockFilterType::BASIC, 1 << 20, /*f_memory=*/true));
    BlockFilterIndex* index = GetBlockFilterIndex(BlockFilterType::BASIC);
    index->Start();
    // Bounded: the index catches up on a thread of its own.
    const auto deadline = std::chrono::steady_clock::now() + test::Scaled(std::chrono::seconds{60});
    // The call returns false while the initial catch-up is still running, hence the polling. The
    // loop may also end at the deadline, so the result is asserted once more afterwards.
    while (!index->BlockUntilSyncedToCurrentChain() && std::chrono::steady_clock::now() < deadline) {
        UninterruptibleSleep(std::chrono::milliseconds{100});
    }
    ASSERT_TRUE(index->BlockUntilSyncedToCurrentChain());

    const CBlockIndex* entry = m_fixture.Tip();
    CBlock block;
    CBlockUndo undo;
    {
        LOCK(cs_main);
        ASSERT_TRUE(ReadBlockFromDisk(block, entry, Params().GetConsensus()));
        // The basic filter also covers the scripts of the outputs a block spends, which are found
        // in the undo data and not in the block.
        ASSERT_TRUE(UndoReadFromDisk(undo, entry));
    }
    // Computed here from the block itself, so the query's filter is checked against something
    // other than the index.
    const BlockFilter filter(BlockFilterType::BASIC, block, undo);
    uint256 header;
    // A filter header depends on the header before it, so it cannot be derived from this block
    // alone and is taken from the index.
    ASSERT_TRUE(index->LookupFilterHeader(entry, header));

    const UniValue result = m_node.Call("getblockfilter", "[" + tip + "]");
    EXPECT_EQ(result.getKeys(), (std::vector<std::string>{"filter", "header"}));
    EXPECT_EQ(result["filter"].get_str(), HexStr(filter.GetEncodedFilter()));
    EXPECT_EQ(result["header"].get_str(), header.GetHex());
    // Naming the type gives the same answer as leaving it out: basic is the default.
    EXPECT_EQ(m_node.Call("getblockfilter", "[" + tip + ", \"basic\"]").write(), result.write());

    EXPECT_EQ(ErrorText(m_node.Error("getblockfilter", "[\"" + std::string(64, '1') + "\"]")), "-5: Block not found");
    // The node knows this block, but it was never connected, so the index holds no filter for it.
    // The error therefore differs from the one for an unknown hash.
    EXPECT_EQ(ErrorText(m_node.Error("getblockfilter", "[" + QuotedBlockHash(m_side) + "]")),
              "-5: Filter not found. Block was not connected to active chain.");
    EXPECT_EQ(ErrorText(m_node.Error("getblockfilter", "[" + tip + ", 1]")),
              "-1: JSON value is not a string as expected");
}

}  // namespace
