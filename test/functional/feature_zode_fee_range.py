#!/usr/bin/env python3
"""Extension-block kernels whose amounts leave the money range: one kernel
paying a fee of MAX_MONEY + 1, and one transaction of two kernels paying
4e18 each (each in range alone, their sum beyond all money). No sum of them
may be taken; none may stop a node.

The pool refuses both transactions with a reason. Blocks carrying them
(made on a copy of node2's data directory) are refused with
"bad-blk-zode-amounts" and marked invalid for good ("getchaintips"
"invalid"):
- on the tip, as a "getblocktemplate" proposal, by "submitblock", and by
  node1 from a raw peer's P2P "block", the peer punished (disconnected at 100
  points: a loopback peer is not discouraged);
- on the tip's parent with a child that would make that branch the better
  chain, by "submitblock" and by P2P: the child is refused with its parent
  ("bad-prevblk", its sender punished), the node stays on its tip.
Both nodes go on mining and follow each other. Then every such block, and
descendants that make one branch the longest, are written into node0's block
files: -reindex ends on the best valid chain with the blocks invalid, so
does -reindex-chainstate after it, and so does a plain start."""

import glob
import os
import struct
import subprocess
from io import BytesIO

from test_framework.framework import NodeTestFramework
from test_framework.messages import REGTEST_MAGIC, CBlock, msg_block
from test_framework.p2p import P2PConnection
from test_framework.util import assert_equal, assert_true, wait_until
from test_framework.zode import TestKey, ZodeTool, activate_zode

MAX_MONEY = 7500000000100000000
FOUR_E18 = 4000000000000000000
REASON = "bad-blk-zode-amounts"
IMPORT_DONE = "loadblk thread exit"


def write_block_records(node, blocks):
    """Writes `blocks` as records of the node's last block file (the network
    magic, the size, the block), after its last record."""
    path = sorted(glob.glob(os.path.join(node.chaindir, "blocks", "blk*.dat")))[-1]
    with open(path, "r+b") as f:
        data = f.read()
        pos = 0
        while pos + 8 <= len(data) and data[pos:pos + 4] == REGTEST_MAGIC:
            pos += 8 + struct.unpack("<I", data[pos + 4:pos + 8])[0]
        f.seek(pos)
        for block in blocks:
            payload = block.serialize()
            f.write(REGTEST_MAGIC + struct.pack("<I", len(payload)) + payload)


class BlockTool:
    """Runs zode_block_tool on a stopped node's data directory."""

    def __init__(self, bindir, timeout_factor):
        tooldir = os.environ.get("QRV_TEST_TOOLS") or os.path.join(bindir, "test")
        self.binary = os.path.join(tooldir, "zode_block_tool")
        self.timeout = 300 * timeout_factor

    def __call__(self, datadir, *args):
        result = subprocess.run([self.binary, "-datadir=" + datadir] + list(args), capture_output=True, text=True,
                                timeout=self.timeout, check=False)
        assert_true(result.returncode == 0, "zode_block_tool failed: " + result.stderr)
        return CBlock.deserialize(BytesIO(bytes.fromhex(result.stdout.strip())))

    def on_tip(self, datadir, *txs):
        return self(datadir, *["-tx=" + tx for tx in txs])

    def child_of(self, datadir, parent):
        return self(datadir, "-parent=" + parent.serialize().hex())


def block_hash(block):
    return "%064x" % block.header().hash


class ZodeFeeRangeTest(NodeTestFramework):
    def set_test_params(self):
        # node2 only lends its data directory to the block tool.
        self.num_nodes = 3
        self.extra_args = [["-checkblockindex=1"], ["-checkblockindex=1", "-debug=net"], []]

    def setup_network(self):
        self.start_nodes()
        self.connect_nodes(1, 0)
        self.connect_nodes(2, 0)

    def run_test(self):
        node0, node1, node2 = self.nodes
        self.factor = self.options.timeout_factor
        key = TestKey(node0, "feature_zode_fee_range key")
        tool = ZodeTool(self.bindir, self.factor)
        block_tool = BlockTool(self.bindir, self.factor)
        activate_zode(node0, key, tool)
        node0.generatetoaddress(1, key.address)
        self.sync_blocks(timeout=300)

        self.log("the pool refuses transactions whose kernels pay more than all money")
        seed = ["-seed=" + "33" * 32]
        one = lambda: tool(*seed, "-kernelfee=%d" % (MAX_MONEY + 1), "feekernels")[0]
        two = lambda: tool(*seed, "-kernelfee=%d" % FOUR_E18, "-kernelfee=%d" % FOUR_E18, "feekernels")[0]
        for name, tx in (("one kernel", one()), ("two kernels", two())):
            verdict = node0.testmempoolaccept([tx])[0]
            assert_equal((name, verdict["allowed"], verdict["reject-reason"]),
                         (name, False, "bad-txns-zodefee-outofrange"))
        assert_equal(node0.getrawmempool(), [])

        self.log("the blocks, made on a copy of node2's data directory")
        node2.stop()
        tip_blocks = [block_tool.on_tip(node2.datadir, tx) for tx in (one(), two())]
        branch_blocks = [block_tool.on_tip(node2.datadir, tx) for tx in (one(), two())]
        children = [block_tool.child_of(node2.datadir, parent) for parent in branch_blocks]
        # Two more on the first child: with them, its branch is the longest.
        descendants = [children[0]]
        for _ in range(2):
            descendants.append(block_tool.child_of(node2.datadir, descendants[-1]))
        for block in tip_blocks + branch_blocks:
            assert_equal("%064x" % block.prev, node0.getbestblockhash())

        for block in tip_blocks:
            self.log("on the tip: %s refused as a proposal, by submitblock and by P2P" % block_hash(block))
            tip = node0.getbestblockhash()
            assert_equal(node0.getblocktemplate({"mode": "proposal", "data": block.serialize().hex()}), REASON)
            assert_equal(node0.submitblock(block.serialize().hex()), REASON)
            assert_equal(self.tip_status(node0, block_hash(block)), "invalid")
            # Refused again, now as a known invalid block.
            assert_equal(node0.submitblock(block.serialize().hex()), "duplicate-invalid")
            assert_equal(node0.getbestblockhash(), tip)
            self.send_by_p2p(node1, [block])
            assert_equal(self.tip_status(node1, block_hash(block)), "invalid")
            assert_equal(node1.getbestblockhash(), tip)

        self.log("both nodes move on: the blocks' parent is now the tip's parent")
        node0.generatetoaddress(1, key.address)
        self.sync_blocks([node0, node1])
        tip = node0.getbestblockhash()

        self.log("on a branch with a child, by submitblock: both refused, node0 stays on its tip")
        parent, child = branch_blocks[0], children[0]
        assert_equal(node0.submitblock(parent.serialize().hex()), REASON)
        assert_equal(node0.submitblock(child.serialize().hex()), "bad-prevblk")
        self.check_refused(node0, parent, child)
        assert_equal(node0.getbestblockhash(), tip)

        self.log("on a branch with a child, by P2P: both refused, each sender punished, node1 stays on its tip")
        parent, child = branch_blocks[1], children[1]
        self.send_by_p2p(node1, [parent])
        self.send_by_p2p(node1, [child])
        self.check_refused(node1, parent, child)
        assert_equal(node1.getbestblockhash(), tip)

        self.log("the nodes go on mining and follow each other")
        node1.generatetoaddress(1, key.address)
        self.sync_blocks([node0, node1])
        node0.generatetoaddress(1, key.address)
        self.sync_blocks([node0, node1])
        tip = node0.getbestblockhash()
        self.disconnect_nodes(1, 0)

        self.log("every such block in node0's block files, among them a branch longer than the chain")
        node0.stop()
        write_block_records(node0, tip_blocks + branch_blocks + children + descendants[1:])
        self.restart(node0, ["-reindex"], tip)
        for block in tip_blocks:
            assert_equal(self.tip_status(node0, block_hash(block)), "invalid")
        for parent, child in zip(branch_blocks, children):
            self.check_refused(node0, parent, child)
        self.log("-reindex-chainstate, then a plain start, end on the same tip")
        self.restart(node0, ["-reindex-chainstate"], tip)
        self.restart(node0, [], tip)
        node0.generatetoaddress(1, key.address)
        self.connect_nodes(1, 0)
        self.sync_blocks([node0, node1])

    def check_refused(self, node, parent, child):
        """`parent` is marked invalid, and `child`, refused for its parent,
        is unknown or marked invalid too."""
        assert_equal(self.tip_status(node, block_hash(parent)), "invalid")
        assert_true(self.tip_status(node, block_hash(child)) in (None, "invalid"), "the child is not refused")

    def send_by_p2p(self, node, blocks):
        """Sends `blocks` to `node` from a new raw peer, which must be
        punished for them: disconnected at 100 points."""
        with P2PConnection(node.p2p_port, timeout=60 * self.factor) as peer:
            peer.wait_for_verack()
            peer_id = peer.peer_info(node)["id"]
            with node.assert_debug_log(["Misbehaving: peer=%d (0 -> 100)" % peer_id,
                                        "disconnecting but not discouraging local peer %d" % peer_id],
                                       timeout=60 * self.factor):
                for block in blocks:
                    peer.send_message(msg_block(block))
                peer.wait_for_disconnect(timeout=60 * self.factor)

    def restart(self, node, args, tip):
        """Restarts `node` with `args`, waits for its import thread when it
        has one, and checks that it ends on `tip` and is still running."""
        log_start = node.debug_log_size()
        node.stop()
        node.start(args)
        if args:
            wait_until(lambda: not node.running() or IMPORT_DONE in node.read_debug_log(log_start),
                       timeout=300 * self.factor, what="the import to end")
        assert_true(node.running(), "node ended: " + node.tail_stderr())
        assert_equal(node.getbestblockhash(), tip)

    @staticmethod
    def tip_status(node, block_hash):
        """The block's status among the node's chain tips, or None."""
        return next((t["status"] for t in node.getchaintips() if t["hash"] == block_hash), None)


if __name__ == "__main__":
    ZodeFeeRangeTest().main()
