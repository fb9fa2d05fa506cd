// Coin selection against the sort it starts with, in the same iteration:
//   CoinSelectionBnB/<case> -- SelectCoinsBnB over 10,000 groups of one
//     transparent coin each (fees at 1000 per kvB, long-term 500), against
//     sorting a copy of the same pool by effective value alone. Counter
//     "ratio" (target: at most 3).
//     Cases: 0 a target that some sets meet within the cost of change (the
//     search looks on for less waste until its step limit); 1 a target no
//     set meets (every effective value even, the target odd, no window), so
//     the search runs to its step limit for nothing: the worst case.
// Iteration times are the measured path alone (manual time); pools are
// copied outside the timing.

#include <policy/feerate.h>
#include <primitives/transaction.h>
#include <random.h>
#include <wallet/coinselection.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <vector>

namespace {

constexpr int N_GROUPS = 10000;
constexpr int INPUT_BYTES = 68;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

// N_GROUPS groups with their fees set, as the wallet hands them to the
// search. With `even`, every effective value is even.
std::vector<OutputGroup> MakePool(bool even)
{
    FastRandomContext rng(/*fDeterministic=*/true);
    const CFeeRate rate(1000), long_term_rate(500);
    const CAmount input_fee = rate.GetFee(INPUT_BYTES);
    CMutableTransaction mtx;
    mtx.vout.resize(N_GROUPS);
    for (CTxOut& txout : mtx.vout) {
        txout.nValue = 10000 + static_cast<CAmount>(rng.randrange(10000000));
        if (even && (txout.nValue - input_fee) % 2 != 0) ++txout.nValue;
    }
    const CTransactionRef tx = MakeTransactionRef(std::move(mtx));
    std::vector<OutputGroup> pool;
    pool.reserve(N_GROUPS);
    for (int n = 0; n < N_GROUPS; ++n) {
        pool.emplace_back(CInputCoin(tx, n, INPUT_BYTES), 6, false, 0, 0);
        pool.back().SetFees(rate, long_term_rate);
    }
    return pool;
}

void CoinSelectionBnB(benchmark::State& state)
{
    const bool unreachable = state.range(0) == 1;
    const std::vector<OutputGroup> pool = MakePool(unreachable);
    const CAmount target = unreachable ? 100000001 : 100000000;
    const CAmount cost_of_change = unreachable ? 0 : 5000;

    double measured = 0, baseline = 0;
    for (auto _ : state) {
        std::vector<OutputGroup> sorted = pool;
        const auto b0 = Clock::now();
        std::sort(sorted.begin(), sorted.end(), descending);
        const auto b1 = Clock::now();
        benchmark::DoNotOptimize(sorted.data());

        std::vector<OutputGroup> searched = pool;
        std::set<CInputCoin> selected;
        CAmount value = 0;
        const auto t0 = Clock::now();
        const bool found = SelectCoinsBnB(searched, target, cost_of_change, selected, value, 0);
        const auto t1 = Clock::now();
        if (found == unreachable) state.SkipWithError("the search did not end as the case expects");

        state.SetIterationTime(Seconds(t0, t1));
        measured += Seconds(t0, t1);
        baseline += Seconds(b0, b1);
    }
    state.counters["baseline_ms"] = 1000 * baseline / state.iterations();
    state.counters["ratio"] = measured / baseline;
}
BENCHMARK(CoinSelectionBnB)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
