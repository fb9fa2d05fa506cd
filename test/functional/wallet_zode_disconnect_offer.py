#!/usr/bin/env python3
"""The wallets' transactions of a block that leaves the chain are back in
the pool at once, also after a restart, and their figures are right before
any new block.

One block holds three payments: w pays v 8 inside the extension block, v
pays w 3 inside it, and w pegs 5 out to a transparent address of v. When
"invalidateblock" takes the block away, the node puts back in its pool what
it can of the block's transactions; after a restart it cannot put back any
of these (it keeps a mined transaction's extension-block part only in
memory), and each wallet offers its own to the pool. Both without and
after a restart, all three are in the pool and "getbalances" of each wallet
is what it was while they waited there before the block: w's sends and v's
send trusted (their change), what each is paid pending (the peg-out's
payout, a coin only once mined, too).

A deep invalidation: the node puts back only what the first 10 blocks it
takes away held, and drops from its pool what spends the rest; each
wallet offers its own transactions once the chain stops moving. w's 24
sends inside the extension block, in lines of sends each spending the
change of one before (the longest at least half of them, at most the 25
the pool takes of one line), 2 a block over 12 blocks, then 1 a block over
the lowest 24 of 30 blocks: all 24 are back in the pool, and both wallets' figures are what the chain and the pool hold
("getbalances", the coins listed, the history), before any new block. Each
transaction is offered once, and again at most once for each of its parents
among them ("Submitting wtx" lines counted): a cost that grows with what is
offered, whatever the depth.

After a restart (the node then puts back no extension-block part), 5
blocks of payments between two wallets, each spending what the other paid
it the block before, leave the chain: each wallet offers its own, the
other's parents are not back yet when it does, and yet all are back in the
pool with the figures exact. And a payee on another node, both nodes
restarted and both invalidating: what the payer offers is relayed, so the
payee shows it pending before any new block.

The payer's node may leave the blocks first: it relays the payments while
the payee's node still holds them confirmed, which refuses them (it
spent their inputs) or does not ask for them (it connected their block
lately), and is not told of them again. Once it leaves the blocks too, it
puts back in its pool what it can rebuild; not an extension-block part of
a block connected before its restart, nor of a block whose transactions it
never had in its pool. It then takes the refused ones again, a child once
its parent is back, and asks for the others: the payments (a line of two
payments inside the extension block and a peg-in) are in its pool and the
payee shows them pending, before any new block. So too a transparent
payment under ten more blocks, which the payee's node does not put back
itself, whose coins it read after a restart: it refuses the payer's copy
as one the chain holds, and asks for it again once it leaves the block.

Amounts are Python integers of mottlins, which do not wrap."""

import re

from test_framework.framework import NodeTestFramework
from test_framework.util import assert_equal, assert_true, wait_until
from test_framework.wallet_ledger import Ledger, check_wallet, settle
from test_framework.zode import COIN, TestKey, ZodeTool, activate_zode, mottlins

W, V = "w", "v"


def lines_of(decoded):
    """(the number of transactions in the longest line, the number of
    parent links) among the decoded transactions, given in the order they
    were sent (parents first): a link is a transaction spending an output of
    another of them."""
    creator = {o["output_id"]: tx["txid"] for tx in decoded for o in tx["vout"] if o["iszode"]}
    length = {}
    links = 0
    for tx in decoded:
        parents = {creator[i["output_id"]] for i in tx["vin"] if i["iszode"] and i["output_id"] in creator}
        links += len(parents)
        length[tx["txid"]] = 1 + max((length[parent] for parent in parents), default=0)
    return max(length.values()), links


class WalletZodeDisconnectOfferTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 2

    def setup_network(self):
        # node1 joins only for the payee on another node.
        self.start_nodes()

    def run_test(self):
        node = self.nodes[0]
        self.key = TestKey(node, "wallet_zode_disconnect_offer key")
        for name in (W, V):
            node.createwallet(name)
        w, v = node.wallet(W), node.wallet(V)
        activate_zode(node, self.key, ZodeTool(self.bindir, self.options.timeout_factor),
                      seed="wallet_zode_disconnect_offer", change=w.getnewaddress("", "bech32"))
        self.log("w pegs in and pays v 100 inside the extension block")
        w.sendtoaddress(w.getnewaddress("", "zode"), 1000)
        self.mine()
        w.sendtoaddress(v.getnewaddress("", "zode"), 100)
        self.mine()
        before = {name: self.balances(name) for name in (W, V)}

        self.log("w pays v 8, v pays w 3, w pegs 5 out to v: all three in the pool")
        sends = [w.sendtoaddress(v.getnewaddress("", "zode"), 8), v.sendtoaddress(w.getnewaddress("", "zode"), 3)]
        # w's transparent coins are locked: the payment is a peg-out.
        locked = [{"txid": c["txid"], "vout": c["vout"]} for c in w.listunspent(0) if "vout" in c]
        w.lockunspent(False, locked)
        sends.append(w.sendtoaddress(v.getnewaddress("", "bech32"), 5))
        w.lockunspent(True, locked)
        assert_equal(sorted(node.getrawmempool()), sorted(sends))
        fees = [-mottlins(wallet.gettransaction(txid)["fee"]) for wallet, txid in zip((w, v, w), sends)]
        # (trusted, untrusted_pending, immature) while the three wait.
        waiting = {
            W: (before[W][0] - 8 * COIN - fees[0] - 5 * COIN - fees[2], 3 * COIN, 0),
            V: (before[V][0] - 3 * COIN - fees[1], 8 * COIN + 5 * COIN, 0),
        }
        self.expect("in the pool", waiting)
        block = self.mine()[0]

        for restart in (False, True):
            when = "after a restart" if restart else "without a restart"
            if restart:
                node.stop()
                node.start(["-wallet=" + W, "-wallet=" + V])
            self.log("the block leaves the chain %s: the three are back in the pool, the figures as they were "
                     "there, before any new block" % when)
            node.invalidateblock(block)
            self.expect("block gone %s" % when, waiting)
            assert_equal((when, sorted(node.getrawmempool())), (when, sorted(sends)))
            node.reconsiderblock(block)
            assert_equal(node.getbestblockhash(), block)

        self.deep_invalidation(depth=12, per_block=2, blocks_with_sends=12)
        self.deep_invalidation(depth=30, per_block=1, blocks_with_sends=24)
        self.two_wallets_after_restart()
        self.payee_on_another_node()
        self.payer_leaves_first()

    # -- deep invalidations and restarts -------------------------------------
    def ledger(self, families):
        """A ledger of the wallets `families` (name -> family) from what
        they hold now."""
        ledger = Ledger()
        node = self.nodes[0]
        node.syncwithvalidationinterfacequeue()
        ledger.start = {}
        for name, family in families.items():
            mine = node.wallet(name).getbalances()["mine"]
            ledger.start[family] = sum(mottlins(mine[k]) for k in ("trusted", "untrusted_pending", "immature"))
        return ledger

    def check(self, what, node, ledger, families):
        for name, family in families.items():
            check_wallet("%s, wallet %s" % (what, name), node, node.wallet(name), ledger.value(family, node),
                         ledger.payouts_to_come(family, node))

    def offers(self, node, start, name):
        return node.read_debug_log(start).count("[%s] Submitting wtx " % name)

    def count_offers(self, what, offered, sends, links):
        """Each transaction is offered once, and again at most once for each
        of its parents among them (when that parent enters the pool): a
        cost that grows with what is offered, not with the depth."""
        self.log("%s: %d offers for %d transactions with %d parent links" % (what, offered, len(sends), links))
        assert_true(offered <= len(sends) + links,
                    "%s: %d offers for %d transactions with %d parent links" % (what, offered, len(sends), links))

    def deep_invalidation(self, depth, per_block, blocks_with_sends):
        node = self.nodes[0]
        self.log("w's %d sends in the lowest %d of %d blocks; the %d blocks leave the chain: all are back "
                 "in the pool, the figures exact, offers counted"
                 % (per_block * blocks_with_sends, blocks_with_sends, depth, depth))
        families = {W: W, V: V}
        ledger = self.ledger(families)
        w, v = node.wallet(W), node.wallet(V)
        first = node.getblockcount() + 1
        sends = []
        for height in range(depth):
            if height < blocks_with_sends:
                for _ in range(per_block):
                    sends.append(ledger.pay(node, W, w, v.getnewaddress("", "zode"), 1, V))
            self.mine()
        # Lines of sends each spending the change of one before, the longest
        # reaching below the 10 blocks the node puts back and at most as long
        # as the pool takes (25 transactions).
        longest, links = lines_of([node.decoderawtransaction(w.gettransaction(txid)["hex"]) for txid in sends])
        assert_true(blocks_with_sends * per_block // 2 <= longest <= 25, "longest line of sends: %d" % longest)

        gone = node.getblockhash(first)
        start = node.debug_log_size()
        node.invalidateblock(gone)
        settle(node, self.options.timeout_factor)
        what = "%d blocks gone" % depth
        assert_equal((what, sorted(set(sends) - set(node.getrawmempool()))), (what, []))
        self.check(what, node, ledger, families)
        self.count_offers(what, self.offers(node, start, W), sends, links)
        node.reconsiderblock(gone)
        settle(node, self.options.timeout_factor)
        self.check(what + ", then back", node, ledger, families)

    def restart(self, index, wallets, extra_args=()):
        node = self.nodes[index]
        node.stop()
        node.start(["-wallet=" + name for name in wallets] + list(extra_args))

    def two_wallets_after_restart(self):
        node = self.nodes[0]
        self.log("after a restart, 5 blocks of payments between two wallets, each spending what the other paid it "
                 "the block before, leave the chain: all are back in the pool, the figures exact")
        for name in ("w2", "v2"):
            node.createwallet(name)
        w2, v2 = node.wallet("w2"), node.wallet("v2")
        node.wallet(W).sendtoaddress(w2.getnewaddress("", "zode"), 1000)
        self.mine()
        families = {"w2": "w2", "v2": "v2"}
        ledger = self.ledger(families)
        # Each payment is more than the payer holds without what the other
        # paid it the block before; each payer then pays itself 1 out of the
        # change.
        rounds = [("w2", "v2", 500), ("v2", "w2", 490), ("w2", "v2", 980), ("v2", "w2", 985), ("w2", "v2", 990)]
        sends = []
        first = node.getblockcount() + 1
        for payer, payee, amount in rounds:
            wallet = node.wallet(payer)
            paid = ledger.pay(node, payer, wallet, node.wallet(payee).getnewaddress("", "zode"), amount, payee)
            own = ledger.pay(node, payer, wallet, wallet.getnewaddress("", "zode"), 1, payer)
            sends += [paid, own]
            self.mine()
        payers = [payer for payer, _, _ in rounds for _ in range(2)]
        decoded = {txid: node.decoderawtransaction(node.wallet(payer).gettransaction(txid)["hex"])
                   for txid, payer in zip(sends, payers)}
        for before, after in zip(sends[0::2], sends[2::2]):
            created = {o["output_id"] for o in decoded[before]["vout"] if o["iszode"]}
            spent = {i["output_id"] for i in decoded[after]["vin"] if i["iszode"]}
            assert_true(created & spent, "%s does not spend what %s paid" % (after, before))
        _, links = lines_of([decoded[txid] for txid in sends])

        self.restart(0, [W, V, "w2", "v2"])
        gone = node.getblockhash(first)
        start = node.debug_log_size()
        node.invalidateblock(gone)
        settle(node, self.options.timeout_factor)
        what = "5 blocks of two wallets gone after a restart"
        assert_equal((what, sorted(set(sends) - set(node.getrawmempool()))), (what, []))
        self.check(what, node, ledger, families)
        self.count_offers(what, sum(self.offers(node, start, name) for name in families), sends, links)
        node.reconsiderblock(gone)
        settle(node, self.options.timeout_factor)
        self.check(what + ", then back", node, ledger, families)

    def payee_on_another_node(self):
        node0, node1 = self.nodes
        self.log("a payee on another node, both nodes restarted: what the payer offers back is relayed, and the "
                 "payee shows it pending before any new block")
        self.connect_nodes(0, 1)
        self.sync_blocks()
        node1.createwallet("p")
        p = node1.wallet("p")
        w = node0.wallet(W)
        first = node0.getblockcount() + 1
        payments = []
        for amount in (7, 6, 3):
            payments.append(w.sendtoaddress(p.getnewaddress("", "zode"), amount))
            self.mine()
        self.sync_blocks()
        node1.syncwithvalidationinterfacequeue()
        assert_equal(p.getbalances()["mine"]["trusted"], 16)

        self.restart(0, [W, V, "w2", "v2"])
        self.restart(1, ["p"])
        self.connect_nodes(0, 1)
        p = node1.wallet("p")
        # The payee's node first: the payments then reach a pool that takes them.
        gone = node0.getblockhash(first)
        node1.invalidateblock(gone)
        node0.invalidateblock(gone)
        wait_until(lambda: set(payments) <= set(node1.getrawmempool()), timeout=60 * self.options.timeout_factor,
                   what="node1 to have the payments back in its pool")
        node1.syncwithvalidationinterfacequeue()
        mine = p.getbalances()["mine"]
        assert_equal((mine["trusted"], mine["untrusted_pending"], mine["immature"]), (0, 16, 0))
        for node in (node1, node0):
            node.reconsiderblock(gone)
        self.sync_blocks()

    def payer_leaves_first(self):
        node0, node1 = self.nodes
        self.log("the payer's node leaves the blocks first, and relays the payments while the payee's node holds "
                 "them confirmed: the payee's node has them back once it leaves the blocks too")
        # Wallets of transparent coins only, for a peg-in each: peg-outs,
        # whose payouts mature after a few blocks.
        pegging = ["t1", "t2", "t3"]
        for name in pegging:
            node0.createwallet(name)
            node0.wallet(W).sendtoaddress(node0.wallet(name).getnewaddress("", "bech32"), 50)
        self.mine(6)
        for name in pegging:
            assert_equal(node0.wallet(name).getbalances()["mine"]["trusted"], 50)
        self.sync_blocks()
        wallets0 = [W, V, "w2", "v2"] + pegging
        # node1 says which announcements it took and what it refused (from
        # its restart in the first case on).
        told_args = ["-debug=net", "-debug=mempoolrej"]

        def line_and_pegin(pegger, p):
            """A peg-in of transparent coins (in the lower block: made at a
            lower tip, it would not be final there), and two payments inside
            the extension block, the second spending the change of the
            first: 11 coins pending for p."""
            payee = [p.getnewaddress("", "zode") for _ in range(3)]
            payments = [node0.wallet(pegger).sendtoaddress(payee[0], 2), node0.wallet(W).sendtoaddress(payee[1], 5)]
            self.mine()
            payments.append(node0.wallet(W).sendtoaddress(payee[2], 4))
            self.mine()
            return payments, 11

        def transparent_under_ten(pegger, p):
            """A transparent payment of 3 under ten more blocks: the node
            puts back only what the first ten blocks it takes away held."""
            payments = [node0.wallet(pegger).sendtoaddress(p.getnewaddress("", "bech32"), 3)]
            self.mine(11)
            return payments, 3

        # (what, payments, whether both nodes restart once the blocks are
        # in, whether the payee's node then reads the payments' coins)
        cases = (("blocks connected before the payee's node restarted", line_and_pegin, True, False),
                 ("blocks the payee's node connected while cut off from the payer's", line_and_pegin, False, False),
                 # The coins in memory again: the payment is refused as one
                 # the chain holds (not kept as an orphan, as when its
                 # outputs are not in memory).
                 ("a transparent payment 11 blocks deep, its coin read after the payee's node restarted",
                  transparent_under_ten, True, True))
        for (what, make, restart, read_coins), pegger in zip(cases, pegging):
            self.log(what)
            if not restart:
                self.disconnect_nodes(0, 1)
            p = node1.wallet("p")
            first = node0.getblockcount() + 1
            payments, pending = make(pegger, p)
            if restart:
                self.sync_blocks()
                self.restart(0, wallets0)
                self.restart(1, ["p"], told_args)
                p = node1.wallet("p")
            if read_coins:
                for txid in payments:
                    tx = node1.getrawtransaction(txid, True, node1.getblockhash(first))
                    for out in tx["vout"]:
                        assert_true(node1.gettxout(txid, out["n"]) is not None, "%s:%d is spent" % (txid, out["n"]))
            self.connect_nodes(0, 1)
            self.sync_blocks()
            node1.syncwithvalidationinterfacequeue()
            assert_equal((what, p.getbalances()["mine"]["untrusted_pending"]), (what, 0))

            gone = node0.getblockhash(first)
            start = node1.debug_log_size()
            node0.invalidateblock(gone)
            wait_until(lambda: set(payments) <= set(node0.getrawmempool()), timeout=60 * self.options.timeout_factor,
                       what="node0 to have the payments back in its pool")
            wtxids = {txid: node0.getmempoolentry(txid)["wtxid"] for txid in payments}

            def told():
                log = node1.read_debug_log(start)
                return all(("got inv: wtx %s  have" % wtxid) in log or ("%s from peer=" % txid) in log
                           for txid, wtxid in wtxids.items())
            wait_until(told, timeout=60 * self.options.timeout_factor,
                       what="node1 to refuse the payments or take their announcements as of what it holds")
            if read_coins:
                log = node1.read_debug_log(start)
                assert_true(all(re.search("%s from peer=[0-9]+ was not accepted: txn-already-known" % txid, log)
                                for txid in payments),
                            "%s: node1 did not refuse the payments as ones the chain holds" % what)
            node1.invalidateblock(gone)
            wait_until(lambda: set(payments) <= set(node1.getrawmempool()), timeout=60 * self.options.timeout_factor,
                       what="node1 to have the payments back in its pool (%s)" % what)
            node1.syncwithvalidationinterfacequeue()
            assert_equal((what, p.getbalances()["mine"]["untrusted_pending"]), (what, pending))
            for node in (node1, node0):
                node.reconsiderblock(gone)
            self.sync_blocks()

    def mine(self, count=1):
        return self.nodes[0].generatetoaddress(count, self.key.address)

    def balances(self, name):
        """(trusted, untrusted_pending, immature) of a wallet, in mottlins,
        once it has heard of everything the node did: what the wallets offer
        to the pool while they hear of a block is heard of after it, so the
        queue is waited for twice."""
        node = self.nodes[0]
        node.syncwithvalidationinterfacequeue()
        node.syncwithvalidationinterfacequeue()
        mine = node.wallet(name).getbalances()["mine"]
        return tuple(mottlins(mine[key]) for key in ("trusted", "untrusted_pending", "immature"))

    def expect(self, what, figures):
        for name, expected in figures.items():
            assert_equal((what, name, self.balances(name)), (what, name, expected))


if __name__ == "__main__":
    WalletZodeDisconnectOfferTest().main()
