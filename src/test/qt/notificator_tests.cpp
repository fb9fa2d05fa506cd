// Desktop notifications through a recorded notification service.
#include <qt/notificator.h>
#include <test/util/ci.h>
#include <test/util/timeout.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QWidget>

#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Checks what a Notificator hands to a notification service, at two levels. The first tests
// install a RecordingServer through Notificator::SetServerFactory, which must happen before the
// Notificator is built, and read back the calls it copied into the fixture's vector of Sent. The
// last test leaves the factory empty and sends a real message over a private bus daemon to a
// FakeNotificationService living on another thread. The factory is shared by all Notificators, so
// the first fixture resets it after each test.
struct Sent {
    QString app_name, summary, body;
    QVariantMap hints;
    int timeout;
};

// Does not own the vector it writes to: the fixture does, so records outlive the server and the
// Notificator holding it.
class RecordingServer : public NotificationServer
{
public:
    RecordingServer(QStringList caps, std::vector<Sent>* sent, bool accept = true)
        : m_caps(std::move(caps)), m_sent(sent), m_accept(accept) {}
    QStringList capabilities() override { return m_caps; }
    // Records the call before answering, even when it is set to refuse, so that attempts on a
    // failing service can be counted. The unnamed second string is not kept.
    bool notify(const QString& app_name, const QString&, const QString& summary, const QString& body,
                const QVariantMap& hints, int expire_timeout_ms) override
    {
        m_sent->push_back({app_name, summary, body, hints, expire_timeout_ms});
        return m_accept;
    }

private:
    QStringList m_caps;
    std::vector<Sent>* m_sent;
    bool m_accept;
};

class NotificatorTest : public ::testing::Test
{
protected:
    // The installed factory may capture this fixture; left in place, it would give a later test a
    // pointer to a destroyed vector.
    void TearDown() override { Notificator::SetServerFactory({}); }

    // The lambda copies caps and accept because it runs after this method has returned. It makes a
    // new server at each call, and all of them append to the same vector.
    void UseServer(QStringList caps, bool accept = true)
    {
        Notificator::SetServerFactory([this, caps, accept] {
            return std::make_unique<RecordingServer>(caps, &sent, accept);
        });
    }

    QWidget parent;
    std::vector<Sent> sent;
};

// Labels and messages of payment URIs reach notification bodies: a service
// that renders markup gets them escaped, one that does not gets them as they
// are. The title is never markup.
TEST_F(NotificatorTest, BodyEscapedOnlyForMarkupServices)
{
    const QString text = QStringLiteral("Label: <a href=\"http://x\">click</a> & co\nAmount: 1 QRV");
    const struct {
        QStringList caps;
        QString body;
    } cases[] = {
        {{QStringLiteral("body"), QStringLiteral("body-markup")},
         QStringLiteral("Label: &lt;a href=&quot;http://x&quot;&gt;click&lt;/a&gt; &amp; co\nAmount: 1 QRV")},
        {{QStringLiteral("body")}, text},
    };
    for (const auto& c : cases) {
        // Each round expects exactly one record, so the last round's must go.
        sent.clear();
        UseServer(c.caps);
        Notificator n(QStringLiteral("Quorvalenton Core"), nullptr, &parent);
        ASSERT_TRUE(n.canNotify());
        n.notify(Notificator::Critical, QStringLiteral("Title <i>"), text);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].body, c.body);
        EXPECT_EQ(sent[0].summary, QStringLiteral("Title <i>"));
        EXPECT_EQ(sent[0].app_name, QStringLiteral("Quorvalenton Core"));
        // No timeout was passed, so this is the default.
        EXPECT_EQ(sent[0].timeout, 10000);
        // No icon was passed either: the message class alone supplies one.
        EXPECT_TRUE(sent[0].hints.contains(QStringLiteral("icon_data")));
    }
}

TEST_F(NotificatorTest, TimeoutAndIconPassedOn)
{
    // An empty capability list does not stop notifications; it just promises no features such as
    // markup.
    UseServer({});
    Notificator n(QStringLiteral("app"), nullptr, &parent);
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::red);
    n.notify(Notificator::Information, QStringLiteral("t"), QStringLiteral("b"), QIcon(pixmap), 2500);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].timeout, 2500);
    EXPECT_TRUE(sent[0].hints.contains(QStringLiteral("icon_data")));
}

// Without a service and without a tray icon nothing is shown, and nothing
// breaks; a service that fails a call is not retried.
TEST_F(NotificatorTest, NoServiceNoTray)
{
    // A null server stands for a desktop without a notification service.
    Notificator::SetServerFactory([] { return std::unique_ptr<NotificationServer>(); });
    Notificator none(QStringLiteral("app"), nullptr, &parent);
    EXPECT_FALSE(none.canNotify());
    none.notify(Notificator::Warning, QStringLiteral("t"), QStringLiteral("b"));

    UseServer({}, /*accept=*/false);
    Notificator failing(QStringLiteral("app"), nullptr, &parent);
    failing.notify(Notificator::Warning, QStringLiteral("t"), QStringLiteral("b"));
    // The first Notificator had no server and recorded nothing, so the one record is the refused
    // call; a retry would make it two.
    EXPECT_EQ(sent.size(), 1u);
}

} // namespace

// The real D-Bus path: a bus daemon of the test's own and a notification
// service on a connection of its own (answering from another thread, as a separate
// process would). Skipped when dbus-daemon is not installed (in CI, where it
// must be, a failure).
namespace {

// The well-known name and path of the desktop notification service; the fake must register under
// these to be found.
const QString SERVICE = QStringLiteral("org.freedesktop.Notifications");
const QString PATH = QStringLiteral("/org/freedesktop/Notifications");

// As a virtual object it receives raw messages for its path, so the test can inspect the exact
// signature and arguments. Messages are handled on the service's thread while the test calls
// calls() from its own, hence the mutex.
class FakeNotificationService : public QDBusVirtualObject
{
public:
    explicit FakeNotificationService(QStringList caps) : m_caps(std::move(caps)) {}

    QString introspect(const QString&) const override { return {}; }
    // Returning true tells Qt that the message was dealt with; other members get false.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.member() == QLatin1String("GetCapabilities")) {
            connection.send(message.createReply(QVariant(m_caps)));
            return true;
        }
        if (message.member() == QLatin1String("Notify")) {
            {
                // Stored before the reply goes out, so a sender that has its answer can rely on
                // the call being listed. The lock is released before sending.
                std::lock_guard<std::mutex> lock(m_mutex);
                m_calls.push_back(message);
            }
            // The reply to Notify is an unsigned 32-bit id, so the type must be exact; a plain int
            // would be sent with another signature.
            connection.send(message.createReply(QVariant(quint32(1))));
            return true;
        }
        return false;
    }

    // Returns a copy, so the caller can read it without the lock while more calls arrive.
    std::vector<QDBusMessage> calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

private:
    const QStringList m_caps;
    std::mutex m_mutex;
    std::vector<QDBusMessage> m_calls;
};

class NotificatorDBusTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
            QRV_SKIP_OR_FAIL_IN_CI("dbus-daemon is not installed");
        }
        // The bus socket goes into a directory of the test's own: the
        // session configuration's default is a new file under /tmp, which
        // the daemon, killed below, would leave there at every run.
        ASSERT_TRUE(m_socket_dir.isValid());
        // Without --nofork the daemon would detach and the kill in TearDown would miss it.
        // --print-address writes the address to standard output, where it is read below.
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                        QStringLiteral("--address=unix:dir=") + m_socket_dir.path()});
        ASSERT_TRUE(m_daemon.waitForStarted(5000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_daemon.canReadLine(); }, test::ScaledMillis(5000)));
        const QByteArray address = m_daemon.readLine().trimmed();
        // The program's own connection is the session bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        // sessionBus() connects at its first use in the process and keeps that connection, so the
        // address has to be in the environment before this call.
        if (!QDBusConnection::sessionBus().isConnected()) {
            QRV_SKIP_OR_FAIL_IN_CI("the session bus was connected before the test");
        }

        m_service = new FakeNotificationService({QStringLiteral("body"), QStringLiteral("body-markup")});
        m_thread.start();
        // The object must have no parent to be moved. It is moved before being registered, so that
        // incoming calls are handled on m_thread while the test's thread is busy in a blocking
        // call.
        m_service->moveToThread(&m_thread);
        // A second, named connection keeps service and client apart on the bus, as two processes
        // would be.
        QDBusConnection service = QDBusConnection::connectToBus(QString::fromUtf8(address), CONNECTION);
        ASSERT_TRUE(service.isConnected());
        ASSERT_TRUE(service.registerService(SERVICE));
        ASSERT_TRUE(service.registerVirtualObject(PATH, m_service));
    }

    void TearDown() override
    {
        // TearDown also runs when SetUp stopped early through a skip or a failed assertion, so the
        // service may be null and the daemon may not be running.
        if (m_service) {
            QDBusConnection service(CONNECTION);
            service.unregisterObject(PATH);
            QDBusConnection::disconnectFromBus(CONNECTION);
        }
        // The thread must have ended before the object living in it is deleted, and before
        // QThread's own destructor, which aborts on a running thread.
        m_thread.quit();
        m_thread.wait();
        delete m_service;
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    const QString CONNECTION = QStringLiteral("qrv-fake-notifications");
    QTemporaryDir m_socket_dir;
    QProcess m_daemon;
    QThread m_thread;
    FakeNotificationService* m_service{nullptr};
    QWidget m_parent;
};

TEST_F(NotificatorDBusTest, NotifyReachesTheService)
{
    // An empty factory selects the real D-Bus path.
    Notificator::SetServerFactory({});
    Notificator n(QStringLiteral("Quorvalenton Core"), nullptr, &m_parent);
    ASSERT_TRUE(n.canNotify());
    n.notify(Notificator::Warning, QStringLiteral("Title"), QStringLiteral("<b>x</b>"), QIcon(), 3000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_service->calls().empty(); }, test::ScaledMillis(5000)));

    const QDBusMessage call = m_service->calls().at(0);
    // Eight arguments: application name, replaced id, icon name, title, body, actions, hints and
    // timeout, which is why the checks below use indexes 0, 3, 4, 6 and 7.
    EXPECT_EQ(call.signature(), QStringLiteral("susssasa{sv}i"));
    const QList<QVariant> args = call.arguments();
    ASSERT_EQ(args.size(), 8);
    EXPECT_EQ(args[0].toString(), QStringLiteral("Quorvalenton Core"));
    EXPECT_EQ(args[3].toString(), QStringLiteral("Title"));
    // Escaped because the fake service lists body-markup among its capabilities.
    EXPECT_EQ(args[4].toString(), QStringLiteral("&lt;b&gt;x&lt;/b&gt;"));
    EXPECT_EQ(args[7].toInt(), 3000);

    // The icon travels as raw RGBA rows of the "icon_data" hint.
    const QVariantMap hints = qdbus_cast<QVariantMap>(args[6]);
    ASSERT_TRUE(hints.contains(QStringLiteral("icon_data")));
    const QDBusArgument icon = hints.value(QStringLiteral("icon_data")).value<QDBusArgument>();
    EXPECT_EQ(icon.currentSignature(), QStringLiteral("(iiibiiay)"));
    int width = 0, height = 0, stride = 0, bits = 0, channels = 0;
    bool alpha = false;
    QByteArray data;
    icon.beginStructure();
    // The reads must follow the signature (iiibiiay) in order: three ints, a bool, two ints, then
    // the bytes.
    icon >> width >> height >> stride >> alpha >> bits >> channels >> data;
    icon.endStructure();
    EXPECT_GT(width, 0);
    // Four channels of 8 bits make 4 bytes per pixel with no padding: an icon 16 pixels wide has a
    // stride of 64, and at 16 rows 1024 bytes of data.
    EXPECT_EQ(stride, width * 4);
    EXPECT_EQ(bits, 8);
    EXPECT_EQ(channels, 4);
    EXPECT_EQ(data.size(), stride * height);
}

} // namespace
