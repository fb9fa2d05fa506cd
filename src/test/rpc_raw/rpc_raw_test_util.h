// Shared ground of the raw transaction command tests: the commands in
// tableRPC on regtest, and calls with or without a node context.
//
// Thread safety: one test thread; the table and warm-up are set up once per
// process.
#ifndef QRV_TEST_RPC_RAW_RPC_RAW_TEST_UTIL_H_
#define QRV_TEST_RPC_RAW_RPC_RAW_TEST_UTIL_H_

#include <test/util/rpc_caller.h>

#include <string>

#include <univalue.h>

namespace rpc_raw_test {

// Selects regtest, registers the raw transaction commands in tableRPC and
// ends warm-up, once per process.
void Setup();

// Calls through tableRPC, the commands set up (see test::RpcCaller for the
// node context with and without a fixture).
class Caller : public test::RpcCaller
{
public:
    Caller() { Setup(); }
    explicit Caller(test::ChainFixture& fixture) : test::RpcCaller(fixture) { Setup(); }
};

using test::ErrorText;

// A JSON string literal of `text`, for building parameter texts.
std::string Quote(const std::string& text);

}  // namespace rpc_raw_test

#endif  // QRV_TEST_RPC_RAW_RPC_RAW_TEST_UTIL_H_
