#include <qt/notificator.h>

#include <QApplication>
#include <QByteArray>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QImage>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QVariant>
#include <QWidget>

#include <utility>

namespace {

//! Edge of the icon image sent with a notification, in pixels.
constexpr int FREEDESKTOP_NOTIFICATION_ICON_SIZE = 128;
//! How long a call to the notification service may take.
constexpr int DBUS_TIMEOUT_MS = 1000;

const QString SERVICE = QStringLiteral("org.freedesktop.Notifications");
const QString PATH = QStringLiteral("/org/freedesktop/Notifications");

//! An image in the form of the "icon_data" hint: (iiibiiay), 8-bit RGBA rows.
struct FreedesktopImage {
    int width{0}, height{0}, stride{0};
    bool hasAlpha{true};
    int channels{4}, bitsPerSample{8};
    QByteArray image;

    FreedesktopImage() = default;
    explicit FreedesktopImage(const QImage& img)
    {
        const QImage rgba = img.convertToFormat(QImage::Format_RGBA8888);
        width = rgba.width();
        height = rgba.height();
        stride = width * channels;
        image.reserve(stride * height);
        for (int y = 0; y < height; ++y) {
            image.append(reinterpret_cast<const char*>(rgba.constScanLine(y)), stride);
        }
    }
};

QDBusArgument& operator<<(QDBusArgument& a, const FreedesktopImage& i)
{
    a.beginStructure();
    a << i.width << i.height << i.stride << i.hasAlpha << i.bitsPerSample << i.channels << i.image;
    a.endStructure();
    return a;
}

const QDBusArgument& operator>>(const QDBusArgument& a, FreedesktopImage& i)
{
    a.beginStructure();
    a >> i.width >> i.height >> i.stride >> i.hasAlpha >> i.bitsPerSample >> i.channels >> i.image;
    a.endStructure();
    return a;
}

} // namespace

Q_DECLARE_METATYPE(FreedesktopImage)

namespace {

//! The notification service on the session bus. Calls are plain messages
//! with a bounded wait: no introspection round trip, so a stuck service
//! cannot hold the window up.
class DBusNotificationServer : public NotificationServer
{
public:
    explicit DBusNotificationServer(QDBusConnection bus) : m_bus(std::move(bus)) {}

    QStringList capabilities() override
    {
        const QDBusMessage call =
            QDBusMessage::createMethodCall(SERVICE, PATH, SERVICE, QStringLiteral("GetCapabilities"));
        const QDBusMessage reply = m_bus.call(call, QDBus::Block, DBUS_TIMEOUT_MS);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
        return qdbus_cast<QStringList>(reply.arguments().at(0));
    }

    bool notify(const QString& app_name, const QString& app_icon, const QString& summary, const QString& body,
                const QVariantMap& hints, int expire_timeout_ms) override
    {
        QDBusMessage call = QDBusMessage::createMethodCall(SERVICE, PATH, SERVICE, QStringLiteral("Notify"));
        call.setArguments({app_name, quint32(0), app_icon, summary, body, QStringList{}, hints, expire_timeout_ms});
        // Not waiting for the answer: a slow service must not stall the window.
        return m_bus.send(call);
    }

private:
    QDBusConnection m_bus;
};

std::unique_ptr<NotificationServer> MakeDBusServer()
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return nullptr;
    // A service the bus starts on demand counts as well as a running one.
    QDBusConnectionInterface* daemon = bus.interface();
    if (!daemon->isServiceRegistered(SERVICE) && !daemon->activatableServiceNames().value().contains(SERVICE)) {
        return nullptr;
    }
    return std::make_unique<DBusNotificationServer>(bus);
}

Notificator::ServerFactory& Factory()
{
    static Notificator::ServerFactory factory;
    return factory;
}

} // namespace

void Notificator::SetServerFactory(ServerFactory factory) { Factory() = std::move(factory); }

Notificator::Notificator(const QString& _programName, QSystemTrayIcon* _trayIcon, QWidget* _parent)
    : QObject(_parent), programName(_programName), trayIcon(_trayIcon)
{
    if (trayIcon && trayIcon->supportsMessages()) mode = QSystemTray;

    m_server = Factory() ? Factory()() : MakeDBusServer();
    if (m_server) {
        qDBusRegisterMetaType<FreedesktopImage>();
        m_body_markup = m_server->capabilities().contains(QStringLiteral("body-markup"));
        mode = Freedesktop;
    }
}

Notificator::~Notificator() = default;

void Notificator::notify(Class cls, const QString& title, const QString& text, const QIcon& icon, int millisTimeout)
{
    switch (mode) {
    case Freedesktop:
        notifyDBus(cls, title, text, icon, millisTimeout);
        break;
    case QSystemTray:
        notifySystray(cls, title, text, millisTimeout);
        break;
    case None:
        break;
    }
}

void Notificator::notifyDBus(Class cls, const QString& title, const QString& text, const QIcon& icon,
                             int millisTimeout)
{
    QIcon shown = icon;
    if (shown.isNull()) {
        QStyle::StandardPixmap standard = QStyle::SP_MessageBoxInformation;
        if (cls == Warning) standard = QStyle::SP_MessageBoxWarning;
        if (cls == Critical) standard = QStyle::SP_MessageBoxCritical;
        shown = QApplication::style()->standardIcon(standard);
    }
    QVariantMap hints;
    const QImage image = shown.pixmap(FREEDESKTOP_NOTIFICATION_ICON_SIZE).toImage();
    if (!image.isNull()) hints[QStringLiteral("icon_data")] = QVariant::fromValue(FreedesktopImage(image));

    // A service that renders markup would render a label such as "<a href=..."
    // taken from a payment URI; escaped, the text shows as written.
    const QString body = m_body_markup ? text.toHtmlEscaped() : text;
    if (m_server->notify(programName, QString(), title, body, hints, millisTimeout)) return;
    // The service went away: fall back to the tray when there is one.
    if (trayIcon && trayIcon->supportsMessages()) notifySystray(cls, title, text, millisTimeout);
}

void Notificator::notifySystray(Class cls, const QString& title, const QString& text, int millisTimeout)
{
    QSystemTrayIcon::MessageIcon sicon = QSystemTrayIcon::Information;
    if (cls == Warning) sicon = QSystemTrayIcon::Warning;
    if (cls == Critical) sicon = QSystemTrayIcon::Critical;
    trayIcon->showMessage(title, text, sicon, millisTimeout);
}
