#!/usr/bin/env python3
"""A block file that cannot grow for lack of disk space stops the node with
a message that names the blocks directory, the space free there and the
space the write needed, and loses nothing.

Block files grow in whole 16 MiB chunks, and the volume must keep 50 MiB
free beyond them: a block that starts a new chunk needs 66 MiB free, while
the node's other checks (at start-up, before a flush) ask for 50. Between
the two the block writer is the one that speaks:
- a first start on such a disk, whose genesis block starts the first chunk
  of blk00000.dat;
- a running node whose next block crosses into the file's second chunk (the
  file's last record is moved to just below 16 MiB and the files
  reindexed). The node stops; once space is freed it starts on the chain it
  had.

The blocks directory lies on a small tmpfs that the test mounts in a mount
namespace of its own (root only; elsewhere the test says so and checks
nothing)."""

import os
import re
import subprocess

from test_framework.block_files import record_offsets, records_end, start_and_import
from test_framework.framework import NodeTestFramework
from test_framework.rpc import RPCError
from test_framework.util import assert_equal, assert_true, wait_until
from test_framework.zode import TestKey
from wallet_diskfull import enter_private_mount_namespace

MiB = 1 << 20
RESERVE = 50 * MiB
CHUNK = 16 * MiB
# Free space left on the disk: above the 50 MiB the other checks ask for,
# below what a new chunk needs.
LEFT_FREE = 58 * MiB


class BlockFilesDiskFullTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1

    def setup_network(self):
        self.add_nodes(1)
        self.disk = self.small_disk("blocks_disk", "120m")

    def run_test(self):
        if self.disk is None:
            return
        try:
            self.check_disk_full()
        finally:
            # The disk goes with its mount: the node must be gone first.
            if self.nodes[0].running():
                self.nodes[0].stop()
            self.remove_filler()
            if subprocess.run(["umount", self.disk], timeout=60).returncode != 0:
                subprocess.run(["umount", "--lazy", self.disk], timeout=60)

    def check_disk_full(self):
        node = self.nodes[0]
        factor = self.options.timeout_factor
        blocks_dir = os.path.join(self.disk, "regtest", "blocks")
        args = ["-blocksdir=" + self.disk]

        self.log("a first start whose genesis block would start blk00000.dat's first chunk: refused")
        self.fill_to(LEFT_FREE)
        node.assert_start_raises_init_error(args, "Error: Disk space is too low!", timeout=120)
        self.assert_low_space(node.stderr_text(), blocks_dir, RESERVE + CHUNK)
        self.remove_filler()

        self.log("a running node whose next block crosses into the second chunk of its block file")
        node.start(args)
        key = TestKey(node, "feature_block_files_disk_full key")
        node.generatetoaddress(20, key.address)
        node.stop()
        path = os.path.join(blocks_dir, "blk00000.dat")
        starts, end = record_offsets(path)
        with open(path, "rb") as f:
            f.seek(starts[-1])
            last = f.read(end - starts[-1])
        with open(path, "r+b") as f:
            f.truncate(starts[-1])
            # A hole, then the last record ending 100 bytes below 16 MiB.
            f.truncate(CHUNK - 100 - len(last))
            f.seek(0, os.SEEK_END)
            f.write(last)
        start_and_import(node, args + ["-reindex"], factor)
        assert_equal(records_end(path), CHUNK - 100)
        tip = node.getbestblockhash()
        height = node.getblockcount()

        self.fill_to(LEFT_FREE)
        # The call fails, or the node stops before it can answer.
        try:
            node.generatetoaddress(1, key.address)
        except (RPCError, OSError):
            pass
        wait_until(lambda: not node.running(), timeout=120 * factor, what="the node to stop")
        stderr = node.stderr_text()
        node.wait_until_stopped(expected_ret=1)
        # The block's record would end past 16 MiB: the file grows to 32 MiB.
        self.assert_low_space(stderr, blocks_dir, RESERVE + 2 * CHUNK - (CHUNK - 100))
        log = node.read_debug_log()
        assert_true(re.search(r"\*\*\* Disk space is too low! \"%s\" has" % re.escape(blocks_dir), log),
                    "the log does not name the blocks directory")

        self.log("space freed: the node starts on the chain it had, and stores the next block")
        self.remove_filler()
        node.start(args)
        assert_equal(node.getbestblockhash(), tip)
        node.generatetoaddress(1, key.address)
        assert_equal(node.getblockcount(), height + 1)
        assert_true(records_end(path) > CHUNK, "the block did not go to the file's second chunk")
        node.stop()

    def assert_low_space(self, stderr, blocks_dir, needed):
        pattern = r'Error: Disk space is too low! "%s" has (\d+\.\d) MiB free, at least (\d+\.\d) MiB needed\n' \
            % re.escape(blocks_dir)
        found = re.search(pattern, stderr)
        assert_true(found, "no message naming the directory and the space: " + stderr)
        free, shown_needed = float(found.group(1)), float(found.group(2))
        assert_equal(found.group(2), "%.1f" % (needed / MiB))
        # What the disk had free, a little less once the files' first bytes
        # were written.
        assert_true(RESERVE / MiB <= free <= LEFT_FREE / MiB < shown_needed, "free %.1f MiB" % free)

    def small_disk(self, name, size):
        """A directory on a tmpfs of `size` in the test's own mount
        namespace; None where mounting is not permitted (not root)."""
        path = os.path.join(self.tmpdir, name)
        os.mkdir(path)
        cause = "no mount namespace of its own"
        if enter_private_mount_namespace():
            mount = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", path],
                                   capture_output=True, text=True, timeout=60)
            if mount.returncode == 0:
                return path
            cause = mount.stderr.strip()
        if os.geteuid() == 0:
            raise AssertionError("cannot mount a tmpfs as root: %s" % cause)
        self.log("not root: no tmpfs can be mounted (%s), nothing is checked" % cause)
        return None

    def filler(self):
        return os.path.join(self.disk, "filler")

    def fill_to(self, left):
        """Writes the file "filler" on the disk until `left` bytes are free."""
        stat = os.statvfs(self.disk)
        free = stat.f_bavail * stat.f_frsize
        assert_true(free > left, "the disk has only %d bytes free" % free)
        with open(self.filler(), "ab") as f:
            remaining = free - left
            while remaining > 0:
                n = min(remaining, MiB)
                f.write(b"\0" * n)
                remaining -= n

    def remove_filler(self):
        if os.path.exists(self.filler()):
            os.remove(self.filler())


if __name__ == "__main__":
    BlockFilesDiskFullTest().main()
