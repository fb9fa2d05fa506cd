#!/usr/bin/env python3
"""A seeded random walk of two or three nodes and their wallets through
the chain going back and forth, checked after every step.

Each node holds the first wallet of a family (w0, w1, w2); backups of a
family's wallet restored on another node join the family (the same keys,
so the same coins). The steps, drawn from the seed: transparent sends,
sendmany, peg-ins, peg-outs and sends inside the extension block, between
the families or to an outside key (a send the pool refuses is abandoned);
blocks mined on any node; the nodes cut apart, blocks mined on either side
and joined again, which reorganises the shorter side (depth 1 to 12);
invalidateblock of one of the last 12 blocks on every node, blocks mined
on the short chain or not, then reconsiderblock; a node stopped and
started, or killed (SIGKILL), idle or just after a send or a block; a
wallet backed up and the backup restored on another node; a wallet
encrypted, locked and unlocked (a locked wallet must refuse to send).
After a join every node is handed the blocks of the branches it lacks
(submitblock), as a node that saw both would hold them: a node that knows
a branch only by its headers does not fetch it when an invalidation makes
it lead.

After every step, with every wait bounded and on what it checks: each
node is still running (an abort in the node's own pool check names the
step); each side's tips agree; each pool's ancestor and descendant figures
are those of its entries' links (test_framework.walk.check_pool_counts);
each node's ZeroMQ "sequence" notifications, replayed, give its tip and
pool, without a gap in their numbers and with the pool's sequence numbers
rising (test_framework.walk.SequenceFeed); and each wallet holds what the
chain and pool of its node hold of the walk's payments, its coins and
history adding up to its balance (test_framework.wallet_ledger.check_wallet).

--seed and --steps choose the walk (the defaults are the short walk run
with the other tests); a walk that diverges prints the command that walks
it again to the step that diverged, with what was expected and found.
Each step draws from a generator of its own, seeded with the seed and the
step's number, so that a step does the same whatever the node answered
before it (amounts are fractions of what the wallet then holds)."""

import os
import random
import re
import shlex
import sys
import time
import traceback
from decimal import Decimal

from test_framework.framework import NodeTestFramework
from test_framework.rpc import RPCError
from test_framework.util import AssertionFailed, free_port, wait_until
from test_framework.walk import (CONNECTION_ERRORS, Divergence, SequenceFeed, check_pool_counts, check_wallets,
                                 record_payment, still_check, stopped_nodes)
from test_framework.wallet_ledger import ACTIVATION, Ledger, restore, settle
from test_framework.zode import TestKey, ZodeTool, activate_zode, coins, mottlins

DEFAULT_SEED = 1
DEFAULT_STEPS = 36
KEYPOOL = 200
# Keys a family may draw after a backup for the backup to be restored: the
# backup's key pools cover what was drawn since.
KEYS_AFTER_BACKUP = 120
MAX_DEPTH = 12
MAX_COPIES = 2
# What each family gets from w0 at the start, in transparent coins.
FUNDING = [Decimal(1000000), Decimal(2500), Decimal(30000), Decimal(700)]

# Step kinds and their weights.
WEIGHTS = {
    "send": 12, "sendmany": 5, "pegin": 6, "extsend": 10, "pegout": 7, "mine": 14,
    "cut": 3, "join": 5, "reorg": 4, "invalidate": 4, "reconsider": 5,
    "restart": 2, "kill": 3, "backup": 3, "restore": 3, "encrypt": 1, "lock": 2, "unlock": 2,
}
# What a divergence's message says it is, for --keep-going's reports.
DIVERGENCE_KINDS = ("ended with", "history adds up", "history records add up", "coins listed twice",
                    "coins listed add up", "listed coins the chain has spent", "holds", "notifications",
                    "pool figures", "tips of nodes", "the pool charges", "locked wallet")
# Refusals of a send that leave nothing behind (funds, fee, size).
SEND_REFUSALS = (-4, -6, -25, -26)


def fraction(rng, low=1e-9, high=0.5):
    """A share drawn log-uniformly between `low` and `high`."""
    return low * (high / low) ** rng.random()


class ChainWalk(NodeTestFramework):
    def add_options(self, parser):
        parser.add_argument("--seed", type=int, default=DEFAULT_SEED, help="the walk's seed (default %(default)s)")
        parser.add_argument("--steps", type=int, default=DEFAULT_STEPS, help="steps to walk (default %(default)s)")
        parser.add_argument("--nodes", type=int, default=3, choices=(2, 3), help="nodes (default %(default)s)")
        parser.add_argument("--keep-going", action="store_true",
                            help="report every diverging step and walk on (to survey a seed)")
        parser.add_argument("--skip", default="",
                            help="steps not taken, as 3,5-9 (to reduce a divergence to the steps it needs)")
        parser.add_argument("--node-arg", action="append", default=[],
                            help="an option every node gets, such as -debug=mempool (repeatable)")

    def set_test_params(self):
        self.num_nodes = self.options.nodes
        self.zmq_addresses = ["tcp://127.0.0.1:%d" % free_port() for _ in range(self.num_nodes)]
        self.extra_args = [["-keypool=%d" % KEYPOOL, "-whitelist=noban@127.0.0.1",
                            "-zmqpubsequence=" + address, "-zmqpubsequencehwm=100000"] + self.options.node_arg
                           for address in self.zmq_addresses]

    def setup_network(self):
        self.start_nodes()
        self.links = set()
        for a in range(self.num_nodes):
            for b in range(a + 1, self.num_nodes):
                self.link(a, b)

    # -- network -------------------------------------------------------------
    def link(self, a, b):
        self.connect_nodes(a, b)
        self.links.add((a, b))

    def unlink(self, a, b):
        self.disconnect_nodes(a, b)
        self.links.discard((a, b))

    def forget_links(self, index):
        self.links = {(a, b) for a, b in self.links if index not in (a, b)}

    def side(self, index):
        """The nodes `index` reaches, itself included."""
        if self.cut is None:
            return list(range(self.num_nodes))
        return sorted(next(s for s in self.cut if index in s))

    def sides(self):
        return [list(range(self.num_nodes))] if self.cut is None else [sorted(s) for s in self.cut]

    def wanted_links(self, index):
        return [b for b in self.side(index) if b != index]

    def wait_peers(self, index):
        node = self.nodes[index]
        want = len(self.wanted_links(index))
        wait_until(lambda: len([p for p in node.getpeerinfo() if p.get("version", 0)]) == want,
                   timeout=60 * self.factor, what="node%d to have %d peers" % (index, want))

    def sync_sides(self):
        """Each side's nodes reach one tip; every node has heard of all it
        did."""
        for side in self.sides():
            nodes = [self.nodes[i] for i in side]
            try:
                wait_until(lambda: len({n.getbestblockhash() for n in nodes}) == 1, timeout=120 * self.factor,
                           what="the tips of nodes %s to agree" % side)
            except AssertionFailed as e:
                raise Divergence("%s; %s" % (e, "; ".join("node%d at %d %s, its tips %s" % (
                    n.index, n.getblockcount(), n.getbestblockhash()[:8],
                    [(t["height"], t["hash"][:8], t["status"]) for t in n.getchaintips()]) for n in nodes))) from None
        for node in self.nodes:
            settle(node, self.factor)

    # -- wallets -------------------------------------------------------------
    def wallet(self, name):
        return self.nodes[self.wallets[name]["node"]].wallet(name)

    @staticmethod
    def primary(family):
        return "w" + family[1:]

    def loaded_on(self, index):
        return sorted(name for name, w in self.wallets.items() if w["node"] == index)

    def address(self, family, kind):
        """A new address of the family's first wallet (None when it cannot
        give one while locked: its key pool used up, or a stealth address)."""
        try:
            address = self.wallet(self.primary(family)).getnewaddress("", kind)
        except RPCError as e:
            if e.code in (-12, -13):
                return None
            raise
        self.drawn[family] += 1
        return address

    def payee_address(self, rng, payer_family, kind):
        """(family, address) of a payee drawn from the families, or an
        outside key's transparent address (family None; for a stealth
        address the payer's own family instead)."""
        families = sorted(self.drawn)
        if kind == "zode":
            # A locked wallet cannot make a stealth address.
            families = [f for f in families if not self.wallets[self.primary(f)]["locked"] or f == payer_family]
        choice = rng.randrange(len(families) + 1)
        if choice == len(families):
            if kind == "bech32":
                return None, self.outsider.address
            choice = families.index(payer_family)
        family = families[choice]
        address = self.address(family, kind)
        if address is None:
            return (None, self.outsider.address) if kind == "bech32" else (family, None)
        return family, address

    def coins_of(self, name):
        """(transparent, extension-block) coins the wallet can spend, in
        mottlins: confirmed ones, and the change of its own payments that
        wait in the pool."""
        transparent = extension = 0
        own = {txid for txid, _ in self.ledger.payments}
        for coin in self.wallet(name).listunspent(0):
            if coin["confirmations"] < 1 and coin["txid"] not in own:
                continue
            if "vout" in coin:
                transparent += mottlins(coin["amount"])
            else:
                extension += mottlins(coin["amount"])
        return transparent, extension

    def senders(self):
        """Wallets that may send: first wallets, and copies while the nodes
        are not cut apart."""
        return sorted(name for name, w in self.wallets.items() if w["primary"] or self.cut is None)

    def draw_sender(self, rng, nodes=None):
        """A wallet to send from, mostly an unlocked one (a locked one must
        refuse)."""
        senders = [n for n in self.senders() if nodes is None or self.wallets[n]["node"] in nodes]
        unlocked = [n for n in senders if not self.wallets[n]["locked"]]
        if unlocked and rng.random() < 0.85:
            senders = unlocked
        return senders[rng.randrange(len(senders))] if senders else None

    # -- the walk ------------------------------------------------------------
    def run_test(self):
        self.factor = self.options.timeout_factor
        self.seed = self.options.seed
        self.cut = None
        self.cut_height = None
        self.invalid = None
        self.step = 0
        self.divergences = []
        self.reported = set()
        node0 = self.nodes[0]
        self.miners = [TestKey(node0, "wallet_chain_walk miner %d" % i) for i in range(4)]
        self.miner = self.miners[0]
        self.mined = 0
        self.outsider = TestKey(node0, "wallet_chain_walk outsider")
        self.feeds = [SequenceFeed(address, self.factor) for address in self.zmq_addresses]
        try:
            self.set_up()
            self.walk()
        finally:
            for feed in self.feeds:
                feed.close()
        if self.divergences:
            raise AssertionFailed("the walk diverged at steps %s" % ", ".join(str(s) for s in self.divergences))

    def set_up(self):
        self.log("seed %d, %d steps, %d nodes" % (self.seed, self.options.steps, self.num_nodes))
        node0 = self.nodes[0]
        self.wallets = {}
        self.drawn = {}
        self.passphrase = {}
        self.backups = []
        for index in range(self.num_nodes):
            family = "F%d" % index
            name = self.primary(family)
            self.nodes[index].createwallet(name)
            self.wallets[name] = {"family": family, "node": index, "primary": True, "encrypted": False,
                                  "locked": False, "step": 0}
            self.drawn[family] = 0
        w0 = self.wallet("w0")
        activate_zode(node0, self.miner, ZodeTool(self.bindir, self.factor), seed="wallet_chain_walk",
                      change=w0.getnewaddress("", "bech32"))
        # Transparent coins for each family, w0's own among them.
        outputs = {}
        for family in sorted(self.drawn):
            for amount in FUNDING:
                outputs[self.address(family, "bech32")] = amount
        w0.sendmany("", outputs)
        self.mine(0, 1)
        self.sync_sides()
        self.ledger = Ledger()
        for family in sorted(self.drawn):
            addresses = sorted({c["address"] for c in self.wallet(self.primary(family)).listunspent(1)})
            scan = node0.scantxoutset("start", ["addr(%s)" % a for a in addresses])
            self.ledger.start[family] = mottlins(scan["total_amount"])
        for index, feed in enumerate(self.feeds):
            feed.resync(self.nodes[index])
        self.check_all("the set-up")

    def skipped(self):
        """The step numbers --skip names."""
        steps = set()
        for part in filter(None, self.options.skip.split(",")):
            first, _, last = part.partition("-")
            steps.update(range(int(first), int(last or first) + 1))
        return steps

    def walk(self):
        skipped = self.skipped()
        for step in range(1, self.options.steps + 1):
            if step in skipped:
                continue
            self.step = step
            rng = random.Random("%d/%d" % (self.seed, step))
            kind = self.draw_kind(rng)
            started = time.monotonic()
            what = "step %d (%s)" % (step, kind)
            try:
                for feed in self.feeds:
                    feed.settled()
                detail = getattr(self, "step_" + kind)(rng)
                what = "step %d (%s: %s)" % (step, kind, detail)
                self.sync_sides()
                self.check_all(what)
            except (AssertionFailed, RPCError) + CONNECTION_ERRORS as e:
                self.diverged(what, e)
                if not self.options.keep_going:
                    raise AssertionFailed("the walk diverged at %s" % what) from None
                self.recover()
            self.log("%s, %.1f s" % (what, time.monotonic() - started))

    def draw_kind(self, rng):
        kinds = [kind for kind in sorted(WEIGHTS) if self.applicable(kind)]
        return rng.choices(kinds, weights=[WEIGHTS[k] for k in kinds])[0]

    def applicable(self, kind):
        if kind in ("cut", "reorg"):
            return self.cut is None and self.invalid is None
        if kind == "join":
            return self.cut is not None
        if kind == "invalidate":
            return self.cut is None and self.invalid is None and self.nodes[0].getblockcount() > ACTIVATION + 4
        if kind == "reconsider":
            return self.invalid is not None
        if kind == "restore":
            return bool(self.restorable())
        if kind == "encrypt":
            return any(w["primary"] and not w["encrypted"] for w in self.wallets.values())
        if kind == "lock":
            return any(w["encrypted"] and not w["locked"] for w in self.wallets.values())
        if kind == "unlock":
            return any(w["encrypted"] and w["locked"] for w in self.wallets.values())
        return True

    def diverged(self, what, error):
        """Reports a divergence: the step, what was expected and found, and
        the command that walks to it again."""
        if isinstance(error, (AssertionFailed, RPCError)):
            message = str(error)
        else:
            traceback.print_exc()
            message = repr(error)
        self.divergences.append(self.step)
        # With --keep-going a divergence that lasts (a history off until the
        # wallet is rescanned) is reported in full once.
        kind = next((k for k in DIVERGENCE_KINDS if k in message), "other")
        who = re.search(r"wallet (\S+) on node\d|node(\d) ended|notifications at (\S+)", message)
        key = (kind, who.group(0) if who else "")
        if key in self.reported:
            print("DIVERGED again at %s: %s, %s" % (what, kind, key[1]), flush=True)
            return
        self.reported.add(key)
        script = os.path.relpath(os.path.abspath(sys.argv[0]))
        command = "QRV_BINDIR=%s QRV_TEST_TOOLS=%s python3 %s --seed %d --steps %d%s%s" % (
            shlex.quote(self.bindir), shlex.quote(os.environ.get("QRV_TEST_TOOLS", "")), script, self.seed,
            self.step, "" if self.num_nodes == 3 else " --nodes %d" % self.num_nodes,
            " --skip " + self.options.skip if self.options.skip else "")
        print("DIVERGED at %s: %s" % (what, message), flush=True)
        for line in stopped_nodes(self.nodes):
            print("  " + line, flush=True)
        print("REPRODUCE: " + command, flush=True)

    def recover(self):
        """After a divergence with --keep-going: nodes that ended are
        started again, without their pool file (which would bring the same
        abort back), a node that ends meanwhile in the next round; every
        feed then takes its node as it is."""
        for _ in range(2 * self.num_nodes):
            try:
                for index, node in enumerate(self.nodes):
                    if node.process is not None and node.process.poll() is not None:
                        node.wait_until_stopped(expected_ret=None)
                        node.faults.clear()
                        self.forget_links(index)
                        self.start_again(index, ["-persistmempool=0"])
                self.sync_sides()
                for index, feed in enumerate(self.feeds):
                    feed.resync(self.nodes[index])
                return
            except CONNECTION_ERRORS + (AssertionFailed,):
                wait_until(lambda: stopped_nodes(self.nodes), timeout=60 * self.factor,
                           what="a node to end (the nodes could not be joined)")
        raise AssertionFailed("the nodes could not be started again after step %d" % self.step)

    # -- checks --------------------------------------------------------------
    def check_all(self, what):
        stopped = stopped_nodes(self.nodes)
        if stopped:
            raise Divergence("; ".join(stopped))
        for index, node in enumerate(self.nodes):
            self.feeds[index].check(node, what)
            still_check(node, lambda: check_pool_counts(node, what), self.factor)
        for index, node in enumerate(self.nodes):
            wallets = [(name, self.wallets[name]["family"]) for name in self.loaded_on(index)]
            check_wallets(node, self.ledger, wallets, what, self.factor)

    # -- payments ------------------------------------------------------------
    def pay(self, name, send, outputs, kind, subtract_fee=False):
        """Runs `send()`, the wallet's RPC call that returns the txid. A
        locked wallet must refuse. What the pool refuses the wallet
        abandons (no payment); what it takes enters the ledger. Returns a
        description."""
        w = self.wallets[name]
        node = self.nodes[w["node"]]
        wallet = self.wallet(name)
        if w["locked"]:
            try:
                txid = send()
            except RPCError as e:
                if e.code != -13:
                    raise
                return "%s refused by locked %s" % (kind, name)
            raise Divergence("locked wallet %s sent %s" % (name, txid))
        try:
            txid = send()
        except RPCError as e:
            if e.code in SEND_REFUSALS:
                return "%s of %s not made: %s" % (kind, name, e.message)
            raise
        if txid not in node.getrawmempool():
            wallet.abandontransaction(txid)
            return "%s %s of %s refused by the pool, abandoned" % (kind, txid[:8], name)
        tx = node.decoderawtransaction(wallet.gettransaction(txid)["hex"])
        pegout = any(k["pegout"] for k in tx.get("vkern", []))
        pegin = any(o["scriptPubKey"]["type"] == "witness_zode_pegin" for o in tx["vout"] if not o["iszode"])
        fee = record_payment(self.ledger, node, wallet, txid, w["family"],
                             [(payee, paid, pegout) for payee, paid in outputs], subtract_fee)
        shape = "peg-out" if pegout else "peg-in" if pegin else kind
        return "%s %s of %s paying %s, fee %s%s" % (
            shape, txid[:8], name, ", ".join("%s %s" % (payee or "outside", coins(paid)) for payee, paid in outputs),
            coins(fee), " from the amount" if subtract_fee else "")

    @staticmethod
    def amount(rng, available, low=1e-9, high=0.5):
        """A share of `available` mottlins (drawn log-uniformly, the least
        a hundredth of a coin) in whole hundredths of a coin; None when
        there is too little."""
        share = fraction(rng, max(low, 1000000 / max(available, 1)), high)
        value = int(available * share) // 1000000 * 1000000
        return value if 1000000 <= value < available else None

    def step_send(self, rng, nodes=None):
        name = self.draw_sender(rng, nodes)
        if name is None:
            return "no wallet to send from"
        subtract = rng.random() < 0.2
        transparent, extension = self.coins_of(name)
        amount = self.amount(rng, transparent or extension)
        family, address = self.payee_address(rng, self.wallets[name]["family"], "bech32")
        if amount is None:
            return "%s has nothing to send" % name
        wallet = self.wallet(name)
        return self.pay(name, lambda: wallet.sendtoaddress(address, coins(amount), "", "", subtract),
                        [(family, amount)], "send", subtract)

    def step_sendmany(self, rng):
        name = self.draw_sender(rng)
        transparent, extension = self.coins_of(name)
        count = rng.randrange(2, 5)
        draws = [(self.amount(rng, transparent or extension, high=0.4 / count),
                  self.payee_address(rng, self.wallets[name]["family"], "bech32")) for _ in range(count)]
        outputs = {}
        paid = []
        for amount, (family, address) in draws:
            if amount is not None and address not in outputs:
                outputs[address] = coins(amount)
                paid.append((family, amount))
        if len(outputs) < 2:
            return "%s has too little for several payees" % name
        wallet = self.wallet(name)
        return self.pay(name, lambda: wallet.sendmany("", outputs), paid, "sendmany")

    def with_transparent_locked(self, name, action):
        """Runs `action()` with the wallet's transparent coins locked: it
        then pays from its extension-block coins."""
        wallet = self.wallet(name)
        listed = {(c["txid"], c["vout"]) for c in wallet.listunspent(0) if "vout" in c}
        locked = [{"txid": txid, "vout": vout} for txid, vout in sorted(listed)]
        if locked:
            wallet.lockunspent(False, locked)
        try:
            return action()
        finally:
            if locked and self.nodes[self.wallets[name]["node"]].running():
                wallet.lockunspent(True)

    def step_extsend(self, rng, nodes=None):
        name = self.draw_sender(rng, nodes)
        if name is None:
            return "no wallet to send from"
        _, extension = self.coins_of(name)
        amount = self.amount(rng, extension, high=0.6)
        family, address = self.payee_address(rng, self.wallets[name]["family"], "zode")
        if address is None:
            return "%s has no stealth address to pay" % family
        if amount is None:
            return "%s has nothing to send inside the extension block" % name
        wallet = self.wallet(name)
        return self.with_transparent_locked(name, lambda: self.pay(
            name, lambda: wallet.sendtoaddress(address, coins(amount)), [(family, amount)], "extension send"))

    def step_pegout(self, rng):
        name = self.draw_sender(rng)
        _, extension = self.coins_of(name)
        amount = self.amount(rng, extension, high=0.6)
        family, address = self.payee_address(rng, self.wallets[name]["family"], "bech32")
        if amount is None:
            return "%s has nothing to peg out" % name
        wallet = self.wallet(name)
        return self.with_transparent_locked(name, lambda: self.pay(
            name, lambda: wallet.sendtoaddress(address, coins(amount)), [(family, amount)], "peg-out"))

    def step_pegin(self, rng):
        name = self.draw_sender(rng)
        transparent, extension = self.coins_of(name)
        family, address = self.payee_address(rng, self.wallets[name]["family"], "zode")
        # More than the extension-block coins hold: transparent coins pay.
        amount = (extension + int(transparent * rng.uniform(0.05, 0.9))) // 1000000 * 1000000
        if address is None:
            return "%s has no stealth address to pay" % family
        if transparent < 100000000 or amount <= extension:
            return "%s has no transparent coins to peg in" % name
        wallet = self.wallet(name)
        return self.pay(name, lambda: wallet.sendtoaddress(address, coins(amount)), [(family, amount)], "peg-in")

    # -- blocks --------------------------------------------------------------
    def mine(self, index, count):
        """Blocks on node `index`, each call to the next of the miner keys:
        a block mined again where one was left would otherwise be the very
        block left (the same transactions in the same second), which the
        node refuses as invalid."""
        self.mined += 1
        key = self.miners[self.mined % len(self.miners)]
        return self.nodes[index].generatetoaddress(count, key.address)

    def step_mine(self, rng):
        index = rng.randrange(self.num_nodes)
        count = rng.choice((1, 1, 1, 2, 3))
        if self.cut is not None:
            count = min(count, MAX_DEPTH - (self.nodes[index].getblockcount() - self.cut_height))
            if count <= 0:
                return "node%d's side has %d blocks since the cut" % (index, MAX_DEPTH)
        self.mine(index, count)
        return "%d block(s) on node%d" % (count, index)

    def draw_split(self, rng):
        """Two sides: one node alone, the others together."""
        alone = rng.randrange(self.num_nodes)
        return {alone}, set(range(self.num_nodes)) - {alone}

    def apply_cut(self, split):
        self.cut = split
        self.cut_height = self.nodes[0].getblockcount()
        for a, b in sorted(self.links):
            if (a in split[0]) != (b in split[0]):
                self.unlink(a, b)
        for index in range(self.num_nodes):
            self.wait_peers(index)

    def apply_join(self, rng):
        """Joins the sides, one of them first made longer when both are as
        long (equal work would keep each on its own). Returns (the blocks
        the shorter side leaves, the nodes of the longer)."""
        a, b = sorted(self.cut, key=min)
        ha, hb = (self.nodes[min(s)].getblockcount() for s in (a, b))
        if ha == hb and self.nodes[min(a)].getbestblockhash() != self.nodes[min(b)].getbestblockhash():
            self.mine(min(rng.choice((a, b))), 1)
            self.sync_sides()
            ha, hb = (self.nodes[min(s)].getblockcount() for s in (a, b))
        winner, loser = (a, b) if ha > hb else (b, a)
        left = self.nodes[min(loser)].getblockcount() - self.cut_height
        self.cut = None
        for x in sorted(a):
            for y in sorted(b):
                self.link(min(x, y), max(x, y))
        for index in range(self.num_nodes):
            self.wait_peers(index)
        self.sync_sides()
        # Every node holds both branches, as a node that saw both would.
        self.share_blocks(range(self.num_nodes))
        return left, sorted(winner)

    def step_cut(self, rng):
        split = self.draw_split(rng)
        self.apply_cut(split)
        return "nodes %s and %s cut apart" % tuple(sorted(s) for s in sorted(split, key=min))

    def step_join(self, rng):
        left, winner = self.apply_join(rng)
        return "joined: the side of nodes %s stays, the other leaves %d block(s)" % (winner, left)

    def step_reorg(self, rng):
        depth = rng.randint(1, MAX_DEPTH)
        loser, winner = self.draw_split(rng)
        self.apply_cut((loser, winner))
        # A payment on each side first, so that both branches hold some.
        done = []
        for side in (loser, winner):
            if rng.random() < 0.5:
                done.append(self.step_extsend(rng, side))
            else:
                done.append(self.step_send(rng, side))
        self.mine(min(loser), depth)
        self.mine(min(winner), depth + rng.randint(1, 2))
        self.sync_sides()
        left, stays = self.apply_join(rng)
        return "nodes %s leave %d block(s) for the branch of nodes %s (%s)" % (
            sorted(loser), left, stays, "; ".join(done))

    def step_invalidate(self, rng):
        node0 = self.nodes[0]
        tip = node0.getblockcount()
        depth = rng.randint(1, min(MAX_DEPTH, tip - ACTIVATION - 3))
        block = node0.getblockhash(tip - depth + 1)
        order = list(range(self.num_nodes))
        rng.shuffle(order)
        for index in order:
            self.nodes[index].invalidateblock(block)
        self.invalid = block
        return "nodes %s leave the last %d block(s), from %s%s" % (order, depth, block[:8], self.one_tip(order))

    def share_blocks(self, nodes):
        """Hands each node the blocks of the others' branches that it holds
        only as headers or not at all (submitblock): a node that holds only
        the headers of a branch does not fetch its blocks when it comes to
        lead (walk-findings W4), and one that lacks them cannot choose it.
        Returns the number of blocks handed over."""
        handed = 0
        for a in nodes:
            for tip in self.nodes[a].getchaintips():
                if tip["status"] not in ("active", "valid-fork"):
                    continue
                for b in nodes:
                    missing = []
                    block_hash = tip["hash"]
                    while True:
                        try:
                            self.nodes[b].getblock(block_hash, 0)
                            break
                        except RPCError as e:
                            if e.code not in (-1, -5):
                                raise
                        missing.append(block_hash)
                        block_hash = self.nodes[a].getblockheader(block_hash)["previousblockhash"]
                    for block_hash in reversed(missing):
                        self.nodes[b].submitblock(self.nodes[a].getblock(block_hash, 0))
                        handed += 1
        return handed

    def one_tip(self, order):
        """After the nodes left or took back blocks: when they are not on
        one tip, each is handed the blocks it lacks of the others' branches,
        and if they are still not on one tip (two branches as long keep each
        node on its own), a block on a node of the most work decides."""
        tips = {i: (self.nodes[i].getblockcount(), self.nodes[i].getbestblockhash()) for i in order}
        if len(set(tips.values())) == 1:
            return ""
        handed = self.share_blocks(order)
        tips = {i: (self.nodes[i].getblockcount(), self.nodes[i].getbestblockhash()) for i in order}
        if len(set(tips.values())) == 1:
            return "; nodes on different tips, %d blocks handed over" % handed
        best = max(height for height, _ in tips.values())
        index = next(i for i in order if tips[i][0] == best)
        self.mine(index, 1)
        return "; nodes on %d tips, a block on node%d" % (len(set(tips.values())), index)

    def step_reconsider(self, rng):
        block = self.invalid
        order = list(range(self.num_nodes))
        rng.shuffle(order)
        for index in order:
            self.nodes[index].reconsiderblock(block)
        self.invalid = None
        return "nodes %s take %s back%s" % (order, block[:8], self.one_tip(order))

    # -- processes -----------------------------------------------------------
    def start_again(self, index, extra_args=()):
        node = self.nodes[index]
        node.start(["-wallet=" + name for name in self.loaded_on(index)] + list(extra_args))
        for name in self.loaded_on(index):
            if self.wallets[name]["encrypted"]:
                self.wallets[name]["locked"] = True
        for b in self.wanted_links(index):
            self.link(min(index, b), max(index, b))
        self.wait_peers(index)
        if self.invalid is not None:
            # A block left just before a kill may come back with the node.
            height = node.getblockheader(self.invalid)["height"]
            if node.getblockcount() >= height and node.getblockhash(height) == self.invalid:
                node.invalidateblock(self.invalid)
        self.sync_sides()
        self.feeds[index].resync(node)

    def step_restart(self, rng):
        index = rng.randrange(self.num_nodes)
        self.nodes[index].stop()
        self.forget_links(index)
        self.start_again(index)
        return "node%d restarted" % index

    def step_kill(self, rng):
        index = rng.randrange(self.num_nodes)
        when = rng.choice(("idle", "after a block", "after a send"))
        done = ""
        if when == "after a block":
            self.mine(index, 1)
        elif when == "after a send":
            done = " (%s)" % self.step_extsend(rng, [index])
        self.nodes[index].kill()
        self.forget_links(index)
        self.start_again(index)
        return "node%d killed %s%s" % (index, when, done)

    # -- backups -------------------------------------------------------------
    def step_backup(self, rng):
        names = sorted(self.wallets)
        name = names[rng.randrange(len(names))]
        family = self.wallets[name]["family"]
        path = os.path.join(self.tmpdir, "backup_%d_%s.dat" % (self.step, name))
        self.wallet(name).backupwallet(path)
        self.backups.append({"path": path, "family": family, "drawn": self.drawn[family], "step": self.step,
                             "encrypted": self.wallets[name]["encrypted"]})
        return "%s backed up" % name

    def restorable(self):
        return [b for b in self.backups if self.drawn[b["family"]] - b["drawn"] <= KEYS_AFTER_BACKUP]

    def step_restore(self, rng):
        backups = self.restorable()
        backup = backups[rng.randrange(len(backups))]
        family = backup["family"]
        home = self.wallets[self.primary(family)]["node"]
        others = [i for i in range(self.num_nodes) if i != home]
        index = others[rng.randrange(len(others))]
        copies = sorted((n for n, w in self.wallets.items() if w["family"] == family and not w["primary"]),
                        key=lambda n: self.wallets[n]["step"])
        unloaded = ""
        if len(copies) >= MAX_COPIES:
            gone = copies[0]
            self.nodes[self.wallets[gone]["node"]].unloadwallet(gone)
            del self.wallets[gone]
            unloaded = ", %s unloaded" % gone
        name = "%s_c%d" % (self.primary(family), self.step)
        restore(self.nodes[index], backup["path"], name)
        self.wallets[name] = {"family": family, "node": index, "primary": False, "encrypted": backup["encrypted"],
                              "locked": backup["encrypted"], "step": self.step}
        return "the backup of step %d restored on node%d as %s%s" % (backup["step"], index, name, unloaded)

    # -- encryption ----------------------------------------------------------
    def step_encrypt(self, rng):
        names = sorted(n for n, w in self.wallets.items() if w["primary"] and not w["encrypted"])
        name = names[rng.randrange(len(names))]
        family = self.wallets[name]["family"]
        self.passphrase[family] = "walk passphrase %s" % family
        self.wallet(name).encryptwallet(self.passphrase[family])
        self.wallets[name].update(encrypted=True, locked=True)
        # A new seed: the family's copies and backups know only the old keys.
        gone = sorted(n for n, w in self.wallets.items() if w["family"] == family and not w["primary"])
        for copy in gone:
            self.nodes[self.wallets[copy]["node"]].unloadwallet(copy)
            del self.wallets[copy]
        self.backups = [b for b in self.backups if b["family"] != family]
        return "%s encrypted%s" % (name, ", copies %s unloaded" % gone if gone else "")

    def step_lock(self, rng):
        names = sorted(n for n, w in self.wallets.items() if w["encrypted"] and not w["locked"])
        name = names[rng.randrange(len(names))]
        self.wallet(name).walletlock()
        self.wallets[name]["locked"] = True
        return "%s locked" % name

    def step_unlock(self, rng):
        names = sorted(n for n, w in self.wallets.items() if w["encrypted"] and w["locked"])
        name = names[rng.randrange(len(names))]
        self.wallet(name).walletpassphrase(self.passphrase[self.wallets[name]["family"]], 100000)
        self.wallets[name]["locked"] = False
        return "%s unlocked" % name


if __name__ == "__main__":
    ChainWalk().main()
