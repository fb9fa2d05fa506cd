"""One quorvalentond process on regtest, in its own data directory."""

import contextlib
import os
import resource
import signal
import socket
import subprocess
import time

from .rpc import RPCError, RPCProxy
from .util import AssertionFailed, free_port, wait_until

# What the node logs once start-up has finished.
DONE_LOADING = "init message: Done loading"
# The RPC error of a call made while the node is still starting.
RPC_IN_WARMUP = -28
# What the sanitizers and the sanitizer build's lock checks write to standard
# error when they find a fault. A node whose standard error holds one has
# failed, whatever its exit status.
SANITIZER_REPORTS = ("ERROR: AddressSanitizer", "runtime error:", "LeakSanitizer",
                     "Lock order inversion:", "Lock assertion failed:")
# The largest core a node started with core dumps on may write, in bytes: a
# larger one is cut off at this size.
CORE_LIMIT = 4 << 30


def describe_status(ret):
    """An exit status as Popen reports it, in words ("signal 11 (SIGSEGV)")."""
    if ret is not None and ret < 0:
        with contextlib.suppress(ValueError):
            return "signal %d (%s)" % (-ret, signal.Signals(-ret).name)
        return "signal %d" % -ret
    return "status %s" % ret


def core_dump_env():
    """The environment of a node that may dump core: a sanitizer build would
    otherwise turn core dumps off, catch SIGSEGV itself (and exit without a
    core), or dump its terabytes of shadow memory, which it can mark
    do-not-dump instead."""
    env = dict(os.environ)
    options = [env.get("ASAN_OPTIONS"), "disable_coredump=0", "use_madv_dontdump=1", "handle_segv=0"]
    env["ASAN_OPTIONS"] = ":".join(o for o in options if o)
    return env


def without_root_override_prefix():
    """The command prefix that runs a program without the capabilities that
    let root read and write where the permission bits say no (setpriv,
    util-linux), so that those bits count as for any user; none for a
    process that is not root."""
    if os.geteuid() != 0:
        return []
    return ["setpriv", "--bounding-set=-dac_override,-dac_read_search", "--inh-caps=-all", "--"]


class TestNode:
    def __init__(self, index, tmpdir, bindir, *, extra_args=None, timeout_factor=1.0):
        self.index = index
        self.datadir = os.path.join(tmpdir, "node%d" % index)
        self.chaindir = os.path.join(self.datadir, "regtest")
        self.binary = os.path.join(bindir, "quorvalentond")
        self.cli_binary = os.path.join(bindir, "quorvalenton-cli")
        self.extra_args = list(extra_args or [])
        self.timeout_factor = timeout_factor
        self.p2p_port = free_port()
        self.rpc_port = free_port()
        # The onion service's target is bound even without Tor: a port of
        # its own keeps parallel nodes off the chain's fixed default.
        self.onion_port = free_port()
        self.process = None
        self.rpc = None
        self._stderr = None
        self._start_log_size = 0
        # Every process of this node that ended other than the test asked
        # (an unexpected exit status, a sanitizer report): (what, stderr
        # excerpt). The framework fails the script on any.
        self.faults = []
        os.makedirs(self.datadir, exist_ok=True)
        self._write_config()

    # -- configuration -----------------------------------------------------
    def _write_config(self):
        lines = [
            "regtest=1",
            "[regtest]",
            "port=%d" % self.p2p_port,
            "rpcport=%d" % self.rpc_port,
            "server=1",
            "listen=1",
            "bind=127.0.0.1",
            "bind=127.0.0.1:%d=onion" % self.onion_port,
            "rpcbind=127.0.0.1",
            "rpcallowip=127.0.0.1",
            "listenonion=0",
            "discover=0",
            "dnsseed=0",
            "upnp=0",
            "printtoconsole=0",
            "shrinkdebugfile=0",
        ]
        with open(os.path.join(self.datadir, "quorvalenton.conf"), "w", encoding="utf8") as f:
            f.write("\n".join(lines) + "\n")

    @property
    def debug_log_path(self):
        return os.path.join(self.chaindir, "debug.log")

    @property
    def p2p_address(self):
        return "127.0.0.1:%d" % self.p2p_port

    # -- process -----------------------------------------------------------
    def args(self, extra_args=None):
        return [self.binary, "-datadir=" + self.datadir] + self.extra_args + list(extra_args or [])

    def start(self, extra_args=None, *, wait=True, stdout=None, stderr=None, max_open_files=None, core_dir=None,
              without_root_override=False, env=None):
        """Starts the node; with `max_open_files`, under that open-file
        limit (soft and hard, as "ulimit -n" sets it); with `core_dir`, in
        that working directory with core dumps on, up to CORE_LIMIT bytes
        (see core_dump_env); with `without_root_override`, without root's
        override of the permission bits (without_root_override_prefix);
        with `env`, these variables added to its environment."""
        assert self.process is None, "node %d is already running" % self.index
        self._open_stderr(stderr)
        self._start_log_size = self.debug_log_size()
        # A process that ended without its shutdown (a crash, a kill -9)
        # leaves its cookie behind: until the new process writes its own, a
        # stale one would be read and refused.
        with contextlib.suppress(FileNotFoundError):
            os.remove(os.path.join(self.chaindir, ".cookie"))
        limits = []
        if max_open_files is not None:
            limits.append((resource.RLIMIT_NOFILE, (max_open_files, max_open_files)))
        if core_dir is not None:
            limits.append((resource.RLIMIT_CORE, (CORE_LIMIT, CORE_LIMIT)))

        def preexec():
            for limit, values in limits:
                resource.setrlimit(limit, values)
        command = self.args(extra_args)
        if without_root_override:
            command = without_root_override_prefix() + command
        environment = core_dump_env() if core_dir is not None else None
        if env:
            environment = dict(environment or os.environ, **env)
        self.process = subprocess.Popen(command, stdout=stdout or subprocess.DEVNULL,
                                        stderr=self._stderr or stderr, stdin=subprocess.DEVNULL,
                                        preexec_fn=preexec if limits else None,
                                        cwd=core_dir, env=environment)
        if wait:
            self.wait_for_rpc()

    def _open_stderr(self, stderr):
        """Keeps the standard error of the process about to start in
        stderr.txt, unless the caller takes it (`stderr`)."""
        if self._stderr is not None:
            self._stderr.close()
        self._stderr = None
        if stderr is None:
            self._stderr = open(os.path.join(self.datadir, "stderr.txt"), "w+b")

    def running(self):
        return self.process is not None and self.process.poll() is None

    def cookie_credentials(self):
        path = os.path.join(self.chaindir, ".cookie")
        with open(path, encoding="utf8") as f:
            user, _, password = f.read().strip().partition(":")
        return user, password

    def wait_for_rpc(self, timeout=60):
        """Waits until the node has finished starting: until it answers RPC,
        or, for a build without an RPC server, until it has logged that it is
        done loading while nothing listens on its RPC port. Returns the first
        answer to "getblockcount" (None without one)."""
        deadline = time.monotonic() + timeout * self.timeout_factor
        last_error = None
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise AssertionFailed("node %d exited with status %d during start-up: %s" % (
                    self.index, self.process.returncode, self.stderr_text().strip()))
            try:
                user, password = self.cookie_credentials()
                rpc = RPCProxy("127.0.0.1", self.rpc_port, user, password,
                               timeout=120 * self.timeout_factor)
                count = None
                try:
                    count = rpc.getblockcount()
                except RPCError as e:
                    if e.code == RPC_IN_WARMUP:
                        raise
                    # Any other answer comes from a running server.
                self.rpc = rpc
                return count
            except RPCError as e:
                last_error = e  # still warming up
            except (OSError, ValueError) as e:
                last_error = e  # no cookie or no listener yet
                if self.is_done_loading(self._start_log_size) and not self._rpc_port_open():
                    self.rpc = None
                    return
            time.sleep(0.1)
        raise AssertionFailed("node %d did not finish starting within %ss (%s)" % (self.index, timeout, last_error))

    def is_done_loading(self, start=0):
        try:
            return DONE_LOADING in self.read_debug_log(start)
        except OSError:
            return False

    def _rpc_port_open(self):
        with contextlib.suppress(OSError), socket.create_connection(("127.0.0.1", self.rpc_port), timeout=1):
            return True
        return False

    def stderr_text(self):
        """The standard error of the node's last start (when the framework
        keeps it: stderr.txt in its data directory)."""
        if self._stderr is None:
            return ""
        self._stderr.seek(0)
        return self._stderr.read().decode(errors="replace")

    def stop(self, *, timeout=120, expected_ret=0):
        """Asks the node to stop (over RPC, or with SIGTERM when it has no
        RPC server) and waits for it; a node that will not stop is killed
        (it is ours) and the test fails."""
        if self.process is None:
            return
        if self.running():
            if self.rpc is not None:
                with contextlib.suppress(Exception):
                    self.rpc.stop()
            else:
                with contextlib.suppress(ProcessLookupError):
                    self.process.send_signal(signal.SIGTERM)
        self.wait_until_stopped(timeout=timeout, expected_ret=expected_ret)

    def wait_until_stopped(self, *, timeout=120, expected_ret=0):
        """Waits for the process to end; its exit status must be
        `expected_ret` (None: any) and its standard error must hold no
        sanitizer report, or the test fails."""
        try:
            ret = self.process.wait(timeout=timeout * self.timeout_factor)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionFailed("node %d did not stop within %ss" % (self.index, timeout))
        fault = self._reap(ret, expected_ret)
        if fault is not None:
            raise AssertionFailed(fault)
        return ret

    def signal(self, signum):
        self.process.send_signal(signum)

    def kill(self):
        """SIGKILL: for crash tests, and for a node that will not stop. A
        node that had already ended on its own must have ended cleanly."""
        if self.process is None:
            return
        expected = 0
        if self.process.poll() is None:
            with contextlib.suppress(ProcessLookupError):
                self.process.send_signal(signal.SIGKILL)
            # It may have ended on its own just before the signal.
            expected = (-signal.SIGKILL, 0)
        self._reap(self.process.wait(timeout=30), expected)

    def _reap(self, ret, expected):
        """Forgets the ended process. An exit status outside `expected` (one
        status, a tuple of them, or None for any) or a sanitizer report in
        its standard error is a fault: recorded in self.faults (with the
        report, or the end of the output) and its description returned.
        None when the process ended as expected."""
        allowed = expected if isinstance(expected, tuple) else (expected,)
        text = self.stderr_text()
        self._forget_process()
        what = []
        if expected is not None and ret not in allowed:
            what.append("exited with %s, expected %s" % (
                describe_status(ret), " or ".join(describe_status(e) for e in allowed)))
        report = min((i for i in map(text.find, SANITIZER_REPORTS) if i >= 0), default=None)
        if report is not None:
            what.append("wrote a sanitizer report")
            excerpt = text[text.rfind("\n", 0, report) + 1:].splitlines()[:80]
        else:
            excerpt = text.splitlines()[-40:]
        if not what:
            return None
        fault = "node %d %s" % (self.index, " and ".join(what))
        self.faults.append((fault, "\n".join(excerpt) or "(empty)"))
        return fault

    def _forget_process(self):
        self.process = None
        if self.rpc is not None:
            self.rpc.close()
            self.rpc = None

    def assert_start_raises_init_error(self, extra_args, expected_msg, *, timeout=60, max_open_files=None):
        """Starts the node with arguments it must refuse: it exits with
        status 1 and its standard error holds `expected_msg`."""
        self.start(extra_args, wait=False, max_open_files=max_open_files)
        try:
            ret = self.process.wait(timeout=timeout * self.timeout_factor)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionFailed("node %d did not refuse %r" % (self.index, extra_args))
        text = self.stderr_text()
        fault = self._reap(ret, 1)
        if fault is not None:
            raise AssertionFailed("%s for %r" % (fault, extra_args))
        if expected_msg not in text:
            raise AssertionFailed("expected %r in the node's error output, got %r" % (expected_msg, text))

    # -- calls -------------------------------------------------------------
    def __getattr__(self, name):
        if name.startswith("_") or self.__dict__.get("rpc") is None:
            raise AttributeError(name)
        return getattr(self.rpc, name)

    def cli(self, *args, input=None, timeout=60):
        """Runs quorvalenton-cli against this node; returns the completed process."""
        cmd = [self.cli_binary, "-datadir=" + self.datadir] + list(args)
        return subprocess.run(cmd, input=input, capture_output=True, text=True,
                              timeout=timeout * self.timeout_factor)

    def status_kb(self, field):
        """A size in kB from the running process's /proc status ("VmRSS",
        "VmHWM", ...)."""
        with open("/proc/%d/status" % self.process.pid, encoding="ascii") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        raise AssertionFailed("no %s in the status of node %d" % (field, self.index))

    # -- log ---------------------------------------------------------------
    def debug_log_size(self):
        try:
            return os.path.getsize(self.debug_log_path)
        except OSError:
            return 0

    def read_debug_log(self, start=0):
        with open(self.debug_log_path, "rb") as f:
            f.seek(start)
            return f.read().decode(errors="replace")

    @contextlib.contextmanager
    def assert_debug_log(self, expected_msgs, *, unexpected_msgs=(), timeout=10):
        """Checks that the lines logged while the block runs contain every
        expected text (waiting up to `timeout` seconds) and none of the
        unexpected ones."""
        start = self.debug_log_size()
        yield
        deadline = time.monotonic() + timeout * self.timeout_factor
        while True:
            text = self.read_debug_log(start)
            missing = [m for m in expected_msgs if m not in text]
            if not missing:
                break
            if time.monotonic() > deadline:
                raise AssertionFailed("not logged: %r" % missing)
            time.sleep(0.05)
        for m in unexpected_msgs:
            if m in text:
                raise AssertionFailed("logged but not expected: %r" % m)

    def wait_for_debug_log(self, msgs, *, start=0, timeout=60):
        wait_until(lambda: all(m in self.read_debug_log(start) for m in msgs),
                   timeout=timeout * self.timeout_factor, what="log lines %r" % (msgs,))

    def tail_debug_log(self, lines=40):
        try:
            return "\n".join(self.read_debug_log().splitlines()[-lines:])
        except OSError:
            return "(no debug.log)"

    def tail_stderr(self, lines=40):
        text = self.stderr_text()
        return "\n".join(text.splitlines()[-lines:]) if text else "(empty)"
