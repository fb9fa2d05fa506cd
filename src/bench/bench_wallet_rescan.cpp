// A wallet rescan against the reading it cannot avoid, in the same run:
//   WalletRescan -- ScanForWalletTransactions of a wallet with a key pool
//     over BLOCKS stored blocks of TXS transactions, none of them the
//     wallet's
//   WalletRescanReadBlocks -- reading the same blocks through the chain
//     facade alone, as the rescan reads them (the block's data, then the
//     next block of the active chain)
// Target: WalletRescan at most 3 times WalletRescanReadBlocks.
//
// Both build their chain state in a temporary directory and remove it again
// (one chain state may exist at a time), so each runs a fixed number of
// iterations. The stored blocks are written directly, beside validation:
// their transactions spend made-up outputs, which a rescan does not check.
//
// Sanitizer builds run these only as a smoke test, with a few small blocks.

#include <bench/bench_scale.h>
#include <bench/bench_chain.h>
#include <bench/bench_ecc.h>
#include <bench/bench_wallets.h>

#include <chain.h>
#include <chainparams.h>
#include <consensus/merkle.h>
#include <crypto/sha256.h>
#include <interfaces/chain.h>
#include <node/blockstorage.h>
#include <node/context.h>
#include <primitives/block.h>
#include <sync.h>
#include <test/util/chain_fixture.h>
#include <test/util/dummy_wallet_db.h>
#include <validation.h>
#include <versionbits.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <benchmark/benchmark.h>

#include <exception>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

#if defined(QRV_BENCH_SANITIZED)
constexpr int BLOCKS = 10;
constexpr int TXS = 20;
#else
constexpr int BLOCKS = 1000;
constexpr int TXS = 200;
#endif

using bench_chain::HashOf;
using bench_chain::ScriptOf;

//! BLOCKS blocks of TXS foreign transactions (the coinbase included) stored
//! on the genesis block and made the active chain, and a chain facade over
//! them; the tip goes back to the genesis block before the chain state is
//! taken down.
struct RescanSetup : bench_wallets::ChainState {
    uint256 first_block;
    uint256 tip;

    RescanSetup()
    {
        {
            LOCK(cs_main);
            bench_chain::StoreMadeUpBlocks(fixture.Params(), BLOCKS, TXS, /*with_undo=*/false);
            first_block = ChainActive()[1]->GetBlockHash();
            tip = ChainActive().Tip()->GetBlockHash();
        }
        chain = interfaces::MakeChain(node);
    }

    ~RescanSetup()
    {
        chain.reset();
        LOCK(cs_main);
        ChainActive().SetTip(ChainActive().Genesis());
    }
};

//! A legacy wallet with an HD seed and a full key pool, on a database that
//! stores nothing, that has processed the setup's tip.
std::shared_ptr<CWallet> MakeWallet(RescanSetup& setup)
{
    auto wallet = std::make_shared<CWallet>(setup.chain.get(), "", CreateDummyWalletDatabase());
    LOCK(wallet->cs_wallet);
    wallet->SetMinVersion(FEATURE_LATEST);
    wallet->SetupLegacyScriptPubKeyMan();
    if (!wallet->GetLegacyScriptPubKeyMan()->SetupGeneration()) throw std::runtime_error("no key pool");
    wallet->m_last_block_processed = setup.tip;
    wallet->m_last_block_processed_height = BLOCKS;
    return wallet;
}

void WalletRescan(benchmark::State& state)
{
    const auto setup = bench_chain::MakeSetup<RescanSetup>(state);
    if (!setup) return;
    std::shared_ptr<CWallet> wallet;
    try {
        wallet = MakeWallet(*setup);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    for (auto _ : state) {
        WalletRescanReserver reserver(*wallet);
        if (!reserver.reserve()) {
            state.SkipWithError("rescan slot taken");
            break;
        }
        const CWallet::ScanResult result =
            wallet->ScanForWalletTransactions(setup->first_block, 1, {}, reserver, /*fUpdate=*/true);
        if (result.status != CWallet::ScanResult::SUCCESS || result.last_scanned_block != setup->tip) {
            state.SkipWithError("the rescan did not reach the tip");
            break;
        }
    }
    if (WITH_LOCK(wallet->cs_wallet, return wallet->mapWallet.size()) != 0) {
        state.SkipWithError("the wallet took a foreign transaction");
    }
    state.SetItemsProcessed(state.iterations() * BLOCKS);
}
BENCHMARK(WalletRescan)->Iterations(3)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

void WalletRescanReadBlocks(benchmark::State& state)
{
    const auto setup = bench_chain::MakeSetup<RescanSetup>(state);
    if (!setup) return;
    for (auto _ : state) {
        uint256 hash = setup->first_block;
        int height = 1;
        int read = 0;
        while (true) {
            CBlock block;
            if (!setup->chain->findBlock(hash, interfaces::FoundBlock().data(block)) || block.IsNull()) {
                state.SkipWithError("read failed");
                return;
            }
            benchmark::DoNotOptimize(block.vtx.data());
            ++read;
            uint256 next;
            if (!setup->chain->findNextBlock(hash, height, interfaces::FoundBlock().hash(next))) break;
            hash = next;
            ++height;
        }
        if (read != BLOCKS) {
            state.SkipWithError("wrong block count");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * BLOCKS);
}
BENCHMARK(WalletRescanReadBlocks)->Iterations(3)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

} // namespace
