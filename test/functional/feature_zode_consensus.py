#!/usr/bin/env python3
"""Blocks that break the extension block's consensus rules, built by a
miner that skips every check, on a regtest chain past activation. Wallet A
holds an extension coin of 95.99 QRV, wallet V one of 20 QRV; both wallets
share their seeds with the test tool, which spends their coins as an
attacker would:
- inflation: A's coin spent by an input stating 1,000,000 QRV, the kernel
  sums balanced with that;
- theft: V's coin spent by an input stating V's commitment but A's key, with
  A's valid signature;
- both at once; and the inflation with a peg-out of 100 QRV of the
  created coins to the test's transparent key in the same block;
- kernel lock heights of the block's height plus one, and of 1,000,000.
Each is refused with its reason as a "getblocktemplate" proposal and by
"submitblock", and by a second node that gets it as a P2P "block" message;
a -reindex that meets the inflation block in the block files refuses it. A
block that no body can make valid (inflation, lock height) is marked
invalid; the theft block, whose header a body holding the owner's key could
still make valid, only leaves its header free (its data dropped).
Afterwards: both tips, "gettxoutsetinfo", the wallets' balances, the test
key's transparent coins and the extension block's amount are as before; the
peg-out of created coins is refused by the pool and never paid; the wallets
still send, and mining goes on. A kernel whose lock height is the block's
own height is mined."""

import glob
import hashlib
import json
import os
import struct
import subprocess
from decimal import Decimal
from io import BytesIO

from test_framework.framework import NodeTestFramework
from test_framework.messages import REGTEST_MAGIC, CBlock, msg_block
from test_framework.p2p import P2PConnection
from test_framework.util import assert_equal, assert_raises_rpc_error, assert_true, wait_until
from test_framework.zode import COIN, TestKey, ZodeTool, activate_zode, hogex_of, mottlins, regtest_wif

FEE = 1000000
CREATED = 1000000 * COIN


def write_block_record(node, block):
    """Writes `block` as one more record of the node's last block file (the
    network magic, the size, the block), where its records end."""
    path = sorted(glob.glob(os.path.join(node.chaindir, "blocks", "blk*.dat")))[-1]
    with open(path, "r+b") as f:
        data = f.read()
        pos = 0
        while pos + 8 <= len(data) and data[pos:pos + 4] == REGTEST_MAGIC:
            pos += 8 + struct.unpack("<I", data[pos + 4:pos + 8])[0]
        payload = block.serialize()
        f.seek(pos)
        f.write(REGTEST_MAGIC + struct.pack("<I", len(payload)) + payload)


class BlockTool:
    """Runs zode_block_tool, which makes the next block on a copy of a
    stopped node's data directory with the given transactions, their
    extension-block parts as they are."""

    def __init__(self, bindir, timeout_factor):
        tooldir = os.environ.get("QRV_TEST_TOOLS") or os.path.join(bindir, "test")
        self.binary = os.path.join(tooldir, "zode_block_tool")
        self.timeout = 300 * timeout_factor

    def __call__(self, datadir, *txs):
        result = subprocess.run([self.binary, "-datadir=" + datadir] + ["-tx=" + tx for tx in txs],
                                capture_output=True, text=True, timeout=self.timeout, check=False)
        assert_true(result.returncode == 0, "zode_block_tool failed: " + result.stderr)
        return result.stdout.strip()


class ZodeConsensusTest(NodeTestFramework):
    def set_test_params(self):
        # node2 only lends its data directory to the block tool. Small key
        # pools keep wallet creation quick.
        self.num_nodes = 3
        self.extra_args = [["-keypool=10"], [], []]

    def setup_network(self):
        self.start_nodes()
        self.connect_nodes(1, 0)
        self.connect_nodes(2, 0)

    def run_test(self):
        node0, node1, node2 = self.nodes
        key = TestKey(node0, "feature_zode_consensus key")
        tool = ZodeTool(self.bindir, self.options.timeout_factor)
        block_tool = BlockTool(self.bindir, self.options.timeout_factor)
        seed_a = hashlib.sha256(b"consensus wallet A").hexdigest()
        seed_v = hashlib.sha256(b"consensus wallet V").hexdigest()

        self.log("wallets A and V take the seeds of the test tool's coins")
        for name, seed in (("a", seed_a), ("v", seed_v)):
            node0.createwallet(name)
            node0.wallet(name).sethdseed(True, regtest_wif(bytes.fromhex(seed)))
        wallet_a = node0.wallet("a")
        wallet_v = node0.wallet("v")

        self.log("past activation, A holds 95.99 QRV and V 20 QRV inside the extension block")
        activation = activate_zode(node0, key, tool, seed="consensus wallet A", amount=96 * COIN)
        coin_a = activation["pegin_coin"]
        first_pegin = next(tx for tx in node0.getblock(activation["first_block"], 2)["tx"]
                           if tx["txid"] == activation["pegin_txid"])
        change = next(o for o in first_pegin["vout"] if o["scriptPubKey"].get("addresses") == [key.address])
        pegin_v, coin_v = tool("-seed=" + seed_v, "-fee=%d" % FEE, "-outpoint=%s:%d" % (first_pegin["txid"], change["n"]),
                               "-value=%d" % mottlins(change["value"]), "-key=" + key.wif,
                               "-amount=%d" % (20 * COIN + FEE), "-change=" + key.address, "pegin")[:2]
        node0.sendrawtransaction(pegin_v, 0)
        node0.generatetoaddress(1, key.address)
        self.sync_blocks()
        assert_equal(wallet_a.getbalances()["mine"]["trusted"], Decimal("95.99"))
        assert_equal(wallet_v.getbalances()["mine"]["trusted"], Decimal(20))
        before = self.snapshot(key, wallet_a, wallet_v)
        height = node0.getblockcount()

        self.log("the attacker's transactions, made with A's seed")
        inflated_a = dict(json.loads(coin_a), amount=CREATED)
        inflation, created = tool("-seed=" + seed_a, "-fee=%d" % FEE, "-zodecoin=" + json.dumps(inflated_a),
                                  "-amount=%d" % (CREATED - FEE), "-index=2", "send")[:2]
        theft = tool("-seed=" + seed_a, "-fee=%d" % FEE, "-zodecoin=" + coin_v, "-amount=%d" % (20 * COIN - FEE),
                     "-index=2", "send")[0]
        both = tool("-seed=" + seed_a, "-fee=%d" % FEE, "-zodecoin=" + json.dumps(dict(json.loads(coin_v), amount=CREATED)),
                    "-amount=%d" % (CREATED - FEE), "-index=2", "send")[0]
        # 100 QRV of the created coins out, less than the extension block
        # holds (the wallets' 115.99 QRV): only the created coins break it.
        pegout = tool("-seed=" + seed_a, "-fee=%d" % FEE, "-zodecoin=" + created, "-amount=%d" % (100 * COIN),
                      "-address=" + key.address, "pegout")[0]
        spend_a = ["-seed=" + seed_a, "-fee=%d" % FEE, "-zodecoin=" + coin_a, "-amount=%d" % COIN, "-index=3"]
        locked_next = tool(*spend_a, "-lockheight=%d" % (height + 2), "send")[0]
        locked_far = tool(*spend_a, "-lockheight=1000000", "send")[0]
        locked_own = tool(*spend_a, "-lockheight=%d" % (height + 1), "send")[0]
        assert_raises_rpc_error(-26, "non-final", node0.sendrawtransaction, locked_next, 0)

        self.log("the blocks, made on a copy of node2's data directory")
        node2.stop()
        blocks = {name: CBlock.deserialize(BytesIO(bytes.fromhex(block_tool(node2.datadir, *txs))))
                  for name, txs in (("inflation", [inflation]), ("theft", [theft]), ("theft and inflation", [both]),
                                    ("peg-out of created coins", [inflation, pegout]),
                                    ("lock height above the block's", [locked_next]),
                                    ("lock height 1,000,000", [locked_far]),
                                    ("lock height of the block", [locked_own]))}
        for block in blocks.values():
            assert_equal("%064x" % block.prev, node0.getbestblockhash())

        refusals = [("inflation", "zode-connect-failed", "invalid"),
                    ("theft", "zode-connect-failed", "headers-only"),
                    ("theft and inflation", "zode-connect-failed", "invalid"),
                    ("peg-out of created coins", "zode-connect-failed", "invalid"),
                    ("lock height above the block's", "bad-txns-nonfinal", "invalid"),
                    ("lock height 1,000,000", "bad-txns-nonfinal", "invalid")]
        tip = node0.getbestblockhash()
        for name, reason, status in refusals:
            block = blocks[name]
            block_hash = "%064x" % block.header().hash
            self.log("%s: refused as a proposal (%s), then by submitblock, the block %s" % (name, reason, status))
            assert_equal(node0.getblocktemplate({"mode": "proposal", "data": block.serialize().hex()}), reason)
            assert_equal(node0.submitblock(block.serialize().hex()), reason)
            assert_equal(self.tip_status(node0, block_hash), status)
            assert_equal(node0.getbestblockhash(), tip)

            self.log("%s: refused by a second node that gets it as a P2P block" % name)
            with P2PConnection(node1.p2p_port, timeout=60 * self.options.timeout_factor) as peer:
                peer.wait_for_verack()
                peer.send_message(msg_block(block))
                wait_until(lambda: self.tip_status(node1, block_hash) == status, timeout=30 * self.options.timeout_factor,
                           what="node1 to refuse the %s block" % name)
            assert_equal(node1.getbestblockhash(), tip)

        self.log("nothing moved: tips, coins, balances, the extension block's amount")
        assert_equal(self.snapshot(key, wallet_a, wallet_v), before)
        assert_equal(node1.getbestblockhash(), tip)
        assert_equal(node1.gettxoutsetinfo(), node0.gettxoutsetinfo())

        self.log("-reindex meets the inflation block in the block files and refuses it")
        # Refused on arrival (its parent is the tip), the block was never
        # stored: it goes into the block files as a node that stored it
        # would have written it, after the last record.
        inflation_hash = "%064x" % blocks["inflation"].header().hash
        log_start = node0.debug_log_size()
        node0.stop()
        write_block_record(node0, blocks["inflation"])
        node0.start(["-reindex"])
        node0.wait_for_debug_log(["Reindexing finished", "loadblk thread exit"], start=log_start,
                                 timeout=120 * self.options.timeout_factor)
        for name in ("a", "v"):
            node0.loadwallet(name)
        wallet_a, wallet_v = node0.wallet("a"), node0.wallet("v")
        assert_equal(self.tip_status(node0, inflation_hash), "invalid")
        assert_equal(self.snapshot(key, wallet_a, wallet_v), before)
        self.connect_nodes(1, 0)

        self.log("the peg-out of created coins is refused by the pool")
        assert_raises_rpc_error(-25, "bad-txns-inputs-missingorspent", node0.sendrawtransaction, pegout, 0)

        self.log("a kernel whose lock height is its block's height is mined")
        own = blocks["lock height of the block"]
        assert_equal(node0.submitblock(own.serialize().hex()), None)
        assert_equal(node0.getbestblockhash(), "%064x" % own.header().hash)

        self.log("the wallets still send, and mining goes on")
        wallet_a.sendtoaddress(wallet_v.getnewaddress("", "zode"), 1)
        node0.generatetoaddress(1, key.address)
        assert_equal(node0.getrawmempool(), [])
        assert_equal(wallet_v.getbalances()["mine"]["trusted"], Decimal(21))
        self.sync_blocks([node0, node1])

    def snapshot(self, key, wallet_a, wallet_v):
        node0 = self.nodes[0]
        tip = node0.getbestblockhash()
        scan = node0.scantxoutset("start", ["addr(%s)" % key.address])
        return {"tip": tip, "utxos": node0.gettxoutsetinfo(), "key": (scan["total_amount"], len(scan["unspents"])),
                "a": wallet_a.getbalances()["mine"], "v": wallet_v.getbalances()["mine"],
                "zode_amount": hogex_of(node0, tip)[1]["vout"][0]["value"]}

    @staticmethod
    def tip_status(node, block_hash):
        """The block's status among the node's chain tips, or None."""
        return next((t["status"] for t in node.getchaintips() if t["hash"] == block_hash), None)


if __name__ == "__main__":
    ZodeConsensusTest().main()
