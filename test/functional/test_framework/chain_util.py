"""Reading what the node stores (block, undo and filter files, numbered
accumulator files), damaging a stored block and checking that it is served
to nobody, and the crash drills shared by the chain-state tests.

Every hash here is computed with hashlib from the bytes read, never typed
in: the tests compare the node's files with its own RPC answers."""

import hashlib
import http.client
import os
import re
import subprocess

from .messages import MSG_BLOCK, MSG_WITNESS_BLOCK, MSG_ZODE_BLOCK, CInv, msg_getdata
from .node import SANITIZER_REPORTS
from .p2p import P2PConnection
from .rpc import RPCError
from .rpc_util import http_call
from .util import AssertionFailed, assert_equal, assert_raises_rpc_error, assert_true, wait_until
from .zode import hogex_of

# Start of every record in the regtest block and undo files (the chain's
# message start).
REGTEST_MAGIC = bytes.fromhex("c197b381")
CRASH_LINE = "Simulating a crash. Goodbye."
# The RPC error of a block that no longer matches its header on disk.
RPC_DATABASE_ERROR = -20


def dsha256(data):
    return hashlib.sha256(hashlib.sha256(data).digest()).digest()


def to_hex(internal):
    """A 32-byte hash in internal byte order as the RPC prints it."""
    return internal[::-1].hex()


def from_hex(text):
    """A hash as the RPC prints it, in internal byte order."""
    return bytes.fromhex(text)[::-1]


def ser_compact_size(n):
    if n < 253:
        return bytes([n])
    if n <= 0xFFFF:
        return b"\xfd" + n.to_bytes(2, "little")
    if n <= 0xFFFFFFFF:
        return b"\xfe" + n.to_bytes(4, "little")
    return b"\xff" + n.to_bytes(8, "little")


def read_compact_size(data, pos):
    """(value, position after it)."""
    first = data[pos]
    width = {253: 2, 254: 4, 255: 8}.get(first)
    if width is None:
        return first, pos + 1
    return int.from_bytes(data[pos + 1:pos + 1 + width], "little"), pos + 1 + width


def ser_varint(n):
    """The serialization's VARINT: base 128, most significant group first,
    each group but the last with the high bit set and one less than its
    value (so no number has two encodings)."""
    out = [n & 0x7F]
    n >>= 7
    while n:
        n -= 1
        out.append((n & 0x7F) | 0x80)
        n >>= 7
    return bytes(reversed(out))


def read_flat_records(path, *, checksum=False):
    """The records of a block ("blk") or undo ("rev") file in file order:
    each is the magic, a 4-byte little-endian size, the payload and, in an
    undo file, a 32-byte checksum. Zero bytes after the last record are the
    unused part of the file's last chunk. Returns (payload, checksum) pairs
    (checksum None for block files)."""
    with open(path, "rb") as f:
        data = f.read()
    records = []
    pos = 0
    while pos + 8 <= len(data) and data[pos:pos + 4] != b"\0\0\0\0":
        assert_equal(data[pos:pos + 4].hex(), REGTEST_MAGIC.hex())
        size = int.from_bytes(data[pos + 4:pos + 8], "little")
        payload = data[pos + 8:pos + 8 + size]
        assert_equal(len(payload), size)
        pos += 8 + size
        check = None
        if checksum:
            check = data[pos:pos + 32]
            assert_equal(len(check), 32)
            pos += 32
        records.append((payload, check))
    assert_true(not data[pos:].strip(b"\0"), "%s: bytes after the last record at %d" % (path, pos))
    return records


def read_filter_records(path, count=None):
    """The records of a block filter file in file order: (block hash as the
    RPC prints it, encoded filter bytes). Each is the 32-byte block hash, a
    CompactSize length and the encoded filter. Without `count`, every record
    up to the zero bytes that follow the last; with it, the first `count`
    (a filter index that was wound back writes over its old records, which
    may leave stale bytes beyond the new last one)."""
    with open(path, "rb") as f:
        data = f.read()
    records = []
    pos = 0
    while pos + 33 <= len(data) and data[pos:pos + 32] != bytes(32) and len(records) != count:
        block_hash = to_hex(data[pos:pos + 32])
        size, pos = read_compact_size(data, pos + 32)
        records.append((block_hash, data[pos:pos + size]))
        pos += size
    if count is None:
        assert_true(not data[pos:].strip(b"\0"), "%s: bytes after the last record at %d" % (path, pos))
    return records


def numbered_files(directory, prefix):
    """The numbers of the files "<prefix>NNNNNN.dat" in `directory`, sorted."""
    pattern = re.compile(re.escape(prefix) + r"(\d{6})\.dat$")
    return sorted(int(m.group(1)) for m in map(pattern.match, os.listdir(directory)) if m)


def utxo_set_hash(block_hash, transactions):
    """The "hash_serialized_2" of gettxoutsetinfo over a coin set given as
    (txid, coinbase-or-above-height-0 flag, [(output number, script hex,
    amount in mottlins)]) in ascending stored-id order, as the RPC prints it."""
    data = bytearray(from_hex(block_hash))
    for txid, flag, outputs in transactions:
        data += from_hex(txid) + ser_varint(1 if flag else 0)
        for n, script_hex, amount in sorted(outputs):
            script = bytes.fromhex(script_hex)
            data += ser_varint(n + 1) + ser_compact_size(len(script)) + script + ser_varint(amount)
        data += ser_varint(0)
    return to_hex(dsha256(bytes(data)))


def crash_on_forced_flush(node):
    """For a node started with "-dbbatchsize=1 -dbcrashratio=1": a forced
    flush (gettxoutsetinfo) ends the process after its first partial coins
    batch, logging the crash line, with status 0."""
    start = node.debug_log_size()
    try:
        node.gettxoutsetinfo()
    except (RPCError, OSError, http.client.HTTPException):
        pass  # the process ended under the call
    else:
        raise AssertionFailed("the forced flush returned instead of crashing")
    node.wait_until_stopped(expected_ret=0)
    assert_true(CRASH_LINE in node.read_debug_log(start), "no %r in the log" % CRASH_LINE)


def kill_while_generating(node, address, *, at_least, timeout):
    """Kills the node (SIGKILL) while a quorvalenton-cli call mines a long
    run of blocks, once `at_least` of them are connected. Returns the height
    seen just before the kill."""
    start_height = node.getblockcount()
    # Its error output is read: the call fails when the node is killed, but
    # a sanitizer report of its own must fail the test.
    miner = subprocess.Popen([node.cli_binary, "-datadir=" + node.datadir,
                              "generatetoaddress", "1000", address],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    try:
        wait_until(lambda: node.getblockcount() >= start_height + at_least, timeout=timeout,
                   what="%d blocks mined before the kill" % at_least)
        height = node.getblockcount()
        node.kill()
    finally:
        try:
            _, errors = miner.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            miner.kill()
            _, errors = miner.communicate()
    text = errors.decode(errors="replace")
    assert_true(not any(report in text for report in SANITIZER_REPORTS), "quorvalenton-cli: " + text)
    return height


def check_hogex_chain(node, first_height, pegin_txid):
    """Every block from `first_height` (the first extension block) to the
    tip ends with a HogEx of version 2 and lock time 0 whose output 0 is
    0x58 0x20 and the extension header's hash; the first spends only the
    peg-in `pegin_txid` (there is no previous HogEx), each later one spends
    the previous HogEx's output 0 first. Returns the tip's HogEx txid."""
    previous = None
    for height in range(first_height, node.getblockcount() + 1):
        block, hogex = hogex_of(node, node.getblockhash(height))
        assert_equal((hogex["version"], hogex["locktime"]), (2, 0))
        assert_equal(hogex["vout"][0]["scriptPubKey"]["hex"], "5820" + block["zode"]["hash"])
        spent = [(i["txid"], i["vout"]) for i in hogex["vin"] if not i.get("iszode")]
        if previous is None:
            assert_equal(spent, [(pegin_txid, 0)])
        else:
            assert_equal(spent[0], (previous, 0))
        previous = hogex["txid"]
    return previous


def flip_stored_byte(node, stored, offset):
    """Changes the byte at `offset` of `stored`, bytes found exactly once in
    the (stopped) node's block files."""
    blocks_dir = os.path.join(node.chaindir, "blocks")
    found = []
    for name in sorted(n for n in os.listdir(blocks_dir) if re.match(r"blk\d{5,}\.dat$", n)):
        path = os.path.join(blocks_dir, name)
        with open(path, "rb") as f:
            data = f.read()
        start = data.find(stored)
        while start >= 0:
            found.append((path, start))
            start = data.find(stored, start + 1)
    assert_equal(len(found), 1)
    path, start = found[0]
    with open(path, "r+b") as f:
        f.seek(start + offset)
        byte = f.read(1)[0]
        f.seek(start + offset)
        f.write(bytes([byte ^ 0x5A]))


def assert_not_served(node, damaged, intact):
    """The block `damaged`, whose stored bytes no longer match its header, is
    served by no path: "getblock" at every verbosity and REST refuse it with
    the advice to restart with -reindex, and a peer asking for it in any
    form gets nothing, while it does get `intact`; each refusal logs the
    damage. The node runs with "-rest"."""
    log_start = node.debug_log_size()
    for verbosity in (0, 1, 2):
        assert_raises_rpc_error(RPC_DATABASE_ERROR, "restart with -reindex", node.getblock, damaged, verbosity)
    answer = http_call(node.rpc_port, "GET", "/rest/block/%s.bin" % damaged)
    assert_equal(answer.status, 500)
    assert_true(b"-reindex" in answer.body, answer.body)

    with P2PConnection(node.p2p_port) as peer:
        peer.wait_for_verack()
        # An intact block comes: the request path works.
        peer.send_message(msg_getdata([CInv(MSG_ZODE_BLOCK, int(intact, 16))]))
        peer.wait_for_message(b"block", predicate=lambda m: m.block.header().hash == int(intact, 16))
        peer.send_message(msg_getdata([CInv(t, int(damaged, 16)) for t in (MSG_BLOCK, MSG_WITNESS_BLOCK, MSG_ZODE_BLOCK)]))
        peer.sync_with_ping()
        assert_equal([m for m in peer.messages if m.msgtype == b"block" and m.block.header().hash == int(damaged, 16)],
                     [])
    line = "Block %s in the block files is corrupted" % damaged
    node.wait_for_debug_log([line], start=log_start)
    text = node.read_debug_log(log_start)
    assert_equal(text.count(line), 3 + 1 + 3)
    assert_true("Restart with -reindex" in text[text.find(line):], "no -reindex advice logged")
