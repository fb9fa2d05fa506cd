// The listunspent command against the coin listing it is built on, measured
// in the same iterations:
//   WalletListUnspent -- listunspent with no arguments on a wallet of COINS
//     confirmed coins (TXS transactions of COINS / TXS outputs, each
//     transaction paying an address of its own), against
//     CWallet::AvailableCoins alone with the same arguments and the wallet's
//     lock held. The command's cost on top is the JSON of each coin: address,
//     label, script, descriptor and scripts. Counter "ratio" (target: at most
//     1.5).
// Iteration times are the measured path alone (manual time); the two sides
// take turns so that a busy machine slows both alike.
//
// The chain state lives in a temporary directory and is removed again (one
// may exist at a time). Sanitizer builds run this only as a smoke test, over
// a small wallet.

#include <bench/bench_scale.h>
#include <bench/bench_chain.h>
#include <bench/bench_ecc.h>
#include <bench/bench_wallets.h>

#include <amount.h>
#include <chain.h>
#include <crypto/sha256.h>
#include <interfaces/chain.h>
#include <node/context.h>
#include <primitives/transaction.h>
#include <rpc/request.h>
#include <script/standard.h>
#include <sync.h>
#include <test/util/chain_fixture.h>
#include <util/ref.h>
#include <util/system.h>
#include <validation.h>
#include <wallet/coincontrol.h>
#include <wallet/rpcwallet.h>
#include <wallet/spend.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <univalue.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

#if defined(QRV_BENCH_SANITIZED)
constexpr int TXS = 10;
constexpr int COINS = 100;
#else
constexpr int TXS = 100;
constexpr int COINS = 10000;
#endif

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

//! A chain state in a temporary directory with a chain facade over it.
using ChainSetup = bench_wallets::ChainState;

//! A registered legacy wallet on an in-memory database holding COINS
//! confirmed coins; taken off the registry when dropped.
struct CoinWallet {
    std::shared_ptr<CWallet> wallet;

    explicit CoinWallet(ChainSetup& setup)
    {
#if defined(QRV_BENCH_SANITIZED)
        // A key pool of a few keys: the default thousand of each kind take
        // seconds to derive here. The chain fixture clears the setting again.
        gArgs.ForceSetArg("-keypool", "10");
#endif
        wallet = std::shared_ptr<CWallet>(new CWallet(setup.chain.get(), "coins", CreateMockWalletDatabase()),
                                          [](CWallet* w) { delete w; });
        {
            LOCK(wallet->cs_wallet);
            wallet->SetMinVersion(FEATURE_LATEST);
            wallet->SetupLegacyScriptPubKeyMan();
            if (!wallet->GetLegacyScriptPubKeyMan()->SetupGeneration()) throw std::runtime_error("no key pool");
            LOCK(cs_main);
            wallet->m_last_block_processed = ChainActive().Tip()->GetBlockHash();
            wallet->m_last_block_processed_height = ChainActive().Height();
        }
        // Each transaction pays a labelled receiving address of its own.
        const int per_tx = COINS / TXS;
        for (int t = 0; t < TXS; ++t) {
            CTxDestination dest;
            std::string error;
            if (!wallet->GetNewDestination(OutputType::BECH32, "label", dest, error)) {
                throw std::runtime_error(error);
            }
            const CScript script = GetScriptForDestination(dest);
            CMutableTransaction tx;
            tx.vin.emplace_back(COutPoint(bench_chain::HashOf(t + 1), 0));
            for (int n = 0; n < per_tx; ++n) tx.vout.emplace_back(1000 + n, script);
            LOCK(wallet->cs_wallet);
            const CWalletTx::Confirmation confirm(CWalletTx::CONFIRMED, wallet->GetLastBlockHeight(),
                                                  wallet->GetLastBlockHash(), t + 1);
            if (!wallet->AddToWallet(MakeTransactionRef(std::move(tx)), std::nullopt, confirm, nullptr, false)) {
                throw std::runtime_error("receipt not added");
            }
        }
        if (!AddWallet(wallet)) throw std::runtime_error("wallet not registered");
    }
    ~CoinWallet() { RemoveWallet(wallet, std::nullopt); }
};

void WalletListUnspent(benchmark::State& state)
{
    if (!bench_chain::ChainStateFree(state)) return;
    // As node start-up does: the fastest SHA-256 and the key contexts.
    SHA256AutoDetect();
    BenchEccStart();
    std::unique_ptr<ChainSetup> setup;
    std::unique_ptr<CoinWallet> coins;
    try {
        setup = std::make_unique<ChainSetup>();
        setup->chain = interfaces::MakeChain(setup->node);
        coins = std::make_unique<CoinWallet>(*setup);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    CWallet& wallet = *coins->wallet;

    // What listunspent asks of the listing without arguments.
    CCoinControl coin_control;
    coin_control.m_avoid_address_reuse = false;
    coin_control.m_min_depth = 1;
    coin_control.m_max_depth = DEFAULT_MAX_DEPTH;
    const auto listing = [&] {
        const auto t0 = Clock::now();
        LOCK(wallet.cs_wallet);
        std::vector<COutputCoin> listed;
        wallet.AvailableCoins(listed, /*fOnlySafe=*/false, &coin_control, 0, MAX_MONEY, MAX_MONEY, 0);
        const auto t1 = Clock::now();
        if (listed.size() != static_cast<size_t>(COINS)) throw std::runtime_error("wrong number of coins");
        return Seconds(t0, t1);
    };
    const auto command = [&] {
        util::Ref context;
        JSONRPCRequest request(context);
        request.URI = "/wallet/coins";
        request.params = UniValue(UniValue::VARR);
        const auto t0 = Clock::now();
        const UniValue listed = listunspent().HandleRequest(request);
        const auto t1 = Clock::now();
        if (listed.size() != static_cast<size_t>(COINS)) throw std::runtime_error("wrong number of coins");
        return Seconds(t0, t1);
    };

    double measured = 0, baseline = 0;
    bool first = true;
    for (auto _ : state) {
        double iteration = 0;
        try {
            if (first) {
                baseline += listing();
                iteration = command();
            } else {
                iteration = command();
                baseline += listing();
            }
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        } catch (const UniValue& error) {
            state.SkipWithError(error.write().c_str());
            break;
        }
        first = !first;
        state.SetIterationTime(iteration);
        measured += iteration;
    }
    state.counters["baseline_ms"] = 1000 * baseline / state.iterations();
    state.counters["ratio"] = measured / baseline;
    state.SetItemsProcessed(state.iterations() * COINS);
}
BENCHMARK(WalletListUnspent)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
