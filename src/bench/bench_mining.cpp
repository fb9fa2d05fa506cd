// "getblocktemplate" against the block assembly it cannot avoid, in the same
// run, on one pool of POOL_TXS transactions:
//   GetBlockTemplate -- the command through its command table, rebuilding
//     the template on every call (the pool changed and more than five
//     seconds passed); writing the answer out as text is the HTTP server's
//     work, the same for every command, and not timed
//   CreateNewBlockAlone -- BlockAssembler::CreateNewBlock on the same pool
// Target: GetBlockTemplate at most 1.5 times CreateNewBlockAlone. Each side
// makes one untimed call first: the first block of a process pays once for
// what later ones reuse.
//
// The command refuses to work without a peer: a connection manager holding
// one connected test peer, which carries no traffic, meets that check. The
// chain state is process-wide, so each benchmark builds its chain and drops
// it before it returns, and runs a fixed number of iterations. Sanitizer
// builds run these only as a smoke test, with a tenth of the transactions.

#include <bench/bench_chain.h>
#include <bench/bench_ecc.h>

#include <chainparams.h>
#include <consensus/consensus.h>
#include <crypto/sha256.h>
#include <net.h>
#include <netbase.h>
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
#include <util/time.h>
#include <validation.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <vector>

#include <univalue.h>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int POOL_TXS = 500;
constexpr int ITERATIONS = 1;
#else
constexpr int POOL_TXS = 5000;
constexpr int ITERATIONS = 20;
#endif
constexpr CAmount COIN_VALUE = 1000000;

using test::IdleEvents;

// A chain past coinbase maturity whose pool holds POOL_TXS independent
// transactions spending anyone-can-spend outputs (no signatures: the
// assembler's validity test costs little beside selection), with fees
// spread so that they compete; null when another benchmark holds the chain
// state.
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

void GetBlockTemplate(benchmark::State& state)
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

    size_t transactions = 0;
    try {
        table.execute(rebuilding_request());
        for (auto _ : state) {
            state.PauseTiming();
            const JSONRPCRequest request = rebuilding_request();
            state.ResumeTiming();

            UniValue result = table.execute(request);
            benchmark::DoNotOptimize(result);
            state.PauseTiming();
            transactions = result["transactions"].size();
            result = UniValue();  // freed untimed, as the server frees it after writing
            state.ResumeTiming();
        }
    } catch (const UniValue& error) {
        state.SkipWithError(error.write().c_str());
    }
    if (!state.error_occurred() && transactions != size_t(POOL_TXS)) {
        state.SkipWithError("the template does not hold the whole pool");
    }
    state.SetItemsProcessed(state.iterations() * POOL_TXS);

    node.connman.reset();
    static_cast<void>(node.mempool.release());
}

void CreateNewBlockAlone(benchmark::State& state)
{
    std::unique_ptr<test::ChainFixture> chain = MakePool(state);
    if (!chain) return;
    const CScript anyone = CScript() << OP_TRUE;
    BlockAssembler(chain->Mempool(), Params()).CreateNewBlock(anyone);
    for (auto _ : state) {
        std::unique_ptr<CBlockTemplate> t = BlockAssembler(chain->Mempool(), Params()).CreateNewBlock(anyone);
        benchmark::DoNotOptimize(t);
    }
    state.SetItemsProcessed(state.iterations() * POOL_TXS);
}

}  // namespace

BENCHMARK(GetBlockTemplate)->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond);
BENCHMARK(CreateNewBlockAlone)->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond);
