// The node model on a fake node: what its getters answer, which of them reach
// the node, how tip notifications from other threads become signals on
// "main", and that callbacks raised while models come and go are harmless.

#include <qt/clientmodel.h>

#include <chain.h>
#include <interfaces/node.h>
#include <node/context.h>
#include <node/ui_interface.h>
#include <sync.h>
#include <test/qt/fake_node.h>
#include <test/util/chain_fixture.h>
#include <test/util/timeout.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using qt_test::FakeNode;

//! Waits (bounded, scaled by the timeout factor) until `pred` holds, running
//! the event loop.
template <typename Pred>
bool WaitFor(Pred pred, int timeout_ms = 5000)
{
    // qWaitFor checks `pred` between rounds of event handling on the calling thread, so predicates
    // may read what slots on that thread wrote without a lock. On timeout it returns false and
    // raises no failure itself: callers have to check the result.
    return QTest::qWaitFor(pred, test::ScaledMillis(timeout_ms));
}

// The date is kept as seconds since the epoch, so expected values are plain integers and no time
// zone enters the comparison.
struct TipSignal {
    int count;
    qint64 block_secs;
    double progress;
    bool header;
    SynchronizationState state;
};

//! Records every numBlocksChanged of a model.
struct TipRecorder {
    std::vector<TipSignal> tips;
    // The lambda holds `this` while the connection lives as long as the model. The recorder must
    // therefore stay where it is, neither copied nor moved, for as long as signals can be
    // delivered.
    explicit TipRecorder(ClientModel& model)
    {
        // The model is also the context object, so tips emitted on another thread would still be
        // appended on the model's own thread.
        QObject::connect(&model, &ClientModel::numBlocksChanged, &model,
                         [this](int count, const QDateTime& date, double progress, bool header, SynchronizationState state) {
                             tips.push_back({count, date.toSecsSinceEpoch(), progress, header, state});
                         });
    }
    size_t Count(bool header) const
    {
        size_t n = 0;
        for (const TipSignal& t : tips) n += t.header == header;
        return n;
    }
};

interfaces::BlockTip Tip(int height, int64_t time = 1600000000, uint256 hash = uint256())
{
    return interfaces::BlockTip{height, time, hash};
}

void SetBestHash(FakeNode& node, const uint256& hash)
{
    std::lock_guard<std::mutex> lock(node.mutex);
    node.best_block_hash = hash;
}

// Spreads the low 16 bits of `n` over the first two bytes: HashOf(258) starts with 2, 1. Values
// from 1 to 65535 give distinct hashes that are not null; 0 and 65536 both give the null hash,
// which matters to tests that check IsNull().
uint256 HashOf(int n)
{
    uint256 hash;
    *hash.begin() = uint8_t(n);
    *(hash.begin() + 1) = uint8_t(n >> 8);
    return hash;
}

TEST(ClientModelTest, BlockSourceFollowsReindexImportAndPeers)
{
    struct Case {
        bool reindex, importing;
        size_t peers;
        BlockSource expected;
    };
    // The rows fix the precedence: reindexing wins over importing, and importing wins over
    // connected peers. The first row sets all three conditions at once, and the third still has
    // peers while importing.
    const Case cases[] = {
        {true, true, 3, BlockSource::REINDEX},  {true, false, 0, BlockSource::REINDEX},
        {false, true, 3, BlockSource::DISK},    {false, false, 1, BlockSource::NETWORK},
        {false, false, 0, BlockSource::NONE},
    };
    FakeNode node;
    // One model serves all rows, so the getter has to follow the node's present state and not what
    // it was at construction.
    ClientModel model(node, nullptr);
    for (const Case& c : cases) {
        node.reindex = c.reindex;
        node.importing = c.importing;
        node.connections_out = c.peers;
        EXPECT_EQ(model.getBlockSource(), c.expected) << c.reindex << c.importing << c.peers;
    }
}

TEST(ClientModelTest, ConnectionCountsByKind)
{
    FakeNode node;
    node.connections_in = 2;
    node.connections_out = 5;
    ClientModel model(node, nullptr);
    // 7 is the sum of 2 inbound and 5 outbound. The last two values are none of the three named
    // kinds and must count nothing.
    const std::pair<unsigned int, int> cases[] = {{CONNECTIONS_IN, 2}, {CONNECTIONS_OUT, 5}, {CONNECTIONS_ALL, 7},
                                                  {5, 0}, {0, 0}};
    for (const auto& [flags, expected] : cases) EXPECT_EQ(model.getNumConnections(flags), expected) << flags;
}

TEST(ClientModelTest, ProxyOnlyWhenBothNetworksHaveOne)
{
    FakeNode node;
    ClientModel model(node, nullptr);
    std::string ip_port = "untouched";
    EXPECT_FALSE(model.getProxyInfo(ip_port));

    const proxyType proxy(LookupNumeric("10.1.2.3", 9050));
    { std::lock_guard<std::mutex> lock(node.mutex); node.proxy_ipv4 = proxy; }
    // One proxy is not enough, and a refused call must leave the caller's string as it was.
    EXPECT_FALSE(model.getProxyInfo(ip_port));
    EXPECT_EQ(ip_port, "untouched");

    { std::lock_guard<std::mutex> lock(node.mutex); node.proxy_ipv6 = proxyType(LookupNumeric("10.9.9.9", 1080)); }
    ASSERT_TRUE(model.getProxyInfo(ip_port));
    // The two proxies differ on purpose: they need not match, and the IPv4 one is reported.
    EXPECT_EQ(ip_port, "10.1.2.3:9050");
}

TEST(ClientModelTest, HeaderTipAsksTheNodeOnlyWhileUncached)
{
    FakeNode node;
    ClientModel model(node, nullptr);

    // Nothing known: every call asks again.
    int before = node.header_tip_queries;
    EXPECT_EQ(model.getHeaderTipHeight(), -1);
    // Only an increase is required, not exactly one query, because the model's poll may ask the
    // node as well.
    EXPECT_GT(node.header_tip_queries, before);
    before = node.header_tip_queries;
    EXPECT_EQ(model.getHeaderTipHeight(), -1);
    EXPECT_GT(node.header_tip_queries, before);

    // Once the node knows a header the answer is kept.
    node.header_height = 40;
    node.header_time = 1600000040;
    // Set after the height and the time, so the fake claims a header only once both figures are in
    // place.
    node.have_header_tip = true;
    EXPECT_EQ(model.getHeaderTipHeight(), 40);
    EXPECT_EQ(model.getHeaderTipTime(), 1600000040);
    // Let a poll tick pass: it must not ask either, now that the cache is warm.
    QTest::qWait(2 * ClientModel::POLL_INTERVAL_MS);
    // The count is taken after the wait, so queries made by earlier calls or polls are not charged
    // to the getter below.
    before = node.header_tip_queries;
    node.header_height = 41; // the node moved, but no notification yet
    EXPECT_EQ(model.getHeaderTipHeight(), 40);
    EXPECT_EQ(node.header_tip_queries, before);

    // A notification replaces the cache without a query, even from another
    // thread and before "main" handled anything.
    std::thread([&] { node.header_tip.Raise(SynchronizationState::INIT_DOWNLOAD, Tip(50, 1600000050), 0.0); }).join();
    // The event loop has not run since the raise, so 50 can only come from a cache the callback
    // wrote on the raising thread. A cache filled by a queued event would still say 40.
    EXPECT_EQ(model.getHeaderTipHeight(), 50);
    EXPECT_EQ(model.getHeaderTipTime(), 1600000050);
    EXPECT_EQ(node.header_tip_queries, before);
}

TEST(ClientModelTest, BestBlockHashFollowsTipsFromAnotherThread)
{
    FakeNode node;
    SetBestHash(node, HashOf(1));
    ClientModel model(node, nullptr);
    EXPECT_EQ(model.getBestBlockHash(), HashOf(1));

    for (int n = 2; n < 5; ++n) {
        // The node's own hash stays HashOf(1) throughout, so HashOf(n) can only have come with the
        // notification. Joining the thread first guarantees that the callback has returned before
        // the checks.
        std::thread([&] { node.block_tip.Raise(SynchronizationState::POST_INIT, Tip(n, 0, HashOf(n)), 1.0); }).join();
        EXPECT_EQ(model.getBestBlockHash(), HashOf(n));
        EXPECT_EQ(model.getNumBlocks(), n);
    }
    const int queries = node.best_block_hash_queries;
    model.getBestBlockHash();
    EXPECT_EQ(node.best_block_hash_queries, queries);
}

TEST(ClientModelTest, DownloadBurstGivesFewSignalsEndingAtTheLast)
{
    FakeNode node;
    ClientModel model(node, nullptr);
    TipRecorder recorder(model);

    std::thread raiser([&] {
        for (int height = 1; height <= 1000; ++height) {
            // The last round, height 1000, gives the figures checked below: time 1600001000,
            // progress 1000 / 1000.0 = 1.0 and, for headers, height 1005.
            node.block_tip.Raise(SynchronizationState::INIT_DOWNLOAD, Tip(height, 1600000000 + height), height / 1000.0);
            node.header_tip.Raise(SynchronizationState::INIT_DOWNLOAD, Tip(height + 5, 1600000005 + height), 0.0);
        }
    });
    // Joining blocks "main", so the whole burst is raised before any of its queued events can be
    // handled here.
    raiser.join();
    ASSERT_TRUE(WaitFor([&] {
        return !recorder.tips.empty() && recorder.Count(false) > 0 && recorder.Count(true) > 0 &&
               [&] {
                   int last_block = -1, last_header = -1;
                   // Later entries overwrite earlier ones, so after the loop each variable holds
                   // the most recent height of its kind, or -1 if there was none.
                   for (const TipSignal& t : recorder.tips) (t.header ? last_header : last_block) = t.count;
                   return last_block == 1000 && last_header == 1005;
               }();
    }));
    // A moment more: nothing else may follow the last tip.
    QTest::qWait(3 * ClientModel::SYNC_SIGNAL_INTERVAL_MS);

    // A thousand tips of each kind went in. The bound leaves room for timing but fails if signals
    // are sent per tip.
    EXPECT_LE(recorder.Count(false), 4u);
    EXPECT_LE(recorder.Count(true), 4u);
    // Points into the recorder's vector, which is valid only because no events run from here on:
    // another recorded tip could reallocate it.
    const TipSignal* last_block = nullptr;
    for (const TipSignal& t : recorder.tips) {
        if (!t.header) last_block = &t;
    }
    ASSERT_NE(last_block, nullptr);
    EXPECT_EQ(last_block->count, 1000);
    EXPECT_EQ(last_block->block_secs, 1600001000);
    EXPECT_DOUBLE_EQ(last_block->progress, 1.0);
    EXPECT_EQ(last_block->state, SynchronizationState::INIT_DOWNLOAD);
    // Blocks and headers are signalled independently, so either kind may come last, but it must
    // carry its final height.
    EXPECT_EQ(recorder.tips.back().count, recorder.tips.back().header ? 1005 : 1000);
}

TEST(ClientModelTest, InSyncEveryTipIsSignalledAtOnce)
{
    FakeNode node;
    ClientModel model(node, nullptr);
    TipRecorder recorder(model);

    // A tip while syncing uses up the interval ...
    node.block_tip.Raise(SynchronizationState::INIT_DOWNLOAD, Tip(9), 0.5);
    ASSERT_TRUE(WaitFor([&] { return recorder.tips.size() == 1; }));
    // ... but tips once in sync are neither held back nor merged: each of
    // them is signalled (a throttled burst would end in the last alone).
    for (int height = 10; height < 13; ++height) {
        node.block_tip.Raise(SynchronizationState::POST_INIT, Tip(height), 1.0);
    }
    ASSERT_TRUE(WaitFor([&] { return recorder.tips.size() == 4; }));
    // Entry 0 is the tip sent while syncing, so entry 1 is height 10 and entry 3 is height 12.
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(recorder.tips[i].count, 9 + i);
        EXPECT_EQ(recorder.tips[i].state, SynchronizationState::POST_INIT);
    }
    QTest::qWait(2 * ClientModel::SYNC_SIGNAL_INTERVAL_MS);
    EXPECT_EQ(recorder.tips.size(), 4u);
}

TEST(ClientModelTest, NodeNotificationsArriveOnMain)
{
    FakeNode node;
    { std::lock_guard<std::mutex> lock(node.mutex); node.warnings = Untranslated("disk is nearly full"); }
    node.mempool_size = 12;
    node.mempool_usage = 3456;
    node.bytes_recv = 1000;
    node.bytes_sent = 2000;
    ClientModel model(node, nullptr);

    const Qt::HANDLE main_thread = QThread::currentThreadId();
    std::vector<QString> events;
    bool all_on_main = true;
    auto record = [&](QString what) {
        // Once one event arrives on another thread the flag stays false, whatever follows.
        all_on_main = all_on_main && QThread::currentThreadId() == main_thread;
        events.push_back(std::move(what));
    };
    QObject::connect(&model, &ClientModel::numConnectionsChanged, &model,
                     [&](int n) { record(QStringLiteral("connections %1").arg(n)); });
    QObject::connect(&model, &ClientModel::networkActiveChanged, &model,
                     [&](bool on) { record(QStringLiteral("network %1").arg(on)); });
    QObject::connect(&model, &ClientModel::alertsChanged, &model,
                     [&](const QString& text) { record(QStringLiteral("alert ") + text); });
    QObject::connect(&model, &ClientModel::bannedListChanged, &model, [&] { record(QStringLiteral("bans")); });
    QObject::connect(&model, &ClientModel::showProgress, &model,
                     [&](const QString& title, int p) { record(QStringLiteral("progress %1 %2").arg(title).arg(p)); });

    std::thread([&] {
        node.num_connections_changed.Raise(3);
        node.network_active_changed.Raise(false);
        // This notification carries no text, so the expected alert has to be read from the node's
        // warnings set above.
        node.alert_changed.Raise();
        node.banned_list_changed.Raise();
        node.show_progress.Raise(std::string("Verifying"), 40, false);
    }).join();
    ASSERT_TRUE(WaitFor([&] { return events.size() == 5; }));
    EXPECT_TRUE(all_on_main);
    // The comparison includes the order: events must arrive as they were raised. The false flag is
    // formatted as 0.
    EXPECT_EQ(events, (std::vector<QString>{QStringLiteral("connections 3"), QStringLiteral("network 0"),
                                            QStringLiteral("alert disk is nearly full"), QStringLiteral("bans"),
                                            QStringLiteral("progress Verifying 40")}));

    // The poll fills the pool and traffic figures.
    ASSERT_TRUE(WaitFor([&] { return model.getTotalBytesSent() == 2000; }));
    // Only the bytes sent are waited for. The other figures are checked at once, so the poll must
    // have published them by then.
    EXPECT_EQ(model.getMempoolSize(), 12);
    EXPECT_EQ(model.getMempoolDynamicUsage(), 3456u);
    EXPECT_EQ(model.getTotalBytesRecv(), 1000u);
    EXPECT_EQ(model.getStatusBarWarnings(), QStringLiteral("disk is nearly full"));
}

// A node whose chain queries wait for a lock another thread holds, the way
// queries wait for cs_main while validation works.
class BusyNode : public FakeNode
{
public:
    // Whoever holds this stalls every override below. It is not recursive, so the FakeNode
    // versions called under it must not call back into another of these overrides.
    std::mutex chain_lock;

    int getNumBlocks() override
    {
        std::lock_guard<std::mutex> lock(chain_lock);
        // The call has to be qualified: a plain getNumBlocks() would dispatch to this override
        // again and lock the held mutex a second time.
        return FakeNode::getNumBlocks();
    }
    uint256 getBestBlockHash() override
    {
        std::lock_guard<std::mutex> lock(chain_lock);
        return FakeNode::getBestBlockHash();
    }
    int64_t getLastBlockTime() override
    {
        std::lock_guard<std::mutex> lock(chain_lock);
        return FakeNode::getLastBlockTime();
    }
    bool getHeaderTip(int& height, int64_t& time) override
    {
        std::lock_guard<std::mutex> lock(chain_lock);
        return FakeNode::getHeaderTip(height, time);
    }
    size_t getMempoolSize() override
    {
        std::lock_guard<std::mutex> lock(chain_lock);
        return FakeNode::getMempoolSize();
    }
    double getVerificationProgress() override
    {
        std::lock_guard<std::mutex> lock(chain_lock);
        return FakeNode::getVerificationProgress();
    }
};

TEST(ClientModelTest, MainStaysResponsiveWhileTheChainIsLocked)
{
    BusyNode node;
    SetBestHash(node, HashOf(7));
    ClientModel model(node, nullptr);
    // Lets the model get its first answers while the chain is still free; once it is locked, the
    // node can give none.
    ASSERT_TRUE(WaitFor([&] { return model.getNumBlocks() == 0 && !model.getBestBlockHash().IsNull(); }));
    TipRecorder recorder(model);

    // This thread, "main" itself, holds the lock, so a getter or slot here that reached one of the
    // overrides would wait on its own thread.
    std::unique_lock<std::mutex> chain(node.chain_lock);
    std::atomic<bool> stop{false};
    std::thread raiser([&] {
        for (int height = 1; !stop; ++height) {
            node.block_tip.Raise(SynchronizationState::INIT_DOWNLOAD, Tip(height, 0, HashOf(height)), 0.5);
            node.header_tip.Raise(SynchronizationState::INIT_DOWNLOAD, Tip(height), 0.0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    bool handled = false;
    // Must be queued: a direct call on the same thread would run at once and show nothing about
    // the event loop.
    QMetaObject::invokeMethod(&model, [&] { handled = true; }, Qt::QueuedConnection);
    // Kept in a variable and not asserted here: leaving the test now would destroy a joinable
    // std::thread, which terminates the program.
    const bool ok = WaitFor([&] { return handled && recorder.Count(false) > 0 && recorder.Count(true) > 0; });
    if (ok) {
        // The getters the views call on "main" answer from the caches.
        EXPECT_GT(model.getNumBlocks(), 0);
        EXPECT_GT(model.getHeaderTipHeight(), 0);
        EXPECT_FALSE(model.getBestBlockHash().IsNull());
    }
    stop = true;
    raiser.join();
    chain.unlock();
    EXPECT_TRUE(ok) << "an event posted to main was not handled while the chain was locked";
}

TEST(ClientModelTest, CallbacksWhileModelsComeAndGo)
{
    FakeNode node;
    std::atomic<bool> stop{false};
    std::thread raiser([&] {
        int height = 0;
        while (!stop) {
            ++height;
            // Every third height is in sync and the rest are downloading, so both the immediate
            // and the throttled signal paths run against construction and destruction.
            const auto state = height % 3 ? SynchronizationState::INIT_DOWNLOAD : SynchronizationState::POST_INIT;
            node.block_tip.Raise(state, Tip(height, 0, HashOf(height)), 0.5);
            node.header_tip.Raise(state, Tip(height), 0.0);
            node.num_connections_changed.Raise(height % 8);
            node.alert_changed.Raise();
            node.show_progress.Raise(std::string("x"), height % 100, false);
        }
    });
    int signals_seen = 0;
    for (int i = 0; i < 1000; ++i) {
        auto model = std::make_unique<ClientModel>(node, nullptr);
        QObject::connect(model.get(), &ClientModel::numBlocksChanged, [&] { ++signals_seen; });
        // On every 50th model events run while it is still alive, so that some signals can be
        // delivered; the others are destroyed with theirs pending.
        if (i % 50 == 0) QCoreApplication::processEvents();
        model.reset();
        // Late posts to the deleted model must be dropped, not delivered.
        if (i % 10 == 0) QCoreApplication::processEvents();
    }
    stop = true;
    raiser.join();
    QCoreApplication::processEvents();
    // A thousand models were connected, and each must have removed its handlers on destruction.
    EXPECT_EQ(node.block_tip.Count(), 0u);
    EXPECT_EQ(node.header_tip.Count(), 0u);
    // How many signals got through depends on timing, so the number is only reported.
    SUCCEED() << signals_seen << " tip signals";
}

} // namespace

// The same on a real regtest node: while another thread holds cs_main, tips
// and headers keep arriving and the poll runs, "main" keeps handling events
// and the getters answer from their caches.
class ClientModelRealNodeTest : public ::testing::Test
{
protected:
    static std::unique_ptr<test::ChainFixture> s_fixture;
    // The chain is built once for the suite. Three blocks on top of genesis, which has height 0,
    // give the height 3 expected below.
    static void SetUpTestSuite()
    {
        s_fixture = std::make_unique<test::ChainFixture>();
        s_fixture->MineBlocks(3);
    }
    static void TearDownTestSuite() { s_fixture.reset(); }
};
std::unique_ptr<test::ChainFixture> ClientModelRealNodeTest::s_fixture;

TEST_F(ClientModelRealNodeTest, MainIsNotHeldUpByCsMain)
{
    NodeContext context;
    const std::unique_ptr<interfaces::Node> node = interfaces::MakeNode(&context);
    ClientModel model(*node, nullptr);
    const CBlockIndex* tip = s_fixture->Tip();
    ASSERT_EQ(model.getNumBlocks(), 3);
    EXPECT_EQ(model.getBestBlockHash(), tip->GetBlockHash());
    TipRecorder recorder(model);

    std::mutex m;
    std::condition_variable cv;
    bool locked = false, release = false;
    std::thread holder([&] {
        LOCK(cs_main);
        // cs_main is taken first and kept. Waiting on `cv` gives up only `m`, so the test thread
        // can still read `locked` and set `release`.
        std::unique_lock<std::mutex> lock(m);
        locked = true;
        cv.notify_all();
        cv.wait_for(lock, test::Scaled(std::chrono::seconds(30)), [&] { return release; });
    });
    {
        std::unique_lock<std::mutex> lock(m);
        // Without this wait the checks could run before cs_main is taken and pass for the wrong
        // reason.
        ASSERT_TRUE(cv.wait_for(lock, test::Scaled(std::chrono::seconds(30)), [&] { return locked; }));
    }
    std::atomic<bool> stop{false};
    std::thread raiser([&] {
        while (!stop) {
            // The same tip is raised over and over, so the height stays 3. This thread does not
            // hold cs_main, so a callback that needed it would stall here and no tips would be
            // recorded.
            uiInterface.NotifyBlockTip(SynchronizationState::INIT_DOWNLOAD, tip);
            uiInterface.NotifyHeaderTip(SynchronizationState::INIT_DOWNLOAD, tip);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    bool handled = false;
    QMetaObject::invokeMethod(&model, [&] { handled = true; }, Qt::QueuedConnection);
    // The limit of 10 seconds is shorter than the holder's 30, and both are scaled alike, so
    // cs_main is still held when the result is decided.
    const bool ok = QTest::qWaitFor(
        [&] { return handled && recorder.Count(false) > 0 && recorder.Count(true) > 0; }, test::ScaledMillis(10000));
    // Skipped after a failure, because a getter without a cached answer might wait for cs_main
    // here and delay the clean-up.
    if (ok) {
        EXPECT_EQ(model.getNumBlocks(), 3);
        EXPECT_EQ(model.getHeaderTipHeight(), 3);
        EXPECT_EQ(model.getBestBlockHash(), tip->GetBlockHash());
        EXPECT_EQ(model.getBlockSource(), BlockSource::NONE);
    }
    stop = true;
    raiser.join();
    {
        std::lock_guard<std::mutex> lock(m);
        // Changed under `m`, so the holder cannot miss it between testing its predicate and going
        // to sleep.
        release = true;
    }
    cv.notify_all();
    holder.join();
    EXPECT_TRUE(ok) << "an event posted to main waited for cs_main";
}
