#!/usr/bin/env python3
"""Start-up refusals: each bad option or condition stops the node with its
message on standard error and exit status 1, a settings.json value of a type
no option takes is named with the file, a configuration line that is not
"name=value" is named by its number without showing a password,
-rpcpassword written without "=" is refused without showing the word after
it, a port outside 1-65535 in any option that names one is refused with the
option's name, a data directory the node cannot use (a file where a
directory must be, no permission to write) stops it with the path and the
cause, and the shutdown that follows
a failure in the main start-up sequence still cleans up."""

import os
import shutil
import stat
import subprocess

from test_framework.framework import NodeTestFramework
from test_framework.util import assert_equal, assert_true, free_port


class InitErrorsTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1

    def run_test(self):
        node = self.nodes[0]
        chaindir = node.chaindir

        self.log("a second node on the same data directory")
        second = subprocess.run(node.args(), capture_output=True, text=True, timeout=60 * self.options.timeout_factor)
        assert_equal(second.returncode, 1)
        assert_true("Cannot obtain a lock on data directory %s. Quorvalenton Core is probably already running."
                    % chaindir in second.stderr, second.stderr)
        node.stop()

        self.log("options refused before the data directory is locked")
        for args, message in [
            (["-maxmempool=4"], "-maxmempool must be at least 5 MB"),
            (["-prune=549"], "Prune configured below the minimum of 550 MiB.  Please use a higher number."),
            (["-prune=-1"], "Prune cannot be configured with a negative value."),
            (["-prune=600", "-txindex"], "Prune mode is incompatible with -txindex."),
            (["-peertimeout=0"], "peertimeout cannot be configured with a negative value."),
            (["-rpcserialversion=3"], "Unknown rpcserialversion requested."),
            (["-minrelaytxfee=abc"], "Invalid amount for -minrelaytxfee=<amount>: 'abc'"),
            (["-proxy="], "No proxy server specified. Use -proxy=<ip> or -proxy=<ip:port>."),
            (["-blockfilterindex=foo"], "Unknown -blockfilterindex value foo."),
            (["-listen=0", "-bind=127.0.0.1"], "Cannot set -bind or -whitebind together with -listen=0"),
            (["-minimumchainwork=xyz"], "Invalid non-hex (xyz) minimum chain work value specified"),
            (["-blocksdir=" + os.path.join(self.tmpdir, "nowhere")], "Specified blocks directory"),
        ]:
            node.assert_start_raises_init_error(args, message)

        self.log("a port outside 1-65535 is refused, naming the option")
        for option, value in [("-port", "91608"), ("-port", "0"), ("-port", "-1"), ("-port", "8a"),
                              ("-rpcport", "91607"), ("-rpcport", "-39465"), ("-rpcport", "65536"),
                              ("-bind", "127.0.0.1:65536"), ("-bind", "127.0.0.1:70000=onion"),
                              ("-whitebind", "noban@127.0.0.1:91609"), ("-rpcbind", "[::1]:-5"),
                              ("-proxy", "127.0.0.1:99999"), ("-onion", "127.0.0.1:0"),
                              ("-torcontrol", "127.0.0.1:123456"), ("-externalip", "10.0.0.1:65537"),
                              ("-addnode", "10.0.0.2:77777"), ("-connect", "10.0.0.3:0"),
                              ("-seednode", "10.0.0.4:88888"), ("-zmqpubhashblock", "tcp://127.0.0.1:99999")]:
            node.assert_start_raises_init_error(["%s=%s" % (option, value)],
                                                "Invalid port specified in %s: '%s'" % (option, value))
        # Ports in range, and the forms without one, still start.
        node.start(["-rpcbind=127.0.0.1:%d" % free_port(), "-rpcallowip=127.0.0.1",
                    "-whitebind=noban@127.0.0.1:%d" % free_port(), "-onion=0"])
        node.stop()

        self.check_unusable_data_directories(node)

        self.log("a settings.json value of a type no option takes names the file and the setting")
        settings = os.path.join(chaindir, "settings.json")
        for text, name in [('{"wallet": 5}', "wallet"), ('{"wallet": [5, null]}', "wallet"),
                           ('{"wallet": {"a": 1}}', "wallet"), ('{"dbcache": {"a": [1]}}', "dbcache")]:
            with open(settings, "w", encoding="utf8") as f:
                f.write(text)
            node.assert_start_raises_init_error(
                [], "Found value of the wrong type for setting %s in settings file %s" % (name, settings))
            assert_true("JSON value" not in node.stderr_text(), node.stderr_text())
        os.remove(settings)

        self.log("a configuration line that is not name=value shows no password")
        conf = os.path.join(self.tmpdir, "bad.conf")
        expect_equals = "parse error on line 2: %s, expected \"=\" after the option name"
        for line, message in [
            ("rpcpassword:SecretCfgPw444", expect_equals % "rpcpassword"),
            ("rpcpasswordSecretCfgPw444", "parse error on line 2: expected name=value"),
            ("RPCPASSWORD SecretCfgPw444", "parse error on line 2: expected name=value"),
            ("rpcpassword\u00a0SecretCfgPw444", expect_equals % "rpcpassword"),
            ("torpassword:SecretCfgPw444", expect_equals % "torpassword"),
            ("rpcpassword Secret=CfgPw444", expect_equals % "rpcpassword"),
            ("-rpcpassword=SecretCfgPw444",
             "parse error on line 2: -rpcpassword, options in configuration file must be specified without leading -"),
        ]:
            with open(conf, "w", encoding="utf8") as f:
                f.write("regtest=1\n%s\n" % line)
            run = subprocess.run(node.args(["-conf=" + conf]), capture_output=True, text=True,
                                 timeout=60 * self.options.timeout_factor)
            assert_equal(run.returncode, 1)
            assert_true("Error reading configuration file: " + message in run.stderr, run.stderr)
            for secret in ("SecretCfgPw444", "Secret", "CfgPw444"):
                self.assert_nowhere(node, secret, run)

        self.log("-rpcpassword written without \"=\" is refused; a word after it, with \"=\" or without, is never "
                 "shown")
        needs_value = "-rpcpassword needs a value, written -rpcpassword=<value>"
        for args, shown in [(["-rpcpassword", "SecretCliPw555"], needs_value),
                            (["-rpcpassword", "-SecretCliPw555"], needs_value),
                            (["-norpcpassword", "SecretCliPw555"], "unexpected token '****'"),
                            (["-norpcpassword", "-SecretCliPw555"], "Invalid parameter ****"),
                            (["-rpcpassword=", "SecretCliPw555"], "unexpected token '****'"),
                            (["-rpcpassword=my", "SecretCliPw555"], "unexpected token '****'"),
                            (["-rpcpassword=", "-SecretCliPw555"], "Invalid parameter ****")]:
            run = subprocess.run(node.args(args), capture_output=True, text=True,
                                 timeout=60 * self.options.timeout_factor)
            assert_equal(run.returncode, 1)
            assert_true(shown in run.stderr, run.stderr)
            self.assert_nowhere(node, "SecretCliPw555", run)

        self.log("too few file descriptors")
        node.assert_start_raises_init_error([], "Not enough file descriptors available.", max_open_files=100)
        # 150 to 157 descriptors are enough to run, with no room for peers.
        log_start = node.debug_log_size()
        node.start(max_open_files=155)
        assert_true("Using at most 0 automatic connections (155 file descriptors available)" in
                    node.read_debug_log(log_start))
        node.stop()

        self.log("failures in the main start-up sequence still shut down cleanly")
        pid_file = os.path.join(chaindir, "revizareruzuz.pid")
        # The pid file comes before the log file: that failure reaches only
        # standard error (the unit tests see its shutdown).
        node.assert_start_raises_init_error(["-pid=" + os.path.join(self.tmpdir, "nodir", "x.pid")],
                                            "Unable to create the PID file")
        for args, message in [
            (["-onlynet=i2p"], "Unknown network specified in -onlynet: 'i2p'"),
            (["-uacomment=a/b"], "User Agent comment (a/b) contains unsafe characters."),
            (["-asmap=missing.map"], "Could not find asmap file"),
            (["-bind=127.0.0.1:1:2"], "Cannot resolve -bind address: '127.0.0.1:1:2'"),
        ]:
            log_start = node.debug_log_size()
            node.assert_start_raises_init_error(args, message)
            text = node.read_debug_log(log_start)
            assert_true("Shutdown: In progress..." in text and "Shutdown: done" in text, text[-2000:])
            assert_true(not os.path.exists(pid_file), "pid file left after %r" % args)

    def check_unusable_data_directories(self, node):
        self.log("a file where a data directory must be: the path and the cause, exit 1")
        fresh = os.path.join(self.tmpdir, "fresh")

        def fresh_data_directory():
            shutil.rmtree(fresh, ignore_errors=True)
            os.mkdir(fresh)
            shutil.copy(os.path.join(node.datadir, "quorvalenton.conf"), fresh)
            return fresh

        def place_file(path):
            os.makedirs(os.path.dirname(path), exist_ok=True)
            open(path, "w", encoding="utf8").close()

        chain = os.path.join(fresh, "regtest")
        blocks = os.path.join(chain, "blocks")
        for path in [chain, blocks]:
            place_file(os.path.join(fresh_data_directory(), os.path.relpath(path, fresh)))
            self.assert_refused(node, ["-datadir=" + fresh], 'Cannot create directory "%s": a file is in its place' % path)
        # The message names the file that is in the way.
        blocksdir = os.path.join(self.tmpdir, "blocksdir")
        place_file(os.path.join(blocksdir, "regtest"))
        self.assert_refused(node, ["-blocksdir=" + blocksdir],
                            'Cannot create directory "%s": "%s" is not a directory' % (
                                os.path.join(blocksdir, "regtest", "blocks"), os.path.join(blocksdir, "regtest")))

        self.log("a new data directory the node may not write to: the path and the cause, exit 1")
        fresh_data_directory()
        os.chmod(fresh, stat.S_IRUSR | stat.S_IXUSR | stat.S_IRGRP | stat.S_IXGRP | stat.S_IROTH | stat.S_IXOTH)
        try:
            self.assert_refused(node, ["-datadir=" + fresh], 'Cannot create directory "%s": Permission denied' % chain,
                                without_root_override=True)
        finally:
            os.chmod(fresh, stat.S_IRWXU)

        self.log("a file where a database directory must be: the path, no rebuild offered, exit 1")
        for name in ["chainstate", os.path.join("blocks", "index")]:
            path = os.path.join(node.chaindir, name)
            kept = path + ".kept"
            os.rename(path, kept)
            place_file(path)
            try:
                node.assert_start_raises_init_error([], 'Error: Cannot create directory "%s": a file is in its place' % path)
                assert_true("reindex" not in node.stderr_text(), node.stderr_text())
            finally:
                os.remove(path)
                os.rename(kept, path)
        node.start()
        node.stop()

    def assert_refused(self, node, args, message, *, without_root_override=False):
        """The node started with `args` exits with status 1 and `message` on
        standard error, as an error, not an abort. With
        `without_root_override`, a node run as root runs without the
        capabilities that let root write where the permission bits say no
        (setpriv, util-linux), so that those bits count as for anyone."""
        command = node.args(args)
        if without_root_override and os.geteuid() == 0:
            command = ["setpriv", "--bounding-set=-dac_override,-dac_read_search", "--inh-caps=-all", "--"] + command
        run = subprocess.run(command, capture_output=True, text=True, timeout=60 * self.options.timeout_factor)
        assert_equal(run.returncode, 1)
        assert_true("Error: " + message in run.stderr, run.stderr)

    def assert_nowhere(self, node, secret, run):
        """`secret` is in neither the output of `run` nor any debug.log."""
        assert_true(secret not in run.stderr + run.stdout, run.stderr)
        for root, _, files in os.walk(node.datadir):
            for name in files:
                if name == "debug.log":
                    with open(os.path.join(root, name), encoding="utf8", errors="replace") as f:
                        assert_true(secret not in f.read(), "%s in %s" % (secret, root))


if __name__ == "__main__":
    InitErrorsTest().main()
