#!/usr/bin/env python3
"""Two nodes on one blocks directory: the second is refused, naming the
directory, as a second node on one data directory is, and writes nothing
there; once the first has stopped, the second starts on those blocks.

The blocks directory is "<-blocksdir>/regtest/blocks", or the data
directory's own "regtest/blocks" without -blocksdir. Each case gives two
nodes, each with a data directory of its own, options that end in one
blocks directory; the first is running when the second starts."""

import hashlib
import os

from test_framework.block_files import start_and_import
from test_framework.framework import NodeTestFramework
from test_framework.util import assert_equal
from test_framework.zode import TestKey


def block_files(blocks_dir):
    """(name, size, SHA-256) of every block and undo file in `blocks_dir`."""
    files = []
    for name in sorted(os.listdir(blocks_dir)):
        if name.endswith(".dat") and name[:3] in ("blk", "rev"):
            with open(os.path.join(blocks_dir, name), "rb") as f:
                data = f.read()
            files.append((name, len(data), hashlib.sha256(data).hexdigest()))
    return files


class BlocksdirLockTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 4

    def setup_network(self):
        self.add_nodes(self.num_nodes)

    def run_test(self):
        shared = os.path.join(self.tmpdir, "shared_blocks")
        os.makedirs(shared)
        node0, node1, node2, node3 = self.nodes
        cases = [
            # (what, first node and its options, second node and its options,
            # the blocks directory of both)
            ("both name one -blocksdir", node0, ["-blocksdir=" + shared], node1, ["-blocksdir=" + shared],
             os.path.join(shared, "regtest", "blocks")),
            ("the second names the first's data directory", node2, [], node3, ["-blocksdir=" + node2.datadir],
             os.path.join(node2.chaindir, "blocks")),
        ]
        for what, first, first_args, second, second_args, blocks_dir in cases:
            self.log(what + ": the second node is refused, naming " + blocks_dir)
            first.start(first_args)
            key = TestKey(first, "feature_blocksdir_lock key")
            first.generatetoaddress(3, key.address)
            tip = first.getbestblockhash()
            before = block_files(blocks_dir)
            second.assert_start_raises_init_error(
                second_args, "Cannot obtain a lock on blocks directory %s. " % blocks_dir)
            assert_equal(block_files(blocks_dir), before)
            assert_equal(first.getbestblockhash(), tip)

            self.log(what + ": once the first has stopped, the second starts on its blocks")
            first.stop()
            # Its own block index is empty beside the block files: it
            # reindexes them.
            start_and_import(second, second_args, self.options.timeout_factor)
            assert_equal(second.getbestblockhash(), tip)
            second.stop()


if __name__ == "__main__":
    BlocksdirLockTest().main()
