#!/usr/bin/env python3
"""A full inbound table: with -maxconnections=32 the node keeps 11 slots for
its own outbound connections and accepts 21 inbound peers. A 22nd makes it
evict exactly one of 21 raw peers (too many to protect them all); when every
inbound peer holds the noban permission nobody can be evicted, and the
newcomer is refused with "failed to find an eviction candidate - connection
dropped (full)"."""

import contextlib

from test_framework.framework import NodeTestFramework
from test_framework.p2p import P2PConnection
from test_framework.util import assert_equal, wait_until

MAX_CONNECTIONS = 32
MAX_INBOUND = MAX_CONNECTIONS - (8 + 2 + 1)  # full-relay, block-relay-only and feeler slots


class EvictionTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.extra_args = [["-maxconnections=%d" % MAX_CONNECTIONS, "-debug=net"]]

    def wait(self, predicate, what):
        wait_until(predicate, timeout=60 * self.options.timeout_factor, what=what)

    def fill_inbound(self, stack):
        """Opens MAX_INBOUND raw peers, each handshaken."""
        node = self.nodes[0]
        peers = []
        for _ in range(MAX_INBOUND):
            peer = stack.enter_context(P2PConnection(node.p2p_port, timeout=60 * self.options.timeout_factor))
            peer.wait_for_verack()
            peers.append(peer)
        self.wait(lambda: node.getnetworkinfo()["connections_in"] == MAX_INBOUND, "a full inbound table")
        return peers

    def run_test(self):
        node = self.nodes[0]
        timeout = 60 * self.options.timeout_factor

        self.log("21 inbound raw peers fill the table; a newcomer evicts exactly one of them")
        with contextlib.ExitStack() as stack:
            peers = self.fill_inbound(stack)
            newcomer = stack.enter_context(P2PConnection(node.p2p_port, timeout=timeout))
            newcomer.wait_for_verack()
            self.wait(lambda: sum(not p.is_connected for p in peers) >= 1, "one peer to be evicted")
            newcomer.sync_with_ping()
            for p in peers:
                if p.is_connected:
                    p.sync_with_ping()
            assert_equal(sum(not p.is_connected for p in peers), 1)
            assert_equal(node.getnetworkinfo()["connections_in"], MAX_INBOUND)

        self.log("every inbound peer has noban: nobody to evict, the newcomer is refused")
        self.restart_node(0, ["-whitelist=noban@127.0.0.1"])
        self.wait(lambda: node.getconnectioncount() == 0, "the old peers to be gone")
        with contextlib.ExitStack() as stack:
            peers = self.fill_inbound(stack)
            assert_equal(node.getpeerinfo()[0]["permissions"], ["noban", "download"])
            with node.assert_debug_log(["failed to find an eviction candidate - connection dropped (full)"]):
                # Closed on accept: no handshake to send.
                newcomer = stack.enter_context(P2PConnection(node.p2p_port, timeout=timeout, handshake=False))
                newcomer.wait_for_disconnect()
            for p in peers:
                p.sync_with_ping()
            assert_equal(node.getnetworkinfo()["connections_in"], MAX_INBOUND)


if __name__ == "__main__":
    EvictionTest().main()
