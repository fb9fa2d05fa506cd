#include <torcontrol.h>

#include <chainparams.h>
#include <chainparamsbase.h>
#include <crypto/hmac_sha256.h>
#include <logging.h>
#include <net.h>
#include <netbase.h>
#include <random.h>
#include <tinyformat.h>
#include <util/process.h>
#include <util/strencodings.h>
#include <util/system.h>

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/thread.h>
#include <event2/util.h>

#include <sys/stat.h>

#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <set>
#include <thread>

const std::string DEFAULT_TOR_CONTROL = "127.0.0.1:9051";

namespace {

// Sizes of the authentication cookie and of the SAFECOOKIE nonces.
constexpr int TOR_COOKIE_SIZE = 32;
constexpr int TOR_NONCE_SIZE = 32;
// The HMAC keys of the SAFECOOKIE proofs, fixed by the control protocol.
const std::string TOR_SAFE_SERVERKEY = "Tor safe cookie authentication server-to-controller hash";
const std::string TOR_SAFE_CLIENTKEY = "Tor safe cookie authentication controller-to-server hash";
// The SOCKS port of a local daemon, used as onion proxy when none is set.
constexpr uint16_t TOR_DEFAULT_SOCKS_PORT = 9050;

// Reads the authentication cookie named by the daemon. The path comes from
// the control port, so the file is opened without blocking (a FIFO must not
// stall the thread), read only when it is a regular file, and read no
// further than one byte past the cookie size, which is enough to tell a
// wrong size.
std::optional<std::string> ReadCookieFile(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return std::nullopt;
    }
    char buf[TOR_COOKIE_SIZE + 1];
    size_t got = 0;
    while (got < sizeof(buf)) {
        const ssize_t n = read(fd, buf + got, sizeof(buf) - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    return std::string(buf, got);
}

// Writes the onion service key so that no reader ever sees a torn file: to a
// temporary file only the owner may read, synced, then renamed over the old
// one. A half-written key would make the daemon refuse ADD_ONION for good.
bool WritePrivateKeyFile(const fs::path& path, const std::string& key)
{
    const std::string tmp = path.string() + ".new";
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // A temporary file left by a crash keeps its mode through O_CREAT.
    bool ok = fchmod(fd, 0600) == 0;
    for (size_t written = 0; ok && written < key.size();) {
        const ssize_t n = write(fd, key.data() + written, key.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        written += static_cast<size_t>(n);
    }
    ok = ok && fsync(fd) == 0;
    ok = (close(fd) == 0) && ok;
    ok = ok && rename(tmp.c_str(), path.string().c_str()) == 0;
    if (!ok) {
        unlink(tmp.c_str());
        return false;
    }
    // The rename itself is durable once the directory is synced.
    const int dir_fd = open(path.parent_path().string().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        fsync(dir_fd);
        close(dir_fd);
    }
    return true;
}

// The password as the quoted string of AUTHENTICATE: backslashes and double
// quotes escaped. Empty when it holds CR or LF, which no quoting can carry
// and which would end the command early.
std::optional<std::string> QuoteTorPassword(const std::string& password)
{
    if (password.find_first_of("\r\n") != std::string::npos) return std::nullopt;
    std::string quoted = "\"";
    for (const char c : password) {
        if (c == '\\' || c == '"') quoted.push_back('\\');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

// HMAC-SHA256 of the SAFECOOKIE exchange: cookie, client nonce, server nonce.
std::vector<uint8_t> ComputeResponse(const std::string& key, const std::vector<uint8_t>& cookie,
                                     const std::vector<uint8_t>& clientNonce, const std::vector<uint8_t>& serverNonce)
{
    CHMAC_SHA256 computeHash(reinterpret_cast<const uint8_t*>(key.data()), key.size());
    std::vector<uint8_t> computedHash(CHMAC_SHA256::OUTPUT_SIZE, 0);
    computeHash.Write(cookie.data(), cookie.size());
    computeHash.Write(clientNonce.data(), clientNonce.size());
    computeHash.Write(serverNonce.data(), serverNonce.size());
    computeHash.Finalize(computedHash.data());
    return computedHash;
}

// `s` cut at every `sep`, empty pieces kept.
std::vector<std::string> SplitAt(const std::string& s, char sep)
{
    std::vector<std::string> pieces{""};
    for (const char c : s) {
        if (c == sep) {
            pieces.emplace_back();
        } else {
            pieces.back().push_back(c);
        }
    }
    return pieces;
}

// Whether the operator lets outbound connections use onion addresses: no
// "-onlynet" at all, or one that names the onion network.
bool OnionAllowedByOnlynet()
{
    if (!gArgs.IsArgSet("-onlynet")) return true;
    for (const std::string& net : gArgs.GetArgs("-onlynet")) {
        if (ParseNetwork(net) == NET_ONION) return true;
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// The control connection

TorControlConnection::TorControlConnection(struct event_base* _base) : base(_base) {}

TorControlConnection::~TorControlConnection()
{
    if (b_conn) bufferevent_free(b_conn);
}

void TorControlConnection::Close()
{
    if (b_conn) bufferevent_free(b_conn);
    b_conn = nullptr;
    // Callbacks of unanswered commands must not receive the replies of the
    // next connection's commands.
    reply_handlers.clear();
    message.Clear();
}

void TorControlConnection::readcb(struct bufferevent* bev, void* ctx)
{
    TorControlConnection* self = static_cast<TorControlConnection*>(ctx);
    struct evbuffer* input = bufferevent_get_input(bev);
    size_t n_read_out = 0;
    char* line;
    assert(input);
    // A line ends at LF, optionally preceded by CR.
    while ((line = evbuffer_readln(input, &n_read_out, EVBUFFER_EOL_CRLF)) != nullptr) {
        const std::string s(line, n_read_out);
        free(line);
        if (s.size() < 4) continue;  // short line
        // <status>(-|+| )<data><CRLF>
        self->message.code = atoi(s.substr(0, 3));
        self->message.lines.push_back(s.substr(4));
        const char ch = s[3];
        if (ch != ' ') {
            // The reply goes on, but not without end: the other end does not
            // speak the protocol.
            if (self->message.lines.size() < MAX_REPLY_LINES) continue;
            LogPrintf("tor: Disconnecting because a reply exceeded %u lines\n", MAX_REPLY_LINES);
            self->Disconnect();
            if (self->disconnected) self->disconnected(*self);
            return;
        }

        // The final line of a reply.
        if (self->message.code >= 600) {
            self->async_handler(*self, self->message);
        } else if (!self->reply_handlers.empty()) {
            // Taken off the queue first: the handler may close the connection.
            ReplyHandlerCB handler = std::move(self->reply_handlers.front());
            self->reply_handlers.pop_front();
            handler(*self, self->message);
        } else {
            LogPrint(BCLog::TOR, "tor: Received unexpected sync reply %i\n", self->message.code);
        }
        self->message.Clear();
        // A handler closed this connection: its input is gone.
        if (self->b_conn != bev) return;
    }
    // An unfinished line past the limit: the other end does not speak the
    // protocol. Treated like a lost connection, so the address is withdrawn
    // and a new connection tried.
    if (evbuffer_get_length(input) > MAX_LINE_LENGTH) {
        LogPrintf("tor: Disconnecting because MAX_LINE_LENGTH exceeded\n");
        self->Disconnect();
        if (self->disconnected) self->disconnected(*self);
    }
}

void TorControlConnection::eventcb(struct bufferevent* bev, short what, void* ctx)
{
    TorControlConnection* self = static_cast<TorControlConnection*>(ctx);
    if (what & BEV_EVENT_CONNECTED) {
        LogPrint(BCLog::TOR, "tor: Successfully connected!\n");
        self->connected(*self);
    } else if (what & (BEV_EVENT_EOF | BEV_EVENT_ERROR)) {
        if (what & BEV_EVENT_ERROR) {
            LogPrint(BCLog::TOR, "tor: Error connecting to Tor control socket\n");
        } else {
            LogPrint(BCLog::TOR, "tor: End of stream\n");
        }
        self->Close();
        self->disconnected(*self);
    }
}

bool TorControlConnection::Connect(const std::string& tor_control_center, const ConnectionCB& _connected,
                                   const ConnectionCB& _disconnected)
{
    if (b_conn) Close();

    // Parse tor_control_center address:port.
    struct sockaddr_storage connect_to_addr;
    int connect_to_addrlen = sizeof(connect_to_addr);
    if (evutil_parse_sockaddr_port(tor_control_center.c_str(), reinterpret_cast<struct sockaddr*>(&connect_to_addr),
                                   &connect_to_addrlen) < 0) {
        LogPrintf("tor: Error parsing socket address %s\n", tor_control_center);
        return false;
    }

    // Create a new socket, set up callbacks and enable notification bits.
    b_conn = bufferevent_socket_new(base, -1, BEV_OPT_CLOSE_ON_FREE);
    if (!b_conn) return false;
    bufferevent_setcb(b_conn, TorControlConnection::readcb, nullptr, TorControlConnection::eventcb, this);
    bufferevent_enable(b_conn, EV_READ | EV_WRITE);
    this->connected = _connected;
    this->disconnected = _disconnected;

    // Finally, connect to tor_control_center.
    if (bufferevent_socket_connect(b_conn, reinterpret_cast<struct sockaddr*>(&connect_to_addr),
                                   connect_to_addrlen) < 0) {
        LogPrintf("tor: Error connecting to address %s\n", tor_control_center);
        return false;
    }
    return true;
}

void TorControlConnection::Disconnect()
{
    Close();
}

bool TorControlConnection::Command(const std::string& cmd, const ReplyHandlerCB& reply_handler)
{
    if (!b_conn) return false;
    struct evbuffer* buf = bufferevent_get_output(b_conn);
    if (!buf) return false;
    evbuffer_add(buf, cmd.data(), cmd.size());
    evbuffer_add(buf, "\r\n", 2);
    reply_handlers.push_back(reply_handler);
    return true;
}

// ---------------------------------------------------------------------------
// Reply parsing

std::pair<std::string, std::string> SplitTorReplyLine(const std::string& s)
{
    size_t ptr = 0;
    std::string type;
    while (ptr < s.size() && s[ptr] != ' ') {
        type.push_back(s[ptr]);
        ++ptr;
    }
    if (ptr < s.size()) ++ptr;  // skip the one space
    return make_pair(type, s.substr(ptr));
}

std::map<std::string, std::string> ParseTorReplyMapping(const std::string& s)
{
    std::map<std::string, std::string> mapping;
    size_t ptr = 0;
    while (ptr < s.size()) {
        std::string key, value;
        while (ptr < s.size() && s[ptr] != '=' && s[ptr] != ' ') {
            key.push_back(s[ptr]);
            ++ptr;
        }
        if (ptr == s.size()) return {};  // a key without value at the end
        if (s[ptr] == ' ') break;        // the rest are positional arguments
        ++ptr;                           // skip '='
        if (ptr < s.size() && s[ptr] == '"') {
            // A quoted value: a backslash escapes the next character, and
            // backslashes pair up.
            ++ptr;
            bool escape_next = false;
            while (ptr < s.size() && (escape_next || s[ptr] != '"')) {
                escape_next = (s[ptr] == '\\' && !escape_next);
                value.push_back(s[ptr]);
                ++ptr;
            }
            if (ptr == s.size()) return {};  // no closing quote
            ++ptr;                           // skip the closing quote

            // C-style escapes: \n \t \r, up to three octal digits, or the
            // character itself.
            std::string unescaped;
            for (size_t i = 0; i < value.size(); ++i) {
                if (value[i] != '\\') {
                    unescaped.push_back(value[i]);
                    continue;
                }
                // Never past the end: an odd trailing backslash would have
                // escaped the closing quote above.
                ++i;
                if (value[i] == 'n') {
                    unescaped.push_back('\n');
                } else if (value[i] == 't') {
                    unescaped.push_back('\t');
                } else if (value[i] == 'r') {
                    unescaped.push_back('\r');
                } else if ('0' <= value[i] && value[i] <= '7') {
                    size_t j;
                    for (j = 1; j < 3 && (i + j) < value.size() && '0' <= value[i + j] && value[i + j] <= '7'; ++j) {
                    }
                    // A three-digit escape starts with 0 to 3 (one byte);
                    // one starting with 4 to 7 is read as two digits.
                    if (j == 3 && value[i] > '3') j--;
                    unescaped.push_back(static_cast<char>(strtol(value.substr(i, j).c_str(), nullptr, 8)));
                    i += j - 1;
                } else {
                    unescaped.push_back(value[i]);
                }
            }
            value = unescaped;
        } else {
            // An unquoted value: up to the next space; it may hold '='.
            while (ptr < s.size() && s[ptr] != ' ') {
                value.push_back(s[ptr]);
                ++ptr;
            }
        }
        if (ptr < s.size() && s[ptr] == ' ') ++ptr;  // skip the space after the pair
        mapping[key] = value;
    }
    return mapping;
}

std::pair<bool, std::string> ReadBinaryFile(const fs::path& filename, size_t maxsize)
{
    FILE* f = fsbridge::fopen(filename, "rb");
    if (f == nullptr) return std::make_pair(false, "");
    std::string retval;
    char buffer[128];
    do {
        const size_t n = fread(buffer, 1, sizeof(buffer), f);
        // A failed read returns nothing, not a part of the file.
        if (ferror(f)) {
            fclose(f);
            return std::make_pair(false, "");
        }
        retval.append(buffer, buffer + n);
    } while (!feof(f) && retval.size() <= maxsize);
    fclose(f);
    return std::make_pair(true, retval);
}

// ---------------------------------------------------------------------------
// The controller

TorController::TorController(struct event_base* _base, const std::string& tor_control_center, const CService& target)
    : base(_base),
      m_tor_control_center(tor_control_center),
      conn(base),
      reconnect(true),
      reconnect_timeout(RECONNECT_TIMEOUT_START),
      m_target(target)
{
    reconnect_ev = event_new(base, -1, 0, reconnect_cb, this);
    if (!reconnect_ev) LogPrintf("tor: Failed to create event for reconnection: out of memory?\n");
    // Start connection attempts immediately.
    if (!conn.Connect(m_tor_control_center, std::bind(&TorController::connected_cb, this, std::placeholders::_1),
                      std::bind(&TorController::disconnected_cb, this, std::placeholders::_1))) {
        LogPrintf("tor: Initiating connection to Tor control port %s failed\n", m_tor_control_center);
    }
    // Read the service private key, if cached.
    std::pair<bool, std::string> pkf = ReadBinaryFile(GetPrivateKeyFile());
    if (pkf.first) {
        LogPrint(BCLog::TOR, "tor: Reading cached private key from %s\n", GetPrivateKeyFile().string());
        private_key = pkf.second;
    }
}

TorController::~TorController()
{
    if (reconnect_ev) {
        event_free(reconnect_ev);
        reconnect_ev = nullptr;
    }
    if (service.IsValid()) RemoveLocal(service);
}

void TorController::add_onion_cb(TorControlConnection& _conn, const TorControlReply& reply)
{
    if (reply.code == 250) {
        LogPrint(BCLog::TOR, "tor: ADD_ONION successful\n");
        for (const std::string& s : reply.lines) {
            std::map<std::string, std::string> m = ParseTorReplyMapping(s);
            std::map<std::string, std::string>::iterator i;
            if ((i = m.find("ServiceID")) != m.end()) service_id = i->second;
            if ((i = m.find("PrivateKey")) != m.end()) private_key = i->second;
        }
        if (service_id.empty()) {
            LogPrintf("tor: Error parsing ADD_ONION parameters:\n");
            for (const std::string& s : reply.lines) {
                LogPrintf("    %s\n", SanitizeString(s));
            }
            return;
        }
        service = LookupNumeric(std::string(service_id + ".onion"), Params().GetDefaultPort());
        LogPrintf("tor: Got service ID %s, advertising service %s\n", SanitizeString(service_id),
                  SanitizeString(service.ToString()));
        if (WritePrivateKeyFile(GetPrivateKeyFile(), private_key)) {
            LogPrint(BCLog::TOR, "tor: Cached service private key to %s\n", GetPrivateKeyFile().string());
        } else {
            LogPrintf("tor: Error writing service private key to %s\n", GetPrivateKeyFile().string());
        }
        AddLocal(service, LOCAL_MANUAL);
        // ... onion requested - keep connection open
    } else if (reply.code == 510) {  // 510 Unrecognized command
        LogPrintf("tor: Add onion failed with unrecognized command (You probably need to upgrade Tor)\n");
    } else {
        LogPrintf("tor: Add onion failed; error code %d\n", reply.code);
    }
}

void TorController::auth_cb(TorControlConnection& _conn, const TorControlReply& reply)
{
    if (reply.code != 250) {
        LogPrintf("tor: Authentication failed\n");
        return;
    }
    LogPrint(BCLog::TOR, "tor: Authentication successful\n");

    // Without a configured onion proxy, use the daemon's SOCKS port. Onion
    // peers become reachable only when "-onlynet" allows them.
    if (gArgs.GetArg("-onion", "") == "") {
        const CService resolved(LookupNumeric("127.0.0.1", TOR_DEFAULT_SOCKS_PORT));
        const proxyType addrOnion = proxyType(resolved, true);
        SetProxy(NET_ONION, addrOnion);
        if (OnionAllowedByOnlynet()) SetReachable(NET_ONION, true);
    }

    // Finally - now create the service.
    if (private_key.empty()) {
        // No private key, generate one.
        private_key = "NEW:ED25519-V3";
    }
    // Request onion service, redirect port.
    // Note that the 'virtual' port is always the default port to avoid
    // decloaking nodes that listen on another port.
    _conn.Command(strprintf("ADD_ONION %s Port=%i,%s", private_key, Params().GetDefaultPort(),
                            m_target.ToStringIPPort()),
                  std::bind(&TorController::add_onion_cb, this, std::placeholders::_1, std::placeholders::_2));
}

void TorController::authchallenge_cb(TorControlConnection& _conn, const TorControlReply& reply)
{
    if (reply.code != 250) {
        LogPrintf("tor: SAFECOOKIE authentication challenge failed\n");
        return;
    }
    LogPrint(BCLog::TOR, "tor: SAFECOOKIE authentication challenge successful\n");
    const std::pair<std::string, std::string> l = SplitTorReplyLine(reply.lines[0]);
    if (l.first != "AUTHCHALLENGE") {
        LogPrintf("tor: Invalid reply to AUTHCHALLENGE\n");
        return;
    }
    std::map<std::string, std::string> m = ParseTorReplyMapping(l.second);
    if (m.empty()) {
        LogPrintf("tor: Error parsing AUTHCHALLENGE parameters: %s\n", SanitizeString(l.second));
        return;
    }
    const std::vector<uint8_t> serverHash = ParseHex(m["SERVERHASH"]);
    const std::vector<uint8_t> serverNonce = ParseHex(m["SERVERNONCE"]);
    LogPrint(BCLog::TOR, "tor: AUTHCHALLENGE ServerHash %s ServerNonce %s\n", HexStr(serverHash), HexStr(serverNonce));
    if (serverNonce.size() != TOR_NONCE_SIZE) {
        LogPrintf("tor: ServerNonce is not 32 bytes, as required by spec\n");
        return;
    }

    // The daemon proves it read the cookie before we prove it.
    const std::vector<uint8_t> computedServerHash =
        ComputeResponse(TOR_SAFE_SERVERKEY, cookie, clientNonce, serverNonce);
    if (computedServerHash != serverHash) {
        LogPrintf("tor: ServerHash %s does not match expected ServerHash %s\n", HexStr(serverHash),
                  HexStr(computedServerHash));
        return;
    }

    const std::vector<uint8_t> computedClientHash =
        ComputeResponse(TOR_SAFE_CLIENTKEY, cookie, clientNonce, serverNonce);
    _conn.Command("AUTHENTICATE " + HexStr(computedClientHash),
                  std::bind(&TorController::auth_cb, this, std::placeholders::_1, std::placeholders::_2));
}

void TorController::protocolinfo_cb(TorControlConnection& _conn, const TorControlReply& reply)
{
    if (reply.code != 250) {
        LogPrintf("tor: Requesting protocol info failed\n");
        return;
    }
    std::set<std::string> methods;
    std::string cookiefile;
    /*
     * 250-AUTH METHODS=COOKIE,SAFECOOKIE COOKIEFILE="/home/x/.tor/control_auth_cookie"
     * 250-AUTH METHODS=NULL
     * 250-AUTH METHODS=HASHEDPASSWORD
     */
    for (const std::string& s : reply.lines) {
        const std::pair<std::string, std::string> l = SplitTorReplyLine(s);
        if (l.first == "AUTH") {
            std::map<std::string, std::string> m = ParseTorReplyMapping(l.second);
            std::map<std::string, std::string>::iterator i;
            if ((i = m.find("METHODS")) != m.end()) {
                const std::vector<std::string> method_list = SplitAt(i->second, ',');
                methods = std::set<std::string>(method_list.begin(), method_list.end());
            }
            if ((i = m.find("COOKIEFILE")) != m.end()) cookiefile = i->second;
        } else if (l.first == "VERSION") {
            std::map<std::string, std::string> m = ParseTorReplyMapping(l.second);
            std::map<std::string, std::string>::iterator i;
            if ((i = m.find("Tor")) != m.end()) {
                LogPrint(BCLog::TOR, "tor: Connected to Tor version %s\n", SanitizeString(i->second));
            }
        }
    }
    for (const std::string& s : methods) {
        LogPrint(BCLog::TOR, "tor: Supported authentication method: %s\n", SanitizeString(s));
    }

    // SAFECOOKIE comes first whenever the daemon offers it and its cookie
    // can be read: it is the only method in which the daemon proves itself
    // before we reveal anything, so a password never goes to an impostor.
    // Then a configured password, then none. The plain COOKIE method is
    // never used.
    const std::string torpassword = gArgs.GetArg("-torpassword", "");
    std::optional<std::string> cookie_data;
    const bool safecookie_offered = methods.count("SAFECOOKIE") > 0;
    if (safecookie_offered) {
        LogPrint(BCLog::TOR, "tor: Using SAFECOOKIE authentication, reading cookie authentication from %s\n",
                 SanitizeString(cookiefile));
        if (!cookiefile.empty()) cookie_data = ReadCookieFile(cookiefile);
        if (!cookie_data) {
            LogPrintf("tor: Authentication cookie %s could not be opened (check permissions)\n",
                      SanitizeString(cookiefile));
        } else if (cookie_data->size() != TOR_COOKIE_SIZE) {
            LogPrintf("tor: Authentication cookie %s is not exactly %i bytes, as the Tor control protocol requires\n",
                      SanitizeString(cookiefile), TOR_COOKIE_SIZE);
            cookie_data.reset();
        }
    }

    if (cookie_data) {
        cookie = std::vector<uint8_t>(cookie_data->begin(), cookie_data->end());
        clientNonce = std::vector<uint8_t>(TOR_NONCE_SIZE, 0);
        GetRandBytes(clientNonce.data(), TOR_NONCE_SIZE);
        _conn.Command("AUTHCHALLENGE SAFECOOKIE " + HexStr(clientNonce),
                      std::bind(&TorController::authchallenge_cb, this, std::placeholders::_1, std::placeholders::_2));
    } else if (!torpassword.empty()) {
        if (methods.count("HASHEDPASSWORD")) {
            const std::optional<std::string> quoted = QuoteTorPassword(torpassword);
            if (!quoted) {
                LogPrintf("tor: -torpassword holds a line break, which cannot be sent to Tor\n");
                return;
            }
            LogPrint(BCLog::TOR, "tor: Using HASHEDPASSWORD authentication\n");
            _conn.Command("AUTHENTICATE " + *quoted,
                          std::bind(&TorController::auth_cb, this, std::placeholders::_1, std::placeholders::_2));
        } else {
            LogPrintf("tor: Password provided with -torpassword, but HASHEDPASSWORD authentication is not "
                      "available\n");
        }
    } else if (methods.count("NULL")) {
        LogPrint(BCLog::TOR, "tor: Using NULL authentication\n");
        _conn.Command("AUTHENTICATE",
                      std::bind(&TorController::auth_cb, this, std::placeholders::_1, std::placeholders::_2));
    } else if (safecookie_offered) {
        // The cookie problem was logged above.
    } else if (methods.count("HASHEDPASSWORD")) {
        LogPrintf("tor: The only supported authentication mechanism left is password, but no password provided "
                  "with -torpassword\n");
    } else {
        LogPrintf("tor: No supported authentication method\n");
    }
}

void TorController::connected_cb(TorControlConnection& _conn)
{
    reconnect_timeout = RECONNECT_TIMEOUT_START;
    // First send a PROTOCOLINFO command to figure out what authentication is expected.
    if (!_conn.Command("PROTOCOLINFO 1", std::bind(&TorController::protocolinfo_cb, this, std::placeholders::_1,
                                                   std::placeholders::_2))) {
        LogPrintf("tor: Error sending initial protocolinfo command\n");
    }
}

void TorController::disconnected_cb(TorControlConnection& _conn)
{
    // Stop advertising the service when the daemon cannot be reached.
    if (service.IsValid()) RemoveLocal(service);
    service = CService();
    if (!reconnect) return;

    LogPrint(BCLog::TOR, "tor: Not connected to Tor control port %s, trying to reconnect\n", m_tor_control_center);

    // Single-shot timer for the reconnection attempt; the delay grows up to
    // its limit.
    struct timeval time = MillisToTimeval(static_cast<int64_t>(reconnect_timeout * 1000.0));
    if (reconnect_ev) event_add(reconnect_ev, &time);
    reconnect_timeout = std::min(reconnect_timeout * RECONNECT_TIMEOUT_EXP, RECONNECT_TIMEOUT_MAX);
}

void TorController::Reconnect()
{
    // Try to reconnect and reestablish if we get booted - for example, Tor
    // may be restarting.
    if (!conn.Connect(m_tor_control_center, std::bind(&TorController::connected_cb, this, std::placeholders::_1),
                      std::bind(&TorController::disconnected_cb, this, std::placeholders::_1))) {
        LogPrintf("tor: Re-initiating connection to Tor control port %s failed\n", m_tor_control_center);
    }
}

fs::path TorController::GetPrivateKeyFile()
{
    return GetDataDir() / "onion_v3_private_key";
}

void TorController::reconnect_cb(int fd, short what, void* arg)
{
    TorController* self = static_cast<TorController*>(arg);
    self->Reconnect();
}

// ---------------------------------------------------------------------------
// The thread

static struct event_base* gBase;
static std::thread torControlThread;

static void TorControlThread(CService onion_service_target)
{
    TorController ctrl(gBase, gArgs.GetArg("-torcontrol", DEFAULT_TOR_CONTROL), onion_service_target);

    event_base_dispatch(gBase);
}

void StartTorControl(CService onion_service_target)
{
    assert(!gBase);
    evthread_use_pthreads();
    gBase = event_base_new();
    if (!gBase) {
        LogPrintf("tor: Unable to create event_base\n");
        return;
    }

    torControlThread = std::thread(
        [onion_service_target] { TraceThread("torcontrol", [&] { TorControlThread(onion_service_target); }); });
}

void InterruptTorControl()
{
    if (gBase) {
        LogPrintf("tor: Thread interrupt\n");
        event_base_once(
            gBase, -1, EV_TIMEOUT, [](evutil_socket_t, short, void*) { event_base_loopbreak(gBase); }, nullptr,
            nullptr);
    }
}

void StopTorControl()
{
    if (gBase) {
        torControlThread.join();
        event_base_free(gBase);
        gBase = nullptr;
    }
}

CService DefaultOnionServiceTarget()
{
    struct in_addr onion_service_target;
    onion_service_target.s_addr = htonl(INADDR_LOOPBACK);
    return {onion_service_target, BaseParams().OnionServiceTargetPort()};
}
