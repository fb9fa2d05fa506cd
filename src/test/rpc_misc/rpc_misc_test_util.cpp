/*
 * Sends a command through a private table as the server would: the JSON text is parsed, the
 * command executed, and its result or thrown error put into one Outcome, so tests compare codes
 * instead of catching exceptions.
 */
#include <test/rpc_misc/rpc_misc_test_util.h>

#include <rpc/mining.h>
#include <rpc/misc.h>
#include <rpc/net.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <rpc/server.h>

#include <gtest/gtest.h>

#include <exception>

namespace rpc_misc_test {

static const CRPCTable& Table()
{
    // Built on first use and never deleted, so the registered commands stay reachable until the
    // process ends.
    static const CRPCTable* table = [] {
        auto* t = new CRPCTable;
        RegisterMiningRPCCommands(*t);
        RegisterMiscRPCCommands(*t);
        RegisterNetRPCCommands(*t);
        // While warm-up lasts, execute refuses every command.
        SetRPCWarmupFinished();
        return t;
    }();
    return *table;
}

const util::Ref& NoNode()
{
    static const util::Ref empty;
    return empty;
}

UniValue Json(const std::string& json)
{
    UniValue value;
    EXPECT_TRUE(value.read(json)) << json;
    return value;
}

Outcome Call(const util::Ref& context, const std::string& method, const std::string& params)
{
    JSONRPCRequest request(context);
    request.strMethod = method;
    request.params = Json(params);
    Outcome out;
    try {
        out.result = Table().execute(request);
    } catch (const UniValue& error) {
        out.error = error;
    } catch (const std::exception& e) {
        // What the JSON-RPC layer makes of any other exception.
        out.error = JSONRPCError(RPC_MISC_ERROR, e.what());
    }
    return out;
}

}  // namespace rpc_misc_test
