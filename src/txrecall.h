// Announcements of transactions the chain already held.
//
// A peer that leaves a block before we do announces the block's transactions
// again, once: they are back in its pool. We still hold them confirmed, so
// we do not ask for those of a block connected lately, and refuse those we
// ask for whose outputs we hold (those refused for their spent inputs wait as
// orphans). When the block then leaves our chain too, we can put back into
// our pool only what we can rebuild of it (not an extension-block part we no
// longer keep in memory, not what a block deeper than we put back held), and
// no peer announces the rest to us again. This table keeps which peers
// announced or sent us what the chain held, so that they are asked for it
// once the block that holds it is disconnected.
//
// It is bounded: at most `max_hashes` hashes (the oldest give way to new
// ones), at most MAX_RECALL_ANNOUNCERS peers per hash, and at most
// `max_per_peer` hashes kept for one peer (further ones of that peer are not
// kept). A peer can make it keep only hashes the chain holds, which the
// caller checks; a flood costs at worst what the table forgets, never more
// memory than its bounds.
//
// Thread safety: none; the caller guards it (cs_main in the peer manager).
#ifndef QRV_TXRECALL_H_
#define QRV_TXRECALL_H_

#include <primitives/transaction.h>
#include <uint256.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

/** Identifies one peer connection for the life of the process. */
using NodeId = int64_t;

/** The peers kept per hash: one is asked, the others stand by should it
 *  not answer. */
static constexpr size_t MAX_RECALL_ANNOUNCERS = 4;
/** Hashes kept: about 2 MB at most. */
static constexpr size_t DEFAULT_MAX_RECALL_HASHES = 10000;
/** Hashes kept for one peer. */
static constexpr size_t DEFAULT_MAX_RECALL_PER_PEER = 5000;

class TxRecall
{
public:
    /** One announcement to make again: `peer` announced `gtxid`. */
    struct Announcement {
        NodeId peer;
        GenTxid gtxid;
    };

    explicit TxRecall(size_t max_hashes = DEFAULT_MAX_RECALL_HASHES,
                      size_t max_per_peer = DEFAULT_MAX_RECALL_PER_PEER);

    /** Keeps that `peer` announced `gtxid`, which the chain holds. False
     *  when it is not kept: the hash has its announcers already, or the
     *  peer has its share. */
    bool Add(NodeId peer, const GenTxid& gtxid);

    /** Removes and returns every kept announcement of each of `hashes`
     *  (ids or witness ids), in the order the hashes are given. */
    std::vector<Announcement> Take(const std::vector<uint256>& hashes);

    /** `peer` is gone: it is asked for nothing any more. */
    void DisconnectedPeer(NodeId peer);

    /** Hashes kept. */
    size_t Size() const { return m_by_hash.size(); }
    /** Hashes kept for `peer`. */
    size_t CountFor(NodeId peer) const;

private:
    struct Entry {
        bool is_wtxid;
        std::vector<NodeId> peers;
        uint64_t seq;
    };

    /** Removes the entry of `it`, and its peers' shares. */
    void Erase(std::map<uint256, Entry>::iterator it);

    const size_t m_max_hashes;
    const size_t m_max_per_peer;
    uint64_t m_next_seq{0};
    std::map<uint256, Entry> m_by_hash;
    /** Age order: the sequence number of each entry. */
    std::map<uint64_t, uint256> m_by_age;
    /** Hashes kept per peer; a peer with none has no key. */
    std::map<NodeId, size_t> m_per_peer;
};

#endif  // QRV_TXRECALL_H_
