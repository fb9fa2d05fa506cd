#!/usr/bin/env python3
"""What start-up tells peers: a raw peer's handshake with a running node
shows the user agent with its -uacomment, the service bits (without
NODE_NETWORK in prune mode) and the chain height; -blocksonly asks the peer
not to relay transactions."""

import re

from test_framework.framework import NodeTestFramework
from test_framework.messages import NODE_NETWORK, NODE_NETWORK_LIMITED, NODE_WITNESS, NODE_ZODE
from test_framework.p2p import P2PConnection
from test_framework.util import assert_equal, assert_true

USER_AGENT = re.compile(r"^/QuorvalentonCore:\d+(\.\d+)+\(e2e; second\)/$")


class NetworkStartupTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.extra_args = [["-uacomment=e2e", "-uacomment=second"]]

    def handshake(self):
        node = self.nodes[0]
        with P2PConnection(node.p2p_port, timeout=60 * self.options.timeout_factor) as peer:
            version = peer.wait_for_message(b"version")
            peer.wait_for_verack()
            return version

    def run_test(self):
        node = self.nodes[0]

        self.log("a full node")
        version = self.handshake()
        user_agent = version.user_agent.decode() if isinstance(version.user_agent, bytes) else version.user_agent
        assert_true(USER_AGENT.match(user_agent), user_agent)
        assert_equal(version.services & (NODE_NETWORK | NODE_NETWORK_LIMITED | NODE_WITNESS | NODE_ZODE),
                     NODE_NETWORK | NODE_NETWORK_LIMITED | NODE_WITNESS | NODE_ZODE)
        assert_equal(version.start_height, 0)
        assert_true(version.relay)

        self.log("prune mode and blocks only")
        self.restart_node(0, ["-prune=550", "-blocksonly"])
        version = self.handshake()
        assert_equal(version.services & (NODE_NETWORK | NODE_NETWORK_LIMITED | NODE_WITNESS | NODE_ZODE),
                     NODE_NETWORK_LIMITED | NODE_WITNESS | NODE_ZODE)
        assert_true(not version.relay)


if __name__ == "__main__":
    NetworkStartupTest().main()
