// The legacy key manager against the raw work underneath it, in the same run:
//   LegacyTopUp/<backend> -- TopUp of an encrypted, unlocked wallet by N keys
//     in each of its three pools (receiving, change, extension-block): every
//     key derived, encrypted and written with its metadata, pool entry and
//     chain counter, against
//   LegacyDeriveKeys -- deriving the same 3 x N keys alone: the hardened
//     child (CKey::Derive, as the manager does) and its public key below the
//     chain keys m/0'/0' and m/0'/1', and the keychain's spend key and its
//     public key; LegacyDeriveKeysExtKey the same through CExtKey::Derive.
//   Target: LegacyTopUp at most 3x LegacyDeriveKeys.
//
//   LegacyStealthIsMine -- ownership of N stealth addresses of the wallet,
//     against
//   BareStealthMul -- the N point multiplications B*a alone.
//   Target: at most 1.3x.
//
// Backends: 0 Berkeley DB, 1 SQLite; wallet files in a temporary directory.
// N is 1,000; sanitizer builds run these only as a smoke test with N = 20.

#include <bench/bench_scale.h>
#include <bench/bench_ecc.h>
#include <chainparams.h>
#include <chainparamsbase.h>
#include <key.h>
#include <outputtype.h>
#include <script/address.h>
#include <util/system.h>
#include <wallet/scriptpubkeyman.h>

#include <test/wallet/wallet_test_storage.h>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

#if defined(QRV_BENCH_SANITIZED)
constexpr unsigned int N = 20;
#else
constexpr unsigned int N = 1000;
#endif

constexpr uint32_t HARDENED = 0x80000000U;

DatabaseFormat Backend(int64_t range)
{
    SelectParams(CBaseChainParams::REGTEST);
    return range == 0 ? DatabaseFormat::BERKELEY : DatabaseFormat::SQLITE;
}

// A new encrypted, unlocked wallet whose pools hold one key each.
struct EncryptedWallet {
    wallet_test::TestWalletStorage storage;
    LegacyScriptPubKeyMan spkm{storage};

    explicit EncryptedWallet(DatabaseFormat format) : storage(format)
    {
        BenchEccStart();
        gArgs.ForceSetArg("-keypool", "1");
        if (!spkm.SetupGeneration()) throw std::runtime_error("SetupGeneration failed");
        CKey master_key;
        master_key.MakeNewKey(true);
        const CKeyingMaterial master(master_key.begin(), master_key.end());
        storage.SetEncrypted(master);
        WalletBatch batch(storage.GetDatabase());
        if (!batch.TxnBegin() || !spkm.Encrypt(master, &batch) || !batch.TxnCommit()) throw std::runtime_error("Encrypt failed");
    }
};

void LegacyTopUp(benchmark::State& state)
{
    const DatabaseFormat format = Backend(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto wallet = std::make_unique<EncryptedWallet>(format);
        state.ResumeTiming();
        if (!wallet->spkm.TopUp(N + 1)) state.SkipWithError("TopUp failed");
        state.PauseTiming();
        if (wallet->spkm.GetKeyPoolSize() != 2 * (N + 1)) state.SkipWithError("pools not filled");
        wallet.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 3 * N);
}

// Baseline of LegacyTopUp. `cheapest` derives the hardened children with
// CKey::Derive (as the manager does); otherwise with CExtKey::Derive, which
// also computes the parent's public key.
template <bool cheapest>
void DeriveKeys(benchmark::State& state)
{
    BenchEccStart();
    CKey seed;
    seed.MakeNewKey(true);
    CExtKey master, account, receiving, change;
    master.SetSeed(seed.begin(), seed.size());
    if (!master.Derive(account, HARDENED) || !account.Derive(receiving, HARDENED) || !account.Derive(change, 1 | HARDENED)) {
        state.SkipWithError("derivation failed");
        return;
    }
    CKey scan, spend;
    scan.MakeNewKey(true);
    spend.MakeNewKey(true);
    struct NoStore : mw::IKeyStore {
        boost::optional<mw::KeyMetadata> GetKeyMetadata(const StealthAddress&) const override { return boost::none; }
        bool GetSecretKey(const CKeyID&, SecretKey&) const override { return false; }
    } store;
    const mw::Keychain keychain(store, SecretKey(scan.begin()), SecretKey(spend.begin()));

    for (auto _ : state) {
        for (uint32_t n = 0; n < N; ++n) {
            for (const CExtKey* chain : {&receiving, &change}) {
                CExtKey child;
                const bool ok = cheapest ? chain->key.Derive(child.key, child.chaincode, n | HARDENED, chain->chaincode)
                                         : chain->Derive(child, n | HARDENED);
                if (!ok) state.SkipWithError("derivation failed");
                benchmark::DoNotOptimize(child.key.GetPubKey());
            }
            const SecretKey spend_key = keychain.GetSpendKey(n + 2);
            CKey key;
            key.Set(spend_key.data(), spend_key.data() + spend_key.size(), true);
            benchmark::DoNotOptimize(key.GetPubKey());
        }
    }
    state.SetItemsProcessed(state.iterations() * 3 * N);
}

// A wallet with N extension-block addresses of its own.
struct StealthWallet {
    wallet_test::TestWalletStorage storage;
    LegacyScriptPubKeyMan spkm{storage};
    std::vector<DestinationAddr> addresses;

    explicit StealthWallet(DatabaseFormat format) : storage(format)
    {
        BenchEccStart();
        gArgs.ForceSetArg("-keypool", std::to_string(N));
        if (!spkm.SetupGeneration()) throw std::runtime_error("SetupGeneration failed");
        for (unsigned int i = 0; i < N; ++i) {
            CTxDestination dest;
            std::string error;
            if (!spkm.GetNewDestination(OutputType::ZODE, dest, error)) throw std::runtime_error(error);
            addresses.emplace_back(dest);
        }
    }
};

StealthWallet& Stealth(int64_t backend)
{
    static std::map<int64_t, std::unique_ptr<StealthWallet>> wallets;
    auto& w = wallets[backend];
    if (!w) w = std::make_unique<StealthWallet>(Backend(backend));
    return *w;
}

void LegacyStealthIsMine(benchmark::State& state)
{
    StealthWallet& wallet = Stealth(state.range(0));
    for (auto _ : state) {
        for (const DestinationAddr& address : wallet.addresses) {
            if (wallet.spkm.IsMine(address) != ISMINE_SPENDABLE) state.SkipWithError("not recognised");
        }
    }
    state.SetItemsProcessed(state.iterations() * wallet.addresses.size());
}

void BareStealthMul(benchmark::State& state)
{
    StealthWallet& wallet = Stealth(state.range(0));
    const SecretKey scan = wallet.spkm.GetScanSecret();
    for (auto _ : state) {
        for (const DestinationAddr& address : wallet.addresses) {
            benchmark::DoNotOptimize(address.GetZODEAddress().B().Mul(scan));
        }
    }
    state.SetItemsProcessed(state.iterations() * wallet.addresses.size());
}

} // namespace

BENCHMARK(LegacyTopUp)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(DeriveKeys, true)->Name("LegacyDeriveKeys")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(DeriveKeys, false)->Name("LegacyDeriveKeysExtKey")->Unit(benchmark::kMillisecond);
BENCHMARK(LegacyStealthIsMine)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BareStealthMul)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
