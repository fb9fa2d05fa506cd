// The payment server: the hand-over message, URIs kept until the window is
// ready, the local socket between instances (its rights, its limits, a
// left-over socket file) and the network a command-line URI picks.
#include <qt/paymentserver.h>
#include <test/qt/payment_test_util.h>

#include <chainparams.h>
#include <node/ui_interface.h>
#include <test/util/timeout.h>
#include <util/system.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>
#include <QtEndian>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using handover::ReadStatus;

// Builds the four-byte big-endian length that opens a hand-over message, so that a test can claim
// a length that does not fit the bytes behind it.
QByteArray LengthWord(quint32 length)
{
    QByteArray word(4, '\0');
    qToBigEndian(length, reinterpret_cast<uchar*>(word.data()));
    return word;
}

TEST(HandoverTest, ReadTable)
{
    // The label holds an accented letter (one UTF-16 unit) and an emoji (two units), so the size
    // check below counts units and not characters.
    const QString uri = QString::fromUtf8("quorvalenton:x?label=\xc3\xa9\xf0\x9f\x98\x80");
    const QByteArray whole = handover::Encode(uri);
    ASSERT_EQ(whole.size(), 4 + 2 * uri.size());

    // Length word and text together come to exactly MAX_HANDOVER_BYTES, so the limit includes the
    // four bytes of the length. The "over the limit" row claims two bytes more, the next even
    // length, and is refused on the length word alone.
    const QByteArray largest = LengthWord(handover::MAX_HANDOVER_BYTES - 4) +
                               QByteArray(handover::MAX_HANDOVER_BYTES - 4, 'a');
    struct Case {
        const char* name;
        QByteArray bytes;
        ReadStatus status;
    } cases[] = {
        {"nothing", QByteArray(), ReadStatus::INCOMPLETE},
        {"part of the length", whole.left(3), ReadStatus::INCOMPLETE},
        {"one byte short", whole.left(whole.size() - 1), ReadStatus::INCOMPLETE},
        {"whole", whole, ReadStatus::COMPLETE},
        {"trailing bytes", whole + QByteArray("junk"), ReadStatus::COMPLETE},
        {"null string", LengthWord(0xffffffff), ReadStatus::INVALID},
        {"empty string", LengthWord(0), ReadStatus::INVALID},
        {"odd length", LengthWord(3) + QByteArray("abc"), ReadStatus::INVALID},
        {"largest", largest, ReadStatus::COMPLETE},
        {"over the limit", LengthWord(handover::MAX_HANDOVER_BYTES - 2), ReadStatus::INVALID},
        {"huge", LengthWord(0x7ffffffe), ReadStatus::INVALID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The marker text shows that Read leaves its output alone unless the message is complete.
        QString out = QStringLiteral("before");
        EXPECT_EQ(handover::Read(c.bytes, &out), c.status);
        if (c.status != ReadStatus::COMPLETE) {
            EXPECT_EQ(out, QStringLiteral("before"));
        }
    }
    QString out;
    ASSERT_EQ(handover::Read(whole, &out), ReadStatus::COMPLETE);
    EXPECT_EQ(out, uri);
}

class PaymentServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Saved URIs are static state of PaymentServer: without clearing them before and after,
        // one test's URI would turn up in the next.
        PaymentServer::clearSavedURIs();
        // The label decodes to "Shop <b>" and the amount 0.5 becomes 50000000 base units; the
        // tests look for these values in the recipient.
        m_valid = QStringLiteral("quorvalenton:") + QString::fromStdString(payment_test::AddressOn("regtest", true)) +
                  QStringLiteral("?amount=0.5&label=Shop%20%3Cb%3E");
    }
    void TearDown() override { PaymentServer::clearSavedURIs(); }

    // Constructed before SetUp runs, so a chain is already selected when AddressOn notes the one
    // to go back to.
    payment_test::ChainSetup m_chain{"regtest"};
    QString m_valid;
};

TEST_F(PaymentServerTest, KeepsURIsUntilTheWindowIsReady)
{
    PaymentServer server(nullptr, false);
    QSignalSpy requests(&server, &PaymentServer::receivedPaymentRequest);
    QSignalSpy messages(&server, &PaymentServer::message);

    // One good URI and one whose amount is no number: both are kept in silence, and uiReady then
    // turns them into one request and one message.
    server.handleURIOrFile(m_valid);
    server.handleURIOrFile(QStringLiteral("quorvalenton:?amount=abc"));
    EXPECT_EQ(requests.count(), 0);
    EXPECT_EQ(messages.count(), 0);

    server.uiReady();
    ASSERT_EQ(requests.count(), 1);
    const auto r = requests.at(0).at(0).value<SendCoinsRecipient>();
    EXPECT_EQ(r.amount, 50000000);
    EXPECT_EQ(r.label, QStringLiteral("Shop <b>"));
    EXPECT_EQ(messages.count(), 1);
    EXPECT_TRUE(PaymentServer::savedURIs().isEmpty());

    // Once ready, a URI is handled at once.
    server.handleURIOrFile(m_valid);
    EXPECT_EQ(requests.count(), 2);
}

TEST_F(PaymentServerTest, BadInputGivesAnErrorAndNoRequest)
{
    PaymentServer server(nullptr, false);
    // With the window ready from the start, each input below is handled at once and not kept.
    server.uiReady();
    QSignalSpy requests(&server, &PaymentServer::receivedPaymentRequest);
    QSignalSpy messages(&server, &PaymentServer::message);

    const QString main_address = QString::fromStdString(payment_test::AddressOn("main"));
    const QString inputs[] = {
        QStringLiteral("quorvalenton:") + main_address,         // another network's address
        QStringLiteral("quorvalenton:notanaddress"),           // no address at all
        QStringLiteral("quorvalenton:?amount=1"),              // empty address
        QStringLiteral("quorvalenton:x?amount=1.000000001"),   // too many decimals
        QStringLiteral("quorvalenton:x?req-refund=1"),         // a requirement we do not know
        QStringLiteral("/home/user/request.bin"),              // files are not payment requests
        QStringLiteral("mailto:someone@example.com"),
    };
    for (const QString& input : inputs) server.handleURIOrFile(input);

    EXPECT_EQ(requests.count(), 0);
    // One message per input, so neither a silent refusal nor a double report passes.
    ASSERT_EQ(messages.count(), int(std::size(inputs)));
    for (const auto& m : messages) {
        EXPECT_EQ(m.at(0).toString(), QStringLiteral("URI handling"));
        // The signal carries title, text and style flags, in that order.
        EXPECT_EQ(m.at(2).toUInt(), unsigned(CClientUIInterface::MSG_ERROR));
    }
    EXPECT_TRUE(messages.at(0).at(1).toString().contains(main_address));
}

TEST_F(PaymentServerTest, SecondInstanceHandsItsURIOver)
{
    PaymentServer running(nullptr, true);
    ASSERT_TRUE(running.isListening());
    running.uiReady();
    QSignalSpy requests(&running, &PaymentServer::receivedPaymentRequest);

    // Only this user may connect: the socket file is srwx------.
    struct stat st {};
    ASSERT_EQ(::stat(running.serverPath().toStdString().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Nothing kept: nothing to send.
    EXPECT_FALSE(PaymentServer::ipcSendCommandLine());

    const std::string uri = m_valid.toStdString();
    // Only the URI may end up in the saved list: the program name, the option and the plain word
    // are passed over.
    std::vector<char*> argv{const_cast<char*>("quorvalenton-qt"), const_cast<char*>("-regtest"),
                            const_cast<char*>(uri.c_str()), const_cast<char*>("notauri")};
    PaymentServer::ipcParseCommandLine(int(argv.size()), argv.data());
    ASSERT_EQ(PaymentServer::savedURIs(), QStringList{m_valid});

    ASSERT_TRUE(PaymentServer::ipcSendCommandLine());
    // Both ends live in this thread, so the running server gets to read the message only while the
    // wait processes events.
    ASSERT_TRUE(QTest::qWaitFor([&] { return requests.count() == 1; }, test::ScaledMillis(5000)));
    EXPECT_EQ(requests.at(0).at(0).value<SendCoinsRecipient>().amount, 50000000);
}

TEST_F(PaymentServerTest, SendFailsWithoutARunningInstance)
{
    PaymentServer::clearSavedURIs();
    const std::string uri = m_valid.toStdString();
    std::vector<char*> argv{const_cast<char*>("quorvalenton-qt"), const_cast<char*>(uri.c_str())};
    PaymentServer::ipcParseCommandLine(int(argv.size()), argv.data());
    // There is a URI to send this time, so the false result means that nobody answered, not that
    // the list was empty.
    EXPECT_FALSE(PaymentServer::ipcSendCommandLine());
}

// A peer that sends too much, or too little in time, is dropped without a
// request, and the server goes on serving others.
TEST_F(PaymentServerTest, DropsOversizedAndStalledConnections)
{
    PaymentServer running(nullptr, true);
    ASSERT_TRUE(running.isListening());
    // Short enough for the stalled peers below to be dropped well within the wait of 5000 ms.
    running.setHandoverTimeout(200);
    running.uiReady();
    QSignalSpy requests(&running, &PaymentServer::receivedPaymentRequest);

    // The first two rows are invalid by their length word: a text of MAX_HANDOVER_BYTES exceeds
    // the limit by the four bytes of the length itself. The last two are merely incomplete (100
    // bytes promised and none sent, or half a length word), so the timeout has to end them.
    struct Case {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"claims more than the limit", LengthWord(1 << 20) + QByteArray(1000, 'a')},
        {"more bytes than the limit", LengthWord(handover::MAX_HANDOVER_BYTES) + QByteArray(100000, 'a')},
        {"stalls after the length", LengthWord(100)},
        {"stalls before the length", QByteArray("\0\0", 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QLocalSocket peer;
        peer.connectToServer(PaymentServer::ipcServerName());
        ASSERT_TRUE(peer.waitForConnected(1000));
        peer.write(c.bytes);
        peer.flush();
        // The server closes the connection (bounded wait; the peer keeps it
        // open on its side).
        ASSERT_TRUE(QTest::qWaitFor([&] { return peer.state() == QLocalSocket::UnconnectedState; }, test::ScaledMillis(5000)));
    }
    EXPECT_EQ(requests.count(), 0);

    // The count was zero just before, so the one request awaited below can come from this peer
    // alone.
    QLocalSocket good;
    good.connectToServer(PaymentServer::ipcServerName());
    ASSERT_TRUE(good.waitForConnected(1000));
    good.write(handover::Encode(m_valid));
    good.flush();
    EXPECT_TRUE(QTest::qWaitFor([&] { return requests.count() == 1; }, test::ScaledMillis(5000)));
}

// Each data directory has its own hand-over channel, and keeps it.
TEST_F(PaymentServerTest, ChannelNamedAfterTheDataDirectory)
{
    const QString name = PaymentServer::ipcServerName();
    ASSERT_TRUE(name.startsWith(QStringLiteral("QuorvalentonQt")));
    bool digits = false;
    // The prefix is 14 characters long, and the whole rest must parse as one unsigned 64-bit
    // decimal number.
    name.mid(14).toULongLong(&digits);
    EXPECT_TRUE(digits) << name.toStdString();
    EXPECT_EQ(PaymentServer::ipcServerName(), name);

    // Another chain is another data directory.
    SelectParams("test");
    // The data directory path is cached, so it has to be dropped after each change of chain before
    // the name can follow.
    ClearDatadirCache();
    EXPECT_NE(PaymentServer::ipcServerName(), name);
    SelectParams("regtest");
    ClearDatadirCache();
    EXPECT_EQ(PaymentServer::ipcServerName(), name);
}

// A socket file left by a crash is replaced; a running instance's socket is
// not taken over by a later instance.
TEST_F(PaymentServerTest, LeftOverSocketIsReplacedLiveOneKept)
{
    const QString name = PaymentServer::ipcServerName();
    {
        // A plain QLocalServer holds the name first and plays the running instance; the later
        // PaymentServer has to give way and leave the file alone.
        QLocalServer live;
        ASSERT_TRUE(live.listen(name));
        PaymentServer later(nullptr, true);
        EXPECT_FALSE(later.isListening());
        EXPECT_TRUE(live.isListening());
        // The live socket file is still there.
        struct stat st {};
        EXPECT_EQ(::stat(live.fullServerName().toStdString().c_str(), &st), 0);
    }

    // A bound socket whose process is gone: the file stays, nobody answers.
    QLocalServer probe;
    // The probe listens just to learn the full path Qt makes from the name. Closing it removes its
    // socket file, which frees the path for the raw bind below.
    ASSERT_TRUE(probe.listen(name));
    const std::string path = probe.fullServerName().toStdString();
    probe.close();
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The path must be strictly shorter than the array: the structure was zeroed, so at least
        // one zero byte then ends the path.
        ASSERT_LT(path.size(), sizeof(addr.sun_path));
        std::copy(path.begin(), path.end(), addr.sun_path);
        // Closing a raw socket does not unlink the file that bind created, which leaves the same
        // state as a crash.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        ::close(fd);
    }
    PaymentServer restarted(nullptr, true);
    EXPECT_TRUE(restarted.isListening());
}

// The network a command-line URI selects.
class UriNetworkTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        PaymentServer::clearSavedURIs();
        // Parsing a bare program name drops the options of the last test, which would otherwise
        // still count as a chain choice in the next one.
        std::string error;
        const char* argv[] = {"quorvalenton-qt"};
        ASSERT_TRUE(gArgs.ParseParameters(1, argv, error)) << error;
    }

    //! Parses `args` as the command line, then hands the same arguments and a
    //! URI to `address` to ipcParseCommandLine; returns the selected network.
    std::string NetworkAfter(std::vector<std::string> args, const std::string& address)
    {
        std::vector<const char*> argv{"quorvalenton-qt"};
        for (const auto& a : args) argv.push_back(a.c_str());
        std::string error;
        EXPECT_TRUE(gArgs.ParseParameters(int(argv.size()), argv.data(), error)) << error;
        const std::string uri = "quorvalenton:" + address + "?amount=1";
        // The URI joins the arguments after ParseParameters has run, so gArgs sees the options
        // alone. The pointers stay valid because `args` and `uri` live until the return.
        argv.push_back(uri.c_str());
        PaymentServer::ipcParseCommandLine(int(argv.size()), const_cast<char**>(argv.data()));
        return Params().NetworkIDString();
    }

    payment_test::ChainSetup m_chain{"main"};
};

TEST_F(UriNetworkTest, AddressPicksTheNetworkOnlyWithoutAChainOption)
{
    const std::string main_addr = payment_test::AddressOn("main");
    const std::string test_addr = payment_test::AddressOn("test");
    const std::string regtest_bech32 = payment_test::AddressOn("regtest", true);

    // Each call may move the selected network, so the starting one is selected again before the
    // next.
    SelectParams("main");
    EXPECT_EQ(NetworkAfter({}, test_addr), "test");
    SelectParams("main");
    EXPECT_EQ(NetworkAfter({}, main_addr), "main");
    SelectParams("main");
    // A regtest bech32 address does not move the selection away from main.
    EXPECT_EQ(NetworkAfter({}, regtest_bech32), "main");

    // Regtest shares the test network's Base58 prefixes: its URIs must not
    // move a regtest instance to the test network.
    SelectParams("regtest");
    EXPECT_EQ(NetworkAfter({"-regtest"}, test_addr), "regtest");
    SelectParams("test");
    EXPECT_EQ(NetworkAfter({"-testnet"}, main_addr), "test");
    SelectParams("regtest");
    EXPECT_EQ(NetworkAfter({"-chain=regtest"}, main_addr), "regtest");
}

TEST_F(UriNetworkTest, ChainInTheConfigurationFileCounts)
{
    {
        // The option comes from the file this time and the command line stays bare, yet the
        // address of the test network must not win over it.
        std::ofstream conf(m_chain.datadir() + "/quorvalenton.conf");
        conf << "regtest=1\n";
    }
    std::string error;
    ASSERT_TRUE(gArgs.ReadConfigFiles(error, true)) << error;
    SelectParams("regtest");
    EXPECT_EQ(NetworkAfter({}, payment_test::AddressOn("test")), "regtest");

    { std::ofstream conf(m_chain.datadir() + "/quorvalenton.conf", std::ios::trunc); }
    // Reading the emptied file again removes regtest=1 from gArgs, so that it cannot decide the
    // network in a later test.
    ASSERT_TRUE(gArgs.ReadConfigFiles(error, true)) << error;
}

} // namespace
