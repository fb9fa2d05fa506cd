// Loading a wallet's transactions against the raw work underneath it, in
// the same run, on a file of 10,000 "tx" records of each back end
// (0 Berkeley DB, 1 SQLite; 1,000 in sanitizer builds, which run these only
// as a smoke test):
//   WalletLoadTransactions/<backend> -- the whole load: open the file, read
//     every record into a wallet (CWallet::LoadWallet), close it;
//   WalletDecodeTransactions/<backend> -- open, walk the records with the
//     cursor and deserialize each wallet transaction, close: the load must
//     stay within 1.5x of this;
//   WalletScanTransactionFile/<backend> -- open, bare cursor walk, close:
//     the load must stay within 5x of this.

#include <bench/bench_scale.h>
#include <chainparams.h>
#include <chainparamsbase.h>
#include <key.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <streams.h>
#include <wallet/db.h>
#include <wallet/transaction.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>

namespace {

#if defined(QRV_BENCH_SANITIZED)
constexpr int N_TXS = 1000;
#else
constexpr int N_TXS = 10000;
#endif

DatabaseOptions Options(DatabaseFormat format, bool create)
{
    DatabaseOptions options;
    options.require_format = format;
    options.require_create = create;
    options.require_existing = !create;
    return options;
}

std::unique_ptr<WalletDatabase> Open(const fs::path& path, const DatabaseOptions& options)
{
    DatabaseStatus status;
    bilingual_str error;
    auto db = MakeDatabase(path, options, status, error);
    if (!db) throw std::runtime_error(error.original);
    return db;
}

struct TxFile {
    fs::path dir;
    fs::path path;
    DatabaseFormat format;

    explicit TxFile(DatabaseFormat format_in) : format(format_in)
    {
        SelectParams(CBaseChainParams::REGTEST);
        std::string tmpl = (fs::temp_directory_path() / "qrv_bench_walletload_XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir = tmpl;
        path = dir / "w";
        auto db = Open(path, Options(format, true));
        WalletBatch batch(*db);
        batch.TxnBegin();
        for (int i = 0; i < N_TXS; ++i) {
            // A payment of two inputs and two outputs, as wallets mostly hold.
            CMutableTransaction mtx;
            for (uint32_t n = 0; n < 2; ++n) {
                uint256 prev;
                *reinterpret_cast<int*>(prev.begin()) = i;
                mtx.vin.emplace_back(COutPoint(prev, n), CScript(), uint32_t{CTxIn::SEQUENCE_FINAL});
                mtx.vin.back().scriptSig = CScript() << std::vector<unsigned char>(72, 1) << std::vector<unsigned char>(33, 2);
                mtx.vout.emplace_back(1000 * (i + 1) + n, CScript() << OP_DUP << OP_HASH160 << std::vector<unsigned char>(20, n) << OP_EQUALVERIFY << OP_CHECKSIG);
            }
            CWalletTx wtx(nullptr, MakeTransactionRef(std::move(mtx)));
            wtx.nOrderPos = i;
            wtx.nTimeReceived = 1600000000 + i;
            wtx.mapValue["comment"] = "a payment";
            batch.WriteTx(wtx);
        }
        batch.WriteOrderPosNext(N_TXS);
        batch.TxnCommit();
    }
    ~TxFile()
    {
        boost::system::error_code ec;
        fs::remove_all(dir, ec);
    }
};

TxFile& File(int backend)
{
    static std::map<int, std::unique_ptr<TxFile>> files;
    auto& f = files[backend];
    if (!f) f = std::make_unique<TxFile>(backend == 0 ? DatabaseFormat::BERKELEY : DatabaseFormat::SQLITE);
    return *f;
}

void WalletLoadTransactions(benchmark::State& state)
{
    TxFile& file = File(state.range(0));
    for (auto _ : state) {
        CWallet wallet(nullptr, "bench", Open(file.path, Options(file.format, false)));
        bool first_run;
        if (wallet.LoadWallet(first_run) != DBErrors::LOAD_OK) state.SkipWithError("load failed");
        if (WITH_LOCK(wallet.cs_wallet, return wallet.mapWallet.size()) != size_t{N_TXS}) state.SkipWithError("transactions missing");
    }
    state.SetItemsProcessed(state.iterations() * N_TXS);
}

template <bool decode>
void Walk(benchmark::State& state)
{
    TxFile& file = File(state.range(0));
    for (auto _ : state) {
        auto db = Open(file.path, Options(file.format, false));
        auto batch = db->MakeBatch(false);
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
                if (type != DBKeys::TX) continue;
                uint256 hash;
                key >> hash;
                CWalletTx wtx(nullptr, nullptr);
                value >> wtx;
                benchmark::DoNotOptimize(wtx.GetHash());
            } else {
                benchmark::DoNotOptimize(value.data());
            }
            ++n;
        }
        batch->CloseCursor();
        if (n < size_t{N_TXS}) state.SkipWithError("records missing");
    }
    state.SetItemsProcessed(state.iterations() * N_TXS);
}

void WalletDecodeTransactions(benchmark::State& state) { Walk<true>(state); }
void WalletScanTransactionFile(benchmark::State& state) { Walk<false>(state); }

} // namespace

BENCHMARK(WalletLoadTransactions)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(WalletDecodeTransactions)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(WalletScanTransactionFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
