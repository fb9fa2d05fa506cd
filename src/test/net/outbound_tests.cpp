// Outbound connections with routable addresses and a connect seam that
// records every attempt instead of touching the network: the targets of
// full-relay and block-relay-only peers in distinct network groups, anchors
// first, the fixed-seed fallback, the "-connect" list, added nodes,
// address-fetch destinations, on-demand connections and DNS seeding through
// a replaced resolver.

#include <addrdb.h>
#include <chainparams.h>
#include <logging.h>
#include <net.h>
#include <netbase.h>
#include <protocol.h>
#include <test/log_capture.h>
#include <test/net/connman_test_util.h>
#include <test/net/net_test_util.h>
#include <util/system.h>
#include <util/time.h>

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

using namespace connman_test;
using namespace net_test;

namespace {

const ServiceFlags OUTBOUND_SERVICES = static_cast<ServiceFlags>(NODE_NETWORK | NODE_WITNESS | NODE_ZODE);

// a.b.c.d without the resolver (which some tests replace).
CNetAddr IPv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    struct in_addr addr;
    addr.s_addr = htonl((uint32_t{a} << 24) | (uint32_t{b} << 16) | (uint32_t{c} << 8) | d);
    return CNetAddr(addr);
}

struct Attempt {
    CService addr;
    ConnectionType type;
};

class Outbound : public ConnmanFixture
{
protected:
    void SetUp() override
    {
        ConnmanFixture::SetUp();
        m_before_start = [this](CConnman& connman) {
            connman.TEST_SetDirectConnect([this](const CService& addr, ConnectionType type) -> SOCKET {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_attempts.push_back({addr, type});
                if (m_refused.count(addr)) return INVALID_SOCKET;
                const auto [node_end, test_end] = SocketPair();
                m_test_ends.push_back(test_end);
                return node_end;
            });
        };
    }

    void TearDown() override
    {
        ConnmanFixture::TearDown();
        g_dns_lookup = m_saved_lookup;
        for (SOCKET s : m_test_ends) close(s);
    }

    // A node that keeps 8 full-relay and 2 block-relay-only peers.
    CConnman::Options AutomaticOptions()
    {
        CConnman::Options options = QuietOptions();
        options.m_use_addrman_outgoing = true;
        options.m_max_outbound_full_relay = MAX_OUTBOUND_FULL_RELAY_CONNECTIONS;
        options.m_max_outbound_block_relay = MAX_BLOCK_RELAY_ONLY_CONNECTIONS;
        options.nMaxFeeler = MAX_FEELER_CONNECTIONS;
        return options;
    }

    // Routable address n, alone in its /16 network group, on the regtest port.
    static CAddress Routable(int n, uint16_t port = 18884)
    {
        CAddress addr(ResolveService(strprintf("%d.%d.7.7", 1 + n / 200, 10 + n % 200), port), OUTBOUND_SERVICES);
        addr.nTime = static_cast<uint32_t>(GetTime() - 3600);
        return addr;
    }

    std::vector<Attempt> Attempts()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_attempts;
    }

    bool WaitForAttempts(size_t n, std::chrono::milliseconds limit = WAIT_LIMIT)
    {
        return WaitFor([&] { return Attempts().size() >= n; }, limit);
    }

    std::mutex m_mutex;
    std::vector<Attempt> m_attempts;
    std::set<CService> m_refused;
    std::vector<SOCKET> m_test_ends;
    DNSLookupFn m_saved_lookup{g_dns_lookup};
};

TEST_F(Outbound, FullRelayThenBlockRelayInDistinctGroups)
{
    ASSERT_TRUE(StartConnman(AutomaticOptions()));
    std::vector<CAddress> addrs;
    for (int i = 0; i < 30; ++i) addrs.push_back(Routable(i));
    m_connman->TEST_AddrMan().Add(addrs, ResolveIP("250.1.1.1"), 0);

    ASSERT_TRUE(WaitForAttempts(10));
    const std::vector<Attempt> attempts = Attempts();
    std::set<std::vector<unsigned char>> groups;
    for (size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(attempts[i].type, i < 8 ? ConnectionType::OUTBOUND_FULL_RELAY : ConnectionType::BLOCK_RELAY) << i;
        groups.insert(attempts[i].addr.GetGroup({}));
    }
    EXPECT_EQ(groups.size(), 10u);
    EXPECT_TRUE(WaitFor([&] { return m_connman->GetNodeCount(CConnman::CONNECTIONS_OUT) == 10; }));
}

TEST_F(Outbound, AnchorsComeFirstAndAreReadOnce)
{
    LogCapture log;
    LogInstance().EnableCategory(BCLog::NET);
    const std::vector<CAddress> anchors{Routable(1), Routable(2), Routable(3)};
    DumpAnchors(GetDataDir() / "anchors.dat", anchors);
    ASSERT_TRUE(StartConnman(AutomaticOptions()));
    EXPECT_TRUE(log.Contains("2 block-relay-only anchors will be tried for connections.\n"));
    EXPECT_FALSE(fs::exists(GetDataDir() / "anchors.dat"));

    ASSERT_TRUE(WaitForAttempts(2));
    const std::vector<Attempt> attempts = Attempts();
    // Taken from the back of the first two.
    EXPECT_EQ(attempts[0].addr, static_cast<CService>(anchors[1]));
    EXPECT_EQ(attempts[0].type, ConnectionType::BLOCK_RELAY);
    EXPECT_EQ(attempts[1].addr, static_cast<CService>(anchors[0]));
    EXPECT_EQ(attempts[1].type, ConnectionType::BLOCK_RELAY);
    EXPECT_TRUE(log.Contains("Trying to make an anchor connection to " + anchors[1].ToString() + "\n"));
}

TEST_F(Outbound, AnchorInAUsedGroupIsDropped)
{
    const CAddress a = Routable(1);
    const CAddress same_group(ResolveService("1.11.9.9", 18884), OUTBOUND_SERVICES);
    ASSERT_EQ(a.GetGroup({}), same_group.GetGroup({}));
    DumpAnchors(GetDataDir() / "anchors.dat", {same_group, a});
    CConnman::Options options = AutomaticOptions();
    options.m_max_outbound_full_relay = 0;
    options.nMaxFeeler = 0;
    ASSERT_TRUE(StartConnman(options));
    ASSERT_TRUE(WaitForAttempts(1));
    std::this_thread::sleep_for(std::chrono::milliseconds{1500});
    const std::vector<Attempt> attempts = Attempts();
    ASSERT_EQ(attempts.size(), 1u) << "the second anchor shares the first one's group";
    EXPECT_EQ(attempts[0].addr, static_cast<CService>(a));
    EXPECT_TRUE(m_connman->TEST_Anchors().empty());
}

// Anchors are written at an orderly stop: the block-relay-only peers.
TEST_F(Outbound, AnchorsWrittenAtStop)
{
    CConnman::Options options = AutomaticOptions();
    options.m_max_outbound_full_relay = 1;
    ASSERT_TRUE(StartConnman(options));
    std::vector<CAddress> addrs;
    for (int i = 0; i < 10; ++i) addrs.push_back(Routable(i));
    m_connman->TEST_AddrMan().Add(addrs, ResolveIP("250.1.1.1"), 0);
    ASSERT_TRUE(WaitForAttempts(3));
    ASSERT_TRUE(WaitFor([&] { return m_connman->GetNodeCount(CConnman::CONNECTIONS_OUT) == 3; }));
    const std::vector<Attempt> attempts = Attempts();
    StopConnman();
    const std::vector<CAddress> anchors = ReadAnchors(GetDataDir() / "anchors.dat");
    ASSERT_EQ(anchors.size(), 2u);
    for (const CAddress& anchor : anchors) {
        bool block_relay = false;
        for (const Attempt& a : attempts) {
            if (a.addr == anchor && a.type == ConnectionType::BLOCK_RELAY) block_relay = true;
        }
        EXPECT_TRUE(block_relay) << anchor.ToString();
    }
}

// Without any address a minute after start the fixed seeds are added, once.
// Of the main network's list only the two onion entries are taken: the
// others are documentation addresses, which are not routable.
TEST_F(Outbound, FixedSeedsOnceAfterAMinute)
{
    LogCapture log;
    SelectParams(CBaseChainParams::MAIN);
    ASSERT_TRUE(StartConnman(AutomaticOptions()));
    const std::string line = "Adding fixed seed nodes as DNS doesn't seem to be available.\n";
    std::this_thread::sleep_for(std::chrono::milliseconds{1200});
    EXPECT_FALSE(log.Contains(line));
    SetMockTime(GetTime() + 61);
    EXPECT_TRUE(WaitFor([&] { return log.Contains(line); }));
    std::this_thread::sleep_for(std::chrono::milliseconds{1500});
    const auto lines = log.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1);
    EXPECT_EQ(m_connman->TEST_AddrMan().size(), 2u);
}

TEST_F(Outbound, ConnectListIsTheOnlyDestination)
{
    CConnman::Options options = QuietOptions();
    options.m_specified_outgoing = {"1.2.3.4", "5.6.7.8:1234"};
    ASSERT_TRUE(StartConnman(options));
    ASSERT_TRUE(WaitForAttempts(2));
    const std::vector<Attempt> attempts = Attempts();
    EXPECT_EQ(attempts[0].addr.ToString(), "1.2.3.4:18884");
    EXPECT_EQ(attempts[1].addr.ToString(), "5.6.7.8:1234");
    for (const Attempt& a : attempts) EXPECT_EQ(a.type, ConnectionType::MANUAL);
    // Connected destinations are not dialled again.
    std::this_thread::sleep_for(std::chrono::milliseconds{1500});
    EXPECT_EQ(Attempts().size(), 2u);
}

TEST_F(Outbound, AddedNodesAreKeptConnected)
{
    CConnman::Options options = QuietOptions();
    options.m_added_nodes = {"1.2.3.4", "5.6.7.8"};
    m_refused = {ResolveService("5.6.7.8", 18884)};
    ASSERT_TRUE(StartConnman(options));
    ASSERT_TRUE(WaitForAttempts(2));
    const std::vector<Attempt> attempts = Attempts();
    EXPECT_EQ(attempts[0].addr.ToString(), "1.2.3.4:18884");
    EXPECT_EQ(attempts[1].addr.ToString(), "5.6.7.8:18884");
    for (const Attempt& a : attempts) EXPECT_EQ(a.type, ConnectionType::MANUAL);
    const std::vector<AddedNodeInfo> info = m_connman->GetAddedNodeInfo();
    EXPECT_TRUE(info[0].fConnected);
    EXPECT_FALSE(info[1].fConnected);
    // The refused one is retried after a minute, not at once.
    std::this_thread::sleep_for(std::chrono::milliseconds{2500});
    EXPECT_EQ(Attempts().size(), 2u);
}

TEST_F(Outbound, SeedNodesGetAnAddressFetchConnection)
{
    CConnman::Options options = AutomaticOptions();
    options.vSeedNodes = {"9.9.9.9"};
    ASSERT_TRUE(StartConnman(options));
    ASSERT_TRUE(WaitForAttempts(1));
    EXPECT_EQ(Attempts()[0].addr.ToString(), "9.9.9.9:18884");
    EXPECT_EQ(Attempts()[0].type, ConnectionType::ADDR_FETCH);
}

// On demand: never inbound or manual, full-relay and block-relay-only
// within their targets, feelers and address fetches within the slots.
TEST_F(Outbound, OnDemandConnections)
{
    CConnman::Options options = QuietOptions();
    options.m_max_outbound_full_relay = 1;
    options.m_max_outbound_block_relay = 1;
    options.nMaxFeeler = 1;
    ASSERT_TRUE(StartConnman(options));  // three slots
    EXPECT_FALSE(m_connman->AddConnection("1.1.1.1", ConnectionType::INBOUND));
    EXPECT_FALSE(m_connman->AddConnection("1.1.1.1", ConnectionType::MANUAL));
    EXPECT_TRUE(m_connman->AddConnection("1.1.1.1", ConnectionType::OUTBOUND_FULL_RELAY));
    EXPECT_FALSE(m_connman->AddConnection("1.1.1.2", ConnectionType::OUTBOUND_FULL_RELAY));
    EXPECT_TRUE(m_connman->AddConnection("2.2.2.2", ConnectionType::FEELER));
    EXPECT_TRUE(m_connman->AddConnection("2.2.2.3", ConnectionType::FEELER));
    EXPECT_FALSE(m_connman->AddConnection("3.3.3.3", ConnectionType::BLOCK_RELAY)) << "no slot left";
    const std::vector<Attempt> attempts = Attempts();
    ASSERT_EQ(attempts.size(), 3u);
    EXPECT_EQ(attempts[0].type, ConnectionType::OUTBOUND_FULL_RELAY);
    EXPECT_EQ(attempts[2].type, ConnectionType::FEELER);
    EXPECT_EQ(m_connman->GetNodeCount(CConnman::CONNECTIONS_OUT), 3u);
}

// ---------------------------------------------------------------------------
// DNS seeding through a replaced resolver

class DnsSeeding : public Outbound
{
protected:
    void SetUp() override
    {
        Outbound::SetUp();
        gArgs.ForceSetArg("-dnsseed", "1");
        g_dns_lookup = [this](const std::string& name, bool allow_lookup) -> std::vector<CNetAddr> {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_queries.push_back(name);
            }
            if (m_unresolvable.count(name)) return {};
            if (name.rfind("x1000009.", 0) == 0) {
                const uint8_t n = static_cast<uint8_t>(name[10]);  // the seed's digit
                return {IPv4(3, n, 1, 1), IPv4(4, n, 1, 1)};
            }
            if (name.find(".example") != std::string::npos) return {IPv4(5, 5, 5, 5)};
            return m_saved_lookup(name, allow_lookup);
        };
    }

    void TearDown() override
    {
        Outbound::TearDown();
        // A name proxy set by a case would route the next case's seeding.
        TEST_ClearProxies();
    }

    std::vector<std::string> Queries()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_queries;
    }

    const std::vector<std::string> SEEDS{"s1.example", "s2.example", "s3.example", "s4.example", "s5.example"};
    std::vector<std::string> m_queries;
    std::set<std::string> m_unresolvable;
};

// With no known address every seed is asked at once, not only the first
// batch of three; each answer is stamped with the desirable services. The
// address manager draws fixed keys: under a random one two of the answers
// can land in the same slot of the new table (all share one source group),
// and the count below would be chance.
TEST_F(DnsSeeding, EmptyAddressManagerAsksEverySeedAtOnce)
{
    LogCapture log;
    m_before_start = [this, inner = m_before_start](CConnman& connman) {
        inner(connman);
        connman.TEST_AddrMan().TEST_MakeDeterministic();
        connman.TEST_SetDNSSeeds(SEEDS);
    };
    ASSERT_TRUE(StartConnman(QuietOptions()));
    ASSERT_TRUE(WaitFor([&] { return log.Contains("10 addresses found from DNS seeds\n"); }));
    std::set<std::string> asked;
    for (const std::string& q : Queries()) asked.insert(q);
    std::set<std::string> expected;
    for (const std::string& seed : SEEDS) expected.insert("x1000009." + seed);
    EXPECT_EQ(asked, expected);
    for (const std::string& l : log.Lines()) {
        EXPECT_EQ(l.find("Waiting"), std::string::npos) << l;
    }
    EXPECT_EQ(m_connman->TEST_AddrMan().size(), 10u);
    const CAddrInfo picked = m_connman->TEST_AddrMan().Select();
    EXPECT_EQ(picked.GetPort(), 18884);
    EXPECT_EQ(picked.nServices, OUTBOUND_SERVICES);
}

// A seed whose query name does not resolve is asked over an address-fetch
// connection instead.
TEST_F(DnsSeeding, UnresolvedSeedBecomesAnAddressFetch)
{
    m_unresolvable = {"x1000009.s1.example"};
    m_before_start = [inner = m_before_start](CConnman& connman) {
        inner(connman);
        connman.TEST_SetDNSSeeds({"s1.example"});
    };
    CConnman::Options options = AutomaticOptions();
    options.m_max_outbound_full_relay = 0;
    options.m_max_outbound_block_relay = 0;
    ASSERT_TRUE(StartConnman(options));
    ASSERT_TRUE(WaitForAttempts(1));
    EXPECT_EQ(Attempts()[0].addr.ToString(), "5.5.5.5:18884");
    EXPECT_EQ(Attempts()[0].type, ConnectionType::ADDR_FETCH);
}

// Behind a name proxy no DNS query is made: every seed is queued for an
// address-fetch connection through the proxy.
TEST_F(DnsSeeding, NameProxyQueuesEverySeed)
{
    LogCapture log;
    ASSERT_TRUE(SetNameProxy(proxyType(ResolveService("127.0.0.1", FreeLoopbackPort()))));
    m_before_start = [this, inner = m_before_start](CConnman& connman) {
        inner(connman);
        connman.TEST_SetDNSSeeds(SEEDS);
    };
    ASSERT_TRUE(StartConnman(QuietOptions()));
    ASSERT_TRUE(WaitFor([&] { return log.Contains("0 addresses found from DNS seeds\n"); }));
    for (const std::string& q : Queries()) EXPECT_NE(q.rfind("x1000009.", 0), 0u) << q;
    for (const std::string& seed : SEEDS) EXPECT_TRUE(log.Contains("Loading addresses from DNS seed " + seed + "\n"));
}

}  // namespace
