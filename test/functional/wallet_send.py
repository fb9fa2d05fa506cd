#!/usr/bin/env python3
"""Sending from a wallet on one node, transparent only: sendtoaddress and
sendmany with their annotations, the verbose answer (exactly "txid" and
"fee_reason"), an explicit fee_rate in mot/vB paid as asked, the conflicts of
the fee arguments, a stealth address beside another recipient, the fee taken
from the amount; settxfee's bounds and the rate it sets; abandontransaction of
a send that left the pool; the order of the lock check against the argument
checks on an encrypted wallet; a watch-only wallet; and signmessage's
signatures checked by verifymessage."""

import base64
from decimal import Decimal

from test_framework.framework import NodeTestFramework
from test_framework.rpc_util import P2WSH_OP_TRUE, op_true_address, spend_op_true, supply_coin
from test_framework.util import assert_equal, assert_raises_rpc_error, assert_true
from test_framework.zode import COIN

UNLOCK_NEEDED = "Error: Please enter the wallet passphrase with walletpassphrase first."
BOTH_TARGETS = ("Cannot specify both conf_target and fee_rate. Please provide either a confirmation target in "
                "blocks for automatic fee estimation, or an explicit fee rate.")
BOTH_MODES = "Cannot specify both estimate_mode and fee_rate"
BAD_MODE = 'Invalid estimate_mode parameter, must be one of: "unset", "economical", "conservative"'


def mottlins(amount):
    return int(Decimal(str(amount)) * COIN)


class WalletSendTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        # Small key pools keep wallet creation quick.
        self.extra_args = [["-keypool=10"]]

    def run_test(self):
        node = self.nodes[0]
        node.createwallet("w")
        self.w = node.wallet("w")
        self.other = op_true_address(node)
        self.fund(node)

        self.test_sends(node)
        self.test_fee_arguments(node)
        self.test_settxfee(node)
        self.test_signmessage(node)
        self.test_locked_and_watch_only(node)
        # Restarts the node: last.
        self.test_abandon(node)

    def fund(self, node):
        self.log("the supply pays the wallet four coins of 25")
        supply_block = node.generatetoaddress(101, self.other)[0]
        supply, value = supply_coin(node, supply_block)
        outputs = []
        for _ in range(4):
            script = bytes.fromhex(self.w.getaddressinfo(self.w.getnewaddress())["scriptPubKey"])
            outputs.append((script, 25 * COIN))
        outputs.append((P2WSH_OP_TRUE, value - 100 * COIN - 100000))
        _, raw = spend_op_true([supply], outputs)
        node.sendrawtransaction(raw)
        node.generatetoaddress(1, self.other)
        assert_equal(self.w.getbalance(), Decimal(100))

    def paid_to(self, tx, address):
        return sum(mottlins(o["value"]) for o in tx["vout"] if o["scriptPubKey"].get("addresses") == [address])

    def test_sends(self, node):
        self.log("sendtoaddress: annotations, the verbose keys, the fee taken from the amount")
        payee = self.w.getnewaddress()
        reply = self.w.sendtoaddress(payee, 1, "", "Alice", False, None, None, None, None, None, True)
        assert_equal(sorted(reply.keys()), ["fee_reason", "txid"])
        assert_equal(list(reply.keys()), ["txid", "fee_reason"])
        assert_equal(reply["fee_reason"], "Fallback fee")
        tx = self.w.gettransaction(reply["txid"])
        assert_equal(tx["to"], "Alice")
        assert_true("comment" not in tx, "an empty comment was stored")
        assert_true(reply["txid"] in node.getrawmempool(), "the send is not in the pool")

        txid = self.w.sendtoaddress(address=payee, amount=2, subtractfeefromamount=True)
        tx = self.w.gettransaction(txid)
        decoded = node.decoderawtransaction(tx["hex"])
        fee = -mottlins(tx["fee"])
        assert_equal(self.paid_to(decoded, payee), 2 * COIN - fee)

        self.log("sendmany: one transaction, its comment, minconf ignored")
        a, b = self.w.getnewaddress(), self.w.getnewaddress()
        txid = self.w.sendmany("", {a: "0.5", b: 0.25}, "abc", "rent")
        tx = self.w.gettransaction(txid)
        assert_equal(tx["comment"], "rent")
        decoded = node.decoderawtransaction(tx["hex"])
        assert_equal(self.paid_to(decoded, a), 50000000)
        assert_equal(self.paid_to(decoded, b), 25000000)
        assert_equal(list(self.w.sendmany(dummy="", amounts={a: 0.1}, verbose=True).keys()), ["txid", "fee_reason"])

        self.log("sendmany's refusals")
        stealth = self.w.getnewaddress("", "zode")
        assert_raises_rpc_error(-6, "Only one ZODE recipient supported at this time: a stealth address must be the only recipient of its transaction",
                                self.w.sendmany, "", {a: 1, stealth: 1})
        assert_raises_rpc_error(-6, "Transaction must have at least one recipient", self.w.sendmany, "", {})
        assert_raises_rpc_error(-8, 'Dummy value must be set to ""', self.w.sendmany, "x", {a: 1})
        assert_raises_rpc_error(-5, "Invalid Quorvalenton address: nonsense", self.w.sendmany, "", {"nonsense": 1})
        assert_raises_rpc_error(-6, "Insufficient funds", self.w.sendtoaddress, a, 1000)
        node.generatetoaddress(1, self.other)

    def test_fee_arguments(self, node):
        self.log("fee_rate 25 pays 25 mot/vB and makes the send replaceable")
        payee = self.w.getnewaddress()
        reply = self.w.sendtoaddress(address=payee, amount=1, fee_rate=25, verbose=True)
        assert_equal(reply["fee_reason"], "PayTxFee set")
        entry = node.getmempoolentry(reply["txid"])
        fee, vsize = mottlins(entry["fees"]["base"]), entry["vsize"]
        # The wallet sizes each signature at its longest encoding, so the fee
        # may cover a byte more per input than the signed size.
        nvin = len(node.getrawtransaction(reply["txid"], True)["vin"])
        assert_true(25 * vsize <= fee <= 25 * (vsize + nvin), "fee %d for %d vB" % (fee, vsize))
        assert_equal(entry["bip125-replaceable"], True)
        # A caller's explicit no keeps the send final.
        txid = self.w.sendtoaddress(address=payee, amount=1, replaceable=False, fee_rate=12)
        assert_equal(node.getmempoolentry(txid)["bip125-replaceable"], False)

        self.log("the conflicts of conf_target, estimate_mode and fee_rate")
        send = self.w.sendtoaddress
        assert_raises_rpc_error(-8, BOTH_TARGETS, send, address=payee, amount=1, conf_target=6, fee_rate=2)
        assert_raises_rpc_error(-8, BOTH_MODES, send, address=payee, amount=1, estimate_mode="economical", fee_rate=2)
        assert_raises_rpc_error(-8, BOTH_MODES, send, address=payee, amount=1, estimate_mode="UNSET", fee_rate=2)
        assert_raises_rpc_error(-8, BAD_MODE, send, address=payee, amount=1, estimate_mode="mot/vB")
        assert_raises_rpc_error(-8, "Invalid conf_target, must be between 1 and ", send, address=payee, amount=1,
                                conf_target=0)
        assert_raises_rpc_error(-3, "Amount out of range", send, address=payee, amount=1, fee_rate=-1)
        assert_raises_rpc_error(-3, "Amount out of range", send, address=payee, amount=1,
                                fee_rate="92233720.36854776")
        assert_raises_rpc_error(-8, BOTH_TARGETS, self.w.sendmany, "", {payee: 1}, None, None, None, None, 6, None, 2)
        # "unset" goes with a rate; a mode without a rate is read in any case.
        self.w.sendtoaddress(address=payee, amount=1, estimate_mode="unset", fee_rate=11)
        self.w.sendtoaddress(address=payee, amount=1, conf_target=2, estimate_mode="Economical")
        node.generatetoaddress(1, self.other)

    def test_settxfee(self, node):
        self.log("settxfee: bounds, and the rate later sends pay")
        assert_raises_rpc_error(-3, "Amount out of range", self.w.settxfee, "-0.0001")
        assert_raises_rpc_error(-8, "txfee cannot be less than min relay tx fee (", self.w.settxfee, "0.00000001")
        assert_raises_rpc_error(-8, "txfee cannot be more than wallet max tx fee (", self.w.settxfee, 1000)
        assert_equal(self.w.settxfee("0.0003"), True)
        reply = self.w.sendtoaddress(address=self.w.getnewaddress(), amount=1, verbose=True)
        assert_equal(reply["fee_reason"], "PayTxFee set")
        entry = node.getmempoolentry(reply["txid"])
        fee, vsize = mottlins(entry["fees"]["base"]), entry["vsize"]
        assert_true(30 * vsize <= fee <= 30 * (vsize + 4), "fee %d for %d vB" % (fee, vsize))
        # Zero hands the choice back to estimation and its fallback.
        assert_equal(self.w.settxfee(0), True)
        reply = self.w.sendtoaddress(address=self.w.getnewaddress(), amount=1, verbose=True)
        assert_equal(reply["fee_reason"], "Fallback fee")
        node.generatetoaddress(1, self.other)

    def test_signmessage(self, node):
        self.log("signmessage: key-hash addresses sign, verifymessage agrees")
        legacy = self.w.getnewaddress("", "legacy")
        for message in ["a message", ""]:
            signature = self.w.signmessage(legacy, message)
            raw = base64.b64decode(signature, validate=True)
            assert_equal(len(raw), 65)
            assert_true(27 <= raw[0] <= 34, "first byte %d" % raw[0])
            assert_equal(node.verifymessage(legacy, signature, message), True)
            assert_equal(node.verifymessage(legacy, signature, message + "!"), False)
        assert_raises_rpc_error(-3, "Address does not refer to key", self.w.signmessage,
                                self.w.getnewaddress("", "bech32"), "m")
        assert_raises_rpc_error(-3, "Address does not refer to key", self.w.signmessage,
                                self.w.getnewaddress("", "zode"), "m")
        assert_raises_rpc_error(-3, "Invalid address", self.w.signmessage, "nonsense", "m")

    def test_locked_and_watch_only(self, node):
        self.log("an encrypted, locked wallet: sendtoaddress and signmessage check the lock first, sendmany last")
        node.createwallet("enc")
        enc = node.wallet("enc")
        enc.encryptwallet("a passphrase")
        assert_raises_rpc_error(-13, UNLOCK_NEEDED, enc.sendtoaddress, "nonsense", 1)
        assert_raises_rpc_error(-13, UNLOCK_NEEDED, enc.signmessage, "nonsense", "m")
        assert_raises_rpc_error(-5, "Invalid Quorvalenton address: nonsense", enc.sendmany, "", {"nonsense": 1})
        assert_raises_rpc_error(-13, UNLOCK_NEEDED, enc.sendmany, "", {self.w.getnewaddress(): 1})

        self.log("a watch-only wallet cannot send")
        node.createwallet("wo", True)
        wo = node.wallet("wo")
        assert_raises_rpc_error(-4, "Error: Private keys are disabled for this wallet", wo.sendtoaddress,
                                self.w.getnewaddress(), 1)

    def test_abandon(self, node):
        self.log("abandontransaction: refused in the pool and in a block, done once the send left the pool")
        payee = self.w.getnewaddress()
        mined = self.w.sendtoaddress(payee, 1)
        assert_raises_rpc_error(-5, "Transaction not eligible for abandonment", self.w.abandontransaction, mined)
        node.generatetoaddress(1, self.other)
        assert_raises_rpc_error(-5, "Transaction not eligible for abandonment", self.w.abandontransaction, mined)
        assert_raises_rpc_error(-5, "Invalid or non-wallet transaction id", self.w.abandontransaction, "00" * 32)
        assert_raises_rpc_error(-8, "txid must be of length 64 (not 63, for '", self.w.abandontransaction,
                                mined[1:])

        balance = self.w.getbalance()
        stuck = self.w.sendtoaddress(payee, 1)
        # Without broadcasting and without the saved pool, the send stays
        # out of the pool after a restart.
        self.restart_node(0, ["-keypool=10", "-walletbroadcast=0", "-persistmempool=0", "-wallet=w"])
        node = self.nodes[0]
        self.w = node.wallet("w")
        assert_true(stuck not in node.getrawmempool(), "the send is back in the pool")
        assert_equal(self.w.abandontransaction(stuck), None)
        assert_equal(self.w.gettransaction(stuck)["details"][0]["abandoned"], True)
        # The coins it spent count again and its own outputs no longer: the
        # balance is what it was before the send.
        assert_equal(self.w.getbalance(), balance)
        assert_equal(self.w.abandontransaction(stuck), None)

        # Without broadcasting a send is stored, not pooled, and keeps its id.
        kept = self.w.sendtoaddress(payee, 1)
        assert_equal(self.w.gettransaction(kept)["txid"], kept)
        assert_true(kept not in node.getrawmempool(), "sent without broadcasting")


if __name__ == "__main__":
    WalletSendTest().main()
