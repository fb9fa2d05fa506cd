#!/usr/bin/env python3
"""The README's first session, every call through quorvalenton-cli, on one
node started as contrib/run.sh starts it (regtest): getblockchaininfo; a
wallet whose address receives 101 blocks, so that block 1, the whole supply,
matures; a send; the unconfirmed coins; then "stop", after which the node
ends with status 0."""

import json
from decimal import Decimal

from test_framework.framework import NodeTestFramework
from test_framework.util import AssertionFailed, assert_equal, assert_true

SUPPLY = Decimal("75000000000")


class CLISessionTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1

    def cli(self, *args):
        """The output of one call, which must succeed."""
        result = self.nodes[0].cli("-regtest", *args, timeout=300)
        if result.returncode != 0:
            raise AssertionFailed("quorvalenton-cli %s exited with %d: %s" % (
                " ".join(args), result.returncode, result.stderr.strip()))
        return result.stdout.strip()

    def cli_json(self, *args):
        return json.loads(self.cli(*args), parse_float=Decimal)

    def run_test(self):
        node = self.nodes[0]

        info = self.cli_json("getblockchaininfo")
        assert_equal((info["chain"], info["blocks"]), ("regtest", 0))

        self.log("a wallet mines 101 blocks: block 1's supply matures to it")
        self.cli("createwallet", "w1")
        addr = self.cli("getnewaddress")
        assert_equal(len(self.cli_json("generatetoaddress", "101", addr)), 101)
        assert_equal(self.cli_json("getbalance"), SUPPLY)

        self.log("a send; listunspent 0 shows its unconfirmed output")
        dest = self.cli("getnewaddress")
        txid = self.cli("sendtoaddress", dest, "1.5")
        unspent = self.cli_json("listunspent", "0")
        sent = [(u["address"], u["amount"], u["confirmations"]) for u in unspent if u["txid"] == txid]
        assert_true((dest, Decimal("1.5"), 0) in sent, "the send's output among %r" % sent)
        balance = self.cli_json("getbalances")["mine"]
        assert_true(SUPPLY - Decimal("0.001") < balance["trusted"] + balance["untrusted_pending"] < SUPPLY,
                    "the supply less a small fee: %r" % balance)

        self.log('"stop" through the client: the node ends with status 0')
        assert_equal(self.cli("stop"), "Quorvalenton Core stopping")
        node.wait_until_stopped(expected_ret=0)


if __name__ == "__main__":
    CLISessionTest().main()
