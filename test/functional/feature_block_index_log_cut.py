#!/usr/bin/env python3
"""The block index loses its newest records: its database's newest log is
cut to half. The database takes a log cut short for writes that a crash cut
off, and opens on what came before without a word: the index ends the block
files where they ended some hundred blocks earlier, and knows none of the
blocks stored since. A start reads the block files past the ends the index
gives them, as a reindex reads them, and comes up on every block they hold,
never silently short of them:
- after a clean stop, the coins stand on a block the index lost: a plain
  start is refused, and -reindex-chainstate rebuilds the coins of every
  stored block, the same coins as before;
- after a kill -9 during a run, the coins stand on an older block: a plain
  start connects every stored block.
Extension blocks are among the blocks read again."""

import glob
import os

from test_framework.block_files import assert_tip, start_and_import
from test_framework.framework import NodeTestFramework
from test_framework.util import assert_equal, assert_true
from test_framework.zode import TestKey, ZodeTool, activate_zode

PAST_INDEX = "holds block records past byte"


class BlockIndexLogCutTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1

    def run_test(self):
        node = self.nodes[0]
        self.factor = self.options.timeout_factor
        self.key = TestKey(node, "feature_block_index_log_cut key")
        activate_zode(node, self.key, ZodeTool(self.bindir, self.factor))
        # A restart: the index's log holds only what follows it, the blocks
        # of the extension block among them.
        node.stop()
        node.start()
        node.generatetoaddress(60, self.key.address)

        self.log("a clean stop; the index's log cut to half")
        tip = node.getbestblockhash()
        coins = self.coin_set(node)
        node.stop()
        self.cut_index_log(node)
        node.assert_start_raises_init_error([], "Error initializing block database", timeout=120)
        self.log("-reindex-chainstate rebuilds the coins of every stored block")
        log_start = start_and_import(node, ["-reindex-chainstate"], self.factor)
        assert_tip(node, tip)
        assert_true(PAST_INDEX in node.read_debug_log(log_start), "the records past the index were not named")
        assert_equal(self.coin_set(node), coins)
        node.stop()

        self.log("a kill -9 during a run; the index's log cut to half")
        node.start()
        node.generatetoaddress(80, self.key.address)
        tip = node.getbestblockhash()
        node.kill()
        self.cut_index_log(node)
        self.log("a plain start connects every stored block")
        log_start = start_and_import(node, [], self.factor)
        assert_tip(node, tip)
        assert_true(PAST_INDEX in node.read_debug_log(log_start), "the records past the index were not named")
        # What it connected holds: the coins of the chain and its blocks
        # pass a check of them all, and the next block is stored after them.
        assert_true(node.verifychain(4, 0), "the chain does not verify")
        node.generatetoaddress(1, self.key.address)
        node.stop()
        node.start()
        assert_equal(node.getblockcount(), node.getblockheader(tip)["height"] + 1)
        node.stop()

    def cut_index_log(self, node):
        """Cuts the newest log of the block index to half its size."""
        logs = sorted(glob.glob(os.path.join(node.chaindir, "blocks", "index", "*.log")))
        assert_true(logs, "the block index has no log")
        size = os.path.getsize(logs[-1])
        assert_true(size > 1000, "the block index's log is nearly empty")
        with open(logs[-1], "r+b") as f:
            f.truncate(size // 2)

    @staticmethod
    def coin_set(node):
        info = node.gettxoutsetinfo()
        return {k: info[k] for k in ("height", "bestblock", "txouts", "hash_serialized_2", "total_amount")}


if __name__ == "__main__":
    BlockIndexLogCutTest().main()
