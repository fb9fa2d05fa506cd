#!/usr/bin/env python3
"""The REST interface (-rest) on a chain past extension-block activation:
every endpoint in its .bin, .hex and .json forms against the RPC answers,
blocks with their extension block under -rpcserialversion=2 and without it
under 1, the UTXO query by path and by body with its bitmap, and the error
texts."""

import json
import struct
from decimal import Decimal
from io import BytesIO

from test_framework.framework import NodeTestFramework
from test_framework.messages import CBlock, deser_compact_size, ser_compact_size, ser_uint256
from test_framework.rpc_util import P2WSH_OP_TRUE, http_call, op_true_address, spend_op_true
from test_framework.util import assert_equal, assert_true
from test_framework.zode import COIN, TestKey, ZodeTool, activate_zode, coins, mottlins

FORMATS = "output format not found (available: .bin, .hex, .json)"
JSON_ONLY = "output format not found (available: json)"


class RESTTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.extra_args = [["-rest", "-txindex"]]

    def get(self, path, body=None, method="GET"):
        return http_call(self.nodes[0].rpc_port, method, "/rest/" + path, body)

    def get_ok(self, path, body=None, method="GET"):
        answer = self.get(path, body, method)
        assert_true(answer.status == 200, "%s: %d %r" % (path, answer.status, answer.body))
        return answer

    def get_json(self, path, body=None, method="GET"):
        answer = self.get_ok(path, body, method)
        assert_equal(answer.header("content-type"), "application/json")
        assert_true(answer.body.endswith(b"\n"))
        return json.loads(answer.body.decode(), parse_float=Decimal)

    def get_bin_and_hex(self, path):
        """The .bin bytes of `path`, checked to equal its .hex form."""
        binary = self.get_ok(path + ".bin")
        assert_equal(binary.header("content-type"), "application/octet-stream")
        text = self.get_ok(path + ".hex")
        assert_equal(text.header("content-type"), "text/plain")
        assert_equal(text.body.decode(), binary.body.hex() + "\n")
        return binary.body

    def run_test(self):
        node = self.nodes[0]
        key = TestKey(node, "interface_rest key")
        self.log("a chain past extension-block activation")
        activation = activate_zode(node, key, ZodeTool(self.bindir, self.options.timeout_factor))
        node.generatetoaddress(2, key.address)

        # A confirmed transaction with two outputs, the first anyone can
        # spend, and a pool transaction spending that first output.
        pegin = node.getrawtransaction(activation["pegin_txid"], True, activation["first_block"])
        change = [o for o in pegin["vout"] if o["scriptPubKey"].get("addresses") == [key.address]][0]
        value = mottlins(change["value"])
        raw = node.createrawtransaction([{"txid": pegin["txid"], "vout": change["n"]}],
                                        [{op_true_address(node): coins(10 * COIN)},
                                         {key.address: coins(value - 10 * COIN - 100000)}])
        prevtx = {"txid": pegin["txid"], "vout": change["n"], "scriptPubKey": change["scriptPubKey"]["hex"],
                  "amount": change["value"]}
        signed = node.signrawtransactionwithkey(raw, [key.wif], [prevtx])
        self.confirmed = node.sendrawtransaction(signed["hex"])
        node.generatetoaddress(1, key.address)
        _, pool_hex = spend_op_true([(self.confirmed, 0)], [(P2WSH_OP_TRUE, 10 * COIN - 100000)])
        self.pooled = node.sendrawtransaction(pool_hex)

        self.test_transactions()
        self.test_blocks(activation["first_block"])
        self.test_headers_and_heights()
        self.test_chain_and_pool()
        self.test_getutxos()
        self.test_errors()
        self.test_serialversion_1()

    def test_transactions(self):
        node = self.nodes[0]
        self.log("/rest/tx: a confirmed transaction (through the index) and a pool one")
        for txid in (self.confirmed, self.pooled):
            assert_equal(self.get_bin_and_hex("tx/" + txid).hex(), node.getrawtransaction(txid))
            tx = self.get_json("tx/%s.json" % txid)
            verbose = node.getrawtransaction(txid, True)
            for field in ("txid", "hash", "version", "size", "vsize", "weight", "locktime", "vin", "vout", "hex"):
                assert_equal(tx[field], verbose[field])
        assert_equal(self.get_json("tx/%s.json" % self.confirmed)["blockhash"], node.getbestblockhash())

    def test_blocks(self, first_zode_block):
        node = self.nodes[0]
        self.log("/rest/block and /rest/block/notxdetails")
        for block_hash in (node.getblockhash(1), first_zode_block, node.getbestblockhash()):
            assert_equal(self.get_bin_and_hex("block/" + block_hash).hex(), node.getblock(block_hash, 0))
            assert_equal(self.get_json("block/%s.json" % block_hash), node.getblock(block_hash, 2))
            assert_equal(self.get_json("block/notxdetails/%s.json" % block_hash), node.getblock(block_hash, 1))
            assert_equal(self.get_bin_and_hex("block/notxdetails/" + block_hash).hex(), node.getblock(block_hash, 0))

        self.log("a block's .bin carries its extension block under -rpcserialversion=2")
        tip = node.getbestblockhash()
        self.extended_tip = self.get_ok("block/%s.bin" % tip).body
        block = CBlock.deserialize(BytesIO(self.extended_tip))
        assert_true(block.vtx[-1].hogex, "the tip does not end with its integrating transaction")
        assert_equal(block.zode_block[:1], b"\x01")
        assert_true(len(block.zode_block) > 1)
        assert_equal(block.serialize(), self.extended_tip)
        assert_true("zode" in self.get_json("block/%s.json" % tip))

    def test_headers_and_heights(self):
        node = self.nodes[0]
        self.log("/rest/headers and /rest/blockhashbyheight")
        height = node.getblockcount()
        start = node.getblockhash(height - 4)
        expected = [node.getblockhash(h) for h in range(height - 4, height + 1)]
        headers = self.get_bin_and_hex("headers/5/" + start)
        assert_equal(headers.hex(), "".join(node.getblockheader(h, False) for h in expected))
        assert_equal(self.get_json("headers/5/%s.json" % start), [node.getblockheader(h) for h in expected])
        # Past the tip there is nothing more; a count of 2000 stops there.
        assert_equal(len(self.get_ok("headers/2000/%s.bin" % start).body), 5 * 80)
        unknown = "11" * 32
        assert_equal(self.get_ok("headers/1/%s.bin" % unknown).body, b"")
        assert_equal(self.get_ok("headers/1/%s.hex" % unknown).body, b"\n")
        assert_equal(self.get_json("headers/1/%s.json" % unknown), [])

        block_hash = node.getblockhash(1)
        assert_equal(self.get_ok("blockhashbyheight/1.bin").body, bytes.fromhex(block_hash)[::-1])
        assert_equal(self.get_ok("blockhashbyheight/1.hex").body, (block_hash + "\n").encode())
        assert_equal(self.get_json("blockhashbyheight/1.json"), {"blockhash": block_hash})

    def test_chain_and_pool(self):
        node = self.nodes[0]
        self.log("/rest/chaininfo, /rest/mempool/info and /rest/mempool/contents")
        info = self.get_json("chaininfo.json")
        expected = node.getblockchaininfo()
        for field in expected:
            if field != "verificationprogress":
                assert_equal(info[field], expected[field])
        assert_equal(self.get_json("chaininfoXYZ.json")["bestblockhash"], node.getbestblockhash())
        assert_equal(self.get_json("mempool/info.json"), node.getmempoolinfo())
        contents = self.get_json("mempool/contents.json")
        assert_equal(list(contents), [self.pooled])
        assert_equal(contents, node.getrawmempool(True))

    @staticmethod
    def utxo_body(check_mempool, outpoints):
        body = bytes([1 if check_mempool else 0]) + ser_compact_size(len(outpoints))
        for txid, n in outpoints:
            body += ser_uint256(int(txid, 16)) + struct.pack("<I", n)
        return body

    @staticmethod
    def parse_utxos(data):
        f = BytesIO(data)
        height, tip = struct.unpack("<i", f.read(4))[0], f.read(32)[::-1].hex()
        bitmap = f.read(deser_compact_size(f))
        records = []
        for _ in range(deser_compact_size(f)):
            version, coin_height, value = struct.unpack("<IIq", f.read(16))
            assert_equal(version, 0)
            records.append((coin_height, value, f.read(deser_compact_size(f))))
        assert_equal(f.read(), b"")
        return height, tip, bitmap, records

    def test_getutxos(self):
        node = self.nodes[0]
        self.log("/rest/getutxos: nine outpoints, the first and the last found: 01 01, 100000001")
        confirmed_height = node.getblockcount()
        outpoints = [(self.confirmed, 1)] + [(self.confirmed, n) for n in range(10, 17)] + [(self.confirmed, 0)]
        path = "getutxos/" + "/".join("%s-%d" % o for o in outpoints)
        reply = self.get_json(path + ".json")
        assert_equal(reply["chainHeight"], confirmed_height)
        assert_equal(reply["chaintipHash"], node.getbestblockhash())
        assert_equal(reply["bitmap"], "100000001")
        assert_equal([u["height"] for u in reply["utxos"]], [confirmed_height, confirmed_height])
        coin = node.gettxout(self.confirmed, 1, False)
        assert_equal(reply["utxos"][0]["value"], coin["value"])
        assert_equal(reply["utxos"][0]["scriptPubKey"], coin["scriptPubKey"])
        assert_equal(reply["utxos"][1]["value"], Decimal(10))

        binary = self.get_bin_and_hex(path)
        height, tip, bitmap, records = self.parse_utxos(binary)
        assert_equal((height, tip, bitmap), (confirmed_height, node.getbestblockhash(), b"\x01\x01"))
        assert_equal(records[1], (confirmed_height, 10 * COIN, P2WSH_OP_TRUE))
        # The same outpoints in the body of a POST.
        answer = self.get_ok("getutxos.bin", self.utxo_body(False, outpoints), "POST")
        assert_equal(answer.body, binary)
        answer = self.get_ok("getutxos.hex", self.utxo_body(False, outpoints).hex(), "POST")
        assert_equal(answer.body.decode(), binary.hex() + "\n")

        self.log("with checkmempool: spent by the pool is gone, created by the pool is there")
        pair = [(self.confirmed, 0), (self.pooled, 0)]
        assert_equal(self.get_json("getutxos/%s-0/%s-0.json" % (self.confirmed, self.pooled))["bitmap"], "10")
        pooled = self.get_json("getutxos/checkmempool/%s-0/%s-0.json" % (self.confirmed, self.pooled))
        assert_equal(pooled["bitmap"], "01")
        assert_equal(pooled["utxos"][0]["height"], 2147483647)
        _, _, bitmap, _ = self.parse_utxos(self.get_ok("getutxos.bin", self.utxo_body(True, pair), "POST").body)
        assert_equal(bitmap, b"\x02")

        self.log("fifteen outpoints are served, sixteen refused")
        fifteen = [(self.confirmed, n) for n in range(15)]
        assert_equal(len(self.get_json("getutxos/" + "/".join("%s-%d" % o for o in fifteen) + ".json")["bitmap"]), 15)
        sixteen = fifteen + [(self.confirmed, 15)]
        refusal = (400, b"Error: max outpoints exceeded (max: 15, tried: 16)\r\n")
        answer = self.get("getutxos/" + "/".join("%s-%d" % o for o in sixteen) + ".json")
        assert_equal((answer.status, answer.body), refusal)
        answer = self.get("getutxos.bin", self.utxo_body(False, sixteen), "POST")
        assert_equal((answer.status, answer.body), refusal)

        self.log("an empty body names nothing: height, tip, an empty bitmap, no records")
        answer = self.get_ok("getutxos.bin", self.utxo_body(False, []), "POST")
        assert_equal(self.parse_utxos(answer.body)[2:], (b"", []))

    def test_errors(self):
        node = self.nodes[0]
        self.log("the error texts, each under text/plain and ending in CR LF")
        tip = node.getbestblockhash()
        txid = self.confirmed
        unknown = "11" * 32
        height = node.getblockcount()
        for path, body, status, text in [
            ("tx/%s.bin" % "xx", None, 400, "Invalid hash: xx"),
            ("tx/%s.bin" % unknown, None, 404, unknown + " not found"),
            ("tx/%s" % txid, None, 404, FORMATS),
            ("tx/%s.xml" % txid, None, 400, "Invalid hash: %s.xml" % txid),
            ("block/%s.bin" % unknown, None, 404, unknown + " not found"),
            ("block/%s.json" % tip[:-1], None, 400, "Invalid hash: " + tip[:-1]),
            ("block/%s" % tip, None, 404, FORMATS),
            ("block/notxdetails/%s." % tip, None, 404, FORMATS),
            ("chaininfo", None, 404, JSON_ONLY),
            ("chaininfo.bin", None, 404, JSON_ONLY),
            ("mempool/info.hex", None, 404, JSON_ONLY),
            ("mempool/contents", None, 404, JSON_ONLY),
            ("headers/%s.bin" % tip, None, 400, "No header count specified. Use /rest/headers/<count>/<hash>.<ext>."),
            ("headers/1/2/%s.bin" % tip, None, 400,
             "No header count specified. Use /rest/headers/<count>/<hash>.<ext>."),
            ("headers/0/%s.bin" % tip, None, 400, "Header count out of range: 0"),
            ("headers/2001/%s.bin" % tip, None, 400, "Header count out of range: 2001"),
            ("headers/abc/%s.bin" % tip, None, 400, "Header count out of range: abc"),
            ("headers/1/%s.bin" % "zz", None, 400, "Invalid hash: zz"),
            ("headers/1/%s" % tip, None, 404, FORMATS),
            ("blockhashbyheight/5.xml", None, 400, "Invalid height: 5.xml"),
            ("blockhashbyheight/-1.bin", None, 400, "Invalid height: -1"),
            ("blockhashbyheight/a<b>.bin", None, 400, "Invalid height: ab"),
            ("blockhashbyheight/%d.bin" % (height + 1), None, 404, "Block height out of range"),
            ("blockhashbyheight/5.", None, 404, FORMATS),
            ("getutxos.bin", None, 400, "Error: empty request"),
            ("getutxos/checkmempool.json", None, 400, "Error: empty request"),
            ("getutxos/checkmempool.json", self.utxo_body(False, [(txid, 0)]), 400, "Error: empty request"),
            ("getutxos/%s-x.json" % txid, None, 400, "Parse error"),
            ("getutxos/%s-0" % txid, None, 404, FORMATS),
            ("getutxos/%s-0.bin" % txid, self.utxo_body(False, [(txid, 0)]), 400,
             "Combination of URI scheme inputs and raw post data is not allowed"),
            ("getutxos.bin", b"\x00\x02" + b"\x00" * 36, 400, "Parse error"),
        ]:
            answer = self.get(path, body, "POST" if body is not None else "GET")
            assert_equal((path, answer.status, answer.body.decode()), (path, status, text + "\r\n"))
            assert_equal(answer.header("content-type"), "text/plain")

    def test_serialversion_1(self):
        node = self.nodes[0]
        self.log("-rpcserialversion=1: a block's .bin ends after its transactions")
        tip = node.getbestblockhash()
        self.restart_node(0, ["-rpcserialversion=1"])
        short = self.get_bin_and_hex("block/" + tip)
        block = CBlock.deserialize(BytesIO(self.extended_tip))
        assert_equal(short, block.serialize(with_zode=False))
        assert_equal(short.hex(), node.getblock(tip, 0))
        assert_true(len(short) < len(self.extended_tip))


if __name__ == "__main__":
    RESTTest().main()
