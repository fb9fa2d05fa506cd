// The wallet's flags and versions, its encryption and locking, and its
// address book, on a real wallet file of each back end.
//
// Each wallet here sits on a database whose batches can be made to fail
// (a record write, or the beginning of a transaction), so that the tests
// can show what a failure leaves behind.
#include <chainparams.h>
#include <key_io.h>
#include <random.h>
#include <test/util/zode_txs.h>
#include <test/wallet/wallet_fixture.h>
#include <test/wallet/wallet_test_storage.h>
#include <chain.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <util/translation.h>
#include <wallet/wallet.h>
#include <zode/zode_wallet.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

using wallet_test::FaultInjectingBatch;
using wallet_test::FaultInjectingDatabase;
using wallet_test::FaultRule;

// A batch that also refuses to begin a transaction while `fail_begin` is set.
class TxnFaultBatch : public FaultInjectingBatch
{
public:
    // The flag arrives by reference and is kept as one, so the bool must outlive the batch. Here
    // it is a field of the database that makes the batch.
    TxnFaultBatch(std::unique_ptr<DatabaseBatch> inner, const FaultRule& rule, const bool& fail_begin)
        : FaultInjectingBatch(std::move(inner), rule), m_fail_begin(fail_begin) {}
    // A refusal returns before the inner batch is asked, so the real database has no transaction
    // open afterwards. The flag is read again on each call, so a test can turn the fault on or off
    // between calls.
    bool TxnBegin() override { return m_fail_begin ? false : FaultInjectingBatch::TxnBegin(); }

private:
    const bool& m_fail_begin;
};

// Holds the switches that a test flips through m_db while the wallet owns the database. The write
// rule comes from the base class; this class adds the one for beginning a transaction.
class TestDatabase : public FaultInjectingDatabase
{
public:
    using FaultInjectingDatabase::FaultInjectingDatabase;

    // Off at first, so that a wallet can be opened and given its keys before a test turns the
    // fault on.
    bool fail_txn_begin = false;

    std::unique_ptr<DatabaseBatch> MakeBatch(bool flush_on_close = true) override
    {
        // Wraps a batch of the real back end, so whatever passes the fault checks reaches the
        // wallet file. The flag is handed on as a reference to this object's field, not as its
        // present value.
        return std::make_unique<TxnFaultBatch>(Inner().MakeBatch(flush_on_close), rule, fail_txn_begin);
    }
};

SecureString Pass(const char* text) { return SecureString(text); }

// A coin of the wallet with a spend key, as the keychain records one.
mw::Coin OwnCoin()
{
    // The keys and the output id are random and not derived from a wallet's seed. Two coins
    // therefore do not collide, and the spend key's bytes can be searched for in a file without a
    // chance match.
    mw::Coin coin;
    coin.address_index = 7;
    coin.spend_key = SecretKey::Random();
    coin.amount = 123456;
    const uint256 id = GetRandHash();
    coin.output_id = mw::Hash(id.begin());
    coin.shared_secret = SecretKey::Random();
    return coin;
}

// Gives each test its own directory with a new, empty wallet in the format of the test parameter.
// The wallet has no chain behind it and no keys until SetUpKeys is called, which lets some tests
// look at a wallet without key managers.
class WalletCryptTest : public ::testing::TestWithParam<DatabaseFormat>
{
protected:
    void SetUp() override
    {
        // The network is chosen before the wallet is opened, because the encoding of addresses
        // depends on it.
        SelectParams(CBaseChainParams::REGTEST);
        // Small key pools keep the set-up quick.
        gArgs.ForceSetArg("-keypool", "3");
        std::string tmpl = (fs::temp_directory_path() / "qrv_wallet_crypt_XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in place, so it needs the string's own
        // writable buffer, and m_dir can take the name only after the call.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        m_dir = tmpl;
        OpenWallet();
    }

    void TearDown() override
    {
        // The wallet owns the database, so it has to go first: its files are closed before the
        // directory under them is removed. The error code overload keeps a failed removal from
        // throwing out of the clean-up.
        m_wallet.reset();
        boost::system::error_code ec;
        fs::remove_all(m_dir, ec);
        // gArgs is shared by the whole process, so the small pool size would otherwise carry over
        // into tests that run later.
        gArgs.ForceSetArg("-keypool", std::to_string(DEFAULT_KEYPOOL_SIZE));
    }

    // A new, empty wallet file under a fresh name.
    void OpenWallet()
    {
        m_wallet.reset();
        DatabaseOptions options;
        options.require_format = GetParam();
        DatabaseStatus status;
        bilingual_str error;
        // The counter rises before it is used: the first file is w1, and a loop that calls
        // OpenWallet for each case moves on to w2, w3 and so on. No case sees the records of the
        // one before, and ReloadWallet finds the newest file under the unchanged count.
        auto db = MakeDatabase(m_dir / ("w" + std::to_string(++m_count)), options, status, error);
        ASSERT_TRUE(db) << error.original;
        auto test_db = std::make_unique<TestDatabase>(std::move(db));
        // The plain pointer is taken before the move, since test_db is null afterwards. From here
        // the wallet owns the database.
        m_db = test_db.get();
        m_wallet = std::make_unique<CWallet>(nullptr, "w", std::move(test_db));
    }

    // The last wallet file again, loaded from its records.
    void ReloadWallet()
    {
        // The old wallet is closed before its file is opened again. What the new one knows can
        // then only come from the records, not from state left in memory.
        m_wallet.reset();
        DatabaseOptions options;
        // A missing file becomes an error here; without this, a wrong name could quietly give a
        // new, empty wallet.
        options.require_existing = true;
        options.require_format = GetParam();
        DatabaseStatus status;
        bilingual_str error;
        auto db = MakeDatabase(m_dir / ("w" + std::to_string(m_count)), options, status, error);
        ASSERT_TRUE(db) << error.original;
        auto test_db = std::make_unique<TestDatabase>(std::move(db));
        m_db = test_db.get();
        m_wallet = std::make_unique<CWallet>(nullptr, "w", std::move(test_db));
        bool first_run = false;
        ASSERT_EQ(m_wallet->LoadWallet(first_run), DBErrors::LOAD_OK);
        ASSERT_FALSE(first_run);
    }

    // A legacy wallet of the latest version with an HD seed, key pools and
    // its extension-block keychain.
    void SetUpKeys()
    {
        {
            // As the wallet's own set-up does: the wallet's lock before the
            // key store's.
            LOCK(m_wallet->cs_wallet);
            // The version is raised before any key is made, so that the key manager already sees
            // the latest version when it sets up its seed and pools. The keychain is loaded last,
            // once there are keys to build it from.
            m_wallet->SetMinVersion(FEATURE_LATEST);
            m_wallet->SetupLegacyScriptPubKeyMan();
            LegacyScriptPubKeyMan* spk_man = m_wallet->GetLegacyScriptPubKeyMan();
            ASSERT_NE(spk_man, nullptr);
            ASSERT_TRUE(spk_man->SetupGeneration());
            spk_man->LoadZODEKeychain();
        }
        ASSERT_TRUE(Keychain());
        ASSERT_TRUE(Keychain()->HasSpendSecret());
    }

    // Looks the keychain up anew on each call, so a test sees the present one after a lock, an
    // unlock or a passphrase change. It is null without a key manager for this output type, so
    // tests call SetUpKeys before they dereference it.
    mw::Keychain::Ptr Keychain() const
    {
        ScriptPubKeyMan* spk_man = m_wallet->GetScriptPubKeyMan(OutputType::ZODE, false);
        return spk_man ? spk_man->GetZODEKeychain() : nullptr;
    }

    // Asks the database through a batch of its own, not the wallet's memory, so tests can compare
    // what was stored with what the wallet holds. It returns false when there is no such record.
    template <typename K, typename V>
    bool ReadRecord(const K& key, V& value)
    {
        WalletBatch batch(m_wallet->GetDatabase(), false);
        return batch.GetBatch().Read(key, value);
    }

    // Every byte of every file of the wallet's directory, with the wallet
    // closed.
    std::string FileBytes()
    {
        // Closing the wallet lets the files settle before they are read. It also leaves m_wallet
        // null and m_db dangling, so a test calls this after its last use of the wallet.
        m_wallet.reset();
        std::string bytes;
        // The walk is recursive and takes in each regular file, so logs or journals that a back
        // end keeps beside the wallet file are searched as well.
        for (fs::recursive_directory_iterator it(m_dir), end; it != end; ++it) {
            if (!fs::is_regular_file(it->path())) continue;
            std::ifstream file(it->path().string(), std::ios::binary);
            bytes.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
        return bytes;
    }

    fs::path m_dir;
    // The number of the newest wallet file, shared by OpenWallet, which raises it, and
    // ReloadWallet, which does not.
    int m_count = 0;
    // Borrowed from m_wallet, which owns the database. It is valid only while that wallet lives
    // and is set again whenever a wallet is opened.
    TestDatabase* m_db = nullptr;
    std::unique_ptr<CWallet> m_wallet;
};

// Runs each test of the fixture once per back end, and the short names show in the test's name
// which one failed.
INSTANTIATE_TEST_SUITE_P(Backends, WalletCryptTest, ::testing::Values(DatabaseFormat::BERKELEY, DatabaseFormat::SQLITE),
                         [](const ::testing::TestParamInfo<DatabaseFormat>& info) {
                             return info.param == DatabaseFormat::BERKELEY ? std::string("bdb") : std::string("sqlite");
                         });

// Flags and versions

TEST_P(WalletCryptTest, StoredFlagWordsLoadUnlessTheyHoldAnUnknownHighBit)
{
    // A bit that is unknown in the lower half of the word can be ignored, so the word loads and
    // the bit is kept. An unknown bit from 32 upwards refuses the whole word, even when, as in the
    // last case, a known bit is set beside it.
    struct Case {
        uint64_t word;
        bool loads;
    };
    const std::vector<Case> cases{
        {1, true},                      // avoid_reuse
        {2, true},                      // key_origin_metadata
        {uint64_t{1} << 32, true},      // disable_private_keys
        {uint64_t{1} << 33, true},      // blank
        {uint64_t{1} << 34, true},      // descriptor_wallet
        {uint64_t{1} << 5, true},       // unknown, low: kept
        {uint64_t{1} << 35, false},     // unknown, high: refused
        {(uint64_t{1} << 63) | 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        OpenWallet();
        // Each case starts from a word that is not zero, so that both outcomes can be seen.
        // Loading 2 must leave exactly 2, which shows that the word is replaced and not merged; a
        // refused word must leave these two flags as they were.
        ASSERT_TRUE(m_wallet->LoadWalletFlags(WALLET_FLAG_AVOID_REUSE | WALLET_FLAG_BLANK_WALLET));
        EXPECT_EQ(m_wallet->LoadWalletFlags(c.word), c.loads);
        const uint64_t expected = c.loads ? c.word : (WALLET_FLAG_AVOID_REUSE | WALLET_FLAG_BLANK_WALLET);
        EXPECT_EQ(m_wallet->m_wallet_flags.load(), expected);
        if (c.loads) {
            EXPECT_TRUE(m_wallet->IsWalletFlagSet(c.word));
        }
    }
    // Any of several bits answers true.
    ASSERT_TRUE(m_wallet->LoadWalletFlags(WALLET_FLAG_BLANK_WALLET));
    // Only the blank flag is set here. The first mask contains it and answers true although its
    // other bit is clear; the second mask shares no bit with the word and answers false.
    EXPECT_TRUE(m_wallet->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS | WALLET_FLAG_BLANK_WALLET));
    EXPECT_FALSE(m_wallet->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS | WALLET_FLAG_AVOID_REUSE));
}

TEST_P(WalletCryptTest, FlagChangesAreStoredAndAFailedWriteThrows)
{
    // Bit 5 is unknown but loads. It makes the next check stronger, since AddWalletFlags must drop
    // it together with the known flag instead of adding to them.
    ASSERT_TRUE(m_wallet->LoadWalletFlags(WALLET_FLAG_AVOID_REUSE | (uint64_t{1} << 5)));
    // Creation flags replace whatever was loaded.
    ASSERT_TRUE(m_wallet->AddWalletFlags(WALLET_FLAG_BLANK_WALLET));
    EXPECT_EQ(m_wallet->m_wallet_flags.load(), uint64_t{WALLET_FLAG_BLANK_WALLET});
    uint64_t stored = 0;
    ASSERT_TRUE(ReadRecord(DBKeys::FLAGS, stored));
    EXPECT_EQ(stored, uint64_t{WALLET_FLAG_BLANK_WALLET});

    // Both calls write the whole word. Starting from blank, setting one flag and clearing the
    // other leaves only avoid_reuse in the record.
    m_wallet->SetWalletFlag(WALLET_FLAG_AVOID_REUSE);
    m_wallet->UnsetWalletFlag(WALLET_FLAG_BLANK_WALLET);
    ASSERT_TRUE(ReadRecord(DBKeys::FLAGS, stored));
    EXPECT_EQ(stored, uint64_t{WALLET_FLAG_AVOID_REUSE});

    // The rule answers true for a write that should fail. It matches on the record type, so only
    // the flags record is affected.
    m_db->rule = [](const std::string& type, const std::string&) { return type == DBKeys::FLAGS; };
    try {
        m_wallet->SetWalletFlag(WALLET_FLAG_KEY_ORIGIN_METADATA);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "SetWalletFlag: writing wallet flags failed");
    }
    // The bit stays set in memory; the file keeps the previous word.
    EXPECT_TRUE(m_wallet->IsWalletFlagSet(WALLET_FLAG_KEY_ORIGIN_METADATA));
    // Clearing a flag goes through another function with its own message. The record read
    // afterwards still holds avoid_reuse, so neither of the two failed changes reached the file.
    try {
        m_wallet->UnsetWalletFlag(WALLET_FLAG_AVOID_REUSE);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "UnsetWalletFlagWithDB: writing wallet flags failed");
    }
    m_db->rule = nullptr;
    ASSERT_TRUE(ReadRecord(DBKeys::FLAGS, stored));
    EXPECT_EQ(stored, uint64_t{WALLET_FLAG_AVOID_REUSE});
}

TEST_P(WalletCryptTest, VersionsRiseAndOnlyThoseAboveEncryptionSupportAreStored)
{
    EXPECT_EQ(m_wallet->GetVersion(), FEATURE_BASE);
    int stored = 0;
    m_wallet->SetMinVersion(FEATURE_WALLETCRYPT);
    EXPECT_EQ(m_wallet->GetVersion(), FEATURE_WALLETCRYPT);
    // The version has risen in memory, but it is not above the one that brought encryption, so
    // there is no record yet. The next step, to FEATURE_HD, is the first to write one.
    EXPECT_FALSE(ReadRecord(DBKeys::MINVERSION, stored));

    m_wallet->SetMinVersion(FEATURE_HD);
    ASSERT_TRUE(ReadRecord(DBKeys::MINVERSION, stored));
    EXPECT_EQ(stored, FEATURE_HD);

    // This version is lower than the one already set, so the call changes neither memory nor the
    // record.
    m_wallet->SetMinVersion(FEATURE_COMPRPUBKEY);
    EXPECT_EQ(m_wallet->GetVersion(), FEATURE_HD);
    ASSERT_TRUE(ReadRecord(DBKeys::MINVERSION, stored));
    EXPECT_EQ(stored, FEATURE_HD);
}

TEST_P(WalletCryptTest, UpgradeWalletFromAnHdWallet)
{
    // Each case starts at 130000. The target 150000 lies above that but below 169900, where the
    // pre-split key pool is supported, and is refused; 120000 lies below the start and counts as a
    // downgrade. Both refusals must leave 130000 in memory and in the file.
    struct Case {
        int target;
        bool ok;
        int version_after; // in memory and stored
        std::string error;
    };
    const std::vector<Case> cases{
        {150000, false, 130000, "Cannot upgrade a non HD split wallet without upgrading to support pre split keypool. Please use version 169900 or no version specified."},
        {169900, true, 169900, ""},
        {200000, true, 169900, ""}, // the newest feature not above the target
        {0, true, 210000, ""},      // the latest
        {120000, false, 130000, "Cannot downgrade wallet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        OpenWallet();
        m_wallet->SetMinVersion(FEATURE_HD);
        bilingual_str error;
        EXPECT_EQ(m_wallet->UpgradeWallet(c.target, error), c.ok);
        EXPECT_EQ(error.original, c.error);
        EXPECT_EQ(m_wallet->GetVersion(), c.version_after);
        int stored = 0;
        ASSERT_TRUE(ReadRecord(DBKeys::MINVERSION, stored));
        EXPECT_EQ(stored, c.version_after);
    }
}

TEST(WalletCalibrationTest, IterationCountsFromMeasuredDerivations)
{
    // The numbers fit a target of 100 ms. The first trial is scaled to it, the second trial runs
    // that estimate, and the result is the mean of the two estimates. From 40000 at 200 ms comes
    // 20000; 20000 at 50 ms gives 40000; the mean is 30000. A mean of 12500 or 0 is raised to
    // 25000.
    struct Case {
        const char* name;
        unsigned int start;
        bool fresh;
        std::map<unsigned int, int64_t> millis; // iterations -> duration
        unsigned int expected;
    };
    const std::vector<Case> cases{
        {"twice as fast as the target", 25000, true, {{25000, 50}, {50000, 100}}, 50000},
        {"slower than the target keeps the minimum", 25000, true, {{25000, 200}, {12500, 100}}, 25000},
        {"a first trial of 0 ms estimates 0", 25000, true, {{25000, 0}, {0, 0}}, 25000},
        {"the second estimate counts half", 25000, true, {{25000, 50}, {50000, 50}}, 75000},
        {"passphrase change from the stored count", 40000, false, {{40000, 200}, {20000, 50}}, 30000},
        {"passphrase change on a fast machine", 100000, false, {{100000, 25}, {400000, 100}}, 400000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned int> asked;
        // The callback replaces the clock: it looks up a fixed duration, so the result does not
        // depend on the machine. The map lists just the counts that should be tried, so a wrong
        // first estimate shows up as an unexpected trial.
        const unsigned int got = CalibrateDeriveIterations(c.start, c.fresh, [&](unsigned int iterations) {
            asked.push_back(iterations);
            const auto it = c.millis.find(iterations);
            EXPECT_NE(it, c.millis.end()) << "unexpected trial with " << iterations;
            return it == c.millis.end() ? int64_t{0} : it->second;
        });
        EXPECT_EQ(got, c.expected);
        // One trial at the starting count and one at the first estimate, even when that estimate
        // is 0.
        EXPECT_EQ(asked.size(), 2u);
    }
}

// Encryption and locking

TEST_P(WalletCryptTest, EncryptLockUnlockAndChangePassphrase)
{
    SetUpKeys();
    int notifications = 0;
    m_wallet->NotifyStatusChanged.connect([&](CWallet*) { ++notifications; });

    EXPECT_FALSE(m_wallet->IsLocked());
    // Without encryption keys there is nothing to lock, so the call is refused and observers are
    // not told.
    EXPECT_FALSE(m_wallet->Lock());
    EXPECT_EQ(notifications, 0);

    ASSERT_TRUE(m_wallet->EncryptWallet(Pass("first")));
    EXPECT_GT(notifications, 0);
    EXPECT_TRUE(m_wallet->HasEncryptionKeys());
    EXPECT_TRUE(m_wallet->IsLocked());
    // Encrypting ends with the wallet locked, so the keychain has already lost its spend secret
    // although nobody called Lock.
    EXPECT_FALSE(Keychain()->HasSpendSecret());
    EXPECT_GE(m_wallet->GetVersion(), FEATURE_WALLETCRYPT);
    EXPECT_FALSE(m_wallet->EncryptWallet(Pass("second")));

    CMasterKey stored;
    // The record's key is the type together with the master key's id, and the first id is 1. The
    // iteration count is the minimum of the calibration or more, depending on the speed of the
    // machine.
    ASSERT_TRUE(ReadRecord(std::make_pair(DBKeys::MASTER_KEY, 1u), stored));
    EXPECT_GE(stored.nDeriveIterations, 25000u);
    EXPECT_EQ(m_wallet->mapMasterKeys.size(), 1u);
    EXPECT_EQ(m_wallet->mapMasterKeys.count(1), 1u);

    EXPECT_FALSE(m_wallet->Unlock(Pass("wrong")));
    EXPECT_TRUE(m_wallet->IsLocked());
    ASSERT_TRUE(m_wallet->Unlock(Pass("first")));
    EXPECT_FALSE(m_wallet->IsLocked());
    EXPECT_TRUE(Keychain()->HasSpendSecret());

    // A wrong old passphrase leaves an unlocked wallet locked.
    EXPECT_FALSE(m_wallet->ChangeWalletPassphrase(Pass("wrong"), Pass("second")));
    EXPECT_TRUE(m_wallet->IsLocked());

    // A locked wallet stays locked; the salt stays, the record is rewritten.
    ASSERT_TRUE(m_wallet->ChangeWalletPassphrase(Pass("first"), Pass("second")));
    EXPECT_TRUE(m_wallet->IsLocked());
    CMasterKey changed;
    ASSERT_TRUE(ReadRecord(std::make_pair(DBKeys::MASTER_KEY, 1u), changed));
    EXPECT_EQ(changed.vchSalt, stored.vchSalt);
    EXPECT_NE(changed.vchCryptedKey, stored.vchCryptedKey);
    EXPECT_FALSE(m_wallet->Unlock(Pass("first")));
    ASSERT_TRUE(m_wallet->Unlock(Pass("second")));

    // The master key itself did not change: keys still decrypt.
    std::string error;
    CTxDestination dest;
    EXPECT_TRUE(m_wallet->GetNewDestination(OutputType::BECH32, "", dest, error)) << error;
}

TEST_P(WalletCryptTest, UnlockingALoadedDescriptorWalletReachesEveryKeyManager)
{
    ASSERT_TRUE(m_wallet->AddWalletFlags(WALLET_FLAG_DESCRIPTORS));
    {
        LOCK(m_wallet->cs_wallet);
        m_wallet->SetMinVersion(FEATURE_LATEST);
        m_wallet->SetupDescriptorScriptPubKeyMans();
    }
    std::vector<CTxDestination> received;
    // The extension-block type stands last on purpose: received.back() below relies on it to pick
    // that address.
    for (const OutputType type : {OutputType::LEGACY, OutputType::P2SH_SEGWIT, OutputType::BECH32, OutputType::ZODE}) {
        std::string error;
        CTxDestination dest;
        ASSERT_TRUE(m_wallet->GetNewDestination(type, "", dest, error)) << error;
        received.push_back(dest);
    }
    ASSERT_TRUE(m_wallet->EncryptWallet(Pass("pass")));
    // The managers that handed out the addresses still know them. Only fresh ones, built from the
    // records, show what a loaded wallet has to catch up on, and since no passphrase was given
    // they start locked.
    ReloadWallet();
    ASSERT_TRUE(m_wallet->IsLocked());
    {
        // A loaded extension-block descriptor cannot expand before it has
        // seen its decrypted keys.
        LOCK(m_wallet->cs_wallet);
        EXPECT_EQ(m_wallet->IsMine(received.back()), ISMINE_NO);
    }

    ASSERT_TRUE(m_wallet->Unlock(Pass("pass")));
    // The unlock alone, before any top-up, completes every manager.
    LOCK(m_wallet->cs_wallet);
    for (const CTxDestination& dest : received) {
        EXPECT_EQ(m_wallet->IsMine(dest), ISMINE_SPENDABLE) << EncodeDestination(dest);
    }
}

TEST_P(WalletCryptTest, KeyOriginsAreFilledInAtTheFirstUnlock)
{
    SetUpKeys();
    ASSERT_TRUE(m_wallet->EncryptWallet(Pass("pass")));
    // As a wallet written before key origins were kept.
    m_wallet->UnsetWalletFlag(WALLET_FLAG_KEY_ORIGIN_METADATA);

    {
        LOCK(m_wallet->cs_wallet);
        // Deriving the origins needs the seed, so on a locked wallet the call does nothing. The
        // flag has to stay clear, or the work would be taken as done and not tried again.
        m_wallet->UpgradeKeyMetadata();
    }
    EXPECT_FALSE(m_wallet->IsWalletFlagSet(WALLET_FLAG_KEY_ORIGIN_METADATA)) << "locked: nothing to derive with";

    // There is no second call to UpgradeKeyMetadata here: the unlock itself fills in the origins,
    // then sets and stores the flag.
    ASSERT_TRUE(m_wallet->Unlock(Pass("pass")));
    EXPECT_TRUE(m_wallet->IsWalletFlagSet(WALLET_FLAG_KEY_ORIGIN_METADATA));
    uint64_t stored = 0;
    ASSERT_TRUE(ReadRecord(DBKeys::FLAGS, stored));
    EXPECT_TRUE(stored & WALLET_FLAG_KEY_ORIGIN_METADATA);
}

TEST_P(WalletCryptTest, PassphraseChangeOnAnUnlockedWalletKeepsItsExtensionBlockKeys)
{
    SetUpKeys();
    ASSERT_TRUE(m_wallet->EncryptWallet(Pass("first")));
    ASSERT_TRUE(m_wallet->Unlock(Pass("first")));
    // A copy of the secret and not a pointer to the keychain, so it can be compared with whatever
    // the keychain holds after the change.
    const SecretKey spend_secret = Keychain()->GetSpendSecret();
    ASSERT_FALSE(spend_secret.IsNull());

    ASSERT_TRUE(m_wallet->ChangeWalletPassphrase(Pass("first"), Pass("second")));
    // The state from before the change is restored: an unlocked wallet ends unlocked, while a
    // locked one, in the test above, ends locked.
    EXPECT_FALSE(m_wallet->IsLocked());
    ASSERT_TRUE(Keychain());
    EXPECT_TRUE(Keychain()->GetSpendSecret() == spend_secret);
}

TEST_P(WalletCryptTest, EncryptionThatCannotBeginItsTransactionLeavesNoMasterKey)
{
    SetUpKeys();
    int notifications = 0;
    m_wallet->NotifyStatusChanged.connect([&](CWallet*) { ++notifications; });

    // Only the beginning of a transaction fails; single writes would still succeed. A master key
    // record written before the transaction would therefore be found by the check below.
    m_db->fail_txn_begin = true;
    EXPECT_FALSE(m_wallet->EncryptWallet(Pass("pass")));
    EXPECT_FALSE(m_wallet->HasEncryptionKeys());
    EXPECT_FALSE(m_wallet->IsLocked());
    EXPECT_TRUE(m_wallet->mapMasterKeys.empty());
    EXPECT_EQ(notifications, 0);
    CMasterKey stored;
    EXPECT_FALSE(ReadRecord(std::make_pair(DBKeys::MASTER_KEY, 1u), stored));
    // Nothing was encrypted: new keys are still handed out in the clear.
    std::string error;
    CTxDestination dest;
    EXPECT_TRUE(m_wallet->GetNewDestination(OutputType::BECH32, "", dest, error)) << error;

    // A retry works and takes the first id.
    m_db->fail_txn_begin = false;
    ASSERT_TRUE(m_wallet->EncryptWallet(Pass("pass")));
    EXPECT_EQ(m_wallet->mapMasterKeys.count(1), 1u);
    EXPECT_TRUE(ReadRecord(std::make_pair(DBKeys::MASTER_KEY, 1u), stored));
    EXPECT_TRUE(m_wallet->Unlock(Pass("pass")));
}

// Records a coin of the wallet, with its spend key, in the extension-block
// coins and in a record of partly seen activity, as receiving it would.
uint256 AddReceivedCoin(CWallet& wallet, const mw::Coin& coin)
{
    // The coin ends up in two places, in memory and in the file: as a coin of its own and inside
    // the wallet transaction. Both copies carry the spend key, so encryption and locking have to
    // deal with each of them.
    LOCK(wallet.cs_wallet);
    wallet.zode_wallet->LoadToWallet(coin);
    CWalletTx wtx(&wallet, MakeTransactionRef(), ZODE::WalletTxInfo(coin));
    // The hash is taken, and the record written, before wtx is moved into the map. The map from
    // output id to hash is what ties the coin to its transaction.
    const uint256 hash = wtx.GetHash();
    WalletBatch batch(wallet.GetDatabase());
    EXPECT_TRUE(batch.WriteZODECoin(coin));
    EXPECT_TRUE(batch.WriteTx(wtx));
    wallet.mapOutputsZODE[coin.output_id] = hash;
    wallet.mapWallet.emplace(hash, std::move(wtx));
    return hash;
}

TEST_P(WalletCryptTest, AfterEncryptionNoSecretTakenBeforeIsInTheFile)
{
    SetUpKeys();
    std::string error;
    CTxDestination dest;
    ASSERT_TRUE(m_wallet->GetNewDestination(OutputType::BECH32, "", dest, error)) << error;
    LegacyScriptPubKeyMan* spk_man = m_wallet->GetLegacyScriptPubKeyMan();
    CKey key, seed;
    ASSERT_TRUE(spk_man->GetKey(GetKeyForDestination(*spk_man, dest), key));
    // The seed is stored as an ordinary key under the id that the HD chain names, so it has to be
    // read before encryption locks the wallet.
    ASSERT_TRUE(spk_man->GetKey(spk_man->GetHDChain().seed_id, seed));
    const mw::Coin coin = OwnCoin();
    const uint256 wtx_hash = AddReceivedCoin(*m_wallet, coin);

    const std::string key_bytes(key.begin(), key.end());
    const std::string seed_bytes(seed.begin(), seed.end());
    const std::string spend_key_bytes(coin.spend_key->data(), coin.spend_key->data() + 32);

    ASSERT_TRUE(m_wallet->EncryptWallet(Pass("pass")));

    // Locked: the coin's spend key is gone from memory as well.
    {
        LOCK(m_wallet->cs_wallet);
        mw::Coin now;
        ASSERT_TRUE(m_wallet->zode_wallet->GetCoin(coin.output_id, now));
        EXPECT_FALSE(now.HasSpendKey());
        EXPECT_EQ(now.amount, coin.amount);
        const CWalletTx& wtx = m_wallet->mapWallet.at(wtx_hash);
        ASSERT_TRUE(wtx.zode_wtx_info && wtx.zode_wtx_info->received_coin);
        EXPECT_FALSE(wtx.zode_wtx_info->received_coin->HasSpendKey());
    }

    // The raw files are searched, not the records, because a database can leave old bytes in freed
    // pages after a record is replaced. This closes the wallet, so the checks of its memory come
    // first.
    const std::string bytes = FileBytes();
    // Searching an empty string would find nothing and let the three checks below pass without
    // having looked at anything.
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.find(key_bytes), std::string::npos) << "a private key";
    EXPECT_EQ(bytes.find(seed_bytes), std::string::npos) << "the HD seed";
    EXPECT_EQ(bytes.find(spend_key_bytes), std::string::npos) << "a coin's spend key";
}

TEST_P(WalletCryptTest, LockForgetsTheSpendSecretAndCoinSpendKeys)
{
    SetUpKeys();
    ASSERT_TRUE(m_wallet->EncryptWallet(Pass("pass")));
    ASSERT_TRUE(m_wallet->Unlock(Pass("pass")));
    // A coin completed while unlocked.
    const mw::Coin coin = OwnCoin();
    const uint256 wtx_hash = AddReceivedCoin(*m_wallet, coin);

    // Observers told of the lock see nothing left to spend with.
    bool checked = false;
    // Connected after the unlock, since the notice of the unlock would fail the check for a locked
    // wallet. The handler runs inside Lock, so it shows whether the secrets are gone before
    // observers are told and not merely by the time Lock returns.
    m_wallet->NotifyStatusChanged.connect([&](CWallet* wallet) {
        LOCK(wallet->cs_wallet);
        EXPECT_TRUE(wallet->IsLocked());
        EXPECT_FALSE(Keychain()->HasSpendSecret());
        mw::Coin now;
        EXPECT_TRUE(wallet->zode_wallet->GetCoin(coin.output_id, now));
        EXPECT_FALSE(now.HasSpendKey());
        EXPECT_FALSE(wallet->mapWallet.at(wtx_hash).zode_wtx_info->received_coin->HasSpendKey());
        checked = true;
    });
    ASSERT_TRUE(m_wallet->Lock());
    // Shows that the handler ran at all; without a notification its expectations would not have
    // been tested.
    EXPECT_TRUE(checked);
    // The scan secret stays, so that incoming outputs are still recognised.
    EXPECT_FALSE(Keychain()->GetScanSecret().IsNull());
}

// Address book

TEST_P(WalletCryptTest, AddressBookEntriesAndTheirNotifications)
{
    SetUpKeys();
    std::vector<std::pair<std::string, ChangeType>> seen;
    m_wallet->NotifyAddressBookChanged.connect([&](CWallet*, const CTxDestination&, const std::string& label, bool, const std::string&, ChangeType status) {
        seen.emplace_back(label, status);
    });
    // A hash made of one repeated byte, which belongs to no key of the wallet, so the entry counts
    // as foreign.
    const CTxDestination foreign = PKHash(uint160(std::vector<unsigned char>(20, 0x42)));
    const std::string encoded = EncodeDestination(foreign);

    ASSERT_TRUE(m_wallet->SetAddressBook(foreign, "alice", "send"));
    ASSERT_TRUE(m_wallet->SetAddressBook(foreign, "bob", ""));
    std::string purpose, name;
    ASSERT_TRUE(ReadRecord(std::make_pair(DBKeys::PURPOSE, encoded), purpose));
    EXPECT_EQ(purpose, "send"); // an empty purpose keeps the stored one
    ASSERT_TRUE(ReadRecord(std::make_pair(DBKeys::NAME, encoded), name));
    EXPECT_EQ(name, "bob");

    // A destination that only held data was a change entry: labelling it is new.
    const CTxDestination used = PKHash(uint160(std::vector<unsigned char>(20, 0x17)));
    {
        LOCK(m_wallet->cs_wallet);
        WalletBatch batch(m_wallet->GetDatabase());
        ASSERT_TRUE(m_wallet->AddDestData(batch, used, "used", "p"));
        // The second argument admits change entries. The same lookup without it finds nothing,
        // because the entry holds data but has not been given a label.
        const CAddressBookData* entry = m_wallet->FindAddressBookEntry(used, true);
        ASSERT_NE(entry, nullptr);
        EXPECT_TRUE(entry->IsChange());
        EXPECT_EQ(entry->purpose, "unknown");
        EXPECT_EQ(m_wallet->FindAddressBookEntry(used), nullptr);
        EXPECT_FALSE(m_wallet->AddDestData(batch, CNoDestination(), "used", "p"));
    }
    EXPECT_TRUE(m_wallet->GetLabelAddresses("").empty());
    // An empty label is still a label. Before this call a search for it finds no address;
    // afterwards the entry is no longer change and is listed.
    ASSERT_TRUE(m_wallet->SetAddressBook(used, "", "receive"));
    EXPECT_TRUE(m_wallet->GetLabelAddresses("") == std::set<CTxDestination>{used});

    // The third event is new, not updated, although an entry with data existed already. Adding
    // that data sent no event of its own.
    const std::vector<std::pair<std::string, ChangeType>> expected{{"alice", CT_NEW}, {"bob", CT_UPDATED}, {"", CT_NEW}};
    EXPECT_EQ(seen, expected);

    // Deleting a foreign entry erases its data records too.
    ASSERT_TRUE(m_wallet->DelAddressBook(used));
    std::string value;
    // Data records are keyed by the encoded address and the name of the value, nested in a pair
    // under the record type.
    EXPECT_FALSE(ReadRecord(std::make_pair(DBKeys::DESTDATA, std::make_pair(EncodeDestination(used), std::string("used"))), value));
    EXPECT_FALSE(ReadRecord(std::make_pair(DBKeys::NAME, EncodeDestination(used)), name));
    EXPECT_EQ(seen.back().second, CT_DELETED);

    // The wallet's own destinations are never deleted.
    CTxDestination own;
    std::string error;
    ASSERT_TRUE(m_wallet->GetNewDestination(OutputType::BECH32, "mine", own, error)) << error;
    // Refused because the destination is the wallet's own. The entry must come through whole, so
    // its label and purpose are read back.
    EXPECT_FALSE(m_wallet->DelAddressBook(own));
    LOCK(m_wallet->cs_wallet);
    const CAddressBookData* entry = m_wallet->FindAddressBookEntry(own);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetLabel(), "mine");
    EXPECT_EQ(entry->purpose, "receive");
}

TEST_P(WalletCryptTest, AFailedNameWriteIsReportedAndTheEntryStays)
{
    const CTxDestination dest = PKHash(uint160(std::vector<unsigned char>(20, 0x33)));
    // Only the name record fails. The entry in memory is set all the same, so false means that the
    // label was not stored, not that it is absent from the running wallet.
    m_db->rule = [](const std::string& type, const std::string&) { return type == DBKeys::NAME; };
    EXPECT_FALSE(m_wallet->SetAddressBook(dest, "carol", "send"));
    LOCK(m_wallet->cs_wallet);
    const CAddressBookData* entry = m_wallet->FindAddressBookEntry(dest);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetLabel(), "carol");
}

TEST_P(WalletCryptTest, DestinationDataValuesByPrefixInDestinationOrder)
{
    LOCK(m_wallet->cs_wallet);
    // The smaller hash sorts first. The values for b are added before those for a, so the result
    // shows the order of destinations and not the order of insertion.
    const CTxDestination a = PKHash(uint160(std::vector<unsigned char>(20, 0x01)));
    const CTxDestination b = PKHash(uint160(std::vector<unsigned char>(20, 0x02)));
    WalletBatch batch(m_wallet->GetDatabase());
    ASSERT_TRUE(m_wallet->AddDestData(batch, b, "rr2", "b2"));
    ASSERT_TRUE(m_wallet->AddDestData(batch, a, "rr1", "a1"));
    ASSERT_TRUE(m_wallet->AddDestData(batch, a, "used", "p"));
    ASSERT_TRUE(m_wallet->AddDestData(batch, b, "rr1", "b1"));
    // A key already present keeps its value in memory.
    ASSERT_TRUE(m_wallet->AddDestData(batch, a, "rr1", "other"));
    // Values are sorted by destination and then by key: rr1 of a, then rr1 and rr2 of b. The value
    // under "used" does not match the prefix, and the repeated rr1 did not replace a1.
    EXPECT_EQ(m_wallet->GetDestValues("rr"), (std::vector<std::string>{"a1", "b1", "b2"}));
    // The empty prefix matches each key: two for a and two for b. The repeated rr1 adds no fifth.
    EXPECT_EQ(m_wallet->GetDestValues("").size(), 4u);

    std::string value;
    EXPECT_TRUE(m_wallet->GetDestData(a, "used", &value));
    EXPECT_EQ(value, "p");
    // With a null pointer the call only answers whether the value exists.
    EXPECT_TRUE(m_wallet->GetDestData(a, "used", nullptr));
    EXPECT_TRUE(m_wallet->EraseDestData(batch, a, "used"));
    EXPECT_FALSE(m_wallet->EraseDestData(batch, a, "used"));
    EXPECT_FALSE(m_wallet->GetDestData(a, "used", &value));
}

TEST_P(WalletCryptTest, KeyPoolsAndNewDestinations)
{
    // Without key managers.
    std::string error;
    CTxDestination dest;
    EXPECT_FALSE(m_wallet->GetNewDestination(OutputType::BECH32, "", dest, error));
    EXPECT_EQ(error, "Error: No bech32 addresses available.");
    EXPECT_FALSE(m_wallet->GetNewChangeDestination(OutputType::BECH32, dest, error));
    EXPECT_EQ(error, "Error: Keypool ran out, please call keypoolrefill first");
    // With no key manager there is no pool that could fail to fill, so the call succeeds. The
    // oldest time is a minimum over nothing and stays at the largest value.
    EXPECT_TRUE(m_wallet->TopUpKeyPool());
    EXPECT_EQ(m_wallet->GetOldestKeyPoolTime(), std::numeric_limits<int64_t>::max());

    SetUpKeys();
    // The explicit size takes precedence over the 3 that the fixture set with -keypool.
    ASSERT_TRUE(m_wallet->TopUpKeyPool(5));
    {
        LOCK(m_wallet->cs_wallet);
        EXPECT_EQ(m_wallet->KeypoolCountExternalKeys(), 5u);
    }
    ASSERT_TRUE(m_wallet->GetNewChangeDestination(OutputType::BECH32, dest, error)) << error;
    // The string still held the message of the failed call above, so this shows that a successful
    // call clears it.
    EXPECT_TRUE(error.empty());
    {
        LOCK(m_wallet->cs_wallet);
        // Change destinations get no address-book entry.
        EXPECT_EQ(m_wallet->FindAddressBookEntry(dest, true), nullptr);
    }
    ASSERT_TRUE(m_wallet->GetNewDestination(OutputType::BECH32, "label", dest, error)) << error;
    EXPECT_TRUE(m_wallet->GetLabelAddresses("label") == std::set<CTxDestination>{dest});
    EXPECT_LE(m_wallet->GetOldestKeyPoolTime(), GetTime());

    // Locked, an empty pool cannot be refilled.
    ASSERT_TRUE(m_wallet->EncryptWallet(Pass("pass")));
    // The size is far above what the pool holds, so new keys would be needed, and a locked wallet
    // cannot make them.
    EXPECT_FALSE(m_wallet->TopUpKeyPool(1000));
}

// On a running chain

class WalletCryptChainTest : public wallet_test::WalletTest
{
};

INSTANTIATE_TEST_SUITE_P(Formats, WalletCryptChainTest, wallet_test::AllFormats(), wallet_test::FormatName);

TEST_P(WalletCryptChainTest, ACoinReceivedWhileLockedGetsItsSpendKeyAtUnlock)
{
    CWallet& w = wallet();
    // Extension-block outputs count only once the feature is active on the chain, so this comes
    // before the peg-in. The queue is drained afterwards so that the wallet has seen those blocks.
    fixture().Node().MineUntilActivation();
    fixture().SyncWithValidationQueue();
    ASSERT_TRUE(w.EncryptWallet(Pass("pass")));
    ASSERT_TRUE(w.IsLocked());

    // The sender pays the wallet's peg-in address: keys from the wallet's seed.
    CKey seed;
    {
        LegacyScriptPubKeyMan* spk_man = w.GetLegacyScriptPubKeyMan();
        // Unlocked only to read the seed and locked again at once: the payment has to arrive while
        // the wallet is locked.
        ASSERT_TRUE(w.Unlock(Pass("pass")));
        ASSERT_TRUE(spk_man->GetKey(spk_man->GetHDChain().seed_id, seed));
        ASSERT_TRUE(w.Lock());
    }
    // Built from the wallet's own seed, so the test can work out the keys of the wallet's address
    // and knows which spend key to expect.
    zode_test::SeedKeychain keys(Span<const unsigned char>(seed.begin(), seed.size()));
    const test::SpendableOutput funds = fixture().Node().SpendableOutputs().at(0);
    zode_test::TransparentCoin coin;
    coin.outpoint = funds.outpoint;
    coin.amount = funds.txout.nValue;
    coin.script = funds.txout.scriptPubKey;
    coin.key = fixture().Node().Key();
    const zode_test::ZodeTx pegin = zode_test::MakePegIn({coin}, 50'000'000, 3'000, keys, coin.script);
    ASSERT_EQ(pegin.coins.size(), 1u);
    const mw::Coin& sent = pegin.coins[0];

    fixture().Node().Mine({pegin.tx});
    fixture().SyncWithValidationQueue();

    {
        LOCK(w.cs_wallet);
        mw::Coin found;
        ASSERT_TRUE(w.zode_wallet->GetCoin(sent.output_id, found)) << "the locked wallet recognises the output";
        EXPECT_EQ(found.amount, sent.amount);
        // The scan secret is enough to recognise the output and its amount, but the spend key
        // needs the secret that locking removes.
        EXPECT_FALSE(found.HasSpendKey());
    }

    ASSERT_TRUE(w.Unlock(Pass("pass")));
    {
        LOCK(w.cs_wallet);
        mw::Coin completed;
        ASSERT_TRUE(w.zode_wallet->GetCoin(sent.output_id, completed));
        ASSERT_TRUE(completed.HasSpendKey());
        // The key that the wallet worked out at the unlock must equal the one from the test's copy
        // of the keychain; merely having some key would not show that the coin can be spent.
        EXPECT_TRUE(*completed.spend_key == *sent.spend_key);
    }

    // A key that was filled in at an unlock is forgotten again like one that was there from the
    // start.
    ASSERT_TRUE(w.Lock());
    LOCK(w.cs_wallet);
    mw::Coin relocked;
    ASSERT_TRUE(w.zode_wallet->GetCoin(sent.output_id, relocked));
    EXPECT_FALSE(relocked.HasSpendKey());
}

TEST_P(WalletCryptChainTest, KeyBirthTimes)
{
    CWallet& w = wallet();
    // A key without a creation time, imported into the wallet.
    CKey key;
    key.MakeNewKey(true);
    const CKeyID keyid = key.GetPubKey().GetID();
    {
        LOCK(w.cs_wallet);
        // A creation time of 0 leaves the wallet without a date for the key, so its birth has to
        // be estimated from the chain.
        ASSERT_TRUE(w.ImportPrivKeys({{keyid, key}}, 0));
    }

    int64_t genesis_time = 0;
    ASSERT_TRUE(fixture().Chain().findBlock(fixture().Chain().getBlockHash(0), interfaces::FoundBlock().time(genesis_time)));

    std::map<CKeyID, int64_t> births;
    {
        LOCK(w.cs_wallet);
        // Guards the assumption of the next check: up to this height, going back by the safety
        // margin reaches the genesis block. A fixture with a longer chain would need another
        // expected time.
        ASSERT_LE(w.GetLastBlockHeight(), 144);
        w.GetKeyBirthTimes(births);
    }
    // A short chain: the safety point is the genesis block.
    ASSERT_EQ(births.count(keyid), 1u);
    // The window is taken off because block times may be out of order by some amount, so a rescan
    // has to start a little earlier than the block's own time.
    EXPECT_EQ(births[keyid], genesis_time - TIMESTAMP_WINDOW);
    // Keys made by the wallet carry their creation time.
    const CTxDestination own = fixture().NewDestination();
    {
        LOCK(w.cs_wallet);
        w.GetKeyBirthTimes(births);
        const CKeyID own_id = GetKeyForDestination(*w.GetLegacyScriptPubKeyMan(), own);
        ASSERT_EQ(births.count(own_id), 1u);
        EXPECT_EQ(births[own_id], w.GetLegacyScriptPubKeyMan()->GetMetadata(own)->nCreateTime);
    }

    // Paid in a block, then buried deeper than the safety margin: the key
    // is born with that block.
    const auto paid = fixture().MineTo(GetScriptForDestination(PKHash(key.GetPubKey())));
    // With 150 blocks on top, the paying block lies deeper than the 144 that the first half of the
    // test allows for. The estimate can then move from the safety point back to that block.
    fixture().MineBlocks(150);
    fixture().SyncWithValidationQueue();
    {
        LOCK(w.cs_wallet);
        ASSERT_GT(w.GetLastBlockHeight(), 150);
        w.GetKeyBirthTimes(births);
    }
    EXPECT_EQ(births[keyid], paid->GetBlockTime() - TIMESTAMP_WINDOW);
}

} // namespace
