// "getblock <hash> 2" on a block of about 1 MB (BLOCK_TXS transactions of one
// input and two outputs), through the JSON-RPC server as the node runs it:
// a keep-alive loopback connection posts the call and reads the whole reply.
// Each iteration makes the call twice, in turns:
//   as built -- the wipe of freed memory where the server enters it (a call
//     that carries no secret, as this one, is answered outside it)
//   switched off -- the same call with every wipe of the process switched
//     off (WipeFreedBlocks::TEST_SwitchOff): what the node would cost
//     without the wipe
// The counter "ratio" is the time as built over the time switched off.
// Target: at most 1.05. Sanitizer builds run a small block, as a smoke test.

#include <bench/bench_chain.h>
#include <bench/bench_rpc_server.h>
#include <bench/bench_scale.h>

#include <rpc/blockchain.h>
#include <rpc/server.h>
#include <support/wipefreed.h>
#include <sync.h>
#include <validation.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace {

#if defined(QRV_BENCH_SANITIZED)
constexpr int BLOCK_TXS = 200;
#else
constexpr int BLOCK_TXS = 8700;
#endif

// The chain fixture with one made-up block of BLOCK_TXS transactions at its
// tip, and the JSON-RPC server started as the node starts it.
struct GetblockSetup {
    test::ChainFixture fixture;
    uint256 hash;
    std::unique_ptr<bench_rpc::Server> server;

    GetblockSetup()
    {
        {
            LOCK(cs_main);
            bench_chain::StoreMadeUpBlocks(fixture.Params(), 1, BLOCK_TXS, /*with_undo=*/false);
            hash = ::ChainActive().Tip()->GetBlockHash();
        }
        static std::once_flag registered;
        std::call_once(registered, [] { RegisterBlockchainRPCCommands(tableRPC); });
        if (RPCIsInWarmup(nullptr)) SetRPCWarmupFinished();
        server = std::make_unique<bench_rpc::Server>();
    }
};

void GetblockVerbose_WipeAsBuiltVsSwitchedOff(benchmark::State& state)
{
    std::unique_ptr<GetblockSetup> setup = bench_chain::MakeSetup<GetblockSetup>(state);
    if (!setup) return;
    if (!setup->server->ok()) {
        state.SkipWithError("the server did not start");
        return;
    }
    bench_rpc::Client client(setup->server->port,
                             R"({"method":"getblock","params":[")" + setup->hash.GetHex() + R"(",2],"id":1})");
    // One call before the measurements warms the block file's pages and
    // the allocator.
    const std::string first = client.Call();
    if (first.compare(0, 11, R"({"result":{)") != 0) {
        state.SkipWithError(("getblock failed: " + first.substr(0, 200)).c_str());
        return;
    }
    using Clock = std::chrono::steady_clock;
    Clock::duration took[2]{};
    size_t turn = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < 2; ++i) {
            const bool switched_off = (turn + i) % 2 == 1;
            WipeFreedBlocks::TEST_SwitchOff(switched_off);
            const auto start = Clock::now();
            const std::string reply = client.Call();
            took[switched_off] += Clock::now() - start;
            if (reply.size() != first.size()) state.SkipWithError("a reply differs from the first");
        }
        ++turn;
    }
    WipeFreedBlocks::TEST_SwitchOff(false);
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    state.counters["ratio"] = seconds(took[0]) / seconds(took[1]);
    state.counters["reply_bytes"] = double(first.size());
    state.SetItemsProcessed(state.iterations() * 2);
}

}  // namespace

BENCHMARK(GetblockVerbose_WipeAsBuiltVsSwitchedOff)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);
