#!/usr/bin/env python3
"""Crossing extension-block activation end to end. The first block with an
extension block must carry a peg-in (its integrating transaction has nothing
else to spend), so mining refuses it while the pool holds none; a peg-in made
by the test tool enters the pool, the next block carries the HogEx spending
it, every later block carries a HogEx spending the previous one; an
extension-block send and a peg-out made by the tool are mined, the peg-out
coin is spendable once matured, and a second node follows all of it."""

import hashlib

from test_framework.framework import NodeTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error, assert_true
from test_framework.zode import (COIN, FIRST_BLOCK_REFUSAL, TestKey, ZodeTool, climb_to_activation, hogex_of,
                                 make_pegin, mottlins, coins)

PEGIN_FEE = 1000000


class ZodeActivationTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 2

    def run_test(self):
        node, other = self.nodes
        key = TestKey(node, "feature_zode_activation key")
        wif, address = key.wif, key.address
        tool = ZodeTool(self.bindir, self.options.timeout_factor)

        self.log("101 blocks to a key the test holds: block 1's coinbase matures")
        hashes = node.generatetoaddress(101, address)
        assert_equal(len(hashes), 101)
        coinbase = node.getblock(hashes[0], 2)["tx"][0]
        coin_value = mottlins(coinbase["vout"][0]["value"])
        assert_equal(coin_value, 75000000000 * COIN)

        self.log("mining up to the first block with an extension block")
        height = climb_to_activation(node, address)
        assert_equal(node.getblockcount(), height)
        assert_raises_rpc_error(-1, FIRST_BLOCK_REFUSAL, node.generatetoaddress, 1, address)
        assert_raises_rpc_error(-1, FIRST_BLOCK_REFUSAL, node.getblocktemplate, {"rules": ["segwit", "zode"]})
        assert_equal(node.getblockcount(), height)

        self.log("a peg-in made by the test tool enters the pool")
        seed = hashlib.sha256(b"feature_zode_activation seed").hexdigest()
        pegin_hex, pegin_coin = make_pegin(tool, seed, coinbase["txid"], coin_value, key, 10 * COIN, PEGIN_FEE)
        accepted = node.testmempoolaccept([pegin_hex], 0)[0]
        assert_true(accepted["allowed"], str(accepted))
        pegin_txid = node.sendrawtransaction(pegin_hex, 0)
        assert_equal(node.getrawmempool(), [pegin_txid])

        self.log("the next block carries the HogEx, whose only input is the peg-in output")
        first = node.generatetoaddress(1, address)[0]
        block, hogex = hogex_of(node, first)
        assert_true(pegin_txid in [tx["txid"] for tx in block["tx"]])
        transparent_inputs = [i for i in hogex["vin"] if not i.get("iszode")]
        assert_equal([(i["txid"], i["vout"]) for i in transparent_inputs], [(pegin_txid, 0)])
        # The HogEx holds the pegged-in value less the kernel's fee, which
        # the block's coinbase collects.
        assert_equal(mottlins(hogex["vout"][0]["value"]), 10 * COIN - PEGIN_FEE)
        assert_true("zode" in node.getblock(first, 1))
        assert_equal(node.getrawmempool(), [])

        self.log("every later block ends with a HogEx spending the previous one")
        previous = hogex["txid"]
        for block_hash in node.generatetoaddress(3, address):
            _, hogex = hogex_of(node, block_hash)
            spent = [i["txid"] for i in hogex["vin"] if not i.get("iszode")]
            assert_equal(spent, [previous])
            previous = hogex["txid"]

        self.log("an extension-block send and a peg-out made by the tool are mined")
        lines = tool("-seed=" + seed, "-fee=%d" % PEGIN_FEE, "-zodecoin=" + pegin_coin,
                          "-amount=%d" % (4 * COIN), "send")
        send_txid = node.sendrawtransaction(lines[0], 0)
        sent_coins = lines[1:]
        assert_true(len(sent_coins) >= 1, "the send made no output of the seed's")
        node.generatetoaddress(1, address)
        assert_equal(node.getrawmempool(), [])
        # An extension-only transaction lives in the block's extension part,
        # not among its transparent transactions.
        assert_true(send_txid not in node.getblock(node.getbestblockhash(), 1)["tx"])

        pegout_value = 2 * COIN
        coin_args = ["-zodecoin=" + c for c in sent_coins]
        lines = tool("-seed=" + seed, "-fee=%d" % PEGIN_FEE, *coin_args, "-amount=%d" % pegout_value,
                          "-address=" + address, "pegout")
        node.sendrawtransaction(lines[0], 0)
        node.generatetoaddress(1, address)
        assert_equal(node.getrawmempool(), [])
        # The peg-out coin is paid by the HogEx of the block that carries it.
        _, hogex = hogex_of(node, node.getbestblockhash())
        pegout_outputs = [(n, o) for n, o in enumerate(hogex["vout"])
                          if n > 0 and mottlins(o["value"]) == pegout_value]
        assert_equal(len(pegout_outputs), 1)
        pegout_n = pegout_outputs[0][0]

        self.log("the peg-out coin is spendable once it has matured")
        spend = node.createrawtransaction([{"txid": hogex["txid"], "vout": pegout_n}],
                                          [{address: coins(pegout_value - 100000)}])
        prevtx = {"txid": hogex["txid"], "vout": pegout_n,
                  "scriptPubKey": hogex["vout"][pegout_n]["scriptPubKey"]["hex"],
                  "amount": coins(pegout_value)}
        signed = node.signrawtransactionwithkey(spend, [wif], [prevtx])
        assert_true(signed["complete"], str(signed))
        assert_true(not node.testmempoolaccept([signed["hex"]])[0]["allowed"], "spent before maturity")
        node.generatetoaddress(6, address)
        spend_txid = node.sendrawtransaction(signed["hex"])
        node.generatetoaddress(1, address)
        assert_true(spend_txid in node.getblock(node.getbestblockhash(), 1)["tx"])
        previous = hogex_of(node, node.getbestblockhash())[1]["txid"]

        self.log("the second node follows across activation")
        self.sync_blocks()
        assert_equal(other.getblockcount(), node.getblockcount())
        _, other_hogex = hogex_of(other, other.getbestblockhash())
        assert_equal(other_hogex["txid"], previous)


if __name__ == "__main__":
    ZodeActivationTest().main()
