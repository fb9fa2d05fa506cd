#!/usr/bin/env python3
"""Connections through proxies and the onion service, against loopback
fakes: with "-proxy" a connection goes through SOCKS5 (fresh random
credentials per connection by default) and reaches the other node; with
"-onion" an onion address is handed to its own proxy by name; with
"-listenonion" the node publishes its onion service on the Tor control port,
keeps the service key in "onion_v3_private_key" (owner-only) and advertises
the onion address ("getnetworkinfo"), reusing the key at the next start."""

import os
import stat

from test_framework.connections_util import FakeSocks5Server, FakeTorControl, onion_v3_address
from test_framework.framework import NodeTestFramework
from test_framework.util import assert_equal, assert_true, wait_until

REGTEST_PORT = 18884  # the onion service's virtual port is always the chain's default


class ProxyTest(NodeTestFramework):
    def set_test_params(self):
        self.num_nodes = 2

    def setup_network(self):
        self.start_nodes()

    def wait(self, predicate, what):
        wait_until(predicate, timeout=60 * self.options.timeout_factor, what=what)

    def run_test(self):
        node, other = self.nodes
        timeout = 60 * self.options.timeout_factor
        # Loopback is never proxied: the test dials a routable address that
        # the fake proxy forwards to the other node.
        far = ("15.61.23.23", 1234)
        far_text = "%s:%d" % far
        with FakeSocks5Server(forward={far: other.p2p_port}) as proxy, \
                FakeSocks5Server() as onion_proxy:
            self.log("-proxy and -onion show in getnetworkinfo")
            self.restart_node(0, ["-proxy=" + proxy.address, "-onion=" + onion_proxy.address, "-debug=net"])
            networks = {n["name"]: n for n in node.getnetworkinfo()["networks"]}
            assert_equal(list(networks), ["ipv4", "ipv6", "onion"])
            for name, server in (("ipv4", proxy), ("ipv6", proxy), ("onion", onion_proxy)):
                assert_equal(networks[name]["proxy"], server.address)
                assert_equal(networks[name]["proxy_randomize_credentials"], True)
                assert_equal(networks[name]["reachable"], True)

            self.log("a connection through the SOCKS5 proxy reaches the other node")
            node.addnode(far_text, "onetry")
            request = proxy.wait_for_request(1, timeout)
            # Every destination goes to the proxy as a name, addresses too.
            assert_equal((request.atyp, request.host, request.port), (FakeSocks5Server.ATYP_DOMAIN,) + far)
            assert_equal(request.methods, [0, 2])
            self.wait(lambda: any(p["addr"] == far_text and p.get("version") for p in node.getpeerinfo()),
                      "the proxied connection")
            assert_equal([p["connection_type"] for p in other.getpeerinfo()], ["inbound"])

            self.log("each connection gets its own credentials")
            node.disconnectnode(far_text)
            self.wait(lambda: not node.getpeerinfo(), "the proxied peer to go")
            node.addnode(far_text, "onetry")
            second = proxy.wait_for_request(2, timeout)
            assert_true(request.username and request.password, "no credentials")
            assert_true((second.username, second.password) != (request.username, request.password),
                        "credentials reused")

            self.log("an onion address goes to the onion proxy by name")
            onion = onion_v3_address(bytes(range(32)))
            node.addnode("%s:%d" % (onion, REGTEST_PORT), "onetry")
            request = onion_proxy.wait_for_request(1, timeout)
            assert_equal((request.atyp, request.host, request.port),
                         (FakeSocks5Server.ATYP_DOMAIN, onion, REGTEST_PORT))
            assert_equal(len(proxy.requests), 2)

        with FakeTorControl() as tor:
            self.log("the onion service is published on the Tor control port and advertised")
            self.restart_node(0, ["-listenonion=1", "-torcontrol=" + tor.address, "-debug=tor"])
            target = "127.0.0.1:%d" % node.onion_port
            assert_equal(tor.wait_for_command("ADD_ONION", timeout),
                         "ADD_ONION NEW:ED25519-V3 Port=%d,%s" % (REGTEST_PORT, target))
            assert_true("PROTOCOLINFO 1" in tor.commands and "AUTHENTICATE" in tor.commands, str(tor.commands))
            local = {"address": tor.service_host, "port": REGTEST_PORT, "score": 4}
            self.wait(lambda: local in node.getnetworkinfo()["localaddresses"], "the onion address to be advertised")
            key_file = os.path.join(node.chaindir, "onion_v3_private_key")
            with open(key_file, encoding="utf8") as f:
                assert_equal(f.read(), FakeTorControl.PRIVATE_KEY)
            assert_equal(stat.S_IMODE(os.stat(key_file).st_mode), 0o600)

            self.log("the next start publishes the same service with the cached key")
            first_count = len(tor.commands)
            self.restart_node(0, ["-listenonion=1", "-torcontrol=" + tor.address, "-debug=tor"])
            tor.wait_for(lambda: any(c.startswith("ADD_ONION") for c in tor.commands[first_count:]), timeout,
                         "a second ADD_ONION")
            assert_equal([c for c in tor.commands[first_count:] if c.startswith("ADD_ONION")],
                         ["ADD_ONION %s Port=%d,%s" % (FakeTorControl.PRIVATE_KEY, REGTEST_PORT, target)])
            self.wait(lambda: local in node.getnetworkinfo()["localaddresses"], "the onion address again")
            # Stop while the fake still answers, so the node's controller closes cleanly.
            node.stop()


if __name__ == "__main__":
    ProxyTest().main()
