#!/usr/bin/env python3
"""A kill -9 of a young node: the coins reach the disk when the initial
download ends and then at least hourly, and start-up connects again every
block connected since, before anyone is served: the first answer after the
restart is the tip reported before the kill, the wallet's balances are
those it reported, and a block mined at once extends that tip. A node whose
coins never reached the disk at all (its chain state empty, as a node that
never flushed leaves it) is no exception."""

import os
import re
import shutil
import time

from test_framework.framework import NodeTestFramework
from test_framework.util import assert_equal, assert_true

BLOCKS = 400
HOUR = 60 * 60


class YoungNodeCrashTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1

    def coins_loaded_at(self, log_start):
        """(hash, height) of the coins' best block the restart loaded, or
        None when it found no coins on disk."""
        found = re.search(r"Loaded best chain: hashBestChain=([0-9a-f]{64}) height=(\d+)",
                          self.nodes[0].read_debug_log(log_start))
        return (found.group(1), int(found.group(2))) if found else None

    def kill_and_restart(self, before_start=None):
        """kill -9, then a restart whose first answers must be those the
        node gave before the kill; a block mined at once extends the tip.
        Returns where the restart found the coins (coins_loaded_at)."""
        node = self.nodes[0]
        tip, height = node.getbestblockhash(), node.getblockcount()
        balances = node.getbalances()
        node.kill()
        if before_start:
            before_start()
        log_start = node.debug_log_size()
        node.start(wait=False)
        assert_equal(node.wait_for_rpc(), height)
        assert_equal(node.getbalances(), balances)
        assert_equal(node.getbestblockhash(), tip)
        extending = node.generatetoaddress(1, self.address)[0]
        assert_equal(node.getblockheader(extending)["previousblockhash"], tip)
        return self.coins_loaded_at(log_start)

    def run_test(self):
        node = self.nodes[0]
        node.createwallet(wallet_name="young", load_on_startup=True)
        self.address = node.getnewaddress()

        self.log("%d blocks on a new node, kill -9: the restart answers at the tip" % BLOCKS)
        mined = node.generatetoaddress(BLOCKS, self.address)
        assert_true(node.getbalances()["mine"]["trusted"] > 0)
        # The first block ended the initial download: the coins went to
        # disk with it, and only the blocks after it were connected again.
        assert_equal(self.kill_and_restart(), (mined[0], 1))

        self.log("an hour later the coins go to disk again")
        node.setmocktime(int(time.time()) + HOUR + 60)
        flushed = node.generatetoaddress(1, self.address)[0]
        node.generatetoaddress(5, self.address)
        assert_equal(self.kill_and_restart(), (flushed, node.getblockheader(flushed)["height"]))

        self.log("a chain state that never got coins: the blocks are connected from the genesis block")
        chainstate = os.path.join(node.chaindir, "chainstate")
        assert_equal(self.kill_and_restart(lambda: shutil.rmtree(chainstate)), None)
        assert_equal(node.verifychain(4, 0), True)
        assert_true(node.getblockcount() < 432, "the test stays below the extension block's activation")


if __name__ == "__main__":
    YoungNodeCrashTest().main()
