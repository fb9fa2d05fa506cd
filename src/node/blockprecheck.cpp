/*
 * Worker threads read and check copies of downloaded blocks ahead of the message thread. Offer
 * filters a payload by its header's hash, queues a copy and hands back a ticket; ThreadMain moves
 * that copy from the waiting queue to the checking list and runs Check on it without the lock.
 * Claim later uses the ticket to drop a waiting copy or to wait out a running check. One mutex
 * guards the queue, byte totals, tickets and counters, and one condition variable serves both idle
 * workers and waiting claimants.
 */
#include <node/blockprecheck.h>

#include <hash.h>
#include <logging.h>
#include <mw/models/tx/TxBody.h>
#include <primitives/block.h>
#include <streams.h>
#include <util/process.h>

#include <algorithm>
#include <exception>
#include <utility>

BlockPrecheck::~BlockPrecheck() { Stop(); }

void BlockPrecheck::Start(const int threads)
{
    assert(threads >= 1 && threads <= MAX_THREADS);
    {
        LOCK(m_mutex);
        assert(!m_started);
        // Stays set after Stop, so a stopped object cannot be started again.
        m_started = true;
    }
    static constexpr const char* NAMES[MAX_THREADS] = {"precheck.0", "precheck.1"};
    for (int i = 0; i < threads; ++i) {
        m_threads.emplace_back([this, name = NAMES[i]] { TraceThread(name, [this] { ThreadMain(); }); });
    }
}

void BlockPrecheck::Interrupt()
{
    {
        LOCK(m_mutex);
        m_interrupted = true;
        m_waiting.clear();
        m_waiting_bytes = 0;
    }
    m_cv.notify_all();
}

void BlockPrecheck::Stop()
{
    Interrupt();
    // A later Stop, such as the destructor's after an explicit one, returns here and logs no
    // second summary.
    if (m_threads.empty()) return;
    for (std::thread& thread : m_threads) thread.join();
    m_threads.clear();
    // Once, for a worker that was offered anything.
    const Stats stats = GetStats();
    if (stats.taken + stats.refused + stats.not_asked == 0) return;
    LogPrintf(
             "block precheck: %u blocks taken (%u refused, %u not asked for), %u verified, %u failed, %u no longer "
             "asked for, %u reached first by their message\n",
             stats.taken, stats.refused, stats.not_asked, stats.verified, stats.failed, stats.unasked,
             stats.overtaken);
}

uint64_t BlockPrecheck::Offer(std::shared_ptr<const AskedBlocks> asked, const CDataStream& payload, const int version)
{
    // A block's hash is that of its header, the payload's first bytes: a
    // block the peer was not asked for costs no copy.
    static constexpr size_t HEADER_SIZE = 80;
    const bool readable = asked != nullptr && payload.size() >= HEADER_SIZE;
    // Hashed before the mutex is taken, so workers and other callers are not held up by it.
    const bool wanted =
        readable &&
        asked->Contains(Hash(Span<const unsigned char>(reinterpret_cast<const unsigned char*>(payload.data()), HEADER_SIZE)));
    uint64_t ticket;
    {
        LOCK(m_mutex);
        if (readable && !wanted) {
            ++m_stats.not_asked;
            return 0;
        }
        const size_t held = m_waiting_bytes + m_checking_bytes;
        // With 30 MiB held, a 3 MiB block is refused (33 exceeds 32); with nothing held, a 40 MiB
        // block is taken.
        const bool room = m_waiting.size() < MAX_WAITING && (held == 0 || held + payload.size() <= MAX_HELD_BYTES);
        // A null `asked` or a payload of 79 bytes ends here, counted as refused rather than as not
        // asked for.
        if (!readable || m_interrupted || !room) {
            ++m_stats.refused;
            return 0;
        }
        ticket = m_next_ticket++;
        Job& job = m_waiting.emplace_back();
        job.ticket = ticket;
        job.asked = std::move(asked);
        job.bytes.assign(payload.begin(), payload.end());
        job.version = version;
        m_waiting_bytes += job.bytes.size();
        ++m_stats.taken;
    }
    m_cv.notify_all();
    return ticket;
}

void BlockPrecheck::Claim(const uint64_t ticket)
{
    if (ticket == 0) return;
    WAIT_LOCK(m_mutex, lock);
    for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
        if (it->ticket != ticket) continue;
        m_waiting_bytes -= it->bytes.size();
        m_waiting.erase(it);
        ++m_stats.overtaken;
        return;
    }
    // A check under way always ends (a worker waits for nothing while it
    // checks), interrupted or not.
    m_cv.wait(lock, [&]() EXCLUSIVE_LOCKS_REQUIRED(m_mutex) {
        // A ticket that was finished, or dropped by Interrupt, is in neither list, so the wait
        // ends at once.
        return std::find(m_checking.begin(), m_checking.end(), ticket) == m_checking.end();
    });
}

BlockPrecheck::Stats BlockPrecheck::GetStats() const
{
    LOCK(m_mutex);
    return m_stats;
}

void BlockPrecheck::ThreadMain()
{
    while (true) {
        Job job;
        {
            WAIT_LOCK(m_mutex, lock);
            m_cv.wait(lock, [&]() EXCLUSIVE_LOCKS_REQUIRED(m_mutex) { return m_interrupted || !m_waiting.empty(); });
            if (m_interrupted) return;
            // Leaving the queue and entering m_checking happen under one lock hold; in a gap
            // between them Claim would find the ticket nowhere and return before the check had
            // ended.
            job = std::move(m_waiting.front());
            m_waiting.pop_front();
            m_waiting_bytes -= job.bytes.size();
            m_checking_bytes += job.bytes.size();
            m_checking.push_back(job.ticket);
            ++m_stats.begun;
        }
        // Taken before Check, which empties job.bytes; the size read afterwards would be 0 and
        // m_checking_bytes would never shrink.
        const size_t size = job.bytes.size();
        Check(job);
        {
            LOCK(m_mutex);
            m_checking_bytes -= size;
            m_checking.erase(std::find(m_checking.begin(), m_checking.end(), job.ticket));
        }
        // Wakes all, since idle workers share this condition variable and a single wake-up could
        // miss the claimant.
        m_cv.notify_all();
    }
}

void BlockPrecheck::Check(Job& job)
{
    enum class Outcome { UNASKED, VERIFIED, FAILED } outcome = Outcome::FAILED;
    uint256 hash;
    try {
        CBlock block;
        {
            VectorReader reader(SER_NETWORK, job.version, job.bytes, 0);
            CBlockHeader header;
            reader >> header;
            hash = header.GetHash();
            // Only a block the peer is still asked for costs the check.
            if (!job.asked->Contains(hash)) {
                outcome = Outcome::UNASKED;
            } else {
                // A second reader starts again at offset 0, because the first has already consumed
                // the header.
                VectorReader whole(SER_NETWORK, job.version, job.bytes, 0);
                whole >> block;
            }
        }
        // The copy's bytes are not needed once read.
        std::vector<unsigned char>().swap(job.bytes);
        if (outcome != Outcome::UNASKED) {
            // A block without extension data has nothing to verify here and still counts as
            // verified.
            if (!block.zode_block.IsNull()) block.zode_block.m_block->GetTxBody().VerifyProofs();
            outcome = Outcome::VERIFIED;
        }
    } catch (...) {
        // The message thread reads and checks the block again and gives
        // its verdict; here a failure only means nothing is cached.
        outcome = Outcome::FAILED;
    }
    // Covers a read that threw before the earlier swap; swapping releases the capacity, which
    // clear() would keep.
    std::vector<unsigned char>().swap(job.bytes);
    switch (outcome) {
    case Outcome::UNASKED:
        LogPrint(BCLog::NET, "block precheck: block %s no longer asked for, left alone\n", hash.ToString());
        break;
    case Outcome::VERIFIED:
        LogPrint(BCLog::NET, "block precheck: block %s proofs and signatures verified\n", hash.ToString());
        break;
    case Outcome::FAILED:
        LogPrint(BCLog::NET, "block precheck: block %s not verified, left to its checks\n", hash.ToString());
        break;
    }
    // Counted before ThreadMain removes the ticket, so a claimant that waited sees this outcome in
    // GetStats.
    LOCK(m_mutex);
    ++(outcome == Outcome::UNASKED ? m_stats.unasked : outcome == Outcome::VERIFIED ? m_stats.verified : m_stats.failed);
}
