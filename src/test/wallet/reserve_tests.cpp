// Reserved destinations (reserve, keep, return, destruction), the wallet's
// change destinations built on them, and re-importing a descriptor that
// carries private keys; on a real wallet file of each back end, with legacy
// and descriptor key managers.
#include <chainparams.h>
#include <key.h>
#include <key_io.h>
#include <script/descriptor.h>
#include <test/wallet/wallet_fixture.h>
#include <util/system.h>
#include <wallet/reserve.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kKeypool = 3;

enum class Kind { LEGACY, DESCRIPTORS };

struct Param {
    DatabaseFormat format;
    Kind kind;
};

std::string ParamName(const ::testing::TestParamInfo<Param>& info)
{
    return std::string(info.param.format == DatabaseFormat::SQLITE ? "SQLite" : "BerkeleyDB") +
           (info.param.kind == Kind::LEGACY ? "Legacy" : "Descriptors");
}

// Destinations compare as their address text, which failures then show.
std::string Addr(const CTxDestination& dest) { return IsValidDestination(dest) ? EncodeDestination(dest) : "(none)"; }

class WalletFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SelectParams(CBaseChainParams::REGTEST);
        gArgs.ForceSetArg("-keypool", std::to_string(kKeypool));
        std::string tmpl = (fs::temp_directory_path() / "qrv_wallet_reserve_XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        m_dir = tmpl;
    }

    void TearDown() override
    {
        m_wallet.reset();
        boost::system::error_code ec;
        fs::remove_all(m_dir, ec);
        gArgs.ForceSetArg("-keypool", std::to_string(DEFAULT_KEYPOOL_SIZE));
    }

    // Opens the wallet file, new or existing; an existing one is loaded.
    void Open(DatabaseFormat format, bool existing, const std::string& name = "w")
    {
        m_wallet.reset();
        DatabaseOptions options;
        options.require_format = format;
        options.require_existing = existing;
        DatabaseStatus status;
        bilingual_str error;
        auto db = MakeDatabase(m_dir / name, options, status, error);
        ASSERT_TRUE(db) << error.original;
        m_wallet = std::make_unique<CWallet>(nullptr, name, std::move(db));
        if (existing) {
            bool first_run = false;
            ASSERT_EQ(m_wallet->LoadWallet(first_run), DBErrors::LOAD_OK);
        }
    }

    void SetUpKeys(Kind kind)
    {
        LOCK(m_wallet->cs_wallet);
        m_wallet->SetMinVersion(FEATURE_LATEST);
        if (kind == Kind::DESCRIPTORS) {
            ASSERT_TRUE(m_wallet->AddWalletFlags(WALLET_FLAG_DESCRIPTORS));
            m_wallet->SetupDescriptorScriptPubKeyMans();
        } else {
            m_wallet->SetupLegacyScriptPubKeyMan();
            LegacyScriptPubKeyMan* spk_man = m_wallet->GetLegacyScriptPubKeyMan();
            ASSERT_NE(spk_man, nullptr);
            ASSERT_TRUE(spk_man->SetupGeneration());
            spk_man->LoadZODEKeychain();
        }
    }

    size_t CountRecords(const std::string& type)
    {
        return wallet_test::CountRecords(m_wallet->GetDatabase(), type);
    }

    fs::path m_dir;
    std::unique_ptr<CWallet> m_wallet;
};

// ---------------------------------------------------------------------------
// Reserved destinations

class ReserveTest : public WalletFile, public ::testing::WithParamInterface<Param>
{
protected:
    void SetUp() override
    {
        WalletFile::SetUp();
        Open(GetParam().format, /*existing=*/false);
        SetUpKeys(GetParam().kind);
    }

    bool Legacy() const { return GetParam().kind == Kind::LEGACY; }

    // What the next reservation of `type` would hand out; returned at once.
    std::string Next(OutputType type, bool internal)
    {
        ReserveDestination reserve(m_wallet.get(), type);
        CTxDestination dest;
        LOCK(m_wallet->cs_wallet);
        EXPECT_TRUE(reserve.GetReservedDestination(dest, internal));
        return Addr(dest);
    }

    // How many keys have left the pools for good: key-pool records gone on
    // a legacy wallet, the descriptor's hand-out position otherwise.
    int64_t Used(OutputType type, bool internal)
    {
        LOCK(m_wallet->cs_wallet);
        if (Legacy()) return -static_cast<int64_t>(CountRecords("pool"));
        auto* spk_man = dynamic_cast<DescriptorScriptPubKeyMan*>(m_wallet->GetScriptPubKeyMan(type, internal));
        EXPECT_NE(spk_man, nullptr);
        return spk_man->GetWalletDescriptor().next_index;
    }
};

struct Slot {
    OutputType type;
    bool internal;
};

const Slot SLOTS[] = {
    {OutputType::BECH32, false},
    {OutputType::BECH32, true},
    {OutputType::LEGACY, true},
    {OutputType::ZODE, false},
};

TEST_P(ReserveTest, ReturnedKeyIsHandedOutAgainKeptKeyIsNot)
{
    for (const Slot& slot : SLOTS) {
        SCOPED_TRACE(testing::Message() << "type " << static_cast<int>(slot.type) << " internal " << slot.internal);
        const int64_t used_before = Used(slot.type, slot.internal);
        std::string first;
        {
            // Destruction returns: the same address comes out next.
            ReserveDestination reserve(m_wallet.get(), slot.type);
            CTxDestination dest;
            LOCK(m_wallet->cs_wallet);
            ASSERT_TRUE(reserve.GetReservedDestination(dest, slot.internal));
            first = Addr(dest);
            EXPECT_EQ(m_wallet->IsMine(dest), ISMINE_SPENDABLE) << first;
        }
        EXPECT_EQ(Next(slot.type, slot.internal), first);

        // An explicit return, then the same again; a return with nothing
        // reserved is harmless.
        {
            ReserveDestination reserve(m_wallet.get(), slot.type);
            CTxDestination dest;
            LOCK(m_wallet->cs_wallet);
            ASSERT_TRUE(reserve.GetReservedDestination(dest, slot.internal));
            EXPECT_EQ(Addr(dest), first);
            reserve.ReturnDestination();
            reserve.ReturnDestination();
            reserve.KeepDestination();
        }
        EXPECT_EQ(Used(slot.type, slot.internal), used_before);

        // Reserved twice, kept once: one key used, the same address both
        // times; destroying the object afterwards returns nothing.
        {
            ReserveDestination reserve(m_wallet.get(), slot.type);
            CTxDestination dest, again;
            LOCK(m_wallet->cs_wallet);
            ASSERT_TRUE(reserve.GetReservedDestination(dest, slot.internal));
            ASSERT_TRUE(reserve.GetReservedDestination(again, slot.internal));
            EXPECT_EQ(Addr(dest), first);
            EXPECT_EQ(Addr(again), first);
            reserve.KeepDestination();
        }
        EXPECT_EQ(Used(slot.type, slot.internal), used_before + 1);
        const std::string second = Next(slot.type, slot.internal);
        EXPECT_NE(second, first);
        EXPECT_EQ(Next(slot.type, slot.internal), second);
    }
}

// An extension-block key goes back to its own pool whichever part of the
// pool the request named: asked as change, it is the next extension-block
// address again, and the change pool is undisturbed. (A legacy wallet serves
// both requests from one extension-block pool; a descriptor wallet has a
// manager for each.)
TEST_P(ReserveTest, ExtensionBlockKeyReturnsToItsOwnPool)
{
    const std::string change = Next(OutputType::BECH32, true);
    std::string zode;
    {
        ReserveDestination reserve(m_wallet.get(), OutputType::ZODE);
        CTxDestination dest;
        LOCK(m_wallet->cs_wallet);
        ASSERT_TRUE(reserve.GetReservedDestination(dest, /*internal=*/true));
        zode = Addr(dest);
    }
    EXPECT_EQ(Next(OutputType::ZODE, true), zode);
    EXPECT_EQ(Next(OutputType::BECH32, true), change);
}

// The change lookup keeps what it reserves: every call a new address of the
// wallet, one key used each time.
TEST_P(ReserveTest, ChangeDestinationsAreKept)
{
    const int64_t used_before = Used(OutputType::BECH32, true);
    const std::string next = Next(OutputType::BECH32, true);
    std::string error = "stale";
    CTxDestination a, b;
    ASSERT_TRUE(m_wallet->GetNewChangeDestination(OutputType::BECH32, a, error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(Addr(a), next);
    EXPECT_EQ(Used(OutputType::BECH32, true), used_before + 1);
    ASSERT_TRUE(m_wallet->GetNewChangeDestination(OutputType::BECH32, b, error)) << error;
    EXPECT_NE(Addr(b), Addr(a));
    const std::string after = Next(OutputType::BECH32, true);
    EXPECT_NE(after, Addr(a));
    EXPECT_NE(after, Addr(b));
    LOCK(m_wallet->cs_wallet);
    EXPECT_EQ(m_wallet->IsMine(a), ISMINE_SPENDABLE);
    EXPECT_TRUE(m_wallet->m_address_book.empty()) << "change gets no address-book entry";
}

INSTANTIATE_TEST_SUITE_P(Wallets, ReserveTest,
                         ::testing::Values(Param{DatabaseFormat::BERKELEY, Kind::LEGACY},
                                           Param{DatabaseFormat::SQLITE, Kind::LEGACY},
                                           Param{DatabaseFormat::BERKELEY, Kind::DESCRIPTORS},
                                           Param{DatabaseFormat::SQLITE, Kind::DESCRIPTORS}),
                         ParamName);

// Reservations that cannot be made: no manager for the type, or a manager
// without keys to hand out. Nothing stays reserved, and the change lookup
// reports the key pool.
class ReserveFailureTest : public WalletFile, public ::testing::WithParamInterface<DatabaseFormat>
{
};

TEST_P(ReserveFailureTest, NothingToReserve)
{
    struct Case {
        const char* name;
        uint64_t flags;
        bool legacy_manager;
    };
    const Case cases[] = {
        {"no key manager", WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_BLANK_WALLET, false},
        {"watch-only legacy", WALLET_FLAG_DISABLE_PRIVATE_KEYS, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(GetParam(), /*existing=*/false, c.name);
        ASSERT_TRUE(m_wallet->AddWalletFlags(c.flags));
        {
            LOCK(m_wallet->cs_wallet);
            m_wallet->SetMinVersion(FEATURE_LATEST);
        }
        if (c.legacy_manager) m_wallet->SetupLegacyScriptPubKeyMan();

        for (const OutputType type : {OutputType::BECH32, OutputType::ZODE}) {
            ReserveDestination reserve(m_wallet.get(), type);
            CTxDestination dest;
            LOCK(m_wallet->cs_wallet);
            EXPECT_FALSE(reserve.GetReservedDestination(dest, /*internal=*/false));
            EXPECT_FALSE(reserve.GetReservedDestination(dest, /*internal=*/true));
            EXPECT_FALSE(IsValidDestination(dest));
            reserve.KeepDestination(); // nothing reserved: nothing happens
        }

        std::string error;
        CTxDestination dest;
        EXPECT_FALSE(m_wallet->GetNewChangeDestination(OutputType::BECH32, dest, error));
        EXPECT_EQ(error, "Error: Keypool ran out, please call keypoolrefill first");
    }
}

// ---------------------------------------------------------------------------
// Re-importing a descriptor with private keys

struct Import {
    WalletDescriptor descriptor;
    FlatSigningProvider keys;
};

Import ParseImport(const std::string& text, int32_t range_end)
{
    Import import;
    std::string error;
    std::shared_ptr<Descriptor> desc = Parse(text, import.keys, error, /*require_checksum=*/false);
    if (!desc) throw std::runtime_error("cannot parse " + text + ": " + error);
    import.descriptor = WalletDescriptor(desc, 0, 0, range_end, 0);
    return import;
}

std::string FreshXprvText()
{
    CKey seed;
    seed.MakeNewKey(true);
    CExtKey master;
    master.SetSeed(seed.begin(), seed.size());
    return EncodeExtKey(master);
}

class ReimportTest : public WalletFile, public ::testing::WithParamInterface<DatabaseFormat>
{
protected:
    void SetUp() override
    {
        WalletFile::SetUp();
        Open(GetParam(), /*existing=*/false);
        ASSERT_TRUE(m_wallet->AddWalletFlags(WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_BLANK_WALLET));
        LOCK(m_wallet->cs_wallet);
        m_wallet->SetMinVersion(FEATURE_LATEST);
    }

    ScriptPubKeyMan* Add(Import import)
    {
        return m_wallet->AddWalletDescriptor(import.descriptor, import.keys, "", /*internal=*/false);
    }

    // The derived scripts of the manager `id`, each spendable by the wallet.
    std::vector<DestinationAddr> CheckSpendable(const uint256& id)
    {
        LOCK(m_wallet->cs_wallet);
        auto* spk_man = dynamic_cast<DescriptorScriptPubKeyMan*>(m_wallet->GetScriptPubKeyMan(id));
        EXPECT_NE(spk_man, nullptr);
        if (!spk_man) return {};
        EXPECT_TRUE(spk_man->HavePrivateKeys());
        const std::vector<DestinationAddr> scripts = spk_man->GetScriptPubKeys();
        EXPECT_FALSE(scripts.empty());
        for (const DestinationAddr& script : scripts) {
            EXPECT_EQ(m_wallet->IsMine(script), ISMINE_SPENDABLE);
        }
        return scripts;
    }
};

// The same descriptor with the same private keys, imported again in the
// clear and on an encrypted wallet: the manager stays under its id with its
// keys, and the wallet reloads with it.
TEST_P(ReimportTest, ReimportWithPrivateKeysKeepsTheManager)
{
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "in the clear");
        if (encrypted) {
            ASSERT_TRUE(m_wallet->EncryptWallet(SecureString("pass")));
            ASSERT_TRUE(m_wallet->Unlock(SecureString("pass")));
        }
        const std::string text = "wpkh(" + FreshXprvText() + "/0/*)";
        ScriptPubKeyMan* first = Add(ParseImport(text, 5));
        ASSERT_NE(first, nullptr);
        const uint256 id = first->GetID();
        const std::vector<DestinationAddr> scripts = CheckSpendable(id);
        const size_t key_records = CountRecords(encrypted ? "walletdescriptorckey" : "walletdescriptorkey");

        ScriptPubKeyMan* again = nullptr;
        ASSERT_NO_THROW(again = Add(ParseImport(text, 5)));
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->GetID(), id);
        EXPECT_EQ(CheckSpendable(id), scripts);
        EXPECT_EQ(CountRecords(encrypted ? "walletdescriptorckey" : "walletdescriptorkey"), key_records);
        EXPECT_EQ(CountRecords("walletdescriptorkey"), encrypted ? 0u : key_records) << "no key in the clear";

        Open(GetParam(), /*existing=*/true);
        if (encrypted) {
            ASSERT_TRUE(m_wallet->Unlock(SecureString("pass")));
        }
        EXPECT_EQ(CheckSpendable(id), scripts);
    }
}

// A stored key record that differs from the key being imported is not the
// same record: the import still fails.
TEST_P(ReimportTest, DifferentStoredKeyIsStillAnError)
{
    const std::string text = "wpkh(" + FreshXprvText() + "/0/*)";
    Import import = ParseImport(text, 5);
    ScriptPubKeyMan* first = Add(import);
    ASSERT_NE(first, nullptr);
    const uint256 id = first->GetID();
    ASSERT_EQ(import.keys.keys.size(), 1u);
    const CPubKey pubkey = import.keys.keys.begin()->second.GetPubKey();

    CKey other;
    other.MakeNewKey(true);
    {
        WalletBatch batch(m_wallet->GetDatabase());
        ASSERT_TRUE(batch.GetBatch().Write(std::make_pair(DBKeys::WALLETDESCRIPTORKEY, std::make_pair(id, pubkey)),
                                           std::make_pair(other.GetPrivKey(), uint256::ONE), /*fOverwrite=*/true));
    }
    try {
        Add(ParseImport(text, 5));
        ADD_FAILURE() << "a different stored key was taken for the same";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "AddDescriptorKey: writing descriptor private key failed");
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, ReserveFailureTest, wallet_test::AllFormats(), wallet_test::FormatName);
INSTANTIATE_TEST_SUITE_P(Formats, ReimportTest, wallet_test::AllFormats(), wallet_test::FormatName);

} // namespace
