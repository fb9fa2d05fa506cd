#!/usr/bin/env python3
"""Spending through the graphical program's window on a virtual display,
driven by its keyboard shortcuts and checked over the program's own RPC: a
send from the send page lands in `gettransaction`, replaceable under
-walletrbf=1, and its address enters the address book with purpose "send";
a message signed in the Sign Message dialog and copied by its button passes
`verifymessage`; a wallet without private keys drafts an unsigned PSBT onto
the clipboard, another wallet signs it over RPC, and the signed PSBT, loaded
back from the clipboard through the File menu, is broadcast by the PSBT
dialog into the pool. The confirmation's delayed Yes button is waited for by
watching the box count down. Screenshots of the page and the boxes are kept
in the test's directory when it fails."""

from decimal import Decimal

from test_framework.gui import GuiTestFramework, clipboard_owner, main_window_title, offered_clipboard
from test_framework.util import assert_equal, assert_true, wait_until


class GuiSendTest(GuiTestFramework):
    def set_test_params(self):
        self.num_nodes = 0
        self.num_gui_nodes = 1
        self.gui_extra_args = [["-listen=0", "-walletrbf=1"]]

    def run_test(self):
        self.gui = self.gui_nodes[0]
        self.display = self.xvfb.display
        self.wait = 60 * self.options.timeout_factor
        self.wait_dialog(main_window_title(None))
        # Out of the way of every widget: no tooltip pops up under it.
        self.xvfb.xdotool("mousemove", "--sync", 1279, 1023)

        self.gui.createwallet("sender")
        self.sender = self.gui.wallet("sender")
        self.main = self.wait_title("sender")
        self.mine_to = self.sender.getnewaddress()
        # A second wallet, listed but not shown, to pay to.
        self.gui.createwallet("payee")
        self.payee = self.gui.wallet("payee")
        self.gui.generatetoaddress(110, self.mine_to)

        self.send_from_the_page()
        self.signature_from_the_dialog()
        self.keyless_psbt_round_trip()

    # -- driving the window ------------------------------------------------
    def keys(self, *keys, window=None):
        """Types `keys` (xdotool key names) into `window`, or into whatever
        has the keyboard (a popped-up menu grabs it)."""
        if window is not None:
            self.xvfb.xdotool("windowfocus", "--sync", window, check=True)
        self.xvfb.xdotool("key", "--clearmodifiers", "--delay", 80, *keys, check=True)

    def type(self, text, window):
        self.xvfb.xdotool("windowfocus", "--sync", window, check=True)
        self.xvfb.xdotool("type", "--clearmodifiers", "--delay", 15, text, check=True)

    def wait_title(self, wallet):
        return self.wait_dialog(main_window_title(wallet))

    def wait_dialog(self, name_regex):
        found = []

        def shown():
            found[:] = self.xvfb.windows(name_regex, pid=self.gui.process.pid)
            return len(found) == 1
        wait_until(shown, timeout=self.wait, what="a window titled %r" % name_regex)
        return found[0]

    def program_windows(self):
        return set(self.xvfb.windows(".*", pid=self.gui.process.pid))

    def wait_gone(self, window):
        wait_until(lambda: window not in self.program_windows(), timeout=self.wait,
                   what="window %d to close" % window)

    def new_window(self, before):
        """The one program window shown that is not in `before` (for boxes
        without a title of their own)."""
        found = []

        def shown():
            found[:] = sorted(self.program_windows() - before)
            return len(found) == 1
        wait_until(shown, timeout=self.wait, what="one new window")
        return found[0]

    def close(self, window):
        self.keys("Escape", window=window)
        self.wait_gone(window)

    def load_psbt_from_clipboard(self):
        """Opens the PSBT dialog on the clipboard's PSBT from the File menu.
        "Load PSBT from clipboard..." has no mnemonic: the menu opens on its
        first item, Up wraps round to the last one (Exit), and the item
        sought is the one above it."""
        self.keys("alt+f", "Up", "Up", "Return", window=self.main)
        return self.wait_dialog("^PSBT Operations$")

    def psbt_txid(self, psbt):
        return self.gui.decodepsbt(psbt)["tx"]["txid"]

    # -- the steps ---------------------------------------------------------
    def send_from_the_page(self):
        self.log("a send from the send page: in gettransaction, replaceable, its address in the book for sending")
        receiver = self.payee.getnewaddress()
        pool = set(self.gui.getrawmempool())
        self.keys("alt+2", window=self.main)
        self.keys("alt+t", window=self.main)
        self.type(receiver, self.main)
        self.keys("alt+l", window=self.main)
        self.type("gui payee", self.main)
        self.keys("alt+m", window=self.main)
        self.type("1.5", self.main)
        self.screenshot("send-page-filled")
        self.keys("alt+e", window=self.main)
        self.answer_after_countdown(self.gui, "^Confirm send coins$", ["Tab", "space"])

        txid = self.new_pool_entry(self.gui, pool)
        tx = self.sender.gettransaction(txid)
        assert_equal(tx["amount"], Decimal("-1.5"))
        assert_equal([(d["address"], d["category"], d["amount"]) for d in tx["details"]],
                     [(receiver, "send", Decimal("-1.5"))])
        assert_equal(tx["bip125-replaceable"], "yes")
        assert_equal(self.sender.getaddressesbylabel("gui payee"), {receiver: {"purpose": "send"}})
        return txid

    def signature_from_the_dialog(self):
        self.log("a message signed in the Sign Message dialog and copied by its button passes verifymessage")
        address = self.sender.getnewaddress("", "legacy")
        message = "signed in the window"
        self.keys("alt+f", "m", window=self.main)
        dialog = self.wait_dialog("^Signatures - Sign / Verify a Message$")
        # The tab bar has the focus first; then come the address, its two
        # buttons and the message.
        self.keys("Tab", window=dialog)
        self.type(address, dialog)
        self.keys("Tab", "Tab", "Tab", window=dialog)
        self.type(message, dialog)
        self.keys("alt+m", window=dialog)
        # The message field takes Tab as text, so the copy button is reached
        # backwards, round the start of the chain: the paste and address-book
        # buttons, the address, the tab bar, Clear All, Sign Message, copy.
        self.keys(*["shift+Tab"] * 7, window=dialog)
        before = self.xvfb.clipboard_text()
        copied = []

        def signature_copied():
            # Pressed until the signature is there: a press before the
            # signing has finished copies an empty field.
            self.keys("space", window=dialog)
            copied[:] = [self.xvfb.clipboard_text()]
            return copied[0] not in (None, "", before)
        wait_until(signature_copied, timeout=self.wait, interval=0.5, what="the signature on the clipboard")
        self.screenshot("message-signed")
        assert_true(self.gui.verifymessage(address, copied[0], message))
        assert_equal(self.gui.verifymessage(address, copied[0], message + "."), False)
        self.close(dialog)

    def keyless_psbt_round_trip(self):
        self.log("a keyless wallet drafts an unsigned PSBT; signed over RPC, loaded back and broadcast by the window")
        # A coin of the signer's, confirmed, for the keyless wallet to find
        # when it rescans.
        funded = self.sender.getnewaddress()
        self.sender.sendtoaddress(funded, 10)
        self.gui.generatetoaddress(1, self.mine_to)
        self.gui.createwallet(wallet_name="watcher", disable_private_keys=True)
        watcher = self.gui.wallet("watcher")
        # The signer's public keys: the coin's and one for the change.
        imported = watcher.importmulti([
            {"desc": self.sender.getaddressinfo(funded)["desc"], "timestamp": 0, "watchonly": True},
            {"desc": self.sender.getaddressinfo(self.sender.getrawchangeaddress())["desc"], "timestamp": "now",
             "internal": True, "keypool": True},
        ])
        assert_equal([r["success"] for r in imported], [True, True])
        receiver = self.payee.getnewaddress()
        # The window shows the first wallet listed: with the others unloaded
        # it shows the keyless one, and the signer comes back without
        # taking over.
        self.gui.unloadwallet("payee")
        self.gui.unloadwallet("sender")
        self.wait_title("watcher")
        self.gui.loadwallet("sender")

        pool = set(self.gui.getrawmempool())
        before = self.program_windows()
        self.keys("alt+2", window=self.main)
        self.keys("alt+t", window=self.main)
        self.type(receiver, self.main)
        self.keys("alt+m", window=self.main)
        self.type("2.25", self.main)
        self.screenshot("keyless-send-page-filled")
        # "Cr&eate Unsigned" in place of "S&end": the box asks for a proposal.
        self.keys("alt+e", window=self.main)
        self.answer_after_countdown(self.gui, "^Confirm transaction proposal$", ["Tab", "space"])
        # The PSBT is on the clipboard before the box offering to save it
        # shows; Discard, its default, keeps it there only.
        box = self.new_window(before)
        unsigned = self.xvfb.clipboard_text()
        self.screenshot("unsigned-psbt-box")
        self.keys("Return", window=box)
        self.wait_gone(box)

        decoded = self.gui.decodepsbt(unsigned)
        assert_equal([(o["scriptPubKey"]["addresses"], o["value"]) for o in decoded["tx"]["vout"]
                      if receiver in o["scriptPubKey"].get("addresses", [])], [([receiver], Decimal("2.25"))])
        assert_equal(self.gui.analyzepsbt(unsigned)["next"], "signer")
        assert_equal(set(self.gui.getrawmempool()), pool)
        signed = self.sender.walletprocesspsbt(unsigned)
        assert_equal(signed["complete"], True)
        finalized = self.gui.finalizepsbt(signed["psbt"])
        expected = self.gui.decoderawtransaction(finalized["hex"])["txid"]

        # The dialog's status line cannot be read from outside, but its
        # Broadcast button is enabled only for a complete PSBT, and Tab skips
        # a disabled button. From the description, where the dialog opens,
        # Tab and space on the unsigned PSBT reach Copy to Clipboard: the
        # program takes the clipboard, and nothing is broadcast.
        with offered_clipboard(self.display, unsigned):
            ours = clipboard_owner(self.display)
            dialog = self.load_psbt_from_clipboard()
            self.screenshot("psbt-dialog-unsigned")
            self.keys("Tab", "space", window=dialog)
            wait_until(lambda: clipboard_owner(self.display) not in (0, ours), timeout=self.wait,
                       what="the dialog to copy the PSBT")
        assert_equal(self.psbt_txid(self.xvfb.clipboard_text()), self.psbt_txid(unsigned))
        self.close(dialog)
        assert_equal(set(self.gui.getrawmempool()), pool)

        # The same keys on the signed PSBT press Broadcast.
        with offered_clipboard(self.display, signed["psbt"]):
            dialog = self.load_psbt_from_clipboard()
            self.screenshot("psbt-dialog-signed")
            self.keys("Tab", "space", window=dialog)
            txid = self.new_pool_entry(self.gui, pool)
        assert_equal(txid, expected)
        self.screenshot("psbt-broadcast")
        self.close(dialog)


if __name__ == "__main__":
    GuiSendTest().main()
