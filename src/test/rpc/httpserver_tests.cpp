// The HTTP server on a real loopback port: handler lookup, clients and
// endpoints, the work queue and its limits, request limits, interrupt and a
// prompt stop; and its two primitives, the work queue and the events, alone.
#include <httpserver.h>

#include <httprpc.h>
#include <logging.h>
#include <node/ui_interface.h>
#include <support/wipefreed.h>
#include <test/log_capture.h>
#include <test/rpc/http_test_client.h>
#include <test/rpc/rpc_test_util.h>
#include <test/util/timeout.h>
#include <util/translation.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/signals2/connection.hpp>
#include <event2/event.h>
#include <event2/thread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using rpc_test::HttpClient;
using rpc_test::HttpResponse;
using rpc_test::TestServer;
using rpc_test::WaitForReceived;

const std::string CREDENTIALS = "u:p";

std::string CallBody(const std::string& method, const std::string& params = "[]")
{
    return R"({"method": ")" + method + R"(", "params": )" + params + R"(, "id": 1})";
}

int64_t ServerMillisSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// A request answered on another connection, in the background.
std::future<HttpResponse> PostAsync(uint16_t port, const std::string& body)
{
    return std::async(std::launch::async, [port, body] {
        HttpClient client(port);
        return client.Post(body, CREDENTIALS);
    });
}

size_t CountLinesStartingWith(const LogCapture& capture, const std::string& prefix)
{
    size_t count = 0;
    for (const std::string& line : capture.Lines()) count += line.rfind(prefix, 0) == 0;
    return count;
}

class HttpServerTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        rpc_test::OpenGate();
        m_server.Stop();
    }
    TestServer m_server;
};

TEST_F(HttpServerTest, HandlersMatchByPrefix)
{
    ASSERT_TRUE(m_server.Start({"-rpcuser=u", "-rpcpassword=p"}));
    std::mutex mutex;
    std::vector<std::string> seen;
    const auto recorder = [&](const std::string& name) {
        return [&, name](HTTPRequest* req, const std::string& path) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                seen.push_back(name + ":" + path);
            }
            req->WriteReply(200, name);
            return true;
        };
    };
    RegisterHTTPHandler("/pre/", false, recorder("prefix"));
    RegisterHTTPHandler("/pre/exact", true, recorder("exact")); // after the prefix: never reached
    RegisterHTTPHandler("/exact", true, recorder("exact2"));

    const struct {
        std::string uri;
        int status;
        std::string body;
    } cases[] = {
        {"/pre/", 200, "prefix"},
        {"/pre/w1?x=1", 200, "prefix"},
        {"/pre/exact", 200, "prefix"},
        {"/pre", 404, ""},
        {"/exact", 200, "exact2"},
        {"/exact/", 404, ""},
        {"/other", 404, ""},
    };
    for (const auto& c : cases) {
        HttpClient client(m_server.port());
        const HttpResponse reply = client.Request("GET", c.uri, "", {});
        EXPECT_EQ(reply.status, c.status) << c.uri;
        EXPECT_EQ(reply.body, c.body) << c.uri;
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"prefix:", "prefix:w1?x=1", "prefix:exact", "exact2:"}));

    UnregisterHTTPHandler("/pre/", false);
    UnregisterHTTPHandler("/pre/exact", true);
    UnregisterHTTPHandler("/exact", true);
    UnregisterHTTPHandler("/exact", true); // not there: nothing happens
    HttpClient client(m_server.port());
    EXPECT_EQ(client.Request("GET", "/pre/", "", {}).status, 404);
}

TEST_F(HttpServerTest, RequestAccessors)
{
    ASSERT_TRUE(m_server.Start({"-rpcuser=u", "-rpcpassword=p"}));
    std::promise<std::string> report;
    RegisterHTTPHandler("/inspect", true, [&](HTTPRequest* req, const std::string&) {
        const std::string first = req->ReadBody();
        const std::string second = req->ReadBody();
        const auto header = req->GetHeader("x-TEST-header");
        const auto missing = req->GetHeader("x-missing");
        req->WriteHeader("X-Reply", "yes");
        report.set_value(RequestMethodString(req->GetRequestMethod()) + "|" + req->GetURI() + "|" + first + "|" +
                         second + "|" + header.second + "|" + (missing.first ? "found" : "absent") + "|" +
                         req->GetPeer().ToString().substr(0, 10));
        req->WriteReply(202, "done");
        return true;
    });
    RegisterHTTPHandler("/silent", true, [](HTTPRequest*, const std::string&) { return true; });

    HttpClient client(m_server.port());
    const HttpResponse reply = client.Request("PUT", "/inspect", "body bytes", {{"X-Test-Header", "value"}});
    EXPECT_EQ(reply.status, 202);
    EXPECT_EQ(reply.body, "done");
    EXPECT_EQ(reply.Header("X-Reply"), "yes");
    EXPECT_EQ(report.get_future().get(), "PUT|/inspect|body bytes||value|absent|127.0.0.1:");

    // A handler that returns without a reply: 500 "Unhandled request".
    LogCapture capture;
    const HttpResponse unhandled = client.Request("GET", "/silent", "", {});
    EXPECT_EQ(unhandled.status, 500);
    EXPECT_EQ(unhandled.body, "Unhandled request");
    EXPECT_TRUE(capture.Contains("~HTTPRequest: Unhandled request\n"));

    UnregisterHTTPHandler("/inspect", true);
    UnregisterHTTPHandler("/silent", true);
}

// A reply goes out only once its handler has returned: a handler wipes the
// secrets it carried as it ends, and a client that holds the answer must find
// none of them left in the node.
TEST_F(HttpServerTest, ReplyLeavesOnceItsHandlerHasReturned)
{
    ASSERT_TRUE(m_server.Start({"-rpcuser=u", "-rpcpassword=p"}));
    std::promise<void> written;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> returned{false};
    RegisterHTTPHandler("/late", true, [&](HTTPRequest* req, const std::string&) {
        req->WriteReply(200, "late");
        written.set_value();
        released.wait_for(test::Scaled(std::chrono::seconds{20}));
        returned = true;
        return true;
    });

    auto reply = std::async(std::launch::async, [this] {
        HttpClient client(m_server.port());
        return client.Request("GET", "/late", "", {});
    });
    ASSERT_EQ(written.get_future().wait_for(test::Scaled(std::chrono::seconds{20})), std::future_status::ready);
    EXPECT_EQ(reply.wait_for(std::chrono::milliseconds{300}), std::future_status::timeout)
        << "the reply left while its handler still ran";
    release.set_value();
    const HttpResponse response = reply.get();
    EXPECT_TRUE(returned);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "late");

    UnregisterHTTPHandler("/late", true);
}

TEST_F(HttpServerTest, LoopbackClientsOnly)
{
    LogCapture capture;
    ASSERT_TRUE(m_server.Start({"-rpcuser=u", "-rpcpassword=p", "-rpcbind=0.0.0.0"}));
    EXPECT_TRUE(capture.Contains("WARNING: option -rpcbind was ignored because -rpcallowip was not specified, refusing "
                                 "to allow everyone to connect\n"));
    // The whole of 127.0.0.0/8 is loopback.
    HttpClient client(m_server.port(), "127.0.0.5");
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.Post(CallBody("uptime"), CREDENTIALS).status, 200);
}

TEST_F(HttpServerTest, AllowListAndEndpoints)
{
    // With -rpcallowip, -rpcbind names the endpoints; the loopback networks
    // stay allowed.
    LogCapture capture;
    LogInstance().EnableCategory(BCLog::HTTP);
    const bool started = m_server.Start({"-rpcuser=u", "-rpcpassword=p", "-rpcallowip=192.168.1.0/24",
                                         "-rpcallowip=10.0.0.1", "-rpcallowip=fd00::/ffff::",
                                         "-rpcbind=127.0.0.1"});
    LogInstance().DisableCategory(BCLog::HTTP);
    ASSERT_TRUE(started);
    EXPECT_TRUE(capture.Contains(
        "Allowing HTTP connections from: 127.0.0.0/8 ::1/128 192.168.1.0/24 10.0.0.1/32 fd00::/16 \n"));
    EXPECT_TRUE(capture.Contains("Binding RPC on address 127.0.0.1 port " + std::to_string(m_server.port()) + "\n"));
    EXPECT_FALSE(capture.Contains("Binding RPC on address ::1 port " + std::to_string(m_server.port()) + "\n"));
    for (const std::string& line : capture.Lines()) {
        EXPECT_EQ(line.find("WARNING"), std::string::npos) << line;
    }
    HttpClient client(m_server.port(), "127.0.0.9");
    EXPECT_EQ(client.Post(CallBody("uptime"), CREDENTIALS).status, 200);
}

TEST_F(HttpServerTest, AllowIpWithoutBindListensOnLoopback)
{
    LogCapture capture;
    ASSERT_TRUE(m_server.Start({"-rpcuser=u", "-rpcpassword=p", "-rpcallowip=127.0.0.1"}));
    EXPECT_TRUE(capture.Contains(
        "WARNING: option -rpcallowip was specified without -rpcbind; this doesn't usually make sense\n"));
    HttpClient client(m_server.port());
    EXPECT_EQ(client.Post(CallBody("uptime"), CREDENTIALS).status, 200);
}

TEST_F(HttpServerTest, InvalidAllowIpStopsStart)
{
    std::vector<std::string> messages;
    boost::signals2::scoped_connection connection = uiInterface.ThreadSafeMessageBox_connect(
        [&](const bilingual_str& message, const std::string& caption, unsigned int style) {
            messages.push_back(message.original);
            EXPECT_EQ(style, CClientUIInterface::MSG_ERROR);
            return false;
        });
    // Names are not resolved.
    for (const std::string bad : {"foo", "localhost", "1.2.3.4/33", "1.2.3.4/255.0.255.0"}) {
        TestServer server;
        EXPECT_FALSE(server.Start({"-rpcuser=u", "-rpcpassword=p", "-rpcallowip=" + bad, "-rpcbind=127.0.0.1"}));
        HttpClient client(server.port());
        EXPECT_FALSE(client.connected());
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back(), "Invalid -rpcallowip subnet: " + bad +
                                       ". Valid are a single IP (e.g. 1.2.3.4), a network/netmask (e.g. "
                                       "1.2.3.4/255.255.255.0) or a network/CIDR (e.g. 1.2.3.4/24).");
    }
    EXPECT_EQ(messages.size(), 4u);
}

TEST_F(HttpServerTest, BindFailureIsReported)
{
    // A port in use on both loopback addresses.
    TestServer first;
    ASSERT_TRUE(first.Start({"-rpcuser=u", "-rpcpassword=p"}));
    LogCapture capture;
    rpc_test::SetArgs({"-rpcport=" + std::to_string(first.port()), "-rpcuser=u", "-rpcpassword=p"});
    EXPECT_FALSE(InitHTTPServer(rpc_test::TEST_MAX_CONNECTIONS));
    EXPECT_TRUE(capture.Contains("Binding RPC on address 127.0.0.1 port " + std::to_string(first.port()) + " failed.\n"));
    EXPECT_TRUE(capture.Contains("Unable to bind any endpoint for RPC server\n"));
}

TEST_F(HttpServerTest, FullWorkQueueAnswers500)
{
    ASSERT_TRUE(m_server.Start({"-rpcuser=u", "-rpcpassword=p", "-rpcthreads=1", "-rpcworkqueue=1"}));
    LogCapture capture;
    LogInstance().EnableCategory(BCLog::HTTP);
    rpc_test::CloseGate();
    // The first call holds the only worker, the second waits in the queue.
    auto first = PostAsync(m_server.port(), CallBody("gatewait"));
    ASSERT_TRUE(rpc_test::WaitForGateCalls(1));
    auto second = PostAsync(m_server.port(), CallBody("echo", R"(["queued"])"));
    const bool queued_second = WaitForReceived(capture, 2);
    LogInstance().DisableCategory(BCLog::HTTP);
    ASSERT_TRUE(queued_second);

    // Every further request is refused at once; the first refusal is
    // logged, the others are counted (a line at the stop says how many).
    for (int i = 0; i < 20; ++i) {
        HttpClient third(m_server.port());
        const HttpResponse refused = third.Post(CallBody("echo"), CREDENTIALS);
        EXPECT_EQ(refused.status, 500);
        EXPECT_EQ(refused.body, "Work queue depth exceeded");
    }
    EXPECT_EQ(CountLinesStartingWith(capture, "WARNING: "), 1u);
    EXPECT_TRUE(capture.Contains("WARNING: request rejected because http work queue depth exceeded, it can be "
                                 "increased with the -rpcworkqueue= setting\n"));

    rpc_test::OpenGate();
    EXPECT_EQ(first.get().status, 200);
    const HttpResponse queued = second.get();
    EXPECT_EQ(queued.status, 200);
    EXPECT_EQ(queued.body, R"({"result":["queued"],"error":null,"id":1})"
                           "\n");
    m_server.Stop();
    EXPECT_EQ(CountLinesStartingWith(capture, "WARNING: "), 2u);
    EXPECT_TRUE(capture.Contains("WARNING: 19 more requests rejected because http work queue depth exceeded, since "
                                 "the last such line; it can be increased with the -rpcworkqueue= setting\n"));
}

TEST_F(HttpServerTest, ZeroThreadsAndDepthMeanOne)
{
    ASSERT_TRUE(m_server.Start({"-rpcuser=u", "-rpcpassword=p", "-rpcthreads=0", "-rpcworkqueue=-3"}));
    HttpClient client(m_server.port());
    EXPECT_EQ(client.Post(CallBody("uptime"), CREDENTIALS).status, 200);
}

TEST_F(HttpServerTest, OversizedRequestsAreRefused)
{
    ASSERT_TRUE(m_server.Start({"-rpcuser=u", "-rpcpassword=p"}));
    {
        // Headers above 8192 bytes.
        HttpClient client(m_server.port());
        const HttpResponse reply = client.Request("POST", "/", CallBody("uptime"),
                                                  {{"Authorization", rpc_test::BasicAuth(CREDENTIALS)},
                                                   {"X-Padding", std::string(9000, 'a')}});
        EXPECT_NE(reply.status, 200);
    }
    {
        // A body above 32 MiB, announced: refused before it is read.
        HttpClient client(m_server.port());
        ASSERT_TRUE(client.SendRaw("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " +
                                   rpc_test::BasicAuth(CREDENTIALS) + "\r\nContent-Length: " +
                                   std::to_string(32 * 1024 * 1024 + 1) + "\r\n\r\n"));
        const HttpResponse reply = client.ReadResponse();
        EXPECT_NE(reply.status, 200);
    }
    // The server serves on.
    HttpClient client(m_server.port());
    EXPECT_EQ(client.Post(CallBody("uptime"), CREDENTIALS).status, 200);
}

TEST_F(HttpServerTest, InterruptAnswers503AndQueuedRequestsGet500)
{
    ASSERT_TRUE(m_server.Start({"-rpcuser=u", "-rpcpassword=p", "-rpcthreads=1", "-rpcworkqueue=2"}));
    LogCapture capture;
    LogInstance().EnableCategory(BCLog::HTTP);
    rpc_test::CloseGate();
    auto running = PostAsync(m_server.port(), CallBody("gatewait"));
    ASSERT_TRUE(rpc_test::WaitForGateCalls(1));
    auto queued = PostAsync(m_server.port(), CallBody("echo"));
    const bool queued_second = WaitForReceived(capture, 2);
    LogInstance().DisableCategory(BCLog::HTTP);
    ASSERT_TRUE(queued_second);

    InterruptHTTPServer();
    InterruptHTTPRPC();
    HttpClient late(m_server.port());
    EXPECT_EQ(late.Post(CallBody("echo"), CREDENTIALS).status, 503);

    rpc_test::OpenGate();
    EXPECT_EQ(running.get().status, 200);
    m_server.Stop();
    const HttpResponse unhandled = queued.get();
    EXPECT_EQ(unhandled.status, 500);
    EXPECT_EQ(unhandled.body, "Unhandled request");
}

TEST_F(HttpServerTest, StopClosesIdleConnectionsPromptly)
{
    ASSERT_TRUE(m_server.Start({"-rpcuser=u", "-rpcpassword=p", "-rpcservertimeout=60"}));
    // One client keeps its connection open after a call, one never sends.
    HttpClient idle(m_server.port());
    ASSERT_EQ(idle.Post(CallBody("uptime"), CREDENTIALS).status, 200);
    HttpClient silent(m_server.port());
    ASSERT_TRUE(silent.connected());
    HttpClient partial(m_server.port());
    ASSERT_TRUE(partial.SendRaw("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds{100});

    const auto start = std::chrono::steady_clock::now();
    m_server.Stop();
    EXPECT_LT(ServerMillisSince(start), test::Scaled(std::chrono::seconds{5}).count());
    EXPECT_TRUE(idle.WaitForClose(std::chrono::seconds{5}));
    EXPECT_TRUE(silent.WaitForClose(std::chrono::seconds{5}));
    EXPECT_TRUE(partial.WaitForClose(std::chrono::seconds{5}));
}

TEST_F(HttpServerTest, StopWaitsForRepliesInFlight)
{
    ASSERT_TRUE(m_server.Start({"-rpcuser=u", "-rpcpassword=p"}));
    rpc_test::CloseGate();
    auto running = PostAsync(m_server.port(), CallBody("gatewait"));
    ASSERT_TRUE(rpc_test::WaitForGateCalls(1));
    auto stopper = std::async(std::launch::async, [this] { m_server.Stop(); });
    std::this_thread::sleep_for(std::chrono::milliseconds{200});
    rpc_test::OpenGate();
    stopper.get();
    // The reply of the call that ran during the stop arrived whole.
    const HttpResponse reply = running.get();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"result":null,"error":null,"id":1})"
                          "\n");
}

// --- The connection limit --------------------------------------------------------------

// At the limit the connection that has waited longest for a request gives
// way to the next caller, who is served; a connection whose request is being
// served never does.
TEST_F(HttpServerTest, AtTheLimitTheLongestWaitingConnectionGivesWay)
{
    LogCapture capture;
    ASSERT_TRUE(m_server.Start({"-rpcuser=u", "-rpcpassword=p", "-rpcservertimeout=60"}, /*max_connections=*/4));
    EXPECT_TRUE(capture.Contains("HTTP: at most 4 open connections\n"));
    rpc_test::CloseGate();
    auto served = PostAsync(m_server.port(), CallBody("gatewait"));
    ASSERT_TRUE(rpc_test::WaitForGateCalls(1));

    // Three connections that never finish a request fill the limit; the
    // third takes the place of the first.
    std::vector<std::unique_ptr<HttpClient>> partial;
    for (int i = 0; i < 3; ++i) {
        partial.push_back(std::make_unique<HttpClient>(m_server.port()));
        ASSERT_TRUE(partial.back()->SendRaw("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    }
    EXPECT_TRUE(partial[0]->WaitForClose(std::chrono::seconds{10}));

    // A caller who sends at once is served, in the place of the second.
    HttpClient caller(m_server.port());
    EXPECT_EQ(caller.Post(CallBody("uptime"), CREDENTIALS).status, 200);
    EXPECT_TRUE(partial[1]->WaitForClose(std::chrono::seconds{10}));
    EXPECT_FALSE(partial[2]->WaitForClose(std::chrono::milliseconds{200}));

    rpc_test::OpenGate();
    EXPECT_EQ(served.get().status, 200);
    // The closings are counted, not logged one by one.
    EXPECT_EQ(CountLinesStartingWith(capture, "HTTP: at the limit of 4 connections"), 1u);
}

// Stops the server, failing when that takes longer than `limit`: a stop that
// waits for an event loop that has ended would never return, and the process
// ends instead of hanging.
void StopWithin(TestServer& server, std::chrono::seconds limit)
{
    auto stopped = std::make_shared<std::promise<void>>();
    std::future<void> done = stopped->get_future();
    std::thread([&server, stopped] {
        server.Stop();
        stopped->set_value();
    }).detach();
    const std::chrono::milliseconds scaled = test::Scaled(limit);
    if (done.wait_for(scaled) == std::future_status::ready) return;
    ADD_FAILURE() << "the server did not stop within " << scaled.count() << " ms";
    std::fflush(stdout);
    std::_Exit(EXIT_FAILURE);
}

// At the limit, with the one connection's request in a worker (its reads
// paused) and the listener disabled, the event loop has nothing pending. It
// runs on all the same: the reply goes out once written, the next caller is
// accepted, and the server stops promptly.
TEST_F(HttpServerTest, TheEventLoopRunsWithNothingPending)
{
    ASSERT_TRUE(m_server.Start({"-rpcuser=u", "-rpcpassword=p"}, /*max_connections=*/1));
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    RegisterHTTPHandler("/hold", true, [&](HTTPRequest* req, const std::string&) {
        entered.set_value();
        released.wait_for(test::Scaled(std::chrono::seconds{20}));
        req->WriteReply(200, "held");
        return true;
    });
    auto held = std::async(std::launch::async, [this] {
        HttpClient client(m_server.port());
        return client.Request("GET", "/hold", "", {});
    });
    ASSERT_EQ(entered.get_future().wait_for(test::Scaled(std::chrono::seconds{20})), std::future_status::ready);
    // Time for a loop that ends when nothing is pending to end.
    std::this_thread::sleep_for(std::chrono::milliseconds{500});
    release.set_value();
    // (Checked, not asserted: the stop below must run, bounded, either way.)
    if (held.wait_for(test::Scaled(std::chrono::seconds{10})) == std::future_status::ready) {
        const HttpResponse reply = held.get();
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, "held");
    } else {
        ADD_FAILURE() << "the reply never left";
    }
    HttpClient next(m_server.port());
    EXPECT_EQ(next.Post(CallBody("uptime"), CREDENTIALS).status, 200);
    UnregisterHTTPHandler("/hold", true);
    StopWithin(m_server, std::chrono::seconds{10});
}

// A request already on its way when its connection is told to close is not
// run: its caller sees the connection close without an answer, and may send
// it again.
TEST_F(HttpServerTest, ARequestOnAConnectionToldToCloseIsNotRun)
{
    LogCapture capture;
    LogInstance().EnableCategory(BCLog::RPC);
    ASSERT_TRUE(m_server.Start({"-rpcuser=u", "-rpcpassword=p"}, /*max_connections=*/2));
    HttpClient kept(m_server.port());
    ASSERT_EQ(kept.Post(CallBody("uptime"), CREDENTIALS).status, 200);
    // Old enough to give way.
    std::this_thread::sleep_for(std::chrono::milliseconds{400});

    // While the event thread is held, a newcomer connects and then the kept
    // connection sends a request. The event thread then accepts the
    // newcomer first, which takes the last place, so the kept connection,
    // waiting, gives way; its request is read after that.
    HTTPRPCTimerInterface factory(EventBase());
    std::promise<void> held;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::function<void()> hold = [&] {
        held.set_value();
        // Until both are on their way, however long the machine takes.
        released.wait_for(test::Scaled(std::chrono::seconds{20}));
    };
    std::unique_ptr<RPCTimerBase> holder(factory.NewTimer(hold, 0));
    held.get_future().wait();
    HttpClient newcomer(m_server.port());
    std::this_thread::sleep_for(std::chrono::milliseconds{50});
    const std::string body = CallBody("echo", R"(["from the kept connection"])");
    const bool sent = kept.SendRaw("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " +
                                   rpc_test::BasicAuth(CREDENTIALS) + "\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\n\r\n" + body);
    // Time for the request to reach the server's socket before the event
    // thread looks again.
    std::this_thread::sleep_for(std::chrono::milliseconds{50});
    release.set_value();
    ASSERT_TRUE(sent);

    EXPECT_EQ(kept.ReadResponse(std::chrono::seconds{10}).status, 0);
    EXPECT_EQ(newcomer.Post(CallBody("uptime"), CREDENTIALS).status, 200);
    LogInstance().DisableCategory(BCLog::RPC);
    EXPECT_EQ(CountLinesStartingWith(capture, "ThreadRPCServer method=uptime"), 2u);
    EXPECT_EQ(CountLinesStartingWith(capture, "ThreadRPCServer method=echo"), 0u);
    holder.reset();
}

// An accept the system refuses (no descriptor left) pauses accepting for a
// moment, with one line in the log, instead of failing again at once and
// logging each failure; the caller waiting meanwhile is served once
// descriptors are free again.
TEST_F(HttpServerTest, RefusedAcceptsPauseAndAreCounted)
{
    ASSERT_TRUE(m_server.Start({"-rpcuser=u", "-rpcpassword=p"}));
    // Every thread of the server runs before descriptors run out: the
    // sanitizers need one to check a thread as it starts.
    {
        HttpClient warm(m_server.port());
        ASSERT_EQ(warm.Post(CallBody("uptime"), CREDENTIALS).status, 200);
    }
    LogCapture capture;
    rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // Room for exactly one more descriptor, the client's socket: every
    // number below the lowest free one is taken.
    const int lowest_free = dup(0);
    ASSERT_GE(lowest_free, 0);
    close(lowest_free);
    rlimit tight = limit;
    tight.rlim_cur = static_cast<rlim_t>(lowest_free) + 1;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    struct Restore {
        rlimit limit;
        ~Restore() { setrlimit(RLIMIT_NOFILE, &limit); }
    } restore{limit};

    HttpClient client(m_server.port());
    ASSERT_TRUE(client.connected());
    const std::string body = CallBody("uptime");
    ASSERT_TRUE(client.SendRaw("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " +
                               rpc_test::BasicAuth(CREDENTIALS) + "\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body));
    const auto deadline = std::chrono::steady_clock::now() + test::Scaled(std::chrono::seconds{20});
    while (CountLinesStartingWith(capture, "HTTP: accepting a connection failed") == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds{5});
    }
    setrlimit(RLIMIT_NOFILE, &limit);

    EXPECT_EQ(client.ReadResponse().status, 200);
    EXPECT_EQ(CountLinesStartingWith(capture, "HTTP: accepting a connection failed"), 1u);
    EXPECT_EQ(CountLinesStartingWith(capture, "libevent: "), 0u);
}

// libevent's allocator refuses every block while one of these is alive.
class LibeventOutOfMemory
{
public:
    LibeventOutOfMemory() { event_set_mem_functions(RefuseAlloc, WipingRealloc, WipingFree); }
    ~LibeventOutOfMemory() { event_set_mem_functions(ZeroedAlloc, WipingRealloc, WipingFree); }

private:
    static void* RefuseAlloc(size_t) { return nullptr; }
};

TEST_F(HttpServerTest, StopNeedsNoMemoryFromLibevent)
{
    // The stop hands its steps to the event thread; with no memory left,
    // asking for them must neither fail nor leave the stop waiting.
    ASSERT_TRUE(m_server.Start({"-rpcuser=u", "-rpcpassword=p"}));
    HttpClient client(m_server.port());
    ASSERT_EQ(client.Post(CallBody("uptime"), CREDENTIALS).status, 200);
    // The reply's bytes reach the client before the event thread has made
    // the kept connection ready for its next request (libevent allocates
    // that request after the write, and cannot survive refusing it). A
    // second caller served to its close on the same single event thread
    // shows the first connection's bookkeeping is done, and leaves none of
    // its own.
    {
        HttpClient closing(m_server.port());
        const std::string body = CallBody("uptime");
        ASSERT_TRUE(closing.SendRaw("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nAuthorization: " +
                                    rpc_test::BasicAuth(CREDENTIALS) + "\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body));
        ASSERT_EQ(closing.ReadResponse().status, 200);
        ASSERT_TRUE(closing.WaitForClose(std::chrono::seconds{10}));
    }
    {
        LibeventOutOfMemory no_memory;
        m_server.Stop();
    }
    // The connection went with the server.
    EXPECT_TRUE(client.WaitForClose(std::chrono::seconds{5}));
}

// --- The work queue and events alone ------------------------------------------------

class CountingItem : public HTTPClosure
{
public:
    CountingItem(std::atomic<int>& runs, std::function<void()> body = {}) : m_runs(runs), m_body(std::move(body)) {}
    void operator()() override
    {
        if (m_body) m_body();
        ++m_runs;
    }

private:
    std::atomic<int>& m_runs;
    std::function<void()> m_body;
};

TEST(WorkQueueTest, DepthAndInterrupt)
{
    WorkQueue<HTTPClosure> queue(1);
    std::atomic<int> runs{0};
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();

    EXPECT_TRUE(queue.Enqueue(new CountingItem(runs, [&] {
        started.set_value();
        released.wait();
    })));
    // Full while the first item waits.
    std::unique_ptr<CountingItem> refused(new CountingItem(runs));
    EXPECT_FALSE(queue.Enqueue(refused.get()));

    std::thread worker([&] { queue.Run(); });
    std::thread idle_worker([&] { queue.Run(); });
    started.get_future().wait();
    // The worker took the first item: there is room again.
    EXPECT_TRUE(queue.Enqueue(new CountingItem(runs, [&] { released.wait(); })));
    // Both workers are busy now or about to be; this one may wait.
    std::atomic<int> late_runs{0};
    std::unique_ptr<CountingItem> late(new CountingItem(late_runs));
    while (!queue.Enqueue(late.get())) {
        std::this_thread::sleep_for(std::chrono::milliseconds{1});
    }
    late.release(); // the queue owns it

    queue.Interrupt();
    release.set_value();
    worker.join();
    idle_worker.join();
    // The items in hand were finished; the one still queued never runs.
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(late_runs, 0);
}

TEST(WorkQueueTest, InterruptWakesIdleWorkers)
{
    WorkQueue<HTTPClosure> queue(4);
    std::vector<std::thread> workers;
    for (int i = 0; i < 3; ++i) workers.emplace_back([&] { queue.Run(); });
    std::this_thread::sleep_for(std::chrono::milliseconds{50});
    const auto start = std::chrono::steady_clock::now();
    queue.Interrupt();
    for (std::thread& worker : workers) worker.join();
    EXPECT_LT(ServerMillisSince(start), test::Scaled(std::chrono::seconds{2}).count());
}

TEST(HTTPEventTest, OneShotAndDelayed)
{
    evthread_use_pthreads();
    struct event_base* base = event_base_new();
    ASSERT_NE(base, nullptr);

    int one_shot = 0;
    (new HTTPEvent(base, true, [&] { ++one_shot; }))->trigger(nullptr);

    int kept = 0;
    HTTPEvent reusable(base, false, [&] { ++kept; });
    reusable.trigger(nullptr);

    int cancelled = 0;
    auto doomed = std::make_unique<HTTPEvent>(base, false, [&] { ++cancelled; });
    struct timeval soon = {0, 50000};
    doomed->trigger(&soon);
    doomed.reset();

    int delayed = 0;
    HTTPEvent later(base, false, [&] { ++delayed; });
    struct timeval tv = {0, 100000};
    const auto start = std::chrono::steady_clock::now();
    later.trigger(&tv);

    // The loop runs until no event is pending.
    event_base_dispatch(base);
    EXPECT_GE(ServerMillisSince(start), 100);
    EXPECT_EQ(one_shot, 1);
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(cancelled, 0);
    EXPECT_EQ(delayed, 1);

    // An event that stays can run again.
    reusable.trigger(nullptr);
    event_base_dispatch(base);
    EXPECT_EQ(kept, 2);
    event_base_free(base);
}

}  // namespace
