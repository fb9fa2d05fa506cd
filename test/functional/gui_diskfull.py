#!/usr/bin/env python3
"""A wallet write that fails (a full disk) while a send is committed from the
graphical program's window, on a virtual display: the program shows its
error box and stops the node's work at once: while the box is still up and
unanswered, RPC calls are refused and the node shuts down cleanly
("Shutdown: done" in debug.log). The program waits for the answer, then ends
with a failure exit status (1), without hanging.

The writes fail through the debug option -walletwritefault: while the named
file exists every write to a wallet file fails as on a full disk. The file
is made while the send's confirmation counts down, so the write that fails
is the commit's, on the window's own thread, with the wallet's lock held."""

import os
import re
import time
from decimal import Decimal

from test_framework.gui import PACKAGE_NAME, SHUTDOWN_DONE, GuiTestFramework, main_window_title
from test_framework.rpc import RPCError
from test_framework.util import assert_true, wait_until

WRITE_FAILED = "Failed to write to wallet file"
ERROR_BOX = "^%s - Error$" % re.escape(PACKAGE_NAME)
SHUTDOWN_STARTED = "Shutdown: In progress..."


class GuiDiskFullTest(GuiTestFramework):
    def set_test_params(self):
        self.num_nodes = 0
        self.num_gui_nodes = 1

    def setup_network(self):
        self.fault_file = os.path.join(self.tmpdir, "disk-full")
        self.gui_extra_args = [["-listen=0", "-walletwritefault=" + self.fault_file]]
        super().setup_network()

    def run_test(self):
        self.gui = self.gui_nodes[0]
        self.wait = 60 * self.options.timeout_factor
        self.xvfb.xdotool("mousemove", "--sync", 1279, 1023)
        self.gui.createwallet("w")
        self.wallet = self.gui.wallet("w")
        self.main = self.xvfb.wait_for_window(main_window_title("w"), pid=self.gui.process.pid, timeout=self.wait)
        self.gui.generatetoaddress(101, self.wallet.getnewaddress())

        self.commit_fails_on_the_window_thread()

    def rpc_refused(self):
        try:
            self.gui.getblockcount()
        except (OSError, RPCError):
            return True
        return False

    def stops_after_the_box(self, what):
        """Checks that the node stops working while the program's error box
        is still up, then answers the box: the program ends by itself,
        cleanly, with status 1. Logs the order of what happened."""
        start = self.log_start
        began = time.monotonic()
        events = []

        def seen(event):
            events.append("%5.2f s  %s" % (time.monotonic() - began, event))

        box = self.xvfb.wait_for_window(ERROR_BOX, pid=self.gui.process.pid, timeout=self.wait)
        seen("the error box is up")
        self.screenshot(what + "-error-box")
        wait_until(self.rpc_refused, timeout=self.wait, what="RPC refused while the error box is up")
        seen("RPC refused")
        wait_until(lambda: SHUTDOWN_STARTED in self.gui.read_debug_log(start), timeout=self.wait,
                   what="the node's shutdown under way while the error box is up")
        seen("the node's shutdown under way (%r in debug.log)" % SHUTDOWN_STARTED)
        wait_until(lambda: SHUTDOWN_DONE in self.gui.read_debug_log(start), timeout=self.wait,
                   what="the node's shutdown done while the error box is up")
        seen("the node's shutdown done (%r in debug.log)" % SHUTDOWN_DONE)
        # The box stays until it is answered: the program waits for the user.
        assert_true(box in self.xvfb.windows(ERROR_BOX, pid=self.gui.process.pid), "the error box went away by itself")
        assert_true(self.gui.running(), "the program ended before its message was answered")
        self.screenshot(what + "-error-box-after-the-shutdown")
        self.xvfb.keys(box, "Return")
        seen("the box answered")
        self.gui.wait_until_stopped(timeout=120, expected_ret=1)
        seen("the program ended, status 1")
        log = self.gui.read_debug_log(start)
        assert_true("*** " + WRITE_FAILED in log, "the failed write is not in debug.log")
        assert_true(SHUTDOWN_DONE in log, "no %r in debug.log: the shutdown did not finish" % SHUTDOWN_DONE)
        self.log("order of events:\n  " + "\n  ".join(events))
        os.remove(self.fault_file)

    def commit_fails_on_the_window_thread(self):
        self.log("a send from the window whose commit cannot be written: the message, a clean stop, status 1")
        self.log_start = self.gui.debug_log_size()
        receiver = self.wallet.getnewaddress()
        self.xvfb.keys(self.main, "alt+2", "alt+t")
        self.xvfb.type_text(self.main, receiver)
        self.xvfb.keys(self.main, "alt+m")
        self.xvfb.type_text(self.main, str(Decimal("1.5")))
        self.xvfb.keys(self.main, "alt+e")
        confirm = self.xvfb.wait_for_window("^Confirm send coins$", pid=self.gui.process.pid, timeout=self.wait)
        # Built and shown: from here every write fails.
        open(self.fault_file, "wb").close()
        self.answer_after_countdown(self.gui, "^Confirm send coins$", ["Tab", "space"])
        assert_true(confirm not in self.xvfb.windows(".*", pid=self.gui.process.pid))
        self.stops_after_the_box("commit")


if __name__ == "__main__":
    GuiDiskFullTest().main()
