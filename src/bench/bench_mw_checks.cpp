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
//
// Making the outputs (a range proof each) takes most of the run. Sanitizer
// builds run these only as a smoke test: one iteration with 20 and 10
// outputs instead of three.

#include <bench/bench_scale.h>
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
#else
constexpr int64_t CHECKS_BLOCK_OUTPUTS = 10800;
constexpr int64_t CHECKS_TX_OUTPUTS = 2000;
constexpr int64_t CHECKS_ITERATIONS = 3;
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

}  // namespace
