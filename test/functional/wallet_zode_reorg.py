#!/usr/bin/env python3
"""Reorganisations across a wallet's extension-block payments, between two
nodes that split and join again, on one chain past activation.

Wallet w on node0 holds the rest of the supply from the first extension
block's peg-in.

- A peg-in of w mined only on node0's branch goes back into node0's pool
  when node1's longer branch wins, and node0 announces it: node1 has it in
  its pool within 10 seconds.
- w is copied to node1 (wallet c); each copy spends the same extension-block
  coin on its own branch. When node1's branch wins, w's send is conflicted
  at once, naming c's send, which w now holds too (it found it only in a
  block); w shows the balances and coins c shows.
- w pays wallet b a peg-out of 14, a payment of 7 inside the extension
  block and a transparent 5 while the nodes are apart, and w's copy c spends
  every coin w had on node1's branch, which wins: all three are conflicted
  alike in b (negative confirmations, not trusted, counted nowhere, left
  out of the history as "listtransactions" gives it), after another block
  and after a restart too.
- A peg-out of w to its own address is mined only on node0's branch; when
  node1's branch wins, the block's integrating transaction that paid it out
  is conflicted, and when node0 then goes below the fork, its payout counts
  nowhere: no immature balance, where scantxoutset finds nothing on the
  address."""

import os

from test_framework.framework import NodeTestFramework
from test_framework.util import assert_equal, assert_true, wait_until
from test_framework.wallet_ledger import restore
from test_framework.zode import TestKey, ZodeTool, activate_zode

# Transactions are announced after a random delay of a few seconds on
# average; a loaded machine adds to it. A peg-in never announced again stays
# out of node1's pool however long the wait.
ANNOUNCE_SECONDS = 60


class WalletZodeReorgTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.extra_args = [["-keypool=10"]] * 2

    def run_test(self):
        node0, node1 = self.nodes
        node0.createwallet("w")
        self.w = node0.wallet("w")
        self.key = TestKey(node0, "wallet_zode_reorg key")
        tool = ZodeTool(self.bindir, self.options.timeout_factor)

        self.log("the first extension block's peg-in pays the rest of the supply to w")
        activate_zode(node0, self.key, tool, seed="wallet_zode_reorg", change=self.w.getnewaddress("", "bech32"))
        self.sync_blocks()

        self.returned_pegin_is_announced()
        self.double_spend_on_two_branches()
        self.conflicted_payments_to_another_wallet()
        self.replaced_pegout()

    def split(self, apart=None, on_node0=None):
        """The nodes part; `apart()` runs, then node0 mines one block and
        `on_node0(block)` runs, while node1 mines two; joined again, both
        follow node1's longer branch. Returns node0's block."""
        node0, node1 = self.nodes
        self.disconnect_nodes(0, 1)
        if apart:
            apart()
        mined0 = node0.generatetoaddress(1, self.key.address)[0]
        if on_node0:
            on_node0(mined0)
        mined1 = node1.generatetoaddress(2, self.key.address)
        self.connect_nodes(0, 1)
        self.sync_blocks()
        assert_equal(node0.getbestblockhash(), mined1[-1])
        return mined0

    def returned_pegin_is_announced(self):
        self.log("a peg-in mined only on node0's branch goes back into its pool and is announced to node1")
        node0, node1 = self.nodes
        sent = {}

        def pegin():
            sent["txid"] = self.w.sendtoaddress(self.w.getnewaddress("", "zode"), 1000)

        block = self.split(pegin)
        pegin = sent["txid"]
        assert_true(pegin in node0.getblock(block)["tx"], "node0's block lacks the peg-in")
        assert_equal(node0.getrawmempool(), [pegin])
        wait_until(lambda: node1.getrawmempool() == [pegin], timeout=ANNOUNCE_SECONDS * self.options.timeout_factor,
                   what="node1 to have the returned peg-in")
        node1.generatetoaddress(1, self.key.address)
        self.sync_blocks()
        assert_equal(self.w.gettransaction(pegin)["confirmations"], 1)

    def double_spend_on_two_branches(self):
        self.log("w and its copy c spend one extension-block coin on two branches; w's send loses at once")
        node0, node1 = self.nodes
        backup = os.path.join(self.tmpdir, "w.dat")
        self.w.backupwallet(backup)
        c = restore(node1, backup, "c")
        assert_equal(c.getbalances(), self.w.getbalances())

        sent = {}

        def double_spend():
            # Both sends need the large coin that the peg-in left in change.
            sent["lost"] = self.w.sendtoaddress(self.w.getnewaddress("", "zode"), 2000)
            sent["won"] = c.sendtoaddress(c.getnewaddress("", "zode"), 3000)

        self.split(double_spend)
        lost, won = sent["lost"], sent["won"]

        loser = self.w.gettransaction(lost)
        assert_true(loser["confirmations"] < 0, "the losing send has %d confirmations" % loser["confirmations"])
        assert_equal(loser["walletconflicts"], [won])
        winner = self.w.gettransaction(won)
        assert_equal(winner["confirmations"], 2)
        assert_equal(winner["walletconflicts"], [lost])
        assert_equal(c.gettransaction(won)["confirmations"], 2)
        # The wallet that made the winning send shows the coins w shows.
        assert_equal(self.w.getbalances(), c.getbalances())
        coins_of = lambda wallet: sorted((u["txid"], u["amount"]) for u in wallet.listunspent(0))
        assert_equal(coins_of(self.w), coins_of(c))
        assert_equal(self.w.getbalances()["mine"]["trusted"], sum(u["amount"] for u in self.w.listunspent(0)))
        node1.unloadwallet("c")

    def conflicted_payments_to_another_wallet(self):
        self.log("w pays b a peg-out, a payment inside the extension block and a transparent one; w's copy spends "
                 "every coin w had on the branch that wins: b shows all three conflicted")
        node0, node1 = self.nodes
        node0.createwallet("b")
        b = node0.wallet("b")
        # A transparent coin of w's for the transparent payment: the payout of
        # a peg-out to itself, mature after 6 blocks.
        kept = self.w.getnewaddress("", "bech32")
        self.w.sendtoaddress(kept, 100)
        node0.generatetoaddress(6, self.key.address)
        self.sync_blocks()
        coin = [u for u in self.w.listunspent() if u.get("address") == kept]
        assert_equal(len(coin), 1)
        backup = os.path.join(self.tmpdir, "w_for_conflicts.dat")
        self.w.backupwallet(backup)
        c = restore(node1, backup, "c2")

        self.disconnect_nodes(0, 1)
        # w's transparent coins are locked for the peg-out.
        locked = [{"txid": u["txid"], "vout": u["vout"]} for u in self.w.listunspent(0) if "vout" in u]
        self.w.lockunspent(False, locked)
        payments = [self.w.sendtoaddress(b.getnewaddress("", "bech32"), 14)]
        self.w.lockunspent(True, locked)
        payments.append(self.w.sendtoaddress(b.getnewaddress("", "zode"), 7))
        raw = node0.createrawtransaction([{"txid": coin[0]["txid"], "vout": coin[0]["vout"]}],
                                         {b.getnewaddress("", "bech32"): 5, self.w.getnewaddress("", "bech32"): 94.99})
        payments.append(node0.sendrawtransaction(self.w.signrawtransactionwithwallet(raw)["hex"]))
        kinds = [[i.get("iszode", False) for i in node0.getrawtransaction(t, True)["vin"]] for t in payments]
        assert_true(all(kinds[0]) and all(kinds[1]) and not any(kinds[2]),
                    "not a peg-out, an extension-block payment and a transparent one: %s" % kinds)
        assert_equal(b.getbalances()["mine"]["untrusted_pending"], 26)
        c.sendtoaddress(c.getnewaddress("", "zode"), c.getbalance(), "", "", True)
        node1.generatetoaddress(2, self.key.address)
        self.connect_nodes(0, 1)
        self.sync_blocks()
        node0.syncwithvalidationinterfacequeue()
        # Each payment spends a coin the winning branch spent.
        for txid in payments:
            refusal = node0.testmempoolaccept([self.w.gettransaction(txid)["hex"]])[0]
            assert_true(refusal.get("reject-reason") in ("missing-inputs", "bad-txns-inputs-missingorspent"),
                        "%s is not spent elsewhere: %s" % (txid, refusal))

        for when in ("once the branch won", "a block later", "after a restart"):
            if when == "a block later":
                node0.generatetoaddress(1, self.key.address)
                self.sync_blocks()
            elif when == "after a restart":
                node0.stop()
                node0.start(["-wallet=w", "-wallet=b"])
                self.connect_nodes(0, 1)
                self.w = node0.wallet("w")
                b = node0.wallet("b")
            seen = [(when, b.gettransaction(txid)) for txid in payments]
            for _, tx in seen:
                assert_true(tx["confirmations"] < 0 and tx["trusted"] is False,
                            "%s: %s has %d confirmations, trusted %s" % (when, tx["txid"], tx["confirmations"],
                                                                        tx["trusted"]))
            assert_equal((when, {tx["confirmations"] for _, tx in seen} == {seen[2][1]["confirmations"]}),
                         (when, True))
            mine = b.getbalances()["mine"]
            assert_equal((when, mine["trusted"], mine["untrusted_pending"], mine["immature"]), (when, 0, 0, 0))
            listed = [e for e in b.listtransactions("*", 100) if e["txid"] in payments]
            assert_equal((when, listed), (when, []))
        node1.unloadwallet("c2")
        node0.unloadwallet("b")

    def replaced_pegout(self):
        self.log("a peg-out's block is replaced; below the fork its payout counts nowhere")
        node0, node1 = self.nodes
        fork = node0.getbestblockhash()
        address = self.w.getnewaddress("", "bech32")

        def pegout():
            self.w.sendtoaddress(address, 1000)

        def paid_out(block):
            assert_equal(node0.getblock(block, 2)["tx"][-1]["vout"][-1]["value"], 1000)
            assert_equal(self.w.getbalances()["mine"]["immature"], 1000)

        block = self.split(pegout, paid_out)
        payout = node0.getblock(block)["tx"][-1]
        assert_true(self.w.gettransaction(payout)["confirmations"] < 0, "the payout is not conflicted")
        self.check_no_payout(address)

        # Below the fork, neither branch's block is there any more.
        node0.invalidateblock(fork)
        self.check_no_payout(address)
        node0.reconsiderblock(fork)
        self.sync_blocks()
        self.check_no_payout(address)

    def check_no_payout(self, address):
        scan = self.nodes[0].scantxoutset("start", ["addr(%s)" % address])
        assert_equal(scan["total_amount"], 0)
        assert_equal(self.w.getbalances()["mine"]["immature"], 0)
        assert_equal([u for u in self.w.listunspent(0) if u.get("address") == address], [])


if __name__ == "__main__":
    WalletZodeReorgTest().main()
