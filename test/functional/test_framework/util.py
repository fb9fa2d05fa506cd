"""Assertions, bounded waits and small helpers shared by the end-to-end tests."""

import socket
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


def free_port():
    """A loopback TCP port that nothing listens on at this moment. The kernel
    picks it from the ephemeral range, so parallel test processes do not
    collide the way counters from a fixed base would."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def satoshi_round(amount):
    return Decimal(amount).quantize(Decimal("0.00000001"))
