// The console's command lines on a node's real command table: bare strings
// and numbers, indented objects, the dispatcher's and the commands' errors;
// a ban set from the console reaching the window's ban table.

#include <qt/rpcconsole.h>

#include <banman.h>
#include <chainparams.h>
#include <interfaces/node.h>
#include <node/ui_interface.h>
#include <qt/clientmodel.h>
#include <rpc/net.h>
#include <rpc/server.h>
#include <test/rpc_chain/rpc_chain_test_util.h>
#include <test/util/chain_fixture.h>
#include <test/util/timeout.h>

#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

class ConsoleOnNodeTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_fixture = new test::ChainFixture();
        s_rpc = new rpc_chain_test::RpcNode(*s_fixture);
        RegisterNetRPCCommands(tableRPC);
        s_rpc->Context().banman =
            std::make_unique<BanMan>(s_fixture->DataDir() / "banlist.dat", &uiInterface, /*default_ban_time=*/86400);
        s_node = interfaces::MakeNode(&s_rpc->Context()).release();
        s_fixture->MineBlocks(3);
    }
    static void TearDownTestSuite()
    {
        delete s_node;
        s_rpc->Context().banman.reset();
        delete s_rpc;
        delete s_fixture;
    }

    static std::string Run(const std::string& line, bool expect_ok)
    {
        std::string result;
        EXPECT_EQ(RPCConsole::ExecuteCommandLine(*s_node, result, line, ""), expect_ok) << line << ": " << result;
        return result;
    }

    static test::ChainFixture* s_fixture;
    static rpc_chain_test::RpcNode* s_rpc;
    static interfaces::Node* s_node;
};

test::ChainFixture* ConsoleOnNodeTest::s_fixture = nullptr;
rpc_chain_test::RpcNode* ConsoleOnNodeTest::s_rpc = nullptr;
interfaces::Node* ConsoleOnNodeTest::s_node = nullptr;

TEST_F(ConsoleOnNodeTest, RepliesAndErrors)
{
    EXPECT_EQ(Run("getblockcount", true), "3");
    // A string reply is shown without quotes; the height is converted to a
    // number before the command sees it.
    const std::string genesis = Params().GenesisBlock().GetHash().GetHex();
    EXPECT_EQ(Run("getblockhash 0", true), genesis);
    const std::string header = Run("getblockheader " + genesis, true);
    EXPECT_EQ(header.rfind("{\n  \"hash\": \"" + genesis + "\",\n", 0), 0u) << header;

    EXPECT_EQ(Run("foo", false), "Method not found (code -32601)");
    EXPECT_EQ(Run("getblockhash 99", false), "Block height out of range (code -8)");
    EXPECT_EQ(Run("getblockhash abc", false), "Error: Error parsing JSON: abc");
}

// The console asks the node's own table what a command's calls carry.
TEST_F(ConsoleOnNodeTest, SecretsAreTheTablesProperty)
{
    EXPECT_EQ(s_node->rpcSecrets("scantxoutset"), RPCSecrets::ARGUMENTS);
    EXPECT_EQ(s_node->rpcSecrets("getblockcount"), RPCSecrets::NONE);
    EXPECT_EQ(s_node->rpcSecrets("nosuchcommand"), std::nullopt);
    EXPECT_TRUE(RPCConsole::IsSensitiveCommandLine(*s_node, R"x(scantxoutset start '["wpkh(k)"]')x"));
    EXPECT_TRUE(RPCConsole::IsSensitiveCommandLine(*s_node, "nosuchcommand x"));
    EXPECT_FALSE(RPCConsole::IsSensitiveCommandLine(*s_node, "getblockcount"));
    // The node's own conversion table: the argument that does not parse is
    // named, not repeated.
    std::string result;
    EXPECT_FALSE(RPCConsole::ExecuteCommandLine(*s_node, result, R"x(scantxoutset start ["wpkh(secretkey)"])x", ""));
    EXPECT_EQ(result, "Error: Error parsing JSON: argument 2 (not shown: the command carries secrets)");
}

TEST_F(ConsoleOnNodeTest, SetbanAddsARowToTheBanTable)
{
    ClientModel model(*s_node, nullptr);
    RPCConsole console(*s_node, nullptr, nullptr);
    console.setClientModel(&model);
    auto* bans = console.findChild<QTableView*>(QStringLiteral("banlistWidget"));
    ASSERT_TRUE(bans);
    EXPECT_EQ(bans->model()->rowCount(), 0);

    EXPECT_EQ(Run("setban 10.1.2.3 add 3600", true), "null");
    ASSERT_TRUE(QTest::qWaitFor([&] { return bans->model()->rowCount() == 1; }, test::ScaledMillis(10000)));
    EXPECT_EQ(bans->model()->index(0, 0).data().toString(), QStringLiteral("10.1.2.3/32"));
    EXPECT_EQ(Run("setban 10.1.2.3 add", false),
              "Error: IP/Subnet already banned (code -23)");

    EXPECT_EQ(Run("setban 10.1.2.3 remove", true), "null");
    ASSERT_TRUE(QTest::qWaitFor([&] { return bans->model()->rowCount() == 0; }, test::ScaledMillis(10000)));
    console.setClientModel(nullptr);
}

} // namespace
