// Notificator: desktop notifications. "Notify" on the freedesktop
// notification service (org.freedesktop.Notifications on the session bus)
// when one runs, else a balloon of the tray icon, else nothing.
//
// Bodies may carry text from outside (labels and messages of payment URIs),
// so when the service renders markup ("body-markup" among its capabilities)
// the body is HTML-escaped and shows exactly as written.
//
// The D-Bus side sits behind NotificationServer so that tests can record what
// would be shown: SetServerFactory replaces the service every later
// Notificator talks to. Graphical thread only.
#ifndef QRV_QT_NOTIFICATOR_H_
#define QRV_QT_NOTIFICATOR_H_

#include <QIcon>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>

class QSystemTrayIcon;
class QWidget;

//! A freedesktop notification service.
class NotificationServer
{
public:
    virtual ~NotificationServer() = default;
    //! The service's capabilities ("body", "body-markup", ...).
    virtual QStringList capabilities() = 0;
    //! Sends one notification; false when it could not be sent.
    virtual bool notify(const QString& app_name, const QString& app_icon, const QString& summary,
                        const QString& body, const QVariantMap& hints, int expire_timeout_ms) = 0;
};

class Notificator : public QObject
{
    Q_OBJECT

public:
    enum Class {
        Information = 0,
        Warning = 1,
        Critical = 2,
    };

    //! Makes the service a new Notificator talks to; null: none.
    using ServerFactory = std::function<std::unique_ptr<NotificationServer>()>;
    //! Replaces the factory (tests); an empty one restores the D-Bus service.
    static void SetServerFactory(ServerFactory factory);

    //! `trayIcon` may be null; it must outlive the notificator.
    Notificator(const QString& programName, QSystemTrayIcon* trayIcon, QWidget* parent);
    ~Notificator() override;

    //! Whether some way of showing notifications exists.
    bool canNotify() const { return mode != None; }

public Q_SLOTS:
    //! Shows a notification of class `cls`. Without an icon the class's
    //! standard icon is used. The text is plain text.
    void notify(Class cls, const QString& title, const QString& text, const QIcon& icon = QIcon(),
                int millisTimeout = 10000);

private:
    enum Mode {
        None,
        Freedesktop,
        QSystemTray,
    };

    void notifyDBus(Class cls, const QString& title, const QString& text, const QIcon& icon, int millisTimeout);
    void notifySystray(Class cls, const QString& title, const QString& text, int millisTimeout);

    QString programName;
    Mode mode{None};
    QSystemTrayIcon* trayIcon;
    std::unique_ptr<NotificationServer> m_server;
    bool m_body_markup{false};
};

#endif // QRV_QT_NOTIFICATOR_H_
