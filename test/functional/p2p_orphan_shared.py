#!/usr/bin/env python3
"""Orphans that many peers share are asked for again a bounded number of
times, and the requests end when the peers stop announcing new ones.

120 raw peers each announce the same 1,000 orphans (transactions spending
outputs no one has) and answer every request for them at once. The pool
keeps 100: each orphan stored evicts another, whose announcers may be asked
for it again, once each; a copy asked again and stored again does not count
its announcers afresh. So after the announcements the node asks for each
orphan a bounded number of times, and then for nothing more.

The node's clock is mocked and moved on 3 s a step (past the delay of a
request to an inbound peer), each step ending once the node has sent what
was due and handled every answer: what the node does is counted by step,
not by the wall clock. The requests must end within 30 s of the node's
clock after the last announcement, having asked for each orphan once and
again once at most; a steady peer's ping, from then on, waits on no
request at all."""

import hashlib
import threading
import time

from test_framework.framework import NodeTestFramework
from test_framework.messages import MSG_WTX, CInv, CTransaction, CTxIn, CTxOut, msg_inv, msg_ping
from test_framework.p2p import P2PConnection
from test_framework.util import AssertionFailed, assert_true, wait_until
from test_framework.zode import TestKey

PEERS = 120
ORPHANS = 1000
STEP = 3  # seconds of the node's clock a step: past the 2 s delay of an inbound peer's request
END_WITHIN = 30  # seconds of the node's clock after the last announcement
QUIET_STEPS = 3  # steps without a request that show the end


def orphan(n):
    """A standard transaction spending an output no one has."""
    tx = CTransaction()
    tx.vin = [CTxIn(int.from_bytes(hashlib.sha256(b"p2p_orphan_shared %d" % n).digest(), "little"), 0)]
    tx.vout = [CTxOut(10000, b"\x00\x14" + hashlib.sha256(b"out %d" % n).digest()[:20])]
    return tx


class Requests:
    """The orphan requests the node sends to the raw peers, answered on
    their reader threads as they come."""

    def __init__(self, txs):
        self.by_wtxid = {tx.wtxid: tx.serialize() for tx in txs}
        self.lock = threading.Lock()
        self.count = 0

    def answer(self, peer, message):
        if message.msgtype != b"getdata":
            return
        wanted = [self.by_wtxid[i.hash] for i in message.inv if i.hash in self.by_wtxid]
        with self.lock:
            self.count += len(wanted)
        for raw in wanted:
            peer.send_raw_message(b"tx", raw)

    def sent(self):
        with self.lock:
            return self.count


def ping_all(peers, timeout):
    """A ping to every peer, then every pong: the node has handled what
    each sent before."""
    nonces = {}
    for p in peers:
        p._ping_nonce += 1
        nonces[p] = p._ping_nonce
        p.send_message(msg_ping(p._ping_nonce))
    for p, nonce in nonces.items():
        p.wait_for_message(b"pong", timeout=timeout, predicate=lambda m, n=nonce: m.nonce == n)


class OrphanSharedTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.extra_args = [["-maxconnections=%d" % (PEERS + 20)]]

    def run_test(self):
        node = self.nodes[0]
        self.timeout = 60 * self.options.timeout_factor
        # Out of the initial download, where announcements are not followed.
        node.generatetoaddress(1, TestKey(node, "p2p_orphan_shared key").address)
        self.now = int(time.time())
        node.setmocktime(self.now)

        txs = [orphan(n) for n in range(ORPHANS)]
        requests = Requests(txs)
        announcement = msg_inv([CInv(MSG_WTX, tx.wtxid) for tx in txs])
        peers = []
        steady = None
        try:
            for _ in range(PEERS):
                peers.append(P2PConnection(node.p2p_port, timeout=self.timeout, on_message=requests.answer))
            steady = P2PConnection(node.p2p_port, timeout=self.timeout)
            peers_and_steady = peers + [steady]
            for p in peers_and_steady:
                p.wait_for_verack()
            wait_until(lambda: len(node.getpeerinfo()) == PEERS + 1, timeout=self.timeout, what="every connection")

            self.log("%d raw peers announce the same %d orphans" % (PEERS, ORPHANS))
            for p in peers:
                p.send_message(announcement)
            ping_all(peers_and_steady, self.timeout)
            self.log("the last announcement is in; the node's clock moves %d s a step" % STEP)

            per_step = []
            quiet = 0
            while quiet < QUIET_STEPS:
                if len(per_step) * STEP > END_WITHIN + QUIET_STEPS * STEP:
                    raise AssertionFailed("the node still asks for orphans %d s after the last announcement "
                                          "(requests a step: %s)" % (len(per_step) * STEP, per_step))
                before = requests.sent()
                self.step(node, steady, peers_and_steady)
                per_step.append(requests.sent() - before)
                quiet = quiet + 1 if per_step[-1] == 0 else 0
            ended_at = (len(per_step) - QUIET_STEPS) * STEP
            self.log("requests a step: %s; the last at %d s" % (per_step, ended_at))
            assert_true(ended_at <= END_WITHIN, "requests went on %d s after the last announcement" % ended_at)
            # Each orphan asked for once, and again once at most.
            assert_true(sum(per_step) <= 2 * ORPHANS, "%d orphans asked for" % sum(per_step))

            # The steady peer's ping waits on no request now.
            for _ in range(QUIET_STEPS):
                before = requests.sent()
                self.step(node, steady, peers_and_steady)
                steady.sync_with_ping(timeout=self.timeout)
                assert_true(requests.sent() == before, "a request while the steady peer's ping waited")
            assert_true(all(p.is_connected for p in peers_and_steady), "the node let a peer go")
        finally:
            for p in peers + ([steady] if steady else []):
                p.close()

    def step(self, node, steady, peers):
        """The node's clock a step on; returns once the node has sent every
        request due (a whole pass of the send step) and handled every
        answer (two pings to every peer: the answers went out before the
        first pong)."""
        self.now += STEP
        node.setmocktime(self.now)
        steady.sync_pass(timeout=self.timeout)
        ping_all(peers, self.timeout)
        ping_all(peers, self.timeout)


if __name__ == "__main__":
    OrphanSharedTest().main()
