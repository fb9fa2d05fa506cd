// Block storage against the raw work underneath it, measured in the same
// run so the ratio is meaningful on any machine:
//   CoinsFlush/N -- flush N new coins through the coins database
//     (serialize, scramble, batch, write; the last batch synced), against
//   CoinsFlushRawLevelDB/N -- the same key and value bytes put into LevelDB
//     directly, with the same options, batch sizes and syncs.
//   SaveBlock -- SaveBlockToDisk of a full block, against
//   SaveBlockFwrite -- serializing the block in memory and one fwrite of the
//     record (open, seek, write, close).
//   ReadBlock -- ReadBlockFromDisk of a full block, against
//   ReadBlockFread -- one fread of the record's payload, deserializing it in
//     memory and the same proof-of-work check.
//   ReadRawBlock -- ReadRawBlockFromDisk, against
//   ReadRawBlockFread -- one fread of the same bytes.
//   ReadBlockToServe -- ReadBlockForServing of a full segwit block: read and
//     checked against its header (merkle root, witness commitment), against
//   ReadBlockFreadMerkle -- ReadBlockFread's work on the same block and the
//     same merkle hashing. Target: at most 1.5 times.
// Databases live in memory (LevelDB's in-memory environment) and block files
// in a temporary directory. Sanitizer builds run these only as a one-pass
// smoke test and use 20,000 coins instead of a million.
//
// Serving a block after the extension block's activation, on a regtest
// chain, interleaved:
//   ServeExtensionBlock -- a stored block of PEGINS peg-ins (each a
//     transparent transaction, an extension output and a kernel), behind
//     the chain's earlier extension outputs, read READS times with
//     ReadBlockForServing (read, then checked against its header: merkle
//     root, witness commitment, extension header, kernel root, output leaf
//     count and output root) and READS times with ReadBlockFromDisk alone,
//     in rounds whose two sides alternate in order; "ratio" is the median
//     of the rounds' serve/read ratios, on the thread's CPU clock. Target:
//     at most 1.5. The block's file is in the page cache: the reading is
//     the parsing.

#include <bench/bench_chain.h>
#include <bench/bench_rounds.h>
#include <bench/bench_scale.h>
#include <chainparams.h>
#include <chain.h>
#include <chainparamsbase.h>
#include <coins.h>
#include <consensus/merkle.h>
#include <consensus/validation.h>
#include <dbwrapper.h>
#include <hash.h>
#include <node/blockstorage.h>
#include <pow.h>
#include <primitives/block.h>
#include <script/script.h>
#include <streams.h>
#include <txdb.h>
#include <util/system.h>
#include <validation.h>

#include <benchmark/benchmark.h>

#include <leveldb/cache.h>
#include <leveldb/db.h>
#include <leveldb/env.h>
#include <leveldb/filter_policy.h>
#include <leveldb/helpers/memenv.h>
#include <leveldb/write_batch.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

#if defined(QRV_BENCH_SANITIZED)
constexpr int64_t LARGE = 20000;
constexpr int PEGINS = 5;
constexpr int SERVE_ROUNDS = 2;
#else
constexpr int64_t LARGE = 1000000;
constexpr int PEGINS = 100;
constexpr int SERVE_ROUNDS = 21;
#endif
constexpr int READS = 20;

constexpr size_t DB_CACHE = 8 << 20;  // the coins database's own cache

COutPoint MakeOutpoint(size_t i)
{
    uint256 txid;
    const uint64_t tag = (i / 2) * 0x9e3779b97f4a7c15ULL + 1;
    for (int b = 0; b < 4; ++b) {
        for (int k = 0; k < 8; ++k) *(txid.begin() + 8 * b + k) = uint8_t((tag >> (8 * k)) ^ (b * 0x5b));
    }
    return COutPoint(txid, uint32_t(i % 2));
}

Coin MakeCoin(size_t i)
{
    CScript script;
    script << OP_DUP << OP_HASH160 << std::vector<unsigned char>(20, uint8_t(i)) << OP_EQUALVERIFY << OP_CHECKSIG;
    return Coin(CTxOut(CAmount(1000 + i), std::move(script)), int(i % 500000), false);
}

void FillMap(CCoinsMap& map, size_t count)
{
    map.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        CCoinsCacheEntry& entry = map[MakeOutpoint(i)];
        entry.coin = MakeCoin(i);
        entry.flags = CCoinsCacheEntry::DIRTY | CCoinsCacheEntry::FRESH;
    }
}

void CoinsFlush(benchmark::State& state)
{
    const uint256 best = uint256::ONE;
    for (auto _ : state) {
        state.PauseTiming();
        auto db = std::make_unique<CCoinsViewDB>("chainstate", DB_CACHE, /*fMemory=*/true, false);
        CCoinsMap map;
        FillMap(map, state.range(0));
        state.ResumeTiming();

        db->BatchWrite(map, best, nullptr);

        state.PauseTiming();
        db.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(CoinsFlush)->Arg(LARGE)->Unit(benchmark::kMillisecond);

void CoinsFlushRawLevelDB(benchmark::State& state)
{
    // The records exactly as the coins database stores them, in the order a
    // coin cache hands them over: LevelDB is much faster at keys that come
    // in sorted runs, so the order must match. The cache they came from
    // stays in memory, as it does during a real flush: LevelDB's own
    // allocations are markedly slower in a heap that holds it.
    const std::vector<unsigned char> xor_key{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    std::vector<std::pair<std::string, std::string>> records;
    records.reserve(state.range(0));
    CCoinsMap map;
    FillMap(map, state.range(0));
    for (const auto& [outpoint, entry] : map) {
        CDataStream key(SER_DISK, CLIENT_VERSION), value(SER_DISK, CLIENT_VERSION);
        key << CoinEntry(&outpoint);
        value << entry.coin;
        value.Xor(xor_key);
        records.emplace_back(key.str(), value.str());
    }
    const size_t batch_size = nDefaultDbBatchSize;

    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<leveldb::Env> env(leveldb::NewMemEnv(leveldb::Env::Default()));
        std::unique_ptr<leveldb::Cache> cache(leveldb::NewLRUCache(DB_CACHE / 2));
        std::unique_ptr<const leveldb::FilterPolicy> filter(leveldb::NewBloomFilterPolicy(10));
        leveldb::Options options;
        options.block_cache = cache.get();
        options.write_buffer_size = DB_CACHE / 4;
        options.filter_policy = filter.get();
        options.compression = leveldb::kNoCompression;
        options.paranoid_checks = true;
        options.create_if_missing = true;
        options.env = env.get();
        leveldb::DB* raw = nullptr;
        leveldb::DB::Open(options, "chainstate", &raw);
        std::unique_ptr<leveldb::DB> db(raw);
        leveldb::WriteOptions write, sync;
        sync.sync = true;
        state.ResumeTiming();

        leveldb::WriteBatch batch;
        size_t estimate = 0;
        batch.Delete("B");
        batch.Put("H", std::string(65, 'h'));
        for (const auto& [key, value] : records) {
            batch.Put(key, value);
            estimate += 3 + (key.size() > 127) + key.size() + (value.size() > 127) + value.size();
            if (estimate > batch_size) {
                db->Write(write, &batch);
                batch.Clear();
                estimate = 0;
            }
        }
        batch.Delete("H");
        batch.Put("B", std::string(32, 'b'));
        db->Write(sync, &batch);

        state.PauseTiming();
        db.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(CoinsFlushRawLevelDB)->Arg(LARGE)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Block files

// A temporary regtest data directory with one full block (about a
// megabyte: 4,000 transactions of one input and two outputs) stored in it.
// With `witness` each input carries its signature and key as a witness, and
// the first transaction is a coinbase committing to them; `index` is then
// the block's index entry at height 1 (its parent a made-up genesis entry),
// as the readers that check a block against its header take it.
class BlockFiles
{
public:
    fs::path dir;
    CBlock block;
    FlatFilePos pos;
    std::vector<unsigned char> payload;
    uint256 hash;
    CBlockIndex genesis;
    CBlockIndex index;

    explicit BlockFiles(bool witness = false)
    {
        dir = fs::temp_directory_path() / fs::unique_path("qrv_bench_blocks_%%%%-%%%%");
        fs::create_directories(dir);
        SelectParams(CBaseChainParams::REGTEST);
        gArgs.ForceSetArg("-datadir", dir.string());
        ClearDatadirCache();

        block.nVersion = 4;
        block.nTime = 1700000000;
        block.nBits = 0x207fffff;
        for (int i = 0; i < 4000; ++i) {
            CMutableTransaction tx;
            const std::vector<unsigned char> sig(72, 0x30), key(33, 0x02);
            if (witness) {
                tx.vin.emplace_back(COutPoint(MakeOutpoint(i).hash, i));
                tx.vin[0].scriptWitness.stack = {sig, key};
            } else {
                tx.vin.emplace_back(COutPoint(MakeOutpoint(i).hash, i), CScript() << sig << key);
            }
            tx.vout.push_back(MakeCoin(i).out);
            tx.vout.push_back(MakeCoin(i + 1).out);
            block.vtx.push_back(MakeTransactionRef(std::move(tx)));
        }
        if (witness) AddWitnessCommitment();
        block.hashMerkleRoot = BlockMerkleRoot(block);
        while (!CheckProofOfWork(block.GetPoWHash(), block.nBits, Params().GetConsensus())) ++block.nNonce;

        CDataStream ss(SER_DISK, CLIENT_VERSION);
        ss << block;
        payload.assign(ss.begin(), ss.end());
        pos = Save();

        hash = block.GetHash();
        genesis.nHeight = 0;
        index = CBlockIndex(block);
        index.phashBlock = &hash;
        index.pprev = &genesis;
        index.nHeight = 1;
        index.nFile = pos.nFile;
        index.nDataPos = pos.nPos;
        index.nStatus = BLOCK_VALID_TREE | BLOCK_HAVE_DATA;
    }

    // The first transaction becomes a coinbase whose last output commits to
    // the witnesses (the commitment leaves the witness root unchanged: the
    // coinbase counts as zero in it).
    void AddWitnessCommitment()
    {
        const std::vector<unsigned char> reserved(32, 0);
        uint256 commitment = BlockWitnessMerkleRoot(block, nullptr);
        CHash256().Write(commitment).Write(reserved).Finalize(commitment);
        CMutableTransaction coinbase;
        coinbase.vin.emplace_back(COutPoint(), CScript() << 1 << OP_0);
        coinbase.vin[0].scriptWitness.stack = {reserved};
        coinbase.vout.push_back(MakeCoin(0).out);
        CScript script;
        script.resize(MINIMUM_WITNESS_COMMITMENT);
        script[0] = OP_RETURN;
        script[1] = 0x24;
        script[2] = 0xaa;
        script[3] = 0x21;
        script[4] = 0xa9;
        script[5] = 0xed;
        std::copy(commitment.begin(), commitment.end(), script.begin() + 6);
        coinbase.vout.emplace_back(0, script);
        block.vtx[0] = MakeTransactionRef(std::move(coinbase));
    }
    ~BlockFiles()
    {
        ResetTable();
        ClearDatadirCache();
        boost::system::error_code ec;
        fs::remove_all(dir, ec);
    }

    FlatFilePos Save()
    {
        LOCK(cs_main);
        return SaveBlockToDisk(block, 1, Params(), nullptr);
    }

    // Starts the block files over, so the benchmark does not fill the disk.
    static void ResetTable()
    {
        LOCK(cs_LastBlockFile);
        vinfoBlockFile.clear();
        nLastBlockFile = 0;
        setDirtyFileInfo.clear();
    }

    fs::path File() const { return GetBlockPosFilename(pos); }
};

void SaveBlock(benchmark::State& state)
{
    BlockFiles files;
    for (auto _ : state) {
        const FlatFilePos pos = files.Save();
        benchmark::DoNotOptimize(pos.nPos);
        if (pos.nPos > (64u << 20)) {
            state.PauseTiming();
            BlockFiles::ResetTable();
            state.ResumeTiming();
        }
    }
    state.SetBytesProcessed(state.iterations() * files.payload.size());
}
BENCHMARK(SaveBlock)->Unit(benchmark::kMicrosecond);

void SaveBlockFwrite(benchmark::State& state)
{
    BlockFiles files;
    const fs::path path = files.dir / "baseline.dat";
    long offset = 0;
    for (auto _ : state) {
        std::vector<unsigned char> record;
        record.reserve(8 + files.payload.size());
        CVectorWriter writer(SER_DISK, CLIENT_VERSION, record, 0);
        writer.write(reinterpret_cast<const char*>(Params().MessageStart()), 4);
        writer << uint32_t(files.payload.size()) << files.block;
        FILE* file = fsbridge::fopen(path, offset ? "rb+" : "wb+");
        std::fseek(file, offset, SEEK_SET);
        std::fwrite(record.data(), 1, record.size(), file);
        std::fclose(file);
        offset += record.size();
        if (offset > (64 << 20)) offset = 0;
    }
    state.SetBytesProcessed(state.iterations() * files.payload.size());
}
BENCHMARK(SaveBlockFwrite)->Unit(benchmark::kMicrosecond);

void ReadBlock(benchmark::State& state)
{
    BlockFiles files;
    for (auto _ : state) {
        CBlock block;
        if (!ReadBlockFromDisk(block, files.pos, Params().GetConsensus())) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(block.vtx.data());
    }
    state.SetBytesProcessed(state.iterations() * files.payload.size());
}
BENCHMARK(ReadBlock)->Unit(benchmark::kMicrosecond);

// One fread of the block's payload, deserialized in memory, and its proof
// of work.
CBlock FreadBlock(const BlockFiles& files, benchmark::State& state)
{
    std::vector<unsigned char> bytes(files.payload.size());
    FILE* file = fsbridge::fopen(files.File(), "rb");
    std::fseek(file, files.pos.nPos, SEEK_SET);
    if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) state.SkipWithError("read failed");
    std::fclose(file);
    CDataStream ss(bytes, SER_DISK, CLIENT_VERSION);
    CBlock block;
    ss >> block;
    if (!CheckProofOfWork(block.GetPoWHash(), block.nBits, Params().GetConsensus())) {
        state.SkipWithError("proof of work");
    }
    return block;
}

void ReadBlockFread(benchmark::State& state)
{
    BlockFiles files;
    for (auto _ : state) {
        CBlock block = FreadBlock(files, state);
        benchmark::DoNotOptimize(block.vtx.data());
    }
    state.SetBytesProcessed(state.iterations() * files.payload.size());
}
BENCHMARK(ReadBlockFread)->Unit(benchmark::kMicrosecond);

void ReadBlockToServe(benchmark::State& state)
{
    BlockFiles files(/*witness=*/true);
    for (auto _ : state) {
        CBlock block;
        if (!ReadBlockForServing(block, &files.index, Params().GetConsensus())) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(block.vtx.data());
    }
    state.SetBytesProcessed(state.iterations() * files.payload.size());
}
BENCHMARK(ReadBlockToServe)->Unit(benchmark::kMicrosecond);

void ReadBlockFreadMerkle(benchmark::State& state)
{
    BlockFiles files(/*witness=*/true);
    const std::vector<unsigned char>& reserved = files.block.vtx[0]->vin[0].scriptWitness.stack[0];
    for (auto _ : state) {
        CBlock block = FreadBlock(files, state);
        bool mutated;
        if (BlockMerkleRoot(block, &mutated) != block.hashMerkleRoot || mutated) state.SkipWithError("merkle root");
        uint256 commitment = BlockWitnessMerkleRoot(block, nullptr);
        CHash256().Write(commitment).Write(reserved).Finalize(commitment);
        if (!std::equal(commitment.begin(), commitment.end(), block.vtx[0]->vout.back().scriptPubKey.begin() + 6)) {
            state.SkipWithError("witness commitment");
        }
        benchmark::DoNotOptimize(block.vtx.data());
    }
    state.SetBytesProcessed(state.iterations() * files.payload.size());
}
BENCHMARK(ReadBlockFreadMerkle)->Unit(benchmark::kMicrosecond);

void ReadRawBlock(benchmark::State& state)
{
    BlockFiles files;
    for (auto _ : state) {
        std::vector<uint8_t> raw;
        if (!ReadRawBlockFromDisk(raw, files.pos, Params().MessageStart())) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(raw.data());
    }
    state.SetBytesProcessed(state.iterations() * files.payload.size());
}
BENCHMARK(ReadRawBlock)->Unit(benchmark::kMicrosecond);

void ReadRawBlockFread(benchmark::State& state)
{
    BlockFiles files;
    const fs::path path = files.File();
    for (auto _ : state) {
        std::vector<uint8_t> raw(files.payload.size());
        FILE* file = fsbridge::fopen(path, "rb");
        std::fseek(file, files.pos.nPos, SEEK_SET);
        if (std::fread(raw.data(), 1, raw.size(), file) != raw.size()) state.SkipWithError("read failed");
        std::fclose(file);
        benchmark::DoNotOptimize(raw.data());
    }
    state.SetBytesProcessed(state.iterations() * files.payload.size());
}
BENCHMARK(ReadRawBlockFread)->Unit(benchmark::kMicrosecond);

// The chain with its served block: PEGINS peg-ins in one block, two blocks
// deep.
struct ServedBlockChain : bench_chain::ActiveChain {
    const CBlockIndex* served{nullptr};

    ServedBlockChain()
    {
        std::vector<CTransactionRef> pegins;
        for (const test::SpendableOutput& coin : fixture->FanOut(PEGINS, 2 * COIN)) {
            pegins.push_back(zode_test::MakePegIn({Input(coin)}, 2 * COIN - 10000, 1000, keys, fixture->Script()).tx);
        }
        const uint256 hash = fixture->Mine(pegins)->GetHash();
        fixture->MineBlocks(2);
        LOCK(cs_main);
        served = LookupBlockIndex(hash);
    }
};

void ServeExtensionBlock(benchmark::State& state)
{
    using namespace bench_rounds;
    std::unique_ptr<ServedBlockChain> chain = bench_chain::MakeSetup<ServedBlockChain>(state);
    if (!chain) return;
    const Consensus::Params& params = Params().GetConsensus();
    // Milliseconds of READS reads of the block, served or not, on the
    // thread's CPU clock: the file is in the page cache, and on a shared
    // machine the time spent waiting for a core would otherwise land in
    // whichever side was running.
    const auto reads = [&](bool serve) {
        const double start = ThreadCpuMillis();
        for (int i = 0; i < READS; ++i) {
            CBlock block;
            const bool read = serve ? ReadBlockForServing(block, chain->served, params)
                                    : ReadBlockFromDisk(block, chain->served, params);
            if (!read || block.zode_block.IsNull()) throw std::runtime_error("the block was not read");
            benchmark::DoNotOptimize(block.vtx.data());
        }
        return ThreadCpuMillis() - start;
    };
    std::vector<double> ratios, served, read;
    try {
        for (auto _ : state) {
            AlternatingRounds(SERVE_ROUNDS, reads, [&](double a, double b) {
                served.push_back(a / READS);
                read.push_back(b / READS);
                ratios.push_back(a / b);
            });
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    state.counters["serve_ms"] = Median(served);
    state.counters["read_ms"] = Median(read);
    state.counters["ratio"] = Median(ratios);
    CBlock block;
    if (ReadBlockFromDisk(block, chain->served, params)) {
        state.counters["block_bytes"] = ::GetSerializeSize(block, CLIENT_VERSION);
    }
}
BENCHMARK(ServeExtensionBlock)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
