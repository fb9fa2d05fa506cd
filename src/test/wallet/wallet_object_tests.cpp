// The wallet object and the registry of loaded wallets, and the routing of
// key managers, on the wallet fixture.

#include <test/wallet/wallet_fixture.h>

#include <gtest/gtest.h>

namespace wallet_test {
namespace {

TEST_P(WalletTest, FixtureWalletHasKeysAndTheTip)
{
    LOCK(wallet().cs_wallet);
    EXPECT_TRUE(wallet().IsLegacy());
    EXPECT_TRUE(wallet().IsHDEnabled());
    EXPECT_TRUE(wallet().CanGetAddresses());
    ASSERT_NE(wallet().GetLegacyScriptPubKeyMan(), nullptr);
    EXPECT_TRUE(wallet().GetLegacyScriptPubKeyMan()->GetZODEKeychain());
    EXPECT_EQ(wallet().GetLastBlockHeight(), fixture().Node().Height());
}

TEST_P(WalletTest, FixtureMinesToTheWallet)
{
    const int height = fixture().Node().Height();
    const CScript script = GetScriptForDestination(fixture().NewDestination());
    const auto block = fixture().MineTo(script);
    EXPECT_EQ(fixture().Node().Height(), height + 1);
    EXPECT_EQ(block->vtx[0]->vout[0].scriptPubKey, script);
    LOCK(wallet().cs_wallet);
    EXPECT_EQ(wallet().GetLegacyScriptPubKeyMan()->IsMine(DestinationAddr(script)), ISMINE_SPENDABLE);
}

} // namespace
} // namespace wallet_test
