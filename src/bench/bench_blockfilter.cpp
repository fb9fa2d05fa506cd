// Compact block filters: matching against the filter of a full block
// (10,000 distinct 25-byte output scripts, basic parameters).
//   BlockFilterMatchAny100 -- MatchAny of 100 scripts that are not in the
//     block: one pass over the filter, up to the largest query
//   BlockFilterMatchWholeFilter -- Match of one script whose hashed value
//     lies above every value of the filter: the longest single Match, also
//     one pass over the whole filter (the baseline of MatchAny)
//   BlockFilterMatchRandom -- Match of one script that is not in the block,
//     a different one each iteration: on average half a pass
// The queries are misses, so every walk runs as far as it can.
// Sanitizer builds run these only as a smoke test, on a block of 1,000
// scripts.

#include <bench/bench_scale.h>
#include <blockfilter.h>

#include <crypto/siphash.h>
#include <random.h>
#include <uint256.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

#if defined(QRV_BENCH_SANITIZED)
constexpr size_t BLOCK_ELEMENTS = 1000;
#else
constexpr size_t BLOCK_ELEMENTS = 10000;
#endif

GCSFilter::Element Script(FastRandomContext& rng)
{
    // The shape of a key-hash output script: 76 a9 14 <20 bytes> 88 ac.
    GCSFilter::Element script{0x76, 0xa9, 0x14};
    const std::vector<unsigned char> key = rng.randbytes(20);
    script.insert(script.end(), key.begin(), key.end());
    script.push_back(0x88);
    script.push_back(0xac);
    return script;
}

struct FullBlock {
    GCSFilter::ElementSet elements;
    GCSFilter filter;
    std::vector<GCSFilter::Element> misses;

    FullBlock()
    {
        FastRandomContext rng(/*fDeterministic=*/true);
        while (elements.size() < BLOCK_ELEMENTS) elements.insert(Script(rng));
        const uint256 block_hash = rng.rand256();
        filter = GCSFilter(GCSFilter::Params(block_hash.GetUint64(0), block_hash.GetUint64(1), BASIC_FILTER_P, BASIC_FILTER_M),
                           elements);
        while (misses.size() < 1000) {
            GCSFilter::Element script = Script(rng);
            if (!elements.count(script) && !filter.Match(script)) misses.push_back(std::move(script));
        }
    }

    // The hashed value of a script under this filter, as the filter maps it.
    uint64_t Value(const GCSFilter::Element& e) const
    {
        const GCSFilter::Params& p = filter.GetParams();
        const uint64_t x = CSipHasher(p.m_siphash_k0, p.m_siphash_k1).Write(e.data(), e.size()).Finalize();
        return static_cast<uint64_t>((static_cast<unsigned __int128>(x) * (uint64_t{filter.GetN()} * p.m_M)) >> 64);
    }
};

const FullBlock& Block()
{
    static const FullBlock block;
    return block;
}

void BlockFilterMatchAny100(benchmark::State& state)
{
    const FullBlock& block = Block();
    const GCSFilter::ElementSet queries(block.misses.begin(), block.misses.begin() + 100);
    for (auto _ : state) {
        benchmark::DoNotOptimize(block.filter.MatchAny(queries));
    }
}
BENCHMARK(BlockFilterMatchAny100);

void BlockFilterMatchWholeFilter(benchmark::State& state)
{
    const FullBlock& block = Block();
    // The miss with the largest value: above every value of the filter
    // unless the filter's last value is larger still, in which case the walk
    // ends one value short of the end.
    const GCSFilter::Element* last = &block.misses[0];
    for (const GCSFilter::Element& e : block.misses) {
        if (block.Value(e) > block.Value(*last)) last = &e;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(block.filter.Match(*last));
    }
}
BENCHMARK(BlockFilterMatchWholeFilter);

void BlockFilterMatchRandom(benchmark::State& state)
{
    const FullBlock& block = Block();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(block.filter.Match(block.misses[i]));
        i = (i + 1) % block.misses.size();
    }
}
BENCHMARK(BlockFilterMatchRandom);

} // namespace
