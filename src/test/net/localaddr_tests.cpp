// The node's own addresses: scores, the rules for taking an address, the
// best address for a peer, reachable networks, and what binding reports.

#include <chainparams.h>
#include <chainparamsbase.h>
#include <net.h>
#include <netbase.h>
#include <node/ui_interface.h>
#include <test/net/connman_test_util.h>
#include <test/net/net_test_util.h>
#include <util/translation.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace connman_test;
using namespace net_test;

namespace {

// Checks the node's table of its own addresses, and what Start reports when a named address cannot
// be bound. The first fixture works on process-wide state: mapLocalHost under its lock, the
// reachable networks, fDiscover and fListen. It is reset around each test, since an address left
// behind would change the scores and choices of the next one. Tests fill the table through
// AddLocal and read scores straight from the map. The second fixture runs a connection manager on
// loopback and collects the messages it shows.
class LocalAddresses : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SelectParams(CBaseChainParams::REGTEST);
        Reset();
        fDiscover = true;
        fListen = true;
    }
    void TearDown() override { Reset(); }

    // Leaves fDiscover and fListen alone; SetUp sets both again, so a test may clear them.
    static void Reset()
    {
        {
            LOCK(cs_mapLocalHost);
            mapLocalHost.clear();
        }
        for (uint32_t n = 0; n < NET_MAX; ++n) SetReachable(static_cast<Network>(n), true);
    }

    // Gives -1 for an address that is not in the table, which no test here expects as a score. The
    // parameter is a CNetAddr, so a CService passed in is looked up without its port.
    static int Score(const CNetAddr& addr)
    {
        LOCK(cs_mapLocalHost);
        const auto it = mapLocalHost.find(addr);
        return it == mapLocalHost.end() ? -1 : it->second.nScore;
    }
};

// A repeated address gains a point while its score is not above the new
// one: 1, 2, 2 for three LOCAL_IF adds, then 5 for a LOCAL_MANUAL add.
TEST_F(LocalAddresses, ScoresOfRepeatedAdds)
{
    const CService addr = ResolveService("1.2.3.4", 18884);
    // The third add finds 2, which is above LOCAL_IF, and changes nothing, yet AddLocal still
    // returns true. The fourth builds on the new score, not the old one: it gives 5, where 2 plus
    // a point would be 3.
    const std::vector<std::pair<int, int>> steps{{LOCAL_IF, 1}, {LOCAL_IF, 2}, {LOCAL_IF, 2}, {LOCAL_MANUAL, 5}};
    for (const auto& [score, expected] : steps) {
        EXPECT_TRUE(AddLocal(addr, score));
        EXPECT_EQ(Score(addr), expected);
    }
}

TEST_F(LocalAddresses, WhatIsRefused)
{
    // Not routable, whatever the score.
    EXPECT_FALSE(AddLocal(ResolveService("10.0.0.1", 1), LOCAL_MANUAL));
    EXPECT_FALSE(AddLocal(ResolveService("127.0.0.1", 1), LOCAL_MANUAL));
    // An unreachable network.
    SetReachable(NET_IPV6, false);
    // The address is routable, so only the switched-off network can cause the refusal.
    EXPECT_FALSE(AddLocal(ResolveService("2a00::1", 1), LOCAL_MANUAL));
    // Without discovery only manual addresses.
    fDiscover = false;
    // Same address as the next line, so the score alone decides between refusal and acceptance.
    EXPECT_FALSE(AddLocal(ResolveService("1.2.3.4", 1), LOCAL_BIND));
    EXPECT_TRUE(AddLocal(ResolveService("1.2.3.4", 1), LOCAL_MANUAL));
}

TEST_F(LocalAddresses, LocalOnAnyPort)
{
    ASSERT_TRUE(AddLocal(ResolveService("1.2.3.4", 1), LOCAL_MANUAL));
    EXPECT_TRUE(IsLocal(ResolveService("1.2.3.4", 9999)));
    EXPECT_FALSE(IsLocal(ResolveService("1.2.3.5", 1)));
    // SeenLocal adds a point to an address already in the table, again whatever the port, and
    // returns false for an unknown one.
    EXPECT_TRUE(SeenLocal(ResolveService("1.2.3.4", 2)));
    EXPECT_EQ(Score(ResolveIP("1.2.3.4")), LOCAL_MANUAL + 1);
    EXPECT_FALSE(SeenLocal(ResolveService("1.2.3.5", 2)));
    // Port 7 was never added; removal goes by the address alone.
    RemoveLocal(ResolveService("1.2.3.4", 7));
    EXPECT_FALSE(IsLocal(ResolveService("1.2.3.4", 1)));
}

TEST_F(LocalAddresses, BestAddressForAPeer)
{
    CService best;
    EXPECT_FALSE(GetLocal(best, nullptr));
    // With nothing in the table the result is the unspecified address, but it still carries the
    // services passed in.
    const CAddress unknown = GetLocalAddress(nullptr, NODE_NETWORK);
    EXPECT_EQ(unknown.ToString(), "[::]:18884");
    EXPECT_EQ(unknown.nServices, NODE_NETWORK);

    ASSERT_TRUE(AddLocal(ResolveService("1.2.3.4", 1000), LOCAL_IF));
    ASSERT_TRUE(AddLocal(ResolveService("5.6.7.8", 2000), LOCAL_MANUAL));
    ASSERT_TRUE(AddLocal(ResolveService("2a00::1", 3000), LOCAL_MANUAL));
    // For an IPv4 peer the IPv6 address loses on reachability, although its score equals that of
    // 5.6.7.8. Between the two IPv4 entries LOCAL_MANUAL then beats LOCAL_IF.
    const CNetAddr peer = ResolveIP("9.9.9.9");
    ASSERT_TRUE(GetLocal(best, &peer));
    EXPECT_EQ(best.ToString(), "5.6.7.8:2000") << "the best score among the best reachable";

    // The table still holds three addresses; without listening none of them is offered.
    fListen = false;
    EXPECT_FALSE(GetLocal(best, &peer));
}

TEST_F(LocalAddresses, NothingAdvertisedWithoutListening)
{
    ASSERT_TRUE(AddLocal(ResolveService("1.2.3.4", 1000), LOCAL_MANUAL));
    CNode node(1, NODE_NETWORK, 0, INVALID_SOCKET, CAddress(ResolveService("9.9.9.9", 1), NODE_NONE), 0, 0,
               CAddress(), "", ConnectionType::OUTBOUND_FULL_RELAY);
    // Set before both calls, so that fListen is the only thing that differs between them.
    node.fSuccessfullyConnected = true;
    fListen = false;
    AdvertiseLocal(&node);
    EXPECT_TRUE(node.vAddrToSend.empty());
    fListen = true;
    AdvertiseLocal(&node);
    ASSERT_EQ(node.vAddrToSend.size(), 1u);
    EXPECT_EQ(node.vAddrToSend[0].ToString(), "1.2.3.4:1000");
}

TEST_F(LocalAddresses, InternalAndUnroutableStayReachable)
{
    SetReachable(NET_INTERNAL, false);
    SetReachable(NET_UNROUTABLE, false);
    EXPECT_TRUE(IsReachable(NET_INTERNAL));
    EXPECT_TRUE(IsReachable(NET_UNROUTABLE));
    // Shows that the switch does work for an ordinary network.
    SetReachable(NET_ONION, false);
    EXPECT_FALSE(IsReachable(NET_ONION));
}

// Every address -bind or -whitebind names is bound, or Start fails with the
// option and the address: one in use (by another program), one named twice
// (which would fail as if in use); with some addresses bound and one not,
// Start fails all the same.
class Listening : public ConnmanFixture
{
protected:
    // A loopback address another socket listens on.
    CService Taken()
    {
        // The port stays 0, so the system picks a free one and getsockname reads it back. The
        // socket stays open until TearDown, which keeps the address in use for the whole test.
        m_blocker = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(m_blocker, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)), 0);
        EXPECT_EQ(listen(m_blocker, 1), 0);
        socklen_t len = sizeof(addr);
        EXPECT_EQ(getsockname(m_blocker, reinterpret_cast<struct sockaddr*>(&addr), &len), 0);
        return CService(addr);
    }
    void TearDown() override
    {
        if (m_blocker >= 0) close(m_blocker);
        ConnmanFixture::TearDown();
    }
    // The messages Start shows, and whether it succeeded.
    std::vector<std::string> Start(const CConnman::Options& options, bool& started)
    {
        std::vector<std::string> boxes;
        // The handler captures `boxes` by reference, so it must be disconnected before this
        // function returns.
        auto connection = uiInterface.ThreadSafeMessageBox_connect(
            [&](const bilingual_str& message, const std::string&, unsigned int style) {
                EXPECT_EQ(style, CClientUIInterface::MSG_ERROR);
                boxes.push_back(message.original);
                return false;
            });
        fListen = true;
        CConnman::Options with_ui = options;
        with_ui.uiInterface = &uiInterface;
        started = StartConnman(with_ui);
        connection.disconnect();
        return boxes;
    }
    int m_blocker{-1};
};

TEST_F(Listening, EveryNamedAddressIsBoundOrStartFails)
{
    const CService taken = Taken();
    // Port 0 lets the system choose, so this bind does not depend on a particular port being free.
    const CService free_address(LookupNumeric("127.0.0.1", 0));
    const std::string in_use = taken.ToString() + ": Unable to bind to " + taken.ToString() +
                               " on this computer. Quorvalenton Core is probably already running.";
    NetWhitebindPermissions whitebind;
    whitebind.m_service = taken;
    whitebind.m_flags = NetPermissionFlags::PF_NOBAN;
    struct Case {
        const char* name;
        std::vector<CService> binds;
        std::vector<NetWhitebindPermissions> whitebinds;
        std::vector<std::string> shown;
    };
    // The last two cases name the address that is already in use, yet expect only the "given
    // twice" message. Duplicates must therefore be found, across both options, before any bind is
    // tried. When both options name one address, the message goes to -whitebind.
    const std::vector<Case> cases{
        {"-bind in use", {taken}, {}, {"-bind=" + in_use}},
        {"-whitebind in use", {}, {whitebind}, {"-whitebind=" + in_use}},
        {"one bound, one in use", {free_address, taken}, {}, {"-bind=" + in_use}},
        {"named twice", {taken, taken}, {},
         {"-bind=" + taken.ToString() + ": this address is given twice; each address can be bound once"}},
        {"-bind and -whitebind name one address", {taken}, {whitebind},
         {"-whitebind=" + taken.ToString() + ": this address is given twice; each address can be bound once"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CConnman::Options options = QuietOptions();
        options.vBinds = c.binds;
        options.vWhiteBinds = c.whitebinds;
        // Starts as true, so the check below passes only if Start really stored a failure.
        bool started = true;
        EXPECT_EQ(Start(options, started), c.shown);
        EXPECT_FALSE(started);
        // All cases share one fixture, so each has to stop its manager before the next one starts.
        StopConnman();
    }
}

}  // namespace
