#!/usr/bin/env python3
"""The pool's ancestor and descendant figures stay right while the chain
moves back and forth and transactions are admitted meanwhile.

One node, wallets w and v. Each round mines `depth` blocks (2, 5, then 12)
of mixed payments: in the lowest, a line of sends inside the extension
block, each spending the change of the one before, and transparent
payments both ways; then more payments wait in the pool, the first ones
spending the line's change. "invalidateblock" of the lowest block and then
"reconsiderblock" move the chain, while another caller keeps paying from v
(and the wallets offer their own transactions as they hear of the
blocks). The node checks its pool on every change (-checkmempool=1 on
regtest): a wrong figure ends it. After each move, the counts and sizes
that "getrawmempool" reports for each entry equal those computed here from
the entries' parents ("depends"), and the chain is back where it was.

The line returns to the pool while the chain is down; when its block comes
back, the pool finds the line's transactions by their kernels, in no order
of their own, while the payments spending their change stay."""

import threading

from test_framework.framework import NodeTestFramework
from test_framework.rpc import RPCError, RPCProxy
from test_framework.util import assert_equal, assert_true
from test_framework.wallet_ledger import settle
from test_framework.zode import TestKey, ZodeTool, activate_zode

LINE = 6


def expected_figures(pool):
    """(ancestor count, ancestor size, descendant count, descendant size) of
    each entry, from the entries' parents."""
    children = {txid: set() for txid in pool}
    for txid, entry in pool.items():
        for parent in entry["depends"]:
            children[parent].add(txid)

    def closure(start, edges):
        seen, stack = set(), [start]
        while stack:
            for other in edges(stack.pop()):
                if other not in seen:
                    seen.add(other)
                    stack.append(other)
        return seen

    figures = {}
    for txid in pool:
        ancestors = closure(txid, lambda t: pool[t]["depends"])
        descendants = closure(txid, lambda t: children[t])
        figures[txid] = (len(ancestors) + 1, sum(pool[t]["vsize"] for t in ancestors | {txid}),
                         len(descendants) + 1, sum(pool[t]["vsize"] for t in descendants | {txid}))
    return figures


class MempoolReorgAccountingTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1

    def run_test(self):
        node = self.nodes[0]
        self.key = TestKey(node, "mempool_reorg_accounting key")
        for name in ("w", "v"):
            node.createwallet(name)
        w, v = node.wallet("w"), node.wallet("v")
        activate_zode(node, self.key, ZodeTool(self.bindir, self.options.timeout_factor),
                      seed="mempool_reorg_accounting", change=w.getnewaddress("", "bech32"))
        w.sendtoaddress(v.getnewaddress("", "bech32"), 100000)
        w.sendtoaddress(w.getnewaddress("", "zode"), 100000)
        # A payment to v may be a peg-out, whose payout matures 6 blocks on.
        self.mine(6)
        for depth, waiting in ((2, 2), (5, 4), (12, 6)):
            self.round(depth, waiting)

    def round(self, depth, waiting):
        node = self.nodes[0]
        w, v = node.wallet("w"), node.wallet("v")
        self.log("%d blocks of payments, %d more in the pool; the lowest block leaves the chain and comes back "
                 "while v pays meanwhile" % (depth, waiting))
        first = node.getblockcount() + 1
        for height in range(depth):
            if height == 0:
                # w's extension-block coins are one: each send spends the
                # change of the one before.
                for _ in range(LINE):
                    w.sendtoaddress(v.getnewaddress("", "zode"), 1)
            w.sendtoaddress(v.getnewaddress("", "bech32"), 2)
            v.sendtoaddress(w.getnewaddress("", "bech32"), 1)
            self.mine(1)
        for i in range(waiting):
            if i < 2:
                w.sendtoaddress(v.getnewaddress("", "zode"), 1)
            else:
                (w, v)[i % 2].sendtoaddress((v, w)[i % 2].getnewaddress("", "bech32"), 1)
        tip = node.getbestblockhash()
        self.check_pool("%d blocks, before" % depth)

        gone = node.getblockhash(first)
        for command, what in (("invalidateblock", "gone"), ("reconsiderblock", "back")):
            with self.paying_meanwhile():
                getattr(node, command)(gone)
            settle(node, self.options.timeout_factor)
            self.check_pool("%d blocks %s" % (depth, what))
        assert_equal(node.getbestblockhash(), tip)
        # The payments left in the pool go into a block: the next round
        # starts from an empty pool.
        self.mine(1)
        self.check_pool("%d blocks, mined" % depth)

    def paying_meanwhile(self):
        """A context in which another caller pays from v to w, a payment at a
        time, until it ends; refusals (coins spent meanwhile, a line too
        long for the pool) are the pool's to make."""
        node = self.nodes[0]
        test = self

        class Paying:
            def __enter__(self):
                user, password = node.cookie_credentials()
                self.rpc = RPCProxy("127.0.0.1", node.rpc_port, user, password,
                                    timeout=60 * test.options.timeout_factor).wallet("v")
                self.address = node.wallet("w").getnewaddress("", "bech32")
                self.stop = threading.Event()
                self.started = threading.Event()
                self.paid = 0
                self.thread = threading.Thread(target=self.pay, daemon=True)
                self.thread.start()
                # The chain moves once the payments have begun.
                self.started.wait(60 * test.options.timeout_factor)
                return self

            def pay(self):
                while not self.stop.is_set():
                    try:
                        self.rpc.sendtoaddress(self.address, 0.5)
                        self.paid += 1
                    except RPCError:
                        pass
                    except OSError:
                        # The node is gone: the test says why.
                        break
                    finally:
                        self.started.set()

            def __exit__(self, *exc):
                self.stop.set()
                self.thread.join(60 * test.options.timeout_factor)
                self.rpc.close()
                assert_true(not self.thread.is_alive(), "the paying caller did not stop")
                test.log("  %d payments by another caller" % self.paid)
                return False

        return Paying()

    def check_pool(self, what):
        node = self.nodes[0]
        pool = node.getrawmempool(True)
        figures = {txid: (e["ancestorcount"], e["ancestorsize"], e["descendantcount"], e["descendantsize"])
                   for txid, e in pool.items()}
        assert_equal((what, figures), (what, expected_figures(pool)))

    def mine(self, count):
        return self.nodes[0].generatetoaddress(count, self.key.address)


if __name__ == "__main__":
    MempoolReorgAccountingTest().main()
