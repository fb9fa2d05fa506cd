// From text to addresses, the process-wide proxy settings, and the low-level
// socket operations of the connection layer.
//
// - Lookups turn numeric addresses, onion names and (when allowed) host names
//   into addresses; they never throw and report bad input by returning false.
//   A text holding a zero byte is always refused, and a name never resolves to
//   an internal address.
// - The proxy table records, per network, the SOCKS5 proxy that outgoing
//   connections must use, plus one for connections given by host name.
// - Sockets are non-blocking TCP descriptors. Connecting takes a time limit;
//   a SOCKS5 exchange (RFC 1928, with RFC 1929 username and password) limits
//   each read to 20 seconds and gives up within a second of InterruptSocks5.
//   None of them throws: failures are a false result plus a log line, and the
//   caller closes the socket it passed in.
//
// Thread safety: the proxy table is guarded by g_proxyinfo_mutex, a leaf lock
// held only to copy an entry in or out. nConnectTimeout and fNameLookup are
// written during start-up before any network thread exists and only read
// afterwards. Every other function is reentrant; a connection attempt blocks
// its calling thread.
#ifndef QRV_NETBASE_H_
#define QRV_NETBASE_H_

#include <compat/socket.h>
#include <netaddress.h>
#include <serialize.h>

#include <sys/time.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

/** Time allowed for a TCP connect, milliseconds ("-timeout"). */
extern int nConnectTimeout;
/** Whether host names may be resolved ("-dns"). */
extern bool fNameLookup;

static const int DEFAULT_CONNECT_TIMEOUT = 5000;
static const int DEFAULT_NAME_LOOKUP = true;

/** A SOCKS5 proxy. A default one has no address and is not valid. */
class proxyType
{
public:
    proxyType() : randomize_credentials(false) {}
    explicit proxyType(const CService& _proxy, bool _randomize_credentials = false)
        : proxy(_proxy), randomize_credentials(_randomize_credentials)
    {
    }

    bool IsValid() const { return proxy.IsValid(); }

    CService proxy;
    /** Present fresh credentials on every connection (stream isolation). */
    bool randomize_credentials;
};

/** Username and password of a SOCKS5 proxy (RFC 1929). */
struct ProxyCredentials {
    std::string username;
    std::string password;
};

/** "ipv4", "ipv6" and "onion" in any letter case ("tor" too, with a
 *  deprecation warning in the log); NET_UNROUTABLE for any other text. */
enum Network ParseNetwork(const std::string& net);
/** The lower-case name of a network. REQUIRES: net < NET_MAX. */
std::string GetNetworkName(enum Network net);

/** Stores a valid proxy for `net`; false (and no change) for an invalid one.
 *  REQUIRES: 0 <= net < NET_MAX. */
bool SetProxy(enum Network net, const proxyType& addrProxy);
/** Copies out the proxy of `net`; false when it has none. */
bool GetProxy(enum Network net, proxyType& proxyInfoOut);
/** Whether `addr` is the address (any port) of one of the per-network
 *  proxies. The name proxy is not consulted. */
bool IsProxy(const CNetAddr& addr);
/** Stores the proxy for connections given by host name; false (and no
 *  change) for an invalid one. */
bool SetNameProxy(const proxyType& addrProxy);
bool HaveNameProxy();
bool GetNameProxy(proxyType& nameProxyOut);
/** Forgets every proxy, the name proxy too: for tests that share a process. */
void TEST_ClearProxies();

/** The resolver behind the lookups: every address the platform gives for
 *  `name`, in its order (an entry of an unknown family as the default
 *  CNetAddr). With `allow_lookup` false only numeric text is accepted. Tests
 *  replace it; the default calls getaddrinfo. */
using DNSLookupFn = std::function<std::vector<CNetAddr>(const std::string& name, bool allow_lookup)>;
extern DNSLookupFn g_dns_lookup;

/** Resolves `name` (brackets around it are dropped) into at most
 *  `nMaxSolutions` addresses (0: no limit). True when any was found. */
bool LookupHost(const std::string& name, std::vector<CNetAddr>& vIP, unsigned int nMaxSolutions, bool fAllowLookup);
/** The first address of `name`; `addr` is unchanged on failure. */
bool LookupHost(const std::string& name, CNetAddr& addr, bool fAllowLookup);
/** Resolves "host", "host:port", "[v6]:port" into services; the port, when
 *  given, must be 1 to 65535, else `portDefault` applies and the whole text
 *  is the host. `vAddr` is unchanged on failure. */
bool Lookup(const std::string& name, std::vector<CService>& vAddr, int portDefault, bool fAllowLookup,
            unsigned int nMaxSolutions);
/** The first service of `name`; `addr` is unchanged on failure. */
bool Lookup(const std::string& name, CService& addr, int portDefault, bool fAllowLookup);
/** `name` as a numeric service; an invalid default CService on failure. */
CService LookupNumeric(const std::string& name, int portDefault = 0);
/** Parses "<address>", "<address>/<prefix length>" or "<address>/<netmask>"
 *  without name lookups. True only when the subnet is valid; an invalid one
 *  is still stored when its address parsed. */
bool LookupSubNet(const std::string& strSubnet, CSubNet& subnet);

/** A non-blocking TCP socket with TCP_NODELAY for the endpoint's family;
 *  INVALID_SOCKET on failure. */
SOCKET CreateSocket(const CService& addrConnect);
/** Connects a non-blocking socket within `nTimeout` milliseconds. Failures
 *  of a manual connection are always logged, others under "net". */
bool ConnectSocketDirectly(const CService& addrConnect, const SOCKET& hSocket, int nTimeout, bool manual_connection);
/** Connects to the proxy, then asks it for `strDest`:`port`. Sets
 *  `outProxyConnectionFailed` (and never clears it) when the proxy itself
 *  cannot be reached. */
bool ConnectThroughProxy(const proxyType& proxy, const std::string& strDest, int port, const SOCKET& hSocket,
                         int nTimeout, bool& outProxyConnectionFailed);
/** The SOCKS5 exchange on a socket already connected to the proxy: CONNECT
 *  to the domain name `strDest` and `port`, with `auth` when not null. True
 *  when the proxy reports success; the socket then carries the destination's
 *  byte stream. */
bool Socks5(const std::string& strDest, uint16_t port, const ProxyCredentials* auth, const SOCKET& hSocket);

/** The platform's text for an error number, as "<text> (<number>)". */
std::string NetworkErrorString(int err);
/** Closes a valid socket and makes the handle invalid. False for an invalid
 *  handle (nothing done) or when close fails (logged). */
bool CloseSocket(SOCKET& hSocket);
bool SetSocketNonBlocking(const SOCKET& hSocket, bool fNonBlocking);
bool SetSocketNoDelay(const SOCKET& hSocket);
struct timeval MillisToTimeval(int64_t nTimeout);

/** While set, every proxy read in progress gives up within a second. The
 *  connection manager sets it when interrupted and clears it when started. */
void InterruptSocks5(bool interrupt);

#endif  // QRV_NETBASE_H_
