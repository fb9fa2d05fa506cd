#!/usr/bin/env python3
"""The memory-pool commands on a family of P2WSH(OP_TRUE) spends built in
Python: getrawmempool in its three forms, the fields of an entry (fees in
coins, ancestor and descendant fees in mottlins, parents, children,
replaceability inherited from an ancestor), ancestor and descendant sets,
getmempoolinfo, and a pool saved with savemempool that a restart keeps."""

import os
from decimal import Decimal

from test_framework.framework import NodeTestFramework
from test_framework.rpc_util import P2WSH_OP_TRUE, op_true_address, spend_op_true
from test_framework.util import assert_equal, assert_raises_rpc_error, assert_true, wait_until
from test_framework.zode import COIN

FINAL = 0xffffffff
SIGNALS = 0xfffffffd


class MempoolTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1

    def send(self, inputs, outputs, sequence):
        _, raw = spend_op_true(inputs, [(P2WSH_OP_TRUE, value) for value in outputs], sequence=sequence)
        return self.nodes[0].sendrawtransaction(raw)

    def run_test(self):
        node = self.nodes[0]
        self.log("a family of transactions: X signals replacement, Y and W descend from it, Z stands alone")
        address = op_true_address(node)
        coinbase = node.getblock(node.generatetoaddress(101, address)[0], 1)["tx"][0]
        value = int(Decimal(node.gettxout(coinbase, 0)["value"]) * COIN)
        half = value // 2
        a = self.send([(coinbase, 0)], [half, value - half - 10000], FINAL)
        node.generatetoaddress(1, address)
        sequence = node.getrawmempool(False, True)["mempool_sequence"]
        fees = {"X": 1000, "Y": 2000, "W": 3000, "Z": 1500}
        x = self.send([(a, 0)], [half - 100 * COIN - fees["X"], 100 * COIN], SIGNALS)
        y = self.send([(x, 0)], [half - 100 * COIN - fees["X"] - fees["Y"]], FINAL)
        w = self.send([(y, 0), (x, 1)], [half - fees["X"] - fees["Y"] - fees["W"]], FINAL)
        z = self.send([(a, 1)], [value - half - 10000 - fees["Z"]], FINAL)
        names = {x: "X", y: "Y", w: "W", z: "Z"}

        self.log("getrawmempool: the ids, the entries, the ids with the pool's sequence number")
        ids = node.getrawmempool()
        assert_equal(sorted(ids), sorted(names))
        # Fewest in-pool ancestors first.
        assert_equal(sorted(names[t] for t in ids[:2]), ["X", "Z"])
        assert_equal([names[t] for t in ids[2:]], ["Y", "W"])
        with_sequence = node.getrawmempool(False, True)
        assert_equal(with_sequence["txids"], ids)
        # One step for each transaction accepted.
        assert_equal(with_sequence["mempool_sequence"], sequence + 4)
        assert_raises_rpc_error(-8, "Verbose results cannot contain mempool sequence values.",
                                node.getrawmempool, True, True)
        entries = node.getrawmempool(True)
        assert_equal(sorted(entries), sorted(names))

        self.log("an entry: fees in coins, ancestor and descendant fees in mottlins")
        entry = entries[w]
        assert_equal(entry["fee"], Decimal(fees["W"]) / COIN)
        assert_equal(entry["modifiedfee"], entry["fee"])
        assert_equal(entry["fees"], {"base": entry["fee"], "modified": entry["fee"],
                                     "ancestor": Decimal(fees["X"] + fees["Y"] + fees["W"]) / COIN,
                                     "descendant": Decimal(fees["W"]) / COIN})
        assert_equal((entry["ancestorcount"], entry["ancestorfees"]), (3, fees["X"] + fees["Y"] + fees["W"]))
        assert_equal((entry["descendantcount"], entry["descendantfees"]), (1, fees["W"]))
        assert_true(isinstance(entry["ancestorfees"], int) and isinstance(entry["descendantfees"], int))
        assert_equal(entry["height"], node.getblockcount())
        assert_equal(entry["ancestorsize"], entry["vsize"] + entries[x]["vsize"] + entries[y]["vsize"])
        assert_true("zode" not in entry, "a transparent entry has an extension-block part")
        assert_equal(entries[x]["descendantfees"], fees["X"] + fees["Y"] + fees["W"])
        assert_equal(entries[x]["descendantcount"], 3)

        self.log("parents ascending as text; children in id order of the stored bytes")
        assert_equal(entry["depends"], sorted([x, y]))
        assert_equal(entry["spentby"], [])
        assert_equal(entries[x]["depends"], [])
        assert_equal(entries[x]["spentby"], sorted([y, w], key=lambda t: bytes.fromhex(t)[::-1]))
        assert_equal(entries[y]["spentby"], [w])

        self.log("bip125-replaceable: signalled by X, inherited by its descendants, not by Z")
        assert_equal({names[t]: e["bip125-replaceable"] for t, e in entries.items()},
                     {"X": True, "Y": True, "W": True, "Z": False})

        self.log("ancestor and descendant sets")
        assert_equal(sorted(node.getmempoolancestors(w)), sorted([x, y]))
        assert_equal(node.getmempoolancestors(w, True), {x: entries[x], y: entries[y]})
        assert_equal(sorted(node.getmempooldescendants(x)), sorted([y, w]))
        assert_equal(node.getmempooldescendants(z), [])
        assert_equal(node.getmempoolentry(w), entry)
        assert_raises_rpc_error(-5, "Transaction not in mempool", node.getmempoolentry, a)

        self.log("getmempoolinfo")
        info = node.getmempoolinfo()
        assert_equal((info["loaded"], info["size"], info["maxmempool"]), (True, 4, 300000000))
        assert_equal(info["bytes"], sum(e["vsize"] for e in entries.values()))

        self.log("savemempool, then a restart keeps the pool")
        pool_file = os.path.join(node.chaindir, "mempool.dat")
        node.savemempool()
        assert_true(os.path.exists(pool_file), "no mempool.dat")
        os.rename(pool_file, pool_file + ".saved")
        # The pool written at shutdown is set aside: what comes back is what
        # savemempool wrote.
        self.restart_node(0, ["-persistmempool=0"])
        wait_until(lambda: node.getmempoolinfo()["loaded"], timeout=60 * self.options.timeout_factor,
                   what="the pool to load")
        assert_equal(node.getrawmempool(), [])
        node.stop()
        os.replace(pool_file + ".saved", pool_file)
        node.start()
        # The pool file is read after the node starts answering.
        wait_until(lambda: node.getmempoolinfo()["loaded"], timeout=60 * self.options.timeout_factor,
                   what="the pool to load")
        assert_equal(sorted(node.getrawmempool()), sorted(names))
        reloaded = node.getrawmempool(True)
        for txid, before in entries.items():
            for key in ("fees", "depends", "spentby", "ancestorfees", "descendantfees", "bip125-replaceable",
                        "time", "wtxid"):
                assert_equal(reloaded[txid][key], before[key])


if __name__ == "__main__":
    MempoolTest().main()
