// What the benchmarks of the graphical library share.
#ifndef QRV_BENCH_BENCH_QT_SUPPORT_H_
#define QRV_BENCH_BENCH_QT_SUPPORT_H_

#include <amount.h>
#include <bench/bench_chain.h>
#include <bench/bench_ecc.h>
#include <crypto/sha256.h>
#include <node/context.h>
#include <script/script.h>
#include <test/qt/fake_node.h>
#include <test/util/chain_fixture.h>
#include <uint256.h>

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <vector>

class CWallet;
class ClientModel;
class OptionsModel;
class QApplication;
class WalletModel;
namespace interfaces {
class Chain;
} // namespace interfaces

namespace bench_qt {

//! The one application object of the process, on the offscreen platform,
//! made at the first call. Debug lines go nowhere and warnings to the error
//! output, as the program's own message handler does while the interface's
//! debug category is off.
QApplication& App();

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

//! A legacy wallet on an in-memory database over a chain state in a
//! temporary directory, and the interface's models over it: the node facade
//! is the tests' fake, whose tip is the wallet's, and the settings live in a
//! temporary directory. The chain tip goes back to the genesis block when it
//! is taken down. Fill the wallet (`Receive`) before `MakeModels`: the models
//! read it when they are made.
struct WalletModelSetup {
    test::ChainFixture fixture;
    NodeContext node;
    std::unique_ptr<interfaces::Chain> chain;
    std::shared_ptr<CWallet> wallet;
    QTemporaryDir settings_dir;
    qt_test::FakeNode fake_node;
    std::unique_ptr<OptionsModel> options;
    std::unique_ptr<ClientModel> client;
    std::unique_ptr<WalletModel> model;

    explicit WalletModelSetup(const std::string& wallet_name);
    ~WalletModelSetup();

    //! `count` confirmed receipts at the wallet's tip, the i-th paying
    //! `base + i` to `scripts[i % scripts.size()]` in its output 0; their
    //! hashes in order.
    std::vector<uint256> Receive(const std::vector<CScript>& scripts, CAmount base, int count);
    void MakeModels();
};

using bench_chain::MakeSetup;

} // namespace bench_qt

#endif // QRV_BENCH_BENCH_QT_SUPPORT_H_
