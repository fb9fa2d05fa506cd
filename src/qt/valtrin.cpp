#include <qt/valtrin.h>

#include <chainparams.h>
#include <init.h>
#include <interfaces/handler.h>
#include <interfaces/node.h>
#include <logging.h>
#include <node/context.h>
#include <node/ui_interface.h>
#include <noui.h>
#include <qt/clientmodel.h>
#include <qt/guiconstants.h>
#include <qt/guiutil.h>
#include <qt/intro.h>
#include <qt/networkstyle.h>
#include <qt/optionsmodel.h>
#include <qt/paymentserver.h>
#include <qt/platformstyle.h>
#include <qt/resources.h>
#include <qt/sendcoinsrecipient.h>
#include <qt/splashscreen.h>
#include <qt/utilitydialog.h>
#include <qt/valtringui.h>
#include <qt/walletcontroller.h>
#include <qt/walletmodel.h>
#include <util/process.h>
#include <util/system.h>
#include <util/threadnames.h>
#include <util/translation.h>
#include <validation.h>

#include <QDebug>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QMimeType>
#include <QSettings>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <QWidget>

#include <boost/signals2/connection.hpp>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include <dlfcn.h>

namespace {

//! How often "main" looks at the node's shutdown flag.
constexpr int SHUTDOWN_POLL_MS = 200;
//! Delay before the payment server handles the URIs saved during start-up.
constexpr int PAYMENT_SERVER_READY_DELAY_MS = 100;

// Qt sees none of the command line: the option registry parses it alone.
int qt_argc = 1;
char qt_argv0[] = "quorvalenton-qt";
char* qt_argv[] = {qt_argv0, nullptr};

//! Types carried by queued signals and queued calls between node threads and
//! "main". Registered by name: the names are those of the signatures.
void RegisterMetaTypes()
{
    qRegisterMetaType<bool*>("bool*");
    qRegisterMetaType<SynchronizationState>("SynchronizationState");
    qRegisterMetaType<WalletModel*>("WalletModel*");
    qRegisterMetaType<qint64>("CAmount");
    qRegisterMetaType<unsigned long>("size_t");
    qRegisterMetaType<std::function<void()>>("std::function<void()>");
    qRegisterMetaType<QMessageBox::Icon>("QMessageBox::Icon");
    qRegisterMetaType<interfaces::BlockAndHeaderTipInfo>("interfaces::BlockAndHeaderTipInfo");
}

/** Fills two process-wide caches on a helper thread while "main" connects to
 *  the display and builds the application object, instead of on "main" when
 *  they are first used: the MIME database, which Qt consults for every icon
 *  file named without a suffix (all the compiled-in icons), and the font
 *  configuration, which the first window needs for its first text. Both are
 *  safe to fill from any thread. Joined before the chain's icons are loaded
 *  (and before any road that ends the process with `exit`); the early
 *  returns of GuiMain join it on their way out. */
class StartupCacheWarmer
{
public:
    StartupCacheWarmer()
    {
        // Qt takes the first thread that reaches its per-thread data for its
        // main thread. Reach it here first: were the helper first, the
        // application object would belong to a thread that has ended, and
        // the program could no longer quit (it hung after an early error box).
        QThread::currentThread();
        try {
            m_thread = std::thread(&StartupCacheWarmer::Warm);
        } catch (const std::system_error&) {
            // No thread: the caches fill on first use, as they would anyway.
        }
    }
    ~StartupCacheWarmer() { join(); }
    StartupCacheWarmer(const StartupCacheWarmer&) = delete;
    StartupCacheWarmer& operator=(const StartupCacheWarmer&) = delete;

    void join()
    {
        if (m_thread.joinable()) m_thread.join();
    }

private:
    static void Warm()
    {
        // The type and its preferred suffix, as the icon loader asks for them.
        QMimeDatabase().mimeTypeForFile(QFileInfo(QStringLiteral(":/icons/quorvalenton"))).preferredSuffix();
        // The font library of Qt's platform plugins, reached by name so that
        // the program does not link it itself; absent, nothing is warmed.
        // The handle stays open: closing it could unload the library, and
        // its configuration with it, before the platform plugin loads it.
        if (void* fontconfig = dlopen("libfontconfig.so.1", RTLD_NOW | RTLD_LOCAL)) {
            using FcInitFn = int (*)();
            if (auto fc_init = reinterpret_cast<FcInitFn>(dlsym(fontconfig, "FcInit"))) fc_init();
        }
    }

    std::thread m_thread;
};

//! A modal error box of the early start-up, before any window exists.
void ShowEarlyError(const QString& text)
{
    QMessageBox::critical(nullptr, QString::fromUtf8(PACKAGE_NAME), text);
}

} // namespace

// ---------------------------------------------------------------------------
// ValtrinCore

ValtrinCore::ValtrinCore(interfaces::Node& node) : QObject(), m_node(node) {}

void ValtrinCore::handleRunawayException(const std::exception* e)
{
    PrintExceptionContinue(e, "Runaway exception");
    Q_EMIT runawayException(QString::fromStdString(m_node.getWarnings().translated));
}

void ValtrinCore::initialize()
{
    try {
        util::ThreadRename("qt-init");
        qDebug() << __func__ << ": Running initialization in thread";
        interfaces::BlockAndHeaderTipInfo tip_info{};
        const bool rv = m_node.appInitMain(&tip_info);
        Q_EMIT initializeResult(rv, tip_info);
    } catch (const std::exception& e) {
        handleRunawayException(&e);
    } catch (...) {
        handleRunawayException(nullptr);
    }
}

void ValtrinCore::shutdown()
{
    try {
        qDebug() << __func__ << ": Running Shutdown in thread";
        m_node.appShutdown();
        qDebug() << __func__ << ": Shutdown finished";
        Q_EMIT shutdownResult();
    } catch (const std::exception& e) {
        handleRunawayException(&e);
    } catch (...) {
        handleRunawayException(nullptr);
    }
}

// ---------------------------------------------------------------------------
// ValtrinApplication

ValtrinApplication::ValtrinApplication() : QApplication(qt_argc, qt_argv)
{
    RegisterMetaTypes();
    // Hiding or closing windows never ends an event loop by itself: the
    // loops end on the node's start-up result, its shutdown or the quit action.
    setQuitOnLastWindowClosed(false);
}

ValtrinApplication::~ValtrinApplication()
{
    if (coreThread) {
        qDebug() << __func__ << ": Stopping thread";
        coreThread->quit();
        coreThread->wait();
        qDebug() << __func__ << ": Stopped thread";
    }
    // The window stores its geometry as it goes; the timer is its child.
    delete window;
    window = nullptr;
    pollShutdownTimer = nullptr;
    delete platformStyle;
    platformStyle = nullptr;
    // The client model exists here only when the first event loop was left
    // without the shutdown road (a failed base initialisation never makes one).
    delete clientModel;
    clientModel = nullptr;
}

void ValtrinApplication::setupPlatformStyle()
{
    const std::string platformName = gArgs.GetArg("-uiplatform", ValtrinGUI::DEFAULT_UIPLATFORM);
    platformStyle = PlatformStyle::instantiate(QString::fromStdString(platformName));
    // A name no style has falls back to the one that always exists.
    if (!platformStyle) platformStyle = PlatformStyle::instantiate(QStringLiteral("other"));
    assert(platformStyle);
}

void ValtrinApplication::createPaymentServer()
{
    paymentServer = new PaymentServer(this, true);
}

void ValtrinApplication::parameterSetup()
{
    // The graphical program keeps its log off the console unless asked.
    gArgs.SoftSetBoolArg("-printtoconsole", false);
    InitLogging(gArgs);
    InitParameterInteraction(gArgs);
}

void ValtrinApplication::createOptionsModel(bool resetSettings)
{
    optionsModel = new OptionsModel(this, resetSettings);
}

void ValtrinApplication::InitializePruneSetting(bool prune)
{
    // Forced: the chooser's choice replaces any stored prune size.
    optionsModel->SetPruneTargetGB(prune ? DEFAULT_PRUNE_TARGET_GB : 0, true);
}

void ValtrinApplication::createSplashScreen(const NetworkStyle* networkStyle)
{
    assert(!m_splash);
    m_splash = new SplashScreen(Qt::WindowFlags(), networkStyle);
    m_splash->show();
    connect(this, &ValtrinApplication::requestedInitialize, m_splash, &SplashScreen::handleLoadWallet);
    connect(this, &ValtrinApplication::splashFinished, m_splash, &SplashScreen::finish);
    connect(this, &ValtrinApplication::requestedShutdown, m_splash, &QWidget::close);
}

void ValtrinApplication::setNode(interfaces::Node& node)
{
    assert(!m_node);
    m_node = &node;
    if (optionsModel) optionsModel->setNode(node);
    if (m_splash) m_splash->setNode(node);
}

interfaces::Node& ValtrinApplication::node() const
{
    assert(m_node);
    return *m_node;
}

void ValtrinApplication::createWindow(const NetworkStyle* networkStyle)
{
    window = new ValtrinGUI(node(), platformStyle, networkStyle, nullptr);
    pollShutdownTimer = new QTimer(window);
    connect(pollShutdownTimer, &QTimer::timeout, window, &ValtrinGUI::detectShutdown);
}

bool ValtrinApplication::baseInitialize()
{
    return node().baseInitialize();
}

void ValtrinApplication::startThread()
{
    if (coreThread) return;
    coreThread = new QThread(this);
    auto* executor = new ValtrinCore(node());
    executor->moveToThread(coreThread);

    connect(executor, &ValtrinCore::initializeResult, this, &ValtrinApplication::initializeResult);
    connect(executor, &ValtrinCore::shutdownResult, this, &ValtrinApplication::shutdownResult);
    connect(executor, &ValtrinCore::runawayException, this, &ValtrinApplication::handleRunawayException);
    connect(this, &ValtrinApplication::requestedInitialize, executor, &ValtrinCore::initialize);
    connect(this, &ValtrinApplication::requestedShutdown, executor, &ValtrinCore::shutdown);
    connect(coreThread, &QThread::finished, executor, &QObject::deleteLater);

    coreThread->start();
}

void ValtrinApplication::requestInitialize()
{
    qDebug() << __func__ << ": Requesting initialize";
    startThread();
    Q_EMIT requestedInitialize();
    // From here "main" only waits for the node's start-up. Meanwhile the
    // hidden window gets its native window and its size, which its first
    // show would otherwise work out after the node has started.
    if (window) {
        QTimer::singleShot(0, window, [this] {
            window->winId();
            window->sizeHint();
        });
    }
}

void ValtrinApplication::requestShutdown()
{
    // Shown first, so that the user sees why the window goes away.
    shutdownWindow.reset(ShutdownWindow::showShutdownWindow(window));

    qDebug() << __func__ << ": Requesting shutdown";
    startThread();
    window->hide();
    // Dialogs opened from the window are windows of their own and stay up
    // when it hides. A modal one would keep every wallet model alive (a
    // model goes only once no modal dialog is active), and the node's
    // shutdown waits until its wallets are let go: they all go away too.
    // The boxes of posted node messages stay: they say why the node stops
    // (a fatal error), and the user reads them while it does.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget == shutdownWindow.get() || window->isPostedMessage(widget)) continue;
        if (widget->isVisible()) widget->hide();
    }
    window->releasePostedMessages();
    // The window stops listening before the node is asked to stop: no node
    // message may reach a window that is going away.
    window->unsubscribeFromCoreSignals();
    node().startShutdown();
    // May wait for a node operation in progress (a console command).
    window->setClientModel(nullptr);
    pollShutdownTimer->stop();

    delete clientModel;
    clientModel = nullptr;

    Q_EMIT requestedShutdown();
}

void ValtrinApplication::initializeResult(bool success, interfaces::BlockAndHeaderTipInfo tip_info)
{
    qDebug() << __func__ << ": Initialization result: " << success;
    returnValue = success ? EXIT_SUCCESS : EXIT_FAILURE;
    if (!success) {
        Q_EMIT splashFinished();
        // The reason, posted as a message, stays up through the shutdown.
        quit();
        return;
    }

    qInfo() << "Platform customization:" << platformStyle->getName();
    clientModel = new ClientModel(node(), optionsModel);
    window->setClientModel(clientModel, &tip_info);
    // The window decides whether it shows wallets; a controller is made only
    // for a window that has a place for them.
    if (WalletModel::isWalletEnabled() && window->enableWallet) {
        m_wallet_controller = new WalletController(*clientModel, platformStyle, this);
        window->setWalletController(m_wallet_controller);
    }
    if (paymentServer) paymentServer->setOptionsModel(optionsModel);

    if (!gArgs.GetBoolArg("-min", false)) {
        window->show();
    } else if (optionsModel->getMinimizeToTray() && window->hasTrayIcon() && !optionsModel->getHideTrayIcon()) {
        // Only the tray icon shows: it brings the window up. A hidden icon
        // could not, so the window is then minimized instead.
    } else {
        window->showMinimized();
    }
    Q_EMIT splashFinished();
    Q_EMIT windowShown(window);

    if (paymentServer) {
        connect(paymentServer, &PaymentServer::receivedPaymentRequest, window, &ValtrinGUI::handlePaymentRequest);
        connect(window, &ValtrinGUI::receivedURI, paymentServer, &PaymentServer::handleURIOrFile);
        connect(paymentServer, &PaymentServer::message,
                [this](const QString& title, const QString& message, unsigned int style) {
                    window->message(title, message, style);
                });
        QTimer::singleShot(PAYMENT_SERVER_READY_DELAY_MS, paymentServer, &PaymentServer::uiReady);
    }
    pollShutdownTimer->start(SHUTDOWN_POLL_MS);
}

void ValtrinApplication::shutdownResult()
{
    // The node has stopped; a node message still up (the fatal error that
    // stopped it) is answered before the program ends.
    if (window && window->hasPendingMessages()) {
        connect(window, &ValtrinGUI::messagesAnswered, this, &QApplication::quit, Qt::QueuedConnection);
    } else {
        quit();
    }
}

void ValtrinApplication::handleRunawayException(const QString& message)
{
    QMessageBox::critical(nullptr, QStringLiteral("Runaway exception"),
                          ValtrinGUI::tr("A fatal error occurred. %1 can no longer continue safely and will quit.")
                                  .arg(QString::fromUtf8(PACKAGE_NAME)) +
                              QStringLiteral("<br><br>") + message);
    ::exit(EXIT_FAILURE);
}

WId ValtrinApplication::getMainWinId() const
{
    if (!window) return 0;
    return window->winId();
}

// ---------------------------------------------------------------------------
// Options, translations, Qt's messages

void SetupUIArgs(ArgsManager& args)
{
    args.AddArg("-choosedatadir",
                strprintf("Choose data directory on startup (default: %u)", DEFAULT_CHOOSE_DATADIR),
                ArgsManager::ALLOW_ANY, OptionsCategory::GUI);
    args.AddArg("-lang=<lang>", "Set language, for example \"de_DE\" (default: system locale)",
                ArgsManager::ALLOW_ANY, OptionsCategory::GUI);
    args.AddArg("-min", "Start minimized", ArgsManager::ALLOW_ANY, OptionsCategory::GUI);
    args.AddArg("-resetguisettings", "Reset all settings changed in the GUI", ArgsManager::ALLOW_ANY,
                OptionsCategory::GUI);
    args.AddArg("-splash", strprintf("Show splash screen on startup (default: %u)", DEFAULT_SPLASHSCREEN),
                ArgsManager::ALLOW_ANY, OptionsCategory::GUI);
    args.AddArg("-uiplatform",
                strprintf("Select platform to customize UI for (one of windows, macosx, other; default: %s)",
                          ValtrinGUI::DEFAULT_UIPLATFORM),
                ArgsManager::ALLOW_ANY | ArgsManager::DEBUG_ONLY, OptionsCategory::GUI);
}

QString GetLangTerritory()
{
    QString lang_territory = QLocale::system().name();
    const QString stored = QSettings().value(QStringLiteral("language"), QString()).toString();
    if (!stored.isEmpty()) lang_territory = stored;
    return QString::fromStdString(gArgs.GetArg("-lang", lang_territory.toStdString()));
}

void initTranslations(QTranslator& qtTranslatorBase, QTranslator& qtTranslator, QTranslator& translatorBase,
                      QTranslator& translator)
{
    // A second call starts afresh.
    QCoreApplication::removeTranslator(&qtTranslatorBase);
    QCoreApplication::removeTranslator(&qtTranslator);
    QCoreApplication::removeTranslator(&translatorBase);
    QCoreApplication::removeTranslator(&translator);

    const QString lang_territory = GetLangTerritory();
    // "de_DE" -> "de"; a name without territory leaves the base name empty.
    const int cut = lang_territory.lastIndexOf(QLatin1Char('_'));
    const QString lang = cut < 0 ? QString() : lang_territory.left(cut);

    // Installed last is consulted first: the program's catalogue with
    // territory wins over its base language, both over Qt's own.
    const QString qt_dir = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
    if (qtTranslatorBase.load(QStringLiteral("qt_") + lang, qt_dir)) {
        QCoreApplication::installTranslator(&qtTranslatorBase);
    }
    if (qtTranslator.load(QStringLiteral("qt_") + lang_territory, qt_dir)) {
        QCoreApplication::installTranslator(&qtTranslator);
    }
    if (translatorBase.load(lang, QStringLiteral(":/translations/"))) {
        QCoreApplication::installTranslator(&translatorBase);
    }
    if (translator.load(lang_territory, QStringLiteral(":/translations/"))) {
        QCoreApplication::installTranslator(&translator);
    }
}

void DebugMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg)
{
    Q_UNUSED(context);
    if (type == QtDebugMsg) {
        LogPrint(BCLog::QT, "GUI: %s\n", msg.toStdString());
    } else {
        LogPrintf("GUI: %s\n", msg.toStdString());
    }
}

// ---------------------------------------------------------------------------
// GuiMain

int GuiMain(int argc, char* argv[])
{
    SetupEnvironment();
    util::ThreadSetInternalName("main");

    NodeContext node_context;
    std::unique_ptr<interfaces::Node> node = interfaces::MakeNode(&node_context);

    // Every report made before the window subscribes, and every later one
    // too, reaches the log and standard error.
    boost::signals2::scoped_connection handler_message_box =
        ::uiInterface.ThreadSafeMessageBox_connect(noui_ThreadSafeMessageBox);
    boost::signals2::scoped_connection handler_question =
        ::uiInterface.ThreadSafeQuestion_connect(noui_ThreadSafeQuestion);
    boost::signals2::scoped_connection handler_init_message =
        ::uiInterface.InitMessage_connect(noui_InitMessage);

    QrvInitResources();
    StartupCacheWarmer cache_warmer;

    // All must be set before the application object exists.
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    // Every window is painted by the raster engine. Without this the first
    // window to appear makes the X11 platform load its OpenGL integration,
    // and with it the system's GL driver (on a machine without a GPU driver,
    // a software renderer with a compiler library): most of the start-up
    // time of the window, for nothing this program draws.
    QApplication::setAttribute(Qt::AA_ForceRasterWidgets);

    ValtrinApplication app;

    SetupServerArgs(node_context);
    SetupUIArgs(gArgs);
    std::string error;
    if (!gArgs.ParseParameters(argc, argv, error)) {
        InitError(Untranslated(strprintf("Error parsing command line arguments: %s\n", error)));
        // Not translated: no catalogue is loaded yet.
        ShowEarlyError(QStringLiteral("Error parsing command line arguments: %1.").arg(QString::fromStdString(error)));
        return EXIT_FAILURE;
    }

    app.setupPlatformStyle();

    // The names select the store of the interface settings; each chain gets
    // its own once the chain is known.
    QApplication::setOrganizationName(QStringLiteral("Quorvalenton"));
    QApplication::setOrganizationDomain(QStringLiteral("quorvalenton.org"));
    QApplication::setApplicationName(QStringLiteral("Quorvalenton-Qt"));

    QTranslator qtTranslatorBase, qtTranslator, translatorBase, translator;
    initTranslations(qtTranslatorBase, qtTranslator, translatorBase, translator);

    if (HelpRequested(gArgs) || gArgs.IsArgSet("-version")) {
        HelpMessageDialog help(nullptr, gArgs.IsArgSet("-version"));
        help.showOrPrint();
        return EXIT_SUCCESS;
    }

    app.installEventFilter(new GUIUtil::ToolTipToRichTextFilter(TOOLTIP_WRAP_THRESHOLD, &app));

    bool did_show_intro = false;
    bool prune = false;
    if (!Intro::showIfNeeded(did_show_intro, prune)) return EXIT_SUCCESS;

    if (!CheckDataDirOption()) {
        const std::string message = DataDirOptionErrorText();
        InitError(Untranslated(message + "\n"));
        ShowEarlyError(QObject::tr("Error: %1").arg(QString::fromStdString(message)));
        return EXIT_FAILURE;
    }
    try {
        if (!gArgs.ReadConfigFiles(error, true)) {
            InitError(Untranslated(strprintf("Error reading configuration file: %s\n", error)));
            ShowEarlyError(
                QObject::tr("Error: Cannot parse configuration file: %1.").arg(QString::fromStdString(error)));
            return EXIT_FAILURE;
        }
    } catch (const std::exception& e) {
        // A contradictory chain choice in the file is refused while reading.
        InitError(Untranslated(strprintf("%s\n", e.what())));
        ShowEarlyError(QObject::tr("Error: %1").arg(QString::fromStdString(e.what())));
        return EXIT_FAILURE;
    }

    // The configuration file may switch the chain: select it only now.
    try {
        SelectParams(gArgs.GetChainName());
    } catch (const std::exception& e) {
        InitError(Untranslated(strprintf("%s\n", e.what())));
        ShowEarlyError(QObject::tr("Error: %1").arg(QString::fromStdString(e.what())));
        return EXIT_FAILURE;
    }

    // A payment URI on the command line may choose the chain once more.
    PaymentServer::ipcParseCommandLine(argc, argv);

    // A start refused from here on leaves nothing it made (RemoveCreatedDataPaths).
    if (!CreateDataDirectories(error)) {
        InitError(Untranslated(error));
        ShowEarlyError(QObject::tr("Error: %1").arg(QString::fromStdString(error)));
        RemoveCreatedDataPaths();
        return EXIT_FAILURE;
    }
    if (!gArgs.InitSettings(error)) {
        InitError(Untranslated(error));
        ShowEarlyError(QObject::tr("Error initializing settings: %1").arg(QString::fromStdString(error)));
        RemoveCreatedDataPaths();
        return EXIT_FAILURE;
    }

    cache_warmer.join();
    std::unique_ptr<const NetworkStyle> networkStyle(NetworkStyle::instantiate(Params().NetworkIDString()));
    assert(networkStyle);
    QApplication::setApplicationName(networkStyle->getAppName());
    // The stored language is now read from the chain's own store.
    initTranslations(qtTranslatorBase, qtTranslator, translatorBase, translator);

    // The hand-over channel is named after the data directory, final only now.
    if (PaymentServer::ipcSendCommandLine()) exit(EXIT_SUCCESS);

    // From here on instances started later hand their URIs to this one.
    if (WalletModel::isWalletEnabled()) app.createPaymentServer();

    app.installEventFilter(new GUIUtil::LabelOutOfFocusEventFilter(&app));
    qInstallMessageHandler(DebugMessageHandler);
    app.parameterSetup();
    GUIUtil::LogQtInfo();
    app.createOptionsModel(gArgs.GetBoolArg("-resetguisettings", false));
    if (did_show_intro) app.InitializePruneSetting(prune);

    if (gArgs.GetBoolArg("-splash", DEFAULT_SPLASHSCREEN) && !gArgs.GetBoolArg("-min", false)) {
        app.createSplashScreen(networkStyle.get());
    }

    app.setNode(*node);

    int rv = EXIT_SUCCESS;
    try {
        app.createWindow(networkStyle.get());
        if (app.baseInitialize()) {
            app.requestInitialize();
            app.exec();
            app.requestShutdown();
            app.exec();
            rv = app.getReturnValue();
            // A stop forced by a fatal error is a failure, for whoever
            // started the program.
            if (node->shutdownIsFatal()) rv = EXIT_FAILURE;
        } else {
            // The reason went out through InitError, which reaches the window too.
            rv = EXIT_FAILURE;
            RemoveCreatedDataPaths();
        }
    } catch (const std::exception& e) {
        PrintExceptionContinue(&e, "Runaway exception");
        app.handleRunawayException(QString::fromStdString(node->getWarnings().translated));
    } catch (...) {
        PrintExceptionContinue(nullptr, "Runaway exception");
        app.handleRunawayException(QString::fromStdString(node->getWarnings().translated));
    }
    return rv;
}
