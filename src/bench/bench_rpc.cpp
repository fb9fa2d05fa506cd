// JSON-RPC round trips per second over keep-alive connections, 8 clients at
// once on loopback: our HTTP server with JSON-RPC (authentication, work
// queue, dispatch) answering a registered command that returns a constant,
// beside a bare libevent HTTP server that answers every request at once with
// the same bytes. The ratio of the two rates is what the RPC framework costs
// over libevent alone; the target is at least 0.6. Each iteration is
// 8 x 100 round trips on each server, so the smoke run is quick.

#include <bench/bench_rpc_server.h>

#include <chainparamsbase.h>
#include <rpc/server.h>
#include <rpc/util.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <event2/buffer.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/keyvalq_struct.h>
#include <event2/thread.h>

namespace {

constexpr int CLIENTS = 8;
constexpr int ROUND_TRIPS_PER_CLIENT = 100;
const std::string BODY = R"({"method":"getblockcount","params":[],"id":1})";
// What both servers answer.
const std::string REPLY = "{\"result\":0,\"error\":null,\"id\":1}\n";

using Client = bench_rpc::Client;

// Runs ROUND_TRIPS_PER_CLIENT round trips on every client at once; false
// when one failed.
bool RunBatch(std::vector<std::unique_ptr<Client>>& clients)
{
    std::vector<std::thread> threads;
    std::vector<char> ok(clients.size(), 1);
    for (size_t i = 0; i < clients.size(); ++i) {
        threads.emplace_back([&, i] {
            for (int n = 0; n < ROUND_TRIPS_PER_CLIENT; ++n) {
                if (clients[i]->Call() != REPLY) {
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
    for (int i = 0; i < CLIENTS; ++i) clients.push_back(std::make_unique<Client>(port, BODY));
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

// Registers the stand-in once, and ends warm-up.
void RegisterGetblockcount()
{
    static const CRPCCommand command{"blockchain", "getblockcount", &getblockcount, {}};
    static std::once_flag once;
    std::call_once(once, [] {
        SelectBaseParams(CBaseChainParams::REGTEST);
        tableRPC.appendCommand(command.name, &command);
        if (RPCIsInWarmup(nullptr)) SetRPCWarmupFinished();
    });
}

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
        port = bench_rpc::FreePort();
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
    RegisterGetblockcount();
    // Our server, started as the node starts it, on a free port.
    bench_rpc::Server ours;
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
