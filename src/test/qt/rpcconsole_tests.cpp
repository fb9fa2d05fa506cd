// The node window's console: splitting command lines, running them on the
// node (a fake one and the real RPC table), masking secrets, the wallet URI,
// and the console's RPC timers, which run on the window's thread.

#include <qt/rpcconsole.h>

#include <interfaces/node.h>
#include <qt/clientmodel.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <rpc/blockchain.h>
#include <rpc/mining.h>
#include <rpc/misc.h>
#include <rpc/net.h>
#include <rpc/rawtransaction.h>
#include <rpc/server.h>
#include <support/wipefreed.h>
#include <test/qt/fake_node.h>
#include <test/qt/nodewindow_test_util.h>
#include <test/util/timeout.h>
#include <util/threadnames.h>
#include <util/url.h>
#include <validation.h>
#include <wallet/rpcwallet.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const int CONSOLE_WAIT_MS = test::ScaledMillis(10000);

std::string Join(const std::vector<std::string>& words)
{
    std::string out;
    for (const std::string& w : words) out += "[" + w + "]";
    return out;
}

TEST(ConsoleCommandLineTest, SplitsWordsLikeAShell)
{
    struct Case {
        std::string line;
        std::string words; // each word in brackets
    };
    const std::vector<Case> cases{
        {"getblockcount", "[getblockcount]"},
        {"", ""},
        {"  \t\n ", ""},
        {" getblock  abc\t2\n", "[getblock][abc][2]"},
        {R"(a "b c" d)", "[a][b c][d]"},
        {R"(a 'b "c" \d')", R"([a][b "c" \d])"},
        // In double quotes only \" and \\ are escapes; other backslashes stay.
        {R"("a\"b\\c\d")", R"([a"b\c\d])"},
        {R"(a\ b \"c\" \\)", R"([a b]["c"][\])"},
        {R"(x "" '')", "[x][][]"},
        {R"(pre"mid dle"'post')", "[premid dlepost]"},
        {R"(createrawtransaction '[{"txid":"ab","vout":0}]' '{"data":"00"}')",
         R"([createrawtransaction][[{"txid":"ab","vout":0}]][{"data":"00"}])"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words;
        std::string error;
        EXPECT_TRUE(RPCConsole::SplitCommandLine(c.line, words, error)) << c.line << ": " << error;
        EXPECT_EQ(Join(words), c.words) << c.line;
        EXPECT_EQ(error, "") << c.line;
    }

    // No words of a line that does not split, also when some came before
    // the fault.
    for (const std::string bad : {R"(a "b)", "a 'b", "a\\", "a b\\", R"("\")", "'''", "x y 'z"}) {
        std::vector<std::string> words{"stale"};
        std::string error;
        EXPECT_FALSE(RPCConsole::SplitCommandLine(bad, words, error)) << bad;
        EXPECT_TRUE(words.empty()) << bad;
        EXPECT_NE(error.find("Invalid command line"), std::string::npos) << bad;
    }
}

//! What the node's command table says of each command's calls: the node's
//! command sets and the wallet's, as a running node registers them.
std::map<std::string, RPCSecrets> RealCommandSecrets()
{
    CRPCTable table;
    RegisterBlockchainRPCCommands(table);
    RegisterMiningRPCCommands(table);
    RegisterMiscRPCCommands(table);
    RegisterNetRPCCommands(table);
    RegisterRawTransactionRPCCommands(table);
    for (const CRPCCommand& command : GetWalletRPCCommands()) table.appendCommand(command.name, &command);
    std::map<std::string, RPCSecrets> secrets;
    for (const std::string& name : table.listCommands()) secrets[name] = table.Secrets(name).value();
    return secrets;
}

// The console masks a line by the property its command has in the node's
// table, letter case ignored: a passphrase, a private key or a descriptor
// that may hold one in its arguments.
TEST(ConsoleCommandLineTest, MasksCommandsCarryingSecrets)
{
    qt_test::FakeNode node;
    node.rpc_secrets = RealCommandSecrets();
    // A throw-away regtest key.
    const std::string key = "cU7fA1RgwUhxMbDEiTiAXhkFqdDX5sE1fXLarhcabuf9t6vioRTD";
    struct Case {
        std::string line;
        bool sensitive;
        std::string shown;
    };
    const std::vector<Case> cases{
        {"walletpassphrase hunter2 60", true, "walletpassphrase(…)"},
        {"  WalletPassphrase hunter2 60", true, "WalletPassphrase(…)"},
        {"walletpassphrasechange old new", true, "walletpassphrasechange(…)"},
        {"encryptwallet 'my pass'", true, "encryptwallet(…)"},
        {"createwallet w false false secret", true, "createwallet(…)"},
        {"importprivkey " + key, true, "importprivkey(…)"},
        {"sethdseed true " + key, true, "sethdseed(…)"},
        {R"(signrawtransactionwithkey 0200 '["key"]')", true, "signrawtransactionwithkey(…)"},
        {"signmessagewithprivkey key msg", true, "signmessagewithprivkey(…)"},
        {R"(importmulti '[{"keys":["k"]}]')", true, "importmulti(…)"},
        {R"x(importdescriptors '[{"desc":"wpkh(k)"}]')x", true, "importdescriptors(…)"},
        // Descriptors may name private keys.
        {"getdescriptorinfo wpkh(" + key + ")", true, "getdescriptorinfo(…)"},
        {"deriveaddresses wpkh(" + key + ")", true, "deriveaddresses(…)"},
        {"generatetodescriptor 1 wpkh(" + key + ")", true, "generatetodescriptor(…)"},
        {"generateblock wpkh(" + key + ") []", true, "generateblock(…)"},
        {"scantxoutset start '[\"wpkh(" + key + ")\"]'", true, "scantxoutset(…)"},
        {"utxoupdatepsbt cHNidP8B '[\"wpkh(" + key + ")\"]'", true, "utxoupdatepsbt(…)"},
        // A line that does not split (an unfinished quote) is masked too.
        {R"(walletpassphrase "hunter2 60)", true, "walletpassphrase(…)"},
        {R"("walletpassphrase" hunter2)", true, "walletpassphrase(…)"},
        {R"(wallet\passphrase hunter2)", true, "walletpassphrase(…)"},
        {"getblockcount", false, "getblockcount"},
        {"help walletpassphrase", false, "help walletpassphrase"},
        // A name the node does not know may be a misspelt secret command, or
        // hold the secret itself: nothing of it is shown.
        {"walletpassphrases x", true, "(…)"},
        {R"(walletpasphrase "hunter2" 600)", true, "(…)"},
        {R"("" hunter2)", true, "(…)"},
        {R"("walletpassphrase hunter2" 60)", true, "(…)"},
        {"importprivkey(" + key + ")", true, "(…)"},
        {"walletpassphrase(hunter2, 600)", true, "(…)"},
        {"walletpassphrasehunter2 600", true, "(…)"},
        {key, true, "(…)"},
        // Its reply holds the key, not its line.
        {"dumpprivkey addr", false, "dumpprivkey addr"},
        // A wallet command that handles keys but is given none.
        {"getbalance", false, "getbalance"},
        {"", false, ""},
        {" \t", false, " \t"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RPCConsole::IsSensitiveCommandLine(node, c.line), c.sensitive) << c.line;
        EXPECT_EQ(RPCConsole::MaskedCommandLine(node, QString::fromStdString(c.line)).toStdString(), c.shown)
            << c.line;
    }
}

// The console keeps no list of its own: the table's property alone decides,
// for a command it has never heard of as for one it has.
TEST(ConsoleCommandLineTest, MasksByTheTablesPropertyAlone)
{
    qt_test::FakeNode node;
    node.rpc_secrets = {{"newsecretcommand", RPCSecrets::ARGUMENTS},
                        {"walletpassphrase", RPCSecrets::NONE},
                        {"dumpprivkey", RPCSecrets::ARGUMENTS}};
    EXPECT_TRUE(RPCConsole::IsSensitiveCommandLine(node, "newsecretcommand x"));
    EXPECT_TRUE(RPCConsole::IsSensitiveCommandLine(node, "dumpprivkey addr"));
    EXPECT_FALSE(RPCConsole::IsSensitiveCommandLine(node, "walletpassphrase hunter2 60"));
    for (const RPCSecrets secrets : {RPCSecrets::NONE, RPCSecrets::HANDLED, RPCSecrets::REPLY}) {
        node.rpc_secrets["newsecretcommand"] = secrets;
        EXPECT_FALSE(RPCConsole::IsSensitiveCommandLine(node, "newsecretcommand x")) << int(secrets);
    }
}

TEST(ConsoleCommandLineTest, WalletUriEncodesTheNameForTheServersDecoder)
{
    // Expected encodings from python3: urllib.parse.quote(name.encode(), safe='-._~').
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", "/wallet/"},
        {"w1", "/wallet/w1"},
        {"my wallet", "/wallet/my%20wallet"},
        {"a+b", "/wallet/a%2Bb"},
        {"100%", "/wallet/100%25"},
        {"a/b", "/wallet/a%2Fb"},
        {"\xc3\xbcn\xc3\xaf", "/wallet/%C3%BCn%C3%AF"},
        {"?&#~._-", "/wallet/%3F%26%23~._-"},
    };
    for (const auto& [name, uri] : cases) {
        EXPECT_EQ(RPCConsole::WalletURI(name), uri) << name;
        // The wallet commands find the wallet by decoding the rest of the URI.
        EXPECT_EQ(urlDecode(uri.substr(std::string("/wallet/").size())), name) << name;
    }
}

//! A fake node whose commands are recorded and answered by a small table.
class FakeConsoleNode : public qt_test::FakeNode
{
public:
    struct Call {
        std::string method;
        std::string params;
        std::string uri;
        std::string thread;
    };

    FakeConsoleNode()
    {
        rpc_secrets = RealCommandSecrets();
        rpc_handler = [this](const std::string& method, const UniValue& params, const std::string& uri) {
            {
                std::lock_guard<std::mutex> lock(calls_mutex);
                calls.push_back({method, params.write(), uri, util::ThreadGetInternalName()});
            }
            if (method == "getblockcount") return UniValue(7);
            if (method == "getbestblockhash") return UniValue("00ff");
            if (method == "getinfo") {
                UniValue obj(UniValue::VOBJ);
                obj.pushKV("a", 1);
                return obj;
            }
            if (method == "echo") return params;
            throw JSONRPCError(RPC_METHOD_NOT_FOUND, "Method not found");
        };
    }

    std::vector<Call> Calls()
    {
        std::lock_guard<std::mutex> lock(calls_mutex);
        return calls;
    }

    std::mutex calls_mutex;
    std::vector<Call> calls;
};

TEST(ConsoleExecuteTest, ResultsErrorsAndConvertedArguments)
{
    FakeConsoleNode node;
    struct Case {
        std::string line;
        bool ok;
        std::string result;
    };
    const std::vector<Case> cases{
        {"getblockcount", true, "7"},
        {"getbestblockhash", true, "00ff"}, // a string is shown bare
        {"getinfo", true, "{\n  \"a\": 1\n}"},
        {"foo", false, "Method not found (code -32601)"},
        {"   ", true, ""},
        {"getblockhash abc", false, "Error: Error parsing JSON: abc"},
        {"getblockhash 'x", false, "Error: Invalid command line: unterminated quote"},
    };
    for (const Case& c : cases) {
        std::string result;
        EXPECT_EQ(RPCConsole::ExecuteCommandLine(node, result, c.line, ""), c.ok) << c.line;
        EXPECT_EQ(result, c.result) << c.line;
    }

    // Position 1 of sendtoaddress is converted, positions 0 and 2 stay text.
    node.calls.clear();
    std::string result;
    EXPECT_FALSE(RPCConsole::ExecuteCommandLine(node, result, "sendtoaddress qrv1abc 0.1 'a b'", "/wallet/w"));
    ASSERT_EQ(node.Calls().size(), 1u);
    EXPECT_EQ(node.Calls()[0].method, "sendtoaddress");
    EXPECT_EQ(node.Calls()[0].params, R"(["qrv1abc",0.1,"a b"])");
    EXPECT_EQ(node.Calls()[0].uri, "/wallet/w");

    // A failing conversion reaches no command.
    node.calls.clear();
    EXPECT_FALSE(RPCConsole::ExecuteCommandLine(node, result, "getblock 00 1,2", ""));
    EXPECT_TRUE(node.Calls().empty());
}

// The lines a user types with JSON in plain double quotes, which the console
// drops from an unquoted word: the argument no longer parses. For a line
// that carries secrets, the error names the argument's place instead of
// repeating it; a misspelt command's line reaches the node, which knows no
// such command, and its reply repeats nothing either.
struct SecretLine {
    std::string line;
    std::string secret;
    std::string result;
};

std::vector<SecretLine> SecretLines()
{
    // A throw-away regtest key.
    const std::string key = "cU7fA1RgwUhxMbDEiTiAXhkFqdDX5sE1fXLarhcabuf9t6vioRTD";
    const std::string hidden = " (not shown: the command carries secrets)";
    return {
        {R"x(scantxoutset start ["wpkh()x" + key + R"x()"])x", key, "Error: Error parsing JSON: argument 2" + hidden},
        {R"x(signrawtransactionwithkey 00 [")x" + key + R"x("])x", key, "Error: Error parsing JSON: argument 2" + hidden},
        {R"x(importmulti [{"desc":"wpkh()x" + key + R"x()","timestamp":"now"}])x", key,
         "Error: Error parsing JSON: argument 1" + hidden},
        {R"x(importdescriptors [{"desc":"wpkh()x" + key + R"x()","timestamp":"now"}])x", key,
         "Error: Error parsing JSON: argument 1" + hidden},
        // A passphrase typed without quotes: its second word is read as the
        // timeout.
        {"walletpassphrase correct horsebattery 600", "horsebattery",
         "Error: Error parsing JSON: argument 2" + hidden},
        {R"x(walletpasphrase "correct-horse-battery" 600)x", "correct-horse-battery", "Method not found (code -32601)"},
        // A secret glued to its command, or pasted alone, makes a word the
        // node does not know.
        {"importprivkey(" + key + ")", key, "Method not found (code -32601)"},
        {"walletpassphrase(correct-horse-battery, 600)", "correct-horse-battery", "Method not found (code -32601)"},
        {"walletpassphrasecorrect-horse-battery 600", "correct-horse-battery", "Method not found (code -32601)"},
        {key, key, "Method not found (code -32601)"},
    };
}

TEST(ConsoleExecuteTest, TheReplyToASecretLineRepeatsNoArgument)
{
    FakeConsoleNode node;
    for (const SecretLine& c : SecretLines()) {
        std::string result;
        EXPECT_FALSE(RPCConsole::ExecuteCommandLine(node, result, c.line, "")) << c.line;
        EXPECT_EQ(result, c.result) << c.line;
    }
    // A line without secrets keeps the argument in its error: it helps.
    std::string result;
    EXPECT_FALSE(RPCConsole::ExecuteCommandLine(node, result, R"(getblockhash ["x"])", ""));
    EXPECT_EQ(result, "Error: Error parsing JSON: [x]");
}

//! The console window on a fake node, with its node model.
class ConsoleWindowTest : public qt_test::NodeWindowTestBase
{
protected:
    void SetUp() override
    {
        NodeWindowTestBase::SetUp();
        model = std::make_unique<ClientModel>(node, nullptr);
        console = std::make_unique<RPCConsole>(node, nullptr, nullptr);
        console->setClientModel(model.get(), 5, 1600000000, 0.5);
        line = console->findChild<QLineEdit*>(QStringLiteral("lineEdit"));
        output = console->findChild<QPlainTextEdit*>(QStringLiteral("messagesWidget"));
        ASSERT_TRUE(line && output);
    }
    void TearDown() override
    {
        console->setClientModel(nullptr);
        console.reset();
        model.reset();
        NodeWindowTestBase::TearDown();
    }

    //! Types a line and waits for its reply.
    void Run(const QString& text)
    {
        QSignalSpy replies(console.get(), &RPCConsole::replyShown);
        line->setText(text);
        QTest::keyClick(line, Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return replies.count() > 0; }, CONSOLE_WAIT_MS)) << text.toStdString();
    }

    FakeConsoleNode node;
    std::unique_ptr<ClientModel> model;
    std::unique_ptr<RPCConsole> console;
    QLineEdit* line{nullptr};
    QPlainTextEdit* output{nullptr};
};

TEST_F(ConsoleWindowTest, RunsCommandsOnItsThreadAndKeepsHistory)
{
    Run(QStringLiteral("getblockcount"));
    EXPECT_TRUE(output->toPlainText().endsWith(QStringLiteral("> getblockcount\n7")))
        << output->toPlainText().toStdString();
    Run(QStringLiteral("getblockhash 1"));
    EXPECT_TRUE(output->toPlainText().endsWith(QStringLiteral("Method not found (code -32601)")));

    const auto calls = node.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].thread, "qt-rpcconsole");
    EXPECT_EQ(calls[0].uri, "");
    EXPECT_EQ(console->history(), (QStringList{QStringLiteral("getblockcount"), QStringLiteral("getblockhash 1")}));

    // Up and down browse the history and come back to the draft.
    line->setText(QStringLiteral("draft"));
    QTest::keyClick(line, Qt::Key_Up);
    EXPECT_EQ(line->text(), QStringLiteral("getblockhash 1"));
    QTest::keyClick(line, Qt::Key_Up);
    QTest::keyClick(line, Qt::Key_Up);
    EXPECT_EQ(line->text(), QStringLiteral("getblockcount"));
    QTest::keyClick(line, Qt::Key_Down);
    QTest::keyClick(line, Qt::Key_Down);
    EXPECT_EQ(line->text(), QStringLiteral("draft"));
}

TEST_F(ConsoleWindowTest, SecretsAreMaskedAndNotKept)
{
    // A passphrase, and a private key in a descriptor (a throw-away regtest key).
    const struct {
        QString line;
        QString secret;
        QString echo;
        std::string params;
    } cases[] = {
        {QStringLiteral("walletpassphrase hunter2 60"), QStringLiteral("hunter2"),
         QStringLiteral("> walletpassphrase(…)"), R"(["hunter2",60])"},
        {QStringLiteral("getdescriptorinfo wpkh(cU7fA1RgwUhxMbDEiTiAXhkFqdDX5sE1fXLarhcabuf9t6vioRTD)"),
         QStringLiteral("cU7fA1RgwUhx"), QStringLiteral("> getdescriptorinfo(…)"),
         R"x(["wpkh(cU7fA1RgwUhxMbDEiTiAXhkFqdDX5sE1fXLarhcabuf9t6vioRTD)"])x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        const size_t calls = node.Calls().size();
        Run(c.line);
        EXPECT_FALSE(output->toPlainText().contains(c.secret));
        EXPECT_TRUE(output->toPlainText().contains(c.echo));
        EXPECT_TRUE(console->history().isEmpty());
        EXPECT_TRUE(line->text().isEmpty());
        // Nor does it come back by undoing the input's clearing.
        line->setFocus();
        QTest::keyClick(line, Qt::Key_Z, Qt::ControlModifier);
        line->undo();
        EXPECT_TRUE(line->text().isEmpty()) << line->text().toStdString();
        // The command itself still ran with its arguments.
        ASSERT_EQ(node.Calls().size(), calls + 1);
        EXPECT_EQ(node.Calls().back().params, c.params);
    }
}

TEST_F(ConsoleWindowTest, SecretLinesLeaveNoArgumentInTheOutputOrHistory)
{
    Run(QStringLiteral("getblockcount"));
    for (const SecretLine& c : SecretLines()) {
        SCOPED_TRACE(c.line);
        Run(QString::fromStdString(c.line));
        const QString text = output->toPlainText();
        EXPECT_FALSE(text.contains(QString::fromStdString(c.secret))) << text.toStdString();
        EXPECT_TRUE(text.endsWith(QString::fromStdString(c.result))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("> ") + RPCConsole::MaskedCommandLine(node, QString::fromStdString(c.line))));
        EXPECT_EQ(console->history(), QStringList{QStringLiteral("getblockcount")});
    }
}

// While a line is typed, it is shown as long as its word is the beginning
// of a command's name, or a command that takes no secret: the name stays
// readable while it is typed. Any other word may be, or hold, a secret (a
// key pasted alone, or glued to its command), and so may what follows a
// word the node does not know: the line is masked from the first character
// that makes it so.
TEST_F(ConsoleWindowTest, ALineIsMaskedWhileTypedOnceItMayHoldASecret)
{
    const std::string key = "cU7fA1RgwUhxMbDEiTiAXhkFqdDX5sE1fXLarhcabuf9t6vioRTD";
    const struct {
        std::string line;
        size_t shown; // characters typed before the line is masked
    } cases[] = {
        {"getblockcount 1", std::string::npos},
        {"help walletpassphrase", std::string::npos},
        {"walletpassphrase hunter2 60", 15},
        {"walletpassphrase(hunter2, 600)", 15},
        {"walletpassphrasehunter2 600", 15},
        {"importprivkey(" + key + ")", 12},
        {key, 1},
        {"getblockcount" + key, 13},
        // A misspelt command: masked once no name begins so, or an argument
        // begins.
        {"walletpasphrase x", 9},
        {"getblokc", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        line->clear();
        line->setFocus();
        for (size_t typed = 1; typed <= c.line.size(); ++typed) {
            QTest::keyClicks(line, QString::fromStdString(c.line.substr(typed - 1, 1)));
            ASSERT_EQ(line->echoMode(), typed <= c.shown ? QLineEdit::Normal : QLineEdit::Password) << typed;
        }
        // Pasted whole, the same.
        line->clear();
        line->insert(QString::fromStdString(c.line));
        EXPECT_EQ(line->echoMode(), c.shown == std::string::npos ? QLineEdit::Normal : QLineEdit::Password);
    }
    line->clear();
}

// A line whose command carries a secret is typed masked (the input's display
// would otherwise copy it at every key into a buffer freed unwiped), and the
// input keeps the line in one buffer while it is typed: none left behind as
// it grows. A draft with a secret survives browsing the history and still
// runs as typed.
TEST_F(ConsoleWindowTest, ASecretLineIsTypedMaskedInOneBuffer)
{
    Run(QStringLiteral("getblockcount"));
    line->setFocus();
    const QString command = QStringLiteral("walletpassphrase");
    const QString secret = QStringLiteral(" \"correct horse battery staple, the whole of it\" 60");
    const QString typed = command + secret;
    QTest::keyClicks(line, typed.left(1));
    const QChar* const buffer = line->text().constData();
    for (int i = 1; i < typed.size(); ++i) {
        QTest::keyClicks(line, typed.mid(i, 1));
        ASSERT_EQ(line->text().constData(), buffer) << "the line moved at " << i + 1;
        // Masked from the last letter of the command on.
        ASSERT_EQ(line->echoMode(), i + 1 < command.size() ? QLineEdit::Normal : QLineEdit::Password) << i + 1;
    }
    EXPECT_EQ(line->text(), typed);

    // Up shows the last command, plainly; Down brings the draft back, masked.
    QTest::keyClick(line, Qt::Key_Up);
    EXPECT_EQ(line->text(), QStringLiteral("getblockcount"));
    EXPECT_EQ(line->echoMode(), QLineEdit::Normal);
    QTest::keyClick(line, Qt::Key_Down);
    EXPECT_EQ(line->text(), typed);
    EXPECT_EQ(line->echoMode(), QLineEdit::Password);

    QSignalSpy replies(console.get(), &RPCConsole::replyShown);
    QTest::keyClick(line, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return replies.count() > 0; }, CONSOLE_WAIT_MS));
    EXPECT_TRUE(line->text().isEmpty());
    EXPECT_EQ(line->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(console->history(), QStringList{QStringLiteral("getblockcount")});
    ASSERT_EQ(node.Calls().size(), 2u);
    EXPECT_EQ(node.Calls()[1].params, R"(["correct horse battery staple, the whole of it",60])");
    EXPECT_TRUE(output->toPlainText().contains(QStringLiteral("> walletpassphrase(…)")));
    EXPECT_FALSE(output->toPlainText().contains(QStringLiteral("horse")));
}

// A typed line may hold a passphrase, its answer a key: while the console's
// thread runs a line, every block it frees is wiped, those of the command
// and the console's own copies (the line, its words and arguments, the
// answer) alike.
TEST_F(ConsoleWindowTest, WhatALineFreesIsWiped)
{
    if (!QRV_WIPES_FREED_BLOCKS) GTEST_SKIP() << "this build keeps its sanitizer's operator delete: nothing wipes";
    // Read on the console's thread: during the first command, when it
    // returns, and when the second command starts.
    std::atomic<unsigned long long> wiped_in_command{0};
    std::atomic<unsigned long long> when_it_returned{0};
    std::atomic<unsigned long long> when_the_next_started{0};
    {
        std::lock_guard<std::mutex> lock(node.mutex);
        node.rpc_handler = [&](const std::string& method, const UniValue& params, const std::string&) {
            if (method != "first") {
                when_the_next_started = WipeFreedBlocks::TEST_WipedBlocks();
                return UniValue{};
            }
            const unsigned long long before = WipeFreedBlocks::TEST_WipedBlocks();
            {
                std::string copy = params[0].get_str();
                __asm__ __volatile__("" : : "r"(copy.data()) : "memory");
            }
            wiped_in_command = WipeFreedBlocks::TEST_WipedBlocks() - before;
            when_it_returned = WipeFreedBlocks::TEST_WipedBlocks();
            return params[0];
        };
    }
    Run(QStringLiteral("first cVt4o7BGAig1UXywgGSmARhxMdzP5qvQsxKkSsc1XEkw3tDTQFpy"));
    Run(QStringLiteral("second"));
    EXPECT_EQ(wiped_in_command, 1u);
    // What the console freed of the first line after its command returned.
    EXPECT_GT(when_the_next_started, when_it_returned);
}

TEST_F(ConsoleWindowTest, TabsTitlesAndShortcuts)
{
    auto* tabs = console->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    ASSERT_TRUE(tabs);
    const std::vector<std::pair<QString, QKeySequence>> expected{
        {QStringLiteral("&Information"), QKeySequence(QStringLiteral("Ctrl+I"))},
        {QStringLiteral("&Console"), QKeySequence(QStringLiteral("Ctrl+T"))},
        {QStringLiteral("&Network Traffic"), QKeySequence(QStringLiteral("Ctrl+N"))},
        {QStringLiteral("&Peers"), QKeySequence(QStringLiteral("Ctrl+P"))},
    };
    ASSERT_EQ(console->tabs().size(), expected.size());
    for (RPCConsole::TabTypes tab : console->tabs()) {
        EXPECT_EQ(console->tabTitle(tab), expected[tab].first);
        EXPECT_EQ(console->tabShortcut(tab), expected[tab].second);
        console->setTabFocus(tab);
        EXPECT_EQ(tabs->currentIndex(), int(tab));
        EXPECT_EQ(tabs->tabText(tabs->currentIndex()), expected[tab].first);
    }
}

TEST_F(ConsoleWindowTest, InformationFollowsTheNodeModel)
{
    auto text = [&](const char* name) { return console->findChild<QLabel*>(QString::fromLatin1(name))->text(); };
    EXPECT_EQ(text("numberOfBlocks"), QStringLiteral("5")); // the tip at the end of start-up
    EXPECT_EQ(text("networkName"), QStringLiteral("regtest"));

    // A tip raised on a node thread, the poll's memory pool, the network
    // switch: all reach the tab through the node model.
    std::thread([&] {
        node.block_tip.Raise(SynchronizationState::POST_INIT, interfaces::BlockTip{8, 1600000600, uint256()}, 1.0);
    }).join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return text("numberOfBlocks") == QStringLiteral("8"); }, CONSOLE_WAIT_MS));
    node.mempool_size = 3;
    EXPECT_TRUE(QTest::qWaitFor([&] { return text("mempoolNumberTxs") == QStringLiteral("3"); }, CONSOLE_WAIT_MS));
    node.connections_in = 1;
    node.connections_out = 2;
    node.setNetworkActive(false);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return text("numberOfConnections") == QStringLiteral("3 (In: 1 / Out: 2) (Network activity disabled)"); },
        CONSOLE_WAIT_MS))
        << text("numberOfConnections").toStdString();
}

TEST_F(ConsoleWindowTest, TimerFactoryFollowsTheNodeModel)
{
    ASSERT_NE(node.timer_interface, nullptr);
    EXPECT_STREQ(node.timer_interface->Name(), "Qt");
    console->setClientModel(nullptr);
    EXPECT_EQ(node.timer_interface, nullptr);
    console->setClientModel(model.get());
    EXPECT_NE(node.timer_interface, nullptr);
}

// ---------------------------------------------------------------------------
// Timers: made and destroyed on other threads, run on the window's.

class ConsoleTimerTest : public ::testing::Test
{
protected:
    //! Runs `fn` on a thread of its own and waits for it.
    static void OnOtherThread(const std::function<void()>& fn)
    {
        std::thread thread(fn);
        thread.join();
    }
};

TEST_F(ConsoleTimerTest, RelockRunsOnTheWindowThread)
{
    QtRPCTimerInterface factory;
    std::atomic<QThread*> ran_on{nullptr};
    std::unique_ptr<RPCTimerBase> timer;
    std::function<void()> relock = [&] { ran_on = QThread::currentThread(); };
    // As the RPC thread of "walletpassphrase" does: made there, never
    // waiting for the window's thread.
    OnOtherThread([&] { timer.reset(factory.NewTimer(relock, 20)); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran_on.load() != nullptr; }, CONSOLE_WAIT_MS));
    EXPECT_EQ(ran_on.load(), QApplication::instance()->thread());
    // A fired timer is destroyed later (by the next relock) without harm.
    OnOtherThread([&] { timer.reset(); });
    QTest::qWait(10);
}

TEST_F(ConsoleTimerTest, RelockThroughTheRpcServerReplacesTheOlderTimer)
{
    QtRPCTimerInterface factory;
    RPCSetTimerInterfaceIfUnset(&factory);
    std::atomic<int> first{0}, second{0};
    OnOtherThread([&] {
        RPCRunLater("lockwallet(console-test)", [&] { ++first; }, 1);
        // A second passphrase call replaces the first relock on another
        // thread, before the first one's start has even run.
        RPCRunLater("lockwallet(console-test)", [&] { ++second; }, 0);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.load() == 1; }, CONSOLE_WAIT_MS));
    QTest::qWait(1300);
    EXPECT_EQ(first.load(), 0);
    EXPECT_EQ(second.load(), 1);
    RPCUnsetTimerInterface(&factory);
}

TEST_F(ConsoleTimerTest, DestroyedTimerNeverFires)
{
    QtRPCTimerInterface factory;
    std::atomic<int> fired{0};
    std::function<void()> fn = [&] { ++fired; };
    std::unique_ptr<RPCTimerBase> started, queued;
    started.reset(factory.NewTimer(fn, 100));
    QTest::qWait(10); // its start has run: a QTimer is pending
    OnOtherThread([&] {
        queued.reset(factory.NewTimer(fn, 0));
        queued.reset(); // its start is still queued
        started.reset();
    });
    QTest::qWait(300);
    EXPECT_EQ(fired.load(), 0);
}

TEST_F(ConsoleTimerTest, TimersOutlivingTheFactoryDoNothing)
{
    std::atomic<int> fired{0};
    std::function<void()> fn = [&] { ++fired; };
    std::unique_ptr<RPCTimerBase> pending, late;
    {
        QtRPCTimerInterface factory;
        // Long enough never to fire during the short waits, even on a busy
        // machine: what is tested is that the factory takes it along.
        pending.reset(factory.NewTimer(fn, 5000));
        QTest::qWait(1); // its start runs: a QTimer is pending
        late.reset(factory.NewTimer(fn, 0));
    }
    // The RPC server drops its timers at shutdown, after the window went.
    QTest::qWait(50);
    OnOtherThread([&] {
        pending.reset();
        late.reset();
    });
    QTest::qWait(10);
    EXPECT_EQ(fired.load(), 0);
}

} // namespace
