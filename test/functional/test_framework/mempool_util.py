"""Coins a test holds and spends without a wallet, for the memory-pool, fee
and mining scripts.

`CoinKeeper` mines to a TestKey and builds signed spends of the coins it
holds: the unsigned transaction is put together here (any number of outputs
to the same address, exact mottlin amounts, any sequence number) and signed
by the node with "signrawtransactionwithkey"."""

import hashlib
from decimal import Decimal

from .messages import CTransaction, CTxIn, CTxOut, uint256_from_hex
from .util import assert_true
from .zode import COIN, TestKey, climb_to_activation, make_pegin, mottlins

# Sequence numbers: the highest that signals replaceability (BIP125), and
# the final one, which signals nothing.
SEQUENCE_RBF = 0xfffffffd
SEQUENCE_FINAL = 0xffffffff


class Coin:
    """A transparent output the test can spend; `value` in mottlins."""

    def __init__(self, txid, vout, value, script_pubkey):
        self.txid, self.vout, self.value, self.script_pubkey = txid, vout, value, script_pubkey

    def prevtx(self):
        prev = {"txid": self.txid, "vout": self.vout, "scriptPubKey": self.script_pubkey}
        # A legacy output is signed without its amount: block 1's coinbase
        # is larger than the RPC's amounts reach (10^10 coins).
        if not self.script_pubkey.startswith("76a914"):
            prev["amount"] = Decimal(self.value) / COIN
        return prev


class Spend:
    """A signed transaction and the coins it creates."""

    def __init__(self, hex_, txid, inputs, outputs, fee):
        self.hex, self.txid, self.inputs, self.outputs, self.fee = hex_, txid, inputs, outputs, fee


class CoinKeeper:
    def __init__(self, node, label):
        self.node = node
        self.key = TestKey(node, label)
        self.script_pubkey = node.validateaddress(self.key.address)["scriptPubKey"]
        legacy = node.getdescriptorinfo("pkh(%s)" % self.key.wif)["descriptor"]
        self.legacy_address = node.deriveaddresses(legacy)[0]

    def mine(self, count):
        return self.node.generatetoaddress(count, self.key.address)

    def coinbase_coin(self, block_hash):
        tx = self.node.getblock(block_hash, 2)["tx"][0]
        out = tx["vout"][0]
        return Coin(tx["txid"], 0, mottlins(out["value"]), out["scriptPubKey"]["hex"])

    def sign(self, inputs, outputs, *, sequence=SEQUENCE_FINAL, locktime=0):
        """Signs a transaction spending `inputs` (Coins) to `outputs`, a list
        of (scriptPubKey hex, mottlins); returns its hex."""
        tx = CTransaction()
        tx.vin = [CTxIn(uint256_from_hex(c.txid), c.vout, sequence=sequence) for c in inputs]
        tx.vout = [CTxOut(value, bytes.fromhex(script)) for script, value in outputs]
        tx.lock_time = locktime
        signed = self.node.signrawtransactionwithkey(tx.serialize().hex(), [self.key.wif],
                                                     [c.prevtx() for c in inputs])
        assert_true(signed["complete"], str(signed))
        return signed["hex"]

    def spend(self, inputs, fee, *, count=1, sequence=SEQUENCE_FINAL, values=None):
        """Spends `inputs` into `count` coins of this key (or coins of the
        given `values`) paying `fee`; returns a Spend, not yet sent."""
        total = sum(c.value for c in inputs) - fee
        if values is None:
            each = total // count
            values = [each] * (count - 1) + [total - each * (count - 1)]
        assert_true(sum(values) == total, "the outputs do not add up to the inputs less the fee")
        hex_ = self.sign(inputs, [(self.script_pubkey, v) for v in values], sequence=sequence)
        txid = self.node.decoderawtransaction(hex_)["txid"]
        return Spend(hex_, txid, list(inputs), [Coin(txid, n, v, self.script_pubkey) for n, v in enumerate(values)], fee)

    def split(self, coin, count, value, fee=COIN):
        """Sends a transaction splitting `coin` into `count` coins of `value`
        mottlins plus change (its last output); returns the Spend."""
        change = coin.value - count * value - fee
        assert_true(change > 0, "the coin is too small to split")
        spend = self.spend([coin], fee, values=[value] * count + [change])
        self.node.sendrawtransaction(spend.hex, 0)
        return spend

    def mature_coins(self, count, value):
        """Mines 101 blocks, the first (which issues the whole supply) to the
        key's legacy address, and splits block 1's coinbase into `count`
        coins of `value` mottlins, confirmed by one more block; returns them."""
        first = self.node.generatetoaddress(1, self.legacy_address)[0]
        self.mine(100)
        spend = self.split(self.coinbase_coin(first), count, value)
        self.mine(1)
        return spend.outputs[:count]


class ChildCoins:
    """Coins of a CoinKeeper named `label` on a fresh node taken past
    extension-block activation (the first extension block carries a peg-in
    of one of them), and the two kinds of transaction a test makes of a
    coin: a peg-in and a segwit send."""

    def __init__(self, node, tool, label, count):
        self.tool = tool
        self.keeper = CoinKeeper(node, label + " key")
        self.coins = self.keeper.mature_coins(count + 1, 100 * COIN)
        self.seed = hashlib.sha256((label + " seed").encode()).hexdigest()
        climb_to_activation(node, self.keeper.key.address)
        node.sendrawtransaction(self.pegin_of(self.coins.pop()), 0)
        self.keeper.mine(1)
        assert_true("zode" in node.getblock(node.getbestblockhash(), 1), "no extension block")

    def pegin_of(self, coin):
        """A peg-in of one coin from `coin`, the rest back to the key."""
        return make_pegin(self.tool, self.seed, coin.txid, coin.value, self.keeper.key, COIN, vout=coin.vout)[0]

    def send_of(self, coin):
        """A segwit send of `coin` back to the key."""
        return self.keeper.spend([coin], 100000).hex
