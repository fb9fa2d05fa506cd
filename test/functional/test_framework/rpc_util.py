"""Raw HTTP against a node's RPC port: requests with chosen methods, headers
and credentials, answers with their status, headers and bytes; the -rpcauth
line of a password; a node started with credentials other than its cookie."""

import base64
import hashlib
import hmac
import http.client
import json
import time
from decimal import Decimal

from .messages import CTransaction, CTxIn, CTxOut
from .rpc import RPCError, RPCProxy
from .util import AssertionFailed
from .zode import COIN


def basic_auth(user, password):
    return "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()


def cookie_auth(node):
    return basic_auth(*node.cookie_credentials())


class HTTPAnswer:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body

    def json(self):
        return json.loads(self.body.decode())

    def header(self, name):
        return self.headers.get(name)


def http_call(port, method="POST", path="/", body=None, *, auth=None, headers=None, conn=None, timeout=60):
    """One request on a new connection (or on `conn`, kept open); returns an
    HTTPAnswer."""
    own = conn is None
    if own:
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    hdrs = dict(headers or {})
    if auth is not None:
        hdrs["Authorization"] = auth
    if isinstance(body, str):
        body = body.encode()
    try:
        conn.request(method, path, body, hdrs)
        resp = conn.getresponse()
        data = resp.read()
        return HTTPAnswer(resp.status, {k.lower(): v for k, v in resp.getheaders()}, data)
    finally:
        if own:
            conn.close()


def rpc_body(method, params=None, id_=1, **extra):
    request = {"method": method, "params": params if params is not None else [], "id": id_}
    request.update(extra)
    return json.dumps(request)


def rpcauth_value(user, password, salt):
    """The -rpcauth value of a user: <user>:<salt>$<hex of HMAC-SHA-256 of
    the password keyed with the salt>, computed with Python's hmac."""
    digest = hmac.new(salt.encode(), password.encode(), hashlib.sha256).hexdigest()
    return "%s:%s$%s" % (user, salt, digest)


def start_with_password(node, user, password, extra_args=(), timeout=60):
    """Starts `node` with -rpcuser/-rpcpassword (no cookie is written then)
    and waits until it answers those credentials; node.rpc uses them, so
    node.stop() works as usual."""
    node.start(["-rpcuser=" + user, "-rpcpassword=" + password] + list(extra_args), wait=False)
    deadline = time.monotonic() + timeout * node.timeout_factor
    while True:
        if node.process.poll() is not None:
            raise AssertionFailed("node exited during start-up: " + node.stderr_text())
        rpc = RPCProxy("127.0.0.1", node.rpc_port, user, password, timeout=120 * node.timeout_factor)
        try:
            rpc.getblockcount()
            node.rpc = rpc
            return
        except RPCError as e:
            rpc.close()
            if e.code != -28 and e.http_status != 401:
                node.rpc = rpc
                return
        except OSError:
            rpc.close()
        if time.monotonic() > deadline:
            raise AssertionFailed("node did not answer its password within %ss" % timeout)
        time.sleep(0.1)


# -- coins anyone can spend -----------------------------------------------------
# P2WSH(OP_TRUE): spent by a witness holding the script alone, so tests build
# and spend such outputs in Python without keys or signatures.
OP_TRUE = b"\x51"
P2WSH_OP_TRUE = b"\x00\x20" + hashlib.sha256(OP_TRUE).digest()


def op_true_address(node):
    """The node's address text of P2WSH(OP_TRUE)."""
    return node.decodescript(OP_TRUE.hex())["segwit"]["addresses"][0]


def spend_op_true(inputs, outputs, *, sequence=0xfffffffd):
    """A transaction spending P2WSH(OP_TRUE) outputs, given as (txid hex,
    index) pairs, to (scriptPubKey bytes, mottlins) pairs; returns
    (CTransaction, hex)."""
    tx = CTransaction()
    for txid, n in inputs:
        tx_in = CTxIn(int(txid, 16), n, b"", sequence)
        tx_in.witness = [OP_TRUE]
        tx.vin.append(tx_in)
    tx.vout = [CTxOut(value, script) for script, value in outputs]
    return tx, tx.serialize().hex()


def supply_coin(node, block_hash):
    """The output of the block's coinbase that pays P2WSH(OP_TRUE) (in block 1
    of regtest: the whole supply), as ((txid hex, index), mottlins)."""
    coinbase = node.getblock(block_hash, 2)["tx"][0]
    (n,) = [o["n"] for o in coinbase["vout"] if o["scriptPubKey"]["hex"] == P2WSH_OP_TRUE.hex()]
    return (coinbase["txid"], n), int(Decimal(str(coinbase["vout"][n]["value"])) * COIN)
