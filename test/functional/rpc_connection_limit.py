#!/usr/bin/env python3
"""RPC connections stay below the descriptor limit. A node started with an
open-file limit of 400 holds at most the connections its peers and its own
files leave (it logs how many). 450 connections that never finish a request,
each sending a header line every two seconds (as a slow or hostile client
does), do not take it past that: the connections that waited longest are
closed to make room, a caller who sends at once is answered, a block is
mined and the wallet writes a new key, the node's descriptors stay below
the limit, and its log grows by a few lines.

Then a flood of wrong passwords, 100 connections a second for 10 s, each
closed as soon as its request is sent: every guess that hangs up frees its
place at once, though its answer was booked seconds ahead, so the caller
who knows the password is answered during the flood as the guessing limit
says (at once, or refused after a second while the booked answers fill the
turn) and within 2 s of the flood's end.

Last, guesses that hang up fill every place while the one worker is held
by a call: with every request queued and the listener at rest, the event
loop has nothing pending. It runs on: the held call is answered, then the
next caller, and the node stops."""

import os
import re
import selectors
import socket
import threading
import time

from test_framework.framework import NodeTestFramework
from test_framework.rpc_util import basic_auth, cookie_auth, http_call, rpc_body
from test_framework.util import assert_equal, assert_greater_than, assert_true, wait_until

OPEN_FILES = 400
FLOOD = 450
FLOOD_SECONDS = 15
HEADER_EVERY = 2.0
GUESSES_PER_SECOND = 100
GUESS_SECONDS = 10
TOO_MANY_GUESSES = b"Too many incorrect password attempts: try again later"


class Flood:
    """FLOOD connections to the RPC port, each starting a request it never
    finishes; every connection the server closes is opened again."""

    def __init__(self, port):
        self.port = port
        self.selector = selectors.DefaultSelector()
        self.stop = threading.Event()
        self.closed_by_server = 0
        self.thread = threading.Thread(target=self.run)

    def open_one(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", self.port))
        self.selector.register(s, selectors.EVENT_WRITE, "connecting")

    def drop(self, s):
        self.selector.unregister(s)
        s.close()

    def run(self):
        for _ in range(FLOOD):
            self.open_one()
        next_header = time.monotonic() + HEADER_EVERY
        while not self.stop.is_set():
            for key, _ in self.selector.select(timeout=0.2):
                s = key.fileobj
                if key.data == "connecting":
                    if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
                        self.drop(s)
                        self.open_one()
                        continue
                    try:
                        s.send(b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n")
                    except OSError:
                        pass
                    self.selector.modify(s, selectors.EVENT_READ, "open")
                    continue
                try:
                    data = s.recv(4096)
                except OSError:
                    data = b""
                if not data:
                    self.closed_by_server += 1
                    self.drop(s)
                    self.open_one()
            if time.monotonic() >= next_header:
                next_header += HEADER_EVERY
                for key in list(self.selector.get_map().values()):
                    if key.data == "open":
                        try:
                            key.fileobj.send(b"X-Still-Here: 1\r\n")
                        except OSError:
                            pass
        for key in list(self.selector.get_map().values()):
            key.fileobj.close()
        self.selector.close()


def open_descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


class RPCConnectionLimitTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1

    def setup_network(self):
        self.add_nodes(self.num_nodes)
        self.nodes[0].start(max_open_files=OPEN_FILES)

    def connection_limit(self):
        match = re.search(r"HTTP: at most (\d+) open connections", self.nodes[0].read_debug_log())
        assert_true(match is not None, "the node did not log its connection limit")
        return int(match.group(1))

    def run_test(self):
        self.test_connections_that_never_finish()
        self.test_guesses_that_hang_up()
        self.test_queued_guesses_fill_the_limit()

    def test_connections_that_never_finish(self):
        node = self.nodes[0]
        limit = self.connection_limit()
        self.log("open-file limit %d: at most %d RPC connections" % (OPEN_FILES, limit))
        assert_greater_than(OPEN_FILES, limit)
        assert_greater_than(FLOOD, OPEN_FILES)
        node.createwallet("w")
        wallet = node.rpc.wallet("w")
        address = wallet.getnewaddress()

        self.log("%d connections that never finish a request, for %d s" % (FLOOD, FLOOD_SECONDS))
        log_size = node.debug_log_size()
        flood = Flood(node.rpc_port)
        flood.thread.start()
        most_descriptors = 0
        calls = 0
        slowest = 0
        try:
            deadline = time.monotonic() + FLOOD_SECONDS
            while time.monotonic() < deadline:
                most_descriptors = max(most_descriptors, open_descriptors(node.process.pid))
                # A caller on a connection of its own each time (the
                # framework's is closed under it now and then, and opened
                # again), a block, and a key the wallet writes.
                started = time.monotonic()
                assert_equal(node.getblockcount(), calls)
                slowest = max(slowest, time.monotonic() - started)
                node.generatetoaddress(1, address)
                wallet.getnewaddress()
                calls += 1
                time.sleep(0.5)
            most_descriptors = max(most_descriptors, open_descriptors(node.process.pid))
            wait_until(lambda: flood.closed_by_server > FLOOD - limit, timeout=30 * self.options.timeout_factor,
                       what="the surplus to be closed")
        finally:
            flood.stop.set()
            flood.thread.join(timeout=60)
        grown = node.debug_log_size() - log_size
        self.log("%d calls answered (the slowest in %.3f s), %d flood connections closed by the node, at most %d "
                 "descriptors, log grew by %d bytes" % (
                     calls, slowest, flood.closed_by_server, most_descriptors, grown))
        assert_greater_than(OPEN_FILES, most_descriptors)
        assert_greater_than(1 << 20, grown)
        assert_true("HTTP: at the limit of %d connections" % limit in node.read_debug_log(log_size),
                    "the closed connections were not logged")
        node.stop()

    def test_guesses_that_hang_up(self):
        node = self.nodes[0]
        node.start(max_open_files=OPEN_FILES)
        limit = self.connection_limit()
        self.log("%d wrong passwords a second for %d s, each connection closed once sent, at most %d connections" % (
            GUESSES_PER_SECOND, GUESS_SECONDS, limit))
        auth = cookie_auth(node)
        body = rpc_body("getblockcount").encode()
        guess = ("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: %s\r\nContent-Length: %d\r\n\r\n" % (
            basic_auth(node.cookie_credentials()[0], "wrong"), len(body))).encode() + body
        slowest = 10 * self.options.timeout_factor

        def correct_call():
            begin = time.monotonic()
            answer = http_call(node.rpc_port, body=body, auth=auth, timeout=slowest)
            return answer, time.monotonic() - begin

        expected_body = http_call(node.rpc_port, body=body, auth=auth).body
        answers = []  # (status, seconds) of the correct calls during the flood
        failures = []
        stop = threading.Event()

        def operator():
            while not stop.is_set():
                try:
                    answer, took = correct_call()
                except OSError as e:
                    failures.append(repr(e))
                    continue
                if (answer.status, answer.body) not in [(200, expected_body), (503, TOO_MANY_GUESSES)]:
                    failures.append((answer.status, answer.body))
                answers.append((answer.status, took))
                time.sleep(0.5)

        caller = threading.Thread(target=operator)
        caller.start()
        refused_connects = 0
        try:
            begin = time.monotonic()
            for i in range(GUESSES_PER_SECOND * GUESS_SECONDS):
                time.sleep(max(0, begin + i / GUESSES_PER_SECOND - time.monotonic()))
                try:
                    with socket.create_connection(("127.0.0.1", node.rpc_port), timeout=1) as s:
                        s.sendall(guess)
                except OSError:
                    refused_connects += 1
            # After the flood the booked answers still reach far ahead, but
            # no new guess books more: credentials are checked again within
            # a booking's spacing of the last guess. A call that comes sooner
            # is refused after its second, and the caller tries again.
            flood_end = time.monotonic()
            deadline = flood_end + 2 * self.options.timeout_factor
            after = []
            while not after or after[-1] != 200:
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                try:
                    answer = http_call(node.rpc_port, body=body, auth=auth, timeout=left)
                    after.append(answer.status if answer.body == expected_body else answer.body)
                except OSError as e:
                    after.append(repr(e))
            answered = time.monotonic() - flood_end
        finally:
            stop.set()
            caller.join(timeout=2 * slowest)
        statuses = [status for status, _ in answers]
        self.log("correct calls during the flood: %d answered 200, %d refused 503, the slowest in %.3f s; after it: "
                 "%s within %.3f s" % (statuses.count(200), statuses.count(503),
                                       max([took for _, took in answers] or [0]), after, answered))
        assert_equal(failures, [])
        assert_true(len(answers) >= 3, "only %d correct calls were answered during the flood" % len(answers))
        # Refused unchecked after a second, or answered at once.
        assert_true(max(took for _, took in answers) < 5 * self.options.timeout_factor, sorted(answers))
        assert_true(503 in statuses, "the flood never filled the turn")
        assert_true(after[-1:] == [200], "no answer within 2 s of the flood's end: %s" % after)
        assert_equal(refused_connects, 0)
        node.stop()

    def test_queued_guesses_fill_the_limit(self):
        node = self.nodes[0]
        # One worker, held by a call for 3 s: the guesses wait in the queue.
        log_start = node.debug_log_size()
        node.start(["-rpcthreads=1", "-rpcworkqueue=1000", "-debug=rpc"], max_open_files=OPEN_FILES)
        limit = self.connection_limit()
        auth = cookie_auth(node)
        held = {}

        def hold():
            try:
                held["answer"] = http_call(node.rpc_port, body=rpc_body("waitfornewblock", [3000]), auth=auth,
                                           timeout=20 * self.options.timeout_factor)
            except OSError as e:
                held["answer"] = repr(e)

        holder = threading.Thread(target=hold)
        holder.start()
        node.wait_for_debug_log(["ThreadRPCServer method=waitfornewblock"], start=log_start)
        self.log("%d guesses that hang up fill the limit of %d connections behind a call that takes 3 s" % (
            limit - 1, limit))
        body = rpc_body("getblockcount").encode()
        guess = ("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: %s\r\nContent-Length: %d\r\n\r\n" % (
            basic_auth(node.cookie_credentials()[0], "wrong"), len(body))).encode() + body
        for _ in range(limit - 1):
            with socket.create_connection(("127.0.0.1", node.rpc_port), timeout=5) as s:
                s.sendall(guess)
        # Every place is taken, every request is queued, the listener rests:
        # the event loop has nothing pending, and must run on all the same.
        holder.join(timeout=30 * self.options.timeout_factor)
        answer = held.get("answer")
        assert_true(not isinstance(answer, str) and answer is not None and answer.status == 200,
                    "the held call got no answer: %r" % (answer,))
        answer = http_call(node.rpc_port, body=body, auth=auth, timeout=10 * self.options.timeout_factor)
        assert_equal(answer.status, 200)
        node.stop(timeout=30)


if __name__ == "__main__":
    RPCConnectionLimitTest().main()
