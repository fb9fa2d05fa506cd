#!/usr/bin/env python3
"""Bytes that are not the block the node asked for buy it no time.

A message carries a block by its command alone until it is complete and
handled: only then is it known to be the block asked for. So what its bytes
bought while they arrived is over once it is handled (or dropped for a bad
checksum), and the block download's plain time limit, one block interval
(60 s on regtest), holds.

- A sole source: a raw peer announces a block, the node asks it for it,
  and it sends 1 MiB that is not that block instead: a "blocktxn" of zeros,
  a "block" with a bad checksum, or the node's own tip block (of about 1 MB)
  twice. Counted as block bytes, each would have bought the request 256 s
  more. The node gives the request up, and the peer, within the plain time
  limit.
- The handler writes a message's bytes off when it takes it: a sole source
  that sends 1 MiB of junk "blocktxn" and then 64 KiB more of it every 10 s,
  each a message of its own, steadily at the floor, is still let go at the
  plain time limit.
- Initial download: a fresh node's one outbound peer, a raw peer, sends the
  headers of a chain and answers the block requests with such a "blocktxn";
  an honest node with the chain is connected inbound (the node does not ask
  an inbound peer for blocks while an outbound one serves them). The node
  has the chain within two minutes.
- The same, the outbound peer dripping an unfinished "blocktxn" at 6.6 KiB/s
  instead: its bytes keep paying for its own time, but its blocks are asked
  of the honest inbound peer once they are past the plain time limit, within
  70 s.

The nodes' clocks are mocked: the minutes pass in seconds."""

import contextlib
import io
import time

from test_framework.framework import NodeTestFramework
from test_framework.messages import (MAX_BLOCK_PAYLOAD, REGTEST_MAGIC, CBlockHeader, frame, msg_headers,
                                     unfinished_header)
from test_framework.p2p import P2PConnection, RawListener
from test_framework.util import AssertionFailed, assert_equal, assert_true, wait_until
from test_framework.zode import TestKey, mine_large_block

JUNK = 1 << 20  # bytes that would have bought 256 s at 4,096 bytes a second
PLAIN_TIMEOUT = 60  # one regtest block interval
SYNC_LIMIT = 120  # seconds of the fresh node's clock
LET_GO_LIMIT = 70  # seconds of the node's clock
DRIP_RATE = 6758  # bytes a second of the node's clock: 6.6 KiB/s
DRIP_ASK_LIMIT = 70  # seconds of the fresh node's clock


class DownloadNotTheBlockTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 3
        self.extra_args = [["-debug=net"], [], ["-debug=net"]]

    def setup_network(self):
        self.start_nodes()

    @contextlib.contextmanager
    def sole_source(self, key, timeout):
        """A raw peer announces a block new to node 0, mined by node 1, and is
        asked for it: the block's hash, the node's clock at the request and
        the peer. The node is given the block afterwards."""
        node, miner = self.nodes[0], self.nodes[1]
        block = miner.generatetoaddress(1, key.address)[0]
        now = int(time.time())
        node.setmocktime(now)
        with P2PConnection(node.p2p_port, timeout=timeout) as peer:
            peer.wait_for_verack()
            peer.send_message(msg_headers([self.header(miner, block)]))
            peer.wait_for_getdata([int(block, 16)], timeout=timeout)
            yield block, now, peer
        node.submitblock(miner.getblock(block, 0))
        assert_equal(node.getbestblockhash(), block)

    def header(self, node, block_hash):
        return CBlockHeader.deserialize(io.BytesIO(bytes.fromhex(node.getblockheader(block_hash, False))))

    def run_test(self):
        node, miner, fresh = self.nodes
        timeout = 60 * self.options.timeout_factor
        key = TestKey(miner, "p2p_download_not_the_block key")
        coinbase = miner.getblock(miner.generatetoaddress(101, key.address)[0], 2)["tx"][0]
        tip, _ = mine_large_block(miner, key, coinbase, 33)
        self.connect_nodes(0, 1)
        self.sync_blocks([node, miner])
        self.disconnect_nodes(0, 1)
        tip_block = bytes.fromhex(node.getblock(tip, 0))
        assert_true(len(tip_block) > JUNK // 2, "a tip block of %d bytes" % len(tip_block))

        cases = [
            ("a blocktxn of zeros", [frame(REGTEST_MAGIC, b"blocktxn", bytes(JUNK))]),
            ("a block with a bad checksum",
             [frame(REGTEST_MAGIC, b"block", bytes(JUNK))[:20] + b"\xde\xad\xbe\xef" +
              frame(REGTEST_MAGIC, b"block", bytes(JUNK))[24:]]),
            ("the node's own tip block twice", [frame(REGTEST_MAGIC, b"block", tip_block)] * 2),
        ]
        for name, junk in cases:
            with self.sole_source(key, timeout) as (block, now, peer):
                self.log("a sole source sends %s instead of the block asked for" % name)
                for data in junk:
                    peer.send_raw(data)
                peer.sync_with_ping(timeout=timeout)
                with node.assert_debug_log(["Timeout downloading block %s from peer=" % block], timeout=timeout):
                    node.setmocktime(now + PLAIN_TIMEOUT + 5)
                peer.wait_for_disconnect(timeout=timeout)

        self.log("a sole source sends 1 MiB of junk, then 64 KiB of junk every 10 s")
        with self.sole_source(key, timeout) as (block, now, peer), \
                P2PConnection(node.p2p_port, timeout=timeout) as pacer:
            pacer.wait_for_verack()
            log_start = node.debug_log_size()
            peer.send_raw(frame(REGTEST_MAGIC, b"blocktxn", bytes(JUNK)))
            for second in range(1, LET_GO_LIMIT + 1):
                if second % 10 == 0:
                    peer.send_raw(frame(REGTEST_MAGIC, b"blocktxn", bytes(64 * 1024)))
                # Handled before the clock moves on.
                peer.sync_with_ping(timeout=timeout)
                node.setmocktime(now + second)
                pacer.sync_pass(timeout=timeout)
                if "Timeout downloading block %s from peer=" % block in node.read_debug_log(log_start):
                    break
            else:
                raise AssertionFailed("the peer was not let go %d s after its junk" % LET_GO_LIMIT)
            self.log("let go at %d s" % second)
            peer.wait_for_disconnect(timeout=timeout)

        self.log("initial download: the one outbound peer answers with junk, an honest peer is inbound")
        chain = [miner.getblockhash(h) for h in range(1, miner.getblockcount() + 1)]
        self.initial_download(fresh, chain, dripping=False)
        self.log("initial download: the one outbound peer drips an unfinished blocktxn at 6.6 KiB/s")
        self.add_nodes(1, [["-debug=net"]])
        self.nodes[-1].start()
        self.initial_download(self.nodes[-1], chain, dripping=True)

    def initial_download(self, fresh, chain, dripping):
        miner = self.nodes[1]
        timeout = 60 * self.options.timeout_factor
        now = int(time.time())
        fresh.setmocktime(now)
        with RawListener(timeout=timeout) as listener:
            fresh.addnode(listener.address, "onetry")
            with listener.accept() as hostile:
                hostile.wait_for_verack()
                hostile.send_message(msg_headers([self.header(miner, h) for h in chain]))
                hostile.wait_for_message(b"getdata", timeout=timeout)
                if dripping:
                    hostile.send_raw(unfinished_header(REGTEST_MAGIC, b"blocktxn", MAX_BLOCK_PAYLOAD))
                else:
                    hostile.send_raw(frame(REGTEST_MAGIC, b"blocktxn", bytes(JUNK)))
                    hostile.sync_with_ping(timeout=timeout)
                # An idle peer that paces the node's clock; inbound, so not
                # a source the node downloads from.
                with P2PConnection(fresh.p2p_port, timeout=timeout) as pacer:
                    pacer.wait_for_verack()
                    self.connect_nodes(1, self.nodes.index(fresh))
                    assert_true(fresh.getblockchaininfo()["initialblockdownload"], "the fresh node is not downloading")
                    # The fresh node knows the honest peer has the chain before
                    # its clock moves.
                    wait_until(lambda: any(p["inbound"] and p["synced_headers"] == len(chain)
                                           for p in fresh.getpeerinfo()),
                               timeout=timeout, what="the honest peer's headers")
                    # The hostile peer sends no block: the blocks come from the
                    # honest peer, once it is asked.
                    step = 1 if dripping else 5
                    first_block_at = None
                    for second in range(0, SYNC_LIMIT + 1, step):
                        fresh.setmocktime(now + second)
                        if dripping:
                            hostile.send_raw(bytes(DRIP_RATE * step))
                        pacer.sync_pass(timeout=timeout)
                        # What the honest peer was asked for is in before the
                        # clock moves on.
                        wait_until(lambda: not any(p["inbound"] and p["inflight"] for p in fresh.getpeerinfo()),
                                   timeout=timeout, what="the honest peer's blocks")
                        if first_block_at is None and fresh.getblockcount() > 0:
                            first_block_at = second
                        if fresh.getbestblockhash() == chain[-1]:
                            break
                    else:
                        raise AssertionFailed("the fresh node had %d of %d blocks %d s after the junk"
                                              % (fresh.getblockcount(), len(chain), SYNC_LIMIT))
                self.log("the honest peer's first block came %d s after the junk, the chain %d s after it"
                         % (first_block_at, second))
                if dripping:
                    assert_true(first_block_at <= DRIP_ASK_LIMIT, "the honest peer was asked only after %d s"
                                % first_block_at)


if __name__ == "__main__":
    DownloadNotTheBlockTest().main()
