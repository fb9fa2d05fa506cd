// The ban manager: two kinds of refusal list.
//
// Bans are explicit, timed and persistent: a user bans a subnet or a single
// address until a point in time, and the list survives restarts in
// "banlist.dat". Every change is written at once; expired bans are swept out
// when the list is read, listed or written.
//
// Discouragement is automatic, untimed and in memory: peer processing reports
// misbehaving peers, and their addresses (all ports) go into a rolling bloom
// filter that remembers at least the last 50,000 of them, with about one false
// positive in a million.
//
// Thread safety: every operation may be called from any thread. One recursive
// mutex guards the list, its dirty flag and the filter. Files are written and
// the user interface is notified only after that mutex is released; writes
// are taken one at a time, so the file always ends with the newest list.
#ifndef QRV_BANMAN_H_
#define QRV_BANMAN_H_

#include <addrdb.h>
#include <bloom.h>
#include <fs.h>
#include <netaddress.h>
#include <sync.h>

#include <cstdint>

class CClientUIInterface;

/** Default of "-bantime": the length of a ban given without one, seconds. */
static constexpr int64_t DEFAULT_MISBEHAVING_BANTIME = 60 * 60 * 24;

class BanMan
{
public:
    /** Loads the list from `ban_file` (an unreadable file is kept as
     *  "<name>.bak" and an empty list written). `client_interface` may be
     *  null; `default_ban_time` is in seconds. */
    BanMan(fs::path ban_file, CClientUIInterface* client_interface, int64_t default_ban_time);
    /** Writes the list when it changed. */
    ~BanMan();

    BanMan(const BanMan&) = delete;
    BanMan& operator=(const BanMan&) = delete;

    /** Bans `sub_net` for `ban_time_offset` seconds from now, or until
     *  `ban_time_offset` with `since_unix_epoch`; an offset of 0 or less
     *  means the default ban time from now. A ban is never shortened: a
     *  request that would not extend the current ban changes nothing. */
    void Ban(const CSubNet& sub_net, int64_t ban_time_offset = 0, bool since_unix_epoch = false);
    /** Bans the single address `net_addr`. */
    void Ban(const CNetAddr& net_addr, int64_t ban_time_offset = 0, bool since_unix_epoch = false);

    /** Discourages every port of `net_addr`. */
    void Discourage(const CNetAddr& net_addr);
    bool IsDiscouraged(const CNetAddr& net_addr);

    /** Whether a current ban's subnet contains `net_addr`. */
    bool IsBanned(const CNetAddr& net_addr);
    /** Whether exactly `sub_net` is banned now. */
    bool IsBanned(const CSubNet& sub_net);

    /** Lifts the ban of exactly `sub_net`; false when there was none. */
    bool Unban(const CSubNet& sub_net);
    /** Lifts the ban of the single address `net_addr` (never of a wider
     *  subnet that contains it). */
    bool Unban(const CNetAddr& net_addr);

    /** Lifts every ban; discouragement stays. */
    void ClearBanned();

    /** Sweeps expired bans, then copies the list into `banmap`. */
    void GetBanned(banmap_t& banmap);

    /** Writes the list to "banlist.dat" when it differs from the file. */
    void DumpBanlist();

private:
    void SetBanned(const banmap_t& banmap);
    /** Marks the list as different from the file (or not). */
    void SetBannedSetDirty(bool dirty = true);
    /** Removes expired and invalid bans and tells the user interface. */
    void SweepBanned();
    /** Removes expired and invalid bans; true when any was removed. */
    bool SweepBanned_(int64_t now) EXCLUSIVE_LOCKS_REQUIRED(m_cs_banned);
    void NotifyBannedListChanged();

    RecursiveMutex m_cs_banned;
    banmap_t m_banned GUARDED_BY(m_cs_banned);
    bool m_is_dirty GUARDED_BY(m_cs_banned){false};
    CClientUIInterface* const m_client_interface;
    CBanDB m_ban_db;
    const int64_t m_default_ban_time;
    CRollingBloomFilter m_discouraged GUARDED_BY(m_cs_banned){50000, 0.000001};

    /** Held while one write takes its copy and writes it: without it an
     *  older copy could land on disk after a newer one and leave the file
     *  behind the list while it counts as written. Taken before
     *  m_cs_banned, never under it. */
    Mutex m_dump_mutex;
};

#endif  // QRV_BANMAN_H_
