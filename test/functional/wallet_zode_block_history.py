#!/usr/bin/env python3
"""The history of one block's extension-block payments, in the wallet that
made them and in two copies of it that did not: a backup restored on a node
that is apart while each block is made (it meets the payments only in the
block, which keeps its extension-block transactions only aggregated), and a
copy on a node that stays connected (it meets them in its memory pool).

Wallet a on node0 pays and wallet b pays it; each row of ROWS is one block
of their payments. A block tells a copy that meets it there which of the
wallet's coins it spent and which new outputs are the wallet's, and the
fee of every kernel, but not which kernel spent which coin or made which
output. So the copy's history of a block shows only that: the wallet's own
sends that paid only itself (their amounts balance exactly with the coins
they spent, so their kernels and fees are known) as the maker lists them;
otherwise the wallet's net spend (its coins less its change) as one send
with no fee of its own; every other new output as a receipt of its own.

For each row and each wallet, the new entries of "listtransactions"
(category, amount, fee) and the new records of the graphical history
("listwallettransactions": type, amount, net) are those of the row's
ledger, and the whole history of each adds up to the balance of
"getbalances" (trusted + untrusted_pending + immature). After node1 and
node2 restart, and again after "rescanblockchain", every history is
unchanged. Amounts are Python integers of mottlins, which do not wrap."""

import os
from decimal import Decimal

from test_framework.framework import NodeTestFramework
from test_framework.util import assert_true
from test_framework.wallet_ledger import restore
from test_framework.zode import COIN, TestKey, ZodeTool, activate_zode, mottlins

# What a wallet is to the payments of a row: it made them, it is a copy that
# met them in its pool, or a copy that met them only in the block.
MAKER, POOL, BLOCK = "maker", "pool copy", "block copy"
WALLETS = {"a": MAKER, "ca": POOL, "ra": BLOCK}

# The transparent coins a keeps for its peg-ins, each paid in whole: a
# stealth payment is a peg-in only when the extension-block coins cannot pay
# it, and a peg-in's change stays in the extension block.
FUNDING_PEGIN = 1000000
ROW_PEGIN = 6000000
# What b holds in the extension block to pay a.
B_FUNDS = 100000


def amount(value):
    return mottlins(Decimal(value))


def entry(category, value, fee=None):
    """A "listtransactions" entry: a fee only on a send."""
    return (category, value, fee if category == "send" else None)


# A row: what the block holds (payer, kind, coins) and what each wallet
# lists for it, given the fees `f` (mottlins) of the row's payments in
# order. Kinds: "self" (a to its own stealth address), "other" (a to b's
# stealth address), "pegout self" (a to its own transparent address),
# "pegin self" (a's kept transparent coin, whole, to its own stealth
# address), "receipt" (b to a's stealth address).
def row_self_and_receipt(kind, value):
    return {
        "pays": [("a", kind, value), ("b", "receipt", 11)],
        "entries": lambda view, f, v: [entry("receive", v[0]), entry("send", -v[0], -f[0]), entry("receive", v[1])],
        "records": lambda view, f, v: [("SendToSelf", v[0], -f[0]), ("RecvWithAddress", v[1], v[1])],
    }


ROWS = [
    ("a send to itself of 9 and a receipt of 11", row_self_and_receipt("self", 9)),
    ("a payment of 8 to another wallet and a receipt of 11", {
        "pays": [("a", "other", 8), ("b", "receipt", 11)],
        "entries": lambda view, f, v: (
            [entry("send", -v[0] - f[0], 0)] if view == BLOCK else [entry("send", -v[0], -f[0])]
        ) + [entry("receive", v[1])],
        "records": lambda view, f, v: [
            {MAKER: ("SendToAddress", -v[0], -v[0] - f[0]),
             POOL: ("SendToOther", -v[0], -v[0] - f[0]),
             BLOCK: ("SendToOther", -v[0] - f[0], -v[0] - f[0])}[view],
            ("RecvWithAddress", v[1], v[1])],
    }),
    ("a peg-out to itself of 10 and a receipt of 11", row_self_and_receipt("pegout self", 10)),
    ("a peg-in of 6,000,000 and a receipt of 11", row_self_and_receipt("pegin self", ROW_PEGIN)),
    ("sends of 7 to itself and 8 to another wallet", {
        "pays": [("a", "self", 7), ("a", "other", 8)],
        "entries": lambda view, f, v: (
            [entry("receive", v[0]), entry("send", -v[0] - v[1] - f[0] - f[1], 0)] if view == BLOCK else
            [entry("receive", v[0]), entry("send", -v[0], -f[0]), entry("send", -v[1], -f[1])]),
        "records": lambda view, f, v: (
            [("RecvWithAddress", v[0], v[0]), ("SendToOther", -v[0] - v[1] - f[0] - f[1], -v[0] - v[1] - f[0] - f[1])]
            if view == BLOCK else
            [("SendToSelf", v[0], -f[0]),
             ("SendToAddress" if view == MAKER else "SendToOther", -v[1], -v[1] - f[1])]),
    }),
    ("two sends to another wallet, 7 and 8", {
        "pays": [("a", "other", 7), ("a", "other", 8)],
        "entries": lambda view, f, v: (
            [entry("send", -v[0] - v[1] - f[0] - f[1], 0)] if view == BLOCK else
            [entry("send", -v[0], -f[0]), entry("send", -v[1], -f[1])]),
        "records": lambda view, f, v: (
            [("SendToOther", -v[0] - v[1] - f[0] - f[1], -v[0] - v[1] - f[0] - f[1])] if view == BLOCK else
            [("SendToAddress" if view == MAKER else "SendToOther", -v[i], -v[i] - f[i]) for i in (0, 1)]),
    }),
    ("receipts of 11 and 12 only", {
        "pays": [("b", "receipt", 11), ("b", "receipt", 12)],
        "entries": lambda view, f, v: [entry("receive", v[0]), entry("receive", v[1])],
        "records": lambda view, f, v: [("RecvWithAddress", v[0], v[0]), ("RecvWithAddress", v[1], v[1])],
    }),
]


def entry_key(e):
    return (e["txid"], e["category"], e["amount"], e.get("vout"), e.get("zode_out"))


def record_key(r):
    return (r["txid"], r["type"], r["net"], r.get("vout"), r.get("zode_out"), r.get("pegout"))


def listed(e):
    fee = mottlins(e["fee"]) if e["category"] == "send" else None
    return (e["category"], mottlins(e["amount"]), fee)


def shown(r):
    return (r["type"], mottlins(r["amount"]), mottlins(r["net"]))


class WalletZodeBlockHistoryTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 3
        self.extra_args = [["-keypool=100"]] * 3

    def setup_network(self):
        # node1 and node2 hang on node0 alone, so that node1 can be cut off
        # by itself.
        self.start_nodes()
        self.connect_nodes(1, 0)
        self.connect_nodes(2, 0)

    def wallet(self, name):
        return self.nodes[self.home[name]].wallet(name)

    def run_test(self):
        node0 = self.nodes[0]
        self.key = TestKey(node0, "wallet_zode_block_history key")
        self.home = {"a": 0, "b": 0, "ca": 2, "ra": 1}
        node0.createwallet("a")
        node0.createwallet("b")
        a, b = self.wallet("a"), self.wallet("b")

        self.log("a holds the supply, keeps two transparent coins for peg-ins, pegs one in and pays b")
        activate_zode(node0, self.key, ZodeTool(self.bindir, self.options.timeout_factor),
                      seed="wallet_zode_block_history", change=a.getnewaddress("", "bech32"))
        self.kept = {}
        for value in (FUNDING_PEGIN, ROW_PEGIN):
            self.kept[value] = a.getnewaddress("", "bech32")
        a.sendmany("", {address: value for value, address in self.kept.items()})
        self.mine()
        self.peg_in(FUNDING_PEGIN)
        self.mine()
        for _ in range(2):
            a.sendtoaddress(b.getnewaddress("", "zode"), B_FUNDS)
        self.mine()
        self.sync_all()

        self.log("a's wallet file is copied to node2 (ca) and restored on node1 (ra)")
        backup = os.path.join(self.tmpdir, "a.dat")
        a.backupwallet(backup)
        restore(self.nodes[2], backup, "ca")
        restore(self.nodes[1], backup, "ra")
        self.seen = {name: {entry_key(e) for e in self.history(name)} for name in WALLETS}
        self.seen_records = {name: {record_key(r) for r in self.wallet(name).listwallettransactions()}
                             for name in WALLETS}
        for name in WALLETS:
            self.check_sums(name, "after the copies")

        for what, row in ROWS:
            self.log(what)
            self.run_row(what, row)

        self.log("node1 and node2 restart: every history is unchanged; so it is after a rescan")
        before = {name: self.snapshot(name) for name in WALLETS}
        for index, name in ((1, "ra"), (2, "ca")):
            self.nodes[index].stop()
            self.nodes[index].start(["-wallet=" + name])
            self.connect_nodes(index, 0)
        self.sync_all()
        self.check_unchanged(before, "after a restart")
        for name in ("ra", "ca"):
            self.wallet(name).rescanblockchain()
        self.check_unchanged(before, "after a rescan")

    def mine(self):
        return self.nodes[0].generatetoaddress(1, self.key.address)[0]

    def peg_in(self, value):
        """a pegs its kept transparent coin of `value` coins in, whole, to its
        own stealth address; returns the txid."""
        a = self.wallet("a")
        txid = a.sendtoaddress(a.getnewaddress("", "zode"), value, "", "", True)
        vin = self.nodes[0].getrawtransaction(txid, True)["vin"]
        assert_true(vin and not any(i.get("iszode") for i in vin), "%s is not a peg-in of transparent coins" % txid)
        return txid

    def pay(self, payer, kind, value):
        """One payment of the row; returns (txid, the amount it brought to a
        or took from it, its fee)."""
        a, b = self.wallet("a"), self.wallet("b")
        if kind == "pegin self":
            txid = self.peg_in(value)
            fee = -mottlins(a.gettransaction(txid)["fee"])
            return txid, amount(value) - fee, fee
        if kind == "pegout self":
            # While a holds transparent coins it pays a transparent address
            # with them: they are locked for the peg-out.
            locked = [{"txid": c["txid"], "vout": c["vout"]} for c in a.listunspent(0) if "vout" in c]
            a.lockunspent(False, locked)
            try:
                txid = a.sendtoaddress(a.getnewaddress("", "bech32"), value)
            finally:
                a.lockunspent(True, locked)
            tx = self.nodes[0].getrawtransaction(txid, True)
            assert_true(all(i.get("iszode") for i in tx["vin"]), "%s is not a peg-out" % txid)
        else:
            wallet = a if payer == "a" else b
            to = b if kind == "other" else a
            txid = wallet.sendtoaddress(to.getnewaddress("", "zode"), value)
            tx = self.nodes[0].getrawtransaction(txid, True)
            assert_true(all(i.get("iszode") for i in tx["vin"]), "%s is not inside the extension block" % txid)
        fee = -mottlins((a if payer == "a" else b).gettransaction(txid)["fee"])
        return txid, amount(value), fee

    def run_row(self, what, row):
        node0, node1, node2 = self.nodes
        self.disconnect_nodes(1, 0)
        paid = [self.pay(payer, kind, value) for payer, kind, value in row["pays"]]
        self.sync_mempools([node0, node2])
        self.mine()
        self.sync_blocks([node0, node2])
        self.connect_nodes(1, 0)
        self.sync_all()
        assert_true(not node0.getrawmempool(), "%s: a payment was left out of the block" % what)

        fees = [fee for _, _, fee in paid]
        values = [value for _, value, _ in paid]
        for name, view in WALLETS.items():
            context = "%s, wallet %s (%s)" % (what, name, view)
            entries = [e for e in self.history(name) if entry_key(e) not in self.seen[name]]
            self.seen[name] |= {entry_key(e) for e in entries}
            self.expect(sorted(listed(e) for e in entries), sorted(row["entries"](view, fees, values)),
                        context + ": listtransactions", entries)
            records = [r for r in self.wallet(name).listwallettransactions()
                       if record_key(r) not in self.seen_records[name]]
            self.seen_records[name] |= {record_key(r) for r in records}
            self.expect(sorted(shown(r) for r in records), sorted(row["records"](view, fees, values)),
                        context + ": listwallettransactions", records)
            self.check_sums(name, context)

    def history(self, name):
        return self.wallet(name).listtransactions("*", 100000, 0, True)

    def balance(self, name):
        self.nodes[self.home[name]].syncwithvalidationinterfacequeue()
        mine = self.wallet(name).getbalances()["mine"]
        return sum(mottlins(mine[key]) for key in ("trusted", "untrusted_pending", "immature"))

    def check_sums(self, name, context):
        """The history's amounts, with each send's fee once per transaction,
        and the records' nets each add up to the balance."""
        total = self.balance(name)
        entries = self.history(name)
        fees = {e["txid"]: mottlins(e["fee"]) for e in entries if e["category"] == "send"}
        history = sum(mottlins(e["amount"]) for e in entries) + sum(fees.values())
        assert_true(history == total, "%s: listtransactions adds up to %d, the balance is %d" % (context, history, total))
        net = sum(mottlins(r["net"]) for r in self.wallet(name).listwallettransactions())
        assert_true(net == total, "%s: listwallettransactions adds up to %d, the balance is %d" % (context, net, total))

    def snapshot(self, name):
        wallet = self.wallet(name)
        return (sorted(entry_key(e) + (e.get("fee"),) for e in self.history(name)),
                sorted(record_key(r) + (r["amount"],) for r in wallet.listwallettransactions()),
                wallet.getbalances()["mine"])

    def check_unchanged(self, before, what):
        for name in WALLETS:
            self.check_sums(name, "%s, wallet %s" % (what, name))
            after = self.snapshot(name)
            for part, label in ((0, "listtransactions"), (1, "listwallettransactions"), (2, "getbalances")):
                assert_true(after[part] == before[name][part], "%s, wallet %s: %s changed from %s to %s" % (
                    what, name, label, before[name][part], after[part]))

    @staticmethod
    def expect(actual, expected, context, raw):
        assert_true(actual == expected, "%s: %s, expected %s (%s)" % (
            context, actual, expected, [(x.get("txid", "")[:8], x.get("category", x.get("type")), x["amount"],
                                         x.get("fee", x.get("net"))) for x in raw]))


if __name__ == "__main__":
    WalletZodeBlockHistoryTest().main()
