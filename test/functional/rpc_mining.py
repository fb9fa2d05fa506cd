#!/usr/bin/env python3
"""Mining on demand before extension-block activation: the refusals of
"generatetoaddress", "generatetodescriptor", "generateblock" and the retired
"generate"; "generateblock" with pool txids and raw transactions in the
caller's order; the last block's statistics in "getmininginfo"; fee
estimates on a fresh node; "generateblock" on a chain without segwit
("-segwitheight=-1"), whose blocks have no witness commitment; and
"generatetoaddress" taken up while the node stops, which says why it mined
nothing."""

import hashlib
import threading

from test_framework.framework import NodeTestFramework
from test_framework.mempool_util import CoinKeeper
from test_framework.rpc import RPCError, RPCProxy
from test_framework.util import AssertionFailed, assert_equal, assert_raises_rpc_error, assert_true, wait_until
from test_framework.zode import B58, COIN

FEE = 10000
WITNESS_COMMITMENT = "6a24aa21a9ed"


def regtest_tprv(seed):
    """A BIP32 master private key for regtest (version 04358394), chain code
    and key taken from SHA-512 of `seed`, in Base58Check."""
    digest = hashlib.sha512(seed).digest()
    data = bytes.fromhex("04358394") + b"\0" * 9 + digest[32:] + b"\0" + digest[:32]
    data += hashlib.sha256(hashlib.sha256(data).digest()).digest()[:4]
    n, text = int.from_bytes(data, "big"), ""
    while n:
        n, r = divmod(n, 58)
        text = B58[r] + text
    return text


class MiningTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.extra_args = [[], ["-segwitheight=-1"]]

    def setup_network(self):
        # Two separate chains: the second node never segwit-activates.
        self.start_nodes()

    def run_test(self):
        node, plain = self.nodes
        self.log("fee estimates on a fresh node")
        assert_equal(node.estimatesmartfee(1), {"errors": ["Insufficient data or no feerate found"], "blocks": 0})
        for target in (0, 1009):
            assert_raises_rpc_error(-8, "Invalid conf_target, must be between 1 and 1008",
                                    node.estimatesmartfee, target)

        keeper = CoinKeeper(node, "rpc_mining key")
        self.log("refusals of the mining commands")
        assert_raises_rpc_error(-32601, "has been replaced by the -generate cli option. Refer to -help for more "
                                "information.", node.generate)
        # The stealth descriptor needs its private key: the scan key derives from it.
        zode_desc = "zode(%s)" % keeper.key.wif
        zode_desc += "#" + node.getdescriptorinfo(zode_desc)["checksum"]
        stealth = node.deriveaddresses(zode_desc)[0]
        assert_raises_rpc_error(-5, "Error: Invalid address", node.generatetoaddress, 1, stealth)
        assert_raises_rpc_error(-5, "Error: Invalid address", node.generatetoaddress, 1, "not an address")
        assert_raises_rpc_error(-5, "Cannot mine to a stealth address", node.generatetodescriptor, 1, zode_desc)
        ranged = node.getdescriptorinfo("wpkh(%s/1/*)" % regtest_tprv(b"rpc_mining"))["descriptor"]
        assert_raises_rpc_error(-8, "Ranged descriptor not accepted. Maybe pass through deriveaddresses first?",
                                node.generatetodescriptor, 1, ranged)
        assert_raises_rpc_error(-5, "Error: Invalid address or descriptor", node.generateblock, stealth, [])
        assert_equal(node.getblockcount(), 0)

        self.log("generatetodescriptor and generatetoaddress mine to the key")
        legacy = node.getdescriptorinfo("pkh(%s)" % keeper.key.wif)["descriptor"]
        hashes = node.generatetodescriptor(1, legacy)
        assert_equal(len(hashes), 1)
        coinbase = node.getblock(hashes[0], 2)["tx"][0]
        assert_equal(coinbase["vout"][0]["scriptPubKey"]["addresses"], [keeper.legacy_address])
        assert_equal(len(keeper.mine(100)), 100)
        coins_ = keeper.split(keeper.coinbase_coin(hashes[0]), 4, COIN).outputs[:4]
        keeper.mine(1)
        height = node.getblockcount()

        self.log("getmininginfo reports the last block built")
        first = keeper.spend([coins_.pop()], FEE)
        second = keeper.spend([coins_.pop()], FEE)
        for spend in (first, second):
            node.sendrawtransaction(spend.hex)
        block_hash = keeper.mine(1)[0]
        block = node.getblock(block_hash, 2)
        info = node.getmininginfo()
        assert_equal(info["blocks"], height + 1)
        assert_equal(info["currentblocktx"], 2)
        # The assembler reserves 4000 weight units for the coinbase.
        assert_equal(info["currentblockweight"], 4000 + sum(tx["weight"] for tx in block["tx"][1:]))
        assert_equal(info["currentblockzodeweight"], 0)
        assert_equal(info["pooledtx"], 0)
        assert_equal(info["chain"], "regtest")

        self.log("generateblock: a pool txid and a raw transaction, in the caller's order")
        in_pool = keeper.spend([coins_.pop()], FEE)
        node.sendrawtransaction(in_pool.hex)
        raw_only = keeper.spend([coins_.pop()], FEE)
        result = node.generateblock(keeper.key.address, [raw_only.hex, in_pool.txid])
        block = node.getblock(result["hash"], 2)
        assert_equal([tx["txid"] for tx in block["tx"][1:]], [raw_only.txid, in_pool.txid])
        assert_true(block["tx"][0]["vout"][-1]["scriptPubKey"]["hex"].startswith(WITNESS_COMMITMENT),
                    "no witness commitment")
        assert_equal(node.getbestblockhash(), result["hash"])
        assert_equal(node.getrawmempool(), [])
        empty = node.generateblock(keeper.key.descriptor, [])
        assert_equal(len(node.getblock(empty["hash"], 1)["tx"]), 1)

        self.log("generateblock refusals")
        missing = "ab" * 32
        assert_raises_rpc_error(-5, "Transaction %s not in mempool." % missing, node.generateblock,
                                keeper.key.address, [missing])
        assert_raises_rpc_error(-22, "Transaction decode failed for 00. Make sure the tx has at least one input.",
                                node.generateblock, keeper.key.address, ["00"])
        # A spent coin: the block is invalid and nothing is mined.
        tip = node.getbestblockhash()
        assert_raises_rpc_error(-25, "TestBlockValidity failed: bad-txns-inputs-missingorspent",
                                node.generateblock, keeper.key.address, [keeper.spend(raw_only.inputs, FEE * 2).hex])
        assert_equal(node.getbestblockhash(), tip)

        self.log("-segwitheight=-1: generateblock without a witness commitment")
        plain_keeper = CoinKeeper(plain, "rpc_mining plain key")
        hashes = [plain.generatetoaddress(1, plain_keeper.legacy_address)[0]]
        hashes += plain_keeper.mine(100)
        spend = plain_keeper.spend([plain_keeper.coinbase_coin(hashes[0])], COIN)
        decoded = plain.decoderawtransaction(spend.hex)
        assert_equal(decoded["hash"], decoded["txid"])  # no witness
        result = plain.generateblock(plain_keeper.key.address, [spend.hex])
        block = plain.getblock(result["hash"], 2)
        assert_equal([tx["txid"] for tx in block["tx"][1:]], [spend.txid])
        coinbase_scripts = [o["scriptPubKey"]["hex"] for o in block["tx"][0]["vout"]]
        assert_true(not any(s.startswith("6a24aa21a9ed") for s in coinbase_scripts), "a witness commitment")
        result = plain.generateblock(plain_keeper.key.address, [])
        assert_equal(plain.getbestblockhash(), result["hash"])
        assert_equal(plain.getblockcount(), 103)

        self.test_generate_while_stopping(node, keeper.legacy_address)

    def test_generate_while_stopping(self, node, address):
        """A generatetoaddress that a worker takes up right after "stop" (one
        worker, held by a wait while both calls queue behind it) finds the
        node stopping: it must say so, not answer an empty list. Should the
        node's stop be quicker than the worker (the call is then refused
        unanswered), the round is run again."""
        self.log("generatetoaddress while the node stops: an error that says why nothing was mined")
        timeout = 60 * self.options.timeout_factor
        for attempt in range(5):
            node.stop()
            node.start(["-rpcthreads=1", "-debug=http"])
            height = node.getblockcount()
            log_start = node.debug_log_size()
            user, password = node.cookie_credentials()
            results = {}

            def call(method, *args):
                proxy = RPCProxy("127.0.0.1", node.rpc_port, user, password, timeout=timeout)
                try:
                    results[method] = ("answered", proxy.call(method, *args))
                except RPCError as e:
                    # Without a JSON body (500, 503) no command ran.
                    results[method] = ("error", (e.code, e.message)) if e.code is not None else \
                        ("unanswered", e.message)
                except OSError as e:
                    results[method] = ("unanswered", repr(e))
                finally:
                    proxy.close()

            threads = []
            for received, method, args in [(1, "waitfornewblock", [int(3000 * self.options.timeout_factor)]),
                                           (2, "stop", []), (3, "generatetoaddress", [3, address])]:
                threads.append(threading.Thread(target=call, args=[method] + args, daemon=True))
                threads[-1].start()
                # Queued in this order: the event thread logs each request
                # as it takes it.
                wait_until(lambda: node.read_debug_log(log_start).count("Received a POST request") >= received,
                           timeout=timeout, what="request %d" % received)
            for thread in threads:
                thread.join(timeout)
            node.wait_until_stopped()
            verdict, detail = results["generatetoaddress"]
            if verdict == "answered":
                raise AssertionFailed("generatetoaddress answered %r while the node was stopping" % (detail,))
            if verdict == "error":
                assert_equal(detail, (-9, "Shutting down: no block was mined"))
                break
            self.log("round %d: the node stopped before the worker took the call up (%s); again" % (attempt, detail))
        else:
            raise AssertionFailed("generatetoaddress was never taken up while the node stopped")
        node.start()
        assert_equal(node.getblockcount(), height)


if __name__ == "__main__":
    MiningTest().main()
