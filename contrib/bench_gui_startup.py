#!/usr/bin/env python3
"""Start-up and stop times of the graphical program against the node alone.

One data directory (regtest): quorvalentond is started until it logs that it
is done loading, then stopped with "stop" until it exits; then
quorvalenton-qt, on a virtual display of its own, is started until its main
window is visible, then stopped the same way. That pair is one round; the
rounds alternate the two programs so that a busy machine weighs on both
alike. Each graphical time (median of the rounds) must stay within 1.5 times
the node's (median of the rounds). Prints every round, the medians and both
ratios; exits 1 when a ratio is over the limit.

    python3 contrib/bench_gui_startup.py [--bindir build/release/src] [--rounds 5]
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

from test_framework.gui import GuiNode, Xvfb, require_display_tools  # noqa: E402
from test_framework.node import TestNode  # noqa: E402
from test_framework.util import wait_until  # noqa: E402

LIMIT = 1.5


def timed_start(node, ready, timeout):
    began = time.monotonic()
    node.start(wait=False)
    wait_until(lambda: not node.running() or ready(), timeout=timeout, interval=0.01, what="start-up")
    if not node.running():
        raise SystemExit("%s exited during start-up: %s" % (node.binary, node.stderr_text()))
    return time.monotonic() - began


def timed_stop(node, timeout):
    node.wait_for_rpc(timeout=timeout)
    began = time.monotonic()
    node.rpc.stop()
    node.process.wait(timeout=timeout)
    took = time.monotonic() - began
    node.wait_until_stopped(expected_ret=0)
    return took


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bindir", default=os.path.normpath(os.path.join(HERE, "..", "build", "release", "src")))
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("--rounds", type=int, default=5, help="rounds of both programs (default: %(default)s)")
    options = parser.parse_args()
    if options.rounds < 1:
        parser.error("--rounds must be at least 1")
    require_display_tools()

    tmpdir = tempfile.mkdtemp(prefix="qrv_bench_gui_")
    xvfb = Xvfb(tmpdir)
    daemon = gui = None
    rounds = []
    try:
        xvfb.start()
        # Both programs use node0's data directory.
        daemon = TestNode(0, tmpdir, options.bindir)

        # A first start creates the chain files, so that both measured
        # starts open an existing data directory.
        daemon.start()
        daemon.stop()

        # Rewrites the configuration with ports of its own, which the node
        # reads from then on too.
        gui = GuiNode(0, tmpdir, options.bindir, xvfb)
        daemon.p2p_port, daemon.rpc_port, daemon.onion_port = gui.p2p_port, gui.rpc_port, gui.onion_port
        for n in range(options.rounds):
            start = daemon.debug_log_size()
            d_start = timed_start(daemon, lambda: daemon.is_done_loading(start), options.timeout)
            d_stop = timed_stop(daemon, options.timeout)
            g_start = timed_start(gui, lambda: bool(xvfb.windows("Quorvalenton", pid=gui.process.pid)),
                                  options.timeout)
            g_stop = timed_stop(gui, options.timeout)
            rounds.append((d_start, g_start, d_stop, g_stop))
            print("round %d: start %.3f s / %.3f s, stop %.3f s / %.3f s (node / graphical)"
                  % (n + 1, d_start, g_start, d_stop, g_stop), flush=True)
    finally:
        for node in (daemon, gui):
            if node is not None and node.running():
                node.kill()
        xvfb.stop()
        shutil.rmtree(tmpdir, ignore_errors=True)

    d_start, g_start, d_stop, g_stop = (statistics.median(r[i] for r in rounds) for i in range(4))
    start_ratio = g_start / d_start
    stop_ratio = g_stop / d_stop
    print("medians of %d round(s):" % len(rounds))
    print("quorvalentond   start to done loading   %7.3f s" % d_start)
    print("quorvalenton-qt start to window shown   %7.3f s   ratio %.2f (limit %.1f)" % (g_start, start_ratio, LIMIT))
    print("quorvalentond   stop to exit            %7.3f s" % d_stop)
    print("quorvalenton-qt stop to exit            %7.3f s   ratio %.2f (limit %.1f)" % (g_stop, stop_ratio, LIMIT))
    return 0 if start_ratio <= LIMIT and stop_ratio <= LIMIT else 1


if __name__ == "__main__":
    sys.exit(main())
