// Following the chain with the most work: deep reorganisations in steps, an
// invalid block inside a batch, invalidation, reconsideration and precious
// blocks.

#include <chain.h>
#include <chainparams.h>
#include <consensus/validation.h>
#include <shutdown.h>
#include <test/log_capture.h>
#include <test/util/chain_fixture.h>
#include <test/util/timeout.h>
#include <txmempool.h>
#include <validation.h>
#include <validationinterface.h>
#include <versionbits.h>
#include <warnings.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using test::ChainFixture;

// Counts the chain events in the order the queue delivers them.
struct EventLog final : public CValidationInterface {
    std::mutex mutex;
    std::vector<uint256> connected;
    std::vector<uint256> disconnected;
    std::vector<std::pair<uint256, uint256>> tips; // new tip, fork point

    void BlockConnected(const std::shared_ptr<const CBlock>& block, const CBlockIndex*) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        connected.push_back(block->GetHash());
    }
    void BlockDisconnected(const std::shared_ptr<const CBlock>& block, const CBlockIndex*) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        disconnected.push_back(block->GetHash());
    }
    void UpdatedBlockTip(const CBlockIndex* pindexNew, const CBlockIndex* pindexFork, bool) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        tips.emplace_back(pindexNew->GetBlockHash(), pindexFork ? pindexFork->GetBlockHash() : uint256());
    }
};

// Blocks on `prev` that do not become the tip when made: a side branch.
std::vector<CBlock> MakeBranch(ChainFixture& f, const CBlockIndex* prev, int count, int time_offset = 61)
{
    std::vector<CBlock> branch;
    for (int i = 0; i < count; ++i) {
        ChainFixture::BlockContents contents;
        contents.fee = 0;
        // Another time than the active chain's, so the branch's blocks differ.
        contents.time_offset = time_offset;
        if (!branch.empty()) {
            // Not in the block tree yet: build on a scratch entry of the
            // previous branch block.
            f.Submit(branch.back());
            LOCK(cs_main);
            prev = LookupBlockIndex(branch.back().GetHash());
        }
        branch.push_back(f.MakeBlock(contents, prev));
    }
    return branch;
}

CBlockIndex* Entry(const CBlock& block)
{
    LOCK(cs_main);
    return LookupBlockIndex(block.GetHash());
}

TEST(ChainActivation, ReorganisationDeeperThanOneStep)
{
    ChainFixture f;
    f.MineBlocks(5);
    CBlockIndex* fork = f.Tip();
    f.MineBlocks(40);
    CBlockIndex* old_tip = f.Tip();

    auto log = std::make_shared<EventLog>();
    RegisterSharedValidationInterface(log);

    // 41 blocks on the fork point: the first 40 only tie at most.
    std::vector<CBlock> branch = MakeBranch(f, fork, 41);
    EXPECT_EQ(f.Tip(), old_tip);
    EXPECT_TRUE(f.Submit(branch.back()).IsValid());
    f.SyncEvents();
    UnregisterSharedValidationInterface(log);

    EXPECT_EQ(f.Tip()->GetBlockHash(), branch.back().GetHash());
    EXPECT_EQ(f.Height(), 46);
    EXPECT_EQ(log->disconnected.size(), 40U);
    EXPECT_EQ(log->connected.size(), 41U);
    // One step: the tip is announced once, with the fork point.
    ASSERT_EQ(log->tips.size(), 1U);
    EXPECT_EQ(log->tips[0].first, branch.back().GetHash());
    EXPECT_EQ(log->tips[0].second, fork->GetBlockHash());
}

TEST(ChainActivation, InvalidBlockInsideABatch)
{
    ChainFixture f;
    f.MineBlocks(5);
    CBlockIndex* fork = f.Tip();
    f.MineBlocks(10);
    CBlockIndex* old_tip = f.Tip();

    // A branch of 11 whose fifth block pays its coinbase a mottlin too much:
    // its last block gives it more work than the active chain.
    std::vector<CBlock> branch;
    const CBlockIndex* prev = fork;
    for (int i = 0; i < 11; ++i) {
        ChainFixture::BlockContents contents;
        contents.fee = i == 4 ? 1 : 0;
        contents.time_offset = 61;
        branch.push_back(f.MakeBlock(contents, prev));
        bool new_block = false;
        f.Submit(branch.back(), &new_block);
        EXPECT_TRUE(new_block);
        prev = Entry(branch.back());
        ASSERT_TRUE(prev);
    }

    // The branch's lower blocks were connected, the bad one was found, and
    // activation went back to the old tip.
    EXPECT_EQ(f.Tip(), old_tip);
    LOCK(cs_main);
    EXPECT_TRUE(Entry(branch[4])->nStatus & BLOCK_FAILED_VALID);
    EXPECT_FALSE(Entry(branch[4])->nStatus & BLOCK_FAILED_CHILD);
    EXPECT_TRUE(Entry(branch[10])->nStatus & BLOCK_FAILED_CHILD);
    EXPECT_FALSE(Entry(branch[3])->nStatus & BLOCK_FAILED_MASK);
    EXPECT_TRUE(Entry(branch[3])->IsValid(BLOCK_VALID_SCRIPTS));
}

TEST(ChainActivation, InvalidateAndReconsider)
{
    ChainFixture f;
    f.MineBlocks(10);
    CBlockIndex* target = ChainActive()[7];
    CBlockIndex* tip = f.Tip();

    BlockValidationState state;
    ASSERT_TRUE(InvalidateBlock(state, f.Params(), target));
    EXPECT_EQ(f.Tip(), target->pprev);
    {
        LOCK(cs_main);
        EXPECT_TRUE(target->nStatus & BLOCK_FAILED_VALID);
        EXPECT_FALSE(target->nStatus & BLOCK_FAILED_CHILD);
        for (CBlockIndex* above : {ChainActive().Tip(), tip, tip->pprev, tip->pprev->pprev}) {
            if (above->nHeight <= 7) continue;
            EXPECT_TRUE(above->nStatus & BLOCK_FAILED_CHILD) << above->nHeight;
            EXPECT_FALSE(above->nStatus & BLOCK_FAILED_VALID) << above->nHeight;
        }
    }
    // The node builds on the parent (a block other than the invalidated one).
    ChainFixture::BlockContents other;
    other.time_offset = 61;
    f.Mine(other);
    EXPECT_EQ(f.Height(), 7);

    {
        LOCK(cs_main);
        ResetBlockFailureFlags(target);
        EXPECT_FALSE(tip->nStatus & BLOCK_FAILED_MASK);
        EXPECT_FALSE(target->nStatus & BLOCK_FAILED_MASK);
    }
    ASSERT_TRUE(ActivateBestChain(state, f.Params()));
    EXPECT_EQ(f.Tip(), tip);
}

TEST(ChainActivation, InvalidatingASideBlockMarksOnlyIt)
{
    ChainFixture f;
    f.MineBlocks(3);
    CBlockIndex* fork = f.Tip();
    f.MineBlocks(3);
    std::vector<CBlock> branch = MakeBranch(f, fork, 2);
    f.Submit(branch.back());
    CBlockIndex* side = Entry(branch.front());
    CBlockIndex* side_tip = Entry(branch.back());
    CBlockIndex* tip = f.Tip();

    BlockValidationState state;
    ASSERT_TRUE(InvalidateBlock(state, f.Params(), side));
    EXPECT_EQ(f.Tip(), tip);
    LOCK(cs_main);
    EXPECT_TRUE(side->nStatus & BLOCK_FAILED_VALID);
    EXPECT_FALSE(side_tip->nStatus & BLOCK_FAILED_MASK);
}

TEST(ChainActivation, PreciousBlockChoosesAmongEqualWork)
{
    ChainFixture f;
    f.MineBlocks(3);
    CBlockIndex* fork = f.Tip();
    f.MineBlocks(1);
    CBlockIndex* first = f.Tip();
    std::vector<CBlock> branch = MakeBranch(f, fork, 1);
    f.Submit(branch.back());
    CBlockIndex* second = Entry(branch.back());
    // The block that arrived first stays the tip at equal work.
    EXPECT_EQ(f.Tip(), first);

    BlockValidationState state;
    ASSERT_TRUE(PreciousBlock(state, f.Params(), second));
    EXPECT_EQ(f.Tip(), second);
    ASSERT_TRUE(PreciousBlock(state, f.Params(), first));
    EXPECT_EQ(f.Tip(), first);

    // A longer chain wins whatever was precious.
    std::vector<CBlock> longer = MakeBranch(f, second, 1);
    f.Submit(longer.back());
    EXPECT_EQ(f.Tip(), Entry(longer.back()));
}

// Start-up connects again, before anything is served, the blocks of the best
// chain that were connected before (a crash takes back their coins, not
// them); a block never connected waits for the import thread's activation.
TEST(ChainActivation, StartUpConnectsAgainOnlyWhatWasConnected)
{
    ChainFixture f;
    f.MineBlocks(3);
    CBlockIndex* const tip = f.Tip();
    BlockValidationState state;
    {
        // The last two blocks taken back, as a crash takes back their coins;
        // loading makes them candidates again.
        LOCK2(cs_main, f.Mempool().cs);
        ASSERT_TRUE(f.Chainstate().DisconnectTip(state, f.Params(), nullptr));
        ASSERT_TRUE(f.Chainstate().DisconnectTip(state, f.Params(), nullptr));
        f.Chainstate().setBlockIndexCandidates.insert({tip, tip->pprev, tip->pprev->pprev});
    }
    const auto child = std::make_shared<const CBlock>(f.MakeBlock(std::vector<CTransactionRef>{}, tip));
    {
        // Stored, never connected.
        LOCK(cs_main);
        ASSERT_TRUE(f.Chainstate().AcceptBlock(child, state, f.Params(), nullptr, true, nullptr, nullptr));
    }

    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(f.Chainstate().ConnectValidatedBlocks(state, f.Params()));
        EXPECT_EQ(f.Tip()->GetBlockHash(), tip->GetBlockHash());
    }
    ASSERT_TRUE(f.Chainstate().ActivateBestChain(state, f.Params()));
    EXPECT_EQ(f.Tip()->GetBlockHash(), child->GetHash());
}

TEST(ChainActivation, StopAtHeight)
{
    ChainFixture f;
    f.Restart({"-stopatheight=3"});
    f.MineBlocks(2);
    EXPECT_FALSE(ShutdownRequested());
    f.MineBlocks(1);
    EXPECT_TRUE(ShutdownRequested());
    AbortShutdown();
}

}  // namespace

namespace {

// Blocks signalling a version bit this node does not know: locked in, the
// tip's log line carries the warning; active, the node warns and runs
// "-alertnotify" once, the message in single quotes.
TEST(ChainActivation, UnknownRulesWarning)
{
    ChainFixture f;
    const fs::path alerts = f.DataDir() / "alerts.txt";
    f.Restart({"-alertnotify=echo %s >> " + alerts.string()});
    const Consensus::Params& consensus = f.Params().GetConsensus();
    auto signal = [&](int count) {
        for (int i = 0; i < count; ++i) {
            ChainFixture::BlockContents contents;
            // Only the unknown bit: the extension block stays inactive.
            contents.version = VERSIONBITS_TOP_BITS | (1 << 10);
            f.Mine(contents);
        }
    };
    const int period = consensus.nMinerConfirmationWindow;
    signal(2 * period - 1);
    LogCapture log;
    signal(1);
    bool locked_in_suffix = false;
    for (const std::string& line : log.Lines()) {
        if (line.find(" warning='Warning: unknown new rules activated (versionbit 10)'") != std::string::npos) {
            locked_in_suffix = true;
        }
    }
    EXPECT_TRUE(locked_in_suffix);
    EXPECT_FALSE(fs::exists(alerts));

    signal(period + 1);
    EXPECT_NE(GetWarnings(false).original.find("Warning: unknown new rules activated (versionbit 10)"), std::string::npos);
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + test::Scaled(std::chrono::seconds(10));
    while (text.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream in(alerts.string());
        std::getline(in, text, '\0');
    }
    EXPECT_EQ(text, "Warning: unknown new rules activated (versionbit 10)\n");
}

}  // namespace
