#!/usr/bin/env python3
"""-reindex over block files where the genuine copy of a block lies in a
later file than the copy its entry first names, one that is not the block's
(it fails only when connected): the reindex takes the genuine copy, ends on
the best chain, and keeps the undo data and the blocks that follow in a
file it knows, as any stored block's.

Anyone can make a copy M of a block X with one more extension input
(naming no coin, its input key its output key): it passes every check a
block meets before it is stored when its parent is not the tip, and only
connecting it shows it is not X.

The node's own files: node1 mines B1 to B4 past node0's tip L. node0's last
block file is made all but full: L's record is moved towards its end, so
that after a reindex of it the run [M2, B3, B4, B1] still fits and nothing
more does (filling 128 MiB with blocks instead would take minutes). The run
comes in (before B1, so that it is stored, not connected), then B1:
connecting M2 fails, node0 stays on B1, and the genuine B2, submitted, is
the only block of the next file. A -reindex meets M2 first and B2 after it.

Three files laid out by hand: ..., P, M in one file, C, D in the next, G
(the genuine block) alone in the one after.

Each time -reindex ends on the best chain and says which copy it took,
-reindex-chainstate and a plain start after it end there too, and a block
mined on it is stored after the last record, with nothing stored written
over."""

from test_framework.block_files import (MAX_BLOCKFILE_SIZE, assert_kept, assert_tip, block_file, last_block_file,
                                        mine_at_files_end, record, record_offsets, start_and_import, stored_bytes,
                                        write_records)
from test_framework.framework import NodeTestFramework
from test_framework.util import assert_equal, assert_true
from test_framework.zode import TestKey, ZodeTool, activate_zode


class ReindexCopyFilesTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.extra_args = [["-checkblockindex=1"], []]

    def run_test(self):
        node0, node1 = self.nodes
        self.key = TestKey(node0, "feature_reindex_copy_files key")
        self.tool = ZodeTool(self.bindir, self.options.timeout_factor)
        activate_zode(node0, self.key, self.tool)
        node0.generatetoaddress(2, self.key.address)
        self.sync_blocks(timeout=300)
        self.disconnect_nodes(0, 1)

        self.own_files_with_a_full_file()
        self.three_files()

    def copy_of(self, block_hex):
        """M: the block with one more extension input."""
        copy = self.tool("-seed=" + "66" * 32, "-block=" + block_hex, "foreigninput")[0]
        assert_true(copy != block_hex, "the copy is the block itself")
        return copy

    def own_files_with_a_full_file(self):
        node0, node1 = self.nodes
        self.log("node1 mines B1 to B4 on node0's tip L; M2 is a copy of B2")
        tip = node0.getbestblockhash()
        run = node1.generatetoaddress(4, TestKey(node1, "node1's key").address)
        blocks = [node1.getblock(h, 0) for h in run]
        m2 = self.copy_of(blocks[1])
        # Stored in this order: M2, B3 and B4 wait for B1, which comes last.
        submitted = [m2, blocks[2], blocks[3], blocks[0]]
        run_bytes = sum(len(record(bytes.fromhex(b))) for b in submitted)

        self.log("L's record moved towards the end of node0's last file, which a reindex then fills all but up")
        node0.stop()
        number = last_block_file(node0)
        path = block_file(node0, number)
        starts, end = record_offsets(path)
        with open(path, "rb") as f:
            f.seek(starts[-1])
            last = f.read(end - starts[-1])
        # The run fits behind L, B2 no more: the file's used size is left
        # half a B2 short of holding both.
        used = MAX_BLOCKFILE_SIZE - run_bytes - len(record(bytes.fromhex(blocks[1]))) // 2
        at = used - len(last) - 8  # a reindex counts 8 bytes more than a record holds
        assert_true(at > end, "the file is too full already")
        with open(path, "r+b") as f:
            f.truncate(starts[-1])
            f.truncate(at)
            f.seek(at)
            f.write(last)
        start_and_import(node0, ["-reindex"], self.options.timeout_factor)
        assert_tip(node0, tip)

        self.log("the run, then B1: connecting M2 fails and node0 stays on B1")
        for block_hex in blocks:
            node0.submitheader(block_hex[:160])
        with node0.assert_debug_log(["ConnectBlock %s failed, zode-connect-failed" % run[1]]):
            for block_hex in submitted:
                node0.submitblock(block_hex)
        assert_tip(node0, run[0])

        self.log("the genuine B2 goes to the next file, alone")
        assert_equal(node0.submitblock(blocks[1]), None)
        assert_tip(node0, run[3])
        node0.stop()
        assert_equal(record_offsets(block_file(node0, number + 1))[0], [0])

        self.reindex_ends_on(run[3], run[1], number + 1, 8)

    def three_files(self):
        node0 = self.nodes[0]
        self.log("P, G, C, D mined on the tip; the files laid out as ..., P, M | C, D | G")
        path, end, hashes, (p, g, c, d) = mine_at_files_end(node0, 4, self.key.address)
        m = bytes.fromhex(self.copy_of(g.hex()))
        node0.stop()
        number = last_block_file(node0)
        write_records(path, end, [p, m])
        write_records(block_file(node0, number + 1), 0, [c, d])
        write_records(block_file(node0, number + 2), 0, [g])
        self.reindex_ends_on(hashes[3], hashes[1], number + 2, 8)

    def reindex_ends_on(self, tip, taken, file_number, offset):
        """-reindex of the (stopped) node0 ends on `tip`, taking the block
        `taken` from its copy in file `file_number` at `offset`; so do
        -reindex-chainstate and a plain start after it, and a block mined
        then is stored after the last record, nothing written over."""
        node0 = self.nodes[0]
        self.log("-reindex, -reindex-chainstate and a plain start end on the best chain")
        log_start = start_and_import(node0, ["-reindex"], self.options.timeout_factor)
        assert_tip(node0, tip)
        text = node0.read_debug_log(log_start)
        line = "block %s is taken again from its copy at FlatFilePos(nFile=%d, nPos=%d)" % (taken, file_number, offset)
        assert_true(line in text, "not logged: " + line)
        node0.stop()
        start_and_import(node0, ["-reindex-chainstate"], self.options.timeout_factor)
        assert_tip(node0, tip)
        node0.stop()
        before = stored_bytes(node0)
        node0.start()
        assert_tip(node0, tip)
        mined = node0.generatetoaddress(1, self.key.address)[0]
        assert_equal(node0.getblockheader(mined)["previousblockhash"], tip)
        node0.stop()
        assert_kept(node0, before)
        node0.start()
        assert_tip(node0, mined)
        # Every block and undo record the chain names reads back.
        assert_equal(node0.verifychain(2, 0), True)


if __name__ == "__main__":
    ReindexCopyFilesTest().main()
