#!/usr/bin/env python3
"""Copies of transactions that differ from them where neither id looks: the
extension-block slot, which holds a transaction's extension part or the
HogEx mark. A raw peer sends node0 such a copy as "tx" before the genuine
transaction comes; node1, an honest node, then relays the genuine one.

Copies: an ordinary send with another peg-in's extension part appended
(kernels its outputs do not pay: no transaction can be valid so) and with a
send's extension part appended (only not standard), a peg-in without its
extension part (as a peer that takes no extension data relays it), and an
ordinary send and a peg-in with the HogEx mark. Each is refused; the sender
of one that no valid transaction can be is disconnected at 100 points (a
loopback peer is not discouraged), the others stay; the genuine transaction
then enters node0's pool and node0 relays it to a watching raw peer.

Then a new block, mined by node1 alone with a transaction whose copy with
the HogEx mark reached node0 first, comes to node0 as "cmpctblock" from an
honest raw peer: node0 asks that peer for the transaction, the block
connects, is never marked invalid, and the peer stays unpunished. Once with
a peg-in, once with an ordinary send."""

import hashlib
import json
from io import BytesIO

from test_framework.framework import NodeTestFramework
from test_framework.messages import (MSG_WTX, BlockTransactions, CBlock, CInv, HeaderAndShortIDs, msg_blocktxn,
                                     msg_cmpctblock, msg_sendcmpct)
from test_framework.mempool_util import CoinKeeper
from test_framework.p2p import P2PConnection
from test_framework.util import assert_equal, assert_true, wait_until
from test_framework.zode import COIN, ZodeTool, climb_to_activation, make_pegin, tx_slot, tx_with_slot

MARK = b"\x00"  # the slot of the HogEx mark: flag 0x08, no extension part


class TxCopiesTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.extra_args = [["-debug=net", "-debug=mempoolrej"], []]

    def setup_network(self):
        self.start_nodes()
        self.connect_nodes(1, 0)

    def run_test(self):
        node0, node1 = self.nodes
        self.factor = self.options.timeout_factor
        self.tool = ZodeTool(self.bindir, self.factor)
        self.keeper = CoinKeeper(node0, "p2p_tx_copies key")
        self.coins = self.keeper.mature_coins(16, 100 * COIN)
        self.seed = hashlib.sha256(b"p2p_tx_copies seed").hexdigest()

        self.log("past extension-block activation, the first extension block carrying a peg-in")
        climb_to_activation(node0, self.keeper.key.address)
        first_pegin, self.zode_coin = self.pegin()
        node0.sendrawtransaction(first_pegin, 0)
        self.keeper.mine(1)
        assert_true("zode" in node0.getblock(node0.getbestblockhash(), 1), "no extension block")
        self.sync_blocks()

        # Extension parts to append: another peg-in's, and a send's.
        pegin_part = tx_slot(bytes.fromhex(self.pegin()[0]))
        send_part = tx_slot(bytes.fromhex(self.tool("-seed=" + self.seed, "-fee=1000000",
                                                    "-zodecoin=" + self.zode_coin, "-amount=%d" % (COIN // 2),
                                                    "-index=2", "send")[0]))
        assert_true(pegin_part[:1] == b"\x01" and send_part[:1] == b"\x01", "no extension parts")

        timeout = 60 * self.factor
        with P2PConnection(node0.p2p_port, timeout=timeout) as watcher:
            watcher.wait_for_verack()
            watcher.sync_with_ping()
            self.watcher = watcher
            cases = [
                ("an ordinary send with a peg-in's extension part", self.ordinary, pegin_part, True),
                ("an ordinary send with a send's extension part", self.ordinary, send_part, False),
                ("a peg-in without its extension part", self.pegin_hex, b"", False),
                ("an ordinary send with the HogEx mark", self.ordinary, MARK, True),
                ("a peg-in with the HogEx mark", self.pegin_hex, MARK, True),
            ]
            for name, make, slot, punished in cases:
                self.log("as tx, %s; then the genuine transaction from an honest node" % name)
                self.check_copy_then_genuine(make(), slot, punished)

        for name, make in (("a peg-in", self.pegin_hex), ("an ordinary send", self.ordinary)):
            self.log("the HogEx mark on %s as tx, then the honest block holding it as cmpctblock" % name)
            self.check_marked_copy_then_compact_block(make())

    # -- transactions ------------------------------------------------------
    def pegin(self):
        coin = self.coins.pop()
        return make_pegin(self.tool, self.seed, coin.txid, coin.value, self.keeper.key, COIN, vout=coin.vout)

    def pegin_hex(self):
        return self.pegin()[0]

    def ordinary(self):
        return self.keeper.spend([self.coins.pop()], 100000).hex

    # -- checks ------------------------------------------------------------
    def attacker(self):
        peer = P2PConnection(self.nodes[0].p2p_port, timeout=60 * self.factor)
        peer.wait_for_verack()
        peer.sync_with_ping()
        return peer

    def send_copy(self, genuine_hex, slot, punished):
        """Sends the genuine transaction with `slot` in place of its own
        extension-block slot as "tx" from a new raw peer, which is
        disconnected for it when `punished`; returns the copy's hex."""
        node0 = self.nodes[0]
        copy = tx_with_slot(bytes.fromhex(genuine_hex), slot)
        genuine = node0.decoderawtransaction(genuine_hex)
        decoded = node0.decoderawtransaction(copy.hex())
        assert_equal((decoded["txid"], decoded["hash"]), (genuine["txid"], genuine["hash"]))
        with self.attacker() as attacker:
            peer_id = attacker.peer_info(node0)["id"]
            refused = "%s from peer=%d was not accepted" % (genuine["txid"], peer_id)
            points = "Misbehaving: peer=%d (0 -> 100) DISCOURAGE THRESHOLD EXCEEDED" % peer_id
            if punished:
                expected = [refused, points, "Warning: disconnecting but not discouraging local peer %d!" % peer_id]
                with node0.assert_debug_log(expected):
                    attacker.send_raw_message(b"tx", copy)
                    attacker.wait_for_disconnect()
            else:
                with node0.assert_debug_log([refused], unexpected_msgs=["Misbehaving: peer=%d" % peer_id]):
                    attacker.send_raw_message(b"tx", copy)
                    attacker.sync_with_ping()
                assert_true(attacker.is_connected, "a copy that may be a genuine transaction's cost its sender")
        assert_true(genuine["txid"] not in node0.getrawmempool(), "the copy entered the pool")
        return copy.hex()

    def check_copy_then_genuine(self, genuine_hex, slot, punished):
        node0, node1 = self.nodes
        self.send_copy(genuine_hex, slot, punished)
        genuine = node0.decoderawtransaction(genuine_hex)
        node1.sendrawtransaction(genuine_hex, 0)
        # Relay delays are random, a few seconds on average.
        wait_until(lambda: genuine["txid"] in node0.getrawmempool(), timeout=60 * self.factor,
                   what="the genuine transaction in node0's pool")
        self.watcher.wait_for_inv(CInv(MSG_WTX, int(genuine["hash"], 16)), timeout=60 * self.factor)

    def check_marked_copy_then_compact_block(self, genuine_hex):
        node0, node1 = self.nodes
        self.disconnect_nodes(1, 0)
        genuine = node0.decoderawtransaction(genuine_hex)
        node1.sendrawtransaction(genuine_hex, 0)
        block_hash = node1.generatetoaddress(1, self.keeper.key.address)[0]
        block = CBlock.deserialize(BytesIO(bytes.fromhex(node1.getblock(block_hash, 0))))
        position = [tx.txid for tx in block.vtx].index(int(genuine["txid"], 16))
        assert_true(0 < position < len(block.vtx) - 1, "the transaction is not between coinbase and HogEx")

        self.send_copy(genuine_hex, MARK, punished=True)
        with P2PConnection(node0.p2p_port, timeout=60 * self.factor) as honest:
            honest.wait_for_verack()
            honest.send_message(msg_sendcmpct(False, 3))
            honest.sync_with_ping()
            honest_id = honest.peer_info(node0)["id"]
            with node0.assert_debug_log([], unexpected_msgs=["Misbehaving: peer=%d" % honest_id]):
                honest.send_message(msg_cmpctblock(HeaderAndShortIDs.from_block(block)))
                # The copy fills no slot: the transaction is asked for.
                request = honest.wait_for_message(b"getblocktxn", timeout=10 * self.factor).request
                assert_equal((request.blockhash, request.indexes), (block.header().hash, [position]))
                honest.send_message(msg_blocktxn(BlockTransactions(block.header().hash, [block.vtx[position]])))
                wait_until(lambda: node0.getbestblockhash() == block_hash, timeout=10 * self.factor,
                           what="the honest block on node0")
                honest.sync_with_ping()
            assert_true(honest.is_connected, "the honest peer was disconnected")
        for tip in node0.getchaintips():
            assert_true(tip["status"] != "invalid", "a tip marked invalid: %s" % json.dumps(tip))
        self.connect_nodes(1, 0)
        self.sync_blocks()


if __name__ == "__main__":
    TxCopiesTest().main()
