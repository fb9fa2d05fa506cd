#include <qt/paymentserver.h>

#include <qt/guiutil_uri.h>

#include <chainparams.h>
#include <key_io.h>
#include <logging.h>
#include <node/ui_interface.h>
#include <util/system.h>

#include <QDataStream>
#include <QHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QtEndian>

#include <memory>

namespace {

//! How long a second instance waits for the running one to take a URI.
constexpr int IPC_CONNECT_TIMEOUT_MS = 1000;

//! URIs from the command line, kept from ipcParseCommandLine until they are
//! sent to a running instance or handled by this one.
QStringList& SavedPaymentRequests()
{
    static QStringList saved;
    return saved;
}

bool HasURIScheme(const QString& s)
{
    return s.startsWith(GUIUtil::URI_SCHEME + QLatin1Char(':'), Qt::CaseInsensitive);
}

} // namespace

namespace handover {

QByteArray Encode(const QString& uri)
{
    QByteArray block;
    QDataStream out(&block, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_0);
    out << uri;
    return block;
}

ReadStatus Read(const QByteArray& bytes, QString* uri)
{
    if (bytes.size() < 4) return ReadStatus::INCOMPLETE;
    const quint32 length = qFromBigEndian<quint32>(bytes.constData());
    // 0xffffffff marks a null string: nothing to hand over. An odd count
    // cannot be UTF-16.
    if (length == 0 || length % 2 != 0 || length > quint32(MAX_HANDOVER_BYTES - 4)) return ReadStatus::INVALID;
    if (quint32(bytes.size()) - 4 < length) return ReadStatus::INCOMPLETE;

    QString text(int(length / 2), Qt::Uninitialized);
    const auto* in = reinterpret_cast<const uchar*>(bytes.constData()) + 4;
    for (int i = 0; i < text.size(); ++i) {
        text[i] = QChar(ushort((in[2 * i] << 8) | in[2 * i + 1]));
    }
    *uri = text;
    return ReadStatus::COMPLETE;
}

} // namespace handover

void PaymentServer::ipcParseCommandLine(int argc, char* argv[])
{
    // A chain named anywhere (command line or configuration file) is the
    // user's choice; a URI must not override it. Regtest addresses are also
    // valid on the test network, so guessing would move a regtest instance.
    const bool chain_chosen = gArgs.IsArgSet("-chain") || gArgs.IsArgSet("-testnet") ||
                              gArgs.IsArgSet("-regtest") || gArgs.IsArgSet("-signet");
    bool chain_picked = false;

    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg.startsWith(QLatin1Char('-')) || !HasURIScheme(arg)) continue;
        SavedPaymentRequests().append(arg);

        SendCoinsRecipient r;
        if (chain_chosen || chain_picked || !GUIUtil::parseValtrinURI(arg, &r) || r.address.isEmpty()) continue;
        const std::string address = r.address.toStdString();
        for (const std::string chain : {"main", "test"}) {
            if (IsValidDestinationString(address, *CreateChainParams(gArgs, chain))) {
                if (Params().NetworkIDString() != chain) {
                    SelectParams(chain);
                    ClearDatadirCache();
                }
                chain_picked = true;
                break;
            }
        }
    }
}

QString PaymentServer::ipcServerName()
{
    const QString ddir = QString::fromStdString(GetDataDir(true).string());
    return QStringLiteral("QuorvalentonQt") + QString::number(qHash(ddir));
}

QStringList PaymentServer::savedURIs() { return SavedPaymentRequests(); }

void PaymentServer::clearSavedURIs() { SavedPaymentRequests().clear(); }

bool PaymentServer::ipcSendCommandLine()
{
    const QStringList& saved = SavedPaymentRequests();
    if (saved.isEmpty()) return false;

    const QString name = ipcServerName();
    for (const QString& uri : saved) {
        QLocalSocket socket;
        socket.connectToServer(name, QIODevice::WriteOnly);
        if (!socket.waitForConnected(IPC_CONNECT_TIMEOUT_MS)) return false;
        socket.write(handover::Encode(uri));
        socket.flush();
        socket.waitForBytesWritten(IPC_CONNECT_TIMEOUT_MS);
        socket.disconnectFromServer();
        if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(IPC_CONNECT_TIMEOUT_MS);
    }
    return true;
}

PaymentServer::PaymentServer(QObject* parent, bool startLocalServer) : QObject(parent)
{
    qRegisterMetaType<SendCoinsRecipient>("SendCoinsRecipient");
    if (!startLocalServer) return;

    const QString name = ipcServerName();
    // Listening replaces whatever socket file has the name, so ask first:
    // when an instance of the same data directory answers, it keeps its
    // socket (this one then stops at the data directory's lock). A file
    // nobody answers on was left by a crash and is replaced.
    {
        QLocalSocket probe;
        probe.connectToServer(name);
        if (probe.waitForConnected(IPC_CONNECT_TIMEOUT_MS)) {
            LogPrintf("Payment-request server not started: another instance listens on %s\n", name.toStdString());
            return;
        }
    }
    uriServer = new QLocalServer(this);
    // Only this user may hand a URI to the running program.
    uriServer->setSocketOptions(QLocalServer::UserAccessOption);
    if (!uriServer->listen(name)) {
        LogPrintf("Cannot start the payment-request server on %s: %s\n", name.toStdString(),
                  uriServer->errorString().toStdString());
        return;
    }
    connect(uriServer, &QLocalServer::newConnection, this, &PaymentServer::handleURIConnection);
}

PaymentServer::~PaymentServer() = default;

void PaymentServer::setOptionsModel(OptionsModel* _optionsModel) { optionsModel = _optionsModel; }

bool PaymentServer::isListening() const { return uriServer && uriServer->isListening(); }

QString PaymentServer::serverPath() const { return isListening() ? uriServer->fullServerName() : QString(); }

void PaymentServer::uiReady()
{
    saveURIs = false;
    const QStringList saved = SavedPaymentRequests();
    SavedPaymentRequests().clear();
    for (const QString& s : saved) handleURIOrFile(s);
}

void PaymentServer::handleURIOrFile(const QString& s)
{
    if (saveURIs) {
        SavedPaymentRequests().append(s);
        return;
    }

    if (!HasURIScheme(s)) {
        Q_EMIT message(tr("URI handling"),
                       tr("Cannot process payment request: only \"%1:\" URIs are accepted.").arg(GUIUtil::URI_SCHEME),
                       CClientUIInterface::MSG_ERROR);
        return;
    }

    SendCoinsRecipient recipient;
    if (!GUIUtil::parseValtrinURI(s, &recipient)) {
        Q_EMIT message(tr("URI handling"),
                       tr("URI cannot be parsed! This can be caused by an invalid Quorvalenton address or malformed URI parameters."),
                       CClientUIInterface::MSG_ERROR);
        return;
    }
    if (!IsValidDestinationString(recipient.address.toStdString())) {
        Q_EMIT message(tr("URI handling"), tr("Invalid payment address %1").arg(recipient.address),
                       CClientUIInterface::MSG_ERROR);
        return;
    }
    Q_EMIT receivedPaymentRequest(recipient);
}

void PaymentServer::handleURIConnection()
{
    while (QLocalSocket* socket = uriServer->nextPendingConnection()) readConnection(socket);
}

void PaymentServer::readConnection(QLocalSocket* socket)
{
    // Read without blocking the event loop: bytes gather as they come, and a
    // peer that sends too much, something that is no message, or nothing in
    // time is dropped.
    auto buffer = std::make_shared<QByteArray>();
    auto done = std::make_shared<bool>(false);
    const auto finish = [socket, done] {
        if (*done) return;
        *done = true;
        socket->abort();
        socket->deleteLater();
    };
    const auto consume = [this, socket, buffer, done, finish] {
        if (*done) return;
        buffer->append(socket->read(handover::MAX_HANDOVER_BYTES + 1 - buffer->size()));
        QString uri;
        switch (handover::Read(*buffer, &uri)) {
        case handover::ReadStatus::INCOMPLETE:
            if (buffer->size() <= handover::MAX_HANDOVER_BYTES) return;
            LogPrint(BCLog::QT, "Payment-request connection dropped: too long\n");
            break;
        case handover::ReadStatus::INVALID:
            LogPrint(BCLog::QT, "Payment-request connection dropped: not a payment request\n");
            break;
        case handover::ReadStatus::COMPLETE:
            finish();
            handleURIOrFile(uri);
            return;
        }
        finish();
    };
    connect(socket, &QLocalSocket::readyRead, this, consume);
    connect(socket, &QLocalSocket::disconnected, this, [consume, finish] {
        consume();
        finish();
    });
    QTimer::singleShot(m_handover_timeout_ms, socket, [finish, done] {
        if (!*done) LogPrint(BCLog::QT, "Payment-request connection dropped: timed out\n");
        finish();
    });
    consume();
}
