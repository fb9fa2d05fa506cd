#!/usr/bin/env python3
"""Fee estimates: a fresh node has none ("Insufficient data or no feerate
found"); transactions confirmed over a few blocks give an estimate inside
the rates they paid, the same after a restart (read back from
"fee_estimates.dat"); a damaged estimates file is logged, the
node runs without estimates; a write that cannot complete keeps the old
file."""

import os
import random
import shutil
import struct

from test_framework.framework import NodeTestFramework
from test_framework.mempool_util import CoinKeeper
from test_framework.util import assert_equal, assert_raises_rpc_error, assert_true
from test_framework.zode import COIN, mottlins

NO_ESTIMATE = "Insufficient data or no feerate found"
FILE_VERSION = 149900
CLIENT_VERSION = 210202  # the version that wrote the file
# Offset of the fee-rate boundaries: two versions and three heights, 4 bytes each.
BUCKETS_OFFSET = 20
BLOCKS = 20
TXS_PER_BLOCK = 5
LOW_RATE, HIGH_RATE = 10, 30  # mottlins per vbyte


class FeeEstimationTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1

    def estimates_file(self):
        return os.path.join(self.nodes[0].chaindir, "fee_estimates.dat")

    def estimates(self):
        node = self.nodes[0]
        return [node.estimatesmartfee(target, mode) for target in (1, 2, 6)
                for mode in ("unset", "economical", "conservative")]

    def run_test(self):
        node = self.nodes[0]
        self.log("a fresh node has no estimate")
        assert_equal(node.estimatesmartfee(2), {"errors": [NO_ESTIMATE], "blocks": 0})
        assert_raises_rpc_error(-8, "Invalid conf_target, must be between 1 and 1008", node.estimatesmartfee, 0)
        assert_raises_rpc_error(-8, "Invalid estimate_mode parameter", node.estimatesmartfee, 2, "ECONOMICAL ")

        self.log("%d blocks of %d transactions paying %d to %d mottlins a vbyte" %
                 (BLOCKS, TXS_PER_BLOCK, LOW_RATE, HIGH_RATE))
        keeper = CoinKeeper(node, "feature_fee_estimation key")
        coins_ = keeper.mature_coins(BLOCKS * TXS_PER_BLOCK, COIN)
        rng = random.Random(20)
        for _ in range(BLOCKS):
            for _ in range(TXS_PER_BLOCK):
                coin = coins_.pop()
                probe = keeper.spend([coin], 1000)
                vsize = node.decoderawtransaction(probe.hex)["vsize"]
                node.sendrawtransaction(keeper.spend([coin], vsize * rng.randint(LOW_RATE, HIGH_RATE)).hex)
            keeper.mine(1)
        assert_equal(node.getrawmempool(), [])

        estimates = self.estimates()
        for estimate in estimates:
            assert_true("errors" not in estimate, str(estimate))
            rate = mottlins(estimate["feerate"])  # per 1000 vbytes
            assert_true(LOW_RATE * 1000 <= rate <= HIGH_RATE * 1000 * 1.1, str(estimate))
        assert_equal(estimates[0]["blocks"], 2)

        self.log("a restart keeps the estimates")
        self.restart_node(0)
        assert_equal(self.estimates(), estimates)
        node.stop()
        good = open(self.estimates_file(), "rb").read()
        assert_equal(struct.unpack("<ii", good[:8]), (FILE_VERSION, CLIENT_VERSION))

        self.log("damaged files: logged, no estimates, the node runs")
        boundaries = self.boundaries(good)
        swapped = list(boundaries)
        swapped[3], swapped[4] = swapped[4], swapped[3]
        cases = [
            ("garbage", b"\x01\x02\x03", "CBlockPolicyEstimator::Read(): unable to read policy estimator data "
                                        "(non-fatal)"),
            ("boundaries out of order", self.with_boundaries(good, swapped),
             "Corrupt estimates file. Feerate buckets must be finite, non-negative and strictly ascending"),
            ("a NaN boundary", self.with_boundaries(good, boundaries[:5] + [float("nan")] + boundaries[6:]),
             "Corrupt estimates file. Feerate buckets must be finite, non-negative and strictly ascending"),
            ("no catch-all", self.with_boundaries(good, boundaries[:-1] + [boundaries[-2] * 2]),
             "Corrupt estimates file. The last feerate bucket must be 1e99"),
            ("truncated", good[:len(good) // 2], "unable to read policy estimator data (non-fatal)"),
        ]
        for name, content, message in cases:
            with open(self.estimates_file(), "wb") as f:
                f.write(content)
            with node.assert_debug_log([message], timeout=60):
                node.start()
            assert_equal(node.estimatesmartfee(2), {"errors": [NO_ESTIMATE], "blocks": 0})
            assert_equal(node.getblockcount(), 102 + BLOCKS)
            node.stop()

        self.log("a write that cannot complete keeps the old file")
        with open(self.estimates_file(), "wb") as f:
            f.write(good)
        node.start()
        assert_equal(self.estimates(), estimates)
        in_the_way = self.estimates_file() + ".new"
        os.makedirs(os.path.join(in_the_way, "in the way"))
        with node.assert_debug_log(["Failed to write fee estimates to " + self.estimates_file()], timeout=60):
            node.stop()
        assert_equal(open(self.estimates_file(), "rb").read(), good)
        shutil.rmtree(in_the_way)

    @staticmethod
    def boundaries(data):
        count = data[BUCKETS_OFFSET]
        assert_true(count < 253, "a one-byte count")
        return list(struct.unpack("<%dd" % count, data[BUCKETS_OFFSET + 1:BUCKETS_OFFSET + 1 + 8 * count]))

    @staticmethod
    def with_boundaries(data, boundaries):
        count = len(boundaries)
        return (data[:BUCKETS_OFFSET + 1] + struct.pack("<%dd" % count, *boundaries) +
                data[BUCKETS_OFFSET + 1 + 8 * count:])


if __name__ == "__main__":
    FeeEstimationTest().main()
