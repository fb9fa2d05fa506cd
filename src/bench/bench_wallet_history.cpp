// The wallet's history and rescan commands against the work they cannot
// avoid, measured in the same iterations:
//   WalletRescanCommand -- the rescanblockchain command over BLOCKS stored
//     blocks, each carrying an extension block of OUTPUTS outputs paid to
//     other wallets; against reading the same blocks through the chain facade
//     plus the view-tag test of each extension-block output (the shared point
//     Ke*a and the first byte of its tagged hash), where recognition starts.
//     Counter "ratio" (target: at most 1.5).
//   WalletListTransactionsWindow -- listtransactions with count 10 on a
//     wallet of BIG_WALLET transactions, against the same call on a wallet of
//     SMALL_WALLET: the walk stops once the window is filled, so the size of
//     the history must not show. Counter "ratio" (target: at most 1.2).
//   WalletBlockConnected -- a block the wallet has no part in, connected to
//     a wallet of BIG_WALLET transactions and UNCONFIRMED unconfirmed sends
//     of its own in the pool, against the same on a wallet of SMALL_WALLET
//     transactions and as many sends: what the wallet offers the pool again
//     at each block is found among its unconfirmed transactions, so the size
//     of the history shows only in the cost of looking records up in larger
//     maps, not in proportion as a walk of the history would (100 times the
//     transactions). Counter "ratio" (target: at most 3).
// Iteration times are the measured path alone (manual time); the two sides
// take turns so that a busy machine slows both alike.
//
// The chain state lives in a temporary directory and is removed again (one
// may exist at a time). Stored blocks are written beside validation: their
// transactions spend made-up outputs, which a rescan does not check.
// Sanitizer builds run these only as a smoke test, over a few small blocks
// and wallets.

#include <bench/bench_scale.h>
#include <bench/bench_chain.h>
#include <bench/bench_ecc.h>
#include <bench/bench_mw_outputs.h>
#include <bench/bench_wallets.h>

#include <chain.h>
#include <chainparams.h>
#include <consensus/merkle.h>
#include <crypto/sha256.h>
#include <interfaces/chain.h>
#include <mw/crypto/Hasher.h>
#include <mw/models/block/Block.h>
#include <mw/models/block/Header.h>
#include <mw/models/tx/TxBody.h>
#include <mw/wallet/Keychain.h>
#include <node/blockstorage.h>
#include <node/context.h>
#include <primitives/block.h>
#include <random.h>
#include <rpc/request.h>
#include <script/standard.h>
#include <sync.h>
#include <test/util/chain_fixture.h>
#include <util/ref.h>
#include <util/system.h>
#include <util/url.h>
#include <validation.h>
#include <versionbits.h>
#include <wallet/rpcwallet.h>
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

// The program's URL decoder: the history commands find their wallet by the
// name in the request path.
UrlDecodeFn* const URL_DECODE = urlDecode;

namespace {

#if defined(QRV_BENCH_SANITIZED)
constexpr int BLOCKS = 10;
constexpr int OUTPUTS = 4;
constexpr int BIG_WALLET = 500;
constexpr int CALLS = 10;
#else
constexpr int BLOCKS = 1000;
constexpr int OUTPUTS = 10;
constexpr int BIG_WALLET = 10000;
constexpr int CALLS = 40;
#endif
constexpr int SMALL_WALLET = 100;
constexpr int UNCONFIRMED = 20;
constexpr int BLOCKS_CONNECTED = 2000;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

//! Stores BLOCKS blocks on the genesis block and makes them the active chain:
//! each a coinbase and an integrating transaction, then an extension block of
//! OUTPUTS foreign outputs. REQUIRES: cs_main.
void StoreExtensionBlocks(const CChainParams& params, FastRandomContext& rng) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    AssertLockHeld(cs_main);
    CBlockIndex* prev = ChainActive().Tip();
    uint64_t tag = 1u << 30;
    for (int b = 0; b < BLOCKS; ++b) {
        CBlock block;
        block.nVersion = VERSIONBITS_TOP_BITS;
        block.hashPrevBlock = prev->GetBlockHash();
        block.nTime = prev->nTime + 60;
        block.nBits = prev->nBits;

        CMutableTransaction coinbase;
        coinbase.vin.resize(1);
        coinbase.vin[0].scriptSig = CScript() << (prev->nHeight + 1) << OP_0;
        coinbase.vout.emplace_back(0, bench_chain::ScriptOf(++tag));
        block.vtx.push_back(MakeTransactionRef(std::move(coinbase)));
        CMutableTransaction hogex;
        hogex.m_hogEx = true;
        hogex.vin.emplace_back(COutPoint(bench_chain::HashOf(++tag), 0));
        hogex.vout.emplace_back(1000000, bench_chain::ScriptOf(++tag));
        block.vtx.push_back(MakeTransactionRef(std::move(hogex)));

        auto header = std::make_shared<const mw::Header>(prev->nHeight + 1, mw::Hash(), mw::Hash(), mw::Hash(),
                                                         BlindingFactor(), BlindingFactor(), 0, 0);
        block.zode_block.m_block = std::make_shared<mw::Block>(
            header, TxBody({}, BenchForeignOutputs(rng, OUTPUTS), {}));
        prev = bench_chain::StoreMadeUpBlock(params, block, nullptr);
    }
    ChainActive().SetTip(prev);
}

//! A chain state in a temporary directory with a chain facade over it; the
//! tip goes back to the genesis block before the chain state is taken down.
struct ChainSetup : bench_wallets::ChainState {
    //! With the extension blocks when `with_blocks`.
    explicit ChainSetup(bool with_blocks)
    {
        if (with_blocks) {
            FastRandomContext rng(/*fDeterministic=*/true);
            LOCK(cs_main);
            StoreExtensionBlocks(fixture.Params(), rng);
        }
        chain = interfaces::MakeChain(node);
    }
    ~ChainSetup()
    {
        chain.reset();
        LOCK(cs_main);
        ChainActive().SetTip(ChainActive().Genesis());
    }
};

//! A registered legacy wallet with an HD seed, a full key pool and its
//! extension-block keychain, on an in-memory database, that has
//! processed the chain's tip. The deleter takes it off the registry.
std::shared_ptr<CWallet> MakeWallet(ChainSetup& setup, const std::string& name)
{
#if defined(QRV_BENCH_SANITIZED)
    // A key pool of a few keys: the default thousand of each kind take
    // seconds to derive here. The chain fixture clears the setting again.
    gArgs.ForceSetArg("-keypool", "10");
#endif
    std::shared_ptr<CWallet> wallet(new CWallet(setup.chain.get(), name, CreateMockWalletDatabase()),
                                    [](CWallet* w) { delete w; });
    {
        LOCK(wallet->cs_wallet);
        wallet->SetMinVersion(FEATURE_LATEST);
        wallet->SetupLegacyScriptPubKeyMan();
        if (!wallet->GetLegacyScriptPubKeyMan()->SetupGeneration() || !wallet->GetMWWallet()->GetKeychain()) {
            throw std::runtime_error("no key pool or extension-block keychain");
        }
        LOCK(cs_main);
        wallet->m_last_block_processed = ChainActive().Tip()->GetBlockHash();
        wallet->m_last_block_processed_height = ChainActive().Height();
    }
    if (!AddWallet(wallet)) throw std::runtime_error("wallet not registered");
    return wallet;
}

//! Takes the wallets off the registry when the benchmark ends, however it ends.
struct Registered {
    std::vector<std::shared_ptr<CWallet>> wallets;
    ~Registered()
    {
        for (const auto& wallet : wallets) RemoveWallet(wallet, std::nullopt);
    }
};

UniValue CallWallet(RPCHelpMan (*builder)(), const std::string& wallet_name, UniValue params)
{
    util::Ref context;
    JSONRPCRequest request(context);
    request.URI = "/wallet/" + wallet_name;
    request.params = std::move(params);
    return builder().HandleRequest(request);
}

void WalletRescanCommand(benchmark::State& state)
{
    const auto setup = bench_chain::MakeSetup<ChainSetup>(state, /*with_blocks=*/true);
    if (!setup) return;
    Registered registered;
    std::shared_ptr<CWallet> wallet;
    try {
        wallet = MakeWallet(*setup, "rescan");
        registered.wallets.push_back(wallet);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    const SecretKey scan_secret = wallet->GetMWWallet()->GetKeychain()->GetScanSecret();
    const uint256 first_block = WITH_LOCK(cs_main, return ChainActive()[1]->GetBlockHash());

    UniValue params(UniValue::VARR);
    params.push_back(1);
    const std::string expected = "{\"start_height\":1,\"stop_height\":" + std::to_string(BLOCKS) + "}";

    double measured = 0, baseline = 0;
    bool rescan_first = true;
    for (auto _ : state) {
        const auto rescan = [&] {
            const auto t0 = Clock::now();
            const UniValue result = CallWallet(rescanblockchain, "rescan", params);
            const auto t1 = Clock::now();
            if (result.write() != expected) throw std::runtime_error("unexpected rescan result " + result.write());
            return Seconds(t0, t1);
        };
        const auto read = [&] {
            const auto t0 = Clock::now();
            uint256 hash = first_block;
            int height = 1;
            int blocks = 0, tags = 0;
            while (true) {
                CBlock block;
                if (!setup->chain->findBlock(hash, interfaces::FoundBlock().data(block)) || block.IsNull() ||
                    block.zode_block.IsNull()) {
                    throw std::runtime_error("read failed");
                }
                for (const Output& output : block.zode_block.m_block->GetOutputs()) {
                    const PublicKey shared_point = output.Ke().Mul(scan_secret);
                    tags += Hasher(EHashTag::TAG).Append(shared_point).hash()[0] == output.GetViewTag();
                }
                ++blocks;
                uint256 next;
                if (!setup->chain->findNextBlock(hash, height, interfaces::FoundBlock().hash(next))) break;
                hash = next;
                ++height;
            }
            const auto t1 = Clock::now();
            benchmark::DoNotOptimize(tags);
            if (blocks != BLOCKS) throw std::runtime_error("wrong block count");
            return Seconds(t0, t1);
        };
        double iteration = 0;
        try {
            if (rescan_first) {
                iteration = rescan();
                baseline += read();
            } else {
                baseline += read();
                iteration = rescan();
            }
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        } catch (const UniValue& error) {
            state.SkipWithError(error.write().c_str());
            break;
        }
        rescan_first = !rescan_first;
        state.SetIterationTime(iteration);
        measured += iteration;
    }
    if (WITH_LOCK(wallet->cs_wallet, return wallet->mapWallet.size()) != 0) {
        state.SkipWithError("the wallet took a foreign transaction");
    }
    state.counters["baseline_ms"] = 1000 * baseline / state.iterations();
    state.counters["ratio"] = measured / baseline;
    state.SetItemsProcessed(state.iterations() * BLOCKS);
}
BENCHMARK(WalletRescanCommand)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);

//! Fills the wallet with `count` receipts confirmed in the tip block.
void AddReceipts(CWallet& wallet, int count, uint64_t tag)
{
    CTxDestination dest;
    std::string error;
    if (!wallet.GetNewDestination(OutputType::BECH32, "", dest, error)) throw std::runtime_error(error);
    const CScript script = GetScriptForDestination(dest);
    LOCK(wallet.cs_wallet);
    const uint256 tip = wallet.GetLastBlockHash();
    const int height = wallet.GetLastBlockHeight();
    for (int i = 0; i < count; ++i) {
        CMutableTransaction tx;
        tx.vin.emplace_back(COutPoint(bench_chain::HashOf(++tag), 0));
        tx.vout.emplace_back(1000 + i, script);
        const CWalletTx::Confirmation confirm(CWalletTx::CONFIRMED, height, tip, i + 1);
        if (!wallet.AddToWallet(MakeTransactionRef(std::move(tx)), std::nullopt, confirm, nullptr, false)) {
            throw std::runtime_error("receipt not added");
        }
    }
}

//! The wallets "big" and "small", of BIG_WALLET and SMALL_WALLET receipts,
//! whose costs the benchmarks compare.
void AddBigAndSmallWallets(ChainSetup& setup, Registered& registered)
{
    registered.wallets.push_back(MakeWallet(setup, "big"));
    registered.wallets.push_back(MakeWallet(setup, "small"));
    AddReceipts(*registered.wallets[0], BIG_WALLET, 1);
    AddReceipts(*registered.wallets[1], SMALL_WALLET, 1u << 30);
}

void WalletListTransactionsWindow(benchmark::State& state)
{
    const auto setup = bench_chain::MakeSetup<ChainSetup>(state, /*with_blocks=*/false);
    if (!setup) return;
    Registered registered;
    try {
        AddBigAndSmallWallets(*setup, registered);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }

    UniValue params(UniValue::VARR);
    params.push_back("*");
    params.push_back(10);
    double measured = 0, baseline = 0;
    for (auto _ : state) {
        double iteration = 0;
        try {
            for (int i = 0; i < CALLS; ++i) {
                // Alternate which wallet goes first, so that neither gains
                // from what the other left in the caches.
                const auto timed = [&](const char* name) {
                    const auto t0 = Clock::now();
                    const UniValue window = CallWallet(listtransactions, name, params);
                    const auto t1 = Clock::now();
                    if (window.size() != 10) throw std::runtime_error("wrong window size");
                    return Seconds(t0, t1);
                };
                if (i % 2 == 0) {
                    baseline += timed("small");
                    iteration += timed("big");
                } else {
                    iteration += timed("big");
                    baseline += timed("small");
                }
            }
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        } catch (const UniValue& error) {
            state.SkipWithError(error.write().c_str());
            break;
        }
        state.SetIterationTime(iteration);
        measured += iteration;
    }
    state.counters["baseline_ms"] = 1000 * baseline / state.iterations();
    state.counters["ratio"] = measured / baseline;
}
BENCHMARK(WalletListTransactionsWindow)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

//! A script of someone else's.
CScript OtherScript() { return GetScriptForDestination(WitnessV0KeyHash(uint160())); }

//! Adds `count` unconfirmed sends of the wallet that the pool holds, each
//! spending one of the receipts AddReceipts made (so the wallet's own).
void AddPooledSends(CWallet& wallet, int count)
{
    LOCK(wallet.cs_wallet);
    int added = 0;
    std::vector<uint256> receipts;
    for (const auto& [id, wtx] : wallet.mapWallet) {
        if (wtx.isConfirmed() && static_cast<int>(receipts.size()) < count) receipts.push_back(id);
    }
    for (const uint256& id : receipts) {
        CMutableTransaction tx;
        tx.vin.emplace_back(COutPoint(id, 0));
        tx.vout.emplace_back(500, OtherScript());
        CWalletTx* wtx = wallet.AddToWallet(MakeTransactionRef(std::move(tx)), std::nullopt, CWalletTx::Confirmation(),
                                            nullptr, false);
        if (!wtx || !(wtx->GetDebit(ISMINE_ALL) > 0)) throw std::runtime_error("send not added");
        wtx->fInMempool = true;
        ++added;
    }
    if (added != count) throw std::runtime_error("too few receipts to spend");
}

void WalletBlockConnected(benchmark::State& state)
{
    const auto setup = bench_chain::MakeSetup<ChainSetup>(state, /*with_blocks=*/false);
    if (!setup) return;
    Registered registered;
    try {
        AddBigAndSmallWallets(*setup, registered);
        for (const auto& wallet : registered.wallets) {
            wallet->SetBroadcastTransactions(true);
            AddPooledSends(*wallet, UNCONFIRMED);
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }

    // A block on the tip paying someone else.
    CBlock block;
    int height = 0;
    {
        LOCK(cs_main);
        block.hashPrevBlock = ChainActive().Tip()->GetBlockHash();
        height = ChainActive().Height() + 1;
    }
    CMutableTransaction coinbase;
    coinbase.vin.emplace_back(COutPoint());
    coinbase.vin.back().scriptSig = CScript() << height << OP_0;
    coinbase.vout.emplace_back(COIN, OtherScript());
    block.vtx.push_back(MakeTransactionRef(std::move(coinbase)));

    double measured = 0, baseline = 0;
    bool big_first = true;
    for (auto _ : state) {
        double iteration = 0;
        const auto timed = [&](CWallet& wallet) {
            const auto t0 = Clock::now();
            for (int i = 0; i < BLOCKS_CONNECTED; ++i) wallet.blockConnected(block, height);
            return Seconds(t0, Clock::now());
        };
        // Alternate which wallet goes first, so that a busy machine slows
        // both alike.
        if (big_first) {
            iteration = timed(*registered.wallets[0]);
            baseline += timed(*registered.wallets[1]);
        } else {
            baseline += timed(*registered.wallets[1]);
            iteration = timed(*registered.wallets[0]);
        }
        big_first = !big_first;
        state.SetIterationTime(iteration);
        measured += iteration;
    }
    for (const auto& wallet : registered.wallets) {
        if (WITH_LOCK(wallet->cs_wallet, return wallet->m_unconfirmed_ids.size()) != UNCONFIRMED) {
            state.SkipWithError("the unconfirmed sends left the wallet's list of what to offer again");
        }
    }
    state.counters["baseline_ms"] = 1000 * baseline / state.iterations();
    state.counters["ratio"] = measured / baseline;
    state.SetItemsProcessed(state.iterations() * BLOCKS_CONNECTED);
}
BENCHMARK(WalletBlockConnected)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
