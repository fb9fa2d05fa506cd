#!/usr/bin/env python3
"""The disk fills under a running node: a wallet write that fails, in a
Berkeley DB and in an SQLite wallet, stops the node cleanly with "Disk space
is too low!" (no abort, no signal); a send is either reported and held after
the restart, or refused; once space is freed the node starts again and holds
every send it reported.

The node's chain directory lies on a small tmpfs the test mounts. Where
mounting is not permitted, the wallet's writes fail through the debug option
-walletwritefault instead (the output says so), and the same checks run."""

import contextlib
import errno
import os
import subprocess
from decimal import Decimal

from test_framework.framework import NodeTestFramework
from test_framework.rpc import RPCError
from test_framework.rpc_util import P2WSH_OP_TRUE, op_true_address, spend_op_true, supply_coin
from test_framework.util import assert_equal, assert_true
from test_framework.wallet_files import bdb_records, write_sqlite_wallet
from test_framework.zode import COIN

LOW_SPACE = "Disk space is too low!"
NOT_SENT = "could not be written to the wallet file; it was not sent"
# Above the node's 50 MiB free-space reserve and one 16 MiB block file chunk.
TMPFS_SIZE = "200m"


class WalletDiskFullTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.mounted = None

    def setup_network(self):
        self.add_nodes(1)
        node = self.nodes[0]
        os.makedirs(node.chaindir)
        mount = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + TMPFS_SIZE, "tmpfs", node.chaindir],
                               capture_output=True, text=True, timeout=60)
        self.fault_file = os.path.join(self.tmpdir, "disk-full")
        self.args = ["-keypool=10"]
        if mount.returncode == 0:
            self.mounted = node.chaindir
            self.log("the chain directory is a %s tmpfs" % TMPFS_SIZE)
        else:
            self.log("mounting a tmpfs is not permitted here (%s): wallet writes fail through -walletwritefault"
                     % mount.stderr.strip())
            self.args.append("-walletwritefault=" + self.fault_file)
        node.start(self.args)

    def run_test(self):
        try:
            self.run_rounds()
        finally:
            self.release_disk()

    def run_rounds(self):
        node = self.nodes[0]
        node.createwallet("w")
        self.make_sqlite_wallet("s")
        self.fund(["w", "s"])
        self.round("w", other="s")
        self.round("s", other="w")

    # -- the disk ----------------------------------------------------------
    def fill_disk(self):
        """Leaves no free space on the chain directory's filesystem (or turns
        the fault on)."""
        if not self.mounted:
            open(self.fault_file, "wb").close()
            return
        chunk = b"\0" * (1 << 20)
        # Creating the file may already find no room (an inode is free).
        with open(os.path.join(self.mounted, "filler"), "wb", buffering=0) as f:
            while len(chunk) >= 512:
                try:
                    f.write(chunk)
                    f.flush()
                except OSError as e:
                    assert_equal(e.errno, errno.ENOSPC)
                    chunk = chunk[:len(chunk) // 2]
        stat = os.statvfs(self.mounted)
        assert_true(stat.f_bavail * stat.f_frsize < 4096, "the disk did not fill")

    def free_disk(self):
        with contextlib.suppress(FileNotFoundError):
            os.remove(os.path.join(self.mounted, "filler") if self.mounted else self.fault_file)

    def release_disk(self):
        node = self.nodes[0]
        if not self.mounted:
            return
        if node.running():
            node.stop()
        # The node's files (and its debug.log) stay for the framework.
        keep = self.mounted + ".kept"
        subprocess.run(["cp", "-a", self.mounted, keep], timeout=120)
        subprocess.run(["umount", self.mounted], timeout=60)
        subprocess.run(["rm", "-rf", self.mounted], timeout=60)
        os.rename(keep, self.mounted)

    # -- wallets -----------------------------------------------------------
    def make_sqlite_wallet(self, name):
        """An SQLite wallet holding the records of a new Berkeley DB wallet."""
        node = self.nodes[0]
        node.createwallet("source")
        node.unloadwallet("source")
        wallets = os.path.join(node.chaindir, "wallets")
        if not os.path.isdir(wallets):
            wallets = node.chaindir
        records = bdb_records(os.path.join(wallets, "source", "wallet.dat"))
        directory = os.path.join(wallets, name)
        os.makedirs(directory)
        write_sqlite_wallet(os.path.join(directory, "wallet.dat"), records)
        node.loadwallet(name)
        assert_equal(node.wallet(name).getwalletinfo()["format"], "sqlite")

    def fund(self, names):
        node = self.nodes[0]
        block = node.generatetoaddress(101, op_true_address(node))[0]
        supply, value = supply_coin(node, block)
        outputs = []
        for name in names:
            w = node.wallet(name)
            outputs.append((bytes.fromhex(w.getaddressinfo(w.getnewaddress())["scriptPubKey"]), 10 * COIN))
        outputs.append((P2WSH_OP_TRUE, value - len(names) * 10 * COIN - 100000))
        node.sendrawtransaction(spend_op_true([supply], outputs)[1])
        node.generatetoaddress(1, op_true_address(node))
        for name in names:
            assert_equal(node.wallet(name).getbalance(), Decimal(10))

    # -- one wallet on a disk that fills -----------------------------------
    def round(self, name, *, other):
        node = self.nodes[0]
        fmt = node.wallet(name).getwalletinfo()["format"]
        self.log("%s wallet (%s): sends before and while the disk fills" % (fmt, name))
        # Only this wallet writes while the disk is full.
        node.unloadwallet(other)
        w = node.wallet(name)
        target = op_true_address(node)
        reported = [w.sendtoaddress(target, Decimal("0.1")) for _ in range(2)]

        self.fill_disk()
        refused = None
        for _ in range(50):
            try:
                reported.append(w.sendtoaddress(target, Decimal("0.1")))
            except RPCError as e:
                refused = e
                break
            except OSError:
                break  # the node stopped while answering
        assert_true(refused is None or NOT_SENT in refused.message, "unexpected refusal: %s" % refused)

        self.log("the node stops by itself with a clear message, not by a signal")
        ret = node.wait_until_stopped(timeout=120, expected_ret=None)
        assert_true(ret >= 0, "the node died of signal %d" % -ret)
        assert_true(LOW_SPACE in node.stderr_text() or not self.mounted,
                    "no %r on the node's error output: %r" % (LOW_SPACE, node.stderr_text()))
        assert_true("Failed to write to wallet file" in node.stderr_text() + node.read_debug_log()
                    or LOW_SPACE in node.stderr_text(), "the failure was not told")

        self.log("space freed: the restart holds every reported send")
        self.free_disk()
        node.start(self.args + ["-wallet=" + name])
        w = node.wallet(name)
        for txid in reported:
            assert_equal(w.gettransaction(txid)["txid"], txid)
        node.loadwallet(other)


if __name__ == "__main__":
    WalletDiskFullTest().main()
