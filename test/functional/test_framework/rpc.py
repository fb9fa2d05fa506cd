"""A minimal JSON-RPC client over http.client with Basic authentication."""

import base64
import decimal
import http.client
import json
import re
import urllib.parse


class RPCError(Exception):
    def __init__(self, code, message, http_status=None):
        super().__init__("%s (%s)" % (message, code))
        self.code = code
        self.message = message
        self.http_status = http_status


# A Decimal goes out as the JSON number of its exact digits: through a float
# an amount of 30000000000.00000001 would lose its last mottlin. json.dumps
# writes it as a marked string, which _dumps then unquotes.
_DECIMAL_MARK = "__exact_decimal__:"
_DECIMAL_RE = re.compile('"' + _DECIMAL_MARK + '(-?[0-9.]+)"')


def _encode_decimal(o):
    if isinstance(o, decimal.Decimal):
        return int(o) if o == o.to_integral_value() else _DECIMAL_MARK + format(o, "f")
    raise TypeError(repr(o) + " is not JSON serializable")


def _dumps(obj):
    return _DECIMAL_RE.sub(r"\1", json.dumps(obj, default=_encode_decimal))


class RPCProxy:
    """Calls methods as attributes: proxy.getblockcount(). Keyword arguments
    are sent as named parameters. One persistent connection per proxy."""

    def __init__(self, host, port, user, password, *, path="/", timeout=60):
        self._host, self._port, self._path, self._timeout = host, port, path, timeout
        token = base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
        self._auth = "Basic " + token
        self._conn = None
        self._id = 0

    def _connection(self):
        if self._conn is None:
            self._conn = http.client.HTTPConnection(self._host, self._port, timeout=self._timeout)
        return self._conn

    def close(self):
        if self._conn is not None:
            self._conn.close()
            self._conn = None

    def wallet(self, name):
        return RPCProxy.__new__(RPCProxy)._clone(self, "/wallet/" + urllib.parse.quote(name))

    def _clone(self, other, path):
        self.__dict__.update(other.__dict__)
        self._conn, self._path = None, path
        return self

    def request(self, body, *, headers=None):
        """Posts raw bytes; returns (status, parsed JSON body or None)."""
        hdrs = {"Authorization": self._auth, "Content-Type": "application/json"}
        hdrs.update(headers or {})
        for attempt in range(2):
            conn = self._connection()
            try:
                conn.request("POST", self._path, body, hdrs)
                resp = conn.getresponse()
                data = resp.read()
                break
            except (http.client.RemoteDisconnected, BrokenPipeError, ConnectionResetError):
                # A kept-alive connection the server closed: retry once fresh.
                self.close()
                if attempt:
                    raise
        try:
            parsed = json.loads(data.decode(), parse_float=decimal.Decimal) if data else None
        except ValueError:
            parsed = None
        return resp.status, parsed

    def call(self, method, *args, **kwargs):
        self._id += 1
        params = kwargs if kwargs else list(args)
        if kwargs and args:
            raise ValueError("use positional or named arguments, not both")
        body = _dumps({"version": "1.1", "method": method, "params": params, "id": self._id})
        status, reply = self.request(body)
        if reply is None:
            raise RPCError(None, "HTTP %d without a JSON body" % status, status)
        if reply.get("error"):
            err = reply["error"]
            raise RPCError(err.get("code"), err.get("message"), status)
        return reply["result"]

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        return lambda *args, **kwargs: self.call(name, *args, **kwargs)
