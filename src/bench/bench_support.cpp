/*
 * Times memory_cleanse on one reused buffer, at 32 and 4096 bytes.
 */
#include <support/cleanse.h>

#include <benchmark/benchmark.h>

#include <vector>

static void BM_MemoryCleanse(benchmark::State& state)
{
    std::vector<unsigned char> buf(state.range(0));
    for (auto _ : state) {
        memory_cleanse(buf.data(), buf.size());
        benchmark::DoNotOptimize(buf.data());
    }
    // Ten iterations at 4096 count as 40960 bytes, so rates compare across sizes.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MemoryCleanse)->Arg(32)->Arg(4096);
