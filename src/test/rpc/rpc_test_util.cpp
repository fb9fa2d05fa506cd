/*
 * Builds a handful of commands that echo, sleep, throw, block or free memory, puts them in
 * tableRPC and runs requests through it. Setup that lasts for the process sits behind once_flags,
 * so tests can call it repeatedly and in whatever order they run. The blocking command and the
 * gate functions share one static Gate under its mutex: close it, start the calls on other
 * threads, wait until enough have entered, then open it. Execute parses the parameters, runs the
 * command and splits the outcome into a result or an error object.
 */
#include <test/rpc/rpc_test_util.h>

#include <chainparams.h>
#include <chainparamsbase.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <rpc/util.h>
#include <support/wipefreed.h>
#include <test/util/timeout.h>
#include <util/ref.h>
#include <util/system.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace rpc_test {

namespace {

// The main network for addresses and ports; death tests in a fresh process.
class RpcEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // Address coding depends on the selected chain, so this has to run before a test body. The
        // child of a threadsafe death test starts from main() and passes through here again.
        SelectParams(CBaseChainParams::MAIN);
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

::testing::Environment* const rpc_environment = ::testing::AddGlobalTestEnvironment(new RpcEnvironment);

// The names must equal the lists given for "echo" and "echojson" in RegisterTestCommands, in the
// same order, because a command entry compares its list with the description.
std::vector<RPCArg> EchoArgs()
{
    std::vector<RPCArg> args;
    for (int i = 0; i < 10; ++i) {
        args.emplace_back("arg" + std::to_string(i), RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, "");
    }
    return args;
}

UniValue EchoBody(const RPCHelpMan&, const JSONRPCRequest& request)
{
    return request.params;
}

RPCHelpMan echo()
{
    return RPCHelpMan{"echo", "\nReturns its arguments.\n", EchoArgs(), RPCResult{RPCResult::Type::NONE, "", ""},
                      RPCExamples{""}, EchoBody};
}

RPCHelpMan echojson()
{
    return RPCHelpMan{"echojson", "\nReturns its arguments, parsed as JSON by clients.\n", EchoArgs(),
                      RPCResult{RPCResult::Type::NONE, "", ""}, RPCExamples{""}, EchoBody};
}

RPCHelpMan sleepms()
{
    return RPCHelpMan{"sleepms",
                      "\nSleeps.\n",
                      {{"ms", RPCArg::Type::NUM, RPCArg::Optional::NO, "milliseconds"}},
                      RPCResult{RPCResult::Type::NONE, "", ""},
                      RPCExamples{""},
                      [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
                          // The argument is required, so a request without it gets the help text
                          // and does not reach params[0].
                          std::this_thread::sleep_for(std::chrono::milliseconds{request.params[0].get_int()});
                          return NullUniValue;
                      }};
}

RPCHelpMan failstd()
{
    return RPCHelpMan{"failstd", "\nFails.\n", {}, RPCResult{RPCResult::Type::NONE, "", ""}, RPCExamples{""},
                      [](const RPCHelpMan&, const JSONRPCRequest&) -> UniValue {
                          throw std::runtime_error("failstd failed");
                      }};
}

RPCHelpMan failrpc()
{
    return RPCHelpMan{"failrpc", "\nFails.\n", {}, RPCResult{RPCResult::Type::NONE, "", ""}, RPCExamples{""},
                      [](const RPCHelpMan&, const JSONRPCRequest&) -> UniValue {
                          throw JSONRPCError(RPC_INVALID_PARAMETER, "failrpc failed");
                      }};
}

// Frees one block of its own; how many blocks its thread wiped meanwhile.
int WipedWhileFreeingOne()
{
    // The difference of two readings leaves out blocks the thread wiped earlier: 7 before and 8
    // after gives 1.
    const unsigned long long before = WipeFreedBlocks::TEST_WipedBlocks();
    {
        // 64 characters do not fit a string's inline buffer, so this takes a heap block. The inner
        // scope ends before the second reading, which puts the free between the two.
        std::string block(64, 's');
        // Makes the compiler assume the bytes are read, so it cannot drop the string together with
        // its allocation.
        __asm__ __volatile__("" : : "r"(block.data()) : "memory");
    }
    return static_cast<int>(WipeFreedBlocks::TEST_WipedBlocks() - before);
}

RPCHelpMan freeone()
{
    return RPCHelpMan{"freeone", "\nFrees a block.\n", {}, RPCResult{RPCResult::Type::NUM, "", ""}, RPCExamples{""},
                      [](const RPCHelpMan&, const JSONRPCRequest&) -> UniValue { return WipedWhileFreeingOne(); }};
}

// The mutex guards both values. One condition variable serves two kinds of waiter, calls waiting
// for `open` and tests waiting for `entered`, hence notify_all and not notify_one.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    // Starts open, so "gatewait" returns at once unless a test has closed the gate.
    bool open{true};
    int entered{0};
};

Gate& TheGate()
{
    static Gate gate;
    return gate;
}

RPCHelpMan gatewait()
{
    return RPCHelpMan{"gatewait", "\nWaits for the gate.\n", {}, RPCResult{RPCResult::Type::NONE, "", ""},
                      RPCExamples{""}, [](const RPCHelpMan&, const JSONRPCRequest&) -> UniValue {
                          Gate& gate = TheGate();
                          std::unique_lock<std::mutex> lock(gate.mutex);
                          // Counted and announced before the wait, which releases the mutex, so
                          // WaitForGateCalls can see this call while it is blocked. The result is
                          // null whether the gate opened or the time ran out.
                          ++gate.entered;
                          gate.cv.notify_all();
                          gate.cv.wait_for(lock, test::Scaled(std::chrono::seconds{20}), [&] { return gate.open; });
                          return NullUniValue;
                      }};
}

}  // namespace

void CloseGate()
{
    Gate& gate = TheGate();
    std::lock_guard<std::mutex> lock(gate.mutex);
    gate.open = false;
    // Restarts the count, so close the gate before starting the calls; one that entered earlier
    // would no longer be counted.
    gate.entered = 0;
}

void OpenGate()
{
    Gate& gate = TheGate();
    std::lock_guard<std::mutex> lock(gate.mutex);
    gate.open = true;
    gate.cv.notify_all();
}

bool WaitForGateCalls(int calls, std::chrono::milliseconds timeout)
{
    Gate& gate = TheGate();
    std::unique_lock<std::mutex> lock(gate.mutex);
    // Gives the predicate's final value: false when time runs out with too few calls. With `calls`
    // 2, a third entry does no harm.
    return gate.cv.wait_for(lock, test::Scaled(timeout), [&] { return gate.entered >= calls; });
}

const util::Ref& EmptyContext()
{
    static const util::Ref context;
    return context;
}

void SetArgs(const std::vector<std::string>& args)
{
    static std::once_flag registered;
    std::call_once(registered, [] {
        for (const char* name : {"-datadir=<dir>", "-deprecatedrpc=<method>", "-rpcserialversion=<n>",
                                 "-rpccookiefile=<loc>", "-rpcuser=<user>", "-rpcpassword=<pw>", "-rpcauth=<userpw>",
                                 "-rpcwhitelist=<whitelist>", "-rpcwhitelistdefault", "-rpcallowip=<ip>",
                                 "-rpcbind=<addr>", "-rpcport=<port>", "-rpcthreads=<n>", "-rpcworkqueue=<n>",
                                 "-rpcservertimeout=<n>"}) {
            gArgs.AddArg(name, "", ArgsManager::ALLOW_ANY, OptionsCategory::OPTIONS);
        }
    });
    // The first element stands for the program name, which parsing skips. The other pointers refer
    // to the strings in `args`, which outlive the call.
    std::vector<const char*> argv{"test_rpc"};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    std::string error;
    // ASSERT_TRUE leaves just this function: after a parse failure the cache is not cleared and
    // the calling test goes on.
    ASSERT_TRUE(gArgs.ParseParameters(static_cast<int>(argv.size()), argv.data(), error)) << error;
    ClearDatadirCache();
}

void FinishWarmup()
{
    static std::once_flag finished;
    std::call_once(finished, [] { SetRPCWarmupFinished(); });
}

void RegisterTestCommands()
{
    static std::once_flag registered;
    std::call_once(registered, [] {
        // Static because the table is handed pointers to these entries, which must outlive this
        // call.
        static const CRPCCommand commands[] = {
            {"hidden", "echo", &echo, {"arg0", "arg1", "arg2", "arg3", "arg4", "arg5", "arg6", "arg7", "arg8", "arg9"}},
            {"hidden", "echojson", &echojson,
             {"arg0", "arg1", "arg2", "arg3", "arg4", "arg5", "arg6", "arg7", "arg8", "arg9"}},
            {"hidden", "sleepms", &sleepms, {"ms"}},
            {"hidden", "failstd", &failstd, {}},
            {"hidden", "failrpc", &failrpc, {}},
            {"hidden", "gatewait", &gatewait, {}},
            {"hidden", "freeone", &freeone, {}},
            // Made of its parts, as the wallet's entries are.
            {"hidden", "freeone_secret",
             [](const JSONRPCRequest&, UniValue& result, bool) {
                 result = WipedWhileFreeingOne();
                 return true;
             },
             {}, 2001},
        };
        // Bound by reference, so that &command is the address of the array element and not of a
        // copy that ends with the iteration.
        for (const CRPCCommand& command : commands) {
            tableRPC.appendCommand(command.name, &command);
        }
    });
}

UniValue Json(const std::string& json)
{
    UniValue value;
    // A non-fatal failure: the caller still receives a value and runs on with it.
    if (!value.read(json)) ADD_FAILURE() << "not JSON: " << json;
    return value;
}

UniValue Execute(const std::string& method, const std::string& params, UniValue* error)
{
    JSONRPCRequest request(EmptyContext());
    request.strMethod = method;
    request.params = Json(params);
    try {
        return tableRPC.execute(request);
    } catch (const UniValue& e) {
        // *error is written only on failure, so pass a fresh value. A command may return null
        // itself, so tell failure by *error and not by the null result.
        if (error) {
            *error = e;
        } else {
            ADD_FAILURE() << method << " failed: " << e.write();
        }
    }
    return NullUniValue;
}

TempDir::TempDir()
{
    m_path = fs::temp_directory_path() / fs::unique_path("qrv_rpc_%%%%-%%%%-%%%%");
    fs::create_directories(m_path);
    // canonical() needs an existing path, so the directory is created first. It resolves symbolic
    // links, which makes later comparisons with resolved paths hold.
    m_path = fs::canonical(m_path);
}

TempDir::~TempDir()
{
    // With an error code remove_all does not throw for a file system error, which a destructor
    // must not let out.
    boost::system::error_code bec;
    fs::remove_all(m_path, bec);
}

}  // namespace rpc_test
