#!/usr/bin/env python3
"""A wallet's files end to end: a new Berkeley DB wallet holds "wallet.dat"
(mode 0600), its environment "database", "db.log" and ".walletlock"; the
database tool lists the one database "main" and reads the "version" record;
the environment is gone after a clean stop; the same records copied with the
sqlite3 tool into a regtest SQLite file load as the same wallet, and that
file cut short is reported damaged, not locked; a second
spelling of a loaded wallet's path, and a second node, are refused; a node
killed after sends and new addresses loses nothing and repeats no address.
A wallet name that cannot be a path (a NUL byte, a part longer than a file
name) is refused by createwallet, loadwallet and -wallet, and nothing is
created; a name with a directory part is a path below the wallets
directory. A label cannot hold a NUL byte."""

import json

import os
import shutil
import stat
from decimal import Decimal

from test_framework.framework import NodeTestFramework
from test_framework.rpc_util import P2WSH_OP_TRUE, op_true_address, spend_op_true, supply_coin
from test_framework.util import assert_equal, assert_raises_rpc_error, assert_true
from test_framework.wallet_files import bdb_records, run, write_sqlite_wallet
from test_framework.zode import COIN

# "version" record of a wallet written by this release: 210202, little endian.
VERSION_KEY = " \\07version"
VERSION_VALUE = " \\1a5\\03\\00"
ALREADY_LOADED = "Data file '%s' is already loaded."


class WalletFilesTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.extra_args = [["-keypool=10"], ["-keypool=10"]]

    def setup_network(self):
        self.start_nodes()

    def wallet_dir(self, i=0):
        return os.path.join(self.nodes[i].chaindir, "wallets")

    def run_test(self):
        node = self.nodes[0]
        node.createwallet("w")
        self.w = node.wallet("w")
        self.fund()
        self.test_files()
        self.test_second_opener()
        self.test_sqlite_copy()
        self.test_kill_after_sends()
        self.test_names()

    def fund(self):
        node = self.nodes[0]
        # Block 1 issues the whole supply to P2WSH(OP_TRUE); once mature, 10 QRV of it go to the wallet.
        block = node.generatetoaddress(101, op_true_address(node))[0]
        supply, value = supply_coin(node, block)
        script = bytes.fromhex(self.w.getaddressinfo(self.w.getnewaddress())["scriptPubKey"])
        _, raw = spend_op_true([supply], [(script, 10 * COIN), (P2WSH_OP_TRUE, value - 10 * COIN - 100000)])
        node.sendrawtransaction(raw)
        node.generatetoaddress(1, op_true_address(node))
        assert_equal(self.w.getbalance(), Decimal(10))

    def test_files(self):
        self.log("a new wallet's files; the database tool reads them; the environment goes at a clean stop")
        directory = os.path.join(self.wallet_dir(), "w")
        for name in ["wallet.dat", "database", "db.log", ".walletlock"]:
            assert_true(os.path.exists(os.path.join(directory, name)), name + " missing")
        wallet_file = os.path.join(directory, "wallet.dat")
        assert_equal(stat.S_IMODE(os.stat(wallet_file).st_mode), 0o600)
        assert_equal(run(["db5.3_dump", "-l", wallet_file]).split(), ["main"])
        printable = run(["db5.3_dump", "-p", wallet_file]).splitlines()
        assert_equal(printable[printable.index(VERSION_KEY) + 1], VERSION_VALUE)

        self.nodes[0].stop()
        assert_true(not os.path.exists(os.path.join(directory, "database")), "environment left after stop")
        assert_true(os.path.isfile(wallet_file), "wallet file gone")
        self.nodes[0].start(["-keypool=10", "-wallet=w"])
        self.w = self.nodes[0].wallet("w")
        assert_equal(self.w.getbalance(), Decimal(10))

    def test_second_opener(self):
        self.log("a loaded wallet is refused under a second spelling of its path, and to a second node")
        node, other = self.nodes
        wallet_file = os.path.join(self.wallet_dir(), "w", "wallet.dat")
        for spelling in ["w/", "./w", os.path.join(self.wallet_dir(), "w"), self.wallet_dir() + "//w/"]:
            assert_raises_rpc_error(-4, ALREADY_LOADED % wallet_file, node.loadwallet, spelling)
        assert_equal(node.listwallets(), ["w"])

        other.stop()
        other.start(["-keypool=10", "-walletdir=" + self.wallet_dir()])
        assert_raises_rpc_error(-4, "Error initializing wallet database environment", other.loadwallet, "w")
        assert_equal(other.listwallets(), [])
        assert_equal(self.w.getbalance(), Decimal(10))
        other.stop()
        other.start(["-keypool=10"])

    def test_sqlite_copy(self):
        self.log("the records copied into a regtest SQLite file load as the same wallet")
        node = self.nodes[0]
        info = self.w.getwalletinfo()
        addresses = [self.w.getnewaddress(), self.w.getnewaddress("", "legacy")]
        node.unloadwallet("w")
        records = bdb_records(os.path.join(self.wallet_dir(), "w", "wallet.dat"))
        node.loadwallet("w")

        copy_dir = os.path.join(self.wallet_dir(), "s")
        os.makedirs(copy_dir)
        write_sqlite_wallet(os.path.join(copy_dir, "wallet.dat"), records)

        node.loadwallet("s")
        s = node.wallet("s")
        copied = s.getwalletinfo()
        for key in ["hdseedid", "walletversion", "txcount"]:
            assert_equal(copied[key], info[key])
        assert_equal(s.getbalance(), Decimal(10))
        for address in addresses:
            assert_true(s.getaddressinfo(address)["ismine"], address)
        node.unloadwallet("s")

        self.log("an SQLite wallet file cut short is reported damaged, not locked")
        cut = os.path.join(self.wallet_dir(), "cut", "wallet.dat")
        os.makedirs(os.path.dirname(cut))
        shutil.copyfile(os.path.join(copy_dir, "wallet.dat"), cut)
        assert_true(os.path.getsize(cut) > 8192, "the file is no longer than its cut")
        os.truncate(cut, 8192)
        error = assert_raises_rpc_error(-4, "SQLiteDatabase: The wallet file %s is damaged (" % cut, node.loadwallet,
                                        "cut")
        assert_true("lock" not in error.message, error.message)

    def test_kill_after_sends(self):
        self.log("killed after sends and new addresses: nothing lost, no address handed out twice")
        node = self.nodes[0]
        given = [self.w.getnewaddress() for _ in range(3)] + [self.w.getrawchangeaddress()]
        sent = [self.w.sendtoaddress(op_true_address(node), Decimal("0.5")) for _ in range(2)]
        given.append(self.w.getnewaddress())
        balance = self.w.getbalance()
        node.kill()

        node.start(["-keypool=10", "-wallet=w"])
        self.w = node.wallet("w")
        for txid in sent:
            assert_equal(self.w.gettransaction(txid)["txid"], txid)
        assert_equal(self.w.getbalance(), balance)
        fresh = [self.w.getnewaddress() for _ in range(3)] + [self.w.getrawchangeaddress()]
        assert_equal(set(fresh) & set(given), set())
        node.generatetoaddress(1, op_true_address(node))
        assert_equal(self.w.getbalance(), balance)

    def test_names(self):
        self.log("a name that cannot be a path is refused, and nothing is created")
        node = self.nodes[0]
        wallets = self.wallet_dir()
        before = sorted(os.listdir(wallets))
        nul = "Invalid wallet name: it holds a NUL byte, which no file name can hold"
        long_part = "Invalid wallet name: a part of it is 256 bytes long, a file name at most 255"
        for name, message in [("lab\0x", nul), ("\0", nul), ("sub/lab\0x", nul), ("w\0", nul),
                              ("d/" + "a" * 256, long_part), ("a" * 256 + "/w", long_part)]:
            for call in (node.createwallet, node.loadwallet):
                error = assert_raises_rpc_error(-4, "Wallet file verification failed. " + message, call, name)
                assert_true("\0" not in error.message, repr(error.message))
            assert_equal(sorted(os.listdir(wallets)), before)
        # A name of 255 bytes, and one with a directory part, are paths.
        for name in ["a" * 255, "sub/dir/w"]:
            node.createwallet(name)
            assert_true(os.path.isfile(os.path.join(wallets, name, "wallet.dat")), name)
            node.unloadwallet(name)

        self.log("-wallet with a NUL byte (from settings.json) stops start-up, naming the fault")
        node.stop()
        settings = os.path.join(node.chaindir, "settings.json")
        with open(settings, "w", encoding="utf8") as f:
            json.dump({"wallet": ["lab\0x"]}, f)
        node.assert_start_raises_init_error(["-keypool=10"], "Error: " + nul)
        assert_true(not os.path.exists(os.path.join(wallets, "lab")), "lab created")
        os.remove(settings)
        node.start(["-keypool=10", "-wallet=w"])
        self.w = node.wallet("w")

        self.log("a label cannot hold a NUL byte")
        address = self.w.getnewaddress()
        for call, args in [(self.w.setlabel, [address, "a\0b"]), (self.w.getnewaddress, ["a\0b"]),
                           (self.w.getaddressesbylabel, ["a\0b"]), (self.w.importaddress, [address, "a\0b", False])]:
            assert_raises_rpc_error(-11, "Invalid label name: a label cannot hold a NUL byte", call, *args)
        assert_equal(self.w.getaddressinfo(address)["labels"], [""])


if __name__ == "__main__":
    WalletFilesTest().main()
