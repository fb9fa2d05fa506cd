#!/usr/bin/env python3
"""A reorganisation that fails is told to no one as if it had happened.

node0 holds a victim's wallet, the transaction and block filter indexes and
a ZeroMQ subscriber of "sequence" and "hashblock"; its tip A holds T_conf,
which spends the miner's coin X. An isolated miner (node1) mined B on A's
parent, with as much work as A, holding T_par (spending X as well) and T_att
(paying the victim from T_par), and delivers it with "submitblock"; then a
child of B that fails only when connected: first one whose coinbase pays one
mottlin too much, then one that spends a coin twice. Each time node0
connects B, fails the child, disconnects B and connects A again, in one
step of activation, which ends where it began: listeners hear nothing of
it (no "sequence" message, no "hashblock"). The wallet never holds
T_att: its balances and a send are what the chain pays it, also five blocks
later and after a restart. Neither index holds anything of B."""

import struct
from decimal import Decimal
from io import BytesIO

from test_framework.framework import NodeTestFramework
from test_framework.messages import CTransaction
from test_framework.mining import block_from_template
from test_framework.p2p import P2PConnection
from test_framework.rpc import RPCError
from test_framework.rpc_util import P2WSH_OP_TRUE, op_true_address, spend_op_true
from test_framework.util import (AssertionFailed, assert_equal, assert_raises_rpc_error, assert_true, free_port,
                                 wait_until)
from test_framework.zode import COIN, TestKey, ZodeTool, activate_zode, mottlins
from test_framework.zmq_util import subscriber

RULES = {"rules": ["segwit", "zode"]}
FEE = 100000
VICTIM_COIN = 3 * COIN
RPC_INVALID_ADDRESS_OR_KEY = -5


class FailedReorgTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.zmq_address = "tcp://127.0.0.1:%d" % free_port()
        self.extra_args = [["-txindex", "-blockfilterindex", "-zmqpubsequence=" + self.zmq_address,
                            "-zmqpubhashblock=" + self.zmq_address], []]

    def receive(self):
        """(topic, body) of the next ZeroMQ message, waiting at most 30 s."""
        assert_true(self.socket.poll(int(30000 * self.options.timeout_factor)), "no ZeroMQ message within 30 s")
        topic, body, _ = self.socket.recv_multipart()
        return topic.decode(), body.hex()

    def run_test(self):
        node0 = self.nodes[0]
        with subscriber(self.zmq_address) as self.socket:
            self.run_with_subscriber()

    def run_with_subscriber(self):
        node0, node1 = self.nodes
        key = TestKey(node0, "feature_failed_reorg key")
        self.op_true = op_true_address(node0)
        activation = activate_zode(node0, key, ZodeTool(self.bindir, self.options.timeout_factor),
                                   change=self.op_true)
        node0.createwallet("victim")
        self.victim = node0.wallet("victim")
        victim_script = bytes.fromhex(self.victim.getaddressinfo(self.victim.getnewaddress())["scriptPubKey"])

        self.log("the rest of the supply splits into X, Y and a coin of the victim's, mined by both nodes")
        pegin = node0.getrawtransaction(activation["pegin_txid"], True, activation["first_block"])
        (n,) = [o["n"] for o in pegin["vout"] if o["scriptPubKey"]["hex"] == P2WSH_OP_TRUE.hex()]
        rest = mottlins(pegin["vout"][n]["value"]) - 20 * COIN - VICTIM_COIN - FEE
        _, raw = spend_op_true([(pegin["txid"], n)], [(P2WSH_OP_TRUE, 10 * COIN), (P2WSH_OP_TRUE, 10 * COIN),
                                                       (victim_script, VICTIM_COIN), (P2WSH_OP_TRUE, rest)])
        split = node0.sendrawtransaction(raw)
        # Until a message arrives the subscription is not through; the first
        # block mined confirms the split.
        for _ in range(100):
            node0.generatetoaddress(1, self.op_true)
            if self.socket.poll(500):
                break
        assert_true(self.socket.poll(0), "no ZeroMQ message after 100 blocks")
        self.sync_blocks()
        wait_until(lambda: all(i["synced"] for i in node0.getindexinfo().values()),
                   timeout=60 * self.options.timeout_factor, what="both indexes to sync")
        while self.socket.poll(int(1000 * self.options.timeout_factor)):
            self.socket.recv_multipart()

        x, y = (split, 0), (split, 1)
        _, t_conf = spend_op_true([x], [(P2WSH_OP_TRUE, 10 * COIN - FEE)])
        par, t_par = spend_op_true([x], [(P2WSH_OP_TRUE, 10 * COIN - 2 * FEE)])
        att, t_att = spend_op_true([("%064x" % par.txid, 0)],
                                   [(victim_script, 5 * COIN), (P2WSH_OP_TRUE, 5 * COIN - 3 * FEE)])
        self.t_att, self.t_par = "%064x" % att.txid, "%064x" % par.txid
        self.check_victim("before the chain splits")

        self.log("the split: node0 mines A with T_conf, the miner mines B with T_par and T_att")
        self.disconnect_nodes(0, 1)
        pool_sequence = node0.getrawmempool(False, True)["mempool_sequence"]
        t_conf_txid = node0.sendrawtransaction(t_conf)
        self.a = node0.generatetoaddress(1, self.op_true)[0]
        assert_true(t_conf_txid in node0.getblock(self.a)["tx"], "A lacks T_conf")
        node1.sendrawtransaction(t_par)
        node1.sendrawtransaction(t_att)
        self.b = node1.generatetoaddress(1, self.op_true)[0]
        assert_true({self.t_par, self.t_att} <= set(node1.getblock(self.b)["tx"]), "B lacks T_par or T_att")
        assert_equal(node0.getblockheader(self.a)["previousblockhash"], node1.getblockheader(self.b)["previousblockhash"])
        expected_messages = [("sequence", t_conf_txid + "41" + struct.pack("<Q", pool_sequence).hex()),
                             ("sequence", self.a + "43"), ("hashblock", self.a)]

        self.log("B delivered: as much work as A, which came first; node0 stays on A")
        assert_equal(node0.submitblock(node1.getblock(self.b, 0)), "inconclusive")
        assert_equal(node0.getbestblockhash(), self.a)

        # A miner alone is refused templates: a raw peer keeps it company.
        with P2PConnection(node1.p2p_port, timeout=60 * self.options.timeout_factor):
            wait_until(lambda: [p.get("version", 0) > 0 for p in node1.getpeerinfo()] == [True],
                       timeout=60 * self.options.timeout_factor, what="the raw peer's handshake with the miner")
            template = node1.getblocktemplate(RULES)
        assert_equal(template["previousblockhash"], self.b)
        _, d1 = spend_op_true([y], [(P2WSH_OP_TRUE, 10 * COIN - FEE)])
        _, d2 = spend_op_true([y], [(P2WSH_OP_TRUE, 10 * COIN - 2 * FEE)])
        double_spend = [CTransaction.deserialize(BytesIO(bytes.fromhex(raw))) for raw in (d1, d2)]
        for name, child, reason in (
                ("a coinbase paying one mottlin too much",
                 block_from_template(template, P2WSH_OP_TRUE, extra_value=1), "bad-cb-amount"),
                ("a coin spent twice",
                 block_from_template(template, P2WSH_OP_TRUE, extra_txs=double_spend),
                 "bad-txns-inputs-missingorspent")):
            self.log("B's child with %s: connected B, failed the child, back on A" % name)
            assert_equal(node0.submitblock(child.serialize().hex()), reason)
            assert_equal(node0.getbestblockhash(), self.a)
            tips = {tip["hash"]: tip["status"] for tip in node0.getchaintips()}
            assert_equal(tips["%064x" % child.header().hash], "invalid")
            node0.syncwithvalidationinterfacequeue()
            self.check_victim("after the child with " + name)
            self.check_indexes()

        self.log("five more blocks: the wallet still knows nothing of T_att; a send takes the victim's own coin")
        for block_hash in node0.generatetoaddress(5, self.op_true):
            expected_messages += [("sequence", block_hash + "43"), ("hashblock", block_hash)]
        node0.syncwithvalidationinterfacequeue()
        self.check_victim("five blocks later")
        self.check_indexes()
        sent = self.victim.sendtoaddress(self.op_true, 1)
        assert_true(sent in node0.getrawmempool(), "the victim's send is not in the pool")
        self.left = Decimal(VICTIM_COIN) / COIN - 1 + self.victim.gettransaction(sent)["fee"]
        assert_equal([self.receive() for _ in expected_messages], expected_messages)

        self.log("after a restart, the same")
        tip = node0.getbestblockhash()
        self.restart_node(0, ["-wallet=victim"])
        self.victim = node0.wallet("victim")
        assert_equal(node0.getbestblockhash(), tip)
        node0.syncwithvalidationinterfacequeue()
        self.check_victim("after the restart", sent=True)
        wait_until(lambda: all(i["synced"] for i in node0.getindexinfo().values()),
                   timeout=60 * self.options.timeout_factor, what="both indexes to sync after the restart")
        self.check_indexes()

    def check_victim(self, when, sent=False):
        """The victim's wallet holds its own coin only: never T_att."""
        try:
            held = self.victim.gettransaction(self.t_att)
        except RPCError as e:
            assert_equal((when, e.code, e.message), (when, RPC_INVALID_ADDRESS_OR_KEY, "Invalid or non-wallet transaction id"))
        else:
            raise AssertionFailed("%s: the wallet holds T_att, %d confirmations, block %s" %
                                  (when, held["confirmations"], held.get("blockhash")))
        balances = self.victim.getbalances()["mine"]
        if sent:
            # The change of the send, trusted once the pool holds it again.
            assert_equal((when, balances["trusted"] + balances["untrusted_pending"]), (when, self.left))
        else:
            assert_equal((when, balances["trusted"], balances["untrusted_pending"]),
                         (when, Decimal(VICTIM_COIN) / COIN, Decimal(0)))
        listed = {entry["txid"] for entry in self.victim.listtransactions("*", 100)}
        assert_true(self.t_att not in listed, "%s: T_att listed" % when)

    def check_indexes(self):
        """The indexes hold nothing of B; A's filter and T_conf's place are there."""
        node0 = self.nodes[0]
        for txid in (self.t_par, self.t_att):
            assert_raises_rpc_error(RPC_INVALID_ADDRESS_OR_KEY, "No such mempool or blockchain transaction",
                                    node0.getrawtransaction, txid)
        assert_raises_rpc_error(RPC_INVALID_ADDRESS_OR_KEY, "Filter not found. Block was not connected to active chain",
                                node0.getblockfilter, self.b)
        node0.getblockfilter(self.a)


if __name__ == "__main__":
    FailedReorgTest().main()
