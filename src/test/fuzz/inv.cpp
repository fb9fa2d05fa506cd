// Fuzz target: inventory vectors and message headers from peer bytes. A
// forged count must not buy storage beyond one allocation batch, unknown
// types must print without throwing, and headers must answer their checks.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <primitives/transaction.h>
#include <protocol.h>
#include <serialize.h>
#include <streams.h>
#include <test/fuzz/fuzz_net_util.h>
#include <version.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <stdexcept>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<unsigned char> buffer(data, data + size);
    {
        CDataStream s(buffer, SER_NETWORK, PROTOCOL_VERSION);
        std::vector<CInv> invs;
        (void)fuzz_net::TryRead(s, invs);
        if (invs.capacity() > size / 36 + MAX_VECTOR_ALLOCATE / sizeof(CInv)) std::abort();
        for (const CInv& inv : invs) {
            (void)inv.ToString();  // never throws
            try {
                (void)inv.GetCommand();
            } catch (const std::out_of_range&) {
            }
            if (inv.IsGenTxMsg()) (void)ToGenTxid(inv);
            (void)inv.IsGenBlkMsg();
        }
    }
    {
        CDataStream s(buffer, SER_NETWORK, PROTOCOL_VERSION);
        CMessageHeader header;
        if (fuzz_net::TryRead(s, header)) {
            const bool valid = header.IsCommandValid();
            const std::string command = header.GetCommand();
            if (command.size() > CMessageHeader::COMMAND_SIZE) std::abort();
            // A valid command rebuilds the same header.
            if (valid) {
                CMessageHeader again(reinterpret_cast<const unsigned char(&)[4]>(header.pchMessageStart),
                                     command.c_str(), header.nMessageSize);
                if (std::memcmp(again.pchCommand, header.pchCommand, CMessageHeader::COMMAND_SIZE) != 0) std::abort();
            }
        }
    }
    return 0;
}
