#!/usr/bin/env python3
"""A node's files over its life: what a fresh start leaves in the data
directory, what "stop" (sent by quorvalenton-cli with the cookie), SIGTERM
and SIGINT write on the way out, and the file mask with and without
-sysperms."""

import os
import signal
import stat

from test_framework.framework import NodeTestFramework
from test_framework.util import assert_equal, assert_true, wait_until

PID_FILE = "revizareruzuz.pid"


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


if __name__ == "__main__":
    ShutdownTest().main()
