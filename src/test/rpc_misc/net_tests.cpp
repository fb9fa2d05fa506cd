// The network commands over a connection manager with hand-made peers and
// no threads, and a ban manager writing into a temporary directory.

#include <test/rpc_misc/rpc_misc_test_util.h>

#include <banman.h>
#include <chainparams.h>
#include <chainparamsbase.h>
#include <net.h>
#include <netbase.h>
#include <node/context.h>
#include <protocol.h>
#include <test/util/idle_net_events.h>
#include <util/system.h>
#include <util/time.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using rpc_misc_test::Call;
using rpc_misc_test::NoNode;
using rpc_misc_test::Outcome;

namespace {

using test::IdleEvents;

// Fixture for the network commands. Each test gets its own data directory, ban manager and
// connection manager; no thread is started and the peers have no socket, so a flag that a command
// sets on a peer stays as it was set until the test reads it. The clock, the selected chain and
// the data directory are state of the whole process, so they are set on the way in and put back on
// the way out.
class NetCommands : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The random part of the name keeps tests that run side by side from reading each other's
        // ban list.
        m_dir = fs::temp_directory_path() / fs::unique_path("qrv_rpc_net_%%%%-%%%%-%%%%");
        fs::create_directories(m_dir);
        gArgs.ForceSetArg("-datadir", m_dir.string());
        SelectParams(CBaseChainParams::REGTEST);
        // The data directory path is cached once it has been looked up. Without this a path found
        // by an earlier test would stay in use despite the new -datadir.
        ClearDatadirCache();
        SetMockTime(0);

        m_node.banman = std::make_unique<BanMan>(m_dir / "banlist.dat", nullptr, DEFAULT_MISBEHAVING_BANTIME);
        m_node.connman = std::make_unique<CConnman>(1, 2);
        CConnman::Options options;
        options.nMaxConnections = 125;
        // With a limit of zero this kind is at capacity without a single peer, which is what
        // AddConnection relies on for its first check.
        options.m_max_outbound_full_relay = 0;  // every full-relay slot taken
        options.m_max_outbound_block_relay = 2;
        options.m_msgproc = &m_events;
        // This is a plain pointer; m_node keeps the ownership, so the ban manager has to outlive
        // the connection manager.
        options.m_banman = m_node.banman.get();
        m_node.connman->Init(options);
    }

    void TearDown() override
    {
        // The connection manager goes first because it was given plain pointers to the ban manager
        // and to m_events.
        m_node.connman.reset();
        m_node.banman.reset();
        // Bans leaves a fixed clock behind and AddConnection leaves the main network selected.
        // Both would leak into the next test of the process.
        SetMockTime(0);
        SelectParams(CBaseChainParams::REGTEST);
        ClearDatadirCache();
        // The directory goes last, since the ban manager writes its list there when it is
        // destroyed.
        fs::remove_all(m_dir);
    }

    // Adds a peer of the given kind without any network traffic: the socket is invalid and the
    // address is parsed as numbers, with no lookup. The raw pointer is handed to the connection
    // manager, so a test may read and change the peer but must not delete it.
    CNode* AddPeer(NodeId id, ConnectionType type, const std::string& ip, uint16_t port, bool connected = true)
    {
        CNode* node = new CNode(id, NODE_NETWORK, 0, INVALID_SOCKET, CAddress(LookupNumeric(ip, port), NODE_NONE), 0, 0,
                                CAddress(), "", type);
        // No version handshake ever runs here, so its outcome is set by hand. The ping command
        // looks at this flag.
        node->fSuccessfullyConnected = connected;
        m_node.connman->TEST_AddNode(node);
        return node;
    }

    // Runs a command against the fixture's node. The context refers to m_node itself, so a manager
    // that a test replaces, as Bans does, is seen by the next call.
    Outcome Run(const std::string& method, const std::string& params = "[]")
    {
        return Call(util::Ref{m_node}, method, params);
    }

    fs::path m_dir;
    // Declared before m_node and so destroyed after it, because the connection manager holds a
    // pointer to it.
    IdleEvents m_events;
    NodeContext m_node;
};

// Tells two states apart: a node context whose managers are null, and no node context at all. The
// first gives an error that names the missing part, the second the general internal error -32603.
TEST_F(NetCommands, WithoutConnectionOrBanManager)
{
    NodeContext bare;
    const util::Ref context{bare};
    // The parameters are well formed for each command, so the error comes from the absent manager
    // and not from a check of the arguments.
    for (const auto& [method, params] : std::vector<std::pair<std::string, std::string>>{
             {"getconnectioncount", "[]"},
             {"ping", "[]"},
             {"getpeerinfo", "[]"},
             {"addnode", "[\"1.2.3.4\",\"add\"]"},
             {"disconnectnode", "[\"1.2.3.4\"]"},
             {"getaddednodeinfo", "[]"},
             {"getnettotals", "[]"},
             {"setnetworkactive", "[true]"},
             {"getnodeaddresses", "[]"},
             {"addconnection", "[\"1.2.3.4:1\",\"feeler\"]"},
             {"addpeeraddress", "[\"1.2.3.4\",1]"},
         }) {
        SCOPED_TRACE(method);
        const Outcome out = Call(context, method, params);
        EXPECT_EQ(out.code(), -31);
        EXPECT_EQ(out.message(), "Error: Peer-to-peer functionality missing or disabled");
        EXPECT_EQ(Call(NoNode(), method, params).code(), -32603) << "Node context not found";
    }
    // The ban commands look for the ban manager and report its absence with an error of their own.
    for (const auto& [method, params] : std::vector<std::pair<std::string, std::string>>{
             {"setban", "[\"1.2.3.4\",\"add\"]"}, {"listbanned", "[]"}, {"clearbanned", "[]"}}) {
        const Outcome out = Call(context, method, params);
        EXPECT_EQ(out.code(), -20) << method;
        EXPECT_EQ(out.message(), "Error: Ban database not loaded");
    }
    // Network information leaves out what only a connection manager knows.
    const Outcome info = Call(context, "getnetworkinfo");
    // Unlike the commands above, this one succeeds without a connection manager and drops the keys
    // it cannot fill, so a caller has to test for their presence.
    ASSERT_TRUE(info.ok()) << info.message();
    for (const char* key : {"localservices", "localservicesnames", "networkactive", "connections", "connections_in",
                            "connections_out"}) {
        EXPECT_FALSE(info.result.exists(key)) << key;
    }
}

TEST_F(NetCommands, PeerInfoAndPing)
{
    EXPECT_EQ(Run("getpeerinfo").result.write(), "[]");
    EXPECT_EQ(Run("getconnectioncount").result.get_int(), 0);

    CNode* in = AddPeer(7, ConnectionType::INBOUND, "1.2.3.4", 18884);
    // The peer was made with no services of its own; this stands for what its version message
    // would have announced.
    in->nServices = ServiceFlags(NODE_NETWORK | NODE_ZODE);
    // This peer serves two checks: its kind makes relaytxes false, and its unfinished handshake
    // makes ping pass it by.
    CNode* pending = AddPeer(8, ConnectionType::BLOCK_RELAY, "5.6.7.8", 18884, /* connected */ false);

    // The count includes the peer whose handshake is still open.
    EXPECT_EQ(Run("getconnectioncount").result.get_int(), 2);
    const Outcome info = Run("getpeerinfo");
    ASSERT_TRUE(info.ok()) << info.message();
    ASSERT_EQ(info.result.size(), 2u);
    const UniValue& peer = info.result[0];
    EXPECT_EQ(peer["id"].get_int(), 7);
    // The flags are written as 16 hex digits: NODE_NETWORK is bit 0 and NODE_ZODE bit 24, so 0x1 +
    // 0x1000000 gives 1000001 behind nine zeros.
    EXPECT_EQ(peer["services"].get_str(), "0000000001000001");
    EXPECT_EQ(peer["servicesnames"].write(), "[\"NETWORK\",\"ZODE\"]");
    EXPECT_TRUE(peer["inbound"].get_bool());
    EXPECT_EQ(peer["connection_type"].get_str(), "inbound");
    EXPECT_EQ(peer["network"].get_str(), "ipv4");
    EXPECT_EQ(peer["bytessent_per_msg"].write(), "{}");
    EXPECT_EQ(peer["bytesrecv_per_msg"].write(), "{}");
    EXPECT_EQ(peer["permissions"].write(), "[]");
    // Optional keys are left out instead of carrying a placeholder. No ping has been measured, for
    // instance, so there is no pingtime to report.
    for (const char* absent : {"pingtime", "minping", "pingwait", "addrlocal", "mapped_as", "addnode", "banscore",
                               "whitelisted"}) {
        EXPECT_FALSE(peer.exists(absent)) << absent;
    }
    // Keys come in their documented order.
    const std::vector<std::string> keys = peer.getKeys();
    EXPECT_EQ(keys.front(), "id");
    EXPECT_EQ(keys.back(), "connection_type");
    // Entries follow the order in which the peers were added, so index 1 is peer 8.
    EXPECT_EQ(info.result[1]["connection_type"].get_str(), "block-relay-only");
    EXPECT_FALSE(info.result[1]["relaytxes"].get_bool());

    // Only peers whose handshake is done are asked to ping.
    EXPECT_TRUE(Run("ping").result.isNull());
    // The command only raises a flag on the peer; message processing would send the ping later. As
    // nothing processes messages here, the flag can still be read.
    EXPECT_TRUE(in->fPingQueued);
    EXPECT_FALSE(pending->fPingQueued);

    for (const char* method : {"getpeerinfo", "getconnectioncount", "ping"}) {
        EXPECT_EQ(Run(method, "[1]").code(), -1) << "any argument gives the help text";
    }
}

TEST_F(NetCommands, AddedNodes)
{
    EXPECT_EQ(Run("getaddednodeinfo").result.write(), "[]");
    // Asking for one particular node that was never added is an error, while asking for the whole
    // list gives an empty array.
    EXPECT_EQ(Run("getaddednodeinfo", "[\"1.2.3.4\"]").code(), -24);

    EXPECT_TRUE(Run("addnode", "[\"1.2.3.4\",\"add\"]").ok());
    EXPECT_TRUE(Run("addnode", "[\"1.2.3.4:18884\",\"add\"]").ok()) << "texts, not addresses, are compared";
    const Outcome twice = Run("addnode", "[\"1.2.3.4\",\"add\"]");
    EXPECT_EQ(twice.code(), -23);
    EXPECT_EQ(twice.message(), "Error: Node already added");
    // The command word is case-sensitive and required. A wrong or missing one gives -1 and leaves
    // the list unchanged.
    for (const char* bad : {"[\"1.2.3.4\",\"Add\"]", "[\"1.2.3.4\",\"ONETRY\"]", "[\"1.2.3.4\"]"}) {
        EXPECT_EQ(Run("addnode", bad).code(), -1) << bad;
    }

    // A connected peer at the added address shows in its entry.
    AddPeer(3, ConnectionType::MANUAL, "1.2.3.4", 18884);
    const Outcome all = Run("getaddednodeinfo");
    ASSERT_EQ(all.result.size(), 2u);
    // A node argument narrows the answer to the entry with that text, one of the two.
    const Outcome one = Run("getaddednodeinfo", "[\"1.2.3.4:18884\"]");
    ASSERT_EQ(one.result.size(), 1u);
    EXPECT_TRUE(one.result[0]["connected"].get_bool());
    // A manual connection was opened from this side, so it is reported as outbound.
    EXPECT_EQ(one.result[0]["addresses"].write(), "[{\"address\":\"1.2.3.4:18884\",\"connected\":\"outbound\"}]");

    EXPECT_TRUE(Run("addnode", "[\"1.2.3.4\",\"remove\"]").ok());
    const Outcome again = Run("addnode", "[\"1.2.3.4\",\"remove\"]");
    EXPECT_EQ(again.code(), -24);
    EXPECT_EQ(again.message(), "Error: Node could not be removed. It has not been added previously.");

    // A one-shot attempt is never listed and answers null.
    EXPECT_TRUE(Run("addnode", "[\"9.9.9.9\",\"onetry\"]").result.isNull());
    EXPECT_EQ(Run("getaddednodeinfo").result.size(), 1u);
}

// A peer is named either by address or by id. Giving neither or both is a parameter error
// (-32602), checked before any lookup; a well-formed request that matches no peer gives -29.
TEST_F(NetCommands, DisconnectNodeArguments)
{
    CNode* a = AddPeer(1, ConnectionType::INBOUND, "1.1.1.1", 1);
    CNode* b = AddPeer(2, ConnectionType::INBOUND, "2.2.2.2", 2);
    struct Case {
        std::string params;
        int code;
    };
    // In "[5,2]" the address is not even a string, yet the answer is still the one for giving
    // both. The last two cases name a peer that does not exist, by address and by id 99.
    const std::vector<Case> cases{
        {"[]", -32602},
        {"[\"1.1.1.1:1\",2]", -32602},
        {"[5,2]", -32602},
        {"{\"address\":\"9.9.9.9:9\"}", -29},
        {"[\"\",99]", -29},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run("disconnectnode", c.params).code(), c.code) << c.params;
    }
    EXPECT_FALSE(a->fDisconnect || b->fDisconnect);
    EXPECT_TRUE(Run("disconnectnode", "[\"1.1.1.1:1\"]").ok());
    EXPECT_TRUE(a->fDisconnect);
    EXPECT_TRUE(Run("disconnectnode", "[\"\",2]").ok());
    EXPECT_TRUE(b->fDisconnect);
    // Disconnecting only marks the peer. With no thread to remove it, peer 2 is still in the list
    // and a second request finds it again.
    EXPECT_TRUE(Run("disconnectnode", "{\"nodeid\":2}").ok());
}

TEST_F(NetCommands, NetworkInfoAndTotals)
{
    const Outcome info = Run("getnetworkinfo");
    ASSERT_TRUE(info.ok()) << info.message();
    EXPECT_EQ(info.result["version"].get_int(), 210202);
    EXPECT_EQ(info.result["protocolversion"].get_int(), 70016);
    // Comparing the number's text checks all eight decimals, which a comparison of floating-point
    // values would not.
    EXPECT_EQ(info.result["relayfee"].getValStr(), "0.00001000");
    EXPECT_EQ(info.result["incrementalfee"].getValStr(), "0.00001000");
    ASSERT_EQ(info.result["networks"].size(), 3u);
    EXPECT_EQ(info.result["networks"][0]["name"].get_str(), "ipv4");
    EXPECT_EQ(info.result["networks"][1]["name"].get_str(), "ipv6");
    EXPECT_EQ(info.result["networks"][2]["name"].get_str(), "onion");
    EXPECT_EQ(info.result["networks"][0]["proxy"].get_str(), "");
    EXPECT_TRUE(info.result["networkactive"].get_bool());
    EXPECT_EQ(info.result.getKeys().back(), "warnings");

    // The result is the state after the call, so false here means that the network is off, not
    // that the call failed. Repeating it changes nothing.
    EXPECT_FALSE(Run("setnetworkactive", "[false]").result.get_bool());
    EXPECT_FALSE(Run("setnetworkactive", "[false]").result.get_bool());
    EXPECT_FALSE(Run("getnetworkinfo").result["networkactive"].get_bool());
    EXPECT_TRUE(Run("setnetworkactive", "[true]").result.get_bool());
    // The string "false" is not converted to a boolean; it is refused.
    EXPECT_EQ(Run("setnetworkactive", "[\"false\"]").code(), -1);

    const Outcome totals = Run("getnettotals");
    ASSERT_TRUE(totals.ok()) << totals.message();
    // No upload limit is configured. Zero bytes left therefore does not mean an exhausted budget:
    // the target counts as not reached and historical blocks are still served.
    const UniValue& target = totals.result["uploadtarget"];
    EXPECT_EQ(target["target"].get_int64(), 0);
    EXPECT_FALSE(target["target_reached"].get_bool());
    EXPECT_TRUE(target["serve_historical_blocks"].get_bool());
    EXPECT_EQ(target["bytes_left_in_cycle"].get_int64(), 0);
    EXPECT_EQ(target["time_left_in_cycle"].get_int64(), 0);
}

TEST_F(NetCommands, Bans)
{
    // A fixed clock makes creation and end times exact, so they can be compared without tolerance.
    SetMockTime(1700000000);
    CNode* peer = AddPeer(1, ConnectionType::INBOUND, "10.0.0.5", 1);

    ASSERT_TRUE(Run("setban", "[\"10.0.0.5\",\"add\"]").ok());
    EXPECT_TRUE(peer->fDisconnect) << "a ban disconnects the banned peer";
    const Outcome listed = Run("listbanned");
    ASSERT_EQ(listed.result.size(), 1u);
    // A single address is stored as a subnet of one host, hence the /32.
    EXPECT_EQ(listed.result[0]["address"].get_str(), "10.0.0.5/32");
    EXPECT_EQ(listed.result[0]["ban_created"].get_int64(), 1700000000);
    // Without a duration the ban lasts 86400 seconds, one day: 1700000000 + 86400 = 1700086400.
    EXPECT_EQ(listed.result[0]["banned_until"].get_int64(), 1700000000 + 86400);

    struct Case {
        const char* what;
        std::string params;
        int code;
        std::string message;
    };
    const std::vector<Case> cases{
        {"same address again", "[\"10.0.0.5\",\"add\"]", -23, "Error: IP/Subnet already banned"},
        {"not an address", "[\"example.invalid\",\"add\"]", -30, "Error: Invalid IP/Subnet"},
        {"bad subnet", "[\"10.0.0.0/999\",\"add\"]", -30, "Error: Invalid IP/Subnet"},
        {"unknown command", "[\"10.0.0.5\",\"Add\"]", -1, ""},
        {"never banned", "[\"10.9.9.9\",\"remove\"]", -30,
         "Error: Unban failed. Requested address/subnet was not previously manually banned."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome out = Run("setban", c.params);
        EXPECT_EQ(out.code(), c.code);
        // A case without a message, such as the unknown command, compares the code alone.
        if (!c.message.empty()) {
            EXPECT_EQ(out.message(), c.message);
        }
    }

    // A subnet: an address inside it counts as banned, but only the exact
    // entry can be removed.
    ASSERT_TRUE(Run("setban", "[\"192.168.0.0/16\",\"add\",1000]").ok());
    EXPECT_EQ(Run("setban", "[\"192.168.4.4\",\"add\"]").code(), -23);
    EXPECT_TRUE(Run("setban", "[\"192.168.4.0/24\",\"add\"]").ok()) << "a smaller subnet is its own entry";
    EXPECT_EQ(Run("setban", "[\"192.168.4.4\",\"remove\"]").code(), -30);

    // Absolute end times, and one that has already passed.
    ASSERT_TRUE(Run("setban", "[\"172.16.0.1\",\"add\",1800000000,true]").ok());
    // The number 1 is not the boolean true, so 1000 counts from now: the ban ends at 1700001000.
    ASSERT_TRUE(Run("setban", "[\"172.16.0.2\",\"add\",1000,1]").ok()) << "only true makes it absolute";
    ASSERT_TRUE(Run("setban", "[\"172.16.0.3\",\"add\",5,true]").ok());
    // Keyed by subnet, so the checks do not depend on the order of the list.
    std::map<std::string, int64_t> until;
    const Outcome banned = Run("listbanned");
    for (const UniValue& entry : banned.result.getValues()) {
        until[entry["address"].get_str()] = entry["banned_until"].get_int64();
    }
    EXPECT_EQ(until.at("192.168.0.0/16"), 1700000000 + 1000);
    EXPECT_EQ(until.at("172.16.0.1/32"), 1800000000);
    EXPECT_EQ(until.at("172.16.0.2/32"), 1700000000 + 1000);
    EXPECT_EQ(until.count("172.16.0.3/32"), 0u) << "an end in the past is swept at once";

    // Bans last across a restart of the ban manager.
    m_node.banman.reset();
    // The old manager had to be reset first. Assigning alone would construct the new one, which
    // reads banlist.dat, before the old one is destroyed and writes it. The clock still stands at
    // 1700000000, so none of the five bans has run out.
    m_node.banman = std::make_unique<BanMan>(m_dir / "banlist.dat", nullptr, DEFAULT_MISBEHAVING_BANTIME);
    EXPECT_EQ(Run("listbanned").result.size(), until.size());

    EXPECT_TRUE(Run("setban", "[\"10.0.0.5\",\"remove\"]").ok());
    EXPECT_TRUE(Run("clearbanned").ok());
    EXPECT_EQ(Run("listbanned").result.write(), "[]");
}

TEST_F(NetCommands, PeerAddresses)
{
    const Outcome negative = Run("getnodeaddresses", "[-1]");
    EXPECT_EQ(negative.code(), -8);
    EXPECT_EQ(negative.message(), "Address count out of range");
    EXPECT_EQ(Run("getnodeaddresses").result.write(), "[]");

    EXPECT_TRUE(Run("addpeeraddress", "[\"1.2.3.4\",18884]").result["success"].get_bool());
    // A refused address is reported through success = false, not through an error, so the result
    // itself has to be read.
    EXPECT_FALSE(Run("addpeeraddress", "[\"1.2.3.4\",18884]").result["success"].get_bool()) << "already known";
    EXPECT_FALSE(Run("addpeeraddress", "[\"192.168.1.1\",18884]").result["success"].get_bool()) << "not routable";
    EXPECT_FALSE(Run("addpeeraddress", "[\"seed.example\",18884]").result["success"].get_bool()) << "no lookups";
    // 65537 is 65536 + 1, so the low 16 bits leave port 1.
    EXPECT_TRUE(Run("addpeeraddress", "[\"5.6.7.8\",65537]").result["success"].get_bool());

    // A count of 0 asks for all known addresses. With no argument, as further down, the count is
    // 1.
    const Outcome all = Run("getnodeaddresses", "[0]");
    ASSERT_EQ(all.result.size(), 2u);
    std::map<std::string, int> ports;
    for (const UniValue& a : all.result.getValues()) {
        ports[a["address"].get_str()] = a["port"].get_int();
        // 9 is 1 + 8, NODE_NETWORK and NODE_WITNESS, the services the command gives to an address
        // it adds.
        EXPECT_EQ(a["services"].get_int(), 9);
    }
    EXPECT_EQ(ports.at("1.2.3.4"), 18884);
    EXPECT_EQ(ports.at("5.6.7.8"), 1) << "the port keeps its low 16 bits";
    EXPECT_EQ(Run("getnodeaddresses").result.size(), 1u);

    // It fills the address manager and so "peers.dat": not on real networks.
    for (const std::string& chain : {CBaseChainParams::TESTNET, CBaseChainParams::MAIN}) {
        SelectParams(chain);
        const Outcome refused = Run("addpeeraddress", "[\"8.8.8.8\",1]");
        EXPECT_EQ(refused.code(), -1) << chain;
        EXPECT_EQ(refused.message(), "addpeeraddress is for regression testing (-regtest mode) only.");
    }
    SelectParams(CBaseChainParams::REGTEST);
    // Still two entries: the refused calls on the other networks did not add 8.8.8.8.
    EXPECT_EQ(Run("getnodeaddresses", "[0]").result.size(), 2u);
}

TEST_F(NetCommands, AddConnection)
{
    const Outcome full = Run("addconnection", "[\"1.2.3.4:18884\",\"outbound-full-relay\"]");
    EXPECT_EQ(full.code(), -34);
    EXPECT_EQ(full.message(), "Error: Already at capacity for specified connection type.");
    // The type is compared with regard to case, but the blanks around it are trimmed: " feeler \n"
    // below gets past this check and fails only for want of a slot, with -34 instead of -8.
    for (const char* bad : {"inbound", "manual", "Feeler", ""}) {
        EXPECT_EQ(Run("addconnection", std::string("[\"1.2.3.4:1\",\"") + bad + "\"]").code(), -8) << bad;
    }
    // No outbound slot exists before the manager starts.
    EXPECT_EQ(Run("addconnection", "[\"1.2.3.4:1\",\" feeler \\n\"]").code(), -34);

    // The type is valid here and the slots are still missing, yet the error is about the network,
    // so the chain is checked before capacity. TearDown selects regtest again.
    SelectParams(CBaseChainParams::MAIN);
    const Outcome main = Run("addconnection", "[\"1.2.3.4:1\",\"feeler\"]");
    EXPECT_EQ(main.code(), -1);
    EXPECT_EQ(main.message(), "addconnection is for regression testing (-regtest mode) only.");
}

}  // namespace
