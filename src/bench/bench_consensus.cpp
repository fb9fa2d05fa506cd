// Consensus basics:
//   BlockSerialize / BlockDeserialize -- a block of 1000 two-in two-out
//     witness transactions and an integrating transaction, to and from bytes
//   MerkleRoot4000 -- the merkle root over 4,000 transaction ids
//   CheckQueueScaling/N -- 20,000 small checks through the script-check
//     queue with N worker threads (1 to 8) and the master

#include <arith_uint256.h>
#include <checkqueue.h>
#include <consensus/merkle.h>
#include <primitives/block.h>
#include <streams.h>
#include <version.h>

#include <benchmark/benchmark.h>

#include <boost/thread/thread.hpp>

#include <memory>
#include <vector>

namespace {

// Times block serialization, merkle hashing and the script-check queue on made-up data that is
// never validated, so scripts, keys and signatures are filler. MakeBlock supplies the block that
// one benchmark writes out and the other reads back. Inputs are prepared before the timed loops,
// except in CheckQueueScaling, which also builds its batches of checks inside the loop.
CBlock MakeBlock(int transactions)
{
    CBlock block;
    block.nVersion = 0x20000000;
    block.nBits = 0x207fffff;
    CMutableTransaction coinbase;
    coinbase.vin.resize(1);
    coinbase.vin[0].scriptSig = CScript() << 1 << OP_0;
    coinbase.vout.emplace_back(0, CScript() << OP_TRUE);
    block.vtx.push_back(MakeTransactionRef(std::move(coinbase)));
    for (int i = 0; i < transactions; ++i) {
        CMutableTransaction tx;
        for (uint32_t n = 0; n < 2; ++n) {
            // The cast wraps at 256, so transactions 0 and 256 name the same previous outputs;
            // their ids still differ because the output value 1000 + i does.
            tx.vin.emplace_back(COutPoint(uint256(uint8_t(i)), n), CScript());
            tx.vin.back().scriptWitness.stack = {std::vector<unsigned char>(72, 0x30), std::vector<unsigned char>(33, 0x02)};
            tx.vout.emplace_back(1000 + i, CScript() << OP_0 << std::vector<unsigned char>(20, uint8_t(n)));
        }
        // With 1000 transactions only i = 999 gets the flag. It has to be set before the
        // transaction is moved into its shared, immutable form.
        tx.m_hogEx = i + 1 == transactions;
        block.vtx.push_back(MakeTransactionRef(std::move(tx)));
    }
    // The root covers the whole of vtx, so it is computed after the last transaction is added.
    block.hashMerkleRoot = BlockMerkleRoot(block);
    return block;
}

void BlockSerialize(benchmark::State& state)
{
    const CBlock block = MakeBlock(1000);
    for (auto _ : state) {
        CDataStream ss(SER_NETWORK, PROTOCOL_VERSION);
        ss << block;
        benchmark::DoNotOptimize(ss.size());
    }
}
BENCHMARK(BlockSerialize);

void BlockDeserialize(benchmark::State& state)
{
    CDataStream bytes(SER_NETWORK, PROTOCOL_VERSION);
    bytes << MakeBlock(1000);
    for (auto _ : state) {
        // Reading consumes a stream, so each pass starts from its own copy of the bytes; that copy
        // is part of the measured time.
        CDataStream ss(bytes.begin(), bytes.end(), SER_NETWORK, PROTOCOL_VERSION);
        CBlock block;
        ss >> block;
        benchmark::DoNotOptimize(block.vtx.size());
    }
}
BENCHMARK(BlockDeserialize);

void MerkleRoot4000(benchmark::State& state)
{
    std::vector<uint256> leaves(4000);
    for (size_t i = 0; i < leaves.size(); ++i) leaves[i] = ArithToUint256(arith_uint256(i * 7919 + 1));
    for (auto _ : state) {
        bool mutated = false;
        benchmark::DoNotOptimize(ComputeMerkleRoot(leaves, &mutated));
    }
}
BENCHMARK(MerkleRoot4000);

// A check that does a little arithmetic, standing in for a script check.
struct BusyCheck {
    uint64_t seed{0};
    bool operator()()
    {
        uint64_t x = seed;
        // Each step needs the result of the one before, and the unsigned product wraps by
        // definition, so the 200 steps cannot be skipped or reordered.
        for (int i = 0; i < 200; ++i) x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        benchmark::DoNotOptimize(x);
        return true;
    }
    void swap(BusyCheck& other) { std::swap(seed, other.seed); }
};

void CheckQueueScaling(benchmark::State& state)
{
    CCheckQueue<BusyCheck> queue(128);
    boost::thread_group workers;
    // The threads hold a reference to the queue, so they must be joined before it goes out of
    // scope.
    for (int i = 0; i < state.range(0); ++i) workers.create_thread([&queue] { queue.Thread(); });
    for (auto _ : state) {
        CCheckQueueControl<BusyCheck> control(&queue);
        for (int batch = 0; batch < 200; ++batch) {
            std::vector<BusyCheck> checks(100);
            // Seeds run from 0 to 199 * 100 + 99 = 19999, giving the 20000 checks counted as items
            // below.
            for (size_t i = 0; i < checks.size(); ++i) checks[i].seed = batch * 100 + i;
            control.Add(checks);
        }
        if (!control.Wait()) state.SkipWithError("a check failed");
    }
    // Workers wait for more work in Thread() until interrupted; joining them without this would
    // hang.
    workers.interrupt_all();
    workers.join_all();
    state.SetItemsProcessed(state.iterations() * 20000);
}
// Most of the work can run on the workers, which the main thread's CPU time would miss, so wall
// time is used.
BENCHMARK(CheckQueueScaling)->DenseRange(1, 8)->UseRealTime();

}  // namespace
