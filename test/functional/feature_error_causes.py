#!/usr/bin/env python3
"""What the node says when it cannot do what it was asked names the path and
the real cause, in one line, and text from outside never begins a line of
its log.

- A wallet name holding a control character or a line or paragraph
  separator (a line break that would forge a log line) is refused by
  createwallet, loadwallet and -wallet, nothing is created, and no line of
  debug.log begins with the forged time; a peer's user agent holding one is
  logged within its own line.
- A wallet file the node may not read is not "Data is not in recognized
  format": loadwallet, createwallet and -wallet at start-up name the file
  and "Permission denied"; so does a wallet directory the node may not
  enter.
- A wallet directory the node may read but not write (another user's, mode
  555) is named with the cause at loadwallet and -wallet, for a Berkeley DB
  wallet with or without its lock file and for an SQLite wallet: not taken
  for another instance's lock.
- A wallet path longer than the system takes is one short line: the path's
  beginning and end, "File name too long" and its length.
- A wallet directory on a full disk: a key pool refill names the wallet file
  and the cause, and the node stops with the wallet file and "Disk space is
  too low!" on its error output.
- An -includeconf file that cannot be read names where it was looked for and
  why; a settings file that cannot be written names the cause, in one line.

The node runs as root in CI: where the permission bits must count, it runs
without root's override of them (setpriv)."""

import contextlib
import os
import stat
import subprocess

from test_framework.framework import NodeTestFramework
from test_framework.messages import msg_version
from test_framework.node import without_root_override_prefix
from test_framework.p2p import P2PConnection
from test_framework.rpc import RPCError
from test_framework.util import assert_equal, assert_raises_rpc_error, assert_true
from test_framework.wallet_files import bdb_records, write_sqlite_wallet
from wallet_diskfull import enter_private_mount_namespace, fill_filesystem

FORGED = "2026-12-17T00:00:00Z forged log line"
VERIFY_FAILED = "Wallet file verification failed. "
LONGEST_PATH = 4095


class ErrorCausesTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.extra_args = [["-keypool=10"]]

    def run_test(self):
        self.node = self.nodes[0]
        self.wallets = os.path.join(self.node.chaindir, "wallets")
        self.test_control_characters()
        self.test_unreadable_wallets()
        self.test_unwritable_wallet_directories()
        self.test_long_path()
        self.node.stop()
        self.test_includeconf()
        self.test_settings_file()
        self.test_full_wallet_disk()

    def refused_start(self, args, *, without_root_override=False):
        """Starts the node with `args`, which it must refuse: exit status 1.
        Returns its error output."""
        command = self.node.args(args)
        if without_root_override:
            command = without_root_override_prefix() + command
        run = subprocess.run(command, capture_output=True, text=True, timeout=60 * self.options.timeout_factor)
        assert_equal(run.returncode, 1)
        return run.stderr

    # -- names from outside in the log -------------------------------------
    def test_control_characters(self):
        node = self.node
        self.log("a wallet name with a control character is refused everywhere, and forges no log line")
        before = sorted(os.listdir(self.wallets))
        control = "the control character "
        log_start = node.debug_log_size()
        # The line and paragraph separators break lines for some readers, as
        # U+0085 does.
        for name, which in [("line1\n" + FORGED, control + "0x0a"), ("cr\r" + FORGED, control + "0x0d"),
                            ("tab\t", control + "0x09"), ("esc\x1b[31m", control + "0x1b"),
                            ("del\x7f", control + "0x7f"), ("nel\u0085" + FORGED, control + "U+0085"),
                            ("sub/dir\n", control + "0x0a"), ("ls\u2028" + FORGED, "the line separator U+2028"),
                            ("sub/ps\u2029" + FORGED, "the paragraph separator U+2029")]:
            for call in (node.createwallet, node.loadwallet):
                assert_raises_rpc_error(-4, VERIFY_FAILED + "Invalid wallet name: it holds " + which, call, name)
            assert_equal(sorted(os.listdir(self.wallets)), before)
        node.stop()
        for name, which in [("line1\n" + FORGED, "the control character 0x0a"),
                            ("ls\u2028" + FORGED, "the line separator U+2028")]:
            stderr = self.refused_start(["-wallet=" + name])
            assert_true("Error: Invalid wallet name: it holds %s" % which in stderr, stderr)
            assert_equal(sorted(os.listdir(self.wallets)), before)
        node.start()

        self.log("a peer's user agent with a line break is logged within its line")
        node.logging(["net"])
        version = msg_version()
        version.user_agent = ("/agent:1.0/\n" + FORGED).encode()
        with node.assert_debug_log(["receive version message: /agent:1.0/2026-12-17T00:00:00Z forged log line"]):
            with P2PConnection(node.p2p_port, version=version) as peer:
                peer.sync_with_ping()
        node.logging([], ["net"])
        # Split as the readers that break lines at U+0085, U+2028 and U+2029 do.
        for line in node.read_debug_log(log_start).splitlines():
            assert_true(not line.startswith(FORGED[:20]), "a forged line in debug.log: %r" % line)

    # -- wallets the node may not read -------------------------------------
    def test_unreadable_wallets(self):
        node = self.node
        for name in ["r", "s"]:
            node.createwallet(name)
            node.unloadwallet(name)
        r_file = os.path.join(self.wallets, "r", "wallet.dat")
        s_dir = os.path.join(self.wallets, "s")
        node.stop()
        os.chmod(r_file, 0)
        # Readable, not searchable: its entries can be listed, not opened.
        os.chmod(s_dir, stat.S_IRUSR | stat.S_IWUSR)
        try:
            node.start(without_root_override=True)
            self.log("a wallet file the node may not read: the file and the cause, at loadwallet and createwallet")
            denied = "Failed to access database path '%s': cannot open %s: Permission denied"
            for name, message in [("r", denied % (os.path.dirname(r_file), r_file)),
                                  ("s", denied % (s_dir, os.path.join(s_dir, "wallet.dat")))]:
                for call in (node.loadwallet, node.createwallet):
                    assert_raises_rpc_error(-4, VERIFY_FAILED + message, call, name)
            node.stop()

            self.log("the same at start-up with -wallet")
            for name, message in [("r", denied % (os.path.dirname(r_file), r_file)),
                                  ("s", denied % (s_dir, os.path.join(s_dir, "wallet.dat")))]:
                stderr = self.refused_start(["-wallet=" + name], without_root_override=True)
                assert_true("Error: " + message + "\n" in stderr, stderr)
                assert_true("recognized format" not in stderr, stderr)
        finally:
            os.chmod(r_file, stat.S_IRUSR | stat.S_IWUSR)
            os.chmod(s_dir, stat.S_IRWXU)
        node.start(["-wallet=r", "-wallet=s"])
        assert_equal(sorted(node.listwallets()), ["r", "s"])

    def test_unwritable_wallet_directories(self):
        """A wallet directory the node can read but not write (another
        user's, mode 555, its files 644): the reply names the path and the
        cause, for a Berkeley DB wallet with and without its lock file and
        for an SQLite wallet; not another instance."""
        node = self.node
        for name in ["t", "u", "source"]:
            node.createwallet(name)
            node.unloadwallet(name)
        # An SQLite wallet holding the records of a new Berkeley DB wallet.
        q_dir = os.path.join(self.wallets, "q")
        os.mkdir(q_dir)
        write_sqlite_wallet(os.path.join(q_dir, "wallet.dat"),
                            bdb_records(os.path.join(self.wallets, "source", "wallet.dat")))
        # "u" has its lock file from the load above; "t" has none.
        os.remove(os.path.join(self.wallets, "t", ".walletlock"))
        assert_true(os.path.exists(os.path.join(self.wallets, "u", ".walletlock")), "no lock file left")
        node.stop()

        def owner(directory, uid, dir_mode, file_mode):
            for entry in os.listdir(directory):
                path = os.path.join(directory, entry)
                if os.path.isfile(path):
                    if os.geteuid() == 0:
                        os.chown(path, uid, uid)
                    os.chmod(path, file_mode)
            if os.geteuid() == 0:
                os.chown(directory, uid, uid)
            os.chmod(directory, dir_mode)
        other = 65534 if os.geteuid() == 0 else os.geteuid()  # nobody
        lock_denied = ('Error initializing wallet database environment "%s"! The lock file "%s" cannot be opened: '
                       'Permission denied')
        cases = [(name, lock_denied % (os.path.join(self.wallets, name),
                                       os.path.join(self.wallets, name, ".walletlock"))) for name in ["t", "u"]]
        cases.append(("q", "SQLiteDatabase: Cannot write in the wallet directory %s: no write permission" % q_dir))
        read_only = stat.S_IRUSR | stat.S_IXUSR | stat.S_IRGRP | stat.S_IXGRP | stat.S_IROTH | stat.S_IXOTH
        for name, _ in cases:
            owner(os.path.join(self.wallets, name), other, read_only, 0o644)
        try:
            node.start(without_root_override=True)
            self.log("a wallet directory the node may read but not write: the path and the cause at loadwallet")
            for name, message in cases:
                error = assert_raises_rpc_error(None, None, node.loadwallet, name)
                assert_true(message in error.message and "Another instance" not in error.message, error.message)
            # An SQLite wallet file the node may not write, in a directory it
            # may: the file and the cause, not a bare "readonly".
            os.chmod(q_dir, stat.S_IRWXU | stat.S_IRWXG | stat.S_IRWXO)
            error = assert_raises_rpc_error(None, None, node.loadwallet, "q")
            message = "SQLiteDatabase: Database %s opened in readonly mode: Permission denied" % os.path.join(
                q_dir, "wallet.dat")
            assert_true(message in error.message, error.message)
            os.chmod(q_dir, read_only)
            node.stop()

            self.log("the same at start-up with -wallet")
            for name, message in cases:
                stderr = self.refused_start(["-wallet=" + name], without_root_override=True)
                assert_true("Error: " in stderr and message in stderr, stderr)
        finally:
            for name, _ in cases:
                owner(os.path.join(self.wallets, name), os.geteuid(), stat.S_IRWXU, stat.S_IRUSR | stat.S_IWUSR)
        node.start(["-wallet=t", "-wallet=u", "-wallet=q"])
        assert_equal(sorted(node.listwallets()), ["q", "t", "u"])

    def test_long_path(self):
        node = self.node
        self.log("a wallet path longer than the system takes: one short line with its length")
        name = "a/" * 2100 + "w"
        path = os.path.join(self.wallets, name)
        assert_true(len(path) > LONGEST_PATH, "the path is not too long")
        expected = "%s'%s...%s': File name too long (a path of %d bytes, at most %d)" % (
            VERIFY_FAILED + "Failed to access database path ", path[:60], path[-60:], len(path), LONGEST_PATH)
        before = sorted(os.listdir(self.wallets))
        for call in (node.createwallet, node.loadwallet):
            try:
                call(name)
                raise AssertionError("%s accepted a path of %d bytes" % (call, len(path)))
            except RPCError as e:
                assert_equal((e.code, e.message), (-4, expected))
        assert_true(len(expected) < 300 and "\n" not in expected, expected)
        assert_equal(sorted(os.listdir(self.wallets)), before)

    # -- configuration and settings files -----------------------------------
    def test_includeconf(self):
        node = self.node
        self.log("-includeconf of a file that cannot be read: where it was looked for, and why")
        conf = os.path.join(self.tmpdir, "include.conf")
        unreadable = os.path.join(node.datadir, "unreadable.conf")
        with open(unreadable, "w", encoding="utf8") as f:
            f.write("server=1\n")
        os.chmod(unreadable, 0)
        os.mkdir(os.path.join(node.datadir, "conf.d"))
        for include, cause, non_root in [("missing.conf", "No such file or directory", False),
                                         ("unreadable.conf", "Permission denied", True),
                                         ("conf.d", "it is a directory", False)]:
            with open(conf, "w", encoding="utf8") as f:
                f.write("regtest=1\nincludeconf=%s\n" % include)
            stderr = self.refused_start(["-conf=" + conf], without_root_override=non_root)
            message = ('Error: Error reading configuration file: Failed to include configuration file %s: cannot read '
                       '"%s": %s\n' % (include, os.path.join(node.datadir, include), cause))
            assert_true(message in stderr, stderr)

    def test_settings_file(self):
        node = self.node
        self.log("a network directory where the settings file cannot be written: the file and the cause")
        os.chmod(node.chaindir, stat.S_IRUSR | stat.S_IXUSR)
        try:
            stderr = self.refused_start([], without_root_override=True)
        finally:
            os.chmod(node.chaindir, stat.S_IRWXU)
        # One line, as every start-up error.
        message = "Error: Failed saving settings file: Unable to open settings file %s for writing: Permission " \
                  "denied\n" % os.path.join(node.chaindir, "settings.json.tmp")
        assert_true(message in stderr, stderr)
        assert_equal([line for line in stderr.splitlines() if "settings" in line], [message.strip()])

    # -- a full disk ----------------------------------------------------------
    def test_full_wallet_disk(self):
        node = self.node
        disk = os.path.join(self.tmpdir, "walletdisk")
        os.mkdir(disk)
        fault_file = os.path.join(self.tmpdir, "disk-full")
        args = ["-walletdir=" + disk]
        mounted = False
        refused = "no mount namespace of its own"
        if enter_private_mount_namespace():
            mount = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16m", "tmpfs", disk], capture_output=True,
                                   text=True, timeout=60)
            refused = mount.stderr.strip()
            mounted = mount.returncode == 0
        if mounted:
            self.log("a wallet directory on a full disk (a 16 MiB tmpfs): the node stops naming the wallet file")
        else:
            self.log("mounting a tmpfs is not permitted here (%s): wallet writes fail through -walletwritefault, "
                     "and the message names the wallet file" % refused)
            args.append("-walletwritefault=" + fault_file)
        try:
            node.start(args)
            node.createwallet("w")
            if mounted:
                fill_filesystem(disk)
            else:
                open(fault_file, "wb").close()
            self.log("a key pool refill on the full disk: the wallet file and the cause, as createwallet says them")
            wallet_file = os.path.join(disk, "w", "wallet.dat")
            error = assert_raises_rpc_error(None, None, node.wallet("w").keypoolrefill, 2000)
            cause = "disk full" if mounted else "see debug.log for the cause"
            assert_true(error.message.startswith("Failed to write to wallet file %s: %s (" % (wallet_file, cause)),
                        error.message)
            with contextlib.suppress(RPCError, OSError):
                for _ in range(1000):
                    node.wallet("w").getnewaddress()
            node.wait_until_stopped(timeout=60, expected_ret=1)
            told = "Disk space is too low! Failed to write to wallet file %s" if mounted else \
                "Failed to write to wallet file %s, see debug.log for details"
            message = "Error: " + told % os.path.join(disk, "w", "wallet.dat") + "\n"
            assert_true(message in node.stderr_text(), node.stderr_text())
        finally:
            if node.running():
                node.stop(expected_ret=None)
            if mounted and subprocess.run(["umount", disk], timeout=60).returncode != 0:
                subprocess.run(["umount", "--lazy", disk], timeout=60)

if __name__ == "__main__":
    ErrorCausesTest().main()
