#!/usr/bin/env python3
"""Start-up and shutdown timings of quorvalentond on regtest (not run by CI).

Measures, in one run:
  1. start to the first RPC answer on an empty data directory;
  2. "stop" to process exit right after mining 10,000 blocks (the flush);
  3. start to the first RPC answer with those 10,000 blocks.
and checks that the start with 10,000 blocks takes at most twice the empty
one. Use a release build:

    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
    cmake --build build/release --target quorvalentond
    contrib/bench_startup.py [--bindir build/release/src] [--blocks 10000]
"""

import argparse
import hashlib
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "test", "functional"))

from test_framework.node import TestNode  # noqa: E402

BECH32_CHARSET = "qpzry9x8gf2tvdw0s3jn54khce6mua7l"


def bech32_polymod(values):
    gen = [0x3B6A57B2, 0x26508E6D, 0x1EA119FA, 0x3D4233DD, 0x2A1462B3]
    chk = 1
    for v in values:
        top = chk >> 25
        chk = (chk & 0x1FFFFFF) << 5 ^ v
        for i in range(5):
            chk ^= gen[i] if ((top >> i) & 1) else 0
    return chk


def segwit_v0_address(hrp, program):
    """BIP173 encoding of a version-0 witness program."""
    data, acc, bits = [0], 0, 0
    for byte in program:
        acc = (acc << 8) | byte
        bits += 8
        while bits >= 5:
            bits -= 5
            data.append((acc >> bits) & 31)
    if bits:
        data.append((acc << (5 - bits)) & 31)
    expanded = [ord(c) >> 5 for c in hrp] + [0] + [ord(c) & 31 for c in hrp]
    polymod = bech32_polymod(expanded + data + [0] * 6) ^ 1
    checksum = [(polymod >> 5 * (5 - i)) & 31 for i in range(6)]
    return hrp + "1" + "".join(BECH32_CHARSET[d] for d in data + checksum)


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

    tmpdir = tempfile.mkdtemp(prefix="qrv_bench_startup_")
    node = TestNode(0, tmpdir, os.path.abspath(options.bindir))
    # Anyone can spend P2WSH(OP_TRUE): the address of the mined coins.
    address = segwit_v0_address("rqrv", hashlib.sha256(b"\x51").digest())
    try:
        empty_start = timed_start(node)
        node.stop()

        node.start()
        remaining = options.blocks
        while remaining:
            batch = min(remaining, 1000)
            node.generatetoaddress(batch, address)
            remaining -= batch
        assert node.getblockcount() == options.blocks
        started = time.monotonic()
        node.stop()
        flush = time.monotonic() - started

        full_start = timed_start(node)
        assert node.getblockcount() == options.blocks
        node.stop()
    finally:
        if node.running():
            node.stop()
        if not options.keep:
            shutil.rmtree(tmpdir, ignore_errors=True)

    ratio = full_start / empty_start
    print("start to first RPC answer, empty data directory:     %8.3f s" % empty_start)
    print("stop to exit after mining %6d blocks (the flush): %8.3f s" % (options.blocks, flush))
    print("start to first RPC answer with %6d blocks:        %8.3f s" % (options.blocks, full_start))
    print("ratio of the two starts: %.2fx (target: at most 2x)" % ratio)
    return 0 if ratio <= 2.0 else 1


if __name__ == "__main__":
    sys.exit(main())
