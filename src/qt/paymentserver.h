// PaymentServer: payment URIs from the command line, from the "Open URI"
// dialog and from later instances of the program.
//
// A second instance started with a URI hands it over to the running one
// through a local socket named after the data directory ("QuorvalentonQt"
// followed by the decimal hash of its path), then exits. The running
// instance's server accepts connections from its own user only (the socket
// file is srwx------), reads at most MAX_HANDOVER_BYTES per connection and
// drops a connection that has not delivered one whole message within the
// time-out; nothing it reads is run or opened, it is only parsed as a URI.
// A later instance whose data directory already has a listening instance
// does not take the socket over (listening would replace the socket file).
//
// URIs that arrive before the main window is ready are kept and handled when
// uiReady() is called. A valid URI becomes receivedPaymentRequest; anything
// else becomes an error message and reaches no send page.
//
// Threads: everything runs on the graphical thread, except the two static
// ipc* functions, which run in GuiMain before the application's event loop.
#ifndef QRV_QT_PAYMENTSERVER_H_
#define QRV_QT_PAYMENTSERVER_H_

#include <qt/sendcoinsrecipient.h>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

class OptionsModel;
class QLocalServer;
class QLocalSocket;

namespace handover {

//! The most a connection may send: one message and its length word.
static constexpr int MAX_HANDOVER_BYTES = 64 * 1024;
//! How long a connection has to deliver its message.
static constexpr int DEFAULT_TIMEOUT_MS = 5000;

enum class ReadStatus {
    //! More bytes are needed.
    INCOMPLETE,
    //! `*uri` holds the message; bytes after it are ignored.
    COMPLETE,
    //! Not a message: a bad length word or too many bytes.
    INVALID,
};

//! One hand-over message: a 32-bit big-endian byte count, then the URI as
//! UTF-16 big-endian (Qt's QDataStream form of a QString).
QByteArray Encode(const QString& uri);
//! Reads the message at the start of `bytes`.
ReadStatus Read(const QByteArray& bytes, QString* uri);

} // namespace handover

class PaymentServer : public QObject
{
    Q_OBJECT

public:
    //! Keeps every argument that does not start with "-" and starts with
    //! "quorvalenton:" (any letter case). When no chain was chosen (command
    //! line or configuration file), a URI whose address is valid on the main
    //! network selects it, else one valid on the test network selects that.
    static void ipcParseCommandLine(int argc, char* argv[]);
    //! Sends every kept URI to the running instance of this data directory
    //! (1000 ms connection wait per URI). True when all were delivered; false
    //! when none was kept or a connection failed.
    static bool ipcSendCommandLine();
    //! The local socket name of the current data directory.
    static QString ipcServerName();
    //! The URIs kept by ipcParseCommandLine.
    static QStringList savedURIs();
    //! Forgets the kept URIs (tests).
    static void clearSavedURIs();

    //! With `startLocalServer` listens for later instances at once.
    explicit PaymentServer(QObject* parent, bool startLocalServer = true);
    ~PaymentServer() override;

    void setOptionsModel(OptionsModel* optionsModel);
    //! Whether the local server listens.
    bool isListening() const;
    //! Full path of the listening socket; empty when not listening.
    QString serverPath() const;
    //! Time a connection has to deliver its message (tests shorten it).
    void setHandoverTimeout(int msec) { m_handover_timeout_ms = msec; }

Q_SIGNALS:
    void receivedPaymentRequest(SendCoinsRecipient);
    void message(const QString& title, const QString& message, unsigned int style);

public Q_SLOTS:
    //! The main window is ready: stop keeping URIs, handle the kept ones.
    void uiReady();
    //! Handles one URI (kept instead while the window is not ready).
    void handleURIOrFile(const QString& s);

private Q_SLOTS:
    void handleURIConnection();

private:
    void readConnection(QLocalSocket* socket);

    bool saveURIs{true};
    QLocalServer* uriServer{nullptr};
    OptionsModel* optionsModel{nullptr};
    int m_handover_timeout_ms{handover::DEFAULT_TIMEOUT_MS};
};

#endif // QRV_QT_PAYMENTSERVER_H_
