#!/usr/bin/env python3
"""share/rpcauth/rpcauth.py: the -rpcauth line it prints for a password given
as an argument, read from standard input ("-"), or made at random lets a
node started with that line accept the password and refuse any other; the
password goes to standard output only; a user name the node could not match
is refused. The node's log points at the script where it is."""

import base64
import os
import re
import subprocess
import sys

from test_framework.framework import NodeTestFramework
from test_framework.rpc_util import http_call, rpc_body, start_with_password
from test_framework.util import assert_equal, assert_true

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SCRIPT = os.path.join(ROOT, "share", "rpcauth", "rpcauth.py")


def run_script(*args, stdin=b""):
    return subprocess.run([sys.executable, SCRIPT] + list(args), input=stdin, capture_output=True, timeout=60)


def parse_output(result):
    """The -rpcauth option and the password (bytes) of a successful run."""
    assert_equal((result.returncode, result.stderr), (0, b""))
    lines = result.stdout.split(b"\n")
    assert_equal(len(lines), 5)
    assert_equal((lines[2], lines[4]), (b"Your password:", b""))
    assert_true(re.fullmatch(rb"-rpcauth=[^:$]+:[0-9a-f]{32}\$[0-9a-f]{64}", lines[1]) is not None, repr(lines[1]))
    return lines[1].decode(), lines[3]


class RPCAuthScriptTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1

    def status(self, user, password):
        auth = "Basic " + base64.b64encode(user.encode() + b":" + password).decode()
        return http_call(self.nodes[0].rpc_port, body=rpc_body("getblockcount"), auth=auth).status

    def run_test(self):
        node = self.nodes[0]

        self.log("three users: a password argument, one from standard input, one made at random")
        typed = "typed pass: w\u00f6rd$"
        option_a, password_a = parse_output(run_script("alice", typed))
        assert_equal(password_a, typed.encode())
        stdin_password = b"from stdin: \xc3\xa9 # $x"
        option_b, password_b = parse_output(run_script("bob", "-", stdin=stdin_password + b"\n"))
        assert_equal(password_b, stdin_password)
        option_c, password_c = parse_output(run_script("carol"))
        option_c2, password_c2 = parse_output(run_script("carol"))
        assert_true(len(password_c) >= 43 and password_c != password_c2, "a fresh strong password each time")
        assert_true(option_c.split("$")[0] != option_c2.split("$")[0], "a fresh salt each time")

        node.stop()
        node.start([option_a, option_b, option_c])
        for user, password in [("alice", password_a), ("bob", password_b), ("carol", password_c)]:
            assert_equal((user, self.status(user, password)), (user, 200))
            assert_equal((user, self.status(user, password + b"x")), (user, 401))
        assert_equal(self.status("carol", password_c2), 401)
        assert_equal(self.status("alice", password_b), 401)

        self.log("refusals name the problem and never echo the password")
        for user in ["a:b", "a$b", "", "a\nb"]:
            result = run_script(user, "secret-pass")
            assert_equal((result.returncode, result.stdout), (2, b""))
            assert_true(b"user name" in result.stderr and b"secret-pass" not in result.stderr, repr(result.stderr))
        result = run_script("dave", "-", stdin=b"\n")
        assert_equal((result.returncode, result.stdout), (2, b""))
        assert_true(b"password must not be empty" in result.stderr, repr(result.stderr))
        help_text = run_script("-h").stdout.decode()
        assert_true("'-'" in help_text and "standard input" in help_text and "ps" in help_text, help_text)

        self.log("the node's log names the script's real place")
        node.stop()
        start_with_password(node, "erin", "erin's password")
        log = node.read_debug_log()
        match = re.search(r"Please see (\S+) for rpcauth auth generation", log)
        assert_true(match is not None, "the log line is there")
        assert_true(os.path.isfile(os.path.join(ROOT, match.group(1), "rpcauth.py")), match.group(1))


if __name__ == "__main__":
    RPCAuthScriptTest().main()
