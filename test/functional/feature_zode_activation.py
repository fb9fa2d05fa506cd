#!/usr/bin/env python3
"""Crossing extension-block activation end to end. The first block with an
extension block must carry a peg-in (its integrating transaction has nothing
else to spend), so mining refuses it while the pool holds none; a peg-in made
by the test tool enters the pool, the next block carries the HogEx spending
it, every later block carries a HogEx spending the previous one; an
extension-block send and a peg-out made by the tool are mined, the peg-out
coin is spendable once matured, and a second node follows all of it."""

import hashlib
import os
import subprocess
from decimal import Decimal

from test_framework.framework import NodeTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error, assert_true

FIRST_BLOCK_REFUSAL = "The first block with an extension block must include a peg-in transaction"
COIN = 100000000
PEGIN_FEE = 1000000
B58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"


def regtest_wif(secret):
    """Base58Check of a compressed regtest private key (version 0xef)."""
    payload = b"\xef" + secret + b"\x01"
    data = payload + hashlib.sha256(hashlib.sha256(payload).digest()).digest()[:4]
    n = int.from_bytes(data, "big")
    text = ""
    while n:
        n, r = divmod(n, 58)
        text = B58[r] + text
    return "1" * (len(data) - len(data.lstrip(b"\0"))) + text


def mottlins(value):
    return int(Decimal(value) * COIN)


class ZodeActivationTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 2

    def tool(self, *args):
        binary = os.path.join(self.bindir, "test", "zode_tx_tool")
        result = subprocess.run([binary, "-chain=regtest"] + list(args), capture_output=True, text=True,
                                timeout=120 * self.options.timeout_factor, check=False)
        assert_true(result.returncode == 0, "zode_tx_tool failed: " + result.stderr)
        return result.stdout.splitlines()

    def hogex(self, node, block_hash):
        block = node.getblock(block_hash, 2)
        tx = block["tx"][-1]
        assert_equal(tx["vout"][0]["scriptPubKey"]["type"], "witness_zode_hogaddr")
        return block, tx

    def run_test(self):
        node, other = self.nodes
        wif = regtest_wif(hashlib.sha256(b"feature_zode_activation key").digest())
        descriptor = node.getdescriptorinfo("wpkh(%s)" % wif)["descriptor"]
        address = node.deriveaddresses(descriptor)[0]

        self.log("101 blocks to a key the test holds: block 1's coinbase matures")
        hashes = node.generatetoaddress(101, address)
        assert_equal(len(hashes), 101)
        coinbase = node.getblock(hashes[0], 2)["tx"][0]
        coin_value = mottlins(coinbase["vout"][0]["value"])
        assert_equal(coin_value, 75000000000 * COIN)

        self.log("mining up to the first block with an extension block")
        while True:
            height = node.getblockcount()
            assert_true(height < 1000, "no refusal before height 1000")
            try:
                node.generatetoaddress(1, address)
            except Exception as e:  # the refusal ends the climb
                assert_true(FIRST_BLOCK_REFUSAL in str(e), str(e))
                break
        assert_equal(node.getblockcount(), height)
        assert_raises_rpc_error(-1, FIRST_BLOCK_REFUSAL, node.generatetoaddress, 1, address)
        assert_raises_rpc_error(-1, FIRST_BLOCK_REFUSAL, node.getblocktemplate, {"rules": ["segwit", "zode"]})
        assert_equal(node.getblockcount(), height)

        self.log("a peg-in made by the test tool enters the pool")
        seed = hashlib.sha256(b"feature_zode_activation seed").hexdigest()
        lines = self.tool("-seed=" + seed, "-fee=%d" % PEGIN_FEE, "-outpoint=%s:0" % coinbase["txid"],
                          "-value=%d" % coin_value, "-key=" + wif, "-amount=%d" % (10 * COIN),
                          "-change=" + address, "pegin")
        pegin_hex = lines[0]
        accepted = node.testmempoolaccept([pegin_hex], 0)[0]
        assert_true(accepted["allowed"], str(accepted))
        pegin_txid = node.sendrawtransaction(pegin_hex, 0)
        assert_equal(node.getrawmempool(), [pegin_txid])

        self.log("the next block carries the HogEx, whose only input is the peg-in output")
        first = node.generatetoaddress(1, address)[0]
        block, hogex = self.hogex(node, first)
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
            _, hogex = self.hogex(node, block_hash)
            spent = [i["txid"] for i in hogex["vin"] if not i.get("iszode")]
            assert_equal(spent, [previous])
            previous = hogex["txid"]

        self.log("an extension-block send and a peg-out made by the tool are mined")
        pegin_coin = lines[1]
        lines = self.tool("-seed=" + seed, "-fee=%d" % PEGIN_FEE, "-zodecoin=" + pegin_coin,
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
        lines = self.tool("-seed=" + seed, "-fee=%d" % PEGIN_FEE, *coin_args, "-amount=%d" % pegout_value,
                          "-address=" + address, "pegout")
        node.sendrawtransaction(lines[0], 0)
        node.generatetoaddress(1, address)
        assert_equal(node.getrawmempool(), [])
        # The peg-out coin is paid by the HogEx of the block that carries it.
        _, hogex = self.hogex(node, node.getbestblockhash())
        pegout_outputs = [(n, o) for n, o in enumerate(hogex["vout"])
                          if n > 0 and mottlins(o["value"]) == pegout_value]
        assert_equal(len(pegout_outputs), 1)
        pegout_n = pegout_outputs[0][0]

        self.log("the peg-out coin is spendable once it has matured")
        spend = node.createrawtransaction([{"txid": hogex["txid"], "vout": pegout_n}],
                                          [{address: Decimal(pegout_value - 100000) / COIN}])
        prevtx = {"txid": hogex["txid"], "vout": pegout_n,
                  "scriptPubKey": hogex["vout"][pegout_n]["scriptPubKey"]["hex"],
                  "amount": Decimal(pegout_value) / COIN}
        signed = node.signrawtransactionwithkey(spend, [wif], [prevtx])
        assert_true(signed["complete"], str(signed))
        assert_true(not node.testmempoolaccept([signed["hex"]])[0]["allowed"], "spent before maturity")
        node.generatetoaddress(6, address)
        spend_txid = node.sendrawtransaction(signed["hex"])
        node.generatetoaddress(1, address)
        assert_true(spend_txid in node.getblock(node.getbestblockhash(), 1)["tx"])
        previous = self.hogex(node, node.getbestblockhash())[1]["txid"]

        self.log("the second node follows across activation")
        self.sync_blocks()
        assert_equal(other.getblockcount(), node.getblockcount())
        _, other_hogex = self.hogex(other, other.getbestblockhash())
        assert_equal(other_hogex["txid"], previous)


if __name__ == "__main__":
    ZodeActivationTest().main()
