#!/usr/bin/env python3
"""The pages at the program's default size on a 1280 x 1024 screen: the
window is no wider than the screen on any page, also with the send page's
fee section open, where the window's bottom edge stays on the screen and
the first recipient's amount field is wholly shown in its scrolled area
(not cut off behind a scroll bar), and the receive page's amount shows the whole amount
typed ("1.5", copied back from the field); the payment request of a
111-character message, to a bech32 and to a stealth address, opens a dialog
that lies within the screen (its URI, with no blank to wrap at, wraps), with
its QR code in the middle (the stealth address's URI is too long for a code:
a shorter message gives one); a wallet opened from the File menu is the one
the window then shows. Screenshots of the
receive page with the amount typed, of the send page with its fee section
open and of each request dialog are kept with the test's screenshots."""

import os
import re
import time

from test_framework.gui import GuiTestFramework, main_window_title
from test_framework.util import assert_true, wait_until

SCREEN_WIDTH = 1280
SCREEN_HEIGHT = 1024
PAGES = {"send": "alt+2", "overview": "alt+1", "receive": "alt+3", "transactions": "alt+4"}
# A request's message: 111 characters, its blanks "%20" in the URI.
MESSAGE = ("Invoice 2024-117 for the quarterly maintenance of the north wing heating system, parts and labour "
           "incl extra te")
# The receive page's tab stops from the amount to "Generate ZODE address".
AMOUNT_TO_ZODE = 3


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

        self.log("the send page, fee section open: the first recipient's amount is wholly shown")
        self.xvfb.keys(self.main, PAGES["send"])
        self.check_bottom()
        self.check_amount_shown()

        self.log("the receive page's amount shows the whole amount typed")
        self.xvfb.keys(self.main, PAGES["receive"], "alt+a")
        self.xvfb.type_text(self.main, "1.5")
        assert_true(self.copy_focused() == "1.5", "the receive page's amount field does not hold 1.5")
        self.shot("receive")

        self.log("the payment request of a long message: its dialog lies within the screen, its code in the middle")
        # The page keeps the kind of address chosen: "Generate ZODE address"
        # is checked once, for the stealth requests that follow.
        # Escape clears the amount typed above.
        self.xvfb.keys(self.main, PAGES["receive"], "alt+m", "Escape")
        self.request_dialog("bech32", MESSAGE, True)
        self.xvfb.keys(self.main, PAGES["receive"], "alt+a", *(["Tab"] * AMOUNT_TO_ZODE), "space")
        self.request_dialog("stealth", MESSAGE, False)
        self.request_dialog("stealth", MESSAGE[:60], True)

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

    def request_dialog(self, kind, message, coded):
        """Makes a request of `message` to a new address of `kind` on the
        receive page and checks its dialog: within the screen and, when
        `coded`, the code's dark pixels centred in it (the code, 300 pixels
        high, is all there is in the rows checked)."""
        pid = self.gui_nodes[0].process.pid
        self.xvfb.keys(self.main, PAGES["receive"], "alt+m")
        self.xvfb.type_text(self.main, message)
        self.xvfb.keys(self.main, "alt+c")
        prefix = {"bech32": "rqrv1", "stealth": "tzode1"}[kind]
        dialog = self.xvfb.wait_for_window("^Request payment to %s" % prefix, pid=pid, timeout=self.wait)
        time.sleep(1)
        self.shot("request-%s-%d" % (kind, len(message)))
        geometry = self.geometry(dialog)
        left, top = geometry["X"], geometry["Y"]
        right, bottom = left + geometry["WIDTH"], top + geometry["HEIGHT"]
        self.log("the %s request's dialog spans x %d to %d, y %d to %d" % (kind, left, right, top, bottom))
        assert_true(0 <= left and right <= SCREEN_WIDTH and 0 <= top and bottom <= SCREEN_HEIGHT,
                    "the %s request's dialog spans x %d to %d, y %d to %d, past the %dx%d screen"
                    % (kind, left, right, top, bottom, SCREEN_WIDTH, SCREEN_HEIGHT))
        if coded:
            width, height, data = self.pixels(dialog)
            dark = [x for y in range(20, min(height, 290)) for x in range(width)
                    if max(data[3 * (y * width + x):3 * (y * width + x) + 3]) < 64]
            assert_true(dark, "no code at the top of the %s request's dialog" % kind)
            middle = (min(dark) + max(dark) + 1) / 2
            self.log("the %s request's code spans x %d to %d of %d" % (kind, min(dark), max(dark), width))
            assert_true(abs(middle - width / 2) <= 2, "the %s request's code is centred at x %.1f of a dialog %d wide"
                        % (kind, middle, width))
        self.xvfb.close_window(dialog)
        wait_until(lambda: not self.xvfb.windows("^Request payment to ", pid=pid), timeout=self.wait,
                   what="the request dialog closed")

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

    def geometry(self, window=None):
        geometry = {}

        def settled():
            out = self.xvfb.xdotool("getwindowgeometry", "--shell", window or self.main, check=True).stdout
            geometry.update(line.split("=", 1) for line in out.split())
            return all(key in geometry for key in ("X", "Y", "WIDTH", "HEIGHT"))
        wait_until(settled, timeout=self.wait, what="the window's geometry")
        return {key: int(geometry[key]) for key in ("X", "Y", "WIDTH", "HEIGHT")}

    def check_bottom(self):
        """The window's bottom edge lies on the screen."""
        geometry = self.geometry()
        top, bottom = geometry["Y"], geometry["Y"] + geometry["HEIGHT"]
        self.log("the send page: the window spans y %d to %d" % (top, bottom))
        assert_true(0 <= top and bottom <= SCREEN_HEIGHT,
                    "on the send page the window spans y %d to %d, past the %d-pixel screen"
                    % (top, bottom, SCREEN_HEIGHT))

    def check_amount_shown(self):
        """The first recipient's amount field is drawn whole: the frame the
        field draws when it takes the keyboard has its top and its bottom
        edge on the window. The frame is what changes when the keyboard
        goes from the address ("Pay To", alt+t) to the amount (alt+m); the
        rows that change make two bands, the address's and, below it, the
        amount's. A field cut off at the scrolled area's lower edge shows
        only its frame's top edge and sides; a whole one, a bottom edge as
        long as its top one."""
        def band_edges():
            self.xvfb.keys(self.main, "alt+t")
            time.sleep(0.5)
            on_address = self.pixels()
            self.xvfb.keys(self.main, "alt+m")
            time.sleep(0.5)
            on_amount = self.pixels()
            assert_true(on_address[:2] == on_amount[:2], "the window changed size between two captures")
            width, height = on_address[:2]
            changed = {}
            for y in range(height):
                row = slice(y * width * 3, (y + 1) * width * 3)
                a, b = on_address[2][row], on_amount[2][row]
                if a != b:
                    changed[y] = sum(1 for x in range(width) if a[3 * x:3 * x + 3] != b[3 * x:3 * x + 3])
            bands = []
            for y in sorted(changed):
                if bands and y - bands[-1][-1] <= 2:
                    bands[-1].append(y)
                else:
                    bands.append([y])
            return bands, changed
        bands, changed = band_edges()
        self.log("rows that change as the keyboard goes from the address to the amount: %s"
                 % ", ".join("%d-%d" % (band[0], band[-1]) for band in bands))
        assert_true(len(bands) == 2, "the keyboard going from the address to the amount changes %d bands of rows,"
                    " not the address's and the amount's" % len(bands))
        amount = bands[1]
        top, bottom = changed[amount[0]], changed[amount[-1]]
        self.log("the amount's frame: rows %d to %d, %d pixels changed in its top row, %d in its bottom one"
                 % (amount[0], amount[-1], top, bottom))
        assert_true(bottom * 2 >= top,
                    "the first recipient's amount field is cut off: its frame's top row (y %d) changes %d pixels,"
                    " its lowest row shown (y %d) only %d" % (amount[0], top, amount[-1], bottom))

    def pixels(self, window=None):
        """The window's pixels: width, height and the RGB bytes, one byte
        each."""
        pixels = self.xvfb.pixels(window or self.main)
        assert_true(pixels is not None, "no capture of the window")
        return pixels

    def copy_focused(self):
        return self.xvfb.copy_all(self.main)

    def shot(self, name):
        # The sync overlay slides away once the tip is recent: its slide
        # (0.3 s) is over.
        time.sleep(1)
        assert_true(self.screenshot(name) is not None, "no screenshot of the %s page" % name)


if __name__ == "__main__":
    GuiLayoutTest().main()
