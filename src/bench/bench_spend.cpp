// The wallet's selection driver against the sort it competes with, in the
// same iteration:
//   WalletSelectCoins -- CWallet::SelectCoins over 10,000 listed transparent
//     coins (100 confirmed transactions of 100 outputs each, one coin a
//     group), branch and bound succeeding at the first eligibility filter
//     (the target is met on the first descent; the search then runs to its
//     step limit looking for less waste),
//     against sorting a copy of the same coin list by value. Counter "ratio"
//     (target: at most 10).
// The driver's cost on top of the search is the copy of the list, one
// memory-pool ancestry lookup and one debit per coin, the group list and its
// fees, and the preset and eligibility bookkeeping. Iteration times are the
// measured paths alone (manual time).

#include <amount.h>
#include <chainparams.h>
#include <interfaces/chain.h>
#include <node/context.h>
#include <policy/feerate.h>
#include <primitives/transaction.h>
#include <random.h>
#include <test/util/dummy_wallet_db.h>
#include <txmempool.h>
#include <wallet/coincontrol.h>
#include <wallet/coinselection.h>
#include <wallet/spend.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

namespace {

constexpr int N_TXS = 100;
constexpr int OUTPUTS_PER_TX = 100;
constexpr int INPUT_BYTES = 68;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

void WalletSelectCoins(benchmark::State& state)
{
    SelectParams(CBaseChainParams::REGTEST);
    NodeContext node;
    node.mempool = std::make_unique<CTxMemPool>();
    const std::unique_ptr<interfaces::Chain> chain = interfaces::MakeChain(node);
    CWallet wallet(chain.get(), "", CreateDummyWalletDatabase());

    // The coins, as AvailableCoins lists them: confirmed, spendable, sized.
    FastRandomContext rng(/*fDeterministic=*/true);
    const CScript script = CScript() << OP_0 << std::vector<unsigned char>(20, 0x42);
    std::vector<COutputCoin> coins;
    coins.reserve(N_TXS * OUTPUTS_PER_TX);
    LOCK(wallet.cs_wallet);
    wallet.m_last_block_processed_height = 1000;
    wallet.m_last_block_processed = uint256::ONE;
    for (int t = 0; t < N_TXS; ++t) {
        CMutableTransaction mtx;
        mtx.vin.emplace_back(COutPoint(rng.rand256(), 0));
        for (int n = 0; n < OUTPUTS_PER_TX; ++n) {
            mtx.vout.emplace_back(10000 + static_cast<CAmount>(rng.randrange(10000000)), script);
        }
        const CTransactionRef tx = MakeTransactionRef(std::move(mtx));
        auto [it, inserted] = wallet.mapWallet.emplace(std::piecewise_construct, std::forward_as_tuple(tx->GetHash()),
                                                       std::forward_as_tuple(&wallet, tx));
        CWalletTx& wtx = it->second;
        wtx.m_confirm = CWalletTx::Confirmation(CWalletTx::CONFIRMED, 995, uint256::ONE, t + 1);
        for (int n = 0; n < OUTPUTS_PER_TX; ++n) {
            COutput out(&wtx, n, 6, /*fSpendable=*/false, /*fSolvable=*/true, /*fSafe=*/true);
            out.fSpendable = true;
            out.nInputBytes = INPUT_BYTES;
            coins.emplace_back(out);
        }
    }

    CoinSelectionParams params;
    params.use_bnb = true;
    params.change_output_size = 31;
    params.change_spend_size = INPUT_BYTES;
    params.m_effective_feerate = CFeeRate(1000);
    params.m_long_term_feerate = CFeeRate(500);
    params.m_discard_feerate = CFeeRate(1000);
    params.tx_noinputs_size = 42;
    const CCoinControl coin_control;
    // The ten largest coins' effective values, less the transaction's other
    // bytes: the search meets it on its first descent, then looks on for
    // less waste until its step limit.
    std::vector<CAmount> values;
    for (const COutputCoin& coin : coins) values.push_back(coin.GetValue());
    std::sort(values.begin(), values.end(), std::greater<CAmount>());
    CAmount target = -params.m_effective_feerate.GetFee(params.tx_noinputs_size);
    for (int i = 0; i < 10; ++i) target += values[i] - params.m_effective_feerate.GetFee(INPUT_BYTES);

    double measured = 0, baseline = 0;
    for (auto _ : state) {
        std::vector<COutputCoin> sorted;
        const auto b0 = Clock::now();
        sorted = coins;
        std::sort(sorted.begin(), sorted.end(),
                  [](const COutputCoin& a, const COutputCoin& b) { return a.GetValue() > b.GetValue(); });
        const auto b1 = Clock::now();
        benchmark::DoNotOptimize(sorted.data());

        std::set<CInputCoin> selected;
        CAmount value = 0;
        bool bnb_used = false;
        const auto t0 = Clock::now();
        const bool found = wallet.SelectCoins(coins, target, selected, value, coin_control, params, bnb_used);
        const auto t1 = Clock::now();
        if (!found || !bnb_used || value < target) state.SkipWithError("branch and bound did not find the target");

        state.SetIterationTime(Seconds(t0, t1));
        measured += Seconds(t0, t1);
        baseline += Seconds(b0, b1);
    }
    state.counters["baseline_ms"] = 1000 * baseline / state.iterations();
    state.counters["ratio"] = measured / baseline;
}
BENCHMARK(WalletSelectCoins)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
