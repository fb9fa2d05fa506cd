#!/usr/bin/env python3
"""Peers that hold a block with junk do not keep it from an honest peer.

A hostile raw peer answers a block request with a "block" header announcing
the largest block, 3.9 MB of zeros at once and 64 KiB more every 19 seconds:
bytes nobody can tell from a block until the message is complete. They may
buy their own sender time, as they arrive; they never keep the node from
asking every other peer that has the block once the first holder has held
it a block interval without delivering it (the block is overdue).

- Two holders outside the initial download: the first raw peer is asked for
  a block of about 1 MB and sends junk; a second raw peer announces the block
  too. An honest raw peer announces the block at 5 s. Once the block is
  overdue (60 s) the second holder and the honest peer are asked at once,
  and the block arrives within two minutes.
- Two holders in the initial download: a node far behind (its clock two days
  ahead of the chain) has all but the last ten blocks; two outbound raw
  peers announce those ten, the first is asked for them and sends junk. The
  honest node that mined them connects inbound: far behind, the node asked
  only its first outbound peer for headers, so it learns that the honest
  peer has the blocks only when it asks it, once every peer known to have
  them is asked. It has them within two minutes.
- Far behind with a dripper: a fresh node's one outbound peer, a raw peer,
  serves the chain's first 50 blocks and then drips junk for block 51; the
  honest node with the whole chain connects inbound. The node asks it for
  headers once block 51 is overdue, then for the blocks, and then for those
  asked of the dripper next at once (it has delivered nothing for a block
  interval): synced within three minutes.

The nodes' clocks are mocked: the minutes pass in seconds."""

import calendar
import io
import re
import time

from test_framework.messages import (MAX_BLOCK_PAYLOAD, REGTEST_MAGIC, CBlockHeader, frame, msg_headers,
                                     unfinished_header)
from test_framework.p2p import P2PConnection, RawListener, RawPeerTestFramework, large_block_message
from test_framework.util import AssertionFailed, assert_equal, assert_true, wait_until
from test_framework.zode import mine_large_block

JUNK = unfinished_header(REGTEST_MAGIC, b"block", MAX_BLOCK_PAYLOAD)
BURST = 3900000  # bytes of junk at once
DRIP = 64 * 1024  # bytes of junk every DRIP_EVERY seconds
DRIP_EVERY = 19
OVERDUE_AFTER = 60  # seconds: a block interval without a block from the first holder
BLOCK_LIMIT = 120  # seconds of the node's clock
SYNC_LIMIT = 180  # seconds of the node's clock, far behind
AHEAD = 2 * 24 * 60 * 60  # a clock this far ahead of the chain: far behind
SERVED = 50  # blocks the dripper serves before it drips


def honest_idle(node):
    """No inbound peer has blocks in flight: what the honest node was asked
    for is in (before the clock moves on)."""
    return not any(p["inbound"] and p["inflight"] for p in node.getpeerinfo())


def asked(peer, block_hash):
    return any(m.msgtype == b"getdata" and any(i.hash == int(block_hash, 16) for i in m.inv) for m in peer.messages)


def requested_at(node, block_hash, peer_id):
    """The node's clock, in seconds, when its log says it asked peer
    `peer_id` for the block: the request's own time, however late the peer
    reads it."""
    found = re.search(r"\(mocktime: (\S+)Z\) Requesting block %s \(\d+\) peer=%d\b" % (block_hash, peer_id),
                      node.read_debug_log())
    assert_true(found, "the node's log has no request of the block from peer=%d" % peer_id)
    return calendar.timegm(time.strptime(found.group(1), "%Y-%m-%dT%H:%M:%S"))


class DownloadJunkHoldersTest(RawPeerTestFramework):
    def header(self, node, block_hash):
        return CBlockHeader.deserialize(io.BytesIO(bytes.fromhex(node.getblockheader(block_hash, False))))

    def fresh_node(self, ahead):
        """A new node with no peer, its clock `ahead` seconds ahead of now
        (returned)."""
        self.add_nodes(1, [["-debug=net"]])
        node = self.nodes[-1]
        node.start()
        now = int(time.time()) + ahead
        node.setmocktime(now)
        return node, now

    def run_test(self):
        self.timeout = 60 * self.options.timeout_factor
        self.two_holders_outside_initial_download()
        self.two_holders_in_initial_download()
        self.far_behind_with_a_dripper()

    def second_holder(self, second, headers):
        """The second holder announces what the first holds with junk; it is
        asked for it only once it is overdue."""
        second.send_message(headers)
        second.sync_with_ping(timeout=self.timeout)

    def until_it_has(self, node, now, pacer, drippers, tip, first, limit, honest_joins=None):
        """Steps the node's clock a second at a time from `first` to `limit`
        seconds after `now`, the drippers dripping and the honest node (node
        1) joining at `honest_joins`, until the node has `tip`: the second it
        has it."""
        for s in range(first, limit + 1):
            node.setmocktime(now + s)
            if s == honest_joins:
                self.connect_nodes(1, len(self.nodes) - 1)
            self.drip(drippers, s)
            pacer.sync_pass(timeout=self.timeout)
            wait_until(lambda: honest_idle(node), timeout=self.timeout, what="the honest node's blocks")
            if node.getbestblockhash() == tip:
                return s
        raise AssertionFailed("the node had %d blocks (the honest node %d) after %d s"
                              % (node.getblockcount(), self.nodes[1].getblockcount(), limit))

    def drip(self, peers, second):
        if second % DRIP_EVERY == 0:
            for p in peers:
                p.send_raw(bytes(DRIP))

    def two_holders_outside_initial_download(self):
        node, miner = self.nodes
        key, coinbase = self.mine_mature_coin("p2p_download_junk_holders key")
        self.key = key
        block, _ = mine_large_block(miner, key, coinbase, 33)
        data, headers = large_block_message(miner, block)
        now = int(time.time())
        node.setmocktime(now)
        with P2PConnection(node.p2p_port, timeout=self.timeout) as first, \
                P2PConnection(node.p2p_port, timeout=self.timeout) as second, \
                P2PConnection(node.p2p_port, timeout=self.timeout, answer_pings=False) as honest, \
                P2PConnection(node.p2p_port, timeout=self.timeout) as pacer:
            for p in (first, second, honest, pacer):
                p.wait_for_verack()
            self.log("outside the initial download: two raw peers hold a block with junk")
            first.send_message(headers)
            first.wait_for_getdata([int(block, 16)], timeout=self.timeout)
            first.send_raw(JUNK + bytes(BURST))
            self.second_holder(second, headers)
            for s in range(1, BLOCK_LIMIT + 1):
                node.setmocktime(now + s)
                if s == 5:
                    honest.send_message(headers)
                self.drip((first,), s)
                pacer.sync_pass(timeout=self.timeout)
                if asked(honest, block):
                    break
            else:
                raise AssertionFailed("the honest peer was not asked for the block in %d s" % BLOCK_LIMIT)
            # The request travels on another connection than the pacer's
            # pong, and may be read seconds of the node's clock late: its
            # time is the node's own.
            s = requested_at(node, block, honest.peer_info(node)["id"]) - now
            self.log("the honest peer was asked at %d s" % s)
            assert_true(s <= OVERDUE_AFTER + 1, "asked at %d s, past the block interval" % s)
            honest.send_raw(data)
            wait_until(lambda: node.getbestblockhash() == block, timeout=self.timeout, what="the honest peer's block")

    def two_holders_in_initial_download(self):
        miner = self.nodes[1]
        node, now = self.fresh_node(AHEAD)
        self.log("initial download: the node syncs all but the last ten blocks from the honest node")
        self.connect_nodes(1, len(self.nodes) - 1)
        wait_until(lambda: node.getblockcount() == miner.getblockcount(), timeout=self.timeout, what="the sync")
        self.disconnect_nodes(1, len(self.nodes) - 1)
        wait_until(lambda: not node.getpeerinfo(), timeout=self.timeout, what="the honest node to go")
        chain = miner.generatetoaddress(10, self.key.address)
        assert_true(node.getblockchaininfo()["initialblockdownload"], "the node is not far behind")
        headers = msg_headers([self.header(miner, h) for h in chain])
        with RawListener(timeout=self.timeout) as l1, RawListener(timeout=self.timeout) as l2:
            node.addnode(l1.address, "onetry")
            with l1.accept() as first:
                first.wait_for_verack()
                first.send_message(headers)
                first.wait_for_getdata([int(h, 16) for h in chain], timeout=self.timeout)
                first.send_raw(JUNK + bytes(BURST))
                node.addnode(l2.address, "onetry")
                # The pacer (inbound) once the outbound peer is the one the
                # node asks for headers.
                with l2.accept() as second, P2PConnection(node.p2p_port, timeout=self.timeout) as pacer:
                    second.wait_for_verack()
                    pacer.wait_for_verack()
                    self.second_holder(second, headers)
                    self.log("an outbound raw peer holds the ten blocks with junk, another has them; the honest "
                             "node joins")
                    self.connect_nodes(1, len(self.nodes) - 1)
                    s = self.until_it_has(node, now, pacer, (first,), chain[-1], 1, BLOCK_LIMIT)
                    self.log("the node had the blocks at %d s" % s)

    def far_behind_with_a_dripper(self):
        miner = self.nodes[1]
        node, now = self.fresh_node(AHEAD)
        chain = [miner.getblockhash(h) for h in range(1, miner.getblockcount() + 1)]
        height_of = {int(h, 16): i + 1 for i, h in enumerate(chain)}
        self.log("far behind: the one outbound peer serves %d of %d blocks, then drips junk" % (SERVED, len(chain)))
        with RawListener(timeout=self.timeout) as listener:
            node.addnode(listener.address, "onetry")
            with listener.accept() as dripper:
                dripper.wait_for_verack()
                dripper.wait_for_message(b"getheaders", timeout=self.timeout)
                dripper.send_message(msg_headers([self.header(miner, h) for h in chain]))
                dripping = []

                def serve():
                    """Answers the block requests so far: the first blocks
                    whole, then junk for the next."""
                    while not dripping:
                        try:
                            request = dripper.wait_for_message(b"getdata", timeout=0)
                        except AssertionFailed:
                            return
                        for inv in request.inv:
                            height = height_of.get(inv.hash)
                            if height is None:
                                continue
                            if height > SERVED:
                                dripper.send_raw(JUNK + bytes(DRIP))
                                dripping.append(height)
                                return
                            dripper.send_raw(frame(REGTEST_MAGIC, b"block",
                                                   bytes.fromhex(miner.getblock(chain[height - 1], 0))))

                wait_until(lambda: serve() or dripping, timeout=self.timeout,
                           what="the node to ask for block %d" % (SERVED + 1))
                assert_equal(dripping, [SERVED + 1])
                wait_until(lambda: node.getblockcount() == SERVED, timeout=self.timeout, what="the served blocks")
                self.log("the node is at block %d; the honest node joins" % SERVED)
                with P2PConnection(node.p2p_port, timeout=self.timeout) as pacer:
                    pacer.wait_for_verack()
                    s = self.until_it_has(node, now, pacer, (dripper,), chain[-1], 1, SYNC_LIMIT, honest_joins=5)
                self.log("the node had the chain at %d s" % s)


if __name__ == "__main__":
    DownloadJunkHoldersTest().main()
