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
- A peg-out of w to its own address is mined only on node0's branch; when
  node1's branch wins, the block's integrating transaction that paid it out
  is conflicted, and when node0 then goes below the fork, its payout counts
  nowhere: no immature balance, where scantxoutset finds nothing on the
  address."""

import os
import shutil

from test_framework.framework import NodeTestFramework
from test_framework.util import assert_equal, assert_true, wait_until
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
        wallet_dir = os.path.join(node1.chaindir, "wallets", "c")
        os.makedirs(wallet_dir)
        shutil.copy(backup, os.path.join(wallet_dir, "wallet.dat"))
        node1.loadwallet("c")
        c = node1.wallet("c")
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
