// An interrupt flag that threads sleep on and poll, and that another thread
// sets to cut every such sleep short (at shutdown). reset() clears it again
// for a later start.
//
// Thread safety: sleep_for, operator() and operator bool may be called from
// any thread. reset() must not race with sleepers: call it while none of the
// owner's threads runs.
#ifndef QRV_THREADINTERRUPT_H_
#define QRV_THREADINTERRUPT_H_

#include <sync.h>

#include <atomic>
#include <chrono>
#include <condition_variable>

class CThreadInterrupt
{
public:
    CThreadInterrupt();
    CThreadInterrupt(const CThreadInterrupt&) = delete;
    CThreadInterrupt& operator=(const CThreadInterrupt&) = delete;

    /** Whether the flag is set; no lock taken. */
    explicit operator bool() const;
    /** Clears the flag. Wakes nobody. */
    void reset();
    /** Sets the flag and wakes every sleeper. */
    void operator()();

    /** Sleeps for `rel_time` (against the steady clock) or until the flag is
     *  set. True when the whole time passed with the flag clear. */
    bool sleep_for(std::chrono::milliseconds rel_time);
    bool sleep_for(std::chrono::seconds rel_time);
    bool sleep_for(std::chrono::minutes rel_time);

private:
    std::condition_variable cond;
    Mutex mut;
    std::atomic<bool> flag;
};

#endif  // QRV_THREADINTERRUPT_H_
