// The wallet's recognition of extension-block outputs against the test it
// starts with, in the same iteration:
//   ZodeWalletRewindForeign -- ZODE::Wallet::RewindOutput of 10,000 outputs
//     paid to other wallets (random key-exchange and receiver keys, view
//     tags and masked fields), as a block's outputs reach a wallet that
//     already holds 1,000 coins: the coin-map lookup, the keychain taken from
//     the wallet's key manager and its recognition; against their view-tag
//     tests alone (the shared point Ke*a and the first byte of its tagged
//     hash compared with the view tag). Counter "ratio" (target: at most
//     1.1). The two take turns over chunks of 64 outputs.
// Iteration times are the measured path alone (manual time).
//
// The wallet lives on an in-memory database; sanitizer builds run this only
// as a one-pass smoke test, over 256 outputs instead of 10,000.

#include <bench/bench_ecc.h>
#include <bench/bench_mw_outputs.h>
#include <chainparams.h>
#include <chainparamsbase.h>
#include <mw/crypto/Hasher.h>
#include <mw/models/crypto/PublicKey.h>
#include <mw/models/crypto/SecretKey.h>
#include <mw/models/tx/Output.h>
#include <mw/models/wallet/Coin.h>
#include <mw/wallet/Keychain.h>
#include <random.h>
#include <sync.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>
#include <wallet/walletutil.h>
#include <zode/zode_wallet.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int N_OUTPUTS = 256;
#else
constexpr int N_OUTPUTS = 10000;
#endif
constexpr int N_COINS = 1000;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

mw::Hash RandomId(FastRandomContext& rng)
{
    const uint256 bytes = rng.rand256();
    return mw::Hash(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// An unencrypted HD wallet with its extension-block keychain and N_COINS
// coins already known.
std::unique_ptr<CWallet> MakeWallet(FastRandomContext& rng)
{
    SelectParams(CBaseChainParams::REGTEST);
    BenchEccStart();
    auto wallet = std::make_unique<CWallet>(nullptr, "bench", CreateMockWalletDatabase());
    LOCK(wallet->cs_wallet);
    wallet->SetMinVersion(FEATURE_LATEST);
    wallet->SetupLegacyScriptPubKeyMan();
    LegacyScriptPubKeyMan* spk_man = wallet->GetLegacyScriptPubKeyMan();
    if (!spk_man || !spk_man->SetupGeneration() || !wallet->GetMWWallet()->GetKeychain()) {
        throw std::runtime_error("the wallet has no extension-block keychain");
    }
    for (int i = 0; i < N_COINS; ++i) {
        mw::Coin coin;
        coin.address_index = 2;
        coin.amount = 1000;
        coin.output_id = RandomId(rng);
        wallet->GetMWWallet()->LoadToWallet(coin);
    }
    return wallet;
}

void ZodeWalletRewindForeign(benchmark::State& state)
{
    FastRandomContext rng(/*fDeterministic=*/true);
    const std::unique_ptr<CWallet> wallet = MakeWallet(rng);
    ZODE::Wallet& zode_wallet = *wallet->GetMWWallet();
    const SecretKey scan_secret = zode_wallet.GetKeychain()->GetScanSecret();
    const std::vector<Output> outputs = BenchForeignOutputs(rng, N_OUTPUTS);
    LOCK(wallet->cs_wallet);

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
                const PublicKey shared_point = outputs[i].Ke().Mul(scan_secret);
                tags += Hasher(EHashTag::TAG).Append(shared_point).hash()[0] == outputs[i].GetViewTag();
            }
            const auto b1 = Clock::now();

            const auto t0 = Clock::now();
            for (size_t i = begin; i < end; ++i) {
                mw::Coin coin;
                recognised += zode_wallet.RewindOutput(outputs[i], coin);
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
BENCHMARK(ZodeWalletRewindForeign)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
