#!/usr/bin/env python3
"""Extension-block payments between the wallets of two nodes on one chain
mined past activation: a replaceable transparent send and its fee bump; a
peg-in by sendtoaddress to a stealth address (a witness-v9 output whose
program is the kernel id), bumped in the pool and carried by the first
extension block; a send from extension-block coins to the other wallet (two
outputs, kernel fee 3900 mottlins whatever the rate); a peg-out to the other
wallet's P2WPKH address (listed once, with the peg-out transaction the other
wallet saw in its pool; in the immature balance to depth 5, trusted at 6);
invalidateblock and reconsiderblock undoing and redoing the
extension-block coins; an encrypted, locked wallet that still finds its
coins, refuses an extension-block send cleanly and spends after an unlock;
no coin spend key of an unencrypted backup left in the encrypted wallet's
files; and a restart that keeps every balance and coin."""

import os
import subprocess
from decimal import Decimal

from test_framework.framework import NodeTestFramework
from test_framework.rawtx_util import b58decode_check
from test_framework.rpc_util import P2WSH_OP_TRUE, op_true_address, spend_op_true, supply_coin
from test_framework.util import assert_equal, assert_greater_than, assert_raises_rpc_error, assert_true
from test_framework.zode import COIN, FIRST_BLOCK_REFUSAL, coins

ACTIVATION = 432
FUNDS = 100 * COIN
FEE = 100000
ZODE_FEE = Decimal("0.00003900")
PEGOUT_MATURITY = 6
UNLOCK_NEEDED = "Error: Please enter the wallet passphrase with walletpassphrase first."
PASSPHRASE = "wallet_zode passphrase"
# The record type of an extension-block coin, as the wallet file keys it
# (compact size of the name, then the name).
COIN_RECORD = (b"\x09" + b"zode_coin").hex()


def dump_records(path):
    """The (key, value) records of a Berkeley DB wallet file, as bytes, read
    with the database's own dump tool."""
    printed = subprocess.run(["db5.3_dump", path], capture_output=True, text=True, timeout=60)
    assert_true(printed.returncode == 0, printed.stderr)
    lines = printed.stdout.splitlines()
    body = lines[lines.index("HEADER=END") + 1:]
    body = [line.strip() for line in body if line.startswith(" ")]
    return [(bytes.fromhex(body[i]), bytes.fromhex(body[i + 1])) for i in range(0, len(body) - 1, 2)]


def coin_spend_keys(path):
    """Each extension-block coin record of a wallet file: (output id, its
    stored spend key or None). A coin record is a version byte, the address
    index as a variable-length integer, then the spend key as a presence
    byte (00 or 01) followed by 32 bytes when present."""
    result = []
    for key, value in dump_records(path):
        if not key.hex().startswith(COIN_RECORD):
            continue
        pos = 1
        while value[pos] & 0x80:  # the address index
            pos += 1
        pos += 1
        presence = value[pos]
        assert_true(presence in (0, 1), "spend-key presence byte %02x" % presence)
        result.append((key[len(COIN_RECORD) // 2:], value[pos + 1:pos + 33] if presence else None))
    return result


class WalletZodeTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        # Small key pools keep wallet creation quick; replacement lets the
        # pool take fee bumps.
        self.extra_args = [["-keypool=10", "-mempoolreplacement=1"]] * 2

    def run_test(self):
        self.node_a, self.node_b = self.nodes
        self.node_a.createwallet("a")
        self.node_b.createwallet("b")
        self.a = self.node_a.wallet("a")
        self.b = self.node_b.wallet("b")
        self.mine_to = op_true_address(self.node_a)

        self.fund_and_bump_a_send()
        self.pegin_at_activation()
        self.send_inside_the_extension_block()
        self.pegout()
        self.undo_and_redo()
        self.locked_wallet()
        self.restart_keeps_all()

    def mine(self, count, node=None):
        hashes = (node or self.node_a).generatetoaddress(count, self.mine_to)
        self.sync_blocks()
        return hashes

    def fund_and_bump_a_send(self):
        self.log("wallet a funded from the supply; a replaceable send and its fee bump")
        supply_block = self.mine(1)[0]
        self.mine(100)
        supply, rest = supply_coin(self.node_a, supply_block)
        rest = rest - FUNDS - FEE
        script = bytes.fromhex(self.a.getaddressinfo(self.a.getnewaddress())["scriptPubKey"])
        _, raw = spend_op_true([supply], [(script, FUNDS), (P2WSH_OP_TRUE, rest)])
        self.node_a.sendrawtransaction(raw)
        self.mine(1)
        assert_equal(self.a.getbalance(), coins(FUNDS))

        b_address = self.b.getnewaddress("", "bech32")
        txid = self.a.sendtoaddress(b_address, 1, "", "", False, True)
        old_fee = self.a.gettransaction(txid)["fee"]
        self.sync_mempools()
        bumped = self.a.bumpfee(txid)
        assert_equal(bumped["origfee"], -old_fee)
        assert_greater_than(bumped["fee"], bumped["origfee"])
        self.sync_mempools()
        assert_equal(self.node_b.getrawmempool(), [bumped["txid"]])
        assert_equal(self.a.gettransaction(txid)["replaced_by_txid"], bumped["txid"])
        self.mine(1)
        assert_equal(self.b.getbalance(), Decimal(1))

    def pegin_at_activation(self):
        self.log("a peg-in to a stealth address at the height before activation, bumped, then mined")
        height = self.node_a.getblockcount()
        self.mine(ACTIVATION - 1 - height)
        assert_raises_rpc_error(-1, FIRST_BLOCK_REFUSAL, self.node_a.generatetoaddress, 1, self.mine_to)
        self.a_stealth = self.a.getnewaddress("", "zode")
        self.b_stealth = self.b.getnewaddress("zode in", "zode")
        assert_true(self.a_stealth.startswith("tzode1"), self.a_stealth)

        first = self.a.sendtoaddress(self.a_stealth, 60, "", "", False, True)
        self.check_pegin(first)
        self.sync_mempools()
        bumped = self.a.bumpfee(first)
        assert_greater_than(bumped["fee"], bumped["origfee"])
        self.check_pegin(bumped["txid"])
        self.sync_mempools()
        assert_equal(self.node_a.getrawmempool(), [bumped["txid"]])

        block = self.mine(1)[0]
        assert_equal(self.node_a.getblockcount(), ACTIVATION)
        assert_true(bumped["txid"] in self.node_a.getblock(block, 1)["tx"])
        paid = [u for u in self.a.listunspent() if "vout" not in u and u["address"] == self.a_stealth]
        assert_equal([u["amount"] for u in paid], [Decimal(60)])

    def check_pegin(self, txid):
        """The peg-in in the pool: a witness-v9 output holding the kernel id
        and the value the kernel pegs in (the payment and the change, which
        stays in the extension block)."""
        tx = self.node_a.getrawtransaction(txid, True)
        (kernel,) = tx["vkern"]
        assert_greater_than(kernel["pegin"], Decimal(60))
        pegins = [o for o in tx["vout"] if not o["iszode"] and o["scriptPubKey"]["hex"].startswith("5920")]
        assert_equal(len(pegins), 1)
        assert_equal(pegins[0]["scriptPubKey"]["hex"], "5920" + kernel["kernel_id"])
        assert_equal(pegins[0]["value"], kernel["pegin"])
        assert_equal(len([o for o in tx["vout"] if o["iszode"]]), 2)

    def lock_transparent_coins(self, wallet):
        """Locks the wallet's transparent coins so that only its
        extension-block coins pay."""
        outpoints = [{"txid": u["txid"], "vout": u["vout"]} for u in wallet.listunspent(0) if "vout" in u]
        if outpoints:
            assert_true(wallet.lockunspent(False, outpoints))

    def zode_send(self, wallet, node, address, amount, **options):
        """A send from extension-block coins: no transparent part, two
        extension-block outputs, one kernel paying exactly 3900 mottlins."""
        if options:
            txid = wallet.sendtoaddress(address=address, amount=amount, **options)
        else:
            txid = wallet.sendtoaddress(address, amount)
        tx = node.getrawtransaction(txid, True)
        assert_equal([i for i in tx["vin"] if not i["iszode"]], [])
        assert_equal([o for o in tx["vout"] if not o["iszode"]], [])
        assert_equal(len([o for o in tx["vout"] if o["iszode"]]), 2)
        (kernel,) = tx["vkern"]
        assert_equal((kernel["fee"], kernel["pegin"], kernel["pegout"]), (ZODE_FEE, Decimal(0), []))
        assert_equal(wallet.gettransaction(txid)["fee"], -ZODE_FEE)
        return txid

    def send_inside_the_extension_block(self):
        self.log("a send from extension-block coins to the other wallet: two outputs, a fee of 3900")
        self.lock_transparent_coins(self.a)
        self.send_txid = self.zode_send(self.a, self.node_a, self.b_stealth, 5)
        self.sync_mempools()
        self.send_block = self.mine(1)[0]
        # An extension-block transaction is mined in the block's extension
        # block, not among its transparent transactions.
        assert_equal(self.node_a.getrawmempool(), [])
        assert_equal(self.a.gettransaction(self.send_txid)["blockhash"], self.send_block)
        assert_equal(self.b.getbalances()["mine"]["trusted"], Decimal(1 + 5))
        (entry,) = [e for e in self.b.listtransactions() if e["address"] == self.b_stealth]
        assert_equal((entry["category"], entry["amount"], entry["label"]), ("receive", Decimal(5), "zode in"))
        assert_equal(self.a.getbalances()["mine"]["untrusted_pending"], Decimal(0))

        # The same fee at a rate a hundred times the default.
        txid = self.zode_send(self.a, self.node_a, self.b_stealth, 2, fee_rate=100)
        self.sync_mempools()
        self.mine(1)
        assert_equal(self.b.getbalances()["mine"]["trusted"], Decimal(1 + 5 + 2))
        assert_true(txid in [e["txid"] for e in self.b.listtransactions("*", 100)])

    def pegout(self):
        self.log("a peg-out to the other wallet's P2WPKH address matures at depth 6")
        to = self.b.getnewaddress("pegged out", "bech32")
        txid = self.a.sendtoaddress(to, 3)
        tx = self.node_a.getrawtransaction(txid, True)
        (kernel,) = tx["vkern"]
        assert_equal([p["value"] for p in kernel["pegout"]], [Decimal(3)])
        self.sync_mempools()
        block = self.mine(1)[0]
        assert_equal(self.a.gettransaction(txid)["blockhash"], block)
        trusted = self.b.getbalances()["mine"]["trusted"]

        # Listed once, with the peg-out, not again with the integrating
        # transaction's output that pays it out.
        def entry():
            entries = [e for e in self.b.listtransactions("*", 100) if e.get("address") == to]
            assert_true(len(entries) == 1, str(entries))
            return entries[0]

        self.mine(4)
        assert_equal((entry()["txid"], entry()["category"], entry()["confirmations"]), (txid, "receive", 5))
        assert_equal((entry()["amount"], entry()["zode_out"]), (Decimal(3), "00" * 32))
        assert_equal(self.b.getbalances()["mine"]["immature"], Decimal(3))
        assert_equal(self.b.getbalances()["mine"]["trusted"], trusted)
        self.mine(1)
        assert_equal(entry()["confirmations"], PEGOUT_MATURITY)
        assert_equal(self.b.getbalances()["mine"]["immature"], Decimal(0))
        assert_equal(self.b.getbalances()["mine"]["trusted"], trusted + 3)

    def undo_and_redo(self):
        self.log("invalidateblock and reconsiderblock undo and redo the extension-block coins")
        before_b = self.b.getbalances()["mine"]
        before_a = self.a.getbalances()["mine"]
        unspent = sorted(u["amount"] for u in self.b.listunspent() if "vout" not in u)
        self.node_b.invalidateblock(self.send_block)
        after = self.b.getbalances()["mine"]
        # The block's coins and every later one's are no longer confirmed.
        assert_true(after["trusted"] <= before_b["trusted"] - 5 - 2 - 3, str(after))
        assert_true(Decimal(5) not in [u["amount"] for u in self.b.listunspent() if "vout" not in u])
        self.node_b.reconsiderblock(self.send_block)
        self.sync_blocks()
        assert_equal(self.b.getbalances()["mine"], before_b)
        assert_equal(sorted(u["amount"] for u in self.b.listunspent() if "vout" not in u), unspent)
        assert_equal(self.a.getbalances()["mine"], before_a)

    def locked_wallet(self):
        self.log("an encrypted wallet: coins found while locked, no send until unlocked, no spend key stored")
        backup = os.path.join(self.options.tmpdir or self.tmpdir, "b_unencrypted.dat")
        self.b.backupwallet(backup)
        stored = [key for _, key in coin_spend_keys(backup) if key is not None]
        assert_true(len(stored) >= 2, "the unencrypted backup holds no coin spend key")
        # A private key of the wallet as exported before encryption (version
        # byte, 32 key bytes, compression flag).
        private_key = b58decode_check(self.b.dumpprivkey(self.b.getnewaddress()))[1:33]
        with open(backup, "rb") as f:
            assert_true(private_key in f.read(), "the key pool's key is not in the unencrypted backup")
        self.b.encryptwallet(PASSPHRASE)
        assert_equal(self.b.getwalletinfo()["unlocked_until"], 0)

        trusted = self.b.getbalances()["mine"]["trusted"]
        self.zode_send(self.a, self.node_a, self.b_stealth, 1)
        self.sync_mempools()
        self.mine(1)
        assert_equal(self.b.getbalances()["mine"]["trusted"], trusted + 1)

        self.lock_transparent_coins(self.b)
        assert_raises_rpc_error(-13, UNLOCK_NEEDED, self.b.sendtoaddress, self.a_stealth, Decimal("0.5"))
        assert_equal(self.node_b.getrawmempool(), [])
        assert_equal(self.b.getbalances()["mine"]["trusted"], trusted + 1)

        self.b.walletpassphrase(PASSPHRASE, 600)
        txid = self.zode_send(self.b, self.node_b, self.a_stealth, Decimal("0.5"))
        self.b.walletlock()
        self.sync_mempools()
        self.mine(1)
        assert_equal(self.b.gettransaction(txid)["confirmations"], 1)

        self.log("after a clean stop no coin spend key or private key is in the wallet's files or the log")
        self.node_b.stop()
        wallet_dir = os.path.join(self.node_b.chaindir, "wallets")
        files = [os.path.join(root, name) for root, _, names in os.walk(wallet_dir) for name in names]
        for path in files + [self.node_b.debug_log_path]:
            with open(path, "rb") as f:
                data = f.read()
            for key in stored + [private_key]:
                assert_true(key not in data and key.hex().encode() not in data, "a secret in the clear in " + path)
        records = coin_spend_keys(os.path.join(wallet_dir, "b", "wallet.dat"))
        assert_greater_than(len(records), len(stored))
        assert_equal([key for _, key in records if key is not None], [])
        self.node_b.start(["-wallet=b"])
        self.connect_nodes(0, 1)
        self.b = self.node_b.wallet("b")

    def restart_keeps_all(self):
        self.log("a restart keeps every balance and coin, and no lock")
        self.sync_blocks()
        self.lock_transparent_coins(self.b)
        assert_true(self.b.listlockunspent() != [], "nothing locked")
        self.b.lockunspent(True)
        kept = [(w.getbalances()["mine"], sorted((u["txid"], u["amount"]) for u in w.listunspent()))
                for w in (self.a, self.b)]
        self.lock_transparent_coins(self.b)
        for node, name in ((self.node_a, "a"), (self.node_b, "b")):
            node.stop()
            node.start(["-wallet=" + name])
        self.connect_nodes(0, 1)
        self.a = self.node_a.wallet("a")
        self.b = self.node_b.wallet("b")
        assert_equal(self.b.listlockunspent(), [])
        for wallet, (balances, unspent) in zip((self.a, self.b), kept):
            assert_equal(wallet.getbalances()["mine"], balances)
            assert_equal(sorted((u["txid"], u["amount"]) for u in wallet.listunspent()), unspent)
        # The restarted encrypted wallet is locked and spends once unlocked.
        assert_equal(self.b.getwalletinfo()["unlocked_until"], 0)
        self.b.walletpassphrase(PASSPHRASE, 600)
        txid = self.b.sendtoaddress(self.a_stealth, 1)
        self.b.walletlock()
        self.sync_mempools()
        assert_equal(self.node_a.getrawmempool(), [txid])


if __name__ == "__main__":
    WalletZodeTest().main()
