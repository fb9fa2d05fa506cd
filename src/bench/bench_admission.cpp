// Memory-pool admission and block assembly against the work they cannot
// avoid, in the same run:
//   AcceptIndependent -- admit 10,000 one-input P2WPKH transactions
//   AcceptIndependentScriptsOnly -- CheckInputScripts of the same kind of
//     transactions alone, under the pool's script flags
//   AcceptChained, AcceptChainedScriptsOnly -- the same for 400 chains of 25
//     transactions, each spending its parent
//   AssemblePackages -- the package selection of CreateNewBlock (the phase
//     it times itself in the "bench" log category) on a pool of 20,000
//     transactions, a tenth of them in chains of 25
//   SortByAncestorFee -- sorting the same pool entries by ancestor fee rate
// Targets: AcceptIndependent at most 1.5 times its ScriptsOnly, AcceptChained
// at most 2 times its ScriptsOnly, AssemblePackages at most 3 times
// SortByAncestorFee.
//
// Every iteration admits freshly signed transactions (signed untimed), so
// the signature cache helps only where it helps a node: between the policy
// and the consensus script pass of one admission.
//
// The chain state is process-wide: each benchmark builds its chain and
// drops it before it returns. Sanitizer builds run these only as a smoke
// test, with a tenth of the transactions.

#include <bench/bench_scale.h>
#include <bench/bench_chain.h>
#include <bench/bench_ecc.h>
#include <chainparams.h>
#include <coins.h>
#include <logging.h>
#include <consensus/validation.h>
#include <node/miner.h>
#include <policy/policy.h>
#include <script/interpreter.h>
#include <test/util/chain_fixture.h>
#include <txmempool.h>
#include <util/system.h>
#include <util/time.h>
#include <validation.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <list>
#include <string>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

#if defined(QRV_BENCH_SANITIZED)
constexpr int SCALE = 10;
constexpr int ITERATIONS = 1;
#else
constexpr int SCALE = 1;
constexpr int ITERATIONS = 3;
#endif
constexpr int INDEPENDENT = 10000 / SCALE;
constexpr int CHAINS = 400 / SCALE;
constexpr int CHAIN_LENGTH = 25;
constexpr int POOL_TXS = 20000 / SCALE;
constexpr CAmount COIN_VALUE = 1000000;

// A chain with mature outputs to the fixture's key, or null after reporting
// why there is none.
std::unique_ptr<test::ChainFixture> MakeChain(benchmark::State& state)
{
    if (!bench_chain::ChainStateFree(state)) return nullptr;
    BenchEccStart();
    test::ChainFixture::Options options;
    options.check_block_index = false;
    auto chain = std::make_unique<test::ChainFixture>(options);
    chain->MineBlocks(COINBASE_MATURITY + 1);
    return chain;
}

// Every call signs differently: the output pays one mottlin less each time.
CAmount NextFee()
{
    static CAmount fee = 2000;
    return ++fee;
}

// Chains of `length` signed spends, one per coin; chain[i] spends
// chain[i - 1].
std::vector<std::vector<CTransactionRef>> MakeChains(const test::ChainFixture& chain,
                                                     const std::vector<test::SpendableOutput>& coins, int length)
{
    const CAmount fee = NextFee();
    std::vector<std::vector<CTransactionRef>> chains;
    for (const test::SpendableOutput& coin : coins) {
        std::vector<CTransactionRef> txs;
        test::SpendableOutput in = coin;
        for (int i = 0; i < length; ++i) {
            txs.push_back(chain.Spend({in}, {CTxOut(in.txout.nValue - fee, chain.Script())}));
            in = {COutPoint(txs.back()->GetHash(), 0), txs.back()->vout[0]};
        }
        chains.push_back(std::move(txs));
    }
    return chains;
}

void Accept(benchmark::State& state, int chains, int length)
{
    std::unique_ptr<test::ChainFixture> chain = MakeChain(state);
    if (!chain) return;
    const std::vector<test::SpendableOutput> coins = chain->FanOut(chains, COIN_VALUE);
    for (auto _ : state) {
        state.PauseTiming();
        const std::vector<std::vector<CTransactionRef>> txs = MakeChains(*chain, coins, length);
        state.ResumeTiming();
        LOCK(cs_main);
        for (const std::vector<CTransactionRef>& one_chain : txs) {
            for (const CTransactionRef& tx : one_chain) {
                TxValidationState tx_state;
                if (!AcceptToMemoryPool(chain->Mempool(), tx_state, tx, nullptr, false, false)) {
                    state.SkipWithError(tx_state.ToString().c_str());
                    return;
                }
            }
        }
        state.PauseTiming();
        chain->Mempool().clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * chains * length);
}

void ScriptsOnly(benchmark::State& state, int chains, int length)
{
    std::unique_ptr<test::ChainFixture> chain = MakeChain(state);
    if (!chain) return;
    const std::vector<test::SpendableOutput> coins = chain->FanOut(chains, COIN_VALUE);
    for (auto _ : state) {
        state.PauseTiming();
        const std::vector<std::vector<CTransactionRef>> txs = MakeChains(*chain, coins, length);
        LOCK(cs_main);
        // The coins every transaction spends, its parents' outputs included.
        CCoinsViewCache view(&ChainstateActive().CoinsTip());
        for (const std::vector<CTransactionRef>& one_chain : txs) {
            for (const CTransactionRef& tx : one_chain) AddCoins(view, *tx, MEMPOOL_HEIGHT, false);
        }
        state.ResumeTiming();
        for (const std::vector<CTransactionRef>& one_chain : txs) {
            for (const CTransactionRef& tx : one_chain) {
                TxValidationState tx_state;
                PrecomputedTransactionData txdata;
                if (!CheckInputScripts(*tx, tx_state, view, STANDARD_SCRIPT_VERIFY_FLAGS, false, false, txdata)) {
                    state.SkipWithError(tx_state.ToString().c_str());
                    return;
                }
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * chains * length);
}

void AcceptIndependent(benchmark::State& state) { Accept(state, INDEPENDENT, 1); }
void AcceptIndependentScriptsOnly(benchmark::State& state) { ScriptsOnly(state, INDEPENDENT, 1); }
void AcceptChained(benchmark::State& state) { Accept(state, CHAINS, CHAIN_LENGTH); }
void AcceptChainedScriptsOnly(benchmark::State& state) { ScriptsOnly(state, CHAINS, CHAIN_LENGTH); }

// A pool of POOL_TXS transactions spending anyone-can-spend outputs (no
// signatures, so that the validity test costs little beside selection):
// nine tenths independent, a tenth in chains of 25, fees spread so that
// packages compete.
void FillPool(test::ChainFixture& chain)
{
    const CScript anyone = CScript() << OP_TRUE;
    const int chains = POOL_TXS / 10 / CHAIN_LENGTH;
    const int roots = POOL_TXS - chains * CHAIN_LENGTH + chains;
    const std::vector<test::SpendableOutput> coins = chain.FanOut(1, roots * COIN_VALUE + 1000000);
    const CTransactionRef split = chain.Spend(coins, std::vector<CTxOut>(roots, CTxOut(COIN_VALUE, anyone)));
    chain.Mine({split});

    LOCK2(cs_main, chain.Mempool().cs);
    const unsigned int height = ChainActive().Height();
    uint64_t seed = 1;
    const auto fee = [&seed] {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return CAmount(200 + (seed >> 33) % 20000);
    };
    for (int r = 0; r < roots; ++r) {
        COutPoint prevout(split->GetHash(), r);
        CAmount value = COIN_VALUE;
        const int length = r < chains ? CHAIN_LENGTH : 1;
        for (int i = 0; i < length; ++i) {
            CMutableTransaction mtx;
            mtx.nVersion = 2;
            mtx.vin.emplace_back(prevout);
            const CAmount paid = fee();
            value -= paid;
            // Padding keeps every transaction above the 82-byte floor.
            mtx.vout.emplace_back(value, anyone);
            mtx.vout.emplace_back(0, CScript() << OP_RETURN << std::vector<unsigned char>(20, 0));
            const CTransactionRef tx = MakeTransactionRef(std::move(mtx));
            chain.Mempool().addUnchecked(CTxMemPoolEntry(tx, paid, GetTime(), height, false, 0, LockPoints()));
            prevout = COutPoint(tx->GetHash(), 0);
        }
    }
}

// The package phase of each CreateNewBlock, from the timing line it logs in
// the benchmark category.
class PackagePhaseTimes
{
public:
    PackagePhaseTimes()
    {
        // The logger to itself, without file or console, for this benchmark.
        BCLog::Logger& logger = LogInstance();
        logger.DisconnectTestLogger();
        logger.m_print_to_file = false;
        logger.m_print_to_console = false;
        logger.StartLogging();
        logger.EnableCategory(BCLog::BENCH);
        m_it = logger.PushBackCallback([this](const std::string& line) {
            static const std::string prefix = "CreateNewBlock() packages: ";
            const size_t pos = line.find(prefix);
            if (pos != std::string::npos) m_last_ms = std::stod(line.substr(pos + prefix.size()));
        });
    }
    ~PackagePhaseTimes()
    {
        // Back to buffering, as the other benchmarks expect to find it.
        LogInstance().DisableCategory(BCLog::BENCH);
        LogInstance().DisconnectTestLogger();
    }
    double LastMillis() const { return m_last_ms; }

private:
    std::list<std::function<void(const std::string&)>>::iterator m_it;
    double m_last_ms{-1};
};

void AssemblePackages(benchmark::State& state)
{
    std::unique_ptr<test::ChainFixture> chain = MakeChain(state);
    if (!chain) return;
    FillPool(*chain);
    const PackagePhaseTimes times;
    for (auto _ : state) {
        std::unique_ptr<CBlockTemplate> t = BlockAssembler(chain->Mempool(), Params()).CreateNewBlock(chain->Script());
        benchmark::DoNotOptimize(t);
        if (times.LastMillis() < 0) {
            state.SkipWithError("no timing line from CreateNewBlock");
            return;
        }
        state.SetIterationTime(times.LastMillis() / 1000);
    }
    state.SetItemsProcessed(state.iterations() * POOL_TXS);
}

void SortByAncestorFee(benchmark::State& state)
{
    std::unique_ptr<test::ChainFixture> chain = MakeChain(state);
    if (!chain) return;
    FillPool(*chain);
    LOCK(chain->Mempool().cs);
    std::vector<CTxMemPool::txiter> entries;
    for (auto it = chain->Mempool().mapTx.begin(); it != chain->Mempool().mapTx.end(); ++it) entries.push_back(it);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<CTxMemPool::txiter> sorted = entries;
        std::sort(sorted.begin(), sorted.end(), [](const CTxMemPool::txiter& a, const CTxMemPool::txiter& b) {
            return CompareTxMemPoolEntryByAncestorFee()(*a, *b);
        });
        benchmark::DoNotOptimize(sorted.data());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations() * POOL_TXS);
}

}  // namespace

// A fixed number of iterations: each benchmark builds its chain once.
BENCHMARK(AcceptIndependent)->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond);
BENCHMARK(AcceptIndependentScriptsOnly)->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond);
BENCHMARK(AcceptChained)->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond);
BENCHMARK(AcceptChainedScriptsOnly)->Iterations(ITERATIONS)->Unit(benchmark::kMillisecond);
BENCHMARK(AssemblePackages)->Iterations(ITERATIONS * 2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SortByAncestorFee)->Iterations(ITERATIONS * 10)->UseManualTime()->Unit(benchmark::kMillisecond);
