#!/usr/bin/env python3
"""What peers' queued messages hold in memory, whatever their size.

100 raw connections finish the handshake, then send "ping" back to back and
never read. A ping is 32 bytes on the wire; while it waits to be processed
the node holds its list node and payload buffer, several times that, and
its "pong" waits to be sent in two buffers of its own. The node counts what
waits by the memory it holds: a peer's received messages at most
"-maxreceivebuffer" (5,000,000 bytes; reading pauses beyond it) plus the
messages of one read (64 KiB of pings, 2,048 of them, at most 400 KB), and
the replies queued to it at most "-maxsendbuffer" (1,000,000 bytes; its
messages are not processed beyond it) plus one. With 100 such peers that is
640 MB; the node's peak resident size may grow by that and a quarter more
for the allocator's own bookkeeping, and by 64 MB for the rest of its work:
864 MB, where 100 connections held 2.35 GB before.

When the connections close, the node gives that memory back to the system:
its resident size falls back by three quarters of what it grew at least
(it stayed at 2.31 GB before).

In a sanitizer build the node starts with a small quarantine of freed
memory that it returns to the system at once: what the sanitizer holds
back of freed buffers is not the node's."""

import os
import time

from test_framework.framework import NodeTestFramework
from test_framework.p2p import ping_flood
from test_framework.util import assert_true, small_asan_quarantine, wait_until

CONNECTIONS = 100
RECEIVE_LIMIT = 5000 * 1000  # "-maxreceivebuffer" at its default
SEND_LIMIT = 1000 * 1000  # "-maxsendbuffer" at its default
ONE_READ = 400 * 1000  # the messages of one 64 KiB read
PER_PEER = RECEIVE_LIMIT + ONE_READ + SEND_LIMIT
GROWTH_LIMIT_KB = (CONNECTIONS * PER_PEER * 5 // 4 + 64 * 1000 * 1000) // 1000


class RecvQueuedMemoryTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.extra_args = [[]]
        small_asan_quarantine()
        asan = os.environ.get("ASAN_OPTIONS", "")
        os.environ["ASAN_OPTIONS"] = asan + ":allocator_release_to_os_interval_ms=0"

    def run_test(self):
        node = self.nodes[0]
        timeout = 300 * self.options.timeout_factor
        rss_before = node.status_kb("VmRSS")
        self.log("resident size at the start: %d kB" % rss_before)

        sockets = []
        growth = 0
        try:
            self.log("%d connections send pings and never read" % CONNECTIONS)
            sockets, peak = ping_flood(node, CONNECTIONS, time.monotonic() + timeout)
            connected = len(node.getpeerinfo())
            growth = max(peak - rss_before, 0)
            self.log("%d peers connected; peak resident size grew by %d kB (limit %d kB)"
                     % (connected, growth, GROWTH_LIMIT_KB))
            assert_true(connected == CONNECTIONS, "%d of %d connections are left" % (connected, CONNECTIONS))
            assert_true(growth < GROWTH_LIMIT_KB, "the resident size grew by %d kB" % growth)
            # The queues were filled: what is given back below was held.
            assert_true(growth > CONNECTIONS * RECEIVE_LIMIT // 2 // 1000,
                        "the resident size grew by only %d kB" % growth)
        finally:
            for s in sockets:
                s.close()

        self.log("the connections close")
        wait_until(lambda: not node.getpeerinfo(), timeout=timeout, what="the node to drop the connections")
        closed = time.monotonic()
        returned = lambda: node.status_kb("VmRSS") < rss_before + growth // 4
        try:
            wait_until(returned, timeout=60 * self.options.timeout_factor, what="the memory to be returned")
        finally:
            self.log("resident size %d kB, %.1f s after the last connection went"
                     % (node.status_kb("VmRSS"), time.monotonic() - closed))


if __name__ == "__main__":
    RecvQueuedMemoryTest().main()
