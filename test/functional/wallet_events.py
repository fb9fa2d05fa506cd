#!/usr/bin/env python3
"""What a running wallet does on its own: "-walletnotify" runs for each new
wallet transaction with the id and the wallet's name (quoted for the shell,
so a name holding a quote arrives whole); "-rescan" scans again at start-up,
from the first block within two hours of the wallet's oldest key, and finds
the same coins; unconfirmed transactions are
resubmitted once the resend time, a day on average, has passed; and with
"-walletbroadcast=0" a send is stored without reaching the pool."""

import os
import time
from decimal import Decimal

from test_framework.framework import NodeTestFramework
from test_framework.rpc_util import P2WSH_OP_TRUE, op_true_address, spend_op_true, supply_coin
from test_framework.util import assert_equal, assert_true, wait_until
from test_framework.zode import COIN

NAME = "a'b"
FEE = 100000


class WalletEventsTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1

    def run_test(self):
        node = self.nodes[0]
        self.notified = os.path.join(node.datadir, "notified.txt")
        self.args = ["-keypool=10", "-wallet=" + NAME, "-walletnotify=echo %s %w >> " + self.notified]
        node.createwallet(NAME)
        node.stop()
        node.start(self.args)
        self.w = node.wallet(NAME)
        self.other = op_true_address(node)
        block = node.generatetoaddress(101, self.other)[0]
        self.prev, self.value = supply_coin(node, block)

        self.test_walletnotify()
        self.test_rescan()
        self.test_resend()
        self.test_no_broadcast()

    def pay_wallet(self, amount):
        """Pays `amount` mottlins from P2WSH(OP_TRUE) to a new wallet address."""
        script = bytes.fromhex(self.w.getaddressinfo(self.w.getnewaddress())["scriptPubKey"])
        self.value -= amount + FEE
        _, raw = spend_op_true([self.prev], [(script, amount), (P2WSH_OP_TRUE, self.value)])
        txid = self.nodes[0].sendrawtransaction(raw)
        self.prev = (txid, 1)
        return txid

    def notifications(self):
        if not os.path.exists(self.notified):
            return []
        with open(self.notified, encoding="utf8") as f:
            return f.read().splitlines()

    def test_walletnotify(self):
        self.log("-walletnotify: the id and the wallet's name, once when it enters the pool, again when mined")
        txid = self.pay_wallet(10 * COIN)
        wait_until(lambda: len(self.notifications()) == 1, timeout=60, what="first notification")
        assert_equal(self.notifications(), ["%s %s" % (txid, NAME)])
        self.nodes[0].generatetoaddress(1, self.other)
        wait_until(lambda: len(self.notifications()) == 2, timeout=60, what="second notification")
        assert_equal(self.notifications()[1], "%s %s" % (txid, NAME))
        assert_equal(self.w.getbalance(), Decimal(10))

    def test_rescan(self):
        self.log("-rescan: the whole chain is considered, the scan starts near the oldest key's birth")
        node = self.nodes[0]
        balance = self.w.getbalance()
        txcount = self.w.getwalletinfo()["txcount"]
        node.stop()
        node.start(self.args + ["-rescan"])
        height = node.getblockcount()
        # Every block of this chain is younger than the wallet's keys but the
        # genesis block, which is years older.
        node.wait_for_debug_log(["Rescanning last %d blocks (from block 0)" % height,
                                 "Rescan started from block " + node.getblockhash(1)], timeout=60)
        self.w = node.wallet(NAME)
        assert_equal(self.w.getbalance(), balance)
        assert_equal(self.w.getwalletinfo()["txcount"], txcount)

    def test_resend(self):
        self.log("unconfirmed transactions are resubmitted once the resend time has passed")
        node = self.nodes[0]
        now = int(time.time())
        node.setmocktime(now)
        txid = self.pay_wallet(COIN)
        # A block without it, mined well after it arrived: it is not too new
        # to resend when the time comes.
        node.setmocktime(now + 400)
        node.generateblock(self.other, [])
        assert_true(txid in node.getrawmempool(), "the payment left the pool")
        # The first pass only sets the time of the next, 12 to 36 hours ahead.
        # It runs on the scheduler's thread; the validation queue's turn on
        # that thread comes after it, so the clock moves on only once it ran
        # (run later, it would count its 12 to 36 hours from the new time).
        node.mockscheduler(1)
        node.syncwithvalidationinterfacequeue()
        node.setmocktime(now + 400 + 36 * 60 * 60 + 1)
        with node.assert_debug_log(["ResendWalletTransactions: resubmit 1 unconfirmed transactions"], timeout=30):
            node.mockscheduler(1)
        node.setmocktime(0)
        node.generatetoaddress(1, self.other)

    def test_no_broadcast(self):
        self.log("-walletbroadcast=0: a send is stored, not submitted")
        node = self.nodes[0]
        node.stop()
        node.start(self.args + ["-walletbroadcast=0"])
        self.w = node.wallet(NAME)
        txid = self.w.sendtoaddress(self.other, Decimal("0.5"))
        assert_equal(self.w.gettransaction(txid)["confirmations"], 0)
        assert_equal(node.getrawmempool(), [])


if __name__ == "__main__":
    WalletEventsTest().main()
