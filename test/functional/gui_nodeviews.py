#!/usr/bin/env python3
"""The graphical program's node side on a virtual display: it syncs from a
quorvalentond peer to the same height (the node window's four tabs are
photographed on the way), a prune size stored in the interface settings
turns pruning on while "-prune=0" on the command line wins over it, and
-resetguisettings first backs the interface settings up to
"guisettings.ini.bak" in the chain's data directory."""

import configparser
import os

from test_framework.gui import GuiTestFramework, require_display_tools
from test_framework.util import assert_equal, assert_true, wait_until
from test_framework.zode import TestKey

BLOCKS = 30
# Where Qt keeps the interface settings of regtest: organization
# "Quorvalenton", application "Quorvalenton-Qt-regtest", INI text.
SETTINGS = os.path.join("Quorvalenton", "Quorvalenton-Qt-regtest.conf")
# The node window's tabs, by the window's shortcuts.
TABS = (("information", "ctrl+i"), ("console", "ctrl+t"), ("traffic", "ctrl+n"), ("peers", "ctrl+p"))


class GuiNodeViewsTest(GuiTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.num_gui_nodes = 1

    def setup_network(self):
        require_display_tools()
        super().setup_network()

    def run_test(self):
        daemon, gui = self.nodes[0], self.gui_nodes[0]
        self.sync_from_peer(daemon, gui)
        self.reset_keeps_a_backup(gui)
        self.stored_prune(gui)

    def settings_path(self, gui):
        return os.path.join(gui.config_home, SETTINGS)

    def store(self, gui, values):
        """Writes interface settings while the program is stopped."""
        path = self.settings_path(gui)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        config = configparser.ConfigParser()
        config.optionxform = str  # keys are case-sensitive
        if os.path.exists(path):
            config.read(path, encoding="utf8")
        if not config.has_section("General"):
            config.add_section("General")
        for key, value in values.items():
            config.set("General", key, value)
        with open(path, "w", encoding="utf8") as f:
            config.write(f, space_around_delimiters=False)

    def sync_from_peer(self, daemon, gui):
        self.log("the program syncs from a quorvalentond peer")
        key = TestKey(daemon, "gui_nodeviews key")
        daemon.generatetoaddress(BLOCKS, key.address)
        window = gui.wait_for_main_window()
        self.sync_blocks()  # the framework connected the two
        assert_equal(gui.getblockcount(), daemon.getblockcount())
        assert_equal(gui.getblockcount(), BLOCKS)

        # The node window's tabs, for whoever reads a failure.
        for name, keys in TABS:
            gui.xvfb.press(window, keys)
            self.screenshot("node-window-" + name)
        gui.stop()

    def reset_keeps_a_backup(self, gui):
        self.log("-resetguisettings backs the settings up to guisettings.ini.bak first")
        self.store(gui, {"nDisplayUnit": "2", "fMinimizeOnClose": "true"})
        backup = os.path.join(gui.chaindir, "guisettings.ini.bak")
        assert_true(not os.path.exists(backup))
        gui.start(["-resetguisettings"])
        gui.wait_for_main_window()
        assert_true(os.path.exists(backup), "no %s" % backup)
        saved = configparser.ConfigParser()
        saved.optionxform = str
        saved.read(backup, encoding="utf8")
        assert_equal(saved.get("General", "nDisplayUnit"), "2")
        assert_equal(saved.get("General", "fMinimizeOnClose"), "true")
        gui.stop()
        current = configparser.ConfigParser()
        current.optionxform = str
        current.read(self.settings_path(gui), encoding="utf8")
        assert_equal(current.get("General", "nDisplayUnit"), "0")

    def stored_prune(self, gui):
        self.log('a stored prune size prunes, "-prune=0" on the command line wins')
        self.store(gui, {"bPrune": "true", "nPruneSize": "2"})
        gui.start(["-prune=0"])
        assert_equal(gui.getblockchaininfo()["pruned"], False)
        gui.stop()

        gui.start()
        info = gui.getblockchaininfo()
        assert_equal(info["pruned"], True)
        # 2 GB in MiB: python3 -c "print(2*10**9//1048576*1024*1024)" gives 1999634432 bytes.
        assert_equal(info.get("prune_target_size"), 1999634432)
        wait_until(lambda: gui.getblockcount() == BLOCKS, timeout=60 * self.options.timeout_factor)
        gui.stop()


if __name__ == "__main__":
    GuiNodeViewsTest().main()
