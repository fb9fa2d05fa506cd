// The queue that runs "-walletnotify" commands for every wallet of the
// process: a few fixed worker threads take commands from one queue and run
// each through the system shell.
//
// A wallet announces every new or updated transaction, and a rescan updates
// thousands at once; a thread per command would start thousands of threads
// (and a failed start would throw out of the wallet's adding path). Here
// adding a command never blocks on the shell and never throws: the workers
// start on the first command, a worker that cannot be started is logged, and
// commands run in the order given as workers become free (several at once,
// so completion order is not guaranteed).
//
// Thread safety: every member may be called from any thread.
#ifndef QRV_WALLET_WALLETNOTIFY_H_
#define QRV_WALLET_WALLETNOTIFY_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

//! Worker threads of the process's "-walletnotify" queue.
static constexpr size_t WALLETNOTIFY_THREADS{4};

class WalletNotifyQueue
{
public:
    //! Runs one command; runCommand by default.
    using Runner = std::function<void(const std::string& command)>;

    explicit WalletNotifyQueue(size_t threads = WALLETNOTIFY_THREADS, Runner runner = {});
    //! Lets the running commands finish, drops the queued ones and joins the
    //! workers.
    ~WalletNotifyQueue();

    WalletNotifyQueue(const WalletNotifyQueue&) = delete;
    WalletNotifyQueue& operator=(const WalletNotifyQueue&) = delete;

    //! Queues `command` (nothing for an empty one). Never throws: a command
    //! that cannot be queued, or when no worker could be started, is logged
    //! and dropped.
    void Enqueue(std::string command) noexcept;

    //! Waits, at most `timeout`, until no command is queued or running;
    //! true when that happened.
    bool WaitIdle(std::chrono::milliseconds timeout);

    //! Worker threads started so far (never more than the count given).
    size_t ThreadCount() const;

private:
    //! REQUIRES: m_mutex held.
    void StartWorkers();
    void Work();

    const size_t m_max_threads;
    const Runner m_runner;

    // A leaf lock, held only to move commands in and out of the queue.
    mutable std::mutex m_mutex;
    std::condition_variable m_work_cv;
    std::condition_variable m_idle_cv;
    // Guarded by m_mutex:
    std::deque<std::string> m_queue;
    size_t m_running{0};
    bool m_stopping{false};
    std::vector<std::thread> m_threads;
};

//! The process's queue for "-walletnotify", created on first use.
WalletNotifyQueue& GetWalletNotifyQueue();

#endif // QRV_WALLET_WALLETNOTIFY_H_
