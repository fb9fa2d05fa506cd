/*
 * Keeps three tables in step: entries by hash, their age order, and a count of hashes per peer.
 * Add fills them and evicts the oldest entry when full; Take and DisconnectedPeer empty them, so
 * each removal must touch all three.
 */
#include <txrecall.h>

#include <algorithm>
#include <cassert>

TxRecall::TxRecall(size_t max_hashes, size_t max_per_peer) : m_max_hashes(max_hashes), m_max_per_peer(max_per_peer)
{
    // With room for at least one hash, a full table is never empty, so Add has an oldest entry to
    // evict.
    assert(m_max_hashes > 0);
}

size_t TxRecall::CountFor(NodeId peer) const
{
    const auto it = m_per_peer.find(peer);
    return it == m_per_peer.end() ? 0 : it->second;
}

bool TxRecall::Add(NodeId peer, const GenTxid& gtxid)
{
    // Checked before any eviction, so a peer at its share cannot push out older hashes.
    if (CountFor(peer) >= m_max_per_peer) return false;

    auto it = m_by_hash.find(gtxid.GetHash());
    if (it == m_by_hash.end()) {
        // Sequence numbers only rise, so the first key is the oldest entry.
        if (m_by_hash.size() >= m_max_hashes) Erase(m_by_hash.find(m_by_age.begin()->second));
        const uint64_t seq = m_next_seq++;
        it = m_by_hash.emplace(gtxid.GetHash(), Entry{gtxid.IsWtxid(), {}, seq}).first;
        m_by_age.emplace(seq, gtxid.GetHash());
    }
    std::vector<NodeId>& peers = it->second.peers;
    // A new entry has no peers yet and passes, so no entry is left without one.
    if (peers.size() >= MAX_RECALL_ANNOUNCERS || std::find(peers.begin(), peers.end(), peer) != peers.end()) {
        return false;
    }
    peers.push_back(peer);
    ++m_per_peer[peer];
    return true;
}

std::vector<TxRecall::Announcement> TxRecall::Take(const std::vector<uint256>& hashes)
{
    std::vector<Announcement> taken;
    for (const uint256& hash : hashes) {
        const auto it = m_by_hash.find(hash);
        if (it == m_by_hash.end()) continue;
        for (const NodeId peer : it->second.peers) {
            taken.push_back(Announcement{peer, GenTxid{it->second.is_wtxid, hash}});
        }
        // A hash listed twice in `hashes` yields its announcements once.
        Erase(it);
    }
    return taken;
}

void TxRecall::DisconnectedPeer(NodeId peer)
{
    if (CountFor(peer) == 0) return;
    for (auto it = m_by_hash.begin(); it != m_by_hash.end();) {
        std::vector<NodeId>& peers = it->second.peers;
        const auto found = std::find(peers.begin(), peers.end(), peer);
        if (found == peers.end()) {
            ++it;
            continue;
        }
        peers.erase(found);
        if (peers.empty()) {
            // Must precede the erase below, which destroys the entry holding `seq`.
            m_by_age.erase(it->second.seq);
            it = m_by_hash.erase(it);
        } else {
            ++it;
        }
    }
    m_per_peer.erase(peer);
}

void TxRecall::Erase(std::map<uint256, Entry>::iterator it)
{
    for (const NodeId peer : it->second.peers) {
        const auto share = m_per_peer.find(peer);
        // A peer's last hash, count 1 to 0, drops its key.
        if (--share->second == 0) m_per_peer.erase(share);
    }
    m_by_age.erase(it->second.seq);
    m_by_hash.erase(it);
}
