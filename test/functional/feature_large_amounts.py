#!/usr/bin/env python3
"""Amounts at the scale of the whole supply, which is one coin (block 1):
a wallet that owns it pays 30000000000.00000001 to a legacy address and
44999999999.99899999 back to itself (raw transaction, signed by the wallet,
one block). Such amounts are stored compressed in the coin and undo records
with a form wider than 64 bits; they must come back exactly after a
restart (no coins made or lost, "verifychain" at level 4 over the whole
chain), be spent again, keep "total_amount" at exactly the supply, and keep
the coin set's hash across "-reindex-chainstate". A peg-in of
20,000,000,000.00000001 coins (the first extension block's) and its peg-out
back leave the wallet's balances right to the mottlin."""

from decimal import Decimal

from test_framework.framework import NodeTestFramework
from test_framework.rpc_util import op_true_address
from test_framework.util import assert_equal, assert_true
from test_framework.zode import climb_to_activation, coins, mottlins

ACTIVATION = 432
SUPPLY = Decimal("75000000000.00000000")
TO_LEGACY = Decimal("30000000000.00000001")
TO_SELF = Decimal("44999999999.99899999")
PEGIN = Decimal("20000000000.00000001")
PEGOUT_MATURITY = 6


class LargeAmountsTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.extra_args = [["-keypool=10"]]

    def run_test(self):
        self.node = self.nodes[0]
        self.node.createwallet("w")
        self.w = self.node.wallet("w")
        self.mine_to = op_true_address(self.node)

        self.pay_the_supply_out()
        self.restart_keeps_every_amount()
        self.spend_again()
        self.pegin_and_pegout()
        self.reindex_keeps_the_set()

    def mine(self, count=1):
        return self.node.generatetoaddress(count, self.mine_to)

    def check_total(self):
        """Fees go to the coinbases and what was pegged in to the HogEx
        output: the transparent set always holds the whole supply."""
        assert_equal(self.node.gettxoutsetinfo("none")["total_amount"], SUPPLY)

    def sign_and_mine(self, inputs, outputs):
        raw = self.node.createrawtransaction(inputs, outputs)
        signed = self.w.signrawtransactionwithwallet(raw)
        assert_true(signed["complete"], str(signed))
        txid = self.node.sendrawtransaction(signed["hex"])
        block = self.mine()[0]
        assert_true(txid in self.node.getblock(block, 1)["tx"], "the transaction was not mined")
        return txid

    def pay_the_supply_out(self):
        self.log("block 1's coin to the wallet, then 30000000000.00000001 to a legacy address and "
                 "44999999999.99899999 back")
        block1 = self.node.generatetoaddress(1, self.w.getnewaddress())[0]
        self.mine(100)
        coinbase = self.node.getblock(block1, 2)["tx"][0]
        (supply,) = [o for o in coinbase["vout"] if o["value"] > 0]
        assert_equal(supply["value"], SUPPLY)
        assert_equal(self.w.getbalances()["mine"]["trusted"], SUPPLY)

        self.legacy = self.w.getnewaddress("", "legacy")
        self.change = self.w.getnewaddress()
        self.txid = self.sign_and_mine([{"txid": coinbase["txid"], "vout": supply["n"]}],
                                       [{self.legacy: TO_LEGACY}, {self.change: TO_SELF}])
        self.check_outputs()
        self.check_total()
        # What the wallet paid beyond its own outputs is the fee, 0.001.
        assert_equal(self.w.getbalances()["mine"]["trusted"], TO_LEGACY + TO_SELF)

    def check_outputs(self):
        for n, value in ((0, TO_LEGACY), (1, TO_SELF)):
            out = self.node.gettxout(self.txid, n)
            assert_equal(out["value"], value)

    def restart_keeps_every_amount(self):
        self.log("a restart reads both outputs back exactly from the coin database; verifychain 4 0")
        self.node.stop()
        self.node.start(["-wallet=w"])
        self.w = self.node.wallet("w")
        assert_equal(self.node.verifychain(4, 0), True)
        self.check_outputs()
        self.check_total()
        assert_equal(self.w.getbalances()["mine"]["trusted"], TO_LEGACY + TO_SELF)

    def spend_again(self):
        self.log("both outputs spent again in one transaction and mined")
        self.kept = TO_LEGACY + TO_SELF - Decimal("0.00100001")
        to = self.w.getnewaddress()
        txid = self.sign_and_mine([{"txid": self.txid, "vout": 0}, {"txid": self.txid, "vout": 1}],
                                  [{to: self.kept}])
        assert_equal(self.node.gettxout(txid, 0)["value"], self.kept)
        assert_equal(self.node.gettxout(self.txid, 0), None)
        self.check_total()
        assert_equal(self.w.getbalances()["mine"]["trusted"], self.kept)

    def pegin_and_pegout(self):
        self.log("a peg-in of 20000000000.00000001 carried by the first extension block")
        climb_to_activation(self.node, self.mine_to)
        assert_equal(self.node.getblockcount(), ACTIVATION - 1)
        stealth = self.w.getnewaddress("", "zode")
        before = self.w.getbalances()["mine"]
        assert_equal(before["trusted"], self.kept)
        pegin = self.w.sendtoaddress(stealth, PEGIN)
        fee = self.w.gettransaction(pegin)["fee"]
        block = self.mine()[0]
        assert_equal(self.node.getblockcount(), ACTIVATION)
        assert_true(pegin in self.node.getblock(block, 1)["tx"], "the first extension block lacks the peg-in")
        paid = [u["amount"] for u in self.w.listunspent() if "vout" not in u and u["address"] == stealth]
        assert_equal(paid, [PEGIN])
        after = self.w.getbalances()["mine"]
        assert_equal(after["trusted"], before["trusted"] + fee)
        assert_equal(mottlins(after["trusted"]), mottlins(self.kept) + mottlins(fee))
        self.check_total()

        self.log("its peg-out back to a transparent address of the wallet, matured")
        # Only the extension coin may pay: the transparent ones are locked.
        locked = [{"txid": u["txid"], "vout": u["vout"]} for u in self.w.listunspent() if "vout" in u]
        if locked:
            assert_true(self.w.lockunspent(False, locked))
        back = coins(mottlins(PEGIN) - 10**6)
        to = self.w.getnewaddress("", "bech32")
        before = self.w.getbalances()["mine"]
        pegout = self.w.sendtoaddress(to, back)
        (kernel,) = self.node.getrawtransaction(pegout, True)["vkern"]
        assert_equal([p["value"] for p in kernel["pegout"]], [back])
        fee = self.w.gettransaction(pegout)["fee"]
        self.mine()
        assert_equal(self.w.getbalances()["mine"]["immature"], back)
        self.mine(PEGOUT_MATURITY - 1)
        after = self.w.getbalances()["mine"]
        assert_equal(after["immature"], Decimal(0))
        assert_equal(after["trusted"], before["trusted"] + fee)
        if locked:
            assert_true(self.w.lockunspent(True, locked))
        self.check_total()

    def reindex_keeps_the_set(self):
        self.log("-reindex-chainstate rebuilds the same coin set")
        info = self.node.gettxoutsetinfo()
        balances = self.w.getbalances()["mine"]
        self.node.stop()
        log_start = self.node.debug_log_size()
        self.node.start(["-wallet=w", "-reindex-chainstate"])
        self.node.wait_for_debug_log(["loadblk thread exit"], start=log_start)
        assert_equal(self.node.getblockcount(), info["height"])
        rebuilt = self.node.gettxoutsetinfo()
        for key in ("bestblock", "hash_serialized_2", "total_amount", "txouts"):
            assert_equal(rebuilt[key], info[key])
        self.w = self.node.wallet("w")
        assert_equal(self.w.getbalances()["mine"], balances)


if __name__ == "__main__":
    LargeAmountsTest().main()
