// Inbound eviction: which peers are shielded and which one goes, decided on
// plain candidate records, then the whole road through the socket loop: a
// newcomer to a full inbound table evicts one peer, or is refused when every
// peer is shielded.

#include <logging.h>
#include <net.h>
#include <net_permissions.h>
#include <test/log_capture.h>
#include <test/net/connman_test_util.h>
#include <test/net/net_test_util.h>
#include <util/translation.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

using namespace connman_test;

namespace {

NodeEvictionCandidate RandomCandidate(NodeId id, FastRandomContext& rng)
{
    return NodeEvictionCandidate{id,
                                 static_cast<int64_t>(rng.randrange(100)),
                                 static_cast<int64_t>(rng.randrange(100)),
                                 static_cast<int64_t>(rng.randrange(100)),
                                 static_cast<int64_t>(rng.randrange(100)),
                                 rng.randbool(),
                                 rng.randbool(),
                                 rng.randbool(),
                                 rng.randrange(100),
                                 rng.randbool(),
                                 rng.randbool()};
}

// A candidate that no protection picks before the others: the smallest
// group key, no measured ping, no transaction or block, relaying
// transactions (so not block-relay-only).
NodeEvictionCandidate Weak(NodeId id, int64_t connected, uint64_t group)
{
    return NodeEvictionCandidate{id,    connected, std::numeric_limits<int64_t>::max(), 0, 0, true, true, false,
                                 group, false,     false};
}

// 20 candidates that every fixed-count protection (4 network groups, 8
// pings, 4 transaction senders, 4 block senders) takes before any weak one.
std::vector<NodeEvictionCandidate> Strong20()
{
    std::vector<NodeEvictionCandidate> v;
    for (int i = 0; i < 20; ++i) {
        v.push_back(NodeEvictionCandidate{100 + i, 1, 10 + i, 1000 + i, 1000 + i, true, true, false,
                                          static_cast<uint64_t>(1000 + i), false, false});
    }
    return v;
}

TEST(Eviction, TwentyCandidatesAreAllShielded)
{
    FastRandomContext rng(uint256::ONE);
    for (int round = 0; round < 200; ++round) {
        const size_t n = rng.randrange(21);
        std::vector<NodeEvictionCandidate> candidates;
        for (size_t i = 0; i < n; ++i) candidates.push_back(RandomCandidate(i, rng));
        EXPECT_FALSE(SelectNodeToEvict(std::move(candidates))) << n << " candidates";
    }
}

TEST(Eviction, TwentyOneCandidatesWithoutBlockRelayOnlyPeersLoseOne)
{
    FastRandomContext rng(uint256::ONE);
    for (int round = 0; round < 200; ++round) {
        std::vector<NodeEvictionCandidate> candidates;
        for (int i = 0; i < 21; ++i) {
            NodeEvictionCandidate c = RandomCandidate(i, rng);
            c.fRelayTxes = true;
            candidates.push_back(c);
        }
        const std::optional<NodeId> evicted = SelectNodeToEvict(std::vector<NodeEvictionCandidate>(candidates));
        ASSERT_TRUE(evicted);
        EXPECT_LT(*evicted, 21);
    }
}

TEST(Eviction, PreferredPeerGoesFirst)
{
    std::vector<NodeEvictionCandidate> candidates = Strong20();
    // Six weak peers share one network group; the newest peer sits alone in
    // another.
    for (int i = 0; i < 6; ++i) candidates.push_back(Weak(i, 10 + i, 1));
    candidates.push_back(Weak(50, 50, 2));
    EXPECT_EQ(SelectNodeToEvict(std::vector<NodeEvictionCandidate>(candidates)), NodeId{5})
        << "the newest peer of the largest group";

    candidates.back().prefer_evict = true;
    EXPECT_EQ(SelectNodeToEvict(std::vector<NodeEvictionCandidate>(candidates)), NodeId{50});
}

// Among equal-sized groups the one whose newest member connected last
// loses that member.
TEST(Eviction, TieBetweenGroupsGoesToTheNewestConnection)
{
    std::vector<NodeEvictionCandidate> candidates = Strong20();
    // Eight weak peers: the four oldest are shielded by uptime, leaving two
    // groups of two.
    for (int i = 0; i < 4; ++i) candidates.push_back(Weak(10 + i, 10 + i, 9));
    candidates.push_back(Weak(1, 100, 7));  // group A, newest
    candidates.push_back(Weak(2, 90, 8));   // group B
    candidates.push_back(Weak(3, 80, 8));   // group B
    candidates.push_back(Weak(4, 70, 7));   // group A
    EXPECT_EQ(SelectNodeToEvict(std::move(candidates)), NodeId{1});
}

// Half of the uptime protection is reserved for local peers, even young ones.
TEST(Eviction, LocalPeerShieldedByTheReserve)
{
    auto build = [](bool local) {
        std::vector<NodeEvictionCandidate> candidates = Strong20();
        NodeEvictionCandidate youngest = Weak(1, 100, 1);
        youngest.m_is_local = local;
        candidates.push_back(youngest);
        for (int i = 0; i < 7; ++i) candidates.push_back(Weak(2 + i, 90 - 10 * i, 2 + i));
        return candidates;
    };
    EXPECT_EQ(SelectNodeToEvict(build(false)), NodeId{1});
    EXPECT_EQ(SelectNodeToEvict(build(true)), NodeId{2});
}

// The whole road: a listening node with 21 inbound slots, all taken by raw
// loopback peers; the 22nd connection evicts one of them, unless every peer
// holds "noban".
class EvictionThroughSocketLoop : public ConnmanFixture
{
protected:
    static constexpr int INBOUND_SLOTS = 21;

    SOCKET Connect(uint16_t port)
    {
        const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        EXPECT_EQ(connect(s, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)), 0);
        m_clients.push_back(s);
        return s;
    }

    // Whether the node closed `s` (EOF within the wait).
    static bool ClosedByNode(SOCKET s, std::chrono::milliseconds wait)
    {
        struct pollfd pfd{static_cast<int>(s), POLLIN, 0};
        if (poll(&pfd, 1, wait.count()) <= 0) return false;
        char c;
        return recv(s, &c, 1, MSG_DONTWAIT) == 0;
    }

    void TearDown() override
    {
        ConnmanFixture::TearDown();
        for (SOCKET s : m_clients) close(s);
    }

    uint16_t StartListening(const std::vector<NetWhitelistPermissions>& whitelist)
    {
        const uint16_t port = FreeLoopbackPort();
        fListen = true;
        CConnman::Options options = QuietOptions();
        options.nMaxConnections = INBOUND_SLOTS;
        options.vBinds = {net_test::ResolveService("127.0.0.1", port)};
        options.vWhitelistedRange = whitelist;
        EXPECT_TRUE(StartConnman(options));
        return port;
    }

    std::vector<SOCKET> m_clients;
};

TEST_F(EvictionThroughSocketLoop, NewcomerEvictsOneOfTwentyOne)
{
    const uint16_t port = StartListening({});
    for (int i = 0; i < INBOUND_SLOTS; ++i) Connect(port);
    ASSERT_TRUE(WaitFor([&] { return m_connman->GetNodeCount(CConnman::CONNECTIONS_IN) == INBOUND_SLOTS; }));

    const SOCKET newcomer = Connect(port);
    int closed = 0;
    ASSERT_TRUE(WaitFor([&] {
        closed = 0;
        for (int i = 0; i < INBOUND_SLOTS; ++i) {
            if (ClosedByNode(m_clients[i], std::chrono::milliseconds{0})) closed++;
        }
        return closed > 0;
    }));
    EXPECT_FALSE(ClosedByNode(newcomer, std::chrono::milliseconds{200}));
    EXPECT_TRUE(WaitFor([&] { return m_connman->GetNodeCount(CConnman::CONNECTIONS_IN) == INBOUND_SLOTS; }));
    EXPECT_EQ(closed, 1);
}

TEST_F(EvictionThroughSocketLoop, AllNobanPeersLeaveNoCandidate)
{
    LogCapture log;
    LogInstance().EnableCategory(BCLog::NET);
    NetWhitelistPermissions noban;
    bilingual_str error;
    ASSERT_TRUE(NetWhitelistPermissions::TryParse("noban@127.0.0.1", noban, error));
    const uint16_t port = StartListening({noban});
    for (int i = 0; i < INBOUND_SLOTS; ++i) Connect(port);
    ASSERT_TRUE(WaitFor([&] { return m_connman->GetNodeCount(CConnman::CONNECTIONS_IN) == INBOUND_SLOTS; }));

    const SOCKET newcomer = Connect(port);
    EXPECT_TRUE(ClosedByNode(newcomer, WAIT_LIMIT));
    EXPECT_TRUE(WaitFor([&] {
        return log.Contains("failed to find an eviction candidate - connection dropped (full)\n");
    }));
    EXPECT_EQ(m_connman->GetNodeCount(CConnman::CONNECTIONS_IN), static_cast<size_t>(INBOUND_SLOTS));
}

}  // namespace
