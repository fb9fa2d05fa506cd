#!/usr/bin/env python3
"""An honest peer on a slow link delivers its block; a faster one takes
over when there is one.

A raw peer serves the blocks of an honest node at 8 KiB/s (64 kbit/s), a
quarter of a megabyte in 32 seconds, below the rate an unfinished message
past its free bytes is held to when memory must be freed (256 KiB in 20 s).

- The only peer: it announces a block of about 1 MB, the node asks it for
  the block, and it takes two minutes to send it. Nothing else offers the
  block and the receive budget is far from full: the node lets it finish.
  The block download's time limit (a block interval, and a second for
  every 4,096 bytes delivered) still bounds it.
- With a faster peer: it starts a second such block, and the honest node
  that mined it connects. Once the slow peer has held the block a block
  interval without delivering it, the block is overdue: the node asks the
  honest node for it too, keeping the slow peer's request, and has it from
  there long before the slow peer could finish. The slow peer did what it
  was asked: its unfinished block gives its memory back, the rest of it is
  read and dropped, and the peer stays and is answered.

The node's clock is mocked and moves a second for every 8 KiB the peer
sends, after the node has read them: the two minutes pass in seconds."""

import io
import time

from test_framework.messages import REGTEST_MAGIC, CBlockHeader, frame, msg_headers
from test_framework.p2p import P2PConnection, RawPeerTestFramework
from test_framework.util import assert_equal, assert_true, wait_until
from test_framework.zode import mine_large_block

RATE = 8 * 1024  # bytes per second of the node's clock
TAKEN_OVER_WITHIN = 75  # seconds of the node's clock after the faster peer joins: a block interval, and slack


class DownloadSlowLinkTest(RawPeerTestFramework):
    def run_test(self):
        node, miner = self.nodes
        timeout = 60 * self.options.timeout_factor
        key, coinbase = self.mine_mature_coin("p2p_download_slow_link key")

        self.now = int(time.time())
        node.setmocktime(self.now)
        first, coin = mine_large_block(miner, key, coinbase, 33)
        second, _ = mine_large_block(miner, key, coin, 33)
        blocks = {h: frame(REGTEST_MAGIC, b"block", bytes.fromhex(miner.getblock(h, 0))) for h in (first, second)}
        assert_true(all(len(b) > 950000 for b in blocks.values()), "blocks of %s bytes" % [len(b) for b in blocks.values()])
        headers = [CBlockHeader.deserialize(io.BytesIO(bytes.fromhex(miner.getblockheader(h, False))))
                   for h in (first, second)]

        with P2PConnection(node.p2p_port, timeout=timeout) as slow:
            slow.wait_for_verack()
            base = slow.peer_info(node)["bytesrecv"]
            self.sent = 0

            def read():
                """What the node has read from the slow peer; it must still
                be connected."""
                found = [p for p in node.getpeerinfo() if p["addr"] == slow.local_address]
                assert_true(found, "the node let the slow peer go")
                return found[0]["bytesrecv"] - base

            def send_second():
                """Sends the next 8 KiB of what is queued, waits until the
                node has read it, and moves its clock a second on."""
                data, pos = self.queue
                chunk = data[pos:pos + RATE]
                slow.send_raw(chunk)
                self.queue = (data, pos + len(chunk))
                self.sent += len(chunk)
                wait_until(lambda: read() >= self.sent, timeout=timeout, what="the node to read the slow peer")
                self.now += 1
                node.setmocktime(self.now)
                time.sleep(0.05)  # a few passes of the node's loops at this time

            self.log("the only peer announces a block of %d bytes and sends it at 8 KiB/s" % len(blocks[first]))
            with node.assert_debug_log([], unexpected_msgs=["RECEIVE BUFFER TIMEOUT", "Timeout downloading block"]):
                slow.send_message(msg_headers(headers[:1]))
                slow.wait_for_getdata([int(first, 16)], timeout=timeout)
                started = self.now
                self.queue = (blocks[first], 0)
                while self.queue[1] < len(blocks[first]):
                    send_second()
                wait_until(lambda: node.getbestblockhash() == first, timeout=timeout, what="the slow peer's block")
            self.log("the block arrived after %d s of the node's clock; the peer is still connected" % (self.now - started))
            assert_true(slow.is_connected, "the slow peer was let go")

            self.log("the slow peer starts the next block; the honest node that mined it joins")
            slow.send_message(msg_headers(headers[1:]))
            slow.wait_for_getdata([int(second, 16)], timeout=timeout)
            self.queue = (blocks[second], 0)
            send_second()
            dropped = ["unfinished message no longer asked for (block, %d bytes" % (len(blocks[second]) - 24),
                       "dropped the rest of a message no longer asked for (block, %d bytes)" % (len(blocks[second]) - 24)]
            with node.assert_debug_log(dropped, unexpected_msgs=["RECEIVE BUFFER TIMEOUT"]):
                with node.assert_debug_log(["too, overdue from peer="]):
                    self.connect_nodes(0, 1)
                    joined = self.now
                    while node.getbestblockhash() != second:
                        assert_true(self.now - joined <= TAKEN_OVER_WITHIN,
                                    "no block %d s after the faster peer joined" % (self.now - joined))
                        send_second()
                self.log("the block came from the faster peer %d s after it joined, the slow peer had sent %d of %d "
                         "bytes" % (self.now - joined, self.queue[1], len(blocks[second])))
                assert_equal(miner.getbestblockhash(), second)

                self.log("the slow peer sends the rest; the node drops it, keeps the peer and reads on")
                while self.queue[1] < len(blocks[second]):
                    send_second()
                slow.sync_with_ping(timeout=timeout)
            assert_true(slow.is_connected, "the slow peer was let go")


if __name__ == "__main__":
    DownloadSlowLinkTest().main()
