// The descriptor key manager on a real wallet file of each back end: the
// descriptors a new wallet gets, derivation ahead and the hand-out of
// addresses, what survives a reload, encryption and the master-key check,
// zode(...) descriptors in locked wallets, write failures, signing checked
// by the script interpreter, PSBT filling and key metadata.
#include <chainparams.h>
#include <hash.h>
#include <key_io.h>
#include <outputtype.h>
#include <policy/policy.h>
#include <script/descriptor.h>
#include <script/descriptor_checksum.h>
#include <script/interpreter.h>
#include <script/sign.h>
#include <script/standard.h>
#include <test/wallet/wallet_test_storage.h>
#include <util/bip32.h>
#include <util/message.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <util/time.h>
#include <wallet/crypter.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/walletdb.h>

#include <gtest/gtest.h>

#include <boost/variant/get.hpp>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

using wallet_test::TestWalletStorage;

namespace {

// BIP32 marks a hardened child by the top bit of its number, so `84 | H` is the step written 84'
// in descriptor text. Hardened steps can be derived from a private key only.
constexpr uint32_t H = 0x80000000U;

// The bytes count up from `first`: MasterKey(0x10) is 10 11 12 ... 2f. Two different starts
// therefore differ in every byte, which lets one serve as the right key and the other as a wrong
// one.
CKeyingMaterial MasterKey(unsigned char first)
{
    CKeyingMaterial key(32);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(first + i);
    return key;
}

// The same fill byte gives the same key tree, so a test can work out an expected address without
// asking the manager under test.
CExtKey MasterFromSeed(unsigned char fill)
{
    std::vector<unsigned char> seed(32, fill);
    CExtKey master;
    master.SetSeed(seed.data(), seed.size());
    return master;
}

// Walks the path from `root` one child at a time; an empty path returns the root itself. It works
// on extended private keys because the paths used here contain hardened steps, which a public key
// cannot derive.
CExtKey DeriveExt(const CExtKey& root, const std::vector<uint32_t>& path)
{
    CExtKey key = root;
    for (const uint32_t step : path) {
        CExtKey child;
        EXPECT_TRUE(key.Derive(child, step));
        key = child;
    }
    return key;
}

// The text a generated manager must carry, built from its parts and the
// checksum of the descriptor library.
std::string ExpectedText(const CExtKey& master, OutputType type, bool internal, bool test_chain)
{
    const std::string xpub = EncodeExtPubKey(master.Neuter());
    // The part ends with the parenthesis that closes the key expression's own function.
    // P2SH_SEGWIT nests two functions and therefore adds a second one below.
    const std::string path = std::string(test_chain ? "/1'" : "/2'") + "/0'" + (internal ? "/1" : "/0") + "/*)";
    std::string text;
    switch (type) {
    case OutputType::LEGACY: text = "pkh(" + xpub + "/44'" + path; break;
    case OutputType::P2SH_SEGWIT: text = "sh(wpkh(" + xpub + "/49'" + path + ")"; break;
    case OutputType::BECH32: text = "wpkh(" + xpub + "/84'" + path; break;
    case OutputType::ZODE: text = "zode(" + xpub + "/100'" + path; break;
    }
    // The checksum covers the text before the '#', so it has to be computed before the separator
    // is appended.
    return text + "#" + GetDescriptorChecksum(text);
}

// Must agree with the numbers spelled out in ExpectedText: one builds the path as text, the other
// as child numbers. The 0 at the end is reached only by a value outside the four listed types.
uint32_t Purpose(OutputType type)
{
    switch (type) {
    case OutputType::LEGACY: return 44;
    case OutputType::P2SH_SEGWIT: return 49;
    case OutputType::BECH32: return 84;
    case OutputType::ZODE: return 100;
    }
    return 0;
}

// The destination at `index` of a generated manager, from BIP32 alone.
CTxDestination ExpectedDestination(const CExtKey& master, OutputType type, bool internal, bool test_chain, uint32_t index)
{
    // The first three steps are hardened and the last two are not. Index 2 of a receiving BECH32
    // manager on regtest is 84'/1'/0'/0/2, and the change chain replaces the 0 before the index by
    // 1.
    const CExtKey key = DeriveExt(master, {Purpose(type) | H, (test_chain ? 1U : 2U) | H, 0 | H, internal ? 1U : 0U, index});
    SecretKey scan_secret;
    // The scan secret comes from the master key and not from the derived child, so it is the same
    // for every index of one master. For the other types it stays default-constructed and is still
    // passed on.
    if (type == OutputType::ZODE) {
        EXPECT_TRUE(DeriveZODEScanSecret(master.key, scan_secret));
    }
    return GetDestinationForKey(key.key.GetPubKey(), type, scan_secret);
}

// A descriptor wallet on a real file of one back end.
std::unique_ptr<TestWalletStorage> MakeStorage(DatabaseFormat format)
{
    auto storage = std::make_unique<TestWalletStorage>(format);
    storage->SetFlags(WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_BLANK_WALLET);
    return storage;
}

// The manager keeps consulting `storage` after set-up, for example to learn whether the wallet is
// locked, so the storage must outlive it. With no TopUp call by the test, the new manager already
// covers "-keypool" indexes.
std::unique_ptr<DescriptorScriptPubKeyMan> Generate(TestWalletStorage& storage, const CExtKey& master, OutputType type, bool internal = false)
{
    auto spkm = std::make_unique<DescriptorScriptPubKeyMan>(storage, internal);
    EXPECT_TRUE(spkm->SetupDescriptorGeneration(master, type));
    return spkm;
}

// Builds a manager in memory from descriptor text; the last argument of Parse allows text without
// a checksum. Whatever Parse puts in `keys` is dropped, so the manager starts without private keys
// and a test adds those it needs. 1234 is the creation time, and the final 0 is the next index.
DescriptorScriptPubKeyMan MakeImported(TestWalletStorage& storage, const std::string& text, int32_t range_start = 0, int32_t range_end = 0)
{
    FlatSigningProvider keys;
    std::string error;
    std::shared_ptr<Descriptor> desc = Parse(text, keys, error, false);
    EXPECT_TRUE(desc) << error;
    return DescriptorScriptPubKeyMan(storage, WalletDescriptor(desc, 1234, range_start, range_end, 0));
}

// Destinations compare as their address text, which the test output shows.
std::string Addr(const CTxDestination& dest) { return IsValidDestination(dest) ? EncodeDestination(dest) : "(none)"; }

// Each successful call uses up one index, so the number and order of calls in a test decide which
// address comes back: the first gives index 0, the second index 1.
CTxDestination NewDestination(DescriptorScriptPubKeyMan& spkm, OutputType type)
{
    CTxDestination dest;
    std::string error;
    EXPECT_TRUE(spkm.GetNewDestination(type, dest, error)) << error;
    return dest;
}

// What the file holds for one manager, read record by record as the wallet
// loader reads it.
struct StoredManager {
    WalletDescriptor descriptor;
    DescriptorCache cache;
    // Plain and encrypted keys live under two record types. A manager's keys are all of one kind,
    // so after a completed encryption this list is empty and the next one is filled.
    std::vector<std::pair<CPubKey, CKey>> keys;
    // The ciphertext is kept exactly as stored. Nothing is decrypted while reading, so this also
    // works for a locked wallet.
    std::vector<std::pair<CPubKey, std::vector<unsigned char>>> crypted_keys;
};

// The descriptor record has a known key and is read directly. Cache and key records carry further
// fields after the id, so they are found by walking the whole database and filtering on type and
// id.
StoredManager ReadStored(TestWalletStorage& storage, const uint256& id)
{
    StoredManager stored;
    auto batch = storage.GetDatabase().MakeBatch(false);
    EXPECT_TRUE(batch->Read(std::make_pair(DBKeys::WALLETDESCRIPTOR, id), stored.descriptor));
    EXPECT_TRUE(batch->StartCursor());
    while (true) {
        // Fresh streams for each record: a record of another type or another manager is left
        // partly read, and its remaining bytes must not run into the next one.
        CDataStream k(SER_DISK, CLIENT_VERSION), v(SER_DISK, CLIENT_VERSION);
        bool complete = false;
        const bool ok = batch->ReadAtCursor(k, v, complete);
        // The end of the data is tested before the result, so that reaching it does not count as a
        // read error. A real error is reported and also ends the loop, since the cursor may not
        // move on.
        if (complete) break;
        EXPECT_TRUE(ok);
        if (!ok) break;
        std::string type;
        uint256 record_id;
        k >> type;
        if (type == DBKeys::WALLETDESCRIPTORCACHE) {
            uint32_t key_exp;
            k >> record_id >> key_exp;
            // Several managers can share one storage; the generation test puts eight in one. Their
            // records differ in the id that follows the type.
            if (record_id != id) continue;
            std::vector<unsigned char> ser;
            v >> ser;
            // Decode reads a fixed number of bytes from a bare pointer and cannot check the length
            // itself.
            EXPECT_EQ(ser.size(), BIP32_EXTKEY_SIZE);
            CExtPubKey xpub;
            xpub.Decode(ser.data());
            // Both kinds of cache record share one type name. A parent key's record key ends after
            // the key expression number, while a derived key's goes on with the child index, so
            // bytes still left in the key stream tell them apart. The test works only after the id
            // and the number have been read.
            if (k.empty()) {
                stored.cache.CacheParentExtPubKey(key_exp, xpub);
            } else {
                uint32_t der_index;
                k >> der_index;
                stored.cache.CacheDerivedExtPubKey(key_exp, der_index, xpub);
            }
        } else if (type == DBKeys::WALLETDESCRIPTORKEY) {
            CPubKey pubkey;
            k >> record_id >> pubkey;
            if (record_id != id) continue;
            CPrivKey privkey;
            uint256 checksum;
            v >> privkey >> checksum;
            CKey key;
            // The public key stands in the record key and the private key in the value, so one
            // pair is put together from both streams.
            EXPECT_TRUE(key.Load(privkey, pubkey));
            stored.keys.emplace_back(pubkey, key);
        } else if (type == DBKeys::WALLETDESCRIPTORCKEY) {
            CPubKey pubkey;
            k >> record_id >> pubkey;
            if (record_id != id) continue;
            std::vector<unsigned char> crypted;
            v >> crypted;
            stored.crypted_keys.emplace_back(pubkey, crypted);
        }
    }
    batch->CloseCursor();
    return stored;
}

// A manager rebuilt from the file, its keys handed over before or after its
// cache.
std::unique_ptr<DescriptorScriptPubKeyMan> Reload(TestWalletStorage& storage, const uint256& id, bool keys_first = true)
{
    // The records are collected before the new manager exists. Range and next index come with the
    // stored descriptor, so no set-up or top-up is needed to resume where the last manager
    // stopped.
    const StoredManager stored = ReadStored(storage, id);
    auto spkm = std::make_unique<DescriptorScriptPubKeyMan>(storage, stored.descriptor);
    // A lambda, so that the same step can run on either side of SetCache. The order matters for
    // zode(...) descriptors, which need a private key to expand.
    auto add_keys = [&] {
        for (const auto& entry : stored.keys) EXPECT_TRUE(spkm->AddKey(entry.first.GetID(), entry.second));
        for (const auto& entry : stored.crypted_keys) EXPECT_TRUE(spkm->AddCryptedKey(entry.first.GetID(), entry.first, entry.second));
    };
    if (keys_first) add_keys();
    spkm->SetCache(stored.cache);
    if (!keys_first) add_keys();
    return spkm;
}

class DescriptorSpkmTest : public ::testing::Test
{
protected:
    // Runs before every test of the fixture, so a test that switches the chain or "-keypool" does
    // not affect the next one. A pool of 3 keeps the range arithmetic small: a new manager covers
    // indexes 0 to 2.
    void SetUp() override
    {
        SelectParams(CBaseChainParams::REGTEST);
        gArgs.ForceSetArg("-keypool", "3");
    }
};

// ---------------------------------------------------------------------------
// Generation

TEST_F(DescriptorSpkmTest, NewWalletDescriptorsOnMainAndRegtest)
{
    const CExtKey master = MasterFromSeed(0x5a);
    for (const std::string& chain : {CBaseChainParams::MAIN, CBaseChainParams::REGTEST}) {
        // The chain is chosen before anything is generated because it decides the second path
        // step, 2' on main and 1' on regtest, as well as how keys and addresses are encoded.
        SelectParams(chain);
        const bool test_chain = chain != CBaseChainParams::MAIN;
        auto storage = MakeStorage(DatabaseFormat::SQLITE);
        for (const OutputType type : OUTPUT_TYPES) {
            for (const bool internal : {false, true}) {
                SCOPED_TRACE(chain + " " + FormatOutputType(type) + (internal ? " change" : " receiving"));
                auto spkm = Generate(*storage, master, type, internal);
                const WalletDescriptor wd = spkm->GetWalletDescriptor();
                EXPECT_EQ(wd.descriptor->ToString(), ExpectedText(master, type, internal, test_chain));
                EXPECT_EQ(wd.range_start, 0);
                // The end of a range is exclusive: 0 to 3 means indexes 0, 1 and 2, hence three
                // scripts and a pool of three.
                EXPECT_EQ(wd.range_end, 3);
                EXPECT_EQ(wd.next_index, 0);
                EXPECT_EQ(spkm->GetScriptPubKeys().size(), 3u);
                EXPECT_TRUE(spkm->IsHDEnabled());
                EXPECT_TRUE(spkm->HavePrivateKeys());
                EXPECT_EQ(spkm->GetKeyPoolSize(), 3u);
                // A change manager has the same pool of three but contributes none of it to the
                // count of external keys.
                EXPECT_EQ(spkm->KeypoolCountExternalKeys(), internal ? 0u : 3u);

                // The addresses handed out are those of the BIP32 path.
                for (uint32_t i = 0; i < 2; ++i) {
                    const CTxDestination dest = NewDestination(*spkm, type);
                    EXPECT_EQ(Addr(dest), Addr(ExpectedDestination(master, type, internal, test_chain, i)));
                    EXPECT_EQ(spkm->IsMine(DestinationAddr(dest)), ISMINE_SPENDABLE);
                }
                // A second set-up changes nothing.
                const size_t records = storage->Records().size();
                // A different master key is offered on purpose. Had it been accepted, the
                // descriptor text would change and the addresses already handed out would no
                // longer belong to this manager.
                EXPECT_FALSE(spkm->SetupDescriptorGeneration(MasterFromSeed(0x5b), type));
                EXPECT_EQ(spkm->GetWalletDescriptor().descriptor->ToString(), wd.descriptor->ToString());
                EXPECT_EQ(storage->Records().size(), records);
            }
        }
        // Set-up stored the master key once per manager and cleared the
        // blank flag.
        EXPECT_EQ(storage->CountRecords(DBKeys::WALLETDESCRIPTORKEY), 8u);
        EXPECT_EQ(storage->CountRecords(DBKeys::WALLETDESCRIPTOR), 8u);
        EXPECT_FALSE(storage->IsWalletFlagSet(WALLET_FLAG_BLANK_WALLET));
    }
}

// The id is part of the key of every record that belongs to a manager, as ReadStored shows. If its
// formula changed, existing files would hold records that no manager finds, so the expected value
// is computed outside the wallet code.
TEST_F(DescriptorSpkmTest, IdIsSha256OfTheDescriptorText)
{
    // Public key made with `openssl ecparam -name secp256k1 -genkey` and
    // `openssl ec -conv_form compressed`; the id is
    // python3 hashlib.sha256(TEXT.encode()).hexdigest().
    const std::string text = "pkh(032858089537bb5e2d6dcb589b5f9ccc443427d800f51924bfc0148e409bade523)#fdqpfmmx";
    const std::string id_hex = "ab1daa53026fecc3f9c3d38d54edd590eed1140bc8699f657b3b5dce13a0fa7d";
    auto storage = MakeStorage(DatabaseFormat::SQLITE);
    FlatSigningProvider keys;
    std::string error;
    // Here the checksum is required. It is also part of the hashed text, so the id covers the '#'
    // and the eight characters after it.
    std::shared_ptr<Descriptor> desc = Parse(text, keys, error, true);
    ASSERT_TRUE(desc) << error;
    DescriptorScriptPubKeyMan spkm(*storage, WalletDescriptor(desc, 0, 0, 0, 0));
    const uint256 id = spkm.GetID();
    // The bytes are compared in memory order, as hexdigest prints them. The hex form uint256
    // itself gives is in reverse order and would not match.
    EXPECT_EQ(HexStr(MakeUCharSpan(id)), id_hex);

    // The text decides: another key, another id.
    const CExtKey master = MasterFromSeed(1);
    auto other = Generate(*storage, master, OutputType::BECH32);
    EXPECT_NE(other->GetID(), id);
}

// ---------------------------------------------------------------------------
// Ranges and hand-out

TEST_F(DescriptorSpkmTest, HandOutReturnAndMarkUsed)
{
    auto storage = MakeStorage(DatabaseFormat::BERKELEY);
    const CExtKey master = MasterFromSeed(7);
    auto spkm = Generate(*storage, master, OutputType::BECH32);
    // Widens the range from 3 to 10, so that the next hand-outs do not move its end.
    ASSERT_TRUE(spkm->TopUp(10));
    EXPECT_EQ(spkm->GetWalletDescriptor().range_end, 10);

    auto dest_at = [&](uint32_t i) { return ExpectedDestination(master, OutputType::BECH32, false, true, i); };

    // Each hand-out tops the range up to the next index plus "-keypool".
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(Addr(NewDestination(*spkm, OutputType::BECH32)), Addr(dest_at(i)));
    EXPECT_EQ(spkm->GetWalletDescriptor().next_index, 3);
    EXPECT_EQ(spkm->GetKeyPoolSize(), 7u);

    // Asking for another type is a caller error.
    CTxDestination dest;
    std::string error;
    // The type is fixed by the descriptor, so a mismatch throws. Conditions that can occur in
    // normal use, such as an empty pool, return false with a message instead.
    EXPECT_THROW(spkm->GetNewDestination(OutputType::LEGACY, dest, error), std::runtime_error);

    // Reserve and return: the last index comes back, an older one does not.
    int64_t index = -1;
    CKeyPool unused_pool;
    ASSERT_TRUE(spkm->GetReservedDestination(OutputType::BECH32, false, dest, index, unused_pool));
    EXPECT_EQ(index, 3);
    EXPECT_EQ(Addr(dest), Addr(dest_at(3)));
    // The next index is 4 here, so the last one given out is 3. Returning 1 does nothing, because
    // stepping back for it would hand out 2 and 3 again. Returning 3 moves the next index back to
    // 3, and the address of index 3 is given out once more.
    spkm->ReturnDestination(1, KeyPurpose::EXTERNAL, dest);
    EXPECT_EQ(spkm->GetWalletDescriptor().next_index, 4);
    spkm->ReturnDestination(3, KeyPurpose::EXTERNAL, dest);
    EXPECT_EQ(spkm->GetWalletDescriptor().next_index, 3);
    EXPECT_EQ(Addr(NewDestination(*spkm, OutputType::BECH32)), Addr(dest_at(3)));

    // Use seen at index 7 moves the next index to 8; at index 2 it stays.
    spkm->MarkUnusedAddresses(DestinationAddr(dest_at(7)));
    EXPECT_EQ(spkm->GetWalletDescriptor().next_index, 8);
    spkm->MarkUnusedAddresses(DestinationAddr(dest_at(2)));
    EXPECT_EQ(spkm->GetWalletDescriptor().next_index, 8);
    // Marking an address as used also tops up: 8 + 3 = 11.
    EXPECT_EQ(spkm->GetWalletDescriptor().range_end, 11);

    // Ownership: derived destinations only; change of another manager is not ours.
    EXPECT_EQ(spkm->IsMine(DestinationAddr(dest_at(10))), ISMINE_SPENDABLE);
    EXPECT_EQ(spkm->IsMine(DestinationAddr(dest_at(11))), ISMINE_NO);
    EXPECT_EQ(spkm->IsMine(DestinationAddr(ExpectedDestination(master, OutputType::BECH32, true, true, 0))), ISMINE_NO);
    EXPECT_EQ(spkm->IsMine(DestinationAddr(ExpectedDestination(master, OutputType::LEGACY, false, true, 0))), ISMINE_NO);
    SignatureData sigdata;
    // CanProvide follows the same limit: index 4 is inside the range and 12 is beyond it.
    EXPECT_TRUE(spkm->CanProvide(DestinationAddr(dest_at(4)), sigdata));
    EXPECT_FALSE(spkm->CanProvide(DestinationAddr(dest_at(12)), sigdata));
}

// Nothing is carried over in memory except the id and the scripts to compare with, so everything
// the second manager knows has to come from the reopened file.
TEST_F(DescriptorSpkmTest, StateSurvivesReloadOnEachBackend)
{
    for (const auto& backend : wallet_test::Backends()) {
        SCOPED_TRACE(backend.first);
        auto storage = MakeStorage(backend.second);
        const CExtKey master = MasterFromSeed(9);
        uint256 id;
        std::vector<DestinationAddr> scripts;
        {
            // The inner scope destroys the manager before the storage is reopened under it.
            auto spkm = Generate(*storage, master, OutputType::P2SH_SEGWIT);
            NewDestination(*spkm, OutputType::P2SH_SEGWIT);
            NewDestination(*spkm, OutputType::P2SH_SEGWIT);
            id = spkm->GetID();
            scripts = spkm->GetScriptPubKeys();
        }
        storage->Reopen();
        auto spkm = Reload(*storage, id);
        EXPECT_EQ(spkm->GetScriptPubKeys(), scripts);
        EXPECT_EQ(spkm->GetWalletDescriptor().next_index, 2);
        // A hand-out tops up before it advances the index. The first asks for an end of 0 + 3 = 3
        // and the second for 1 + 3 = 4, so the end is 4 and not 5 when the next index is 2.
        EXPECT_EQ(spkm->GetWalletDescriptor().range_end, 4);
        EXPECT_EQ(Addr(NewDestination(*spkm, OutputType::P2SH_SEGWIT)), Addr(ExpectedDestination(master, OutputType::P2SH_SEGWIT, false, true, 2)));
    }
}

TEST_F(DescriptorSpkmTest, KeypoolOfZeroMeansOne)
{
    gArgs.ForceSetArg("-keypool", "0");
    auto storage = MakeStorage(DatabaseFormat::SQLITE);
    auto spkm = Generate(*storage, MasterFromSeed(3), OutputType::LEGACY);
    // A pool of zero would leave nothing to hand out, so it counts as one: 0 + 1 = 1.
    EXPECT_EQ(spkm->GetWalletDescriptor().range_end, 1);
    gArgs.ForceSetArg("-keypool", "-5");
    NewDestination(*spkm, OutputType::LEGACY);
    // A negative size counts as one too. This hand-out takes index 0 and needs an end of 0 + 1 =
    // 1, which is already there; the next takes index 1 and moves the end to 1 + 1 = 2.
    EXPECT_EQ(spkm->GetWalletDescriptor().range_end, 1);
    NewDestination(*spkm, OutputType::LEGACY);
    EXPECT_EQ(spkm->GetWalletDescriptor().range_end, 2);
}

TEST_F(DescriptorSpkmTest, UnrangedAndBrokenCaches)
{
    auto storage = MakeStorage(DatabaseFormat::SQLITE);
    const CKey key = MasterFromSeed(4).key;
    const std::string text = "wpkh(" + HexStr(key.GetPubKey()) + ")";

    // An unranged descriptor covers index 0 alone and hands nothing out.
    DescriptorScriptPubKeyMan single = MakeImported(*storage, text, 5, 9);
    ASSERT_TRUE(single.TopUp());
    EXPECT_EQ(single.GetWalletDescriptor().range_start, 0);
    EXPECT_EQ(single.GetWalletDescriptor().range_end, 1);
    EXPECT_FALSE(single.CanGetAddresses());
    EXPECT_FALSE(single.IsHDEnabled());
    // No private key was given to this manager, and the result is still ISMINE_SPENDABLE.
    // Ownership is decided by the derived scripts and not by the keys held.
    EXPECT_EQ(single.IsMine(DestinationAddr(GetDestinationForKey(key.GetPubKey(), OutputType::BECH32, SecretKey()))), ISMINE_SPENDABLE);
    CTxDestination dest;
    std::string error;
    EXPECT_FALSE(single.GetNewDestination(OutputType::BECH32, dest, error));
    EXPECT_EQ(error, "No addresses available");

    // A cache that gives one script at two indexes.
    DescriptorScriptPubKeyMan twice = MakeImported(*storage, text, 0, 2);
    try {
        // An empty cache is no obstacle for a fixed key, which needs no derivation. The exception
        // therefore comes from the repeated script and not from a missing entry.
        twice.SetCache(DescriptorCache());
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error: Already loaded script at index 1 as being at index 0");
    }

    // A ranged descriptor with nothing cached.
    const std::string ranged = "wpkh(" + EncodeExtPubKey(MasterFromSeed(4).Neuter()) + "/0/*)";
    DescriptorScriptPubKeyMan empty = MakeImported(*storage, ranged, 0, 3);
    try {
        empty.SetCache(DescriptorCache());
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error: Unable to expand wallet descriptor from cache");
    }
}

// ---------------------------------------------------------------------------
// Keys and encryption

TEST_F(DescriptorSpkmTest, EncryptMovesKeysAndChecksTheMasterKey)
{
    for (const auto& backend : wallet_test::Backends()) {
        SCOPED_TRACE(backend.first);
        auto storage = MakeStorage(backend.second);
        const CKeyingMaterial master_key = MasterKey(0x10);
        auto spkm = Generate(*storage, MasterFromSeed(11), OutputType::LEGACY);
        const CTxDestination dest = NewDestination(*spkm, OutputType::LEGACY);
        std::string sig;
        EXPECT_EQ(spkm->SignMessage("m", boost::get<PKHash>(dest), sig), SigningResult::OK);
        {
            // The scope closes the batch before the records are counted.
            WalletBatch batch(storage->GetDatabase());
            // Encrypt gets the master key as an argument because the storage does not hold it yet.
            // The manager replaces its one plain key record by one encrypted record, which the two
            // counts below confirm.
            ASSERT_TRUE(spkm->Encrypt(master_key, &batch));
            EXPECT_FALSE(spkm->Encrypt(master_key, &batch)); // already encrypted
        }
        EXPECT_EQ(storage->CountRecords(DBKeys::WALLETDESCRIPTORKEY), 0u);
        EXPECT_EQ(storage->CountRecords(DBKeys::WALLETDESCRIPTORCKEY), 1u);
        storage->SetEncrypted(master_key);
        storage->Lock();

        // The candidate key is passed in, so the check works while the storage is locked. An
        // unlock can test a password's key this way before accepting it.
        EXPECT_TRUE(spkm->CheckDecryptionKey(master_key));
        EXPECT_FALSE(spkm->CheckDecryptionKey(MasterKey(0x11)));
        // Encrypted keys count as private keys even while they cannot be used.
        EXPECT_TRUE(spkm->HavePrivateKeys());

        // Locked: recognises and hands out from the cache, signs nothing.
        EXPECT_EQ(spkm->IsMine(DestinationAddr(dest)), ISMINE_SPENDABLE);
        // Index 1 needs a range end of 1 + 3 = 4, so index 3 is derived while the wallet is
        // locked. That works because the hardened steps are already in the cached extended public
        // key and the last step is not hardened.
        NewDestination(*spkm, OutputType::LEGACY);
        EXPECT_EQ(spkm->SignMessage("m", boost::get<PKHash>(dest), sig), SigningResult::PRIVATE_KEY_NOT_AVAILABLE);
        storage->Unlock(master_key);
        EXPECT_EQ(spkm->SignMessage("m", boost::get<PKHash>(dest), sig), SigningResult::OK);
        storage->Lock();

        // The stored ciphertext decrypts after a reload.
        const uint256 id = spkm->GetID();
        spkm.reset();
        storage->Reopen();
        auto reloaded = Reload(*storage, id);
        EXPECT_TRUE(reloaded->CheckDecryptionKey(master_key));
        EXPECT_EQ(reloaded->IsMine(DestinationAddr(dest)), ISMINE_SPENDABLE);
    }
}

// Pins the stored form of an encrypted key to the output of another program. A change of cipher,
// IV or padding would still pass a round trip through the wallet's own code, but it would leave
// existing files undecryptable.
TEST_F(DescriptorSpkmTest, StoredCiphertextMatchesOpenssl)
{
    // Key pair from `openssl ecparam -name secp256k1 -genkey`. The IV is the
    // first 16 bytes of python3 hashlib sha256(sha256(PUB)) = 08cc92f7...;
    // the ciphertext is `openssl enc -aes-256-cbc -K 000102...1f -iv IV` of
    // the 32 private key bytes.
    const std::string pub_hex = "032858089537bb5e2d6dcb589b5f9ccc443427d800f51924bfc0148e409bade523";
    const std::string priv_hex = "35d761e0bfdccac172781941cd9e65322a2148670af3f92c154fa160661644b9";
    // 48 bytes: the 32 key bytes fill two AES blocks, and the padding adds a third full block.
    const std::string expected = "0253447f382f49cfd7eabe99c57e603c70c97e746c510a279e85839cdea7c9023f4d06027e1e927b292f6d73b6aea1a5";

    auto storage = MakeStorage(DatabaseFormat::SQLITE);
    // Set before the key is added, and the storage stays unlocked until Lock is called.
    // AddDescriptorKey then stores ciphertext at once and writes no plain record.
    storage->SetEncrypted(MasterKey(0x00));
    const std::vector<unsigned char> priv = ParseHex(priv_hex);
    CKey key;
    key.Set(priv.begin(), priv.end(), true);
    const std::vector<unsigned char> pub_bytes = ParseHex(pub_hex);
    const CPubKey pubkey(pub_bytes.begin(), pub_bytes.end());
    // Checks the two constants against each other first, so that a typing error there does not
    // show up as a wrong ciphertext.
    ASSERT_EQ(key.GetPubKey(), pubkey);

    DescriptorScriptPubKeyMan spkm = MakeImported(*storage, "wpkh(" + pub_hex + ")");
    // MakeImported builds the manager in memory, while ReadStored expects a descriptor record in
    // the file.
    spkm.WriteDescriptor();
    spkm.AddDescriptorKey(key, pubkey);
    spkm.AddDescriptorKey(key, pubkey); // held already: nothing to do
    EXPECT_EQ(storage->CountRecords(DBKeys::WALLETDESCRIPTORKEY), 0u);
    const StoredManager stored = ReadStored(*storage, spkm.GetID());
    ASSERT_EQ(stored.crypted_keys.size(), 1u);
    EXPECT_EQ(HexStr(stored.crypted_keys[0].second), expected);

    // Locked, no key can be stored.
    storage->Lock();
    CKey other;
    other.MakeNewKey(true);
    // Encrypting a new key needs the master key, which a locked storage does not give. It throws
    // instead of storing the key in plain form.
    EXPECT_THROW(spkm.AddDescriptorKey(other, other.GetPubKey()), std::runtime_error);
}

// CheckDecryptionKey has three outcomes: true, false for a wrong master key, and an exception when
// the stored keys contradict each other. The managers are never topped up, because the answer
// depends on their keys and not on their scripts.
TEST_F(DescriptorSpkmTest, CheckDecryptionKeyCases)
{
    auto storage = MakeStorage(DatabaseFormat::SQLITE);
    const CKeyingMaterial right = MasterKey(0x20);
    const CKeyingMaterial wrong = MasterKey(0x40);
    const std::string text = "wpkh(" + EncodeExtPubKey(MasterFromSeed(21).Neuter()) + "/*)";

    // No keys: any master key passes, whatever accept_no_keys says.
    DescriptorScriptPubKeyMan none = MakeImported(*storage, text);
    EXPECT_TRUE(none.CheckDecryptionKey(wrong, false));
    EXPECT_TRUE(none.CheckDecryptionKey(wrong, true));

    // Three keys in id order, encrypted under `right` or `wrong`.
    std::vector<CKey> keys(3);
    for (CKey& key : keys) key.MakeNewKey(true);
    // The manager goes through its keys in id order. Sorting the random keys the same way makes
    // position 0 in `masters` the key it tries first.
    std::sort(keys.begin(), keys.end(), [](const CKey& a, const CKey& b) { return a.GetPubKey().GetID() < b.GetPubKey().GetID(); });
    auto load = [&](DescriptorScriptPubKeyMan& spkm, const std::vector<const CKeyingMaterial*>& masters) {
        for (size_t i = 0; i < keys.size(); ++i) {
            const CPubKey pubkey = keys[i].GetPubKey();
            std::vector<unsigned char> crypted;
            // The hash of the public key supplies the IV, so encryption and decryption must use
            // the same public key for a given secret.
            ASSERT_TRUE(EncryptSecret(*masters[i], CKeyingMaterial(keys[i].begin(), keys[i].end()), PubKeyHash(pubkey), crypted));
            ASSERT_TRUE(spkm.AddCryptedKey(pubkey.GetID(), pubkey, crypted));
        }
    };

    DescriptorScriptPubKeyMan good = MakeImported(*storage, text);
    load(good, {&right, &right, &right});
    EXPECT_TRUE(good.CheckDecryptionKey(right));
    EXPECT_FALSE(good.CheckDecryptionKey(wrong));

    DescriptorScriptPubKeyMan first_wrong = MakeImported(*storage, text);
    load(first_wrong, {&wrong, &right, &right});
    // The second and third keys would decrypt under `right`, yet the result is false and not an
    // exception: a first key that fails ends the check at once.
    EXPECT_FALSE(first_wrong.CheckDecryptionKey(right));

    DescriptorScriptPubKeyMan partial = MakeImported(*storage, text);
    // The first two keys decrypt and the third does not. Returning false here would look like a
    // wrong password although the master key is right, so the damage is reported by an exception.
    load(partial, {&right, &right, &wrong});
    try {
        partial.CheckDecryptionKey(right);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error unlocking wallet: some keys decrypt but not all. Your wallet file may be corrupt.");
    }

    // Plain keys present: no master key is right.
    DescriptorScriptPubKeyMan plain = MakeImported(*storage, text);
    ASSERT_TRUE(plain.AddKey(keys[0].GetPubKey().GetID(), keys[0]));
    // Holding plain keys is not the same as holding none: passing true for accept_no_keys does not
    // help.
    EXPECT_FALSE(plain.CheckDecryptionKey(right, true));
}

// A manager holds plain or encrypted keys and never both, so whether it is encrypted has a single
// answer. Whichever kind arrives first decides, and the other kind is then refused.
TEST_F(DescriptorSpkmTest, MixedPlainAndEncryptedKeysAreRefused)
{
    auto storage = MakeStorage(DatabaseFormat::BERKELEY);
    const std::string text = "wpkh(" + EncodeExtPubKey(MasterFromSeed(22).Neuter()) + "/*)";
    CKey a, b;
    a.MakeNewKey(true);
    b.MakeNewKey(true);
    // Filler of the length a real encrypted key has. AddCryptedKey takes it without trying to
    // decrypt it.
    const std::vector<unsigned char> ciphertext(48, 0x01);

    DescriptorScriptPubKeyMan plain_first = MakeImported(*storage, text);
    EXPECT_TRUE(plain_first.AddKey(a.GetPubKey().GetID(), a));
    EXPECT_FALSE(plain_first.AddCryptedKey(b.GetPubKey().GetID(), b.GetPubKey(), ciphertext));

    DescriptorScriptPubKeyMan crypted_first = MakeImported(*storage, text);
    EXPECT_TRUE(crypted_first.AddCryptedKey(b.GetPubKey().GetID(), b.GetPubKey(), ciphertext));
    EXPECT_FALSE(crypted_first.AddKey(a.GetPubKey().GetID(), a));
}

// ---------------------------------------------------------------------------
// Write failures

TEST_F(DescriptorSpkmTest, FailedEncryptionLeavesTheKeysAsTheyWere)
{
    for (const auto& backend : wallet_test::Backends()) {
        SCOPED_TRACE(backend.first);
        auto storage = MakeStorage(backend.second);
        const CKeyingMaterial master_key = MasterKey(0x30);
        const CExtKey master = MasterFromSeed(31);
        auto spkm = Generate(*storage, master, OutputType::LEGACY);
        // A second key, so that the failure comes after one key succeeded.
        CKey extra;
        extra.MakeNewKey(true);
        // This key has nothing to do with the descriptor; it is there so that Encrypt has two keys
        // to write.
        spkm->AddDescriptorKey(extra, extra.GetPubKey());

        int writes = 0;
        storage->InjectFaults([&](const std::string& type, const std::string& op) {
            // The counter comes last in the condition, so it advances on writes of encrypted keys
            // and on nothing else. The first such write passes and the second is refused.
            return type == DBKeys::WALLETDESCRIPTORCKEY && op == "write" && ++writes == 2;
        });
        {
            // As the wallet encrypts: in one transaction, aborted on failure.
            WalletBatch batch(storage->GetDatabase());
            ASSERT_TRUE(batch.TxnBegin());
            // One key has already been written in encrypted form when the call fails. Aborting the
            // transaction undoes that in the file, and the manager must likewise keep its plain
            // keys in memory, or the two would disagree.
            EXPECT_FALSE(spkm->Encrypt(master_key, &batch));
            EXPECT_TRUE(batch.TxnAbort());
        }
        EXPECT_EQ(writes, 2);
        // The fault function refers to the local `writes`, so it has to be removed before that
        // variable goes out of scope.
        storage->InjectFaults(nullptr);
        EXPECT_EQ(storage->CountRecords(DBKeys::WALLETDESCRIPTORKEY), 2u);
        EXPECT_EQ(storage->CountRecords(DBKeys::WALLETDESCRIPTORCKEY), 0u);

        // Still plain: the keys sign, no master key passes, and a new
        // attempt encrypts both.
        const CTxDestination dest = NewDestination(*spkm, OutputType::LEGACY);
        std::string sig;
        // Signing shows that the plain keys in memory survived. CheckDecryptionKey refuses the
        // master key because plain keys are still present.
        EXPECT_EQ(spkm->SignMessage("m", boost::get<PKHash>(dest), sig), SigningResult::OK);
        EXPECT_FALSE(spkm->CheckDecryptionKey(master_key));
        {
            WalletBatch batch(storage->GetDatabase());
            ASSERT_TRUE(spkm->Encrypt(master_key, &batch));
        }
        EXPECT_EQ(storage->CountRecords(DBKeys::WALLETDESCRIPTORKEY), 0u);
        EXPECT_EQ(storage->CountRecords(DBKeys::WALLETDESCRIPTORCKEY), 2u);
        EXPECT_TRUE(spkm->CheckDecryptionKey(master_key));
    }
}

// If an address were given out before its index was on disk, a crash could make the wallet give
// the same address to someone else after a restart.
TEST_F(DescriptorSpkmTest, AddressLeavesOnlyAfterItsIndexIsRecorded)
{
    for (const auto& backend : wallet_test::Backends()) {
        SCOPED_TRACE(backend.first);
        auto storage = MakeStorage(backend.second);
        const CExtKey master = MasterFromSeed(41);
        auto spkm = Generate(*storage, master, OutputType::BECH32);
        const CTxDestination first = NewDestination(*spkm, OutputType::BECH32);

        // From here on, writes of the descriptor record fail. One address is out, so the next
        // index is 1 and has to stay 1.
        storage->FailRecords(DBKeys::WALLETDESCRIPTOR);
        CTxDestination dest;
        std::string error;
        EXPECT_FALSE(spkm->GetNewDestination(OutputType::BECH32, dest, error));
        EXPECT_EQ(error, "GetNewDestination: writing descriptor failed");
        // The caller is left with an empty destination, so an address whose index was not recorded
        // cannot be used by accident.
        EXPECT_EQ(Addr(dest), Addr(CTxDestination(CNoDestination())));
        EXPECT_EQ(spkm->GetWalletDescriptor().next_index, 1);
        EXPECT_FALSE(spkm->TopUp(20));
        int64_t index = -1;
        CKeyPool unused_pool;
        EXPECT_FALSE(spkm->GetReservedDestination(OutputType::BECH32, false, dest, index, unused_pool));
        // A failed reservation sets the index to 0, which is also a valid index. A caller has to
        // go by the return value and not by this number.
        EXPECT_EQ(index, 0);

        // The index was not spent: the next address is the second one, in
        // memory and after a reload.
        storage->InjectFaults(nullptr);
        const uint256 id = spkm->GetID();
        const CTxDestination second = ExpectedDestination(master, OutputType::BECH32, false, true, 1);
        EXPECT_EQ(Addr(NewDestination(*spkm, OutputType::BECH32)), Addr(second));
        spkm.reset();
        storage->Reopen();
        auto reloaded = Reload(*storage, id);
        EXPECT_EQ(reloaded->GetWalletDescriptor().next_index, 2);
        // The reloaded manager goes on at index 2, so the one successful hand-out after the
        // failures reached the file.
        EXPECT_EQ(Addr(NewDestination(*reloaded, OutputType::BECH32)), Addr(ExpectedDestination(master, OutputType::BECH32, false, true, 2)));
    }
}

// A key held in memory but missing from the file would work until the next restart and then be
// lost. A failed write must therefore leave the manager without it.
TEST_F(DescriptorSpkmTest, FailedKeyWriteKeepsNoKey)
{
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "plain");
        auto storage = MakeStorage(DatabaseFormat::SQLITE);
        if (encrypted) storage->SetEncrypted(MasterKey(0x70));
        CKey key;
        key.MakeNewKey(true);
        DescriptorScriptPubKeyMan spkm = MakeImported(*storage, "pkh(" + HexStr(key.GetPubKey()) + ")");
        // Encrypted storage writes the other record type, so the fault has to be aimed at the one
        // that will really be written.
        const std::string record = encrypted ? DBKeys::WALLETDESCRIPTORCKEY : DBKeys::WALLETDESCRIPTORKEY;

        storage->FailRecords(record);
        try {
            spkm.AddDescriptorKey(key, key.GetPubKey());
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "AddDescriptorKey: writing descriptor private key failed");
        }
        EXPECT_FALSE(spkm.HavePrivateKeys());

        // A later attempt stores it for real.
        storage->InjectFaults(nullptr);
        // Adding a key that is already held does nothing. Had the failed attempt left the key in
        // memory, this call would return without writing and the count below would be 0.
        spkm.AddDescriptorKey(key, key.GetPubKey());
        EXPECT_TRUE(spkm.HavePrivateKeys());
        EXPECT_EQ(storage->CountRecords(record), 1u);
    }
}

TEST_F(DescriptorSpkmTest, FailedCacheWriteThrows)
{
    auto storage = MakeStorage(DatabaseFormat::SQLITE);
    // The wildcard and the step before it make the manager store an extended public key, so TopUp
    // has a cache record to write.
    const std::string text = "wpkh(" + EncodeExtPubKey(MasterFromSeed(42).Neuter()) + "/0/*)";
    DescriptorScriptPubKeyMan spkm = MakeImported(*storage, text);
    storage->FailRecords(DBKeys::WALLETDESCRIPTORCACHE);
    try {
        // A failed cache write throws, while a failed write of the descriptor record makes TopUp
        // return false, as the hand-out test above shows. Callers have to expect both.
        spkm.TopUp();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "TopUp: writing cache item failed");
    }
}

// ---------------------------------------------------------------------------
// zode(...) descriptors

TEST_F(DescriptorSpkmTest, ZodeManagerExpandsWithItsOwnKeys)
{
    auto storage = MakeStorage(DatabaseFormat::SQLITE);
    const CExtKey master = MasterFromSeed(51);
    auto spkm = Generate(*storage, master, OutputType::ZODE);
    const CTxDestination first = NewDestination(*spkm, OutputType::ZODE);
    ASSERT_TRUE(boost::get<StealthAddress>(&first));
    EXPECT_EQ(spkm->IsMine(DestinationAddr(first)), ISMINE_SPENDABLE);
    // A stealth address has no script to solve or sign.
    EXPECT_EQ(spkm->GetSolvingProvider(DestinationAddr(first)), nullptr);
    EXPECT_EQ(spkm->GetMetadata(first), nullptr);
    const uint256 id = spkm->GetID();
    // The manager has to go before the storage is reopened in the loop.
    spkm.reset();

    // Keys before the cache, or after it: either way the manager works at once.
    for (const bool keys_first : {true, false}) {
        SCOPED_TRACE(keys_first ? "keys first" : "cache first");
        storage->Reopen();
        auto reloaded = Reload(*storage, id, keys_first);
        EXPECT_EQ(reloaded->IsMine(DestinationAddr(first)), ISMINE_SPENDABLE);
        // One hand-out leaves the range end at 0 + 3 = 3. Index 2 was never handed out and is
        // recognised all the same.
        EXPECT_EQ(reloaded->GetScriptPubKeys().size(), 3u);
        EXPECT_EQ(reloaded->IsMine(DestinationAddr(ExpectedDestination(master, OutputType::ZODE, false, true, 2))), ISMINE_SPENDABLE);
    }
}

// The other types expand from cached public keys, but zode(...) also needs a scan secret derived
// from the master private key. With that key encrypted and the wallet locked, a reloaded manager
// has nothing to expand with.
TEST_F(DescriptorSpkmTest, LockedZodeManagerWaitsForTheFirstUnlock)
{
    for (const auto& backend : wallet_test::Backends()) {
        SCOPED_TRACE(backend.first);
        auto storage = MakeStorage(backend.second);
        const CKeyingMaterial master_key = MasterKey(0x50);
        // The storage is encrypted but still unlocked, so the descriptor can be generated and its
        // key is stored as ciphertext.
        storage->SetEncrypted(master_key);
        const CExtKey master = MasterFromSeed(52);
        auto spkm = Generate(*storage, master, OutputType::ZODE);
        const CTxDestination first = NewDestination(*spkm, OutputType::ZODE);
        const uint256 id = spkm->GetID();
        spkm.reset();

        storage->Lock();
        storage->Reopen();
        // Loading must not fail here, although the cache cannot be expanded yet; an exception
        // would keep a locked wallet from opening at all.
        auto reloaded = Reload(*storage, id);
        // Nothing known and nothing handed out while locked.
        EXPECT_EQ(reloaded->IsMine(DestinationAddr(first)), ISMINE_NO);
        CTxDestination dest;
        std::string error;
        EXPECT_FALSE(reloaded->GetNewDestination(OutputType::ZODE, dest, error));
        EXPECT_EQ(error, "Error: Keypool ran out, please call keypoolrefill first");
        EXPECT_FALSE(reloaded->TopUp());

        // A wrong key changes nothing; the right one completes the maps.
        EXPECT_FALSE(reloaded->CheckDecryptionKey(MasterKey(0x51)));
        EXPECT_EQ(reloaded->IsMine(DestinationAddr(first)), ISMINE_NO);
        // The right key is passed in and lets the manager derive its scripts. Until such a check
        // succeeds, payments to this manager's addresses go unrecognised.
        EXPECT_TRUE(reloaded->CheckDecryptionKey(master_key));
        storage->Unlock(master_key);
        EXPECT_EQ(reloaded->IsMine(DestinationAddr(first)), ISMINE_SPENDABLE);
        // The next index 1 was read from the file, so the first hand-out after the unlock goes on
        // after `first`.
        EXPECT_EQ(Addr(NewDestination(*reloaded, OutputType::ZODE)), Addr(ExpectedDestination(master, OutputType::ZODE, false, true, 1)));

        // Locked again, it keeps what it derived.
        storage->Lock();
        EXPECT_EQ(reloaded->IsMine(DestinationAddr(first)), ISMINE_SPENDABLE);
    }
}

// ---------------------------------------------------------------------------
// Signing

// A transaction spending one output of each script with the given amounts.
CMutableTransaction Spending(const std::vector<CTxOut>& outputs, std::map<COutPoint, Coin>& coins)
{
    // The funding transaction needs no inputs, as it serves only to give the spent outputs a
    // transaction id. Input i of the result spends outputs[i], and the tests rely on these
    // matching positions.
    CMutableTransaction funding;
    funding.vout = outputs;
    const uint256 funding_hash = CTransaction(funding).GetHash();
    CMutableTransaction tx;
    for (uint32_t i = 0; i < outputs.size(); ++i) {
        tx.vin.emplace_back(COutPoint(funding_hash, i));
        coins.emplace(COutPoint(funding_hash, i), Coin(outputs[i], 1, false));
    }
    // The amount plays no part: the interpreter checks scripts and signatures, not whether inputs
    // cover outputs.
    tx.vout.emplace_back(1000, CScript() << OP_TRUE);
    return tx;
}

// Witness signatures commit to the amount spent, so the checker needs the value as well as the
// script. The standard flags are stricter than the consensus rules, so a signature that passes is
// also fit for relay.
bool Verifies(const CMutableTransaction& tx, unsigned int input, const CTxOut& spent)
{
    ScriptError error;
    return VerifyScript(tx.vin[input].scriptSig, spent.scriptPubKey, &tx.vin[input].scriptWitness, STANDARD_SCRIPT_VERIFY_FLAGS,
                        MutableTransactionSignatureChecker(&tx, input, spent.nValue), &error);
}

TEST_F(DescriptorSpkmTest, SignedTransactionsPassTheInterpreter)
{
    auto storage = MakeStorage(DatabaseFormat::SQLITE);
    const CExtKey master = MasterFromSeed(61);
    for (const OutputType type : {OutputType::LEGACY, OutputType::P2SH_SEGWIT, OutputType::BECH32}) {
        SCOPED_TRACE(FormatOutputType(type));
        auto spkm = Generate(*storage, master, type);
        auto change = Generate(*storage, master, type, true);
        CKey foreign;
        foreign.MakeNewKey(true);
        // Input 0 belongs to the receiving manager, input 1 to the change manager and input 2 to
        // neither.
        const std::vector<CTxOut> outputs{
            CTxOut(50000, GetScriptForDestination(NewDestination(*spkm, type))),
            CTxOut(60000, GetScriptForDestination(NewDestination(*change, type))),
            CTxOut(70000, GetScriptForDestination(PKHash(foreign.GetPubKey()))),
        };
        std::map<COutPoint, Coin> coins;
        CMutableTransaction tx = Spending(outputs, coins);

        // One manager signs its input and leaves the others reported.
        std::map<int, std::string> errors;
        // The result is true only if the whole transaction is signed. False is therefore expected
        // although input 0 was signed; the error map tells which inputs are still open.
        EXPECT_FALSE(spkm->SignTransaction(tx, coins, SIGHASH_ALL, errors));
        EXPECT_TRUE(Verifies(tx, 0, outputs[0]));
        EXPECT_EQ(errors.count(0), 0u);
        EXPECT_EQ(errors.count(1), 1u);
        EXPECT_EQ(errors.count(2), 1u);

        // The change manager then signs its own.
        errors.clear();
        EXPECT_FALSE(change->SignTransaction(tx, coins, SIGHASH_ALL, errors));
        // The second manager has no key for input 0 but keeps the signature already there and
        // counts that input as done. The one error left is for input 2.
        EXPECT_TRUE(Verifies(tx, 0, outputs[0]));
        EXPECT_TRUE(Verifies(tx, 1, outputs[1]));
        EXPECT_FALSE(Verifies(tx, 2, outputs[2]));
        EXPECT_EQ(errors.size(), 1u);
    }
}

TEST_F(DescriptorSpkmTest, MessagesAndMetadata)
{
    auto storage = MakeStorage(DatabaseFormat::BERKELEY);
    // The clock is held while both managers are generated, which makes their creation time known.
    // It is global, so it is set back to real time straight afterwards.
    SetMockTime(1700000000);
    const CExtKey master = MasterFromSeed(71);
    auto legacy = Generate(*storage, master, OutputType::LEGACY);
    auto bech32 = Generate(*storage, master, OutputType::BECH32);
    SetMockTime(0);

    const PKHash pkhash = boost::get<PKHash>(NewDestination(*legacy, OutputType::LEGACY));
    std::string sig;
    ASSERT_EQ(legacy->SignMessage("hello", pkhash, sig), SigningResult::OK);
    EXPECT_EQ(MessageVerify(EncodeDestination(pkhash), sig, "hello"), MessageVerificationResult::OK);

    // A witness manager derives no key-hash script, so it does not sign for
    // the key hash of its own key.
    const CTxDestination witness = NewDestination(*bech32, OutputType::BECH32);
    // A witness address and a key-hash address of one key contain the same 20 bytes, so the
    // conversion names a key this manager does hold. The script for that hash is what it lacks.
    EXPECT_EQ(bech32->SignMessage("hello", PKHash(ToKeyID(boost::get<WitnessV0KeyHash>(witness))), sig), SigningResult::PRIVATE_KEY_NOT_AVAILABLE);

    const std::unique_ptr<CKeyMetadata> meta = bech32->GetMetadata(witness);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->nCreateTime, 1700000000);
    EXPECT_TRUE(meta->has_key_origin);
    const CKeyID master_id = master.key.GetPubKey().GetID();
    // The fingerprint is the first four bytes of the hash of the master public key, as BIP32
    // defines it.
    EXPECT_TRUE(std::equal(meta->key_origin.fingerprint, meta->key_origin.fingerprint + 4, master_id.begin()));
    EXPECT_EQ(meta->key_origin.path, (std::vector<uint32_t>{84 | H, 1 | H, 0 | H, 0, 0}));
    EXPECT_EQ(meta->nVersion, int{CKeyMetadata::CURRENT_VERSION});
    EXPECT_TRUE(meta->hdKeypath.empty());
    EXPECT_EQ(legacy->GetTimeFirstKey(), 1700000000);
    // The address belongs to the legacy manager, so this one has no metadata for it and returns
    // null.
    EXPECT_EQ(bech32->GetMetadata(pkhash), nullptr);
}

// ---------------------------------------------------------------------------
// PSBT

class FillPsbtTest : public DescriptorSpkmTest
{
protected:
    void SetUp() override
    {
        // Must come first, because it selects the chain and the pool size that generation depends
        // on.
        DescriptorSpkmTest::SetUp();
        storage = MakeStorage(DatabaseFormat::SQLITE);
        master = MasterFromSeed(81);
        spkm = Generate(*storage, master, OutputType::BECH32);
        // The order fixes the indexes: `mine0` is 0, `mine1` is 1 and `change` is 2. Despite its
        // name, `change` is on the receiving chain, so its path ends in 0, 2.
        mine0 = NewDestination(*spkm, OutputType::BECH32);
        mine1 = NewDestination(*spkm, OutputType::BECH32);
        change = NewDestination(*spkm, OutputType::BECH32);
        foreign.MakeNewKey(true);
    }

    // Inputs: ours, ours, foreign (all with witness UTXOs); outputs: our
    // script, a foreign script.
    PartiallySignedTransaction Make()
    {
        outputs = {
            CTxOut(10000, GetScriptForDestination(mine0)),
            CTxOut(20000, GetScriptForDestination(mine1)),
            CTxOut(30000, GetScriptForDestination(WitnessV0KeyHash(foreign.GetPubKey()))),
        };
        std::map<COutPoint, Coin> coins;
        CMutableTransaction tx = Spending(outputs, coins);
        // Replaces the single output made by Spending. The coins are not used further, since a
        // PSBT carries what it needs about the spent outputs in its inputs.
        tx.vout = {CTxOut(5000, GetScriptForDestination(change)), CTxOut(5000, GetScriptForDestination(PKHash(foreign.GetPubKey())))};
        PartiallySignedTransaction psbt(tx);
        for (size_t i = 0; i < outputs.size(); ++i) psbt.inputs[i].witness_utxo = outputs[i];
        return psbt;
    }

    // Declared before the manager: members are destroyed in reverse order, so the storage outlives
    // the manager that refers to it.
    std::unique_ptr<TestWalletStorage> storage;
    CExtKey master;
    std::unique_ptr<DescriptorScriptPubKeyMan> spkm;
    CTxDestination mine0, mine1, change;
    CKey foreign;
    std::vector<CTxOut> outputs;
};

TEST_F(FillPsbtTest, UpdateWithoutSigning)
{
    for (const bool bip32derivs : {false, true}) {
        SCOPED_TRACE(bip32derivs);
        PartiallySignedTransaction psbt = Make();
        // Starts at a value no count can have, which shows that the call really writes the result.
        int n_signed = -1;
        EXPECT_EQ(spkm->FillPSBT(psbt, SIGHASH_ALL, false, bip32derivs, &n_signed), TransactionError::OK);
        EXPECT_EQ(n_signed, 3); // every input with a UTXO, the foreign one too
        for (const PSBTInput& input : psbt.inputs) {
            EXPECT_TRUE(input.partial_sigs.empty());
            EXPECT_FALSE(PSBTInputSigned(input));
        }
        // Derivation paths are added on request only. They show which wallet and chain a key
        // belongs to, so a caller can leave them out.
        EXPECT_EQ(psbt.inputs[0].hd_keypaths.size(), bip32derivs ? 1u : 0u);
        EXPECT_EQ(psbt.inputs[1].hd_keypaths.size(), bip32derivs ? 1u : 0u);
        EXPECT_TRUE(psbt.inputs[2].hd_keypaths.empty());
        // Our change output is recognisable, the foreign output untouched.
        EXPECT_EQ(psbt.outputs[0].hd_keypaths.size(), bip32derivs ? 1u : 0u);
        if (bip32derivs) {
            const KeyOriginInfo& origin = psbt.outputs[0].hd_keypaths.begin()->second;
            // Index 2 of the receiving chain, the third address handed out in SetUp.
            EXPECT_EQ(origin.path, (std::vector<uint32_t>{84 | H, 1 | H, 0 | H, 0, 2}));
        }
        EXPECT_TRUE(psbt.outputs[1].hd_keypaths.empty());
    }
}

TEST_F(FillPsbtTest, SignOwnInputs)
{
    PartiallySignedTransaction psbt = Make();
    psbt.inputs[2].witness_utxo.SetNull(); // no UTXO: skipped, not counted
    int n_signed = -1;
    // Success means that nothing went wrong and not that every input is signed. A caller has to
    // look at the count or at the inputs.
    EXPECT_EQ(spkm->FillPSBT(psbt, SIGHASH_ALL, true, false, &n_signed), TransactionError::OK);
    EXPECT_EQ(n_signed, 2);
    EXPECT_TRUE(PSBTInputSigned(psbt.inputs[0]));
    EXPECT_TRUE(PSBTInputSigned(psbt.inputs[1]));
    EXPECT_FALSE(PSBTInputSigned(psbt.inputs[2]));
    // The final witnesses satisfy the interpreter.
    CMutableTransaction tx = *psbt.tx;
    // These outputs are native witness programs, so the whole proof is in the witness and
    // scriptSig stays empty.
    for (unsigned int i = 0; i < 2; ++i) tx.vin[i].scriptWitness = psbt.inputs[i].final_script_witness;
    EXPECT_TRUE(Verifies(tx, 0, outputs[0]));
    EXPECT_TRUE(Verifies(tx, 1, outputs[1]));

    // Locked and encrypted: nothing is signed.
    const CKeyingMaterial master_key = MasterKey(0x60);
    {
        WalletBatch batch(storage->GetDatabase());
        ASSERT_TRUE(spkm->Encrypt(master_key, &batch));
    }
    storage->SetEncrypted(master_key);
    storage->Lock();
    PartiallySignedTransaction locked = Make();
    // A locked wallet is no error for FillPSBT either; the call succeeds with a count of 0. When
    // signing is requested, inputs that could not be signed are not counted.
    EXPECT_EQ(spkm->FillPSBT(locked, SIGHASH_ALL, true, false, &n_signed), TransactionError::OK);
    EXPECT_EQ(n_signed, 0);
    EXPECT_FALSE(PSBTInputSigned(locked.inputs[0]));
}

TEST_F(FillPsbtTest, SighashMismatchAndMissingInputs)
{
    PartiallySignedTransaction psbt = Make();
    // Inputs are handled in order, so input 0 is already signed when the differing type of input 1
    // stops the call. After an error the PSBT can therefore be partly changed.
    psbt.inputs[1].sighash_type = SIGHASH_SINGLE;
    EXPECT_EQ(spkm->FillPSBT(psbt, SIGHASH_ALL, true, false, nullptr), TransactionError::SIGHASH_MISMATCH);
    EXPECT_TRUE(PSBTInputSigned(psbt.inputs[0])); // handled before the mismatch
    // The same PSBT with the same mismatch passes when nothing is to be signed. The null pointer
    // shows that the count is optional.
    EXPECT_EQ(spkm->FillPSBT(psbt, SIGHASH_ALL, false, false, nullptr), TransactionError::OK);

    PartiallySignedTransaction missing = Make();
    CMutableTransaction prev;
    prev.vout.emplace_back(1, CScript() << OP_TRUE);
    // Cleared so that the previous transaction set on the next line is the sole source for the
    // spent output.
    missing.inputs[0].witness_utxo.SetNull();
    missing.inputs[0].non_witness_utxo = MakeTransactionRef(prev);
    // The previous transaction has a single output, number 0. Pointing at number 1 asks for an
    // output that does not exist, which must be reported instead of read past the end.
    missing.tx->vin[0].prevout = COutPoint(prev.GetHash(), 1);
    EXPECT_EQ(spkm->FillPSBT(missing, SIGHASH_ALL, true, false, nullptr), TransactionError::MISSING_INPUTS);
}

TEST_F(FillPsbtTest, ForeignScriptSignedThroughDerivationPath)
{
    // A pay-to-public-key output of our first key: not a script this manager
    // derives, but the input names the key by its derivation path.
    const CExtKey key = DeriveExt(master, {84 | H, 1 | H, 0 | H, 0, 0});
    const CPubKey pubkey = key.key.GetPubKey();
    CMutableTransaction prev;
    prev.vout.emplace_back(40000, GetScriptForRawPubKey(pubkey));
    CMutableTransaction tx;
    tx.vin.emplace_back(COutPoint(prev.GetHash(), 0));
    tx.vout.emplace_back(1000, CScript() << OP_TRUE);
    PartiallySignedTransaction psbt(tx);
    // A pay-to-public-key output is no witness output, so the whole previous transaction goes in;
    // its hash ties the amount and the script to the outpoint being spent.
    psbt.inputs[0].non_witness_utxo = MakeTransactionRef(prev);
    KeyOriginInfo origin;
    const CKeyID master_id = master.key.GetPubKey().GetID();
    std::copy(master_id.begin(), master_id.begin() + 4, origin.fingerprint);
    origin.path = {84 | H, 1 | H, 0 | H, 0, 0};
    // The entry gives the public key together with its origin, in the form GetMetadata reports for
    // the manager's own addresses: the master's fingerprint and the full path.
    psbt.inputs[0].hd_keypaths.emplace(pubkey, origin);

    int n_signed = -1;
    EXPECT_EQ(spkm->FillPSBT(psbt, SIGHASH_ALL, true, false, &n_signed), TransactionError::OK);
    // Signed although IsMine would not recognise the script: the public key named in the input is
    // enough for the manager to find its private key.
    EXPECT_EQ(n_signed, 1);
    ASSERT_TRUE(PSBTInputSigned(psbt.inputs[0]));
    CMutableTransaction signed_tx = *psbt.tx;
    // The reverse of the witness case: the signature is in scriptSig and there is no witness to
    // copy.
    signed_tx.vin[0].scriptSig = psbt.inputs[0].final_script_sig;
    EXPECT_TRUE(Verifies(signed_tx, 0, prev.vout[0]));
}

} // namespace
