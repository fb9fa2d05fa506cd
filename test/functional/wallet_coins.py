#!/usr/bin/env python3
"""A wallet's coins on one node below extension-block activation:
"listunspent" with its depth, address, value and stop filters; locks that
keep coins from listing and from sends, "listlockunspent", the checks of
"lockunspent", and no locks after the wallet is loaded again; and fee bumps
of a replaceable send through the memory pool: refused by both commands, with
nothing stored, while the node runs with "-mempoolreplacement=0"; "bumpfee"
(the replacement takes the original's place, a "fee_rate" in mot/vB is
paid), "psbtbumpfee" (an unsigned PSBT, nothing stored), and their refusals
(unknown, bumped before, mined, watch-only, locked)."""

from decimal import Decimal

from test_framework.framework import NodeTestFramework
from test_framework.rpc_util import P2WSH_OP_TRUE, op_true_address, spend_op_true, supply_coin
from test_framework.util import assert_equal, assert_greater_than, assert_raises_rpc_error, assert_true, wait_until
from test_framework.zode import COIN

FEE = 100000
UNKNOWN_TXID = "ab" * 32
NO_REPLACEMENT = ("This node's memory pool does not accept replacements (-mempoolreplacement is off): restart the "
                  "node with -mempoolreplacement=1 to bump a fee")


class WalletCoinsTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        # Small key pools keep wallet creation quick; replacements through the
        # pool need replacement switched on.
        self.extra_args = [["-keypool=10", "-mempoolreplacement=1"]]

    def run_test(self):
        node = self.nodes[0]
        node.createwallet("w")
        self.w = node.wallet("w")
        self.other = op_true_address(node)

        self.fund_wallet(node)
        self.test_listunspent(node)
        self.test_locks(node)
        self.test_bump_needs_replacement(node)
        self.test_bumpfee(node)
        self.test_psbtbumpfee(node)
        self.test_refusals(node)

    def fund_wallet(self, node):
        self.log("pay the wallet three coins from the supply")
        # Block 1 issues the whole supply to P2WSH(OP_TRUE); it matures at 101.
        supply_block = node.generatetoaddress(1, self.other)[0]
        node.generatetoaddress(100, self.other)
        supply, value = supply_coin(node, supply_block)

        self.addresses = [self.w.getnewaddress("lab%d" % i) for i in range(3)]
        amounts = [10 * COIN, 20 * COIN, 30 * COIN]
        outputs = [(bytes.fromhex(self.w.getaddressinfo(a)["scriptPubKey"]), v)
                   for a, v in zip(self.addresses, amounts)]
        outputs.append((P2WSH_OP_TRUE, value - sum(amounts) - FEE))
        _, raw = spend_op_true([supply], outputs)
        self.funding_txid = node.sendrawtransaction(raw)

        # Unconfirmed: listed only from minconf 0, and not safe (not ours).
        assert_equal(self.w.listunspent(), [])
        pending = self.w.listunspent(0)
        assert_equal(len(pending), 3)
        assert_true(all(not u["safe"] for u in pending), "a foreign unconfirmed coin is unsafe")
        assert_equal(self.w.listunspent(0, 9999999, [], False), [])
        node.generatetoaddress(1, self.other)

    def test_listunspent(self, node):
        self.log("listunspent filters")
        coins = self.w.listunspent()
        assert_equal(sorted(u["amount"] for u in coins), [Decimal(10), Decimal(20), Decimal(30)])
        for u in coins:
            assert_equal(u["txid"], self.funding_txid)
            assert_equal(u["confirmations"], 1)
            assert_equal(u["label"], "lab%d" % self.addresses.index(u["address"]))
            assert_true(u["spendable"] and u["solvable"] and u["safe"], "a wallet coin: %s" % u)
            assert_true(u["desc"].startswith("wpkh("), u["desc"])
        assert_equal(self.w.listunspent(2), [])
        assert_equal(self.w.listunspent(1, 0), [])
        (only,) = self.w.listunspent(1, 1, [self.addresses[1]])
        assert_equal(only["amount"], Decimal(20))
        assert_equal(self.w.listunspent(addresses=[self.addresses[2]])[0]["amount"], Decimal(30))
        above = self.w.listunspent(query_options={"minimumAmount": 15})
        assert_equal(sorted(u["amount"] for u in above), [Decimal(20), Decimal(30)])
        assert_equal(len(self.w.listunspent(query_options={"maximumCount": 2})), 2)
        assert_equal(len(self.w.listunspent(query_options={"minimumSumAmount": 0})), 1)
        assert_raises_rpc_error(-8, "Invalid parameter, duplicated address: " + self.addresses[0],
                                self.w.listunspent, 1, 9, [self.addresses[0], self.addresses[0]])
        assert_raises_rpc_error(-5, "Invalid Quorvalenton address: nope", self.w.listunspent, 1, 9, ["nope"])
        assert_raises_rpc_error(-3, "Unexpected key minimumamount", self.w.listunspent,
                                query_options={"minimumamount": 1})
        assert_raises_rpc_error(-3, "Expected type number, got string", self.w.listunspent, "1")

    def test_locks(self, node):
        self.log("locks keep coins from listing and sending, and vanish on reload")
        coins = {u["amount"]: u for u in self.w.listunspent()}
        ten, twenty, thirty = coins[Decimal(10)], coins[Decimal(20)], coins[Decimal(30)]
        locked = [{"txid": c["txid"], "vout": c["vout"]} for c in (twenty, thirty)]
        assert_equal(self.w.lockunspent(False, locked), True)
        assert_equal(self.w.listlockunspent(), sorted(locked, key=lambda o: o["vout"]))
        assert_equal([u["amount"] for u in self.w.listunspent()], [Decimal(10)])
        # Only the ten-coin output may fund a send.
        assert_raises_rpc_error(-6, "Insufficient funds", self.w.sendtoaddress, self.other, 15)

        assert_raises_rpc_error(-8, "Invalid parameter, output already locked",
                                self.w.lockunspent, False, [locked[0]])
        assert_raises_rpc_error(-8, "Invalid parameter, expected locked output",
                                self.w.lockunspent, True, [{"txid": ten["txid"], "vout": ten["vout"]}])
        assert_raises_rpc_error(-8, "Invalid parameter, unknown transaction",
                                self.w.lockunspent, False, [{"txid": UNKNOWN_TXID, "vout": 0}])
        assert_raises_rpc_error(-8, "Invalid parameter, vout index out of bounds",
                                self.w.lockunspent, False, [{"txid": ten["txid"], "vout": 4}])
        assert_raises_rpc_error(-8, "Invalid parameter, vout cannot be negative",
                                self.w.lockunspent, False, [{"txid": ten["txid"], "vout": -1}])
        assert_raises_rpc_error(-3, "Missing vout", self.w.lockunspent, False, [{"txid": ten["txid"]}])
        assert_raises_rpc_error(-3, "Expected type bool, got string", self.w.lockunspent, "false")

        assert_equal(self.w.lockunspent(True, [locked[0]]), True)
        assert_equal(self.w.listlockunspent(), [locked[1]])
        node.unloadwallet("w")
        node.loadwallet("w")
        assert_equal(self.w.listlockunspent(), [])
        assert_equal(len(self.w.listunspent()), 3)

    def test_bump_needs_replacement(self, node):
        self.log("a node whose pool takes no replacements refuses a bump before building it")
        # The last value of an option on the command line is the one read.
        self.restart_node(0, ["-mempoolreplacement=0", "-wallet=w"])
        self.w = node.wallet("w")
        txid = self.w.sendtoaddress(self.other, 1, "", "", False, True)
        assert_equal(self.w.gettransaction(txid)["bip125-replaceable"], "yes")
        count = self.w.getwalletinfo()["txcount"]
        for method in (self.w.bumpfee, self.w.psbtbumpfee):
            assert_raises_rpc_error(-4, NO_REPLACEMENT, method, txid)
        assert_equal(self.w.getwalletinfo()["txcount"], count)
        assert_true("replaced_by_txid" not in self.w.gettransaction(txid), "the original is marked replaced")
        assert_true(txid in node.getrawmempool(), "the original left the pool")

        self.log("the same send is bumped once the pool takes replacements")
        self.restart_node(0, ["-wallet=w"])
        self.w = node.wallet("w")
        # The pool file is read back after start-up has answered.
        wait_until(lambda: txid in node.getrawmempool(), what="the original kept over the restart")
        bumped = self.w.bumpfee(txid)
        pool = node.getrawmempool()
        assert_true(bumped["txid"] in pool and txid not in pool, "the replacement took the original's place")
        node.generatetoaddress(1, self.other)

    def test_bumpfee(self, node):
        self.log("bumpfee replaces a replaceable send in the pool")
        txid = self.w.sendtoaddress(self.other, 1, "", "", False, True)
        orig = self.w.gettransaction(txid)
        assert_equal(orig["bip125-replaceable"], "yes")

        bumped = self.w.bumpfee(txid)
        assert_equal(sorted(bumped.keys()), ["errors", "fee", "origfee", "txid"])
        assert_equal(bumped["errors"], [])
        assert_equal(bumped["origfee"], -orig["fee"])
        assert_greater_than(bumped["fee"], bumped["origfee"])
        pool = node.getrawmempool()
        assert_true(bumped["txid"] in pool and txid not in pool, "the replacement took the original's place")
        assert_equal(self.w.gettransaction(bumped["txid"])["replaces_txid"], txid)
        assert_equal(self.w.gettransaction(txid)["replaced_by_txid"], bumped["txid"])
        assert_raises_rpc_error(-4, "Cannot bump transaction %s which was already bumped by transaction %s"
                                % (txid, bumped["txid"]), self.w.bumpfee, txid)

        self.log("an explicit fee_rate in mot/vB is what the replacement pays")
        again = self.w.bumpfee(bumped["txid"], {"fee_rate": 1000})
        entry = node.getmempoolentry(again["txid"])
        paid = int(entry["fee"] * COIN)
        assert_equal(paid, int(again["fee"] * COIN))
        # The size is estimated before signing, with signatures of the largest
        # size: the rate paid is 1000 mot/vB on at most two bytes more.
        assert_true(1000 * entry["vsize"] <= paid <= 1000 * (entry["vsize"] + 2),
                    "paid %d for %d vB" % (paid, entry["vsize"]))

        self.log("replaceable false makes the next replacement final")
        final = self.w.bumpfee(again["txid"], {"replaceable": False})
        assert_equal(self.w.gettransaction(final["txid"])["bip125-replaceable"], "no")
        self.bumped_txid = final["txid"]

    def test_psbtbumpfee(self, node):
        self.log("psbtbumpfee returns an unsigned replacement and stores nothing")
        txid = self.w.sendtoaddress(self.other, 2, "", "", False, True)
        result = self.w.psbtbumpfee(txid, {"conf_target": 3})
        assert_equal(sorted(result.keys()), ["errors", "fee", "origfee", "psbt"])
        assert_greater_than(result["fee"], result["origfee"])
        decoded = node.decodepsbt(result["psbt"])
        orig = node.getrawtransaction(txid, True)
        assert_equal(sorted((i["txid"], i["vout"]) for i in decoded["tx"]["vin"]),
                     sorted((i["txid"], i["vout"]) for i in orig["vin"]))
        assert_true(all("final_scriptwitness" not in i for i in decoded["inputs"]), "the PSBT is unsigned")
        assert_true(txid in node.getrawmempool(), "the original stays in the pool")
        assert_true("replaced_by_txid" not in self.w.gettransaction(txid), "nothing was stored")

        node.generatetoaddress(1, self.other)
        self.mined_txid = txid

    def test_refusals(self, node):
        self.log("refusals of both commands")
        for method in ("bumpfee", "psbtbumpfee"):
            call = getattr(self.w, method)
            assert_raises_rpc_error(-5, "Invalid or non-wallet transaction id", call, UNKNOWN_TXID)
            assert_raises_rpc_error(-4, "Transaction has been mined, or is conflicted with a mined transaction",
                                    call, self.mined_txid)
            assert_raises_rpc_error(-8, "confTarget and conf_target options should not both be set. "
                                    "Use conf_target (confTarget is deprecated).",
                                    call, UNKNOWN_TXID, {"confTarget": 1, "conf_target": 1})
            assert_raises_rpc_error(-3, "Unexpected key feeRate", call, UNKNOWN_TXID, {"feeRate": 1})
            assert_raises_rpc_error(-8, "Cannot specify both conf_target and fee_rate", call, UNKNOWN_TXID,
                                    {"fee_rate": 5, "conf_target": 2})
            assert_raises_rpc_error(-8, "txid must be of length 64 (not 3, for 'abc')", call, "abc")

        self.log("a watch-only wallet bumps by PSBT only")
        node.createwallet("wo", True)
        wo = node.wallet("wo")
        assert_raises_rpc_error(-32, "Using bumpfee with wallets that have private keys disabled is deprecated. "
                                "Use psbtbumpfee instead or restart quorvalentond with -deprecatedrpc=bumpfee. "
                                "This functionality will be removed in 0.22", wo.bumpfee, UNKNOWN_TXID)
        assert_raises_rpc_error(-5, "Invalid or non-wallet transaction id", wo.psbtbumpfee, UNKNOWN_TXID)

        self.log("a locked wallet bumps nothing, not even by PSBT")
        node.createwallet("enc", False, False, "pass")
        enc = node.wallet("enc")
        assert_raises_rpc_error(-13, "Error: Please enter the wallet passphrase with walletpassphrase first.",
                                enc.psbtbumpfee, UNKNOWN_TXID)


if __name__ == "__main__":
    WalletCoinsTest().main()
