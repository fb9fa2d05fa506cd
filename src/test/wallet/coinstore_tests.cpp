// The stored form of extension-block coins: an encrypted wallet's file holds
// no coin spend key, and the keychain recomputes every key left out once the
// wallet unlocks.
#include <chainparams.h>
#include <mw/models/crypto/PublicKey.h>
#include <mw/models/tx/Output.h>
#include <mw/models/wallet/Coin.h>
#include <mw/wallet/Keychain.h>
#include <streams.h>
#include <test/mw/fake_keystore.h>
#include <test/wallet/wallet_test_storage.h>
#include <util/strencodings.h>
#include <wallet/coinstore.h>
#include <wallet/walletdb.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using wallet_test::Backends;
using wallet_test::TestWalletStorage;

class CoinStoreTest : public ::testing::Test
{
protected:
    CoinStoreTest() : keychain(store, SecretKey::Random(), SecretKey::Random())
    {
        SelectParams(CBaseChainParams::REGTEST);
        for (uint32_t index : {mw::CHANGE_INDEX, mw::PEGIN_INDEX, uint32_t{2}}) {
            store.AddIndexed(keychain.GetStealthAddress(index), index);
        }
        store.AddCustom(custom);
    }

    // The wallet's coins: one at each kind of address, rewound while
    // unlocked, so each carries its spend key.
    std::vector<mw::Coin> Coins() const
    {
        const PublicKey custom_pub = PublicKey::From(custom);
        const StealthAddress custom_address(custom_pub.Mul(keychain.GetScanSecret()), custom_pub);
        std::vector<mw::Coin> coins;
        for (const StealthAddress& to : {keychain.GetStealthAddress(mw::CHANGE_INDEX), keychain.GetStealthAddress(mw::PEGIN_INDEX),
                                         keychain.GetStealthAddress(2), custom_address}) {
            const Output output = Output::Create(nullptr, SecretKey::Random(), to, 1000 + coins.size());
            mw::Coin coin;
            EXPECT_TRUE(keychain.RewindOutput(output, coin));
            EXPECT_TRUE(coin.HasSpendKey());
            EXPECT_EQ(PublicKey::From(*coin.spend_key), output.Ko());
            coins.push_back(coin);
        }
        return coins;
    }

    const SecretKey custom = SecretKey::Random();
    mw_test::FakeKeyStore store;
    mw::Keychain keychain;
};

std::string Hex(const mw::Coin& coin)
{
    CDataStream s(SER_DISK, CLIENT_VERSION);
    s << coin;
    return HexStr(MakeUCharSpan(s));
}

TEST_F(CoinStoreTest, OnlyTheSpendKeyIsLeftOutUnderEncryption)
{
    for (const mw::Coin& coin : Coins()) {
        SCOPED_TRACE(coin.address_index);
        EXPECT_EQ(Hex(StoredCoin(coin, false)), Hex(coin));

        const mw::Coin stored = StoredCoin(coin, true);
        EXPECT_FALSE(stored.HasSpendKey());
        mw::Coin expected = coin;
        expected.spend_key.reset();
        EXPECT_EQ(Hex(stored), Hex(expected));
        // The caller's coin keeps its key for use while unlocked.
        EXPECT_TRUE(coin.HasSpendKey());

        // A coin without a key is stored as it is either way.
        EXPECT_EQ(Hex(StoredCoin(expected, true)), Hex(expected));
        EXPECT_EQ(Hex(StoredCoin(expected, false)), Hex(expected));
    }
}

// Through the record writer on each back end: with master keys the file holds
// no byte sequence of any coin's spend key, and every coin read back gets its
// key again from the keychain; without them the key is stored.
TEST_F(CoinStoreTest, EncryptedWalletFileHoldsNoSpendKeyAndNothingIsLost)
{
    const std::vector<mw::Coin> coins = Coins();
    for (const auto& [name, format] : Backends()) {
        for (bool encrypted : {false, true}) {
            SCOPED_TRACE(std::string(name) + (encrypted ? " encrypted" : " plain"));
            TestWalletStorage storage(format);
            if (encrypted) storage.SetEncrypted(CKeyingMaterial(32, 9));
            {
                WalletBatch batch(storage.GetDatabase());
                for (const mw::Coin& coin : coins) {
                    ASSERT_TRUE(batch.WriteZODECoin(StoredCoin(coin, storage.HasEncryptionKeys())));
                }
            }
            storage.Reopen();

            std::string file_records;
            for (const auto& record : storage.Records()) file_records += record.value_hex + "|";
            for (const mw::Coin& coin : coins) {
                EXPECT_EQ(file_records.find(coin.spend_key->ToHex()) != std::string::npos, !encrypted);
            }

            WalletBatch batch(storage.GetDatabase());
            for (const mw::Coin& coin : coins) {
                mw::Coin read;
                ASSERT_TRUE(batch.GetBatch().Read(std::make_pair(std::string("zode_coin"), coin.output_id), read));
                EXPECT_EQ(read.HasSpendKey(), !encrypted);
                mw::Coin without_key = coin;
                without_key.spend_key.reset();
                mw::Coin read_without_key = read;
                read_without_key.spend_key.reset();
                EXPECT_EQ(Hex(read_without_key), Hex(without_key));
                const boost::optional<SecretKey> key = keychain.CalculateOutputKey(read);
                ASSERT_TRUE(key.has_value());
                EXPECT_EQ(key->ToHex(), coin.spend_key->ToHex());
            }
        }
    }
}

} // namespace
