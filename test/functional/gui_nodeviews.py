#!/usr/bin/env python3
"""The graphical program's node side on a virtual display: it syncs from a
quorvalentond peer to the same height (the node window's four tabs are
photographed on the way), a prune size stored in the interface settings
turns pruning on while "-prune=0" on the command line wins over it,
-resetguisettings first backs the interface settings up to
"guisettings.ini.bak" in the chain's data directory, and with
-choosedatadir the folder typed into the chooser is created, stored as
"strDataDir" and used by the node."""

import configparser
import os

from test_framework.gui import GuiTestFramework
from test_framework.util import assert_equal, assert_true, wait_until
from test_framework.zode import TestKey

BLOCKS = 30
# Where Qt keeps the interface settings of regtest: organization
# "Quorvalenton", application "Quorvalenton-Qt-regtest", INI text.
SETTINGS = os.path.join("Quorvalenton", "Quorvalenton-Qt-regtest.conf")
# The chooser runs before the chain is known: its choice is kept in the
# store shared by every chain.
CHOOSER_SETTINGS = os.path.join("Quorvalenton", "Quorvalenton-Qt.conf")
# The node window's tabs, by the window's shortcuts.
TABS = (("information", "ctrl+i"), ("console", "ctrl+t"), ("traffic", "ctrl+n"), ("peers", "ctrl+p"))
# In the data-directory chooser, from the first focus (the default folder's
# button): the custom folder's button, the folder's text, all of it selected.
CHOOSER_KEYS = ("Down", "Tab", "ctrl+a")


class GuiNodeViewsTest(GuiTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.num_gui_nodes = 1

    def run_test(self):
        daemon, gui = self.nodes[0], self.gui_nodes[0]
        self.sync_from_peer(daemon, gui)
        self.reset_keeps_a_backup(gui)
        self.stored_prune(gui)
        self.choose_data_dir()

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

    def choose_data_dir(self):
        self.log("-choosedatadir: the folder typed into the chooser is created, stored and used")
        # A program of its own: a fresh interface settings store, and no
        # -datadir (which would skip the chooser). Its ports come from its
        # configuration file, named by an absolute path.
        gui = self.add_gui_nodes(1)[0]
        conf = os.path.join(gui.datadir, "quorvalenton.conf")
        chosen = os.path.join(self.tmpdir, "chosen", "data")
        assert_true(not os.path.exists(os.path.dirname(chosen)))
        gui.args = lambda extra_args=None: [gui.binary, "-regtest", "-choosedatadir", "-splash=0", "-conf=" + conf]
        gui.chaindir = os.path.join(chosen, "regtest")
        gui.start(wait=False)
        dialog = gui.xvfb.wait_for_window("^Welcome$", pid=gui.process.pid,
                                          timeout=60 * self.options.timeout_factor)
        self.screenshot("chooser")
        # The default folder is offered first: pick "Use a custom data
        # directory", then replace the folder's text, then OK.
        for keys in CHOOSER_KEYS:
            gui.xvfb.press(dialog, keys)
        gui.xvfb.xdotool("type", "--delay", "20", chosen, check=True)
        self.screenshot("chooser-typed")
        gui.xvfb.press(dialog, "Return")
        gui.wait_for_rpc()
        gui.wait_for_main_window()

        assert_true(os.path.isdir(chosen), "no %s" % chosen)
        assert_true(os.path.isdir(os.path.join(chosen, "wallets")))
        assert_true(os.path.exists(os.path.join(chosen, "regtest", "debug.log")), "the node did not use the folder")
        stored = configparser.ConfigParser()
        stored.optionxform = str
        stored.read(os.path.join(gui.config_home, CHOOSER_SETTINGS), encoding="utf8")
        assert_equal(stored.get("General", "strDataDir"), chosen)
        assert_equal(stored.get("General", "fReset"), "false")
        assert_equal(gui.getblockcount(), 0)
        gui.stop()


if __name__ == "__main__":
    GuiNodeViewsTest().main()
