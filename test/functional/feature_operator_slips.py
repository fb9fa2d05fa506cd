#!/usr/bin/env python3
"""An operator's slip is refused with its cause, and a refused start leaves
nothing behind.

- A -datadir the node cannot inspect (a link loop, a path under one, a
  directory under one that may not be searched) is one "Error: " line naming
  the path and the cause, exit status 1, from the node and from the client;
  never an abort.
- A numeric option whose value is no whole number (a word, a unit suffix) is
  refused at start-up naming the option and the value, from the command
  line, the configuration file and the settings file alike; the same
  options given numbers are read.
- The client reads the configuration as the node does: the port and the
  credentials in an -includeconf file, and a missing include is an error.
- A wallet an earlier version made under a name that now counts as unsafe
  (one holding U+2028) still opens, by loadwallet and from settings.json,
  with its name escaped in the log; only new names are refused.
- A table of messages, each with the path and the real cause: -walletdir,
  -blocksdir, -debuglogfile, a disk with too little space, -chain=, the
  client's unresolvable -rpcconnect, a damaged block index (advising what
  mends it); control characters and direction marks from -uacomment and
  -debug are escaped on the error output and in the log; a first start
  refused before it writes its log (a bad -pid, a log it cannot open, a full
  disk, a bad option) leaves no directory or file.

The node runs as root in CI: where permission bits must count, it runs
without root's override of them (setpriv); the disk with too little space is
a small tmpfs in a mount namespace of the test's own."""

import hashlib
import hmac
import json
import os
import re
import shutil
import stat
import subprocess

from test_framework.framework import NodeTestFramework
from test_framework.node import without_root_override_prefix
from test_framework.rpc import RPCError
from test_framework.util import AssertionFailed, assert_equal, assert_raises_rpc_error, assert_true
from test_framework.wallet_files import bdb_records, write_sqlite_wallet
from wallet_diskfull import enter_private_mount_namespace, fill_filesystem

LOOP_CAUSE = "Too many levels of symbolic links"
DENIED = "Permission denied"
# The user and password the client finds in an included file; the node
# knows them through -rpcauth (and still writes its cookie for the tests).
INCLUDED_USER = "slipuser"
INCLUDED_PASSWORD = "slip-password-7"

# Each numeric option with a word, a value with a unit suffix and a number;
# the number is read (all of them in one start), the others refused naming
# the option, the value and what it takes.
NUMERIC_OPTIONS = [
    # option, word, with a suffix, number, unit
    ("-maxconnections", "abc", "8peers", "8", ""),
    ("-prune", "lots", "2GB", "600", "MiB"),
    ("-dbcache", "lots", "1G", "100", "MiB"),
    ("-rpcthreads", "four", "4x", "4", ""),
    ("-mempoolexpiry", "never", "2weeks", "336", "hours"),
    ("-maxuploadtarget", "none", "500M", "500", "MiB"),
    ("-maxorphantx", "many", "100tx", "100", ""),
    ("-rpcworkqueue", "deep", "16q", "16", ""),
    ("-rpcservertimeout", "long", "30s", "30", "seconds"),
    ("-checkblocks", "all", "6blocks", "6", ""),
    ("-par", "auto", "2threads", "2", ""),
    ("-timeout", "slow", "5000ms", "5000", "milliseconds"),
    ("-bantime", "day", "1d", "86400", "seconds"),
    ("-maxtipage", "old", "24h", "86400", "seconds"),
    ("-maxmempool", "big", "300MB", "300", "MB"),
]


def numeric_refusal(option, value, unit):
    what = "a whole number of %s" % unit if unit else "a whole number"
    return "Error: Invalid value for %s: '%s' (%s is required)" % (option, value, what)


def rpcauth(user, password):
    """The -rpcauth value of `user` with `password` (HMAC-SHA256 with a salt)."""
    salt = os.urandom(16).hex()
    digest = hmac.new(salt.encode(), password.encode(), hashlib.sha256).hexdigest()
    return "%s:%s$%s" % (user, salt, digest)


class OperatorSlipsTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.extra_args = [["-rpcauth=" + rpcauth(INCLUDED_USER, INCLUDED_PASSWORD)]]

    def run_test(self):
        self.node = self.nodes[0]
        self.node.generatetoaddress(3, self.burn_address())
        self.test_client_includeconf()
        self.test_wallet_named_by_an_earlier_version()
        self.test_client_messages()
        self.node.stop()
        self.test_uninspectable_datadir()
        self.test_numeric_options()
        self.test_messages()
        self.test_refused_first_start()
        self.test_damaged_block_index()
        self.test_addresses_on_a_full_wallet_disk()

    # -- helpers -----------------------------------------------------------
    def burn_address(self):
        """A regtest address of a key nobody here holds."""
        desc = self.node.getdescriptorinfo("wpkh(cU7fA1RgwUhxMbDEiTiAXhkFqdDX5sE1fXLarhcabuf9t6vioRTD)")["descriptor"]
        return self.node.deriveaddresses(desc)[0]

    def run(self, command, *, without_root_override=False, timeout=60):
        if without_root_override:
            command = without_root_override_prefix() + command
        try:
            return subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                                  timeout=timeout * self.options.timeout_factor)
        except subprocess.TimeoutExpired:
            raise AssertionFailed("%s did not end (it should have refused to start)" % command)

    def refused(self, command, message, *, without_root_override=False, one_line=False):
        """`command` exits with status 1 and `message` on its error output
        (the whole output, one line, with `one_line`); its error output."""
        run = self.run(command, without_root_override=without_root_override)
        assert_equal(run.returncode, 1)
        if one_line:
            assert_equal(run.stderr, message + "\n")
        else:
            assert_true(message in run.stderr, "%r is not in %r" % (message, run.stderr))
        assert_true("terminate called" not in run.stderr, run.stderr)
        return run.stderr

    def fresh_datadir(self, name):
        """A data directory holding nothing but the node's configuration."""
        path = os.path.join(self.tmpdir, name)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        shutil.copy(os.path.join(self.node.datadir, "quorvalenton.conf"), path)
        return path

    # -- item: a -datadir the node cannot inspect ---------------------------
    def test_uninspectable_datadir(self):
        self.log("a -datadir the node cannot inspect: one line with the path and the cause, exit 1, node and client")
        node = self.node
        loop = os.path.join(self.tmpdir, "loop")
        os.symlink("loop", loop)
        closed = os.path.join(self.tmpdir, "closed")
        os.mkdir(closed)
        os.chmod(closed, 0)
        try:
            for datadir, cause, non_root in [(loop, LOOP_CAUSE, False),
                                             (os.path.join(loop, "sub"), LOOP_CAUSE, False),
                                             (os.path.join(closed, "data"), DENIED, True)]:
                message = 'Error: Specified data directory "%s" cannot be used: %s.' % (datadir, cause)
                for command in ([node.binary, "-datadir=" + datadir, "-regtest"],
                                [node.cli_binary, "-datadir=" + datadir, "-regtest", "getblockcount"]):
                    self.refused(command, message, without_root_override=non_root, one_line=True)
        finally:
            os.chmod(closed, stat.S_IRWXU)

    # -- item: numeric options given no number ------------------------------
    def test_numeric_options(self):
        node = self.node
        self.log("a numeric option given a word or a unit suffix is refused, naming the option and the value")
        for option, word, suffixed, _, unit in NUMERIC_OPTIONS:
            for value in (word, suffixed):
                self.refused(node.args(["%s=%s" % (option, value)]), numeric_refusal(option, value, unit))
        # Not read as 2 MiB, "below the minimum".
        stderr = self.refused(node.args(["-prune=2GB"]), numeric_refusal("-prune", "2GB", "MiB"))
        assert_true("below the minimum" not in stderr, stderr)

        self.log("the same in the configuration file and the settings file")
        conf = os.path.join(self.tmpdir, "numbers.conf")
        with open(conf, "w", encoding="utf8") as f:
            f.write("regtest=1\n[regtest]\nprune=lots\n")
        self.refused(node.args(["-conf=" + conf]), numeric_refusal("-prune", "lots", "MiB"))
        settings = os.path.join(node.chaindir, "settings.json")
        try:
            for text, message in [('{"dbcache": "lots"}', numeric_refusal("-dbcache", "lots", "MiB")),
                                  ('{"maxconnections": "8peers"}', numeric_refusal("-maxconnections", "8peers", ""))]:
                with open(settings, "w", encoding="utf8") as f:
                    f.write(text)
                self.refused(node.args(), message)

            self.log("the numbers are read: every option at once, from the command line and a settings-file number")
            with open(settings, "w", encoding="utf8") as f:
                json.dump({"dbcache": 100}, f)
            log_start = node.debug_log_size()
            node.start(["%s=%s" % (option, number) for option, _, _, number, _ in NUMERIC_OPTIONS
                        if option != "-dbcache"])
            node.stop()
        finally:
            os.remove(settings)
        log = node.read_debug_log(log_start)
        for line in ["Using at most 8 automatic connections", "Prune configured to target 600 MiB",
                     "Script verification uses 1 additional threads",
                     "* Using 90.0 MiB for in-memory UTXO set"]:
            assert_true(line in log, "%r is not in debug.log" % line)

    # -- item: the client reads -includeconf --------------------------------
    def test_client_includeconf(self):
        self.log("the client finds the port and the credentials in an included file; a missing include is an error")
        node = self.node
        client_dir = os.path.join(self.tmpdir, "client")
        os.mkdir(client_dir)
        with open(os.path.join(client_dir, "quorvalenton.conf"), "w", encoding="utf8") as f:
            f.write("regtest=1\nincludeconf=credentials.conf\n")
        with open(os.path.join(client_dir, "credentials.conf"), "w", encoding="utf8") as f:
            f.write("[regtest]\nrpcport=%d\nrpcuser=%s\nrpcpassword=%s\n" % (node.rpc_port, INCLUDED_USER,
                                                                          INCLUDED_PASSWORD))
        cli = [node.cli_binary, "-datadir=" + client_dir]
        run = self.run(cli + ["getblockcount"])
        assert_equal((run.returncode, run.stdout.strip(), run.stderr), (0, "3", ""))
        # No cookie was read: the data directory of the client has none.
        assert_true(not os.path.exists(os.path.join(client_dir, "regtest", ".cookie")))

        os.remove(os.path.join(client_dir, "credentials.conf"))
        missing = os.path.join(client_dir, "credentials.conf")
        self.refused(cli + ["getblockcount"], "Error reading configuration file: Failed to include configuration "
                     'file credentials.conf: cannot read "%s": No such file or directory' % missing)

    # -- item: a wallet named by an earlier version -------------------------
    def test_wallet_named_by_an_earlier_version(self):
        self.log("a wallet an earlier version named with U+2028 opens by loadwallet and from settings.json; the name "
                 "is escaped in the log; a new name with it is refused")
        node = self.node
        wallets = os.path.join(node.chaindir, "wallets")
        name = "old\u2028name"
        escaped = "old\\xe2\\x80\\xa8name"
        node.createwallet("made")
        address = node.wallet("made").getnewaddress()
        node.unloadwallet("made")
        # What an earlier version left: the same wallet under that name.
        os.rename(os.path.join(wallets, "made"), os.path.join(wallets, name))
        log_start = node.debug_log_size()
        assert_equal(node.loadwallet(name, True)["name"], name)
        assert_equal(node.wallet(name).getaddressinfo(address)["ismine"], True)
        log = node.read_debug_log(log_start)
        assert_true(escaped in log, "the name is not escaped in the log")
        assert_true("\u2028" not in log, "the name is raw in the log")
        for call in (node.createwallet, node.loadwallet):
            assert_raises_rpc_error(-4, "Invalid wallet name: it holds the line separator U+2028", call,
                                    "new\u2028name")
        assert_true(not os.path.exists(os.path.join(wallets, "new\u2028name")))

        self.log("listed in settings.json, it loads at the next start")
        node.stop()
        node.start()
        assert_true(name in node.listwallets(), node.listwallets())
        node.unloadwallet(name, False)

    # -- item: the table of messages ----------------------------------------
    def test_client_messages(self):
        self.log("the client: a -rpcconnect that does not resolve is named with the resolver's cause")
        run = self.node.cli("-rpcconnect=nosuchhost.invalid", "getblockcount")
        assert_equal(run.returncode, 1)
        prefix = "error: Could not connect to the server nosuchhost.invalid:%d: cannot resolve the address " \
                 "nosuchhost.invalid (" % self.node.rpc_port
        assert_true(run.stderr.startswith(prefix), run.stderr)
        assert_true("EOF reached" not in run.stderr, run.stderr)

    def test_messages(self):
        self.log("messages name the path and the real cause")
        node = self.node
        loop = os.path.join(self.tmpdir, "loop")  # made by test_uninspectable_datadir
        closed = os.path.join(self.tmpdir, "closed_walletdir")
        os.mkdir(closed)
        a_file = os.path.join(self.tmpdir, "a_file")
        open(a_file, "w", encoding="utf8").close()
        unwritable = os.path.join(self.tmpdir, "unwritable")
        os.mkdir(unwritable)
        no_dir = os.path.join(self.tmpdir, "no_dir")
        empty = os.path.join(self.tmpdir, "empty")
        os.mkdir(empty)
        os.chmod(closed, 0)
        os.chmod(unwritable, stat.S_IRUSR | stat.S_IXUSR)
        try:
            for args, message, non_root in [
                (["-walletdir=" + loop], 'Error: Specified -walletdir "%s" cannot be used: %s' % (loop, LOOP_CAUSE),
                 False),
                (["-walletdir=" + os.path.join(closed, "w")],
                 'Error: Specified -walletdir "%s" cannot be used: %s' % (os.path.join(closed, "w"), DENIED), True),
                (["-blocksdir=" + a_file],
                 'Error: Specified blocks directory "%s" cannot be used: a file is in its place.' % a_file, False),
                (["-blocksdir=" + loop],
                 'Error: Specified blocks directory "%s" cannot be used: %s.' % (loop, LOOP_CAUSE), False),
                (["-debuglogfile=" + os.path.join(no_dir, "debug.log")],
                 "Error: Could not open debug log file %s: No such file or directory" % os.path.join(no_dir,
                                                                                                       "debug.log"),
                 False),
                (["-debuglogfile=" + os.path.join(unwritable, "debug.log")],
                 "Error: Could not open debug log file %s: no write permission" % os.path.join(unwritable,
                                                                                                 "debug.log"),
                 True),
                # (In a directory of its own: the node's configuration chooses regtest.)
                (["-datadir=" + empty, "-chain="], "Error: -chain is empty: it must name the network (main, test, signet or regtest)",
                 False),
            ]:
                self.refused(node.args(args), message, without_root_override=non_root)
        finally:
            os.chmod(closed, stat.S_IRWXU)
            os.chmod(unwritable, stat.S_IRWXU)

        self.log("control characters and direction marks from -uacomment and -debug are escaped on the error output "
                 "and in the log")
        log_start = node.debug_log_size()
        stderr = self.refused(node.args(["-debug=bad\u202ecat\x1b[2J", "-uacomment=ab\ncd\x1b[31m\u200e"]),
                              "Error: User Agent comment (ab\\x0acd\\x1b[31m\\xe2\\x80\\x8e) contains unsafe "
                              "characters.")
        assert_true("Warning: Unsupported logging category -debug=bad\\xe2\\x80\\xaecat\\x1b[2J." in stderr, stderr)
        log = node.read_debug_log(log_start)
        for raw in ("\x1b", "\u202e", "\u200e", "ab\ncd"):
            assert_true(raw not in stderr, "%r is raw on the error output" % raw)
            assert_true(raw not in log, "%r is raw in debug.log" % raw)
        assert_true("contains unsafe characters." in log, "the refusal is not in debug.log")

        self.check_disk_space()

    def small_disk(self, name, size):
        """A directory on a tmpfs of `size` in the test's own mount
        namespace; None where mounting is not permitted (not root)."""
        path = os.path.join(self.tmpdir, name)
        os.mkdir(path)
        if not getattr(self, "namespace", False):
            self.namespace = enter_private_mount_namespace()
        if self.namespace:
            mount = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", path],
                                   capture_output=True, text=True, timeout=60)
            if mount.returncode == 0:
                return path
            cause = mount.stderr.strip()
        else:
            cause = "no mount namespace of its own"
        if os.geteuid() == 0:
            raise AssertionFailed("cannot mount a tmpfs as root: %s" % cause)
        self.log("not root: no tmpfs can be mounted (%s), the disk-space rows are not run" % cause)
        return None

    def check_disk_space(self):
        self.log("too little disk space: the directory, the space free and the space needed; a first start on a "
                 "full disk leaves nothing")
        for name, fill in [("small_disk", False), ("full_disk", True)]:
            disk = self.small_disk(name, "20m")
            if disk is None:
                return
            try:
                datadir = os.path.join(disk, "data")
                os.mkdir(datadir)
                shutil.copy(os.path.join(self.node.datadir, "quorvalenton.conf"), datadir)
                if fill:
                    fill_filesystem(disk)
                    stderr = self.refused([self.node.binary, "-datadir=" + datadir], "Error: ")
                    assert_equal(os.listdir(datadir), ["quorvalenton.conf"])
                    continue
                # The block files elsewhere: the data directory's own check speaks.
                blocksdir = os.path.join(self.tmpdir, name + "_blocks")
                os.mkdir(blocksdir)
                stderr = self.refused([self.node.binary, "-datadir=" + datadir, "-blocksdir=" + blocksdir],
                                      "Error: Disk space is too low! ")
                pattern = r'Error: Disk space is too low! "%s" has \d+\.\d MiB free, at least 50\.0 MiB needed\n' \
                    % re.escape(os.path.join(datadir, "regtest"))
                assert_true(re.search(pattern, stderr), stderr)
            finally:
                if subprocess.run(["umount", disk], timeout=60).returncode != 0:
                    subprocess.run(["umount", "--lazy", disk], timeout=60)

    def test_refused_first_start(self):
        self.log("a refused first start leaves no directory or file behind")
        node = self.node
        for args, message in [
            (["-pid=" + os.path.join(self.tmpdir, "no_dir", "x.pid")], "Error: Unable to create the PID file"),
            (["-debuglogfile=" + os.path.join(self.tmpdir, "no_dir", "debug.log")],
             "Error: Could not open debug log file"),
            (["-dbcache=lots"], numeric_refusal("-dbcache", "lots", "MiB")),
            (["-blocksdir=" + os.path.join(self.tmpdir, "no_dir")], "Error: Specified blocks directory"),
        ]:
            datadir = self.fresh_datadir("first_start")
            self.refused([node.binary, "-datadir=" + datadir] + args, message)
            assert_equal(os.listdir(datadir), ["quorvalenton.conf"])

    # -- item: a damaged block index -----------------------------------------
    def test_damaged_block_index(self):
        self.log("a damaged block index: the advice is -reindex, which mends it; -reindex-chainstate keeps it")
        node = self.node
        current = os.path.join(node.chaindir, "blocks", "index", "CURRENT")
        with open(current, "w", encoding="utf8") as f:
            f.write("MANIFEST-damaged")  # no line end: LevelDB refuses it
        advice = "Please restart with -reindex to recover (the block index is damaged: -reindex-chainstate keeps it)."
        for args in ([], ["-reindex-chainstate"]):
            stderr = self.refused(node.args(args), advice)
            assert_true("-reindex or -reindex-chainstate" not in stderr, stderr)
        node.start(["-reindex"])
        node.wait_for_debug_log(["Reindexing finished"])
        assert_equal(node.getblockcount(), 3)
        node.stop()

    # -- item: addresses on a full wallet disk -------------------------------
    def test_addresses_on_a_full_wallet_disk(self):
        self.log("a full wallet disk: getnewaddress answers an address only once it is stored; none is handed out "
                 "twice after the restart (Berkeley DB and SQLite)")
        for fmt in ("bdb", "sqlite"):
            self.full_wallet_disk_round(fmt)

    def full_wallet_disk_round(self, fmt):
        node = self.node
        disk = self.small_disk("wallet_disk_" + fmt, "16m")
        if disk is None:
            return
        args = ["-walletdir=" + disk, "-keypool=10"]
        try:
            node.start(args)
            node.createwallet("w")
            if fmt == "sqlite":
                # The records of a new wallet in an SQLite file of the same name.
                node.unloadwallet("w")
                wallet_file = os.path.join(disk, "w", "wallet.dat")
                records = bdb_records(wallet_file)
                shutil.rmtree(os.path.join(disk, "w"))
                os.mkdir(os.path.join(disk, "w"))
                write_sqlite_wallet(wallet_file, records)
                node.loadwallet("w")
            w = node.wallet("w")
            assert_equal(w.getwalletinfo()["format"], fmt)
            fill_filesystem(disk)
            answered = []
            refused = None
            for _ in range(40):
                try:
                    answered.append(w.getnewaddress())
                except (RPCError, OSError) as e:
                    refused = e
                    break
            self.log("%s: %d addresses answered on the full disk, then: %s" % (fmt, len(answered), refused))
            assert_true(refused is not None, "40 addresses answered on a full disk")
            node.wait_until_stopped(timeout=60, expected_ret=1)
            os.remove(os.path.join(disk, "filler"))

            node.start(args + ["-wallet=w"])
            w = node.wallet("w")
            for address in answered:
                assert_true(w.getaddressinfo(address)["ismine"], "%s is not the wallet's" % address)
            later = [w.getnewaddress() for _ in range(25)]
            again = sorted(set(later) & set(answered))
            assert_equal(again, [])
            assert_equal(len(set(later)), 25)
            node.stop()
        finally:
            if node.running():
                node.stop(expected_ret=None)
            if subprocess.run(["umount", disk], timeout=60).returncode != 0:
                subprocess.run(["umount", "--lazy", disk], timeout=60)

if __name__ == "__main__":
    OperatorSlipsTest().main()
