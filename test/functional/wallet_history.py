#!/usr/bin/env python3
"""A wallet's history on one node below extension-block activation: a
coinbase paid to the wallet as "immature", "orphan" once its block is
invalidated, "immature" again at depth 100 and "generate" at 101; balances;
receipts from other coins (replaceable while in the pool); the windows of
"listtransactions"; "listsinceblock" across an invalidated branch ("removed",
"lastblock" with 6); "gettransaction"; "listwallettransactions" newest first;
"rescanblockchain" ranges and refusals; "setwalletflag" and "upgradewallet";
addresses, labels and groupings; and a stealth address's description."""

from decimal import Decimal

from test_framework.framework import NodeTestFramework
from test_framework.rpc_util import P2WSH_OP_TRUE, op_true_address, spend_op_true, supply_coin
from test_framework.util import assert_equal, assert_raises_rpc_error, assert_true
from test_framework.zode import COIN

RECEIPT = 10 * COIN
FEE = 100000


class WalletHistoryTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1

    def run_test(self):
        node = self.nodes[0]
        node.createwallet("w")
        self.other = op_true_address(node)

        self.test_coinbase_categories(node)
        self.test_receipts_and_windows(node)
        self.test_listsinceblock_reorg(node)
        self.test_gettransaction_and_records(node)
        self.test_rescan(node)
        self.test_flags_and_addresses(node)

    def test_coinbase_categories(self, node):
        self.log("a coinbase of the wallet by depth")
        # Block 1 issues the whole supply: to P2WSH(OP_TRUE), spent below to
        # pay the wallet. Later coinbases carry the fees alone.
        self.supply_block = node.generatetoaddress(1, self.other)[0]
        addr = node.getnewaddress("miner")
        block = node.generatetoaddress(1, addr)[0]
        (entry,) = node.listtransactions()
        assert_equal(entry["category"], "immature")
        assert_equal(entry["address"], addr)
        assert_equal(entry["label"], "miner")
        assert_equal(entry["confirmations"], 1)
        assert_equal(entry["generated"], True)
        assert_equal(entry["blockhash"], block)
        coinbase_txid = entry["txid"]

        node.invalidateblock(block)
        (entry,) = node.listtransactions()
        assert_equal(entry["category"], "orphan")
        assert_equal(entry["confirmations"], 0)
        node.reconsiderblock(block)

        # Depth 100 is still immature, 101 mature.
        node.generatetoaddress(99, self.other)
        assert_equal(node.gettransaction(coinbase_txid)["details"][0]["category"], "immature")
        node.generatetoaddress(1, self.other)
        assert_equal(node.gettransaction(coinbase_txid)["details"][0]["category"], "generate")
        self.coinbase_txid = coinbase_txid

    def test_receipts_and_windows(self, node):
        self.log("receipts from other coins and the windows of listtransactions")
        prev, value = supply_coin(node, self.supply_block)
        self.receipts = []
        for i in range(3):
            to = node.getnewaddress("pay%d" % i)
            script = bytes.fromhex(node.getaddressinfo(to)["scriptPubKey"])
            # RECEIPT to the wallet, the rest less a fee back to P2WSH(OP_TRUE).
            value -= RECEIPT + FEE
            _, raw = spend_op_true([prev], [(script, RECEIPT), (P2WSH_OP_TRUE, value)])
            txid = node.sendrawtransaction(raw)
            prev = (txid, 1)
            self.receipts.append((txid, to))
        # While in the pool: unconfirmed and replaceable (they signal).
        pending = node.gettransaction(self.receipts[0][0])
        assert_equal(pending["confirmations"], 0)
        assert_equal(pending["bip125-replaceable"], "yes")
        assert_true("blockhash" not in pending)
        assert_equal(node.getbalances()["mine"]["untrusted_pending"], Decimal(3 * RECEIPT) / COIN)
        node.generatetoaddress(1, self.other)
        assert_equal(node.gettransaction(self.receipts[0][0])["bip125-replaceable"], "no")
        assert_equal(node.getbalance(), Decimal(3 * RECEIPT) / COIN)

        everything = node.listtransactions("*", 1000)
        assert_equal([e["category"] for e in everything], ["generate", "receive", "receive", "receive"])
        assert_equal(node.listtransactions("*", 2, 1), everything[1:3])
        assert_equal(node.listtransactions("*", 0), [])
        assert_equal(node.listtransactions("*", 10, 10), [])
        assert_equal(node.listtransactions(label="pay1"), [everything[2]])
        assert_equal(node.listtransactions(dummy="pay1"), [everything[2]])
        assert_raises_rpc_error(-8, "Label argument must be a valid label name", node.listtransactions, "")
        assert_raises_rpc_error(-8, "Negative count", node.listtransactions, "*", -1)
        assert_raises_rpc_error(-8, "Negative from", node.listtransactions, "*", 1, -1)

    def test_listsinceblock_reorg(self, node):
        self.log("listsinceblock across an invalidated branch")
        fork_point = node.getbestblockhash()
        addr = node.getnewaddress()
        branch = node.generatetoaddress(2, addr)
        branch_coinbases = [node.getblock(b)["tx"][0] for b in branch]
        height = node.getblockcount()
        since = node.listsinceblock(fork_point, 6)
        assert_equal(since["removed"], [])
        assert_equal(sorted(e["txid"] for e in since["transactions"]), sorted(branch_coinbases))
        assert_equal(since["lastblock"], node.getblockhash(height - 5))

        node.invalidateblock(branch[0])
        node.generatetoaddress(3, self.other)
        since = node.listsinceblock(branch[1])
        # The detached blocks' wallet transactions, newest block first.
        assert_equal([e["txid"] for e in since["removed"]], list(reversed(branch_coinbases)))
        assert_equal(since["lastblock"], node.getbestblockhash())
        assert_true("removed" not in node.listsinceblock(branch[1], 1, False, False))
        assert_raises_rpc_error(-5, "Block not found", node.listsinceblock, "00" * 32)
        assert_raises_rpc_error(-8, "Invalid parameter", node.listsinceblock, fork_point, 0)
        assert_equal(node.listsinceblock("", 100000)["lastblock"], node.getblockhash(0))

    def test_gettransaction_and_records(self, node):
        self.log("gettransaction and the wallet's records")
        txid, to = self.receipts[1]
        tx = node.gettransaction(txid, False, True)
        assert_equal(tx["amount"], Decimal(RECEIPT) / COIN)
        assert_true("fee" not in tx)
        (detail,) = tx["details"]
        assert_equal((detail["address"], detail["category"], detail["label"]), (to, "receive", "pay1"))
        assert_equal(tx["decoded"]["txid"], txid)
        assert_equal(node.decoderawtransaction(tx["hex"])["txid"], txid)
        assert_raises_rpc_error(-5, "Invalid or non-wallet transaction id", node.gettransaction,
                                node.getblock(node.getbestblockhash())["tx"][0])
        assert_raises_rpc_error(-8, "txid must be of length 64", node.gettransaction, "ab")

        records = node.listwallettransactions()
        heights = [r.get("blockheight", 1 << 30) for r in records]
        assert_equal(heights, sorted(heights, reverse=True))
        assert_equal(node.listwallettransactions(txid)[0]["address"], to)
        assert_raises_rpc_error(-5, "Invalid or non-wallet transaction id", node.listwallettransactions, "00" * 32)

    def test_rescan(self, node):
        self.log("rescanblockchain")
        tip = node.getblockcount()
        assert_equal(node.rescanblockchain(), {"start_height": 0, "stop_height": tip})
        assert_equal(node.rescanblockchain(5, 5), {"start_height": 5, "stop_height": 5})
        assert_equal(node.rescanblockchain(tip), {"start_height": tip, "stop_height": tip})
        assert_raises_rpc_error(-8, "Invalid start_height", node.rescanblockchain, tip + 1)
        assert_raises_rpc_error(-8, "Invalid start_height", node.rescanblockchain, -1)
        assert_raises_rpc_error(-8, "Invalid stop_height", node.rescanblockchain, 0, -1)
        assert_raises_rpc_error(-8, "stop_height must be greater than start_height", node.rescanblockchain, 10, 5)
        # The history is as it was.
        assert_equal(len(node.listtransactions("*", 1000)), 4 + 2)

    def test_flags_and_addresses(self, node):
        self.log("flags, upgrade, addresses and labels")
        result = node.setwalletflag("avoid_reuse")
        assert_equal((result["flag_name"], result["flag_state"]), ("avoid_reuse", True))
        assert_equal(node.upgradewallet(1)["error"], "Cannot downgrade wallet")
        assert_true("result" not in node.upgradewallet(1))

        labelled = node.getnewaddress("shop")
        assert_equal(node.getaddressesbylabel("shop"), {labelled: {"purpose": "receive"}})
        assert_true("shop" in node.listlabels())
        groups = node.listaddressgroupings()
        assert_true(any(g[0][0] == self.receipts[0][1] for g in groups))

        stealth = node.getnewaddress("", "zode")
        info = node.getaddressinfo(stealth)
        assert_equal(info["iszode"], True)
        assert_true("scriptPubKey" not in info)
        assert_equal((len(info["scan_pubkey"]), len(info["spend_pubkey"])), (66, 66))
        assert_true(info["hdkeypath"].startswith("x/"))
        assert_raises_rpc_error(-5, "ZODE address type not yet supported for raw transactions",
                                node.getrawchangeaddress, "zode")


if __name__ == "__main__":
    WalletHistoryTest().main()
