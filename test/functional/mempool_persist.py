#!/usr/bin/env python3
"""The pool file "mempool.dat": a restart keeps the pool, each entry's time
and "prioritisetransaction" delta, the deltas of transactions not in the
pool, and the unbroadcast set; "-persistmempool=0" neither loads nor writes
it; "savemempool" writes the format byte for byte and reports a failed
rename as an error, keeping the old file; a damaged file is logged and the
node runs with an empty pool."""

import os
import shutil
import struct

from test_framework.framework import NodeTestFramework
from test_framework.mempool_util import CoinKeeper
from test_framework.util import assert_equal, assert_raises_rpc_error, assert_true, wait_until
from test_framework.zode import COIN, coins

FEE = 10000
DELTA_IN_POOL = 50000
DELTA_NOT_IN_POOL = -3000
MEMPOOL_DUMP_VERSION = 1


def compact_size(n):
    if n < 253:
        return bytes([n])
    if n <= 0xffff:
        return b"\xfd" + struct.pack("<H", n)
    return b"\xfe" + struct.pack("<I", n)


class MempoolPersistTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1

    def pool_file(self):
        return os.path.join(self.nodes[0].chaindir, "mempool.dat")

    def restart(self, extra_args=None):
        """Restarts the node and waits until its pool is loaded."""
        self.restart_node(0, extra_args)
        node = self.nodes[0]
        wait_until(lambda: node.getmempoolinfo()["loaded"], timeout=60 * self.options.timeout_factor,
                   what="the pool to load")

    def run_test(self):
        node = self.nodes[0]
        keeper = CoinKeeper(node, "mempool_persist key")
        self.log("five pool transactions, a delta on one of them and one on a transaction not yet sent")
        coins_ = keeper.mature_coins(10, COIN)
        sent = []
        for i in range(5):
            spend = keeper.spend([coins_.pop()], FEE + i)
            node.sendrawtransaction(spend.hex)
            sent.append(spend)
        later = keeper.spend([coins_.pop()], FEE)
        node.prioritisetransaction(sent[0].txid, 0, DELTA_IN_POOL)
        node.prioritisetransaction(later.txid, 0, DELTA_NOT_IN_POOL)
        entries = {s.txid: node.getmempoolentry(s.txid) for s in sent}
        assert_equal(entries[sent[0].txid]["fees"]["modified"], coins(FEE + DELTA_IN_POOL))
        # No peer ever asked for them.
        assert_equal(node.getmempoolinfo()["unbroadcastcount"], 5)

        self.log("a restart keeps the pool, the entry times, both deltas and the unbroadcast set")
        with node.assert_debug_log(["Imported mempool transactions from disk: 5 succeeded, 0 failed, 0 expired, "
                                    "0 already there, 5 waiting for initial broadcast"], timeout=60):
            self.restart()
        assert_equal(sorted(node.getrawmempool()), sorted(s.txid for s in sent))
        for spend in sent:
            entry = node.getmempoolentry(spend.txid)
            assert_equal(entry["time"], entries[spend.txid]["time"])
            assert_equal(entry["fees"], entries[spend.txid]["fees"])
        assert_equal(node.getmempoolinfo()["unbroadcastcount"], 5)
        node.sendrawtransaction(later.hex)
        assert_equal(node.getmempoolentry(later.txid)["fees"]["modified"], coins(FEE + DELTA_NOT_IN_POOL))

        self.log("-persistmempool=0 neither loads the file nor writes it")
        node.stop()
        saved = open(self.pool_file(), "rb").read()
        self.restart_node_stopped(["-persistmempool=0"])
        assert_equal(node.getrawmempool(), [])
        node.stop()
        assert_equal(open(self.pool_file(), "rb").read(), saved)
        self.restart_node_stopped()
        assert_equal(len(node.getrawmempool()), 6)

        self.log("savemempool writes the file: version, count, entries, the delta map, the unbroadcast set")
        os.remove(self.pool_file())
        assert_equal(node.savemempool(), None)
        data = open(self.pool_file(), "rb").read()
        assert_true(not os.path.exists(self.pool_file() + ".new"), "the temporary file stayed")
        self.check_file(node, data)

        self.log("a failed rename: \"Unable to dump mempool to disk\", logged, the old file kept")
        os.rename(self.pool_file(), self.pool_file() + ".kept")
        os.makedirs(os.path.join(self.pool_file(), "in the way"))
        with node.assert_debug_log(["Failed to dump mempool: ", ". Continuing anyway."]):
            assert_raises_rpc_error(-1, "Unable to dump mempool to disk", node.savemempool)
        assert_true(os.path.isdir(self.pool_file()), "the directory in the way was replaced")
        shutil.rmtree(self.pool_file())
        os.rename(self.pool_file() + ".kept", self.pool_file())

        self.log("damaged files: logged, and the node runs with what it could read")
        txids = set(node.getrawmempool())
        node.stop()
        cases = [
            # The entries before the damage are read and stay.
            ("truncated", data[:len(data) // 2], len(txids) // 2),
            ("garbage", struct.pack("<Q", MEMPOOL_DUMP_VERSION) + b"\xff" * 40, 0),
            ("empty", b"", 0),
        ]
        for name, content, at_most in cases:
            with open(self.pool_file(), "wb") as f:
                f.write(content)
            with node.assert_debug_log(["Failed to deserialize mempool data on disk: ", "Continuing anyway."],
                                       timeout=60):
                self.restart_node_stopped()
            pool = node.getrawmempool()
            assert_true(set(pool) <= txids and len(pool) <= at_most, "%s: %r" % (name, pool))
            assert_equal(node.getblockcount(), 102)
            node.stop()
        # A file of another version is ignored.
        with open(self.pool_file(), "wb") as f:
            f.write(struct.pack("<Q", MEMPOOL_DUMP_VERSION + 1) + data[8:])
        self.restart_node_stopped()
        assert_equal(node.getrawmempool(), [])

    def restart_node_stopped(self, extra_args=None):
        node = self.nodes[0]
        node.start(extra_args)
        wait_until(lambda: node.getmempoolinfo()["loaded"], timeout=60 * self.options.timeout_factor,
                   what="the pool to load")

    def check_file(self, node, data):
        """`data` is the pool file as the node must write it, rebuilt here
        from what the node reports of its pool."""
        txids = node.getrawmempool()
        assert_equal(data[:8], struct.pack("<Q", MEMPOOL_DUMP_VERSION))
        assert_equal(data[8:16], struct.pack("<Q", len(txids)))
        body = data[16:]
        expected_entries = {}
        for txid in txids:
            entry = node.getmempoolentry(txid)
            raw = bytes.fromhex(node.getrawtransaction(txid))
            delta = round((entry["fees"]["modified"] - entry["fees"]["base"]) * COIN)
            expected_entries[txid] = raw + struct.pack("<qq", entry["time"], delta)
        # Entries come in the pool's own order: find each one in turn.
        offset = 0
        for _ in txids:
            match = [t for t, e in expected_entries.items() if body.startswith(e, offset)]
            assert_equal(len(match), 1)
            offset += len(expected_entries.pop(match[0]))
        # No deltas outside the pool remain (the one sent was applied), and
        # every transaction still waits for its first broadcast.
        rest = body[offset:]
        unbroadcast = sorted(bytes.fromhex(t)[::-1] for t in txids)
        assert_equal(rest, compact_size(0) + compact_size(len(unbroadcast)) + b"".join(unbroadcast))


if __name__ == "__main__":
    MempoolPersistTest().main()
