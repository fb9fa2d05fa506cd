#!/usr/bin/env python3
"""The coin-set statistics and the optional indexes end to end:
"gettxoutsetinfo" hashes the coin set as the node serializes it (computed
here with hashlib); a node restarted with "-txindex -blockfilterindex"
keeps mining while both indexes catch up, its filter file holds one record
per block of the chain in height order, and after a kill -9 the indexes
resume from their stored locators; pruning refuses the transaction index."""

import os
from decimal import Decimal

from test_framework.chain_util import dsha256, from_hex, read_filter_records, to_hex, utxo_set_hash
from test_framework.framework import NodeTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error, assert_true, wait_until
from test_framework.zode import TestKey, mottlins

BLOCKS = 300
INDEX_NAMES = ("txindex", "basic block filter index")
INDEX_ARGS = ["-txindex", "-blockfilterindex"]


class IndexesTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1

    def wait_for_indexes(self, log_start):
        """Both indexes log that they are enabled, then report themselves
        synced at the tip; returns the tip's height."""
        node = self.nodes[0]
        node.wait_for_debug_log(["%s is enabled at height" % name for name in INDEX_NAMES], start=log_start)
        height = node.getblockcount()
        expected = {name: {"synced": True, "best_block_height": height} for name in INDEX_NAMES}
        wait_until(lambda: node.getindexinfo() == expected, timeout=60 * self.options.timeout_factor,
                   what="both indexes at height %d" % height)
        return height

    def check_filter_file(self, height):
        """The filter file holds the filters of heights 0 to `height` in
        order, each as "getblockfilter" returns it. A block may be written
        twice in a row: one connected while the index caught up reaches it
        again as an event after the hand-over, and the index winds back to
        its parent and appends it anew."""
        node = self.nodes[0]
        path = os.path.join(node.chaindir, "indexes", "blockfilter", "basic", "fltr00000.dat")
        records = read_filter_records(path)
        hashes = [node.getblockhash(h) for h in range(height + 1)]
        assert_equal(list(dict.fromkeys(block_hash for block_hash, _ in records)), hashes)
        filters = {block_hash: node.getblockfilter(block_hash)["filter"] for block_hash in hashes}
        for block_hash, encoded in records:
            assert_equal(encoded.hex(), filters[block_hash])

    def run_test(self):
        node = self.nodes[0]
        key = TestKey(node, "feature_indexes key")

        self.log("gettxoutsetinfo of a fresh chain: no coins, the hash of the genesis hash alone")
        genesis = node.getblockhash(0)
        info = node.gettxoutsetinfo()
        assert_equal((info["height"], info["bestblock"]), (0, genesis))
        assert_equal((info["transactions"], info["txouts"], info["total_amount"]), (0, 0, Decimal(0)))
        assert_equal(info["hash_serialized_2"], to_hex(dsha256(from_hex(genesis))))

        self.log("gettxoutsetinfo after block 1: its coinbase output, hashed as the node serializes it")
        block1 = node.generatetoaddress(1, key.address)[0]
        coinbase = node.getblock(block1, 2)["tx"][0]
        # Outputs that can never be spent (OP_RETURN) are not coins.
        outputs = [(n, out["scriptPubKey"]["hex"], mottlins(out["value"])) for n, out in enumerate(coinbase["vout"])
                   if not out["scriptPubKey"]["hex"].startswith("6a")]
        info = node.gettxoutsetinfo()
        assert_equal(info["total_amount"], Decimal(75000000000))
        assert_equal((info["transactions"], info["txouts"]), (1, len(outputs)))
        assert_equal(info["hash_serialized_2"], utxo_set_hash(block1, [(coinbase["txid"], True, outputs)]))

        self.log("%d blocks without indexes; pruning refuses the transaction index" % BLOCKS)
        node.generatetoaddress(BLOCKS - 1, key.address)
        node.stop()
        node.assert_start_raises_init_error(["-prune=550", "-txindex"], "Prune mode is incompatible with -txindex.")

        self.log("restarted with both indexes, the node keeps mining while they catch up")
        log_start = node.debug_log_size()
        node.start(INDEX_ARGS)
        node.generatetoaddress(20, key.address)
        height = self.wait_for_indexes(log_start)
        text = node.read_debug_log(log_start)
        for name in INDEX_NAMES:
            assert_true("Syncing %s with block chain from height 0" % name in text, "%s did not start at 0" % name)
        self.check_filter_file(height)
        # The transaction index finds a confirmed transaction without its block.
        coinbase = node.getblock(node.getblockhash(5), 1)["tx"][0]
        assert_equal(node.getrawtransaction(coinbase, True)["blockhash"], node.getblockhash(5))

        self.log("after a kill -9 the indexes resume from their stored locators")
        # A forced flush stores the chain state; the indexes store their
        # locators when that event reaches them.
        node.gettxoutsetinfo()
        node.syncwithvalidationinterfacequeue()
        flushed = node.getblockcount()
        node.generatetoaddress(5, key.address)
        node.kill()
        # Without the indexes the chain moves on from the last block mined
        # (the block index is written at each new tip; the coins catch up
        # from the flushed tip at start)...
        node.start()
        wait_until(lambda: node.getblockcount() == flushed + 5, what="the blocks mined before the kill")
        assert_raises_rpc_error(-5, "Use -txindex", node.getrawtransaction, coinbase)
        node.generatetoaddress(5, key.address)
        node.stop()
        # ...and with them they go on from the block after their locators.
        log_start = node.debug_log_size()
        node.start(INDEX_ARGS)
        height = self.wait_for_indexes(log_start)
        assert_equal(height, flushed + 10)
        text = node.read_debug_log(log_start)
        for name in INDEX_NAMES:
            assert_true("Syncing %s with block chain from height %d" % (name, flushed + 1) in text,
                        "%s did not resume at %d" % (name, flushed + 1))
            assert_true("Syncing %s with block chain from height 0" % name not in text)
        self.check_filter_file(height)
        node.generatetoaddress(2, key.address)
        node.syncwithvalidationinterfacequeue()
        self.check_filter_file(self.wait_for_indexes(log_start))


if __name__ == "__main__":
    IndexesTest().main()
