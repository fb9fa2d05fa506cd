// The application object on a real regtest node: the whole road from the
// node facade to the end of the second event loop, a start-up that fails,
// the splash closed during start-up, a modal error raised while a node
// thread holds cs_main, a second instance handing a payment URI over, a
// -connect peer in the node window, the console's wallet chooser and the
// overview's balances against "getbalances". Each case runs in a process of
// its own (the node starts once per process).

#include <qt/valtrin.h>

#include <chainparams.h>
#include <consensus/consensus.h>
#include <init.h>
#include <interfaces/node.h>
#include <key_io.h>
#include <logging.h>
#include <node/context.h>
#include <node/ui_interface.h>
#include <noui.h>
#include <qt/clientmodel.h>
#include <qt/networkstyle.h>
#include <qt/optionsmodel.h>
#include <qt/overviewpage.h>
#include <qt/paymentserver.h>
#include <qt/platformstyle.h>
#include <qt/rpcconsole.h>
#include <qt/sendcoinsrecipient.h>
#include <qt/signverifymessagedialog.h>
#include <qt/splashscreen.h>
#include <qt/valtringui.h>
#include <qt/valtrinunits.h>
#include <qt/walletmodel.h>
#include <qt/walletview.h>
#include <rpc/util.h>
#include <script/standard.h>
#include <test/qt/fake_node.h>
#include <sync.h>
#include <test/util/timeout.h>
#include <util/system.h>
#include <util/translation.h>
#include <validation.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSettings>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <boost/signals2/connection.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

//! A loopback TCP socket bound to a port the kernel chose; listening when
//! asked, so that a node told to bind there fails.
class LoopbackPort
{
public:
    explicit LoopbackPort(bool listen)
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return;
        socklen_t len = sizeof(addr);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        if (listen) {
            ::listen(m_fd, 1);
        } else {
            // Free again: the node takes it.
            close(m_fd);
            m_fd = -1;
        }
    }
    ~LoopbackPort()
    {
        if (m_fd >= 0) close(m_fd);
    }
    LoopbackPort(const LoopbackPort&) = delete;
    LoopbackPort& operator=(const LoopbackPort&) = delete;

    int port() const { return m_port; }

private:
    int m_fd{-1};
    int m_port{0};
};

//! Ends the process when a case hangs: "main" may be the thread that is
//! stuck, so no timer on it can help.
class Watchdog
{
public:
    Watchdog(std::chrono::seconds limit, std::string what) : m_what(std::move(what))
    {
        m_thread = std::thread([this, limit] {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_cv.wait_for(lock, test::Scaled(limit), [this] { return m_done; })) {
                std::fprintf(stderr, "watchdog: %s did not finish in time (a deadlock?)\n", m_what.c_str());
                std::fflush(stderr);
                std::_Exit(3);
            }
        });
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }

private:
    std::string m_what;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done{false};
    std::thread m_thread;
};

NodeContext& ProcessNodeContext()
{
    static NodeContext context;
    return context;
}

interfaces::Node& ProcessNode()
{
    static const std::unique_ptr<interfaces::Node> node = interfaces::MakeNode(&ProcessNodeContext());
    return *node;
}

class AppTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        app = qobject_cast<ValtrinApplication*>(QCoreApplication::instance());
        ASSERT_NE(app, nullptr);
        std::string dir = (std::filesystem::temp_directory_path() / "qrv_app_XXXXXX").string();
        ASSERT_NE(mkdtemp(dir.data()), nullptr);
        datadir = dir;
        // As in the program: reports also reach the log and standard error.
        conn_message = ::uiInterface.ThreadSafeMessageBox_connect(noui_ThreadSafeMessageBox);
        conn_question = ::uiInterface.ThreadSafeQuestion_connect(noui_ThreadSafeQuestion);
        conn_init = ::uiInterface.InitMessage_connect(noui_InitMessage);
    }

    void TearDown() override
    {
        if (HasFailure()) KeepScreens();
        std::error_code ec;
        std::filesystem::remove_all(datadir, ec);
    }

    //! Every visible top-level widget, kept beside the test binary.
    void KeepScreens()
    {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible()) continue;
            const QString path =
                QDir::current().absoluteFilePath(QStringLiteral("test_qt_app_%1_%2.png")
                                                     .arg(QString::fromStdString(name))
                                                     .arg(++n));
            if (w->grab().save(path)) std::fprintf(stderr, "kept %s\n", path.toStdString().c_str());
        }
    }

    /** GuiMain's steps from the options to the hidden window, on regtest in
     *  the temporary data directory, with the RPC server on `rpc_port` (0: a
     *  free one), no P2P listener, the options `extra_args`, and the splash
     *  when asked. */
    void Prepare(bool payment_server, int rpc_port = 0, const std::vector<std::string>& extra_args = {},
                 bool splash = false)
    {
        SetupServerArgs(node_context);
        SetupUIArgs(gArgs);
        LoopbackPort free_port(false);
        if (rpc_port == 0) rpc_port = free_port.port();
        std::vector<std::string> args{"test_qt_app",
                                      "-regtest",
                                      "-datadir=" + datadir.string(),
                                      "-printtoconsole=0",
                                      "-server",
                                      "-rpcbind=127.0.0.1",
                                      "-rpcallowip=127.0.0.1",
                                      "-rpcport=" + std::to_string(rpc_port),
                                      "-listen=0",
                                      "-dnsseed=0",
                                      "-discover=0",
                                      "-listenonion=0",
                                      "-upnp=0"};
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        std::vector<const char*> argv;
        for (const auto& a : args) argv.push_back(a.c_str());
        std::string error;
        ASSERT_TRUE(gArgs.ParseParameters(argv.size(), argv.data(), error)) << error;
        ASSERT_TRUE(CheckDataDirOption());
        ASSERT_TRUE(gArgs.ReadConfigFiles(error, true)) << error;
        SelectParams(gArgs.GetChainName());
        ASSERT_TRUE(gArgs.InitSettings(error)) << error;
        network_style.reset(NetworkStyle::instantiate(Params().NetworkIDString()));
        ASSERT_TRUE(network_style);

        app->setupPlatformStyle();
        if (payment_server) app->createPaymentServer();
        app->parameterSetup();
        app->createOptionsModel(false);
        if (splash) app->createSplashScreen(network_style.get());
        app->setNode(*node);
        app->createWindow(network_style.get());
    }

    /** The two event loops with the shutdown road between them, as GuiMain
     *  runs them; the exit status. A case that does not end the first loop
     *  within the limit fails and asks the node to stop. */
    int RunRoad(std::chrono::seconds limit = std::chrono::seconds{240})
    {
        if (!app->baseInitialize()) return -1;
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, [this] {
            ADD_FAILURE() << "the first event loop did not end in time";
            node->startShutdown();
        });
        deadline.start(test::Scaled(limit).count());
        app->requestInitialize();
        app->exec();
        deadline.stop();
        app->requestShutdown();
        app->exec();
        return app->getReturnValue();
    }

    //! Answers every message box that comes up, with Ok; keeps their texts.
    void AnswerBoxes()
    {
        auto* timer = new QTimer(app);
        QObject::connect(timer, &QTimer::timeout, [this] {
            // A box the node posted stops being modal once the shutdown
            // begins (it stays up, blocking nothing, while the node stops):
            // it is answered as the user would, modal or not.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (box) break;
                auto* shown = qobject_cast<QMessageBox*>(widget);
                if (shown && shown->isVisible()) box = shown;
            }
            if (!box) return;
            answered.push_back(box->text());
            std::fprintf(stderr, "box: %s\n", box->text().toStdString().c_str());
            if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
                ok->click();
            } else {
                box->reject();
            }
        });
        timer->start(20);
    }

    //! "stop" over the node's command table, from a thread of its own (as
    //! an RPC worker would call it).
    void StopOverRpc()
    {
        std::thread([this] {
            try {
                node->executeRpc("stop", UniValue(UniValue::VARR), "/");
            } catch (...) {
                ADD_FAILURE() << "stop failed";
                node->startShutdown();
            }
        }).detach();
    }

    //! The node window the main window made (it has no parent).
    static RPCConsole* NodeWindow()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* console = qobject_cast<RPCConsole*>(widget)) return console;
        }
        return nullptr;
    }

    //! Runs `command` over the node's command table on a thread of its own
    //! (as an RPC worker would) and waits for it, keeping "main" turning;
    //! false when it failed or did not end in time. The answer goes to
    //! `result` when given; `uri` addresses a wallet ("/wallet/<name>").
    bool RunRpc(const std::string& command, const UniValue& params, UniValue* result = nullptr,
                const std::string& uri = "/")
    {
        // Shared with the worker: it may outlive a wait that timed out.
        struct Call {
            std::atomic<int> done{0}; // 1 ok, 2 failed
            UniValue answer;
            std::string error;
        };
        auto call = std::make_shared<Call>();
        std::thread([node = node, command, params, uri, call] {
            try {
                call->answer = node->executeRpc(command, params, uri);
                call->done = 1;
            } catch (const UniValue& e) {
                call->error = e.write();
                call->done = 2;
            } catch (const std::exception& e) {
                call->error = e.what();
                call->done = 2;
            } catch (...) {
                call->done = 2;
            }
        }).detach();
        if (!QTest::qWaitFor([&] { return call->done != 0; }, test::ScaledMillis(120000))) {
            std::fprintf(stderr, "%s did not answer in time\n", command.c_str());
            return false;
        }
        if (call->done != 1) {
            std::fprintf(stderr, "%s failed: %s\n", command.c_str(), call->error.c_str());
            return false;
        }
        if (result) *result = call->answer;
        return true;
    }

    ValtrinApplication* app{nullptr};
    std::filesystem::path datadir;
    // The node outlives the case, as in the program: the application (and
    // its window, which holds the facade) goes first, at the end of main.
    NodeContext& node_context{ProcessNodeContext()};
    interfaces::Node* const node{&ProcessNode()};
    std::unique_ptr<const NetworkStyle> network_style;
    boost::signals2::scoped_connection conn_message, conn_question, conn_init;
    QStringList answered;
};

// From the facade to the end of the second loop: the window is shown once
// the node runs, "stop" ends the first loop through the shutdown poll, the
// shutdown road takes the models away and shows the shutdown window, and
// the program's status is 0. While it runs, a second instance given a URI
// on the same data directory hands it over and exits 0.
TEST_F(AppTest, StartsRunsAndStopsWithHandOver)
{
    Watchdog watchdog(std::chrono::seconds{300}, "the start-and-stop road");
    Prepare(/*payment_server=*/true);
    ASSERT_NE(app->TEST_paymentServer(), nullptr);
    ASSERT_NE(app->TEST_window(), nullptr);
    EXPECT_FALSE(app->TEST_window()->isVisible()) << "the window stays hidden until the node runs";

    const std::vector<unsigned char> program(20, 0x42);
    const QString address = QString::fromStdString(EncodeDestination(WitnessV0KeyHash(uint160(program))));
    const QString uri = QStringLiteral("quorvalenton:") + address + QStringLiteral("?amount=1.5&label=Gift");

    int shown = 0;
    bool client_model_while_running = false;
    std::optional<SendCoinsRecipient> received;
    std::optional<int> second_status;
    auto* second = new QProcess(app);
    second->setProcessChannelMode(QProcess::ForwardedChannels);

    auto stop_when_done = [&] {
        if (received && second_status) StopOverRpc();
    };
    QObject::connect(app->TEST_paymentServer(), &PaymentServer::receivedPaymentRequest,
                     [&](const SendCoinsRecipient& r) {
                         received = r;
                         stop_when_done();
                     });
    QObject::connect(second, qOverload<int, QProcess::ExitStatus>(&QProcess::finished),
                     [&](int code, QProcess::ExitStatus status) {
                         second_status = status == QProcess::NormalExit ? code : -1;
                         stop_when_done();
                     });
    QObject::connect(app, &ValtrinApplication::windowShown, [&](ValtrinGUI* window) {
        ++shown;
        EXPECT_TRUE(window->isVisible());
        client_model_while_running = app->TEST_clientModel() != nullptr;
        const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/../quorvalenton-qt");
        second->start(program, {QStringLiteral("-regtest"), QStringLiteral("-splash=0"),
                                QStringLiteral("-datadir=") + QString::fromStdString(datadir.string()), uri});
    });

    EXPECT_EQ(RunRoad(), 0);
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(client_model_while_running);
    EXPECT_EQ(app->TEST_clientModel(), nullptr) << "the shutdown road drops the node model";
    ASSERT_NE(app->TEST_shutdownWindow(), nullptr);
    EXPECT_TRUE(app->TEST_shutdownWindow()->isVisible());
    EXPECT_FALSE(app->TEST_window()->isVisible());
    EXPECT_TRUE(node->shutdownRequested());

    ASSERT_TRUE(second_status.has_value()) << "the second instance did not end";
    EXPECT_EQ(*second_status, 0);
    ASSERT_TRUE(received.has_value()) << "the URI was not handed over";
    EXPECT_EQ(received->address, address);
    EXPECT_EQ(received->amount, 150000000);
    EXPECT_EQ(received->label, QStringLiteral("Gift"));
}

// A start-up that fails (the RPC port is taken) reports through a box, ends
// the first loop, still runs the whole shutdown road, and the status is 1.
TEST_F(AppTest, FailedStartUpRunsTheShutdownRoad)
{
    Watchdog watchdog(std::chrono::seconds{300}, "the failed start-up road");
    LoopbackPort taken(true);
    ASSERT_NE(taken.port(), 0);
    Prepare(/*payment_server=*/false, taken.port());
    EXPECT_EQ(app->TEST_paymentServer(), nullptr);
    AnswerBoxes();

    int shown = 0;
    QObject::connect(app, &ValtrinApplication::windowShown, [&] { ++shown; });

    EXPECT_EQ(RunRoad(), 1);
    EXPECT_EQ(shown, 0) << "the window is never shown after a failed start-up";
    EXPECT_EQ(app->TEST_clientModel(), nullptr);
    ASSERT_NE(app->TEST_shutdownWindow(), nullptr) << "the shutdown road ran";
    EXPECT_TRUE(node->shutdownRequested());
    const QString all = answered.join(QStringLiteral("\n"));
    EXPECT_TRUE(all.contains(QStringLiteral("Unable to start HTTP server"))) << all.toStdString();
}

// A node thread that holds cs_main raises a modal error while block and
// header tips keep arriving: "main" shows the box without ever waiting for
// cs_main, the answer (Ok) reaches the raising thread as true, and the
// program then stops normally.
TEST_F(AppTest, ModalErrorUnderCsMainDoesNotDeadlock)
{
    Watchdog watchdog(std::chrono::seconds{300}, "the modal error under cs_main");
    Prepare(/*payment_server=*/false);
    AnswerBoxes();

    std::atomic<bool> answered_true{false};
    std::atomic<bool> raising_done{false};
    std::atomic<bool> stop_tips{false};
    std::thread raiser, tips;

    QObject::connect(app, &ValtrinApplication::windowShown, [&] {
        const CBlockIndex* tip = WITH_LOCK(cs_main, return ::ChainActive().Tip());
        tips = std::thread([&, tip] {
            while (!stop_tips) {
                ::uiInterface.NotifyBlockTip(SynchronizationState::POST_INIT, tip);
                ::uiInterface.NotifyHeaderTip(SynchronizationState::POST_INIT, tip);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        raiser = std::thread([&] {
            LOCK(cs_main);
            // Long enough that the poll and the tips meet the held lock.
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            answered_true = ::uiInterface.ThreadSafeMessageBox(Untranslated("A fatal test error"), "",
                                                               CClientUIInterface::MSG_ERROR);
            raising_done = true;
        });
        auto* check = new QTimer(app);
        QObject::connect(check, &QTimer::timeout, [&, check] {
            if (!raising_done) return;
            check->stop();
            stop_tips = true;
            StopOverRpc();
        });
        check->start(20);
    });

    EXPECT_EQ(RunRoad(), 0);
    stop_tips = true;
    if (raiser.joinable()) raiser.join();
    if (tips.joinable()) tips.join();
    EXPECT_TRUE(raising_done);
    EXPECT_TRUE(answered_true) << "Ok answers true";
    EXPECT_TRUE(answered.join(QStringLiteral("\n")).contains(QStringLiteral("A fatal test error")));
}

// The program's options: all six in the interface category, "-uiplatform"
// only in the debugging help; an unknown platform name falls back silently.
TEST_F(AppTest, InterfaceOptions)
{
    ArgsManager args;
    SetupUIArgs(args);
    const char* argv_plain[] = {"x"};
    std::string error;
    ASSERT_TRUE(args.ParseParameters(1, argv_plain, error));
    const std::string help = args.GetHelpMessage();
    EXPECT_NE(help.find("UI Options:"), std::string::npos);
    for (const char* option : {"-choosedatadir", "-lang=<lang>", "-min", "-resetguisettings", "-splash"}) {
        EXPECT_NE(help.find(std::string("  ") + option), std::string::npos) << option;
    }
    EXPECT_NE(help.find("(default: 0)"), std::string::npos) << "-choosedatadir is off by default";
    EXPECT_NE(help.find("Show splash screen on startup (default: 1)"), std::string::npos);
    EXPECT_EQ(help.find("-uiplatform"), std::string::npos);

    args.ForceSetArg("-help-debug", "1");
    EXPECT_NE(args.GetHelpMessage().find("default: other)"), std::string::npos);
}

// "-lang" wins over the stored "language", which wins over the system locale.
TEST_F(AppTest, LanguageChoice)
{
    QSettings settings;
    settings.remove(QStringLiteral("language"));
    const char* none[] = {"x"};
    std::string error;
    SetupUIArgs(gArgs);
    ASSERT_TRUE(gArgs.ParseParameters(1, none, error));
    EXPECT_EQ(GetLangTerritory(), QLocale::system().name());

    settings.setValue(QStringLiteral("language"), QStringLiteral("de_DE"));
    EXPECT_EQ(GetLangTerritory(), QStringLiteral("de_DE"));

    const char* with_lang[] = {"x", "-lang=fr"};
    ASSERT_TRUE(gArgs.ParseParameters(2, with_lang, error));
    EXPECT_EQ(GetLangTerritory(), QStringLiteral("fr"));
    settings.remove(QStringLiteral("language"));
}

// Qt's messages reach the log as "GUI: <text>"; debug ones only while the
// "qt" category is on.
TEST_F(AppTest, QtMessagesReachTheLog)
{
    // Straight to a callback, whatever an earlier case left behind.
    LogInstance().DisconnectTestLogger();
    LogInstance().m_print_to_file = false;
    LogInstance().m_print_to_console = false;
    ASSERT_TRUE(LogInstance().StartLogging());
    std::vector<std::string> lines;
    std::mutex mutex;
    auto it = LogInstance().PushBackCallback([&](const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    });

    auto logged = [&](const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& l : lines) {
            if (l.find(text) != std::string::npos) return true;
        }
        return false;
    };
    const QMessageLogContext context;
    LogInstance().DisableCategory(BCLog::QT);
    DebugMessageHandler(QtDebugMsg, context, QStringLiteral("quiet debug"));
    DebugMessageHandler(QtWarningMsg, context, QStringLiteral("loud warning"));
    DebugMessageHandler(QtInfoMsg, context, QStringLiteral("some info"));
    LogInstance().EnableCategory(BCLog::QT);
    DebugMessageHandler(QtDebugMsg, context, QStringLiteral("wanted debug"));
    LogInstance().DisableCategory(BCLog::QT);
    LogInstance().DeleteCallback(it);
    LogInstance().DisconnectTestLogger();

    EXPECT_FALSE(logged("quiet debug"));
    EXPECT_TRUE(logged("GUI: loud warning"));
    EXPECT_TRUE(logged("GUI: some info"));
    EXPECT_TRUE(logged("GUI: wanted debug"));
}

// "-min" without a tray icon (none offscreen) starts the window minimized
// instead of hidden, so that the user can still reach it.
TEST_F(AppTest, MinimizedStartWithoutTrayShowsMinimized)
{
    Watchdog watchdog(std::chrono::seconds{300}, "the minimized start");
    Prepare(/*payment_server=*/false);
    gArgs.ForceSetArg("-min", "1");
    ASSERT_FALSE(app->TEST_window()->hasTrayIcon());

    bool minimized = false;
    QObject::connect(app, &ValtrinApplication::windowShown, [&](ValtrinGUI* window) {
        minimized = window->isMinimized();
        StopOverRpc();
    });
    EXPECT_EQ(RunRoad(), 0);
    EXPECT_TRUE(minimized);
}

// An exception that escapes the node's start-up on the start-up thread shows
// the fatal-error box, with the node's warnings, and ends the process with
// status 1 at once: no shutdown road.
TEST_F(AppTest, RunawayExceptionEndsWithStatusOne)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            struct ThrowingNode : qt_test::FakeNode {
                bool appInitMain(interfaces::BlockAndHeaderTipInfo*) override
                {
                    throw std::runtime_error("start-up blew up");
                }
                void appShutdown() override
                {
                    std::fprintf(stderr, "the shutdown road ran\n");
                    std::_Exit(4);
                }
            };
            ThrowingNode fake;
            fake.warnings = Untranslated("the node's warning");
            SelectParams(CBaseChainParams::REGTEST);
            network_style.reset(NetworkStyle::instantiate(Params().NetworkIDString()));
            app->setupPlatformStyle();
            app->setNode(fake);
            app->createWindow(network_style.get());
            AnswerBoxes();
            if (app->baseInitialize()) {
                app->requestInitialize();
                app->exec();
            }
            std::_Exit(5);
        },
        ::testing::ExitedWithCode(1),
        "start-up blew up.*box: A fatal error occurred\\. Quorvalenton Core can no longer continue safely and will "
        "quit\\.<br><br>the node's warning");
}

// "-uiplatform" picks a style by name; a name no style has falls back to
// "other" without a word.
TEST_F(AppTest, PlatformStyleFallsBackToOther)
{
    gArgs.ForceSetArg("-uiplatform", "nonesuch");
    app->setupPlatformStyle();
    ASSERT_NE(app->TEST_platformStyle(), nullptr);
    EXPECT_EQ(app->TEST_platformStyle()->getName(), QStringLiteral("other"));
}

// The splash closed while the node starts: the start-up stops at its next
// check of the shutdown flag and reports failure, the window is never
// shown, and the whole shutdown road runs (status 1, as for any start-up
// that did not complete).
TEST_F(AppTest, ClosingTheSplashRunsTheShutdownRoad)
{
    Watchdog watchdog(std::chrono::seconds{300}, "the splash closed during start-up");
    Prepare(/*payment_server=*/false, /*rpc_port=*/0, /*extra_args=*/{}, /*splash=*/true);
    AnswerBoxes();
    QPointer<SplashScreen> splash;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* s = qobject_cast<SplashScreen*>(widget)) splash = s;
    }
    ASSERT_TRUE(splash);
    EXPECT_TRUE(splash->isVisible());

    int shown = 0;
    QObject::connect(app, &ValtrinApplication::windowShown, [&] { ++shown; });
    bool closed_during_start_up = false;
    // Runs once the first event loop turns: the node's start-up is under way.
    QTimer::singleShot(0, app, [&] {
        if (!splash) return;
        closed_during_start_up = !node->shutdownRequested();
        splash->close();
    });

    EXPECT_EQ(RunRoad(), 1);
    EXPECT_TRUE(closed_during_start_up);
    EXPECT_EQ(shown, 0);
    EXPECT_TRUE(node->shutdownRequested());
    ASSERT_NE(app->TEST_shutdownWindow(), nullptr) << "the shutdown road ran";
    EXPECT_EQ(app->TEST_clientModel(), nullptr);
    EXPECT_TRUE(answered.isEmpty()) << "a stop the user asked for is no error: "
                                    << answered.join(QStringLiteral("\n")).toStdString();
    // The splash finished and deleted itself.
    EXPECT_TRUE(QTest::qWaitFor([&] { return splash.isNull(); }, test::ScaledMillis(10000)));
}

// A peer given with -connect (a quorvalentond of the test's own on a free
// loopback port) gets its row in the node window's peer table.
TEST_F(AppTest, ConnectPeerIsListedInTheNodeWindow)
{
    Watchdog watchdog(std::chrono::seconds{300}, "the -connect peer");
    const std::filesystem::path peer_dir = datadir / "peer";
    std::filesystem::create_directories(peer_dir);
    LoopbackPort p2p_port(false), onion_port(false), peer_rpc_port(false);
    ASSERT_NE(p2p_port.port(), 0);
    const QString peer_address = QStringLiteral("127.0.0.1:%1").arg(p2p_port.port());

    QProcess peer;
    peer.setProcessChannelMode(QProcess::ForwardedChannels);
    peer.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../quorvalentond"),
               {QStringLiteral("-regtest"), QStringLiteral("-datadir=") + QString::fromStdString(peer_dir.string()),
                QStringLiteral("-listen=1"), QStringLiteral("-bind=") + peer_address,
                QStringLiteral("-bind=127.0.0.1:%1=onion").arg(onion_port.port()),
                QStringLiteral("-rpcbind=127.0.0.1"), QStringLiteral("-rpcallowip=127.0.0.1"),
                QStringLiteral("-rpcport=%1").arg(peer_rpc_port.port()), QStringLiteral("-dnsseed=0"),
                QStringLiteral("-discover=0"), QStringLiteral("-listenonion=0"), QStringLiteral("-upnp=0"),
                QStringLiteral("-printtoconsole=0")});
    ASSERT_TRUE(peer.waitForStarted(30000)) << peer.errorString().toStdString();
    // The peer is stopped, and its log kept on a failure, whatever happens.
    struct PeerStopper {
        QProcess& process;
        std::filesystem::path log;
        ~PeerStopper()
        {
            process.terminate();
            if (!process.waitForFinished(120000)) {
                process.kill();
                process.waitForFinished(30000);
            }
            if (::testing::Test::HasFailure()) {
                std::error_code ec;
                const std::filesystem::path kept = std::filesystem::current_path() / "test_qt_app_peer_debug.log";
                std::filesystem::copy_file(log, kept, std::filesystem::copy_options::overwrite_existing, ec);
                if (!ec) std::fprintf(stderr, "kept %s\n", kept.string().c_str());
            }
        }
    } stopper{peer, peer_dir / "regtest" / "debug.log"};

    Prepare(/*payment_server=*/false, /*rpc_port=*/0, {"-connect=" + peer_address.toStdString()});
    QString listed;
    QObject::connect(app, &ValtrinApplication::windowShown, [&] {
        RPCConsole* console = NodeWindow();
        auto* table = console ? console->findChild<QTableView*>(QStringLiteral("peerWidget")) : nullptr;
        if (!table) {
            ADD_FAILURE() << "no peer table in the node window";
            StopOverRpc();
            return;
        }
        auto* poll = new QTimer(app);
        QObject::connect(poll, &QTimer::timeout, [&, table, poll] {
            QAbstractItemModel* model = table->model();
            for (int row = 0; model && row < model->rowCount(); ++row) {
                for (int column = 0; column < model->columnCount(); ++column) {
                    const QString text = model->index(row, column).data().toString();
                    if (text.contains(peer_address)) listed = text;
                }
            }
            if (listed.isEmpty()) return;
            poll->stop();
            StopOverRpc();
        });
        poll->start(50);
    });
    // The poll ends the first loop once the row is there; the loop's own
    // limit fails the case otherwise.
    EXPECT_EQ(RunRoad(std::chrono::seconds{120}), 0);
    EXPECT_FALSE(listed.isEmpty()) << "no row for " << peer_address.toStdString();
}

// With two wallets loaded, the console's chooser lists both and a command
// typed into the console runs on the wallet chosen there.
TEST_F(AppTest, ConsoleRunsCommandsOnTheChosenWallet)
{
    Watchdog watchdog(std::chrono::seconds{300}, "the console's wallet chooser");
    Prepare(/*payment_server=*/false);
    std::vector<QString> replies;
    // Once the window is up, outside the signal that shows it.
    QObject::connect(app, &ValtrinApplication::windowShown, [&] { QTimer::singleShot(0, app, [&] {
        RPCConsole* console = NodeWindow();
        auto* selector = console ? console->findChild<QComboBox*>(QStringLiteral("WalletSelector")) : nullptr;
        auto* line = console ? console->findChild<QLineEdit*>(QStringLiteral("lineEdit")) : nullptr;
        auto* output = console ? console->findChild<QPlainTextEdit*>(QStringLiteral("messagesWidget")) : nullptr;
        if (!selector || !line || !output) {
            ADD_FAILURE() << "no wallet chooser, input or output in the console";
            StopOverRpc();
            return;
        }
        for (const char* name : {"first", "second"}) {
            UniValue params(UniValue::VARR);
            params.push_back(name);
            EXPECT_TRUE(RunRpc("createwallet", params)) << name;
        }
        // The new wallets reach the window through the wallet controller.
        EXPECT_TRUE(QTest::qWaitFor([&] { return selector->count() == 2; }, test::ScaledMillis(60000))) << selector->count();
        EXPECT_FALSE(selector->isHidden());
        for (const QString& name : {QStringLiteral("second"), QStringLiteral("first")}) {
            selector->setCurrentIndex(selector->findText(name));
            console->clear();
            line->setText(QStringLiteral("getwalletinfo"));
            QTest::keyClick(line, Qt::Key_Return);
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return output->toPlainText().contains(QStringLiteral("walletname")); }, test::ScaledMillis(60000)))
                << name.toStdString();
            replies.push_back(output->toPlainText());
        }
        StopOverRpc();
    }); });
    EXPECT_EQ(RunRoad(), 0);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_TRUE(replies[0].contains(QStringLiteral("\"walletname\": \"second\""))) << replies[0].toStdString();
    EXPECT_TRUE(replies[1].contains(QStringLiteral("\"walletname\": \"first\""))) << replies[1].toStdString();
}

// A dialog opened from the window is a window of its own and stays up when
// the window hides. A wallet model goes only once no modal dialog is active,
// and the node's shutdown waits for its wallets to be let go: left open, a
// wallet's dialog kept the program from ending. The message-signing window
// stays open beside the main window (an address can be copied into it).
TEST_F(AppTest, StopsWithADialogOfAWalletOpen)
{
    Watchdog watchdog(std::chrono::seconds{240}, "stopping with the message-signing dialog open");
    Prepare(/*payment_server=*/false);
    QPointer<QWidget> dialog;
    QObject::connect(app, &ValtrinApplication::windowShown, [&] { QTimer::singleShot(0, app, [&] {
        ValtrinGUI* window = app->TEST_window();
        UniValue params(UniValue::VARR);
        params.push_back("kept");
        EXPECT_TRUE(RunRpc("createwallet", params));
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->windowTitle().contains(QStringLiteral("kept")); }, test::ScaledMillis(60000)))
            << window->windowTitle().toStdString();
        for (QAction* action : window->findChildren<QAction*>()) {
            if (action->text() == QStringLiteral("Sign &message...")) action->trigger();
        }
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<SignVerifyMessageDialog*>(widget) && widget->isVisible()) dialog = widget;
        }
        EXPECT_TRUE(dialog) << "the message-signing dialog is open";
        StopOverRpc();
    }); });
    EXPECT_EQ(RunRoad(), 0);
    EXPECT_TRUE(dialog.isNull()) << "the dialog went with its wallet's view";
}

//! The overview page's balance labels by their names in the page's form,
//! with the "getbalances" object and field each one shows (the totals show
//! the sum of their object's three fields).
struct BalanceLabel {
    const char* name;
    const char* object;
    const char* field;
};
constexpr BalanceLabel BALANCE_LABELS[]{
    {"labelBalance", "mine", "trusted"},
    {"labelUnconfirmed", "mine", "untrusted_pending"},
    {"labelImmature", "mine", "immature"},
    {"labelTotal", "mine", nullptr},
    {"labelWatchAvailable", "watchonly", "trusted"},
    {"labelWatchPending", "watchonly", "untrusted_pending"},
    {"labelWatchImmature", "watchonly", "immature"},
    {"labelWatchTotal", "watchonly", nullptr},
};

using LabelTexts = std::map<std::string, QString>;

//! Every balance label's text as the page shows it; for a `keyless` wallet
//! only the main column's, the one it shows.
LabelTexts ShownTexts(const OverviewPage& page, bool keyless = false)
{
    LabelTexts texts;
    for (const BalanceLabel& label : BALANCE_LABELS) {
        if (keyless && std::string_view{label.object} == "watchonly") continue;
        const auto* widget = page.findChild<QLabel*>(QString::fromLatin1(label.name));
        texts[label.name] = widget ? widget->text() : QStringLiteral("<no such label>");
    }
    return texts;
}

//! What each balance label must show for an answer of "getbalances", in the
//! program's own formatting of `unit`, masked when `privacy`. A legacy
//! wallet without private keys (`keyless`) shows its watch-only balances in
//! the main column.
LabelTexts ExpectedTexts(const UniValue& balances, int unit, bool privacy, bool keyless = false)
{
    LabelTexts texts;
    for (const BalanceLabel& label : BALANCE_LABELS) {
        if (keyless && std::string_view{label.object} == "watchonly") continue;
        const UniValue& object = balances[keyless ? "watchonly" : label.object];
        CAmount amount = 0;
        if (label.field) {
            amount = AmountFromValue(object[label.field]);
        } else {
            for (const char* field : {"trusted", "untrusted_pending", "immature"}) amount += AmountFromValue(object[field]);
        }
        texts[label.name] = ValtrinUnits::formatWithPrivacy(unit, amount, ValtrinUnits::SeparatorStyle::ALWAYS, privacy);
    }
    return texts;
}

// A legacy wallet with coins in every state "getbalances" reports, its own
// and watch-only (trusted, untrusted pending, immature), shown in the
// program's window: each balance label of its overview page shows the
// amount "getbalances" answers through the program's command table, in the
// program's unit formatting (a legacy wallet without keys shows what it
// watches in its main column); a payment received and a block mined while the
// window runs reach the labels within a bounded wait; "Mask values" masks
// every balance label, also through a balance change, and unmasking shows
// the amounts again.
TEST_F(AppTest, OverviewShowsTheBalancesOfGetbalancesAndFollowsThem)
{
    Watchdog watchdog(std::chrono::seconds{300}, "the overview balances");
    // A small key pool keeps the creation of the wallets quick.
    Prepare(/*payment_server=*/false, /*rpc_port=*/0, {"-keypool=1"});
    bool finished = false;
    // Once the window is up; returns early on a fatal failure, and the node
    // is stopped either way.
    const auto check = [&] {
        // The wallet under test is "legacy": coins reach it from "payer", so
        // that its unconfirmed receipts are untrusted. It watches an address
        // whose key nobody holds, so that no wallet spends what it receives.
        // Only the first block pays a subsidy: coinbases after it carry fees
        // alone.
        const auto rpc = [&](const std::string& wallet, const std::string& command,
                             std::vector<UniValue> args = {}) {
            UniValue params(UniValue::VARR);
            for (UniValue& arg : args) params.push_back(std::move(arg));
            UniValue result;
            EXPECT_TRUE(RunRpc(command, params, &result, wallet.empty() ? "/" : "/wallet/" + wallet))
                << command << " on \"" << wallet << "\"";
            return result;
        };
        const auto mine_to = [&](const std::string& address, int blocks) {
            rpc("", "generatetoaddress", {UniValue(blocks), UniValue(address)});
        };
        rpc("", "createwallet", {UniValue("payer")});
        rpc("", "createwallet", {UniValue("legacy")});
        // Watches the same address, without keys of its own.
        rpc("", "createwallet", {UniValue("keyless"), UniValue(true)});
        ASSERT_FALSE(HasFailure());
        ASSERT_TRUE(rpc("legacy", "getwalletinfo")["descriptors"].isFalse()) << "a legacy wallet can watch an address";

        ValtrinGUI* window = app->TEST_window();
        // A wallet's view, once the wallet has reached the window.
        const auto view_of = [&](const QString& name) -> WalletView* {
            WalletView* view = nullptr;
            (void)QTest::qWaitFor(
                [&] {
                    for (WalletView* v : window->findChildren<WalletView*>()) {
                        if (v->getWalletModel() && v->getWalletModel()->getWalletName() == name) view = v;
                    }
                    return view != nullptr;
                },
                test::ScaledMillis(60000));
            return view;
        };
        WalletView* view = view_of(QStringLiteral("legacy"));
        WalletView* keyless_view = view_of(QStringLiteral("keyless"));
        ASSERT_TRUE(view && keyless_view) << "a wallet never reached the window";
        WalletModel* model = view->getWalletModel();
        window->setCurrentWallet(model);
        window->gotoOverviewPage();
        auto* page = view->findChild<OverviewPage*>();
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(page->isVisible()) << "the wallet's overview is the page the window shows";
        const int unit = model->getOptionsModel()->getDisplayUnit();

        const std::string own = rpc("legacy", "getnewaddress").getValStr();
        const std::string payer = rpc("payer", "getnewaddress").getValStr();
        const std::string watched = EncodeDestination(WitnessV0KeyHash(uint160(std::vector<unsigned char>(20, 0x5a))));
        rpc("legacy", "importaddress", {UniValue(watched), UniValue(""), UniValue(false)});
        rpc("keyless", "importaddress", {UniValue(watched), UniValue(""), UniValue(false)});
        mine_to(payer, COINBASE_MATURITY + 1);
        // Each coinbase below is immature and holds the fees of the
        // payments it confirms: one for the watched address, two for the
        // wallet's own.
        rpc("payer", "sendtoaddress", {UniValue(own), UniValue("10")});
        mine_to(watched, 1);
        rpc("payer", "sendtoaddress", {UniValue(watched), UniValue("2")});
        rpc("payer", "sendtoaddress", {UniValue(watched), UniValue("0.25")});
        mine_to(own, 1);
        rpc("payer", "sendtoaddress", {UniValue(own), UniValue("3")});
        rpc("payer", "sendtoaddress", {UniValue(watched), UniValue("1")});
        ASSERT_FALSE(HasFailure());

        // Waits (bounded) until the labels show what "getbalances" answers
        // now, then compares label by label so that a mismatch names it.
        UniValue balances;
        const auto expect_labels_show_getbalances = [&](const char* when, bool privacy = false) {
            // A payment reaches the receiving wallet through the queue of
            // validation notifications: drain it, so that "getbalances"
            // counts every payment made so far.
            rpc("", "syncwithvalidationinterfacequeue");
            balances = rpc("legacy", "getbalances");
            ASSERT_TRUE(balances["watchonly"].isObject()) << when << ": " << balances.write();
            const LabelTexts expected = ExpectedTexts(balances, unit, privacy);
            // A time-out shows below, label by label.
            (void)QTest::qWaitFor([&] { return ShownTexts(*page) == expected; }, test::ScaledMillis(30000));
            const LabelTexts shown = ShownTexts(*page);
            for (const BalanceLabel& label : BALANCE_LABELS) {
                EXPECT_EQ(shown.at(label.name).toStdString(), expected.at(label.name).toStdString())
                    << when << ": " << label.name << " (getbalances " << balances.write() << ")";
            }
        };
        const auto amount = [&](const char* object, const char* field) {
            const UniValue& value = balances[object][field];
            return value.isNum() ? AmountFromValue(value) : CAmount{-1};
        };

        expect_labels_show_getbalances("every state");
        // Each state holds coins, and no two labels share a text: a label
        // showing another's amount cannot pass.
        EXPECT_EQ(amount("mine", "trusted"), 10 * COIN);
        EXPECT_EQ(amount("mine", "untrusted_pending"), 3 * COIN);
        EXPECT_GT(amount("mine", "immature"), 0);
        EXPECT_EQ(amount("watchonly", "trusted"), 225 * COIN / 100);
        EXPECT_EQ(amount("watchonly", "untrusted_pending"), 1 * COIN);
        EXPECT_GT(amount("watchonly", "immature"), 0);
        std::set<QString> distinct;
        for (const auto& [name, text] : ShownTexts(*page)) distinct.insert(text);
        EXPECT_EQ(distinct.size(), std::size(BALANCE_LABELS));
        for (const BalanceLabel& label : BALANCE_LABELS) {
            EXPECT_TRUE(page->findChild<QLabel*>(QString::fromLatin1(label.name))->isVisible()) << label.name;
        }

        // The keyless wallet shows what it watches in the main column; its
        // watch-only column stays hidden.
        {
            window->setCurrentWallet(keyless_view->getWalletModel());
            auto* keyless_page = keyless_view->findChild<OverviewPage*>();
            ASSERT_NE(keyless_page, nullptr);
            EXPECT_TRUE(keyless_page->isVisible());
            const UniValue watching = rpc("keyless", "getbalances");
            EXPECT_EQ(watching["watchonly"].write(), balances["watchonly"].write());
            const LabelTexts expected = ExpectedTexts(watching, unit, /*privacy=*/false, /*keyless=*/true);
            (void)QTest::qWaitFor([&] { return ShownTexts(*keyless_page, /*keyless=*/true) == expected; }, test::ScaledMillis(30000));
            const LabelTexts shown = ShownTexts(*keyless_page, /*keyless=*/true);
            ASSERT_EQ(shown.size(), 4u);
            for (const auto& [name, text] : expected) {
                EXPECT_EQ(shown.at(name).toStdString(), text.toStdString()) << "keyless: " << name;
            }
            EXPECT_TRUE(keyless_page->findChild<QLabel*>(QStringLiteral("labelWatchAvailable"))->isHidden());
            window->setCurrentWallet(model);
            ASSERT_TRUE(page->isVisible());
        }

        // A payment received while the window runs, then a block that
        // confirms it and the watched payment.
        rpc("payer", "sendtoaddress", {UniValue(own), UniValue("4")});
        expect_labels_show_getbalances("a payment received");
        EXPECT_EQ(amount("mine", "untrusted_pending"), 7 * COIN);
        mine_to(payer, 1);
        expect_labels_show_getbalances("a block mined");
        EXPECT_EQ(amount("mine", "trusted"), 17 * COIN);
        EXPECT_EQ(amount("mine", "untrusted_pending"), 0);
        EXPECT_EQ(amount("watchonly", "trusted"), 325 * COIN / 100);

        // "Mask values" masks every balance label, also one that changes while
        // masked; unmasking shows the amounts again.
        QAction* mask = nullptr;
        for (QAction* action : window->findChildren<QAction*>()) {
            if (action->text() == QStringLiteral("&Mask values")) mask = action;
        }
        ASSERT_NE(mask, nullptr);
        mask->trigger();
        ASSERT_TRUE(window->isPrivacyModeActivated());
        expect_labels_show_getbalances("masked", /*privacy=*/true);
        EXPECT_TRUE(page->findChild<QWidget*>(QStringLiteral("listTransactions"))->isHidden());
        interfaces::WalletBalances last_sent{};
        QObject receiver; // ends the connection with this scope
        QObject::connect(model, &WalletModel::balanceChanged, &receiver,
                         [&](const interfaces::WalletBalances& b) { last_sent = b; });
        rpc("payer", "sendtoaddress", {UniValue(own), UniValue("0.5")});
        EXPECT_TRUE(QTest::qWaitFor([&] { return last_sent.unconfirmed_balance == COIN / 2; }, test::ScaledMillis(30000)))
            << "the payment never reached the wallet model";
        expect_labels_show_getbalances("masked through a change", /*privacy=*/true);
        for (const auto& [name, text] : ShownTexts(*page)) {
            EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("[0-9]")))) << name << ": " << text.toStdString();
        }
        mask->trigger();
        expect_labels_show_getbalances("unmasked");
        EXPECT_EQ(amount("mine", "untrusted_pending"), COIN / 2);
        EXPECT_FALSE(page->findChild<QWidget*>(QStringLiteral("listTransactions"))->isHidden());
        finished = true;
    };
    QObject::connect(app, &ValtrinApplication::windowShown, [&] { QTimer::singleShot(0, app, [&] {
        check();
        StopOverRpc();
    }); });
    EXPECT_EQ(RunRoad(), 0);
    EXPECT_TRUE(finished);
}

} // namespace
