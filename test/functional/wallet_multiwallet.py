#!/usr/bin/env python3
"""Several wallets in one node: "/wallet/<name>" picks one by its exact,
URL-decoded name ("%20" a space, "+" a plus), a path that names no wallet
works only while one wallet is loaded, a name that is not loaded is never
looked for on disk; loading, creating and unloading with their errors and
warnings; the start-up list in settings.json across a restart; and a node
started with -disablewallet that knows no wallet command."""

import json
import os

from test_framework.framework import NodeTestFramework
from test_framework.rpc import RPCProxy
from test_framework.util import assert_equal, assert_raises_rpc_error, assert_true

NOT_SPECIFIED = "Wallet file not specified (must request wallet RPC through /wallet/<filename> uri-path)."
NOT_LOADED = "Requested wallet does not exist or is not loaded"
NAMES = ["w1", "w 2", "w+3"]


def at_path(node, path):
    """A proxy of the node's RPC that posts to `path` exactly as written."""
    return RPCProxy.__new__(RPCProxy)._clone(node.rpc, path)


class MultiWalletTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        # Small key pools keep wallet creation quick. No periodic flush: it
        # writes a wallet's files two seconds after its last change, and the
        # check that a refused call touches no file must not see that.
        self.extra_args = [["-keypool=10", "-flushwallet=0"]]

    def wallet_dir(self):
        chaindir = self.nodes[0].chaindir
        wallets = os.path.join(chaindir, "wallets")
        return wallets if os.path.isdir(wallets) else chaindir

    def snapshot(self):
        """Every file below the wallet directory with its size and mtime."""
        files = {}
        for root, _, names in os.walk(self.wallet_dir()):
            for name in names:
                path = os.path.join(root, name)
                st = os.stat(path)
                files[path] = (st.st_size, st.st_mtime_ns)
        return files

    def startup_list(self):
        with open(os.path.join(self.nodes[0].chaindir, "settings.json"), encoding="utf8") as f:
            return json.load(f).get("wallet")

    def run_test(self):
        node = self.nodes[0]

        self.log("no wallet loaded: a plain call names none and finds none")
        assert_equal(node.listwallets(), [])
        assert_raises_rpc_error(-18, "No wallet is loaded.", node.getwalletinfo)

        self.log("create three wallets; every reply carries a warning, empty or not")
        for name in NAMES:
            reply = node.createwallet(name)
            assert_equal(reply, {"name": name, "warning": ""})
        assert_equal(node.listwallets(), NAMES)
        assert_equal(sorted(w["name"] for w in node.listwalletdir()["wallets"]), sorted(NAMES))

        self.log("several wallets: the plain path must name one")
        e = assert_raises_rpc_error(-19, None, node.getwalletinfo)
        assert_equal(e.message, NOT_SPECIFIED)

        self.log("each name reaches its own wallet, escapes decoded and '+' kept")
        assert_equal(at_path(node, "/wallet/w1").getwalletinfo()["walletname"], "w1")
        assert_equal(at_path(node, "/wallet/w%202").getwalletinfo()["walletname"], "w 2")
        assert_equal(at_path(node, "/wallet/w+3").getwalletinfo()["walletname"], "w+3")
        assert_equal(node.wallet("w+3").getwalletinfo()["walletname"], "w+3")

        self.log("names that are not loaded fail without touching a file")
        before = self.snapshot()
        backup = os.path.join(node.datadir, "never.dat")
        for path in ["/wallet/", "/wallet/W1", "/wallet/..%2Fw1", "/wallet/w%2B2", "/wallet/w1%20"]:
            e = assert_raises_rpc_error(-18, None, at_path(node, path).getwalletinfo)
            assert_equal(e.message, NOT_LOADED)
            assert_raises_rpc_error(-18, NOT_LOADED, at_path(node, path).backupwallet, backup)
        assert_equal(self.snapshot(), before)
        assert_true(not os.path.exists(backup), "a wallet that is not loaded was backed up")

        self.log("loadwallet: an empty directory is no wallet; a loaded one is refused by its file")
        os.makedirs(os.path.join(self.wallet_dir(), "empty"))
        assert_raises_rpc_error(-18, None, node.loadwallet, "empty")
        assert_raises_rpc_error(-18, None, node.loadwallet, "missing")
        e = assert_raises_rpc_error(-4, "is already loaded.", node.loadwallet, "w1")
        assert_true(e.message.startswith("Wallet file verification failed. Refusing to load database. Data file '"),
                    e.message)

        self.log("createwallet: descriptor wallets are refused and leave no file")
        assert_raises_rpc_error(-4, None, node.createwallet, "desc", False, False, None, False, True)
        e = assert_raises_rpc_error(-4, None, node.createwallet, wallet_name="desc2", descriptors=True)
        assert_equal(e.message, "Descriptor wallets not supported. ")
        for name in ["desc", "desc2"]:
            assert_true(not os.path.exists(os.path.join(self.wallet_dir(), name)), name + " was created")
        assert_equal(node.createwallet("empty_pw", False, False, "")["warning"],
                     "Empty string given as passphrase, wallet will not be encrypted.")

        self.log("unloadwallet: endpoint or argument, never both")
        assert_raises_rpc_error(-8, "Both the RPC endpoint wallet and wallet_name parameter were provided",
                                node.wallet("w1").unloadwallet, "w1")
        assert_raises_rpc_error(-18, NOT_LOADED, node.unloadwallet, "nope")
        assert_equal(node.unloadwallet("empty_pw"), {"warning": ""})

        self.log("load_on_startup: written to settings.json and honoured at the next start")
        assert_equal(node.wallet("w 2").unloadwallet(load_on_startup=True), {"warning": ""})
        assert_equal(self.startup_list(), ["w 2"])
        node.loadwallet("w 2", True)
        assert_equal(self.startup_list(), ["w 2"])
        node.createwallet(wallet_name="w4", load_on_startup=True)
        assert_equal(self.startup_list(), ["w 2", "w4"])
        self.restart_node(0)
        assert_equal(sorted(node.listwallets()), ["w 2", "w4"])
        assert_equal(node.unloadwallet("w4", False), {"warning": ""})
        assert_equal(self.startup_list(), ["w 2"])
        node.loadwallet("w1")
        assert_equal(self.startup_list(), ["w 2"])
        self.restart_node(0)
        assert_equal(node.listwallets(), ["w 2"])

        self.log("one wallet loaded: the plain path reaches it")
        assert_equal(node.getwalletinfo()["walletname"], "w 2")

        self.log("-disablewallet: wallet commands are unknown")
        self.restart_node(0, ["-disablewallet"])
        assert_raises_rpc_error(-32601, None, node.getwalletinfo)
        assert_raises_rpc_error(-32601, None, node.listwallets)


if __name__ == "__main__":
    MultiWalletTest().main()
