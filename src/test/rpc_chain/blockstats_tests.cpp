// Block statistics: the weight percentiles, the statistics of a block with
// known fees, the selection of statistics, and the errors.

#include <amount.h>
#include <chain.h>
#include <consensus/consensus.h>
#include <primitives/transaction.h>
#include <rpc/blockchain.h>
#include <test/rpc_chain/rpc_chain_test_util.h>
#include <test/util/chain_fixture.h>
#include <test/util/zode_txs.h>
#include <tinyformat.h>
#include <validation.h>
#include <version.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using rpc_chain_test::ErrorText;
using rpc_chain_test::RpcNode;
using test::ChainFixture;

// Each row gives (fee rate, weight) pairs and the five rates expected at the thresholds. In "two
// rates" the sorted weights add up to 400 and then 1000, so 100 and 250 fall on rate 10, while
// 500, 750 and 900 fall on rate 20.
TEST(BlockStatsPercentiles, ByWeight)
{
    const struct {
        const char* what;
        std::vector<std::pair<CAmount, int64_t>> scores;
        std::vector<CAmount> expected;
    } cases[] = {
        // Thresholds 100, 250, 500, 750, 900 of a total weight of 1000.
        {"two rates", {{20, 600}, {10, 400}}, {10, 10, 20, 20, 20}},
        {"one transaction", {{7, 1}}, {7, 7, 7, 7, 7}},
        {"nothing", {}, {0, 0, 0, 0, 0}},
        // Equal rates sort by weight; the 10th percentile is reached by the
        // first 100 units.
        {"ties", {{5, 300}, {5, 100}, {9, 600}}, {5, 5, 9, 9, 9}},
    };
    for (const auto& c : cases) {
        // The table is const, so the call gets a copy of the pairs that it is free to reorder.
        std::vector<std::pair<CAmount, int64_t>> scores = c.scores;
        int64_t total = 0;
        for (const auto& s : scores) total += s.second;
        // Starting from zeros fixes what "nothing" compares against: with no pairs and a total of
        // 0 there is no rate to report, and the result has to be five zeros.
        CAmount result[NUM_GETBLOCKSTATS_PERCENTILES] = {0};
        CalculatePercentilesByWeight(result, scores, total);
        EXPECT_EQ(std::vector<CAmount>(result, result + NUM_GETBLOCKSTATS_PERCENTILES), c.expected) << c.what;
    }
}

// Leaves a tip block with three fee-paying spends behind its coinbase, so that each expected
// statistic can be worked out by hand from m_txs and m_block.
class BlockStats : public ::testing::Test
{
protected:
    BlockStats() : m_node(m_fixture)
    {
        // The coinbase at height 1 issues the supply; the blocks on top let it mature, so that
        // FanOut has something to spend.
        m_fixture.MineBlocks(101);
        const std::vector<test::SpendableOutput> coins = m_fixture.FanOut(3, 10 * COIN);
        // Fees of 1000, 3000 and 5000 mottlins.
        for (int i = 0; i < 3; ++i) {
            // One input and one output each, so the fee is the difference: for i = 2 the output is
            // 10 * COIN - 5000. The three fees add up to 9000.
            m_txs.push_back(m_fixture.Spend({coins[i]}, {CTxOut(10 * COIN - 1000 - 2000 * i, m_fixture.Script())}));
        }
        m_block = *m_fixture.Mine(m_txs);
    }

    // Declared before m_node, which is built from it: members are constructed in this order and
    // destroyed in reverse, so the chain outlives the node that refers to it.
    ChainFixture m_fixture;
    RpcNode m_node;
    std::vector<CTransactionRef> m_txs;
    CBlock m_block;
};

TEST_F(BlockStats, FeesSizesAndWeights)
{
    const UniValue stats = m_node.Call("getblockstats", "[" + std::to_string(m_fixture.Height()) + "]");
    // The comparison covers the whole key list in sorted order. A new statistic has to be inserted
    // here at its place, and the count of 29 in SelectionAndErrors has to follow.
    EXPECT_EQ(stats.getKeys(),
              (std::vector<std::string>{"avgfee", "avgfeerate", "avgtxsize", "blockhash", "feerate_percentiles",
                                        "height", "ins", "maxfee", "maxfeerate", "maxtxsize", "medianfee",
                                        "mediantime", "mediantxsize", "minfee", "minfeerate", "mintxsize", "outs",
                                        "subsidy", "swtotal_size", "swtotal_weight", "swtxs", "time", "total_out",
                                        "total_size", "total_weight", "totalfee", "txs", "utxo_increase",
                                        "utxo_size_inc"}));
    // The coinbase counts as a transaction, hence 4, but its input is left out of "ins", hence 3.
    EXPECT_EQ(stats["txs"].get_int(), 4);
    EXPECT_EQ(stats["ins"].get_int(), 3);
    EXPECT_EQ(stats["totalfee"].get_int(), 9000);
    // 9000 / 3, not 9000 / 4: the averages, like the minimum and the median, leave out the
    // coinbase, which pays no fee.
    EXPECT_EQ(stats["avgfee"].get_int(), 3000);
    EXPECT_EQ(stats["minfee"].get_int(), 1000);
    EXPECT_EQ(stats["maxfee"].get_int(), 5000);
    EXPECT_EQ(stats["medianfee"].get_int(), 3000);
    EXPECT_EQ(stats["subsidy"].get_int(), 0);
    // Three outputs of 10 * COIN less the fees; the coinbase's own outputs are not part of this
    // total.
    EXPECT_EQ(stats["total_out"].get_int64(), 30 * COIN - 9000);
    EXPECT_EQ(stats["blockhash"].get_str(), m_block.GetHash().GetHex());

    int64_t total_weight = 0;
    int64_t total_size = 0;
    // Runs over m_txs and not over m_block.vtx, because the block's totals do not include the
    // coinbase.
    for (const CTransactionRef& tx : m_txs) {
        total_weight += GetTransactionWeight(*tx);
        total_size += tx->GetTotalSize();
    }
    EXPECT_EQ(stats["total_weight"].get_int64(), total_weight);
    EXPECT_EQ(stats["total_size"].get_int64(), total_size);
    // Weight units are a quarter of a virtual byte, so the fee is multiplied by 4, and that before
    // the truncating division. With a weight of 2000, 36000 / 2000 gives 18, while dividing first
    // would give 4 * 4 = 16.
    EXPECT_EQ(stats["avgfeerate"].get_int64(), 9000 * 4 / total_weight);
    // Every spend carries a witness.
    EXPECT_EQ(stats["swtxs"].get_int(), 3);
    EXPECT_EQ(stats["swtotal_weight"].get_int64(), total_weight);
    // Each spend replaces one output by one: the set grows by the coinbase's
    // outputs.
    EXPECT_EQ(stats["utxo_increase"].get_int(), static_cast<int>(m_block.vtx[0]->vout.size()));
    const UniValue& percentiles = stats["feerate_percentiles"];
    // Fatal on a mismatch, since the lines below index up to element 4.
    ASSERT_EQ(percentiles.size(), 5U);
    EXPECT_LE(percentiles[0].get_int64(), percentiles[4].get_int64());
    // The three spends weigh about a third of the total each, so the 90% threshold falls into the
    // best-paying one and the 10% threshold into the worst-paying one. The ends of the list
    // therefore meet the maximum and minimum rates.
    EXPECT_EQ(percentiles[4].get_int64(), stats["maxfeerate"].get_int64());
    EXPECT_EQ(percentiles[0].get_int64(), stats["minfeerate"].get_int64());
}

TEST_F(BlockStats, SelectionAndErrors)
{
    // Stays correct for the whole test: the side block submitted below has the tip's height and
    // does not replace it.
    const std::string tip = std::to_string(m_fixture.Height());
    // The answer follows the sorted names, not the request's order.
    EXPECT_EQ(m_node.Call("getblockstats", "[" + tip + ", [\"minfeerate\", \"avgfeerate\"]]").getKeys(),
              (std::vector<std::string>{"avgfeerate", "minfeerate"}));
    // A name asked for twice is answered once.
    EXPECT_EQ(m_node.Call("getblockstats", "[" + tip + ", [\"txs\", \"txs\"]]").write(), R"({"txs":4})");
    // An empty selection means no restriction, the same as leaving the argument out.
    EXPECT_EQ(m_node.Call("getblockstats", "[" + tip + ", []]").size(), 29U);
    // A block of only its coinbase, by hash.
    const std::string coinbase_only = "\"" + m_fixture.Tip()->GetAncestor(50)->GetBlockHash().GetHex() + "\"";
    // With no transaction besides the coinbase there is nothing to average or take a minimum of;
    // these statistics must then be 0, not a leftover starting value or a division by zero.
    const UniValue empty = m_node.Call("getblockstats", "[" + coinbase_only + "]");
    EXPECT_EQ(empty["feerate_percentiles"].write(), "[0,0,0,0,0]");
    for (const char* zero : {"avgfee", "avgtxsize", "totalfee", "total_out", "minfee", "minfeerate", "mintxsize",
                             "medianfee", "mediantxsize", "ins"}) {
        EXPECT_EQ(empty[zero].get_int(), 0) << zero;
    }
    EXPECT_EQ(empty["txs"].get_int(), 1);
    // The whole supply is issued at height 1.
    EXPECT_EQ(m_node.Call("getblockstats", "[1, [\"subsidy\"]]").write(), R"({"subsidy":7500000000000000000})");

    ChainFixture::BlockContents later;
    later.time_offset = 61;
    // Built on the tip's parent, so it competes with the tip at the same height.
    const CBlock side = m_fixture.MakeBlock(later, m_fixture.Tip()->pprev);
    // The block has to be accepted, or its hash would be unknown and the query below would answer
    // "Block not found" instead of "not in chain". With no more work than the tip, it stays off
    // the active chain.
    ASSERT_TRUE(m_fixture.Submit(side).IsValid());
    // Errors are compared as "code: message". The genesis block at height 0 has no undo data, 64
    // times 'e' is a well-formed hash that no block has, and of two unknown names the first one is
    // reported.
    const struct {
        std::string params;
        std::string error;
    } cases[] = {
        {"[0]", "-1: Can't read undo data from disk"},
        {"[-1]", "-8: Target block height -1 is negative"},
        {"[" + std::to_string(m_fixture.Height() + 1) + "]",
         strprintf("-8: Target block height %d after current tip %d", m_fixture.Height() + 1, m_fixture.Height())},
        {"[\"" + side.GetHash().GetHex() + "\"]", "-8: Block is not in chain regtest"},
        {"[\"" + std::string(64, 'e') + "\"]", "-5: Block not found"},
        {"[\"xyz\"]", "-8: hash_or_height must be of length 64 (not 3, for 'xyz')"},
        {"[" + tip + ", [\"height\", \"nope\", \"zzz\"]]", "-8: Invalid selected statistic nope"},
        {"[" + tip + ", \"height\"]", "-1: JSON value is not an array as expected"},
        {"[" + tip + ", [1]]", "-1: JSON value is not a string as expected"},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorText(m_node.Error("getblockstats", c.params)), c.error) << c.params;
}

// The whole supply paid on twice within one block, then nearly all of it
// as one fee: the outputs' total leaves 64 bits, and a fee of that size
// times 4 (per virtual byte) would too. The answer is exact.
TEST(BlockStatsAtTheSupply, TotalsAndRatesBeyond64Bits)
{
    ChainFixture f;
    RpcNode node(f);
    f.MineBlocks(101);
    // At this point the supply is one single coin; the next line makes sure of it, because the
    // literal total further down depends on the amount.
    const test::SpendableOutput supply = f.SpendableOutputs().front();
    ASSERT_EQ(supply.txout.nValue, 7500000000000000000);
    const CTransactionRef tx1 = f.Spend({supply}, {CTxOut(supply.txout.nValue - 1000, f.Script())});
    // Spends tx1's output within the same block, as tx3 does with tx2's. The three must therefore
    // be mined in this order, each after the one it spends from.
    const CTransactionRef tx2 =
        f.Spend({{COutPoint(tx1->GetHash(), 0), tx1->vout[0]}}, {CTxOut(tx1->vout[0].nValue - 1000, f.Script())});
    const CTransactionRef tx3 = f.Spend({{COutPoint(tx2->GetHash(), 0), tx2->vout[0]}}, {CTxOut(COIN, f.Script())});
    f.Mine({tx1, tx2, tx3});

    // The supply less 2000 for the two earlier fees and less COIN: 7499999999899998000, which
    // still fits a signed 64-bit amount.
    const CAmount fee3 = tx2->vout[0].nValue - COIN;
    const int64_t weight3 = GetTransactionWeight(*tx3);
    int64_t total_weight = 0;
    for (const CTransactionRef& tx : {tx1, tx2, tx3}) total_weight += GetTransactionWeight(*tx);
    const UniValue stats = node.Call("getblockstats", "[" + std::to_string(f.Height()) + "]");
    // python3: 2 * 7500000000000000000 - 3000 + 10**8
    EXPECT_EQ(stats["total_out"].write(), "15000000000099997000");
    // The fees are 1000, 1000 and fee3. Their sum cannot pass the supply, so 64 bits are enough
    // here, unlike for total_out, which is compared as text.
    EXPECT_EQ(stats["totalfee"].get_int64(), 2000 + fee3);
    EXPECT_EQ(stats["maxfee"].get_int64(), fee3);
    EXPECT_EQ(stats["medianfee"].get_int64(), 1000);
    // Mottlins per virtual byte: fee * 4 / weight, in 128 bits here.
    const auto per_vbyte = [](CAmount fee, int64_t weight) {
        // The fee is widened before the multiplication; widening the product would come too late,
        // as 4 times fee3 is about 3 * 10^19 and the 64-bit limit about 9.2 * 10^18. After the
        // division the value fits again.
        return static_cast<int64_t>(CAmountSum{fee} * WITNESS_SCALE_FACTOR / weight);
    };
    EXPECT_EQ(stats["maxfeerate"].get_int64(), per_vbyte(fee3, weight3));
    EXPECT_EQ(stats["feerate_percentiles"][4].get_int64(), per_vbyte(fee3, weight3));
    // Total fee over total weight, which is not the mean of the three rates.
    EXPECT_EQ(stats["avgfeerate"].get_int64(), per_vbyte(2000 + fee3, total_weight));
    EXPECT_GT(stats["avgfeerate"].get_int64(), 0);
}

// The block that activates the extension block: the peg-in and the
// integrating transaction count like any other, and the fees they pay are
// the fees the coinbase claims.
TEST(BlockStatsZode, PegInAndIntegratingTransaction)
{
    // Works on a copy of the prepared chain, which stands just before the activation, so the next
    // block mined is the activating one.
    ChainFixture f(test::BeforeActivation().Copy());
    RpcNode node(f);
    const test::SpendableOutput coin = f.SpendableOutputs().front();
    const zode_test::TransparentCoin input{coin.outpoint, coin.txout.nValue, coin.txout.scriptPubKey, f.Key()};
    zode_test::SeedKeychain keys(std::vector<unsigned char>(32, 0x42));
    const CBlock block = *f.Mine({zode_test::MakePegIn({input}, COIN, 1000, keys, f.Script()).tx});
    // One transaction was handed in, yet the block holds three: the coinbase, the peg-in and the
    // integrating transaction. The indexes 1 and 2 below rely on this.
    ASSERT_EQ(block.vtx.size(), 3U);

    const UniValue stats = node.Call("getblockstats", "[" + std::to_string(f.Height()) + "]");
    EXPECT_EQ(stats["txs"].get_int(), 3);
    EXPECT_EQ(stats["ins"].get_int(), static_cast<int>(block.vtx[1]->vin.size() + block.vtx[2]->vin.size()));
    // The coinbase pays out the subsidy plus the fees, so its outputs less the subsidy give the
    // fees without looking at either transaction's amounts.
    CAmount claimed = 0;
    for (const CTxOut& out : block.vtx[0]->vout) claimed += out.nValue;
    EXPECT_EQ(stats["totalfee"].get_int64(), claimed - stats["subsidy"].get_int64());
    // Neither the peg-in nor the integrating transaction may come out with a negative fee.
    EXPECT_GE(stats["minfee"].get_int64(), 0);
    // Sizes count the whole transactions, extension-block parts included.
    EXPECT_EQ(stats["total_size"].get_int64(),
              static_cast<int64_t>(block.vtx[1]->GetTotalSize() + block.vtx[2]->GetTotalSize()));
}

}  // namespace
