// What the node's own commands say their calls carry: exactly those that
// take private keys, in the keys to sign with, in descriptors or in a message
// to sign, name secrets in their arguments, and so run inside the wipe of
// freed memory (and are masked by a console); the others carry none.

#include <test/rpc_misc/rpc_misc_test_util.h>

#include <chainparams.h>
#include <rpc/blockchain.h>
#include <rpc/mining.h>
#include <rpc/misc.h>
#include <rpc/net.h>
#include <rpc/rawtransaction.h>
#include <rpc/server.h>
#include <support/wipefreed.h>
#include <zmq/zmqrpc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

using rpc_misc_test::Call;
using rpc_misc_test::NoNode;

namespace {

TEST(NodeCommandSecrets, OnlyCommandsThatTakePrivateKeysCarrySecrets)
{
    CRPCTable table;
    RegisterBlockchainRPCCommands(table);
    RegisterMiningRPCCommands(table);
    RegisterMiscRPCCommands(table);
    RegisterNetRPCCommands(table);
    RegisterRawTransactionRPCCommands(table);
    RegisterZMQRPCCommands(table);
    const std::set<std::string> expected{"deriveaddresses",        "generateblock",
                                         "generatetodescriptor",   "getdescriptorinfo",
                                         "scantxoutset",           "signmessagewithprivkey",
                                         "signrawtransactionwithkey", "utxoupdatepsbt"};
    const std::vector<std::string> names = table.listCommands();
    ASSERT_GT(names.size(), 50u);
    for (const std::string& name : names) {
        const bool secret = expected.count(name) > 0;
        EXPECT_EQ(table.Secrets(name), secret ? RPCSecrets::ARGUMENTS : RPCSecrets::NONE) << name;
        EXPECT_EQ(table.CarriesSecrets(name), secret) << name;
    }
    // Every listed name is a command the node has.
    for (const std::string& name : expected) {
        EXPECT_TRUE(std::count(names.begin(), names.end(), name)) << name;
    }
}

// What a call of each kind frees on its thread is wiped, or not.
TEST(NodeCommandSecrets, ACallThatCarriesSecretsWipesWhatItFrees)
{
    if (!QRV_WIPES_FREED_BLOCKS) GTEST_SKIP() << "this build keeps its sanitizer's operator delete: nothing wipes";
    // The descriptor's key is read with the regression-test network's
    // prefixes, whichever case ran before in this process.
    SelectParams(CBaseChainParams::REGTEST);
    const auto wiped_by = [](const std::string& method, const std::string& params) {
        const unsigned long long before = WipeFreedBlocks::TEST_WipedBlocks();
        EXPECT_FALSE(Call(NoNode(), method, params).ok()) << method;
        return WipeFreedBlocks::TEST_WipedBlocks() - before;
    };
    EXPECT_GT(wiped_by("signmessagewithprivkey", R"(["not a key", "m"])"), 0u);
    // A descriptor with a private key (a throw-away regtest key); the call
    // fails for want of a memory pool after the descriptor was read.
    EXPECT_GT(wiped_by("generateblock", R"x(["wpkh(cU7fA1RgwUhxMbDEiTiAXhkFqdDX5sE1fXLarhcabuf9t6vioRTD)", []])x"), 0u);
    EXPECT_EQ(wiped_by("createmultisig", R"([1, ["not a key"]])"), 0u);
}

}  // namespace
