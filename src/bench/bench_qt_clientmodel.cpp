// What the graphical node model costs the node while it connects blocks, in
// the same run:
//   ConnectBlocksClientModel/0 -- connect 2,000 stored regtest blocks (the
//     extension block's activation and a peg-in among them) on a node with
//     no graphical model
//   ConnectBlocksClientModel/1 -- the same with a ClientModel subscribed to
//     the node's tips, its poll thread running and its posted calls handled
//     at the end of each iteration
// Target: /1 at most 1.05 times /0.
//
// Each iteration reconnects the same blocks: they are invalidated again
// outside the timing. Sanitizer builds run this only as a smoke test, on
// 200 blocks (before activation).

#include <bench/bench_chain.h>
#include <bench/bench_ecc.h>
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
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int BLOCKS = 200;
#else
constexpr int BLOCKS = 2000;
#endif
//! The regtest height of the first block with an extension block.
constexpr int ZODE_ACTIVATION_HEIGHT = 432;

struct Setup {
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<test::ChainFixture> fixture;
    NodeContext context;
    std::unique_ptr<interfaces::Node> node;
    CBlockIndex* first{nullptr};

    Setup()
    {
        static int argc = 1;
        static char name[] = "bench_quorvalenton";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(argc, argv);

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

//! The chain is made once and kept for both runs (with and without a
//! model); null, after reporting why, when another benchmark's chain state
//! is alive in this process.
Setup* GetSetup(benchmark::State& state)
{
    static std::unique_ptr<Setup> setup;
    if (!setup) {
        if (!bench_chain::ChainStateFree(state)) return nullptr;
        setup = std::make_unique<Setup>();
    }
    return setup.get();
}

void ConnectBlocksClientModel(benchmark::State& state)
{
    Setup* const setup = GetSetup(state);
    if (!setup) return;
    std::unique_ptr<ClientModel> model;
    if (state.range(0)) model = std::make_unique<ClientModel>(*setup->node, nullptr);
    for (auto _ : state) {
        if (!setup->Connect()) {
            state.SkipWithError("the blocks did not connect");
            break;
        }
        // The tips posted to "main" are handled as its event loop would.
        QCoreApplication::processEvents();
        state.PauseTiming();
        setup->Disconnect();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * BLOCKS);
}

BENCHMARK(ConnectBlocksClientModel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
