#!/usr/bin/env python3
"""A pruned node and the rebuild of its chain state.

The node prunes by hand (-prune=1) its first block file, blk00000.dat, and
with it the genesis block. (A block file is left for the next only when
nearly 128 MiB full: the file's last record is moved near that size, in a
sparse file, and a -reindex takes it from there.)

-reindex-chainstate would wipe the coins and rebuild them from block files
that are gone: it is refused before anything is touched (with pruning on,
and with pruning turned off), and a plain start after it finds the coins as
they were.

A chain state that holds no block (the coins of an earlier version's wipe,
or a chain-state directory lost) would have start-up wait for the genesis
block to be connected, which nothing can bring: its data was pruned, and
peers are asked for blocks only once there is a tip. Such a start is
refused, naming -reindex, instead of waiting for ever."""

import os
import shutil

from test_framework.block_files import (MAX_BLOCKFILE_SIZE, block_file, record_offsets, start_and_import)
from test_framework.framework import NodeTestFramework
from test_framework.util import assert_equal, assert_true
from test_framework.zode import TestKey, ZodeTool, activate_zode

# Pruning by hand waits for a chain of this many blocks (regtest).
PRUNE_AFTER_HEIGHT = 1000


class PruneChainstateRefusalTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.extra_args = [["-prune=1"]]

    def run_test(self):
        node = self.nodes[0]
        factor = self.options.timeout_factor
        key = TestKey(node, "feature_prune_chainstate_refusal key")

        self.log("blk00000.dat made all but full, then left for blk00001.dat")
        activate_zode(node, key, ZodeTool(self.bindir, factor))
        first_file_tip = node.getblockcount()
        node.stop()
        path = block_file(node, 0)
        starts, end = record_offsets(path)
        with open(path, "rb") as f:
            f.seek(starts[-1])
            last = f.read(end - starts[-1])
        with open(path, "r+b") as f:
            f.truncate(starts[-1])
            # The next block's record no longer fits below the limit.
            f.truncate(MAX_BLOCKFILE_SIZE - len(last) - 100)
            f.seek(0, os.SEEK_END)
            f.write(last)
        start_and_import(node, ["-reindex"], factor)
        assert_equal(node.getblockcount(), first_file_tip)
        node.generatetoaddress(PRUNE_AFTER_HEIGHT + 1 - first_file_tip, key.address)
        assert_true(os.path.exists(block_file(node, 1)), "no block went to blk00001.dat")

        self.log("blk00000.dat pruned, the genesis block with it")
        node.pruneblockchain(first_file_tip)
        assert_true(not os.path.exists(path), "blk00000.dat was not pruned")
        assert_equal(node.getblockchaininfo()["pruneheight"], first_file_tip + 1)
        tip = node.getbestblockhash()
        coins = self.coins(node)
        node.stop()

        self.log("-reindex-chainstate is refused before it wipes anything; the coins are intact")
        node.assert_start_raises_init_error(
            ["-reindex-chainstate"], "Prune mode is incompatible with -reindex-chainstate. Use full -reindex instead.")
        # Without pruning now, the pruned block files are found before the
        # coins are wiped.
        node.assert_start_raises_init_error(
            ["-prune=0", "-reindex-chainstate"], "You need to rebuild the database using -reindex to go back to "
            "unpruned mode.")
        node.start()
        assert_equal(node.getbestblockhash(), tip)
        assert_equal(self.coins(node), coins)
        node.stop()

        self.log("a chain state that holds no block: the start is refused, not left waiting for the genesis block")
        shutil.rmtree(os.path.join(node.chaindir, "chainstate"))
        node.assert_start_raises_init_error(
            [], "The chain state holds no block, and the block files it would be rebuilt from, the genesis block's "
            "among them, have been pruned from \"%s\". Restart with -reindex" % os.path.join(node.chaindir, "blocks"))

    @staticmethod
    def coins(node):
        """What identifies the node's coin set."""
        info = node.gettxoutsetinfo()
        return {k: info[k] for k in ("height", "bestblock", "txouts", "hash_serialized_2", "total_amount")}


if __name__ == "__main__":
    PruneChainstateRefusalTest().main()
