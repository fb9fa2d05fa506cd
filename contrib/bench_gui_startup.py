#!/usr/bin/env python3
"""Start-up and stop times of the graphical program against the node alone.

One data directory (regtest): quorvalentond is started until it logs that it
is done loading, then stopped with "stop" until it exits; then
quorvalenton-qt, on a virtual display of its own, is started until its main
window is mapped on the display, then stopped the same way. That pair is one
round; the rounds alternate the two programs so that a busy machine weighs on
both alike. Each graphical time (median of the rounds) must stay within 1.5
times the node's (median of the rounds). Prints every round, the medians and
both ratios; exits 1 when a ratio is over the limit.

Both start-ups are watched by one loop that looks every --poll seconds and
costs next to nothing per look, so that neither side is seen later than the
other: the node's log is read from where the last look stopped, and the
display's map notifications arrive on an X connection opened before the
program starts (no helper process is spawned per look).

    python3 contrib/bench_gui_startup.py [--bindir build/release/src] [--rounds 5]
"""

import argparse
import ctypes
import os
import re
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "test", "functional"))

from test_framework.gui import PACKAGE_NAME, GuiNode, Xvfb, _xlib, require_display_tools  # noqa: E402
from test_framework.node import DONE_LOADING, TestNode  # noqa: E402

LIMIT = 1.5


# What the main window's title starts with; the program's other windows
# (message boxes aside, which a healthy start does not show) have other titles.
MAIN_WINDOW_TITLE = re.compile(r"^%s\b" % re.escape(PACKAGE_NAME))

_MAP_NOTIFY = 19
_SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
_ANY_PROPERTY_TYPE = 0


class _XMapEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("override_redirect", ctypes.c_int)]


class _XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xmap", _XMapEvent), ("pad", ctypes.c_long * 24)]


# A window may be gone by the time its properties are asked for; Xlib's
# default handler would end this process for that.
_IGNORE_X_ERRORS = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda display, error: 0)


class MapWatcher:
    """Top-level windows mapped on a display, as the server reports them.
    There is no window manager, so top-level windows are the root window's
    children and each map reaches a client that listens on the root."""

    def __init__(self, display):
        lib = self.lib = _xlib()
        lib.XSetErrorHandler.argtypes = [ctypes.c_void_p]
        lib.XSetErrorHandler(ctypes.cast(_IGNORE_X_ERRORS, ctypes.c_void_p))
        lib.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        lib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_XEvent)]
        self.dpy = lib.XOpenDisplay(display.encode())
        if not self.dpy:
            raise SystemExit("cannot open the display %s" % display)
        lib.XSelectInput(self.dpy, lib.XDefaultRootWindow(self.dpy), _SUBSTRUCTURE_NOTIFY_MASK)
        lib.XFlush(self.dpy)
        self.net_wm_pid = lib.XInternAtom(self.dpy, b"_NET_WM_PID", 0)
        self.net_wm_name = lib.XInternAtom(self.dpy, b"_NET_WM_NAME", 0)
        self.wm_name = lib.XInternAtom(self.dpy, b"WM_NAME", 0)

    def close(self):
        if self.dpy:
            self.lib.XCloseDisplay(self.dpy)
            self.dpy = None

    def _property(self, window, atom):
        kind, fmt = ctypes.c_ulong(), ctypes.c_int()
        count, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        if self.lib.XGetWindowProperty(self.dpy, window, atom, 0, 1024, 0, _ANY_PROPERTY_TYPE, ctypes.byref(kind),
                                       ctypes.byref(fmt), ctypes.byref(count), ctypes.byref(after),
                                       ctypes.byref(data)) != 0 or not data:
            return None
        try:
            if fmt.value == 32:
                # Format 32 comes back as an array of C longs.
                return list((ctypes.c_long * count.value).from_address(data.value))
            return ctypes.string_at(data, count.value * (fmt.value // 8))
        finally:
            self.lib.XFree(data)

    def mapped(self):
        """The windows mapped since the last call: (window, pid, title)."""
        found = []
        while self.lib.XPending(self.dpy):
            event = _XEvent()
            self.lib.XNextEvent(self.dpy, ctypes.byref(event))
            if event.type != _MAP_NOTIFY:
                continue
            window = event.xmap.window
            pid = self._property(window, self.net_wm_pid)
            title = self._property(window, self.net_wm_name) or self._property(window, self.wm_name) or b""
            found.append((window, pid[0] if pid else None, title.decode("utf8", errors="replace")))
        return found


class LogTail:
    """Looks for a text in the part of a log written since `start`, reading
    each byte once."""

    def __init__(self, path, start):
        self.path = path
        self.offset = start
        self.tail = b""

    def contains(self, text):
        needle = text.encode()
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                chunk = f.read()
        except OSError:
            return False
        self.offset += len(chunk)
        # Keeps enough of the previous read for a text split across two reads.
        window = self.tail + chunk
        self.tail = window[-len(needle):]
        return needle in window


def main_window_mapped(watcher, pid):
    return any(window_pid == pid and MAIN_WINDOW_TITLE.search(title) for _, window_pid, title in watcher.mapped())


def timed_start(node, ready, timeout, poll):
    began = time.monotonic()
    node.start(wait=False)
    while not ready():
        if not node.running():
            raise SystemExit("%s exited during start-up: %s" % (node.binary, node.stderr_text()))
        if time.monotonic() - began > timeout:
            raise SystemExit("%s did not finish starting within %s s" % (node.binary, timeout))
        time.sleep(poll)
    return time.monotonic() - began


def timed_stop(node, timeout):
    node.wait_for_rpc(timeout=timeout)
    began = time.monotonic()
    node.rpc.stop()
    node.process.wait(timeout=timeout)
    took = time.monotonic() - began
    node.wait_until_stopped(expected_ret=0)
    return took


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bindir", default=os.path.normpath(os.path.join(HERE, "..", "build", "release", "src")))
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("--rounds", type=int, default=5, help="rounds of both programs (default: %(default)s)")
    parser.add_argument("--poll", type=float, default=0.002,
                        help="seconds between two looks at either program (default: %(default)s)")
    options = parser.parse_args()
    if options.rounds < 1:
        parser.error("--rounds must be at least 1")
    if not 0 < options.poll <= 0.05:
        parser.error("--poll must be above 0 and at most 0.05")
    require_display_tools()

    tmpdir = tempfile.mkdtemp(prefix="qrv_bench_gui_")
    xvfb = Xvfb(tmpdir)
    daemon = gui = watcher = None
    rounds = []
    try:
        xvfb.start()
        watcher = MapWatcher(xvfb.display)
        # Both programs use node0's data directory.
        daemon = TestNode(0, tmpdir, options.bindir)

        # A first start creates the chain files, so that both measured
        # starts open an existing data directory.
        daemon.start()
        daemon.stop()

        # Rewrites the configuration with ports of its own, which the node
        # reads from then on too.
        gui = GuiNode(0, tmpdir, options.bindir, xvfb)
        daemon.p2p_port, daemon.rpc_port, daemon.onion_port = gui.p2p_port, gui.rpc_port, gui.onion_port
        for n in range(options.rounds):
            log = LogTail(daemon.debug_log_path, daemon.debug_log_size())
            d_start = timed_start(daemon, lambda: log.contains(DONE_LOADING), options.timeout, options.poll)
            d_stop = timed_stop(daemon, options.timeout)
            watcher.mapped()  # maps of earlier rounds
            g_start = timed_start(gui, lambda: main_window_mapped(watcher, gui.process.pid), options.timeout,
                                  options.poll)
            g_stop = timed_stop(gui, options.timeout)
            rounds.append((d_start, g_start, d_stop, g_stop))
            print("round %d: start %.3f s / %.3f s, stop %.3f s / %.3f s (node / graphical)"
                  % (n + 1, d_start, g_start, d_stop, g_stop), flush=True)
    finally:
        for node in (daemon, gui):
            if node is not None and node.running():
                node.kill()
        if watcher is not None:
            watcher.close()
        xvfb.stop()
        shutil.rmtree(tmpdir, ignore_errors=True)

    d_start, g_start, d_stop, g_stop = (statistics.median(r[i] for r in rounds) for i in range(4))
    start_ratio = g_start / d_start
    stop_ratio = g_stop / d_stop
    print("medians of %d round(s):" % len(rounds))
    print("quorvalentond   start to done loading   %7.3f s" % d_start)
    print("quorvalenton-qt start to window shown   %7.3f s   ratio %.2f (limit %.1f)" % (g_start, start_ratio, LIMIT))
    print("quorvalentond   stop to exit            %7.3f s" % d_stop)
    print("quorvalenton-qt stop to exit            %7.3f s   ratio %.2f (limit %.1f)" % (g_stop, stop_ratio, LIMIT))
    return 0 if start_ratio <= LIMIT and stop_ratio <= LIMIT else 1


if __name__ == "__main__":
    sys.exit(main())
