#!/usr/bin/env python3
"""A wallet backed up before its extension-block payments and restored on a
second node, which finds them only in blocks.

Wallet a on node0 holds the whole supply: the chain is mined to its address,
so it also holds some 330 mature coinbase outputs of blocks without fees,
worth nothing, and it keeps 1,000,000 QRV on a transparent address of its
own. It is backed up at the height before activation, then pegs
60,000,000,000 QRV into the extension block to its own stealth address (the
change stays in the extension block; the first extension block carries the
peg-in) and sends 20 QRV from its extension-block coins to another stealth
address of its own. A block keeps extension-block transactions only
aggregated, so the backup, restored on node1 after both blocks, meets the
peg-in without its extension-block part and the send only as inputs, outputs
and a kernel among the block's.

The restored wallet shows what the original shows: "getbalances",
"listunspent" and "listtransactions" (the same transaction ids, amounts,
fees and categories) equal the original's, as do the records of the
graphical history ("listwallettransactions"), right after the restore, after
node1 restarts, and after "rescanblockchain". The transparent coins listed
match what "scantxoutset" finds for their addresses, and the balance is the
sum of the coins listed; no coin worth nothing is listed."""

import os
import shutil
from decimal import Decimal

from test_framework.framework import NodeTestFramework
from test_framework.util import assert_equal, assert_true
from test_framework.zode import COIN, coins, mottlins

ACTIVATION = 432
PEG_IN = 60000000000
SEND = 20
KEPT = 1000000


def history(wallet):
    """What a history entry says, whatever the order of listing: the
    transaction, its category, amount and fee, and the output it names."""
    entries = wallet.listtransactions("*", 10000, 0, True)
    return sorted((e["txid"], e["category"], e["amount"], e.get("fee", 0), e.get("vout", -1), e.get("zode_out", ""))
                  for e in entries)


def unspent(wallet):
    return sorted((u["txid"], u.get("vout", -1), u["address"], u["amount"], u["confirmations"])
                  for u in wallet.listunspent(0))


class WalletZodeRestoreTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.extra_args = [["-keypool=10"]] * 2

    def run_test(self):
        node0, node1 = self.nodes
        node0.createwallet("a")
        a = node0.wallet("a")
        address = a.getnewaddress("", "bech32")

        self.log("the chain is mined to wallet a up to the block before activation; a is backed up there")
        node0.generatetoaddress(ACTIVATION - 101, address)
        a.sendtoaddress(a.getnewaddress("", "bech32"), KEPT)
        node0.generatetoaddress(100, address)
        self.sync_blocks()
        backup = os.path.join(self.tmpdir, "a_before_activation.dat")
        a.backupwallet(backup)

        self.log("a pegs in to its own stealth address, then sends inside the extension block to itself")
        pegin = a.sendtoaddress(a.getnewaddress("", "zode"), coins(PEG_IN * COIN))
        node0.generatetoaddress(1, address)
        assert_equal(node0.getblockcount(), ACTIVATION)
        assert_true(pegin in node0.getblock(node0.getbestblockhash())["tx"], "the first extension block lacks the peg-in")
        send = a.sendtoaddress(a.getnewaddress("", "zode"), SEND)
        assert_equal([i for i in node0.getrawtransaction(send, True)["vin"] if not i["iszode"]], [])
        node0.generatetoaddress(1, address)
        assert_equal(a.gettransaction(send)["confirmations"], 1)
        self.sync_blocks()
        original = self.state(a)

        self.log("the backup restored on node1 shows what the original shows")
        wallet_dir = os.path.join(node1.chaindir, "wallets", "restored")
        os.makedirs(wallet_dir)
        shutil.copy(backup, os.path.join(wallet_dir, "wallet.dat"))
        node1.loadwallet("restored")
        self.check_restored(node1.wallet("restored"), original)

        self.log("so it does after node1 restarts")
        node1.stop()
        node1.start(["-wallet=restored"])
        self.connect_nodes(0, 1)
        self.check_restored(node1.wallet("restored"), original)

        self.log("and after a rescan of the whole chain")
        restored = node1.wallet("restored")
        assert_equal(restored.rescanblockchain(), {"start_height": 0, "stop_height": ACTIVATION + 1})
        self.check_restored(restored, original)

    def state(self, wallet):
        """The wallet's balances, coins and history, checked against the
        chain: the balance is the sum of the coins listed, the transparent
        ones are what scantxoutset finds for their addresses, and none is
        worth nothing."""
        balances = wallet.getbalances()["mine"]
        coins_listed = wallet.listunspent(0)
        assert_equal(balances["untrusted_pending"], 0)
        assert_equal(sum(u["amount"] for u in coins_listed), balances["trusted"])
        assert_equal([u for u in coins_listed if u["amount"] == 0], [])
        transparent = [u for u in coins_listed if "vout" in u]
        addresses = sorted({u["address"] for u in transparent})
        scan = self.nodes[0].scantxoutset("start", ["addr(%s)" % addr for addr in addresses])
        # What the chain holds there that pays something and is mature.
        immature = {e["txid"] for e in wallet.listtransactions("*", 10000) if e["category"] == "immature"}
        on_chain = [c for c in scan["unspents"] if c["amount"] > 0 and c["txid"] not in immature]
        assert_equal(sorted((c["txid"], c["vout"], c["amount"]) for c in on_chain),
                     sorted((u["txid"], u["vout"], u["amount"]) for u in transparent))
        assert_true(Decimal(KEPT) in [u["amount"] for u in transparent], "the transparent coin kept is not listed")
        # The whole supply is the wallet's: the fees it paid come back to it
        # in coinbases, the last ones not yet mature.
        assert_true(0 < balances["immature"] < 1, "immature %s" % balances["immature"])
        assert_equal(balances["trusted"] + balances["immature"], Decimal(75000000000))
        extension = [mottlins(u["amount"]) for u in coins_listed if "vout" not in u]
        assert_equal(sum(extension) + sum(mottlins(c["amount"]) for c in on_chain), mottlins(balances["trusted"]))
        records = sorted((r["txid"], r["net"]) for r in wallet.listwallettransactions())
        return balances, unspent(wallet), history(wallet), records

    def check_restored(self, wallet, original):
        assert_equal(self.state(wallet), original)


if __name__ == "__main__":
    WalletZodeRestoreTest().main()
