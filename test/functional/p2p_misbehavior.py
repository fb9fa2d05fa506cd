#!/usr/bin/env python3
"""What a node does with bad bytes and bad behaviour from a raw peer.

Framing: a foreign network magic or a payload over 4,000,000 bytes ends the
connection (a "block" may announce up to 25,800,195); a bad checksum drops
only that message. Points: a truncated "ping" and a 257-byte user agent are
logged and cost nothing; a message before "version" costs 1, an "addr" of
1001 entries 20 ("getpeerinfo" "banscore" under -deprecatedrpc=banscore).
At 100 a loopback peer is disconnected but not discouraged, a noban peer
stays. "getcfilters" to a node without -peerblockfilters disconnects."""

import contextlib
import struct

from test_framework.framework import NodeTestFramework
from test_framework.messages import (MAX_BLOCK_PAYLOAD, MAX_PAYLOAD, CAddress, frame, hash256, msg_addr,
                                     msg_getcfilters, msg_ping, msg_version)
from test_framework.p2p import P2PConnection
from test_framework.util import assert_equal, free_port, wait_until

FOREIGN_MAGIC = bytes.fromhex("fabfb5da")


def addr_message(count):
    return msg_addr([CAddress("1.2.%d.%d" % (i // 256, i % 256), 8333, 9, 1700000000) for i in range(count)])


class MisbehaviorTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1

    def setup_network(self):
        self.noban_port = free_port()
        self.add_nodes(1, [["-debug=net", "-deprecatedrpc=banscore",
                            "-whitebind=noban@127.0.0.1:%d" % self.noban_port]])
        self.start_nodes()

    def connect(self, stack, port=None, **kwargs):
        return stack.enter_context(P2PConnection(port or self.nodes[0].p2p_port,
                                                 timeout=60 * self.options.timeout_factor, **kwargs))

    def info(self, peer):
        return peer.peer_info(self.nodes[0])

    def run_test(self):
        with contextlib.ExitStack() as stack:
            self.check_framing(stack)
        with contextlib.ExitStack() as stack:
            self.check_points(stack)

    def check_framing(self, stack):
        node = self.nodes[0]
        self.log("a foreign network magic ends the connection")
        peer = self.connect(stack, handshake=False)
        with node.assert_debug_log(["HEADER ERROR - MESSAGESTART (ping, 8 bytes), received fabfb5da, peer="]):
            peer.send_raw(frame(FOREIGN_MAGIC, b"ping", struct.pack("<Q", 1)))
            peer.wait_for_disconnect()

        self.log("a payload over 4,000,000 bytes ends the connection; blocks may be larger")
        for msgtype, length in ((b"ping", MAX_PAYLOAD + 1), (b"block", MAX_BLOCK_PAYLOAD + 1)):
            peer = self.connect(stack)
            peer.wait_for_verack()
            header = frame(peer.magic, msgtype, b"")[:16] + struct.pack("<I", length) + bytes(4)
            with node.assert_debug_log(["HEADER ERROR - SIZE (%s, %d bytes), peer=" % (msgtype.decode(), length)]):
                peer.send_raw(header)
                peer.wait_for_disconnect()

        self.log("a bad checksum drops only that message, a block of 4,000,001 bytes included")
        peer = self.connect(stack)
        peer.wait_for_verack()
        payload = struct.pack("<Q", 7)
        expected = hash256(payload)[:4].hex()
        with node.assert_debug_log(["CHECKSUM ERROR (ping, 8 bytes), expected %s was 00000000, peer=" % expected]):
            peer.send_raw_message(b"ping", payload, checksum=bytes(4))
            peer.sync_with_ping()
        assert_equal([m for m in peer.messages if m.msgtype == b"pong" and m.nonce == 7], [])
        big = bytes(MAX_PAYLOAD + 1)
        with node.assert_debug_log(["CHECKSUM ERROR (block, %d bytes)" % len(big)]):
            peer.send_raw_message(b"block", big, checksum=bytes(4))
            peer.sync_with_ping()
        assert_equal(self.info(peer)["banscore"], 0)

    def check_points(self, stack):
        node = self.nodes[0]
        self.log("a truncated ping is logged and costs nothing")
        peer = self.connect(stack)
        peer.wait_for_verack()
        with node.assert_debug_log(["ProcessMessages(ping, 4 bytes): Exception '"]):
            peer.send_raw_message(b"ping", bytes(4))
            peer.sync_with_ping()
        assert_equal(self.info(peer)["banscore"], 0)

        self.log("a 257-byte user agent is logged and costs nothing; a ping before version costs 1 point")
        early = self.connect(stack, handshake=False)
        version = msg_version()
        version.user_agent = b"u" * 257
        with node.assert_debug_log(["ProcessMessages(version, %d bytes): Exception '" % len(version.serialize())]):
            early.send_message(version)
            early.send_message(msg_ping(1))
        self.wait(lambda: self.info(early)["banscore"] == 1, "1 point for the early ping")
        assert_equal(self.info(early)["version"], 0)

        self.log("an addr of 1001 entries costs 20 points")
        with node.assert_debug_log(["Misbehaving: peer=%d (0 -> 20): addr message size = 1001" % self.info(peer)["id"]]):
            peer.send_message(addr_message(1001))
            peer.sync_with_ping()
        assert_equal(self.info(peer)["banscore"], 20)

        self.log("at 100 points a loopback peer is disconnected, not discouraged; a noban peer stays")
        noban = self.connect(stack, port=self.noban_port)
        noban.wait_for_verack()
        assert_equal(self.info(noban)["permissions"], ["noban", "download"])
        peer_id, noban_id = self.info(peer)["id"], self.info(noban)["id"]
        with node.assert_debug_log(["Misbehaving: peer=%d (80 -> 100) DISCOURAGE THRESHOLD EXCEEDED" % peer_id,
                                    "Warning: disconnecting but not discouraging local peer %d!" % peer_id,
                                    "Warning: not punishing noban peer %d!" % noban_id]):
            for _ in range(4):
                peer.send_message(addr_message(1001))
            for _ in range(5):
                noban.send_message(addr_message(1001))
            peer.wait_for_disconnect()
            noban.sync_with_ping()
        assert_equal(self.info(noban)["banscore"], 100)
        assert_equal(node.listbanned(), [])
        # Not discouraged: the same address is welcome again at once.
        again = self.connect(stack)
        again.wait_for_verack()
        again.sync_with_ping()

        self.log("getcfilters without -peerblockfilters ends the connection")
        with node.assert_debug_log(["requested unsupported block filter type: 0"]):
            again.send_message(msg_getcfilters(0, 0, int(node.getbestblockhash(), 16)))
            again.wait_for_disconnect()

    def wait(self, predicate, what):
        wait_until(predicate, timeout=60 * self.options.timeout_factor, what=what)


if __name__ == "__main__":
    MisbehaviorTest().main()
