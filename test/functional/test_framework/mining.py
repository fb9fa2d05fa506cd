"""Blocks made as an outside miner makes them: from a "getblocktemplate"
answer, with its own coinbase, solved in Python.

The proof of work is scrypt of the header (N=1024, r=1, p=1) read as a
little-endian number; hashlib computes it, nothing is typed in."""

import hashlib
from io import BytesIO

from .messages import CBlock, CTransaction, CTxIn, CTxOut, hash256, ser_uint256, uint256_from_hex

# The witness commitment's output script starts with OP_RETURN, a 36-byte
# push and this tag (BIP141).
WITNESS_COMMITMENT_HEADER = bytes.fromhex("6a24aa21a9ed")


def script_number(n):
    """A block height as the coinbase's first push (BIP34): minimal little-endian."""
    data = n.to_bytes((n.bit_length() + 8) // 8, "little")
    return bytes([len(data)]) + data


def merkle_root(hashes):
    level = [ser_uint256(h) for h in hashes]
    while len(level) > 1:
        if len(level) % 2:
            level.append(level[-1])
        level = [hash256(level[i] + level[i + 1]) for i in range(0, len(level), 2)]
    return int.from_bytes(level[0], "little")


def scrypt_pow(header):
    """The proof-of-work hash: scrypt with the header as password and salt,
    N=1024, r=1, p=1, 32 bytes, read as a little-endian number."""
    return int.from_bytes(hashlib.scrypt(header, salt=header, n=1024, r=1, p=1, dklen=32), "little")


def witness_commitment(wtxids):
    """The coinbase output committing to the witness ids of a block's
    transactions after the coinbase (whose own counts as zero), with the
    all-zero reserved value."""
    root = merkle_root([0] + list(wtxids))
    return WITNESS_COMMITMENT_HEADER + hash256(ser_uint256(root) + bytes(32))


def block_from_template(template, script_pubkey, *, extra_value=0, extra_txs=()):
    """Builds and solves the block a miner makes of `template`: its own
    coinbase paying `script_pubkey` the template's value plus `extra_value`
    mottlins, the listed transactions in order with `extra_txs`
    (CTransactions) before the last one (the HogEx), and the extension block
    (presence byte 01 and the template's bytes)."""
    listed = [CTransaction.deserialize(BytesIO(bytes.fromhex(t["data"]))) for t in template["transactions"]]
    wtxids = [int(t["hash"], 16) for t in template["transactions"]]
    commitment = witness_commitment(wtxids)
    # The commitment computed here is the node's for the unchanged list.
    assert commitment.hex() == template["default_witness_commitment"], "witness commitment mismatch"
    if extra_txs:
        listed[-1:-1] = list(extra_txs)
        wtxids[-1:-1] = [tx.wtxid for tx in extra_txs]
        commitment = witness_commitment(wtxids)
    coinbase = CTransaction()
    coinbase.vin = [CTxIn(0, 0xffffffff, script_number(template["height"]) + b"\x00", 0xffffffff)]
    coinbase.vin[0].witness = [b"\x00" * 32]  # the witness reserved value
    coinbase.vout = [CTxOut(template["coinbasevalue"] + extra_value, script_pubkey), CTxOut(0, commitment)]
    block = CBlock()
    block.version = template["version"]
    block.prev = uint256_from_hex(template["previousblockhash"])
    block.time = template["curtime"]
    block.bits = int(template["bits"], 16)
    block.vtx = [coinbase] + listed
    block.zode_block = b"\x01" + bytes.fromhex(template["zode"])
    block.merkle_root = merkle_root([tx.txid for tx in block.vtx])
    target = int(template["target"], 16)
    while scrypt_pow(block.header().serialize()) > target:
        block.nonce += 1
    return block
