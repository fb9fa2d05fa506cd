#!/usr/bin/env python3
"""A wallet write that fails (a full disk) while the graphical program's
window works on the wallet, on a virtual display: the program shows the
node's fatal-error message and stops the node's work at once: while the box
is still up and unanswered, RPC calls are refused and the node shuts down
cleanly ("Shutdown: done" in debug.log). The program waits for the answer,
then ends with a failure exit status (1), without hanging; started again
with room on the disk, it finds the wallet as it was before the failure.

Two failures:
- the send's commit, on the window's own thread with the wallet's lock
  held: the writes fail through the debug option -walletwritefault (while
  the named file exists every write to a wallet file fails as on a full
  disk), turned on while the send's confirmation counts down;
- a send from the send page on a real full disk: the wallet directory is a
  small tmpfs, mounted in a mount namespace of the test's own and filled
  before the send. The wallet is encrypted and was locked while change keys
  were taken from its pool: unlocked from the window, preparing the send
  refills the pool, and that write fails first ("Disk space is too low!").
  Where mounting is not permitted, -walletwritefault stands in (the output
  says so)."""

import contextlib
import os
import re
import subprocess
import time
from decimal import Decimal

from test_framework.gui import PACKAGE_NAME, SHUTDOWN_DONE, GuiTestFramework, main_window_title
from test_framework.rpc import RPCError
from test_framework.util import assert_equal, assert_true, wait_until
from wallet_diskfull import enter_private_mount_namespace, fill_filesystem

WRITE_FAILED = "Failed to write to wallet file"
LOW_SPACE = "Disk space is too low!"
ERROR_BOX = "^%s - Error$" % re.escape(PACKAGE_NAME)
SHUTDOWN_STARTED = "Shutdown: In progress..."
# Room for the wallet's files and their Berkeley DB log, as small as that.
TMPFS_SIZE = "64m"
PASSPHRASE = "disk full passphrase"
# Change keys taken from the pool of a locked wallet.
KEYS_TAKEN = 30


class GuiDiskFullTest(GuiTestFramework):
    def set_test_params(self):
        self.num_nodes = 0
        self.num_gui_nodes = 1
        self.mounted = None

    def setup_network(self):
        self.fault_file = os.path.join(self.tmpdir, "disk-full")
        self.walletdir = os.path.join(self.tmpdir, "wallets")
        os.makedirs(self.walletdir)
        refused = "no mount namespace of its own"
        if enter_private_mount_namespace():
            mount = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + TMPFS_SIZE, "tmpfs", self.walletdir],
                                   capture_output=True, text=True, timeout=60)
            refused = mount.stderr.strip()
            if mount.returncode == 0:
                self.mounted = self.walletdir
        if self.mounted:
            self.log("the wallet directory is a %s tmpfs" % TMPFS_SIZE)
        else:
            self.log("mounting a tmpfs is not permitted here (%s): -walletwritefault stands in for the full disk"
                     % refused)
        self.gui_extra_args = [["-listen=0", "-walletwritefault=" + self.fault_file, "-walletdir=" + self.walletdir]]
        super().setup_network()

    def run_test(self):
        try:
            self.gui = self.gui_nodes[0]
            self.wait = 60 * self.options.timeout_factor
            self.xvfb.xdotool("mousemove", "--sync", 1279, 1023)
            self.gui.createwallet("w")
            self.wallet = self.gui.wallet("w")
            self.main = self.xvfb.wait_for_window(main_window_title("w"), pid=self.gui.process.pid,
                                                  timeout=self.wait)
            self.gui.generatetoaddress(101, self.wallet.getnewaddress())

            self.commit_fails_on_the_window_thread()
            self.send_on_a_full_disk()
        finally:
            self.release_disk()

    # -- the disk ----------------------------------------------------------
    def fill_disk(self):
        """Leaves no free space in the wallet directory (or turns the fault
        on)."""
        if not self.mounted:
            open(self.fault_file, "wb").close()
            return
        fill_filesystem(self.mounted)

    def free_disk(self):
        with contextlib.suppress(FileNotFoundError):
            os.remove(self.fault_file)
        if self.mounted:
            with contextlib.suppress(FileNotFoundError):
                os.remove(os.path.join(self.mounted, "filler"))

    def release_disk(self):
        """Stops the program and unmounts the tmpfs (its files are copied
        out first, for the framework's report)."""
        if not self.mounted:
            return
        if self.gui.running():
            self.gui.stop(expected_ret=None)
        self.free_disk()
        kept = self.walletdir + "-kept"
        subprocess.run(["cp", "-a", self.mounted + "/.", kept], timeout=300)
        if subprocess.run(["umount", self.mounted], timeout=60).returncode != 0:
            subprocess.run(["umount", "--lazy", self.mounted], timeout=60)
        self.mounted = None

    # -- the program -------------------------------------------------------
    def rpc_refused(self):
        try:
            self.gui.getblockcount()
        except (OSError, RPCError):
            return True
        return False

    def stops_after_the_box(self, what, told):
        """Checks that the node stops working while the program's error box,
        saying `told`, is still up, then answers the box: the program ends by
        itself, cleanly, with status 1. Logs the order of what happened."""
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
        # The box's text goes to the error output as well.
        assert_true(told in self.gui.stderr_text(),
                    "no %r on the program's error output: %r" % (told, self.gui.stderr_text()))
        self.screenshot(what + "-error-box-after-the-shutdown")
        self.xvfb.keys(box, "Return")
        seen("the box answered")
        self.gui.wait_until_stopped(timeout=120, expected_ret=1)
        seen("the program ended, status 1")
        log = self.gui.read_debug_log(start)
        assert_true("*** " + WRITE_FAILED in log, "the failed write is not in debug.log")
        assert_true(SHUTDOWN_DONE in log, "no %r in debug.log: the shutdown did not finish" % SHUTDOWN_DONE)
        self.log("order of events:\n  " + "\n  ".join(events))

    def restart(self):
        self.gui.start(["-wallet=w"])
        self.wallet = self.gui.wallet("w")
        self.main = self.xvfb.wait_for_window(main_window_title("w"), pid=self.gui.process.pid, timeout=self.wait)

    def wallet_state(self):
        """What a restart must find again: the balances, the transactions and
        the number of records."""
        txids = sorted(t["txid"] for t in self.wallet.listtransactions("*", 1000))
        return self.wallet.getbalances()["mine"], txids, self.wallet.getwalletinfo()["txcount"]

    # -- the cases ---------------------------------------------------------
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
        self.stops_after_the_box("commit", WRITE_FAILED)
        self.free_disk()

    def send_on_a_full_disk(self):
        self.log("a send from the send page on a full disk: the message, a clean stop, status 1, the wallet intact")
        self.restart()
        self.wallet.sendtoaddress(self.wallet.getnewaddress(), 2)
        receiver = self.wallet.getnewaddress()
        # A locked wallet hands out change keys without making new ones: the
        # send's change key then refills the pool with many keys at once,
        # more than any room left in the last page of the database's log.
        self.wallet.encryptwallet(PASSPHRASE)
        for _ in range(KEYS_TAKEN):
            self.wallet.getrawchangeaddress()
        before = self.wallet_state()
        self.log_start = self.gui.debug_log_size()
        self.fill_disk()
        self.xvfb.keys(self.main, "alt+2", "alt+t")
        self.xvfb.type_text(self.main, receiver)
        self.xvfb.keys(self.main, "alt+m")
        self.xvfb.type_text(self.main, str(Decimal("1.5")))
        self.xvfb.keys(self.main, "alt+e")
        unlock = self.xvfb.wait_for_window("^Unlock wallet$", pid=self.gui.process.pid, timeout=self.wait)
        self.xvfb.type_text(unlock, PASSPHRASE)
        self.xvfb.keys(unlock, "Return")
        self.stops_after_the_box("send", LOW_SPACE if self.mounted else WRITE_FAILED)

        self.log("room on the disk again: the wallet is as it was before the failure")
        self.free_disk()
        self.restart()
        assert_equal(self.wallet_state(), before)
        self.gui.stop()


if __name__ == "__main__":
    GuiDiskFullTest().main()
