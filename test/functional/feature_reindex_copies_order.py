#!/usr/bin/env python3
"""-reindex over block files that hold, in any order, a block G, a copy M of
it found not to be G's only when connected, and their parent P.

Past extension-block activation the wallet sends from its extension coin,
and the node mines P and then G, which holds the send. M is G with the
parity byte of its extension input's commitment flipped (0x08 and 0x09:
still a point): it passes every check a block meets before it is stored
when its parent is not the tip, and connecting it fails ("zode-connect-
failed", mutated). The node stops, and its last block file ends, in place
of P and G, with the records of P, G and M in each order: a block whose
parent comes later in the files is stored once its parent is, so a copy may
be met in file order or after its parent. Each time a -reindex, then a
-reindex-chainstate, then a plain start end on G; where M is stored first,
the reindex logs that G is taken again from its other copy."""

import glob
import os

from test_framework.block_files import records_end, start_and_import, write_records
from test_framework.framework import NodeTestFramework
from test_framework.rpc_util import op_true_address
from test_framework.util import assert_equal, assert_true
from test_framework.zode import climb_to_activation

# The order of the records, and whether M is stored before G is met.
ORDERS = [
    ("MGP", True),
    ("PMG", True),
    ("MPG", True),
    ("GMP", False),
]


class ReindexCopiesOrderTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        # Small key pools keep wallet creation quick.
        self.extra_args = [["-checkblockindex=1", "-keypool=10"]]

    def run_test(self):
        node = self.nodes[0]
        node.createwallet("w")
        wallet = node.wallet("w")
        other = op_true_address(node)

        self.log("the wallet's peg-in to itself opens the extension block")
        node.generatetoaddress(1, wallet.getnewaddress())
        node.generatetoaddress(100, other)
        climb_to_activation(node, other)
        stealth = wallet.getnewaddress("", "zode")
        wallet.sendtoaddress(stealth, 10)
        node.generatetoaddress(2, other)

        self.log("P, then G with an extension send; M is G with its input's commitment parity flipped")
        node.stop()
        path = sorted(glob.glob(os.path.join(node.chaindir, "blocks", "blk*.dat")))[-1]
        end = records_end(path)
        node.start()
        node.loadwallet("w")
        wallet = node.wallet("w")
        tip = node.getbestblockhash()
        p_hash = node.generatetoaddress(1, other)[0]
        wallet.sendtoaddress(stealth, 1)
        g_hash = node.generatetoaddress(1, other)[0]
        records = {"P": bytes.fromhex(node.getblock(p_hash, 0)), "G": bytes.fromhex(node.getblock(g_hash, 0))}
        inputs = node.getblock(g_hash, 2)["zode"]["inputs"]
        assert_equal(len(inputs), 1)
        commit = bytes.fromhex(inputs[0]["commit"])
        assert_true(commit[0] in (0x08, 0x09), "not a commitment: " + commit.hex())
        assert_equal(records["G"].count(commit), 1)
        at = records["G"].find(commit)
        records["M"] = records["G"][:at] + bytes([commit[0] ^ 0x01]) + records["G"][at + 1:]
        node.stop()
        # P and G were written after `end`: only the records written below
        # hold them.
        with open(path, "rb") as f:
            f.seek(end)
            assert_true(f.read().find(records["P"][:80]) >= 0, "P is not where the records ended")

        for order, m_first in ORDERS:
            self.log("block files ending with %s: -reindex, -reindex-chainstate and a plain start end on G" %
                     ", ".join(order))
            write_records(path, end, [records[name] for name in order])
            log_start = start_and_import(node, ["-reindex"], self.options.timeout_factor)
            assert_equal((order, node.getbestblockhash()), (order, g_hash))
            assert_equal((order, node.getblockheader(g_hash)["previousblockhash"]), (order, p_hash))
            assert_equal((order, node.getblockheader(p_hash)["previousblockhash"]), (order, tip))
            taken = "block %s is taken again from its copy" % g_hash in node.read_debug_log(log_start)
            assert_equal((order, taken), (order, m_first))
            node.stop()
            start_and_import(node, ["-reindex-chainstate"], self.options.timeout_factor)
            assert_equal((order, node.getbestblockhash()), (order, g_hash))
            node.stop()
            node.start()
            assert_equal((order, node.getbestblockhash()), (order, g_hash))
            node.stop()
        node.start()


if __name__ == "__main__":
    ReindexCopiesOrderTest().main()
