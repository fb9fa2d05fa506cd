#!/usr/bin/env python3
"""Copies of a new block that differ from it where no hash looks, sent to
node0 by a raw peer before node1, the honest node that mined the block alone,
is connected again; node2 follows node0.

Before activation: the block's last transaction (an ordinary send of two
outputs) with the HogEx mark, as "block" (refused as not the block, its
sender disconnected) and, as "cmpctblock" from an honest raw peer after the
marked transaction came as "tx", rebuilt without the copy. Either way node0
takes the genuine block, pays no peg-out from it: a spend of the send's
second output passes node0's pool test, and node1's next block spending it
is taken everywhere.

After activation: the block's peg-in transaction with the HogEx mark, as
"block": refused as not the block, the sender disconnected; the genuine
block is taken by "submitblock" and reaches every node, and no node ever
lists it as invalid.

A compact block that does not give the block its header names: its one
missing transaction answered with another witness or another transaction
(as a short id shared by two transactions may make it: the sender stays),
or with an extension part appended or the HogEx mark (no transaction of the
node's carries them: the sender is disconnected). Its sender was asked for
the transaction while an honest raw peer announced the block by its
header; that peer is asked for the whole block within 2 s, and the block
comes from it."""

import json
import time
from io import BytesIO

from test_framework.framework import NodeTestFramework
from test_framework.messages import (BlockTransactions, CBlock, CTransaction, HeaderAndShortIDs, msg_block,
                                     msg_blocktxn, msg_cmpctblock, msg_headers, msg_sendcmpct)
from test_framework.mempool_util import CoinKeeper
from test_framework.p2p import P2PConnection
from test_framework.util import assert_equal, assert_true, wait_until
from test_framework.zode import COIN, ZodeTool, climb_to_activation, make_pegin, tx_slot, tx_with_slot

MARK = b"\x00"  # the slot of the HogEx mark: flag 0x08, no extension part


class RawTx:
    """A transaction as the bytes given, also in forms the framework does
    not read (with an extension part)."""

    def __init__(self, data):
        self.data = data

    def serialize(self):
        return self.data


def parse_block(raw_hex):
    return CBlock.deserialize(BytesIO(bytes.fromhex(raw_hex)))


class BlockCopiesTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 3
        self.extra_args = [["-debug=net"], [], []]

    def setup_network(self):
        self.start_nodes()
        self.connect_nodes(1, 0)
        self.connect_nodes(2, 0)

    def run_test(self):
        node0 = self.nodes[0]
        self.factor = self.options.timeout_factor
        self.tool = ZodeTool(self.bindir, self.factor)
        self.keeper = CoinKeeper(node0, "p2p_block_copies key")
        self.coins = self.keeper.mature_coins(12, 100 * COIN)
        self.seed = "%064x" % 0x5eed
        self.sync_blocks()

        for way in ("block", "cmpctblock"):
            self.log("before activation, the HogEx mark on the last transaction, by %s" % way)
            self.check_mark_before_activation(way)

        self.log("past extension-block activation, the first extension block carrying a peg-in")
        climb_to_activation(node0, self.keeper.key.address)
        pegin_hex, self.zode_coin = self.pegin()
        node0.sendrawtransaction(pegin_hex, 0)
        self.keeper.mine(1)
        self.sync_blocks()

        self.log("the HogEx mark on a block's peg-in transaction, as block")
        self.check_marked_pegin()

        send_part = tx_slot(bytes.fromhex(self.tool("-seed=" + self.seed, "-fee=1000000",
                                                    "-zodecoin=" + self.zode_coin, "-amount=%d" % (COIN // 2),
                                                    "-index=2", "send")[0]))
        other_tx = bytes.fromhex(self.keeper.spend([self.coins.pop()], 100000).hex)
        # What no transaction of ours can have made is the sender's doing.
        for name, change, punished in (("another witness", self.other_witness, False),
                                       ("another transaction", lambda raw: other_tx, False),
                                       ("an extension part", lambda raw: tx_with_slot(raw, send_part), True),
                                       ("the HogEx mark", lambda raw: tx_with_slot(raw, MARK), True)):
            self.log("a compact block's missing transaction answered with %s" % name)
            self.check_honest_announcer_asked(change, punished)

    # -- transactions ------------------------------------------------------
    def pegin(self):
        coin = self.coins.pop()
        return make_pegin(self.tool, self.seed, coin.txid, coin.value, self.keeper.key, COIN, vout=coin.vout)

    @staticmethod
    def other_witness(raw):
        """The transaction with one bit of its signature flipped: the same
        id, another witness id."""
        tx = CTransaction.deserialize(BytesIO(raw))
        signature = bytearray(tx.vin[0].witness[0])
        signature[10] ^= 1
        tx.vin[0].witness[0] = bytes(signature)
        return tx.serialize()

    # -- helpers -----------------------------------------------------------
    def raw_peer(self, compact=True):
        peer = P2PConnection(self.nodes[0].p2p_port, timeout=60 * self.factor)
        peer.wait_for_verack()
        if compact:
            peer.send_message(msg_sendcmpct(False, 3))
        peer.sync_with_ping()
        return peer

    def punished(self, peer):
        peer_id = peer.peer_info(self.nodes[0])["id"]
        return ["Misbehaving: peer=%d (0 -> 100) DISCOURAGE THRESHOLD EXCEEDED" % peer_id,
                "Warning: disconnecting but not discouraging local peer %d!" % peer_id]

    def mine_alone(self, txs_hex):
        """A new block that node1 mines with `txs_hex` while node0 does not
        hear of it."""
        node1 = self.nodes[1]
        self.disconnect_nodes(1, 0)
        for tx_hex in txs_hex:
            node1.sendrawtransaction(tx_hex, 0)
        block_hash = node1.generatetoaddress(1, self.keeper.key.address)[0]
        return block_hash, parse_block(node1.getblock(block_hash, 0))

    def assert_no_invalid_tip(self):
        for node in self.nodes:
            for tip in node.getchaintips():
                assert_true(tip["status"] != "invalid", "node%d lists %s" % (node.index, json.dumps(tip)))

    # -- checks ------------------------------------------------------------
    def check_mark_before_activation(self, way):
        node0, node1 = self.nodes[:2]
        send = self.keeper.spend([self.coins.pop()], 100000, count=2)
        block_hash, block = self.mine_alone([send.hex])
        assert_equal(block.vtx[-1].txid, int(send.txid, 16))
        marked_tx = tx_with_slot(bytes.fromhex(send.hex), MARK)

        with self.raw_peer() as attacker:
            if way == "block":
                copy = parse_block(node1.getblock(block_hash, 0))
                copy.vtx[-1].hogex = True
                copy.zode_block = b"\x00"  # an empty extension-block slot follows a HogEx
                assert_equal(copy.header().hash, block.header().hash)
                with node0.assert_debug_log(self.punished(attacker) + ["unexpected-zode-data"]):
                    attacker.send_message(msg_block(copy))
                    attacker.wait_for_disconnect()
                assert_true(node0.getbestblockhash() != block_hash, "the marked copy was taken")
                self.connect_nodes(1, 0)
                self.sync_blocks()
            else:
                with node0.assert_debug_log(self.punished(attacker)):
                    attacker.send_raw_message(b"tx", marked_tx)
                    attacker.wait_for_disconnect()
                with self.raw_peer() as honest:
                    honest.send_message(msg_cmpctblock(HeaderAndShortIDs.from_block(block)))
                    request = honest.wait_for_message(b"getblocktxn", timeout=10 * self.factor).request
                    assert_equal(request.indexes, [len(block.vtx) - 1])
                    honest.send_message(msg_blocktxn(BlockTransactions(block.header().hash, [block.vtx[-1]])))
                    wait_until(lambda: node0.getbestblockhash() == block_hash, timeout=10 * self.factor,
                               what="the honest block on node0")
                self.connect_nodes(1, 0)
                self.sync_blocks()

        # The send's second output is an ordinary coin everywhere.
        spend = self.keeper.spend([send.outputs[1]], 100000)
        result = node0.testmempoolaccept([spend.hex])[0]
        assert_true(result["allowed"], "node0 refuses a spend of the send's output: %s" % result)
        next_hash, _ = self.mine_alone([spend.hex])
        self.connect_nodes(1, 0)
        self.sync_blocks()
        assert_equal(node0.getbestblockhash(), next_hash)
        self.assert_no_invalid_tip()

    def check_marked_pegin(self):
        node0 = self.nodes[0]
        pegin_hex, _ = self.pegin()
        pegin_txid = node0.decoderawtransaction(pegin_hex)["txid"]
        block_hash, block = self.mine_alone([pegin_hex])
        copy = parse_block(self.nodes[1].getblock(block_hash, 0))
        position = [tx.txid for tx in copy.vtx].index(int(pegin_txid, 16))
        assert_true(0 < position < len(copy.vtx) - 1, "the peg-in is not between coinbase and HogEx")
        copy.vtx[position].hogex = True
        assert_equal(copy.header().hash, block.header().hash)

        with self.raw_peer(compact=False) as attacker:
            with node0.assert_debug_log(self.punished(attacker) + ["bad-hogex-position"]):
                attacker.send_message(msg_block(copy))
                attacker.wait_for_disconnect()
        self.assert_no_invalid_tip()
        assert_true(node0.getbestblockhash() != block_hash, "the marked copy was taken")
        assert_equal(node0.submitblock(block.serialize().hex()), None)
        assert_equal(node0.getbestblockhash(), block_hash)
        self.connect_nodes(1, 0)
        self.sync_blocks()
        self.assert_no_invalid_tip()

    def check_honest_announcer_asked(self, change, punished):
        node0 = self.nodes[0]
        send = self.keeper.spend([self.coins.pop()], 100000)
        block_hash, block = self.mine_alone([send.hex])
        position = [tx.txid for tx in block.vtx].index(int(send.txid, 16))
        answer = RawTx(change(bytes.fromhex(send.hex)))
        # The sender connects first: the node serves its peers in that order.
        with self.raw_peer() as sender, self.raw_peer() as honest:
            sender.send_message(msg_cmpctblock(HeaderAndShortIDs.from_block(block)))
            request = sender.wait_for_message(b"getblocktxn", timeout=10 * self.factor).request
            assert_equal(request.indexes, [position])
            # Announced by the honest peer while the sender holds the request.
            honest.send_message(msg_headers([block.header()]))
            honest.sync_with_ping()
            sender_id = sender.peer_info(node0)["id"]
            expected, unexpected = (self.punished(sender), []) if punished else ([], ["Misbehaving: peer=%d" % sender_id])
            with node0.assert_debug_log(expected, unexpected_msgs=unexpected):
                sender.send_message(msg_blocktxn(BlockTransactions(block.header().hash, [answer])))
                start = time.monotonic()
                limit = 2 * self.factor
                honest.wait_for_getdata([block.header().hash], timeout=limit)
                took = time.monotonic() - start
                self.log("the honest peer was asked for the block after %.2f s" % took)
                assert_true(took < limit, "the honest peer was asked after %.2f s" % took)
            if punished:
                sender.wait_for_disconnect()
            else:
                sender.sync_with_ping()
            honest.send_message(msg_block(block))
            wait_until(lambda: node0.getbestblockhash() == block_hash, timeout=10 * self.factor,
                       what="the block from the honest peer")
        self.connect_nodes(1, 0)
        self.sync_blocks()
        self.assert_no_invalid_tip()


if __name__ == "__main__":
    BlockCopiesTest().main()
