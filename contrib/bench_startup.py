#!/usr/bin/env python3
"""Start-up and shutdown timings of quorvalentond on regtest (not run by CI).

Measures, in one run:
  1. start to the first RPC answer on an empty data directory;
  2. "stop" to process exit right after mining 10,000 blocks (the flush);
  3. start to the first RPC answer with those 10,000 blocks.
and checks that the start with 10,000 blocks takes at most twice the empty
one. The chain crosses extension-block activation, whose first block needs a
peg-in made by the test tool. Use a release build:

    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
    cmake --build build/release --target quorvalentond zode_tx_tool
    contrib/bench_startup.py [--bindir build/release/src] [--blocks 10000]
"""

import argparse
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "test", "functional"))

from test_framework.node import TestNode  # noqa: E402
from test_framework.zode import TestKey, ZodeTool, build_chain  # noqa: E402


def timed_start(node):
    started = time.monotonic()
    node.start(wait=True)
    return time.monotonic() - started


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bindir", default=os.path.join(HERE, "..", "build", "release", "src"))
    parser.add_argument("--blocks", type=int, default=10000)
    parser.add_argument("--keep", action="store_true", help="keep the data directory")
    options = parser.parse_args()

    bindir = os.path.abspath(options.bindir)
    tmpdir = tempfile.mkdtemp(prefix="qrv_bench_startup_")
    node = TestNode(0, tmpdir, bindir)
    try:
        empty_start = timed_start(node)
        node.stop()

        node.start()
        key = TestKey(node, "bench_startup key")
        build_chain(node, key, ZodeTool(bindir), options.blocks)
        # A count below the activation climb ends just past activation.
        blocks = node.getblockcount()
        assert blocks >= options.blocks
        started = time.monotonic()
        node.stop()
        flush = time.monotonic() - started

        full_start = timed_start(node)
        assert node.getblockcount() == blocks
        node.stop()
    finally:
        if node.running():
            node.stop()
        if not options.keep:
            shutil.rmtree(tmpdir, ignore_errors=True)

    ratio = full_start / empty_start
    print("start to first RPC answer, empty data directory:     %8.3f s" % empty_start)
    print("stop to exit after mining %6d blocks (the flush): %8.3f s" % (blocks, flush))
    print("start to first RPC answer with %6d blocks:        %8.3f s" % (blocks, full_start))
    print("ratio of the two starts: %.2fx (target: at most 2x)" % ratio)
    return 0 if ratio <= 2.0 else 1


if __name__ == "__main__":
    sys.exit(main())
