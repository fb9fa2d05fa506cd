#!/usr/bin/env python3
"""Block storage end to end: the block and undo files hold each block and
its undo data as framed, checksummed records that match the node's own
answers; a restart keeps the tip; a flush cut short after its first partial
coins batch ("-dbbatchsize=1 -dbcrashratio=1") ends the process, and the
restarted node replays the interrupted flush to the same tip; a block whose
stored transactions were altered is served to nobody (RPC, REST, peers) and
the log names the damage."""

import os

from test_framework.chain_util import (assert_not_served, crash_on_forced_flush, dsha256, flip_stored_byte, from_hex,
                                       read_compact_size, read_flat_records, to_hex)
from test_framework.framework import NodeTestFramework
from test_framework.util import assert_equal, assert_true
from test_framework.zode import TestKey

BLOCKS = 200


class BlockStorageTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1

    def run_test(self):
        node = self.nodes[0]
        key = TestKey(node, "feature_block_storage key")

        self.log("mine %d blocks and stop" % BLOCKS)
        hashes = [node.getblockhash(0)] + node.generatetoaddress(BLOCKS, key.address)
        raw_blocks = [node.getblock(h, 0) for h in hashes]
        tip = node.getbestblockhash()
        assert_equal(tip, hashes[-1])
        node.stop()

        blocks_dir = os.path.join(node.chaindir, "blocks")
        self.log("each block record is framed by the magic and holds the block, genesis first")
        records = read_flat_records(os.path.join(blocks_dir, "blk00000.dat"))
        assert_equal(len(records), BLOCKS + 1)
        for height, (payload, _) in enumerate(records):
            # The header is the payload's first 80 bytes; its double
            # SHA-256 is the block hash.
            assert_equal(to_hex(dsha256(payload[:80])), hashes[height])
            assert_equal(payload.hex(), raw_blocks[height])

        self.log("each undo record's checksum is the double SHA-256 of the parent hash and the payload")
        undo = read_flat_records(os.path.join(blocks_dir, "rev00000.dat"), checksum=True)
        # The genesis block spends nothing and has no undo record; block
        # h's record follows block h-1's.
        assert_equal(len(undo), BLOCKS)
        for height, (payload, checksum) in enumerate(undo, start=1):
            assert_equal(checksum.hex(), dsha256(from_hex(hashes[height - 1]) + payload).hex())

        self.log("a restart keeps the tip")
        node.start()
        assert_equal(node.getbestblockhash(), tip)
        node.stop()

        self.log("a flush that crashes after its first partial batch")
        node.start(["-dbbatchsize=1", "-dbcrashratio=1"])
        mined = node.generatetoaddress(1, key.address)[0]
        crash_on_forced_flush(node)

        self.log("the restarted node replays the interrupted flush to the same tip")
        log_start = node.debug_log_size()
        node.start()
        assert_equal(node.getbestblockhash(), mined)
        text = node.read_debug_log(log_start)
        assert_true("Replaying blocks" in text, "no replay logged")
        assert_true("Rolling forward %s (%d)" % (mined, BLOCKS + 1) in text, "the mined block was not replayed")
        assert_equal(node.gettxoutsetinfo()["bestblock"], mined)
        assert_equal(node.getblockcount(), BLOCKS + 1)

        self.altered_block_is_not_served()

    def altered_block_is_not_served(self):
        node = self.nodes[0]
        self.log("an old block whose stored transaction was altered is served to nobody")
        damaged, intact = node.getblockhash(10), node.getblockhash(11)
        raw = bytes.fromhex(node.getblock(damaged, 0))
        node.stop()
        # The first output's amount of the block's first transaction: the
        # block still parses, with the same header.
        flip_stored_byte(node, raw, first_amount_offset(raw))
        node.start(["-rest"])
        assert_not_served(node, damaged, intact)


def first_amount_offset(payload):
    """The offset, in a stored block, of its first transaction's first
    output amount."""
    pos = 80
    _, pos = read_compact_size(payload, pos)  # transaction count
    pos += 4  # version
    if payload[pos] == 0 and payload[pos + 1] != 0:
        pos += 2  # marker and flags of the extended form
    inputs, pos = read_compact_size(payload, pos)
    for _ in range(inputs):
        pos += 36
        script_size, pos = read_compact_size(payload, pos)
        pos += script_size + 4
    _, pos = read_compact_size(payload, pos)  # output count
    return pos


if __name__ == "__main__":
    BlockStorageTest().main()
