// Wallet storage against the raw work underneath it, in the same run:
//   WalletReadTxRecords/<backend> -- 10,000 "tx" records walked with the
//     batch cursor and decoded as the loader decodes them (type string,
//     transaction hash, value bytes), against
//   WalletCursorScan/<backend> -- the same file walked with the bare cursor.
// Backends: 0 Berkeley DB, 1 SQLite; files in a temporary directory.
// The decoding of the wallet transaction itself comes with the loader.

#include <chainparams.h>
#include <chainparamsbase.h>
#include <serialize.h>
#include <streams.h>
#include <uint256.h>
#include <wallet/db.h>
#include <wallet/walletdb.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>

namespace {

constexpr int N_RECORDS = 10000;

struct WalletFile {
    fs::path dir;
    std::unique_ptr<WalletDatabase> db;

    explicit WalletFile(DatabaseFormat format)
    {
        SelectParams(CBaseChainParams::REGTEST);
        std::string tmpl = (fs::temp_directory_path() / "qrv_bench_wallet_XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir = tmpl;
        DatabaseOptions options;
        options.require_format = format;
        DatabaseStatus status;
        bilingual_str error;
        db = MakeDatabase(dir / "w", options, status, error);
        if (!db) throw std::runtime_error(error.original);
        WalletBatch batch(*db);
        batch.TxnBegin();
        for (int i = 0; i < N_RECORDS; ++i) {
            uint256 hash;
            *reinterpret_cast<int*>(hash.begin()) = i;
            // A typical transaction record's size.
            batch.GetBatch().Write(std::make_pair(DBKeys::TX, hash), std::vector<unsigned char>(300, (unsigned char)i));
        }
        batch.TxnCommit();
    }
    ~WalletFile()
    {
        db.reset();
        boost::system::error_code ec;
        fs::remove_all(dir, ec);
    }
};

WalletFile& File(int backend)
{
    static std::map<int, std::unique_ptr<WalletFile>> files;
    auto& f = files[backend];
    if (!f) f = std::make_unique<WalletFile>(backend == 0 ? DatabaseFormat::BERKELEY : DatabaseFormat::SQLITE);
    return *f;
}

template <bool decode>
void Walk(benchmark::State& state)
{
    WalletFile& file = File(state.range(0));
    for (auto _ : state) {
        auto batch = file.db->MakeBatch(false);
        if (!batch->StartCursor()) state.SkipWithError("no cursor");
        size_t n = 0;
        while (true) {
            CDataStream key(SER_DISK, CLIENT_VERSION), value(SER_DISK, CLIENT_VERSION);
            bool complete = false;
            const bool ok = batch->ReadAtCursor(key, value, complete);
            if (complete || !ok) break;
            if constexpr (decode) {
                std::string type;
                key >> type;
                if (type == DBKeys::TX) {
                    uint256 hash;
                    key >> hash;
                    std::vector<unsigned char> tx;
                    value >> tx;
                    benchmark::DoNotOptimize(tx.data());
                    ++n;
                }
            } else {
                benchmark::DoNotOptimize(value.data());
                ++n;
            }
        }
        batch->CloseCursor();
        if (n < N_RECORDS) state.SkipWithError("records missing");
    }
    state.SetItemsProcessed(state.iterations() * N_RECORDS);
}

void WalletReadTxRecords(benchmark::State& state) { Walk<true>(state); }
void WalletCursorScan(benchmark::State& state) { Walk<false>(state); }

} // namespace

BENCHMARK(WalletReadTxRecords)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(WalletCursorScan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
