// JSON-RPC over a real loopback HTTP server: authentication by password,
// cookie and -rpcauth, whitelists, single calls and batches with their HTTP
// status codes, and what reaches the log.
#include <httprpc.h>

#include <logging.h>
#include <rpc/server.h>
#include <shutdown.h>
#include <support/wipefreed.h>
#include <test/log_capture.h>
#include <test/rpc/http_test_client.h>
#include <test/rpc/rpc_test_util.h>
#include <test/util/timeout.h>
#include <util/strencodings.h>
#include <util/threadnames.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <algorithm>
#include <functional>
#include <map>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using rpc_test::HttpClient;
using rpc_test::HttpResponse;
using rpc_test::Json;
using rpc_test::TestServer;
using rpc_test::WaitForReceived;

// -rpcauth entries. The hashes are the HMAC-SHA-256 of the password keyed
// with the salt, computed with python3:
//   hmac.new(b'8a1d1c7f9b2e', b'secret:with:colons', hashlib.sha256).hexdigest()
//   hmac.new(b'0f3e', b'other', hashlib.sha256).hexdigest()
const std::string AUTH_ALICE = "alice:8a1d1c7f9b2e$d5be0dcf836ad129700504c0ab6495c652d5c3fbd5de7d52282a168a37136de9";
const std::string AUTH_BOB = "bob:0f3e$f5d943ddb3fe2b8ac90ac215119a6e852d8fb96ae48caab565ccdcc564e6eb8c";

std::string Call(const std::string& method, const std::string& params = "[]", const std::string& id = "1")
{
    return R"({"method": ")" + method + R"(", "params": )" + params + R"(, "id": )" + id + "}";
}

int64_t MillisSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

class HttpRpcTest : public ::testing::Test
{
protected:
    void StartServer(const std::vector<std::string>& args) { ASSERT_TRUE(m_server.Start(args)); }
    HttpResponse Post(const std::string& body, const std::string& userpass)
    {
        HttpClient client(m_server.port());
        EXPECT_TRUE(client.connected());
        return client.Post(body, userpass);
    }
    TestServer m_server;
};

// How long after `from` the answer booked `answers`-th in a turn that
// begins at `from` leaves at the earliest: the first 250 ms after it came,
// each further one 62.5 ms after the one before.
std::chrono::steady_clock::time_point TurnOfAnswer(std::chrono::steady_clock::time_point from, int answers)
{
    return from + std::chrono::milliseconds{250} + (answers - 1) * std::chrono::microseconds{62500};
}

// Holds the server's `workers` workers at the gate, so that what is sent
// next queues behind them; the test opens the gate when everything it sent
// is queued, and the queue is then worked through at once, however slowly
// the machine let the test send.
void HoldWorkers(TestServer& server, int workers, std::vector<std::future<HttpResponse>>& held)
{
    rpc_test::CloseGate();
    for (int i = 0; i < workers; ++i) {
        held.push_back(std::async(std::launch::async, [&server] {
            HttpClient client(server.port());
            return client.Post(Call("gatewait"), "user:pass");
        }));
    }
    ASSERT_TRUE(rpc_test::WaitForGateCalls(workers));
}

TEST_F(HttpRpcTest, CredentialsAreChecked)
{
    StartServer({"-rpcuser=user", "-rpcpassword=pass:word"});
    LogCapture capture;

    // No credentials: refused (without the pause of a wrong password; an
    // upper bound on the reply time would only measure the machine's load).
    HttpResponse reply = Post(Call("uptime"), "");
    EXPECT_EQ(reply.status, 401);
    EXPECT_EQ(reply.Header("WWW-Authenticate"), "Basic realm=\"jsonrpc\"");
    EXPECT_EQ(reply.body, "");

    // Wrong credentials: refused after a pause, and logged.
    const auto start = std::chrono::steady_clock::now();
    reply = Post(Call("uptime"), "user:wrong");
    EXPECT_EQ(reply.status, 401);
    EXPECT_GE(MillisSince(start), 250);
    EXPECT_EQ(reply.Header("WWW-Authenticate"), "Basic realm=\"jsonrpc\"");
    bool logged = false;
    for (const std::string& line : capture.Lines()) {
        logged |= line.rfind("ThreadRPCServer incorrect password attempt from 127.0.0.1:", 0) == 0;
    }
    EXPECT_TRUE(logged);

    reply = Post(Call("uptime"), "user:pass:word");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.Header("Content-Type"), "application/json");
    EXPECT_TRUE(Json(reply.body)["result"].isNum());

    const struct {
        std::string header;
        int status;
    } headers[] = {
        {rpc_test::BasicAuth("user:pass:word"), 200},
        {"Basic  \t" + rpc_test::BasicAuth("user:pass:word").substr(6) + "  ", 200},
        {"basic " + rpc_test::BasicAuth("user:pass:word").substr(6), 401},
        {"Bearer " + rpc_test::BasicAuth("user:pass:word").substr(6), 401},
        {"Basic", 401},
        {"Basic !!!!", 401},
    };
    for (const auto& h : headers) {
        HttpClient client(m_server.port());
        EXPECT_EQ(client.Request("POST", "/", Call("uptime"), {{"Authorization", h.header}}).status, h.status) << h.header;
    }
}

// Wrong passwords are answered in turn, 16 a second however many connections
// guess at once, each no sooner than 250 ms after it came; one line of the
// log tells of them. The right password is not held up.
TEST_F(HttpRpcTest, WrongPasswordsAreAnsweredInTurn)
{
    // Room in the queue for every call at once: all 17 arrive before a
    // worker takes the first.
    StartServer({"-rpcuser=user", "-rpcpassword=pass", "-rpcthreads=2", "-rpcworkqueue=64"});
    LogCapture capture;
    LogInstance().EnableCategory(BCLog::HTTP);
    using Clock = std::chrono::steady_clock;
    constexpr int GUESSES = 16;
    const auto start = Clock::now();
    // The guesses, then the right password, queue behind the held workers:
    // they are checked one after another, so the turn of the guesses'
    // answers does not depend on how fast the machine let them in.
    std::vector<std::future<HttpResponse>> held;
    HoldWorkers(m_server, 2, held);
    std::vector<std::future<Clock::time_point>> guesses;
    for (int i = 0; i < GUESSES; ++i) {
        guesses.push_back(std::async(std::launch::async, [this, i] {
            HttpClient client(m_server.port());
            EXPECT_EQ(client.Post(Call("uptime"), "user:guess" + std::to_string(i)).status, 401);
            return Clock::now();
        }));
    }
    ASSERT_TRUE(WaitForReceived(capture, 2 + GUESSES));
    auto right = std::async(std::launch::async, [this] { return Post(Call("uptime"), "user:pass").status; });
    ASSERT_TRUE(WaitForReceived(capture, 2 + GUESSES + 1));
    LogInstance().DisableCategory(BCLog::HTTP);
    rpc_test::OpenGate();
    for (auto& call : held) EXPECT_EQ(call.get().status, 200);
    EXPECT_EQ(right.get(), 200);
    const auto answered = Clock::now();
    std::vector<Clock::time_point> answers;
    for (auto& guess : guesses) answers.push_back(guess.get());
    std::sort(answers.begin(), answers.end());

    EXPECT_GE(answers.front() - start, std::chrono::milliseconds{250});
    // One answer every 62.5 ms after the first.
    EXPECT_GE(answers.back() - start,
              std::chrono::milliseconds{250} + (GUESSES - 1) * std::chrono::microseconds{62500});
    EXPECT_LT(answered, answers.back());
    size_t logged = 0;
    for (const std::string& line : capture.Lines()) {
        logged += line.rfind("ThreadRPCServer incorrect password attempt from 127.0.0.1:", 0) == 0;
    }
    EXPECT_EQ(logged, 1u);
}

// Guesses on 300 connections at once fill the turn: once the answers booked
// reach 16 s ahead (about 250 of them), no credentials are checked, right or
// wrong, until they are nearer: 503, a second later. Stopping sends the
// answers still waiting at once.
TEST_F(HttpRpcTest, AFullTurnStopsTheChecksUntilItEmpties)
{
    // A queue with room for every call: each is checked.
    ASSERT_TRUE(m_server.Start({"-rpcuser=user", "-rpcpassword=pass", "-rpcthreads=2", "-rpcworkqueue=400"},
                               /*max_connections=*/400));
    LogCapture capture;
    LogInstance().EnableCategory(BCLog::HTTP);
    // The calls are checked one after another once all of them are queued:
    // sent over seconds on a loaded machine and checked as they came, the
    // guesses would book their answers no nearer than the turn drains, and
    // fill none. Checked at once, 300 fill it as long as the workers check
    // more than about 100 a second.
    std::vector<std::future<HttpResponse>> held;
    HoldWorkers(m_server, 2, held);
    size_t received = 2;
    std::vector<std::unique_ptr<HttpClient>> guessers;
    const auto guess = [&] {
        guessers.push_back(std::make_unique<HttpClient>(m_server.port()));
        return guessers.back()->SendRaw("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " +
                                        rpc_test::BasicAuth("user:guess" + std::to_string(guessers.size())) +
                                        "\r\nContent-Length: 2\r\n\r\n[]");
    };
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(guess());
    ASSERT_TRUE(WaitForReceived(capture, received += 300));
    // The turn, once full, stays full only while guesses keep coming: each
    // answer booked keeps it full for at most 62.5 ms, and a worker held up
    // that long by a loaded machine finds it empty. So behind the 300, 40
    // callers with the right password, each followed by a guess: those
    // taken up while it is full are refused unchecked like any other.
    std::vector<std::future<HttpResponse>> right;
    for (int i = 0; i < 40; ++i) {
        right.push_back(std::async(std::launch::async, [this] { return Post(Call("uptime"), "user:pass"); }));
        ASSERT_TRUE(WaitForReceived(capture, ++received));
        ASSERT_TRUE(guess());
        ASSERT_TRUE(WaitForReceived(capture, ++received));
    }
    LogInstance().DisableCategory(BCLog::HTTP);
    const auto opened = std::chrono::steady_clock::now();
    rpc_test::OpenGate();
    for (auto& call : held) EXPECT_EQ(call.get().status, 200);
    std::map<int, int> right_statuses;
    for (auto& call : right) {
        const HttpResponse reply = call.get();
        ++right_statuses[reply.status];
        if (reply.status == 503) {
            EXPECT_EQ(reply.body, "Too many incorrect password attempts: try again later");
        }
    }
    EXPECT_GE(right_statuses[503], 1);
    EXPECT_EQ(right_statuses[503] + right_statuses[200], 40);  // never taken for a wrong one

    // Stopping sends what waits at once: before the last answer booked,
    // which leaves no sooner than 15.75 s after the first, was due. (The
    // guesses were checked after the gate opened; the booked turn only ends
    // later.)
    m_server.Stop();
    EXPECT_LT(std::chrono::steady_clock::now(), TurnOfAnswer(opened, 253));
    std::map<int, int> statuses;
    for (const auto& guesser : guessers) ++statuses[guesser->ReadResponse(std::chrono::seconds{5}).status];
    EXPECT_EQ(statuses.size(), 2u);
    EXPECT_GE(statuses[401], 250);
    EXPECT_GE(statuses[503], 1);
    // The first wrong password has its line, the rest one line together.
    size_t logged = 0;
    size_t counted = 0;
    for (const std::string& line : capture.Lines()) {
        logged += line.rfind("ThreadRPCServer incorrect password attempt from 127.0.0.1:", 0) == 0;
        counted += line.find(" more incorrect password attempts, ") != std::string::npos;
    }
    EXPECT_EQ(logged, 1u);
    EXPECT_EQ(counted, 1u);
}

// Guessers that close their connections as soon as they have sent free
// their places at once, unanswered, though their answers are booked seconds
// ahead: behind 128 of them, at a limit of 4 connections, a caller who knows
// the password is answered at once (it would wait up to 8 s for their turn).
// Only the caller's own call is timed: sending the guesses may take a loaded
// machine longer than the turn they book.
TEST_F(HttpRpcTest, AGuessThatHangsUpFreesItsPlaceAtOnce)
{
    ASSERT_TRUE(m_server.Start({"-rpcuser=user", "-rpcpassword=pass"}, /*max_connections=*/4));
    const std::string body = Call("uptime");
    for (int i = 0; i < 128; ++i) {
        HttpClient guesser(m_server.port());
        ASSERT_TRUE(guesser.SendRaw("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " +
                                    rpc_test::BasicAuth("user:guess" + std::to_string(i)) +
                                    "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Post(body, "user:pass").status, 200);
    EXPECT_LT(MillisSince(start), 4000);
}

TEST_F(HttpRpcTest, PasswordWithoutUser)
{
    StartServer({"-rpcpassword=pw"});
    EXPECT_EQ(Post(Call("uptime"), ":pw").status, 200);
    EXPECT_EQ(Post(Call("uptime"), "x:pw").status, 401);
}

TEST_F(HttpRpcTest, CookieWithoutPassword)
{
    // -rpcuser alone has no effect: the cookie is used.
    StartServer({"-rpcuser=user"});
    std::ifstream file((m_server.datadir() / ".cookie").string());
    std::string cookie;
    std::getline(file, cookie);
    ASSERT_EQ(cookie.size(), 75u);
    EXPECT_EQ(cookie.substr(0, 11), "__cookie__:");
    EXPECT_EQ(Post(Call("uptime"), cookie).status, 200);
    EXPECT_EQ(Post(Call("uptime"), "user:").status, 401);
    EXPECT_EQ(Post(Call("uptime"), "__cookie__:" + std::string(64, '0')).status, 401);
}

TEST_F(HttpRpcTest, CookieWriteFailureStopsStart)
{
    TestServer server;
    EXPECT_FALSE(server.Start({"-rpccookiefile=no/such/dir/.cookie"}));
}

TEST_F(HttpRpcTest, RpcAuthEntries)
{
    std::string upper_hash = AUTH_BOB;
    for (size_t i = upper_hash.find('$') + 1; i < upper_hash.size(); ++i) upper_hash[i] = ToUpper(upper_hash[i]);
    StartServer({"-rpcuser=user", "-rpcpassword=pw", "-rpcauth=" + AUTH_ALICE, "-rpcauth=carol:salt$hash$extra",
                 "-rpcauth=" + upper_hash});
    const struct {
        std::string userpass;
        int status;
    } cases[] = {
        {"user:pw", 200},
        // A password may hold colons.
        {"alice:secret:with:colons", 200},
        {"alice:secret", 401},
        {"alice:secret:with:colons ", 401},
        // A hash written in upper case never matches.
        {"bob:other", 401},
        // An entry of four pieces is ignored.
        {"carol:anything", 401},
        {"alice", 401},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Post(Call("uptime"), c.userpass).status, c.status) << c.userpass;
    }
}

TEST_F(HttpRpcTest, RpcAuthEntryInLowerCase)
{
    StartServer({"-rpcuser=user", "-rpcpassword=pw", "-rpcauth=" + AUTH_BOB});
    EXPECT_EQ(Post(Call("uptime"), "bob:other").status, 200);
}

TEST_F(HttpRpcTest, RepliesAndStatusCodes)
{
    StartServer({"-rpcuser=u", "-rpcpassword=p"});
    const struct {
        std::string body;
        int status;
        std::string reply;
    } cases[] = {
        {Call("echo", R"(["a", "b"])", "7"), 200, R"({"result":["a","b"],"error":null,"id":7})"},
        // Named arguments.
        {Call("echo", R"({"arg1": "b"})", R"("x")"), 200, R"({"result":[null,"b"],"error":null,"id":"x"})"},
        {Call("echo", R"({"x": 1})"), 500,
         R"({"result":null,"error":{"code":-8,"message":"Unknown named parameter x"},"id":1})"},
        // A request in the 2.0 shape is answered in ours.
        {R"({"jsonrpc": "2.0", "method": "echo", "params": [], "id": 3})", 200, R"({"result":[],"error":null,"id":3})"},
        {Call("nosuchmethod"), 404, R"({"result":null,"error":{"code":-32601,"message":"Method not found"},"id":1})"},
        {R"({"params": [], "id": 4})", 400, R"({"result":null,"error":{"code":-32600,"message":"Missing method"},"id":4})"},
        {Call("failstd"), 500, R"({"result":null,"error":{"code":-1,"message":"failstd failed"},"id":1})"},
        {"{", 500, R"({"result":null,"error":{"code":-32700,"message":"Parse error"},"id":null})"},
        {"", 500, R"({"result":null,"error":{"code":-32700,"message":"Parse error"},"id":null})"},
        {"123", 500, R"({"result":null,"error":{"code":-32700,"message":"Top-level object parse error"},"id":null})"},
        {R"("text")", 500,
         R"({"result":null,"error":{"code":-32700,"message":"Top-level object parse error"},"id":null})"},
        // Batches are answered 200, failures inside.
        {"[]", 200, "[]"},
        {"[" + Call("nosuchmethod") + "]", 200,
         R"([{"result":null,"error":{"code":-32601,"message":"Method not found"},"id":1}])"},
        {"[1, " + Call("echo", R"(["z"])", "2") + "]", 200,
         R"([{"result":null,"error":{"code":-32600,"message":"Invalid Request object"},"id":null},)"
         R"({"result":["z"],"error":null,"id":2}])"},
    };
    for (const auto& c : cases) {
        const HttpResponse reply = Post(c.body, "u:p");
        EXPECT_EQ(reply.status, c.status) << c.body;
        EXPECT_EQ(reply.body, c.reply + "\n") << c.body;
        EXPECT_EQ(reply.Header("Content-Type"), "application/json") << c.body;
    }
}

// The handler checks the credentials and reads the body inside the wipe of
// freed memory, and leaves it for the rest when the calls carry no secret:
// a node command that carries none then runs, and is answered, outside it;
// a call that carries secrets, or a batch holding one, inside it.
TEST_F(HttpRpcTest, OnlyCallsThatCarrySecretsAreHandledInsideTheWipe)
{
    if (!QRV_WIPES_FREED_BLOCKS) GTEST_SKIP() << "this build keeps its sanitizer's operator delete: nothing wipes";
    StartServer({"-rpcuser=u", "-rpcpassword=p"});
    const struct {
        std::string body;
        std::string reply;
    } cases[] = {
        {Call("freeone"), R"({"result":0,"error":null,"id":1})"},
        {Call("freeone_secret"), R"({"result":1,"error":null,"id":1})"},
        {"[" + Call("freeone") + "," + Call("freeone", "[]", "2") + "]",
         R"([{"result":0,"error":null,"id":1},{"result":0,"error":null,"id":2}])"},
        {"[" + Call("freeone") + "," + Call("freeone_secret", "[]", "2") + "]",
         R"([{"result":1,"error":null,"id":1},{"result":1,"error":null,"id":2}])"},
    };
    for (const auto& c : cases) {
        const HttpResponse reply = Post(c.body, "u:p");
        EXPECT_EQ(reply.status, 200) << c.body;
        EXPECT_EQ(reply.body, c.reply + "\n") << c.body;
    }
}

TEST_F(HttpRpcTest, OnlyPostReachesJsonRpc)
{
    StartServer({"-rpcuser=u", "-rpcpassword=p"});
    const struct {
        std::string method, path;
        int status;
        std::string body;
    } cases[] = {
        // Before any authentication.
        {"GET", "/", 405, "JSONRPC server handles only POST requests"},
        {"PUT", "/", 405, "JSONRPC server handles only POST requests"},
        // Methods the server does not know.
        {"DELETE", "/", 405, ""},
        {"OPTIONS", "/", 405, ""},
        // No handler.
        {"POST", "/x", 404, ""},
        {"GET", "/x", 404, ""},
        {"POST", "/wallet/w1", 404, ""},
    };
    for (const auto& c : cases) {
        HttpClient client(m_server.port());
        const HttpResponse reply = client.Request(c.method, c.path, "", {});
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(reply.body, c.body) << c.method << " " << c.path;
    }
    // HEAD reaches the handler lookup too (a HEAD reply carries no body).
    HttpClient client(m_server.port());
    ASSERT_TRUE(client.SendRaw("HEAD /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_EQ(client.ReadResponse().status, 404);
}

TEST_F(HttpRpcTest, KeepAliveConnectionServesManyCalls)
{
    StartServer({"-rpcuser=u", "-rpcpassword=p"});
    HttpClient client(m_server.port());
    for (int i = 0; i < 5; ++i) {
        const HttpResponse reply = client.Post(Call("echo", "[\"" + std::to_string(i) + "\"]"), "u:p");
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(Json(reply.body)["result"][0].get_str(), std::to_string(i));
    }
}

TEST_F(HttpRpcTest, Whitelists)
{
    StartServer({"-rpcuser=u", "-rpcpassword=p", "-rpcauth=" + AUTH_ALICE, "-rpcauth=" + AUTH_BOB,
                 "-rpcwhitelist=u:echo,echojson,uptime,stop", "-rpcwhitelist=u:echo, uptime stop",
                 "-rpcwhitelist=alice"});
    LogCapture capture;
    const struct {
        std::string userpass, body;
        int status;
    } cases[] = {
        // Two entries for one user leave the methods both list.
        {"u:p", Call("echo"), 200},
        {"u:p", Call("uptime"), 200},
        {"u:p", Call("echojson"), 403},
        {"u:p", Call("getrpcinfo"), 403},
        // A batch is refused whole when any member is not allowed.
        {"u:p", "[" + Call("echo") + "," + Call("stop") + "]", 200},
        {"u:p", "[" + Call("echo") + "," + Call("getrpcinfo") + "]", 403},
        {"u:p", "[" + Call("echo") + ", 5]", 400},
        {"u:p", "[]", 200},
        // A user named without methods may call nothing.
        {"alice:secret:with:colons", Call("echo"), 403},
        {"alice:secret:with:colons", "[]", 200},
        // Users without a whitelist are refused everything by default.
        {"bob:other", Call("echo"), 403},
        {"bob:other", "[]", 403},
    };
    for (const auto& c : cases) {
        AbortShutdown();
        EXPECT_EQ(Post(c.body, c.userpass).status, c.status) << c.userpass << " " << c.body;
    }
    AbortShutdown();
    EXPECT_TRUE(capture.Contains("RPC User u not allowed to call method getrpcinfo\n"));
    EXPECT_TRUE(capture.Contains("RPC User bob not allowed to call any methods\n"));

    // The refused batch ran none of its members: "stop" did not run before
    // the refused member.
    EXPECT_EQ(Post("[" + Call("stop") + "," + Call("getrpcinfo") + "]", "u:p").status, 403);
    EXPECT_FALSE(ShutdownRequested());
}

TEST_F(HttpRpcTest, WhitelistDefaultOff)
{
    StartServer({"-rpcuser=u", "-rpcpassword=p", "-rpcauth=" + AUTH_BOB, "-rpcwhitelist=u:echo",
                 "-rpcwhitelistdefault=0"});
    EXPECT_EQ(Post(Call("uptime"), "bob:other").status, 200);
    EXPECT_EQ(Post(Call("uptime"), "u:p").status, 403);
}

TEST_F(HttpRpcTest, WhitelistForTheCookieUser)
{
    StartServer({"-rpcwhitelist=__cookie__:uptime"});
    std::ifstream file((m_server.datadir() / ".cookie").string());
    std::string cookie;
    std::getline(file, cookie);
    EXPECT_EQ(Post(Call("uptime"), cookie).status, 200);
    EXPECT_EQ(Post(Call("echo"), cookie).status, 403);
}

TEST_F(HttpRpcTest, CallerTextIsLoggedSanitized)
{
    StartServer({"-rpcuser=u", "-rpcpassword=p", "-rpcwhitelist=u:echo"});
    LogCapture capture;
    LogInstance().EnableCategory(BCLog::RPC);
    const HttpResponse reply = Post(Call("ec\\nho\\\"\\r"), "u:p");
    LogInstance().DisableCategory(BCLog::RPC);
    EXPECT_EQ(reply.status, 403);
    EXPECT_TRUE(capture.Contains("ThreadRPCServer method=echo user=u\n"));
    EXPECT_TRUE(capture.Contains("RPC User u not allowed to call method echo\n"));
}

TEST_F(HttpRpcTest, StopRepliesAndClosesTheConnection)
{
    StartServer({"-rpcuser=u", "-rpcpassword=p"});
    HttpClient client(m_server.port());
    const HttpResponse reply = client.Post(Call("stop"), "u:p");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(Json(reply.body)["result"].get_str(), "Quorvalenton Core stopping");
    EXPECT_TRUE(ShutdownRequested());
    EXPECT_EQ(reply.Header("Connection"), "close");
    EXPECT_TRUE(client.WaitForClose(std::chrono::seconds{10}));
}

// The steady clock is the monotonic clock the timers count with: a timer
// fires no earlier than its delay after it was set.
TEST(HttpRpcTimerTest, TimersRunOnTheEventThread)
{
    TestServer server;
    ASSERT_TRUE(server.Start({"-rpcuser=u", "-rpcpassword=p"}));
    HTTPRPCTimerInterface factory(EventBase());
    EXPECT_STREQ(factory.Name(), "HTTP");

    std::mutex mutex;
    std::condition_variable cv;
    int runs = 0;
    std::string thread_name;
    std::function<void()> fire = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        ++runs;
        thread_name = util::ThreadGetInternalName();
        cv.notify_all();
    };
    int cancelled_runs = 0;
    std::function<void()> cancelled = [&] { ++cancelled_runs; };

    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<RPCTimerBase> timer(factory.NewTimer(fire, 1500));
    std::unique_ptr<RPCTimerBase> early(factory.NewTimer(cancelled, 1000));
    early.reset();
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, test::Scaled(std::chrono::seconds{20}), [&] { return runs == 1; }));
    }
    EXPECT_GE(MillisSince(start), 1500);
    EXPECT_EQ(thread_name, "http");
    std::this_thread::sleep_for(std::chrono::milliseconds{100});
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(cancelled_runs, 0);
    timer.reset();
    server.Stop();
}

// A timer set from another thread while the event thread runs a callback
// counts its delay from when it was set, not from when the event thread last
// woke.
TEST(HttpRpcTimerTest, ATimerSetWhileTheEventThreadIsBusyWaitsItsDelay)
{
    TestServer server;
    ASSERT_TRUE(server.Start({"-rpcuser=u", "-rpcpassword=p"}));
    HTTPRPCTimerInterface factory(EventBase());

    std::mutex mutex;
    std::condition_variable cv;
    bool busy = false;
    bool fired = false;
    std::function<void()> hold = [&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            busy = true;
        }
        cv.notify_all();
        std::this_thread::sleep_for(std::chrono::milliseconds{400});
    };
    std::function<void()> fire = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        fired = true;
        cv.notify_all();
    };

    std::unique_ptr<RPCTimerBase> holder(factory.NewTimer(hold, 0));
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, test::Scaled(std::chrono::seconds{20}), [&] { return busy; }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{200});
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<RPCTimerBase> timer(factory.NewTimer(fire, 500));
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, test::Scaled(std::chrono::seconds{20}), [&] { return fired; }));
    }
    EXPECT_GE(MillisSince(start), 500);
    timer.reset();
    holder.reset();
    server.Stop();
}

}  // namespace
