// The process random number generator, the fast random context built on it,
// and the locked memory pool that holds secrets.

#include <random.h>
#include <support/lockedpool.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

void BM_GetRandBytes32(benchmark::State& state)
{
    unsigned char buf[32];
    GetRandBytes(buf, 32);  // the one-time start-up seeding stays out of the timing
    for (auto _ : state) {
        GetRandBytes(buf, 32);
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_GetRandBytes32);

void BM_FastRandom_rand64(benchmark::State& state)
{
    FastRandomContext rng(true);
    for (auto _ : state) benchmark::DoNotOptimize(rng.rand64());
}
BENCHMARK(BM_FastRandom_rand64);

void BM_FastRandom_randbool(benchmark::State& state)
{
    FastRandomContext rng(true);
    for (auto _ : state) benchmark::DoNotOptimize(rng.randbool());
}
BENCHMARK(BM_FastRandom_randbool);

void BM_FastRandom_randrange(benchmark::State& state)
{
    FastRandomContext rng(true);
    for (auto _ : state) benchmark::DoNotOptimize(rng.randrange(1000003));
}
BENCHMARK(BM_FastRandom_randrange);

void BM_Shuffle100(benchmark::State& state)
{
    FastRandomContext rng(true);
    std::vector<uint64_t> v(100);
    for (auto _ : state) {
        Shuffle(v.begin(), v.end(), rng);
        benchmark::DoNotOptimize(v.data());
    }
}
BENCHMARK(BM_Shuffle100);

// GetRand keys a new context from the process generator on every call.
void BM_GetRand(benchmark::State& state)
{
    GetRand(2);
    for (auto _ : state) benchmark::DoNotOptimize(GetRand(1000));
}
BENCHMARK(BM_GetRand);

// 1000 allocations of mixed small sizes, then freeing them in a scattered
// order (which exercises merging of free neighbours).
void BM_LockedPoolAllocFree(benchmark::State& state)
{
    LockedPool pool(std::make_unique<PosixLockedPageAllocator>(), [] { return true; });
    constexpr int kCount = 1000;
    std::vector<void*> ptrs(kCount);
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i) ptrs[i] = pool.alloc(16 + (i % 7) * 24);
        for (int i = 0; i < kCount; ++i) pool.free(ptrs[(i * 389) % kCount]);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_LockedPoolAllocFree);

} // namespace
