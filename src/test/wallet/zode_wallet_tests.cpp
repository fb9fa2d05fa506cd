// The wallet's extension-block coins (ZODE::Wallet): recognition of its
// outputs through the wallet's own keychain, the coin map and its "zode_coin"
// records, stealth addresses by index, spend-key completion after an unlock,
// spend keys kept out of the file of an encrypted wallet, the repair of
// missing coins at load, and the "zode_info" hex form of WalletTxInfo.

#include <chainparams.h>
#include <chainparamsbase.h>
#include <mw/models/crypto/BlindingFactor.h>
#include <mw/models/crypto/PublicKey.h>
#include <mw/models/crypto/SecretKey.h>
#include <mw/models/tx/Output.h>
#include <mw/models/tx/Transaction.h>
#include <mw/models/wallet/Coin.h>
#include <mw/models/wallet/Recipient.h>
#include <mw/models/wallet/StealthAddress.h>
#include <mw/wallet/Keychain.h>
#include <mw/wallet/TxBuilder.h>
#include <primitives/transaction.h>
#include <support/allocators/secure.h>
#include <sync.h>
#include <test/log_capture.h>
#include <test/util/timeout.h>
#include <test/wallet/wallet_fixture.h>
#include <test/wallet/wallet_test_storage.h>
#include <uint256.h>
#include <util/strencodings.h>
#include <wallet/transaction.h>
#include <wallet/txassembler.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>
#include <wallet/walletutil.h>
#include <zode/zode_wallet.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/optional.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <future>
#include <ios>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// --- the "zode_info" hex form ----------------------------------------------
// The expected texts were computed with python3 from the byte layout (flag,
// then the coin record or the 32-byte id), not with the code under test:
//   python3 -c "print('00' + bytes(range(32)).hex())"
// and, for the coin, the layout written out byte by byte with the standard
// VARINT encoding (5 -> 05, 1000 -> 8668).
constexpr const char* SPENT_HEX = "00000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
constexpr const char* RECEIVED_HEX =
    "01020500011111111111111111111111111111111111111111111111111111111111111111866822222222222222222222222222"
    "222222222222222222222222222222222222220000013333333333333333333333333333333333333333333333333333333333333333";

mw::Hash CountingId()
{
    std::vector<uint8_t> bytes(32);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    return mw::Hash(bytes);
}

// The coin of RECEIVED_HEX: index 5, a blind, 1000 mottlins, an id of 0x22
// bytes and a shared secret; no spend key, sender key or address.
mw::Coin SampleCoin()
{
    mw::Coin coin;
    coin.address_index = 5;
    coin.blind = BlindingFactor(BigInt<32>(std::vector<uint8_t>(32, 0x11)));
    coin.amount = 1000;
    coin.output_id = mw::Hash(std::vector<uint8_t>(32, 0x22));
    coin.shared_secret = SecretKey(std::vector<uint8_t>(32, 0x33));
    return coin;
}

TEST(ZodeWalletTxInfo, SpentOutputIdIsWrittenAfterAZeroFlag)
{
    const ZODE::WalletTxInfo info(CountingId());
    EXPECT_EQ(info.GetHash(), uint256(CountingId().vec()));
    EXPECT_EQ(info.ToHex(), SPENT_HEX);
    EXPECT_EQ(std::string(SPENT_HEX).size(), 66u);

    const ZODE::WalletTxInfo back = ZODE::WalletTxInfo::FromHex(SPENT_HEX);
    EXPECT_FALSE(back.received_coin.has_value());
    ASSERT_TRUE(back.spent_input.has_value());
    EXPECT_EQ(*back.spent_input, CountingId());
    EXPECT_EQ(back.GetHash(), uint256(CountingId().vec()));
}

// A spend whose coin's receipt the wallet also found only in a block takes
// an id of its own; the form marks it with one byte after the id, which
// readers that do not know it leave unread. The id derived with python3:
//   hashlib.sha256(hashlib.sha256(b"zode spend" + bytes(range(32))).digest()).hexdigest()
TEST(ZodeWalletTxInfo, SpendBesideAReceiptHasAnIdOfItsOwn)
{
    const std::string beside_hex = std::string(SPENT_HEX) + "01";
    const uint256 beside_id(ParseHex("cd54ecccb80933266c7155cf3a4afc1309c0a89737fa0e159fa86753e31315d8"));
    const ZODE::WalletTxInfo info(CountingId(), /*beside_receipt=*/true);
    EXPECT_EQ(ZODE::WalletTxInfo::SpendIdBesideReceipt(CountingId()), beside_id);
    EXPECT_EQ(info.GetHash(), beside_id);
    EXPECT_EQ(info.ToHex(), beside_hex);

    const ZODE::WalletTxInfo back = ZODE::WalletTxInfo::FromHex(beside_hex);
    ASSERT_TRUE(back.spent_input.has_value());
    EXPECT_EQ(*back.spent_input, CountingId());
    EXPECT_TRUE(back.beside_receipt);
    EXPECT_EQ(back.GetHash(), beside_id);
    // Without the byte, or with another value there, the id is the coin's.
    for (const std::string& hex : {std::string(SPENT_HEX), std::string(SPENT_HEX) + "00"}) {
        EXPECT_FALSE(ZODE::WalletTxInfo::FromHex(hex).beside_receipt);
        EXPECT_EQ(ZODE::WalletTxInfo::FromHex(hex).GetHash(), uint256(CountingId().vec()));
    }
}

TEST(ZodeWalletTxInfo, ReceivedCoinIsWrittenInItsRecordForm)
{
    const ZODE::WalletTxInfo info(SampleCoin());
    EXPECT_EQ(info.GetHash(), uint256(std::vector<uint8_t>(32, 0x22)));
    EXPECT_EQ(info.ToHex(), RECEIVED_HEX);

    const ZODE::WalletTxInfo back = ZODE::WalletTxInfo::FromHex(RECEIVED_HEX);
    EXPECT_FALSE(back.spent_input.has_value());
    ASSERT_TRUE(back.received_coin.has_value());
    EXPECT_EQ(back.received_coin->Serialized(), SampleCoin().Serialized());
    EXPECT_EQ(back.GetHash(), info.GetHash());

    // Any flag but zero announces a coin; upper-case digits are hex too.
    std::string flag_two = RECEIVED_HEX;
    flag_two[1] = '2';
    EXPECT_EQ(ZODE::WalletTxInfo::FromHex(flag_two).received_coin->Serialized(), SampleCoin().Serialized());
    std::string upper = SPENT_HEX;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    EXPECT_EQ(*ZODE::WalletTxInfo::FromHex(upper).spent_input, CountingId());

    // A coin with every field present survives the round trip.
    mw::Coin full = SampleCoin();
    full.spend_key = SecretKey(std::vector<uint8_t>(32, 0x44));
    full.sender_key = SecretKey(std::vector<uint8_t>(32, 0x55));
    full.address = StealthAddress::Random();
    EXPECT_EQ(ZODE::WalletTxInfo::FromHex(ZODE::WalletTxInfo(full).ToHex()).received_coin->Serialized(),
              full.Serialized());
}

TEST(ZodeWalletTxInfo, FromHexRefusesBadText)
{
    const std::string spent = SPENT_HEX;
    const std::string received = RECEIVED_HEX;
    std::string version_three = received;
    version_three.replace(2, 2, "03");
    struct Case {
        const char* name;
        std::string text;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"empty", "", "not a hex string"},
        {"odd length", spent.substr(0, 65), "not a hex string"},
        {"not a digit at the end", spent.substr(0, 64) + "zz", "not a hex string"},
        {"not a digit in front", "0x" + spent, "not a hex string"},
        {"blank inside", spent.substr(0, 32) + " " + spent.substr(33), "not a hex string"},
        {"flag only", "00", "end of data"},
        {"spent id one byte short", spent.substr(0, 64), "end of data"},
        {"coin cut short", received.substr(0, 80), "end of data"},
        {"coin version above 2", version_three, "Unsupported Coin version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            ZODE::WalletTxInfo::FromHex(c.text);
            ADD_FAILURE() << "read";
        } catch (const std::ios_base::failure& e) {
            EXPECT_THAT(e.what(), ::testing::HasSubstr(c.error));
        }
    }
}

// --- the wallet's coins ----------------------------------------------------

// A payment as another wallet makes it, with the raw blind it used.
struct Payment {
    Output output;
    BlindingFactor blind;
};

Payment Pay(const StealthAddress& address, CAmount amount)
{
    BlindingFactor blind;
    Output output = Output::Create(&blind, SecretKey::Random(), address, static_cast<uint64_t>(amount));
    return {std::move(output), std::move(blind)};
}

// A transparent transaction carrying the extension-block transaction tx.
CTransaction WithExtension(const mw::Transaction::CPtr& tx)
{
    CMutableTransaction mtx;
    mtx.zode_tx = ZODE::Tx(tx);
    return CTransaction(mtx);
}

class ZodeWalletTest : public wallet_test::WalletTest
{
protected:
    ZODE::Wallet& zode() { return *wallet().GetMWWallet(); }
    mw::Keychain& keychain()
    {
        const mw::Keychain::Ptr keychain = zode().GetKeychain();
        if (!keychain) throw std::runtime_error("the fixture's wallet has no keychain");
        return *keychain;
    }
    StealthAddress AddressOf(uint32_t index) { return keychain().GetStealthAddress(index); }

    // The "zode_coin" record of an output id, as the wallet file holds it.
    std::optional<mw::Coin> StoredRecord(const mw::Hash& output_id)
    {
        mw::Coin coin;
        if (!wallet().GetDatabase().MakeBatch(false)->Read(std::make_pair(DBKeys::COIN, output_id), coin)) {
            return std::nullopt;
        }
        return coin;
    }

    // A partial record of extension-block activity, added as the chain
    // events add it: an empty transaction and the facts.
    CWalletTx& AddPartialRecord(const ZODE::WalletTxInfo& info) EXCLUSIVE_LOCKS_REQUIRED(wallet().cs_wallet)
    {
        AssertLockHeld(wallet().cs_wallet);
        auto tx = MakeTransactionRef(CMutableTransaction());
        return wallet().mapWallet.emplace(info.GetHash(), CWalletTx(&wallet(), tx, info)).first->second;
    }
    CWalletTx& AddRecord(const CTransaction& tx) EXCLUSIVE_LOCKS_REQUIRED(wallet().cs_wallet)
    {
        AssertLockHeld(wallet().cs_wallet);
        return wallet().mapWallet.emplace(tx.GetHash(), CWalletTx(&wallet(), MakeTransactionRef(tx))).first->second;
    }

    // A record of a transaction paying the wallet 1,500 and someone else
    // 2,500 (its coins in `created`, the wallet's first), and a coin of 900
    // the wallet received: the coin of a payment seen only in a block.
    struct TwoPayments {
        std::vector<mw::Coin> created;
        mw::Transaction::CPtr tx;
        Payment received;
        mw::Coin received_coin;
    };
    TwoPayments RecordTwoPayments() EXCLUSIVE_LOCKS_REQUIRED(wallet().cs_wallet)
    {
        TwoPayments made;
        made.tx = TxBuilder::BuildTx({}, {{1'500, AddressOf(2)}, {2'500, StealthAddress::Random()}}, {},
                                     CAmount{4'100}, 100, made.created);
        AddRecord(WithExtension(made.tx));
        made.received = Pay(AddressOf(3), 900);
        if (!keychain().RewindOutput(made.received.output, made.received_coin)) {
            throw std::runtime_error("the fixture's wallet does not recognise its own payment");
        }
        return made;
    }
};

TEST_P(ZodeWalletTest, OutputsToTheWalletsIndexesOpenWithTheirKeys)
{
    LOCK(wallet().cs_wallet);
    // 0 is the change address, 1 the peg-in address, 2 the first handed out.
    for (const uint32_t index : {mw::CHANGE_INDEX, mw::PEGIN_INDEX, uint32_t{2}}) {
        SCOPED_TRACE(index);
        const Payment payment = Pay(AddressOf(index), 4'000 + index);
        mw::Coin coin;
        ASSERT_TRUE(zode().RewindOutput(payment.output, coin));
        EXPECT_EQ(coin.address_index, index);
        EXPECT_EQ(coin.amount, 4'000 + index);
        EXPECT_EQ(coin.output_id, payment.output.GetOutputID());
        ASSERT_TRUE(coin.blind.has_value());
        EXPECT_TRUE(*coin.blind == payment.blind);
        ASSERT_TRUE(coin.spend_key.has_value());
        EXPECT_EQ(PublicKey::From(*coin.spend_key), payment.output.Ko());

        // Kept in the map and written whole: the wallet is not encrypted.
        mw::Coin known;
        ASSERT_TRUE(zode().GetCoin(coin.output_id, known));
        EXPECT_EQ(known.Serialized(), coin.Serialized());
        const std::optional<mw::Coin> stored = StoredRecord(coin.output_id);
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->Serialized(), coin.Serialized());
    }

    // Locked, the wallet still recognises its outputs, without their key;
    // after the unlock UpgradeCoins completes the key, which spends it.
    const SecretKey spend_secret = keychain().GetSpendSecret();
    const Payment later = Pay(AddressOf(2), 888);
    keychain().Lock();
    mw::Coin locked_coin;
    ASSERT_TRUE(zode().RewindOutput(later.output, locked_coin));
    EXPECT_EQ(locked_coin.address_index, 2u);
    EXPECT_EQ(locked_coin.amount, 888);
    EXPECT_TRUE(locked_coin.blind.has_value());
    EXPECT_FALSE(locked_coin.spend_key.has_value());
    EXPECT_FALSE(StoredRecord(later.output.GetOutputID())->spend_key.has_value());

    keychain().Unlock(spend_secret);
    AddRecord(WithExtension(mw::Transaction::Create(BlindingFactor(), BlindingFactor(), {}, {later.output}, {})));
    ASSERT_TRUE(zode().UpgradeCoins());
    mw::Coin completed;
    ASSERT_TRUE(zode().GetCoin(later.output.GetOutputID(), completed));
    ASSERT_TRUE(completed.spend_key.has_value());
    EXPECT_EQ(PublicKey::From(*completed.spend_key), later.output.Ko());
    EXPECT_EQ(StoredRecord(later.output.GetOutputID())->Serialized(), completed.Serialized());
}

TEST_P(ZodeWalletTest, StealthAddressesByIndex)
{
    struct Case {
        uint32_t index;
        bool derived;
    };
    const Case cases[] = {
        {mw::CHANGE_INDEX, true}, {mw::PEGIN_INDEX, true}, {4294967293u, true},
        {mw::CUSTOM_KEY, false},  {mw::UNKNOWN_INDEX, false},
    };
    const StealthAddress untouched = StealthAddress::Random();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        StealthAddress address = untouched;
        EXPECT_EQ(zode().GetStealthAddress(c.index, address), c.derived);
        EXPECT_TRUE(address == (c.derived ? AddressOf(c.index) : untouched));
    }

    // A coin's own address comes first; without one, its index decides.
    mw::Coin coin;
    coin.address_index = 2;
    StealthAddress address;
    ASSERT_TRUE(zode().GetStealthAddress(coin, address));
    EXPECT_TRUE(address == AddressOf(2));
    coin.address = StealthAddress::Random();
    ASSERT_TRUE(zode().GetStealthAddress(coin, address));
    EXPECT_TRUE(address == *coin.address);
    coin.address.reset();
    coin.address_index = mw::CUSTOM_KEY;
    EXPECT_FALSE(zode().GetStealthAddress(coin, address));

    EXPECT_TRUE(zode().IsChange(AddressOf(mw::CHANGE_INDEX)));
    EXPECT_FALSE(zode().IsChange(AddressOf(mw::PEGIN_INDEX)));
    // Same spend key, another scan key: not the change address.
    const StealthAddress change = AddressOf(mw::CHANGE_INDEX);
    EXPECT_FALSE(zode().IsChange(StealthAddress(AddressOf(2).A(), change.B())));

    // Without the spend secret nothing is derived, not even the peg-in
    // address, and nothing is change.
    LOCK(wallet().cs_wallet);
    const SecretKey spend_secret = keychain().GetSpendSecret();
    keychain().Lock();
    for (const uint32_t index : {mw::CHANGE_INDEX, mw::PEGIN_INDEX, uint32_t{2}}) {
        StealthAddress refused = untouched;
        EXPECT_FALSE(zode().GetStealthAddress(index, refused));
        EXPECT_TRUE(refused == untouched);
    }
    EXPECT_FALSE(zode().IsChange(change));
    keychain().Unlock(spend_secret);
}

TEST_P(ZodeWalletTest, PegInAddressWaitsForTheWalletLock)
{
    // Lock and unlock replace the keychain under cs_wallet: an address read
    // meanwhile could be made from a secret being swapped.
    std::promise<void> locked, release;
    std::thread holder([&] {
        LOCK(wallet().cs_wallet);
        locked.set_value();
        release.get_future().wait();
    });
    locked.get_future().wait();
    auto request = std::async(std::launch::async, [&] {
        StealthAddress address;
        return zode().GetStealthAddress(mw::PEGIN_INDEX, address);
    });
    EXPECT_EQ(request.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    release.set_value();
    holder.join();
    ASSERT_EQ(request.wait_for(test::Scaled(std::chrono::seconds(30))), std::future_status::ready);
    EXPECT_TRUE(request.get());
}

TEST_P(ZodeWalletTest, RewindOutputsReturnsTheWalletsCoinsInOutputOrder)
{
    LOCK(wallet().cs_wallet);
    EXPECT_TRUE(zode().RewindOutputs(CTransaction(CMutableTransaction())).empty());

    // Three outputs; whichever place the canonical order gives ours, it is
    // the one coin returned.
    std::vector<mw::Coin> created;
    const auto tx = TxBuilder::BuildTx(
        {}, {{1'000, StealthAddress::Random()}, {2'000, AddressOf(2)}, {3'000, StealthAddress::Random()}}, {},
        CAmount{6'100}, 100, created);
    ASSERT_EQ(tx->GetOutputs().size(), 3u);
    const std::vector<mw::Coin> coins = zode().RewindOutputs(WithExtension(tx));
    ASSERT_EQ(coins.size(), 1u);
    EXPECT_EQ(coins[0].amount, 2'000);
    EXPECT_EQ(coins[0].address_index, 2u);
    for (const Output& output : tx->GetOutputs()) {
        mw::Coin coin;
        EXPECT_EQ(zode().GetCoin(output.GetOutputID(), coin), output.GetOutputID() == coins[0].output_id);
        EXPECT_EQ(StoredRecord(output.GetOutputID()).has_value(), output.GetOutputID() == coins[0].output_id);
    }
}

TEST_P(ZodeWalletTest, StoredCoinsAnswerBeforeTheKeychain)
{
    LOCK(wallet().cs_wallet);
    // An unknown id resets the coin asked for.
    mw::Coin asked;
    asked.address_index = 3;
    asked.amount = 5;
    asked.spend_key = SecretKey::Random();
    EXPECT_FALSE(zode().GetCoin(mw::Hash(std::vector<uint8_t>(32, 0x7e)), asked));
    EXPECT_EQ(asked.Serialized(), mw::Coin().Serialized());

    // A foreign output whose id the wallet holds as its own coin with a key:
    // true, the stored coin, no keychain asked and nothing written.
    const Payment foreign = Pay(StealthAddress::Random(), 50);
    mw::Coin held;
    held.address_index = 7;
    held.amount = 50;
    held.output_id = foreign.output.GetOutputID();
    held.spend_key = SecretKey::Random();
    zode().LoadToWallet(held);
    mw::Coin coin;
    ASSERT_TRUE(zode().RewindOutput(foreign.output, coin));
    EXPECT_EQ(coin.Serialized(), held.Serialized());
    EXPECT_FALSE(StoredRecord(held.output_id).has_value());

    // Without a key, and with a locked keychain: still the stored coin.
    held.spend_key.reset();
    zode().LoadToWallet(held);
    const SecretKey spend_secret = keychain().GetSpendSecret();
    keychain().Lock();
    ASSERT_TRUE(zode().RewindOutput(foreign.output, coin));
    EXPECT_EQ(coin.Serialized(), held.Serialized());
    EXPECT_FALSE(StoredRecord(held.output_id).has_value());

    // Unlocked, the keychain is asked: the output is not ours, and the coin
    // keeps what the lookup gave.
    keychain().Unlock(spend_secret);
    EXPECT_FALSE(zode().RewindOutput(foreign.output, coin));
    EXPECT_EQ(coin.Serialized(), held.Serialized());

    // A stored coin of ours without its key is completed and written.
    const Payment mine = Pay(AddressOf(2), 60);
    keychain().Lock();
    ASSERT_TRUE(zode().RewindOutput(mine.output, coin));
    ASSERT_FALSE(coin.spend_key.has_value());
    keychain().Unlock(spend_secret);
    ASSERT_TRUE(zode().RewindOutput(mine.output, coin));
    ASSERT_TRUE(coin.spend_key.has_value());
    EXPECT_EQ(PublicKey::From(*coin.spend_key), mine.output.Ko());
    EXPECT_TRUE(StoredRecord(mine.output.GetOutputID())->spend_key.has_value());
}

TEST_P(ZodeWalletTest, SaveToWalletStoresCoinsAsGiven)
{
    LOCK(wallet().cs_wallet);
    zode().SaveToWallet({});

    // Two coins of one id: the later stays, in memory and on disk. Coins
    // for others (unknown index) are kept as they are.
    mw::Coin first;
    first.output_id = mw::Hash(std::vector<uint8_t>(32, 0x31));
    first.amount = 10;
    mw::Coin second = first;
    second.amount = 20;
    second.sender_key = SecretKey::Random();
    zode().SaveToWallet({first, second});

    mw::Coin coin;
    ASSERT_TRUE(zode().GetCoin(first.output_id, coin));
    EXPECT_EQ(coin.Serialized(), second.Serialized());
    EXPECT_FALSE(coin.IsMine());
    ASSERT_TRUE(StoredRecord(first.output_id).has_value());
    EXPECT_EQ(StoredRecord(first.output_id)->Serialized(), second.Serialized());
}

TEST_P(ZodeWalletTest, UpgradeCoinsCompletesReceivedCoins)
{
    LOCK(wallet().cs_wallet);
    const SecretKey spend_secret = keychain().GetSpendSecret();
    const Payment received = Pay(AddressOf(3), 300);
    const Payment keyed = Pay(AddressOf(4), 400);

    // Both found while locked; one record's coin got its key elsewhere.
    keychain().Lock();
    mw::Coin received_coin, keyed_coin;
    ASSERT_TRUE(keychain().RewindOutput(received.output, received_coin));
    ASSERT_TRUE(keychain().RewindOutput(keyed.output, keyed_coin));
    keyed_coin.spend_key = SecretKey::Random();  // not the real key: must stay as it is
    CWalletTx& received_wtx = AddPartialRecord(ZODE::WalletTxInfo(received_coin));
    CWalletTx& keyed_wtx = AddPartialRecord(ZODE::WalletTxInfo(keyed_coin));
    EXPECT_FALSE(zode().UpgradeCoins());
    EXPECT_FALSE(received_wtx.zode_wtx_info->received_coin->spend_key.has_value());

    keychain().Unlock(spend_secret);
    EXPECT_TRUE(zode().UpgradeCoins());
    const boost::optional<SecretKey>& key = received_wtx.zode_wtx_info->received_coin->spend_key;
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(PublicKey::From(*key), received.output.Ko());
    mw::Coin coin;
    ASSERT_TRUE(zode().GetCoin(received.output.GetOutputID(), coin));
    EXPECT_EQ(coin.Serialized(), received_wtx.zode_wtx_info->received_coin->Serialized());
    EXPECT_EQ(StoredRecord(received.output.GetOutputID())->Serialized(), coin.Serialized());

    EXPECT_TRUE(keyed_wtx.zode_wtx_info->received_coin->spend_key == keyed_coin.spend_key);
    EXPECT_FALSE(zode().GetCoin(keyed.output.GetOutputID(), coin));
    EXPECT_FALSE(StoredRecord(keyed.output.GetOutputID()).has_value());
}

TEST_P(ZodeWalletTest, EncryptedWalletKeepsSpendKeysOutOfItsFile)
{
    const SecureString passphrase("correct horse");
    ASSERT_TRUE(wallet().EncryptWallet(passphrase));
    ASSERT_TRUE(wallet().Unlock(passphrase));
    LOCK(wallet().cs_wallet);
    ASSERT_TRUE(wallet().HasEncryptionKeys());
    const SecretKey spend_secret = keychain().GetSpendSecret();

    // Recognised while unlocked: the key in memory, not on disk.
    const Payment paid = Pay(AddressOf(2), 1'000);
    mw::Coin coin;
    ASSERT_TRUE(zode().RewindOutput(paid.output, coin));
    ASSERT_TRUE(coin.spend_key.has_value());
    ASSERT_TRUE(StoredRecord(coin.output_id).has_value());
    EXPECT_FALSE(StoredRecord(coin.output_id)->spend_key.has_value());
    EXPECT_EQ(StoredRecord(coin.output_id)->amount, 1'000);

    // Found while locked, completed by the unlock: in memory only.
    const Payment later = Pay(AddressOf(3), 2'000);
    keychain().Lock();
    mw::Coin later_coin;
    ASSERT_TRUE(keychain().RewindOutput(later.output, later_coin));
    CWalletTx& wtx = AddPartialRecord(ZODE::WalletTxInfo(later_coin));
    zode().LoadToWallet(later_coin);
    keychain().Unlock(spend_secret);
    ASSERT_TRUE(zode().UpgradeCoins());
    ASSERT_TRUE(zode().GetCoin(later_coin.output_id, coin));
    EXPECT_TRUE(coin.spend_key.has_value());
    EXPECT_TRUE(wtx.zode_wtx_info->received_coin->spend_key.has_value());
    EXPECT_FALSE(StoredRecord(later_coin.output_id).has_value());

    // The wallet locks: every key leaves memory.
    mw::Coin old_record = later_coin;
    old_record.spend_key = keychain().CalculateOutputKey(later_coin);
    zode().DropSpendKeys();
    for (const mw::Hash& id : {paid.output.GetOutputID(), later_coin.output_id}) {
        ASSERT_TRUE(zode().GetCoin(id, coin));
        EXPECT_FALSE(coin.spend_key.has_value());
    }
    EXPECT_FALSE(wtx.zode_wtx_info->received_coin->spend_key.has_value());

    // A record still holding its key (an older file) is rewritten without
    // it when the wallet loads.
    ASSERT_TRUE(old_record.spend_key.has_value());
    ASSERT_TRUE(WalletBatch(wallet().GetDatabase()).WriteZODECoin(old_record));
    zode().LoadToWallet(old_record);
    wtx.zode_wtx_info->received_coin = old_record;
    zode().CompleteLoad();
    EXPECT_FALSE(StoredRecord(old_record.output_id)->spend_key.has_value());
    ASSERT_TRUE(zode().GetCoin(old_record.output_id, coin));
    EXPECT_FALSE(coin.spend_key.has_value());
    EXPECT_FALSE(wtx.zode_wtx_info->received_coin->spend_key.has_value());
}

TEST_P(ZodeWalletTest, LoadRecoversCoinsMissingFromTheFile)
{
    LOCK(wallet().cs_wallet);
    // A transaction paying the wallet and someone else, and a partial record
    // of a received coin, whose coin records never reached the file.
    const auto [created, tx, received, received_coin] = RecordTwoPayments();
    AddPartialRecord(ZODE::WalletTxInfo(received_coin));

    LogCapture log;
    zode().CompleteLoad();

    mw::Coin coin;
    ASSERT_TRUE(zode().GetCoin(created[0].output_id, coin));
    EXPECT_EQ(coin.amount, 1'500);
    EXPECT_TRUE(coin.spend_key.has_value());
    EXPECT_TRUE(StoredRecord(created[0].output_id).has_value());
    EXPECT_FALSE(zode().GetCoin(created[1].output_id, coin));
    ASSERT_TRUE(zode().GetCoin(received_coin.output_id, coin));
    EXPECT_EQ(coin.Serialized(), received_coin.Serialized());
    EXPECT_TRUE(StoredRecord(received_coin.output_id).has_value());
    EXPECT_TRUE(log.Contains("[fixture] Recovered 2 extension-block coins missing from the wallet file\n"));

    // Nothing is missing the second time.
    LogCapture again;
    zode().CompleteLoad();
    for (const std::string& line : again.Lines()) EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr("Recovered")));
}

// A coin describes its output only when its amount and blinding factor open
// the output's commitment and its spend key, when it has one, is the
// output's key.
TEST_P(ZodeWalletTest, ACoinDescribesItsOutputOnlyWhenItOpensItsCommitment)
{
    LOCK(wallet().cs_wallet);
    const Payment payment = Pay(AddressOf(2), 5'000);
    mw::Coin sound;
    ASSERT_TRUE(keychain().RewindOutput(payment.output, sound));
    EXPECT_EQ(ZODE::Wallet::CheckCoin(sound, payment.output), std::nullopt);
    mw::Coin without_key = sound;
    without_key.spend_key.reset(); // as an encrypted wallet stores it
    EXPECT_EQ(ZODE::Wallet::CheckCoin(without_key, payment.output), std::nullopt);

    const Payment other = Pay(AddressOf(2), 5'000);
    struct Case {
        const char* name;
        std::function<void(mw::Coin&)> damage;
        const Output& output;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"one mottlin more", [](mw::Coin& c) { c.amount += 1; }, payment.output, "do not open the output's commitment"},
        {"one mottlin less", [](mw::Coin& c) { c.amount -= 1; }, payment.output, "do not open the output's commitment"},
        {"MAX_MONEY", [](mw::Coin& c) { c.amount = MAX_MONEY; }, payment.output, "do not open the output's commitment"},
        {"beyond the supply", [](mw::Coin& c) { c.amount = MAX_MONEY + 1; }, payment.output, "is out of range"},
        {"another blinding factor", [](mw::Coin& c) { c.blind = BlindingFactor::Random(); }, payment.output,
         "do not open the output's commitment"},
        {"no blinding factor", [](mw::Coin& c) { c.blind.reset(); }, payment.output, "it has no blinding factor"},
        {"another spend key", [](mw::Coin& c) { c.spend_key = SecretKey::Random(); }, payment.output,
         "its spend key is not the key of the output"},
        {"another output of the same amount", [](mw::Coin&) {}, other.output, "do not open the output's commitment"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mw::Coin coin = sound;
        c.damage(coin);
        const std::optional<std::string> why = ZODE::Wallet::CheckCoin(coin, c.output);
        ASSERT_TRUE(why.has_value());
        EXPECT_THAT(*why, ::testing::HasSubstr(c.reason));
    }
}

// At load, a coin record that does not describe its output goes, named, and
// its stored form with it; the wallet's own coin is found again in the
// transaction that made it, another's stays unknown (worth nothing); a
// receipt seen in a block whose copy of the coin is damaged takes the sound
// coin record's coin.
TEST_P(ZodeWalletTest, LoadLeavesOutCoinsThatDoNotDescribeTheirOutput)
{
    LOCK(wallet().cs_wallet);
    const auto [created, tx, received, received_coin] = RecordTwoPayments();
    mw::Coin damaged_copy = received_coin;
    damaged_copy.amount += COIN;
    CWalletTx& receipt = AddPartialRecord(ZODE::WalletTxInfo(damaged_copy));
    // The outputs of the block the receipt was found in.
    AddRecord(WithExtension(mw::Transaction::Create(BlindingFactor(), BlindingFactor(), {}, {received.output}, {})));

    // Loaded from a file whose coin records say one coin more: the
    // wallet's own coin of its payment to itself, and the coin it made for
    // another.
    mw::Coin own;
    for (const Output& output : tx->GetOutputs()) {
        if (output.GetOutputID() == created[0].output_id) {
            ASSERT_TRUE(keychain().RewindOutput(output, own));
        }
    }
    ASSERT_EQ(own.output_id, created[0].output_id);
    std::vector<mw::Coin> loaded = {own, created[1], received_coin};
    loaded[0].amount += COIN;
    loaded[1].amount += COIN;
    for (const mw::Coin& coin : loaded) {
        ASSERT_TRUE(WalletBatch(wallet().GetDatabase()).WriteZODECoin(coin));
        zode().LoadToWallet(coin);
    }

    LogCapture log;
    EXPECT_EQ(zode().DropDamagedCoins(), 3u);
    zode().CompleteLoad();

    const auto opens_nothing = [](const mw::Coin& coin) {
        return strprintf("its amount %d and blinding factor do not open the output's commitment", coin.amount);
    };
    EXPECT_TRUE(log.Contains(strprintf("[fixture] Damaged wallet record: zode_coin record %s does not describe its "
                                       "output: %s; it is left out, and the coin is found again in the wallet's "
                                       "transactions or by a rescan\n",
                                       loaded[0].output_id.ToHex(), opens_nothing(loaded[0]))));
    EXPECT_TRUE(log.Contains(strprintf("[fixture] Damaged wallet record: zode_coin record %s does not describe its "
                                       "output: %s; it is left out: the output's amount is unknown\n",
                                       loaded[1].output_id.ToHex(), opens_nothing(loaded[1]))));
    EXPECT_TRUE(log.Contains(strprintf("[fixture] Damaged wallet record: the coin %s that tx record %s holds does not "
                                       "describe its output: %s; it takes the zode_coin record's coin\n",
                                       received_coin.output_id.ToHex(), receipt.GetHash().ToString(),
                                       opens_nothing(damaged_copy))));
    mw::Coin coin;
    ASSERT_TRUE(zode().GetCoin(created[0].output_id, coin));
    EXPECT_EQ(coin.amount, 1'500);
    EXPECT_EQ(StoredRecord(created[0].output_id)->amount, 1'500);
    EXPECT_FALSE(zode().GetCoin(created[1].output_id, coin));
    EXPECT_FALSE(StoredRecord(created[1].output_id).has_value());
    ASSERT_TRUE(receipt.zode_wtx_info->received_coin.has_value());
    EXPECT_EQ(receipt.zode_wtx_info->received_coin->Serialized(), received_coin.Serialized());

    // Sound now: nothing more goes.
    EXPECT_EQ(zode().DropDamagedCoins(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Formats, ZodeWalletTest, wallet_test::AllFormats(), wallet_test::FormatName);

// A wallet without an extension-block key manager: nothing to derive or
// recognise with, and nothing is claimed.
TEST(ZodeWalletBare, WithoutAKeychainNothingIsDerivedOrRecognised)
{
    SelectParams(CBaseChainParams::REGTEST);
    CWallet wallet(nullptr, "bare", CreateMockWalletDatabase());
    ZODE::Wallet& zode = *wallet.GetMWWallet();
    EXPECT_FALSE(zode.GetKeychain());

    const StealthAddress untouched = StealthAddress::Random();
    StealthAddress address = untouched;
    for (const uint32_t index : {mw::CHANGE_INDEX, mw::PEGIN_INDEX, uint32_t{2}}) {
        EXPECT_FALSE(zode.GetStealthAddress(index, address));
    }
    EXPECT_TRUE(address == untouched);
    EXPECT_FALSE(zode.IsChange(untouched));

    LOCK(wallet.cs_wallet);
    mw::Coin coin;
    EXPECT_FALSE(zode.RewindOutput(Pay(untouched, 10).output, coin));
    EXPECT_FALSE(zode.UpgradeCoins());
}

// A coin whose write fails stays known and the failure is logged.
TEST(ZodeWalletBare, FailedCoinWritesAreLogged)
{
    SelectParams(CBaseChainParams::REGTEST);
    auto database = std::make_unique<wallet_test::FaultInjectingDatabase>(CreateMockWalletDatabase());
    wallet_test::FaultInjectingDatabase& faults = *database;
    CWallet wallet(nullptr, "faulty", std::move(database));
    LOCK(wallet.cs_wallet);
    wallet.SetMinVersion(FEATURE_LATEST);
    wallet.SetupLegacyScriptPubKeyMan();
    ASSERT_TRUE(wallet.GetLegacyScriptPubKeyMan()->SetupGeneration());
    ZODE::Wallet& zode = *wallet.GetMWWallet();
    ASSERT_TRUE(zode.GetKeychain());

    faults.rule = [](const std::string& type, const std::string& op) { return type == DBKeys::COIN && op == "write"; };
    const Payment payment = Pay(zode.GetKeychain()->GetStealthAddress(2), 42);
    LogCapture log;
    mw::Coin coin;
    ASSERT_TRUE(zode.RewindOutput(payment.output, coin));
    EXPECT_TRUE(zode.GetCoin(payment.output.GetOutputID(), coin));
    EXPECT_TRUE(log.Contains("[faulty] Failed to write extension-block coin " + payment.output.GetOutputID().ToHex() +
                             "\n"));
}

// --- the assembly records --------------------------------------------------

TEST(TxAssemblerRecords, RecipientsAndErrors)
{
    const CreateTxError error(bilingual_str{"Insufficient funds", "Fonds insuffisants"});
    EXPECT_STREQ(error.what(), "Insufficient funds");
    EXPECT_EQ(error.GetError().original, "Insufficient funds");
    EXPECT_EQ(error.GetError().translated, "Fonds insuffisants");
    try {
        throw CreateTxError(bilingual_str{"a", "b"});
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "a");
    }

    const StealthAddress address = StealthAddress::Random();
    const CRecipient stealth{address, 5, true};
    EXPECT_TRUE(stealth.IsZODE());
    EXPECT_TRUE(stealth.GetZODEAddress() == address);
    const CScript script = CScript() << OP_TRUE;
    const CRecipient transparent{script, 6, false};
    EXPECT_FALSE(transparent.IsZODE());
    EXPECT_EQ(transparent.GetScript(), script);

    const AssembledTx assembled;
    EXPECT_EQ(assembled.change_position, -1);
    EXPECT_EQ(assembled.fee, 0);
    EXPECT_EQ(static_cast<uint32_t>(ZODE::TxType::PEGOUT), 3u);
}

}  // namespace
