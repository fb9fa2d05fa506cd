/*
 * Holds peer addresses for IPv4, IPv6, Tor, I2P, CJDNS and hashed internal names as a network tag,
 * m_net, plus raw bytes, m_addr, and classifies, prints, orders and serializes them. The length of
 * m_addr has to fit m_net, since indexing, copies and asserts rely on it, so setters write both
 * together. Byte-range tests feed IsValid, which feeds IsRoutable, and on that rest GetNetClass,
 * GetMappedAS and GetGroup. CService adds a port in host byte order and converts to and from
 * socket structures. CSubNet pairs an already masked network with a netmask and tests addresses
 * against it.
 */
#include <netaddress.h>

#include <crypto/common.h>
#include <crypto/sha256.h>
#include <crypto/sha3.h>
#include <hash.h>
#include <util/asmap.h>
#include <util/strencodings.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <tuple>

namespace {

// The size test must come first: this form of std::equal reads as many elements of b as a has, so
// a shorter b would be read past its end.
bool SpanEquals(Span<const uint8_t> a, Span<const uint8_t> b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// The address length each network stores; 0 for networks never stored.
[[maybe_unused]] size_t AddrSize(Network net, size_t onion_size)
{
    // Tor has two valid lengths, so the caller passes the length it holds and gets it back when it
    // is one of them. Any other onion length gives 0, which makes the assert in SetIP fail for a
    // non-empty address.
    switch (net) {
    case NET_IPV4: return ADDR_IPV4_SIZE;
    case NET_IPV6: return ADDR_IPV6_SIZE;
    case NET_ONION: return onion_size == ADDR_TORV2_SIZE || onion_size == ADDR_TORV3_SIZE ? onion_size : 0;
    case NET_I2P: return ADDR_I2P_SIZE;
    case NET_CJDNS: return ADDR_CJDNS_SIZE;
    case NET_INTERNAL: return ADDR_INTERNAL_SIZE;
    case NET_UNROUTABLE:
    case NET_MAX: return 0;
    }
    return 0;
}

std::string IPv4ToString(Span<const uint8_t> a)
{
    return strprintf("%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
}

std::string OnionToString(Span<const uint8_t> addr)
{
    // Base32 turns each 5 bytes into 8 characters. Both onion forms are multiples of 5 bytes long
    // (10 and 35), so the names come out as 16 and 56 characters and need no padding.
    if (addr.size() == ADDR_TORV2_SIZE) return EncodeBase32(addr) + ".onion";
    uint8_t checksum[torv3::CHECKSUM_LEN];
    torv3::Checksum(addr, checksum);
    // The name encodes key, checksum and version.
    prevector<torv3::TOTAL_LEN, uint8_t> address{addr.begin(), addr.end()};
    address.insert(address.end(), checksum, checksum + torv3::CHECKSUM_LEN);
    address.insert(address.end(), torv3::VERSION, torv3::VERSION + sizeof(torv3::VERSION));
    return EncodeBase32(MakeSpan(address)) + ".onion";
}

}  // namespace

bool SanityCheckASMap(const std::vector<bool>& asmap)
{
    return SanityCheckASMap(asmap, 128);  // the width of GetMappedAS's keys
}

std::string IPv6ToString(Span<const uint8_t> a)
{
    // The sixteen indexed reads below have no bounds check of their own. This also serves CJDNS,
    // whose addresses have the same length.
    assert(a.size() == ADDR_IPV6_SIZE);
    // Each group big-endian, lower-case hex without leading zeros; runs of
    // zero groups stay as they are.
    return strprintf("%x:%x:%x:%x:%x:%x:%x:%x", a[0] << 8 | a[1], a[2] << 8 | a[3], a[4] << 8 | a[5],
                     a[6] << 8 | a[7], a[8] << 8 | a[9], a[10] << 8 | a[11], a[12] << 8 | a[13],
                     a[14] << 8 | a[15]);
}

namespace torv3 {
// Hashes the fixed text, the key and the version byte, in that order, and keeps the first
// CHECKSUM_LEN bytes of the digest. OnionToString writes this value and SetSpecial compares
// against it, so a change here would make both disagree with existing onion names.
void Checksum(Span<const uint8_t> addr_pubkey, uint8_t (&checksum)[CHECKSUM_LEN])
{
    static const unsigned char prefix[] = ".onion checksum";
    // Counts the text without the terminating NUL that the array also holds; sizeof(prefix) would
    // be 16 and change every checksum.
    static constexpr size_t prefix_len = 15;

    SHA3_256 hasher;
    hasher.Write(Span<const unsigned char>(prefix, prefix_len));
    hasher.Write(addr_pubkey);
    hasher.Write(VERSION);

    uint8_t checksum_full[SHA3_256::OUTPUT_SIZE];
    hasher.Finalize(checksum_full);
    std::memcpy(checksum, checksum_full, sizeof(checksum));
}
}  // namespace torv3

CNetAddr::CNetAddr() = default;

// An in_addr is already in network byte order, so its bytes are copied as they lie in memory,
// first octet first, without a swap.
CNetAddr::CNetAddr(const struct in_addr& ipv4Addr)
{
    m_net = NET_IPV4;
    const uint8_t* ptr = reinterpret_cast<const uint8_t*>(&ipv4Addr);
    m_addr.assign(ptr, ptr + ADDR_IPV4_SIZE);
}

// The bytes go through SetLegacyIPv6, so the result need not be an IPv6 address: a mapped IPv4
// address, for instance, is stored as NET_IPV4 with four bytes.
CNetAddr::CNetAddr(const struct in6_addr& ipv6Addr, const uint32_t scope)
{
    SetLegacyIPv6(Span<const uint8_t>(reinterpret_cast<const uint8_t*>(&ipv6Addr), sizeof(ipv6Addr)));
    m_scope_id = scope;
}

void CNetAddr::SetIP(const CNetAddr& ipIn)
{
    // Every source of a CNetAddr keeps the invariant; a mismatch is a bug.
    assert(ipIn.m_addr.size() == AddrSize(ipIn.m_net, ipIn.m_addr.size()));
    m_net = ipIn.m_net;
    m_addr = ipIn.m_addr;
}

void CNetAddr::SetLegacyIPv6(Span<const uint8_t> ipv6)
{
    assert(ipv6.size() == ADDR_IPV6_SIZE);

    // Stays 0 for plain IPv6, so that all sixteen bytes are kept.
    size_t skip{0};
    if (HasPrefix(ipv6, IPV4_IN_IPV6_PREFIX)) {
        m_net = NET_IPV4;
        skip = IPV4_IN_IPV6_PREFIX.size();
    } else if (HasPrefix(ipv6, TORV2_IN_IPV6_PREFIX)) {
        m_net = NET_ONION;
        skip = TORV2_IN_IPV6_PREFIX.size();
    } else if (HasPrefix(ipv6, INTERNAL_IN_IPV6_PREFIX)) {
        m_net = NET_INTERNAL;
        skip = INTERNAL_IN_IPV6_PREFIX.size();
    } else {
        m_net = NET_IPV6;
    }
    m_addr.assign(ipv6.begin() + skip, ipv6.end());
}

// Stores the first ADDR_INTERNAL_SIZE bytes of the name's SHA-256. Equal names give equal
// addresses, but the name cannot be read back. An empty name is refused and leaves the object
// unchanged.
bool CNetAddr::SetInternal(const std::string& name)
{
    if (name.empty()) return false;
    m_net = NET_INTERNAL;
    unsigned char hash[32] = {};
    CSHA256().Write(reinterpret_cast<const unsigned char*>(name.data()), name.size()).Finalize(hash);
    m_addr.assign(hash, hash + ADDR_INTERNAL_SIZE);
    return true;
}

// Parses an onion name of either version. The members are assigned only once all checks for that
// version have passed, so a false return leaves the previous address in place. The suffix is
// matched in lower case only.
bool CNetAddr::SetSpecial(const std::string& str)
{
    static const std::string suffix{".onion"};
    // The name is later handed on as a C string, which would end at an embedded NUL and hide the
    // characters after it.
    if (str.find('\0') != std::string::npos) return false;
    // Requires at least one character before the suffix. The size test also has to run first,
    // because the subtraction would wrap around for a shorter string.
    if (str.size() <= suffix.size() || str.compare(str.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return false;
    }
    bool invalid;
    const std::vector<unsigned char> input = DecodeBase32(str.substr(0, str.size() - suffix.size()).c_str(), &invalid);
    if (invalid) return false;

    // The decoded length alone selects the version. A length that matches neither falls out of the
    // switch and is refused.
    switch (input.size()) {
    case ADDR_TORV2_SIZE:
        m_net = NET_ONION;
        m_addr.assign(input.begin(), input.end());
        return true;
    case torv3::TOTAL_LEN: {
        // The decoded bytes are key, checksum and version, in that order, as OnionToString writes
        // them. Only the key is stored; the other two can be computed again from it.
        const Span<const uint8_t> body{input};
        const Span<const uint8_t> pubkey = body.first(ADDR_TORV3_SIZE);
        const Span<const uint8_t> checksum = body.subspan(ADDR_TORV3_SIZE, torv3::CHECKSUM_LEN);
        const Span<const uint8_t> version = body.last(sizeof(torv3::VERSION));
        if (!SpanEquals(version, torv3::VERSION)) return false;
        uint8_t calculated[torv3::CHECKSUM_LEN];
        torv3::Checksum(pubkey, calculated);
        if (!SpanEquals(checksum, calculated)) return false;
        m_net = NET_ONION;
        m_addr.assign(pubkey.begin(), pubkey.end());
        return true;
    }
    }
    return false;
}

bool CNetAddr::IsBindAny() const
{
    // Zero bytes mean "any interface" only for the IP networks, so the other networks are ruled
    // out before the bytes are looked at.
    if (!IsIPv4() && !IsIPv6()) return false;
    return std::all_of(m_addr.begin(), m_addr.end(), [](uint8_t b) { return b == 0; });
}

// In this and the following range tests the network check stands first. It guarantees that the
// indexed bytes exist and keeps the bytes of another network from matching by chance.
bool CNetAddr::IsRFC1918() const
{
    return IsIPv4() &&
           (m_addr[0] == 10 || (m_addr[0] == 192 && m_addr[1] == 168) ||
            (m_addr[0] == 172 && m_addr[1] >= 16 && m_addr[1] <= 31));
}

// Two values of the second byte make this one /15: 18 and 19 differ only in their lowest bit.
bool CNetAddr::IsRFC2544() const
{
    return IsIPv4() && m_addr[0] == 198 && (m_addr[1] == 18 || m_addr[1] == 19);
}

bool CNetAddr::IsRFC3927() const
{
    return IsIPv4() && HasPrefix(m_addr, std::array<uint8_t, 2>{169, 254});
}

// A /10: the second byte has its top two bits fixed at 01, which is the range 64 to 127.
bool CNetAddr::IsRFC6598() const
{
    return IsIPv4() && m_addr[0] == 100 && m_addr[1] >= 64 && m_addr[1] <= 127;
}

bool CNetAddr::IsRFC5737() const
{
    return IsIPv4() && (HasPrefix(m_addr, std::array<uint8_t, 3>{192, 0, 2}) ||
                        HasPrefix(m_addr, std::array<uint8_t, 3>{198, 51, 100}) ||
                        HasPrefix(m_addr, std::array<uint8_t, 3>{203, 0, 113}));
}

bool CNetAddr::IsRFC3849() const
{
    return IsIPv6() && HasPrefix(m_addr, std::array<uint8_t, 4>{0x20, 0x01, 0x0D, 0xB8});
}

bool CNetAddr::IsRFC3964() const
{
    return IsIPv6() && HasPrefix(m_addr, std::array<uint8_t, 2>{0x20, 0x02});
}

bool CNetAddr::IsRFC6052() const
{
    return IsIPv6() &&
           HasPrefix(m_addr, std::array<uint8_t, 12>{0x00, 0x64, 0xFF, 0x9B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
}

bool CNetAddr::IsRFC4380() const
{
    return IsIPv6() && HasPrefix(m_addr, std::array<uint8_t, 4>{0x20, 0x01, 0x00, 0x00});
}

bool CNetAddr::IsRFC4862() const
{
    return IsIPv6() && HasPrefix(m_addr, std::array<uint8_t, 8>{0xFE, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
}

bool CNetAddr::IsRFC4193() const
{
    // The mask drops the lowest bit, so 0xFC and 0xFD both match, which is fc00::/7.
    return IsIPv6() && (m_addr[0] & 0xFE) == 0xFC;
}

bool CNetAddr::IsRFC6145() const
{
    return IsIPv6() &&
           HasPrefix(m_addr, std::array<uint8_t, 12>{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00});
}

// A /28: three whole bytes and the upper half of the fourth. 2001:10:: to 2001:1f:: match, while
// 2001:20:: belongs to IsRFC7343.
bool CNetAddr::IsRFC4843() const
{
    return IsIPv6() && HasPrefix(m_addr, std::array<uint8_t, 3>{0x20, 0x01, 0x00}) && (m_addr[3] & 0xF0) == 0x10;
}

bool CNetAddr::IsRFC7343() const
{
    return IsIPv6() && HasPrefix(m_addr, std::array<uint8_t, 3>{0x20, 0x01, 0x00}) && (m_addr[3] & 0xF0) == 0x20;
}

bool CNetAddr::IsHeNet() const
{
    return IsIPv6() && HasPrefix(m_addr, std::array<uint8_t, 4>{0x20, 0x01, 0x04, 0x70});
}

bool CNetAddr::IsLocal() const
{
    // 127.0.0.0/8 and 0.0.0.0/8
    if (IsIPv4() && (m_addr[0] == 127 || m_addr[0] == 0)) return true;
    // ::1
    static const std::array<uint8_t, 16> loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return IsIPv6() && SpanEquals(m_addr, loopback);
}

// Rejects only values that can never name a peer. Private and loopback addresses still pass here
// and are sorted out by IsRoutable.
bool CNetAddr::IsValid() const
{
    // A host name is not an address one can connect to.
    if (IsInternal()) return false;
    if (IsIPv6()) {
        // :: stands for "no address"; documentation addresses are never real.
        if (std::all_of(m_addr.begin(), m_addr.end(), [](uint8_t b) { return b == 0; })) return false;
        if (IsRFC3849()) return false;
    }
    if (IsIPv4()) {
        const uint32_t addr = ReadBE32(m_addr.data());
        // All zeros is the IPv4 "no address" and all ones is the limited broadcast address.
        if (addr == 0x00000000 || addr == 0xFFFFFFFF) return false;
    }
    return true;
}

// True for a valid address outside the private, link-local, shared, benchmark, documentation,
// ORCHID and loopback ranges. GetNetwork, GetNetClass, HasLinkedIPv4 and GetGroup depend on it, so
// adding a range here also changes how peers are grouped.
bool CNetAddr::IsRoutable() const
{
    return IsValid() && !(IsRFC1918() || IsRFC2544() || IsRFC3927() || IsRFC4862() || IsRFC6598() ||
                          IsRFC5737() || IsRFC4193() || IsRFC4843() || IsRFC7343() || IsLocal() || IsInternal());
}

// Tells whether SerializeV1Array can express the address in sixteen bytes. For Tor the length
// decides, because both versions share NET_ONION.
bool CNetAddr::IsAddrV1Compatible() const
{
    switch (m_net) {
    case NET_IPV4:
    case NET_IPV6:
    case NET_INTERNAL:
        return true;
    case NET_ONION:
        return m_addr.size() == ADDR_TORV2_SIZE;
    case NET_I2P:
    case NET_CJDNS:
        return false;
    case NET_UNROUTABLE:  // never stored
    case NET_MAX:         // never stored
        break;
    }
    assert(false);
    return false;
}

// Reports the stored network even for tunnelled IPv6, unlike GetNetClass: a routable 6to4 address
// is NET_IPV6 here and NET_IPV4 there.
enum Network CNetAddr::GetNetwork() const
{
    if (IsInternal()) return NET_INTERNAL;
    if (!IsRoutable()) return NET_UNROUTABLE;
    return m_net;
}

// Lets the system format IP addresses first, since that also shortens zero runs and can show the
// scope id. If that fails, the local formatters give a plain form without scope, so the text of
// one address may differ between the two paths.
std::string CNetAddr::ToStringIP() const
{
    switch (m_net) {
    case NET_IPV4:
    case NET_IPV6: {
        // Wrapped in a CService only to reuse GetSockAddr; the port is not printed. The copy of
        // the base part carries the scope id along.
        CService serv(*this, 0);
        struct sockaddr_storage sockaddr;
        socklen_t socklen = sizeof(sockaddr);
        if (serv.GetSockAddr(reinterpret_cast<struct sockaddr*>(&sockaddr), &socklen)) {
            char name[1025] = "";
            // The numeric flag makes this pure formatting, with no name lookup.
            if (getnameinfo(reinterpret_cast<const struct sockaddr*>(&sockaddr), socklen, name, sizeof(name), nullptr,
                            0, NI_NUMERICHOST) == 0) {
                return std::string(name);
            }
        }
        return m_net == NET_IPV4 ? IPv4ToString(m_addr) : IPv6ToString(m_addr);
    }
    case NET_ONION:
        return OnionToString(m_addr);
    case NET_I2P:
        return EncodeBase32(MakeSpan(m_addr), false /* no padding */) + ".b32.i2p";
    case NET_CJDNS:
        return IPv6ToString(m_addr);
    case NET_INTERNAL:
        return EncodeBase32(MakeSpan(m_addr)) + ".internal";
    case NET_UNROUTABLE:  // never stored
    case NET_MAX:         // never stored
        break;
    }
    assert(false);
    return {};
}

std::string CNetAddr::ToString() const
{
    return ToStringIP();
}

// The scope id takes no part in equality or in the ordering below, so link-local addresses that
// differ only in scope count as the same.
bool operator==(const CNetAddr& a, const CNetAddr& b)
{
    return a.m_net == b.m_net && a.m_addr == b.m_addr;
}

bool operator<(const CNetAddr& a, const CNetAddr& b)
{
    // prevector orders shorter before longer, then by unsigned bytes.
    return std::tie(a.m_net, a.m_addr) < std::tie(b.m_net, b.m_addr);
}

// Copies the stored bytes unchanged, since both sides are in network order. For another network it
// returns false and leaves the output untouched.
bool CNetAddr::GetInAddr(struct in_addr* pipv4Addr) const
{
    if (!IsIPv4()) return false;
    assert(sizeof(*pipv4Addr) == m_addr.size());
    std::memcpy(pipv4Addr, m_addr.data(), m_addr.size());
    return true;
}

bool CNetAddr::GetIn6Addr(struct in6_addr* pipv6Addr) const
{
    if (!IsIPv6()) return false;
    assert(sizeof(*pipv6Addr) == m_addr.size());
    std::memcpy(pipv6Addr, m_addr.data(), m_addr.size());
    return true;
}

// True when the address is IPv4 or a tunnel or translation form that embeds one. Unroutable
// addresses give false, even plain IPv4 ones such as 10.0.0.1.
bool CNetAddr::HasLinkedIPv4() const
{
    return IsRoutable() && (IsIPv4() || IsRFC6145() || IsRFC6052() || IsRFC3964() || IsRFC4380());
}

uint32_t CNetAddr::GetLinkedIPv4() const
{
    if (IsIPv4()) return ReadBE32(m_addr.data());
    if (IsRFC6052() || IsRFC6145()) {
        // The last four bytes.
        return ReadBE32(MakeSpan(m_addr).last(ADDR_IPV4_SIZE).data());
    }
    if (IsRFC3964()) {
        // 6to4: bytes 2 to 5.
        return ReadBE32(MakeSpan(m_addr).subspan(2, ADDR_IPV4_SIZE).data());
    }
    if (IsRFC4380()) {
        // Teredo: the last four bytes, every bit inverted.
        return ~ReadBE32(MakeSpan(m_addr).last(ADDR_IPV4_SIZE).data());
    }
    assert(false);
    return 0;
}

// Treats an address that embeds IPv4 as IPv4, so that tunnelled addresses are grouped and mapped
// with the IPv4 host behind them.
Network CNetAddr::GetNetClass() const
{
    // Internal addresses are not routable, so they are tested first.
    if (IsInternal()) return NET_INTERNAL;
    if (!IsRoutable()) return NET_UNROUTABLE;
    if (HasLinkedIPv4()) return NET_IPV4;
    return m_net;
}

// Looks up the autonomous system number for an address. The result is 0 for an empty map and for
// networks without one, which GetGroup takes as "group by prefix instead".
uint32_t CNetAddr::GetMappedAS(const std::vector<bool>& asmap) const
{
    const Network net_class = GetNetClass();
    if (asmap.empty() || (net_class != NET_IPV4 && net_class != NET_IPV6)) return 0;

    // A 128-bit key, most significant bit of each byte first: IPv4 (also
    // when embedded) as ::ffff:a.b.c.d, IPv6 as its sixteen bytes.
    std::vector<bool> ip_bits(128);
    // Agrees with the class test above: class NET_IPV4 arises only from a linked IPv4 address, so
    // in the other branch the address is native IPv6 and has sixteen bytes to read.
    if (HasLinkedIPv4()) {
        for (size_t byte_i = 0; byte_i < IPV4_IN_IPV6_PREFIX.size(); ++byte_i) {
            for (size_t bit_i = 0; bit_i < 8; ++bit_i) {
                ip_bits[byte_i * 8 + bit_i] = (IPV4_IN_IPV6_PREFIX[byte_i] >> (7 - bit_i)) & 1;
            }
        }
        const uint32_t ipv4 = GetLinkedIPv4();
        // Bit 31 of the number goes to position 96, right behind the 96 prefix bits. A first octet
        // of 10 fills positions 96 to 103 with 00001010.
        for (size_t i = 0; i < 32; ++i) {
            ip_bits[96 + i] = (ipv4 >> (31 - i)) & 1;
        }
    } else {
        assert(IsIPv6());
        for (size_t byte_i = 0; byte_i < ADDR_IPV6_SIZE; ++byte_i) {
            for (size_t bit_i = 0; bit_i < 8; ++bit_i) {
                ip_bits[byte_i * 8 + bit_i] = (m_addr[byte_i] >> (7 - bit_i)) & 1;
            }
        }
    }
    return Interpret(asmap, ip_bits);
}

// Builds a key that is equal for addresses likely to be under one operator's control: the AS
// number if known, otherwise a class byte followed by a network-dependent prefix.
std::vector<unsigned char> CNetAddr::GetGroup(const std::vector<bool>& asmap) const
{
    std::vector<unsigned char> group;
    const uint32_t asn = GetMappedAS(asmap);
    if (asn != 0) {
        // One group per AS for both families: the IPv6 class, then the AS
        // number little-endian.
        group.push_back(NET_IPV6);
        // AS 70000 is 0x00011170 and adds the bytes 70 11 01 00.
        for (int i = 0; i < 4; ++i) group.push_back((asn >> (8 * i)) & 0xFF);
        return group;
    }

    // The class byte comes first, so equal leading bytes in different networks still give
    // different groups. Local and other unroutable addresses both have class NET_UNROUTABLE and
    // add nothing more, so they end up in the same group.
    group.push_back(GetNetClass());
    size_t prefix_bits{0};
    if (IsLocal()) {
        // All local addresses share one group.
    } else if (IsInternal()) {
        prefix_bits = ADDR_INTERNAL_SIZE * 8;
    } else if (!IsRoutable()) {
        // All unroutable addresses share one group.
    } else if (HasLinkedIPv4()) {
        // The IPv4 /16.
        const uint32_t ipv4 = GetLinkedIPv4();
        group.push_back((ipv4 >> 24) & 0xFF);
        group.push_back((ipv4 >> 16) & 0xFF);
        return group;
    } else if (IsTor() || IsI2P() || IsCJDNS()) {
        // These addresses come from keys and cost little to create, so a short prefix limits each
        // such network to sixteen groups.
        prefix_bits = 4;
    } else if (IsHeNet()) {
        // One allocation hands out /48s from a single /32: group by /36.
        prefix_bits = 36;
    } else {
        prefix_bits = 32;
    }

    // For 36 bits this is four whole bytes and a rest of 4. An address starting 20 01 04 70 ab
    // adds 20 01 04 70 and then ab | 0f, which is af.
    const size_t whole_bytes = prefix_bits / 8;
    group.insert(group.end(), m_addr.begin(), m_addr.begin() + whole_bytes);
    const size_t rest_bits = prefix_bits % 8;
    if (rest_bits > 0) {
        assert(whole_bytes < m_addr.size());
        // The prefix's top bits, with the bits below them set.
        group.push_back(m_addr[whole_bytes] | ((1 << (8 - rest_bits)) - 1));
    }
    return group;
}

// Yields the sixteen-byte legacy form where one exists and the raw stored bytes otherwise, so the
// length varies: a Tor v3 address gives its whole key.
std::vector<unsigned char> CNetAddr::GetAddrBytes() const
{
    if (IsAddrV1Compatible()) {
        uint8_t serialized[ADDR_IPV6_SIZE];
        SerializeV1Array(serialized);
        return {std::begin(serialized), std::end(serialized)};
    }
    return {m_addr.begin(), m_addr.end()};
}

// Only the address bytes are hashed, not the network, so equal bytes on two networks share a hash
// and need operator== to be told apart. The fixed little-endian read gives the same number on
// every platform.
uint64_t CNetAddr::GetHash() const
{
    const uint256 hash = Hash(m_addr);
    return ReadLE64(hash.begin());
}

// Scores how well this address, as one of our own, suits a given partner. A null partner is
// allowed and counts as an unknown network, which takes the default branch.
int CNetAddr::GetReachabilityFrom(const CNetAddr* paddrPartner) const
{
    // Two codes beyond the stored networks, for this score only.
    constexpr int NET_UNKNOWN = NET_MAX;
    constexpr int NET_TEREDO = NET_MAX + 1;

    if (!IsRoutable() || IsInternal()) return REACH_UNREACHABLE;

    // Teredo addresses are stored as NET_IPV6 and have to be singled out before the stored network
    // is used.
    const int our_net = IsRFC4380() ? NET_TEREDO : static_cast<int>(m_net);
    int their_net;
    // The order matters: an internal address is also unroutable, so it would be reported as
    // NET_UNROUTABLE if that test came first.
    if (!paddrPartner) {
        their_net = NET_UNKNOWN;
    } else if (paddrPartner->IsRFC4380()) {
        their_net = NET_TEREDO;
    } else if (paddrPartner->IsInternal()) {
        their_net = NET_INTERNAL;
    } else if (!paddrPartner->IsRoutable()) {
        their_net = NET_UNROUTABLE;
    } else {
        their_net = paddrPartner->m_net;
    }
    // Teredo is left out because it already has its own code in our_net.
    const bool tunnel = IsRFC3964() || IsRFC6052() || IsRFC6145();

    switch (their_net) {
    case NET_IPV4:
        return our_net == NET_IPV4 ? REACH_IPV4 : REACH_DEFAULT;
    case NET_IPV6:
        switch (our_net) {
        case NET_TEREDO: return REACH_TEREDO;
        case NET_IPV4: return REACH_IPV4;
        case NET_IPV6: return tunnel ? REACH_IPV6_WEAK : REACH_IPV6_STRONG;  // only tunnelled for a native peer
        default: return REACH_DEFAULT;
        }
    case NET_ONION:
        switch (our_net) {
        case NET_IPV4: return REACH_IPV4;  // an onion peer may reach IPv4 through its exit
        case NET_ONION: return REACH_PRIVATE;
        default: return REACH_DEFAULT;
        }
    case NET_TEREDO:
        switch (our_net) {
        case NET_TEREDO: return REACH_TEREDO;
        case NET_IPV6: return REACH_IPV6_WEAK;
        case NET_IPV4: return REACH_IPV4;
        default: return REACH_DEFAULT;
        }
    default:  // unknown, unroutable, internal, I2P, CJDNS
        switch (our_net) {
        case NET_TEREDO: return REACH_TEREDO;
        case NET_IPV6: return REACH_IPV6_WEAK;
        case NET_IPV4: return REACH_IPV4;
        case NET_ONION: return REACH_PRIVATE;  // either from Tor, or we don't care
        default: return REACH_DEFAULT;
        }
    }
}

// The reverse of SetNetFromBIP155Network. Both Tor versions share NET_ONION, so the length picks
// the id. Internal addresses must not get here, as they have no id.
CNetAddr::BIP155Network CNetAddr::GetBIP155Network() const
{
    switch (m_net) {
    case NET_IPV4: return BIP155Network::IPV4;
    case NET_IPV6: return BIP155Network::IPV6;
    case NET_ONION:
        if (m_addr.size() == ADDR_TORV2_SIZE) return BIP155Network::TORV2;
        assert(m_addr.size() == ADDR_TORV3_SIZE);
        return BIP155Network::TORV3;
    case NET_I2P: return BIP155Network::I2P;
    case NET_CJDNS: return BIP155Network::CJDNS;
    case NET_INTERNAL:    // written separately, as IPv6
    case NET_UNROUTABLE:  // never stored
    case NET_MAX:         // never stored
        break;
    }
    assert(false);
    return BIP155Network::IPV6;
}

// Sets the network for an incoming id and leaves m_addr alone, so the caller must then fill it
// with exactly address_size bytes. An unknown id returns false and a known id with a wrong length
// throws; in both cases m_net keeps its old value.
bool CNetAddr::SetNetFromBIP155Network(uint8_t possible_bip155_net, size_t address_size)
{
    Network net;
    size_t expected;
    const char* name;
    switch (possible_bip155_net) {
    case BIP155Network::IPV4: net = NET_IPV4, expected = ADDR_IPV4_SIZE, name = "IPv4"; break;
    case BIP155Network::IPV6: net = NET_IPV6, expected = ADDR_IPV6_SIZE, name = "IPv6"; break;
    case BIP155Network::TORV2: net = NET_ONION, expected = ADDR_TORV2_SIZE, name = "TORv2"; break;
    case BIP155Network::TORV3: net = NET_ONION, expected = ADDR_TORV3_SIZE, name = "TORv3"; break;
    case BIP155Network::I2P: net = NET_I2P, expected = ADDR_I2P_SIZE, name = "I2P"; break;
    case BIP155Network::CJDNS: net = NET_CJDNS, expected = ADDR_CJDNS_SIZE, name = "CJDNS"; break;
    default:
        // An id from a future extension: the caller skips the bytes.
        return false;
    }
    if (address_size != expected) {
        throw std::ios_base::failure(
            strprintf("BIP155 %s address with length %u (should be %u)", name, address_size, expected));
    }
    m_net = net;
    return true;
}

// Writes the fixed-size form that SetLegacyIPv6 reads. Tor v3, I2P and CJDNS addresses become
// sixteen zero bytes and cannot be recovered, so IsAddrV1Compatible should be asked first where
// that loss matters.
void CNetAddr::SerializeV1Array(uint8_t (&arr)[ADDR_IPV6_SIZE]) const
{
    size_t prefix_size;
    switch (m_net) {
    case NET_IPV6:
        assert(m_addr.size() == sizeof(arr));
        std::memcpy(arr, m_addr.data(), m_addr.size());
        return;
    case NET_IPV4:
        prefix_size = IPV4_IN_IPV6_PREFIX.size();
        std::memcpy(arr, IPV4_IN_IPV6_PREFIX.data(), prefix_size);
        break;
    case NET_ONION:
        if (m_addr.size() != ADDR_TORV2_SIZE) {
            std::memset(arr, 0x0, sizeof(arr));  // Tor v3 has no legacy form
            return;
        }
        prefix_size = TORV2_IN_IPV6_PREFIX.size();
        std::memcpy(arr, TORV2_IN_IPV6_PREFIX.data(), prefix_size);
        break;
    case NET_INTERNAL:
        prefix_size = INTERNAL_IN_IPV6_PREFIX.size();
        std::memcpy(arr, INTERNAL_IN_IPV6_PREFIX.data(), prefix_size);
        break;
    case NET_I2P:
    case NET_CJDNS:
        std::memset(arr, 0x0, sizeof(arr));  // no legacy form
        return;
    case NET_UNROUTABLE:  // never stored
    case NET_MAX:         // never stored
    default:
        assert(false);
        std::memset(arr, 0x0, sizeof(arr));
        return;
    }
    // Prefix and address together must fill the array exactly, 12 + 4 bytes for IPv4, or the
    // output would keep uninitialized bytes or be overrun.
    assert(prefix_size + m_addr.size() == sizeof(arr));
    std::memcpy(arr + prefix_size, m_addr.data(), m_addr.size());
}

// ---------------------------------------------------------------------------
// CService

CService::CService() : port(0) {}

CService::CService(const CNetAddr& cip, uint16_t portIn) : CNetAddr(cip), port(portIn) {}

CService::CService(const struct in_addr& ipv4Addr, uint16_t portIn) : CNetAddr(ipv4Addr), port(portIn) {}

CService::CService(const struct in6_addr& ipv6Addr, uint16_t portIn) : CNetAddr(ipv6Addr), port(portIn) {}

// Socket structures carry the port in network order. It is converted once here and turned back in
// GetSockAddr, so the member can be compared and printed directly.
CService::CService(const struct sockaddr_in& addr) : CNetAddr(addr.sin_addr), port(ntohs(addr.sin_port))
{
    assert(addr.sin_family == AF_INET);
}

CService::CService(const struct sockaddr_in6& addr)
    : CNetAddr(addr.sin6_addr, addr.sin6_scope_id), port(ntohs(addr.sin6_port))
{
    assert(addr.sin6_family == AF_INET6);
}

// Reads the family to decide which structure the pointer really refers to, so the caller's buffer
// must be as large as that family's type. Any other family returns false and changes nothing.
bool CService::SetSockAddr(const struct sockaddr* paddr)
{
    switch (paddr->sa_family) {
    case AF_INET:
        *this = CService(*reinterpret_cast<const struct sockaddr_in*>(paddr));
        return true;
    case AF_INET6:
        *this = CService(*reinterpret_cast<const struct sockaddr_in6*>(paddr));
        return true;
    default:
        return false;
    }
}

uint16_t CService::GetPort() const
{
    return port;
}

bool operator==(const CService& a, const CService& b)
{
    return static_cast<const CNetAddr&>(a) == static_cast<const CNetAddr&>(b) && a.port == b.port;
}

// Sorts by address first and lets the port decide only between equal addresses.
bool operator<(const CService& a, const CService& b)
{
    return static_cast<const CNetAddr&>(a) < static_cast<const CNetAddr&>(b) ||
           (static_cast<const CNetAddr&>(a) == static_cast<const CNetAddr&>(b) && a.port < b.port);
}

// On entry *addrlen is the size of the caller's buffer, on success the size used. A buffer that is
// too small or a network other than IPv4 and IPv6 returns false.
bool CService::GetSockAddr(struct sockaddr* paddr, socklen_t* addrlen) const
{
    if (IsIPv4()) {
        if (*addrlen < static_cast<socklen_t>(sizeof(struct sockaddr_in))) return false;
        *addrlen = sizeof(struct sockaddr_in);
        struct sockaddr_in* paddrin = reinterpret_cast<struct sockaddr_in*>(paddr);
        // Clears the whole structure so that fields not set below, such as the padding, hold zeros
        // instead of stack contents.
        std::memset(paddrin, 0, *addrlen);
        if (!GetInAddr(&paddrin->sin_addr)) return false;
        paddrin->sin_family = AF_INET;
        paddrin->sin_port = htons(port);
        return true;
    }
    if (IsIPv6()) {
        if (*addrlen < static_cast<socklen_t>(sizeof(struct sockaddr_in6))) return false;
        *addrlen = sizeof(struct sockaddr_in6);
        struct sockaddr_in6* paddrin6 = reinterpret_cast<struct sockaddr_in6*>(paddr);
        std::memset(paddrin6, 0, *addrlen);
        if (!GetIn6Addr(&paddrin6->sin6_addr)) return false;
        paddrin6->sin6_scope_id = m_scope_id;
        paddrin6->sin6_family = AF_INET6;
        paddrin6->sin6_port = htons(port);
        return true;
    }
    return false;
}

// Appends the port to the address bytes, high byte first: port 8333 is 0x208D and adds 20 8d.
std::vector<unsigned char> CService::GetKey() const
{
    std::vector<unsigned char> key = GetAddrBytes();
    key.push_back(port / 0x100);  // most significant byte of our port
    key.push_back(port & 0x0FF);  // least significant byte of our port
    return key;
}

std::string CService::ToStringPort() const
{
    return strprintf("%u", port);
}

std::string CService::ToStringIPPort() const
{
    // IPv6 and CJDNS text contains colons itself, so it needs brackets to keep the port apart. The
    // forms listed here contain none.
    if (IsIPv4() || IsTor() || IsI2P() || IsInternal()) return ToStringIP() + ":" + ToStringPort();
    return "[" + ToStringIP() + "]:" + ToStringPort();
}

std::string CService::ToString() const
{
    return ToStringIPPort();
}

// ---------------------------------------------------------------------------
// CSubNet

CSubNet::CSubNet() : valid(false)
{
    // The comparison operators read all sixteen bytes. The ones behind a 4-byte IPv4 mask are not
    // written later and so have to start as zero.
    std::memset(netmask, 0, sizeof(netmask));
}

CSubNet::CSubNet(const CNetAddr& addr, uint8_t mask) : CSubNet()
{
    // A prefix length may not exceed the address width, 32 or 128 bits. Other networks have no
    // prefixes and leave the subnet invalid.
    valid = (addr.IsIPv4() && mask <= ADDR_IPV4_SIZE * 8) || (addr.IsIPv6() && mask <= ADDR_IPV6_SIZE * 8);
    if (!valid) return;

    assert(mask <= sizeof(netmask) * 8);
    network = addr;
    // Prefix bits still to hand out. A /20 gives the bytes 8, 8, 4 and 0 bits, so the mask becomes
    // ff ff f0 00. With 0 bits the shifted value no longer fits a byte and the cast leaves 0.
    uint8_t n = mask;
    for (size_t i = 0; i < network.m_addr.size(); ++i) {
        const uint8_t bits = n < 8 ? n : 8;
        netmask[i] = static_cast<uint8_t>(0xFF << (8 - bits));  // the top `bits` bits
        // Host bits are cleared now, because Match compares against the network bytes without
        // masking them again.
        network.m_addr[i] &= netmask[i];
        n -= bits;
    }
}

// The length of the run of one bits a mask byte starts with, or -1 when its
// one bits are not such a run.
static inline int NetmaskBits(uint8_t x)
{
    switch (x) {
    case 0x00: return 0;
    case 0x80: return 1;
    case 0xc0: return 2;
    case 0xe0: return 3;
    case 0xf0: return 4;
    case 0xf8: return 5;
    case 0xfc: return 6;
    case 0xfe: return 7;
    case 0xff: return 8;
    default: return -1;
    }
}

CSubNet::CSubNet(const CNetAddr& addr, const CNetAddr& mask) : CSubNet()
{
    // Address and mask must belong to the same family, which also makes their lengths equal for
    // the loops below.
    valid = (addr.IsIPv4() || addr.IsIPv6()) && addr.m_net == mask.m_net;
    if (!valid) return;
    // A contiguous mask: ones, then zeros only.
    bool zeros_found = false;
    // The mask bytes ff ff f0 00 give 8, 8, 4, 0 and pass. In ff 00 ff 00 the third byte has ones
    // after a zero was seen, so the subnet is invalid. The early return comes before network and
    // netmask are written.
    for (const uint8_t b : mask.m_addr) {
        const int num_bits = NetmaskBits(b);
        if (num_bits == -1 || (zeros_found && num_bits != 0)) {
            valid = false;
            return;
        }
        if (num_bits < 8) zeros_found = true;
    }

    assert(mask.m_addr.size() <= sizeof(netmask));
    std::memcpy(netmask, mask.m_addr.data(), mask.m_addr.size());
    network = addr;
    for (size_t x = 0; x < network.m_addr.size(); ++x) {
        network.m_addr[x] &= netmask[x];
    }
}

// Builds a subnet holding one address: a full mask for IPv4 and IPv6, and an all-zero mask for
// networks that Match compares as a whole. Internal addresses leave it invalid.
CSubNet::CSubNet(const CNetAddr& addr) : CSubNet()
{
    switch (addr.m_net) {
    case NET_IPV4:
    case NET_IPV6:
        valid = true;
        assert(addr.m_addr.size() <= sizeof(netmask));
        std::memset(netmask, 0xFF, addr.m_addr.size());
        break;
    case NET_ONION:
    case NET_I2P:
    case NET_CJDNS:
        // No prefixes: the subnet is exactly this address.
        valid = true;
        break;
    case NET_INTERNAL:
    case NET_UNROUTABLE:
    case NET_MAX:
        return;
    }
    network = addr;
}

// Tests whether an address lies in the subnet. An invalid subnet or address, or a different
// network, never matches, so an IPv4 subnet does not cover IPv6 addresses that embed IPv4.
bool CSubNet::Match(const CNetAddr& addr) const
{
    if (!valid || !addr.IsValid() || network.m_net != addr.m_net) return false;

    switch (network.m_net) {
    case NET_IPV4:
    case NET_IPV6:
        break;
    case NET_ONION:
    case NET_I2P:
    case NET_CJDNS:
    case NET_INTERNAL:
        return addr == network;
    case NET_UNROUTABLE:
    case NET_MAX:
        return false;
    }

    assert(network.m_addr.size() == addr.m_addr.size());
    for (size_t x = 0; x < addr.m_addr.size(); ++x) {
        // Only the tested address is masked, as the constructors have already cleared the host
        // bits of the network.
        if ((addr.m_addr[x] & netmask[x]) != network.m_addr[x]) return false;
    }
    return true;
}

std::string CSubNet::ToString() const
{
    std::string suffix;
    switch (network.m_net) {
    case NET_IPV4:
    case NET_IPV6: {
        assert(network.m_addr.size() <= sizeof(netmask));
        // Adds up the one bits per mask byte and stops at the first zero byte: ff ff f0 00 gives 8
        // + 8 + 4, printed as /20. This relies on the contiguous masks that the constructors
        // ensure.
        uint8_t cidr = 0;
        for (size_t i = 0; i < network.m_addr.size(); ++i) {
            if (netmask[i] == 0x00) break;
            cidr += NetmaskBits(netmask[i]);
        }
        suffix = strprintf("/%u", cidr);
        break;
    }
    case NET_ONION:
    case NET_I2P:
    case NET_CJDNS:
    case NET_INTERNAL:
    case NET_UNROUTABLE:
    case NET_MAX:
        break;
    }
    return network.ToString() + suffix;
}

bool CSubNet::IsValid() const
{
    return valid;
}

// Checks that no network bit is set outside the mask. Such a bit could never be equalled by a
// masked address, so Match would fail for every address.
bool CSubNet::SanityCheck() const
{
    switch (network.m_net) {
    case NET_IPV4:
    case NET_IPV6:
        break;
    case NET_ONION:
    case NET_I2P:
    case NET_CJDNS:
        return true;
    case NET_INTERNAL:
    case NET_UNROUTABLE:
    case NET_MAX:
        return false;
    }

    for (size_t x = 0; x < network.m_addr.size(); ++x) {
        if (network.m_addr[x] & ~netmask[x]) return false;
    }
    return true;
}

// Comparing the full array is meaningful for IPv4 too, because its unused mask bytes are zero.
bool operator==(const CSubNet& a, const CSubNet& b)
{
    return a.valid == b.valid && a.network == b.network && !std::memcmp(a.netmask, b.netmask, 16);
}

// For the same network a shorter prefix sorts first, since its mask bytes are smaller: ff 00 for a
// /8 comes before ff ff for a /16.
bool operator<(const CSubNet& a, const CSubNet& b)
{
    return (a.network < b.network || (a.network == b.network && std::memcmp(a.netmask, b.netmask, 16) < 0));
}
