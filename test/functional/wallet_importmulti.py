#!/usr/bin/env python3
"""Batch imports on one node: importmulti's per-request results and warnings
(a watched key-hash address with and without "watchonly", keys the output
does not use, an address the wallet already owns, a label on change, a bad
timestamp that fails the whole batch before anything is imported); a
stealth address watched as itself under its label; a rescan that finds the
coins of an address imported with an old timestamp, and none without the
rescan; and importdescriptors refused for the legacy wallets that
createwallet makes (descriptor wallets are refused at creation)."""

from decimal import Decimal

from test_framework.framework import NodeTestFramework
from test_framework.rpc_util import P2WSH_OP_TRUE, op_true_address, spend_op_true, supply_coin
from test_framework.util import assert_equal, assert_raises_rpc_error, assert_true
from test_framework.zode import COIN

PAYMENT = 10 * COIN
FEE = 100000
MISSING_KEYS = ("Some private keys are missing, outputs will be considered watchonly. If this is intentional, "
                "specify the watchonly flag.")


class WalletImportMultiTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        # Small key pools keep wallet creation quick.
        self.extra_args = [["-keypool=10"]]

    def run_test(self):
        node = self.nodes[0]
        node.createwallet("w")
        node.createwallet("other")
        self.w = node.wallet("w")
        self.other = node.wallet("other")

        self.pay_other(node)
        self.test_results_and_warnings()
        self.test_bad_timestamp()
        self.test_stealth_address()
        self.test_rescan()
        self.test_descriptors_refused(node)

    def pay_other(self, node):
        self.log("a payment to the other wallet, mined")
        op_true = op_true_address(node)
        # Block 1 issues the whole supply to P2WSH(OP_TRUE); it matures at 101.
        supply = node.generatetoaddress(1, op_true)[0]
        node.generatetoaddress(100, op_true)
        supply, value = supply_coin(node, supply)
        self.paid = self.other.getnewaddress("paid", "bech32")
        script = bytes.fromhex(self.other.getaddressinfo(self.paid)["scriptPubKey"])
        _, raw = spend_op_true([supply], [(script, PAYMENT), (P2WSH_OP_TRUE, value - PAYMENT - FEE)])
        self.paid_txid = node.sendrawtransaction(raw)
        node.generatetoaddress(1, op_true)

    def test_results_and_warnings(self):
        self.log("importmulti: one result per request, in order, with its warnings")
        addr = self.other.getnewaddress("", "legacy")
        pubkey = self.other.getaddressinfo(addr)["pubkey"]
        addr2 = self.other.getnewaddress("", "legacy")
        pubkey2 = self.other.getaddressinfo(addr2)["pubkey"]
        own = self.w.getnewaddress("", "bech32")
        own_script = self.w.getaddressinfo(own)["scriptPubKey"]
        results = self.w.importmulti([
            {"scriptPubKey": {"address": addr}, "timestamp": "now", "pubkeys": [pubkey]},
            {"scriptPubKey": {"address": addr2}, "timestamp": "now", "pubkeys": [pubkey2], "watchonly": True},
            {"scriptPubKey": {"address": own}, "timestamp": "now"},
            {"scriptPubKey": {"address": addr}, "timestamp": "now", "internal": True, "label": "change"},
            {"scriptPubKey": "51", "timestamp": "now"},
        ], {"rescan": False})
        assert_equal(results, [
            {"success": True, "warnings": [MISSING_KEYS]},
            {"success": True},
            {"success": False, "error": {"code": -4, "message":
                "The wallet already contains the private key for this address or script (\"%s\")" % own_script}},
            {"success": False, "error": {"code": -8, "message": "Internal addresses should not have a label"}},
            {"success": False, "error": {"code": -8, "message":
                "Internal must be set to true for nonstandard scriptPubKey imports."}},
        ])
        info = self.w.getaddressinfo(addr)
        assert_equal(info["iswatchonly"], True)
        assert_equal(info["ismine"], False)
        assert_equal(self.w.getaddressinfo(addr2)["iswatchonly"], True)

    def test_bad_timestamp(self):
        self.log("importmulti: one unusable timestamp fails the batch before anything is imported")
        first = self.other.getnewaddress("", "bech32")
        second = self.other.getnewaddress("", "bech32")
        assert_raises_rpc_error(-3, "Expected number or \"now\" timestamp value for key. got type string",
                                self.w.importmulti,
                                [{"scriptPubKey": {"address": first}, "timestamp": 0},
                                 {"scriptPubKey": {"address": second}, "timestamp": "later"}])
        assert_raises_rpc_error(-3, "Missing required timestamp field for key", self.w.importmulti,
                                [{"scriptPubKey": {"address": first}, "timestamp": "now"},
                                 {"scriptPubKey": {"address": second}}])
        assert_equal(self.w.getaddressinfo(first)["iswatchonly"], False)
        assert_equal(self.w.getaddressinfo(second)["iswatchonly"], False)

    def test_stealth_address(self):
        self.log("importmulti: a stealth address is watched as itself, under its label")
        stealth = self.other.getnewaddress("", "zode")
        assert_equal(self.w.importmulti([{"scriptPubKey": {"address": stealth}, "timestamp": "now",
                                          "label": "hidden"}], {"rescan": False}),
                     [{"success": True}])
        assert_equal(list(self.w.getaddressesbylabel("hidden")), [stealth])
        # No output script stands for it: nothing else becomes watched.
        assert_equal(self.w.getaddressinfo(stealth)["ismine"], False)

    def test_rescan(self):
        self.log("importmulti: the rescan finds the coins of an address imported with an old timestamp")
        request = {"scriptPubKey": {"address": self.paid}, "timestamp": 0, "label": "found"}
        assert_equal(self.w.importmulti([request], {"rescan": False}), [{"success": True}])
        assert_raises_rpc_error(-5, "Invalid or non-wallet transaction id", self.w.gettransaction, self.paid_txid, True)

        # The rescan runs once, for the whole batch, from its earliest time.
        stray = self.other.getnewaddress("", "bech32")
        assert_equal(self.w.importmulti([request, {"scriptPubKey": {"address": stray}, "timestamp": "now"}]),
                     [{"success": True}, {"success": True}])
        tx = self.w.gettransaction(self.paid_txid, True)
        assert_equal(tx["amount"], Decimal(PAYMENT) / COIN)
        assert_equal(tx["confirmations"], 1)
        assert_equal([d["label"] for d in tx["details"]], ["found"])
        assert_true(all(d["involvesWatchonly"] for d in tx["details"]), "the receipt is not watch-only")

        # Bad private key text in a request fails that request only.
        results = self.w.importmulti([{"scriptPubKey": {"address": stray}, "timestamp": "now", "keys": ["nope"]}],
                                     {"rescan": False})
        assert_equal(results, [{"success": False, "error": {"code": -5, "message": "Invalid private key encoding"}}])

    def test_descriptors_refused(self, node):
        self.log("importdescriptors is refused: createwallet makes legacy wallets only")
        assert_raises_rpc_error(-4, "importdescriptors is not available for non-descriptor wallets",
                                self.w.importdescriptors, [])
        assert_raises_rpc_error(-4, "importdescriptors is not available for non-descriptor wallets",
                                self.w.importdescriptors, [{"desc": "nonsense", "timestamp": "now"}])
        assert_raises_rpc_error(-4, "Descriptor wallets not supported.", node.createwallet, wallet_name="d",
                                descriptors=True)
        # The help describes both commands.
        assert_true("Response is an array with the same size as the input" in node.help("importmulti"))
        assert_true("Import descriptors." in node.help("importdescriptors"))


if __name__ == "__main__":
    WalletImportMultiTest().main()
