#!/usr/bin/env python3
"""Initial block download between two loopback nodes against -reindex-chainstate
of the same chain (not run by CI).

Node 0 mines a regtest chain (default 2,000 blocks, across extension-block
activation, whose first block needs a peg-in made by the test tool). Then,
`--runs` times (default 3), alternating:
  1. a fresh node 1 starts, connects to node 0 and downloads and connects
     the whole chain: from its start to its tip equal to node 0's;
  2. node 1 restarts with -reindex-chainstate and connects the same blocks
     again from its own block files: from its start to the same tip.
Both times include a process start. The download should cost at most 1.5x
the local replay: headers-first sync, block requests and relay add only the
loopback transfer to the same validation work. The medians are compared.

Both runs leave out the block-index consistency check that regtest enables
by default ("-checkblockindex", off on the other networks): it walks the
whole block index, costing time that grows with the chain, and the download
path calls it several times per block where the replay calls it once per
batch of blocks, so it would measure the check rather than the sync.
`--consistency-checks` keeps it. Use a release build on a quiet machine:

    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
    cmake --build build/release --target quorvalentond zode_tx_tool
    contrib/bench_sync.py [--bindir build/release/src] [--blocks 2000] [--runs 3]
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "test", "functional"))

from test_framework.node import TestNode  # noqa: E402
from test_framework.util import wait_until  # noqa: E402
from test_framework.zode import TestKey, ZodeTool, build_chain  # noqa: E402


def wait_for_tip(node, tip, timeout):
    """Waits until `node`'s best block is `tip`."""
    wait_until(lambda: node.getbestblockhash() == tip, timeout=timeout, interval=0.02, what="the tip")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bindir", default=os.path.join(HERE, "..", "build", "release", "src"))
    parser.add_argument("--blocks", type=int, default=2000)
    parser.add_argument("--runs", type=int, default=3, help="downloads and replays to take the medians of")
    parser.add_argument("--consistency-checks", action="store_true",
                        help="keep regtest's block-index consistency check in both runs")
    parser.add_argument("--timeout", type=float, default=1800, help="longest wait for either run, in seconds")
    parser.add_argument("--keep", action="store_true", help="keep the data directories")
    options = parser.parse_args()
    if options.runs < 1:
        parser.error("--runs must be at least 1")

    bindir = os.path.abspath(options.bindir)
    tmpdir = tempfile.mkdtemp(prefix="qrv_bench_sync_")
    follower_args = [] if options.consistency_checks else ["-checkblockindex=0"]
    source = TestNode(0, tmpdir, bindir)
    follower = None
    downloads = []
    replays = []
    try:
        source.start()
        key = TestKey(source, "bench_sync key")
        build_chain(source, key, ZodeTool(bindir), options.blocks)
        blocks = source.getblockcount()
        tip = source.getbestblockhash()

        for _ in range(options.runs):
            # A fresh follower each time: nothing of the last download left.
            if follower is not None:
                shutil.rmtree(follower.datadir)
            follower = TestNode(1, tmpdir, bindir, extra_args=follower_args)

            started = time.monotonic()
            follower.start()
            follower.addnode(source.p2p_address, "onetry")
            wait_for_tip(follower, tip, options.timeout)
            downloads.append(time.monotonic() - started)
            follower.stop()

            started = time.monotonic()
            follower.start(["-reindex-chainstate"])
            wait_for_tip(follower, tip, options.timeout)
            replays.append(time.monotonic() - started)
            follower.stop()
        source.stop()
    finally:
        for node in (source, follower):
            if node is not None and node.running():
                node.stop()
        if not options.keep:
            shutil.rmtree(tmpdir, ignore_errors=True)

    download = statistics.median(downloads)
    replay = statistics.median(replays)
    ratio = download / replay

    def runs(times):
        return ", ".join("%.3f" % t for t in times)

    checks = "with" if options.consistency_checks else "without"
    print("%d blocks, %s the block-index consistency check, median of %d runs:" % (blocks, checks, options.runs))
    print("initial download from a loopback peer: %8.3f s  (%s)" % (download, runs(downloads)))
    print("-reindex-chainstate of the same blocks: %8.3f s  (%s)" % (replay, runs(replays)))
    print("ratio: %.2fx (target: at most 1.5x)" % ratio)
    return 0 if ratio <= 1.5 else 1


if __name__ == "__main__":
    sys.exit(main())
