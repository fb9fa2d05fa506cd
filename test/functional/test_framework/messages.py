"""Peer messages as bytes: the message header, the payloads the raw test peer
sends and reads, and the pieces they are made of.

Every payload class has serialize() -> bytes and a classmethod
deserialize(BytesIO); `msgtype` is the message's type on the wire.

Extension-block data is kept as opaque bytes: a block's extension block is
the rest of the block after its transactions, a compact block's the rest of
the payload after its prefilled transactions. A transaction that carries an
extension part cannot be read here (its length is not known without parsing
the extension format) and raises ValueError; the integrating transaction,
whose extension slot is the single byte 0, reads as any other.
"""

import hashlib
import random
import struct
import time
from io import BytesIO

MY_VERSION = 70016
INIT_PROTO_VERSION = 209
WTXID_RELAY_VERSION = 70016
MY_SUBVERSION = b"/raw-test-peer:0.1/"

MAX_PAYLOAD = 4000000
MAX_BLOCK_PAYLOAD = 25800195  # "block", "cmpctblock" and "blocktxn"

REGTEST_MAGIC = bytes([0xc1, 0x97, 0xb3, 0x81])

NODE_NETWORK = 1 << 0
NODE_BLOOM = 1 << 2
NODE_WITNESS = 1 << 3
NODE_COMPACT_FILTERS = 1 << 6
NODE_NETWORK_LIMITED = 1 << 10
NODE_ZODE = 1 << 24

MSG_TX = 1
MSG_BLOCK = 2
MSG_FILTERED_BLOCK = 3
MSG_CMPCT_BLOCK = 4
MSG_WTX = 5
MSG_WITNESS_FLAG = 1 << 30
MSG_ZODE_FLAG = 1 << 29
MSG_WITNESS_BLOCK = MSG_BLOCK | MSG_WITNESS_FLAG
MSG_WITNESS_TX = MSG_TX | MSG_WITNESS_FLAG
MSG_ZODE_BLOCK = MSG_BLOCK | MSG_WITNESS_FLAG | MSG_ZODE_FLAG
MSG_ZODE_TX = MSG_TX | MSG_WITNESS_FLAG | MSG_ZODE_FLAG

TX_FLAG_WITNESS = 0x01
TX_FLAG_ZODE = 0x08


# -- hashes and primitive encodings -----------------------------------------

def sha256(b):
    return hashlib.sha256(b).digest()


def hash256(b):
    return sha256(sha256(b))


def ser_compact_size(n):
    if n < 253:
        return struct.pack("<B", n)
    if n <= 0xffff:
        return b"\xfd" + struct.pack("<H", n)
    if n <= 0xffffffff:
        return b"\xfe" + struct.pack("<I", n)
    return b"\xff" + struct.pack("<Q", n)


def _read(f, n):
    b = f.read(n)
    if len(b) != n:
        raise ValueError("payload ends early (%d of %d bytes)" % (len(b), n))
    return b


def deser_compact_size(f):
    n = _read(f, 1)[0]
    if n == 253:
        n = struct.unpack("<H", _read(f, 2))[0]
        minimum = 253
    elif n == 254:
        n = struct.unpack("<I", _read(f, 4))[0]
        minimum = 0x10000
    elif n == 255:
        n = struct.unpack("<Q", _read(f, 8))[0]
        minimum = 0x100000000
    else:
        minimum = 0
    if n < minimum:
        raise ValueError("non-canonical compact size")
    return n


def ser_string(b):
    return ser_compact_size(len(b)) + b


def deser_string(f):
    return _read(f, deser_compact_size(f))


def ser_uint256(u):
    return u.to_bytes(32, "little")


def deser_uint256(f):
    return int.from_bytes(_read(f, 32), "little")


def uint256_from_hex(h):
    """A hash as the node prints it (byte-reversed hex)."""
    return int(h, 16)


def ser_vector(items):
    return ser_compact_size(len(items)) + b"".join(i.serialize() for i in items)


def deser_vector(f, cls):
    return [cls.deserialize(f) for _ in range(deser_compact_size(f))]


def ser_uint256_vector(items):
    return ser_compact_size(len(items)) + b"".join(ser_uint256(u) for u in items)


def deser_uint256_vector(f):
    return [deser_uint256(f) for _ in range(deser_compact_size(f))]


def siphash_uint256(k0, k1, h):
    """SipHash-2-4 of a 256-bit value (its 32 little-endian bytes), keyed
    with two 64-bit keys, as compact blocks use it for short ids."""
    mask = (1 << 64) - 1

    def rotl(x, b):
        return ((x << b) | (x >> (64 - b))) & mask

    def rounds(v0, v1, v2, v3):
        v0 = (v0 + v1) & mask
        v1 = rotl(v1, 13) ^ v0
        v0 = rotl(v0, 32)
        v2 = (v2 + v3) & mask
        v3 = rotl(v3, 16) ^ v2
        v0 = (v0 + v3) & mask
        v3 = rotl(v3, 21) ^ v0
        v2 = (v2 + v1) & mask
        v1 = rotl(v1, 17) ^ v2
        v2 = rotl(v2, 32)
        return v0, v1, v2, v3

    v0 = 0x736f6d6570736575 ^ k0
    v1 = 0x646f72616e646f6d ^ k1
    v2 = 0x6c7967656e657261 ^ k0
    v3 = 0x7465646279746573 ^ k1
    data = ser_uint256(h)
    for i in range(4):
        m = int.from_bytes(data[8 * i:8 * i + 8], "little")
        v3 ^= m
        v0, v1, v2, v3 = rounds(*rounds(v0, v1, v2, v3))
        v0 ^= m
    m = 32 << 56
    v3 ^= m
    v0, v1, v2, v3 = rounds(*rounds(v0, v1, v2, v3))
    v0 ^= m
    v2 ^= 0xff
    for _ in range(4):
        v0, v1, v2, v3 = rounds(v0, v1, v2, v3)
    return v0 ^ v1 ^ v2 ^ v3


# -- addresses and inventory --------------------------------------------------

class CAddress:
    """An IPv4 peer address; `with_time` for "addr" (the handshake's own form
    has no time field)."""

    def __init__(self, ip="0.0.0.0", port=0, services=0, time_=0):
        self.ip, self.port, self.services, self.time = ip, port, services, time_

    def serialize(self, with_time=False):
        r = struct.pack("<I", self.time) if with_time else b""
        r += struct.pack("<Q", self.services)
        r += b"\x00" * 10 + b"\xff\xff" + bytes(int(x) for x in self.ip.split("."))
        return r + struct.pack(">H", self.port)

    @classmethod
    def deserialize(cls, f, with_time=False):
        a = cls()
        if with_time:
            a.time = struct.unpack("<I", _read(f, 4))[0]
        a.services = struct.unpack("<Q", _read(f, 8))[0]
        raw = _read(f, 16)
        a.ip = ".".join(str(x) for x in raw[12:]) if raw[:12] == b"\x00" * 10 + b"\xff\xff" else raw.hex()
        a.port = struct.unpack(">H", _read(f, 2))[0]
        return a


class CInv:
    def __init__(self, type_=0, hash_=0):
        self.type, self.hash = type_, hash_

    def serialize(self):
        return struct.pack("<I", self.type) + ser_uint256(self.hash)

    @classmethod
    def deserialize(cls, f):
        return cls(struct.unpack("<I", _read(f, 4))[0], deser_uint256(f))

    def __eq__(self, other):
        return isinstance(other, CInv) and (self.type, self.hash) == (other.type, other.hash)

    def __repr__(self):
        return "CInv(type=%#x hash=%064x)" % (self.type, self.hash)


class CBlockLocator:
    def __init__(self, have=None):
        self.have = list(have or [])

    def serialize(self):
        # The version field the locator carries; the node ignores it.
        return struct.pack("<i", MY_VERSION) + ser_uint256_vector(self.have)

    @classmethod
    def deserialize(cls, f):
        _read(f, 4)
        return cls(deser_uint256_vector(f))


# -- transactions and blocks ----------------------------------------------------

class CTxIn:
    def __init__(self, prev_hash=0, prev_n=0xffffffff, script_sig=b"", sequence=0xffffffff):
        self.prev_hash, self.prev_n = prev_hash, prev_n
        self.script_sig, self.sequence = script_sig, sequence
        self.witness = []

    def serialize(self):
        return (ser_uint256(self.prev_hash) + struct.pack("<I", self.prev_n) + ser_string(self.script_sig) +
                struct.pack("<I", self.sequence))

    @classmethod
    def deserialize(cls, f):
        i = cls(deser_uint256(f), struct.unpack("<I", _read(f, 4))[0])
        i.script_sig = deser_string(f)
        i.sequence = struct.unpack("<I", _read(f, 4))[0]
        return i


class CTxOut:
    def __init__(self, value=0, script_pubkey=b""):
        self.value, self.script_pubkey = value, script_pubkey

    def serialize(self):
        return struct.pack("<q", self.value) + ser_string(self.script_pubkey)

    @classmethod
    def deserialize(cls, f):
        return cls(struct.unpack("<q", _read(f, 8))[0], deser_string(f))


class CTransaction:
    """A transparent transaction, or the integrating transaction (hogex)."""

    def __init__(self):
        self.version = 2
        self.vin = []
        self.vout = []
        self.lock_time = 0
        self.hogex = False

    def has_witness(self):
        return any(i.witness for i in self.vin)

    def serialize(self, with_witness=True, with_zode=True):
        flags = 0
        if with_witness and self.has_witness():
            flags |= TX_FLAG_WITNESS
        if with_zode and self.hogex:
            flags |= TX_FLAG_ZODE
        r = struct.pack("<i", self.version)
        if flags:
            r += b"\x00" + bytes([flags])
        r += ser_vector(self.vin) + ser_vector(self.vout)
        if flags & TX_FLAG_WITNESS:
            for i in self.vin:
                r += ser_compact_size(len(i.witness)) + b"".join(ser_string(w) for w in i.witness)
        if flags & TX_FLAG_ZODE:
            r += b"\x00"  # the integrating transaction's empty extension slot
        return r + struct.pack("<I", self.lock_time)

    @classmethod
    def deserialize(cls, f):
        tx = cls()
        tx.version = struct.unpack("<i", _read(f, 4))[0]
        flags = 0
        tx.vin = deser_vector(f, CTxIn)
        if not tx.vin:
            flags = _read(f, 1)[0]
            if flags:
                tx.vin = deser_vector(f, CTxIn)
                tx.vout = deser_vector(f, CTxOut)
        else:
            tx.vout = deser_vector(f, CTxOut)
        if flags & TX_FLAG_WITNESS:
            for i in tx.vin:
                i.witness = [deser_string(f) for _ in range(deser_compact_size(f))]
            flags ^= TX_FLAG_WITNESS
        if flags & TX_FLAG_ZODE:
            if _read(f, 1) != b"\x00":
                raise ValueError("a transaction with an extension part cannot be read here")
            tx.hogex = True
            flags ^= TX_FLAG_ZODE
        if flags:
            raise ValueError("unknown transaction flags %#x" % flags)
        tx.lock_time = struct.unpack("<I", _read(f, 4))[0]
        return tx

    @property
    def txid(self):
        return int.from_bytes(hash256(self.serialize(with_witness=False, with_zode=False)), "little")

    @property
    def wtxid(self):
        return int.from_bytes(hash256(self.serialize()), "little")


class CBlockHeader:
    def __init__(self):
        self.version = 4
        self.prev = 0
        self.merkle_root = 0
        self.time = 0
        self.bits = 0x207fffff
        self.nonce = 0

    def serialize(self):
        return (struct.pack("<i", self.version) + ser_uint256(self.prev) + ser_uint256(self.merkle_root) +
                struct.pack("<III", self.time, self.bits, self.nonce))

    @classmethod
    def deserialize(cls, f):
        h = cls()
        h.version = struct.unpack("<i", _read(f, 4))[0]
        h.prev = deser_uint256(f)
        h.merkle_root = deser_uint256(f)
        h.time, h.bits, h.nonce = struct.unpack("<III", _read(f, 12))
        return h

    @property
    def hash(self):
        """The block id (double SHA-256 of the header; the proof of work is
        checked on another hash)."""
        return int.from_bytes(hash256(self.serialize()), "little")


class CBlock(CBlockHeader):
    """A block; `zode_block` holds its extension block's bytes (with the
    presence byte) when its last transaction is the integrating one."""

    def __init__(self):
        super().__init__()
        self.vtx = []
        self.zode_block = b""

    def serialize(self, with_witness=True, with_zode=True):
        r = super().serialize() + ser_compact_size(len(self.vtx))
        r += b"".join(tx.serialize(with_witness, with_zode) for tx in self.vtx)
        if with_zode and len(self.vtx) >= 2 and self.vtx[-1].hogex:
            r += self.zode_block
        return r

    @classmethod
    def deserialize(cls, f):
        b = cls()
        h = CBlockHeader.deserialize(f)
        b.__dict__.update(h.__dict__)
        b.vtx = deser_vector(f, CTransaction)
        if len(b.vtx) >= 2 and b.vtx[-1].hogex:
            b.zode_block = f.read()
        return b

    def header(self):
        h = CBlockHeader()
        h.__dict__.update({k: v for k, v in self.__dict__.items() if k in h.__dict__})
        return h


# -- compact blocks -------------------------------------------------------------

class PrefilledTransaction:
    def __init__(self, index=0, tx=None):
        self.index, self.tx = index, tx

    def serialize(self):
        return ser_compact_size(self.index) + self.tx.serialize()

    @classmethod
    def deserialize(cls, f):
        return cls(deser_compact_size(f), CTransaction.deserialize(f))


class HeaderAndShortIDs:
    """The "cmpctblock" payload with positions decoded: `prefilled` holds
    (absolute position, transaction) pairs, `zode_block` the presence byte
    and the extension block."""

    def __init__(self):
        self.header = CBlockHeader()
        self.nonce = 0
        self.shortids = []
        self.prefilled = []
        self.zode_block = b"\x00"

    def short_id_keys(self):
        """SipHash keys: one SHA-256 of the header and the nonce."""
        d = sha256(self.header.serialize() + struct.pack("<Q", self.nonce))
        return int.from_bytes(d[0:8], "little"), int.from_bytes(d[8:16], "little")

    def short_id(self, h):
        k0, k1 = self.short_id_keys()
        return siphash_uint256(k0, k1, h) & 0xffffffffffff

    def serialize(self):
        r = self.header.serialize() + struct.pack("<Q", self.nonce)
        r += ser_compact_size(len(self.shortids))
        r += b"".join(s.to_bytes(6, "little") for s in self.shortids)
        r += ser_compact_size(len(self.prefilled))
        last = -1
        for pos, tx in self.prefilled:
            r += PrefilledTransaction(pos - last - 1, tx).serialize()
            last = pos
        return r + self.zode_block

    @classmethod
    def deserialize(cls, f):
        c = cls()
        c.header = CBlockHeader.deserialize(f)
        c.nonce = struct.unpack("<Q", _read(f, 8))[0]
        c.shortids = [int.from_bytes(_read(f, 6), "little") for _ in range(deser_compact_size(f))]
        last = -1
        for p in deser_vector(f, PrefilledTransaction):
            last += p.index + 1
            c.prefilled.append((last, p.tx))
        c.zode_block = f.read()
        return c

    @classmethod
    def from_block(cls, block, use_wtxid=True, nonce=None):
        """The compact form as a node builds it: coinbase and integrating
        transaction prefilled, short ids of the others."""
        c = cls()
        c.header = block.header()
        c.nonce = random.getrandbits(64) if nonce is None else nonce
        c.prefilled = [(0, block.vtx[0])]
        if len(block.vtx) >= 2 and block.vtx[-1].hogex:
            c.prefilled.append((len(block.vtx) - 1, block.vtx[-1]))
            c.zode_block = block.zode_block
        for tx in block.vtx[1:]:
            if not tx.hogex:
                c.shortids.append(c.short_id(tx.wtxid if use_wtxid else tx.txid))
        return c


class BlockTransactionsRequest:
    def __init__(self, blockhash=0, indexes=None):
        self.blockhash, self.indexes = blockhash, list(indexes or [])

    def serialize(self):
        r = ser_uint256(self.blockhash) + ser_compact_size(len(self.indexes))
        last = -1
        for i in self.indexes:
            r += ser_compact_size(i - last - 1)
            last = i
        return r

    @classmethod
    def deserialize(cls, f):
        r = cls(deser_uint256(f))
        last = -1
        for _ in range(deser_compact_size(f)):
            last += deser_compact_size(f) + 1
            r.indexes.append(last)
        return r


class BlockTransactions:
    def __init__(self, blockhash=0, txn=None):
        self.blockhash, self.txn = blockhash, list(txn or [])

    def serialize(self):
        return ser_uint256(self.blockhash) + ser_vector(self.txn)

    @classmethod
    def deserialize(cls, f):
        return cls(deser_uint256(f), deser_vector(f, CTransaction))


# -- messages ---------------------------------------------------------------------

class _Message:
    msgtype = b""

    def serialize(self):
        return b""

    @classmethod
    def deserialize(cls, f):
        return cls()

    def __repr__(self):
        return "%s(%s)" % (self.__class__.__name__, ", ".join(
            "%s=%r" % kv for kv in sorted(self.__dict__.items())))


class msg_version(_Message):
    msgtype = b"version"

    def __init__(self):
        self.version = MY_VERSION
        self.services = NODE_NETWORK | NODE_WITNESS | NODE_ZODE
        self.time = int(time.time())
        self.addr_recv = CAddress("127.0.0.1", 0)
        self.addr_from = CAddress("0.0.0.0", 0)
        self.nonce = random.getrandbits(64)
        self.user_agent = MY_SUBVERSION
        self.start_height = -1
        self.relay = True

    def serialize(self):
        return (struct.pack("<iQq", self.version, self.services, self.time) + self.addr_recv.serialize() +
                self.addr_from.serialize() + struct.pack("<Q", self.nonce) + ser_string(self.user_agent) +
                struct.pack("<i?", self.start_height, self.relay))

    @classmethod
    def deserialize(cls, f):
        m = cls()
        m.version, m.services, m.time = struct.unpack("<iQq", _read(f, 20))
        m.addr_recv = CAddress.deserialize(f)
        m.addr_from = CAddress.deserialize(f)
        m.nonce = struct.unpack("<Q", _read(f, 8))[0]
        m.user_agent = deser_string(f)
        m.start_height = struct.unpack("<i", _read(f, 4))[0]
        rest = f.read(1)
        m.relay = bool(rest[0]) if rest else True
        return m


class _Empty(_Message):
    pass


class msg_verack(_Empty):
    msgtype = b"verack"


class msg_wtxidrelay(_Empty):
    msgtype = b"wtxidrelay"


class msg_sendaddrv2(_Empty):
    msgtype = b"sendaddrv2"


class msg_sendheaders(_Empty):
    msgtype = b"sendheaders"


class msg_getaddr(_Empty):
    msgtype = b"getaddr"


class msg_mempool(_Empty):
    msgtype = b"mempool"


class _Nonce(_Message):
    def __init__(self, nonce=0):
        self.nonce = nonce

    def serialize(self):
        return struct.pack("<Q", self.nonce)

    @classmethod
    def deserialize(cls, f):
        return cls(struct.unpack("<Q", _read(f, 8))[0])


class msg_ping(_Nonce):
    msgtype = b"ping"


class msg_pong(_Nonce):
    msgtype = b"pong"


class _InvList(_Message):
    def __init__(self, inv=None):
        self.inv = list(inv or [])

    def serialize(self):
        return ser_vector(self.inv)

    @classmethod
    def deserialize(cls, f):
        return cls(deser_vector(f, CInv))


class msg_inv(_InvList):
    msgtype = b"inv"


class msg_getdata(_InvList):
    msgtype = b"getdata"


class msg_notfound(_InvList):
    msgtype = b"notfound"


class _Locator(_Message):
    def __init__(self, locator=None, hashstop=0):
        self.locator = locator or CBlockLocator()
        self.hashstop = hashstop

    def serialize(self):
        return self.locator.serialize() + ser_uint256(self.hashstop)

    @classmethod
    def deserialize(cls, f):
        return cls(CBlockLocator.deserialize(f), deser_uint256(f))


class msg_getheaders(_Locator):
    msgtype = b"getheaders"


class msg_getblocks(_Locator):
    msgtype = b"getblocks"


class msg_headers(_Message):
    """Headers, each followed by a transaction count of 0."""
    msgtype = b"headers"

    def __init__(self, headers=None):
        self.headers = list(headers or [])

    def serialize(self):
        return ser_compact_size(len(self.headers)) + b"".join(h.serialize() + b"\x00" for h in self.headers)

    @classmethod
    def deserialize(cls, f):
        m = cls()
        for _ in range(deser_compact_size(f)):
            m.headers.append(CBlockHeader.deserialize(f))
            if deser_compact_size(f) != 0:
                raise ValueError("a header with transactions")
        return m


class msg_block(_Message):
    msgtype = b"block"

    def __init__(self, block=None):
        self.block = block or CBlock()

    def serialize(self):
        return self.block.serialize()

    @classmethod
    def deserialize(cls, f):
        return cls(CBlock.deserialize(f))


class msg_tx(_Message):
    msgtype = b"tx"

    def __init__(self, tx=None):
        self.tx = tx or CTransaction()

    def serialize(self):
        return self.tx.serialize()

    @classmethod
    def deserialize(cls, f):
        return cls(CTransaction.deserialize(f))


class msg_sendcmpct(_Message):
    msgtype = b"sendcmpct"

    def __init__(self, announce=False, version=1):
        self.announce, self.version = announce, version

    def serialize(self):
        return struct.pack("<?Q", self.announce, self.version)

    @classmethod
    def deserialize(cls, f):
        return cls(*struct.unpack("<?Q", _read(f, 9)))


class msg_cmpctblock(_Message):
    msgtype = b"cmpctblock"

    def __init__(self, cmpct=None):
        self.cmpct = cmpct or HeaderAndShortIDs()

    def serialize(self):
        return self.cmpct.serialize()

    @classmethod
    def deserialize(cls, f):
        return cls(HeaderAndShortIDs.deserialize(f))


class msg_getblocktxn(_Message):
    msgtype = b"getblocktxn"

    def __init__(self, request=None):
        self.request = request or BlockTransactionsRequest()

    def serialize(self):
        return self.request.serialize()

    @classmethod
    def deserialize(cls, f):
        return cls(BlockTransactionsRequest.deserialize(f))


class msg_blocktxn(_Message):
    msgtype = b"blocktxn"

    def __init__(self, transactions=None):
        self.transactions = transactions or BlockTransactions()

    def serialize(self):
        return self.transactions.serialize()

    @classmethod
    def deserialize(cls, f):
        return cls(BlockTransactions.deserialize(f))


class msg_feefilter(_Message):
    msgtype = b"feefilter"

    def __init__(self, feerate=0):
        self.feerate = feerate

    def serialize(self):
        return struct.pack("<q", self.feerate)

    @classmethod
    def deserialize(cls, f):
        return cls(struct.unpack("<q", _read(f, 8))[0])


class msg_addr(_Message):
    """Legacy addresses, each with its time."""
    msgtype = b"addr"

    def __init__(self, addrs=None):
        self.addrs = list(addrs or [])

    def serialize(self):
        return ser_compact_size(len(self.addrs)) + b"".join(a.serialize(with_time=True) for a in self.addrs)

    @classmethod
    def deserialize(cls, f):
        return cls([CAddress.deserialize(f, with_time=True) for _ in range(deser_compact_size(f))])


class msg_getcfilters(_Message):
    msgtype = b"getcfilters"

    def __init__(self, filter_type=0, start_height=0, stop_hash=0):
        self.filter_type, self.start_height, self.stop_hash = filter_type, start_height, stop_hash

    def serialize(self):
        return struct.pack("<BI", self.filter_type, self.start_height) + ser_uint256(self.stop_hash)

    @classmethod
    def deserialize(cls, f):
        filter_type, start_height = struct.unpack("<BI", _read(f, 5))
        return cls(filter_type, start_height, deser_uint256(f))


class msg_raw(_Message):
    """Any type with the given payload bytes, for malformed messages."""

    def __init__(self, msgtype, payload=b""):
        self.msgtype, self.payload = msgtype, payload

    def serialize(self):
        return self.payload


MESSAGE_TYPES = {cls.msgtype: cls for cls in (
    msg_version, msg_verack, msg_wtxidrelay, msg_sendaddrv2, msg_sendheaders, msg_getaddr, msg_mempool,
    msg_ping, msg_pong, msg_inv, msg_getdata, msg_notfound, msg_getheaders, msg_getblocks, msg_headers,
    msg_block, msg_tx, msg_sendcmpct, msg_cmpctblock, msg_getblocktxn, msg_blocktxn, msg_feefilter, msg_addr,
    msg_getcfilters)}


# -- framing ------------------------------------------------------------------------

HEADER_SIZE = 24


def frame(magic, msgtype, payload):
    """A whole message: magic, type padded to 12 bytes, length, checksum."""
    if len(msgtype) > 12:
        raise ValueError("message type longer than 12 bytes")
    return (magic + msgtype.ljust(12, b"\x00") + struct.pack("<I", len(payload)) + hash256(payload)[:4] +
            payload)


def unfinished_header(magic, msgtype, length):
    """The header alone of a message announcing `length` payload bytes, with
    a zero checksum: for payloads sent in part or never."""
    return frame(magic, msgtype, b"")[:16] + struct.pack("<I", length) + bytes(4)


def parse_header(magic, header):
    """(type, payload length, checksum) of a 24-byte message header; raises
    ValueError for a foreign magic or a malformed type."""
    if header[:4] != magic:
        raise ValueError("bad magic %s" % header[:4].hex())
    raw_type = header[4:16]
    msgtype = raw_type.rstrip(b"\x00")
    if b"\x00" in msgtype or any(c < 0x20 or c > 0x7e for c in msgtype):
        raise ValueError("malformed message type %r" % raw_type)
    length = struct.unpack("<I", header[16:20])[0]
    limit = MAX_BLOCK_PAYLOAD if msgtype in (b"block", b"cmpctblock", b"blocktxn") else MAX_PAYLOAD
    if length > limit:
        raise ValueError("payload of %d bytes for %r" % (length, msgtype))
    return msgtype, length, header[20:24]


def decode(msgtype, payload):
    """The message object of a payload (msg_raw for types not known here)."""
    cls = MESSAGE_TYPES.get(msgtype)
    if cls is None:
        return msg_raw(msgtype, payload)
    f = BytesIO(payload)
    return cls.deserialize(f)
