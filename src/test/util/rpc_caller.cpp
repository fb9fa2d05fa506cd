/*
 * Turns a method name and JSON text into a request, runs it through tableRPC and gives the outcome
 * back as a value instead of an exception. Call and Error share Run and differ in which outcome
 * they report as a test failure. They report it without ending the test, so the caller still gets
 * a value.
 */
#include <test/util/rpc_caller.h>

#include <rpc/protocol.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <test/util/chain_fixture.h>
#include <tinyformat.h>
#include <txmempool.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <exception>

namespace test {

RpcCaller::RpcCaller() = default;

RpcCaller::RpcCaller(ChainFixture& fixture)
{
    // The fixture owns its pool; the context only borrows it (see ~RpcCaller).
    m_node.mempool.reset(&fixture.Mempool());
    m_node.chainman = &g_chainman;
    m_ref.Set(m_node);
}

// release() gives the pointer up without deleting it; otherwise the pool would be freed here and
// again by the fixture.
RpcCaller::~RpcCaller() { static_cast<void>(m_node.mempool.release()); }

UniValue RpcCaller::Run(const std::string& method, const std::string& params, UniValue& result)
{
    JSONRPCRequest request(m_ref);
    request.strMethod = method;
    if (!request.params.read(params)) {
        ADD_FAILURE() << "parameters of " << method << " are not JSON: " << params;
        // Null also stands for success, so after bad JSON Error adds a second failure.
        return NullUniValue;
    }
    try {
        result = tableRPC.execute(request);
        return NullUniValue;
    } catch (const UniValue& error) {
        // Thrown JSON-RPC errors are plain UniValue objects, not std::exception, so they need
        // their own handler.
        return error;
    } catch (const std::exception& e) {
        return JSONRPCError(RPC_MISC_ERROR, e.what());
    }
}

UniValue RpcCaller::Call(const std::string& method, const std::string& params)
{
    UniValue result;
    const UniValue error = Run(method, params, result);
    if (!error.isNull()) ADD_FAILURE() << method << " " << params << " failed: " << ErrorText(error);
    return result;
}

UniValue RpcCaller::Error(const std::string& method, const std::string& params)
{
    UniValue result;
    const UniValue error = Run(method, params, result);
    if (error.isNull()) {
        ADD_FAILURE() << method << " " << params << " succeeded: " << result.write();
        return JSONRPCError(0, "");
    }
    return error;
}

std::string ErrorText(const UniValue& error)
{
    if (!error.isObject()) return error.write();
    return strprintf("%d: %s", error["code"].isNum() ? error["code"].get_int() : 0,
                     error["message"].isStr() ? error["message"].get_str() : error.write());
}

}  // namespace test
