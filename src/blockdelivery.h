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
 * Bytes buy their time as they arrive, never ahead: from the moment bytes
 * begin to be in transit, what they buy grows by what arrives, but by no
 * more than the floor's bytes for the time that has passed (and the first
 * mark's bytes at once). Bytes beyond that, a burst, buy nothing then or
 * later: a peer that sends much at once and then trickles below the floor
 * is held to the trickle, as if the burst had not come.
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
        if (received == m_received) {
            m_dropped = dropped;
            return;
        }
        // Nothing was in transit before these bytes: a transfer begins.
        // Otherwise what judged or dropped bytes bought is over: the bytes
        // still in transit keep at most their own count. Of the new bytes,
        // only what is still in transit (not a message they completed that
        // failed its checksum) may buy more.
        const uint64_t before = InTransitOf(m_received);
        m_dropped = dropped;
        const uint64_t after = InTransitOf(received);
        m_received = received;
        const uint64_t credit = before == 0 ? 0 : std::min<uint64_t>(m_credit, after);
        if (before == 0) m_transfer_start = now.count();
        const uint64_t fresh = after > before ? after - before : 0;
        // At most the floor's bytes for the time since the transfer began,
        // and the first mark's: the time is capped at what the largest block
        // takes at the floor (under two hours), so nothing here can wrap.
        const int64_t elapsed = std::clamp<int64_t>(now.count() - m_transfer_start.load(), 0, MAX_CREDIT_TIME_US);
        const uint64_t allowed =
            BLOCK_DELIVERY_MARK_BYTES + static_cast<uint64_t>(elapsed) * BLOCK_DELIVERY_MIN_RATE / 1000000;
        m_credit = std::min(credit + fresh, allowed);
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

    uint64_t InTransit() const { return InTransitOf(m_received.load()); }
    /** Whether bytes of block messages keep coming at the floor or faster. */
    bool Delivering(std::chrono::microseconds now) const
    {
        return InTransit() > 0 && m_marked_time.load() != 0 &&
               now.count() - m_marked_time.load() <= std::chrono::microseconds{BLOCK_DELIVERY_WINDOW}.count();
    }
    /** Whether the bytes in transit began to arrive at or after `since`
     *  (the mockable clock): when a block was asked of the peer at `since`,
     *  bytes that began before cannot be that block. */
    bool InTransitSince(std::chrono::microseconds since) const
    {
        return InTransit() > 0 && m_transfer_start.load() >= since.count();
    }
    /** Whether the peer is sending a block message: delivering, or its
     *  bytes in transit began to arrive so recently that the first mark is
     *  not yet due. */
    bool Sending(std::chrono::microseconds now) const
    {
        return Delivering(now) ||
               (InTransit() > 0 &&
                now.count() - m_transfer_start.load() <= std::chrono::microseconds{BLOCK_DELIVERY_WINDOW}.count());
    }
    /** Time bought beyond the plain download timeout, microseconds. */
    int64_t Bought(std::chrono::microseconds now) const
    {
        if (!Delivering(now)) return 0;
        const uint64_t bytes =
            std::min<uint64_t>({m_credit.load(), InTransit(), uint64_t{MAX_BLOCK_SERIALIZED_SIZE_WITH_ZODE}});
        return static_cast<int64_t>(bytes * 1000000 / BLOCK_DELIVERY_MIN_RATE);
    }
    /** Blocks the peer was asked for and delivered. */
    uint64_t BlocksCompleted() const { return m_blocks_completed; }

private:
    /** The longest time bytes can have bought: the largest block at the
     *  floor, microseconds. */
    static constexpr int64_t MAX_CREDIT_TIME_US =
        int64_t{MAX_BLOCK_SERIALIZED_SIZE_WITH_ZODE} * 1000000 / int64_t{BLOCK_DELIVERY_MIN_RATE};

    uint64_t InTransitOf(uint64_t received) const
    {
        const uint64_t gone = m_dropped.load() + m_judged.load();
        return received > gone ? received - gone : 0;
    }

    std::atomic<uint64_t> m_received{0};
    std::atomic<uint64_t> m_dropped{0};
    std::atomic<uint64_t> m_judged{0};
    /** The received count at the last mark, and when it was reached
     *  (microseconds; 0 before the first). Socket thread only. */
    uint64_t m_marked_bytes{0};
    std::atomic<int64_t> m_marked_time{0};
    /** Bytes in transit that have bought their time so far (never more than
     *  are in transit: Bought takes the smaller), and when the bytes in
     *  transit began to arrive (microseconds). Written by the socket thread
     *  only. */
    std::atomic<uint64_t> m_credit{0};
    std::atomic<int64_t> m_transfer_start{0};
    std::atomic<uint64_t> m_blocks_completed{0};
};

#endif // QUORVALENTON_BLOCKDELIVERY_H
