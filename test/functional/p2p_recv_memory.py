#!/usr/bin/env python3
"""The memory that peers' unfinished messages may take.

A peer that has not finished the handshake may announce no payload over
4,000,000 bytes, a block neither: 120 raw connections that each send only a
"block" header of 25,800,195 bytes and then zeros are closed at the header.
Messages of up to 4,000,000 bytes that such peers leave unfinished share a
small budget: 120 connections that each hold 3,999,999 of 4,000,000 bytes do
not make the node hold 480 MB. Through both floods the node's resident size
stays under 500 MB, and it keeps answering RPC and an honest peer.

In a sanitizer build the node starts with a small quarantine of freed
memory: what the sanitizer holds back of freed buffers is not the node's."""

import selectors
import socket
import time

from test_framework.framework import NodeTestFramework
from test_framework.messages import MAX_BLOCK_PAYLOAD, MAX_PAYLOAD, REGTEST_MAGIC, unfinished_header
from test_framework.p2p import P2PConnection
from test_framework.util import AssertionFailed, assert_equal, assert_true, small_asan_quarantine, wait_until

CONNECTIONS = 120
RSS_LIMIT_KB = 500 * 1000
CHUNK = bytes(1 << 20)


def header(msgtype, length):
    return unfinished_header(REGTEST_MAGIC, msgtype, length)


class RecvMemoryTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.extra_args = [["-debug=net"]]
        small_asan_quarantine()

    def status_kb(self, field):
        return self.nodes[0].status_kb(field)

    def check_rss(self, what):
        rss = self.status_kb("VmRSS")
        assert_true(rss < RSS_LIMIT_KB, "%s: the node's resident size is %d kB" % (what, rss))
        return rss

    def flood(self, msgtype, length, send, what):
        """Opens CONNECTIONS raw connections, never sends "version", and on
        each sends a header announcing `length` bytes followed by `send`
        zeros, all at once; returns the sockets still open when every one is
        done, checking the node's size all along."""
        timeout = 120 * self.options.timeout_factor
        sockets = []
        sel = selectors.DefaultSelector()
        for _ in range(CONNECTIONS):
            s = socket.create_connection(("127.0.0.1", self.nodes[0].p2p_port), timeout=timeout)
            s.setblocking(False)
            sockets.append(s)
            sel.register(s, selectors.EVENT_WRITE, [memoryview(header(msgtype, length)), send])
        deadline = time.monotonic() + timeout
        closed = set()
        peak = 0
        while sel.get_map():
            if time.monotonic() > deadline:
                raise AssertionFailed("%s: %d connections still sending" % (what, len(sel.get_map())))
            peak = max(peak, self.check_rss(what))
            for key, _ in sel.select(timeout=0.1):
                s, state = key.fileobj, key.data
                data = state[0] if state[0] else memoryview(CHUNK)[:min(len(CHUNK), state[1])]
                try:
                    n = s.send(data)
                except (BlockingIOError, InterruptedError):
                    continue
                except OSError:  # reset by the node
                    sel.unregister(s)
                    closed.add(s)
                    continue
                if state[0]:
                    state[0] = state[0][n:]
                else:
                    state[1] -= n
                if not state[0] and state[1] == 0:
                    sel.unregister(s)
        # The node reads on until the sockets are drained.
        last = None
        while True:
            peak = max(peak, self.check_rss(what))
            received = self.nodes[0].getnettotals()["totalbytesrecv"]
            if received == last:
                break
            if time.monotonic() > deadline:
                raise AssertionFailed("%s: the node is still reading" % what)
            last = received
            time.sleep(0.5)
        self.log("%s: %d of %d connections closed by the node while sending, peak resident size %d kB"
                 % (what, len(closed), CONNECTIONS, peak))
        for s in closed:
            s.close()
        return [s for s in sockets if s not in closed]

    def check_service(self, what):
        node = self.nodes[0]
        assert_equal(node.getblockcount(), 0)
        with P2PConnection(node.p2p_port, timeout=60 * self.options.timeout_factor) as honest:
            honest.wait_for_verack()
            honest.sync_with_ping()
        self.check_rss(what)

    def run_test(self):
        node = self.nodes[0]
        self.log("resident size at the start: %d kB" % self.status_kb("VmRSS"))
        self.log("before the handshake a block of 4,000,001 bytes ends the connection; 4,000,000 are read")
        with P2PConnection(node.p2p_port, handshake=False) as early:
            with node.assert_debug_log(["HEADER ERROR - SIZE (block, 4000001 bytes), peer="]):
                early.send_raw(header(b"block", MAX_PAYLOAD + 1))
                early.wait_for_disconnect()
        with P2PConnection(node.p2p_port, handshake=False) as early:
            # The node counts bytes once it has read them and judged the
            # header: a refusal is logged, and the socket closed, by then.
            received = node.getnettotals()["totalbytesrecv"]
            head = header(b"block", MAX_PAYLOAD)
            with node.assert_debug_log([], unexpected_msgs=["HEADER ERROR"]):
                early.send_raw(head)
                early.send_raw(bytes(1000))
                wait_until(lambda: node.getnettotals()["totalbytesrecv"] >= received + len(head) + 1000,
                           timeout=60 * self.options.timeout_factor, what="the node to read the header")
            assert_true(early.is_connected, "a 4,000,000-byte block before the handshake was refused")

        self.log("%d connections send a block of %d bytes before the handshake" % (CONNECTIONS, MAX_BLOCK_PAYLOAD))
        left = self.flood(b"block", MAX_BLOCK_PAYLOAD, MAX_BLOCK_PAYLOAD, "largest blocks")
        for s in left:
            s.close()
        self.check_service("after the largest blocks")

        self.log("%d connections each leave a 4,000,000-byte message one byte short" % CONNECTIONS)
        left = self.flood(b"block", MAX_PAYLOAD, MAX_PAYLOAD - 1, "unfinished messages")
        try:
            self.check_service("while the messages wait")
        finally:
            for s in left:
                s.close()
        assert_true(self.status_kb("VmHWM") < RSS_LIMIT_KB,
                    "the node's resident size peaked at %d kB" % self.status_kb("VmHWM"))


if __name__ == "__main__":
    RecvMemoryTest().main()
