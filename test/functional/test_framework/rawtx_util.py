"""Helpers of the raw-transaction and PSBT scripts: amounts as the exact
text the RPC takes, hashes and Base58Check decoding to check addresses the
node derives, and the public key of a TestKey."""

import hashlib
import math
import re

from .util import assert_equal
from .zode import B58, COIN


def amount_text(mottlins):
    """Whole mottlins as the decimal text the RPC reads exactly (a JSON float
    would lose digits of large amounts)."""
    sign = "-" if mottlins < 0 else ""
    whole, frac = divmod(abs(mottlins), COIN)
    return "%s%d.%08d" % (sign, whole, frac)


def hash160(data):
    return hashlib.new("ripemd160", hashlib.sha256(data).digest()).digest()


def b58decode_check(text):
    """The payload of a Base58Check text (version byte included)."""
    n = 0
    for c in text:
        n = n * 58 + B58.index(c)
    body = n.to_bytes((n.bit_length() + 7) // 8, "big")
    data = b"\0" * (len(text) - len(text.lstrip("1"))) + body
    payload, checksum = data[:-4], data[-4:]
    assert_equal(hashlib.sha256(hashlib.sha256(payload).digest()).digest()[:4], checksum)
    return payload


def pubkey_of(key):
    """The compressed public key (hex) of a TestKey, read from its
    descriptor, which the node writes with the public key in place of the
    private one."""
    match = re.fullmatch(r"wpkh\(([0-9a-f]{66})\)#[0-9a-z]{8}", key.descriptor)
    assert match, key.descriptor
    return match.group(1)


def p2wpkh_script(key):
    return "0014" + hash160(bytes.fromhex(pubkey_of(key))).hex()


def fee_rate_for_limit(limit, vsize):
    """The smallest rate (mottlins per 1000 virtual bytes) whose fee limit
    for `vsize` virtual bytes is exactly `limit`: the limit is the size
    times the rate over 1000, rounded down, so ceil(limit * 1000 / vsize)
    lands on it whenever vsize is below 1000."""
    assert 0 < vsize < 1000
    rate = math.ceil(limit * 1000 / vsize)
    assert_equal(vsize * rate // 1000, limit)
    return rate
