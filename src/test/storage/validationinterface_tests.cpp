// Validation events: registration and removal (also from inside a
// callback), delivery order under many raising threads, waiting for the
// queue, the events delivered at once, and their log lines.

#include <chain.h>
#include <consensus/validation.h>
#include <logging.h>
#include <primitives/block.h>
#include <scheduler.h>
#include <test/log_capture.h>
#include <test/consensus/consensus_test_util.h>
#include <test/util/timeout.h>
#include <txmempool.h>
#include <validationinterface.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A scheduler with its thread, attached to the dispatcher for the test's
// life; the thread is stopped and the dispatcher detached even when the test
// fails.
class ValidationEventsTest : public ::testing::Test
{
protected:
    // Declared before the thread that runs it, so it is destroyed after it. A test may stop it
    // early; TearDown allows for that.
    CScheduler scheduler;
    // Runs serviceQueue until the scheduler stops. A test that joins it itself leaves it not
    // joinable, which TearDown checks before joining.
    std::thread service;

    void SetUp() override
    {
        service = std::thread([this] { scheduler.serviceQueue(); });
        GetMainSignals().RegisterBackgroundSignalScheduler(scheduler);
    }
    void TearDown() override
    {
        // While the thread still serves the queue, whatever the test left there runs before the
        // listeners are removed. After a stop no thread would serve it, so the wait is skipped.
        if (!scheduler.StopRequested()) SyncWithValidationInterfaceQueue();
        UnregisterAllValidationInterfaces();
        // The stop lets serviceQueue return, without which the join would block. Detaching comes
        // last, when no callback can still be running on the service thread.
        scheduler.stop();
        if (service.joinable()) service.join();
        GetMainSignals().UnregisterBackgroundSignalScheduler();
    }
};

// Records the events it hears, as text.
class Recorder : public CValidationInterface
{
public:
    // Queued events are appended on the service thread while the test thread reads, so both sides
    // lock. Mutable because Events() is const.
    mutable std::mutex mutex;
    std::vector<std::string> events;

    void Add(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
    }
    // Returns a copy made under the lock, so the caller can compare it while further events
    // arrive.
    std::vector<std::string> Events() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }

    // Writes the height of the new tip alone, so the first entry of a chain gives "tip 0". The new
    // tip must not be null.
    void UpdatedBlockTip(const CBlockIndex* pindexNew, const CBlockIndex*, bool) override
    {
        Add("tip " + std::to_string(pindexNew->nHeight));
    }
    void BlockConnected(const std::shared_ptr<const CBlock>&, const CBlockIndex* pindex) override
    {
        Add("connected " + std::to_string(pindex->nHeight));
    }
    void ChainStateFlushed(const CBlockLocator& locator) override
    {
        // The number of hashes in the locator, not a height: an empty locator gives "flushed 0".
        Add("flushed " + std::to_string(locator.vHave.size()));
    }
    void BlockChecked(const CBlock&, const BlockValidationState& state) override { Add("checked " + state.ToString()); }
};

}  // namespace

// With the same listener registered twice, one raise must give one "tip 0", and a single removal
// must be enough to silence it.
TEST_F(ValidationEventsTest, RegisteringTwiceKeepsOneEntry)
{
    consensus_test::IndexChain chain;
    const CBlockIndex* tip = chain.Add(nullptr, 1);
    auto recorder = std::make_shared<Recorder>();
    RegisterSharedValidationInterface(recorder);
    RegisterSharedValidationInterface(recorder);
    GetMainSignals().UpdatedBlockTip(tip, nullptr, false);
    // Delivery happens on the service thread, so the recorder can be compared only after the queue
    // has caught up.
    SyncWithValidationInterfaceQueue();
    EXPECT_EQ(recorder->Events(), std::vector<std::string>{"tip 0"});

    UnregisterSharedValidationInterface(recorder);
    GetMainSignals().UpdatedBlockTip(tip, nullptr, false);
    SyncWithValidationInterfaceQueue();
    EXPECT_EQ(recorder->Events(), std::vector<std::string>{"tip 0"});
    // The registry let go of its copy.
    EXPECT_EQ(recorder.use_count(), 1);

    // Removing what was never registered changes nothing.
    Recorder stranger;
    UnregisterValidationInterface(&stranger);
}

// The listener drops its own registration while the dispatcher is calling it, and the registry
// holds the last reference to it. The object must outlive the callback, and its neighbours must
// miss nothing.
TEST_F(ValidationEventsTest, AListenerMayRemoveItselfWhileCalled)
{
    consensus_test::IndexChain chain;
    const CBlockIndex* tip = chain.Add(nullptr, 1);

    class SelfRemover : public Recorder
    {
    public:
        // Weak, so that the object does not keep itself alive; a shared pointer here would make
        // the expiry check fail.
        std::weak_ptr<SelfRemover> self;
        // This and the next pointer lead to locals of the test, because the object is already
        // destroyed when the results are checked.
        int* calls{nullptr};
        bool* alive_after_removal{nullptr};
        void UpdatedBlockTip(const CBlockIndex* pindexNew, const CBlockIndex* fork, bool ibd) override
        {
            ++*calls;
            UnregisterValidationInterface(this);
            // The registry's copy stays until the callback returns.
            *alive_after_removal = self.lock() != nullptr;
        }
    };
    int calls = 0;
    bool alive_after_removal = false;
    // Registered around the remover, one on each side, so a removal that upset the walk over the
    // listeners would show as a missing or repeated "tip 0".
    auto before = std::make_shared<Recorder>();
    auto remover = std::make_shared<SelfRemover>();
    remover->self = remover;
    remover->calls = &calls;
    remover->alive_after_removal = &alive_after_removal;
    auto after = std::make_shared<Recorder>();
    RegisterSharedValidationInterface(before);
    RegisterSharedValidationInterface(remover);
    RegisterSharedValidationInterface(after);
    // Has to be taken before the reset below, while there is still a shared pointer to take it
    // from.
    std::weak_ptr<SelfRemover> watch = remover;
    remover.reset();  // the registry holds the only reference now

    GetMainSignals().UpdatedBlockTip(tip, nullptr, false);
    // Raised without waiting for the first, so it may already be queued when the removal happens.
    // The remover must still be called just once: what counts is being registered at delivery, not
    // at raising.
    GetMainSignals().UpdatedBlockTip(tip, nullptr, false);
    SyncWithValidationInterfaceQueue();

    // Alive through its callback, gone after it, and heard nothing more.
    EXPECT_TRUE(alive_after_removal);
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(before->Events(), (std::vector<std::string>{"tip 0", "tip 0"}));
    EXPECT_EQ(after->Events(), (std::vector<std::string>{"tip 0", "tip 0"}));
}

// Eight threads raise 200 events each, 1600 in all. The height of the index entry names the raiser
// and the block's nonce carries the sequence number, so the listener can sort out what it hears.
TEST_F(ValidationEventsTest, ManyRaisersEachEventOnceInQueueOrder)
{
    consensus_test::IndexChain chain;
    std::vector<CBlockIndex*> entries;
    // Each entry builds on the previous one, giving heights 0 to 7; thread t raises with
    // entries[t], so each raiser has its own height.
    for (int i = 0; i < 8; ++i) entries.push_back(chain.Add(entries.empty() ? nullptr : entries.back(), 1));

    // Records which thread raised each event, to check the per-thread order.
    class Counter : public CValidationInterface
    {
    public:
        // Needs no lock as long as deliveries do not overlap, which the two atomics check; the
        // test thread reads it only after the sync.
        std::map<int, std::vector<int>> seen;  // raiser -> sequence numbers
        std::atomic<int> concurrent{0};
        std::atomic<bool> overlapped{false};
        void BlockConnected(const std::shared_ptr<const CBlock>& block, const CBlockIndex* pindex) override
        {
            // fetch_add returns the earlier count: 0 when this delivery is alone, 1 or more when
            // another is still inside. The flag is never reset, so a single overlap is enough to
            // fail the test.
            if (concurrent.fetch_add(1) != 0) overlapped = true;
            seen[pindex->nHeight].push_back(static_cast<int>(block->nNonce));
            concurrent.fetch_sub(1);
        }
    } counter;
    // Registered by plain pointer to a local, so it has to be removed again before the test's
    // scope ends.
    RegisterValidationInterface(&counter);

    constexpr int PER_THREAD = 200;
    std::vector<std::thread> raisers;
    for (int t = 0; t < 8; ++t) {
        // The thread number is captured by value because the loop changes it while the threads
        // run; the rest is shared by reference and outlives them through the joins.
        raisers.emplace_back([&, t] {
            for (int i = 0; i < PER_THREAD; ++i) {
                // A new block for each event: delivery comes later, and changing the nonce of a
                // shared block would alter events still in the queue.
                auto block = std::make_shared<CBlock>();
                block->nNonce = i;
                GetMainSignals().BlockConnected(block, entries[t]);
            }
        });
    }
    // Joining first puts all 1600 events in the queue ahead of the sync, which waits only for what
    // was queued before it.
    for (std::thread& raiser : raisers) raiser.join();
    SyncWithValidationInterfaceQueue();
    EXPECT_EQ(GetMainSignals().CallbacksPending(), 0u);
    UnregisterValidationInterface(&counter);

    EXPECT_FALSE(counter.overlapped) << "deliveries ran concurrently";
    ASSERT_EQ(counter.seen.size(), 8u);
    // Each raiser's numbers must run 0 to 199 without gap or repeat. The order between raisers is
    // left unchecked, since the threads race to enqueue.
    for (const auto& [raiser, sequence] : counter.seen) {
        ASSERT_EQ(sequence.size(), static_cast<size_t>(PER_THREAD)) << raiser;
        for (int i = 0; i < PER_THREAD; ++i) EXPECT_EQ(sequence[i], i) << raiser;
    }
}

TEST_F(ValidationEventsTest, SyncWaitsForEverythingQueuedBefore)
{
    std::atomic<bool> release{false};
    std::vector<int> order;
    std::mutex order_mutex;
    // A slow function first: the sync must wait for it and the ones behind.
    CallFunctionInValidationInterfaceQueue([&] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard<std::mutex> lock(order_mutex);
        order.push_back(1);
    });
    CallFunctionInValidationInterfaceQueue([&] {
        std::lock_guard<std::mutex> lock(order_mutex);
        order.push_back(2);
    });
    // At least one rather than exactly two: the service thread may already have taken the first
    // function and be waiting inside it.
    EXPECT_GE(GetMainSignals().CallbacksPending(), 1u);
    // A thread of its own, because the test thread blocks in the sync below and the first function
    // cannot end until the flag is set. The delay gives the sync time to begin waiting.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        release = true;
    });
    SyncWithValidationInterfaceQueue();
    {
        std::lock_guard<std::mutex> lock(order_mutex);
        EXPECT_EQ(order, (std::vector<int>{1, 2}));
    }
    // The thread refers to locals of the test, and destroying it unjoined would end the program.
    releaser.join();
    // An empty queue: one trip through the scheduler thread.
    SyncWithValidationInterfaceQueue();
}

// Once the scheduler is told to stop, nothing serves the queue until
// shutdown empties it: a thread waiting for the queue (the block import
// while shutdown waits for it) stops waiting instead of hanging, and what
// was left runs when the queue is emptied.
TEST_F(ValidationEventsTest, SyncEndsWhenTheSchedulerStops)
{
    // Two gates: the function sets running once the service thread is inside it, and release keeps
    // it there until the stop has been requested.
    std::atomic<bool> running{false}, release{false};
    std::atomic<int> ran{0};
    CallFunctionInValidationInterfaceQueue([&] {
        running = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++ran;
    });
    // Stays queued, since the only service thread is held in the function before it.
    CallFunctionInValidationInterfaceQueue([&] { ++ran; });
    while (!running) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    std::atomic<bool> returned{false};
    // Waits on its own thread, so that a sync that hangs shows as a failed check instead of
    // blocking the test.
    std::thread waiter([&] {
        SyncWithValidationInterfaceQueue();
        returned = true;
    });
    // The stop must precede the release. The other way round, the service thread could go on to
    // the second function and the count would be 2 instead of 1 below.
    scheduler.stop();
    release = true;
    service.join();
    // A bounded wait instead of a join, which would hang here if the sync never returned.
    const auto deadline = std::chrono::steady_clock::now() + test::Scaled(std::chrono::seconds(30));
    while (!returned && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(returned);
    EXPECT_EQ(ran, 1);
    // Shutdown's own delivery: the rest, the waiter's marker with it (which
    // also frees a waiter that did not return).
    GetMainSignals().FlushBackgroundCallbacks();
    // One function ran before the stop and one in the flush: 1 + 1.
    EXPECT_EQ(ran, 2);
    waiter.join();
}

// No sync is needed here, because the event is delivered inside the call that raises it.
TEST_F(ValidationEventsTest, ImmediateEventsRunOnTheRaisingThread)
{
    Recorder recorder;
    RegisterValidationInterface(&recorder);
    CBlock block;
    BlockValidationState state;
    GetMainSignals().BlockChecked(block, state);
    state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, "bad-blk", "");
    // The same state object, changed between the two raises. The first line still reads "checked
    // Valid" because it was written before the change.
    GetMainSignals().BlockChecked(block, state);
    // Heard before any queue trip.
    EXPECT_EQ(recorder.Events(), (std::vector<std::string>{"checked Valid", "checked bad-blk"}));
    UnregisterValidationInterface(&recorder);
}

// Events held back reach the queue in the order raised, once released, and
// none before; the release returns the chain changes among them. A drop
// forgets what was held.
TEST_F(ValidationEventsTest, HeldEventsAreToldInOrderOnceReleased)
{
    // Two children of one fork block, as in a reorganization. They share a height, so the listener
    // tells them apart by time: 2 for a, 3 for b.
    consensus_test::IndexChain chain;
    CBlockIndex* fork = chain.Add(nullptr, 1);
    CBlockIndex* a = chain.Add(fork, 2);
    CBlockIndex* b = chain.Add(fork, 3);
    const auto block = std::make_shared<const CBlock>();
    // Only the lock time differs, which is enough to give the two transactions different hashes
    // and so separate entries in the name map.
    auto transaction = [](uint32_t locktime) {
        CMutableTransaction tx;
        tx.nLockTime = locktime;
        return MakeTransactionRef(tx);
    };
    const CTransactionRef t1 = transaction(1), t2 = transaction(2);
    std::map<uint256, std::string> names{{t1->GetHash(), "t1"}, {t2->GetHash(), "t2"}};

    class ChainAndPool : public CValidationInterface
    {
    public:
        // Turns hashes into short labels; at() throws for a transaction that is not in the map.
        std::map<uint256, std::string>& names;
        std::mutex mutex;
        std::vector<std::string> heard;
        explicit ChainAndPool(std::map<uint256, std::string>& n) : names(n) {}
        void Add(std::string event)
        {
            std::lock_guard<std::mutex> lock(mutex);
            heard.push_back(std::move(event));
        }
        void BlockConnected(const std::shared_ptr<const CBlock>&, const CBlockIndex* pindex) override
        {
            Add("connected " + std::to_string(pindex->nTime));
        }
        void BlockDisconnected(const std::shared_ptr<const CBlock>&, const CBlockIndex* pindex) override
        {
            Add("disconnected " + std::to_string(pindex->nTime));
        }
        void TransactionAddedToMempool(const CTransactionRef& tx, uint64_t sequence) override
        {
            Add("added " + names.at(tx->GetHash()) + " #" + std::to_string(sequence));
        }
        void TransactionRemovedFromMempool(const CTransactionRef& tx, MemPoolRemovalReason,
                                           uint64_t sequence) override
        {
            Add("removed " + names.at(tx->GetHash()) + " #" + std::to_string(sequence));
        }
        void ChainStateFlushed(const CBlockLocator&) override { Add("flushed"); }
    } listener(names);
    RegisterValidationInterface(&listener);

    GetMainSignals().HoldEvents();
    EXPECT_TRUE(GetMainSignals().EventsHeld());
    GetMainSignals().BlockDisconnected(block, a);
    GetMainSignals().TransactionRemovedFromMempool(t1, MemPoolRemovalReason::CONFLICT, 1);
    GetMainSignals().BlockConnected(block, b);
    GetMainSignals().ChainStateFlushed(CBlockLocator());
    GetMainSignals().TransactionAddedToMempool(t2, 2);
    // Returns although five events are held. They are not in the queue yet, so they neither block
    // the sync nor count as pending.
    SyncWithValidationInterfaceQueue();
    EXPECT_EQ(GetMainSignals().CallbacksPending(), 0u);
    {
        std::lock_guard<std::mutex> lock(listener.mutex);
        EXPECT_TRUE(listener.heard.empty()) << "heard while held";
    }

    const std::vector<ChainChange> changes = GetMainSignals().ReleaseHeldEvents();
    EXPECT_FALSE(GetMainSignals().EventsHeld());
    SyncWithValidationInterfaceQueue();
    {
        std::lock_guard<std::mutex> lock(listener.mutex);
        EXPECT_EQ(listener.heard, (std::vector<std::string>{"disconnected 2", "removed t1 #1", "connected 3", "flushed",
                                                            "added t2 #2"}));
    }
    // Of the five events only the disconnect of a and the connect of b are chain changes; the
    // flush and the two mempool events are not returned.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].pindex, a);
    EXPECT_FALSE(changes[0].connected);
    EXPECT_EQ(changes[1].pindex, b);
    EXPECT_TRUE(changes[1].connected);

    // Not held: at once.
    GetMainSignals().BlockConnected(block, a);
    SyncWithValidationInterfaceQueue();
    // Dropped: nothing of it is ever told.
    GetMainSignals().HoldEvents();
    GetMainSignals().BlockDisconnected(block, a);
    GetMainSignals().TransactionAddedToMempool(t1, 3);
    // Ends the holding as well as discarding the events, so no release follows.
    GetMainSignals().DropHeldEvents();
    EXPECT_FALSE(GetMainSignals().EventsHeld());
    SyncWithValidationInterfaceQueue();
    UnregisterValidationInterface(&listener);
    // Five released events and the one raised while nothing was held make six. With the queue
    // drained and the listener removed, it can be read without the lock.
    EXPECT_EQ(listener.heard.size(), 6u);
    EXPECT_EQ(listener.heard.back(), "connected 2");
}

TEST_F(ValidationEventsTest, LogLines)
{
    consensus_test::IndexChain chain;
    const CBlockIndex* tip = chain.Add(nullptr, 1);
    auto block = std::make_shared<const CBlock>();
    LogCapture log;
    LogInstance().EnableCategory(BCLog::VALIDATION);
    GetMainSignals().UpdatedBlockTip(tip, nullptr, true);
    GetMainSignals().ChainStateFlushed(CBlockLocator());
    GetMainSignals().BlockConnected(block, tip);
    BlockValidationState state;
    state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, "bad-txns", "");
    GetMainSignals().BlockChecked(*block, state);
    // Delivery lines are written on the service thread, so the queue must drain before the
    // category is switched off, or some could be missing.
    SyncWithValidationInterfaceQueue();
    LogInstance().DisableCategory(BCLog::VALIDATION);

    const std::string tip_hash = tip->GetBlockHash().ToString();
    const std::string block_hash = block->GetHash().ToString();
    // BlockChecked stands here without an "Enqueuing" line, since it is not queued; the thread
    // that raises it writes its line.
    const std::vector<std::string> expected_enqueue{
        "Enqueuing UpdatedBlockTip: new block hash=" + tip_hash + " fork block hash=null (in IBD=1)\n",
        "Enqueuing ChainStateFlushed: block hash=null\n",
        "Enqueuing BlockConnected: block hash=" + block_hash + " block height=0\n",
        "BlockChecked: block hash=" + block_hash + " state=bad-txns\n",
    };
    const std::vector<std::string> expected_delivery{
        "UpdatedBlockTip: new block hash=" + tip_hash + " fork block hash=null (in IBD=1)\n",
        "ChainStateFlushed: block hash=null\n",
        "BlockConnected: block hash=" + block_hash + " block height=0\n",
    };
    // Raising and delivering interleave; each kind keeps its own order.
    std::vector<std::string> enqueue, delivery;
    for (const std::string& line : log.Lines()) {
        // rfind with position 0 matches only at the start of the line. Splitting this way
        // separates the lines of the raising thread from those of the service thread, whose
        // interleaving is not fixed.
        if (line.rfind("Enqueuing ", 0) == 0 || line.rfind("BlockChecked", 0) == 0) {
            enqueue.push_back(line);
        } else {
            delivery.push_back(line);
        }
    }
    EXPECT_EQ(enqueue, expected_enqueue);
    EXPECT_EQ(delivery, expected_delivery);
}

// A plain test without the fixture, so that it starts with no scheduler attached and controls
// attaching itself.
TEST(ValidationEvents, NothingIsPendingWithoutAScheduler)
{
    EXPECT_EQ(GetMainSignals().CallbacksPending(), 0u);
    Recorder recorder;
    // Removals without a scheduler are ignored.
    UnregisterValidationInterface(&recorder);
    UnregisterAllValidationInterfaces();
    GetMainSignals().FlushBackgroundCallbacks();

    // Detaching drops what is still queued, unrun.
    CScheduler scheduler;  // no thread serves it
    GetMainSignals().RegisterBackgroundSignalScheduler(scheduler);
    bool ran = false;
    CallFunctionInValidationInterfaceQueue([&] { ran = true; });
    // Exactly one, since without a thread nothing can take the function off the queue.
    EXPECT_EQ(GetMainSignals().CallbacksPending(), 1u);
    GetMainSignals().UnregisterBackgroundSignalScheduler();
    EXPECT_EQ(GetMainSignals().CallbacksPending(), 0u);
    EXPECT_FALSE(ran);

    // Flushing runs them on the calling thread, in order.
    GetMainSignals().RegisterBackgroundSignalScheduler(scheduler);
    std::vector<int> order;
    CallFunctionInValidationInterfaceQueue([&] { order.push_back(1); });
    CallFunctionInValidationInterfaceQueue([&] { order.push_back(2); });
    // The functions run on this thread before the call returns, so the vector needs no lock.
    GetMainSignals().FlushBackgroundCallbacks();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    // Detached before the local scheduler goes out of scope, so the dispatcher is not left
    // referring to it.
    GetMainSignals().UnregisterBackgroundSignalScheduler();
}
