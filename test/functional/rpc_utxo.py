#!/usr/bin/env python3
"""The unspent-output commands: gettxout with and without the pool,
gettxoutsetinfo, the snapshot file of dumptxoutset (its place, its header and
a record parsed here, refusal to overwrite, a leftover or planted temporary
file), scantxoutset's actions, getblockstats, getblockfilter with and without
the filter index, and the refusals of pruneblockchain."""

import hashlib
import os
import struct
from decimal import Decimal
from io import BytesIO

from test_framework.framework import NodeTestFramework
from test_framework.rpc_util import P2WSH_OP_TRUE, op_true_address, spend_op_true
from test_framework.util import assert_equal, assert_raises_rpc_error, assert_true, wait_until
from test_framework.zode import COIN


def read_varint(f):
    """The serialization's VARINT: base 128, most significant group first,
    one added back for every group after the first."""
    n = 0
    while True:
        byte = f.read(1)[0]
        n = (n << 7) | (byte & 0x7f)
        if not byte & 0x80:
            return n
        n += 1


def compress_amount(n):
    if n == 0:
        return 0
    e = 0
    while n % 10 == 0 and e < 9:
        n //= 10
        e += 1
    if e < 9:
        d = n % 10
        n //= 10
        return 1 + (n * 9 + d - 1) * 10 + e
    return 1 + (n - 1) * 10 + 9


def sha256d(data):
    return hashlib.sha256(hashlib.sha256(data).digest()).digest()


class UTXOTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1

    def run_test(self):
        node = self.nodes[0]
        self.address = op_true_address(node)
        node.generatetoaddress(101, self.address)
        self.coinbase = node.getblock(node.getblockhash(1), 1)["tx"][0]
        self.value = int(Decimal(node.gettxout(self.coinbase, 0)["value"]) * COIN)
        self.test_gettxout()
        self.test_gettxoutsetinfo()
        self.test_dumptxoutset()
        self.test_scantxoutset()
        self.test_blockstats()
        self.test_filters_and_pruning()

    def test_gettxout(self):
        node = self.nodes[0]
        self.log("gettxout with and without the pool")
        _, raw = spend_op_true([(self.coinbase, 0)], [(P2WSH_OP_TRUE, self.value - 10000)])
        self.spend = node.sendrawtransaction(raw)
        coin = node.gettxout(self.coinbase, 0, False)
        assert_equal(coin["value"], Decimal(self.value) / COIN)
        assert_equal((coin["confirmations"], coin["coinbase"]), (101, True))
        assert_equal(coin["scriptPubKey"]["hex"], P2WSH_OP_TRUE.hex())
        assert_equal(coin["bestblock"], node.getbestblockhash())
        # Spent by the pool: gone unless the pool is left out.
        assert_equal(node.gettxout(self.coinbase, 0), None)
        created = node.gettxout(self.spend, 0)
        assert_equal((created["confirmations"], created["coinbase"]), (0, False))
        assert_equal(node.gettxout(self.spend, 0, False), None)
        assert_equal(node.gettxout(self.spend, 1), None)
        node.generatetoaddress(1, self.address)
        assert_equal(node.gettxout(self.spend, 0, False)["confirmations"], 1)
        assert_equal(node.gettxout(self.coinbase, 0, False), None)

    def test_gettxoutsetinfo(self):
        node = self.nodes[0]
        self.log('gettxoutsetinfo; "NONE" is no hash type')
        info = node.gettxoutsetinfo()
        assert_equal((info["height"], info["bestblock"]), (node.getblockcount(), node.getbestblockhash()))
        # Every coinbase but the genesis block's, and the spend.
        assert_equal((info["transactions"], info["txouts"]), (node.getblockcount(), node.getblockcount()))
        # The fee went to the coinbase of the block that mined the spend.
        assert_equal(info["total_amount"], Decimal(self.value) / COIN)
        assert_equal(len(info["hash_serialized_2"]), 64)
        plain = node.gettxoutsetinfo("none")
        assert_true("hash_serialized_2" not in plain, "a hash with hash_type none")
        assert_equal(plain["txouts"], info["txouts"])
        assert_raises_rpc_error(-8, "NONE is not a valid hash_type", node.gettxoutsetinfo, "NONE")
        self.utxo_info = info

    def dump_records(self, path):
        with open(path, "rb") as f:
            data = f.read()
        f = BytesIO(data)
        header = f.read(44)
        base, count, chain_tx = header[:32][::-1].hex(), *struct.unpack("<QI", header[32:])
        records = {}
        for _ in range(count):
            txid, n = f.read(32)[::-1].hex(), struct.unpack("<I", f.read(4))[0]
            code, amount, script_size = read_varint(f), read_varint(f), read_varint(f)
            assert_true(script_size >= 6, "a compressed script in a P2WSH record")
            records[(txid, n)] = (code, amount, f.read(script_size - 6))
        assert_equal(f.read(), b"")
        return base, count, chain_tx, records

    def test_dumptxoutset(self):
        node = self.nodes[0]
        self.log('dumptxoutset "utxo.dat" lands in the regtest directory')
        result = node.dumptxoutset("utxo.dat")
        path = os.path.join(node.chaindir, "utxo.dat")
        assert_equal(result, {"coins_written": self.utxo_info["txouts"], "base_hash": node.getbestblockhash(),
                              "base_height": node.getblockcount(), "path": path})
        assert_true(not os.path.exists(path + ".incomplete"), "the temporary file was left")

        self.log("its 44-byte header and a record, parsed here, match gettxout")
        base, count, chain_tx, records = self.dump_records(path)
        assert_equal((base, count), (node.getbestblockhash(), self.utxo_info["txouts"]))
        assert_equal(chain_tx, node.getchaintxstats()["txcount"])
        coin = node.gettxout(self.spend, 0)
        height = node.getblockcount() - coin["confirmations"] + 1
        assert_equal(records[(self.spend, 0)], (height * 2, compress_amount(self.value - 10000),
                                                bytes.fromhex(coin["scriptPubKey"]["hex"])))
        block_2_coinbase = node.getblock(node.getblockhash(2), 1)["tx"][0]
        assert_equal(records[(block_2_coinbase, 0)], (2 * 2 + 1, 0, P2WSH_OP_TRUE))

        self.log("a second dump to the same path is refused")
        assert_raises_rpc_error(-8, path + " already exists. If you are sure this is what you want, move it out "
                                "of the way first", node.dumptxoutset, "utxo.dat")

        self.log("a leftover temporary file does not block; a link planted there is not followed")
        leftover = os.path.join(node.chaindir, "leftover.dat")
        with open(leftover + ".incomplete", "wb") as f:
            f.write(b"an earlier, interrupted dump")
        node.dumptxoutset("leftover.dat")
        with open(path, "rb") as a, open(leftover, "rb") as b:
            assert_equal(a.read(), b.read())
        assert_true(not os.path.exists(leftover + ".incomplete"))

        victim = os.path.join(self.tmpdir, "victim.txt")
        with open(victim, "w", encoding="utf8") as f:
            f.write("not the node's to write")
        planted = os.path.join(self.tmpdir, "planted.dat")
        os.symlink(victim, planted + ".incomplete")
        node.dumptxoutset(planted)
        with open(victim, encoding="utf8") as f:
            assert_equal(f.read(), "not the node's to write")
        assert_true(not os.path.islink(planted), "the snapshot is a link")
        assert_equal(self.dump_records(planted)[1], count)
        assert_true(not os.path.lexists(planted + ".incomplete"))

    def test_scantxoutset(self):
        node = self.nodes[0]
        self.log("scantxoutset: start, status and abort")
        assert_equal(node.scantxoutset("status"), None)
        assert_equal(node.scantxoutset("abort"), False)
        result = node.scantxoutset("start", ["addr(%s)" % self.address])
        assert_equal(result["success"], True)
        assert_equal((result["txouts"], result["height"]), (self.utxo_info["txouts"], node.getblockcount()))
        assert_equal(len(result["unspents"]), self.utxo_info["txouts"])
        assert_equal(result["total_amount"], Decimal(self.value) / COIN)
        found = {(u["txid"], u["vout"]) for u in result["unspents"]}
        assert_true((self.spend, 0) in found, "the spend's output was not found")
        assert_equal(node.scantxoutset("start", ["raw(51)"])["unspents"], [])
        assert_raises_rpc_error(-8, "Invalid command", node.scantxoutset, "begin", [])
        assert_raises_rpc_error(-1, "scanobjects argument is required for the start action",
                                node.scantxoutset, "start")
        assert_equal(node.scantxoutset("status"), None)

    def test_blockstats(self):
        node = self.nodes[0]
        self.log("getblockstats: no undo data for the genesis block; block 1 pays the whole subsidy")
        assert_raises_rpc_error(-1, "Can't read undo data from disk", node.getblockstats, 0)
        stats = node.getblockstats(1)
        assert_equal((stats["subsidy"], stats["height"], stats["txs"]), (7500000000000000000, 1, 1))
        assert_equal(node.getblockstats(2, ["subsidy"]), {"subsidy": 0})
        # The spend was mined at height 102.
        spend_block = node.getblockstats(102)
        assert_equal((spend_block["txs"], spend_block["totalfee"]), (2, 10000))

    def test_filters_and_pruning(self):
        node = self.nodes[0]
        self.log("getblockfilter without and with -blockfilterindex=basic")
        tip = node.getbestblockhash()
        assert_raises_rpc_error(-1, "Index is not enabled for filtertype basic", node.getblockfilter, tip)
        self.restart_node(0, ["-blockfilterindex=basic"])
        # The index catches up in the background.
        wait_until(lambda: node.getindexinfo().get("basic block filter index", {}).get("synced"),
                   timeout=60 * self.options.timeout_factor, what="the filter index")
        parent = node.getblockfilter(node.getblockhash(node.getblockcount() - 1))
        child = node.getblockfilter(tip, "basic")
        # The header chain: hash256 of the filter's hash and the previous
        # header, computed here with hashlib.
        expected = sha256d(sha256d(bytes.fromhex(child["filter"])) + bytes.fromhex(parent["header"])[::-1])
        assert_equal(child["header"], expected[::-1].hex())
        assert_raises_rpc_error(-5, "Unknown filtertype", node.getblockfilter, tip, "extended")
        assert_raises_rpc_error(-5, "Block not found", node.getblockfilter, "00" * 32)

        self.log("pruneblockchain refusals")
        self.restart_node(0, [])
        assert_raises_rpc_error(-1, "Cannot prune blocks because node is not in prune mode.",
                                node.pruneblockchain, 10)
        self.restart_node(0, ["-prune=1"])
        assert_raises_rpc_error(-8, "Negative block height.", node.pruneblockchain, -1)
        assert_raises_rpc_error(-1, "Blockchain is too short for pruning.", node.pruneblockchain, 10)
        assert_raises_rpc_error(-8, "Could not find block with at least the specified timestamp.",
                                node.pruneblockchain, 2100000000)


if __name__ == "__main__":
    UTXOTest().main()
