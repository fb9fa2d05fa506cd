// The connection manager and its address files and bans: "peers.dat" at
// start, the cached answers to "getaddr", and banned or discouraged
// addresses, which are never shared and, when they connect, refused or
// accepted to be evicted first.

#include <banman.h>
#include <logging.h>
#include <net.h>
#include <net_permissions.h>
#include <test/file_util.h>
#include <test/log_capture.h>
#include <test/net/connman_test_util.h>
#include <test/net/net_test_util.h>
#include <util/system.h>
#include <util/time.h>
#include <util/translation.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

using namespace connman_test;
using namespace net_test;

namespace {

// Runs a connection manager against a data directory and a ban manager, in three settings. The
// start tests launch it over a missing or garbage address file and look at what is on disk
// afterwards. The AddressCache tests call Init without a start, fix the clock, and query it
// directly through hand-made nodes. The BansAtTheDoor tests start it on a loopback port and dial
// it with real sockets, so they wait for results that arrive from its own threads. In both
// fixtures the options carry a raw pointer to the ban manager, which has to exist before them and
// outlast the base teardown.
const ServiceFlags GOOD_SERVICES = static_cast<ServiceFlags>(NODE_NETWORK | NODE_WITNESS | NODE_ZODE);

std::vector<CAddress> Addresses(int first, int count)
{
    std::vector<CAddress> out;
    for (int i = first; i < first + count; ++i) {
        CAddress addr(ResolveService(strprintf("6.%d.%d.1", i / 250, 1 + i % 250), 18884), GOOD_SERVICES);
        addr.nTime = static_cast<uint32_t>(GetTime() - 3600);
        out.push_back(addr);
    }
    return out;
}

// Both sides are compared as bare network addresses, so a differing port, time or service flags
// does not prevent a match.
bool Has(const std::vector<CAddress>& v, const CNetAddr& addr)
{
    return std::any_of(v.begin(), v.end(), [&](const CAddress& a) { return static_cast<CNetAddr>(a) == addr; });
}

TEST_F(ConnmanFixture, MissingPeersDatIsWrittenAtStart)
{
    LogCapture log;
    ASSERT_TRUE(StartConnman(QuietOptions()));
    EXPECT_TRUE(log.Contains("Invalid or missing peers.dat; recreating\n"));
    EXPECT_TRUE(fs::exists(GetDataDir() / "peers.dat"));
    // With no old file there was nothing to set aside.
    EXPECT_FALSE(fs::exists(GetDataDir() / "peers.dat.bak"));
}

// An unreadable file is kept aside before the empty manager is written.
TEST_F(ConnmanFixture, UnreadablePeersDatIsKept)
{
    LogCapture log;
    const std::string garbage = "not an address manager";
    // The stream is a temporary, closed at the end of this statement, so the bytes are on disk
    // before the manager starts.
    std::ofstream(GetDataDir().string() + "/peers.dat", std::ios::binary) << garbage;
    ASSERT_TRUE(StartConnman(QuietOptions()));
    EXPECT_TRUE(log.Contains("Invalid or missing peers.dat; recreating\n"));
    EXPECT_EQ(test_files::ReadText(GetDataDir() / "peers.dat.bak"), garbage);
    EXPECT_TRUE(fs::exists(GetDataDir() / "peers.dat"));
    EXPECT_NE(test_files::ReadText(GetDataDir() / "peers.dat"), garbage);
}

class AddressCache : public ConnmanFixture
{
protected:
    void SetUp() override
    {
        ConnmanFixture::SetUp();
        // Set before any address is built or answer cached, because address times and cache expiry
        // are both measured against this clock.
        SetMockTime(1700000000);
        m_banman = std::make_unique<BanMan>(GetDataDir() / "banlist.dat", nullptr, 86400);
        m_connman = std::make_unique<CConnman>(1, 2);
        m_events.SetConnman(m_connman.get());
        CConnman::Options options = QuietOptions();
        options.m_banman = m_banman.get();
        m_connman->Init(options);
    }
    void TearDown() override
    {
        ConnmanFixture::TearDown();
        // Released after the base teardown, since the manager was given a plain pointer to it.
        m_banman.reset();
    }

    CNode* Requestor(NodeId id, const std::string& ip)
    {
        // There is no socket behind the node. The default CAddress() is the local address it was
        // reached through; being the same for each requestor, it leaves the peer's network as the
        // difference between cache entries.
        CNode* node = new CNode(id, NODE_NETWORK, 0, INVALID_SOCKET, CAddress(ResolveService(ip, 1), NODE_NONE), 0, 0,
                                CAddress(), "", ConnectionType::INBOUND);
        m_connman->TEST_AddNode(node);
        return node;
    }

    std::unique_ptr<BanMan> m_banman;
};

// Peers of one network that reached us through one local address share an
// answer until it expires, whatever the address manager learns meanwhile.
TEST_F(AddressCache, OneAnswerPerNetworkAndLocalAddress)
{
    ASSERT_TRUE(m_connman->AddNewAddresses(Addresses(0, 50), CAddress(ResolveService("7.7.7.7", 1), NODE_NONE)));
    CNode* a = Requestor(1, "1.1.1.1");
    CNode* b = Requestor(2, "2.2.2.2");
    CNode* c = Requestor(3, "2a00::1");
    const std::vector<CAddress> first = m_connman->GetAddresses(*a, 1000, 0);
    ASSERT_FALSE(first.empty());

    const std::vector<CAddress> later = Addresses(50, 50);
    ASSERT_TRUE(m_connman->AddNewAddresses(later, CAddress(ResolveService("8.8.8.8", 1), NODE_NONE)));
    // Equality covers the order too: this is the stored answer for IPv4 peers, not a fresh draw
    // from the larger set.
    EXPECT_EQ(m_connman->GetAddresses(*b, 1000, 0), first);
    // The IPv6 peer has no stored answer yet, so its first request sees both batches.
    const std::vector<CAddress> other_network = m_connman->GetAddresses(*c, 1000, 0);
    EXPECT_GT(other_network.size(), first.size());

    // 27 hours on, every cache has expired.
    SetMockTime(1700000000 + 27 * 3600 + 1);
    EXPECT_GT(m_connman->GetAddresses(*a, 1000, 0).size(), first.size());
}

TEST_F(AddressCache, BannedAndDiscouragedAddressesAreNotShared)
{
    const std::vector<CAddress> addrs = Addresses(0, 20);
    ASSERT_TRUE(m_connman->AddNewAddresses(addrs, CAddress(ResolveService("7.7.7.7", 1), NODE_NONE)));
    // Both marks are made before the first request, because an answer already cached would be
    // served again unchanged.
    m_banman->Ban(addrs[3]);
    m_banman->Discourage(addrs[5]);
    CNode* requestor = Requestor(1, "1.1.1.1");
    // Which of the addresses the manager keeps depends on its random bucket
    // key (two may share a slot), so the expected answer is what it holds,
    // less the banned and discouraged ones.
    std::vector<CAddress> held = m_connman->TEST_AddrMan().GetAddr(0, 0);
    size_t shareable = 0;
    // Adds one for each held address that is neither marked one. If all 20 are held the result is
    // 18; if addrs[3] lost its slot, 19 are held and it is still 18.
    for (const CAddress& a : held) shareable += !(static_cast<CNetAddr>(a) == addrs[3] || static_cast<CNetAddr>(a) == addrs[5]);
    ASSERT_GT(shareable, 0u);
    for (const std::vector<CAddress>& answer :
         {m_connman->GetAddresses(0, 0), m_connman->GetAddresses(*requestor, 0, 0)}) {
        EXPECT_FALSE(Has(answer, addrs[3]));
        EXPECT_FALSE(Has(answer, addrs[5]));
        // Equal size, together with the membership checks below, rules out extras and duplicates
        // as well as omissions.
        EXPECT_EQ(answer.size(), shareable);
        for (const CAddress& a : held) {
            if (static_cast<CNetAddr>(a) == addrs[3] || static_cast<CNetAddr>(a) == addrs[5]) continue;
            EXPECT_TRUE(Has(answer, a)) << a.ToString();
        }
    }
}

// A banned address is refused at the door; a discouraged one is accepted
// while inbound slots are free, marked to be evicted first.
class BansAtTheDoor : public ConnmanFixture
{
protected:
    void TearDown() override
    {
        ConnmanFixture::TearDown();
        for (SOCKET s : m_clients) close(s);
    }

    // Call this before Connect() or any use of m_banman: it creates the ban manager and picks the
    // port that Connect() dials.
    void Listen(const std::vector<NetWhitelistPermissions>& whitelist = {}, int max_connections = 125)
    {
        m_banman = std::make_unique<BanMan>(GetDataDir() / "banlist.dat", nullptr, 86400);
        m_port = FreeLoopbackPort();
        fListen = true;
        CConnman::Options options = QuietOptions();
        options.nMaxConnections = max_connections;
        options.m_banman = m_banman.get();
        options.vBinds = {ResolveService("127.0.0.1", m_port)};
        options.vWhitelistedRange = whitelist;
        ASSERT_TRUE(StartConnman(options));
    }

    SOCKET Connect()
    {
        const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(m_port);
        // The kernel completes the handshake from the listen backlog, so success here does not
        // mean the manager accepted the peer. Callers check that with Closed() or the node count.
        EXPECT_EQ(connect(s, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)), 0);
        m_clients.push_back(s);
        return s;
    }

    // recv returns 0 once the other end has closed in order. While the connection is open and idle
    // it returns -1 at once, and the poll goes on.
    static bool Closed(SOCKET s)
    {
        return WaitFor([&] {
            char c;
            return recv(s, &c, 1, MSG_DONTWAIT) == 0;
        });
    }

    std::unique_ptr<BanMan> m_banman;
    uint16_t m_port{0};
    std::vector<SOCKET> m_clients;
};

// Matches part of a line and polls, since the message may be logged after the client has seen its
// socket close.
bool LogHas(const LogCapture& log, const std::string& part)
{
    return WaitFor([&] {
        for (const std::string& l : log.Lines()) {
            if (l.find(part) != std::string::npos) return true;
        }
        return false;
    });
}

TEST_F(BansAtTheDoor, BannedRefusedDiscouragedAcceptedWhileRoomLasts)
{
    LogCapture log;
    // The drop messages belong to the net category and would not be logged without it.
    LogInstance().EnableCategory(BCLog::NET);
    Listen({}, /*max_connections=*/2);
    const CNetAddr loopback = ResolveIP("127.0.0.1");
    m_banman->Ban(loopback);
    EXPECT_TRUE(Closed(Connect()));
    EXPECT_TRUE(LogHas(log, "dropped (banned)"));
    EXPECT_EQ(m_connman->GetNodeCount(CConnman::CONNECTIONS_IN), 0u);

    // The ban is lifted first, otherwise the next connection would be refused as banned and the
    // discouraged path not reached.
    m_banman->Unban(loopback);
    m_banman->Discourage(loopback);
    // The socket stays open in m_clients, so this peer keeps its slot while the next one tries.
    Connect();
    ASSERT_TRUE(WaitFor([&] { return m_connman->GetNodeCount(CConnman::CONNECTIONS_IN) == 1; }));
    ASSERT_EQ(m_events.InitializedNodes().size(), 1u);
    EXPECT_TRUE(m_events.InitializedNodes()[0]->m_prefer_evict);
    // With one of the two inbound slots left, a discouraged peer is refused.
    EXPECT_TRUE(Closed(Connect()));
    EXPECT_TRUE(LogHas(log, "dropped (discouraged)"));
    // The refused newcomer did not push out the discouraged peer already connected.
    EXPECT_EQ(m_connman->GetNodeCount(CConnman::CONNECTIONS_IN), 1u);
}

TEST_F(BansAtTheDoor, NobanPermissionLetsABannedAddressIn)
{
    NetWhitelistPermissions noban;
    bilingual_str error;
    ASSERT_TRUE(NetWhitelistPermissions::TryParse("noban@127.0.0.1", noban, error));
    Listen({noban});
    // Banned after the start, so the entry is in force when the client dials; the permission,
    // matched by address, is what lets it through.
    m_banman->Ban(ResolveIP("127.0.0.1"));
    Connect();
    EXPECT_TRUE(WaitFor([&] { return m_connman->GetNodeCount(CConnman::CONNECTIONS_IN) == 1; }));
}

}  // namespace
