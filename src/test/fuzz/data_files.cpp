// Fuzz target: the node's data files "peers.dat", "anchors.dat" and
// "banlist.dat", read through DeserializeDB as from disk. A file is either
// refused or loads into a consistent value; a loaded address manager keeps
// every invariant, and a loaded value written and read again comes back the
// same.
//
// The first input byte chooses the file (bits 0-1), whether the checksum is
// checked (bit 2), whether the input brings its own message start (bit 3:
// otherwise the regtest one is put in front, so that runs reach the body) and
// whether the address manager has an ASN map (bit 4).
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <addrdb.h>
#include <addrman.h>
#include <chainparams.h>
#include <chainparamsbase.h>
#include <clientversion.h>
#include <streams.h>
#include <test/fuzz/fuzz_net_util.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

class FuzzAddrMan : public CAddrMan
{
public:
    FuzzAddrMan() : CAddrMan(/*deterministic=*/true) {}
    int Check() const
    {
        LOCK(cs);
        return Check_();
    }
};

template <typename Data>
std::vector<unsigned char> Written(const Data& data)
{
    CDataStream s(SER_DISK, CLIENT_VERSION);
    if (!SerializeDB(s, data)) std::abort();
    return {s.begin(), s.end()};
}

template <typename Data>
void ReadBack(const std::vector<unsigned char>& bytes, Data& data)
{
    CDataStream s(bytes, SER_DISK, CLIENT_VERSION);
    if (!DeserializeDB(s, data)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_net::SilenceLog();
    SelectParams(CBaseChainParams::REGTEST);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    const bool check = mode & 4;
    std::vector<unsigned char> bytes;
    if (!(mode & 8)) bytes.assign(Params().MessageStart(), Params().MessageStart() + 4);
    bytes.insert(bytes.end(), data + 1, data + size);
    CDataStream s(bytes, SER_DISK, CLIENT_VERSION);

    switch (mode & 3) {
    case 0:
    case 3: {
        auto addrman = std::make_unique<FuzzAddrMan>();
        // Three zero bytes: the map that assigns AS1 to every address.
        if (mode & 16) addrman->m_asmap = std::vector<bool>(24, false);
        // The files hold a CAddrMan; the derived class only adds the check.
        CAddrMan& loaded = *addrman;
        if (!DeserializeDB(s, loaded, check)) return 0;
        if (addrman->Check() != 0) std::abort();
        const std::vector<unsigned char> written = Written(loaded);
        auto again = std::make_unique<FuzzAddrMan>();
        again->m_asmap = addrman->m_asmap;
        CAddrMan& reloaded = *again;
        ReadBack(written, reloaded);
        if (again->Check() != 0 || again->size() != addrman->size() || Written(reloaded) != written) std::abort();
        (void)again->Select();
        (void)again->GetAddr(0, 0);
        break;
    }
    case 1: {
        banmap_t bans;
        if (!DeserializeDB(s, bans, check)) return 0;
        const std::vector<unsigned char> written = Written(bans);
        banmap_t again;
        ReadBack(written, again);
        if (again.size() != bans.size() || Written(again) != written) std::abort();
        break;
    }
    case 2: {
        std::vector<CAddress> anchors;
        if (!DeserializeDB(s, anchors, check)) return 0;
        const std::vector<unsigned char> written = Written(anchors);
        std::vector<CAddress> again;
        ReadBack(written, again);
        if (again.size() != anchors.size() || Written(again) != written) std::abort();
        break;
    }
    }
    return 0;
}
