#!/usr/bin/env python3
"""The blockchain commands on a chain mined past extension-block activation:
tip and block queries with their errors, the block forms at every verbosity
with the extension block and its header, the serialization under
-rpcserialversion=1, the soft-fork report through the extension block's
deployment, chain tips through invalidation, and waits for a height woken by
a block from another client and by "stop"."""

import threading
from io import BytesIO

from test_framework.framework import NodeTestFramework
from test_framework.messages import CBlock
from test_framework.rpc import RPCProxy
from test_framework.util import assert_equal, assert_raises_rpc_error, assert_true
from test_framework.zode import TestKey, ZodeTool, activate_zode

REGTEST_DIFFICULTY = 4.6565423739069247e-10


class BlockchainTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1

    def run_test(self):
        node = self.nodes[0]
        self.key = TestKey(node, "rpc_blockchain key")
        self.zode_states = {}

        def record(n):
            info = n.getblockchaininfo()["softforks"]["zode"]
            self.zode_states.setdefault(info["bip9"]["status"], (n.getblockcount(), info))

        self.log("a chain past activation, the deployment's state recorded block by block")
        record(node)
        self.activation = activate_zode(node, self.key, ZodeTool(self.bindir, self.options.timeout_factor),
                                        each_block=record)
        record(node)
        node.generatetoaddress(3, self.key.address)

        self.test_tip_queries()
        self.test_block_forms()
        self.test_soft_forks()
        self.test_chain_tips()
        self.test_waits_and_serialversion()

    def test_tip_queries(self):
        node = self.nodes[0]
        self.log("tip queries and their errors")
        height = node.getblockcount()
        assert_equal(node.getblockhash(height), node.getbestblockhash())
        for bad in (-1, height + 1):
            assert_raises_rpc_error(-8, "Block height out of range", node.getblockhash, bad)
        assert_equal(float(node.getdifficulty()), REGTEST_DIFFICULTY)
        assert_raises_rpc_error(-5, "Block not found", node.getblockheader, "00" * 32)
        assert_raises_rpc_error(-5, "Block not found", node.getblock, "00" * 32)

    def test_block_forms(self):
        node = self.nodes[0]
        self.log("getblockheader false: 160 hex digits, the first 80 bytes of the block")
        tip = node.getbestblockhash()
        header = node.getblockheader(tip, False)
        assert_equal(len(header), 160)
        raw = node.getblock(tip, 0)
        assert_equal(raw[:160], header)

        self.log("getblock at verbosities 0, 1, 2, 3, false and true")
        assert_equal(node.getblock(tip, False), raw)
        one = node.getblock(tip, 1)
        assert_equal(node.getblock(tip, True), one)
        assert_equal(node.getblock(tip), one)
        two = node.getblock(tip, 2)
        assert_equal(node.getblock(tip, 3), two)
        assert_equal([tx["txid"] for tx in two["tx"]], one["tx"])
        for field in one:
            if field != "tx":
                assert_equal(two[field], one[field])
        block = CBlock.deserialize(BytesIO(bytes.fromhex(raw)))
        assert_equal(block.serialize().hex(), raw)
        assert_equal(["%064x" % tx.txid for tx in block.vtx], one["tx"])

        self.log("the extension block: its header in the header form, the block in the block form")
        first = self.activation["first_block"]
        for block_hash in (first, tip):
            header = node.getblockheader(block_hash)
            zode = node.getblock(block_hash, 1)["zode"]
            assert_equal(header["zode_header"]["hash"], zode["hash"])
            assert_equal(header["zode_header"]["height"], header["height"])
            assert_true(isinstance(header["zode_amount"], int) and isinstance(header["prev_zode_amount"], int))
            for key in ("zode_header", "zode_amount", "prev_zode_amount"):
                assert_true(key not in node.getblock(block_hash, 1), key + " in the block form")
        before = node.getblockheader(node.getblockhash(node.getblockheader(first)["height"] - 1))
        assert_true("zode_header" not in before, "a header before activation has an extension block")
        first_header = node.getblockheader(first)
        assert_equal(first_header["prev_zode_amount"], 0)
        pegged = first_header["zode_amount"]
        assert_true(pegged > 0, "nothing pegged in")
        assert_equal(node.getblockheader(tip)["zode_amount"], pegged)
        assert_equal(node.getblockheader(tip)["prev_zode_amount"], pegged)
        zode = node.getblock(first, 1)["zode"]
        assert_equal((zode["num_kernels"], len(zode["kernels"])), (1, 1))
        # A kernel is named by its excess commitment: 33 bytes.
        kernel = zode["kernels"][0]
        assert_true(isinstance(kernel, str) and len(kernel) == 66 and kernel[:2] in ("08", "09"), kernel)
        detailed = node.getblock(first, 2)["zode"]["kernels"][0]
        assert_true(isinstance(detailed, dict), "verbosity 2 kernels are objects")
        assert_equal(detailed["fee"], 1000000)
        assert_true(isinstance(detailed["fee"], int))

    def test_soft_forks(self):
        node = self.nodes[0]
        self.log("soft forks: buried at height 1, taproot active since 0, zode through its bip9 states")
        forks = node.getblockchaininfo()["softforks"]
        for name in ("bip34", "bip66", "bip65", "csv", "segwit"):
            assert_equal(forks[name], {"type": "buried", "active": True, "height": 1})
        assert_equal(forks["taproot"]["type"], "bip9")
        assert_equal((forks["taproot"]["bip9"]["status"], forks["taproot"]["bip9"]["since"]), ("active", 0))
        assert_equal(forks["taproot"]["height"], 0)

        assert_equal(list(self.zode_states), ["defined", "started", "locked_in", "active"])
        _, started = self.zode_states["started"]
        assert_equal(set(started["bip9"]["statistics"]), {"period", "threshold", "elapsed", "count", "possible"})
        assert_true("bit" in started["bip9"])
        assert_true("height" not in started and "statistics" not in self.zode_states["locked_in"][1]["bip9"])
        height, active = self.zode_states["active"]
        first_height = node.getblockheader(self.activation["first_block"])["height"]
        assert_equal(active["bip9"]["since"], first_height)
        assert_equal(active["height"], first_height)
        assert_equal(forks["zode"], {**active, "active": True})
        # Each state applies from the first block of a signalling period.
        period = started["bip9"]["statistics"]["period"]
        for state in ("started", "locked_in", "active"):
            assert_equal(self.zode_states[state][1]["bip9"]["since"] % period, 0)

    def chain_tips(self):
        return sorted(self.nodes[0].getchaintips(), key=lambda t: -t["height"])

    def test_chain_tips(self):
        node = self.nodes[0]
        self.log("getchaintips after invalidateblock and reconsiderblock")
        tip = node.getbestblockhash()
        height = node.getblockcount()
        assert_equal(node.getchaintips(), [{"height": height, "hash": tip, "branchlen": 0, "status": "active"}])
        parent = node.getblockhash(height - 1)
        node.invalidateblock(parent)
        assert_equal(node.getbestblockhash(), node.getblockhash(height - 2))
        assert_equal(self.chain_tips(), [
            {"height": height, "hash": tip, "branchlen": 2, "status": "invalid"},
            {"height": height - 2, "hash": node.getblockhash(height - 2), "branchlen": 0, "status": "active"},
        ])
        # A block on a branch of its own while the old tip is invalid.
        fork = node.generatetoaddress(1, TestKey(node, "rpc_blockchain fork").address)[0]
        assert_equal(len(node.getchaintips()), 2)
        node.reconsiderblock(parent)
        assert_equal(node.getbestblockhash(), tip)
        assert_equal(self.chain_tips(), [
            {"height": height, "hash": tip, "branchlen": 0, "status": "active"},
            {"height": height - 1, "hash": fork, "branchlen": 1, "status": "valid-fork"},
        ])

    def test_waits_and_serialversion(self):
        node = self.nodes[0]
        self.log("waitforblockheight woken by a block mined from another client")
        height = node.getblockcount()
        answers = []

        def wait_for(target):
            user, password = node.cookie_credentials()
            waiter = RPCProxy("127.0.0.1", node.rpc_port, user, password, timeout=120 * self.options.timeout_factor)
            try:
                answers.append(waiter.waitforblockheight(target, 0))
            finally:
                waiter.close()

        waiter = threading.Thread(target=wait_for, args=(height + 1,))
        waiter.start()
        new_tip = node.generatetoaddress(1, self.key.address)[0]
        waiter.join(timeout=60 * self.options.timeout_factor)
        assert_equal(answers, [{"hash": new_tip, "height": height + 1}])

        self.log("-rpcserialversion=1: the block's hex loses the marker byte and the extension block")
        extended = node.getblock(new_tip, 0)
        self.restart_node(0, ["-rpcserialversion=1", "-debug=rpc"])
        log_start = node.debug_log_size()
        short = node.getblock(new_tip, 0)
        block = CBlock.deserialize(BytesIO(bytes.fromhex(extended)))
        assert_true(block.vtx[-1].hogex and block.zode_block[:1] == b"\x01", "no extension block at the tip")
        assert_equal(short, block.serialize(with_zode=False).hex())
        assert_true(len(short) < len(extended))

        self.log('"stop" wakes a waiter, which answers the tip it saw')
        answers.clear()
        waiter = threading.Thread(target=wait_for, args=(height + 100,))
        waiter.start()
        node.wait_for_debug_log(["ThreadRPCServer method=waitforblockheight"], start=log_start)
        node.stop()
        waiter.join(timeout=60 * self.options.timeout_factor)
        assert_equal(answers, [{"hash": new_tip, "height": height + 1}])


if __name__ == "__main__":
    BlockchainTest().main()
