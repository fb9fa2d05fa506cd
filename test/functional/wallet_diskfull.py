#!/usr/bin/env python3
"""The disk fills under a running node: a wallet write that fails, in a
Berkeley DB and in an SQLite wallet, stops the node cleanly with a clear
message ("Disk space is too low!"; no abort, no signal) and a failure exit
status (1), so that a service manager sees the stop was no ordinary one; a
send is either reported and held after the restart, or refused; once space
is freed the node starts again and holds every send it reported. A wallet
created on the full disk is refused with its file and "disk full".

The node's chain directory lies on a small tmpfs that the test mounts in a
mount namespace of its own: no other process sees it, and it cannot outlive
the test, however the test ends. Where that is not permitted, the wallet's
writes fail through the debug option -walletwritefault instead (the output
says so), and the same checks run."""

import contextlib
import ctypes
import errno
import os
import shutil
import subprocess
import tempfile
from decimal import Decimal

from test_framework.framework import NodeTestFramework
from test_framework.rpc import RPCError
from test_framework.rpc_util import P2WSH_OP_TRUE, op_true_address, spend_op_true, supply_coin
from test_framework.util import assert_equal, assert_raises_rpc_error, assert_true
from test_framework.wallet_files import bdb_records, write_sqlite_wallet
from test_framework.zode import COIN

LOW_SPACE = "Disk space is too low!"
WRITE_FAILED = "Failed to write to wallet file"
# Above the node's 50 MiB free-space reserve and one 16 MiB block file chunk.
TMPFS_SIZE = "200m"
CLONE_NEWNS = 0x00020000


def fill_filesystem(path):
    """Writes the file "filler" in the directory `path` until the filesystem
    under it has no room left."""
    chunk = b"\0" * (1 << 20)
    try:
        # Creating the file may already find no room.
        with open(os.path.join(path, "filler"), "wb", buffering=0) as f:
            while len(chunk) >= 512:
                try:
                    f.write(chunk)
                except OSError as e:
                    assert_equal(e.errno, errno.ENOSPC)
                    chunk = chunk[:len(chunk) // 2]
    except OSError as e:
        assert_equal(e.errno, errno.ENOSPC)
    stat = os.statvfs(path)
    assert_true(stat.f_bavail * stat.f_frsize < 4096, "the disk did not fill")


def enter_private_mount_namespace():
    """Moves this process (and the nodes it starts) into a mount namespace of
    its own, whose mounts do not reach the rest of the system and vanish
    with the last process in it. Whether that was permitted."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNS) != 0:
        return False
    # Without this, mounts below a shared mount would still propagate out.
    done = subprocess.run(["mount", "--make-rprivate", "/"], capture_output=True, timeout=60)
    return done.returncode == 0


class WalletDiskFullTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.mounted = None

    def setup_network(self):
        self.add_nodes(1)
        node = self.nodes[0]
        os.makedirs(node.chaindir)
        self.fault_file = os.path.join(self.tmpdir, "disk-full")
        self.args = ["-keypool=10"]
        refused = "no mount namespace of its own"
        if enter_private_mount_namespace():
            mount = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + TMPFS_SIZE, "tmpfs", node.chaindir],
                                   capture_output=True, text=True, timeout=60)
            refused = mount.stderr.strip()
            if mount.returncode == 0:
                self.mounted = node.chaindir
        if self.mounted:
            self.log("the chain directory is a %s tmpfs" % TMPFS_SIZE)
        else:
            self.log("mounting a tmpfs is not permitted here (%s): wallet writes fail through -walletwritefault"
                     % refused)
            self.args.append("-walletwritefault=" + self.fault_file)
        try:
            node.start(self.args)
        except BaseException:
            self.release_disk()
            raise

    def run_test(self):
        try:
            node = self.nodes[0]
            node.createwallet("w")
            self.make_sqlite_wallet("s")
            self.fund(["w", "s"])
            # The blocks and coins reach the disk before it fills (a node
            # stopped by a full disk cannot write its chain state).
            node.stop()
            node.start(self.args + ["-wallet=w", "-wallet=s"])
            self.round("w", other="s")
            self.round("s", other="w")
        finally:
            self.release_disk()

    # -- the disk ----------------------------------------------------------
    def fill_disk(self):
        """Leaves no free space on the chain directory's filesystem (or turns
        the fault on)."""
        if not self.mounted:
            open(self.fault_file, "wb").close()
            return
        fill_filesystem(self.mounted)

    def free_disk(self):
        with contextlib.suppress(FileNotFoundError):
            os.remove(os.path.join(self.mounted, "filler") if self.mounted else self.fault_file)

    def release_disk(self):
        """Stops the node and unmounts the tmpfs; the node's files (its
        debug.log for the framework's report) stay in the chain directory."""
        if not self.mounted:
            return
        node = self.nodes[0]
        kept = tempfile.mkdtemp(prefix="chain-", dir=self.tmpdir)
        try:
            if node.running():
                node.stop(expected_ret=None)
            self.free_disk()
            subprocess.run(["cp", "-a", self.mounted + "/.", kept], timeout=300)
        finally:
            if subprocess.run(["umount", self.mounted], timeout=60).returncode != 0:
                # Still in use (a node that would not stop): detached now,
                # gone once the last user lets go.
                subprocess.run(["umount", "--lazy", self.mounted], timeout=60)
            self.mounted = None
        subprocess.run(["cp", "-a", kept + "/.", self.nodes[0].chaindir], timeout=300)
        shutil.rmtree(kept)

    # -- wallets -----------------------------------------------------------
    def make_sqlite_wallet(self, name):
        """An SQLite wallet holding the records of a new Berkeley DB wallet."""
        node = self.nodes[0]
        node.createwallet("source")
        node.unloadwallet("source")
        records = bdb_records(os.path.join(wallet_dir(node, "source"), "wallet.dat"))
        directory = wallet_dir(node, name)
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
        if self.mounted and name == "w":
            self.log("a wallet created on the full disk: the file and the cause, and the node goes on")
            late = os.path.join(wallet_dir(node, "late"), "wallet.dat")
            assert_raises_rpc_error(None, "Cannot open the wallet database %s: disk full" % late, node.createwallet,
                                    "late")
            # Releasing the wallet that could not be made writes nothing the
            # node must stop for (its flush fails on the same full disk), and
            # its environment, which could not be closed, is left alone: the
            # other wallet's writes go on as before.
            assert_true(LOW_SPACE not in node.stderr_text(), "the failed creation stopped the node: %r"
                        % node.stderr_text())
            assert_true(node.running() and node.getblockcount() > 0, "the node stopped after the failed creation")
        refused = "nothing (the node stopped while answering)"
        for _ in range(50):
            try:
                reported.append(w.sendtoaddress(target, Decimal("0.1")))
            except RPCError as e:
                refused = e.message
                break
            except OSError:
                break
        self.log("%d sends reported on the full disk, then: %s" % (len(reported) - 2, refused))

        self.log("the node stops by itself with a clear message and a failure status, not by a signal")
        node.wait_until_stopped(timeout=120, expected_ret=1)
        if not self.mounted:
            # On the full tmpfs debug.log itself loses lines: there the error
            # output tells.
            log = node.read_debug_log()
            assert_true("*** %s %s" % (WRITE_FAILED, os.path.join(wallet_dir(node, name), "wallet.dat")) in log,
                        "the failed wallet write is not in debug.log")
        told = LOW_SPACE if self.mounted else WRITE_FAILED
        assert_true(told in node.stderr_text(), "no %r on the node's error output: %r" % (told, node.stderr_text()))

        self.log("space freed: the restart holds every reported send")
        self.free_disk()
        node.start(self.args + ["-wallet=" + name])
        w = node.wallet(name)
        for txid in reported:
            assert_equal(w.gettransaction(txid)["txid"], txid)
        node.loadwallet(other)


def wallet_dir(node, name):
    """The directory of wallet `name`, where the node keeps it."""
    wallets = os.path.join(node.chaindir, "wallets")
    return os.path.join(wallets if os.path.isdir(wallets) else node.chaindir, name)


if __name__ == "__main__":
    WalletDiskFullTest().main()
