#!/usr/bin/env python3
"""Initial block download between two loopback nodes against -reindex of the
same chain (not run by CI).

Node 0 mines a regtest chain (default 2,000 blocks, across extension-block
activation, whose first block needs a peg-in made by the test tool) whose
extension blocks carry transactions (default 2,000, spread over the blocks
after activation): each spends an extension-block coin of the test tool's
seed and pays two new ones, so every transaction brings a kernel, an input,
two outputs with their range proofs, and four signatures. The blocks are
dated two days back, as history is: a node whose tip is less than a day old
has finished its initial download, and from then on writes its block index
and syncs its files at every new tip. Then, `--runs` times (default 3), in
turn:
  1. a fresh node 1 starts, connects to node 0 and downloads the whole
     chain: from its start to its tip equal to node 0's;
  2. node 1 restarts with -reindex, reads the same blocks back from its own
     block files and accepts and connects them again: from its start to the
     same tip;
  3. node 1 restarts with -reindex-chainstate and connects the same blocks
     again (`--no-chainstate` leaves this out).
With `--outside-download`, each run also downloads the same chain into a
fresh node that has left its initial download (-maxtipage far beyond the
age of its genesis block), right after the download that stays in it: such
a node puts each new tip on disk (a synced write of its blocks and index
entries) before anyone is shown it, where one still downloading only
flushes now and then. Blocks connected in one step of chain activation
share that write, and a peer's blocks that wait in its queue one behind the
other are connected in one step; the download outside should cost at most
1.5x the one inside. `--count-syncs` adds one untimed download of each kind under
strace and shows their fdatasync and fsync calls.

The download and -reindex do the same validation work: each block is
checked as it is accepted (header and proof of work, transactions, and the
extension block's range proofs, signatures and stealth sums) and then
connected. The download adds headers-first sync, block requests and the
loopback transfer, and, for a block whose parent is the tip when it arrives,
the connection of its extension block to a scratch copy of the tip's state
before it is stored; -reindex adds reading every block twice from disk and
rebuilding the block index. The download should cost at most 1.5x -reindex;
the medians are compared.

The floor of the download is its proofs and signatures alone: once the
chain is built, its blocks are written to a file, and after each download
bench_sync_floor (src/bench, built with the benchmarks) verifies every
extension block's range proofs and signatures in one fresh process, one
batch of each per block as the node batches them. The download should cost
at most 1.5x that floor; the medians are compared. Beside each download's
time stands the CPU time its follower used until its tip (user and system,
all threads: the download checks proofs ahead on threads of its own), and
the load average before and after the runs is shown. `--perf DIR` records a
profile of each download of the follower (perf record, all threads) in DIR,
with call graphs too given `--perf-call-graph MODE`. `--chain DIR` builds node
0's chain in DIR and keeps it there, or reuses the one an earlier run built
there. `--baseline-bindir DIR` also downloads the same chain with the
programs of DIR in every run, right before the download under test (the two
interleaved, so that both see the same load), and compares their medians.

-reindex-chainstate is no baseline for the download: it connects the stored
blocks again but does not repeat the checks made when they arrived, so the
extension blocks' range proofs and signatures, verified before each block
was stored, are not verified again. Its time is shown for what those checks
cost.

All times include a process start. All runs leave out the block-index
consistency check that regtest enables by default ("-checkblockindex", off
on the other networks): it walks the whole block index, costing time that
grows with the chain, and the download path calls it several times per
block where the replays call it once per batch of blocks, so it would
measure the check rather than the sync. `--consistency-checks` keeps it.
Use a release build on a quiet machine:

    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQRV_BUILD_TESTS=ON
    cmake --build build/release --target quorvalentond zode_tx_tool bench_sync_floor
    contrib/bench_sync.py [--bindir build/release/src] [--blocks 2000] [--zode-txs 2000] [--runs 3]

The test tool makes each extension-block transaction in a process of its
own, about a quarter of a second, `--jobs` (default 3) at a time: 10,000 of
them take some 20 minutes.
"""

import argparse
import collections
import concurrent.futures
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "test", "functional"))

from test_framework.node import TestNode  # noqa: E402
from test_framework.util import wait_until  # noqa: E402
from test_framework.zode import COIN, TestKey, ZodeTool, activate_zode  # noqa: E402

# What the activation peg-in moves into the extension block, and what each
# transaction's kernel pays.
PEGIN = 1000000 * COIN
FEE = 10000
# How old the chain's blocks are: older than the tip age below which a node
# has finished its initial download (24 hours).
HISTORY_AGE = 2 * 24 * 3600
# A tip age no block of the test chain reaches, the genesis block's
# included: a node given it leaves its initial download at once.
OUTSIDE_DOWNLOAD = ["-maxtipage=%d" % (100 * 365 * 24 * 3600)]
# A tip age every block exceeds: the node stays in its initial download.
INSIDE_DOWNLOAD = ["-maxtipage=1"]


class ProfiledNode(TestNode):
    """A node whose first start (the download) runs under perf record (all
    threads, CPU-clock samples), its profile written to `profile`; later
    starts (the replays) run bare."""

    def __init__(self, *args, profile, call_graph=None, **kwargs):
        super().__init__(*args, **kwargs)
        self.profile = profile
        self.call_graph = call_graph
        self.profiled = False

    def args(self, extra_args=None):
        if self.profiled:
            return super().args(extra_args)
        self.profiled = True
        perf = ["perf", "record", "-q", "-F", "999", "-e", "cpu-clock", "-o", self.profile]
        if self.call_graph:
            perf.append("--call-graph=" + self.call_graph)
        return perf + super().args(extra_args)


def floor_seconds(tool, blocks_file):
    """The floor tool's wall seconds over the blocks file, and its line."""
    done = subprocess.run([tool, blocks_file], check=True, stdout=subprocess.PIPE, universal_newlines=True)
    line = done.stdout.strip()
    fields = dict(field.split("=", 1) for field in line.split())
    return float(fields["floor_s"]), line


class TracedNode(TestNode):
    """A node run under strace, counting its calls of fdatasync and fsync
    (all threads) into `trace`."""

    def __init__(self, *args, trace, **kwargs):
        super().__init__(*args, **kwargs)
        self.trace = trace

    def args(self, extra_args=None):
        return (["strace", "-f", "-c", "-e", "trace=fdatasync,fsync", "-o", self.trace] +
                super().args(extra_args))


def sync_calls(trace):
    """{call: count} from an strace -c summary."""
    calls = {}
    with open(trace, encoding="utf8") as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 5 and fields[-1] in ("fdatasync", "fsync") and fields[3].isdigit():
                calls[fields[-1]] = int(fields[3])
    return calls


def cpu_seconds(node):
    """The CPU seconds (user and system, all threads) that `node`'s program
    has used so far; under perf, those of the program perf runs."""
    pid = node.process.pid
    with open("/proc/%d/comm" % pid, encoding="utf8") as f:
        if f.read().strip() == "perf":
            with open("/proc/%d/task/%d/children" % (pid, pid), encoding="utf8") as children:
                pid = int(children.read().split()[0])
    with open("/proc/%d/stat" % pid, encoding="utf8") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wait_for_tip(node, tip, timeout):
    """Waits until `node`'s best block is `tip`."""
    wait_until(lambda: node.getbestblockhash() == tip, timeout=timeout, interval=0.02, what="the tip")


def build_chain(node, key, tool, blocks, zode_txs, jobs):
    """Mines a fresh regtest node to `blocks` blocks (at least just past
    extension-block activation), every block paying `key`, the extension
    blocks after the first carrying `zode_txs` transactions between them,
    as evenly as the coins allow: each spends the oldest unspent coin of the
    tool's seed and pays half of it to another address of the seed, the rest
    less the fee coming back as change, so the coins double with every
    block until there are enough. The node's clock stands HISTORY_AGE back
    while it mines. Returns the number of transactions mined."""
    node.setmocktime(int(time.time()) - HISTORY_AGE)
    activation = activate_zode(node, key, tool, amount=PEGIN)
    seed = activation["seed"]
    coins = collections.deque([activation["pegin_coin"]])

    def send(coin):
        amount = json.loads(coin)["amount"]
        lines = tool("-seed=" + seed, "-fee=%d" % FEE, "-zodecoin=" + coin, "-amount=%d" % (amount // 2),
                     "-index=2", "send")
        return lines[0], lines[1:]

    made = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        while node.getblockcount() < blocks:
            left = blocks - node.getblockcount()
            if made == zode_txs:
                node.generatetoaddress(min(left, 1000), key.address)
                continue
            count = min(len(coins), -(-(zode_txs - made) // left))
            spent = [coins.popleft() for _ in range(count)]
            for raw, created in pool.map(send, spent):
                node.sendrawtransaction(raw, 0)
                coins.extend(created)
            made += count
            node.generatetoaddress(1, key.address)
    node.setmocktime(0)
    return made


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bindir", default=os.path.join(HERE, "..", "build", "release", "src"))
    parser.add_argument("--blocks", type=int, default=2000)
    parser.add_argument("--zode-txs", type=int, default=2000,
                        help="extension-block transactions to spread over the blocks after activation")
    parser.add_argument("--jobs", type=int, default=3, help="test tool processes at a time while building the chain")
    parser.add_argument("--runs", type=int, default=3, help="downloads and replays to take the medians of")
    parser.add_argument("--no-chainstate", action="store_true", help="leave out the -reindex-chainstate replay")
    parser.add_argument("--consistency-checks", action="store_true",
                        help="keep regtest's block-index consistency check in every run")
    parser.add_argument("--timeout", type=float, default=1800, help="longest wait for any run, in seconds")
    parser.add_argument("--keep", action="store_true", help="keep the data directories")
    parser.add_argument("--outside-download", action="store_true",
                        help="also download into a node that has left its initial download, in every run")
    parser.add_argument("--floor-tool", default=None,
                        help="the floor program (default: bench/bench_sync_floor beside --bindir)")
    parser.add_argument("--perf", default=None, metavar="DIR",
                        help="record a profile of each download (perf record) into DIR")
    parser.add_argument("--perf-call-graph", default=None, metavar="MODE",
                        help="with --perf: record call graphs too (perf record --call-graph=MODE: fp, dwarf, lbr)")
    parser.add_argument("--chain", default=None, metavar="DIR",
                        help="node 0's chain in DIR: built there and kept when DIR holds none, else reused "
                             "(--blocks and --zode-txs then play no part)")
    parser.add_argument("--baseline-bindir", default=None, metavar="DIR",
                        help="also download with the programs of DIR in every run, before the one under test")
    parser.add_argument("--count-syncs", action="store_true",
                        help="with --outside-download: count the sync calls of one download of each kind (strace)")
    options = parser.parse_args()
    if options.runs < 1:
        parser.error("--runs must be at least 1")
    if options.zode_txs < 0 or options.jobs < 1:
        parser.error("--zode-txs must not be negative and --jobs must be at least 1")

    bindir = os.path.abspath(options.bindir)
    floor_tool = os.path.abspath(options.floor_tool or os.path.join(bindir, "bench", "bench_sync_floor"))
    if not os.access(floor_tool, os.X_OK):
        parser.error("no floor program at %s (build the target bench_sync_floor)" % floor_tool)
    if options.perf:
        os.makedirs(options.perf, exist_ok=True)
    if options.chain and not os.path.exists(os.path.join(options.chain, "zode_txs.txt")) and \
            os.path.exists(os.path.join(options.chain, "node0")):
        parser.error("%s holds a chain whose building did not finish: remove it" % options.chain)
    tmpdir = tempfile.mkdtemp(prefix="qrv_bench_sync_")
    load_before = " ".join("%.2f" % l for l in os.getloadavg())
    follower_args = [] if options.consistency_checks else ["-checkblockindex=0"]
    # Node 0 serves the chain as a node that is up to date: a tip of
    # HISTORY_AGE must not make it think it is still downloading itself (such
    # a node answers no request for headers).
    chain_dir = os.path.abspath(options.chain) if options.chain else tmpdir
    made_file = os.path.join(chain_dir, "zode_txs.txt")
    reuse = options.chain is not None and os.path.exists(made_file)
    source = TestNode(0, chain_dir, bindir, extra_args=["-maxtipage=%d" % (2 * HISTORY_AGE)])
    follower = None
    replays = [("-reindex", "-reindex of the same blocks:")]
    if not options.no_chainstate:
        replays.append(("-reindex-chainstate", "-reindex-chainstate (no checks again):"))
    downloads = []
    baseline = []
    cpu = {"download": [], "baseline": []}
    floors = []
    floor_line = ""
    outside = []
    syncs = {}
    times = {option: [] for option, _ in replays}

    def download(args, node_class=TestNode, node_bindir=bindir, cpu_times=None, **kwargs):
        """A fresh follower (nothing of the last one left) with `args`
        downloads the whole chain; the seconds from its start to its tip
        equal to node 0's, the follower then stopped. The CPU seconds the
        follower used until then go to `cpu_times`."""
        nonlocal follower
        if follower is not None:
            shutil.rmtree(follower.datadir)
        follower = node_class(1, tmpdir, node_bindir, extra_args=follower_args + args, **kwargs)
        started = time.monotonic()
        follower.start()
        follower.addnode(source.p2p_address, "onetry")
        wait_for_tip(follower, tip, options.timeout)
        took = time.monotonic() - started
        if cpu_times is not None:
            cpu_times.append(cpu_seconds(follower))
        follower.stop()
        return took

    try:
        source.start()
        key = TestKey(source, "bench_sync key")
        started = time.monotonic()
        if reuse:
            with open(made_file, encoding="utf8") as f:
                zode_txs = int(f.read())
        else:
            zode_txs = build_chain(source, key, ZodeTool(bindir), options.blocks, options.zode_txs, options.jobs)
            if options.chain:
                with open(made_file, "w", encoding="utf8") as f:
                    f.write("%d\n" % zode_txs)
        built = time.monotonic() - started
        blocks = source.getblockcount()
        tip = source.getbestblockhash()
        blocks_file = os.path.join(tmpdir, "blocks.hex")
        with open(blocks_file, "w", encoding="utf8") as f:
            for height in range(blocks + 1):
                f.write(source.getblock(source.getblockhash(height), 0) + "\n")

        if options.outside_download and options.count_syncs:
            for name, args in (("inside", INSIDE_DOWNLOAD), ("outside", OUTSIDE_DOWNLOAD)):
                trace = os.path.join(tmpdir, "syncs_%s.txt" % name)
                download(args, TracedNode, trace=trace)
                syncs[name] = sync_calls(trace)

        for run in range(options.runs):
            inside_args = INSIDE_DOWNLOAD if options.outside_download else []
            if options.baseline_bindir:
                base_kwargs = {"node_bindir": os.path.abspath(options.baseline_bindir), "cpu_times": cpu["baseline"]}
                if options.perf:
                    base_kwargs.update(node_class=ProfiledNode, call_graph=options.perf_call_graph, profile=os.path.join(
                        os.path.abspath(options.perf), "baseline_%d.data" % run))
                baseline.append(download(inside_args, **base_kwargs))
            if options.perf:
                profile = os.path.join(os.path.abspath(options.perf), "download_%d.data" % run)
                downloads.append(download(inside_args, ProfiledNode, profile=profile,
                                          call_graph=options.perf_call_graph, cpu_times=cpu["download"]))
            else:
                downloads.append(download(inside_args, cpu_times=cpu["download"]))
            floor, floor_line = floor_seconds(floor_tool, blocks_file)
            floors.append(floor)
            if options.outside_download:
                outside.append(download(OUTSIDE_DOWNLOAD))

            for option, _ in replays:
                started = time.monotonic()
                follower.start([option])
                wait_for_tip(follower, tip, options.timeout)
                times[option].append(time.monotonic() - started)
                follower.stop()
        source.stop()
    finally:
        for node in (source, follower):
            if node is not None and node.running():
                node.stop()
        if not options.keep:
            shutil.rmtree(tmpdir, ignore_errors=True)

    def runs(values):
        return ", ".join("%.3f" % t for t in values)

    download = statistics.median(downloads)
    reindex = statistics.median(times["-reindex"])
    ratio = download / reindex
    checks = "with" if options.consistency_checks else "without"
    print("%d blocks with %d extension-block transactions (made in %.0f s), %s the block-index consistency check, "
          "median of %d runs:" % (blocks, zode_txs, built, checks, options.runs))
    print("%-40s %8.3f s  (%s)" % ("initial download from a loopback peer:", download, runs(downloads)))
    for option, label in replays:
        print("%-40s %8.3f s  (%s)" % (label, statistics.median(times[option]), runs(times[option])))
    print("ratio of the download to -reindex: %.2fx (target: at most 1.5x)" % ratio)
    print("%-40s %8.3f s  (%s)" % ("    its CPU time, all threads:", statistics.median(cpu["download"]),
                                   runs(cpu["download"])))
    floor = statistics.median(floors)
    print("%-40s %8.3f s  (%s)" % ("its proofs and signatures alone:", floor, runs(floors)))
    print("    %s" % floor_line)
    print("load average before and after the runs: %s; %s" % (load_before, " ".join("%.2f" % l for l in os.getloadavg())))
    floor_ratio = download / floor
    print("ratio of the download to its proofs and signatures alone: %.2fx (target: at most 1.5x)" % floor_ratio)
    ok = ratio <= 1.5 and floor_ratio <= 1.5
    if baseline:
        print("%-40s %8.3f s  (%s)" % ("the download with the baseline programs:", statistics.median(baseline),
                                       runs(baseline)))
        print("%-40s %8.3f s  (%s)" % ("    its CPU time, all threads:", statistics.median(cpu["baseline"]),
                                       runs(cpu["baseline"])))
        print("ratio of the baseline's download to its proofs and signatures alone: %.2fx; "
              "the download under test takes %.2fx the baseline's time (range of the rounds' ratios %.2f-%.2f)" %
              (statistics.median(baseline) / floor, download / statistics.median(baseline),
               min(d / b for d, b in zip(downloads, baseline)), max(d / b for d, b in zip(downloads, baseline))))
    if options.outside_download:
        outside_ratio = statistics.median(outside) / download
        print("%-40s %8.3f s  (%s)" % ("download outside initial download:", statistics.median(outside), runs(outside)))
        print("ratio of the download outside initial download to inside it: %.2fx (target: at most 1.5x)" %
              outside_ratio)
        for name, calls in sorted(syncs.items()):
            print("sync calls of a download %s initial download: %s" %
                  (name, ", ".join("%s %d" % item for item in sorted(calls.items())) or "none"))
        ok = ok and outside_ratio <= 1.5
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
