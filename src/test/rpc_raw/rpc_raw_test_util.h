// Shared ground of the raw transaction command tests: the commands in
// tableRPC on regtest, and calls with or without a node context.
//
// Thread safety: one test thread; the table and warm-up are set up once per
// process.
#ifndef QRV_TEST_RPC_RAW_RPC_RAW_TEST_UTIL_H_
#define QRV_TEST_RPC_RAW_RPC_RAW_TEST_UTIL_H_

#include <node/context.h>
#include <util/ref.h>

#include <string>

#include <univalue.h>

namespace test {
class ChainFixture;
}

namespace rpc_raw_test {

// Selects regtest, registers the raw transaction commands in tableRPC and
// ends warm-up, once per process.
void Setup();

// Calls through tableRPC. Without a fixture the context is empty, as for the
// commands that reach no node object; with one it borrows the fixture's
// chain state and memory pool the way start-up fills the node context.
class Caller
{
public:
    Caller();
    explicit Caller(test::ChainFixture& fixture);
    ~Caller();
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;

    NodeContext& Context() { return m_node; }

    // The result of `method` with `params` (a JSON array text); an error fails
    // the test.
    UniValue Call(const std::string& method, const std::string& params = "[]");
    // The error object {"code", "message"} of a call that must fail; a
    // failure of another kind comes back as -1 with its text, as dispatch
    // answers it.
    UniValue Error(const std::string& method, const std::string& params = "[]");

private:
    UniValue Run(const std::string& method, const std::string& params, UniValue& result);

    NodeContext m_node;
    util::Ref m_ref;
};

// "code: message" of an error object.
std::string ErrorText(const UniValue& error);

// A JSON string literal of `text`, for building parameter texts.
std::string Quote(const std::string& text);

}  // namespace rpc_raw_test

#endif  // QRV_TEST_RPC_RAW_RPC_RAW_TEST_UTIL_H_
