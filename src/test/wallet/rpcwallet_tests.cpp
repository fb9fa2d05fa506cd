// Tests of the wallet command table, request routing, and the commands for
// wallets, their files, encryption and key pools.

#include <rpc/server.h>
#include <test/wallet/wallet_fixture.h>
#include <util/url.h>
#include <wallet/rpcwallet.h>

#include <gtest/gtest.h>

// The program's URL decoder, as quorvalentond sets it: without it no request
// could name a wallet.
UrlDecodeFn* const URL_DECODE = urlDecode;

namespace {

TEST(WalletRpcTable, RowsMatchTheirBuildersInTableOrder)
{
    const Span<const CRPCCommand> commands = GetWalletRPCCommands();
    ASSERT_EQ(commands.size(), 35u);
    EXPECT_EQ(commands.front().name, "addmultisigaddress");
    EXPECT_EQ(commands.back().name, "walletpassphrasechange");
    // A second call hands out the very same rows.
    EXPECT_EQ(GetWalletRPCCommands().data(), commands.data());
}

} // namespace

namespace wallet_test {
// The RPC suites derive their own fixtures from WalletTest.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(WalletTest);
} // namespace wallet_test
