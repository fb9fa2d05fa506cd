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

#include <bench/bench_scale.h>
#include <bench/bench_ecc.h>
#include <bench/bench_mw_outputs.h>
#include <chainparams.h>
#include <chainparamsbase.h>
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

#include <memory>
#include <stdexcept>
#include <vector>

namespace {

#if defined(QRV_BENCH_SANITIZED)
constexpr int N_OUTPUTS = 256;
#else
constexpr int N_OUTPUTS = 10000;
#endif
constexpr int N_COINS = 1000;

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
    BenchRewindAgainstViewTags(state, outputs, scan_secret, [&](const Output& output, mw::Coin& coin) {
        return zode_wallet.RewindOutput(output, coin);
    });
}
BENCHMARK(ZodeWalletRewindForeign)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
