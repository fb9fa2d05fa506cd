#!/usr/bin/env python3
"""An orphan is kept for every peer that holds it, and asked of them again
when the pool loses it.

node0 is under test; node1, an honest node, connects to it; node2 connects
to node0 alone and shows what node0 relays. Raw peers play the hostile
parts: two of them announce parents (one by witness id, one by id) and hold
back every request for them, so that the honest node1 is asked for a parent
only once they give it up.

1. A block takes the orphans it includes: a raw peer sends node0 a segwit
   send and a peg-in whose parents node0 lacks; a block holding all four,
   mined by node1 while apart, reaches node0, which erases both orphans
   ("Erased 2 orphan tx included or conflicted by block").
2. The sender leaves: a raw peer sends node0 the genuine bytes of X before
   its parent A; node1 then relays A and X (node0 asks node1 for the peg-in,
   which no id names whole; the segwit send's witness id names the orphan);
   the raw peer leaves. A comes from node1, and X enters node0's pool and
   node2's. Once with a peg-in, once with a segwit send.
3. Eviction: with room for 20 orphans, node1's X1..X5 (three segwit sends,
   two peg-ins) wait as orphans for their parents; 60 raw peers send a copy
   of each (same id, one witness byte or kernel-offset bit flipped) and
   unrelated orphans, then leave. The parents come from node1 at last, and
   all five enter node0's pool and node2's."""

import hashlib
import time

from test_framework.framework import NodeTestFramework
from test_framework.messages import (MSG_TX, MSG_WITNESS_TX, MSG_WTX, CInv, CTransaction, CTxIn, CTxOut, msg_inv,
                                     msg_notfound)
from test_framework.mempool_util import ChildCoins
from test_framework.p2p import P2PConnection
from test_framework.util import assert_equal, assert_true, wait_until
from test_framework.zode import ZodeTool, flip_kernel_offset_bit, flip_witness_byte

MAX_ORPHANS = 20
FLOODERS = 60
UNRELATED_EACH = 5


class ParentHolders:
    """Two raw peers that announce parents, one by witness id and one by
    id, and hold back every request for them until `release`."""

    def __init__(self, node, timeout):
        self.by_wtxid = P2PConnection(node.p2p_port, timeout=timeout)
        self.by_txid = P2PConnection(node.p2p_port, timeout=timeout, wtxidrelay=False)
        for peer in (self.by_wtxid, self.by_txid):
            peer.wait_for_verack()
            peer.sync_with_ping()

    def hold(self, parents):
        """`parents`: (txid, wtxid) pairs, as integers."""
        self.by_wtxid.send_message(msg_inv([CInv(MSG_WTX, w) for _, w in parents]))
        self.by_txid.send_message(msg_inv([CInv(MSG_TX, t) for t, _ in parents]))
        self.by_wtxid.wait_for_getdata([w for _, w in parents])
        self.by_txid.wait_for_getdata([t for t, _ in parents])

    def release(self, parents):
        self.by_wtxid.send_message(msg_notfound([CInv(MSG_WTX, w) for _, w in parents]))
        self.by_txid.send_message(msg_notfound([CInv(MSG_WITNESS_TX, t) for t, _ in parents]))

    def close(self):
        self.by_wtxid.close()
        self.by_txid.close()


def unrelated_orphan(tag, script_pubkey):
    """A transaction spending an output no one has: an orphan forever."""
    tx = CTransaction()
    tx.vin = [CTxIn(int.from_bytes(hashlib.sha256(tag).digest(), "little"), 0)]
    tx.vout = [CTxOut(10000, script_pubkey)]
    return tx.serialize()


class OrphanHoldersTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 3
        self.extra_args = [["-debug=mempool", "-debug=net", "-maxorphantx=%d" % MAX_ORPHANS], [], []]

    def setup_network(self):
        self.start_nodes()
        self.connect_all_to(0)

    def run_test(self):
        node0 = self.nodes[0]
        self.factor = self.options.timeout_factor
        self.timeout = 60 * self.factor
        self.log("past extension-block activation, the first extension block carrying a peg-in")
        coins = ChildCoins(node0, ZodeTool(self.bindir, self.factor), "p2p_orphan_holders", 11)
        self.keeper, self.coins = coins.keeper, coins.coins
        self.pegin_of, self.send_of = coins.pegin_of, coins.send_of
        self.sync_blocks()

        self.log("a block takes the orphans it includes")
        self.check_block_takes_orphans()
        for name, child_of in (("a peg-in", self.pegin_of), ("a segwit send", self.send_of)):
            self.log("the sender of %s leaves" % name)
            self.check_sender_leaves(child_of)
        self.log("evicted by a flood, asked again")
        self.check_eviction()

    def family(self, child_of):
        """A parent spending one of our coins and its child, both unsent:
        (parent Spend, child hex, child txid, parent (txid, wtxid))."""
        parent = self.keeper.spend([self.coins.pop()], 100000)
        child_hex = child_of(parent.outputs[0])
        child_txid = self.nodes[0].decoderawtransaction(child_hex)["txid"]
        parent_wtxid = self.nodes[0].decoderawtransaction(parent.hex)["hash"]
        return parent, child_hex, child_txid, (int(parent.txid, 16), int(parent_wtxid, 16))

    def wait_in_pools(self, txid, child_hex):
        for index in (0, 2):
            node = self.nodes[index]
            wait_until(lambda: txid in node.getrawmempool(), timeout=self.timeout,
                       what="%s in node%d's pool" % (txid, index))
            assert_equal(node.getrawtransaction(txid), child_hex)

    def tx_bytes_from(self, peer_id):
        peer = [p for p in self.nodes[0].getpeerinfo() if p["id"] == peer_id][0]
        return peer["bytesrecv_per_msg"].get("tx", 0)

    def check_block_takes_orphans(self):
        node0, node1 = self.nodes[0], self.nodes[1]
        families = [self.family(self.send_of), self.family(self.pegin_of)]
        with P2PConnection(node0.p2p_port, timeout=self.timeout) as sender:
            sender.wait_for_verack()
            with node0.assert_debug_log(["stored orphan tx %s" % txid for _, _, txid, _ in families]):
                for _, child_hex, _, _ in families:
                    sender.send_raw_message(b"tx", bytes.fromhex(child_hex))
                sender.sync_with_ping()

            self.disconnect_nodes(1, 0)
            for parent, child_hex, _, _ in families:
                node1.sendrawtransaction(parent.hex, 0)
                node1.sendrawtransaction(child_hex, 0)
            block = node1.generatetoaddress(1, self.keeper.key.address)[0]
            assert_equal(len(node1.getblock(block)["tx"]), 6)  # coinbase, four, HogEx
            with node0.assert_debug_log(["Erased 2 orphan tx included or conflicted by block"]):
                node0.submitblock(node1.getblock(block, 0))
                node0.syncwithvalidationinterfacequeue()
            self.connect_nodes(1, 0)
            self.sync_blocks()

    def check_sender_leaves(self, child_of):
        node0, node1 = self.nodes[0], self.nodes[1]
        parent, child_hex, child_txid, parent_ids = self.family(child_of)
        child_wtxid = node0.decoderawtransaction(child_hex)["hash"]
        honest_id = self.peer_id(0, 1)
        holders = ParentHolders(node0, self.timeout)
        try:
            holders.hold([parent_ids])
            with P2PConnection(node0.p2p_port, timeout=self.timeout) as sender:
                sender.wait_for_verack()
                with node0.assert_debug_log(["stored orphan tx %s" % child_txid]):
                    sender.send_raw_message(b"tx", bytes.fromhex(child_hex))
                    sender.sync_with_ping()

                received = self.tx_bytes_from(honest_id)
                log_start = node0.debug_log_size()
                node1.sendrawtransaction(parent.hex, 0)
                node1.sendrawtransaction(child_hex, 0)
                # node0 hears of X from node1: the peg-in it asks for and
                # receives; the segwit send it has by its witness id.
                node0.wait_for_debug_log(["got inv: wtx %s" % child_wtxid], start=log_start)
                if child_of == self.pegin_of:
                    wait_until(lambda: self.tx_bytes_from(honest_id) >= received + len(child_hex) // 2,
                               timeout=self.timeout, what="node0 to receive X from node1")
                sender.sync_with_ping()
                assert_true(parent.txid not in node0.getrawmempool(), "the parent came before the sender left")
            # The sender is gone; the parent holders give up only after
            # node0 has seen it go.
            wait_until(lambda: len(node0.getpeerinfo()) == 4, timeout=self.timeout, what="node0 to drop the sender")
            holders.release([parent_ids])
            self.wait_in_pools(child_txid, child_hex)
        finally:
            holders.close()

    def check_eviction(self):
        node0, node1 = self.nodes[0], self.nodes[1]
        kinds = [self.send_of, self.pegin_of, self.send_of, self.pegin_of, self.send_of]
        families = [self.family(kind) for kind in kinds]
        honest_id = self.peer_id(0, 1)
        holders = ParentHolders(node0, self.timeout)
        flooders = []
        try:
            holders.hold([ids for _, _, _, ids in families])
            held_at = time.monotonic()
            with node0.assert_debug_log(["stored orphan tx %s" % txid for _, _, txid, _ in families],
                                        timeout=60):
                for parent, child_hex, _, _ in families:
                    node1.sendrawtransaction(parent.hex, 0)
                    node1.sendrawtransaction(child_hex, 0)

            copies = [flip_witness_byte(bytes.fromhex(h)) if kind == self.send_of
                      else flip_kernel_offset_bit(bytes.fromhex(h))
                      for kind, (_, h, _, _) in zip(kinds, families)]
            script = bytes.fromhex(self.keeper.script_pubkey)
            log_start = node0.debug_log_size()
            for n in range(FLOODERS):
                peer = P2PConnection(node0.p2p_port, timeout=self.timeout)
                flooders.append(peer)
                peer.wait_for_verack()
                for i, copy in enumerate(copies):
                    peer.send_raw_message(b"tx", copy)
                    peer.send_raw_message(b"tx", unrelated_orphan(b"%d %d" % (n, i), script))
            for peer in flooders:
                peer.sync_with_ping()
            overflows = node0.read_debug_log(log_start).count("mapOrphan overflow")
            self.log("%d evictions, %.1f s after the parents were held" % (overflows, time.monotonic() - held_at))
            assert_true(overflows >= FLOODERS * UNRELATED_EACH // 2, "only %d evictions" % overflows)
            for peer in flooders:
                peer.close()
            wait_until(lambda: len(node0.getpeerinfo()) == 4, timeout=self.timeout, what="node0 to drop the flood")
            assert_true(all(p.txid not in node0.getrawmempool() for p, _, _, _ in families),
                        "a parent came before the flood ended")

            holders.release([ids for _, _, _, ids in families])
            for _, child_hex, child_txid, _ in families:
                self.wait_in_pools(child_txid, child_hex)
            # Each was lost to the flood at least once and asked again.
            text = node0.read_debug_log(log_start)
            for _, _, child_txid, _ in families:
                assert_true("asking peer=%d again for evicted orphan tx %s" % (honest_id, child_txid) in text,
                            "%s was never evicted" % child_txid)
        finally:
            for peer in flooders:
                peer.close()
            holders.close()


if __name__ == "__main__":
    OrphanHoldersTest().main()
