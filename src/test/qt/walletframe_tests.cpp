// The wallet frame and the wallet view on real wallets of a regtest node:
// the no-wallet page, adding and removing views, page commands that reach
// every wallet, the main window's selector and actions, PSBT loading from a
// file or the clipboard, backups and the rescan progress dialog.

#include <qt/walletframe.h>

#include <interfaces/chain.h>
#include <interfaces/wallet.h>
#include <node/context.h>
#include <node/ui_interface.h>
#include <primitives/transaction.h>
#include <psbt.h>
#include <qt/clientmodel.h>
#include <qt/guiutil.h>
#include <qt/networkstyle.h>
#include <qt/optionsmodel.h>
#include <qt/overviewpage.h>
#include <qt/platformstyle.h>
#include <qt/rpcconsole.h>
#include <qt/valtringui.h>
#include <qt/sendcoinsrecipient.h>
#include <qt/walletmodel.h>
#include <qt/walletview.h>
#include <streams.h>
#include <test/qt/walletmodel_test_util.h>
#include <test/util/chain_fixture.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <util/translation.h>
#include <version.h>
#include <wallet/wallet.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTest>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using walletmodel_test::UnloadAllWallets;
using walletmodel_test::WaitFor;
using walletmodel_test::WalletNode;

namespace {

//! One `message` signal as a view raised it.
struct Message {
    QString title;
    QString text;
    unsigned int style;
};

class WalletFrameTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        QStandardPaths::setTestModeEnabled(true);
        // The window keeps its geometry in the settings store: a temporary one.
        s_settings_dir = new QTemporaryDir();
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, s_settings_dir->path());
        gArgs.ForceSetArg("-disablewallet", "0");
        s_chain_fixture = new test::ChainFixture();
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
        delete s_settings_dir;
    }

    void SetUp() override
    {
        ASSERT_TRUE(m_platform && m_network);
        m_window = std::make_unique<ValtrinGUI>(*s_node, m_platform.get(), m_network.get());
        ASSERT_TRUE(m_window->enableWallet);
    }

    void TearDown() override
    {
        m_frame.reset();
        m_models.clear();
        m_window.reset();
        UnloadAllWallets();
        GUIUtil::SetFileDialogForTesting({});
    }

    //! A frame of its own under the test window, given the node model.
    WalletFrame& MakeFrame()
    {
        m_frame = std::make_unique<WalletFrame>(m_platform.get(), m_window.get());
        m_frame->setClientModel(s_client_model);
        return *m_frame;
    }

    //! A new wallet's model; encrypted (and locked) with a passphrase.
    WalletModel* MakeModel(const std::string& name, const SecureString& passphrase = {})
    {
        bilingual_str error;
        std::vector<bilingual_str> warnings;
        std::unique_ptr<interfaces::Wallet> wallet = s_client->createWallet(name, passphrase, 0, error, warnings);
        EXPECT_TRUE(wallet) << name << ": " << error.original;
        m_models.push_back(
            std::make_unique<WalletModel>(std::move(wallet), *s_client_model, m_platform.get(), nullptr));
        return m_models.back().get();
    }

    //! Records every message of `view`.
    static void Record(WalletView* view, std::vector<Message>& out)
    {
        QObject::connect(view, &WalletView::message, [&out](const QString& title, const QString& text, unsigned int style) {
            out.push_back({title, text, style});
        });
    }

    static QStackedWidget* Stack(WalletFrame& frame) { return frame.findChild<QStackedWidget*>(); }

    static QTemporaryDir* s_settings_dir;
    static test::ChainFixture* s_chain_fixture;
    static NodeContext* s_node_context;
    static interfaces::Chain* s_chain;
    static interfaces::WalletClient* s_client;
    static WalletNode* s_node;
    static OptionsModel* s_options;
    static ClientModel* s_client_model;

    std::unique_ptr<const PlatformStyle> m_platform{PlatformStyle::instantiate(QStringLiteral("other"))};
    std::unique_ptr<const NetworkStyle> m_network{NetworkStyle::instantiate("regtest")};
    std::unique_ptr<ValtrinGUI> m_window;
    std::vector<std::unique_ptr<WalletModel>> m_models;
    std::unique_ptr<WalletFrame> m_frame;
};

QTemporaryDir* WalletFrameTest::s_settings_dir = nullptr;
test::ChainFixture* WalletFrameTest::s_chain_fixture = nullptr;
NodeContext* WalletFrameTest::s_node_context = nullptr;
interfaces::Chain* WalletFrameTest::s_chain = nullptr;
interfaces::WalletClient* WalletFrameTest::s_client = nullptr;
WalletNode* WalletFrameTest::s_node = nullptr;
OptionsModel* WalletFrameTest::s_options = nullptr;
ClientModel* WalletFrameTest::s_client_model = nullptr;

//! While alive, answers every message box the window raises for the frame's
//! messages (the test reads the messages from the view's signal instead).
class MessageBoxAnswerer
{
public:
    MessageBoxAnswerer()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->accept();
        });
        m_timer.start(20);
    }

private:
    QTimer m_timer;
};

// Without a wallet the frame shows its offer to create one; every action
// meant for the shown wallet does nothing and a payment request is refused.
TEST_F(WalletFrameTest, NoWalletPage)
{
    WalletFrame& frame = MakeFrame();
    QStackedWidget* stack = Stack(frame);
    ASSERT_TRUE(stack);
    EXPECT_EQ(stack->count(), 1);
    EXPECT_EQ(frame.currentWalletView(), nullptr);
    EXPECT_EQ(frame.currentWalletModel(), nullptr);

    auto* button = frame.findChild<QPushButton*>(QStringLiteral("createWalletButton"));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), QStringLiteral("Create a new wallet"));
    bool label_found = false;
    for (QLabel* label : frame.findChildren<QLabel*>()) {
        label_found |= label->text() ==
                       QStringLiteral("No wallet has been loaded.\nGo to File > Open Wallet to load a wallet.\n- OR -");
    }
    EXPECT_TRUE(label_found);

    frame.backupWallet();
    frame.encryptWallet(true);
    frame.gotoLoadPSBT(true);
    frame.usedSendingAddresses();
    EXPECT_FALSE(frame.handlePaymentRequest(SendCoinsRecipient()));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// The frame asks for the room of an overview page with its placeholder
// amounts, measured when first asked, whether or not a wallet is shown.
TEST_F(WalletFrameTest, SizeHintIsTheOverviewPages)
{
    const QSize overview = OverviewPage{m_platform.get(), nullptr}.sizeHint();
    ASSERT_TRUE(overview.isValid());
    WalletFrame& frame = MakeFrame();
    EXPECT_EQ(frame.sizeHint(), overview);
    ASSERT_TRUE(frame.addWallet(MakeModel("frame-hint")));
    EXPECT_EQ(frame.sizeHint(), overview);
}

// addWallet refuses without a node model, a null model and a model it
// already shows; removing views, or forgetting them all, brings back the
// no-wallet page and leaves the old models unknown.
TEST_F(WalletFrameTest, AddAndRemoveViews)
{
    WalletModel* a = MakeModel("frame-a");
    WalletModel* b = MakeModel("frame-b");

    WalletFrame bare(m_platform.get(), m_window.get());
    EXPECT_FALSE(bare.addWallet(a));

    WalletFrame& frame = MakeFrame();
    EXPECT_FALSE(frame.addWallet(nullptr));
    ASSERT_TRUE(frame.addWallet(a));
    EXPECT_FALSE(frame.addWallet(a));
    EXPECT_EQ(Stack(frame)->count(), 2);
    // Added, not yet shown: the window picks the wallet shown.
    EXPECT_EQ(frame.currentWalletView(), nullptr);

    frame.setCurrentWallet(a);
    ASSERT_TRUE(frame.currentWalletView());
    EXPECT_EQ(frame.currentWalletModel(), a);
    EXPECT_EQ(frame.currentWalletView()->currentIndex(), WalletView::OverviewPageIndex);

    ASSERT_TRUE(frame.addWallet(b));
    frame.setCurrentWallet(b);
    EXPECT_EQ(frame.currentWalletModel(), b);
    EXPECT_EQ(frame.currentWalletView()->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);

    frame.removeWallet(b);
    EXPECT_EQ(Stack(frame)->count(), 2);
    EXPECT_NE(frame.currentWalletModel(), b);

    frame.removeAllWallets();
    EXPECT_EQ(Stack(frame)->count(), 1);
    EXPECT_EQ(frame.currentWalletView(), nullptr);
    frame.setCurrentWallet(a);
    EXPECT_EQ(frame.currentWalletView(), nullptr);
    frame.removeWallet(a);
    EXPECT_EQ(Stack(frame)->count(), 1);
}

// Page commands reach every view, so switching wallets keeps the page, and
// a wallet added later opens on the page the shown wallet is on.
TEST_F(WalletFrameTest, PagesFollowEveryWallet)
{
    WalletModel* a = MakeModel("pages-a");
    WalletModel* b = MakeModel("pages-b");
    WalletModel* c = MakeModel("pages-c");
    WalletFrame& frame = MakeFrame();
    ASSERT_TRUE(frame.addWallet(a));
    ASSERT_TRUE(frame.addWallet(b));
    frame.setCurrentWallet(a);

    struct Case {
        void (WalletFrame::*go)();
        int index;
    };
    for (const Case& page : {Case{&WalletFrame::gotoHistoryPage, WalletView::HistoryPageIndex},
                             Case{&WalletFrame::gotoReceiveCoinsPage, WalletView::ReceivePageIndex},
                             Case{&WalletFrame::gotoOverviewPage, WalletView::OverviewPageIndex}}) {
        (frame.*page.go)();
        EXPECT_EQ(frame.currentWalletView()->currentIndex(), page.index);
        frame.setCurrentWallet(b);
        EXPECT_EQ(frame.currentWalletView()->currentIndex(), page.index);
        frame.setCurrentWallet(a);
    }
    frame.gotoSendCoinsPage();
    EXPECT_EQ(frame.currentWalletView()->currentIndex(), WalletView::SendPageIndex);

    frame.gotoHistoryPage();
    ASSERT_TRUE(frame.addWallet(c));
    frame.setCurrentWallet(c);
    EXPECT_EQ(frame.currentWalletView()->currentIndex(), WalletView::HistoryPageIndex);
}

// The window lists wallets in its selector, shown from the second wallet
// on; its wallet actions follow whether any wallet is open; a named wallet
// shown adds its name to the title.
// The node window, a window of its own beside the wallets, opens within the
// screen's free area whatever size it kept (a larger screen's, or grown by
// a peer's details) and wherever it was.
TEST_F(WalletFrameTest, NodeWindowOpensWithinTheScreen)
{
    RPCConsole* console = nullptr;
    QObject::connect(m_window.get(), &ValtrinGUI::consoleShown, [&](RPCConsole* shown) { console = shown; });
    m_window->showDebugWindow();
    ASSERT_NE(console, nullptr);
    ASSERT_TRUE(console->isWindow());
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    for (const QRect& kept : {QRect(room.topLeft(), room.size() + QSize(200, 15)),
                              QRect(room.bottomRight() - QPoint(100, 100), QSize(400, 300))}) {
        console->hide();
        console->setGeometry(kept);
        m_window->showDebugWindow();
        EXPECT_TRUE(room.contains(console->frameGeometry()))
            << console->frameGeometry().x() << "," << console->frameGeometry().y() << " "
            << console->frameGeometry().width() << "x" << console->frameGeometry().height();
    }
    console->hide();
}

TEST_F(WalletFrameTest, WindowSelectorAndActions)
{
    m_window->setClientModel(s_client_model);
    auto* selector = m_window->findChild<QComboBox*>();
    ASSERT_TRUE(selector);
    QAction* backup = nullptr;
    for (QAction* action : m_window->findChildren<QAction*>()) {
        if (action->text() == QStringLiteral("&Backup Wallet...")) backup = action;
    }
    ASSERT_TRUE(backup);
    EXPECT_FALSE(backup->isEnabled());

    WalletModel* a = MakeModel("window-a");
    WalletModel* b = MakeModel("window-b");
    m_window->addWallet(a);
    EXPECT_EQ(selector->count(), 1);
    EXPECT_TRUE(backup->isEnabled());
    EXPECT_TRUE(m_window->windowTitle().contains(QStringLiteral(" - window-a")));

    m_window->addWallet(a);
    EXPECT_EQ(selector->count(), 1);
    m_window->addWallet(b);
    EXPECT_EQ(selector->count(), 2);
    m_window->setCurrentWallet(b);
    EXPECT_EQ(selector->currentIndex(), 1);
    EXPECT_TRUE(m_window->windowTitle().contains(QStringLiteral(" - window-b")));

    m_window->removeWallet(b);
    m_window->removeWallet(a);
    EXPECT_EQ(selector->count(), 0);
    EXPECT_FALSE(backup->isEnabled());
    m_window->setClientModel(nullptr);
}

// The status bar's lock and HD icons are the shown wallet's: another wallet
// going leaves them as they are, the shown one going hands them to the
// wallet shown next, and the last one going takes them away.
TEST_F(WalletFrameTest, StatusIconsStayTheShownWalletsWhicheverWalletGoes)
{
    m_window->setClientModel(s_client_model);
    const auto* lock = m_window->findChild<QLabel*>(QStringLiteral("labelWalletEncryptionIcon"));
    const auto* hd = m_window->findChild<QLabel*>(QStringLiteral("labelWalletHDStatusIcon"));
    ASSERT_TRUE(lock && hd);
    WalletModel* locked = MakeModel("icons-locked", "passphrase");
    WalletModel* plain = MakeModel("icons-plain");
    WalletModel* other = MakeModel("icons-other");
    ASSERT_EQ(locked->getEncryptionStatus(), WalletModel::Locked);
    m_window->addWallet(locked);
    m_window->addWallet(plain);
    m_window->addWallet(other);
    m_window->setCurrentWallet(locked);

    struct Step {
        const char* what;
        WalletModel* removed;
        bool lock_shown;
        bool hd_shown;
    };
    for (const Step& step : {Step{"a wallet listed after the shown one goes", other, true, true},
                             Step{"the shown wallet goes", locked, false, true},
                             Step{"the last wallet goes", plain, false, false}}) {
        SCOPED_TRACE(step.what);
        m_window->removeWallet(step.removed);
        EXPECT_EQ(!lock->isHidden(), step.lock_shown);
        EXPECT_EQ(!hd->isHidden(), step.hd_shown);
    }
    m_window->setClientModel(nullptr);
}

// A PSBT file is read up to the size limit only: a file of exactly the
// limit is refused, one byte less is read (and here fails to decode).
// Clipboard text must be strict Base64, and bytes after a PSBT are refused.
TEST_F(WalletFrameTest, LoadPSBTRefusals)
{
    MessageBoxAnswerer answerer;
    WalletModel* a = MakeModel("psbt-a");
    WalletFrame& frame = MakeFrame();
    ASSERT_TRUE(frame.addWallet(a));
    frame.setCurrentWallet(a);
    std::vector<Message> messages;
    Record(frame.currentWalletView(), messages);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("big.psbt"));
    GUIUtil::SetFileDialogForTesting(
        [&](bool, QWidget*, const QString&, const QString&, const QString&, QString*) { return path; });

    const QString too_large = QStringLiteral("PSBT file must be smaller than 100 MiB");
    struct Case {
        qint64 size;
        QString text;
    };
    // Sparse files: the sizes cost no disk.
    for (const Case& c : {Case{100000000, too_large}, Case{100000001, too_large},
                          Case{99999999, QStringLiteral("Unable to decode PSBT\n")},
                          Case{0, QStringLiteral("There is nothing to load: %1 is empty.").arg(path)}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_TRUE(file.resize(c.size));
        file.close();
        messages.clear();
        frame.gotoLoadPSBT(false);
        ASSERT_EQ(messages.size(), 1u) << c.size;
        EXPECT_EQ(messages[0].title, QStringLiteral("Error"));
        EXPECT_TRUE(messages[0].text.startsWith(c.text)) << c.size << ": " << messages[0].text.toStdString();
        EXPECT_EQ(messages[0].style, static_cast<unsigned int>(CClientUIInterface::MSG_ERROR));
    }
    QFile::remove(path);
    messages.clear();
    frame.gotoLoadPSBT(false);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, QStringLiteral("Unable to read %1.").arg(path));

    // A cancelled file dialog says nothing.
    GUIUtil::SetFileDialogForTesting(
        [](bool, QWidget*, const QString&, const QString&, const QString&, QString*) { return QString(); });
    messages.clear();
    frame.gotoLoadPSBT(false);
    EXPECT_TRUE(messages.empty());

    CMutableTransaction mtx;
    mtx.vin.emplace_back(COutPoint(uint256::ONE, 0));
    mtx.vout.emplace_back(1000, CScript() << OP_TRUE);
    CDataStream ss(SER_NETWORK, PROTOCOL_VERSION);
    ss << PartiallySignedTransaction(mtx);
    const std::string raw = ss.str();
    const QString valid = QString::fromStdString(EncodeBase64(raw));
    const QString trailing = QString::fromStdString(EncodeBase64(raw + std::string(1, '\0')));

    struct ClipCase {
        QString clip;
        QString text;
    };
    for (const ClipCase& c :
         {ClipCase{valid + QStringLiteral("\n"), QStringLiteral("Unable to decode PSBT from clipboard (invalid base64)")},
          ClipCase{QStringLiteral("cHNidP8"), QStringLiteral("Unable to decode PSBT from clipboard (invalid base64)")},
          ClipCase{trailing, QStringLiteral("Unable to decode PSBT\nextra data after PSBT")},
          ClipCase{QString(), QStringLiteral("There is nothing to load: the clipboard holds no text. Copy a PSBT (in Base64) first.")},
          ClipCase{QStringLiteral(" \n"), QStringLiteral("There is nothing to load: the clipboard holds no text. Copy a PSBT (in Base64) first.")}}) {
        QApplication::clipboard()->setText(c.clip);
        messages.clear();
        frame.gotoLoadPSBT(true);
        ASSERT_EQ(messages.size(), 1u) << c.clip.toStdString();
        EXPECT_EQ(messages[0].text, c.text);
    }
}

// A backup names the file in its success or failure message; a cancelled
// dialog does nothing.
TEST_F(WalletFrameTest, BackupMessages)
{
    MessageBoxAnswerer answerer;
    WalletModel* a = MakeModel("backup-a");
    WalletFrame& frame = MakeFrame();
    ASSERT_TRUE(frame.addWallet(a));
    frame.setCurrentWallet(a);
    std::vector<Message> messages;
    Record(frame.currentWalletView(), messages);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString good = dir.filePath(QStringLiteral("backup.dat"));
    const QString bad = dir.filePath(QStringLiteral("missing/dir/backup.dat"));
    QString answer;
    GUIUtil::SetFileDialogForTesting(
        [&](bool, QWidget*, const QString&, const QString&, const QString&, QString*) { return answer; });

    answer = good;
    frame.backupWallet();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].title, QStringLiteral("Backup Successful"));
    EXPECT_EQ(messages[0].text, QStringLiteral("The wallet data was successfully saved to %1.").arg(good));
    EXPECT_EQ(messages[0].style, static_cast<unsigned int>(CClientUIInterface::MSG_INFORMATION));
    EXPECT_TRUE(QFile::exists(good));

    answer = bad;
    frame.backupWallet();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].title, QStringLiteral("Backup Failed"));
    EXPECT_EQ(messages[1].text, QStringLiteral("There was an error trying to save the wallet data to %1.").arg(bad));
    EXPECT_EQ(messages[1].style, static_cast<unsigned int>(CClientUIInterface::MSG_ERROR));

    answer.clear();
    frame.backupWallet();
    EXPECT_EQ(messages.size(), 2u);
}

// The rescan dialog opens at 0 and goes at 100; a second start reuses the
// open dialog instead of leaving one nothing closes.
TEST_F(WalletFrameTest, RescanProgressDialog)
{
    WalletModel* a = MakeModel("progress-a");
    WalletFrame& frame = MakeFrame();
    ASSERT_TRUE(frame.addWallet(a));
    frame.setCurrentWallet(a);
    WalletView* view = frame.currentWalletView();

    const auto dialogs = [] {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets()) n += qobject_cast<QProgressDialog*>(w) != nullptr;
        return n;
    };
    const int before = dialogs();
    view->showProgress(QStringLiteral("Rescanning..."), 0);
    view->showProgress(QStringLiteral("Rescanning..."), 0);
    EXPECT_EQ(dialogs(), before + 1);
    view->showProgress(QStringLiteral("Rescanning..."), 50);
    view->showProgress(QStringLiteral("Rescanning..."), 100);
    EXPECT_TRUE(WaitFor([&] { return dialogs() == before; }, 5000));
    // A report without an open dialog changes nothing.
    view->showProgress(QStringLiteral("Rescanning..."), 50);
    EXPECT_EQ(dialogs(), before);
}

// Cancel stops the rescan at once, through the wallet's abort, without
// waiting for a further report, which a rescan may never send; the dialog
// blocks no window, so the main window can still be closed meanwhile.
TEST_F(WalletFrameTest, RescanCancelAbortsAtOnceAndBlocksNoWindow)
{
    WalletModel* a = MakeModel("progress-cancel");
    WalletFrame& frame = MakeFrame();
    ASSERT_TRUE(frame.addWallet(a));
    frame.setCurrentWallet(a);
    WalletView* view = frame.currentWalletView();
    CWallet* wallet = a->wallet().wallet();
    wallet->fAbortRescan = false;

    const QString title = QStringLiteral("Rescanning to be cancelled...");
    view->showProgress(title, 0);
    QProgressDialog* dialog = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<QProgressDialog*>(w); d && d->labelText() == title) dialog = d;
    }
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowModality(), Qt::NonModal);
    auto* cancel = dialog->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_TRUE(wallet->fAbortRescan);
    view->showProgress(title, 100);
    wallet->fAbortRescan = false;
}

} // namespace
