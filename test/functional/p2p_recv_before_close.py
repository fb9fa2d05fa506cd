#!/usr/bin/env python3
"""What a peer sent whole before it closed its socket is handled.

A raw peer announces a block, is asked for it, and sends it whole, then
closes its end of the connection at once. The node reads the close within
microseconds of the last bytes; the messages it had already received still
wait to be handled, one a pass of the message handler. They are handled all
the same, the block among them, and the connection ends after them.

- Behind other work: 3,000 "sendheaders" messages (each one a pass of the
  handler, none answered), then the block, 20 junk "block" messages and 300
  bytes of another message, then the close. The close is read long before
  the handler reaches the block.
- Right behind the block: the block, 20 junk "block" messages and 300 bytes
  of another, then the close, five times.

Each time the node must take the block, from this peer alone."""

from test_framework.messages import REGTEST_MAGIC, frame, msg_headers, CBlockHeader
from test_framework.p2p import P2PConnection, RawPeerTestFramework
from test_framework.util import assert_equal, wait_until

import io

JUNK = frame(REGTEST_MAGIC, b"block", bytes(1000)) * 20
PARTIAL = frame(REGTEST_MAGIC, b"block", bytes(100000))[:300]
BUSY = frame(REGTEST_MAGIC, b"sendheaders", b"") * 3000


class RecvBeforeCloseTest(RawPeerTestFramework):
    def run_test(self):
        node, miner = self.nodes
        self.timeout = 60 * self.options.timeout_factor
        self.key, _ = self.mine_mature_coin("p2p_recv_before_close key")
        self.log("the block behind 3,000 messages, then the close")
        self.deliver_and_close(BUSY)
        for run in range(5):
            self.log("the block right before the close, run %d" % (run + 1))
            self.deliver_and_close(b"")
        assert_equal(node.getbestblockhash(), miner.getbestblockhash())

    def deliver_and_close(self, before):
        node, miner = self.nodes
        block = miner.generatetoaddress(1, self.key.address)[0]
        header = CBlockHeader.deserialize(io.BytesIO(bytes.fromhex(miner.getblockheader(block, False))))
        data = frame(REGTEST_MAGIC, b"block", bytes.fromhex(miner.getblock(block, 0)))
        with node.assert_debug_log(["received: block (%d bytes)" % (len(data) - 24)], timeout=self.timeout):
            peer = P2PConnection(node.p2p_port, timeout=self.timeout)
            try:
                peer.wait_for_verack()
                peer.send_message(msg_headers([header]))
                peer.wait_for_getdata([int(block, 16)], timeout=self.timeout)
                peer.send_raw(before + data + JUNK + PARTIAL)
            finally:
                peer.close()
            wait_until(lambda: node.getbestblockhash() == block, timeout=self.timeout,
                       what="the block sent before the close")
        wait_until(lambda: not node.getpeerinfo(), timeout=self.timeout, what="the closed connection to end")


if __name__ == "__main__":
    RecvBeforeCloseTest().main()
