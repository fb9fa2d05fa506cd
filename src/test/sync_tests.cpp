// Scoped locks, the try form, the reverse lock and the semaphore grants,
// across real threads; in the checking build, the held-lock assertions and
// the lock-order record. Every wait here is for an event, never for a time.
#include <sync.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <optional>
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

#ifdef QRV_CHECK_LOCKS
// The run-time checks of the checking build (QRV_CHECK_LOCKS).

// Takes first then second on a thread of its own, so the recorded order
// comes from another thread than the one that inverts it.
void TakeInOrderOnOtherThread(Mutex& first, Mutex& second)
{
    std::thread([&] { LOCK2(first, second); }).join();
}

TEST(LockOrderDeathTest, OppositeOrderAbortsNamingBothStacks)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Mutex first;
    Mutex second;
    EXPECT_DEATH(
        {
            TakeInOrderOnOtherThread(first, second);
            LOCK2(second, first);
        },
        "Lock order inversion: first is taken at [^ ]*sync_tests.cpp:[0-9]+ while second is held.*"
        "Earlier order.*\\* first  [^ ]*sync_tests.cpp:[0-9]+.*\\* second  [^ ]*sync_tests.cpp:[0-9]+.*"
        "Now:.*\\* second  [^ ]*sync_tests.cpp:[0-9]+.*\\* first  [^ ]*sync_tests.cpp:[0-9]+");
}

TEST(LockOrderDeathTest, LockTakenUnderATryLockRecordsItsOrder)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Mutex first;
    Mutex second;
    EXPECT_DEATH(
        {
            {
                TRY_LOCK(first, held);
                LOCK(second);
            }
            LOCK2(second, first);
        },
        "Lock order inversion: first .*\\(try\\)");
}

TEST(LockOrderTest, TryLockAgainstTheOrderRecordsNothing)
{
    Mutex first;
    Mutex second;
    TakeInOrderOnOtherThread(first, second);
    LOCK(second);
    TRY_LOCK(first, held); // cannot deadlock: it does not wait
    EXPECT_TRUE(static_cast<bool>(held));
}

// Re-entry is beyond the lock analysis (it does not model recursive mutexes).
void RelockUnderInnerLock(RecursiveMutex& outer, Mutex& inner) NO_THREAD_SAFETY_ANALYSIS
{
    LOCK(outer);
    LOCK(inner);
    LOCK(outer); // already held: no (inner, outer) order
    AssertLockHeld(outer);
}

TEST(LockOrderTest, RetakingAHeldRecursiveMutexRecordsNothing)
{
    RecursiveMutex outer;
    Mutex inner;
    RelockUnderInnerLock(outer, inner);
    LOCK2(outer, inner);
}

TEST(LockOrderTest, DestroyedMutexesLeaveNoOrderBehind)
{
    // Two mutexes at fixed addresses, made again after being destroyed: the
    // new pair may be taken in either order.
    std::optional<Mutex> first;
    std::optional<Mutex> second;
    first.emplace();
    second.emplace();
    TakeInOrderOnOtherThread(*first, *second);
    first.reset();
    second.reset();
    first.emplace();
    second.emplace();
    LOCK2(*second, *first);
}

// The assertions are wrong on purpose, against what the analysis checks.
void AssertHeldWithoutLock(Mutex& m) NO_THREAD_SAFETY_ANALYSIS { AssertLockHeld(m); }
void AssertNotHeldUnderLock(Mutex& m) NO_THREAD_SAFETY_ANALYSIS
{
    LOCK(m);
    AssertLockNotHeld(m);
}

TEST(LockAssertionDeathTest, WrongAssertionsAbortNamingLockAndSite)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Mutex m;
    EXPECT_DEATH(AssertHeldWithoutLock(m), "Lock assertion failed: m is not held at [^ ]*sync_tests.cpp:[0-9]+");
    EXPECT_DEATH(AssertNotHeldUnderLock(m),
                 "Lock assertion failed: m is held at [^ ]*sync_tests.cpp:[0-9]+.* m  [^ ]*sync_tests.cpp");
}

// Not analysed: the analysis does not see a reverse lock release its mutex.
void AssertReleasedByReverseLock(Mutex& m) NO_THREAD_SAFETY_ANALYSIS { AssertLockNotHeld(m); }

TEST(LockAssertionTest, HeldLocksFollowUnlockReverseLockAndWaits)
{
    Mutex m;
    std::condition_variable cv;
    bool ready = false;
    WAIT_LOCK(m, lock);
    AssertLockHeld(m);
    lock.unlock();
    AssertLockNotHeld(m);
    lock.lock();
    AssertLockHeld(m);
    {
        REVERSE_LOCK(lock);
        AssertReleasedByReverseLock(m);
    }
    AssertLockHeld(m);

    // A wait releases the mutex only while it waits.
    std::thread notifier([&] {
        LOCK(m);
        ready = true;
        cv.notify_one();
    });
    cv.wait(lock, [&] { return ready; });
    AssertLockHeld(m);
    notifier.join();
}
#endif // QRV_CHECK_LOCKS

} // namespace
