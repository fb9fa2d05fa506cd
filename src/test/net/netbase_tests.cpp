// Name resolution and the proxy table: network names, host, service and
// subnet lookups (numeric, onion, through a scripted resolver), and the
// per-network proxies.

#include <netbase.h>
#include <test/log_capture.h>
#include <test/net/net_test_util.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace net_test;

namespace {

// Replaces the resolver for one test and counts its calls.
class ScriptedResolver
{
public:
    // The old resolver is saved in the initializer list, before the body overwrites the global.
    explicit ScriptedResolver(std::vector<CNetAddr> answer) : m_saved(g_dns_lookup)
    {
        // The function captures this object, so it may be called only while the object lives. The
        // answer is held by value and returned on each call, whatever the name or the allow_lookup
        // flag.
        g_dns_lookup = [this, answer](const std::string& name, bool allow_lookup) {
            ++m_calls;
            m_last_name = name;
            return answer;
        };
    }
    // The destructor also runs when a failed ASSERT leaves the test early, so a later test does
    // not call into a dead object.
    ~ScriptedResolver() { g_dns_lookup = m_saved; }

    int m_calls{0};
    // This is the host as the resolver received it, which shows whether brackets and port were
    // removed first.
    std::string m_last_name;

private:
    DNSLookupFn m_saved;
};

// This converts raw socket bytes, as a resolver's answer would arrive. It avoids LookupHost, which
// drops the internal addresses that some answers need to contain.
CNetAddr FromV6(const std::string& text)
{
    struct in6_addr a;
    EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), &a), 1) << text;
    return CNetAddr(a);
}

}  // namespace

TEST(NetBase, NetworkNames)
{
    // The capture must exist before the first call whose log lines are checked.
    LogCapture log;
    EXPECT_EQ(ParseNetwork("IPv4"), NET_IPV4);
    EXPECT_EQ(ParseNetwork("iPv6"), NET_IPV6);
    EXPECT_EQ(ParseNetwork("onion"), NET_ONION);
    // The log is checked before "TOR" is parsed, so the warning that follows can be traced to that
    // name.
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(ParseNetwork("TOR"), NET_ONION);
    EXPECT_TRUE(log.Contains(
        "Warning: net name 'tor' is deprecated and will be removed in the future. You should use 'onion' instead.\n"));
    // Names are matched whole, and the trailing blank is not trimmed. i2p, cjdns and internal can
    // be printed by GetNetworkName below but are not accepted as input.
    for (const char* unknown : {"i2p", "cjdns", "", "ipv4 ", "internal"}) {
        EXPECT_EQ(ParseNetwork(unknown), NET_UNROUTABLE) << unknown;
    }

    // The position in this list is the numeric value of the network. A network added before
    // NET_MAX needs its name here at the same position, or the loop reads past the end.
    const char* names[] = {"unroutable", "ipv4", "ipv6", "onion", "i2p", "cjdns", "internal"};
    for (uint32_t net = 0; net < NET_MAX; ++net) {
        EXPECT_EQ(GetNetworkName(static_cast<Network>(net)), names[net]);
    }
}

TEST(NetBase, LookupHostNumericAndOnion)
{
    // Enclosing brackets are removed for IPv4 as well, although they are needed just for IPv6.
    EXPECT_EQ(ResolveIP("[1.2.3.4]"), ResolveIP("1.2.3.4"));
    EXPECT_EQ(ResolveIP("1.2.3.4").ToString(), "1.2.3.4");

    CNetAddr addr = ResolveIP("5.6.7.8");
    // The explicit lengths 8 and 9 keep the zero byte inside the string. Without the check for it,
    // text conversion would stop at the zero and accept 1.2.3.4. The last entry fails because
    // lookups are turned off.
    for (const std::string& bad : {std::string(""), std::string("1.2.3.4\0", 8), std::string("1.2.3.4\0x", 9),
                                   std::string("seed.example.org")}) {
        EXPECT_FALSE(LookupHost(bad, addr, false)) << bad;
        EXPECT_EQ(addr, ResolveIP("5.6.7.8")) << "unchanged after " << bad;
    }

    // Without lookups, numeric text and onion names still work.
    EXPECT_TRUE(LookupHost("10.0.0.1", addr, false));
    EXPECT_TRUE(LookupHost("::1", addr, false));
    EXPECT_TRUE(LookupHost(TORV3_NAME, addr, false));
    // The address held ::1 before, so this shows that the onion lookup really stored its result.
    EXPECT_TRUE(addr.IsTor());
}

TEST(NetBase, LookupServices)
{
    const struct {
        const char* text;
        const char* service;
    } cases[] = {
        {"1.2.3.4", "1.2.3.4:8333"},
        {"1.2.3.4:80", "1.2.3.4:80"},
        {"::1", "[::1]:8333"},  // a bare IPv6 address keeps the default port
        {"[::1]", "[::1]:8333"},
        {"[::1]:1", "[::1]:1"},
        {"[::1]:65535", "[::1]:65535"},
    };
    for (const auto& c : cases) {
        CService serv;
        // 8333 is the default port, used where the text gives none; a port in the text replaces
        // it.
        ASSERT_TRUE(Lookup(c.text, serv, 8333, false)) << c.text;
        EXPECT_EQ(serv.ToString(), c.service) << c.text;
    }
    // A port outside 1 to 65535 stays part of the host, which then fails.
    for (const std::string& bad : {std::string("1.2.3.4:0"), std::string("1.2.3.4:65536"), std::string("[::1]:-1"),
                                   std::string(""), std::string("1.2.3.4:80\0", 11)}) {
        // The endpoint begins with another valid value, so the comparison below shows that a
        // failed lookup leaves both address and port alone.
        CService serv = ResolveService("5.6.7.8", 1);
        EXPECT_FALSE(Lookup(bad, serv, 8333, false)) << bad;
        EXPECT_EQ(serv, ResolveService("5.6.7.8", 1));
    }

    EXPECT_EQ(LookupNumeric("1.2.3.4", 7).ToString(), "1.2.3.4:7");
    // LookupNumeric has no success flag; failure is reported as an invalid endpoint, which callers
    // have to test for.
    EXPECT_FALSE(LookupNumeric("seed.example.org", 7).IsValid());
    EXPECT_FALSE(LookupNumeric(std::string("1.2.3.4\0", 8), 7).IsValid());
}

TEST(NetBase, OnionNamesNeverReachTheResolver)
{
    // The scripted answer is an IPv4 address, so a name that did reach the resolver would show
    // both in the call count and in the network of the result.
    ScriptedResolver resolver({ResolveIP("1.2.3.4")});
    std::vector<CService> services;
    // Lookups are allowed here, so it is the kind of name, not the flag, that keeps it from the
    // resolver.
    ASSERT_TRUE(Lookup(TORV3_NAME + ":9050", services, 8333, true, 0));
    ASSERT_EQ(services.size(), 1u);
    EXPECT_TRUE(services[0].IsTor());
    EXPECT_EQ(services[0].GetPort(), 9050);
    EXPECT_EQ(resolver.m_calls, 0);
}

TEST(NetBase, ResolverResults)
{
    // Several answers: a limit of 1 keeps the first, 0 keeps them all.
    // Internal addresses are dropped; the Tor v2 prefix comes back as onion.
    const CNetAddr v4 = ResolveIP("1.2.3.4");
    const CNetAddr v6 = ResolveIP("2001:470::1");
    // The internal address comes first on purpose. With a limit of 1 the result is still v4, so
    // dropped addresses do not use up the limit.
    ScriptedResolver resolver({FromV6("fda3:57c2:196e:1::1"), v4, v6, FromV6("fd87:d87e:eb43:102:304:506:708:90a")});
    std::vector<CNetAddr> addrs;
    ASSERT_TRUE(LookupHost("seed.example.org", addrs, 1, true));
    EXPECT_EQ(resolver.m_last_name, "seed.example.org");
    ASSERT_EQ(addrs.size(), 1u);
    EXPECT_EQ(addrs[0], v4);

    ASSERT_TRUE(LookupHost("[seed.example.org]", addrs, 0, true));
    EXPECT_EQ(resolver.m_last_name, "seed.example.org");
    // Four answers less the internal one make three. The vector still held one address from the
    // call before, so the count also shows that old results are cleared.
    ASSERT_EQ(addrs.size(), 3u);
    EXPECT_EQ(addrs[1], v6);
    EXPECT_TRUE(addrs[2].IsTor());
    EXPECT_EQ(addrs[2].ToString(), "aebagbafaydqqcik.onion");

    std::vector<CService> services;
    // The port is split off before the name is resolved and then given to each result; the limit
    // of 2 cuts off the onion address.
    ASSERT_TRUE(Lookup("seed.example.org:18884", services, 8333, true, 2));
    ASSERT_EQ(services.size(), 2u);
    EXPECT_EQ(services[1].ToString(), "[2001:470::1]:18884");
}

TEST(NetBase, ResolverGivingOnlyInternalAddressesFails)
{
    CNetAddr internal;
    ASSERT_TRUE(internal.SetInternal("seed.example.org"));
    const CNetAddr before = ResolveIP("5.6.7.8");
    // The resolver itself succeeds here; the lookup fails because nothing is left once the
    // internal address is dropped.
    ScriptedResolver resolver({internal});
    CNetAddr addr = before;
    EXPECT_FALSE(LookupHost("seed.example.org", addr, true));
    EXPECT_EQ(addr, before);
}

TEST(NetBase, LookupSubNet)
{
    struct Case {
        const char* text;
        bool valid;
        const char* printed;
    };
    const Case cases[] = {
        {"1.2.3.4/24", true, "1.2.3.0/24"},
        {"1.2.3.4/255.255.255.0", true, "1.2.3.0/24"},
        {"1.2.3.4", true, "1.2.3.4/32"},
        {"1.2.3.4/0", true, "0.0.0.0/0"},
        {"::ffff:10.1.2.3/8", true, "10.0.0.0/8"},
        {"2001:470::/32", true, "2001:470::/32"},
        {"[::1]", true, "::1/128"},
        {"1.2.3.4/33", false, ""},
        {"1.2.3.4/255.0.255.0", false, ""},
        {"1.2.3.4/ffff::", false, ""},
    };
    for (const Case& c : cases) {
        CSubNet net;
        EXPECT_EQ(LookupSubNet(c.text, net), c.valid) << c.text;
        // The subnet starts out invalid, so for the failing rows this checks that no valid subnet
        // was stored.
        EXPECT_EQ(net.IsValid(), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(net.ToString(), c.printed) << c.text;
        }
    }

    CSubNet onion;
    ASSERT_TRUE(LookupSubNet(TORV3_NAME, onion));
    EXPECT_TRUE(onion.Match(ResolveIP(TORV3_NAME)));

    // These fail on the text itself: a host name where a numeric address is needed, a zero byte, a
    // suffix that is neither number nor mask, and an empty address.
    for (const std::string& bad : {std::string("seed.example.org/24"), std::string("1.2.3.4/24\0", 11),
                                   std::string("1.2.3.4/x"), std::string("/24"), std::string("")}) {
        CSubNet net(ResolveIP("5.6.7.8"));
        EXPECT_FALSE(LookupSubNet(bad, net)) << bad;
        EXPECT_EQ(net, CSubNet(ResolveIP("5.6.7.8"))) << "unchanged after " << bad;
    }
}

TEST(NetBase, ProxyTable)
{
    // A recognisable value goes in first, so a failed GetProxy that touched its output would be
    // seen.
    proxyType out(ResolveService("9.9.9.9", 1));
    // A default proxyType has no valid address and is refused, so no entry is made for IPv6 and
    // the next lookup finds none.
    EXPECT_FALSE(SetProxy(NET_IPV6, proxyType()));
    EXPECT_FALSE(GetProxy(NET_IPV6, out));
    EXPECT_EQ(out.proxy, ResolveService("9.9.9.9", 1));  // unchanged

    // The second argument is the flag read back below as randomize_credentials.
    ASSERT_TRUE(SetProxy(NET_ONION, proxyType(ResolveService("127.0.0.1", 9050), true)));
    EXPECT_FALSE(SetProxy(NET_ONION, proxyType()));  // an invalid proxy replaces nothing
    ASSERT_TRUE(GetProxy(NET_ONION, out));
    EXPECT_EQ(out.proxy, ResolveService("127.0.0.1", 9050));
    EXPECT_TRUE(out.randomize_credentials);

    // IsProxy compares addresses only.
    EXPECT_TRUE(IsProxy(ResolveIP("127.0.0.1")));
    // The port differs from the stored 9050 and the endpoint still counts as a proxy.
    EXPECT_TRUE(IsProxy(ResolveService("127.0.0.1", 1)));
    EXPECT_FALSE(IsProxy(ResolveIP("127.0.0.2")));

    // The name proxy is separate, and IsProxy does not consult it.
    EXPECT_FALSE(SetNameProxy(proxyType()));
    EXPECT_FALSE(HaveNameProxy());
    // This address differs from the onion proxy's; with the same one, the IsProxy check below
    // would match through the per-network table.
    ASSERT_TRUE(SetNameProxy(proxyType(ResolveService("127.0.0.3", 9050))));
    EXPECT_TRUE(HaveNameProxy());
    ASSERT_TRUE(GetNameProxy(out));
    EXPECT_EQ(out.proxy, ResolveService("127.0.0.3", 9050));
    EXPECT_FALSE(IsProxy(ResolveIP("127.0.0.3")));

    // Later tests in this process connect and resolve without a proxy.
    TEST_ClearProxies();
    // The table is global to the process, so both halves are checked after clearing: the name
    // proxy and a per-network entry.
    EXPECT_FALSE(HaveNameProxy());
    EXPECT_FALSE(GetProxy(NET_ONION, out));
}
