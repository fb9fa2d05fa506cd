// Calls of registered commands through tableRPC, for tests of the commands
// themselves: the request goes through the table's dispatch (parameter
// checks, warm-up, help) just as the HTTP server hands it over.
//
// Thread safety: one test thread drives a caller; calls may run on other
// threads while that thread waits for them.
#ifndef QRV_TEST_UTIL_RPC_CALLER_H_
#define QRV_TEST_UTIL_RPC_CALLER_H_

#include <node/context.h>
#include <util/ref.h>

#include <string>

#include <univalue.h>

namespace test {

class ChainFixture;

// Without a fixture the node context is empty, as for the commands that reach
// no node object; with one it borrows the fixture's chain state and memory
// pool the way start-up fills it for the RPC server. Registering the commands
// and ending warm-up are the test's to do.
class RpcCaller
{
public:
    RpcCaller();
    explicit RpcCaller(ChainFixture& fixture);
    ~RpcCaller();
    RpcCaller(const RpcCaller&) = delete;
    RpcCaller& operator=(const RpcCaller&) = delete;

    NodeContext& Context() { return m_node; }

    // The result of `method` with the parameters `params` (a JSON array
    // text); an error fails the test.
    UniValue Call(const std::string& method, const std::string& params = "[]");
    // The error object {"code", "message"} of a call that must fail; a call
    // that succeeds fails the test (and gives code 0). A failure of another
    // kind than a JSON-RPC error comes back as -1 with its text, as the
    // dispatcher answers it.
    UniValue Error(const std::string& method, const std::string& params = "[]");

private:
    // Null when the call succeeded.
    UniValue Run(const std::string& method, const std::string& params, UniValue& result);

    NodeContext m_node;
    util::Ref m_ref;
};

// "code: message" of an error object, for comparisons that print well.
std::string ErrorText(const UniValue& error);

}  // namespace test

#endif  // QRV_TEST_UTIL_RPC_CALLER_H_
