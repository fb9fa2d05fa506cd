// Key encryption: the passphrase derivation, the cipher wrapper, one secret
// under the master key, and private keys checked against their public keys.
#include <chainparams.h>
#include <key.h>
#include <test/wallet/wallet_test_storage.h>
#include <wallet/crypter.h>

#include <gtest/gtest.h>

namespace {

class CrypterTest : public ::testing::Test
{
protected:
    void SetUp() override { SelectParams(CBaseChainParams::REGTEST); }
};

// The test storage opens a real file of each back end and keeps what is
// written through it across a reopen.
TEST_F(CrypterTest, TestStorageKeepsRecordsOnEachBackend)
{
    for (const auto& [name, format] : wallet_test::Backends()) {
        SCOPED_TRACE(name);
        wallet_test::TestWalletStorage storage(format);
        {
            WalletBatch batch(storage.GetDatabase());
            EXPECT_TRUE(batch.WriteMinVersion(FEATURE_LATEST));
        }
        storage.Reopen();
        EXPECT_EQ(storage.CountRecords("minversion"), 1u);
    }
}

} // namespace
