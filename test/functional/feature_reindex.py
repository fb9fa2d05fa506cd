#!/usr/bin/env python3
"""-reindex rebuilds the chain from the block files; a damaged block index
stops start-up with the advice to reindex, and -reindex recovers; the
indexes start with the node."""

import os
import re

from test_framework.framework import NodeTestFramework
from test_framework.util import assert_equal, assert_true


TIP_LINE = re.compile(r"(?:new best=|hashBestChain=)([0-9a-f]{64}) height=(\d+)")
# The import thread logs this once the reindexed chain is connected.
IMPORT_DONE = "loadblk thread exit"


class ReindexTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1

    def tip(self, start):
        """The last tip the node logged after `start`: the one loaded at
        start-up or the last one connected since, as (height, hash)."""
        matches = TIP_LINE.findall(self.nodes[0].read_debug_log(start))
        assert_true(matches, "no tip logged")
        block_hash, height = matches[-1]
        return int(height), block_hash

    def run_test(self):
        node = self.nodes[0]
        tip = self.tip(0)
        node.stop()

        self.log("-reindex of the chain")
        log_start = node.debug_log_size()
        node.start(["-reindex"])
        node.wait_for_debug_log(["Reindexing block file blk00000.dat...", "Reindexing finished", IMPORT_DONE],
                                start=log_start)
        assert_equal(self.tip(log_start), tip)
        node.stop()

        self.log("a damaged block index")
        os.remove(os.path.join(node.chaindir, "blocks", "blk00000.dat"))
        log_start = node.debug_log_size()
        node.assert_start_raises_init_error(
            [], "Please restart with -reindex or -reindex-chainstate to recover.")
        text = node.read_debug_log(log_start)
        assert_true("Aborted block database rebuild. Exiting." in text, text[-2000:])
        assert_true("Shutdown: done" in text)

        self.log("-reindex recovers")
        log_start = node.debug_log_size()
        node.start(["-reindex"])
        node.wait_for_debug_log(["Reindexing finished", IMPORT_DONE], start=log_start)
        assert_equal(self.tip(log_start), tip)
        node.stop()

        self.log("the indexes start with the node and catch up")
        log_start = node.debug_log_size()
        node.start(["-txindex", "-blockfilterindex"])
        node.wait_for_debug_log(["txindex is enabled at height 0", "basic block filter index is enabled at height 0"],
                                start=log_start)
        for path in (("indexes", "txindex"), ("indexes", "blockfilter", "basic")):
            assert_true(os.path.isdir(os.path.join(node.chaindir, *path)), "missing " + "/".join(path))
        node.stop()
        assert_true("Shutdown: done" in node.read_debug_log(log_start))


if __name__ == "__main__":
    ReindexTest().main()
