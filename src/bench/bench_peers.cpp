// Rebuilding a compact block from the memory pool, beside the work it
// cannot avoid, in the same run:
//   CompactBlockShortIds -- the short ids of every pool transaction under
//     one compact block's keys, walking the pool's list under its lock (the
//     baseline: rebuilding does this walk and computes each of them once)
//   CompactBlockInitData -- rebuild a 2,000-transaction block from a
//     5,000-transaction pool: PartiallyDownloadedBlock::InitData, every slot
//     filled from the pool
//   CompactBlockRebuild -- InitData and FillBlock, whose context-free block
//     checks (merkle root, every transaction) come on top
// Target: CompactBlockInitData at most 3 times CompactBlockShortIds. The
// block's transactions lie spread over the pool, so the pool is walked almost
// to its end before every short id has matched. Setting up the pool is not
// timed.
//
// Sanitizer builds run these only as a smoke test; they use a tenth of the
// transactions.

#include <bench/bench_scale.h>
#include <arith_uint256.h>
#include <blockencodings.h>
#include <chainparams.h>
#include <chainparamsbase.h>
#include <consensus/merkle.h>
#include <pow.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <txmempool.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace {

#if defined(QRV_BENCH_SANITIZED)
constexpr size_t POOL_TXS = 500;
constexpr size_t BLOCK_TXS = 200;
#else
constexpr size_t POOL_TXS = 5000;
constexpr size_t BLOCK_TXS = 2000;
#endif
constexpr unsigned int TIP_HEIGHT = 1000;

// A pool of one-input, two-output witness transactions and a block (on
// regtest, with valid proof of work) of a coinbase and BLOCK_TXS of them,
// taken evenly from the whole pool.
struct Setup {
    std::unique_ptr<CTxMemPool> pool;
    CBlock block;
    CBlockHeaderAndShortTxIDs cmpct;

    Setup()
    {
        SelectParams(CBaseChainParams::REGTEST);
        pool = std::make_unique<CTxMemPool>();

        std::vector<CTransactionRef> txs;
        for (size_t i = 0; i < POOL_TXS; ++i) {
            CMutableTransaction tx;
            tx.nVersion = 2;
            uint256 prev;
            for (int b = 0; b < 8; ++b) *(prev.begin() + b) = uint8_t((i * 0x9e3779b9u) >> (4 * b));
            tx.vin.emplace_back(COutPoint(prev, uint32_t(i)));
            tx.vin[0].scriptWitness.stack = {std::vector<unsigned char>(72, 0x30),
                                             std::vector<unsigned char>(33, 0x02)};
            for (int o = 0; o < 2; ++o) {
                tx.vout.emplace_back(CAmount(10000 + i),
                                     CScript() << OP_0 << std::vector<unsigned char>(20, uint8_t(i + o)));
            }
            txs.push_back(MakeTransactionRef(std::move(tx)));
        }
        {
            LOCK(pool->cs);
            for (const CTransactionRef& tx : txs) {
                pool->addUnchecked(CTxMemPoolEntry(tx, 1000, 0, TIP_HEIGHT, false, 4, LockPoints()));
            }
        }

        CMutableTransaction coinbase;
        coinbase.vin.resize(1);
        coinbase.vin[0].prevout.SetNull();
        coinbase.vin[0].scriptSig = CScript() << int64_t{TIP_HEIGHT + 1} << OP_0;
        coinbase.vout.emplace_back(CAmount(50), CScript() << OP_TRUE);
        block.vtx.push_back(MakeTransactionRef(std::move(coinbase)));
        for (size_t i = 0; i < BLOCK_TXS; ++i) {
            block.vtx.push_back(txs[(i + 1) * POOL_TXS / BLOCK_TXS - 1]);
        }
        block.nVersion = 4;
        block.nTime = 1700000000;
        block.nBits = UintToArith256(Params().GetConsensus().powLimit).GetCompact();
        block.hashMerkleRoot = BlockMerkleRoot(block);
        while (!CheckProofOfWork(block.GetPoWHash(), block.nBits, Params().GetConsensus())) ++block.nNonce;

        cmpct = CBlockHeaderAndShortTxIDs(block, /*fUseWTXID=*/true);
    }
};

const Setup& GetSetup()
{
    static const Setup setup;
    return setup;
}

void CompactBlockShortIds(benchmark::State& state)
{
    const Setup& s = GetSetup();
    for (auto _ : state) {
        uint64_t sum = 0;
        LOCK(s.pool->cs);
        for (const auto& [wtxid, entry] : s.pool->vTxHashes) sum += s.cmpct.GetShortID(wtxid);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * POOL_TXS);
}
BENCHMARK(CompactBlockShortIds)->Unit(benchmark::kMicrosecond);

void CompactBlockInitData(benchmark::State& state)
{
    const Setup& s = GetSetup();
    const std::vector<std::pair<uint256, CTransactionRef>> no_extra;
    for (auto _ : state) {
        PartiallyDownloadedBlock partial(s.pool.get(), ZODE::Block());
        if (partial.InitData(s.cmpct, no_extra) != READ_STATUS_OK) state.SkipWithError("InitData failed");
        benchmark::DoNotOptimize(partial);
    }
    state.SetItemsProcessed(state.iterations() * POOL_TXS);
}
BENCHMARK(CompactBlockInitData)->Unit(benchmark::kMicrosecond);

void CompactBlockRebuild(benchmark::State& state)
{
    const Setup& s = GetSetup();
    const std::vector<std::pair<uint256, CTransactionRef>> no_extra;
    for (auto _ : state) {
        PartiallyDownloadedBlock partial(s.pool.get(), ZODE::Block());
        CBlock block;
        if (partial.InitData(s.cmpct, no_extra) != READ_STATUS_OK || partial.FillBlock(block, {}) != READ_STATUS_OK) {
            state.SkipWithError("rebuilding failed");
        }
        benchmark::DoNotOptimize(block);
    }
    state.SetItemsProcessed(state.iterations() * POOL_TXS);
}
BENCHMARK(CompactBlockRebuild)->Unit(benchmark::kMicrosecond);

}  // namespace
