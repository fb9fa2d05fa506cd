/*
 * Builds the main window with its menus, tab toolbar, tray icon and status bar indicators, and
 * keeps them in step with the node and the wallet. The constructor makes every widget and action
 * before it subscribes to the node's messages; setClientModel later supplies the live data, and
 * many slots do nothing while that pointer is null. Node messages can be raised on other threads
 * and are carried to the window's thread in one of three ways: blocking for an answer, queued
 * without one, or posted and counted until the user has answered. Block and header updates meet in
 * setNumBlocks, which drives the progress bar, the sync icon, the overlay and the wallet pages'
 * warning together.
 */
#include <qt/valtringui.h>

#include <chainparams.h>
#include <interfaces/handler.h>
#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <node/ui_interface.h>
#include <qt/clientmodel.h>
#include <qt/guiconstants.h>
#include <qt/guiutil.h>
#include <qt/modaloverlay.h>
#include <qt/networkstyle.h>
#include <qt/notificator.h>
#include <qt/openuridialog.h>
#include <qt/optionsdialog.h>
#include <qt/optionsmodel.h>
#include <qt/platformstyle.h>
#include <qt/rpcconsole.h>
#include <qt/sendcoinsrecipient.h>
#include <qt/utilitydialog.h>
#include <qt/valtrinunits.h>
#include <qt/walletframe.h>
#include <util/time.h>
#include <util/translation.h>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressDialog>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <cassert>

const std::string ValtrinGUI::DEFAULT_UIPLATFORM = "other";

namespace {

//! The package name shown in titles and texts.
QString PackageName() { return QString::fromUtf8(PACKAGE_NAME); }

//! Range of the synchronisation progress bar.
constexpr int PROGRESS_BAR_MAX = 1000000000;
//! How long a desktop notification of a message stays up.
constexpr int NOTIFICATION_TIMEOUT_MS = 10000;

// Stops a tool tip from wrapping where it likes. The tag also makes Qt read the text as rich text,
// which is why callers break lines with a br tag and not with a newline.
QString NoBreak(const QString& text) { return QStringLiteral("<nobr>") + text + QStringLiteral("</nobr>"); }

QPixmap StatusIcon(const PlatformStyle* style, const QString& name)
{
    return style->SingleColorIcon(name).pixmap(STATUSBAR_ICONSIZE, STATUSBAR_ICONSIZE);
}

/** Hands a node message to the window on the graphical thread. One that
 *  offers a choice, or a modal one raised there before its event loop runs,
 *  blocks the raising thread until the user has answered, and only Ok
 *  counts as yes; any other modal one that offers only Ok is posted and
 *  answers yes at once; a non-modal one is queued and answers false at
 *  once. */
bool ThreadSafeMessageBox(ValtrinGUI* gui, const bilingual_str& message, const std::string& caption,
                          unsigned int style)
{
    // The style is a set of bits; any overlap with MODAL makes this true.
    const bool modal = style & CClientUIInterface::MODAL;
    // The answer a queued message returns, since nothing writes to it in that case.
    bool ret = false;
    QString detailed_message;
    // Without a translation both texts are the same, and the details would only repeat the
    // message.
    if (message.original != message.translated) {
        detailed_message = ValtrinGUI::tr("Original message:") + QStringLiteral("\n") +
                           QString::fromStdString(message.original);
    }
    // Keeps the button bits and drops Ok: whatever is left is a real choice for the user. A style
    // without button bits also counts as Ok only, which agrees with messageBox falling back to Ok.
    const bool only_ok = !(style & CClientUIInterface::BTN_MASK & ~CClientUIInterface::BTN_OK);
    // A call posted to the window's own thread is delivered only by a running event loop, so a
    // message raised there at loop level 0 goes on to the blocking path. From another thread the
    // post simply waits in the queue until the loop gets to it.
    const bool loop_runs = QThread::currentThread() != gui->thread() || gui->thread()->loopLevel() > 0;
    if (modal && only_ok && loop_runs) {
        // The raising thread may hold locks that the window's thread waits
        // for (a wallet that failed to write holds the wallet's), and what
        // it does next may be to stop the node (a fatal error): waiting for
        // the user there would keep the node working, or never end. A box
        // that offers only Ok asks nothing: it is posted, and the program
        // does not end before the user has answered it.
        gui->postMessage(QString::fromStdString(caption), QString::fromStdString(message.translated), style,
                         detailed_message);
        // Ok is the one answer such a box can give, so it is reported before the user has seen the
        // box.
        return true;
    }
    // `SECURE` stays in the style: the window keeps such a message away from
    // the notification daemon, which would store it.
    const bool invoked = QMetaObject::invokeMethod(
        gui, "message", modal ? GUIUtil::blockingGUIThreadConnection() : Qt::QueuedConnection,
        Q_ARG(QString, QString::fromStdString(caption)), Q_ARG(QString, QString::fromStdString(message.translated)),
        Q_ARG(unsigned int, style), Q_ARG(bool*, modal ? &ret : nullptr), Q_ARG(QString, detailed_message));
    // The slot is looked up by name at run time, so a renamed slot or a changed parameter type
    // shows up here and not when compiling. The cast below keeps the variable used when assert is
    // compiled out.
    assert(invoked);
    (void)invoked;
    // Written by the slot only on the blocking path. A queued call gets a null pointer, because
    // this local is gone by the time the slot runs.
    return ret;
}

} // namespace

// The order of construction matters. createActions connects to rpcConsole and modalOverlay and
// tests walletFrame, so those come first; the menu bar and toolbar then place the finished
// actions, and the notificator takes the tray icon, so it follows createTrayIcon.
ValtrinGUI::ValtrinGUI(interfaces::Node& node, const PlatformStyle* _platformStyle, const NetworkStyle* networkStyle,
                       QWidget* parent)
    : QMainWindow(parent), m_node(node), trayIconMenu(new QMenu()), platformStyle(_platformStyle),
      m_network_style(networkStyle)
{
    QSettings settings;
    // Fails on the empty array of a first start, or on saved data Qt cannot read; the window is
    // then centred instead.
    if (!restoreGeometry(settings.value(QStringLiteral("MainWindowGeometry")).toByteArray())) {
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            // Works from a window still at the origin. For a frame of 800 by 600, centre (399,
            // 299), on a usable area of 1920 by 1040, centre (959, 519), the corner goes to (560,
            // 220).
            move(screen->availableGeometry().center() - frameGeometry().center());
        }
    }

    enableWallet = walletSupportEnabled();

    QApplication::setWindowIcon(m_network_style->getTrayAndWindowIcon());
    setWindowIcon(m_network_style->getTrayAndWindowIcon());
    updateWindowTitle();

    // Made without a parent: with a wallet it is a window of its own that the destructor has to
    // delete. Without one it becomes the central widget, and deleting it in the destructor takes
    // it out of the window's children before Qt deletes those.
    rpcConsole = new RPCConsole(node, _platformStyle, nullptr);
    // The command-line options window lays out a table of every registered
    // option, none of which the start-up shows: it is built when first asked for.

    if (enableWallet) {
        // Later code tests walletFrame to tell the two layouts apart, so its being set stands for
        // wallet support throughout.
        walletFrame = new WalletFrame(_platformStyle, this);
        setCentralWidget(walletFrame);
    } else
    {
        setCentralWidget(rpcConsole);
        Q_EMIT consoleShown(rpcConsole);
    }

    // Takes the central widget, so it has to come after setCentralWidget in both branches above.
    modalOverlay = new ModalOverlay(enableWallet, centralWidget());

    setAcceptDrops(true);

    createActions();
    createMenuBar();
    createToolBars();

    // On a desktop without a tray trayIcon stays null, and the code that uses it checks for that.
    if (QSystemTrayIcon::isSystemTrayAvailable()) createTrayIcon();

    notificator = new Notificator(QApplication::applicationName(), trayIcon, this);

    statusBar()->setSizeGripEnabled(false);
    QFrame* frameBlocks = new QFrame();
    frameBlocks->setContentsMargins(0, 0, 0, 0);
    frameBlocks->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    QHBoxLayout* frameBlocksLayout = new QHBoxLayout(frameBlocks);
    frameBlocksLayout->setContentsMargins(3, 0, 3, 0);
    frameBlocksLayout->setSpacing(3);
    // These indicators start without a parent; the layout below, or setParent in the branch
    // without a wallet, gives them to the frame.
    unitDisplayControl = new UnitDisplayStatusBarControl(platformStyle);
    labelWalletEncryptionIcon = new QLabel();
    labelWalletHDStatusIcon = new QLabel();
    labelProxyIcon = new GUIUtil::ClickableLabel();
    connectionsControl = new GUIUtil::ClickableLabel();
    labelBlocksIcon = new GUIUtil::ClickableLabel();
    // Names let scripts and tests find the indicators.
    unitDisplayControl->setObjectName(QStringLiteral("unitDisplayControl"));
    labelWalletEncryptionIcon->setObjectName(QStringLiteral("labelWalletEncryptionIcon"));
    labelWalletHDStatusIcon->setObjectName(QStringLiteral("labelWalletHDStatusIcon"));
    labelProxyIcon->setObjectName(QStringLiteral("labelProxyIcon"));
    connectionsControl->setObjectName(QStringLiteral("connectionsControl"));
    labelBlocksIcon->setObjectName(QStringLiteral("labelBlocksIcon"));
    if (enableWallet) {
        frameBlocksLayout->addStretch();
        frameBlocksLayout->addWidget(unitDisplayControl);
        frameBlocksLayout->addStretch();
        frameBlocksLayout->addWidget(labelWalletEncryptionIcon);
        frameBlocksLayout->addWidget(labelWalletHDStatusIcon);
    } else {
        // Kept as children of the frame so that they go with the window.
        for (QWidget* unused : {static_cast<QWidget*>(unitDisplayControl), static_cast<QWidget*>(labelWalletEncryptionIcon),
                                static_cast<QWidget*>(labelWalletHDStatusIcon)}) {
            unused->setParent(frameBlocks);
            // A visible child outside the layout would be drawn in the corner of the frame, over
            // the other indicators.
            unused->hide();
        }
    }
    frameBlocksLayout->addWidget(labelProxyIcon);
    frameBlocksLayout->addStretch();
    frameBlocksLayout->addWidget(connectionsControl);
    frameBlocksLayout->addStretch();
    frameBlocksLayout->addWidget(labelBlocksIcon);
    frameBlocksLayout->addStretch();

    progressBarLabel = new QLabel();
    // The label and the bar stay hidden until setNumBlocks finds the chain behind.
    progressBarLabel->setVisible(false);
    progressBarLabel->setObjectName(QStringLiteral("progressBarLabel"));
    progressBar = new GUIUtil::ClickableProgressBar();
    progressBar->setObjectName(QStringLiteral("progressBar"));
    progressBar->setAlignment(Qt::AlignCenter);
    progressBar->setVisible(false);
    const QString style_name = QString::fromLatin1(QApplication::style()->metaObject()->className());
    // A style sheet replaces the native drawing of the bar, so it is limited to these two style
    // classes; under others the bar keeps the look of the style.
    if (style_name == QLatin1String("QWindowsStyle") || style_name == QLatin1String("QWindowsXPStyle")) {
        progressBar->setStyleSheet(QStringLiteral(
            "QProgressBar { background-color: #e8e8e8; border: 1px solid grey; border-radius: 7px; padding: 1px; "
            "text-align: center; } QProgressBar::chunk { background: QLinearGradient(x1: 0, y1: 0, x2: 1, y2: 0, "
            "stop: 0 #FF8000, stop: 1 orange); border-radius: 7px; margin: 0px; }"));
    }
    // Widgets added this way give way to a temporary status message, while permanent ones stay.
    // That is why eventFilter holds back status tips and setNumBlocks clears any message first.
    statusBar()->addWidget(progressBarLabel);
    statusBar()->addWidget(progressBar);
    statusBar()->addPermanentWidget(frameBlocks);

    // Keeps status tips from replacing the synchronisation text.
    this->installEventFilter(this);

    // No wallet is shown yet, so these actions stay grey until a later call enables them.
    setWalletActionsEnabled(false);
    // From here on the node can raise messages, and showing them needs the notificator and the
    // actions made above.
    subscribeToCoreSignals();

    // The click only flips the node's state. The icon follows when the client model reports the
    // change through networkActiveChanged.
    connect(connectionsControl, &GUIUtil::ClickableLabel::clicked, [this] {
        m_node.setNetworkActive(!m_node.getNetworkActive());
    });
    connect(labelProxyIcon, &GUIUtil::ClickableLabel::clicked, [this] {
        openOptionsDialogWithTab(OptionsDialog::TAB_NETWORK);
    });
    connect(labelBlocksIcon, &GUIUtil::ClickableLabel::clicked, this, &ValtrinGUI::showModalOverlay);
    connect(progressBar, &GUIUtil::ClickableProgressBar::clicked, this, &ValtrinGUI::showModalOverlay);
    if (walletFrame) {
        connect(walletFrame, &WalletFrame::requestedSyncWarningInfo, this, &ValtrinGUI::showModalOverlay);
    }

    GUIUtil::handleCloseWindowShortcut(this);
}

ValtrinGUI::~ValtrinGUI()
{
    // Comes first, so that the node's handlers, which hold a bare pointer to this window, are
    // disconnected before its parts go.
    unsubscribeFromCoreSignals();

    QSettings settings;
    settings.setValue(QStringLiteral("MainWindowGeometry"), saveGeometry());
    if (trayIcon) trayIcon->hide();
    delete rpcConsole;
}

// Creates and connects the actions; the menus, toolbar and tray only place them. One action object
// shown in several places keeps the same text and enabled state in all of them.
void ValtrinGUI::createActions()
{
    // An action group is exclusive by default, so checking one tab unchecks the others. The
    // overlay's signal carries a bool that enables or disables all the tabs of the group at once.
    QActionGroup* tabGroup = new QActionGroup(this);
    connect(modalOverlay, &ModalOverlay::triggered, tabGroup, &QActionGroup::setEnabled);

    // Checkable, so that the group can mark the page that is up; the shortcut is Alt with the
    // given key, such as Alt+1 for the overview.
    const auto tab_action = [&](const QString& icon, const QString& text, const QString& tip, int key) {
        QAction* action = new QAction(platformStyle->SingleColorIcon(icon), text, this);
        action->setStatusTip(tip);
        action->setToolTip(tip);
        action->setCheckable(true);
        action->setShortcut(QKeySequence(Qt::ALT + key));
        return action;
    };
    const auto plain_action = [&](const QString& text, const QString& tip) {
        QAction* action = new QAction(text, this);
        action->setStatusTip(tip);
        return action;
    };

    overviewAction = tab_action(QStringLiteral(":/icons/overview"), tr("&Overview"),
                                tr("Show general overview of wallet"), Qt::Key_1);
    sendCoinsAction = tab_action(QStringLiteral(":/icons/send"), tr("&Send"),
                                 tr("Send coins to a Quorvalenton address"), Qt::Key_2);
    // A plain twin for the tray menu: it is not checkable, has no shortcut and is not in the tab
    // group. Alt+2 therefore stays bound to one action, and the overlay does not grey this one
    // out.
    sendCoinsMenuAction = new QAction(sendCoinsAction->text(), this);
    sendCoinsMenuAction->setStatusTip(sendCoinsAction->statusTip());
    sendCoinsMenuAction->setToolTip(sendCoinsMenuAction->statusTip());
    receiveCoinsAction = tab_action(QStringLiteral(":/icons/receiving_addresses"), tr("&Receive"),
                                    tr("Request payments (generates QR codes and quorvalenton: URIs)"), Qt::Key_3);
    receiveCoinsMenuAction = new QAction(receiveCoinsAction->text(), this);
    receiveCoinsMenuAction->setStatusTip(receiveCoinsAction->statusTip());
    receiveCoinsMenuAction->setToolTip(receiveCoinsMenuAction->statusTip());
    historyAction = tab_action(QStringLiteral(":/icons/history"), tr("&Transactions"),
                               tr("Browse transaction history"), Qt::Key_4);
    for (QAction* tab : {overviewAction, sendCoinsAction, receiveCoinsAction, historyAction}) tabGroup->addAction(tab);

    quitAction = plain_action(tr("E&xit"), tr("Quit application"));
    quitAction->setShortcut(QKeySequence(Qt::CTRL + Qt::Key_Q));
    // Menu roles matter on macOS, where Qt moves such entries into the application menu.
    quitAction->setMenuRole(QAction::QuitRole);
    aboutAction = plain_action(tr("&About %1").arg(PackageName()), tr("Show information about %1").arg(PackageName()));
    aboutAction->setMenuRole(QAction::AboutRole);
    // Stays grey until showEvent enables it, together with the options and node window actions.
    aboutAction->setEnabled(false);
    aboutQtAction = plain_action(tr("About &Qt"), tr("Show information about Qt"));
    aboutQtAction->setMenuRole(QAction::AboutQtRole);
    optionsAction = plain_action(tr("&Options..."), tr("Modify configuration options for %1").arg(PackageName()));
    optionsAction->setMenuRole(QAction::PreferencesRole);
    optionsAction->setEnabled(false);
    toggleHideAction = plain_action(tr("&Show / Hide"), tr("Show or hide the main Window"));

    encryptWalletAction = plain_action(tr("&Encrypt Wallet..."),
                                       tr("Encrypt the private keys that belong to your wallet"));
    // The check mark shows that the wallet is encrypted; setEncryptionStatus sets it and then
    // disables the action.
    encryptWalletAction->setCheckable(true);
    backupWalletAction = plain_action(tr("&Backup Wallet..."), tr("Backup wallet to another location"));
    changePassphraseAction = plain_action(tr("&Change Passphrase..."),
                                          tr("Change the passphrase used for wallet encryption"));
    signMessageAction = plain_action(tr("Sign &message..."),
                                     tr("Sign messages with your Quorvalenton addresses to prove you own them"));
    verifyMessageAction = plain_action(
        tr("&Verify message..."), tr("Verify messages to ensure they were signed with specified Quorvalenton addresses"));
    m_load_psbt_action = plain_action(tr("&Load PSBT from file..."),
                                      tr("Load Partially Signed Quorvalenton Transaction"));
    m_load_psbt_clipboard_action = plain_action(tr("Load PSBT from clipboard..."),
                                                tr("Load Partially Signed Quorvalenton Transaction from clipboard"));

    openRPCConsoleAction = plain_action(tr("Node window"), tr("Open node debugging and diagnostic console"));
    openRPCConsoleAction->setObjectName(QStringLiteral("openRPCConsoleAction"));
    openRPCConsoleAction->setEnabled(false);

    usedSendingAddressesAction = plain_action(tr("&Sending addresses"),
                                              tr("Show the list of used sending addresses and labels"));
    usedReceivingAddressesAction = plain_action(tr("&Receiving addresses"),
                                                tr("Show the list of used receiving addresses and labels"));
    openAction = plain_action(tr("Open &URI..."), tr("Open a quorvalenton: URI"));

    m_open_wallet_action = plain_action(tr("Open Wallet"), tr("Open a wallet"));
    m_open_wallet_action->setEnabled(false);
    m_open_wallet_menu = new QMenu(this);
    m_close_wallet_action = plain_action(tr("Close Wallet..."), tr("Close wallet"));
    m_create_wallet_action = plain_action(tr("Create Wallet..."), tr("Create a new wallet"));
    m_create_wallet_action->setEnabled(false);
    m_close_all_wallets_action = plain_action(tr("Close All Wallets..."), tr("Close all wallets"));

    showHelpMessageAction = plain_action(
        tr("&Command-line options"),
        tr("Show the %1 help message to get a list with possible Quorvalenton command-line options").arg(PackageName()));
    // With the default role Qt guesses from the text on macOS whether to move an entry; this one
    // keeps it in the Help menu.
    showHelpMessageAction->setMenuRole(QAction::NoRole);

    m_mask_values_action = plain_action(tr("&Mask values"), tr("Mask the values in the Overview tab"));
    m_mask_values_action->setShortcut(QKeySequence(Qt::CTRL + Qt::SHIFT + Qt::Key_M));
    m_mask_values_action->setCheckable(true);

    // Each page action first brings the window up, then switches the page.
    const auto page = [this](QAction* action, auto slot) {
        // Slots run in the order they were connected, so the window is up before the page changes.
        // The lambda also keeps the bool of triggered out of the call: a checked tab would pass
        // true as fToggleHidden, and the click could hide the window.
        connect(action, &QAction::triggered, [this] { showNormalIfMinimized(); });
        connect(action, &QAction::triggered, this, slot);
    };
    page(overviewAction, &ValtrinGUI::gotoOverviewPage);
    connect(sendCoinsAction, &QAction::triggered, [this] { showNormalIfMinimized(); });
    // Wrapped in a lambda so that the bool that triggered carries does not reach the slot.
    connect(sendCoinsAction, &QAction::triggered, [this] { gotoSendCoinsPage(); });
    connect(sendCoinsMenuAction, &QAction::triggered, [this] { showNormalIfMinimized(); });
    connect(sendCoinsMenuAction, &QAction::triggered, [this] { gotoSendCoinsPage(); });
    page(receiveCoinsAction, &ValtrinGUI::gotoReceiveCoinsPage);
    page(receiveCoinsMenuAction, &ValtrinGUI::gotoReceiveCoinsPage);
    page(historyAction, &ValtrinGUI::gotoHistoryPage);

    connect(quitAction, &QAction::triggered, qApp, QApplication::quit);
    connect(aboutAction, &QAction::triggered, this, &ValtrinGUI::aboutClicked);
    connect(aboutQtAction, &QAction::triggered, qApp, QApplication::aboutQt);
    connect(optionsAction, &QAction::triggered, this, &ValtrinGUI::optionsClicked);
    connect(toggleHideAction, &QAction::triggered, this, &ValtrinGUI::toggleHidden);
    connect(showHelpMessageAction, &QAction::triggered, this, &ValtrinGUI::showHelpMessageClicked);
    connect(openRPCConsoleAction, &QAction::triggered, this, &ValtrinGUI::showDebugWindow);
    // quit only asks the event loop to end, so this slot still runs after it and takes the
    // console, a window of its own, off the screen.
    connect(quitAction, &QAction::triggered, rpcConsole, &QWidget::hide);

    if (walletFrame) connectWalletActions();

    connect(new QShortcut(QKeySequence(Qt::CTRL + Qt::SHIFT + Qt::Key_C), this), &QShortcut::activated, this,
            &ValtrinGUI::showDebugWindowActivateConsole);
    connect(new QShortcut(QKeySequence(Qt::CTRL + Qt::SHIFT + Qt::Key_D), this), &QShortcut::activated, this,
            &ValtrinGUI::showDebugWindow);
}

// Places the actions from createActions in menus. Entries that need a wallet go in only when
// walletFrame exists, separators included, so no menu opens or ends with a stray line.
void ValtrinGUI::createMenuBar()
{
    appMenuBar = menuBar();

    QMenu* file = appMenuBar->addMenu(tr("&File"));
    if (walletFrame) {
        file->addAction(m_create_wallet_action);
        file->addAction(m_open_wallet_action);
        file->addAction(m_close_wallet_action);
        file->addAction(m_close_all_wallets_action);
        file->addSeparator();
        file->addAction(openAction);
        file->addAction(backupWalletAction);
        file->addAction(signMessageAction);
        file->addAction(verifyMessageAction);
        file->addAction(m_load_psbt_action);
        file->addAction(m_load_psbt_clipboard_action);
        file->addSeparator();
    }
    file->addAction(quitAction);

    QMenu* settings = appMenuBar->addMenu(tr("&Settings"));
    if (walletFrame) {
        settings->addAction(encryptWalletAction);
        settings->addAction(changePassphraseAction);
        settings->addSeparator();
        settings->addAction(m_mask_values_action);
        settings->addSeparator();
    }
    settings->addAction(optionsAction);

    QMenu* window_menu = appMenuBar->addMenu(tr("&Window"));
    QAction* minimize_action = window_menu->addAction(tr("Minimize"));
    minimize_action->setShortcut(QKeySequence(Qt::CTRL + Qt::Key_M));
    // Acts on whichever window of the program is active, which may be the console and not this
    // one. activeWindow is null when none of them has the focus.
    connect(minimize_action, &QAction::triggered, [] {
        if (QWidget* active = QApplication::activeWindow()) active->showMinimized();
    });
    // Qt::Dialog consists of two bits, 0x3, and one of them is Qt::Window, 0x1. A plain window
    // gives 0x1 when masked, so a test for non-zero would take it for a dialog; the whole value
    // has to be compared.
    const auto update_minimize = [minimize_action](QWindow* window) {
        minimize_action->setEnabled(window != nullptr && (window->flags() & Qt::Dialog) != Qt::Dialog &&
                                    window->windowState() != Qt::WindowMinimized);
    };
    // With minimize_action as the context object the connection ends when the action does, so the
    // lambda cannot use a deleted action.
    connect(qApp, &QGuiApplication::focusWindowChanged, minimize_action, update_minimize);
    // The signal reports changes only, so the starting state is set once by hand.
    update_minimize(QGuiApplication::focusWindow());
    if (walletFrame) {
        window_menu->addSeparator();
        window_menu->addAction(usedSendingAddressesAction);
        window_menu->addAction(usedReceivingAddressesAction);
    }
    window_menu->addSeparator();
    for (RPCConsole::TabTypes tab : {RPCConsole::TabTypes::INFO, RPCConsole::TabTypes::CONSOLE,
                                     RPCConsole::TabTypes::GRAPH, RPCConsole::TabTypes::PEERS}) {
        // Titles and shortcuts come from the console itself, which therefore has to exist before
        // the menu bar is built.
        QAction* tab_action = window_menu->addAction(rpcConsole->tabTitle(tab));
        tab_action->setShortcut(rpcConsole->tabShortcut(tab));
        // The tab is captured by value, since the loop variable is gone when the action is
        // triggered.
        connect(tab_action, &QAction::triggered, [this, tab] {
            rpcConsole->setTabFocus(tab);
            showDebugWindow();
        });
    }

    QMenu* help = appMenuBar->addMenu(tr("&Help"));
    help->addAction(showHelpMessageAction);
    help->addSeparator();
    help->addAction(aboutAction);
    help->addAction(aboutQtAction);
}

// Without a wallet there are no pages to switch, so neither the toolbar nor the wallet selector is
// created.
void ValtrinGUI::createToolBars()
{
    if (!walletFrame) return;
    appToolBar = addToolBar(tr("Tabs toolbar"));
    // The main window's own context menu would let the user hide the toolbar.
    appToolBar->setContextMenuPolicy(Qt::PreventContextMenu);
    appToolBar->setMovable(false);
    appToolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    appToolBar->addAction(overviewAction);
    appToolBar->addAction(sendCoinsAction);
    appToolBar->addAction(receiveCoinsAction);
    appToolBar->addAction(historyAction);
    overviewAction->setChecked(true);

    // Takes up all the free width, which pushes the wallet selector to the far end of the toolbar.
    QWidget* spacer = new QWidget();
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    appToolBar->addWidget(spacer);

    m_wallet_selector = new QComboBox();
    m_wallet_selector->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The cast picks the overload that passes the index; Qt 5 has a second one that passes the
    // text.
    connect(m_wallet_selector, static_cast<void (QComboBox::*)(int)>(&QComboBox::currentIndexChanged), this,
            &ValtrinGUI::setCurrentWalletBySelectorIndex);
    m_wallet_selector_label = new QLabel();
    m_wallet_selector_label->setText(tr("Wallet:") + QStringLiteral(" "));
    m_wallet_selector_label->setBuddy(m_wallet_selector);
    // A toolbar shows or hides an added widget through the action that addWidget returns; calling
    // hide on the widget itself would not do. The actions are kept for that reason.
    m_wallet_selector_label_action = appToolBar->addWidget(m_wallet_selector_label);
    m_wallet_selector_action = appToolBar->addWidget(m_wallet_selector);
    // There is nothing to choose from yet, so the selector and its label start hidden.
    m_wallet_selector_label_action->setVisible(false);
    m_wallet_selector_action->setVisible(false);
}

// Attaches the window to the node's model, or detaches it when given null. tip_info is an optional
// snapshot of the chain from start-up; with it the figures are right before the first live update
// arrives.
void ValtrinGUI::setClientModel(ClientModel* _clientModel, interfaces::BlockAndHeaderTipInfo* tip_info)
{
    // Stored before anything else, because updateNetworkState, setNumBlocks and updateProxyIcon
    // below all read the member.
    clientModel = _clientModel;
    if (clientModel) {
        createTrayIconMenu();

        // Reads the current state once; the two signals connected next report only later changes.
        updateNetworkState();
        connect(clientModel, &ClientModel::numConnectionsChanged, this, &ValtrinGUI::setNumConnections);
        connect(clientModel, &ClientModel::networkActiveChanged, this, &ValtrinGUI::setNetworkActive);

        // The snapshot is shown before numBlocksChanged is connected, so its older figures cannot
        // follow a live update. The cast is there because fromTime_t takes unsigned seconds.
        if (tip_info) {
            modalOverlay->setKnownBestHeight(tip_info->header_height,
                                             QDateTime::fromTime_t(static_cast<uint32_t>(tip_info->header_time)));
            setNumBlocks(tip_info->block_height, QDateTime::fromTime_t(static_cast<uint32_t>(tip_info->block_time)),
                         tip_info->verification_progress, false, SynchronizationState::INIT_DOWNLOAD);
        }
        connect(clientModel, &ClientModel::numBlocksChanged, this, &ValtrinGUI::setNumBlocks);

        // The signal has three arguments and the slot five. The lambda leaves out the answer
        // pointer and the details, since nobody waits for an answer on this path.
        connect(clientModel, &ClientModel::message,
                [this](const QString& title, const QString& message, unsigned int style) {
                    this->message(title, message, style);
                });
        connect(clientModel, &ClientModel::showProgress, this, &ValtrinGUI::showProgress);

        if (tip_info) {
            rpcConsole->setClientModel(clientModel, tip_info->block_height, tip_info->block_time,
                                       tip_info->verification_progress);
        } else {
            rpcConsole->setClientModel(clientModel);
        }

        updateProxyIcon();

        if (walletFrame) walletFrame->setClientModel(clientModel);

        OptionsModel* optionsModel = clientModel->getOptionsModel();
        unitDisplayControl->setOptionsModel(optionsModel);
        if (optionsModel && trayIcon) {
            connect(optionsModel, &OptionsModel::hideTrayIconChanged, this, &ValtrinGUI::setTrayIconVisible);
            // The signal tells of later changes only, so the present setting is applied once here.
            // Until then the icon exists but has not been shown.
            setTrayIconVisible(optionsModel->getHideTrayIcon());
        }
    } else {
        // Without a model showNormalIfMinimized does nothing, so the action is greyed out to
        // match.
        toggleHideAction->setEnabled(false);
        // createTrayIconMenu appends its entries, so a menu left filled would show them twice
        // after the next model.
        trayIconMenu->clear();
        rpcConsole->setClientModel(nullptr);
        if (walletFrame) walletFrame->setClientModel(nullptr);
        unitDisplayControl->setOptionsModel(nullptr);
    }
}

WalletController* ValtrinGUI::getWalletController() { return m_wallet_controller; }

QString ValtrinGUI::walletMenuText(const std::string& name)
{
    // The default wallet has an empty name, which would give a blank menu entry. The brackets set
    // this text apart from a wallet really named that way.
    if (name.empty()) return QStringLiteral("[") + tr("default wallet") + QStringLiteral("]");
    // Every "&" is doubled: a single one would be taken as a mnemonic and
    // vanish from the menu.
    QString text = QString::fromStdString(name);
    // For example "R&D" becomes "R&&D", which the menu draws as "R&D".
    text.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return text;
}

// Opening and creating a wallet are left out of the list, since they are needed just when no
// wallet is loaded. The encrypt and passphrase actions are set here without regard to encryption,
// so setEncryptionStatus has to run afterwards to correct them.
void ValtrinGUI::setWalletActionsEnabled(bool enabled)
{
    for (QAction* action :
         {overviewAction, sendCoinsAction, sendCoinsMenuAction, receiveCoinsAction, receiveCoinsMenuAction,
          historyAction, encryptWalletAction, backupWalletAction, changePassphraseAction, signMessageAction,
          verifyMessageAction, usedSendingAddressesAction, usedReceivingAddressesAction, openAction,
          m_close_wallet_action, m_close_all_wallets_action}) {
        action->setEnabled(enabled);
    }
}

// Keeps the lock icon and two actions in step with the wallet. Encrypting and changing the
// passphrase exclude each other: in each of the three known states exactly one of them is enabled.
// Any other number leaves everything as it was.
void ValtrinGUI::setEncryptionStatus(int status)
{
    switch (status) {
    case 0: // unencrypted
        labelWalletEncryptionIcon->hide();
        encryptWalletAction->setChecked(false);
        changePassphraseAction->setEnabled(false);
        encryptWalletAction->setEnabled(true);
        break;
    case 1: // locked
    case 2: // unlocked
        labelWalletEncryptionIcon->show();
        labelWalletEncryptionIcon->setPixmap(
            StatusIcon(platformStyle, status == 1 ? QStringLiteral(":/icons/lock_closed") : QStringLiteral(":/icons/lock_open")));
        labelWalletEncryptionIcon->setToolTip(status == 1
                                                  ? tr("Wallet is <b>encrypted</b> and currently <b>locked</b>")
                                                  : tr("Wallet is <b>encrypted</b> and currently <b>unlocked</b>"));
        encryptWalletAction->setChecked(true);
        changePassphraseAction->setEnabled(true);
        encryptWalletAction->setEnabled(false);
        break;
    default:
        break;
    }
}

// Missing private keys take precedence: the eye is shown whatever hdEnabled says, and only
// otherwise does hdEnabled choose between the two HD icons.
void ValtrinGUI::setHDStatus(bool privkeyDisabled, int hdEnabled)
{
    labelWalletHDStatusIcon->setPixmap(StatusIcon(
        platformStyle, privkeyDisabled ? QStringLiteral(":/icons/eye")
                       : hdEnabled     ? QStringLiteral(":/icons/hd_enabled")
                                       : QStringLiteral(":/icons/hd_disabled")));
    labelWalletHDStatusIcon->setToolTip(privkeyDisabled ? tr("Private key <b>disabled</b>")
                                        : hdEnabled     ? tr("HD key generation is <b>enabled</b>")
                                                        : tr("HD key generation is <b>disabled</b>"));
    labelWalletHDStatusIcon->show();
    // A disabled label draws its pixmap greyed. This looks at hdEnabled alone, so the eye is
    // greyed as well when hdEnabled is 0.
    labelWalletHDStatusIcon->setEnabled(hdEnabled != 0);
}

// Joins the package name, the wallet's title and the network's suffix with dashes. An empty part
// is left out together with its dash, so the title never ends in one.
void ValtrinGUI::updateWindowTitle()
{
    QString title = PackageName();
    const QString wallet_title = shownWalletTitle();
    if (!wallet_title.isEmpty()) title += QStringLiteral(" - ") + wallet_title;
    const QString suffix = m_network_style->getTitleAddText();
    if (!suffix.isEmpty()) title += QStringLiteral(" - ") + suffix;
    setWindowTitle(title);
}

void ValtrinGUI::updateNetworkState()
{
    // Nothing to show before the node model has arrived.
    if (!clientModel) return;
    // The bars grow in steps of three: 1 to 3 connections give the first icon, 4 to 6 the second,
    // 7 to 9 the third and 10 or more the fourth. So 7 connections show connect_3.
    const int count = clientModel->getNumConnections(CONNECTIONS_ALL);
    QString icon;
    if (count <= 0) {
        icon = QStringLiteral(":/icons/connect_0");
    } else if (count <= 3) {
        icon = QStringLiteral(":/icons/connect_1");
    } else if (count <= 6) {
        icon = QStringLiteral(":/icons/connect_2");
    } else if (count <= 9) {
        icon = QStringLiteral(":/icons/connect_3");
    } else {
        icon = QStringLiteral(":/icons/connect_4");
    }

    QString tooltip;
    // The switch for network activity outweighs the count: when it is off, the icon chosen above
    // is replaced even if some connections are still open.
    if (m_node.getNetworkActive()) {
        tooltip = tr("%n active connection(s) to Quorvalenton network", "", count) + QStringLiteral(".<br>") +
                  tr("Click to disable network activity.");
    } else {
        tooltip = tr("Network activity disabled.") + QStringLiteral("<br>") +
                  tr("Click to enable network activity again.");
        icon = QStringLiteral(":/icons/network_disabled");
    }
    connectionsControl->setToolTip(NoBreak(tooltip));
    connectionsControl->setPixmap(StatusIcon(platformStyle, icon));
}

// The argument is ignored here and in setNetworkActive. Both slots read the state afresh, so the
// count and the on/off state shown belong to the same moment whichever signal came.
void ValtrinGUI::setNumConnections(int) { updateNetworkState(); }

void ValtrinGUI::setNetworkActive(bool) { updateNetworkState(); }

void ValtrinGUI::updateProxyIcon()
{
    if (!clientModel) return;
    std::string ip_port;
    // Fills ip_port as well; false means there is no proxy to show, and the icon goes away.
    if (!clientModel->getProxyInfo(ip_port)) {
        labelProxyIcon->hide();
        return;
    }
    if (labelProxyIcon->pixmap(Qt::ReturnByValue).isNull()) {
        labelProxyIcon->setPixmap(StatusIcon(platformStyle, QStringLiteral(":/icons/proxy")));
        labelProxyIcon->setToolTip(tr("Proxy is <b>enabled</b>: %1").arg(QString::fromStdString(ip_port)));
    }
    labelProxyIcon->show();
}

// Estimates the missing headers from the age of the best one and puts a percentage in the label.
// When the estimate is small or the headers are synced, the text set by the caller stays. Callers
// must have checked clientModel, which is used here without a test.
void ValtrinGUI::updateHeadersSyncProgressLabel()
{
    const int64_t headersTipTime = clientModel->getHeaderTipTime();
    const int headersTipHeight = clientModel->getHeaderTipHeight();
    // Assumes one block per target spacing since the best header. With a spacing of 600 seconds, a
    // header 2,400,000 seconds old means about 4,000 still to come.
    const int estHeadersLeft =
        static_cast<int>((GetTime() - headersTipTime) / Params().GetConsensus().nPowTargetSpacing);
    // A best header as old as the peers' chains is no header sync.
    if (estHeadersLeft > HEADER_HEIGHT_DELTA_SYNC && !clientModel->headersSynced()) {
        // At height 600,000 with 4,000 left this is 100.0 / 604,000 * 600,000, shown as 99.3.
        // Starting from 100.0 keeps the division in floating point; between integers it would give
        // 0.
        progressBarLabel->setText(
            tr("Syncing Headers (%1%)...")
                .arg(QString::number(100.0 / (headersTipHeight + estHeadersLeft) * headersTipHeight, 'f', 1)));
    }
}

// Takes both kinds of update: with `header` set, count and date belong to the best header,
// otherwise to the last processed block. The overlay gets each update first, then the block source
// picks the label's text, and last the age of the date decides between up to date and catching up.
void ValtrinGUI::setNumBlocks(int count, const QDateTime& blockDate, double nVerificationProgress, bool header,
                              SynchronizationState)
{
    // Done before the check of clientModel, so the overlay is fed even without a model; its
    // headers then count as not synced.
    if (modalOverlay) {
        modalOverlay->setHeadersSynced(clientModel && clientModel->headersSynced());
        if (header) {
            modalOverlay->setKnownBestHeight(count, blockDate);
        } else {
            modalOverlay->tipUpdate(count, blockDate, nVerificationProgress);
        }
    }
    if (!clientModel) return;

    // A temporary message would hide the progress label and the bar.
    statusBar()->clearMessage();

    switch (clientModel->getBlockSource()) {
    case BlockSource::NETWORK:
        // Headers from the network change nothing but the label's percentage; the bar, the icon
        // and the tool tips follow blocks.
        if (header) {
            updateHeadersSyncProgressLabel();
            return;
        }
        progressBarLabel->setText(tr("Synchronizing with network..."));
        // Replaces the text just set, but only while headers are still being fetched.
        updateHeadersSyncProgressLabel();
        break;
    case BlockSource::DISK:
        progressBarLabel->setText(header ? tr("Indexing blocks on disk...") : tr("Processing blocks on disk..."));
        break;
    case BlockSource::REINDEX:
        progressBarLabel->setText(tr("Reindexing blocks on disk..."));
        break;
    case BlockSource::NONE:
        // Without a block source a header update has nothing to report.
        if (header) return;
        progressBarLabel->setText(tr("Connecting to peers..."));
        break;
    }

    // Negative when the block's time is ahead of the local clock, which then counts as up to date.
    const int64_t secs = blockDate.secsTo(QDateTime::currentDateTime());
    QString tooltip = tr("Processed %n block(s) of transaction history.", "", count);

    // The age of the block alone decides here, not the verification progress.
    if (secs < MAX_BLOCK_TIME_GAP) {
        tooltip = tr("Up to date") + QStringLiteral(".<br>") + tooltip;
        labelBlocksIcon->setPixmap(StatusIcon(platformStyle, QStringLiteral(":/icons/synced")));
        // The overlay covers the wallet pages; it slides with the wallet frame's own warning.
        if (walletFrame) {
            walletFrame->showOutOfSyncWarning(false);
            modalOverlay->showHide(true, true);
        }
        progressBarLabel->setVisible(false);
        progressBar->setVisible(false);
    } else {
        const QString timeBehindText = GUIUtil::formatNiceTimeOffset(secs);
        progressBarLabel->setVisible(true);
        progressBar->setFormat(tr("%1 behind").arg(timeBehindText));
        // Must come before setValue: QProgressBar ignores a value outside its range, and that
        // range starts as 0 to 100.
        progressBar->setMaximum(PROGRESS_BAR_MAX);
        // Adding 0.5 rounds to the nearest step, since the cast cuts off the fraction. A progress
        // of 0.25 gives 250,000,000; the full 1,000,000,000 still fits a 32-bit int.
        progressBar->setValue(static_cast<int>(nVerificationProgress * PROGRESS_BAR_MAX + 0.5));
        progressBar->setVisible(true);

        tooltip = tr("Catching up...") + QStringLiteral("<br>") + tooltip;
        // The spinner turns only when the height has changed, so a standstill is visible as one.
        // The frame number is padded to three digits, so frame 7 is "spinner-007".
        if (count != prevBlocks) {
            labelBlocksIcon->setPixmap(StatusIcon(
                platformStyle, QStringLiteral(":/animation/spinner-%1").arg(spinnerFrame, 3, 10, QLatin1Char('0'))));
            // Wraps around after the last frame, so the number stays from 0 to SPINNER_FRAMES - 1.
            spinnerFrame = (spinnerFrame + 1) % SPINNER_FRAMES;
        }
        prevBlocks = count;
        if (walletFrame) {
            walletFrame->showOutOfSyncWarning(true);
            modalOverlay->showHide(false, false);
        }

        tooltip += QStringLiteral("<br>") + tr("Last received block was generated %1 ago.").arg(timeBehindText) +
                   QStringLiteral("<br>") + tr("Transactions after this will not yet be visible.");
    }

    // Wrapped last, so that the tag encloses the finished text with all the lines added above.
    tooltip = NoBreak(tooltip);
    labelBlocksIcon->setToolTip(tooltip);
    progressBarLabel->setToolTip(tooltip);
    progressBar->setToolTip(tooltip);
}

void ValtrinGUI::showModalOverlay()
{
    // The overlay opens only while the bar shows that the node is behind. The second test lets the
    // user close an overlay that is still up after the bar has gone.
    if (modalOverlay && (progressBar->isVisible() || modalOverlay->isLayerVisible())) {
        modalOverlay->toggleVisibility();
    }
}

// Zero opens the dialog or starts it again, 100 closes it, and values between move its bar. A
// value between that arrives without an open dialog is ignored.
void ValtrinGUI::showProgress(const QString& title, int nProgress)
{
    if (nProgress == 0) {
        // A second start while a dialog is open reuses it: a new one would
        // orphan the first, which nothing would ever close.
        if (!progressDialog) {
            // An empty QString for the button's text gives a dialog without a cancel button.
            progressDialog = new QProgressDialog(title, QString(), 0, 100);
            GUIUtil::PolishProgressDialog(progressDialog);
            progressDialog->setWindowModality(Qt::ApplicationModal);
            // Shows the dialog at once; by default Qt waits some seconds to see whether the work
            // takes long.
            progressDialog->setMinimumDuration(0);
            // Reaching the maximum must not close the dialog by itself, as the branch for 100
            // below does that and clears the pointer.
            progressDialog->setAutoClose(false);
        } else {
            progressDialog->setLabelText(title);
        }
        progressDialog->setValue(0);
    } else if (nProgress == 100) {
        if (progressDialog) {
            progressDialog->close();
            // Not deleted at once: setValue on a modal progress dialog processes events, so this
            // call can arrive while one of the dialog's own methods is still running.
            progressDialog->deleteLater();
            progressDialog = nullptr;
        }
    } else if (progressDialog) {
        progressDialog->setValue(nProgress);
    }
}

// Works out the title, text and icon that message boxes and desktop notifications share. With a
// title the text is left alone; without one the style supplies both a word for the title and, for
// errors and warnings, a prefix such as "Error: ".
ValtrinGUI::MessageLook ValtrinGUI::messageLook(const QString& title, QString message, unsigned int style) const
{
    MessageLook look;
    look.title = PackageName();
    QString msgType;
    if (!title.isEmpty()) {
        msgType = title;
    } else {
        // Compares the whole style, not single bits. A style with one more flag than these
        // combinations falls to the default and gets neither the word in the title nor the prefix.
        switch (style) {
        case CClientUIInterface::MSG_ERROR:
            msgType = tr("Error");
            message = tr("Error: %1").arg(message);
            break;
        case CClientUIInterface::MSG_WARNING:
            msgType = tr("Warning");
            message = tr("Warning: %1").arg(message);
            break;
        case CClientUIInterface::MSG_INFORMATION:
            msgType = tr("Information");
            break;
        default:
            break;
        }
    }
    if (!msgType.isEmpty()) look.title += QStringLiteral(" - ") + msgType;
    look.text = message;

    look.icon = QMessageBox::Information;
    look.notification = Notificator::Information;
    // Here single bits are tested, so extra flags do not matter; error wins when both icon bits
    // are set.
    if (style & CClientUIInterface::ICON_ERROR) {
        look.icon = QMessageBox::Critical;
        look.notification = Notificator::Critical;
    } else if (style & CClientUIInterface::ICON_WARNING) {
        look.icon = QMessageBox::Warning;
        look.notification = Notificator::Warning;
    }
    return look;
}

// Builds a box without showing it. The window is its parent, but the caller has to see to its end
// earlier: by a smart pointer, or by WA_DeleteOnClose.
QMessageBox* ValtrinGUI::messageBox(const QString& title, const QString& message, unsigned int style,
                                    const QString& detailed_message)
{
    const MessageLook look = messageLook(title, message, style);
    // The bits are taken over as they are, which relies on the node's button flags having the
    // values of Qt's standard buttons.
    QMessageBox::StandardButtons buttons(style & CClientUIInterface::BTN_MASK);
    // A style that names no button still needs one to close the box with.
    if (!buttons) buttons = QMessageBox::Ok;
    auto* box = new QMessageBox(look.icon, look.title, look.text, buttons, this);
    // Keeps markup in a message from being rendered; Qt would otherwise guess whether the text is
    // rich text.
    box->setTextFormat(Qt::PlainText);
    box->setDetailedText(detailed_message);
    return box;
}

// Shows a message in one of three ways: a modal box that waits for the answer, a box of the window
// that nobody waits for, or a desktop notification. `ret` is written in the first case only.
void ValtrinGUI::message(const QString& title, QString message, unsigned int style, bool* ret,
                         const QString& detailed_message)
{
    if (style & CClientUIInterface::MODAL) {
        // The box belongs to this window, which is brought up first so that the user sees what is
        // asking.
        showNormalIfMinimized();
        // Without the owner each answered box would remain a child of the window until the window
        // itself is destroyed.
        const std::unique_ptr<QMessageBox> box(messageBox(title, message, style, detailed_message));
        const int r = box->exec();
        // Any other way of ending the box, such as Escape or another button, counts as no. The
        // pointer is null when the caller wants no answer.
        if (ret) *ret = r == QMessageBox::Ok;
    } else if ((style & CClientUIInterface::SECURE) || !notificator->canNotify()) {
        // The notification daemon keeps what it shows: a secret goes to a box
        // of this window instead, which nobody waits for. So does any message
        // on a desktop with neither a notification service nor a tray, where
        // it would otherwise vanish unseen (a finished export).
        QMessageBox* box = messageBox(title, message, style & ~CClientUIInterface::BTN_MASK, detailed_message);
        // No one keeps a pointer to this box, so it frees itself once closed. The button bits were
        // masked out above, which leaves it a lone Ok.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::NonModal);
        box->show();
    } else {
        const MessageLook look = messageLook(title, message, style);
        notificator->notify(look.notification, look.title, look.text, QIcon(), NOTIFICATION_TIMEOUT_MS);
    }
}

void ValtrinGUI::incomingTransaction(const QString& date, int unit, const CAmount& amount, const QString& type,
                                     const QString& address, const QString& label, const QString& walletName)
{
    QString msg = tr("Date: %1\n").arg(date);
    msg += tr("Amount: %1\n").arg(ValtrinUnits::formatWithUnit(unit, amount, true, ValtrinUnits::SeparatorStyle::STANDARD));
    // The wallet is named only when there is more than one, where the user could not tell which is
    // meant.
    if (!walletName.isEmpty() && m_node.walletClient().getWallets().size() > 1) {
        msg += tr("Wallet: %1\n").arg(walletName);
    }
    msg += tr("Type: %1\n").arg(type);
    // A label tells the user more than an address, so the address is given only when there is
    // none.
    if (!label.isEmpty()) {
        msg += tr("Label: %1\n").arg(label);
    } else if (!address.isEmpty()) {
        msg += tr("Address: %1\n").arg(address);
    }
    // A notice, not a message: where nothing can show notices it is
    // dropped, rather than becoming one box per payment (a mined block
    // each) that would take the keyboard from whatever the user is doing.
    if (!notificator->canNotify()) return;
    // The sign picks the title: a negative amount was sent, and zero counts as incoming.
    message(amount < 0 ? tr("Sent transaction") : tr("Incoming transaction"), msg,
            CClientUIInterface::MSG_INFORMATION);
}

void ValtrinGUI::openClicked()
{
    OpenURIDialog dlg(this);
    // exec returns zero when the dialog is cancelled, and then no URI is passed on.
    if (dlg.exec()) Q_EMIT receivedURI(dlg.getURI());
}

void ValtrinGUI::optionsClicked() { openOptionsDialogWithTab(OptionsDialog::TAB_MAIN); }

// Opens the dialog on the given tab and returns when it is closed. Clicking the proxy icon leads
// here too, so the check for the model covers a click that comes before there is one.
void ValtrinGUI::openOptionsDialogWithTab(int tab)
{
    if (!clientModel || !clientModel->getOptionsModel()) return;
    OptionsDialog dlg(this, enableWallet);
    dlg.setCurrentTab(static_cast<OptionsDialog::Tab>(tab));
    dlg.setModel(clientModel->getOptionsModel());
    dlg.exec();
}

void ValtrinGUI::aboutClicked()
{
    if (!clientModel) return;
    HelpMessageDialog dlg(this, true);
    dlg.exec();
}

void ValtrinGUI::showDebugWindow()
{
    GUIUtil::bringToFront(rpcConsole);
    // Its size is its own (restored, or grown by its contents): the whole
    // window must still be on the screen.
    GUIUtil::keepOnScreen(rpcConsole);
    Q_EMIT consoleShown(rpcConsole);
}

void ValtrinGUI::showDebugWindowActivateConsole()
{
    // The tab is chosen before the window comes up, so that it appears with the console already in
    // front.
    rpcConsole->setTabFocus(RPCConsole::TabTypes::CONSOLE);
    showDebugWindow();
}

void ValtrinGUI::showHelpMessageClicked()
{
    // Built on the first call and kept for the next ones, so a second click raises the same
    // window.
    if (!helpMessageDialog) helpMessageDialog = new HelpMessageDialog(this, false);
    GUIUtil::bringToFront(helpMessageDialog);
}

// Creates the icon without showing it; that waits for setTrayIconVisible, when the options are
// known. The caller has to check first that there is a tray.
void ValtrinGUI::createTrayIcon()
{
    assert(QSystemTrayIcon::isSystemTrayAvailable());
    trayIcon = new QSystemTrayIcon(m_network_style->getTrayAndWindowIcon(), this);
    trayIcon->setToolTip(tr("%1 client").arg(PackageName()) + QStringLiteral(" ") + m_network_style->getTitleAddText());
}

void ValtrinGUI::createTrayIconMenu()
{
    if (!trayIcon) return;
    // The tray icon does not take ownership of its menu, so the window keeps holding it.
    trayIcon->setContextMenu(trayIconMenu.get());
    // A unique connection, because this runs again when a model is set anew; a second connection
    // would toggle the window twice per click, with no visible effect.
    connect(trayIcon, &QSystemTrayIcon::activated, this, &ValtrinGUI::trayIconActivated, Qt::UniqueConnection);

    trayIconMenu->addAction(toggleHideAction);
    trayIconMenu->addSeparator();
    if (walletFrame) {
        trayIconMenu->addAction(sendCoinsMenuAction);
        trayIconMenu->addAction(receiveCoinsMenuAction);
        trayIconMenu->addSeparator();
        trayIconMenu->addAction(signMessageAction);
        trayIconMenu->addAction(verifyMessageAction);
        trayIconMenu->addSeparator();
    }
    trayIconMenu->addAction(optionsAction);
    trayIconMenu->addAction(openRPCConsoleAction);
    trayIconMenu->addSeparator();
    trayIconMenu->addAction(quitAction);
}

void ValtrinGUI::setTrayIconVisible(bool fHideTrayIcon)
{
    // The argument says whether to hide the icon, the reverse of the method's name, hence the
    // negation.
    if (trayIcon) trayIcon->setVisible(!fHideTrayIcon);
}

void ValtrinGUI::trayIconActivated(QSystemTrayIcon::ActivationReason reason)
{
    // Trigger is a plain click; other reasons, such as the one for the context menu, must not
    // toggle the window.
    if (reason == QSystemTrayIcon::Trigger) toggleHidden();
}

// Brings the window to the front. With fToggleHidden set it hides the window instead, but only
// when it is in plain view: one that is hidden, minimised or covered by others is brought up
// first, and a further call then hides it.
void ValtrinGUI::showNormalIfMinimized(bool fToggleHidden)
{
    if (!clientModel) return;
    if (!isHidden() && !isMinimized() && !GUIUtil::isObscured(this) && fToggleHidden) {
        hide();
    } else {
        GUIUtil::bringToFront(this);
    }
}

void ValtrinGUI::toggleHidden() { showNormalIfMinimized(true); }

// Queues a box on the window's thread and returns at once, so it may be called while holding
// locks. m_pending_messages counts a message from here until its box is answered, which includes
// the time before it is shown.
void ValtrinGUI::postMessage(const QString& title, const QString& message, unsigned int style,
                             const QString& detailed_message)
{
    // Counted before it is posted: a shutdown seen after this waits for it.
    ++m_pending_messages;
    // The lambda holds copies of the strings, since the caller has gone on by the time it runs.
    QMetaObject::invokeMethod(
        this,
        [this, title, message, style, detailed_message] {
            // Shown without an event loop of its own, so that the shutdown
            // the message may announce goes on while it is up: quitting the
            // event loop does not close it.
            QMessageBox* box = messageBox(title, message, style, detailed_message);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setWindowModality(m_posted_modality);
            // Listed so that releasePostedMessages can find the boxes still open.
            m_posted_boxes.push_back(box);
            // Runs for every way the dialog ends, Escape included. The box leaves the list before
            // it deletes itself, so the list holds no dangling pointers.
            connect(box, &QMessageBox::finished, this, [this, box] {
                m_posted_boxes.removeAll(box);
                // With two messages posted the first answer brings the count from 2 to 1 and
                // nothing happens; the second brings it to 0 and the signal is sent once.
                if (--m_pending_messages == 0) Q_EMIT messagesAnswered();
            });
            showNormalIfMinimized();
            box->show();
        },
        Qt::QueuedConnection);
}

bool ValtrinGUI::isPostedMessage(const QWidget* widget) const
{
    // Compares addresses only and does not touch the widget, so null simply gives false.
    return std::any_of(m_posted_boxes.begin(), m_posted_boxes.end(),
                       [widget](const QMessageBox* box) { return box == widget; });
}

// Makes the posted boxes independent of the other windows, so that none of them blocks the rest of
// the program any longer.
void ValtrinGUI::releasePostedMessages()
{
    // Set first, so that messages still waiting in the queue come up non-modal as well.
    m_posted_modality = Qt::NonModal;
    for (QMessageBox* box : m_posted_boxes) {
        // Modality changes only while the box is hidden.
        box->hide();
        // Hiding is not closing: finished is not sent and WA_DeleteOnClose does not act, so the
        // box still counts as unanswered and the list being walked does not change.
        box->setWindowModality(Qt::NonModal);
        box->show();
        box->raise();
        box->activateWindow();
    }
}

void ValtrinGUI::detectShutdown()
{
    // At once, also while a node message is up (the fatal error that asked
    // for the stop): the node stops working while the user reads it.
    if (m_node.shutdownRequested()) {
        // The console can be a top-level window of its own and would stay on the screen while the
        // node stops.
        if (rpcConsole) rpcConsole->hide();
        QApplication::quit();
    }
}

bool ValtrinGUI::isPrivacyModeActivated() const { return m_mask_values_action->isChecked(); }

void ValtrinGUI::subscribeToCoreSignals()
{
    // The answer pointer travels through queued calls.
    qRegisterMetaType<bool*>("bool*");
    // The returned handler is kept because unsubscribeFromCoreSignals needs it to disconnect. The
    // lambda runs on the thread that raised the message, so it leaves the window's widgets to
    // ThreadSafeMessageBox.
    m_handler_message_box = m_node.handleMessageBox(
        [this](const bilingual_str& message, const std::string& caption, unsigned int style) {
            return ThreadSafeMessageBox(this, message, caption, style);
        });
    // The unnamed string is not used; a question takes the same path as a message, and its buttons
    // are what make it wait for an answer.
    m_handler_question = m_node.handleQuestion([this](const bilingual_str& message, const std::string&,
                                                      const std::string& caption, unsigned int style) {
        return ThreadSafeMessageBox(this, message, caption, style);
    });
}

void ValtrinGUI::unsubscribeFromCoreSignals()
{
    if (m_handler_message_box) m_handler_message_box->disconnect();
    if (m_handler_question) m_handler_question->disconnect();
}

bool ValtrinGUI::eventFilter(QObject* object, QEvent* event)
{
    // A status tip would replace the synchronisation text while it is shown.
    if (event->type() == QEvent::StatusTip && (progressBarLabel->isVisible() || progressBar->isVisible())) {
        // Returning true ends the event here, before the main window can put the tip in the status
        // bar.
        return true;
    }
    return QMainWindow::eventFilter(object, event);
}

void ValtrinGUI::changeEvent(QEvent* e)
{
    QMainWindow::changeEvent(e);
    if (e->type() != QEvent::WindowStateChange) return;
    if (!clientModel || !clientModel->getOptionsModel() || !clientModel->getOptionsModel()->getMinimizeToTray()) return;
    // Without a visible tray icon a hidden window could not be brought back:
    // it stays minimised on the task bar instead.
    if (!trayIcon || !trayIcon->isVisible()) return;
    QWindowStateChangeEvent* wsevt = static_cast<QWindowStateChangeEvent*>(e);
    // The old state tells the direction. Only the step into the minimised state hides the window,
    // and only the step out of it shows it again; other changes, such as maximising, pass by.
    if (!(wsevt->oldState() & Qt::WindowMinimized) && isMinimized()) {
        // Put off to the next turn of the event loop, so that the window is not hidden in the
        // middle of handling its own state change.
        QTimer::singleShot(0, this, &ValtrinGUI::hide);
        e->ignore();
    } else if ((wsevt->oldState() & Qt::WindowMinimized) && !isMinimized()) {
        QTimer::singleShot(0, this, &ValtrinGUI::show);
        e->ignore();
    }
}

// What closing does depends on the options: it either ends the program or only minimises the
// window. Without a model there are no options to ask, and the event gets Qt's usual treatment.
void ValtrinGUI::closeEvent(QCloseEvent* event)
{
    if (clientModel && clientModel->getOptionsModel()) {
        if (!clientModel->getOptionsModel()->getMinimizeOnClose()) {
            // The console may be open as a separate window, and is closed along with this one.
            rpcConsole->close();
            QApplication::quit();
        } else {
            QMainWindow::showMinimized();
            // An ignored close event leaves the window open. The return keeps the base class from
            // accepting it after all; if minimising to the tray is on, changeEvent then hides the
            // window.
            event->ignore();
            return;
        }
    }
    QMainWindow::closeEvent(event);
}

// Enables the actions that createActions left grey, whose windows should not open before the main
// one has been shown.
void ValtrinGUI::showEvent(QShowEvent* event)
{
    openRPCConsoleAction->setEnabled(true);
    aboutAction->setEnabled(true);
    optionsAction->setEnabled(true);
    QMainWindow::showEvent(event);
}

void ValtrinGUI::dragEnterEvent(QDragEnterEvent* event)
{
    // Qt delivers a drop only if the drag was accepted on entering, so this decides what dropEvent
    // gets to see.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void ValtrinGUI::dropEvent(QDropEvent* event)
{
    if (event->mimeData()->hasUrls()) {
        // Several links can be dropped together; each is passed on in a signal of its own.
        for (const QUrl& uri : event->mimeData()->urls()) Q_EMIT receivedURI(uri.toString());
    }
    event->acceptProposedAction();
}

UnitDisplayStatusBarControl::UnitDisplayStatusBarControl(const PlatformStyle* platformStyle)
{
    createContextMenu();
    setToolTip(tr("Unit to show amounts in. Click to select another unit."));
    // Reserves room for the longest unit name, so that the neighbouring indicators do not move
    // when the unit changes.
    int max_width = 0;
    const QFontMetrics fm(font());
    for (const auto unit : ValtrinUnits::availableUnits()) {
        max_width = std::max(max_width, GUIUtil::TextWidth(fm, ValtrinUnits::longName(unit)));
    }
    setMinimumSize(max_width, 0);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setStyleSheet(QStringLiteral("QLabel { color : %1 }").arg(platformStyle->SingleColor().name()));
}

UnitDisplayStatusBarControl::~UnitDisplayStatusBarControl() = default;

// The menu opens where the mouse is pressed; the position is relative to the label and is turned
// into a screen position later.
void UnitDisplayStatusBarControl::mousePressEvent(QMouseEvent* event) { onDisplayUnitsClicked(event->pos()); }

void UnitDisplayStatusBarControl::createContextMenu()
{
    menu = new QMenu(this);
    for (const auto unit : ValtrinUnits::availableUnits()) {
        QAction* action = new QAction(ValtrinUnits::longName(unit), this);
        // The action carries the unit's number, which onMenuSelection reads back. That way one
        // connection to the menu serves all the units.
        action->setData(QVariant(static_cast<int>(unit)));
        menu->addAction(action);
    }
    connect(menu, &QMenu::triggered, this, &UnitDisplayStatusBarControl::onMenuSelection);
}

void UnitDisplayStatusBarControl::setOptionsModel(OptionsModel* _optionsModel)
{
    if (!_optionsModel) return;
    optionsModel = _optionsModel;
    connect(optionsModel, &OptionsModel::displayUnitChanged, this, &UnitDisplayStatusBarControl::updateDisplayUnit);
    // Shows the present unit once, as the signal reports only later changes.
    updateDisplayUnit(optionsModel->getDisplayUnit());
}

void UnitDisplayStatusBarControl::updateDisplayUnit(int newUnits) { setText(ValtrinUnits::longName(newUnits)); }

void UnitDisplayStatusBarControl::onDisplayUnitsClicked(const QPoint& point)
{
    // Waits until the menu closes. The result is not needed here, because the choice arrives
    // through the menu's triggered signal.
    menu->exec(mapToGlobal(point));
}

void UnitDisplayStatusBarControl::onMenuSelection(QAction* action)
{
    // The label is not changed here: the options model takes the new unit and reports it through
    // displayUnitChanged, so this label follows in the same way as when the unit is changed
    // elsewhere.
    if (action && optionsModel) optionsModel->setDisplayUnit(action->data());
}
