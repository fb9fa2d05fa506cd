// Shared ground of the utility, network and mining command tests: a command
// table of their own holding those commands, and calls through it with or
// without a node context, answered as the dispatcher answers them.
//
// Thread safety: the table is built once per process; calls may run on any
// thread.
#ifndef QRV_TEST_RPC_MISC_RPC_MISC_TEST_UTIL_H_
#define QRV_TEST_RPC_MISC_RPC_MISC_TEST_UTIL_H_

#include <util/ref.h>

#include <string>

#include <univalue.h>

namespace rpc_misc_test {

// The outcome of one call: the result, or the error object {"code",
// "message"} when `error` is not null.
struct Outcome {
    UniValue result;
    UniValue error;  // null on success

    bool ok() const { return error.isNull(); }
    int code() const { return error.isNull() ? 0 : error["code"].get_int(); }
    std::string message() const { return error.isNull() ? "" : error["message"].get_str(); }
};

// Runs `method` of the utility, network and mining command sets with
// `params` (a JSON array or object text) and the request context `context`.
// Warm-up is over for the process.
Outcome Call(const util::Ref& context, const std::string& method, const std::string& params = "[]");

// A context that holds no node.
const util::Ref& NoNode();

// Parses a JSON text the test writes; fails the test when it is not JSON.
UniValue Json(const std::string& json);

}  // namespace rpc_misc_test

#endif  // QRV_TEST_RPC_MISC_RPC_MISC_TEST_UTIL_H_
