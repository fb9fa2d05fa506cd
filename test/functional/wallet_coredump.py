#!/usr/bin/env python3
"""No secret in a core image: a node whose encrypted wallet was unlocked with
walletpassphrase and which answered dumpprivkey is dumped with gcore (the
core a crash would write, made without a crash and without changing any
system setting); the image holds neither the passphrase nor the WIF. A label
given over the same RPC path is found in the same image, so the search can
find what is there.

gcore needs gdb (installed by contrib/install_deps.sh) and the right to trace
the node; without either the test fails and says why."""

import os
import secrets
import shutil
import subprocess

from test_framework.framework import NodeTestFramework
from test_framework.util import assert_equal, assert_true


def count_in_file(path, needles, chunk=64 << 20):
    """How often each byte string occurs in the data of a sparse file (a core
    image maps terabytes of reserved address space as holes): only the
    extents that hold data are read, in chunks that overlap by the longest
    needle."""
    overlap = max(len(n) for n in needles.values()) - 1
    found = {name: 0 for name in needles}
    fd = os.open(path, os.O_RDONLY)
    try:
        end = os.fstat(fd).st_size
        offset = 0
        while offset < end:
            try:
                start = os.lseek(fd, offset, os.SEEK_DATA)
            except OSError:
                break  # no data after offset
            stop = os.lseek(fd, start, os.SEEK_HOLE)
            tail = b""
            while start < stop:
                block = os.pread(fd, min(chunk, stop - start), start)
                if not block:
                    break
                data = tail + block
                for name, needle in needles.items():
                    # Occurrences wholly inside the carried-over tail were counted.
                    found[name] += data.count(needle) - tail.count(needle)
                tail = data[-overlap:]
                start += len(block)
            offset = stop
    finally:
        os.close(fd)
    return found


class WalletCoreDumpTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.extra_args = [["-keypool=10"]]

    def run_test(self):
        node = self.nodes[0]
        gcore = shutil.which("gcore")
        assert_true(gcore is not None, "gcore (package gdb) is not installed: no core image can be made")

        node.createwallet("w")
        w = node.wallet("w")
        # Long and short passphrases take different paths through the
        # allocator (short strings live inside their objects).
        passphrase = "core-" + secrets.token_hex(16)
        short = secrets.token_hex(5)
        label = "label-" + secrets.token_hex(16)
        address = w.getnewaddress(label)

        self.log("encrypt, unlock, change the passphrase, dump a private key")
        w.encryptwallet(short)
        w.walletpassphrase(short, 600)
        w.walletpassphrasechange(short, passphrase)
        w.walletpassphrase(passphrase, 600)
        wifs = [w.dumpprivkey(address), w.dumpprivkey(w.getnewaddress())]
        assert_equal(w.getaddressinfo(address)["labels"], [label])
        # A few more calls reuse whatever the secret calls left behind.
        for _ in range(3):
            w.getwalletinfo()

        self.log("the core image holds the label but no passphrase and no WIF")
        core = os.path.join(self.tmpdir, "node.core")
        made = subprocess.run([gcore, "-o", core, str(node.process.pid)], capture_output=True, text=True,
                              timeout=600 * self.options.timeout_factor)
        image_path = core + "." + str(node.process.pid)
        assert_true(made.returncode == 0 and os.path.isfile(image_path),
                    "gcore could not dump the node (tracing refused?): %s" % (made.stderr.strip()[-2000:]))
        wanted = {"label": label, "passphrase": passphrase, "first passphrase": short}
        wanted.update({"WIF %d" % i: wif for i, wif in enumerate(wifs)})
        try:
            found = count_in_file(image_path, {name: text.encode() for name, text in wanted.items()})
        finally:
            os.remove(image_path)
        assert_true(found["label"] > 0, "the label is not in the image: the search cannot see")
        for name in wanted:
            if name != "label":
                assert_true(found[name] == 0, "the %s is in the core image %d times" % (name, found[name]))
        assert_equal(w.getwalletinfo()["unlocked_until"] > 0, True)


if __name__ == "__main__":
    WalletCoreDumpTest().main()
