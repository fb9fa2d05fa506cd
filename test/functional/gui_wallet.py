#!/usr/bin/env python3
"""The graphical program's wallet frame on a virtual display: wallets loaded
and unloaded over RPC add and remove their views (the window title names the
wallet shown, the next wallet takes over when the shown one goes, and the
title names none once the last one goes). Screenshots of each state are kept in the test's directory."""

from test_framework.gui import GuiTestFramework, main_window_title
from test_framework.util import assert_equal


class GuiWalletTest(GuiTestFramework):
    def set_test_params(self):
        self.num_nodes = 0
        self.num_gui_nodes = 1

    def run_test(self):
        gui = self.gui_nodes[0]
        gui.wait_for_main_window()
        self.wait_title(gui, None)
        self.views_follow_loaded_wallets(gui)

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


if __name__ == "__main__":
    GuiWalletTest().main()
