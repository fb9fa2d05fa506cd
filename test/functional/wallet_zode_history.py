#!/usr/bin/env python3
"""The history of payments across the extension block, in two wallets of one
node mined past activation. Wallet a pegs its only coin in (the change stays
in the extension block), sends inside the extension block to itself and to
wallet b, and pegs out to itself and to b; then, while b is unloaded, sends
to b inside the extension block and pegs out to b, so that b finds both in
blocks when it loads again.

After each payment is mined, in each wallet, "listtransactions", the
"details" of "gettransaction" and "listsinceblock" list it once: one "send"
entry in the paying wallet and one received entry in the receiving wallet
(a wallet paying itself has both). A peg-out the receiving wallet saw in its
pool is a "receive" with the peg-out transaction, not listed again with the
block's integrating transaction that pays it out; one it found only in the
block is that transaction's output, "immature", then "hogex". The amounts
listed for a payment, with the paying wallet's fee, add up to the change of
the wallet's balance: "trusted" + "untrusted_pending" + "immature" of
"getbalances", as a pegged-out coin is immature for 6 blocks; when the coins
mature the entries stay and the whole history still adds up to the balance.
The history the graphical program shows ("listwallettransactions": the
records of the history table, built by the same code) shows each payment in
as many transactions, with the same net amount. Sums are Python integers of
mottlins, which do not wrap.

Also: "sendmany" to two transparent addresses while only extension-block
coins could pay refuses with a text naming the extension block and
"sendtoaddress", not "Insufficient funds"; a sum the wallet does not hold
still gets "Insufficient funds"."""

from decimal import Decimal

from test_framework.framework import NodeTestFramework
from test_framework.rpc import RPCError
from test_framework.rpc_util import P2WSH_OP_TRUE, op_true_address, spend_op_true, supply_coin
from test_framework.util import assert_equal, assert_raises_rpc_error, assert_true
from test_framework.zode import COIN, mottlins

ACTIVATION = 432
FUNDS = 100 * COIN
FEE = 100000
PEGOUT_MATURITY = 6
EXTENSION_ONLY = ("The coins that can pay this are in the extension block, from which a transaction pays one "
                  "transparent address (a peg-out): send to each address in a transaction of its own, e.g. with "
                  "sendtoaddress")


def assert_same(actual, expected, context):
    assert_true(actual == expected, "%r != %r: %s" % (actual, expected, context))


def entry_key(entry):
    """What tells one history entry from another, whatever its depth (a
    received entry's category changes as its coin matures)."""
    kind = "send" if entry["category"] == "send" else "received"
    return (entry["txid"], kind, entry.get("vout"), entry.get("zode_out"), entry["amount"])


def listed_sum(entries):
    """The amounts of history entries plus, once per transaction that sent,
    its fee, in mottlins."""
    total = sum(mottlins(e["amount"]) for e in entries)
    fees = {e["txid"]: mottlins(e["fee"]) for e in entries if e["category"] == "send"}
    return total + sum(fees.values())


class WalletZodeHistoryTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.extra_args = [["-keypool=10"]]

    def run_test(self):
        self.node = self.nodes[0]
        self.node.createwallet("a")
        self.node.createwallet("b")
        self.wallets = {"a": self.node.wallet("a"), "b": self.node.wallet("b")}
        self.a, self.b = self.wallets["a"], self.wallets["b"]
        self.mine_to = op_true_address(self.node)
        # What each wallet's history listed, and its balance, before the
        # payment at hand.
        self.seen = {name: set() for name in self.wallets}
        self.last_balance = {}

        self.fund_a()
        a_stealth = self.a.getnewaddress("", "zode")
        b_stealth = self.b.getnewaddress("", "zode")
        self.pay("a peg-in of a's only coin", self.a, a_stealth, 60, sends={"a": 1}, receipts={"a": 1})
        self.extension_only_refusal()
        self.pay("a send inside the extension block to a", self.a, self.a.getnewaddress("", "zode"), 5,
                 sends={"a": 1}, receipts={"a": 1})
        self.pay("a send inside the extension block to b", self.a, b_stealth, 4, sends={"a": 1}, receipts={"b": 1})
        self.pay("a peg-out to a", self.a, self.a.getnewaddress("", "bech32"), 3, sends={"a": 1}, receipts={"a": 1})
        self.pay("a peg-out to b", self.a, self.b.getnewaddress("", "bech32"), 2, sends={"a": 1}, receipts={"b": 1})

        # b learns of the next two only from the blocks that carry them: a
        # coin of its own in the extension block, and the integrating
        # transaction's output that pays its peg-out.
        b_transparent = self.b.getnewaddress("", "bech32")
        self.pay("a send to b found in a block", self.a, b_stealth, Decimal("1.5"), sends={"a": 1},
                 receipts={"b": 1}, b_unloaded=True)
        self.pay("a peg-out to b found in a block", self.a, b_transparent, Decimal("2.5"), sends={"a": 1},
                 receipts={"b": 1}, b_unloaded=True, received_as="immature")
        self.matured()

    def fund_a(self):
        self.log("wallet a gets one coin from the supply; the chain climbs to the block before activation")
        supply_block = self.node.generatetoaddress(1, self.mine_to)[0]
        self.node.generatetoaddress(100, self.mine_to)
        supply, rest = supply_coin(self.node, supply_block)
        script = bytes.fromhex(self.a.getaddressinfo(self.a.getnewaddress())["scriptPubKey"])
        _, raw = spend_op_true([supply], [(script, FUNDS), (P2WSH_OP_TRUE, rest - FUNDS - FEE)])
        self.node.sendrawtransaction(raw)
        self.node.generatetoaddress(ACTIVATION - 1 - self.node.getblockcount(), self.mine_to)
        for name, wallet in self.wallets.items():
            self.seen[name] = {entry_key(e) for e in wallet.listtransactions("*", 10000)}
            self.last_balance[name] = self.balance(wallet)

    def balance(self, wallet):
        mine = wallet.getbalances()["mine"]
        return sum(mottlins(mine[key]) for key in ("trusted", "untrusted_pending", "immature"))

    def pay(self, what, payer, address, amount, *, sends, receipts, b_unloaded=False, received_as="receive"):
        self.log(what)
        tip = self.node.getbestblockhash()
        if b_unloaded:
            self.node.unloadwallet("b")
        txid = payer.sendtoaddress(address, amount)
        block = self.node.generatetoaddress(1, self.mine_to)[0]
        if b_unloaded:
            self.node.loadwallet("b")
        hogex = self.node.getblock(block)["tx"][-1]
        for name, wallet in self.wallets.items():
            self.check_payment(what, name, wallet, tip, {txid, hogex}, sends.get(name, 0), receipts.get(name, 0),
                               received_as)

    def check_payment(self, what, name, wallet, tip, txids, sends, receipts, received_as):
        balance = self.balance(wallet)
        delta = balance - self.last_balance[name]
        self.last_balance[name] = balance
        listed = [e for e in wallet.listtransactions("*", 10000) if entry_key(e) not in self.seen[name]]
        self.seen[name] |= {entry_key(e) for e in listed}
        flow_txids = txids | {e["txid"] for e in listed}
        details = []
        for txid in sorted(flow_txids):
            try:
                details += [dict(d, txid=txid) for d in wallet.gettransaction(txid)["details"]]
            except RPCError as error:
                assert_equal(error.code, -5)
        since = wallet.listsinceblock(tip)["transactions"]
        for source, entries in (("listtransactions", listed), ("gettransaction", details),
                                ("listsinceblock", since)):
            context = "%s: %s of wallet %s: %s" % (what, source, name, entries)
            categories = [e["category"] for e in entries]
            assert_same((categories.count("send"), categories.count(received_as)), (sends, receipts), context)
            assert_same(len(entries), sends + receipts, context)
            assert_same(listed_sum(entries), delta, context)

        # The graphical history's records of the same transactions.
        records = [r for r in wallet.listwallettransactions() if r["txid"] in flow_txids]
        context = "%s: records of wallet %s: %s" % (what, name, records)
        assert_same(len(records), len({e["txid"] for e in listed}), context)
        assert_same(sum(mottlins(r["net"]) for r in records), delta, context)

    def extension_only_refusal(self):
        self.log("sendmany to two transparent addresses from extension-block coins only")
        assert_equal([u for u in self.a.listunspent(0) if "vout" in u], [])
        total = self.balance(self.a)
        assert_true(total > 2 * COIN, "a holds %d" % total)
        to = {self.b.getnewaddress("", "bech32"): 1, self.b.getnewaddress("", "legacy"): 1}
        assert_raises_rpc_error(-6, EXTENSION_ONLY, self.a.sendmany, "", to)
        # More than the wallet holds is still missing money.
        too_much = {address: Decimal(total) / COIN for address in to}
        assert_raises_rpc_error(-6, "Insufficient funds", self.a.sendmany, "", too_much)
        assert_equal(self.node.getrawmempool(), [])
        assert_equal(self.balance(self.a), total)

    def matured(self):
        self.log("the pegged-out coins mature; every wallet's whole history adds up to its balance")
        self.node.generatetoaddress(PEGOUT_MATURITY, self.mine_to)
        for name, wallet in self.wallets.items():
            mine = wallet.getbalances()["mine"]
            assert_equal(mine["immature"], Decimal(0))
            everything = wallet.listtransactions("*", 10000)
            # The same entries as before, at other depths.
            assert_equal({entry_key(e) for e in everything}, self.seen[name])
            # Only the peg-out b found in a block is listed with the
            # integrating transaction that paid it out.
            categories = [e["category"] for e in everything]
            assert_same((categories.count("immature"), categories.count("hogex")), (0, int(name == "b")), everything)
            assert_equal(listed_sum(everything), self.balance(wallet))
            assert_equal(sum(mottlins(r["net"]) for r in wallet.listwallettransactions()), self.balance(wallet))


if __name__ == "__main__":
    WalletZodeHistoryTest().main()
