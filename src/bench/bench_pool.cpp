// The memory pool's block path:
//   PoolRemoveForBlock/0 -- a pool of 2,000 transactions, all confirmed by
//     one block: removeForBlock with no fee estimator attached (the
//     baseline)
//   PoolRemoveForBlock/1 -- the same with the fee estimator attached, every
//     transaction tracked, so the block also decays and records the
//     statistics of all three horizons
//   PoolRemoveForExtensionBlock -- a pool of 2,000 extension-only
//     transactions (one input, one kernel each) and a block whose extension
//     block spends 1,000 outputs that no pool transaction spends:
//     removeForBlock, which looks each spent output up among the pool's
//     spends. Baseline, in the same iteration: the batch verification of
//     the 1,000 inputs' signatures (their messages built first), the least
//     that connecting the block does for them.
// The targets: the estimator costs at most half again the removal itself
// (the ratio of the two timings); the pool's part of connecting a block of
// extension inputs is at most a twentieth of that baseline (counter
// "ratio"). Setting up a pool is not timed. On a busy machine compare medians of interleaved
// repetitions:
//   --benchmark_filter=PoolRemoveFor --benchmark_repetitions=10
//   --benchmark_enable_random_interleaving=true

#include <mw/crypto/Schnorr.h>
#include <mw/models/block/Block.h>
#include <mw/models/block/Header.h>
#include <mw/models/tx/Input.h>
#include <mw/models/tx/Kernel.h>
#include <mw/models/tx/Transaction.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <policy/fees.h>
#include <script/script.h>
#include <txmempool.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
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

// 32 bytes that differ for every `n` and `salt`.
template <typename T>
T Distinct(uint32_t n, uint8_t salt)
{
    std::vector<uint8_t> bytes(T::size(), salt);
    for (int b = 0; b < 4; ++b) bytes[1 + b] = uint8_t(n >> (8 * b));
    return T(bytes);
}

struct ZodeWorkload {
    std::vector<CTransactionRef> txs;
    CBlock block;
};

const ZodeWorkload& GetZodeWorkload()
{
    static const ZodeWorkload workload = [] {
        ZodeWorkload w;
        // The pool checks no keys or signatures: placeholders.
        for (uint32_t i = 0; i < BLOCK_TXS; ++i) {
            const Input input(Input::STEALTH_KEY_FEATURE_BIT, mw::Hash(Distinct<BigInt<32>>(i, 0xa1)),
                              Commitment(Distinct<BigInt<33>>(i, 0x08)), PublicKey(Distinct<BigInt<33>>(i, 0x02)),
                              PublicKey(Distinct<BigInt<33>>(i, 0x03)), Signature(Distinct<BigInt<64>>(i, 0x05)));
            const Kernel kernel(Kernel::FEE_FEATURE_BIT, CAmount(1000 + i), boost::none, {}, boost::none,
                                boost::none, {}, Commitment(Distinct<BigInt<33>>(i, 0x09)),
                                Signature(Distinct<BigInt<64>>(i, 0x07)));
            CMutableTransaction tx;
            tx.nVersion = 2;
            tx.zode_tx = ZODE::Tx(mw::Transaction::Create(BlindingFactor(), BlindingFactor(), {input}, {}, {kernel}));
            w.txs.push_back(MakeTransactionRef(std::move(tx)));
        }
        // The block's inputs are signed, as a block's must be.
        std::vector<Input> spent;
        for (uint32_t i = 0; i < BLOCK_TXS / 2; ++i) {
            spent.push_back(Input::Create(mw::Hash(Distinct<BigInt<32>>(i, 0xb2)),
                                          Commitment(Distinct<BigInt<33>>(i, 0x09)), SecretKey::Random(),
                                          SecretKey::Random()));
        }
        std::sort(spent.begin(), spent.end(), InputSort);
        CMutableTransaction coinbase;
        coinbase.vin.emplace_back(COutPoint());
        coinbase.vout.emplace_back(0, CScript() << OP_TRUE);
        w.block.vtx.push_back(MakeTransactionRef(std::move(coinbase)));
        const auto header = std::make_shared<const mw::Header>(int32_t(TIP_HEIGHT + 1), mw::Hash(), mw::Hash(),
                                                               mw::Hash(), BlindingFactor(), BlindingFactor(), 0, 0);
        w.block.zode_block = ZODE::Block(std::make_shared<const mw::Block>(header, TxBody(spent, {}, {})));
        return w;
    }();
    return workload;
}

void PoolRemoveForExtensionBlock(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration<double>(to - from).count();
    };
    const ZodeWorkload& w = GetZodeWorkload();
    const mw::Block& body = *w.block.zode_block.m_block;

    double measured = 0, baseline = 0;
    for (auto _ : state) {
        auto pool = std::make_unique<CTxMemPool>();
        {
            LOCK(pool->cs);
            for (const CTransactionRef& tx : w.txs) {
                pool->addUnchecked(CTxMemPoolEntry(tx, 1000, 0, TIP_HEIGHT, false, 0, LockPoints()));
            }
        }

        const auto t0 = Clock::now();
        {
            LOCK(pool->cs);
            pool->removeForBlock(w.block, TIP_HEIGHT + 1);
        }
        const auto t1 = Clock::now();

        Schnorr::TEST_ClearCache();
        const auto b0 = Clock::now();
        std::vector<SignedMessage> signatures;
        signatures.reserve(body.GetInputs().size());
        for (const Input& input : body.GetInputs()) signatures.push_back(input.BuildSignedMsg());
        const bool verified = Schnorr::BatchVerify(signatures);
        const auto b1 = Clock::now();

        if (!verified) state.SkipWithError("the baseline did not verify");
        if (pool->size() != BLOCK_TXS) state.SkipWithError("the block removed pool transactions");
        state.SetIterationTime(seconds(t0, t1));
        measured += seconds(t0, t1);
        baseline += seconds(b0, b1);
    }
    state.counters["baseline_ms"] = 1000 * baseline / state.iterations();
    state.counters["ratio"] = measured / baseline;
}
BENCHMARK(PoolRemoveForExtensionBlock)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
