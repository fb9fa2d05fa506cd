#!/usr/bin/env python3
"""No secret in a core dump: a node whose encrypted wallet was unlocked with
walletpassphrase and which answered dumpprivkey crashes with SIGSEGV, core
dumps on; its core holds no piece of a passphrase or of a dumped WIF (any 12
characters of one: the allocator writes its own data over the first bytes of
a freed block, so a search for whole secrets would miss the rest of them). A
label given over the same RPC path is found in the same core, so the search
can find what is there. The search covers the whole core, the registers of
every thread included (a copying function leaves the last bytes it moved in
the vector registers). The last call before the core is made is a
dumpprivkey: its answer must come only once the node has wiped its copies.
(Only a request the HTTP event thread answers itself comes between them: the
event thread releases a reply's buffers just after handing the bytes to the
system, so the client can read them a moment before.)

What a call frees is soon taken again by the calls after it, which would hide
a copy it left unwiped. So each command that carries secrets, which the test
covers, also has a round of its own on a new node, where it is the last call
before the core, handed a fresh secret: the passphrase commands, dumpprivkey,
importprivkey, and the node's commands given a descriptor that holds a private
key (getdescriptorinfo, generateblock). Each round's core must hold no piece
of its secret.

Where the system hands cores to a program (a core_pattern starting with "|")
or the crash leaves no core, the core is taken from a live node with gcore
(gdb, installed by contrib/install_deps.sh) instead. Where no core can be made
at all the test says so, and under CI=true it fails."""

import glob
import http.client
import os
import re
import secrets
import shutil
import signal
import subprocess
import time

from test_framework.framework import NodeTestFramework
from test_framework.node import CORE_LIMIT
from test_framework.util import AssertionFailed, assert_equal, assert_true
from test_framework.zode import regtest_wif

CORE_PATTERN = "/proc/sys/kernel/core_pattern"
CORE_USES_PID = "/proc/sys/kernel/core_uses_pid"
# The name the kernel gives the process (%e), at most 15 characters.
COMM = "quorvalentond"[:15]
PIECE = 12
PIECE_STEP = 6


def read_setting(path, default=""):
    try:
        with open(path, encoding="utf8") as f:
            return f.read().strip()
    except OSError:
        return default


def core_paths(pattern, directory, pid):
    """Where the kernel writes the core of process `pid` that ran in
    `directory`, as glob patterns (fields the test cannot know match any
    text)."""
    fields = {"p": str(pid), "P": str(pid), "i": str(pid), "I": str(pid), "e": COMM, "%": "%"}
    path = re.sub(r"%(.)", lambda m: fields.get(m.group(1), "*"), pattern)
    if "%p" not in pattern and read_setting(CORE_USES_PID, "0") == "1":
        path += ".%d" % pid
    return os.path.join(directory, path)


def pieces(secret):
    """The pieces of `secret` searched for: PIECE characters starting every
    PIECE_STEP, and its last PIECE (the whole of a shorter secret). Every
    part of the secret at least PIECE + PIECE_STEP - 1 characters long holds
    one of them."""
    starts = range(0, max(1, len(secret) - PIECE + 1), PIECE_STEP)
    return {secret[i:i + PIECE] for i in starts} | {secret[-PIECE:]}


def count_in_file(path, needles, chunk=64 << 20):
    """How often each byte string occurs in the data of a sparse file (a
    core of a sanitizer build maps terabytes of reserved address space as
    holes): only the extents that hold data are read, in chunks that overlap
    by the longest needle."""
    overlap = max(len(n) for n in needles.values()) - 1
    found = {name: 0 for name in needles}
    fd = os.open(path, os.O_RDONLY)
    try:
        end = os.fstat(fd).st_size
        offset = 0
        while offset < end:
            try:
                start = os.lseek(fd, offset, os.SEEK_DATA)
            except OSError:
                break  # no data after offset
            stop = os.lseek(fd, start, os.SEEK_HOLE)
            tail = b""
            while start < stop:
                block = os.pread(fd, min(chunk, stop - start), start)
                if not block:
                    break
                data = tail + block
                for name, needle in needles.items():
                    # Occurrences wholly inside the carried-over tail were counted.
                    found[name] += data.count(needle) - tail.count(needle)
                tail = data[-overlap:]
                start += len(block)
            offset = stop
    finally:
        os.close(fd)
    return found


class WalletCoreDumpTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.extra_args = [["-keypool=10"]]

    def setup_network(self):
        self.add_nodes(self.num_nodes, self.extra_args)
        self.core_dir = os.path.join(self.tmpdir, "cores")
        os.makedirs(self.core_dir)

    def run_test(self):
        pattern = read_setting(CORE_PATTERN, "core")
        makers = [self.crash, self.gcore]
        if pattern.startswith("|"):
            self.log("cores go to a program here (%s): the core is taken with gcore" % pattern)
            makers = [self.gcore]
        rounds = [("session", self.session)] + self.secret_calls()
        failures = []
        attempts = 0
        try:
            for name, secret_calls in rounds:
                core = None
                while makers and core is None:
                    core, why = self.secrets_then_core("w%d" % attempts, name, secret_calls, makers[0], pattern)
                    attempts += 1
                    if core is None:
                        failures.append(why)
                        makers.pop(0)
                if core is None:
                    break
                self.check_core(core, name)
                os.remove(core)
        finally:
            # Cores are large: none is kept, whatever the outcome (the debug
            # logs are).
            for name in os.listdir(self.core_dir):
                os.remove(os.path.join(self.core_dir, name))
        if makers:
            return
        told = "no core could be made here: %s" % "; ".join(failures)
        if os.environ.get("CI") == "true":
            raise AssertionFailed(told)
        self.log("NOT CHECKED: " + told)

    def secrets_then_core(self, wallet, name, secret_calls, make, pattern):
        """Starts the node with core dumps on, makes a new wallet `wallet`
        with a label, passes secrets through it with `secret_calls(w)` (which
        returns them by name), and has `make` dump it: (path of the core,
        None) or (None, why there is none)."""
        node = self.nodes[0]
        node.start(core_dir=self.core_dir)
        node.createwallet(wallet)
        w = node.wallet(wallet)
        self.label = "label-" + secrets.token_hex(16)
        w.getnewaddress(self.label)
        self.log("%s: %s" % (wallet, name))
        self.secrets = secret_calls(w)
        # The core follows the last answer at once: nothing may be left to
        # wipe once it has arrived.
        self.event_thread_round()
        return make(pattern)

    def session(self, w):
        """Encrypts, unlocks, changes the passphrase and dumps private keys,
        a dumpprivkey last."""
        # Long and short passphrases take different paths through the
        # allocator (short strings live inside their objects).
        passphrase = "core-" + secrets.token_hex(16)
        short = secrets.token_hex(5)
        address = w.getnewaddress()
        w.encryptwallet(short)
        w.walletpassphrase(short, 600)
        w.walletpassphrasechange(short, passphrase)
        w.walletpassphrase(passphrase, 600)
        wifs = [w.dumpprivkey(address), w.dumpprivkey(w.getnewaddress())]
        # A few more calls reuse whatever the secret calls left behind.
        for _ in range(3):
            w.getwalletinfo()
        assert_true(w.getwalletinfo()["unlocked_until"] > 0, "the wallet is no longer unlocked")
        wifs.append(w.dumpprivkey(w.getnewaddress()))
        found = {"passphrase": passphrase, "first passphrase": short}
        found.update({"WIF %d" % i: wif for i, wif in enumerate(wifs)})
        return found

    def secret_calls(self):
        """(command, call): `call(w)` runs the command last, with a secret of
        its own, and returns the secrets it handed over or got back."""
        node = self.nodes[0]

        def passphrase():
            return "core-" + secrets.token_hex(16)

        def key():
            return regtest_wif(secrets.token_bytes(32))

        def encryptwallet(w):
            p = passphrase()
            w.encryptwallet(p)
            return {"passphrase": p}

        def walletpassphrase(w):
            p = passphrase()
            w.encryptwallet(p)
            w.walletpassphrase(p, 600)
            return {"passphrase": p}

        def walletpassphrasechange(w):
            old, new = passphrase(), passphrase()
            w.encryptwallet(old)
            w.walletpassphrasechange(old, new)
            return {"old passphrase": old, "new passphrase": new}

        def dumpprivkey(w):
            return {"WIF": w.dumpprivkey(w.getnewaddress())}

        def importprivkey(w):
            wif = key()
            w.importprivkey(wif, "", False)
            return {"WIF": wif}

        def getdescriptorinfo(w):
            wif = key()
            node.getdescriptorinfo("wpkh(%s)" % wif)
            return {"WIF": wif}

        def generateblock(w):
            wif = key()
            node.generateblock("wpkh(%s)" % wif, [])
            return {"WIF": wif}

        return [("encryptwallet", encryptwallet), ("walletpassphrase", walletpassphrase),
                ("walletpassphrasechange", walletpassphrasechange), ("dumpprivkey", dumpprivkey),
                ("importprivkey", importprivkey), ("getdescriptorinfo", getdescriptorinfo),
                ("generateblock", generateblock)]
    def event_thread_round(self):
        """Asks for a path no handler serves, which the HTTP event thread
        answers itself: once its 404 is back, the event thread has finished
        writing every earlier reply. No worker runs for it."""
        conn = http.client.HTTPConnection("127.0.0.1", self.nodes[0].rpc_port, timeout=60 * self.options.timeout_factor)
        try:
            conn.request("GET", "/no-such-path")
            status = conn.getresponse().status
        finally:
            conn.close()
        assert_equal(status, 404)

    def crash(self, pattern):
        node = self.nodes[0]
        pid = node.process.pid
        self.log("SIGSEGV with core dumps on (core_pattern %r)" % pattern)
        node.signal(signal.SIGSEGV)
        node.wait_until_stopped(expected_ret=-signal.SIGSEGV)
        found = glob.glob(core_paths(pattern, self.core_dir, pid))
        if len(found) != 1:
            return None, "the crash left %d files at %s" % (len(found), core_paths(pattern, self.core_dir, pid))
        return found[0], None

    def gcore(self, _pattern):
        node = self.nodes[0]
        tool = shutil.which("gcore")
        if tool is None:
            node.stop()
            return None, "gcore (package gdb) is not installed"
        self.log("gcore of the live node")
        prefix = os.path.join(self.core_dir, "gcore")
        started = time.monotonic()
        made = subprocess.run([tool, "-o", prefix, str(node.process.pid)], capture_output=True, text=True,
                              timeout=600 * self.options.timeout_factor)
        path = "%s.%d" % (prefix, node.process.pid)
        node.stop()
        if made.returncode != 0 or not os.path.isfile(path):
            return None, "gcore could not dump the node (tracing refused?): %s" % made.stderr.strip()[-2000:]
        self.log("gcore took %.1f s" % (time.monotonic() - started))
        return path, None

    def check_core(self, core, round_name):
        stat = os.stat(core)
        assert_true(stat.st_size < CORE_LIMIT,
                    "the core was cut off at %d bytes: it cannot be searched whole" % CORE_LIMIT)
        needles = {"label": self.label.encode()}
        for name, text in self.secrets.items():
            needles.update({(name, piece): piece.encode() for piece in pieces(text)})
        found = count_in_file(core, needles)
        left = {name: sum(n for key, n in found.items() if key[0] == name) for name in self.secrets}
        self.log("core of %d MiB (%d MiB of data): label found %d times; pieces of secrets: %s" % (
            stat.st_size >> 20, (stat.st_blocks * 512) >> 20, found["label"], left))
        assert_true(found["label"] > 0, "the label is not in the core: the search cannot see")
        for name, count in left.items():
            assert_true(count == 0, "%s: pieces of the %s are in the core %d times" % (round_name, name, count))


if __name__ == "__main__":
    WalletCoreDumpTest().main()
