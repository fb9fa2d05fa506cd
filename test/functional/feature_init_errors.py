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
a failure in the main start-up sequence still cleans up. A configuration
file named with -conf that cannot be read, an address to bind given twice or
in use, a switch whose value is no number (a chain switch by the client
too, before any file is made), an -rpcbind that names no address
or one that cannot be bound, and -daemon with a pid file it cannot create
each stop start-up, naming the option and the value; a data directory, a
blocks, block index or chain state directory the node may not write to, and
a -blocksdir that holds none of the index's block files are named with the
path and the cause, without rebuild advice; a wallet cannot be created in a
wallets directory the node may not write to, and says so. Other switches
given a word read as 0 and are named in a start-up warning. A chain switch
given a word is refused negated too ("-notestnet=yes") and inside a
configuration section; a chain option inside a section chooses nothing and
is named in a start-up warning with the network that starts."""

import os
import shutil
import socket
import stat
import subprocess

from test_framework.framework import NodeTestFramework
from test_framework.node import without_root_override_prefix
from test_framework.rpc import RPCError
from test_framework.util import AssertionFailed, assert_equal, assert_true, free_port, wait_until


class InitErrorsTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 1

    def run_test(self):
        node = self.nodes[0]
        chaindir = node.chaindir

        self.log("a second node on the same data directory")
        second = self.run_to_refusal(node.args(), "a data directory in use")
        assert_equal(second.returncode, 1)
        assert_true("Cannot obtain a lock on data directory %s. Quorvalenton Core is probably already running."
                    % chaindir in second.stderr, second.stderr)
        node.stop()

        self.log("a lock file the node cannot open is named with the cause, not taken for another instance")
        lock = os.path.join(chaindir, ".lock")
        os.remove(lock)
        os.mkdir(lock)
        try:
            node.assert_start_raises_init_error(
                [], 'Error: Cannot obtain a lock on data directory %s: The lock file "%s" cannot be opened: Is a '
                'directory' % (chaindir, lock))
            assert_true("probably already running" not in node.stderr_text(), node.stderr_text())
        finally:
            os.rmdir(lock)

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

        self.check_option_values(node)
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

        self.log("a chain switch in settings.json, read once the network is chosen, chooses nothing and stops "
                 "nothing")
        with open(settings, "w", encoding="utf8") as f:
            f.write('{"regtest": "yes", "testnet": "1", "chain": "main"}')
        node.start()
        assert_equal(node.getblockchaininfo()["chain"], "regtest")
        node.stop()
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
            run = self.run_to_refusal(node.args(["-conf=" + conf]), "the configuration line %r" % line)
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
            run = self.run_to_refusal(node.args(args), " ".join(args))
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

    def check_option_values(self, node):
        self.log("a configuration file named with -conf must be readable: the option, the path and the cause")
        missing = os.path.join(self.tmpdir, "missing.conf")
        conf_dir = os.path.join(self.tmpdir, "conf.d")
        os.mkdir(conf_dir)
        unreadable = os.path.join(self.tmpdir, "unreadable.conf")
        with open(unreadable, "w", encoding="utf8") as f:
            f.write("regtest=1\n")
        os.chmod(unreadable, 0)
        read_error = "Error: Error reading configuration file: "
        # Without its configuration file a node would run on the main
        # network: should one start, it stays on regtest and apart.
        apart = ["-regtest", "-listen=0", "-server=0", "-dnsseed=0", "-connect=0"]
        for args, message, non_root in [
            (["-conf=" + missing], '-conf=%s: cannot read "%s": No such file or directory' % (missing, missing), False),
            (["-conf="], "-conf is empty: it must name the configuration file", False),
            (["-conf=" + conf_dir], '-conf=%s: cannot read "%s": it is a directory' % (conf_dir, conf_dir), False),
            (["-conf=" + unreadable], '-conf=%s: cannot read "%s": Permission denied' % (unreadable, unreadable), True),
        ]:
            self.assert_refused(node, args + apart, read_error + message, without_root_override=non_root,
                                prefixed=False)

        self.log("an address to bind given twice, or in use: the option and the address, exit 1")
        # The node's configuration binds 127.0.0.1 at its P2P port already.
        p2p = "127.0.0.1:%d" % node.p2p_port
        node.assert_start_raises_init_error(
            ["-bind=127.0.0.1"], "Error: -bind=%s: this address is given twice; each address can be bound once" % p2p)
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen(1)
            in_use = "127.0.0.1:%d" % taken.getsockname()[1]
            node.assert_start_raises_init_error(
                ["-whitebind=noban@" + in_use],
                "Error: -whitebind=%s: Unable to bind to %s on this computer. Quorvalenton Core is probably already "
                "running." % (in_use, in_use))
            node.assert_start_raises_init_error(
                ["-rpcbind=" + in_use],
                "Error: Unable to bind the RPC server to -rpcbind=%s (address 127.0.0.1, port %s): Address already "
                "in use" % (in_use, in_use.split(":")[1]))

        self.log("-rpcbind naming no address, or one that does not resolve: the option and the value, exit 1")
        for value, message in [
            ("", "Invalid -rpcbind address '': it names no address (0.0.0.0 or :: listens on every interface)"),
            (":%d" % node.rpc_port,
             "Invalid -rpcbind address ':%d': it names no address (0.0.0.0 or :: listens on every interface)"
             % node.rpc_port),
            ("abc.invalid", "Unable to bind the RPC server to -rpcbind=abc.invalid (address abc.invalid, port %d): "
                            "cannot resolve the address" % node.rpc_port),
        ]:
            node.assert_start_raises_init_error(["-rpcbind=" + value], "Error: " + message)

        self.log("a switch whose value is no number: the option and the value, exit 1")
        for option, value in [("-server", "maybe"), ("-rest", "yes"), ("-listen", "true"), ("-daemon", "maybe")]:
            node.assert_start_raises_init_error(
                ["%s=%s" % (option, value)], "Error: Invalid value for %s: '%s' (a switch takes 1 or 0)" % (option, value))

        self.log("other switches given a word read as 0, as documented, and are named in a start-up warning")
        log_start = node.debug_log_size()
        node.start(["-txindex=yes", "-disablewallet=yes", "-printtoconsole=yes"])
        # Read as off: the wallet is there, the transaction index is not.
        assert_equal(node.listwallets(), [])
        assert_equal(node.getindexinfo(), {})
        node.stop()
        stderr = node.stderr_text()
        log = node.read_debug_log(log_start)
        assert_true(stderr.startswith("Warning: "), stderr)
        for option in ("-disablewallet", "-printtoconsole", "-txindex"):
            warning = "%s=yes is not a number and reads as 0 (off); a switch takes 1 or 0\n" % option
            assert_true(warning in stderr, stderr)
            assert_true(warning in log, "%r is not in debug.log" % warning)

        self.log("a chain switch given a word, negated or not, also inside a section: refused before anything is "
                 "made, by the node and the client")
        empty_dir = os.path.join(self.tmpdir, "chain_words")
        os.mkdir(empty_dir)

        def conf_dir(name, text):
            path = os.path.join(self.tmpdir, name)
            os.mkdir(path)
            with open(os.path.join(path, "quorvalenton.conf"), "w", encoding="utf8") as f:
                f.write(text)
            return path
        in_section = " at quorvalenton.conf:%d in section [%s]"
        for datadir, args, option, value, where in [
            (empty_dir, ["-regtest=yes"], "-regtest", "yes", ""),
            (empty_dir, ["-regtest=true"], "-regtest", "true", ""),
            (empty_dir, ["-testnet=on"], "-testnet", "on", ""),
            (empty_dir, ["-signet=yes"], "-signet", "yes", ""),
            (conf_dir("chain_words_conf", "testnet=true\n"), [], "-testnet", "true", ""),
            # Negated, a word reads as a double negative: the network would start.
            (empty_dir, ["-notestnet=yes"], "-notestnet", "yes", ""),
            (empty_dir, ["-nosignet=yes"], "-nosignet", "yes", ""),
            (empty_dir, ["-noregtest=yes"], "-noregtest", "yes", ""),
            (conf_dir("chain_words_negated", "notestnet=yes\n"), [], "-notestnet", "yes", ""),
            # In a section a switch chooses nothing; its word is refused all the same.
            (conf_dir("chain_words_main", "[main]\ntestnet=yes\n"), [], "-testnet", "yes", in_section % (2, "main")),
            (conf_dir("chain_words_regtest", "[regtest]\nregtest=yes\n"), [], "-regtest", "yes",
             in_section % (2, "regtest")),
            (conf_dir("chain_words_dotted", "main.notestnet=yes\n"), [], "-notestnet", "yes",
             in_section % (1, "main")),
        ]:
            message = "Error: Invalid value for %s: '%s' (a switch takes 1 or 0)%s" % (option, value, where)
            before = sorted(os.listdir(datadir))
            # Offline and without RPC, should a node start after all.
            offline = ["-connect=0", "-listen=0", "-server=0"]
            for command in ([node.binary] + args + offline, [node.cli_binary] + args + ["getblockcount"]):
                run = self.run_to_refusal(command[:1] + ["-datadir=" + datadir] + command[1:],
                                          "%s=%s" % (option, value), timeout=20)
                assert_equal((run.returncode, run.stdout), (1, ""))
                assert_true(message in run.stderr, run.stderr)
                assert_equal(sorted(os.listdir(datadir)), before)

        self.check_chain_options_in_sections(node)

        self.log("-daemon with a pid file it cannot create: the cause reaches the caller, exit 1")
        pid_file = os.path.join(self.tmpdir, "nodir", "daemon.pid")
        run = self.run_to_refusal(node.args(["-daemon", "-pid=" + pid_file]),
                                  "-daemon with a pid file it cannot create")
        assert_equal(run.returncode, 1)
        assert_true("Error: Unable to create the PID file '%s': No such file or directory" % pid_file in run.stderr,
                    run.stderr)
        # The daemon ended with its start-up: the data directory is free.
        node.start()
        node.stop()

    def check_chain_options_in_sections(self, node):
        self.log("a chain option inside a configuration section chooses nothing: each is named in a start-up "
                 "warning, with the network that starts")
        conf = os.path.join(node.datadir, "quorvalenton.conf")
        with open(conf, encoding="utf8") as f:
            original = f.read()
        with open(conf, "w", encoding="utf8") as f:
            # (The network's own section read for -chain once the network is
            # selected would make "-chain" and "regtest=1" a contradiction.)
            f.write("regtest.chain=regtest\n" + original + "[main]\ntestnet=1\n[regtest]\nregtest=1\nnosignet=1\n")
        end = original.count("\n") + 1  # the last line of the original
        ignored = "%d %s in section [%s] is ignored: only a value outside any section chooses the network " \
                  "(the network chosen: %s)\n"
        try:
            log_start = node.debug_log_size()
            node.start()
            assert_equal(node.getblockchaininfo()["chain"], "regtest")
            node.stop()
        finally:
            with open(conf, "w", encoding="utf8") as f:
                f.write(original)
        stderr = node.stderr_text()
        log = node.read_debug_log(log_start)
        for line, written, section in [(1, "chain=regtest", "regtest"), (end + 2, "testnet=1", "main"),
                                       (end + 4, "regtest=1", "regtest"), (end + 5, "nosignet=1", "regtest")]:
            warning = "Warning: quorvalenton.conf:" + ignored % (line, written, section, "regtest")
            assert_true(warning in stderr, "%r is not in the error output %r" % (warning, stderr))
            assert_true(warning in log, "%r is not in debug.log" % warning)

        # "[regtest]" then "regtest=1" alone: the main network starts, and
        # says so. Offline, and stopped once it has.
        alone = os.path.join(self.tmpdir, "regtest_in_its_section")
        os.mkdir(alone)
        with open(os.path.join(alone, "quorvalenton.conf"), "w", encoding="utf8") as f:
            f.write("[regtest]\nregtest=1\n")
        warning = "Warning: quorvalenton.conf:" + ignored % (2, "regtest=1", "regtest", "main")
        main_log = os.path.join(alone, "debug.log")
        with open(os.path.join(self.tmpdir, "alone_stderr.txt"), "w+", encoding="utf8") as err:
            process = subprocess.Popen([node.binary, "-datadir=" + alone, "-connect=0", "-listen=0", "-server=0",
                                        "-printtoconsole=0"], stdout=subprocess.DEVNULL, stderr=err)
            try:
                def started():
                    err.seek(0)
                    return warning in err.read() and os.path.exists(main_log) and \
                        "Done loading" in open(main_log, encoding="utf8", errors="replace").read()
                wait_until(started, timeout=60 * self.options.timeout_factor,
                           what="the main network to start with the warning")
            finally:
                process.terminate()
                try:
                    assert_equal(process.wait(timeout=60 * self.options.timeout_factor), 0)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
                    raise AssertionFailed("the main network's node did not stop when asked") from None
        assert_true(not os.path.exists(os.path.join(alone, "regtest")), "a regtest directory was made")

    def check_unusable_data_directories(self, node):
        self.log("a file where the data directory must be: the path, not 'does not exist', exit 1")
        a_file = os.path.join(self.tmpdir, "a_file")
        open(a_file, "w", encoding="utf8").close()
        self.assert_refused(node, ["-datadir=" + a_file],
                            'Specified data directory "%s" is not a directory: a file is in its place.' % a_file)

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
            self.assert_refused(node, ["-datadir=" + fresh],
                                'Cannot create directory "%s": no write permission' % chain, without_root_override=True)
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

        self.log("a blocks, block index or chain state directory the node may not write to: the path and the "
                 "cause, no rebuild advice, exit 1")
        for what, name in [("blocks directory", "blocks"), ("block index directory", os.path.join("blocks", "index")),
                           ("chain state directory", "chainstate")]:
            path = os.path.join(node.chaindir, name)
            os.chmod(path, stat.S_IRUSR | stat.S_IXUSR)
            try:
                stderr = self.assert_refused(node, [], 'Cannot write to the %s "%s": no write permission' % (what, path),
                                             without_root_override=True)
                assert_true("reindex" not in stderr, stderr)
            finally:
                os.chmod(path, stat.S_IRWXU)
        # A new -blocksdir whose directory the node may not write to.
        blocksdir = os.path.join(self.tmpdir, "closed_blocksdir")
        os.makedirs(os.path.join(blocksdir, "regtest", "blocks"))
        os.chmod(os.path.join(blocksdir, "regtest", "blocks"), stat.S_IRUSR | stat.S_IXUSR)
        self.assert_refused(node, ["-blocksdir=" + blocksdir], 'Cannot write to the blocks directory "%s": no write '
                            "permission" % os.path.join(blocksdir, "regtest", "blocks"), without_root_override=True)

        self.log("a new -blocksdir for a data directory whose index names block files: no rebuild advice, exit 1")
        new_blocksdir = os.path.join(self.tmpdir, "new_blocksdir")
        os.mkdir(new_blocksdir)
        stderr = self.assert_refused(
            node, ["-blocksdir=" + new_blocksdir],
            'Error loading block database: the blocks directory "%s" holds none of the block files the block index '
            "names (blk00000.dat and on). Start with -blocksdir naming the directory that holds them."
            % os.path.join(new_blocksdir, "regtest", "blocks"))
        assert_true("reindex" not in stderr, stderr)

        self.log("createwallet in a wallets directory the node may not write to: the path and the cause")
        wallets = os.path.join(node.chaindir, "wallets")
        before = sorted(os.listdir(wallets))
        os.chmod(wallets, stat.S_IRUSR | stat.S_IXUSR)
        try:
            node.start(without_root_override=True)
            try:
                node.createwallet("w2")
                raise AssertionError("createwallet succeeded in a directory it may not write to")
            except RPCError as e:
                assert_equal((e.code, e.message), (-4, 'Wallet file verification failed. Cannot create directory '
                                                       '"%s": no write permission' % os.path.join(wallets, "w2")))
            node.stop()
        finally:
            os.chmod(wallets, stat.S_IRWXU)
        assert_equal(sorted(os.listdir(wallets)), before)
        node.start()
        node.stop()

    def assert_refused(self, node, args, message, *, without_root_override=False, prefixed=True):
        """The node started with `args` exits with status 1 and `message`
        (after "Error: " when `prefixed`) on standard error, as an error,
        not an abort; returns its standard error. With
        `without_root_override`, a node run as root runs without the
        capabilities that let root read and write where the permission bits
        say no, so that those bits count as for anyone."""
        command = node.args(args)
        if without_root_override:
            command = without_root_override_prefix() + command
        run = self.run_to_refusal(command, " ".join(args) or "its data directory")
        assert_equal(run.returncode, 1)
        assert_true(("Error: " if prefixed else "") + message in run.stderr, run.stderr)
        return run.stderr

    def run_to_refusal(self, command, what, *, timeout=60):
        """Runs `command`, a node or client that must refuse `what` and
        exit; returns the completed process. One still running after
        `timeout` seconds (times the timeout factor) started instead: it is
        killed, and the test fails saying so."""
        program = next((os.path.basename(c) for c in command
                        if os.path.basename(c) in ("quorvalentond", "quorvalenton-cli")), command[0])
        try:
            return subprocess.run(command, capture_output=True, text=True,
                                  timeout=timeout * self.options.timeout_factor)
        except subprocess.TimeoutExpired:
            raise AssertionFailed("%s started instead of refusing %s" % (program, what)) from None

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
