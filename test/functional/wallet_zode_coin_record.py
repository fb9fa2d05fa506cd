#!/usr/bin/env python3
"""Damaged extension-block coin records in a wallet file (local damage, or a
hostile file): each loads with the warning any damaged record gives, the
record named in the log, and every balance and history call answers; the
rescan that the damaged record asks for finds the coin again on the chain,
so the wallet holds what the undamaged wallet holds, and spends it.

The damaged files are SQLite copies of a Berkeley DB wallet's records (read
with the database's own dump tool). A coin record is a version byte, the
address index (VARINT), the spend key and the blinding factor (each a
presence byte, then 32 bytes when present), the amount (VARINT), then the
output id and the optional fields that follow it.

- An amount beyond the whole supply (MAX_MONEY + 1): refused as it is read.
- A record that does not describe its output: its amount and blinding
  factor do not open the output's commitment (the amount one coin more, one
  mottlin less, MAX_MONEY, two coins of MAX_MONEY / 2 + 1 each, a byte of
  the blinding factor changed, the blinding factor left out), or its spend
  key is not the key of the output (a byte changed): left out at load.
- A record cut short: named, not only the stream's "end of data".
- A sound coin stored under another output's id: named.

For each kind, the wallet w makes two fresh coins of its own (a payment to
itself and its change), a copy of w with their records damaged loads, shows
what w shows, and then sends everything it holds, the repaired coins too.
Once more, one coin more, with the payment's own record gone as well and
the copy's best block the tip: only the rescan that the damaged record asks
for finds the payment again (without it the payment's spent input would
show unspent, and its coins would be missing)."""

import os

from test_framework.framework import NodeTestFramework
from test_framework.util import assert_equal, assert_true
from test_framework.wallet_files import bdb_records, write_sqlite_wallet
from test_framework.zode import TestKey, ZodeTool, activate_zode, mottlins, read_varint

MAX_MONEY = 7500000000100000000
# The record type of an extension-block coin, as the wallet file keys it
# (compact size of the name, then the name).
COIN_RECORD = (b"\x09" + b"zode_coin").hex()
WARNING = ("Error reading %s! All keys read correctly, but transaction data or address book entries might "
           "be missing or incorrect.")


def write_varint(n):
    """The VARINT that read_varint reads."""
    groups = [n & 0x7F]
    while n > 0x7F:
        n = (n >> 7) - 1
        groups.append((n & 0x7F) | 0x80)
    return bytes(reversed(groups))


def coin_fields(value):
    """Offsets in a coin record's value: {"index": (start, end), "spend_key":
    (presence byte, end), "blind": (presence byte, end), "amount": (start,
    end)}."""
    fields = {}
    _, pos = read_varint(value, 1)
    fields["index"] = (1, pos)
    for name in ("spend_key", "blind"):
        presence = value[pos]
        assert_true(presence in (0, 1), "presence byte %02x" % presence)
        fields[name] = (pos, pos + 1 + 32 * presence)
        pos += 1 + 32 * presence
    _, end = read_varint(value, pos)
    fields["amount"] = (pos, end)
    return fields


def with_amount(value, amount):
    start, end = coin_fields(value)["amount"]
    return value[:start] + write_varint(amount) + value[end:]


def with_byte_changed(value, field):
    presence, end = coin_fields(value)[field]
    assert_true(end == presence + 33, "the %s is absent" % field)
    at = presence + 8
    return value[:at] + bytes([value[at] ^ 0x01]) + value[at + 1:]


def without(value, field):
    presence, end = coin_fields(value)[field]
    return value[:presence] + b"\x00" + value[end:]


# (name, how each damaged record changes, how many of the fresh coins are
# damaged, the reason logged). Each takes the value, the coin's amount and
# the value of the other fresh coin's record.
KINDS = [
    ("one coin more", lambda v, a, o: with_amount(v, a + 100000000), 1,
     "do not open the output's commitment"),
    ("one mottlin less", lambda v, a, o: with_amount(v, a - 1), 1, "do not open the output's commitment"),
    ("MAX_MONEY", lambda v, a, o: with_amount(v, MAX_MONEY), 1, "do not open the output's commitment"),
    ("two of MAX_MONEY / 2 + 1", lambda v, a, o: with_amount(v, MAX_MONEY // 2 + 1), 2,
     "do not open the output's commitment"),
    ("a byte of the blinding factor", lambda v, a, o: with_byte_changed(v, "blind"), 1,
     "do not open the output's commitment"),
    ("no blinding factor", lambda v, a, o: without(v, "blind"), 1, "it has no blinding factor"),
    ("a byte of the spend key", lambda v, a, o: with_byte_changed(v, "spend_key"), 1,
     "its spend key is not the key of the output"),
    ("cut short", lambda v, a, o: v[:coin_fields(v)["amount"][0] + 1], 1,
     "could not be read: CDataStream::read(): end of data"),
    # A sound coin, of another output than the one its record is stored
    # under: the change's coin in the record of the payment to itself.
    ("stored under another output's id", lambda v, a, o: o, 1, "holds the coin of output"),
]
# The record of a wallet transaction (compact size of the name, the name,
# then the transaction id's bytes).
TX_RECORD = (b"\x02" + b"tx").hex()
BEST_BLOCK = (b"\x09" + b"bestblock").hex()
BEST_BLOCK_NOMERKLE = (b"\x12" + b"bestblock_nomerkle").hex()


def amount_span(value):
    """(start, end) of the amount in a coin record's value."""
    _, pos = read_varint(value, 1)
    for _ in range(2):  # the spend key, then the blinding factor
        presence = value[pos]
        assert_true(presence in (0, 1), "presence byte %02x" % presence)
        pos += 1 + 32 * presence
    _, end = read_varint(value, pos)
    return pos, end


class WalletZodeCoinRecordTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1

    def run_test(self):
        node = self.nodes[0]
        key = TestKey(node, "wallet_zode_coin_record key")
        node.createwallet("w")
        w = node.wallet("w")
        activate_zode(node, key, ZodeTool(self.bindir, self.options.timeout_factor),
                      seed="wallet_zode_coin_record", change=w.getnewaddress("", "bech32"))
        # First, before any load has asked for a rescan (a load that asks
        # has every later load of the process rescan): the rescan this load
        # needs is the one its damaged record asks for.
        node.unloadwallet("w")
        self.damaged_coins(key, len(KINDS), "one coin more, the payment's record gone, the best block the tip",
                           KINDS[0][1], 1, KINDS[0][3], payment_record_gone=True)
        node.loadwallet("w")
        w.sendtoaddress(w.getnewaddress("", "zode"), 1000)
        node.generatetoaddress(1, key.address)
        zode_amounts = sorted(mottlins(c["amount"]) for c in w.listunspent() if "vout" not in c)
        assert_true(zode_amounts, "w holds no extension-block coin")
        held = w.getbalances()["mine"]
        node.unloadwallet("w")
        records = bdb_records(os.path.join(node.chaindir, "wallets", "w", "wallet.dat"))

        damaged = None
        rewritten = []
        for record_key, value_hex in records:
            value = bytes.fromhex(value_hex)
            if record_key.startswith(COIN_RECORD) and damaged is None:
                start, end = amount_span(value)
                amount, _ = read_varint(value, start)
                if amount in zode_amounts:
                    # The encoding is the record's own: written back, the
                    # amount gives the same bytes.
                    assert_equal(write_varint(amount), value[start:end])
                    value = value[:start] + write_varint(MAX_MONEY + 1) + value[end:]
                    damaged = record_key[len(COIN_RECORD):]
            rewritten.append((record_key, value.hex()))
        assert_true(damaged is not None, "no coin record of w's coins %s" % zode_amounts)

        for name, pairs in (("copy", records), ("damaged", rewritten)):
            directory = os.path.join(node.chaindir, "wallets", name)
            os.makedirs(directory)
            write_sqlite_wallet(os.path.join(directory, "wallet.dat"), pairs)

        self.log("the undamaged copy loads without a warning and holds what w holds")
        assert_equal(node.loadwallet("copy")["warning"], "")
        assert_equal(node.wallet("copy").getbalances()["mine"], held)

        self.log("the damaged copy: refused record, named in the log; the balance calls answer")
        # The record's key holds the output id's bytes, as the log shows them.
        with node.assert_debug_log(["zode_coin record %s has an amount out of range (%d)"
                                    % (damaged, MAX_MONEY + 1)]):
            result = node.loadwallet("damaged")
        assert_equal(result["warning"], WARNING % os.path.join(node.chaindir, "wallets", "damaged", "wallet.dat"))
        wallet = node.wallet("damaged")
        assert_equal(wallet.getbalances()["mine"], held)
        assert_equal(wallet.getbalance(), held["trusted"])
        assert_equal(wallet.getwalletinfo()["balance"], held["trusted"])
        history = wallet.listtransactions("*", 1000)
        assert_equal(len(history), len(node.wallet("copy").listtransactions("*", 1000)))
        self.log("and it sends")
        wallet.sendtoaddress(wallet.getnewaddress("", "zode"), 3)
        node.generatetoaddress(1, key.address)
        for name in ("copy", "damaged"):
            node.unloadwallet(name)

        for number, (kind, damage, count, reason) in enumerate(KINDS):
            self.damaged_coins(key, number, kind, damage, count, reason)

    def damaged_coins(self, key, number, kind, damage, count, reason, *, payment_record_gone=False):
        """With `payment_record_gone`, the copy also lacks the record of the
        payment that made the coins, and its best block is the tip: the
        load rescans only because the damaged record asks it to, and only
        the rescan finds the payment, its coins and its spent input again."""
        node = self.nodes[0]
        self.log("%s: named at load; after the rescan the figures are w's, and it spends everything" % kind)
        node.loadwallet("w")
        w = node.wallet("w")
        fresh = w.sendtoaddress(w.getnewaddress("", "zode"), 10 + number)
        node.generatetoaddress(1, key.address)
        # The payment to itself first, then its change.
        outputs = [o["output_id"] for o in node.decoderawtransaction(w.gettransaction(fresh)["hex"])["vout"]
                   if o["iszode"]]
        held = w.getbalances()["mine"]
        coins = sorted(c["amount"] for c in w.listunspent())
        history = len(w.listtransactions("*", 1000))
        node.unloadwallet("w")

        records = dict(bdb_records(os.path.join(node.chaindir, "wallets", "w", "wallet.dat")))
        fresh_records = {k: bytes.fromhex(v) for k, v in records.items()
                         if k.startswith(COIN_RECORD) and k[len(COIN_RECORD):] in outputs}
        assert_equal(len(fresh_records), 2)
        # Ordered as the outputs: the payment to itself is worth 10 + number.
        chosen = sorted(fresh_records, key=lambda k: read_varint(fresh_records[k], coin_fields(fresh_records[k])
                                                                 ["amount"][0])[0] != (10 + number) * 100000000)
        damaged = chosen[:count]
        for record_key in damaged:
            value = fresh_records[record_key]
            amount, _ = read_varint(value, coin_fields(value)["amount"][0])
            other = [k for k in chosen if k != record_key][0]
            records[record_key] = damage(value, amount, fresh_records[other]).hex()
        if payment_record_gone:
            payment = TX_RECORD + bytes.fromhex(fresh)[::-1].hex()
            assert_true(payment in records, "no record of the payment %s" % fresh)
            del records[payment]
            # A locator of the tip alone, in the record's own version.
            version = bytes.fromhex(records[BEST_BLOCK_NOMERKLE])[:4]
            tip = bytes.fromhex(node.getbestblockhash())[::-1]
            records[BEST_BLOCK] = (version + b"\x00").hex()
            records[BEST_BLOCK_NOMERKLE] = (version + b"\x01" + tip).hex()
        name = "damaged%d" % number
        directory = os.path.join(node.chaindir, "wallets", name)
        os.makedirs(directory)
        write_sqlite_wallet(os.path.join(directory, "wallet.dat"), list(records.items()))

        def named(k):
            if kind == "cut short":
                return "could not be read"
            if kind == "stored under another output's id":
                return "holds the coin of output %s" % [o for o in chosen if o != k][0][len(COIN_RECORD):]
            return "does not describe its output"
        named = ["zode_coin record %s %s" % (k[len(COIN_RECORD):], named(k)) for k in damaged]
        with node.assert_debug_log(named + [reason]):
            result = node.loadwallet(name)
        assert_equal(result["warning"], WARNING % os.path.join(directory, "wallet.dat"))
        wallet = node.wallet(name)
        assert_equal((kind, wallet.getbalances()["mine"]), (kind, held))
        assert_equal((kind, wallet.getbalance()), (kind, held["trusted"]))
        assert_equal((kind, wallet.getwalletinfo()["balance"]), (kind, held["trusted"]))
        assert_equal((kind, sorted(c["amount"] for c in wallet.listunspent())), (kind, coins))
        assert_equal((kind, len(wallet.listtransactions("*", 1000))), (kind, history))
        wallet.sendtoaddress(wallet.getnewaddress("", "zode"), wallet.getbalance(), "", "", True)
        node.generatetoaddress(1, key.address)
        assert_equal((kind, wallet.getbalances()["mine"]["untrusted_pending"]), (kind, 0))
        node.unloadwallet(name)


if __name__ == "__main__":
    WalletZodeCoinRecordTest().main()
