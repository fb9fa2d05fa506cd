// Coin cache operations over N coins (N = 10,000 and 1,000,000):
//   CoinsCacheAddFlush/N -- add N new coins to a cache and flush them into
//     the cache below it (the path of connecting blocks)
//   CoinsCacheFetchSpend/N -- in a fresh cache over a cache that holds N
//     coins, fetch and spend each coin (the path of checking and connecting
//     the inputs of a block); the spends are dropped with the cache
// Each iteration makes one pass over the N coins; freeing the caches' maps
// afterwards is not timed. The memory figure of the cache is reported as a
// counter.
//
// Sanitizer builds run these only as a one-pass smoke test, where a million
// coins would take many seconds; they use 100,000 as the large count.

#include <coins.h>
#include <primitives/transaction.h>
#include <script/script.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int64_t LARGE = 100000;
#else
constexpr int64_t LARGE = 1000000;
#endif

std::vector<COutPoint> Outpoints(size_t count)
{
    std::vector<COutPoint> out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        // Two outputs per transaction id, ids spread over all 32 bytes.
        uint256 txid;
        const uint64_t tag = (i / 2) * 0x9e3779b97f4a7c15ULL + 1;
        for (int b = 0; b < 4; ++b) {
            for (int k = 0; k < 8; ++k) *(txid.begin() + 8 * b + k) = uint8_t((tag >> (8 * k)) ^ (b * 0x5b));
        }
        out.emplace_back(txid, uint32_t(i % 2));
    }
    return out;
}

// Key-hash outputs: 25-byte scripts, held inline.
std::vector<Coin> Coins(size_t count)
{
    std::vector<Coin> coins;
    coins.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        CScript script;
        script << OP_DUP << OP_HASH160 << std::vector<unsigned char>(20, uint8_t(i)) << OP_EQUALVERIFY << OP_CHECKSIG;
        coins.emplace_back(CTxOut(CAmount(1000 + i), std::move(script)), int(i % 500000), false);
    }
    return coins;
}

void CoinsCacheAddFlush(benchmark::State& state)
{
    const std::vector<COutPoint> outpoints = Outpoints(state.range(0));
    const std::vector<Coin> coins = Coins(state.range(0));
    size_t usage = 0;
    CCoinsView empty;
    for (auto _ : state) {
        auto parent = std::make_unique<CCoinsViewCache>(&empty);
        auto child = std::make_unique<CCoinsViewCache>(parent.get());
        for (size_t i = 0; i < outpoints.size(); ++i) child->AddCoin(outpoints[i], Coin(coins[i]), false);
        usage = child->DynamicMemoryUsage();
        child->Flush();
        benchmark::DoNotOptimize(parent->GetCacheSize());
        state.PauseTiming();
        child.reset();
        parent.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["cache_bytes"] = double(usage);
}
BENCHMARK(CoinsCacheAddFlush)->Arg(10000)->Arg(LARGE)->Unit(benchmark::kMillisecond);

void CoinsCacheFetchSpend(benchmark::State& state)
{
    const std::vector<COutPoint> outpoints = Outpoints(state.range(0));
    CCoinsView empty;
    CCoinsViewCache parent(&empty);
    {
        std::vector<Coin> coins = Coins(state.range(0));
        for (size_t i = 0; i < outpoints.size(); ++i) parent.AddCoin(outpoints[i], std::move(coins[i]), false);
    }
    size_t usage = 0;
    for (auto _ : state) {
        auto child = std::make_unique<CCoinsViewCache>(&parent);
        for (const COutPoint& outpoint : outpoints) {
            benchmark::DoNotOptimize(child->AccessCoin(outpoint).out.nValue);
            child->SpendCoin(outpoint);
        }
        usage = child->DynamicMemoryUsage();
        state.PauseTiming();
        child.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["cache_bytes"] = double(usage);
}
BENCHMARK(CoinsCacheFetchSpend)->Arg(10000)->Arg(LARGE)->Unit(benchmark::kMillisecond);

}  // namespace
