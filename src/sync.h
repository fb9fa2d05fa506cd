// Mutexes, scoped locks and a counting semaphore for data shared between
// threads.
//
// `Mutex` (not re-entrant) and `RecursiveMutex` (its owner may lock it again)
// are the standard mutexes with lock-analysis annotations. They are held
// through scoped `UniqueLock`s, declared with the LOCK / LOCK2 / TRY_LOCK /
// WAIT_LOCK macros; REVERSE_LOCK releases a held lock for the rest of a scope
// and takes it back at scope end. The lock sites pass the mutex expression,
// file and line to tracking hooks. Built with QRV_CHECK_LOCKS (the sanitizer
// build), the hooks keep each thread's held locks and the order in which each
// pair of locks was ever taken: taking two locks in the opposite order of an
// earlier time, or asserting a lock held that is not (or not held that is),
// aborts with the lock stacks named (sync.cpp). Otherwise they are empty and
// cost nothing. Keep to the documented order (mutexes are named after what
// they guard, and cs_main comes before CTxMemPool::cs).
//
// `CSemaphore` counts free slots; a `CSemaphoreGrant` holds one slot and gives
// it back when destroyed. `StdMutex` and `StdLockGuard` are a plain mutex and
// guard without any hooks, for the logger.
//
// Thread safety: every type here is for sharing between threads, except that
// one scoped lock or grant belongs to the one thread that made it.
#ifndef QRV_SYNC_H_
#define QRV_SYNC_H_

#include <threadsafety.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

// Tracking hooks. Lock sites call them with the lock's name, file and line
// (names and files must outlive the lock: the macros pass literals).
#ifdef QRV_CHECK_LOCKS
// Before taking cs: cs joins the thread's held locks. A blocking lock records
// the order of every held lock before it and aborts if the opposite order was
// ever recorded; a try lock (fTry) or re-taking a recursive mutex the thread
// holds records nothing.
void EnterCritical(const char* pszName, const char* pszFile, int nLine, void* cs, bool fTry = false);
// After releasing cs (or failing to try-lock it): its latest entry leaves.
void LeaveCritical(void* cs);
// Before a reverse lock releases cs: gives the name cs was taken under.
void CheckLastCritical(void* cs, const char*& lockname, const char* guardname, const char* file, int line);
// The mutex at cs is gone: every recorded order with it is forgotten, since
// its address may be reused.
void DeleteLock(void* cs);
void AssertLockHeldChecked(const char* pszName, const char* pszFile, int nLine, void* cs);
void AssertLockNotHeldChecked(const char* pszName, const char* pszFile, int nLine, void* cs);
#else
inline void EnterCritical(const char* /*pszName*/, const char* /*pszFile*/, int /*nLine*/, void* /*cs*/,
                          bool /*fTry*/ = false) {}
inline void LeaveCritical(void* /*cs*/) {}
inline void CheckLastCritical(void* /*cs*/, const char*& /*lockname*/, const char* /*guardname*/,
                              const char* /*file*/, int /*line*/) {}
inline void DeleteLock(void* /*cs*/) {}
inline void AssertLockHeldChecked(const char* /*pszName*/, const char* /*pszFile*/, int /*nLine*/, void* /*cs*/) {}
inline void AssertLockNotHeldChecked(const char* /*pszName*/, const char* /*pszFile*/, int /*nLine*/, void* /*cs*/) {}
#endif

// Aborts (checking build) unless this thread holds cs; the lock analysis
// requires the caller to hold it.
template <typename MutexType>
inline void AssertLockHeldInternal(const char* pszName, const char* pszFile, int nLine, MutexType* cs)
    EXCLUSIVE_LOCKS_REQUIRED(cs)
{
    AssertLockHeldChecked(pszName, pszFile, nLine, static_cast<void*>(cs));
}
// Aborts (checking build) if this thread holds cs.
template <typename MutexType>
inline void AssertLockNotHeldInternal(const char* pszName, const char* pszFile, int nLine, MutexType* cs)
    LOCKS_EXCLUDED(cs)
{
    AssertLockNotHeldChecked(pszName, pszFile, nLine, static_cast<void*>(cs));
}

#define AssertLockHeld(cs) AssertLockHeldInternal(#cs, __FILE__, __LINE__, &cs)
#define AssertLockNotHeld(cs) AssertLockNotHeldInternal(#cs, __FILE__, __LINE__, &cs)

// A standard mutex type with lock-analysis annotations. It adds no data.
template <typename PARENT>
class LOCKABLE AnnotatedMixin : public PARENT
{
public:
    ~AnnotatedMixin() { DeleteLock(static_cast<void*>(this)); }

    void lock() EXCLUSIVE_LOCK_FUNCTION() { PARENT::lock(); }
    void unlock() UNLOCK_FUNCTION() { PARENT::unlock(); }
    bool try_lock() EXCLUSIVE_TRYLOCK_FUNCTION(true) { return PARENT::try_lock(); }

    using UniqueLock = std::unique_lock<PARENT>;

    // Lets the lock analysis express "must not be held" (LOCKS_EXCLUDED(!cs)).
    const AnnotatedMixin& operator!() const { return *this; }
};

// A non-recursive mutex: re-locking it from the owning thread deadlocks.
using Mutex = AnnotatedMixin<std::mutex>;
// The owning thread may lock it again; it is free once every lock is undone.
using RecursiveMutex = AnnotatedMixin<std::recursive_mutex>;

// A scoped lock: a standard unique lock (so a condition variable can wait on
// it) that passes its site to the tracking hooks.
template <typename MutexType, typename Base = typename MutexType::UniqueLock>
class SCOPED_LOCKABLE UniqueLock : public Base
{
private:
    void Enter(const char* pszName, const char* pszFile, int nLine)
    {
        EnterCritical(pszName, pszFile, nLine, static_cast<void*>(Base::mutex()));
        Base::lock();
    }

    bool TryEnter(const char* pszName, const char* pszFile, int nLine)
    {
        EnterCritical(pszName, pszFile, nLine, static_cast<void*>(Base::mutex()), true);
        if (!Base::try_lock()) LeaveCritical(static_cast<void*>(Base::mutex()));
        return Base::owns_lock();
    }

protected:
    // Bound to no mutex; the reverse lock parks a binding in one.
    UniqueLock() = default;

public:
    // Locks mutexIn, waiting as long as it takes, or with fTry tries once
    // without waiting (read the outcome through operator bool).
    UniqueLock(MutexType& mutexIn, const char* pszName, const char* pszFile, int nLine, bool fTry = false)
        EXCLUSIVE_LOCK_FUNCTION(mutexIn)
        : Base(mutexIn, std::defer_lock)
    {
        if (fTry) {
            TryEnter(pszName, pszFile, nLine);
        } else {
            Enter(pszName, pszFile, nLine);
        }
    }

    ~UniqueLock() UNLOCK_FUNCTION()
    {
        if (Base::owns_lock()) LeaveCritical(static_cast<void*>(Base::mutex()));
    }

    // Whether this lock owns its mutex.
    explicit operator bool() const { return Base::owns_lock(); }

    // Releases the mutex before the scope ends (std::system_error if this lock
    // does not own it). Condition-variable waits release and retake through
    // the standard base, and the mutex stays among the held locks meanwhile.
    void unlock() UNLOCK_FUNCTION()
    {
        Base::unlock();
        LeaveCritical(static_cast<void*>(Base::mutex()));
    }

    // Takes the mutex back after unlock(), waiting as long as it takes; the
    // caller's file and line name the site.
    void lock(const char* pszFile = __builtin_FILE(), int nLine = __builtin_LINE()) EXCLUSIVE_LOCK_FUNCTION()
    {
        Enter("(relocked)", pszFile, nLine);
    }

    // Releases a held UniqueLock for the length of a scope and takes the mutex
    // back when the scope ends, however it ends.
    class reverse_lock
    {
    public:
        // REQUIRES: _lock owns its mutex (else std::system_error).
        explicit reverse_lock(UniqueLock& _lock, const char* _guardname, const char* _file, int _line)
            : lock(_lock), file(_file), line(_line)
        {
            CheckLastCritical(static_cast<void*>(lock.mutex()), lockname, _guardname, _file, _line);
            lock.Base::unlock();
            LeaveCritical(static_cast<void*>(lock.mutex()));
            lock.swap(templock);
        }

        ~reverse_lock() noexcept(false)
        {
            templock.swap(lock);
            lock.Enter(lockname, file, line);
        }

        reverse_lock(const reverse_lock&) = delete;
        reverse_lock& operator=(const reverse_lock&) = delete;

    private:
        UniqueLock& lock;
        UniqueLock templock;
        // The name the mutex was taken under (set by the tracking hook).
        const char* lockname = "";
        const char* const file;
        const int line;
    };
    friend class reverse_lock;
};

// The scoped lock type of a mutex expression (a mutex or a pointer to one).
template <typename MutexArg>
using DebugLock = UniqueLock<typename std::remove_reference<typename std::remove_pointer<MutexArg>::type>::type>;

#define QRV_SYNC_PASTE(x, y) x##y
#define QRV_SYNC_PASTE2(x, y) QRV_SYNC_PASTE(x, y)
#define QRV_SYNC_UNIQUE_NAME(name) QRV_SYNC_PASTE2(name, __COUNTER__)

#define LOCK(cs) DebugLock<decltype(cs)> QRV_SYNC_UNIQUE_NAME(criticalblock)(cs, #cs, __FILE__, __LINE__)
#define LOCK2(cs1, cs2)                                                     \
    DebugLock<decltype(cs1)> criticalblock1(cs1, #cs1, __FILE__, __LINE__); \
    DebugLock<decltype(cs2)> criticalblock2(cs2, #cs2, __FILE__, __LINE__)
#define TRY_LOCK(cs, name) DebugLock<decltype(cs)> name(cs, #cs, __FILE__, __LINE__, true)
#define WAIT_LOCK(cs, name) DebugLock<decltype(cs)> name(cs, #cs, __FILE__, __LINE__)
#define REVERSE_LOCK(g) \
    typename std::decay<decltype(g)>::type::reverse_lock QRV_SYNC_UNIQUE_NAME(revlock)(g, #g, __FILE__, __LINE__)

// Runs `code` (statements, may `return` a value) with cs held; yields its result.
#define WITH_LOCK(cs, code) [&]() -> decltype(auto) { LOCK(cs); code; }()

// A counting semaphore: `value` free slots.
class CSemaphore
{
private:
    std::condition_variable condition;
    std::mutex mutex;
    int value;

public:
    explicit CSemaphore(int init) : value(init) {}

    // Waits until a slot is free and takes it.
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        condition.wait(lock, [&]() { return value >= 1; });
        value--;
    }

    // Takes a slot if one is free, never waiting.
    bool try_wait()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (value < 1) return false;
        value--;
        return true;
    }

    // Gives a slot back and wakes one waiter (after releasing the mutex, so
    // the woken thread does not block on it at once).
    void post()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            value++;
        }
        condition.notify_one();
    }
};

// One slot of a CSemaphore, given back when released or destroyed.
class CSemaphoreGrant
{
private:
    CSemaphore* sem;
    bool fHaveGrant;

public:
    void Acquire()
    {
        if (fHaveGrant) return;
        sem->wait();
        fHaveGrant = true;
    }

    void Release()
    {
        if (!fHaveGrant) return;
        sem->post();
        fHaveGrant = false;
    }

    bool TryAcquire()
    {
        if (!fHaveGrant && sem->try_wait()) fHaveGrant = true;
        return fHaveGrant;
    }

    // Hands this grant's slot (if any) to `grant`, which first gives back its own.
    void MoveTo(CSemaphoreGrant& grant)
    {
        grant.Release();
        grant.sem = sem;
        grant.fHaveGrant = fHaveGrant;
        fHaveGrant = false;
    }

    CSemaphoreGrant() : sem(nullptr), fHaveGrant(false) {}

    explicit CSemaphoreGrant(CSemaphore& sema, bool fTry = false) : sem(&sema), fHaveGrant(false)
    {
        if (fTry) {
            TryAcquire();
        } else {
            Acquire();
        }
    }

    ~CSemaphoreGrant() { Release(); }

    CSemaphoreGrant(const CSemaphoreGrant&) = delete;
    CSemaphoreGrant& operator=(const CSemaphoreGrant&) = delete;

    explicit operator bool() const { return fHaveGrant; }
};

// A plain mutex and guard with no hooks at all, for the logger (which the
// hooks must never reach).
class LOCKABLE StdMutex : public std::mutex
{
};

class SCOPED_LOCKABLE StdLockGuard : public std::lock_guard<StdMutex>
{
public:
    explicit StdLockGuard(StdMutex& cs) EXCLUSIVE_LOCK_FUNCTION(cs) : std::lock_guard<StdMutex>(cs) {}
    ~StdLockGuard() UNLOCK_FUNCTION() {}
};

#endif // QRV_SYNC_H_

