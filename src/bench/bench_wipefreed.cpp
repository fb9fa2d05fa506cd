// Handling one small JSON-RPC request in memory, as the HTTP handler does
// between reading the body and sending the reply: parse the body, read the
// request from it, make a result holding a private key's text, write the
// reply. The same work twice in one run:
//   HandleSmallRequest_Plain -- as written
//   HandleSmallRequest_WipeFreed -- inside a WipeFreedBlocks scope, as the
//     handler runs it: every block the thread frees is wiped first
// Target: the wiped handling at most 1.2 times the plain one.

#include <rpc/request.h>
#include <support/wipefreed.h>
#include <util/ref.h>

#include <benchmark/benchmark.h>

#include <string>

#include <univalue.h>

namespace {

const std::string BODY =
    R"({"method":"walletpassphrase","params":["core-7d3f0c95a1b24e6d8c0f5e2a9b7d4c31",600],"id":1})";
const std::string WIF = "cVt4o7BGAig1UXywgGSmARhxMdzP5qvQsxKkSsc1XEkw3tDTQFpy";

void Handle(benchmark::State& state)
{
    const util::Ref context;
    UniValue body;
    body.read(BODY);
    JSONRPCRequest request(context);
    request.parse(body);
    const UniValue result(WIF + request.params[0].get_str());
    std::string reply = JSONRPCReply(result, NullUniValue, request.id);
    benchmark::DoNotOptimize(reply);
}

void HandleSmallRequest_Plain(benchmark::State& state)
{
    for (auto _ : state) Handle(state);
}

void HandleSmallRequest_WipeFreed(benchmark::State& state)
{
    for (auto _ : state) {
        const WipeFreedBlocks wipe;
        Handle(state);
    }
}

}  // namespace

BENCHMARK(HandleSmallRequest_Plain);
BENCHMARK(HandleSmallRequest_WipeFreed);
