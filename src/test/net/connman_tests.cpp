// The connection manager: its lifecycle, the queries over its peers, added
// nodes, the upload target, and the socket loop moving real bytes between
// socket pairs and the message processor (framing errors, pauses, timeouts,
// switching the network off, the wake-ups that spare a queued message or a
// resumed peer the wait for a time limit).

#include <chainparams.h>
#include <logging.h>
#include <net.h>
#include <netmessagemaker.h>
#include <node/ui_interface.h>
#include <test/log_capture.h>
#include <test/net/connman_test_util.h>
#include <test/net/net_test_util.h>
#include <test/util/timeout.h>
#include <util/time.h>
#include <util/translation.h>
#include <version.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace connman_test;
using namespace net_test;

namespace {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// The upload target

class UploadTarget : public ::testing::Test
{
protected:
    static constexpr int64_t T0 = 1700000000;

    void SetUp() override { SetMockTime(T0); }
    void TearDown() override { SetMockTime(0); }

    static void Configure(CConnman& connman, uint64_t limit)
    {
        CConnman::Options options;
        options.nMaxOutboundTimeframe = MAX_UPLOAD_TIMEFRAME;
        options.nMaxOutboundLimit = limit;
        connman.Init(options);
    }
};

// With a target of 10^9 bytes and 3600 seconds left, six largest blocks
// (6 x 25,800,195) are kept back: old blocks stop at 845,198,830 bytes.
TEST_F(UploadTarget, HistoricalBlocksStopEarly)
{
    CConnman connman(1, 2);
    Configure(connman, 1000000000);
    connman.TEST_RecordBytesSent(845198829);  // starts the cycle at T0
    SetMockTime(T0 + 86400 - 3600);
    EXPECT_EQ(connman.GetMaxOutboundTimeLeftInCycle(), 3600u);
    EXPECT_FALSE(connman.OutboundTargetReached(true));
    connman.TEST_RecordBytesSent(1);
    EXPECT_TRUE(connman.OutboundTargetReached(true));
    EXPECT_FALSE(connman.OutboundTargetReached(false));
    EXPECT_EQ(connman.GetOutboundTargetBytesLeft(), 1000000000u - 845198830u);
    connman.TEST_RecordBytesSent(1000000000 - 845198830 - 1);
    EXPECT_FALSE(connman.OutboundTargetReached(false));
    connman.TEST_RecordBytesSent(1);
    EXPECT_TRUE(connman.OutboundTargetReached(false));
    EXPECT_EQ(connman.GetOutboundTargetBytesLeft(), 0u);
    EXPECT_EQ(connman.GetTotalBytesSent(), 1000000000u);
}

TEST_F(UploadTarget, UnderTenMinutesLeftBothReadingsAgree)
{
    CConnman connman(1, 2);
    Configure(connman, 1000000000);
    connman.TEST_RecordBytesSent(999999999);
    SetMockTime(T0 + 86400 - 599);
    EXPECT_FALSE(connman.OutboundTargetReached(true));
    EXPECT_FALSE(connman.OutboundTargetReached(false));
    connman.TEST_RecordBytesSent(1);
    EXPECT_TRUE(connman.OutboundTargetReached(true));
    EXPECT_TRUE(connman.OutboundTargetReached(false));
}

TEST_F(UploadTarget, SmallTargetStopsOldBlocksAtOnce)
{
    CConnman connman(1, 2);
    Configure(connman, 25800194);
    EXPECT_EQ(connman.GetMaxOutboundTimeLeftInCycle(), 86400u) << "no cycle yet: the whole time frame";
    EXPECT_TRUE(connman.OutboundTargetReached(true));
    EXPECT_FALSE(connman.OutboundTargetReached(false));
}

TEST_F(UploadTarget, NoTarget)
{
    CConnman connman(1, 2);
    Configure(connman, 0);
    connman.TEST_RecordBytesSent(5000000000);
    EXPECT_FALSE(connman.OutboundTargetReached(true));
    EXPECT_FALSE(connman.OutboundTargetReached(false));
    EXPECT_EQ(connman.GetMaxOutboundTimeLeftInCycle(), 0u);
    EXPECT_EQ(connman.GetOutboundTargetBytesLeft(), 0u);
}

TEST_F(UploadTarget, CyclesAndTimeFrames)
{
    CConnman connman(1, 2);
    Configure(connman, 1000);
    connman.TEST_RecordBytesSent(1000);
    EXPECT_TRUE(connman.OutboundTargetReached(false));

    // The same time frame again changes nothing.
    SetMockTime(T0 + 100);
    connman.SetMaxOutboundTimeframe(MAX_UPLOAD_TIMEFRAME);
    EXPECT_EQ(connman.GetMaxOutboundTimeLeftInCycle(), 86300u);
    // Another one restarts the cycle now, keeping its bytes.
    connman.SetMaxOutboundTimeframe(1000);
    EXPECT_EQ(connman.GetMaxOutboundTimeLeftInCycle(), 1000u);
    EXPECT_TRUE(connman.OutboundTargetReached(false));

    // Once the time frame has passed, the next byte starts a new cycle.
    SetMockTime(T0 + 100 + 1001);
    EXPECT_EQ(connman.GetMaxOutboundTimeLeftInCycle(), 0u);
    connman.TEST_RecordBytesSent(1);
    EXPECT_FALSE(connman.OutboundTargetReached(false));
    EXPECT_EQ(connman.GetOutboundTargetBytesLeft(), 999u);
}

// ---------------------------------------------------------------------------
// Queries over the peer list, with peers added by hand and no threads.

class PeerQueries : public ConnmanFixture
{
protected:
    void SetUp() override
    {
        ConnmanFixture::SetUp();
        m_connman = std::make_unique<CConnman>(1, 2);
        m_events.SetConnman(m_connman.get());
        m_connman->Init(QuietOptions());
    }

    CNode* Add(NodeId id, ConnectionType type, const std::string& ip, uint16_t port, const std::string& name = "",
               uint64_t nonce = 0)
    {
        CNode* node = new CNode(id, NODE_NETWORK, 0, INVALID_SOCKET, CAddress(ResolveService(ip, port), NODE_NONE), 0,
                                nonce, CAddress(), name, type);
        m_connman->TEST_AddNode(node);
        return node;
    }
};

TEST_F(PeerQueries, CountsByDirection)
{
    Add(1, ConnectionType::INBOUND, "1.1.1.1", 1);
    Add(2, ConnectionType::INBOUND, "1.1.1.2", 1);
    Add(3, ConnectionType::MANUAL, "1.1.1.3", 1);
    Add(4, ConnectionType::FEELER, "1.1.1.4", 1);
    Add(5, ConnectionType::BLOCK_RELAY, "1.1.1.5", 1);
    Add(6, ConnectionType::ADDR_FETCH, "1.1.1.6", 1);
    Add(7, ConnectionType::OUTBOUND_FULL_RELAY, "1.1.1.7", 1);
    EXPECT_EQ(m_connman->GetNodeCount(CConnman::CONNECTIONS_ALL), 7u);
    EXPECT_EQ(m_connman->GetNodeCount(CConnman::CONNECTIONS_IN), 2u);
    EXPECT_EQ(m_connman->GetNodeCount(CConnman::CONNECTIONS_OUT), 5u);
    EXPECT_EQ(m_events.Initialized().size(), 7u);

    std::vector<CNodeStats> stats;
    m_connman->GetNodeStats(stats);
    ASSERT_EQ(stats.size(), 7u);
    EXPECT_EQ(stats[2].m_conn_type_string, "manual");
}

TEST_F(PeerQueries, OnlyFullyConnectedPeersAreOffered)
{
    CNode* node = Add(1, ConnectionType::INBOUND, "1.1.1.1", 1);
    int calls = 0;
    auto fn = [&](CNode*) {
        ++calls;
        return true;
    };
    EXPECT_FALSE(m_connman->ForNode(1, fn));
    node->fSuccessfullyConnected = true;
    EXPECT_TRUE(m_connman->ForNode(1, fn));
    EXPECT_FALSE(m_connman->ForNode(2, fn));
    node->fDisconnect = true;
    EXPECT_FALSE(m_connman->ForNode(1, fn));
    m_connman->ForEachNode([&](CNode*) { ++calls; });
    EXPECT_EQ(calls, 1);
}

TEST_F(PeerQueries, SelfConnectionNonce)
{
    CNode* outbound = Add(1, ConnectionType::OUTBOUND_FULL_RELAY, "1.1.1.1", 1, "", 77);
    Add(2, ConnectionType::INBOUND, "1.1.1.2", 1, "", 88);
    EXPECT_FALSE(m_connman->CheckIncomingNonce(77));
    EXPECT_TRUE(m_connman->CheckIncomingNonce(88)) << "inbound peers' nonces are not ours";
    outbound->fSuccessfullyConnected = true;
    EXPECT_TRUE(m_connman->CheckIncomingNonce(77));
}

TEST_F(PeerQueries, Disconnecting)
{
    CNode* a = Add(1, ConnectionType::INBOUND, "1.1.1.1", 1);
    CNode* b = Add(2, ConnectionType::INBOUND, "1.1.1.1", 2);
    CNode* c = Add(3, ConnectionType::MANUAL, "2.2.2.2", 3, "seed.example:18884");
    CNode* d = Add(4, ConnectionType::INBOUND, "3.3.3.3", 4);
    EXPECT_TRUE(m_connman->DisconnectNode(ResolveIP("1.1.1.1")));
    EXPECT_TRUE(a->fDisconnect && b->fDisconnect);
    EXPECT_FALSE(c->fDisconnect || d->fDisconnect);
    EXPECT_FALSE(m_connman->DisconnectNode(ResolveIP("9.9.9.9")));
    EXPECT_TRUE(m_connman->DisconnectNode("seed.example:18884"));
    EXPECT_TRUE(c->fDisconnect);
    EXPECT_FALSE(m_connman->DisconnectNode(NodeId{99}));
    EXPECT_TRUE(m_connman->DisconnectNode(NodeId{4}));
    EXPECT_TRUE(d->fDisconnect);
}

TEST_F(PeerQueries, ExtraOutboundPeers)
{
    CConnman::Options options = QuietOptions();
    options.m_max_outbound_full_relay = 1;
    options.m_max_outbound_block_relay = 1;
    m_connman->Init(options);
    EXPECT_EQ(m_connman->GetExtraOutboundCount(), 0);
    for (int i = 0; i < 3; ++i) {
        CNode* node = Add(i, i == 0 ? ConnectionType::BLOCK_RELAY : ConnectionType::OUTBOUND_FULL_RELAY, "1.1.1.1",
                          1 + i);
        node->fSuccessfullyConnected = true;
    }
    Add(9, ConnectionType::OUTBOUND_FULL_RELAY, "1.1.1.1", 9);  // still in its handshake
    EXPECT_EQ(m_connman->GetExtraOutboundCount(), 1);
}

TEST_F(PeerQueries, AddedNodes)
{
    EXPECT_TRUE(m_connman->AddNode("1.2.3.4"));
    EXPECT_FALSE(m_connman->AddNode("1.2.3.4"));
    EXPECT_TRUE(m_connman->AddNode("node.example"));
    EXPECT_TRUE(m_connman->AddNode("5.6.7.8:1234"));
    EXPECT_FALSE(m_connman->RemoveAddedNode("unknown"));

    // A numeric entry matches any peer, inbound too, with that address on
    // the default port; a name matches only a peer of exactly that name.
    Add(1, ConnectionType::INBOUND, "1.2.3.4", 18884);
    Add(2, ConnectionType::MANUAL, "9.9.9.9", 18884, "node.example");
    Add(3, ConnectionType::MANUAL, "5.6.7.8", 4321);
    const std::vector<AddedNodeInfo> info = m_connman->GetAddedNodeInfo();
    ASSERT_EQ(info.size(), 3u);
    EXPECT_EQ(info[0].strAddedNode, "1.2.3.4");
    EXPECT_TRUE(info[0].fConnected);
    EXPECT_TRUE(info[0].fInbound);
    EXPECT_EQ(info[0].resolvedAddress.ToString(), "1.2.3.4:18884");
    EXPECT_TRUE(info[1].fConnected);
    EXPECT_FALSE(info[1].fInbound);
    EXPECT_EQ(info[1].resolvedAddress.ToString(), "9.9.9.9:18884");
    EXPECT_FALSE(info[2].fConnected) << "another port";

    EXPECT_TRUE(m_connman->RemoveAddedNode("1.2.3.4"));
    const std::vector<AddedNodeInfo> rest = m_connman->GetAddedNodeInfo();
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0].strAddedNode, "node.example");
    EXPECT_EQ(rest[1].strAddedNode, "5.6.7.8:1234");
}

// ---------------------------------------------------------------------------
// Lifecycle

TEST_F(ConnmanFixture, StartAndStopWithoutPeers)
{
    LogCapture log;
    ASSERT_TRUE(StartConnman(QuietOptions()));
    EXPECT_TRUE(log.Contains("DNS seeding disabled\n"));
    const auto begin = std::chrono::steady_clock::now();
    m_connman->Interrupt();
    m_connman->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, test::Scaled(std::chrono::seconds{3}));
    m_connman->Stop();  // a second stop does nothing
}

// A thread waiting for a slot of a semaphore without any slots wakes up on
// Interrupt too.
TEST_F(ConnmanFixture, StopWithoutAnySlots)
{
    CConnman::Options options = QuietOptions();
    options.nMaxAddnode = 0;
    options.m_use_addrman_outgoing = true;
    ASSERT_TRUE(StartConnman(options));
    std::this_thread::sleep_for(std::chrono::milliseconds{700});  // "opencon" waits for a slot now
    const auto begin = std::chrono::steady_clock::now();
    StopConnman();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, test::Scaled(std::chrono::seconds{3}));
}

TEST_F(ConnmanFixture, ConnectListAndAutomaticOutboundExcludeEachOther)
{
    std::vector<std::string> boxes;
    auto connection = uiInterface.ThreadSafeMessageBox_connect(
        [&](const bilingual_str& message, const std::string&, unsigned int) {
            boxes.push_back(message.original);
            return false;
        });
    CConnman::Options options = QuietOptions();
    options.uiInterface = &uiInterface;
    options.m_use_addrman_outgoing = true;
    options.m_specified_outgoing = {"1.2.3.4"};
    EXPECT_FALSE(StartConnman(options));
    connection.disconnect();
    EXPECT_EQ(boxes, std::vector<std::string>{"Cannot provide specific connections and have addrman find outgoing "
                                              "connections at the same."});
}

TEST_F(ConnmanFixture, FirstPeerIdIsZero)
{
    fListen = true;
    const uint16_t port = FreeLoopbackPort();
    CConnman::Options options = QuietOptions();
    options.vBinds = {ResolveService("127.0.0.1", port)};
    ASSERT_TRUE(StartConnman(options));
    const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    ASSERT_EQ(connect(s, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_TRUE(WaitFor([&] { return m_connman->GetNodeCount(CConnman::CONNECTIONS_IN) == 1; }));
    std::vector<CNodeStats> stats;
    m_connman->GetNodeStats(stats);
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_EQ(stats[0].nodeid, 0);
    EXPECT_TRUE(stats[0].fInbound);
    EXPECT_EQ(stats[0].addrBind.ToStringIP(), "127.0.0.1");
    close(s);
}

// ---------------------------------------------------------------------------
// The socket loop

class SocketLoop : public ConnmanFixture
{
protected:
    void TearDown() override
    {
        ConnmanFixture::TearDown();
        for (SOCKET s : m_test_ends) close(s);
    }

    // A running node with one inbound peer on a socket pair; the test's end.
    SOCKET StartWithPeer(CConnman::Options options, CNode** node_out = nullptr)
    {
        EXPECT_TRUE(StartConnman(options));
        const auto [node_end, test_end] = SocketPair();
        m_test_ends.push_back(test_end);
        CNode* node = AddInboundPeer(node_end);
        if (node_out) *node_out = node;
        return test_end;
    }

    static bool ClosedByNode(SOCKET s)
    {
        return WaitFor([&] {
            char c;
            return recv(s, &c, 1, MSG_DONTWAIT) == 0;
        });
    }

    std::vector<SOCKET> m_test_ends;
};

TEST_F(SocketLoop, MessagesReachTheProcessorAndBadOnesAreDropped)
{
    const SOCKET peer = StartWithPeer(QuietOptions());
    Bytes stream = Frame("ping", Bytes(8, 1));
    Bytes bad = Frame("pong", Bytes(8, 2));
    bad[23] ^= 0x80;  // checksum
    stream.insert(stream.end(), bad.begin(), bad.end());
    const Bytes last = Frame("verack", {});
    stream.insert(stream.end(), last.begin(), last.end());
    ASSERT_TRUE(SendAll(peer, stream));

    ASSERT_TRUE(WaitFor([&] { return m_events.Count() == 2; }));
    const auto got = m_events.ReceivedMessages();
    EXPECT_EQ(got[0].command, "ping");
    EXPECT_EQ(got[0].payload, Bytes(8, 1));
    EXPECT_EQ(got[1].command, "verack");
    EXPECT_EQ(m_connman->GetTotalBytesRecv(), stream.size());
    EXPECT_EQ(m_connman->GetNodeCount(CConnman::CONNECTIONS_ALL), 1u);
}

TEST_F(SocketLoop, PushedMessagesAreFramedOnTheWire)
{
    CNode* node = nullptr;
    const SOCKET peer = StartWithPeer(QuietOptions(), &node);
    const CNetMsgMaker maker(INIT_PROTO_VERSION);
    m_connman->PushMessage(node, maker.Make(NetMsgType::VERACK));
    m_connman->PushMessage(node, maker.Make(NetMsgType::PING, uint64_t{0x0102030405060708}));
    const Bytes expected_verack = Frame("verack", {});
    const Bytes expected_ping = Frame("ping", {8, 7, 6, 5, 4, 3, 2, 1});
    EXPECT_EQ(RecvExactly(peer, 24), expected_verack) << "an empty payload sends the header alone";
    EXPECT_EQ(RecvExactly(peer, 32), expected_ping);
    EXPECT_EQ(m_connman->GetTotalBytesSent(), 56u);

    CNodeStats stats;
    node->copyStats(stats, {});
    EXPECT_EQ(stats.mapSendBytesPerMsgCmd.at("verack"), 24u);
    EXPECT_EQ(stats.mapSendBytesPerMsgCmd.at("ping"), 32u);
    EXPECT_EQ(stats.nSendBytes, 56u);
}

TEST_F(SocketLoop, FramingErrorDisconnectsAndFinalizesOnce)
{
    CNode* node = nullptr;
    const SOCKET peer = StartWithPeer(QuietOptions(), &node);
    const NodeId id = node->GetId();
    Bytes frame = Frame("ping", Bytes(8, 1));
    frame[0] ^= 0xff;
    ASSERT_TRUE(SendAll(peer, frame));
    EXPECT_TRUE(ClosedByNode(peer));
    ASSERT_TRUE(WaitFor([&] { return m_events.Finalized().count(id) == 1; }));
    EXPECT_EQ(m_connman->GetNodeCount(CConnman::CONNECTIONS_ALL), 0u);
    StopConnman();
    EXPECT_EQ(m_events.Finalized().at(id), 1);
}

TEST_F(SocketLoop, ReadingPausesWhileMessagesWait)
{
    CConnman::Options options = QuietOptions();
    options.nReceiveFloodSize = 1000;
    CNode* node = nullptr;
    const SOCKET peer = StartWithPeer(options, &node);
    node->AddRef();  // kept alive even if the test fails
    m_events.m_hold = true;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(SendAll(peer, Frame("tx", Bytes(600, i))));
    ASSERT_TRUE(WaitFor([&] { return node->fPauseRecv.load(); }));
    {
        LOCK(node->cs_vProcessMsg);
        EXPECT_GT(node->nProcessQueueSize, 1000u);
    }
    m_events.m_hold = false;
    m_connman->WakeMessageHandler();
    ASSERT_TRUE(WaitFor([&] { return m_events.Count() == 3; }));
    EXPECT_FALSE(node->fPauseRecv);
    // Reading has resumed.
    ASSERT_TRUE(SendAll(peer, Frame("verack", {})));
    EXPECT_TRUE(WaitFor([&] { return m_events.Count() == 4; }));
}

// What waits in a peer's queues counts by the memory it holds, not by its
// size on the wire: messages of a few bytes reach the limits long before
// their bytes would. Received ones pause reading; queued replies pause the
// peer's processing.
TEST_F(SocketLoop, QueuesCountWhatTheirMessagesHold)
{
    constexpr size_t LIMIT = 10000;
    CConnman::Options options = QuietOptions();
    options.nReceiveFloodSize = LIMIT;
    options.nSendBufferMaxSize = LIMIT;
    CNode* node = nullptr;
    const SOCKET peer = StartWithPeer(options, &node);
    node->AddRef();  // kept alive even if the test fails
    m_events.m_hold = true;
    Bytes pings;
    for (int i = 0; i < 100; ++i) {
        const Bytes frame = Frame("ping", Bytes(8, static_cast<uint8_t>(i)));
        pings.insert(pings.end(), frame.begin(), frame.end());
    }
    ASSERT_LT(pings.size(), LIMIT / 3);
    ASSERT_TRUE(SendAll(peer, pings));
    ASSERT_TRUE(WaitFor([&] { return node->fPauseRecv.load(); })) << "100 pings hold more than the limit";
    {
        LOCK(node->cs_vProcessMsg);
        EXPECT_EQ(node->vProcessMsg.size(), 100u);
        size_t held = 0;
        for (const CNetMessage& msg : node->vProcessMsg) held += msg.m_memory_usage;
        EXPECT_EQ(node->nProcessQueueSize, held);
        EXPECT_GE(held, 100 * (sizeof(CNetMessage) + 8));
    }
    node->Release();

    // A peer whose queue cannot drain (no socket): pings pushed to it.
    CNode* silent = new CNode(99, NODE_NETWORK, 0, INVALID_SOCKET, CAddress(), 0, 0, CAddress(), "",
                              ConnectionType::INBOUND);
    m_connman->TEST_AddNode(silent);
    size_t wire = 0;
    while (!silent->fPauseSend && wire < 2 * LIMIT) {
        m_connman->PushMessage(silent, CNetMsgMaker(INIT_PROTO_VERSION).Make(NetMsgType::PING, uint64_t{1}));
        wire += 32;
    }
    EXPECT_TRUE(silent->fPauseSend);
    EXPECT_LT(wire, LIMIT / 2) << "the replies' buffers count, not only their bytes";
}

TEST_F(SocketLoop, SwitchingTheNetworkOffDropsEveryPeer)
{
    LogCapture log;
    LogInstance().EnableCategory(BCLog::NET);
    int notifications = 0;
    auto connection = uiInterface.NotifyNetworkActiveChanged_connect([&](bool) { ++notifications; });
    ASSERT_TRUE(StartConnman(QuietOptions()));
    std::vector<SOCKET> peers;
    std::vector<NodeId> ids;
    for (int i = 0; i < 2; ++i) {
        const auto [node_end, test_end] = SocketPair();
        m_test_ends.push_back(test_end);
        peers.push_back(test_end);
        ids.push_back(AddInboundPeer(node_end)->GetId());
    }
    m_connman->SetNetworkActive(false);
    m_connman->SetNetworkActive(false);
    for (SOCKET s : peers) EXPECT_TRUE(ClosedByNode(s));
    connection.disconnect();
    EXPECT_EQ(notifications, 1);
    int set_lines = 0;
    for (const std::string& line : log.Lines()) {
        if (line == "SetNetworkActive: false\n") set_lines++;
    }
    EXPECT_EQ(set_lines, 2);
    for (const NodeId id : ids) {
        const std::string line = strprintf("Network not active, dropping peer=%d\n", id);
        const auto lines = log.Lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line;
    }
}

TEST_F(SocketLoop, SilentPeerIsDroppedAfterTheGracePeriod)
{
    LogCapture log;
    LogInstance().EnableCategory(BCLog::NET);
    CConnman::Options options = QuietOptions();
    options.m_peer_connect_timeout = 1;
    CNode* node = nullptr;
    const SOCKET peer = StartWithPeer(options, &node);
    const NodeId id = node->GetId();
    EXPECT_TRUE(ClosedByNode(peer));
    EXPECT_TRUE(log.Contains(strprintf("socket no message in first 1 seconds, 0 0 from %d\n", id)));
}

TEST_F(SocketLoop, PeerWithoutHandshakeTimesOut)
{
    LogCapture log;
    LogInstance().EnableCategory(BCLog::NET);
    CConnman::Options options = QuietOptions();
    options.m_peer_connect_timeout = 1;
    CNode* node = nullptr;
    const SOCKET peer = StartWithPeer(options, &node);
    const NodeId id = node->GetId();
    ASSERT_TRUE(SendAll(peer, Frame("ping", Bytes(8, 0))));
    m_connman->PushMessage(node, CNetMsgMaker(INIT_PROTO_VERSION).Make(NetMsgType::VERACK));
    EXPECT_TRUE(ClosedByNode(peer));
    EXPECT_TRUE(log.Contains(strprintf("version handshake timeout from %d\n", id)));
}

// A mock time in the past moves the node's clock but not its sockets: a
// peer that keeps talking stays.
TEST_F(SocketLoop, MockTimeInThePastKeepsLivePeers)
{
    CConnman::Options options = QuietOptions();
    options.m_peer_connect_timeout = 1;
    CNode* node = nullptr;
    const SOCKET peer = StartWithPeer(options, &node);
    node->AddRef();  // kept alive even if the test fails
    node->fSuccessfullyConnected = true;
    SetMockTime(1000000);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds{3000};
    while (std::chrono::steady_clock::now() < end) {
        ASSERT_TRUE(SendAll(peer, Frame("ping", Bytes(8, 0))));
        m_connman->PushMessage(node, CNetMsgMaker(INIT_PROTO_VERSION).Make(NetMsgType::VERACK));
        RecvExactly(peer, 24);
        std::this_thread::sleep_for(std::chrono::milliseconds{200});
    }
    EXPECT_FALSE(node->fDisconnect);
    EXPECT_EQ(m_connman->GetNodeCount(CConnman::CONNECTIONS_ALL), 1u);
}


// ---------------------------------------------------------------------------
// Wake-ups: work handed to a waiting thread ends its wait at once. The limits
// of both waits are set far beyond the tests' own bound, so only a wake-up
// can deliver in time.

constexpr std::chrono::seconds LONG_WAIT{60};

class WakeUps : public SocketLoop
{
protected:
    void SetUp() override
    {
        SocketLoop::SetUp();
        m_before_start = [](CConnman& connman) { connman.TEST_SetWaitLimits(LONG_WAIT, LONG_WAIT); };
    }

    // A message with exactly these payload bytes.
    static CSerializedNetMsg Message(const std::string& type, const Bytes& payload)
    {
        CSerializedNetMsg msg;
        msg.m_type = type;
        msg.data = payload;
        return msg;
    }

    // Larger than a socket pair's buffer: PushMessage writes only a part.
    static Bytes LargePayload()
    {
        Bytes payload(4'000'000);
        for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7 + (i >> 16));
        return payload;
    }

    // One message through the loop: the socket thread has finished a pass
    // and waits again.
    void RoundTrip(SOCKET peer)
    {
        const size_t before = m_events.Count();
        ASSERT_TRUE(SendAll(peer, Frame("verack", {})));
        ASSERT_TRUE(WaitFor([&] { return m_events.Count() == before + 1; }));
    }
};

// The socket thread polls an idle peer for reading only. What the pushing
// thread could not write goes out without waiting for the poll to time out.
TEST_F(WakeUps, RestOfAPushedMessageLeavesAtOnce)
{
    CNode* node = nullptr;
    const SOCKET peer = StartWithPeer(QuietOptions(), &node);
    node->AddRef();  // kept alive even if the test fails
    RoundTrip(peer);

    const Bytes payload = LargePayload();
    m_connman->PushMessage(node, Message("tx", payload));
    {
        LOCK(node->cs_vSend);
        ASSERT_FALSE(node->vSendMsg.empty()) << "the socket took the whole message: nothing to show";
    }
    const Bytes expected = Frame("tx", payload);
    EXPECT_EQ(RecvExactly(peer, expected.size()), expected);
    EXPECT_TRUE(WaitFor([&] { return m_connman->GetTotalBytesSent() == expected.size(); }));
    node->Release();
}

// Messages queued behind a partly written one, more of them than one system
// call takes, arrive whole and in order, and every byte is counted once.
TEST_F(WakeUps, QueuedMessagesLeaveWholeAndInOrder)
{
    CNode* node = nullptr;
    const SOCKET peer = StartWithPeer(QuietOptions(), &node);
    node->AddRef();
    Bytes expected;
    auto push = [&](const std::string& type, const Bytes& payload) {
        m_connman->PushMessage(node, Message(type, payload));
        const Bytes frame = Frame(type, payload);
        expected.insert(expected.end(), frame.begin(), frame.end());
    };
    push("tx", LargePayload());
    // Empty payloads queue a header alone.
    for (int i = 0; i < 300; ++i) push(i % 3 == 0 ? "verack" : "ping", Bytes(i % 3 == 0 ? 0 : 1 + i % 97, i));
    EXPECT_EQ(RecvExactly(peer, expected.size()), expected);
    ASSERT_TRUE(WaitFor([&] { return m_connman->GetTotalBytesSent() == expected.size(); }));
    CNodeStats stats;
    node->copyStats(stats, {});
    EXPECT_EQ(stats.nSendBytes, expected.size());
    {
        LOCK(node->cs_vSend);
        EXPECT_TRUE(node->vSendMsg.empty());
        EXPECT_EQ(node->nSendSize, 0u);
        EXPECT_EQ(node->nSendOffset, 0u);
    }
    node->Release();
}

// A peer paused for reading is not polled for it; once the message handler
// has worked its queue down, reading resumes without waiting for the poll.
TEST_F(WakeUps, ReadingResumesAtOnceAfterAPause)
{
    CConnman::Options options = QuietOptions();
    options.nReceiveFloodSize = 1000;
    CNode* node = nullptr;
    const SOCKET peer = StartWithPeer(options, &node);
    node->AddRef();
    m_events.m_hold = true;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(SendAll(peer, Frame("tx", Bytes(600, i))));
    ASSERT_TRUE(WaitFor([&] { return node->fPauseRecv.load(); }));
    m_events.m_hold = false;
    m_connman->WakeMessageHandler();
    ASSERT_TRUE(WaitFor([&] { return m_events.Count() == 3; }));
    ASSERT_TRUE(SendAll(peer, Frame("verack", {})));
    EXPECT_TRUE(WaitFor([&] { return m_events.Count() == 4; }));
    node->Release();
}

// The message handler skips a peer whose send queue is over the limit and
// sleeps; when the socket thread has drained the queue, it serves the peer
// again without waiting for its sleep to end.
TEST_F(WakeUps, MessageHandlerResumesWhenTheSendQueueDrains)
{
    CConnman::Options options = QuietOptions();
    options.nSendBufferMaxSize = 1000;
    CNode* node = nullptr;
    const SOCKET peer = StartWithPeer(options, &node);
    node->AddRef();
    m_events.m_hold = true;
    ASSERT_TRUE(SendAll(peer, Frame("ping", Bytes(8, 3))));
    ASSERT_TRUE(WaitFor([&] {
        LOCK(node->cs_vProcessMsg);
        return node->vProcessMsg.size() == 1;
    }));
    const Bytes payload = LargePayload();
    m_connman->PushMessage(node, Message("tx", payload));
    ASSERT_TRUE(node->fPauseSend);
    // The handler looks, finds the peer paused and goes back to sleep.
    const size_t send_calls = m_events.m_send_calls;
    m_events.m_hold = false;
    m_connman->WakeMessageHandler();
    ASSERT_TRUE(WaitFor([&] { return m_events.m_send_calls > send_calls; }));
    EXPECT_EQ(m_events.Count(), 0u);

    const Bytes expected = Frame("tx", payload);
    EXPECT_EQ(RecvExactly(peer, expected.size()), expected);
    EXPECT_TRUE(WaitFor([&] { return m_events.Count() == 1; }));
    EXPECT_FALSE(node->fPauseSend);
    node->Release();
}

// Stopping ends the socket thread's wait at once.
TEST_F(WakeUps, StopEndsTheWaits)
{
    const SOCKET peer = StartWithPeer(QuietOptions());
    RoundTrip(peer);
    const auto begin = std::chrono::steady_clock::now();
    StopConnman();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, LONG_WAIT / 2);
}

}  // namespace
