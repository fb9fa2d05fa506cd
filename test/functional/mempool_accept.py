#!/usr/bin/env python3
"""Admission to the memory pool as "testmempoolaccept" reports it: a valid
transaction with its size and fee, the refusals with their exact reasons, a
test that changes nothing, the chain limit ("too-long-mempool-chain" for the
26th transaction of a chain), and expiry under "-mempoolexpiry" with mocked
time."""

import time

from test_framework.framework import NodeTestFramework
from test_framework.mempool_util import SEQUENCE_FINAL, SEQUENCE_RBF, CoinKeeper
from test_framework.util import assert_equal, assert_raises_rpc_error, assert_true
from test_framework.zode import COIN, coins

FEE = 10000
EXPIRY_HOURS = 2


class MempoolAcceptTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.extra_args = [["-mempoolexpiry=%d" % EXPIRY_HOURS]]

    def check(self, hex_, reason, *maxfeerate):
        """testmempoolaccept refuses `hex_` for `reason`; the pool is untouched."""
        node = self.nodes[0]
        before = sorted(node.getrawmempool())
        result = node.testmempoolaccept([hex_], *maxfeerate)
        assert_equal(len(result), 1)
        assert_equal(result[0]["allowed"], False)
        assert_equal(result[0]["reject-reason"], reason)
        assert_equal(sorted(node.getrawmempool()), before)

    def run_test(self):
        node = self.nodes[0]
        keeper = CoinKeeper(node, "mempool_accept key")
        self.log("a key with coins: 101 blocks and a split of block 1's coinbase")
        coins_ = keeper.mature_coins(40, 10 * COIN)
        assert_equal(node.getrawmempool(), [])

        self.log("a valid transaction: allowed, with its size and fee, and the pool stays empty")
        # It signals replaceability, which is refused anyway below: replacement
        # is off by default.
        spend = keeper.spend([coins_.pop()], FEE, sequence=SEQUENCE_RBF)
        result = node.testmempoolaccept([spend.hex])
        decoded = node.decoderawtransaction(spend.hex)
        assert_equal(result, [{"txid": spend.txid, "allowed": True, "vsize": decoded["vsize"],
                               "fees": {"base": coins(FEE)}}])
        assert_equal(node.getrawmempool(), [])

        self.log("bad calls")
        assert_raises_rpc_error(-8, "Array must contain exactly one raw transaction for now",
                                node.testmempoolaccept, [spend.hex, spend.hex])
        assert_raises_rpc_error(-8, "Array must contain exactly one raw transaction for now",
                                node.testmempoolaccept, [])
        assert_raises_rpc_error(-22, "TX decode failed", node.testmempoolaccept, ["00"])

        self.log("refusals and their reasons")
        # The fee rate is near 90 mottlins a vbyte: above 10 a vbyte is too much.
        self.check(spend.hex, "max-fee-exceeded", coins(FEE))
        node.sendrawtransaction(spend.hex)
        self.check(spend.hex, "txn-already-in-mempool")

        # Spending the pool transaction's coin again conflicts; spending its
        # output is fine.
        self.check(keeper.spend(spend.inputs, FEE * 2).hex, "txn-mempool-conflict")
        assert_true(node.testmempoolaccept([keeper.spend(spend.outputs, FEE).hex])[0]["allowed"],
                    "a child of a pool transaction")

        coin = coins_.pop()
        self.check(keeper.spend([coin], 0).hex, "min relay fee not met")
        self.check(keeper.spend([coin], FEE, values=[coin.value - FEE - 545, 545]).hex, "dust")
        self.check(keeper.sign([coin], [("6a0101", 0), ("6a0102", 0), (keeper.script_pubkey, coin.value - FEE)]),
                   "multi-op-return")
        self.check(keeper.sign([coin], [(keeper.script_pubkey, coin.value + 1)]), "bad-txns-in-belowout")
        height = node.getblockcount()
        self.check(keeper.sign([coin], [(keeper.script_pubkey, coin.value - FEE)], sequence=SEQUENCE_FINAL - 1,
                               locktime=height + 2), "non-final")
        # The coinbase of the block that confirmed the split collected its
        # fee of one coin and is far from mature.
        immature = keeper.coinbase_coin(node.getblockhash(102))
        assert_equal(immature.value, COIN)
        self.check(keeper.spend([immature], FEE).hex, "bad-txns-premature-spend-of-coinbase")
        # A coin nobody has, and a spent one.
        missing = keeper.spend([coin], FEE)
        missing.outputs[0].txid = "11" * 32
        self.check(keeper.spend([missing.outputs[0]], FEE).hex, "missing-inputs")
        confirmed_spent = keeper.spend([coin], FEE)
        node.sendrawtransaction(confirmed_spent.hex)
        keeper.mine(1)
        self.check(keeper.spend([coin], FEE * 2).hex, "missing-inputs")

        self.log("a chain of 25 transactions is the most the pool takes: the 26th is \"too-long-mempool-chain\"")
        assert_equal(node.getrawmempool(), [])
        tip = coins_.pop()
        chain = []
        for _ in range(25):
            link = keeper.spend([tip], FEE)
            node.sendrawtransaction(link.hex)
            chain.append(link.txid)
            tip = link.outputs[0]
        assert_equal(sorted(node.getrawmempool()), sorted(chain))
        assert_equal(node.getmempoolentry(chain[-1])["ancestorcount"], 25)
        link = keeper.spend([tip], FEE)
        self.check(link.hex, "too-long-mempool-chain")
        assert_raises_rpc_error(-26, "too-long-mempool-chain", node.sendrawtransaction, link.hex)
        # Once the chain is mined, the same transaction is welcome.
        keeper.mine(1)
        assert_equal(node.getrawmempool(), [])
        assert_true(node.testmempoolaccept([link.hex])[0]["allowed"], "the 26th after the chain was mined")

        self.log("-mempoolexpiry=%d: a transaction leaves the pool more than %d hours after it entered" %
                 (EXPIRY_HOURS, EXPIRY_HOURS))
        now = int(time.time())
        node.setmocktime(now)
        old = keeper.spend([coins_.pop()], FEE)
        node.sendrawtransaction(old.hex)
        entered = node.getmempoolentry(old.txid)["time"]
        assert_equal(entered, now)
        # Expiry is checked when a transaction is added: at the limit the
        # old one stays...
        # ...as it does at the limit; a second later it goes.
        node.setmocktime(entered + EXPIRY_HOURS * 3600)
        node.sendrawtransaction(keeper.spend([coins_.pop()], FEE).hex)
        assert_true(old.txid in node.getrawmempool(), "expired at the limit")
        node.setmocktime(entered + EXPIRY_HOURS * 3600 + 1)
        later = keeper.spend([coins_.pop()], FEE)
        node.sendrawtransaction(later.hex)
        pool = node.getrawmempool()
        assert_true(old.txid not in pool and later.txid in pool, str(pool))
        # An expired transaction can be sent again.
        node.sendrawtransaction(old.hex)
        assert_true(old.txid in node.getrawmempool(), "an expired transaction cannot come back")
        node.setmocktime(0)


if __name__ == "__main__":
    MempoolAcceptTest().main()
