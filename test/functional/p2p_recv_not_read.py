#!/usr/bin/env python3
"""The receive rate is not measured while the node itself does not read.

A raw peer sends a block of about 900 KB that the node did not ask for: the
first 300 KB at once, past the free bytes of an unfinished message, whose
rate is measured from there (256 KiB in 20 s; a message nobody asked for is
held to it whoever else offers it). Once the node has read them, the peer
stops reading, and the node mines 600 blocks, which it announces to the
peer as compact blocks: they cannot all leave (the peer offers a receive
window of 4 KiB in small segments), and a node does not read from a peer
that does not read what it sends. The peer sends the rest at 128 KiB/s,
five times the rate, into the kernel's buffers; for 25 seconds the node
reads nothing of it. The clock of its message stands still meanwhile: the
peer is not let go. When it reads again, the node sends what waited and
reads the rest of the block, which arrives whole."""

import hashlib
import io
import threading
import time

from test_framework.framework import NodeTestFramework
from test_framework.messages import REGTEST_MAGIC, CBlockHeader, frame, msg_headers, msg_sendcmpct
from test_framework.p2p import P2PConnection
from test_framework.util import assert_equal, assert_true, wait_until
from test_framework.zode import COIN, TestKey, ZodeTool, climb_to_activation, make_pegin, mine_large_block, mottlins

BURST = 300 * 1000  # bytes sent at once
RATE = 128 * 1024  # bytes a second after them
TICK = 0.25  # seconds between the sends
PAUSE = 25  # seconds the node reads nothing of the peer
ANNOUNCED = 600  # blocks mined while the peer does not read


class RecvNotReadTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.extra_args = [[]]

    def run_test(self):
        node = self.nodes[0]
        timeout = 60 * self.options.timeout_factor
        key = TestKey(node, "p2p_recv_not_read key")

        self.log("the node mines a block of about 900 KB, then the first extension block")
        hashes = node.generatetoaddress(101, key.address)
        block, coin = mine_large_block(node, key, node.getblock(hashes[0], 2)["tx"][0], 30)
        data = frame(REGTEST_MAGIC, b"block", bytes.fromhex(node.getblock(block, 0)))
        assert_true(len(data) > 850000, "the block has %d bytes" % len(data))
        # Past activation, where the compact blocks carry the extension
        # block: fewer of them fill what the kernel keeps.
        climb_to_activation(node, key.address)
        pegin, _ = make_pegin(ZodeTool(self.bindir, self.options.timeout_factor),
                              hashlib.sha256(b"p2p_recv_not_read seed").hexdigest(), coin["txid"],
                              mottlins(coin["vout"][0]["value"]), key, 10 * COIN)
        node.sendrawtransaction(pegin, 0)
        node.generatetoaddress(1, key.address)
        tip = CBlockHeader.deserialize(io.BytesIO(bytes.fromhex(node.getblockheader(node.getbestblockhash(), False))))

        peer = P2PConnection(node.p2p_port, timeout=timeout, rcvbuf=4096)
        stop = threading.Event()
        sender = None
        try:
            peer.wait_for_verack()
            # New blocks are pushed to it as compact blocks, on the tip it has.
            peer.send_message(msg_sendcmpct(True, 3))
            peer.send_message(msg_headers([tip]))
            peer.sync_with_ping()
            base = peer.peer_info(node)["bytesrecv"]
            read = lambda: peer.peer_info(node)["bytesrecv"] - base
            # As the node sees it: a peer that does not read does not see
            # the connection end.
            connected = lambda: any(p["addr"] == peer.local_address for p in node.getpeerinfo())

            def send():
                chunk = int(RATE * TICK)
                for pos in range(BURST, len(data), chunk):
                    if stop.wait(TICK):
                        return
                    try:
                        peer.send_raw(data[pos:pos + chunk])
                    except OSError:
                        return
            sender = threading.Thread(target=send, name="sender", daemon=True)

            with node.assert_debug_log([], unexpected_msgs=["RECEIVE BUFFER TIMEOUT"]):
                self.log("the peer sends %d bytes of the block" % BURST)
                peer.send_raw(data[:BURST])
                wait_until(lambda: read() >= BURST, timeout=timeout, what="the first part of the block")

                self.log("the peer stops reading; the node mines %d blocks and announces them" % ANNOUNCED)
                peer.pause_reading()
                node.generatetoaddress(ANNOUNCED, key.address)
                self.log("the peer sends the rest at %d KiB/s" % (RATE // 1024))
                sender.start()
                time.sleep(2)
                held = read()
                time.sleep(3)
                assert_true(read() == held and held < len(data),
                            "the node still reads the peer (%d then %d bytes)" % (held, read()))

                self.log("the node reads nothing of the peer for %d s" % PAUSE)
                time.sleep(PAUSE)
                assert_true(connected(), "the peer was let go while the node did not read it")
                assert_equal(read(), held)

                self.log("the peer reads again")
                peer.resume_reading()
                wait_until(lambda: peer.peer_info(node)["bytesrecv_per_msg"].get("block") == len(data),
                           timeout=timeout, what="the whole block")
            assert_true(connected(), "the peer was let go")
        finally:
            stop.set()
            peer.close()
            if sender is not None and sender.is_alive():
                sender.join(timeout=60)


if __name__ == "__main__":
    RecvNotReadTest().main()
