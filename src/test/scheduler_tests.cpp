#include <scheduler.h>
#include <test/util/timeout.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using std::chrono::system_clock;
using namespace std::chrono_literals;

// Generous bound for "runs promptly" (scaled by the timeout factor): only a
// hang fails it.
const auto kHang = test::Scaled(std::chrono::seconds{60});

// Polls `pred` until it holds; false if it never does before kHang.
template <typename Pred>
bool WaitFor(Pred pred)
{
    const auto deadline = std::chrono::steady_clock::now() + kHang;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Runs every queued task on the calling thread, each at its due time, and
// returns when the queue is empty.
void Drain(CScheduler& s)
{
    s.StopWhenDrained();
    s.serviceQueue();
}

TEST(SchedulerTest, RunsByDueTimeThenByInsertion)
{
    CScheduler s;
    std::vector<int> order;
    const auto base = system_clock::now() - 1h;  // all due already
    const struct {
        int id;
        std::chrono::seconds offset;
    } tasks[] = {{0, 5s}, {1, 1s}, {2, 3s}, {3, 1s}, {4, 0s}, {5, 3s}, {6, 1s}};
    for (const auto& t : tasks) s.schedule([&order, id = t.id] { order.push_back(id); }, base + t.offset);
    Drain(s);
    EXPECT_EQ(order, (std::vector<int>{4, 1, 3, 6, 2, 5, 0}));
    EXPECT_FALSE(s.AreThreadsServicingQueue());
}

TEST(SchedulerTest, TaskMaySchedule)
{
    CScheduler s;
    int runs = 0;
    std::function<void()> again = [&] {
        if (++runs < 5) s.scheduleFromNow(again, 0ms);
    };
    s.scheduleFromNow(again, 0ms);
    Drain(s);  // would deadlock if tasks ran under the queue's lock
    EXPECT_EQ(runs, 5);
}

TEST(SchedulerTest, QueueInfoAndMockForward)
{
    CScheduler s;
    system_clock::time_point first{}, last{};
    EXPECT_EQ(s.getQueueInfo(first, last), 0u);
    EXPECT_EQ(first, system_clock::time_point{});  // untouched when empty
    EXPECT_EQ(last, system_clock::time_point{});

    const auto t0 = system_clock::now() + 1h;  // in the past after the shifts
    std::vector<int> order;
    s.schedule([&] { order.push_back(1); }, t0);
    s.schedule([&] { order.push_back(2); }, t0 + 1s);
    s.schedule([&] { order.push_back(0); }, t0);
    ASSERT_EQ(s.getQueueInfo(first, last), 3u);
    EXPECT_EQ(first, t0);
    EXPECT_EQ(last, t0 + 1s);

    s.MockForward(1h);
    s.MockForward(1h);
    ASSERT_EQ(s.getQueueInfo(first, last), 3u);
    EXPECT_EQ(first, t0 - 2h);
    EXPECT_EQ(last, t0 - 2h + 1s);
    Drain(s);  // all due now; same-time order is kept
    EXPECT_EQ(order, (std::vector<int>{1, 0, 2}));
}

// A thread waiting for a far-off task must notice both a new earlier task
// and a queue moved forward.
TEST(SchedulerTest, SleepingThreadSeesEarlierTaskAndMockForward)
{
    CScheduler s;
    std::promise<void> far_ran, near_ran;
    s.scheduleFromNow([&] { far_ran.set_value(); }, 1h);
    std::thread service([&] { s.serviceQueue(); });

    s.scheduleFromNow([&] { near_ran.set_value(); }, 0ms);
    ASSERT_EQ(near_ran.get_future().wait_for(kHang), std::future_status::ready);

    auto far = far_ran.get_future();
    s.MockForward(1h);
    ASSERT_EQ(far.wait_for(kHang), std::future_status::ready);

    s.stop();
    service.join();
    EXPECT_FALSE(s.AreThreadsServicingQueue());
}

TEST(SchedulerTest, StopLetsTheRunningTaskFinishAndKeepsTheRest)
{
    CScheduler s;
    std::promise<void> started, release;
    auto release_future = release.get_future();
    bool later_ran = false;
    bool finished = false;
    s.scheduleFromNow(
        [&] {
            started.set_value();
            release_future.wait();
            finished = true;
        },
        0ms);
    s.scheduleFromNow([&] { later_ran = true; }, 0ms);
    std::thread service([&] { s.serviceQueue(); });
    started.get_future().wait();
    EXPECT_TRUE(s.AreThreadsServicingQueue());
    s.stop();
    release.set_value();
    service.join();
    EXPECT_TRUE(finished);
    EXPECT_FALSE(later_ran);
    system_clock::time_point first, last;
    EXPECT_EQ(s.getQueueInfo(first, last), 1u);
    EXPECT_FALSE(s.AreThreadsServicingQueue());
    // A thread entering after a stop returns at once.
    s.serviceQueue();
}

TEST(SchedulerTest, ThrowingTaskLeavesTheLoopConsistent)
{
    CScheduler s;
    bool second = false;
    s.scheduleFromNow([] { throw std::runtime_error("boom"); }, 0ms);
    s.scheduleFromNow([&] { second = true; }, 0ms);
    EXPECT_THROW(s.serviceQueue(), std::runtime_error);
    EXPECT_FALSE(s.AreThreadsServicingQueue());
    system_clock::time_point first, last;
    EXPECT_EQ(s.getQueueInfo(first, last), 1u);  // the thrower is gone
    Drain(s);
    EXPECT_TRUE(second);
}

TEST(SchedulerTest, ScheduleEveryRepeatsUntilItThrows)
{
    CScheduler s;
    std::atomic<int> runs{0};
    s.scheduleEvery(
        [&] {
            if (++runs == 3) throw std::runtime_error("enough");
        },
        1h);
    std::thread service([&] { EXPECT_THROW(s.serviceQueue(), std::runtime_error); });
    system_clock::time_point first, last;
    for (int i = 1; i <= 2; ++i) {
        const auto before = system_clock::now();
        s.MockForward(1h);
        // The run happens, and the next one is queued an hour after it ended.
        EXPECT_TRUE(WaitFor([&] { return runs == i && s.getQueueInfo(first, last) == 1 && first >= before + 1h; }));
    }
    s.MockForward(1h);
    service.join();  // the third run throws out of the service loop
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(s.getQueueInfo(first, last), 0u);  // not scheduled again
}

TEST(SchedulerClientTest, RunsInOrderOneTaskEach)
{
    CScheduler s;
    SingleThreadedSchedulerClient client(&s);
    std::vector<char> order;
    client.AddToProcessQueue([&] { order.push_back('A'); });
    client.AddToProcessQueue([&] { order.push_back('B'); });
    EXPECT_EQ(client.CallbacksPending(), 2u);
    Drain(s);
    EXPECT_EQ(order, (std::vector<char>{'A', 'B'}));
    EXPECT_EQ(client.CallbacksPending(), 0u);
}

TEST(SchedulerClientTest, ThrowingCallbackStillQueuesTheNext)
{
    CScheduler s;
    SingleThreadedSchedulerClient client(&s);
    bool b_ran = false;
    client.AddToProcessQueue([] { throw std::runtime_error("A failed"); });
    client.AddToProcessQueue([&] { b_ran = true; });
    system_clock::time_point first, last;
    const size_t queued = s.getQueueInfo(first, last);
    EXPECT_THROW(s.serviceQueue(), std::runtime_error);
    EXPECT_EQ(client.CallbacksPending(), 1u);
    // One task left over from adding B, plus the one queued after A ended.
    EXPECT_EQ(s.getQueueInfo(first, last), queued);
    Drain(s);
    EXPECT_TRUE(b_ran);
}

TEST(SchedulerClientTest, EmptyQueueRunsEverythingOnTheCaller)
{
    CScheduler s;
    SingleThreadedSchedulerClient client(&s);
    std::vector<std::thread::id> ran_on;
    for (int i = 0; i < 3; ++i) client.AddToProcessQueue([&] { ran_on.push_back(std::this_thread::get_id()); });
    client.EmptyQueue();
    EXPECT_EQ(client.CallbacksPending(), 0u);
    ASSERT_EQ(ran_on.size(), 3u);
    for (auto id : ran_on) EXPECT_EQ(id, std::this_thread::get_id());
}

// Several servicing threads and producers: a client's callbacks never
// overlap and each producer's callbacks run in the order it added them.
TEST(SchedulerClientTest, NeverConcurrentUnderManyThreads)
{
    CScheduler s;
    SingleThreadedSchedulerClient client(&s);
    std::atomic<int> in_callback{0};
    std::atomic<bool> overlap{false};
    constexpr int kProducers = 3, kPerProducer = 200;
    std::vector<int> last_seen(kProducers, -1);
    std::atomic<bool> out_of_order{false};
    std::atomic<int> done{0};

    std::vector<std::thread> servers;
    for (int i = 0; i < 3; ++i) servers.emplace_back([&] { s.serviceQueue(); });
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                client.AddToProcessQueue([&, p, i] {
                    if (in_callback.fetch_add(1) != 0) overlap = true;
                    if (last_seen[p] != i - 1) out_of_order = true;
                    last_seen[p] = i;
                    in_callback.fetch_sub(1);
                    done.fetch_add(1);
                });
            }
        });
    }
    for (auto& t : producers) t.join();
    EXPECT_TRUE(WaitFor([&] { return done.load() == kProducers * kPerProducer; }));
    s.stop();
    for (auto& t : servers) t.join();
    EXPECT_EQ(done.load(), kProducers * kPerProducer);
    EXPECT_FALSE(overlap);
    EXPECT_FALSE(out_of_order);
}

} // namespace
