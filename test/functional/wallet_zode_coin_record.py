#!/usr/bin/env python3
"""A wallet file whose extension-block coin record holds an amount beyond
the whole supply (local damage) loads with the warning any damaged record
gives, the record named in the log, and every balance and history call
answers: the record is left out and the rescan that the lost record asks
for finds the coin again on the chain, so the wallet holds what the
undamaged wallet holds.

The damaged file is an SQLite copy of a Berkeley DB wallet's records (read
with the database's own dump tool), one "zode_coin" record's amount set to
MAX_MONEY + 1; the same copy undamaged loads without a warning. A coin
record is a version byte, the address index (VARINT), the spend key and
the blinding factor (each a presence byte, then 32 bytes when present),
then the amount (VARINT)."""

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


if __name__ == "__main__":
    WalletZodeCoinRecordTest().main()
