// The transaction request tracker: which peer is asked for which announced
// transaction, and when.
//
// Every announcement of a transaction hash (an id or a witness id) by a peer
// becomes one record. Per hash, the tracker keeps the peers that announced it
// and picks at most one of them to request it from: among the peers whose
// request time has come, a preferred peer before any other, and among equals
// the one with the larger keyed hash of (hash, peer), so that an attacker
// cannot predict or steer the choice. A request that goes unanswered until
// its expiry makes the next candidate the chosen one; a peer that answered,
// failed or timed out is not asked again for that hash. The hash is forgotten
// once the transaction is obtained, rejected for good or confirmed.
//
// The tracker is pure bookkeeping: it sends nothing and knows nothing of the
// memory pool. All times are on the caller's (mockable) clock.
//
// Each record lives once, linked into three orderings (by peer, by hash, by
// time); every operation on one record is logarithmic in their number.
// GetRequestable is linear only in the records whose time has come and in
// the peer's chosen records; ForgetTxHash and DisconnectedPeer are linear in
// the records they remove. The caller bounds the records per peer.
//
// Thread safety: none; the tracker has no lock. Every caller holds the same
// external lock (cs_main in the message processor).
#ifndef QRV_TXREQUEST_H_
#define QRV_TXREQUEST_H_

#include <primitives/transaction.h>
#include <uint256.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

/** Identifies one peer connection for the life of the process; the
 *  connection manager hands the ids out. */
using NodeId = int64_t;

class TxRequestTracker
{
    // Not a member of the interface: the state and its three orderings.
    class Impl;
    const std::unique_ptr<Impl> m_impl;

public:
    /** An empty tracker. The keys of the priority hash are 0 when
     *  `deterministic` (tests), random otherwise. */
    explicit TxRequestTracker(bool deterministic = false);
    ~TxRequestTracker();

    TxRequestTracker(const TxRequestTracker&) = delete;
    TxRequestTracker& operator=(const TxRequestTracker&) = delete;

    /** Records that `peer` announced `gtxid`, to be requested from it no
     *  earlier than `reqtime`. A second announcement of the same hash by the
     *  same peer (as an id or a witness id) changes nothing. The new record
     *  waits for the next GetRequestable call even when `reqtime` has passed. */
    void ReceivedInv(NodeId peer, const GenTxid& gtxid, bool preferred, std::chrono::microseconds reqtime);

    /** As ReceivedInv, for a peer whose copy of `gtxid` we took and then
     *  lost: a record the peer has of the hash that is answered becomes a
     *  candidate again, requestable from `reqtime` (its kind and preference
     *  stay); a record that is not answered yet stays as it is. Either way
     *  the record is marked as asked again (AskedAgain). */
    void AskAgain(NodeId peer, const GenTxid& gtxid, bool preferred, std::chrono::microseconds reqtime);

    /** Whether the record of `peer` for `txhash` was made or revived by
     *  AskAgain: the peer was asked again already for what we lost, and
     *  need not be asked again should we lose it again. False when there is
     *  no such record. */
    bool AskedAgain(NodeId peer, const uint256& txhash) const;

    /** Removes every record of `peer`. For each hash the peer was chosen
     *  for, the best remaining candidate of another peer is chosen; a hash
     *  left without any peer that may still be asked is forgotten. */
    void DisconnectedPeer(NodeId peer);

    /** Removes every record of `txhash`, whatever its state. */
    void ForgetTxHash(const uint256& txhash);

    /** Advances the tracker's time to `now` (or takes it back), then returns
     *  the hashes to request from `peer` now, in the order the peer announced
     *  them. When `expired` is given it is cleared and receives (peer, hash)
     *  of every request that timed out during this call, by rising expiry. */
    std::vector<GenTxid> GetRequestable(NodeId peer, std::chrono::microseconds now,
                                        std::vector<std::pair<NodeId, GenTxid>>* expired = nullptr);

    /** Records that `txhash` was requested from `peer` now, the answer due
     *  by `expiry`. Another peer's pending request for the hash is given up;
     *  another chosen peer becomes a plain candidate again. Ignored when the
     *  peer never announced the hash or was already asked for it. */
    void RequestedTx(NodeId peer, const uint256& txhash, std::chrono::microseconds expiry);

    /** Records that `peer` answered for `txhash` (the transaction or
     *  "notfound"), or that its request is settled otherwise. The peer is not
     *  asked again for the hash. Ignored when it never announced the hash;
     *  returns whether it did (it has a record of the hash, in any state). */
    bool ReceivedResponse(NodeId peer, const uint256& txhash);

    /** The peers that announced `txhash` and have not answered for it yet
     *  (to be asked, or asked), by rising priority of their record's state. */
    std::vector<NodeId> UnansweredAnnouncers(const uint256& txhash) const;

    /** Records of `peer` in any state, answered ones included. */
    size_t Count(NodeId peer) const;

    /** Requests to `peer` that are waiting for an answer. */
    size_t CountInFlight(NodeId peer) const;

    /** Records of `peer` that may still be requested. */
    size_t CountCandidates(NodeId peer) const;

    /** All records. */
    size_t Size() const;

    /** The priority of an announcement: larger is better. Every preferred
     *  announcement outranks every other; among equals, a keyed hash of
     *  (hash, peer) decides. */
    uint64_t ComputePriority(const uint256& txhash, NodeId peer, bool preferred) const;

    /** Checks the tracker's invariants; a violation ends the process with
     *  the failed condition. For tests. */
    void SanityCheck() const;

    /** Checks that, right after GetRequestable(.., now, ..), every waiting
     *  record lies in the future of `now` and every other candidate does not.
     *  For tests. */
    void PostGetRequestableSanityCheck(std::chrono::microseconds now) const;
};

#endif  // QRV_TXREQUEST_H_
