// The wallet controller and its activities on real wallets of a regtest
// node: adoption of loaded wallets, unloading deferred past modal dialogs,
// closing, the scoped unlock of an encrypted wallet, opening and creating
// wallets on the controller's thread, and concurrent loads, creations and
// unloads while the controller is built and closes every wallet.

#include <qt/walletcontroller.h>

#include <interfaces/chain.h>
#include <interfaces/handler.h>
#include <interfaces/wallet.h>
#include <node/context.h>
#include <qt/askpassphrasedialog.h>
#include <qt/clientmodel.h>
#include <qt/createwalletdialog.h>
#include <qt/optionsmodel.h>
#include <qt/walletmodel.h>
#include <test/qt/forwarding_wallet.h>
#include <test/qt/payment_test_util.h>
#include <test/qt/walletmodel_test_util.h>
#include <test/util/chain_fixture.h>
#include <test/util/timeout.h>
#include <util/settings.h>
#include <util/system.h>
#include <util/translation.h>
#include <wallet/wallet.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QStandardPaths>
#include <QThread>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using payment_test::ModalAnswerer;
using walletmodel_test::UnloadAllWallets;
using walletmodel_test::WaitFor;
using walletmodel_test::WalletNode;

namespace {

class WalletControllerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        QStandardPaths::setTestModeEnabled(true);
        // Small key pools: the tests create many wallets.
        test::ChainFixture::Options options;
        options.args = {"-keypool=10"};
        s_chain_fixture = new test::ChainFixture(options);
        s_node_context = new NodeContext();
        s_chain = interfaces::MakeChain(*s_node_context).release();
        s_chain_fixture->MineBlocks(3);
        s_client = interfaces::MakeWalletClient(*s_chain, gArgs).release();
        s_node = new WalletNode;
        s_node->client = s_client;
        s_options = new OptionsModel(nullptr, false);
        s_client_model = new ClientModel(*s_node, s_options);
    }
    static void TearDownTestSuite()
    {
        delete s_client_model;
        delete s_options;
        delete s_node;
        delete s_client;
        s_chain->updateRwSetting("wallet", {});
        delete s_chain;
        delete s_node_context;
        delete s_chain_fixture;
    }

    void TearDown() override
    {
        m_controller.reset();
        // Every wallet a test left loaded goes, so that names are free again.
        UnloadAllWallets();
    }

    static std::unique_ptr<interfaces::Wallet> Create(const std::string& name,
                                                      const SecureString& passphrase = SecureString(),
                                                      uint64_t flags = 0)
    {
        bilingual_str error;
        std::vector<bilingual_str> warnings;
        std::unique_ptr<interfaces::Wallet> wallet = s_client->createWallet(name, passphrase, flags, error, warnings);
        EXPECT_TRUE(wallet) << name << ": " << error.original;
        return wallet;
    }

    //! Unloads the wallet as the "unloadwallet" command does, on a thread of
    //! its own: it returns once every holder let go.
    static std::future<void> UnloadOnAnotherThread(const std::string& name)
    {
        return std::async(std::launch::async, [name] {
            std::shared_ptr<CWallet> wallet = GetWallet(name);
            if (!wallet) return;
            RemoveWallet(wallet, std::nullopt);
            UnloadWallet(std::move(wallet));
        });
    }

    static bool Ready(std::future<void>& f) { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

    static std::vector<std::string> StartupList()
    {
        std::vector<std::string> names;
        const util::SettingsValue setting = s_chain->getRwSetting("wallet");
        if (setting.isArray()) {
            for (const util::SettingsValue& name : setting.getValues()) names.push_back(name.get_str());
        }
        return names;
    }

    void MakeController()
    {
        m_controller = std::make_unique<WalletController>(*s_client_model, nullptr, nullptr);
        QObject::connect(m_controller.get(), &WalletController::walletAdded,
                         [this](WalletModel* m) { m_added.push_back(m); });
        QObject::connect(m_controller.get(), &WalletController::walletRemoved,
                         [this](WalletModel* m) { m_removed.push_back(m); });
    }

    std::vector<std::string> OpenNames()
    {
        std::vector<std::string> names;
        for (WalletModel* m : m_controller->getOpenWallets()) names.push_back(m->getWalletName().toStdString());
        return names;
    }

    static test::ChainFixture* s_chain_fixture;
    static NodeContext* s_node_context;
    static interfaces::Chain* s_chain;
    static interfaces::WalletClient* s_client;
    static WalletNode* s_node;
    static OptionsModel* s_options;
    static ClientModel* s_client_model;

    std::unique_ptr<WalletController> m_controller;
    std::vector<WalletModel*> m_added, m_removed;
};

test::ChainFixture* WalletControllerTest::s_chain_fixture = nullptr;
NodeContext* WalletControllerTest::s_node_context = nullptr;
interfaces::Chain* WalletControllerTest::s_chain = nullptr;
interfaces::WalletClient* WalletControllerTest::s_client = nullptr;
WalletNode* WalletControllerTest::s_node = nullptr;
OptionsModel* WalletControllerTest::s_options = nullptr;
ClientModel* WalletControllerTest::s_client_model = nullptr;

// Wallets loaded before the controller are adopted; one loaded later on
// another thread (as over RPC) arrives as a new model on the interface
// thread; the facade that loading returns finds the same model.
TEST_F(WalletControllerTest, AdoptsLoadedAndLaterWallets)
{
    Create("adopt-a").reset();
    MakeController();
    EXPECT_EQ(OpenNames(), std::vector<std::string>{"adopt-a"});

    std::unique_ptr<interfaces::Wallet> returned;
    std::thread loader([&] { returned = Create("adopt-b"); });
    loader.join();
    ASSERT_TRUE(returned);
    ASSERT_TRUE(WaitFor([&] { return m_added.size() == 1; }));
    WalletModel* const model = m_added[0];
    EXPECT_EQ(model->thread(), QThread::currentThread());
    EXPECT_EQ(model->parent(), m_controller.get());
    EXPECT_EQ(model->getWalletName(), QStringLiteral("adopt-b"));

    EXPECT_EQ(m_controller->getOrCreateWallet(std::move(returned)), model);
    EXPECT_EQ(OpenNames(), (std::vector<std::string>{"adopt-a", "adopt-b"}));
    EXPECT_EQ(m_added.size(), 1u);
    EXPECT_TRUE(model->isMultiwallet());

    const std::map<std::string, bool> dir = m_controller->listWalletDir();
    EXPECT_EQ(dir.at("adopt-a"), true);
    EXPECT_EQ(dir.at("adopt-b"), true);
}

// A wallet that unloads while a modal dialog is open keeps its model until
// the dialog is gone and the focus moves; the unload completes after that.
TEST_F(WalletControllerTest, UnloadWaitsForModalDialogs)
{
    Create("modal").reset();
    MakeController();
    ASSERT_EQ(m_controller->getOpenWallets().size(), 1u);
    WalletModel* const model = m_controller->getOpenWallets()[0];
    bool unload_heard = false;
    QObject::connect(model, &WalletModel::unload, [&] { unload_heard = true; });

    QDialog dialog;
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    ASSERT_EQ(QApplication::activeModalWidget(), &dialog);

    std::future<void> unloaded = UnloadOnAnotherThread("modal");
    ASSERT_TRUE(WaitFor([&] { return unload_heard; }));
    // Let the queued reaction run: it must defer.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(m_removed.empty());
    EXPECT_FALSE(Ready(unloaded));

    dialog.close();
    ASSERT_EQ(QApplication::activeModalWidget(), nullptr);
    Q_EMIT qApp->focusWindowChanged(nullptr);
    EXPECT_TRUE(WaitFor([&] { return m_removed.size() == 1 && Ready(unloaded); }));
    EXPECT_EQ(m_removed[0], model);
    EXPECT_TRUE(m_controller->getOpenWallets().empty());
}

// Closing asks first; Yes forgets the wallet in the node (and at start-up)
// and removes its model; the directory then lists it as not open.
TEST_F(WalletControllerTest, CloseWalletAsksThenForgets)
{
    Create("closing").reset();
    MakeController();
    WalletModel* const model = m_controller->getOpenWallets().at(0);

    {
        ModalAnswerer answerer({QMessageBox::Cancel});
        m_controller->closeWallet(model, nullptr);
        ASSERT_EQ(answerer.boxes.size(), 1u);
        EXPECT_EQ(answerer.boxes[0].title, QStringLiteral("Close wallet"));
        EXPECT_EQ(answerer.boxes[0].text,
                  QStringLiteral("Are you sure you wish to close the wallet <i>closing</i>?"));
    }
    EXPECT_EQ(m_controller->getOpenWallets().size(), 1u);
    auto listed_at_startup = [] {
        const std::vector<std::string> names = StartupList();
        return std::count(names.begin(), names.end(), "closing") == 1;
    };
    EXPECT_TRUE(listed_at_startup());

    {
        ModalAnswerer answerer({QMessageBox::Yes});
        m_controller->closeWallet(model, nullptr);
    }
    EXPECT_EQ(m_removed, std::vector<WalletModel*>{model});
    EXPECT_TRUE(m_controller->getOpenWallets().empty());
    EXPECT_FALSE(listed_at_startup());
    EXPECT_EQ(GetWallet("closing"), nullptr);
    EXPECT_EQ(m_controller->listWalletDir().at("closing"), false);
}

// Close All asks even with nothing open; with wallets open it removes each.
TEST_F(WalletControllerTest, CloseAllWallets)
{
    MakeController();
    {
        ModalAnswerer answerer({QMessageBox::Yes});
        m_controller->closeAllWallets(nullptr);
        ASSERT_EQ(answerer.boxes.size(), 1u);
        EXPECT_EQ(answerer.boxes[0].title, QStringLiteral("Close all wallets"));
    }
    EXPECT_TRUE(m_removed.empty());

    Create("all-a").reset();
    Create("all-b").reset();
    ASSERT_TRUE(WaitFor([&] { return m_controller->getOpenWallets().size() == 2; }));
    {
        ModalAnswerer answerer({QMessageBox::Yes});
        m_controller->closeAllWallets(nullptr);
    }
    EXPECT_EQ(m_removed.size(), 2u);
    EXPECT_TRUE(m_controller->getOpenWallets().empty());
    EXPECT_TRUE(GetWallets().empty());
}

// The scoped unlock of an encrypted wallet: nothing is asked of an unlocked
// wallet, a cancelled unlock gives an invalid context, and a context moved
// twice relocks once, when its last holder ends.
TEST_F(WalletControllerTest, UnlockContext)
{
    struct CountingWallet : walletmodel_test::ForwardingWallet {
        using ForwardingWallet::ForwardingWallet;
        int locks{0};
        bool lock() override
        {
            ++locks;
            return m_inner->lock();
        }
    };
    const SecureString passphrase("correct horse");
    auto counting = std::make_unique<CountingWallet>(Create("locked", passphrase));
    CountingWallet* const wallet = counting.get();
    WalletModel model(std::move(counting), *s_client_model, nullptr);
    ASSERT_EQ(model.getEncryptionStatus(), WalletModel::Locked);
    EXPECT_FALSE(model.setWalletEncrypted(false, passphrase));

    bool answer = false;
    int asked = 0;
    QObject::connect(&model, &WalletModel::requireUnlock, [&] {
        ++asked;
        if (answer) model.setWalletLocked(false, passphrase);
    });

    {
        const WalletModel::UnlockContext cancelled = model.requestUnlock();
        EXPECT_EQ(asked, 1);
        EXPECT_FALSE(cancelled.isValid());
    }
    EXPECT_EQ(wallet->locks, 0);
    EXPECT_EQ(model.getEncryptionStatus(), WalletModel::Locked);

    answer = true;
    auto unlock = [&] { return model.requestUnlock(); };
    {
        WalletModel::UnlockContext first = unlock();
        EXPECT_TRUE(first.isValid());
        WalletModel::UnlockContext last = model.requestUnlock(); // already unlocked: asks nothing, no duty
        EXPECT_EQ(asked, 2);
        {
            WalletModel::UnlockContext second(std::move(first));
            last = std::move(second);
        }
        EXPECT_EQ(wallet->locks, 0) << "a moved-from context relocked";
        EXPECT_EQ(model.getEncryptionStatus(), WalletModel::Unlocked);
        EXPECT_TRUE(last.isValid());
    }
    EXPECT_EQ(wallet->locks, 1);
    EXPECT_EQ(model.getEncryptionStatus(), WalletModel::Locked);

    // An unlocked wallet: valid at once, and never locked by the context.
    ASSERT_TRUE(model.setWalletLocked(false, passphrase));
    EXPECT_TRUE(model.requestUnlock().isValid());
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(wallet->locks, 1);
    EXPECT_EQ(model.getEncryptionStatus(), WalletModel::Unlocked);

    // The passphrase change locks first.
    EXPECT_TRUE(model.changePassphrase(passphrase, SecureString("battery staple")));
    EXPECT_EQ(wallet->locks, 2);
    EXPECT_EQ(model.getEncryptionStatus(), WalletModel::Locked);
    EXPECT_TRUE(model.setWalletLocked(false, SecureString("battery staple")));
}

// Opening: a busy dialog naming the wallet (escaped; the unnamed one as
// "[default wallet]"), the load on the controller's thread, then the model
// or the failure box, then finished.
TEST_F(WalletControllerTest, OpenWalletActivity)
{
    const std::string name = "a<&>b";
    Create(name).reset();
    UnloadOnAnotherThread(name).get();
    MakeController();
    ASSERT_TRUE(m_controller->getOpenWallets().empty());
    EXPECT_EQ(m_controller->listWalletDir().at(name), false);

    struct Case {
        std::string path;
        QString label;
        bool opens;
    };
    const std::vector<Case> cases{
        {name, QStringLiteral("Opening Wallet <b>a&lt;&amp;&gt;b</b>..."), true},
        {"missing", QStringLiteral("Opening Wallet <b>missing</b>..."), false},
        {"", QStringLiteral("Opening Wallet <b>[default wallet]</b>..."), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        QWidget parent;
        auto* activity = new OpenWalletActivity(m_controller.get(), &parent);
        WalletModel* opened = nullptr;
        bool finished = false;
        QObject::connect(activity, &OpenWalletActivity::opened, [&](WalletModel* m) { opened = m; });
        QObject::connect(activity, &OpenWalletActivity::finished, [&] { finished = true; });
        QObject::connect(activity, &OpenWalletActivity::finished, activity, &QObject::deleteLater);

        ModalAnswerer answerer;
        activity->open(c.path);
        auto* progress = parent.findChild<QProgressDialog*>();
        ASSERT_NE(progress, nullptr);
        EXPECT_EQ(progress->labelText(), c.label);

        ASSERT_TRUE(WaitFor([&] { return finished; }));
        EXPECT_EQ(parent.findChild<QProgressDialog*>(), nullptr);
        if (c.opens) {
            ASSERT_NE(opened, nullptr);
            EXPECT_EQ(opened->getWalletName().toStdString(), name);
            EXPECT_EQ(m_controller->getOpenWallets(), std::vector<WalletModel*>{opened});
            EXPECT_TRUE(answerer.boxes.empty());
        } else {
            EXPECT_EQ(opened, nullptr);
            ASSERT_EQ(answerer.boxes.size(), 1u);
            EXPECT_EQ(answerer.boxes[0].title, QStringLiteral("Open wallet failed"));
            EXPECT_EQ(answerer.boxes[0].icon, QMessageBox::Critical);
        }
    }
}

// Creating: the options dialog decides the flags (private keys disabled
// implies blank unless cleared again); encryption asks a passphrase, and
// cancelling it creates nothing; the creation takes two half-second steps.
TEST_F(WalletControllerTest, CreateWalletActivity)
{
    MakeController();

    struct Case {
        std::string name;
        bool disable_keys;
        bool blank_cleared;
        bool encrypt;
        uint64_t flags;
    };
    const std::vector<Case> cases{
        {"plain", false, false, false, 0},
        {"watch", true, false, false, WALLET_FLAG_DISABLE_PRIVATE_KEYS | WALLET_FLAG_BLANK_WALLET},
        {"watch-filled", true, true, false, WALLET_FLAG_DISABLE_PRIVATE_KEYS},
        {"secret", false, false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget parent;
        auto* activity = new CreateWalletActivity(m_controller.get(), &parent);
        WalletModel* created = nullptr;
        bool finished = false;
        QObject::connect(activity, &CreateWalletActivity::created, [&](WalletModel* m) { created = m; });
        QObject::connect(activity, &CreateWalletActivity::finished, [&] { finished = true; });
        QObject::connect(activity, &CreateWalletActivity::finished, activity, &QObject::deleteLater);

        activity->create();
        auto* dialog = parent.findChild<CreateWalletDialog*>();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
        auto* name_edit = dialog->findChild<QLineEdit*>(QStringLiteral("wallet_name_line_edit"));
        ASSERT_NE(name_edit, nullptr);
        name_edit->setText(QString::fromStdString(c.name));
        if (c.disable_keys) dialog->findChild<QCheckBox*>(QStringLiteral("disable_privkeys_checkbox"))->setChecked(true);
        if (c.blank_cleared) dialog->findChild<QCheckBox*>(QStringLiteral("blank_wallet_checkbox"))->setChecked(false);
        if (c.encrypt) dialog->findChild<QCheckBox*>(QStringLiteral("encrypt_wallet_checkbox"))->setChecked(true);

        QElapsedTimer elapsed;
        elapsed.start();
        dialog->accept();
        if (c.encrypt) {
            auto* ask = parent.findChild<AskPassphraseDialog*>();
            ASSERT_NE(ask, nullptr);
            ask->reject();
            EXPECT_TRUE(finished);
            EXPECT_EQ(created, nullptr);
            const std::vector<std::string> dir = s_client->listWalletDir();
            EXPECT_EQ(std::count(dir.begin(), dir.end(), c.name), 0);
            continue;
        }
        ASSERT_TRUE(WaitFor([&] { return finished; }));
        EXPECT_GE(elapsed.elapsed(), 1000);
        ASSERT_NE(created, nullptr);
        EXPECT_EQ(created->getWalletName().toStdString(), c.name);
        const std::shared_ptr<CWallet> wallet = GetWallet(c.name);
        ASSERT_TRUE(wallet);
        for (uint64_t flag : {WALLET_FLAG_DISABLE_PRIVATE_KEYS, WALLET_FLAG_BLANK_WALLET, WALLET_FLAG_DESCRIPTORS}) {
            EXPECT_EQ(wallet->IsWalletFlagSet(flag), (c.flags & flag) != 0) << flag;
        }
    }
}

// Wallets created, unloaded and loaded again on two threads while
// controllers are built and close every wallet: a thread that loads a
// wallet holds the node's wallet locks while it waits for the controller,
// so the controller must never hold its list lock across a wallet lock.
// Everything ends within the bound, and a last controller lists exactly the
// wallets still loaded.
TEST_F(WalletControllerTest, ConcurrentLoadsAndCloseAll)
{
    for (int i = 0; i < 3; ++i) {
        Create("pre-" + std::to_string(i)).reset();
    }
    std::atomic<bool> stop{false};
    auto churn = [&](const std::string& prefix) {
        for (int i = 0; !stop; ++i) {
            const std::string name = prefix + std::to_string(i);
            Create(name).reset();
            std::shared_ptr<CWallet> w = GetWallet(name);
            if (!w) continue; // closed meanwhile
            RemoveWallet(w, std::nullopt);
            UnloadWallet(std::move(w));
            bilingual_str error;
            std::vector<bilingual_str> warnings;
            s_client->loadWallet(name, error, warnings).reset();
        }
    };
    std::future<void> first = std::async(std::launch::async, churn, "t1-");
    std::future<void> second = std::async(std::launch::async, churn, "t2-");

    auto bounded = [&](const std::function<bool()>& done) {
        if (WaitFor(done, 120000)) return;
        ADD_FAILURE() << "loading, creating and unloading wallets deadlocked with the controller";
        std::abort(); // the threads cannot be joined
    };
    for (int round = 0; round < 8; ++round) {
        MakeController();
        {
            ModalAnswerer answerer({QMessageBox::Yes});
            m_controller->closeAllWallets(nullptr);
        }
        // Unloads deferred while the question was open go at the next
        // focus change.
        Q_EMIT qApp->focusWindowChanged(nullptr);
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        m_controller.reset();
    }
    stop = true;
    bounded([&] { return Ready(first) && Ready(second); });
    first.get();
    second.get();

    MakeController();
    std::vector<std::string> loaded;
    for (const std::shared_ptr<CWallet>& w : GetWallets()) loaded.push_back(w->GetName());
    std::vector<std::string> open = OpenNames();
    std::sort(loaded.begin(), loaded.end());
    std::sort(open.begin(), open.end());
    EXPECT_EQ(open, loaded);
}

// The interleaving behind that rule, made to happen: Close All is inside a
// wallet's remove() (which takes the node's wallet list lock) while another
// thread loading a wallet holds that lock and calls the controller. Holding
// the controller's list lock across remove() would stop both for good.
TEST_F(WalletControllerTest, CloseAllWhileAWalletLoads)
{
    struct SlowRemove : walletmodel_test::ForwardingWallet {
        using ForwardingWallet::ForwardingWallet;
        std::function<void()> before;
        void remove() override
        {
            if (before) before();
            m_inner->remove();
        }
    };
    // A wallet the node does not list (so that the controller adopts it
    // only through the facade below), still loaded.
    Create("victim").reset();
    std::shared_ptr<CWallet> victim = GetWallet("victim");
    ASSERT_TRUE(RemoveWallet(victim, std::nullopt));

    // Subscribed before the controller: tells when a loading thread is
    // inside the load notifications, holding the wallet list lock.
    std::atomic<bool> loading{false};
    std::unique_ptr<interfaces::Handler> first =
        s_client->handleLoadWallet([&](std::unique_ptr<interfaces::Wallet>) { loading = true; });
    MakeController();
    auto slow = std::make_unique<SlowRemove>(interfaces::MakeWallet(victim));
    std::future<void> loader;
    slow->before = [&] {
        loader = std::async(std::launch::async, [] { Create("arriving").reset(); });
        const auto deadline = std::chrono::steady_clock::now() + test::Scaled(std::chrono::seconds(20));
        while (!loading && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(loading);
    };
    m_controller->getOrCreateWallet(std::move(slow));

    std::promise<void> done;
    std::thread watchdog([f = done.get_future()] {
        if (f.wait_for(test::Scaled(std::chrono::seconds(60))) != std::future_status::ready) {
            std::fprintf(stderr, "Close All and a loading wallet deadlocked\n");
            std::abort(); // nothing can be joined
        }
    });
    {
        ModalAnswerer answerer({QMessageBox::Yes});
        m_controller->closeAllWallets(nullptr);
    }
    loader.wait();
    done.set_value();
    watchdog.join();

    // The wallet that arrived meanwhile has its model.
    EXPECT_TRUE(WaitFor([&] { return OpenNames() == std::vector<std::string>{"arriving"}; }));
    m_controller.reset();
    first.reset();
    UnloadWallet(std::move(victim));
}

// Wallets loading and unloading on another thread while controllers come
// and go: a notification either finishes before its controller is destroyed
// (its model goes with the controller) or finds none; destruction never
// waits on a loading thread that waits on the interface.
TEST_F(WalletControllerTest, LoadsWhileTheControllerGoes)
{
    std::atomic<bool> stop{false};
    std::future<void> churn = std::async(std::launch::async, [&] {
        for (int i = 0; !stop; ++i) {
            const std::string name = "going-" + std::to_string(i);
            Create(name).reset();
            std::shared_ptr<CWallet> w = GetWallet(name);
            RemoveWallet(w, std::nullopt);
            UnloadWallet(std::move(w));
        }
    });
    for (int round = 0; round < 10; ++round) {
        MakeController();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        m_controller.reset();
    }
    stop = true;
    // An unload waits for the model that a controller made meanwhile, and
    // that model goes with its controller or at its queued unload.
    EXPECT_TRUE(WaitFor([&] { return Ready(churn); }));
    churn.get();
}

} // namespace
