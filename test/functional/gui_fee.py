#!/usr/bin/env python3
"""The send page's custom fee on a virtual display: a fee per kilobyte typed
below the least the wallet pays is kept as typed when the keyboard leaves
the field, never raised to that least, and the field is marked (its red
background); a send then says why it does not go (a box, no confirmation)
and sends nothing.

The fee section starts opened, on the custom fee, from the settings the
program keeps; the custom fee field is found by its distinctive starting
value: each stop of the page's tab order is copied until the field's text
comes back."""

import os

from test_framework.gui import PACKAGE_NAME, GuiTestFramework, main_window_title, offered_clipboard
from test_framework.util import AssertionFailed, assert_equal, assert_true, wait_until

# The custom fee the program starts with, per kilobyte: 0.00123456 QRV.
START_FEE = 123456
START_TEXT = "0.00123456"
# A tenth of the least fee rate the wallet pays (0.0001 QRV per kilobyte).
TYPED = "0.00001"
KEPT = "0.00001000"
# The amount field's invalid mark, and the least count of its pixels that
# makes a marked field (the field is far bigger).
MARK = bytes([0xff, 0xb6, 0xb6])
MARK_PIXELS = 500


class GuiFeeTest(GuiTestFramework):
    def set_test_params(self):
        self.num_nodes = 0
        self.num_gui_nodes = 1

    def setup_network(self):
        self.ensure_display()
        gui = self.add_gui_nodes(1, [["-listen=0"]])[0]
        settings = os.path.join(gui.config_home, "Quorvalenton", "Quorvalenton-Qt-regtest.conf")
        os.makedirs(os.path.dirname(settings), exist_ok=True)
        with open(settings, "w", encoding="utf8") as f:
            f.write("[General]\nfFeeSectionMinimized=false\nnFeeRadio=1\nnTransactionFee=%d\n" % START_FEE)
        self.start_nodes()

    def run_test(self):
        self.gui = self.gui_nodes[0]
        self.wait = 60 * self.options.timeout_factor
        self.xvfb.xdotool("mousemove", "--sync", 1279, 1023)
        self.gui.createwallet("w")
        self.wallet = self.gui.wallet("w")
        self.main = self.xvfb.wait_for_window(main_window_title("w"), pid=self.gui.process.pid, timeout=self.wait)
        self.gui.generatetoaddress(101, self.wallet.getnewaddress())
        self.receiver = self.wallet.getnewaddress()

        self.xvfb.keys(self.main, "alt+2")
        self.focus_custom_fee()
        self.fee_below_the_least_is_kept_and_not_sent()

    def copy_focused(self):
        """The text of the field with the keyboard (Ctrl+A, Ctrl+C), or None
        where nothing is copied."""
        copied = [None]
        with offered_clipboard(self.xvfb.display, "(nothing copied)"):
            self.xvfb.keys(self.main, "ctrl+a", "ctrl+c")
            try:
                wait_until(lambda: self.xvfb.clipboard_text() != "(nothing copied)", timeout=1.5, interval=0.1)
                copied[0] = self.xvfb.clipboard_text()
            except AssertionFailed:
                pass
        return copied[0]

    def focus_custom_fee(self):
        """Gives the keyboard to the custom fee field, found by the fee the
        program started with."""
        for _ in range(40):
            self.xvfb.keys(self.main, "Tab")
            if self.copy_focused() == START_TEXT:
                return
        raise AssertionFailed("no stop of the send page's tab order holds the custom fee %s" % START_TEXT)

    def marked(self):
        """Whether the window shows the invalid mark: a field's background
        in its colour (many pixels, not a stray one of some other shading)."""
        image = self.xvfb.capture(self.main)
        if image is None:
            return False
        # A binary PPM: "P6", width, height, the largest value, each
        # followed by one blank, then the pixels: red, green, blue, in one
        # byte each, or in two (most significant first) when the largest
        # value is above 255.
        fields = image.split(maxsplit=4)
        assert_equal(fields[0], b"P6")
        width = 2 if int(fields[3]) > 255 else 1
        pixels = fields[4]
        step = 3 * width
        count = sum(1 for i in range(0, len(pixels) - step + 1, step) if pixels[i:i + step:width] == MARK)
        return count > MARK_PIXELS

    def fee_below_the_least_is_kept_and_not_sent(self):
        self.log("a custom fee below the least is kept as typed and marked")
        assert_true(not self.marked(), "a field is marked before anything was typed")
        self.xvfb.keys(self.main, "ctrl+a")
        self.xvfb.type_text(self.main, TYPED)
        # The keyboard leaves the field, and comes back to read it.
        self.xvfb.keys(self.main, "Tab", "shift+Tab")
        assert_equal(self.copy_focused(), KEPT)
        wait_until(self.marked, timeout=self.wait, what="the custom fee field marked")
        self.screenshot("custom-fee-marked")

        self.log("a send at that fee says why it does not go, and sends nothing")
        before = set(self.xvfb.windows(".*", pid=self.gui.process.pid))
        self.xvfb.keys(self.main, "alt+t")
        self.xvfb.type_text(self.main, self.receiver)
        self.xvfb.keys(self.main, "alt+m")
        self.xvfb.type_text(self.main, "1.5")
        self.xvfb.keys(self.main, "alt+e")
        box = self.xvfb.wait_for_window("^%s - Send Coins$" % PACKAGE_NAME, pid=self.gui.process.pid,
                                        timeout=self.wait)
        assert_equal(self.xvfb.windows("^Confirm send coins$", pid=self.gui.process.pid), [])
        self.screenshot("custom-fee-refused")
        self.xvfb.keys(box, "Return")
        wait_until(lambda: set(self.xvfb.windows(".*", pid=self.gui.process.pid)) <= before, timeout=self.wait,
                   what="the box closed")
        assert_equal(self.gui.getrawmempool(), [])
        assert_equal([t for t in self.wallet.listtransactions("*", 1000) if t["category"] == "send"], [])

        # Still as typed, and marked.
        assert_true(self.marked(), "the custom fee field lost its mark")

if __name__ == "__main__":
    GuiFeeTest().main()
