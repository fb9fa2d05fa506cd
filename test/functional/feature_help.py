#!/usr/bin/env python3
"""The help and version texts, and the command-line refusals that stop the
node before it does anything."""

import os
import subprocess

from test_framework.framework import NodeTestFramework
from test_framework.util import AssertionFailed, assert_equal, assert_true


class HelpTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1

    def setup_network(self):
        self.add_nodes(self.num_nodes)

    def run(self, *args):
        node = self.nodes[0]
        result = subprocess.run([node.binary, "-datadir=" + node.datadir] + list(args), capture_output=True,
                                text=True, timeout=60 * self.options.timeout_factor)
        return result.returncode, result.stdout, result.stderr

    def run_test(self):
        node = self.nodes[0]

        for flag in ("-?", "-h", "-help", "--help"):
            ret, out, err = self.run(flag)
            assert_equal(ret, 0)
            assert_true(out.startswith("Quorvalenton Core version "), out[:80])
            assert_true("Usage:  quorvalentond [options]" in out)
            assert_true("Connection options:" in out and "  -daemon" in out)
            assert_true("  -dbbatchsize" not in out, "debugging options only with -help-debug")
            assert_equal(err, "")

        ret, out, _ = self.run("-help-debug")
        assert_equal(ret, 0)
        assert_true("  -dbbatchsize" in out and "  -checkblocks=<n>" in out)
        assert_true("  -upnp" not in out, "hidden options are never listed")

        ret, out, err = self.run("-version")
        assert_equal(ret, 0)
        lines = out.splitlines()
        assert_true(lines[0].startswith("Quorvalenton Core version v"), lines[0])
        assert_true(lines[1].startswith("Copyright (C) "), out)
        assert_true("This is experimental software." in out)
        assert_equal(err, "")

        # Help and version start nothing: no data directory files appear.
        assert_true(not os.path.exists(node.chaindir), "help created %s" % node.chaindir)

        self.log("refusals before start-up")
        ret, _, err = self.run("-foo")
        assert_equal(ret, 1)
        assert_true("Error parsing command line arguments: Invalid parameter -foo" in err, err)

        ret, _, err = self.run("-nomempoolreplacement")
        assert_equal(ret, 1)
        assert_true("Negating of -mempoolreplacement is meaningless and therefore forbidden" in err, err)

        ret, _, err = self.run("-regtest", "getblockcount")
        assert_equal(ret, 1)
        assert_true("Command line contains unexpected token 'getblockcount'" in err, err)

        missing = os.path.join(self.tmpdir, "no_such_dir")
        result = subprocess.run([node.binary, "-datadir=" + missing], capture_output=True, text=True,
                                timeout=60 * self.options.timeout_factor)
        assert_equal(result.returncode, 1)
        assert_true('Specified data directory "%s" does not exist.' % missing in result.stderr, result.stderr)

        ret, _, err = self.run("-testnet", "-regtest")
        assert_equal(ret, 1)
        assert_true("Invalid combination of -regtest, -signet, -testnet and -chain. Can use at most one." in err, err)

        with open(os.path.join(node.datadir, "bad.conf"), "w", encoding="utf8") as f:
            f.write("[regtest\n")
        ret, _, err = self.run("-conf=bad.conf")
        assert_equal(ret, 1)
        assert_true("Error reading configuration file: " in err, err)


if __name__ == "__main__":
    HelpTest().main()
