#!/usr/bin/env python3
"""Signing with a wallet's keys on one node, end to end: a PSBT funded by the
wallet (walletcreatefundedpsbt), filled and signed (walletprocesspsbt),
finalized and broadcast; a stealth output refused; the argument checks of
both PSBT commands, a named call passing null between given arguments, and a
signature hash type that contradicts the one a PSBT input names; raw
transactions signed by signrawtransactionwithwallet with coins from the
chain and from "prevtxs", per-input errors, the missing-amount marker and a
contradicting script; and an encrypted, locked wallet that fills but cannot
sign."""

from decimal import Decimal
import base64
import struct

from test_framework.framework import NodeTestFramework
from test_framework.rpc_util import P2WSH_OP_TRUE, op_true_address, spend_op_true, supply_coin
from test_framework.util import assert_equal, assert_raises_rpc_error, assert_true
from test_framework.zode import COIN

FUNDING = 10 * COIN
FEE = 100000
UNLOCK_NEEDED = "Error: Please enter the wallet passphrase with walletpassphrase first."


def read_compact_size(data, pos):
    first = data[pos]
    if first < 253:
        return first, pos + 1
    width = {253: 2, 254: 4, 255: 8}[first]
    return int.from_bytes(data[pos + 1:pos + 1 + width], "little"), pos + 1 + width


def with_input_sighash(psbt_b64, sighash):
    """The PSBT with a signature hash type record (key type 0x03) added to its
    first input, whose map must be empty."""
    data = base64.b64decode(psbt_b64)
    assert data[:5] == b"psbt\xff"
    pos = 5
    while data[pos] != 0:  # the global map, up to its terminator
        size, pos = read_compact_size(data, pos)
        pos += size
        size, pos = read_compact_size(data, pos)
        pos += size
    pos += 1
    assert data[pos] == 0, "the first input's map is not empty"
    record = bytes([1, 0x03, 4]) + struct.pack("<I", sighash)
    return base64.b64encode(data[:pos] + record + data[pos:]).decode()


class WalletPSBTTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        # Small key pools keep wallet creation quick.
        self.extra_args = [["-keypool=10"]]

    def run_test(self):
        node = self.nodes[0]
        node.createwallet("w")
        self.w = node.rpc.wallet("w")
        self.other = op_true_address(node)
        self.fund_wallet(node)

        self.test_psbt_round_trip(node)
        self.test_psbt_argument_checks(node)
        self.test_sign_raw(node)
        self.test_locked_wallet(node)

    def fund_wallet(self, node):
        self.log("pay the wallet from the supply")
        # Block 1 issues the whole supply to P2WSH(OP_TRUE); it matures 100
        # blocks later.
        supply_block = node.generatetoaddress(1, self.other)[0]
        node.generatetoaddress(100, self.other)
        supply, rest = supply_coin(node, supply_block)
        outputs = []
        self.coins = []
        for _ in range(4):
            address = self.w.getnewaddress()
            script = self.w.getaddressinfo(address)["scriptPubKey"]
            outputs.append((bytes.fromhex(script), FUNDING))
            self.coins.append({"vout": len(self.coins), "scriptPubKey": script})
            rest -= FUNDING
        outputs.append((P2WSH_OP_TRUE, rest - FEE))
        _, raw = spend_op_true([supply], outputs)
        txid = node.sendrawtransaction(raw)
        for coin in self.coins:
            coin["txid"] = txid
        node.generatetoaddress(1, self.other)
        assert_equal(self.w.getbalance(), Decimal(4 * FUNDING) / COIN)

    def test_psbt_round_trip(self, node):
        self.log("walletcreatefundedpsbt -> walletprocesspsbt -> finalizepsbt -> sendrawtransaction")
        w = self.w
        funded = w.walletcreatefundedpsbt([], [{self.other: 15}], 0, {"fee_rate": 25})
        assert_equal(list(funded), ["psbt", "fee", "changepos"])
        decoded = node.decodepsbt(funded["psbt"])
        assert_equal(len(decoded["tx"]["vin"]), 2)
        assert_equal(len(decoded["tx"]["vout"]), 2)
        assert_true(funded["changepos"] in (0, 1))
        for record in decoded["inputs"]:
            assert_true("non_witness_utxo" in record, "the previous transaction is filled in")
            assert_true("bip32_derivs" in record, "the key origin is filled in")
            assert_true("partial_signatures" not in record and "final_scriptwitness" not in record)
        assert_equal(Decimal(str(decoded["fee"])), Decimal(str(funded["fee"])))

        # Named, without inputs: the wallet chooses them.
        named = w.walletcreatefundedpsbt(outputs=[{self.other: 1}], options={"lockUnspents": False})
        assert_true(len(node.decodepsbt(named["psbt"])["tx"]["vin"]) >= 1)

        # Without key origins.
        plain = node.decodepsbt(w.walletcreatefundedpsbt([], [{self.other: 1}], 0, {}, False)["psbt"])
        assert_true(all("bip32_derivs" not in r for r in plain["inputs"] + plain["outputs"]))

        # Filling alone adds no signature.
        unsigned = w.walletprocesspsbt(funded["psbt"], False)
        assert_equal(unsigned["complete"], False)
        assert_true(all("final_scriptwitness" not in r for r in node.decodepsbt(unsigned["psbt"])["inputs"]))

        processed = w.walletprocesspsbt(funded["psbt"])
        assert_equal(list(processed), ["psbt", "complete"])
        assert_equal(processed["complete"], True)
        final = node.finalizepsbt(processed["psbt"])
        assert_equal(final["complete"], True)
        txid = node.sendrawtransaction(final["hex"])
        tx = node.getmempoolentry(txid)
        # 25 mottlins per virtual byte, exactly.
        assert_equal(Decimal(str(tx["fees"]["base"])), Decimal(25 * tx["vsize"]) / COIN)
        assert_equal(Decimal(str(funded["fee"])), Decimal(25 * tx["vsize"]) / COIN)
        block = node.generatetoaddress(1, self.other)[0]
        assert_true(txid in node.getblock(block)["tx"])
        self.spent_by_psbt = {(vin["txid"], vin["vout"]) for vin in decoded["tx"]["vin"]}

        self.log("a stealth output is refused")
        stealth = w.getnewaddress("", "zode")
        assert_raises_rpc_error(-5, "Stealth addresses cannot be paid by a raw transaction: " + stealth,
                                w.walletcreatefundedpsbt, [], [{stealth: 1}])

    def test_psbt_argument_checks(self, node):
        self.log("the PSBT commands' argument checks")
        w = self.w
        coin = self.unspent_coins()[0]
        inputs = [{"txid": coin["txid"], "vout": coin["vout"]}]
        assert_raises_rpc_error(-3, "Expected type object, got bool", w.walletcreatefundedpsbt, [],
                                [{self.other: 1}], 0, True)
        assert_raises_rpc_error(-3, "Expected type bool, got string", w.walletcreatefundedpsbt, [],
                                [{self.other: 1}], 0, {"replaceable": "yes"})
        final_input = [dict(inputs[0], sequence=0xffffffff)]
        assert_raises_rpc_error(-8, "Invalid parameter combination: Sequence number(s) contradict replaceable option",
                                w.walletcreatefundedpsbt, final_input, [{self.other: 1}], 0, {"replaceable": True})
        # A given input that does not cover the output, and no more allowed.
        assert_raises_rpc_error(-4, "Insufficient funds", w.walletcreatefundedpsbt, inputs, [{self.other: 15}])
        more = w.walletcreatefundedpsbt(inputs, [{self.other: 15}], 100, {"add_inputs": True})
        vin = node.decodepsbt(more["psbt"])["tx"]["vin"]
        assert_equal((vin[0]["txid"], vin[0]["vout"]), (coin["txid"], coin["vout"]))
        assert_equal(vin[0]["sequence"], 0xfffffffe)

        psbt = node.createpsbt(inputs, [{self.other: 9}])
        # Named: "sign" and "sighashtype" travel as null.
        assert_raises_rpc_error(-3, "Expected type bool, got null", w.walletprocesspsbt, psbt=psbt, bip32derivs=False)
        assert_raises_rpc_error(-22, "TX decode failed invalid base64", w.walletprocesspsbt, "cHNid!!")
        assert_raises_rpc_error(-1, "all is not a valid sighash parameter.", w.walletprocesspsbt, psbt, False, "all")

        self.log("a signature hash type that contradicts the PSBT's")
        marked = with_input_sighash(psbt, 1)
        assert_raises_rpc_error(-22, "Specified sighash value does not match value stored in PSBT",
                                w.walletprocesspsbt, marked, True, "NONE")
        assert_equal(w.walletprocesspsbt(marked, False, "NONE")["complete"], False)
        assert_equal(w.walletprocesspsbt(marked, True, "ALL")["complete"], True)

    def test_sign_raw(self, node):
        self.log("signrawtransactionwithwallet")
        w = self.w
        coin = self.unspent_coins()[0]
        spend = {"txid": coin["txid"], "vout": coin["vout"]}
        raw = node.createrawtransaction([spend], [{self.other: 9.999}])
        signed = w.signrawtransactionwithwallet(raw)
        assert_equal(list(signed), ["hex", "complete"])
        assert_equal(signed["complete"], True)
        assert_equal(node.testmempoolaccept([signed["hex"]])[0]["allowed"], True)

        # An outpoint nobody knows: reported, the known input still signed.
        unknown = {"txid": "11" * 32, "vout": 2}
        both = node.createrawtransaction([unknown, spend], [{self.other: 9.999}])
        partial = w.signrawtransactionwithwallet(both)
        assert_equal(partial["complete"], False)
        (error,) = partial["errors"]
        assert_equal(list(error), ["txid", "vout", "witness", "scriptSig", "sequence", "error"])
        assert_equal((error["txid"], error["vout"], error["witness"]), (unknown["txid"], 2, []))
        assert_equal(error["error"], "Input not found or already spent")
        assert_equal(len(node.decoderawtransaction(partial["hex"])["vin"][1]["txinwitness"]), 2)

        # The caller's description of the outpoint completes it.
        prev = {"txid": unknown["txid"], "vout": 2, "scriptPubKey": coin["scriptPubKey"], "amount": 10}
        assert_equal(w.signrawtransactionwithwallet(both, [prev])["complete"], True)

        # Without an amount the node's own amount is replaced by the marker.
        no_amount = dict(spend, scriptPubKey=coin["scriptPubKey"])
        assert_raises_rpc_error(-3, "Missing amount for CTxOut(nValue=75000000001.00000000, scriptPubKey=" +
                                coin["scriptPubKey"][:30] + ")", w.signrawtransactionwithwallet, raw, [no_amount])
        other_script = dict(spend, scriptPubKey=P2WSH_OP_TRUE.hex(), amount=10)
        assert_raises_rpc_error(-22, "Previous output scriptPubKey mismatch:\n", w.signrawtransactionwithwallet, raw,
                                [other_script])
        assert_raises_rpc_error(-3, "Missing scriptPubKey", w.signrawtransactionwithwallet, raw, [{}])
        assert_raises_rpc_error(-1, "all is not a valid sighash parameter.", w.signrawtransactionwithwallet, raw,
                                None, "all")
        assert_raises_rpc_error(-22, "TX decode failed. Make sure the tx has at least one input.",
                                w.signrawtransactionwithwallet, raw + "00")

        # A spent coin is no longer found.
        (spent_txid, spent_vout) = sorted(self.spent_by_psbt)[0]
        spent = node.createrawtransaction([{"txid": spent_txid, "vout": spent_vout}], [{self.other: 1}])
        assert_equal(w.signrawtransactionwithwallet(spent)["errors"][0]["error"], "Input not found or already spent")

    def test_locked_wallet(self, node):
        self.log("an encrypted, locked wallet fills but does not sign")
        node.createwallet("locked")
        locked = node.rpc.wallet("locked")
        address = locked.getnewaddress()
        script = locked.getaddressinfo(address)["scriptPubKey"]
        # A coin of the second wallet, in the chain and in its history.
        coin = self.unspent_coins()[0]
        pay = node.createrawtransaction([{"txid": coin["txid"], "vout": coin["vout"]}], [{address: 9.999}])
        txid = node.sendrawtransaction(self.w.signrawtransactionwithwallet(pay)["hex"])
        node.generatetoaddress(1, self.other)
        locked.encryptwallet("a passphrase for the test")

        spend = [{"txid": txid, "vout": 0}]
        raw = node.createrawtransaction(spend, [{self.other: 9.99}])
        assert_raises_rpc_error(-13, UNLOCK_NEEDED, locked.signrawtransactionwithwallet, raw)
        # Checked before any coin is looked up, a described one included.
        prev = {"txid": "22" * 32, "vout": 0, "scriptPubKey": script, "amount": 1}
        assert_raises_rpc_error(-13, UNLOCK_NEEDED, locked.signrawtransactionwithwallet,
                                node.createrawtransaction([{"txid": prev["txid"], "vout": 0}], [{self.other: 0.5}]),
                                [prev])
        psbt = node.createpsbt(spend, [{self.other: 9.99}])
        filled = locked.walletprocesspsbt(psbt)
        assert_equal(filled["complete"], False)
        record = node.decodepsbt(filled["psbt"])["inputs"][0]
        assert_true("non_witness_utxo" in record and "partial_signatures" not in record)

        locked.walletpassphrase("a passphrase for the test", 60)
        assert_equal(locked.walletprocesspsbt(psbt)["complete"], True)
        assert_equal(locked.signrawtransactionwithwallet(raw)["complete"], True)
        locked.walletlock()

    def unspent_coins(self):
        return [c for c in self.coins if (c["txid"], c["vout"]) not in self.spent_by_psbt]


if __name__ == "__main__":
    WalletPSBTTest().main()
