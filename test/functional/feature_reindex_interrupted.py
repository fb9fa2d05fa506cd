#!/usr/bin/env python3
"""-reindex and -reindex-chainstate cut short: by a kill -9 at five moments
of each, by a clean stop in the activation that follows the reading of the
block files, by a block mined while the files are being read, and by the
loss of the block index beside its block files (what a crash right after a
reindex wiped the index leaves).

The block files end with [M, G, P, C, D]: G and M, a copy of G with one more
extension input that only connecting shows not to be G's, come before their
parent P, so the reindex stores M as G's data and G is the copy connecting
must take.

After a kill -9 the restart either goes on with the reindex or comes up,
once its import has ended, on the best chain, at least as long as the last
height the node reported before the kill, and a block mined then is stored
after every record: nothing stored is ever written over. A reindex stopped
cleanly before G is connected leaves the index naming M: the plain start
after it still ends on D. A block mined while a reindex reads the block
files is not stored (it would be written over records not read yet). A
start that finds the block index empty beside block files reindexes them."""

import os
import random
import shutil
import time

from test_framework.block_files import (IMPORT_DONE, assert_kept, assert_tip, mine_at_files_end, start_and_import,
                                        stored_bytes, write_records)
from test_framework.framework import NodeTestFramework
from test_framework.rpc import RPCError
from test_framework.util import assert_equal, assert_true, wait_until
from test_framework.zode import TestKey, ZodeTool, build_chain

BLOCKS = 800
FINISHED = "Reindexing finished"
# Logged when a block file has been read.
READ_DONE = "blocks from external file in "


class ReindexInterruptedTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        # The block tree's full check after every change makes each read of
        # the block files quadratic in the chain's length: on only where a
        # long read is wanted.
        self.extra_args = [["-checkblockindex=0"]]

    def run_test(self):
        node = self.nodes[0]
        self.factor = self.options.timeout_factor
        self.key = TestKey(node, "feature_reindex_interrupted key")
        tool = ZodeTool(self.bindir, self.factor)
        build_chain(node, self.key, tool, BLOCKS)
        self.rng = random.Random()
        seed = self.rng.randrange(1 << 32)
        self.rng.seed(seed)
        self.log("seed %d" % seed)

        self.log("the block files end with M, G, P, C, D")
        path, end, hashes, (p, g, c, d) = mine_at_files_end(node, 4, self.key.address)
        m = bytes.fromhex(tool("-seed=" + "77" * 32, "-block=" + g.hex(), "foreigninput")[0])
        self.p_height = node.getblockheader(hashes[0])["height"]
        self.g_hash = hashes[1]
        node.stop()
        write_records(path, end, [m, g, p, c, d])

        started = time.monotonic()
        log_start = start_and_import(node, ["-reindex"], self.factor)
        self.import_time = time.monotonic() - started
        self.tip = hashes[3]
        assert_tip(node, self.tip)
        self.assert_g_taken(log_start)
        self.mine_one()

        self.stopped_cleanly_before_g()
        self.mined_while_reading()
        self.index_lost()
        self.killed()

    def assert_g_taken(self, log_start):
        line = "block %s is taken again from its copy" % self.g_hash
        assert_true(line in self.nodes[0].read_debug_log(log_start), "not logged: " + line)

    def mine_one(self):
        """A block on the tip, stored after every record; the stored bytes
        are then what nothing may write over."""
        node = self.nodes[0]
        mined = node.generatetoaddress(1, self.key.address)[0]
        assert_equal(node.getblockheader(mined)["previousblockhash"], self.tip)
        self.tip = mined
        self.stored = stored_bytes(node)

    def restart_ends_on_the_tip(self, reported=0):
        """A plain start whose import ends on the tip, at least as high as
        `reported`; nothing stored was written over. Returns where the
        start's log begins and its first answer to getblockcount."""
        node = self.nodes[0]
        log_start = node.debug_log_size()
        node.start(wait=False)
        first = node.wait_for_rpc()
        wait_until(lambda: not node.running() or IMPORT_DONE in node.read_debug_log(log_start),
                   timeout=300 * self.factor, what="the import to end")
        assert_true(node.running(), "the node ended during the import: " + node.tail_stderr())
        assert_tip(node, self.tip)
        height = node.getblockcount()
        assert_true(height >= reported, "%d reported before, %d after the restart" % (reported, height))
        assert_kept(node, self.stored)
        return log_start, first

    def stopped_cleanly_before_g(self):
        node = self.nodes[0]
        self.log("-reindex stopped cleanly at P, before G is connected: a plain start, then -reindex-chainstate, "
                 "end on the tip")
        node.stop()
        node.start(["-reindex", "-stopatheight=%d" % self.p_height], wait=False)
        node.wait_until_stopped(timeout=300)
        log_start, _ = self.restart_ends_on_the_tip()
        self.assert_g_taken(log_start)
        node.stop()
        start_and_import(node, ["-reindex-chainstate"], self.factor)
        assert_tip(node, self.tip)
        self.mine_one()

    def mined_while_reading(self):
        node = self.nodes[0]
        self.log("a block mined while -reindex reads the block files is not stored")
        node.stop()
        log_start = node.debug_log_size()
        # The full check keeps the reading going for seconds.
        node.start(["-reindex", "-checkblockindex=1"], wait=False)
        node.wait_for_rpc()
        refused = 0
        deadline = time.monotonic() + 300 * self.factor
        while FINISHED not in node.read_debug_log(log_start):
            assert_true(time.monotonic() < deadline and node.running(), "the reindex did not finish")
            try:
                mined = node.generatetoaddress(1, self.key.address)[0]
            except RPCError:
                refused += 1
                continue
            # Stored only once the one block file has been read.
            assert_true(READ_DONE in node.read_debug_log(log_start),
                        "block %s was stored while the block files were being read" % mined)
            break
        self.log("%d blocks refused while the files were read" % refused)
        assert_true(refused > 0, "no block was mined while the files were read")
        text = node.read_debug_log(log_start)
        assert_true("is not stored while the block files are being reindexed" in text, "the refusal was not logged")
        wait_until(lambda: IMPORT_DONE in node.read_debug_log(log_start), timeout=300 * self.factor,
                   what="the import to end")
        # The block mined once the files were read, if any, extends the tip.
        tip = node.getbestblockhash()
        assert_true(tip == self.tip or node.getblockheader(tip)["previousblockhash"] == self.tip,
                    "the reindex ended on %s" % tip)
        self.tip = tip
        node.stop()
        assert_kept(node, self.stored)
        node.start()
        self.mine_one()

    def index_lost(self):
        node = self.nodes[0]
        for lost in (["index"], ["index", "chainstate"]):
            self.log("the block index lost (%s removed), as a crash right after a reindex wiped it leaves it: the "
                     "start reindexes the block files" % " and ".join(lost))
            node.stop()
            for name in lost:
                shutil.rmtree(os.path.join(node.chaindir, "blocks" if name == "index" else "", name))
            log_start, _ = self.restart_ends_on_the_tip()
            assert_true("The block index is empty while the blocks directory holds block files: reindexing them"
                        in node.read_debug_log(log_start), "the start did not say why it reindexes")
            self.mine_one()

    def killed(self):
        node = self.nodes[0]
        moments = [
            ("-reindex", "while it reads the block files", "log", "Reindexing block file blk00000.dat..."),
            ("-reindex", "as it logs that it has finished", "log", FINISHED),
            ("-reindex", "after the first height it reports past the genesis block", "height", 1),
            ("-reindex", "halfway through its activation", "height", BLOCKS // 2),
            ("-reindex", "at a random moment", "random", None),
            ("-reindex-chainstate", "as its import starts", "log", "loadblk thread start"),
            ("-reindex-chainstate", "after the first height it reports past the genesis block", "height", 1),
            ("-reindex-chainstate", "halfway through its activation", "height", BLOCKS // 2),
            ("-reindex-chainstate", "just before the tip", "height", BLOCKS - 2),
            ("-reindex-chainstate", "at a random moment", "random", None),
        ]
        for option, what, kind, arg in moments:
            self.log("kill -9 of %s %s" % (option, what))
            node.stop()
            log_start = node.debug_log_size()
            node.start([option], wait=False)
            reported = self.kill_at(log_start, kind, arg)
            finished = FINISHED in node.read_debug_log(log_start)
            restart_log, first = self.restart_ends_on_the_tip(reported)
            resumed = "Reindexing block file blk00000.dat..." in node.read_debug_log(restart_log)
            self.log("last reported %d, first answer after the restart %s, reindex %s" % (
                reported, first, "taken up again" if resumed else "not taken up"))
            # A reindex that said it had finished has its rebuilt index on
            # disk: it is never read again. (Before that the restart reads
            # the files again, unless the kill came before the reindex began
            # or after its index was written.)
            if option == "-reindex" and finished and resumed:
                raise AssertionError("the restart took up again the reindex, which had finished")
            self.mine_one()

    def kill_at(self, log_start, kind, arg):
        """Kills the starting node at the moment given; returns the highest
        block count it answered before."""
        node = self.nodes[0]
        reported = 0
        deadline = time.monotonic() + 300 * self.factor
        kill_time = time.monotonic() + self.rng.uniform(0, self.import_time) if kind == "random" else None
        while True:
            assert_true(time.monotonic() < deadline, "the moment of the kill never came")
            assert_true(node.running(), "the node ended before the kill: " + node.tail_stderr())
            if kind == "log" and arg in node.read_debug_log(log_start):
                break
            if kind == "random" and time.monotonic() >= kill_time:
                break
            count = self.block_count()
            if count is not None:
                reported = max(reported, count)
                if kind == "height" and count >= arg:
                    break
            time.sleep(0.01)
        node.kill()
        return reported

    def block_count(self):
        """The node's answer to getblockcount, or None while it cannot
        answer yet."""
        node = self.nodes[0]
        try:
            if node.rpc is None:
                node.wait_for_rpc(timeout=0.5)
            return node.getblockcount()
        except Exception:
            return None


if __name__ == "__main__":
    ReindexInterruptedTest().main()
