#!/usr/bin/env python3
"""A peg-out as the wallets it pays see it: its history, "gettransaction"
and its balances agree at every step.

Wallet w pegs out of the extension block, once to a transparent address of
wallet v and once to one of its own. Each peg-out's payout is a coin only
once a block's integrating transaction pays it out (immature for 6 blocks);
until then it counts as pending, like any incoming payment in the pool. At
each step (in the pool, mined, back in the pool after "invalidateblock",
mined again, matured) every wallet holds what the payments leave it
(trusted + untrusted_pending + immature of "getbalances", the coins of
"listunspent" less the payouts still to come), its history
("listtransactions", "listwallettransactions") adds up to that
(test_framework.wallet_ledger.check_wallet), and "gettransaction" of each
transaction it lists has the amount its details add up to: a peg-out to
the wallet itself moves nothing but its fee, as a send to its own stealth
address does. Amounts are Python integers of mottlins, which do not wrap."""

from test_framework.framework import NodeTestFramework
from test_framework.util import assert_equal, assert_true
from test_framework.wallet_ledger import Ledger, check_wallet
from test_framework.zode import COIN, TestKey, ZodeTool, activate_zode, mottlins

PEGOUT_MATURITY = 6
W, V = "w", "v"


class WalletZodePegoutViewsTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1

    def run_test(self):
        self.node = self.nodes[0]
        self.key = TestKey(self.node, "wallet_zode_pegout_views key")
        # Blocks that are not the ones they replace.
        self.other_key = TestKey(self.node, "wallet_zode_pegout_views other key")
        for name in (W, V):
            self.node.createwallet(name)
        self.wallets = {name: self.node.wallet(name) for name in (W, V)}
        w = self.wallets[W]
        activate_zode(self.node, self.key, ZodeTool(self.bindir, self.options.timeout_factor),
                      seed="wallet_zode_pegout_views", change=w.getnewaddress("", "bech32"))
        self.mine()
        self.ledger = Ledger()
        self.ledger.start = {W: mottlins(w.getbalances()["mine"]["trusted"]), V: 0}
        self.log("w pegs in, to peg out of the extension block from")
        self.ledger.pay(self.node, W, w, w.getnewaddress("", "zode"), 1000, W)
        self.mine()
        self.check("pegged in")

        for payee, amount in ((V, 14), (W, 10)):
            self.pegout_steps(payee, amount)

    def mine(self, count=1, key=None):
        return self.node.generatetoaddress(count, (key or self.key).address)

    def check(self, what):
        for name, wallet in self.wallets.items():
            context = "%s, wallet %s" % (what, name)
            check_wallet(context, self.node, wallet, self.ledger.value(name, self.node),
                         self.ledger.payouts_to_come(name, self.node))
            pool = set(self.node.getrawmempool())
            listed = {e["txid"] for e in wallet.listtransactions("*", 1000)
                      if e["confirmations"] > 0 or e["txid"] in pool}
            for txid in sorted(listed):
                tx = wallet.gettransaction(txid)
                details = sum(mottlins(d["amount"]) for d in tx["details"])
                assert_true(mottlins(tx["amount"]) == details,
                            "%s: gettransaction %s says %s, its details add up to %d: %s"
                            % (context, txid, tx["amount"], details, tx["details"]))

    def pegout_steps(self, payee, amount):
        w = self.wallets[W]
        self.log("w pegs out %d to a transparent address of %s: in the pool, mined, back in the pool, mined "
                 "again, matured" % (amount, payee))
        # w's transparent coins are locked: a payment to a transparent
        # address is a peg-out only when the extension block pays it.
        locked = [{"txid": c["txid"], "vout": c["vout"]} for c in w.listunspent(0) if "vout" in c]
        w.lockunspent(False, locked)
        try:
            txid = self.ledger.pay(self.node, W, w, self.wallets[payee].getnewaddress("", "bech32"), amount, payee,
                                   pegout=True)
        finally:
            w.lockunspent(True, locked)
        tx = self.node.getrawtransaction(txid, True)
        assert_true(all(i.get("iszode") for i in tx["vin"]), "%s is not a peg-out" % txid)
        # The payer's amount leaves out the fee: to v it pays the amount, to
        # w itself nothing.
        assert_equal(mottlins(w.gettransaction(txid)["amount"]), 0 if payee == W else -amount * COIN)

        self.check("peg-out of %d to %s in the pool" % (amount, payee))
        assert_equal(mottlins(self.wallets[payee].getbalances()["mine"]["untrusted_pending"]), amount * COIN)
        block = self.mine()[0]
        self.check("peg-out of %d to %s mined" % (amount, payee))
        self.node.invalidateblock(block)
        assert_true(txid in self.node.getrawmempool(), "the peg-out did not go back to the pool")
        self.check("peg-out of %d to %s back in the pool" % (amount, payee))
        self.mine(key=self.other_key)
        self.check("peg-out of %d to %s mined again" % (amount, payee))
        assert_equal(mottlins(self.wallets[payee].getbalances()["mine"]["immature"]), amount * COIN)
        self.mine(PEGOUT_MATURITY - 1)
        self.check("peg-out of %d to %s matured" % (amount, payee))
        assert_equal(mottlins(self.wallets[payee].getbalances()["mine"]["immature"]), 0)


if __name__ == "__main__":
    WalletZodePegoutViewsTest().main()
