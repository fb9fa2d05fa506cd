#!/usr/bin/env python3
"""A fee bump through the graphical program's transaction history, driven by
the keyboard on a virtual display and checked over the program's own RPC.

A replaceable send (-walletrbf=1) is found in the history by its id, its row
selected, its context menu opened with the Menu key and "Increase
transaction fee" chosen; the bump's confirmation is answered once its
countdown is over. The pool then holds the replacement alone, the original's
`gettransaction` names it in "replaced_by_txid", and it pays a higher fee.
Screenshots of every step are kept in the test's directory."""

from decimal import Decimal

from test_framework.gui import GuiTestFramework, main_window_title
from test_framework.util import assert_equal, assert_greater_than, wait_until

# Blocks mined to the sender: the first block's coinbase holds the supply and
# is spendable once 100 more are on top.
FUNDING_BLOCKS = 101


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

    def bump_from_the_history(self):
        self.log("a replaceable send bumped from the history's context menu: the replacement in the pool")
        address = self.payee.getnewaddress()
        txid = self.sender.sendtoaddress(address, Decimal("1.5"))
        original = self.sender.gettransaction(txid)
        assert_equal(original["bip125-replaceable"], "yes")
        assert_equal(self.gui.getrawmempool(), [txid])

        self.select_in_history(self.main, txid, address)
        # The menu ends with "Increase transaction fee", "Abandon
        # transaction" (disabled while the send is in the pool, so skipped)
        # and "Edit label": from no active item, Up twice reaches the bump.
        self.choose_from_context_menu(
            self.main, ["Up", "Up", "Return"],
            lambda: self.xvfb.windows("^Confirm fee bump$", pid=self.gui.process.pid), "the fee bump's confirmation")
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
