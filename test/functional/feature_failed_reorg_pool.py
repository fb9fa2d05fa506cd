#!/usr/bin/env python3
"""A reorganisation that fails leaves the pool as it was, and the pool's
ZeroMQ "sequence" numbers rise in the order they are sent.

node0's pool holds T and C, C a pending payment to the payee's wallet on
node0; its tip is A. A miner (node1) mined B, with as much work as A on A's
parent, holding T and R, which spends C's coin (the miner's double spend);
node0 takes B and stays on A. Then B's child that pays its coinbase one
mottlin too much: node0 connects B, fails the child and goes back to A, in
one step of activation that ends where it began. The pool is as it was: T
and C, not R, its sequence number where it stood, the payee's payment
pending, and no "sequence" message tells of any of it (the next one is
that of a payment U that node0 takes afterwards).

Then a good child of B: node0 reorganises to B. Subscribers hear A leave,
C leave (its coin spent by B's R), B and its child come; T leaves silently
with B, which confirms it, and U stays. Every pool message of the test
carries a higher sequence number than the one before it."""

import struct

from test_framework.framework import NodeTestFramework
from test_framework.mining import block_from_template
from test_framework.p2p import P2PConnection
from test_framework.rpc_util import P2WSH_OP_TRUE, op_true_address, spend_op_true
from test_framework.util import assert_equal, assert_true, free_port, wait_until
from test_framework.zode import COIN, TestKey, ZodeTool, activate_zode, mottlins
from test_framework.zmq_util import subscriber

RULES = {"rules": ["segwit", "zode"]}
FEE = 100000
# All of C's coin but the fee: 9.999 coins.
PAYMENT = 10 * COIN - FEE


class FailedReorgPoolTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.zmq_address = "tcp://127.0.0.1:%d" % free_port()
        self.extra_args = [["-zmqpubsequence=" + self.zmq_address], []]

    def run_test(self):
        with subscriber(self.zmq_address, b"sequence") as self.socket:
            self.run_with_subscriber()

    def receive(self):
        """The next "sequence" message as (hash hex, label, pool sequence
        or None), waiting at most 30 s."""
        assert_true(self.socket.poll(int(30000 * self.options.timeout_factor)), "no ZeroMQ message within 30 s")
        _, body, _ = self.socket.recv_multipart()
        label = chr(body[32])
        sequence = struct.unpack("<Q", body[33:41])[0] if label in "AR" else None
        message = (body[:32].hex(), label, sequence)
        if sequence is not None:
            assert_true(sequence > self.last_sequence, "pool sequence %d after %d: %r" %
                        (sequence, self.last_sequence, message))
            self.last_sequence = sequence
        return message

    def expect(self, what, expected):
        heard = [self.receive()[:2] for _ in expected]
        assert_equal((what, heard), (what, expected))

    def run_with_subscriber(self):
        node0, node1 = self.nodes
        self.last_sequence = 0
        key = TestKey(node0, "feature_failed_reorg_pool key")
        op_true = op_true_address(node0)
        activation = activate_zode(node0, key, ZodeTool(self.bindir, self.options.timeout_factor), change=op_true)
        node0.createwallet("payee")
        payee = node0.wallet("payee")
        payee_script = bytes.fromhex(payee.getaddressinfo(payee.getnewaddress())["scriptPubKey"])

        self.log("the rest of the supply splits into X, Y and Z, mined by both nodes")
        pegin = node0.getrawtransaction(activation["pegin_txid"], True, activation["first_block"])
        (n,) = [o["n"] for o in pegin["vout"] if o["scriptPubKey"]["hex"] == P2WSH_OP_TRUE.hex()]
        rest = mottlins(pegin["vout"][n]["value"]) - 30 * COIN - FEE
        _, raw = spend_op_true([(pegin["txid"], n)], [(P2WSH_OP_TRUE, 10 * COIN)] * 3 + [(P2WSH_OP_TRUE, rest)])
        split = node0.sendrawtransaction(raw)
        # Until a message arrives the subscription is not through.
        for _ in range(100):
            node0.generatetoaddress(1, op_true)
            if self.socket.poll(500):
                break
        assert_true(self.socket.poll(0), "no ZeroMQ message after 100 blocks")
        self.sync_blocks()
        while self.socket.poll(int(1000 * self.options.timeout_factor)):
            self.receive()

        x, y, z = (split, 0), (split, 1), (split, 2)
        _, c = spend_op_true([x], [(payee_script, PAYMENT)])
        _, r = spend_op_true([x], [(P2WSH_OP_TRUE, 10 * COIN - 2 * FEE)])
        _, t = spend_op_true([y], [(P2WSH_OP_TRUE, 10 * COIN - FEE)])
        _, u = spend_op_true([z], [(P2WSH_OP_TRUE, 10 * COIN - FEE)])

        self.log("the split: node0 mines A; the miner mines B with T and R")
        self.disconnect_nodes(0, 1)
        a = node0.generatetoaddress(1, op_true)[0]
        self.expect("A", [(a, "C")])
        t_txid, r_txid = node1.sendrawtransaction(t), node1.sendrawtransaction(r)
        b = node1.generatetoaddress(1, op_true)[0]
        assert_true({t_txid, r_txid} <= set(node1.getblock(b)["tx"]), "B lacks T or R")
        assert_equal(node0.getblockheader(a)["previousblockhash"], node1.getblockheader(b)["previousblockhash"])

        self.log("node0's pool takes T and C, a payment of %s to the payee" % (PAYMENT / COIN))
        node0.sendrawtransaction(t)
        c_txid = node0.sendrawtransaction(c)
        self.expect("T and C", [(t_txid, "A"), (c_txid, "A")])
        self.check_payee("with C in the pool", PAYMENT)
        assert_equal(node0.submitblock(node1.getblock(b, 0)), "inconclusive")
        assert_equal(node0.getbestblockhash(), a)

        # A miner alone is refused templates: a raw peer keeps it company.
        with P2PConnection(node1.p2p_port, timeout=60 * self.options.timeout_factor):
            wait_until(lambda: [p.get("version", 0) > 0 for p in node1.getpeerinfo()] == [True],
                       timeout=60 * self.options.timeout_factor, what="the raw peer's handshake with the miner")
            template = node1.getblocktemplate(RULES)
        assert_equal(template["previousblockhash"], b)

        self.log("B's child pays its coinbase one mottlin too much: node0 connects B, fails the child, and is back on "
                 "A with its pool as it was")
        pool_before = node0.getrawmempool(False, True)
        bad = block_from_template(template, P2WSH_OP_TRUE, extra_value=1)
        assert_equal(node0.submitblock(bad.serialize().hex()), "bad-cb-amount")
        assert_equal(node0.getbestblockhash(), a)
        node0.syncwithvalidationinterfacequeue()
        # Nothing was told of it: the next message is that of U, which
        # node0 takes afterwards.
        u_txid = node0.sendrawtransaction(u)
        heard = []
        while not heard or heard[-1] != (u_txid, "A"):
            heard.append(self.receive()[:2])
        assert_equal(("after the failed reorganisation", heard), ("after the failed reorganisation", [(u_txid, "A")]))
        pool_after = node0.getrawmempool(False, True)
        assert_equal(sorted(pool_after["txids"]), sorted([t_txid, c_txid, u_txid]))
        assert_equal(pool_after["mempool_sequence"], pool_before["mempool_sequence"] + 1)
        self.check_payee("after the failed reorganisation", PAYMENT)

        self.log("B's good child: node0 reorganises to B; C leaves for B's R, T with B, silently, and U stays")
        good = block_from_template(template, P2WSH_OP_TRUE)
        assert_equal(node0.submitblock(good.serialize().hex()), None)
        good_hash = "%064x" % good.header().hash
        assert_equal(node0.getbestblockhash(), good_hash)
        node0.syncwithvalidationinterfacequeue()
        assert_equal(node0.getrawmempool(), [u_txid])
        self.check_payee("once B confirms R", 0)
        self.expect("the reorganisation", [(a, "D"), (c_txid, "R"), (b, "C"), (good_hash, "C")])

    def check_payee(self, when, pending):
        node0 = self.nodes[0]
        node0.syncwithvalidationinterfacequeue()
        mine = node0.wallet("payee").getbalances()["mine"]
        assert_equal((when, mottlins(mine["trusted"]), mottlins(mine["untrusted_pending"])), (when, 0, pending))


if __name__ == "__main__":
    FailedReorgPoolTest().main()
