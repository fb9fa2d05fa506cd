#!/usr/bin/env python3
"""How nodes find and keep each other: three nodes connect by "-connect",
"-addnode" and the "addnode" command; "-bind" and "-whitebind" listen on
extra ports, the latter granting its permissions ("getpeerinfo"); "-listen=0"
accepts nothing yet still connects out. At an orderly stop the
block-relay-only peers are kept in "anchors.dat", which the next start reads
and deletes; a corrupt "peers.dat" is kept as "peers.dat.bak" and recreated.
On regtest no seed is contacted, not even past the one-minute fallback to
the fixed seeds."""

import os
import time

from test_framework.connections_util import assert_refused
from test_framework.framework import NodeTestFramework
from test_framework.messages import MY_SUBVERSION
from test_framework.p2p import P2PConnection
from test_framework.util import assert_equal, assert_true, free_port, wait_until


class ConnectionsTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 3

    def setup_network(self):
        self.add_nodes(3)
        node0, node1, node2 = self.nodes
        self.bind_port, self.whitebind_port = free_port(), free_port()
        node0.extra_args += ["-bind=127.0.0.1:%d" % self.bind_port,
                             "-whitebind=noban,relay@127.0.0.1:%d" % self.whitebind_port]
        node1.extra_args += ["-addnode=" + node0.p2p_address]
        node2.extra_args += ["-connect=" + node0.p2p_address]
        # node0 listens before the others dial it: a failed first attempt of
        # an added node is retried only a minute later.
        node0.start()
        for node in (node1, node2):
            node.start(wait=False)
        for node in (node1, node2):
            node.wait_for_rpc()

    def wait(self, predicate, what, timeout=60):
        wait_until(predicate, timeout=timeout * self.options.timeout_factor, what=what)

    def peers_to(self, node, target):
        """Handshaken peers of `node` whose address is `target`'s listening one."""
        return [p for p in node.getpeerinfo() if p["addr"] == target.p2p_address and p.get("version")]

    def run_test(self):
        self.check_connect_and_addnode()
        self.check_bind_and_whitebind()
        self.check_listen_off()
        self.check_files_and_seeds()

    def check_connect_and_addnode(self):
        node0, node1, node2 = self.nodes
        self.log("-connect and -addnode open manual connections")
        self.wait(lambda: self.peers_to(node2, node0), "node2 to connect by -connect")
        self.wait(lambda: self.peers_to(node1, node0), "node1 to connect by -addnode")
        for node in (node1, node2):
            peer = self.peers_to(node, node0)[0]
            assert_equal(peer["connection_type"], "manual")
            assert_equal(peer["inbound"], False)
        info = node1.getaddednodeinfo()
        assert_equal([(i["addednode"], i["connected"]) for i in info], [(node0.p2p_address, True)])
        assert_equal(info[0]["addresses"], [{"address": node0.p2p_address, "connected": "outbound"}])
        assert_equal(sorted(p["connection_type"] for p in node0.getpeerinfo()), ["inbound", "inbound"])

        self.log("-connect leaves no automatic connections; the addnode command still adds one")
        assert_equal([p["addr"] for p in node2.getpeerinfo()], [node0.p2p_address])
        node2.addnode(node1.p2p_address, "add")
        self.wait(lambda: self.peers_to(node2, node1), "node2 to connect to node1 by addnode")
        assert_equal(self.peers_to(node2, node1)[0]["connection_type"], "manual")
        assert_equal(node2.getaddednodeinfo(node1.p2p_address)[0]["connected"], True)

        self.log("a block mined anywhere reaches every node")
        node2.generatetodescriptor(1, "raw(51)")
        self.sync_blocks()

    def check_bind_and_whitebind(self):
        node0 = self.nodes[0]
        timeout = 60 * self.options.timeout_factor
        self.log("-bind and -whitebind listen too; only -whitebind grants its permissions")
        for port, permissions in ((node0.p2p_port, []), (self.bind_port, []),
                                  (self.whitebind_port, ["noban", "relay", "download"])):
            with P2PConnection(port, timeout=timeout) as peer:
                peer.wait_for_verack()
                peer.sync_with_ping()
                ours = [p for p in node0.getpeerinfo() if p["subver"] == MY_SUBVERSION.decode()]
                assert_equal(len(ours), 1)
                assert_equal(ours[0]["addrbind"], "127.0.0.1:%d" % port)
                assert_equal(ours[0]["permissions"], permissions)
                assert_equal(ours[0]["connection_type"], "inbound")

    def check_listen_off(self):
        node0, node1 = self.nodes[0], self.nodes[1]
        self.log("-listen=0 with a -bind from the configuration is refused")
        node1.stop()
        node1.assert_start_raises_init_error(["-listen=0"], "Cannot set -bind or -whitebind together with -listen=0")

        self.log("-listen=0: nothing accepted, connections out still made")
        node1.start(["-listen=0", "-nobind"])
        assert_refused(node1.p2p_port)
        assert_refused(node1.onion_port)
        self.wait(lambda: self.peers_to(node1, node0), "node1 to connect out with -listen=0")
        assert_equal(node1.getnetworkinfo()["localaddresses"], [])
        node1.stop()
        node1.start()
        self.wait(lambda: self.peers_to(node1, node0), "node1 to reconnect by -addnode")

    def check_files_and_seeds(self):
        node0, node1 = self.nodes[0], self.nodes[1]
        self.log("a block-relay-only peer is written to anchors.dat at an orderly stop")
        anchors = os.path.join(node0.chaindir, "anchors.dat")
        peers_dat = os.path.join(node0.chaindir, "peers.dat")
        assert_true(not os.path.exists(anchors), "anchors.dat before any stop")
        node0.addconnection(node1.p2p_address, "block-relay-only")
        self.wait(lambda: any(p["connection_type"] == "block-relay-only" and p.get("version")
                              for p in self.peers_to(node0, node1)), "a block-relay-only connection")
        node0.stop()
        assert_true(os.path.exists(anchors), "no anchors.dat after the stop")
        assert_true(os.path.getsize(anchors) > 0)

        self.log("a corrupt peers.dat is kept aside as peers.dat.bak and recreated")
        with open(peers_dat, "rb") as f:
            data = bytearray(f.read())
        data[len(data) // 2] ^= 0x01
        with open(peers_dat, "wb") as f:
            f.write(data)

        self.log("start with DNS seeding on: anchors.dat is read and deleted; regtest has no seeds")
        log_start = node0.debug_log_size()
        node0.start(["-dnsseed=1"])
        node0.wait_for_debug_log(["Invalid or missing peers.dat; recreating",
                                  "1 block-relay-only anchors will be tried for connections.",
                                  "0 addresses found from DNS seeds"], start=log_start)
        assert_true(not os.path.exists(anchors), "anchors.dat still there after start")
        with open(peers_dat + ".bak", "rb") as f:
            assert_equal(f.read(), bytes(data))
        assert_true(os.path.exists(peers_dat), "peers.dat not recreated")
        assert_equal(node0.getnodeaddresses(0), [])

        self.log("past the one-minute fallback the fixed seeds (none on regtest) are added, and nobody is called")
        before = {p["addr"] for p in node0.getpeerinfo() if not p["inbound"]}
        node0.setmocktime(int(time.time()) + 61)
        node0.wait_for_debug_log(["Adding fixed seed nodes as DNS doesn't seem to be available."], start=log_start)
        # A few passes of the connection thread (every 0.5 s) find nothing.
        time.sleep(2)
        node0.setmocktime(0)
        assert_equal(node0.getnodeaddresses(0), [])
        after = {p["addr"] for p in node0.getpeerinfo() if not p["inbound"]}
        assert_true(after <= before | {node1.p2p_address}, "unexpected outbound peers %r" % (after - before))
        text = node0.read_debug_log(log_start)
        assert_true("Loading addresses from DNS seed" not in text, "a DNS seed was queried")


if __name__ == "__main__":
    ConnectionsTest().main()
