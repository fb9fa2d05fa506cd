// Indexes and UTXO statistics against the work they cannot avoid, in the
// same run:
//   UTXOStatsHashed -- GetUTXOStats with the set's hash over a coins
//     database of COINS coins (two outputs per transaction)
//   UTXOStatsRawWalk -- a walk of the same records reading each key and coin,
//     and nothing else
//   IndexCatchUpTx -- a new transaction index catching up from the genesis
//     block over BLOCKS stored blocks of TXS transactions, until it is synced
//   IndexCatchUpFilter -- the same for the basic block filter index
//   ReadBlocks -- reading the same blocks from disk alone
//   ReadBlocksAndUndo -- reading the same blocks and their undo data alone
//   IndexCatchUpTxAgainstRead, IndexCatchUpFilterAgainstRead -- the same
//     catch-ups alternating with the reads in one chain state, reporting the
//     median ratios (counters "ratio_wall" and "ratio_cpu")
// Targets: UTXOStatsHashed at most 1.3 times UTXOStatsRawWalk;
// IndexCatchUpTx at most 2 times ReadBlocks; IndexCatchUpFilter at most 2
// times ReadBlocksAndUndo. The catch-ups and the reads also report the CPU
// time of the whole process: an index works on its own thread, and LevelDB
// compacts on another, so on a busy machine that is the steadier figure.
// The alternating benchmarks give the same comparisons without the drift of
// a shared machine's load between separate benchmarks.
//
// Each benchmark builds its chain state in a temporary directory and removes
// it again (one chain state may exist at a time), so each runs a fixed
// number of iterations. The stored blocks are written directly, beside
// validation: their transactions spend made-up outputs, which no index
// checks, and their undo data holds the coins those would have been.
//
// Sanitizer builds run these only as a smoke test, with a few thousand
// coins and a few small blocks.

#include <bench/bench_scale.h>
#include <bench/bench_chain.h>
#include <bench/bench_ecc.h>
#include <index/blockfilterindex.h>
#include <index/txindex.h>
#include <node/coinstats.h>

#include <chain.h>
#include <chainparams.h>
#include <coins.h>
#include <consensus/merkle.h>
#include <consensus/validation.h>
#include <crypto/sha256.h>
#include <node/blockstorage.h>
#include <primitives/block.h>
#include <script/script.h>
#include <sync.h>
#include <test/util/chain_fixture.h>
#include <txdb.h>
#include <undo.h>
#include <validation.h>
#include <versionbits.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

#if defined(QRV_BENCH_SANITIZED)
constexpr int64_t COINS = 4000;
constexpr int BLOCKS = 8;
constexpr int TXS = 50;
#else
constexpr int64_t COINS = 1000000;
constexpr int BLOCKS = 1000;
constexpr int TXS = 1000;
#endif

using bench_chain::HashOf;
using bench_chain::MakeSetup;
using bench_chain::ScriptOf;

// ---------------------------------------------------------------------------
// UTXO statistics

struct CoinsSetup {
    test::ChainFixture fixture;
    std::unique_ptr<CCoinsViewDB> db;

    CoinsSetup()
    {
        db = std::make_unique<CCoinsViewDB>(fixture.DataDir() / "bench_coins", 64 << 20, false, true);
        const uint256 best = fixture.Params().GenesisBlock().GetHash();
        CCoinsMap map;
        for (int64_t i = 0; i < COINS; ++i) {
            CCoinsCacheEntry entry(Coin(CTxOut(1000 + i, ScriptOf(i)), int(i % 100000), i % 7 == 0));
            entry.flags = CCoinsCacheEntry::DIRTY;
            map.emplace(COutPoint(HashOf(i / 2), uint32_t(i % 2)), std::move(entry));
            // Flush in parts, as the node does, so the map stays small.
            if (map.size() == 100000 || i + 1 == COINS) {
                if (!db->BatchWrite(map, best, nullptr)) throw std::runtime_error("coins write failed");
                map.clear();
            }
        }
    }
};

void UTXOStatsHashed(benchmark::State& state)
{
    const auto setup = MakeSetup<CoinsSetup>(state);
    if (!setup) return;
    for (auto _ : state) {
        CCoinsStats stats;
        if (!GetUTXOStats(setup->db.get(), stats, CoinStatsHashType::HASH_SERIALIZED)) {
            state.SkipWithError("GetUTXOStats failed");
            break;
        }
        benchmark::DoNotOptimize(stats.hashSerialized);
        if (stats.coins_count != uint64_t(COINS)) state.SkipWithError("wrong coin count");
    }
    state.SetItemsProcessed(state.iterations() * COINS);
}
BENCHMARK(UTXOStatsHashed)->Iterations(3)->Unit(benchmark::kMillisecond);

void UTXOStatsRawWalk(benchmark::State& state)
{
    const auto setup = MakeSetup<CoinsSetup>(state);
    if (!setup) return;
    for (auto _ : state) {
        uint64_t count = 0;
        COutPoint key;
        Coin coin;
        for (auto cursor = setup->db->Cursor(); cursor->Valid(); cursor->Next()) {
            if (!cursor->GetKey(key) || !cursor->GetValue(coin)) {
                state.SkipWithError("unreadable coin");
                break;
            }
            ++count;
        }
        benchmark::DoNotOptimize(count);
        if (count != uint64_t(COINS)) state.SkipWithError("wrong coin count");
    }
    state.SetItemsProcessed(state.iterations() * COINS);
}
BENCHMARK(UTXOStatsRawWalk)->Iterations(3)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Index catch-up

//! BLOCKS blocks of TXS transactions stored on the genesis block and made
//! the active chain, with undo data; the tip goes back to the genesis block
//! before the chain state is taken down.
struct ChainSetup {
    test::ChainFixture fixture{[] {
        test::ChainFixture::Options options;
        options.check_block_index = false;
        return options;
    }()};

    ChainSetup()
    {
        LOCK(cs_main);
        bench_chain::StoreMadeUpBlocks(fixture.Params(), BLOCKS, TXS, /*with_undo=*/true);
    }

    ~ChainSetup()
    {
        LOCK(cs_main);
        ChainActive().SetTip(ChainActive().Genesis());
    }
};

//! Starts a new index, waits (bounded) until it has caught up, stops it.
//! Polled every 5 ms: the poller's wake-ups count in the process's CPU time,
//! and on this machine a 1 ms poll alone cost about 15% of a core (a 5 ms
//! poll 3%), all charged to the index; 5 ms adds at most 5 ms of wall time
//! to a catch-up of about a second.
template <typename Index>
bool CatchUp(Index& index)
{
    index.Start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes{10};
    while (!index.GetSummary().synced) {
        if (std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds{5});
    }
    const bool synced = index.GetSummary().synced && index.GetSummary().best_block_height == BLOCKS;
    index.Stop();
    return synced;
}

void IndexCatchUpTx(benchmark::State& state)
{
    const auto setup = MakeSetup<ChainSetup>(state);
    if (!setup) return;
    for (auto _ : state) {
        TxIndex index(64 << 20, false, /*f_wipe=*/true);
        if (!CatchUp(index)) {
            state.SkipWithError("the transaction index did not catch up");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * BLOCKS);
}
BENCHMARK(IndexCatchUpTx)->Iterations(3)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

void IndexCatchUpFilter(benchmark::State& state)
{
    const auto setup = MakeSetup<ChainSetup>(state);
    if (!setup) return;
    for (auto _ : state) {
        BlockFilterIndex index(BlockFilterType::BASIC, 64 << 20, false, /*f_wipe=*/true);
        if (!CatchUp(index)) {
            state.SkipWithError("the filter index did not catch up");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * BLOCKS);
}
BENCHMARK(IndexCatchUpFilter)->Iterations(3)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

//! The stored blocks above genesis, in height order.
std::vector<const CBlockIndex*> StoredBlocks()
{
    std::vector<const CBlockIndex*> entries;
    LOCK(cs_main);
    for (int h = 1; h <= BLOCKS; ++h) entries.push_back(ChainActive()[h]);
    return entries;
}

//! Reads every block (and its undo data when asked), as an index catching up
//! must; false when one cannot be read.
bool ReadAll(const std::vector<const CBlockIndex*>& entries, bool with_undo)
{
    const Consensus::Params& consensus = Params().GetConsensus();
    for (const CBlockIndex* pindex : entries) {
        CBlock block;
        CBlockUndo undo;
        if (!ReadBlockFromDisk(block, pindex, consensus) || (with_undo && !UndoReadFromDisk(undo, pindex))) {
            return false;
        }
        benchmark::DoNotOptimize(block.vtx.data());
        benchmark::DoNotOptimize(undo.vtxundo.data());
    }
    return true;
}

//! Wall and process CPU time, in seconds.
struct Times {
    double wall;
    double cpu;
};

Times Now()
{
    // std::clock is the CPU time of the whole process, every thread's.
    return {std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(),
            double(std::clock()) / CLOCKS_PER_SEC};
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

//! The target as one figure on a busy machine: in each round the stored
//! blocks (with their undo data for the filter index) are read alone, then a
//! new index catches up over them, both in the same chain state, one right
//! after the other. Reported: the medians over the rounds of catch-up time
//! divided by reading time, wall ("ratio_wall") and process CPU
//! ("ratio_cpu"); the benchmark's own time is that of the catch-ups.
template <typename Index>
void CatchUpAgainstRead(benchmark::State& state, bool with_undo, const std::function<std::unique_ptr<Index>()>& make)
{
    const auto setup = MakeSetup<ChainSetup>(state);
    if (!setup) return;
    const std::vector<const CBlockIndex*> entries = StoredBlocks();
    std::vector<double> wall_ratios;
    std::vector<double> cpu_ratios;
    for (auto _ : state) {
        const Times read_start = Now();
        if (!ReadAll(entries, with_undo)) {
            state.SkipWithError("read failed");
            return;
        }
        const Times read_end = Now();
        {
            const auto index = make();
            if (!CatchUp(*index)) {
                state.SkipWithError("the index did not catch up");
                return;
            }
        }
        const Times catch_up_end = Now();
        state.SetIterationTime(catch_up_end.wall - read_end.wall);
        wall_ratios.push_back((catch_up_end.wall - read_end.wall) / (read_end.wall - read_start.wall));
        cpu_ratios.push_back((catch_up_end.cpu - read_end.cpu) / (read_end.cpu - read_start.cpu));
    }
    state.counters["ratio_wall"] = Median(wall_ratios);
    state.counters["ratio_cpu"] = Median(cpu_ratios);
    state.SetItemsProcessed(state.iterations() * BLOCKS);
}

void IndexCatchUpTxAgainstRead(benchmark::State& state)
{
    CatchUpAgainstRead<TxIndex>(state, /*with_undo=*/false,
                                [] { return std::make_unique<TxIndex>(64 << 20, false, /*f_wipe=*/true); });
}
BENCHMARK(IndexCatchUpTxAgainstRead)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void IndexCatchUpFilterAgainstRead(benchmark::State& state)
{
    CatchUpAgainstRead<BlockFilterIndex>(state, /*with_undo=*/true, [] {
        return std::make_unique<BlockFilterIndex>(BlockFilterType::BASIC, 64 << 20, false, /*f_wipe=*/true);
    });
}
BENCHMARK(IndexCatchUpFilterAgainstRead)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void ReadStoredBlocks(benchmark::State& state, bool with_undo)
{
    const auto setup = MakeSetup<ChainSetup>(state);
    if (!setup) return;
    const std::vector<const CBlockIndex*> entries = StoredBlocks();
    for (auto _ : state) {
        if (!ReadAll(entries, with_undo)) {
            state.SkipWithError("read failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * BLOCKS);
}

void ReadBlocks(benchmark::State& state) { ReadStoredBlocks(state, false); }
BENCHMARK(ReadBlocks)->Iterations(3)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

void ReadBlocksAndUndo(benchmark::State& state) { ReadStoredBlocks(state, true); }
BENCHMARK(ReadBlocksAndUndo)->Iterations(3)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

}  // namespace
