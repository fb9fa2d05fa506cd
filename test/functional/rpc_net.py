#!/usr/bin/env python3
"""The network commands on three nodes: peer and network information, ping
times, the added-node list, disconnection by address and by id, switching
the network off, bans that outlast a restart, the address manager's
commands, and opening test connections up to capacity."""

from decimal import Decimal

from test_framework.framework import NodeTestFramework
from test_framework.messages import NODE_NETWORK, NODE_NETWORK_LIMITED, NODE_WITNESS, NODE_ZODE
from test_framework.p2p import P2PConnection
from test_framework.util import assert_equal, assert_raises_rpc_error, assert_true, wait_until

SERVICE_NAMES = {NODE_NETWORK: "NETWORK", NODE_WITNESS: "WITNESS", NODE_NETWORK_LIMITED: "NETWORK_LIMITED",
                 NODE_ZODE: "ZODE"}
DEFAULT_BANTIME = 86400


class NetRPCTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 3

    def wait(self, predicate, what):
        wait_until(predicate, timeout=60 * self.options.timeout_factor, what=what)

    def peer(self, node, target):
        found = [p for p in node.getpeerinfo() if p["addr"] == target.p2p_address]
        return found[0] if found else None

    def run_test(self):
        self.check_peer_info()
        self.check_network_info()
        self.check_added_nodes()
        self.check_disconnect()
        self.check_network_active()
        self.check_addresses()
        self.check_addconnection()
        self.check_bans()

    def check_peer_info(self):
        node0, node1 = self.nodes[0], self.nodes[1]
        self.log("getpeerinfo: services by name, ZODE among them")
        peer = self.peer(node0, node1)
        services = int(peer["services"], 16)
        assert_equal(len(peer["services"]), 16)
        names = [SERVICE_NAMES[1 << bit] for bit in range(64) if services >> bit & 1]
        assert_equal(peer["servicesnames"], names)
        assert_true("ZODE" in names, str(names))
        assert_equal((peer["connection_type"], peer["inbound"], peer["version"]), ("manual", False, 70016))
        assert_equal(node0.getconnectioncount(), 1)

        self.log("ping, then pingtime and minping in getpeerinfo")
        assert_equal(node0.ping(), None)
        self.wait(lambda: "pingtime" in self.peer(node0, node1), "a measured ping")
        peer = self.peer(node0, node1)
        assert_true(0 < peer["pingtime"] < 60 and 0 < peer["minping"] <= peer["pingtime"], str(peer))

    def check_network_info(self):
        node0 = self.nodes[0]
        self.log("getnetworkinfo: versions, relay fees, networks")
        info = node0.getnetworkinfo()
        assert_equal((info["version"], info["protocolversion"]), (210202, 70016))
        assert_equal((info["relayfee"], info["incrementalfee"]), (Decimal("0.00001000"), Decimal("0.00001000")))
        assert_true("ZODE" in info["localservicesnames"], str(info["localservicesnames"]))
        assert_equal([n["name"] for n in info["networks"]], ["ipv4", "ipv6", "onion"])
        assert_equal((info["networkactive"], info["connections"], info["connections_in"], info["connections_out"]),
                     (True, 1, 0, 1))
        assert_raises_rpc_error(-1, "getnetworkinfo", node0.getnetworkinfo, 1)

    def check_added_nodes(self):
        node0, node2 = self.nodes[0], self.nodes[2]
        self.log("addnode add, getaddednodeinfo, remove; onetry is never listed")
        assert_equal(node0.getaddednodeinfo(), [])
        assert_equal(node0.addnode(node2.p2p_address, "add"), None)
        assert_raises_rpc_error(-23, "Error: Node already added", node0.addnode, node2.p2p_address, "add")
        self.wait(lambda: node0.getaddednodeinfo(node2.p2p_address)[0]["connected"], "the added node to connect")
        assert_equal(node0.getaddednodeinfo(), [{"addednode": node2.p2p_address, "connected": True,
                                                 "addresses": [{"address": node2.p2p_address,
                                                                "connected": "outbound"}]}])
        assert_raises_rpc_error(-24, "Error: Node has not been added.", node0.getaddednodeinfo, "1.2.3.4:5")
        assert_raises_rpc_error(-1, "addnode", node0.addnode, node2.p2p_address, "Add")
        assert_equal(node0.addnode(node2.p2p_address, "remove"), None)
        assert_raises_rpc_error(-24, "Error: Node could not be removed. It has not been added previously.",
                                node0.addnode, node2.p2p_address, "remove")
        assert_equal(node0.getaddednodeinfo(), [])
        # Removing does not disconnect.
        assert_true(self.peer(node0, node2) is not None, "removing an added node disconnected it")
        assert_equal(node0.addnode("127.0.0.1:1", "onetry"), None)
        assert_equal(node0.getaddednodeinfo(), [])

    def check_disconnect(self):
        node0, node1, node2 = self.nodes
        self.log("disconnectnode by address and by id")
        assert_raises_rpc_error(-32602, "Only one of address and nodeid should be provided.", node0.disconnectnode)
        assert_raises_rpc_error(-32602, "Only one of address and nodeid should be provided.", node0.disconnectnode,
                                node2.p2p_address, 0)
        assert_raises_rpc_error(-29, "Node not found in connected nodes", node0.disconnectnode, "127.0.0.1:1")
        assert_raises_rpc_error(-29, "Node not found in connected nodes", node0.disconnectnode, nodeid=123456)
        assert_equal(node0.disconnectnode(address=node2.p2p_address), None)
        self.wait(lambda: self.peer(node0, node2) is None, "node2 to be disconnected")
        peer_id = self.peer(node0, node1)["id"]
        assert_equal(node0.disconnectnode(nodeid=peer_id), None)
        self.wait(lambda: self.peer(node0, node1) is None, "node1 to be disconnected by id")
        self.connect_nodes(0, 1)
        peer_id = self.peer(node0, node1)["id"]
        assert_equal(node0.disconnectnode("", peer_id), None)
        self.wait(lambda: self.peer(node0, node1) is None, "node1 to be disconnected by id and empty address")

    def check_network_active(self):
        node0 = self.nodes[0]
        self.log("setnetworkactive false drops every peer and refuses new ones")
        self.connect_nodes(0, 1)
        assert_equal(node0.setnetworkactive(False), False)
        assert_equal(node0.setnetworkactive(False), False)
        assert_equal(node0.getnetworkinfo()["networkactive"], False)
        self.wait(lambda: node0.getconnectioncount() == 0, "every peer to be dropped")
        with node0.assert_debug_log(["dropped: not accepting new connections"]):
            with P2PConnection(node0.p2p_port, handshake=False, timeout=60 * self.options.timeout_factor) as raw:
                raw.wait_for_disconnect()
        assert_equal(node0.setnetworkactive(True), True)
        self.connect_nodes(0, 1)

    def check_addresses(self):
        node0 = self.nodes[0]
        self.log("addpeeraddress and getnodeaddresses")
        assert_raises_rpc_error(-8, "Address count out of range", node0.getnodeaddresses, -1)
        assert_equal(node0.getnodeaddresses(0), [])
        assert_equal(node0.addpeeraddress("1.2.3.4", 8333), {"success": True})
        assert_equal(node0.addpeeraddress("1.2.3.4", 8333), {"success": False})
        assert_equal(node0.addpeeraddress("not an address", 8333), {"success": False})
        found = node0.getnodeaddresses(0)
        assert_equal([(a["address"], a["port"], a["services"]) for a in found], [("1.2.3.4", 8333, 9)])

    def check_addconnection(self):
        node0, node1, node2 = self.nodes
        self.log("addconnection up to the block-relay-only capacity")
        assert_raises_rpc_error(-8, None, node0.addconnection, node1.p2p_address, "inbound")
        assert_raises_rpc_error(-8, None, node0.addconnection, node1.p2p_address, "manual")
        # One connection per address: the manual one to node1 goes first.
        self.disconnect_nodes(0, 1)
        for target in (node1, node2):
            assert_equal(node0.addconnection(target.p2p_address, " block-relay-only\n"),
                         {"address": target.p2p_address, "connection_type": "block-relay-only"})
        self.wait(lambda: len([p for p in node0.getpeerinfo()
                               if p["connection_type"] == "block-relay-only" and p.get("version")]) == 2,
                  "two block-relay-only connections")
        assert_raises_rpc_error(-34, "Error: Already at capacity for specified connection type.",
                                node0.addconnection, "127.0.0.1:1", "block-relay-only")
        relay_only = [p for p in node0.getpeerinfo() if p["connection_type"] == "block-relay-only"]
        assert_equal([(p["relaytxes"], p["minfeefilter"]) for p in relay_only], [(False, Decimal(0))] * 2)

    def check_bans(self):
        node0, node1 = self.nodes[0], self.nodes[1]
        self.log("setban 127.0.0.1 disconnects every loopback peer and outlasts a restart")
        assert_true(node0.getconnectioncount() > 0, "no peers to disconnect")
        node0.setban("127.0.0.1", "add")
        self.wait(lambda: node0.getconnectioncount() == 0, "the banned peers to be dropped")
        banned = node0.listbanned()
        assert_equal([b["address"] for b in banned], ["127.0.0.1/32"])
        assert_equal(banned[0]["banned_until"] - banned[0]["ban_created"], DEFAULT_BANTIME)
        assert_raises_rpc_error(-23, "Error: IP/Subnet already banned", node0.setban, "127.0.0.1", "add")
        assert_raises_rpc_error(-30, "Error: Invalid IP/Subnet", node0.setban, "127.0.0.1/33", "add")
        self.restart_node(0, ["-debug=net"])
        assert_equal(node0.listbanned(), banned)
        with node0.assert_debug_log(["dropped (banned)"]):
            with P2PConnection(node0.p2p_port, handshake=False, timeout=60 * self.options.timeout_factor) as raw:
                raw.wait_for_disconnect()

        self.log("only exact entries are removed: an address inside a banned subnet is refused")
        node0.setban("192.168.0.0/16", "add", 3600)
        assert_raises_rpc_error(-23, "Error: IP/Subnet already banned", node0.setban, "192.168.1.1", "add")
        assert_raises_rpc_error(-30, "Error: Unban failed. Requested address/subnet was not previously manually "
                                "banned.", node0.setban, "192.168.1.1", "remove")
        assert_equal([b["address"] for b in node0.listbanned()], ["127.0.0.1/32", "192.168.0.0/16"])
        node0.setban("127.0.0.1", "remove")
        node0.clearbanned()
        assert_equal(node0.listbanned(), [])
        self.connect_nodes(0, 1)


if __name__ == "__main__":
    NetRPCTest().main()
