#!/usr/bin/env python3
"""Departing peers' memory goes back to the system without stalling the
socket loop.

125 raw connections finish the handshake, send pings back to back and never
read, until the node holds each one's queues at their limits (several MB a
connection). Then all of them close at once. A steady peer, connected
throughout, pings the node all along: each round trip stays under 300 ms
while the node frees the departed peers and returns their memory to the
system, and the node's resident size falls back by three quarters of what
it grew within 10 s of the close.

In a sanitizer build the node starts with a small quarantine of freed
memory that it returns to the system at once: what the sanitizer holds back
of freed buffers is not the node's."""

import os
import time

from test_framework.framework import NodeTestFramework
from test_framework.p2p import P2PConnection, ping_flood
from test_framework.util import assert_true, small_asan_quarantine

CONNECTIONS = 125
ROUND_TRIP_LIMIT = 0.3
RETURN_WITHIN = 10


class RecvMemoryReturnTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.extra_args = [["-maxconnections=%d" % (CONNECTIONS + 20)]]
        small_asan_quarantine()
        asan = os.environ.get("ASAN_OPTIONS", "")
        os.environ["ASAN_OPTIONS"] = asan + ":allocator_release_to_os_interval_ms=0"

    def round_trip(self, steady):
        start = time.monotonic()
        steady.sync_with_ping(timeout=60 * self.options.timeout_factor)
        return time.monotonic() - start

    def run_test(self):
        node = self.nodes[0]
        factor = self.options.timeout_factor
        with P2PConnection(node.p2p_port, timeout=60 * factor) as steady:
            steady.wait_for_verack()
            idle = max(self.round_trip(steady) for _ in range(20))
            rss_before = node.status_kb("VmRSS")
            self.log("resident size at the start: %d kB; idle round trip at most %.1f ms" % (rss_before, idle * 1000))

            self.log("%d connections send pings and never read" % CONNECTIONS)
            sockets, peak = ping_flood(node, CONNECTIONS, time.monotonic() + 300 * factor)
            growth = max(peak - rss_before, 0)
            connected = len(node.getpeerinfo())
            self.log("%d peers connected; the resident size grew by %d kB" % (connected, growth))
            assert_true(connected == CONNECTIONS + 1, "%d of %d connections are left" % (connected, CONNECTIONS + 1))
            assert_true(growth > CONNECTIONS * 2500, "the queues were not filled: the size grew by %d kB" % growth)

            self.log("they all close; the steady peer pings on")
            for s in sockets:
                s.close()
            closed = time.monotonic()
            target = rss_before + growth // 4
            round_trips = []
            returned_after = None
            # Pings until the memory is back and one second more, or the
            # time allowed is over.
            while time.monotonic() - closed < RETURN_WITHIN * factor:
                round_trips.append(self.round_trip(steady))
                if returned_after is None and node.status_kb("VmRSS") < target:
                    returned_after = time.monotonic() - closed
                if returned_after is not None and time.monotonic() - closed > returned_after + 1:
                    break
            slowest = max(round_trips)
            self.log("%d round trips, the slowest %.1f ms; resident size %d kB (target %d kB), back after %s s"
                     % (len(round_trips), slowest * 1000, node.status_kb("VmRSS"), target,
                        "%.1f" % returned_after if returned_after is not None else "-"))
            assert_true(slowest < ROUND_TRIP_LIMIT * factor,
                        "a round trip took %.0f ms while the departed peers' memory was returned" % (slowest * 1000))
            assert_true(returned_after is not None,
                        "the resident size is %d kB %d s after the close (target %d kB)"
                        % (node.status_kb("VmRSS"), RETURN_WITHIN * factor, target))
            assert_true(len(node.getpeerinfo()) == 1, "departed peers are still listed")


if __name__ == "__main__":
    RecvMemoryReturnTest().main()
