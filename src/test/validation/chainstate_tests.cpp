// The chain state's own answers: initial block download, the coin cache's
// fill state, its text form, creating chain states; block arrival order,
// template tests that change nothing, and putting spent coins back.

#include <chain.h>
#include <chainparams.h>
#include <chainparamsbase.h>
#include <coins.h>
#include <consensus/validation.h>
#include <node/blockstorage.h>
#include <pow.h>
#include <test/util/chain_fixture.h>
#include <txmempool.h>
#include <util/time.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using test::ChainFixture;

// A block on top of two mined ones, whose header alone the tree holds.
CBlock BlockWithOnlyItsHeaderKnown(ChainFixture& f)
{
    f.MineBlocks(2);
    const CBlock block = f.MakeBlock();
    BlockValidationState state;
    EXPECT_TRUE(f.Chainman().ProcessNewBlockHeaders({block.GetBlockHeader()}, state, f.Params())) << state.ToString();
    return block;
}

TEST(Chainstate, CacheSizeState)
{
    ChainFixture f;
    f.MineBlocks(3);
    LOCK(cs_main);
    CChainState& chainstate = f.Chainstate();
    const int64_t usage = chainstate.CoinsTip().DynamicMemoryUsage();
    ASSERT_GT(usage, 0);
    auto state = [&](int64_t coins, int64_t pool) EXCLUSIVE_LOCKS_REQUIRED(cs_main) {
        return chainstate.GetCoinsCacheSizeState(nullptr, coins, pool);
    };
    // The cache alone against budgets around it.
    EXPECT_EQ(state(usage - 1, 0), CoinsCacheSizeState::CRITICAL);
    EXPECT_EQ(state(usage, 0), CoinsCacheSizeState::LARGE);
    // A small total: nine tenths is the larger threshold.
    EXPECT_EQ(state(usage * 10 / 9 - 1, 0), CoinsCacheSizeState::LARGE);
    EXPECT_EQ(state(usage * 10 / 9 + 10, 0), CoinsCacheSizeState::OK);
    // A large total: far from full.
    EXPECT_EQ(state(200 << 20, 0), CoinsCacheSizeState::OK);
    // Pool memory not in use lends itself to the coins: one spare byte lifts
    // the cache out of the critical state, as much again makes it roomy.
    EXPECT_EQ(state(usage - 1, 1), CoinsCacheSizeState::LARGE);
    EXPECT_EQ(state(usage - 1, usage), CoinsCacheSizeState::OK);
}

TEST(Chainstate, InitialBlockDownloadLatch)
{
    // A clock that makes the genesis block one second too old.
    SelectParams(CBaseChainParams::REGTEST);
    const int64_t genesis_time = Params().GenesisBlock().GetBlockTime();
    SetMockTime(genesis_time + nMaxTipAge + 1);
    ChainFixture f;
    EXPECT_TRUE(f.Chainstate().IsInitialBlockDownload());
    // Exactly as old as the limit: initial download ends, and stays ended.
    SetMockTime(genesis_time + nMaxTipAge);
    EXPECT_FALSE(f.Chainstate().IsInitialBlockDownload());
    SetMockTime(genesis_time + nMaxTipAge + 1000);
    fReindex = true;
    EXPECT_FALSE(f.Chainstate().IsInitialBlockDownload());
    fReindex = false;
    SetMockTime(0);
}

TEST(Chainstate, OneChainstateOfEachKind)
{
    ChainstateManager manager;
    CTxMemPool pool;
    LOCK(cs_main);
    CChainState& ibd = manager.InitializeChainstate(pool);
    EXPECT_EQ(ibd.ToString(), "Chainstate [ibd] @ height -1 (null)");
    EXPECT_TRUE(ibd.IsInitialBlockDownload());
    EXPECT_FALSE(ibd.IsZODEActive());
    EXPECT_EQ(&manager.ActiveChainstate(), &ibd);
    try {
        manager.InitializeChainstate(pool);
        ADD_FAILURE() << "a second ibd chain state was made";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "should not be overwriting a chainstate");
    }
}

// A block whose parent's data has not arrived waits; the parent's arrival
// links both, the parent getting the lower sequence id.
TEST(Chainstate, ChildBeforeParent)
{
    ChainFixture f;
    const CBlock parent = BlockWithOnlyItsHeaderKnown(f);
    if (HasFailure()) return;
    CBlockIndex* parent_entry;
    {
        LOCK(cs_main);
        parent_entry = LookupBlockIndex(parent.GetHash());
    }
    ChainFixture::BlockContents contents;
    contents.fee = 0;
    const CBlock child = f.MakeBlock(contents, parent_entry);

    EXPECT_TRUE(f.Submit(child).IsValid());
    CBlockIndex* child_entry;
    {
        LOCK(cs_main);
        child_entry = LookupBlockIndex(child.GetHash());
        ASSERT_TRUE(child_entry);
        EXPECT_TRUE(child_entry->nStatus & BLOCK_HAVE_DATA);
        EXPECT_EQ(child_entry->nChainTx, 0U);
        EXPECT_EQ(child_entry->nSequenceId, 0);
        auto range = g_chainman.m_blockman.m_blocks_unlinked.equal_range(parent_entry);
        ASSERT_NE(range.first, range.second);
        EXPECT_EQ(range.first->second, child_entry);
    }
    EXPECT_EQ(f.Height(), 2);

    EXPECT_TRUE(f.Submit(parent).IsValid());
    EXPECT_EQ(f.Tip(), child_entry);
    LOCK(cs_main);
    EXPECT_GT(parent_entry->nSequenceId, 0);
    EXPECT_LT(parent_entry->nSequenceId, child_entry->nSequenceId);
    EXPECT_TRUE(g_chainman.m_blockman.m_blocks_unlinked.empty());
}

// A headers message's proof-of-work hashes are taken a chunk of sixteen at
// a time: forty new headers cross two chunk boundaries and are all
// accepted; headers already known are passed over; and a header whose
// proof of work fails, in the middle of a chunk, is refused as before
// ("high-hash") with the headers before it accepted and none after it.
TEST(Chainstate, HeadersMessageAcrossProofOfWorkChunks)
{
    ChainFixture f;
    f.MineBlocks(1);
    // Forty headers on the tip, a minute apart, each solved.
    std::vector<CBlockHeader> headers;
    CBlockHeader prev = f.Tip()->GetBlockHeader();
    for (int i = 0; i < 40; ++i) {
        CBlockHeader h = prev;
        h.hashPrevBlock = prev.GetHash();
        h.hashMerkleRoot = uint256S(std::to_string(i + 1));
        h.nTime = prev.nTime + 60;
        ChainFixture::Solve(h);
        headers.push_back(h);
        prev = h;
    }
    auto known = [&](const CBlockHeader& h) {
        LOCK(cs_main);
        return LookupBlockIndex(h.GetHash()) != nullptr;
    };

    // Header 20 of a copy given a nonce that fails the proof of work.
    std::vector<CBlockHeader> bad = headers;
    while (CheckProofOfWork(bad[20].GetPoWHash(), bad[20].nBits, f.Params().GetConsensus())) ++bad[20].nNonce;
    {
        BlockValidationState state;
        const CBlockIndex* last = nullptr;
        EXPECT_FALSE(f.Chainman().ProcessNewBlockHeaders(bad, state, f.Params(), &last));
        EXPECT_EQ(state.GetRejectReason(), "high-hash");
        ASSERT_TRUE(last);
        EXPECT_EQ(last->GetBlockHash(), headers[19].GetHash());
        for (int i = 0; i < 40; ++i) EXPECT_EQ(known(bad[i]), i < 20) << "header " << i;
    }

    // The whole message: the first twenty again (known), then the rest.
    BlockValidationState state;
    const CBlockIndex* last = nullptr;
    ASSERT_TRUE(f.Chainman().ProcessNewBlockHeaders(headers, state, f.Params(), &last)) << state.ToString();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->GetBlockHash(), headers.back().GetHash());
    EXPECT_EQ(last->nHeight, 41);
    for (const CBlockHeader& h : headers) EXPECT_TRUE(known(h));
}

// A block whose header the tree already holds is not hashed for its proof
// of work again, and is checked as fully as any other: a body that does
// not match the known header is refused for it, and the genuine block is
// then accepted and connected.
TEST(Chainstate, BlockOfAKnownHeaderIsCheckedInFull)
{
    ChainFixture f;
    const CBlock block = BlockWithOnlyItsHeaderKnown(f);
    if (HasFailure()) return;

    CBlock wrong_body = block;
    CMutableTransaction coinbase(*wrong_body.vtx[0]);
    coinbase.vout[0].nValue -= 1;
    wrong_body.vtx[0] = MakeTransactionRef(std::move(coinbase));
    ASSERT_EQ(wrong_body.GetHash(), block.GetHash());
    const BlockValidationState refused = f.Submit(wrong_body);
    EXPECT_FALSE(refused.IsValid());
    EXPECT_EQ(refused.GetRejectReason(), "bad-txnmrklroot");
    EXPECT_EQ(f.Height(), 2);

    EXPECT_TRUE(f.Submit(block).IsValid());
    EXPECT_EQ(f.Tip()->GetBlockHash(), block.GetHash());
}

// A template test writes nothing: no entry, no block or undo data.
TEST(Chainstate, TestBlockValidityChangesNothing)
{
    ChainFixture f;
    f.MineBlocks(101);
    const auto coin = f.SpendableOutputs().front();
    const CBlock block = f.MakeBlock({f.Spend({coin}, {CTxOut(coin.txout.nValue, f.Script())})});
    CBlock bad = block;
    CMutableTransaction coinbase(*bad.vtx[0]);
    coinbase.vout[0].nValue += 1;
    bad.vtx[0] = MakeTransactionRef(std::move(coinbase));
    f.Finish(bad);

    LOCK(cs_main);
    const size_t entries = g_chainman.BlockIndex().size();
    const uint64_t usage = CalculateCurrentUsage();
    const size_t dirty = setDirtyBlockIndex.size();
    BlockValidationState state;
    EXPECT_TRUE(TestBlockValidity(state, f.Params(), block, f.Tip(), true, true));
    BlockValidationState refused;
    EXPECT_FALSE(TestBlockValidity(refused, f.Params(), bad, f.Tip(), true, true));
    EXPECT_EQ(refused.GetRejectReason(), "bad-cb-amount");
    EXPECT_EQ(g_chainman.BlockIndex().size(), entries);
    EXPECT_EQ(CalculateCurrentUsage(), usage);
    EXPECT_EQ(setDirtyBlockIndex.size(), dirty);
    EXPECT_EQ(f.Chainstate().CoinsTip().GetBestBlock(), f.Tip()->GetBlockHash());
}

// Putting a spent coin back: a clean restore, an overwrite, and undo data
// without height that takes it from a sibling output, or fails without one.
TEST(Chainstate, ApplyTxInUndo)
{
    CCoinsView empty;
    CCoinsViewCache view(&empty);
    const uint256 txid = uint256::ONE;
    const CTxOut out(1000, CScript() << OP_TRUE);

    EXPECT_EQ(ApplyTxInUndo(Coin(out, 7, true), view, COutPoint(txid, 0)), DISCONNECT_OK);
    EXPECT_EQ(ApplyTxInUndo(Coin(out, 7, true), view, COutPoint(txid, 0)), DISCONNECT_UNCLEAN);

    EXPECT_EQ(ApplyTxInUndo(Coin(out, 0, false), view, COutPoint(txid, 1)), DISCONNECT_OK);
    const Coin& restored = view.AccessCoin(COutPoint(txid, 1));
    EXPECT_EQ(restored.nHeight, 7U);
    EXPECT_TRUE(restored.IsCoinBase());

    EXPECT_EQ(ApplyTxInUndo(Coin(out, 0, false), view, COutPoint(uint256::ZERO, 0)), DISCONNECT_FAILED);
    EXPECT_FALSE(view.HaveCoin(COutPoint(uint256::ZERO, 0)));
}

}  // namespace
