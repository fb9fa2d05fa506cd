#!/usr/bin/env python3
"""Rebuilding and recovering the chain state after extension-block
activation: "-reindex" and "-reindex-chainstate" give the same tip and coin
set; a flush cut short after its first partial batch
("-dbbatchsize=1 -dbcrashratio=1") with an extension send in the block, and
a kill -9 while mining, both restart to a chain that passes "verifychain" at
level 4 and mines on, spending the extension outputs made before; a kill -9
right after mining keeps every block the node reported: the first answer
after the restart is the tip reported before it, a block mined at once
extends it, and the coin set is that of a node that synced the blocks. A
byte changed in the stored body of the first extension block is served by
no path, and start-up's block check finds it once its depth reaches it."""

from test_framework.chain_util import (assert_not_served, check_hogex_chain, crash_on_forced_flush, flip_stored_byte,
                                       kill_while_generating)
from test_framework.framework import NodeTestFramework
from test_framework.util import assert_equal, assert_true
from test_framework.zode import COIN, TestKey, ZodeTool, activate_zode

ACTIVATION_HEIGHT = 432
FEE = 1000000
# Blocks mined with no coins flush since, then a kill -9.
BLOCKS_BEFORE_KILL = 300


class ChainRecoveryTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1

    def chain_state(self):
        """What a rebuild must reproduce: the tip and the coin set's hash."""
        node = self.nodes[0]
        info = node.gettxoutsetinfo()
        assert_equal(info["bestblock"], node.getbestblockhash())
        return info["bestblock"], info["height"], info["hash_serialized_2"], info["total_amount"]

    def extension_send(self, coins, amount):
        """Mines an extension-block send of `amount` mottlins from `coins`
        (the seed's extension coins); returns the seed's new coins."""
        node = self.nodes[0]
        lines = self.tool("-seed=" + self.zode["seed"], "-fee=%d" % FEE, *["-zodecoin=" + c for c in coins],
                          "-amount=%d" % amount, "send")
        node.sendrawtransaction(lines[0], 0)
        assert_true(len(lines) > 1, "the send made no output of the seed's")
        return lines[1:]

    def mines_on(self, blocks=1):
        """The restarted chain is sound to level 4 down to the block before
        activation (its extension blocks disconnected and reconnected in
        memory, the first one included), and new blocks connect on it, each
        ending with its HogEx."""
        node = self.nodes[0]
        assert_equal(node.verifychain(4, node.getblockcount() - ACTIVATION_HEIGHT + 2), True)
        node.generatetoaddress(blocks, self.key.address)
        check_hogex_chain(node, ACTIVATION_HEIGHT, self.zode["pegin_txid"])

    def rebuild(self, option, expected_log):
        node = self.nodes[0]
        state = self.chain_state()
        node.stop()
        log_start = node.debug_log_size()
        node.start([option])
        node.wait_for_debug_log(expected_log + ["loadblk thread exit"], start=log_start)
        assert_equal(self.chain_state(), state)

    def run_test(self):
        node = self.nodes[0]
        self.key = TestKey(node, "feature_chain_recovery key")
        self.tool = ZodeTool(self.bindir, self.options.timeout_factor)
        self.zode = activate_zode(node, self.key, self.tool)
        coins = self.extension_send([self.zode["pegin_coin"]], 4 * COIN)
        node.generatetoaddress(2, self.key.address)
        assert_equal(node.getrawmempool(), [])

        self.log("-reindex after activation rebuilds the same tip and coin set; a block connects")
        self.rebuild("-reindex", ["Reindexing block file blk00000.dat...", "Reindexing finished"])
        coins = self.extension_send(coins, 1 * COIN)
        self.mines_on()

        self.log("-reindex-chainstate rebuilds the same tip and coin set; a block connects")
        self.rebuild("-reindex-chainstate", [])
        coins = self.extension_send(coins, 1 * COIN)
        self.mines_on()

        self.log("a flush crashed after its first partial batch, an extension send in the new block")
        node.stop()
        node.start(["-dbbatchsize=1", "-dbcrashratio=1"])
        coins = self.extension_send(coins, 1 * COIN)
        mined = node.generatetoaddress(1, self.key.address)[0]
        crash_on_forced_flush(node)
        log_start = node.debug_log_size()
        node.start()
        assert_equal(node.getbestblockhash(), mined)
        assert_true("Rolling forward %s" % mined in node.read_debug_log(log_start), "the block was not replayed")
        # The replayed extension block's outputs are spendable.
        coins = self.extension_send(coins, 1 * COIN)
        self.mines_on()
        assert_equal(node.getrawmempool(), [])

        self.log("a kill -9 while mining")
        flushed = self.chain_state()
        killed_at = kill_while_generating(node, self.key.address, at_least=3,
                                          timeout=120 * self.options.timeout_factor)
        assert_true(killed_at > flushed[1])
        node.start()
        # Blocks after the last flush may be lost, never the flushed ones.
        assert_equal(node.getblockhash(flushed[1]), flushed[0])
        self.extension_send(coins, 1 * COIN)
        self.mines_on(2)
        assert_equal(node.getrawmempool(), [])

        self.log("a kill -9 after %d generated blocks keeps every block the node reported" % BLOCKS_BEFORE_KILL)
        mined = node.generatetoaddress(BLOCKS_BEFORE_KILL, self.key.address)
        height = node.getblockcount()
        node.kill()
        log_start = node.debug_log_size()
        node.start(wait=False)
        # The blocks the index knows beyond the coins' best block are
        # connected again before RPC answers.
        assert_equal(node.wait_for_rpc(), height)
        extending = node.generatetoaddress(1, self.key.address)[0]
        assert_equal(node.getblockheader(extending)["previousblockhash"], mined[-1])
        node.wait_for_debug_log(["loadblk thread exit"], start=log_start)
        assert_equal(node.getblockhash(height), mined[-1])
        assert_equal(node.verifychain(4, 0), True)

        self.log("with the coin set of a node that synced the same blocks")
        self.add_nodes(1)
        synced = self.nodes[1]
        synced.start()
        self.connect_nodes(1, 0)
        self.sync_blocks()
        assert_equal(synced.gettxoutsetinfo()["hash_serialized_2"], node.gettxoutsetinfo()["hash_serialized_2"])
        synced.stop()

        self.log("a byte changed in the first extension block's stored body: served by no path")
        damaged, intact = self.zode["first_block"], node.getblockhash(ACTIVATION_HEIGHT + 1)
        proof = bytes.fromhex(node.getblock(damaged, 2)["zode"]["outputs"][0]["range_proof"])
        depth = node.getblockcount() - ACTIVATION_HEIGHT + 1
        node.stop()
        flip_stored_byte(node, proof, len(proof) // 2)
        # Deeper than start-up's check goes by default.
        node.start(["-rest"])
        assert_not_served(node, damaged, intact)
        node.stop()
        node.assert_start_raises_init_error(["-checklevel=1", "-checkblocks=%d" % depth],
                                            "Corrupted block database detected")


if __name__ == "__main__":
    ChainRecoveryTest().main()
