// Rights an operator grants chosen peers, per listening address
// ("-whitebind=<[permissions@]addr>") or per source network
// ("-whitelist=<[permissions@]IP address or network>"): the permission
// flags, the parsers of both option forms and the printed names.
//
// Thread safety: plain values and reentrant functions.
#ifndef QRV_NET_PERMISSIONS_H_
#define QRV_NET_PERMISSIONS_H_

#include <netaddress.h>

#include <cstdint>
#include <string>
#include <vector>

struct bilingual_str;

/** The help lines of the permissions, in the order the help prints them. */
extern const std::vector<std::string> NET_PERMISSIONS_DOC;

enum NetPermissionFlags : uint32_t {
    PF_NONE = 0,
    /** May request BIP37 filtered blocks and transactions. */
    PF_BLOOMFILTER = (1U << 1),
    /** Relayed even in blocks-only mode; unlimited transaction announcements. */
    PF_RELAY = (1U << 3),
    /** Relays transactions already in the memory pool; implies PF_RELAY. */
    PF_FORCERELAY = (1U << 2) | PF_RELAY,
    /** May send "getheaders" during the initial block download and is not
     *  disconnected by the upload target. */
    PF_DOWNLOAD = (1U << 6),
    /** Never banned or discouraged for misbehaviour; implies PF_DOWNLOAD. */
    PF_NOBAN = (1U << 4) | PF_DOWNLOAD,
    /** May request the memory pool (BIP35). */
    PF_MEMPOOL = (1U << 5),
    /** "getaddr" answers bypass the address cache. */
    PF_ADDR = (1U << 7),

    /** The entry named no permissions; the connection manager substitutes its
     *  defaults for this bit. */
    PF_ISIMPLICIT = (1U << 31),
    PF_ALL = PF_BLOOMFILTER | PF_FORCERELAY | PF_RELAY | PF_NOBAN | PF_MEMPOOL | PF_DOWNLOAD | PF_ADDR,
};

class NetPermissions
{
public:
    NetPermissionFlags m_flags;

    /** The names of the permissions held, in the order of the help. */
    static std::vector<std::string> ToStrings(NetPermissionFlags flags);

    /** Whether every bit of `f` is set in `flags`. */
    static inline bool HasFlag(const NetPermissionFlags& flags, NetPermissionFlags f)
    {
        return (flags & f) == f;
    }
    static inline void AddFlag(NetPermissionFlags& flags, NetPermissionFlags f)
    {
        flags = static_cast<NetPermissionFlags>(flags | f);
    }
    /** Only for PF_ISIMPLICIT: clearing one bit of a compound flag would
     *  leave the other behind. */
    static inline void ClearFlag(NetPermissionFlags& flags, NetPermissionFlags f)
    {
        flags = static_cast<NetPermissionFlags>(flags & ~f);
    }
};

class NetWhitebindPermissions : public NetPermissions
{
public:
    /** Parses "[permissions@]addr:port" without name lookups. On failure
     *  `output` is unchanged and `error` says why. */
    static bool TryParse(const std::string str, NetWhitebindPermissions& output, bilingual_str& error);
    CService m_service;
};

class NetWhitelistPermissions : public NetPermissions
{
public:
    /** Parses "[permissions@]subnet" without name lookups. On failure
     *  `output` is unchanged and `error` says why. */
    static bool TryParse(const std::string str, NetWhitelistPermissions& output, bilingual_str& error);
    CSubNet m_subnet;
};

#endif  // QRV_NET_PERMISSIONS_H_
