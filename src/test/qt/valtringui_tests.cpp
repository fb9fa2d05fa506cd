// The main window without wallets, on a fake node: menus, title, status
// indicators, messages and the bridge from node threads, the progress
// dialog, show/hide, drops and the display-unit control.
#include <qt/valtringui.h>

#include <chainparams.h>
#include <chainparamsbase.h>
#include <netbase.h>
#include <interfaces/wallet.h>
#include <node/ui_interface.h>
#include <qt/clientmodel.h>
#include <qt/guiconstants.h>
#include <qt/guiutil.h>
#include <qt/networkstyle.h>
#include <qt/notificator.h>
#include <qt/optionsmodel.h>
#include <qt/platformstyle.h>
#include <qt/rpcconsole.h>
#include <qt/valtrinunits.h>
#include <qt/walletcontroller.h>
#include <test/qt/fake_node.h>
#include <test/util/timeout.h>
#include <util/system.h>
#include <util/time.h>
#include <util/translation.h>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDateTime>
#include <QDropEvent>
#include <QEventLoop>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

using Flags = CClientUIInterface::MessageBoxFlags;

//! What a notification service was asked to show.
struct Notification {
    QString summary;
    QString body;
    int timeout_ms;
};

std::mutex g_notifications_mutex;
std::vector<Notification> g_notifications;

class RecordingServer : public NotificationServer
{
public:
    QStringList capabilities() override { return {QStringLiteral("body")}; }
    bool notify(const QString&, const QString&, const QString& summary, const QString& body, const QVariantMap&,
                int expire_timeout_ms) override
    {
        std::lock_guard<std::mutex> lock(g_notifications_mutex);
        g_notifications.push_back({summary, body, expire_timeout_ms});
        return true;
    }
};

std::vector<Notification> TakeNotifications()
{
    std::lock_guard<std::mutex> lock(g_notifications_mutex);
    return std::exchange(g_notifications, {});
}

//! What a message box showed, and which button answered it.
struct BoxSeen {
    bool shown{false};
    QString title;
    QString text;
    QString detailed;
    QMessageBox::Icon icon{QMessageBox::NoIcon};
    QMessageBox::StandardButtons buttons;
    Qt::TextFormat format{Qt::AutoText};
    //! The timer that looks for the box, stopped and deleted with this
    //! record: a box that never came must not be answered later, in
    //! another case, into a record that no longer exists.
    std::unique_ptr<QTimer> answerer;
};

/** Answers the next message box with `answer` (NoButton: rejects it, as
 *  Escape does) and records it. Polls, so it also finds a box that opens
 *  from a queued call or one that is not modal. */
void AnswerNextBox(BoxSeen& seen, QMessageBox::StandardButton answer)
{
    seen.answerer = std::make_unique<QTimer>();
    QTimer* timer = seen.answerer.get();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, &seen, answer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!box && w->isVisible()) box = qobject_cast<QMessageBox*>(w);
        }
        if (!box) return;
        timer->stop();
        seen.shown = true;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.detailed = box->detailedText();
        seen.icon = box->icon();
        seen.buttons = box->standardButtons();
        seen.format = box->textFormat();
        if (answer == QMessageBox::NoButton) {
            box->reject();
        } else {
            box->button(answer)->click();
        }
    });
    timer->start();
    // Never wait forever: a box that does not come is the test's failure.
    QTimer::singleShot(10000, timer, [timer] { timer->stop(); });
}

QImage IconImage(const PlatformStyle& style, const QString& name)
{
    return style.SingleColorIcon(name).pixmap(STATUSBAR_ICONSIZE, STATUSBAR_ICONSIZE).toImage();
}

QImage LabelImage(const QLabel* label)
{
    return label->pixmap(Qt::ReturnByValue).toImage();
}

//! The entries of a menu: texts, "-" for a separator.
QStringList MenuEntries(QMenu* menu)
{
    QStringList entries;
    for (QAction* action : menu->actions()) {
        entries << (action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    return entries;
}

QMenu* MenuNamed(QMainWindow& window, const QString& title)
{
    for (QAction* action : window.menuBar()->actions()) {
        if (action->text() == title) return action->menu();
    }
    return nullptr;
}

QAction* ActionNamed(QWidget& window, const QString& text)
{
    for (QAction* action : window.findChildren<QAction*>()) {
        if (action->text() == text) return action;
    }
    return nullptr;
}

// Interface settings go to a temporary store; regtest parameters for the
// header-sync estimate.
class WindowEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        m_settings_dir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(m_settings_dir->isValid());
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settings_dir->path());
        SelectParams(CBaseChainParams::REGTEST);
        // These cases cover the window as it runs without wallets.
        gArgs.ForceSetArg("-disablewallet", "1");
        Notificator::SetServerFactory([] { return std::make_unique<RecordingServer>(); });
    }
    void TearDown() override
    {
        Notificator::SetServerFactory({});
        m_settings_dir.reset();
    }

private:
    std::unique_ptr<QTemporaryDir> m_settings_dir;
};

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new WindowEnvironment);

class WindowTest : public ::testing::Test
{
protected:
    qt_test::FakeNode node;
    std::unique_ptr<const PlatformStyle> platform{PlatformStyle::instantiate(QStringLiteral("other"))};
    std::unique_ptr<const NetworkStyle> network{NetworkStyle::instantiate("regtest")};
    std::unique_ptr<OptionsModel> options;
    std::unique_ptr<ClientModel> client;
    std::unique_ptr<ValtrinGUI> window;

    void SetUp() override
    {
        ASSERT_TRUE(platform && network);
        TakeNotifications();
        window = std::make_unique<ValtrinGUI>(node, platform.get(), network.get());
    }

    void TearDown() override
    {
        if (window) window->setClientModel(nullptr);
        window.reset();
        client.reset();
        options.reset();
    }

    //! Hands the window a node model, with the tips at the end of start-up
    //! `tip_age` seconds old.
    void ConnectModel(int64_t tip_age = 0)
    {
        options = std::make_unique<OptionsModel>();
        client = std::make_unique<ClientModel>(node, options.get());
        interfaces::BlockAndHeaderTipInfo tip{};
        tip.block_height = 100;
        tip.block_time = GetTime() - tip_age;
        tip.header_height = 100;
        tip.header_time = tip.block_time;
        tip.verification_progress = 1.0;
        window->setClientModel(client.get(), &tip);
    }

    template <typename W>
    W* Child(const char* name)
    {
        W* w = window->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
};

// Without wallets the node window sits in the middle and the menus carry no
// wallet entries; the three actions that need a shown window wait for it.
TEST_F(WindowTest, WithoutWalletsTheMenusHoldOnlyNodeEntries)
{
    EXPECT_FALSE(window->enableWallet);
    EXPECT_NE(qobject_cast<RPCConsole*>(window->centralWidget()), nullptr);
    EXPECT_TRUE(window->findChildren<QToolBar*>().isEmpty());

    ASSERT_NE(MenuNamed(*window, QStringLiteral("&File")), nullptr);
    EXPECT_EQ(MenuEntries(MenuNamed(*window, QStringLiteral("&File"))), QStringList{QStringLiteral("E&xit")});
    EXPECT_EQ(MenuEntries(MenuNamed(*window, QStringLiteral("&Settings"))), QStringList{QStringLiteral("&Options...")});

    RPCConsole console(node, platform.get(), nullptr);
    QStringList window_menu{QStringLiteral("Minimize"), QStringLiteral("-")};
    for (RPCConsole::TabTypes tab : {RPCConsole::INFO, RPCConsole::CONSOLE, RPCConsole::GRAPH, RPCConsole::PEERS}) {
        window_menu << console.tabTitle(tab);
    }
    EXPECT_EQ(MenuEntries(MenuNamed(*window, QStringLiteral("&Window"))), window_menu);
    EXPECT_EQ(MenuEntries(MenuNamed(*window, QStringLiteral("&Help"))),
              (QStringList{QStringLiteral("&Command-line options"), QStringLiteral("-"),
                           QStringLiteral("&About Quorvalenton Core"), QStringLiteral("About &Qt")}));

    for (const char* text : {"&Overview", "&Send", "&Receive", "&Transactions", "Open &URI...", "Close Wallet...",
                             "&Encrypt Wallet...", "Open Wallet", "Create Wallet..."}) {
        QAction* action = ActionNamed(*window, QString::fromLatin1(text));
        ASSERT_NE(action, nullptr) << text;
        EXPECT_FALSE(action->isEnabled()) << text;
    }

    QAction* console_action = window->findChild<QAction*>(QStringLiteral("openRPCConsoleAction"));
    ASSERT_NE(console_action, nullptr);
    QAction* about = ActionNamed(*window, QStringLiteral("&About Quorvalenton Core"));
    QAction* options_action = ActionNamed(*window, QStringLiteral("&Options..."));
    EXPECT_FALSE(console_action->isEnabled() || about->isEnabled() || options_action->isEnabled());
    window->show();
    EXPECT_TRUE(console_action->isEnabled() && about->isEnabled() && options_action->isEnabled());
}

TEST_F(WindowTest, TitleCarriesTheNetworkSuffix)
{
    ASSERT_FALSE(network->getTitleAddText().isEmpty());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Quorvalenton Core - ") + network->getTitleAddText());

    std::unique_ptr<const NetworkStyle> main_style{NetworkStyle::instantiate("main")};
    ValtrinGUI main_window(node, platform.get(), main_style.get());
    EXPECT_EQ(main_window.windowTitle(), QStringLiteral("Quorvalenton Core"));
}

// The window's geometry outlives it in the settings store.
TEST_F(WindowTest, GeometryIsKeptAcrossWindows)
{
    window->setGeometry(40, 50, 700, 500);
    window.reset();
    EXPECT_FALSE(QSettings().value(QStringLiteral("MainWindowGeometry")).toByteArray().isEmpty());
    ValtrinGUI again(node, platform.get(), network.get());
    EXPECT_EQ(again.size(), QSize(700, 500));
}

TEST(WalletMenuTextTest, EveryAmpersandIsDoubled)
{
    EXPECT_EQ(ValtrinGUI::walletMenuText("R&D & Co"), QStringLiteral("R&&D && Co"));
    EXPECT_EQ(ValtrinGUI::walletMenuText("plain"), QStringLiteral("plain"));
    EXPECT_EQ(ValtrinGUI::walletMenuText(""), QStringLiteral("[default wallet]"));
    // Names are UTF-8.
    EXPECT_EQ(ValtrinGUI::walletMenuText("caf\xc3\xa9"), QString::fromUtf8("caf\xc3\xa9"));
}

struct MessageCase {
    const char* name;
    QString title;
    QString text;
    unsigned int style;
    // A box: its title, text and icon. No box: the notification's.
    bool box;
    QString want_title;
    QString want_text;
    QMessageBox::Icon want_icon;
    QMessageBox::StandardButtons want_buttons;
};

TEST_F(WindowTest, MessagesBecomeBoxesOrNotifications)
{
    const QString pkg = QStringLiteral("Quorvalenton Core");
    const std::vector<MessageCase> cases{
        {"warning, no title", {}, QStringLiteral("disk low"), Flags::MSG_WARNING, true, pkg + QStringLiteral(" - Warning"),
         QStringLiteral("Warning: disk low"), QMessageBox::Warning, QMessageBox::Ok},
        {"error, own title", QStringLiteral("Bad thing"), QStringLiteral("it broke"), Flags::MSG_ERROR, true,
         pkg + QStringLiteral(" - Bad thing"), QStringLiteral("it broke"), QMessageBox::Critical, QMessageBox::Ok},
        {"modal error, no buttons", {}, QStringLiteral("x"), Flags::ICON_ERROR | Flags::MODAL, true, pkg,
         QStringLiteral("x"), QMessageBox::Critical, QMessageBox::Ok},
        {"buttons passed on", {}, QStringLiteral("y"), Flags::ICON_WARNING | Flags::BTN_YES | Flags::BTN_NO | Flags::MODAL,
         true, pkg, QStringLiteral("y"), QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No},
        {"markup shown as typed", {}, QStringLiteral("<b>bold</b>"), Flags::MSG_ERROR, true, pkg + QStringLiteral(" - Error"),
         QStringLiteral("Error: <b>bold</b>"), QMessageBox::Critical, QMessageBox::Ok},
        {"secret, not modal", QStringLiteral("Key"), QStringLiteral("s3cret"), Flags::ICON_WARNING | Flags::SECURE, true,
         pkg + QStringLiteral(" - Key"), QStringLiteral("s3cret"), QMessageBox::Warning, QMessageBox::Ok},
        {"error, not modal", {}, QStringLiteral("z"), Flags::ICON_ERROR, false, pkg, QStringLiteral("z"), {}, {}},
        {"information", {}, QStringLiteral("i"), Flags::MSG_INFORMATION, false, pkg + QStringLiteral(" - Information"),
         QStringLiteral("i"), {}, {}},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.name);
        BoxSeen seen;
        if (c.box) AnswerNextBox(seen, QMessageBox::NoButton);
        bool ret = true;
        window->message(c.title, c.text, c.style, &ret);
        if (c.box && !(c.style & Flags::MODAL)) {
            // A box nobody waits for: it is answered from the event loop.
            EXPECT_TRUE(QTest::qWaitFor([&] { return seen.shown; }, test::ScaledMillis(5000)));
        }
        const std::vector<Notification> notes = TakeNotifications();
        if (c.box) {
            ASSERT_TRUE(seen.shown);
            EXPECT_EQ(seen.title, c.want_title);
            EXPECT_EQ(seen.text, c.want_text);
            EXPECT_EQ(seen.icon, c.want_icon);
            EXPECT_EQ(seen.buttons, c.want_buttons);
            EXPECT_EQ(seen.format, Qt::PlainText);
            EXPECT_TRUE(notes.empty());
        } else {
            ASSERT_EQ(notes.size(), 1u);
            EXPECT_EQ(notes[0].summary, c.want_title);
            EXPECT_EQ(notes[0].body, c.want_text);
            EXPECT_EQ(notes[0].timeout_ms, 10000);
        }
        // A box closed without Ok answers no; a message nobody waits for
        // leaves the answer alone.
        EXPECT_EQ(ret, !(c.style & Flags::MODAL));
    }
}

// A desktop with neither a notification service nor a tray: a message that
// would be a notification (a finished export) comes up as a box of the
// window, which nobody waits for.
TEST_F(WindowTest, WithoutNotificationsAMessageBecomesABox)
{
    window.reset();
    Notificator::SetServerFactory([] { return std::unique_ptr<NotificationServer>(); });
    window = std::make_unique<ValtrinGUI>(node, platform.get(), network.get());
    Notificator::SetServerFactory([] { return std::make_unique<RecordingServer>(); });

    const QString text = QStringLiteral("The transaction history was successfully saved to /tmp/h.csv.");
    BoxSeen seen;
    AnswerNextBox(seen, QMessageBox::NoButton);
    bool ret = true;
    window->message(QStringLiteral("Exporting Successful"), text, Flags::MSG_INFORMATION, &ret);
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.shown; }, test::ScaledMillis(5000)));
    EXPECT_EQ(seen.title, QStringLiteral("Quorvalenton Core - Exporting Successful"));
    EXPECT_EQ(seen.text, text);
    EXPECT_EQ(seen.icon, QMessageBox::Information);
    EXPECT_EQ(seen.buttons, QMessageBox::Ok);
    EXPECT_TRUE(TakeNotifications().empty());
    EXPECT_TRUE(ret);

    // A payment notice is not such a message: no box per payment, which
    // would take the keyboard from the page being used.
    window->incomingTransaction(QStringLiteral("d"), ValtrinUnits::VTN, 5 * COIN, QStringLiteral("Mined"),
                                QStringLiteral("addr"), QString(), QString());
    QTest::qWait(200);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        EXPECT_FALSE(qobject_cast<QMessageBox*>(widget) && widget->isVisible()) << "a box for a payment notice";
    }
    EXPECT_TRUE(TakeNotifications().empty());
}

// A node thread that raises a modal message waits for the user; only Ok is
// a yes. A translated message carries the original as its details.
TEST_F(WindowTest, ModalMessageFromANodeThreadWaitsForTheAnswer)
{
    const unsigned int style = Flags::ICON_WARNING | Flags::BTN_OK | Flags::BTN_CANCEL | Flags::BTN_ABORT | Flags::MODAL;
    const std::vector<std::pair<QMessageBox::StandardButton, bool>> answers{
        {QMessageBox::Ok, true}, {QMessageBox::Cancel, false}, {QMessageBox::Abort, false}, {QMessageBox::NoButton, false}};
    for (const auto& [button, want] : answers) {
        SCOPED_TRACE(button);
        BoxSeen seen;
        AnswerNextBox(seen, button);
        std::atomic<bool> done{false};
        bool answer = !want;
        std::thread raiser([&] {
            answer = node.message_box.RaiseForAnswer(bilingual_str{"untranslated", "traduit"}, "Caption", style);
            done = true;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, test::ScaledMillis(10000)));
        raiser.join();
        EXPECT_TRUE(seen.shown);
        EXPECT_EQ(answer, want);
        EXPECT_EQ(seen.title, QStringLiteral("Quorvalenton Core - Caption"));
        EXPECT_EQ(seen.text, QStringLiteral("traduit"));
        EXPECT_EQ(seen.detailed, QStringLiteral("Original message:\nuntranslated"));
    }

    // A question goes the same way; an untranslated one has no details.
    BoxSeen seen;
    AnswerNextBox(seen, QMessageBox::Ok);
    bool answer = false;
    std::thread asker([&] { answer = node.question.RaiseForAnswer(Untranslated("sure?"), "noninteractive", "", style); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return seen.shown; }, test::ScaledMillis(10000)));
    asker.join();
    EXPECT_TRUE(answer);
    EXPECT_TRUE(seen.detailed.isEmpty());
}

// A node thread that raises an error offering only Ok (a wallet write that
// failed on a full disk) may hold locks that the window's thread waits for:
// it is not made to wait for the user. The box still comes up; the shutdown
// the error asks for starts at once (the event loop quits), the box stays up
// through it, and the program waits until the user has answered it.
TEST_F(WindowTest, ErrorFromANodeThreadDoesNotWaitForTheUser)
{
    auto* console = qobject_cast<RPCConsole*>(window->centralWidget());
    ASSERT_NE(console, nullptr);
    window->show();

    std::mutex held; // the raising thread's lock, as a wallet's would be
    std::atomic<bool> locked{false};
    std::atomic<bool> raised{false};
    bool answer = false;
    std::thread raiser([&] {
        std::lock_guard<std::mutex> lock(held);
        locked = true;
        answer = node.message_box.RaiseForAnswer(Untranslated("Failed to write to wallet file w"), "",
                                                 Flags::MSG_ERROR);
        node.shutdown_requested = true; // as the fatal error asks
        raised = true;
    });
    // The window's thread waits for that lock without serving its events,
    // as a view waiting for the wallet does.
    while (!locked) std::this_thread::yield();
    bool got = false;
    const auto deadline = std::chrono::steady_clock::now() + test::Scaled(std::chrono::seconds(10));
    while (!(got = held.try_lock()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (got) {
        held.unlock();
    } else {
        // The raiser waits for the window: let it go, then fail.
        BoxSeen rescue;
        AnswerNextBox(rescue, QMessageBox::Ok);
        EXPECT_TRUE(QTest::qWaitFor([&] { return raised.load(); }, test::ScaledMillis(10000)));
    }
    raiser.join();
    ASSERT_TRUE(got) << "the raising thread held its lock until the user answered";
    EXPECT_TRUE(answer);
    EXPECT_TRUE(raised);

    // Not answered yet: the shutdown poll quits the event loop all the
    // same, and the box, which has no loop of its own, stays up and pending.
    EXPECT_TRUE(window->hasPendingMessages());
    QMessageBox* box = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            return box && box->isVisible();
        },
        test::ScaledMillis(10000)));
    EXPECT_TRUE(window->isPostedMessage(box));
    // The application's own loop: it is the one the poll quits (and the
    // quit ends with it, for the cases that follow).
    QTimer::singleShot(0, window.get(), &ValtrinGUI::detectShutdown);
    QTimer timeout;
    QObject::connect(&timeout, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    timeout.start(10000);
    EXPECT_EQ(QApplication::exec(), 0) << "the shutdown poll did not quit the event loop";
    EXPECT_FALSE(console->isVisible());
    EXPECT_TRUE(box->isVisible());
    EXPECT_TRUE(window->hasPendingMessages());
    // While the node stops, the box stays up but blocks nothing: the
    // wallets are let go only while no modal box is up.
    window->releasePostedMessages();
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(window->isPostedMessage(box));

    BoxSeen seen;
    AnswerNextBox(seen, QMessageBox::Ok);
    QSignalSpy answered(window.get(), &ValtrinGUI::messagesAnswered);
    EXPECT_TRUE(QTest::qWaitFor([&] { return answered.count() == 1; }, test::ScaledMillis(10000)));
    EXPECT_TRUE(seen.shown);
    EXPECT_EQ(seen.title, QStringLiteral("Quorvalenton Core - Error"));
    EXPECT_EQ(seen.text, QStringLiteral("Error: Failed to write to wallet file w"));
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_FALSE(window->hasPendingMessages());
}

// The same error raised on the window's own thread (a send from the window
// whose commit cannot be written) while its event loop runs: posted as from
// any other thread, so that the raiser (holding the wallet's lock) goes on to
// stop the node at once. Before any event loop runs (the node's base
// initialisation on "main"), nothing could show a posted box: it is shown
// there and then, and the raiser waits for the answer.
TEST_F(WindowTest, ErrorFromTheWindowsThreadIsPostedWhileItsLoopRuns)
{
    using Raise = std::function<bool()>;
    const Raise raise = [&] {
        return node.message_box.RaiseForAnswer(Untranslated("Failed to write to wallet file w"), "",
                                               Flags::MSG_ERROR);
    };

    BoxSeen before_loop;
    AnswerNextBox(before_loop, QMessageBox::Ok);
    EXPECT_TRUE(raise());
    EXPECT_TRUE(before_loop.shown) << "returned before the box was answered";
    EXPECT_FALSE(window->hasPendingMessages());

    bool returned = false;
    bool seen_at_return = true;
    BoxSeen in_loop;
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&] {
        AnswerNextBox(in_loop, QMessageBox::Ok);
        returned = raise();
        seen_at_return = in_loop.shown;
        loop.quit();
    });
    loop.exec();
    EXPECT_TRUE(returned);
    EXPECT_FALSE(seen_at_return) << "the raiser waited for the user";
    EXPECT_TRUE(window->hasPendingMessages());
    QSignalSpy answered(window.get(), &ValtrinGUI::messagesAnswered);
    EXPECT_TRUE(QTest::qWaitFor([&] { return answered.count() == 1; }, test::ScaledMillis(10000)));
    EXPECT_TRUE(in_loop.shown);
    EXPECT_EQ(in_loop.text, QStringLiteral("Error: Failed to write to wallet file w"));
}

TEST_F(WindowTest, NonModalMessageFromANodeThreadReturnsAtOnce)
{
    bool answer = true;
    std::thread raiser([&] { answer = node.message_box.RaiseForAnswer(Untranslated("note"), "", Flags::MSG_INFORMATION); });
    raiser.join();
    EXPECT_FALSE(answer);
    // The notification follows on the graphical thread.
    std::vector<Notification> notes;
    EXPECT_TRUE(QTest::qWaitFor([&] {
        auto more = TakeNotifications();
        notes.insert(notes.end(), more.begin(), more.end());
        return !notes.empty();
    }, test::ScaledMillis(5000)));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].body, QStringLiteral("note"));

    window->unsubscribeFromCoreSignals();
    EXPECT_EQ(node.message_box.Count(), 0u);
    EXPECT_EQ(node.question.Count(), 0u);
}

TEST_F(WindowTest, ConnectionIconFollowsTheCountAndNetworkActivity)
{
    ConnectModel();
    auto* control = Child<QLabel>("connectionsControl");
    ASSERT_NE(control, nullptr);
    const std::vector<std::pair<int, const char*>> table{
        {0, "connect_0"}, {1, "connect_1"}, {3, "connect_1"}, {4, "connect_2"}, {6, "connect_2"},
        {7, "connect_3"}, {9, "connect_3"}, {10, "connect_4"}, {125, "connect_4"}};
    for (const auto& [count, icon] : table) {
        SCOPED_TRACE(count);
        node.connections_out = count;
        window->setNumConnections(count);
        EXPECT_EQ(LabelImage(control), IconImage(*platform, QStringLiteral(":/icons/") + QString::fromLatin1(icon)));
        EXPECT_EQ(control->toolTip(), QStringLiteral("<nobr>%1 active connection(s) to Quorvalenton network.<br>"
                                                     "Click to disable network activity.</nobr>")
                                          .arg(count));
    }
    // The icons differ, so the comparisons above are not vacuous.
    EXPECT_NE(IconImage(*platform, QStringLiteral(":/icons/connect_0")),
              IconImage(*platform, QStringLiteral(":/icons/connect_4")));

    // A click switches network activity off; the icon says so whatever the count.
    QTest::mouseClick(control, Qt::LeftButton);
    EXPECT_EQ(node.set_network_active_calls, 1);
    EXPECT_FALSE(node.network_active);
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return LabelImage(control) == IconImage(*platform, QStringLiteral(":/icons/network_disabled"));
    }, test::ScaledMillis(5000)));
    EXPECT_EQ(control->toolTip(),
              QStringLiteral("<nobr>Network activity disabled.<br>Click to enable network activity again.</nobr>"));
}

TEST_F(WindowTest, ProxyIconKeepsTheFirstAddress)
{
    auto* proxy_icon = Child<QLabel>("labelProxyIcon");
    ASSERT_NE(proxy_icon, nullptr);
    ConnectModel();
    EXPECT_TRUE(proxy_icon->isHidden());

    window->setClientModel(nullptr);
    {
        std::lock_guard<std::mutex> lock(node.mutex);
        node.proxy_ipv4 = node.proxy_ipv6 = proxyType(LookupNumeric("127.0.0.1", 9050));
    }
    ConnectModel();
    EXPECT_FALSE(proxy_icon->isHidden());
    EXPECT_EQ(proxy_icon->toolTip(), QStringLiteral("Proxy is <b>enabled</b>: 127.0.0.1:9050"));

    window->setClientModel(nullptr);
    {
        std::lock_guard<std::mutex> lock(node.mutex);
        node.proxy_ipv4 = node.proxy_ipv6 = proxyType(LookupNumeric("127.0.0.2", 9051));
    }
    ConnectModel();
    EXPECT_EQ(proxy_icon->toolTip(), QStringLiteral("Proxy is <b>enabled</b>: 127.0.0.1:9050"));
}

TEST_F(WindowTest, SyncDisplayAtTheBehindThreshold)
{
    node.connections_out = 1; // blocks come from the network
    ConnectModel();
    auto* bar = Child<QProgressBar>("progressBar");
    auto* blocks = Child<QLabel>("labelBlocksIcon");
    ASSERT_TRUE(bar && blocks);

    const QDateTime now = QDateTime::currentDateTime();
    window->setNumBlocks(200, now.addSecs(-5399), 0.5, false, SynchronizationState::POST_INIT);
    EXPECT_TRUE(bar->isHidden());
    EXPECT_TRUE(blocks->toolTip().startsWith(QStringLiteral("<nobr>Up to date.<br>")));
    EXPECT_EQ(LabelImage(blocks), IconImage(*platform, QStringLiteral(":/icons/synced")));

    window->setNumBlocks(201, now.addSecs(-5400), 0.5, false, SynchronizationState::INIT_DOWNLOAD);
    EXPECT_FALSE(bar->isHidden());
    EXPECT_EQ(bar->maximum(), 1000000000);
    EXPECT_EQ(bar->value(), 500000000);
    EXPECT_EQ(bar->format(), GUIUtil::formatNiceTimeOffset(5400) + QStringLiteral(" behind"));
    EXPECT_TRUE(blocks->toolTip().contains(QStringLiteral("Catching up...")));
    EXPECT_TRUE(blocks->toolTip().contains(QStringLiteral("Last received block was generated ") +
                                           GUIUtil::formatNiceTimeOffset(5400) + QStringLiteral(" ago.")));

    // The last step rounds up to the full bar.
    window->setNumBlocks(202, now.addSecs(-6000), 0.9999999996, false, SynchronizationState::INIT_DOWNLOAD);
    EXPECT_EQ(bar->value(), 1000000000);

    // While the bar shows, status tips do not replace its text.
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), test::ScaledMillis(5000)));
    window->statusBar()->clearMessage();
    QStatusTipEvent tip(QStringLiteral("hover text"));
    QApplication::sendEvent(window.get(), &tip);
    EXPECT_TRUE(window->statusBar()->currentMessage().isEmpty());
    window->setNumBlocks(203, now, 1.0, false, SynchronizationState::POST_INIT);
    QApplication::sendEvent(window.get(), &tip);
    EXPECT_EQ(window->statusBar()->currentMessage(), QStringLiteral("hover text"));
}

// While the chain is behind, a click on the sync icon raises the overlay,
// which disables the page tabs until a second click lowers it; in sync a
// click does nothing.
TEST_F(WindowTest, SyncIconClickTogglesTheOverlayAndTheTabs)
{
    node.connections_out = 1;
    ConnectModel();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), test::ScaledMillis(5000)));
    auto* blocks = Child<QLabel>("labelBlocksIcon");
    ASSERT_NE(blocks, nullptr);
    QAction* overview = ActionNamed(*window, QStringLiteral("&Overview"));
    ASSERT_NE(overview, nullptr);
    ASSERT_NE(overview->actionGroup(), nullptr);

    QTest::mouseClick(blocks, Qt::LeftButton);
    EXPECT_TRUE(overview->actionGroup()->isEnabled());

    window->setNumBlocks(300, QDateTime::currentDateTime().addDays(-1), 0.3, false, SynchronizationState::INIT_DOWNLOAD);
    QTest::mouseClick(blocks, Qt::LeftButton);
    EXPECT_FALSE(overview->actionGroup()->isEnabled());
    QTest::mouseClick(blocks, Qt::LeftButton);
    EXPECT_TRUE(overview->actionGroup()->isEnabled());
}

// The spinner turns once per new block, and 36 frames bring it round.
TEST_F(WindowTest, SpinnerTurnsOncePerNewBlock)
{
    node.connections_out = 1;
    ConnectModel();
    auto* blocks = Child<QLabel>("labelBlocksIcon");
    ASSERT_NE(blocks, nullptr);
    const QDateTime old = QDateTime::currentDateTime().addDays(-2);
    const auto frame = [&](int n) {
        return IconImage(*platform, QStringLiteral(":/animation/spinner-%1").arg(n, 3, 10, QLatin1Char('0')));
    };
    ASSERT_NE(frame(0), frame(1));

    window->setNumBlocks(1000, old, 0.1, false, SynchronizationState::INIT_DOWNLOAD);
    EXPECT_EQ(LabelImage(blocks), frame(0));
    window->setNumBlocks(1000, old, 0.1, false, SynchronizationState::INIT_DOWNLOAD);
    EXPECT_EQ(LabelImage(blocks), frame(0));
    for (int i = 1; i <= 35; ++i) window->setNumBlocks(1000 + i, old, 0.1, false, SynchronizationState::INIT_DOWNLOAD);
    EXPECT_EQ(LabelImage(blocks), frame(35));
    window->setNumBlocks(1036, old, 0.1, false, SynchronizationState::INIT_DOWNLOAD);
    EXPECT_EQ(LabelImage(blocks), frame(0));
}

TEST_F(WindowTest, HeaderSyncPercentageAfterMoreThan24Spacings)
{
    node.connections_out = 1;
    ConnectModel(3 * 86400);
    auto* label = Child<QLabel>("progressBarLabel");
    ASSERT_NE(label, nullptr);
    const int64_t spacing = Params().GetConsensus().nPowTargetSpacing;

    node.have_header_tip = true;
    node.header_height = 70;
    node.header_time = GetTime() - 24 * spacing;
    ClientModel at_24(node, options.get());
    window->setClientModel(nullptr);
    interfaces::BlockAndHeaderTipInfo tip{};
    tip.block_time = GetTime() - 3 * 86400;
    window->setClientModel(&at_24, &tip);
    EXPECT_EQ(label->text(), QStringLiteral("Synchronizing with network..."));
    window->setNumBlocks(70, QDateTime::fromSecsSinceEpoch(node.header_time), 0.0, true,
                         SynchronizationState::INIT_DOWNLOAD);
    EXPECT_EQ(label->text(), QStringLiteral("Synchronizing with network..."));
    window->setClientModel(nullptr);

    node.header_time = GetTime() - 30 * spacing;
    ClientModel at_30(node, options.get());
    window->setClientModel(&at_30, &tip);
    EXPECT_EQ(label->text(), QStringLiteral("Syncing Headers (70.0%)..."));
    window->setClientModel(nullptr);
}

// A best header days old is no header sync when the peers' chains end there
// too: neither the status bar nor the overlay says headers are syncing, and
// the overlay counts the blocks left from that header. A peer that knows a
// longer chain, or none known, leaves the estimate from the header's age.
TEST_F(WindowTest, AnOldChainThePeersEndAtTooIsNoHeaderSync)
{
    const int64_t old = GetTime() - 9 * 86400;
    node.connections_out = 1;
    node.have_header_tip = true;
    node.header_height = 300;
    node.header_time = old;
    options = std::make_unique<OptionsModel>();
    auto* status = Child<QLabel>("progressBarLabel");
    auto* blocks_left = Child<QLabel>("numberOfBlocksLeft");
    ASSERT_TRUE(status && blocks_left);
    struct Case {
        const char* what;
        std::optional<int> peer_height;
        bool syncing;
    };
    for (const Case& c : {Case{"a peer whose chain ends there too", 300, false},
                          Case{"a peer that knows a longer chain", 1000, true},
                          Case{"no peer known", std::nullopt, true}}) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard<std::mutex> lock(node.mutex);
            node.nodes_stats.clear();
            if (c.peer_height) {
                CNodeStats stats;
                stats.nStartingHeight = *c.peer_height;
                CNodeStateStats state;
                state.nSyncHeight = 300;
                node.nodes_stats.emplace_back(stats, true, state);
            }
        }
        client = std::make_unique<ClientModel>(node, options.get());
        interfaces::BlockAndHeaderTipInfo tip{};
        tip.block_height = 290;
        tip.block_time = old;
        tip.header_height = 300;
        tip.header_time = old;
        tip.verification_progress = 1.0;
        window->setClientModel(client.get(), &tip);
        window->setNumBlocks(300, QDateTime::fromSecsSinceEpoch(old), 1.0, true, SynchronizationState::INIT_DOWNLOAD);
        window->setNumBlocks(290, QDateTime::fromSecsSinceEpoch(old), 1.0, false, SynchronizationState::INIT_DOWNLOAD);
        EXPECT_EQ(status->text().startsWith(QStringLiteral("Syncing Headers")), c.syncing)
            << status->text().toStdString();
        if (c.syncing) {
            EXPECT_TRUE(blocks_left->text().startsWith(QStringLiteral("Unknown. Syncing Headers (300, ")))
                << blocks_left->text().toStdString();
        } else {
            EXPECT_EQ(blocks_left->text().toStdString(), "10");
        }
        window->setClientModel(nullptr);
    }
}

// Before the node model arrives the indicators show nothing; block updates
// only feed the overlay.
TEST_F(WindowTest, BeforeTheModelIndicatorsStayEmpty)
{
    auto* connections = Child<QLabel>("connectionsControl");
    auto* blocks = Child<QLabel>("labelBlocksIcon");
    auto* bar = Child<QProgressBar>("progressBar");
    ASSERT_TRUE(connections && blocks && bar);
    window->setNumConnections(5);
    window->setNumBlocks(10, QDateTime::currentDateTime().addDays(-3), 0.1, false, SynchronizationState::INIT_DOWNLOAD);
    EXPECT_TRUE(LabelImage(connections).isNull());
    EXPECT_TRUE(LabelImage(blocks).isNull());
    EXPECT_TRUE(bar->isHidden());
    EXPECT_TRUE(blocks->toolTip().isEmpty());
}

// Without peers a header update changes nothing in the status bar.
TEST_F(WindowTest, HeaderUpdateWithoutPeersChangesNothing)
{
    ConnectModel();
    auto* label = Child<QLabel>("progressBarLabel");
    auto* blocks = Child<QLabel>("labelBlocksIcon");
    ASSERT_TRUE(label && blocks);
    const QString text = label->text();
    const QString tip = blocks->toolTip();
    window->setNumBlocks(500, QDateTime::currentDateTime().addDays(-3), 0.2, true, SynchronizationState::INIT_DOWNLOAD);
    EXPECT_EQ(label->text(), text);
    EXPECT_EQ(blocks->toolTip(), tip);
}

int OpenProgressDialogs()
{
    // Closed dialogs are deleted later: let that happen first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    int open = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qobject_cast<QProgressDialog*>(w)) ++open;
    }
    return open;
}

// A second start reuses the open dialog, so 0, 0, 100 leaves none behind.
TEST_F(WindowTest, ProgressDialogOpensOnceAndClosesAt100)
{
    window->showProgress(QStringLiteral("Verifying"), 50);
    EXPECT_EQ(OpenProgressDialogs(), 0);

    window->showProgress(QStringLiteral("Rescanning"), 0);
    ASSERT_EQ(OpenProgressDialogs(), 1);
    QProgressDialog* dialog = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<QProgressDialog*>(w)) dialog = d;
    }
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
    EXPECT_TRUE(dialog->findChildren<QPushButton*>().isEmpty());
    window->showProgress(QStringLiteral("Rescanning again"), 0);
    EXPECT_EQ(OpenProgressDialogs(), 1);
    EXPECT_EQ(dialog->labelText(), QStringLiteral("Rescanning again"));
    window->showProgress(QStringLiteral("Rescanning"), 40);
    EXPECT_EQ(dialog->value(), 40);
    window->showProgress(QStringLiteral("Rescanning"), 100);
    EXPECT_EQ(OpenProgressDialogs(), 0);
}

TEST_F(WindowTest, ShowHideNeedsTheModelAndASingleClick)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), test::ScaledMillis(5000)));
    // Before the model: nothing.
    window->toggleHidden();
    EXPECT_TRUE(window->isVisible());

    ConnectModel();
    window->trayIconActivated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(window->isVisible());
    window->trayIconActivated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(window->isVisible());
    window->trayIconActivated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(window->isVisible());

    window->setClientModel(nullptr);
    EXPECT_FALSE(ActionNamed(*window, QStringLiteral("&Show / Hide"))->isEnabled());
}

// Minimise-to-tray hides the window only while a tray icon can bring it
// back; on a desktop without one the window stays on the task bar.
TEST_F(WindowTest, MinimizeToTrayWithoutTrayIconKeepsTheWindow)
{
    ASSERT_FALSE(window->hasTrayIcon()); // the offscreen platform has no tray
    ConnectModel();
    options->setData(options->index(OptionsModel::MinimizeToTray, 0), true);
    ASSERT_TRUE(options->getMinimizeToTray());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), test::ScaledMillis(5000)));
    window->showMinimized();
    QTest::qWait(50); // a hide would come from a zero-delay timer
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isMinimized());
}

TEST_F(WindowTest, CloseWithMinimizeOnCloseMinimises)
{
    ConnectModel();
    options->setData(options->index(OptionsModel::MinimizeOnClose, 0), true);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), test::ScaledMillis(5000)));
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isMinimized());
}

// The command-line options window is made when first asked for; the same
// window serves every later request.
TEST_F(WindowTest, CommandLineOptionsWindowComesUpOnRequestAndIsReused)
{
    const auto option_windows = [this] {
        QList<QDialog*> found;
        for (QDialog* dialog : window->findChildren<QDialog*>()) {
            if (dialog->windowTitle() == QStringLiteral("Command-line options")) found << dialog;
        }
        return found;
    };
    QAction* action = ActionNamed(*window, QStringLiteral("&Command-line options"));
    ASSERT_NE(action, nullptr);

    action->trigger();
    const QList<QDialog*> first = option_windows();
    ASSERT_EQ(first.size(), 1);
    EXPECT_TRUE(first.front()->isVisible());
    auto* text = first.front()->findChild<QTextEdit*>();
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->toPlainText().contains(QStringLiteral("Usage:  quorvalenton-qt")));

    first.front()->hide();
    action->trigger();
    EXPECT_EQ(option_windows(), first);
    EXPECT_TRUE(first.front()->isVisible());
}

TEST_F(WindowTest, DroppedUrlsBecomeUris)
{
    QSignalSpy spy(window.get(), &ValtrinGUI::receivedURI);
    QMimeData urls;
    urls.setUrls({QUrl(QStringLiteral("quorvalenton:a?amount=1")), QUrl(QStringLiteral("quorvalenton:b"))});
    QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &urls, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(1, 1), Qt::CopyAction, &urls, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &drop);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("quorvalenton:a?amount=1"));
    EXPECT_EQ(spy.at(1).at(0).toString(), QStringLiteral("quorvalenton:b"));

    QMimeData text;
    text.setText(QStringLiteral("quorvalenton:c"));
    QDropEvent text_drop(QPointF(1, 1), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &text_drop);
    EXPECT_EQ(spy.count(), 2);
}

TEST_F(WindowTest, ShutdownPollHidesTheNodeWindowOnlyWhenAsked)
{
    auto* console = qobject_cast<RPCConsole*>(window->centralWidget());
    ASSERT_NE(console, nullptr);
    window->show();
    window->detectShutdown();
    EXPECT_TRUE(console->isVisible());
    node.shutdown_requested = true;
    window->detectShutdown();
    EXPECT_FALSE(console->isVisible());
}

//! A wallet client that only counts its loaded wallets.
class CountingWalletClient : public interfaces::WalletClient
{
public:
    size_t loaded{1};

    void registerRpcs() override {}
    bool verify() override { return true; }
    bool load() override { return true; }
    void start(CScheduler&) override {}
    void flush() override {}
    void stop() override {}
    void setMockTime(int64_t) override {}
    std::unique_ptr<interfaces::Wallet> createWallet(const std::string&, const SecureString&, uint64_t,
                                                     bilingual_str&, std::vector<bilingual_str>&) override
    {
        return nullptr;
    }
    std::unique_ptr<interfaces::Wallet> loadWallet(const std::string&, bilingual_str&,
                                                   std::vector<bilingual_str>&) override
    {
        return nullptr;
    }
    std::string getWalletDir() override { return {}; }
    std::vector<std::string> listWalletDir() override { return {}; }
    std::vector<std::unique_ptr<interfaces::Wallet>> getWallets() override
    {
        return std::vector<std::unique_ptr<interfaces::Wallet>>(loaded);
    }
    std::unique_ptr<interfaces::Handler> handleLoadWallet(LoadWalletFn) override { return nullptr; }
};

class WalletNode : public qt_test::FakeNode
{
public:
    CountingWalletClient wallets;
    interfaces::WalletClient& walletClient() override { return wallets; }
};

// A wallet's new transaction becomes a notification; the wallet is named
// only when several are loaded and it has a name.
TEST(IncomingTransactionTest, NotificationLines)
{
    WalletNode node;
    std::unique_ptr<const PlatformStyle> platform{PlatformStyle::instantiate(QStringLiteral("other"))};
    std::unique_ptr<const NetworkStyle> network{NetworkStyle::instantiate("regtest")};
    ValtrinGUI window(node, platform.get(), network.get());
    TakeNotifications();
    const QString amount_in = ValtrinUnits::formatWithUnit(ValtrinUnits::VTN, 150000000, true);
    const QString amount_out = ValtrinUnits::formatWithUnit(ValtrinUnits::VTN, -2000, true);
    ASSERT_TRUE(amount_in.startsWith(QLatin1Char('+')));

    struct Case {
        size_t loaded;
        CAmount amount;
        const char* label;
        const char* address;
        const char* wallet;
        QString want_title;
        QString want_body;
    };
    const QString incoming = QStringLiteral("Quorvalenton Core - Incoming transaction");
    const QString sent = QStringLiteral("Quorvalenton Core - Sent transaction");
    const QString head = QStringLiteral("Date: d\nAmount: ");
    const std::vector<Case> cases{
        {1, 150000000, "", "addr", "w1", incoming, head + amount_in + QStringLiteral("\nType: t\nAddress: addr\n")},
        {2, 150000000, "", "addr", "w1", incoming,
         head + amount_in + QStringLiteral("\nWallet: w1\nType: t\nAddress: addr\n")},
        {2, 150000000, "", "addr", "", incoming, head + amount_in + QStringLiteral("\nType: t\nAddress: addr\n")},
        {1, -2000, "rent", "addr", "", sent, head + amount_out + QStringLiteral("\nType: t\nLabel: rent\n")},
        {1, 0, "", "", "", incoming, head + ValtrinUnits::formatWithUnit(ValtrinUnits::VTN, 0, true) +
                                         QStringLiteral("\nType: t\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want_body.toStdString());
        node.wallets.loaded = c.loaded;
        window.incomingTransaction(QStringLiteral("d"), ValtrinUnits::VTN, c.amount, QStringLiteral("t"),
                                   QString::fromLatin1(c.address), QString::fromLatin1(c.label),
                                   QString::fromLatin1(c.wallet));
        const std::vector<Notification> notes = TakeNotifications();
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].summary, c.want_title);
        EXPECT_EQ(notes[0].body, c.want_body);
    }
}

// The controller enables opening and creating wallets and gives "Open
// Wallet" its menu; the wallet pages stay away without a wallet frame.
TEST(WalletControllerHookupTest, EnablesOpenAndCreate)
{
    WalletNode node;
    node.wallets.loaded = 0;
    std::unique_ptr<const PlatformStyle> platform{PlatformStyle::instantiate(QStringLiteral("other"))};
    std::unique_ptr<const NetworkStyle> network{NetworkStyle::instantiate("regtest")};
    OptionsModel options;
    ClientModel client(node, &options);
    WalletController controller(client, platform.get(), nullptr);
    ValtrinGUI window(node, platform.get(), network.get());
    QAction* open = ActionNamed(window, QStringLiteral("Open Wallet"));
    QAction* create = ActionNamed(window, QStringLiteral("Create Wallet..."));
    ASSERT_TRUE(open && create);
    EXPECT_FALSE(open->isEnabled() || create->isEnabled());
    EXPECT_EQ(open->menu(), nullptr);

    window.setWalletController(&controller);
    EXPECT_EQ(window.getWalletController(), &controller);
    EXPECT_TRUE(open->isEnabled() && create->isEnabled());
    EXPECT_NE(open->menu(), nullptr);
    EXPECT_FALSE(ActionNamed(window, QStringLiteral("&Overview"))->isEnabled());
}

class UnitControlTest : public WindowTest
{
};

TEST_F(UnitControlTest, LabelFollowsTheOptionsModel)
{
    UnitDisplayStatusBarControl control(platform.get());
    EXPECT_TRUE(control.text().isEmpty());
    int widest = 0;
    for (const auto unit : ValtrinUnits::availableUnits()) {
        widest = std::max(widest, GUIUtil::TextWidth(control.fontMetrics(), ValtrinUnits::longName(unit)));
    }
    EXPECT_EQ(control.minimumWidth(), widest);

    OptionsModel model;
    model.setDisplayUnit(ValtrinUnits::mVTN);
    control.setOptionsModel(&model);
    EXPECT_EQ(control.text(), ValtrinUnits::longName(ValtrinUnits::mVTN));

    // The menu lists every unit in order; a choice goes to the model, even
    // the unit already shown, and the label follows the model's signal.
    auto* menu = control.findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    QStringList names;
    for (const auto unit : ValtrinUnits::availableUnits()) names << ValtrinUnits::longName(unit);
    EXPECT_EQ(MenuEntries(menu), names);
    QSignalSpy spy(&model, &OptionsModel::displayUnitChanged);
    menu->actions().at(3)->trigger();
    EXPECT_EQ(model.getDisplayUnit(), ValtrinUnits::availableUnits().at(3));
    EXPECT_EQ(control.text(), names.at(3));
    menu->actions().at(3)->trigger();
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(QSettings().value(QStringLiteral("nDisplayUnit")).toInt(), ValtrinUnits::availableUnits().at(3));

    control.setOptionsModel(nullptr);
    model.setDisplayUnit(ValtrinUnits::VTN);
    EXPECT_EQ(control.text(), ValtrinUnits::longName(ValtrinUnits::VTN));
}

// A right click opens the same menu, at the pointer.
TEST_F(UnitControlTest, RightClickOpensTheMenu)
{
    UnitDisplayStatusBarControl control(platform.get());
    OptionsModel model;
    model.setDisplayUnit(ValtrinUnits::VTN);
    control.setOptionsModel(&model);
    control.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&control, test::ScaledMillis(5000)));
    bool popped = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        poll.stop();
        popped = true;
        EXPECT_EQ(menu, control.findChild<QMenu*>());
        menu->actions().at(1)->trigger();
        menu->close();
    });
    poll.start();
    QTimer::singleShot(5000, &poll, &QTimer::stop);
    QTest::mousePress(&control, Qt::RightButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return popped; }, test::ScaledMillis(5000)));
    EXPECT_EQ(model.getDisplayUnit(), ValtrinUnits::availableUnits().at(1));
}

} // namespace
