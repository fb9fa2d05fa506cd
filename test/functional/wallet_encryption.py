#!/usr/bin/env python3
"""Encryption end to end: an HD seed set from a WIF key, encryption, unlocks
with their timeouts (0 relocks at once, negative refused, long ones capped, a
second unlock replaces the relock), passphrase changes that keep the lock
state, stealth addresses that need the unlocked keys, a passphrase cut at its
first NUL, a passphrase of 1 MB refused with the limit named, the refusal
of a new seed once stealth addresses are handed out,
and no secret in the clear: after a clean stop the seed's 32 bytes appear
nowhere in the wallet directory (raw files and the records as the database
dump tool prints them), and the passphrase appears nowhere in debug.log even
with every debug category on."""

import hashlib
import os
import subprocess
import time

from test_framework.framework import NodeTestFramework
from test_framework.util import assert_equal, assert_greater_than, assert_raises_rpc_error, assert_true, wait_until

B58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"
MAX_SLEEP_TIME = 100000000
UNLOCK_NEEDED = "Error: Please enter the wallet passphrase with walletpassphrase first."


def base58check(payload):
    data = payload + hashlib.sha256(hashlib.sha256(payload).digest()).digest()[:4]
    n = int.from_bytes(data, "big")
    text = ""
    while n:
        n, r = divmod(n, 58)
        text = B58[r] + text
    return "1" * (len(data) - len(data.lstrip(b"\0"))) + text


def regtest_wif(secret):
    """A compressed key's WIF on regtest (version byte 239)."""
    return base58check(bytes([239]) + secret + b"\x01")


def escaped_by_dump(data):
    """The bytes as "db5.3_dump -p" prints them: printable characters as they
    are (a backslash doubled), every other byte as a backslash and two hex
    digits."""
    out = ""
    for b in data:
        if b == 0x5c:
            out += "\\\\"
        elif 0x20 <= b < 0x7f:
            out += chr(b)
        else:
            out += "\\%02x" % b
    return out


class WalletEncryptionTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        # Small key pools keep wallet creation quick.
        self.extra_args = [["-debug=1", "-keypool=10"]]

    def wallet_dir(self):
        chaindir = self.nodes[0].chaindir
        wallets = os.path.join(chaindir, "wallets")
        return wallets if os.path.isdir(wallets) else chaindir

    def locked(self, wallet):
        return wallet.getwalletinfo()["unlocked_until"] == 0

    def run_test(self):
        node = self.nodes[0]
        node.createwallet("enc")
        w = node.wallet("enc")

        self.log("sethdseed takes a WIF key as the new seed")
        seed = hashlib.sha256(b"wallet_encryption seed").digest()
        old_seed_id = w.getwalletinfo()["hdseedid"]
        assert_equal(w.sethdseed(True, regtest_wif(seed)), None)
        assert_true(w.getwalletinfo()["hdseedid"] != old_seed_id, "the seed did not change")
        assert_raises_rpc_error(-5, "Already have this key", w.sethdseed, True, regtest_wif(seed))
        assert_raises_rpc_error(-5, "Invalid private key", w.sethdseed, True, "notakey")

        self.log("encryptwallet locks the wallet; a second encryption is refused")
        passphrase = hashlib.sha256(b"forty characters").hexdigest()[:40]
        assert_equal(w.getwalletinfo().get("unlocked_until"), None)
        reply = w.encryptwallet(passphrase)
        assert_true(reply.startswith("wallet encrypted;"), reply)
        assert_true(self.locked(w), "not locked after encryption")
        assert_raises_rpc_error(-15, "running with an encrypted wallet", w.encryptwallet, passphrase)

        self.log("locked: no stealth address; wrong passphrase -14, negative timeout and 1 MB passphrase -8")
        assert_raises_rpc_error(-13, UNLOCK_NEEDED, w.getnewaddress, "", "zode")
        assert_raises_rpc_error(-14, "Error: The wallet passphrase entered was incorrect.",
                                w.walletpassphrase, passphrase + "x", 10)
        assert_raises_rpc_error(-8, "Timeout cannot be negative.", w.walletpassphrase, passphrase, -1)
        # One block of locked memory (256 KiB) holds the passphrase and its
        # terminating zero.
        assert_raises_rpc_error(-8, "passphrase can not be longer than 262143 bytes", w.walletpassphrase,
                                "p" * (1 << 20), 10)
        assert_true(self.locked(w), "unlocked by a failed call")

        self.log("a long timeout is capped at 100000000 seconds")
        before = int(time.time())
        w.walletpassphrase(passphrase, MAX_SLEEP_TIME + 1)
        until = w.getwalletinfo()["unlocked_until"]
        assert_true(before + MAX_SLEEP_TIME <= until <= int(time.time()) + MAX_SLEEP_TIME, until)
        address = w.getnewaddress("", "zode")
        assert_true(address.startswith("tzode1"), address)

        self.log("timeout 0 relocks at once")
        w.walletpassphrase(passphrase, 0)
        wait_until(lambda: self.locked(w), timeout=30 * self.options.timeout_factor, what="the relock")

        self.log("a second unlock replaces the pending relock")
        node.createwallet("probe", False, False, "probe")
        probe = node.wallet("probe")
        w.walletpassphrase(passphrase, 2)
        w.walletpassphrase(passphrase, 600)
        # Relock timers run in the order they fall due: once a relock due
        # after the replaced one has run, the replaced one would have too.
        probe.walletpassphrase("probe", 2)
        wait_until(lambda: self.locked(probe), timeout=30 * self.options.timeout_factor, what="the probe's relock")
        node.unloadwallet("probe")
        assert_greater_than(w.getwalletinfo()["unlocked_until"], int(time.time()))
        w.getnewaddress("", "zode")

        self.log("walletpassphrasechange keeps the wallet unlocked or locked")
        w.walletpassphrasechange(passphrase, "interim")
        assert_true(not self.locked(w), "locked by a passphrase change")
        w.walletlock()
        assert_true(self.locked(w), "walletlock did not lock")
        w.walletpassphrasechange("interim", passphrase)
        assert_true(self.locked(w), "unlocked by a passphrase change")
        assert_raises_rpc_error(-14, None, w.walletpassphrase, "interim", 10)

        self.log("a passphrase ends at its first NUL")
        node.createwallet("nul", False, False, "abc\u0000xyz")
        n = node.wallet("nul")
        n.walletpassphrase("abc", 30)
        assert_true(not self.locked(n), "not unlocked by the part before the NUL")
        n.walletlock()
        n.walletpassphrase("abc\u0000anything", 30)
        assert_raises_rpc_error(-8, "passphrase can not be empty", n.walletpassphrase, "\u0000abc", 30)

        self.log("a new seed is refused once a stealth address of the current seed is out")
        w.walletpassphrase(passphrase, 600)
        assert_raises_rpc_error(-4, "Cannot set a new HD seed while extension-block addresses of the current seed "
                                "are in use", w.sethdseed)
        assert_raises_rpc_error(-4, None, w.sethdseed, True, regtest_wif(hashlib.sha256(b"other").digest()))
        w.walletlock()

        self.log("after a clean stop no secret is left in the clear")
        node.stop()
        raw = bytes.fromhex(seed.hex())
        for root, _, names in os.walk(self.wallet_dir()):
            for name in names:
                path = os.path.join(root, name)
                with open(path, "rb") as f:
                    assert_true(raw not in f.read(), "the seed in the clear in " + path)
        wallet_file = os.path.join(self.wallet_dir(), "enc", "wallet.dat")
        printed = subprocess.run(["db5.3_dump", "-p", wallet_file], capture_output=True, text=True, timeout=60)
        assert_true(printed.returncode == 0, printed.stderr)
        assert_true(escaped_by_dump(raw) not in printed.stdout, "the seed in the dumped records")
        hexed = subprocess.run(["db5.3_dump", wallet_file], capture_output=True, text=True, timeout=60)
        assert_true(hexed.returncode == 0, hexed.stderr)
        assert_true(seed.hex() not in hexed.stdout.replace("\n", ""), "the seed in the dumped records (hex)")
        with open(node.debug_log_path, "rb") as f:
            log = f.read()
        assert_true(passphrase.encode() not in log, "the passphrase in debug.log")
        assert_true(b"interim" not in log, "a passphrase in debug.log")


if __name__ == "__main__":
    WalletEncryptionTest().main()
