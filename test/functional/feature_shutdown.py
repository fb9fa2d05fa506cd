#!/usr/bin/env python3
"""A node's files over its life: what a fresh start leaves in the data
directory, what "stop" (sent by quorvalenton-cli with the cookie), SIGTERM
and SIGINT write on the way out, and the file mask with and without
-sysperms; a stop at any moment of a start-up that is still connecting
blocks ends the process in time, whether the import thread connects them
(after "-reindex-chainstate") or start-up itself, before RPC answers (the
blocks a kill -9 left beyond the coins' best block)."""

import os
import random
import shutil
import signal
import stat
import time

from test_framework.framework import NodeTestFramework
from test_framework.util import assert_equal, assert_true, wait_until
from test_framework.zode import TestKey

PID_FILE = "revizareruzuz.pid"
# Blocks the start-up connects again ("-reindex-chainstate"), and the stops.
RECONNECTED_BLOCKS = 100
STOP_TRIES = 10
# Stops while start-up connects again what a kill -9 left beyond the coins.
CRASH_STOP_TRIES = 3
# What a snapshot of the data directory leaves out: the log goes on, and
# the rest belongs to a running process.
NOT_SNAPSHOT = ("debug.log", ".lock", ".cookie", PID_FILE)
# Seconds a stop may take.
STOP_BOUND = 30


class ShutdownTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1

    def path(self, name):
        return os.path.join(self.nodes[0].chaindir, name)

    def mode(self, name):
        return stat.S_IMODE(os.stat(self.path(name)).st_mode)

    def check_running_files(self):
        node = self.nodes[0]
        assert_true(os.path.exists(self.path(".lock")))
        with open(self.path(PID_FILE), encoding="ascii") as f:
            assert_equal(f.read(), "%d\n" % node.process.pid)
        assert_true(node.is_done_loading())

    def check_stopped(self, log_start):
        node = self.nodes[0]
        text = node.read_debug_log(log_start)
        progress, done = text.find("Shutdown: In progress..."), text.find("Shutdown: done")
        assert_true(0 <= progress < done, "shutdown lines missing or out of order")
        assert_true(not os.path.exists(self.path(PID_FILE)), "pid file left behind")
        for name in ("fee_estimates.dat", "peers.dat", "anchors.dat", "banlist.dat"):
            assert_true(os.path.exists(self.path(name)), name + " not written at shutdown")

    def run_test(self):
        node = self.nodes[0]

        self.log("a fresh start")
        self.check_running_files()
        for name in ("peers.dat", "banlist.dat"):
            wait_until(lambda: os.path.exists(self.path(name)), timeout=30 * self.options.timeout_factor,
                       what=name)
        for name in (".lock", PID_FILE, "peers.dat", "banlist.dat", "debug.log"):
            assert_equal(oct(self.mode(name)), oct(0o600))

        self.log("stop through quorvalenton-cli")
        log_start = node.debug_log_size()
        result = node.cli("stop")
        assert_equal((result.returncode, result.stdout.strip()), (0, "Quorvalenton Core stopping"))
        node.wait_until_stopped()
        self.check_stopped(log_start)

        self.log("SIGTERM")
        node.start()
        self.check_running_files()
        log_start = node.debug_log_size()
        node.signal(signal.SIGTERM)
        node.wait_until_stopped()
        self.check_stopped(log_start)

        self.log("SIGINT")
        node.start()
        log_start = node.debug_log_size()
        node.signal(signal.SIGINT)
        node.wait_until_stopped()
        self.check_stopped(log_start)

        self.log("file mask")
        old_mask = os.umask(0o022)
        try:
            # The node's files are its user's alone.
            os.remove(self.path("fee_estimates.dat"))
            node.start()
            node.stop()
            assert_equal(oct(self.mode("fee_estimates.dat")), oct(0o600))
            # Wallet files hold keys: with the wallet enabled -sysperms is refused.
            node.assert_start_raises_init_error(
                ["-sysperms"], "-sysperms is not allowed in combination with enabled wallet functionality")
            # With the wallet disabled the inherited mask applies.
            os.remove(self.path("fee_estimates.dat"))
            node.start(["-sysperms", "-disablewallet"])
            assert_equal(oct(self.mode(PID_FILE)), oct(0o644))
            node.stop()
            assert_equal(oct(self.mode("fee_estimates.dat")), oct(0o644))
        finally:
            os.umask(old_mask)

        self.stop_while_connecting()
        self.stop_while_connecting_after_a_crash()

    def stop_while_connecting(self):
        """"stop" (SIGTERM while RPC still warms up) at random moments of a
        start-up whose import thread connects the whole chain again, every
        other one while it connects: the shutdown joins that thread, which
        must not wait for validation events that nothing delivers once the
        scheduler has stopped."""
        node = self.nodes[0]
        node.start()
        node.generatetoaddress(RECONNECTED_BLOCKS, TestKey(node, "feature_shutdown key").address)
        node.stop()

        # How long a reconnecting start-up takes.
        started = time.monotonic()
        log_start = node.debug_log_size()
        node.start(["-reindex-chainstate"])
        node.wait_for_debug_log(["loadblk thread exit"], start=log_start)
        span = time.monotonic() - started
        node.stop()

        seed = random.randrange(1 << 32)
        self.log("stop at %d random moments of %.1f s of start-up (seed %d)" % (STOP_TRIES, span, seed))
        rng = random.Random(seed)
        for attempt in range(STOP_TRIES):
            log_start = node.debug_log_size()
            node.start(["-reindex-chainstate"], wait=False)
            # The node handles SIGTERM from its first log line on; the import
            # thread connects from its start.
            moment = "loadblk thread start" if attempt % 2 else "Default data directory"
            wait_until(lambda: moment in node.read_debug_log(log_start), timeout=60 * self.options.timeout_factor,
                       what=moment)
            time.sleep(rng.uniform(0, span / 2 if attempt % 2 else span))

            def stop():
                if node.cli("stop").returncode != 0:
                    node.signal(signal.SIGTERM)  # no RPC yet, or still warming up
            self.stop_in_time(attempt, log_start, stop, "loadblk thread exit")

        self.log("the chain is whole again")
        node.start()
        wait_until(lambda: node.getblockcount() == RECONNECTED_BLOCKS, timeout=60 * self.options.timeout_factor,
                   what="the chain connected again")

    def stop_in_time(self, attempt, log_start, stop, connected_line):
        """Calls `stop` and checks that the node ends within STOP_BOUND with
        a clean shutdown (status 1 when the stop came before start-up
        finished); says whether it was still connecting (no
        `connected_line` logged before the shutdown)."""
        node = self.nodes[0]
        stop_sent = time.monotonic()
        stop()
        status = node.wait_until_stopped(timeout=STOP_BOUND, expected_ret=None)
        took = time.monotonic() - stop_sent
        text = node.read_debug_log(log_start)
        assert_true(status in (0, 1) and "Shutdown: done" in text,
                    "attempt %d: exit status %d, no clean shutdown" % (attempt, status))
        connecting = connected_line not in text.split("Shutdown: In progress")[0]
        self.log("attempt %d stopped in %.1f s%s" % (attempt, took, " while connecting" if connecting else ""))

    def stop_while_connecting_after_a_crash(self):
        """SIGTERM at random moments of a start-up that connects again the
        blocks a kill -9 left beyond the coins' best block, before RPC
        answers, each time from the same crashed data directory: start-up
        ends in time, cleanly, and a later start connects the rest."""
        node = self.nodes[0]
        height = node.getblockcount() + RECONNECTED_BLOCKS
        node.generatetoaddress(RECONNECTED_BLOCKS, TestKey(node, "feature_shutdown key").address)
        node.kill()
        crashed = os.path.join(self.tmpdir, "crashed")
        shutil.copytree(node.chaindir, crashed, ignore=shutil.ignore_patterns(*NOT_SNAPSHOT))

        def restore():
            for name in os.listdir(node.chaindir):
                if name in NOT_SNAPSHOT:
                    continue
                path = os.path.join(node.chaindir, name)
                shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
            shutil.copytree(crashed, node.chaindir, dirs_exist_ok=True)

        def start_connecting():
            log_start = node.debug_log_size()
            node.start(wait=False)
            node.wait_for_debug_log(["init message: Connecting blocks..."], start=log_start)
            return log_start

        # How long the connecting takes.
        start_connecting()
        started = time.monotonic()
        assert_equal(node.wait_for_rpc(), height)
        span = time.monotonic() - started
        node.stop()

        seed = random.randrange(1 << 32)
        self.log("stop at %d random moments of %.1f s of connecting after a crash (seed %d)" % (
            CRASH_STOP_TRIES, span, seed))
        rng = random.Random(seed)
        for attempt in range(CRASH_STOP_TRIES):
            restore()
            log_start = start_connecting()
            # The first at once, while it surely connects.
            time.sleep(rng.uniform(0, span) if attempt else 0)
            self.stop_in_time(attempt, log_start, lambda: node.signal(signal.SIGTERM), "Done loading")

        self.log("a later start connects the rest before RPC answers")
        node.start(wait=False)
        assert_equal(node.wait_for_rpc(), height)


if __name__ == "__main__":
    ShutdownTest().main()
