#!/usr/bin/env python3
"""Funding raw transactions and the send command on one node, transparent
only: fundrawtransaction's answer and options (change position, change type,
an exact rate in QRV/kvB or mot/vB, fee subtraction, the duplicated subtract
position, named arguments, witness decoding), what it refuses (an extension-
block change type or address); send's six outcomes (broadcast, add_to_wallet
false, a PSBT asked for, and each of them again from a locked wallet that can
fund but not sign), its fee rate, its argument conflicts, superseded option
names and the refusal of a stealth output; and funding that locks its inputs
until the wallet is loaded again."""

from decimal import Decimal

from test_framework.framework import NodeTestFramework
from test_framework.rpc_util import P2WSH_OP_TRUE, op_true_address, spend_op_true, supply_coin
from test_framework.util import assert_equal, assert_raises_rpc_error, assert_true
from test_framework.zode import COIN

PASSPHRASE = "correct horse"


def mottlins(amount):
    return int(Decimal(str(amount)) * COIN)


class WalletFundTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        # Small key pools keep wallet creation quick.
        self.extra_args = [["-keypool=10"]]

    def run_test(self):
        node = self.nodes[0]
        node.createwallet("w")
        node.createwallet("enc", False, False, PASSPHRASE)
        self.w = node.wallet("w")
        self.enc = node.wallet("enc")
        self.other = op_true_address(node)
        self.fund(node)

        self.test_fundrawtransaction(node)
        self.test_fundrawtransaction_refusals(node)
        self.test_send_outcomes(node)
        self.test_send_fee_and_errors(node)
        # Locks every coin of "w", then reloads it: last.
        self.test_locks(node)

    def fund(self, node):
        self.log("the supply pays each wallet four coins of 25")
        supply_block = node.generatetoaddress(101, self.other)[0]
        supply, value = supply_coin(node, supply_block)
        outputs = []
        for wallet in (self.w, self.enc):
            for _ in range(4):
                script = bytes.fromhex(wallet.getaddressinfo(wallet.getnewaddress())["scriptPubKey"])
                outputs.append((script, 25 * COIN))
        outputs.append((P2WSH_OP_TRUE, value - 200 * COIN - 100000))
        _, raw = spend_op_true([supply], outputs)
        node.sendrawtransaction(raw)
        node.generatetoaddress(1, self.other)
        assert_equal(self.w.getbalance(), Decimal(100))
        assert_equal(self.enc.getbalance(), Decimal(100))

    def input_sum(self, decoded):
        total = 0
        for txin in decoded["vin"]:
            prev = self.w.gettransaction(txin["txid"])
            total += mottlins(self.nodes[0].decoderawtransaction(prev["hex"])["vout"][txin["vout"]]["value"])
        return total

    def fee_of(self, decoded):
        return self.input_sum(decoded) - sum(mottlins(o["value"]) for o in decoded["vout"])

    def test_fundrawtransaction(self, node):
        self.log("fundrawtransaction: the answer, change position and type, exact rates, fee subtraction")
        a, b = self.other, self.w.getnewaddress()
        raw = node.createrawtransaction([], [{a: 1}, {b: 2}])

        reply = self.w.fundrawtransaction(raw, {"changePosition": 2})
        assert_equal(list(reply.keys()), ["hex", "fee", "changepos"])
        assert_equal(reply["changepos"], 2)
        decoded = node.decoderawtransaction(reply["hex"])
        assert_equal(len(decoded["vout"]), 3)
        assert_equal(decoded["vout"][0]["scriptPubKey"]["addresses"], [a])
        assert_equal(decoded["vout"][1]["scriptPubKey"]["addresses"], [b])
        assert_equal(self.fee_of(decoded), mottlins(reply["fee"]))
        for txin in decoded["vin"]:
            assert_equal(txin["scriptSig"]["hex"], "")
            assert_equal(txin["sequence"], 0xfffffffe)

        self.log("the snake-case synonym wins; change type legacy gives a P2PKH change output")
        reply = self.w.fundrawtransaction(raw, {"changePosition": 1, "change_position": 0, "change_type": "legacy"})
        assert_equal(reply["changepos"], 0)
        change = node.decoderawtransaction(reply["hex"])["vout"][0]
        assert_equal(change["scriptPubKey"]["type"], "pubkeyhash")
        assert_true(self.w.getaddressinfo(change["scriptPubKey"]["addresses"][0])["ismine"], "change not the wallet's")

        self.log("feeRate 0.0001 QRV/kvB and fee_rate 10 mot/vB pay the same rate; fee_rate signals replaceability")
        fees = {}
        for options in ({"feeRate": Decimal("0.0001")}, {"fee_rate": 10}):
            reply = self.w.fundrawtransaction(raw, options)
            decoded = node.decoderawtransaction(reply["hex"])
            fee = mottlins(reply["fee"])
            # The rate over the size of the signed transaction, which adds a
            # witness of at most 28 vB per input to the unsigned one.
            assert_true(10 * decoded["vsize"] < fee <= 10 * (decoded["vsize"] + 28 * len(decoded["vin"])),
                        "fee %d for %d vB unsigned" % (fee, decoded["vsize"]))
            sequences = {txin["sequence"] for txin in decoded["vin"]}
            assert_equal(sequences, {0xfffffffd} if "fee_rate" in options else {0xfffffffe})
            fees[list(options)[0]] = (fee, len(decoded["vin"]), len(decoded["vout"]))
        if fees["feeRate"][1:] == fees["fee_rate"][1:]:
            assert_equal(fees["feeRate"][0], fees["fee_rate"][0])

        self.log("an explicit rate below the wallet's minimum is paid as asked")
        reply = self.w.fundrawtransaction(raw, {"fee_rate": "0.5"})
        decoded = node.decoderawtransaction(reply["hex"])
        assert_true(mottlins(reply["fee"]) < decoded["vsize"], "fee %s not below 1 mot/vB" % reply["fee"])

        self.log("fee subtraction, by named arguments and with the witness decoding forced off")
        reply = self.w.fundrawtransaction(hexstring=raw, options={"subtractFeeFromOutputs": [1]}, iswitness=False)
        decoded = node.decoderawtransaction(reply["hex"])
        paid = {o["scriptPubKey"]["addresses"][0]: mottlins(o["value"]) for o in decoded["vout"]}
        assert_equal(paid[a], COIN)
        assert_equal(paid[b], 2 * COIN - mottlins(reply["fee"]))

        self.log("a transaction with an input of the wallet keeps it first and gets more")
        first = node.decoderawtransaction(self.w.fundrawtransaction(raw)["hex"])["vin"][0]
        big = node.createrawtransaction([{"txid": first["txid"], "vout": first["vout"]}], [{a: 40}])
        decoded = node.decoderawtransaction(self.w.fundrawtransaction(big)["hex"])
        assert_true(len(decoded["vin"]) >= 2, "no input added")
        assert_equal((decoded["vin"][0]["txid"], decoded["vin"][0]["vout"]), (first["txid"], first["vout"]))
        assert_raises_rpc_error(-4, "Insufficient funds", self.w.fundrawtransaction, big, {"add_inputs": False})

    def test_fundrawtransaction_refusals(self, node):
        self.log("fundrawtransaction: option and decoding errors")
        raw = node.createrawtransaction([], [{self.other: 1}, {self.w.getnewaddress(): 2}])
        fund = self.w.fundrawtransaction
        assert_raises_rpc_error(-8, "Invalid parameter, duplicated position: 0", fund, raw,
                                {"subtractFeeFromOutputs": [0, 0]})
        assert_raises_rpc_error(-8, "Invalid parameter, position too large: 2", fund, raw,
                                {"subtractFeeFromOutputs": [2]})
        assert_raises_rpc_error(-8, "changePosition out of bounds", fund, raw, {"changePosition": 3})
        assert_raises_rpc_error(-3, "Unexpected key foo", fund, raw, {"foo": 1})
        assert_raises_rpc_error(-3, "Expected type number for changePosition, got string", fund, raw,
                                {"changePosition": "1"})
        assert_raises_rpc_error(-8, "Cannot specify both estimate_mode and feeRate", fund, raw,
                                {"feeRate": Decimal("0.0001"), "estimate_mode": "unset"})
        assert_raises_rpc_error(-8, "Cannot specify both change address and address type options", fund, raw,
                                {"changeAddress": self.w.getnewaddress(), "change_type": "bech32"})
        assert_raises_rpc_error(-5, "Unknown change type 'Bech32'", fund, raw, {"change_type": "Bech32"})
        assert_raises_rpc_error(-22, "TX decode failed", fund, raw + "00")
        assert_raises_rpc_error(-8, "TX must have at least one output", fund, node.createrawtransaction([], []))

        self.log("no change into the extension block: by type or by a stealth address")
        assert_raises_rpc_error(-5, "ZODE address type not yet supported for raw transactions", fund, raw,
                                {"change_type": "zode"})
        stealth = self.w.getnewaddress("", "zode")
        assert_raises_rpc_error(-4, "Custom ZODE change addresses not yet supported", fund, raw,
                                {"changeAddress": stealth})

    def test_send_outcomes(self, node):
        self.log("send: broadcast, add_to_wallet false and a PSBT from a wallet that signs")
        payee = self.other
        reply = self.w.send({payee: 1})
        assert_equal(list(reply.keys()), ["txid", "complete"])
        assert_equal(reply["complete"], True)
        assert_true(reply["txid"] in node.getrawmempool(), "the send is not in the pool")
        self.w.gettransaction(reply["txid"])

        for options in ({"add_to_wallet": False}, {"psbt": True}, {"psbt": True, "add_to_wallet": True}):
            reply = self.w.send(outputs=[{payee: 1}], options=options)
            assert_equal(list(reply.keys()), ["psbt", "txid", "hex", "complete"])
            assert_equal(reply["complete"], True)
            assert_equal(node.decoderawtransaction(reply["hex"])["txid"], reply["txid"])
            assert_true(reply["txid"] not in node.getrawmempool(), "stored although not asked to")
            assert_raises_rpc_error(-5, "Invalid or non-wallet transaction id", self.w.gettransaction, reply["txid"])
        # The last one is valid as it stands.
        assert_equal(node.sendrawtransaction(reply["hex"]), reply["txid"])

        self.log("send from a locked wallet funds but cannot sign: a PSBT, nothing stored")
        for options in ({}, {"add_to_wallet": False}, {"psbt": True}):
            reply = self.enc.send({payee: 1}, None, None, None, options)
            assert_equal(list(reply.keys()), ["psbt", "complete"])
            assert_equal(reply["complete"], False)
            decoded = node.decodepsbt(reply["psbt"])
            assert_true(len(decoded["tx"]["vin"]) >= 1, "no input in the PSBT")
        assert_equal(self.enc.getbalance(), Decimal(100))
        assert_equal(self.enc.listtransactions()[-1]["category"], "receive")

    def test_send_fee_and_errors(self, node):
        self.log("send: a positional fee_rate of 25 mot/vB is paid")
        payee = self.other
        reply = self.w.send({payee: 1}, None, "unset", 25)
        entry = node.getmempoolentry(reply["txid"])
        fee, vsize = mottlins(entry["fees"]["base"]), entry["vsize"]
        nvin = len(node.getrawtransaction(reply["txid"], True)["vin"])
        assert_true(25 * vsize <= fee <= 25 * (vsize + nvin), "fee %d for %d vB" % (fee, vsize))
        assert_equal(entry["bip125-replaceable"], True)

        self.log("send: conflicts of the fee arguments, superseded names, a stealth output")
        send = self.w.send
        assert_raises_rpc_error(-8, "Specify estimate_mode", send, {payee: 1}, 6)
        send({payee: 1}, 6, "economical", None, {"add_to_wallet": False})
        assert_raises_rpc_error(-8, "Pass conf_target and estimate_mode either as arguments or in the options "
                                "object, but not both", send, {payee: 1}, 6, None, None, {"estimate_mode": "economical"})
        assert_raises_rpc_error(-8, "Pass the fee_rate either as an argument, or in the options object, but not both",
                                send, {payee: 1}, None, None, 5, {"fee_rate": 5})
        for name, message in (("feeRate", "Use fee_rate (mot/vB) instead of feeRate"),
                              ("changeAddress", "Use change_address"),
                              ("changePosition", "Use change_position"),
                              ("includeWatching", "Use include_watching"),
                              ("lockUnspents", "Use lock_unspents"),
                              ("subtractFeeFromOutputs", "Use subtract_fee_from_outputs")):
            assert_raises_rpc_error(-8, message, send, {payee: 1}, None, None, None, {name: 0})
        assert_raises_rpc_error(-1, "JSON value is not a boolean as expected", send, {payee: 1}, None, None, None,
                                {"psbt": "yes"})
        stealth = self.w.getnewaddress("", "zode")
        assert_raises_rpc_error(-5, "Stealth addresses cannot be paid by a raw transaction: " + stealth, send,
                                {stealth: 1})

    def test_locks(self, node):
        self.log("lock_unspents keeps funded coins out of later fundings until the wallet is loaded again")
        node.generatetoaddress(1, self.other)
        spendable = self.w.getbalance()
        raw = node.createrawtransaction([], [{self.other: spendable - 1}])
        self.w.fundrawtransaction(raw, {"lockUnspents": True})
        small = node.createrawtransaction([], [{self.other: Decimal("0.5")}])
        assert_raises_rpc_error(-4, "Insufficient funds", self.w.fundrawtransaction, small)
        # The locks live in memory only.
        self.w.unloadwallet()
        node.loadwallet("w")
        self.w.fundrawtransaction(small)


if __name__ == "__main__":
    WalletFundTest().main()
