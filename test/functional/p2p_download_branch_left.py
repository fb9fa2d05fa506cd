#!/usr/bin/env python3
"""A node that holds only the headers of a branch with more work fetches its
blocks from a peer that moved to it without a word.

node0 holds a branch L and only the headers of a shorter branch S; its peer
holds both, and node0 knows the peer's best block to be on L. Then node0
leaves L ("invalidateblock" of its first block): S has more work than what
is left, and the peer, on S, tells node0 nothing it takes (a peer does not
announce blocks whose headers it knows node0 has; an announcement of less
work than the best block node0 knows the peer to have moves nothing).

1. node1 mined S; joined, it followed L (node0's branch) and mined a block
   on it. node1 leaves L first (its announcement of S moves nothing), node0
   then: node0 finds node1's best block on the branch it rejects, asks
   node1 where its chain is, and fetches S.
2. A raw peer that announced S, then L, answers node0's first question
   with L's first block, which node0 refuses, and then moves to S in
   silence. node0 asks again a block interval later (its clock is mocked)
   and fetches S from it.
3. node0 refuses node1's headers of a branch whose first block node0 left
   while it held only their headers; once it takes that block back
   ("reconsiderblock"), node0 asks node1 at once (its clock is frozen: the
   interval never passes) and fetches the branch.
4. A raw peer announces a branch and does not send its blocks; node0
   leaves the branch's first block and sets the peer's best block aside
   (the peer answers that it has nothing past node0's tip); taken back, the
   best block is the peer's again ("synced_headers").

Every wait is on what it checks; node0 logs its peer messages ("net")."""

import io
import threading
import time

from test_framework.framework import NodeTestFramework
from test_framework.messages import REGTEST_MAGIC, CBlockHeader, frame, msg_headers
from test_framework.p2p import P2PConnection
from test_framework.util import AssertionFailed, assert_equal, wait_until
from test_framework.zode import TestKey

INTERVAL = 60  # seconds between regtest blocks
REFUSED = "invalid header received"
ASKED = "it told us of a branch we reject"


class ScriptedPeer:
    """What a raw peer answers: "getheaders" with the headers of the branch
    it is on (set by the test), "getdata" with the miner's blocks."""

    def __init__(self, miner, blocks):
        self.lock = threading.Lock()
        self.answer = None
        self.getheaders = 0
        self.frames = {int(h, 16): frame(REGTEST_MAGIC, b"block", bytes.fromhex(miner.getblock(h, 0)))
                       for h in blocks}

    def __call__(self, peer, message):
        if message.msgtype == b"getheaders":
            with self.lock:
                self.getheaders += 1
                answer = self.answer
            if answer is not None:
                peer.send_message(answer)
        elif message.msgtype == b"getdata":
            served = b"".join(self.frames[i.hash] for i in message.inv if i.hash in self.frames)
            if served:
                peer.send_raw(served)

    def on_branch(self, headers):
        with self.lock:
            self.answer = headers

    def asked(self):
        with self.lock:
            return self.getheaders


def headers_of(node, blocks):
    return msg_headers([CBlockHeader.deserialize(io.BytesIO(bytes.fromhex(node.getblockheader(h, False))))
                        for h in blocks])


class DownloadBranchLeftTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.extra_args = [["-debug=net"], []]

    def run_test(self):
        node0, node1 = self.nodes
        self.timeout = 60 * self.options.timeout_factor
        self.key0 = TestKey(node0, "p2p_download_branch_left key 0")
        self.key1 = TestKey(node0, "p2p_download_branch_left key 1")
        node0.generatetoaddress(5, self.key0.address)
        self.sync_blocks()

        self.log("1. node1 leaves the branch first, node0 then: node0 asks node1 where its chain is")
        silent, left = self.split(3, 4)
        node1.invalidateblock(left[0])
        assert_equal(node1.getbestblockhash(), silent[-1])
        node0.invalidateblock(left[0])
        self.wait_tip(node0, silent[-1], "node0 to fetch the branch node1 moved to")

        self.log("2. a raw peer refuses to leave the branch at first, then leaves it in silence")
        self.disconnect_nodes(0, 1)
        base = node0.getbestblockhash()
        silent = node1.generatetoaddress(2, self.key1.address)
        left = node0.generatetoaddress(3, self.key0.address)
        now = int(time.time())
        node0.setmocktime(now)
        script = ScriptedPeer(node1, silent)
        with P2PConnection(node0.p2p_port, timeout=self.timeout, on_message=script) as peer:
            peer.wait_for_verack()
            peer.send_message(headers_of(node1, silent))
            peer.send_message(headers_of(node0, left))
            peer.sync_with_ping(timeout=self.timeout)
            assert_equal(self.status(node0, silent[-1]), "headers-only")
            script.on_branch(headers_of(node0, left[:1]))
            start = node0.debug_log_size()
            asked = script.asked()
            node0.invalidateblock(left[0])
            node0.wait_for_debug_log([ASKED, REFUSED], start=start)
            script.on_branch(headers_of(node1, silent))
            assert_equal(node0.getbestblockhash(), base)
            node0.setmocktime(now + INTERVAL + 1)
            self.wait_tip(node0, silent[-1], "node0 to fetch the branch the raw peer moved to")
            assert_equal(script.asked() - asked, 2)
        node0.setmocktime(0)

        self.log("3. node0 refuses headers of a branch it left; taken back, it asks for them at once")
        branch = node1.generatetoaddress(2, self.key1.address)
        for block in branch:
            node0.submitheader(node1.getblockheader(block, False))
        node0.invalidateblock(branch[0])
        node0.setmocktime(int(time.time()))
        start = node0.debug_log_size()
        self.connect_nodes(0, 1)
        node0.wait_for_debug_log([REFUSED], start=start)
        node0.reconsiderblock(branch[0])
        self.wait_tip(node0, branch[-1], "node0 to fetch the branch it took back")
        node0.setmocktime(0)

        self.log("4. a raw peer's best block, set aside for a block node0 left, comes back when node0 takes it back")
        self.disconnect_nodes(0, 1)
        height = node0.getblockcount()
        branch = node1.generatetoaddress(2, self.key1.address)
        script = ScriptedPeer(node1, [])
        script.on_branch(msg_headers([]))
        with P2PConnection(node0.p2p_port, timeout=self.timeout, on_message=script) as peer:
            peer.wait_for_verack()
            peer.sync_with_ping(timeout=self.timeout)
            peer.send_message(headers_of(node1, branch))
            peer.wait_for_getdata([int(h, 16) for h in branch], timeout=self.timeout)
            assert_equal(peer.peer_info(node0)["synced_headers"], height + 2)
            start = node0.debug_log_size()
            node0.invalidateblock(branch[0])
            node0.wait_for_debug_log([ASKED], start=start)
            self.wait_best_known(peer, height, "node0 to set the raw peer's best block aside")
            node0.reconsiderblock(branch[0])
            self.wait_best_known(peer, height + 2, "node0 to take the raw peer's best block back")

    def split(self, silent_length, left_length):
        """Splits the nodes: node1 mines silent_length blocks, node0
        left_length; joined, node0 has node1's headers from node1, node1
        follows node0's branch and mines one block on it. Returns both
        branches."""
        node0, node1 = self.nodes
        self.disconnect_nodes(0, 1)
        silent = node1.generatetoaddress(silent_length, self.key1.address)
        left = node0.generatetoaddress(left_length, self.key0.address)
        self.connect_nodes(0, 1)
        self.sync_blocks()
        left += node1.generatetoaddress(1, self.key1.address)
        self.sync_blocks()
        assert_equal(node0.getbestblockhash(), left[-1])
        assert_equal(self.status(node0, silent[-1]), "headers-only")
        return silent, left

    def wait_best_known(self, peer, height, what):
        wait_until(lambda: peer.peer_info(self.nodes[0])["synced_headers"] == height, timeout=self.timeout,
                   what=what)

    @staticmethod
    def status(node, block):
        return {tip["hash"]: tip["status"] for tip in node.getchaintips()}.get(block)

    def wait_tip(self, node, block, what):
        try:
            wait_until(lambda: node.getbestblockhash() == block, timeout=self.timeout, what=what)
        except AssertionFailed as e:
            raise AssertionFailed("%s; its tips %s" % (
                e, [(t["height"], t["hash"][:8], t["status"]) for t in node.getchaintips()])) from None


if __name__ == "__main__":
    DownloadBranchLeftTest().main()
