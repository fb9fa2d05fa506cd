// Network addresses of every network the node knows, and their encodings.
//
//   CNetAddr  an address on IPv4, IPv6, Tor (v2 and v3), I2P or CJDNS, or an
//             internal address standing for a host name (a DNS seed). It
//             answers every question the connection layer asks of an
//             address: network, reserved ranges, validity, routability,
//             diversity group, reachability, hash and text form.
//   CService  an address with a TCP port, convertible to and from socket
//             addresses.
//   CSubNet   a network prefix (or one address on networks without
//             prefixes): the unit of bans, whitelists and RPC access lists.
//   CAddress  a service with its announced services and last-seen time, as
//             peers relay it and the address manager stores it.
//
// Two byte forms exist: the legacy 16-byte form, which holds only IPv4, IPv6,
// Tor v2 and internal addresses, and the BIP155 form, which holds every
// network. The stream's version word selects one: the flag ADDRV2_FORMAT
// chooses BIP155. The default CNetAddr (IPv6 ::) is not valid and stands for
// "no address".
//
// Thread safety: plain values without locks, copied freely between threads.
#ifndef QRV_NETADDRESS_H_
#define QRV_NETADDRESS_H_

#include <attributes.h>
#include <compat/socket.h>
#include <prevector.h>
#include <protocol.h>
#include <serialize.h>
#include <span.h>
#include <tinyformat.h>
#include <util/string.h>
#include <version.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <ios>
#include <string>
#include <vector>

/** Stream version flag: addresses use the BIP155 form, and CAddress writes
 *  its services as a CompactSize. */
static constexpr int ADDRV2_FORMAT = 0x20000000;

/** The networks of an address. The value is stored in files and indexes the
 *  per-network proxy table: do not renumber. */
enum Network : uint32_t {
    /** Not a network of a stored address: what GetNetwork answers for
     *  addresses that are not publicly routable. */
    NET_UNROUTABLE = 0,
    NET_IPV4,
    NET_IPV6,
    /** Tor onion services, v2 (10 bytes) or v3 (32-byte public key). */
    NET_ONION,
    NET_I2P,
    NET_CJDNS,
    /** A host name, stored as the first 10 bytes of its SHA-256. */
    NET_INTERNAL,
    /** The number of networks; never stored. */
    NET_MAX,
};

/** Prefixes of the legacy 16-byte form. */
static const std::array<uint8_t, 12> IPV4_IN_IPV6_PREFIX{
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF}};
static const std::array<uint8_t, 6> TORV2_IN_IPV6_PREFIX{{0xFD, 0x87, 0xD8, 0x7E, 0xEB, 0x43}};
static const std::array<uint8_t, 6> INTERNAL_IN_IPV6_PREFIX{{0xFD, 0xA3, 0x57, 0xC2, 0x19, 0x6E}};

/** Address lengths of each network. */
static constexpr size_t ADDR_IPV4_SIZE = 4;
static constexpr size_t ADDR_IPV6_SIZE = 16;
static constexpr size_t ADDR_TORV2_SIZE = 10;
static constexpr size_t ADDR_TORV3_SIZE = 32;
static constexpr size_t ADDR_I2P_SIZE = 32;
static constexpr size_t ADDR_CJDNS_SIZE = 16;
static constexpr size_t ADDR_INTERNAL_SIZE = 10;

/** Whether an ASN map is well formed for the 128-bit keys GetMappedAS
 *  builds. */
bool SanityCheckASMap(const std::vector<bool>& asmap);

/** Sixteen bytes as eight groups "%x:%x:...", without zero compression. */
std::string IPv6ToString(Span<const uint8_t> a);

namespace torv3 {
static constexpr size_t CHECKSUM_LEN = 2;
static const unsigned char VERSION[] = {3};
/** The length of a v3 onion name's decoded body: key, checksum, version. */
static constexpr size_t TOTAL_LEN = ADDR_TORV3_SIZE + CHECKSUM_LEN + sizeof(VERSION);

/** The first two bytes of SHA3-256(".onion checksum" || pubkey || version),
 *  as Tor v3 onion services define them. */
void Checksum(Span<const uint8_t> addr_pubkey, uint8_t (&checksum)[CHECKSUM_LEN]);
}  // namespace torv3

/** How well a local address serves a peer (GetReachabilityFrom). */
enum Reachability {
    REACH_UNREACHABLE,
    REACH_DEFAULT,
    REACH_TEREDO,
    REACH_IPV6_WEAK,
    REACH_IPV4,
    REACH_IPV6_STRONG,
    REACH_PRIVATE,
};

/** An address on any network the node knows, without a port.
 *
 * Invariant: the length of m_addr matches m_net (4 IPv4, 16 IPv6, 10 or 32
 * onion, 32 I2P, 16 CJDNS, 10 internal). */
class CNetAddr
{
protected:
    /** The raw address in network byte order. */
    prevector<ADDR_IPV6_SIZE, uint8_t> m_addr{ADDR_IPV6_SIZE, 0x0};
    Network m_net{NET_IPV6};
    /** Interface index of an IPv6 link-local address; 0 otherwise. Neither
     *  compared nor serialized. */
    uint32_t m_scope_id{0};

public:
    /** IPv6 ::, which is not valid. */
    CNetAddr();
    explicit CNetAddr(const struct in_addr& ipv4Addr);
    /** Through SetLegacyIPv6, so a mapped IPv4 address becomes IPv4. */
    explicit CNetAddr(const struct in6_addr& pipv6Addr, uint32_t scope = 0);

    /** Takes network and bytes (not the scope) of `ip`.
     *  REQUIRES: ip's length matches its network. */
    void SetIP(const CNetAddr& ip);

    /** Sets from the legacy 16-byte form: the IPv4, Tor v2 and internal
     *  prefixes are recognised; anything else is IPv6. Keeps the scope.
     *  REQUIRES: ipv6.size() == 16. */
    void SetLegacyIPv6(Span<const uint8_t> ipv6);

    /** An internal address for a host name: the first 10 bytes of its
     *  SHA-256. False (and no change) for an empty name. */
    bool SetInternal(const std::string& name);

    /** Parses an onion name ("<base32>.onion", v2 or v3 with a correct
     *  checksum and version). False (and no change) for anything else. */
    bool SetSpecial(const std::string& addr);

    bool IsBindAny() const;  // 0.0.0.0 or ::
    bool IsIPv4() const { return m_net == NET_IPV4; }
    bool IsIPv6() const { return m_net == NET_IPV6; }
    bool IsRFC1918() const;  // 10/8, 192.168/16, 172.16/12
    bool IsRFC2544() const;  // 198.18/15
    bool IsRFC6598() const;  // 100.64/10
    bool IsRFC5737() const;  // 192.0.2/24, 198.51.100/24, 203.0.113/24
    bool IsRFC3849() const;  // 2001:db8::/32
    bool IsRFC3927() const;  // 169.254/16
    bool IsRFC3964() const;  // 2002::/16 (6to4)
    bool IsRFC4193() const;  // fc00::/7
    bool IsRFC4380() const;  // 2001::/32 (Teredo)
    bool IsRFC4843() const;  // 2001:10::/28 (ORCHID)
    bool IsRFC7343() const;  // 2001:20::/28 (ORCHIDv2)
    bool IsRFC4862() const;  // fe80::/64
    bool IsRFC6052() const;  // 64:ff9b::/96 (NAT64)
    bool IsRFC6145() const;  // ::ffff:0:0:0/96 (IPv4-translated)
    bool IsHeNet() const;    // 2001:470::/32
    bool IsTor() const { return m_net == NET_ONION; }
    bool IsI2P() const { return m_net == NET_I2P; }
    bool IsCJDNS() const { return m_net == NET_CJDNS; }
    bool IsLocal() const;
    bool IsRoutable() const;
    bool IsInternal() const { return m_net == NET_INTERNAL; }
    bool IsValid() const;

    /** IPv4, IPv6 or onion: addresses passed on to peers even when this node
     *  cannot reach their network. */
    bool IsRelayable() const { return IsIPv4() || IsIPv6() || IsTor(); }

    /** Whether the legacy 16-byte form can hold the address. */
    bool IsAddrV1Compatible() const;

    enum Network GetNetwork() const;
    std::string ToString() const;
    std::string ToStringIP() const;
    uint64_t GetHash() const;
    bool GetInAddr(struct in_addr* pipv4Addr) const;
    /** The legacy form when it can hold the address, else the raw bytes. */
    std::vector<unsigned char> GetAddrBytes() const;
    int GetReachabilityFrom(const CNetAddr* paddrPartner = nullptr) const;
    bool GetIn6Addr(struct in6_addr* pipv6Addr) const;

    /** The network for diversity: IPv4 for addresses with an embedded IPv4
     *  address, NET_UNROUTABLE for unroutable ones. */
    Network GetNetClass() const;

    /** The AS number the map assigns (0 for none, or when the address is not
     *  a routable IPv4 or IPv6 address). */
    uint32_t GetMappedAS(const std::vector<bool>& asmap) const;

    /** The diversity group: the AS number when the map assigns one, else the
     *  network class and a prefix (IPv4 /16, IPv6 /32, the first four bits
     *  of overlay addresses). */
    std::vector<unsigned char> GetGroup(const std::vector<bool>& asmap) const;

    /** Whether an IPv4 address is embedded (IPv4, 6to4, Teredo, NAT64,
     *  IPv4-translated) and the address is routable. */
    bool HasLinkedIPv4() const;
    /** The embedded IPv4 address in host order. REQUIRES: one is embedded. */
    uint32_t GetLinkedIPv4() const;

    friend bool operator==(const CNetAddr& a, const CNetAddr& b);
    friend bool operator!=(const CNetAddr& a, const CNetAddr& b) { return !(a == b); }
    /** By network, then shorter address first, then by the bytes. */
    friend bool operator<(const CNetAddr& a, const CNetAddr& b);

    /** Network ids of the BIP155 form. */
    enum BIP155Network : uint8_t {
        IPV4 = 1,
        IPV6 = 2,
        TORV2 = 3,
        TORV3 = 4,
        I2P = 5,
        CJDNS = 6,
    };

    /** Addresses longer than this are refused on reading, whatever their id. */
    static constexpr size_t MAX_ADDRV2_SIZE = 512;

    /** The BIP155 id of the address. REQUIRES: not internal. */
    BIP155Network GetBIP155Network() const;

    /** Sets m_net for a BIP155 id; false for an unknown id. Throws
     *  std::ios_base::failure when a known id comes with the wrong length. */
    bool SetNetFromBIP155Network(uint8_t possible_bip155_net, size_t address_size);

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        if (s.GetVersion() & ADDRV2_FORMAT) {
            SerializeV2Stream(s);
        } else {
            SerializeV1Stream(s);
        }
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        if (s.GetVersion() & ADDRV2_FORMAT) {
            UnserializeV2Stream(s);
        } else {
            UnserializeV1Stream(s);
        }
    }

    /** Fills `arr` with the legacy form; sixteen zero bytes for Tor v3, I2P
     *  and CJDNS, which it cannot hold. */
    void SerializeV1Array(uint8_t (&arr)[ADDR_IPV6_SIZE]) const;

private:
    template <typename Stream>
    void SerializeV1Stream(Stream& s) const
    {
        uint8_t serialized[ADDR_IPV6_SIZE];
        SerializeV1Array(serialized);
        s << serialized;
    }

    template <typename Stream>
    void SerializeV2Stream(Stream& s) const
    {
        if (IsInternal()) {
            // BIP155 has no id for internal addresses: they travel as IPv6
            // with their prefix, which reading turns back.
            s << static_cast<uint8_t>(BIP155Network::IPV6);
            WriteCompactSize(s, ADDR_IPV6_SIZE);
            SerializeV1Stream(s);
            return;
        }
        s << static_cast<uint8_t>(GetBIP155Network());
        s << m_addr;
    }

    void UnserializeV1Array(uint8_t (&arr)[ADDR_IPV6_SIZE])
    {
        // The scope id cannot travel in the legacy form; it is kept.
        SetLegacyIPv6(arr);
    }

    template <typename Stream>
    void UnserializeV1Stream(Stream& s)
    {
        uint8_t serialized[ADDR_IPV6_SIZE];
        s >> serialized;
        UnserializeV1Array(serialized);
    }

    template <typename Stream>
    void UnserializeV2Stream(Stream& s)
    {
        uint8_t bip155_net;
        s >> bip155_net;
        size_t address_size;
        s >> COMPACTSIZE(address_size);
        if (address_size > MAX_ADDRV2_SIZE) {
            throw std::ios_base::failure(strprintf("Address too long: %u > %u", address_size, MAX_ADDRV2_SIZE));
        }
        m_scope_id = 0;
        if (SetNetFromBIP155Network(bip155_net, address_size)) {
            m_addr.resize(address_size);
            s >> MakeSpan(m_addr);
            if (m_net != NET_IPV6) return;
            // Internal addresses come back from files in this form.
            if (HasPrefix(m_addr, INTERNAL_IN_IPV6_PREFIX)) {
                m_net = NET_INTERNAL;
                std::memmove(m_addr.data(), m_addr.data() + INTERNAL_IN_IPV6_PREFIX.size(), ADDR_INTERNAL_SIZE);
                m_addr.resize(ADDR_INTERNAL_SIZE);
                return;
            }
            // IPv4 and Tor v2 embedded in IPv6 are not allowed in this form.
            if (!HasPrefix(m_addr, IPV4_IN_IPV6_PREFIX) && !HasPrefix(m_addr, TORV2_IN_IPV6_PREFIX)) return;
        } else {
            // An unknown network: skip the bytes; the record still reads
            // through and its user drops it as invalid.
            s.ignore(address_size);
        }
        m_net = NET_IPV6;
        m_addr.assign(ADDR_IPV6_SIZE, 0x0);
    }

    friend class CSubNet;
};

/** A network prefix: an IPv4 or IPv6 address with a contiguous netmask, or one
 *  onion, I2P or CJDNS address. Internal addresses never form a valid subnet.
 *
 * Invariant of a valid IPv4/IPv6 subnet: every network bit the mask clears is
 * zero. */
class CSubNet
{
protected:
    /** The network address. */
    CNetAddr network;
    /** The mask; only the first network-length bytes are used, the rest stay
     *  zero. All zero for networks without prefixes. */
    uint8_t netmask[16];
    bool valid;

    /** Whether a subnet read from a file is well formed. */
    bool SanityCheck() const;

public:
    /** An invalid subnet. */
    CSubNet();
    /** `addr` with its first `mask` bits (at most 32 for IPv4, 128 for IPv6). */
    CSubNet(const CNetAddr& addr, uint8_t mask);
    /** `addr` with a contiguous netmask of the same network. */
    CSubNet(const CNetAddr& addr, const CNetAddr& mask);
    /** Exactly `addr` (IPv4, IPv6, onion, I2P or CJDNS). */
    explicit CSubNet(const CNetAddr& addr);

    bool Match(const CNetAddr& addr) const;

    /** "<network>/<prefix length>" for IPv4 and IPv6, the address alone for
     *  other networks. */
    std::string ToString() const;
    bool IsValid() const;

    friend bool operator==(const CSubNet& a, const CSubNet& b);
    friend bool operator!=(const CSubNet& a, const CSubNet& b) { return !(a == b); }
    /** By network, then by the mask bytes. The key order of the ban list. */
    friend bool operator<(const CSubNet& a, const CSubNet& b);

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s << network;
        if (network.IsIPv4()) {
            // The IPv4 mask sits at the end of a 16-byte field.
            static constexpr uint8_t padding[12]{};
            s << padding;
            s << Span<const uint8_t>(netmask, 4);
        } else {
            s << netmask;
        }
        s << valid;
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        s >> network;
        std::memset(netmask, 0, sizeof(netmask));
        if (network.IsIPv4()) {
            uint8_t padding[12];
            s >> padding;
            s >> Span<uint8_t>(netmask, 4);
        } else {
            s >> netmask;
        }
        s >> valid;
        valid = valid && SanityCheck();
    }
};

/** An address with a TCP port (host order; 0 when unset). */
class CService : public CNetAddr
{
protected:
    uint16_t port;

public:
    CService();
    CService(const CNetAddr& ip, uint16_t port);
    CService(const struct in_addr& ipv4Addr, uint16_t port);
    CService(const struct in6_addr& ipv6Addr, uint16_t port);
    /** REQUIRES: addr.sin_family == AF_INET. */
    explicit CService(const struct sockaddr_in& addr);
    /** REQUIRES: addr.sin6_family == AF_INET6. */
    explicit CService(const struct sockaddr_in6& addr);

    uint16_t GetPort() const;
    /** Writes an AF_INET or AF_INET6 socket address into `paddr`, whose size
     *  `*addrlen` must be enough; sets `*addrlen`. False for other networks
     *  or a short buffer. */
    bool GetSockAddr(struct sockaddr* paddr, socklen_t* addrlen) const;
    /** Replaces the value from an AF_INET or AF_INET6 socket address; false
     *  (and no change) for any other family. */
    bool SetSockAddr(const struct sockaddr* paddr);
    friend bool operator==(const CService& a, const CService& b);
    friend bool operator!=(const CService& a, const CService& b) { return !(a == b); }
    friend bool operator<(const CService& a, const CService& b);
    /** GetAddrBytes, then the port big-endian. */
    std::vector<unsigned char> GetKey() const;
    std::string ToString() const;
    std::string ToStringPort() const;
    /** "ip:port", or "[ip]:port" for IPv6 and CJDNS. */
    std::string ToStringIPPort() const;

    SERIALIZE_METHODS(CService, obj)
    {
        READWRITEAS(CNetAddr, obj);
        READWRITE(Using<CustomUintFormatter<2, true>>(obj.port));
    }
};

/** A peer address as peers relay it and the address manager keeps it. */
class CAddress : public CService
{
    static constexpr uint32_t TIME_INIT{100000000};

public:
    CAddress() : CService{} {}
    CAddress(CService ipIn, ServiceFlags nServicesIn) : CService{ipIn}, nServices{nServicesIn} {}
    CAddress(CService ipIn, ServiceFlags nServicesIn, uint32_t nTimeIn)
        : CService{ipIn}, nServices{nServicesIn}, nTime{nTimeIn}
    {
    }

    // On disk: the writer's version, the time, the services (a CompactSize
    // when that version has ADDRV2_FORMAT) and the service. On the network:
    // the time unless the stream is the handshake's (INIT_PROTO_VERSION) or
    // a hashing stream, then the services and the service.
    SERIALIZE_METHODS(CAddress, obj)
    {
        SER_READ(obj, obj.nTime = TIME_INIT);
        int nVersion = s.GetVersion();
        if (s.GetType() & SER_DISK) {
            READWRITE(nVersion);
        }
        if ((s.GetType() & SER_DISK) || (nVersion != INIT_PROTO_VERSION && !(s.GetType() & SER_GETHASH))) {
            READWRITE(obj.nTime);
        }
        if (nVersion & ADDRV2_FORMAT) {
            uint64_t services_tmp;
            SER_WRITE(obj, services_tmp = obj.nServices);
            READWRITE(Using<CompactSizeFormatter<false>>(services_tmp));
            SER_READ(obj, obj.nServices = static_cast<ServiceFlags>(services_tmp));
        } else {
            READWRITE(Using<CustomUintFormatter<8>>(obj.nServices));
        }
        READWRITEAS(CService, obj);
    }

    ServiceFlags nServices{NODE_NONE};
    /** Seconds since the epoch; meaningful only in address relay and the
     *  address manager. */
    uint32_t nTime{TIME_INIT};
};

#endif  // QRV_NETADDRESS_H_
