#!/usr/bin/env python3
"""Nothing outside the node shows a tip before it is on disk.

node1 mines runs of blocks heavy with signature checks; node0, connected to
it, takes each run as a peer's blocks queued together: steps of activation
that connect several blocks each and write them once. The test kills node0
with SIGKILL right after it first shows one of the run's blocks: its
"UpdateTip" log line, the answer of a "waitfornewblock" waiter, the answer of
a block template's long poll (which waits for the best block the node
publishes) or a "hashblock" notification. After the restart, node0's active
chain holds the block it showed."""

import threading
import time

from test_framework.framework import NodeTestFramework
from test_framework.mempool_util import CoinKeeper
from test_framework.p2p import P2PConnection
from test_framework.rpc import RPCError, RPCProxy
from test_framework.util import assert_true, free_port, wait_until
from test_framework.zode import COIN
from test_framework.zmq_util import subscriber

# Blocks a run, signed inputs a block: a step of the run takes its full
# 100 ms bound or more to connect.
RUN = 16
INPUTS = 120
WAYS = ("log", "log", "waitfornewblock", "longpoll", "hashblock")
COIN_VALUE = COIN // 10
SPLIT = 2000
RULES = {"rules": ["segwit", "zode"]}


class TipShownAfterWriteTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.zmq_address = "tcp://127.0.0.1:%d" % free_port()
        # One script-check thread: each block's signatures one after the
        # other.
        self.node0_args = ["-par=1", "-zmqpubhashblock=" + self.zmq_address]
        self.extra_args = [self.node0_args, []]

    def run_test(self):
        with subscriber(self.zmq_address, b"hashblock") as self.socket:
            self.run_rounds()

    def run_rounds(self):
        node0, node1 = self.nodes
        self.keeper = CoinKeeper(node1, "feature_tip_shown_after_write key")
        self.log("node1 splits the supply into %d coins for the heavy blocks" % (len(WAYS) * RUN * INPUTS))
        first = node1.generatetoaddress(1, self.keeper.legacy_address)[0]
        self.keeper.mine(100)
        coin = self.keeper.coinbase_coin(first)
        self.coins = []
        while len(self.coins) < len(WAYS) * RUN * INPUTS:
            spend = self.keeper.split(coin, SPLIT, COIN_VALUE)
            self.coins += spend.outputs[:SPLIT]
            coin = spend.outputs[SPLIT]
            self.keeper.mine(1)
        self.sync_blocks()

        for way in WAYS:
            self.log("a run of %d blocks; node0 killed right after it shows one, by %s" % (RUN, way))
            self.disconnect_nodes(0, 1)
            run = self.mine_run()
            shown = self.kill_after_shown(way, run)
            node0.start()
            try:
                kept = node0.getblockheader(shown)["confirmations"] >= 1
            except RPCError:
                kept = False  # not even known
            assert_true(kept, "%s showed block %s of the run (heights %d to %d); after the restart it is not in the "
                        "active chain, whose tip is at %d" % (way, shown, self.first_height, self.first_height + RUN - 1,
                                                              node0.getblockcount()))
            self.connect_nodes(0, 1)
            self.sync_blocks()

    def mine_run(self):
        """node1 mines RUN blocks, each holding one transaction that spends
        INPUTS coins; returns their hashes."""
        node1 = self.nodes[1]
        self.first_height = node1.getblockcount() + 1
        run = []
        for _ in range(RUN):
            inputs, self.coins = self.coins[:INPUTS], self.coins[INPUTS:]
            node1.sendrawtransaction(self.keeper.spend(inputs, 100000).hex)
            run += node1.generatetoaddress(1, self.keeper.key.address)
        return run

    def kill_after_shown(self, way, run):
        """Connects node0 to node1, which has the run, and kills node0 as soon
        as it shows a block of the run `way`; returns that block's hash."""
        node0, node1 = self.nodes
        timeout = 60 * self.options.timeout_factor
        user, password = node0.cookie_credentials()
        waiter_rpc = RPCProxy("127.0.0.1", node0.rpc_port, user, password, timeout=timeout)
        answer = {}
        waiter = None
        log_start = node0.debug_log_size()
        # A long poll needs a peer before it starts; a raw one keeps node0
        # company until node1 connects.
        company = P2PConnection(node0.p2p_port, timeout=timeout)
        try:
            wait_until(lambda: len(node0.getpeerinfo()) == 1, timeout=timeout, what="the raw peer to connect")
            while self.socket.poll(0):
                self.socket.recv_multipart()
            if way in ("waitfornewblock", "longpoll"):
                if way == "waitfornewblock":
                    call = lambda: waiter_rpc.waitfornewblock(int(timeout * 1000))["hash"]
                else:
                    longpollid = node0.getblocktemplate(RULES)["longpollid"]
                    call = lambda: waiter_rpc.getblocktemplate(dict(RULES, longpollid=longpollid))["previousblockhash"]

                def wait():
                    try:
                        answer["hash"] = call()
                    except Exception as e:  # reported below
                        answer["error"] = e
                waiter = threading.Thread(target=wait, daemon=True)
                waiter.start()
                # The waiter must be waiting before the run arrives.
                time.sleep(0.5)
                assert_true(waiter.is_alive(), "the %s waiter returned early: %r" % (way, answer))
            node0.addnode(node1.p2p_address, "onetry")
            deadline = time.monotonic() + timeout
            shown = None
            while shown is None:
                assert_true(time.monotonic() < deadline, "node0 showed no block of the run by %s" % way)
                if way == "log":
                    # The run's first block may be connected alone; the next
                    # step takes those that came meanwhile.
                    shown = self.logged_tip(node0, log_start, run[1:])
                    if shown is None:
                        time.sleep(0.001)
                elif way == "hashblock":
                    if self.socket.poll(10):
                        shown = self.socket.recv_multipart()[1].hex()
                else:
                    waiter.join(0.001)
                    if not waiter.is_alive():
                        assert_true("error" not in answer, "the %s waiter failed: %r" % (way, answer.get("error")))
                        shown = answer["hash"]
            node0.kill()
        finally:
            company.close()
            waiter_rpc.close()
            if waiter is not None:
                waiter.join(timeout)
        assert_true(shown in run, "node0 showed %s, not a block of the run" % shown)
        return shown

    @staticmethod
    def logged_tip(node, start, run):
        """The first block of `run` named by an "UpdateTip" line logged since
        `start`, or None."""
        for line in node.read_debug_log(start).splitlines():
            at = line.find("UpdateTip: new best=")
            if at >= 0:
                block_hash = line[at + 20:at + 84]
                if block_hash in run:
                    return block_hash
        return None


if __name__ == "__main__":
    TipShownAfterWriteTest().main()
