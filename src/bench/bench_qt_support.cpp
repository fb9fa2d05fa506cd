// What the benchmarks of the graphical library share: the application
// object and the leak checker's suppressions for Qt's process-lifetime caches.
#include <bench/bench_qt_support.h>
#include <bench/bench_scale.h>

#include <interfaces/chain.h>
#include <interfaces/wallet.h>
#include <primitives/transaction.h>
#include <qt/clientmodel.h>
#include <qt/optionsmodel.h>
#include <qt/qt_leak_suppressions.h>
#include <qt/walletmodel.h>
#include <sync.h>
#include <util/system.h>
#include <validation.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <QApplication>
#include <QSettings>
#include <QtGlobal>

#include <cstdio>
#include <mutex>
#include <stdexcept>

namespace bench_qt {
namespace {

// Installing a handler replaces Qt's own output, so whatever isn't printed here is lost. A fatal
// message still aborts, because Qt does that after the handler returns.
void DropDebugLines(QtMsgType type, const QMessageLogContext&, const QString& msg)
{
    if (type != QtDebugMsg) std::fprintf(stderr, "%s\n", msg.toLocal8Bit().constData());
}

} // namespace

QApplication& App()
{
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so these have
    // to be static rather than locals.
    static int argc = 1;
    static char name[] = "bench_quorvalenton";
    static char* argv[] = {name, nullptr};
    // The platform plugin is picked while the application is constructed, so this has to come
    // first. A value already set in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The static initializer runs once, and the handler goes in first so that it also catches
    // messages from the constructor. The object is never deleted.
    static QApplication* app = [] {
        qInstallMessageHandler(DropDebugLines);
        return new QApplication(argc, argv);
    }();
    return *app;
}

namespace {

test::ChainFixture::Options FixtureOptions()
{
    test::ChainFixture::Options options;
    options.check_block_index = false;
    return options;
}

} // namespace

WalletModelSetup::WalletModelSetup(const std::string& wallet_name) : fixture(FixtureOptions())
{
#if defined(QRV_BENCH_SANITIZED)
    // A key pool of a few keys: the default thousand of each kind take
    // seconds to derive here. The chain fixture clears the setting again.
    gArgs.ForceSetArg("-keypool", "10");
#endif
    chain = interfaces::MakeChain(node);
    wallet = std::make_shared<CWallet>(chain.get(), wallet_name, CreateMockWalletDatabase());
    // The wallet's lock is taken before cs_main, and both are then held to the end of the
    // constructor.
    LOCK(wallet->cs_wallet);
    wallet->SetMinVersion(FEATURE_LATEST);
    wallet->SetupLegacyScriptPubKeyMan();
    if (!wallet->GetLegacyScriptPubKeyMan()->SetupGeneration()) throw std::runtime_error("no key pool");
    LOCK(cs_main);
    wallet->m_last_block_processed = ChainActive().Tip()->GetBlockHash();
    wallet->m_last_block_processed_height = ChainActive().Height();
}

WalletModelSetup::~WalletModelSetup()
{
    // Dependents go first: the client model was given the options pointer, and the wallet holds a
    // raw pointer to the chain interface.
    model.reset();
    client.reset();
    options.reset();
    wallet.reset();
    chain.reset();
    LOCK(cs_main);
    ChainActive().SetTip(ChainActive().Genesis());
}

std::vector<uint256> WalletModelSetup::Receive(const std::vector<CScript>& scripts, CAmount base, int count)
{
    std::vector<uint256> hashes;
    LOCK(wallet->cs_wallet);
    const uint256 tip = wallet->GetLastBlockHash();
    const int height = wallet->GetLastBlockHeight();
    // The differing input hashes keep the transactions distinct. With two scripts and a base of
    // 1000, i = 3 pays 1003 to scripts[1] at block position 4; position 0 is the coinbase's.
    // `scripts` must not be empty, or the modulo divides by zero.
    for (int i = 0; i < count; ++i) {
        CMutableTransaction tx;
        tx.vin.emplace_back(COutPoint(bench_chain::HashOf(i + 1), 0));
        tx.vout.emplace_back(base + i, scripts[i % scripts.size()]);
        const CWalletTx::Confirmation confirm(CWalletTx::CONFIRMED, height, tip, i + 1);
        const CWalletTx* wtx =
            wallet->AddToWallet(MakeTransactionRef(std::move(tx)), std::nullopt, confirm, nullptr, false);
        if (!wtx) throw std::runtime_error("receipt not added");
        hashes.push_back(wtx->GetHash());
    }
    std::lock_guard<std::mutex> lock(fake_node.mutex);
    fake_node.best_block_hash = tip;
    return hashes;
}

void WalletModelSetup::MakeModels()
{
    App();
    // The paths affect only QSettings objects created later, so they are set before the options
    // model exists.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_dir.path());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_dir.path());
    options = std::make_unique<OptionsModel>();
    client = std::make_unique<ClientModel>(fake_node, options.get());
    model = std::make_unique<WalletModel>(interfaces::MakeWallet(wallet), *client, nullptr);
}

} // namespace bench_qt
