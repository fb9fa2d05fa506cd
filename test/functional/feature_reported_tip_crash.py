#!/usr/bin/env python3
"""A tip once reported survives a kill -9: while the node mines a long
generatetoaddress, it is killed right after an RPC answer or a ZeroMQ
notification names a new tip, and after the restart the first answer is at
or above that tip, which is still in the active chain. The moment of each
kill is random and lands right after a report, where a tip shown before its
block and index entry were on disk would be lost."""

import random
import threading
import time

from test_framework.framework import NodeTestFramework
from test_framework.rpc import RPCProxy
from test_framework.util import assert_true, free_port
from test_framework.zode import TestKey, ZodeTool, activate_zode
from test_framework.zmq_util import subscriber

# Kills after an RPC answer and after a notification, alternately.
KILLS = 30


class ReportedTipCrashTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.zmq_address = "tcp://127.0.0.1:%d" % free_port()
        self.extra_args = [["-zmqpubhashblock=" + self.zmq_address]]

    def run_test(self):
        node = self.nodes[0]
        self.key = TestKey(node, "reported tip")
        activate_zode(node, self.key, ZodeTool(self.bindir, self.options.timeout_factor))
        self.rng = random.Random()
        seed = self.rng.randrange(1 << 32)
        self.rng.seed(seed)
        self.log("seed %d" % seed)

        with subscriber(self.zmq_address, b"hashblock") as self.socket:
            on_the_edge = 0
            for kill in range(KILLS):
                by_rpc = kill % 2 == 0
                reported = self.mine_and_kill(by_rpc)
                first = self.restart()
                if by_rpc:
                    height = reported
                    what = "getblockcount answered %d" % height
                else:
                    # The notified block is in the active chain: a block
                    # unknown after the restart would fail the call.
                    header = node.getblockheader(reported)
                    height = header["height"]
                    what = "block %s (height %d) was notified" % (reported, height)
                    assert_true(header["confirmations"] >= 1, what + "; it left the active chain")
                assert_true(first >= height, "%s before the kill; the restart answered %d" % (what, first))
                on_the_edge += first == height
            # Kills right after a report often find the reported block the
            # last one the node had kept: the moment a late write loses it.
            self.log("%d kills, %d with the reported tip the last block kept" % (KILLS, on_the_edge))

    def mine_and_kill(self, by_rpc):
        """Starts a long generatetoaddress, lets it run a random while, then
        kills the node right after the next report of a new tip: an answer of
        getblockcount (returns the height it answered) or a hashblock
        notification (returns the block's hash)."""
        node = self.nodes[0]
        user, password = node.cookie_credentials()
        miner_rpc = RPCProxy("127.0.0.1", node.rpc_port, user, password, timeout=600 * self.options.timeout_factor)
        miner = threading.Thread(target=self.mine, args=(miner_rpc,), daemon=True)
        miner.start()
        try:
            time.sleep(self.rng.uniform(0.2, 1.0))
            if by_rpc:
                start = node.getblockcount()
                deadline = time.monotonic() + 60 * self.options.timeout_factor
                height = start
                while height == start:
                    assert_true(time.monotonic() < deadline, "no new block within 60 s")
                    height = node.getblockcount()
                node.kill()
                return height
            # Notifications of blocks before this moment are old news.
            while self.socket.poll(0):
                self.socket.recv_multipart()
            assert_true(self.socket.poll(int(60000 * self.options.timeout_factor)), "no notification within 60 s")
            _, body, _ = self.socket.recv_multipart()
            node.kill()
            return body.hex()
        finally:
            miner.join(timeout=60 * self.options.timeout_factor)
            miner_rpc.close()
            assert_true(not miner.is_alive(), "the miner's call did not end with the node")

    def mine(self, rpc):
        """Mines until the node is killed (the call then fails)."""
        try:
            rpc.generatetoaddress(1000000, self.key.address)
        except Exception:
            pass

    def restart(self):
        """Restarts the killed node; its first answer to getblockcount. The
        coins are written at once, so that the next restart does not connect
        again every block since the first one."""
        node = self.nodes[0]
        node.start(wait=False)
        first = node.wait_for_rpc(timeout=120)
        node.gettxoutsetinfo()
        return first


if __name__ == "__main__":
    ReportedTipCrashTest().main()
