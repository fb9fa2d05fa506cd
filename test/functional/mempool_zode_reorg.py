#!/usr/bin/env python3
"""A pool transaction whose extension-block input a reorganisation takes away
leaves the pool, whether the pool came from the network or from
mempool.dat.

A block keeps its extension-block transactions only aggregated; when it is
disconnected, the pool gets their complete forms back only from its cache of
transactions it recently held. First, invalidating the block before
activation leaves no extension-block transaction in node0's pool: the next
block could not carry one. Then wallet w on node0 pegs in while node1 is
away, and node0 mines the peg-in: node1 takes the block without ever having
held the peg-in. w then sends from the peg-in's extension-block coins to
wallet r on node1, and the send reaches both pools.

node1 invalidates the block: the peg-in comes back without its
extension-block part, the send's input exists nowhere, and the send leaves
node1's pool; r no longer counts it as pending, and node1's block template
holds only transactions whose inputs exist. node0 restarts, so its pool,
read from mempool.dat, has no copy of the peg-in's extension-block part,
and invalidates the block: the send leaves its pool too, and w offers the
peg-in back to the pool, and the send after it, whose input the peg-in
makes again: both are in the pool, and w holds the coin that scantxoutset
finds on its address less what the two pay away. Both nodes run with
-checkmempool=1, which ends the process on a pool transaction without its
input; each reconsiders the block and mines on."""


from test_framework.framework import NodeTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error, assert_true, wait_until
from test_framework.zode import TestKey, ZodeTool, activate_zode

ACTIVATION = 432
GBT_RULES = {"rules": ["segwit", "zode"]}


class MempoolZodeReorgTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.extra_args = [["-keypool=10", "-checkmempool=1"]] * 2

    def run_test(self):
        node0, node1 = self.nodes
        node0.createwallet("w")
        node1.createwallet("r")
        self.w = node0.wallet("w")
        self.r = node1.wallet("r")
        key = TestKey(node0, "mempool_zode_reorg key")
        tool = ZodeTool(self.bindir, self.options.timeout_factor)

        self.log("the first extension block's peg-in pays the rest of the supply to w")
        w_address = self.w.getnewaddress("", "bech32")
        activation = activate_zode(node0, key, tool, seed="mempool_zode_reorg", change=w_address)
        self.sync_blocks()

        self.log("invalidating the block before activation leaves no extension-block transaction in the pool")
        # Disconnecting the activation block brings the peg-in back (the next
        # block may still carry it); disconnecting the block before leaves no
        # block that can. Its lock time (0) is final at any height: only the
        # extension-block rule can take it out.
        pegin_tx = node0.getrawtransaction(activation["pegin_txid"], True, activation["first_block"])
        assert_equal(pegin_tx["locktime"], 0)
        before_activation = node0.getblockhash(ACTIVATION - 1)
        node0.invalidateblock(before_activation)
        assert_equal(node0.getblockcount(), ACTIVATION - 2)
        assert_equal(node0.getrawmempool(), [])
        node0.reconsiderblock(before_activation)
        assert_equal(node0.getbestblockhash(), activation["first_block"])
        assert_equal(node0.getrawmempool(), [])

        self.log("w pegs in while node1 is away; node1 takes node0's block without the peg-in")
        self.disconnect_nodes(0, 1)
        pegin = self.w.sendtoaddress(self.w.getnewaddress("", "zode"), 500)
        block = node0.generatetoaddress(1, key.address)[0]
        assert_true(pegin in node0.getblock(block)["tx"], "the block lacks the peg-in")
        self.connect_nodes(0, 1)
        self.sync_blocks()

        self.log("w sends from the peg-in's coins to r; the send reaches both pools")
        send = self.w.sendtoaddress(self.r.getnewaddress("", "zode"), 20)
        self.sync_mempools()
        assert_equal(node1.getrawmempool(), [send])
        assert_equal(self.r.getbalances()["mine"]["untrusted_pending"], 20)

        self.log("node1 invalidates the block: the send leaves its pool, and r's balance")
        node1.invalidateblock(block)
        self.check_gone(node1, send)
        assert_equal(self.r.getbalances()["mine"], {"trusted": 0, "untrusted_pending": 0, "immature": 0})
        assert_equal(self.r.listunspent(0), [])
        node1.reconsiderblock(block)
        assert_equal(node1.getbestblockhash(), block)

        self.log("node0 restarts, its pool read from mempool.dat, and invalidates the block: the same")
        node0.stop()
        node0.start(["-wallet=w"])
        self.w = node0.wallet("w")
        assert_equal(node0.getrawmempool(), [send])
        self.connect_nodes(0, 1)
        with node0.assert_debug_log(["[w] Submitting wtx %s" % pegin, "[w] Submitting wtx %s" % send]):
            node0.invalidateblock(block)
            # The wallet offers the peg-in the block held back to the pool, as
            # it does without a restart (the pool kept no extension part of
            # it), and the send after it, which the pool dropped: the peg-in
            # makes the send's input again.
            wait_until(lambda: sorted(node0.getrawmempool()) == sorted([pegin, send]),
                       timeout=30 * self.options.timeout_factor, what="the peg-in and the send back in the pool")
        assert_equal(self.w.gettransaction(pegin)["confirmations"], 0)
        node0.syncwithvalidationinterfacequeue()
        scan = node0.scantxoutset("start", ["addr(%s)" % w_address])
        assert_equal(len(scan["unspents"]), 1)
        pegin_fee = -self.w.gettransaction(pegin)["fee"]
        send_fee = -self.w.gettransaction(send)["fee"]
        mine = self.w.getbalances()["mine"]
        assert_equal(mine["trusted"] + mine["untrusted_pending"] + mine["immature"],
                     scan["total_amount"] - pegin_fee - 20 - send_fee)

        self.log("both reconsider the block and mine on")
        node0.reconsiderblock(block)
        self.sync_blocks()
        assert_equal(self.w.gettransaction(pegin)["confirmations"], 1)
        for node in (node0, node1):
            node.generatetoaddress(1, key.address)
            self.sync_blocks()
        assert_equal(node1.getblockcount(), ACTIVATION + 3)

    def check_gone(self, node, txid):
        """The transaction is out of the node's pool and its block template,
        whose transactions are the pool's and, last, the integrating
        transaction."""
        assert_true(txid not in node.getrawmempool(), "the send stayed in the pool")
        assert_raises_rpc_error(-5, "Transaction not in mempool", node.getmempoolentry, txid)
        pool = set(node.getrawmempool())
        template = node.getblocktemplate(GBT_RULES)["transactions"]
        hogex = node.decoderawtransaction(template[-1]["data"])
        assert_equal(hogex["vout"][0]["scriptPubKey"]["type"], "witness_zode_hogaddr")
        others = [t["txid"] for t in template[:-1]]
        assert_true(txid not in others, "the block template holds the send")
        assert_true(set(others) <= pool, "the block template holds %s, the pool %s" % (others, pool))


if __name__ == "__main__":
    MempoolZodeReorgTest().main()
