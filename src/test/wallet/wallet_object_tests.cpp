// The wallet object and the registry of loaded wallets (adding, finding,
// removing, unloading while another thread still holds the wallet, load
// callbacks, the settings file's "wallet" list), and the routing of key
// managers (legacy and descriptor wallets, active managers, the refusal of
// an unknown active-manager id), on the wallet fixture.

#include <test/wallet/wallet_fixture.h>

#include <key.h>
#include <key_io.h>
#include <script/descriptor.h>
#include <streams.h>
#include <test/log_capture.h>
#include <test/util/dummy_wallet_db.h>
#include <test/util/timeout.h>
#include <util/system.h>
#include <version.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/walletdb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace wallet_test {
namespace {

using namespace std::chrono_literals;

// Every wait in these tests ends (scaled by the timeout factor); a hang
// becomes a failure.
const auto kWait = test::Scaled(30s);

// Counts lines, not occurrences: a line holding the needle twice still counts once. Callers use it
// where presence is not enough, to show that a message came an exact number of times or, with 0,
// not at all.
size_t CountLines(const LogCapture& log, const std::string& needle)
{
    const std::vector<std::string> lines = log.Lines();
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(needle) != std::string::npos; });
}

// A wallet of the given flags on a fresh file in the fixture's directory,
// without any key manager.
std::unique_ptr<CWallet> BareWallet(WalletFixture& fixture, const std::string& name, uint64_t flags)
{
    DatabaseOptions options;
    options.require_create = true;
    options.require_format = fixture.Format();
    DatabaseStatus status;
    bilingual_str error;
    auto database = MakeDatabase(fixture.WalletDir() / name, options, status, error);
    // A missing database becomes an exception carrying the opener's text, so the calling test
    // fails here with a reason instead of passing a null pointer into the wallet.
    if (!database) throw std::runtime_error(error.original);
    auto wallet = std::make_unique<CWallet>(&fixture.Chain(), name, std::move(database));
    // The member is set directly, which writes no "flags" record. Tests that count such records
    // rely on this, and tests of descriptor wallets rely on the flag being there before they set
    // up managers.
    wallet->m_wallet_flags = flags;
    return wallet;
}

// ---------------------------------------------------------------------------
// The wallet object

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
    // Read before mining, so that the later check compares with a height from before the new
    // block.
    const int height = fixture().Node().Height();
    const CScript script = GetScriptForDestination(fixture().NewDestination());
    const auto block = fixture().MineTo(script);
    EXPECT_EQ(fixture().Node().Height(), height + 1);
    EXPECT_EQ(block->vtx[0]->vout[0].scriptPubKey, script);
    LOCK(wallet().cs_wallet);
    EXPECT_EQ(wallet().GetLegacyScriptPubKeyMan()->IsMine(DestinationAddr(script)), ISMINE_SPENDABLE);
}

TEST_P(WalletTest, StorageAnswersForKeyManagers)
{
    // Versions: the base encryption version is implied, never written;
    // anything above it is.
    auto owned = BareWallet(fixture(), "bare", 0);
    CWallet& bare = *owned;
    // Locals are destroyed in reverse order, so a lock declared after the owning pointer is
    // released before the wallet that contains the mutex goes away. The other tests that lock a
    // bare wallet depend on the same order of declaration.
    LOCK(bare.cs_wallet);
    EXPECT_FALSE(bare.CanSupportFeature(FEATURE_WALLETCRYPT));
    // This step raises the version in memory: the feature becomes supported while the count of
    // "minversion" records stays 0. The next step, to FEATURE_HD, is the one that brings the count
    // to 1.
    bare.SetMinVersion(FEATURE_WALLETCRYPT);
    EXPECT_TRUE(bare.CanSupportFeature(FEATURE_WALLETCRYPT));
    EXPECT_EQ(CountRecords(bare.GetDatabase(), "minversion"), 0u);
    bare.SetMinVersion(FEATURE_HD);
    EXPECT_EQ(bare.nWalletVersion, FEATURE_HD);
    EXPECT_EQ(CountRecords(bare.GetDatabase(), "minversion"), 1u);
    bare.SetMinVersion(FEATURE_BASE); // never lowers
    EXPECT_EQ(bare.nWalletVersion, FEATURE_HD);

    // Flags: any of the given bits.
    EXPECT_FALSE(bare.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS | WALLET_FLAG_BLANK_WALLET));
    // The stored flags and the query below share just the blank bit. The true answer therefore
    // shows that one matching bit is enough and that the missing private-keys bit does not spoil
    // it.
    bare.m_wallet_flags = WALLET_FLAG_BLANK_WALLET | WALLET_FLAG_AVOID_REUSE;
    EXPECT_TRUE(bare.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS | WALLET_FLAG_BLANK_WALLET));
    {
        // The batch lives in a block of its own, so it is destroyed before the records are counted
        // below.
        WalletBatch batch(bare.GetDatabase());
        bare.UnsetBlankWalletFlag(batch);
    }
    // Clearing the blank bit must leave its neighbour alone: of the two bits set above,
    // AVOID_REUSE remains. Since the direct assignment wrote nothing, the single "flags" record
    // counted next comes from the unset call.
    EXPECT_EQ(bare.m_wallet_flags.load(), uint64_t{WALLET_FLAG_AVOID_REUSE});
    EXPECT_EQ(CountRecords(bare.GetDatabase(), "flags"), 1u);

    // Encryption state: unencrypted is never locked; encrypted is locked
    // until the master key is in memory.
    EXPECT_FALSE(bare.HasEncryptionKeys());
    EXPECT_FALSE(bare.IsLocked());
    // A default-constructed master key will do, because the wallet judges itself encrypted by
    // having an entry here, not by what the entry contains.
    bare.mapMasterKeys[1] = CMasterKey();
    EXPECT_TRUE(bare.HasEncryptionKeys());
    EXPECT_TRUE(bare.IsLocked());
    // Filling the key by hand stands in for unlocking with a passphrase. The pattern decrypts
    // nothing; the wallet counts as unlocked once the key is present.
    bare.vMasterKey.assign(32, 0x5a);
    EXPECT_FALSE(bare.IsLocked());
    // Addresses are compared, not contents, so that a returned copy of the key would fail.
    EXPECT_EQ(&bare.GetEncryptionKey(), &bare.vMasterKey);
}

// Pairs a wallet name with the bracketed prefix expected in its log lines. The empty name is the
// special case, shown as "[default wallet]"; a name that looks like a path is shown unshortened.
struct NameCase {
    std::string name;
    std::string display;
};

class DisplayNameTest : public ::testing::TestWithParam<NameCase>
{
};

TEST_P(DisplayNameTest, LogLinesStartWithTheDisplayName)
{
    const NameCase& c = GetParam();
    // No chain and a dummy database are enough, as the test touches nothing but the name and the
    // log.
    CWallet wallet(nullptr, c.name, CreateDummyWalletDatabase());
    EXPECT_EQ(wallet.GetDisplayName(), c.display);
    // Capture starts after the wallet is constructed, so the lines seen come from the call below.
    // For "w1" the expected text is "[w1] value 7 of x" and a line break.
    LogCapture log;
    wallet.WalletLogPrintf("value %d of %s\n", 7, "x");
    EXPECT_TRUE(log.Contains(c.display + " value 7 of x\n")) << ::testing::PrintToString(log.Lines());
}

INSTANTIATE_TEST_SUITE_P(Names, DisplayNameTest,
                         ::testing::Values(NameCase{"", "[default wallet]"}, NameCase{"w1", "[w1]"},
                                           NameCase{"sub/dir/w", "[sub/dir/w]"}));

// ---------------------------------------------------------------------------
// The registry

class RegistryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The list of loaded wallets is shared by the whole process, so a wallet left behind by an
        // earlier test would distort the counts here. A fatal failure in SetUp makes the test
        // framework skip the test body.
        ASSERT_TRUE(GetWallets().empty());
        m_fixture = std::make_unique<WalletFixture>();
    }
    void TearDown() override { m_fixture.reset(); }

    std::unique_ptr<WalletFixture> m_fixture;
};

TEST_F(RegistryTest, AddFindAndRemove)
{
    const std::shared_ptr<CWallet> wallet = m_fixture->SharedWallet();
    // Counts the wallet's own signal. It is raised once by the successful AddWallet, and must stay
    // at 1 when the second attempt is refused.
    int can_get_addresses = 0;
    auto counter = wallet->NotifyCanGetAddressesChanged.connect([&] { ++can_get_addresses; });

    EXPECT_TRUE(AddWallet(wallet));
    EXPECT_EQ(can_get_addresses, 1);
    EXPECT_FALSE(AddWallet(wallet)) << "the same object twice";
    EXPECT_EQ(can_get_addresses, 1);
    ASSERT_EQ(GetWallets().size(), 1u);
    EXPECT_EQ(GetWallets()[0], wallet);

    EXPECT_EQ(GetWallet("fixture"), wallet);
    EXPECT_EQ(GetWallet("Fixture"), nullptr) << "names compare exactly";
    // The empty name is looked up like other names and is no shorthand for the sole loaded wallet;
    // here no wallet bears it.
    EXPECT_EQ(GetWallet(""), nullptr);

    // Adding connected the key manager's signals to the wallet's.
    std::vector<bool> watch_only;
    auto watcher = wallet->NotifyWatchonlyChanged.connect([&](bool have) { watch_only.push_back(have); });
    // The signals are raised on the key manager but observed on the wallet, so the count goes from
    // 1 to 2 only through forwarding. Had the refused second AddWallet connected them again, it
    // would reach 3 and watch_only would hold two entries.
    wallet->GetLegacyScriptPubKeyMan()->NotifyCanGetAddressesChanged();
    wallet->GetLegacyScriptPubKeyMan()->NotifyWatchonlyChanged(true);
    EXPECT_EQ(can_get_addresses, 2);
    EXPECT_EQ(watch_only, std::vector<bool>{true});
    // The slot writes to a local vector while the fixture keeps the wallet alive beyond this test,
    // so the connection must end before the vector does. The same holds for the counter at the
    // end.
    watcher.disconnect();

    ASSERT_NE(wallet->m_chain_notifications_handler, nullptr);
    EXPECT_TRUE(RemoveWallet(wallet, std::nullopt));
    EXPECT_EQ(wallet->m_chain_notifications_handler, nullptr);
    EXPECT_TRUE(GetWallets().empty());
    EXPECT_EQ(GetWallet("fixture"), nullptr);
    EXPECT_FALSE(RemoveWallet(wallet, std::nullopt)) << "removed once only";
    counter.disconnect();
}

TEST_F(RegistryTest, RemovingAnUnlistedWalletStillDropsItsChainRegistration)
{
    const std::shared_ptr<CWallet> wallet = m_fixture->SharedWallet();
    ASSERT_NE(wallet->m_chain_notifications_handler, nullptr);
    // False means that the wallet was not in the list, not that nothing was done: the chain
    // registration present above is gone afterwards.
    EXPECT_FALSE(RemoveWallet(wallet, std::nullopt));
    EXPECT_EQ(wallet->m_chain_notifications_handler, nullptr);
}

TEST(RegistryDefaultWalletTest, EmptyNameFindsTheDefaultWallet)
{
    WalletFixture::Options options;
    // The name has to be set before the fixture is constructed from these options, which is why
    // this test does not use RegistryTest and its ready-made fixture.
    options.name = "";
    WalletFixture fixture(options);
    ASSERT_TRUE(AddWallet(fixture.SharedWallet()));
    EXPECT_EQ(GetWallet(""), fixture.SharedWallet());
    EXPECT_EQ(GetWallet("fixture"), nullptr);
    // Taken off the list before the fixture goes, so that the next registry test finds the shared
    // list empty.
    EXPECT_TRUE(RemoveWallet(fixture.SharedWallet(), std::nullopt));
}

// A view holds the wallet on a thread of its own; UnloadWallet must wait
// until the view lets go, and the wallet is released on the view's thread.
TEST_F(RegistryTest, UnloadWaitsForTheLastHolderAndReleasesOnItsThread)
{
    LogCapture log;
    std::mutex release_mutex;
    std::thread::id release_thread;
    // The logger calls back on the thread that logs, so the id noted here is that of the thread
    // releasing the wallet. The mutex covers the id because it is written there and read by the
    // test thread.
    auto it = LogInstance().PushBackCallback([&](const std::string& line) {
        if (line == "[fixture] Releasing wallet\n") {
            std::lock_guard<std::mutex> lock(release_mutex);
            release_thread = std::this_thread::get_id();
        }
    });

    // The wallet is taken out of the fixture because a reference kept there would outlive the
    // view, and the unload would go on waiting for it.
    std::shared_ptr<CWallet> wallet = m_fixture->TakeWallet();
    ASSERT_TRUE(AddWallet(wallet));
    // The list holds a reference of its own. It must be dropped before unloading, or the view
    // would not be the last holder.
    ASSERT_TRUE(RemoveWallet(wallet, std::nullopt));

    // The view: holds a reference until told to let go.
    std::promise<void> unload_raised, let_go;
    // From here the references are counted with care: this one moves into the view's thread and
    // the original moves into the unloading task, so the test thread keeps none.
    std::shared_ptr<CWallet> view_ref = wallet;
    boost::signals2::connection unload_connection =
        wallet->NotifyUnload.connect([&] { unload_raised.set_value(); });
    std::thread view([&, ref = std::move(view_ref)]() mutable {
        let_go.get_future().wait();
        // The listener leaves before the reference is dropped, because that drop may destroy the
        // wallet together with its signal.
        unload_connection.disconnect();
        ref.reset();
    });

    // The explicit launch policy gives UnloadWallet a thread of its own. A deferred task would not
    // run during wait_for, and the waiting could not be observed.
    auto unloaded = std::async(std::launch::async, [w = std::move(wallet)]() mutable { UnloadWallet(std::move(w)); });

    // Outcomes are stored first and checked only after the view is joined and the log callback
    // removed. A fatal assertion before that would leave the function with a joinable thread,
    // which ends the program, and with a callback that refers to dead locals.
    const bool raised = unload_raised.get_future().wait_for(kWait) == std::future_status::ready;
    // Here a timeout is the wanted result. The signal has already been awaited, so the 200 ms fall
    // after UnloadWallet has started; a slow machine cannot turn a proper wait into a failure.
    const bool waited = unloaded.wait_for(200ms) == std::future_status::timeout;
    // Read before the join, since a joined thread reports the default id, which matches no running
    // thread.
    const std::thread::id view_id = view.get_id();
    let_go.set_value();
    view.join();
    const bool finished = unloaded.wait_for(kWait) == std::future_status::ready;
    // The callback captures the mutex and the id by reference, so it has to go before they leave
    // scope.
    LogInstance().DeleteCallback(it);

    EXPECT_TRUE(raised) << "NotifyUnload was not raised";
    EXPECT_TRUE(waited) << "UnloadWallet returned while a view still held the wallet";
    ASSERT_TRUE(finished) << "UnloadWallet did not return after the last holder let go";
    std::lock_guard<std::mutex> lock(release_mutex);
    EXPECT_EQ(release_thread, view_id) << "the release ran on another thread than the last holder's";
}

// A wallet released without UnloadWallet (as after a failed load) is
// flushed and destroyed all the same, and leaves no trace in the unloading
// bookkeeping: a later unload of a wallet of the same name completes.
TEST_F(RegistryTest, ReleaseWithoutUnloadLeavesNoWaiterBehind)
{
    std::shared_ptr<CWallet> wallet = m_fixture->TakeWallet();
    wallet->m_chain_notifications_handler.reset();
    // The handler reset stops further notifications, and this drains those already queued, so that
    // nothing still uses the wallet when the reset below destroys it. The order matters: draining
    // first would let new ones arrive afterwards.
    m_fixture->SyncWithValidationQueue();
    {
        LogCapture log;
        wallet.reset();
        EXPECT_TRUE(log.Contains("[fixture] Releasing wallet\n"));
    }

    // Ownership passes from the unique_ptr to a shared_ptr whose deleter is ReleaseWallet.
    // UnloadWallet learns from that deleter that the wallet is gone; with the default deleter it
    // would have nothing to wake it.
    std::shared_ptr<CWallet> again(BareWallet(*m_fixture, "fixture", 0).release(), ReleaseWallet);
    auto unloaded = std::async(std::launch::async, [w = std::move(again)]() mutable { UnloadWallet(std::move(w)); });
    EXPECT_EQ(unloaded.wait_for(kWait), std::future_status::ready);
}

// A load callback that knows which one it is. (The facade it is called with
// is not built here, so the test reads the list rather than calling it.)
struct TaggedCallback {
    int tag;
    // Present so that the type can be stored as a LoadWalletFn; the tests tell callbacks apart by
    // tag and do not invoke them.
    void operator()(std::unique_ptr<interfaces::Wallet>&&) const {}
};

std::vector<int> CallbackTags()
{
    LOCK(cs_wallets);
    std::vector<int> tags;
    for (const LoadWalletFn& fn : g_load_wallet_fns) {
        // target gives null when the stored callable has another type. Such a callback is reported
        // as -1 rather than skipped, so a foreign entry makes the comparison of lists fail instead
        // of passing unnoticed.
        const TaggedCallback* callback = fn.target<TaggedCallback>();
        tags.push_back(callback ? callback->tag : -1);
    }
    return tags;
}

TEST_F(RegistryTest, LoadCallbacksAreKeptInOrderUntilTheirHandlersGo)
{
    ASSERT_TRUE(CallbackTags().empty());
    // The returned handler stands for the registration and must be kept: discarding it would take
    // the callback off the list at once.
    auto first = HandleLoadWallet(TaggedCallback{1});
    auto second = HandleLoadWallet(TaggedCallback{2});
    auto third = HandleLoadWallet(TaggedCallback{3});
    EXPECT_EQ(CallbackTags(), (std::vector<int>{1, 2, 3}));

    second.reset(); // destruction removes exactly that callback
    EXPECT_EQ(CallbackTags(), (std::vector<int>{1, 3}));

    first->disconnect();
    first->disconnect(); // twice does nothing more
    EXPECT_EQ(CallbackTags(), (std::vector<int>{3}));
    // This handler was already disconnected, so its destruction has nothing left to remove. Tag 3
    // goes with its own handler on the next line.
    first.reset();
    third.reset();
    EXPECT_TRUE(CallbackTags().empty());
}

// ---------------------------------------------------------------------------
// The "wallet" list of the settings file

class WalletSettingTest : public RegistryTest
{
protected:
    void SetUp() override
    {
        // The base comes first because chain() reaches through the fixture it creates. The data
        // directory must then exist before the setting is cleared, as clearing writes the settings
        // file.
        RegistryTest::SetUp();
        fs::create_directories(GetDataDir(true));
        ASSERT_TRUE(chain().updateRwSetting("wallet", {}));
    }
    void TearDown() override
    {
        // The order is the reverse of set-up: the blocking directory goes first so that the
        // clearing write can succeed, and the fixture goes last because chain() needs it.
        AllowWrites();
        chain().updateRwSetting("wallet", {});
        RegistryTest::TearDown();
    }

    interfaces::Chain& chain() { return m_fixture->Chain(); }
    util::SettingsValue Setting() { return chain().getRwSetting("wallet"); }
    void SetSetting(const util::SettingsValue& value) { ASSERT_TRUE(chain().updateRwSetting("wallet", value)); }

    // A directory in the place of the temporary file makes every write of
    // the settings file fail, so "no write was tried" shows as success.
    fs::path TempPath()
    {
        fs::path path;
        EXPECT_TRUE(gArgs.GetSettingsPath(&path, /*temp=*/true));
        return path;
    }
    void FailWrites() { fs::create_directories(TempPath()); }
    // Removing a path that does not exist does nothing, so this can be called whether or not
    // FailWrites came before.
    void AllowWrites() { fs::remove_all(TempPath()); }

    static util::SettingsValue List(const std::vector<std::string>& names)
    {
        // An explicit array, so that no names give an empty list and not a null value. Tests
        // compare the written JSON text, which also catches differences in order and in the type
        // of an entry.
        util::SettingsValue list(util::SettingsValue::VARR);
        for (const std::string& name : names) list.push_back(name);
        return list;
    }
};

TEST_F(WalletSettingTest, AddingListsANameOnce)
{
    EXPECT_TRUE(AddWalletSetting(chain(), "a"));
    EXPECT_TRUE(AddWalletSetting(chain(), "b"));
    EXPECT_TRUE(AddWalletSetting(chain(), "a"));
    EXPECT_EQ(Setting().write(), List({"a", "b"}).write());

    // Already listed: true without writing.
    FailWrites();
    // With writes blocked, the two results differ by whether a write is needed: "b" is listed and
    // succeeds, "c" is new and fails.
    EXPECT_TRUE(AddWalletSetting(chain(), "b"));
    EXPECT_FALSE(AddWalletSetting(chain(), "c"));
}

TEST_F(WalletSettingTest, RemovingKeepsOtherEntriesAndWritesOnlyOnChange)
{
    // Set directly, because AddWalletSetting would not list "a" twice. The duplicate shows that
    // removal takes out each entry of that name.
    util::SettingsValue mixed = List({"a", "b", "a"});
    mixed.push_back(5); // not a string: kept
    SetSetting(mixed);

    FailWrites();
    EXPECT_TRUE(RemoveWalletSetting(chain(), "absent")) << "nothing to remove, nothing written";
    EXPECT_FALSE(RemoveWalletSetting(chain(), "a")) << "a change that could not be written";
    AllowWrites();
    EXPECT_TRUE(RemoveWalletSetting(chain(), "a"));
    // From ["a","b","a",5] the expected result is ["b",5]: both matching strings gone, the rest in
    // its old order, the number untouched.
    util::SettingsValue expected = List({"b"});
    expected.push_back(5);
    EXPECT_EQ(Setting().write(), expected.write());
}

TEST_F(WalletSettingTest, ASettingThatIsNotAListIsReplacedOnAddingAndKeptOnRemoving)
{
    SetSetting(util::SettingsValue("fixture"));
    // The value equals the name but is a plain string, not an array, so there is no entry to
    // remove. The call reports success and the value stays.
    EXPECT_TRUE(RemoveWalletSetting(chain(), "fixture"));
    EXPECT_EQ(Setting().write(), util::SettingsValue("fixture").write());
    EXPECT_TRUE(AddWalletSetting(chain(), "fixture"));
    EXPECT_EQ(Setting().write(), List({"fixture"}).write());
}

TEST_F(WalletSettingTest, UpdateWarnsOnlyWhenAWriteFails)
{
    // One row of the table. The optional has three meanings: none leaves the list alone, true adds
    // the name "w", false removes it.
    struct Case {
        std::optional<bool> load_on_start;
        bool writes_fail;
        std::vector<std::string> before;
        std::vector<std::string> after;
        std::string warning;
    };
    // The first row blocks writes yet expects no warning, which shows that without a request no
    // write is tried. The last two rows fail in the same way but differ in direction, and so in
    // the warning: the wallet "may not be loaded" after a failed add, "may still be loaded" after
    // a failed removal.
    const std::vector<Case> cases{
        {std::nullopt, true, {"w"}, {"w"}, ""},
        {std::nullopt, false, {}, {}, ""},
        {true, false, {}, {"w"}, ""},
        {false, false, {"w", "v"}, {"v"}, ""},
        {true, true, {}, {}, "Wallet load on startup setting could not be updated, so wallet may not be loaded next node startup."},
        {false, true, {"w"}, {"w"}, "Wallet load on startup setting could not be updated, so wallet may still be loaded next node startup."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "load_on_start=" << (c.load_on_start ? (*c.load_on_start ? "true" : "false") : "none")
                                        << " writes_fail=" << c.writes_fail);
        // A failing row leaves the directory in place, so it is cleared before the next row stores
        // its starting list. That store also replaces whatever the failed change left in memory.
        AllowWrites();
        SetSetting(List(c.before));
        if (c.writes_fail) FailWrites();
        std::vector<bilingual_str> warnings;
        UpdateWalletSetting(chain(), "w", c.load_on_start, warnings);
        if (c.warning.empty()) {
            EXPECT_TRUE(warnings.empty());
        } else {
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_EQ(warnings[0].original, c.warning);
            EXPECT_EQ(warnings[0].translated, c.warning);
        }
        // A failed write leaves the change in memory only: the list as read
        // shows what was asked, the file does not.
        if (!c.writes_fail) {
            EXPECT_EQ(Setting().write(), List(c.after).write());
        }
    }
}

TEST_F(WalletSettingTest, RemoveWalletUpdatesTheListWhenAsked)
{
    const std::shared_ptr<CWallet> wallet = m_fixture->SharedWallet();
    SetSetting(List({"fixture", "other"}));

    ASSERT_TRUE(AddWallet(wallet));
    FailWrites();
    std::vector<bilingual_str> warnings;
    EXPECT_TRUE(RemoveWallet(wallet, std::nullopt, warnings)) << "no list change asked: nothing written";
    EXPECT_TRUE(warnings.empty());
    AllowWrites();

    // The first removal took the wallet off the registry though not off the settings list, so it
    // is added again before the removal that also asks for the list change.
    ASSERT_TRUE(AddWallet(wallet));
    EXPECT_TRUE(RemoveWallet(wallet, false, warnings));
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(Setting().write(), List({"other"}).write());
}

// ---------------------------------------------------------------------------
// Key-manager routing

TEST_P(WalletTest, LegacyWalletRoutesEverythingToItsOneManager)
{
    LOCK(wallet().cs_wallet);
    LegacyScriptPubKeyMan* legacy = wallet().GetLegacyScriptPubKeyMan();
    ASSERT_NE(legacy, nullptr);
    // Both directions are tried for each output type, since the legacy manager is entered under
    // every such pair rather than under one.
    for (const OutputType type : OUTPUT_TYPES) {
        for (const bool internal : {false, true}) {
            EXPECT_EQ(wallet().GetScriptPubKeyMan(type, internal), legacy)
                << FormatOutputType(type) << (internal ? " change" : " receiving");
        }
    }
    EXPECT_EQ(wallet().GetActiveScriptPubKeyMans(), std::set<ScriptPubKeyMan*>{legacy});
    EXPECT_EQ(wallet().GetAllScriptPubKeyMans(), std::set<ScriptPubKeyMan*>{legacy});
    EXPECT_EQ(wallet().GetScriptPubKeyMan(uint256::ONE), legacy) << "the legacy manager's id is one";
    // An unknown id gives null; the lookup by id does not fall back on the legacy manager.
    EXPECT_EQ(wallet().GetScriptPubKeyMan(uint256()), nullptr);
    EXPECT_TRUE(wallet().CanGetAddresses(false));
    EXPECT_TRUE(wallet().CanGetAddresses(true));

    // By script: the wallet's own, and a stranger's.
    const CScript mine = GetScriptForDestination(fixture().NewDestination(OutputType::LEGACY));
    EXPECT_EQ(wallet().GetScriptPubKeyMan(DestinationAddr(mine)), legacy);
    SignatureData sigdata;
    EXPECT_EQ(wallet().GetScriptPubKeyMans(DestinationAddr(mine), sigdata), std::set<ScriptPubKeyMan*>{legacy});
    // The stranger's script is the chain fixture's own, which the wallet holds no key for. The
    // set-returning lookup below must come out empty for it, and gets a fresh SignatureData so
    // that nothing from the earlier call carries over.
    EXPECT_EQ(wallet().GetScriptPubKeyMan(DestinationAddr(fixture().Node().Script())), nullptr);
    SignatureData none;
    EXPECT_TRUE(wallet().GetScriptPubKeyMans(DestinationAddr(fixture().Node().Script()), none).empty());

    // Set-up runs once: a second call changes nothing.
    wallet().SetupLegacyScriptPubKeyMan();
    // The same pointer and a count of 1 together rule out both a replaced manager and an
    // additional one.
    EXPECT_EQ(wallet().GetOrCreateLegacyScriptPubKeyMan(), legacy);
    EXPECT_EQ(wallet().m_spk_managers.size(), 1u);
}

TEST_P(WalletTest, WalletWithoutManagersCanGetNoAddresses)
{
    auto bare = BareWallet(fixture(), "empty", 0);
    LOCK(bare->cs_wallet);
    LogCapture log;
    EXPECT_FALSE(bare->CanGetAddresses(false));
    EXPECT_FALSE(bare->CanGetAddresses(true));
    // This must be checked before the calls below: asking for the active managers looks up each
    // type and logs the very messages that are counted as absent here.
    EXPECT_EQ(CountLines(log, "does not exist"), 0u) << "no lookup without managers";
    // With no manager to say otherwise, the answer is true; it does not mean that the wallet has
    // an HD seed.
    EXPECT_TRUE(bare->IsHDEnabled());
    EXPECT_TRUE(bare->GetActiveScriptPubKeyMans().empty());
    EXPECT_FALSE(bare->IsLegacy());
    EXPECT_EQ(bare->GetLegacyScriptPubKeyMan(), nullptr);
    EXPECT_TRUE(log.Contains("[empty] External scriptPubKey Manager for output type 3 does not exist\n"));
    EXPECT_TRUE(log.Contains("[empty] Internal scriptPubKey Manager for output type 0 does not exist\n"));
}

TEST_P(WalletTest, DescriptorWalletGetsEightActiveManagers)
{
    auto desc = BareWallet(fixture(), "desc", WALLET_FLAG_DESCRIPTORS);
    LogCapture log;
    {
        LOCK(desc->cs_wallet);
        desc->SetupLegacyScriptPubKeyMan(); // never for a descriptor wallet
        EXPECT_TRUE(desc->m_spk_managers.empty());
        desc->SetupDescriptorScriptPubKeyMans();
    }
    LOCK(desc->cs_wallet);
    // Eight is four output types times two directions, receiving and change. The active-manager
    // records split accordingly into four external and four internal.
    EXPECT_EQ(desc->m_spk_managers.size(), 8u);
    EXPECT_EQ(desc->GetActiveScriptPubKeyMans().size(), 8u);
    EXPECT_EQ(CountLines(log, "[desc] Setting spkMan to active: id = "), 8u);
    EXPECT_EQ(CountRecords(desc->GetDatabase(), "activeexternalspk"), 4u);
    EXPECT_EQ(CountRecords(desc->GetDatabase(), "activeinternalspk"), 4u);
    for (const OutputType type : OUTPUT_TYPES) {
        ScriptPubKeyMan* receiving = desc->GetScriptPubKeyMan(type, false);
        ScriptPubKeyMan* change = desc->GetScriptPubKeyMan(type, true);
        ASSERT_NE(receiving, nullptr);
        ASSERT_NE(change, nullptr);
        EXPECT_NE(receiving, change);
        EXPECT_EQ(desc->GetScriptPubKeyMan(receiving->GetID()), receiving);
        // The lookup returns the base type, while the descriptor is reached through the derived
        // class. The cast also proves that the manager is a descriptor one.
        auto* as_desc = dynamic_cast<DescriptorScriptPubKeyMan*>(receiving);
        ASSERT_NE(as_desc, nullptr);
        EXPECT_EQ(desc->GetDescriptorScriptPubKeyMan(as_desc->GetWalletDescriptor()), as_desc);
    }
    EXPECT_FALSE(desc->IsLegacy());
    EXPECT_EQ(desc->GetLegacyScriptPubKeyMan(), nullptr);
    EXPECT_TRUE(desc->IsHDEnabled());
    EXPECT_TRUE(desc->CanGetAddresses(false));
    EXPECT_TRUE(desc->CanGetAddresses(true));
}

TEST_P(WalletTest, LockedDescriptorWalletRefusesNewDescriptors)
{
    auto desc = BareWallet(fixture(), "locked", WALLET_FLAG_DESCRIPTORS);
    LOCK(desc->cs_wallet);
    desc->mapMasterKeys[1] = CMasterKey(); // encrypted, no key in memory
    // Written out instead of EXPECT_THROW so that the message can be compared. Without an
    // exception, FAIL ends the test here.
    try {
        desc->SetupDescriptorScriptPubKeyMans();
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "SetupDescriptorScriptPubKeyMans: Wallet is locked, cannot setup new descriptors");
    }
    EXPECT_TRUE(desc->GetActiveScriptPubKeyMans().empty());
}

// An active-manager record naming a manager the wallet does not have is
// refused without changing anything, so that the loader can call the file
// corrupt instead of ending on an escaped exception.
TEST_P(WalletTest, UnknownActiveManagerIdIsRefused)
{
    LOCK(wallet().cs_wallet);
    const auto external_before = wallet().m_external_spk_managers;
    int raised = 0;
    auto counter = wallet().NotifyCanGetAddressesChanged.connect([&] { ++raised; });
    // The wallet's one manager has the id one, so this value names none.
    const uint256 unknown = uint256S("42");

    // The two entry points refuse differently. Loading returns false, leaving the decision to the
    // loader; adding throws, and must do so before it writes a record.
    EXPECT_FALSE(wallet().LoadActiveScriptPubKeyMan(unknown, OutputType::BECH32, false));
    EXPECT_EQ(wallet().m_external_spk_managers, external_before);
    EXPECT_EQ(raised, 0);

    EXPECT_THROW(wallet().AddActiveScriptPubKeyMan(unknown, OutputType::BECH32, false), std::runtime_error);
    EXPECT_EQ(CountRecords(wallet().GetDatabase(), "activeexternalspk"), 0u) << "nothing written for an unknown id";

    // A known id: made active, written, announced.
    wallet().m_external_spk_managers.erase(OutputType::BECH32);
    wallet().AddActiveScriptPubKeyMan(uint256::ONE, OutputType::BECH32, false);
    EXPECT_EQ(wallet().GetScriptPubKeyMan(OutputType::BECH32, false), wallet().GetLegacyScriptPubKeyMan());
    EXPECT_EQ(CountRecords(wallet().GetDatabase(), "activeexternalspk"), 1u);
    EXPECT_EQ(raised, 1);
    counter.disconnect();
}


// ---------------------------------------------------------------------------
// Descriptor imports

struct Import {
    // The private keys travel beside the descriptor, not inside it, and AddWalletDescriptor takes
    // the two as separate arguments.
    WalletDescriptor descriptor;
    FlatSigningProvider keys;
};

// A descriptor from its text (checksum not required) with the private keys
// the text carries.
Import ParseImport(const std::string& text, int32_t range_end = 0)
{
    Import import;
    std::string error;
    // Parsing fills import.keys with the private keys found in the text. A text with a public
    // extended key, as in the re-import test, leaves no private key there.
    std::shared_ptr<Descriptor> desc = Parse(text, import.keys, error, /*require_checksum=*/false);
    if (!desc) throw std::runtime_error("cannot parse " + text + ": " + error);
    import.descriptor = WalletDescriptor(desc, 0, 0, range_end, 0);
    return import;
}

std::string FreshKeyText()
{
    CKey key;
    // The argument asks for a compressed key, which wpkh() requires. A new key on each call also
    // gives each import a descriptor, and so an id, of its own.
    key.MakeNewKey(true);
    return EncodeSecret(key);
}

CExtKey FreshMaster()
{
    CKey seed;
    seed.MakeNewKey(true);
    CExtKey master;
    // The random key serves as seed bytes for the master, so separate calls give unrelated
    // masters. A test that needs the same descriptor twice must keep the text, not call this
    // again.
    master.SetSeed(seed.begin(), seed.size());
    return master;
}

std::string FreshXprvText() { return EncodeExtKey(FreshMaster()); }

TEST_P(WalletTest, LegacyWalletRefusesDescriptorImports)
{
    Import import = ParseImport("wpkh(" + FreshKeyText() + ")");
    LogCapture log;
    // The refusal is a null return and a log line, not an exception. The checks below show that
    // neither a manager nor the label was stored.
    EXPECT_EQ(wallet().AddWalletDescriptor(import.descriptor, import.keys, "label", false), nullptr);
    EXPECT_TRUE(log.Contains("[fixture] Cannot add WalletDescriptor to a non-descriptor wallet\n"));
    LOCK(wallet().cs_wallet);
    EXPECT_EQ(wallet().m_spk_managers.size(), 1u);
    EXPECT_TRUE(wallet().m_address_book.empty());
}

TEST_P(WalletTest, SingleAddressImportIsLabelledForReceiving)
{
    auto desc = BareWallet(fixture(), "desc", WALLET_FLAG_DESCRIPTORS);
    Import import = ParseImport("wpkh(" + FreshKeyText() + ")");
    ScriptPubKeyMan* spk_man = desc->AddWalletDescriptor(import.descriptor, import.keys, "savings", /*internal=*/false);
    ASSERT_NE(spk_man, nullptr);

    LOCK(desc->cs_wallet);
    EXPECT_EQ(desc->GetScriptPubKeyMan(spk_man->GetID()), spk_man);
    EXPECT_TRUE(spk_man->HavePrivateKeys());
    EXPECT_EQ(CountRecords(desc->GetDatabase(), "walletdescriptor"), 1u);
    EXPECT_TRUE(desc->GetActiveScriptPubKeyMans().empty()) << "an import is not active by itself";

    auto* as_desc = dynamic_cast<DescriptorScriptPubKeyMan*>(spk_man);
    ASSERT_NE(as_desc, nullptr);
    const std::vector<DestinationAddr> scripts = as_desc->GetScriptPubKeys();
    // A descriptor without a range yields one script, so there is one address for the label to
    // belong to.
    ASSERT_EQ(scripts.size(), 1u);
    CTxDestination dest;
    ASSERT_TRUE(scripts[0].ExtractDestination(dest));
    // Checked before at(), which throws on a missing key; a fatal failure here gives a clearer
    // report.
    ASSERT_EQ(desc->m_address_book.count(dest), 1u);
    EXPECT_EQ(desc->m_address_book.at(dest).GetLabel(), "savings");
    EXPECT_EQ(desc->m_address_book.at(dest).purpose, "receive");

    // As change, the same kind of import gets no label.
    Import change = ParseImport("wpkh(" + FreshKeyText() + ")");
    ASSERT_NE(desc->AddWalletDescriptor(change.descriptor, change.keys, "ignored", /*internal=*/true), nullptr);
    EXPECT_EQ(desc->m_address_book.size(), 1u);
}

TEST_P(WalletTest, RangedImportSetsNoLabel)
{
    auto desc = BareWallet(fixture(), "desc", WALLET_FLAG_DESCRIPTORS);
    Import import = ParseImport("wpkh(" + FreshXprvText() + "/0/*)", /*range_end=*/5);
    ScriptPubKeyMan* spk_man = desc->AddWalletDescriptor(import.descriptor, import.keys, "label", false);
    ASSERT_NE(spk_man, nullptr);
    LOCK(desc->cs_wallet);
    // Asks only that scripts were derived, not how many. This shows that the empty address book
    // below comes from the range and not from a lack of addresses.
    EXPECT_FALSE(dynamic_cast<DescriptorScriptPubKeyMan*>(spk_man)->GetScriptPubKeys().empty());
    EXPECT_TRUE(desc->m_address_book.empty());
}

// Importing a descriptor the wallet already has replaces its manager under
// the same id, keeps what was derived, and leaves it inactive until the
// caller makes it active again.
TEST_P(WalletTest, ReimportReplacesTheManagerAndDeactivatesIt)
{
    auto desc = BareWallet(fixture(), "desc", WALLET_FLAG_DESCRIPTORS);
    // The text is kept so that both imports parse the same one. Neuter drops the private part,
    // making this a watch-only descriptor.
    const std::string text = "wpkh(" + EncodeExtPubKey(FreshMaster().Neuter()) + "/0/*)";
    Import first = ParseImport(text, 5);
    ScriptPubKeyMan* old_spk_man = desc->AddWalletDescriptor(first.descriptor, first.keys, "", false);
    ASSERT_NE(old_spk_man, nullptr);
    // The id and the scripts below are copied out now, because the second import replaces the
    // manager and old_spk_man must not be used after it.
    const uint256 id = old_spk_man->GetID();
    // Made active first, so that the later check for deactivation has something to detect.
    desc->AddActiveScriptPubKeyMan(id, OutputType::BECH32, false);
    const std::vector<DestinationAddr> derived = dynamic_cast<DescriptorScriptPubKeyMan*>(old_spk_man)->GetScriptPubKeys();

    // Capture begins after the first import, so the single update line counted below belongs to
    // the second.
    LogCapture log;
    Import again = ParseImport(text, 5);
    ScriptPubKeyMan* new_spk_man = desc->AddWalletDescriptor(again.descriptor, again.keys, "", false);
    ASSERT_NE(new_spk_man, nullptr);
    EXPECT_EQ(CountLines(log, "[desc] Update existing descriptor: "), 1u);

    LOCK(desc->cs_wallet);
    EXPECT_EQ(new_spk_man->GetID(), id) << "same text, same id";
    EXPECT_EQ(desc->m_spk_managers.size(), 1u);
    EXPECT_EQ(desc->GetScriptPubKeyMan(id), new_spk_man);
    // Looks at the map itself, where a stale entry would still point at the replaced manager.
    EXPECT_EQ(desc->m_external_spk_managers.count(OutputType::BECH32), 0u) << "the replaced manager stayed active";
    EXPECT_EQ(dynamic_cast<DescriptorScriptPubKeyMan*>(new_spk_man)->GetScriptPubKeys(), derived);
}

} // namespace
} // namespace wallet_test
