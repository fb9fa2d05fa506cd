#!/usr/bin/env python3
"""A kill -9 inside the wipe of a database that -reindex or
-reindex-chainstate asked for: the next plain start takes the rebuild up
and ends on the chain it had, with the same coins.

The wipe deletes the database's files one by one, and what tells a start
that a reindex is under way lives in the block index, one of the databases
wiped. A shim loaded into the node (LD_PRELOAD, compiled here) slows every
unlink of a file of the database being wiped, notes it in a list, and holds
one of them for good, so the test kills the node at a moment it chooses:
before the first file goes, after the first, once all but the lock have
gone, and as the mark of the wipe itself goes (the database wiped and open
again, empty)."""

import os
import shutil
import subprocess

from test_framework.block_files import start_and_import
from test_framework.framework import NodeTestFramework
from test_framework.util import assert_equal, assert_true, wait_until
from test_framework.zode import TestKey

SHIM_SOURCE = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static void note(const char* what, const char* path)
{
    const char* log = getenv("SLOW_UNLINK_LOG");
    char line[4200];
    const int n = snprintf(line, sizeof(line), "%s %s\n", what, path);
    const int fd = log ? open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600) : -1;
    if (fd < 0) return;
    if (n > 0 && write(fd, line, (size_t)n) < 0) {}
    close(fd);
}

static void wait_ms(long ms)
{
    struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0) {}
}

/* Every unlink of a path holding SLOW_UNLINK_DIR is slowed: it is noted in
   the file SLOW_UNLINK_LOG ("unlink <path>", one write a line) and waits
   SLOW_UNLINK_MS milliseconds first. The one SLOW_UNLINK_HOLD names, by its
   place among them (a number from 1) or by its file name, is noted as
   "hold <path>" and waits for ever (until the process is killed). Files
   whose name begins with a dot (the node's probes of a directory's write
   access) pass. */
int unlink(const char* path)
{
    static int (*real_unlink)(const char*);
    static int count;
    if (!real_unlink) real_unlink = (int (*)(const char*))dlsym(RTLD_NEXT, "unlink");
    const char* dir = getenv("SLOW_UNLINK_DIR");
    const char* name = strrchr(path, '/');
    name = name ? name + 1 : path;
    if (dir && *dir && strstr(path, dir) && name[0] != '.') {
        const char* hold = getenv("SLOW_UNLINK_HOLD");
        ++count;
        if (hold && (atoi(hold) == count || strcmp(hold, name) == 0)) {
            note("hold", path);
            for (;;) wait_ms(1000);
        }
        note("unlink", path);
        const char* ms = getenv("SLOW_UNLINK_MS");
        wait_ms(ms ? atol(ms) : 0);
    }
    return real_unlink(path);
}
"""

# The moments of a kill: (what, the unlink the shim holds).
MOMENTS = [
    ("before the first file goes", "1"),
    ("after the first file", "2"),
    ("once every file but the lock has gone", "LOCK"),
    ("as the mark of the wipe goes", "wiping"),
]


class WipeInterruptedTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1

    def run_test(self):
        node = self.nodes[0]
        self.factor = self.options.timeout_factor
        self.shim = self.build_shim()
        key = TestKey(node, "feature_wipe_interrupted key")
        node.generatetoaddress(30, key.address)
        # A restart writes the databases' logs out as tables: more files.
        node.stop()
        node.start()
        self.tip = node.getbestblockhash()
        self.coins = self.coin_set(node)
        node.stop()

        rounds = [("-reindex", "blocks/index", moment) for moment in MOMENTS]
        rounds += [("-reindex-chainstate", "chainstate", moment) for moment in MOMENTS]
        rounds.append(("-reindex", "chainstate", MOMENTS[1]))
        for option, database, moment in rounds:
            self.kill_inside_wipe(option, database, moment)

    def build_shim(self):
        """Compiles the unlink shim; a missing compiler fails the test."""
        source = os.path.join(self.tmpdir, "slow_unlink.c")
        library = os.path.join(self.tmpdir, "slow_unlink.so")
        with open(source, "w", encoding="utf8") as f:
            f.write(SHIM_SOURCE)
        compiler = os.environ.get("CC") or shutil.which("cc") or "cc"
        result = subprocess.run([compiler, "-shared", "-fPIC", "-O1", "-o", library, source, "-ldl"],
                                capture_output=True, text=True, check=False)
        assert_true(result.returncode == 0, "the unlink shim did not compile: " + result.stderr)
        return library

    def kill_inside_wipe(self, option, database, moment):
        node = self.nodes[0]
        what, hold = moment
        self.log("%s: a kill while the wipe of %s is %s" % (option, database, what))
        unlinks = os.path.join(self.tmpdir, "unlinks.txt")
        if os.path.exists(unlinks):
            os.remove(unlinks)
        asan = os.environ.get("ASAN_OPTIONS")
        env = {
            "LD_PRELOAD": self.shim,
            "SLOW_UNLINK_DIR": "/regtest/%s/" % database,
            "SLOW_UNLINK_LOG": unlinks,
            "SLOW_UNLINK_MS": "100",
            "SLOW_UNLINK_HOLD": hold,
            # The shim comes before the sanitizers' run-time in the list of
            # libraries, which they otherwise refuse.
            "ASAN_OPTIONS": ":".join(o for o in (asan, "verify_asan_link_order=0") if o),
        }
        node.start([option], wait=False, env=env)

        def held():
            if not os.path.exists(unlinks):
                return False
            with open(unlinks, encoding="utf8") as f:
                return any(line.startswith("hold ") for line in f)
        wait_until(lambda: held() or not node.running(), timeout=120 * self.factor,
                   what="the wipe of %s to be %s" % (database, what))
        assert_true(node.running(), "the node ended during the wipe: " + node.tail_stderr())
        node.kill()

        self.log("%s: the next plain start takes the rebuild up" % option)
        log_start = start_and_import(node, [], self.factor)
        text = node.read_debug_log(log_start)
        if option == "-reindex":
            assert_true("Reindexing finished" in text, "no reindex after the kill")
        else:
            assert_true(" height=1 version=" in text, "the coins were not rebuilt from the genesis block on")
        assert_equal(node.getbestblockhash(), self.tip)
        assert_equal(self.coin_set(node), self.coins)
        node.stop()

    @staticmethod
    def coin_set(node):
        info = node.gettxoutsetinfo()
        return {k: info[k] for k in ("height", "bestblock", "txouts", "hash_serialized_2", "total_amount")}


if __name__ == "__main__":
    WipeInterruptedTest().main()
