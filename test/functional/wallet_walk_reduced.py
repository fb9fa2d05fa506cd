#!/usr/bin/env python3
"""Divergences of the chain walk (wallet_chain_walk.py) kept as the few
steps of a walk that reproduce each: the walk's seed, how far it goes and
the steps it leaves out (--skip; each step draws from a generator of its
own, so the steps kept do what they did in the whole walk). Each named
walk runs as its own wallet_chain_walk.py process, in a directory of its
own under this script's, and must walk through: what a divergence prints
(the step, what was expected and found) is shown. --case NAME runs the
named ones alone.

- own_spend_left_out_when_the_nodes_switch_branch (seed 20): 1 node0 is
  cut off; 7 w2 pegs in (its change stays in the extension block); 12 the
  nodes join; 13, 14 a block on node2 and one on node0; 18 w2 pays itself
  inside the extension block (P); 19 node0, cut off again, mines 9 blocks
  while nodes 1 and 2 mine 10 or 11, the first holding P, and it takes
  theirs at the join (every node then holds both branches); 23 w2 pegs out
  from P's change (C, waiting in the pool); 25 every node leaves the last 7
  blocks, which makes node0's old branch the longer: every node switches
  to it, and P's block leaves in the switch. C is back in node2's pool
  (the pool takes it) and w2 holds what the chain and pool hold."""

import os
import subprocess
import sys

from test_framework.framework import NodeTestFramework
from test_framework.util import AssertionFailed, assert_true

# (name, seed, steps, steps left out)
REDUCED = [
    ("own_spend_left_out_when_the_nodes_switch_branch", 20, 25, "2-6,8-11,15-17,20-22,24"),
]


class WalletWalkReduced(NodeTestFramework):
    def add_options(self, parser):
        parser.add_argument("--case", action="append", default=[], help="run only this walk (repeatable)")

    def set_test_params(self):
        self.num_nodes = 0

    def run_test(self):
        names = [name for name, _, _, _ in REDUCED]
        unknown = set(self.options.case) - set(names)
        assert_true(not unknown, "no such walk: %s" % sorted(unknown))
        walk = os.path.join(os.path.dirname(os.path.abspath(__file__)), "wallet_chain_walk.py")
        red = []
        for name, seed, steps, skip in REDUCED:
            if self.options.case and name not in self.options.case:
                continue
            self.log("walk %s: seed %d, %d steps, %s left out" % (name, seed, steps, skip))
            command = [sys.executable, walk, "--seed", str(seed), "--steps", str(steps), "--skip", skip,
                       "--bindir", self.bindir, "--timeout-factor", str(self.options.timeout_factor),
                       "--tmpdir", os.path.join(self.tmpdir, name)]
            result = subprocess.run(command, capture_output=True, text=True,
                                    timeout=1200 * self.options.timeout_factor, check=False)
            said = [line for line in result.stdout.splitlines()
                    if line.startswith(("DIVERGED", "REPRODUCE", "  node"))]
            if result.returncode == 0:
                self.log("walk %s: ok" % name)
            else:
                self.log("walk %s: FAILED (status %d): %s" % (name, result.returncode, " / ".join(said) or
                                                             result.stdout[-2000:] + result.stderr[-2000:]))
                red.append(name)
        if red:
            raise AssertionFailed("%d walks diverged: %s" % (len(red), ", ".join(red)))


if __name__ == "__main__":
    WalletWalkReduced().main()
