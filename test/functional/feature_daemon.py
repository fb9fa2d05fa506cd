#!/usr/bin/env python3
"""-daemon: the parent returns once the child has finished loading (0) or
failed (1); the child runs detached with its pid in the pid file; a second
instance is refused in the foreground."""

import os
import signal
import subprocess
import time

from test_framework.framework import NodeTestFramework
from test_framework.util import AssertionFailed, assert_equal, assert_true, wait_until


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    return True


class DaemonTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1

    def setup_network(self):
        self.add_nodes(self.num_nodes)
        self.daemon_pids = []

    def run_daemon(self, *args):
        node = self.nodes[0]
        return subprocess.run(node.args(["-daemon"] + list(args)), capture_output=True, text=True,
                              timeout=120 * self.options.timeout_factor)

    def stop_daemon(self, pid):
        os.kill(pid, signal.SIGTERM)
        wait_until(lambda: not alive(pid), timeout=120 * self.options.timeout_factor, what="the daemon to exit")
        self.daemon_pids.remove(pid)

    def run_test(self):
        node = self.nodes[0]
        pid_path = os.path.join(node.chaindir, "revizareruzuz.pid")
        try:
            self.log("start in the background")
            result = self.run_daemon()
            assert_equal(result.returncode, 0)
            assert_true(node.is_done_loading(), "the parent returned before the child finished loading")
            with open(pid_path, encoding="ascii") as f:
                pid = int(f.read())
            self.daemon_pids.append(pid)
            assert_true(alive(pid))
            # The child leads a session of its own: no terminal ties it to us.
            assert_equal(os.getsid(pid), pid)

            self.log("a second instance is refused in the foreground")
            second = self.run_daemon()
            assert_equal(second.returncode, 1)
            assert_true("Cannot obtain a lock on data directory %s. Quorvalenton Core is probably already running."
                        % node.chaindir in second.stderr, second.stderr)
            assert_true(alive(pid))

            log_start = node.debug_log_size()
            self.stop_daemon(pid)
            assert_true("Shutdown: done" in node.read_debug_log(log_start))
            assert_true(not os.path.exists(pid_path))

            self.log("a start-up failure after the fork")
            log_start = node.debug_log_size()
            result = self.run_daemon("-onlynet=i2p")
            assert_equal(result.returncode, 1)
            text = node.read_debug_log(log_start)
            assert_true("Unknown network specified in -onlynet: 'i2p'" in text, text[-2000:])
            wait_until(lambda: "Shutdown: done" in node.read_debug_log(log_start),
                       timeout=60 * self.options.timeout_factor, what="the failed daemon to shut down")
        finally:
            for pid in list(self.daemon_pids):
                if alive(pid):
                    os.kill(pid, signal.SIGTERM)
                    deadline = time.monotonic() + 60 * self.options.timeout_factor
                    while alive(pid) and time.monotonic() < deadline:
                        time.sleep(0.1)
                    if alive(pid):
                        os.kill(pid, signal.SIGKILL)
                        raise AssertionFailed("daemon %d did not stop" % pid)


if __name__ == "__main__":
    DaemonTest().main()
