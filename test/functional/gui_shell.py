#!/usr/bin/env python3
"""The graphical program's life on a virtual display: help and version,
the early refusals (each a box titled "Quorvalenton Core" and an exit status
of 1; a file where the chain or blocks directory must be among them, and a
-datadir in a link loop, named with its cause), the
platform line in the log, stopping by "stop" and by SIGTERM, a start after a
kill -9 that connects the blocks the coins lost before RPC answers, a
payment URI given with -regtest, and the owner-only hand-over socket."""

import os
import signal
import stat

from test_framework.gui import PACKAGE_NAME, SHUTDOWN_DONE, GuiTestFramework, require_display_tools
from test_framework.util import assert_equal, assert_true, wait_until
from test_framework.zode import TestKey

# Qt's warning when the application object is built on a thread it does not
# take for the main one; such a program cannot quit.
WRONG_MAIN_THREAD = "was not created in the main() thread"
# Blocks mined after the last coins flush, then a kill -9.
BLOCKS_BEFORE_KILL = 20


class GuiShellTest(GuiTestFramework):
    def set_test_params(self):
        self.num_nodes = 0
        self.num_gui_nodes = 1

    def setup_network(self):
        require_display_tools()
        self.add_gui_nodes(self.num_gui_nodes)

    def run_test(self):
        gui = self.gui_nodes[0]
        self.help_and_version(gui)
        self.early_failures(gui)
        self.start_and_stop(gui)
        self.uri_on_regtest(gui)

    def help_and_version(self, gui):
        self.log("help and version print and exit 0 without a window")
        for flag in ("-help", "-h", "-?"):
            ret, out, err = gui.run(flag)
            assert_equal(ret, 0)
            assert_true("Usage:" in out, out[:200])
            assert_true("UI Options:" in out, "no interface options in the help")
            assert_true("  -choosedatadir" in out and "  -resetguisettings" in out)
            assert_true("  -uiplatform" not in out, "-uiplatform only in the debugging help")
        ret, out, _ = gui.run("-help-debug")
        assert_equal(ret, 0)
        assert_true("  -uiplatform" in out, "the debugging help lists -uiplatform")
        ret, out, _ = gui.run("-version")
        assert_equal(ret, 0)
        assert_true(out.startswith(PACKAGE_NAME + " version "), out[:200])
        assert_true("Usage:" not in out)
        # Nothing was started: no chain directory appeared.
        assert_true(not os.path.exists(gui.chaindir), "help created %s" % gui.chaindir)

    def early_failures(self, gui):
        self.log("early failures: a box titled %r, the reason on standard error, exit 1" % PACKAGE_NAME)
        missing = os.path.join(self.tmpdir, "no_such_dir")
        loop = os.path.join(self.tmpdir, "loop")
        os.symlink("loop", loop)
        with open(os.path.join(gui.datadir, "bad.conf"), "w", encoding="utf8") as f:
            f.write("[regtest\n")
        # Files where the chain directory and the blocks directory must be.
        in_the_way = []
        for name in ["regtest", os.path.join("regtest", "blocks")]:
            datadir = os.path.join(self.tmpdir, "file_for_" + os.path.basename(name))
            os.makedirs(os.path.join(datadir, os.path.dirname(name)))
            open(os.path.join(datadir, name), "w", encoding="utf8").close()
            in_the_way.append(("a file in place of " + name, ["-datadir=" + datadir, "-regtest"],
                               'Error: Cannot create directory "%s": a file is in its place' %
                               os.path.join(datadir, name)))
        cases = in_the_way + [
            ("bad option", ["-nosuchoption"], "Error parsing command line arguments: Invalid parameter -nosuchoption"),
            ("bad data directory", ["-datadir=" + missing], 'Specified data directory "%s" does not exist.' % missing),
            ("data directory in a link loop", ["-datadir=" + loop],
             'Error: Specified data directory "%s" cannot be used: Too many levels of symbolic links.' % loop),
            ("bad configuration file", ["-conf=bad.conf"], "Error reading configuration file: "),
            ("two chains", ["-testnet", "-regtest"],
             "Invalid combination of -regtest, -signet, -testnet and -chain. Can use at most one."),
        ]
        for name, args, expected in cases:
            ret, _, err, title = gui.run_answering_box(*args, screenshot=self.screenshot_path(name))
            assert_equal(ret, 1)
            assert_equal(title, PACKAGE_NAME)
            assert_true(expected in err, "%s: %r not in %r" % (name, expected, err))
            assert_true(WRONG_MAIN_THREAD not in err, "%s: %r" % (name, err))

        self.log("an unreadable settings file")
        os.makedirs(gui.chaindir, exist_ok=True)
        settings = os.path.join(gui.chaindir, "settings.json")
        with open(settings, "w", encoding="utf8") as f:
            f.write("{ not json")
        ret, _, err, title = gui.run_answering_box(screenshot=self.screenshot_path("bad settings"))
        assert_equal(ret, 1)
        assert_equal(title, PACKAGE_NAME)
        assert_true("Unable to parse settings file" in err, err)
        assert_true(WRONG_MAIN_THREAD not in err, err)
        os.remove(settings)

    def screenshot_path(self, name):
        directory = os.path.join(self.tmpdir, "screenshots")
        os.makedirs(directory, exist_ok=True)
        return os.path.join(directory, name.replace(" ", "_") + ".png")

    def start_and_stop(self, gui):
        self.log("start: the window shows, the platform is logged, the socket is the user's alone")
        gui.start()
        gui.wait_for_main_window()
        gui.wait_for_debug_log(['GUI: Platform customization: "other"'])
        self.screenshot("running")
        sockets = [os.path.join(gui.tmp, n) for n in os.listdir(gui.tmp) if n.startswith("QuorvalentonQt")]
        sockets = [p for p in sockets if stat.S_ISSOCK(os.lstat(p).st_mode)]
        assert_equal(len(sockets), 1)
        assert_equal(stat.filemode(os.lstat(sockets[0]).st_mode), "srwx------")

        self.log('"stop" exits 0 after the node has shut down')
        gui.stop()
        assert_true(SHUTDOWN_DONE in gui.read_debug_log(), "no %r in the log" % SHUTDOWN_DONE)

        self.log("SIGTERM exits 0 after the node has shut down")
        start = gui.debug_log_size()
        gui.start()
        gui.wait_for_main_window()
        gui.signal(signal.SIGTERM)
        gui.wait_until_stopped(expected_ret=0)
        assert_true(SHUTDOWN_DONE in gui.read_debug_log(start))

        self.log("after a kill -9, start-up connects the blocks the coins lost before RPC answers")
        gui.start()
        height = gui.getblockcount() + BLOCKS_BEFORE_KILL
        gui.generatetoaddress(BLOCKS_BEFORE_KILL, TestKey(gui, "gui_shell key").address)
        gui.kill()
        gui.start(wait=False)
        assert_equal(gui.wait_for_rpc(), height)
        gui.wait_for_main_window()
        gui.stop()

    def uri_on_regtest(self, gui):
        self.log("a payment URI given with -regtest keeps the program on regtest")
        gui.start()
        gui.createwallet("w")
        address = gui.getnewaddress("", "legacy")
        gui.stop()
        uri = "quorvalenton:%s?amount=0.5&label=shell" % address
        start = gui.debug_log_size()
        gui.start(["-regtest", uri])
        assert_equal(gui.getblockchaininfo()["chain"], "regtest")
        gui.wait_for_main_window()
        # Whatever the window makes of the request, the program keeps running.
        wait_until(lambda: "Platform customization" in gui.read_debug_log(start),
                   timeout=60 * self.options.timeout_factor)
        gui.stop()


if __name__ == "__main__":
    GuiShellTest().main()
