#!/usr/bin/env python3
"""A wallet's keys end to end: each address type comes from its own branch of
the HD seed (receiving m/0'/0'/n', change m/0'/1'/n', stealth addresses from
the extension-block keychain); a blank wallet given a seed hands out a
stealth address at once; and an encrypted wallet whose file holds one key
that no longer decrypts (its checksum made to match, so the file still
loads) refuses to unlock with the partial-decryption error, while the intact
file unlocks with the same passphrase."""

import hashlib
import os
import re
import subprocess

from test_framework.framework import NodeTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error, assert_true

REGTEST_APPLICATION_ID = -1047022719
PARTIAL = "Error unlocking wallet: some keys decrypt but not all. Your wallet file may be corrupt."
PASSPHRASE = "correct horse battery staple"


def run(args, **kwargs):
    done = subprocess.run(args, capture_output=True, text=True, timeout=60, **kwargs)
    assert_true(done.returncode == 0, "%s: %s" % (args[0], done.stderr))
    return done.stdout


def read_compact_size(data, pos):
    first = data[pos]
    if first < 253:
        return first, pos + 1
    width = {253: 2, 254: 4, 255: 8}[first]
    return int.from_bytes(data[pos + 1:pos + 1 + width], "little"), pos + 1 + width


def compact_size(n):
    assert n < 253
    return bytes([n])


def hash256(data):
    return hashlib.sha256(hashlib.sha256(data).digest()).digest()


def hash160(data):
    return hashlib.new("ripemd160", hashlib.sha256(data).digest()).digest()


class WalletKeysTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.extra_args = [["-keypool=3"]]

    def wallet_dir(self):
        return os.path.join(self.nodes[0].chaindir, "wallets")

    def run_test(self):
        self.test_keypaths()
        self.test_seed_on_blank_wallet()
        self.test_partly_decryptable_file()

    def test_keypaths(self):
        self.log("each address type from its own branch of the seed")
        node = self.nodes[0]
        node.createwallet("hd")
        w = node.wallet("hd")
        paths = [w.getaddressinfo(w.getnewaddress("", kind))["hdkeypath"] for kind in ["legacy", "p2sh-segwit", "bech32"]]
        assert_equal(paths, ["m/0'/0'/0'", "m/0'/0'/1'", "m/0'/0'/2'"])
        assert_equal(w.getaddressinfo(w.getrawchangeaddress())["hdkeypath"], "m/0'/1'/0'")
        seed_id = w.getwalletinfo()["hdseedid"]
        for address in [w.getnewaddress(), w.getrawchangeaddress("legacy")]:
            assert_equal(w.getaddressinfo(address)["hdseedid"], seed_id)
        stealth = [w.getaddressinfo(w.getnewaddress("", "zode")) for _ in range(2)]
        assert_true(all(re.fullmatch(r"x/\d+", info["hdkeypath"]) for info in stealth), stealth)
        assert_true(stealth[0]["hdkeypath"] != stealth[1]["hdkeypath"], "one stealth path twice")

    def test_seed_on_blank_wallet(self):
        self.log("a blank wallet given a seed hands out a stealth address at once")
        node = self.nodes[0]
        node.createwallet("blank", False, True)
        w = node.wallet("blank")
        assert_raises_rpc_error(-4, "Error: This wallet has no available keys", w.getnewaddress)
        w.sethdseed()
        assert_true(w.getnewaddress("", "zode").startswith("tzode1"), "no stealth address")
        assert_equal(w.getaddressinfo(w.getnewaddress())["hdkeypath"], "m/0'/0'/0'")

    def test_partly_decryptable_file(self):
        self.log("an encrypted file with one key that no longer decrypts: the partial error, nothing unlocked")
        node = self.nodes[0]
        node.createwallet("enc")
        w = node.wallet("enc")
        w.encryptwallet(PASSPHRASE)
        node.unloadwallet("enc")
        records = run(["db5.3_dump", os.path.join(self.wallet_dir(), "enc", "wallet.dat")]).splitlines()
        data = records[records.index("HEADER=END") + 1:records.index("DATA=END")]
        pairs = [(bytes.fromhex(data[i].strip()), bytes.fromhex(data[i + 1].strip())) for i in range(0, len(data), 2)]

        ckey = b"\x04ckey"
        crypted = [(k, v) for k, v in pairs if k.startswith(ckey)]
        assert_true(len(crypted) > 2, "too few encrypted keys")
        # Keys are tried in the order of their ids: spoil the last one, so the
        # first still decrypts and the damage is found further on.
        def key_id(record_key):
            length, pos = read_compact_size(record_key, len(ckey))
            return hash160(record_key[pos:pos + length])
        victim = max(crypted, key=lambda kv: key_id(kv[0]))[0]

        edited = []
        for k, v in pairs:
            if k == victim:
                length, pos = read_compact_size(v, 0)
                secret = bytearray(v[pos:pos + length])
                secret[0] ^= 0x01
                v = compact_size(len(secret)) + bytes(secret) + hash256(bytes(secret))
            edited.append((k, v))

        for name, content in [("copy", pairs), ("spoiled", edited)]:
            directory = os.path.join(self.wallet_dir(), name)
            os.makedirs(directory)
            statements = ["CREATE TABLE main(key BLOB PRIMARY KEY NOT NULL, value BLOB NOT NULL);",
                          "PRAGMA application_id = %d;" % REGTEST_APPLICATION_ID, "PRAGMA user_version = 0;", "BEGIN;"]
            statements += ["INSERT INTO main VALUES(X'%s', X'%s');" % (k.hex(), v.hex()) for k, v in content]
            statements.append("COMMIT;")
            run(["sqlite3", os.path.join(directory, "wallet.dat")], input="\n".join(statements))

        node.loadwallet("copy")
        node.wallet("copy").walletpassphrase(PASSPHRASE, 60)
        assert_true(node.wallet("copy").getwalletinfo()["unlocked_until"] > 0, "intact copy not unlocked")

        node.loadwallet("spoiled")
        spoiled = node.wallet("spoiled")
        assert_raises_rpc_error(-1, PARTIAL, spoiled.walletpassphrase, PASSPHRASE, 60)
        assert_equal(spoiled.getwalletinfo()["unlocked_until"], 0)


if __name__ == "__main__":
    WalletKeysTest().main()
