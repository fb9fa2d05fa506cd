// "getblocktemplate" against the block assembly it cannot avoid, on one pool
// of POOL_TXS transactions, interleaved in one process:
//   GetBlockTemplateAgainstAssembly -- each round times BATCH calls of the
//     command through its command table, each rebuilding the template (the
//     pool changed and more than five seconds passed), and BATCH calls of
//     BlockAssembler::CreateNewBlock alone on the same pool, the two sides
//     in alternating order; "ratio" is the median of the rounds'
//     command/assembly ratios. Writing the answer out as text and freeing
//     it are the HTTP server's work, the same for every command: done as
//     the server does them, but not timed.
// Target: ratio at most 1.5. Each side starts its part of a round with one
// untimed call, so that it runs on the heap its own calls leave rather than
// on what the other side just freed (and the first block of a process pays
// once for what later ones reuse). Both sides are timed by the thread's CPU
// clock, page faults included: on a shared machine the time spent waiting
// for a core would otherwise land in whichever side was running.
//
// The command refuses to work without a peer: a connection manager holding
// one connected test peer, which carries no traffic, meets that check.
//
// Mining on regtest with and without the block index write at each new tip,
// on one chain, interleaved:
//   MineBlocksIndexWrite -- MINED blocks mined (assembled with their
//     extension block, solved, handed to validation and connected) after
//     the extension block's activation, with the block index written at
//     each new tip, as the node does outside the initial download (the
//     block and undo files synced, then the index in a synced batch: three
//     syncs), and MINED blocks with that write switched off, in rounds of
//     ROUND blocks per side, the two sides in alternating order; "ratio" is
//     the median of the rounds' with/without ratios, "write_ms" what the
//     write adds to a block, and "sync_ms" the median time of one sync of a
//     kilobyte just written, on the disk under the chain's files.
//     Wall-clock time: the write is file work. No target: the syncs cost
//     what the disk makes them cost, once a block, and outside the initial
//     download blocks come minutes apart.
//
// The chain state is process-wide, so each benchmark builds its chain and
// drops it before it returns, and runs a fixed number of rounds. Sanitizer
// builds run them only as a smoke test, with a tenth of the transactions and
// two short rounds of blocks.

#include <bench/bench_scale.h>
#include <bench/bench_chain.h>
#include <bench/bench_ecc.h>
#include <bench/bench_rounds.h>

#include <amount.h>
#include <chainparams.h>
#include <consensus/consensus.h>
#include <crypto/sha256.h>
#include <fs.h>
#include <net.h>
#include <netbase.h>
#include <node/blockstorage.h>
#include <node/context.h>
#include <node/miner.h>
#include <protocol.h>
#include <rpc/mining.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <script/script.h>
#include <sync.h>
#include <test/util/chain_fixture.h>
#include <test/util/idle_net_events.h>
#include <txmempool.h>
#include <util/ref.h>
#include <util/system.h>
#include <util/time.h>
#include <validation.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <univalue.h>

namespace {

constexpr int BATCH = 2;
#if defined(QRV_BENCH_SANITIZED)
constexpr int POOL_TXS = 500;
constexpr int ITERATIONS = 1;
constexpr int MINED = 20;
constexpr int ROUND = 10;
#else
constexpr int POOL_TXS = 5000;
constexpr int ITERATIONS = 15;
constexpr int MINED = 1000;
constexpr int ROUND = 50;
#endif
constexpr CAmount COIN_VALUE = 1000000;

using bench_rounds::AlternatingRounds;
using bench_rounds::Median;
using bench_rounds::ThreadCpuMillis;
using test::IdleEvents;

// A chain past coinbase maturity whose pool holds POOL_TXS independent
// transactions spending anyone-can-spend outputs (no signatures: the
// assembler's validity test costs little beside selection), with fees
// spread so that they compete; null after reporting why there is none.
std::unique_ptr<test::ChainFixture> MakePool(benchmark::State& state)
{
    if (!bench_chain::ChainStateFree(state)) return nullptr;
    // As node start-up does: the fastest SHA-256 the processor offers (the
    // block's merkle roots), and the key contexts (the fixture makes a key).
    SHA256AutoDetect();
    BenchEccStart();
    test::ChainFixture::Options options;
    options.check_block_index = false;
    auto chain = std::make_unique<test::ChainFixture>(options);
    chain->MineBlocks(COINBASE_MATURITY + 1);

    const CScript anyone = CScript() << OP_TRUE;
    const std::vector<test::SpendableOutput> coins = chain->FanOut(1, POOL_TXS * COIN_VALUE + 1000000);
    const CTransactionRef split = chain->Spend(coins, std::vector<CTxOut>(POOL_TXS, CTxOut(COIN_VALUE, anyone)));
    chain->Mine({split});

    LOCK2(cs_main, chain->Mempool().cs);
    const unsigned int height = ChainActive().Height();
    uint64_t seed = 1;
    for (int i = 0; i < POOL_TXS; ++i) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        const CAmount fee = 200 + (seed >> 33) % 20000;
        CMutableTransaction mtx;
        mtx.nVersion = 2;
        mtx.vin.emplace_back(COutPoint(split->GetHash(), i));
        mtx.vout.emplace_back(COIN_VALUE - fee, anyone);
        // Padding keeps every transaction above the 82-byte floor.
        mtx.vout.emplace_back(0, CScript() << OP_RETURN << std::vector<unsigned char>(20, 0));
        chain->Mempool().addUnchecked(
            CTxMemPoolEntry(MakeTransactionRef(std::move(mtx)), fee, GetTime(), height, false, 0, LockPoints()));
    }
    return chain;
}

void GetBlockTemplateAgainstAssembly(benchmark::State& state)
{
    std::unique_ptr<test::ChainFixture> chain = MakePool(state);
    if (!chain) return;

    CRPCTable table;
    RegisterMiningRPCCommands(table);
    // Warm-up ends once per process; another benchmark may have ended it.
    if (RPCIsInWarmup(nullptr)) SetRPCWarmupFinished();

    IdleEvents events;
    NodeContext node;
    // The fixture owns its pool; the context only borrows it.
    node.mempool.reset(&chain->Mempool());
    node.chainman = &g_chainman;
    node.connman = std::make_unique<CConnman>(1, 2);
    CConnman::Options options;
    options.m_msgproc = &events;
    node.connman->Init(options);
    CNode* peer = new CNode(1, NODE_NETWORK, 0, INVALID_SOCKET, CAddress(LookupNumeric("127.0.0.1", 1), NODE_NONE), 0,
                            0, CAddress(), "", ConnectionType::OUTBOUND_FULL_RELAY);
    peer->fSuccessfullyConnected = true;
    node.connman->TEST_AddNode(peer);

    const util::Ref context{node};
    UniValue rules(UniValue::VARR);
    rules.push_back("segwit");
    rules.push_back("zode");
    UniValue request_object(UniValue::VOBJ);
    request_object.pushKV("rules", rules);

    // A request that makes the command rebuild rather than answer from its
    // cache: the pool changed and more than five seconds passed.
    const auto rebuilding_request = [&] {
        chain->Mempool().AddTransactionsUpdated(1);
        SetMockTime(GetTime() + 6);
        JSONRPCRequest request(context);
        request.strMethod = "getblocktemplate";
        request.params = UniValue(UniValue::VARR);
        request.params.push_back(request_object);
        return request;
    };
    // Milliseconds of one rebuilding call. After the clock stops the answer
    // is written out and freed as the HTTP server does it, so that the heap
    // the next call finds is the one a serving node leaves.
    size_t transactions = 0;
    const auto command = [&] {
        const JSONRPCRequest request = rebuilding_request();
        const double start = ThreadCpuMillis();
        UniValue result = table.execute(request);
        const double elapsed = ThreadCpuMillis() - start;
        transactions = result["transactions"].size();
        const std::string reply = JSONRPCReply(result, NullUniValue, request.id);
        benchmark::DoNotOptimize(reply.data());
        result = UniValue();
        return elapsed;
    };
    const CScript anyone = CScript() << OP_TRUE;
    const auto assembly = [&] {
        const double start = ThreadCpuMillis();
        {
            std::unique_ptr<CBlockTemplate> t = BlockAssembler(chain->Mempool(), Params()).CreateNewBlock(anyone);
            benchmark::DoNotOptimize(t);
        }
        return ThreadCpuMillis() - start;
    };

    // A side's round: one untimed call, so that the side starts from the
    // heap its own calls leave (the other side's memory freed), then BATCH
    // timed calls; milliseconds per call.
    const auto round = [](const auto& call) {
        call();
        double total = 0;
        for (int i = 0; i < BATCH; ++i) total += call();
        return total / BATCH;
    };
    std::vector<double> t_command, t_assembly, ratios;
    try {
        bool command_first = true;
        for (auto _ : state) {
            double a, b;
            if (command_first) {
                a = round(command);
                b = round(assembly);
            } else {
                b = round(assembly);
                a = round(command);
            }
            command_first = !command_first;
            t_command.push_back(a);
            t_assembly.push_back(b);
            ratios.push_back(a / b);
        }
    } catch (const UniValue& error) {
        state.SkipWithError(error.write().c_str());
    }
    if (!state.error_occurred() && transactions != size_t(POOL_TXS)) {
        state.SkipWithError("the template does not hold the whole pool");
    }
    state.counters["command_ms"] = Median(t_command);
    state.counters["assembly_ms"] = Median(t_assembly);
    state.counters["ratio"] = Median(ratios);

    node.connman.reset();
    static_cast<void>(node.mempool.release());
}

// Milliseconds of one sync (FileCommit) of a kilobyte just written into a
// file of the blocks directory grown ahead of the writes, as the block and
// undo files are; the median of SYNCS.
double OneSyncMillis()
{
    constexpr int SYNCS = 21;
    const fs::path path = GetBlocksDir() / "sync_probe.dat";
    FILE* file = fsbridge::fopen(path, "wb+");
    if (file == nullptr) return 0;
    AllocateFileRange(file, 0, UNDOFILE_CHUNK_SIZE);
    std::rewind(file);
    const std::vector<char> kilobyte(1024, 'x');
    std::vector<double> times;
    for (int i = 0; i < SYNCS; ++i) {
        if (std::fwrite(kilobyte.data(), 1, kilobyte.size(), file) != kilobyte.size()) break;
        const auto start = std::chrono::steady_clock::now();
        if (!FileCommit(file)) break;
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::fclose(file);
    fs::remove(path);
    return Median(times);
}

void MineBlocksIndexWrite(benchmark::State& state)
{
    std::unique_ptr<bench_chain::ActiveChain> setup = bench_chain::MakeSetup<bench_chain::ActiveChain>(state);
    if (!setup) return;
    test::ChainFixture* chain = setup->fixture.get();

    const auto mine = [&](bool write_index) {
        chain->Chainstate().TEST_WriteIndexOnNewTip(write_index);
        const auto start = std::chrono::steady_clock::now();
        chain->MineBlocks(ROUND);
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    std::vector<double> ratios;
    double with = 0, without = 0;
    try {
        for (auto _ : state) {
            AlternatingRounds(MINED / ROUND, mine, [&](double a, double b) {
                with += a;
                without += b;
                ratios.push_back(a / b);
            });
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
    state.counters["with_ms"] = with;
    state.counters["without_ms"] = without;
    state.counters["ratio"] = Median(ratios);
    state.counters["write_ms"] = (with - without) / double(state.iterations() * MINED);
    state.counters["sync_ms"] = OneSyncMillis();
}

}  // namespace

BENCHMARK(GetBlockTemplateAgainstAssembly)->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond);
BENCHMARK(MineBlocksIndexWrite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
