// Chain validation against the work it cannot avoid, in the same run:
//   ConnectBlock/T -- connect a stored block whose transactions spend 1,000
//     P2WPKH outputs (100 transactions of 10 inputs) on a scratch view over
//     the tip, with T threads checking scripts (T - 1 workers and the
//     validating thread); nothing is cached between iterations
//   ConnectBlockScriptsOnly/T -- the same 1,000 input script checks alone,
//     through a check queue of the same size served by T threads
//   ProcessNewBlockHeaders -- accept 2,000 new headers on the tip (the
//     block-tree consistency check off); each iteration removes them again
//     outside the timing
//   HeaderPoWHashes -- the scrypt proof-of-work hashes of the same 2,000
//     headers alone
//   CheckBlockIndexSiblings/K -- one consistency check of the block tree
//     with K headers more, all children of the tip (as peers offering many
//     blocks on one tip make them)
//   CheckBlockIndexChain/K -- the same check with the K headers chained on
//     the tip instead
// Targets: ConnectBlock at most 1.5 times ConnectBlockScriptsOnly for each
// T, ProcessNewBlockHeaders at most 1.25 times HeaderPoWHashes,
// CheckBlockIndexSiblings/K at most 2 times CheckBlockIndexChain/K for each
// K (the check's cost grows with the entries, not with the square of one
// entry's children).
//
// Sanitizer builds run these only as a smoke test; they use a tenth of the
// inputs, headers and tree entries.

#include <bench/bench_scale.h>
#include <bench/bench_chain.h>
#include <chain.h>
#include <chainparams.h>
#include <checkqueue.h>
#include <consensus/validation.h>
#include <crypto/sha256.h>
#include <script/interpreter.h>
#include <test/util/chain_fixture.h>
#include <validation.h>

#include <benchmark/benchmark.h>

#include <boost/thread/thread.hpp>

#include <memory>
#include <vector>

namespace {

#if defined(QRV_BENCH_SANITIZED)
constexpr int TXS = 10;
constexpr int HEADERS = 200;
constexpr int TREE_SCALE = 10;
#else
constexpr int TXS = 100;
constexpr int HEADERS = 2000;
constexpr int TREE_SCALE = 1;
#endif
constexpr int INPUTS_PER_TX = 10;

// One chain for every benchmark of this file: a block of TXS x 10 P2WPKH
// inputs stored on the tip but not connected, and HEADERS headers on the tip.
struct Setup {
    std::unique_ptr<test::ChainFixture> fixture;
    std::shared_ptr<const CBlock> block;
    CBlockIndex* block_index{nullptr};
    std::vector<CBlockHeader> headers;

    Setup()
    {
        // The SHA-256 routines (the proof-of-work hash's PBKDF2 among their
        // users), as the node selects them at start.
        SHA256AutoDetect();
        test::ChainFixture::Options options;
        options.check_block_index = false;
        fixture = std::make_unique<test::ChainFixture>(options);
        fixture->MineBlocks(101);
        const std::vector<test::SpendableOutput> coins = fixture->FanOut(TXS * INPUTS_PER_TX, 100000);
        std::vector<CTransactionRef> txs;
        for (int t = 0; t < TXS; ++t) {
            const std::vector<test::SpendableOutput> inputs(coins.begin() + t * INPUTS_PER_TX,
                                                            coins.begin() + (t + 1) * INPUTS_PER_TX);
            txs.push_back(fixture->Spend(inputs, {CTxOut(INPUTS_PER_TX * 100000, fixture->Script())}));
        }
        block = std::make_shared<const CBlock>(fixture->MakeBlock(txs));
        {
            LOCK(cs_main);
            BlockValidationState state;
            if (!ChainstateActive().AcceptBlock(block, state, Params(), &block_index, true, nullptr, nullptr)) {
                throw std::runtime_error("the benchmark block was refused: " + state.ToString());
            }
        }

        // Headers chained on the tip, each meeting its target.
        const CBlockIndex* tip = fixture->Tip();
        uint256 prev = tip->GetBlockHash();
        uint32_t time = tip->nTime;
        for (int i = 0; i < HEADERS; ++i) {
            CBlockHeader header;
            header.nVersion = VERSIONBITS_TOP_BITS;
            header.hashPrevBlock = prev;
            header.hashMerkleRoot = uint256::ONE;
            header.nTime = ++time;
            header.nBits = tip->nBits;
            test::ChainFixture::Solve(header);
            prev = header.GetHash();
            headers.push_back(header);
        }
    }
};

// `count` workers on `queue` for the life of the object.
template <typename Queue>
class Workers
{
public:
    Workers(Queue& queue, int count)
    {
        for (int i = 0; i < count; ++i) m_group.create_thread([&queue] { queue.Thread(); });
    }
    ~Workers()
    {
        m_group.interrupt_all();
        m_group.join_all();
    }

private:
    boost::thread_group m_group;
};

class ScriptThreads
{
public:
    explicit ScriptThreads(int count)
    {
        for (int i = 0; i < count; ++i) m_group.create_thread([i] { ThreadScriptCheck(i); });
        g_parallel_script_checks = count > 0;
    }
    ~ScriptThreads()
    {
        g_parallel_script_checks = false;
        m_group.interrupt_all();
        m_group.join_all();
    }

private:
    boost::thread_group m_group;
};

void ConnectBlock(benchmark::State& state)
{
    const Setup* const kept = bench_chain::KeepSetup<Setup>(state);
    if (!kept) return;
    const Setup& setup = *kept;
    const ScriptThreads threads(state.range(0) - 1);
    for (auto _ : state) {
        LOCK(cs_main);
        CCoinsViewCache view(&ChainstateActive().CoinsTip());
        BlockValidationState block_state;
        if (!ChainstateActive().ConnectBlock(*setup.block, block_state, setup.block_index, view, Params())) {
            state.SkipWithError(block_state.ToString().c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * TXS * INPUTS_PER_TX);
}

void ConnectBlockScriptsOnly(benchmark::State& state)
{
    const Setup* const kept = bench_chain::KeepSetup<Setup>(state);
    if (!kept) return;
    const Setup& setup = *kept;
    CCheckQueue<CScriptCheck> queue(128);
    const Workers<CCheckQueue<CScriptCheck>> workers(queue, state.range(0) - 1);
    unsigned int flags;
    std::vector<std::vector<CTxOut>> spent(setup.block->vtx.size());
    {
        LOCK(cs_main);
        flags = GetBlockScriptFlags(setup.block_index, Params().GetConsensus());
        const CCoinsViewCache& coins = ChainstateActive().CoinsTip();
        for (size_t t = 1; t < setup.block->vtx.size(); ++t) {
            for (const CTxIn& in : setup.block->vtx[t]->vin) spent[t].push_back(coins.AccessCoin(in.prevout).out);
        }
    }
    for (auto _ : state) {
        std::vector<PrecomputedTransactionData> txdata(setup.block->vtx.size());
        CCheckQueueControl<CScriptCheck> control(state.range(0) > 1 ? &queue : nullptr);
        bool ok = true;
        for (size_t t = 1; t < setup.block->vtx.size(); ++t) {
            const CTransaction& tx = *setup.block->vtx[t];
            txdata[t].Init(tx, std::vector<CTxOut>(spent[t]));
            std::vector<CScriptCheck> checks;
            for (unsigned int i = 0; i < tx.vin.size(); ++i) {
                checks.emplace_back(spent[t][i], tx, i, flags, false, &txdata[t]);
            }
            if (state.range(0) > 1) {
                control.Add(checks);
            } else {
                for (CScriptCheck& check : checks) ok &= check();
            }
        }
        ok &= control.Wait();
        if (!ok) {
            state.SkipWithError("a script check failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * TXS * INPUTS_PER_TX);
}

void ProcessNewBlockHeaders(benchmark::State& state)
{
    const Setup* const kept = bench_chain::KeepSetup<Setup>(state);
    if (!kept) return;
    const Setup& setup = *kept;
    // Through its address: the manager is declared guarded by cs_main, but
    // its own calls take that lock where they need it.
    ChainstateManager* const chainman = &g_chainman;
    for (auto _ : state) {
        BlockValidationState header_state;
        if (!chainman->ProcessNewBlockHeaders(setup.headers, header_state, Params())) {
            state.SkipWithError(header_state.ToString().c_str());
            break;
        }
        state.PauseTiming();
        {
            // Forget the headers again, so that the next iteration accepts
            // them anew.
            LOCK(cs_main);
            for (const CBlockHeader& header : setup.headers) {
                auto it = g_chainman.BlockIndex().find(header.GetHash());
                setDirtyBlockIndex.erase(it->second);
                delete it->second;
                g_chainman.BlockIndex().erase(it);
            }
            pindexBestHeader = ChainActive().Tip();
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * HEADERS);
}

void HeaderPoWHashes(benchmark::State& state)
{
    const Setup* const kept = bench_chain::KeepSetup<Setup>(state);
    if (!kept) return;
    const Setup& setup = *kept;
    for (auto _ : state) {
        for (const CBlockHeader& header : setup.headers) benchmark::DoNotOptimize(header.GetPoWHash());
    }
    state.SetItemsProcessed(state.iterations() * HEADERS);
}

// A short chain whose block tree the consistency check walks.
struct TreeSetup {
    std::unique_ptr<test::ChainFixture> fixture;

    TreeSetup()
    {
        test::ChainFixture::Options options;
        options.check_block_index = true;
        fixture = std::make_unique<test::ChainFixture>(options);
        fixture->MineBlocks(3);
    }
};

// Times one consistency check over the tree with `count` headers more, all
// children of the tip or chained on it; the headers are gone again after.
void CheckBlockIndexWith(benchmark::State& state, bool siblings)
{
    const TreeSetup* const kept = bench_chain::KeepSetup<TreeSetup>(state);
    if (!kept) return;
    const int count = static_cast<int>(state.range(0)) / TREE_SCALE;
    LOCK(cs_main);
    CBlockIndex* const saved_best = pindexBestHeader;
    CBlockIndex* const tip = ChainActive().Tip();
    std::vector<uint256> added;
    CBlockIndex* parent = tip;
    for (int i = 0; i < count; ++i) {
        CBlockHeader header;
        header.nVersion = VERSIONBITS_TOP_BITS;
        header.hashPrevBlock = parent->GetBlockHash();
        header.nBits = parent->nBits;
        header.nTime = parent->nTime + 1;
        header.nNonce = static_cast<uint32_t>(i);
        CBlockIndex* const entry = g_chainman.m_blockman.AddToBlockIndex(header);
        added.push_back(entry->GetBlockHash());
        if (!siblings) parent = entry;
    }
    for (auto _ : state) ChainstateActive().CheckBlockIndex(Params().GetConsensus());
    state.SetItemsProcessed(state.iterations() * count);
    for (const uint256& hash : added) {
        auto it = g_chainman.BlockIndex().find(hash);
        setDirtyBlockIndex.erase(it->second);
        delete it->second;
        g_chainman.BlockIndex().erase(it);
    }
    pindexBestHeader = saved_best;
}

void CheckBlockIndexSiblings(benchmark::State& state)
{
    CheckBlockIndexWith(state, true);
}

void CheckBlockIndexChain(benchmark::State& state)
{
    CheckBlockIndexWith(state, false);
}

BENCHMARK(ConnectBlock)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ConnectBlockScriptsOnly)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ProcessNewBlockHeaders)->Unit(benchmark::kMillisecond);
BENCHMARK(HeaderPoWHashes)->Unit(benchmark::kMillisecond);
BENCHMARK(CheckBlockIndexSiblings)->Arg(1000)->Arg(16000)->Unit(benchmark::kMillisecond);
BENCHMARK(CheckBlockIndexChain)->Arg(1000)->Arg(16000)->Unit(benchmark::kMillisecond);

}  // namespace
