#!/usr/bin/env python3
"""Stored bytes that are not a block's are damage, never a verdict on the
block: the node refuses to start on them or forgets them and fetches the
block again, and marks nothing failed.

Past extension-block activation node1 (the honest miner) and node0 share a
chain. Each damage below is tried twice:

- on a side block S: node0 mines T while node1 mines S on the same parent;
  node0 stores S (as much work as T, so not connected) and stops; S's
  record in node0's block files is damaged in place; node0 starts plainly
  and node1 extends S's branch by two. node0 must end on node1's tip: S's
  data is forgotten when it fails to connect as not its header's, and S is
  fetched from node1 again.
- on node0's tip: a plain start refuses the damaged tip (the verification
  of the last blocks), and -reindex-chainstate, which connects every block
  again from the block files, forgets the tip's data and fetches it again.

The damages: in a block whose extension block has no transactions, a byte
of the extension header's kernel offset (the header then is not the one
the HogEx commits to, while the block's hash is unchanged), the presence
byte of the extension block (the block reads as one without it), and a
count of the extension body made unreadable (the bytes read as no block at
all); in a block with one extension-block send, the fee its kernel states
(the kernels then are not those of the header's kernel root, which every
amount rule reads); in a block with one transparent send, a byte of its
signature (the witnesses then are not those of the block's witness
commitment, and its script would fail).

Last, node0's own extension-block state: the last byte of its leaf-set
files, then of its output accumulator files, flipped. A plain start refuses
it (the verification of the last blocks holds the tip against it); a start
that only reads the last blocks (-checklevel=0) comes up, and node1's next
block then fails to match that state: node0 stops, naming the damage and
-reindex-chainstate, instead of taking the genuine block for a copy that is
not its header's and refusing it for good. -reindex-chainstate then takes
node1's chain."""

import glob
import json
import os
from io import BytesIO

from test_framework.framework import NodeTestFramework
from test_framework.messages import CBlock
from test_framework.util import assert_equal, assert_true, wait_until
from test_framework.zode import (TestKey, ZodeTool, activate_zode, coins, flip_witness_byte, mottlins,
                                  read_varint)

FEE = 1000000
# The kernel of a send: its fee, and a stealth excess when it has one.
FEE_FEATURE_BIT = 0x01
STEALTH_EXCESS_FEATURE_BIT = 0x10


def kernel_offset_byte(payload, zode_block):
    """A byte of the kernel offset of the block's extension header."""
    start = len(payload) - len(zode_block) + 1  # past the presence byte
    _, pos = read_varint(payload, start)  # the height
    return pos + 3 * 32 + 16  # past the output, kernel and leaf-set roots, inside the offset


def flip_kernel_offset(payload, zode_block):
    damaged = bytearray(payload)
    damaged[kernel_offset_byte(payload, zode_block)] ^= 0x01
    return bytes(damaged)


def drop_presence(payload, zode_block):
    damaged = bytearray(payload)
    damaged[len(payload) - len(zode_block)] = 0x02
    return bytes(damaged)


def unreadable_count(payload, zode_block):
    # The body of an extension block without transactions ends with its
    # three counts, all 0. A CompactSize of 0xfd states its value in the two
    # bytes after it, which say 0: a non-canonical size, refused as it is
    # read.
    assert_equal(payload[-3:], b"\x00\x00\x00")
    return payload[:-3] + b"\xfd" + payload[-2:]


def ser_varint(n):
    """The VARINT of the serialization (read_varint reads it back)."""
    out = [n & 0x7F]
    n >>= 7
    while n:
        n -= 1
        out.insert(0, 0x80 | (n & 0x7F))
        n >>= 7
    return bytes(out)


def change_kernel_fee(payload, zode_block):
    # The block's one kernel, a send's, ends the block: its features, its
    # fee, a stealth excess when the features say so, its excess and its
    # signature. The low bit of the fee's last byte is flipped.
    fee = ser_varint(FEE)
    for features in (FEE_FEATURE_BIT, FEE_FEATURE_BIT | STEALTH_EXCESS_FEATURE_BIT):
        size = 1 + len(fee) + (33 if features & STEALTH_EXCESS_FEATURE_BIT else 0) + 33 + 64
        start = len(payload) - size
        if payload[start] == features and payload[start + 1:start + 1 + len(fee)] == fee:
            damaged = bytearray(payload)
            damaged[start + len(fee)] ^= 0x01
            return bytes(damaged)
    raise AssertionError("the block does not end with a send's kernel")


# The kinds of block a damage is made in.
EMPTY, ZODE_SEND, TRANSPARENT_SEND = "empty", "extension-block send", "transparent send"

# (what, the damage, the kind of block, the reason the node's log gives for
# forgetting the data)
DAMAGES = [
    ("a byte of the extension header's kernel offset", flip_kernel_offset, EMPTY, "zode-hash-mismatch"),
    ("the extension block's presence byte", drop_presence, EMPTY, "zode-missing"),
    ("a count of the extension body made unreadable", unreadable_count, EMPTY, "stored-block-damaged"),
    ("the fee of the send's kernel", change_kernel_fee, ZODE_SEND, "zode-body-mismatch"),
    ("a byte of the send's signature", None, TRANSPARENT_SEND, "bad-witness-merkle-match"),
]


class StoredBlockDamageTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.extra_args = [["-checkblockindex=1"], []]

    def setup_network(self):
        self.start_nodes()
        self.connect_nodes(1, 0)

    def run_test(self):
        node0, node1 = self.nodes
        self.key = TestKey(node0, "feature_stored_block_damage key")
        self.honest_key = TestKey(node1, "the honest miner's key")
        self.tool = ZodeTool(self.bindir, self.options.timeout_factor)
        self.zode = activate_zode(node0, self.key, self.tool)
        self.coin = self.zode["pegin_coin"]
        # The transparent coin the transparent sends spend in turn: the
        # peg-in's change.
        pegin = node0.getrawtransaction(self.zode["pegin_txid"], True, self.zode["first_block"])
        change = [o for o in pegin["vout"] if o["scriptPubKey"].get("addresses") == [self.key.address]][0]
        self.transparent_coin = (pegin["txid"], change["n"], mottlins(change["value"]), change["scriptPubKey"]["hex"])
        node0.generatetoaddress(2, self.key.address)
        self.sync_blocks(timeout=300)

        for damage in DAMAGES:
            self.damaged_side_block(*damage)
        for damage in DAMAGES:
            self.damaged_tip(*damage)
        # The leaf set is read when a block's spends are applied, the output
        # hashes already when a block that arrives on the tip is checked.
        self.damaged_extension_state("leaf set", "leaf*.dat")
        self.damaged_extension_state("output accumulator", "O*.dat")

    def send(self, node):
        """Puts into `node`'s pool a send of the seed's extension coin to
        itself; the new coin is the next send's."""
        lines = self.tool("-seed=" + self.zode["seed"], "-fee=%d" % FEE, "-zodecoin=" + self.coin,
                          "-amount=%d" % (json.loads(self.coin)["amount"] - FEE), "-index=2", "send")
        node.sendrawtransaction(lines[0], 0)
        self.coin = lines[1]

    def transparent_send(self, node):
        """Puts into `node`'s pool a send of the transparent coin back to the
        test's key; returns its bytes. Its output is the next send's coin."""
        txid, n, value, script = self.transparent_coin
        raw = node.createrawtransaction([{"txid": txid, "vout": n}], [{self.key.address: coins(value - FEE)}])
        prevtx = {"txid": txid, "vout": n, "scriptPubKey": script, "amount": coins(value)}
        signed = node.signrawtransactionwithkey(raw, [self.key.wif], [prevtx])
        assert_true(signed["complete"], str(signed))
        self.transparent_coin = (node.sendrawtransaction(signed["hex"]), 0, value - FEE, script)
        return bytes.fromhex(signed["hex"])

    def block_to_damage(self, node, kind):
        """Mines on `node` a block of the given kind; returns its hash and
        the damage the kind calls for (None: the entry's own)."""
        damage = None
        if kind == ZODE_SEND:
            self.send(node)
        elif kind == TRANSPARENT_SEND:
            raw = self.transparent_send(node)

            def damage(payload, _):
                assert_true(payload.count(raw) == 1, "the send is not in the block")
                return payload.replace(raw, flip_witness_byte(raw))
        return node.generatetoaddress(1, self.honest_key.address)[0], damage

    def damaged_side_block(self, what, damage, kind, reason):
        node0, node1 = self.nodes
        self.log("side block S, %s: node0 stores S, not connected" % what)
        self.disconnect_nodes(1, 0)
        t = node0.generatetoaddress(1, self.key.address)[0]
        s, kind_damage = self.block_to_damage(node1, kind)
        node0.submitblock(node1.getblock(s, 0))
        assert_equal(node0.getbestblockhash(), t)
        node0.stop()
        self.damage_record(node0, node1.getblock(s, 0), damage or kind_damage)

        self.log("side block S, %s: node0 starts plainly, node1 extends S's branch; node0 follows it" % what)
        node0.start()
        self.connect_nodes(1, 0)
        log_start = node0.debug_log_size()
        node1.generatetoaddress(2, self.honest_key.address)
        self.follows_honest_chain(reason, log_start)

    def damaged_tip(self, what, damage, kind, reason):
        node0, node1 = self.nodes
        self.log("node0's tip, %s: a plain start refuses the damaged tip" % what)
        tip, kind_damage = self.block_to_damage(node1, kind)
        self.sync_blocks()
        assert_equal(node0.getbestblockhash(), tip)
        node0.stop()
        self.damage_record(node0, node1.getblock(tip, 0), damage or kind_damage)
        node0.assert_start_raises_init_error([], "Corrupted block database detected")

        self.log("node0's tip, %s: -reindex-chainstate forgets its data and takes the block from node1" % what)
        log_start = node0.debug_log_size()
        node0.start(["-reindex-chainstate"])
        self.connect_nodes(1, 0)
        self.follows_honest_chain(reason, log_start)
        node1.generatetoaddress(1, self.honest_key.address)
        self.sync_blocks()

    def damaged_extension_state(self, what, pattern):
        node0, node1 = self.nodes
        self.log("node0's %s damaged: a plain start refuses it" % what)
        node0.stop()
        # Every file of the kind: the one in use among them (older ones may
        # be left by the rebuilds above). Its last byte holds the newest
        # leaves, or a byte of the newest hash.
        for path in glob.glob(os.path.join(node0.chaindir, pattern)):
            with open(path, "r+b") as f:
                f.seek(-1, os.SEEK_END)
                last = f.read(1)
                f.seek(-1, os.SEEK_END)
                f.write(bytes([last[0] ^ 0xFF]))
        node0.assert_start_raises_init_error([], "Corrupted block database detected")

        self.log("node0's %s damaged: started with -checklevel=0, node0 stops at node1's next block, naming the "
                 "damage" % what)
        node0.start(["-checklevel=0"])
        self.connect_nodes(1, 0)
        node1.generatetoaddress(1, self.honest_key.address)
        node0.wait_until_stopped(timeout=60, expected_ret=1)
        assert_true("its accumulator files are damaged. Restart with -reindex-chainstate" in node0.stderr_text(),
                    node0.stderr_text())

        self.log("node0's %s damaged: -reindex-chainstate takes node1's chain" % what)
        log_start = node0.debug_log_size()
        node0.start(["-reindex-chainstate"])
        self.connect_nodes(1, 0)
        honest_tip = node1.getbestblockhash()
        wait_until(lambda: node0.getbestblockhash() == honest_tip, timeout=120 * self.options.timeout_factor,
                   what="node0 to take node1's tip")
        assert_equal([t for t in node0.getchaintips() if t["status"] == "invalid"], [])
        assert_true("ERROR" not in node0.read_debug_log(log_start).replace("ERROR: DeserializeFileDB", ""),
                    "node0 logged an error")

    def follows_honest_chain(self, reason, log_start):
        """node0 ends on node1's tip, marks no block failed, and logged
        `reason` for the data it forgot."""
        node0, node1 = self.nodes
        honest_tip = node1.getbestblockhash()
        wait_until(lambda: not node0.running() or node0.getbestblockhash() == honest_tip or
                   any(t["status"] == "invalid" for t in node0.getchaintips()),
                   timeout=120 * self.options.timeout_factor, what="node0 to take node1's tip or refuse it")
        assert_true(node0.running(), "node0 ended: " + node0.tail_stderr())
        assert_equal([t for t in node0.getchaintips() if t["status"] == "invalid"], [])
        assert_equal(node0.getbestblockhash(), honest_tip)
        assert_true(reason in node0.read_debug_log(log_start), "node0 did not log %r" % reason)

    @staticmethod
    def damage_record(node, block_hex, damage):
        """Damages in place the record of the block (hex as "getblock" at
        verbosity 0 gives it) in the stopped node's block files."""
        payload = bytes.fromhex(block_hex)
        zode_block = CBlock.deserialize(BytesIO(payload)).zode_block
        damaged = damage(payload, zode_block)
        assert_equal(len(damaged), len(payload))
        assert_true(damaged != payload, "the damage changed nothing")
        for path in sorted(glob.glob(os.path.join(node.chaindir, "blocks", "blk*.dat"))):
            with open(path, "r+b") as f:
                data = f.read()
                at = data.find(payload)
                if at >= 0:
                    f.seek(at)
                    f.write(damaged)
                    return
        raise AssertionError("the block's record is in none of the block files")


if __name__ == "__main__":
    StoredBlockDamageTest().main()
