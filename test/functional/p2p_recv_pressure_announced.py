#!/usr/bin/env python3
"""Announcing a block is not delivering it: under memory pressure the slow
honest source of a block keeps it.

Six raw peers each leave unfinished a "block" nobody asked for, announcing
25,800,195 bytes, with 24,000,000 bytes in at once and 256 KiB more every
19 seconds (just above the rate such a message must keep): 144 MB of the
258 MB receive budget, more than half of it, so memory must be freed. An
honest raw peer, the only real source of a block of about 1 MB, sends it at
8 KiB/s, below that rate. Meanwhile a hostile raw peer announces the block,
and the node asks it too; it never sends a byte of it. The receive budget
lets a slow sender of a block go for its rate only for a source that
delivers that block faster, or when it stalls below the block download's
floor: the honest peer delivers.

The node's clock is mocked and moves a second for every 8 KiB the honest
peer sends, after the node has read them: the two minutes pass in
seconds. The honest peer answers no ping: a pong would fall inside the
block it sends."""

import time

from test_framework.messages import MAX_BLOCK_PAYLOAD, REGTEST_MAGIC, unfinished_header
from test_framework.p2p import ClockedSender, P2PConnection, RawPeerTestFramework, large_block_message
from test_framework.util import assert_true, wait_until
from test_framework.zode import mine_large_block

RATE = 8 * 1024  # bytes per second of the node's clock
HOLDERS = 6
HELD = 24000000  # bytes of each unfinished message sent at once
STEP = 262145  # one more than 256 KiB
EVERY = 19  # seconds of the node's clock between steps
ANNOUNCE_AFTER = 5  # seconds of sending before the hostile peer announces


class RecvPressureAnnouncedTest(RawPeerTestFramework):
    def run_test(self):
        node, miner = self.nodes
        timeout = 60 * self.options.timeout_factor
        key, coinbase = self.mine_mature_coin("p2p_recv_pressure_announced key")

        now = int(time.time())
        node.setmocktime(now)
        block, _ = mine_large_block(miner, key, coinbase, 33)
        data, headers = large_block_message(miner, block)

        holders = []
        try:
            self.log("%d raw peers hold %d bytes each of blocks nobody asked for" % (HOLDERS, HELD))
            for _ in range(HOLDERS):
                holder = P2PConnection(node.p2p_port, timeout=timeout)
                holders.append(holder)
                holder.wait_for_verack()
                holder.send_raw(unfinished_header(REGTEST_MAGIC, b"block", MAX_BLOCK_PAYLOAD) + bytes(HELD))
            for holder in holders:
                wait_until(lambda: holder.peer_info(node)["bytesrecv"] > HELD, timeout=timeout,
                           what="the node to read a holder's bytes")

            def keep_rate(second):
                if (second - now) % EVERY == 0:
                    for holder in holders:
                        try:
                            holder.send_raw(bytes(STEP))
                        except OSError:
                            pass  # let go after the two minutes such a message may hold memory

            with P2PConnection(node.p2p_port, timeout=timeout, answer_pings=False) as honest, \
                    P2PConnection(node.p2p_port, timeout=timeout) as hostile:
                honest.wait_for_verack()
                hostile.wait_for_verack()
                honest.send_message(headers)
                honest.wait_for_getdata([int(block, 16)], timeout=timeout)
                sender = ClockedSender(node, honest, now, RATE, timeout, each_second=keep_rate)
                sender.queue(data)
                self.log("the honest peer sends the block at 8 KiB/s; a hostile peer announces it")
                with node.assert_debug_log([], unexpected_msgs=["RECEIVE BUFFER TIMEOUT - unfinished message asked for"]):
                    for _ in range(ANNOUNCE_AFTER):
                        sender.step()
                    # Watched from before the announcement: the node may ask the
                    # hostile peer as soon as it reads the headers.
                    with node.assert_debug_log(["in flight from slower peer="], timeout=timeout):
                        hostile.send_message(headers)
                        for _ in range(3):
                            sender.step()
                    assert_true(all(h.is_connected for h in holders), "a holder was let go")
                    while not sender.done():
                        sender.step()
                    wait_until(lambda: node.getbestblockhash() == block, timeout=timeout,
                               what="the honest peer's block")
                self.log("the block arrived from the honest peer after %d s of the node's clock" % (sender.now - now))
                assert_true(honest.is_connected, "the honest peer was let go")
        finally:
            for holder in holders:
                holder.close()


if __name__ == "__main__":
    RecvPressureAnnouncedTest().main()
