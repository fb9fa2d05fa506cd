// Fuzz target: subnets in both forms, as the ban list stores them and as
// options and RPC arguments write them, matched against addresses read from
// the same input.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <netaddress.h>
#include <netbase.h>
#include <streams.h>
#include <test/fuzz/fuzz_net_util.h>
#include <version.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Every subnet answers its queries and writes and reads back unchanged.
void Exercise(const CSubNet& net, const CNetAddr& probe)
{
    (void)net.ToString();
    const bool matches = net.Match(probe);
    if (!net.IsValid()) {
        if (matches) std::abort();
        return;
    }
    CDataStream s(SER_DISK, PROTOCOL_VERSION | ADDRV2_FORMAT);
    s << net;
    CSubNet read;
    s >> read;
    if (!(read == net) || read.Match(probe) != matches) std::abort();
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

    for (const int version : {PROTOCOL_VERSION, PROTOCOL_VERSION | ADDRV2_FORMAT}) {
        CDataStream s(buffer, SER_DISK, version);
        CSubNet net;
        CNetAddr probe;
        if (fuzz_net::TryRead(s, net)) {
            (void)fuzz_net::TryRead(s, probe);
            Exercise(net, probe);
        }
    }

    // The text form, with the text after a newline as the probe address.
    const std::string text(buffer.begin(), buffer.end());
    const size_t newline = text.find('\n');
    CSubNet net;
    const bool valid = LookupSubNet(text.substr(0, newline), net);
    if (valid != net.IsValid()) std::abort();
    CNetAddr probe;
    if (newline != std::string::npos) (void)LookupHost(text.substr(newline + 1), probe, false);
    Exercise(net, probe);
    if (valid) {
        // A subnet from text prints in a form that parses back to itself.
        CSubNet back;
        if (!LookupSubNet(net.ToString(), back) || !(back == net) || back.Match(probe) != net.Match(probe)) {
            std::abort();
        }
    }
    return 0;
}
