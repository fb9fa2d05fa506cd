// The coin control dialog against the wallet work it is built on, measured
// in the same iterations:
//   QtCoinControlList/0 (list mode), /1 (tree mode) -- the dialog opened on
//     a wallet of COINS coins (the list built, sorted and summarised);
//     against listCoins alone. Counter "ratio" (target: at most 3).
//   QtCoinControlSummary -- the summary of SELECTED selected coins; against
//     getCoins of the same coins alone. Counter "ratio" (target: at most 2).
// Iteration times are the measured path alone (manual time); the two sides
// take turns so that a busy machine slows both alike.
//
// The wallet lives on an in-memory database over a chain state in a
// temporary directory (removed again); the interface runs on the offscreen
// platform with its settings in a temporary directory. Sanitizer builds run
// these only as a smoke test, over a small wallet.

#include <bench/bench_scale.h>
#include <bench/bench_chain.h>
#include <bench/bench_ecc.h>
#include <bench/bench_qt_support.h>

#include <crypto/sha256.h>
#include <interfaces/chain.h>
#include <interfaces/wallet.h>
#include <node/context.h>
#include <qt/clientmodel.h>
#include <qt/coincontroldialog.h>
#include <qt/optionsmodel.h>
#include <qt/platformstyle.h>
#include <qt/walletmodel.h>
#include <sync.h>
#include <test/qt/fake_node.h>
#include <test/util/chain_fixture.h>
#include <validation.h>
#include <wallet/coincontrol.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <QApplication>
#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Coins are spread over ADDRESSES receiving addresses (tree mode groups),
// at least one coin each.
#if defined(QRV_BENCH_SANITIZED)
constexpr int COINS = 50;
constexpr int SELECTED = 20;
constexpr int ADDRESSES = 10;
constexpr int ITERATIONS = 2;
#else
constexpr int COINS = 5000;
constexpr int SELECTED = 1000;
constexpr int ADDRESSES = 50;
constexpr int ITERATIONS = 4;
#endif

using bench_qt::Clock;
using bench_qt::Seconds;

//! A wallet of COINS confirmed coins spread over ADDRESSES of its addresses,
//! with the interface's models over it.
struct CoinSetup : bench_qt::WalletModelSetup {
    std::unique_ptr<const PlatformStyle> style;
    std::vector<OutputIndex> outputs;

    CoinSetup() : WalletModelSetup("coins")
    {
        std::vector<CScript> scripts;
        for (int i = 0; i < ADDRESSES; ++i) {
            CTxDestination dest;
            std::string error;
            if (!wallet->GetNewDestination(i % 2 ? OutputType::BECH32 : OutputType::LEGACY, "", dest, error)) {
                throw std::runtime_error(error);
            }
            scripts.push_back(GetScriptForDestination(dest));
        }
        for (const uint256& hash : Receive(scripts, 100000, COINS)) outputs.emplace_back(COutPoint(hash, 0));
        MakeModels();
        style.reset(PlatformStyle::instantiate(QStringLiteral("other")));
    }
};

//! Runs `measured` and `baseline` in turns, the measured one as the
//! iteration's time, and reports their ratio.
template <typename Measured, typename Baseline>
void Compare(benchmark::State& state, Measured measured_fn, Baseline baseline_fn, int items)
{
    double measured = 0, baseline = 0;
    bool measured_first = true;
    for (auto _ : state) {
        double iteration = 0;
        try {
            if (measured_first) {
                iteration = measured_fn();
                baseline += baseline_fn();
            } else {
                baseline += baseline_fn();
                iteration = measured_fn();
            }
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
        measured_first = !measured_first;
        state.SetIterationTime(iteration);
        measured += iteration;
    }
    state.counters["baseline_ms"] = 1000 * baseline / state.iterations();
    state.counters["ratio"] = measured / baseline;
    state.SetItemsProcessed(state.iterations() * items);
}

void QtCoinControlList(benchmark::State& state)
{
    const auto setup = bench_qt::MakeSetup<CoinSetup>(state);
    if (!setup) return;
    WalletModel& model = *setup->model;
    const bool tree_mode = state.range(0) == 1;
    QSettings().setValue(QStringLiteral("nCoinControlMode"), !tree_mode);
    CCoinControl control;
    Compare(
        state,
        [&] {
            const auto t0 = Clock::now();
            CoinControlDialog dialog(control, &model, setup->style.get());
            const auto t1 = Clock::now();
            const auto* tree = dialog.findChild<QTreeWidget*>(QStringLiteral("treeWidget"));
            if (tree->topLevelItemCount() != (tree_mode ? ADDRESSES : COINS)) throw std::runtime_error("rows missing");
            return Seconds(t0, t1);
        },
        [&] {
            const auto t0 = Clock::now();
            const interfaces::Wallet::CoinsList coins = model.wallet().listCoins();
            const auto t1 = Clock::now();
            if (coins.size() != size_t(ADDRESSES)) throw std::runtime_error("wrong group count");
            return Seconds(t0, t1);
        },
        COINS);
}
BENCHMARK(QtCoinControlList)->Arg(0)->Arg(1)->Iterations(ITERATIONS)->UseManualTime()->Unit(benchmark::kMillisecond);

void QtCoinControlSummary(benchmark::State& state)
{
    const auto setup = bench_qt::MakeSetup<CoinSetup>(state);
    if (!setup) return;
    WalletModel& model = *setup->model;
    CCoinControl control;
    std::vector<OutputIndex> selected(setup->outputs.begin(), setup->outputs.begin() + SELECTED);
    for (const OutputIndex& output : selected) control.Select(output);
    CoinControlDialog::payAmounts = {COIN / 1000};
    QDialog labels;
    for (const char* name : {"labelCoinControlQuantity", "labelCoinControlAmount", "labelCoinControlFee",
                             "labelCoinControlAfterFee", "labelCoinControlBytes", "labelCoinControlLowOutput",
                             "labelCoinControlChange"}) {
        (new QLabel(&labels))->setObjectName(QLatin1String(name));
    }
    const auto* quantity = labels.findChild<QLabel*>(QStringLiteral("labelCoinControlQuantity"));
    Compare(
        state,
        [&] {
            const auto t0 = Clock::now();
            CoinControlDialog::updateLabels(control, &model, &labels);
            const auto t1 = Clock::now();
            if (quantity->text() != QString::number(SELECTED)) throw std::runtime_error("wrong quantity");
            return Seconds(t0, t1);
        },
        [&] {
            std::vector<OutputIndex> listed;
            control.ListSelected(listed);
            const auto t0 = Clock::now();
            const std::vector<interfaces::WalletTxOut> coins = model.wallet().getCoins(listed);
            const auto t1 = Clock::now();
            if (coins.size() != size_t(SELECTED)) throw std::runtime_error("wrong coin count");
            return Seconds(t0, t1);
        },
        SELECTED);
    CoinControlDialog::payAmounts.clear();
}
BENCHMARK(QtCoinControlSummary)->Iterations(ITERATIONS)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
