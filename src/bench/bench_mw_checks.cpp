// What the extension block's checks cost when they refuse, against the full
// check they spare, measured in the same iterations:
//   MwChecksSwappedBody -- BlockValidator::ValidateBlock, with the state the
//     block builds on, of a block of 10,800 outputs (one peg-in pays them
//     all; the block's weight is nearly full) whose body has one output
//     swapped for another valid one: kernels, counts and peg-ins are as the
//     header states, and only the output root, for which every output is
//     appended, tells the body from the header's. Baseline: the same check
//     of the genuine block, its stealth sums, signatures and range proofs
//     included. Counter "ratio" (target: at most 0.02).
//   MwChecksUnbalancedTx -- mw::Transaction::Validate of a transaction of
//     2,000 outputs with one output swapped for another valid one, so that
//     its amounts do not carry its kernel. Baseline: the same check of the
//     balanced transaction. Counter "ratio" (target: at most 0.05).
// The verification caches are cleared before every baseline, as for a
// block or transaction the node has not seen; the two sides take turns, so
// that a busy machine slows both alike. Iteration times are the refusals
// alone (manual time).
//   MwChecksBlockGrowth -- what a block costs per kernel as it grows: a
//     block of 2N wallet-built transactions (one input, two outputs and one
//     kernel each) checked as one from a peer is on arrival
//     (BlockValidator::ValidateBlock with the state it builds on) and
//     connected (ApplyBlock on a fresh coin-view cache over that state),
//     the verification caches cleared first. Baseline: the same for the
//     block of the first N of those transactions. Counter "ratio", the
//     median of the rounds' ratios (target: at most 2.1 for N = 256; twice
//     the work costs 2.0), and the medians per kernel, "per_kernel_us" of
//     the small block and "per_kernel_us_2n" of the large one. Each round
//     times both sides by the thread's CPU clock, in alternating order.
//
// Making the outputs (a range proof each) takes most of the run. Sanitizer
// builds run these only as a smoke test: one iteration with 20 and 10
// outputs instead of three, and one round of blocks of 8 and 4 transactions.

#include <bench/bench_rounds.h>
#include <bench/bench_scale.h>
#include <crypto/sha256.h>
#include <mw/crypto/Bulletproofs.h>
#include <mw/crypto/Schnorr.h>
#include <mw/exceptions/ValidationException.h>
#include <mw/node/BlockValidator.h>
#include <mw/node/CoinsView.h>
#include <test/mw/mw_state_util.h>
#include <test/mw/mw_tx_util.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace {

#if defined(QRV_BENCH_SANITIZED)
constexpr int64_t CHECKS_BLOCK_OUTPUTS = 20;
constexpr int64_t CHECKS_TX_OUTPUTS = 10;
constexpr int64_t CHECKS_ITERATIONS = 1;
constexpr int64_t GROWTH_TXS = 4;
constexpr int GROWTH_ROUNDS = 1;
#else
constexpr int64_t CHECKS_BLOCK_OUTPUTS = 10800;
constexpr int64_t CHECKS_TX_OUTPUTS = 2000;
constexpr int64_t CHECKS_ITERATIONS = 3;
constexpr int64_t GROWTH_TXS = 256;
constexpr int GROWTH_ROUNDS = 9;
#endif

double ChecksSecondsSince(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// Times `refuse` against `accept` in turns, the verification caches cleared
// before each `accept`; each answers whether its check passed, and only
// `accept`'s may. Iteration time: the refusal; counters as the file says.
template <typename Accept, typename Refuse>
void ChecksMeasure(benchmark::State& state, Accept&& accept, Refuse&& refuse)
{
    double refused = 0, full = 0;
    for (auto _ : state) {
        Schnorr::TEST_ClearCache();
        Bulletproofs::TEST_ClearCache();
        const auto b0 = std::chrono::steady_clock::now();
        const bool accepted = accept();
        full += ChecksSecondsSince(b0);
        if (!accepted) state.SkipWithError("the genuine one was refused");

        const auto t0 = std::chrono::steady_clock::now();
        const bool taken = refuse();
        const double iteration = ChecksSecondsSince(t0);
        if (taken) state.SkipWithError("the altered one was taken");
        state.SetIterationTime(iteration);
        refused += iteration;
    }
    state.counters["baseline_ms"] = 1000 * full / state.iterations();
    state.counters["ratio"] = refused / full;
}

// A peg-in paying `count` outputs to one wallet.
mw::Transaction::CPtr ChecksPegIn(const mw_test::Wallet& wallet, int64_t count)
{
    const std::vector<mw_test::Payment> payments(count, mw_test::Payment{wallet.addr, 1000});
    return mw_test::BuildTx({}, payments, CAmount{100}, CAmount{1000 * count + 100});
}

// `outputs` in canonical order with the first one replaced by `other`.
std::vector<Output> ChecksSwapFirst(std::vector<Output> outputs, const Output& other)
{
    outputs.front() = other;
    std::sort(outputs.begin(), outputs.end(), OutputSort);
    return outputs;
}

void MwChecksSwappedBody(benchmark::State& state)
{
    mw_test::ZodeStore store;
    // The outputs the chain holds before the block, as the attack found them.
    {
        auto cache = std::make_shared<mw::CoinsViewCache>(store.view);
        std::vector<Output> stored;
        for (int64_t n = 0; n < state.range(0); ++n) stored.push_back(mw_test::MakeOwnedOutput(1000).output);
        cache->AddTx(mw::Transaction::Create(BlindingFactor(), BlindingFactor(), {}, std::move(stored), {}));
        cache->SetBestHeader(mw_test::DummyHeader(1));
        mw_test::FlushToDB(cache, *store.db);
    }
    const auto tip = std::make_shared<mw::CoinsViewCache>(store.view);

    mw_test::Wallet wallet;
    const mw::Transaction::CPtr pegin = ChecksPegIn(wallet, state.range(0));
    const mw::Block::CPtr genuine = mw_test::NextBlock(tip, 2, {pegin});
    const Output other = ChecksPegIn(wallet, 1)->GetOutputs().front();
    const auto swapped = std::make_shared<const mw::Block>(
        genuine->GetHeader(),
        TxBody(genuine->GetInputs(), ChecksSwapFirst(genuine->GetOutputs(), other), genuine->GetKernels()));
    const std::vector<PegInCoin> pegins = genuine->GetPegIns();

    const auto check = [&](const mw::Block::CPtr& block) {
        return BlockValidator::ValidateBlock(block, pegins, {}, tip.get()) == BlockValidator::Result::VALID;
    };
    ChecksMeasure(state, [&] { return check(genuine); }, [&] { return check(swapped); });
}
BENCHMARK(MwChecksSwappedBody)
    ->Arg(CHECKS_BLOCK_OUTPUTS)
    ->Iterations(CHECKS_ITERATIONS)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void MwChecksUnbalancedTx(benchmark::State& state)
{
    mw_test::Wallet wallet;
    const mw::Transaction::CPtr balanced = ChecksPegIn(wallet, state.range(0));
    const Output other = ChecksPegIn(wallet, 1)->GetOutputs().front();
    const mw::Transaction unbalanced(balanced->GetKernelOffset(), balanced->GetStealthOffset(),
                                     TxBody(balanced->GetInputs(), ChecksSwapFirst(balanced->GetOutputs(), other),
                                            balanced->GetKernels()));

    const auto check = [](const mw::Transaction& tx) {
        try {
            tx.Validate();
            return true;
        } catch (const ValidationException&) {
            return false;
        }
    };
    ChecksMeasure(state, [&] { return check(*balanced); }, [&] { return check(unbalanced); });
}
BENCHMARK(MwChecksUnbalancedTx)
    ->Arg(CHECKS_TX_OUTPUTS)
    ->Iterations(CHECKS_ITERATIONS)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void MwChecksBlockGrowth(benchmark::State& state)
{
    // The node hashes with the fastest SHA-256 the processor offers.
    SHA256AutoDetect();
    const int64_t half = state.range(0);
    mw_test::ZodeStore store;
    // The coins the transactions spend, stored as the chain holds them.
    mw_test::Wallet wallet;
    const mw::Transaction::CPtr funding = ChecksPegIn(wallet, 2 * half);
    {
        auto cache = std::make_shared<mw::CoinsViewCache>(store.view);
        cache->AddTx(funding);
        cache->SetBestHeader(mw_test::DummyHeader(1));
        mw_test::FlushToDB(cache, *store.db);
    }
    const auto tip = std::make_shared<mw::CoinsViewCache>(store.view);

    std::vector<mw::Transaction::CPtr> txs;
    for (const Output& output : funding->GetOutputs()) {
        const boost::optional<mw_test::Spendable> coin = mw_test::Receive(wallet, output);
        if (!coin) {
            state.SkipWithError("a funding output is not the wallet's");
            return;
        }
        txs.push_back(mw_test::BuildTx({*coin}, {{wallet.addr, 600}, {wallet.addr, 390}}, CAmount{10}, boost::none));
    }
    const mw::Block::CPtr large = mw_test::NextBlock(tip, 2, txs);
    txs.resize(half);
    const mw::Block::CPtr small = mw_test::NextBlock(tip, 2, txs);

    // Checked on arrival and connected, as a block of a peer on the tip.
    const auto side = [&](bool is_large) {
        const mw::Block::CPtr& block = is_large ? large : small;
        Schnorr::TEST_ClearCache();
        Bulletproofs::TEST_ClearCache();
        const double start = bench_rounds::ThreadCpuMillis();
        const bool valid = BlockValidator::ValidateBlock(block, {}, {}, tip.get()) == BlockValidator::Result::VALID;
        auto view = std::make_shared<mw::CoinsViewCache>(tip);
        const mw::BlockUndo::CPtr undo = view->ApplyBlock(block);
        const double elapsed = bench_rounds::ThreadCpuMillis() - start;
        benchmark::DoNotOptimize(undo);
        if (!valid) state.SkipWithError("a block was refused");
        return elapsed;
    };
    std::vector<double> ratios, large_ms, small_ms;
    for (auto _ : state) {
        bench_rounds::AlternatingRounds(GROWTH_ROUNDS, side, [&](double a, double b) {
            ratios.push_back(a / b);
            large_ms.push_back(a);
            small_ms.push_back(b);
        });
    }
    state.counters["ratio"] = bench_rounds::Median(ratios);
    state.counters["per_kernel_us"] = 1000 * bench_rounds::Median(small_ms) / double(half);
    state.counters["per_kernel_us_2n"] = 1000 * bench_rounds::Median(large_ms) / double(2 * half);
}
BENCHMARK(MwChecksBlockGrowth)->Arg(GROWTH_TXS)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
