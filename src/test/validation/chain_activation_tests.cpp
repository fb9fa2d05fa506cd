// Following the chain with the most work: deep reorganisations in steps, an
// invalid block inside a batch, invalidation, reconsideration and precious
// blocks.

#include <chain.h>
#include <chainparams.h>
#include <consensus/validation.h>
#include <node/blockstorage.h>
#include <node/ui_interface.h>
#include <policy/policy.h>
#include <shutdown.h>
#include <test/log_capture.h>
#include <test/storage/storage_test_util.h>
#include <test/util/chain_fixture.h>
#include <test/util/timeout.h>
#include <txdb.h>
#include <txmempool.h>
#include <util/system.h>
#include <util/time.h>
#include <validation.h>
#include <validationinterface.h>
#include <versionbits.h>
#include <warnings.h>

#include <gtest/gtest.h>

#include <boost/signals2/connection.hpp>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <memory>
#include <mutex>
#include <set>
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

// The chain's and the pool's events in the order listeners hear them, by the
// names a test gives blocks and transactions; and whether the pool's
// sequence numbers rose from one to the next.
struct OrderLog final : public CValidationInterface {
    std::mutex mutex;
    std::map<uint256, std::string> names;
    std::vector<std::string> heard;
    uint64_t last_sequence{0};
    bool sequences_rise{true};
    //! Whether the flushes listeners are told of are recorded too.
    bool flushes{false};

    std::string Name(const uint256& hash) const
    {
        const auto it = names.find(hash);
        return it == names.end() ? hash.ToString().substr(0, 8) : it->second;
    }
    void Pool(const std::string& what, const CTransactionRef& tx, uint64_t sequence)
    {
        std::lock_guard<std::mutex> lock(mutex);
        heard.push_back(what + " " + Name(tx->GetHash()));
        if (sequence <= last_sequence) sequences_rise = false;
        last_sequence = sequence;
    }
    void Chain(const std::string& what, const uint256& hash)
    {
        std::lock_guard<std::mutex> lock(mutex);
        heard.push_back(what + " " + Name(hash));
    }
    void BlockConnected(const std::shared_ptr<const CBlock>& block, const CBlockIndex*) override
    {
        Chain("connected", block->GetHash());
    }
    void BlockDisconnected(const std::shared_ptr<const CBlock>& block, const CBlockIndex*) override
    {
        Chain("disconnected", block->GetHash());
    }
    void UpdatedBlockTip(const CBlockIndex* pindexNew, const CBlockIndex*, bool) override
    {
        Chain("tip", pindexNew->GetBlockHash());
    }
    void ChainStateFlushed(const CBlockLocator& locator) override
    {
        if (flushes && !locator.IsNull()) Chain("flushed", locator.vHave.front());
    }
    void TransactionAddedToMempool(const CTransactionRef& tx, uint64_t sequence) override
    {
        Pool("added", tx, sequence);
    }
    void TransactionRemovedFromMempool(const CTransactionRef& tx, MemPoolRemovalReason reason,
                                       uint64_t sequence) override
    {
        Pool(reason == MemPoolRemovalReason::REORG ? "removed (reorg)" : "removed", tx, sequence);
    }
};

void AddToPool(ChainFixture& f, const CTransactionRef& tx)
{
    LOCK(cs_main);
    TxValidationState state;
    ASSERT_TRUE(AcceptToMemoryPool(f.Mempool(), state, tx, nullptr, false, false)) << state.ToString();
}

// The node is at A; its pool holds P and C. A miner's B (as much work as
// A) confirms P and holds R, which spends C's coin; B's child fails only
// when connected. The node connects B, fails the child and goes back to A,
// in one step of activation, which ends where it began: it leaves no trace
// outside the node. Listeners hear nothing, the tip's log line and the
// interface name no tip, and the pool is as it was: P and C, not R (the
// abandoned block's double spend does not displace C), its sequence number
// and its change counter where they stood.
TEST(ChainActivation, AFailedReorganisationLeavesNoTrace)
{
    struct Case {
        const char* name;
        bool double_spend;
        const char* reason;
    };
    for (const Case& c : {Case{"a coinbase paying one mottlin too much", false, "bad-cb-amount"},
                          Case{"a double spend", true, "bad-txns-inputs-missingorspent"}}) {
        SCOPED_TRACE(c.name);
        ChainFixture f;
        f.MineBlocks(101);
        const std::vector<test::SpendableOutput> coins = f.FanOut(3, 100000000);
        const CTransactionRef pooled = f.Spend({coins[0]}, {CTxOut(coins[0].txout.nValue - 10000, f.Script())});
        const CTransactionRef pending = f.Spend({coins[2]}, {CTxOut(coins[2].txout.nValue - 10000, f.Script())});
        const CTransactionRef rival = f.Spend({coins[2]}, {CTxOut(coins[2].txout.nValue - 20000, f.Script())});
        AddToPool(f, pooled);
        AddToPool(f, pending);
        const CBlockIndex* fork = f.Tip();
        const uint256 a = f.Mine(std::vector<CTransactionRef>{})->GetHash();
        const uint64_t sequence = WITH_LOCK(f.Mempool().cs, return f.Mempool().GetSequence());
        const unsigned int updated = f.Mempool().GetTransactionsUpdated();

        ChainFixture::BlockContents contents;
        contents.txs = {pooled, rival};
        contents.fee = 30000;
        contents.time_offset = 61;
        const CBlock b = f.MakeBlock(contents, fork);
        ASSERT_TRUE(f.Submit(b).IsValid());
        ASSERT_EQ(f.Tip()->GetBlockHash(), a);
        ChainFixture::BlockContents bad;
        bad.time_offset = 61;
        if (c.double_spend) {
            const CAmount value = coins[1].txout.nValue;
            bad.txs = {f.Spend({coins[1]}, {CTxOut(value - 1000, f.Script())}),
                       f.Spend({coins[1]}, {CTxOut(value - 2000, f.Script())})};
            bad.fee = 0;
        } else {
            bad.fee = 1;
        }
        const CBlock child = f.MakeBlock(bad, Entry(b));

        auto log = std::make_shared<OrderLog>();
        log->names = {{a, "A"}, {b.GetHash(), "B"}, {child.GetHash(), "B+1"}, {pooled->GetHash(), "P"}};
        f.SyncEvents();
        RegisterSharedValidationInterface(log);
        LogCapture lines;
        std::vector<uint256> ui_tips;
        boost::signals2::scoped_connection ui = uiInterface.NotifyBlockTip_connect(
            [&](SynchronizationState, const CBlockIndex* tip) { ui_tips.push_back(tip->GetBlockHash()); });
        EXPECT_EQ(f.Submit(child).GetRejectReason(), c.reason);
        ui.disconnect();
        f.SyncEvents();
        UnregisterSharedValidationInterface(log);

        EXPECT_EQ(f.Tip()->GetBlockHash(), a);
        EXPECT_TRUE(ui_tips.empty());
        EXPECT_EQ(log->heard, std::vector<std::string>{});
        for (const std::string& line : lines.Lines()) {
            EXPECT_NE(line.rfind("UpdateTip: new best=", 0), 0U) << line;
        }
        LOCK(f.Mempool().cs);
        EXPECT_TRUE(f.Mempool().exists(GenTxid(false, pooled->GetHash())));
        EXPECT_TRUE(f.Mempool().exists(GenTxid(false, pending->GetHash())));
        EXPECT_FALSE(f.Mempool().exists(GenTxid(false, rival->GetHash())));
        EXPECT_EQ(f.Mempool().GetSequence(), sequence);
        // Block templates' long polls see no change either.
        EXPECT_EQ(f.Mempool().GetTransactionsUpdated(), updated);
    }
}

// The same, but the step ends on a third branch C, C+1 (C+1 confirming a
// rival of the pool's P), past the abandoned B: listeners hear that A left
// and C and C+1 came, and that P left the pool for its conflict with C+1,
// before C+1's connection. Nothing of B, and the sequence numbers rise.
TEST(ChainActivation, AStepPastAnAbandonedBlockTellsWhereItEnded)
{
    ChainFixture f;
    f.MineBlocks(101);
    const std::vector<test::SpendableOutput> coins = f.FanOut(1, 100000000);
    const CAmount value = coins[0].txout.nValue;
    const CTransactionRef pooled = f.Spend({coins[0]}, {CTxOut(value - 10000, f.Script())});
    const CTransactionRef rival = f.Spend({coins[0]}, {CTxOut(value - 20000, f.Script())});
    AddToPool(f, pooled);
    const CBlockIndex* fork = f.Tip();
    const uint256 a = f.Mine()->GetHash();

    auto make = [&](std::vector<CTransactionRef> txs, CAmount fee, const CBlockIndex* prev, int offset) {
        ChainFixture::BlockContents contents;
        contents.txs = std::move(txs);
        contents.fee = fee;
        contents.time_offset = offset;
        return std::make_shared<const CBlock>(f.MakeBlock(contents, prev));
    };
    // B and C tie with A; B+1, which fails, and C+1, which confirms the
    // rival, arrive before the node activates, B+1 first.
    const auto b = make({pooled}, 10000, fork, 61);
    const auto c = make({}, 0, fork, 62);
    ASSERT_TRUE(f.Submit(*b).IsValid());
    ASSERT_TRUE(f.Submit(*c).IsValid());
    const auto b1 = make({}, 1, Entry(*b), 61);
    const auto c1 = make({rival}, 20000, Entry(*c), 61);
    for (const auto& block : {b1, c1}) {
        bool new_block = false;
        ASSERT_TRUE(f.Chainman().ProcessNewBlock(f.Params(), block, true, &new_block, /*activate=*/false));
    }
    ASSERT_EQ(f.Tip()->GetBlockHash(), a);

    auto log = std::make_shared<OrderLog>();
    log->names = {{a, "A"},           {b->GetHash(), "B"},        {b1->GetHash(), "B+1"},
                  {c->GetHash(), "C"}, {c1->GetHash(), "C+1"}, {pooled->GetHash(), "P"}};
    f.SyncEvents();
    RegisterSharedValidationInterface(log);
    std::vector<uint256> ui_tips;
    boost::signals2::scoped_connection ui = uiInterface.NotifyBlockTip_connect(
        [&](SynchronizationState, const CBlockIndex* tip) { ui_tips.push_back(tip->GetBlockHash()); });
    BlockValidationState state;
    ASSERT_TRUE(ActivateBestChain(state, f.Params()));
    ui.disconnect();
    f.SyncEvents();
    UnregisterSharedValidationInterface(log);

    EXPECT_EQ(f.Tip()->GetBlockHash(), c1->GetHash());
    EXPECT_EQ(ui_tips, std::vector<uint256>{c1->GetHash()});
    EXPECT_EQ(log->heard, (std::vector<std::string>{"disconnected A", "connected C", "removed P", "connected C+1",
                                                    "tip C+1"}));
    EXPECT_TRUE(log->sequences_rise);
    LOCK(f.Mempool().cs);
    EXPECT_FALSE(f.Mempool().exists(GenTxid(false, pooled->GetHash())));
}

// Blocks B1 to B3 arrive ahead of their turn (B1 confirming the pool's P),
// and one step connects them; it fails half done: the block files' sync
// before the step's index write fails once. The step leaves no trace
// outside the node: the active chain is back where it began, no listener,
// log line or interface heard of B1 to B3, P is still in the pool, and the
// flush a shutdown makes tells listeners the tip they were told of. Once
// the disk works again, the next activation connects and tells the three.
// (A block file that cannot be read fails a step the same way: the
// end-to-end test of failed steps reads through a failing file.) B3's
// stored bytes damaged instead are no failure of the step: see below.
TEST(ChainActivation, AStepThatFailsHalfDoneLeavesNoTrace)
{
    {
        ChainFixture f;
        f.MineBlocks(101);
        const std::vector<test::SpendableOutput> coins = f.FanOut(1, 100000000);
        const CTransactionRef pooled = f.Spend({coins[0]}, {CTxOut(coins[0].txout.nValue - 10000, f.Script())});
        AddToPool(f, pooled);
        const uint256 start = f.Tip()->GetBlockHash();
        const uint64_t sequence = WITH_LOCK(f.Mempool().cs, return f.Mempool().GetSequence());

        std::vector<std::shared_ptr<const CBlock>> blocks;
        const CBlockIndex* prev = f.Tip();
        for (int i = 0; i < 3; ++i) {
            ChainFixture::BlockContents contents;
            if (i == 0) contents.txs = {pooled};
            blocks.push_back(std::make_shared<const CBlock>(f.MakeBlock(contents, prev)));
            bool new_block = false;
            ASSERT_TRUE(f.Chainman().ProcessNewBlock(f.Params(), blocks.back(), true, &new_block,
                                                     /*activate=*/false));
            prev = Entry(*blocks.back());
        }
        ASSERT_EQ(f.Tip()->GetBlockHash(), start);

        auto log = std::make_shared<OrderLog>();
        log->names = {{start, "start"},
                      {blocks[0]->GetHash(), "B1"},
                      {blocks[1]->GetHash(), "B2"},
                      {blocks[2]->GetHash(), "B3"},
                      {pooled->GetHash(), "P"}};
        log->flushes = true;
        // Heard from here on only: what the pool took before is delivered.
        f.SyncEvents();
        RegisterSharedValidationInterface(log);
        std::vector<uint256> ui_tips;
        boost::signals2::scoped_connection ui = uiInterface.NotifyBlockTip_connect(
            [&](SynchronizationState, const CBlockIndex* tip) { ui_tips.push_back(tip->GetBlockHash()); });
        {
            storage_test::FatalErrorCapture fatal;
            LogCapture lines;
            {
                storage_test::FaultyFileOps ops;
                ops.fail_commit = true;
                ops.fail_commit_prefix = "blk";
                // The clock stands still: however slow the machine, the
                // step's time bound does not end it before B3.
                SetMockTime(GetTime());
                BlockValidationState state;
                EXPECT_FALSE(ActivateBestChain(state, f.Params()));
                SetMockTime(0);
                EXPECT_TRUE(state.IsError());
                EXPECT_TRUE(ShutdownRequested());
            }
            EXPECT_EQ(f.Tip()->GetBlockHash(), start);
            for (const std::string& line : lines.Lines()) {
                EXPECT_NE(line.rfind("UpdateTip: new best=", 0), 0U) << line;
            }
            EXPECT_TRUE(lines.Contains("RestoreTip: the failed step is undone; the active chain is back at " +
                                       start.ToString() + strprintf(" (height %d)\n", f.Height())));
            // What a shutdown writes, the disk working again.
            f.Chainstate().ForceFlushStateToDisk();
            f.SyncEvents();
        }
        EXPECT_TRUE(ui_tips.empty());
        EXPECT_EQ(log->heard, std::vector<std::string>{"flushed start"});
        {
            LOCK(f.Mempool().cs);
            EXPECT_TRUE(f.Mempool().exists(GenTxid(false, pooled->GetHash())));
            EXPECT_EQ(f.Mempool().GetSequence(), sequence);
        }

        BlockValidationState state;
        EXPECT_TRUE(ActivateBestChain(state, f.Params()));
        f.SyncEvents();
        UnregisterSharedValidationInterface(log);
        EXPECT_EQ(f.Tip()->GetBlockHash(), blocks[2]->GetHash());
        EXPECT_EQ(log->heard, (std::vector<std::string>{"flushed start", "connected B1", "connected B2",
                                                        "connected B3", "tip B3"}));
        EXPECT_EQ(ui_tips, std::vector<uint256>{blocks[2]->GetHash()});
        LOCK(f.Mempool().cs);
        EXPECT_FALSE(f.Mempool().exists(GenTxid(false, pooled->GetHash())));
    }
}

// B3's stored bytes are not the block (a bit of its header flipped on disk):
// damage, no failure of the step and no verdict on B3. The step connects B1
// and B2 and tells them; B3's data is forgotten, B3 is not marked failed,
// and once it arrives again it is connected and told.
TEST(ChainActivation, AStepMeetingADamagedStoredBlockEndsBeforeIt)
{
    ChainFixture f;
    f.MineBlocks(101);
    std::vector<std::shared_ptr<const CBlock>> blocks;
    const CBlockIndex* prev = f.Tip();
    for (int i = 0; i < 3; ++i) {
        blocks.push_back(std::make_shared<const CBlock>(f.MakeBlock(ChainFixture::BlockContents{}, prev)));
        bool new_block = false;
        ASSERT_TRUE(f.Chainman().ProcessNewBlock(f.Params(), blocks.back(), true, &new_block, /*activate=*/false));
        prev = Entry(*blocks.back());
    }
    const FlatFilePos b3 = WITH_LOCK(cs_main, return Entry(*blocks[2])->GetBlockPos());
    {
        std::fstream file(GetBlockPosFilename(b3).string(), std::ios::in | std::ios::out | std::ios::binary);
        const std::streamoff nonce = b3.nPos + 76;
        file.seekg(nonce);
        const char byte = static_cast<char>(file.get() ^ 1);
        file.seekp(nonce);
        file.put(byte);
    }
    auto log = std::make_shared<OrderLog>();
    log->names = {{blocks[0]->GetHash(), "B1"}, {blocks[1]->GetHash(), "B2"}, {blocks[2]->GetHash(), "B3"}};
    f.SyncEvents();
    RegisterSharedValidationInterface(log);
    BlockValidationState state;
    ActivateBestChain(state, f.Params());
    f.SyncEvents();
    EXPECT_FALSE(ShutdownRequested());
    EXPECT_EQ(f.Tip()->GetBlockHash(), blocks[1]->GetHash());
    {
        LOCK(cs_main);
        const CBlockIndex* index = Entry(*blocks[2]);
        EXPECT_FALSE(index->nStatus & BLOCK_FAILED_MASK);
        EXPECT_FALSE(index->nStatus & BLOCK_HAVE_DATA);
    }
    EXPECT_EQ(log->heard, (std::vector<std::string>{"connected B1", "connected B2", "tip B2"}));

    bool new_block = false;
    ASSERT_TRUE(f.Chainman().ProcessNewBlock(f.Params(), blocks[2], true, &new_block));
    f.SyncEvents();
    UnregisterSharedValidationInterface(log);
    EXPECT_EQ(f.Tip()->GetBlockHash(), blocks[2]->GetHash());
    EXPECT_EQ(log->heard,
              (std::vector<std::string>{"connected B1", "connected B2", "tip B2", "connected B3", "tip B3"}));
}

// The coins go to disk in the middle of a step (the coin cache over its
// budget at every block): listeners hear of each flush only at a block they
// were told of, and after what they were told before it, so that none
// records as processed a block it has not heard of (a wallet that did would
// skip its payments after a crash).
TEST(ChainActivation, AFlushWithinAStepNamesOnlyABlockListenersWereToldOf)
{
    ChainFixture f;
    f.MineBlocks(101);
    const uint256 start = f.Tip()->GetBlockHash();
    std::vector<std::shared_ptr<const CBlock>> blocks;
    const CBlockIndex* prev = f.Tip();
    for (int i = 0; i < 3; ++i) {
        blocks.push_back(std::make_shared<const CBlock>(f.MakeBlock(ChainFixture::BlockContents{}, prev)));
        bool new_block = false;
        ASSERT_TRUE(f.Chainman().ProcessNewBlock(f.Params(), blocks.back(), true, &new_block, /*activate=*/false));
        prev = Entry(*blocks.back());
    }
    auto log = std::make_shared<OrderLog>();
    log->names = {{start, "start"}, {blocks[0]->GetHash(), "B1"}, {blocks[1]->GetHash(), "B2"},
                  {blocks[2]->GetHash(), "B3"}};
    log->flushes = true;
    f.SyncEvents();
    RegisterSharedValidationInterface(log);
    // No room for coins: every flush a step asks for if needed writes them.
    const size_t budget = WITH_LOCK(cs_main, return f.Chainstate().m_coinstip_cache_size_bytes);
    gArgs.ForceSetArg("-maxmempool", "0");
    WITH_LOCK(cs_main, f.Chainstate().m_coinstip_cache_size_bytes = 0);
    SetMockTime(GetTime());
    BlockValidationState state;
    EXPECT_TRUE(ActivateBestChain(state, f.Params()));
    SetMockTime(0);
    WITH_LOCK(cs_main, f.Chainstate().m_coinstip_cache_size_bytes = budget);
    gArgs.ForceSetArg("-maxmempool", std::to_string(DEFAULT_MAX_MEMPOOL_SIZE));
    f.SyncEvents();
    UnregisterSharedValidationInterface(log);
    EXPECT_EQ(f.Tip()->GetBlockHash(), blocks[2]->GetHash());

    std::set<std::string> told{"start"};
    size_t flushes_before_b1 = 0;
    for (const std::string& event : log->heard) {
        if (event.rfind("connected ", 0) == 0) told.insert(event.substr(10));
        if (event.rfind("flushed ", 0) == 0) {
            EXPECT_TRUE(told.count(event.substr(8))) << event << " before it was told";
            if (!told.count("B1")) ++flushes_before_b1;
        }
    }
    // The coins were written within the step, before it told its blocks.
    EXPECT_GE(flushes_before_b1, 1U);
    EXPECT_TRUE(told.count("B3"));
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
