#!/usr/bin/env python3
"""quorvalenton-cli and wallets: -rpcwallet names the wallet a call goes to
(the name percent-encoded byte by byte, so a space, "/", "%" and "+" arrive
as written); -generate [nblocks] [maxtries] mines to a new address of the
wallet and prints the address and the block hashes; the errors without a
wallet, with several and no name, and for bad counts."""

import json

from test_framework.framework import NodeTestFramework
from test_framework.util import assert_equal, assert_true

NO_WALLET = "error code: -18\nerror message:\nNo wallet is loaded. Load a wallet using loadwallet or create a new one with createwallet. (Note: A default wallet is no longer automatically created)\n"
NOT_SPECIFIED = "error code: -19\nerror message:\nWallet file not specified (must request wallet RPC through /wallet/<filename> uri-path).\n"
NOT_LOADED = "error code: -18\nerror message:\nRequested wallet does not exist or is not loaded\n"
# A space and a slash; "%2F" and "+" that a path would decode to something
# else if they were sent unencoded.
NAMES = ["w1", "w2", "dir/w 2", "a%2Fb+c"]


class CLIWalletTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.extra_args = [["-keypool=10"]]

    def check(self, result, stdout, stderr="", returncode=0):
        assert_equal((result.returncode, result.stdout, result.stderr), (returncode, stdout, stderr))

    def run_test(self):
        node = self.nodes[0]

        self.log("the retired generate command points to -generate, and -help describes it")
        generate_help = node.cli("generate")
        assert_equal(generate_help.returncode, 1)
        assert_true("has been replaced by the -generate cli option" in generate_help.stderr, generate_help.stderr)
        help_text = node.cli("-help").stdout
        assert_true("-generate" in help_text and "-rpcwallet=<walletname>" in help_text, "-help lists both options")

        self.log("no wallet loaded: wallet calls and -generate fail with -18, nothing mined")
        self.check(node.cli("-generate"), "", NO_WALLET, 1)
        self.check(node.cli("-rpcwallet=w1", "getwalletinfo"), "", NOT_LOADED, 1)
        assert_equal(node.getblockcount(), 0)

        for name in NAMES:
            node.createwallet(name)

        self.log("several wallets: without -rpcwallet a wallet call names none")
        self.check(node.cli("getwalletinfo"), "", NOT_SPECIFIED, 1)
        self.check(node.cli("-generate", "2"), "", NOT_SPECIFIED, 1)

        self.log("-rpcwallet reaches each wallet by its exact name")
        for name in NAMES:
            result = node.cli("-rpcwallet=" + name, "getwalletinfo")
            assert_equal((result.returncode, result.stderr), (0, ""))
            assert_equal(json.loads(result.stdout)["walletname"], name)
        for missing in ["w3", "dir", "a/b+c", "W2"]:
            self.check(node.cli("-rpcwallet=" + missing, "getwalletinfo"), "", NOT_LOADED, 1)
        # Node commands answer on a wallet's path too.
        self.check(node.cli("-rpcwallet=w2", "getblockcount"), "0\n")

        self.log("-generate 3 mines three blocks to a new address of the named wallet")
        wallet = node.wallet("dir/w 2")
        mined = self.generate(["-rpcwallet=dir/w 2", "-generate", "3"], wallet, 3)
        assert_equal(node.getblockcount(), 3)
        assert_equal(mined["blocks"], [node.getblockhash(h) for h in range(1, 4)])

        self.log("-generate alone mines one block; maxtries is passed on")
        self.generate(["-rpcwallet=w2", "-generate"], node.wallet("w2"), 1)
        self.generate(["-rpcwallet=w2", "-generate", "2", "1000000"], node.wallet("w2"), 2)
        assert_equal(node.getblockcount(), 6)

        self.log("bad counts are refused before an address is handed out or a block mined")
        used = node.wallet("w2").getwalletinfo()["keypoolsize"]
        for args, text in [
            (["0"], "error: -generate: nblocks must be a whole number from 1 to 2147483647, got '0'\n"),
            (["abc"], "error: -generate: nblocks must be a whole number from 1 to 2147483647, got 'abc'\n"),
            (["2147483648"], "error: -generate: nblocks must be a whole number from 1 to 2147483647, got '2147483648'\n"),
            (["1", "x"], "error: -generate: maxtries must be a whole number from 1 to 2147483647, got 'x'\n"),
            (["1", "2", "3"], "error: -generate takes at most two arguments, nblocks and maxtries; got 3\n"),
        ]:
            self.check(node.cli("-rpcwallet=w2", "-generate", *args), "", text, 1)
        assert_equal(node.getblockcount(), 6)
        assert_equal(node.wallet("w2").getwalletinfo()["keypoolsize"], used)

    def generate(self, args, wallet, count):
        """Runs the cli with `args`; checks that it printed a new address of
        `wallet` and `count` block hashes whose coinbases pay it."""
        node = self.nodes[0]
        result = node.cli(*args)
        assert_equal((result.returncode, result.stderr), (0, ""))
        mined = json.loads(result.stdout)
        assert_equal(sorted(mined), ["address", "blocks"])
        info = wallet.getaddressinfo(mined["address"])
        assert_true(info["ismine"], "the address is the named wallet's")
        assert_equal(len(mined["blocks"]), count)
        for block_hash in mined["blocks"]:
            coinbase = node.getblock(block_hash, 2)["tx"][0]
            assert_equal(coinbase["vout"][0]["scriptPubKey"]["hex"], info["scriptPubKey"])
        return mined


if __name__ == "__main__":
    CLIWalletTest().main()
