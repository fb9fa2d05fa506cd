// The whole-set walks of the blockchain commands against the work they
// cannot avoid, in the same run, over a coins database of COINS coins:
//   DumpTxOutSet -- the snapshot file of "dumptxoutset", written, synced and
//     moved into place
//   DumpRawWalk -- a cursor walk writing the same head and records to a file
//     and syncing it, and nothing else
//   ScanTxOutSet -- "scantxoutset start" with one descriptor expanded over
//     1,000 indexes, through the command table
//   ScanRawWalk -- a cursor walk reading each key and coin, and nothing else
// Targets: DumpTxOutSet at most 1.3 times DumpRawWalk; ScanTxOutSet at most
// 2 times ScanRawWalk.
//
// Each benchmark builds its chain state in a temporary directory and removes
// it again (one chain state may exist at a time), so each runs a fixed
// number of iterations. The coins are written straight to the chain state's
// database as belonging to its tip; some of them pay to the scanned
// descriptor. Sanitizer builds run these only as a smoke test, with a few
// thousand coins.

#include <bench/bench_scale.h>
#include <rpc/blockchain.h>

#include <bench/bench_chain.h>
#include <bench/bench_ecc.h>

#include <chain.h>
#include <clientversion.h>
#include <coins.h>
#include <fs.h>
#include <key.h>
#include <key_io.h>
#include <node/context.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <script/script.h>
#include <script/standard.h>
#include <streams.h>
#include <sync.h>
#include <test/util/chain_fixture.h>
#include <txdb.h>
#include <util/ref.h>
#include <util/system.h>
#include <validation.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <univalue.h>

namespace {

#if defined(QRV_BENCH_SANITIZED)
constexpr int64_t COINS = 4000;
#else
constexpr int64_t COINS = 1000000;
#endif
//! Every MATCH_EVERY-th coin pays to an index of the scanned descriptor.
constexpr int64_t MATCH_EVERY = 997;
constexpr int RANGE_END = 999;

using bench_chain::ChainStateFree;
using bench_chain::HashOf;
using bench_chain::ScriptOf;

//! A chain fixture whose coins database holds COINS coins at its tip, and a
//! node context for the commands.
struct CoinsSetup {
    //! The key contexts, before the fixture, which signs as it is built: a
    //! run of these benchmarks alone has no other benchmark to start them.
    struct EccStarted {
        EccStarted() { BenchEccStart(); }
    } ecc;
    test::ChainFixture fixture;
    NodeContext node;
    util::Ref context{node};
    CExtKey master;
    int64_t matching{0};

    CoinsSetup()
    {
        master.SetSeed(std::vector<unsigned char>(32, 0x3c).data(), 32);
        const CExtPubKey account = [&] {
            CExtPubKey xpub = master.Neuter();
            CExtPubKey child;
            if (!xpub.Derive(child, 0)) throw std::runtime_error("derivation failed");
            return child;
        }();
        node.chainman = &g_chainman;

        LOCK(cs_main);
        CCoinsViewDB& db = ::ChainstateActive().CoinsDB();
        const uint256 best = ::ChainActive().Tip()->GetBlockHash();
        CCoinsMap map;
        for (int64_t i = 0; i < COINS; ++i) {
            CScript script = ScriptOf(i);
            if (i % MATCH_EVERY == 0) {
                CExtPubKey key;
                if (!account.Derive(key, uint32_t(i / MATCH_EVERY % (RANGE_END + 1)))) {
                    throw std::runtime_error("derivation failed");
                }
                script = GetScriptForDestination(WitnessV0KeyHash(key.pubkey));
                ++matching;
            }
            CCoinsCacheEntry entry(Coin(CTxOut(1000 + i, script), int(i % 100000), i % 7 == 0));
            entry.flags = CCoinsCacheEntry::DIRTY;
            map.emplace(COutPoint(HashOf(i / 2), uint32_t(i % 2)), std::move(entry));
            // Written in parts, as the node flushes, so the map stays small.
            if (map.size() == 100000 || i + 1 == COINS) {
                if (!db.BatchWrite(map, best, nullptr)) throw std::runtime_error("coins write failed");
                map.clear();
            }
        }
        // Settled into their final layout, so that no compaction runs during
        // the measurements and every benchmark reads the same files.
        const uint8_t first{'C'};
        db.GetDB()->CompactRange(first, uint8_t(first + 1));
        // One walk and one flush before any measurement, so that every
        // benchmark starts from the same warm caches.
        ::ChainstateActive().ForceFlushStateToDisk();
        uint64_t count = 0;
        for (auto cursor = db.Cursor(); cursor->Valid(); cursor->Next()) ++count;
        if (count != uint64_t(COINS)) throw std::runtime_error("wrong coin count");
    }

    std::string Descriptor() const
    {
        return "wpkh(" + EncodeExtPubKey(master.Neuter()) + "/0/*)";
    }
};

void DumpTxOutSet(benchmark::State& state)
{
    if (!ChainStateFree(state)) return;
    CoinsSetup setup;
    const fs::path path = setup.fixture.DataDir() / "bench_utxo.dat";
    for (auto _ : state) {
        const UniValue result = CreateUTXOSnapshot(setup.node, ::ChainstateActive(), path);
        if (result["coins_written"].get_int64() != COINS) state.SkipWithError("wrong coin count");
        state.PauseTiming();
        fs::remove(path);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * COINS);
}
BENCHMARK(DumpTxOutSet)->Iterations(3)->Unit(benchmark::kMillisecond);

void DumpRawWalk(benchmark::State& state)
{
    if (!ChainStateFree(state)) return;
    CoinsSetup setup;
    const fs::path path = setup.fixture.DataDir() / "bench_raw.dat";
    for (auto _ : state) {
        std::unique_ptr<CCoinsViewCursor> cursor = WITH_LOCK(cs_main, return ::ChainstateActive().CoinsDB().Cursor());
        CAutoFile file(fsbridge::fopen(path, "wb"), SER_DISK, CLIENT_VERSION);
        file << cursor->GetBestBlock() << uint64_t(COINS) << uint32_t{0};
        COutPoint key;
        Coin coin;
        for (; cursor->Valid(); cursor->Next()) {
            if (!cursor->GetKey(key) || !cursor->GetValue(coin)) {
                state.SkipWithError("unreadable coin");
                break;
            }
            file << key << coin;
        }
        if (!FileCommit(file.Get())) state.SkipWithError("sync failed");
        file.fclose();
        state.PauseTiming();
        fs::remove(path);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * COINS);
}
BENCHMARK(DumpRawWalk)->Iterations(3)->Unit(benchmark::kMillisecond);

void ScanTxOutSet(benchmark::State& state)
{
    if (!ChainStateFree(state)) return;
    static std::once_flag registered;
    std::call_once(registered, [] {
        RegisterBlockchainRPCCommands(tableRPC);
        SetRPCWarmupFinished();
    });
    CoinsSetup setup;
    JSONRPCRequest request(setup.context);
    request.strMethod = "scantxoutset";
    request.params.setArray();
    request.params.push_back("start");
    UniValue object(UniValue::VOBJ);
    object.pushKV("desc", setup.Descriptor());
    UniValue range(UniValue::VARR);
    range.push_back(0);
    range.push_back(RANGE_END);
    object.pushKV("range", range);
    UniValue objects(UniValue::VARR);
    objects.push_back(object);
    request.params.push_back(objects);
    for (auto _ : state) {
        const UniValue result = tableRPC.execute(request);
        if (!result["success"].get_bool() || result["txouts"].get_int64() != COINS ||
            int64_t(result["unspents"].size()) != setup.matching) {
            state.SkipWithError("wrong scan result");
        }
    }
    state.SetItemsProcessed(state.iterations() * COINS);
}
BENCHMARK(ScanTxOutSet)->Iterations(3)->Unit(benchmark::kMillisecond);

void ScanRawWalk(benchmark::State& state)
{
    if (!ChainStateFree(state)) return;
    CoinsSetup setup;
    for (auto _ : state) {
        std::unique_ptr<CCoinsViewCursor> cursor = WITH_LOCK(cs_main, return ::ChainstateActive().CoinsDB().Cursor());
        uint64_t count = 0;
        COutPoint key;
        Coin coin;
        for (; cursor->Valid(); cursor->Next()) {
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
BENCHMARK(ScanRawWalk)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
