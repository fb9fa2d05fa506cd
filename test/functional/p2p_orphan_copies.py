#!/usr/bin/env python3
"""A copy kept as an orphan does not keep the genuine transaction out.

X spends A, a send not yet confirmed. A raw peer announces A and holds back
every request for it, then sends node0 X', a copy of X with the same
transaction id: X kept as an orphan waits for A. node1, an honest node,
then relays A and X; node0 asks node1 for X (A stays asked of the raw peer)
and keeps it as an orphan beside the copy. When the raw peer finally says
it has no A, node0 takes A from node1, then the genuine X, and relays it to
node2, which is connected to node0 alone; node1 is never punished.

Copies: a peg-in with one bit of its kernel offset flipped (same id and
witness id: neither covers the extension part) and a segwit send with one
byte of its witness flipped (same id, another witness id)."""

from test_framework.framework import NodeTestFramework
from test_framework.messages import MSG_WTX, MSG_WITNESS_TX, CInv, msg_inv, msg_notfound
from test_framework.mempool_util import ChildCoins
from test_framework.p2p import P2PConnection
from test_framework.util import assert_equal, assert_true, wait_until
from test_framework.zode import ZodeTool, flip_kernel_offset_bit, flip_witness_byte


class OrphanCopiesTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 3
        self.extra_args = [["-debug=mempool", "-debug=net"], [], []]

    def setup_network(self):
        self.start_nodes()
        self.connect_all_to(0)

    def run_test(self):
        node0 = self.nodes[0]
        self.factor = self.options.timeout_factor
        self.log("past extension-block activation, the first extension block carrying a peg-in")
        coins = ChildCoins(node0, ZodeTool(self.bindir, self.factor), "p2p_orphan_copies", 3)
        self.keeper, self.coins = coins.keeper, coins.coins
        self.sync_blocks()

        cases = [
            ("a peg-in with one bit of its kernel offset flipped", coins.pegin_of, flip_kernel_offset_bit, True),
            ("a segwit send with one witness byte flipped", coins.send_of, flip_witness_byte, False),
        ]
        for name, child_of, mutate, same_wtxid in cases:
            self.log("copy first: %s" % name)
            self.check_copy_first(child_of, mutate, same_wtxid)

    def tx_bytes_from(self, peer_id):
        peer = [p for p in self.nodes[0].getpeerinfo() if p["id"] == peer_id][0]
        return peer["bytesrecv_per_msg"].get("tx", 0)

    def check_copy_first(self, child_of, mutate, same_wtxid):
        node0, node1, node2 = self.nodes
        timeout = 60 * self.factor
        parent = self.keeper.spend([self.coins.pop()], 100000)
        genuine_hex = child_of(parent.outputs[0])
        copy = mutate(bytes.fromhex(genuine_hex))
        genuine = node0.decoderawtransaction(genuine_hex)
        decoded = node0.decoderawtransaction(copy.hex())
        assert_equal(decoded["txid"], genuine["txid"])
        assert_equal(decoded["hash"] == genuine["hash"], same_wtxid)
        parent_wtxid = int(node0.decoderawtransaction(parent.hex)["hash"], 16)
        honest_id = self.peer_id(0, 1)

        with node0.assert_debug_log([], unexpected_msgs=["Misbehaving: peer=%d" % honest_id]), \
                P2PConnection(node0.p2p_port, timeout=timeout) as attacker:
            attacker.wait_for_verack()
            attacker.sync_with_ping()
            # Announced, asked for, held back.
            attacker.send_message(msg_inv([CInv(MSG_WTX, parent_wtxid)]))
            attacker.wait_for_getdata([parent_wtxid], timeout=timeout)
            with node0.assert_debug_log(["stored orphan tx %s" % genuine["txid"]]):
                attacker.send_raw_message(b"tx", copy)
                attacker.sync_with_ping()
            # The copy's missing parent is asked of its sender by id too.
            attacker.wait_for_getdata([int(parent.txid, 16)], timeout=timeout)

            received = self.tx_bytes_from(honest_id)
            node1.sendrawtransaction(parent.hex, 0)
            node1.sendrawtransaction(genuine_hex, 0)
            # node0 asks node1 for the genuine transaction only: the parent
            # is still asked of the raw peer.
            wait_until(lambda: self.tx_bytes_from(honest_id) >= received + len(genuine_hex) // 2, timeout=timeout,
                       what="node0 to receive the genuine transaction from node1")
            for _ in range(3):
                attacker.sync_with_ping()
            assert_true(parent.txid not in node0.getrawmempool(), "the parent came before the copy was tried")

            attacker.send_message(msg_notfound([CInv(MSG_WTX, parent_wtxid),
                                                CInv(MSG_WITNESS_TX, int(parent.txid, 16))]))
            for node, what in ((node0, "node0"), (node2, "node2, which only node0 relays to")):
                wait_until(lambda: genuine["txid"] in node.getrawmempool(), timeout=timeout,
                           what="the genuine transaction in %s's pool" % what)
                assert_equal(node.getrawtransaction(genuine["txid"]), genuine_hex)


if __name__ == "__main__":
    OrphanCopiesTest().main()
