"""Keys, amounts and the extension-block activation climb shared by the
end-to-end tests.

The first block with an extension block must carry a peg-in: its HogEx has
nothing else to spend. `activate_zode` mines to a key the test holds, climbs
to the refusal, pegs in with the test tool and mines the first extension
block, so a script that needs a chain past activation calls one function."""

import hashlib
import os
import subprocess
from decimal import Decimal

from .messages import CTransaction, CTxIn, CTxOut
from .util import assert_equal, assert_true

COIN = 100000000
FIRST_BLOCK_REFUSAL = "The first block with an extension block must include a peg-in transaction"
B58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"


def base58check(payload):
    data = payload + hashlib.sha256(hashlib.sha256(payload).digest()).digest()[:4]
    n = int.from_bytes(data, "big")
    text = ""
    while n:
        n, r = divmod(n, 58)
        text = B58[r] + text
    return "1" * (len(data) - len(data.lstrip(b"\0"))) + text


def regtest_wif(secret):
    """Base58Check of a compressed regtest private key (version 0xef)."""
    return base58check(b"\xef" + secret + b"\x01")


def regtest_xprv(chain_code, secret):
    """Base58Check of a regtest extended private key at depth 0 (version
    04358394, no parent, child 0): chain code, then 0x00 and the key."""
    return base58check(bytes.fromhex("04358394") + bytes(9) + chain_code + b"\0" + secret)


def mottlins(value):
    """Coins as the RPC prints them (a decimal) to whole mottlins."""
    return int(Decimal(value) * COIN)


def coins(value):
    """Mottlins to the decimal the RPC takes."""
    return Decimal(value) / COIN


class TestKey:
    """A regtest key derived from a label, with its P2WPKH address."""

    def __init__(self, node, label):
        self.wif = regtest_wif(hashlib.sha256(label.encode()).digest())
        self.descriptor = node.getdescriptorinfo("wpkh(%s)" % self.wif)["descriptor"]
        self.address = node.deriveaddresses(self.descriptor)[0]


class ZodeTool:
    """Runs zode_tx_tool, which makes extension-block transactions (peg-in,
    send, peg-out) from coins the test names. A test program, built only in
    the test tree: it is taken from the directory QRV_TEST_TOOLS names when
    the programs under test come from another tree, else from
    <bindir>/test."""

    def __init__(self, bindir, timeout_factor=1.0):
        tooldir = os.environ.get("QRV_TEST_TOOLS") or os.path.join(bindir, "test")
        self.binary = os.path.join(tooldir, "zode_tx_tool")
        self.timeout = 120 * timeout_factor

    def __call__(self, *args):
        result = subprocess.run([self.binary, "-chain=regtest"] + list(args), capture_output=True, text=True,
                                timeout=self.timeout, check=False)
        assert_true(result.returncode == 0, "zode_tx_tool failed: " + result.stderr)
        return result.stdout.splitlines()


def read_varint(data, pos):
    """(value, position after it) of a VARINT of the serialization: base 128,
    most significant group first, each group but the last with the high bit
    set and one less than its value."""
    n = 0
    while True:
        byte = data[pos]
        pos += 1
        n = (n << 7) | (byte & 0x7F)
        if not byte & 0x80:
            return n, pos
        n += 1


def split_extension_block(zode_block):
    """The extension block's bytes as a block carries them (presence byte 1,
    header, body) split into (header bytes, body bytes)."""
    assert_equal(zode_block[0], 1)
    _, pos = read_varint(zode_block, 1)  # height
    pos += 5 * 32  # three roots, two offsets
    _, pos = read_varint(zode_block, pos)  # outputs ever added
    _, pos = read_varint(zode_block, pos)  # kernels
    return zode_block[1:pos], zode_block[pos:]


def hogex_of(node, block_hash):
    """The block (verbosity 2) and its last transaction, checked to be a HogEx."""
    block = node.getblock(block_hash, 2)
    tx = block["tx"][-1]
    assert_equal(tx["vout"][0]["scriptPubKey"]["type"], "witness_zode_hogaddr")
    return block, tx


def climb_to_activation(node, address, limit=1000, generate=None, each_block=None):
    """Mines until block assembly refuses the first extension block for want
    of a peg-in; returns the height reached (the block before activation).
    `generate(count, address)` mines (default: the node's
    "generatetoaddress"). Without `each_block` one call mines the whole
    climb: the refusal ends it, and the blocks found before stay. With it,
    blocks are mined one at a time and `each_block(node)` runs after each."""
    generate = generate or node.generatetoaddress
    while True:
        height = node.getblockcount()
        assert_true(height < limit, "no refusal before height %d" % limit)
        try:
            generate(1 if each_block else limit - height, address)
        except Exception as e:  # the refusal ends the climb
            assert_true(FIRST_BLOCK_REFUSAL in str(e), str(e))
            return node.getblockcount()
        if each_block is None:
            raise AssertionError("no refusal before height %d" % limit)
        each_block(node)


def make_pegin(tool, seed, coinbase_txid, coin_value, key, amount, fee=1000000, vout=0, change=None):
    """A peg-in of `amount` mottlins from output `vout` of a transaction
    (a matured coinbase) paid to `key`, the rest of the coin going to
    `change` (default: back to `key`); returns (raw hex, the extension coin
    it creates for `seed`)."""
    lines = tool("-seed=" + seed, "-fee=%d" % fee, "-outpoint=%s:%d" % (coinbase_txid, vout),
                 "-value=%d" % coin_value,
                 "-key=" + key.wif, "-amount=%d" % amount, "-change=" + (change or key.address), "pegin")
    return lines[0], lines[1]


def activate_zode(node, key, tool, seed="activation seed", amount=10 * COIN, generate=None, each_block=None,
                  change=None):
    """Takes a fresh regtest node past extension-block activation: 101 blocks
    to `key`, the climb to the refusal, a peg-in of block 1's coinbase (the
    rest of the supply going to `change`, default `key`), and the first
    extension block, all mined by `generate(count, address)` (default: the
    node's "generatetoaddress"; `each_block` as climb_to_activation takes
    it). Returns a dict with the peg-in's txid and extension coin, the seed,
    and the first extension block's hash."""
    generate = generate or node.generatetoaddress
    hashes = generate(101, key.address)
    coinbase = node.getblock(hashes[0], 2)["tx"][0]
    climb_to_activation(node, key.address, generate=generate, each_block=each_block)
    seed_hex = hashlib.sha256(seed.encode()).hexdigest()
    pegin_hex, pegin_coin = make_pegin(tool, seed_hex, coinbase["txid"],
                                       mottlins(coinbase["vout"][0]["value"]), key, amount, change=change)
    pegin_txid = node.sendrawtransaction(pegin_hex, 0)
    first = generate(1, key.address)[0]
    assert_true(pegin_txid in node.getblock(first, 1)["tx"], "the first extension block lacks the peg-in")
    return {"pegin_txid": pegin_txid, "pegin_coin": pegin_coin, "seed": seed_hex, "first_block": first}


def build_chain(node, key, tool, blocks):
    """Mines a fresh regtest node to `blocks` blocks (at least just past
    extension-block activation), every block paying `key`, in calls of at
    most 1,000 blocks."""
    activate_zode(node, key, tool)
    remaining = blocks - node.getblockcount()
    while remaining > 0:
        batch = min(remaining, 1000)
        node.generatetoaddress(batch, key.address)
        remaining -= batch


def _tx_fields(raw):
    """(version, transparent body, witnesses, extension slot, lock time) of
    a transaction's bytes; the slot is what flag 0x08 announces."""
    from io import BytesIO
    from .messages import deser_compact_size, deser_string, deser_vector
    f = BytesIO(raw)
    version = f.read(4)
    flags = 0
    if raw[4] == 0:  # the marker of the extended form
        flags = raw[5]
        f.seek(6)
    start = f.tell()
    vin = deser_vector(f, CTxIn)
    deser_vector(f, CTxOut)
    body = raw[start:f.tell()]
    start = f.tell()
    if flags & 0x01:
        for _ in vin:
            for _ in range(deser_compact_size(f)):
                deser_string(f)
    witnesses = raw[start:f.tell()]
    slot = raw[f.tell():-4] if flags & 0x08 else b""
    return version, body, witnesses, slot, raw[-4:]


def tx_slot(raw):
    """The extension-block slot of a transaction's bytes: b"" without one,
    b"\\x00" for the HogEx mark, b"\\x01" and the extension-block
    transaction for an extension part. Neither id covers it."""
    return _tx_fields(raw)[3]


def tx_with_slot(raw, slot):
    """The transaction's bytes with `slot` (as tx_slot gives it) in place of
    its own extension-block slot; both ids stay the same."""
    version, body, witnesses, _, lock_time = _tx_fields(raw)
    flags = (0x01 if witnesses else 0) | (0x08 if slot else 0)
    if not flags:
        return version + body + lock_time
    return version + b"\x00" + bytes([flags]) + body + witnesses + slot + lock_time


def flip_kernel_offset_bit(raw):
    """The transaction with the low bit of its kernel offset (the first 32
    bytes of its extension part) flipped."""
    slot = bytearray(tx_slot(raw))
    assert_equal(slot[0], 1)
    slot[32] ^= 0x01
    return tx_with_slot(raw, bytes(slot))


def flip_witness_byte(raw):
    """The transaction with one byte of its first input's signature flipped."""
    _, body, witnesses, slot, _ = _tx_fields(raw)
    assert_true(witnesses and not slot, "not a segwit send")
    copy = bytearray(raw)
    # Marker and flag, the body, the item count, the signature's length,
    # then a byte inside the signature's first number.
    copy[6 + len(body) + 2 + 10] ^= 0x01
    return bytes(copy)


def mine_large_block(node, key, coin, outputs):
    """Mines on `node`, before extension-block activation, a block whose one
    transaction spends output 0 of `coin` (a transaction as "getblock" at
    verbosity 2 shows it, paying `key` there, mature) back to `key` and adds
    `outputs` unspendable outputs of 30,000 bytes each: about 30 KB of block
    per output, 33 for a block of about 1 MB. Returns the block's hash and
    that transaction, whose output 0 the next such block (or a peg-in) can
    spend."""
    tx = CTransaction()
    tx.vin = [CTxIn(int(coin["txid"], 16), 0)]
    tx.vout = [CTxOut(mottlins(coin["vout"][0]["value"]), bytes.fromhex(coin["vout"][0]["scriptPubKey"]["hex"]))]
    tx.vout += [CTxOut(0, b"\x6a" + bytes(30000)) for _ in range(outputs)]
    signed = node.signrawtransactionwithkey(tx.serialize().hex(), [key.wif])
    assert_true(signed["complete"], str(signed))
    block = node.generateblock(key.address, [signed["hex"]])["hash"]
    return block, node.getblock(block, 2)["tx"][1]
