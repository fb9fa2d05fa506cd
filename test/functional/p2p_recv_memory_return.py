#!/usr/bin/env python3
"""Departing peers' memory goes back to the system without stalling the
socket loop.

125 raw connections finish the handshake, send pings back to back and never
read, until the node holds each one's queues at their limits (several MB a
connection). Then all of them close at once. What the node does meanwhile,
as its own log says (-debug=bench, -logthreadnames):

- the socket loop frees the departed peers in pieces: a pass stops once the
  peers it freed held 8 MiB of queues, so every pass but its last peer
  freed less than that, and the 125 peers take several passes;
- the allocator returns the freed memory to the system on the "memtrim"
  thread, never on the socket loop;
- once the trims have taken every byte the departed peers held, the node's
  resident size is back below a quarter of what it grew.

A steady peer, connected throughout, pings the node all along and is
answered. How long its round trips take is logged, not checked: it depends
on the machine's load, the pieces and the thread do not.

In a sanitizer build the node starts with a small quarantine of freed
memory that it returns to the system at once: what the sanitizer holds back
of freed buffers is not the node's."""

import os
import re
import time

from test_framework.framework import NodeTestFramework
from test_framework.p2p import P2PConnection, ping_flood
from test_framework.util import assert_true, small_asan_quarantine, wait_until

CONNECTIONS = 125
FREE_PIECE_BYTES = 8 * 1024 * 1024
PASS_LINE = re.compile(r"\[(\S+)\] freed (\d+) departed peers \((\d+) bytes of queues, the largest (\d+)\) "
                       r"in one pass in ([0-9.]+)ms")
TRIM_LINE = re.compile(r"\[(\S+)\] returned the free memory of departed peers' queues \((\d+) bytes\)")


class RecvMemoryReturnTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.extra_args = [["-maxconnections=%d" % (CONNECTIONS + 20), "-debug=bench", "-logthreadnames"]]
        small_asan_quarantine()
        asan = os.environ.get("ASAN_OPTIONS", "")
        os.environ["ASAN_OPTIONS"] = asan + ":allocator_release_to_os_interval_ms=0"

    def round_trip(self, steady):
        start = time.monotonic()
        steady.sync_with_ping(timeout=60 * self.options.timeout_factor)
        return time.monotonic() - start

    def passes_and_trims(self, start):
        """The passes that freed departed peers and the trims, in the order
        logged since `start`: ("pass", thread, peers, bytes, largest, ms) and
        ("trim", thread, bytes)."""
        events = []
        for line in self.nodes[0].read_debug_log(start).splitlines():
            m = PASS_LINE.search(line)
            if m:
                events.append(("pass", m.group(1), int(m.group(2)), int(m.group(3)), int(m.group(4)),
                               float(m.group(5))))
            m = TRIM_LINE.search(line)
            if m:
                events.append(("trim", m.group(1), int(m.group(2))))
        return events

    def run_test(self):
        node = self.nodes[0]
        factor = self.options.timeout_factor
        with P2PConnection(node.p2p_port, timeout=60 * factor) as steady:
            steady.wait_for_verack()
            rss_before = node.status_kb("VmRSS")
            self.log("resident size at the start: %d kB" % rss_before)

            self.log("%d connections send pings and never read" % CONNECTIONS)
            sockets, peak = ping_flood(node, CONNECTIONS, time.monotonic() + 300 * factor)
            growth = max(peak - rss_before, 0)
            connected = len(node.getpeerinfo())
            self.log("%d peers connected; the resident size grew by %d kB" % (connected, growth))
            assert_true(connected == CONNECTIONS + 1, "%d of %d connections are left" % (connected, CONNECTIONS + 1))
            assert_true(growth > CONNECTIONS * 2500, "the queues were not filled: the size grew by %d kB" % growth)

            self.log("they all close; the steady peer pings on")
            log_start = node.debug_log_size()
            for s in sockets:
                s.close()
            target = rss_before + growth // 4
            round_trips = []

            def freed_and_trimmed():
                # Every departed peer freed, and every byte they held handed
                # to a trim that has ended.
                round_trips.append(self.round_trip(steady))
                events = self.passes_and_trims(log_start)
                peers = sum(e[2] for e in events if e[0] == "pass")
                freed = sum(e[3] for e in events if e[0] == "pass")
                trimmed = sum(e[2] for e in events if e[0] == "trim")
                return peers >= CONNECTIONS and trimmed >= freed
            wait_until(freed_and_trimmed, timeout=120 * factor,
                       what="every departed peer freed and the memory returned after the last")
            events = self.passes_and_trims(log_start)
            passes = [e for e in events if e[0] == "pass"]
            trims = [e for e in events if e[0] == "trim"]
            self.log("%d passes freed %d peers holding %d bytes (the slowest pass %.1f ms); %d trims; "
                     "%d round trips of the steady peer, the slowest %.0f ms"
                     % (len(passes), sum(p[2] for p in passes), sum(p[3] for p in passes), max(p[5] for p in passes),
                        len(trims), len(round_trips), max(round_trips) * 1000))
            for _, thread, peers, freed, largest, _ in passes:
                assert_true(freed - largest < FREE_PIECE_BYTES,
                            "one pass of the socket loop [%s] freed %d departed peers holding %d bytes"
                            % (thread, peers, freed))
            assert_true(len(passes) > 1, "the socket loop freed all %d departed peers in one pass" % CONNECTIONS)
            for _, thread, freed in trims:
                assert_true(thread == "memtrim", "the thread [%s] returned %d bytes of freed memory to the system"
                            % (thread, freed))
            # Read after the trims: what the allocator kept is still resident.
            rss_after = node.status_kb("VmRSS")
            self.log("resident size after the trims %d kB (target %d kB)" % (rss_after, target))
            assert_true(rss_after < target, "the resident size is %d kB once the departed peers' memory was "
                        "returned (target %d kB)" % (rss_after, target))
            assert_true(len(node.getpeerinfo()) == 1, "departed peers are still listed")


if __name__ == "__main__":
    RecvMemoryReturnTest().main()
