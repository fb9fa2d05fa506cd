// The node's small data files: "peers.dat" (the address manager),
// "anchors.dat" (the block-relay-only peers of the last run) and
// "banlist.dat" (the bans).
//
// All three share one frame:
//
//   offset 0      4 bytes   the message start bytes of the active chain
//   offset 4      n bytes   the body, SER_DISK with CLIENT_VERSION
//   offset 4 + n  32 bytes  double SHA-256 of the bytes before it
//
// A file is written to a temporary file "<prefix>.<4 hex digits>" beside it,
// synced, then renamed over the old one, so that a crash leaves either the
// old file or the new one. A "peers.dat" or "banlist.dat" that exists but
// cannot be read is moved aside to "<name>.bak" before its owner writes a
// fresh one, so that nothing it held is destroyed.
//
// Bodies:
//   "peers.dat"    CAddrMan::Serialize, format 3: format byte 03,
//                  compatibility byte 23, the 32-byte key, int32 new and
//                  tried counts, int32 1024 XOR 2^30 (0x40000400), the new
//                  entries, the tried entries, 1024 bucket lists (int32
//                  count and that many int32 positions among the new
//                  entries), the 32-byte checksum of the ASN map (zero when
//                  none). An entry is the CAddress disk record with version
//                  CLIENT_VERSION | ADDRV2_FORMAT (0x2003351A), BIP155
//                  addresses, then its source, int64 last success and int32
//                  attempt count.
//   "anchors.dat"  a vector of CAddress disk records, legacy addresses.
//   "banlist.dat"  a map of CSubNet to CBanEntry, legacy addresses: 54
//                  bytes per ban.
//
// Failures are logged as "ERROR: <operation>: ..." and reported as false.
//
// Thread safety: the functions are reentrant; each file operation takes no
// lock of its own. The address manager is serialized under its own lock.
#ifndef QRV_ADDRDB_H_
#define QRV_ADDRDB_H_

#include <fs.h>
#include <netaddress.h>
#include <serialize.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CAddrMan;
class CDataStream;

/** One ban: when it was made and when it ends (seconds since the epoch). */
class CBanEntry
{
public:
    static constexpr int CURRENT_VERSION = 1;
    int nVersion{CURRENT_VERSION};
    int64_t nCreateTime{0};
    int64_t nBanUntil{0};

    CBanEntry() = default;
    explicit CBanEntry(int64_t nCreateTimeIn) : nCreateTime{nCreateTimeIn} {}

    // The record ends with a reason byte that is always written as 2 and
    // ignored when read.
    SERIALIZE_METHODS(CBanEntry, obj)
    {
        uint8_t ban_reason = 2;
        READWRITE(obj.nVersion, obj.nCreateTime, obj.nBanUntil, ban_reason);
    }
};

/** Bans by subnet; a single address is the subnet holding only it. */
using banmap_t = std::map<CSubNet, CBanEntry>;

// The four functions below are instantiated for the three files' data
// (CAddrMan, banmap_t, std::vector<CAddress>), over CAutoFile and CDataStream.

/** Writes `data` in the file frame to `stream`. The body is produced once,
 *  in memory, and the checksum covers exactly those bytes. */
template <typename Stream, typename Data>
bool SerializeDB(Stream& stream, const Data& data);

/** Writes `data` to `path` through a temporary file "<prefix>.<hex>" in the
 *  same directory. On failure the old file is untouched and the temporary
 *  file removed. */
template <typename Data>
bool SerializeFileDB(const std::string& prefix, const fs::path& path, const Data& data);

/** Reads a frame from `stream` into `data`: the message start must be the
 *  active chain's and, with `fCheckSum`, the checksum must match. On failure
 *  `data` may hold part of what was read. Bytes after the checksum are not
 *  read. */
template <typename Stream, typename Data>
bool DeserializeDB(Stream& stream, Data& data, bool fCheckSum = true);

/** Reads the file at `path` into `data` (DeserializeDB with the checksum). */
template <typename Data>
bool DeserializeFileDB(const fs::path& path, Data& data);

/** "peers.dat". */
class CAddrDB
{
private:
    fs::path pathAddr;

public:
    /** "peers.dat" in the chain data directory. */
    CAddrDB();
    explicit CAddrDB(fs::path path) : pathAddr{std::move(path)} {}

    bool Write(const CAddrMan& addr);
    /** On failure the manager is cleared, and an existing file that could
     *  not be read is moved to "peers.dat.bak". */
    bool Read(CAddrMan& addr);
    /** Reads a frame without checksum from memory; on failure the manager is
     *  cleared. */
    static bool Read(CAddrMan& addr, CDataStream& ssPeers);
};

/** "banlist.dat". */
class CBanDB
{
private:
    const fs::path m_ban_list_path;

public:
    explicit CBanDB(fs::path ban_list_path) : m_ban_list_path{std::move(ban_list_path)} {}
    bool Write(const banmap_t& banSet);
    /** On failure an existing file that could not be read is moved to
     *  "banlist.dat.bak". */
    bool Read(banmap_t& banSet);
};

/** Writes the anchors to `anchors_db_path` ("anchors.dat"); a failure is
 *  only logged. The caller passes at most 2 addresses. */
void DumpAnchors(const fs::path& anchors_db_path, const std::vector<CAddress>& anchors);

/** Reads the anchors and deletes the file, whether it could be read or not:
 *  anchors live only from one clean stop to the next start. Empty when the
 *  file is missing or unreadable. */
std::vector<CAddress> ReadAnchors(const fs::path& anchors_db_path);

#endif  // QRV_ADDRDB_H_
