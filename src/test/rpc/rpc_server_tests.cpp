// The command table: dispatch, named arguments, several entries under one
// name, warm-up, the server's start, interrupt and stop, the built-in
// commands, the help listing, batches and the RPC timers.
#include <rpc/server.h>

#include <rpc/protocol.h>
#include <rpc/request.h>
#include <rpc/util.h>
#include <shutdown.h>
#include <support/wipefreed.h>
#include <test/rpc/rpc_test_util.h>
#include <test/util/timeout.h>
#include <util/check.h>
#include <util/process.h>
#include <util/system.h>
#include <util/time.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using rpc_test::Execute;
using rpc_test::Json;

// Entries that return what they received, under argument-name lists of the
// shapes the tests need.
bool ReturnParams(const JSONRPCRequest& request, UniValue& result, bool)
{
    result = request.params;
    return true;
}

// Two entries under "test_multi"; each either declines, handles (returning
// whether it was told it is the last handler) or throws, as set here.
enum class Behaviour { DECLINE, HANDLE, THROW };
std::atomic<Behaviour> g_first{Behaviour::DECLINE};
std::atomic<Behaviour> g_second{Behaviour::HANDLE};
std::atomic<int> g_first_calls{0};
std::atomic<int> g_second_calls{0};

bool MultiEntry(Behaviour behaviour, std::atomic<int>& calls, UniValue& result, bool last_handler)
{
    ++calls;
    switch (behaviour) {
    case Behaviour::DECLINE:
        return false;
    case Behaviour::HANDLE:
        result = last_handler;
        return true;
    case Behaviour::THROW:
        throw JSONRPCError(RPC_INVALID_PARAMETER, "entry refused");
    }
    return false;
}

const CRPCCommand g_named_abc{"test", "test_named_abc", ReturnParams, {"a", "b", "c"}, 1001};
const CRPCCommand g_named_alias{"test", "test_named_alias", ReturnParams, {"blockhash", "verbosity|verbose"}, 1002};
const CRPCCommand g_named_a{"test", "test_named_a", ReturnParams, {"a"}, 1003};
const CRPCCommand g_multi_first{"test", "test_multi",
                                [](const JSONRPCRequest&, UniValue& result, bool last) {
                                    return MultiEntry(g_first, g_first_calls, result, last);
                                },
                                {"x"}, 1004};
const CRPCCommand g_multi_second{"test", "test_multi",
                                 [](const JSONRPCRequest&, UniValue& result, bool last) {
                                     return MultiEntry(g_second, g_second_calls, result, last);
                                 },
                                 {"y"}, 1005};
const CRPCCommand g_removable{"test", "test_removable", ReturnParams, {}, 1006};

class RpcServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static std::once_flag registered;
        std::call_once(registered, [] {
            for (const CRPCCommand* command :
                 {&g_named_abc, &g_named_alias, &g_named_a, &g_multi_first, &g_multi_second, &g_removable}) {
                tableRPC.appendCommand(command->name, command);
            }
        });
        rpc_test::RegisterTestCommands();
        rpc_test::FinishWarmup();
    }
};

TEST_F(RpcServerTest, NamedArgumentsMoveToTheirPositions)
{
    const struct {
        std::string method;
        std::string params;
        std::string expected; // the positional params, or the -8 message
    } cases[] = {
        {"test_named_abc", R"({"b": 2})", "[null,2]"},
        {"test_named_abc", R"({"c": 3})", "[null,null,3]"},
        {"test_named_abc", R"({"a": 1})", "[1]"},
        {"test_named_abc", R"({"a": 1, "c": 3})", "[1,null,3]"},
        {"test_named_abc", R"({})", "[]"},
        {"test_named_abc", R"({"a": 1, "x": 2})", "Unknown named parameter x"},
        {"test_named_alias", R"({"blockhash": "h", "verbose": 1})", R"(["h",1])"},
        {"test_named_alias", R"({"blockhash": "h", "verbosity": 2})", R"(["h",2])"},
        // The first alternative present is taken; the other is left over.
        {"test_named_alias", R"({"blockhash": "h", "verbosity": 2, "verbose": 1})", "Unknown named parameter verbose"},
        // A later duplicate replaces the earlier value.
        {"test_named_a", R"({"a": 1, "a": 2})", "[2]"},
        // Positional parameters pass unchanged, whatever the names say.
        {"test_named_a", R"([1, 2, 3])", "[1,2,3]"},
        {"uptime", R"({"x": 1})", "Unknown named parameter x"},
    };
    for (const auto& c : cases) {
        UniValue error;
        const UniValue result = Execute(c.method, c.params, &error);
        if (error.isNull()) {
            EXPECT_EQ(result.write(), c.expected) << c.params;
        } else {
            EXPECT_EQ(error["code"].get_int(), RPC_INVALID_PARAMETER) << c.params;
            EXPECT_EQ(error["message"].get_str(), c.expected) << c.params;
        }
    }
    // A command without arguments reached with named params {} sees [].
    EXPECT_TRUE(Execute("uptime", "{}").isNum());
}

TEST_F(RpcServerTest, EntriesUnderOneNameTryInTurn)
{
    const struct {
        Behaviour first, second;
        int first_calls, second_calls;
        std::string outcome; // the result, or the error code
    } cases[] = {
        // The second runs as the last handler when the first declines.
        {Behaviour::DECLINE, Behaviour::HANDLE, 1, 1, "true"},
        // The first handles the call while another entry follows.
        {Behaviour::HANDLE, Behaviour::HANDLE, 1, 0, "false"},
        // Nobody handles the call.
        {Behaviour::DECLINE, Behaviour::DECLINE, 1, 1, "-32601"},
        // An error ends the call: the second entry is not tried.
        {Behaviour::THROW, Behaviour::HANDLE, 1, 0, "-8"},
    };
    for (const auto& c : cases) {
        g_first = c.first;
        g_second = c.second;
        g_first_calls = 0;
        g_second_calls = 0;
        UniValue error;
        const UniValue result = Execute("test_multi", "[]", &error);
        EXPECT_EQ(error.isNull() ? result.write() : std::to_string(error["code"].get_int()), c.outcome);
        EXPECT_EQ(g_first_calls, c.first_calls);
        EXPECT_EQ(g_second_calls, c.second_calls);
    }
    // Named arguments are checked against each entry's own names: {"x"}
    // suits the first entry only.
    g_first = Behaviour::DECLINE;
    g_second = Behaviour::HANDLE;
    UniValue error;
    Execute("test_multi", R"({"x": 1})", &error);
    EXPECT_EQ(error["message"].get_str(), "Unknown named parameter x");
}

TEST_F(RpcServerTest, RemoveCommandLeavesTheName)
{
    const CRPCCommand unlisted{"test", "test_removable", ReturnParams, {}, 1007};
    EXPECT_FALSE(tableRPC.removeCommand("test_removable", &unlisted));
    EXPECT_FALSE(tableRPC.removeCommand("no_such_name", &g_removable));
    EXPECT_EQ(Execute("test_removable", "[5]").write(), "[5]");

    EXPECT_TRUE(tableRPC.removeCommand("test_removable", &g_removable));
    EXPECT_FALSE(tableRPC.removeCommand("test_removable", &g_removable));
    const std::vector<std::string> names = tableRPC.listCommands();
    EXPECT_NE(std::find(names.begin(), names.end(), "test_removable"), names.end());
    UniValue error;
    Execute("test_removable", "[]", &error);
    EXPECT_EQ(error.write(), R"({"code":-32601,"message":"Method not found"})");
    // The help listing skips a name without entries.
    EXPECT_EQ(tableRPC.help("test_removable", JSONRPCRequest(rpc_test::EmptyContext())),
              "help: unknown command: test_removable");
}

TEST_F(RpcServerTest, FailuresBecomeErrorObjects)
{
    const struct {
        std::string method, params;
        std::string error;
    } cases[] = {
        {"no_such_method", "[]", R"({"code":-32601,"message":"Method not found"})"},
        {"failstd", "[]", R"({"code":-1,"message":"failstd failed"})"},
        {"failrpc", "[]", R"({"code":-8,"message":"failrpc failed"})"},
    };
    for (const auto& c : cases) {
        UniValue error;
        Execute(c.method, c.params, &error);
        EXPECT_EQ(error.write(), c.error) << c.method;
    }
    // Too many arguments: the help text as code -1.
    UniValue error;
    Execute("uptime", "[1]", &error);
    EXPECT_EQ(error["code"].get_int(), RPC_MISC_ERROR);
    EXPECT_EQ(error["message"].get_str().rfind("uptime\n\nReturns the total uptime of the server.\n", 0), 0u);
}

// Run in a fresh process: warm-up can end only once.
std::string WarmupChild()
{
    UniValue error;
    Execute("uptime", "[]", &error);
    if (error.write() != R"({"code":-28,"message":"RPC server started"})") return "before any text: " + error.write();
    SetRPCWarmupStatus("Loading block index...");
    std::string status;
    if (!RPCIsInWarmup(&status) || status != "Loading block index...") return "RPCIsInWarmup: " + status;
    if (!RPCIsInWarmup(nullptr)) return "RPCIsInWarmup without text";
    Execute("uptime", "[]", &error);
    if (error.write() != R"({"code":-28,"message":"Loading block index..."})") return "with a text: " + error.write();
    SetRPCWarmupFinished();
    if (RPCIsInWarmup(nullptr)) return "still in warm-up";
    error = UniValue();
    const UniValue uptime = Execute("uptime", "[]", &error);
    if (!error.isNull() || !uptime.isNum()) return "after warm-up: " + error.write();
    return "";
}

TEST(RpcWarmupTest, CallsAreRefusedUntilWarmupEnds)
{
    EXPECT_EXIT(
        {
            const std::string failure = WarmupChild();
            std::cerr << failure;
            std::_Exit(failure.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A timer factory that records what it was asked for; its timers count
// themselves alive and can be fired by hand.
struct FakeTimerState {
    std::mutex mutex;
    int alive{0};
    int fired{0};
    std::vector<int64_t> millis;
    std::vector<std::function<void()>> funcs;

    int Alive()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return alive;
    }
    size_t Made()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return millis.size();
    }
};

class FakeTimer : public RPCTimerBase
{
public:
    explicit FakeTimer(std::shared_ptr<FakeTimerState> state) : m_state(std::move(state))
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        ++m_state->alive;
    }
    ~FakeTimer() override
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        --m_state->alive;
    }

private:
    std::shared_ptr<FakeTimerState> m_state;
};

class FakeTimerInterface : public RPCTimerInterface
{
public:
    const char* Name() override { return "Fake"; }
    RPCTimerBase* NewTimer(std::function<void()>& func, int64_t millis) override
    {
        {
            std::lock_guard<std::mutex> lock(m_state->mutex);
            m_state->millis.push_back(millis);
            m_state->funcs.push_back(func);
        }
        return new FakeTimer(m_state);
    }
    std::shared_ptr<FakeTimerState> m_state = std::make_shared<FakeTimerState>();
};

TEST(RpcTimerTest, RunLaterKeepsOneTimerPerName)
{
    // Timers stay in the table until the server stops, so the factories and
    // their state live as long as the process.
    static FakeTimerInterface factory;
    static FakeTimerInterface other;

    RPCUnsetTimerInterface(&factory);
    try {
        RPCRunLater("test_timer", [] {}, 1);
        ADD_FAILURE() << "no factory, yet armed";
    } catch (const UniValue& e) {
        EXPECT_EQ(e.write(), R"({"code":-32603,"message":"No timer handler registered for RPC"})");
    }

    RPCSetTimerInterface(&factory);
    RPCSetTimerInterfaceIfUnset(&other); // leaves the installed one
    int runs = 0;
    RPCRunLater("test_timer", [&runs] { runs += 1; }, 2);
    RPCRunLater("test_timer", [&runs] { runs += 10; }, 3);
    RPCRunLater("test_timer_2", [] {}, 0);
    {
        std::lock_guard<std::mutex> lock(factory.m_state->mutex);
        EXPECT_EQ(factory.m_state->millis, (std::vector<int64_t>{2000, 3000, 0}));
        // The first "test_timer" was destroyed, and so cancelled, by the second.
        EXPECT_EQ(factory.m_state->alive, 2);
        factory.m_state->funcs[1]();
    }
    EXPECT_EQ(runs, 10);
    EXPECT_EQ(other.m_state->Made(), 0u);

    // Without a factory the call fails and the armed timer survives.
    RPCUnsetTimerInterface(&other); // not installed: nothing changes
    RPCRunLater("test_timer_3", [] {}, 1);
    RPCUnsetTimerInterface(&factory);
    EXPECT_THROW(RPCRunLater("test_timer", [] {}, 1), UniValue);
    EXPECT_EQ(factory.m_state->Alive(), 3);

    RPCSetTimerInterfaceIfUnset(&other);
    RPCRunLater("test_timer_4", [] {}, 1);
    EXPECT_EQ(other.m_state->Made(), 1u);
    RPCUnsetTimerInterface(&other);
}

// Run in a fresh process: the server starts, is interrupted and stops once.
std::string LifecycleChild(const fs::path& datadir)
{
    rpc_test::SetArgs({"-datadir=" + datadir.string()});
    int started = 0;
    int stopped = 0;
    RPCServer::OnStarted([&started] { ++started; });
    RPCServer::OnStopped([&stopped] { ++stopped; });

    static FakeTimerInterface factory;
    RPCSetTimerInterface(&factory);
    RPCRunLater("pending", [] {}, 60);
    if (!GenerateAuthCookie(nullptr) || !fs::exists(datadir / ".cookie")) return "no cookie";

    StartRPC();
    if (!IsRPCRunning() || started != 1) return "not started";
    RpcInterruptionPoint();
    const CRPCCommand late{"test", "late", ReturnParams, {}, 2001};
    try {
        tableRPC.appendCommand("late", &late);
        return "appended while running";
    } catch (const NonFatalCheckError& e) {
        if (std::string(e.what()).find("!IsRPCRunning()") == std::string::npos) return e.what();
    }

    InterruptRPC();
    InterruptRPC();
    if (IsRPCRunning()) return "running after the interrupt";
    try {
        RpcInterruptionPoint();
        return "no interruption";
    } catch (const UniValue& e) {
        if (e.write() != R"({"code":-9,"message":"Shutting down"})") return e.write();
    }
    // Calls are still dispatched; commands see the interrupt.
    SetRPCWarmupFinished();
    if (!Execute("uptime", "[]").isNum()) return "no dispatch after the interrupt";

    StopRPC();
    if (stopped != 1) return "not stopped";
    if (factory.m_state->Alive() != 0) return "timer left pending";
    if (fs::exists(datadir / ".cookie")) return "cookie left behind";
    StopRPC();
    if (stopped != 1) return "stopped twice";
    return "";
}

TEST(RpcLifecycleTest, StartInterruptStop)
{
    // The child makes its data directory and removes it before _Exit, which
    // runs no destructor.
    EXPECT_EXIT(
        {
            std::string failure;
            {
                rpc_test::TempDir datadir;
                failure = LifecycleChild(datadir.path());
            }
            std::cerr << failure;
            std::_Exit(failure.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A stop asked for while the node is still starting interrupts and stops
// the server before it started: the start that follows leaves it stopped,
// and the shutdown's own interrupt and stop pass.
TEST(RpcLifecycleTest, InterruptBeforeStartKeepsTheServerStopped)
{
    EXPECT_EXIT(
        {
            int started = 0;
            bool running = false;
            {
                rpc_test::TempDir datadir;
                rpc_test::SetArgs({"-datadir=" + datadir.path().string()});
                RPCServer::OnStarted([&started] { ++started; });
                InterruptRPC();
                StopRPC();
                StartRPC();
                running = IsRPCRunning();
                InterruptRPC();
                StopRPC();
            }
            std::cerr << (running ? "running after the interrupt" : "") << (started ? " started" : "");
            std::_Exit(running || started ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(RpcServerStateTest, DeprecatedAndSerializationOptions)
{
    rpc_test::SetArgs({"-deprecatedrpc=bumpfee", "-deprecatedrpc=other"});
    EXPECT_TRUE(IsDeprecatedRPCEnabled("bumpfee"));
    EXPECT_TRUE(IsDeprecatedRPCEnabled("other"));
    EXPECT_FALSE(IsDeprecatedRPCEnabled("bumpfe"));
    EXPECT_FALSE(IsDeprecatedRPCEnabled("BUMPFEE"));

    const struct {
        std::vector<std::string> args;
        int flags;
    } cases[] = {
        {{}, 0},
        {{"-rpcserialversion=2"}, 0},
        {{"-rpcserialversion=1"}, 0x20000000},
        {{"-rpcserialversion=0"}, 0x40000000 | 0x20000000},
    };
    for (const auto& c : cases) {
        rpc_test::SetArgs(c.args);
        EXPECT_EQ(RPCSerializationFlags(), c.flags) << (c.args.empty() ? "default" : c.args[0]);
    }
    rpc_test::SetArgs({});
    EXPECT_FALSE(IsDeprecatedRPCEnabled("bumpfee"));
}

// --- The built-in commands and the help listing --------------------------------

TEST_F(RpcServerTest, HelpListing)
{
    const JSONRPCRequest helpreq(rpc_test::EmptyContext());

    // A table holds the four control commands from birth.
    CRPCTable table;
    EXPECT_EQ(table.listCommands(), (std::vector<std::string>{"getrpcinfo", "help", "stop", "uptime"}));
    EXPECT_EQ(table.help("", helpreq), "== Control ==\ngetrpcinfo\nhelp ( \"command\" )\nstop\nuptime");

    // Categories in order, a blank line between them, hidden ones left out,
    // one implementation listed once under the name that sorts first.
    const auto help_actor = [](const std::string& text) {
        return [text](const JSONRPCRequest& request, UniValue&, bool) -> bool {
            if (request.fHelp) throw std::runtime_error(text);
            return true;
        };
    };
    const CRPCCommand alpha{"aaa", "alpha", help_actor("alpha ( n )\nmore lines"), {}, 3001};
    const CRPCCommand beta{"zzz", "beta", help_actor("beta \"x\""), {}, 3002};
    const CRPCCommand beta_twin{"zzz", "betb", help_actor("betb \"x\""), {}, 3002};
    const CRPCCommand secret{"hidden", "secret", help_actor("secret"), {}, 3003};
    const CRPCCommand silent{"zzz", "silent", [](const JSONRPCRequest&, UniValue&, bool) { return true; }, {}, 3004};
    for (const CRPCCommand* command : {&alpha, &beta, &beta_twin, &secret, &silent}) {
        table.appendCommand(command->name, command);
    }
    EXPECT_EQ(table.help("", helpreq), "== Aaa ==\nalpha ( n )\n\n== Control ==\ngetrpcinfo\nhelp ( \"command\" )\nstop\n"
                                       "uptime\n\n== Zzz ==\nbeta \"x\"");
    // By name: the whole text, hidden commands too; an actor that does not
    // throw gives nothing.
    EXPECT_EQ(table.help("alpha", helpreq), "alpha ( n )\nmore lines");
    EXPECT_EQ(table.help("secret", helpreq), "secret");
    EXPECT_EQ(table.help("silent", helpreq), "help: unknown command: silent");
    EXPECT_EQ(table.help("nosuchcommand", helpreq), "help: unknown command: nosuchcommand");
}

TEST_F(RpcServerTest, HelpCommand)
{
    // The help of a command is its description's full text.
    const UniValue text = Execute("help", R"(["getrpcinfo"])");
    EXPECT_EQ(text.get_str(),
              "getrpcinfo\n"
              "\n"
              "Returns details of the RPC server.\n"
              "\n"
              "Result:\n"
              "{                          (json object)\n"
              "  \"active_commands\" : [    (json array) All active commands\n"
              "    {                      (json object) Information about an active command\n"
              "      \"method\" : \"str\",    (string) The name of the RPC command\n"
              "      \"duration\" : n       (numeric) The running time in microseconds\n"
              "    },\n"
              "    ...\n"
              "  ],\n"
              "  \"logpath\" : \"str\"        (string) The complete file path to the debug log\n"
              "}\n"
              "\n"
              "Examples:\n"
              "> quorvalenton-cli getrpcinfo \n"
              "> curl --user myusername --data-binary '{\"jsonrpc\": \"1.0\", \"id\": \"curltest\", \"method\": "
              "\"getrpcinfo\", \"params\": []}' -H 'content-type: text/plain;' http://127.0.0.1:8332/\n");
    EXPECT_EQ(Execute("help", R"(["stop"])").get_str(),
              "stop\n\nRequest a graceful shutdown of Quorvalenton Core.\nResult:\n"
              "\"str\"    (string) A string with the content 'Quorvalenton Core stopping'\n");
    EXPECT_EQ(Execute("help", R"(["nosuchcommand"])").get_str(), "help: unknown command: nosuchcommand");
    // Hidden test commands stay out of the listing.
    const std::string listing = Execute("help", "[]").get_str();
    EXPECT_EQ(listing.rfind("== Control ==\ngetrpcinfo\nhelp ( \"command\" )\n", 0), 0u) << listing;
    EXPECT_EQ(listing.find("echo"), std::string::npos);

    UniValue error;
    Execute("help", "[1]", &error);
    EXPECT_EQ(error["code"].get_int(), RPC_MISC_ERROR);
}

TEST_F(RpcServerTest, Uptime)
{
    SetMockTime(GetStartupTime() + 100);
    EXPECT_EQ(Execute("uptime", "[]").get_int64(), 100);
    SetMockTime(0);
    EXPECT_GE(Execute("uptime", "[]").get_int64(), 0);
}

TEST_F(RpcServerTest, GetRpcInfoListsCallsInProgress)
{
    const UniValue alone = Execute("getrpcinfo", "[]");
    ASSERT_EQ(alone["active_commands"].size(), 1u);
    EXPECT_EQ(alone["active_commands"][0]["method"].get_str(), "getrpcinfo");
    EXPECT_GE(alone["active_commands"][0]["duration"].get_int64(), 0);
    EXPECT_LT(alone["active_commands"][0]["duration"].get_int64(), test::Scaled(std::chrono::seconds{10}).count() * 1000);
    EXPECT_TRUE(alone["logpath"].isStr());

    // A call in progress is listed before this one, oldest first.
    rpc_test::CloseGate();
    std::thread waiter([] { Execute("gatewait", "[]"); });
    ASSERT_TRUE(rpc_test::WaitForGateCalls(1));
    const UniValue info = Execute("getrpcinfo", "[]");
    rpc_test::OpenGate();
    waiter.join();
    ASSERT_EQ(info["active_commands"].size(), 2u);
    EXPECT_EQ(info["active_commands"][0]["method"].get_str(), "gatewait");
    EXPECT_EQ(info["active_commands"][1]["method"].get_str(), "getrpcinfo");
    EXPECT_EQ(Execute("getrpcinfo", "[]")["active_commands"].size(), 1u);
}

class RpcStopTest : public RpcServerTest
{
protected:
    void TearDown() override { AbortShutdown(); }

    // The reply and the time it took, in milliseconds.
    static std::pair<std::string, int64_t> TimedStop(const std::string& params)
    {
        const auto start = std::chrono::steady_clock::now();
        UniValue error;
        const UniValue result = Execute("stop", params, &error);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        return {error.isNull() ? result.write() : error.write(),
                std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()};
    }
};

TEST_F(RpcStopTest, RequestsShutdownThenWaits)
{
    const struct {
        std::string params;
        int64_t min_ms, max_ms;
    } cases[] = {
        {"[]", 0, 500},
        {R"(["x"])", 0, 500},
        {"[-5]", 0, 500},
        {"[0]", 0, 500},
        {"[300]", 300, 5000},
    };
    for (const auto& c : cases) {
        AbortShutdown();
        const auto [reply, ms] = TimedStop(c.params);
        EXPECT_EQ(reply, R"("Quorvalenton Core stopping")") << c.params;
        EXPECT_TRUE(ShutdownRequested()) << c.params;
        EXPECT_GE(ms, c.min_ms) << c.params;
        EXPECT_LT(ms, test::Scaled(std::chrono::milliseconds{c.max_ms}).count()) << c.params;
    }
    // The shutdown is requested before the wait is read.
    AbortShutdown();
    const auto [reply, ms] = TimedStop("[1.5]");
    EXPECT_EQ(Json(reply)["code"].get_int(), RPC_MISC_ERROR);
    EXPECT_TRUE(ShutdownRequested());
}

TEST_F(RpcStopTest, WaitIsCapped)
{
    // The largest wait a caller can ask for is served in 10 seconds (not in
    // the 24 days asked).
    const auto [reply, ms] = TimedStop("[2147483647]");
    EXPECT_EQ(reply, R"("Quorvalenton Core stopping")");
    EXPECT_GE(ms, 10000);
    EXPECT_LT(ms, 10000 + test::Scaled(std::chrono::seconds{10}).count());
}

// A call that carries secrets, from any caller, runs with what it frees
// wiped, without a scope of the caller's own: the table's dispatch sets it.
TEST_F(RpcServerTest, CallsWipeWhatTheyFree)
{
    if (!QRV_WIPES_FREED_BLOCKS) GTEST_SKIP() << "this build keeps its sanitizer's operator delete: nothing wipes";
    EXPECT_EQ(Execute("freeone_secret", "[]").get_int(), 1);
    JSONRPCRequest jreq(rpc_test::EmptyContext());
    EXPECT_EQ(JSONRPCExecBatch(jreq, Json(R"([{"method": "freeone_secret", "id": 1}])")),
              R"([{"result":1,"error":null,"id":1}])"
              "\n");
}

// Which calls carry secrets, and so run inside the wipe: the wallet's
// (entries made of their parts), the node's own that take private keys (see
// the utility command tests), and any name the table has no entry for; a
// batch does when any member does, or when a member's method cannot be
// read. The node's other commands run outside it, unless their caller (the
// console) wipes everything itself.
TEST_F(RpcServerTest, OnlyCallsThatCarrySecretsRunInsideTheWipe)
{
    const struct {
        std::string request;
        bool secrets;
    } requests[] = {
        {R"({"method": "freeone"})", false},
        {R"({"method": "uptime", "params": [], "id": 1})", false},
        {R"({"method": "freeone_secret"})", true},
        {R"({"method": "walletpassphrase", "params": ["a passphrase", 60]})", true},
        {R"({"method": 5})", true},
        {R"({"params": []})", true},
        {R"("freeone")", true},
        {R"([])", false},
        {R"([{"method": "freeone"}, {"method": "uptime"}])", false},
        {R"([{"method": "freeone"}, {"method": "freeone_secret"}])", true},
        {R"([{"method": "freeone"}, 1])", true},
    };
    for (const auto& r : requests) {
        EXPECT_EQ(tableRPC.RequestCarriesSecrets(Json(r.request)), r.secrets) << r.request;
    }
    EXPECT_FALSE(tableRPC.CarriesSecrets("freeone"));
    EXPECT_TRUE(tableRPC.CarriesSecrets("freeone_secret"));
    EXPECT_TRUE(tableRPC.CarriesSecrets("nosuchmethod"));

    if (!QRV_WIPES_FREED_BLOCKS) return; // this build keeps its sanitizer's operator delete
    EXPECT_EQ(Execute("freeone", "[]").get_int(), 0);
    EXPECT_EQ(Execute("freeone_secret", "[]").get_int(), 1);
    {
        const WipeFreedBlocks caller_wipes;
        EXPECT_EQ(Execute("freeone", "[]").get_int(), 1);
    }
    JSONRPCRequest jreq(rpc_test::EmptyContext());
    EXPECT_EQ(JSONRPCExecBatch(jreq, Json(R"([{"method": "freeone", "id": 1}, {"method": "freeone", "id": 2}])")),
              R"([{"result":0,"error":null,"id":1},{"result":0,"error":null,"id":2}])"
              "\n");
    EXPECT_EQ(JSONRPCExecBatch(jreq,
                               Json(R"([{"method": "freeone", "id": 1}, {"method": "freeone_secret", "id": 2}])")),
              R"([{"result":1,"error":null,"id":1},{"result":1,"error":null,"id":2}])"
              "\n");
}

// --- Batches --------------------------------------------------------------------------

TEST_F(RpcServerTest, BatchMembersRunInOrder)
{
    JSONRPCRequest jreq(rpc_test::EmptyContext());
    EXPECT_EQ(JSONRPCExecBatch(jreq, Json("[]")), "[]\n");

    // A member that is not an object is answered with the template's id.
    const std::string reply = JSONRPCExecBatch(
        jreq, Json(R"([1, {"method": "echo", "params": ["a"], "id": 2}, {"method": "nosuch", "id": "x"},
                       {"method": "failstd", "id": 4}, {"id": 5}])"));
    EXPECT_EQ(reply, R"([{"result":null,"error":{"code":-32600,"message":"Invalid Request object"},"id":null},)"
                     R"({"result":["a"],"error":null,"id":2},)"
                     R"({"result":null,"error":{"code":-32601,"message":"Method not found"},"id":"x"},)"
                     R"({"result":null,"error":{"code":-1,"message":"failstd failed"},"id":4},)"
                     R"({"result":null,"error":{"code":-32600,"message":"Missing method"},"id":5}])"
                     "\n");
    jreq.id = 9;
    EXPECT_EQ(JSONRPCExecBatch(jreq, Json("[true]")),
              R"([{"result":null,"error":{"code":-32600,"message":"Invalid Request object"},"id":9}])"
              "\n");
}

}  // namespace
