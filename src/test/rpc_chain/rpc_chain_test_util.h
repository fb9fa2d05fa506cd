// Shared ground of the blockchain command tests: a node context over a chain
// fixture, calls of the registered commands through the command table, and
// the chain that stands one block before the extension block's activation.
//
// Thread safety: one test thread drives a RpcNode; calls may run on other
// threads while that thread waits for them.
#ifndef QRV_TEST_RPC_CHAIN_RPC_CHAIN_TEST_UTIL_H_
#define QRV_TEST_RPC_CHAIN_RPC_CHAIN_TEST_UTIL_H_

#include <fs.h>
#include <node/context.h>
#include <txmempool.h>
#include <test/util/chain_fixture.h>
#include <util/ref.h>

#include <string>

#include <univalue.h>

namespace rpc_chain_test {

// A node context that reaches the fixture's chain state and memory pool, the
// way start-up fills it for the RPC server. The blockchain commands are
// registered in tableRPC and warm-up is over.
class RpcNode
{
public:
    explicit RpcNode(test::ChainFixture& fixture);
    ~RpcNode();
    RpcNode(const RpcNode&) = delete;
    RpcNode& operator=(const RpcNode&) = delete;

    NodeContext& Context() { return m_node; }

    // The result of `method` with the parameters `params` (a JSON array
    // text). A JSON-RPC error fails the test; a failure of another kind is
    // reported as the code -1 and its text, as the dispatcher answers it.
    UniValue Call(const std::string& method, const std::string& params = "[]");
    // The error object {"code", "message"} of a call that must fail; a call
    // that succeeds fails the test.
    UniValue Error(const std::string& method, const std::string& params = "[]");

private:
    // Null when the call succeeded.
    UniValue Run(const std::string& method, const std::string& params, UniValue& result);

    NodeContext m_node;
    util::Ref m_ref;
};

// Options of a fixture that starts at height 431 on regtest, so that its
// next block is the first to carry an extension block. The chain is mined
// once per process and copied.
test::ChainFixture::Options BeforeActivation();

// "code: message" of an error object, for comparisons that print well.
std::string ErrorText(const UniValue& error);

}  // namespace rpc_chain_test

#endif  // QRV_TEST_RPC_CHAIN_RPC_CHAIN_TEST_UTIL_H_
