#!/usr/bin/env python3
"""Single imports and dumps end to end on one node: importprivkey,
importpubkey and importaddress with labels and their refusals; a rescan that
finds an imported key's coins; abortrescan from a second client stopping an
import's rescan ("Rescan aborted by user.", the key kept); dumpwallet with an
escaped label, a private file, refusals of an existing path or a planted
link (the target untouched); importwallet into a fresh wallet giving the
same dumpprivkey answers; and importprunedfunds with a proof from
gettxoutproof, then removeprunedfunds."""

import os
import stat
import threading
from decimal import Decimal

from test_framework.framework import NodeTestFramework
from test_framework.rpc import RPCError
from test_framework.rpc_util import P2WSH_OP_TRUE, op_true_address, spend_op_true, supply_coin
from test_framework.util import assert_equal, assert_raises_rpc_error, assert_true
from test_framework.zode import COIN

FEE = 100000
LABEL = "B\u00fcro 1%"


class WalletImportTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        # Small key pools keep wallet creation quick.
        self.extra_args = [["-keypool=10"]]

    def run_test(self):
        node = self.nodes[0]
        self.other = op_true_address(node)
        supply_block = node.generatetoaddress(1, self.other)[0]
        self.coin, self.coin_value = supply_coin(node, supply_block)
        # A longer chain gives a rescan time enough to be aborted.
        node.generatetoaddress(300, self.other)

        node.createwallet("src")
        self.src = node.wallet("src")

        self.test_single_imports(node)
        self.test_rescan_and_abort(node)
        self.test_dump_and_import_wallet(node)
        self.test_pruned_funds(node)

    def pay(self, node, address, amount):
        """Pays `address` from the P2WSH(OP_TRUE) coins and mines the payment;
        returns (txid, raw hex)."""
        script = bytes.fromhex(node.validateaddress(address)["scriptPubKey"])
        self.coin_value -= amount + FEE
        _, raw = spend_op_true([self.coin], [(script, amount), (P2WSH_OP_TRUE, self.coin_value)])
        txid = node.sendrawtransaction(raw)
        self.coin = (txid, 1)
        node.generatetoaddress(1, self.other)
        return txid, raw

    def new_key(self):
        """A key of the "src" wallet: (address, WIF, public key hex)."""
        address = self.src.getnewaddress("", "bech32")
        return address, self.src.dumpprivkey(address), self.src.getaddressinfo(address)["pubkey"]

    def test_single_imports(self, node):
        self.log("importprivkey, importpubkey and importaddress with labels")
        node.createwallet("imp")
        w = node.wallet("imp")

        address, wif, _ = self.new_key()
        assert_equal(w.importprivkey(wif, "priv", False), None)
        assert_equal(w.dumpprivkey(address), wif)
        info = w.getaddressinfo(address)
        assert_equal((info["ismine"], info["labels"]), (True, ["priv"]))

        address, _, pubkey = self.new_key()
        assert_equal(w.importpubkey(pubkey, "pub", False), None)
        info = w.getaddressinfo(address)
        assert_equal((info["ismine"], info["iswatchonly"], info["labels"]), (False, True, ["pub"]))
        assert_raises_rpc_error(-4, "Private key for address %s is not known" % address, w.dumpprivkey, address)

        address, _, _ = self.new_key()
        assert_equal(w.importaddress(address, "addr", False), None)
        info = w.getaddressinfo(address)
        assert_equal((info["iswatchonly"], info["labels"]), (True, ["addr"]))

        script = "52755100"  # OP_2 OP_DROP OP_TRUE OP_0: no address of its own
        assert_equal(w.importaddress(script, "script", False, True), None)
        p2sh = node.decodescript(script)["p2sh"]
        assert_equal(w.getaddressinfo(p2sh)["labels"], ["script"])

        assert_raises_rpc_error(-5, "Invalid private key encoding", w.importprivkey, "notakey", "", False)
        assert_raises_rpc_error(-5, "Pubkey must be a hex string", w.importpubkey, "zz", "", False)
        assert_raises_rpc_error(-5, "Pubkey is not a valid public key", w.importpubkey, "04" + "11" * 32, "", False)
        assert_raises_rpc_error(-5, "Invalid Quorvalenton address or script", w.importaddress, "", "", False)
        assert_raises_rpc_error(-5, "Cannot use the p2sh flag with an address - use a script instead",
                                w.importaddress, address, "", False, True)
        assert_equal(w.abortrescan(), False)

    def test_rescan_and_abort(self, node):
        self.log("a rescan finds an imported key's coins")
        address, wif, _ = self.new_key()
        self.pay(node, address, 3 * COIN)
        node.createwallet("scan")
        w = node.wallet("scan")
        assert_equal(w.importprivkey(wif, "found"), None)
        assert_equal(w.getbalance(), Decimal(3))

        self.log("abortrescan from a second client stops an import's rescan; the key stays")
        node.createwallet("abort")
        importer, aborter = node.wallet("abort"), node.wallet("abort")
        for attempt in range(10):
            _, wif, _ = self.new_key()
            outcome = {}

            def run_import():
                try:
                    importer.importprivkey(wif, "aborted")
                    outcome["result"] = "completed"
                except RPCError as e:
                    outcome["result"] = (e.code, e.message)

            thread = threading.Thread(target=run_import)
            thread.start()
            # Ask until the import returns: an abort asked for before the scan
            # starts is cleared by the scan, so keep asking.
            while thread.is_alive():
                aborter.abortrescan()
            thread.join(timeout=120)
            assert_true(not thread.is_alive(), "the import did not return")
            assert_equal(importer.dumpprivkey(importer.getaddressesbylabel("aborted").popitem()[0]), wif)
            if outcome["result"] != "completed":
                break
        assert_equal(outcome["result"], (-1, "Rescan aborted by user."))
        assert_equal(aborter.abortrescan(), False)

    def test_dump_and_import_wallet(self, node):
        self.log("dumpwallet: an escaped label, a private file, never replacing anything")
        w = self.src
        labelled = w.getnewaddress(LABEL, "legacy")
        path = os.path.join(self.tmpdir, "wallet.dump")
        reply = w.dumpwallet(path)
        assert_equal(reply["filename"], path)
        assert_true("backupwallet" in reply["warning"], "the warning names backupwallet")
        assert_equal(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        assert_true(" label=B%c3%bcro%201%25 # addr=" + labelled in text, "the escaped label is in the dump")
        assert_true(text.endswith("\n# End of dump\n"), "the dump is complete")

        exists = " already exists. If you are sure this is what you want, move it out of the way first"
        assert_raises_rpc_error(-8, path + exists, w.dumpwallet, path)
        with open(path, encoding="utf-8") as f:
            assert_equal(f.read(), text)
        victim = os.path.join(self.tmpdir, "victim")
        with open(victim, "w", encoding="utf-8") as f:
            f.write("untouched")
        link = os.path.join(self.tmpdir, "link.dump")
        os.symlink(victim, link)
        assert_raises_rpc_error(-8, link + exists, w.dumpwallet, link)
        with open(victim, encoding="utf-8") as f:
            assert_equal(f.read(), "untouched")
        assert_raises_rpc_error(-8, "Cannot open wallet dump file", w.dumpwallet,
                                os.path.join(self.tmpdir, "missing", "wallet.dump"))

        self.log("importwallet into a fresh wallet: the same keys and the label")
        node.createwallet("fresh")
        fresh = node.wallet("fresh")
        assert_equal(fresh.importwallet(path), None)
        for address in [labelled] + list(w.getaddressesbylabel("").keys()):
            assert_equal(fresh.dumpprivkey(address), w.dumpprivkey(address))
        assert_equal(fresh.getaddressinfo(labelled)["labels"], [LABEL])
        assert_raises_rpc_error(-8, "Cannot open wallet dump file", fresh.importwallet,
                                os.path.join(self.tmpdir, "missing.dump"))

    def test_pruned_funds(self, node):
        self.log("importprunedfunds with a proof from gettxoutproof, then removeprunedfunds")
        address, wif, _ = self.new_key()
        txid, raw = self.pay(node, address, 2 * COIN)
        proof = node.gettxoutproof([txid])
        node.createwallet("pruned")
        w = node.wallet("pruned")
        assert_raises_rpc_error(-5, "No addresses in wallet correspond to included transaction",
                                w.importprunedfunds, raw, proof)
        w.importprivkey(wif, "", False)
        assert_raises_rpc_error(-5, "Invalid or non-wallet transaction id", w.gettransaction, txid)
        assert_equal(w.importprunedfunds(raw, proof), None)
        assert_equal(w.gettransaction(txid)["confirmations"], 1)
        assert_equal(w.getbalance(), Decimal(2))
        assert_equal(w.removeprunedfunds(txid), None)
        assert_raises_rpc_error(-5, "Invalid or non-wallet transaction id", w.gettransaction, txid)
        assert_raises_rpc_error(-8, "Transaction does not exist in wallet.", w.removeprunedfunds, txid)


if __name__ == "__main__":
    WalletImportTest().main()
