#!/usr/bin/env python3
"""A rescan started from the graphical console (`rescanblockchain`), on a
virtual display: its progress dialog moves with the blocks scanned (also on
regtest, whose chain parameters cannot tell how far along a block is); its
Cancel stops the rescan at once, as `abortrescan` does; and closing the main
window while a rescan runs stops the rescan and shuts the program down,
cleanly (status 0). Each stop comes within 2 s of the user's action.

A short chain makes a long rescan: the debug option -walletrescandelay
waits before each block the rescan reads. The dialog reports its progress
every hundred blocks; Cancel is pressed just after a report, so a Cancel
that waited for the next report would take the time of a hundred blocks."""

import time

from test_framework.gui import SHUTDOWN_DONE, GuiTestFramework, main_window_title
from test_framework.util import assert_equal, assert_true, wait_until

# Below extension-block activation: no peg-in needed.
BLOCKS = 431
BLOCK_DELAY_MS = 50
# What the user may wait for a rescan to stop once asked.
STOP_WITHIN = 2.0
NODE_WINDOW = "^Node window$"
ABORTED = "Rescan aborted at block"
INTERRUPTED = "Rescan interrupted by shutdown request at block"


class GuiRescanTest(GuiTestFramework):
    def set_test_params(self):
        self.num_nodes = 0
        self.num_gui_nodes = 1
        self.gui_extra_args = [["-listen=0", "-walletrescandelay=%d" % BLOCK_DELAY_MS]]

    def run_test(self):
        self.gui = self.gui_nodes[0]
        self.wait = 60 * self.options.timeout_factor
        self.xvfb.xdotool("mousemove", "--sync", 1279, 1023)
        self.gui.createwallet("w")
        self.wallet = self.gui.wallet("w")
        self.main = self.xvfb.wait_for_window(main_window_title("w"), pid=self.gui.process.pid, timeout=self.wait)
        self.gui.generatetoaddress(BLOCKS, self.wallet.getnewaddress())
        self.xvfb.keys(self.main, "ctrl+shift+c")
        self.console = self.xvfb.wait_for_window(NODE_WINDOW, pid=self.gui.process.pid, timeout=self.wait)

        self.cancel_stops_the_rescan()
        self.closing_the_window_stops_it()

    def program_windows(self):
        return set(self.xvfb.windows(".*", pid=self.gui.process.pid))

    def scanning(self):
        return self.wallet.getwalletinfo()["scanning"]

    def start_rescan(self, *, dialog=True):
        """Types rescanblockchain into the console and waits until the rescan
        is under way; with `dialog`, returns the progress dialog that comes
        up (the program's one new window)."""
        before = self.program_windows()
        self.xvfb.type_text(self.console, "rescanblockchain")
        self.xvfb.keys(self.console, "Return")
        found = []

        def shown():
            found[:] = sorted(self.program_windows() - before)
            return len(found) == 1
        if dialog:
            wait_until(shown, timeout=self.wait, what="the rescan's progress dialog")
        wait_until(lambda: self.scanning() is not False, timeout=self.wait, what="the rescan under way")
        return found[0] if dialog else None

    def stopped_within(self, action, log_line, start):
        """Runs `action`; how long the rescan ran on after it, as far as
        debug.log tells: the time until `log_line` appears."""
        began = time.monotonic()
        action()
        wait_until(lambda: log_line in self.gui.read_debug_log(start), timeout=self.wait, interval=0.05,
                   what="%r in debug.log" % log_line)
        return time.monotonic() - began

    def cancel_stops_the_rescan(self):
        self.log("the bar moves with the blocks scanned, and Cancel stops the rescan at once")
        start = self.gui.debug_log_size()
        dialog = self.start_rescan()
        first = self.xvfb.capture(dialog)
        assert_true(first is not None, "the progress dialog is gone")
        progress = float(self.scanning()["progress"])
        # The next report comes at the next hundredth block.
        moved = [False]

        def moved_or_ended():
            if self.scanning() is False or dialog not in self.program_windows():
                return True
            moved[0] = self.xvfb.capture(dialog) not in (None, first)
            return moved[0]
        wait_until(moved_or_ended, timeout=self.wait, interval=0.05, what="the progress bar to move")
        assert_true(moved[0], "the progress bar stood still while the rescan ran")
        self.screenshot("rescan-progress")
        now = self.scanning()
        assert_true(now is not False and float(now["progress"]) > progress,
                    "the scanned share did not grow: %r, then %r" % (progress, now))
        took = self.stopped_within(lambda: self.xvfb.keys(dialog, "Escape"), ABORTED, start)
        self.log("the rescan stopped %.2f s after Cancel" % took)
        assert_true(took <= STOP_WITHIN * self.options.timeout_factor,
                    "the rescan ran on %.2f s after Cancel" % took)
        wait_until(lambda: self.scanning() is False, timeout=self.wait, what="the wallet no longer scanning")
        wait_until(lambda: dialog not in self.program_windows(), timeout=self.wait, what="the progress dialog gone")

    def closing_the_window_stops_it(self):
        self.log("closing the main window during a rescan stops it and shuts the program down")
        start = self.gui.debug_log_size()
        # Only the rescan matters here, not its dialog.
        self.start_rescan(dialog=False)
        took = self.stopped_within(lambda: self.xvfb.close_window(self.main), INTERRUPTED, start)
        self.log("the rescan stopped %.2f s after the close" % took)
        assert_true(took <= STOP_WITHIN * self.options.timeout_factor,
                    "the rescan ran on %.2f s after the close" % took)
        self.gui.wait_until_stopped(timeout=120, expected_ret=0)
        log = self.gui.read_debug_log(start)
        assert_true(SHUTDOWN_DONE in log, "no %r in debug.log" % SHUTDOWN_DONE)
        assert_equal(log.count("Rescan started"), 1)


if __name__ == "__main__":
    GuiRescanTest().main()
