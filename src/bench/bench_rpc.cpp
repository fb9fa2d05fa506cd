// JSON-RPC round trips per second over keep-alive connections, 8 clients at
// once on loopback: our HTTP server with JSON-RPC (authentication, work
// queue, dispatch) answering a registered command that returns a constant,
// beside a bare libevent HTTP server that answers every request at once with
// the same bytes. The ratio of the two rates is what the RPC framework costs
// over libevent alone; the target is at least 0.6. Each iteration is
// 8 x 100 round trips on each server, so the smoke run is quick.

#include <chainparamsbase.h>
#include <httprpc.h>
#include <httpserver.h>
#include <rpc/server.h>
#include <rpc/util.h>
#include <util/ref.h>
#include <util/strencodings.h>
#include <util/system.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <event2/buffer.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/keyvalq_struct.h>
#include <event2/thread.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int CLIENTS = 8;
constexpr int ROUND_TRIPS_PER_CLIENT = 100;
const std::string USERPASS = "bench:bench";
const std::string BODY = R"({"method":"getblockcount","params":[],"id":1})";
// What both servers answer.
const std::string REPLY = "{\"result\":0,\"error\":null,\"id\":1}\n";

uint16_t FreePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    uint16_t port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    if (fd >= 0) close(fd);
    return port;
}

// One keep-alive connection that posts the call and reads whole replies.
class Client
{
public:
    explicit Client(uint16_t port)
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd >= 0 && connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            close(m_fd);
            m_fd = -1;
        }
        const int one = 1;
        if (m_fd >= 0) setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        m_request = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " + EncodeBase64(USERPASS) +
                    "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(BODY.size()) +
                    "\r\n\r\n" + BODY;
    }
    ~Client()
    {
        if (m_fd >= 0) close(m_fd);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // One round trip; false when the reply is not a 200 with REPLY.
    bool RoundTrip()
    {
        if (m_fd < 0 || send(m_fd, m_request.data(), m_request.size(), MSG_NOSIGNAL) != ssize_t(m_request.size())) {
            return false;
        }
        size_t header_end;
        while ((header_end = m_buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!ReadMore()) return false;
        }
        const size_t length_at = m_buffer.find("Content-Length: ");
        if (length_at == std::string::npos || length_at > header_end) return false;
        const size_t length = std::strtoul(m_buffer.c_str() + length_at + 16, nullptr, 10);
        while (m_buffer.size() < header_end + 4 + length) {
            if (!ReadMore()) return false;
        }
        const bool ok = m_buffer.compare(0, 12, "HTTP/1.1 200") == 0 && m_buffer.compare(header_end + 4, length, REPLY) == 0;
        m_buffer.erase(0, header_end + 4 + length);
        return ok;
    }

private:
    bool ReadMore()
    {
        char buf[4096];
        const ssize_t n = recv(m_fd, buf, sizeof(buf), 0);
        if (n <= 0) return false;
        m_buffer.append(buf, static_cast<size_t>(n));
        return true;
    }

    int m_fd{-1};
    std::string m_request;
    std::string m_buffer;
};

// Runs ROUND_TRIPS_PER_CLIENT round trips on every client at once; false
// when one failed.
bool RunBatch(std::vector<std::unique_ptr<Client>>& clients)
{
    std::vector<std::thread> threads;
    std::vector<char> ok(clients.size(), 1);
    for (size_t i = 0; i < clients.size(); ++i) {
        threads.emplace_back([&, i] {
            for (int n = 0; n < ROUND_TRIPS_PER_CLIENT; ++n) {
                if (!clients[i]->RoundTrip()) {
                    ok[i] = 0;
                    return;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    return std::find(ok.begin(), ok.end(), 0) == ok.end();
}

std::vector<std::unique_ptr<Client>> Connect(uint16_t port)
{
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < CLIENTS; ++i) clients.push_back(std::make_unique<Client>(port));
    return clients;
}

// Stands in for the chain's "getblockcount": the same name and shape, a
// constant answer.
RPCHelpMan getblockcount()
{
    return RPCHelpMan{"getblockcount",
                      "\nReturns 0.\n",
                      {},
                      RPCResult{RPCResult::Type::NUM, "", "The block count"},
                      RPCExamples{""},
                      [](const RPCHelpMan&, const JSONRPCRequest&) -> UniValue { return 0; }};
}

// Our server, started as the node starts it, on a free port.
class OurServer
{
public:
    OurServer()
    {
        static const CRPCCommand command{"blockchain", "getblockcount", &getblockcount, {}};
        static std::once_flag once;
        std::call_once(once, [] {
            SelectBaseParams(CBaseChainParams::REGTEST);
            tableRPC.appendCommand(command.name, &command);
            SetRPCWarmupFinished();
        });
        port = FreePort();
        gArgs.ForceSetArg("-rpcport", std::to_string(port));
        gArgs.ForceSetArg("-rpcuser", "bench");
        gArgs.ForceSetArg("-rpcpassword", "bench");
        static const util::Ref context;
        m_init = InitHTTPServer(/*max_connections=*/64);
        m_started = m_init && StartHTTPRPC(context);
        if (m_started) StartHTTPServer();
    }
    ~OurServer()
    {
        if (!m_init) return;
        InterruptHTTPServer();
        InterruptHTTPRPC();
        if (m_started) StopHTTPRPC();
        StopHTTPServer();
    }
    bool ok() const { return m_started; }
    uint16_t port{0};

private:
    bool m_init{false};
    bool m_started{false};
};

void BareReply(struct evhttp_request* req, void*)
{
    evhttp_add_header(evhttp_request_get_output_headers(req), "Content-Type", "application/json");
    evbuffer_add(evhttp_request_get_output_buffer(req), REPLY.data(), REPLY.size());
    evhttp_send_reply(req, 200, nullptr, nullptr);
}

// A bare libevent HTTP server on its own event thread.
class BareServer
{
public:
    BareServer()
    {
        evthread_use_pthreads();
        m_base = event_base_new();
        m_http = evhttp_new(m_base);
        evhttp_set_gencb(m_http, BareReply, nullptr);
        port = FreePort();
        m_ok = evhttp_bind_socket(m_http, "127.0.0.1", port) == 0;
        if (m_ok) m_loop = std::thread([this] { event_base_dispatch(m_base); });
    }
    ~BareServer()
    {
        if (m_loop.joinable()) {
            event_base_loopbreak(m_base);
            m_loop.join();
        }
        evhttp_free(m_http);
        event_base_free(m_base);
    }
    bool ok() const { return m_ok; }
    uint16_t port{0};

private:
    struct event_base* m_base{nullptr};
    struct evhttp* m_http{nullptr};
    bool m_ok{false};
    std::thread m_loop;
};

// Both servers side by side: each iteration runs one batch on each, so load
// on the machine weighs on both alike. items_per_second counts our server's
// round trips; the counters give both rates and their ratio.
void RpcRoundTrips_ServerVsBareLibevent(benchmark::State& state)
{
    OurServer ours;
    BareServer bare;
    if (!ours.ok() || !bare.ok()) {
        state.SkipWithError("a server did not start");
        return;
    }
    auto our_clients = Connect(ours.port);
    auto bare_clients = Connect(bare.port);
    std::chrono::duration<double> our_time{0};
    std::chrono::duration<double> bare_time{0};
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const bool our_ok = RunBatch(our_clients);
        our_time += std::chrono::steady_clock::now() - start;
        state.PauseTiming();
        start = std::chrono::steady_clock::now();
        const bool bare_ok = RunBatch(bare_clients);
        bare_time += std::chrono::steady_clock::now() - start;
        state.ResumeTiming();
        if (!our_ok || !bare_ok) {
            state.SkipWithError("a round trip failed");
            return;
        }
    }
    const double round_trips = double(state.iterations()) * CLIENTS * ROUND_TRIPS_PER_CLIENT;
    state.SetItemsProcessed(static_cast<int64_t>(round_trips));
    state.counters["server_rt_per_s"] = round_trips / our_time.count();
    state.counters["bare_rt_per_s"] = round_trips / bare_time.count();
    state.counters["ratio"] = bare_time.count() / our_time.count();
}

}  // namespace

BENCHMARK(RpcRoundTrips_ServerVsBareLibevent)->UseRealTime()->Unit(benchmark::kMillisecond);
