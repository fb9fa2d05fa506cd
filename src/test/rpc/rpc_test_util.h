// Shared ground of the RPC tests: the options the RPC code reads, a few test
// commands registered once in tableRPC, the end of warm-up, and requests.
//
// The command table and the warm-up state are process-wide and never reset,
// so tests that need them fresh (warm-up, the server's start and stop) run
// their bodies in a child process (a death test in the "threadsafe" style,
// which starts the test binary afresh).
#ifndef QRV_TEST_RPC_RPC_TEST_UTIL_H_
#define QRV_TEST_RPC_RPC_TEST_UTIL_H_

#include <fs.h>
#include <rpc/request.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <univalue.h>

namespace rpc_test {

// An empty context for requests that reach no node object.
const util::Ref& EmptyContext();

// Replaces the command line of gArgs with `args` (the RPC, HTTP and data
// directory options are registered on first use) and forgets the cached data
// directory.
void SetArgs(const std::vector<std::string>& args);

// Ends warm-up once for the process.
void FinishWarmup();

// Registers, once, the test commands of category "hidden" in tableRPC:
//   "echo" and "echojson" (arg0 .. arg9): return their parameters;
//   "sleepms" (ms): sleeps that long, returns null;
//   "failstd": throws std::runtime_error("failstd failed");
//   "failrpc": throws JSONRPCError(RPC_INVALID_PARAMETER, "failrpc failed");
//   "gatewait": waits until the gate opens (at most 20 seconds, scaled by the
//   timeout factor), returns null;
//   "freeone": frees one block, returns how many blocks its thread wiped
//   meanwhile (1 inside the wipe of freed memory, 0 outside it);
//   "freeone_secret": the same, as an entry made of its parts (as the
//   wallet's are), which carries secrets.
void RegisterTestCommands();

// The gate of "gatewait". Close it, let calls enter, open it.
void CloseGate();
void OpenGate();
// Waits (at most `timeout`, scaled by the timeout factor) until `calls`
// calls have entered "gatewait" since the gate was closed.
bool WaitForGateCalls(int calls, std::chrono::milliseconds timeout = std::chrono::seconds{20});

// Parses `json`, a JSON text the test writes; fails the test when it is not.
UniValue Json(const std::string& json);

// Runs tableRPC.execute for `method` with `params` (JSON text); returns the
// result, or the thrown error object in *error.
UniValue Execute(const std::string& method, const std::string& params, UniValue* error = nullptr);

// A fresh temporary directory, removed when the object goes.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

}  // namespace rpc_test

#endif  // QRV_TEST_RPC_RPC_TEST_UTIL_H_
