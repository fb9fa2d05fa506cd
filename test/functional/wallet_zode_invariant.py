#!/usr/bin/env python3
"""A wallet's balance equals its unspent coins at every step, also where it
did not make the transactions: restored from a backup, copied, rescanned,
then reorganised.

Family A is wallet a on node0, its backup from before any extension-block
activity restored on node1 as ra, and a copy ca on node2 taken later; all
three hold the same keys and so the same coins. Wallet b on node0 pays and
is paid. ra finds most of what a does only in blocks: node1 is cut off
from the others while those blocks are made.

After every step (the methods below, in run_test's order: items of a
reorganisation after a restore, a copy's send, several sends in one block,
transactions that leave the chain and come back or do not, reorganisations
of depth 1 to 4 across a peg-in, a send, a receipt and a peg-out, and the
backup restored again at the end), each wallet must show what the nodes
show (test_framework.wallet_ledger.check_wallet): its balance is what the
test's payments leave it as the node's chain and pool hold them, no coin is
listed twice, and its history adds up to its balance. Each step then
restarts node1 and node2 and rescans ra and ca, and checks again.

Beside the invariant, the history of what ra found only in blocks invents
no amounts: a payment to it in a block alone is listed under the payer's
transaction id; two of its sends in one block are one record of what they
paid and their fees; its send beside another wallet's is one record of its
net change; its peg-out to itself is listed under the peg-out's id, and not
again as a payout of the block's integrating transaction; a send made by ca
is listed once by a."""

from decimal import Decimal

from test_framework.framework import NodeTestFramework
from test_framework.util import assert_equal, assert_true
from test_framework.wallet_ledger import Ledger, check_wallet, restore
from test_framework.zode import TestKey, ZodeTool, activate_zode, mottlins

A, B = "A", "B"
# a's peg-ins, each of one transparent coin it keeps for it. A stealth
# payment is a peg-in only when the extension-block coins cannot pay it:
# each is worth more than all that a pegged in before.
PEG_INS = [Decimal(n) for n in (50001, 100002, 300003, 600004, 1200005)]


class WalletZodeInvariantTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 3
        self.extra_args = [["-keypool=100"]] * 3

    def setup_network(self):
        # node1 hangs on node0 alone, so that it can be cut off by itself.
        self.start_nodes()
        self.connect_nodes(1, 0)
        self.connect_nodes(2, 0)

    # -- wallets -----------------------------------------------------------
    def wallet(self, name):
        return self.nodes[self.home[name]].wallet(name)

    def family_wallets(self):
        return [(name, family) for name, family in self.family.items() if name in self.loaded]

    def check(self, what):
        for name, family in self.family_wallets():
            node = self.nodes[self.home[name]]
            check_wallet("%s, wallet %s" % (what, name), node, self.wallet(name), self.ledger.value(family, node),
                         self.ledger.payouts_to_come(family, node))

    def check_restarted(self, what):
        """Checks, restarts node1 and node2 (their wallets loaded again) and
        checks, rescans ra and ca and checks."""
        self.check(what)
        for index in (1, 2):
            names = [name for name in self.loaded if self.home[name] == index]
            self.nodes[index].stop()
            self.nodes[index].start(["-wallet=" + name for name in names])
            self.connect_nodes(index, 0)
        self.sync_all()
        self.check(what + ", after a restart")
        for name in ("ra", "ca"):
            if name in self.loaded:
                self.wallet(name).rescanblockchain()
        self.check(what + ", after a rescan")

    def pay(self, payer, address, amount, payee, **kwargs):
        node = self.nodes[self.home[payer]]
        return self.ledger.pay(node, self.family[payer], self.wallet(payer), address, amount, payee, **kwargs)

    def peg_out(self, amount, payee):
        """a pegs `amount` out to a transparent address of `payee`. While a
        holds transparent coins it pays a transparent address with them: they
        are locked for the peg-out."""
        a = self.wallet("a")
        locked = [{"txid": c["txid"], "vout": c["vout"]} for c in a.listunspent(0) if "vout" in c]
        a.lockunspent(False, locked)
        try:
            txid = self.pay("a", self.transparent(payee), amount, self.family[payee], pegout=True)
        finally:
            a.lockunspent(True, locked)
        tx = self.nodes[0].getrawtransaction(txid, True)
        assert_true(not tx["vin"] or all(i.get("iszode") for i in tx["vin"]), "%s is not a peg-out" % txid)
        return txid

    def peg_in(self):
        """a pegs its next kept coin in, whole, to itself."""
        txid = self.pay("a", self.stealth("a"), PEG_INS.pop(0), A, subtract_fee=True)
        vin = self.nodes[0].getrawtransaction(txid, True)["vin"]
        assert_true(any(not i.get("iszode") for i in vin), "%s is not a peg-in" % txid)
        return txid

    def mine(self, count=1, node=0, address=None):
        return self.nodes[node].generatetoaddress(count, address or self.key.address)

    def mine_instead(self, count):
        """Blocks on node0 that replace blocks it left: mined to another
        address, so that none is the block it replaces again."""
        self.mine(count, address=self.other_key.address)
        self.sync_all()

    def invalidate(self, block):
        """Every node leaves the block and the blocks after it, and puts back
        in its pool what it held of their transactions (a block keeps
        extension-block transactions only aggregated: a node can put back
        only those it had in its pool); the pools then share them."""
        for node in self.nodes:
            node.invalidateblock(block)
        self.sync_mempools()

    def cut_off_node1(self):
        self.disconnect_nodes(1, 0)

    def join_node1(self):
        self.connect_nodes(1, 0)
        self.sync_all()

    def stealth(self, name):
        return self.wallet(name).getnewaddress("", "zode")

    def transparent(self, name):
        return self.wallet(name).getnewaddress("", "bech32")

    # -- the test ----------------------------------------------------------
    def run_test(self):
        node0 = self.nodes[0]
        self.key = TestKey(node0, "wallet_zode_invariant key")
        self.other_key = TestKey(node0, "wallet_zode_invariant other key")
        self.ledger = Ledger()
        self.family = {"a": A, "ra": A, "ca": A, "b": B}
        self.home = {"a": 0, "ra": 1, "ca": 2, "b": 0}
        self.loaded = {"a", "b"}
        node0.createwallet("a")
        node0.createwallet("b")

        self.log("the first extension block's peg-in pays the rest of the supply to a, which keeps a coin for "
                 "each of its peg-ins")
        activate_zode(node0, self.key, ZodeTool(self.bindir, self.options.timeout_factor),
                      seed="wallet_zode_invariant", change=self.transparent("a"))
        a = self.wallet("a")
        a.sendmany("", {self.transparent("a"): amount for amount in PEG_INS})
        self.mine()
        self.sync_all()
        # What a holds, as the chain has it.
        addresses = sorted({c["address"] for c in a.listunspent()})
        scan = node0.scantxoutset("start", ["addr(%s)" % address for address in addresses])
        self.ledger.start = {A: mottlins(scan["total_amount"]), B: 0}
        backup = self.tmpdir + "/a_before_extension.dat"
        a.backupwallet(backup)
        self.check("a funded")

        self.restored_after_receipt(backup)
        self.copy_sends()
        self.several_sends_in_a_block()
        self.returned_sends_mined_again()
        self.returned_sends_never_mined_again()
        for depth in (1, 2, 3, 4):
            self.reorganised(depth)
        self.restored_at_the_end(backup)

    def restored_after_receipt(self, backup):
        self.log("a pegs in and pays b; b pays a 30 alone in a block, then 31 beside its own send; "
                 "a's backup is restored on node1 as ra")
        self.peg_in()
        self.mine()
        self.pay("a", self.stealth("b"), 1000, B)
        self.mine()
        self.sync_all()
        paid = self.pay("b", self.stealth("a"), 30, A)
        self.sync_mempools()
        alone = self.mine()[0]
        self.sync_all()
        beside = self.pay("b", self.stealth("a"), 31, A)
        self.pay("b", self.stealth("b"), 6, B)
        self.sync_mempools()
        self.mine()
        self.sync_all()
        ra = restore(self.nodes[1], backup, "ra")
        self.loaded.add("ra")
        self.check("restored")
        # The payment found alone in a block is listed under the payer's id.
        receipts = [e for e in ra.listtransactions("*", 1000) if e["category"] == "receive" and e["amount"] == 30]
        assert_equal([e["txid"] for e in receipts], [paid])

        self.log("the block of b's payment of 30 leaves the chain and comes back on every node (its "
                 "transaction back in the pools meanwhile)")
        self.invalidate(alone)
        assert_true({paid, beside} <= set(self.nodes[1].getrawmempool()), "node1's pool lacks b's payments")
        self.check("b's payment back in the pools")
        for node in self.nodes:
            node.reconsiderblock(alone)
        self.sync_all()
        self.check("b's payment mined again")
        amounts = [c["amount"] for c in ra.listunspent(0)]
        assert_equal((amounts.count(Decimal(30)), amounts.count(Decimal(31))), (1, 1))
        self.check_restarted("b's payment mined again")

    def copy_sends(self):
        self.log("a copy ca of a, on node2, pays b; a lists the send once")
        backup = self.tmpdir + "/a_copy.dat"
        self.wallet("a").backupwallet(backup)
        restore(self.nodes[2], backup, "ca")
        self.loaded.add("ca")
        txid = self.pay("ca", self.stealth("b"), 123, B)
        self.sync_mempools()
        self.check("ca's send in the pools")
        self.mine()
        self.sync_all()
        sends = [e for e in self.wallet("a").listtransactions("*", 1000) if e["txid"] == txid]
        assert_equal([(e["category"], e["amount"]) for e in sends], [("send", Decimal(-123))])
        assert_true("zode_out" in sends[0], "the send does not name the output paid: %s" % sends)
        # The graphical history too has one record of it.
        records = self.wallet("a").listwallettransactions(txid)
        assert_equal([r["net"] for r in records], [sends[0]["amount"] + sends[0]["fee"]])
        self.check_restarted("ca's send mined")

    def several_sends_in_a_block(self):
        self.log("while node1 is cut off: two sends of a to itself in one block; a send and a peg-in in one "
                 "block; a send of a beside one of b; a peg-out of a to itself")
        a = self.wallet("a")
        self.cut_off_node1()
        two = [self.pay("a", self.stealth("a"), 7, A), self.pay("a", self.stealth("a"), 8, A)]
        self.mine()
        self.pay("a", self.stealth("a"), 9, A)
        self.peg_in()
        self.mine()
        self.pay("a", self.stealth("b"), 41, B)
        self.pay("b", self.stealth("b"), 5, B)
        self.mine()
        pegout = self.peg_out(1001, "a")
        self.mine()
        self.sync_blocks([self.nodes[0], self.nodes[2]])
        self.join_node1()
        self.check("several sends in a block")

        ra = self.wallet("ra")
        history = ra.listtransactions("*", 1000)
        # Two sends to itself: one record of what they paid and both fees.
        fees = sum(-mottlins(a.gettransaction(txid)["fee"]) for txid in two)
        paired = [e for e in history if e["txid"] in two]
        assert_equal(len({e["txid"] for e in paired}), 1)
        assert_equal(sorted(e["amount"] for e in paired), [-8, -7, 7, 8])
        assert_equal({-mottlins(e["fee"]) for e in paired if e["category"] == "send"}, {fees})
        # The send of 41 beside b's: one record of its net change.
        net = [e for e in history if e["category"] == "send" and Decimal(-42) < e["amount"] < Decimal(-41)]
        assert_equal(len(net), 1)
        assert_equal(len([e for e in history if e["txid"] == net[0]["txid"]]), 1)
        self.check_pegout(ra, pegout, 1001, self.nodes[0].getblock(self.nodes[0].getbestblockhash())["tx"][-1])
        self.check_restarted("several sends in a block")

    def returned_sends_mined_again(self):
        self.log("the last three blocks ra rebuilt from blocks leave the chain; their transactions, back in "
                 "every pool, are mined again")
        tip = self.nodes[0].getblockcount()
        gone = self.nodes[0].getblockhash(tip - 2)
        self.invalidate(gone)
        self.check("three blocks gone, their transactions in the pools")
        self.mine_instead(4)
        self.check_restarted("three blocks mined again")

    def returned_sends_never_mined_again(self):
        self.log("three blocks of a's sends that ra finds only in blocks leave node1's chain; node1's pool "
                 "never holds them, and node1 mines on without them")
        self.cut_off_node1()
        for amount, payee, family in ((11, "a", A), (12, "b", B), (13, "a", A)):
            self.pay("a", self.stealth(payee), amount, family)
            self.mine()
        blocks = [self.nodes[0].getblockhash(h) for h in range(self.nodes[0].getblockcount() - 2,
                                                                self.nodes[0].getblockcount() + 1)]
        self.sync_blocks([self.nodes[0], self.nodes[2]])
        self.connect_nodes(1, 0)
        self.sync_blocks()
        self.check("three blocks found by ra")
        self.cut_off_node1()
        node1 = self.nodes[1]
        node1.invalidateblock(blocks[0])
        node1.stop()
        node1.start(["-wallet=ra", "-persistmempool=0"])
        assert_equal(node1.getrawmempool(), [])
        self.check("three blocks gone from node1, its pool empty")
        self.mine(8, node=1, address=self.other_key.address)
        self.check("eight blocks on node1 without them")
        node1.stop()
        node1.start(["-wallet=ra"])
        self.check("eight blocks on node1 without them, after a restart")
        self.wallet("ra").rescanblockchain()
        self.check("eight blocks on node1 without them, after a rescan")

        self.log("node1 joins again: its longer chain wins, the transactions come back and are mined")
        self.join_node1()
        self.mine()
        self.sync_all()
        self.check_restarted("node1 joined again")

    def check_pegout(self, wallet, txid, amount, hogex):
        """A peg-out of a to itself, alone in its block, is listed under its
        id, sent and received; the block's integrating transaction `hogex`
        that pays it out is not listed again."""
        history = wallet.listtransactions("*", 10000)
        entries = sorted((e["category"], e["amount"]) for e in history if e["txid"] == txid)
        assert_equal(entries, [("receive", Decimal(amount)), ("send", Decimal(-amount))])
        assert_equal([e for e in history if e["txid"] == hogex], [])

    def restored_at_the_end(self, backup):
        self.log("a pegs out to itself once more; the backup restored again, on node2, finds all of a's activity "
                 "in blocks")
        pegout = self.peg_out(501, "a")
        block = self.mine()[0]
        self.sync_all()
        restore(self.nodes[2], backup, "rz")
        self.family["rz"], self.home["rz"] = A, 2
        self.loaded.add("rz")
        self.check_pegout(self.wallet("rz"), pegout, 501, self.nodes[0].getblock(block)["tx"][-1])
        self.check_restarted("the backup restored at the end")

    def reorganised(self, depth):
        self.log("a reorganisation of depth %d across a peg-in, a send, a receipt and a peg-out that ra "
                 "finds only in blocks" % depth)
        self.cut_off_node1()
        if PEG_INS:
            self.peg_in()
        else:
            # The last round pegs in nearly the whole supply: counted twice,
            # it would leave the money range.
            self.pay("a", self.stealth("a"), 70000000000, A)
        self.mine()
        self.pay("a", self.stealth("b"), 200 + depth, B)
        self.mine()
        self.pay("b", self.stealth("a"), 300 + depth, A)
        self.mine()
        self.peg_out(400 + depth, "a")
        self.mine()
        self.sync_blocks([self.nodes[0], self.nodes[2]])
        self.join_node1()
        self.check("before a reorganisation of depth %d" % depth)
        gone = self.nodes[0].getblockhash(self.nodes[0].getblockcount() - depth + 1)
        self.invalidate(gone)
        self.check("%d blocks gone" % depth)
        self.mine_instead(depth + 1)
        self.check_restarted("after a reorganisation of depth %d" % depth)


if __name__ == "__main__":
    WalletZodeInvariantTest().main()
