#!/usr/bin/env python3
"""Replacement of pool transactions under "-mempoolreplacement=1" (BIP125):
a signalling transaction is replaced by one paying a higher rate and at
least its fee plus the relay fee of its own size (exactly that passes, one
mottlin less fails); a non-signalling one is not; the refusals carry their
exact messages; a replacement evicting 101 transactions is refused where one
evicting 100 passes."""

from test_framework.framework import NodeTestFramework
from test_framework.mempool_util import SEQUENCE_FINAL, SEQUENCE_RBF, CoinKeeper
from test_framework.util import assert_equal, assert_raises_rpc_error, assert_true
from test_framework.zode import COIN

FEE = 10000
# -incrementalrelayfee's default, mottlins per 1000 vbytes.
INCREMENTAL = 1000


def format_money(mottlins):
    """Amounts in messages: eight decimals, trailing zeros dropped down to two."""
    text = "%d.%08d" % divmod(mottlins, COIN)
    while text[-1] == "0" and text[-3] != ".":
        text = text[:-1]
    return text


def format_rate(mottlins_per_kvb):
    return "%d.%08d QRV/kvB" % divmod(mottlins_per_kvb, COIN)


class MempoolReplacementTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.extra_args = [["-mempoolreplacement=1"]]

    def vsize(self, spend):
        return self.nodes[0].decoderawtransaction(spend.hex)["vsize"]

    def refused(self, spend, message):
        """sendrawtransaction refuses `spend` with "reason, details"."""
        assert_raises_rpc_error(-26, message, self.nodes[0].sendrawtransaction, spend.hex)
        assert_true(spend.txid not in self.nodes[0].getrawmempool(), "a refused replacement entered the pool")

    def run_test(self):
        node = self.nodes[0]
        keeper = CoinKeeper(node, "mempool_replacement key")
        self.log("a key with coins")
        coins_ = keeper.mature_coins(120, COIN)

        self.log("a non-signalling transaction is not replaced: \"txn-mempool-conflict\"")
        coin = coins_.pop()
        final = keeper.spend([coin], FEE, sequence=SEQUENCE_FINAL)
        node.sendrawtransaction(final.hex)
        self.refused(keeper.spend([coin], FEE * 10, sequence=SEQUENCE_RBF), "txn-mempool-conflict")

        self.log("a signalling transaction and the fee rules of its replacement")
        coin = coins_.pop()
        original = keeper.spend([coin], FEE, sequence=SEQUENCE_RBF)
        node.sendrawtransaction(original.hex)
        old_rate = FEE * 1000 // self.vsize(original)

        # The same rate is not enough.
        same = keeper.spend([coin], FEE, count=1, sequence=SEQUENCE_FINAL)
        self.refused(same, "insufficient fee, rejecting replacement %s; new feerate %s <= old feerate %s" % (
            same.txid, format_rate(FEE * 1000 // self.vsize(same)), format_rate(old_rate)))

        # A higher rate with a lower fee: a smaller transaction. Two outputs
        # made the original; one makes the replacement, so pay less.
        big = keeper.spend([coins_.pop()], FEE, count=2, sequence=SEQUENCE_RBF)
        node.sendrawtransaction(big.hex)
        small = keeper.spend(big.inputs, FEE - 100)
        assert_true((FEE - 100) * 1000 // self.vsize(small) > FEE * 1000 // self.vsize(big), "not a higher rate")
        self.refused(small, "insufficient fee, rejecting replacement %s, less fees than conflicting txs; %s < %s" % (
            small.txid, format_money(FEE - 100), format_money(FEE)))

        # The replacement must add the relay fee of its own size: exactly
        # that passes, one mottlin less does not.
        probe = keeper.spend([coin], FEE * 2)
        required = self.vsize(probe) * INCREMENTAL // 1000
        short = keeper.spend([coin], FEE + required - 1)
        assert_equal(self.vsize(short), self.vsize(probe))
        self.refused(short, "insufficient fee, rejecting replacement %s, not enough additional fees to relay; %s < %s"
                     % (short.txid, format_money(required - 1), format_money(required)))
        exact = keeper.spend([coin], FEE + required)
        assert_equal(self.vsize(exact), self.vsize(probe))
        assert_equal(node.sendrawtransaction(exact.hex), exact.txid)
        pool = node.getrawmempool()
        assert_true(exact.txid in pool and original.txid not in pool, str(pool))

        self.log("a replacement may not spend what it replaces, nor add unconfirmed inputs")
        parent = keeper.spend([coins_.pop()], FEE, sequence=SEQUENCE_RBF)
        node.sendrawtransaction(parent.hex)
        self.refused(keeper.spend(parent.inputs + parent.outputs, FEE * 5),
                     "bad-txns-spends-conflicting-tx")
        other = keeper.spend([coins_.pop()], FEE)
        node.sendrawtransaction(other.hex)
        adding = keeper.spend(parent.inputs + other.outputs, FEE * 5)
        self.refused(adding, "replacement-adds-unconfirmed, replacement %s adds unconfirmed input, idx 1" %
                     adding.txid)

        self.log("a replacement may evict 100 transactions, not 101")
        # Four signalling parents with 24 children each (the descendant
        # limit of 25) and a fifth without children.
        parents = []
        for _ in range(5):
            parent = keeper.spend([coins_.pop()], FEE, count=24 if len(parents) < 4 else 1,
                                  sequence=SEQUENCE_RBF)
            node.sendrawtransaction(parent.hex)
            parents.append(parent)
            if len(parents) <= 4:
                for output in parent.outputs:
                    node.sendrawtransaction(keeper.spend([output], 1000).hex)
        evicted_fees = 5 * FEE + 4 * 24 * 1000
        inputs = [p.inputs[0] for p in parents]
        too_many = keeper.spend(inputs, evicted_fees + FEE * 10)
        self.refused(too_many, "too many potential replacements, rejecting replacement %s; too many potential "
                     "replacements (101 > 100)" % too_many.txid)
        before = len(node.getrawmempool())
        hundred = keeper.spend(inputs[:4], evicted_fees + FEE * 10)
        node.sendrawtransaction(hundred.hex)
        pool = node.getrawmempool()
        assert_equal(len(pool), before - 100 + 1)
        assert_true(parents[4].txid in pool and parents[0].txid not in pool, "the wrong transactions left")

        self.log("the replacement is mined")
        keeper.mine(1)
        assert_equal(node.getrawmempool(), [])


if __name__ == "__main__":
    MempoolReplacementTest().main()
