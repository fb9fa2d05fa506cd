#!/usr/bin/env python3
"""-reindex rebuilds the chain from the block files; a damaged block index
stops start-up with the advice to reindex, and -reindex recovers."""

import os

from test_framework.framework import NodeTestFramework
from test_framework.util import assert_equal, assert_true


class ReindexTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1

    def tip(self):
        node = self.nodes[0]
        if node.rpc is None:
            return None
        return node.getblockcount(), node.getbestblockhash()

    def run_test(self):
        node = self.nodes[0]
        tip = self.tip()
        node.stop()

        self.log("-reindex of the chain")
        log_start = node.debug_log_size()
        node.start(["-reindex"])
        node.wait_for_debug_log(["Reindexing block file blk00000.dat...", "Reindexing finished"], start=log_start)
        assert_equal(self.tip(), tip)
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
        node.start(["-reindex"])
        node.wait_for_debug_log(["Reindexing finished"], start=log_start)
        assert_equal(self.tip(), tip)


if __name__ == "__main__":
    ReindexTest().main()
