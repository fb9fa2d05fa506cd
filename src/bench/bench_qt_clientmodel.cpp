// What the graphical node model costs the node while it connects blocks,
// measured in the same iterations:
//   ConnectBlocksClientModel -- connect 2,000 stored regtest blocks (the
//     extension block's activation and a peg-in among them) with a
//     ClientModel subscribed to the node's tips, its poll thread running and
//     its posted calls handled at the end; against the same blocks connected
//     with no graphical model. Counter "ratio" (target: at most 1.05).
// Iteration times are the path with the model alone (manual time); the two
// sides take turns so that a busy machine slows both alike.
//
// Each side reconnects the same blocks: they are invalidated again outside
// the timing, and the model is made and dropped outside it too. Sanitizer
// builds run this only as a smoke test, on 50 blocks (before activation).

#include <bench/bench_scale.h>
#include <bench/bench_chain.h>
#include <bench/bench_ecc.h>
#include <bench/bench_qt_support.h>
#include <chain.h>
#include <chainparams.h>
#include <consensus/validation.h>
#include <interfaces/node.h>
#include <node/context.h>
#include <qt/clientmodel.h>
#include <test/util/chain_fixture.h>
#include <test/util/zode_txs.h>
#include <validation.h>

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

#if defined(QRV_BENCH_SANITIZED)
constexpr int BLOCKS = 50;
constexpr int ITERATIONS = 2;
#else
constexpr int BLOCKS = 2000;
//! Even, so that each side goes first equally often.
constexpr int ITERATIONS = 6;
#endif
//! The regtest height of the first block with an extension block.
constexpr int ZODE_ACTIVATION_HEIGHT = 432;

struct Setup {
    std::unique_ptr<test::ChainFixture> fixture;
    NodeContext context;
    std::unique_ptr<interfaces::Node> node;
    CBlockIndex* first{nullptr};

    Setup()
    {
        // The process's one application object: one of this benchmark's own
        // made another benchmark's fail, and deleting it at exit crashed.
        bench_qt::App();

        BenchEccStart();
        test::ChainFixture::Options options;
        options.check_block_index = false;
        fixture = std::make_unique<test::ChainFixture>(options);
        if (BLOCKS >= ZODE_ACTIVATION_HEIGHT) {
            fixture->MineUntilActivation();
            zode_test::SeedKeychain keys(std::vector<unsigned char>(32, 7));
            const std::vector<test::SpendableOutput> coins = fixture->SpendableOutputs();
            if (coins.empty()) throw std::runtime_error("no mature coin for the peg-in");
            const test::SpendableOutput coin = *std::max_element(
                coins.begin(), coins.end(), [](const auto& a, const auto& b) { return a.txout.nValue < b.txout.nValue; });
            const zode_test::TransparentCoin input{coin.outpoint, coin.txout.nValue, coin.txout.scriptPubKey,
                                                   fixture->Key()};
            fixture->Mine({zode_test::MakePegIn({input}, 10 * COIN, 100000, keys, fixture->Script()).tx});
        }
        fixture->MineBlocks(BLOCKS - fixture->Height());
        {
            LOCK(cs_main);
            first = ChainActive()[1];
        }
        Disconnect();
        node = interfaces::MakeNode(&context);
    }

    //! Takes every block but the genesis block out of the chain.
    void Disconnect()
    {
        BlockValidationState state;
        if (!InvalidateBlock(state, Params(), first)) throw std::runtime_error(state.ToString());
        fixture->SyncEvents();
    }

    //! Puts them back: the work measured.
    bool Connect()
    {
        {
            LOCK(cs_main);
            ResetBlockFailureFlags(first);
        }
        BlockValidationState state;
        return ActivateBestChain(state, Params()) && fixture->Height() == BLOCKS;
    }
};

using Clock = std::chrono::steady_clock;

//! Connects the blocks, with a model subscribed when asked; the seconds it
//! took, or a negative value when they did not connect. The blocks are
//! taken out again afterwards, outside the time.
double TimedConnect(Setup& setup, bool with_model)
{
    std::unique_ptr<ClientModel> model;
    if (with_model) model = std::make_unique<ClientModel>(*setup.node, nullptr);
    const auto t0 = Clock::now();
    const bool connected = setup.Connect();
    // The tips posted to "main" are handled as its event loop would.
    QCoreApplication::processEvents();
    const auto t1 = Clock::now();
    model.reset();
    setup.Disconnect();
    QCoreApplication::processEvents();
    return connected ? std::chrono::duration<double>(t1 - t0).count() : -1;
}

void ConnectBlocksClientModel(benchmark::State& state)
{
    // One chain for both sides, made once: the benchmark has a fixed number
    // of iterations, so its function runs once.
    const std::unique_ptr<Setup> setup = bench_chain::MakeSetup<Setup>(state);
    if (!setup) return;
    double measured = 0, baseline = 0;
    bool model_first = false;
    for (auto _ : state) {
        const double first = TimedConnect(*setup, model_first);
        const double second = TimedConnect(*setup, !model_first);
        if (first < 0 || second < 0) {
            state.SkipWithError("the blocks did not connect");
            break;
        }
        const double with_model = model_first ? first : second;
        baseline += model_first ? second : first;
        model_first = !model_first;
        state.SetIterationTime(with_model);
        measured += with_model;
    }
    if (baseline > 0) {
        state.counters["baseline_ms"] = 1000 * baseline / state.iterations();
        state.counters["ratio"] = measured / baseline;
    }
    state.SetItemsProcessed(state.iterations() * BLOCKS);
}

BENCHMARK(ConnectBlocksClientModel)->Iterations(ITERATIONS)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
