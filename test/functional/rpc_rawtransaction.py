#!/usr/bin/env python3
"""Raw transactions without a wallet, end to end: built from JSON, signed
with keys given in the call, tested and sent to the pool, mined, and found
again in the pool, through the transaction index and in a named block; the
fee limit to the mottlin; a multisignature input signed in two halves and
combined; merkle proofs made, checked and refused once their block left the
chain; extension-block scripts decoded; stealth addresses refused by both
creators; and an extension-block transaction whose fee exceeds the default
limit sent with a limit of 0."""

import hashlib
import json

from test_framework.framework import NodeTestFramework
from test_framework.messages import CTransaction, CTxIn, CTxOut
from test_framework.rawtx_util import (amount_text, b58decode_check, fee_rate_for_limit, hash160, p2wpkh_script,
                                       pubkey_of)
from test_framework.util import assert_equal, assert_raises_rpc_error, assert_true
from test_framework.zode import COIN, TestKey, ZodeTool, activate_zode, make_pegin, mottlins

FEE = 100000  # mottlins, for the transparent transactions of this script
FEE_TOO_HIGH = "Fee exceeds maximum configured by user (e.g. -maxtxfee, maxfeerate)"
STEALTH_REFUSAL = "Stealth addresses cannot be paid by a raw transaction: "


class RawTransactionTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.extra_args = [["-txindex"]]

    def run_test(self):
        node = self.nodes[0]
        self.key = TestKey(node, "rpc_rawtransaction key")
        self.other = TestKey(node, "rpc_rawtransaction second key")
        self.third = TestKey(node, "rpc_rawtransaction third key")
        self.tool = ZodeTool(self.bindir, self.options.timeout_factor)

        self.log("block 1 to a known key and 100 more, then across extension-block activation")
        activation = activate_zode(node, self.key, self.tool)
        # The peg-in returned the rest of block 1's coinbase to the key.
        pegin = node.getrawtransaction(activation["pegin_txid"], True)
        change = [o for o in pegin["vout"] if not o["iszode"]
                  and o["scriptPubKey"].get("addresses") == [self.key.address]]
        assert_equal(len(change), 1)
        self.coin = {"txid": pegin["txid"], "vout": change[0]["n"], "value": mottlins(change[0]["value"])}

        self.check_default_sequences()
        funding = self.create_sign_test_send()
        self.check_lookups(funding)
        self.check_fee_limit(funding)
        self.check_refusals(funding)
        self.check_multisig_combine(funding)
        self.check_decodescript()
        self.check_stealth_and_extension_block_fee(funding)
        self.check_merkle_proofs(funding)

    # -- construction ------------------------------------------------------
    def check_default_sequences(self):
        node = self.nodes[0]
        self.log("createrawtransaction: default sequences follow the lock time and 'replaceable'")
        inputs = [{"txid": self.coin["txid"], "vout": self.coin["vout"]}]
        outputs = [{self.other.address: "1"}]
        for args, sequence, locktime in [((), 4294967295, 0), ((500000,), 4294967294, 500000),
                                         ((0, True), 4294967293, 0), ((500000, True), 4294967293, 500000)]:
            decoded = node.decoderawtransaction(node.createrawtransaction(inputs, outputs, *args))
            assert_equal([i["sequence"] for i in decoded["vin"]], [sequence])
            assert_equal((decoded["version"], decoded["locktime"]), (2, locktime))
        # An explicit sequence that does not signal contradicts 'replaceable'.
        assert_raises_rpc_error(-8, "Invalid parameter combination: Sequence number(s) contradict replaceable option",
                                node.createrawtransaction, [dict(inputs[0], sequence=4294967294)], outputs, 0, True)

    def split_coin(self):
        """Splits the key's coin into the coins the cases spend. Its change
        is too large for an amount in JSON text (more than 10^10 coins), so
        this transaction is put together here and only signed by the node."""
        node = self.nodes[0]
        self.multisig = node.createmultisig(2, [pubkey_of(self.key), pubkey_of(self.other)], "bech32")
        multisig_script = node.decodescript(self.multisig["redeemScript"])["segwit"]["hex"]
        parts = [(p2wpkh_script(self.key), 30 * COIN), (p2wpkh_script(self.third), 10 * COIN),
                 (multisig_script, 10 * COIN)]
        tx = CTransaction()
        tx.vin = [CTxIn(int(self.coin["txid"], 16), self.coin["vout"])]
        tx.vout = [CTxOut(value, bytes.fromhex(script)) for script, value in parts]
        tx.vout.append(CTxOut(self.coin["value"] - sum(v for _, v in parts) - FEE, bytes.fromhex(parts[0][0])))
        signed = node.signrawtransactionwithkey(tx.serialize().hex(), [self.key.wif])
        assert_true(signed["complete"], str(signed))
        return node.sendrawtransaction(signed["hex"])

    def create_sign_test_send(self):
        """The main road, on the split's first coin while the split is still
        in the pool. Returns the mined transaction's id, hex and block, and
        the coins the later cases spend."""
        node = self.nodes[0]
        self.log("createrawtransaction -> signrawtransactionwithkey -> testmempoolaccept -> sendrawtransaction")
        split = self.split_coin()
        raw = node.createrawtransaction([{"txid": split, "vout": 0}],
                                        [{self.other.address: "10"}, {self.key.address: amount_text(20 * COIN - FEE)}])

        # The coin is an output of a pool transaction: no previous outputs needed.
        signed = node.signrawtransactionwithkey(raw, [self.key.wif])
        assert_equal(list(signed), ["hex", "complete"])
        assert_true(signed["complete"])
        # Without the key the input is reported, not signed.
        unsigned = node.signrawtransactionwithkey(raw, [])
        assert_equal(unsigned["complete"], False)
        assert_equal(unsigned["hex"], raw)
        assert_equal([(e["txid"], e["vout"]) for e in unsigned["errors"]], [(split, 0)])

        decoded = node.decoderawtransaction(signed["hex"])
        tested = node.testmempoolaccept([signed["hex"]])
        assert_equal(tested, [{"txid": decoded["txid"], "allowed": True, "vsize": decoded["vsize"],
                               "fees": {"base": tested[0]["fees"]["base"]}}])
        assert_equal(mottlins(tested[0]["fees"]["base"]), FEE)

        txid = node.sendrawtransaction(signed["hex"])
        assert_equal(txid, decoded["txid"])
        assert_equal(sorted(node.getrawmempool()), sorted([split, txid]))

        self.log("getrawtransaction from the pool")
        assert_equal(node.getrawtransaction(txid), signed["hex"])
        in_pool = node.getrawtransaction(txid, True)
        for absent in ("in_active_chain", "blockhash", "confirmations", "time", "blocktime"):
            assert_true(absent not in in_pool, absent + " for a pool transaction")
        assert_equal(in_pool["hex"], signed["hex"])

        block = node.generatetoaddress(1, self.key.address)[0]
        assert_true({split, txid} <= set(node.getblock(block, 1)["tx"]))
        return {"txid": txid, "hex": signed["hex"], "block": block, "fee_coin": (txid, 0),
                "pegin_coin": (split, 1), "multisig_coin": (split, 2)}

    # -- lookups -----------------------------------------------------------
    def check_lookups(self, funding):
        node = self.nodes[0]
        txid, block = funding["txid"], funding["block"]
        self.log("getrawtransaction through -txindex and with a block hash")
        header = node.getblockheader(block)
        found = node.getrawtransaction(txid, True)
        assert_true("in_active_chain" not in found)
        assert_equal((found["blockhash"], found["confirmations"], found["time"], found["blocktime"]),
                     (block, 1, header["time"], header["time"]))
        assert_equal(found["hex"], funding["hex"])
        # verbose as a number: 0 is false, any other number true.
        assert_equal(node.getrawtransaction(txid, 0), funding["hex"])
        assert_equal(node.getrawtransaction(txid, 2)["txid"], txid)

        in_block = node.getrawtransaction(txid, True, block)
        assert_equal(list(in_block)[0], "in_active_chain")
        assert_equal(in_block["in_active_chain"], True)
        assert_equal(node.getrawtransaction(txid, False, block), funding["hex"])
        assert_raises_rpc_error(-5, "No such transaction found in the provided block. "
                                "Use gettransaction for wallet transactions.",
                                node.getrawtransaction, txid, True, node.getblockhash(1))
        assert_raises_rpc_error(-5, "Block hash not found", node.getrawtransaction, txid, True, "00" * 32)
        assert_raises_rpc_error(-5, "No such mempool or blockchain transaction. "
                                "Use gettransaction for wallet transactions.",
                                node.getrawtransaction, "11" * 32)

        self.log("the genesis coinbase is no ordinary transaction")
        genesis_root = node.getblock(node.getblockhash(0))["merkleroot"]
        for args in ((), (True,), (True, node.getblockhash(0))):
            assert_raises_rpc_error(-5, "The genesis block coinbase is not considered an ordinary transaction "
                                    "and cannot be retrieved", node.getrawtransaction, genesis_root, *args)

    # -- fee limit ---------------------------------------------------------
    def spend_coin(self, coin, key, to, fee, value=10 * COIN):
        node = self.nodes[0]
        raw = node.createrawtransaction([{"txid": coin[0], "vout": coin[1]}], [{to: amount_text(value - fee)}])
        signed = node.signrawtransactionwithkey(raw, [key.wif])
        assert_true(signed["complete"], str(signed))
        return signed["hex"]

    def check_fee_limit(self, funding):
        node = self.nodes[0]
        self.log("the fee limit: a fee equal to it passes, one mottlin more is refused")
        fee = 250000
        hex_ = self.spend_coin(funding["fee_coin"], self.other, self.key.address, fee)
        vsize = node.decoderawtransaction(hex_)["vsize"]
        at_limit = amount_text(fee_rate_for_limit(fee, vsize))
        below = amount_text(fee_rate_for_limit(fee - 1, vsize))

        refused = node.testmempoolaccept([hex_], below)[0]
        assert_equal(refused, {"txid": refused["txid"], "allowed": False, "reject-reason": "max-fee-exceeded"})
        assert_raises_rpc_error(-25, FEE_TOO_HIGH, node.sendrawtransaction, hex_, below)
        assert_equal(node.getrawmempool(), [])
        # The rate as a JSON number is read the same as the text.
        assert_raises_rpc_error(-25, FEE_TOO_HIGH, node.sendrawtransaction, hex_, float(below))

        accepted = node.testmempoolaccept([hex_], at_limit)[0]
        assert_equal((accepted["allowed"], accepted["vsize"], mottlins(accepted["fees"]["base"])), (True, vsize, fee))
        txid = node.sendrawtransaction(hex_, at_limit)
        assert_equal(node.getrawmempool(), [txid])
        # Sent again while in the pool: relayed again, same answer.
        assert_equal(node.sendrawtransaction(hex_), txid)
        assert_equal(node.testmempoolaccept([hex_])[0]["reject-reason"], "txn-already-in-mempool")

        assert_raises_rpc_error(-3, "Amount out of range", node.sendrawtransaction, hex_, "-0.1")
        assert_raises_rpc_error(-8, "Array must contain exactly one raw transaction for now",
                                node.testmempoolaccept, [hex_, hex_])
        assert_raises_rpc_error(-22, "TX decode failed. Make sure the tx has at least one input.",
                                node.sendrawtransaction, hex_ + "00")

    def check_refusals(self, funding):
        node = self.nodes[0]
        self.log("a transaction already in the chain, and one whose inputs exist nowhere")
        assert_raises_rpc_error(-27, "Transaction already in block chain", node.sendrawtransaction, funding["hex"])

        unknown = hashlib.sha256(b"rpc_rawtransaction: no such transaction").hexdigest()
        raw = node.createrawtransaction([{"txid": unknown, "vout": 0}], [{self.key.address: "1"}])
        prevtx = {"txid": unknown, "vout": 0, "scriptPubKey": p2wpkh_script(self.key), "amount": "1.001"}
        signed = node.signrawtransactionwithkey(raw, [self.key.wif], [prevtx])
        assert_true(signed["complete"], str(signed))
        assert_equal(node.testmempoolaccept([signed["hex"]])[0]["reject-reason"], "missing-inputs")
        assert_raises_rpc_error(-25, "bad-txns-inputs-missingorspent", node.sendrawtransaction, signed["hex"])
        # Without "prevtxs" the signer finds no coin for it.
        unsigned = node.signrawtransactionwithkey(raw, [self.key.wif])
        assert_equal(unsigned["errors"][0]["error"], "Input not found or already spent")

    # -- multisig ----------------------------------------------------------
    def check_multisig_combine(self, funding):
        node = self.nodes[0]
        self.log("combinerawtransaction of two copies, each with one signature of a 2-of-2 multisig")
        txid, n = funding["multisig_coin"]
        script = node.getrawtransaction(txid, True)["vout"][n]["scriptPubKey"]
        assert_equal(script["addresses"], [self.multisig["address"]])
        raw = node.createrawtransaction([{"txid": txid, "vout": n}], [{self.key.address: amount_text(10 * COIN - FEE)}])
        prevtx = {"txid": txid, "vout": n, "scriptPubKey": script["hex"],
                  "witnessScript": self.multisig["redeemScript"], "amount": amount_text(10 * COIN)}
        halves = [node.signrawtransactionwithkey(raw, [k.wif], [prevtx]) for k in (self.key, self.other)]
        for half in halves:
            assert_equal(half["complete"], False)
            assert_equal(len(half["errors"]), 1)
        assert_true(halves[0]["hex"] != halves[1]["hex"], "the two halves carry different signatures")

        combined = node.combinerawtransaction([h["hex"] for h in halves])
        both = node.signrawtransactionwithkey(raw, [self.key.wif, self.other.wif], [prevtx])
        assert_true(both["complete"], str(both))
        # Signatures are deterministic: the merged halves equal one signing with both keys.
        assert_equal(combined, both["hex"])
        assert_equal(node.testmempoolaccept([combined])[0]["allowed"], True)
        assert_raises_rpc_error(-22, "Missing transactions", node.combinerawtransaction, [])
        assert_raises_rpc_error(-22, "TX decode failed for tx 1. Make sure the tx has at least one input.",
                                node.combinerawtransaction, [combined, "00"])

    # -- scripts -----------------------------------------------------------
    def check_decodescript(self):
        node = self.nodes[0]
        self.log("decodescript of the version 8 and 9 extension-block programs")
        program = hashlib.sha256(b"rpc_rawtransaction program").digest()
        versions = set()
        for opcode, version, kind in [(0x58, 8, "witness_zode_hogaddr"), (0x59, 9, "witness_zode_pegin")]:
            script = bytes([opcode, 32]) + program
            decoded = node.decodescript(script.hex())
            assert_equal(list(decoded), ["asm", "type", "p2sh"])
            assert_equal(decoded["asm"], "%d %s" % (version, program.hex()))
            assert_equal(decoded["type"], kind)
            payload = b58decode_check(decoded["p2sh"])
            assert_equal(payload[1:], hash160(script))
            versions.add(payload[0])
        # Both P2SH addresses carry the network's one script prefix.
        assert_equal(len(versions), 1)
        assert_raises_rpc_error(-8, "argument must be hexadecimal string (not 'zz')", node.decodescript, "zz")

    # -- extension block ---------------------------------------------------
    def check_stealth_and_extension_block_fee(self, funding):
        node = self.nodes[0]
        self.log("stealth addresses are refused by both creators")
        seed = hashlib.sha256(b"rpc_rawtransaction seed").hexdigest()
        pegin_fee = COIN // 10  # far above the default limit for its size and weight
        txid, n = funding["pegin_coin"]
        pegin_hex, coin_line = make_pegin(self.tool, seed, txid, 10 * COIN, self.third, 5 * COIN, pegin_fee, vout=n)
        stealth = json.loads(coin_line)["address"]
        for command in (node.createrawtransaction, node.createpsbt):
            assert_raises_rpc_error(-5, STEALTH_REFUSAL + stealth, command, [], [{stealth: "1"}])

        self.log("an extension-block transaction paying a high fee: refused by default, sent with a limit of 0")
        assert_equal(node.testmempoolaccept([pegin_hex])[0]["reject-reason"], "max-fee-exceeded")
        assert_raises_rpc_error(-25, FEE_TOO_HIGH, node.sendrawtransaction, pegin_hex)
        assert_equal(node.testmempoolaccept([pegin_hex], 0)[0]["allowed"], True)
        txid = node.sendrawtransaction(pegin_hex, 0)
        found = node.getrawtransaction(txid, True)
        keys = list(found)
        assert_equal(keys.index("vkern"), keys.index("vout") + 1)
        assert_equal(list(found["vout"][-1]), ["iszode", "output_id"])
        assert_equal(found["vout"][-1]["iszode"], True)
        assert_equal(mottlins(found["vkern"][0]["fee"]), pegin_fee)
        node.generatetoaddress(1, self.key.address)
        assert_true(txid not in node.getrawmempool())

    # -- merkle proofs -----------------------------------------------------
    def check_merkle_proofs(self, funding):
        node = self.nodes[0]
        txid, block = funding["txid"], funding["block"]
        self.log("gettxoutproof and verifytxoutproof")
        proof = node.gettxoutproof([txid])
        assert_equal(proof, node.gettxoutproof([txid], block))
        assert_equal(node.verifytxoutproof(proof), [txid])
        # Header (80 bytes), transaction count (4), hash count (1): the first
        # hash starts at byte 85. A changed hash no longer gives the root.
        raw = bytearray.fromhex(proof)
        raw[85] ^= 1
        assert_equal(node.verifytxoutproof(raw.hex()), [])
        assert_raises_rpc_error(-8, "Invalid parameter, duplicated txid: " + txid.upper(),
                                node.gettxoutproof, [txid, txid.upper()])

        self.log("after invalidateblock the proof's block is not in the chain")
        tip = node.getbestblockhash()
        node.invalidateblock(block)
        assert_raises_rpc_error(-5, "Block not found in chain", node.verifytxoutproof, proof)
        stale = node.getrawtransaction(txid, True, block)
        assert_equal((stale["in_active_chain"], stale["confirmations"]), (False, 0))
        assert_true("time" not in stale and "blocktime" not in stale)
        node.reconsiderblock(block)
        assert_equal(node.getbestblockhash(), tip)
        assert_equal(node.verifytxoutproof(proof), [txid])


if __name__ == "__main__":
    RawTransactionTest().main()
