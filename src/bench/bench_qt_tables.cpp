// The wallet's history table against the wallet work it is built on,
// measured in the same iterations:
//   QtHistoryTableBuild -- a history table of TXS transactions made,
//     sorted by date behind the history filter and first painted in a table
//     view; against getWalletTxs alone, which the table fills itself from.
//     Counter "ratio" (target: at most 2).
//   QtHistoryReplay -- TXS held-back notifications of a rescan (progress 0,
//     one change per transaction the table does not show yet, progress 100)
//     replayed until every row is back; against getWalletTx of the same
//     hashes alone. Counter "ratio" (target: at most 2).
// Iteration times are the measured path alone (manual time); the two sides
// take turns so that a busy machine slows both alike.
//
// The wallet lives on an in-memory database over a chain state in a
// temporary directory (removed again). The interface runs on the offscreen
// platform with its settings in a temporary directory; the node facade is
// the tests' fake, whose tip is the chain's. Sanitizer builds run these only
// as a smoke test, over a small wallet.

#include <bench/bench_scale.h>
#include <bench/bench_chain.h>
#include <bench/bench_ecc.h>
#include <bench/bench_qt_support.h>

#include <crypto/sha256.h>
#include <interfaces/chain.h>
#include <interfaces/wallet.h>
#include <node/context.h>
#include <qt/clientmodel.h>
#include <qt/optionsmodel.h>
#include <qt/transactionfilterproxy.h>
#include <qt/transactiontablemodel.h>
#include <qt/walletmodel.h>
#include <sync.h>
#include <test/qt/fake_node.h>
#include <test/util/chain_fixture.h>
#include <validation.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <QApplication>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

#if defined(QRV_BENCH_SANITIZED)
constexpr int TXS = 100;
constexpr int ITERATIONS = 2;
#else
constexpr int TXS = 10000;
constexpr int ITERATIONS = 4;
#endif

using bench_qt::Clock;
using bench_qt::Seconds;

//! A wallet of TXS confirmed receipts to one of its addresses, with the
//! interface's models over it.
struct HistorySetup : bench_qt::WalletModelSetup {
    std::vector<uint256> hashes;

    HistorySetup() : WalletModelSetup("history")
    {
        CTxDestination dest;
        std::string error;
        if (!wallet->GetNewDestination(OutputType::BECH32, "", dest, error)) throw std::runtime_error(error);
        hashes = Receive({GetScriptForDestination(dest)}, 1000, TXS);
        MakeModels();
    }
};

void QtHistoryTableBuild(benchmark::State& state)
{
    const auto setup = bench_qt::MakeSetup<HistorySetup>(state);
    if (!setup) return;
    WalletModel& model = *setup->model;

    double measured = 0, baseline = 0;
    bool table_first = true;
    for (auto _ : state) {
        const auto table = [&] {
            const auto t0 = Clock::now();
            TransactionTableModel history(nullptr, &model);
            TransactionFilterProxy proxy;
            proxy.setSourceModel(&history);
            proxy.setSortRole(Qt::EditRole);
            proxy.sort(TransactionTableModel::Date, Qt::DescendingOrder);
            QTableView view;
            view.setModel(&proxy);
            view.resize(800, 600);
            const QPixmap painted = view.grab();
            const auto t1 = Clock::now();
            if (painted.isNull() || proxy.rowCount() != TXS) throw std::runtime_error("table not shown");
            return Seconds(t0, t1);
        };
        const auto records = [&] {
            const auto t0 = Clock::now();
            const std::vector<WalletTxRecord> recs = model.wallet().getWalletTxs();
            const auto t1 = Clock::now();
            if (recs.size() != size_t(TXS)) throw std::runtime_error("wrong record count");
            return Seconds(t0, t1);
        };
        double iteration = 0;
        try {
            if (table_first) {
                iteration = table();
                baseline += records();
            } else {
                baseline += records();
                iteration = table();
            }
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
        table_first = !table_first;
        state.SetIterationTime(iteration);
        measured += iteration;
    }
    state.counters["baseline_ms"] = 1000 * baseline / state.iterations();
    state.counters["ratio"] = measured / baseline;
    state.SetItemsProcessed(state.iterations() * TXS);
}
BENCHMARK(QtHistoryTableBuild)->Iterations(ITERATIONS)->UseManualTime()->Unit(benchmark::kMillisecond);

void QtHistoryReplay(benchmark::State& state)
{
    const auto setup = bench_qt::MakeSetup<HistorySetup>(state);
    if (!setup) return;
    WalletModel& model = *setup->model;
    CWallet& wallet = *setup->wallet;
    TransactionTableModel& history = *model.getTransactionTableModel();
    const std::vector<uint256>& hashes = setup->hashes;

    double measured = 0, baseline = 0;
    bool replay_first = true;
    for (auto _ : state) {
        const auto replay = [&] {
            // Not timed: the rows leave the table, as if the rescan found
            // the transactions anew.
            for (const uint256& hash : hashes) {
                history.updateTransaction(QString::fromStdString(hash.GetHex()), CT_UPDATED, false);
            }
            if (history.rowCount() != 0) throw std::runtime_error("rows left");

            const auto t0 = Clock::now();
            wallet.ShowProgress("Rescanning...", 0);
            for (const uint256& hash : hashes) wallet.NotifyTransactionChanged(&wallet, hash, CT_UPDATED);
            wallet.ShowProgress("", 100);
            if (!QTest::qWaitFor([&] { return history.rowCount() == TXS; }, 600000)) {
                throw std::runtime_error("replay incomplete");
            }
            const auto t1 = Clock::now();
            return Seconds(t0, t1);
        };
        const auto lookups = [&] {
            const auto t0 = Clock::now();
            size_t records = 0;
            for (const uint256& hash : hashes) records += model.wallet().getWalletTx(hash).size();
            const auto t1 = Clock::now();
            if (records != size_t(TXS)) throw std::runtime_error("wrong record count");
            return Seconds(t0, t1);
        };
        double iteration = 0;
        try {
            if (replay_first) {
                iteration = replay();
                baseline += lookups();
            } else {
                baseline += lookups();
                iteration = replay();
            }
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
        replay_first = !replay_first;
        state.SetIterationTime(iteration);
        measured += iteration;
    }
    // The wallet model's own posts (one balance check per change) go too.
    QCoreApplication::processEvents();
    state.counters["baseline_ms"] = 1000 * baseline / state.iterations();
    state.counters["ratio"] = measured / baseline;
    state.SetItemsProcessed(state.iterations() * TXS);
}
BENCHMARK(QtHistoryReplay)->Iterations(ITERATIONS)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
