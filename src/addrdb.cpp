#include <addrdb.h>

#include <addrman.h>
#include <chainparams.h>
#include <clientversion.h>
#include <hash.h>
#include <logging.h>
#include <logging/timer.h>
#include <random.h>
#include <streams.h>
#include <tinyformat.h>
#include <util/system.h>

#include <cstdio>
#include <cstring>
#include <exception>

namespace {

/** Removes a file, ignoring failures: used only to clean up. */
void RemoveQuietly(const fs::path& path)
{
    boost::system::error_code ec;
    fs::remove(path, ec);
}

/** Moves an existing file that could not be read to "<name>.bak", so that
 *  the fresh file its owner writes next does not destroy it. */
void KeepUnreadable(const fs::path& path)
{
    boost::system::error_code ec;
    if (!fs::exists(path, ec)) return;
    const fs::path backup = path.string() + ".bak";
    if (RenameOver(path, backup)) {
        LogPrintf("Moved the unreadable %s to %s\n", path.filename(), backup.filename());
    } else {
        LogPrintf("Failed to move the unreadable %s to %s\n", path.filename(), backup.filename());
    }
}

/** Whether a subnet written in the legacy address form reads back as itself. */
bool ReadsBackInLegacyForm(const CSubNet& sub_net)
{
    CDataStream s(SER_DISK, CLIENT_VERSION);
    s << sub_net;
    CSubNet read;
    s >> read;
    return read == sub_net;
}

}  // namespace

template <typename Stream, typename Data>
bool SerializeDB(Stream& stream, const Data& data)
{
    try {
        // One pass over the data (the address manager holds its lock while it
        // writes itself); the file is written afterwards, without the lock.
        CDataStream ss(SER_DISK, CLIENT_VERSION);
        ss << Span<const unsigned char>(Params().MessageStart(), sizeof(CChainParams::MessageStartChars)) << data;
        const uint256 hash = Hash(ss);
        ss << hash;
        stream << ss;
    } catch (const std::exception& e) {
        return error("%s: Serialize or I/O error - %s", __func__, e.what());
    }
    return true;
}

template <typename Data>
bool SerializeFileDB(const std::string& prefix, const fs::path& path, const Data& data)
{
    // A temporary file beside the target, so that the rename is atomic.
    uint16_t randv = 0;
    GetRandBytes(reinterpret_cast<unsigned char*>(&randv), sizeof(randv));
    const fs::path pathTmp = path.parent_path() / strprintf("%s.%04x", prefix, randv);

    CAutoFile fileout(fsbridge::fopen(pathTmp, "wb"), SER_DISK, CLIENT_VERSION);
    if (fileout.IsNull()) {
        fileout.fclose();
        RemoveQuietly(pathTmp);
        return error("%s: Failed to open file %s", __func__, pathTmp.string());
    }
    if (!SerializeDB(fileout, data)) {
        fileout.fclose();
        RemoveQuietly(pathTmp);
        return false;
    }
    if (!FileCommit(fileout.Get())) {
        fileout.fclose();
        RemoveQuietly(pathTmp);
        return error("%s: Failed to flush file %s", __func__, pathTmp.string());
    }
    fileout.fclose();

    if (!RenameOver(pathTmp, path)) {
        RemoveQuietly(pathTmp);
        return error("%s: Rename-into-place failed", __func__);
    }
    return true;
}

template <typename Stream, typename Data>
bool DeserializeDB(Stream& stream, Data& data, bool fCheckSum)
{
    try {
        CHashVerifier<Stream> verifier(&stream);
        unsigned char pchMsgTmp[4];
        verifier >> pchMsgTmp;
        if (std::memcmp(pchMsgTmp, Params().MessageStart(), sizeof(pchMsgTmp)) != 0) {
            return error("%s: Invalid network magic number", __func__);
        }
        verifier >> data;
        if (fCheckSum) {
            uint256 hashTmp;
            stream >> hashTmp;
            if (hashTmp != verifier.GetHash()) {
                return error("%s: Checksum mismatch, data corrupted", __func__);
            }
        }
    } catch (const std::exception& e) {
        return error("%s: Deserialize or I/O error - %s", __func__, e.what());
    }
    return true;
}

template <typename Data>
bool DeserializeFileDB(const fs::path& path, Data& data)
{
    CAutoFile filein(fsbridge::fopen(path, "rb"), SER_DISK, CLIENT_VERSION);
    if (filein.IsNull()) return error("%s: Failed to open file %s", __func__, path.string());
    return DeserializeDB(filein, data);
}

// The three files' data, in files and in memory.
template bool SerializeDB(CAutoFile&, const CAddrMan&);
template bool SerializeDB(CAutoFile&, const banmap_t&);
template bool SerializeDB(CAutoFile&, const std::vector<CAddress>&);
template bool SerializeDB(CDataStream&, const CAddrMan&);
template bool SerializeDB(CDataStream&, const banmap_t&);
template bool SerializeDB(CDataStream&, const std::vector<CAddress>&);
template bool SerializeFileDB(const std::string&, const fs::path&, const CAddrMan&);
template bool SerializeFileDB(const std::string&, const fs::path&, const banmap_t&);
template bool SerializeFileDB(const std::string&, const fs::path&, const std::vector<CAddress>&);
template bool DeserializeDB(CAutoFile&, CAddrMan&, bool);
template bool DeserializeDB(CAutoFile&, banmap_t&, bool);
template bool DeserializeDB(CAutoFile&, std::vector<CAddress>&, bool);
template bool DeserializeDB(CDataStream&, CAddrMan&, bool);
template bool DeserializeDB(CDataStream&, banmap_t&, bool);
template bool DeserializeDB(CDataStream&, std::vector<CAddress>&, bool);
template bool DeserializeFileDB(const fs::path&, CAddrMan&);
template bool DeserializeFileDB(const fs::path&, banmap_t&);
template bool DeserializeFileDB(const fs::path&, std::vector<CAddress>&);

// ---------------------------------------------------------------------------

CAddrDB::CAddrDB() : pathAddr{GetDataDir() / "peers.dat"} {}

bool CAddrDB::Write(const CAddrMan& addr)
{
    return SerializeFileDB("peers", pathAddr, addr);
}

bool CAddrDB::Read(CAddrMan& addr)
{
    if (DeserializeFileDB(pathAddr, addr)) return true;
    // What was read so far need not be consistent.
    addr.Clear();
    KeepUnreadable(pathAddr);
    return false;
}

bool CAddrDB::Read(CAddrMan& addr, CDataStream& ssPeers)
{
    if (DeserializeDB(ssPeers, addr, false)) return true;
    addr.Clear();
    return false;
}

bool CBanDB::Write(const banmap_t& banSet)
{
    // The file holds addresses in their legacy 16-byte form only. A subnet of
    // a network without one (Tor v3, I2P, CJDNS) would read back as the IPv6
    // subnet ::/0 and ban every IPv6 address: such bans stay in memory only.
    banmap_t writable;
    for (const auto& [sub_net, ban_entry] : banSet) {
        if (ReadsBackInLegacyForm(sub_net)) {
            writable.emplace_hint(writable.end(), sub_net, ban_entry);
        } else {
            LogPrint(BCLog::NET, "Not writing the ban of %s to banlist.dat, which has no form for its address\n",
                     sub_net.ToString());
        }
    }
    return SerializeFileDB("banlist", m_ban_list_path, writable);
}

bool CBanDB::Read(banmap_t& banSet)
{
    if (DeserializeFileDB(m_ban_list_path, banSet)) return true;
    KeepUnreadable(m_ban_list_path);
    return false;
}

void DumpAnchors(const fs::path& anchors_db_path, const std::vector<CAddress>& anchors)
{
    LOG_TIME_SECONDS(strprintf("Flush %d outbound block-relay-only peer addresses to anchors.dat", anchors.size()));
    SerializeFileDB("anchors", anchors_db_path, anchors);
}

std::vector<CAddress> ReadAnchors(const fs::path& anchors_db_path)
{
    std::vector<CAddress> anchors;
    if (DeserializeFileDB(anchors_db_path, anchors)) {
        LogPrintf("Loaded %i addresses from %s\n", anchors.size(), anchors_db_path.filename());
    } else {
        anchors.clear();
    }
    RemoveQuietly(anchors_db_path);
    return anchors;
}
