"""Assertions, bounded waits and small helpers shared by the end-to-end tests."""

import fcntl
import os
import random
import socket
import tempfile
import time
from decimal import Decimal


class AssertionFailed(AssertionError):
    pass


def assert_equal(actual, expected, *more):
    if actual != expected or any(actual != m for m in more):
        raise AssertionFailed("not equal: %r != %r%s" % (
            actual, expected, "".join(" / %r" % m for m in more)))


def assert_greater_than(a, b):
    if not a > b:
        raise AssertionFailed("%r is not greater than %r" % (a, b))


def assert_true(cond, message="condition is false"):
    if not cond:
        raise AssertionFailed(message)


def assert_raises_rpc_error(code, message_part, fn, *args, **kwargs):
    """Calls fn and checks that it fails with a JSON-RPC error of `code`
    (None: any) whose message contains `message_part` (None: any)."""
    from .rpc import RPCError
    try:
        fn(*args, **kwargs)
    except RPCError as e:
        if code is not None and e.code != code:
            raise AssertionFailed("expected error code %r, got %r (%s)" % (code, e.code, e.message))
        if message_part is not None and message_part not in e.message:
            raise AssertionFailed("expected %r in the error message, got %r" % (message_part, e.message))
        return e
    raise AssertionFailed("no error raised (expected %r %r)" % (code, message_part))


def wait_until(predicate, *, timeout=60, interval=0.05, what=None):
    """Polls `predicate` until it is true; fails after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        if predicate():
            return
        if time.monotonic() > deadline:
            raise AssertionFailed("timed out after %ss waiting for %s" % (
                timeout, what or getattr(predicate, "__name__", "a condition")))
        time.sleep(interval)


def small_asan_quarantine():
    """Makes the nodes started from now on keep at most 16 MB of freed memory
    in a sanitizer build: what the sanitizer holds back of freed buffers is
    not the node's, and tests of the node's size must not count it."""
    asan = os.environ.get("ASAN_OPTIONS", "")
    os.environ["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "quarantine_size_mb=16"


def free_port():
    """A loopback TCP port that nothing uses at this moment, drawn at random
    from below the kernel's ephemeral range and held for this process: no
    other test process on the machine draws it until this one ends.

    A port of the ephemeral range can be taken, between this check and the
    node's bind, by any outgoing connection (the RPC calls of every test
    running beside this one); and a port drawn by a test running beside this
    one stays unbound while its node starts. Either way a node started
    without its socket, or not at all. Each drawn port is therefore claimed
    by a lock on a file named after it, which the system releases when the
    process ends, however it ends."""
    high = _ephemeral_ports_start()
    os.makedirs(_PORT_LOCK_DIR, exist_ok=True)
    for _ in range(1000):
        port = _port_random.randrange(_LOWEST_TEST_PORT, high)
        if port in _ports_held:
            continue
        fd = os.open(os.path.join(_PORT_LOCK_DIR, str(port)), os.O_RDWR | os.O_CREAT, 0o600)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            os.close(fd)
            continue
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                os.close(fd)
                continue
        _ports_held[port] = fd
        return port
    raise AssertionFailed("no free loopback port between %d and %d" % (_LOWEST_TEST_PORT, high))


_LOWEST_TEST_PORT = 10000
_PORT_LOCK_DIR = os.path.join(tempfile.gettempdir(), "qrv_test_ports")
# Independent of any seed a test sets for its own random choices.
_port_random = random.SystemRandom()
# Port -> the open lock file that claims it, for the process's lifetime.
_ports_held = {}


def _ephemeral_ports_start():
    """The first port the kernel hands to outgoing connections."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range", encoding="ascii") as f:
            start = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        start = 32768
    return max(start, _LOWEST_TEST_PORT + 1000)


def mottlin_round(amount):
    """`amount` in coins rounded to whole mottlins (the coin's smallest
    unit, 10^-8 of a coin), as a Decimal."""
    return Decimal(amount).quantize(Decimal("0.00000001"))
