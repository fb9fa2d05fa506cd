// The script-check queue: every check runs once across the workers and the
// master, the first failure stops the rest and fails only its own round,
// masters take turns, and a control handle always waits for its checks.

#include <checkqueue.h>

#include <boost/thread/thread.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace {

// A check that counts its runs and returns a preset result.
struct CountingCheck {
    std::atomic<int>* runs{nullptr};
    bool result{true};

    CountingCheck() = default;
    CountingCheck(std::atomic<int>* runs_in, bool result_in) : runs(runs_in), result(result_in) {}

    bool operator()()
    {
        if (runs) runs->fetch_add(1, std::memory_order_relaxed);
        return result;
    }
    void swap(CountingCheck& other)
    {
        std::swap(runs, other.runs);
        std::swap(result, other.result);
    }
};

using Queue = CCheckQueue<CountingCheck>;

// A queue with `workers` worker threads, interrupted and joined on destruction.
class WorkerPool
{
public:
    WorkerPool(unsigned int batch, int workers) : queue(std::make_unique<Queue>(batch))
    {
        for (int i = 0; i < workers; ++i) threads.create_thread([this] { queue->Thread(); });
    }
    ~WorkerPool()
    {
        threads.interrupt_all();
        threads.join_all();
    }
    std::unique_ptr<Queue> queue;

private:
    boost::thread_group threads;
};

std::vector<CountingCheck> Checks(std::atomic<int>& runs, size_t n, size_t fail_at = SIZE_MAX)
{
    std::vector<CountingCheck> checks;
    for (size_t i = 0; i < n; ++i) checks.emplace_back(&runs, i != fail_at);
    return checks;
}

}  // namespace

TEST(CheckQueue, EmptyAndNullQueue)
{
    Queue queue(128);
    EXPECT_TRUE(queue.Wait());
    std::vector<CountingCheck> none;
    queue.Add(none);
    EXPECT_TRUE(queue.Wait());

    // Without a queue the caller runs its checks itself: Add does nothing.
    std::atomic<int> runs{0};
    CCheckQueueControl<CountingCheck> control(nullptr);
    auto checks = Checks(runs, 5, 0);
    control.Add(checks);
    EXPECT_TRUE(control.Wait());
    EXPECT_EQ(runs.load(), 0);
}

// Only the master, no workers: batches are taken from the top of the stack,
// so a failing check added last is run first and nothing else runs.
TEST(CheckQueue, FirstFailureStopsTheRest)
{
    Queue queue(128);
    std::atomic<int> runs{0};
    {
        CCheckQueueControl<CountingCheck> control(&queue);
        auto checks = Checks(runs, 1000, 999);
        control.Add(checks);
        EXPECT_FALSE(control.Wait());
    }
    EXPECT_EQ(runs.load(), 1);

    // The failure belonged to that round only.
    runs = 0;
    CCheckQueueControl<CountingCheck> control(&queue);
    auto good = Checks(runs, 1000);
    control.Add(good);
    EXPECT_TRUE(control.Wait());
    EXPECT_EQ(runs.load(), 1000);
}

TEST(CheckQueue, ManyWorkersRunEveryCheckOnce)
{
    for (int workers : {1, 3, 8}) {
        SCOPED_TRACE(workers);
        WorkerPool pool(128, workers);
        for (int round = 0; round < 5; ++round) {
            std::atomic<int> runs{0};
            const bool fail = round == 2;
            CCheckQueueControl<CountingCheck> control(pool.queue.get());
            size_t total = 0;
            for (size_t batch : {1, 0, 7, 1000, 3, 5000}) {
                auto checks = Checks(runs, batch, fail && batch == 1000 ? 500 : SIZE_MAX);
                control.Add(checks);
                total += batch;
                // The caller's vector keeps its length but holds empty checks.
                ASSERT_EQ(checks.size(), batch);
                for (const auto& c : checks) ASSERT_EQ(c.runs, nullptr);
            }
            EXPECT_EQ(control.Wait(), !fail);
            if (fail) {
                EXPECT_LE(runs.load(), int(total));
            } else {
                EXPECT_EQ(runs.load(), int(total));
            }
        }
    }
}

// Masters on several threads take turns through the control mutex; each
// gets the verdict on its own checks only.
TEST(CheckQueue, MastersTakeTurns)
{
    WorkerPool pool(16, 4);
    std::atomic<int> wrong{0};
    boost::thread_group masters;
    for (int m = 0; m < 6; ++m) {
        masters.create_thread([&pool, &wrong, m] {
            for (int round = 0; round < 20; ++round) {
                std::atomic<int> runs{0};
                const bool fail = (m + round) % 3 == 0;
                CCheckQueueControl<CountingCheck> control(pool.queue.get());
                auto checks = Checks(runs, 200, fail ? 100 : SIZE_MAX);
                control.Add(checks);
                if (control.Wait() != !fail) ++wrong;
                if (!fail && runs.load() != 200) ++wrong;
            }
        });
    }
    masters.join_all();
    EXPECT_EQ(wrong.load(), 0);
}

// A control left without Wait still waits for every added check before it
// lets go, so no check outlives the data it points to.
TEST(CheckQueue, ControlWaitsOnDestruction)
{
    WorkerPool pool(8, 3);
    auto runs = std::make_unique<std::atomic<int>>(0);
    {
        CCheckQueueControl<CountingCheck> control(pool.queue.get());
        auto checks = Checks(*runs, 10000);
        control.Add(checks);
    }
    EXPECT_EQ(runs->load(), 10000);
    runs.reset();

    // The queue is free again for the next master.
    std::atomic<int> more{0};
    CCheckQueueControl<CountingCheck> control(pool.queue.get());
    auto checks = Checks(more, 10);
    control.Add(checks);
    EXPECT_TRUE(control.Wait());
    EXPECT_EQ(more.load(), 10);
}

// A lone check is left to the master while the workers sleep: it still runs,
// once, and its verdict is the round's, with workers idle or not, and a
// second check added later still reaches them.
TEST(CheckQueue, LoneChecksRunAndDecide)
{
    WorkerPool pool(128, 3);
    for (int round = 0; round < 50; ++round) {
        std::atomic<int> runs{0};
        const bool fail = round % 5 == 1;
        CCheckQueueControl<CountingCheck> control(pool.queue.get());
        auto lone = Checks(runs, 1, fail ? 0 : SIZE_MAX);
        control.Add(lone);
        if (round % 2 == 1) {
            auto second = Checks(runs, 1);
            control.Add(second);
        }
        EXPECT_EQ(control.Wait(), !fail);
        if (fail) {
            EXPECT_LE(runs.load(), 1 + round % 2);
        } else {
            EXPECT_EQ(runs.load(), 1 + round % 2);
        }
    }
}
