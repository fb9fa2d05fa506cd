// A queue of tasks ordered by the wall-clock time at which each is due,
// served by the threads that call serviceQueue (the node runs one, the
// "scheduler" thread). Tasks due at the same time run in the order added.
//
//   CScheduler s;
//   std::thread t([&] { s.serviceQueue(); });
//   s.scheduleFromNow(f, std::chrono::milliseconds{100});
//   s.scheduleEvery(g, std::chrono::minutes{1});
//   ...
//   s.stop();
//   t.join();
//
// SingleThreadedSchedulerClient runs a list of callbacks on a scheduler one
// at a time, in the order added, never two at once.
//
// Thread safety: every operation may be called from any thread. Tasks run
// without the scheduler's lock held, so a task may add tasks (itself too).
#ifndef QRV_SCHEDULER_H_
#define QRV_SCHEDULER_H_

#include <sync.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <map>

class CScheduler
{
public:
    CScheduler();
    /** REQUIRES: no thread services the queue. Queued tasks are dropped. */
    ~CScheduler();

    CScheduler(const CScheduler&) = delete;
    CScheduler& operator=(const CScheduler&) = delete;

    typedef std::function<void()> Function;

    /** Runs `f` at (or after) wall-clock time `t`. */
    void schedule(Function f, std::chrono::system_clock::time_point t);

    /** Runs `f` once, `delta` from now. */
    void scheduleFromNow(Function f, std::chrono::milliseconds delta)
    {
        schedule(std::move(f), std::chrono::system_clock::now() + delta);
    }

    /** Runs `f` every `delta`, measured from the end of one run to the start
     *  of the next. A run that throws ends the repetition. */
    void scheduleEvery(Function f, std::chrono::milliseconds delta);

    /** Makes every queued task due `delta_seconds` earlier (for tests that
     *  move time forward). REQUIRES: 1 s <= delta_seconds <= 1 h. */
    void MockForward(std::chrono::seconds delta_seconds);

    /** Runs due tasks on the calling thread until a stop applies. An
     *  exception from a task leaves the loop (the scheduler stays usable). */
    void serviceQueue();

    /** Ends every service loop after its running task; queued tasks stay. */
    void stop()
    {
        WITH_LOCK(newTaskMutex, stopRequested = true);
        newTaskScheduled.notify_all();
    }
    /** Whether stop() was called: tasks still queued then run only when the
     *  owner runs them itself. */
    bool StopRequested() const
    {
        LOCK(newTaskMutex);
        return stopRequested;
    }
    /** Ends the service loops once the queue is empty. */
    void StopWhenDrained()
    {
        WITH_LOCK(newTaskMutex, stopWhenEmpty = true);
        newTaskScheduled.notify_all();
    }

    /** The number of queued tasks; when not 0, `first` and `last` receive the
     *  earliest and the latest due time. */
    size_t getQueueInfo(std::chrono::system_clock::time_point& first,
                        std::chrono::system_clock::time_point& last) const;

    /** Whether some thread is inside serviceQueue. */
    bool AreThreadsServicingQueue() const;

private:
    mutable Mutex newTaskMutex;
    std::condition_variable newTaskScheduled;
    std::multimap<std::chrono::system_clock::time_point, Function> taskQueue GUARDED_BY(newTaskMutex);
    int nThreadsServicingQueue GUARDED_BY(newTaskMutex){0};
    bool stopRequested GUARDED_BY(newTaskMutex){false};
    bool stopWhenEmpty GUARDED_BY(newTaskMutex){false};

    bool shouldStop() const EXCLUSIVE_LOCKS_REQUIRED(newTaskMutex)
    {
        return stopRequested || (stopWhenEmpty && taskQueue.empty());
    }
};

/** Runs its callbacks on a scheduler strictly one after another, in the
 *  order added; each callback gets its own scheduler task. */
class SingleThreadedSchedulerClient
{
private:
    CScheduler* m_pscheduler;

    RecursiveMutex m_cs_callbacks_pending;
    std::list<std::function<void()>> m_callbacks_pending GUARDED_BY(m_cs_callbacks_pending);
    bool m_are_callbacks_running GUARDED_BY(m_cs_callbacks_pending) = false;

    void MaybeScheduleProcessQueue();
    void ProcessQueue();

public:
    explicit SingleThreadedSchedulerClient(CScheduler* pschedulerIn) : m_pscheduler(pschedulerIn) {}

    /** Queues `func` to run after every callback added before it.
     *  REQUIRES: a bound scheduler. */
    void AddToProcessQueue(std::function<void()> func);

    /** Runs every pending callback on the calling thread, in order.
     *  REQUIRES: no thread services the scheduler (shutdown only). */
    void EmptyQueue();

    size_t CallbacksPending();

    /** Whether the scheduler was told to stop: callbacks pending then run
     *  only through EmptyQueue. */
    bool SchedulerStopped() const { return m_pscheduler->StopRequested(); }
};

#endif  // QRV_SCHEDULER_H_
