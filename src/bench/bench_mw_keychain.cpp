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

#include <bench/bench_scale.h>
#include <bench/bench_mw_outputs.h>
#include <mw/models/crypto/PublicKey.h>
#include <mw/models/crypto/SecretKey.h>
#include <mw/models/tx/Output.h>
#include <mw/models/wallet/Coin.h>
#include <mw/wallet/Keychain.h>
#include <random.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

#if defined(QRV_BENCH_SANITIZED)
constexpr int N_OUTPUTS = 256;
#else
constexpr int N_OUTPUTS = 10000;
#endif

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
    BenchRewindAgainstViewTags(state, outputs, keychain.GetScanSecret(),
                               [&](const Output& output, mw::Coin& coin) { return keychain.RewindOutput(output, coin); });
}
BENCHMARK(MwKeychainRewindForeign)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
