// A wallet's send as the sendtoaddress command makes it, against the same
// send from a smaller or younger wallet, measured in the same rounds:
//   WalletSendCoins/<kind> -- a send from a wallet of BIG_COINS spendable
//     coins, each at an address of its own, against the same send from one
//     of SMALL_COINS. Counter "ratio" (target: at most 1.5).
//   WalletSendHistory/<kind> -- a send from a wallet with HISTORY
//     transactions of history besides its SEND_COINS coins, against the same
//     send from a fresh wallet of the same coins. Counter "ratio" (target: at
//     most 1.2).
// Kind 0 is a transparent send, kind 1 a send inside the extension block.
// The transparent history is a run of sends, each paying someone else and
// spending the change of the one before; the extension-block history is
// coins received and later spent, as the wallet records them from blocks.
//
// The send is the command's whole work: list and select the coins, plan the
// fee, sign (and prove), and record the transaction in the wallet's file,
// which is an SQLite file on disk as a node keeps it. Each send spends one
// coin of 1 QRV. Broadcasting is off: the memory pool's acceptance does not
// depend on the wallet, and the coins are made up. "ratio" is the median
// time of a round's send from the large wallet over the median from the
// small one; "cpu_ratio" is the same over the thread's CPU time, leaving out
// the waits for the disk; "cpu_us_per_item" is the extra CPU time per coin or
// per transaction of history.
//
// The chain state and the wallet files live in a temporary directory and are
// removed again (one may exist at a time). The wallets are built in memory
// and then written to their files in one go: a file takes a synced write per
// record. Sanitizer builds run these only as a smoke test, on small wallets.

#include <bench/bench_chain.h>
#include <bench/bench_rounds.h>
#include <bench/bench_scale.h>
#include <bench/bench_wallets.h>

#include <amount.h>
#include <fs.h>
#include <key_io.h>
#include <mw/models/crypto/Hash.h>
#include <mw/models/wallet/StealthAddress.h>
#include <outputtype.h>
#include <primitives/transaction.h>
#include <rpc/request.h>
#include <script/standard.h>
#include <sync.h>
#include <tinyformat.h>
#include <uint256.h>
#include <util/ref.h>
#include <util/system.h>
#include <util/translation.h>
#include <wallet/coincontrol.h>
#include <wallet/db.h>
#include <wallet/rpcwallet.h>
#include <wallet/spend.h>
#include <wallet/sqlite.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>
#include <zode/zode_wallet.h>

#include <univalue.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

#if defined(QRV_BENCH_SANITIZED)
constexpr int BIG_COINS = 60;
constexpr int SMALL_COINS = 20;
constexpr int HISTORY = 100;
constexpr int ROUNDS = 2;
#else
constexpr int BIG_COINS = 3000;
constexpr int SMALL_COINS = 100;
constexpr int HISTORY = 5000;
constexpr int ROUNDS = 15;
#endif
// Coins besides the history; each round spends one from each wallet.
constexpr int SEND_COINS = 30;
static_assert(SEND_COINS > ROUNDS && SMALL_COINS > ROUNDS, "a round spends a coin of each wallet");

enum Kind : int64_t { TRANSPARENT = 0,
                      EXTENSION = 1 };

using Clock = std::chrono::steady_clock;

//! A wallet registered for the wallet commands, on a file in the chain
//! state's data directory; taken off the registry when dropped.
struct FileWallet {
    std::shared_ptr<CWallet> wallet;

    ~FileWallet()
    {
        if (wallet) RemoveWallet(wallet, std::nullopt);
    }
};

//! `built` (on an in-memory database) written to the file of a wallet named
//! `name` and loaded again from it, with broadcasting off, registered.
std::unique_ptr<FileWallet> WriteAndLoad(bench_wallets::ChainSetup& setup, const CWallet& built,
                                         const std::string& name)
{
    const fs::path dir = GetDataDir() / name;
    if (!TryCreateDirectories(dir)) throw std::runtime_error("no directory for the wallet " + name);
    std::string backup_error;
    if (!built.GetDatabase().Backup((dir / "wallet.dat").string(), backup_error)) {
        throw std::runtime_error("the wallet was not written: " + backup_error);
    }
    DatabaseOptions options;
    options.require_existing = true;
    options.require_format = DatabaseFormat::SQLITE;
    DatabaseStatus status;
    bilingual_str error;
    std::unique_ptr<WalletDatabase> database = MakeDatabase(dir, options, status, error);
    if (!database) throw std::runtime_error("the wallet file did not open: " + error.original);

    auto loaded = std::make_unique<FileWallet>();
    loaded->wallet = std::shared_ptr<CWallet>(new CWallet(setup.chain.get(), name, std::move(database)),
                                              [](CWallet* wallet) { delete wallet; });
    bool first_run = false;
    if (loaded->wallet->LoadWallet(first_run) != DBErrors::LOAD_OK) throw std::runtime_error("the wallet did not load");
    bench_wallets::AtTip(setup, *loaded->wallet);
    loaded->wallet->SetBroadcastTransactions(false);
    if (!AddWallet(loaded->wallet)) throw std::runtime_error("the wallet was not registered");
    return loaded;
}

//! A wallet built in memory; written to its file by WriteAndLoad.
std::unique_ptr<CWallet> Build(bench_wallets::ChainSetup& setup)
{
    return bench_wallets::MakeWallet(setup, std::make_unique<SQLiteDatabase>("", "", /*mock=*/true));
}

//! `count` coins of 1 QRV of the kind, each at an address of its own.
void ReceiveCoins(CWallet& wallet, Kind kind, int count)
{
    if (kind == TRANSPARENT) {
        bench_wallets::ReceiveTransparentCoins(wallet, count, COIN, static_cast<size_t>(count));
    } else {
        bench_wallets::ReceiveExtensionCoins(wallet, count, COIN, static_cast<size_t>(count));
    }
}

//! `count` transactions of transparent history: sends that each pay someone
//! else and change to the wallet, spending the change of the send before;
//! the last one leaves no change, so nothing of the history is spendable.
void TransparentHistory(CWallet& wallet, int count)
{
    const CScript change =
        GetScriptForDestination(bench_wallets::NewDestinations(wallet, OutputType::BECH32, 1).front());
    LOCK(wallet.cs_wallet);
    COutPoint previous(bench_chain::HashOf(0x5e4d), 0);
    CAmount value = 1000 * COIN;
    for (int i = 0; i < count; ++i) {
        CMutableTransaction tx;
        tx.vin.emplace_back(previous);
        tx.vout.emplace_back(COIN / 100, bench_chain::ScriptOf(0x5e4d0000 + static_cast<uint64_t>(i)));
        value -= COIN / 100 + 1000;
        if (i + 1 < count) tx.vout.emplace_back(value, change);
        const CTransactionRef ref = MakeTransactionRef(std::move(tx));
        previous = COutPoint(ref->GetHash(), 1);
        if (!wallet.AddToWallet(ref, std::nullopt, bench_wallets::AtLastBlock(wallet, 1 + i), nullptr, false)) {
            throw std::runtime_error("a send of the history was not added");
        }
    }
}

//! `count` transactions of extension-block history: `count` / 2 coins
//! received, each spent again by a transaction the wallet learned from a
//! block.
void ExtensionHistory(CWallet& wallet, int count)
{
    const std::vector<mw::Hash> received = bench_wallets::ReceiveExtensionCoins(wallet, count / 2, COIN, 10);
    LOCK(wallet.cs_wallet);
    for (const mw::Hash& id : received) {
        if (!wallet.AddToWallet(MakeTransactionRef(), ZODE::WalletTxInfo(id, /*beside_receipt=*/true),
                                bench_wallets::AtLastBlock(wallet, 2))) {
            throw std::runtime_error("a spend of the history was not added");
        }
    }
}

//! The wallet's spendable coins, as a send lists them.
size_t Spendable(CWallet& wallet)
{
    LOCK(wallet.cs_wallet);
    std::vector<COutputCoin> coins;
    wallet.AvailableCoins(coins);
    return coins.size();
}

struct Times {
    double wall_ms;
    double cpu_ms;
};

//! One sendtoaddress of 0.5 QRV from `wallet` to `address`; checks that it
//! spent one coin.
Times Send(const FileWallet& wallet, const std::string& address, Kind kind)
{
    util::Ref context;
    JSONRPCRequest request(context);
    request.URI = "/wallet/" + wallet.wallet->GetName();
    request.params = UniValue(UniValue::VARR);
    request.params.push_back(address);
    request.params.push_back("0.5");
    const double cpu0 = bench_rounds::ThreadCpuMillis();
    const auto t0 = Clock::now();
    const UniValue txid = sendtoaddress().HandleRequest(request);
    const auto t1 = Clock::now();
    const double cpu1 = bench_rounds::ThreadCpuMillis();

    LOCK(wallet.wallet->cs_wallet);
    const CWalletTx* wtx = wallet.wallet->GetWalletTx(uint256S(txid.get_str()));
    if (!wtx) throw std::runtime_error("the send is not in the wallet");
    const size_t inputs =
        kind == TRANSPARENT ? wtx->tx->vin.size() : wtx->tx->zode_tx.m_transaction->GetInputs().size();
    if (inputs != 1) throw std::runtime_error(strprintf("a send of %u inputs", inputs));
    return {std::chrono::duration<double, std::milli>(t1 - t0).count(), cpu1 - cpu0};
}

//! Rounds of one send from each wallet, the two taking turns going first;
//! `items` is how many coins or transactions the large wallet holds beyond
//! the small one.
void Compare(benchmark::State& state, const FileWallet& large, const FileWallet& small, Kind kind, int items)
{
    const CTxDestination someone_else =
        kind == TRANSPARENT ? CTxDestination(WitnessV0KeyHash(uint160(std::vector<unsigned char>(20, 0x42))))
                            : CTxDestination(StealthAddress::Random());
    const std::string address = EncodeDestination(someone_else);
    std::vector<double> large_wall, small_wall, large_cpu, small_cpu;
    try {
        bool large_first = true;
        for (auto _ : state) {
            Times large_times, small_times;
            if (large_first) {
                large_times = Send(large, address, kind);
                small_times = Send(small, address, kind);
            } else {
                small_times = Send(small, address, kind);
                large_times = Send(large, address, kind);
            }
            large_first = !large_first;
            large_wall.push_back(large_times.wall_ms);
            small_wall.push_back(small_times.wall_ms);
            large_cpu.push_back(large_times.cpu_ms);
            small_cpu.push_back(small_times.cpu_ms);
            state.SetIterationTime(large_times.wall_ms / 1000);
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    } catch (const UniValue& error) {
        state.SkipWithError(error.write().c_str());
        return;
    }
    const double large_ms = bench_rounds::Median(large_wall);
    const double small_ms = bench_rounds::Median(small_wall);
    state.counters["baseline_ms"] = small_ms;
    state.counters["ratio"] = large_ms / small_ms;
    state.counters["cpu_ratio"] = bench_rounds::Median(large_cpu) / bench_rounds::Median(small_cpu);
    state.counters["cpu_us_per_item"] =
        1000 * (bench_rounds::Median(large_cpu) - bench_rounds::Median(small_cpu)) / items;
}

//! Builds a large and a small wallet of the benchmark's kind (`history`, when
//! given, fills the large one first), writes both to their files, and
//! compares their sends; `items` is what the large one holds beyond the
//! small one.
void BuildAndCompare(benchmark::State& state, int large_coins, int small_coins, int items,
                     const std::function<void(CWallet&, Kind)>& history)
{
    const Kind kind = static_cast<Kind>(state.range(0));
    const auto setup = bench_chain::MakeSetup<bench_wallets::ChainSetup>(state);
    if (!setup) return;
    std::unique_ptr<FileWallet> large, small;
    try {
        const std::unique_ptr<CWallet> built_large = Build(*setup);
        const std::unique_ptr<CWallet> built_small = Build(*setup);
        if (history) history(*built_large, kind);
        ReceiveCoins(*built_large, kind, large_coins);
        ReceiveCoins(*built_small, kind, small_coins);
        large = WriteAndLoad(*setup, *built_large, "large");
        small = WriteAndLoad(*setup, *built_small, "small");
        if (Spendable(*large->wallet) != size_t(large_coins) || Spendable(*small->wallet) != size_t(small_coins)) {
            throw std::runtime_error("the loaded wallets do not list the coins they were given");
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    Compare(state, *large, *small, kind, items);
}

void WalletSendCoins(benchmark::State& state)
{
    BuildAndCompare(state, BIG_COINS, SMALL_COINS, BIG_COINS - SMALL_COINS, nullptr);
}
BENCHMARK(WalletSendCoins)
    ->Arg(TRANSPARENT)
    ->Arg(EXTENSION)
    ->Iterations(ROUNDS)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void WalletSendHistory(benchmark::State& state)
{
    BuildAndCompare(state, SEND_COINS, SEND_COINS, HISTORY, [](CWallet& wallet, Kind kind) {
        if (kind == TRANSPARENT) {
            TransparentHistory(wallet, HISTORY);
        } else {
            ExtensionHistory(wallet, HISTORY);
        }
    });
}
BENCHMARK(WalletSendHistory)
    ->Arg(TRANSPARENT)
    ->Arg(EXTENSION)
    ->Iterations(ROUNDS)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
