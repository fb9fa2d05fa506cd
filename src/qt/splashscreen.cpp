/*
 * Paints the start-up window once into a pixmap, then redraws that pixmap with the latest message
 * on top. Node and wallet callbacks hold a shared guard instead of the widget; under its mutex
 * they queue a message to the widget's thread, where showMessage stores it and asks for a repaint.
 * setNode must come before handleLoadWallet, which does nothing without a node. finish and the
 * destructor both unsubscribe, which first clears the guard's pointer to the widget, so a late
 * callback ends without touching it.
 */
#include <qt/splashscreen.h>

#include <clientversion.h>
#include <interfaces/handler.h>
#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <qt/guiutil.h>
#include <qt/networkstyle.h>
#include <sync.h>
#include <util/system.h>
#include <util/translation.h>
#include <wallet/load.h>

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMetaObject>
#include <QPainter>
#include <QScreen>

#include <cassert>
#include <utility>
#include <vector>

// What node and wallet callbacks reach the splash through; see the header.
// The wallets whose progress is shown, and their subscriptions, live here
// too: they are added from the thread that loads a wallet.
struct SplashScreen::Guard {
    Mutex mutex;
    SplashScreen* splash GUARDED_BY(mutex);
    std::vector<std::unique_ptr<interfaces::Wallet>> wallets GUARDED_BY(mutex);
    std::vector<std::unique_ptr<interfaces::Handler>> wallet_handlers GUARDED_BY(mutex);

    explicit Guard(SplashScreen* s) : splash(s) {}

    void show(const QString& message)
    {
        // Held until the message is queued: the destructor takes the same mutex to clear splash,
        // so the widget can't go away between the check and the post. Because the call is queued,
        // no widget code runs under the lock, and Qt drops it if the widget is destroyed first.
        LOCK(mutex);
        if (!splash) return;
        SplashScreen* s = splash;
        QMetaObject::invokeMethod(
            s, [s, message] { s->showMessage(message, Qt::AlignBottom | Qt::AlignHCenter, QColor(55, 55, 55)); },
            Qt::QueuedConnection);
    }

    // Must be called without the mutex, since show() takes it. A title of "Loading" and a progress
    // of 42 give "Loading 42%" with the key hint on a second line.
    void progress(const std::string& title, int nProgress, bool resume_possible)
    {
        show(QString::fromStdString(title) + QLatin1Char(' ') + QString::number(nProgress) + QLatin1Char('%') +
             QLatin1Char('\n') +
             (resume_possible ? SplashScreen::tr("(press q to shutdown and continue later)")
                              : SplashScreen::tr("press q to shutdown")));
    }
};

SplashScreen::SplashScreen(Qt::WindowFlags f, const NetworkStyle* networkStyle)
    : QWidget(nullptr, f), m_guard(std::make_shared<Guard>(this))
{
    const int width = 480, height = 320;
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;

    const QString title = tr("Quorvalenton Core");
    const QString version = tr("Version %1").arg(QString::fromStdString(FormatFullVersion()));
    const QString copyright = QString::fromStdString(CopyrightHolders("\xc2\xa9 "));
    const QString add_text = networkStyle ? networkStyle->getTitleAddText() : QString();

    // Sized in device pixels but drawn in logical ones: at a ratio of 2 the pixmap holds 960x640
    // pixels while the coordinates below still run to 480x320.
    pixmap = QPixmap(QSize(width, height) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    QPainter painter(&pixmap);
    QLinearGradient gradient(QPointF(0, 0), QPointF(0, height));
    gradient.setColorAt(0, QColor(247, 247, 247));
    gradient.setColorAt(1, QColor(215, 219, 226));
    painter.fillRect(QRect(0, 0, width, height), gradient);

    if (networkStyle) {
        const QPixmap icon = networkStyle->getAppIcon().pixmap(QSize(96, 96));
        painter.drawPixmap(QRect(24, 24, 96, 96), icon);
    }
    painter.setPen(QColor(40, 40, 40));
    QFont font = QApplication::font();
    font.setBold(true);
    // The title is drawn whole beside the icon: its size comes down from 22
    // points until it fits.
    const QRect title_rect(136, 30, width - 160, 44);
    // The title has 480 - 160 = 320 units of width. If not even 8 points fits, the loop ends with
    // 8 set and the title is drawn at that size.
    for (qreal size = 22; size >= 8; size -= 0.5) {
        font.setPointSizeF(size);
        painter.setFont(font);
        if (GUIUtil::TextWidth(painter.fontMetrics(), title) < title_rect.width()) break;
    }
    painter.drawText(title_rect, Qt::AlignLeft | Qt::AlignVCenter, title);
    font.setPointSize(11);
    font.setBold(false);
    painter.setFont(font);
    painter.drawText(QRect(136, 76, width - 160, 22), Qt::AlignLeft | Qt::AlignVCenter, version);
    font.setPointSize(8);
    painter.setFont(font);
    painter.drawText(QRect(136, 100, width - 160, 60), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, copyright);
    if (!add_text.isEmpty()) {
        font.setPointSize(12);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(QColor(160, 30, 30));
        painter.drawText(QRect(24, 140, width - 48, 30), Qt::AlignRight | Qt::AlignVCenter, add_text);
    }
    painter.end();

    setWindowTitle(title + (add_text.isEmpty() ? QString() : QStringLiteral(" ") + add_text));
    if (networkStyle) setWindowIcon(networkStyle->getTrayAndWindowIcon());
    setFixedSize(QSize(width, height));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->geometry().center() - QPoint(width / 2, height / 2));
    }
    // The widget filters its own events, so eventFilter sees a key press before the widget's
    // handlers do.
    installEventFilter(this);
}

SplashScreen::~SplashScreen()
{
    unsubscribeFromCoreSignals();
}

void SplashScreen::setNode(interfaces::Node& node)
{
    assert(!m_node);
    m_node = &node;
    subscribeToCoreSignals();
    // A quit asked for while m_node was still null has only set m_shutdown, so it has to be passed
    // on here.
    if (m_shutdown) m_node->startShutdown();
}

void SplashScreen::shutdown()
{
    m_shutdown = true;
    if (m_node) m_node->startShutdown();
}

bool SplashScreen::eventFilter(QObject* obj, QEvent* ev)
{
    if (ev->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(ev)->key() == Qt::Key_Q) {
        shutdown();
    }
    return QObject::eventFilter(obj, ev);
}

void SplashScreen::finish()
{
    // A minimized splash would stay in the task bar.
    if (isMinimized()) showNormal();
    unsubscribeFromCoreSignals();
    hide();
    // Deletion waits for the event loop, so the widget stays valid until this call has returned.
    // The destructor then unsubscribes again and finds the guard already emptied.
    deleteLater();
}

void SplashScreen::subscribeToCoreSignals()
{
    // The callbacks copy the shared pointer, not this, so one that runs after the widget is gone
    // still has a valid mutex to lock and a null splash to find.
    std::shared_ptr<Guard> guard = m_guard;
    m_handler_init_message = m_node->handleInitMessage(
        [guard](const std::string& message) { guard->show(QString::fromStdString(message)); });
    m_handler_show_progress = m_node->handleShowProgress(
        [guard](const std::string& title, int progress, bool resume_possible) {
            guard->progress(title, progress, resume_possible);
        });
}

void SplashScreen::handleLoadWallet()
{
    if (!m_node || gArgs.GetBoolArg("-disablewallet", DEFAULT_DISABLE_WALLET)) return;
    // A second call keeps the first subscription, so a wallet's progress isn't shown twice.
    if (m_handler_load_wallet) return;
    std::shared_ptr<Guard> guard = m_guard;
    m_handler_load_wallet = m_node->walletClient().handleLoadWallet([guard](std::unique_ptr<interfaces::Wallet> wallet) {
        // Held from the check until the wallet is stored, so unsubscribing either finds both the
        // handler and the wallet in the vectors or has already cleared splash. In the second case
        // the wallet is released here.
        LOCK(guard->mutex);
        if (!guard->splash) return;
        guard->wallet_handlers.emplace_back(wallet->handleShowProgress([guard](const std::string& title, int progress) {
            guard->progress(title, progress, false);
        }));
        guard->wallets.emplace_back(std::move(wallet));
    });
}

void SplashScreen::unsubscribeFromCoreSignals()
{
    // Close the door first: a callback running now posts nothing.
    std::vector<std::unique_ptr<interfaces::Wallet>> wallets;
    std::vector<std::unique_ptr<interfaces::Handler>> wallet_handlers;
    {
        LOCK(m_guard->mutex);
        m_guard->splash = nullptr;
        wallets.swap(m_guard->wallets);
        wallet_handlers.swap(m_guard->wallet_handlers);
    }
    // Released outside the guard's lock: a wallet's progress callback takes it.
    for (auto& handler : wallet_handlers) handler->disconnect();
    wallet_handlers.clear();
    wallets.clear();
    if (m_handler_init_message) m_handler_init_message->disconnect();
    if (m_handler_show_progress) m_handler_show_progress->disconnect();
    // A wallet loaded just before this disconnect finds splash null and is dropped, so nothing is
    // added to the guard after the swap.
    if (m_handler_load_wallet) m_handler_load_wallet->disconnect();
}

void SplashScreen::showMessage(const QString& message, int alignment, const QColor& color)
{
    // Messages from the guard arrive on the widget's thread, where paintEvent also runs, so these
    // fields need no lock.
    curMessage = message;
    curAlignment = alignment;
    curColor = color;
    update();
}

void SplashScreen::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, pixmap);
    const QRect r = rect().adjusted(10, 10, -10, -10);
    painter.setPen(curColor);
    painter.drawText(r, curAlignment | Qt::TextWordWrap, curMessage);
}

void SplashScreen::closeEvent(QCloseEvent* event)
{
    // Closing asks the node to stop; the splash goes when start-up ends.
    shutdown();
    // Ignoring the event keeps the window open until finish() hides it.
    event->ignore();
}
