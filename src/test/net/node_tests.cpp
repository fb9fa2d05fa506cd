// One peer connection: its kinds, names, the address relay queue, the
// traffic counters per message type, the statistics snapshot, and received
// bytes turned into messages.

#include <chainparams.h>
#include <chainparamsbase.h>
#include <net.h>
#include <netbase.h>
#include <test/net/connman_test_util.h>
#include <test/net/net_test_util.h>
#include <util/time.h>

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace connman_test;
using namespace net_test;

namespace {

using Bytes = std::vector<uint8_t>;

// Fixture for tests on single CNode objects that have no socket; bytes are handed straight to the
// receive path.
class Node : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Chain parameters are global and supply the message start bytes, so they must be selected
        // before a frame or header is built.
        SelectParams(CBaseChainParams::REGTEST);
        SetMockTime(0);
    }
    // Mock time is global as well. Zero returns to the real clock, also after a test that set a
    // time and then failed.
    void TearDown() override { SetMockTime(0); }

    // INVALID_SOCKET keeps the node off the network. An empty name lets the node take its name
    // from the address, and the default id of 3 is the one the statistics test expects.
    static std::unique_ptr<CNode> MakeNode(ConnectionType type, const CAddress& addr = CAddress(),
                                           const std::string& name = "", NodeId id = 3)
    {
        return std::make_unique<CNode>(id, NODE_NETWORK, 100, INVALID_SOCKET, addr, 0, 0, CAddress(), name, type);
    }

    // The return value and complete answer different questions: false means the stream is broken
    // and the connection must end, while complete tells whether this call finished a message. A
    // dropped message gives true with complete false.
    static bool Receive(CNode& node, const Bytes& bytes, bool& complete)
    {
        return node.ReceiveMsgBytes(reinterpret_cast<const char*>(bytes.data()), bytes.size(), complete);
    }
};

TEST_F(Node, ConnectionKinds)
{
    struct Case {
        ConnectionType type;
        std::string text;
        bool outbound_or_block_relay;
        bool expect_services;
        bool relay_addrs;
    };
    // The predicates do not follow from one another. An addr-fetch connection expects services
    // without counting as outbound or block relay, and a block-relay-only one is the single kind
    // that relays no addresses.
    const std::vector<Case> cases{
        {ConnectionType::INBOUND, "inbound", false, false, true},
        {ConnectionType::OUTBOUND_FULL_RELAY, "outbound-full-relay", true, true, true},
        {ConnectionType::MANUAL, "manual", false, false, true},
        {ConnectionType::FEELER, "feeler", false, false, true},
        {ConnectionType::BLOCK_RELAY, "block-relay-only", true, true, false},
        {ConnectionType::ADDR_FETCH, "addr-fetch", false, true, true},
    };
    for (const Case& c : cases) {
        auto node = MakeNode(c.type);
        EXPECT_EQ(node->ConnectionTypeAsString(), c.text);
        EXPECT_EQ(node->IsOutboundOrBlockRelayConn(), c.outbound_or_block_relay) << c.text;
        EXPECT_EQ(node->ExpectServicesFromConn(), c.expect_services) << c.text;
        EXPECT_EQ(node->RelayAddrsWithConn(), c.relay_addrs) << c.text;
        // Both members are null for block-relay-only peers, so code that uses them has to check
        // the pointer first.
        EXPECT_EQ(node->m_tx_relay != nullptr, c.type != ConnectionType::BLOCK_RELAY) << c.text;
        EXPECT_EQ(node->m_addr_known != nullptr, c.type != ConnectionType::BLOCK_RELAY) << c.text;
    }
}

TEST_F(Node, BlockRelayOnlyPeerKeepsNoTransactionState)
{
    auto node = MakeNode(ConnectionType::BLOCK_RELAY);
    // There is no m_tx_relay behind this node, so both calls must return without doing anything
    // instead of following a null pointer.
    node->AddKnownTx(uint256::ONE);
    node->PushTxInventory(uint256::ONE);
    CNodeStats stats;
    node->copyStats(stats, {});
    EXPECT_FALSE(stats.fRelayTxes);
    EXPECT_EQ(stats.minFeeFilter, 0);
    EXPECT_EQ(stats.m_conn_type_string, "block-relay-only");
}

TEST_F(Node, TransactionInventorySkipsKnownHashes)
{
    auto node = MakeNode(ConnectionType::OUTBOUND_FULL_RELAY);
    const uint256 known = uint256::ONE;
    const uint256 fresh = uint256::ZERO;
    // Marking a hash as known keeps it from being announced back to a peer that already has it.
    node->AddKnownTx(known);
    node->PushTxInventory(known);
    node->PushTxInventory(fresh);
    // The set belongs to this lock, which stays held while its contents are compared.
    LOCK(node->m_tx_relay->cs_tx_inventory);
    EXPECT_EQ(node->m_tx_relay->setInventoryTxToSend, std::set<uint256>{fresh});
}

TEST_F(Node, NamedByItsAddressWhenUnnamed)
{
    const CAddress addr(ResolveService("1.2.3.4", 8333), NODE_NONE);
    auto unnamed = MakeNode(ConnectionType::INBOUND, addr);
    EXPECT_EQ(unnamed->GetAddrName(), "1.2.3.4:8333");
    // The name was already filled from the address at construction, and MaybeSetAddrName sets a
    // name just when there is none.
    unnamed->MaybeSetAddrName("example.com");
    EXPECT_EQ(unnamed->GetAddrName(), "1.2.3.4:8333");

    auto named = MakeNode(ConnectionType::MANUAL, addr, "example.com:18884");
    EXPECT_EQ(named->GetAddrName(), "example.com:18884");
}

TEST_F(Node, LocalAddressIsSetOnce)
{
    auto node = MakeNode(ConnectionType::INBOUND);
    EXPECT_FALSE(node->GetAddrLocal().IsValid());
    node->SetAddrLocal(ResolveService("1.2.3.4", 1));
    // The second call is ignored, so the first address reported stays for the life of the
    // connection.
    node->SetAddrLocal(ResolveService("5.6.7.8", 2));
    EXPECT_EQ(node->GetAddrLocal().ToString(), "1.2.3.4:1");
}

TEST_F(Node, AddressQueueHoldsAThousand)
{
    auto node = MakeNode(ConnectionType::OUTBOUND_FULL_RELAY);
    // A fixed seed makes the random choices the same on every run.
    FastRandomContext rng(uint256::ONE);
    for (uint32_t i = 0; i < MAX_ADDR_TO_SEND; ++i) {
        struct in_addr a;
        a.s_addr = htonl(0x01000000 + i);
        node->PushAddress(CAddress(CService(a, 8333), NODE_NETWORK), rng);
    }
    ASSERT_EQ(node->vAddrToSend.size(), MAX_ADDR_TO_SEND);
    const CAddress extra(ResolveService("9.9.9.9", 8333), NODE_NETWORK);
    node->PushAddress(extra, rng);
    EXPECT_EQ(node->vAddrToSend.size(), MAX_ADDR_TO_SEND);
    EXPECT_EQ(std::count(node->vAddrToSend.begin(), node->vAddrToSend.end(), extra), 1);

    // Known addresses and invalid ones are not queued.
    auto other = MakeNode(ConnectionType::OUTBOUND_FULL_RELAY);
    other->AddAddressKnown(extra);
    other->PushAddress(extra, rng);
    other->PushAddress(CAddress(), rng);
    EXPECT_TRUE(other->vAddrToSend.empty());
}

TEST_F(Node, PeerWithoutAddrv2GetsNoOnionV3Address)
{
    auto node = MakeNode(ConnectionType::OUTBOUND_FULL_RELAY);
    FastRandomContext rng(uint256::ONE);
    CNetAddr onion;
    ASSERT_TRUE(onion.SetSpecial(TORV3_NAME));
    const CAddress addr(CService(onion, 8333), NODE_NETWORK);
    // A Tor v3 address cannot be written in the older address format, so it is left out for a peer
    // that has not asked for addrv2.
    node->PushAddress(addr, rng);
    EXPECT_TRUE(node->vAddrToSend.empty());
    node->m_wants_addrv2 = true;
    // The same address is accepted now, so the earlier refusal did not mark it as known to the
    // peer.
    node->PushAddress(addr, rng);
    EXPECT_EQ(node->vAddrToSend.size(), 1u);
}

TEST_F(Node, StatsBeforeAnyPing)
{
    auto node = MakeNode(ConnectionType::MANUAL, CAddress(ResolveService("1.2.3.4", 8333), NODE_NONE));
    CNodeStats stats;
    node->copyStats(stats, {});
    EXPECT_EQ(stats.nodeid, 3);
    EXPECT_EQ(stats.m_ping_wait_usec, 0);
    // The minimum starts at the largest value, so the first measured ping becomes the minimum
    // without a special case.
    EXPECT_EQ(stats.m_min_ping_usec, std::numeric_limits<int64_t>::max());
    EXPECT_TRUE(stats.m_manual_connection);
    EXPECT_FALSE(stats.fInbound);
    EXPECT_EQ(stats.m_network, "ipv4");
    // An unset local address is reported as empty text, not as "::" with a port.
    EXPECT_EQ(stats.addrLocal, "");
    EXPECT_EQ(stats.nStartingHeight, -1);

    // A nonzero nonce means a ping is under way. Until then the wait is reported as 0, whatever
    // the start time holds.
    node->nPingNonceSent = 5;
    node->m_ping_start = GetTime<std::chrono::microseconds>() - std::chrono::seconds{3};
    node->copyStats(stats, {});
    // Three seconds are 3,000,000 microseconds; the clock moves on between the two calls, so the
    // wait may be longer but not shorter.
    EXPECT_GE(stats.m_ping_wait_usec, 3000000);
}

TEST_F(Node, InboundOnionPeerReportsOnion)
{
    // The node is built directly because MakeNode has no parameter for the onion flag. The peer's
    // address is loopback, which does not reveal Tor, so the reported network has to come from the
    // flag.
    auto node = std::make_unique<CNode>(1, NODE_NETWORK, 0, INVALID_SOCKET,
                                        CAddress(ResolveService("127.0.0.1", 1), NODE_NONE), 0, 0, CAddress(), "",
                                        ConnectionType::INBOUND, /*inbound_onion=*/true);
    CNodeStats stats;
    node->copyStats(stats, {});
    EXPECT_EQ(stats.m_network, "onion");
}

// Received bytes are counted per known message type; everything else, and
// every dropped message, under "*other*", so a peer cannot grow the map.
TEST_F(Node, ReceivedBytesPerMessageType)
{
    auto node = MakeNode(ConnectionType::INBOUND);
    bool complete = false;
    ASSERT_TRUE(Receive(*node, Frame("ping", Bytes(8, 1)), complete));
    EXPECT_TRUE(complete);
    ASSERT_TRUE(Receive(*node, Frame("foo", Bytes(5, 1)), complete));
    EXPECT_TRUE(complete);
    Bytes bad = Frame("pong", Bytes(8, 2));
    // The 24-byte header holds 4 bytes of message start, 12 of type, 4 of length and then the
    // checksum, so byte 20 is the first of the checksum.
    bad[20] ^= 1;  // checksum
    // A wrong checksum drops this message but keeps the connection, so the call succeeds without
    // completing a message.
    ASSERT_TRUE(Receive(*node, bad, complete));
    EXPECT_FALSE(complete);

    CNodeStats stats;
    node->copyStats(stats, {});
    EXPECT_EQ(stats.mapRecvBytesPerMsgCmd.at("ping"), 32u);
    // "foo" is 24 + 5 = 29 bytes and the damaged "pong" 24 + 8 = 32. The latter counts here
    // although its type is known.
    EXPECT_EQ(stats.mapRecvBytesPerMsgCmd.at(NET_MESSAGE_COMMAND_OTHER), 29u + 32u);
    EXPECT_EQ(stats.mapRecvBytesPerMsgCmd.count("foo"), 0u);
    // Known types have an entry from the start, so at() finds "pong" with 0, while "foo" has no
    // entry at all.
    EXPECT_EQ(stats.mapRecvBytesPerMsgCmd.at("pong"), 0u);
    EXPECT_EQ(stats.nRecvBytes, 32u + 29u + 32u);
}

TEST_F(Node, FramingErrorStopsAtTheBadHeader)
{
    auto node = MakeNode(ConnectionType::INBOUND);
    Bytes stream = Frame("ping", Bytes(8, 1));
    Bytes wrong = Frame("pong", Bytes(8, 1));
    wrong[0] ^= 0xff;
    // Both messages go in as one buffer, so the error is met after a good message has been read
    // from the same call.
    stream.insert(stream.end(), wrong.begin(), wrong.end());
    bool complete = false;
    EXPECT_FALSE(Receive(*node, stream, complete));
}

// A block larger than 4,000,000 bytes ends the connection of a peer that has
// not finished the handshake; past it the same header is read.
TEST_F(Node, LargeBlocksOnlyAfterTheHandshake)
{
    // The declared size is one byte over the limit. No payload follows: the decision falls on the
    // header alone, before space for a block would be needed.
    CMessageHeader hdr(Params().MessageStart(), "block", 4000001);
    CDataStream header(SER_NETWORK, INIT_PROTO_VERSION);
    header << hdr;
    const Bytes bytes(header.begin(), header.end());
    bool complete = false;

    auto early = MakeNode(ConnectionType::INBOUND);
    EXPECT_FALSE(Receive(*early, bytes, complete));

    auto known = MakeNode(ConnectionType::OUTBOUND_FULL_RELAY);
    known->fSuccessfullyConnected = true;
    EXPECT_TRUE(Receive(*known, bytes, complete));
    // The header is accepted, but its payload is still outstanding, so no message is complete.
    EXPECT_FALSE(complete);
}

// The last receive is stamped with the system clock, the clock of the
// inactivity check: a mock time in the past must not make a live peer look
// silent for decades.
TEST_F(Node, LastReceiveFollowsTheSystemClock)
{
    // This is 1,000,000 seconds after the start of 1970, decades away from the system clock, so
    // the two cannot be confused within the tolerance below.
    SetMockTime(1000000);
    auto node = MakeNode(ConnectionType::INBOUND);
    bool complete = false;
    // Three bytes are less than a header; the time is stamped for received bytes, not for finished
    // messages.
    ASSERT_TRUE(Receive(*node, Bytes{1, 2, 3}, complete));
    EXPECT_NEAR(static_cast<double>(node->nLastRecv), static_cast<double>(GetSystemTimeInSeconds()), 5.0);
}

}  // namespace
