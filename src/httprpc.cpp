#include <httprpc.h>

#include <crypto/hmac_sha256.h>
#include <logging.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <support/wipefreed.h>
#include <sync.h>
#include <util/strencodings.h>
#include <util/string.h>
#include <util/system.h>
#include <walletinitinterface.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

#include <univalue.h>

namespace {

// The "WWW-Authenticate" value of every 401 reply.
const char* WWW_AUTH_HEADER_DATA = "Basic realm=\"jsonrpc\"";

// The expected decoded credentials, "user:password"; empty refuses everyone.
std::string strRPCUserColonPass;
// The methods each whitelisted user may call.
std::map<std::string, std::set<std::string>> g_rpc_whitelist;
// Whether users without a whitelist may call nothing.
bool g_rpc_whitelist_default = false;

std::unique_ptr<HTTPRPCTimerInterface> httpRPCTimerInterface;

// A wrong password is answered no sooner than this after it came.
constexpr std::chrono::milliseconds FAILED_AUTH_DELAY{250};
// The answers to wrong passwords leave one at a time, this far apart: 16 a
// second over all connections together.
constexpr std::chrono::microseconds FAILED_AUTH_SPACING{62500};
// While the answers already booked reach this far ahead (256 of them), no
// further credentials are checked.
constexpr std::chrono::microseconds FAILED_AUTH_HORIZON{256 * FAILED_AUTH_SPACING};
// How long a caller waits for the answer that its credentials were not
// checked: it cannot send the next attempt at once.
constexpr std::chrono::seconds UNCHECKED_AUTH_DELAY{1};
// At most one line about wrong passwords per interval; the others are
// counted in the next line.
constexpr std::chrono::seconds FAILED_AUTH_LOG_INTERVAL{10};

// Password guessing, bounded in rate over all connections together.
//
// Credentials are checked at once, so a correct password is never held up;
// the answers to wrong ones leave in turn, each no sooner than
// FAILED_AUTH_DELAY after it came and FAILED_AUTH_SPACING after the answer
// booked before it. A guesser that waits for its answers gets 16 a second,
// on any number of connections.
//
// A guesser that does not wait (a new connection for every guess, dropped
// when no success comes at once) books answers all the same. Once the booked
// answers reach FAILED_AUTH_HORIZON ahead, no credentials are checked until
// they are nearer: requests with credentials get 503, a second later. The
// checks of wrong passwords thus stay at 16 a second after a burst of at most
// 256. While the horizon is full a correct caller is refused too: nothing
// tells it from a guesser before its password is checked, and every check is
// a guess. Guessers that wait for their answers, on up to 256 connections,
// never fill it.
class FailedAuthentications
{
public:
    using Clock = std::chrono::steady_clock;

    void Reset()
    {
        LOCK(m_mutex);
        m_last_answer = Clock::time_point{};
        m_not_logged_failed = 0;
        m_not_logged_unchecked = 0;
        m_logged = Clock::time_point{};
    }

    // Whether credentials may be checked now.
    bool MayCheck(Clock::time_point now)
    {
        LOCK(m_mutex);
        if (m_last_answer - now < FAILED_AUTH_HORIZON) return true;
        ++m_not_logged_unchecked;
        LogDue(now);
        return false;
    }

    // Books the answer to a wrong password from `peer`; returns how long it
    // waits.
    std::chrono::milliseconds Failed(Clock::time_point now, const std::string& peer)
    {
        LOCK(m_mutex);
        m_last_answer = std::max(now + FAILED_AUTH_DELAY, m_last_answer + FAILED_AUTH_SPACING);
        if (LogDue(now)) {
            LogPrintf("ThreadRPCServer incorrect password attempt from %s\n", peer);
        } else {
            ++m_not_logged_failed;
        }
        return std::chrono::ceil<std::chrono::milliseconds>(m_last_answer - now);
    }

    // Logs what went unlogged (when the server stops).
    void LogCounts()
    {
        LOCK(m_mutex);
        LogCountsLocked();
    }

private:
    void LogCountsLocked() EXCLUSIVE_LOCKS_REQUIRED(m_mutex)
    {
        if (m_not_logged_failed > 0 || m_not_logged_unchecked > 0) {
            LogPrintf("ThreadRPCServer %d more incorrect password attempts, %d requests not checked, since the "
                      "last such line\n",
                      m_not_logged_failed, m_not_logged_unchecked);
        }
        m_not_logged_failed = 0;
        m_not_logged_unchecked = 0;
    }

    // Whether a line may be written now: one per interval, after the count of
    // what went unlogged since the last.
    bool LogDue(Clock::time_point now) EXCLUSIVE_LOCKS_REQUIRED(m_mutex)
    {
        if (now < m_logged + FAILED_AUTH_LOG_INTERVAL) return false;
        LogCountsLocked();
        m_logged = now;
        return true;
    }

    Mutex m_mutex;
    // When the last booked answer to a wrong password leaves.
    Clock::time_point m_last_answer GUARDED_BY(m_mutex);
    uint64_t m_not_logged_failed GUARDED_BY(m_mutex){0};
    uint64_t m_not_logged_unchecked GUARDED_BY(m_mutex){0};
    Clock::time_point m_logged GUARDED_BY(m_mutex);
};

FailedAuthentications g_failed_auth;

// Whether this program has the wallet component, whose commands are also
// reached through "/wallet/<name>". "-disablewallet" does not change it: the
// path is still served, and its wallet commands are then unknown methods.
bool HasWalletSupport()
{
    return g_wallet_init_interface.HasWalletSupport();
}

void JSONErrorReply(HTTPRequest* req, const UniValue& objError, const UniValue& id)
{
    int nStatus = HTTP_INTERNAL_SERVER_ERROR;
    const int code = find_value(objError, "code").get_int();
    if (code == RPC_INVALID_REQUEST) {
        nStatus = HTTP_BAD_REQUEST;
    } else if (code == RPC_METHOD_NOT_FOUND) {
        nStatus = HTTP_NOT_FOUND;
    }
    const std::string strReply = JSONRPCReply(NullUniValue, objError, id);
    req->WriteHeader("Content-Type", "application/json");
    req->WriteReply(nStatus, strReply);
}

// Checks "user:password" against the -rpcauth entries "user:salt$hash", where
// hash is the lower-case hex HMAC-SHA-256 of the password keyed with the salt.
bool multiUserAuthorized(const std::string& strUserPass)
{
    const size_t colon = strUserPass.find(':');
    if (colon == std::string::npos) return false;
    const std::string strUser = strUserPass.substr(0, colon);
    const std::string strPass = strUserPass.substr(colon + 1);

    for (const std::string& strRPCAuth : gArgs.GetArgs("-rpcauth")) {
        std::vector<std::string> vFields;
        boost::split(vFields, strRPCAuth, boost::is_any_of(":$"));
        if (vFields.size() != 3) continue; // malformed entries never match
        const std::string& strName = vFields[0];
        if (!TimingResistantEqual(strName, strUser)) continue;

        const std::string& strSalt = vFields[1];
        const std::string& strHash = vFields[2];
        unsigned char out[CHMAC_SHA256::OUTPUT_SIZE];
        CHMAC_SHA256(reinterpret_cast<const unsigned char*>(strSalt.data()), strSalt.size())
            .Write(reinterpret_cast<const unsigned char*>(strPass.data()), strPass.size())
            .Finalize(out);
        const std::string strHashFromPass = HexStr(out);
        if (TimingResistantEqual(strHashFromPass, strHash)) return true;
    }
    return false;
}

bool HTTPReq_JSONRPC(const util::Ref& context, HTTPRequest* req)
{
    // The credentials, and the requests and replies of the calls that carry
    // secrets (the wallet's; the node's that take private keys), hold
    // passphrases, private keys and seeds: every copy made of them (the
    // body, its parsed forms, the reply and the temporaries of all of them)
    // is wiped as it is freed, however the call ends. The rest of the
    // handling leaves the wipe once the request shows that it carries none,
    // so that large replies (a block explorer's) are not wiped.
    std::optional<WipeFreedBlocks> wipe{std::in_place};
    if (req->GetRequestMethod() != HTTPRequest::POST) {
        req->WriteReply(HTTP_BAD_METHOD, "JSONRPC server handles only POST requests");
        return false;
    }

    JSONRPCRequest jreq(context);
    jreq.peerAddr = req->GetPeer().ToString();
    {
        // Without credentials the caller is told at once how to give them.
        const std::pair<bool, std::string> authHeader = req->GetHeader("authorization");
        if (!authHeader.first) {
            req->WriteHeader("WWW-Authenticate", WWW_AUTH_HEADER_DATA);
            req->WriteReply(HTTP_UNAUTHORIZED);
            return false;
        }
        if (!g_failed_auth.MayCheck(FailedAuthentications::Clock::now())) {
            req->WriteReplyAfter(UNCHECKED_AUTH_DELAY, HTTP_SERVICE_UNAVAILABLE,
                                 "Too many incorrect password attempts: try again later");
            return false;
        }
        if (!RPCAuthorized(authHeader.second, jreq.authUser)) {
            // The answer waits its turn on the event thread, not on the
            // worker: a flood of wrong passwords must not take the workers
            // from callers who know theirs.
            const std::chrono::milliseconds wait =
                g_failed_auth.Failed(FailedAuthentications::Clock::now(), jreq.peerAddr);
            req->WriteHeader("WWW-Authenticate", WWW_AUTH_HEADER_DATA);
            req->WriteReplyAfter(wait, HTTP_UNAUTHORIZED);
            return false;
        }
    }

    try {
        const UniValue valRequest = JSONRPCParseBody(req->ReadBody());
        // The credentials and the body's text are gone, wiped; what is left
        // holds no secret unless the calls carry some.
        if (!tableRPC.RequestCarriesSecrets(valRequest)) wipe.reset();

        jreq.URI = req->GetURI();

        std::string strReply;
        const auto whitelist = g_rpc_whitelist.find(jreq.authUser);
        const bool user_has_whitelist = whitelist != g_rpc_whitelist.end();
        if (!user_has_whitelist && g_rpc_whitelist_default) {
            LogPrintf("RPC User %s not allowed to call any methods\n", SanitizeString(jreq.authUser));
            req->WriteReply(HTTP_FORBIDDEN);
            return false;
        }

        if (valRequest.isObject()) {
            jreq.parse(valRequest);
            if (user_has_whitelist && !whitelist->second.count(jreq.strMethod)) {
                LogPrintf("RPC User %s not allowed to call method %s\n", SanitizeString(jreq.authUser),
                          SanitizeString(jreq.strMethod));
                req->WriteReply(HTTP_FORBIDDEN);
                return false;
            }
            const UniValue result = tableRPC.execute(jreq);
            strReply = JSONRPCReply(result, NullUniValue, jreq.id);
        } else if (valRequest.isArray()) {
            // A batch: every member is checked before any runs.
            if (user_has_whitelist) {
                for (size_t reqIdx = 0; reqIdx < valRequest.size(); reqIdx++) {
                    if (!valRequest[reqIdx].isObject()) {
                        throw JSONRPCError(RPC_INVALID_REQUEST, "Invalid Request object");
                    }
                    const std::string strMethod = find_value(valRequest[reqIdx].get_obj(), "method").get_str();
                    if (!whitelist->second.count(strMethod)) {
                        LogPrintf("RPC User %s not allowed to call method %s\n", SanitizeString(jreq.authUser),
                                  SanitizeString(strMethod));
                        req->WriteReply(HTTP_FORBIDDEN);
                        return false;
                    }
                }
            }
            strReply = JSONRPCExecBatch(jreq, valRequest.get_array());
        } else {
            throw JSONRPCError(RPC_PARSE_ERROR, "Top-level object parse error");
        }

        req->WriteHeader("Content-Type", "application/json");
        req->WriteReply(HTTP_OK, strReply);
    } catch (const UniValue& objError) {
        JSONErrorReply(req, objError, jreq.id);
        return false;
    } catch (const std::exception& e) {
        JSONErrorReply(req, JSONRPCError(RPC_PARSE_ERROR, e.what()), jreq.id);
        return false;
    }
    return true;
}

}  // namespace

bool InitRPCAuthentication()
{
    g_failed_auth.Reset();
    strRPCUserColonPass.clear();
    g_rpc_whitelist.clear();
    if (gArgs.GetArg("-rpcpassword", "").empty()) {
        LogPrintf("Using random cookie authentication.\n");
        if (!GenerateAuthCookie(&strRPCUserColonPass)) return false;
    } else {
        LogPrintf("Config options rpcuser and rpcpassword will soon be deprecated. Locally-run instances may remove "
                  "rpcuser to use cookie-based auth, or may be replaced with rpcauth. Please see share/rpcauth for "
                  "rpcauth auth generation.\n");
        strRPCUserColonPass = gArgs.GetArg("-rpcuser", "") + ":" + gArgs.GetArg("-rpcpassword", "");
    }
    if (!gArgs.GetArg("-rpcauth", "").empty()) {
        LogPrintf("Using rpcauth authentication.\n");
    }

    g_rpc_whitelist_default = gArgs.GetBoolArg("-rpcwhitelistdefault", gArgs.IsArgSet("-rpcwhitelist"));
    for (const std::string& strRPCWhitelist : gArgs.GetArgs("-rpcwhitelist")) {
        const size_t pos = strRPCWhitelist.find(':');
        const std::string strUser = strRPCWhitelist.substr(0, pos);
        // Several entries for one user narrow each other down.
        const bool intersect = g_rpc_whitelist.count(strUser) > 0;
        std::set<std::string>& whitelist = g_rpc_whitelist[strUser];
        if (pos != std::string::npos) {
            const std::string strWhitelist = strRPCWhitelist.substr(pos + 1);
            std::set<std::string> new_whitelist;
            boost::split(new_whitelist, strWhitelist, boost::is_any_of(", "));
            if (intersect) {
                std::set<std::string> tmp_whitelist;
                std::set_intersection(new_whitelist.begin(), new_whitelist.end(), whitelist.begin(), whitelist.end(),
                                      std::inserter(tmp_whitelist, tmp_whitelist.end()));
                new_whitelist = std::move(tmp_whitelist);
            }
            whitelist = std::move(new_whitelist);
        }
    }
    return true;
}

bool RPCAuthorized(const std::string& strAuth, std::string& strAuthUsernameOut)
{
    if (strRPCUserColonPass.empty()) return false; // nothing configured yet: nobody is let in
    if (strAuth.compare(0, 6, "Basic ") != 0) return false;
    const std::string strUserPass64 = TrimString(strAuth.substr(6), " \f\n\r\t\v");
    const std::string strUserPass = DecodeBase64(strUserPass64);

    const size_t colon = strUserPass.find(':');
    if (colon != std::string::npos) strAuthUsernameOut = strUserPass.substr(0, colon);

    if (TimingResistantEqual(strUserPass, strRPCUserColonPass)) return true;
    return multiUserAuthorized(strUserPass);
}

HTTPRPCTimer::HTTPRPCTimer(struct event_base* eventBase, std::function<void()>& func, int64_t millis)
    : ev(eventBase, false, func)
{
    struct timeval tv;
    tv.tv_sec = millis / 1000;
    tv.tv_usec = (millis % 1000) * 1000;
    ev.trigger(&tv);
}

RPCTimerBase* HTTPRPCTimerInterface::NewTimer(std::function<void()>& func, int64_t millis)
{
    return new HTTPRPCTimer(base, func, millis);
}

bool StartHTTPRPC(const util::Ref& context)
{
    LogPrint(BCLog::RPC, "Starting HTTP RPC server\n");
    if (!InitRPCAuthentication()) return false;

    auto handle_rpc = [&context](HTTPRequest* req, const std::string&) { return HTTPReq_JSONRPC(context, req); };
    RegisterHTTPHandler("/", true, handle_rpc);
    if (HasWalletSupport()) {
        RegisterHTTPHandler("/wallet/", false, handle_rpc);
    }
    struct event_base* eventBase = EventBase();
    assert(eventBase);
    httpRPCTimerInterface = std::make_unique<HTTPRPCTimerInterface>(eventBase);
    RPCSetTimerInterface(httpRPCTimerInterface.get());
    return true;
}

void InterruptHTTPRPC()
{
    LogPrint(BCLog::RPC, "Interrupting HTTP RPC server\n");
}

void StopHTTPRPC()
{
    LogPrint(BCLog::RPC, "Stopping HTTP RPC server\n");
    g_failed_auth.LogCounts();
    UnregisterHTTPHandler("/", true);
    if (HasWalletSupport()) {
        UnregisterHTTPHandler("/wallet/", false);
    }
    if (httpRPCTimerInterface) {
        RPCUnsetTimerInterface(httpRPCTimerInterface.get());
        httpRPCTimerInterface.reset();
    }
}
