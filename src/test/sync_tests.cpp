// Scoped locks, the try form, the reverse lock and the semaphore grants,
// across real threads. Every wait here is for an event, never for a time.
#include <sync.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace {

// Whether another thread can take `m` right now.
template <typename MutexType>
bool LockableFromOtherThread(MutexType& m)
{
    return std::async(std::launch::async, [&m] {
               TRY_LOCK(m, lock);
               return static_cast<bool>(lock);
           }).get();
}

TEST(SyncTest, TryLockOnBusyMutexReportsFalseAndReleasesNothing)
{
    Mutex m;
    LOCK(m);
    EXPECT_FALSE(LockableFromOtherThread(m));
    // The failed try lock's destruction did not unlock our hold.
    EXPECT_FALSE(LockableFromOtherThread(m));
}

// Clang's lock analysis does not model re-entry, so it is off here.
void LockTwiceAndCheck(RecursiveMutex& m) NO_THREAD_SAFETY_ANALYSIS
{
    LOCK(m);
    {
        LOCK(m);
        EXPECT_FALSE(LockableFromOtherThread(m));
    }
    EXPECT_FALSE(LockableFromOtherThread(m));
}

TEST(SyncTest, RecursiveMutexFreeOnlyAfterOutermostScope)
{
    RecursiveMutex m;
    LockTwiceAndCheck(m);
    EXPECT_TRUE(LockableFromOtherThread(m));
}

TEST(SyncTest, ReverseLockReleasesForItsScopeAndRetakes)
{
    Mutex m;
    WAIT_LOCK(m, lock);
    {
        REVERSE_LOCK(lock);
        EXPECT_FALSE(static_cast<bool>(lock));
        EXPECT_TRUE(LockableFromOtherThread(m));
    }
    EXPECT_TRUE(static_cast<bool>(lock));
    EXPECT_FALSE(LockableFromOtherThread(m));
}

TEST(SyncTest, ReverseLockOnUnownedLockThrows)
{
    Mutex m;
    WAIT_LOCK(m, lock);
    lock.unlock();
    using Reverse = decltype(lock)::reverse_lock;
    EXPECT_THROW(Reverse(lock, "lock", __FILE__, __LINE__), std::system_error);
}

TEST(SyncTest, WithLockReturnsTheValue)
{
    Mutex m;
    int guarded = 5;
    EXPECT_EQ(WITH_LOCK(m, return guarded * 2), 10);
    EXPECT_TRUE(LockableFromOtherThread(m));
}

TEST(SyncTest, SemaphoreGrants)
{
    CSemaphore sem(2);
    auto first = std::make_unique<CSemaphoreGrant>(sem);
    CSemaphoreGrant second(sem);
    EXPECT_TRUE(static_cast<bool>(*first));
    EXPECT_TRUE(static_cast<bool>(second));

    CSemaphoreGrant third_try(sem, /*fTry=*/true);
    EXPECT_FALSE(static_cast<bool>(third_try));

    // A blocking grant waits until a slot comes back.
    std::atomic<bool> acquired{false};
    std::promise<void> started;
    std::thread waiter([&] {
        started.set_value();
        CSemaphoreGrant blocking(sem);
        acquired = true;
    });
    started.get_future().wait();
    EXPECT_FALSE(acquired.load()); // cannot have a slot: both are held
    first.reset();
    waiter.join();
    EXPECT_TRUE(acquired.load());
    // The waiter's grant was released when its thread ended.
    EXPECT_TRUE(third_try.TryAcquire());
}

TEST(SyncTest, AcquireOnAHeldGrantTakesNoSecondSlot)
{
    CSemaphore sem(2);
    CSemaphoreGrant grant(sem);
    grant.Acquire();
    EXPECT_TRUE(grant.TryAcquire());
    EXPECT_TRUE(static_cast<bool>(grant));
    // One slot is still free, and the grant gives back exactly one.
    EXPECT_TRUE(sem.try_wait());
    EXPECT_FALSE(sem.try_wait());
    sem.post();
    grant.Release();
    EXPECT_TRUE(sem.try_wait());
    EXPECT_TRUE(sem.try_wait());
    EXPECT_FALSE(sem.try_wait());
    sem.post();
    sem.post();
}

TEST(SyncTest, SemaphoreGrantMoveAndRelease)
{
    CSemaphore sem(2);
    CSemaphoreGrant source(sem);
    CSemaphoreGrant target(sem);
    // Both slots are taken; moving onto a holding grant frees its slot first.
    source.MoveTo(target);
    EXPECT_FALSE(static_cast<bool>(source));
    EXPECT_TRUE(static_cast<bool>(target));
    EXPECT_TRUE(sem.try_wait()); // the slot target gave back
    EXPECT_FALSE(sem.try_wait());
    sem.post();

    // The moved-from grant releases nothing, even twice.
    source.Release();
    source.Release();
    EXPECT_TRUE(sem.try_wait());
    EXPECT_FALSE(sem.try_wait());
    sem.post();

    // A default grant holds nothing and releases nothing.
    CSemaphoreGrant empty;
    empty.Release();
    EXPECT_FALSE(static_cast<bool>(empty));
}

} // namespace
