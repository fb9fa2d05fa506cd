// Handling one small JSON-RPC request in memory, as the HTTP handler does
// between reading the body and sending the reply: parse the body, read the
// request from it, make a result holding a private key's text, write the
// reply. The same work twice in one run:
//   HandleSmallRequest_Plain -- as written
//   HandleSmallRequest_WipeFreed -- inside a WipeFreedBlocks scope, as the
//     handler runs it: every block the thread frees is wiped first
// Target: the wiped handling at most 1.2 times the plain one.
//
// And what every other thread pays, outside any scope:
//   NewDeleteOutsideScope -- new/delete pairs of 32 B to 4 KiB, beside
//     malloc/free pairs of the same sizes, which is what new and delete cost
//     without the replacement (they take their blocks from malloc and give
//     them back with free). The counter "ratio" is new/delete's time over
//     malloc/free's. Target: at most 1.05. Any operator new and delete,
//     the C++ library's own too, are a call around malloc and free: the
//     counter "ratio_to_library" sets new/delete beside functions shaped as
//     the library's (not inlined; new loops on malloc, delete calls free),
//     which is what the program would pay without the replacement.

#include <rpc/request.h>
#include <support/wipefreed.h>
#include <util/ref.h>

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <new>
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

using PairSizes = std::array<std::size_t, 256>;

// 32, 64, ..., 4096 bytes, each size 32 times.
PairSizes MakePairSizes()
{
    PairSizes sizes;
    for (std::size_t i = 0; i < sizes.size(); ++i) sizes[i] = std::size_t{32} << (i % 8);
    return sizes;
}

void NewDeletePairs(const PairSizes& sizes)
{
    for (const std::size_t size : sizes) {
        void* p = ::operator new(size);
        benchmark::DoNotOptimize(p);
        ::operator delete(p);
    }
}

void MallocFreePairs(const PairSizes& sizes)
{
    for (const std::size_t size : sizes) {
        void* p = std::malloc(size);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}

[[gnu::noinline]] void* LibraryShapedNew(std::size_t size)
{
    if (size == 0) size = 1;
    void* p;
    while ((p = std::malloc(size)) == nullptr) {
        const std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
    return p;
}

[[gnu::noinline]] void LibraryShapedDelete(void* p) noexcept { std::free(p); }

void LibraryShapedPairs(const PairSizes& sizes)
{
    for (const std::size_t size : sizes) {
        void* p = LibraryShapedNew(size);
        benchmark::DoNotOptimize(p);
        LibraryShapedDelete(p);
    }
}

void NewDeleteOutsideScope(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    using Pairs = void (*)(const PairSizes&);
    const PairSizes sizes = MakePairSizes();
    // new/delete, malloc/free, library-shaped, in an order that turns each
    // iteration: none finds another's blocks in the allocator's caches more
    // often.
    const Pairs kinds[3] = {NewDeletePairs, MallocFreePairs, LibraryShapedPairs};
    Clock::duration took[3]{};
    size_t turn = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < 3; ++i) {
            const size_t kind = (turn + i) % 3;
            const auto start = Clock::now();
            kinds[kind](sizes);
            took[kind] += Clock::now() - start;
        }
        ++turn;
    }
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    state.counters["ratio"] = seconds(took[0]) / seconds(took[1]);
    state.counters["ratio_to_library"] = seconds(took[0]) / seconds(took[2]);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(sizes.size()));
}

}  // namespace

BENCHMARK(HandleSmallRequest_Plain);
BENCHMARK(HandleSmallRequest_WipeFreed);
BENCHMARK(NewDeleteOutsideScope);
