"""The base class of every end-to-end test script.

A script subclasses NodeTestFramework, sets num_nodes (and extra_args) in
set_test_params and does its work in run_test. main() starts the nodes in a
temporary directory, runs the test, and always stops every node it started.

A node's process must end the way the test asked: stop() expects status 0,
kill() a SIGKILL, assert_start_raises_init_error status 1, and
wait_until_stopped(expected_ret=...) what it is told. A node that ended on
its own with any other status (a crash, a sanitizer abort), or that wrote a
sanitizer report to its standard error, fails the script, even when that
happened after the test's last call. A failed test keeps its directory (with
each node's debug.log and stderr.txt) and prints each node's faults and the
tails of its logs."""

import argparse
import os
import shutil
import sys
import tempfile
import time
import traceback

from .node import TestNode
from .util import assert_equal, wait_until


class NodeTestFramework:
    def __init__(self):
        self.num_nodes = 1
        self.extra_args = None
        self.setup_clean_chain = True
        self.nodes = []
        self.options = None

    # -- to override -------------------------------------------------------
    def set_test_params(self):
        pass

    def add_options(self, parser):
        """Adds the script's own command-line options to `parser` (an
        argparse parser); they are read from self.options."""

    def setup_network(self):
        """Starts every node; connects them in a line unless overridden."""
        self.start_nodes()
        for i in range(len(self.nodes) - 1):
            self.connect_nodes(i, i + 1)

    def run_test(self):
        raise NotImplementedError

    # -- running -----------------------------------------------------------
    def main(self):
        parser = argparse.ArgumentParser(description=self.__class__.__doc__)
        here = os.path.dirname(os.path.abspath(__file__))
        default_bindir = os.environ.get(
            "QRV_BINDIR", os.path.normpath(os.path.join(here, "../../../build/test/src")))
        parser.add_argument("--bindir", default=default_bindir,
                            help="directory of quorvalentond and quorvalenton-cli (default: %(default)s)")
        parser.add_argument("--tmpdir", help="root of the test's data directories (default: a new one)")
        parser.add_argument("--nocleanup", action="store_true", help="keep the data directories")
        parser.add_argument("--timeout-factor", type=float, default=float(os.environ.get("QRV_TIMEOUT_FACTOR", "1")),
                            help="multiply every timeout (slow machines, sanitizers)")
        self.add_options(parser)
        self.options = parser.parse_args()
        self.set_test_params()

        self.tmpdir = self.options.tmpdir or tempfile.mkdtemp(prefix="qrv_func_")
        os.makedirs(self.tmpdir, exist_ok=True)
        self.bindir = self.options.bindir
        success = False
        started = time.monotonic()
        try:
            self.setup_network()
            self.run_test()
            success = True
        except Exception:
            traceback.print_exc()
        finally:
            success = self._stop_all(success)

        took = time.monotonic() - started
        if success:
            print("%s passed in %.1f s" % (type(self).__name__, took))
            if not self.options.nocleanup:
                shutil.rmtree(self.tmpdir, ignore_errors=True)
            sys.exit(0)
        print("%s FAILED after %.1f s; data directories kept in %s" % (type(self).__name__, took, self.tmpdir))
        for node in self.nodes:
            for fault, excerpt in node.faults:
                print("---- %s; its standard error ----" % fault)
                print(excerpt)
            print("---- tail of node%d's debug.log ----" % node.index)
            print(node.tail_debug_log())
            print("---- tail of node%d's stderr ----" % node.index)
            print(node.tail_stderr())
        sys.exit(1)

    def _stop_all(self, success):
        """Stops every node still running and reaps every one that ended on
        its own (which must have ended with status 0). False if any node
        failed to stop or had a fault during the test."""
        for node in self.nodes:
            try:
                if node.running():
                    node.stop()
                elif node.process is not None:
                    node.wait_until_stopped(expected_ret=0)
            except Exception:
                traceback.print_exc()
                node.kill()
                success = False
            if node.faults:
                success = False
        return success

    def log(self, text):
        """One line of progress on standard output."""
        print("- " + text, flush=True)

    # -- nodes -------------------------------------------------------------
    def add_nodes(self, count, extra_args=None):
        extra_args = extra_args or [[] for _ in range(count)]
        for i in range(count):
            self.nodes.append(TestNode(len(self.nodes), self.tmpdir, self.bindir,
                                       extra_args=extra_args[i],
                                       timeout_factor=self.options.timeout_factor))

    def start_nodes(self):
        if not self.nodes:
            self.add_nodes(self.num_nodes, self.extra_args)
        for node in self.nodes:
            node.start(wait=False)
        for node in self.nodes:
            node.wait_for_rpc()

    def restart_node(self, i, extra_args=None):
        self.nodes[i].stop()
        self.nodes[i].start(extra_args)

    def connect_nodes(self, a, b):
        """Makes node a open a connection to node b and waits until both see
        it (version handshake done)."""
        na, nb = self.nodes[a], self.nodes[b]
        # Peer ids only grow, so the new connection is the one with an id b
        # did not list before. (Counting peers fails when b still lists an
        # earlier connection that a has already dropped: it goes as the new
        # one comes.)
        before_b = {p["id"] for p in nb.getpeerinfo()}
        na.addnode(nb.p2p_address, "onetry")
        wait_until(lambda: any(p.get("version", 0) and p["addr"] == nb.p2p_address for p in na.getpeerinfo()),
                   timeout=60 * self.options.timeout_factor, what="node%d to connect to node%d" % (a, b))
        wait_until(lambda: any(p.get("version", 0) and p["id"] not in before_b for p in nb.getpeerinfo()),
                   timeout=60 * self.options.timeout_factor, what="node%d to accept node%d" % (b, a))

    def connect_all_to(self, hub):
        """Makes every other node open a connection to node `hub`, in order."""
        for i in range(len(self.nodes)):
            if i != hub:
                self.connect_nodes(i, hub)

    def peer_id(self, a, b):
        """Node a's id of the connection node b made to it."""
        na, nb = self.nodes[a], self.nodes[b]
        binds = [p["addrbind"] for p in nb.getpeerinfo() if p["addr"].endswith(":%d" % na.p2p_port)]
        assert_equal(len(binds), 1)
        return [p["id"] for p in na.getpeerinfo() if p["addr"] == binds[0]][0]

    def disconnect_nodes(self, a, b):
        na, nb = self.nodes[a], self.nodes[b]
        for peer in na.getpeerinfo():
            if peer["addr"] == nb.p2p_address:
                na.disconnectnode(nodeid=peer["id"])
        wait_until(lambda: all(p["addr"] != nb.p2p_address for p in na.getpeerinfo()),
                   timeout=60 * self.options.timeout_factor, what="node%d to drop node%d" % (a, b))

    def sync_blocks(self, nodes=None, timeout=120):
        nodes = nodes or self.nodes
        wait_until(lambda: len({n.getbestblockhash() for n in nodes}) == 1,
                   timeout=timeout * self.options.timeout_factor, what="blocks to sync")
        self._sync_listeners(nodes)

    def sync_mempools(self, nodes=None, timeout=120):
        nodes = nodes or self.nodes
        wait_until(lambda: len({tuple(sorted(n.getrawmempool())) for n in nodes}) == 1,
                   timeout=timeout * self.options.timeout_factor, what="memory pools to sync")
        self._sync_listeners(nodes)

    @staticmethod
    def _sync_listeners(nodes):
        # A node's wallets, indexes and notifiers hear of blocks and pool
        # entries through its queue of validation events, after the chain or
        # the pool already shows them: wait until each queue has been served.
        for n in nodes:
            n.syncwithvalidationinterfacequeue()

    def sync_all(self, nodes=None):
        self.sync_blocks(nodes)
        self.sync_mempools(nodes)


__all__ = ["NodeTestFramework", "assert_equal"]
