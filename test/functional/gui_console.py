#!/usr/bin/env python3
"""Console lines that carry secrets, typed on a virtual display: four lines
that hand a private key to a command in JSON written with plain double
quotes (the console drops them from an unquoted word, so the argument no
longer parses and its error would repeat it), a misspelt passphrase
command (the node knows no command of that name, so it may carry a
passphrase), and a key or a passphrase glued to its command word or pasted
alone (a word the node does not know, which holds the secret), and a
private or extended private key handed to a known command that takes no
secret (help, setlabel, getblockhash), also glued into a word: a line that
holds the text of a key anywhere is masked as one with a secret, and the
key is masked in the reply that repeats it ("help: unknown command"). A known
command is echoed as its word alone, a word the node does not know not at
all; no reply repeats an argument, and none of the lines enters the
history: the console's whole text, copied with the keyboard, holds neither
the key nor the passphrase, and Up in the input brings back the line typed
before them. The lines with a glued or lone secret are masked while they
are typed: the input copies nothing before Return (a plain line copies
itself)."""

import secrets

from test_framework.gui import GuiTestFramework, main_window_title
from test_framework.util import AssertionFailed, assert_true, wait_until
from test_framework.zode import regtest_wif, regtest_xprv

NODE_WINDOW = "^Node window$"


class GuiConsoleTest(GuiTestFramework):
    def set_test_params(self):
        self.num_nodes = 0
        self.num_gui_nodes = 1

    def run_test(self):
        gui = self.gui_nodes[0]
        self.wait = 60 * self.options.timeout_factor
        gui.createwallet("w")
        self.address = gui.wallet("w").getnewaddress()
        main = self.xvfb.wait_for_window(main_window_title("w"), pid=gui.process.pid, timeout=self.wait)
        key = regtest_wif(secrets.token_bytes(32))
        passphrase = "pass-" + secrets.token_hex(12)
        hidden = " (not shown: the command carries secrets)"
        # Each line, its echo and the end of its reply.
        lines = [
            ('scantxoutset start ["wpkh(%s)"]' % key, "scantxoutset(…)",
             "Error: Error parsing JSON: argument 2" + hidden),
            ('signrawtransactionwithkey 00 ["%s"]' % key, "signrawtransactionwithkey(…)",
             "Error: Error parsing JSON: argument 2" + hidden),
            ('importmulti [{"desc":"wpkh(%s)","timestamp":"now"}]' % key, "importmulti(…)",
             "Error: Error parsing JSON: argument 1" + hidden),
            ('importdescriptors [{"desc":"wpkh(%s)","timestamp":"now"}]' % key, "importdescriptors(…)",
             "Error: Error parsing JSON: argument 1" + hidden),
            ('walletpasphrase "%s" 600' % passphrase, "(…)", "Method not found (code -32601)"),
        ]
        # A secret glued to its command, or alone: masked while typed too.
        glued = [
            ("importprivkey(%s)" % key, "(…)", "Method not found (code -32601)"),
            ("walletpassphrase(%s, 600)" % passphrase, "(…)", "Method not found (code -32601)"),
            ("walletpassphrase%s 600" % passphrase, "(…)", "Method not found (code -32601)"),
            (key, "(…)", "Method not found (code -32601)"),
        ]

        self.xvfb.keys(main, "ctrl+shift+c")
        self.console = self.xvfb.wait_for_window(NODE_WINDOW, pid=gui.process.pid, timeout=self.wait)
        self.xvfb.type_text(self.console, "getblockcount")
        assert_true(self.copy() == "getblockcount", "the input does not copy a plain line: the check cannot see")
        self.xvfb.keys(self.console, "Return")
        for line, _, _ in lines:
            self.type_line(line)
        self.log("a secret glued to its command, or alone, is masked while it is typed")
        for line, _, _ in glued:
            self.xvfb.type_text(self.console, line)
            shown = self.copy()
            assert_true(shown is None, "the input shows %r plainly while it is typed" % shown)
            self.xvfb.keys(self.console, "Return")
        lines += glued
        # A key handed to a known command that takes no secret (help's reply
        # repeats its argument), or glued into any other word: the line is
        # echoed by its command word, the key masked in the reply.
        extended_key = regtest_xprv(secrets.token_bytes(32), secrets.token_bytes(32))
        handed = [
            ("help %s" % key, "help(…)", "help: unknown command: (…)"),
            ("help %s" % extended_key, "help(…)", "help: unknown command: (…)"),
            ('setlabel %s "%s"' % (self.address, key), "setlabel(…)", "null"),
            ("getblockhash %s" % key, "getblockhash(…)", "Error: Error parsing JSON: argument 1" + hidden),
            ("help wpkh(%s)" % key, "help(…)", "help: unknown command: wpkh((…))"),
        ]
        for line, _, _ in handed:
            self.type_line(line)
        lines += handed

        self.log("the console's text: each line echoed by its command word, no argument in a reply")
        self.focus_output()
        expected = ["> getblockcount", "0"]
        for _, echo, reply in lines:
            expected += ["> " + echo, reply]
        text = [None]

        def all_replied():
            # Every line echoed, and a reply after the last.
            text[0] = self.copy()
            shown = (text[0] or "").splitlines()
            echoes = [i for i, l in enumerate(shown) if l.startswith("> ")]
            return len(echoes) == len(expected) // 2 and echoes[-1] < len(shown) - 1
        try:
            wait_until(all_replied, timeout=self.wait, interval=0.5, what="the replies to every line")
        finally:
            self.screenshot("console")
        for name, secret in (("key", key), ("extended key", extended_key), ("passphrase", passphrase)):
            assert_true(secret not in text[0], "the %s is in the console's text:\n%s" % (name, text[0]))
        assert_true(text[0].splitlines()[-len(expected):] == expected,
                    "the console shows:\n%s\nnot the end:\n%s" % (text[0], "\n".join(expected)))

        self.log("the history: Up brings back the line before the secret ones")
        # A printable key typed into the output goes to the input.
        self.xvfb.keys(self.console, "x", "BackSpace", "Up")
        recalled = self.copy()
        assert_true(recalled == "getblockcount", "Up brought back %r, not the line before the secret ones" % recalled)

    def type_line(self, line):
        self.xvfb.type_text(self.console, line)
        self.xvfb.keys(self.console, "Return")

    def copy(self):
        """The text of the widget with the keyboard (Ctrl+A, Ctrl+C), or None
        when it copies nothing (a masked input copies nothing)."""
        return self.xvfb.copy_all(self.console)

    def focus_output(self):
        """Moves the keyboard back from the input to the console's output,
        found by its welcome text."""
        for _ in range(10):
            self.xvfb.keys(self.console, "shift+Tab")
            copied = self.copy()
            if copied is not None and copied.startswith("Welcome to the"):
                return
        raise AssertionFailed("no stop before the input holds the console's output")


if __name__ == "__main__":
    GuiConsoleTest().main()
