#!/usr/bin/env python3
"""Blocks with extension blocks between peers: three nodes in a line sync
past extension-block activation; a new block holding a pooled peg-in goes
from node to node as "cmpctblock" and is rebuilt from the pools without a
full download; a raw peer asking for compact blocks of version 3 gets one
with the extension block; "getdata" of MSG_ZODE_BLOCK gives exactly
getblock's bytes, of MSG_WITNESS_BLOCK the block without its extension
data. A raw peer that sends a new block as "cmpctblock" with another
extension body under its header is disconnected for it (discouraged, but
for its loopback address), an honest peer's transaction sent meanwhile
enters the pool within a second, and the block comes at once from a peer
that has it."""

import hashlib
import time
from io import BytesIO

from test_framework.framework import NodeTestFramework
from test_framework.messages import (MSG_CMPCT_BLOCK, MSG_WITNESS_BLOCK, MSG_ZODE_BLOCK, CBlock, CBlockHeader, CInv,
                                     HeaderAndShortIDs, msg_block, msg_cmpctblock, msg_getdata, msg_headers,
                                     msg_sendcmpct)
from test_framework.p2p import P2PConnection
from test_framework.util import assert_equal, assert_true, wait_until
from test_framework.zode import COIN, TestKey, ZodeTool, activate_zode, mottlins, split_extension_block


class ZodeRelayTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 3
        # Misbehaviour points are logged in the "net" category.
        self.extra_args = [["-debug=net"], [], []]

    def setup_network(self):
        # Each node dials the one before it: a node still in initial block
        # download fetches blocks from its outbound peers first.
        self.start_nodes()
        self.connect_nodes(1, 0)
        self.connect_nodes(2, 1)

    def run_test(self):
        node0, node1, node2 = self.nodes
        key = TestKey(node0, "p2p_zode_relay key")
        tool = ZodeTool(self.bindir, self.options.timeout_factor)

        self.log("three nodes in a line sync past extension-block activation")
        activation = activate_zode(node0, key, tool)
        self.sync_blocks(timeout=300)
        first = activation["first_block"]
        for node in (node1, node2):
            assert_equal(node.getblock(first, 0), node0.getblock(first, 0))
            assert_true("zode" in node.getblock(first, 1))

        self.log("a raw peer asks for compact blocks with the extension block (version 3)")
        timeout = 60 * self.options.timeout_factor
        with P2PConnection(node0.p2p_port, timeout=timeout) as peer:
            peer.wait_for_verack()
            peer.send_message(msg_sendcmpct(True, 3))
            tip = CBlockHeader.deserialize(BytesIO(bytes.fromhex(node0.getblockheader(node0.getbestblockhash(),
                                                                                      False))))
            peer.send_message(msg_headers([tip]))
            peer.sync_with_ping()

            self.log("a pooled peg-in reaches every pool")
            # Block 1's coinbase went into the first peg-in; its change pays for a second.
            first_pegin = next(tx for tx in node0.getblock(first, 2)["tx"] if tx["txid"] == activation["pegin_txid"])
            change = next(o for o in first_pegin["vout"]
                          if o["scriptPubKey"].get("addresses") == [key.address])
            pegin_hex = tool("-seed=" + hashlib.sha256(b"second peg-in").hexdigest(), "-fee=1000000",
                             "-outpoint=%s:%d" % (first_pegin["txid"], change["n"]),
                             "-value=%d" % mottlins(change["value"]), "-key=" + key.wif, "-amount=%d" % (5 * COIN),
                             "-change=" + key.address, "pegin")[0]
            pegin_txid = node0.sendrawtransaction(pegin_hex, 0)
            self.sync_mempools()

            self.log("the block holding it travels as cmpctblock and is rebuilt from the pools")
            links = ((node1, node0), (node2, node1))
            counts = self.link_counts(links)
            block_hash = node0.generatetoaddress(1, key.address)[0]
            self.sync_blocks()
            after = self.link_counts(links)
            for link in counts:
                assert_true(after[link]["cmpctblock"] > counts[link]["cmpctblock"], "no cmpctblock on %r" % (link,))
                assert_equal(after[link]["block"], counts[link]["block"])
                assert_equal(after[link]["blocktxn"], counts[link]["blocktxn"])
            assert_equal(node2.getrawmempool(), [])
            assert_true(pegin_txid in node2.getblock(block_hash, 1)["tx"])

            self.log("the raw peer's cmpctblock carries the extension block")
            cmpct = peer.wait_for_message(b"cmpctblock", predicate=lambda m: m.cmpct.header.hash ==
                                          int(block_hash, 16)).cmpct
            self.check_block_requests(peer, node0, block_hash, cmpct, pegin_txid)

        self.check_swapped_extension_block(key, tool, activation)

    @staticmethod
    def link_counts(links):
        """Per (receiver, sender) line connection, the bytes of the block
        messages received over it (the receiver dialled the sender)."""
        counts = {}
        for receiver, sender in links:
            peers = [p for p in receiver.getpeerinfo() if p["addr"] == sender.p2p_address]
            assert_equal(len(peers), 1)
            counts[(receiver.index, sender.index)] = {k: peers[0]["bytesrecv_per_msg"].get(k, 0)
                                                      for k in ("cmpctblock", "block", "blocktxn")}
        return counts

    def check_block_requests(self, peer, node, block_hash, cmpct, pegin_txid):
        full = bytes.fromhex(node.getblock(block_hash, 0))
        block = CBlock.deserialize(BytesIO(full))
        assert_equal(block.serialize(), full)
        assert_true(block.vtx[-1].hogex and len(block.zode_block) > 1, "no extension block")

        # Coinbase and integrating transaction prefilled, short ids (keys:
        # SHA-256 of header and nonce, SipHash computed here) of the rest.
        assert_equal([pos for pos, _ in cmpct.prefilled], [0, len(block.vtx) - 1])
        assert_equal(cmpct.prefilled[1][1].serialize(), block.vtx[-1].serialize())
        assert_equal(cmpct.shortids, [cmpct.short_id(tx.wtxid) for tx in block.vtx[1:-1]])
        assert_true(int(pegin_txid, 16) in [tx.txid for tx in block.vtx], "the peg-in is not in the block")
        assert_equal(cmpct.zode_block, block.zode_block)

        self.log("getdata: MSG_ZODE_BLOCK gives getblock's bytes, MSG_WITNESS_BLOCK no extension data")
        h = int(block_hash, 16)
        peer.send_message(msg_getdata([CInv(MSG_ZODE_BLOCK, h)]))
        assert_equal(peer.wait_for_message(b"block").payload_bytes, full)
        peer.send_message(msg_getdata([CInv(MSG_WITNESS_BLOCK, h)]))
        witness_only = peer.wait_for_message(b"block").payload_bytes
        assert_equal(witness_only, block.serialize(with_witness=True, with_zode=False))
        assert_true(len(witness_only) < len(full) - len(block.zode_block), "extension data left in")

        self.log("getdata: MSG_CMPCT_BLOCK at the tip gives the same compact block")
        peer.send_message(msg_getdata([CInv(MSG_CMPCT_BLOCK, h)]))
        served = peer.wait_for_message(b"cmpctblock").cmpct
        assert_equal((served.header.hash, served.zode_block), (h, block.zode_block))

    def check_swapped_extension_block(self, key, tool, activation):
        node0, node1, node2 = self.nodes
        factor = self.options.timeout_factor
        self.log("a new block whose extension body is not its header's, as cmpctblock, costs its sender")
        # node2 alone mines the new block; its header with the extension
        # body of the first extension block (one kernel; the new block has
        # none) is the attacker's compact block.
        self.disconnect_nodes(2, 1)
        new_hash = node2.generatetoaddress(1, key.address)[0]
        block = CBlock.deserialize(BytesIO(bytes.fromhex(node2.getblock(new_hash, 0))))
        first = CBlock.deserialize(BytesIO(bytes.fromhex(node0.getblock(activation["first_block"], 0))))
        header, _ = split_extension_block(block.zode_block)
        _, other_body = split_extension_block(first.zode_block)
        swapped = HeaderAndShortIDs.from_block(block)
        swapped.zode_block = b"\x01" + header + other_body

        # The honest peer's transaction: a send of the activation's coin.
        send_hex = tool("-seed=" + activation["seed"], "-fee=1000000", "-zodecoin=" + activation["pegin_coin"],
                        "-amount=%d" % COIN, "-index=2", "send")[0]
        send_txid = node0.decoderawtransaction(send_hex)["txid"]

        timeout = 60 * factor
        with P2PConnection(node0.p2p_port, timeout=timeout) as honest, \
                P2PConnection(node0.p2p_port, timeout=timeout) as attacker:
            for peer in (honest, attacker):
                peer.wait_for_verack()
                peer.send_message(msg_sendcmpct(False, 3))
                peer.sync_with_ping()
            attacker_id = attacker.peer_info(node0)["id"]
            with node0.assert_debug_log(["Misbehaving: peer=%d (0 -> 100) DISCOURAGE THRESHOLD EXCEEDED" % attacker_id,
                                         "Warning: disconnecting but not discouraging local peer %d!" % attacker_id]):
                attacker.send_message(msg_cmpctblock(swapped))
                honest.send_raw_message(b"tx", bytes.fromhex(send_hex))
                sent = time.monotonic()
                wait_until(lambda: send_txid in node0.getrawmempool(), timeout=factor, interval=0.01,
                           what="the honest transaction in the pool")
                self.log("the honest transaction entered the pool after %.2f s" % (time.monotonic() - sent))
                attacker.wait_for_disconnect()
            assert_true(new_hash != node0.getbestblockhash(), "the swapped extension body was taken")

            self.log("the block comes at once from a peer that has it")
            honest.send_message(msg_headers([block.header()]))
            honest.wait_for_getdata([int(new_hash, 16)], timeout=5 * factor)
            honest.send_message(msg_block(block))
            wait_until(lambda: node0.getbestblockhash() == new_hash, timeout=5 * factor, what="the block")
        self.connect_nodes(2, 1)
        self.sync_blocks()


if __name__ == "__main__":
    ZodeRelayTest().main()
