#include <txrequest.h>

#include <crypto/siphash.h>
#include <random.h>

#include <boost/multi_index/indexed_by.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>
#include <boost/tuple/tuple.hpp>

#include <algorithm>
#include <cassert>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <tuple>
#include <unordered_map>

namespace {

// The life of one announcement (record). A new record starts DELAYED; the
// candidate states order the records of one hash so that the chosen one
// (BEST or REQUESTED) directly follows the best READY one.
enum class State : uint8_t {
    // Announced; its request time lies in the future.
    CANDIDATE_DELAYED,
    // Its request time has come, but another record of the hash is chosen.
    CANDIDATE_READY,
    // Its request time has come and it is the chosen record of the hash, to
    // be requested next. At most one per hash, and then no REQUESTED one.
    CANDIDATE_BEST,
    // Requested from the peer; the answer is due by m_time.
    REQUESTED,
    // Answered, failed, expired or given up. Kept only so that the peer is
    // not asked again while other records keep the hash alive.
    COMPLETED,
};

// Low 58 bits of the tracker's counter at the time of the announcement.
using SequenceNumber = uint64_t;

// Larger is better.
using Priority = uint64_t;

struct Announcement {
    const uint256 m_txhash;
    // Candidates: the earliest time the hash may be requested from this peer.
    // REQUESTED: the expiry of the request. COMPLETED: only for ordering.
    std::chrono::microseconds m_time;
    const NodeId m_peer;
    // These five share one 64-bit word.
    const uint64_t m_sequence : 58;
    const uint64_t m_preferred : 1;
    const uint64_t m_is_wtxid : 1;
    uint64_t m_state : 3;
    // Made or revived by AskAgain: the peer is asked again for what we lost.
    uint64_t m_asked_again : 1;

    Announcement(const GenTxid& gtxid, NodeId peer, bool preferred, std::chrono::microseconds reqtime,
                 SequenceNumber sequence, bool asked_again = false)
        : m_txhash(gtxid.GetHash()), m_time(reqtime), m_peer(peer), m_sequence(sequence), m_preferred(preferred),
          m_is_wtxid(gtxid.IsWtxid()), m_state(static_cast<uint64_t>(State::CANDIDATE_DELAYED)),
          m_asked_again(asked_again)
    {
    }

    State GetState() const { return static_cast<State>(m_state); }
    void SetState(State state) { m_state = static_cast<uint64_t>(state); }

    // Chosen for its hash: to be requested, or requested.
    bool IsSelected() const { return GetState() == State::CANDIDATE_BEST || GetState() == State::REQUESTED; }
    // Waiting for a time event: its request time or its expiry.
    bool IsWaiting() const { return GetState() == State::REQUESTED || GetState() == State::CANDIDATE_DELAYED; }
    // A candidate whose request time has come.
    bool IsSelectable() const { return GetState() == State::CANDIDATE_READY || GetState() == State::CANDIDATE_BEST; }

    GenTxid ToGenTxid() const { return GenTxid{m_is_wtxid != 0, m_txhash}; }
};

static_assert(sizeof(Announcement) == 56, "the sequence, the flags and the state share one 64-bit word");

// The keyed hash that ranks the announcements of one hash.
class PriorityComputer
{
    const uint64_t m_k0, m_k1;

public:
    explicit PriorityComputer(bool deterministic)
        : m_k0{deterministic ? 0 : GetRand(std::numeric_limits<uint64_t>::max())},
          m_k1{deterministic ? 0 : GetRand(std::numeric_limits<uint64_t>::max())}
    {
    }

    Priority operator()(const uint256& txhash, NodeId peer, bool preferred) const
    {
        // SipHash of the 32 stored bytes of the hash and the peer id (64-bit
        // little-endian), one bit freed at the top for the preference.
        const uint64_t low_bits =
            CSipHasher(m_k0, m_k1).Write(txhash.begin(), txhash.size()).Write(static_cast<uint64_t>(peer)).Finalize() >>
            1;
        return low_bits | uint64_t{preferred} << 63;
    }

    Priority operator()(const Announcement& ann) const { return operator()(ann.m_txhash, ann.m_peer, ann.m_preferred); }
};

// The three orderings. Each key is compared element by element; hashes
// compare by their stored bytes, booleans false before true.

// ByPeer (unique): one record per (peer, hash); a peer's CANDIDATE_BEST
// records form one run after its other records.
struct ByPeer {};
using ByPeerView = std::tuple<NodeId, bool, const uint256&>;
struct ByPeerViewExtractor {
    using result_type = ByPeerView;
    result_type operator()(const Announcement& ann) const
    {
        return ByPeerView{ann.m_peer, ann.GetState() == State::CANDIDATE_BEST, ann.m_txhash};
    }
};

// ByTxHash: the records of a hash together, in state order; the READY ones by
// rising priority, so the best of them sits just before the hash's BEST or
// REQUESTED record.
struct ByTxHash {};
using ByTxHashView = std::tuple<const uint256&, State, Priority>;
class ByTxHashViewExtractor
{
    const PriorityComputer& m_computer;

public:
    explicit ByTxHashViewExtractor(const PriorityComputer& computer) : m_computer(computer) {}
    using result_type = ByTxHashView;
    result_type operator()(const Announcement& ann) const
    {
        const Priority prio = (ann.GetState() == State::CANDIDATE_READY) ? m_computer(ann) : 0;
        return ByTxHashView{ann.m_txhash, ann.GetState(), prio};
    }
};

// ByTime: the waiting records first, by the time of their next event; the
// selectable ones last, the latest at the very end.
enum class WaitState : int32_t {
    FUTURE_EVENT = 0,  // CANDIDATE_DELAYED, REQUESTED
    NO_EVENT = 1,      // COMPLETED
    PAST_EVENT = 2,    // CANDIDATE_READY, CANDIDATE_BEST
};

WaitState GetWaitState(const Announcement& ann)
{
    if (ann.IsWaiting()) return WaitState::FUTURE_EVENT;
    if (ann.IsSelectable()) return WaitState::PAST_EVENT;
    return WaitState::NO_EVENT;
}

struct ByTime {};
using ByTimeView = std::pair<WaitState, std::chrono::microseconds>;
struct ByTimeViewExtractor {
    using result_type = ByTimeView;
    result_type operator()(const Announcement& ann) const { return ByTimeView{GetWaitState(ann), ann.m_time}; }
};

using Index = boost::multi_index_container<
    Announcement,
    boost::multi_index::indexed_by<
        boost::multi_index::ordered_unique<boost::multi_index::tag<ByPeer>, ByPeerViewExtractor>,
        boost::multi_index::ordered_non_unique<boost::multi_index::tag<ByTxHash>, ByTxHashViewExtractor>,
        boost::multi_index::ordered_non_unique<boost::multi_index::tag<ByTime>, ByTimeViewExtractor>>>;

template <typename Tag>
using Iter = typename Index::index<Tag>::type::iterator;

// Counters of one peer's records. A peer has an entry exactly while it has a
// record.
struct PeerInfo {
    size_t m_total = 0;
    size_t m_completed = 0;
    size_t m_requested = 0;

    friend bool operator==(const PeerInfo& a, const PeerInfo& b)
    {
        return std::tie(a.m_total, a.m_completed, a.m_requested) == std::tie(b.m_total, b.m_completed, b.m_requested);
    }
};

// The per-peer counters counted afresh.
[[maybe_unused]] std::unordered_map<NodeId, PeerInfo> RecomputePeerInfo(const Index& index)
{
    std::unordered_map<NodeId, PeerInfo> ret;
    for (const Announcement& ann : index) {
        PeerInfo& info = ret[ann.m_peer];
        ++info.m_total;
        info.m_requested += (ann.GetState() == State::REQUESTED);
        info.m_completed += (ann.GetState() == State::COMPLETED);
    }
    return ret;
}

// What the invariants need to know of one hash.
struct TxHashInfo {
    size_t m_candidate_delayed = 0;
    size_t m_candidate_ready = 0;
    size_t m_candidate_best = 0;
    size_t m_requested = 0;
    Priority m_priority_candidate_best = std::numeric_limits<Priority>::max();
    Priority m_priority_best_candidate_ready = std::numeric_limits<Priority>::min();
    std::vector<NodeId> m_peers;
};

std::map<uint256, TxHashInfo> ComputeTxHashInfo(const Index& index, const PriorityComputer& computer)
{
    std::map<uint256, TxHashInfo> ret;
    for (const Announcement& ann : index) {
        TxHashInfo& info = ret[ann.m_txhash];
        info.m_candidate_delayed += (ann.GetState() == State::CANDIDATE_DELAYED);
        info.m_candidate_ready += (ann.GetState() == State::CANDIDATE_READY);
        info.m_candidate_best += (ann.GetState() == State::CANDIDATE_BEST);
        info.m_requested += (ann.GetState() == State::REQUESTED);
        if (ann.GetState() == State::CANDIDATE_BEST) {
            info.m_priority_candidate_best = computer(ann);
        }
        if (ann.GetState() == State::CANDIDATE_READY) {
            info.m_priority_best_candidate_ready = std::max(info.m_priority_best_candidate_ready, computer(ann));
        }
        info.m_peers.push_back(ann.m_peer);
    }
    return ret;
}

} // namespace

// ---------------------------------------------------------------------------
// The state

class TxRequestTracker::Impl
{
    // Announcements accepted so far; the next record's sequence number.
    SequenceNumber m_current_sequence{0};

    const PriorityComputer m_computer;

    // Every record, in three orderings.
    Index m_index;

    std::unordered_map<NodeId, PeerInfo> m_peerinfo;

public:
    explicit Impl(bool deterministic)
        : m_computer(deterministic),
          m_index(boost::make_tuple(boost::make_tuple(ByPeerViewExtractor(), std::less<ByPeerView>()),
                                    boost::make_tuple(ByTxHashViewExtractor(m_computer), std::less<ByTxHashView>()),
                                    boost::make_tuple(ByTimeViewExtractor(), std::less<ByTimeView>())))
    {
    }

    void SanityCheck() const
    {
        // Invariant 1: the counters match the records.
        assert(m_peerinfo == RecomputePeerInfo(m_index));

        for (auto& [txhash, info] : ComputeTxHashInfo(m_index, m_computer)) {
            // Invariant 2: a hash stays only while some peer may still serve it.
            assert(info.m_candidate_delayed + info.m_candidate_ready + info.m_candidate_best + info.m_requested > 0);

            // Invariant 3: at most one chosen record.
            assert(info.m_candidate_best + info.m_requested <= 1);

            // Invariant 4: when there are ready candidates, one record is chosen.
            if (info.m_candidate_ready > 0) {
                assert(info.m_candidate_best + info.m_requested == 1);
            }

            // Invariant 5: a chosen candidate is the best of the ready ones.
            if (info.m_candidate_best > 0 && info.m_candidate_ready > 0) {
                assert(info.m_priority_candidate_best >= info.m_priority_best_candidate_ready);
            }

            // Invariant 6: no peer twice.
            std::sort(info.m_peers.begin(), info.m_peers.end());
            assert(std::adjacent_find(info.m_peers.begin(), info.m_peers.end()) == info.m_peers.end());
        }
    }

    void PostGetRequestableSanityCheck(std::chrono::microseconds now) const
    {
        // Invariant 7: the time step left nothing behind.
        for (const Announcement& ann : m_index) {
            if (ann.IsWaiting()) {
                assert(ann.m_time > now);
            } else if (ann.IsSelectable()) {
                assert(ann.m_time <= now);
            }
        }
    }

private:
    // Removes a record, keeping the peer counters right.
    template <typename Tag>
    Iter<Tag> Erase(Iter<Tag> it)
    {
        auto peerit = m_peerinfo.find(it->m_peer);
        peerit->second.m_completed -= it->GetState() == State::COMPLETED;
        peerit->second.m_requested -= it->GetState() == State::REQUESTED;
        if (--peerit->second.m_total == 0) m_peerinfo.erase(peerit);
        return m_index.get<Tag>().erase(it);
    }

    // Changes a record's state or time, re-sorting it in every ordering and
    // keeping the peer counters right.
    template <typename Tag, typename Modifier>
    void Modify(Iter<Tag> it, Modifier modifier)
    {
        auto peerit = m_peerinfo.find(it->m_peer);
        peerit->second.m_completed -= it->GetState() == State::COMPLETED;
        peerit->second.m_requested -= it->GetState() == State::REQUESTED;
        // No change made here can collide in the unique ordering (there is
        // one record per peer and hash), so the record is never dropped.
        [[maybe_unused]] const bool kept = m_index.get<Tag>().modify(it, std::move(modifier));
        assert(kept);
        peerit->second.m_completed += it->GetState() == State::COMPLETED;
        peerit->second.m_requested += it->GetState() == State::REQUESTED;
    }

    template <typename Tag>
    void SetState(Iter<Tag> it, State state)
    {
        Modify<Tag>(it, [state](Announcement& ann) { ann.SetState(state); });
    }

    // A DELAYED record whose time has come: it becomes READY, and BEST when
    // the hash has no chosen record or it beats the chosen candidate. A
    // request in flight is never displaced.
    void PromoteCandidateReady(Iter<ByTxHash> it)
    {
        assert(it != m_index.get<ByTxHash>().end());
        assert(it->GetState() == State::CANDIDATE_DELAYED);
        SetState<ByTxHash>(it, State::CANDIDATE_READY);

        // Now sorted among the hash's READY records by priority; what follows
        // it is a better READY record or whatever comes after them.
        auto it_next = std::next(it);
        if (it_next == m_index.get<ByTxHash>().end() || it_next->m_txhash != it->m_txhash ||
            it_next->GetState() == State::COMPLETED) {
            SetState<ByTxHash>(it, State::CANDIDATE_BEST);
        } else if (it_next->GetState() == State::CANDIDATE_BEST) {
            // Only a strictly better candidate takes over.
            if (m_computer(*it) > m_computer(*it_next)) {
                SetState<ByTxHash>(it_next, State::CANDIDATE_READY);
                SetState<ByTxHash>(it, State::CANDIDATE_BEST);
            }
        }
    }

    // Moves a record to DELAYED or COMPLETED; when it was the chosen one, the
    // best READY record of the hash (just before it) is chosen instead.
    void ChangeAndReselect(Iter<ByTxHash> it, State new_state)
    {
        assert(new_state == State::COMPLETED || new_state == State::CANDIDATE_DELAYED);
        assert(it != m_index.get<ByTxHash>().end());
        if (it->IsSelected() && it != m_index.get<ByTxHash>().begin()) {
            auto it_prev = std::prev(it);
            if (it_prev->m_txhash == it->m_txhash && it_prev->GetState() == State::CANDIDATE_READY) {
                SetState<ByTxHash>(it_prev, State::CANDIDATE_BEST);
            }
        }
        SetState<ByTxHash>(it, new_state);
    }

    // Whether no other record of the hash may still be requested. Records of
    // lower states sort before it, COMPLETED ones after.
    bool IsOnlyNonCompleted(Iter<ByTxHash> it)
    {
        assert(it != m_index.get<ByTxHash>().end());
        assert(it->GetState() != State::COMPLETED);
        if (it != m_index.get<ByTxHash>().begin() && std::prev(it)->m_txhash == it->m_txhash) return false;
        auto it_next = std::next(it);
        if (it_next != m_index.get<ByTxHash>().end() && it_next->m_txhash == it->m_txhash &&
            it_next->GetState() != State::COMPLETED) {
            return false;
        }
        return true;
    }

    // Marks a record COMPLETED. When it was the last that could still be
    // requested, the whole hash goes; returns whether the record still exists.
    bool MakeCompleted(Iter<ByTxHash> it)
    {
        assert(it != m_index.get<ByTxHash>().end());
        if (it->GetState() == State::COMPLETED) return true;

        if (IsOnlyNonCompleted(it)) {
            // Everything behind it is a COMPLETED record of the same hash.
            const uint256 txhash = it->m_txhash;
            do {
                it = Erase<ByTxHash>(it);
            } while (it != m_index.get<ByTxHash>().end() && it->m_txhash == txhash);
            return false;
        }

        ChangeAndReselect(it, State::COMPLETED);
        return true;
    }

    // Brings every record up to `now`: due candidates become READY (and maybe
    // BEST), due requests expire; if the clock went back, candidates whose
    // time lies ahead wait again.
    void SetTimePoint(std::chrono::microseconds now, std::vector<std::pair<NodeId, GenTxid>>* expired)
    {
        if (expired) expired->clear();

        while (!m_index.empty()) {
            auto it = m_index.get<ByTime>().begin();
            if (it->GetState() == State::CANDIDATE_DELAYED && it->m_time <= now) {
                PromoteCandidateReady(m_index.project<ByTxHash>(it));
            } else if (it->GetState() == State::REQUESTED && it->m_time <= now) {
                if (expired) expired->emplace_back(it->m_peer, it->ToGenTxid());
                MakeCompleted(m_index.project<ByTxHash>(it));
            } else {
                break;
            }
        }

        while (!m_index.empty()) {
            auto it = std::prev(m_index.get<ByTime>().end());
            if (it->IsSelectable() && it->m_time > now) {
                ChangeAndReselect(m_index.project<ByTxHash>(it), State::CANDIDATE_DELAYED);
            } else {
                break;
            }
        }
    }

public:
    void DisconnectedPeer(NodeId peer)
    {
        auto& index = m_index.get<ByPeer>();
        auto it = index.lower_bound(ByPeerView{peer, false, uint256::ZERO});
        while (it != index.end() && it->m_peer == peer) {
            // Take the next record first: completing this one may erase
            // records of other peers (never another record of this peer).
            auto it_next = std::next(it);
            if (it_next != index.end() && it_next->m_peer != peer) it_next = index.end();
            if (MakeCompleted(m_index.project<ByTxHash>(it))) {
                Erase<ByPeer>(it);
            }
            it = it_next;
        }
    }

    void ForgetTxHash(const uint256& txhash)
    {
        auto it = m_index.get<ByTxHash>().lower_bound(ByTxHashView{txhash, State::CANDIDATE_DELAYED, 0});
        while (it != m_index.get<ByTxHash>().end() && it->m_txhash == txhash) {
            it = Erase<ByTxHash>(it);
        }
    }

    void AskAgain(NodeId peer, const GenTxid& gtxid, bool preferred, std::chrono::microseconds reqtime)
    {
        auto& index = m_index.get<ByPeer>();
        const auto it = index.find(ByPeerView{peer, false, gtxid.GetHash()});
        if (it != index.end() && it->GetState() == State::COMPLETED) {
            // The hash is alive (another record is not completed), so the
            // revived record needs no new choice until its time comes.
            Modify<ByPeer>(it, [reqtime](Announcement& ann) {
                ann.SetState(State::CANDIDATE_DELAYED);
                ann.m_time = reqtime;
                ann.m_asked_again = 1;
            });
            return;
        }
        if (it != index.end()) {
            // Not answered yet: it stays as it is, asked again from now on.
            Modify<ByPeer>(it, [](Announcement& ann) { ann.m_asked_again = 1; });
            return;
        }
        const auto best = index.find(ByPeerView{peer, true, gtxid.GetHash()});
        if (best != index.end()) {
            Modify<ByPeer>(best, [](Announcement& ann) { ann.m_asked_again = 1; });
            return;
        }
        AddRecord(peer, gtxid, preferred, reqtime, /*asked_again=*/true);
    }

    bool AskedAgain(NodeId peer, const uint256& txhash) const
    {
        const auto& index = m_index.get<ByPeer>();
        auto it = index.find(ByPeerView{peer, false, txhash});
        if (it == index.end()) it = index.find(ByPeerView{peer, true, txhash});
        return it != index.end() && it->m_asked_again;
    }

    std::vector<NodeId> UnansweredAnnouncers(const uint256& txhash) const
    {
        std::vector<NodeId> peers;
        const auto& index = m_index.get<ByTxHash>();
        // The records of a hash sort by state, the answered ones last.
        for (auto it = index.lower_bound(ByTxHashView{txhash, State::CANDIDATE_DELAYED, 0});
             it != index.end() && it->m_txhash == txhash && it->GetState() != State::COMPLETED; ++it) {
            peers.push_back(it->m_peer);
        }
        return peers;
    }

    void ReceivedInv(NodeId peer, const GenTxid& gtxid, bool preferred, std::chrono::microseconds reqtime)
    {
        AddRecord(peer, gtxid, preferred, reqtime, /*asked_again=*/false);
    }

    void AddRecord(NodeId peer, const GenTxid& gtxid, bool preferred, std::chrono::microseconds reqtime,
                   bool asked_again)
    {
        // A record of this peer and hash in any state stops it: the chosen
        // state is one key, every other state the other.
        if (m_index.get<ByPeer>().count(ByPeerView{peer, true, gtxid.GetHash()})) return;
        const auto ret =
            m_index.get<ByPeer>().emplace(gtxid, peer, preferred, reqtime, m_current_sequence, asked_again);
        if (!ret.second) return;

        ++m_peerinfo[peer].m_total;
        ++m_current_sequence;
    }

    std::vector<GenTxid> GetRequestable(NodeId peer, std::chrono::microseconds now,
                                        std::vector<std::pair<NodeId, GenTxid>>* expired)
    {
        SetTimePoint(now, expired);

        // The peer's chosen records form one run of the peer ordering.
        std::vector<const Announcement*> selected;
        auto it_peer = m_index.get<ByPeer>().lower_bound(ByPeerView{peer, true, uint256::ZERO});
        while (it_peer != m_index.get<ByPeer>().end() && it_peer->m_peer == peer &&
               it_peer->GetState() == State::CANDIDATE_BEST) {
            selected.emplace_back(&*it_peer);
            ++it_peer;
        }

        // In the order the peer announced them.
        std::sort(selected.begin(), selected.end(),
                  [](const Announcement* a, const Announcement* b) { return a->m_sequence < b->m_sequence; });

        std::vector<GenTxid> ret;
        ret.reserve(selected.size());
        for (const Announcement* ann : selected) {
            ret.push_back(ann->ToGenTxid());
        }
        return ret;
    }

    void RequestedTx(NodeId peer, const uint256& txhash, std::chrono::microseconds expiry)
    {
        auto it = m_index.get<ByPeer>().find(ByPeerView{peer, true, txhash});
        if (it == m_index.get<ByPeer>().end()) {
            // Not the chosen record: the caller asked anyway. Allowed for a
            // candidate; a record already requested or answered stays so.
            it = m_index.get<ByPeer>().find(ByPeerView{peer, false, txhash});
            if (it == m_index.get<ByPeer>().end() ||
                (it->GetState() != State::CANDIDATE_DELAYED && it->GetState() != State::CANDIDATE_READY)) {
                return;
            }

            // The hash's chosen record, if any, steps aside: a chosen
            // candidate becomes a plain one, an earlier request is given up.
            auto it_old = m_index.get<ByTxHash>().lower_bound(ByTxHashView{txhash, State::CANDIDATE_BEST, 0});
            if (it_old != m_index.get<ByTxHash>().end() && it_old->m_txhash == txhash) {
                if (it_old->GetState() == State::CANDIDATE_BEST) {
                    SetState<ByTxHash>(it_old, State::CANDIDATE_READY);
                } else if (it_old->GetState() == State::REQUESTED) {
                    SetState<ByTxHash>(it_old, State::COMPLETED);
                }
            }
        }

        Modify<ByPeer>(it, [expiry](Announcement& ann) {
            ann.SetState(State::REQUESTED);
            ann.m_time = expiry;
        });
    }

    bool ReceivedResponse(NodeId peer, const uint256& txhash)
    {
        auto it = m_index.get<ByPeer>().find(ByPeerView{peer, false, txhash});
        if (it == m_index.get<ByPeer>().end()) {
            it = m_index.get<ByPeer>().find(ByPeerView{peer, true, txhash});
        }
        if (it == m_index.get<ByPeer>().end()) return false;
        MakeCompleted(m_index.project<ByTxHash>(it));
        return true;
    }

    size_t CountInFlight(NodeId peer) const
    {
        auto it = m_peerinfo.find(peer);
        return it != m_peerinfo.end() ? it->second.m_requested : 0;
    }

    size_t CountCandidates(NodeId peer) const
    {
        auto it = m_peerinfo.find(peer);
        return it != m_peerinfo.end() ? it->second.m_total - it->second.m_requested - it->second.m_completed : 0;
    }

    size_t Count(NodeId peer) const
    {
        auto it = m_peerinfo.find(peer);
        return it != m_peerinfo.end() ? it->second.m_total : 0;
    }

    size_t Size() const { return m_index.size(); }

    uint64_t ComputePriority(const uint256& txhash, NodeId peer, bool preferred) const
    {
        return m_computer(txhash, peer, preferred);
    }
};

// ---------------------------------------------------------------------------
// The front

TxRequestTracker::TxRequestTracker(bool deterministic) : m_impl{std::make_unique<Impl>(deterministic)} {}

TxRequestTracker::~TxRequestTracker() = default;

void TxRequestTracker::ForgetTxHash(const uint256& txhash) { m_impl->ForgetTxHash(txhash); }
void TxRequestTracker::DisconnectedPeer(NodeId peer) { m_impl->DisconnectedPeer(peer); }
size_t TxRequestTracker::CountInFlight(NodeId peer) const { return m_impl->CountInFlight(peer); }
size_t TxRequestTracker::CountCandidates(NodeId peer) const { return m_impl->CountCandidates(peer); }
size_t TxRequestTracker::Count(NodeId peer) const { return m_impl->Count(peer); }
size_t TxRequestTracker::Size() const { return m_impl->Size(); }
void TxRequestTracker::SanityCheck() const { m_impl->SanityCheck(); }

void TxRequestTracker::PostGetRequestableSanityCheck(std::chrono::microseconds now) const
{
    m_impl->PostGetRequestableSanityCheck(now);
}

void TxRequestTracker::ReceivedInv(NodeId peer, const GenTxid& gtxid, bool preferred,
                                   std::chrono::microseconds reqtime)
{
    m_impl->ReceivedInv(peer, gtxid, preferred, reqtime);
}

void TxRequestTracker::AskAgain(NodeId peer, const GenTxid& gtxid, bool preferred, std::chrono::microseconds reqtime)
{
    m_impl->AskAgain(peer, gtxid, preferred, reqtime);
}

bool TxRequestTracker::AskedAgain(NodeId peer, const uint256& txhash) const
{
    return m_impl->AskedAgain(peer, txhash);
}

std::vector<NodeId> TxRequestTracker::UnansweredAnnouncers(const uint256& txhash) const
{
    return m_impl->UnansweredAnnouncers(txhash);
}

void TxRequestTracker::RequestedTx(NodeId peer, const uint256& txhash, std::chrono::microseconds expiry)
{
    m_impl->RequestedTx(peer, txhash, expiry);
}

bool TxRequestTracker::ReceivedResponse(NodeId peer, const uint256& txhash)
{
    return m_impl->ReceivedResponse(peer, txhash);
}

std::vector<GenTxid> TxRequestTracker::GetRequestable(NodeId peer, std::chrono::microseconds now,
                                                      std::vector<std::pair<NodeId, GenTxid>>* expired)
{
    return m_impl->GetRequestable(peer, now, expired);
}

uint64_t TxRequestTracker::ComputePriority(const uint256& txhash, NodeId peer, bool preferred) const
{
    return m_impl->ComputePriority(txhash, peer, preferred);
}
