// The wallets' start-up and shutdown with the node, and the wallet's start-up
// hooks: the wallet directory check, which wallets are verified and loaded,
// the two periodic tasks, the order of unloading, the periodic flush, the
// option table and the option checks.
#include <fs.h>
#include <interfaces/chain.h>
#include <interfaces/wallet.h>
#include <node/context.h>
#include <node/ui_interface.h>
#include <scheduler.h>
#include <test/log_capture.h>
#include <test/util/chain_fixture.h>
#include <test/util/dummy_wallet_db.h>
#include <util/settings.h>
#include <util/system.h>
#include <util/time.h>
#include <util/translation.h>
#include <wallet/db.h>
#include <wallet/load.h>
#include <wallet/wallet.h>
#include <wallet/walletutil.h>
#include <walletinitinterface.h>

#include <gtest/gtest.h>

#include <boost/signals2/connection.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// A fresh temporary directory, removed again with everything in it.
class TempDir
{
public:
    TempDir()
    {
        std::string tmpl = (fs::temp_directory_path() / "qrv_wallet_startup_XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        // The canonical form, so that paths compare with what start-up makes
        // of them even when the temporary directory lies behind a link.
        m_path = fs::canonical(fs::path(tmpl));
    }
    ~TempDir()
    {
        boost::system::error_code ec;
        fs::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// What start-up shows the user: progress messages, warnings and errors.
class StartupMessages
{
public:
    StartupMessages()
    {
        m_box = uiInterface.ThreadSafeMessageBox_connect(
            [this](const bilingual_str& message, const std::string&, unsigned int style) {
                (style == CClientUIInterface::MSG_ERROR ? errors : warnings).push_back(message.original);
                return false;
            });
        m_init = uiInterface.InitMessage_connect([this](const std::string& message) { progress.push_back(message); });
    }

    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    std::vector<std::string> progress;

private:
    boost::signals2::scoped_connection m_box;
    boost::signals2::scoped_connection m_init;
};

// Sets an option as the command line would, with one value or several.
void SetCommandLine(const std::string& name, const std::vector<std::string>& values)
{
    gArgs.LockSettings([&](util::Settings& settings) {
        auto& entry = settings.command_line_options[name];
        entry.clear();
        for (const std::string& value : values) entry.emplace_back(value);
    });
}

// Takes back every option and setting a test here may have left.
void ClearStartupOptions()
{
    gArgs.LockSettings([](util::Settings& settings) {
        for (const char* name : {"wallet", "walletdir", "flushwallet", "disablewallet", "zapwallettxes", "sysperms",
                                 "blocksonly", "walletbroadcast"}) {
            settings.command_line_options.erase(name);
            settings.forced_settings.erase(name);
        }
        settings.rw_settings.erase("wallet");
    });
}

util::SettingsValue RwWalletSetting()
{
    util::SettingsValue value;
    gArgs.LockSettings([&](util::Settings& settings) {
        if (const util::SettingsValue* found = util::FindKey(settings.rw_settings, "wallet")) value = *found;
    });
    return value;
}

std::vector<std::string> LoadedWalletNames()
{
    std::vector<std::string> names;
    for (const std::shared_ptr<CWallet>& wallet : GetWallets()) names.push_back(wallet->GetName());
    return names;
}

// One chain for the whole suite (only the genesis block: the wallets need a
// tip, nothing more); every test has its own wallet directory.
class WalletStartupTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        test::ChainFixture::Options options;
        options.args = {"-keypool=1"};
        s_fixture = new test::ChainFixture(std::move(options));
        s_node = new NodeContext;
        s_chain = interfaces::MakeChain(*s_node).release();
    }
    static void TearDownTestSuite()
    {
        delete s_chain;
        delete s_node;
        delete s_fixture;
    }

    void SetUp() override
    {
        m_dir = std::make_unique<TempDir>();
        m_wallet_dir = m_dir->path() / "wallets";
        fs::create_directories(m_wallet_dir);
        gArgs.ForceSetArg("-walletdir", m_wallet_dir.string());
    }
    void TearDown() override
    {
        // A test that stopped early leaves its wallets loaded.
        UnloadWallets();
        ClearStartupOptions();
        m_dir.reset();
    }

    // A new wallet of that name and format, unloaded again, as a wallet that
    // an earlier run of the node left behind.
    void MakeWallet(const std::string& name, DatabaseFormat format = DatabaseFormat::BERKELEY)
    {
        DatabaseOptions options;
        options.require_create = true;
        options.require_format = format;
        DatabaseStatus status;
        bilingual_str error;
        std::vector<bilingual_str> warnings;
        std::shared_ptr<CWallet> wallet =
            CreateWallet(*s_chain, name, std::nullopt, options, status, error, warnings);
        ASSERT_TRUE(wallet) << error.original;
        ASSERT_TRUE(RemoveWallet(wallet, std::nullopt));
        UnloadWallet(std::move(wallet));
    }

    static interfaces::Chain& Chain() { return *s_chain; }

    std::unique_ptr<TempDir> m_dir;
    fs::path m_wallet_dir;

    static test::ChainFixture* s_fixture;
    static NodeContext* s_node;
    static interfaces::Chain* s_chain;
};

test::ChainFixture* WalletStartupTest::s_fixture = nullptr;
NodeContext* WalletStartupTest::s_node = nullptr;
interfaces::Chain* WalletStartupTest::s_chain = nullptr;

// Each fault of "-walletdir" has its own message, quoting the value as the
// user wrote it; a usable value is replaced by its canonical path, which is
// then where wallets are looked for.
TEST_F(WalletStartupTest, WalletDirIsCheckedAndMadeCanonical)
{
    const fs::path real = m_dir->path() / "real";
    fs::create_directories(real);
    fs::create_symlink(real, m_dir->path() / "link");
    std::ofstream(m_dir->path() / "file").put('x');
    const std::string relative = fs::relative(real, fs::current_path()).string();
    ASSERT_FALSE(relative.empty());

    const struct {
        std::string value;
        std::string error; // empty: accepted
    } cases[] = {
        {(m_dir->path() / "missing").string(), "does not exist"},
        {(m_dir->path() / "missing" / "..").string(), "does not exist"},
        {(m_dir->path() / "file").string(), "is not a directory"},
        {relative, "is a relative path"},
        {(m_dir->path() / "link").string(), ""},
        {(m_dir->path() / "real" / ".." / "real" / ".").string(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        gArgs.ForceSetArg("-walletdir", c.value);
        StartupMessages messages;
        LogCapture log;
        if (c.error.empty()) {
            EXPECT_TRUE(VerifyWallets(Chain()));
            EXPECT_TRUE(messages.errors.empty());
            EXPECT_EQ(gArgs.GetArg("-walletdir", ""), real.string());
            EXPECT_EQ(GetWalletDir(), real);
            EXPECT_TRUE(log.Contains("Using wallet directory " + real.string() + "\n"));
            EXPECT_EQ(messages.progress, std::vector<std::string>{"Verifying wallet(s)..."});
        } else {
            EXPECT_FALSE(VerifyWallets(Chain()));
            EXPECT_EQ(messages.errors, std::vector<std::string>{"Specified -walletdir \"" + c.value + "\" " + c.error});
            // Nothing else happens: the option keeps its value.
            EXPECT_EQ(gArgs.GetArg("-walletdir", ""), c.value);
            EXPECT_TRUE(messages.progress.empty());
        }
    }
}

// Without any "-wallet", an unnamed wallet in the wallet directory (in either
// format) is named by the in-memory "wallet" setting and loaded; with none
// there nothing is added.
TEST_F(WalletStartupTest, UnnamedWalletIsLoadedWhenNoWalletIsNamed)
{
    {
        StartupMessages messages;
        EXPECT_TRUE(VerifyWallets(Chain()));
        EXPECT_TRUE(RwWalletSetting().isNull());
        EXPECT_TRUE(LoadWallets(Chain()));
        EXPECT_TRUE(GetWallets().empty());
        EXPECT_TRUE(messages.errors.empty());
        EXPECT_TRUE(messages.warnings.empty());
    }

    for (const DatabaseFormat format : {DatabaseFormat::BERKELEY, DatabaseFormat::SQLITE}) {
        SCOPED_TRACE(format == DatabaseFormat::BERKELEY ? "BerkeleyDB" : "SQLite");
        TempDir dir;
        ClearStartupOptions();
        gArgs.ForceSetArg("-walletdir", dir.path().string());
        MakeWallet("", format);

        StartupMessages messages;
        ASSERT_TRUE(VerifyWallets(Chain()));
        const util::SettingsValue setting = RwWalletSetting();
        ASSERT_TRUE(setting.isArray());
        ASSERT_EQ(setting.size(), 1u);
        EXPECT_EQ(setting[0].get_str(), "");
        EXPECT_EQ(gArgs.GetArgs("-wallet"), std::vector<std::string>{""});

        ASSERT_TRUE(LoadWallets(Chain()));
        EXPECT_EQ(LoadedWalletNames(), std::vector<std::string>{""});
        EXPECT_TRUE(messages.errors.empty());
        UnloadWallets();
    }

    // A "-wallet" given in any form, even negated, leaves the setting alone.
    ClearStartupOptions();
    gArgs.ForceSetArg("-walletdir", m_wallet_dir.string());
    MakeWallet("");
    SetCommandLine("wallet", {});
    gArgs.LockSettings([](util::Settings& settings) { settings.command_line_options["wallet"].emplace_back(false); });
    ASSERT_TRUE(gArgs.IsArgSet("-wallet"));
    EXPECT_TRUE(VerifyWallets(Chain()));
    EXPECT_TRUE(RwWalletSetting().isNull());
    EXPECT_TRUE(LoadWallets(Chain()));
    EXPECT_TRUE(GetWallets().empty());
}

// A wallet named twice is one warning and one wallet, whether the second
// name is spelt the same or as the absolute path of the same file; a wallet
// that does not exist is a warning with the opener's reason; none stops
// start-up.
TEST_F(WalletStartupTest, RepeatedAndMissingWalletsAreWarnings)
{
    MakeWallet("w1");
    MakeWallet("w2");
    const std::string absolute_w1 = (m_wallet_dir / "w1").string();
    SetCommandLine("wallet", {"w1", "w2", "w1", absolute_w1, "nothere"});

    StartupMessages messages;
    ASSERT_TRUE(VerifyWallets(Chain()));
    EXPECT_EQ(messages.warnings, (std::vector<std::string>{
                                     "Ignoring duplicate -wallet w1.",
                                     "Ignoring duplicate -wallet " + absolute_w1 + ".",
                                     "Skipping -wallet path that doesn't exist. Failed to load database path '" +
                                         (m_wallet_dir / "nothere").string() + "'. Path does not exist.\n",
                                 }));
    EXPECT_TRUE(messages.errors.empty());

    messages.warnings.clear();
    ASSERT_TRUE(LoadWallets(Chain()));
    EXPECT_EQ(LoadedWalletNames(), (std::vector<std::string>{"w1", "w2"}));
    EXPECT_TRUE(messages.warnings.empty());
    EXPECT_TRUE(messages.errors.empty());
    // Nothing was made for the missing wallet.
    EXPECT_FALSE(fs::exists(m_wallet_dir / "nothere"));
}

// A wallet that exists but cannot be opened stops start-up with the opener's
// message, at verification and at loading alike; wallets loaded before it
// stay loaded for shutdown to unload.
TEST_F(WalletStartupTest, UnusableWalletStopsStartup)
{
    MakeWallet("good");
    std::ofstream(m_wallet_dir / "bad") << "not a wallet";
    SetCommandLine("wallet", {"good", "bad"});
    const std::string message =
        "Failed to load database path '" + (m_wallet_dir / "bad").string() + "'. Data is not in recognized format.";

    StartupMessages messages;
    EXPECT_FALSE(VerifyWallets(Chain()));
    EXPECT_EQ(messages.errors, std::vector<std::string>{message});

    messages.errors.clear();
    EXPECT_FALSE(LoadWallets(Chain()));
    EXPECT_EQ(messages.errors, std::vector<std::string>{message});
    EXPECT_EQ(LoadedWalletNames(), std::vector<std::string>{"good"});
    // The file is left as it was.
    std::ifstream bad(m_wallet_dir / "bad");
    std::string content;
    std::getline(bad, content);
    EXPECT_EQ(content, "not a wallet");
}

// Starting schedules the resend check, and the flush check unless
// "-flushwallet" is off.
TEST_F(WalletStartupTest, StartSchedulesTheTasks)
{
    const struct {
        std::optional<std::string> flushwallet;
        size_t tasks;
    } cases[] = {{std::nullopt, 2}, {"1", 2}, {"0", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flushwallet.value_or("unset"));
        ClearStartupOptions();
        if (c.flushwallet) gArgs.ForceSetArg("-flushwallet", *c.flushwallet);
        // Not serviced: the tasks are only counted, then dropped with it.
        CScheduler scheduler;
        StartWallets(scheduler, gArgs);
        std::chrono::system_clock::time_point first, last;
        EXPECT_EQ(scheduler.getQueueInfo(first, last), c.tasks);
    }
}

// Flushing and stopping leave the wallets loaded; unloading takes them off
// the list last loaded first and leaves the "wallet" setting as it was.
TEST_F(WalletStartupTest, ShutdownUnloadsInReverseOrder)
{
    const std::vector<std::string> names{"first", "second", "third"};
    for (const std::string& name : names) MakeWallet(name);
    SetCommandLine("wallet", names);
    ASSERT_TRUE(VerifyWallets(Chain()));
    ASSERT_TRUE(LoadWallets(Chain()));
    ASSERT_EQ(LoadedWalletNames(), names);

    util::SettingsValue setting(util::SettingsValue::VARR);
    setting.push_back("second");
    ASSERT_TRUE(Chain().updateRwSetting("wallet", setting));

    // Each listener lets go as it is told, as a view does (a wallet is
    // destroyed with no listener left).
    std::vector<std::string> unloaded;
    for (const std::shared_ptr<CWallet>& wallet : GetWallets()) {
        wallet->NotifyUnload.connect_extended(
            [&unloaded, name = wallet->GetName()](const boost::signals2::connection& connection) {
                unloaded.push_back(name);
                connection.disconnect();
            });
    }

    FlushWallets();
    StopWallets();
    EXPECT_EQ(LoadedWalletNames(), names);

    UnloadWallets();
    EXPECT_EQ(unloaded, (std::vector<std::string>{"third", "second", "first"}));
    EXPECT_TRUE(GetWallets().empty());
    EXPECT_EQ(RwWalletSetting().write(), setting.write());
}

// A database whose flushes are counted.
class CountingDatabase : public DummyDatabase
{
public:
    bool PeriodicFlush() override
    {
        ++flushes;
        if (on_flush) on_flush();
        return true;
    }

    int flushes = 0;
    std::function<void()> on_flush;
};

// The flush task flushes each loaded wallet's database once its records have
// been still for two seconds, and again only after they change; a run that
// finds another in progress (here: started from inside a flush) returns
// without touching any wallet.
TEST_F(WalletStartupTest, CompactionFlushesQuietDatabasesOnce)
{
    auto first_db = std::make_unique<CountingDatabase>();
    auto second_db = std::make_unique<CountingDatabase>();
    CountingDatabase& first = *first_db;
    CountingDatabase& second = *second_db;
    first.on_flush = [] { MaybeCompactWalletDB(); };
    std::shared_ptr<CWallet> first_wallet(new CWallet(nullptr, "first", std::move(first_db)), ReleaseWallet);
    std::shared_ptr<CWallet> second_wallet(new CWallet(nullptr, "second", std::move(second_db)), ReleaseWallet);
    ASSERT_TRUE(AddWallet(first_wallet));
    ASSERT_TRUE(AddWallet(second_wallet));

    const int64_t saved_time = GetMockTime();
    SetMockTime(1000);
    first.IncrementUpdateCounter();
    second.IncrementUpdateCounter();
    MaybeCompactWalletDB();
    SetMockTime(1001);
    MaybeCompactWalletDB();
    EXPECT_EQ(first.flushes, 0);
    EXPECT_EQ(second.flushes, 0);

    SetMockTime(1002);
    MaybeCompactWalletDB();
    EXPECT_EQ(first.flushes, 1); // the nested run flushed nothing
    EXPECT_EQ(second.flushes, 1);

    SetMockTime(1010);
    MaybeCompactWalletDB();
    EXPECT_EQ(first.flushes, 1);
    EXPECT_EQ(second.flushes, 1);

    // A later change is flushed again: the finished runs left the task free.
    second.IncrementUpdateCounter();
    MaybeCompactWalletDB();
    SetMockTime(1012);
    MaybeCompactWalletDB();
    EXPECT_EQ(first.flushes, 1);
    EXPECT_EQ(second.flushes, 2);
    SetMockTime(saved_time);
}

// ---------------------------------------------------------------------------
// The wallet's start-up hooks.

TEST(WalletInitTest, HooksOfThisProgramAreTheWallets)
{
    EXPECT_TRUE(g_wallet_init_interface.HasWalletSupport());
}

// Every wallet option, the removed one included, is accepted on the command
// line; the help shows the defaults as amounts and hides the removed option.
TEST(WalletInitTest, OptionsAreRegistered)
{
    ArgsManager args;
    g_wallet_init_interface.AddWalletOptions(args);
    const std::vector<std::string> names{
        "-addresstype=bech32", "-avoidpartialspends", "-changetype=legacy", "-disablewallet", "-discardfee=0.1",
        "-fallbackfee=0.1", "-keypool=5", "-maxapsfee=0.1", "-maxtxfee=0.1", "-mintxfee=0.1", "-paytxfee=0.1",
        "-rescan", "-spendzeroconfchange", "-txconfirmtarget=3", "-wallet=w", "-walletbroadcast", "-walletdir=/w",
        "-walletnotify=echo", "-walletrbf", "-dblogsize=1", "-flushwallet", "-privdb", "-walletrejectlongchains",
        "-zapwallettxes"};
    std::vector<const char*> argv{"quorvalentond"};
    for (const std::string& name : names) argv.push_back(name.c_str());
    std::string error;
    EXPECT_TRUE(args.ParseParameters(argv.size(), argv.data(), error)) << error;

    // The help is wrapped to the terminal's width: compare with every run of
    // blanks and line breaks made one space.
    const auto squeeze = [](const std::string& text) {
        std::string out;
        for (const char ch : text) {
            const bool blank = ch == ' ' || ch == '\n';
            if (blank && !out.empty() && out.back() == ' ') continue;
            out.push_back(blank ? ' ' : ch);
        }
        return out;
    };
    const std::string help = squeeze(args.GetHelpMessage());
    for (const char* text :
         {"-fallbackfee=<amt>", "fallbackfee feature. (default: 0.002)", "large transactions (default: 0.10)",
          "or \"bech32\", default: \"bech32\")", "Set key pool size to <n> (default: 1000)",
          "Fee (in QRV/kB) to add to transactions you send (default: 0.00)"}) {
        EXPECT_NE(help.find(squeeze(text)), std::string::npos) << text;
    }
    EXPECT_EQ(help.find("zapwallettxes"), std::string::npos);
    // Debug options are listed only with -help-debug.
    EXPECT_EQ(help.find("-flushwallet"), std::string::npos);
    EXPECT_EQ(args.GetArgFlags("-flushwallet").value_or(0), ArgsManager::ALLOW_ANY | ArgsManager::DEBUG_ONLY);
    EXPECT_EQ(args.GetArgFlags("-wallet").value_or(0), ArgsManager::ALLOW_ANY | ArgsManager::NETWORK_ONLY);
    EXPECT_EQ(args.GetArgFlags("-walletdir").value_or(0), ArgsManager::ALLOW_ANY | ArgsManager::NETWORK_ONLY);
}

// Removed and conflicting options stop start-up; "-disablewallet" skips every
// check; "-blocksonly" turns broadcasting off unless it was asked for.
TEST(WalletInitTest, ParameterInteraction)
{
    const std::string zap_error = "-zapwallettxes has been removed. If you are attempting to remove a stuck "
                                  "transaction from your wallet, please use abandontransaction instead.";
    const std::string sysperms_error = "-sysperms is not allowed in combination with enabled wallet functionality";
    const std::string blocksonly_log = "ParameterInteraction: parameter interaction: -blocksonly=1 -> setting -walletbroadcast=0\n";
    const struct {
        std::vector<std::pair<std::string, std::string>> options;
        bool ok;
        std::string error;
        bool broadcast;
        std::vector<std::string> log;
    } cases[] = {
        {{}, true, "", true, {}},
        {{{"zapwallettxes", "0"}}, false, zap_error, true, {}},
        {{{"zapwallettxes", "1"}}, false, zap_error, true, {}},
        {{{"sysperms", "1"}}, false, sysperms_error, true, {}},
        {{{"sysperms", "0"}}, true, "", true, {}},
        {{{"disablewallet", "1"}, {"zapwallettxes", "1"}, {"sysperms", "1"}, {"wallet", "a"}, {"wallet", "b c"}},
         true,
         "",
         true,
         {"ParameterInteraction: parameter interaction: -disablewallet -> ignoring -wallet=a\n",
          "ParameterInteraction: parameter interaction: -disablewallet -> ignoring -wallet=b c\n"}},
        {{{"blocksonly", "1"}}, true, "", false, {blocksonly_log}},
        {{{"blocksonly", "1"}, {"walletbroadcast", "1"}}, true, "", true, {}},
    };
    for (const auto& c : cases) {
        std::string trace;
        for (const auto& [name, value] : c.options) trace += " -" + name + "=" + value;
        SCOPED_TRACE(trace);
        ClearStartupOptions();
        gArgs.LockSettings([&](util::Settings& settings) {
            for (const auto& [name, value] : c.options) settings.command_line_options[name].emplace_back(value);
        });

        StartupMessages messages;
        LogCapture log;
        EXPECT_EQ(g_wallet_init_interface.ParameterInteraction(), c.ok);
        EXPECT_EQ(messages.errors, c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error});
        EXPECT_EQ(gArgs.GetBoolArg("-walletbroadcast", DEFAULT_WALLETBROADCAST), c.broadcast);
        std::vector<std::string> interaction;
        for (const std::string& line : log.Lines()) {
            if (line.find("parameter interaction") != std::string::npos) interaction.push_back(line);
        }
        EXPECT_EQ(interaction, c.log);
    }
    ClearStartupOptions();
}

// The wallet client joins the node's chain clients unless wallets are off.
TEST(WalletInitTest, ConstructMakesTheClient)
{
    for (const bool disabled : {true, false}) {
        SCOPED_TRACE(disabled ? "disabled" : "enabled");
        ClearStartupOptions();
        if (disabled) gArgs.ForceSetArg("-disablewallet", "1");
        NodeContext node;
        node.args = &gArgs;
        node.chain = interfaces::MakeChain(node);
        LogCapture log;
        g_wallet_init_interface.Construct(node);
        if (disabled) {
            EXPECT_EQ(node.wallet_client, nullptr);
            EXPECT_TRUE(node.chain_clients.empty());
            EXPECT_TRUE(log.Contains("Wallet disabled!\n"));
        } else {
            ASSERT_EQ(node.chain_clients.size(), 1u);
            EXPECT_NE(node.wallet_client, nullptr);
            EXPECT_EQ(node.wallet_client, node.chain_clients[0].get());
            EXPECT_FALSE(log.Contains("Wallet disabled!\n"));
        }
    }
    ClearStartupOptions();
}

} // namespace
