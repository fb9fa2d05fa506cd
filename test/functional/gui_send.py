#!/usr/bin/env python3
"""Spending through the graphical program's window on a virtual display,
driven by its keyboard shortcuts and checked over the program's own RPC: a
send from the send page lands in `gettransaction`, replaceable under
-walletrbf=1, and its address enters the address book with purpose "send".
The confirmation's delayed Yes button is waited for by watching the box count
down. Screenshots of the page and the box are kept in the test's directory
when it fails."""

import os
import re
import subprocess
import time
from decimal import Decimal

from test_framework.gui import PACKAGE_NAME, GuiTestFramework, require_display_tools
from test_framework.util import assert_equal, wait_until

# Seconds without a change after which a confirmation box's countdown is
# over: four of its one-second ticks.
STILL_AFTER_COUNTDOWN = 4


def title(wallet):
    """The main window's title with `wallet` shown (None: none)."""
    return "^" + re.escape(" - ".join([PACKAGE_NAME] + ([wallet] if wallet else []) + ["[regtest]"])) + "$"


class GuiSendTest(GuiTestFramework):
    def set_test_params(self):
        self.num_nodes = 0
        self.num_gui_nodes = 1
        self.gui_extra_args = [["-listen=0", "-walletrbf=1"]]

    def setup_network(self):
        require_display_tools()
        self.add_gui_nodes(self.num_gui_nodes, self.gui_extra_args)
        # The program runs without listening, so none of the framework's
        # listening addresses may stay in its configuration.
        for node in self.gui_nodes:
            path = os.path.join(node.datadir, "quorvalenton.conf")
            with open(path, encoding="utf8") as f:
                lines = [line for line in f.read().splitlines() if not line.startswith(("bind=", "listen="))]
            with open(path, "w", encoding="utf8") as f:
                f.write("\n".join(lines) + "\n")
        self.start_nodes()

    def run_test(self):
        self.gui = self.gui_nodes[0]
        self.display = self.xvfb.display
        self.wait = 60 * self.options.timeout_factor
        self.wait_dialog(title(None))
        # Out of the way of every widget: no tooltip pops up under it.
        self.xvfb.xdotool("mousemove", "--sync", 1279, 1023)

        self.gui.createwallet("sender")
        self.sender = self.gui.wallet("sender")
        self.main = self.wait_title("sender")
        self.mine_to = self.sender.getnewaddress()
        # A second wallet, listed but not shown, to pay to.
        self.gui.createwallet("payee")
        self.payee = self.gui.wallet("payee")
        self.gui.generatetoaddress(110, self.mine_to)

        self.send_from_the_page()

    # -- driving the window ------------------------------------------------
    def keys(self, *keys, window=None):
        """Types `keys` (xdotool key names) into `window`, or into whatever
        has the keyboard (a popped-up menu grabs it)."""
        if window is not None:
            self.xvfb.xdotool("windowfocus", "--sync", window, check=True)
        self.xvfb.xdotool("key", "--clearmodifiers", "--delay", 80, *keys, check=True)

    def type(self, text, window):
        self.xvfb.xdotool("windowfocus", "--sync", window, check=True)
        self.xvfb.xdotool("type", "--clearmodifiers", "--delay", 15, text, check=True)

    def wait_title(self, wallet):
        return self.wait_dialog(title(wallet))

    def wait_dialog(self, name_regex):
        found = []

        def shown():
            found[:] = self.xvfb.windows(name_regex, pid=self.gui.process.pid)
            return len(found) == 1
        wait_until(shown, timeout=self.wait, what="a window titled %r" % name_regex)
        return found[0]

    def program_windows(self):
        return set(self.xvfb.windows(".*", pid=self.gui.process.pid))

    def wait_gone(self, window):
        wait_until(lambda: window not in self.program_windows(), timeout=self.wait,
                   what="window %d to close" % window)

    def capture(self, window):
        """The pixels of `window` as a binary PPM, or None if it is gone."""
        result = subprocess.run(["import", "-display", self.display, "-window", str(window), "ppm:-"],
                                capture_output=True, timeout=60)
        return result.stdout if result.returncode == 0 else None

    def confirm(self, name_regex, keys):
        """Answers the confirmation box titled `name_regex` with `keys` once
        its Yes button is enabled. The button counts down "(3)", "(2)", "(1)"
        a second apart before it takes its plain text: four looks of the box.
        The box is watched until it has shown all four, or has stayed
        unchanged for several ticks (the first looks passed before it was
        found)."""
        box = self.wait_dialog(name_regex)
        seen, last, changed = set(), None, None

        def counted_down():
            nonlocal last, changed
            image = self.capture(box)
            if image is None:
                return False
            if image != last:
                last, changed = image, time.monotonic()
                seen.add(image)
            return len(seen) >= 4 or time.monotonic() - changed > STILL_AFTER_COUNTDOWN
        wait_until(counted_down, timeout=self.wait, interval=0.1, what="the countdown of %r" % name_regex)
        self.screenshot("confirmation")
        self.keys(*keys, window=box)
        self.wait_gone(box)

    def new_pool_entry(self, before):
        found = []

        def appeared():
            found[:] = [t for t in self.gui.getrawmempool() if t not in before]
            return len(found) == 1
        wait_until(appeared, timeout=self.wait, what="one new transaction in the pool")
        return found[0]

    # -- the steps ---------------------------------------------------------
    def send_from_the_page(self):
        self.log("a send from the send page: in gettransaction, replaceable, its address in the book for sending")
        receiver = self.payee.getnewaddress()
        pool = set(self.gui.getrawmempool())
        self.keys("alt+2", window=self.main)
        self.keys("alt+t", window=self.main)
        self.type(receiver, self.main)
        self.keys("alt+l", window=self.main)
        self.type("gui payee", self.main)
        self.keys("alt+m", window=self.main)
        self.type("1.5", self.main)
        self.screenshot("send-page-filled")
        self.keys("alt+e", window=self.main)
        self.confirm("^Confirm send coins$", ["Tab", "space"])

        txid = self.new_pool_entry(pool)
        tx = self.sender.gettransaction(txid)
        assert_equal(tx["amount"], Decimal("-1.5"))
        assert_equal([(d["address"], d["category"], d["amount"]) for d in tx["details"]],
                     [(receiver, "send", Decimal("-1.5"))])
        assert_equal(tx["bip125-replaceable"], "yes")
        assert_equal(self.sender.getaddressesbylabel("gui payee"), {receiver: {"purpose": "send"}})
        return txid


if __name__ == "__main__":
    GuiSendTest().main()
