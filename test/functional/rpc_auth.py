#!/usr/bin/env python3
"""Who may call the node over RPC: the cookie (its size, its mode also with
-sysperms, its removal at "stop"), -rpcuser/-rpcpassword, -rpcauth entries
hashed with Python's hmac (upper-case hex never matches), per-user method
whitelists for single calls and batches, the whitelist default, a flood of
wrong passwords that delays its own answers but no one else's, 128 kept-alive
connections guessing that get no more answers a second than one would, and
a -rpcallowip that is not a subnet."""

import collections
import http.client
import json
import os
import re
import stat
import threading
import time

from test_framework.framework import NodeTestFramework
from test_framework.rpc_util import basic_auth, http_call, rpc_body, rpcauth_value, start_with_password
from test_framework.util import assert_equal, assert_true, wait_until

ALLOWIP_ERROR = ("Invalid -rpcallowip subnet: foo. Valid are a single IP (e.g. 1.2.3.4), a "
                 "network/netmask (e.g. 1.2.3.4/255.255.255.0) or a network/CIDR (e.g. 1.2.3.4/24).")


class RPCAuthTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1

    def cookie_path(self):
        return os.path.join(self.nodes[0].chaindir, ".cookie")

    def call(self, auth, body):
        return http_call(self.nodes[0].rpc_port, body=body, auth=auth)

    def slow_correct_calls(self, auth, keep_going, interval):
        """Correct calls, each on a connection of its own and `interval`
        seconds apart, while keep_going(number of calls made) holds; each
        must succeed. Returns how long each call that took 1 s or more
        took."""
        slow = []
        calls = 0
        while keep_going(calls):
            begin = time.monotonic()
            answer = self.call(auth, rpc_body("getblockcount", id_=calls))
            took = time.monotonic() - begin
            assert_equal((answer.status, answer.json()["result"]), (200, 0))
            if took >= 1:
                slow.append(took)
            time.sleep(interval)
            calls += 1
        return slow

    def run_test(self):
        self.test_cookie()
        self.test_passwords_and_whitelists()
        self.test_wrong_password_flood()
        self.test_guessing_on_many_connections()
        self.test_cookie_with_sysperms_and_open_default()
        self.test_bad_allowip()

    def test_cookie(self):
        node = self.nodes[0]
        self.log("the cookie: 75 bytes, the cookie user and 64 hex digits, owner-only")
        with open(self.cookie_path(), "rb") as f:
            cookie = f.read()
        assert_equal(len(cookie), 75)
        assert_true(re.fullmatch(rb"__cookie__:[0-9a-f]{64}", cookie) is not None, repr(cookie))
        assert_equal(oct(stat.S_IMODE(os.stat(self.cookie_path()).st_mode)), oct(0o600))

        self.log('"stop" answers and the cookie is gone once the node has exited')
        assert_equal(node.rpc.stop(), "Quorvalenton Core stopping")
        node.wait_until_stopped()
        assert_true(not os.path.exists(self.cookie_path()), "the cookie outlived the node")

    def test_passwords_and_whitelists(self):
        node = self.nodes[0]
        self.log("-rpcuser/-rpcpassword, -rpcauth entries and whitelists")
        bob = rpcauth_value("bob", "bob's password", "c0ffee")
        carol = rpcauth_value("carol", "carol's password", "salt")
        carol_upper = carol[:carol.index("$") + 1] + carol[carol.index("$") + 1:].upper()
        dave = rpcauth_value("dave", "dave:pass", "5a17")
        start_with_password(node, "alice", "alice:secret", [
            "-rpcauth=" + bob, "-rpcauth=" + carol_upper, "-rpcauth=" + dave,
            "-rpcwhitelist=alice:getblockcount,getbestblockhash,getblockhash,stop",
            "-rpcwhitelist=alice:getbestblockhash, getblockcount,stop,getnetworkinfo",
            "-rpcwhitelist=bob:getblockcount",
        ])
        assert_true(not os.path.exists(self.cookie_path()), "a cookie was written although a password is set")
        alice, wrong_alice = basic_auth("alice", "alice:secret"), basic_auth("alice", "alice")
        assert_equal(self.call(alice, rpc_body("getblockcount")).json()["result"], 0)
        assert_equal(self.call(wrong_alice, rpc_body("getblockcount")).status, 401)

        self.log("an -rpcauth user is known by the HMAC of its password; upper-case hex is not")
        bob_auth = basic_auth("bob", "bob's password")
        assert_equal(self.call(bob_auth, rpc_body("getblockcount")).json()["result"], 0)
        assert_equal(self.call(basic_auth("bob", "bob's passwore"), rpc_body("getblockcount")).status, 401)
        assert_equal(self.call(basic_auth("carol", "carol's password"), rpc_body("getblockcount")).status, 401)

        self.log("a whitelisted user calls its methods only, alone or in a batch")
        with node.assert_debug_log(["RPC User bob not allowed to call method getbestblockhash"]):
            answer = self.call(bob_auth, rpc_body("getbestblockhash"))
        assert_equal((answer.status, answer.body), (403, b""))
        batch = json.dumps([{"method": "getblockcount", "id": 1}, {"method": "getbestblockhash", "id": 2}])
        assert_equal(self.call(bob_auth, batch).status, 403)
        batch = json.dumps([{"method": "getblockcount", "id": 1}, 1])
        answer = self.call(bob_auth, batch)
        assert_equal(answer.status, 400)
        assert_equal(answer.json()["error"], {"code": -32600, "message": "Invalid Request object"})
        answer = self.call(bob_auth, json.dumps([{"method": "getblockcount", "id": 1}]))
        assert_equal((answer.status, answer.json()), (200, [{"result": 0, "error": None, "id": 1}]))

        self.log("two entries for one user leave the methods both name")
        assert_equal(self.call(alice, rpc_body("getbestblockhash")).status, 200)
        assert_equal(self.call(alice, rpc_body("getblockhash", [0])).status, 403)
        assert_equal(self.call(alice, rpc_body("getnetworkinfo")).status, 403)

        self.log("with any whitelist, a user without one may call nothing")
        dave_auth = basic_auth("dave", "dave:pass")
        with node.assert_debug_log(["RPC User dave not allowed to call any methods"]):
            answer = self.call(dave_auth, rpc_body("getblockcount"))
        assert_equal((answer.status, answer.body), (403, b""))
        assert_equal(self.call(dave_auth, "[]").status, 403)
        node.stop()

    def test_wrong_password_flood(self):
        node = self.nodes[0]
        self.log("32 threads of wrong passwords: each waits 250 ms for its 401, correct calls answer at once")
        # A work queue with room for every guess and a correct call: on a
        # loaded machine the workers may fall behind 32 threads of guesses,
        # and a full queue would refuse the correct call whether or not the
        # guesses' 250 ms hold a worker, which is what this checks.
        start_with_password(node, "alice", "secret", ["-rpcworkqueue=64"])
        alice, wrong = basic_auth("alice", "secret"), basic_auth("alice", "guess")
        stop = threading.Event()
        answers = []  # (status, seconds, WWW-Authenticate) of the wrong guesses

        def flood():
            while not stop.is_set():
                begin = time.monotonic()
                try:
                    answer = self.call(wrong, rpc_body("getblockcount"))
                except OSError as e:  # counted as a failure below
                    answers.append((repr(e), 0, None))
                    continue
                answers.append((answer.status, time.monotonic() - begin, answer.header("www-authenticate")))

        threads = [threading.Thread(target=flood) for _ in range(32)]
        for thread in threads:
            thread.start()
        slow = []
        try:
            # The flood is in full swing: as many wrong guesses answered as
            # there are threads guessing.
            wait_until(lambda: len(answers) >= len(threads), timeout=60 * self.options.timeout_factor,
                       what="the wrong guesses to be answered")
            slow = self.slow_correct_calls(alice, lambda calls: calls < 60, 0.05)
        finally:
            stop.set()
            for thread in threads:
                thread.join(timeout=60)
        assert_equal(slow, [])
        # A wrong guess that finds the work queue full is refused at once
        # (the same as any call would be); every other one gets its 401
        # after the delay.
        answers = [a for a in answers if a[0] != 500]
        assert_true(len(answers) >= 32, "only %d wrong guesses were answered" % len(answers))
        assert_equal({(status, auth) for status, _, auth in answers}, {(401, 'Basic realm="jsonrpc"')})
        quickest = min(seconds for _, seconds, _ in answers)
        assert_true(quickest >= 0.25, "a wrong password was answered after %.3f s" % quickest)
        node.stop()

    def test_guessing_on_many_connections(self):
        node = self.nodes[0]
        self.log("128 kept-alive connections guessing for 8 s: at most 40 answers a second in all, correct "
                 "calls within 1 s, a few lines of log")
        # A work queue with room for every connection's request: the first
        # guesses all come at once, and a full queue would refuse a correct
        # call whatever the guesses cost.
        start_with_password(node, "alice", "secret", ["-rpcworkqueue=256"])
        alice, wrong = basic_auth("alice", "secret"), basic_auth("alice", "guess")
        log_size = node.debug_log_size()
        stop = threading.Event()
        refused = []  # when each 401 came
        failures = []

        def guess():
            conn = http.client.HTTPConnection("127.0.0.1", node.rpc_port, timeout=120 * self.options.timeout_factor)
            try:
                while not stop.is_set():
                    conn.request("POST", "/", rpc_body("getblockcount"), {"Authorization": wrong})
                    answer = conn.getresponse()
                    answer.read()
                    if answer.status == 401:
                        refused.append(time.monotonic())
                    else:
                        failures.append(answer.status)
            except (OSError, http.client.HTTPException) as e:
                failures.append(repr(e))
            finally:
                conn.close()

        threads = [threading.Thread(target=guess) for _ in range(128)]
        begin = time.monotonic()
        for thread in threads:
            thread.start()
        slow = []
        try:
            slow = self.slow_correct_calls(alice, lambda _: time.monotonic() < begin + 8, 0.25)
        finally:
            stop.set()
            for thread in threads:
                thread.join(timeout=60 * self.options.timeout_factor)
        grown = node.debug_log_size() - log_size
        per_second = collections.Counter(int(t - begin) for t in refused)
        self.log("%d answers to wrong passwords, at most %d in a second; log grew by %d bytes" % (
            len(refused), max(per_second.values()), grown))
        assert_equal(failures, [])
        assert_equal(slow, [])
        assert_true(max(per_second.values()) <= 40,
                    "answers to wrong passwords by second: %s" % sorted(per_second.items()))
        assert_true(grown < 100 * 1024, "the log grew by %d bytes" % grown)
        node.stop()

    def test_cookie_with_sysperms_and_open_default(self):
        node = self.nodes[0]
        self.log("-sysperms -disablewallet: the cookie stays owner-only; -rpcwhitelistdefault=0 opens the rest")
        dave = rpcauth_value("dave", "dave:pass", "5a17")
        old_mask = os.umask(0o022)
        try:
            node.start(["-sysperms", "-disablewallet", "-rpcauth=" + dave, "-rpcwhitelist=bob:getblockcount",
                        "-rpcwhitelistdefault=0"])
        finally:
            os.umask(old_mask)
        assert_equal(oct(stat.S_IMODE(os.stat(self.cookie_path()).st_mode)), oct(0o600))
        assert_equal(os.path.getsize(self.cookie_path()), 75)
        answer = self.call(basic_auth("dave", "dave:pass"), rpc_body("getbestblockhash"))
        assert_equal(answer.status, 200)
        assert_equal(node.getblockcount(), 0)
        node.stop()

    def test_bad_allowip(self):
        self.log('"-rpcallowip=foo" stops start-up with its text')
        self.nodes[0].assert_start_raises_init_error(["-rpcallowip=foo"], ALLOWIP_ERROR)


if __name__ == "__main__":
    RPCAuthTest().main()
