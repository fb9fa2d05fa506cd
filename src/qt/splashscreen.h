// The start-up splash: the program's name, version and network, and the
// node's start-up messages (wallet loading progress too) at its foot.
// Closing it, or pressing "q", asks the node to shut down; a request made
// before the node is known is passed on as soon as it is.
//
// Messages come from node threads. They reach the splash only through a guard
// that outlives it: the splash finishes (and is deleted) while the node may
// still raise them.
#ifndef QRV_QT_SPLASHSCREEN_H_
#define QRV_QT_SPLASHSCREEN_H_

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <memory>
#include <string>

class NetworkStyle;

namespace interfaces {
class Handler;
class Node;
class Wallet;
} // namespace interfaces

class SplashScreen : public QWidget
{
    Q_OBJECT

public:
    explicit SplashScreen(Qt::WindowFlags f, const NetworkStyle* networkStyle);
    ~SplashScreen();

    //! Subscribes to the node's start-up messages; passes on a shutdown
    //! asked for before. Called once.
    void setNode(interfaces::Node& node);

    //! The message shown now (for tests and accessibility).
    QString message() const { return curMessage; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* obj, QEvent* ev) override;

public Q_SLOTS:
    //! Hides the splash and deletes it later.
    void finish();

    //! Shows the progress of every wallet loaded from now on (only with
    //! wallets enabled).
    void handleLoadWallet();

    //! Shows `message` at the foot of the splash.
    void showMessage(const QString& message, int alignment, const QColor& color);

private:
    struct Guard;

    void subscribeToCoreSignals();
    void unsubscribeFromCoreSignals();
    //! Asks the node to stop (or remembers to, until there is a node).
    void shutdown();

    QPixmap pixmap;
    QString curMessage;
    QColor curColor;
    int curAlignment = 0;

    interfaces::Node* m_node = nullptr;
    bool m_shutdown = false;
    std::shared_ptr<Guard> m_guard;
    std::unique_ptr<interfaces::Handler> m_handler_init_message;
    std::unique_ptr<interfaces::Handler> m_handler_show_progress;
    std::unique_ptr<interfaces::Handler> m_handler_load_wallet;
};

#endif // QRV_QT_SPLASHSCREEN_H_
