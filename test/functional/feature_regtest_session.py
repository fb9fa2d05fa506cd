#!/usr/bin/env python3
"""A newcomer's regtest session, end to end: two nodes started as
contrib/run.sh starts one ("-regtest"), connected over loopback; the
quorvalenton-cli binary mines past extension-block activation (a peg-in made
by the test tool in the pool); every block from then on ends with the HogEx
and the other node follows. An outside miner takes "getblocktemplate",
builds the block itself (its own coinbase, the listed transactions, the
extension block), proposes it, submits it, and long-polls for the next."""

import json
import threading
from io import BytesIO

from test_framework.framework import NodeTestFramework
from test_framework.messages import CTransaction
from test_framework.mining import block_from_template
from test_framework.rpc import RPCProxy
from test_framework.util import (AssertionFailed, assert_equal, assert_raises_rpc_error, assert_true,
                                 wait_until)
from test_framework.zode import COIN, TestKey, ZodeTool, activate_zode, hogex_of, mottlins

ACTIVATION_HEIGHT = 432
ZODE_BIT = 4
RULES = {"rules": ["segwit", "zode"]}
MAX_BLOCK_WEIGHT = 4000000
MAX_BLOCK_SIGOPS_COST = 80000


class CliMiner:
    """generatetoaddress through the quorvalenton-cli binary; remembers the
    hashes of each call."""

    def __init__(self, node):
        self.node = node
        self.calls = []

    def __call__(self, count, address):
        result = self.node.cli("-regtest", "generatetoaddress", str(count), address, timeout=600)
        if result.returncode != 0:
            raise AssertionFailed("quorvalenton-cli generatetoaddress failed: " + result.stderr.strip())
        hashes = json.loads(result.stdout)
        self.calls.append(hashes)
        return hashes


class RegtestSessionTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        # As contrib/run.sh starts the node: on regtest, nothing else.
        self.extra_args = [["-regtest"], ["-regtest"]]

    def run_test(self):
        node, other = self.nodes
        key = TestKey(node, "feature_regtest_session key")
        tool = ZodeTool(self.bindir, self.options.timeout_factor)
        script_pubkey = bytes.fromhex(node.validateaddress(key.address)["scriptPubKey"])

        self.log("quorvalenton-cli -regtest mines past activation; a peg-in from the test tool enters on the way")
        miner = CliMiner(node)
        activation = activate_zode(node, key, tool, generate=miner)
        first_call = miner.calls[0]
        assert_equal(len(first_call), 101)
        assert_equal(first_call, [node.getblockhash(h) for h in range(1, 102)])
        coinbase = node.getblock(first_call[0], 2)["tx"][0]
        assert_equal(mottlins(coinbase["vout"][0]["value"]), 75000000000 * COIN)
        # The peg-in spent block 1's coinbase: it had matured.
        assert_equal(node.getrawtransaction(activation["pegin_txid"], True, activation["first_block"])["vin"][0]["txid"], coinbase["txid"])
        assert_equal(node.getblockcount(), ACTIVATION_HEIGHT)
        zode = node.getblockchaininfo()["softforks"]["zode"]
        assert_true(zode["active"], str(zode))
        assert_equal(zode["height"], ACTIVATION_HEIGHT)
        assert_equal((zode["bip9"]["status"], zode["bip9"]["since"]), ("active", ACTIVATION_HEIGHT))
        # Two periods of 144 blocks before activation, the one that locked
        # it in and the locked-in one, every block signals.
        for height in range(ACTIVATION_HEIGHT - 2 * 144, ACTIVATION_HEIGHT):
            version = node.getblockheader(node.getblockhash(height))["version"]
            assert_true(version & (1 << ZODE_BIT), "block %d does not signal" % height)

        self.log("every block from activation on ends with the HogEx; the other node follows")
        miner(3, key.address)
        for height in range(ACTIVATION_HEIGHT, node.getblockcount() + 1):
            block_hash = node.getblockhash(height)
            hogex_of(node, block_hash)
            assert_true("zode" in node.getblock(block_hash, 1), "block %d shows no extension block" % height)
        self.sync_blocks()
        for height in (ACTIVATION_HEIGHT, other.getblockcount()):
            hogex_of(other, other.getblockhash(height))

        self.log("getblocktemplate past activation: both rule sets are required")
        assert_raises_rpc_error(-8, "getblocktemplate must be called with the segwit & zode rule sets (call with "
                                "{\"rules\": [\"zode\", \"segwit\"]})", node.getblocktemplate)
        assert_raises_rpc_error(-8, "getblocktemplate must be called with the segwit & zode rule sets",
                                node.getblocktemplate, {"rules": ["segwit"]})

        template = node.getblocktemplate(RULES)
        tip = node.getbestblockhash()
        assert_equal(template["capabilities"], ["proposal"])
        assert_equal(template["noncerange"], "00000000ffffffff")
        assert_equal(template["sigoplimit"], MAX_BLOCK_SIGOPS_COST)
        assert_equal(template["sizelimit"], MAX_BLOCK_WEIGHT)
        assert_equal(template["weightlimit"], MAX_BLOCK_WEIGHT)
        for rule in ("csv", "!segwit", "taproot", "zode"):
            assert_true(rule in template["rules"], "%s missing from %r" % (rule, template["rules"]))
        assert_equal(template["previousblockhash"], tip)
        assert_equal(template["height"], node.getblockcount() + 1)
        assert_true(template["longpollid"].startswith(tip) and template["longpollid"][64:].isdigit(),
                    template["longpollid"])
        assert_true(len(template["transactions"]) >= 1, "no HogEx in the template")
        hogex = CTransaction.deserialize(BytesIO(bytes.fromhex(template["transactions"][-1]["data"])))
        assert_true(hogex.hogex, "the template's last transaction is not the HogEx")
        assert_true(len(template["zode"]) > 0, "no extension block in the template")
        # getmininginfo reports the template just built: its pool
        # transactions (none: the HogEx is not one of them).
        info = node.getmininginfo()
        assert_equal(info["currentblocktx"], len(template["transactions"]) - 1)
        assert_equal(info["currentblockweight"], 4000)  # the coinbase's reservation alone

        self.log("an outside miner builds the block: the proposal is accepted, submitted once, then a duplicate")
        block = block_from_template(template, script_pubkey)
        block_hex = block.serialize().hex()
        assert_equal(node.getblocktemplate({"mode": "proposal", "data": block_hex, "rules": ["segwit", "zode"]}),
                     None)
        assert_equal(node.submitblock(block_hex), None)
        assert_equal(node.getbestblockhash(), "%064x" % block.header().hash)
        assert_equal(node.submitblock(block_hex), "duplicate")
        _, mined_hogex = hogex_of(node, node.getbestblockhash())
        assert_equal(mined_hogex["txid"], "%064x" % hogex.txid)
        assert_true("zode" in node.getblock(node.getbestblockhash(), 1))
        self.sync_blocks()

        self.log("a long poll returns when the other node mines")
        template = node.getblocktemplate(RULES)
        user, password = node.cookie_credentials()
        poller = RPCProxy("127.0.0.1", node.rpc_port, user, password, timeout=120 * self.options.timeout_factor)
        answer = {}

        def poll():
            try:
                answer["template"] = poller.getblocktemplate(
                    {"rules": ["segwit", "zode"], "longpollid": template["longpollid"]})
            except Exception as e:  # reported by the main thread
                answer["error"] = e

        thread = threading.Thread(target=poll)
        thread.start()
        try:
            thread.join(1)
            assert_true(thread.is_alive(), "the long poll returned before anything changed: %r" % answer)
            mined = other.generatetoaddress(1, key.address)[0]
        finally:
            thread.join(60 * self.options.timeout_factor)
            poller.close()
        assert_true(not thread.is_alive(), "the long poll did not return")
        assert_true("error" not in answer, str(answer.get("error")))
        assert_equal(answer["template"]["previousblockhash"], mined)

        self.log("a lone node gives no template")
        self.disconnect_nodes(0, 1)
        wait_until(lambda: not node.getpeerinfo() and not other.getpeerinfo(),
                   timeout=60 * self.options.timeout_factor, what="both nodes to drop the connection")
        assert_raises_rpc_error(-9, "Quorvalenton Core is not connected!", node.getblocktemplate, RULES)


if __name__ == "__main__":
    RegtestSessionTest().main()
