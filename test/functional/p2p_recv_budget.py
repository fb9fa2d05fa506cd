#!/usr/bin/env python3
"""What the node asked for gets in, whatever other peers hold.

Eleven raw peers past the handshake each leave a "block" unfinished: ten of
25,800,195 bytes with 1,000 bytes missing, the eleventh of 2,882,584 bytes
with one byte missing. Together they hold the memory budget of unfinished
messages (ten of the largest blocks) but for 1,000 bytes. A second node then
mines a block of about 390 KB whose transaction the first node has never
seen, so that the block, or its transactions in one "blocktxn", must come
whole from that node. It arrives: the largest unfinished message that nobody
asked for makes room, and its peer goes, while the other ten stay. A message
nobody asked for may hold memory for two minutes: then those ten go too.
Through it all the first node's resident size grows by no more than the
budget.

The first node's clock stands still while its budget is filled (a slow build
takes a minute), so that the time limit ends no message before the block
comes."""

import time

from test_framework.framework import NodeTestFramework
from test_framework.messages import MAX_BLOCK_PAYLOAD, REGTEST_MAGIC, CTransaction, CTxIn, CTxOut, unfinished_header
from test_framework.p2p import P2PConnection
from test_framework.util import assert_equal, assert_true, small_asan_quarantine, wait_until
from test_framework.zode import TestKey, mottlins

FREE_BYTES = 256 * 1024  # of each unfinished message, outside the budget
BUDGET = 10 * MAX_BLOCK_PAYLOAD
# Ten of the largest blocks with 1,000 bytes missing; the eleventh fills the
# budget but for 1,000 bytes when all but its last byte is in.
SIZES = [MAX_BLOCK_PAYLOAD] * 10 + [BUDGET - 10 * (MAX_BLOCK_PAYLOAD - FREE_BYTES) + FREE_BYTES - 1000]
MISSING = [1000] * 10 + [1]
DRAW_TIMEOUT = 120
# Under a sanitizer the buffers' shadow memory and the allocator's bookkeeping
# come on top of the budget.
RSS_GROWTH_LIMIT_KB = (BUDGET * 5 // 4 + 64 * 1000 * 1000) // 1000


class RecvBudgetTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.extra_args = [["-debug=net"], []]
        small_asan_quarantine()

    def setup_network(self):
        self.start_nodes()
        # The first node dials the second: the peer it downloads from.
        self.connect_nodes(0, 1)

    def connected_to_miner(self):
        return any(p["addr"] == self.nodes[1].p2p_address for p in self.nodes[0].getpeerinfo())

    def run_test(self):
        node, miner = self.nodes
        timeout = 60 * self.options.timeout_factor

        self.log("the miner makes a transaction of about 390 KB that it keeps to itself")
        key = TestKey(miner, "p2p_recv_budget key")
        coinbase = miner.getblock(miner.generatetoaddress(101, key.address)[0], 2)["tx"][0]
        self.sync_blocks()
        big = CTransaction()
        big.vin = [CTxIn(int(coinbase["txid"], 16), 0)]
        big.vout = [CTxOut(mottlins(coinbase["vout"][0]["value"]),
                           bytes.fromhex(coinbase["vout"][0]["scriptPubKey"]["hex"]))]
        big.vout += [CTxOut(0, b"\x6a" + bytes(30000)) for _ in range(13)]
        signed = miner.signrawtransactionwithkey(big.serialize().hex(), [key.wif])
        assert_true(signed["complete"], str(signed))

        self.log("eleven peers past the handshake fill the budget with unfinished blocks")
        node.setmocktime(int(time.time()))
        rss_before = node.status_kb("VmRSS")
        peers = []
        try:
            for _ in SIZES:
                peer = P2PConnection(node.p2p_port, timeout=timeout, answer_pings=False)
                peers.append(peer)
                peer.wait_for_verack()
                peer.sync_with_ping()
            def bytes_received():
                """Bytes each connection has read, by both its ends."""
                return {(p["addr"], p.get("addrbind")): p["bytesrecv"] for p in node.getpeerinfo()}
            received = bytes_received()
            expected = {}
            for peer, size, missing in zip(peers, SIZES, MISSING):
                data = unfinished_header(REGTEST_MAGIC, b"block", size) + bytes(size - missing)
                ends = (peer.local_address, peer.remote_address)
                expected[ends] = received[ends] + len(data)
                peer.send_raw(data)

            def all_read():
                got = bytes_received()
                return all(got.get(a, 0) >= n for a, n in expected.items())
            wait_until(all_read, timeout=5 * timeout, what="the node to read the unfinished blocks")
            assert_equal(sum(p.is_connected for p in peers), len(SIZES))

            self.log("the miner's block comes whole from the node the first node downloads from")
            with node.assert_debug_log(["RECEIVE BUFFER LIMIT - largest unfinished message not asked for (block, %d "
                                        "bytes, %d received) makes room for another"
                                        % (MAX_BLOCK_PAYLOAD, MAX_BLOCK_PAYLOAD - 1000)],
                                       unexpected_msgs=["RECEIVE BUFFER LIMIT - unfinished messages of all peers"]):
                block = miner.generateblock(key.address, [signed["hex"]])["hash"]
                assert_true(miner.getblock(block)["size"] > 300000)
                wait_until(lambda: node.getbestblockhash() == block, timeout=timeout, what="the miner's block")
            assert_true(self.connected_to_miner(), "the peer the block came from was dropped")
            wait_until(lambda: sum(p.is_connected for p in peers) == len(SIZES) - 1, timeout=timeout,
                       what="the evicted peer to go")
            assert_true(all(p.is_connected for p, size in zip(peers, SIZES) if size < MAX_BLOCK_PAYLOAD),
                        "a smaller message than the largest was evicted")
            growth = node.status_kb("VmHWM") - rss_before
            self.log("resident size grew by at most %d kB" % growth)
            assert_true(growth < RSS_GROWTH_LIMIT_KB, "the resident size grew by %d kB" % growth)

            self.log("two minutes later the other unfinished messages are over")
            with node.assert_debug_log(["RECEIVE BUFFER TIMEOUT - unfinished message not asked for (block, %d bytes, "
                                        "%d received) not completed in %d seconds"
                                        % (SIZES[-1], SIZES[-1] - 1, DRAW_TIMEOUT)]):
                node.setmocktime(int(time.time()) + DRAW_TIMEOUT + 1)
                for peer in peers:
                    peer.wait_for_disconnect()
            assert_true(self.connected_to_miner(), "the time limit dropped the miner")
        finally:
            for peer in peers:
                peer.close()


if __name__ == "__main__":
    RecvBudgetTest().main()
