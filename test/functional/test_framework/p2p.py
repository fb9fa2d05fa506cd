"""A raw peer: one TCP connection to a node on loopback that speaks the peer
protocol from test code.

    peer = P2PConnection(node.p2p_port)   # connects, sends our "version"
    peer.wait_for_verack()
    peer.send_message(msg_getheaders(...))
    headers = peer.wait_for_message(b"headers")
    peer.close()

A reader thread frames what arrives, answers "ping" with "pong" (unless
told not to), and keeps every message in order; the test thread waits on
them with bounded waits. `pause_reading` stops it between two messages
(what the node sends then waits in the kernel's buffers, which `rcvbuf`
keeps small) until `resume_reading`. Use it as a context manager so that the socket is
closed even when the test fails. A framing error (foreign magic, bad
checksum, malformed type) or the node closing the connection is recorded,
not raised on the reader thread: `wait_for_disconnect` and `error` see it.
"""

import io
import selectors
import socket
import struct
import threading
import time

from .framework import NodeTestFramework
from .messages import (
    HEADER_SIZE,
    MAX_BLOCK_PAYLOAD,
    REGTEST_MAGIC,
    CBlockHeader,
    CInv,
    decode,
    frame,
    hash256,
    msg_headers,
    msg_ping,
    msg_pong,
    msg_verack,
    msg_version,
    msg_wtxidrelay,
    parse_header,
    unfinished_header,
)
from .util import AssertionFailed, assert_true
from .zode import TestKey


class P2PConnection:
    def __init__(self, port, *, host="127.0.0.1", magic=REGTEST_MAGIC, version=None, handshake=True,
                 wtxidrelay=True, answer_pings=True, timeout=60, rcvbuf=None, sock=None, on_message=None):
        self.magic = magic
        # Called on the reader thread with each message, before it is kept:
        # for a peer that answers requests as they come.
        self.on_message = on_message
        self.timeout = timeout
        self.answer_pings = answer_pings
        self.error = None
        self._messages = []
        self._cond = threading.Condition()
        self._closed = False
        self._ping_nonce = 0
        self._reading = threading.Event()
        self._reading.set()
        if sock is not None:
            # A connection the node opened to us (RawListener): we answer
            # its "version" with ours, as any peer may.
            self._sock = sock
        elif rcvbuf is None:
            self._sock = socket.create_connection((host, port), timeout=timeout)
        else:
            # Before connecting, so that the window offered to the node is
            # that small from the start.
            self._sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
            # Small segments too: the node's kernel then keeps little of what
            # it sends (its send buffer grows with the segment size).
            self._sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, 536)
            self._sock.settimeout(timeout)
            self._sock.connect((host, port))
        self._sock.settimeout(None)
        # What the test sends leaves at once, not when the kernel has gathered
        # a segment's worth: a test that steps a node's mocked clock counts on
        # its messages arriving within the step.
        self._sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        # Both ends as the node's "getpeerinfo" names them ("addr", "addrbind").
        # Our end alone is not unique: the kernel gives connections to different
        # ports of one node the same local port when it can.
        self.local_address = "%s:%d" % self._sock.getsockname()[:2]
        self.remote_address = "%s:%d" % self._sock.getpeername()[:2]
        self._send_lock = threading.Lock()
        # Where the stream sent stands (send_raw), and the pongs held until
        # the frame being sent ends.
        self._payload_left = 0
        self._header_begun = b""
        self._held_pongs = []
        self._reader = threading.Thread(target=self._read_loop, name="p2p-reader", daemon=True)
        self._reader.start()
        if handshake:
            v = version or msg_version()
            self.send_message(v)
            if wtxidrelay and v.version >= 70016:
                self.send_message(msg_wtxidrelay())
            self.send_message(msg_verack())

    def peer_info(self, node):
        """This connection's entry in the node's "getpeerinfo"."""
        found = [p for p in node.getpeerinfo()
                 if p["addr"] == self.local_address and p.get("addrbind") == self.remote_address]
        if len(found) != 1:
            raise AssertionFailed("%d getpeerinfo entries for %s -> %s"
                                  % (len(found), self.local_address, self.remote_address))
        return found[0]

    # -- context manager -------------------------------------------------------
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # -- sending ---------------------------------------------------------------
    def send_message(self, message):
        self.send_raw(frame(self.magic, message.msgtype, message.serialize()))

    def send_raw(self, data):
        """Bytes as they are: for truncated or malformed messages, or a
        message sent in pieces."""
        with self._send_lock:
            self._sock.sendall(data)
            self._follow_frames(data)
            if self._between_frames() and self._held_pongs:
                held, self._held_pongs = b"".join(self._held_pongs), []
                self._sock.sendall(held)
                self._follow_frames(held)

    def _follow_frames(self, data):
        """Follows where the stream sent so far stands: inside a header,
        inside a payload, or between two frames."""
        while data:
            if self._payload_left:
                taken = min(self._payload_left, len(data))
                self._payload_left -= taken
            else:
                taken = min(HEADER_SIZE - len(self._header_begun), len(data))
                self._header_begun += data[:taken]
                if len(self._header_begun) == HEADER_SIZE:
                    self._payload_left = struct.unpack("<I", self._header_begun[16:20])[0]
                    self._header_begun = b""
            data = data[taken:]

    def _between_frames(self):
        return not self._payload_left and not self._header_begun

    def _answer_ping(self, nonce):
        """A pong goes out between two frames: one sent in the middle of a
        message the test sends in pieces would become part of it."""
        data = frame(self.magic, b"pong", msg_pong(nonce).serialize())
        with self._send_lock:
            if self._between_frames():
                self._sock.sendall(data)
                self._follow_frames(data)
            else:
                self._held_pongs.append(data)

    def send_raw_message(self, msgtype, payload, *, checksum=None):
        """A message of any type and payload, optionally with a wrong
        checksum."""
        data = frame(self.magic, msgtype, payload)
        if checksum is not None:
            data = data[:20] + checksum + data[24:]
        self.send_raw(data)

    # -- receiving -------------------------------------------------------------
    def _recv_exact(self, n):
        buf = b""
        while len(buf) < n:
            chunk = self._sock.recv(n - len(buf))
            if not chunk:
                raise ConnectionError("connection closed by the node")
            buf += chunk
        return buf

    def pause_reading(self):
        """Reads no further message (the one being read is finished)."""
        self._reading.clear()

    def resume_reading(self):
        self._reading.set()

    def _read_loop(self):
        try:
            while True:
                while not self._reading.wait(0.1):
                    if self._closed:
                        raise ConnectionError("closed while reading was paused")
                msgtype, length, checksum = parse_header(self.magic, self._recv_exact(HEADER_SIZE))
                payload = self._recv_exact(length)
                if hash256(payload)[:4] != checksum:
                    raise ValueError("bad checksum on %r" % msgtype)
                message = decode(msgtype, payload)
                message.payload_bytes = payload  # as received, for byte-exact checks
                if self.answer_pings and msgtype == b"ping":
                    self._answer_ping(message.nonce)
                if self.on_message is not None:
                    self.on_message(self, message)
                with self._cond:
                    self._messages.append(message)
                    self._cond.notify_all()
        except (OSError, ConnectionError, ValueError) as e:
            with self._cond:
                if not self._closed:
                    self.error = e
                self._closed = True
                self._cond.notify_all()

    def _wait(self, predicate, timeout, what):
        deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
        with self._cond:
            while True:
                result = predicate()
                if result:
                    return result
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise AssertionFailed("timed out waiting for %s (last error: %r)" % (what, self.error))
                self._cond.wait(remaining)

    @property
    def messages(self):
        """Every message received so far, in order."""
        with self._cond:
            return list(self._messages)

    def last_message(self, msgtype):
        with self._cond:
            for m in reversed(self._messages):
                if m.msgtype == msgtype:
                    return m
        return None

    def clear_messages(self):
        with self._cond:
            self._messages.clear()

    def wait_for_message(self, msgtype, *, timeout=None, predicate=None):
        """The first message of `msgtype` (matching `predicate`) not yet
        taken; takes it and the ones before it out of the list."""
        def find():
            for i, m in enumerate(self._messages):
                if m.msgtype == msgtype and (predicate is None or predicate(m)):
                    del self._messages[:i + 1]
                    return (m,)
            return None
        return self._wait(find, timeout, "a %r message" % msgtype)[0]

    def wait_for_verack(self, timeout=None):
        return self.wait_for_message(b"verack", timeout=timeout)

    def wait_for_disconnect(self, timeout=None):
        self._wait(lambda: self._closed, timeout, "the node to disconnect")

    @property
    def is_connected(self):
        with self._cond:
            return not self._closed

    def sync_with_ping(self, timeout=None):
        """Sends a "ping" and waits for its "pong": the node has handled
        everything sent before."""
        self._ping_nonce += 1
        nonce = self._ping_nonce
        self.send_message(msg_ping(nonce))
        self.wait_for_message(b"pong", timeout=timeout, predicate=lambda m: m.nonce == nonce)

    def sync_pass(self, timeout=None):
        """Two ping round trips: the node's message handler has made a whole
        pass over all its peers (the send step of each, with its time limits
        and block requests) since the call. For an idle connection, to step a
        node's mocked clock at a pace it keeps however loaded the machine."""
        self.sync_with_ping(timeout)
        self.sync_with_ping(timeout)

    def wait_for_inv(self, inv, timeout=None):
        return self.wait_for_message(b"inv", timeout=timeout,
                                     predicate=lambda m: any(i == inv for i in m.inv))

    def wait_for_getdata(self, hashes, timeout=None):
        wanted = set(hashes)
        return self.wait_for_message(b"getdata", timeout=timeout,
                                     predicate=lambda m: wanted <= {i.hash for i in m.inv})

    # -- closing ---------------------------------------------------------------
    def close(self):
        with self._cond:
            self._closed = True
        try:
            self._sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._sock.close()
        self._reader.join(timeout=10)


class RawListener:
    """A listening socket on loopback that a node connects out to
    ("addnode ... onetry"): `accept` gives the connection as a raw peer, so
    that a raw peer can be one of the node's outbound peers."""

    def __init__(self, timeout=60):
        self.timeout = timeout
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(1)
        self._listener.settimeout(timeout)
        self.address = "127.0.0.1:%d" % self._listener.getsockname()[1]

    def accept(self, **kwargs):
        conn, _ = self._listener.accept()
        return P2PConnection(None, sock=conn, timeout=self.timeout, **kwargs)

    def close(self):
        self._listener.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class ClockedSender:
    """Sends bytes from a raw peer to a node at `rate` bytes a second of the
    node's mocked clock: each `step` sends the next `rate` bytes of what is
    queued, waits until the node has read them, then moves the clock a
    second on (and calls `each_second(now)`, for other peers to keep pace).
    The peer must stay connected."""

    def __init__(self, node, peer, now, rate, timeout, each_second=None):
        self.node = node
        self.peer = peer
        self.now = now
        self.rate = rate
        self.timeout = timeout
        self.each_second = each_second
        self.data = b""
        self.pos = 0
        self.sent = 0
        self.base = peer.peer_info(node)["bytesrecv"]

    def queue(self, data):
        self.data, self.pos = data, 0

    def done(self):
        return self.pos >= len(self.data)

    def read(self):
        found = [p for p in self.node.getpeerinfo() if p["addr"] == self.peer.local_address]
        if not found:
            raise AssertionFailed("the node let the paced peer go")
        return found[0]["bytesrecv"] - self.base

    def tick(self):
        """Only the clock: a second on."""
        self.now += 1
        self.node.setmocktime(self.now)
        if self.each_second is not None:
            self.each_second(self.now)
        time.sleep(0.05)  # a few passes of the node's loops at this time

    def step(self):
        chunk = self.data[self.pos:self.pos + self.rate]
        self.peer.send_raw(chunk)
        self.pos += len(chunk)
        self.sent += len(chunk)
        deadline = time.monotonic() + self.timeout
        while self.read() < self.sent:
            if time.monotonic() > deadline:
                raise AssertionFailed("the node did not read the paced peer")
            time.sleep(0.01)
        self.tick()


class RawPeerTestFramework(NodeTestFramework):
    """Two nodes, not connected at start: node 0, logging its peer traffic,
    meets raw peers; node 1 mines (or serves) the chain they speak of, and
    joins node 0 only when the test connects it."""

    def set_test_params(self):
        self.num_nodes = 2
        self.extra_args = [["-debug=net"], []]

    def setup_network(self):
        self.start_nodes()

    def mine_mature_coin(self, label):
        """Node 1 mines 101 blocks to a key derived from `label`; node 0
        syncs them and is disconnected again. Returns the key and the first
        block's coinbase (as "getblock" at verbosity 2 shows it), mature."""
        miner = self.nodes[1]
        key = TestKey(miner, label)
        coinbase = miner.getblock(miner.generatetoaddress(101, key.address)[0], 2)["tx"][0]
        self.connect_nodes(0, 1)
        self.sync_blocks()
        self.disconnect_nodes(0, 1)
        return key, coinbase


def large_block_message(miner, block):
    """`block` of `miner`, of about 1 MB (checked), as a framed "block"
    message, and the "headers" message that announces it."""
    data = frame(REGTEST_MAGIC, b"block", bytes.fromhex(miner.getblock(block, 0)))
    assert_true(len(data) > 950000, "a block of %d bytes" % len(data))
    headers = msg_headers([CBlockHeader.deserialize(io.BytesIO(bytes.fromhex(miner.getblockheader(block, False))))])
    return data, headers


class SlowBlockPeer:
    """A raw peer that offers a chain's headers and answers the node's first
    block request with a "block" header announcing the largest block, then
    `first` bytes of it at once and `step` bytes every `every` seconds, never
    to the end."""

    def __init__(self, node, headers, first, step, every, timeout):
        self.peer = P2PConnection(node.p2p_port, timeout=timeout)
        self.headers = headers
        self.first = first
        self.step = step
        self.every = every
        self.timeout = timeout
        self.started = threading.Event()  # the first bytes are out, or the peer is gone
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, name="slow-block-peer", daemon=True)

    def start(self):
        self.peer.wait_for_verack()
        self.peer.send_message(msg_headers(self.headers))
        self.thread.start()

    def run(self):
        try:
            self.peer.wait_for_message(b"getdata", timeout=self.timeout)
            self.peer.send_raw(unfinished_header(REGTEST_MAGIC, b"block", MAX_BLOCK_PAYLOAD))
            self.peer.send_raw(self.first)
            self.started.set()
            while not self.stop.wait(self.every):
                self.peer.send_raw(self.step)
        except (OSError, AssertionFailed):
            pass  # the node let it go (or never asked it for a block)
        finally:
            self.started.set()

    def close(self):
        self.stop.set()
        self.peer.close()
        self.thread.join(timeout=60)


__all__ = ["P2PConnection", "CInv", "ClockedSender", "RawListener", "SlowBlockPeer"]


def ping_flood(node, connections, deadline):
    """Opens `connections` raw connections to `node` with small receive
    windows; each finishes the handshake, then sends "ping" back to back and
    never reads, until the node stops reading it (its queues are full).
    Returns the sockets, once the node has read nothing for five seconds,
    and the node's peak resident size (kB) meanwhile. The caller closes the
    sockets."""
    pings = b"".join(frame(REGTEST_MAGIC, b"ping", msg_ping(n).serialize()) for n in range(1, 2049))
    handshake = b"".join(frame(REGTEST_MAGIC, m.msgtype, m.serialize())
                         for m in (msg_version(), msg_wtxidrelay(), msg_verack()))
    sockets = []
    sel = selectors.DefaultSelector()
    try:
        for _ in range(connections):
            # A small receive window: the replies soon wait in the node.
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            sockets.append(s)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.settimeout(60)
            s.connect(("127.0.0.1", node.p2p_port))
            s.setblocking(False)
            sel.register(s, selectors.EVENT_WRITE, [memoryview(handshake)])
        peak = 0
        last_received, still_since = None, time.monotonic()
        while time.monotonic() - still_since < 5:
            if time.monotonic() > deadline:
                raise AssertionFailed("the node still reads after the time allowed")
            peak = max(peak, node.status_kb("VmRSS"))
            for key, _ in sel.select(timeout=0.1):
                state = key.data
                if not state[0]:
                    state[0] = memoryview(pings)
                try:
                    state[0] = state[0][key.fileobj.send(state[0]):]
                except (BlockingIOError, InterruptedError):
                    pass
            received = node.getnettotals()["totalbytesrecv"]
            if received != last_received:
                last_received, still_since = received, time.monotonic()
    except BaseException:
        for s in sockets:
            s.close()
        raise
    finally:
        sel.close()
    return sockets, max(peak, node.status_kb("VmHWM"))
