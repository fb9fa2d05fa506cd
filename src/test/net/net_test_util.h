// Helpers of the network tests: addresses from numeric text, and serialized
// bytes as hex.
#ifndef QRV_TEST_NET_NET_TEST_UTIL_H_
#define QRV_TEST_NET_NET_TEST_UTIL_H_

#include <netaddress.h>
#include <netbase.h>
#include <streams.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <ios>
#include <ostream>
#include <string>
#include <vector>

// Failures print addresses as text.
inline void PrintTo(const CNetAddr& addr, std::ostream* os) { *os << addr.ToString(); }
inline void PrintTo(const CService& serv, std::ostream* os) { *os << serv.ToString(); }
inline void PrintTo(const CSubNet& net, std::ostream* os) { *os << net.ToString(); }

namespace net_test {

// A Tor v3 onion service whose public key is the bytes 01 to 20; its name
// and checksum (26 12) were computed with python3 hashlib.sha3_256 and
// base64.b32encode.
inline const std::string TORV3_NAME = "aebagbafaydqqcikbmga2dqpcaireeyuculbogazdinryhi6d4qcmeqd.onion";
inline std::vector<unsigned char> TorV3Key()
{
    std::vector<unsigned char> key;
    for (int i = 1; i <= 32; ++i) key.push_back(static_cast<unsigned char>(i));
    return key;
}

inline CNetAddr ResolveIP(const std::string& ip)
{
    CNetAddr addr;
    EXPECT_TRUE(LookupHost(ip, addr, false)) << ip;
    return addr;
}

inline CService ResolveService(const std::string& ip, uint16_t port = 0)
{
    CService serv;
    EXPECT_TRUE(Lookup(ip, serv, port, false)) << ip;
    return serv;
}

// An address read from its BIP155 form: network id and raw bytes.
inline CNetAddr FromBIP155(uint8_t id, const std::vector<unsigned char>& bytes)
{
    CDataStream s(SER_NETWORK, PROTOCOL_VERSION | ADDRV2_FORMAT);
    s << id << bytes;
    CNetAddr addr;
    s >> addr;
    return addr;
}

// The text of the std::ios_base::failure `fn` throws, without the ": iostream
// error" the standard library appends; "no failure" when it throws none.
template <typename Fn>
std::string FailureText(Fn&& fn)
{
    try {
        fn();
    } catch (const std::ios_base::failure& e) {
        const std::string what = e.what();
        const size_t suffix = what.rfind(": iostream error");
        return suffix == std::string::npos ? what : what.substr(0, suffix);
    }
    return "no failure";
}

template <typename T>
std::string SerializedHex(const T& obj, int type, int version)
{
    CDataStream s(type, version);
    s << obj;
    return HexStr(MakeUCharSpan(s));
}

}  // namespace net_test

#endif  // QRV_TEST_NET_NET_TEST_UTIL_H_
