#!/usr/bin/env python3
"""The graphical program's wallet pages on a virtual display, driven by the
keyboard and checked over the program's own RPC:
- a wallet made with the "Create a new wallet" button of the empty wallet
  frame is loaded (listwallets) and shown (the window title);
- the history exported to CSV through the history page's Export button holds
  one row per listtransactions entry (type, label, address, amount with the
  fee, date, confirmation, id), and a payment received while the program runs
  shows up in the next export;
- a payment request made on the receive page is a receiving address of the
  wallet with its label (getaddressinfo), and is listed again, with the same
  URI, after a restart;
- a sending address added in the address book, and then relabelled there,
  is found under its labels (getaddressesbylabel).
The window's texts are not readable from outside: what is checked is what the
program writes (files, the wallet over RPC, the X clipboard, window titles).
Screenshots of the overview, history and receive pages are kept."""

import csv
import datetime
import os
from decimal import Decimal

from test_framework.gui import GuiTestFramework, main_window_title, require_display_tools
from test_framework.rpc import RPCError
from test_framework.util import assert_equal, assert_raises_rpc_error, assert_true, wait_until

WALLET = "hist"
# What the history's "Type" column says for each listtransactions category.
TYPE_OF_CATEGORY = {"send": "Sent to", "receive": "Received with", "generate": "Mined", "immature": "Mined"}


def rpc_time(iso_local):
    """Seconds since the epoch of the history's local date and time."""
    return int(datetime.datetime.fromisoformat(iso_local).timestamp())


class GuiHistoryTest(GuiTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.num_gui_nodes = 1

    def setup_network(self):
        require_display_tools()
        self.add_nodes(self.num_nodes, self.extra_args)
        self.add_gui_nodes(self.num_gui_nodes, self.gui_extra_args)
        self.start_nodes()
        # The program connects out to the paying node.
        self.connect_nodes(1, 0)

    def run_test(self):
        daemon, gui = self.nodes[0], self.gui_nodes[0]
        self.timeout = 60 * gui.timeout_factor
        self.exports = 0
        window = gui.wait_for_main_window()
        self.wait_title(gui, None)
        # Block 1 issues the supply to the payer; a recent tip also takes the
        # synchronisation overlay off the wallet frame.
        daemon.createwallet("payer")
        self.payer = daemon.rpc.wallet("payer")
        daemon.generatetoaddress(101, self.payer.getnewaddress())
        self.sync_blocks()

        self.create_wallet_with_the_frame_button(gui, window)
        self.wallet = gui.rpc.wallet(WALLET)
        self.make_history(daemon, gui)
        # The balances are painted, not reachable from outside: kept as a
        # picture beside the checked history.
        self.xvfb.keys(window, "alt+1")
        self.screenshot("overview")
        self.history_export_matches_listtransactions(gui, window)
        self.payment_received_while_running(gui, window)
        window = self.payment_request(gui, window)
        self.address_book(gui, window)

    def _stop_all(self, success):
        if not success:
            self.photograph_pages()
        return super()._stop_all(success)

    def photograph_pages(self):
        """The overview, history and receive pages of the shown wallet, for
        whoever reads a failure; never raises."""
        try:
            gui = self.gui_nodes[0]
            if not gui.running():
                return
            (window,) = gui.main_windows()
            self.screenshot("failure-as-is")
            for name, key in (("overview", "alt+1"), ("history", "alt+4"), ("receive", "alt+3")):
                self.xvfb.keys(window, key)
                self.screenshot("failure-" + name)
        except Exception as e:  # a modal dialog, a stopped display: keep what there is
            print("no page screenshots: %r" % e)

    # -- helpers -----------------------------------------------------------
    def wait_title(self, gui, wallet):
        return self.xvfb.wait_for_window(main_window_title(wallet), pid=gui.process.pid, timeout=self.timeout)

    def export_history(self, gui, window):
        """Exports the shown history through the history page's Export
        button and the file dialog; returns the rows as dictionaries."""
        self.exports += 1
        path = os.path.join(self.tmpdir, "history-%d.csv" % self.exports)
        self.xvfb.keys(window, "alt+4")
        self.screenshot("history-%d" % self.exports)
        self.xvfb.keys(window, "alt+e")
        dialog = gui.wait_for_dialog("Export Transaction History")
        # The file name field has the focus; a full path overrides the folder.
        self.xvfb.keys(dialog, "ctrl+a")
        self.xvfb.type_text(dialog, path)
        self.xvfb.keys(dialog, "Return")
        gui.wait_dialog_gone("Export Transaction History")
        wait_until(lambda: os.path.exists(path), timeout=self.timeout, what="the export %s" % path)
        with open(path, newline="", encoding="utf8") as f:
            rows = list(csv.DictReader(f))
        with open(path, encoding="utf8") as f:
            header = f.readline().rstrip("\n")
        assert_equal(header, '"Confirmed","Date","Type","Label","Address","Amount (QRV)","ID"')
        return rows

    def assert_history_matches(self, rows):
        """Each exported row is one listtransactions entry of the same
        transaction and address: the same type, label and time; its amount
        is the entry's amount with the fee of a send taken in."""
        entries = self.wallet.listtransactions("*", 1000)
        assert_equal(len(rows), len(entries))
        by_key = {(e["txid"], e.get("address", "")): e for e in entries}
        assert_equal(len(by_key), len(entries))
        for row in rows:
            entry = by_key.pop((row["ID"], row["Address"]), None)
            assert_true(entry is not None, "no listtransactions entry for the exported row %r" % row)
            assert_equal(row["Type"], TYPE_OF_CATEGORY[entry["category"]])
            assert_equal(row["Label"], entry.get("label", ""))
            amount = Decimal(str(entry["amount"])) + Decimal(str(entry.get("fee", 0)))
            assert_equal(Decimal(row["Amount (QRV)"]), amount)
            assert_equal(rpc_time(row["Date"]), entry["time"])
            confirmed = entry["confirmations"] > 0 and entry["category"] != "immature"
            assert_equal(row["Confirmed"], "true" if confirmed else "false")
        assert_equal(by_key, {})

    # -- steps -------------------------------------------------------------
    def create_wallet_with_the_frame_button(self, gui, window):
        self.log('a wallet made with the empty frame\'s "Create a new wallet" button')
        self.screenshot("no-wallet")
        # The button is the only widget of the empty frame that takes the
        # focus from the keyboard.
        self.xvfb.keys(window, "Tab", "space")
        dialog = gui.wait_for_dialog("Create Wallet")
        self.xvfb.type_text(dialog, WALLET)
        self.xvfb.keys(dialog, "Return")
        wait_until(lambda: WALLET in gui.listwallets(), timeout=self.timeout, what="the new wallet in listwallets")
        self.wait_title(gui, WALLET)
        self.screenshot("created-overview")

    def make_history(self, daemon, gui):
        self.log("receipts, a send and a coinbase in the wallet's history")
        w = self.wallet
        self.payer.sendtoaddress(w.getnewaddress("salary"), 12.5)
        self.payer.sendtoaddress(w.getnewaddress(""), 3)
        self.sync_mempools()
        daemon.generatetoaddress(1, self.payer.getnewaddress())
        self.sync_blocks()
        # A send to the payer, confirmed; then a coinbase of the wallet's own
        # (the fees of that send), immature.
        w.sendtoaddress(self.payer.getnewaddress("from gui"), 2.25)
        self.sync_mempools()
        gui.generatetoaddress(1, w.getnewaddress("miner"))
        self.sync_blocks()

    def history_export_matches_listtransactions(self, gui, window):
        self.log("the exported history matches listtransactions")
        rows = self.export_history(gui, window)
        assert_equal(sorted(r["Type"] for r in rows), ["Mined", "Received with", "Received with", "Sent to"])
        self.assert_history_matches(rows)

    def payment_received_while_running(self, gui, window):
        self.log("a payment received while the program runs shows in the history")
        address = self.wallet.getnewaddress("late")
        txid = self.payer.sendtoaddress(address, 0.75)
        wait_until(lambda: any(e["txid"] == txid for e in self.wallet.listtransactions("*", 1000)),
                   timeout=self.timeout, what="the payment in the wallet")
        rows = self.export_history(gui, window)
        (row,) = [r for r in rows if r["ID"] == txid]
        assert_equal((row["Type"], row["Label"], row["Address"], row["Amount (QRV)"], row["Confirmed"]),
                     ("Received with", "late", address, "0.75000000", "false"))
        self.assert_history_matches(rows)

    def payment_request(self, gui, window):
        self.log("a payment request is a receiving address of the wallet, listed again after a restart")
        label, message = "invoice 7", "for the chairs"
        self.xvfb.keys(window, "alt+3", "alt+l")
        self.xvfb.type_text(window, label)
        self.xvfb.keys(window, "alt+a")
        self.xvfb.type_text(window, "1.5")
        self.xvfb.keys(window, "alt+m")
        self.xvfb.type_text(window, message)
        self.xvfb.keys(window, "alt+c")
        request_title = "Request payment to %s" % label
        dialog = gui.wait_for_dialog(request_title)
        self.screenshot("receive-request")
        (address,) = self.wallet.getaddressesbylabel(label)
        assert_equal(self.wallet.getaddressesbylabel(label)[address]["purpose"], "receive")
        info = self.wallet.getaddressinfo(address)
        assert_equal((info["ismine"], info["labels"]), (True, [label]))
        uri = "quorvalenton:%s?amount=1.50000000&label=invoice%%207&message=for%%20the%%20chairs" % address
        assert_equal(self.copy_request_uri(dialog), uri)
        self.xvfb.keys(dialog, "Escape")
        gui.wait_dialog_gone(request_title)

        gui.stop()
        gui.start()
        # A new process: new RPC credentials.
        self.wallet = gui.rpc.wallet(WALLET)
        window = gui.wait_for_main_window()
        self.wait_title(gui, WALLET)
        self.xvfb.keys(window, "alt+3")
        self.screenshot("receive-after-restart")
        # From the message field the focus goes on to the create and clear
        # buttons, then to the list of requests, newest first: Space selects
        # the current (first) one, and Tab reaches "Show".
        self.xvfb.keys(window, "alt+m", "Tab", "Tab", "Tab", "Home", "space", "Tab", "space")
        dialog = gui.wait_for_dialog(request_title)
        assert_equal(self.copy_request_uri(dialog), uri)
        self.xvfb.keys(dialog, "Escape")
        gui.wait_dialog_gone(request_title)
        return window

    def copy_request_uri(self, dialog):
        """The request's URI as its "Copy URI" button puts it on the
        clipboard."""
        self.xvfb.keys(dialog, "alt+u")
        copied = []

        def has_uri():
            copied[:] = [self.xvfb.clipboard_text() or ""]
            return copied[0].startswith("quorvalenton:")
        wait_until(has_uri, timeout=self.timeout, what="the request's URI on the clipboard")
        return copied[0]

    def address_book(self, gui, window):
        self.log("a sending address added and relabelled in the address book")
        address = self.payer.getnewaddress()
        self.xvfb.keys(window, "alt+w", "s")
        book = gui.wait_for_dialog("Sending addresses")
        self.xvfb.keys(book, "alt+n")
        dialog = gui.wait_for_dialog("New sending address")
        self.xvfb.keys(dialog, "alt+l")
        self.xvfb.type_text(dialog, "shop")
        self.xvfb.keys(dialog, "alt+a")
        self.xvfb.type_text(dialog, address)
        self.xvfb.keys(dialog, "Return")
        gui.wait_dialog_gone("New sending address")
        wait_until(lambda: address in self.labelled("shop"), timeout=self.timeout, what="the new sending address")
        assert_equal(self.wallet.getaddressesbylabel("shop")[address]["purpose"], "send")

        # The new row is selected; its context menu edits it.
        self.screenshot("address-book")
        self.xvfb.keys(book, "Menu", "e")
        dialog = gui.wait_for_dialog("Edit sending address")
        self.xvfb.keys(dialog, "alt+l", "ctrl+a")
        self.xvfb.type_text(dialog, "hardware shop")
        self.xvfb.keys(dialog, "Return")
        gui.wait_dialog_gone("Edit sending address")
        wait_until(lambda: address in self.labelled("hardware shop"), timeout=self.timeout,
                   what="the relabelled address")
        assert_raises_rpc_error(-11, "No addresses with label shop", self.wallet.getaddressesbylabel, "shop")
        self.xvfb.keys(book, "alt+l")
        gui.wait_dialog_gone("Sending addresses")

    def labelled(self, label):
        try:
            return self.wallet.getaddressesbylabel(label)
        except RPCError as e:
            if e.code != -11:  # anything but "No addresses with label"
                raise
            return {}


if __name__ == "__main__":
    GuiHistoryTest().main()
