// Copyright (c) 2026 The Quorvalenton developers
// Distributed under the MIT software license, see the accompanying
// file COPYING or http://www.opensource.org/licenses/mit-license.php.

#ifndef QUORVALENTON_BLOCKREQUESTS_H
#define QUORVALENTON_BLOCKREQUESTS_H

#include <uint256.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

/** Identifies one peer connection for the life of the process. */
using NodeId = int64_t;

/** The rule of the block download for blocks in flight: who holds a request
 *  for each block, since when, and who failed it; and, once a block is
 *  overdue, whom to ask for it too.
 *
 * A block is first asked of one peer (the download scheduler's choice). It
 * is overdue once that request is in trouble: its peer is past the plain
 * download timeout, or sends below the download's floor (the caller judges
 * both, BlockDelivery). From then on it is asked at once of every connected
 * peer that has it and has not failed it, up to MAX_BLOCK_HOLDERS_ASKED
 * requests of peers that have not failed it; whoever delivers the first
 * complete, checked copy ends every request (Received). Nothing is taken
 * from a peer for another: a request ends only with the block, with its
 * peer, or when the caller withdraws it. How fast a peer is, how new, and
 * where its connection stands in any order decide nothing; only completed,
 * checked blocks earn a peer credit, which ranks it before peers without:
 * beyond the bound, the peers asked first are those with credit, then
 * outbound ones, then those connected longest.
 *
 * A peer fails a block when its request of it passes the plain timeout or
 * it answers it with a block message that is not a block (the caller tells,
 * Failed). Its request stays (its bytes may still buy it time, and an honest
 * slow sole source must be able to finish), but it no longer counts against
 * the bound, and a peer that failed a block is asked for it again only when
 * no other peer that has it is left.
 *
 * Pure bookkeeping: it sends nothing and reads no peer itself; the caller
 * gives it the peers that may be asked (Candidate) and keeps the requests'
 * queue entries. Thread safety: none; the caller holds one lock (cs_main in
 * the peer manager). Every operation is linear in the requests and failures
 * of one block at most, plus a map lookup. */
class BlockRequests
{
public:
    /** Requests of one overdue block that may be out at once from peers that
     *  have not failed it. */
    static constexpr size_t MAX_BLOCK_HOLDERS_ASKED = 8;

    /** A connected peer that has a block and can serve it, as the choice of
     *  whom to ask reads it. */
    struct Candidate {
        NodeId peer;
        /** It has delivered a block it was asked for, checked and new. */
        bool credit;
        bool outbound;
        /** When its connection began (any clock; earlier is longer-serving). */
        int64_t connected;
    };

    /** One request of a block. */
    struct Request {
        NodeId peer;
        /** When it was made (the caller's clock). */
        int64_t since;
    };

    /** `peer` was asked for the block at `now`. Nothing when it holds a
     *  request of it already. */
    void Requested(const uint256& hash, NodeId peer, int64_t now);
    /** The request of `peer` ended without the block (it was withdrawn, or
     *  the peer went). What the block's entry knows of failures stays while
     *  a request or a failure is left. */
    void Ended(const uint256& hash, NodeId peer);
    /** The block arrived: every request of it ends, and what is known of it
     *  goes. Returns the peers whose requests ended, in request order. */
    std::vector<NodeId> Received(const uint256& hash);
    /** `peer` failed the block: its request passed the plain timeout, or it
     *  answered with a block message that is not a block. */
    void Failed(const uint256& hash, NodeId peer);
    /** The block's first request is in trouble: from now on it is asked of
     *  every peer that has it (ToAsk). Nothing when no request of it is out. */
    void MarkOverdue(const uint256& hash);
    /** `peer` went: it holds no request and counts as failing nothing. */
    void PeerGone(NodeId peer);

    bool Overdue(const uint256& hash) const;
    bool HasRequest(const uint256& hash, NodeId peer) const;
    bool FailedBy(const uint256& hash, NodeId peer) const;
    /** The requests of the block, in request order. */
    std::vector<Request> Requests(const uint256& hash) const;
    /** Requests of the block out from peers that have not failed it. */
    size_t Live(const uint256& hash) const;
    /** Blocks with an entry (a request or a failure). */
    size_t Size() const { return m_blocks.size(); }

    /** Of `candidates`, the peers that have the block and can serve it now
     *  (any order, each once), those to ask for it now: none while it is not
     *  overdue; else, of the peers that hold no request of it, those that
     *  have not failed it, ranked (credit, outbound, longest connected, then
     *  the lower id), as many as the bound leaves room for; and only when
     *  none such is left and no request is out from a peer that has not
     *  failed it, those that failed it, ranked alike. */
    std::vector<NodeId> ToAsk(const uint256& hash, std::vector<Candidate> candidates) const;

private:
    struct Entry {
        std::vector<Request> requests;
        std::vector<NodeId> failed;
        bool overdue{false};
    };
    std::map<uint256, Entry> m_blocks;

    /** Drops the entry once it holds neither a request nor a failure. */
    void Tidy(std::map<uint256, Entry>::iterator it);
};

#endif // QUORVALENTON_BLOCKREQUESTS_H
