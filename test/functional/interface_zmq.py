#!/usr/bin/env python3
"""ZeroMQ notifications read on a SUB socket: the five topics of blocks and
transactions, three frames each, every publisher numbering its messages from
0; the 33-byte block connect and disconnect and the 41-byte pool acceptance
bodies of "sequence"; getzmqnotifications; an address that cannot be bound is
logged without -debug and the node runs on without notifications."""

import socket
import struct

from test_framework.framework import NodeTestFramework
from test_framework.rpc_util import P2WSH_OP_TRUE, op_true_address, spend_op_true
from test_framework.util import assert_equal, assert_true, free_port
from test_framework.zode import COIN
from test_framework.zmq_util import subscriber

TOPICS = ["hashblock", "hashtx", "rawblock", "rawtx", "sequence"]


class ZMQTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.address = "tcp://127.0.0.1:%d" % free_port()
        # One address for all five: one socket, five publishers.
        self.extra_args = [["-zmqpub%s=%s" % (topic, self.address) for topic in reversed(TOPICS)]]

    def receive(self, timeout_ms=None):
        """(topic, body, sequence number) of the next message; None when none
        arrives in time."""
        timeout_ms = timeout_ms if timeout_ms is not None else int(30000 * self.options.timeout_factor)
        if not self.socket.poll(timeout_ms):
            return None
        frames = self.socket.recv_multipart()
        assert_equal(len(frames), 3)
        topic, body, number = frames
        assert_equal(len(number), 4)
        return topic.decode(), body, struct.unpack("<I", number)[0]

    def run_test(self):
        node = self.nodes[0]
        self.log("getzmqnotifications lists the publishers in type order")
        assert_equal(node.getzmqnotifications(),
                     [{"type": "pub" + topic, "address": self.address, "hwm": 1000} for topic in TOPICS])

        with subscriber(self.address) as self.socket:
            self.run_with_subscriber()
        self.test_unbindable_address()

    def run_with_subscriber(self):
        node = self.nodes[0]
        address = op_true_address(node)
        self.log("blocks until the subscription is through; each block's messages carry its number")
        # A subscription takes effect some time after the connection: what is
        # published before is lost. Every block here holds one transaction,
        # so message number i of every publisher belongs to block i.
        # The genesis block, connected at start-up, counts one message of the
        # transaction and sequence publishers; the tip it makes, reached during
        # the initial download, is not announced.
        mined = []
        while True:
            assert_true(len(mined) < 100, "no message after 100 blocks")
            mined += node.generatetoaddress(1, address)
            if self.receive(500) is not None:
                break
        while self.receive(int(1000 * self.options.timeout_factor)) is not None:
            pass
        for _ in range(3):
            n = len(mined)
            block_hash = node.generatetoaddress(1, address)[0]
            mined.append(block_hash)
            coinbase = node.getblock(block_hash, 2)["tx"][0]
            messages = [self.receive() for _ in range(5)]
            assert_equal([(m[0], m[2]) for m in messages],
                         [("hashtx", n + 1), ("rawtx", n + 1), ("sequence", n + 1), ("hashblock", n), ("rawblock", n)])
            assert_equal(messages[0][1].hex(), coinbase["txid"])
            assert_equal(messages[1][1].hex(), coinbase["hex"])
            assert_equal(messages[2][1], bytes.fromhex(block_hash) + b"C")
            assert_equal(messages[3][1].hex(), block_hash)
            assert_equal(messages[4][1].hex(), node.getblock(block_hash, 0))
        sent = {topic: len(mined) + (topic in ("hashtx", "rawtx", "sequence")) for topic in TOPICS}

        self.log("a transaction accepted into the pool: hashtx, rawtx and a 41-byte acceptance")
        node.generatetoaddress(100, address)
        for _ in range(500):
            assert_true(self.receive() is not None)
        sent = {topic: count + 100 for topic, count in sent.items()}
        coinbase = node.getblock(node.getblockhash(1), 1)["tx"][0]
        value = int(node.gettxout(coinbase, 0)["value"] * COIN)
        _, raw = spend_op_true([(coinbase, 0)], [(P2WSH_OP_TRUE, value - 100000)])
        pool_sequence = node.getrawmempool(False, True)["mempool_sequence"]
        txid = node.sendrawtransaction(raw)
        messages = [self.receive() for _ in range(3)]
        assert_equal([(m[0], m[2]) for m in messages],
                     [("hashtx", sent["hashtx"]), ("rawtx", sent["rawtx"]), ("sequence", sent["sequence"])])
        assert_equal(messages[0][1].hex(), txid)
        assert_equal(messages[1][1].hex(), raw)
        body = messages[2][1]
        assert_equal(len(body), 41)
        # The entry carries the pool's sequence number at its acceptance,
        # which the acceptance then advances.
        assert_equal(body, bytes.fromhex(txid) + b"A" + struct.pack("<Q", pool_sequence))
        assert_equal(node.getrawmempool(False, True)["mempool_sequence"], pool_sequence + 1)
        for topic in ("hashtx", "rawtx", "sequence"):
            sent[topic] += 1

        self.log("invalidateblock: a 33-byte disconnect; reconsiderblock connects the block again")
        tip = node.getbestblockhash()
        coinbase = node.getblock(tip, 2)["tx"][0]
        node.invalidateblock(tip)
        # The disconnected block's transactions are published as it leaves
        # (its coinbase cannot return to the pool); a tip left by
        # invalidation is no new tip, so no block is announced.
        self.expect_quiet_after(sent, [
            ("hashtx", bytes.fromhex(coinbase["txid"])),
            ("rawtx", bytes.fromhex(coinbase["hex"])),
            ("sequence", bytes.fromhex(tip) + b"D"),
        ])
        node.reconsiderblock(tip)
        assert_equal(node.getbestblockhash(), tip)
        self.expect_quiet_after(sent, [
            ("hashtx", bytes.fromhex(coinbase["txid"])),
            ("rawtx", bytes.fromhex(coinbase["hex"])),
            ("sequence", bytes.fromhex(tip) + b"C"),
            ("hashblock", bytes.fromhex(tip)),
            ("rawblock", bytes.fromhex(node.getblock(tip, 0))),
        ])

    def expect_quiet_after(self, sent, expected):
        """The next messages must be the (topic, body) pairs of `expected`,
        in order, each numbered by the count of its publisher in `sent`
        (which is advanced), and no other may follow soon after."""
        numbered = []
        for topic, body in expected:
            numbered.append((topic, body, sent[topic]))
            sent[topic] += 1
        assert_equal([self.receive() for _ in expected], numbered)
        assert_equal(self.receive(500), None)

    def test_unbindable_address(self):
        node = self.nodes[0]
        self.log("an address already in use: logged without -debug, the node runs without notifications")
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen(1)
            busy = "tcp://127.0.0.1:%d" % taken.getsockname()[1]
            log_start = node.debug_log_size()
            self.restart_node(0, ["-zmqpubhashblock=" + busy])
            text = node.read_debug_log(log_start)
            assert_true("zmq: Error: Failed to bind address, errno=Address already in use" in text, "bind error")
            assert_true("zmq: Notifier pubhashblock failed (address = %s)" % busy in text, "notifier failure")
            assert_equal(node.getzmqnotifications(), [])
            node.generatetoaddress(1, op_true_address(node))


if __name__ == "__main__":
    ZMQTest().main()
