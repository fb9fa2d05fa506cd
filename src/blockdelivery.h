// Copyright (c) 2026 The Quorvalenton developers
// Distributed under the MIT software license, see the accompanying
// file COPYING or http://www.opensource.org/licenses/mit-license.php.

#ifndef QUORVALENTON_BLOCKDELIVERY_H
#define QUORVALENTON_BLOCKDELIVERY_H

#include <consensus/consensus.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

/** The block download's floor: a peer that sends blocks at least this fast
 *  (bytes a second, 32 kbit/s) is delivering, and what it sends of a block
 *  buys that block's download a second per this many bytes. */
static constexpr uint64_t BLOCK_DELIVERY_MIN_RATE = 4096;
/** Bytes of block messages that, arriving within BLOCK_DELIVERY_WINDOW of
 *  the last such mark, show a peer delivering at the floor or faster. */
static constexpr uint64_t BLOCK_DELIVERY_MARK_BYTES = 64 * 1024;
static constexpr std::chrono::seconds BLOCK_DELIVERY_WINDOW{20};

/** What one peer has delivered of the blocks the node asked it for: the one
 *  record the block download's time limit, its asking again and the
 *  receive budget's choice of whom to let go read.
 *
 * A message "carries a block" by its command ("block", "cmpctblock",
 * "blocktxn"); what it really carries is known only once it is complete and
 * handled. So the transport counts the payload bytes of such messages as
 * they arrive (Arrived), and takes back those of a message that fails its
 * checksum (Dropped); the message handler judges each such message when it
 * takes it (Judged): it is the block the peer was asked for, and that
 * request ends (Completed), or it is not, and what its bytes bought is over.
 * Bytes "in transit" are those arrived and neither dropped nor judged: at
 * most one unfinished message and the complete ones that wait to be
 * handled.
 *
 * The peer is "delivering" while those bytes keep coming at the floor or
 * faster: each further BLOCK_DELIVERY_MARK_BYTES within BLOCK_DELIVERY_WINDOW
 * of the last. Only then do bytes in transit buy time, and only as much as
 * the largest block takes at the floor: a message that turns out not to be
 * the block, that fails its checksum, or that stops arriving buys nothing.
 *
 * Thread safety: the transport's side is written by the socket thread, the
 * handler's by the message thread; each field is atomic, and a reader may
 * see the transport's counts a step behind the handler's (InTransit never
 * goes below zero). */
class BlockDelivery
{
public:
    /** The transport has read `received` payload bytes of block messages
     *  over the connection's life, and dropped `dropped` of them for a bad
     *  checksum; `now` is the mockable clock. */
    void Transport(uint64_t received, uint64_t dropped, std::chrono::microseconds now)
    {
        m_dropped = dropped;
        if (received == m_received) return;
        m_received = received;
        if (received - m_marked_bytes >= BLOCK_DELIVERY_MARK_BYTES) {
            m_marked_bytes = received;
            m_marked_time = now.count();
        }
    }
    /** The handler took a message whose `bytes` payload bytes the transport
     *  counted: they buy nothing more. */
    void Judged(uint64_t bytes) { m_judged += bytes; }
    /** A block the peer was asked for arrived from it. */
    void Completed() { ++m_blocks_completed; }

    uint64_t InTransit() const
    {
        const uint64_t gone = m_dropped.load() + m_judged.load();
        const uint64_t received = m_received.load();
        return received > gone ? received - gone : 0;
    }
    /** Whether bytes of block messages keep coming at the floor or faster. */
    bool Delivering(std::chrono::microseconds now) const
    {
        return InTransit() > 0 && m_marked_time.load() != 0 &&
               now.count() - m_marked_time.load() <= std::chrono::microseconds{BLOCK_DELIVERY_WINDOW}.count();
    }
    /** Time bought beyond the plain download timeout, microseconds. */
    int64_t Bought(std::chrono::microseconds now) const
    {
        if (!Delivering(now)) return 0;
        const uint64_t bytes = std::min<uint64_t>(InTransit(), MAX_BLOCK_SERIALIZED_SIZE_WITH_ZODE);
        return static_cast<int64_t>(bytes * 1000000 / BLOCK_DELIVERY_MIN_RATE);
    }
    /** Blocks the peer was asked for and delivered. */
    uint64_t BlocksCompleted() const { return m_blocks_completed; }

private:
    std::atomic<uint64_t> m_received{0};
    std::atomic<uint64_t> m_dropped{0};
    std::atomic<uint64_t> m_judged{0};
    /** The received count at the last mark, and when it was reached
     *  (microseconds; 0 before the first). Socket thread only. */
    uint64_t m_marked_bytes{0};
    std::atomic<int64_t> m_marked_time{0};
    std::atomic<uint64_t> m_blocks_completed{0};
};

#endif // QUORVALENTON_BLOCKDELIVERY_H
