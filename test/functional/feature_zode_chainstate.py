#!/usr/bin/env python3
"""The extension-block chain state end to end: from activation on every
block ends with its HogEx, which commits to the extension header; each
flush leaves only the newest accumulator files beside the chain state;
invalidating the first extension block and reconsidering it restore the
tip; mining goes on after a restart and after a kill -9."""

from test_framework.chain_util import check_hogex_chain, numbered_files
from test_framework.framework import NodeTestFramework
from test_framework.util import assert_equal, assert_greater_than, assert_true
from test_framework.zode import TestKey, ZodeTool, activate_zode

ACTIVATION_HEIGHT = 432


class ZodeChainstateTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1

    def flush_and_check_files(self, node, previous):
        """A forced flush leaves one output-MMR file and one leaf-set file,
        of the same checkpoint, not older than `previous`; returns it."""
        node.gettxoutsetinfo()
        outputs, leaves = numbered_files(node.chaindir, "O"), numbered_files(node.chaindir, "leaf")
        assert_equal(len(outputs), 1)
        assert_equal(leaves, outputs)
        assert_true(outputs[0] >= previous, "checkpoint %d went below %d" % (outputs[0], previous))
        return outputs[0]

    def run_test(self):
        node = self.nodes[0]
        key = TestKey(node, "feature_zode_chainstate key")
        tool = ZodeTool(self.bindir, self.options.timeout_factor)

        self.log("before activation the accumulator files are checkpoint 0")
        assert_equal(numbered_files(node.chaindir, "O"), [0])
        assert_equal(numbered_files(node.chaindir, "leaf"), [0])

        self.log("crossing activation; every block from %d ends with a HogEx" % ACTIVATION_HEIGHT)
        zode = activate_zode(node, key, tool)
        assert_equal(node.getblock(zode["first_block"])["height"], ACTIVATION_HEIGHT)
        node.generatetoaddress(3, key.address)
        check_hogex_chain(node, ACTIVATION_HEIGHT, zode["pegin_txid"])
        # The block before activation carries no extension block.
        assert_true("zode" not in node.getblock(node.getblockhash(ACTIVATION_HEIGHT - 1)))

        self.log("each flush leaves only the newest output and leaf files")
        checkpoint = self.flush_and_check_files(node, 1)
        for _ in range(2):
            node.generatetoaddress(1, key.address)
            newer = self.flush_and_check_files(node, checkpoint)
            assert_greater_than(newer, checkpoint)
            checkpoint = newer

        self.log("invalidating the first extension block, a flush, then reconsidering it")
        tip = node.getbestblockhash()
        tip_zode = node.getblock(tip)["zode"]
        node.invalidateblock(zode["first_block"])
        assert_equal(node.getblockcount(), ACTIVATION_HEIGHT - 1)
        # The peg-in goes back to the pool with its disconnected block.
        assert_equal(node.getrawmempool(), [zode["pegin_txid"]])
        checkpoint = self.flush_and_check_files(node, 0)
        node.reconsiderblock(zode["first_block"])
        assert_equal(node.getbestblockhash(), tip)
        assert_equal(node.getblock(tip)["zode"], tip_zode)
        assert_equal(node.getrawmempool(), [])
        checkpoint = self.flush_and_check_files(node, 0)
        node.generatetoaddress(1, key.address)
        check_hogex_chain(node, ACTIVATION_HEIGHT, zode["pegin_txid"])

        self.log("mining goes on after a restart")
        tip = node.getbestblockhash()
        self.restart_node(0)
        assert_equal(node.getbestblockhash(), tip)
        node.generatetoaddress(2, key.address)
        check_hogex_chain(node, ACTIVATION_HEIGHT, zode["pegin_txid"])
        checkpoint = self.flush_and_check_files(node, checkpoint)

        self.log("mining goes on after a kill -9")
        flushed_height = node.getblockcount()
        node.generatetoaddress(3, key.address)
        node.kill()
        node.start()
        # Blocks after the last flush may be lost, never the flushed ones.
        assert_true(node.getblockcount() >= flushed_height, "the flushed chain was lost")
        node.generatetoaddress(2, key.address)
        check_hogex_chain(node, ACTIVATION_HEIGHT, zode["pegin_txid"])
        self.flush_and_check_files(node, checkpoint)


if __name__ == "__main__":
    ZodeChainstateTest().main()
