#!/usr/bin/env python3
"""What the chain walk (wallet_chain_walk.py) found, each in a few steps.

Two nodes; each case gets wallets of its own, paid by the funding wallet
that holds the rest of the supply, and checks them as the walk does
(test_framework.wallet_ledger.check_wallet, test_framework.walk), naming
the case in every failure. Every case runs, also after one has failed;
--case NAME runs the named ones alone.

- own_send_made_non_final: a payment waits in the pool when the block
  below it leaves the chain; its lock time (the tip it was made at) is
  then above the tip, and the pool drops it. The payer shows what the
  chain and the pool hold: its coin unspent.
- copy_hears_send_to_address_it_did_not_make: a wallet pays a new address
  of its own; a copy of it restored from an earlier backup, which has no
  address-book entry for that address, lists the payment with its fee, and
  so does a copy restored after it: each history adds up to its balance.
- copy_finds_two_peg_ins_in_a_block: a wallet pegs in a little, then more,
  and pays from the second peg-in's coin inside the extension block, all in
  one block that lists the small peg-in first. A copy restored from an
  earlier backup knows the three only from the block, which does not tell
  whose change the payment's change is; the copy's history adds up to its
  balance all the same.
- block_confirms_child_before_parent: a transaction P inside the
  extension block, a peg-in C spending P's unconfirmed change, and D
  spending C's change wait in the pool; a block takes P and C but not D.
  The block lists C by its id and holds P only as a kernel of its
  extension block: the pool takes them out child first. Then D's figures
  are those of its ancestors left (none), on node1, which runs without the
  pool's own check as every network but regtest does, and on node0, whose
  check (regtest runs it after each block) holds: the node runs on."""

import os
import traceback
from decimal import Decimal

from test_framework.framework import NodeTestFramework
from test_framework.util import AssertionFailed, assert_true, wait_until
from test_framework.wallet_ledger import Ledger, check_wallet, restore, settle
from test_framework.walk import CONNECTION_ERRORS, check_pool_counts, stopped_nodes
from test_framework.zode import TestKey, ZodeTool, activate_zode, mottlins


class WalletWalkCases(NodeTestFramework):
    def add_options(self, parser):
        parser.add_argument("--case", action="append", default=[], help="run only this case (repeatable)")

    def set_test_params(self):
        self.num_nodes = 2
        # node1 without the pool's own check, as on every network but
        # regtest: the figures the pool keeps there are checked by the cases.
        self.extra_args = [["-keypool=100", "-whitelist=noban@127.0.0.1"],
                           ["-keypool=100", "-whitelist=noban@127.0.0.1", "-checkmempool=0"]]

    # -- helpers -------------------------------------------------------------
    def mine(self, count=1, node=0):
        self.mined += 1
        key = self.keys[self.mined % len(self.keys)]
        hashes = self.nodes[node].generatetoaddress(count, key.address)
        self.sync_all()
        return hashes

    def new_wallet(self, name, node=0, coins=()):
        """A wallet on `node` paid each of `coins` (transparent, mined)."""
        self.nodes[node].createwallet(name)
        wallet = self.nodes[node].wallet(name)
        if coins:
            self.funding.sendmany("", {wallet.getnewaddress("", "bech32"): amount for amount in coins})
            self.mine()
        return wallet

    def ledger_of(self, wallets):
        """A ledger of the wallets (name -> (node, family)) from what they
        hold now."""
        ledger = Ledger()
        for name, (index, family) in wallets.items():
            node = self.nodes[index]
            settle(node, self.options.timeout_factor)
            if family in ledger.start:
                continue
            mine = node.wallet(name).getbalances()["mine"]
            ledger.start[family] = sum(mottlins(mine[k]) for k in ("trusted", "untrusted_pending", "immature"))
        return ledger

    def check(self, what, ledger, wallets):
        for name, (index, family) in wallets.items():
            node = self.nodes[index]
            settle(node, self.options.timeout_factor)
            check_wallet("%s, wallet %s" % (what, name), node, node.wallet(name), ledger.value(family, node),
                         ledger.payouts_to_come(family, node))

    def invalidate(self, block):
        for node in self.nodes:
            node.invalidateblock(block)

    def reconsider(self, block):
        for node in self.nodes:
            node.reconsiderblock(block)
        self.sync_blocks()

    # -- the cases -----------------------------------------------------------
    def own_send_made_non_final(self):
        w = self.new_wallet("nonfinal_w", coins=[Decimal(4000000), Decimal(20)])
        wallets = {"nonfinal_w": (0, "W")}
        ledger = self.ledger_of(wallets)
        # The lock time is the tip's height: final only above the block. A
        # wallet dates one payment in ten further back (against fee
        # sniping); such a payment is mined and another made.
        for _ in range(20):
            self.mine()
            block = self.nodes[0].getbestblockhash()
            txid = ledger.pay(self.nodes[0], "W", w, self.outside.address, 1, None)
            if self.nodes[0].getrawtransaction(txid, True)["locktime"] == self.nodes[0].getblockcount():
                break
        else:
            raise AssertionFailed("no payment of 20 had the tip's height as its lock time")
        self.sync_mempools()
        self.check("the payment waits", ledger, wallets)
        self.invalidate(block)
        self.cleanups.append(lambda: self.reconsider(block))
        assert_true(txid not in self.nodes[0].getrawmempool(), "the pool kept a payment that is not final")
        self.check("its block's parent left, the payment not final", ledger, wallets)
        self.cleanups.pop()()
        self.check("the block back", ledger, wallets)
        # Final again: the payer offers it, and both pools hold it.
        for node in self.nodes:
            wait_until(lambda: txid in node.getrawmempool(), timeout=60 * self.options.timeout_factor,
                       what="node%d's pool to hold the payment again" % node.index)
        self.mine()

    def copy_hears_send_to_address_it_did_not_make(self):
        a = self.new_wallet("selfpay_a", coins=[Decimal(500), Decimal(70)])
        backup = os.path.join(self.tmpdir, "selfpay_a.dat")
        a.backupwallet(backup)
        restore(self.nodes[1], backup, "selfpay_before")
        wallets = {"selfpay_a": (0, "A"), "selfpay_before": (1, "A")}
        ledger = self.ledger_of(wallets)
        ledger.pay(self.nodes[0], "A", a, a.getnewaddress("", "bech32"), 5, "A")
        self.sync_mempools()
        self.check("a pays itself, the copy hears of it from the pool", ledger, wallets)
        self.mine()
        self.check("the payment mined", ledger, wallets)
        restore(self.nodes[1], backup, "selfpay_after")
        wallets["selfpay_after"] = (1, "A")
        self.check("a copy restored after the payment", ledger, wallets)

    def locked_transparent(self, wallet, action):
        """`action()` with the wallet's transparent coins locked: it pays
        from its extension-block coins."""
        locked = [{"txid": c["txid"], "vout": c["vout"]} for c in wallet.listunspent(0) if "vout" in c]
        if locked:
            wallet.lockunspent(False, locked)
        try:
            return action()
        finally:
            if locked:
                wallet.lockunspent(True)

    def block_confirms_child_before_parent(self):
        node = self.nodes[0]
        w = self.new_wallet("order_w", coins=[Decimal(150)])
        v = self.new_wallet("order_v")
        self.funding.sendtoaddress(w.getnewaddress("", "zode"), Decimal(100))
        self.mine()
        # P: inside the extension block, its change unconfirmed.
        parent = self.locked_transparent(w, lambda: w.sendtoaddress(v.getnewaddress("", "zode"), 10))
        # C: a peg-in more than either kind of coin pays alone: it spends P's
        # change and the transparent coin. A block lists C by its id and
        # holds P only as a kernel of its extension block.
        child = w.sendtoaddress(v.getnewaddress("", "zode"), 200)
        vin = node.getrawtransaction(child, True)["vin"]
        assert_true(any(i["iszode"] for i in vin) and any(not i["iszode"] for i in vin),
                    "the peg-in does not spend both kinds of coin: %s" % vin)
        assert_true(parent in node.getmempoolentry(child)["depends"], "the peg-in does not spend P's change")
        # D: spends C's change; the next block leaves it out (its fee made
        # negative for the block's choice).
        grandchild = self.locked_transparent(w, lambda: w.sendtoaddress(v.getnewaddress("", "zode"), 5))
        assert_true(child in node.getmempoolentry(grandchild)["depends"], "D does not spend C's change")
        self.sync_mempools()
        for n in self.nodes:
            n.prioritisetransaction(grandchild, 0, -100000000)
            check_pool_counts(n, "P, C and D wait")
        # Mined on node1, which keeps its figures unchecked; node0 checks
        # its pool after the block.
        block = self.nodes[1].generatetoaddress(1, self.keys[1].address)[0]
        node1 = self.nodes[1]
        assert_true(child in node1.getblock(block)["tx"], "the block lacks C")
        assert_true(grandchild in node1.getrawmempool(), "the block took D")
        failures = []
        try:
            check_pool_counts(node1, "P and C mined, D waits")
        except AssertionFailed as e:
            failures.append(str(e))
        try:
            wait_until(lambda: node.getbestblockhash() == block, timeout=60 * self.options.timeout_factor,
                       what="node0 to connect the block")
            check_pool_counts(node, "P and C mined, D waits")
        except AssertionFailed as e:
            failures.append(str(e))
        except CONNECTION_ERRORS:
            failures.append("node0 went away connecting the block")
        assert_true(not failures, "; ".join(failures))

    def copy_finds_two_peg_ins_in_a_block(self):
        node = self.nodes[0]
        w = self.new_wallet("pegins_w", coins=[Decimal(40), Decimal(300)])
        v = self.new_wallet("pegins_v")
        backup = os.path.join(self.tmpdir, "pegins_w.dat")
        w.backupwallet(backup)
        wallets = {"pegins_w": (0, "W")}
        ledger = self.ledger_of(wallets)
        small = ledger.pay(node, "W", w, w.getnewaddress("", "zode"), 1, "W")
        large = ledger.pay(node, "W", w, w.getnewaddress("", "zode"), 100, "W")
        # Paid from the large peg-in's coin. A peg-in brings the whole coin
        # it spends into the extension block: the block's change there
        # (about 39, 200 and 70) is more than the small one brings in (40).
        payment = self.locked_transparent(
            w, lambda: ledger.pay(node, "W", w, v.getnewaddress("", "zode"), 30, None))
        assert_true(large in node.getmempoolentry(payment)["depends"], "the payment does not spend the large peg-in")
        # The small peg-in goes first in the block.
        node.prioritisetransaction(small, 0, 100000000)
        block = self.mine()[0]
        listed = node.getblock(block)["tx"]
        assert_true(small in listed and large in listed and listed.index(small) < listed.index(large),
                    "the block does not list the small peg-in before the large one: %s" % listed)
        assert_true(payment not in node.getrawmempool(), "the block left the payment out")
        restore(self.nodes[1], backup, "pegins_copy")
        wallets["pegins_copy"] = (1, "W")
        self.check("a copy restored after the block of two peg-ins", ledger, wallets)

    # -- running -------------------------------------------------------------
    def run_test(self):
        node0 = self.nodes[0]
        self.keys = [TestKey(node0, "wallet_walk_cases miner %d" % i) for i in range(4)]
        self.outside = TestKey(node0, "wallet_walk_cases outside")
        self.mined = 0
        node0.createwallet("funding")
        self.funding = node0.wallet("funding")
        activate_zode(node0, self.keys[0], ZodeTool(self.bindir, self.options.timeout_factor),
                      seed="wallet_walk_cases", change=self.funding.getnewaddress("", "bech32"))
        self.mine()
        cases = [c for c in CASES if not self.options.case or c in self.options.case]
        unknown = set(self.options.case) - set(CASES)
        assert_true(not unknown, "no such case: %s" % sorted(unknown))
        red = []
        for name in cases:
            self.log("case %s" % name)
            self.cleanups = []
            try:
                getattr(self, name)()
                self.log("case %s: ok" % name)
            except Exception as e:
                if not isinstance(e, AssertionFailed):
                    traceback.print_exc()
                self.log("case %s: FAILED: %s" % (name, "; ".join([str(e)] + stopped_nodes(self.nodes))))
                red.append(name)
                if not all(node.running() for node in self.nodes):
                    # A node ended on its own (an abort), which the framework
                    # reports: the cases left cannot run.
                    break
            # What a failed case left (blocks left, cut links) is undone,
            # and a block takes what waits in the pools.
            while self.cleanups:
                self.cleanups.pop()()
            self.mine()
        self.finish(red, cases)

    def finish(self, red, cases):
        if red:
            raise AssertionFailed("%d of %d cases failed: %s" % (len(red), len(cases), ", ".join(red)))


CASES = [
    "own_send_made_non_final",
    "copy_hears_send_to_address_it_did_not_make",
    # Before block_confirms_child_before_parent, whose peg-in takes the
    # funding wallet's coin into the extension block: it pays the wallet
    # two transparent coins in one transaction.
    "copy_finds_two_peg_ins_in_a_block",
    "block_confirms_child_before_parent",
]

if __name__ == "__main__":
    WalletWalkCases().main()
