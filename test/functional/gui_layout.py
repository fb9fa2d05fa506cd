#!/usr/bin/env python3
"""The pages at the program's default size on a 1280 x 1024 screen: the
window is no wider than the screen on any page, also with the send page's
fee section open, and the receive page's amount shows the whole amount
typed ("1.5", copied back from the field); a wallet opened from the File
menu is the one the window then shows. Screenshots of the receive page
with the amount typed and of the send page with its fee section open are
kept with the test's screenshots."""

import os
import re
import time

from test_framework.gui import GuiTestFramework, main_window_title, offered_clipboard
from test_framework.util import AssertionFailed, assert_true, wait_until

NOTHING = "(nothing copied)"
SCREEN_WIDTH = 1280
PAGES = {"send": "alt+2", "overview": "alt+1", "receive": "alt+3", "transactions": "alt+4"}


class GuiLayoutTest(GuiTestFramework):
    def set_test_params(self):
        self.num_nodes = 0
        self.num_gui_nodes = 1

    def setup_network(self):
        self.ensure_display()
        gui = self.add_gui_nodes(1, [["-listen=0"]])[0]
        # The fee section starts open, as the program keeps it once opened.
        settings = os.path.join(gui.config_home, "Quorvalenton", "Quorvalenton-Qt-regtest.conf")
        os.makedirs(os.path.dirname(settings), exist_ok=True)
        with open(settings, "w", encoding="utf8") as f:
            f.write("[General]\nfFeeSectionMinimized=false\n")
        self.start_nodes()

    def run_test(self):
        gui = self.gui_nodes[0]
        self.wait = 60 * self.options.timeout_factor
        self.xvfb.xdotool("mousemove", "--sync", SCREEN_WIDTH - 1, 1023)
        gui.createwallet("w")
        wallet = gui.wallet("w")
        self.main = self.xvfb.wait_for_window(main_window_title("w"), pid=gui.process.pid, timeout=self.wait)
        gui.generatetoaddress(2, wallet.getnewaddress())

        self.log("no page makes the window wider than the screen")
        for name, keys in PAGES.items():
            self.xvfb.keys(self.main, keys)
            if name == "send":
                self.shot("send")
            self.check_width(name)

        self.log("the receive page's amount shows the whole amount typed")
        self.xvfb.keys(self.main, PAGES["receive"], "alt+a")
        self.xvfb.type_text(self.main, "1.5")
        assert_true(self.copy_focused() == "1.5", "the receive page's amount field does not hold 1.5")
        self.shot("receive")

        self.log("File > Open Wallet > another wallet: the window shows the wallet opened")
        gui.createwallet("other")
        gui.unloadwallet("other")
        self.xvfb.keys(self.main, "alt+f")
        # The menu and its submenu take a moment to pop up; "other" is the
        # only wallet the submenu offers (the one shown is open already).
        for key in ("Down", "Right", "Return"):
            time.sleep(0.5)
            self.xvfb.keys_to_grab(key)
        wait_until(lambda: "other" in gui.listwallets(), timeout=self.wait, what="the wallet opened")
        wait_until(lambda: re.match(main_window_title("other"), self.xvfb.window_name(self.main)), timeout=self.wait,
                   what="the window on the wallet opened")

    def check_width(self, page):
        """The window lies within the screen's width on `page`."""
        geometry = {}

        def settled():
            out = self.xvfb.xdotool("getwindowgeometry", "--shell", self.main, check=True).stdout
            geometry.update(line.split("=", 1) for line in out.split())
            return "WIDTH" in geometry and "X" in geometry
        wait_until(settled, timeout=self.wait, what="the window's geometry")
        left, width = int(geometry["X"]), int(geometry["WIDTH"])
        self.log("the %s page: the window spans x %d to %d" % (page, left, left + width))
        assert_true(0 <= left and left + width <= SCREEN_WIDTH,
                    "on the %s page the window spans x %d to %d, past the %d-pixel screen"
                    % (page, left, left + width, SCREEN_WIDTH))

    def copy_focused(self):
        copied = [None]
        with offered_clipboard(self.xvfb.display, NOTHING):
            self.xvfb.keys(self.main, "ctrl+a", "ctrl+c")
            try:
                wait_until(lambda: self.xvfb.clipboard_text() != NOTHING, timeout=1.5, interval=0.1)
                copied[0] = self.xvfb.clipboard_text()
            except AssertionFailed:
                pass
        return copied[0]

    def shot(self, name):
        # The sync overlay slides away once the tip is recent: its slide
        # (0.3 s) is over.
        time.sleep(1)
        assert_true(self.screenshot(name) is not None, "no screenshot of the %s page" % name)


if __name__ == "__main__":
    GuiLayoutTest().main()
