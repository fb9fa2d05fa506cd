#!/usr/bin/env python3
"""A wallet's figures and what it offers the pool while the chain moves back
and forth, on three nodes: wallet w on node0 pays wallet v on node1; node2
holds the miner's wallet m, which holds the rest of the supply. Every block
after the set-up is mined to a key no wallet holds.

At every step below, once each node's pool has settled, w and v hold what
the chain and the pool of their node hold (the balances, the coins listed
and the history: test_framework.wallet_ledger.check_wallet).

Sends made non-final by an invalidation: w pays v 5 (mined), then 1 and 2
(in the pool), each of the last two out of a confirmed coin of its own (4
million and 1 million coins). The wallet sets a send's lock time to the tip
it was made at, so when all three nodes take away the last two blocks the
three sends are not final at the shorter chain: no pool holds them, and no
block. Their coins are then w's again (also after node0 restarts), until
the blocks on the shorter chain reach their lock times and w's offer puts
them back in every pool.

Sends deeper than the pool puts back: w pays v (4, 2 and 1 sends a block,
one of them inside the extension block over 12 and 20 blocks, none over 50
blocks) over 12, 20 and 50 blocks, which all three
nodes then take away. A node puts back in its pool only what the first 10
blocks it takes away held, and what it does put back and the rest are
mostly not final at the shorter chain. After the invalidation and after
each block mined on the shorter chain, every send that the next block can
take (final there, its parents on the chain or taken too) is in every pool,
relayed by w's offer; w offers each send at most once, and again once for
each of its parents among the sends ("Submitting wtx" lines counted): a cost
that grows with what is offered, not with the depth. The same when the
invalidated blocks are taken back ("reconsiderblock"): then w offers
nothing at all, the blocks hold every send.

The wallet's own older branch: node0, cut off, mines 12 blocks of w's
sends; nodes 1 and 2 mine 13 with v's payments to w. Joined, node0 takes
the longer branch and w sends again, once out of v's payment alone. When
node0 invalidates the longer branch's top 5 blocks, it goes back to its own
branch, where that send is not final (its pool drops it); when it takes the
5 blocks back, nothing but w's offer puts the send back in its pool. After
each step no unconfirmed transaction of w's outside node0's pool is one the
pool would take ("testmempoolaccept").

Amounts are Python integers of mottlins, which do not wrap."""

from decimal import Decimal

from test_framework.framework import NodeTestFramework
from test_framework.util import assert_equal, assert_true, wait_until
from test_framework.wallet_ledger import ACTIVATION, ChainView, Ledger, check_wallet, settle
from test_framework.zode import COIN, TestKey, mottlins

W, V = "w", "v"
SEQUENCE_FINAL = 0xffffffff


class Sends:
    """The sends of one case, parents first, with what tells whether a pool
    can take each at a node's tip: its lock time, its inputs' sequences and
    its parents among them."""

    def __init__(self):
        self.txids = []
        self.decoded = {}
        self.creator = {}
        self.parents = {}

    def add(self, node, wallet, txid):
        tx = node.decoderawtransaction(wallet.gettransaction(txid)["hex"])
        parents = set()
        for vin in tx["vin"]:
            key = vin["output_id"] if vin.get("iszode") else (vin.get("txid"), vin.get("vout"))
            if key in self.creator:
                parents.add(self.creator[key])
        for vout in tx["vout"]:
            self.creator[vout["output_id"] if vout.get("iszode") else (txid, vout["n"])] = txid
        self.txids.append(txid)
        self.decoded[txid] = tx
        self.parents[txid] = parents
        return txid

    def links(self):
        return sum(len(p) for p in self.parents.values())

    def final_at(self, txid, tip):
        """Whether the block after `tip` may hold the transaction."""
        tx = self.decoded[txid]
        sequences = [vin["sequence"] for vin in tx["vin"] if not vin.get("iszode")]
        return tx["locktime"] < tip + 1 or all(s == SEQUENCE_FINAL for s in sequences)

    def poolable(self, node, on_chain):
        """The sends the node's pool can hold at its tip: not on its chain,
        final at the next block, each parent on the chain or poolable."""
        tip = node.getblockcount()
        poolable = set()
        for txid in self.txids:
            if txid in on_chain or not self.final_at(txid, tip):
                continue
            if all(parent in on_chain or parent in poolable for parent in self.parents[txid]):
                poolable.add(txid)
        return poolable


class WalletChainMovesTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 3
        # Announcements to peers at once rather than in batches at random
        # times: the pools are checked after every block.
        self.extra_args = [["-whitelist=noban@127.0.0.1"]] * 3

    def setup_network(self):
        self.start_nodes()
        self.connect_nodes(0, 1)
        self.connect_nodes(1, 2)
        self.connect_nodes(2, 0)

    def run_test(self):
        node0, node1, node2 = self.nodes
        self.key = TestKey(node0, "wallet_chain_moves key")
        # Blocks on a shorter chain go to another key: a block like one
        # taken away would be that block, which the nodes hold invalid.
        self.other_key = TestKey(node0, "wallet_chain_moves other key")
        node0.createwallet(W)
        node1.createwallet(V)
        node2.createwallet("m")
        m = node2.wallet("m")
        self.log("m mines the supply and pegs in for the first extension block; w gets 20 million coins")
        node2.generatetoaddress(ACTIVATION - 1, m.getnewaddress("", "bech32"))
        w = node0.wallet(W)
        m.sendtoaddress(w.getnewaddress("", "bech32"), 20000000)
        m.sendtoaddress(m.getnewaddress("", "zode"), 1000000)
        self.sync_mempools()
        self.mine()
        assert_equal(node2.getblockcount(), ACTIVATION)
        self.sync_blocks()

        self.ledger = Ledger()
        self.views = {}
        self.home = {W: 0, V: 1}
        self.ledger.start = {}
        for name, index in self.home.items():
            mine = self.nodes[index].wallet(name).getbalances()["mine"]
            self.ledger.start[name] = sum(mottlins(mine[k]) for k in ("trusted", "untrusted_pending", "immature"))

        self.non_final_sends()
        # (node0 restarted meanwhile)
        w = node0.wallet(W)
        # w's coins inside the extension block, for sends there.
        m.sendtoaddress(w.getnewaddress("", "zode"), 100000)
        self.sync_mempools()
        self.mine()
        self.ledger.start[W] += 100000 * COIN
        self.check("w paid inside the extension block")
        for depth, per_block, inside in ((12, 3, 1), (20, 1, 1), (50, 1, 0)):
            self.deep_sends(depth, per_block, inside)
        self.own_older_branch()

    # -- helpers --------------------------------------------------------------
    def mine(self, count=1, key=None):
        hashes = self.nodes[0].generatetoaddress(count, (key or self.key).address)
        self.sync_blocks()
        return hashes

    def pay(self, address, amount):
        return self.ledger.pay(self.nodes[0], W, self.nodes[0].wallet(W), address, amount, V)

    def check(self, what):
        for node in self.nodes:
            settle(node, self.options.timeout_factor)
        for name, index in self.home.items():
            node = self.nodes[index]
            check_wallet("%s, wallet %s" % (what, name), node, node.wallet(name), self.ledger.value(name, node),
                         self.ledger.payouts_to_come(name, node))

    def invalidate(self, block):
        """All three nodes take `block` and the blocks above it away, the
        payer's node last (it relays what w offers once it has)."""
        for node in (self.nodes[2], self.nodes[1], self.nodes[0]):
            node.invalidateblock(block)
        assert_equal(len({node.getbestblockhash() for node in self.nodes}), 1)

    def expect_poolable(self, what, sends):
        """Every send a pool can take at its node's tip is in it (relayed to
        the nodes other than the payer's)."""
        for node in self.nodes:
            expected = sends.poolable(node, self.chain_ids(node))
            wait_until(lambda: expected <= set(node.getrawmempool()), timeout=60 * self.options.timeout_factor,
                       what="%s: node%d's pool to hold the %d sends it can take (it lacks %s)"
                       % (what, node.index, len(expected), sorted(expected - set(node.getrawmempool()))))

    def chain_ids(self, node):
        return self.views.setdefault(node.index, ChainView()).ids(node)

    def pay_many(self, amounts):
        """w pays v the amounts in one transaction; returns its id."""
        node0 = self.nodes[0]
        v = self.nodes[1].wallet(V)
        txid = node0.wallet(W).sendmany("", {v.getnewaddress("", "bech32"): amount for amount in amounts})
        fee = mottlins(node0.getmempoolentry(txid)["fees"]["base"])
        paid = sum(mottlins(amount) for amount in amounts)
        self.ledger.payments.append((txid, {W: -paid - fee, V: paid}))
        return txid

    def expect_none_left_out(self, what):
        """No unconfirmed transaction of w's outside node0's pool is one the
        pool would take ("testmempoolaccept")."""
        node0 = self.nodes[0]
        w = node0.wallet(W)
        settle(node0, self.options.timeout_factor)
        pool = set(node0.getrawmempool())
        waiting = {e["txid"] for e in w.listtransactions("*", 100000, 0, True)
                   if e["confirmations"] == 0 and not e.get("abandoned", False) and e["txid"] not in pool}
        taken = [txid for txid in sorted(waiting)
                 if node0.testmempoolaccept([w.gettransaction(txid)["hex"]])[0]["allowed"]]
        assert_equal((what, "taken by node0's pool but not there", taken), (what, "taken by node0's pool but not there", []))

    def offers(self, start):
        return self.nodes[0].read_debug_log(start).count("[%s] Submitting wtx " % W)

    # -- sends made non-final by an invalidation --------------------------------
    def non_final_sends(self):
        node0 = self.nodes[0]
        w, v = node0.wallet(W), self.nodes[1].wallet(V)
        self.log("w pays v 5 (mined), then 1 and 2 out of confirmed coins of its own; the last two blocks go: "
                 "none of the three is final at the shorter chain")
        amounts = (4000000, 1000000)
        txid = w.sendmany("", {w.getnewaddress("", "bech32"): amount for amount in amounts})
        self.ledger.payments.append((txid, {W: -mottlins(node0.getmempoolentry(txid)["fees"]["base"])}))
        vout = w.gettransaction(txid, False, True)["decoded"]["vout"]
        coins = [{"txid": txid, "vout": [o["n"] for o in vout if o["value"] == amount][0]} for amount in amounts]
        self.mine()
        self.mine()
        self.check("coins of 4 and 1 million confirmed")
        w.lockunspent(False, coins)
        first = node0.getblockhash(node0.getblockcount())
        sends = [self.pay(v.getnewaddress("", "bech32"), 5)]
        w.lockunspent(True)
        self.mine()
        self.check("5 paid and mined")
        # Each of the next two out of one of the coins alone.
        for coin, amount in zip(coins, (1, 2)):
            others = [{"txid": u["txid"], "vout": u["vout"]} for u in w.listunspent(0) if "vout" in u]
            w.lockunspent(False, [c for c in others if c != coin])
            sends.append(self.pay(v.getnewaddress("", "bech32"), amount))
            w.lockunspent(True)
            self.check("%d paid, in the pool" % amount)
        self.invalidate(first)
        self.check("the last two blocks gone")
        # So after a restart, which offers them again (refused).
        node0.stop()
        node0.start(["-wallet=" + W] + self.extra_args[0])
        w = node0.wallet(W)
        self.connect_nodes(0, 1)
        self.connect_nodes(2, 0)
        self.check("the last two blocks gone, node0 restarted")
        for count in range(3):
            self.mine(key=self.other_key)
            self.check("%d blocks on the shorter chain" % (count + 1))
        for txid in sends:
            assert_true(w.gettransaction(txid)["confirmations"] > 0, "%s is not mined again" % txid)

    # -- sends deeper than the pool puts back -------------------------------------
    def deep_sends(self, depth, per_block, inside):
        node0 = self.nodes[0]
        w, v = node0.wallet(W), self.nodes[1].wallet(V)
        self.log("w's %d sends over %d blocks (%d a block inside the extension block); all three nodes take the "
                 "blocks away, and the shorter chain grows" % ((per_block + inside) * depth, depth, inside))
        sends = Sends()
        first = node0.getblockcount() + 1
        for _ in range(depth):
            for _ in range(per_block):
                sends.add(node0, w, self.pay(v.getnewaddress("", "bech32"), 1))
            for _ in range(inside):
                sends.add(node0, w, self.pay(v.getnewaddress("", "zode"), 1))
            self.mine()
        self.check("%d blocks of sends" % depth)
        gone = node0.getblockhash(first)
        tip = node0.getbestblockhash()
        # Taken away and back: the blocks hold every send, w offers nothing.
        start = node0.debug_log_size()
        self.invalidate(gone)
        self.check("%d blocks gone" % depth)
        self.expect_poolable("%d blocks gone" % depth, sends)
        for node in self.nodes:
            node.reconsiderblock(gone)
        assert_equal(node0.getbestblockhash(), tip)
        self.sync_blocks()
        self.check("%d blocks back" % depth)
        offered_back = self.offers(start)

        start = node0.debug_log_size()
        self.invalidate(gone)
        what = "%d blocks gone" % depth
        self.check(what)
        self.expect_poolable(what, sends)
        blocks = 0
        while not set(sends.txids) <= self.chain_ids(node0):
            assert_true(blocks <= depth + 1, "%s: sends not mined again after %d blocks" % (what, blocks))
            self.mine(key=self.other_key)
            blocks += 1
            step = "%s, %d blocks on the shorter chain" % (what, blocks)
            self.expect_poolable(step, sends)
            # The figures at a few of the blocks: they take most of the time.
            if blocks % 8 == 1:
                self.check(step)
        self.check("%s, all mined again" % what)
        offered = self.offers(start)
        self.log("%s: %d offers for %d sends with %d parent links; %d offers while the blocks went and came back"
                 % (what, offered, len(sends.txids), sends.links(), offered_back))
        assert_true(offered <= len(sends.txids) + sends.links(),
                    "%s: %d offers for %d sends with %d parent links" % (what, offered, len(sends.txids),
                                                                          sends.links()))
        assert_true(offered_back <= len(sends.txids) + sends.links(),
                    "%s and back: %d offers for %d sends with %d parent links" % (what, offered_back,
                                                                                   len(sends.txids), sends.links()))


    # -- the wallet's own older branch -------------------------------------------
    def own_older_branch(self):
        node0, node1, node2 = self.nodes
        w, v = node0.wallet(W), node1.wallet(V)
        self.log("node0, cut off, mines 12 blocks of w's sends; the others 13 blocks with a payment of v to w; "
                 "joined, node0 takes the longer branch; w sends again; node0 invalidates the longer branch's top 5 "
                 "blocks (back to its own branch), then takes them back")
        # v's coins, for its payments to w.
        for _ in range(2):
            self.pay(v.getnewaddress("", "bech32"), 100)
        self.mine()
        self.check("v paid")
        # node0's connections: its own to node1, node2's to it.
        self.disconnect_nodes(0, 1)
        self.disconnect_nodes(2, 0)
        wait_until(lambda: not node0.getpeerinfo(), timeout=60 * self.options.timeout_factor,
                   what="node0 to be cut off")
        fork = node0.getblockcount()
        for height in range(12):
            self.pay(v.getnewaddress("", "bech32"), 1 + height % 3)
            if height % 4 == 0:
                self.pay(v.getnewaddress("", "zode"), 2)
            if height % 5 == 0:
                self.pay_many([1, 2])
            node0.generatetoaddress(1, self.key.address)
        paid = self.ledger.pay(node1, V, v, w.getnewaddress("", "bech32"), 3, W)
        self.ledger.pay(node1, V, v, w.getnewaddress("", "zode"), 4, W)
        node1.generatetoaddress(13, self.other_key.address)
        self.sync_blocks([node1, node2])
        self.check("node0 on its own branch, the others on a longer one")
        self.connect_nodes(0, 1)
        self.connect_nodes(2, 0)
        self.sync_blocks()
        self.check("node0 on the longer branch")
        self.expect_none_left_out("node0 on the longer branch")
        self.pay_many([3, 4])
        self.pay(v.getnewaddress("", "zode"), 1)
        # Out of v's payment alone, which only the longer branch holds: back
        # on its own branch, node0's pool drops it (not final there), and
        # nothing but w's offer brings it back.
        coin = {"txid": paid, "vout": [o["n"] for o in w.gettransaction(paid, False, True)["decoded"]["vout"]
                                       if o["value"] == 3][0]}
        others = [{"txid": u["txid"], "vout": u["vout"]} for u in w.listunspent(0) if "vout" in u]
        w.lockunspent(False, [c for c in others if c != coin])
        self.pay(v.getnewaddress("", "bech32"), 2)
        w.lockunspent(True)
        self.check("w sent again")
        top = node0.getblockhash(fork + 13 - 4)
        node0.invalidateblock(top)
        assert_equal(node0.getblockcount(), fork + 12)
        self.check("node0 back on its own branch")
        self.expect_none_left_out("node0 back on its own branch")
        node0.reconsiderblock(top)
        self.sync_blocks()
        self.check("node0 on the longer branch again")
        self.expect_none_left_out("node0 on the longer branch again")
        self.mine()
        self.check("one block more")
        self.expect_none_left_out("one block more")


if __name__ == "__main__":
    WalletChainMovesTest().main()
