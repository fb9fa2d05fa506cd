// The key-manager contract: what a manager that overrides nothing answers,
// its log line prefix, and the test storage the managers' tests run on.
#include <chainparams.h>
#include <key.h>
#include <test/log_capture.h>
#include <test/wallet/wallet_test_storage.h>
#include <util/time.h>
#include <wallet/scriptpubkeyman.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using wallet_test::Backends;
using wallet_test::TestWalletStorage;

// A manager that overrides nothing.
class BareScriptPubKeyMan : public ScriptPubKeyMan
{
public:
    using ScriptPubKeyMan::ScriptPubKeyMan;
};

// Selects regtest before each test, since the address types and key encodings used below depend on
// the chosen chain. TearDown also runs after a failed assertion, so a mock time set by one test
// cannot leak into the next.
class SpkmBaseTest : public ::testing::Test
{
protected:
    void SetUp() override { SelectParams(CBaseChainParams::REGTEST); }
    void TearDown() override { SetMockTime(0); }
};

// The calls get a real key, script and coin, so a refusal comes from the base class and not from
// unusable input. State shared by the whole test (the signal counter, the error strings and the
// record count) is compared after the calls to show that refusals have no side effects.
TEST_F(SpkmBaseTest, BareManagerAnswersTheDefaults)
{
    TestWalletStorage storage(DatabaseFormat::SQLITE);
    // Counted before the manager exists, so the comparison at the end covers its constructor as
    // well as its operations.
    const size_t records_before = storage.Records().size();
    BareScriptPubKeyMan spkm(storage);

    EXPECT_EQ(spkm.NotifyWatchonlyChanged.num_slots(), 0u);
    EXPECT_EQ(spkm.NotifyCanGetAddressesChanged.num_slots(), 0u);
    // Both signals feed one counter, so a final 0 shows that neither fired. The slot counts above
    // are read first, because these connections would raise them.
    int raised = 0;
    auto c1 = spkm.NotifyWatchonlyChanged.connect([&](bool) { ++raised; });
    auto c2 = spkm.NotifyCanGetAddressesChanged.connect([&] { ++raised; });

    CKey key;
    key.MakeNewKey(true);
    const CTxDestination dest = PKHash(key.GetPubKey());
    const DestinationAddr script(GetScriptForDestination(dest));
    CTxDestination out_dest = dest;
    // One string serves every output type and is checked after the loop: the base class refuses
    // without giving a text.
    std::string error;

    for (OutputType type : OUTPUT_TYPES) {
        EXPECT_FALSE(spkm.GetNewDestination(type, out_dest, error));
        for (bool internal : {false, true}) {
            int64_t index = -7;
            CKeyPool pool;
            EXPECT_FALSE(spkm.GetReservedDestination(type, internal, out_dest, index, pool));
        }
    }
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(spkm.IsMine(script), ISMINE_NO);
    EXPECT_FALSE(spkm.CheckDecryptionKey(CKeyingMaterial(32, 1), true));
    EXPECT_FALSE(spkm.CheckDecryptionKey(CKeyingMaterial(32, 1), false));
    {
        // The inner scope closes the batch before the storage's records are counted again.
        WalletBatch batch(storage.GetDatabase());
        EXPECT_FALSE(spkm.Encrypt(CKeyingMaterial(32, 1), &batch));
    }
    EXPECT_FALSE(spkm.TopUp());
    EXPECT_FALSE(spkm.TopUp(5));
    EXPECT_FALSE(spkm.SetupGeneration(false));
    EXPECT_FALSE(spkm.SetupGeneration(true));
    EXPECT_FALSE(spkm.IsHDEnabled());
    for (KeyPurpose purpose : {KeyPurpose::EXTERNAL, KeyPurpose::INTERNAL, KeyPurpose::ZODE}) {
        EXPECT_FALSE(spkm.CanGetAddresses(purpose));
    }
    bilingual_str upgrade_error;
    EXPECT_FALSE(spkm.Upgrade(FEATURE_BASE, FEATURE_LATEST, upgrade_error));
    EXPECT_TRUE(upgrade_error.empty());
    EXPECT_FALSE(spkm.HavePrivateKeys());
    EXPECT_EQ(spkm.KeypoolCountExternalKeys(), 0u);
    EXPECT_EQ(spkm.GetKeyPoolSize(), 0u);
    EXPECT_EQ(spkm.GetTimeFirstKey(), 0);
    EXPECT_EQ(spkm.GetMetadata(dest), nullptr);
    EXPECT_EQ(spkm.GetSolvingProvider(script), nullptr);
    SignatureData sigdata;
    EXPECT_FALSE(spkm.CanProvide(script, sigdata));

    CMutableTransaction tx;
    tx.vin.emplace_back(COutPoint(uint256::ONE, 0));
    // A copy taken before signing, to compare hashes with afterwards. The spent coin is supplied
    // in the map, so signing does not fail for want of it.
    const CMutableTransaction unsigned_tx = tx;
    std::map<COutPoint, Coin> coins;
    coins[tx.vin[0].prevout] = Coin(CTxOut(1000, GetScriptForDestination(dest)), 1, false);
    std::map<int, std::string> input_errors;
    EXPECT_FALSE(spkm.SignTransaction(tx, coins, SIGHASH_ALL, input_errors));
    EXPECT_EQ(tx.GetHash(), unsigned_tx.GetHash());
    EXPECT_TRUE(input_errors.empty());

    std::string sig;
    EXPECT_EQ(spkm.SignMessage("message", PKHash(key.GetPubKey()), sig), SigningResult::SIGNING_FAILED);
    EXPECT_TRUE(sig.empty());
    PartiallySignedTransaction psbt(tx);
    // No count of signed inputs can be -1, so finding it unchanged below shows that the refused
    // call never wrote to the output parameter.
    int n_signed = -1;
    EXPECT_EQ(spkm.FillPSBT(psbt, SIGHASH_ALL, true, true, &n_signed), TransactionError::INVALID_PSBT);
    EXPECT_EQ(spkm.FillPSBT(psbt), TransactionError::INVALID_PSBT);
    EXPECT_EQ(n_signed, -1);
    EXPECT_TRUE(spkm.GetID().IsNull());

    // The operations without a result change nothing.
    spkm.KeepDestination(1, OutputType::BECH32);
    spkm.ReturnDestination(1, KeyPurpose::ZODE, dest);
    spkm.MarkUnusedAddresses(script);
    spkm.RewriteDB();
    spkm.SetInternal(true);
    spkm.LoadZODEKeychain();
    // Still null after the load call just above, which therefore creates no keychain.
    EXPECT_EQ(spkm.GetZODEKeychain(), nullptr);
    EXPECT_EQ(raised, 0);
    // Compares the number of records, not their contents. It also covers the Encrypt call, which
    // was handed a writable batch.
    EXPECT_EQ(storage.Records().size(), records_before);
}

// The oldest key-pool time of a manager without pools is "now" (mockable).
TEST_F(SpkmBaseTest, OldestKeyPoolTimeIsNow)
{
    TestWalletStorage storage(DatabaseFormat::BERKELEY);
    BareScriptPubKeyMan spkm(storage);
    SetMockTime(1700000000);
    EXPECT_EQ(spkm.GetOldestKeyPoolTime(), 1700000000);
    // Moving the clock 123 seconds on with the same manager shows that the time is read at each
    // call and not stored at construction.
    SetMockTime(1700000123);
    EXPECT_EQ(spkm.GetOldestKeyPoolTime(), 1700000123);
}

// Every line starts with the wallet's display name and a space; the name is
// an argument, never part of the format.
TEST_F(SpkmBaseTest, LogLinesCarryTheWalletName)
{
    struct Case {
        const char* wallet;
        std::string line;
    };
    // The second name is the telling one: joined to the format, its %d would take the 42, and the
    // %d after "reserve" would be left with the string "pool".
    const Case cases[] = {
        {"[w1]", "[w1] keypool reserve 42 of \"pool\"\n"},
        {"[100%d]", "[100%d] keypool reserve 42 of \"pool\"\n"},
        {"[default wallet]", "[default wallet] keypool reserve 42 of \"pool\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wallet);
        TestWalletStorage storage(DatabaseFormat::SQLITE, c.wallet);
        BareScriptPubKeyMan spkm(storage);
        LogCapture log;
        spkm.WalletLogPrintf("keypool reserve %d of \"%s\"\n", int64_t{42}, std::string("pool"));
        // On failure the last captured line is printed. The empty check is needed because back()
        // on an empty vector is undefined.
        EXPECT_TRUE(log.Contains(c.line)) << (log.Lines().empty() ? "" : log.Lines().back());
    }
    TestWalletStorage storage(DatabaseFormat::SQLITE, "[w1]");
    BareScriptPubKeyMan spkm(storage);
    LogCapture log;
    spkm.WalletLogPrintf("Keys: %u plaintext, %u encrypted\n", 3u, 0u);
    spkm.WalletLogPrintf("no arguments\n");
    EXPECT_TRUE(log.Contains("[w1] Keys: 3 plaintext, 0 encrypted\n"));
    EXPECT_TRUE(log.Contains("[w1] no arguments\n"));
}

// The storage the managers' tests rely on: records survive a reopen on each
// back end, the version and blank flag are recorded as a wallet records
// them, and an injected fault fails just the chosen records without
// reaching the file.
TEST_F(SpkmBaseTest, TestStorageOnEachBackend)
{
    for (const auto& [name, format] : Backends()) {
        SCOPED_TRACE(name);
        TestWalletStorage storage(format);
        EXPECT_EQ(storage.GetDatabase().Format(), name);
        EXPECT_FALSE(storage.IsLocked());
        EXPECT_FALSE(storage.HasEncryptionKeys());

        storage.SetVersion(FEATURE_BASE);
        // Raising the version this far leaves no minversion record; the step to FEATURE_HD below
        // writes the first one.
        storage.SetMinVersion(FEATURE_WALLETCRYPT);
        EXPECT_EQ(storage.CountRecords("minversion"), 0u);
        EXPECT_TRUE(storage.CanSupportFeature(FEATURE_WALLETCRYPT));
        EXPECT_FALSE(storage.CanSupportFeature(FEATURE_HD));
        storage.SetMinVersion(FEATURE_HD);
        EXPECT_EQ(storage.CountRecords("minversion"), 1u);
        // A request below the current version is ignored, so the version stays at FEATURE_HD.
        storage.SetMinVersion(FEATURE_BASE);
        EXPECT_EQ(storage.Version(), (int)FEATURE_HD);

        storage.SetFlags(WALLET_FLAG_BLANK_WALLET | WALLET_FLAG_AVOID_REUSE);
        {
            WalletBatch batch(storage.GetDatabase());
            storage.UnsetBlankWalletFlag(batch);
        }
        EXPECT_FALSE(storage.IsWalletFlagSet(WALLET_FLAG_BLANK_WALLET));
        // True although the blank flag was just cleared: the query asks whether any of the given
        // bits is set, not whether all are.
        EXPECT_TRUE(storage.IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE | WALLET_FLAG_BLANK_WALLET));
        EXPECT_EQ(storage.CountRecords("flags"), 1u);

        CKey key;
        key.MakeNewKey(true);
        // The match is on the whole record type: "keymeta" begins with "key" but is still written.
        storage.FailRecords("key");
        {
            WalletBatch batch(storage.GetDatabase());
            // The metadata goes through; the key record does not.
            EXPECT_FALSE(batch.WriteKey(key.GetPubKey(), key.GetPrivKey(), CKeyMetadata()));
            EXPECT_TRUE(batch.WriteHDChain(CHDChain()));
        }
        // An empty function removes the fault. Reopening next makes the counts below come from
        // what was stored: no key, one keymeta and one hdchain.
        storage.InjectFaults({});
        storage.Reopen();
        EXPECT_EQ(storage.CountRecords("key"), 0u);
        EXPECT_EQ(storage.CountRecords("keymeta"), 1u);
        EXPECT_EQ(storage.CountRecords("hdchain"), 1u);
        {
            WalletBatch batch(storage.GetDatabase());
            CHDChain chain;
            // Reads the record back as a CHDChain, so its content is shown to be readable and not
            // just present.
            EXPECT_TRUE(batch.GetBatch().Read(std::string("hdchain"), chain));
        }

        // Erases fail separately from writes, and a fault survives a reopen.
        storage.InjectFaults([](const std::string& type, const std::string& op) { return type == "hdchain" && op == "erase"; });
        storage.Reopen();
        {
            WalletBatch batch(storage.GetDatabase());
            // Has the same record type as the fault, but passes because the predicate matches only
            // the "erase" operation.
            EXPECT_TRUE(batch.WriteHDChain(CHDChain()));
            EXPECT_FALSE(batch.GetBatch().Erase(std::string("hdchain")));
        }
        // Still one record: the write replaced the existing one under the same key, and the
        // refused erase left it in place.
        EXPECT_EQ(storage.CountRecords("hdchain"), 1u);

        const CKeyingMaterial master(32, 7);
        // Setting the key leaves the storage encrypted but unlocked, so an explicit Lock is needed
        // before a test can see the locked state.
        storage.SetEncrypted(master);
        EXPECT_TRUE(storage.HasEncryptionKeys());
        EXPECT_FALSE(storage.IsLocked());
        EXPECT_TRUE(storage.GetEncryptionKey() == master);
        storage.Lock();
        EXPECT_TRUE(storage.IsLocked());
        storage.Unlock(master);
        EXPECT_FALSE(storage.IsLocked());
    }
}

} // namespace
