"""Laying out the node's block files the way a test needs them (records
moved, cut, or copies of a block placed among them), and starting a node on
them: a reindex, a chain-state rebuild or an import, waited for to its end."""

import os
import struct

from .messages import REGTEST_MAGIC
from .rpc import RPCError
from .util import assert_true, wait_until

# The import thread logs this once its reindex or import, and the activation
# after it, are done.
IMPORT_DONE = "loadblk thread exit"
# A block file is left for the next number when a record would bring it to
# this size (128 MiB).
MAX_BLOCKFILE_SIZE = 0x8000000


def record(payload):
    """A block record: the network magic, the payload's size and the
    payload."""
    return REGTEST_MAGIC + struct.pack("<I", len(payload)) + payload


def block_file(node, number):
    return os.path.join(node.chaindir, "blocks", "blk%05d.dat" % number)


def last_block_file(node):
    """The number of the node's highest block file."""
    blocks = os.path.join(node.chaindir, "blocks")
    return max(int(n[3:8]) for n in os.listdir(blocks) if n.startswith("blk") and n.endswith(".dat"))


def record_offsets(path):
    """Where each record of the block file `path` starts, in file order, and
    where the last one ends (the unused space the node keeps after its
    records, and any gap of zeros between records, are skipped)."""
    with open(path, "rb") as f:
        data = f.read()
    starts = []
    pos = data.find(REGTEST_MAGIC)
    end = 0
    while pos >= 0 and pos + 8 <= len(data):
        starts.append(pos)
        end = pos + 8 + struct.unpack("<I", data[pos + 4:pos + 8])[0]
        pos = data.find(REGTEST_MAGIC, end)
    return starts, end


def records_end(path):
    """Where the records of the block file `path` end."""
    return record_offsets(path)[1]


def write_records(path, at, payloads):
    """Cuts the block file `path` at `at` and writes the records of
    `payloads` (bytes) there, one after the other; a file that does not
    exist is made."""
    with open(path, "ab+") as f:
        f.truncate(at)
        f.seek(at)
        f.write(b"".join(record(p) for p in payloads))


def stored_bytes(node):
    """Every block file's bytes up to the end of its last record."""
    stored = {}
    blocks = os.path.join(node.chaindir, "blocks")
    for name in sorted(os.listdir(blocks)):
        if name.startswith("blk") and name.endswith(".dat"):
            path = os.path.join(blocks, name)
            with open(path, "rb") as f:
                stored[name] = f.read(records_end(path))
    return stored


def assert_kept(node, before):
    """The block files still hold every byte `before` (stored_bytes) had:
    nothing was written over a stored record."""
    blocks = os.path.join(node.chaindir, "blocks")
    for name, data in before.items():
        with open(os.path.join(blocks, name), "rb") as f:
            now = f.read(len(data))
        if now != data:
            at = next((i for i, (a, b) in enumerate(zip(now, data)) if a != b), min(len(now), len(data)))
            raise AssertionError("%s was written over at byte %d (of %d stored)" % (name, at, len(data)))


def mine_at_files_end(node, count, address):
    """Mines `count` blocks on the node (running) into its last block file;
    returns that file's path, where its records ended before them, their
    hashes and their bytes. The node is left running."""
    node.stop()
    path = block_file(node, last_block_file(node))
    end = records_end(path)
    node.start()
    hashes = node.generatetoaddress(count, address)
    payloads = [bytes.fromhex(node.getblock(h, 0)) for h in hashes]
    assert_true(records_end(path) > end, "the blocks went to another file")
    return path, end, hashes, payloads


def assert_tip(node, expected):
    """The node's chain ends on the block `expected`."""
    tip = node.getbestblockhash()
    if tip != expected:
        try:
            where = "height %d" % node.getblockheader(expected)["height"]
        except RPCError as e:
            where = e.message
        raise AssertionError("the chain ends on %s at height %d, not on %s (%s)" % (
            tip, node.getblockcount(), expected, where))


def start_and_import(node, args, timeout_factor, *, log_start=None):
    """Starts `node` with `args` (a reindex, a chain-state rebuild, an
    import) and waits for its import thread to end, the node still running;
    returns where the start's log begins."""
    if log_start is None:
        log_start = node.debug_log_size()
    node.start(list(args))
    wait_until(lambda: not node.running() or IMPORT_DONE in node.read_debug_log(log_start),
               timeout=300 * timeout_factor, what="the import to end")
    assert_true(node.running(), "the node ended during the import: " + node.tail_stderr())
    return log_start
