"""What a family of wallets holds (a wallet, its restored backups and its
copies share one set of keys, so one set of coins), worked out from the
payments a test makes and what a node's active chain and memory pool hold,
and the checks that each wallet of the family shows exactly that.

A payment counts on a node while the node's active chain or its memory pool
holds the transaction, a peg-out too: its payout, a coin only once a block's
integrating transaction makes it, counts as pending while the peg-out waits
in the pool, like any incoming payment (its payee has no coin for it yet:
`payouts_to_come`). An extension-block
transaction is found in blocks by its kernel (its id is the first kernel's
id), a transaction with transparent parts by its id. Amounts are Python
integers of mottlins, which do not wrap."""

import os
import shutil

from .util import assert_true, wait_until
from .zode import mottlins

ACTIVATION = 432


def restore(node, backup, name):
    """Copies a wallet backup into node's wallets directory as `name` and
    loads it; returns the wallet."""
    wallet_dir = os.path.join(node.chaindir, "wallets", name)
    os.makedirs(wallet_dir)
    shutil.copy(backup, os.path.join(wallet_dir, "wallet.dat"))
    node.loadwallet(name)
    return node.wallet(name)


def settle(node, timeout_factor=1.0):
    """Waits (bounded) until the node's wallets have heard of everything the
    node did, including what they offered the pool in turn: a wallet hears
    of another's offer only after it, so the queue of chain events is waited
    for until the pool stops changing."""
    seen = [None]

    def still():
        node.syncwithvalidationinterfacequeue()
        pool = sorted(node.getrawmempool())
        same = pool == seen[0]
        seen[0] = pool
        return same

    wait_until(still, timeout=60 * timeout_factor, interval=0.2, what="node%d's pool to settle" % node.index)


def reversed_hex(text):
    return bytes.fromhex(text)[::-1].hex()


class ChainView:
    """The ids a node's active chain holds since activation, kept up to date
    with as few calls as the chain's changes need."""

    def __init__(self):
        self.hash_at = {}
        # Block hash -> ids of its transactions and extension-block kernels.
        self.ids_of = {}

    def ids(self, node):
        tip = node.getblockcount()
        for height in [h for h in self.hash_at if h > tip]:
            del self.hash_at[height]
        # Blocks below the first height whose hash is unchanged are unchanged.
        for height in range(tip, ACTIVATION - 1, -1):
            block_hash = node.getblockhash(height)
            if self.hash_at.get(height) == block_hash:
                break
            self.hash_at[height] = block_hash
            if block_hash not in self.ids_of:
                block = node.getblock(block_hash, 2)
                ids = {tx["txid"] for tx in block["tx"]}
                ids |= {reversed_hex(k["kernel_id"]) for k in block.get("zode", {}).get("kernels", [])}
                self.ids_of[block_hash] = ids
        return set().union(*(self.ids_of[h] for h in self.hash_at.values()))


class Ledger:
    def __init__(self):
        # Family -> mottlins it held before the first recorded payment.
        self.start = {}
        # (txid, family -> mottlins while the chain or the pool holds it).
        self.payments = []
        self.views = {}
        # Peg-outs to a family the test follows: txid -> (payee, payout).
        self.pegouts = {}

    def pay(self, node, payer, wallet, address, amount, payee, *, pegout=False, subtract_fee=False):
        """`wallet` of family `payer` pays `amount` coins to `address` of
        family `payee` (None: nobody the test follows), the fee taken from
        the amount with `subtract_fee`; the fee is the one the node's memory
        pool charges. Returns the txid."""
        txid = wallet.sendtoaddress(address, amount, "", "", subtract_fee)
        fee = mottlins(node.getmempoolentry(txid)["fees"]["base"])
        assert_true(fee == -mottlins(wallet.gettransaction(txid)["fee"]),
                    "the pool and the paying wallet differ on the fee of %s" % txid)
        value = mottlins(amount)
        paid = value - fee if subtract_fee else value
        held = {payer: -paid - fee}
        if payee is not None:
            held[payee] = held.get(payee, 0) + paid
            if pegout:
                self.pegouts[txid] = (payee, paid)
        self.payments.append((txid, held))
        return txid

    def payouts_to_come(self, family, node):
        """What the peg-outs to the family that wait in `node`'s pool will
        pay out: counted in its balance, no coins yet."""
        pool = set(node.getrawmempool())
        on_chain = self.views.setdefault(node.index, ChainView()).ids(node)
        return sum(paid for txid, (payee, paid) in self.pegouts.items()
                   if payee == family and txid in pool and txid not in on_chain)

    def value(self, family, node):
        """What the family holds as `node` sees the chain and its pool."""
        view = self.views.setdefault(node.index, ChainView())
        on_chain = view.ids(node)
        live = on_chain | set(node.getrawmempool())
        total = self.start[family]
        for txid, held in self.payments:
            if txid in live:
                total += held.get(family, 0)
        return total


def brief(entries):
    """History entries in short, for failure messages."""
    keys = ("category", "type", "amount", "net", "fee", "confirmations", "txid", "vout", "zode_out")
    return [tuple(str(e[k])[:16] for k in keys if k in e) for e in entries]


def live_entries(entries, pool):
    """The history entries of transactions that a block or the pool holds."""
    return [e for e in entries if e["confirmations"] > 0 or (e["confirmations"] == 0 and e["txid"] in pool)]


def check_wallet(what, node, wallet, expected, payouts_to_come=0):
    """The invariant of a wallet on `node` that holds `expected` mottlins:
    "getbalances" answers and trusted + untrusted_pending + immature is
    `expected`; no coin is listed twice and the coins listed add up to the
    spendable part, less `payouts_to_come` (the peg-outs to it in the pool:
    pending, no coins yet); the transparent coins listed are unspent on
    the chain ("scantxoutset"); the history ("listtransactions", the fee once
    per transaction) and the graphical history's records
    ("listwallettransactions") of what the chain and pool hold add up to the
    balance."""
    # The wallet has heard of everything the node did so far (a block left
    # behind returns its transactions to the pool after the tip moved).
    node.syncwithvalidationinterfacequeue()
    mine = wallet.getbalances()["mine"]
    total = sum(mottlins(mine[key]) for key in ("trusted", "untrusted_pending", "immature"))
    context = "%s: %s" % (what, mine)
    assert_true(total == expected, "%s: holds %d, the chain and pool give %d" % (context, total, expected))

    coins = wallet.listunspent(0)
    keys = [(c["txid"], c["vout"]) if "vout" in c else (c["address"], c["amount"]) for c in coins]
    twice = sorted({k for k in keys if keys.count(k) > 1})
    assert_true(not twice, "%s: coins listed twice: %s" % (context, twice))
    spendable = mottlins(mine["trusted"]) + mottlins(mine["untrusted_pending"]) - payouts_to_come
    listed = sum(mottlins(c["amount"]) for c in coins)
    assert_true(listed == spendable, "%s: coins listed add up to %d: %s" % (context, listed, coins))
    transparent = {(c["txid"], c["vout"]) for c in coins if "vout" in c and c["confirmations"] > 0}
    if transparent:
        addresses = sorted({c["address"] for c in coins if "vout" in c})
        scan = node.scantxoutset("start", ["addr(%s)" % address for address in addresses])
        unspent = {(u["txid"], u["vout"]) for u in scan["unspents"]}
        assert_true(transparent <= unspent, "%s: listed coins the chain has spent: %s" % (context, transparent - unspent))

    pool = set(node.getrawmempool())
    entries = live_entries(wallet.listtransactions("*", 100000, 0, True), pool)
    fees = {e["txid"]: mottlins(e["fee"]) for e in entries if e["category"] == "send"}
    history = sum(mottlins(e["amount"]) for e in entries) + sum(fees.values())
    assert_true(history == total, "%s: history adds up to %d: %s" % (context, history, brief(entries)))
    records = live_entries(wallet.listwallettransactions(), pool)
    net = sum(mottlins(r["net"]) for r in records)
    assert_true(net == total, "%s: history records add up to %d: %s" % (context, net, brief(records)))
