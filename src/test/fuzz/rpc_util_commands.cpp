// Fuzz target: the utility commands on arguments a caller chooses. The first
// input line names the command, the rest is its parameter list as JSON (an
// array or an object of named arguments). Every outcome must be a result or
// a JSON-RPC error; a crash, a hang or a sanitizer report is a bug.
//
// Derivation ranges are capped so that one input stays fast: the command
// admits a million positions per call by design.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <chainparams.h>
#include <chainparamsbase.h>
#include <key.h>
#include <logging.h>
#include <pubkey.h>
#include <rpc/misc.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <test/fuzz/fuzz_util.h>
#include <util/ref.h>
#include <util/time.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <set>
#include <string>

#include <univalue.h>

namespace {

const CRPCTable* g_table = nullptr;

// The commands that touch nothing outside the process's own settings.
const std::set<std::string> FUZZED{
    "validateaddress", "createmultisig", "deriveaddresses", "getdescriptorinfo", "verifymessage",
    "signmessagewithprivkey", "getmemoryinfo", "logging", "getindexinfo", "setmocktime", "echo", "echojson",
};

// A range whose span stays within `limit` positions (or no range at all).
bool SmallRange(const UniValue& range, int64_t limit)
{
    if (range.isNum()) return range.get_int64() <= limit;
    if (range.isArray() && range.size() == 2 && range[0].isNum() && range[1].isNum()) {
        return range[1].get_int64() - range[0].get_int64() <= limit;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartKeysOnRegtest();
    auto* table = new CRPCTable;
    RegisterMiscRPCCommands(*table);
    SetRPCWarmupFinished();
    g_table = table;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    if (newline == std::string::npos) return 0;
    const std::string method = input.substr(0, newline);
    if (!FUZZED.count(method)) return 0;

    UniValue params;
    if (!params.read(input.substr(newline + 1)) || (!params.isArray() && !params.isObject())) return 0;
    try {
        if (method == "deriveaddresses") {
            const UniValue& range = params.isArray() ? (params.size() > 1 ? params[1] : NullUniValue) : params["range"];
            if (!SmallRange(range, 100)) return 0;
        }
    } catch (const std::exception&) {
        return 0;  // a number beyond 64 bits: the command refuses it itself
    }

    const util::Ref context;
    JSONRPCRequest request(context);
    request.strMethod = method;
    request.params = params;
    try {
        (void)g_table->execute(request);
    } catch (const UniValue&) {
    }
    // Leave the process as it was for the next input.
    SetMockTime(0);
    LogInstance().DisableCategory(BCLog::ALL);
    return 0;
}
