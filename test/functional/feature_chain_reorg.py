#!/usr/bin/env python3
"""Reorganisations across extension-block activation between two nodes, the
chain-management commands, and the import of another node's block file.

A peg-in reaches both pools before the nodes split, so each branch carries
its own first extension block. Reconnected, the node on the shorter branch
disconnects its extension blocks back past activation, connects the other
branch, takes its extension send back into the pool, and both agree on the
coin set; then the same the other way. "invalidateblock", "reconsiderblock"
and "preciousblock" move the tip as the operator asks; a fresh node started
with "-loadblock" of the first node's block file reaches its tip."""

import hashlib
import os
import shutil

from test_framework.chain_util import check_hogex_chain
from test_framework.framework import NodeTestFramework
from test_framework.util import assert_equal, assert_true, wait_until
from test_framework.zode import COIN, TestKey, ZodeTool, climb_to_activation, make_pegin, mottlins

ACTIVATION_HEIGHT = 432
FEE = 1000000


def chain_tips(node):
    return {tip["hash"]: tip["status"] for tip in node.getchaintips()}


class ChainReorgTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 2

    def check_agreement(self, pegin_txid):
        """Both nodes share the tip, the coin set and the HogEx chain."""
        self.sync_blocks()
        node0, node1 = self.nodes
        assert_equal(node0.gettxoutsetinfo()["hash_serialized_2"], node1.gettxoutsetinfo()["hash_serialized_2"])
        assert_equal(check_hogex_chain(node0, ACTIVATION_HEIGHT, pegin_txid),
                     check_hogex_chain(node1, ACTIVATION_HEIGHT, pegin_txid))

    def run_test(self):
        node0, node1 = self.nodes
        key0 = TestKey(node0, "feature_chain_reorg key 0")
        key1 = TestKey(node0, "feature_chain_reorg key 1")
        tool = ZodeTool(self.bindir, self.options.timeout_factor)

        self.log("both nodes reach the block before activation; a peg-in reaches both pools")
        hashes = node0.generatetoaddress(101, key0.address)
        coinbase = node0.getblock(hashes[0], 2)["tx"][0]
        assert_equal(climb_to_activation(node0, key0.address), ACTIVATION_HEIGHT - 1)
        self.sync_blocks()
        seed = hashlib.sha256(b"feature_chain_reorg seed").hexdigest()
        pegin_hex, pegin_coin = make_pegin(tool, seed, coinbase["txid"], mottlins(coinbase["vout"][0]["value"]),
                                           key0, 10 * COIN, FEE)
        pegin_txid = node0.sendrawtransaction(pegin_hex, 0)
        self.sync_mempools()
        assert_equal(node1.getrawmempool(), [pegin_txid])
        self.disconnect_nodes(0, 1)

        self.log("node0's branch: its first extension block, then one with an extension send")
        branch_a = node0.generatetoaddress(1, key0.address)
        send_hex = tool("-seed=" + seed, "-fee=%d" % FEE, "-zodecoin=" + pegin_coin, "-amount=%d" % (4 * COIN),
                        "send")[0]
        send_txid = node0.sendrawtransaction(send_hex, 0)
        branch_a += node0.generatetoaddress(1, key0.address)
        assert_equal(node0.getrawmempool(), [])

        self.log("node1's longer branch carries its own first extension block with the same peg-in")
        branch_b = node1.generatetoaddress(4, key1.address)
        assert_true(pegin_txid in node1.getblock(branch_b[0])["tx"], "node1's first extension block lacks the peg-in")
        assert_true(branch_b[0] != branch_a[0], "the branches share their first block")

        self.log("reconnected, node0 disconnects its branch back past activation and follows node1")
        self.connect_nodes(0, 1)
        self.sync_blocks()
        assert_equal(node0.getbestblockhash(), branch_b[-1])
        assert_equal(chain_tips(node0)[branch_a[-1]], "valid-fork")
        # The send's input, the peg-in's extension coin, exists on node1's
        # branch too: the send is back in the pool.
        assert_equal(node0.getrawmempool(), [send_txid])
        self.check_agreement(pegin_txid)
        node0.generatetoaddress(1, key0.address)
        self.check_agreement(pegin_txid)
        assert_equal(node0.getrawmempool(), [])
        branch_b = [node0.getblockhash(h) for h in range(ACTIVATION_HEIGHT, node0.getblockcount() + 1)]

        self.log("the other way: node0 invalidates node1's first extension block and outgrows its branch")
        self.disconnect_nodes(0, 1)
        node0.invalidateblock(branch_b[0])
        assert_equal(node0.getbestblockhash(), branch_a[-1])
        assert_equal(chain_tips(node0)[branch_b[-1]], "invalid")
        branch_a += node0.generatetoaddress(len(branch_b) - len(branch_a) + 1, key0.address)
        self.connect_nodes(0, 1)
        self.sync_blocks()
        assert_equal(node1.getbestblockhash(), branch_a[-1])
        assert_equal(chain_tips(node1)[branch_b[-1]], "valid-fork")
        self.check_agreement(pegin_txid)

        self.log("reconsiderblock of a branch off the active chain leaves the tip")
        node0.reconsiderblock(branch_b[0])
        assert_equal(node0.getbestblockhash(), branch_a[-1])
        assert_equal(chain_tips(node0)[branch_b[-1]], "valid-fork")

        self.log("invalidateblock 3 below the tip: the node takes the best branch left, back past activation")
        tip, height = node0.getbestblockhash(), node0.getblockcount()
        target = node0.getblockhash(height - 3)
        node0.invalidateblock(target)
        assert_equal(node0.getbestblockhash(), branch_b[-1])
        assert_equal(chain_tips(node0)[tip], "invalid")
        check_hogex_chain(node0, ACTIVATION_HEIGHT, pegin_txid)
        node0.reconsiderblock(target)
        assert_equal(node0.getbestblockhash(), tip)
        assert_equal(chain_tips(node0)[tip], "active")
        assert_equal(chain_tips(node0)[branch_b[-1]], "valid-fork")

        self.log("invalidateblock of a block off the active chain marks that block only")
        node0.invalidateblock(branch_b[-1])
        assert_equal(node0.getbestblockhash(), tip)
        assert_equal(chain_tips(node0)[branch_b[-1]], "invalid")
        node0.reconsiderblock(branch_b[-1])
        assert_equal(chain_tips(node0)[branch_b[-1]], "valid-fork")

        self.log("with no other branch, invalidateblock 3 below the tip disconnects 4 blocks")
        node0.invalidateblock(branch_b[0])
        node0.invalidateblock(target)
        assert_equal(node0.getblockcount(), height - 4)
        assert_equal(node0.getbestblockhash(), node0.getblockheader(target)["previousblockhash"])
        node0.reconsiderblock(target)
        assert_equal(node0.getbestblockhash(), tip)

        self.log("preciousblock chooses between two tips of equal work")
        node0.invalidateblock(tip)
        sibling = node0.generatetoaddress(1, key1.address)[0]
        assert_true(sibling != tip)
        node0.reconsiderblock(tip)
        # At equal work the block received first is preferred again.
        assert_equal(node0.getbestblockhash(), tip)
        node0.preciousblock(sibling)
        assert_equal(node0.getbestblockhash(), sibling)
        node0.preciousblock(tip)
        assert_equal(node0.getbestblockhash(), tip)
        node0.preciousblock(sibling)
        assert_equal(node0.getbestblockhash(), sibling)
        # Less work than the tip: nothing changes.
        node0.preciousblock(branch_a[0])
        assert_equal(node0.getbestblockhash(), sibling)
        node0.generatetoaddress(1, key0.address)
        self.check_agreement(pegin_txid)
        final_tip = node0.getbestblockhash()
        final_hash = node0.gettxoutsetinfo()["hash_serialized_2"]

        self.log("a fresh node imports node0's block file with -loadblock and reaches its tip")
        node0.stop()
        copy = os.path.join(self.tmpdir, "node0-blk00000.dat")
        shutil.copyfile(os.path.join(node0.chaindir, "blocks", "blk00000.dat"), copy)
        self.add_nodes(1)
        importer = self.nodes[2]
        log_start = importer.debug_log_size()
        importer.start(["-loadblock=" + copy])
        importer.wait_for_debug_log(["Importing blocks file %s..." % copy, "loadblk thread exit"], start=log_start)
        wait_until(lambda: importer.getbestblockhash() == final_tip, timeout=60 * self.options.timeout_factor,
                   what="the importer to reach node0's tip")
        assert_equal(importer.gettxoutsetinfo()["hash_serialized_2"], final_hash)
        check_hogex_chain(importer, ACTIVATION_HEIGHT, pegin_txid)


if __name__ == "__main__":
    ChainReorgTest().main()
