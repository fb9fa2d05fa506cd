// The transaction request tracker: which peer is asked for an announced
// transaction and when. Scenario tests pin down the rules one at a time; a
// random-operation test checks the tracker against a plain model of the same
// rules after every step, with the tracker's own invariant checks.

#include <txrequest.h>

#include <primitives/transaction.h>
#include <random.h>
#include <uint256.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

using namespace std::chrono_literals;
using std::chrono::microseconds;

namespace {

using Expired = std::vector<std::pair<NodeId, GenTxid>>;

GenTxid Txid(uint8_t tag) { return GenTxid{false, uint256(tag)}; }
GenTxid Wtxid(uint8_t tag) { return GenTxid{true, uint256(tag)}; }

// A tracker whose invariants are checked after every call made through it.
class Checked
{
public:
    TxRequestTracker tracker{/*deterministic=*/true};

    void Inv(NodeId peer, const GenTxid& gtxid, bool preferred, microseconds reqtime)
    {
        tracker.ReceivedInv(peer, gtxid, preferred, reqtime);
        tracker.SanityCheck();
    }
    std::vector<GenTxid> Requestable(NodeId peer, microseconds now, Expired* expired = nullptr)
    {
        std::vector<GenTxid> ret = tracker.GetRequestable(peer, now, expired);
        tracker.SanityCheck();
        tracker.PostGetRequestableSanityCheck(now);
        return ret;
    }
    void Requested(NodeId peer, const GenTxid& gtxid, microseconds expiry)
    {
        tracker.RequestedTx(peer, gtxid.GetHash(), expiry);
        tracker.SanityCheck();
    }
    void Response(NodeId peer, const GenTxid& gtxid)
    {
        tracker.ReceivedResponse(peer, gtxid.GetHash());
        tracker.SanityCheck();
    }
    void Disconnected(NodeId peer)
    {
        tracker.DisconnectedPeer(peer);
        tracker.SanityCheck();
    }
    void Forget(const GenTxid& gtxid)
    {
        tracker.ForgetTxHash(gtxid.GetHash());
        tracker.SanityCheck();
    }
    void Again(NodeId peer, const GenTxid& gtxid, bool preferred, microseconds reqtime)
    {
        tracker.AskAgain(peer, gtxid, preferred, reqtime);
        tracker.SanityCheck();
    }
};

using List = std::vector<GenTxid>;

} // namespace

// ---------------------------------------------------------------------------
// Scenarios

TEST(TxRequestTest, RepeatedAnnouncementChangesNothing)
{
    Checked t;
    EXPECT_EQ(t.tracker.Count(1), 0u);
    t.Inv(1, Txid(5), /*preferred=*/false, 10us);
    // Again, as a witness id, preferred, due earlier: the first record stays.
    t.Inv(1, Wtxid(5), /*preferred=*/true, 0us);
    t.Inv(1, Txid(5), /*preferred=*/false, 0us);
    EXPECT_EQ(t.tracker.Count(1), 1u);
    EXPECT_EQ(t.tracker.Size(), 1u);
    EXPECT_EQ(t.Requestable(1, 9us), List{});
    EXPECT_EQ(t.Requestable(1, 10us), List{Txid(5)});

    // Once requested, announcing it again does not make it a candidate.
    t.Requested(1, Txid(5), 100us);
    t.Inv(1, Txid(5), false, 0us);
    EXPECT_EQ(t.tracker.CountInFlight(1), 1u);
    EXPECT_EQ(t.tracker.CountCandidates(1), 0u);
    EXPECT_EQ(t.Requestable(1, 50us), List{});
}

TEST(TxRequestTest, PreferredPeerThenLargerPriorityIsChosen)
{
    const GenTxid tx = Txid(7);
    for (bool preferred_first : {false, true}) {
        SCOPED_TRACE(preferred_first);
        Checked t;
        const NodeId preferred = preferred_first ? 1 : 2, other = preferred_first ? 2 : 1;
        t.Inv(1, tx, preferred == 1, 5us);
        t.Inv(2, tx, preferred == 2, 5us);
        EXPECT_EQ(t.Requestable(other, 5us), List{});
        EXPECT_EQ(t.Requestable(preferred, 5us), List{tx});
    }

    // Equal preference: the larger keyed hash wins, whoever became ready
    // first; a later candidate takes over only with a larger priority.
    Checked t;
    const bool three_wins = t.tracker.ComputePriority(tx.GetHash(), 3, false) >
                            t.tracker.ComputePriority(tx.GetHash(), 4, false);
    const NodeId winner = three_wins ? 3 : 4, loser = three_wins ? 4 : 3;
    t.Inv(loser, tx, false, 1us);
    t.Inv(winner, tx, false, 2us);
    EXPECT_EQ(t.Requestable(loser, 1us), List{tx});
    EXPECT_EQ(t.Requestable(loser, 2us), List{});
    EXPECT_EQ(t.Requestable(winner, 2us), List{tx});

    Checked u;
    u.Inv(winner, tx, false, 1us);
    u.Inv(loser, tx, false, 2us);
    EXPECT_EQ(u.Requestable(winner, 1us), List{tx});
    EXPECT_EQ(u.Requestable(winner, 2us), List{tx});
    EXPECT_EQ(u.Requestable(loser, 2us), List{});

    // Every preferred announcement outranks every other.
    EXPECT_GE(t.tracker.ComputePriority(tx.GetHash(), 3, true), uint64_t{1} << 63);
    EXPECT_LT(t.tracker.ComputePriority(tx.GetHash(), 3, false), uint64_t{1} << 63);
}

TEST(TxRequestTest, ExpiredRequestHandsOverInTheSameCall)
{
    Checked t;
    const GenTxid tx = Wtxid(9);
    t.Inv(1, tx, /*preferred=*/true, 0us);
    EXPECT_EQ(t.Requestable(1, 1us), List{tx});
    t.Requested(1, tx, 100us);
    EXPECT_EQ(t.tracker.CountInFlight(1), 1u);

    // Ready while the request is in flight: not chosen.
    t.Inv(2, tx, /*preferred=*/true, 2us);
    Expired expired{{7, Txid(1)}};
    EXPECT_EQ(t.Requestable(2, 99us, &expired), List{});
    EXPECT_TRUE(expired.empty());  // cleared

    EXPECT_EQ(t.Requestable(2, 100us, &expired), List{tx});
    EXPECT_EQ(expired, (Expired{{1, tx}}));
    // The peer that timed out keeps its record and is not asked again.
    EXPECT_EQ(t.tracker.Count(1), 1u);
    EXPECT_EQ(t.tracker.CountInFlight(1), 0u);
    EXPECT_EQ(t.tracker.CountCandidates(1), 0u);
    EXPECT_EQ(t.Requestable(1, 200us), List{});

    // The last peer that may be asked answers: the hash is gone entirely.
    t.Requested(2, tx, 300us);
    t.Response(2, tx);
    EXPECT_EQ(t.tracker.Size(), 0u);
    EXPECT_EQ(t.tracker.Count(1), 0u);
    EXPECT_EQ(t.tracker.Count(2), 0u);
}

TEST(TxRequestTest, RequestableInAnnouncementOrder)
{
    Checked t;
    const List announced{Txid(30), Wtxid(10), Txid(20), Wtxid(40)};
    for (const GenTxid& tx : announced) t.Inv(1, tx, false, 0us);
    EXPECT_EQ(t.Requestable(1, 0us), announced);
}

TEST(TxRequestTest, AnnouncementDueInThePastWaitsForTheNextTimeStep)
{
    Checked t;
    EXPECT_EQ(t.Requestable(1, 100us), List{});
    t.Inv(1, Txid(3), false, 50us);
    // Counted at once, as a candidate.
    EXPECT_EQ(t.tracker.Count(1), 1u);
    EXPECT_EQ(t.tracker.CountCandidates(1), 1u);
    EXPECT_EQ(t.Requestable(1, 100us), List{Txid(3)});
}

TEST(TxRequestTest, RequestingAnotherCandidate)
{
    Checked t;
    const GenTxid tx = Txid(4);
    t.Inv(1, tx, true, 0us);
    t.Inv(2, tx, false, 1000us);  // still delayed
    t.Inv(3, tx, false, 0us);
    EXPECT_EQ(t.Requestable(1, 10us), List{tx});

    // Asked from the delayed peer 2: the chosen peer 1 steps back.
    t.Requested(2, tx, 500us);
    EXPECT_EQ(t.tracker.CountInFlight(2), 1u);
    EXPECT_EQ(t.Requestable(1, 10us), List{});
    EXPECT_EQ(t.tracker.CountCandidates(1), 1u);

    // Asked from peer 3 as well: the request to peer 2 is given up.
    t.Requested(3, tx, 600us);
    EXPECT_EQ(t.tracker.CountInFlight(2), 0u);
    EXPECT_EQ(t.tracker.Count(2), 1u);
    EXPECT_EQ(t.tracker.CountInFlight(3), 1u);

    // Requests for records already requested or answered are ignored.
    t.Requested(2, tx, 700us);
    t.Requested(3, tx, 900us);
    EXPECT_EQ(t.tracker.CountInFlight(2), 0u);
    Expired expired;
    t.Requestable(1, 600us, &expired);
    EXPECT_EQ(expired, (Expired{{3, tx}}));  // at the first expiry, not the second
    EXPECT_EQ(t.Requestable(1, 600us), List{tx});

    // Unknown peers and hashes change nothing.
    t.Requested(9, tx, 1us);
    t.Response(9, tx);
    t.Response(1, Txid(99));
    EXPECT_EQ(t.tracker.Size(), 3u);
}

TEST(TxRequestTest, ClockGoingBackDelaysAndReselects)
{
    Checked t;
    const GenTxid tx = Txid(6);
    t.Inv(1, tx, /*preferred=*/true, 10us);
    t.Inv(2, tx, /*preferred=*/false, 3us);
    EXPECT_EQ(t.Requestable(1, 10us), List{tx});
    EXPECT_EQ(t.Requestable(2, 10us), List{});
    // Back to 5: peer 1 waits again, peer 2 is chosen.
    EXPECT_EQ(t.Requestable(2, 5us), List{tx});
    EXPECT_EQ(t.Requestable(1, 5us), List{});
    EXPECT_EQ(t.Requestable(1, 10us), List{tx});
}

TEST(TxRequestTest, DisconnectAndForget)
{
    Checked t;
    t.Inv(1, Txid(1), false, 0us);  // peer 1 alone
    t.Inv(1, Txid(2), true, 0us);   // peer 1 chosen and asked; peers 2, 3 wait
    t.Inv(2, Txid(2), false, 0us);
    t.Inv(3, Txid(2), false, 0us);
    EXPECT_EQ(t.Requestable(1, 0us), (List{Txid(1), Txid(2)}));
    t.Requested(1, Txid(2), 100us);

    const bool two_wins = t.tracker.ComputePriority(uint256(2), 2, false) > t.tracker.ComputePriority(uint256(2), 3, false);
    t.Disconnected(1);
    EXPECT_EQ(t.tracker.Count(1), 0u);
    EXPECT_EQ(t.tracker.Size(), 2u);  // Txid(1) is gone with its only announcer
    EXPECT_EQ(t.Requestable(two_wins ? 2 : 3, 0us), List{Txid(2)});
    EXPECT_EQ(t.Requestable(two_wins ? 3 : 2, 0us), List{});

    t.Forget(Txid(2));
    EXPECT_EQ(t.tracker.Size(), 0u);
    EXPECT_EQ(t.tracker.Count(2), 0u);
    t.Disconnected(2);  // nothing left: no effect
}

// A peer whose copy was taken and lost is asked again, even while another
// peer's record keeps the hash alive; a record not answered yet is left as
// it is. The unanswered announcers are the peers that may still be asked.
TEST(TxRequestTest, AskingAgainRevivesAnAnsweredRecord)
{
    Checked t;
    const GenTxid tx = Wtxid(9);
    t.Inv(1, tx, /*preferred=*/true, 0us);
    t.Inv(2, tx, /*preferred=*/false, 50us);
    EXPECT_EQ(t.Requestable(1, 0us), List{tx});
    t.Requested(1, tx, 100us);
    std::vector<NodeId> waiting = t.tracker.UnansweredAnnouncers(tx.GetHash());
    std::sort(waiting.begin(), waiting.end());
    EXPECT_EQ(waiting, (std::vector<NodeId>{1, 2}));

    t.Response(1, tx);
    EXPECT_EQ(t.tracker.UnansweredAnnouncers(tx.GetHash()), std::vector<NodeId>{2});
    t.Inv(1, tx, true, 10us);
    EXPECT_EQ(t.Requestable(1, 10us), List{}) << "an announcement changes nothing";
    t.Again(1, tx, true, 20us);
    EXPECT_EQ(t.tracker.CountCandidates(1), 1u);
    EXPECT_EQ(t.Requestable(1, 19us), List{});
    EXPECT_EQ(t.Requestable(1, 20us), List{tx}) << "preferred, it is chosen before peer 2";
    EXPECT_EQ(t.Requestable(2, 60us), List{});

    // Requested, asking again changes nothing; a peer without a record is
    // recorded as by an announcement.
    t.Requested(1, tx, 200us);
    t.Again(1, tx, true, 0us);
    EXPECT_EQ(t.tracker.CountInFlight(1), 1u);
    t.Again(3, Txid(4), false, 60us);
    EXPECT_EQ(t.Requestable(3, 60us), List{Txid(4)});
    EXPECT_TRUE(t.tracker.UnansweredAnnouncers(uint256(77)).empty());
}

// A record made or revived by AskAgain says so, whatever its state after
// (the caller then does not ask the peer again for what it loses again);
// one made by an announcement does not, nor a record that does not exist.
TEST(TxRequestTest, ARecordAskedAgainSaysSo)
{
    Checked t;
    const GenTxid tx = Wtxid(9);
    t.Inv(1, tx, /*preferred=*/true, 0us);
    t.Inv(2, tx, /*preferred=*/false, 0us);
    t.Inv(4, tx, /*preferred=*/false, 0us);
    EXPECT_FALSE(t.tracker.AskedAgain(1, tx.GetHash()));
    EXPECT_EQ(t.Requestable(1, 0us), List{tx});
    t.Requested(1, tx, 100us);
    t.Response(1, tx);
    EXPECT_FALSE(t.tracker.AskedAgain(1, tx.GetHash())) << "answered after an announcement";

    t.Again(1, tx, true, 10us);  // answered: revived
    t.Again(2, tx, false, 10us); // not answered yet: stays a candidate
    t.Again(3, tx, false, 10us); // no record yet: made
    for (NodeId peer : {1, 2, 3}) EXPECT_TRUE(t.tracker.AskedAgain(peer, tx.GetHash())) << "peer " << peer;
    EXPECT_FALSE(t.tracker.AskedAgain(4, tx.GetHash())) << "not asked again";
    EXPECT_EQ(t.Requestable(1, 10us), List{tx});
    t.Requested(1, tx, 200us);
    EXPECT_TRUE(t.tracker.AskedAgain(1, tx.GetHash())) << "requested";
    t.Inv(2, tx, false, 20us);
    EXPECT_TRUE(t.tracker.AskedAgain(2, tx.GetHash())) << "a new announcement of a record changes nothing";
    EXPECT_FALSE(t.tracker.AskedAgain(5, tx.GetHash()));
    t.Forget(tx);
    EXPECT_FALSE(t.tracker.AskedAgain(1, tx.GetHash())) << "forgotten";
}

TEST(TxRequestTest, PrioritiesAreKeyed)
{
    const TxRequestTracker a(true), b(true), c(false);
    const uint256 hash(77);
    EXPECT_EQ(a.ComputePriority(hash, 5, false), b.ComputePriority(hash, 5, false));
    EXPECT_EQ(a.ComputePriority(hash, 5, true), b.ComputePriority(hash, 5, true));
    EXPECT_NE(a.ComputePriority(hash, 5, false), a.ComputePriority(hash, 6, false));
    // Random keys: a collision has probability 2^-63.
    EXPECT_NE(a.ComputePriority(hash, 5, false), c.ComputePriority(hash, 5, false));
}

// ---------------------------------------------------------------------------
// Random operations against a model

namespace {

// The rules stated directly: per hash, the records of the peers that
// announced it. A candidate is ready when its time had come at the last time
// step; the chosen one is the ready candidate of highest priority, unless a
// request is in flight. A hash without a candidate or request is forgotten.
class Model
{
public:
    enum class S { CANDIDATE, REQUESTED, COMPLETED };
    struct Record {
        bool is_wtxid;
        bool preferred;
        microseconds time;
        uint64_t sequence;
        S state;
        bool ready;
    };

    explicit Model(const TxRequestTracker& priorities) : m_priorities(priorities) {}

    void ReceivedInv(NodeId peer, const GenTxid& gtxid, bool preferred, microseconds reqtime)
    {
        if (m_records.count({gtxid.GetHash(), peer})) return;
        m_records[{gtxid.GetHash(), peer}] = Record{gtxid.IsWtxid(), preferred, reqtime, m_sequence++, S::CANDIDATE, false};
    }

    void AskAgain(NodeId peer, const GenTxid& gtxid, bool preferred, microseconds reqtime)
    {
        auto it = m_records.find({gtxid.GetHash(), peer});
        if (it == m_records.end()) return ReceivedInv(peer, gtxid, preferred, reqtime);
        if (it->second.state != S::COMPLETED) return;
        it->second.state = S::CANDIDATE;
        it->second.time = reqtime;
        it->second.ready = false;
    }

    std::vector<NodeId> UnansweredAnnouncers(const uint256& hash) const
    {
        std::vector<NodeId> peers;
        for (const auto& [key, record] : m_records) {
            if (key.first == hash && record.state != S::COMPLETED) peers.push_back(key.second);
        }
        return peers;
    }

    void DisconnectedPeer(NodeId peer)
    {
        for (auto it = m_records.begin(); it != m_records.end();) {
            it = it->first.second == peer ? m_records.erase(it) : std::next(it);
        }
        Cleanup();
    }

    void ForgetTxHash(const uint256& hash)
    {
        for (auto it = m_records.begin(); it != m_records.end();) {
            it = it->first.first == hash ? m_records.erase(it) : std::next(it);
        }
    }

    void RequestedTx(NodeId peer, const uint256& hash, microseconds expiry)
    {
        auto it = m_records.find({hash, peer});
        if (it == m_records.end() || it->second.state != S::CANDIDATE) return;
        for (auto& [key, record] : m_records) {
            if (key.first == hash && record.state == S::REQUESTED) record.state = S::COMPLETED;
        }
        it->second.state = S::REQUESTED;
        it->second.time = expiry;
    }

    bool ReceivedResponse(NodeId peer, const uint256& hash)
    {
        auto it = m_records.find({hash, peer});
        if (it == m_records.end()) return false;
        it->second.state = S::COMPLETED;
        Cleanup();
        return true;
    }

    // Also returns, through `expired`, the requests that timed out with
    // their expiry times.
    std::vector<GenTxid> GetRequestable(NodeId peer, microseconds now, std::vector<std::tuple<NodeId, GenTxid, microseconds>>& expired)
    {
        expired.clear();
        for (auto& [key, record] : m_records) {
            if (record.state == S::REQUESTED && record.time <= now) {
                expired.emplace_back(key.second, GenTxid{record.is_wtxid, key.first}, record.time);
                record.state = S::COMPLETED;
            }
            if (record.state == S::CANDIDATE) record.ready = record.time <= now;
        }
        Cleanup();

        std::vector<std::pair<uint64_t, GenTxid>> chosen;
        for (const auto& [key, record] : m_records) {
            if (key.second == peer && IsChosen(key.first, peer)) {
                chosen.emplace_back(record.sequence, GenTxid{record.is_wtxid, key.first});
            }
        }
        std::sort(chosen.begin(), chosen.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<GenTxid> ret;
        for (const auto& entry : chosen) ret.push_back(entry.second);
        return ret;
    }

    size_t Count(NodeId peer, std::optional<S> state = std::nullopt) const
    {
        size_t n = 0;
        for (const auto& [key, record] : m_records) n += key.second == peer && (!state || record.state == *state);
        return n;
    }

    size_t Size() const { return m_records.size(); }

private:
    const TxRequestTracker& m_priorities;
    std::map<std::pair<uint256, NodeId>, Record> m_records;
    uint64_t m_sequence{0};

    bool IsChosen(const uint256& hash, NodeId peer) const
    {
        std::optional<std::pair<uint64_t, NodeId>> best;
        for (const auto& [key, record] : m_records) {
            if (key.first != hash) continue;
            if (record.state == S::REQUESTED) return false;
            if (record.state != S::CANDIDATE || !record.ready) continue;
            const uint64_t prio = m_priorities.ComputePriority(hash, key.second, record.preferred);
            if (!best || prio > best->first) best = std::make_pair(prio, key.second);
        }
        return best && best->second == peer;
    }

    void Cleanup()
    {
        std::map<uint256, bool> alive;
        for (const auto& [key, record] : m_records) alive[key.first] |= record.state != S::COMPLETED;
        for (auto it = m_records.begin(); it != m_records.end();) {
            it = alive[it->first.first] ? std::next(it) : m_records.erase(it);
        }
    }
};

void RunRandomScenario(FastRandomContext& rng, bool deterministic, int steps)
{
    constexpr NodeId PEERS = 6;
    constexpr int HASHES = 10;
    TxRequestTracker tracker(deterministic);
    Model model(tracker);
    microseconds now{1000};

    for (int step = 0; step < steps; ++step) {
        const NodeId peer = NodeId(rng.randrange(PEERS));
        const uint256 hash(uint8_t(1 + rng.randrange(HASHES)));
        const int op = int(rng.randrange(100));
        if (op < 35) {
            const GenTxid gtxid{rng.randbool(), hash};
            const bool preferred = rng.randrange(4) == 0;
            const microseconds reqtime = now + microseconds{int64_t(rng.randrange(40)) - 10};
            if (op < 30) {
                tracker.ReceivedInv(peer, gtxid, preferred, reqtime);
                model.ReceivedInv(peer, gtxid, preferred, reqtime);
            } else {
                tracker.AskAgain(peer, gtxid, preferred, reqtime);
                model.AskAgain(peer, gtxid, preferred, reqtime);
            }
        } else if (op < 65) {
            // Mostly forward; sometimes the clock goes back.
            now += microseconds{int64_t(rng.randrange(30)) - (rng.randrange(10) == 0 ? 60 : 5)};
            Expired expired;
            std::vector<std::tuple<NodeId, GenTxid, microseconds>> model_expired;
            const std::vector<GenTxid> got = tracker.GetRequestable(peer, now, &expired);
            ASSERT_EQ(got, model.GetRequestable(peer, now, model_expired)) << "step " << step;
            tracker.PostGetRequestableSanityCheck(now);

            // The same expired requests, reported by rising expiry.
            ASSERT_EQ(expired.size(), model_expired.size()) << "step " << step;
            std::map<std::pair<NodeId, GenTxid>, microseconds> expiry_of;
            for (const auto& [p, g, time] : model_expired) expiry_of[{p, g}] = time;
            microseconds last{std::numeric_limits<int64_t>::min()};
            for (const auto& entry : expired) {
                ASSERT_TRUE(expiry_of.count(entry)) << "step " << step;
                ASSERT_LE(last, expiry_of[entry]);
                last = expiry_of[entry];
            }

            // Ask for some of what was offered, as the send step does.
            for (const GenTxid& gtxid : got) {
                if (rng.randrange(3) == 0) continue;
                const microseconds expiry = now + microseconds{int64_t(rng.randrange(50))};
                tracker.RequestedTx(peer, gtxid.GetHash(), expiry);
                model.RequestedTx(peer, gtxid.GetHash(), expiry);
            }
        } else if (op < 72) {
            // Requests outside what GetRequestable offered.
            const microseconds expiry = now + microseconds{int64_t(rng.randrange(50))};
            tracker.RequestedTx(peer, hash, expiry);
            model.RequestedTx(peer, hash, expiry);
        } else if (op < 90) {
            ASSERT_EQ(tracker.ReceivedResponse(peer, hash), model.ReceivedResponse(peer, hash)) << "step " << step;
        } else if (op < 95) {
            tracker.ForgetTxHash(hash);
            model.ForgetTxHash(hash);
        } else {
            tracker.DisconnectedPeer(peer);
            model.DisconnectedPeer(peer);
        }

        tracker.SanityCheck();
        ASSERT_EQ(tracker.Size(), model.Size()) << "step " << step;
        std::vector<NodeId> unanswered = tracker.UnansweredAnnouncers(hash);
        std::sort(unanswered.begin(), unanswered.end());
        ASSERT_EQ(unanswered, model.UnansweredAnnouncers(hash)) << "step " << step;
        for (NodeId p = 0; p < PEERS; ++p) {
            ASSERT_EQ(tracker.Count(p), model.Count(p)) << "step " << step << " peer " << p;
            ASSERT_EQ(tracker.CountInFlight(p), model.Count(p, Model::S::REQUESTED)) << "step " << step;
            ASSERT_EQ(tracker.CountCandidates(p), model.Count(p, Model::S::CANDIDATE)) << "step " << step;
        }
    }

    // Everyone leaves: nothing is left behind.
    for (NodeId p = 0; p < PEERS; ++p) tracker.DisconnectedPeer(p);
    tracker.SanityCheck();
    EXPECT_EQ(tracker.Size(), 0u);
}

} // namespace

TEST(TxRequestTest, MatchesModelUnderRandomOperations)
{
    FastRandomContext rng(/*fDeterministic=*/true);
    for (int run = 0; run < 40; ++run) {
        SCOPED_TRACE(run);
        RunRandomScenario(rng, /*deterministic=*/run % 2 == 0, 1500);
        if (HasFatalFailure()) return;
    }
}
