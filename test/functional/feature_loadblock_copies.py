#!/usr/bin/env python3
"""-loadblock imports a file as -reindex reads the node's own: a block met
before its parent is stored once the parent is, and a further copy of a
block, with bytes unlike any held, is kept for connecting to take when the
copy stored first proves not to be the block's.

node0 mines a chain past extension-block activation, then P, G, C, D. Anyone
can make a copy of G with one more extension input (naming no coin): it
passes every check a block meets before it is stored when its parent is not
the tip, and only connecting it shows it is not G. A new node1 imports files
holding node0's chain with, at its end:
- P, M0 to M49, G, C, D (Mi copies of G): it ends on D;
- M0, G, P, C, D (children before their parent): it ends on D;
- P, M0, M0, G, G, C, D: it ends on D, and stores each copy once.
Importing the same file again stores nothing more."""

import os
import shutil

from test_framework.block_files import (assert_tip, block_file, record, record_offsets, start_and_import,
                                        stored_bytes)
from test_framework.framework import NodeTestFramework
from test_framework.util import assert_equal, assert_true
from test_framework.zode import TestKey, ZodeTool, activate_zode

COPIES = 50


class LoadblockCopiesTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.extra_args = [[], ["-checkblockindex=1"]]

    def setup_network(self):
        self.start_nodes()

    def run_test(self):
        node0 = self.nodes[0]
        key = TestKey(node0, "feature_loadblock_copies key")
        tool = ZodeTool(self.bindir, self.options.timeout_factor)
        activate_zode(node0, key, tool)
        node0.generatetoaddress(2, key.address)
        chain = [bytes.fromhex(node0.getblock(node0.getblockhash(h), 0)) for h in range(node0.getblockcount() + 1)]
        hashes = node0.generatetoaddress(4, key.address)
        p, g, c, d = (bytes.fromhex(node0.getblock(h, 0)) for h in hashes)
        self.g_hash, self.tip = hashes[1], hashes[3]
        copies = [bytes.fromhex(tool("-seed=%064x" % (i + 1), "-block=" + g.hex(), "foreigninput")[0])
                  for i in range(COPIES)]
        assert_equal(len(set(copies)), COPIES)
        assert_true(g not in copies, "a copy is G itself")

        self.log("P, M0 to M%d, G, C, D" % (COPIES - 1))
        self.import_ends_on_d(chain + [p] + copies + [g, c, d])
        self.log("M0, G, P, C, D: children before their parent")
        self.import_ends_on_d(chain + [copies[0], g, p, c, d])

        self.log("P, M0, M0, G, G, C, D: each copy stored once, and nothing more by a second import")
        path = self.import_ends_on_d(chain + [p, copies[0], copies[0], g, g, c, d])
        node1 = self.nodes[1]
        node1.stop()
        # node1's own genesis block, then the chain after it, P, M0 (as
        # G's data), G, C, D.
        starts, _ = record_offsets(block_file(node1, 0))
        assert_equal(len(starts), len(chain) + 5)
        stored = stored_bytes(node1)
        start_and_import(node1, ["-loadblock=" + path], self.options.timeout_factor)
        assert_tip(node1, self.tip)
        node1.stop()
        assert_equal(stored_bytes(node1), stored)
        node1.start()

    def import_ends_on_d(self, blocks):
        """node1, its chain removed, imports a file of `blocks` and ends on
        D, having taken G from a copy; returns the file's path."""
        node1 = self.nodes[1]
        node1.stop()
        for name in ("blocks", "chainstate"):
            shutil.rmtree(os.path.join(node1.chaindir, name))
        path = os.path.join(self.tmpdir, "import.dat")
        with open(path, "wb") as f:
            f.write(b"".join(record(b) for b in blocks))
        log_start = start_and_import(node1, ["-loadblock=" + path], self.options.timeout_factor)
        assert_tip(node1, self.tip)
        line = "block %s is taken again from its copy" % self.g_hash
        assert_true(line in node1.read_debug_log(log_start), "not logged: " + line)
        return path


if __name__ == "__main__":
    LoadblockCopiesTest().main()
