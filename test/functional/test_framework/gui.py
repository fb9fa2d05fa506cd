"""The graphical program under a virtual display.

Each GuiTestFramework script gets its own Xvfb server (the server picks a free
display number itself), and every quorvalenton-qt it starts runs on that
display with a temporary HOME, XDG_CONFIG_HOME and TMPDIR, so that interface
settings and the hand-over socket of one test never meet another's. A
GuiNode is a TestNode: same data directory layout and configuration
(-regtest, -server, RPC on 127.0.0.1 and a free port), same RPC calls and
log helpers; only the program and its environment differ.

Message boxes are answered with xdotool; screenshots of the whole display
(`import -window root`) are taken on demand and always when a test fails,
and are kept in the test's directory with every node's debug.log.

Usage:

    class MyTest(GuiTestFramework):
        def set_test_params(self):
            self.num_nodes = 1          # quorvalentond peers (may be 0)
            self.num_gui_nodes = 1
        def run_test(self):
            gui = self.gui_nodes[0]     # started, RPC ready
            gui.getblockcount()
            self.screenshot("after-start")
"""

import contextlib
import ctypes
import ctypes.util
import os
import re
import shutil
import subprocess
import threading
import time

from .framework import NodeTestFramework
from .node import TestNode
from .util import AssertionFailed, wait_until

GUI_BINARY = "quorvalenton-qt"
# The title of the early-failure boxes and of the program's own boxes.
PACKAGE_NAME = "Quorvalenton Core"
# What the program logs once the node has finished shutting down.
SHUTDOWN_DONE = "Shutdown: done"


class Xvfb:
    """One virtual X server. The server writes the display number it took to
    a pipe (-displayfd), so parallel tests never race for a number."""

    def __init__(self, workdir, *, width=1280, height=1024, timeout=30):
        self.workdir = workdir
        self.process = None
        self.display = None
        self._size = (width, height)
        self._timeout = timeout

    def start(self):
        read_fd, write_fd = os.pipe()
        log = open(os.path.join(self.workdir, "xvfb.log"), "wb")
        try:
            self.process = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "%dx%dx24" % self._size,
                 "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_fd,), stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        finally:
            os.close(write_fd)
            log.close()
        number = b""
        deadline = time.monotonic() + self._timeout
        with os.fdopen(read_fd, "rb", buffering=0) as pipe:
            os.set_blocking(pipe.fileno(), False)
            while not number.endswith(b"\n"):
                if self.process.poll() is not None or time.monotonic() > deadline:
                    self.stop()
                    raise AssertionFailed("Xvfb did not start (see %s)" % os.path.join(self.workdir, "xvfb.log"))
                with contextlib.suppress(BlockingIOError):
                    chunk = pipe.read(16)
                    if chunk:
                        number += chunk
                        continue
                time.sleep(0.02)
        self.display = ":" + number.decode().strip()

    def stop(self):
        if self.process is None:
            return
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=10)
        self.process = None

    def env(self):
        return {"DISPLAY": self.display}

    # -- windows -----------------------------------------------------------
    def xdotool(self, *args, check=False, timeout=10):
        result = subprocess.run(["xdotool"] + [str(a) for a in args], capture_output=True, text=True,
                                env=dict(os.environ, DISPLAY=self.display), timeout=timeout)
        if check and result.returncode != 0:
            raise AssertionFailed("xdotool %s failed: %s" % (" ".join(map(str, args)), result.stderr.strip()))
        return result

    def windows(self, name_regex, *, pid=None, visible=True):
        """Ids of the windows whose title matches `name_regex`."""
        # --all: every condition must hold (xdotool's default matches any).
        args = ["search", "--all"]
        if visible:
            args.append("--onlyvisible")
        if pid is not None:
            args += ["--pid", pid]
        args += ["--name", name_regex]
        result = self.xdotool(*args)
        return [int(w) for w in result.stdout.split()]

    def window_name(self, window):
        return self.xdotool("getwindowname", window).stdout.rstrip("\n")

    def wait_for_window(self, name_regex, *, pid=None, timeout=60):
        found = []

        def seen():
            found[:] = self.windows(name_regex, pid=pid)
            return bool(found)
        wait_until(seen, timeout=timeout, what="a window titled %r" % name_regex)
        return found[0]

    def press(self, window, key="Return"):
        """Gives `window` the keyboard focus and types `key` into it. There is
        no window manager: focus is set directly, and the key goes through the
        XTEST extension as a real key press."""
        self.xdotool("windowfocus", "--sync", window)
        self.xdotool("key", "--clearmodifiers", key, check=True)

    def screenshot(self, path):
        """The whole display as a PNG; returns the path, or None when the
        display is gone."""
        if self.process is None or self.process.poll() is not None:
            return None
        result = subprocess.run(["import", "-display", self.display, "-window", "root", path],
                                capture_output=True, timeout=60)
        return path if result.returncode == 0 else None

    def type_text(self, window, text):
        """Gives `window` the keyboard focus and types `text` into it, key by
        key, through the XTEST extension."""
        self.xdotool("windowfocus", "--sync", window)
        self.xdotool("type", "--clearmodifiers", "--delay", "20", text, check=True,
                     timeout=10 + len(text) // 10)

    def keys(self, window, *keys):
        """Gives `window` the keyboard focus and presses each key (or chord,
        such as "alt+4") in turn."""
        self.xdotool("windowfocus", "--sync", window)
        for key in keys:
            self.xdotool("key", "--clearmodifiers", key, check=True)

    def clipboard_text(self, *, timeout=10):
        """The text that the owner of the CLIPBOARD selection gives for
        UTF8_STRING, or None when nobody owns it or the owner refuses."""
        return read_clipboard(self.display, timeout=timeout)

    def copy_all(self, window):
        """The text of the widget with the keyboard in `window` (Ctrl+A,
        Ctrl+C), or None when it copies nothing (a masked input copies
        nothing): a placeholder is offered on the clipboard meanwhile, so
        that what was there before cannot pass for the copy."""
        nothing = "(nothing copied)"
        copied = [None]
        with offered_clipboard(self.display, nothing):
            self.keys(window, "ctrl+a", "ctrl+c")
            try:
                wait_until(lambda: self.clipboard_text() != nothing, timeout=1.5, interval=0.1)
                copied[0] = self.clipboard_text()
            except AssertionFailed:
                pass
        return copied[0]

    def capture(self, window):
        """The pixels of `window` as a binary PPM, or None when it is gone."""
        result = subprocess.run(["import", "-display", self.display, "-window", str(window), "ppm:-"],
                                capture_output=True, timeout=60)
        return result.stdout if result.returncode == 0 else None

    def pixels(self, window):
        """The pixels of `window`: its width, its height and its RGB values,
        one byte each, row by row; None when it is gone. The capture is a
        binary PPM: "P6", width, height, the largest value, then red, green
        and blue in one byte each, or in two (most significant first) when
        the largest value is above 255."""
        image = self.capture(window)
        if image is None:
            return None
        header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", image)
        if header is None:
            raise AssertionFailed("the capture of window %s is no binary PPM" % window)
        width, height = int(header.group(1)), int(header.group(2))
        size = 2 if int(header.group(3)) > 255 else 1
        data = image[header.end():header.end() + width * height * 3 * size]
        return width, height, data[::size]

    def close_window(self, window):
        """Asks `window` to close, as its close button in a window manager's
        frame would (there is no window manager here)."""
        connection = _XConnection(self.display)
        try:
            connection.ask_to_close(window)
        finally:
            connection.close()

    def keys_to_grab(self, *keys):
        """Presses each key into whatever holds the keyboard, without moving
        the focus: a popped-up menu grabs the keyboard, and focusing a
        window would close it."""
        for key in keys:
            self.xdotool("key", "--clearmodifiers", key, check=True)


class GuiNode(TestNode):
    """quorvalenton-qt in place of quorvalentond, on the test's display."""

    def __init__(self, index, tmpdir, bindir, xvfb, *, extra_args=None, timeout_factor=1.0, splash=False):
        super().__init__(index, tmpdir, bindir, extra_args=extra_args, timeout_factor=timeout_factor)
        self.binary = os.path.join(bindir, GUI_BINARY)
        self.xvfb = xvfb
        self.splash = splash
        # A home of its own: the interface settings (XDG_CONFIG_HOME) and the
        # hand-over socket (TMPDIR) live there.
        self.home = os.path.join(self.datadir, "home")
        self.config_home = os.path.join(self.home, ".config")
        self.tmp = os.path.join(self.home, "tmp")
        for d in (self.config_home, self.tmp):
            os.makedirs(d, exist_ok=True)
        # Qt wants its runtime directory to be the user's alone.
        os.chmod(self.tmp, 0o700)
        self._stdout = None

    def drop_listening_settings(self):
        """Drops the framework's listening settings from the configuration,
        for a program run with -listen=0: a bind= line left there would
        contradict it."""
        path = os.path.join(self.datadir, "quorvalenton.conf")
        with open(path, encoding="utf8") as f:
            lines = [line for line in f.read().splitlines() if not line.startswith(("bind=", "listen="))]
        with open(path, "w", encoding="utf8") as f:
            f.write("\n".join(lines) + "\n")

    def env(self):
        env = dict(os.environ)
        # Nothing of the caller's desktop: no session bus (no notification
        # daemon, and no bus launched on our behalf), no accessibility bridge.
        for key in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "SESSION_MANAGER", "XAUTHORITY"):
            env.pop(key, None)
        env.update(self.xvfb.env())
        env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": self.config_home,
            "XDG_RUNTIME_DIR": self.tmp,
            "TMPDIR": self.tmp,
            "QT_QPA_PLATFORM": "xcb",
            "DBUS_SESSION_BUS_ADDRESS": "disabled:",
            "NO_AT_BRIDGE": "1",
            "QT_ACCESSIBILITY": "0",
        })
        return env

    def args(self, extra_args=None):
        args = [self.binary, "-datadir=" + self.datadir]
        if not self.splash:
            args.append("-splash=0")
        return args + self.extra_args + list(extra_args or [])

    def start(self, extra_args=None, *, wait=True, stdout=None, stderr=None, max_open_files=None):
        assert self.process is None, "gui node %d is already running" % self.index
        self._open_stderr(stderr)
        if stdout is None:
            self._stdout = open(os.path.join(self.datadir, "stdout.txt"), "w+b")
            stdout = self._stdout
        self._start_log_size = self.debug_log_size()
        with contextlib.suppress(FileNotFoundError):
            os.remove(os.path.join(self.chaindir, ".cookie"))
        self.process = subprocess.Popen(self.args(extra_args), stdout=stdout, stderr=self._stderr or stderr,
                                        stdin=subprocess.DEVNULL, env=self.env())
        if wait:
            self.wait_for_rpc()

    def stdout_text(self):
        if self._stdout is None:
            return ""
        self._stdout.seek(0)
        return self._stdout.read().decode(errors="replace")

    def run(self, *args, timeout=60):
        """Runs the program to its end without a box to answer (help,
        version): (exit status, stdout, stderr)."""
        result = subprocess.run(self.args(args), capture_output=True, text=True, env=self.env(),
                                stdin=subprocess.DEVNULL, timeout=timeout * self.timeout_factor)
        return result.returncode, result.stdout, result.stderr

    def run_answering_box(self, *args, title=PACKAGE_NAME, key="Return", screenshot=None, timeout=60):
        """Runs the program until it shows a box titled `title`, answers it
        with `key` and waits for the exit: (exit status, stdout, stderr, box
        title). `screenshot` names a PNG of the box to keep. A program that
        never shows the box, or does not exit, is killed and the test fails."""
        assert self.process is None
        out_path = os.path.join(self.datadir, "run_stdout.txt")
        err_path = os.path.join(self.datadir, "run_stderr.txt")
        with open(out_path, "w+b") as out, open(err_path, "w+b") as err:
            process = subprocess.Popen(self.args(args), stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                                       env=self.env())
            try:
                window = self.xvfb.wait_for_window(re.escape(title), pid=process.pid,
                                                   timeout=timeout * self.timeout_factor)
                box_title = self.xvfb.window_name(window)
                if screenshot:
                    self.xvfb.screenshot(screenshot)
                self.xvfb.press(window, key)
                ret = process.wait(timeout=timeout * self.timeout_factor)
            except BaseException:
                if process.poll() is None:
                    process.kill()
                    process.wait(timeout=30)
                raise
            out.seek(0)
            err.seek(0)
            return ret, out.read().decode(errors="replace"), err.read().decode(errors="replace"), box_title

    def main_windows(self):
        """Ids of the program's visible main windows."""
        return self.xvfb.windows(re.escape(PACKAGE_NAME), pid=self.process.pid)

    def wait_for_main_window(self, *, timeout=60):
        return self.xvfb.wait_for_window(re.escape(PACKAGE_NAME), pid=self.process.pid,
                                         timeout=timeout * self.timeout_factor)

    def _forget_process(self):
        super()._forget_process()
        if self._stdout is not None:
            self._stdout.close()
            self._stdout = None

    def wait_for_dialog(self, title, *, timeout=60):
        """Id of the program's visible window titled exactly `title`."""
        return self.xvfb.wait_for_window("^%s$" % re.escape(title), pid=self.process.pid,
                                         timeout=timeout * self.timeout_factor)

    def wait_dialog_gone(self, title, *, timeout=60):
        wait_until(lambda: not self.xvfb.windows("^%s$" % re.escape(title), pid=self.process.pid),
                   timeout=timeout * self.timeout_factor, what="the window %r to close" % title)


class GuiTestFramework(NodeTestFramework):
    """A NodeTestFramework with a display and graphical nodes. num_nodes
    quorvalentond nodes (default 0) and num_gui_nodes quorvalenton-qt nodes
    are added; setup_network starts them all. Graphical nodes come after the
    daemons in self.nodes and are also listed in self.gui_nodes."""

    def __init__(self):
        super().__init__()
        self.num_nodes = 0
        self.num_gui_nodes = 1
        self.gui_extra_args = None
        self.gui_nodes = []
        self.xvfb = None
        self._screenshots = 0

    def setup_network(self):
        require_display_tools()
        self.add_nodes(self.num_nodes, self.extra_args)
        self.add_gui_nodes(self.num_gui_nodes, self.gui_extra_args)
        self.start_nodes()
        for i in range(len(self.nodes) - 1):
            self.connect_nodes(i, i + 1)

    def ensure_display(self):
        if self.xvfb is None:
            self.xvfb = Xvfb(self.tmpdir)
            self.xvfb.start()
            self.log("display %s" % self.xvfb.display)
        return self.xvfb

    def add_gui_nodes(self, count, extra_args=None):
        self.ensure_display()
        extra_args = extra_args or [[] for _ in range(count)]
        for i in range(count):
            node = GuiNode(len(self.nodes), self.tmpdir, self.bindir, self.xvfb, extra_args=extra_args[i],
                           timeout_factor=self.options.timeout_factor)
            if "-listen=0" in extra_args[i]:
                node.drop_listening_settings()
            self.nodes.append(node)
            self.gui_nodes.append(node)
        return self.gui_nodes[-count:] if count else []

    def start_nodes(self):
        if not self.nodes:
            self.add_nodes(self.num_nodes, self.extra_args)
        for node in self.nodes:
            node.start(wait=False)
        for node in self.nodes:
            node.wait_for_rpc()

    def screenshot(self, name):
        """Keeps a PNG of the display in the test's directory; returns its path."""
        if self.xvfb is None:
            return None
        self._screenshots += 1
        directory = os.path.join(self.tmpdir, "screenshots")
        os.makedirs(directory, exist_ok=True)
        safe = re.sub(r"[^A-Za-z0-9_.-]", "_", name)
        return self.xvfb.screenshot(os.path.join(directory, "%02d-%s.png" % (self._screenshots, safe)))

    def _stop_all(self, success):
        if not success:
            path = self.screenshot("failure")
            if path:
                print("screenshot of the display at the failure: %s" % path)
        try:
            return super()._stop_all(success)
        finally:
            if self.xvfb is not None:
                self.xvfb.stop()

    def new_pool_entry(self, gui, before, *, timeout=60):
        """The one transaction in the pool of `gui` that is not in `before`,
        once there is exactly one (bounded wait)."""
        found = []

        def appeared():
            found[:] = [t for t in gui.getrawmempool() if t not in before]
            return len(found) == 1
        wait_until(appeared, timeout=timeout * self.options.timeout_factor, what="one new transaction in the pool")
        return found[0]

    def select_in_history(self, window, txid, names, *, tab_stops=24):
        """Shows only `txid` in the history page of the main window `window`
        and selects its row with the keyboard: after the search field come
        the amount filter and the table. Ctrl+C in the table copies the
        selected row's text; it must contain `names`, which proves the row
        is selected and the table has the keyboard."""
        wait = 60 * self.options.timeout_factor
        self.xvfb.keys(window, "alt+4")
        self._focus_history_search(window, txid, tab_stops)
        self.xvfb.keys(window, "Tab", "Tab")
        copied = [None]

        def selected():
            # The row may reach the table a moment after the send.
            self.xvfb.keys(window, "space", "ctrl+c")
            copied[0] = self.xvfb.clipboard_text()
            return copied[0] is not None and names in copied[0]
        # Offered while the row is copied: a clipboard left from before
        # cannot pass for the row.
        with offered_clipboard(self.xvfb.display, "(nothing copied)"):
            try:
                wait_until(selected, timeout=wait, interval=0.5, what="the row of %s selected in the history" % txid)
            except AssertionFailed:
                raise AssertionFailed("the history's selected row reads %r, not one naming %r" % (copied[0], names))
        self.screenshot("history-row-selected")

    def _focus_history_search(self, window, txid, tab_stops):
        """Gives the history page's search field the keyboard, and leaves
        `txid` in it. Where the focus starts on the page is not known, so
        each stop of the tab order is tried: with `txid` offered on the
        clipboard, Ctrl+V, BackSpace, Ctrl+A and Ctrl+C copy back `txid` less
        its last character only from the search field (the amount filter
        refuses letters; buttons, lists and the table ignore these keys)."""
        if not re.search("[a-f]", txid):
            raise AssertionFailed("a transaction id without letters: %s" % txid)
        settle = 1.5 * self.options.timeout_factor
        with offered_clipboard(self.xvfb.display, txid):
            for _ in range(tab_stops):
                self.xvfb.keys(window, "Tab", "ctrl+v", "BackSpace", "ctrl+a", "ctrl+c")
                try:
                    wait_until(lambda: self.xvfb.clipboard_text() == txid[:-1], timeout=settle, interval=0.1)
                    break
                except AssertionFailed:
                    continue
            else:
                raise AssertionFailed("no stop of the history page's tab order took the search text")
        self.xvfb.keys(window, "End")
        self.xvfb.type_text(window, txid[-1])

    def choose_from_context_menu(self, window, keys, done, what, *, attempts=3):
        """Opens the context menu of what has the keyboard in `window` with
        the Menu key and presses `keys` in it, until `done()` holds (bounded
        wait). Should the keys go astray under load, Escape closes whatever
        opened and the menu is opened again."""
        settle = 1.5 * self.options.timeout_factor
        for attempt in range(1, attempts + 1):
            self.xvfb.keys(window, "Menu")
            self.xvfb.keys_to_grab(*keys)
            try:
                wait_until(done, timeout=4 * settle, what=what)
                return
            except AssertionFailed:
                self.screenshot("menu-missed-%d" % attempt)
                self.log("attempt %d: the context menu did not lead to %s" % (attempt, what))
                self.xvfb.keys_to_grab("Escape")
        raise AssertionFailed("the context menu missed %s %d times" % (what, attempts))

    def answer_after_countdown(self, gui, name_regex, keys, *, still_after=4, timeout=60, screenshot=None):
        """Answers the confirmation box of `gui` titled `name_regex` with
        `keys` once its Yes button is enabled, and waits for the box to
        close. The button counts down "(3)", "(2)", "(1)" a second apart
        before it takes its plain text: four looks of the box. The box is
        watched until it has shown all four, or has stayed unchanged for
        `still_after` seconds (the first looks passed before it was found).
        A screenshot of the answered box is kept (named `screenshot`)."""
        timeout *= self.options.timeout_factor
        found = []

        def shown():
            found[:] = self.xvfb.windows(name_regex, pid=gui.process.pid)
            return len(found) == 1
        wait_until(shown, timeout=timeout, what="one window titled %r" % name_regex)
        box = found[0]
        seen, last, changed = set(), None, None

        def counted_down():
            nonlocal last, changed
            image = self.xvfb.capture(box)
            if image is None:
                return False
            if image != last:
                last, changed = image, time.monotonic()
                seen.add(image)
            return len(seen) >= 4 or time.monotonic() - changed > still_after
        wait_until(counted_down, timeout=timeout, interval=0.1, what="the countdown of %r" % name_regex)
        self.screenshot(screenshot or "answering " + name_regex)
        self.xvfb.keys(box, *keys)
        wait_until(lambda: box not in self.xvfb.windows(".*", pid=gui.process.pid), timeout=timeout,
                   what="the window %r to close" % name_regex)


def require_display_tools():
    """Exits the script as skipped-by-failure with a clear message when the
    display tools are missing (contrib/install_deps.sh installs them)."""
    missing = [tool for tool in ("Xvfb", "xdotool", "import") if shutil.which(tool) is None]
    if missing:
        raise AssertionFailed("missing display tools: %s (run contrib/install_deps.sh)" % ", ".join(missing))


# -- the X clipboard -----------------------------------------------------------
# There is no clipboard tool on the test machines, so the CLIPBOARD selection
# is read and offered here over libX11 (installed with xdotool) through ctypes.
# Each operation opens its own connection to the display and uses it from one
# thread only, so Xlib needs no thread support.

_SELECTION_CLEAR = 29
_SELECTION_REQUEST = 30
_SELECTION_NOTIFY = 31
_CLIENT_MESSAGE = 33
_XA_ATOM = 4
_XA_STRING = 31


class _XSelectionRequestEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("owner", ctypes.c_ulong), ("requestor", ctypes.c_ulong),
                ("selection", ctypes.c_ulong), ("target", ctypes.c_ulong), ("property", ctypes.c_ulong),
                ("time", ctypes.c_ulong)]


class _XSelectionEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("requestor", ctypes.c_ulong), ("selection", ctypes.c_ulong),
                ("target", ctypes.c_ulong), ("property", ctypes.c_ulong), ("time", ctypes.c_ulong)]


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xselectionrequest", _XSelectionRequestEvent),
                ("xselection", _XSelectionEvent), ("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def _xlib():
    lib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    # The owner's thread and the test's thread may both talk to a display.
    lib.XInitThreads()
    lib.XOpenDisplay.restype = ctypes.c_void_p
    lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    lib.XDefaultRootWindow.restype = ctypes.c_ulong
    lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    lib.XCreateSimpleWindow.restype = ctypes.c_ulong
    lib.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                        ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
    lib.XInternAtom.restype = ctypes.c_ulong
    lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    lib.XConvertSelection.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                                      ctypes.c_ulong]
    lib.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
    lib.XGetSelectionOwner.restype = ctypes.c_ulong
    lib.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    lib.XPending.argtypes = [ctypes.c_void_p]
    lib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_XEvent)]
    lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(_XEvent)]
    lib.XFlush.argtypes = [ctypes.c_void_p]
    lib.XFree.argtypes = [ctypes.c_void_p]
    lib.XGetWindowProperty.argtypes = [
        ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long, ctypes.c_int, ctypes.c_ulong,
        ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
        ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
    lib.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                    ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
    return lib


class _XConnection:
    """A display connection with one unmapped window of ours and the atoms
    the clipboard needs."""

    def __init__(self, display):
        self.lib = _xlib()
        self.dpy = self.lib.XOpenDisplay(display.encode())
        if not self.dpy:
            raise AssertionFailed("cannot open the display %s" % display)
        self.window = self.lib.XCreateSimpleWindow(self.dpy, self.lib.XDefaultRootWindow(self.dpy), 0, 0, 1, 1, 0, 0,
                                                   0)
        atom = lambda name: self.lib.XInternAtom(self.dpy, name.encode(), 0)  # noqa: E731
        self.clipboard = atom("CLIPBOARD")
        self.utf8 = atom("UTF8_STRING")
        self.targets = atom("TARGETS")
        self.incr = atom("INCR")
        self.text_targets = {self.utf8, _XA_STRING, atom("TEXT"), atom("text/plain;charset=utf-8"), atom("text/plain")}
        self.property = atom("QRV_TEST_CLIPBOARD")

    def close(self):
        if self.dpy:
            self.lib.XCloseDisplay(self.dpy)
            self.dpy = None

    def next_event(self, deadline):
        """The next event, or None at the deadline."""
        while not self.lib.XPending(self.dpy):
            if time.monotonic() > deadline:
                return None
            time.sleep(0.01)
        event = _XEvent()
        self.lib.XNextEvent(self.dpy, ctypes.byref(event))
        return event

    def read(self, timeout):
        """The clipboard's text; None when nobody owns the clipboard or the
        owner has no text."""
        lib = self.lib
        if lib.XGetSelectionOwner(self.dpy, self.clipboard) == 0:
            return None
        lib.XConvertSelection(self.dpy, self.clipboard, self.utf8, self.property, self.window, 0)
        lib.XFlush(self.dpy)
        deadline = time.monotonic() + timeout
        while True:
            event = self.next_event(deadline)
            if event is None:
                raise AssertionFailed("the clipboard's owner did not answer within %s s" % timeout)
            if event.type != _SELECTION_NOTIFY:
                continue
            if event.xselection.property == 0:
                return None
            kind, fmt = ctypes.c_ulong(), ctypes.c_int()
            count, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
            lib.XGetWindowProperty(self.dpy, self.window, self.property, 0, 1 << 24, 1, 0, ctypes.byref(kind),
                                   ctypes.byref(fmt), ctypes.byref(count), ctypes.byref(after), ctypes.byref(data))
            try:
                if kind.value == self.incr:
                    raise AssertionFailed("the clipboard holds more than one transfer can carry")
                raw = ctypes.string_at(data, count.value * (fmt.value // 8)) if data else b""
            finally:
                if data:
                    lib.XFree(data)
            return raw.decode("utf8", errors="replace")

    def ask_to_close(self, window):
        """Sends `window` the request to close that a window manager sends
        when the window's close button is pressed (WM_DELETE_WINDOW)."""
        lib = self.lib
        event = _XEvent()
        event.xclient.type = _CLIENT_MESSAGE
        event.xclient.window = window
        event.xclient.message_type = lib.XInternAtom(self.dpy, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = lib.XInternAtom(self.dpy, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        lib.XSendEvent(self.dpy, window, 0, 0, ctypes.byref(event))
        lib.XFlush(self.dpy)

    def answer(self, request, text):
        """Hands `text` to a client that asked for the clipboard."""
        lib = self.lib
        prop = request.property or request.target
        if request.target == self.targets:
            offered = [self.targets] + sorted(self.text_targets)
            atoms = (ctypes.c_ulong * len(offered))(*offered)
            lib.XChangeProperty(self.dpy, request.requestor, prop, _XA_ATOM, 32, 0, atoms, len(offered))
        elif request.target in self.text_targets:
            data = text.encode("utf8")
            kind = _XA_STRING if request.target == _XA_STRING else self.utf8
            lib.XChangeProperty(self.dpy, request.requestor, prop, kind, 8, 0, data, len(data))
        else:
            prop = 0  # a form we do not offer: refused
        reply = _XEvent()
        reply.xselection.type = _SELECTION_NOTIFY
        reply.xselection.send_event = 1
        reply.xselection.requestor = request.requestor
        reply.xselection.selection = request.selection
        reply.xselection.target = request.target
        reply.xselection.property = prop
        reply.xselection.time = request.time
        lib.XSendEvent(self.dpy, request.requestor, 0, 0, ctypes.byref(reply))
        lib.XFlush(self.dpy)


def read_clipboard(display, *, timeout=10):
    """The text on the CLIPBOARD selection of `display` (None if none)."""
    connection = _XConnection(display)
    try:
        return connection.read(timeout)
    finally:
        connection.close()


@contextlib.contextmanager
def offered_clipboard(display, text, *, timeout=10):
    """Owns the CLIPBOARD selection of `display` with `text` for the length of
    the block: a program pasting meanwhile gets `text`. A thread answers the
    requests; it stops when the block ends or another client takes the
    clipboard."""
    ready = threading.Event()
    stop = threading.Event()
    failure = []

    def serve():
        try:
            connection = _XConnection(display)
        except AssertionFailed as e:
            failure.append(str(e))
            ready.set()
            return
        try:
            connection.lib.XSetSelectionOwner(connection.dpy, connection.clipboard, connection.window, 0)
            if connection.lib.XGetSelectionOwner(connection.dpy, connection.clipboard) != connection.window:
                failure.append("could not take the clipboard")
                return
            ready.set()
            while not stop.is_set():
                event = connection.next_event(time.monotonic() + 0.1)
                if event is None:
                    continue
                if event.type == _SELECTION_REQUEST:
                    connection.answer(event.xselectionrequest, text)
                elif event.type == _SELECTION_CLEAR:
                    break
        finally:
            connection.close()
            ready.set()

    thread = threading.Thread(target=serve, name="clipboard-owner", daemon=True)
    thread.start()
    if not ready.wait(timeout) or failure:
        stop.set()
        thread.join(timeout)
        raise AssertionFailed("offering the clipboard failed: %s" % (failure or ["time-out"])[0])
    try:
        yield
    finally:
        stop.set()
        thread.join(timeout)


def clipboard_owner(display):
    """The window owning the CLIPBOARD selection of `display` (0: nobody).
    A change of owner shows that a program took the clipboard even when it
    put the same text there."""
    connection = _XConnection(display)
    try:
        return connection.lib.XGetSelectionOwner(connection.dpy, connection.clipboard)
    finally:
        connection.close()


def main_window_title(wallet=None):
    """A pattern matching the main window's title on regtest, with `wallet`
    shown (None: no wallet)."""
    return "^" + re.escape(" - ".join([PACKAGE_NAME] + ([wallet] if wallet else []) + ["[regtest]"])) + "$"


__all__ = ["GuiNode", "GuiTestFramework", "Xvfb", "PACKAGE_NAME", "SHUTDOWN_DONE", "require_display_tools",
           "clipboard_owner", "main_window_title", "offered_clipboard", "read_clipboard"]
