#!/usr/bin/env python3
"""A wallet backed up before its extension-block payments and restored on a
second node, which finds them only in blocks.

Wallet a on node0 holds the whole supply: the chain is mined to its address,
so it also holds some 330 mature coinbase outputs of blocks without fees,
worth nothing, and it keeps 1,000,000 QRV on a transparent address of its
own. It is backed up at the height before activation, then pegs
60,000,000,000 QRV into the extension block to its own stealth address (the
change stays in the extension block; the first extension block carries the
peg-in, and a payment of 5 QRV of transparent coins to a new transparent
address of its own) and sends 20 QRV from its extension-block coins to
another stealth address of its own. A block keeps extension-block transactions only
aggregated, so the backup, restored on node1 after both blocks, meets the
peg-in without its extension-block part and the send only as inputs, outputs
and a kernel among the block's; it knows the new transparent address only as
a key of its pool, without the address-book entry the original made for it,
and yet lists that payment to itself with its fee, as the original does.

The restored wallet shows what the original shows: "getbalances",
"listunspent" and "listtransactions" (the same transaction ids, amounts,
fees and categories) equal the original's, as do the records of the
graphical history ("listwallettransactions"), right after the restore, after
node1 restarts, and after "rescanblockchain". The transparent coins listed
match what "scantxoutset" finds for their addresses, and the balance is the
sum of the coins listed; no coin worth nothing is listed.

Then a restored wallet through a reorganisation: wallet w, paid by a, is
backed up and restored on node1 as r after three blocks, each with a
peg-in of w to itself, payments inside the extension block from w to v and
from v to w, and in the first a peg-out of w to v, in the second one to w
itself. Both nodes restart, r rescans, node1 is cut off, both nodes
invalidate the three blocks; node0 mines one block of what the wallets
offered back, which node1 receives as a block only, then both reconsider
the three blocks, one more is mined, both restart and r rescans. At every
step w, r and v hold what the chain and the pool of their node hold
(test_framework.wallet_ledger.check_wallet): r, which finds w's activity in
blocks only, never counts a block's activity in another block."""

import os
import shutil
from decimal import Decimal

from test_framework.framework import NodeTestFramework
from test_framework.util import assert_equal, assert_true
from test_framework.wallet_ledger import Ledger, check_wallet, restore, settle
from test_framework.zode import COIN, coins, mottlins

ACTIVATION = 432
PEG_IN = 60000000000
SEND = 20
KEPT = 1000000


def history(wallet):
    """What a history entry says, whatever the order of listing: the
    transaction, its category, amount and fee, and the output it names."""
    entries = wallet.listtransactions("*", 10000, 0, True)
    return sorted((e["txid"], e["category"], e["amount"], e.get("fee", 0), e.get("vout", -1), e.get("zode_out", ""))
                  for e in entries)


def unspent(wallet):
    return sorted((u["txid"], u.get("vout", -1), u["address"], u["amount"], u["confirmations"])
                  for u in wallet.listunspent(0))


class WalletZodeRestoreTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.extra_args = [["-keypool=10"]] * 2

    def run_test(self):
        node0, node1 = self.nodes
        node0.createwallet("a")
        a = node0.wallet("a")
        address = a.getnewaddress("", "bech32")

        self.log("the chain is mined to wallet a up to the block before activation; a is backed up there")
        node0.generatetoaddress(ACTIVATION - 101, address)
        a.sendtoaddress(a.getnewaddress("", "bech32"), KEPT)
        node0.generatetoaddress(100, address)
        self.sync_blocks()
        backup = os.path.join(self.tmpdir, "a_before_activation.dat")
        a.backupwallet(backup)

        self.log("a pays itself 5 on a new transparent address and pegs in to its own stealth address, then sends "
                 "inside the extension block to itself")
        # Not out of the transparent coin kept.
        kept = [{"txid": u["txid"], "vout": u["vout"]} for u in a.listunspent() if u["amount"] == KEPT]
        a.lockunspent(False, kept)
        to_itself = a.sendtoaddress(a.getnewaddress("", "bech32"), 5)
        a.lockunspent(True, kept)
        assert_equal(sorted((d["category"], d["amount"]) for d in a.gettransaction(to_itself)["details"]),
                     [("receive", Decimal(5)), ("send", Decimal(-5))])
        pegin = a.sendtoaddress(a.getnewaddress("", "zode"), coins(PEG_IN * COIN))
        node0.generatetoaddress(1, address)
        assert_equal(node0.getblockcount(), ACTIVATION)
        assert_true(pegin in node0.getblock(node0.getbestblockhash())["tx"], "the first extension block lacks the peg-in")
        send = a.sendtoaddress(a.getnewaddress("", "zode"), SEND)
        assert_equal([i for i in node0.getrawtransaction(send, True)["vin"] if not i["iszode"]], [])
        node0.generatetoaddress(1, address)
        assert_equal(a.gettransaction(send)["confirmations"], 1)
        self.sync_blocks()
        original = self.state(a)

        self.log("the backup restored on node1 shows what the original shows")
        wallet_dir = os.path.join(node1.chaindir, "wallets", "restored")
        os.makedirs(wallet_dir)
        shutil.copy(backup, os.path.join(wallet_dir, "wallet.dat"))
        node1.loadwallet("restored")
        self.check_restored(node1.wallet("restored"), original)

        self.log("so it does after node1 restarts")
        node1.stop()
        node1.start(["-wallet=restored"])
        self.connect_nodes(0, 1)
        self.check_restored(node1.wallet("restored"), original)

        self.log("and after a rescan of the whole chain")
        restored = node1.wallet("restored")
        assert_equal(restored.rescanblockchain(), {"start_height": 0, "stop_height": ACTIVATION + 1})
        self.check_restored(restored, original)

        self.restored_through_a_reorganisation(a, address)

    # -- a restored wallet through a reorganisation ---------------------------
    def check(self, what):
        for node in self.nodes:
            settle(node, self.options.timeout_factor)
        for name, family in self.family.items():
            node = self.nodes[self.home[name]]
            check_wallet("%s, wallet %s" % (what, name), node, node.wallet(name), self.ledger.value(family, node),
                         self.ledger.payouts_to_come(family, node))

    def pay(self, payer, address, amount, payee, **kwargs):
        node = self.nodes[self.home[payer]]
        return self.ledger.pay(node, self.family[payer], node.wallet(payer), address, amount, payee, **kwargs)

    def peg_out(self, address, amount, payee):
        """w pegs `amount` out to `address` of `payee`: its transparent coins
        are locked meanwhile."""
        w = self.nodes[0].wallet("w")
        locked = [{"txid": c["txid"], "vout": c["vout"]} for c in w.listunspent(0) if "vout" in c]
        w.lockunspent(False, locked)
        try:
            return self.pay("w", address, amount, self.family[payee], pegout=True)
        finally:
            w.lockunspent(True, locked)

    def restart_both(self):
        for index in (0, 1):
            names = [name for name, home in self.home.items() if home == index]
            self.nodes[index].stop()
            self.nodes[index].start(["-wallet=" + name for name in names])
        self.connect_nodes(0, 1)
        self.sync_all()

    def restored_through_a_reorganisation(self, a, address):
        node0, node1 = self.nodes
        self.log("w, backed up, makes three blocks of peg-ins, payments both ways and peg-outs; restored on node1 as "
                 "r, it shows what w shows through restarts, a rescan and the blocks' invalidation")
        for name in ("w", "v"):
            node0.createwallet(name)
        w, v = node0.wallet("w"), node0.wallet("v")
        # Transparent coins of w worth each peg-in exactly, and one more. A
        # payment to a stealth address is a peg-in only when w's coins in the
        # extension block cannot pay it: each peg-in is worth more than all
        # that w pegged in before.
        pegins = [Decimal(50001), Decimal(100002), Decimal(300003)]
        a.sendmany("", {w.getnewaddress("", "bech32"): amount for amount in pegins + [Decimal(2000)]})
        node0.generatetoaddress(1, address)
        self.ledger = Ledger()
        self.family = {"w": "W", "v": "V"}
        self.home = {"w": 0, "v": 0}
        mine = w.getbalances()["mine"]
        self.ledger.start = {"W": mottlins(mine["trusted"]), "V": 0}
        self.pay("w", v.getnewaddress("", "zode"), 500, "V")
        node0.generatetoaddress(1, address)
        self.sync_all()
        backup = os.path.join(self.tmpdir, "w_before_three_blocks.dat")
        w.backupwallet(backup)

        blocks = []
        for index, amount in enumerate(pegins):
            pegin = self.pay("w", w.getnewaddress("", "zode"), amount, "W", subtract_fee=True)
            assert_true(any(not i["iszode"] for i in node0.getrawtransaction(pegin, True)["vin"]),
                        "%s is not a peg-in" % pegin)
            self.pay("w", v.getnewaddress("", "zode"), 10 + index, "V")
            self.pay("v", w.getnewaddress("", "zode"), 3 + index, "W")
            if index == 0:
                self.peg_out(v.getnewaddress("", "bech32"), 5, "v")
            if index == 1:
                self.peg_out(w.getnewaddress("", "bech32"), 11, "w")
            blocks.append(node0.generatetoaddress(1, address)[0])
        node0.generatetoaddress(1, address)
        self.sync_all()

        restore(node1, backup, "r")
        self.family["r"], self.home["r"] = "W", 1
        self.check("r restored")
        self.restart_both()
        self.check("both nodes restarted")
        node1.wallet("r").rescanblockchain()
        self.check("r rescanned")

        self.log("the three blocks leave both nodes' chains; node0 mines a block of what the wallets offered back, "
                 "which node1, cut off meanwhile, receives as a block only")
        self.disconnect_nodes(0, 1)
        for node in self.nodes:
            node.invalidateblock(blocks[0])
        self.check("three blocks gone")
        node0.generatetoaddress(1, address)
        self.connect_nodes(0, 1)
        self.sync_blocks()
        self.check("one block on the shorter chain")

        self.log("both nodes take the three blocks back, one more is mined, both restart, r rescans")
        for node in self.nodes:
            node.reconsiderblock(blocks[0])
        self.sync_blocks()
        self.check("the three blocks back")
        node0.generatetoaddress(1, address)
        self.sync_all()
        self.check("one block more")
        self.restart_both()
        self.check("both nodes restarted again")
        node1.wallet("r").rescanblockchain()
        self.check("r rescanned again")

    def state(self, wallet):
        """The wallet's balances, coins and history, checked against the
        chain: the balance is the sum of the coins listed, the transparent
        ones are what scantxoutset finds for their addresses, and none is
        worth nothing."""
        balances = wallet.getbalances()["mine"]
        coins_listed = wallet.listunspent(0)
        assert_equal(balances["untrusted_pending"], 0)
        assert_equal(sum(u["amount"] for u in coins_listed), balances["trusted"])
        assert_equal([u for u in coins_listed if u["amount"] == 0], [])
        transparent = [u for u in coins_listed if "vout" in u]
        addresses = sorted({u["address"] for u in transparent})
        scan = self.nodes[0].scantxoutset("start", ["addr(%s)" % addr for addr in addresses])
        # What the chain holds there that pays something and is mature.
        immature = {e["txid"] for e in wallet.listtransactions("*", 10000) if e["category"] == "immature"}
        on_chain = [c for c in scan["unspents"] if c["amount"] > 0 and c["txid"] not in immature]
        assert_equal(sorted((c["txid"], c["vout"], c["amount"]) for c in on_chain),
                     sorted((u["txid"], u["vout"], u["amount"]) for u in transparent))
        assert_true(Decimal(KEPT) in [u["amount"] for u in transparent], "the transparent coin kept is not listed")
        # The whole supply is the wallet's: the fees it paid come back to it
        # in coinbases, the last ones not yet mature.
        assert_true(0 < balances["immature"] < 1, "immature %s" % balances["immature"])
        assert_equal(balances["trusted"] + balances["immature"], Decimal(75000000000))
        extension = [mottlins(u["amount"]) for u in coins_listed if "vout" not in u]
        assert_equal(sum(extension) + sum(mottlins(c["amount"]) for c in on_chain), mottlins(balances["trusted"]))
        records = sorted((r["txid"], r["net"]) for r in wallet.listwallettransactions())
        return balances, unspent(wallet), history(wallet), records

    def check_restored(self, wallet, original):
        assert_equal(self.state(wallet), original)


if __name__ == "__main__":
    WalletZodeRestoreTest().main()
