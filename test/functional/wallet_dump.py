#!/usr/bin/env python3
"""dumpwallet of a wallet made with the default key pools (1,000 receive and
1,000 change keys: a dump far larger than one piece of locked memory), to a
private file; importwallet of that dump into a new blank wallet restores
every key of the dump: the same addresses of each kind are the wallet's own,
and the HD seed's key is among them."""

import hashlib
import os
import re
import stat

from test_framework.framework import NodeTestFramework
from test_framework.util import assert_equal, assert_greater_than, assert_true

ADDRESS_TYPES = ["legacy", "p2sh-segwit", "bech32"]
PER_KIND = 20
# The most locked memory one allocation may take.
LOCKED_CHUNK = 262144


def dump_keys(path):
    """The private keys of a dump file, with the tag of each key line."""
    keys = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.split(" ")
            if len(fields) > 3 and fields[3] == "#" and not fields[0].startswith("#"):
                keys[fields[0]] = fields[2]
    return keys


class WalletDumpTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.extra_args = [[]]  # the default key pool size

    def run_test(self):
        node = self.nodes[0]
        node.createwallet("src")
        src = node.wallet("src")
        node.generatetoaddress(1, src.getnewaddress())

        addresses = []
        for kind in ADDRESS_TYPES:
            addresses += [src.getnewaddress("", kind) for _ in range(PER_KIND)]
            addresses += [src.getrawchangeaddress(kind) for _ in range(PER_KIND)]
        seed_id = src.getwalletinfo()["hdseedid"]

        self.log("dumpwallet of a default wallet: the whole dump, in a file only the owner reads")
        path = os.path.join(self.tmpdir, "default.dump")
        assert_equal(src.dumpwallet(path)["filename"], path)
        assert_equal(oct(stat.S_IMODE(os.stat(path).st_mode)), oct(0o600))
        assert_greater_than(os.path.getsize(path), LOCKED_CHUNK)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        assert_true(text.endswith("\n\n# End of dump\n"), "the dump is complete")
        assert_equal(len(re.findall(r"^# extended private masterkey: \S+\n\n", text, re.M)), 1)
        keys = dump_keys(path)
        tags = list(keys.values())
        assert_equal(tags.count("hdseed=1"), 1)
        # Both pools were refilled after the addresses above were handed out.
        assert_true(tags.count("reserve=1") >= 2000, "%d pool keys" % tags.count("reserve=1"))
        assert_equal([name for name in os.listdir(self.tmpdir) if name.startswith(".walletdump-")], [])

        self.log("importwallet into a new blank wallet: every key of the dump, the same addresses owned")
        node.createwallet("restored", False, True)
        restored = node.wallet("restored")
        assert_equal(restored.importwallet(path), None)
        for address in addresses:
            assert_equal((address, restored.getaddressinfo(address)["ismine"]),
                         (address, src.getaddressinfo(address)["ismine"]), (address, True))
        again = os.path.join(self.tmpdir, "restored.dump")
        restored.dumpwallet(again)
        assert_equal(set(dump_keys(again)), set(keys))

        self.log("the HD seed's key is restored: its key id is the source wallet's hdseedid")
        seed_line = re.search(r"^(\S+) \S+ hdseed=1 # addr=(\S+)", text, re.M)
        seed_address = seed_line.group(2)
        info = restored.getaddressinfo(seed_address)
        assert_true(info["ismine"], "the seed's key is the restored wallet's own")
        assert_equal(restored.dumpprivkey(seed_address), seed_line.group(1))
        assert_equal(hash160_hex_reversed(bytes.fromhex(info["pubkey"])), seed_id)


def hash160_hex_reversed(data):
    """The key id as hdseedid prints it: RIPEMD-160 of SHA-256, bytes reversed."""
    digest = hashlib.new("ripemd160", hashlib.sha256(data).digest()).digest()
    return digest[::-1].hex()


if __name__ == "__main__":
    WalletDumpTest().main()
