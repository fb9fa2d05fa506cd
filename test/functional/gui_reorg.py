#!/usr/bin/env python3
"""A reorganisation across the first extension block, watched and used
through the graphical program's window on a virtual display.

The wallet pegs its coins in at the height before activation and the peg-in
is mined in the activation block, 432. `invalidateblock` of block 431 takes
both blocks away: the peg-in leaves the chain and cannot go back to the pool
(the next block carries no extension block), so it holds the transparent coin
it spends as any unconfirmed transaction would, and the balance the window
shows follows the wallet's. Abandoned from the history's context menu, the
peg-in gives the coin back. `reconsiderblock` brings both blocks back, the
peg-in confirmed with them; a send made from the window then enters the pool
at once, without a restart. At each step the balance shown on the send page
is read back through the keyboard (the balance label is selectable) and
compared with what the wallet reports over RPC."""

import re
from decimal import Decimal

from test_framework.gui import GuiTestFramework, main_window_title, offered_clipboard
from test_framework.rpc_util import op_true_address
from test_framework.util import AssertionFailed, assert_equal, assert_true, wait_until

ACTIVATION = 432
PEG_IN = Decimal(10)
SEND = Decimal("0.5")
# How the send page shows an amount: thin spaces group the digits.
SHOWN_AMOUNT = re.compile("^(-?[0-9\u2009 ]+\\.[0-9]{8}) QRV$")
# Where the send page's balance is looked for: points this far from the
# window's right edge, from these heights above its bottom edge (the status
# bar lies below it).
BALANCE_FROM_RIGHT = 40
BALANCE_ROW_FROM, BALANCE_ROW_TO, BALANCE_ROW_STEP = 40, 110, 6
# On the clipboard while a field is copied: still there, nothing was copied.
NOTHING_COPIED = "(nothing copied)"


class GuiReorgTest(GuiTestFramework):
    def set_test_params(self):
        self.num_nodes = 0
        self.num_gui_nodes = 1
        self.gui_extra_args = [["-listen=0"]]

    def run_test(self):
        self.gui = self.gui_nodes[0]
        self.wait = 60 * self.options.timeout_factor
        self.settle = 1.5 * self.options.timeout_factor
        self.xvfb.wait_for_window(main_window_title(None), pid=self.gui.process.pid, timeout=self.wait)
        # Out of the way of every widget: no tooltip pops up under it.
        self.xvfb.xdotool("mousemove", "--sync", 1279, 1023)
        # Blocks nobody's wallet owns: only the wallet's own sends change its
        # balances.
        self.mine_to = op_true_address(self.gui)

        self.gui.createwallet("mover")
        self.wallet = self.gui.wallet("mover")
        self.main = self.xvfb.wait_for_window(main_window_title("mover"), pid=self.gui.process.pid,
                                              timeout=self.wait)
        self.gui.generatetoaddress(1, self.wallet.getnewaddress())
        self.gui.generatetoaddress(ACTIVATION - 2, self.mine_to)
        assert_equal(self.gui.getblockcount(), ACTIVATION - 1)

        pegin = self.peg_in_mined_at_activation()
        self.invalidate_and_abandon(pegin)
        self.reconsider_and_send(pegin)

    # -- reading and driving the window --------------------------------------
    def shown_balance(self):
        """The balance the send page shows, read from the page itself: its
        selectable balance, at the right end of the bottom row, is
        triple-clicked (selecting it whole) and copied. The row's height is
        the style's: points up from the window's bottom are tried until the
        copy reads as an amount."""
        self.xvfb.keys(self.main, "alt+2")
        geometry = self.xvfb.xdotool("getwindowgeometry", "--shell", self.main, check=True).stdout
        size = dict(line.split("=", 1) for line in geometry.split())
        width, height = int(size["WIDTH"]), int(size["HEIGHT"])
        copied = []
        try:
            for up in range(BALANCE_ROW_FROM, BALANCE_ROW_TO, BALANCE_ROW_STEP):
                with offered_clipboard(self.xvfb.display, NOTHING_COPIED):
                    self.xvfb.xdotool("mousemove", "--window", self.main, width - BALANCE_FROM_RIGHT, height - up,
                                      "click", "--repeat", 3, "--delay", 60, 1, check=True)
                    self.xvfb.keys(self.main, "ctrl+c")
                    text = [None]

                    def arrived():
                        text[0] = self.xvfb.clipboard_text()
                        return text[0] != NOTHING_COPIED
                    try:
                        wait_until(arrived, timeout=self.settle, interval=0.1)
                    except AssertionFailed:
                        continue
                match = SHOWN_AMOUNT.match(text[0] or "")
                if match:
                    return Decimal(re.sub("[\u2009 ]", "", match.group(1)))
                copied.append(text[0])
        finally:
            # Out of the way of every widget: no tooltip pops up under it.
            self.xvfb.xdotool("mousemove", "--sync", 1279, 1023)
        self.screenshot("balance-not-found")
        raise AssertionFailed("no point of the send page's bottom row holds the balance: %r" % copied)

    def wait_shown_balance(self, expected, what):
        seen = [None]

        def shown():
            seen[0] = self.shown_balance()
            return seen[0] == expected
        try:
            wait_until(shown, timeout=self.wait, interval=0.5, what=what)
        except AssertionFailed:
            raise AssertionFailed("%s: the window shows %s, the wallet %s" % (what, seen[0], expected))
        self.screenshot(what)

    def trusted(self):
        return self.wallet.getbalances()["mine"]["trusted"]

    def abandoned(self, txid):
        """Whether the wallet gave the transaction up (its sending entries
        say so)."""
        details = self.wallet.gettransaction(txid)["details"]
        return any(d.get("abandoned", False) for d in details)

    # -- the steps -----------------------------------------------------------
    def peg_in_mined_at_activation(self):
        self.log("a peg-in at the height before activation, mined in the activation block")
        everything = self.trusted()
        pegin = self.wallet.sendtoaddress(self.wallet.getnewaddress("", "zode"), PEG_IN)
        block = self.gui.generatetoaddress(1, self.mine_to)[0]
        assert_equal(self.gui.getblockcount(), ACTIVATION)
        assert_true(pegin in self.gui.getblock(block)["tx"])
        # The change went into the extension block with the payment: the
        # coins stay the wallet's, less the fee.
        after = self.trusted()
        assert_true(everything - Decimal("0.01") < after < everything, "balance %s after %s" % (after, everything))
        self.wait_shown_balance(after, "balance after the peg-in")
        return pegin

    def invalidate_and_abandon(self, pegin):
        self.log("invalidateblock 431: the peg-in holds the coin until abandoned from the history")
        self.invalidated = self.gui.getblockhash(ACTIVATION - 1)
        self.gui.invalidateblock(self.invalidated)
        assert_equal(self.gui.getblockcount(), ACTIVATION - 2)
        # The next block carries no extension block: the peg-in stays out.
        assert_equal(self.gui.getrawmempool(), [])
        wtx = self.wallet.gettransaction(pegin)
        assert_equal((wtx["confirmations"], wtx["trusted"]), (0, False))
        self.wait_shown_balance(self.trusted(), "balance with the peg-in out of the chain")

        self.abandon_in_history(pegin)
        coin_back = self.trusted()
        assert_true(coin_back > 0, "no coin came back")
        self.wait_shown_balance(coin_back, "balance after abandoning the peg-in")

    def abandon_in_history(self, txid):
        """Selects the peg-in's row in the history and chooses "Abandon
        transaction" from its context menu. The menu ends with "Increase
        transaction fee" (disabled for a transaction out of the pool, so
        skipped), "Abandon transaction" and "Edit label": from no active
        item, Up twice reaches Abandon."""
        self.select_in_history(self.main, txid, "Peg-in")
        self.choose_from_context_menu(self.main, ["Up", "Up", "Return"], lambda: self.abandoned(txid),
                                      "the peg-in abandoned")

    def reconsider_and_send(self, pegin):
        self.log("reconsiderblock: the peg-in confirmed again; a send from the window enters the pool at once")
        self.gui.reconsiderblock(self.invalidated)
        assert_equal(self.gui.getblockcount(), ACTIVATION)
        wtx = self.wallet.gettransaction(pegin)
        assert_equal((wtx["confirmations"], self.abandoned(pegin)), (1, False))
        self.wait_shown_balance(self.trusted(), "balance after reconsiderblock")

        receiver = self.wallet.getnewaddress()
        pool = set(self.gui.getrawmempool())
        self.xvfb.keys(self.main, "alt+2", "alt+t")
        self.xvfb.type_text(self.main, receiver)
        self.xvfb.keys(self.main, "alt+m")
        self.xvfb.type_text(self.main, str(SEND))
        self.screenshot("send-page-filled")
        self.xvfb.keys(self.main, "alt+e")
        self.answer_after_countdown(self.gui, "^Confirm send coins$", ["Tab", "space"])
        txid = self.new_pool_entry(self.gui, pool)
        assert_equal(self.wallet.gettransaction(txid)["trusted"], True)
        self.wait_shown_balance(self.trusted(), "balance after the send")


if __name__ == "__main__":
    GuiReorgTest().main()
