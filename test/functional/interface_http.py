#!/usr/bin/env python3
"""JSON-RPC over HTTP end to end: what a call without or with wrong
credentials gets, the HTTP status of each kind of error, batches, the reply
shape of a "2.0" request, methods other than POST, named-parameter errors,
a caller's method name in the log, strings that are not valid UTF-8, a full
work queue (its refusals counted in the log, not logged each), oversized
requests, and "stop" with a long wait while a kept-alive client sits
idle."""

import http.client
import json
import os
import re
import socket
import threading
import time

from test_framework.framework import NodeTestFramework
from test_framework.rpc_util import basic_auth, cookie_auth, http_call, rpc_body
from test_framework.util import assert_equal, assert_greater_than, assert_true, wait_until

WWW_AUTHENTICATE = 'Basic realm="jsonrpc"'
MAX_BODY = 32 * 1024 * 1024


class HTTPTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.extra_args = [["-debug=rpc"]]

    def post(self, body, **kwargs):
        return http_call(self.nodes[0].rpc_port, "POST", "/", body, auth=cookie_auth(self.nodes[0]), **kwargs)

    def run_test(self):
        self.test_authentication()
        self.test_status_codes_and_batches()
        self.test_methods_and_parameters()
        self.test_invalid_utf8()
        self.test_oversized_requests()
        self.test_full_work_queue()
        self.test_stop_with_long_wait_and_idle_client()

    def test_authentication(self):
        node = self.nodes[0]
        self.log("no credentials: 401 at once, with the challenge")
        started = time.monotonic()
        answer = http_call(node.rpc_port, body=rpc_body("getblockcount"))
        took = time.monotonic() - started
        assert_equal(answer.status, 401)
        assert_equal(answer.header("www-authenticate"), WWW_AUTHENTICATE)
        assert_equal(answer.body, b"")
        assert_true(took < 0.25, "a call without credentials waited %.3f s" % took)

        self.log("a wrong password: 401 after at least 250 ms, logged with the client")
        user, _ = node.cookie_credentials()
        with node.assert_debug_log(["ThreadRPCServer incorrect password attempt from 127.0.0.1:"]):
            started = time.monotonic()
            answer = http_call(node.rpc_port, body=rpc_body("getblockcount"), auth=basic_auth(user, "wrong"))
            took = time.monotonic() - started
        assert_equal(answer.status, 401)
        assert_equal(answer.header("www-authenticate"), WWW_AUTHENTICATE)
        assert_true(took >= 0.25, "a wrong password was answered after %.3f s" % took)

        self.log("the cookie: 200")
        answer = self.post(rpc_body("getblockcount"))
        assert_equal(answer.status, 200)
        assert_equal(answer.header("content-type"), "application/json")
        assert_equal(answer.json(), {"result": 0, "error": None, "id": 1})

    def test_status_codes_and_batches(self):
        self.log("HTTP status by error code: -32600 400, -32601 404, -32700 500")
        for body, status, code, message, id_ in [
            (json.dumps({"method": 1, "id": 7}), 400, -32600, "Method must be a string", 7),
            (json.dumps({"params": [], "id": 7}), 400, -32600, "Missing method", 7),
            (rpc_body("nosuchmethod", id_=7), 404, -32601, "Method not found", 7),
            (rpc_body("getblockhash", [99], id_=7), 500, -8, "Block height out of range", 7),
            ("{not json", 500, -32700, "Parse error", None),
            ('"text"', 500, -32700, "Top-level object parse error", None),
        ]:
            answer = self.post(body)
            assert_equal(answer.status, status)
            assert_equal(answer.header("content-type"), "application/json")
            assert_equal(answer.json(), {"result": None, "error": {"code": code, "message": message}, "id": id_})

        self.log("batches: empty, mixed with a non-object, failing members answered inside a 200")
        answer = self.post("[]")
        assert_equal((answer.status, answer.json()), (200, []))
        batch = [1, {"method": "getblockcount", "id": "a"}, {"method": "nosuchmethod", "id": "b"},
                 {"method": "getblockhash", "params": [0], "id": "c"}]
        answer = self.post(json.dumps(batch))
        assert_equal(answer.status, 200)
        replies = answer.json()
        assert_equal(len(replies), 4)
        assert_equal(replies[0], {"result": None, "error": {"code": -32600, "message": "Invalid Request object"},
                                  "id": None})
        assert_equal(replies[1], {"result": 0, "error": None, "id": "a"})
        assert_equal(replies[2]["error"], {"code": -32601, "message": "Method not found"})
        assert_equal(replies[2]["id"], "b")
        assert_equal(replies[3]["result"], self.nodes[0].getblockhash(0))

        self.log('a "jsonrpc": "2.0" request gets the same reply shape, without a "jsonrpc" member')
        answer = self.post(json.dumps({"jsonrpc": "2.0", "method": "getblockcount", "params": [], "id": "v2"}))
        assert_equal(answer.status, 200)
        assert_equal(answer.json(), {"result": 0, "error": None, "id": "v2"})

    def test_methods_and_parameters(self):
        node = self.nodes[0]
        self.log("GET and DELETE: 405")
        answer = http_call(node.rpc_port, "GET", "/", auth=cookie_auth(node))
        assert_equal((answer.status, answer.body), (405, b"JSONRPC server handles only POST requests"))
        answer = http_call(node.rpc_port, "DELETE", "/", auth=cookie_auth(node))
        assert_equal((answer.status, answer.body), (405, b""))
        self.log("an unknown URL: 404")
        answer = http_call(node.rpc_port, "POST", "/nowhere", rpc_body("getblockcount"), auth=cookie_auth(node))
        assert_equal((answer.status, answer.body), (404, b""))

        self.log("named parameters: an unknown name is -8")
        answer = self.post(rpc_body("getblockhash", {"x": 1}))
        assert_equal(answer.json()["error"], {"code": -8, "message": "Unknown named parameter x"})
        assert_equal(node.getblockhash(height=0), node.getbestblockhash())

        self.log("a method name with a line break reaches the log without it")
        with node.assert_debug_log(["ThreadRPCServer method=getblockcountforged user=__cookie__"],
                                   unexpected_msgs=["method=getblockcount\nforged"]):
            answer = self.post(rpc_body("getblockcount\nforged"))
        assert_equal((answer.status, answer.json()["error"]["code"]), (404, -32601))

    def test_invalid_utf8(self):
        node = self.nodes[0]
        self.log("strings that are not valid UTF-8 are refused with -32700; a label set before stays readable")
        node.createwallet("utf8")
        address = node.rpc.wallet("utf8").getnewaddress()
        label = "Gr\u00fc\u00dfe \u2603 \U0001f600"

        def call(method, params_json):
            body = b'{"method": "%s", "params": %s, "id": 1}' % (method.encode(), params_json)
            return http_call(node.rpc_port, "POST", "/wallet/utf8", body, auth=cookie_auth(node))

        def setlabel(raw):
            return call("setlabel", b'["%s", "%s"]' % (address.encode(), raw))

        assert_equal(setlabel(label.encode()).json()["error"], None)
        for raw in [b"\xc0\xaf", b"\xe0\x80\xaf", b"\xf0\x80\x80\xaf",  # "/" in overlong forms
                    b"\xf4\x90\x80\x80",  # above U+10FFFF
                    b"\xed\xa0\x80", b"\xed\xa0\xbd\xed\xb8\x80",  # a surrogate half, a pair of them
                    b"\xe2\x82"]:  # cut short
            answer = setlabel(b"x" + raw + b"y")
            assert_equal(answer.status, 500)
            assert_equal(answer.json(), {"result": None, "error": {"code": -32700, "message": "Parse error"},
                                         "id": None})
        # The replies decode as strict UTF-8 (json() would fail otherwise).
        assert_equal(call("listlabels", b"[]").json()["result"], [label])
        assert_equal(call("getaddressinfo", b'["%s"]' % address.encode()).json()["result"]["labels"], [label])

    def test_oversized_requests(self):
        node = self.nodes[0]
        self.log("a body over 32 MiB is refused before it is read")
        with socket.create_connection(("127.0.0.1", node.rpc_port), timeout=30 * self.options.timeout_factor) as s:
            s.sendall(("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: %s\r\nContent-Length: %d\r\n\r\n"
                       % (cookie_auth(node), MAX_BODY + 1)).encode())
            status_line = self.read_status_line(s)
        assert_true(" 413 " in status_line, status_line)

        self.log("headers over 8192 bytes are refused")
        # The refusals are libevent's: 413 for the announced body, 400 for
        # the header block.
        answer = self.post(rpc_body("getblockcount"), headers={"X-Padding": "x" * 8192})
        assert_equal(answer.status, 400)

        self.log("a body of exactly 32 MiB is read and parsed")
        answer = self.post(rpc_body("getblockcount").ljust(MAX_BODY))
        assert_equal(answer.json()["result"], 0)
        assert_equal(node.getblockcount(), 0)

    @staticmethod
    def read_status_line(sock):
        data = b""
        while b"\r\n" not in data:
            chunk = sock.recv(4096)
            if not chunk:
                break
            data += chunk
        return data.split(b"\r\n")[0].decode()

    def test_full_work_queue(self):
        node = self.nodes[0]
        self.log("one worker, a queue of one: the third concurrent call gets 500")
        self.restart_node(0, ["-rpcthreads=1", "-rpcworkqueue=1", "-debug=http"])
        # The first call holds the one worker while the second is queued and
        # the third refused: long enough for a loaded machine to send both.
        hold_ms = int(3000 * self.options.timeout_factor)
        answers = {}

        def call(name, body):
            answers[name] = self.post(body)

        log_start = node.debug_log_size()
        first = threading.Thread(target=call, args=("first", rpc_body("waitfornewblock", [hold_ms])))
        first.start()
        node.wait_for_debug_log(["ThreadRPCServer method=waitfornewblock"], start=log_start)
        second = threading.Thread(target=call, args=("second", rpc_body("getblockcount")))
        second.start()
        # The event thread logs a request and queues it in one step: once the
        # second is logged, it holds the queue's one place.
        wait_until(lambda: node.read_debug_log(log_start).count("Received a POST request for / from") >= 2,
                   timeout=60 * self.options.timeout_factor, what="the second call to be queued")
        started = time.monotonic()
        refused = 30
        for _ in range(refused):
            third = self.post(rpc_body("getblockcount"))
            assert_equal((third.status, third.body), (500, b"Work queue depth exceeded"))
        assert_true(time.monotonic() - started < hold_ms / 1000, "the refusals waited for room")
        first.join(timeout=60 * self.options.timeout_factor)
        second.join(timeout=60 * self.options.timeout_factor)
        assert_equal(answers["first"].status, 200)
        assert_equal((answers["second"].status, answers["second"].json()["result"]), (200, 0))

        self.log("the refusals are counted: one line, and one more with the count when the node stops")
        node.stop()
        log = node.read_debug_log(log_start)
        single = log.count("WARNING: request rejected because http work queue depth exceeded, it can be increased")
        counts = [int(n) for n in re.findall(r"WARNING: (\d+) more requests rejected because http work queue depth "
                                             r"exceeded, since the last such line", log)]
        assert_equal(single + sum(counts), refused)
        assert_true(single + len(counts) <= 3, "%d lines for %d refusals" % (single + len(counts), refused))
        node.start()

    def test_stop_with_long_wait_and_idle_client(self):
        node = self.nodes[0]
        self.log('"stop" with a wait of 2^31 - 1 ms replies after 10 s')
        self.restart_node(0, ["-rpcservertimeout=3600"])
        # A client that made one call and keeps its connection open.
        idle = http.client.HTTPConnection("127.0.0.1", node.rpc_port, timeout=60)
        answer = http_call(node.rpc_port, body=rpc_body("getblockcount"), auth=cookie_auth(node), conn=idle)
        assert_equal(answer.status, 200)
        cookie = os.path.join(node.chaindir, ".cookie")
        try:
            started = time.monotonic()
            answer = self.post(rpc_body("stop", [2147483647]), timeout=120 * self.options.timeout_factor)
            took = time.monotonic() - started
            assert_equal(answer.json()["result"], "Quorvalenton Core stopping")
            assert_true(took >= 10, "stop replied after %.1f s" % took)
            assert_greater_than(10 + 20 * self.options.timeout_factor, took)

            self.log("the node exits promptly although a kept-alive client is idle")
            # Were the idle connection waited for, the exit would take the
            # hour of -rpcservertimeout.
            node.wait_until_stopped(timeout=60)
        finally:
            idle.close()
        assert_true(not os.path.exists(cookie), "the cookie outlived the node")


if __name__ == "__main__":
    HTTPTest().main()
