#!/usr/bin/env python3
"""Peers that drip the blocks the node asked them for hold neither its memory
nor its download.

A fresh node in initial download meets 40 raw peers. Each sends the 1,200
genuine headers of a chain and answers the node's first block request with a
"block" header announcing 25,800,195 bytes, then 25,799,195 bytes of zeros,
then one byte every two seconds. Once every one of them is dripping (or has
been let go), and the rate has let the first of them go, an honest node with
the chain connects to it.

- Memory: unfinished messages hold at most the receive budget (ten of the
  largest blocks, 258,001,950 bytes) beyond the 256 KiB each message has of
  its own, whoever asked for them, plus one buffer being copied while it
  grows (at most half the largest block): 281.6 MB with these 41 peers.
  The node's peak resident size may grow by twice that, for what the
  allocator keeps of the buffers freed as peers go and messages grow (glibc,
  once it has freed one large block, serves the next ones from heaps it
  keeps: with glibc.malloc.mmap_threshold fixed at 1 MiB the growth is about
  the buffers alone) or for a sanitizer's shadow memory, and by 64 MB for
  the rest of its work (the headers, the chain it downloads): 627 MB in
  all, where 40 such peers held over a gigabyte before.
- Download: the node has the honest node's whole chain within two minutes
  of its joining. The budget is full and every block is offered by other
  peers: a peer that drips a block the node asked for is let go as soon as
  it falls below the rate a message that holds memory is held to; and the
  node asks the honest node for the blocks the slower peers still hold."""

import io
import time

from test_framework.framework import NodeTestFramework
from test_framework.messages import MAX_BLOCK_PAYLOAD, CBlockHeader
from test_framework.p2p import SlowBlockPeer
from test_framework.util import assert_equal, assert_true, small_asan_quarantine, wait_until
from test_framework.zode import TestKey, ZodeTool, build_chain

PEERS = 40
BLOCKS = 1200
DRIP_EVERY = 2  # seconds between the bytes that follow the zeros
MISSING = 1000  # bytes of the block never sent before the drip
FREE_BYTES = 256 * 1024  # of each unfinished message, outside the budget
BUDGET = 10 * MAX_BLOCK_PAYLOAD
# The budget, every peer's free bytes and one buffer being copied; twice
# that for the allocator (or a sanitizer); 64 MB for the rest.
BUFFERS = BUDGET + (PEERS + 1) * FREE_BYTES + MAX_BLOCK_PAYLOAD // 2
RSS_GROWTH_LIMIT_KB = (BUFFERS * 2 + 64 * 1000 * 1000) // 1000
SYNC_LIMIT = 120  # seconds from the honest node's joining


class RecvDripTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.extra_args = [["-debug=net"], []]
        small_asan_quarantine()

    def setup_network(self):
        # The node under attack starts with no peer; the honest node comes
        # later.
        self.start_nodes()

    def run_test(self):
        node, honest = self.nodes
        timeout = 60 * self.options.timeout_factor

        self.log("the honest node mines %d blocks" % BLOCKS)
        build_chain(honest, TestKey(honest, "p2p_recv_drip key"), ZodeTool(self.bindir, self.options.timeout_factor),
                    BLOCKS)
        assert_equal(honest.getblockcount(), BLOCKS)
        hashes = [honest.getblockhash(h) for h in range(1, BLOCKS + 1)]
        headers = [CBlockHeader.deserialize(io.BytesIO(bytes.fromhex(honest.getblockheader(h, False))))
                   for h in hashes]
        assert_equal(node.getblockcount(), 0)

        rss_before = node.status_kb("VmRSS")
        zeros = bytes(MAX_BLOCK_PAYLOAD - MISSING)
        drippers = []

        def check_growth(when):
            growth = node.status_kb("VmHWM") - rss_before
            self.log("%s: peak resident size grew by %d kB (limit %d kB)" % (when, growth, RSS_GROWTH_LIMIT_KB))
            assert_true(growth < RSS_GROWTH_LIMIT_KB, "%s: the resident size grew by %d kB" % (when, growth))
        log_start = node.debug_log_size()
        try:
            with node.assert_debug_log(["RECEIVE BUFFER LIMIT - slowest unfinished message asked for (block, %d bytes"
                                        % MAX_BLOCK_PAYLOAD,
                                        "RECEIVE BUFFER TIMEOUT - unfinished message asked for (block, %d bytes"
                                        % MAX_BLOCK_PAYLOAD,
                                        "received) gained less than 262144 bytes in 20 seconds"]):
                self.log("%d peers send the headers and drip the first block asked of them" % PEERS)
                for _ in range(PEERS):
                    drippers.append(SlowBlockPeer(node, headers, zeros, b"\x00", DRIP_EVERY, timeout))
                for dripper in drippers:
                    dripper.start()
                for dripper in drippers:
                    assert_true(dripper.started.wait(5 * timeout), "a peer is still sending its zeros")
                self.log("every peer drips or is gone (%d connected)" % sum(d.peer.is_connected for d in drippers))
                node.wait_for_debug_log(["RECEIVE BUFFER TIMEOUT - unfinished message asked for (block, %d bytes"
                                         % MAX_BLOCK_PAYLOAD], start=log_start, timeout=timeout)
                self.log("the rate let the first go (%d connected)" % sum(d.peer.is_connected for d in drippers))
                check_growth("while they drip")

                self.log("the honest node joins")
                joined = time.monotonic()
                self.connect_nodes(1, 0)
                wait_until(lambda: node.getblockcount() == BLOCKS, timeout=SYNC_LIMIT * self.options.timeout_factor,
                           what="the node to download the honest chain")
                self.log("the chain was downloaded %.1f s after the honest node joined; %d dripping peers connected"
                         % (time.monotonic() - joined, sum(d.peer.is_connected for d in drippers)))
                assert_equal(node.getbestblockhash(), hashes[-1])
            check_growth("at the end")
        finally:
            for dripper in drippers:
                dripper.close()

if __name__ == "__main__":
    RecvDripTest().main()
