#!/usr/bin/env python3
"""The early check of downloaded blocks: a block the node asked a peer for,
waiting in that peer's queue behind another, has its extension block's
proofs and signatures verified ahead of its turn; a block nobody asked for
costs nothing ahead of its turn; a block asked for whose extension block
fails its checks gets the same verdict, and its peer the same treatment, as
on a node that checks nothing ahead (-par=1, where the early check does not
run).

Node 0 checks ahead, node 1 (-par=1) does not; node 2 mines the blocks,
each with an extension-block transaction, and is then left alone. A raw
peer announces two blocks to each of nodes 0 and 1, is asked for both and
sends both in one write, so that the second waits while the first is
handled. Which asked blocks wait behind another message, and whether the
worker begins one before its turn comes, is up to the machine (a block
reached first is checked by its turn alone): what it did check must be an
asked block, judged right, and the verdicts and the peer's treatment must be
node 1's, line for line."""

import json
from io import BytesIO

from test_framework.framework import NodeTestFramework
from test_framework.messages import REGTEST_MAGIC, CBlock, frame, msg_block, msg_headers
from test_framework.p2p import P2PConnection
from test_framework.util import assert_equal, assert_true, wait_until
from test_framework.zode import COIN, TestKey, ZodeTool, activate_zode


def with_bad_signature(block):
    """The block with one bit flipped in its last kernel's signature, the
    last bytes of its extension block."""
    bad = CBlock.deserialize(BytesIO(block.serialize()))
    zode = bytearray(block.zode_block)
    zode[-10] ^= 1
    bad.zode_block = bytes(zode)
    return bad


# What the lines of a block's verdict and its peer's treatment hold.
VERDICT_WORDS = ("ERROR", "FAILED", "failed", "Misbehaving", "disconnecting")


def block_hex(block):
    return "%064x" % block.header().hash


def precheck_lines(node, start):
    """The lines of the early check's verdicts logged since `start`."""
    return [line for line in node.read_debug_log(start).splitlines() if "block precheck: block" in line]


class BlockPrecheckTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 3
        self.extra_args = [["-debug=net"], ["-debug=net", "-par=1"], []]

    def setup_network(self):
        self.start_nodes()
        self.connect_nodes(0, 2)
        self.connect_nodes(1, 2)

    def run_test(self):
        node0, node1, node2 = self.nodes
        self.factor = self.options.timeout_factor
        key = TestKey(node2, "p2p_block_precheck key")
        tool = ZodeTool(self.bindir, self.factor)
        activation = activate_zode(node2, key, tool)
        self.sync_blocks(timeout=300)
        self.disconnect_nodes(0, 2)
        self.disconnect_nodes(1, 2)

        self.log("node2 alone mines six blocks, each spending an extension coin")
        coin = activation["pegin_coin"]
        blocks = []
        for i in range(6):
            lines = tool("-seed=" + activation["seed"], "-fee=1000000", "-zodecoin=" + coin,
                         "-amount=%d" % COIN, "-index=%d" % (i + 2), "send")
            node2.sendrawtransaction(lines[0], 0)
            coin = max(lines[1:], key=lambda line: json.loads(line)["amount"])  # the change
            mined = node2.generatetoaddress(1, key.address)[0]
            blocks.append(CBlock.deserialize(BytesIO(bytes.fromhex(node2.getblock(mined, 0)))))
        b1, b2, b3, b4, b5, b6 = blocks
        bad6 = with_bad_signature(b6)

        starts = {}
        strangers = {}
        for node in (node0, node1):
            self.log("node%d: two blocks asked for, sent in one write" % node.index)
            starts[node.index] = node.debug_log_size()
            with P2PConnection(node.p2p_port, timeout=60 * self.factor) as peer:
                peer.wait_for_verack()
                self.send_asked(node, peer, [b1, b2])
                self.wait_tip(node, b2)

                self.log("node%d: two blocks nobody asked for, sent in one write" % node.index)
                with P2PConnection(node.p2p_port, timeout=60 * self.factor) as stranger:
                    stranger.wait_for_verack()
                    strangers[node.index] = stranger.peer_info(node)["id"]
                    stranger.send_raw(b"".join(frame(REGTEST_MAGIC, b"block", b.serialize()) for b in (b3, b4)))
                    self.wait_tip(node, b4)

                self.log("node%d: two blocks asked for, the second with a bad extension input" % node.index)
                peer_id = peer.peer_info(node)["id"]
                punished = ["Misbehaving: peer=%d (0 -> 100) DISCOURAGE THRESHOLD EXCEEDED" % peer_id,
                            "Warning: disconnecting but not discouraging local peer %d!" % peer_id]
                assert_true(all(line not in node.read_debug_log() for line in punished), "punished early")
                self.send_asked(node, peer, [b5, bad6])
                peer.wait_for_disconnect()
                for line in punished:
                    assert_true(line in node.read_debug_log(starts[node.index]), "not logged: %s" % line)
            self.wait_tip(node, b5)
            assert_equal(node.getblockheader(block_hex(b6))["confirmations"], -1)

        self.log("node0: what it checked ahead was asked for and judged right; nothing unasked was checked")
        seen = {}
        for line in precheck_lines(node0, starts[0]):
            words = line.split()
            seen.setdefault(words[4], []).append(" ".join(words[5:]))
        self.log("node0 checked ahead: %r" % seen)
        # Any asked block may have waited behind another message (the first
        # of a pair too, behind one of the peer's own); the strangers' never
        # count.
        allowed = {block_hex(b): ["proofs and signatures verified"] for b in (b1, b2, b5)}
        allowed[block_hex(bad6)] = ["not verified, left to its checks"]
        for block, outcomes in seen.items():
            assert_true(block in allowed, "block %s, which nobody asked for, was checked ahead" % block)
            assert_equal(outcomes, allowed[block])
        self.log("node1 (-par=1) runs no early check, and gave the same verdicts")
        assert_true("precheck.0 thread start" not in node1.read_debug_log(), "node1 started the early check")
        assert_true("precheck.0 thread start" in node0.read_debug_log(), "node0 did not start the early check")
        verdicts = []
        for node in (node0, node1):
            # Whether a node logs the stranger's close as a disconnection
            # (or as a close with its messages still queued) is timing, not
            # a verdict; any other line naming the stranger stays.
            closed = "disconnecting peer=%d" % strangers[node.index]
            text = node.read_debug_log(starts[node.index])
            lines = [line.split(" ", 1)[1] for line in text.splitlines()
                     if any(word in line for word in VERDICT_WORDS)]
            verdicts.append([line for line in lines if line != closed])
        self.log("the verdicts: %r" % verdicts[0])
        assert_true(verdicts[0], "no verdict logged")
        assert_equal(verdicts[0], verdicts[1])

    def send_asked(self, node, peer, blocks):
        """Announces `blocks`, waits for the request of all, and sends them
        in one write."""
        peer.send_message(msg_headers([b.header() for b in blocks]))
        peer.wait_for_getdata([b.header().hash for b in blocks], timeout=60 * self.factor)
        peer.send_raw(b"".join(frame(REGTEST_MAGIC, msg_block.msgtype, b.serialize()) for b in blocks))

    def wait_tip(self, node, block):
        wait_until(lambda: node.getbestblockhash() == block_hex(block), timeout=60 * self.factor,
                   what="node%d's tip at %s" % (node.index, block_hex(block)))


if __name__ == "__main__":
    BlockPrecheckTest().main()
