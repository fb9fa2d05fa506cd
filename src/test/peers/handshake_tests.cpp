// The version handshake and feature negotiation, the message loop's order of
// checks, misbehaviour and discouragement, and the per-peer records'
// lifecycle.
#include <test/peers/peers_test_util.h>

#include <netmessagemaker.h>
#include <util/settings.h>
#include <util/system.h>
#include <util/time.h>

#include <gtest/gtest.h>

namespace peers_test {
namespace {

using HandshakeTest = PeersFixture;

// The fields stand in the order in which they are read off the wire; swapping them here would not
// change the parsing, which names them one by one.
struct SendCmpct {
    bool announce;
    uint64_t version;
};

// Reads a one-byte flag, then an eight-byte number. The stream throws when it runs out of bytes,
// so a truncated message fails the calling test instead of passing as version 0.
SendCmpct ReadSendCmpct(const SentMsg& msg)
{
    SendCmpct out{};
    CDataStream s = msg.Stream();
    s >> out.announce >> out.version;
    return out;
}

// What an inbound peer of each protocol version gets after its "version",
// and after its "verack".
TEST_F(HandshakeTest, InboundHandshakeMessagesByVersion)
{
    // Both lists are compared whole, so order and repeats count: a missing, extra or moved message
    // fails the row.
    struct Case {
        int version;
        std::vector<std::string> after_version;
        std::vector<std::string> after_verack;
    };
    // Neighbouring rows bracket a change of behaviour. From 70014 down to 70013 the three
    // "sendcmpct" go; at 70012 "alert" appears; at 70011 "sendheaders" goes too, leaving nothing
    // to send after "verack".
    const std::vector<Case> cases{
        {70016, {"version", "wtxidrelay", "sendaddrv2", "verack"}, {"sendheaders", "sendcmpct", "sendcmpct", "sendcmpct"}},
        {70015, {"version", "verack"}, {"sendheaders", "sendcmpct", "sendcmpct", "sendcmpct"}},
        {70014, {"version", "verack"}, {"sendheaders", "sendcmpct", "sendcmpct", "sendcmpct"}},
        {70013, {"version", "verack"}, {"sendheaders"}},
        {70012, {"version", "verack", "alert"}, {"sendheaders"}},
        {70011, {"version", "verack", "alert"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        CNode* peer = AddPeer(ConnectionType::INBOUND);
        EXPECT_TRUE(Sent(peer).empty()) << "an inbound peer hears nothing before its own version";

        Receive(peer, NetMsgType::VERSION, VersionPayload(c.version, FULL_PEER_SERVICES, GetTime()));
        // Reading the sent messages also empties the list, so the result is kept for the two loops
        // below, and the read after "verack" sees nothing from this stage.
        const std::vector<SentMsg> after_version = Sent(peer);
        std::vector<std::string> types;
        for (const SentMsg& m : after_version) types.push_back(m.type);
        EXPECT_EQ(types, c.after_version);
        for (const SentMsg& m : after_version) {
            if (m.type == "alert") {
                EXPECT_EQ(m.payload.size(), 164u);
            }
            if (m.type == "version") {
                // Our version, our services, and the relay flag last.
                CDataStream s = m.Stream(INIT_PROTO_VERSION);
                // Despite its name this is the number our node sent, since the message being
                // parsed is our own; hence the comparison with PROTOCOL_VERSION.
                int their_version;
                uint64_t services;
                s >> their_version >> services;
                EXPECT_EQ(their_version, PROTOCOL_VERSION);
                EXPECT_EQ(services, static_cast<uint64_t>(NODE_SERVICES));
                // The flag is one byte at the very end, so it can be checked without parsing the
                // variable-length fields before it.
                EXPECT_EQ(m.payload.back(), 1) << "we relay transactions";
            }
        }

        Receive(peer, NetMsgType::VERACK);
        const std::vector<SentMsg> after_verack = Sent(peer);
        // The vector is reused; without clearing it, the names from the first stage would precede
        // those of the second.
        types.clear();
        for (const SentMsg& m : after_verack) types.push_back(m.type);
        EXPECT_EQ(types, c.after_verack);
        // Compact-block versions offered best first, none asking for
        // high-bandwidth announcements.
        std::vector<uint64_t> cmpct_versions;
        for (const SentMsg& m : after_verack) {
            if (m.type != "sendcmpct") continue;
            const SendCmpct sc = ReadSendCmpct(m);
            EXPECT_FALSE(sc.announce);
            cmpct_versions.push_back(sc.version);
        }
        // Versions below 70014 get no "sendcmpct", so an empty list is legitimate here. The skip
        // hides no lost message, because the comparison with after_verack has already fixed how
        // many there must be.
        if (!cmpct_versions.empty()) {
            EXPECT_EQ(cmpct_versions, (std::vector<uint64_t>{3, 2, 1}));
        }
        EXPECT_TRUE(peer->fSuccessfullyConnected);
    }
}

// Our services decide which compact-block versions we offer.
TEST_F(HandshakeTest, SendCmpctOffersFollowOurServices)
{
    // The last argument sets the services of our side. The peer itself announces
    // FULL_PEER_SERVICES below, so the absence of version 3 can only come from what we lack.
    CNode* witness_only = AddPeer(ConnectionType::INBOUND, PF_NONE, CAddress(), ServiceFlags(NODE_NETWORK | NODE_WITNESS));
    Receive(witness_only, NetMsgType::VERSION, VersionPayload(PROTOCOL_VERSION, FULL_PEER_SERVICES, GetTime()));
    // Throws away the replies to "version", leaving just the ones to "verack" for the loop.
    Sent(witness_only);
    Receive(witness_only, NetMsgType::VERACK);
    std::vector<uint64_t> versions;
    for (const SentMsg& m : Sent(witness_only)) {
        if (m.type == "sendcmpct") versions.push_back(ReadSendCmpct(m).version);
    }
    EXPECT_EQ(versions, (std::vector<uint64_t>{2, 1}));
}

// An automatic outbound peer must serve the extension block; a peer we
// connected to by hand, or one that connected to us, need not.
TEST_F(HandshakeTest, OutboundPeerWithoutExtensionBlockIsDropped)
{
    // The flag dropped says whether the peer is marked for disconnection once its "version" has
    // been handled.
    struct Case {
        ConnectionType type;
        ServiceFlags services;
        bool dropped;
    };
    const ServiceFlags no_zode = ServiceFlags(NODE_NETWORK | NODE_WITNESS);
    // The last row is the control: the same connection type as the first, but with full services,
    // stays connected. That ties the drop to the services and not to the type.
    const std::vector<Case> cases{
        {ConnectionType::OUTBOUND_FULL_RELAY, no_zode, true},
        {ConnectionType::BLOCK_RELAY, no_zode, true},
        {ConnectionType::ADDR_FETCH, no_zode, true},
        {ConnectionType::MANUAL, no_zode, false},
        {ConnectionType::INBOUND, no_zode, false},
        {ConnectionType::FEELER, no_zode, true /* a feeler always ends after "version" */},
        {ConnectionType::OUTBOUND_FULL_RELAY, FULL_PEER_SERVICES, false},
    };
    for (const Case& c : cases) {
        // A new capture for each row, so that a line logged for an earlier peer cannot satisfy the
        // check for this one.
        LogCapture log;
        CNode* peer = AddPeer(c.type);
        Receive(peer, NetMsgType::VERSION, VersionPayload(PROTOCOL_VERSION, c.services, GetTime()));
        EXPECT_EQ(peer->fDisconnect.load(), c.dropped) << static_cast<int>(c.type);
        const bool service_line = LogHas(log, "does not offer the expected services");
        // The disconnect flag alone cannot tell why a peer goes. The log line separates the
        // service check from the feeler's normal end, and must also be absent for peers that stay.
        EXPECT_EQ(service_line, c.dropped && c.type != ConnectionType::FEELER) << static_cast<int>(c.type);
    }
}

// The fields after the receiver address are optional: leaving them out must give a height of -1,
// an empty user agent and transaction relay switched on, not a failed message.
TEST_F(HandshakeTest, VersionEndingAfterReceiverAddressTakesDefaults)
{
    CNode* peer = AddPeer(ConnectionType::INBOUND);
    // Version, services, time and the receiver address only.
    std::vector<uint8_t> payload;
    // The constructor of this temporary does all the writing, from position 0 of the vector. The
    // argument types fix the layout, so the services are cast to eight bytes, and
    // INIT_PROTO_VERSION makes the address serialize without a timestamp, as "version" requires.
    CVectorWriter{SER_NETWORK, INIT_PROTO_VERSION, payload, 0, PROTOCOL_VERSION,
                  static_cast<uint64_t>(FULL_PEER_SERVICES), GetTime(), CAddress(CService(), NODE_NONE)};
    Receive(peer, NetMsgType::VERSION, payload);

    EXPECT_FALSE(peer->fDisconnect);
    EXPECT_EQ(peer->nVersion, PROTOCOL_VERSION);
    EXPECT_EQ(peer->nStartingHeight, -1);
    EXPECT_EQ(WITH_LOCK(peer->cs_SubVer, return peer->cleanSubVer), "");
    EXPECT_TRUE(WITH_LOCK(peer->m_tx_relay->cs_filter, return peer->m_tx_relay->fRelayTxes));
    // A reply shows that the handler ran to its answer and did not stop at the missing fields.
    EXPECT_FALSE(Sent(peer).empty());
}

// Tests both sides of the limit: 257 bytes make the read throw, which abandons that message but
// neither scores nor disconnects the peer, while 256 bytes are stored in full.
TEST_F(HandshakeTest, UserAgentOfMoreThan256BytesFailsTheMessageOnly)
{
    LogCapture log;
    CNode* peer = AddPeer(ConnectionType::INBOUND);
    Receive(peer, NetMsgType::VERSION,
            VersionPayload(PROTOCOL_VERSION, FULL_PEER_SERVICES, GetTime(), 7, 1, true, std::string(257, 'a')));
    EXPECT_TRUE(LogHas(log, "String length limit exceeded"));
    EXPECT_EQ(Score(peer), 0) << "a malformed message costs nothing";
    EXPECT_FALSE(peer->fDisconnect);

    // 256 bytes are fine.
    CNode* other = AddPeer(ConnectionType::INBOUND);
    Receive(other, NetMsgType::VERSION,
            VersionPayload(PROTOCOL_VERSION, FULL_PEER_SERVICES, GetTime(), 8, 1, true, std::string(256, 'a')));
    // The text is all plain letters, so cleaning removes nothing and the stored length equals the
    // length sent.
    EXPECT_EQ(WITH_LOCK(other->cs_SubVer, return other->cleanSubVer).size(), 256u);
}

// The order of the checks of the message loop: before "version" only
// "version" counts, between "version" and "verack" only the negotiation.
TEST_F(HandshakeTest, MessagesOutsideTheirStage)
{
    LogCapture log;
    CNode* peer = AddPeer(ConnectionType::INBOUND);

    // Before "version" a stray message costs one point and gets no answer.
    Receive(peer, NetMsgType::PING, Payload(0, uint64_t{42}));
    EXPECT_EQ(Score(peer), 1);
    EXPECT_TRUE(Sent(peer).empty()) << "no pong before the handshake";

    Receive(peer, NetMsgType::VERSION, VersionPayload(PROTOCOL_VERSION, FULL_PEER_SERVICES, GetTime()));
    // Clears our handshake replies, otherwise the check for no pong below would find them.
    Sent(peer);
    Receive(peer, NetMsgType::PING, Payload(0, uint64_t{43}));
    EXPECT_TRUE(LogHas(log, "Unsupported message \"ping\" prior to verack from peer="));
    // Still the one point from the first ping: at this stage an early message is logged and
    // ignored, without a penalty.
    EXPECT_EQ(Score(peer), 1);
    EXPECT_TRUE(Sent(peer).empty());

    // A second "version" costs another point, 1 + 1 = 2, whether or not "verack" has arrived.
    Receive(peer, NetMsgType::VERSION, VersionPayload(PROTOCOL_VERSION, FULL_PEER_SERVICES, GetTime()));
    EXPECT_EQ(Score(peer), 2) << "redundant version message";
    EXPECT_TRUE(LogHas(log, "redundant version message"));

    Receive(peer, NetMsgType::VERACK);
    Sent(peer);
    // Unknown commands are logged and skipped, so a peer speaking a newer protocol keeps its
    // connection.
    Receive(peer, "nonsense");
    EXPECT_TRUE(LogHas(log, "Unknown command \"nonsense\" from peer="));
    EXPECT_FALSE(peer->fDisconnect);

    // Negotiation after "verack" ends the connection.
    Receive(peer, NetMsgType::WTXIDRELAY);
    EXPECT_TRUE(peer->fDisconnect);
    // A second peer is needed because the first is already marked for disconnection, which would
    // hide whether "sendaddrv2" has the same effect.
    CNode* other = AddPeer(ConnectionType::INBOUND);
    Handshake(other);
    Receive(other, NetMsgType::SENDADDRV2);
    EXPECT_TRUE(other->fDisconnect);
}

TEST_F(HandshakeTest, MalformedPayloadIsLoggedAndTheNextMessageRuns)
{
    LogCapture log;
    CNode* peer = AddPeer(ConnectionType::INBOUND);
    Handshake(peer);
    // A truncated ping: four bytes of an eight-byte nonce.
    Receive(peer, NetMsgType::PING, {1, 2, 3, 4});
    // The line names the message and its size, 4 bytes, where reading the nonce needs 8. The
    // exception is caught per message, so the peer keeps its connection and a score of 0.
    EXPECT_TRUE(LogHas(log, "ProcessMessages(ping, 4 bytes): Exception"));
    EXPECT_EQ(Score(peer), 0);
    EXPECT_TRUE(Sent(peer).empty());

    Receive(peer, NetMsgType::PING, Payload(0, uint64_t{99}));
    const std::vector<SentMsg> sent = Sent(peer);
    // Asserted rather than expected, since the lines below index the first element and would read
    // past an empty vector.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, "pong");
    // A pong returns the nonce of the ping, so the payloads match byte for byte; 99 also shows
    // that nothing of the truncated ping was carried over.
    EXPECT_EQ(sent[0].payload, Payload(0, uint64_t{99}));
}

TEST_F(HandshakeTest, OneMessagePerCall)
{
    CNode* peer = AddPeer(ConnectionType::INBOUND);
    Handshake(peer);
    {
        // The three pings are queued directly, under the queue's lock, so that all are waiting
        // before the first is processed. The inner scope releases the lock before processing
        // starts.
        LOCK(peer->cs_vProcessMsg);
        for (int i = 0; i < 3; i++) {
            CNetMessage msg(CDataStream(Payload(0, uint64_t(i + 1)), SER_NETWORK, PROTOCOL_VERSION));
            msg.m_command = NetMsgType::PING;
            // The payload is one eight-byte nonce; the raw size adds the 24-byte message header,
            // giving 32.
            msg.m_message_size = 8;
            msg.m_raw_message_size = 32;
            // The queue's size is counted by hand because the normal receive path is bypassed.
            // Processing subtracts the same amount per message, which is why the total must be
            // back at zero at the end.
            peer->nProcessQueueSize += msg.m_memory_usage;
            peer->vProcessMsg.push_back(std::move(msg));
        }
    }
    // The result says whether more messages wait: two are left after the first call, one after the
    // second, none after the third.
    EXPECT_TRUE(ProcessOnce(peer));
    EXPECT_TRUE(ProcessOnce(peer));
    EXPECT_FALSE(ProcessOnce(peer));
    EXPECT_EQ(SentTypes(peer), (std::vector<std::string>{"pong", "pong", "pong"}));
    EXPECT_EQ(WITH_LOCK(peer->cs_vProcessMsg, return peer->nProcessQueueSize), 0u);
}

TEST_F(HandshakeTest, DropMessagesTest)
{
    // Must be set before the message arrives, since it is consulted while messages are being
    // processed.
    gArgs.ForceSetArg("-dropmessagestest", "1");
    LogCapture log;
    CNode* peer = AddPeer(ConnectionType::INBOUND);
    Receive(peer, NetMsgType::VERSION, VersionPayload(PROTOCOL_VERSION, FULL_PEER_SERVICES, GetTime()));
    EXPECT_TRUE(LogHas(log, "dropmessagestest DROPPING RECV MESSAGE"));
    // Zero is the value from before any handshake: the message was discarded before its handler
    // could store a version.
    EXPECT_EQ(peer->nVersion, 0);
    EXPECT_TRUE(Sent(peer).empty());
    // The setting is global and would make later tests lose their messages. It is stored without
    // the leading dash. The checks above are all EXPECT, which do not leave the function, so this
    // line is reached even when one fails.
    gArgs.LockSettings([](util::Settings& settings) { settings.forced_settings.erase("dropmessagestest"); });
}

TEST_F(HandshakeTest, FeeFilter)
{
    LogCapture log;
    CNode* peer = AddPeer(ConnectionType::INBOUND);
    Handshake(peer);
    Receive(peer, NetMsgType::FEEFILTER, Payload(0, CAmount{1000}));
    EXPECT_EQ(WITH_LOCK(peer->m_tx_relay->cs_feeFilter, return peer->m_tx_relay->minFeeFilter), 1000);
    EXPECT_EQ(LogCount(log, "received: feefilter of"), 1);

    // The two values lie just outside the money range, one at each end. A rejected value must
    // leave the earlier 1000 in place rather than reset or clamp it.
    for (const CAmount bad : {CAmount{-1}, MAX_MONEY + 1}) {
        Receive(peer, NetMsgType::FEEFILTER, Payload(0, bad));
        EXPECT_EQ(WITH_LOCK(peer->m_tx_relay->cs_feeFilter, return peer->m_tx_relay->minFeeFilter), 1000);
    }
    EXPECT_EQ(LogCount(log, "received: feefilter of"), 1) << "values outside the money range pass silently";
}

// 100 points: only a peer at a routable address without protection is
// discouraged; a local one is dropped, noban and manual peers stay.
TEST_F(HandshakeTest, DiscouragementByKindOfPeer)
{
    // The two flags are separate because a peer can be dropped without its address being
    // remembered, as the local one is. The text in line must be logged exactly once.
    struct Case {
        const char* name;
        ConnectionType type;
        NetPermissionFlags permissions;
        CAddress addr;
        bool disconnected;
        bool discouraged;
        const char* line;
    };
    const CAddress local(LookupNumeric("127.0.0.1", 18884), FULL_PEER_SERVICES);
    // The rows use different addresses because discouragement is looked up by address; a shared
    // one would make the protected peers look discouraged after the first row.
    const std::vector<Case> cases{
        {"routable", ConnectionType::INBOUND, PF_NONE, PeerAddress(1001), true, true, "Disconnecting and discouraging peer"},
        {"local", ConnectionType::INBOUND, PF_NONE, local, true, false,
         "Warning: disconnecting but not discouraging local peer"},
        {"noban", ConnectionType::INBOUND, PF_NOBAN, PeerAddress(1002), false, false, "Warning: not punishing noban peer"},
        {"manual", ConnectionType::MANUAL, PF_NONE, PeerAddress(1003), false, false,
         "Warning: not punishing manually connected peer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        CNode* peer = AddPeer(c.type, c.permissions, c.addr);
        Handshake(peer);
        // Five oversized inventories at 20 points each.
        const std::vector<CInv> too_many(50001, CInv(MSG_TX, uint256::ONE));
        // One entry over the limit of 50000 makes the whole message an offence: 4 x 20 = 80
        // points, still short of the threshold.
        for (int i = 0; i < 4; i++) Receive(peer, NetMsgType::INV, Payload(0, too_many));
        EXPECT_EQ(Score(peer), 80);
        // The punishment is carried out in the send step, not when points are added, so this step
        // has to run for the check below to mean anything.
        SendStep(peer);
        EXPECT_FALSE(peer->fDisconnect) << "99 points or fewer change nothing";
        Receive(peer, NetMsgType::INV, Payload(0, too_many));
        EXPECT_EQ(Score(peer), 100);
        EXPECT_TRUE(LogHas(log, "DISCOURAGE THRESHOLD EXCEEDED: inv message size = 50001"));
        // The score has just reached 100; now the same step acts on it, and the kind of peer
        // decides the outcome.
        SendStep(peer);
        EXPECT_EQ(peer->fDisconnect.load(), c.disconnected);
        EXPECT_EQ(Banman().IsDiscouraged(peer->addr), c.discouraged);
        EXPECT_EQ(LogCount(log, c.line), 1);
        // Peers that stay connected can still earn points. A redundant "version" brings 101, which
        // is above the threshold too, so a repeated warning would show up as a count of 2.
        if (!c.disconnected) {
            // A later point is logged only; the flag is not raised again.
            Receive(peer, NetMsgType::VERSION, VersionPayload(PROTOCOL_VERSION, FULL_PEER_SERVICES, GetTime()));
            EXPECT_EQ(Score(peer), 101);
            SendStep(peer);
            EXPECT_EQ(LogCount(log, c.line), 1);
        }
    }
}

TEST_F(HandshakeTest, StatisticsOfUnknownPeers)
{
    CNodeStateStats stats;
    // A marker that differs from the -1 expected later, so both an untouched record and a filled
    // one can be recognized.
    stats.nSyncHeight = 7;
    EXPECT_FALSE(GetNodeStateStats(12345, stats));
    EXPECT_EQ(stats.nSyncHeight, 7) << "an unknown peer leaves the record untouched";

    CNode* peer = AddPeer(ConnectionType::INBOUND);
    Handshake(peer);
    EXPECT_TRUE(GetNodeStateStats(peer->GetId(), stats));
    // The marker 7 has been overwritten. After a bare handshake no block is known to be shared
    // with the peer, and -1 stands for that.
    EXPECT_EQ(stats.nSyncHeight, -1);
    EXPECT_EQ(stats.nCommonHeight, -1);
    EXPECT_EQ(stats.m_misbehavior_score, 0);
}

// Whether the address manager learns that we were connected: only after a
// completed outbound handshake without misbehaviour, and never for a
// block-relay-only connection, which we keep secret.
TEST_F(HandshakeTest, FinalizeReportsGoodConnectionsOnly)
{
    struct Case {
        const char* name;
        ConnectionType type;
        bool handshake;
        bool misbehave;
        bool update;
    };
    const std::vector<Case> cases{
        {"outbound", ConnectionType::OUTBOUND_FULL_RELAY, true, false, true},
        {"block-relay", ConnectionType::BLOCK_RELAY, true, false, false},
        {"manual", ConnectionType::MANUAL, true, false, true},
        {"inbound", ConnectionType::INBOUND, true, false, false},
        {"no handshake", ConnectionType::OUTBOUND_FULL_RELAY, false, false, false},
        {"misbehaved", ConnectionType::OUTBOUND_FULL_RELAY, true, true, false},
    };
    // The id also serves to derive the address, and it goes up by one per row so that no two nodes
    // share either.
    NodeId id = 5000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Outside the connection manager, so that the test finalizes it.
        auto node = std::make_unique<CNode>(id, NODE_SERVICES, 1, INVALID_SOCKET, PeerAddress(static_cast<int>(id)), 0,
                                            id, CAddress(), "", c.type);
        ++id;
        // Creates the per-peer records that the handshake and the scoring work on, so it must come
        // before any message.
        Peerman().InitializeNode(node.get());
        if (c.handshake) Handshake(node.get());
        // Adds a single point, far below the threshold: any score above zero is enough to withhold
        // the update.
        if (c.misbehave) Receive(node.get(), NetMsgType::VERSION, VersionPayload(PROTOCOL_VERSION, FULL_PEER_SERVICES, GetTime()));
        // Starts as the opposite of the expected result, so the check passes only if FinalizeNode
        // really writes the value, for false as well as for true.
        bool update = !c.update;
        Peerman().FinalizeNode(*node, update);
        EXPECT_EQ(update, c.update);
        CNodeStateStats stats;
        // The node object still exists here and can give its id, but its records are gone, so the
        // lookup fails as for a peer never seen.
        EXPECT_FALSE(GetNodeStateStats(node->GetId(), stats));
    }
}

}  // namespace
}  // namespace peers_test
