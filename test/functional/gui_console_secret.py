#!/usr/bin/env python3
"""A passphrase or a private key typed into the graphical console leaves no
trace in the program's memory. On a virtual display, a wallet is encrypted
and unlocked by typing encryptwallet and walletpassphrase into the node
window's console, key by key, and a descriptor holding a private key is given
to getdescriptorinfo there; a label is set last (lines run in turn, so once
it is set the lines before have run). A core image of the live
quorvalenton-qt taken with gcore (package gdb) then holds no piece of the
passphrase or of the key (any 12 characters of them, as wallet_coredump.py
searches), neither as UTF-8 nor as UTF-16 (Qt's strings): the lines were
masked, echoed as their command words alone and kept out of the history,
while the label typed the same way is found (the search can see). A core
that cannot be made fails the test."""

import os
import secrets
import shutil
import subprocess
import time

from test_framework.gui import GuiTestFramework, main_window_title
from test_framework.node import CORE_LIMIT
from test_framework.util import AssertionFailed, assert_true, wait_until
from test_framework.zode import regtest_wif
from wallet_coredump import count_in_file, pieces

NODE_WINDOW = "^Node window$"


class GuiConsoleSecretTest(GuiTestFramework):
    def set_test_params(self):
        self.num_nodes = 0
        self.num_gui_nodes = 1

    def run_test(self):
        gui = self.gui_nodes[0]
        self.wait = 60 * self.options.timeout_factor
        gui.createwallet("w")
        wallet = gui.wallet("w")
        main = self.xvfb.wait_for_window(main_window_title("w"), pid=gui.process.pid, timeout=self.wait)
        address = wallet.getnewaddress()
        passphrase = "console-" + secrets.token_hex(16)
        key = regtest_wif(secrets.token_bytes(32))
        label = "label-" + secrets.token_hex(16)

        self.log("the passphrase typed into the console: encryptwallet, walletpassphrase; a label too")
        self.xvfb.keys(main, "ctrl+shift+c")
        console = self.xvfb.wait_for_window(NODE_WINDOW, pid=gui.process.pid, timeout=self.wait)
        self.type_line(console, 'encryptwallet "%s"' % passphrase)
        wait_until(lambda: wallet.getwalletinfo().get("unlocked_until") == 0, timeout=self.wait,
                   what="the wallet encrypted from the console")
        self.type_line(console, 'walletpassphrase "%s" 600' % passphrase)
        wait_until(lambda: wallet.getwalletinfo()["unlocked_until"] > 0, timeout=self.wait,
                   what="the wallet unlocked from the console")
        self.log("a descriptor with a private key typed into the console: getdescriptorinfo")
        self.type_line(console, 'getdescriptorinfo "wpkh(%s)"' % key)
        self.type_line(console, 'setlabel %s "%s"' % (address, label))
        wait_until(lambda: wallet.getaddressinfo(address)["labels"] == [label], timeout=self.wait,
                   what="the label set from the console")
        self.screenshot("console")

        core = self.gcore(gui)
        try:
            self.check_core(core, {"passphrase": passphrase, "key": key}, label)
        finally:
            # Cores are large: none is kept (the debug log is).
            os.remove(core)

    def type_line(self, console, line):
        self.xvfb.type_text(console, line)
        self.xvfb.keys(console, "Return")

    def gcore(self, gui):
        tool = shutil.which("gcore")
        if tool is None:
            raise AssertionFailed("gcore (package gdb) is not installed (run contrib/install_deps.sh)")
        prefix = os.path.join(self.tmpdir, "gcore")
        started = time.monotonic()
        made = subprocess.run([tool, "-o", prefix, str(gui.process.pid)], capture_output=True, text=True,
                              timeout=600 * self.options.timeout_factor)
        path = "%s.%d" % (prefix, gui.process.pid)
        if made.returncode != 0 or not os.path.isfile(path):
            raise AssertionFailed("gcore could not dump the program: %s" % made.stderr.strip()[-2000:])
        self.log("gcore took %.1f s" % (time.monotonic() - started))
        return path

    def check_core(self, core, secret_texts, label):
        stat = os.stat(core)
        assert_true(stat.st_size < CORE_LIMIT, "the core was cut off at %d bytes" % CORE_LIMIT)
        encodings = ("utf-8", "utf-16-le")
        needles = {("label", encoding): label.encode(encoding) for encoding in encodings}
        for name, text in secret_texts.items():
            for piece in pieces(text):
                for encoding in encodings:
                    needles[(name, piece, encoding)] = piece.encode(encoding)
        found = count_in_file(core, needles)
        left = {(name, encoding): sum(n for key, n in found.items() if key[0] == name and key[-1] == encoding)
                for name in secret_texts for encoding in encodings}
        self.log("core of %d MiB: label found %d times (UTF-8) and %d times (UTF-16); pieces of secrets: %s"
                 % (stat.st_size >> 20, found[("label", "utf-8")], found[("label", "utf-16-le")], left))
        assert_true(found[("label", "utf-8")] + found[("label", "utf-16-le")] > 0,
                    "the label is not in the core: the search cannot see")
        for (name, encoding), count in left.items():
            assert_true(count == 0, "pieces of the %s are in the core %d times (%s)" % (name, count, encoding))

if __name__ == "__main__":
    GuiConsoleSecretTest().main()
