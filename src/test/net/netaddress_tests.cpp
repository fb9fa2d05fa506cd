// Network addresses, endpoints and subnets: classification, groups,
// reachability, onion and internal names, text forms, socket addresses, and
// the matching and printing of subnets.

#include <netaddress.h>
#include <netbase.h>
#include <test/net/net_test_util.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace net_test;

namespace {

// The default empty map makes GetGroup derive the group from the address itself; a map makes it
// use the autonomous system number instead. In both forms the first byte is the network class, so
// "010102" reads as class 01 followed by 1.2.
std::string GroupHex(const CNetAddr& addr, const std::vector<bool>& asmap = {})
{
    return HexStr(addr.GetGroup(asmap));
}

// A map of one instruction, RETURN 258: the RETURN bit 0, class bit 0 and the
// 15-bit mantissa 257 (258 minus the minimum 1), most significant bit first,
// then zero padding to a whole byte.
std::vector<bool> ReturnAS258()
{
    // The two leading bits are the RETURN instruction and the mantissa class, so the mantissa has
    // to start at the third bit.
    std::vector<bool> bits{false, false};
    // 257 is 2^8 + 1, so the loop pushes six zeros, a one, seven zeros and a one. With the two
    // bits before it that makes 17 bits, which the padding brings to 24.
    for (int b = 14; b >= 0; --b) bits.push_back((257 >> b) & 1);
    while (bits.size() % 8) bits.push_back(false);
    return bits;
}

}  // namespace

TEST(NetAddress, DefaultIsTheUnspecifiedIPv6Address)
{
    const CNetAddr addr;
    EXPECT_TRUE(addr.IsIPv6());
    // Being IPv6 says nothing about validity: a default address has a network type and sixteen
    // zero bytes, yet must not pass as a usable peer address.
    EXPECT_FALSE(addr.IsValid());
    EXPECT_FALSE(addr.IsRoutable());
    EXPECT_TRUE(addr.IsBindAny());
    // An unroutable address yields its class byte alone, with no address bytes after it, so such
    // addresses fall into one shared group.
    EXPECT_EQ(GroupHex(addr), "00");
    EXPECT_EQ(addr.ToString(), "::");
}

TEST(NetAddress, ValidityAndRoutability)
{
    struct Case {
        const char* ip;
        bool valid;
        bool routable;
        bool local;
    };
    const Case cases[] = {
        {"0.0.0.0", false, false, true},
        {"255.255.255.255", false, false, false},
        {"127.0.0.1", true, false, true},
        {"1.2.3.4", true, true, false},
        {"10.0.0.1", true, false, false},       // private
        {"172.16.0.1", true, false, false},     // private
        {"172.32.0.1", true, true, false},      // just past 172.16/12
        {"192.168.1.1", true, false, false},    // private
        {"169.254.1.1", true, false, false},    // link-local
        {"100.64.0.1", true, false, false},     // shared address space
        {"100.128.0.1", true, true, false},     // just past 100.64/10
        {"198.19.255.255", true, false, false}, // benchmarking
        {"192.0.2.1", true, false, false},      // documentation
        {"::1", true, false, true},
        {"2001:db8::1", false, false, false},   // documentation: not even valid
        {"fe80::1", true, false, false},        // link-local
        {"fc00::1", true, false, false},        // unique local
        {"2001:10::1", true, false, false},     // ORCHID
        {"2001:2f::1", true, false, false},     // ORCHIDv2, its last /32
        {"2001:30::1", true, true, false},
        {"2002:102:304::1", true, true, false}, // 6to4
        {"2001:470::1", true, true, false},
    };
    for (const Case& c : cases) {
        const CNetAddr addr = ResolveIP(c.ip);
        EXPECT_EQ(addr.IsValid(), c.valid) << c.ip;
        EXPECT_EQ(addr.IsRoutable(), c.routable) << c.ip;
        EXPECT_EQ(addr.IsLocal(), c.local) << c.ip;
        EXPECT_EQ(addr.GetNetwork(), c.routable ? (addr.IsIPv4() ? NET_IPV4 : NET_IPV6) : NET_UNROUTABLE) << c.ip;
    }
}

TEST(NetAddress, GroupsWithoutAMap)
{
    struct Case {
        const char* ip;
        const char* group;
    };
    // Ordinary IPv4 groups by its first 16 bits and ordinary IPv6 by its first 32. For the /36 row
    // the 33rd to 36th bits are the digit a of abcd, and the unused low half of that byte is
    // filled with ones, giving af. Tunnel and translation addresses are grouped as the IPv4
    // address they carry, so one IPv4 host cannot appear in many IPv6 groups.
    const Case cases[] = {
        {"1.2.3.4", "010102"},
        {"127.0.0.1", "00"},
        {"10.0.0.1", "00"},
        {"2001:db9:1:2::", "0220010db9"},
        {"2001:470:abcd::", "0220010470af"},  // the tunnel broker's /36
        {"2002:102:304::", "010102"},         // 6to4 of 1.2.3.4
        {"::ffff:0:102:304", "010102"},       // IPv4-translated
        {"64:ff9b::102:304", "010102"},       // NAT64
        {"2001:0:4136:e378:8000:63bf:3fff:fdd2", "01c000"},  // Teredo of 192.0.2.45
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GroupHex(ResolveIP(c.ip)), c.group) << c.ip;
    }
}

TEST(NetAddress, GroupsByAutonomousSystem)
{
    const std::vector<bool> asmap = ReturnAS258();
    // The map is built bit by bit, so its form is checked first; the lookups below would mean
    // nothing on a malformed one.
    ASSERT_TRUE(SanityCheckASMap(asmap));
    // Both families of one AS share a group: the IPv6 class, then 258 LE.
    for (const char* ip : {"1.2.3.4", "2001:470:abcd::", "2002:102:304::"}) {
        // RETURN is the first instruction and is reached before a single address bit is consumed,
        // so each mapped address gets 258.
        EXPECT_EQ(ResolveIP(ip).GetMappedAS(asmap), 258u) << ip;
        EXPECT_EQ(GroupHex(ResolveIP(ip), asmap), "0202010000") << ip;
    }
    // Unroutable addresses and overlay networks are not mapped.
    EXPECT_EQ(ResolveIP("10.0.0.1").GetMappedAS(asmap), 0u);
    // With no AS number found, the group falls back to the form used without a map.
    EXPECT_EQ(GroupHex(ResolveIP("10.0.0.1"), asmap), "00");
    EXPECT_EQ(ResolveIP(TORV3_NAME).GetMappedAS(asmap), 0u);
}

TEST(NetAddress, TeredoLinksItsInvertedIPv4Address)
{
    // Teredo keeps the client's IPv4 address in the last 32 bits with each bit inverted: 3fff:fdd2
    // becomes c000:022d, which is 192.0.2.45.
    const CNetAddr teredo = ResolveIP("2001:0:4136:e378:8000:63bf:3fff:fdd2");
    EXPECT_TRUE(teredo.IsRFC4380());
    ASSERT_TRUE(teredo.HasLinkedIPv4());
    // The linked address is a host-order number with the first octet in the top byte, so it can be
    // compared with plain shifts whatever the machine's byte order.
    EXPECT_EQ(teredo.GetLinkedIPv4(), (192u << 24) | (0u << 16) | (2u << 8) | 45u);
    // GetNetClass looks through the tunnel and reports the embedded family, although the address
    // itself is IPv6.
    EXPECT_EQ(teredo.GetNetClass(), NET_IPV4);
    // 6to4 holds the IPv4 address uninverted right after its 2002 prefix, so 0102:0304 is read as
    // it stands.
    EXPECT_EQ(ResolveIP("2002:102:304::").GetLinkedIPv4(), 0x01020304u);
    EXPECT_FALSE(ResolveIP("2001:470::1").HasLinkedIPv4());
    EXPECT_FALSE(ResolveIP("10.0.0.1").HasLinkedIPv4());  // not routable
}

// The object is the address being rated and the argument is the partner that would connect to it.
// The result depends on both, so most lines change just one side of the pair.
TEST(NetAddress, Reachability)
{
    const CNetAddr ipv4 = ResolveIP("1.2.3.4");
    const CNetAddr ipv6 = ResolveIP("2001:470::2");
    const CNetAddr six_to_four = ResolveIP("2002:102:304::1");
    const CNetAddr teredo = ResolveIP("2001:0:4136:e378:8000:63bf:3fff:fdd2");
    const CNetAddr onion = ResolveIP(TORV3_NAME);
    const CNetAddr partner_v6 = ResolveIP("2001:470::1");

    // A null partner means its network is unknown; an IPv4 address still gets its own rating.
    EXPECT_EQ(ipv4.GetReachabilityFrom(nullptr), REACH_IPV4);
    // Partner and address are both IPv6, but 6to4 runs through a tunnel and so rates below native
    // IPv6, which the next line shows as strong.
    EXPECT_EQ(six_to_four.GetReachabilityFrom(&partner_v6), REACH_IPV6_WEAK);
    EXPECT_EQ(ipv6.GetReachabilityFrom(&partner_v6), REACH_IPV6_STRONG);
    EXPECT_EQ(onion.GetReachabilityFrom(&onion), REACH_PRIVATE);
    // Onion to onion is the private case; from an IPv4 partner the same onion address drops to the
    // default rating.
    EXPECT_EQ(onion.GetReachabilityFrom(&ipv4), REACH_DEFAULT);
    EXPECT_EQ(teredo.GetReachabilityFrom(&partner_v6), REACH_TEREDO);
    // The tunnel may also be on the partner's side: a Teredo partner weakens a native IPv6
    // address.
    EXPECT_EQ(ipv6.GetReachabilityFrom(&teredo), REACH_IPV6_WEAK);
    EXPECT_EQ(ipv6.GetReachabilityFrom(&ipv4), REACH_DEFAULT);
    EXPECT_EQ(ipv4.GetReachabilityFrom(&onion), REACH_IPV4);
    for (const char* unroutable : {"10.0.0.1", "127.0.0.1", "fe80::1"}) {
        EXPECT_EQ(ResolveIP(unroutable).GetReachabilityFrom(&ipv4), REACH_UNREACHABLE) << unroutable;
    }
}

TEST(NetAddress, OnionNames)
{
    CNetAddr v3;
    // 56 base32 characters decode to 35 bytes: the 32-byte key, two checksum bytes and one version
    // byte. The key alone is kept, so ToString has to compute the checksum and version again to
    // give back the same name.
    ASSERT_TRUE(v3.SetSpecial(TORV3_NAME));
    EXPECT_TRUE(v3.IsTor());
    EXPECT_TRUE(v3.IsValid());
    EXPECT_TRUE(v3.IsRoutable());
    // The older address format has 16 bytes per address, too few for a 32-byte key.
    EXPECT_FALSE(v3.IsAddrV1Compatible());
    EXPECT_EQ(v3.GetAddrBytes(), TorV3Key());
    EXPECT_EQ(v3.ToString(), TORV3_NAME);
    EXPECT_EQ(GroupHex(v3), "030f");  // the first byte 01 with its low four bits set

    // The letters before the suffix may be upper case.
    CNetAddr upper;
    // The suffix is cut off before ToUpper because it must stay lower case; the list below has the
    // same name with ".ONION" refused.
    ASSERT_TRUE(upper.SetSpecial(ToUpper(TORV3_NAME.substr(0, 56)) + ".onion"));
    EXPECT_EQ(upper, v3);

    CNetAddr v2;
    ASSERT_TRUE(v2.SetSpecial("aebagbafaydqqcik.onion"));  // the bytes 01 to 0a
    EXPECT_TRUE(v2.IsTor());
    // Sixteen characters are ten bytes, which fit the 16-byte form behind a six-byte prefix.
    EXPECT_TRUE(v2.IsAddrV1Compatible());
    EXPECT_EQ(v2.ToString(), "aebagbafaydqqcik.onion");

    // The names fail at different stages: suffix, decoding, length, version and checksum. The last
    // two hold a zero byte and are built with an explicit length of 23, since a plain literal
    // would end at the zero and turn the first of them into a valid name.
    const std::string refused[] = {
        ".onion",
        "onion",
        TORV3_NAME.substr(0, 56) + ".ONION",
        // Version byte 04 and a flipped checksum bit (python3 base64.b32encode).
        "aebagbafaydqqcikbmga2dqpcaireeyuculbogazdinryhi6d4qcmeqe.onion",
        "aebagbafaydqqcikbmga2dqpcaireeyuculbogazdinryhi6d4qcoeqd.onion",
        "aebagbaf.onion",           // five bytes
        "aebagbafaydqqci!.onion",   // not base32
        std::string("aebagbafaydqqcik.onion\0", 23),
        std::string("aebagbafaydqqcik\0.onion", 23),
    };
    for (const std::string& name : refused) {
        // The address starts with a known value, so a refused name that had already overwritten
        // part of it would be noticed.
        CNetAddr addr = ResolveIP("1.2.3.4");
        EXPECT_FALSE(addr.SetSpecial(name)) << name;
        EXPECT_EQ(addr, ResolveIP("1.2.3.4")) << "unchanged after " << name;
    }
}

TEST(NetAddress, InternalNames)
{
    CNetAddr addr = ResolveIP("1.2.3.4");
    // An empty name is refused and leaves the earlier IPv4 address in place.
    EXPECT_FALSE(addr.SetInternal(""));
    EXPECT_TRUE(addr.IsIPv4());

    // The first ten bytes of SHA-256("seed.example.org"), from python3
    // hashlib: e4d59bdcdc853c9a3c59; base32 4tkzxxg4qu6jupcz.
    ASSERT_TRUE(addr.SetInternal("seed.example.org"));
    EXPECT_TRUE(addr.IsInternal());
    EXPECT_FALSE(addr.IsValid());
    EXPECT_FALSE(addr.IsRoutable());
    // Internal addresses are unroutable too, but GetNetwork reports their own network ahead of
    // NET_UNROUTABLE.
    EXPECT_EQ(addr.GetNetwork(), NET_INTERNAL);
    EXPECT_EQ(addr.ToString(), "4tkzxxg4qu6jupcz.internal");
    // The group is the class byte plus all ten stored bytes, so different names get separate
    // groups.
    EXPECT_EQ(GroupHex(addr), "06e4d59bdcdc853c9a3c59");

    CNetAddr same, other;
    ASSERT_TRUE(same.SetInternal("seed.example.org"));
    ASSERT_TRUE(other.SetInternal("seed.example.com"));
    EXPECT_EQ(addr, same);
    EXPECT_NE(addr, other);
}

TEST(NetAddress, OverlayNetworksFromTheirBIP155Form)
{
    const CNetAddr i2p = FromBIP155(CNetAddr::I2P, TorV3Key());
    EXPECT_TRUE(i2p.IsI2P());
    EXPECT_TRUE(i2p.IsValid());
    // I2P addresses are valid, yet not passed on to other peers; validity must not be used as a
    // test for relaying.
    EXPECT_FALSE(i2p.IsRelayable());
    // The same 32 bytes as the onion key give the same first 51 characters. The 52nd holds the
    // last key bit and four padding zeros, hence a, where the onion name goes on with its checksum
    // and has c.
    EXPECT_EQ(i2p.ToString(), "aebagbafaydqqcikbmga2dqpcaireeyuculbogazdinryhi6d4qa.b32.i2p");

    std::vector<unsigned char> cjdns_bytes{0xfc, 0x00, 0x00, 0x01};
    // The stored form needs exactly 16 bytes, so the four given ones are filled up with zeros.
    cjdns_bytes.resize(16, 0);
    const CNetAddr cjdns = FromBIP155(CNetAddr::CJDNS, cjdns_bytes);
    EXPECT_TRUE(cjdns.IsCJDNS());
    EXPECT_FALSE(cjdns.IsRFC4193());  // the range tests are for IPv6 only
    // The eight groups are written out in full, without the "::" shortening that IPv6 text uses.
    EXPECT_EQ(cjdns.ToString(), "fc00:1:0:0:0:0:0:0");
    EXPECT_EQ(CService(cjdns, 8883).ToStringIPPort(), "[fc00:1:0:0:0:0:0:0]:8883");
}

TEST(NetAddress, FromSocketStructures)
{
    struct in6_addr mapped;
    ASSERT_EQ(inet_pton(AF_INET6, "::ffff:1.2.3.4", &mapped), 1);
    // The constructor recognises the ::ffff:0:0/96 prefix and keeps the last four bytes as IPv4,
    // so one host does not exist in two forms.
    const CNetAddr v4(mapped);
    EXPECT_TRUE(v4.IsIPv4());
    EXPECT_EQ(v4.ToString(), "1.2.3.4");

    struct in6_addr torv2;
    // fd87:d87e:eb43 is the prefix that marks a Tor v2 address in 16-byte form; the ten bytes
    // after it, 01 to 0a, are the onion address.
    ASSERT_EQ(inet_pton(AF_INET6, "fd87:d87e:eb43:102:304:506:708:90a", &torv2), 1);
    EXPECT_TRUE(CNetAddr(torv2).IsTor());
    EXPECT_EQ(CNetAddr(torv2).ToString(), "aebagbafaydqqcik.onion");

    // The scope takes part in neither equality nor order.
    struct in6_addr link_local;
    ASSERT_EQ(inet_pton(AF_INET6, "fe80::1", &link_local), 1);
    EXPECT_EQ(CNetAddr(link_local, 1), CNetAddr(link_local, 2));
    // Neither is less than the other, which agrees with the equality above. Ordered containers
    // need that agreement to treat the two as one key.
    EXPECT_FALSE(CNetAddr(link_local, 1) < CNetAddr(link_local, 2));
    EXPECT_FALSE(CNetAddr(link_local, 2) < CNetAddr(link_local, 1));
}

TEST(NetAddress, OrderIsNetworkThenLengthThenBytes)
{
    // The highest IPv4 bytes meet nearly the lowest IPv6 bytes, so this order can come from the
    // network alone.
    const CNetAddr v4_high = ResolveIP("255.255.255.254");
    const CNetAddr v6_low = ResolveIP("::2");
    EXPECT_LT(v4_high, v6_low);
    EXPECT_FALSE(v6_low < v4_high);

    // The character 7 has the base32 value 31, five one-bits. Ten bytes of ff still sort before a
    // key starting with 01, because ten bytes are shorter than 32.
    const CNetAddr torv2 = ResolveIP("7777777777777777.onion");  // all bytes ff
    const CNetAddr torv3 = ResolveIP(TORV3_NAME);
    EXPECT_LT(torv2, torv3);
    EXPECT_LT(ResolveIP("1.2.3.4"), ResolveIP("1.2.3.5"));
    // 128 is negative as a signed byte and would then sort before 1.
    EXPECT_LT(ResolveIP("1.2.3.4"), ResolveIP("128.0.0.0"));  // unsigned bytes
}

TEST(NetAddress, Hash)
{
    // GetHash is the first 8 bytes (little-endian) of the double SHA-256 of
    // the raw bytes only, so an address and its mapped form agree.
    EXPECT_EQ(ResolveIP("1.2.3.4").GetHash(), ResolveIP("::ffff:1.2.3.4").GetHash());
    // The equality above would also hold for a hash that ignored its input.
    EXPECT_NE(ResolveIP("1.2.3.4").GetHash(), ResolveIP("1.2.3.5").GetHash());
    // Double SHA-256 of 01 02 03 04 (python3 hashlib): 8de472e2399610ba...
    EXPECT_EQ(ResolveIP("1.2.3.4").GetHash(), 0xba109639e272e48dULL);
}

TEST(Service, SocketAddresses)
{
    struct sockaddr_in6 sin6{};
    sin6.sin6_family = AF_INET6;
    // The port is stored in network byte order; GetPort converts it back.
    sin6.sin6_port = htons(8333);
    ASSERT_EQ(inet_pton(AF_INET6, "::ffff:10.0.0.1", &sin6.sin6_addr), 1);
    const CService serv(sin6);
    EXPECT_TRUE(serv.IsIPv4());
    EXPECT_EQ(serv.GetPort(), 8333);

    struct sockaddr_storage storage;
    // The length goes in as the buffer's capacity and comes out as the size written. It becomes
    // that of sockaddr_in, although the endpoint was read from a sockaddr_in6, because the mapped
    // address was turned into IPv4.
    socklen_t len = sizeof(storage);
    ASSERT_TRUE(serv.GetSockAddr(reinterpret_cast<struct sockaddr*>(&storage), &len));
    EXPECT_EQ(len, sizeof(struct sockaddr_in));
    EXPECT_EQ(storage.ss_family, AF_INET);

    CService back;
    ASSERT_TRUE(back.SetSockAddr(reinterpret_cast<struct sockaddr*>(&storage)));
    EXPECT_EQ(back, serv);

    // A buffer one byte short, and a network without socket addresses.
    socklen_t short_len = sizeof(struct sockaddr_in) - 1;
    EXPECT_FALSE(serv.GetSockAddr(reinterpret_cast<struct sockaddr*>(&storage), &short_len));
    // The successful call above shrank len to the size of sockaddr_in. It is restored so that the
    // refusal is due to the network and not to a short buffer.
    len = sizeof(storage);
    EXPECT_FALSE(CService(ResolveIP(TORV3_NAME), 9050).GetSockAddr(reinterpret_cast<struct sockaddr*>(&storage), &len));

    // An unsupported family is refused, and the endpoint keeps its previous value.
    struct sockaddr unix_family{};
    unix_family.sa_family = AF_UNIX;
    EXPECT_FALSE(back.SetSockAddr(&unix_family));
    EXPECT_EQ(back, serv);
}

TEST(Service, TextAndKey)
{
    EXPECT_EQ(ResolveService("1.2.3.4", 1).ToStringIPPort(), "1.2.3.4:1");
    // The brackets keep the colons of the address apart from the one before the port.
    EXPECT_EQ(ResolveService("::1", 8333).ToStringIPPort(), "[::1]:8333");
    EXPECT_EQ(CService(ResolveIP(TORV3_NAME), 9050).ToStringIPPort(), TORV3_NAME + ":9050");

    // The key of an IPv4 endpoint is the 16-byte mapped address followed by the port, high byte
    // first: 8333 is 0x208d.
    EXPECT_EQ(HexStr(ResolveService("1.2.3.4", 8333).GetKey()), "00000000000000000000ffff01020304208d");
    std::vector<unsigned char> key = TorV3Key();
    // 9050 is 0x235a. The onion key is used at its full 32 bytes, so this key has 34 bytes instead
    // of 18.
    key.push_back(0x23);
    key.push_back(0x5a);
    EXPECT_EQ(CService(ResolveIP(TORV3_NAME), 9050).GetKey(), key);

    // Equal addresses order by port.
    EXPECT_LT(ResolveService("1.2.3.4", 1), ResolveService("1.2.3.4", 2));
    // The address is compared before the port, so the higher port on the lower address still comes
    // first.
    EXPECT_LT(ResolveService("1.2.3.4", 2), ResolveService("1.2.3.5", 1));
}

TEST(SubNet, PrefixForm)
{
    // Host bits are cleared on construction: the 4 disappears and the subnet is stored as 1.2.3.0.
    const CSubNet net(ResolveIP("1.2.3.4"), 24);
    ASSERT_TRUE(net.IsValid());
    EXPECT_EQ(net.ToString(), "1.2.3.0/24");
    EXPECT_TRUE(net.Match(ResolveIP("1.2.3.255")));
    EXPECT_FALSE(net.Match(ResolveIP("1.2.4.0")));

    // The longest prefix is the bit length of the address, 32 for IPv4 and 128 for IPv6; one more
    // gives an invalid subnet.
    EXPECT_FALSE(CSubNet(ResolveIP("1.2.3.4"), 33).IsValid());
    EXPECT_FALSE(CSubNet(ResolveIP("::1"), 129).IsValid());
    // 36 bits cover 2001:db8 and the first hex digit of 1234, which leaves 1000.
    EXPECT_EQ(CSubNet(ResolveIP("2001:db8:1234::"), 36).ToString(), "2001:db8:1000::/36");

    const CSubNet all_v4(ResolveIP("1.2.3.4"), 0);
    EXPECT_EQ(all_v4.ToString(), "0.0.0.0/0");
    EXPECT_TRUE(all_v4.Match(ResolveIP("255.255.255.254")));
    EXPECT_FALSE(all_v4.Match(ResolveIP("0.0.0.0")));  // not a valid address

    // The base "::" is not a valid address, but the subnet built from it works. Validity is asked
    // of the address being matched, and a prefix of 0 still does not cross from IPv6 to IPv4.
    const CSubNet all_v6(ResolveIP("::"), 0);
    EXPECT_TRUE(all_v6.Match(ResolveIP("2001:470::1")));
    EXPECT_FALSE(all_v6.Match(ResolveIP("1.2.3.4")));
    EXPECT_FALSE(all_v6.Match(CNetAddr()));

    // A peer whose socket address was ::ffff:10.1.2.3 is stored as IPv4.
    EXPECT_TRUE(CSubNet(ResolveIP("10.0.0.0"), 8).Match(ResolveIP("::ffff:10.1.2.3")));
}

TEST(SubNet, MaskForm)
{
    // A mask is given as an address, and its one-bits must form a single run from the top; here
    // there are 24, so it equals the prefix form.
    const CSubNet by_mask(ResolveIP("1.2.3.4"), ResolveIP("255.255.255.0"));
    ASSERT_TRUE(by_mask.IsValid());
    EXPECT_EQ(by_mask.ToString(), "1.2.3.0/24");
    EXPECT_EQ(by_mask, CSubNet(ResolveIP("1.2.3.4"), 24));

    // The first mask has a gap between its ones and the next two have ones after a zero bit. The
    // last is a proper run of ones, but belongs to IPv6 while the base is IPv4.
    for (const char* mask : {"255.0.255.0", "255.255.255.1", "255.255.254.255", "ffff::"}) {
        EXPECT_FALSE(CSubNet(ResolveIP("1.2.3.4"), ResolveIP(mask)).IsValid()) << mask;
    }
    // The run of ones may end inside a byte; this mask is a prefix of 17.
    EXPECT_TRUE(CSubNet(ResolveIP("1.2.3.4"), ResolveIP("255.255.128.0")).IsValid());
}

TEST(SubNet, SingleAddresses)
{
    const CSubNet v4(ResolveIP("1.2.3.4"));
    EXPECT_EQ(v4.ToString(), "1.2.3.4/32");
    EXPECT_TRUE(v4.Match(ResolveIP("1.2.3.4")));
    EXPECT_FALSE(v4.Match(ResolveIP("1.2.3.5")));

    const CNetAddr onion = ResolveIP(TORV3_NAME);
    // Onion subnets have no prefix length. They cover exactly one address and print as the bare
    // name.
    const CSubNet by_onion(onion);
    ASSERT_TRUE(by_onion.IsValid());
    EXPECT_EQ(by_onion.ToString(), TORV3_NAME);
    EXPECT_TRUE(by_onion.Match(onion));
    // The ten bytes of this v2 name equal the first ten of the v3 key, so a comparison that
    // ignored the length would match.
    EXPECT_FALSE(by_onion.Match(ResolveIP("aebagbafaydqqcik.onion")));

    CNetAddr internal;
    ASSERT_TRUE(internal.SetInternal("seed.example.org"));
    EXPECT_FALSE(CSubNet(internal).IsValid());
    EXPECT_FALSE(CSubNet().IsValid());
}

TEST(SubNet, Order)
{
    // By network, then by mask bytes: the wider mask first.
    EXPECT_LT(CSubNet(ResolveIP("1.2.0.0"), 16), CSubNet(ResolveIP("1.2.0.0"), 24));
    EXPECT_LT(CSubNet(ResolveIP("1.2.3.0"), 24), CSubNet(ResolveIP("1.2.4.0"), 24));
    EXPECT_FALSE(CSubNet(ResolveIP("1.2.3.0"), 24) < CSubNet(ResolveIP("1.2.3.4"), 24));
}
