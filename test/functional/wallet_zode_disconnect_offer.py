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
payout, a coin only once mined, too). Amounts are Python integers of
mottlins, which do not wrap."""

from test_framework.framework import NodeTestFramework
from test_framework.util import assert_equal
from test_framework.zode import COIN, TestKey, ZodeTool, activate_zode, mottlins

W, V = "w", "v"


class WalletZodeDisconnectOfferTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1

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
