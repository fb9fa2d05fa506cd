/*
 * Keeps a map of banned subnets in step with its file, and a separate filter of discouraged
 * addresses that is never saved. Ban, Unban and ClearBanned edit the map and set the dirty flag
 * under m_cs_banned, then notify the interface and call DumpBanlist once that lock is released.
 * DumpBanlist writes a copy of the map only when the flag is set, and sets it again if the write
 * fails. Expired entries may stay in the map until a sweep, so the ban checks compare times
 * themselves.
 */
#include <banman.h>

#include <logging.h>
#include <node/ui_interface.h>
#include <util/time.h>
#include <util/translation.h>

#include <limits>

namespace {

/** now + offset, saturating instead of overflowing for absurd offsets. */
int64_t AddSeconds(int64_t now, int64_t offset)
{
    // Comparing against max - offset avoids the overflow being tested for: with the largest
    // possible offset the difference is 0, so any positive now returns the maximum. Offsets of 0
    // or less skip the check.
    if (offset > 0 && now > std::numeric_limits<int64_t>::max() - offset) return std::numeric_limits<int64_t>::max();
    return now + offset;
}

}  // namespace

BanMan::BanMan(fs::path ban_file, CClientUIInterface* client_interface, int64_t default_ban_time)
    : m_client_interface(client_interface), m_ban_db(std::move(ban_file)), m_default_ban_time(default_ban_time)
{
    if (m_client_interface) m_client_interface->InitMessage(_("Loading banlist...").translated);

    const int64_t n_start = GetTimeMillis();
    SetBannedSetDirty(false);
    banmap_t banmap;
    if (m_ban_db.Read(banmap)) {
        // SetBanned marks the list dirty, so the flag is cleared right after it. The sweep has to
        // come last: if it removes anything, the flag must stay set for the next dump to rewrite
        // the file.
        SetBanned(banmap);
        SetBannedSetDirty(false);  // the file holds exactly this
        SweepBanned();             // bans that ended while the node was down
        LogPrint(BCLog::NET, "Loaded %d banned node ips/subnets from banlist.dat  %dms\n",
                 WITH_LOCK(m_cs_banned, return m_banned.size()), GetTimeMillis() - n_start);
    } else {
        LogPrintf("Invalid or missing banlist.dat; recreating\n");
        // Without the flag DumpBanlist would return early and no new file would be written.
        SetBannedSetDirty(true);
        DumpBanlist();
    }
}

BanMan::~BanMan()
{
    DumpBanlist();
}

void BanMan::NotifyBannedListChanged()
{
    if (m_client_interface) m_client_interface->BannedListChanged();
}

void BanMan::DumpBanlist()
{
    // Sweeping first sets the dirty flag when a ban has expired, so expiry alone is enough to
    // cause a write.
    SweepBanned();
    bool removed = false;
    {
        LOCK(m_dump_mutex);
        const int64_t n_start = GetTimeMillis();
        banmap_t banmap;
        {
            LOCK(m_cs_banned);
            if (!m_is_dirty) return;
            // More bans may have ended while waiting for the dump lock. Their notice is held back
            // until both locks are released.
            removed = SweepBanned_(GetTime());
            banmap = m_banned;
            // A change made while this copy is written marks the list dirty
            // again, and its own write follows this one.
            m_is_dirty = false;
        }
        if (!m_ban_db.Write(banmap)) {
            // Try again at the next write.
            SetBannedSetDirty(true);
        }
        LogPrint(BCLog::NET, "Flushed %d banned node ips/subnets to banlist.dat  %dms\n", banmap.size(),
                 GetTimeMillis() - n_start);
    }
    if (removed) NotifyBannedListChanged();
}

void BanMan::ClearBanned()
{
    {
        LOCK(m_cs_banned);
        m_banned.clear();
        m_is_dirty = true;
    }
    DumpBanlist();
    NotifyBannedListChanged();
}

bool BanMan::IsDiscouraged(const CNetAddr& net_addr)
{
    LOCK(m_cs_banned);
    return m_discouraged.contains(net_addr.GetAddrBytes());
}

bool BanMan::IsBanned(const CNetAddr& net_addr)
{
    const int64_t current_time = GetTime();
    LOCK(m_cs_banned);
    // Any listed subnet may contain the address, so the whole map is scanned; the subnet overload
    // needs just one exact lookup.
    for (const auto& [sub_net, ban_entry] : m_banned) {
        if (current_time < ban_entry.nBanUntil && sub_net.Match(net_addr)) return true;
    }
    return false;
}

bool BanMan::IsBanned(const CSubNet& sub_net)
{
    const int64_t current_time = GetTime();
    LOCK(m_cs_banned);
    const auto i = m_banned.find(sub_net);
    if (i == m_banned.end()) return false;
    return current_time < i->second.nBanUntil;
}

void BanMan::Ban(const CNetAddr& net_addr, int64_t ban_time_offset, bool since_unix_epoch)
{
    Ban(CSubNet(net_addr), ban_time_offset, since_unix_epoch);
}

void BanMan::Discourage(const CNetAddr& net_addr)
{
    LOCK(m_cs_banned);
    m_discouraged.insert(net_addr.GetAddrBytes());
}

void BanMan::Ban(const CSubNet& sub_net, int64_t ban_time_offset, bool since_unix_epoch)
{
    const int64_t now = GetTime();
    CBanEntry ban_entry(now);
    // This test comes first, so an offset of 0 or less means the default length even when
    // since_unix_epoch is set.
    if (ban_time_offset <= 0) {
        ban_entry.nBanUntil = AddSeconds(now, m_default_ban_time);
    } else if (since_unix_epoch) {
        ban_entry.nBanUntil = ban_time_offset;
    } else {
        ban_entry.nBanUntil = AddSeconds(now, ban_time_offset);
    }

    {
        LOCK(m_cs_banned);
        // A subnet not yet listed gets a default entry here, which the comparison below then
        // treats like an existing ban.
        CBanEntry& current = m_banned[sub_net];
        // Never shorten a ban.
        if (current.nBanUntil >= ban_entry.nBanUntil) return;
        current = ban_entry;
        m_is_dirty = true;
    }
    // The lock must be released by now: DumpBanlist takes m_dump_mutex before m_cs_banned, and
    // calling it with m_cs_banned held would reverse that order and could deadlock.
    NotifyBannedListChanged();
    DumpBanlist();
}

bool BanMan::Unban(const CNetAddr& net_addr)
{
    return Unban(CSubNet(net_addr));
}

bool BanMan::Unban(const CSubNet& sub_net)
{
    {
        LOCK(m_cs_banned);
        // With no exact match nothing changed, so there is no notice and no write.
        if (m_banned.erase(sub_net) == 0) return false;
        m_is_dirty = true;
    }
    NotifyBannedListChanged();
    DumpBanlist();
    return true;
}

void BanMan::GetBanned(banmap_t& banmap)
{
    bool removed;
    {
        LOCK(m_cs_banned);
        // Sweeping and copying under one lock keeps the copy consistent with the sweep.
        removed = SweepBanned_(GetTime());
        banmap = m_banned;
    }
    if (removed) NotifyBannedListChanged();
}

void BanMan::SetBanned(const banmap_t& banmap)
{
    LOCK(m_cs_banned);
    m_banned = banmap;
    m_is_dirty = true;
}

bool BanMan::SweepBanned_(int64_t now)
{
    bool removed = false;
    for (auto it = m_banned.begin(); it != m_banned.end();) {
        const CSubNet& sub_net = it->first;
        const CBanEntry& ban_entry = it->second;
        // A ban until 1000 stops matching in IsBanned at 1000, but is removed here only from 1001
        // on.
        if (!sub_net.IsValid() || now > ban_entry.nBanUntil) {
            // Logging comes before the erase because sub_net refers into the element being
            // removed.
            LogPrint(BCLog::NET, "%s: Removed banned node ip/subnet from banlist.dat: %s\n", "SweepBanned",
                     sub_net.ToString());
            it = m_banned.erase(it);
            m_is_dirty = true;
            removed = true;
        } else {
            ++it;
        }
    }
    return removed;
}

void BanMan::SweepBanned()
{
    const int64_t now = GetTime();
    // The lock is held only for the sweep, so the interface is notified without it.
    const bool removed = WITH_LOCK(m_cs_banned, return SweepBanned_(now));
    if (removed) NotifyBannedListChanged();
}

void BanMan::SetBannedSetDirty(bool dirty)
{
    LOCK(m_cs_banned);
    m_is_dirty = dirty;
}
