// The console's wallet chooser on real wallets of a regtest node: the
// chooser follows the wallets the main window hands over, a command goes to
// the chosen wallet's URI, and removing the chosen wallet falls back to the
// first one left.

#include <qt/rpcconsole.h>

#include <interfaces/chain.h>
#include <interfaces/wallet.h>
#include <node/context.h>
#include <qt/clientmodel.h>
#include <qt/networkstyle.h>
#include <qt/optionsmodel.h>
#include <qt/platformstyle.h>
#include <qt/valtringui.h>
#include <qt/walletmodel.h>
#include <test/qt/walletmodel_test_util.h>
#include <test/util/chain_fixture.h>
#include <util/system.h>
#include <util/translation.h>
#include <wallet/wallet.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

using walletmodel_test::UnloadAllWallets;
using walletmodel_test::WaitFor;
using walletmodel_test::WalletNode;

namespace {

//! Records the URI of every command the console runs.
class UriRecordingNode : public WalletNode
{
public:
    UriRecordingNode()
    {
        rpc_handler = [this](const std::string&, const UniValue&, const std::string& uri) {
            std::lock_guard<std::mutex> lock(m_uris_mutex);
            m_uris.push_back(uri);
            return UniValue(0);
        };
    }
    std::vector<std::string> Uris()
    {
        std::lock_guard<std::mutex> lock(m_uris_mutex);
        return m_uris;
    }

private:
    std::mutex m_uris_mutex;
    std::vector<std::string> m_uris;
};

class ConsoleWalletTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        QStandardPaths::setTestModeEnabled(true);
        s_settings_dir = new QTemporaryDir();
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, s_settings_dir->path());
        gArgs.ForceSetArg("-disablewallet", "0");
        s_chain_fixture = new test::ChainFixture();
        s_node_context = new NodeContext();
        s_chain = interfaces::MakeChain(*s_node_context).release();
        s_chain_fixture->MineBlocks(1);
        s_client = interfaces::MakeWalletClient(*s_chain, gArgs).release();
        s_node = new UriRecordingNode;
        s_node->client = s_client;
        s_options = new OptionsModel(nullptr, false);
        s_client_model = new ClientModel(*s_node, s_options);
        s_platform = PlatformStyle::instantiate(QStringLiteral("other"));
        // One set of wallets for every case: each case only lists them.
        for (const char* name : {"console-a", "console b&c", "console-d"}) {
            bilingual_str error;
            std::vector<bilingual_str> warnings;
            std::unique_ptr<interfaces::Wallet> wallet = s_client->createWallet(name, {}, 0, error, warnings);
            ASSERT_TRUE(wallet) << name << ": " << error.original;
            s_models.push_back(new WalletModel(std::move(wallet), *s_client_model, s_platform, nullptr));
        }
    }
    static void TearDownTestSuite()
    {
        for (WalletModel* model : s_models) delete model;
        s_models.clear();
        UnloadAllWallets();
        delete s_client_model;
        delete s_platform;
        delete s_options;
        delete s_node;
        delete s_client;
        s_chain->updateRwSetting("wallet", {});
        delete s_chain;
        delete s_node_context;
        delete s_chain_fixture;
        delete s_settings_dir;
    }

    //! Types a command into `console` and waits for its reply; the URI it
    //! went to.
    static std::string RunAndGetUri(RPCConsole& console)
    {
        auto* line = console.findChild<QLineEdit*>(QStringLiteral("lineEdit"));
        if (!line) return "<no input>";
        const size_t before = s_node->Uris().size();
        QSignalSpy replies(&console, &RPCConsole::replyShown);
        line->setText(QStringLiteral("getwalletinfo"));
        QTest::keyClick(line, Qt::Key_Return);
        if (!WaitFor([&] { return replies.count() > 0; })) return "<no reply>";
        const std::vector<std::string> uris = s_node->Uris();
        return uris.size() == before + 1 ? uris.back() : "<not one command>";
    }

    static QComboBox* Selector(RPCConsole& console)
    {
        return console.findChild<QComboBox*>(QStringLiteral("WalletSelector"));
    }

    static QTemporaryDir* s_settings_dir;
    static test::ChainFixture* s_chain_fixture;
    static NodeContext* s_node_context;
    static interfaces::Chain* s_chain;
    static interfaces::WalletClient* s_client;
    static UriRecordingNode* s_node;
    static OptionsModel* s_options;
    static ClientModel* s_client_model;
    static const PlatformStyle* s_platform;
    static std::vector<WalletModel*> s_models;
};

QTemporaryDir* ConsoleWalletTest::s_settings_dir = nullptr;
test::ChainFixture* ConsoleWalletTest::s_chain_fixture = nullptr;
NodeContext* ConsoleWalletTest::s_node_context = nullptr;
interfaces::Chain* ConsoleWalletTest::s_chain = nullptr;
interfaces::WalletClient* ConsoleWalletTest::s_client = nullptr;
UriRecordingNode* ConsoleWalletTest::s_node = nullptr;
OptionsModel* ConsoleWalletTest::s_options = nullptr;
ClientModel* ConsoleWalletTest::s_client_model = nullptr;
const PlatformStyle* ConsoleWalletTest::s_platform = nullptr;
std::vector<WalletModel*> ConsoleWalletTest::s_models;

// Wallets come and go in the chooser, which shows only with a choice; each
// command goes to the chosen wallet (names URL-encoded), to the node alone
// once no wallet is left, and removing the chosen wallet chooses the first.
TEST_F(ConsoleWalletTest, ChooserFollowsWalletsAndAddressesTheChosenOne)
{
    ASSERT_EQ(s_models.size(), 3u);
    WalletModel* const a = s_models[0];
    WalletModel* const bc = s_models[1];
    WalletModel* const d = s_models[2];
    RPCConsole console(*s_node, nullptr, nullptr);
    QComboBox* selector = Selector(console);
    auto* label = console.findChild<QLabel*>(QStringLiteral("WalletSelectorLabel"));
    ASSERT_TRUE(selector && label);

    // Expected URIs: python3 -c "from urllib.parse import quote; print(quote('console b&c', safe='-._~'))"
    const std::string uri_a = "/wallet/console-a";
    const std::string uri_bc = "/wallet/console%20b%26c";
    const std::string uri_d = "/wallet/console-d";

    EXPECT_EQ(RunAndGetUri(console), "") << "no wallet: the node alone";
    EXPECT_TRUE(selector->isHidden());

    console.addWallet(a);
    EXPECT_TRUE(selector->isHidden()) << "one wallet is no choice";
    EXPECT_EQ(RunAndGetUri(console), uri_a);

    console.addWallet(bc);
    console.addWallet(d);
    console.addWallet(bc);
    console.addWallet(nullptr);
    ASSERT_EQ(selector->count(), 3);
    EXPECT_FALSE(selector->isHidden());
    EXPECT_FALSE(label->isHidden());
    EXPECT_EQ(selector->itemText(1), QStringLiteral("console b&c"));
    EXPECT_EQ(selector->currentIndex(), 0) << "the first wallet listed stays chosen";
    EXPECT_EQ(RunAndGetUri(console), uri_a);

    selector->setCurrentIndex(1);
    EXPECT_EQ(RunAndGetUri(console), uri_bc);
    selector->setCurrentIndex(2);
    EXPECT_EQ(RunAndGetUri(console), uri_d);

    // The chosen wallet goes: the first one left is chosen, not a neighbour.
    selector->setCurrentIndex(1);
    console.removeWallet(bc);
    ASSERT_EQ(selector->count(), 2);
    EXPECT_EQ(selector->currentIndex(), 0);
    EXPECT_EQ(RunAndGetUri(console), uri_a);

    // Another wallet goes: the choice stays.
    selector->setCurrentIndex(1);
    console.removeWallet(a);
    console.removeWallet(a);
    ASSERT_EQ(selector->count(), 1);
    EXPECT_TRUE(selector->isHidden());
    EXPECT_TRUE(label->isHidden());
    EXPECT_EQ(RunAndGetUri(console), uri_d);

    console.removeWallet(d);
    EXPECT_EQ(selector->count(), 0);
    EXPECT_EQ(RunAndGetUri(console), "");
}

// The main window hands every wallet it shows to its node window, and takes
// it back when the wallet goes.
TEST_F(ConsoleWalletTest, MainWindowHandsItsWalletsToTheConsole)
{
    std::unique_ptr<const NetworkStyle> network(NetworkStyle::instantiate("regtest"));
    ASSERT_TRUE(s_platform && network);
    ValtrinGUI window(*s_node, s_platform, network.get());
    ASSERT_TRUE(window.enableWallet);
    window.setClientModel(s_client_model);

    RPCConsole* console = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* c = qobject_cast<RPCConsole*>(widget)) console = c;
    }
    ASSERT_TRUE(console);
    QComboBox* selector = Selector(*console);
    ASSERT_TRUE(selector);

    window.addWallet(s_models[0]);
    window.addWallet(s_models[1]);
    ASSERT_EQ(selector->count(), 2);
    EXPECT_EQ(selector->itemData(1).value<WalletModel*>(), s_models[1]);
    selector->setCurrentIndex(1);
    EXPECT_EQ(RunAndGetUri(*console), "/wallet/console%20b%26c");

    window.removeWallet(s_models[1]);
    ASSERT_EQ(selector->count(), 1);
    EXPECT_EQ(RunAndGetUri(*console), "/wallet/console-a");
    window.removeWallet(s_models[0]);
    EXPECT_EQ(selector->count(), 0);
    window.setClientModel(nullptr);
}

} // namespace
