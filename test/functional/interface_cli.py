#!/usr/bin/env python3
"""quorvalenton-cli against a running node: the cookie and a password,
-named and -stdin arguments, how results are printed, an argument that is not
JSON, an RPC error and a refused connection (both exit non-zero), a call
that takes longer than 50 s answered, and a short -rpcclienttimeout that says
no reply came in time. A password that ends in "=" (base64) works. A
credential cut off from its option by a space, right after it or with other
options between, is refused, masked, before anything is sent: the node never
sees it. A misspelt option is named without its value, by the client and by
the node.

The long call is "waitforblockheight" for a height the chain never reaches,
with a timeout of 55 s: it returns the tip once that time has passed, and
costs the node nothing meanwhile (the test's other steps run beside it)."""

import json
import subprocess
import threading
import time
from decimal import Decimal

from test_framework.framework import NodeTestFramework
from test_framework.rpc_util import rpcauth_value
from test_framework.util import assert_equal, assert_true, free_port

PASSWORD = "cli password"
# Base64 text, as generated passwords often are: it ends in "=".
PADDED_PASSWORD = "c2VjcmV0cGFzc3dvcmQ="


class CLITest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        # -debug=rpc: the node logs the method of every call it gets.
        self.extra_args = [["-rpcauth=" + rpcauth_value("clientuser", PASSWORD, "5a1t"),
                            "-rpcauth=" + rpcauth_value("paddeduser", PADDED_PASSWORD, "9e11"), "-debug=rpc"]]

    def check(self, result, stdout, stderr="", returncode=0):
        assert_equal((result.returncode, result.stdout, result.stderr), (returncode, stdout, stderr))

    def run_test(self):
        node = self.nodes[0]
        genesis = node.getblockhash(0)

        self.log("a call that takes 55 s, started now and answered at the end")
        long_call = {}

        def wait_55s():
            begin = time.monotonic()
            long_call["result"] = node.cli("waitforblockheight", "1000000", "55000", timeout=240)
            long_call["took"] = time.monotonic() - begin

        waiting = threading.Thread(target=wait_55s)
        waiting.start()

        self.log("the cookie; a string result is printed bare")
        self.check(node.cli("getblockcount"), "0\n")
        self.check(node.cli("getblockhash", "0"), genesis + "\n")

        self.log("other results are indented JSON")
        result = node.cli("getblockheader", genesis)
        assert_equal(result.returncode, 0)
        assert_equal(json.loads(result.stdout, parse_float=Decimal), node.getblockheader(genesis))
        assert_equal(result.stdout.splitlines()[:2], ["{", '  "hash": "%s",' % genesis])

        self.log("a password instead of the cookie")
        self.check(node.cli("-rpcuser=clientuser", "-rpcpassword=" + PASSWORD, "getblockcount"), "0\n")
        self.check(node.cli("-rpcuser=clientuser", "-rpcpassword=wrong", "getblockcount"), "",
                   "error: Authorization failed: Incorrect rpcuser or rpcpassword\n", 1)
        self.log("a password that ends in \"=\" is a password like any other")
        self.check(node.cli("-rpcuser=paddeduser", "-rpcpassword=" + PADDED_PASSWORD, "getblockcount"), "0\n")
        self.check(node.cli("-rpcuser=paddeduser=", "-rpcpassword=" + PADDED_PASSWORD, "getblockcount"), "",
                   "error: Authorization failed: Incorrect rpcuser or rpcpassword\n", 1)

        self.log("a credential cut off by a space is refused before anything is sent")
        log_start = node.debug_log_size()
        for args, message in [
            (["-rpcpassword=", "Sup3rS3cretW0rd", "getblockcount"],
             "Command line contains unexpected token '****' after -rpcpassword=, see quorvalenton-cli -h for a list "
             "of options."),
            (["-rpcuser=", "Sup3rS3cretUs3r", "getblockcount"],
             "Command line contains unexpected token '****' after -rpcuser=, see quorvalenton-cli -h for a list of "
             "options."),
            (["-rpcuser", "Sup3rS3cretUs3r", "getblockcount"], "-rpcuser needs a value, written -rpcuser=<value>"),
            # Other options between the empty credential and the word.
            (["-rpcpassword=", "-regtest", "Sup3rS3cretW0rd", "getblockcount"],
             "Command line contains unexpected token '****' after -rpcpassword=, see quorvalenton-cli -h for a list "
             "of options."),
            (["-rpcuser=", "-rpcport=%d" % node.rpc_port, "Sup3rS3cretUs3r", "getblockcount"],
             "Command line contains unexpected token '****' after -rpcuser=, see quorvalenton-cli -h for a list of "
             "options."),
            # A misspelt option is named without its value.
            (["-rpcpasword=Sup3rS3cretW0rd", "getblockcount"], "Invalid parameter -rpcpasword"),
            (["-named", "--rpcpasswd=Sup3rS3cretW0rd", "getblockcount"], "Invalid parameter --rpcpasswd"),
        ]:
            self.check(node.cli(*args), "", "Error parsing command line arguments: %s\n" % message, 1)
        # The next call is logged: the refused ones would have been before it.
        self.check(node.cli("getblockcount"), "0\n")
        log = node.read_debug_log(log_start)
        assert_true("ThreadRPCServer method=getblockcount" in log, log)
        assert_true("Sup3rS3cret" not in log, log)

        self.log("the node names a misspelt option without its value, on standard error and in its log")
        misspelt = subprocess.run(node.args(["-rpcpasword=Sup3rS3cretW0rd", "-norpcpasswd=Sup3rS3cretW0rd"]),
                                  capture_output=True, text=True, timeout=60 * self.options.timeout_factor)
        assert_equal((misspelt.returncode, misspelt.stdout), (1, ""))
        assert_true("Error parsing command line arguments: Invalid parameter -rpcpasword\n" in misspelt.stderr,
                    misspelt.stderr)
        assert_true("Sup3rS3cret" not in misspelt.stderr, misspelt.stderr)
        assert_true("Sup3rS3cret" not in node.read_debug_log(), "a misspelt option's value reached debug.log")

        self.log("-named and -stdin")
        self.check(node.cli("-named", "getblockhash", "height=0"), genesis + "\n")
        self.check(node.cli("-stdin", "getblockhash", input="0\n"), genesis + "\n")
        self.check(node.cli("-stdin", "-named", "getblockheader", input="blockhash=%s\nverbose=false\n" % genesis),
                   node.getblockheader(genesis, False) + "\n")

        self.log("an argument that must be JSON and is not")
        self.check(node.cli("getblockhash", "abc"), "", "error: Error parsing JSON: abc\n", 1)

        self.log("an RPC error: its code and message on standard error, exit status 1")
        self.check(node.cli("getblockhash", "5"), "", "error code: -8\nerror message:\nBlock height out of range\n", 1)
        self.check(node.cli("nosuchmethod"), "", "error code: -32601\nerror message:\nMethod not found\n", 1)

        self.log("a refused connection names the host and port")
        port = free_port()
        result = node.cli("-rpcport=%d" % port, "getblockcount")
        assert_equal((result.returncode, result.stdout), (1, ""))
        assert_equal(result.stderr.splitlines()[0], "error: Could not connect to the server 127.0.0.1:%d" % port)

        self.log("-rpcclienttimeout=1: no reply within 1 s is said as such, while the node goes on")
        result = node.cli("-rpcclienttimeout=1", "waitforblockheight", "1000000", "4000")
        self.check(result, "", "error: The server 127.0.0.1:%d sent no reply within 1 s (-rpcclienttimeout); the call "
                               "may still be running on the node.\n" % node.rpc_port, 1)
        self.check(node.cli("-rpcclienttimeout=0", "waitforblockheight", "1000000", "1500"),
                   json.dumps({"hash": genesis, "height": 0}, indent=2) + "\n")

        self.log("the 55 s call is answered")
        waiting.join(timeout=240 * self.options.timeout_factor)
        self.check(long_call["result"], json.dumps({"hash": genesis, "height": 0}, indent=2) + "\n")
        assert_true(long_call["took"] > 50, "the long call took %.1f s" % long_call["took"])


if __name__ == "__main__":
    CLITest().main()
