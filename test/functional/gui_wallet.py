#!/usr/bin/env python3
"""The graphical program's wallet frame on a virtual display: wallets loaded
and unloaded over RPC add and remove their views (the window title names the
wallet shown, the next wallet takes over when the shown one goes, and the
title names none once the last one goes). The status bar's lock and HD icons
are the shown wallet's: unloading another wallet leaves the status bar as it
was (the tool bar's wallet selector going shows the window took the removal
in). Screenshots of each state are kept in the test's directory."""


from test_framework.gui import GuiTestFramework, main_window_title
from test_framework.rpc_util import op_true_address
from test_framework.util import assert_equal, assert_true, wait_until

# Rows at the window's bottom that hold the status bar.
STATUS_BAR_ROWS = 24


class GuiWalletTest(GuiTestFramework):
    def set_test_params(self):
        self.num_nodes = 0
        self.num_gui_nodes = 1

    def run_test(self):
        gui = self.gui_nodes[0]
        gui.wait_for_main_window()
        self.wait_title(gui, None)
        self.views_follow_loaded_wallets(gui)
        self.icons_stay_when_another_wallet_goes(gui)

    def wait_title(self, gui, wallet):
        return self.xvfb.wait_for_window(main_window_title(wallet), pid=gui.process.pid, timeout=60 * gui.timeout_factor)

    def views_follow_loaded_wallets(self, gui):
        gui.createwallet("alpha")
        self.wait_title(gui, "alpha")
        self.screenshot("alpha-overview")
        # A second wallet is listed but does not take over the window.
        gui.createwallet("beta")
        gui.generatetoaddress(1, gui.rpc.wallet("beta").getnewaddress())
        self.wait_title(gui, "alpha")
        # The shown wallet goes: the other one is shown.
        gui.unloadwallet("alpha")
        self.wait_title(gui, "beta")
        self.screenshot("beta-after-alpha-unloaded")
        gui.unloadwallet("beta")
        self.wait_title(gui, None)
        assert_equal([w for w in gui.listwallets() if w in ("alpha", "beta")], [])
        self.screenshot("no-wallet")

    def icons_stay_when_another_wallet_goes(self, gui):
        self.log("unloading another wallet leaves the shown encrypted wallet's icons in the status bar")
        gui.createwallet("gamma", False, False, "gamma-passphrase")
        main = self.wait_title(gui, "gamma")
        gui.createwallet("delta")
        self.wait_title(gui, "gamma")
        # A recent tip: the status bar holds still.
        gui.generatetoaddress(1, op_true_address(gui))
        # Out of the way of every widget: no tooltip pops up under it.
        self.xvfb.xdotool("mousemove", "--sync", 1279, 1023)
        before = [None]

        def settled():
            previous, before[0] = before[0], self.pixels(main)
            return previous is not None and previous == before[0]
        wait_until(settled, timeout=60 * self.options.timeout_factor, interval=1,
                   what="the window holding still with two wallets")
        self.screenshot("gamma-with-delta")
        width, height, _ = before[0]
        gui.unloadwallet("delta")
        after = [None]

        def selector_gone():
            after[0] = self.pixels(main)
            return after[0][:2] == (width, height) and self.band(after[0], 0, height // 4) != \
                self.band(before[0], 0, height // 4)
        wait_until(selector_gone, timeout=60 * self.options.timeout_factor, interval=0.5,
                   what="the tool bar without the wallet selector")
        self.screenshot("gamma-after-delta-unloaded")
        assert_true(self.band(after[0], height - STATUS_BAR_ROWS, height) ==
                    self.band(before[0], height - STATUS_BAR_ROWS, height),
                    "the status bar changed when another wallet was unloaded")

    def pixels(self, window):
        """The window's pixels: width, height and the RGB bytes, one byte
        each."""
        pixels = self.xvfb.pixels(window)
        assert_true(pixels is not None, "no capture of the window")
        return pixels

    @staticmethod
    def band(pixels, top, bottom):
        """Rows `top` to `bottom` (exclusive) of a capture."""
        width = pixels[0]
        return pixels[2][top * width * 3:bottom * width * 3]


if __name__ == "__main__":
    GuiWalletTest().main()
