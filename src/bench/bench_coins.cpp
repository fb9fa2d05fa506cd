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
// The amount of a coin or undo record, against the 64-bit form of the same
// work, in the same iteration:
//   AmountCompression/<case> -- AMOUNTS amounts compressed and written as
//     VARINTs (counter "write_ratio"), then read back and decompressed
//     ("read_ratio"), as the records store them, against the compressed
//     amount computed in 64 bits and written as the VARINT of a 64-bit word
//     (and read back the same way). Cases: 0 amounts as wallets make them
//     (any number of trailing zeros, up to 10^12 mottlins), whose 64-bit
//     form is exactly the same bytes (checked); 1 amounts between 2^64 / 9
//     and MAX_MONEY without trailing zeros, whose compressed form needs
//     more than 64 bits (the 64-bit side wraps there: only its cost counts).
// Iteration times are the compressed-amount side alone (manual time).
//
// Sanitizer builds run these only as a one-pass smoke test, where a million
// coins would take many seconds; they use 100,000 as the large count, and
// 10,000 amounts instead of 100,000.

#include <bench/bench_scale.h>
#include <amount.h>
#include <clientversion.h>
#include <coins.h>
#include <compressor.h>
#include <primitives/transaction.h>
#include <random.h>
#include <script/script.h>
#include <serialize.h>
#include <streams.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace {

#if defined(QRV_BENCH_SANITIZED)
constexpr int64_t LARGE = 100000;
constexpr size_t AMOUNTS = 10000;
#else
constexpr int64_t LARGE = 1000000;
constexpr size_t AMOUNTS = 100000;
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

std::vector<CAmount> Amounts(bool large)
{
    FastRandomContext rng(/*fDeterministic=*/true);
    std::vector<CAmount> amounts(AMOUNTS);
    constexpr uint64_t low = std::numeric_limits<uint64_t>::max() / 9 + 1;
    for (CAmount& amount : amounts) {
        if (large) {
            amount = CAmount(low + rng.randrange(uint64_t(MAX_MONEY) - low));
            if (amount % 10 == 0) ++amount;
        } else {
            uint64_t scale = 1;
            for (uint64_t zeros = rng.randrange(9); zeros > 0; --zeros) scale *= 10;
            amount = CAmount((1 + rng.randrange(1000000000000ULL / scale)) * scale);
        }
    }
    return amounts;
}

// The compressed amount computed in 64 bits (wrapping above 2^64 / 9).
uint64_t Compress64(uint64_t n)
{
    if (n == 0) return 0;
    int e = 0;
    while (n % 10 == 0 && e < 9) {
        n /= 10;
        ++e;
    }
    if (e < 9) {
        const uint64_t d = n % 10;
        return 1 + (n / 10 * 9 + d - 1) * 10 + e;
    }
    return 1 + (n - 1) * 10 + 9;
}

uint64_t Decompress64(uint64_t x)
{
    if (x == 0) return 0;
    --x;
    int e = x % 10;
    x /= 10;
    uint64_t n;
    if (e < 9) {
        const uint64_t d = x % 9 + 1;
        n = x / 9 * 10 + d;
    } else {
        n = x + 1;
    }
    for (; e > 0; --e) n *= 10;
    return n;
}

void AmountCompression(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration<double>(to - from).count();
    };
    const bool large = state.range(0) == 1;
    const std::vector<CAmount> amounts = Amounts(large);
    std::vector<CAmount> read(AMOUNTS);
    std::vector<uint64_t> read64(AMOUNTS);
    CDataStream stream(SER_DISK, CLIENT_VERSION), stream64(SER_DISK, CLIENT_VERSION);
    double write = 0, write64 = 0, reading = 0, reading64 = 0;
    for (auto _ : state) {
        stream.clear();
        stream64.clear();
        const auto b0 = Clock::now();
        for (const CAmount amount : amounts) stream64 << VARINT(Compress64(uint64_t(amount)));
        const auto b1 = Clock::now();
        const auto t0 = Clock::now();
        for (const CAmount amount : amounts) stream << Using<::AmountCompression>(amount);
        const auto t1 = Clock::now();
        if (!large && stream.str() != stream64.str()) state.SkipWithError("the 64-bit form wrote other bytes");

        const auto b2 = Clock::now();
        for (uint64_t& value : read64) {
            uint64_t x;
            stream64 >> VARINT(x);
            value = Decompress64(x);
        }
        const auto b3 = Clock::now();
        benchmark::DoNotOptimize(read64.data());
        const auto t2 = Clock::now();
        for (CAmount& amount : read) stream >> Using<::AmountCompression>(amount);
        const auto t3 = Clock::now();
        benchmark::DoNotOptimize(read.data());
        if (read != amounts) state.SkipWithError("an amount did not round-trip");

        state.SetIterationTime(seconds(t0, t1) + seconds(t2, t3));
        write += seconds(t0, t1);
        write64 += seconds(b0, b1);
        reading += seconds(t2, t3);
        reading64 += seconds(b2, b3);
    }
    state.counters["write_ratio"] = write / write64;
    state.counters["read_ratio"] = reading / reading64;
    state.SetItemsProcessed(state.iterations() * AMOUNTS);
}
BENCHMARK(AmountCompression)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
