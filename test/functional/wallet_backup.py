#!/usr/bin/env python3
"""backupwallet end to end: a copy into a directory and into a named file,
which the database dump tool reads; the wallet's own file, through "./" and
through a symbolic link, refused without harm to the wallet; the copy
restored on a second node shows the same addresses and balance; and a
restart keeps everything."""

import os
import shutil
import subprocess

from test_framework.framework import NodeTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error, assert_true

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


if __name__ == "__main__":
    WalletBackupTest().main()
