#!/usr/bin/env python3
"""Wallets at start-up and shutdown: the wallet directory option and its
refusals, the wallets named by -wallet (a repeated or missing one is only a
warning), the "wallet" setting that loads wallets again at the next start, the
unnamed default wallet, the options refused while the wallet is enabled, and
-disablewallet, which leaves the wallet commands unknown."""

import json
import os

from test_framework.framework import NodeTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error, assert_true

RPC_METHOD_NOT_FOUND = -32601


class WalletStartupTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        # Small key pools keep wallet creation quick.
        self.extra_args = [["-keypool=10"]]

    def run_test(self):
        self.node = self.nodes[0]
        self.test_load_on_startup_setting()
        self.test_named_wallets()
        self.test_walletdir()
        self.test_refused_options()
        self.test_disablewallet()
        self.test_default_wallet()

    @property
    def walletdir(self):
        # A new data directory gets its "wallets" directory at once.
        return os.path.join(self.node.chaindir, "wallets")

    def settings(self):
        with open(os.path.join(self.node.chaindir, "settings.json"), encoding="utf8") as f:
            return json.load(f)

    def restart(self, extra_args=None):
        self.node.stop()
        self.node.start(extra_args)

    def test_load_on_startup_setting(self):
        node = self.node
        self.log("the \"wallet\" setting names the wallets loaded at the next start")
        node.createwallet(wallet_name="w1", load_on_startup=True)
        node.createwallet(wallet_name="w 2")
        assert_equal(self.settings().get("wallet"), ["w1"])
        self.restart()
        assert_equal(node.listwallets(), ["w1"])

        node.unloadwallet(wallet_name="w1", load_on_startup=False)
        assert_equal(self.settings().get("wallet"), [])
        self.restart()
        assert_equal(node.listwallets(), [])

    def test_named_wallets(self):
        node = self.node
        self.log("-wallet: a repeated name is ignored, a missing wallet skipped, both with a warning")
        missing = os.path.join(self.walletdir, "nothere")
        with node.assert_debug_log(["init message: Verifying wallet(s)...",
                                    "Warning: Ignoring duplicate -wallet w1.",
                                    "Warning: Skipping -wallet path that doesn't exist. Failed to load database "
                                    "path '%s'. Path does not exist." % missing]):
            self.restart(["-wallet=w1", "-wallet=w 2", "-wallet=w1", "-wallet=nothere"])
        assert_equal(node.listwallets(), ["w1", "w 2"])
        assert_true(not os.path.exists(missing), "a missing wallet was created")
        # Start-up loading is no request to load at the next start.
        assert_equal(self.settings().get("wallet"), [])

        self.log("-wallet naming a file that holds no wallet stops start-up")
        with open(os.path.join(self.walletdir, "junk"), "w", encoding="utf8") as f:
            f.write("not a wallet")
        node.stop()
        node.assert_start_raises_init_error(
            ["-wallet=junk"], "Failed to load database path '%s'. Data is not in recognized format."
            % os.path.join(self.walletdir, "junk"))
        node.start()

    def test_walletdir(self):
        node = self.node
        self.log("-walletdir: missing, a file, relative; a link is replaced by the directory it names")
        node.stop()
        missing = os.path.join(self.tmpdir, "no_such_dir")
        a_file = os.path.join(self.tmpdir, "a_file")
        with open(a_file, "w", encoding="utf8") as f:
            f.write("x")
        real = os.path.join(self.tmpdir, "walletdir")
        os.makedirs(real)
        relative = os.path.relpath(real)
        for value, message in [
            (missing, 'Specified -walletdir "%s" does not exist' % missing),
            (a_file, 'Specified -walletdir "%s" is not a directory' % a_file),
            (relative, 'Specified -walletdir "%s" is a relative path' % relative),
        ]:
            node.assert_start_raises_init_error(["-walletdir=" + value], message)

        link = os.path.join(self.tmpdir, "walletdir_link")
        os.symlink(real, link)
        with node.assert_debug_log(["Using wallet directory %s\n" % os.path.realpath(real)]):
            node.start(["-walletdir=" + link + "/."])
        node.createwallet(wallet_name="elsewhere")
        assert_true(os.path.isfile(os.path.join(real, "elsewhere", "wallet.dat")), "wallet not in -walletdir")
        self.restart(["-walletdir=" + real, "-wallet=elsewhere"])
        assert_equal(node.listwallets(), ["elsewhere"])
        self.restart()

    def test_refused_options(self):
        node = self.node
        self.log("-zapwallettxes (even =0) and -sysperms are refused while the wallet is enabled")
        node.stop()
        for args, message in [
            (["-zapwallettxes=0"], "-zapwallettxes has been removed. If you are attempting to remove a stuck "
                                   "transaction from your wallet, please use abandontransaction instead."),
            (["-zapwallettxes"], "-zapwallettxes has been removed."),
            (["-sysperms"], "-sysperms is not allowed in combination with enabled wallet functionality"),
        ]:
            node.assert_start_raises_init_error(args, message)
        node.start()

    def test_disablewallet(self):
        node = self.node
        self.log("-disablewallet: nothing loads, wallet commands are unknown, refused options pass")
        with node.assert_debug_log(["Wallet disabled!",
                                    "parameter interaction: -disablewallet -> ignoring -wallet=w1"]):
            self.restart(["-disablewallet", "-wallet=w1", "-zapwallettxes=0"])
        assert_raises_rpc_error(RPC_METHOD_NOT_FOUND, "Method not found", node.listwallets)
        assert_raises_rpc_error(RPC_METHOD_NOT_FOUND, "Method not found", node.wallet("w1").getwalletinfo)
        self.restart(["-wallet=w1"])
        assert_equal(node.listwallets(), ["w1"])
        assert_equal(node.wallet("w1").getwalletinfo()["walletname"], "w1")

    def test_default_wallet(self):
        node = self.node
        self.log("without -wallet, an unnamed wallet in the wallet directory is loaded")
        node.createwallet(wallet_name="", load_on_startup=False)
        assert_equal(self.settings().get("wallet"), [])
        # An empty "wallet" list in the settings file names no wallet, on
        # purpose: nothing is loaded.
        self.restart()
        assert_equal(node.listwallets(), [])
        node.stop()
        settings = self.settings()
        del settings["wallet"]
        with open(os.path.join(node.chaindir, "settings.json"), "w", encoding="utf8") as f:
            json.dump(settings, f)
        node.start()
        assert_equal(node.listwallets(), [""])
        # Found, not chosen: the settings file is not told.
        assert_true("wallet" not in self.settings(), "the default wallet was written into the settings file")
        # Named wallets replace it.
        self.restart(["-wallet=w1"])
        assert_equal(node.listwallets(), ["w1"])


if __name__ == "__main__":
    WalletStartupTest().main()
