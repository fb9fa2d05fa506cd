#!/usr/bin/env python3
"""What another peer has in transit is not delivering a block: under memory
pressure the slow honest source of a block keeps it.

Six raw peers each leave unfinished a "block" nobody asked for, announcing
25,800,195 bytes, with 24,000,000 bytes in at once and 256 KiB more every
19 seconds (just above the rate such a message must keep): 144 MB of the
258 MB receive budget, more than half of it, so memory must be freed. An
honest raw peer, the only real source of a block of about 1 MB, sends it at
8 KiB/s, below that rate. Meanwhile a hostile raw peer announces the block;
once the honest peer has held the block a block interval without delivering
it, the block is overdue and the node asks the hostile peer too. The receive budget lets a slow sender of a block
go for its rate only when it stalls below the block download's floor and
the node can have the block without it; what another peer sends is not
known to be the block until it is complete. In each case the honest peer
delivers:

- the hostile peer announces the block and never sends a byte of it;
- it has delivered a block new to the node first (a tip block it relayed),
  then answers with a "block" of zeros at 16 KiB/s, faster than the honest
  peer;
- it has delivered a block first, then sends 90% of the block's real bytes
  at once (in a message announcing the largest block) and zeros at the
  floor after them.

The node's clock is mocked and moves a second for every 8 KiB the honest
peer sends, after the node has read them: the two minutes pass in
seconds. The honest peer answers no ping: a pong would fall inside the
block it sends."""

import io
import time

from test_framework.messages import (MAX_BLOCK_PAYLOAD, REGTEST_MAGIC, CBlockHeader, frame, msg_headers,
                                     unfinished_header)
from test_framework.p2p import ClockedSender, P2PConnection, RawPeerTestFramework, large_block_message
from test_framework.util import assert_true, wait_until
from test_framework.zode import mine_large_block

RATE = 8 * 1024  # bytes per second of the node's clock
HOLDERS = 6
HELD = 24000000  # bytes of each unfinished message sent at once
STEP = 262145  # one more than 256 KiB
EVERY = 19  # seconds of the node's clock between steps
ANNOUNCE_AFTER = 5  # seconds of sending before the hostile peer announces
OVERDUE_AFTER = 60  # seconds of the honest peer's request: a block interval
FLOOR = 4096  # bytes a second: the block download's floor


class RecvPressureAnnouncedTest(RawPeerTestFramework):
    def run_test(self):
        self.timeout = 60 * self.options.timeout_factor
        self.key, coin = self.mine_mature_coin("p2p_recv_pressure_announced key")
        cases = [
            ("announces the block and sends nothing of it", False, None),
            ("delivered a block first, then zeros at 16 KiB/s", True, self.zeros),
            ("delivered a block first, then 90% of the block and zeros at the floor", True, self.most_of_it),
        ]
        for name, delivers_first, act in cases:
            coin = self.case(name, coin, delivers_first, act)

    @staticmethod
    def zeros(data):
        """The hostile peer's answer to the request: what it sends at once,
        and the zeros it sends each second after."""
        return unfinished_header(REGTEST_MAGIC, b"block", MAX_BLOCK_PAYLOAD), 16 * 1024

    @staticmethod
    def most_of_it(data):
        payload = data[24:]
        return unfinished_header(REGTEST_MAGIC, b"block", MAX_BLOCK_PAYLOAD) + payload[:len(payload) * 9 // 10], FLOOR

    def case(self, name, coin, delivers_first, act):
        node, miner = self.nodes
        self.log("the hostile peer " + name)
        now = int(time.time())
        node.setmocktime(now)
        tip = miner.generatetoaddress(1, self.key.address)[0] if delivers_first else None
        block, coin = mine_large_block(miner, self.key, coin, 33)
        data, headers = large_block_message(miner, block)

        holders = []
        try:
            for _ in range(HOLDERS):
                holder = P2PConnection(node.p2p_port, timeout=self.timeout)
                holders.append(holder)
                holder.wait_for_verack()
                # The node's verack says nothing of ours: only once it has
                # handled our verack (the ping after it) may a message be as
                # large as a block.
                holder.sync_with_ping(timeout=self.timeout)
                holder.send_raw(unfinished_header(REGTEST_MAGIC, b"block", MAX_BLOCK_PAYLOAD) + bytes(HELD))
            for holder in holders:
                wait_until(lambda: holder.peer_info(node)["bytesrecv"] > HELD, timeout=self.timeout,
                           what="the node to read a holder's bytes")

            with P2PConnection(node.p2p_port, timeout=self.timeout, answer_pings=False) as honest, \
                    P2PConnection(node.p2p_port, timeout=self.timeout) as hostile:
                honest.wait_for_verack()
                hostile.wait_for_verack()
                if tip is not None:
                    hostile.send_message(msg_headers([CBlockHeader.deserialize(
                        io.BytesIO(bytes.fromhex(miner.getblockheader(tip, False))))]))
                    hostile.wait_for_getdata([int(tip, 16)], timeout=self.timeout)
                    hostile.send_raw(frame(REGTEST_MAGIC, b"block", bytes.fromhex(miner.getblock(tip, 0))))
                    wait_until(lambda: node.getbestblockhash() == tip, timeout=self.timeout,
                               what="the hostile peer's tip block")
                per_second = [0]

                def each_second(second):
                    if (second - now) % EVERY == 0:
                        for h in holders:
                            try:
                                h.send_raw(bytes(STEP))
                            except OSError:
                                pass  # let go after the two minutes such a message may hold memory
                    if per_second[0]:
                        hostile.send_raw(bytes(per_second[0]))

                honest.send_message(headers)
                honest.wait_for_getdata([int(block, 16)], timeout=self.timeout)
                sender = ClockedSender(node, honest, now, RATE, self.timeout, each_second=each_second)
                sender.queue(data)
                with node.assert_debug_log([], unexpected_msgs=["RECEIVE BUFFER TIMEOUT - unfinished message asked for"]):
                    for _ in range(ANNOUNCE_AFTER):
                        sender.step()
                    with node.assert_debug_log(["too, overdue from peer="], timeout=self.timeout):
                        hostile.send_message(headers)
                        for _ in range(OVERDUE_AFTER + 1 - ANNOUNCE_AFTER):
                            sender.step()
                    hostile.wait_for_getdata([int(block, 16)], timeout=self.timeout)
                    if act is not None:
                        first, per_second[0] = act(data)
                        hostile.send_raw(first)
                    assert_true(all(h.is_connected for h in holders), "a holder was let go")
                    while not sender.done():
                        sender.step()
                    wait_until(lambda: node.getbestblockhash() == block, timeout=self.timeout,
                               what="the honest peer's block")
                self.log("the block arrived from the honest peer after %d s of the node's clock" % (sender.now - now))
                assert_true(honest.is_connected, "the honest peer was let go")
        finally:
            for holder in holders:
                holder.close()
        return coin


if __name__ == "__main__":
    RecvPressureAnnouncedTest().main()
