// The memory pool's block path:
//   PoolRemoveForBlock/0 -- a pool of 2,000 transactions, all confirmed by
//     one block: removeForBlock with no fee estimator attached (the
//     baseline)
//   PoolRemoveForBlock/1 -- the same with the fee estimator attached, every
//     transaction tracked, so the block also decays and records the
//     statistics of all three horizons
// The target: the estimator costs at most half again the removal itself
// (the ratio of the two timings). Setting up a pool is not timed. On a busy
// machine compare medians of interleaved repetitions:
//   --benchmark_filter=PoolRemoveForBlock --benchmark_repetitions=10
//   --benchmark_enable_random_interleaving=true

#include <primitives/block.h>
#include <primitives/transaction.h>
#include <policy/fees.h>
#include <script/script.h>
#include <txmempool.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr size_t BLOCK_TXS = 2000;
constexpr unsigned int TIP_HEIGHT = 1000;

// Transactions of one input and two pay-to-witness-key-hash outputs, every
// fifth spending an output of the one before it so that some entries have
// in-pool ancestors, with fees spread over the estimator's buckets.
struct Workload {
    std::vector<CTransactionRef> txs;
    std::vector<CAmount> fees;
};

const Workload& GetWorkload()
{
    static const Workload workload = [] {
        Workload w;
        for (size_t i = 0; i < BLOCK_TXS; ++i) {
            CMutableTransaction tx;
            tx.nVersion = 2;
            if (i % 5 != 0 && !w.txs.empty()) {
                tx.vin.emplace_back(COutPoint(w.txs.back()->GetHash(), 1));
            } else {
                uint256 prev;
                for (int b = 0; b < 8; ++b) *(prev.begin() + b) = uint8_t((i * 0x9e3779b9u) >> (4 * b));
                tx.vin.emplace_back(COutPoint(prev, uint32_t(i)));
            }
            tx.vin[0].scriptWitness.stack = {std::vector<unsigned char>(72, 0x30), std::vector<unsigned char>(33, 0x02)};
            for (int o = 0; o < 2; ++o) {
                tx.vout.emplace_back(CAmount(10000 + i), CScript() << OP_0 << std::vector<unsigned char>(20, uint8_t(i + o)));
            }
            w.txs.push_back(MakeTransactionRef(std::move(tx)));
            w.fees.push_back(CAmount(150 + (i * 7919) % 20000));
        }
        return w;
    }();
    return workload;
}

void PoolRemoveForBlock(benchmark::State& state)
{
    const bool with_estimator = state.range(0) != 0;
    const Workload& w = GetWorkload();
    CBlock block;
    block.vtx = w.txs;

    for (auto _ : state) {
        state.PauseTiming();
        auto estimator = std::make_unique<CBlockPolicyEstimator>();
        auto pool = std::make_unique<CTxMemPool>(with_estimator ? estimator.get() : nullptr);
        {
            LOCK(pool->cs);
            // The estimator is in step with the tip, so every entry is
            // tracked.
            pool->removeForBlock(CBlock(), TIP_HEIGHT);
            for (size_t i = 0; i < w.txs.size(); ++i) {
                pool->addUnchecked(CTxMemPoolEntry(w.txs[i], w.fees[i], 0, TIP_HEIGHT, false, 4, LockPoints()));
            }
        }
        state.ResumeTiming();

        {
            LOCK(pool->cs);
            pool->removeForBlock(block, TIP_HEIGHT + 1);
        }
        benchmark::DoNotOptimize(pool->size());

        state.PauseTiming();
        pool.reset();
        estimator.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * BLOCK_TXS);
}
BENCHMARK(PoolRemoveForBlock)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
