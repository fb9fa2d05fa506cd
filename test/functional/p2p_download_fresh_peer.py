#!/usr/bin/env python3
"""A fresh connection does not take a block from the peer delivering it.

A raw peer announces a block of about 1 MB and never sends it. Once it has
sent nothing of it for a delivery window (20 s), the block is overdue and
the node asks the honest peer, a raw peer serving at 8 KiB/s (below the
rate an unfinished message nobody asked for is held to: 256 KiB in 20 s),
for it too. While the honest peer is sending it, a new raw peer that has
delivered nothing announces the block; it is asked too. Nobody's request is
taken from it for another's: the block the honest peer is delivering stays
asked of it, so its unfinished message stays one the node asked for, and
the block arrives from it.

The node's clock is mocked and moves a second for every 8 KiB the honest
peer sends, after the node has read them: the two minutes pass in
seconds. The honest peer answers no ping: a pong would fall inside the
block it sends."""

import time

from test_framework.p2p import ClockedSender, P2PConnection, RawPeerTestFramework, large_block_message
from test_framework.util import assert_true, wait_until
from test_framework.zode import mine_large_block

RATE = 8 * 1024  # bytes per second of the node's clock
FRESH_AFTER = 10  # seconds of sending before the fresh peer announces
OVERDUE_AFTER = 21  # seconds of the silent holder's request: past a delivery window


class DownloadFreshPeerTest(RawPeerTestFramework):
    def run_test(self):
        node, miner = self.nodes
        timeout = 60 * self.options.timeout_factor
        key, coinbase = self.mine_mature_coin("p2p_download_fresh_peer key")

        now = int(time.time())
        node.setmocktime(now)
        block, _ = mine_large_block(miner, key, coinbase, 33)
        data, headers = large_block_message(miner, block)

        with P2PConnection(node.p2p_port, timeout=timeout) as holder, \
                P2PConnection(node.p2p_port, timeout=timeout, answer_pings=False) as honest:
            holder.wait_for_verack()
            honest.wait_for_verack()
            self.log("a raw peer announces the block and holds it")
            holder.send_message(headers)
            holder.wait_for_getdata([int(block, 16)], timeout=timeout)
            sender = ClockedSender(node, honest, now, RATE, timeout)
            # Watched from before the announcement: the node may ask the
            # honest peer as soon as it reads the headers.
            with node.assert_debug_log(["too, overdue from peer="], timeout=timeout):
                honest.send_message(headers)
                for _ in range(OVERDUE_AFTER + 1):
                    sender.tick()
                honest.wait_for_getdata([int(block, 16)], timeout=timeout)
            self.log("the honest peer was asked too and sends the block at 8 KiB/s")
            sender.queue(data)
            with node.assert_debug_log([], unexpected_msgs=["RECEIVE BUFFER TIMEOUT"]):
                for _ in range(FRESH_AFTER):
                    sender.step()
                with P2PConnection(node.p2p_port, timeout=timeout) as fresh:
                    fresh.wait_for_verack()
                    self.log("a fresh raw peer announces the block")
                    fresh.send_message(headers)
                    fresh.sync_with_ping(timeout=timeout)
                    while not sender.done():
                        sender.step()
                    wait_until(lambda: node.getbestblockhash() == block, timeout=timeout,
                               what="the honest peer's block")
            self.log("the block arrived from the honest peer after %d s of the node's clock" % (sender.now - now))
            assert_true(honest.is_connected, "the honest peer was let go")


if __name__ == "__main__":
    DownloadFreshPeerTest().main()
