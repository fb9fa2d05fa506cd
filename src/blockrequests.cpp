// Copyright (c) 2026 The Quorvalenton developers
// Distributed under the MIT software license, see the accompanying
// file COPYING or http://www.opensource.org/licenses/mit-license.php.

#include <blockrequests.h>

#include <algorithm>
#include <tuple>

namespace {

// Keeps one map entry per block hash, holding its requests in order, the peers that failed it and
// an overdue flag, and chooses from that state whom to ask next. Only Requested creates an entry;
// Failed and MarkOverdue change nothing for a hash without one, so they have to come after it.
// ToAsk is const and records nothing, so a chosen peer must be passed to Requested or the next
// call may choose it again. Received erases an entry outright, while Ended and PeerGone leave that
// to Tidy.
bool Contains(const std::vector<NodeId>& peers, NodeId peer)
{
    return std::find(peers.begin(), peers.end(), peer) != peers.end();
}

} // namespace

void BlockRequests::Requested(const uint256& hash, NodeId peer, int64_t now)
{
    Entry& entry = m_blocks[hash];
    for (const Request& r : entry.requests) {
        // A repeated request keeps its first time and its place in the order.
        if (r.peer == peer) return;
    }
    entry.requests.push_back({peer, now});
}

void BlockRequests::Ended(const uint256& hash, NodeId peer)
{
    const auto it = m_blocks.find(hash);
    if (it == m_blocks.end()) return;
    auto& requests = it->second.requests;
    requests.erase(std::remove_if(requests.begin(), requests.end(), [&](const Request& r) { return r.peer == peer; }),
                   requests.end());
    // Tidy may erase the entry, so neither the iterator nor the requests reference may be used
    // after it.
    Tidy(it);
}

std::vector<NodeId> BlockRequests::Received(const uint256& hash)
{
    std::vector<NodeId> ended;
    const auto it = m_blocks.find(hash);
    if (it == m_blocks.end()) return ended;
    // The peers are copied out first because erasing the entry destroys its request list.
    for (const Request& r : it->second.requests) ended.push_back(r.peer);
    m_blocks.erase(it);
    return ended;
}

void BlockRequests::Failed(const uint256& hash, NodeId peer)
{
    const auto it = m_blocks.find(hash);
    // Only a block somebody was asked for can be failed.
    if (it == m_blocks.end()) return;
    if (!Contains(it->second.failed, peer)) it->second.failed.push_back(peer);
}

void BlockRequests::MarkOverdue(const uint256& hash)
{
    const auto it = m_blocks.find(hash);
    // A block whose requests have all ended can still have an entry, kept alive by its failures.
    if (it == m_blocks.end() || it->second.requests.empty()) return;
    it->second.overdue = true;
}

void BlockRequests::PeerGone(NodeId peer)
{
    for (auto it = m_blocks.begin(); it != m_blocks.end();) {
        auto& [requests, failed, overdue] = it->second;
        requests.erase(std::remove_if(requests.begin(), requests.end(), [&](const Request& r) { return r.peer == peer; }),
                       requests.end());
        failed.erase(std::remove(failed.begin(), failed.end(), peer), failed.end());
        // The successor is taken before Tidy, which may erase this entry; erasing from a std::map
        // leaves iterators to other entries valid.
        const auto next = std::next(it);
        Tidy(it);
        it = next;
    }
}

bool BlockRequests::Overdue(const uint256& hash) const
{
    const auto it = m_blocks.find(hash);
    return it != m_blocks.end() && it->second.overdue;
}

bool BlockRequests::HasRequest(const uint256& hash, NodeId peer) const
{
    const auto it = m_blocks.find(hash);
    if (it == m_blocks.end()) return false;
    return std::any_of(it->second.requests.begin(), it->second.requests.end(),
                       [&](const Request& r) { return r.peer == peer; });
}

bool BlockRequests::FailedBy(const uint256& hash, NodeId peer) const
{
    const auto it = m_blocks.find(hash);
    return it != m_blocks.end() && Contains(it->second.failed, peer);
}

std::vector<BlockRequests::Request> BlockRequests::Requests(const uint256& hash) const
{
    const auto it = m_blocks.find(hash);
    if (it == m_blocks.end()) return {};
    return it->second.requests;
}

size_t BlockRequests::Live(const uint256& hash) const
{
    const auto it = m_blocks.find(hash);
    if (it == m_blocks.end()) return 0;
    const Entry& entry = it->second;
    return std::count_if(entry.requests.begin(), entry.requests.end(),
                         [&](const Request& r) { return !Contains(entry.failed, r.peer); });
}

std::vector<NodeId> BlockRequests::ToAsk(const uint256& hash, std::vector<Candidate> candidates) const
{
    std::vector<NodeId> chosen;
    const auto it = m_blocks.find(hash);
    if (it == m_blocks.end() || !it->second.overdue) return chosen;
    const Entry& entry = it->second;
    const size_t live = Live(hash);
    // This return also keeps the unsigned subtraction below from wrapping. Failed peers' requests
    // are not in the count: with ten requests, three from failed peers, live is 7 and one place is
    // left.
    if (live >= MAX_BLOCK_HOLDERS_ASKED) return chosen;

    // Credit first (a completed, checked block), then outbound, then the
    // longest connected; the id only breaks ties.
    const auto rank = [](const Candidate& c) { return std::make_tuple(!c.credit, !c.outbound, c.connected, c.peer); };
    // False orders before true, so the negated flags put credit and outbound first: (false, true,
    // 500) for an inbound peer with credit precedes (true, false, 100) for an outbound one
    // without.
    std::sort(candidates.begin(), candidates.end(),
              [&](const Candidate& a, const Candidate& b) { return rank(a) < rank(b); });
    const auto asked = [&](NodeId peer) {
        return std::any_of(entry.requests.begin(), entry.requests.end(),
                           [&](const Request& r) { return r.peer == peer; });
    };
    // Filled in sorted order, so the fallback needs no ranking of its own.
    std::vector<NodeId> failed_left;
    for (const Candidate& c : candidates) {
        if (asked(c.peer)) continue;
        if (Contains(entry.failed, c.peer)) {
            failed_left.push_back(c.peer);
            continue;
        }
        if (chosen.size() < MAX_BLOCK_HOLDERS_ASKED - live) chosen.push_back(c.peer);
    }
    // A peer that failed the block is asked again only when nobody else is
    // left to ask or asked.
    if (chosen.empty() && live == 0) {
        for (const NodeId peer : failed_left) {
            // Live is 0 here, so the whole bound is available.
            if (chosen.size() == MAX_BLOCK_HOLDERS_ASKED) break;
            chosen.push_back(peer);
        }
    }
    return chosen;
}

void BlockRequests::Tidy(std::map<uint256, Entry>::iterator it)
{
    // The overdue flag goes with the entry. While a failure remains it persists, so a block
    // requested again is then still overdue.
    if (it->second.requests.empty() && it->second.failed.empty()) m_blocks.erase(it);
}
