// The early check of downloaded blocks: while a block the node asked a peer
// for waits in that peer's queue behind the message being handled, a worker
// thread (one of at most MAX_THREADS) reads its own copy of the block and verifies its extension block's
// range proofs and signatures (TxBody::VerifyProofs), which stores them in
// the verification caches. When the message thread reaches the block, its
// own checks find them verified.
//
// The worker decides nothing: a failure is forgotten (only successes enter
// the caches, keyed by all that was verified), and the message thread checks
// every block as it always does, in the order it always does.
//
// Bounds: at most MAX_WAITING copies wait; the copies taken and not yet
// checked (waiting or under check) hold at most MAX_HELD_BYTES of block
// bytes together, but a single block of any size is taken when nothing is
// held; an offer beyond that is refused at once, never waited for. Each
// block under check (one a thread) is held deserialised, its bytes freed,
// until its check ends; nothing of a block is kept after it.
//
// Thread safety: every member function may be called from any thread. Claim
// may wait for the check under way, so its caller must hold no lock the
// check takes (it takes only the caches' own locks and AskedBlocks').
#ifndef QRV_NODE_BLOCKPRECHECK_H_
#define QRV_NODE_BLOCKPRECHECK_H_

#include <net.h>
#include <sync.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

class BlockPrecheck
{
public:
    /** Worker threads at most. */
    static constexpr int MAX_THREADS = 2;
    /** Copies that may wait at once. */
    static constexpr size_t MAX_WAITING = 4;
    /** Block bytes the copies taken and not yet checked may hold
     *  together. */
    static constexpr size_t MAX_HELD_BYTES = 32 << 20;

    /** What the worker did, since its start. */
    struct Stats {
        /** Offers taken, refused (full, stopped or too short for a
         *  block), and of a block the peer was not asked for (by the hash
         *  of the header the payload begins with): neither copied nor
         *  read further. */
        uint64_t taken{0};
        uint64_t refused{0};
        uint64_t not_asked{0};
        /** Taken copies whose message was reached before the worker began
         *  them: the message thread checks them alone. */
        uint64_t overtaken{0};
        /** Copies the worker began. */
        uint64_t begun{0};
        /** Copies begun whose block the peer was no longer asked for. */
        uint64_t unasked{0};
        /** Copies whose proofs and signatures were verified, and those
         *  that failed (unreadable, or a proof or signature bad). */
        uint64_t verified{0};
        uint64_t failed{0};
    };

    BlockPrecheck() = default;
    /** Stops the worker. */
    ~BlockPrecheck();
    BlockPrecheck(const BlockPrecheck&) = delete;
    BlockPrecheck& operator=(const BlockPrecheck&) = delete;

    /** Starts `threads` worker threads (1 to MAX_THREADS); offers taken
     *  before wait for them. REQUIRES: not started. */
    void Start(int threads = 1);
    /** Makes the workers end after the checks under way; refuses every
     *  later offer and drops what waits. */
    void Interrupt();
    /** Interrupts and joins the workers. Safe to call more than once. */
    void Stop();

    /**
     * Offers the payload of a "block" message that the peer behind `asked`
     * was asked for; `version` is the stream version it is read with.
     * Copies it and returns a ticket for Claim, or 0 when refused (the
     * block's header names no block `asked` holds, or the worker is full or
     * interrupted). Never waits for the worker.
     */
    uint64_t Offer(std::shared_ptr<const AskedBlocks> asked, const CDataStream& payload, int version);

    /**
     * The message of `ticket` (0: none) is about to be handled. A copy that
     * still waits is dropped; when the worker is checking it, waits until
     * that check ends, so that its proofs are in the caches.
     */
    void Claim(uint64_t ticket);

    Stats GetStats() const;

private:
    struct Job {
        uint64_t ticket{0};
        std::shared_ptr<const AskedBlocks> asked;
        std::vector<unsigned char> bytes;
        int version{0};
    };

    void ThreadMain();
    /** Checks the job's block; its bytes are freed once read. */
    void Check(Job& job);

    mutable Mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Job> m_waiting GUARDED_BY(m_mutex);
    size_t m_waiting_bytes GUARDED_BY(m_mutex){0};
    /** The bytes of the copies under check, counted until their checks
     *  end. */
    size_t m_checking_bytes GUARDED_BY(m_mutex){0};
    /** The tickets under check, one a thread. */
    std::vector<uint64_t> m_checking GUARDED_BY(m_mutex);
    uint64_t m_next_ticket GUARDED_BY(m_mutex){1};
    bool m_started GUARDED_BY(m_mutex){false};
    bool m_interrupted GUARDED_BY(m_mutex){false};
    Stats m_stats GUARDED_BY(m_mutex);
    std::vector<std::thread> m_threads;
};

#endif  // QRV_NODE_BLOCKPRECHECK_H_
