#!/usr/bin/env python3
"""Extension bodies that are not their header's, sent by raw peers to a node
past extension-block activation, while an honest raw peer announces the
genuine block.

On the tip: a new block whose first extension input states another
commitment than the coin it spends (one bit flipped), as "cmpctblock", and a
new block with an input a third party added (naming no coin, its input key
its output key), as "block", are refused before they are stored or
announced. A high-bandwidth peer hears of neither, the block files hold no
copy, the sender is disconnected at 100 misbehaviour points (a loopback peer
is not discouraged), and the genuine block comes from the honest peer within
2 s.

Ahead of its parent: a flipped body sent twice as "block", and one sent as
"cmpctblock", are stored and found when the block is connected; the second
copy takes nothing from the first, so the sender is disconnected all the
same, the honest peer is asked at once, and the block files hold that one
copy: the same body from another peer, now on the tip, is refused unstored."""

import glob
import json
import os
import struct
import time
from io import BytesIO

from test_framework.framework import NodeTestFramework
from test_framework.messages import (REGTEST_MAGIC, CBlock, CBlockHeader, HeaderAndShortIDs, deser_compact_size,
                                     msg_block, msg_cmpctblock, msg_headers, msg_ping, msg_sendcmpct)
from test_framework.p2p import P2PConnection
from test_framework.util import assert_equal, assert_true, wait_until
from test_framework.zode import COIN, TestKey, ZodeTool, activate_zode, split_extension_block


def with_flipped_commitment(block):
    """The block with one bit flipped in the commitment its first extension
    input states (the commitment's first byte: the other point of the same
    coordinate)."""
    header, body = split_extension_block(block.zode_block)
    f = BytesIO(body)
    assert_true(deser_compact_size(f) >= 1, "no extension input")
    body = bytearray(body)
    body[f.tell() + 1 + 32] ^= 1  # after the features byte and the output id
    bad = CBlock.deserialize(BytesIO(block.serialize()))
    bad.zode_block = b"\x01" + header + bytes(body)
    return bad


def block_hash(block):
    return block.header().hash


def stored_copies(node, block):
    """The payloads of the records in the node's block files that carry the
    block's header, in file order."""
    copies = []
    header = block.header().serialize()
    for path in sorted(glob.glob(os.path.join(node.chaindir, "blocks", "blk*.dat"))):
        with open(path, "rb") as f:
            data = f.read()
        pos = 0
        # Records follow each other; the preallocated rest of a file is zeros.
        while pos + 8 <= len(data) and data[pos:pos + 4] == REGTEST_MAGIC:
            size = struct.unpack("<I", data[pos + 4:pos + 8])[0]
            payload = data[pos + 8:pos + 8 + size]
            if payload[:80] == header:
                copies.append(payload)
            pos += 8 + size
    return copies


class ZodeMutatedTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.extra_args = [["-debug=net"], []]

    def setup_network(self):
        self.start_nodes()
        self.connect_nodes(1, 0)

    def run_test(self):
        node0, node1 = self.nodes
        self.factor = self.options.timeout_factor
        key = TestKey(node0, "p2p_zode_mutated key")
        self.tool = ZodeTool(self.bindir, self.factor)
        activation = activate_zode(node0, key, self.tool)
        self.sync_blocks(timeout=300)

        self.log("node1 alone mines six blocks, each spending an extension coin")
        self.disconnect_nodes(1, 0)
        coin = activation["pegin_coin"]
        self.blocks = []
        for i in range(6):
            lines = self.tool("-seed=" + activation["seed"], "-fee=1000000", "-zodecoin=" + coin,
                              "-amount=%d" % COIN, "-index=%d" % (i + 2), "send")
            node1.sendrawtransaction(lines[0], 0)
            coin = max(lines[1:], key=lambda line: json.loads(line)["amount"])  # the change
            mined = node1.generatetoaddress(1, key.address)[0]
            self.blocks.append(CBlock.deserialize(BytesIO(bytes.fromhex(node1.getblock(mined, 0)))))
        b1, b2, b3, b4, b5, b6 = self.blocks

        timeout = 60 * self.factor
        with P2PConnection(node0.p2p_port, timeout=timeout) as watcher, \
                P2PConnection(node0.p2p_port, timeout=timeout) as honest:
            for peer in (watcher, honest):
                peer.wait_for_verack()
            # The watcher asks for new blocks pushed as compact blocks before
            # they are connected, and has the tip.
            watcher.send_message(msg_sendcmpct(True, 3))
            tip = CBlockHeader.deserialize(BytesIO(bytes.fromhex(node0.getblockheader(node0.getbestblockhash(),
                                                                                     False))))
            watcher.send_message(msg_headers([tip]))
            watcher.sync_with_ping()
            self.watcher, self.honest = watcher, honest
            self.ping_nonce = 1 << 32

            self.log("on the tip, a flipped commitment as cmpctblock is refused before it is stored or announced")
            self.check_on_tip(b1, with_flipped_commitment(b1), compact=True)
            self.log("on the tip, a third party's input as block is refused before it is stored or announced")
            foreign_hex = self.tool("-seed=" + "77" * 32, "-block=" + b2.serialize().hex(), "foreigninput")[0]
            foreign = CBlock.deserialize(BytesIO(bytes.fromhex(foreign_hex)))
            assert_equal(foreign.header().serialize(), b2.header().serialize())
            self.check_on_tip(b2, foreign, compact=False)

            self.log("ahead of its parent, a flipped body sent twice as block costs its sender when connected")
            self.check_ahead(b3, b4, copies=2, compact=False)
            self.log("ahead of its parent, a flipped body as cmpctblock costs its sender when connected")
            self.check_ahead(b5, b6, copies=1, compact=True)

    def attacker(self):
        peer = P2PConnection(self.nodes[0].p2p_port, timeout=60 * self.factor)
        peer.wait_for_verack()
        peer.send_message(msg_sendcmpct(False, 3))
        peer.sync_with_ping()
        return peer

    def send_copy(self, peer, block, compact):
        peer.send_message(msg_cmpctblock(HeaderAndShortIDs.from_block(block)) if compact else msg_block(block))

    def punished(self, peer):
        """The log lines of a peer reaching 100 points and losing its
        connection (on loopback, without being discouraged)."""
        peer_id = peer.peer_info(self.nodes[0])["id"]
        return ["Misbehaving: peer=%d (0 -> 100) DISCOURAGE THRESHOLD EXCEEDED" % peer_id,
                "Warning: disconnecting but not discouraging local peer %d!" % peer_id]

    def announced(self, block):
        """The messages naming the block that the watcher received before the
        node answered a new "ping" (the node has sent them by then)."""
        self.ping_nonce += 1
        nonce = self.ping_nonce
        self.watcher.send_message(msg_ping(nonce))
        wait_until(lambda: any(m.msgtype == b"pong" and m.nonce == nonce for m in self.watcher.messages),
                   timeout=60 * self.factor, what="the watcher's pong")
        h = block_hash(block)
        found = []
        for m in self.watcher.messages:
            if m.msgtype == b"cmpctblock" and m.cmpct.header.hash == h:
                found.append(m)
            elif m.msgtype == b"headers" and any(x.hash == h for x in m.headers):
                found.append(m)
            elif m.msgtype == b"inv" and any(i.hash == h for i in m.inv):
                found.append(m)
        return found

    def asked(self, block, start):
        """The honest peer's request for the block, which must come within
        2 s of `start`."""
        limit = 2 * self.factor
        self.honest.wait_for_getdata([block_hash(block)], timeout=limit)
        took = time.monotonic() - start
        self.log("the honest peer was asked for the block after %.2f s" % took)
        assert_true(took < limit, "the honest peer was asked after %.2f s" % took)

    def deliver(self, block):
        self.honest.send_message(msg_block(block))
        wait_until(lambda: self.nodes[0].getbestblockhash() == "%064x" % block_hash(block),
                   timeout=2 * self.factor, what="the genuine block")

    def check_on_tip(self, block, bad, compact):
        node0 = self.nodes[0]
        self.watcher.clear_messages()
        with self.attacker() as attacker:
            with node0.assert_debug_log(self.punished(attacker) + ["AcceptBlock FAILED (zode-connect-failed"]):
                self.send_copy(attacker, bad, compact)
                self.honest.send_message(msg_headers([block.header()]))
                start = time.monotonic()
                attacker.wait_for_disconnect()
        assert_equal(self.announced(block), [])
        self.asked(block, start)
        self.deliver(block)
        assert_equal(stored_copies(node0, block), [block.serialize()])
        # Pushed to the watcher as it arrived: the genuine block.
        pushed = self.announced(block)
        assert_equal([m.msgtype for m in pushed], [b"cmpctblock"])
        assert_equal(pushed[0].cmpct.zode_block, block.zode_block)

    def check_ahead(self, parent, block, copies, compact):
        node0 = self.nodes[0]
        bad = with_flipped_commitment(block)
        ph, h = block_hash(parent), block_hash(block)
        # The honest peer announces both and is asked for both; it holds
        # them back while the attacker's copy comes ahead of the parent.
        self.honest.send_message(msg_headers([parent.header(), block.header()]))
        self.honest.wait_for_getdata([ph, h])
        with self.attacker() as attacker:
            for _ in range(copies):
                self.send_copy(attacker, bad, compact)
            attacker.sync_with_ping()
            assert_equal(stored_copies(node0, block), [bad.serialize()])
            assert_true(attacker.is_connected, "punished before the block was connected")
            with node0.assert_debug_log(self.punished(attacker) +
                                        ["ConnectBlock %064x failed, zode-connect-failed" % h]):
                self.honest.send_message(msg_block(parent))
                start = time.monotonic()
                attacker.wait_for_disconnect()
        assert_equal(node0.getbestblockhash(), "%064x" % ph)
        self.asked(block, start)

        self.log("the same body from another peer, now on the tip, is refused and not stored")
        with self.attacker() as again:
            with node0.assert_debug_log(self.punished(again)):
                self.send_copy(again, bad, compact)
                again.wait_for_disconnect()
        self.deliver(block)
        assert_equal(stored_copies(node0, block), [bad.serialize(), block.serialize()])

if __name__ == "__main__":
    ZodeMutatedTest().main()
