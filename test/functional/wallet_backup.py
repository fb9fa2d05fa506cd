#!/usr/bin/env python3
"""backupwallet end to end: a copy into a directory and into a named file,
which the database dump tool reads; the wallet's own file, through "./" and
through a symbolic link, refused without harm to the wallet; a symbolic link
to another file, a FIFO, a unix socket and (where the test may make one) a
device node refused by a Berkeley DB and an SQLite wallet alike, none of
them replaced; the copy restored on a second node shows the same addresses
and balance; and a restart keeps everything."""

import os
import shutil
import socket
import stat
import subprocess

from test_framework.framework import NodeTestFramework
from test_framework.rpc import RPCError
from test_framework.util import assert_equal, assert_raises_rpc_error, assert_true
from test_framework.wallet_files import bdb_records, write_sqlite_wallet

FAILED = "Error: Wallet backup failed!"


class WalletBackupTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        # Small key pools keep wallet creation quick.
        self.extra_args = [["-keypool=10"], ["-keypool=10"]]

    def wallet_dir(self, i):
        chaindir = self.nodes[i].chaindir
        wallets = os.path.join(chaindir, "wallets")
        return wallets if os.path.isdir(wallets) else chaindir

    def run_test(self):
        node, other = self.nodes
        node.createwallet("w")
        w = node.wallet("w")
        addresses = [w.getnewaddress(), w.getnewaddress("", "legacy"), w.getnewaddress("", "p2sh-segwit")]
        node.generatetoaddress(101, addresses[0])
        self.sync_blocks()
        balance = w.getbalance()
        assert_true(balance > 0, balance)

        self.log("a copy into a directory takes the wallet file's name; a named file is written as given")
        backups = os.path.join(node.datadir, "backups")
        os.makedirs(backups)
        assert_equal(w.backupwallet(backups), None)
        assert_true(os.path.isfile(os.path.join(backups, "wallet.dat")), "no wallet.dat in the directory")
        named = os.path.join(backups, "named.dat")
        w.backupwallet(named)
        for path in [os.path.join(backups, "wallet.dat"), named]:
            dumped = subprocess.run(["db5.3_dump", path], capture_output=True, text=True, timeout=60)
            assert_true(dumped.returncode == 0, dumped.stderr)
            assert_true("HEADER=END" in dumped.stdout, "not a database: " + path)

        self.log("the wallet's own file is refused, by a relative path and by a link")
        own = os.path.join(self.wallet_dir(0), "w", "wallet.dat")
        size = os.path.getsize(own)
        link = os.path.join(backups, "link.dat")
        os.symlink(own, link)
        relative = "./" + os.path.relpath(own, os.getcwd())
        for target in [own, relative, link, os.path.join(self.wallet_dir(0), "w")]:
            assert_raises_rpc_error(-4, FAILED, w.backupwallet, target)
        assert_true(os.path.getsize(own) >= size, "the wallet file shrank")
        assert_equal(w.getbalance(), balance)
        w.getnewaddress()

        self.log("another loaded wallet's file is refused too; a file that is no wallet is overwritten")
        node.createwallet("v")
        assert_raises_rpc_error(-4, FAILED, w.backupwallet, os.path.join(self.wallet_dir(0), "v", "wallet.dat"))
        assert_equal(node.wallet("v").getwalletinfo()["walletname"], "v")
        w.backupwallet(named)

        self.test_special_destinations(node, w, backups)

        self.log("restored on the second node: the same addresses, balance and history")
        restored = os.path.join(self.wallet_dir(1), "restored")
        os.makedirs(restored)
        shutil.copyfile(named, os.path.join(restored, "wallet.dat"))
        other.loadwallet("restored")
        r = other.wallet("restored")
        for address in addresses:
            assert_true(r.getaddressinfo(address)["ismine"], address)
        assert_equal(r.getbalance(), balance)
        history = w.listtransactions("*", 1000)
        assert_true(len(history) > 0, "no history to compare")
        assert_equal(r.listtransactions("*", 1000), history)

        self.log("a restart keeps the backups and the wallets")
        self.restart_node(0)
        node.loadwallet("w")
        assert_equal(node.wallet("w").getbalance(), balance)
        assert_equal(node.wallet("w").listtransactions("*", 1000), history)
        assert_true(os.path.isfile(named), "the backup is gone")

    def test_special_destinations(self, node, w, backups):
        self.log("a link, a FIFO, a socket and a device node are refused, by both back ends, and stay as they are")
        victim = os.path.join(backups, "victim")
        with open(victim, "w") as f:
            f.write("not to be touched")
        targets = {"link": (stat.S_IFLNK, "a symbolic link; name the file itself"),
                   "fifo": (stat.S_IFIFO, "a FIFO"), "socket": (stat.S_IFSOCK, "a socket")}
        os.symlink(victim, os.path.join(backups, "link"))
        os.mkfifo(os.path.join(backups, "fifo"))
        with socket.socket(socket.AF_UNIX) as listener:
            listener.bind(os.path.join(backups, "socket"))
        # The node of /dev/null, made here, when the test may (as root).
        try:
            os.mknod(os.path.join(backups, "device"), stat.S_IFCHR | 0o600, os.makedev(1, 3))
            targets["device"] = (stat.S_IFCHR, "a device node")
        except PermissionError:
            pass

        # An SQLite wallet holding the same records.
        node.createwallet("copied")
        directory = os.path.join(self.wallet_dir(0), "copied")
        node.unloadwallet("copied")
        records = bdb_records(os.path.join(directory, "wallet.dat"))
        shutil.rmtree(directory)
        os.makedirs(directory)
        write_sqlite_wallet(os.path.join(directory, "wallet.dat"), records)
        node.loadwallet("copied")

        for wallet in [w, node.wallet("copied")]:
            written = []
            for name, (kind, text) in targets.items():
                path = os.path.join(backups, name)
                try:
                    wallet.backupwallet(path)
                    written.append(name)
                except RPCError as e:
                    assert_equal((e.code, e.message), (-4, "%s %s is %s" % (FAILED, path, text)))
            replaced = [name for name, (kind, _) in targets.items()
                        if stat.S_IFMT(os.lstat(os.path.join(backups, name)).st_mode) != kind]
            assert_equal((written, replaced), ([], []))
        assert_equal(os.readlink(os.path.join(backups, "link")), victim)
        with open(victim) as f:
            assert_equal(f.read(), "not to be touched")
        node.unloadwallet("copied")


if __name__ == "__main__":
    WalletBackupTest().main()
