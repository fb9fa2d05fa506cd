// The legacy key manager on a real wallet file of each back end: the key
// store and its encryption, HD derivation along the fixed paths, the
// extension-block keychain, key pools, ownership of scripts and stealth
// addresses, imports, upgrades and signing.
//
// Expected keys come from the BIP32 code (CExtKey) directly, never from the
// manager under test.
#include <chainparams.h>
#include <key_io.h>
#include <policy/policy.h>
#include <psbt.h>
#include <script/interpreter.h>
#include <script/sign.h>
#include <test/log_capture.h>
#include <test/wallet/wallet_test_storage.h>
#include <util/bip32.h>
#include <util/check.h>
#include <util/message.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <wallet/scriptpubkeyman.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using wallet_test::TestWalletStorage;

constexpr uint32_t H = 0x80000000U; // a hardened step

// The key at `path` below the BIP32 master key of `seed`.
CKey DeriveFromSeed(const CKey& seed, const std::vector<uint32_t>& path)
{
    CExtKey key;
    key.SetSeed(seed.begin(), seed.size());
    for (const uint32_t step : path) {
        CExtKey child;
        EXPECT_TRUE(key.Derive(child, step));
        key = child;
    }
    return key.key;
}

CKeyID MasterId(const CKey& seed)
{
    CExtKey master;
    master.SetSeed(seed.begin(), seed.size());
    return master.key.GetPubKey().GetID();
}

CKey RandomKey(bool compressed = true)
{
    CKey key;
    key.MakeNewKey(compressed);
    return key;
}

CKeyingMaterial RandomMasterKey()
{
    const CKey k = RandomKey();
    return CKeyingMaterial(k.begin(), k.end());
}

std::string Line(const std::string& text) { return "[w1] " + text + "\n"; }

std::string SecretHex(const unsigned char* data, size_t size) { return HexStr(Span<const unsigned char>(data, size)); }

// Chain parameters must be selected before a wallet file is made.
DatabaseFormat OnRegtest(DatabaseFormat format)
{
    SelectParams(CBaseChainParams::REGTEST);
    return format;
}

class LegacySpkmTest : public ::testing::TestWithParam<DatabaseFormat>
{
protected:
    void SetUp() override { gArgs.ForceSetArg("-keypool", "3"); }
    void TearDown() override { gArgs.ForceSetArg("-keypool", "3"); }

    TestWalletStorage storage{OnRegtest(GetParam())};
    LegacyScriptPubKeyMan spkm{storage};

    CKey Seed()
    {
        CKey seed;
        EXPECT_TRUE(spkm.GetKey(spkm.GetHDChain().seed_id, seed));
        return seed;
    }
    CKeyPool ReadPool(int64_t index)
    {
        CKeyPool entry;
        WalletBatch batch(storage.GetDatabase());
        EXPECT_TRUE(batch.ReadPool(index, entry)) << "pool index " << index;
        return entry;
    }
    bool HasPool(int64_t index)
    {
        CKeyPool entry;
        WalletBatch batch(storage.GetDatabase());
        return batch.ReadPool(index, entry);
    }
    CHDChain StoredChain()
    {
        CHDChain chain;
        size_t found = 0;
        for (const auto& r : storage.Records()) {
            if (r.type != "hdchain") continue;
            ++found;
            const std::vector<unsigned char> v = ParseHex(r.value_hex);
            CDataStream s(v, SER_DISK, CLIENT_VERSION);
            s >> chain;
        }
        EXPECT_EQ(found, 1u);
        return chain;
    }
    // Encrypts the manager as the wallet does, inside one transaction.
    CKeyingMaterial EncryptAndLock()
    {
        const CKeyingMaterial master = RandomMasterKey();
        storage.SetEncrypted(master);
        {
            WalletBatch batch(storage.GetDatabase());
            EXPECT_TRUE(batch.TxnBegin());
            EXPECT_TRUE(spkm.Encrypt(master, &batch));
            EXPECT_TRUE(batch.TxnCommit());
        }
        storage.Lock();
        return master;
    }
};

// ---------------------------------------------------------------------------
// HD derivation, the keychain and the pool layout

// A new wallet with split chains and -keypool=3: receiving keys m/0'/0'/n'
// at pool indexes 1-3, extension-block spend keys at 4-6, change keys
// m/0'/1'/n' at 7-9; the keychain from m/0'/100'/0' and m/0'/100'/1' with
// its two first keys x/0 and x/1 outside the pools.
TEST_P(LegacySpkmTest, NewWalletDerivesTheFixedPathsAndFillsThePools)
{
    ASSERT_TRUE(spkm.SetupGeneration());
    const CKey seed = Seed();
    const CKeyID master_id = MasterId(seed);

    // Keychain: scan m/0'/100'/0', spend m/0'/100'/1'; the scan key is
    // stored in the chain record with version 4.
    const CKey scan = DeriveFromSeed(seed, {0 | H, 100 | H, 0 | H});
    const CKey spend = DeriveFromSeed(seed, {0 | H, 100 | H, 1 | H});
    const auto keychain = spkm.GetZODEKeychain();
    ASSERT_TRUE(keychain);
    EXPECT_EQ(keychain->GetScanSecret().vec(), std::vector<uint8_t>(scan.begin(), scan.end()));
    EXPECT_EQ(keychain->GetSpendSecret().vec(), std::vector<uint8_t>(spend.begin(), spend.end()));
    EXPECT_EQ(spkm.GetScanSecret().vec(), keychain->GetScanSecret().vec());

    const CHDChain chain = StoredChain();
    EXPECT_EQ(chain.seed_id, seed.GetPubKey().GetID());
    EXPECT_EQ(chain.nVersion, int{CHDChain::VERSION_HD_ZODE_WATCH});
    ASSERT_TRUE(chain.zode_scan_key);
    EXPECT_EQ(chain.zode_scan_key->vec(), keychain->GetScanSecret().vec());
    EXPECT_EQ(chain.nExternalChainCounter, 3u);
    EXPECT_EQ(chain.nInternalChainCounter, 3u);
    EXPECT_EQ(chain.nZODEIndexCounter, 5u); // x/0, x/1, then three pool keys

    // The seed's own metadata.
    const auto seed_meta = spkm.GetMetadata(PKHash(seed.GetPubKey()));
    ASSERT_TRUE(seed_meta);
    EXPECT_EQ(seed_meta->hdKeypath, "s");
    EXPECT_EQ(seed_meta->hd_seed_id, seed.GetPubKey().GetID());
    EXPECT_FALSE(seed_meta->has_key_origin);

    // x/0 and x/1: the change and peg-in spend keys, held, in no pool.
    for (uint32_t i : {0u, 1u}) {
        const SecretKey sk = keychain->GetSpendKey(i);
        CKey key;
        key.Set(sk.data(), sk.data() + sk.size(), true);
        const CPubKey pub = key.GetPubKey();
        EXPECT_TRUE(spkm.HaveKey(pub.GetID()));
        EXPECT_EQ(spkm.GetAllReserveKeys().count(pub.GetID()), 0u);
        const auto meta = spkm.GetMetadata(PKHash(pub));
        ASSERT_TRUE(meta);
        EXPECT_EQ(meta->hdKeypath, "x/" + std::to_string(i));
        ASSERT_TRUE(meta->zode_index);
        EXPECT_EQ(*meta->zode_index, i);
        EXPECT_EQ(meta->key_origin.path, std::vector<uint32_t>{i});
    }

    struct Expected {
        int64_t index;
        CPubKey pub;
        std::string keypath;
        std::vector<uint32_t> origin;
        bool internal;
        bool zode;
    };
    std::vector<Expected> expected;
    for (uint32_t n = 0; n < 3; ++n) {
        expected.push_back({1 + n, DeriveFromSeed(seed, {0 | H, 0 | H, n | H}).GetPubKey(),
                            "m/0'/0'/" + std::to_string(n) + "'", {0 | H, 0 | H, n | H}, false, false});
        const SecretKey sk = keychain->GetSpendKey(2 + n);
        CKey zk;
        zk.Set(sk.data(), sk.data() + sk.size(), true);
        expected.push_back({4 + n, zk.GetPubKey(), "x/" + std::to_string(2 + n), {2 + n}, false, true});
        expected.push_back({7 + n, DeriveFromSeed(seed, {0 | H, 1 | H, n | H}).GetPubKey(),
                            "m/0'/1'/" + std::to_string(n) + "'", {0 | H, 1 | H, n | H}, true, false});
    }
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.keypath);
        const CKeyPool entry = ReadPool(e.index);
        EXPECT_EQ(entry.vchPubKey, e.pub);
        EXPECT_EQ(entry.fInternal, e.internal);
        EXPECT_EQ(entry.fZODE, e.zode);
        EXPECT_FALSE(entry.m_pre_split);
        const auto meta = spkm.GetMetadata(PKHash(e.pub));
        ASSERT_TRUE(meta);
        EXPECT_EQ(meta->hdKeypath, e.keypath);
        EXPECT_EQ(meta->key_origin.path, e.origin);
        EXPECT_TRUE(meta->has_key_origin);
        EXPECT_EQ(0, memcmp(meta->key_origin.fingerprint, master_id.begin(), 4));
        EXPECT_EQ(meta->hd_seed_id, seed.GetPubKey().GetID());
        KeyOriginInfo info;
        EXPECT_TRUE(spkm.GetKeyOrigin(e.pub.GetID(), info));
        EXPECT_EQ(info.path, e.origin);
    }
    EXPECT_FALSE(HasPool(10));
    EXPECT_EQ(spkm.GetKeyPoolSize(), 6u); // the extension-block pool is not counted
    EXPECT_EQ(spkm.KeypoolCountExternalKeys(), 3u);

    // Deriving again with the seed available changes nothing.
    spkm.LoadZODEKeychain();
    EXPECT_EQ(spkm.GetHDChain().nZODEIndexCounter, 5u);
    EXPECT_FALSE(spkm.SetupGeneration(false));

    // The keychain's scan secret wins over another one in the chain record.
    CHDChain other = spkm.GetHDChain();
    other.zode_scan_key = SecretKey::Random();
    spkm.LoadHDChain(other);
    EXPECT_EQ(spkm.GetScanSecret().vec(), keychain->GetScanSecret().vec());
}

// "-keypool" 0 still fills each pool to one key.
TEST_P(LegacySpkmTest, KeypoolZeroStillFillsOneKey)
{
    gArgs.ForceSetArg("-keypool", "0");
    ASSERT_TRUE(spkm.SetupGeneration());
    EXPECT_EQ(spkm.KeypoolCountExternalKeys(), 1u);
    EXPECT_EQ(spkm.GetKeyPoolSize(), 2u);
    EXPECT_TRUE(ReadPool(2).fZODE);
    EXPECT_TRUE(ReadPool(3).fInternal);
}

// A key already held is skipped: the counter ends one past it and the kept
// key's path names the index it was derived at.
TEST_P(LegacySpkmTest, DerivationSkipsAKeyAlreadyHeld)
{
    const CKey seed = RandomKey();
    spkm.SetHDSeed(spkm.DeriveNewSeed(seed));
    EXPECT_EQ(spkm.GetHDChain().nZODEIndexCounter, 2u); // x/0 and x/1
    const CKey first = DeriveFromSeed(seed, {0 | H, 0 | H, 0 | H});
    ASSERT_TRUE(spkm.AddKeyPubKey(first, first.GetPubKey()));

    CTxDestination dest;
    std::string error;
    ASSERT_TRUE(spkm.GetNewDestination(OutputType::LEGACY, dest, error)); // empty pool: generated
    const CPubKey second = DeriveFromSeed(seed, {0 | H, 0 | H, 1 | H}).GetPubKey();
    EXPECT_TRUE(dest == CTxDestination(PKHash(second)));
    EXPECT_EQ(spkm.GetHDChain().nExternalChainCounter, 2u);
    const auto meta = spkm.GetMetadata(dest);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->hdKeypath, "m/0'/0'/1'");
    EXPECT_EQ(meta->key_origin.path, (std::vector<uint32_t>{0 | H, 0 | H, 1 | H}));
    EXPECT_EQ(StoredChain().nExternalChainCounter, 2u);
}

// A wallet with HD but without the split derives change on the receiving
// branch and has no change pool and no keychain.
TEST_P(LegacySpkmTest, WalletWithoutSplitDerivesChangeOnTheReceivingBranch)
{
    storage.SetVersion(FEATURE_HD);
    ASSERT_TRUE(spkm.SetupGeneration());
    EXPECT_FALSE(spkm.GetZODEKeychain());
    EXPECT_EQ(spkm.GetHDChain().nVersion, int{CHDChain::VERSION_HD_BASE});
    EXPECT_EQ(spkm.GetKeyPoolSize(), 3u);
    EXPECT_FALSE(spkm.CanGetAddresses(KeyPurpose::ZODE));
    EXPECT_TRUE(spkm.GetScanSecret().IsNull()); // HD, but no scan key anywhere

    CTxDestination dest;
    int64_t index;
    CKeyPool entry;
    ASSERT_TRUE(spkm.GetReservedDestination(OutputType::LEGACY, /*internal=*/true, dest, index, entry));
    EXPECT_EQ(index, 1);
    EXPECT_EQ(entry.vchPubKey, DeriveFromSeed(Seed(), {0 | H, 0 | H, 0 | H}).GetPubKey());
}

// A blank wallet given a seed gets its extension-block keychain at once.
TEST_P(LegacySpkmTest, BlankWalletGivenASeedGetsItsKeychainAtOnce)
{
    storage.SetFlags(WALLET_FLAG_BLANK_WALLET);
    spkm.SetHDSeed(spkm.GenerateNewSeed());
    EXPECT_FALSE(storage.IsWalletFlagSet(WALLET_FLAG_BLANK_WALLET));
    ASSERT_TRUE(spkm.GetZODEKeychain());
    EXPECT_TRUE(spkm.CanGetAddresses(KeyPurpose::ZODE));
    CTxDestination dest;
    std::string error;
    ASSERT_TRUE(spkm.GetNewDestination(OutputType::ZODE, dest, error)) << error;
    EXPECT_EQ(spkm.IsMine(DestinationAddr(dest)), ISMINE_SPENDABLE);
}

// A new seed retires the old chain; a key of that chain seen in use derives
// it ahead by -keypool keys without writing its chain record.
TEST_P(LegacySpkmTest, UsedKeyOfAnInactiveChainDerivesItAhead)
{
    ASSERT_TRUE(spkm.SetupGeneration());
    const CKey old_seed = Seed();
    const CKeyID old_id = old_seed.GetPubKey().GetID();
    ASSERT_TRUE(spkm.SetupGeneration(/*force=*/true));
    ASSERT_NE(spkm.GetHDChain().seed_id, old_id);
    EXPECT_EQ(StoredChain().seed_id, spkm.GetHDChain().seed_id);

    LogCapture log;
    const CPubKey used = DeriveFromSeed(old_seed, {0 | H, 0 | H, 2 | H}).GetPubKey();
    const CPubKey ahead = DeriveFromSeed(old_seed, {0 | H, 0 | H, 5 | H}).GetPubKey();
    EXPECT_FALSE(spkm.HaveKey(ahead.GetID()));
    spkm.MarkUnusedAddresses(GetScriptForDestination(PKHash(used)));
    EXPECT_TRUE(spkm.HaveKey(ahead.GetID()));
    EXPECT_FALSE(spkm.HaveKey(DeriveFromSeed(old_seed, {0 | H, 0 | H, 6 | H}).GetPubKey().GetID()));
    EXPECT_TRUE(log.Contains(Line("inactive seed with id " + HexStr(old_id) + " added 3 external keys")));
    EXPECT_EQ(StoredChain().seed_id, spkm.GetHDChain().seed_id);

    // A key that names the inactive chain with a short origin path was not
    // derived here: it is skipped and logged, nothing is derived.
    const CKey odd = RandomKey();
    ASSERT_TRUE(spkm.AddKeyPubKey(odd, odd.GetPubKey()));
    CKeyMetadata meta(GetTime());
    meta.hd_seed_id = old_id;
    meta.has_key_origin = true;
    meta.key_origin.path = {7};
    spkm.LoadKeyMetadata(odd.GetPubKey().GetID(), meta);
    const size_t keys_before = spkm.GetKeys().size();
    spkm.MarkUnusedAddresses(GetScriptForDestination(PKHash(odd.GetPubKey())));
    EXPECT_EQ(spkm.GetKeys().size(), keys_before);
    EXPECT_TRUE(log.Contains(Line("MarkUnusedAddresses: Skipping a key of an inactive seed with a short key origin path")));
}

// A chain that cannot be written is not activated.
TEST_P(LegacySpkmTest, UnwrittenChainLeavesTheActiveChain)
{
    ASSERT_TRUE(spkm.SetupGeneration());
    const CKeyID seed_id = spkm.GetHDChain().seed_id;
    storage.FailRecords("hdchain");
    try {
        spkm.SetupGeneration(/*force=*/true);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "AddHDChain: writing chain failed");
    }
    EXPECT_EQ(spkm.GetHDChain().seed_id, seed_id);
}

// ---------------------------------------------------------------------------
// Key pools

TEST_P(LegacySpkmTest, ReserveKeepAndReturn)
{
    ASSERT_TRUE(spkm.SetupGeneration());
    CTxDestination dest;
    int64_t index;
    CKeyPool entry;

    // Reserved and returned: back in its pool, record untouched.
    ASSERT_TRUE(spkm.GetReservedDestination(OutputType::BECH32, false, dest, index, entry));
    EXPECT_EQ(index, 1);
    EXPECT_TRUE(dest == CTxDestination(WitnessV0KeyHash(entry.vchPubKey)));
    EXPECT_EQ(spkm.KeypoolCountExternalKeys(), 2u);
    spkm.ReturnDestination(index, KeyPurpose::EXTERNAL, dest);
    EXPECT_EQ(spkm.KeypoolCountExternalKeys(), 3u);
    EXPECT_TRUE(HasPool(1));

    // Reserved again (the oldest first) and kept: record erased.
    ASSERT_TRUE(spkm.GetReservedDestination(OutputType::BECH32, false, dest, index, entry));
    EXPECT_EQ(index, 1);
    spkm.KeepDestination(index, OutputType::BECH32);
    EXPECT_FALSE(HasPool(1));
    EXPECT_EQ(spkm.IsMine(DestinationAddr(dest)), ISMINE_SPENDABLE);

    // An extension-block request draws from its own pool even for change.
    ASSERT_TRUE(spkm.GetReservedDestination(OutputType::ZODE, true, dest, index, entry));
    EXPECT_EQ(index, 4);
    EXPECT_TRUE(entry.fZODE);
    const StealthAddress* address = boost::get<StealthAddress>(&dest);
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(address->B().vec(), std::vector<uint8_t>(entry.vchPubKey.begin(), entry.vchPubKey.end()));
    EXPECT_EQ(address->A(), address->B().Mul(spkm.GetScanSecret()));
    spkm.ReturnDestination(index, KeyPurpose::ZODE, dest);

    // Change.
    ASSERT_TRUE(spkm.GetReservedDestination(OutputType::LEGACY, true, dest, index, entry));
    EXPECT_EQ(index, 7);
    EXPECT_TRUE(entry.fInternal);

    // A new address is reserved and kept at once.
    std::string error;
    ASSERT_TRUE(spkm.GetNewDestination(OutputType::P2SH_SEGWIT, dest, error));
    EXPECT_FALSE(HasPool(2));
}

// Keeping or returning an index that is not reserved is a caller error: it
// fails the internal check and changes nothing.
TEST_P(LegacySpkmTest, UnreservedIndexChangesNothing)
{
    ASSERT_TRUE(spkm.SetupGeneration());
    EXPECT_THROW(spkm.KeepDestination(2, OutputType::LEGACY), NonFatalCheckError);
    EXPECT_TRUE(HasPool(2));
    EXPECT_THROW(spkm.ReturnDestination(42, KeyPurpose::EXTERNAL, CNoDestination()), NonFatalCheckError);
    EXPECT_EQ(spkm.KeypoolCountExternalKeys(), 3u);
    EXPECT_EQ(spkm.GetKeyPoolSize(), 6u);

    CTxDestination dest;
    int64_t index;
    CKeyPool entry;
    ASSERT_TRUE(spkm.GetReservedDestination(OutputType::LEGACY, false, dest, index, entry));
    EXPECT_EQ(index, 1); // index 2 is still pooled behind it
    ASSERT_TRUE(spkm.GetReservedDestination(OutputType::LEGACY, false, dest, index, entry));
    EXPECT_EQ(index, 2);
}

// A payment to the receiving key of index 5 retires 1-5 and refills.
TEST_P(LegacySpkmTest, UsedPoolKeyRetiresOlderKeysAndRefills)
{
    gArgs.ForceSetArg("-keypool", "10");
    storage.SetVersion(FEATURE_HD);
    ASSERT_TRUE(spkm.SetupGeneration());
    ASSERT_EQ(spkm.KeypoolCountExternalKeys(), 10u);
    const CPubKey used = ReadPool(5).vchPubKey;

    LogCapture log;
    spkm.MarkUnusedAddresses(GetScriptForDestination(PKHash(used)));
    for (int64_t i = 1; i <= 5; ++i) {
        EXPECT_FALSE(HasPool(i)) << i;
        EXPECT_TRUE(log.Contains(Line("keypool index " + std::to_string(i) + " removed")));
    }
    for (int64_t i = 6; i <= 15; ++i) EXPECT_TRUE(HasPool(i)) << i;
    EXPECT_FALSE(HasPool(16));
    EXPECT_EQ(spkm.KeypoolCountExternalKeys(), 10u);
    EXPECT_TRUE(log.Contains(Line("MarkUnusedAddresses: Detected a used keypool key, mark all keypool keys up to this key as used")));
}

// A stealth address of an extension-block pool key retires that pool only.
TEST_P(LegacySpkmTest, UsedStealthAddressRetiresItsPool)
{
    ASSERT_TRUE(spkm.SetupGeneration());
    const CPubKey spend = ReadPool(5).vchPubKey;
    const CTxDestination address = GetDestinationForKey(spend, OutputType::ZODE, spkm.GetScanSecret());
    spkm.MarkUnusedAddresses(DestinationAddr(address));
    EXPECT_FALSE(HasPool(4));
    EXPECT_FALSE(HasPool(5));
    EXPECT_TRUE(HasPool(6));
    EXPECT_TRUE(HasPool(10));
    EXPECT_TRUE(HasPool(11));
    EXPECT_TRUE(HasPool(1));
    EXPECT_TRUE(ReadPool(10).fZODE);
}

// After the split upgrade the old receiving keys form the pre-split pool,
// which serves every request but extension-block ones.
TEST_P(LegacySpkmTest, PreSplitPoolServesAllButExtensionBlockRequests)
{
    storage.SetVersion(FEATURE_HD);
    ASSERT_TRUE(spkm.SetupGeneration());
    bilingual_str error;
    ASSERT_TRUE(spkm.Upgrade(FEATURE_HD, FEATURE_PRE_SPLIT_KEYPOOL, error));
    EXPECT_EQ(storage.Version(), FEATURE_PRE_SPLIT_KEYPOOL);
    EXPECT_EQ(StoredChain().nVersion, int{CHDChain::VERSION_HD_ZODE});
    for (int64_t i = 1; i <= 3; ++i) EXPECT_TRUE(ReadPool(i).m_pre_split);

    spkm.LoadZODEKeychain(); // as the wallet does after loading
    ASSERT_TRUE(spkm.TopUp());
    EXPECT_EQ(spkm.KeypoolCountExternalKeys(), 6u);

    CTxDestination dest;
    int64_t index;
    CKeyPool entry;
    ASSERT_TRUE(spkm.GetReservedDestination(OutputType::BECH32, false, dest, index, entry));
    EXPECT_EQ(index, 1);
    ASSERT_TRUE(spkm.GetReservedDestination(OutputType::BECH32, true, dest, index, entry));
    EXPECT_EQ(index, 2); // change from the pre-split pool too
    ASSERT_TRUE(spkm.GetReservedDestination(OutputType::ZODE, false, dest, index, entry));
    EXPECT_TRUE(entry.fZODE);
    spkm.ReturnDestination(1, KeyPurpose::EXTERNAL, dest);
    ASSERT_TRUE(spkm.GetReservedDestination(OutputType::LEGACY, false, dest, index, entry));
    EXPECT_EQ(index, 1); // returned into the pre-split pool
}

// A locked wallet hands out pooled keys, then runs out.
TEST_P(LegacySpkmTest, LockedWalletRunsOutOfKeys)
{
    ASSERT_TRUE(spkm.SetupGeneration());
    const CKeyingMaterial master = EncryptAndLock();
    CTxDestination dest;
    std::string error;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(spkm.GetNewDestination(OutputType::BECH32, dest, error)) << error;
    EXPECT_FALSE(spkm.TopUp());
    EXPECT_FALSE(spkm.GetNewDestination(OutputType::BECH32, dest, error));
    EXPECT_EQ(error, "Error: Keypool ran out, please call keypoolrefill first");

    storage.Unlock(master);
    ASSERT_TRUE(spkm.TopUp());
    EXPECT_TRUE(spkm.GetNewDestination(OutputType::BECH32, dest, error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(storage.CountRecords("key"), 0u); // every new key stored encrypted
}

// A refill whose key, pool or chain record cannot be written (a full disk)
// throws naming the wallet file and what was not stored, and leaves the file
// as it was: the keys, entries and counters go in one transaction.
TEST_P(LegacySpkmTest, FailedRefillWritesNothing)
{
    ASSERT_TRUE(spkm.SetupGeneration());
    const auto before = storage.Records();
    const CHDChain chain_before = StoredChain();
    const std::string failed = "Failed to write to wallet file " + storage.GetDatabase().Filename() +
                               ": see debug.log for the cause ";
    for (const auto& [record, lost] : {std::pair{"key", "(a new key was not stored)"},
                                       std::pair{"pool", "(a key pool entry was not stored)"},
                                       std::pair{"hdchain", "(the key chain's next position was not stored)"}}) {
        SCOPED_TRACE(record);
        int writes = 0;
        storage.InjectFaults([&writes, record = std::string(record)](const std::string& type, const std::string& op) {
            return type == record && op == "write" && ++writes == 2;
        });
        try {
            spkm.TopUp(5);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), failed + lost);
        }
        storage.InjectFaults(nullptr);
        const auto after = storage.Records();
        ASSERT_EQ(after.size(), before.size());
        for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].value_hex, before[i].value_hex) << after[i].type;
        EXPECT_EQ(StoredChain().nExternalChainCounter, chain_before.nExternalChainCounter);
    }
}

// A refill whose transaction cannot be committed (a full disk) throws with
// the wallet file and what was lost, and leaves the file as it was.
TEST_P(LegacySpkmTest, RefillThatCannotBeCommittedNamesTheFile)
{
    ASSERT_TRUE(spkm.SetupGeneration());
    const auto before = storage.Records();
    storage.InjectFaults([](const std::string& type, const std::string& op) { return type == "txn" && op == "commit"; });
    try {
        spkm.TopUp(5);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to write to wallet file " + storage.GetDatabase().Filename() +
                                             ": see debug.log for the cause (the new keys were not stored)");
    }
    storage.InjectFaults(nullptr);
    EXPECT_EQ(storage.Records().size(), before.size());
}

// ---------------------------------------------------------------------------
// Key store and encryption

TEST_P(LegacySpkmTest, EncryptionKeepsOnlyCiphertextOnFile)
{
    ASSERT_TRUE(spkm.SetupGeneration());
    const std::set<CKeyID> ids = spkm.GetKeys();
    ASSERT_GT(storage.CountRecords("key"), 0u);
    const CKey seed = Seed();

    const CKeyingMaterial master = EncryptAndLock();
    EXPECT_EQ(storage.CountRecords("key"), 0u);
    EXPECT_EQ(storage.CountRecords("ckey"), ids.size());
    EXPECT_EQ(spkm.GetKeys(), ids);
    const std::string seed_hex = SecretHex(seed.begin(), seed.size());
    for (const auto& r : storage.Records()) EXPECT_EQ(r.value_hex.find(seed_hex), std::string::npos) << r.type;

    // Locked: held, not readable. Unlocked: the same keys back.
    CKey key;
    EXPECT_TRUE(spkm.HaveKey(seed.GetPubKey().GetID()));
    EXPECT_FALSE(spkm.GetKey(seed.GetPubKey().GetID(), key));
    storage.Unlock(master);
    ASSERT_TRUE(spkm.GetKey(seed.GetPubKey().GetID(), key));
    EXPECT_EQ(key, seed);

    // Already encrypted: refused, nothing written.
    WalletBatch batch(storage.GetDatabase());
    EXPECT_FALSE(spkm.Encrypt(master, &batch));

    // An encrypted wallet loaded while locked recognises its outputs with
    // the stored scan key; the spend secret is absent.
    storage.Lock();
    spkm.LoadZODEKeychain();
    ASSERT_TRUE(spkm.GetZODEKeychain());
    EXPECT_FALSE(spkm.GetZODEKeychain()->HasSpendSecret());
    EXPECT_EQ(spkm.GetScanSecret().vec(), spkm.GetHDChain().zode_scan_key->vec());
}

// A failed write during encryption reports failure and keeps every key:
// the caller aborts its transaction and nothing is lost.
TEST_P(LegacySpkmTest, EncryptionWriteFailureKeepsEveryKey)
{
    std::vector<CKey> keys;
    for (int i = 0; i < 3; ++i) {
        keys.push_back(RandomKey());
        ASSERT_TRUE(spkm.AddKeyPubKey(keys.back(), keys.back().GetPubKey()));
    }
    int writes = 0;
    storage.InjectFaults([&writes](const std::string& type, const std::string& op) {
        return type == "ckey" && op == "write" && ++writes == 2;
    });
    const CKeyingMaterial master = RandomMasterKey();
    {
        WalletBatch batch(storage.GetDatabase());
        ASSERT_TRUE(batch.TxnBegin());
        EXPECT_FALSE(spkm.Encrypt(master, &batch));
        EXPECT_TRUE(batch.TxnAbort());
    }
    EXPECT_EQ(storage.CountRecords("key"), 3u);
    EXPECT_EQ(storage.CountRecords("ckey"), 0u);
    for (const CKey& k : keys) {
        CKey out;
        ASSERT_TRUE(spkm.GetKey(k.GetPubKey().GetID(), out));
        EXPECT_EQ(out, k);
    }

    // A second attempt, with writes working, encrypts them all.
    storage.InjectFaults(nullptr);
    storage.SetEncrypted(master);
    {
        WalletBatch batch(storage.GetDatabase());
        ASSERT_TRUE(batch.TxnBegin());
        ASSERT_TRUE(spkm.Encrypt(master, &batch));
        ASSERT_TRUE(batch.TxnCommit());
    }
    EXPECT_EQ(storage.CountRecords("key"), 0u);
    EXPECT_EQ(storage.CountRecords("ckey"), 3u);
    for (const CKey& k : keys) {
        CKey out;
        ASSERT_TRUE(spkm.GetKey(k.GetPubKey().GetID(), out));
        EXPECT_EQ(out, k);
    }
}

TEST_P(LegacySpkmTest, CheckDecryptionKey)
{
    const CKeyingMaterial master = RandomMasterKey();
    const CKeyingMaterial wrong = RandomMasterKey();
    storage.SetEncrypted(master);

    // No keys: any master key passes.
    EXPECT_TRUE(spkm.CheckDecryptionKey(wrong));
    EXPECT_TRUE(spkm.CheckDecryptionKey(wrong, true));

    // Three keys by id order; the last one encrypted under another key, and
    // none carrying a checksum so that the check walks them all.
    std::vector<CKey> keys{RandomKey(), RandomKey(), RandomKey()};
    std::sort(keys.begin(), keys.end(), [](const CKey& a, const CKey& b) { return a.GetPubKey().GetID() < b.GetPubKey().GetID(); });
    for (size_t i = 0; i < keys.size(); ++i) {
        const CPubKey pub = keys[i].GetPubKey();
        std::vector<unsigned char> crypted;
        ASSERT_TRUE(EncryptSecret(i + 1 < keys.size() ? master : wrong, CKeyingMaterial(keys[i].begin(), keys[i].end()), PubKeyHash(pub), crypted));
        EXPECT_EQ(crypted.size(), 48u);
        ASSERT_TRUE(spkm.LoadCryptedKey(pub, crypted, /*checksum_valid=*/false));
    }
    EXPECT_FALSE(spkm.CheckDecryptionKey(RandomMasterKey())); // fails on the first key, no exception
    LogCapture log;
    try {
        spkm.CheckDecryptionKey(master);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error unlocking wallet: some keys decrypt but not all. Your wallet file may be corrupt.");
    }
    EXPECT_TRUE(log.Contains("The wallet is probably corrupted: Some keys decrypt but not all.\n"));
}

// A thorough first check rewrites every key with its checksum; later checks
// test one key.
TEST_P(LegacySpkmTest, FirstCheckRewritesKeysWithChecksums)
{
    const CKeyingMaterial master = RandomMasterKey();
    storage.SetEncrypted(master);
    for (int i = 0; i < 2; ++i) {
        const CKey key = RandomKey();
        std::vector<unsigned char> crypted;
        ASSERT_TRUE(EncryptSecret(master, CKeyingMaterial(key.begin(), key.end()), PubKeyHash(key.GetPubKey()), crypted));
        ASSERT_TRUE(spkm.LoadCryptedKey(key.GetPubKey(), crypted, false));
    }
    EXPECT_EQ(storage.CountRecords("ckey"), 0u);
    EXPECT_TRUE(spkm.CheckDecryptionKey(master));
    EXPECT_EQ(storage.CountRecords("ckey"), 2u);
}

// Plain and encrypted keys in one file: refused as a failed load (the
// loader reports the file corrupt), never an assertion.
TEST_P(LegacySpkmTest, MixedPlainAndEncryptedKeysAreRefused)
{
    const CKey plain = RandomKey();
    const CKey other = RandomKey();
    std::vector<unsigned char> crypted;
    const CKeyingMaterial master = RandomMasterKey();
    ASSERT_TRUE(EncryptSecret(master, CKeyingMaterial(other.begin(), other.end()), PubKeyHash(other.GetPubKey()), crypted));

    ASSERT_TRUE(spkm.LoadKey(plain, plain.GetPubKey()));
    EXPECT_FALSE(spkm.LoadCryptedKey(other.GetPubKey(), crypted, true));
    EXPECT_FALSE(spkm.CheckDecryptionKey(master));

    LegacyScriptPubKeyMan second(storage);
    ASSERT_TRUE(second.LoadCryptedKey(other.GetPubKey(), crypted, true));
    EXPECT_FALSE(second.LoadKey(plain, plain.GetPubKey()));
}

// The public key of every key the store holds, through every state of the
// store: generated, added and loaded keys of both forms and a watched key;
// encrypted and locked (read beside the ciphertext), unlocked, and a key
// added to the encrypted store. Expected keys are made from the private keys
// directly; the solving provider answers the same.
TEST_P(LegacySpkmTest, PublicKeysOfEveryKeyInEveryState)
{
    ASSERT_TRUE(spkm.SetupGeneration());
    std::vector<CPubKey> expected;
    for (const CKeyID& id : spkm.GetKeys()) {
        CKey key;
        ASSERT_TRUE(spkm.GetKey(id, key));
        expected.push_back(key.GetPubKey());
    }
    for (const bool compressed : {true, false}) {
        const CKey key = RandomKey(compressed);
        ASSERT_TRUE(spkm.AddKeyPubKey(key, key.GetPubKey()));
        expected.push_back(key.GetPubKey());
    }
    const CPubKey watched = RandomKey().GetPubKey();
    ASSERT_TRUE(spkm.LoadWatchOnly(GetScriptForRawPubKey(watched)));
    expected.push_back(watched);
    const CKeyID unknown = RandomKey().GetPubKey().GetID();

    const auto check = [&](const char* state) {
        SCOPED_TRACE(state);
        const std::unique_ptr<SigningProvider> provider = spkm.GetSolvingProvider(DestinationAddr());
        for (const CPubKey& want : expected) {
            CPubKey got, via_provider;
            ASSERT_TRUE(spkm.GetPubKey(want.GetID(), got));
            EXPECT_TRUE(got == want);
            EXPECT_EQ(got.IsCompressed(), want.IsCompressed());
            ASSERT_TRUE(provider->GetPubKey(want.GetID(), via_provider));
            EXPECT_TRUE(via_provider == want);
        }
        CPubKey none;
        EXPECT_FALSE(spkm.GetPubKey(unknown, none));
        EXPECT_FALSE(none.IsValid());
    };
    check("plain");
    {
        // A store loaded from plain key records.
        LegacyScriptPubKeyMan loaded(storage);
        const CKey plain = RandomKey(false);
        ASSERT_TRUE(loaded.LoadKey(plain, plain.GetPubKey()));
        CPubKey got;
        ASSERT_TRUE(loaded.GetPubKey(plain.GetPubKey().GetID(), got));
        EXPECT_TRUE(got == plain.GetPubKey());
    }

    const CKeyingMaterial master = EncryptAndLock();
    check("encrypted, locked");
    storage.Unlock(master);
    check("unlocked");
    const CKey late = RandomKey();
    ASSERT_TRUE(spkm.AddKeyPubKey(late, late.GetPubKey()));
    expected.push_back(late.GetPubKey());
    check("a key added while unlocked");
    storage.Lock();
    check("locked again");
}

// ---------------------------------------------------------------------------
// Ownership

TEST_P(LegacySpkmTest, IsMineTable)
{
    const CKey k1 = RandomKey(), k2 = RandomKey(), k3 = RandomKey();
    const CKey ku = RandomKey(/*compressed=*/false);
    const CKey kn = RandomKey(); // not held
    for (const CKey* k : {&k1, &k2, &k3, &ku}) ASSERT_TRUE(spkm.AddKeyPubKey(*k, k->GetPubKey()));
    const CPubKey p1 = k1.GetPubKey(), p2 = k2.GetPubKey(), pu = ku.GetPubKey(), pn = kn.GetPubKey();

    const CScript p2wpkh1 = GetScriptForDestination(WitnessV0KeyHash(p1));
    const CScript multi12 = GetScriptForMultisig(1, {p1, p2});
    const CScript multi1n = GetScriptForMultisig(1, {p1, pn});
    const CScript multi1u = GetScriptForMultisig(1, {p1, pu});
    const CScript pkh_u = GetScriptForDestination(PKHash(pu));
    const CScript inner_sh = GetScriptForDestination(ScriptHash(multi12));
    for (const CScript& s : {multi12, multi1n, multi1u, pkh_u, inner_sh, p2wpkh1}) ASSERT_TRUE(spkm.AddCScript(s));
    const auto wsh = [&](const CScript& s) {
        const CScript out = GetScriptForDestination(WitnessV0ScriptHash(s));
        EXPECT_TRUE(spkm.AddCScript(out)); // the witness program is known
        return out;
    };
    const CScript wsh_wpkh = wsh(p2wpkh1);
    const CScript wsh_pkh_u = wsh(pkh_u);
    const CScript wsh_multi_u = wsh(multi1u);
    const CScript wsh_multi12 = wsh(multi12);
    const CScript taproot = CScript() << OP_1 << std::vector<unsigned char>(32, 0x11);
    const CScript watched_taproot = CScript() << OP_1 << std::vector<unsigned char>(32, 0x22);
    const CScript nonstandard = GetScriptForMultisig(1, {p1, p2}) << OP_NOP; // not a template
    {
        LOCK(spkm.cs_KeyStore);
        ASSERT_TRUE(spkm.AddWatchOnly(watched_taproot));
        ASSERT_TRUE(spkm.AddWatchOnly(multi12));
        ASSERT_TRUE(spkm.AddWatchOnly(wsh_wpkh));
        ASSERT_TRUE(spkm.AddWatchOnly(GetScriptForDestination(PKHash(pn))));
        ASSERT_TRUE(spkm.AddWatchOnly(GetScriptForDestination(WitnessV0KeyHash(pn))));
    }

    const struct {
        const char* name;
        CScript script;
        isminetype expected;
    } cases[] = {
        {"pay to key", GetScriptForRawPubKey(p1), ISMINE_SPENDABLE},
        {"pay to key hash", GetScriptForDestination(PKHash(p1)), ISMINE_SPENDABLE},
        {"pay to uncompressed key hash", pkh_u, ISMINE_SPENDABLE},
        {"witness key hash of a held key", p2wpkh1, ISMINE_SPENDABLE},
        {"script hash of its witness program", GetScriptForDestination(ScriptHash(p2wpkh1)), ISMINE_SPENDABLE},
        {"key hash not held", GetScriptForDestination(PKHash(pn)), ISMINE_WATCH_ONLY},
        {"pay to key not held", GetScriptForRawPubKey(pn), ISMINE_NO},
        {"witness key hash not held, watched", GetScriptForDestination(WitnessV0KeyHash(pn)), ISMINE_WATCH_ONLY},
        {"witness script of a witness key hash, watched", wsh_wpkh, ISMINE_NO},
        {"script hash in a script hash", GetScriptForDestination(ScriptHash(inner_sh)), ISMINE_NO},
        {"witness script with an uncompressed key hash", wsh_pkh_u, ISMINE_NO},
        {"witness multisig with a 65-byte key", wsh_multi_u, ISMINE_NO},
        {"witness multisig of held keys", wsh_multi12, ISMINE_SPENDABLE},
        {"bare multisig of held keys, watched", multi12, ISMINE_WATCH_ONLY},
        {"bare multisig, unwatched", multi1n, ISMINE_NO},
        {"script-hash multisig, both keys held", GetScriptForDestination(ScriptHash(multi12)), ISMINE_SPENDABLE},
        {"script-hash multisig, one key held", GetScriptForDestination(ScriptHash(multi1n)), ISMINE_NO},
        {"script-hash multisig, uncompressed key", GetScriptForDestination(ScriptHash(multi1u)), ISMINE_SPENDABLE},
        {"taproot", taproot, ISMINE_NO},
        {"taproot, watched", watched_taproot, ISMINE_WATCH_ONLY},
        {"nonstandard", nonstandard, ISMINE_NO},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(spkm.IsMine(DestinationAddr(c.script)), c.expected) << c.name;
    }

    // Holding the key of a watched pay-to-key-hash ends the watching.
    ASSERT_TRUE(spkm.AddKeyPubKey(kn, pn));
    EXPECT_FALSE(spkm.HaveWatchOnly(GetScriptForDestination(PKHash(pn))));
    EXPECT_EQ(spkm.IsMine(DestinationAddr(GetScriptForDestination(PKHash(pn)))), ISMINE_SPENDABLE);

    // A stored script hash is providable without looking inside.
    SignatureData sigdata;
    EXPECT_TRUE(spkm.CanProvide(DestinationAddr(GetScriptForDestination(ScriptHash(inner_sh))), sigdata));
}

TEST_P(LegacySpkmTest, StealthAddressOwnership)
{
    // No keychain, no seed: the scan secret is zero and nothing is owned.
    EXPECT_TRUE(spkm.GetScanSecret().IsNull());
    EXPECT_EQ(spkm.IsMine(DestinationAddr(StealthAddress::Random())), ISMINE_NO);

    ASSERT_TRUE(spkm.SetupGeneration());
    CTxDestination dest;
    std::string error;
    ASSERT_TRUE(spkm.GetNewDestination(OutputType::ZODE, dest, error));
    const StealthAddress own = boost::get<StealthAddress>(dest);
    EXPECT_EQ(spkm.IsMine(DestinationAddr(own)), ISMINE_SPENDABLE);
    SignatureData sigdata;
    EXPECT_TRUE(spkm.CanProvide(DestinationAddr(own), sigdata));

    // B·a differs from A: made with another scan key.
    const StealthAddress foreign(own.B().Mul(SecretKey::Random()), own.B());
    EXPECT_EQ(spkm.IsMine(DestinationAddr(foreign)), ISMINE_NO);

    // Right scan key, spend key not held.
    const CPubKey other = RandomKey().GetPubKey();
    const CTxDestination not_held = GetDestinationForKey(other, OutputType::ZODE, spkm.GetScanSecret());
    EXPECT_EQ(spkm.IsMine(DestinationAddr(not_held)), ISMINE_NO);

    // Locked with only the stored scan key, the wallet still recognises it.
    EncryptAndLock();
    spkm.LoadZODEKeychain();
    EXPECT_EQ(spkm.IsMine(DestinationAddr(own)), ISMINE_SPENDABLE);
}

// ---------------------------------------------------------------------------
// Signing

TEST_P(LegacySpkmTest, SignsEachAddressTypeCheckedByTheInterpreter)
{
    ASSERT_TRUE(spkm.SetupGeneration());
    std::map<COutPoint, Coin> coins;
    CMutableTransaction tx;
    std::vector<CTxOut> spent;
    int n = 0;
    for (OutputType type : {OutputType::LEGACY, OutputType::P2SH_SEGWIT, OutputType::BECH32}) {
        CTxDestination dest;
        std::string error;
        ASSERT_TRUE(spkm.GetNewDestination(type, dest, error));
        const COutPoint prevout(uint256S("aa"), n++);
        const CTxOut out(100000 * n, GetScriptForDestination(dest));
        coins[prevout] = Coin(out, 1, false);
        tx.vin.emplace_back(prevout);
        spent.push_back(out);
    }
    tx.vout.emplace_back(1000, CScript() << OP_TRUE);

    std::map<int, std::string> errors;
    ASSERT_TRUE(spkm.SignTransaction(tx, coins, SIGHASH_ALL, errors));
    EXPECT_TRUE(errors.empty());
    for (size_t i = 0; i < tx.vin.size(); ++i) {
        ScriptError err;
        EXPECT_TRUE(VerifyScript(tx.vin[i].scriptSig, spent[i].scriptPubKey, &tx.vin[i].scriptWitness,
                                 STANDARD_SCRIPT_VERIFY_FLAGS, MutableTransactionSignatureChecker(&tx, i, spent[i].nValue), &err))
            << i << ": " << ScriptErrorString(err);
    }

    // Locked: nothing to sign with.
    EncryptAndLock();
    CMutableTransaction unsigned_tx = tx;
    for (CTxIn& in : unsigned_tx.vin) {
        in.scriptSig.clear();
        in.scriptWitness.SetNull();
    }
    errors.clear();
    EXPECT_FALSE(spkm.SignTransaction(unsigned_tx, coins, SIGHASH_ALL, errors));
    EXPECT_EQ(errors.size(), 3u);
}

TEST_P(LegacySpkmTest, SignsMessages)
{
    ASSERT_TRUE(spkm.SetupGeneration());
    CTxDestination dest;
    std::string error;
    ASSERT_TRUE(spkm.GetNewDestination(OutputType::LEGACY, dest, error));
    const PKHash pkhash = boost::get<PKHash>(dest);
    std::string sig;
    ASSERT_EQ(spkm.SignMessage("hello", pkhash, sig), SigningResult::OK);
    EXPECT_EQ(MessageVerify(EncodeDestination(dest), sig, "hello"), MessageVerificationResult::OK);
    EXPECT_EQ(spkm.SignMessage("hello", PKHash(RandomKey().GetPubKey()), sig), SigningResult::PRIVATE_KEY_NOT_AVAILABLE);
}

TEST_P(LegacySpkmTest, FillPSBT)
{
    ASSERT_TRUE(spkm.SetupGeneration());
    std::vector<CTxOut> outs;
    CMutableTransaction prev;
    prev.vin.emplace_back(COutPoint(uint256S("bb"), 0));
    for (OutputType type : {OutputType::BECH32, OutputType::LEGACY}) {
        CTxDestination dest;
        std::string error;
        ASSERT_TRUE(spkm.GetNewDestination(type, dest, error));
        prev.vout.emplace_back(50000, GetScriptForDestination(dest));
    }
    const CTransactionRef prev_tx = MakeTransactionRef(prev);
    CTxDestination change;
    std::string error;
    ASSERT_TRUE(spkm.GetNewDestination(OutputType::BECH32, change, error));

    CMutableTransaction mtx;
    mtx.vin.emplace_back(COutPoint(prev_tx->GetHash(), 0));
    mtx.vin.emplace_back(COutPoint(prev_tx->GetHash(), 1));
    mtx.vin.emplace_back(COutPoint(uint256S("cc"), 0)); // no UTXO known
    mtx.vout.emplace_back(1000, GetScriptForDestination(change));

    const auto fresh = [&] {
        PartiallySignedTransaction psbt(mtx);
        psbt.inputs[0].witness_utxo = prev.vout[0];
        psbt.inputs[1].non_witness_utxo = prev_tx;
        return psbt;
    };

    // Without signing: every input with a UTXO counts, no signatures, and
    // the derivation paths are filled.
    {
        PartiallySignedTransaction psbt = fresh();
        int n_signed = -1;
        EXPECT_EQ(spkm.FillPSBT(psbt, SIGHASH_ALL, /*sign=*/false, /*bip32derivs=*/true, &n_signed), TransactionError::OK);
        EXPECT_EQ(n_signed, 2);
        EXPECT_TRUE(psbt.inputs[0].partial_sigs.empty());
        EXPECT_EQ(psbt.inputs[0].hd_keypaths.size(), 1u);
        EXPECT_EQ(psbt.outputs[0].hd_keypaths.size(), 1u);
        EXPECT_EQ(psbt.inputs[0].hd_keypaths.begin()->second.path.size(), 3u);
    }
    // Signing: both known inputs signed and valid.
    {
        PartiallySignedTransaction psbt = fresh();
        int n_signed = -1;
        EXPECT_EQ(spkm.FillPSBT(psbt, SIGHASH_ALL, true, false, &n_signed), TransactionError::OK);
        EXPECT_EQ(n_signed, 2);
        EXPECT_TRUE(psbt.outputs[0].hd_keypaths.empty());
        for (int i : {0, 1}) {
            EXPECT_TRUE(PSBTInputSigned(psbt.inputs[i])) << i;
            CMutableTransaction signed_tx = *psbt.tx;
            signed_tx.vin[i].scriptSig = psbt.inputs[i].final_script_sig;
            signed_tx.vin[i].scriptWitness = psbt.inputs[i].final_script_witness;
            ScriptError err;
            EXPECT_TRUE(VerifyScript(signed_tx.vin[i].scriptSig, prev.vout[i].scriptPubKey, &signed_tx.vin[i].scriptWitness,
                                     STANDARD_SCRIPT_VERIFY_FLAGS, MutableTransactionSignatureChecker(&signed_tx, i, prev.vout[i].nValue), &err))
                << ScriptErrorString(err);
        }
    }
    // A different sighash type asked for by the input.
    {
        PartiallySignedTransaction psbt = fresh();
        psbt.inputs[0].sighash_type = SIGHASH_NONE;
        EXPECT_EQ(spkm.FillPSBT(psbt, SIGHASH_ALL, true, false, nullptr), TransactionError::SIGHASH_MISMATCH);
    }
    // A previous transaction without the output spent.
    {
        PartiallySignedTransaction psbt = fresh();
        psbt.tx->vin[1].prevout.n = 7;
        EXPECT_EQ(spkm.FillPSBT(psbt, SIGHASH_ALL, true, false, nullptr), TransactionError::MISSING_INPUTS);
    }
}

TEST_P(LegacySpkmTest, SolvingProviderNeverGivesPrivateKeys)
{
    const CKey key = RandomKey();
    ASSERT_TRUE(spkm.AddKeyPubKey(key, key.GetPubKey()));
    const auto provider = spkm.GetSolvingProvider(DestinationAddr(GetScriptForDestination(PKHash(key.GetPubKey()))));
    ASSERT_TRUE(provider);
    CKey out;
    CPubKey pub;
    EXPECT_FALSE(provider->GetKey(key.GetPubKey().GetID(), out));
    EXPECT_FALSE(provider->HaveKey(key.GetPubKey().GetID()));
    EXPECT_TRUE(provider->GetPubKey(key.GetPubKey().GetID(), pub));
    EXPECT_EQ(pub, key.GetPubKey());
    EXPECT_EQ(spkm.GetID(), uint256::ONE);
}

// ---------------------------------------------------------------------------
// Imports, birth time and upgrades

TEST_P(LegacySpkmTest, ImportsAndBirthTime)
{
    LOCK(spkm.cs_KeyStore);
    LogCapture log;
    const CKey key = RandomKey();
    ASSERT_TRUE(spkm.ImportPrivKeys({{key.GetPubKey().GetID(), key}}, 1500000000));
    EXPECT_EQ(spkm.GetTimeFirstKey(), 1500000000);
    EXPECT_EQ(spkm.GetMetadata(PKHash(key.GetPubKey()))->nCreateTime, 1500000000);
    ASSERT_TRUE(spkm.ImportPrivKeys({{key.GetPubKey().GetID(), key}}, 1400000000));
    EXPECT_TRUE(log.Contains(Line("Already have key with pubkey " + HexStr(key.GetPubKey()) + ", skipping")));
    EXPECT_EQ(spkm.GetMetadata(PKHash(key.GetPubKey()))->nCreateTime, 1500000000);

    // Public keys in the order given, absent ones ignored, as change keys.
    const CPubKey a = RandomKey().GetPubKey(), b = RandomKey().GetPubKey();
    ASSERT_TRUE(spkm.ImportPubKeys({b.GetID(), RandomKey().GetPubKey().GetID(), a.GetID()}, {{a.GetID(), a}, {b.GetID(), b}}, {}, true, true, 1450000000));
    EXPECT_TRUE(spkm.HaveWatchOnly(GetScriptForRawPubKey(a)));
    EXPECT_EQ(spkm.GetAllReserveKeys().at(b.GetID()), 1);
    EXPECT_EQ(spkm.GetAllReserveKeys().at(a.GetID()), 2);
    EXPECT_TRUE(ReadPool(1).fInternal);
    EXPECT_EQ(spkm.GetTimeFirstKey(), 1450000000);

    // An unknown time means the beginning of time, and stays.
    ASSERT_TRUE(spkm.ImportScripts({CScript() << OP_TRUE}, 1));
    EXPECT_EQ(spkm.GetTimeFirstKey(), 1);
    ASSERT_TRUE(spkm.AddWatchOnly(CScript() << OP_2, 1600000000));
    EXPECT_EQ(spkm.GetTimeFirstKey(), 1);

    // A key without origin is its own master.
    KeyOriginInfo info;
    ASSERT_TRUE(spkm.GetKeyOrigin(key.GetPubKey().GetID(), info));
    EXPECT_EQ(0, memcmp(info.fingerprint, key.GetPubKey().GetID().begin(), 4));
}

// A non-HD wallet upgraded to HD and split chains: both steps logged, the
// old pool kept as pre-split, new keys derived.
TEST_P(LegacySpkmTest, UpgradeOfANonHDWallet)
{
    storage.SetVersion(FEATURE_COMPRPUBKEY);
    ASSERT_TRUE(spkm.TopUp()); // random keys
    EXPECT_FALSE(spkm.IsHDEnabled());
    EXPECT_EQ(spkm.KeypoolCountExternalKeys(), 3u);

    LogCapture log;
    bilingual_str error;
    ASSERT_TRUE(spkm.Upgrade(FEATURE_COMPRPUBKEY, FEATURE_PRE_SPLIT_KEYPOOL, error));
    EXPECT_TRUE(log.Contains(Line("Upgrading wallet to HD")));
    EXPECT_TRUE(log.Contains(Line("Upgrading wallet to use HD chain split")));
    EXPECT_TRUE(spkm.IsHDEnabled());
    EXPECT_EQ(storage.Version(), FEATURE_PRE_SPLIT_KEYPOOL);
    for (int64_t i = 1; i <= 3; ++i) EXPECT_TRUE(ReadPool(i).m_pre_split);
    EXPECT_EQ(spkm.KeypoolCountExternalKeys(), 6u);
    EXPECT_EQ(spkm.GetKeyPoolSize(), 9u);
    EXPECT_EQ(ReadPool(4).vchPubKey, DeriveFromSeed(Seed(), {0 | H, 0 | H, 0 | H}).GetPubKey());
}

// A wallet from before HD wallets that carries the no-private-keys flag makes
// no keys: a refill and a new address fail cleanly instead of reaching key
// generation.
TEST_P(LegacySpkmTest, NonHDWalletWithoutPrivateKeysMakesNoKeys)
{
    storage.SetVersion(FEATURE_COMPRPUBKEY);
    storage.SetFlags(WALLET_FLAG_DISABLE_PRIVATE_KEYS);
    EXPECT_FALSE(spkm.CanGenerateKeys());
    EXPECT_FALSE(spkm.TopUp());
    EXPECT_EQ(spkm.KeypoolCountExternalKeys(), 0u);
    CTxDestination dest;
    std::string error;
    EXPECT_FALSE(spkm.GetNewDestination(OutputType::LEGACY, dest, error));
    EXPECT_FALSE(error.empty());
}

// Old HD keys get their origin from the stored keypath; the seed itself
// never does; a keypath that does not parse is refused.
TEST_P(LegacySpkmTest, UpgradeKeyMetadataGivesOldKeysTheirOrigin)
{
    const CKey seed = RandomKey();
    spkm.SetHDSeed(spkm.DeriveNewSeed(seed));
    const CKey old_key = DeriveFromSeed(seed, {0 | H, 0 | H, 7 | H});
    ASSERT_TRUE(spkm.AddKeyPubKey(old_key, old_key.GetPubKey()));
    CKeyMetadata meta(GetTime());
    meta.nVersion = CKeyMetadata::VERSION_WITH_HDDATA;
    meta.hdKeypath = "m/0'/0'/7'";
    meta.hd_seed_id = seed.GetPubKey().GetID();
    spkm.LoadKeyMetadata(old_key.GetPubKey().GetID(), meta);

    spkm.UpgradeKeyMetadata();
    const auto upgraded = spkm.GetMetadata(PKHash(old_key.GetPubKey()));
    ASSERT_TRUE(upgraded);
    EXPECT_TRUE(upgraded->has_key_origin);
    EXPECT_EQ(upgraded->nVersion, int{CKeyMetadata::VERSION_WITH_KEY_ORIGIN});
    EXPECT_EQ(upgraded->key_origin.path, (std::vector<uint32_t>{0 | H, 0 | H, 7 | H}));
    EXPECT_EQ(0, memcmp(upgraded->key_origin.fingerprint, MasterId(seed).begin(), 4));
    EXPECT_FALSE(spkm.GetMetadata(PKHash(seed.GetPubKey()))->has_key_origin);

    meta.hdKeypath = "m/x";
    const CKey bad = RandomKey();
    ASSERT_TRUE(spkm.AddKeyPubKey(bad, bad.GetPubKey()));
    spkm.LoadKeyMetadata(bad.GetPubKey().GetID(), meta);
    EXPECT_THROW(spkm.UpgradeKeyMetadata(), std::runtime_error);
}

// No log line carries a private key, the seed, a chain code or a secret of
// the keychain.
TEST_P(LegacySpkmTest, LogsCarryNoSecret)
{
    LogCapture log;
    ASSERT_TRUE(spkm.SetupGeneration());
    const CKey seed = Seed();
    EncryptAndLock();
    CTxDestination dest;
    std::string error;
    ASSERT_TRUE(spkm.GetNewDestination(OutputType::ZODE, dest, error));

    CExtKey master;
    master.SetSeed(seed.begin(), seed.size());
    const std::vector<std::string> secrets{SecretHex(seed.begin(), seed.size()), SecretHex(master.key.begin(), master.key.size()),
                                           SecretHex(master.chaincode.begin(), master.chaincode.size()), spkm.GetScanSecret().ToHex()};
    ASSERT_FALSE(log.Lines().empty());
    for (const std::string& line : log.Lines()) {
        for (const std::string& s : secrets) EXPECT_EQ(line.find(s), std::string::npos) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, LegacySpkmTest, ::testing::Values(DatabaseFormat::BERKELEY, DatabaseFormat::SQLITE),
                         [](const ::testing::TestParamInfo<DatabaseFormat>& info) {
                             return info.param == DatabaseFormat::BERKELEY ? "bdb" : "sqlite";
                         });

} // namespace
