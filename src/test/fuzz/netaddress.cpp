// Fuzz target: addresses, services and CAddress records from bytes in both
// encodings and on network and disk streams, and from text. Every address
// that reads must answer every query, and what reads must write back to the
// same address.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <netaddress.h>
#include <netbase.h>
#include <protocol.h>
#include <streams.h>
#include <test/fuzz/fuzz_net_util.h>
#include <version.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Every query of an address that reads; none may crash.
void Exercise(const CNetAddr& addr, const std::vector<bool>& asmap)
{
    (void)addr.IsValid();
    (void)addr.IsRoutable();
    (void)addr.IsRelayable();
    (void)addr.IsBindAny();
    (void)addr.GetNetwork();
    (void)addr.GetNetClass();
    (void)addr.GetHash();
    (void)addr.GetAddrBytes();
    (void)addr.GetGroup(asmap);
    (void)addr.GetMappedAS(asmap);
    (void)addr.GetReachabilityFrom(nullptr);
    (void)addr.GetReachabilityFrom(&addr);
    if (addr.HasLinkedIPv4()) (void)addr.GetLinkedIPv4();
    const std::string text = addr.ToString();
    // Text forms of IPv4, IPv6 and onion addresses read back.
    if (addr.IsIPv4() || addr.IsIPv6() || addr.IsTor()) {
        CNetAddr back;
        if (!LookupHost(text, back, false) || back != addr) std::abort();
    }
    const CSubNet single(addr);
    if (single.IsValid() && addr.IsValid() && !single.Match(addr)) std::abort();
}

template <typename T>
void RoundTrip(const T& obj, int type, int version)
{
    CDataStream s(type, version);
    s << obj;
    T back;
    s >> back;
    if (!(back == obj)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_net::SilenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<unsigned char> buffer(data, data + size);
    // A map that assigns AS 1 to every address, for the AS paths.
    static const std::vector<bool> asmap(24, false);

    for (const int version : {PROTOCOL_VERSION, PROTOCOL_VERSION | ADDRV2_FORMAT}) {
        CDataStream s(buffer, SER_NETWORK, version);
        CNetAddr addr;
        if (fuzz_net::TryRead(s, addr)) {
            Exercise(addr, size % 2 ? asmap : std::vector<bool>{});
            // Tor v3, I2P and CJDNS have no legacy form.
            if (version & ADDRV2_FORMAT || addr.IsAddrV1Compatible()) RoundTrip(addr, SER_NETWORK, version);
        }
    }
    for (const int type : {SER_NETWORK, SER_DISK, SER_GETHASH}) {
        for (const int version : {INIT_PROTO_VERSION, PROTOCOL_VERSION, PROTOCOL_VERSION | ADDRV2_FORMAT}) {
            CDataStream s(buffer, type, version);
            CAddress addr;
            if (fuzz_net::TryRead(s, addr)) {
                (void)addr.ToStringIPPort();
                (void)addr.GetKey();
                if (version & ADDRV2_FORMAT || addr.IsAddrV1Compatible()) {
                    CDataStream w(type, version);
                    w << addr;
                    CAddress back;
                    w >> back;
                    if (static_cast<const CService&>(back) != static_cast<const CService&>(addr)) std::abort();
                    if (back.nServices != addr.nServices) std::abort();
                }
            }
        }
        CDataStream s(buffer, type, PROTOCOL_VERSION | ADDRV2_FORMAT);
        std::vector<CAddress> addrs;
        (void)fuzz_net::TryRead(s, addrs);
    }

    // Text: hosts and services, numeric only (no resolver traffic).
    const std::string text(buffer.begin(), buffer.end());
    CNetAddr host;
    if (LookupHost(text, host, false)) Exercise(host, asmap);
    CService service;
    if (Lookup(text, service, 8883, false)) {
        (void)service.ToStringIPPort();
        struct sockaddr_storage storage;
        socklen_t len = sizeof(storage);
        if (service.GetSockAddr(reinterpret_cast<struct sockaddr*>(&storage), &len)) {
            CService back;
            if (!back.SetSockAddr(reinterpret_cast<struct sockaddr*>(&storage)) || back != service) std::abort();
        }
    }
    CNetAddr special;
    if (special.SetSpecial(text)) {
        // Onion names print in lower case and read back.
        CNetAddr back;
        if (!back.SetSpecial(special.ToString()) || back != special) std::abort();
    }
    (void)ParseNetwork(text);
    return 0;
}
