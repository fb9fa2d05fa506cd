#!/usr/bin/env python3
"""A change of the chain the node follows, once answered, survives a
kill -9: right after "invalidateblock", "reconsiderblock" or
"preciousblock" answers, the node is killed, and the restart's first
answers are the tip and height it had answered with, the invalidated
blocks still marked invalid and out of the active chain. Each case kills
at once after the answer, where a change still only in memory is lost:
with the coins written at the tip before the invalidation, and without;
a block off the active chain; a block three below the tip; and a switch
between two tips of equal work, both ways, each several times, since a
start that picked between them by chance would pass now and then."""

from test_framework.framework import NodeTestFramework
from test_framework.util import assert_equal
from test_framework.zode import TestKey

# Switches between the tips of equal work, each followed by a kill.
PRECIOUS_ROUNDS = 6


class ChainChoiceCrashTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1

    def status(self, block):
        """The block's status in getchaintips, or "active" / "side" for a
        block that is no tip: whether it is in the active chain."""
        node = self.nodes[0]
        for tip in node.getchaintips():
            if tip["hash"] == block:
                return tip["status"]
        return "active" if node.getblockheader(block)["confirmations"] >= 1 else "side"

    def kill_after(self, what, call, marks=()):
        """Runs `call` (an RPC answering null), kills the node right after
        the answer, restarts it, and checks that the restart answers the
        tip, height and block statuses (`marks`, a list of (block, status))
        answered before the kill."""
        node = self.nodes[0]
        assert_equal(call(), None)
        tip, height = node.getbestblockhash(), node.getblockcount()
        expected = [(block, self.status(block)) for block in marks]
        node.kill()
        node.start(wait=False)
        first = node.wait_for_rpc(timeout=120)
        assert_equal((what, first, node.getbestblockhash()), (what, height, tip))
        assert_equal((what, [(block, self.status(block)) for block in marks]), (what, expected))

    def run_test(self):
        node = self.nodes[0]
        address = TestKey(node, "chain choice crash").address
        # Blocks of the other branches pay elsewhere, so that none is a copy.
        other = TestKey(node, "chain choice crash, other branches").address
        chain = node.generatetoaddress(128, address)

        self.log("invalidateblock of the tip at height 128, the coins written at it just before")
        node.gettxoutsetinfo()
        self.kill_after("invalidate the tip", lambda: node.invalidateblock(chain[-1]), [chain[-1]])
        assert_equal((node.getblockcount(), self.status(chain[-1])), (127, "invalid"))

        self.log("a side branch of the same length; invalidateblock of its block off the active chain")
        side = node.generatetoaddress(1, other)[0]
        node.reconsiderblock(chain[-1])
        # The block received first wins between equal work.
        assert_equal(node.getbestblockhash(), chain[-1])
        self.kill_after("invalidate a block off the chain", lambda: node.invalidateblock(side), [side, chain[-1]])
        assert_equal(self.status(side), "invalid")
        self.kill_after("reconsider a block off the chain", lambda: node.reconsiderblock(side), [side, chain[-1]])
        assert_equal(self.status(side), "valid-fork")

        self.log("invalidateblock three below the tip, then reconsiderblock, the coins not written since")
        chain += node.generatetoaddress(5, address)
        self.kill_after("invalidate deep", lambda: node.invalidateblock(chain[-4]), chain[-5:])
        assert_equal(node.getbestblockhash(), chain[-5])
        self.kill_after("reconsider deep", lambda: node.reconsiderblock(chain[-4]), chain[-5:])
        assert_equal(node.getbestblockhash(), chain[-1])

        self.log("preciousblock between two tips of equal work, each way, %d times" % PRECIOUS_ROUNDS)
        node.invalidateblock(chain[-1])
        rival = node.generatetoaddress(1, other)[0]
        node.reconsiderblock(chain[-1])
        tips = [chain[-1], rival]
        assert_equal(node.getbestblockhash(), chain[-1])
        for round in range(PRECIOUS_ROUNDS):
            block = tips[(round + 1) % 2]
            self.kill_after("precious round %d" % round, lambda: node.preciousblock(block), tips)
            assert_equal(node.getbestblockhash(), block)


if __name__ == "__main__":
    ChainChoiceCrashTest().main()
