"""ZeroMQ for the end-to-end tests: the module, and a subscriber socket that
is closed however the test ends.

Debian's python3-zmq is installed for the system interpreter; a script run
by another one (pyenv, a virtual environment) that does not see it starts
again under /usr/bin/python3 when this module is imported."""

import contextlib
import os
import sys

try:
    import zmq
except ImportError:
    if os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3") and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise


@contextlib.contextmanager
def subscriber(address, topic=b""):
    """A SUB socket connected to `address`, subscribed to `topic` (every
    topic by default)."""
    context = zmq.Context()
    socket = context.socket(zmq.SUB)
    socket.setsockopt(zmq.LINGER, 0)
    try:
        socket.setsockopt(zmq.SUBSCRIBE, topic)
        socket.connect(address)
        yield socket
    finally:
        socket.close()
        context.term()
