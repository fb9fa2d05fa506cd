"""What a randomized walk over nodes and wallets checks after every step,
apart from the steps themselves: the payments it makes as the ledger of
test_framework.wallet_ledger counts them, each wallet against that ledger
while its node holds still, and each node's ZeroMQ "sequence"
notifications replayed against the node's own chain and pool.

A check that fails raises Divergence, which says what was expected and
what was found. Every wait is bounded and waits on what it checks; bounds
scale with the timeout factor."""

import http.client
import struct
import time

from .util import AssertionFailed, wait_until
from .wallet_ledger import check_wallet, settle
from .zode import mottlins
from .zmq_util import zmq

# Errors of an RPC call whose node went away (stopped, aborted).
CONNECTION_ERRORS = (OSError, http.client.HTTPException)


class Divergence(AssertionFailed):
    """A node, a wallet or a notification stream that does not show what
    the walk made happen."""


def record_payment(ledger, node, wallet, txid, payer, outputs, subtract_fee=False):
    """Enters into `ledger` a transaction that `wallet` of family `payer`
    made and `node`'s pool holds: `outputs` lists (payee family or None,
    mottlins paid, whether it is a peg-out's payout) per recipient; with
    `subtract_fee` the one recipient pays the fee out of its amount. The
    fee is the pool's, which must be the paying wallet's too. Returns the
    fee."""
    fee = mottlins(node.getmempoolentry(txid)["fees"]["base"])
    wallet_fee = -mottlins(wallet.gettransaction(txid)["fee"])
    if fee != wallet_fee:
        raise Divergence("the pool charges %d for %s, its wallet says %d" % (fee, txid, wallet_fee))
    if subtract_fee:
        assert len(outputs) == 1, "the fee subtracted from one recipient"
        outputs = [(outputs[0][0], outputs[0][1] - fee, outputs[0][2])]
    held = {payer: -fee}
    pegouts = [(payee, paid) for payee, paid, pegout in outputs if pegout and payee is not None]
    assert len(pegouts) <= 1, "one peg-out payee a transaction"
    for payee, paid, _ in outputs:
        held[payer] -= paid
        if payee is not None:
            held[payee] = held.get(payee, 0) + paid
    if pegouts:
        ledger.pegouts[txid] = pegouts[0]
    ledger.payments.append((txid, held))
    return fee


def still_check(node, check, timeout_factor, attempts=5):
    """Runs `check()` while the node holds still: its tip and its pool the
    same before and after (a payment relayed meanwhile would make a sound
    wallet look wrong). A check that fails while the node held still
    raises; one the node moved under is run again."""
    failure = None
    for _ in range(attempts):
        settle(node, timeout_factor)
        before = (node.getbestblockhash(), sorted(node.getrawmempool()))
        try:
            check()
            failure = None
        except Divergence:
            raise
        except AssertionFailed as e:
            failure = e
        if (node.getbestblockhash(), sorted(node.getrawmempool())) == before:
            if failure is not None:
                raise Divergence(str(failure))
            return
    if failure is not None:
        raise Divergence("%s (node%d kept moving during the check)" % (failure, node.index))


def outside_the_pool(node, wallet):
    """What a wallet's unconfirmed transactions that its node's pool lacks
    are: for each, its lock time against the tip and what the pool says of
    it ("testmempoolaccept"). For the report of a divergence."""
    pool = set(node.getrawmempool())
    tip = node.getblockcount()
    found = []
    for entry in wallet.listtransactions("*", 100000, 0, True):
        txid = entry["txid"]
        if entry["confirmations"] != 0 or txid in pool or entry.get("abandoned") or txid in [f[0] for f in found]:
            continue
        raw = wallet.gettransaction(txid)["hex"]
        locktime = node.decoderawtransaction(raw)["locktime"]
        accept = node.testmempoolaccept([raw])[0]
        found.append((txid, "%s: lock time %d, tip %d, the pool %s" % (
            txid[:16], locktime, tip, "takes it" if accept.get("allowed") else "refuses it: %s" % accept.get(
                "reject-reason"))))
    return [text for _, text in found]


def check_wallets(node, ledger, wallets, what, timeout_factor):
    """Each (name, family) of `wallets`, loaded on `node`, holds what the
    ledger gives its family on that node (check_wallet); every wallet is
    checked, and every one that fails reported. A wallet whose balance is
    off is reported with its unconfirmed transactions that the pool
    lacks."""
    def check():
        failures = []
        for name, family in wallets:
            try:
                check_wallet("%s, wallet %s on node%d" % (what, name, node.index), node, node.wallet(name),
                             ledger.value(family, node), ledger.payouts_to_come(family, node))
            except AssertionFailed as e:
                outside = outside_the_pool(node, node.wallet(name)) if "the chain and pool give" in str(e) else []
                failures.append("%s; its unconfirmed transactions outside the pool: %s" % (e, "; ".join(outside))
                                if outside else str(e))
        if failures:
            raise AssertionFailed(" AND ".join(failures))
    still_check(node, check, timeout_factor)


class SequenceFeed:
    """One node's "sequence" notifications, replayed: block connections
    and disconnections against a model of its tip, pool acceptances and
    removals against a model of its pool. The messages of a publisher are
    numbered without gaps; the pool sequence numbers they carry rise; a
    block connects on the tip and the tip disconnects; a transaction enters
    a pool that lacks it and leaves one that holds it; a block takes what it
    confirms out of the pool without a message. Replayed, the messages give
    the node's own tip and pool (check)."""

    def __init__(self, address, timeout_factor):
        self.address = address
        self.timeout_factor = timeout_factor
        self.context = zmq.Context()
        self.socket = self.context.socket(zmq.SUB)
        self.socket.setsockopt(zmq.LINGER, 0)
        self.socket.setsockopt(zmq.RCVHWM, 0)
        self.socket.setsockopt(zmq.SUBSCRIBE, b"sequence")
        self.socket.connect(address)
        self.tip = None
        self.pool = set()
        self.number = None
        self.pool_sequence = 0
        self.floor = 0
        self.fresh = False
        # The last messages, for reports.
        self.seen = []
        self._blocks = {}

    def close(self):
        self.socket.close()
        self.context.term()

    def _block(self, node, block_hash):
        if block_hash not in self._blocks:
            block = node.getblock(block_hash, 2)
            ids = {tx["txid"] for tx in block["tx"]}
            ids |= {bytes.fromhex(k["kernel_id"])[::-1].hex() for k in block.get("zode", {}).get("kernels", [])}
            self._blocks[block_hash] = (block.get("previousblockhash"), ids)
        return self._blocks[block_hash]

    def resync(self, node):
        """Takes the node's tip and pool as they are (after a start, when
        what it published before the subscription took effect is lost);
        messages about what happened before are passed over until the walk
        moves on (settled)."""
        self.drain(node, strict=False)
        pool = node.getrawmempool(False, True)
        self.tip = node.getbestblockhash()
        self.pool = set(pool["txids"])
        self.floor = pool["mempool_sequence"]
        self.pool_sequence = self.floor - 1
        self.number = None
        self.fresh = True

    def settled(self):
        """The walk moves on: every message from now on is checked."""
        self.fresh = False

    def _fail(self, what):
        raise Divergence("node's \"sequence\" notifications at %s: %s; the last ones: %s" % (
            self.address, what, " ".join(self.seen[-24:])))

    def drain(self, node, strict=True):
        """Reads and replays every message that has arrived."""
        while self.socket.poll(0):
            frames = self.socket.recv_multipart()
            if len(frames) != 3 or len(frames[2]) != 4:
                self._fail("a message of %d frames" % len(frames))
            body, number = frames[1], struct.unpack("<I", frames[2])[0]
            if self.number is not None and number != (self.number + 1) % 2**32 and strict:
                self._fail("message %d follows message %d" % (number, self.number))
            self.number = number
            self._apply(node, body, strict and not self.fresh)

    def _apply(self, node, body, strict):
        ident, label = body[:32].hex(), chr(body[32])
        if label in "AR":
            if len(body) != 41:
                self._fail("a %s message of %d bytes" % (label, len(body)))
            sequence = struct.unpack("<Q", body[33:])[0]
            self.seen.append("%s:%s..%d" % (label, ident[:8], sequence))
            if sequence < self.floor:
                return  # from before resync
            self.fresh = False
            if sequence <= self.pool_sequence:
                self._fail("pool sequence %d after %d (%s of %s)" % (sequence, self.pool_sequence, label, ident))
            self.pool_sequence = sequence
            if label == "A":
                if ident in self.pool:
                    self._fail("%s added to a pool that holds it" % ident)
                self.pool.add(ident)
            else:
                if ident not in self.pool:
                    self._fail("%s removed from a pool that lacks it" % ident)
                self.pool.discard(ident)
        elif label in "CD":
            if len(body) != 33:
                self._fail("a %s message of %d bytes" % (label, len(body)))
            self.seen.append("%s:%s" % (label, ident[:8]))
            parent, ids = self._block(node, ident)
            if label == "C":
                if parent != self.tip:
                    if strict:
                        self._fail("block %s connected on %s, the tip was %s" % (ident, parent, self.tip))
                    return
                self.tip = ident
                self.pool -= ids
            else:
                if ident != self.tip:
                    if strict:
                        self._fail("block %s disconnected, the tip was %s" % (ident, self.tip))
                    return
                self.tip = parent
        else:
            self._fail("a message labelled %r" % label)

    def check(self, node, what):
        """The replayed messages give the node's tip and pool (waiting,
        bounded, for messages on their way)."""
        state = {}

        def same():
            self.drain(node)
            pool = node.getrawmempool(False, True)
            state["node"] = (node.getbestblockhash(), set(pool["txids"]), pool["mempool_sequence"])
            tip, txids, sequence = state["node"]
            return tip == self.tip and txids == self.pool and self.pool_sequence < sequence

        try:
            wait_until(same, timeout=30 * self.timeout_factor, interval=0.1, what="the notifications")
        except Divergence:
            raise
        except AssertionFailed:
            tip, txids, sequence = state["node"]
            self._fail("%s: replayed, tip %s and pool %s (last number %d); the node has tip %s and pool %s "
                       "(next number %d)" % (what, self.tip, sorted(self.pool), self.pool_sequence, tip,
                                             sorted(txids), sequence))


def stopped_nodes(nodes):
    """The nodes whose process ended on its own, with what they said."""
    found = []
    for node in nodes:
        if node.process is not None and node.process.poll() is not None:
            status = node.process.returncode
            lines = [line for line in node.stderr_text().splitlines() if line.strip()]
            found.append("node%d ended with status %d: %s" % (node.index, status, " / ".join(lines[-3:])))
    return found


def elapsed_since(start):
    return time.monotonic() - start


def check_pool_counts(node, what):
    """The ancestor and descendant figures of every entry of the node's pool
    ("getrawmempool" verbose) are those of its in-pool ancestors and
    descendants, found through its parents ("depends") and children
    ("spentby"): the pool's own check runs only at some moments (a
    transaction from a peer, a block), this one after every step. Read
    while the pool holds still (still_check)."""
    entries = node.getrawmempool(True)
    problems = []

    def closure(txid, links):
        seen, todo = set(), [txid]
        while todo:
            for other in entries[todo.pop()][links]:
                if other not in entries:
                    problems.append("%s names %s, which the pool lacks" % (txid, other))
                elif other not in seen:
                    seen.add(other)
                    todo.append(other)
        return seen

    for txid, entry in entries.items():
        for direction, links in (("ancestor", "depends"), ("descendant", "spentby")):
            family = closure(txid, links) | {txid}
            want = {
                "count": len(family),
                "size": sum(entries[t]["vsize"] for t in family),
                "zodeweight": sum(entries[t]["zodeweight"] for t in family),
                "fees": sum(mottlins(entries[t]["fees"]["modified"]) for t in family),
            }
            for key, value in want.items():
                found = entry[direction + key]
                if key == "fees":
                    found = mottlins(entry["fees"][direction])
                if found != value:
                    problems.append("%s: %s%s %s, its %d %ss give %s" % (
                        txid, direction, key, found, len(family) - 1, direction, value))
    if problems:
        raise AssertionFailed("%s: node%d's pool figures: %s" % (what, node.index, "; ".join(problems[:8])))
