#!/usr/bin/env python3
"""The memory pool follows the extension block: what a block spends or
creates there, no pool transaction may spend or create any more, and two
transactions creating one output never share the pool. Both nodes check
their pools at every change (regtest's default), which ends the process on a
pool transaction the chain cannot hold.

Wallet w on node0 pegs in; its backup is loaded on node1 as wallet c.

- While the nodes are apart, w and c each send the same extension-block coin;
  node0 mines w's send and the block reaches node1, which had c's send in its
  pool: node1 stays up, c's send leaves its pool and is conflicted, and c
  follows every block (the send's confirmations, the balances w shows).
- Apart again, each sends the same coin and mines it on its own branch;
  node0 is given node1's block and invalidates its own: w's send comes back
  to node0's pool from the disconnected block, then node1's block connects:
  node0 stays up, on node1's branch, without w's send in its pool.
- Two sends that create one output (zode_tx_tool's "twinsend") and spend
  nothing in common: the first by "sendrawtransaction", node0 restarted (its
  pool from mempool.dat), the second as "tx" from a raw peer. The second is
  refused, the peer stays connected; blocks go on being mined to w, which
  sees each (its coinbases' confirmations and balances); once the first is
  mined the second is refused as the chain's. A block spending the output
  makes the second new again, and it enters; invalidating that block gives
  the output back to the chain: the second leaves, the block's spend of the
  output returns to the pool."""

import json
import os
import shutil

from test_framework.framework import NodeTestFramework
from test_framework.p2p import P2PConnection
from test_framework.util import assert_equal, assert_raises_rpc_error, assert_true, wait_until
from test_framework.zode import COIN, TestKey, ZodeTool, activate_zode, coins


def extension_txids(node, block_hash):
    """The ids that the block's extension block gives its extension-only
    transactions: such a transaction's id is its kernel's id, shown
    byte-reversed as every id is."""
    kernels = node.getblock(block_hash, 2)["zode"]["kernels"]
    return {bytes.fromhex(k["kernel_id"])[::-1].hex() for k in kernels}


class MempoolZodeConflictsTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.extra_args = [["-keypool=10"]] * 2

    def run_test(self):
        node0, node1 = self.nodes
        node0.createwallet("w")
        self.w = node0.wallet("w")
        self.key = TestKey(node0, "mempool_zode_conflicts key")
        self.tool = ZodeTool(self.bindir, self.options.timeout_factor)

        self.log("w gets the rest of the supply from the first extension block's peg-in, and pegs in itself")
        self.activation = activate_zode(node0, self.key, self.tool, seed="mempool_zode_conflicts",
                                        change=self.w.getnewaddress("", "bech32"))
        self.w.sendtoaddress(self.w.getnewaddress("", "zode"), 1000)
        node0.generatetoaddress(1, self.key.address)
        self.sync_blocks()
        backup = os.path.join(self.tmpdir, "w.dat")
        self.w.backupwallet(backup)
        wallet_dir = os.path.join(node1.chaindir, "wallets", "c")
        os.makedirs(wallet_dir)
        shutil.copy(backup, os.path.join(wallet_dir, "wallet.dat"))
        node1.loadwallet("c")
        self.c = node1.wallet("c")
        assert_equal(self.c.getbalances(), self.w.getbalances())

        self.block_spends_a_pooled_coin()
        self.invalidated_branch_then_another()
        self.two_creators_of_one_output()

    @staticmethod
    def zode_send(wallet, amount):
        """A send inside the extension block to the wallet itself."""
        return wallet.sendtoaddress(wallet.getnewaddress("", "zode"), amount)

    def check_wallets_agree(self, losing_wallet, lost, won, confirmations):
        """Both wallets show the winning send at `confirmations`, the wallet
        that made the losing one (the other never saw it) shows it
        conflicted, and both show the same balances and coins."""
        for node in self.nodes:
            node.syncwithvalidationinterfacequeue()
        for wallet in (self.w, self.c):
            assert_equal(wallet.gettransaction(won)["confirmations"], confirmations)
        loser = losing_wallet.gettransaction(lost)
        assert_true(loser["confirmations"] < 0, "the losing send has %d confirmations" % loser["confirmations"])
        assert_equal(loser["walletconflicts"], [won])
        assert_equal(self.w.getbalances(), self.c.getbalances())
        coins_of = lambda wallet: sorted((u["txid"], u["amount"]) for u in wallet.listunspent(0))
        assert_equal(coins_of(self.w), coins_of(self.c))

    def block_spends_a_pooled_coin(self):
        self.log("apart, w and c send the same coin; node0's block reaches node1, which pooled c's send")
        node0, node1 = self.nodes
        self.disconnect_nodes(0, 1)
        # One extension-block coin each: the peg-in's.
        won = self.zode_send(self.w, 300)
        lost = self.zode_send(self.c, 400)
        assert_equal(node1.getrawmempool(), [lost])
        block = node0.generatetoaddress(1, self.key.address)[0]
        assert_equal(extension_txids(node0, block), {won})
        self.connect_nodes(0, 1)
        self.sync_blocks()
        assert_equal(node1.getrawmempool(), [])
        self.check_wallets_agree(self.c, lost, won, 1)

        self.log("node1 mines on; c follows")
        node1.generatetoaddress(1, self.key.address)
        self.sync_blocks()
        self.check_wallets_agree(self.c, lost, won, 2)

    def invalidated_branch_then_another(self):
        self.log("apart, each mines its own send of one coin; node0 invalidates its block for node1's")
        node0, node1 = self.nodes
        self.disconnect_nodes(0, 1)
        # w's coins are 300 and about 700: each send needs the larger.
        lost = self.zode_send(self.w, 400)
        won = self.zode_send(self.c, 500)
        own = node0.generatetoaddress(1, self.key.address)[0]
        other = node1.generatetoaddress(1, self.key.address)[0]
        assert_equal(extension_txids(node0, own), {lost})
        assert_equal(extension_txids(node1, other), {won})
        # Stored; no more work than node0's own tip.
        assert_equal(node0.submitblock(node1.getblock(other, 0)), "inconclusive")
        assert_equal(node0.getbestblockhash(), own)

        node0.invalidateblock(own)
        assert_equal(node0.getbestblockhash(), other)
        assert_equal(node0.getrawmempool(), [])
        self.connect_nodes(0, 1)
        node1.generatetoaddress(1, self.key.address)
        self.sync_blocks()
        self.check_wallets_agree(self.w, lost, won, 2)

    def two_creators_of_one_output(self):
        self.log("two sends create one output: the first enters the pool, the second from a raw peer is refused")
        node0, node1 = self.nodes
        seed = self.activation["seed"]
        split = self.tool("-seed=" + seed, "-fee=1000000", "-zodecoin=" + self.activation["pegin_coin"],
                          "-amount=%d" % (4 * COIN), "-index=2", "send")
        node0.sendrawtransaction(split[0], 0)
        node0.generatetoaddress(1, self.key.address)
        twins = self.tool("-seed=" + seed, "-fee=1000000", "-zodecoin=" + split[1], "-zodecoin=" + split[2],
                          "-amount=%d" % COIN, "-index=3", "twinsend")
        first, second = twins[0], twins[1]
        first_txid = node0.sendrawtransaction(first, 0)
        refusal = node0.testmempoolaccept([second], 0)[0]
        assert_equal((refusal["allowed"], refusal.get("reject-reason")), (False, "txn-mempool-conflict"))

        self.log("node0 restarts with the first in its pool; the second comes from a raw peer")
        self.sync_blocks()
        node0.stop()
        node0.start(["-wallet=w"])
        self.w = node0.wallet("w")
        wait_until(lambda: node0.getmempoolinfo()["loaded"], timeout=60 * self.options.timeout_factor,
                   what="mempool.dat to be read")
        assert_equal(node0.getrawmempool(), [first_txid])
        factor = self.options.timeout_factor
        with P2PConnection(node0.p2p_port, timeout=60 * factor) as peer:
            peer.wait_for_verack()
            peer.send_raw_message(b"tx", bytes.fromhex(second))
            peer.sync_with_ping()
            assert_true(peer.is_connected, "the peer that relayed the second was disconnected")
        assert_equal(node0.getrawmempool(), [first_txid])

        self.log("blocks go on being mined to w, which sees each")
        address = self.w.getnewaddress("", "bech32")
        mined = node0.generatetoaddress(1, address)[0]
        assert_equal(extension_txids(node0, mined), {first_txid})
        assert_equal(node0.getrawmempool(), [])
        refusal = node0.testmempoolaccept([second], 0)[0]
        assert_equal((refusal["allowed"], refusal.get("reject-reason")), (False, "txn-already-known"))
        # Broadcasting looks at the outputs first: one of them is the chain's.
        assert_raises_rpc_error(-27, "Transaction already in block chain", node0.sendrawtransaction, second, 0)
        coinbase = node0.getblock(mined)["tx"][0]
        trusted = self.w.getbalances()["mine"]["trusted"]
        for confirmations in (1, 2, 3):
            if confirmations > 1:
                node0.generatetoaddress(1, self.key.address)
            node0.syncwithvalidationinterfacequeue()
            entry = self.w.gettransaction(coinbase)
            assert_equal((entry["confirmations"], entry["details"][0]["category"]), (confirmations, "immature"))
            # The coinbase pays the first send's fee.
            assert_equal(self.w.getbalances()["mine"], {"trusted": trusted, "untrusted_pending": 0,
                                                        "immature": coins(1000000)})

        self.log("a block spends the output; the second, creating it anew, enters; the block goes again")
        paid = next(line for line in twins[2:] if json.loads(line)["address_index"] == 3)
        spend = self.tool("-seed=" + seed, "-fee=1000000", "-zodecoin=" + paid, "-amount=%d" % (COIN // 2),
                          "-index=4", "send")[0]
        spend_txid = node0.sendrawtransaction(spend, 0)
        spending = node0.generatetoaddress(1, self.key.address)[0]
        assert_equal(extension_txids(node0, spending), {spend_txid})
        second_txid = node0.sendrawtransaction(second, 0)
        # The block gives the output back: the second leaves before the spend
        # returns, which spends the chain's output and stays.
        node0.invalidateblock(spending)
        assert_equal(node0.getrawmempool(), [spend_txid])
        assert_raises_rpc_error(-5, "Transaction not in mempool", node0.getmempoolentry, second_txid)
        node0.reconsiderblock(spending)
        assert_equal(node0.getbestblockhash(), spending)
        assert_equal(node0.getrawmempool(), [])
        self.connect_nodes(0, 1)
        self.sync_blocks()


if __name__ == "__main__":
    MempoolZodeConflictsTest().main()
