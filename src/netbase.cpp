/*
 * Turns text into addresses, services and subnets, keeps the proxy table, and opens TCP
 * connections directly or through a SOCKS5 proxy. The host, service and subnet lookups funnel into
 * LookupIntern, which tries an onion name first and then asks g_dns_lookup. A connection starts
 * with a socket from CreateSocket; ConnectSocketDirectly connects it, and ConnectThroughProxy does
 * the same towards the proxy and then runs the Socks5 handshake on that socket. Proxy settings are
 * shared between threads under g_proxyinfo_mutex, while the atomic interruptSocks5Recv lets
 * another thread cut a handshake short.
 */
#include <netbase.h>

#include <logging.h>
#include <sync.h>
#include <tinyformat.h>
#include <util/strencodings.h>
#include <util/string.h>
#include <util/time.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstring>

// Settings from the options.
int nConnectTimeout = DEFAULT_CONNECT_TIMEOUT;
bool fNameLookup = DEFAULT_NAME_LOOKUP;

namespace {

// Held just long enough to test or copy an entry. Callers get their own copy of a proxy, so no
// network wait happens under this lock.
Mutex g_proxyinfo_mutex;
// Indexed by Network value. An entry whose IsValid() is false means that no proxy is set for that
// network.
proxyType proxyInfo[NET_MAX] GUARDED_BY(g_proxyinfo_mutex);
// Independent of proxyInfo: setting one leaves the other alone, and IsProxy does not consult this
// one.
proxyType nameProxy GUARDED_BY(g_proxyinfo_mutex);

// Limit for each read from a proxy.
constexpr int SOCKS5_RECV_TIMEOUT = 20 * 1000;
// Longest single wait of a proxy read, so that an interrupt is seen in time.
constexpr int64_t MAX_WAIT_FOR_IO = 1000;

// Stays set until InterruptSocks5(false), so handshakes started in the meantime are cut short as
// well.
std::atomic<bool> interruptSocks5Recv(false);

bool ContainsNoNUL(const std::string& str)
{
    return str.find('\0') == std::string::npos;
}

// The default resolver behind g_dns_lookup. Addresses come back in getaddrinfo's order; a failure
// gives an empty vector, so callers cannot tell an unknown name from a resolver error.
std::vector<CNetAddr> WrappedGetAddrInfo(const std::string& name, bool allow_lookup)
{
    addrinfo ai_hint{};
    // Without a fixed socket type, getaddrinfo may list the same address once per type (stream,
    // datagram, raw).
    ai_hint.ai_socktype = SOCK_STREAM;
    ai_hint.ai_protocol = IPPROTO_TCP;
    ai_hint.ai_family = AF_UNSPEC;
    // With lookups: only families for which the host has an address. Without:
    // numeric text only, so no resolver traffic at all.
    ai_hint.ai_flags = allow_lookup ? AI_ADDRCONFIG : AI_NUMERICHOST;

    addrinfo* ai_res{nullptr};
    if (getaddrinfo(name.c_str(), nullptr, &ai_hint, &ai_res) != 0) return {};

    std::vector<CNetAddr> resolved;
    for (const addrinfo* ai_trav = ai_res; ai_trav != nullptr; ai_trav = ai_trav->ai_next) {
        if (ai_trav->ai_family == AF_INET) {
            assert(ai_trav->ai_addrlen >= sizeof(sockaddr_in));
            resolved.emplace_back(reinterpret_cast<const sockaddr_in*>(ai_trav->ai_addr)->sin_addr);
        } else if (ai_trav->ai_family == AF_INET6) {
            assert(ai_trav->ai_addrlen >= sizeof(sockaddr_in6));
            const sockaddr_in6* s6 = reinterpret_cast<const sockaddr_in6*>(ai_trav->ai_addr);
            // The scope id names the interface of a link-local address such as fe80::1%eth0;
            // dropping it here would lose which link is meant.
            resolved.emplace_back(s6->sin6_addr, s6->sin6_scope_id);
        } else {
            resolved.emplace_back();
        }
    }
    // The list is owned by this function. The vector holds copies, so nothing refers to the list
    // afterwards.
    freeaddrinfo(ai_res);
    return resolved;
}

// Fills vIP with at most nMaxSolutions addresses (0 means no limit) and returns whether there is
// at least one. vIP is cleared first, so a failed call leaves it empty, not unchanged.
bool LookupIntern(const std::string& name, std::vector<CNetAddr>& vIP, unsigned int nMaxSolutions, bool fAllowLookup)
{
    vIP.clear();
    if (!ContainsNoNUL(name)) return false;

    // An onion name encodes its address and is never resolved.
    {
        CNetAddr addr;
        if (addr.SetSpecial(name)) {
            vIP.push_back(addr);
            return true;
        }
    }

    for (const CNetAddr& resolved : g_dns_lookup(name, fAllowLookup)) {
        // The limit counts kept addresses: an internal one that is skipped below does not use up a
        // place.
        if (nMaxSolutions > 0 && vIP.size() >= nMaxSolutions) break;
        // A name never resolves to an internal address.
        if (!resolved.IsInternal()) vIP.push_back(resolved);
    }
    return !vIP.empty();
}

// Timeout is separate from the other failures because Socks5 treats it as an ordinary outcome
// while waiting for the reply to its connect request.
enum class IntrRecvError {
    OK,
    Timeout,
    Disconnected,
    NetworkError,
    Interrupted,
};

// Reads exactly `len` bytes within `timeout` milliseconds, giving up within a
// second once interruptSocks5Recv is set.
IntrRecvError InterruptibleRecv(uint8_t* data, size_t len, int timeout, const SOCKET& hSocket)
{
    // Nothing to read is a success that touches neither the socket nor the interrupt flag. Socks5
    // gets here when the proxy reports a bound name of length 0.
    if (len == 0) return IntrRecvError::OK;
    int64_t curTime = GetTimeMillis();
    const int64_t endTime = curTime + timeout;
    // The deadline covers the whole read, not one recv, so a proxy that trickles single bytes
    // cannot extend it.
    while (len > 0 && curTime < endTime) {
        const ssize_t ret = recv(hSocket, reinterpret_cast<char*>(data), len, 0);
        if (ret > 0) {
            // recv may deliver less than asked: with len 4 and ret 3, data moves on by 3 and one
            // more byte is awaited.
            len -= ret;
            data += ret;
        } else if (ret == 0) {  // orderly close by the peer
            return IntrRecvError::Disconnected;
        } else {
            const int nErr = errno;
            // On a non-blocking socket these codes are taken as "no data yet", so the loop waits
            // in poll and tries recv again.
            if (nErr == EINPROGRESS || nErr == EWOULDBLOCK || nErr == EAGAIN || nErr == EINVAL) {
                struct pollfd pfd;
                pfd.fd = static_cast<int>(hSocket);
                pfd.events = POLLIN;
                pfd.revents = 0;
                // With 20000 ms left this waits 1000, with 300 left it waits 300. The loop
                // condition keeps the difference above zero; a negative timeout would make poll
                // wait forever. An expired wait needs no handling, as the loop checks the clock
                // itself.
                const int wait_ms = static_cast<int>(std::min(endTime - curTime, MAX_WAIT_FOR_IO));
                if (poll(&pfd, 1, wait_ms) == SOCKET_ERROR) return IntrRecvError::NetworkError;
            } else {
                return IntrRecvError::NetworkError;
            }
        }
        // Tested after each pass, so an interrupt wins even over a read that has just received its
        // last byte.
        if (interruptSocks5Recv) return IntrRecvError::Interrupted;
        curTime = GetTimeMillis();
    }
    // The loop ends when the bytes are complete or the time is up. Testing len keeps a read that
    // completes right at the deadline a success.
    return len == 0 ? IntrRecvError::OK : IntrRecvError::Timeout;
}

// Makes one send call and treats a partial write as failure. The handshake messages are short: the
// longest, a login with two 255-byte strings, is 513 bytes. MSG_NOSIGNAL turns a closed connection
// into an error return instead of a SIGPIPE, whose default action ends the process.
bool SendAll(const SOCKET& hSocket, const std::vector<uint8_t>& msg)
{
    const ssize_t ret = send(hSocket, reinterpret_cast<const char*>(msg.data()), msg.size(), MSG_NOSIGNAL);
    return ret == static_cast<ssize_t>(msg.size());
}

// SOCKS5 protocol values (RFC 1928, RFC 1929).
enum SOCKSVersion : uint8_t {
    SOCKS4 = 0x04,
    SOCKS5 = 0x05,
};

// NO_ACCEPTABLE is a proxy's refusal of the methods offered; in Socks5 it ends in the wrong-method
// error.
enum SOCKS5Method : uint8_t {
    NOAUTH = 0x00,
    GSSAPI = 0x01,
    USER_PASS = 0x02,
    NO_ACCEPTABLE = 0xff,
};

enum SOCKS5Command : uint8_t {
    CONNECT = 0x01,
    BIND = 0x02,
    UDP_ASSOCIATE = 0x03,
};

enum SOCKS5Reply : uint8_t {
    SUCCEEDED = 0x00,
    GENFAILURE = 0x01,
    NOTALLOWED = 0x02,
    NETUNREACHABLE = 0x03,
    HOSTUNREACHABLE = 0x04,
    CONNREFUSED = 0x05,
    TTLEXPIRED = 0x06,
    CMDUNSUPPORTED = 0x07,
    ATYPEUNSUPPORTED = 0x08,
};

// In a reply the type also fixes how many address bytes follow: 4, 16, or a length byte and that
// many.
enum SOCKS5Atyp : uint8_t {
    IPV4 = 0x01,
    DOMAINNAME = 0x03,
    IPV6 = 0x04,
};

std::string Socks5ErrorString(uint8_t err)
{
    switch (err) {
    case SOCKS5Reply::GENFAILURE: return "general failure";
    case SOCKS5Reply::NOTALLOWED: return "connection not allowed";
    case SOCKS5Reply::NETUNREACHABLE: return "network unreachable";
    case SOCKS5Reply::HOSTUNREACHABLE: return "host unreachable";
    case SOCKS5Reply::CONNREFUSED: return "connection refused";
    case SOCKS5Reply::TTLEXPIRED: return "TTL expired";
    case SOCKS5Reply::CMDUNSUPPORTED: return "protocol error";
    case SOCKS5Reply::ATYPEUNSUPPORTED: return "address type not supported";
    default: return "unknown";
    }
}

// Logs a failed connect always for manual connections (and proxies), else
// only under "net".
template <typename... Args>
void LogConnectFailure(bool manual_connection, const char* fmt, const Args&... args)
{
    const std::string error_message = tfm::format(fmt, args...);
    if (manual_connection) {
        LogPrintf("%s\n", error_message);
    } else {
        LogPrint(BCLog::NET, "%s\n", error_message);
    }
}

}  // namespace

// The lookups here call the resolver through this pointer, so replacing it redirects them
// together. A replacement must honour the allow-lookup argument: LookupNumeric and LookupSubNet
// pass false and count on no name being resolved.
DNSLookupFn g_dns_lookup{WrappedGetAddrInfo};

// Case does not matter. NET_UNROUTABLE doubles as "not recognised", and that includes names such
// as "i2p" that GetNetworkName can return.
enum Network ParseNetwork(const std::string& net_in)
{
    const std::string net = ToLower(net_in);
    if (net == "ipv4") return NET_IPV4;
    if (net == "ipv6") return NET_IPV6;
    if (net == "onion") return NET_ONION;
    if (net == "tor") {
        LogPrintf("Warning: net name 'tor' is deprecated and will be removed in the future. You should use 'onion' instead.\n");
        return NET_ONION;
    }
    return NET_UNROUTABLE;
}

std::string GetNetworkName(enum Network net)
{
    switch (net) {
    case NET_UNROUTABLE: return "unroutable";
    case NET_IPV4: return "ipv4";
    case NET_IPV6: return "ipv6";
    case NET_ONION: return "onion";
    case NET_I2P: return "i2p";
    case NET_CJDNS: return "cjdns";
    case NET_INTERNAL: return "internal";
    // Listed in place of a default label, so that a compiler can warn when a new network has no
    // name here.
    case NET_MAX: break;
    }
    assert(false);
    return {};
}

// Brackets are removed as a pair: "[::1]" is looked up as "::1", while "[::1" is passed on
// unchanged. An empty name or one with a NUL is refused before vIP is touched; later failures
// leave vIP empty.
bool LookupHost(const std::string& name, std::vector<CNetAddr>& vIP, unsigned int nMaxSolutions, bool fAllowLookup)
{
    if (!ContainsNoNUL(name)) return false;
    std::string strHost = name;
    if (strHost.empty()) return false;
    if (strHost.front() == '[' && strHost.back() == ']') {
        strHost = strHost.substr(1, strHost.size() - 2);
    }
    return LookupIntern(strHost, vIP, nMaxSolutions, fAllowLookup);
}

bool LookupHost(const std::string& name, CNetAddr& addr, bool fAllowLookup)
{
    if (!ContainsNoNUL(name)) return false;
    std::vector<CNetAddr> vIP;
    if (!LookupHost(name, vIP, 1, fAllowLookup)) return false;
    // front() is valid because a true result means at least one address. On failure addr keeps its
    // old value.
    addr = vIP.front();
    return true;
}

// port starts as the default, so a name without a port keeps it. The resolved addresses share the
// one port, and vAddr is replaced on success but left unchanged on failure.
bool Lookup(const std::string& name, std::vector<CService>& vAddr, int portDefault, bool fAllowLookup,
            unsigned int nMaxSolutions)
{
    if (name.empty() || !ContainsNoNUL(name)) return false;
    int port = portDefault;
    std::string hostname;
    SplitHostPort(name, port, hostname);

    std::vector<CNetAddr> vIP;
    if (!LookupIntern(hostname, vIP, nMaxSolutions, fAllowLookup)) return false;
    vAddr.resize(vIP.size());
    for (size_t i = 0; i < vIP.size(); ++i) {
        vAddr[i] = CService(vIP[i], static_cast<uint16_t>(port));
    }
    return true;
}

bool Lookup(const std::string& name, CService& addr, int portDefault, bool fAllowLookup)
{
    if (!ContainsNoNUL(name)) return false;
    std::vector<CService> vService;
    if (!Lookup(name, vService, portDefault, fAllowLookup, 1)) return false;
    addr = vService.front();
    return true;
}

// Failure is reported as a default CService, whose address is not valid, so callers have to test
// the result.
CService LookupNumeric(const std::string& name, int portDefault)
{
    if (!ContainsNoNUL(name)) return {};
    CService addr;
    // "1.2.3.4" and "[::1]:8883" are numeric; host names are refused without
    // a lookup.
    if (!Lookup(name, addr, portDefault, false)) return {};
    return addr;
}

bool LookupSubNet(const std::string& strSubnet, CSubNet& ret)
{
    if (!ContainsNoNUL(strSubnet)) return false;
    const size_t slash = strSubnet.find_last_of('/');
    // Without a slash, slash is npos and substr returns the whole string.
    const std::string strAddress = strSubnet.substr(0, slash);

    CNetAddr network;
    if (!LookupHost(strAddress, network, false)) return false;
    if (slash == std::string::npos) {
        // ret is assigned before the validity test, here and below, so a false result can leave an
        // invalid subnet in it.
        ret = CSubNet(network);
        return ret.IsValid();
    }
    const std::string strNetmask = strSubnet.substr(slash + 1);
    uint8_t n;
    // The prefix length must be tried first: getaddrinfo also accepts a bare number as an IPv4
    // address, so "24" would otherwise be read as the mask 0.0.0.24.
    if (ParseUInt8(strNetmask, &n)) {
        ret = CSubNet(network, n);  // "/24"
        return ret.IsValid();
    }
    CNetAddr netmask;  // "/255.255.255.0"
    if (!LookupHost(strNetmask, netmask, false)) return false;
    ret = CSubNet(network, netmask);
    return ret.IsValid();
}

// An invalid proxy is refused and the previous entry stays, so this cannot be used to remove a
// proxy. A net outside the table is a programming error and asserts.
bool SetProxy(enum Network net, const proxyType& addrProxy)
{
    assert(net >= 0 && net < NET_MAX);
    if (!addrProxy.IsValid()) return false;
    LOCK(g_proxyinfo_mutex);
    proxyInfo[net] = addrProxy;
    return true;
}

// Copies the entry out under the lock. With no proxy set, it returns false and leaves proxyInfoOut
// unchanged.
bool GetProxy(enum Network net, proxyType& proxyInfoOut)
{
    assert(net >= 0 && net < NET_MAX);
    LOCK(g_proxyinfo_mutex);
    if (!proxyInfo[net].IsValid()) return false;
    proxyInfoOut = proxyInfo[net];
    return true;
}

bool SetNameProxy(const proxyType& addrProxy)
{
    if (!addrProxy.IsValid()) return false;
    LOCK(g_proxyinfo_mutex);
    nameProxy = addrProxy;
    return true;
}

// Writes default entries directly, without the setters' validity test, and resets the table and
// the name proxy under one lock.
void TEST_ClearProxies()
{
    LOCK(g_proxyinfo_mutex);
    for (proxyType& proxy : proxyInfo) proxy = proxyType();
    nameProxy = proxyType();
}

bool GetNameProxy(proxyType& nameProxyOut)
{
    LOCK(g_proxyinfo_mutex);
    if (!nameProxy.IsValid()) return false;
    nameProxyOut = nameProxy;
    return true;
}

// The answer can be outdated once the lock is released; code that needs the proxy itself should
// call GetNameProxy, which tests and copies in one step.
bool HaveNameProxy()
{
    LOCK(g_proxyinfo_mutex);
    return nameProxy.IsValid();
}

bool IsProxy(const CNetAddr& addr)
{
    LOCK(g_proxyinfo_mutex);
    for (size_t i = 0; i < NET_MAX; ++i) {
        // The cast selects the comparison without the port, so a proxy's host matches whatever
        // port it listens on.
        if (addr == static_cast<const CNetAddr&>(proxyInfo[i].proxy)) return true;
    }
    return false;
}

// Returns a non-blocking TCP socket that the caller owns and must close, or INVALID_SOCKET. The
// socket takes the family of addrConnect, so for a proxied connection pass the proxy's address,
// not the destination's.
SOCKET CreateSocket(const CService& addrConnect)
{
    struct sockaddr_storage sockaddr;
    socklen_t len = sizeof(sockaddr);
    if (!addrConnect.GetSockAddr(reinterpret_cast<struct sockaddr*>(&sockaddr), &len)) {
        LogPrintf("Cannot create socket for %s: unsupported network\n", addrConnect.ToString());
        return INVALID_SOCKET;
    }

    SOCKET hSocket = static_cast<SOCKET>(socket(reinterpret_cast<struct sockaddr*>(&sockaddr)->sa_family, SOCK_STREAM,
                                                IPPROTO_TCP));
    if (hSocket == INVALID_SOCKET) return INVALID_SOCKET;

    // Small messages (pings, inventory) should not wait for more data.
    SetSocketNoDelay(hSocket);

    // The timeouts of ConnectSocketDirectly and InterruptibleRecv depend on this mode: a blocking
    // connect or recv could wait far beyond them.
    if (!SetSocketNonBlocking(hSocket, true)) {
        // Saved first, because closing the socket may overwrite errno.
        const int nErr = errno;
        // This also sets hSocket to INVALID_SOCKET, so the return below reports the failure.
        CloseSocket(hSocket);
        LogPrintf("CreateSocket: Setting socket to non-blocking failed, error %s\n", NetworkErrorString(nErr));
    }
    return hSocket;
}

// Connects within nTimeout milliseconds. The socket stays open on failure and remains the caller's
// to close. manual_connection affects just how some failures are logged.
bool ConnectSocketDirectly(const CService& addrConnect, const SOCKET& hSocket, int nTimeout, bool manual_connection)
{
    if (hSocket == INVALID_SOCKET) {
        LogPrintf("Cannot connect to %s: invalid socket\n", addrConnect.ToString());
        return false;
    }
    struct sockaddr_storage sockaddr;
    socklen_t len = sizeof(sockaddr);
    if (!addrConnect.GetSockAddr(reinterpret_cast<struct sockaddr*>(&sockaddr), &len)) {
        LogPrintf("Cannot connect to %s: unsupported network\n", addrConnect.ToString());
        return false;
    }

    // A connect that succeeds at once skips the wait and goes straight to the final return.
    if (connect(hSocket, reinterpret_cast<struct sockaddr*>(&sockaddr), len) == SOCKET_ERROR) {
        const int nErr = errno;
        if (nErr != EINPROGRESS && nErr != EWOULDBLOCK && nErr != EAGAIN && nErr != EINVAL) {
            LogConnectFailure(manual_connection, "connect() to %s failed: %s", addrConnect.ToString(),
                              NetworkErrorString(nErr));
            return false;
        }
        // In progress: wait until the socket is ready or the time is up.
        struct pollfd pfd;
        pfd.fd = static_cast<int>(hSocket);
        pfd.events = POLLIN | POLLOUT;
        pfd.revents = 0;
        // One single wait for the full time; InterruptSocks5 does not shorten it.
        const int nRet = poll(&pfd, 1, nTimeout);
        if (nRet == 0) {
            LogPrint(BCLog::NET, "connection to %s timeout\n", addrConnect.ToString());
            return false;
        }
        if (nRet == SOCKET_ERROR) {
            LogPrintf("select() for %s failed: %s\n", addrConnect.ToString(), NetworkErrorString(errno));
            return false;
        }
        // Ready: the connect's outcome is the socket's pending error.
        int pending = 0;
        socklen_t pending_size = sizeof(pending);
        // poll also reports a refused connection as ready, so readiness alone does not mean
        // success.
        if (getsockopt(hSocket, SOL_SOCKET, SO_ERROR, &pending, &pending_size) == SOCKET_ERROR) {
            LogPrintf("getsockopt() for %s failed: %s\n", addrConnect.ToString(), NetworkErrorString(errno));
            return false;
        }
        if (pending != 0) {
            // pending holds the connect's error code. errno is not used here, since getsockopt
            // itself succeeded.
            LogConnectFailure(manual_connection, "connect() to %s failed after select(): %s", addrConnect.ToString(),
                              NetworkErrorString(pending));
            return false;
        }
    }
    return true;
}

// Asks the proxy at the other end of hSocket, which must already be connected, to open a
// connection to strDest. The steps are greeting, optional login, connect request and reply. After
// true, the next bytes on the socket belong to the destination; after false, the exchange may have
// stopped midway, so the socket cannot be used for another attempt. auth may be null.
bool Socks5(const std::string& strDest, uint16_t port, const ProxyCredentials* auth, const SOCKET& hSocket)
{
    LogPrint(BCLog::NET, "SOCKS5 connecting %s\n", strDest);
    // The request carries the name's length in one byte, so 255 is the longest that fits.
    if (strDest.size() > 255) return error("Hostname too long");

    // Greeting: the methods we accept.
    std::vector<uint8_t> vSocks5Init;
    vSocks5Init.push_back(SOCKSVersion::SOCKS5);
    if (auth) {
        vSocks5Init.push_back(0x02);  // two methods
        vSocks5Init.push_back(SOCKS5Method::NOAUTH);
        vSocks5Init.push_back(SOCKS5Method::USER_PASS);
    } else {
        vSocks5Init.push_back(0x01);  // one method
        vSocks5Init.push_back(SOCKS5Method::NOAUTH);
    }
    if (!SendAll(hSocket, vSocks5Init)) return error("Error sending to proxy");

    // The answer is the version and the method the proxy chose.
    uint8_t pchRet1[2];
    if (InterruptibleRecv(pchRet1, 2, SOCKS5_RECV_TIMEOUT, hSocket) != IntrRecvError::OK) {
        LogPrintf("Socks5() connect to %s:%d failed: InterruptibleRecv() timeout or other failure\n", strDest, port);
        return false;
    }
    if (pchRet1[0] != SOCKSVersion::SOCKS5) return error("Proxy failed to initialize");

    // Testing auth as well matters: a proxy might choose a login that was not offered, and auth
    // would then be null. That case falls through to the wrong-method error. The lengths are
    // limited because each is sent as a single byte.
    if (pchRet1[1] == SOCKS5Method::USER_PASS && auth) {
        // Username and password (RFC 1929).
        if (auth->username.size() > 255 || auth->password.size() > 255) {
            return error("Proxy username or password too long");
        }
        std::vector<uint8_t> vAuth;
        vAuth.push_back(0x01);  // subnegotiation version
        vAuth.push_back(auth->username.size());
        vAuth.insert(vAuth.end(), auth->username.begin(), auth->username.end());
        vAuth.push_back(auth->password.size());
        vAuth.insert(vAuth.end(), auth->password.begin(), auth->password.end());
        if (!SendAll(hSocket, vAuth)) return error("Error sending authentication to proxy");
        // The password is a secret: the log names the user only.
        LogPrint(BCLog::PROXY, "SOCKS5 sending proxy authentication %s\n", auth->username);
        uint8_t pchRetA[2];
        if (InterruptibleRecv(pchRetA, 2, SOCKS5_RECV_TIMEOUT, hSocket) != IntrRecvError::OK) {
            return error("Error reading proxy authentication response");
        }
        if (pchRetA[0] != 0x01 || pchRetA[1] != 0x00) return error("Proxy authentication unsuccessful");
    } else if (pchRet1[1] == SOCKS5Method::NOAUTH) {
        // No authentication.
    } else {
        return error("Proxy requested wrong authentication method %02x", pchRet1[1]);
    }

    // CONNECT to a domain name: the proxy resolves or routes it, which is how
    // onion destinations work.
    std::vector<uint8_t> vSocks5;
    vSocks5.push_back(SOCKSVersion::SOCKS5);
    vSocks5.push_back(SOCKS5Command::CONNECT);
    vSocks5.push_back(0x00);  // reserved
    vSocks5.push_back(SOCKS5Atyp::DOMAINNAME);
    vSocks5.push_back(strDest.size());
    vSocks5.insert(vSocks5.end(), strDest.begin(), strDest.end());
    // The port goes out in network byte order: 8883 is 0x22B3, sent as 0x22 and then 0xB3.
    vSocks5.push_back((port >> 8) & 0xFF);
    vSocks5.push_back((port >> 0) & 0xFF);
    if (!SendAll(hSocket, vSocks5)) return error("Error sending to proxy");

    // Version, reply code, reserved byte and address type. This fixed part is read first because
    // the type decides the length of the rest.
    uint8_t pchRet2[4];
    const IntrRecvError recvr = InterruptibleRecv(pchRet2, 4, SOCKS5_RECV_TIMEOUT, hSocket);
    if (recvr != IntrRecvError::OK) {
        // A silent proxy is common enough (Tor with an unreachable onion) to
        // go unlogged.
        if (recvr == IntrRecvError::Timeout) return false;
        return error("Error while reading proxy response");
    }
    if (pchRet2[0] != SOCKSVersion::SOCKS5) return error("Proxy failed to accept request");
    if (pchRet2[1] != SOCKS5Reply::SUCCEEDED) {
        LogPrintf("Socks5() connect to %s:%d failed: %s\n", strDest, port, Socks5ErrorString(pchRet2[1]));
        return false;
    }
    if (pchRet2[2] != 0x00) return error("Error: malformed proxy response");  // reserved field

    // The bound address and port follow; they are read and dropped.
    uint8_t pchRet3[256];
    IntrRecvError bound_read;
    // These bytes must be consumed exactly. Any left over would later be taken for the start of
    // the destination's own data.
    switch (pchRet2[3]) {
    case SOCKS5Atyp::IPV4:
        bound_read = InterruptibleRecv(pchRet3, 4, SOCKS5_RECV_TIMEOUT, hSocket);
        break;
    case SOCKS5Atyp::IPV6:
        bound_read = InterruptibleRecv(pchRet3, 16, SOCKS5_RECV_TIMEOUT, hSocket);
        break;
    case SOCKS5Atyp::DOMAINNAME: {
        bound_read = InterruptibleRecv(pchRet3, 1, SOCKS5_RECV_TIMEOUT, hSocket);
        if (bound_read != IntrRecvError::OK) return error("Error reading from proxy");
        // The length is at most 255, so it fits the 256-byte buffer. It is copied out first
        // because the next read overwrites pchRet3[0].
        const int nRecv = pchRet3[0];
        bound_read = InterruptibleRecv(pchRet3, nRecv, SOCKS5_RECV_TIMEOUT, hSocket);
        break;
    }
    default:
        return error("Error: malformed proxy response");
    }
    if (bound_read != IntrRecvError::OK) return error("Error reading from proxy");
    // The two port bytes follow the address for each of the address types.
    if (InterruptibleRecv(pchRet3, 2, SOCKS5_RECV_TIMEOUT, hSocket) != IntrRecvError::OK) {
        return error("Error reading from proxy");
    }
    LogPrint(BCLog::NET, "SOCKS5 connected %s\n", strDest);
    return true;
}

bool ConnectThroughProxy(const proxyType& proxy, const std::string& strDest, int port, const SOCKET& hSocket,
                         int nTimeout, bool& outProxyConnectionFailed)
{
    // Failures to reach the proxy itself are always logged.
    if (!ConnectSocketDirectly(proxy.proxy, hSocket, nTimeout, true)) {
        // Tells an unreachable proxy from a proxy that failed to reach the destination. The flag
        // is never set to false here, so the caller must initialise it.
        outProxyConnectionFailed = true;
        return false;
    }
    if (proxy.randomize_credentials) {
        // Fresh credentials on every connection make Tor isolate the streams.
        static std::atomic_int counter(0);
        ProxyCredentials random_auth;
        // Successive connections use "0", "1", "2" and so on as both name and password. The
        // counter is shared by the whole process and atomic, so simultaneous connections still get
        // different values.
        random_auth.username = random_auth.password = strprintf("%i", counter++);
        return Socks5(strDest, static_cast<uint16_t>(port), &random_auth, hSocket);
    }
    return Socks5(strDest, static_cast<uint16_t>(port), nullptr, hSocket);
}

// Gives the text and the number, for example "Connection refused (111)" on Linux. Pass a saved
// errno if other calls came in between.
std::string NetworkErrorString(int err)
{
    char buf[256];
    buf[0] = 0;
    // The GNU strerror_r returns the text, which may or may not be in buf.
    const char* s = strerror_r(err, buf, sizeof(buf));
    return strprintf("%s (%d)", s, err);
}

// Takes the handle by reference and invalidates it even when close fails. A second call then
// returns false without closing, which matters because the system may already have given the same
// descriptor number to another socket.
bool CloseSocket(SOCKET& hSocket)
{
    if (hSocket == INVALID_SOCKET) return false;
    const int ret = close(static_cast<int>(hSocket));
    if (ret) {
        LogPrintf("Socket close failed: %d. Error: %s\n", hSocket, NetworkErrorString(errno));
    }
    hSocket = INVALID_SOCKET;
    return ret != SOCKET_ERROR;
}

bool SetSocketNonBlocking(const SOCKET& hSocket, bool fNonBlocking)
{
    // The current flags are read first so that just O_NONBLOCK changes and the others survive.
    const int fFlags = fcntl(static_cast<int>(hSocket), F_GETFL, 0);
    const int new_flags = fNonBlocking ? (fFlags | O_NONBLOCK) : (fFlags & ~O_NONBLOCK);
    return fcntl(static_cast<int>(hSocket), F_SETFL, new_flags) != SOCKET_ERROR;
}

bool SetSocketNoDelay(const SOCKET& hSocket)
{
    const int set = 1;
    return setsockopt(static_cast<int>(hSocket), IPPROTO_TCP, TCP_NODELAY, &set, sizeof(set)) == 0;
}

// Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us.
struct timeval MillisToTimeval(int64_t nTimeout)
{
    struct timeval timeout;
    timeout.tv_sec = nTimeout / 1000;
    timeout.tv_usec = (nTimeout % 1000) * 1000;
    return timeout;
}

// Takes effect in a running proxy read after its current poll, so within about a second. Pass
// false to allow handshakes again.
void InterruptSocks5(bool interrupt)
{
    interruptSocks5Recv = interrupt;
}
