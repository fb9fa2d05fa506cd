// JSON-RPC over the HTTP server: the handler of "/" that authenticates the
// caller (HTTP Basic with -rpcuser/-rpcpassword, the cookie, or -rpcauth
// entries), applies the per-user method whitelists and runs single calls and
// batches through the command table; and the timer factory that runs RPC
// timers on the HTTP event thread.
//
// Thread safety: the credentials and whitelists are written only by
// InitRPCAuthentication, before the handlers are registered, and read
// without a lock by every worker thread.
#ifndef QRV_HTTPRPC_H_
#define QRV_HTTPRPC_H_

#include <httpserver.h>
#include <rpc/server.h>

#include <cstdint>
#include <functional>
#include <string>

namespace util {
class Ref;
}  // namespace util

// Reads the credentials and whitelists (writing the cookie when no password
// is set), registers the handlers and installs the timer factory. False when
// the cookie cannot be written. `context` must outlive the server.
bool StartHTTPRPC(const util::Ref& context);
void InterruptHTTPRPC();
// Unregisters the handlers and uninstalls the timer factory.
void StopHTTPRPC();

// Fills the credentials and whitelists from the options; false only when the
// cookie cannot be written.
bool InitRPCAuthentication();
// Whether the value of an "Authorization" header carries valid credentials.
// `strAuthUsernameOut` receives the user name whenever the decoded
// credentials hold a colon, accepted or not.
bool RPCAuthorized(const std::string& strAuth, std::string& strAuthUsernameOut);

// A timer on the HTTP event thread; destroying it cancels it.
class HTTPRPCTimer : public RPCTimerBase
{
public:
    HTTPRPCTimer(struct event_base* eventBase, std::function<void()>& func, int64_t millis);

private:
    HTTPEvent ev;
};

// The timer factory of the HTTP server ("HTTP").
class HTTPRPCTimerInterface : public RPCTimerInterface
{
public:
    explicit HTTPRPCTimerInterface(struct event_base* _base) : base(_base) {}
    const char* Name() override { return "HTTP"; }
    RPCTimerBase* NewTimer(std::function<void()>& func, int64_t millis) override;

private:
    struct event_base* base;
};

#endif  // QRV_HTTPRPC_H_
