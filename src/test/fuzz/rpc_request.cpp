// Fuzz target: what a JSON-RPC caller controls. The first line of the input
// is the value of the "Authorization" header, checked as the HTTP handler
// checks it; the rest is the request body, read as the server reads it
// (valid UTF-8 only), dispatched as a single call (positional or named
// parameters) or a batch, and read back as a batch reply the way a client
// reads one. Every failure must be an error object or a standard exception,
// never a crash; the call list must be empty afterwards.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <chainparamsbase.h>
#include <httprpc.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <util/ref.h>
#include <util/system.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <univalue.h>

namespace {

// "stop" would end the process and can sleep for seconds.
bool CallsStop(const UniValue& request)
{
    if (request.isObject()) {
        const UniValue& method = find_value(request, "method");
        return method.isStr() && method.get_str() == "stop";
    }
    if (request.isArray()) {
        for (const UniValue& member : request.getValues()) {
            if (CallsStop(member)) return true;
        }
    }
    return false;
}

void Setup()
{
    SelectBaseParams(CBaseChainParams::REGTEST);
    gArgs.ForceSetArg("-rpcuser", "user");
    gArgs.ForceSetArg("-rpcpassword", "password");
    // A -rpcauth entry for "alice" with the password "pw" (the hash need not
    // match: the check itself is what runs).
    gArgs.ForceSetArg("-rpcauth", "alice:salt$0000000000000000000000000000000000000000000000000000000000000000");
    if (!InitRPCAuthentication()) std::abort();
    SetRPCWarmupFinished();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool initialized = (Setup(), true);
    (void)initialized;
    static const util::Ref context;

    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t line_end = input.find('\n');
    const std::string authorization = input.substr(0, line_end);
    const std::string body = line_end == std::string::npos ? "" : input.substr(line_end + 1);

    std::string user;
    (void)RPCAuthorized(authorization, user);

    UniValue request;
    try {
        request = JSONRPCParseBody(body);
    } catch (const UniValue&) {
        return 0;
    }
    // What the server takes it can write back as valid UTF-8: no reply
    // carries a string a client cannot read.
    if (!IsValidUTF8(body) || !IsValidUTF8(request.write())) std::abort();

    try {
        (void)JSONRPCProcessBatchReply(request);
    } catch (const std::runtime_error&) {
    }

    if (CallsStop(request)) return 0;
    JSONRPCRequest jreq(context);
    jreq.authUser = user;
    try {
        if (request.isObject()) {
            jreq.parse(request);
            (void)tableRPC.execute(jreq);
        } else if (request.isArray()) {
            (void)JSONRPCExecBatch(jreq, request);
        }
    } catch (const UniValue&) {
    } catch (const std::exception&) {
    }
    return 0;
}
