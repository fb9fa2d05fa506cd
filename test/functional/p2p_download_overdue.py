#!/usr/bin/env python3
"""An overdue block is asked of every peer that has it, at once; hostile
holders, however many and however early, and fresh silent connections do
not keep it from an honest peer.

- Junk holders and fresh silent connections: two raw peers hold three
  blocks with junk (a "block" header announcing the largest block, 3.9 MB
  of zeros at once, then 64 KiB every 19 s, at the download's floor); an
  honest raw peer that serves the blocks at once announces them at 5 s; a
  fresh raw peer connects every 30 s, announces the blocks and never sends
  a byte of them. Once the first holder has held the blocks a block interval
  without delivering one they are overdue and asked of every other peer that
  has them, the honest one among them: every block arrives within 75 s.
- K hostile peers connected before the honest one (K = 4, then 8): the
  honest raw peer delivers a block that takes it 50 s; then the K silent
  peers announce the next block, one is asked for it, and the honest peer
  announces it too. Once the first holder has sent nothing for a delivery
  window the block is overdue and asked of up to eight peers at once, those
  that have delivered a block first: the block arrives within two minutes.

The node's clock is mocked and moves a second a step, each step a whole
pass of the node over its peers (at one time, every peer's check falls in
the same pass): the minutes pass in seconds."""

import io
import time

from test_framework.messages import (MAX_BLOCK_PAYLOAD, REGTEST_MAGIC, CBlockHeader, frame, msg_headers,
                                     unfinished_header)
from test_framework.p2p import P2PConnection, RawPeerTestFramework
from test_framework.util import AssertionFailed, assert_true, wait_until

JUNK = unfinished_header(REGTEST_MAGIC, b"block", MAX_BLOCK_PAYLOAD)
BURST = 3900000  # bytes of junk at once
DRIP = 64 * 1024  # bytes of junk every DRIP_EVERY seconds
DRIP_EVERY = 19
FRESH_EVERY = 30  # seconds between fresh silent connections
JUNK_LIMIT = 75  # seconds of the node's clock from the first request to the last block
HONEST_TOOK = 50  # seconds the honest peer takes for its first block
HOSTILE_LIMIT = 120  # seconds of the node's clock from the first request to the block


def asked(peer, block_hash):
    """Whether the node has asked the raw peer for the block (what each
    peer's Recorder saw; a ping's wait takes the messages before the pong
    out of the peer's list)."""
    return int(block_hash, 16) in peer.on_message.asked


class Recorder:
    """Notes the blocks the node asks a raw peer for; a Recorder with blocks
    answers those requests at once with the miner's blocks."""

    def __init__(self, miner=None, hashes=()):
        self.asked = set()
        self.frames = {int(h, 16): frame(REGTEST_MAGIC, b"block", bytes.fromhex(miner.getblock(h, 0))) for h in hashes}

    def __call__(self, peer, message):
        if message.msgtype == b"getdata":
            self.asked.update(i.hash for i in message.inv)
            served = b"".join(self.frames[i.hash] for i in message.inv if i.hash in self.frames)
            if served:
                peer.send_raw(served)


class DownloadOverdueTest(RawPeerTestFramework):
    def run_test(self):
        self.timeout = 60 * self.options.timeout_factor
        self.key, _ = self.mine_mature_coin("p2p_download_overdue key")
        self.now = int(time.time())
        self.nodes[0].setmocktime(self.now)
        self.peers = []
        try:
            self.junk_holders_and_fresh_connections()
            for k in (4, 8):
                self.hostiles_before_the_honest_peer(k)
        finally:
            for p in self.peers:
                p.close()

    def connect(self, serves=None):
        peer = P2PConnection(self.nodes[0].p2p_port, timeout=self.timeout, on_message=serves or Recorder())
        self.peers.append(peer)
        peer.wait_for_verack()
        peer.sync_with_ping(timeout=self.timeout)
        return peer

    def mine(self, n):
        miner = self.nodes[1]
        hashes = miner.generatetoaddress(n, self.key.address)
        headers = msg_headers([CBlockHeader.deserialize(io.BytesIO(bytes.fromhex(miner.getblockheader(h, False))))
                               for h in hashes])
        return hashes, headers

    def step(self, pacer):
        """The node's clock a second on, and a whole pass of the node."""
        self.now += 1
        self.nodes[0].setmocktime(self.now)
        pacer.sync_pass(timeout=self.timeout)

    def junk_holders_and_fresh_connections(self):
        node, miner = self.nodes
        self.log("two raw peers hold three blocks with junk; a fresh silent connection every %d s" % FRESH_EVERY)
        hashes, headers = self.mine(3)
        pacer = self.connect()
        first = self.connect()
        second = self.connect()
        honest = self.connect(serves=Recorder(miner, hashes))
        first.send_message(headers)
        wait_until(lambda: all(asked(first, h) for h in hashes), timeout=self.timeout, what="the first holder's request")
        first.send_raw(JUNK + bytes(BURST))
        second.send_message(headers)
        second.sync_with_ping(timeout=self.timeout)
        second_junk = False
        start = self.now
        fresh = []
        while node.getbestblockhash() != hashes[-1]:
            self.step(pacer)
            s = self.now - start
            if s > JUNK_LIMIT:
                raise AssertionFailed("the node had %d of the 3 blocks %d s after the first request; the honest peer "
                                      "was %s" % (node.getblockcount() - miner.getblockcount() + 3, s,
                                                  "asked" if asked(honest, hashes[0]) else "never asked"))
            # Each announcement handled before the clock moves on.
            if s == 5:
                honest.send_message(headers)
                honest.sync_with_ping(timeout=self.timeout)
            if s % FRESH_EVERY == 0:
                peer = self.connect()
                peer.send_message(headers)
                peer.sync_with_ping(timeout=self.timeout)
                fresh.append(peer)
            if not second_junk and asked(second, hashes[0]):
                second.send_raw(JUNK + bytes(BURST))
                second_junk = True
            if s % DRIP_EVERY == 0:
                for p in (first, second) if second_junk else (first,):
                    p.send_raw(bytes(DRIP))
        self.log("every block arrived %d s after the first request; %d fresh connections came meanwhile"
                 % (self.now - start, len(fresh)))
        assert_true(honest.is_connected, "the honest peer was let go")

    def hostiles_before_the_honest_peer(self, k):
        node, miner = self.nodes
        self.log("%d silent raw peers connected before the honest one, whose last block took %d s"
                 % (k, HONEST_TOOK))
        pacer = self.connect()
        hostiles = [self.connect() for _ in range(k)]
        (paced,), paced_headers = self.mine(1)
        (block,), headers = self.mine(1)
        honest = self.connect(serves=Recorder(miner, [block]))
        honest.send_message(paced_headers)
        wait_until(lambda: asked(honest, paced), timeout=self.timeout, what="the honest peer to be asked")
        for _ in range(HONEST_TOOK):
            self.step(pacer)
        honest.send_raw(frame(REGTEST_MAGIC, b"block", bytes.fromhex(miner.getblock(paced, 0))))
        wait_until(lambda: node.getbestblockhash() == paced, timeout=self.timeout, what="the honest peer's block")

        for h in hostiles:
            h.send_message(headers)
            h.sync_with_ping(timeout=self.timeout)
        wait_until(lambda: any(asked(h, block) for h in hostiles), timeout=self.timeout,
                   what="a hostile peer to be asked for the block")
        start = self.now
        self.step(pacer)
        honest.send_message(headers)
        honest.sync_with_ping(timeout=self.timeout)
        while node.getbestblockhash() != block:
            self.step(pacer)
            if self.now - start > HOSTILE_LIMIT:
                raise AssertionFailed("no block %d s after the first request; %d hostile peers asked, the honest "
                                      "peer %s" % (self.now - start, sum(asked(h, block) for h in hostiles),
                                                   "asked" if asked(honest, block) else "never asked"))
        self.log("the block arrived %d s after the first request; %d of %d hostile peers asked"
                 % (self.now - start, sum(asked(h, block) for h in hostiles), k))
        for p in hostiles + [honest, pacer]:
            p.close()


if __name__ == "__main__":
    DownloadOverdueTest().main()
