#!/usr/bin/env python3
"""Partially signed transactions without a wallet, end to end, on the BIP174
test vectors (src/test/data/bip174.json): every valid PSBT decodes and every
invalid one is refused; the creator, combiner, finalizer and extractor
results are reproduced by createpsbt, combinepsbt, finalizepsbt and
converttopsbt; analyzepsbt names the role due at each step; joinpsbts keeps
every input and output once and refuses an outpoint spent twice; and
utxoupdatepsbt fills in a coin of the node's chain."""

import hashlib
import json
import os

from test_framework.framework import NodeTestFramework
from test_framework.rawtx_util import amount_text, hash160, p2wpkh_script, pubkey_of
from test_framework.util import assert_equal, assert_raises_rpc_error, assert_true
from test_framework.zode import COIN, TestKey, ZodeTool, make_pegin, mottlins

VECTORS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "test", "data", "bip174.json")


class PSBTTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1

    def run_test(self):
        node = self.nodes[0]
        with open(VECTORS, encoding="utf8") as f:
            self.vectors = json.load(f)
        self.workflow = self.vectors["workflow"]

        self.check_decoding()
        self.check_workflow()
        self.check_analysis()
        self.check_join()
        self.check_update_from_the_chain()
        self.check_extension_block_transaction()
        assert_equal(node.getrawmempool(), [])

    def check_decoding(self):
        node = self.nodes[0]
        self.log("decodepsbt accepts every valid vector and refuses every invalid one")
        for case in self.vectors["valid"] + self.vectors["valid_fails_signer_checks"]:
            decoded = node.decodepsbt(case["base64"])
            assert_equal(list(decoded)[:4], ["tx", "unknown", "inputs", "outputs"])
        for case in self.vectors["invalid"]:
            error = assert_raises_rpc_error(-22, "TX decode failed", node.decodepsbt, case["base64"])
            assert_true(error.message.startswith("TX decode failed "), "%s: %s" % (case["description"], error.message))
        assert_raises_rpc_error(-22, "TX decode failed invalid base64", node.decodepsbt, "not base64!")

    def check_workflow(self):
        node = self.nodes[0]
        w = self.workflow
        self.log("createpsbt reproduces the creator's PSBT")
        creator = w["creator"]
        outputs = []
        for output in creator["outputs"]:
            addresses = node.decodescript(output["script_pubkey_hex"])["addresses"]
            assert_equal(len(addresses), 1)
            outputs.append({addresses[0]: output["amount_text"]})
            assert_equal(mottlins(output["amount_text"]), output["amount"])
        inputs = [{"txid": i["txid"], "vout": i["vout"]} for i in creator["inputs"]]
        assert_equal(node.createpsbt(inputs, outputs), creator["result"]["base64"])
        # The raw form describes the same transaction.
        raw = node.createrawtransaction(inputs, outputs)
        assert_equal(node.decodepsbt(creator["result"]["base64"])["tx"], node.decoderawtransaction(raw))

        self.log("combinepsbt of the two signers' PSBTs is the combiner's")
        signed = [w["signer_1"]["result"]["base64"], w["signer_2"]["result"]["base64"]]
        assert_equal(node.combinepsbt(signed), w["combiner"]["result"]["base64"])
        assert_equal(node.combinepsbt(signed[::-1]), w["combiner"]["result"]["base64"])
        unknown = self.vectors["combiner_unknown_pairs"]
        assert_equal(node.combinepsbt([p["base64"] for p in unknown["inputs"]]), unknown["result"]["base64"])
        # One PSBT comes back re-encoded; PSBTs of different transactions do not combine.
        assert_equal(node.combinepsbt([signed[0]]), signed[0])
        assert_raises_rpc_error(-8, "PSBTs not compatible (different transactions)", node.combinepsbt,
                                [signed[0], node.createpsbt(inputs, outputs[:1])])
        assert_raises_rpc_error(-8, "Parameter 'txs' cannot be empty", node.combinepsbt, [])

        self.log("finalizepsbt gives the finalizer's PSBT, and with extraction the extractor's transaction")
        combined = w["combiner"]["result"]["base64"]
        assert_equal(node.finalizepsbt(combined, False),
                     {"psbt": w["finalizer"]["result"]["base64"], "complete": True})
        assert_equal(node.finalizepsbt(combined), {"hex": w["extractor"]["tx_hex"], "complete": True})
        assert_equal(node.finalizepsbt(creator["result"]["base64"]),
                     {"psbt": creator["result"]["base64"], "complete": False})

        self.log("converttopsbt of the extracted transaction is the creator's PSBT, with 'permitsigdata' only")
        extracted = w["extractor"]["tx_hex"]
        assert_equal(node.converttopsbt(extracted, True), creator["result"]["base64"])
        assert_raises_rpc_error(-22, "Inputs must not have scriptSigs and scriptWitnesses", node.converttopsbt,
                                extracted)
        assert_equal(node.converttopsbt(raw), creator["result"]["base64"])

    def check_analysis(self):
        node = self.nodes[0]
        w = self.workflow
        self.log("analyzepsbt names the role due along the workflow")
        steps = [("creator", "updater"), ("updater", "signer"), ("combiner", "finalizer"),
                 ("finalizer", "extractor")]
        for step, role in steps:
            analysis = node.analyzepsbt(w[step]["result"]["base64"])
            assert_equal(analysis["next"], role)
            assert_equal({i["next"] for i in analysis["inputs"]}, {role})

        # Without previous outputs nothing about the fee is known.
        created = node.analyzepsbt(w["creator"]["result"]["base64"])
        assert_equal([(i["has_utxo"], i["is_final"]) for i in created["inputs"]], [(False, False)] * 2)
        assert_true(all(k not in created for k in ("fee", "estimated_vsize", "estimated_feerate")))
        # Once updated only the signatures are missing; the fee is that of decodepsbt.
        updated = node.analyzepsbt(w["updater"]["result"]["base64"])
        for analysed in updated["inputs"]:
            assert_equal((analysed["has_utxo"], analysed["is_final"]), (True, False))
            assert_equal(list(analysed["missing"]), ["signatures"])
            assert_equal(len(analysed["missing"]["signatures"]), 2)
        assert_equal(updated["fee"], node.decodepsbt(w["updater"]["result"]["base64"])["fee"])
        assert_true("estimated_vsize" in updated and "estimated_feerate" in updated)
        final = node.analyzepsbt(w["finalizer"]["result"]["base64"])
        assert_equal([i["is_final"] for i in final["inputs"]], [True, True])
        # The estimate is the size of the transaction the finalizer's PSBT extracts to.
        extracted = node.decoderawtransaction(w["extractor"]["tx_hex"])
        assert_equal(final["estimated_vsize"], extracted["vsize"])
        assert_equal(final["fee"], updated["fee"])

    def check_join(self):
        node = self.nodes[0]
        self.log("joinpsbts keeps every input and output once, in any order")
        first = self.workflow["creator"]["result"]["base64"]
        other_txid = hashlib.sha256(b"rpc_psbt: another transaction").hexdigest()
        key = TestKey(node, "rpc_psbt join key")
        second = node.createpsbt([{"txid": other_txid, "vout": 3}], [{key.address: "0.5"}, {"data": "00010203"}],
                                 500000)
        joined = node.decodepsbt(node.joinpsbts([first, second]))
        parts = [node.decodepsbt(p) for p in (first, second)]

        def inputs(d):
            return sorted((i["txid"], i["vout"], i["sequence"]) for i in d["tx"]["vin"])

        def outputs(d):
            return sorted((o["value"], o["scriptPubKey"]["hex"]) for o in d["tx"]["vout"])

        assert_equal(inputs(joined), sorted(inputs(parts[0]) + inputs(parts[1])))
        assert_equal(outputs(joined), sorted(outputs(parts[0]) + outputs(parts[1])))
        assert_equal((joined["tx"]["version"], joined["tx"]["locktime"]), (2, 0))
        assert_equal((len(joined["inputs"]), len(joined["outputs"])), (3, 4))

        self.log("joinpsbts refuses an outpoint in two PSBTs, also with another sequence")
        spent = parts[0]["tx"]["vin"][0]
        again = node.createpsbt([{"txid": spent["txid"], "vout": spent["vout"], "sequence": 5}],
                                [{key.address: "0.1"}])
        duplicate = "Input %s:%d exists in multiple PSBTs" % (spent["txid"], spent["vout"])
        assert_raises_rpc_error(-8, duplicate, node.joinpsbts, [first, again])
        assert_raises_rpc_error(-8, duplicate, node.joinpsbts, [first, first])
        assert_raises_rpc_error(-8, "At least two PSBTs are required to join PSBTs.", node.joinpsbts, [first])

    def check_update_from_the_chain(self):
        node = self.nodes[0]
        self.log("utxoupdatepsbt fills witness_utxo for a P2WPKH coin of the chain")
        key = TestKey(node, "rpc_psbt key")
        block = node.generatetoaddress(1, key.address)[0]
        coinbase = node.getblock(block, 2)["tx"][0]
        value = mottlins(coinbase["vout"][0]["value"])
        assert_equal(coinbase["vout"][0]["scriptPubKey"]["hex"], p2wpkh_script(key))
        self.coinbase = coinbase
        psbt = node.createpsbt([{"txid": coinbase["txid"], "vout": 0}], [{key.address: amount_text(COIN)}])

        updated = node.utxoupdatepsbt(psbt)
        utxo = node.decodepsbt(updated)["inputs"][0]["witness_utxo"]
        assert_equal((mottlins(utxo["amount"]), utxo["scriptPubKey"]["hex"], utxo["scriptPubKey"]["address"]),
                     (value, p2wpkh_script(key), key.address))
        assert_equal(mottlins(node.decodepsbt(updated)["fee"]), value - COIN)
        # The coin is known but not its key: an updater is still due.
        analysis = node.analyzepsbt(updated)
        assert_equal(analysis["next"], "updater")
        assert_equal(analysis["inputs"][0]["missing"], {"pubkeys": [hash160(bytes.fromhex(pubkey_of(key))).hex()]})

        # The key's descriptor supplies the public key: only the signature is missing.
        described = node.utxoupdatepsbt(psbt, [key.descriptor])
        derivations = node.decodepsbt(described)["inputs"][0]["bip32_derivs"]
        assert_equal([d["pubkey"] for d in derivations], [pubkey_of(key)])
        assert_equal(node.analyzepsbt(described)["next"], "signer")
        # An input that already has a previous output is left alone; the
        # output, paid to the key, gets its derivation.
        again = node.decodepsbt(node.utxoupdatepsbt(updated, [key.descriptor]))
        assert_true("bip32_derivs" not in again["inputs"][0], str(again["inputs"][0]))
        assert_equal([d["pubkey"] for d in again["outputs"][0]["bip32_derivs"]], [pubkey_of(key)])

    def check_extension_block_transaction(self):
        node = self.nodes[0]
        self.log("converttopsbt refuses a transaction with extension-block data")
        tool = ZodeTool(self.bindir, self.options.timeout_factor)
        key = TestKey(node, "rpc_psbt key")
        seed = hashlib.sha256(b"rpc_psbt seed").hexdigest()
        pegin_hex, _ = make_pegin(tool, seed, self.coinbase["txid"], mottlins(self.coinbase["vout"][0]["value"]),
                                  key, COIN)
        assert_true("vkern" in node.decoderawtransaction(pegin_hex))
        for permit in (False, True):
            assert_raises_rpc_error(-22, "Transaction has extension-block data, which a PSBT cannot carry",
                                    node.converttopsbt, pegin_hex, permit)


if __name__ == "__main__":
    PSBTTest().main()
