// The extension block's chain state, each against a baseline measured in
// the same iteration:
//   MwStateConnectBlock -- Validate, ApplyBlock and UndoBlock of a block of
//     N wallet-built transactions (one input, one output, one kernel each)
//     over a database of 1000 N stored outputs, verification caches cleared
//     and coin-view caches fresh every iteration. Baseline: batch-verifying
//     the block's signatures and range proofs alone, with what verifying
//     them needs: each signed message with its public key (the input and
//     kernel keys are derived from the body) and each proof's data. Counter
//     "ratio" (target: at most 1.3); "ratio_verify_only" against the batch
//     verification of messages and proof data built beforehand.
//   MwStateConnectInputCheck -- ApplyBlock of a block of one transaction
//     spending N outputs stored in the database (real commitments, so the
//     kernel sums hold), on a fresh coin-view cache every iteration: the
//     connection with every input held to the output it spends. Baseline:
//     the same connection without that check, i.e. its time less the time
//     of the check itself, the byte comparison of each input with the
//     output it spends, timed alone in the same iteration over the same
//     inputs and outputs (the look-ups are those the spends need anyway,
//     and are made once). Counter "ratio" (target: at most 1.05).
//   MwStateConnectAmountCheck -- the same block connected with the range
//     check of its kernels' amounts that block connection runs before
//     ApplyBlock, and with ApplyBlock's supply change taken as the totals'
//     difference. Baseline: ApplyBlock with the supply change summed kernel
//     by kernel, as it was before, and no range check: the measured time
//     less the check and the new supply change, plus the old one, each
//     timed alone in the same iteration. Counter "ratio" (target: at most
//     1.05).
//   MwStateFlushLeaves -- appending N leaves of 900 bytes to an output MMR
//     layer and flushing it into the persistent MMR: new hash file written
//     and synced, leaf records in one LevelDB batch written with sync.
//     Baseline: hashing the leaves once, one fwrite and sync of the same
//     hash-file bytes, one raw LevelDB batch of the same leaf records with
//     sync. Counter "ratio" (target: at most 1.5).
// Iteration times are the measured path alone (manual time).
//
// Sanitizer builds run these only as a one-pass smoke test; they use small
// N (10 transactions over 100 stored outputs each, 100 inputs, 5000 leaves)
// instead of 100 (over 1000 each), 1000 and 100,000.

#include <bench/bench_scale.h>
#include <mw/crypto/Bulletproofs.h>
#include <mw/crypto/Schnorr.h>
#include <mw/db/LeafDB.h>
#include <mw/mmr/PMMR.h>
#include <mw/mmr/PMMRCache.h>
#include <mw/node/CoinsView.h>
#include <test/mw/mw_leveldb_util.h>
#include <test/mw/mw_state_util.h>
#include <test/mw/mw_tx_util.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

#if defined(QRV_BENCH_SANITIZED)
constexpr int64_t BLOCK_TXS = 10;
constexpr int64_t STORED_PER_TX = 100;
constexpr int64_t BLOCK_INPUTS = 100;
constexpr int64_t FLUSH_LEAVES = 5000;
#else
constexpr int64_t BLOCK_TXS = 100;
constexpr int64_t STORED_PER_TX = 1000;
constexpr int64_t BLOCK_INPUTS = 1000;
constexpr int64_t FLUSH_LEAVES = 100000;
#endif

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

// An output that is never spent or summed: only its id and bytes matter.
Output StoredOutput(uint64_t n)
{
    std::vector<uint8_t> commit(33, 0x09);
    for (int i = 0; i < 8; ++i) commit[1 + i] = static_cast<uint8_t>(n >> (8 * i));
    return Output(Commitment(BigInt<33>(commit)), PublicKey(BigInt<33>(std::vector<uint8_t>(33, 0x02))),
                  PublicKey(BigInt<33>(std::vector<uint8_t>(33, 0x03))), OutputMessage::Deserialize({0}),
                  std::make_shared<const RangeProof>(std::vector<uint8_t>(RangeProof::SIZE, 0)),
                  Signature(BigInt<64>(std::vector<uint8_t>(64, 0x06))));
}

void MwStateConnectBlock(benchmark::State& state)
{
    const int64_t num_txs = state.range(0);
    mw_test::TempDir dir;
    auto db = std::make_shared<mw_test::LevelDBWrapper>((dir / "chainstate").string(), false);
    const mw::CoinsViewDB::Ptr dbview = mw::CoinsViewDB::Open(FilePath(dir.path()), nullptr, db);

    // The stored outputs: num_txs of them a wallet can spend, the rest filler.
    mw_test::Wallet wallet;
    std::vector<mw_test::Payment> payments(num_txs, mw_test::Payment{wallet.addr, 5000});
    const mw::Transaction::CPtr funding = mw_test::BuildTx({}, payments, CAmount{100}, CAmount{5000 * num_txs + 100});
    {
        auto cache = std::make_shared<mw::CoinsViewCache>(dbview);
        std::vector<Output> filler;
        for (int64_t n = 0; n < STORED_PER_TX * num_txs - num_txs; ++n) filler.push_back(StoredOutput(n));
        cache->AddTx(mw::Transaction::Create(BlindingFactor(), BlindingFactor(), {}, std::move(filler), {}));
        cache->AddTx(funding);
        // A header that describes this state, as a block's would.
        cache->SetBestHeader(std::make_shared<const mw::Header>(
            1, cache->GetOutputPMMR()->Root(), mw::Hash(), cache->GetLeafSet()->Root(), BlindingFactor(),
            BlindingFactor(), cache->GetOutputPMMR()->GetNumLeaves(), 0));
        mw_test::FlushToDB(cache, *db);
    }

    // The block: each transaction spends one stored output.
    std::vector<mw::Transaction::CPtr> txs;
    for (const Output& output : funding->GetOutputs()) {
        const boost::optional<mw_test::Spendable> coin = mw_test::Receive(wallet, output);
        txs.push_back(mw_test::BuildTx({*coin}, {{wallet.addr, 4990}}, CAmount{10}, boost::none));
    }
    const auto tip = std::make_shared<mw::CoinsViewCache>(dbview);
    const mw::Block::CPtr block = mw_test::NextBlock(tip, 2, txs);

    double measured = 0, baseline = 0, verify_only = 0;
    for (auto _ : state) {
        Schnorr::TEST_ClearCache();
        Bulletproofs::TEST_ClearCache();
        const auto b0 = Clock::now();
        std::vector<SignedMessage> signatures;
        for (const Kernel& kernel : block->GetKernels()) signatures.push_back(kernel.BuildSignedMsg());
        for (const Input& input : block->GetInputs()) signatures.push_back(input.BuildSignedMsg());
        for (const Output& output : block->GetOutputs()) signatures.push_back(output.BuildSignedMsg());
        std::vector<ProofData> proofs;
        for (const Output& output : block->GetOutputs()) proofs.push_back(output.BuildProofData());
        const auto bv = Clock::now();
        const bool verified = Schnorr::BatchVerify(signatures) && Bulletproofs::BatchVerify(proofs);
        const auto b1 = Clock::now();
        if (!verified) state.SkipWithError("the baseline did not verify");

        Schnorr::TEST_ClearCache();
        Bulletproofs::TEST_ClearCache();
        const auto t0 = Clock::now();
        block->Validate();
        auto view = std::make_shared<mw::CoinsViewCache>(tip);
        const mw::BlockUndo::CPtr undo = view->ApplyBlock(block);
        view->UndoBlock(undo);
        const auto t1 = Clock::now();

        benchmark::DoNotOptimize(undo);
        state.SetIterationTime(Seconds(t0, t1));
        measured += Seconds(t0, t1);
        baseline += Seconds(b0, b1);
        verify_only += Seconds(bv, b1);
    }
    state.counters["baseline_ms"] = 1000 * baseline / state.iterations();
    state.counters["ratio"] = measured / baseline;
    state.counters["ratio_verify_only"] = measured / verify_only;
}
BENCHMARK(MwStateConnectBlock)->Arg(BLOCK_TXS)->UseManualTime()->Unit(benchmark::kMillisecond);

//! A chain state holding \p num_inputs coins of one earlier block, and the
//! next block, which spends them all.
struct SpendAllFixture {
    mw_test::TempDir dir;
    std::shared_ptr<mw_test::LevelDBWrapper> db;
    mw::CoinsViewCache::Ptr tip;
    mw::Block::CPtr block;

    SpendAllFixture(benchmark::State& state, int64_t num_inputs)
        : db(std::make_shared<mw_test::LevelDBWrapper>((dir / "chainstate").string(), false))
    {
        const mw::CoinsViewDB::Ptr dbview = mw::CoinsViewDB::Open(FilePath(dir.path()), nullptr, db);
        std::vector<mw_test::OwnedOutput> coins;
        {
            auto cache = std::make_shared<mw::CoinsViewCache>(dbview);
            std::vector<uint64_t> values(num_inputs, 1000);
            const mw::Block::CPtr first = mw_test::NextBlock(cache, 1, {mw_test::CheapTx({}, values, &coins)});
            cache->ApplyBlock(first);
            mw_test::FlushToDB(cache, *db);
        }
        tip = std::make_shared<mw::CoinsViewCache>(dbview);
        block = mw_test::NextBlock(tip, 2, {mw_test::CheapTx(coins, {500})});
        if (static_cast<int64_t>(block->GetInputs().size()) != num_inputs) state.SkipWithError("not every coin is spent");
    }
};

void MwStateConnectInputCheck(benchmark::State& state)
{
    const int64_t num_inputs = state.range(0);
    SpendAllFixture fixture(state, num_inputs);
    const auto& tip = fixture.tip;
    const mw::Block::CPtr& block = fixture.block;

    double measured = 0, check = 0;
    for (auto _ : state) {
        auto view = std::make_shared<mw::CoinsViewCache>(tip);
        const auto t0 = Clock::now();
        const mw::BlockUndo::CPtr undo = view->ApplyBlock(block);
        const auto t1 = Clock::now();

        // The check alone, over the inputs and the outputs they spent.
        const std::vector<UTXO>& spent = undo->GetCoinsSpent();
        const auto c0 = Clock::now();
        bool all = true;
        for (size_t i = 0; i < spent.size(); ++i) all = all & block->GetInputs()[i].Spends(spent[i].GetOutput());
        const auto c1 = Clock::now();
        benchmark::DoNotOptimize(all);
        if (!all) state.SkipWithError("an input does not state what it spends");

        benchmark::DoNotOptimize(undo);
        state.SetIterationTime(Seconds(t0, t1));
        measured += Seconds(t0, t1);
        check += Seconds(c0, c1);
    }
    state.counters["check_us"] = 1e6 * check / state.iterations();
    state.counters["baseline_ms"] = 1000 * (measured - check) / state.iterations();
    state.counters["ratio"] = measured / (measured - check);
}
BENCHMARK(MwStateConnectInputCheck)->Arg(BLOCK_INPUTS)->UseManualTime()->Unit(benchmark::kMillisecond);

// The block's supply change summed kernel by kernel with the running total
// held to the range at each step: how it was taken before.
CAmount SupplyChangeByKernel(const TxBody& body)
{
    CAmount total = 0;
    for (const Kernel& kernel : body.GetKernels()) {
        const CAmount change = kernel.GetSupplyChange();
        if (change > 0 ? total > MAX_MONEY - change : total < -MAX_MONEY - change) return 0;
        total += change;
    }
    return total;
}

void MwStateConnectAmountCheck(benchmark::State& state)
{
    const int64_t num_inputs = state.range(0);
    SpendAllFixture fixture(state, num_inputs);
    const auto& tip = fixture.tip;
    const mw::Block::CPtr& block = fixture.block;
    const TxBody& body = block->GetTxBody();

    double measured = 0, added = 0;
    for (auto _ : state) {
        auto view = std::make_shared<mw::CoinsViewCache>(tip);
        const auto t0 = Clock::now();
        const char* out_of_range = body.AmountOutOfRange();
        const auto t1 = Clock::now();
        const mw::BlockUndo::CPtr undo = view->ApplyBlock(block);
        const auto t2 = Clock::now();
        if (out_of_range != nullptr) state.SkipWithError(out_of_range);

        // The supply change as ApplyBlock takes it now, and as it was.
        const auto s0 = Clock::now();
        const CAmount now = body.GetSupplyChange();
        const auto s1 = Clock::now();
        const CAmount before = SupplyChangeByKernel(body);
        const auto s2 = Clock::now();
        if (now != before) state.SkipWithError("the supply changes differ");
        benchmark::DoNotOptimize(undo);

        state.SetIterationTime(Seconds(t0, t2));
        measured += Seconds(t0, t2);
        added += Seconds(t0, t1) + Seconds(s0, s1) - Seconds(s1, s2);
    }
    state.counters["added_us"] = 1e6 * added / state.iterations();
    state.counters["baseline_ms"] = 1000 * (measured - added) / state.iterations();
    state.counters["ratio"] = measured / (measured - added);
}
BENCHMARK(MwStateConnectAmountCheck)->Arg(BLOCK_INPUTS)->UseManualTime()->Unit(benchmark::kMillisecond);

void MwStateFlushLeaves(benchmark::State& state)
{
    const int64_t num_leaves = state.range(0);
    mw_test::TempDir dir;

    std::vector<std::vector<uint8_t>> data(num_leaves);
    for (int64_t n = 0; n < num_leaves; ++n) {
        data[n].assign(900, static_cast<uint8_t>(n));
        for (int i = 0; i < 8; ++i) data[n][i] = static_cast<uint8_t>(n >> (8 * i));
    }

    double measured = 0, baseline = 0;
    uint32_t round = 0;
    for (auto _ : state) {
        ++round;
        // Each side writes into a fresh database of its own, so that neither
        // waits for the other's compactions.
        const std::filesystem::path files = dir / ("r" + std::to_string(round));
        std::filesystem::create_directories(files);
        auto base_db = std::make_shared<mw_test::LevelDBWrapper>((files / "base_db").string(), true);
        auto db = std::make_shared<mw_test::LevelDBWrapper>((files / "chainstate").string(), true);

        // Baseline: each leaf hashed once; the hash file written with one
        // fwrite and synced with its directory; the leaf records in one
        // LevelDB batch written with sync.
        const auto b0 = Clock::now();
        std::vector<uint8_t> hash_file;
        hash_file.reserve(64 * num_leaves);
        for (int64_t n = 0; n < num_leaves; ++n) {
            const mw::Hash hash = mmr::Leaf::CalcHash(mmr::LeafIndex::At(n), data[n]);
            hash_file.insert(hash_file.end(), hash.data(), hash.data() + 32);
        }
        hash_file.resize(32 * (2 * num_leaves - __builtin_popcountll(num_leaves)));
        FILE* f = std::fopen((files / "baseline.dat").c_str(), "wb");
        std::fwrite(hash_file.data(), 1, hash_file.size(), f);
        std::fflush(f);
        fdatasync(fileno(f));
        std::fclose(f);
        const int dir_fd = ::open(files.c_str(), O_RDONLY | O_DIRECTORY);
        fsync(dir_fd);
        ::close(dir_fd);
        {
            leveldb::WriteBatch batch;
            for (int64_t n = 0; n < num_leaves; ++n) {
                batch.Put(mw_test::LevelDBWrapper::Key("O" + std::to_string(n)),
                          mw_test::LevelDBWrapper::Value(mw_test::StoredValue(data[n])));
            }
            leveldb::WriteOptions options;
            options.sync = true;
            base_db->db().Write(options, &batch);
        }
        const auto b1 = Clock::now();

        // Measured: a fresh persistent MMR and a layer over it.
        const PMMR::Ptr pmmr = PMMR::Open('O', FilePath(files), 0, db, nullptr);
        const auto t0 = Clock::now();
        auto layer = std::make_shared<PMMRCache>(pmmr);
        for (const std::vector<uint8_t>& leaf : data) layer->Add(leaf);
        std::unique_ptr<mw::DBBatch> batch = db->CreateBatch();
        layer->Flush(1, batch);
        batch->Commit();
        const auto t1 = Clock::now();

        benchmark::DoNotOptimize(pmmr->Root());
        state.SetIterationTime(Seconds(t0, t1));
        measured += Seconds(t0, t1);
        baseline += Seconds(b0, b1);
        std::filesystem::remove_all(files);
    }
    state.SetItemsProcessed(state.iterations() * num_leaves);
    state.counters["baseline_ms"] = 1000 * baseline / state.iterations();
    state.counters["ratio"] = measured / baseline;
}
BENCHMARK(MwStateFlushLeaves)->Arg(FLUSH_LEAVES)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
