#!/usr/bin/env python3
"""Sends past the memory pool's chain limit, one node past extension-block
activation whose wallet holds the whole supply inside the extension block.
Thirty sends of 0.01 to the wallet's own stealth address from three threads,
without a block between them: each send spends the change of the one
before, so the pool's limit of 25 unconfirmed ancestors ends the chain.
Every send that answers with an id is in the pool; every other fails with
the chain-limit error; getbalances reads the supply less the fees paid
before and after a block confirms the sends, without a restart. Then the
same with thirty peg-outs to an address of another owner."""

import threading
from decimal import Decimal

from test_framework.framework import NodeTestFramework
from test_framework.rpc import RPCError
from test_framework.rpc_util import op_true_address
from test_framework.util import assert_equal, assert_true
from test_framework.zode import climb_to_activation

SENDS = 30
THREADS = 3
AMOUNT = Decimal("0.01")
CHAIN_LIMIT = 25
CHAIN_LIMIT_ERROR = "Transaction has too long of a mempool chain"


class WalletChainLimitTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        # Small key pools keep wallet creation quick.
        self.extra_args = [["-keypool=10"]]

    def run_test(self):
        node = self.nodes[0]
        node.createwallet("w")
        self.w = node.wallet("w")
        self.other = op_true_address(node)

        self.log("block 1 pays the supply to the wallet; its peg-in to itself opens the extension block")
        node.generatetoaddress(1, self.w.getnewaddress())
        node.generatetoaddress(100, self.other)
        climb_to_activation(node, self.other)
        self.stealth = self.w.getnewaddress("", "zode")
        pegin = self.w.sendtoaddress(self.stealth, 1)
        assert_true(pegin in node.getblock(node.generatetoaddress(1, self.other)[0])["tx"],
                    "the first extension block lacks the peg-in")

        self.log("thirty sends to the wallet's own stealth address from three threads")
        self.check_sends(node, lambda wallet: wallet.sendtoaddress(self.stealth, AMOUNT), paid_away=0)

        self.log("thirty peg-outs to another owner's address")
        self.check_sends(node, lambda wallet: wallet.sendtoaddress(self.other, AMOUNT), paid_away=AMOUNT)

    def check_sends(self, node, send, paid_away):
        """Runs SENDS calls of `send` on THREADS connections at once; checks
        the answers, then the balances before and after a block. Each send
        that succeeds takes `paid_away` out of the wallet besides its fee."""
        before = self.w.getbalances()["mine"]
        sent, refused, unexpected = [], [], []
        lock = threading.Lock()

        def worker(count):
            wallet = self.nodes[0].wallet("w")
            for _ in range(count):
                try:
                    txid = send(wallet)
                    with lock:
                        sent.append(txid)
                except RPCError as e:
                    with lock:
                        (refused if e.message == CHAIN_LIMIT_ERROR else unexpected).append(str(e))

        threads = [threading.Thread(target=worker, args=(SENDS // THREADS,)) for _ in range(THREADS)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=600 * self.options.timeout_factor)
            assert_true(not thread.is_alive(), "a sending thread did not finish")

        assert_equal(unexpected, [])
        assert_equal(len(sent) + len(refused), SENDS)
        assert_true(refused, "no send reached the chain limit")
        pool = set(node.getrawmempool())
        assert_equal([txid for txid in sent if txid not in pool], [])
        assert_true(len(sent) <= CHAIN_LIMIT, "%d sends in one chain" % len(sent))

        fees = sum(-self.w.gettransaction(txid)["fee"] for txid in sent)
        expected = before["trusted"] - fees - paid_away * len(sent)
        self.check_balances(expected)
        node.generatetoaddress(1, self.other)
        assert_equal(node.getrawmempool(), [])
        self.check_balances(expected)

    def check_balances(self, trusted):
        mine = self.w.getbalances()["mine"]
        assert_equal((mine["trusted"], mine["untrusted_pending"], mine["immature"]), (trusted, 0, 0))


if __name__ == "__main__":
    WalletChainLimitTest().main()
