#!/usr/bin/env python3
"""Peers that keep just above the receive rate do not hold a fresh node's
download.

A fresh node in initial download meets 40 raw peers. Each sends the 1,200
genuine headers of a chain and answers the node's first block request with
a "block" header announcing 25,800,195 bytes, then 262,145 bytes at once and
as many again every 19 seconds: just above the rate an unfinished message
past its free bytes must keep (256 KiB in 20 s). The node asks each of them
for 16 blocks. Thirty seconds later an honest node with the chain connects
to it.

The honest node delivers the blocks nobody holds; once the slow peers have
held their blocks a block interval without delivering one, those blocks are
overdue and the node asks the honest node for them too, lowest first,
whoever delivers first: the node has the whole chain within two minutes of
the honest node's joining, however long the slow peers would keep their
blocks (the block download timeout of 40 peers is 21 minutes)."""

import io
import time

from test_framework.messages import CBlockHeader
from test_framework.p2p import RawPeerTestFramework, SlowBlockPeer
from test_framework.util import assert_equal, assert_true, wait_until
from test_framework.zode import TestKey, ZodeTool, build_chain

PEERS = 40
BLOCKS = 1200
STEP = 262145  # bytes per burst: one more than 256 KiB
EVERY = 19  # seconds between bursts
JOIN_AFTER = 30  # seconds from the first burst to the honest node's joining
SYNC_LIMIT = 120  # seconds from the honest node's joining


class DownloadSlowPeersTest(RawPeerTestFramework):
    def run_test(self):
        node, honest = self.nodes
        timeout = 60 * self.options.timeout_factor

        self.log("the honest node mines %d blocks" % BLOCKS)
        build_chain(honest, TestKey(honest, "p2p_download_slow_peers key"),
                    ZodeTool(self.bindir, self.options.timeout_factor), BLOCKS)
        hashes = [honest.getblockhash(h) for h in range(1, BLOCKS + 1)]
        headers = [CBlockHeader.deserialize(io.BytesIO(bytes.fromhex(honest.getblockheader(h, False))))
                   for h in hashes]
        assert_equal(node.getblockcount(), 0)

        keepers = []
        try:
            self.log("%d peers send the headers and keep the first block asked of them just above the rate" % PEERS)
            for _ in range(PEERS):
                keepers.append(SlowBlockPeer(node, headers, bytes(STEP), bytes(STEP), EVERY, timeout))
            for keeper in keepers:
                keeper.start()
            for keeper in keepers:
                assert_true(keeper.started.wait(5 * timeout), "a peer never got its block request")
            first_burst = time.monotonic()
            holding = sum(len(p["inflight"]) > 0 for p in node.getpeerinfo())
            self.log("%d peers hold blocks; the node is at height %d" % (holding, node.getblockcount()))
            assert_true(holding == PEERS, "only %d peers hold blocks" % holding)

            time.sleep(max(0, JOIN_AFTER - (time.monotonic() - first_burst)))
            assert_true(all(k.peer.is_connected for k in keepers), "a peer keeping the rate was dropped")
            self.log("the honest node joins")
            joined = time.monotonic()
            with node.assert_debug_log(["too, overdue from peer="]):
                self.connect_nodes(1, 0)
                wait_until(lambda: node.getblockcount() == BLOCKS, timeout=SYNC_LIMIT * self.options.timeout_factor,
                           what="the node to download the honest chain")
            self.log("the chain was downloaded %.1f s after the honest node joined; %d slow peers connected"
                     % (time.monotonic() - joined, sum(k.peer.is_connected for k in keepers)))
            assert_equal(node.getbestblockhash(), hashes[-1])
        finally:
            for keeper in keepers:
                keeper.close()


if __name__ == "__main__":
    DownloadSlowPeersTest().main()
