#include <test/rpc_chain/rpc_chain_test_util.h>

#include <random.h>
#include <rpc/blockchain.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <tinyformat.h>
#include <txmempool.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <mutex>
#include <unistd.h>

namespace rpc_chain_test {

namespace {

void RegisterOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterBlockchainRPCCommands(tableRPC);
        SetRPCWarmupFinished();
    });
}

}  // namespace

RpcNode::RpcNode(test::ChainFixture& fixture)
{
    RegisterOnce();
    // The fixture owns its pool; the context only borrows it (see ~RpcNode).
    m_node.mempool.reset(&fixture.Mempool());
    m_node.chainman = &g_chainman;
    m_ref.Set(m_node);
}

RpcNode::~RpcNode() { static_cast<void>(m_node.mempool.release()); }

UniValue RpcNode::Run(const std::string& method, const std::string& params, UniValue& result)
{
    JSONRPCRequest request(m_ref);
    request.strMethod = method;
    if (!request.params.read(params)) {
        ADD_FAILURE() << "parameters of " << method << " are not JSON: " << params;
        return NullUniValue;
    }
    try {
        result = tableRPC.execute(request);
        return NullUniValue;
    } catch (const UniValue& error) {
        return error;
    } catch (const std::exception& e) {
        return JSONRPCError(RPC_MISC_ERROR, e.what());
    }
}

UniValue RpcNode::Call(const std::string& method, const std::string& params)
{
    UniValue result;
    const UniValue error = Run(method, params, result);
    if (!error.isNull()) ADD_FAILURE() << method << " " << params << " failed: " << ErrorText(error);
    return result;
}

UniValue RpcNode::Error(const std::string& method, const std::string& params)
{
    UniValue result;
    const UniValue error = Run(method, params, result);
    if (error.isNull()) ADD_FAILURE() << method << " " << params << " succeeded: " << result.write();
    return error;
}

test::ChainFixture::Options BeforeActivation()
{
    struct Template {
        fs::path dir;
        Template()
        {
            dir = fs::temp_directory_path() / strprintf("qrv_rpc_chain_template_%d_%s", getpid(),
                                                        GetRandHash().ToString().substr(0, 12));
            test::ChainFixture::Options options;
            options.check_block_index = false;
            test::ChainFixture f(options);
            f.MineUntilActivation();
            f.SaveDataDir(dir);
        }
        ~Template()
        {
            boost::system::error_code ec;
            fs::remove_all(dir, ec);
        }
    };
    static Template t;
    test::ChainFixture::Options options;
    options.copy_from = t.dir;
    // The tree check is quadratic in the chain's length and adds nothing to
    // what these tests look at.
    options.check_block_index = false;
    return options;
}

std::string ErrorText(const UniValue& error)
{
    if (!error.isObject()) return error.write();
    return strprintf("%d: %s", error["code"].isNum() ? error["code"].get_int() : 0,
                     error["message"].isStr() ? error["message"].get_str() : error.write());
}

}  // namespace rpc_chain_test
