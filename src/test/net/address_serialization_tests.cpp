// The byte forms of addresses: the legacy 16-byte form, the BIP155 form with
// its refusals, CAddress on network and disk streams, and CSubNet as the ban
// list stores it.

#include <netaddress.h>
#include <protocol.h>
#include <streams.h>
#include <test/net/net_test_util.h>
#include <util/strencodings.h>
#include <version.h>

#include <gtest/gtest.h>

#include <ios>
#include <string>
#include <vector>

using namespace net_test;

namespace {

constexpr int V1 = PROTOCOL_VERSION;
constexpr int V2 = PROTOCOL_VERSION | ADDRV2_FORMAT;

CNetAddr ReadV2(const std::string& hex)
{
    CDataStream s(ParseHex(hex), SER_NETWORK, V2);
    CNetAddr addr;
    s >> addr;
    EXPECT_TRUE(s.empty()) << hex;
    return addr;
}

std::string ReadV2Error(const std::string& hex)
{
    CDataStream s(ParseHex(hex), SER_NETWORK, V2);
    CNetAddr addr;
    return FailureText([&] { s >> addr; });
}

}  // namespace

TEST(AddressSerialization, LegacyAndBIP155Forms)
{
    struct Case {
        CNetAddr addr;
        const char* v1;
        const char* v2;
    };
    CNetAddr internal;
    ASSERT_TRUE(internal.SetInternal("seed.example.org"));  // e4d59bdcdc853c9a3c59
    const std::string torv3_hex = HexStr(TorV3Key());
    const Case cases[] = {
        {ResolveIP("1.2.3.4"), "00000000000000000000ffff01020304", "010401020304"},
        {ResolveIP("2001:470::1"), "20010470000000000000000000000001", "021020010470000000000000000000000001"},
        {ResolveIP("aebagbafaydqqcik.onion"), "fd87d87eeb430102030405060708090a", "030a0102030405060708090a"},
        {internal, "fda357c2196ee4d59bdcdc853c9a3c59", "0210fda357c2196ee4d59bdcdc853c9a3c59"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SerializedHex(c.addr, SER_NETWORK, V1), c.v1) << c.addr.ToString();
        EXPECT_EQ(SerializedHex(c.addr, SER_NETWORK, V2), c.v2) << c.addr.ToString();

        CDataStream s1(ParseHex(c.v1), SER_NETWORK, V1);
        CNetAddr back1;
        s1 >> back1;
        EXPECT_EQ(back1, c.addr) << c.v1;
        EXPECT_EQ(ReadV2(c.v2), c.addr) << c.v2;
    }

    // Tor v3 has no legacy form: sixteen zero bytes, read back as ::.
    const CNetAddr torv3 = ResolveIP(TORV3_NAME);
    EXPECT_EQ(SerializedHex(torv3, SER_NETWORK, V1), std::string(32, '0'));
    CDataStream s(ParseHex(std::string(32, '0')), SER_NETWORK, V1);
    CNetAddr back;
    s >> back;
    EXPECT_FALSE(back.IsValid());
    EXPECT_EQ(SerializedHex(torv3, SER_NETWORK, V2), "0420" + torv3_hex);
    EXPECT_EQ(ReadV2("0420" + torv3_hex), torv3);
}

TEST(AddressSerialization, BIP155Refusals)
{
    // IPv4 and Tor v2 embedded in IPv6 are not allowed in BIP155: ::.
    EXPECT_EQ(ReadV2("021000000000000000000000ffff01020304"), CNetAddr());
    EXPECT_EQ(ReadV2("0210fd87d87eeb430102030405060708090a"), CNetAddr());

    // An unknown network id: its bytes are skipped and the next record reads.
    CDataStream s(ParseHex("0703aabbcc" "010401020304"), SER_NETWORK, V2);
    CNetAddr unknown = ResolveIP("5.6.7.8");
    CNetAddr next;
    s >> unknown >> next;
    EXPECT_EQ(unknown, CNetAddr());
    EXPECT_EQ(next, ResolveIP("1.2.3.4"));

    const std::pair<const char*, const char*> errors[] = {
        {"01050102030405", "BIP155 IPv4 address with length 5 (should be 4)"},
        {"020401020304", "BIP155 IPv6 address with length 4 (should be 16)"},
        {"030b", "BIP155 TORv2 address with length 11 (should be 10)"},
        {"0410", "BIP155 TORv3 address with length 16 (should be 32)"},
        {"0510", "BIP155 I2P address with length 16 (should be 32)"},
        {"0620", "BIP155 CJDNS address with length 32 (should be 16)"},
        {"01fd0102", "Address too long: 513 > 512"},
        {"07fd0102", "Address too long: 513 > 512"},
        {"0104010203", "CDataStream::read(): end of data"},
        {"07fd0002", "CDataStream::ignore(): end of data"},  // 512 bytes announced, none present
    };
    for (const auto& [hex, message] : errors) {
        EXPECT_EQ(ReadV2Error(hex), message) << hex;
    }
}

TEST(AddressSerialization, CAddressTimeAndServices)
{
    const ServiceFlags services = ServiceFlags(NODE_NETWORK | NODE_WITNESS | NODE_ZODE);  // 0x1000009
    const CAddress addr(ResolveService("1.2.3.4", 8883), services, 0x5f000000);

    // The handshake's version carries no time; addr and addrv2 carry it.
    EXPECT_EQ(SerializedHex(addr, SER_NETWORK, INIT_PROTO_VERSION),
              "0900000100000000" "00000000000000000000ffff01020304" "22b3");
    EXPECT_EQ(SerializedHex(addr, SER_NETWORK, V1),
              "0000005f" "0900000100000000" "00000000000000000000ffff01020304" "22b3");
    // With ADDRV2_FORMAT the services are one CompactSize of 5 bytes.
    EXPECT_EQ(SerializedHex(addr, SER_NETWORK, V2), "0000005f" "fe09000001" "010401020304" "22b3");

    CDataStream handshake(ParseHex("0900000100000000" "00000000000000000000ffff01020304" "22b3"), SER_NETWORK,
                          INIT_PROTO_VERSION);
    CAddress read_back;
    read_back.nTime = 7;
    handshake >> read_back;
    EXPECT_EQ(read_back.nTime, 100000000u);
    EXPECT_EQ(read_back.nServices, services);
    EXPECT_EQ(static_cast<CService>(read_back), static_cast<CService>(addr));

    CDataStream relay(ParseHex("0000005f" "fe09000001" "010401020304" "22b3"), SER_NETWORK, V2);
    relay >> read_back;
    EXPECT_EQ(read_back.nTime, 0x5f000000u);
    EXPECT_EQ(read_back.nServices, services);
}

TEST(AddressSerialization, CAddressOnDiskFollowsTheStoredVersion)
{
    const CAddress addr(ResolveService("1.2.3.4", 8883), NODE_NETWORK, 0x5f000000);
    // Version, time, services as the stored version says, then the service
    // in the form of the stream's own flag.
    EXPECT_EQ(SerializedHex(addr, SER_DISK, V2), "80110120" "0000005f" "01" "010401020304" "22b3");
    EXPECT_EQ(SerializedHex(addr, SER_DISK, V1), "80110100" "0000005f" "0100000000000000"
                                                 "00000000000000000000ffff01020304" "22b3");

    // A record stored with the flag, read on a stream without it: the
    // services follow the stored version, the address the stream.
    CDataStream s(ParseHex("80110120" "0000005f" "01" "00000000000000000000ffff01020304" "22b3"), SER_DISK, V1);
    CAddress back;
    s >> back;
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(back.nServices, NODE_NETWORK);
    EXPECT_EQ(static_cast<CService>(back), ResolveService("1.2.3.4", 8883));
}

TEST(AddressSerialization, SubNet)
{
    const CSubNet v4(ResolveIP("10.0.0.0"), 8);
    EXPECT_EQ(SerializedHex(v4, SER_DISK, V1),
              "00000000000000000000ffff0a000000" "000000000000000000000000" "ff000000" "01");
    const CSubNet v6(ResolveIP("2001:470::"), 32);
    EXPECT_EQ(SerializedHex(v6, SER_DISK, V2), "021020010470000000000000000000000000" "ffffffff000000000000000000000000" "01");

    for (const CSubNet& net : {v4, v6, CSubNet(ResolveIP(TORV3_NAME)), CSubNet()}) {
        CDataStream s(SER_DISK, V2);
        s << net;
        CSubNet back(ResolveIP("1.2.3.4"), 16);
        s >> back;
        EXPECT_EQ(back, net) << net.ToString();
    }

    // A network with bits outside its mask, and a cleared valid byte, read
    // back invalid; the padding before an IPv4 mask is ignored.
    const std::pair<const char*, bool> stored[] = {
        {"00000000000000000000ffff0a000001" "000000000000000000000000" "ff000000" "01", false},
        {"00000000000000000000ffff0a000000" "000000000000000000000000" "ff000000" "00", false},
        {"00000000000000000000ffff0a000000" "aaaaaaaaaaaaaaaaaaaaaaaa" "ff000000" "01", true},
    };
    for (const auto& [hex, valid] : stored) {
        CDataStream s(ParseHex(hex), SER_DISK, V1);
        CSubNet back;
        s >> back;
        EXPECT_EQ(back.IsValid(), valid) << hex;
    }
}
