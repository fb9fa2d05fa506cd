// The keychain's recognition of outputs against the test it starts with, in
// the same iteration:
//   MwKeychainRewindForeign -- RewindOutput of 10,000 outputs paid to other
//     wallets (random key-exchange and receiver keys, view tags and masked
//     fields), against their view-tag tests alone: the shared point Ke*a
//     and the first byte of its tagged hash compared with the view tag.
//     About one output in 256 passes the tag by chance and goes on to the
//     division and the key-store lookup. Counter "ratio" (target: at most
//     1.1). The two take turns over chunks of 64 outputs.
// Iteration times are the measured path alone (manual time).
//
// Sanitizer builds run this only as a one-pass smoke test, over 256
// outputs instead of 10,000.

#include <bench/bench_mw_outputs.h>
#include <mw/crypto/Hasher.h>
#include <mw/models/crypto/PublicKey.h>
#include <mw/models/crypto/SecretKey.h>
#include <mw/models/tx/Output.h>
#include <mw/models/wallet/Coin.h>
#include <mw/wallet/Keychain.h>
#include <random.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int N_OUTPUTS = 256;
#else
constexpr int N_OUTPUTS = 10000;
#endif

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

// A wallet's key store that holds none of the addresses the outputs pay.
class EmptyKeyStore : public mw::IKeyStore
{
public:
    boost::optional<mw::KeyMetadata> GetKeyMetadata(const StealthAddress&) const override { return boost::none; }
    bool GetSecretKey(const CKeyID&, SecretKey&) const override { return false; }
};

void MwKeychainRewindForeign(benchmark::State& state)
{
    FastRandomContext rng(/*fDeterministic=*/true);
    const EmptyKeyStore store;
    const mw::Keychain keychain(store, BenchRandomKey(rng), BenchRandomKey(rng));
    const std::vector<Output> outputs = BenchForeignOutputs(rng, N_OUTPUTS);

    // The two paths take turns over chunks of outputs, so that a busy
    // machine slows both alike.
    constexpr size_t CHUNK = 64;
    double measured = 0, baseline = 0;
    for (auto _ : state) {
        double iteration = 0;
        int tags = 0, recognised = 0;
        for (size_t begin = 0; begin < outputs.size(); begin += CHUNK) {
            const size_t end = std::min(outputs.size(), begin + CHUNK);

            const auto b0 = Clock::now();
            for (size_t i = begin; i < end; ++i) {
                const PublicKey shared_point = outputs[i].Ke().Mul(keychain.GetScanSecret());
                tags += Hasher(EHashTag::TAG).Append(shared_point).hash()[0] == outputs[i].GetViewTag();
            }
            const auto b1 = Clock::now();

            const auto t0 = Clock::now();
            for (size_t i = begin; i < end; ++i) {
                mw::Coin coin;
                recognised += keychain.RewindOutput(outputs[i], coin);
            }
            const auto t1 = Clock::now();

            baseline += Seconds(b0, b1);
            iteration += Seconds(t0, t1);
        }
        benchmark::DoNotOptimize(tags);
        if (recognised != 0) state.SkipWithError("a foreign output was recognised");
        state.SetIterationTime(iteration);
        measured += iteration;
        state.counters["tags_matched"] = tags;
    }
    state.counters["baseline_ms"] = 1000 * baseline / state.iterations();
    state.counters["ratio"] = measured / baseline;
}
BENCHMARK(MwKeychainRewindForeign)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
