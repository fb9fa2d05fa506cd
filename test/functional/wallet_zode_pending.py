#!/usr/bin/env python3
"""Money on its way inside one wallet, and spends the memory pools dropped.

Money moving between the wallet's own layers is pending until a block
carries it: a peg-in to its own stealth address, and a peg-out to its own
transparent address, which becomes a coin only when a block's integrating
transaction pays it out, are "untrusted_pending" in "getbalances" while
they wait in the pool, then trusted (the peg-in) or immature for 6 blocks
(the peg-out's payout); when "invalidateblock" returns the peg-out to the
pool, its amount is pending again, never gone from the balance.

A spend of the wallet that every pool dropped (its coin, a peg-out's payout,
became immature again when "invalidateblock" took the chain back; or it lost
its coin to another spend a block carried, and "invalidateblock" took that
block away with its parent, so that the payout was immature and the other
spend found no pool either) is offered to the pool again when the next block
connects, without a restart; and one that the pool refuses then (here: its
fee, lowered by "prioritisetransaction") spends nothing the wallet counts:
the coin is back in "getbalances" and "listunspent", as "scantxoutset" finds
it, until the pool takes the spend, offered again at the next block.

At every step, trusted, untrusted_pending and immature are what the wallet's
payments leave them (exact amounts in mottlins; Python integers do not
wrap)."""

from decimal import Decimal

from test_framework.framework import NodeTestFramework
from test_framework.util import assert_equal, assert_true
from test_framework.zode import COIN, TestKey, ZodeTool, activate_zode, mottlins

PEGOUT_MATURITY = 6
PAYOUT = 100
SPEND = 50
# A fee delta that puts the spend far below the pool's minimum fee.
FEE_CUT = -10 ** 7


class WalletZodePendingTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        # The wallet's spends may be replaced in the pool.
        self.extra_args = [["-walletrbf=1", "-mempoolreplacement=1"]]

    def run_test(self):
        self.node = self.nodes[0]
        self.key = TestKey(self.node, "wallet_zode_pending key")
        # Blocks that are not the ones they replace.
        self.other_key = TestKey(self.node, "wallet_zode_pending other key")
        self.node.createwallet("a")
        self.node.createwallet("b")
        self.a, self.b = self.node.wallet("a"), self.node.wallet("b")
        activate_zode(self.node, self.key, ZodeTool(self.bindir, self.options.timeout_factor),
                      seed="wallet_zode_pending", change=self.a.getnewaddress("", "bech32"))
        self.mine()

        self.layer_moves()
        self.dropped_spend_offered_again()
        self.refused_spend_gives_its_coin_back()
        self.released_spend_offered_again()

    def mine(self, count=1, key=None):
        return self.node.generatetoaddress(count, (key or self.key).address)

    def balances(self):
        """(trusted, untrusted_pending, immature) of a, in mottlins, once a
        has heard of everything the node did."""
        self.node.syncwithvalidationinterfacequeue()
        mine = self.a.getbalances()["mine"]
        return tuple(mottlins(mine[key]) for key in ("trusted", "untrusted_pending", "immature"))

    def expect(self, what, trusted, pending, immature):
        assert_equal((what, self.balances()), (what, (trusted, pending, immature)))

    def fee(self, txid):
        return -mottlins(self.a.gettransaction(txid)["fee"])

    def layer_moves(self):
        self.log("a pegs all it holds into the extension block: pending while the peg-in waits in the pool")
        total, pending, immature = self.balances()
        assert_equal((pending, immature), (0, 0))
        pegin = self.a.sendtoaddress(self.a.getnewaddress("", "zode"), Decimal(total) / COIN, "", "", True)
        assert_true(not any(i.get("iszode") for i in self.node.getrawtransaction(pegin, True)["vin"]),
                    "not a peg-in")
        total -= self.fee(pegin)
        self.expect("peg-in in the pool", 0, total, 0)
        self.mine()
        self.expect("peg-in mined", total, 0, 0)

        self.log("a pegs all of it out to its own transparent address (\"Use available balance\")")
        assert_equal([u for u in self.a.listunspent(0) if "vout" in u], [])
        pegout = self.a.sendtoaddress(self.a.getnewaddress("", "bech32"), Decimal(total) / COIN, "", "", True)
        total -= self.fee(pegout)
        self.expect("peg-out in the pool", 0, total, 0)
        block = self.mine()[0]
        self.expect("peg-out mined", 0, 0, total)
        self.node.invalidateblock(block)
        assert_true(pegout in self.node.getrawmempool(), "the peg-out did not go back to the pool")
        self.expect("peg-out back in the pool", 0, total, 0)
        self.mine(key=self.other_key)
        self.expect("peg-out mined again", 0, 0, total)
        self.mine(PEGOUT_MATURITY - 1)
        self.expect("payout mature", total, 0, 0)
        # Back into the extension block, to peg out from again.
        pegin = self.a.sendtoaddress(self.a.getnewaddress("", "zode"), Decimal(total) / COIN, "", "", True)
        self.total = total - self.fee(pegin)
        self.mine()
        self.expect("pegged in again", self.total, 0, 0)

    def pegout_payout(self):
        """a pegs PAYOUT out to a new transparent address of its own, then
        the payout matures: returns the address."""
        address = self.a.getnewaddress("", "bech32")
        locked = [{"txid": c["txid"], "vout": c["vout"]} for c in self.a.listunspent(0) if "vout" in c]
        self.a.lockunspent(False, locked)
        try:
            txid = self.a.sendtoaddress(address, PAYOUT)
        finally:
            self.a.lockunspent(True, locked)
        self.total -= self.fee(txid)
        self.mine(PEGOUT_MATURITY)
        self.expect("payout of %s mature" % txid, self.total, 0, 0)
        return address

    def spend_payout(self, address):
        """a pays SPEND from the payout at `address` (its other transparent
        coins locked) to b; the spend waits in the pool. Returns its txid."""
        payout = [{"txid": c["txid"], "vout": c["vout"]} for c in self.a.listunspent(0) if c.get("address") == address]
        assert_equal(len(payout), 1)
        locked = [{"txid": c["txid"], "vout": c["vout"]} for c in self.a.listunspent(0) if "vout" in c]
        locked = [c for c in locked if c not in payout]
        self.a.lockunspent(False, locked)
        try:
            spend = self.a.sendtoaddress(self.b.getnewaddress("", "bech32"), SPEND)
        finally:
            self.a.lockunspent(True, locked)
        vin = self.node.getrawtransaction(spend, True)["vin"]
        assert_equal([(i["txid"], i["vout"]) for i in vin], [(payout[0]["txid"], payout[0]["vout"])])
        self.total -= SPEND * COIN + self.fee(spend)
        self.expect("spend in the pool", self.total, 0, 0)
        return spend, payout[0]

    def payout_listed(self, payout):
        return [(u["txid"], u["vout"]) for u in self.a.listunspent(0) if "vout" in u].count(
            (payout["txid"], payout["vout"])) == 1

    def dropped_spend_offered_again(self):
        self.log("a spends a peg-out's payout at depth 6; invalidateblock makes the payout immature and the "
                 "pool drops the spend")
        address = self.pegout_payout()
        spend, payout = self.spend_payout(address)
        self.node.invalidateblock(self.node.getbestblockhash())
        assert_true(spend not in self.node.getrawmempool(), "the pool kept a spend of an immature payout")
        # The payout counts as immature; the spend's change nowhere.
        self.expect("payout immature, spend dropped", self.total + SPEND * COIN + self.fee(spend) - PAYOUT * COIN, 0,
                    PAYOUT * COIN)

        self.log("the next block makes the payout mature: the wallet offers the spend again, no restart")
        self.mine(key=self.other_key)
        # The wallet offers it while it hears of the block.
        self.node.syncwithvalidationinterfacequeue()
        assert_true(spend in self.node.getrawmempool(), "the spend is not back in the pool")
        self.expect("spend back in the pool", self.total, 0, 0)
        assert_true(not self.payout_listed(payout), "the payout is listed while its spend is in the pool")
        self.mine()
        assert_equal(self.a.gettransaction(spend)["confirmations"], 1)
        self.expect("spend mined", self.total, 0, 0)

    def refused_spend_gives_its_coin_back(self):
        self.log("once more, and the pool refuses the spend when it is offered again (its fee cut): the payout "
                 "is a coin of the wallet's again")
        address = self.pegout_payout()
        spend, payout = self.spend_payout(address)
        spent = SPEND * COIN + self.fee(spend)
        self.node.invalidateblock(self.node.getbestblockhash())
        assert_true(spend not in self.node.getrawmempool(), "the pool kept a spend of an immature payout")
        self.node.prioritisetransaction(spend, 0, FEE_CUT)
        self.mine(key=self.other_key)
        self.expect("spend refused", self.total + spent, 0, 0)
        assert_true(spend not in self.node.getrawmempool(), "the pool took the spend with its fee cut")
        tx = self.a.gettransaction(spend)
        assert_equal((tx["confirmations"], tx["trusted"]), (0, False))
        assert_true(self.payout_listed(payout), "listunspent lacks the payout the refused spend would spend")
        scan = self.node.scantxoutset("start", ["addr(%s)" % address])
        assert_equal([(u["txid"], u["vout"], u["amount"]) for u in scan["unspents"]],
                     [(payout["txid"], payout["vout"], Decimal(PAYOUT))])

        self.log("with its fee back, the pool takes the spend when the next block connects")
        self.node.prioritisetransaction(spend, 0, -FEE_CUT)
        # Refused once, it is offered again at the next block.
        self.mine(key=self.other_key)
        self.node.syncwithvalidationinterfacequeue()
        assert_true(spend in self.node.getrawmempool(), "the spend was not offered again")
        self.expect("refused spend back in the pool", self.total, 0, 0)
        assert_true(not self.payout_listed(payout), "the payout is listed while its spend is in the pool")

    def released_spend_offered_again(self):
        self.log("a's spend of a payout in the pool is replaced by another spend of it, which a block carries; "
                 "invalidateblock takes that block and its parent away: the payout is immature, the pool drops "
                 "the other spend, a's spend is no longer in conflict")
        self.mine()
        address = self.pegout_payout()
        spend, payout = self.spend_payout(address)
        tip = self.node.getbestblockhash()
        raw = self.node.createrawtransaction([{"txid": payout["txid"], "vout": payout["vout"]}],
                                             {self.b.getnewaddress("", "bech32"): PAYOUT})
        other = self.a.signrawtransactionwithwallet(raw)
        assert_true(other["complete"], "the other spend of the payout is not signed")
        # No fee of its own: prioritised, it replaces a's spend in the pool.
        other_id = self.node.decoderawtransaction(other["hex"])["txid"]
        self.node.prioritisetransaction(other_id, 0, -FEE_CUT)
        self.node.sendrawtransaction(other["hex"])
        assert_equal(self.node.getrawmempool(), [other_id])
        self.mine(key=self.other_key)
        self.node.syncwithvalidationinterfacequeue()
        assert_true(self.a.gettransaction(spend)["confirmations"] < 0, "a's spend is not in conflict")
        self.node.invalidateblock(tip)
        assert_equal(self.node.getrawmempool(), [])

        self.log("the next block makes the payout mature: the wallet offers its spend again, no restart")
        self.mine(key=self.other_key)
        self.node.syncwithvalidationinterfacequeue()
        assert_true(spend in self.node.getrawmempool(), "the released spend is not back in the pool")
        self.expect("released spend back in the pool", self.total, 0, 0)
        assert_true(not self.payout_listed(payout), "the payout is listed while its spend is in the pool")
        self.mine()
        assert_equal(self.a.gettransaction(spend)["confirmations"], 1)
        self.expect("released spend mined", self.total, 0, 0)


if __name__ == "__main__":
    WalletZodePendingTest().main()
