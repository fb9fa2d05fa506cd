#!/usr/bin/env python3
"""A fee bump through the graphical program's transaction history, driven by
the keyboard on a virtual display and checked over the program's own RPC.

A replaceable send (-walletrbf=1) is found in the history by its id, its row
selected, its context menu opened with the Menu key and "Increase
transaction fee" chosen; the bump's confirmation is answered once its
countdown is over. The pool then holds the replacement alone, the original's
`gettransaction` names it in "replaced_by_txid", and it pays a higher fee.
Screenshots of every step are kept in the test's directory."""

import re
from decimal import Decimal

from test_framework.gui import GuiTestFramework, main_window_title, offered_clipboard
from test_framework.util import AssertionFailed, assert_equal, assert_greater_than, assert_true, wait_until

# Blocks mined to the sender: the first block's coinbase holds the supply and
# is spendable once 100 more are on top.
FUNDING_BLOCKS = 101
# More than the focusable widgets of the main window with the history page
# shown: the search field is among the first of them.
TAB_STOPS = 12
MENU_ATTEMPTS = 3


class GuiBumpTest(GuiTestFramework):
    def set_test_params(self):
        self.num_nodes = 0
        self.num_gui_nodes = 1
        # The pool takes replacements only with -mempoolreplacement=1; a
        # refused replacement would stay in the wallet alone.
        self.gui_extra_args = [["-listen=0", "-walletrbf=1", "-mempoolreplacement=1"]]

    def run_test(self):
        self.gui = self.gui_nodes[0]
        self.wait = 60 * self.options.timeout_factor
        # How long the program may take to act on a few keys.
        self.settle = 1.5 * self.options.timeout_factor
        self.xvfb.wait_for_window(main_window_title(None), pid=self.gui.process.pid, timeout=self.wait)
        # Out of the way of every widget: no tooltip pops up under it.
        self.xvfb.xdotool("mousemove", "--sync", 1279, 1023)

        self.gui.createwallet("sender")
        self.sender = self.gui.wallet("sender")
        self.main = self.xvfb.wait_for_window(main_window_title("sender"), pid=self.gui.process.pid, timeout=self.wait)
        self.gui.createwallet("payee")
        self.payee = self.gui.wallet("payee")
        self.gui.generatetoaddress(FUNDING_BLOCKS, self.sender.getnewaddress())

        self.bump_from_the_history()

    def focus_search_field(self, txid):
        """Gives the history page's search field the keyboard, and leaves
        `txid` in it. Where the focus starts on the page is not known, so
        each stop of the tab order is tried: with `txid` offered on the
        clipboard, Ctrl+V, BackSpace, Ctrl+A and Ctrl+C copy back `txid` less
        its last character only from the search field (the amount filter
        refuses letters; buttons, lists and the table ignore these keys)."""
        assert_true(re.search("[a-f]", txid), "a transaction id without letters: %s" % txid)
        found = False
        with offered_clipboard(self.xvfb.display, txid):
            for _ in range(TAB_STOPS):
                self.xvfb.keys(self.main, "Tab", "ctrl+v", "BackSpace", "ctrl+a", "ctrl+c")
                try:
                    wait_until(lambda: self.xvfb.clipboard_text() == txid[:-1], timeout=self.settle, interval=0.1)
                except AssertionFailed:
                    continue
                found = True
                break
        assert_true(found, "no stop of the history page's tab order took the search text")
        self.xvfb.keys(self.main, "End")
        self.xvfb.type_text(self.main, txid[-1])

    def select_in_history(self, txid, address):
        """Shows only `txid` in the history page and selects its row with
        the keyboard: after the search field come the amount filter and the
        table. Ctrl+C in the table copies the selected row's text; it must
        name `address`, which proves the row is selected and the table has
        the keyboard."""
        self.xvfb.keys(self.main, "alt+4")
        self.focus_search_field(txid)
        self.xvfb.keys(self.main, "Tab", "Tab")
        copied = [None]

        def selected():
            # The row may reach the table a moment after the send.
            self.xvfb.keys(self.main, "space", "ctrl+c")
            copied[0] = self.xvfb.clipboard_text()
            return copied[0] is not None and address in copied[0]
        try:
            wait_until(selected, timeout=self.wait, interval=0.5, what="the send's row selected in the history")
        except AssertionFailed:
            raise AssertionFailed("the history's selected row reads %r, not the send to %s" % (copied[0], address))
        self.screenshot("history-row-selected")

    def choose_bump_from_the_context_menu(self):
        """Opens the selected row's context menu with the Menu key and
        chooses "Increase transaction fee", until the bump's confirmation
        shows. The menu ends with "Increase transaction fee", "Abandon
        transaction" (disabled while the send is in the pool, so skipped)
        and "Edit label": from no active item, Up twice reaches the bump.
        Should the keys go astray under load, Escape closes whatever opened
        and the menu is opened again."""
        for attempt in range(1, MENU_ATTEMPTS + 1):
            self.xvfb.keys(self.main, "Menu")
            self.xvfb.keys_to_grab("Up", "Up", "Return")
            try:
                wait_until(lambda: self.xvfb.windows("^Confirm fee bump$", pid=self.gui.process.pid),
                           timeout=4 * self.settle, what="the fee bump's confirmation")
                return
            except AssertionFailed:
                self.screenshot("bump-not-chosen-%d" % attempt)
                self.log("attempt %d: the context menu did not lead to the bump's confirmation" % attempt)
                self.xvfb.keys_to_grab("Escape")
        raise AssertionFailed("the context menu missed the bump %d times" % MENU_ATTEMPTS)

    def bump_from_the_history(self):
        self.log("a replaceable send bumped from the history's context menu: the replacement in the pool")
        address = self.payee.getnewaddress()
        txid = self.sender.sendtoaddress(address, Decimal("1.5"))
        original = self.sender.gettransaction(txid)
        assert_equal(original["bip125-replaceable"], "yes")
        assert_equal(self.gui.getrawmempool(), [txid])

        self.select_in_history(txid, address)
        self.choose_bump_from_the_context_menu()
        # The box's default button is Cancel: Tab reaches Yes.
        self.answer_after_countdown(self.gui, "^Confirm fee bump$", ["Tab", "space"])

        replaced_by = []

        def replaced():
            replaced_by[:] = [self.sender.gettransaction(txid).get("replaced_by_txid")]
            return replaced_by[0] is not None
        wait_until(replaced, timeout=self.wait, what="the original send marked replaced")
        replacement = replaced_by[0]
        wait_until(lambda: self.gui.getrawmempool() == [replacement], timeout=self.wait,
                   what="the pool holding the replacement alone")

        bumped = self.sender.gettransaction(replacement)
        assert_equal(bumped["replaces_txid"], txid)
        assert_greater_than(-bumped["fee"], -original["fee"])
        assert_equal(self.gui.getmempoolentry(replacement)["fees"]["base"], -bumped["fee"])
        # The payment is the same: only the fee (taken from the change) grew.
        assert_equal([(d["address"], d["amount"]) for d in bumped["details"] if d["category"] == "send"],
                     [(address, Decimal("-1.5"))])
        self.screenshot("history-after-bump")


if __name__ == "__main__":
    GuiBumpTest().main()
