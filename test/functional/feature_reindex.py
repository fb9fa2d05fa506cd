#!/usr/bin/env python3
"""-reindex rebuilds the chain from the block files; a damaged block index
stops start-up with the advice to reindex, and -reindex recovers; the
indexes start with the node. A block index whose table fails its checksums,
or whose record names a parent that has no record, stops start-up the same
way (exit status 1, no crash), every time, until -reindex rebuilds it."""

import os
import re
import shutil
import struct

from test_framework.framework import NodeTestFramework
from test_framework.util import assert_equal, assert_true
from test_framework.zode import TestKey


# The block index is what is damaged: -reindex-chainstate, which keeps it,
# would fail the same way.
ADVICE = "Please restart with -reindex to recover (the block index is damaged: -reindex-chainstate keeps it)."
# Blocks behind the damaged index.
BLOCKS = 200
# LevelDB's log: records in 32 KiB blocks, each with a 7-byte header
# (masked CRC-32C of type and data, length, type); a batch is its sequence
# number, its count and its operations.
LOG_BLOCK_SIZE = 32768
LOG_FULL_RECORD = 1
BATCH_DELETION = 0
TIP_LINE = re.compile(r"(?:new best=|hashBestChain=)([0-9a-f]{64}) height=(\d+)")
# The import thread logs this once the reindexed chain is connected.
IMPORT_DONE = "loadblk thread exit"


class ReindexTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1

    def tip(self, start):
        """The last tip the node logged after `start`: the one loaded at
        start-up or the last one connected since, as (height, hash)."""
        matches = TIP_LINE.findall(self.nodes[0].read_debug_log(start))
        assert_true(matches, "no tip logged")
        block_hash, height = matches[-1]
        return int(height), block_hash

    def run_test(self):
        node = self.nodes[0]
        tip = self.tip(0)
        node.stop()

        self.log("-reindex of the chain")
        log_start = node.debug_log_size()
        node.start(["-reindex"])
        node.wait_for_debug_log(["Reindexing block file blk00000.dat...", "Reindexing finished", IMPORT_DONE],
                                start=log_start)
        assert_equal(self.tip(log_start), tip)
        node.stop()

        self.log("a damaged block index")
        os.remove(os.path.join(node.chaindir, "blocks", "blk00000.dat"))
        log_start = node.debug_log_size()
        node.assert_start_raises_init_error([], ADVICE)
        text = node.read_debug_log(log_start)
        assert_true("Aborted block database rebuild. Exiting." in text, text[-2000:])
        assert_true("Shutdown: done" in text)

        self.log("-reindex recovers")
        log_start = node.debug_log_size()
        node.start(["-reindex"])
        node.wait_for_debug_log(["Reindexing finished", IMPORT_DONE], start=log_start)
        assert_equal(self.tip(log_start), tip)
        node.stop()

        self.log("the indexes start with the node and catch up")
        log_start = node.debug_log_size()
        node.start(["-txindex", "-blockfilterindex"])
        node.wait_for_debug_log(["txindex is enabled at height 0", "basic block filter index is enabled at height 0"],
                                start=log_start)
        for path in (("indexes", "txindex"), ("indexes", "blockfilter", "basic")):
            assert_true(os.path.isdir(os.path.join(node.chaindir, *path)), "missing " + "/".join(path))
        node.stop()
        assert_true("Shutdown: done" in node.read_debug_log(log_start))

        self.damaged_index()

    def refused(self, cause):
        """Start-up stops with the advice to reindex (status 1, checked by
        the helper) and the log names the cause; twice, so the first
        attempt wrote nothing that hides the damage."""
        node = self.nodes[0]
        for _ in range(2):
            log_start = node.debug_log_size()
            node.assert_start_raises_init_error([], ADVICE)
            text = node.read_debug_log(log_start)
            assert_true(cause in text, text[-2000:])
            assert_true("Shutdown: done" in text, text[-2000:])

    def damaged_index(self):
        node = self.nodes[0]
        node.start()
        hashes = node.generatetoaddress(BLOCKS, TestKey(node, "feature_reindex key").address)
        # A restart moves the index records from LevelDB's log into a table.
        node.stop()
        node.start()
        node.stop()
        index_dir = os.path.join(node.chaindir, "blocks", "index")
        saved = os.path.join(self.tmpdir, "index.saved")
        shutil.copytree(index_dir, saved)
        tables = [os.path.join(index_dir, n) for n in os.listdir(index_dir) if n.endswith(".ldb")]
        assert_true(tables, "no table in the block index")
        table = max(tables, key=os.path.getsize)

        size = os.path.getsize(table)
        for offset in (size // 4, size // 2, 3 * size // 4):
            self.log("a byte flipped at %d of %d in the block index table" % (offset, size))
            flip_byte(table, offset)
            self.refused("Fatal LevelDB error: Corruption")
            restore(saved, index_dir)

        self.log("a block index record whose parent has no record")
        delete_record(index_dir, b"b" + bytes.fromhex(hashes[99])[::-1])
        self.refused("ERROR: LoadBlockIndex: block %s is named as a parent but has no valid record" % hashes[99])

        self.log("-reindex rebuilds it")
        log_start = node.debug_log_size()
        node.start(["-reindex"])
        node.wait_for_debug_log(["Reindexing finished", IMPORT_DONE], start=log_start)
        assert_equal(node.getbestblockhash(), hashes[-1])
        node.stop()


def flip_byte(path, offset):
    with open(path, "r+b") as f:
        f.seek(offset)
        byte = f.read(1)[0]
        f.seek(offset)
        f.write(bytes([byte ^ 0x5A]))


def restore(saved, index_dir):
    shutil.rmtree(index_dir)
    shutil.copytree(saved, index_dir)


def crc32c(data):
    """CRC-32C (Castagnoli), bit by bit."""
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ (0x82F63B78 if crc & 1 else 0)
    return crc ^ 0xFFFFFFFF


def masked_crc(data):
    crc = crc32c(data)
    return ((((crc >> 15) | (crc << 17)) & 0xFFFFFFFF) + 0xA282EAD8) & 0xFFFFFFFF


def delete_record(index_dir, key):
    """Appends to the newest LevelDB log a batch that deletes `key`, with a
    sequence number above any the database used; LevelDB applies it when it
    opens the database. The checksum is first checked against the log's own
    first record, so the new record is one LevelDB accepts."""
    logs = sorted((n for n in os.listdir(index_dir) if n.endswith(".log")), key=lambda n: int(n.split(".")[0]))
    path = os.path.join(index_dir, logs[-1])
    with open(path, "rb") as f:
        data = f.read()
    assert_true(len(data) >= 7, "the log holds no record")
    stored, length, kind = struct.unpack("<IHB", data[:7])
    assert_equal(masked_crc(bytes([kind]) + data[7:7 + length]), stored)

    batch = struct.pack("<QI", 1 << 48, 1) + bytes([BATCH_DELETION, len(key)]) + key
    record = struct.pack("<IHB", masked_crc(bytes([LOG_FULL_RECORD]) + batch), len(batch),
                         LOG_FULL_RECORD) + batch
    left = LOG_BLOCK_SIZE - len(data) % LOG_BLOCK_SIZE
    with open(path, "ab") as f:
        if left < len(record):
            f.write(bytes(left))  # a block's zero tail is skipped
        f.write(record)


if __name__ == "__main__":
    ReindexTest().main()
