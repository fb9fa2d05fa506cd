// Descriptor expansion over 1000 positions: a ranged extended public key
// (one public derivation per position), a hardened range expanded from the
// private key (derivation along the whole path each time), and the same
// hardened range expanded from a cache filled beforehand.
#include <chainparams.h>
#include <chainparamsbase.h>
#include <key.h>
#include <key_io.h>
#include <pubkey.h>
#include <script/descriptor.h>

#include <bench/bench_ecc.h>

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace {

// Times turning a descriptor into its outputs, with parsing and key setup kept out of the timed
// loops. The benchmarks share one lazily built Setup, whose master key is written into the
// descriptor text that ParseOrDie reads. The first two then time ExpandRange, while the third
// fills a cache in an untimed pass and times reading from it. A failed parse or expansion aborts
// the process. This count bounds the filling and reading loops alike, so both cover the same
// positions.
constexpr int POSITIONS = 1000;

/** Key contexts and the main network, set up once for the process. */
struct Setup {
    CExtKey master;

    Setup()
    {
        BenchEccStart();
        // Extended keys are encoded with the selected network's prefixes, so this must come before
        // a benchmark builds its descriptor text.
        SelectParams(CBaseChainParams::MAIN);
        std::array<unsigned char, 32> seed;
        // A fixed seed gives the same keys on every run; the bytes go from 3 up to 31 * 7 + 3 =
        // 220.
        for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<unsigned char>(i * 7 + 3);
        master.SetSeed(seed.data(), seed.size());
    }
};

const Setup& GetSetup()
{
    // Built on the first call, which each benchmark makes before its timed loop.
    static const Setup setup;
    return setup;
}

std::unique_ptr<Descriptor> ParseOrDie(const std::string& text, FlatSigningProvider& keys)
{
    std::string error;
    auto desc = Parse(text, keys, error);
    if (!desc) std::abort();
    return desc;
}

void ExpandRange(const Descriptor& desc, const SigningProvider& keys)
{
    for (int pos = 0; pos < POSITIONS; ++pos) {
        // Fresh containers for each position keep results from piling up; their allocation is
        // timed too.
        std::vector<DestinationAddr> outputs;
        FlatSigningProvider out;
        if (!desc.Expand(pos, keys, outputs, out)) std::abort();
        benchmark::DoNotOptimize(outputs);
    }
}

void BM_DescriptorExpandXpub(benchmark::State& state)
{
    FlatSigningProvider keys;
    // Neuter drops the private key, which is enough here because neither step after the key is
    // hardened.
    auto desc = ParseOrDie("wpkh(" + EncodeExtPubKey(GetSetup().master.Neuter()) + "/0/*)", keys);
    for (auto _ : state) ExpandRange(*desc, keys);
    state.SetItemsProcessed(state.iterations() * POSITIONS);
}

void BM_DescriptorExpandHardenedNoCache(benchmark::State& state)
{
    FlatSigningProvider keys;
    // Hardened steps, marked by the apostrophes, cannot be derived from a public key, so the text
    // carries the private one.
    auto desc = ParseOrDie("wpkh(" + EncodeExtKey(GetSetup().master) + "/84'/0'/*')", keys);
    for (auto _ : state) ExpandRange(*desc, keys);
    state.SetItemsProcessed(state.iterations() * POSITIONS);
}

void BM_DescriptorExpandHardenedFromCache(benchmark::State& state)
{
    FlatSigningProvider keys;
    auto desc = ParseOrDie("wpkh(" + EncodeExtKey(GetSetup().master) + "/84'/0'/*')", keys);
    DescriptorCache cache;
    for (int pos = 0; pos < POSITIONS; ++pos) {
        std::vector<DestinationAddr> outputs;
        FlatSigningProvider out;
        // Every position read below has to be stored here first, or ExpandFromCache would fail and
        // abort the run.
        if (!desc->Expand(pos, keys, outputs, out, &cache)) std::abort();
    }
    for (auto _ : state) {
        for (int pos = 0; pos < POSITIONS; ++pos) {
            std::vector<DestinationAddr> outputs;
            FlatSigningProvider out;
            if (!desc->ExpandFromCache(pos, cache, outputs, out)) std::abort();
            benchmark::DoNotOptimize(outputs);
        }
    }
    state.SetItemsProcessed(state.iterations() * POSITIONS);
}

} // namespace

BENCHMARK(BM_DescriptorExpandXpub)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DescriptorExpandHardenedNoCache)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DescriptorExpandHardenedFromCache)->Unit(benchmark::kMillisecond);
