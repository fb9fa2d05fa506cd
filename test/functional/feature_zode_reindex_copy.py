#!/usr/bin/env python3
"""-reindex over block files that hold a copy of a block found not to be its
header's.

Past extension-block activation, node0 mines its own block N on the tip T
while node1 mines X and its child Y on T. Anyone can make a copy of X with
one more extension input (naming no coin, its input key its output key): it
passes every check a block meets before it is stored when its parent is not
the tip, and only connecting it shows that it is not X. node0 gets that copy
and then Y: the reorganisation finds the copy not to be X's ("zode-connect-
failed", mutated), drops its data and stays on N, but the copy's bytes stay
in the block file. A -reindex reads them again and must end on N, with the
block tree consistent (-checkblockindex), as must -reindex-chainstate and a
plain start after it.

Then the genuine X arrives: node0 takes X and Y. The block files now hold
the copy before the genuine X: a -reindex must take the genuine one and end
on Y, and -reindex-chainstate and a plain start after it too."""

from io import BytesIO

from test_framework.block_files import start_and_import
from test_framework.framework import NodeTestFramework
from test_framework.messages import CBlock
from test_framework.util import assert_equal, assert_true
from test_framework.zode import TestKey, ZodeTool, activate_zode


class ZodeReindexCopyTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.extra_args = [["-checkblockindex=1"], []]

    def setup_network(self):
        self.start_nodes()
        self.connect_nodes(1, 0)

    def run_test(self):
        node0, node1 = self.nodes
        factor = self.options.timeout_factor
        key = TestKey(node0, "feature_zode_reindex_copy key")
        tool = ZodeTool(self.bindir, factor)
        activate_zode(node0, key, tool)
        node0.generatetoaddress(2, key.address)
        self.sync_blocks(timeout=300)
        self.disconnect_nodes(1, 0)

        self.log("node0 mines N on the tip, node1 mines X and its child Y")
        n = node0.generatetoaddress(1, key.address)[0]
        # Another key: the same coinbase in the same second would make X
        # the very block N.
        x_hash, y_hash = node1.generatetoaddress(2, TestKey(node1, "node1's key").address)
        assert_true(n != x_hash, "N is X")
        x, y = (CBlock.deserialize(BytesIO(bytes.fromhex(node1.getblock(h, 0)))) for h in (x_hash, y_hash))
        copy_hex = tool("-seed=" + "55" * 32, "-block=" + x.serialize().hex(), "foreigninput")[0]
        assert_true(copy_hex != x.serialize().hex(), "the copy is X itself")

        self.log("the copy of X, then Y: the copy is found not to be X's and node0 stays on N")
        with node0.assert_debug_log(["ConnectBlock %s failed, zode-connect-failed" % x_hash]):
            node0.submitblock(copy_hex)
            node0.submitblock(y.serialize().hex())
        assert_equal(node0.getbestblockhash(), n)
        assert_equal(self.tip_status(node0, y_hash), "headers-only")

        self.log("-reindex reads the copy again and ends on N; so do -reindex-chainstate and a plain start")
        self.reindex(node0, n)
        self.reindex(node0, n, "-reindex-chainstate")
        node0.stop()
        node0.start()
        assert_equal(node0.getbestblockhash(), n)

        self.log("the genuine X arrives: node0 takes X and Y")
        assert_equal(node0.submitblock(x.serialize().hex()), None)
        assert_equal(node0.getbestblockhash(), y_hash)

        self.log("-reindex meets the copy first and takes the genuine X after it, ending on Y; so do "
                 "-reindex-chainstate and a plain start")
        log_start = self.reindex(node0, y_hash)
        assert_true("block %s is taken again from its copy" % x_hash in node0.read_debug_log(log_start),
                    "the genuine X was not taken in place of the copy")
        self.reindex(node0, y_hash, "-reindex-chainstate")
        node0.stop()
        node0.start()
        assert_equal(node0.getbestblockhash(), y_hash)
        node0.generatetoaddress(1, key.address)

    def reindex(self, node, tip, option="-reindex"):
        """Restarts `node` with `option`, waits for the import to end (or
        the node to end) and checks that it ended on `tip`; returns where
        the restart's log begins."""
        log_start = node.debug_log_size()
        node.stop()
        start_and_import(node, [option], self.options.timeout_factor, log_start=log_start)
        assert_equal(node.getbestblockhash(), tip)
        return log_start

    @staticmethod
    def tip_status(node, block_hash):
        """The block's status among the node's chain tips, or None."""
        return next((t["status"] for t in node.getchaintips() if t["hash"] == block_hash), None)


if __name__ == "__main__":
    ZodeReindexCopyTest().main()
