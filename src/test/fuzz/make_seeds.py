#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora: corpus/<target>/<name>.

Seeds are small valid encodings (taken from the published vectors in
src/test/data where there are any) and a few near misses; libFuzzer grows
its own corpus from them. Run from anywhere; files are rewritten in place.

    make_seeds.py [<fuzz tree>]

Given a fuzz tree (configured with -DQRV_BUILD_FUZZ=ON, its targets
built), the targets that make seeds of their own write them too: blocks
and wallet records that the chain fixture and the wallet make are not
written by hand (QRV_FUZZ_WRITE_SEEDS=<dir> has such a target write its
seeds into <dir> and exit).
"""
import json
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "data")


def load(name):
    with open(os.path.join(DATA, name)) as f:
        return json.load(f)


def write(target, name, data):
    path = os.path.join(HERE, "corpus", target)
    os.makedirs(path, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(path, name), "wb") as f:
        f.write(data)


def compact(n):
    if n < 253:
        return bytes([n])
    if n <= 0xFFFF:
        return b"\xfd" + struct.pack("<H", n)
    return b"\xfe" + struct.pack("<I", n)


bip158 = load("bip158.json")[1:]
blocks = [bytes.fromhex(row[2]) for row in bip158 if len(row[2]) // 2 <= 2000]
bip143 = load("bip143.json")["examples"]
txs = [bytes.fromhex(e["signed_tx_hex"]) for e in bip143 if e.get("signed_tx_hex")][:4]
txs += [bytes.fromhex(e["unsigned_tx_hex"]) for e in bip143 if e.get("unsigned_tx_hex")][:2]
bip174 = load("bip174.json")
psbts = [bytes.fromhex(v["hex"]) for v in bip174["valid"]]
bip32 = load("bip32.json")["valid"]
ext_keys = [c[k] for v in bip32[:2] for c in v["chains"][:2] for k in ("ext_pub", "ext_prv")]
bech = load("bech32.json")
bech_strings = (bech["bip173"]["valid_bech32"][:3] + bech["bip350"]["valid_bech32m"][:3]
                + bech["bip173"]["valid_segwit_addresses"][:2] + bech["bip350"]["valid_segwit_addresses"][:2])
bech_strings = [s if isinstance(s, str) else s[0] if isinstance(s, list) else s.get("address", s.get("string", ""))
                for s in bech_strings]

# --- the extension block, transactions and blocks -------------------------
for i, tx in enumerate(txs):
    write("block_tx", f"tx{i}", b"\x00" + tx)
    write("block_tx", f"tx{i}_nowitness", b"\x02" + tx)
for i, block in enumerate(blocks[:5]):
    write("block_tx", f"block{i}", b"\x01" + block)
    write("submitblock_decode", f"block{i}", block)
    # The first byte: read as an outside file (0) or during a reindex (1).
    write("load_external_block_file", f"block{i}", b"\x00\xfa\xbf\xb5\xda" + struct.pack("<I", len(block)) + block)
    # Under the chain's own message start: a block whose parent is not
    # known waits for it, here twice over.
    record = b"\xc1\x97\xb3\x81" + struct.pack("<I", len(block)) + block
    write("load_external_block_file", f"waiting{i}", bytes([i % 2]) + record + record)
    write("block_files", f"block{i}", struct.pack("<I", len(block)) + block)
# An empty extension transaction and block: offsets, then three empty lists.
empty_body = b"\x00\x00\x00"
write("mw_tx_block", "empty_tx", b"\x00" + b"\x00" * 64 + empty_body)
write("mw_tx_block", "tx_offsets", b"\x00" + bytes(range(64)) + empty_body)
write("mw_tx_block", "empty_block", b"\x01" + b"\x00" * 64 + empty_body)
write("mw_tx_block", "short", b"\x01\x05")



class Provider:
    """An input for FuzzedDataProvider, which takes integers from the end of
    the data, their most significant byte first: values are given in the
    order the target consumes them."""

    def __init__(self):
        self.consumed = []

    def u8(self, v):
        self.consumed.append(v & 0xFF)
        return self

    def u16(self, v):
        self.consumed += [(v >> shift) & 0xFF for shift in (8, 0)]
        return self

    def u32(self, v):
        self.consumed += [(v >> shift) & 0xFF for shift in (24, 16, 8, 0)]
        return self

    def data(self):
        return bytes(reversed(self.consumed))


# Copies of an honest block (block_copies.cpp): the block's transactions are
# coinbase, a transparent send, a peg-in's transparent part and the HogEx;
# the extension parts are none, the peg-in's, a send's and a peg-out's. The
# first value chooses the entry: 0 "block", 1 "cmpctblock" (then the
# prefilled positions, a bit each, which honest transactions the pool holds,
# a bit each: send, peg-in, extension send, peg-out, and which copies of the
# block's send and peg-in a peer relays first, a bit each: for each of the
# two the copy with the HogEx mark, then those with the peg-in's, the send's
# and the peg-out's extension part), 2 a re-committed copy, 3 a copy of a
# block on a side branch, 4 a peer's "block" message through the message
# handling. Edits of a copy: 0 mark,
# 1 attach, 2 witness, 3 HogEx bits, 4 drop the extension block,
# 5 extension header bits, 6 extension body bits, 7 the HogEx slot byte,
# 8 any bits.
BLOCK, COMPACT, RECOMMIT, REORG, PEER = range(5)
MARK, ATTACH, WITNESS, HOGEX, DROP_EXT, EXT_HEADER, EXT_BODY, SLOT_BYTE, BYTES = range(9)
copies = {
    "genuine": [],
    "mark_send": [(MARK, 1)],
    "mark_pegin": [(MARK, 2)],
    "mark_coinbase": [(MARK, 0)],
    "unmark_hogex": [(MARK, 3)],
    "mark_send_and_pegin": [(MARK, 1), (MARK, 2)],
    "pegin_part_on_send": [(ATTACH, 1, 1)],
    "send_part_on_send": [(ATTACH, 1, 2)],
    "pegout_part_on_pegin": [(ATTACH, 2, 3)],
    "send_part_on_hogex": [(ATTACH, 3, 2)],
    "part_on_coinbase": [(ATTACH, 0, 1)],
    "witness_send": [(WITNESS, 1, (5, 0), (3, 1))],
    "witness_coinbase": [(WITNESS, 0, (7, 2))],
    "hogex_bits": [(HOGEX, 60, 3)],
    "drop_extension": [(DROP_EXT,)],
    "ext_height": [(EXT_HEADER, 0, 0)],
    "ext_output_root": [(EXT_HEADER, 10, 1)],
    "ext_kernel_offset": [(EXT_HEADER, 110, 2)],
    "ext_stealth_offset": [(EXT_HEADER, 140, 3)],
    "ext_body_start": [(EXT_BODY, 0, 0)],
    "ext_body_input": [(EXT_BODY, 40, 4)],
    "ext_body_output": [(EXT_BODY, 400, 5)],
    "ext_body_end": [(EXT_BODY, 0xFFFFFFFF, 6)],
    "slot_byte_2": [(SLOT_BYTE, 2)],
    "slot_byte_1": [(SLOT_BYTE, 1)],
    "header_time": [(BYTES, 68, 0)],
    "tx_flags": [(BYTES, 86, 3)],
    "mark_pegin_and_body": [(MARK, 2), (EXT_BODY, 400, 5)],
}


def copy_edits(p, edits):
    for edit in edits:
        p.u8(edit[0])
        if edit[0] in (MARK,):
            p.u8(edit[1])
        elif edit[0] == ATTACH:
            p.u8(edit[1]).u8(edit[2])
        elif edit[0] == WITNESS:
            p.u8(edit[1])
            for pos, bit in edit[2:]:
                p.u32(pos).u8(bit)
        elif edit[0] in (HOGEX, EXT_HEADER, EXT_BODY, BYTES):
            p.u32(edit[1]).u8(edit[2])
        elif edit[0] == SLOT_BYTE:
            p.u8(edit[1])
    return p


for name, edits in copies.items():
    write("block_copies", name + "_block", copy_edits(Provider().u8(BLOCK), edits).data())
# Compact blocks: the miner's prefilled coinbase and HogEx with a full pool,
# everything prefilled with an empty pool, nothing prefilled; and the miner's
# prefilled with a pool that lacks the send and the peg-in after every copy
# was relayed.
for name in ("genuine", "mark_send", "send_part_on_hogex", "witness_send", "ext_body_output", "header_time"):
    for kind, prefill, in_pool, relayed in (("_compact", 0b10001, 0x0F, 0), ("_compact_prefilled", 0x1F, 0x00, 0),
                                            ("_compact_none_prefilled", 0, 0x05, 0),
                                            ("_compact_relayed", 0b10001, 0x0C, 0xFFFF)):
        if kind == "_compact_relayed" and name not in ("genuine", "mark_send"):
            continue
        p = Provider().u8(COMPACT).u32(prefill).u8(in_pool).u16(relayed)
        write("block_copies", name + kind, copy_edits(p, copies[name]).data())
for name in ("genuine", "drop_extension", "ext_body_start", "send_part_on_hogex", "header_time"):
    write("block_copies", name + "_side_branch", copy_edits(Provider().u8(REORG), copies[name]).data())
for name in ("genuine", "mark_send", "ext_body_output", "header_time"):
    write("block_copies", name + "_peer", copy_edits(Provider().u8(PEER), copies[name]).data())
# Re-committed kernels: 0 fee, 1 peg-in, 2 peg-out, 3 lock height, 4 drop,
# each on the kernel its next value picks; an amount is one of 0, 1, -1,
# MAX_MONEY, MAX_MONEY + 1, 4e18, the largest and the smallest 64-bit value
# (picks 0-7), the kernel's own plus pick - 12 (8-15), or the next 8 bytes.
FEE, PEGIN, PEGOUT, LOCK, DROP = range(5)
recommits = {
    "fee_beyond_all_money": [(FEE, 0, 4)],
    "fee_plus_one": [(FEE, 1, 13)],
    "fees_adding_up_beyond_all_money": [(FEE, 0, 5), (FEE, 1, 5)],
    "negative_fee": [(FEE, 2, 2)],
    "pegin_beyond_all_money": [(PEGIN, 0, 6)],
    "pegout_largest": [(PEGOUT, 2, 6)],
    "pegout_all_money": [(PEGOUT, 2, 3)],
    "lock_height_far": [(LOCK, 1, 1000000)],
    "drop_kernel": [(DROP, 0)],
    # Edits that leave the kernels as they were: no copy is made (the
    # honest block itself would be taken).
    "fee_unchanged": [(FEE, 1, 12)],
    "fee_there_and_back": [(FEE, 1, 13), (FEE, 1, 11)],
}
for name, edits in recommits.items():
    p = Provider().u8(RECOMMIT)
    for edit in edits:
        p.u8(edit[0]).u8(edit[1])
        if edit[0] == LOCK:
            p.u32(edit[2] + 2**31)  # the provider's range starts at the smallest value
        elif edit[0] != DROP:
            p.u8(edit[2])
    write("block_copies", "recommit_" + name, p.data())

# --- partially signed transactions, descriptors, key strings, scripts -----
for i, p in enumerate(psbts[:6]):
    write("psbt", f"valid{i}", p)
write("psbt", "combine", psbts[0] + b"\xff\xfe" + psbts[1])
write("psbt", "magic_only", b"psbt\xff")
xpub, xprv = ext_keys[0], ext_keys[1]
pub = "03a34b99f22c790c4e36b2b3c2c35a36db06226e41c692fc82b8b56ac1c540c5bd"
wif = "cVt4o7BGAig1UXywgGSmARhxMdzP5qvQsxKkSsc1XEkw3tDTQFpy"
descriptors = [
    f"pk({pub})", f"pkh({pub})", f"wpkh({pub})", f"sh(wpkh({pub}))", f"combo({pub})",
    f"multi(1,{pub},{pub})", f"sortedmulti(1,{pub})", f"wsh(multi(1,{pub}))",
    f"tr({pub[2:]})", f"wpkh({xpub}/1/*)", f"pkh([d34db33f/44'/0'/0']{xpub}/0/*)",
    f"wpkh({xprv}/0h/*h)", f"wpkh({wif})", "raw(deadbeef)", "addr(bcrt1qw508d6qejxtdg4y5r3zarvary0c5xw7kygt080)",
    f"sh(multi(2,{pub},{pub}))#00000000",
]
for i, d in enumerate(descriptors):
    write("descriptor", f"d{i}", d)
    write("scan_objects", f"d{i}", json.dumps([d, {"desc": d, "range": 5}]))
for i, s in enumerate(bech_strings + ext_keys + [wif, "mipcBbFg9gMiCh81Kj8tqqdgoZub1ZJRfn", "1111111111"]):
    write("key_strings", f"k{i}", s)
scripts = [
    (0xFFFFFFFF, b"", b"\x51", []),                                   # OP_TRUE
    (0xFFFFFFFF, b"\x51", b"\xa9\x14" + bytes(20) + b"\x87", []),     # P2SH
    (0xFFFFFFFF, b"", b"\x00\x20" + bytes(32), [b"\x51"]),            # P2WSH
    (0xFFFFFFFF, b"", b"\x51\x20" + bytes(32), [bytes(64)]),          # Taproot key path
    (0, b"\x01\x02", b"\x76\xa9\x14" + bytes(20) + b"\x88\xac", []),  # P2PKH
]
for i, (flags, sig, spk, wit) in enumerate(scripts):
    # The provider's layout: integers are taken from the end of the input.
    body = bytes([len(sig)]) + sig + bytes([len(spk)]) + spk + bytes([len(wit)])
    for item in wit:
        body += bytes([len(item)]) + item
    write("script_verify", f"s{i}", body + struct.pack("<I", flags))

# --- the curve layer -----------------------------------------------------
def wallet_record(name, key_data, value):
    """First byte: the key's length; then the key (a record name as a
    string, and the record's key data) and the value."""
    key = compact(len(name)) + name.encode() + key_data
    return bytes([len(key)]) + key + value


write("wallet_records", "version", wallet_record("version", b"", struct.pack("<i", 210202)))
write("wallet_records", "name", wallet_record("name", compact(3) + b"abc", compact(5) + b"label"))
write("wallet_records", "bestblock", wallet_record("bestblock", b"", struct.pack("<i", 210202) + compact(1) + bytes(32)))

# --- wallet key encryption ---------------------------------------------------
# A stored master key: 48-byte encrypted key, 8-byte salt, method, rounds,
# empty parameters; and near misses.
mkey_salt = bytes(range(1, 9))
write("crypter_master_key", "default", compact(0) + compact(0) + struct.pack("<II", 0, 25000) + compact(0))
write("crypter_master_key", "record", compact(48) + bytes(range(48)) + compact(8) + mkey_salt + struct.pack("<II", 0, 25000) + compact(0))
write("crypter_master_key", "method1", compact(48) + bytes(48) + compact(8) + mkey_salt + struct.pack("<II", 1, 1) + compact(0))
write("crypter_master_key", "salt7", compact(48) + bytes(48) + compact(7) + mkey_salt[:7] + struct.pack("<II", 0, 1) + compact(0))
write("crypter_master_key", "truncated", compact(48) + bytes(20))
# Mode byte, master key, public key or secret, ciphertext or plaintext (see
# crypter_decrypt_key.cpp). Secret 1: the encryption road reaches success.
secret_one = bytes(31) + b"\x01"
crypt_master = bytes(range(32, 64))
write("crypter_decrypt_key", "derive_compressed", b"\x07" + crypt_master + secret_one + secret_one)
write("crypter_decrypt_key", "derive_uncompressed", b"\x06" + crypt_master + secret_one + secret_one)
write("crypter_decrypt_key", "short_secret", b"\x07" + crypt_master + secret_one + bytes(16))
write("crypter_decrypt_key", "raw_pubkey", b"\x01" + crypt_master + b"\x02" + bytes(range(32)) + bytes(48))
write("crypter_decrypt_key", "master31", b"\x0f" + crypt_master[:31] + secret_one + secret_one)

write("zkp_batch", "multiexp_one", b"\x00\x00\x00" + bytes(31) + b"\x01" + bytes(31) + b"\x02")
write("zkp_batch", "multiexp_three", b"\x00\x02\x05" + bytes(range(192)))
write("zkp_batch", "proofs_untouched", b"\x01\x00")
write("zkp_batch", "proofs_swapped", b"\x01\x01")
write("zkp_batch", "proofs_flipped", b"\x01\x00\x01\x10\x01")

# --- the older targets: small valid forms and near misses -----------------
for i, tx in enumerate(txs[:3]):
    write("deserialize", f"tx{i}", tx)
    write("load_mempool", f"tx{i}", struct.pack("<Q", 1) + struct.pack("<Q", 1) + tx + struct.pack("<qq", 0, 0))
    write("transport", f"tx{i}", b"\xfa\xbf\xb5\xda" + b"tx".ljust(12, b"\x00") + struct.pack("<I", len(tx)) + bytes(4) + tx)
    write("process_message", f"tx{i}", b"\x00\x01tx\x00" + tx)
# The same transaction twice, each with the largest fee delta: the recorded
# total must saturate rather than wrap.
write("load_mempool", "delta_overflow", struct.pack("<QQ", 1, 2) + (txs[0] + struct.pack("<qq", 0, 2**63 - 1)) * 2)
# A transaction stamped with the largest time: the expiry check must not overflow.
write("load_mempool", "time_overflow", struct.pack("<QQ", 1, 1) + txs[0] + struct.pack("<qq", 2**63 - 1, 0))
write("deserialize", "counts", b"\x01\x00\x00\x00\xfd\x10\x00" + bytes(40))
write("blockfilter", "empty", b"\x00")
write("blockfilter", "one", b"\x01\x5a")
write("blockfilter", "several", b"\x03" + bytes(range(1, 12)))
write("compact_block", "header_only", bytes(80) + bytes(8) + b"\x00\x00")
write("compact_block", "one_prefilled", bytes(80) + bytes(8) + b"\x00\x01\x00" + (txs[0] if txs else b""))
write("asmap", "tiny", bytes(16) + b"\x00\x01\x02")
write("asmap", "match", bytes(16) + bytes([0xf8, 0x01, 0x10, 0x20]))
write("data_files", "empty_peers", b"\x00" + b"\xfa\xbf\xb5\xda" + b"\x01\x20" + bytes(32) + bytes(12))
write("data_files", "banlist", b"\x02" + b"\xfa\xbf\xb5\xda" + b"\x01" + bytes(4))
write("data_files", "anchors", b"\x01" + b"\xfa\xbf\xb5\xda" + b"\x00")
write("fee_estimator_read", "version_only", struct.pack("<ii", 149900, 1))
write("fee_estimator_read", "short", struct.pack("<i", 149900))
write("index_filter_reader", "one_record", bytes(32) + compact(3) + b"\x01\x02\x03")
write("index_filter_reader", "empty", b"")
write("index_records", "locator", b"\x00" + struct.pack("<i", 70016) + compact(1) + bytes(32))
write("index_records", "position", b"\x01" + compact(3) + compact(100) + compact(5))
write("inv", "one_tx", compact(1) + struct.pack("<I", 1) + bytes(32))
write("inv", "header", b"\xfa\xbf\xb5\xda" + b"version".ljust(12, b"\x00") + struct.pack("<I", 0) + bytes(4))
write("mw_state", "checkpoint", b"\x00" + struct.pack("<i", 5) + bytes(64))
write("mw_state", "leafset", b"\x02" + bytes([0xff, 0x0f]))
write("mw_state", "hashes", b"\x03" + bytes(64))
write("netaddress", "ipv4", b"\x00\x01\x04\x0a\x00\x00\x01")
write("netaddress", "text", b"\x03192.168.1.1:8333")
write("netaddress", "onion", b"\x03pg6mmjiyjmcrsslvykfwnntlaru7p5svn6y2ymmju6nubxndf4pscryd.onion")
write("config_file", "sections", "regtest=1\n[regtest]\nport=18444\nrpcport=18443 # comment\n[main]\nnoport=1\n")
write("config_file", "includes", "includeconf=other.conf\ntest.dbcache=300\n")
write("config_file", "bad_lines", "rpcpassword:x\nrpcpassword y\n-port=1\nnofoo\n")
write("config_file", "hash", "rpcpassword=a#b\n")

write("node_args", "basic", "-regtest\n-txindex\n-dbcache=300\n-maxmempool=50\n")
write("node_args", "prune", "-prune=550\n-blocksonly\n-listen=0\n-connect=127.0.0.1\n")
write("node_args", "bad", "-datadir\n-nosuchoption=1\n--\n")
write("node_args", "unknown_chain", "-chain=nosuchnet\n")
write("process_message", "ping", b"\x00\x01ping\x00" + bytes(8))
write("process_message", "headers", b"\x00\x01headers\x00\x01" + bytes(81))
write("rest", "json", b"checkmempool/" + b"0" * 64 + b"-0.json\x00")
write("rest", "binary", b"checkmempool.bin\x00" + b"\x00" + compact(1) + bytes(36))
write("rest", "hex", b"0" * 64 + b"-1.hex\x00")
write("rest", "too_many", b".bin\x00" + b"\x00" + compact(1000000))
write("rpc_convert", "sendtoaddress", "sendtoaddress\naddr\n0.1\n\n\nfalse\n")
write("rpc_convert", "getblock", "getblock\nhash\n2\n")
write("rpc_convert", "named", "getblockhash\nheight=5\n")
write("rpc_raw", "decode", "0\n[\"" + txs[0].hex() + "\"]" if txs else "0\n[]")
write("rpc_raw", "create", "1\n[[{\"txid\":\"" + "00" * 32 + "\",\"vout\":0}],{\"data\":\"00\"}]")
write("rpc_raw", "psbt", "5\n[\"" + bip174["valid"][0]["base64"] + "\"]")
write("rpc_request", "single", "Basic dXNlcjpwYXNz\n{\"method\":\"help\",\"params\":[],\"id\":1}")
write("rpc_request", "batch", "\n[{\"method\":\"getblockcount\",\"id\":1},{\"method\":\"echo\",\"params\":{\"arg0\":1},\"id\":2}]")
write("rpc_util_commands", "validate", "validateaddress\n[\"bcrt1qw508d6qejxtdg4y5r3zarvary0c5xw7kygt080\"]")
write("rpc_util_commands", "descinfo", "getdescriptorinfo\n[\"wpkh(" + pub + ")\"]")
write("rpc_util_commands", "multisig", "createmultisig\n[1,[\"" + pub + "\"]]")
write("socks5", "ok_no_auth", b"\x00\x05\x00\x05\x00\x00\x01\x7f\x00\x00\x01\x20\x8d")
write("socks5", "ok_auth", b"\x01\x05\x02\x01\x00\x05\x00\x00\x03\x05hello\x20\x8d")
write("socks5", "refused", b"\x00\x05\xff")
write("storage_records", "coin", b"\x02" + compact(2) + compact(0) + b"\x00" + bytes(20))
write("storage_records", "index", b"\x00" + compact(70016) + compact(100) + compact(8) + compact(1) + bytes(80))
write("subnet", "v4", "10.0.0.0/8\n10.1.2.3")
write("subnet", "v6", "2001:db8::/32\n2001:db8::1")
write("subnet", "mask", "192.168.0.0/255.255.0.0\n192.168.3.4")
write("torcontrol", "protocolinfo", "250-PROTOCOLINFO 1\r\n250-AUTH METHODS=NULL\r\n250-VERSION Tor=\"0.4.7.10\"\r\n250 OK\r\n")
write("torcontrol", "cookie", "250-PROTOCOLINFO 1\r\n250-AUTH METHODS=COOKIE,SAFECOOKIE COOKIEFILE=\"/nonexistent\"\r\n250 OK\r\n")
write("torcontrol", "error", "515 Authentication failed\r\n")
write("torcontrol", "long_reply", "250-X\r\n" * 1001)
write("transport", "verack", b"\xfa\xbf\xb5\xda" + b"verack".ljust(12, b"\x00") + struct.pack("<I", 0) + bytes.fromhex("5df6e0e2"))
write("zode_coin_json", "coin", json.dumps({"output_id": "00" * 32, "amount": 1000, "blind": "01" * 32,
                                             "spend_key": "02" * 32, "commitment": "08" + "00" * 32}))
write("zode_coin_json", "bad", "{\"amount\":-1}")
# Stored amounts: 8-byte amounts across the 64-bit range (2^64 / 9 and its
# neighbours, where a 64-bit compressed form began to wrap), their stored
# forms, and stored forms that name no 64-bit amount or overflow 128 bits.
def compress_amount(n):
    if n == 0:
        return 0
    e = 0
    while n % 10 == 0 and e < 9:
        n //= 10
        e += 1
    if e < 9:
        return 1 + (n // 10 * 9 + n % 10 - 1) * 10 + e
    return 1 + (n - 1) * 10 + 9


def varint(n):
    out = [n & 0x7f]
    while n > 0x7f:
        n = (n >> 7) - 1
        out.append((n & 0x7f) | 0x80)
    return bytes(reversed(out))


for n in [1, 10**9, 2**64 // 9, 2**64 // 9 + 2, 3 * 10**18 + 1, 7500000000100000000 - 1, 2**63 - 1, 2**64 - 1]:
    write("amount_compression", f"amount{n}", struct.pack("<Q", n))
    write("amount_compression", f"stored{n}", varint(compress_amount(n)) + b"\x00" + bytes(20))
write("amount_compression", "above_64_bits", varint(compress_amount(2**64 - 1) + 10))
write("amount_compression", "above_128_bits", varint(2**128))
# Amounts typed into the graphical program: a unit byte, then the text.
for i, (unit, text) in enumerate([(0, "1"), (0, "1.00000001"), (1, "75000000001000.00000"), (2, " 1\u2009234.56"),
                                  (3, "9223372036854775807"), (3, "9223372036854775808"), (0, ".5"), (0, "1.2.3"),
                                  (0, "-1"), (4, "1"), (0, "1.000000001")]):
    write("qt_units_parse", f"u{i}", bytes([unit]) + text.encode())
# Fee rates: the provider reads integers from the end; all-zero, all-one and
# MAX_MONEY patterns reach the limits.
MAX_MONEY = 7500000000100000000
write("fee_rate", "zeros", bytes(64))
write("fee_rate", "ones", b"\xff" * 64)
write("fee_rate", "max_money", struct.pack("<qqqqqqqq", *([MAX_MONEY, -MAX_MONEY] * 4)))
# Amount texts; the first 16 bytes of the last are two MAX_MONEY amounts.
for i, text in enumerate(["75000000001", "75000000001.00000000", "75000000001.00000001", "9999999999.99999999",
                          "1e-8", "7.5e10", "-0", "0.5", "1.5 ", "92233720368.54775807"]):
    write("money_text", f"t{i}", text)
write("money_text", "sum", struct.pack("<qq", MAX_MONEY, MAX_MONEY))

# wallet_load_record: key metadata, then flags that say descriptors (the
# record order a SQLite file may keep); it crashed the load once.
write("wallet_load_record", "legacy_record_in_descriptor_wallet", bytes.fromhex(
    "0c220d000000010000001100010500000000010000000000000a0000000a00ff0000ff000005"
    "0000000000000000000a0000000a00ff0000ff000005000000"))

# --- seeds the targets write themselves -----------------------------------
# load_external_block_file: files of blocks of a chain the fixture mined
# (children before parents, further copies, a copy connecting takes the
# block's own in place of); wallet_load_record: the records of small wallets
# the wallet wrote (a coin that does not describe its output, one under
# another output's id).
if len(sys.argv) > 1:
    for target in ("load_external_block_file", "wallet_load_record"):
        program = os.path.join(sys.argv[1], "src", "test", "fuzz", "fuzz_" + target)
        with tempfile.TemporaryDirectory() as tmp:
            env = dict(os.environ, QRV_FUZZ_WRITE_SEEDS=os.path.join(HERE, "corpus", target), TMPDIR=tmp)
            subprocess.run([program], env=env, check=True, timeout=600)
