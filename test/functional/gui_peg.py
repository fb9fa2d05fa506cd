#!/usr/bin/env python3
"""Moving coins into the extension block and back out through the graphical
program's send page, driven by the keyboard on a virtual display and checked
over the program's own RPC.

The first block with an extension block must carry a peg-in (its
integrating transaction has nothing else to spend), so the chain is mined to
the height before activation under the open wallet, the peg-in is made with
the page's "Peg-In QRV" button (which follows the tip: no restart, no
reload) and seen in the pool, and only then is the activation block mined,
carrying it. A peg-out made with "Peg-Out QRV" (whose address is only a hint
in "Pay To" until it is sent) then pays the wallet's own transparent address
from its extension-block coins: seen in the pool, in the next block, and in
the wallet's balances as it matures. Last, the history exported through the
history page shows the peg-in as one "peg-in" row with its label and the
amount it changed the balance by (the fee: the coins stay the wallet's).
Screenshots of the page and the confirmations (the peg-in's shows the
wallet's stealth address whole) are kept in the test's directory."""

import csv
import os
import re
from decimal import Decimal

from test_framework.gui import GuiTestFramework, main_window_title, offered_clipboard
from test_framework.rpc_util import op_true_address
from test_framework.util import AssertionFailed, assert_equal, assert_greater_than, assert_true, wait_until

ACTIVATION = 432
PEG_IN = Decimal(60)
PEG_OUT = Decimal(3)
# Depth at which a pegged-out coin becomes spendable.
PEGOUT_MATURITY = 6
PEGIN_LABEL = "Savings"
# Typed into "Pay To" after the peg-out button: a peg-out row takes no text.
PROBE = "q"
# The send page's tab order runs backwards from the "Pay To" field over the
# fee section's "Choose..." button and the recipients' scroll area to
# "Peg-Out QRV", then "Peg-In QRV".
BACK_TO_PEG_OUT = 3
BACK_TO_PEG_IN = 4
PEG_ATTEMPTS = 3
# On the clipboard while "Pay To" is copied: still there, nothing was copied.
NOTHING_COPIED = "(nothing copied)"


class GuiPegTest(GuiTestFramework):
    def set_test_params(self):
        self.num_nodes = 0
        self.num_gui_nodes = 1
        self.gui_extra_args = [["-listen=0"]]

    def run_test(self):
        self.gui = self.gui_nodes[0]
        self.wait = 60 * self.options.timeout_factor
        # How long the program may take to act on a few keys.
        self.settle = 1.5 * self.options.timeout_factor
        self.wait_title(None)
        # Out of the way of every widget: no tooltip pops up under it.
        self.xvfb.xdotool("mousemove", "--sync", 1279, 1023)
        # Blocks nobody's wallet owns: only the peg-in and peg-out change
        # the wallet's balances.
        self.mine_to = op_true_address(self.gui)

        self.gui.createwallet("pegger")
        self.wallet = self.gui.wallet("pegger")
        self.main = self.wait_title("pegger")
        # The first block's coinbase holds the whole supply. The wallet and
        # its send page stay open while the tip moves to the height before
        # activation: the peg buttons must follow it.
        self.gui.generatetoaddress(1, self.wallet.getnewaddress())
        self.mine(ACTIVATION - 2)
        assert_equal(self.gui.getblockcount(), ACTIVATION - 1)

        pegin_txid = self.peg_in()
        self.peg_out()
        # Last: an export may end with a box of its own.
        self.history_shows_the_peg_in(pegin_txid)

    # -- driving the window ------------------------------------------------
    def wait_title(self, wallet):
        return self.xvfb.wait_for_window(main_window_title(wallet), pid=self.gui.process.pid, timeout=self.wait)

    def mine(self, count):
        return self.gui.generatetoaddress(count, self.mine_to)

    def pay_to_text(self):
        """The send page's "Pay To" text, copied with the keyboard ("" when
        the field is empty: a copy of nothing leaves the clipboard alone, so
        a marker is offered on it first)."""
        with offered_clipboard(self.xvfb.display, NOTHING_COPIED):
            self.xvfb.keys(self.main, "alt+t", "ctrl+a", "ctrl+c")
            copied = [None]

            def arrived():
                copied[0] = self.xvfb.clipboard_text()
                return copied[0] != NOTHING_COPIED
            try:
                wait_until(arrived, timeout=self.settle, interval=0.1)
            except AssertionFailed:
                return ""
        return copied[0]

    def fill_peg(self, back, filled, amount, label=None):
        """Presses the peg button `back` tab stops before "Pay To" on the
        send page, checks with `filled` (given the field's text) that the
        row became a peg row, and enters `label` and `amount`. Returns the
        field's text. A program slowed down by the machine's load has been
        seen to miss the keys: the page is cleared (Escape in the page
        clears it) and they are pressed again."""
        for attempt in range(1, PEG_ATTEMPTS + 1):
            self.xvfb.keys(self.main, "alt+2", "alt+t")
            self.xvfb.keys(self.main, *(["shift+Tab"] * back + ["space"]))
            pay_to = self.pay_to_text()
            if filled(pay_to):
                break
            self.screenshot("peg-button-missed-%d" % attempt)
            self.log("attempt %d: Pay To reads %r after the peg button" % (attempt, pay_to))
            self.xvfb.keys(self.main, "alt+2", "alt+t", "Escape")
            wait_until(lambda: self.pay_to_text() == "", timeout=self.wait, what="a cleared send page")
        else:
            raise AssertionFailed("the peg button was missed %d times" % PEG_ATTEMPTS)
        if label is not None:
            self.xvfb.keys(self.main, "alt+l")
            self.xvfb.type_text(self.main, label)
        self.xvfb.keys(self.main, "alt+m")
        self.xvfb.type_text(self.main, str(amount))
        return pay_to

    def is_peg_out_row(self, pay_to):
        """A peg-out row names its address only as a hint: "Pay To" holds no
        text and takes none."""
        if pay_to != "":
            return False
        self.xvfb.keys(self.main, "alt+t")
        self.xvfb.type_text(self.main, PROBE)
        return self.pay_to_text() == ""

    def send(self, screenshot):
        """Sends the filled page, answers the confirmation once its Yes
        button is enabled (keeping a screenshot of it), and returns the one
        new pool entry."""
        before = set(self.gui.getrawmempool())
        self.screenshot(screenshot)
        self.xvfb.keys(self.main, "alt+e")
        # The box's default button is Cancel: Tab reaches Yes.
        self.answer_after_countdown(self.gui, "^Confirm send coins$", ["Tab", "space"],
                                    screenshot=screenshot + "-confirmation")
        return self.new_pool_entry(self.gui, before)

    # -- the steps ---------------------------------------------------------
    def peg_in(self):
        self.log("a peg-in from the send page at the height before activation, carried by the activation block")
        # "Pay To" holds the wallet's own stealth address alone: a copy of it
        # is an address.
        shows_own_address = re.compile("tzode1[0-9a-z]+").fullmatch
        pegin_address = self.fill_peg(BACK_TO_PEG_IN, shows_own_address, PEG_IN, PEGIN_LABEL)
        assert_true(self.wallet.getaddressinfo(pegin_address)["ismine"])
        # The confirmation's screenshot shows this stealth address whole.
        txid = self.send("peg-in-filled")

        # One kernel pegs in the payment and the change (which stays in the
        # extension block); a witness-v9 output holds the kernel id and the
        # value it pegs in.
        tx = self.gui.getrawtransaction(txid, True)
        (kernel,) = tx["vkern"]
        assert_greater_than(kernel["pegin"], PEG_IN)
        pegins = [o for o in tx["vout"] if not o["iszode"] and o["scriptPubKey"]["hex"].startswith("5920")]
        assert_equal([(o["scriptPubKey"]["hex"], o["value"]) for o in pegins],
                     [("5920" + kernel["kernel_id"], kernel["pegin"])])
        assert_equal(self.wallet.gettransaction(txid)["confirmations"], 0)
        # The label typed on the page is the peg-in address's, one of the
        # wallet's own: no address enters the book for sending.
        assert_equal(self.wallet.getaddressinfo(pegin_address)["labels"], [PEGIN_LABEL])
        assert_equal(self.wallet.listlabels("send"), [])

        block = self.mine(1)[0]
        assert_equal(self.gui.getblockcount(), ACTIVATION)
        assert_true(txid in self.gui.getblock(block, 1)["tx"])
        assert_equal(self.wallet.gettransaction(txid)["blockhash"], block)
        paid = [u for u in self.wallet.listunspent() if "vout" not in u and u["address"] == pegin_address]
        assert_equal([u["amount"] for u in paid], [PEG_IN])
        return txid

    def peg_out(self):
        self.log("a peg-out from the send page: extension-block coins pay the wallet's own address, maturing")
        balances = self.wallet.getbalances()["mine"]
        assert_equal(balances["immature"], 0)
        self.fill_peg(BACK_TO_PEG_OUT, self.is_peg_out_row, PEG_OUT)
        txid = self.send("peg-out-filled")

        # Only extension-block coins are spent; the one kernel pegs out the
        # amount to an address of the wallet.
        tx = self.gui.getrawtransaction(txid, True)
        assert_equal([i for i in tx["vin"] if not i["iszode"]], [])
        (kernel,) = tx["vkern"]
        assert_equal([p["value"] for p in kernel["pegout"]], [PEG_OUT])
        (to,) = kernel["pegout"][0]["scriptPubKey"]["addresses"]
        assert_true(self.wallet.getaddressinfo(to)["ismine"])
        assert_equal(self.wallet.listlabels("send"), [])

        block = self.mine(1)[0]
        assert_equal(self.wallet.gettransaction(txid)["blockhash"], block)
        assert_equal(self.gui.getrawmempool(), [])
        # The coin pays out through the next blocks' integrating
        # transactions and matures at its depth.
        assert_equal(self.wallet.getbalances()["mine"]["immature"], PEG_OUT)
        self.mine(PEGOUT_MATURITY - 1)
        # Listed once, with the peg-out: sent and received back, not again
        # with the integrating transaction that pays it out.
        entries = [e for e in self.wallet.listtransactions("*", 100) if e.get("address") == to]
        assert_equal(sorted((e["txid"], e["category"], e["amount"], e["confirmations"]) for e in entries),
                     [(txid, "receive", PEG_OUT, PEGOUT_MATURITY), (txid, "send", -PEG_OUT, PEGOUT_MATURITY)])
        after = self.wallet.getbalances()["mine"]
        assert_equal(after["immature"], 0)
        # Moving coins inside one wallet costs only the fee.
        assert_greater_than(balances["trusted"], after["trusted"])
        assert_greater_than(after["trusted"], balances["trusted"] - Decimal("0.001"))
        self.screenshot("after-peg-out")

    def history_shows_the_peg_in(self, txid):
        self.log("the history, exported through the history page, shows the peg-in as one labelled row")
        path = os.path.join(self.tmpdir, "history.csv")
        self.xvfb.keys(self.main, "alt+4")
        self.screenshot("history")
        self.xvfb.keys(self.main, "alt+e")
        dialog = self.gui.wait_for_dialog("Export Transaction History")
        # The file name field has the focus; a full path overrides the folder.
        self.xvfb.keys(dialog, "ctrl+a")
        self.xvfb.type_text(dialog, path)
        self.xvfb.keys(dialog, "Return")
        self.gui.wait_dialog_gone("Export Transaction History")
        wait_until(lambda: os.path.exists(path), timeout=self.wait, what="the export %s" % path)
        with open(path, newline="", encoding="utf8") as f:
            rows = [r for r in csv.DictReader(f) if r["ID"] == txid]
        self.log("history rows of the peg-in: %r" % rows)
        # The coins stay the wallet's: its balance changed by the fee alone,
        # and the row's amount is that change.
        wtx = self.wallet.gettransaction(txid)
        balance_change = wtx["amount"] + wtx["fee"]
        assert_greater_than(0, balance_change)
        assert_equal([(r["Type"].lower(), r["Label"], Decimal(r["Amount (QRV)"])) for r in rows],
                     [("peg-in", PEGIN_LABEL, balance_change)])


if __name__ == "__main__":
    GuiPegTest().main()
