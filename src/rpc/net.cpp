/*
 * Serves the network commands of the RPC interface: peer lists and traffic figures, manual and
 * test connections, bans, known addresses and the networking switch. Each command is a function
 * returning an RPCHelpMan, which ties the help text, arguments and result layout to the lambda
 * that does the work. A lambda fetches the connection or ban manager from the request's context,
 * calls it and packs the answer into a UniValue; a refusal becomes a JSON-RPC error. The code
 * keeps no changing state of its own. RegisterNetRPCCommands enters the commands in the RPC table,
 * and they can be called by name only after that.
 */
#include <rpc/net.h>

#include <banman.h>
#include <chainparams.h>
#include <clientversion.h>
#include <core_io.h>
#include <net.h>
#include <net_permissions.h>
#include <net_processing.h>
#include <netaddress.h>
#include <netbase.h>
#include <node/context.h>
#include <policy/feerate.h>
#include <policy/settings.h>
#include <protocol.h>
#include <rpc/blockchain.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <rpc/util.h>
#include <sync.h>
#include <timedata.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/ref.h>
#include <util/string.h>
#include <util/time.h>
#include <util/translation.h>
#include <validation.h>
#include <version.h>
#include <warnings.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <univalue.h>

// Turns "no connection manager" into a JSON-RPC error, so that callers can use the result without
// a null check. The reference points at the object held by the node context and must not outlive
// it; the lambdas here fetch it anew for each request.
CConnman& EnsureConnman(const util::Ref& context)
{
    NodeContext& node = EnsureNodeContext(context);
    // The pointer is tested on each call because a node can run without a connection manager.
    // Without the test the dereference below would be undefined behaviour instead of an error the
    // caller can read.
    if (!node.connman) {
        throw JSONRPCError(RPC_CLIENT_P2P_DISABLED, "Error: Peer-to-peer functionality missing or disabled");
    }
    return *node.connman;
}

// The counterpart of EnsureConnman for the ban list. It is a separate check because the two
// objects may be present independently: listbanned, clearbanned and setban need this one and can
// work with no connection manager at all.
BanMan& EnsureBanman(const util::Ref& context)
{
    NodeContext& node = EnsureNodeContext(context);
    // A missing ban manager is reported as a database error, not as disabled networking, so a
    // caller can tell the two causes apart by the error code.
    if (!node.banman) {
        throw JSONRPCError(RPC_DATABASE_ERROR, "Error: Ban database not loaded");
    }
    return *node.banman;
}

// One line per connection type, for the help of getpeerinfo.
const std::vector<std::string> CONNECTION_TYPE_DOC{
    "outbound-full-relay (default automatic connections)",
    "block-relay-only (does not relay transactions or addresses)",
    "inbound (initiated by the peer)",
    "manual (added via addnode RPC or -addnode/-connect configuration options)",
    "addr-fetch (short-lived automatic connection for soliciting addresses)",
    "feeler (short-lived automatic connection for testing addresses)",
};

// --- Peers ----------------------------------------------------------------------

static RPCHelpMan getconnectioncount()
{
    // The count covers both directions, since it is asked for with CONNECTIONS_ALL. getnetworkinfo
    // gives the same total together with its inbound and outbound parts.
    return RPCHelpMan{
        "getconnectioncount",
        "\nReturns the number of connections to other nodes.\n",
        {},
        RPCResult{RPCResult::Type::NUM, "", "The connection count"},
        RPCExamples{HelpExampleCli("getconnectioncount", "") + HelpExampleRpc("getconnectioncount", "")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            CConnman& connman = EnsureConnman(request.context);
            // The cast picks one of UniValue's numeric constructors explicitly, so the call does
            // not depend on which integer type the count has on a given platform.
            return uint64_t(connman.GetNodeCount(CConnman::CONNECTIONS_ALL));
        }};
}

// Only raises a flag on the peers and returns at once; nothing is sent on the RPC thread. The null
// reply therefore does not say that a peer has answered. The outcome shows up later in
// getpeerinfo, as "pingwait" while a ping is outstanding and as "pingtime" once it has been
// measured.
static RPCHelpMan ping()
{
    return RPCHelpMan{
        "ping",
        "\nRequests that a ping be sent to all other nodes, to measure ping time.\n"
        "Results provided in getpeerinfo, pingtime and pingwait fields are decimal seconds.\n"
        "Ping command is handled in queue with all other commands, so it measures processing backlog, not just network ping.\n",
        {},
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCExamples{HelpExampleCli("ping", "") + HelpExampleRpc("ping", "")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            CConnman& connman = EnsureConnman(request.context);
            // The peer manager's send pass sends the ping and clears the flag.
            connman.ForEachNode([](CNode* pnode) { pnode->fPingQueued = true; });
            return NullUniValue;
        }};
}

// Builds one object per peer from two sources: the connection manager's figures, gathered for the
// whole list in one call, and the synchronisation state, asked for peer by peer inside the loop.
// Several keys are left out when their value is unknown or their deprecated option is off, so a
// caller must test for a key before reading it.
static RPCHelpMan getpeerinfo()
{
    // The result layout below is documentation for the lambda further down. A key added to,
    // renamed in or dropped from the pushKV calls has to be changed here as well, or the help will
    // describe an object that callers do not get.
    return RPCHelpMan{
        "getpeerinfo",
        "\nReturns data about each connected network node as a json array of objects.\n",
        {},
        RPCResult{
            RPCResult::Type::ARR, "", "",
            {
                {RPCResult::Type::OBJ, "", "",
                 {
                     {RPCResult::Type::NUM, "id", "Peer index"},
                     {RPCResult::Type::STR, "addr", "(host:port) The IP address and port of the peer"},
                     {RPCResult::Type::STR, "addrbind", "(ip:port) Bind address of the connection to the peer"},
                     {RPCResult::Type::STR, "addrlocal", "(ip:port) Local address as reported by the peer"},
                     {RPCResult::Type::STR, "network", "Network (ipv4, ipv6, onion, i2p, cjdns, not_publicly_routable)"},
                     {RPCResult::Type::NUM, "mapped_as",
                      "The AS in the BGP route to the peer used for diversifying\n"
                      "peer selection (only available if the asmap config flag is set)"},
                     {RPCResult::Type::STR_HEX, "services", "The services offered"},
                     {RPCResult::Type::ARR, "servicesnames", "the services offered, in human-readable form",
                      {
                          {RPCResult::Type::STR, "SERVICE_NAME", "the service name if it is recognised"},
                      }},
                     {RPCResult::Type::BOOL, "relaytxes", "Whether peer has asked us to relay transactions to it"},
                     {RPCResult::Type::NUM_TIME, "lastsend", "The " + UNIX_EPOCH_TIME + " of the last send"},
                     {RPCResult::Type::NUM_TIME, "lastrecv", "The " + UNIX_EPOCH_TIME + " of the last receive"},
                     {RPCResult::Type::NUM_TIME, "last_transaction",
                      "The " + UNIX_EPOCH_TIME + " of the last valid transaction received from this peer"},
                     {RPCResult::Type::NUM_TIME, "last_block",
                      "The " + UNIX_EPOCH_TIME + " of the last block received from this peer"},
                     {RPCResult::Type::NUM, "bytessent", "The total bytes sent"},
                     {RPCResult::Type::NUM, "bytesrecv", "The total bytes received"},
                     {RPCResult::Type::NUM_TIME, "conntime", "The " + UNIX_EPOCH_TIME + " of the connection"},
                     {RPCResult::Type::NUM, "timeoffset", "The time offset in seconds"},
                     {RPCResult::Type::NUM, "pingtime", "ping time (if available)"},
                     {RPCResult::Type::NUM, "minping", "minimum observed ping time (if any at all)"},
                     {RPCResult::Type::NUM, "pingwait", "ping wait (if non-zero)"},
                     {RPCResult::Type::NUM, "version", "The peer version, such as 70001"},
                     {RPCResult::Type::STR, "subver", "The string version"},
                     {RPCResult::Type::BOOL, "inbound", "Inbound (true) or Outbound (false)"},
                     {RPCResult::Type::BOOL, "addnode",
                      "Whether connection was due to addnode/-connect or if it was an automatic/inbound connection\n"
                      "(DEPRECATED, returned only if the config option -deprecatedrpc=getpeerinfo_addnode is passed)"},
                     {RPCResult::Type::STR, "connection_type",
                      "Type of connection: \n" + Join(CONNECTION_TYPE_DOC, ",\n") +
                          ".\nPlease note this output is unlikely to be stable in upcoming releases as we iterate to\n"
                          "best capture connection behaviors."},
                     {RPCResult::Type::NUM, "startingheight", "The starting height (block) of the peer"},
                     {RPCResult::Type::NUM, "banscore",
                      "The ban score (DEPRECATED, returned only if config option -deprecatedrpc=banscore is passed)"},
                     {RPCResult::Type::NUM, "synced_headers", "The last header we have in common with this peer"},
                     {RPCResult::Type::NUM, "synced_blocks", "The last block we have in common with this peer"},
                     {RPCResult::Type::ARR, "inflight", "",
                      {
                          {RPCResult::Type::NUM, "n", "The heights of blocks we're currently asking from this peer"},
                      }},
                     {RPCResult::Type::NUM, "addr_processed",
                      "The total number of addresses processed, excluding those dropped due to rate limiting"},
                     {RPCResult::Type::NUM, "addr_rate_limited",
                      "The total number of addresses dropped due to rate limiting"},
                     {RPCResult::Type::BOOL, "whitelisted", /* optional */ true,
                      "Whether the peer is whitelisted with default permissions\n"
                      "(DEPRECATED, returned only if config option -deprecatedrpc=whitelisted is passed)"},
                     {RPCResult::Type::ARR, "permissions", "Any special permissions that have been granted to this peer",
                      {
                          {RPCResult::Type::STR, "permission_type", Join(NET_PERMISSIONS_DOC, ",\n") + ".\n"},
                      }},
                     {RPCResult::Type::NUM, "minfeefilter", "The minimum fee rate for transactions this peer accepts"},
                     {RPCResult::Type::OBJ_DYN, "bytessent_per_msg", "",
                      {
                          {RPCResult::Type::NUM, "msg",
                           "The total bytes sent aggregated by message type\n"
                           "When a message type is not listed in this json object, the bytes sent are 0.\n"
                           "Only known message types can appear as keys in the object."},
                      }},
                     {RPCResult::Type::OBJ_DYN, "bytesrecv_per_msg", "",
                      {
                          {RPCResult::Type::NUM, "msg",
                           "The total bytes received aggregated by message type\n"
                           "When a message type is not listed in this json object, the bytes received are 0.\n"
                           "Only known message types can appear as keys in the object and all bytes received\n"
                           "of unknown message types are listed under '" +
                               NET_MESSAGE_COMMAND_OTHER + "'."},
                      }},
                 }},
            }},
        RPCExamples{HelpExampleCli("getpeerinfo", "") + HelpExampleRpc("getpeerinfo", "")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            CConnman& connman = EnsureConnman(request.context);

            // The figures are copied into this local vector first and the loop reads the copies. A
            // peer that disconnects in the meantime is still listed, with the values it had when
            // the copy was made.
            std::vector<CNodeStats> vstats;
            connman.GetNodeStats(vstats);

            UniValue ret(UniValue::VARR);
            for (const CNodeStats& stats : vstats) {
                UniValue obj(UniValue::VOBJ);
                // Declared inside the loop so that each peer starts with a fresh object and cannot
                // show figures left over from the peer before it. Its fields are read only when
                // GetNodeStateStats has reported success.
                CNodeStateStats statestats;
                // The peer may have gone between the two snapshots: then it
                // simply has no synchronisation keys.
                const bool fStateStats = GetNodeStateStats(stats.nodeid, statestats);
                // This is the number that disconnectnode takes as its "nodeid" argument.
                obj.pushKV("id", stats.nodeid);
                obj.pushKV("addr", stats.addrName);
                // An address that is not valid is left out instead of being printed as a
                // meaningless one. The next line does the same for the local address, where an
                // empty string means the peer has not reported any.
                if (stats.addrBind.IsValid()) obj.pushKV("addrbind", stats.addrBind.ToString());
                if (!stats.addrLocal.empty()) obj.pushKV("addrlocal", stats.addrLocal);
                obj.pushKV("network", stats.m_network);
                // Zero stands for "no AS known" and drops the key, so a caller never sees AS
                // number 0.
                if (stats.m_mapped_as != 0) obj.pushKV("mapped_as", uint64_t(stats.m_mapped_as));
                // The service bits are written as 16 hex digits with leading zeros, the full width
                // of a 64-bit mask. Bits 0 and 3 together make 9 and print as "0000000000000009".
                // The text form also spares callers whose JSON numbers cannot hold 64 bits
                // exactly.
                obj.pushKV("services", strprintf("%016x", stats.nServices));
                obj.pushKV("servicesnames", GetServicesNames(stats.nServices));
                obj.pushKV("relaytxes", stats.fRelayTxes);
                obj.pushKV("lastsend", stats.nLastSend);
                obj.pushKV("lastrecv", stats.nLastRecv);
                obj.pushKV("last_transaction", stats.nLastTXTime);
                obj.pushKV("last_block", stats.nLastBlockTime);
                obj.pushKV("bytessent", stats.nSendBytes);
                obj.pushKV("bytesrecv", stats.nRecvBytes);
                obj.pushKV("conntime", stats.nTimeConnected);
                obj.pushKV("timeoffset", stats.nTimeOffset);
                // Held in microseconds and reported in seconds: 52300 becomes 0.0523. The
                // conversion to double has to come before the division to keep the fraction. Zero
                // means that no round trip has been measured yet, and the key is then left out.
                if (stats.m_ping_usec > 0) obj.pushKV("pingtime", double(stats.m_ping_usec) / 1e6);
                // Here "no ping yet" is the largest int64_t, not zero, because a running minimum
                // has to start above any real sample. Without this test a new peer would be shown
                // with a minimum of about 9.2e12 seconds.
                if (stats.m_min_ping_usec < std::numeric_limits<int64_t>::max()) {
                    obj.pushKV("minping", double(stats.m_min_ping_usec) / 1e6);
                }
                // Present only while a ping is waiting for its answer. A growing value across
                // calls points to a peer that has stopped responding, even though "pingtime" still
                // shows the last completed round trip.
                if (stats.m_ping_wait_usec > 0) obj.pushKV("pingwait", double(stats.m_ping_wait_usec) / 1e6);
                obj.pushKV("version", stats.nVersion);
                // Only the printable, sanitised user agent ever reaches a
                // caller: the peer chooses the raw bytes.
                obj.pushKV("subver", stats.cleanSubVer);
                obj.pushKV("inbound", stats.fInbound);
                // The key appears only when the node was started with this name in -deprecatedrpc.
                // "connection_type", pushed near the end of the object, carries the same
                // information and more: a manual peer is listed there as "manual".
                if (IsDeprecatedRPCEnabled("getpeerinfo_addnode")) {
                    obj.pushKV("addnode", stats.m_manual_connection);
                }
                obj.pushKV("startingheight", stats.nStartingHeight);
                // All the keys in this block come from the per-peer state, which is valid only if
                // the lookup above succeeded. They appear or vanish together, apart from
                // "banscore", which also needs its deprecated option.
                if (fStateStats) {
                    if (IsDeprecatedRPCEnabled("banscore")) {
                        obj.pushKV("banscore", statestats.m_misbehavior_score);
                    }
                    obj.pushKV("synced_headers", statestats.nSyncHeight);
                    obj.pushKV("synced_blocks", statestats.nCommonHeight);
                    // The heights of the blocks now being requested from this peer. With none in
                    // flight the key is still present and holds an empty array, so within this
                    // block its absence never means "nothing requested".
                    UniValue heights(UniValue::VARR);
                    for (const int height : statestats.vHeightInFlight) {
                        heights.push_back(height);
                    }
                    obj.pushKV("inflight", heights);
                    obj.pushKV("addr_processed", statestats.m_addr_processed);
                    obj.pushKV("addr_rate_limited", statestats.m_addr_rate_limited);
                }
                // Another key that needs its name in -deprecatedrpc. The "permissions" array below
                // is always present and names the individual rights that this single flag lumps
                // together.
                if (IsDeprecatedRPCEnabled("whitelisted")) {
                    obj.pushKV("whitelisted", stats.m_legacyWhitelisted);
                }
                // The permission flags are a bit set; ToStrings splits it into names and each
                // becomes one array element. The array is pushed even when it is empty, so a peer
                // without special rights shows an empty list, not a missing key.
                UniValue permissions(UniValue::VARR);
                for (const std::string& permission : NetPermissions::ToStrings(stats.m_permissionFlags)) {
                    permissions.push_back(permission);
                }
                obj.pushKV("permissions", permissions);
                // The filter is held as an integer amount in the smallest coin unit.
                // ValueFromAmount prints it as a decimal coin value, in the form that "relayfee"
                // and "incrementalfee" of getnetworkinfo also use.
                obj.pushKV("minfeefilter", ValueFromAmount(stats.minFeeFilter));

                // Message types with a zero count are skipped to keep the object short, so a
                // caller has to read a missing type as 0 bytes. A peer to which nothing has been
                // sent yet gets an empty object.
                UniValue sendPerMsgCmd(UniValue::VOBJ);
                for (const auto& i : stats.mapSendBytesPerMsgCmd) {
                    if (i.second > 0) sendPerMsgCmd.pushKV(i.first, i.second);
                }
                obj.pushKV("bytessent_per_msg", sendPerMsgCmd);

                // Works like the sent bytes above, with one more possible key: bytes of
                // unrecognised message types are gathered under NET_MESSAGE_COMMAND_OTHER. A peer
                // therefore cannot make new keys appear here by inventing message names.
                UniValue recvPerMsgCmd(UniValue::VOBJ);
                for (const auto& i : stats.mapRecvBytesPerMsgCmd) {
                    if (i.second > 0) recvPerMsgCmd.pushKV(i.first, i.second);
                }
                obj.pushKV("bytesrecv_per_msg", recvPerMsgCmd);
                obj.pushKV("connection_type", stats.m_conn_type_string);

                ret.push_back(obj);
            }
            return ret;
        }};
}

// --- Manual connections --------------------------------------------------------------

static RPCHelpMan addnode()
{
    // One command word selects between three actions: "add" and "remove" edit the list of added
    // nodes, while "onetry" makes a single connection attempt and leaves that list alone.
    // getaddednodeinfo therefore shows nothing for a "onetry" node, although getpeerinfo can list
    // it as a manual peer.
    return RPCHelpMan{
        "addnode",
        "\nAttempts to add or remove a node from the addnode list.\n"
        "Or try a connection to a node once.\n"
        "Nodes added using addnode (or -connect) are protected from DoS disconnection and are not required to be\n"
        "full nodes/support SegWit as other outbound peers are (though such peers will not be synced from).\n",
        {
            {"node", RPCArg::Type::STR, RPCArg::Optional::NO, "The node (see getpeerinfo for nodes)"},
            {"command", RPCArg::Type::STR, RPCArg::Optional::NO,
             "'add' to add a node to the list, 'remove' to remove a node from the list, 'onetry' to try a connection to the node once"},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCExamples{HelpExampleCli("addnode", "\"192.168.0.6:18884\" \"onetry\"") +
                    HelpExampleRpc("addnode", "\"192.168.0.6:18884\", \"onetry\"")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            // Read before the argument count is checked. That works because indexing a UniValue
            // array past its end gives a null value, so a missing argument leaves the string empty
            // and the test below turns the call away.
            std::string command;
            if (!request.params[1].isNull()) command = request.params[1].get_str();
            // A help request, a wrong number of arguments and an unknown word all end in the same
            // error, the full help text. The words are compared exactly: "Add" or "add " is
            // refused. The branches below rely on this and need no case for an unknown word.
            if (request.fHelp || request.params.size() != 2 ||
                (command != "onetry" && command != "add" && command != "remove")) {
                throw std::runtime_error(self.ToString());
            }

            CConnman& connman = EnsureConnman(request.context);
            const std::string node_arg = request.params[0].get_str();

            if (command == "onetry") {
                // The address object is deliberately empty: the target is passed as text in
                // node_arg, so it can be a host name as well as an IP address. The failure is not
                // counted, no outbound grant is handed over, and the MANUAL type makes it a
                // user-requested peer.
                const CAddress addr;
                connman.OpenNetworkConnection(addr, /* fCountFailure */ false, /* grantOutbound */ nullptr,
                                              node_arg.c_str(), ConnectionType::MANUAL);
                // The call above gives no result that is looked at here, so null means that the
                // attempt was made, not that the peer is connected. getpeerinfo shows whether it
                // is.
                return NullUniValue;
            }
            if (command == "add") {
                // A false return is reported as a duplicate, so adding the same node twice gives
                // an error on the second call and does not create a second entry.
                if (!connman.AddNode(node_arg)) {
                    throw JSONRPCError(RPC_CLIENT_NODE_ALREADY_ADDED, "Error: Node already added");
                }
            } else if (command == "remove") {
                // Removing a node that is not on the list is an error and not a silent success, so
                // a mistyped address is noticed.
                if (!connman.RemoveAddedNode(node_arg)) {
                    throw JSONRPCError(RPC_CLIENT_NODE_NOT_ADDED,
                                       "Error: Node could not be removed. It has not been added previously.");
                }
            }
            return NullUniValue;
        }};
}

// Opens a connection of a chosen automatic type, which addnode cannot do since it makes manual
// ones. The work goes in three steps: refuse any chain but regtest, map the text to a
// ConnectionType, then ask the connection manager, which may turn the request down when that type
// is full.
static RPCHelpMan addconnection()
{
    return RPCHelpMan{
        "addconnection",
        "\nOpen an outbound connection to a specified node. This RPC is for testing only.\n",
        {
            {"address", RPCArg::Type::STR, RPCArg::Optional::NO, "The IP address and port to attempt connecting to."},
            {"connection_type", RPCArg::Type::STR, RPCArg::Optional::NO,
             "Type of connection to open (\"outbound-full-relay\", \"block-relay-only\", \"addr-fetch\" or \"feeler\")."},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::STR, "address", "Address of newly added connection."},
                      {RPCResult::Type::STR, "connection_type", "Type of connection opened."},
                  }},
        RPCExamples{HelpExampleCli("addconnection", "\"192.168.0.6:18884\" \"outbound-full-relay\"") +
                    HelpExampleRpc("addconnection", "\"192.168.0.6:18884\" \"outbound-full-relay\"")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            // Checked before any argument is read, so on another chain the caller gets this
            // message whatever the arguments are. Letting a caller pick connection types by hand
            // would upset the peer selection that a node on a real network depends on.
            if (Params().NetworkIDString() != CBaseChainParams::REGTEST) {
                throw std::runtime_error("addconnection is for regression testing (-regtest mode) only.");
            }

            const std::string address = request.params[0].get_str();
            // The blanks that the connection-type text may carry around it.
            const std::string conn_type_in{TrimString(request.params[1].get_str(), " \f\n\r\t\v")};
            // This starting value never reaches AddConnection: each branch below either assigns a
            // type or throws. Keep it that way when adding a branch, because a forgotten
            // assignment would pass the zero enumerator on without a warning.
            ConnectionType conn_type{};
            // Only four of the six documented types are accepted. "inbound" is opened by the other
            // side and "manual" belongs to addnode, so both end in the error branch with the help
            // text. The names are the same ones that getpeerinfo reports as "connection_type".
            if (conn_type_in == "outbound-full-relay") {
                conn_type = ConnectionType::OUTBOUND_FULL_RELAY;
            } else if (conn_type_in == "block-relay-only") {
                conn_type = ConnectionType::BLOCK_RELAY;
            } else if (conn_type_in == "addr-fetch") {
                conn_type = ConnectionType::ADDR_FETCH;
            } else if (conn_type_in == "feeler") {
                conn_type = ConnectionType::FEELER;
            } else {
                throw JSONRPCError(RPC_INVALID_PARAMETER, self.ToString());
            }

            CConnman& connman = EnsureConnman(request.context);
            // A refusal is reported as lack of capacity for the type. A test that opens several
            // connections has to expect this error once the limit for the type is reached.
            if (!connman.AddConnection(address, conn_type)) {
                throw JSONRPCError(RPC_CLIENT_NODE_CAPACITY_REACHED,
                                   "Error: Already at capacity for specified connection type.");
            }

            UniValue info(UniValue::VOBJ);
            info.pushKV("address", address);
            // Returns the trimmed text, not the raw argument: " feeler " comes back as "feeler".
            // The address above is returned exactly as it was given.
            info.pushKV("connection_type", conn_type_in);
            return info;
        }};
}

// Picks one of two lookups, by address text or by peer number, from which arguments are present.
// The number is the exact choice, since it names a single connection; both forms report an unknown
// peer with the same error.
static RPCHelpMan disconnectnode()
{
    return RPCHelpMan{
        "disconnectnode",
        "\nImmediately disconnects from the specified peer node.\n"
        "\nStrictly one out of 'address' and 'nodeid' can be provided to identify the node.\n"
        "\nTo disconnect by nodeid, either set 'address' to the empty string, or call using the named 'nodeid' argument only.\n",
        {
            {"address", RPCArg::Type::STR, /* default */ "fallback to nodeid", "The IP address/port of the node"},
            {"nodeid", RPCArg::Type::NUM, /* default */ "fallback to address",
             "The node ID (see getpeerinfo for node IDs)"},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCExamples{HelpExampleCli("disconnectnode", "\"192.168.0.6:18884\"") +
                    HelpExampleCli("disconnectnode", "\"\" 1") +
                    HelpExampleRpc("disconnectnode", "\"192.168.0.6:18884\"") +
                    HelpExampleRpc("disconnectnode", "\"\", 1")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            CConnman& connman = EnsureConnman(request.context);

            bool success;
            const UniValue& address_arg = request.params[0];
            const UniValue& id_arg = request.params[1];

            if (!address_arg.isNull() && id_arg.isNull()) {
                success = connman.DisconnectNode(address_arg.get_str());
            } else if (!id_arg.isNull() && (address_arg.isNull() || (address_arg.isStr() && address_arg.get_str().empty()))) {
                const NodeId node_id = id_arg.get_int64();
                success = connman.DisconnectNode(node_id);
            } else {
                throw JSONRPCError(RPC_INVALID_PARAMS, "Only one of address and nodeid should be provided.");
            }

            // Reached from both branches with the manager's answer. False means that no connected
            // peer matched, which also happens when the peer left between a getpeerinfo call and
            // this one.
            if (!success) {
                throw JSONRPCError(RPC_CLIENT_NODE_NOT_CONNECTED, "Node not found in connected nodes");
            }
            return NullUniValue;
        }};
}

// Lists the nodes added by hand together with their connection state. It always fetches the full
// list and narrows it down afterwards when a node is named, so both forms of the call share the
// same output loop.
static RPCHelpMan getaddednodeinfo()
{
    return RPCHelpMan{
        "getaddednodeinfo",
        "\nReturns information about the given added node, or all added nodes\n"
        "(note that onetry addnodes are not listed here)\n",
        {
            {"node", RPCArg::Type::STR, /* default */ "all nodes",
             "If provided, return information about this specific node, otherwise all nodes are returned."},
        },
        RPCResult{RPCResult::Type::ARR, "", "",
                  {
                      {RPCResult::Type::OBJ, "", "",
                       {
                           {RPCResult::Type::STR, "addednode", "The node IP address or name (as provided to addnode)"},
                           {RPCResult::Type::BOOL, "connected", "If connected"},
                           {RPCResult::Type::ARR, "addresses", "Only when connected = true",
                            {
                                {RPCResult::Type::OBJ, "", "",
                                 {
                                     {RPCResult::Type::STR, "address", "The quorvalenton server IP and port we're connected to"},
                                     {RPCResult::Type::STR, "connected", "connection, inbound or outbound"},
                                 }},
                            }},
                       }},
                  }},
        RPCExamples{HelpExampleCli("getaddednodeinfo", "\"192.168.0.201\"") +
                    HelpExampleRpc("getaddednodeinfo", "\"192.168.0.201\"")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            CConnman& connman = EnsureConnman(request.context);

            std::vector<AddedNodeInfo> vInfo = connman.GetAddedNodeInfo();
            // The filter applies only when an argument was given; null means all nodes. An empty
            // list without an argument is a valid answer and gives an empty array, whereas a named
            // node that is not on the list is an error.
            if (!request.params[0].isNull()) {
                bool found = false;
                for (const AddedNodeInfo& info : vInfo) {
                    if (info.strAddedNode == request.params[0].get_str()) {
                        vInfo.assign(1, info);
                        found = true;
                        break;
                    }
                }
                if (!found) {
                    throw JSONRPCError(RPC_CLIENT_NODE_NOT_ADDED, "Error: Node has not been added.");
                }
            }

            UniValue ret(UniValue::VARR);
            for (const AddedNodeInfo& info : vInfo) {
                UniValue obj(UniValue::VOBJ);
                obj.pushKV("addednode", info.strAddedNode);
                obj.pushKV("connected", info.fConnected);
                // Pushed in both cases: an array with one element when connected and an empty one
                // otherwise. Callers can go through it without looking at "connected" first.
                UniValue addresses(UniValue::VARR);
                if (info.fConnected) {
                    UniValue address(UniValue::VOBJ);
                    address.pushKV("address", info.resolvedAddress.ToString());
                    // An added node may have connected to us before we connected to it, so a node
                    // on the list can also show up as "inbound".
                    address.pushKV("connected", info.fInbound ? "inbound" : "outbound");
                    addresses.push_back(address);
                }
                obj.pushKV("addresses", addresses);
                ret.push_back(obj);
            }
            return ret;
        }};
}

// --- Network state and traffic ----------------------------------------------------

static RPCHelpMan getnettotals()
{
    // Mixes running totals with the state of the upload limit. The totals only become a rate
    // through the time stamp: two calls whose "timemillis" differ by 10000 and whose
    // "totalbytesrecv" differ by 500000 mean 50000 bytes a second.
    return RPCHelpMan{
        "getnettotals",
        "\nReturns information about network traffic, including bytes in, bytes out,\n"
        "and current time.\n",
        {},
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::NUM, "totalbytesrecv", "Total bytes received"},
                      {RPCResult::Type::NUM, "totalbytessent", "Total bytes sent"},
                      {RPCResult::Type::NUM_TIME, "timemillis", "Current " + UNIX_EPOCH_TIME + " in milliseconds"},
                      {RPCResult::Type::OBJ, "uploadtarget", "",
                       {
                           {RPCResult::Type::NUM, "timeframe", "Length of the measuring timeframe in seconds"},
                           {RPCResult::Type::NUM, "target", "Target in bytes"},
                           {RPCResult::Type::BOOL, "target_reached", "True if target is reached"},
                           {RPCResult::Type::BOOL, "serve_historical_blocks", "True if serving historical blocks"},
                           {RPCResult::Type::NUM, "bytes_left_in_cycle", "Bytes left in current time cycle"},
                           {RPCResult::Type::NUM, "time_left_in_cycle", "Seconds left in current time cycle"},
                       }},
                  }},
        RPCExamples{HelpExampleCli("getnettotals", "") + HelpExampleRpc("getnettotals", "")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            CConnman& connman = EnsureConnman(request.context);

            UniValue obj(UniValue::VOBJ);
            // The values are read one after another by separate calls while traffic goes on, so
            // they are close in time but not one consistent snapshot.
            obj.pushKV("totalbytesrecv", connman.GetTotalBytesRecv());
            obj.pushKV("totalbytessent", connman.GetTotalBytesSent());
            obj.pushKV("timemillis", GetTimeMillis());

            UniValue outboundLimit(UniValue::VOBJ);
            outboundLimit.pushKV("timeframe", connman.GetMaxOutboundTimeframe());
            outboundLimit.pushKV("target", connman.GetMaxOutboundTarget());
            // The same question is asked twice with a different flag. With false it is about the
            // upload target as such; with true it is about the serving of historical blocks, and
            // the next line negates that answer because its key says whether they are still
            // served.
            outboundLimit.pushKV("target_reached", connman.OutboundTargetReached(false));
            outboundLimit.pushKV("serve_historical_blocks", !connman.OutboundTargetReached(true));
            outboundLimit.pushKV("bytes_left_in_cycle", connman.GetOutboundTargetBytesLeft());
            outboundLimit.pushKV("time_left_in_cycle", connman.GetMaxOutboundTimeLeftInCycle());
            obj.pushKV("uploadtarget", outboundLimit);
            return obj;
        }};
}

// Builds the "networks" array of getnetworkinfo. It needs no connection manager, as the proxy and
// reachability settings are read through free functions; the array is therefore present even when
// peer-to-peer networking is off.
static UniValue GetNetworksInfo()
{
    UniValue networks(UniValue::VARR);
    // A fixed list, so a network type added elsewhere does not appear until it is named here. The
    // result layout of getnetworkinfo names the same three networks and has to be changed along
    // with it.
    for (const enum Network network : {NET_IPV4, NET_IPV6, NET_ONION}) {
        // Declared inside the loop so that the proxy of one network cannot show up for the next.
        // The result of GetProxy is not looked at: when no proxy is set, the object stays as
        // constructed and the IsValid test below turns it into an empty string.
        proxyType proxy;
        UniValue obj(UniValue::VOBJ);
        GetProxy(network, proxy);
        obj.pushKV("name", GetNetworkName(network));
        // The exact opposite of "reachable" on the next line. Both come from the same function, so
        // a change to one key has to keep the other its negation.
        obj.pushKV("limited", !IsReachable(network));
        obj.pushKV("reachable", IsReachable(network));
        obj.pushKV("proxy", proxy.IsValid() ? proxy.proxy.ToStringIPPort() : std::string());
        obj.pushKV("proxy_randomize_credentials", proxy.randomize_credentials);
        networks.push_back(obj);
    }
    return networks;
}

// Gathers the node's own network state, unlike getpeerinfo, which describes the peers. It goes to
// the node context directly instead of through EnsureConnman, so it still answers when there is no
// connection manager and merely leaves out the keys that need one.
static RPCHelpMan getnetworkinfo()
{
    return RPCHelpMan{
        "getnetworkinfo",
        "Returns an object containing various state info regarding P2P networking.\n",
        {},
        RPCResult{
            RPCResult::Type::OBJ, "", "",
            {
                {RPCResult::Type::NUM, "version", "the server version"},
                {RPCResult::Type::STR, "subversion", "the server subversion string"},
                {RPCResult::Type::NUM, "protocolversion", "the protocol version"},
                {RPCResult::Type::STR_HEX, "localservices", "the services we offer to the network"},
                {RPCResult::Type::ARR, "localservicesnames", "the services we offer to the network, in human-readable form",
                 {
                     {RPCResult::Type::STR, "SERVICE_NAME", "the service name"},
                 }},
                {RPCResult::Type::BOOL, "localrelay", "true if transaction relay is requested from peers"},
                {RPCResult::Type::NUM, "timeoffset", "the time offset"},
                {RPCResult::Type::NUM, "connections", "the total number of connections"},
                {RPCResult::Type::NUM, "connections_in", "the number of inbound connections"},
                {RPCResult::Type::NUM, "connections_out", "the number of outbound connections"},
                {RPCResult::Type::BOOL, "networkactive", "whether p2p networking is enabled"},
                {RPCResult::Type::ARR, "networks", "information per network",
                 {
                     {RPCResult::Type::OBJ, "", "",
                      {
                          {RPCResult::Type::STR, "name", "network (ipv4, ipv6 or onion)"},
                          {RPCResult::Type::BOOL, "limited", "is the network limited using -onlynet?"},
                          {RPCResult::Type::BOOL, "reachable", "is the network reachable?"},
                          {RPCResult::Type::STR, "proxy", "(\"host:port\") the proxy that is used for this network, or empty if none"},
                          {RPCResult::Type::BOOL, "proxy_randomize_credentials", "Whether randomized credentials are used"},
                      }},
                 }},
                {RPCResult::Type::NUM, "relayfee", "minimum relay fee for transactions in " + CURRENCY_UNIT + "/kB"},
                {RPCResult::Type::NUM, "incrementalfee",
                 "minimum fee increment for mempool limiting or BIP 125 replacement in " + CURRENCY_UNIT + "/kB"},
                {RPCResult::Type::ARR, "localaddresses", "list of local addresses",
                 {
                     {RPCResult::Type::OBJ, "", "",
                      {
                          {RPCResult::Type::STR, "address", "network address"},
                          {RPCResult::Type::NUM, "port", "network port"},
                          {RPCResult::Type::NUM, "score", "relative score"},
                      }},
                 }},
                {RPCResult::Type::STR, "warnings", "any network and blockchain warnings"},
            }},
        RPCExamples{HelpExampleCli("getnetworkinfo", "") + HelpExampleRpc("getnetworkinfo", "")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            // Held until the reply is complete. cs_mapLocalHost is taken further down while this
            // lock is held, so code that needs both must take cs_main first; the opposite order
            // could deadlock with this command.
            LOCK(cs_main);
            UniValue obj(UniValue::VOBJ);
            obj.pushKV("version", CLIENT_VERSION);
            obj.pushKV("subversion", strSubVersion);
            obj.pushKV("protocolversion", PROTOCOL_VERSION);
            NodeContext& node = EnsureNodeContext(request.context);
            // Without a connection manager "localservices" and "localservicesnames" are left out,
            // and the second test below drops "networkactive" and the three connection counts. The
            // other keys come from globals and are always present.
            if (node.connman) {
                const ServiceFlags services = node.connman->GetLocalServices();
                // The same 16-digit hex form as "services" in getpeerinfo, so the two masks can be
                // compared as text.
                obj.pushKV("localservices", strprintf("%016x", services));
                obj.pushKV("localservicesnames", GetServicesNames(services));
            }
            obj.pushKV("localrelay", g_relay_txes);
            obj.pushKV("timeoffset", GetTimeOffset());
            if (node.connman) {
                obj.pushKV("networkactive", node.connman->GetNetworkActive());
                // The three counts come from three calls. A peer that connects or leaves between
                // them can make the inbound and outbound numbers differ from the total for one
                // reply.
                obj.pushKV("connections", uint64_t(node.connman->GetNodeCount(CConnman::CONNECTIONS_ALL)));
                obj.pushKV("connections_in", uint64_t(node.connman->GetNodeCount(CConnman::CONNECTIONS_IN)));
                obj.pushKV("connections_out", uint64_t(node.connman->GetNodeCount(CConnman::CONNECTIONS_OUT)));
            }
            obj.pushKV("networks", GetNetworksInfo());
            // Both fee values are rates for 1000 bytes, not fees for a transaction: at a given
            // rate a transaction of 250 bytes pays a quarter of it.
            obj.pushKV("relayfee", ValueFromAmount(::minRelayTxFee.GetFeePerK()));
            obj.pushKV("incrementalfee", ValueFromAmount(::incrementalRelayFee.GetFeePerK()));
            UniValue localAddresses(UniValue::VARR);
            {
                // The extra block keeps this lock just long enough to copy the table into the
                // array; it is released before the warnings are fetched.
                LOCK(cs_mapLocalHost);
                // The key type is written as const CNetAddr because that is how a map stores it.
                // Without the const, the reference would bind to a converted temporary and each
                // entry would be copied.
                for (const std::pair<const CNetAddr, LocalServiceInfo>& item : mapLocalHost) {
                    UniValue rec(UniValue::VOBJ);
                    rec.pushKV("address", item.first.ToString());
                    rec.pushKV("port", item.second.nPort);
                    rec.pushKV("score", item.second.nScore);
                    localAddresses.push_back(rec);
                }
            }
            obj.pushKV("localaddresses", localAddresses);
            // Takes the untranslated text, so that programs reading the reply see the same wording
            // whatever language the user has set.
            obj.pushKV("warnings", GetWarnings(false).original);
            return obj;
        }};
}

// Switches peer-to-peer activity on or off while the node runs. getnetworkinfo shows the current
// setting as "networkactive".
static RPCHelpMan setnetworkactive()
{
    return RPCHelpMan{
        "setnetworkactive",
        "\nDisable/enable all p2p network activity.\n",
        {
            {"state", RPCArg::Type::BOOL, RPCArg::Optional::NO, "true to enable networking, false to disable"},
        },
        RPCResult{RPCResult::Type::BOOL, "", "The value that was passed in"},
        RPCExamples{""},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            CConnman& connman = EnsureConnman(request.context);
            connman.SetNetworkActive(request.params[0].get_bool());
            // The reply is read back from the connection manager, not copied from the argument. If
            // another RPC thread flips the switch in between, the caller sees the state that is
            // then in force.
            return connman.GetNetworkActive();
        }};
}

// --- Bans and addresses --------------------------------------------------------------

static RPCHelpMan setban()
{
    // Works in stages: check the command word, parse the target as a subnet or a single address,
    // then ban or unban it. From the parsing on, isSubnet decides which of the two variables is in
    // use, and every later step has to select by it.
    return RPCHelpMan{
        "setban",
        "\nAttempts to add or remove an IP/Subnet from the banned list.\n",
        {
            {"subnet", RPCArg::Type::STR, RPCArg::Optional::NO,
             "The IP/Subnet (see getpeerinfo for nodes IP) with an optional netmask (default is /32 = single IP)"},
            {"command", RPCArg::Type::STR, RPCArg::Optional::NO,
             "'add' to add an IP/Subnet to the list, 'remove' to remove an IP/Subnet from the list"},
            {"bantime", RPCArg::Type::NUM, /* default */ "0",
             "time in seconds how long (or until when if [absolute] is set) the IP is banned (0 or empty means using the "
             "default time of 24h which can also be overwritten by the -bantime startup argument)"},
            {"absolute", RPCArg::Type::BOOL, /* default */ "false",
             "If set, the bantime must be an absolute timestamp expressed in " + UNIX_EPOCH_TIME},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCExamples{HelpExampleCli("setban", "\"192.168.0.6\" \"add\" 86400") +
                    HelpExampleCli("setban", "\"192.168.0.0/24\" \"add\"") +
                    HelpExampleRpc("setban", "\"192.168.0.6\", \"add\", 86400")},
        [&](const RPCHelpMan& help, const JSONRPCRequest& request) -> UniValue {
            // As in addnode, the word is read and checked before anything else, and a missing one
            // leaves the string empty and leads to the help text. Only "add" and "remove" get past
            // the test, so the branches below need no final else.
            std::string command;
            if (!request.params[1].isNull()) command = request.params[1].get_str();
            if (request.fHelp || !help.IsValidNumArgs(request.params.size()) ||
                (command != "add" && command != "remove")) {
                throw std::runtime_error(help.ToString());
            }

            NodeContext& node = EnsureNodeContext(request.context);
            // Only the ban manager is required. The connection manager is reached through the node
            // context and tested for null at each use, so bans can be edited while networking is
            // disabled.
            BanMan& banman = EnsureBanman(request.context);

            CSubNet subNet;
            CNetAddr netAddr;
            bool isSubnet = false;

            if (request.params[0].get_str().find('/') != std::string::npos) isSubnet = true;

            if (!isSubnet) {
                CNetAddr resolved;
                // Name lookup is off, so only numeric addresses are taken. A host name leaves the
                // address invalid and ends in the error below, without a DNS query and without
                // banning whatever the name happens to resolve to.
                LookupHost(request.params[0].get_str(), resolved, /* fAllowLookup */ false);
                netAddr = resolved;
            } else {
                LookupSubNet(request.params[0].get_str(), subNet);
            }

            // The results of the two parsing calls are not tested where they are made; this check
            // catches the failure of either one. It has to stay ahead of the ban and unban calls.
            if (!(isSubnet ? subNet.IsValid() : netAddr.IsValid())) {
                throw JSONRPCError(RPC_CLIENT_INVALID_IP_OR_SUBNET, "Error: Invalid IP/Subnet");
            }

            if (command == "add") {
                // An existing ban is not extended or shortened by a second "add". To change its
                // length, a caller has to remove the entry first and then add it again.
                if (isSubnet ? banman.IsBanned(subNet) : banman.IsBanned(netAddr)) {
                    throw JSONRPCError(RPC_CLIENT_NODE_ALREADY_ADDED, "Error: IP/Subnet already banned");
                }

                int64_t banTime = 0;  // 0: the ban manager's default
                if (!request.params[2].isNull()) banTime = request.params[2].get_int64();

                // A missing argument counts as false, since isTrue holds only for a true boolean.
                // With false, a bantime of 86400 means one day from now; with true, the same
                // number would be a moment on 2 January 1970, so a caller has to pass a full Unix
                // time.
                const bool absolute = request.params[3].isTrue();

                if (isSubnet) {
                    // The ban is recorded before the peers are dropped. In the opposite order, a
                    // peer could reconnect in the gap between the two calls, before the ban
                    // applied to it.
                    banman.Ban(subNet, banTime, absolute);
                    if (node.connman) node.connman->DisconnectNode(subNet);
                } else {
                    // The same two steps in the same order for a single address. The disconnection
                    // matters because a ban entry alone would leave a connection that is already
                    // open to be dealt with separately.
                    banman.Ban(netAddr, banTime, absolute);
                    if (node.connman) node.connman->DisconnectNode(netAddr);
                }
            } else if (command == "remove") {
                // An unban that matches nothing is reported as an error. The caller should pass
                // the target in the form listbanned shows, since a subnet and a single address
                // take different calls here.
                if (!(isSubnet ? banman.Unban(subNet) : banman.Unban(netAddr))) {
                    throw JSONRPCError(RPC_CLIENT_INVALID_IP_OR_SUBNET,
                                       "Error: Unban failed. Requested address/subnet was not previously manually banned.");
                }
            }
            return NullUniValue;
        }};
}

// Shows the ban list with its times as stored, in seconds since the epoch. The difference of the
// two times is the length of the ban: an entry made with a bantime of 86400 shows a "banned_until"
// 86400 above its "ban_created".
static RPCHelpMan listbanned()
{
    return RPCHelpMan{
        "listbanned",
        "\nList all manually banned IPs/Subnets.\n",
        {},
        RPCResult{RPCResult::Type::ARR, "", "",
                  {
                      {RPCResult::Type::OBJ, "", "",
                       {
                           {RPCResult::Type::STR, "address", ""},
                           {RPCResult::Type::NUM_TIME, "banned_until", ""},
                           {RPCResult::Type::NUM_TIME, "ban_created", ""},
                       }},
                  }},
        RPCExamples{HelpExampleCli("listbanned", "") + HelpExampleRpc("listbanned", "")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            BanMan& banman = EnsureBanman(request.context);

            // The ban manager fills this local map, and the loop then works on it without holding
            // the list. A ban set or lifted meanwhile on another RPC thread does not disturb the
            // loop; it appears in the next call.
            banmap_t banMap;
            banman.GetBanned(banMap);

            UniValue bannedAddresses(UniValue::VARR);
            for (const auto& entry : banMap) {
                const CBanEntry& banEntry = entry.second;
                UniValue rec(UniValue::VOBJ);
                rec.pushKV("address", entry.first.ToString());
                rec.pushKV("banned_until", banEntry.nBanUntil);
                rec.pushKV("ban_created", banEntry.nCreateTime);
                bannedAddresses.push_back(rec);
            }
            return bannedAddresses;
        }};
}

// Empties the whole list in one call, whereas setban with "remove" takes out a single entry. It
// reconnects nobody: it only touches the ban manager.
static RPCHelpMan clearbanned()
{
    return RPCHelpMan{
        "clearbanned",
        "\nClear all banned IPs.\n",
        {},
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCExamples{HelpExampleCli("clearbanned", "") + HelpExampleRpc("clearbanned", "")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            EnsureBanman(request.context).ClearBanned();
            return NullUniValue;
        }};
}

// Reads from the node's store of known addresses, not from its connections. An entry may never
// have been contacted, and its services and time are what is on record for it, not something
// tested for this call.
static RPCHelpMan getnodeaddresses()
{
    return RPCHelpMan{
        "getnodeaddresses",
        "\nReturn known addresses which can potentially be used to find new nodes in the network\n",
        {
            {"count", RPCArg::Type::NUM, /* default */ "1",
             "The maximum number of addresses to return. Specify 0 to return all known addresses."},
        },
        RPCResult{RPCResult::Type::ARR, "", "",
                  {
                      {RPCResult::Type::OBJ, "", "",
                       {
                           {RPCResult::Type::NUM_TIME, "time", "The " + UNIX_EPOCH_TIME + " of when the node was last seen"},
                           {RPCResult::Type::NUM, "services", "The services offered"},
                           {RPCResult::Type::STR, "address", "The address of the node"},
                           {RPCResult::Type::NUM, "port", "The port of the node"},
                       }},
                  }},
        RPCExamples{HelpExampleCli("getnodeaddresses", "8") + HelpExampleRpc("getnodeaddresses", "8")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            CConnman& connman = EnsureConnman(request.context);

            // Without an argument a single address is returned, not all of them; all have to be
            // asked for with an explicit 0. The count is an upper limit, so a node that knows
            // fewer addresses returns a shorter array, possibly an empty one.
            const int count{request.params[0].isNull() ? 1 : request.params[0].get_int()};
            if (count < 0) throw JSONRPCError(RPC_INVALID_PARAMETER, "Address count out of range");

            // returns a shuffled list of CAddress
            const std::vector<CAddress> vAddr{connman.GetAddresses(count, /* max_pct */ 0)};
            UniValue ret(UniValue::VARR);

            for (const CAddress& addr : vAddr) {
                UniValue obj(UniValue::VOBJ);
                obj.pushKV("time", int(addr.nTime));
                // Written as a plain number here, while getpeerinfo and getnetworkinfo print the
                // same kind of mask as hex text. A mask of 9 appears as 9 in this reply and as
                // "0000000000000009" in those.
                obj.pushKV("services", uint64_t(addr.nServices));
                obj.pushKV("address", addr.ToStringIP());
                obj.pushKV("port", addr.GetPort());
                ret.push_back(obj);
            }
            return ret;
        }};
}

// Puts one address into the address manager, so that a test can prepare its content without real
// peers announcing anything. It opens no connection; getnodeaddresses can be used to read the
// store afterwards.
static RPCHelpMan addpeeraddress()
{
    return RPCHelpMan{
        "addpeeraddress",
        "\nAdd the address of a potential peer to the address manager. This RPC is for testing only.\n",
        {
            {"address", RPCArg::Type::STR, RPCArg::Optional::NO, "The IP address of the peer"},
            {"port", RPCArg::Type::NUM, RPCArg::Optional::NO, "The port of the peer"},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::BOOL, "success", "whether the peer address was successfully added to the address manager"},
                  }},
        RPCExamples{HelpExampleCli("addpeeraddress", "\"1.2.3.4\" 18884") +
                    HelpExampleRpc("addpeeraddress", "\"1.2.3.4\", 18884")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            // It writes straight into the address manager and so into
            // "peers.dat": a test tool, kept off every real network.
            if (Params().NetworkIDString() != CBaseChainParams::REGTEST) {
                throw std::runtime_error("addpeeraddress is for regression testing (-regtest mode) only.");
            }

            CConnman& connman = EnsureConnman(request.context);

            UniValue obj(UniValue::VOBJ);

            const std::string& addr_string = request.params[0].get_str();
            const uint16_t port = static_cast<uint16_t>(request.params[1].get_int());

            CNetAddr net_addr;
            // Only numeric addresses are accepted, as name lookup is off. An address that cannot
            // be parsed gives "success": false and no error, so the caller has to look at the
            // reply and not just at whether the call went through.
            if (!LookupHost(addr_string, net_addr, /* fAllowLookup */ false)) {
                obj.pushKV("success", false);
                return obj;
            }
            // The service bits are simply claimed for the new address; nobody is asked whether a
            // node there offers them. They make the entry look like a full node with witness
            // support.
            CAddress address{CService(net_addr, port), ServiceFlags(NODE_NETWORK | NODE_WITNESS)};
            // Stamped with the node's current adjusted time, so that the entry counts as freshly
            // seen. Left at its default, the time would make the address look old.
            address.nTime = static_cast<uint32_t>(GetAdjustedTime());
            // The peer announces itself: the address is its own source.
            const bool added = connman.AddNewAddresses({address}, address, /* nTimePenalty */ 0);
            // False has two sources: the parse failure above and an address manager that did not
            // take the entry. The reply does not tell them apart.
            obj.pushKV("success", added);
            return obj;
        }};
}

// Enters the commands of this file in the given table. Each row holds the category, the name, the
// function and the argument names; the names must have the same order as in the command's own
// argument list, because a call with named arguments, such as "nodeid" alone for disconnectnode,
// is mapped to positions through them.
void RegisterNetRPCCommands(CRPCTable& t)
{
    // The table keeps pointers to the rows: they live until the process ends.
    static const CRPCCommand commands[] = {
        {"network", "getconnectioncount", &getconnectioncount, {}},
        {"network", "ping", &ping, {}},
        {"network", "getpeerinfo", &getpeerinfo, {}},
        {"network", "addnode", &addnode, {"node", "command"}},
        {"network", "disconnectnode", &disconnectnode, {"address", "nodeid"}},
        {"network", "getaddednodeinfo", &getaddednodeinfo, {"node"}},
        {"network", "getnettotals", &getnettotals, {}},
        {"network", "getnetworkinfo", &getnetworkinfo, {}},
        {"network", "setban", &setban, {"subnet", "command", "bantime", "absolute"}},
        {"network", "listbanned", &listbanned, {}},
        {"network", "clearbanned", &clearbanned, {}},
        {"network", "setnetworkactive", &setnetworkactive, {"state"}},
        {"network", "getnodeaddresses", &getnodeaddresses, {"count"}},
        // Left out of the general help: commands for tests.
        {"hidden", "addconnection", &addconnection, {"address", "connection_type"}},
        {"hidden", "addpeeraddress", &addpeeraddress, {"address", "port"}},
    };
    // The loop variable has to be a reference. The table is given its address, which must be that
    // of the static row; a copy made by the loop would be gone after each step and leave the table
    // with a dangling pointer.
    for (const CRPCCommand& c : commands) {
        t.appendCommand(c.name, &c);
    }
}
