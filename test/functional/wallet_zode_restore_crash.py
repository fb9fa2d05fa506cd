#!/usr/bin/env python3
"""A node killed while a restored wallet makes its first scan, and started
again, shows the wallet as a scan that was never interrupted does.

Wallet a on node0 pegs in, then sends inside the extension block to itself
and to wallet b every dozen blocks for 240 blocks; the chain then goes on
for 600 blocks without a transaction of its own. Its backup
from before activation is restored on node1: first once without
interruption, the reference; then again and again under other names, each
time killed (SIGKILL) at another point of the scan that "loadwallet" starts,
right after the node flushed its chain state (as "scantxoutset" makes it do)
while the scan ran. A wallet that stored the chain's tip as its best block
then would start again believing it had seen blocks it never wrote.

After each kill node1 starts again with the wallet, catches up with node0,
and the wallet shows what the reference shows: its balances and coins, and
what the chain holds for it (test_framework.wallet_ledger.check_wallet)."""

import os
import shutil
import threading

from test_framework.framework import NodeTestFramework
from test_framework.rpc import RPCProxy
from test_framework.util import assert_equal, assert_true, wait_until
from test_framework.wallet_ledger import Ledger, check_wallet, restore
from test_framework.zode import TestKey, ZodeTool, activate_zode, mottlins

A, B = "A", "B"
ROUNDS = 20
BLOCKS_PER_ROUND = 12
# Where in the scan node1 is killed: the share of the reference's record
# writes done.
KILL_POINTS = (0.1, 0.35, 0.6, 0.8)
# Blocks without a record for the wallet after the last round: the scan still
# runs over them when the last of its writes is seen, so the flush and the
# kill come while it runs even on a slow machine (the scan of the rounds
# alone lasts a few hundred milliseconds).
TAIL_BLOCKS = 600


class WalletZodeRestoreCrashTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.extra_args = [["-keypool=100"]] * 2

    def run_test(self):
        node0, node1 = self.nodes
        key = TestKey(node0, "wallet_zode_restore_crash key")
        ledger = Ledger()
        node0.createwallet("a")
        node0.createwallet("b")
        a, b = node0.wallet("a"), node0.wallet("b")

        self.log("wallet a gets the rest of the supply at activation and is backed up")
        activate_zode(node0, key, ZodeTool(self.bindir, self.options.timeout_factor), seed="wallet_zode_restore_crash",
                      change=a.getnewaddress("", "bech32"))
        self.sync_blocks()
        ledger.start = {A: mottlins(a.getbalances()["mine"]["trusted"]), B: 0}
        backup = self.tmpdir + "/a.dat"
        a.backupwallet(backup)

        self.log("a pegs in, then pays itself and b inside the extension block every %d blocks" % BLOCKS_PER_ROUND)
        ledger.pay(node0, A, a, a.getnewaddress("", "zode"), 60000000000, A)
        node0.generatetoaddress(1, key.address)
        for n in range(ROUNDS):
            ledger.pay(node0, A, a, a.getnewaddress("", "zode"), 2 + n, A)
            ledger.pay(node0, A, a, b.getnewaddress("", "zode"), 100 + n, B)
            node0.generatetoaddress(BLOCKS_PER_ROUND, key.address)
        node0.generatetoaddress(TAIL_BLOCKS, key.address)
        self.sync_blocks(timeout=300)
        check_wallet("a", node0, a, ledger.value(A, node0))

        self.log("the backup restored on node1 without interruption: the reference")
        start = node1.debug_log_size()
        reference = restore(node1, backup, "reference")
        writes = node1.read_debug_log(start).count("[reference] AddToWallet")
        assert_true(writes > 4 * ROUNDS, "the reference wrote %d records" % writes)
        expected = self.state(node1, reference)
        check_wallet("the reference", node1, reference, ledger.value(A, node1))
        node1.unloadwallet("reference")

        # Any address does: the scan flushes the chain state first.
        self.flush_address = key.address
        for point in KILL_POINTS:
            name = "killed_at_%d" % int(point * 100)
            self.log("the backup restored again as %s; node1 flushes its chain state and is killed after %d%% of "
                     "the scan's record writes" % (name, point * 100))
            self.load_and_kill(backup, name, int(point * writes))
            node1.start(["-wallet=" + name])
            self.connect_nodes(1, 0)
            self.sync_blocks()
            restored = node1.wallet(name)
            assert_equal(self.state(node1, restored), expected)
            check_wallet(name, node1, restored, ledger.value(A, node1))
            node1.unloadwallet(name)

    def state(self, node, wallet):
        node.syncwithvalidationinterfacequeue()
        return wallet.getbalances(), sorted((c["amount"], c["address"]) for c in wallet.listunspent(0))

    def load_and_kill(self, backup, name, writes):
        """Loads the backup as `name` on node1 and, once the scan has written
        `writes` records, makes node1 flush its chain state and kills it."""
        node1 = self.nodes[1]
        start = node1.debug_log_size()
        # The loading call waits on a connection of its own.
        loader = RPCProxy("127.0.0.1", node1.rpc_port, *node1.cookie_credentials(), timeout=120)
        result = {}

        def load():
            try:
                loader.loadwallet(name)
                result["loaded"] = True
            except Exception as e:  # the kill cuts the call short
                result["error"] = e

        wallet_dir = os.path.join(node1.chaindir, "wallets", name)
        os.makedirs(wallet_dir)
        shutil.copy(backup, os.path.join(wallet_dir, "wallet.dat"))
        thread = threading.Thread(target=load)
        thread.start()
        line = "[%s] AddToWallet" % name
        wait_until(lambda: node1.read_debug_log(start).count(line) >= writes, timeout=60 * self.options.timeout_factor,
                   interval=0.002, what="%d record writes of %s" % (writes, name))
        node1.scantxoutset("start", ["addr(%s)" % self.flush_address])
        node1.kill()
        thread.join()
        loader.close()
        assert_true("loaded" not in result, "the scan of %s ended before the kill" % name)
        assert_true("Rescan completed" not in node1.read_debug_log(start), "the scan of %s ended before the kill" % name)


if __name__ == "__main__":
    WalletZodeRestoreCrashTest().main()
