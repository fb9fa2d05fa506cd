#!/usr/bin/env python3
"""A step of chain activation that fails half done leaves no trace outside
the node, and every listener catches up after the restart from what it was
told.

node0 holds wallet v and the transaction index, and runs under a library
that fails its block file operations on demand (test_framework/fault_shim).
A miner (node1, cut off) mines B1, paying v 5 coins in a transaction node0
never had, then B2 and B3. node0 learns the three headers and stores B3 and
B2 ahead of B1; when B1 arrives one step connects all three, and fails:

- the sync of the block files before the step's index write fails once
  with EIO (nothing is damaged);
- B3 cannot be read (its opening fails once with EIO);
- every sync of the block files fails from then on, the stop's flush
  included: nothing of the step is on disk for sure.

Each time node0 stops with exit status 1. While it stops, and right after
"submitblock" of B1 returns, its answers to "getbestblockhash" name only
blocks of the chain it has after the restart; when no write of the step was
synced, none of B1-B3 at all (the restart may still find the three in the
block files, which keep what was written, synced or not, and connect them). After the restart (node1
connected again, for the blocks the restart lacks) v holds the payment
confirmed three times, and the transaction index finds it, the payment
found by v's own following of the chain (no rescan asked for)."""

import os
import threading
import time

from test_framework.fault_shim import FaultShim
from test_framework.framework import NodeTestFramework
from test_framework.rpc import RPCProxy
from test_framework.rpc_util import P2WSH_OP_TRUE, op_true_address, spend_op_true
from test_framework.util import assert_equal, assert_true, wait_until
from test_framework.zode import COIN, TestKey, ZodeTool, activate_zode, mottlins

FEE = 100000
PAYMENT = 5 * COIN
# (what, the fault armed, its content, whether the step's writes were synced
# up to its failure, so that the restart has the blocks)
CASES = (("a failed sync of the block files", "fdatasync", "", True),
         ("B3 unreadable", "read", "2", True),
         ("every sync failing, the stop's flush too", "fdatasync-always", "", False))


class FailedStepTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.extra_args = [["-txindex"], []]

    def setup_network(self):
        self.shim = FaultShim(self.tmpdir)
        self.add_nodes(self.num_nodes, self.extra_args)
        self.start_node0([])
        self.nodes[1].start()
        self.connect_nodes(0, 1)

    def start_node0(self, extra_args=("-wallet=v",)):
        """Starts node0 under the shim, nothing armed."""
        self.shim.disarm()
        saved = {name: os.environ.get(name) for name in ("LD_PRELOAD", "QRV_FAULT_DIR", "ASAN_OPTIONS")}
        os.environ.update(self.shim.environment())
        try:
            self.nodes[0].start(list(extra_args))
        finally:
            for name, value in saved.items():
                if value is None:
                    os.environ.pop(name, None)
                else:
                    os.environ[name] = value

    def run_test(self):
        node0 = self.nodes[0]
        node0.createwallet("v")
        key = TestKey(node0, "feature_failed_step key")
        self.op_true = op_true_address(node0)
        activation = activate_zode(node0, key, ZodeTool(self.bindir, self.options.timeout_factor),
                                   change=self.op_true)
        pegin = node0.getrawtransaction(activation["pegin_txid"], True, activation["first_block"])
        (n,) = [o["n"] for o in pegin["vout"] if o["scriptPubKey"]["hex"] == P2WSH_OP_TRUE.hex()]
        rest = mottlins(pegin["vout"][n]["value"]) - len(CASES) * 10 * COIN - FEE
        _, raw = spend_op_true([(pegin["txid"], n)],
                               [(P2WSH_OP_TRUE, 10 * COIN)] * len(CASES) + [(P2WSH_OP_TRUE, rest)])
        split = node0.sendrawtransaction(raw)
        node0.generatetoaddress(1, self.op_true)
        self.sync_blocks()
        for i, case in enumerate(CASES):
            self.failed_step((split, i), *case)

    def failed_step(self, coin, what, fault, content, restart_has_blocks):
        node0, node1 = self.nodes
        v = node0.wallet("v")
        self.log("B1 to B3 in one step, which fails: %s" % what)
        self.disconnect_nodes(0, 1)
        start = node0.getbestblockhash()
        _, raw = spend_op_true([coin], [(bytes.fromhex(v.getaddressinfo(v.getnewaddress())["scriptPubKey"]),
                                               PAYMENT), (P2WSH_OP_TRUE, 10 * COIN - PAYMENT - FEE)])
        payment_txid = node1.sendrawtransaction(raw)
        blocks = node1.generatetoaddress(3, self.op_true)
        assert_true(payment_txid in node1.getblock(blocks[0])["tx"], "B1 lacks the payment")
        for block_hash in blocks:
            node0.submitheader(node1.getblockheader(block_hash, False))
        for block_hash in reversed(blocks[1:]):
            node0.submitblock(node1.getblock(block_hash, 0))
        assert_equal(node0.getbestblockhash(), start)

        answers = []
        user, password = node0.cookie_credentials()
        poller_rpc = RPCProxy("127.0.0.1", node0.rpc_port, user, password, timeout=10 * self.options.timeout_factor)
        stop = threading.Event()

        def poll():
            while not stop.is_set():
                try:
                    answers.append(poller_rpc.getbestblockhash())
                except Exception:  # the node stopping
                    return
        poller = threading.Thread(target=poll, daemon=True)
        poller.start()
        # The clock stands still: however slow the machine, the step's time
        # bound does not end it before B3.
        node0.setmocktime(int(time.time()))
        self.shim.arm(fault, content)
        try:
            node0.submitblock(node1.getblock(blocks[0], 0))
            answers.append(node0.getbestblockhash())
        except Exception:  # the node stopping
            pass
        node0.wait_until_stopped(timeout=120, expected_ret=1)
        stop.set()
        poller.join(60 * self.options.timeout_factor)
        poller_rpc.close()

        self.start_node0()
        v = node0.wallet("v")
        if restart_has_blocks:
            wait_until(lambda: node0.getbestblockhash() == blocks[-1], timeout=60 * self.options.timeout_factor,
                       what="node0 to connect B1 to B3 after the restart")
        self.log("  %d answers while it stopped, the last %s" % (len(answers), answers[-1] if answers else None))
        active = self.active_chain(node0)
        for answer in set(answers):
            assert_true(answer in active, "%s: node0 answered tip %s, which the restart lacks (restart at %s)" %
                        (what, answer, node0.getbestblockhash()))
        if not restart_has_blocks:
            shown = set(answers) & set(blocks)
            assert_true(not shown, "%s: node0 answered %s, blocks of a step none of whose writes was synced" %
                        (what, sorted(shown)))
        self.connect_nodes(0, 1)
        self.sync_blocks()
        node0.syncwithvalidationinterfacequeue()
        wallet_tx = v.gettransaction(payment_txid)
        assert_equal((what, wallet_tx["confirmations"], wallet_tx["amount"] * COIN), (what, 3, PAYMENT))
        assert_equal(node0.getrawtransaction(payment_txid, True)["blockhash"], blocks[0])

    @staticmethod
    def active_chain(node):
        """The hashes of the node's active chain's last 20 blocks."""
        height = node.getblockcount()
        return {node.getblockhash(h) for h in range(max(0, height - 19), height + 1)}


if __name__ == "__main__":
    FailedStepTest().main()
