"""Loopback stand-ins for what a node's connection layer talks to besides
peers: a SOCKS5 proxy (RFC 1928 with RFC 1929 credentials) that records each
request and may forward it to a real node, and a Tor control port that
publishes an onion service. Both listen on 127.0.0.1 only, run their own
threads, and close every socket on stop(); use them as context managers.

Also: the text of a valid onion (v3) address, and a raw peer opened on a
fresh loopback socket with a bounded wait."""

import base64
import contextlib
import hashlib
import socket
import threading

from .util import AssertionFailed, wait_until


def onion_v3_address(pubkey):
    """The ".onion" host of a 32-byte ed25519 public key: base32 of the key,
    a two-byte checksum (SHA3-256 of ".onion checksum", key and version) and
    the version byte 3."""
    assert len(pubkey) == 32
    version = b"\x03"
    checksum = hashlib.sha3_256(b".onion checksum" + pubkey + version).digest()[:2]
    return base64.b32encode(pubkey + checksum + version).decode().lower() + ".onion"


class _Server:
    """A listening socket and one thread per accepted connection."""

    def __init__(self):
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(16)
        self.port = self._listener.getsockname()[1]
        self._lock = threading.Lock()
        self._cond = threading.Condition(self._lock)
        self._sockets = []
        self._threads = []
        self._stopped = False
        self._acceptor = threading.Thread(target=self._accept_loop, name=type(self).__name__, daemon=True)
        self._acceptor.start()

    @property
    def address(self):
        return "127.0.0.1:%d" % self.port

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def _accept_loop(self):
        while True:
            try:
                conn, _ = self._listener.accept()
            except OSError:
                return
            with self._lock:
                if self._stopped:
                    conn.close()
                    return
                self._sockets.append(conn)
                t = threading.Thread(target=self._serve_safely, args=(conn,), daemon=True)
                self._threads.append(t)
            t.start()

    def _serve_safely(self, conn):
        with contextlib.suppress(OSError, ConnectionError, ValueError):
            self.serve(conn)
        with contextlib.suppress(OSError):
            conn.close()

    def track(self, sock):
        """Closes `sock` too on stop()."""
        with self._lock:
            self._sockets.append(sock)

    def serve(self, conn):
        raise NotImplementedError

    def wait_for(self, predicate, timeout, what):
        """Waits (bounded) until predicate() holds, under the server's lock."""
        wait_until(lambda: self._locked(predicate), timeout=timeout, what=what)

    def _locked(self, predicate):
        with self._lock:
            return predicate()

    def stop(self):
        with self._lock:
            self._stopped = True
            sockets = list(self._sockets)
            threads = list(self._threads)
        with contextlib.suppress(OSError):
            self._listener.shutdown(socket.SHUT_RDWR)
        self._listener.close()
        for s in sockets:
            with contextlib.suppress(OSError):
                s.shutdown(socket.SHUT_RDWR)
            s.close()
        self._acceptor.join(timeout=10)
        for t in threads:
            t.join(timeout=10)


def _recv_exact(conn, n):
    buf = b""
    while len(buf) < n:
        chunk = conn.recv(n - len(buf))
        if not chunk:
            raise ConnectionError("closed")
        buf += chunk
    return buf


class Socks5Request:
    def __init__(self, methods, username, password, atyp, host, port):
        self.methods, self.username, self.password = methods, username, password
        self.atyp, self.host, self.port = atyp, host, port

    def __repr__(self):
        return "Socks5Request(atyp=%d host=%r port=%d user=%r)" % (self.atyp, self.host, self.port, self.username)


class FakeSocks5Server(_Server):
    """Answers the greeting (choosing username/password when offered),
    checks the credentials' framing, records the CONNECT request, replies
    success and then either closes or, when `forward` maps the requested
    (host, port) to a loopback port, relays bytes both ways."""

    ATYP_IPV4, ATYP_DOMAIN, ATYP_IPV6 = 1, 3, 4

    def __init__(self, forward=None):
        self.forward = dict(forward or {})
        self.requests = []
        super().__init__()

    def serve(self, conn):
        ver, nmethods = _recv_exact(conn, 2)
        if ver != 5:
            raise ValueError("not SOCKS5")
        methods = list(_recv_exact(conn, nmethods))
        username = password = None
        if 2 in methods:
            conn.sendall(b"\x05\x02")
            if _recv_exact(conn, 1) != b"\x01":
                raise ValueError("bad credentials version")
            username = _recv_exact(conn, _recv_exact(conn, 1)[0])
            password = _recv_exact(conn, _recv_exact(conn, 1)[0])
            conn.sendall(b"\x01\x00")
        else:
            conn.sendall(b"\x05\x00")
        ver, cmd, _, atyp = _recv_exact(conn, 4)
        if ver != 5 or cmd != 1:
            raise ValueError("not a CONNECT request")
        if atyp == self.ATYP_IPV4:
            host = socket.inet_ntoa(_recv_exact(conn, 4))
        elif atyp == self.ATYP_DOMAIN:
            host = _recv_exact(conn, _recv_exact(conn, 1)[0]).decode()
        elif atyp == self.ATYP_IPV6:
            host = socket.inet_ntop(socket.AF_INET6, _recv_exact(conn, 16))
        else:
            raise ValueError("address type %d" % atyp)
        port = int.from_bytes(_recv_exact(conn, 2), "big")
        with self._cond:
            self.requests.append(Socks5Request(methods, username, password, atyp, host, port))
        target = self.forward.get((host, port))
        if target is None:
            conn.sendall(b"\x05\x04\x00\x01" + bytes(6))  # host unreachable
            return
        upstream = socket.create_connection(("127.0.0.1", target), timeout=30)
        self.track(upstream)
        conn.sendall(b"\x05\x00\x00\x01" + bytes(6))
        pump = threading.Thread(target=self._pump, args=(upstream, conn), daemon=True)
        pump.start()
        self._pump(conn, upstream)
        pump.join(timeout=10)

    @staticmethod
    def _pump(src, dst):
        with contextlib.suppress(OSError):
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
        for s in (src, dst):
            with contextlib.suppress(OSError):
                s.shutdown(socket.SHUT_RDWR)

    def wait_for_request(self, count, timeout):
        self.wait_for(lambda: len(self.requests) >= count, timeout, "%d SOCKS5 request(s)" % count)
        with self._lock:
            return self.requests[count - 1]


class FakeTorControl(_Server):
    """A Tor control port offering NULL authentication: answers
    "PROTOCOLINFO 1", "AUTHENTICATE" and "ADD_ONION" (with `service_id` and a
    private key) and records every command line it receives."""

    PRIVATE_KEY = "ED25519-V3:" + base64.b64encode(hashlib.sha512(b"fake tor key").digest()).decode()

    def __init__(self, service_pubkey=b"\x11" * 32):
        self.service_host = onion_v3_address(service_pubkey)
        self.commands = []
        super().__init__()

    def serve(self, conn):
        f = conn.makefile("rb")
        while True:
            line = f.readline(4096)
            if not line:
                return
            text = line.rstrip(b"\r\n").decode(errors="replace")
            with self._cond:
                self.commands.append(text)
            verb = text.split(" ", 1)[0]
            if text == "PROTOCOLINFO 1":
                reply = ["250-PROTOCOLINFO 1", "250-AUTH METHODS=NULL", '250-VERSION Tor="0.4.8.9"', "250 OK"]
            elif verb == "AUTHENTICATE":
                reply = ["250 OK"]
            elif verb == "ADD_ONION":
                reply = ["250-ServiceID=" + self.service_host[:-len(".onion")],
                         "250-PrivateKey=" + self.PRIVATE_KEY, "250 OK"]
            else:
                reply = ["510 Unrecognized command"]
            conn.sendall(b"".join(r.encode() + b"\r\n" for r in reply))

    def wait_for_command(self, prefix, timeout):
        def find():
            return next((c for c in self.commands if c.startswith(prefix)), None)
        self.wait_for(find, timeout, "a Tor control command %r" % prefix)
        with self._lock:
            return find()


def assert_refused(port, timeout=10):
    """Nothing accepts TCP connections on loopback `port`."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.settimeout(timeout)
        try:
            s.connect(("127.0.0.1", port))
        except ConnectionRefusedError:
            return
    raise AssertionFailed("port %d accepts connections" % port)
