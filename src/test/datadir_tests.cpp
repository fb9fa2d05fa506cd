// The process's files: data directories per chain, the configuration file
// with its includes, the settings file and the directory lock.
#include <util/system.h>

#include <chainparamsbase.h>
#include <test/file_util.h>
#include <util/settings.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void WriteFile(const fs::path& path, const std::string& text)
{
    std::ofstream file(path.string(), std::ios::binary | std::ios::trunc);
    file << text;
}

// Each test gets a fresh temporary directory, used as -datadir of gArgs on
// the main chain unless the test says otherwise. The path getters read gArgs,
// so the fixture resets what it forces there.
class DataDirTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_root = fs::temp_directory_path() / fs::unique_path("qrv_config_%%%%-%%%%-%%%%");
        fs::create_directories(m_root);
        m_root = fs::canonical(m_root);
        const char* home = std::getenv("HOME");
        m_had_home = home != nullptr;
        if (home) m_home = home;
        UseDataDir(m_root.string(), CBaseChainParams::MAIN);
    }
    void TearDown() override
    {
        ReleaseDirectoryLocks();
        SetGlobalArgs({});
        ClearDatadirCache();
        if (m_had_home) {
            setenv("HOME", m_home.c_str(), 1);
        } else {
            unsetenv("HOME");
        }
        fs::remove_all(m_root);
    }

    // Replaces the command line of gArgs (the options the path getters read)
    // with `args`. Forced values would outlive the test, so none are used.
    static void SetGlobalArgs(const std::vector<std::string>& args)
    {
        static const bool registered = [] {
            gArgs.AddArg("-datadir=<dir>", "", ArgsManager::ALLOW_ANY, OptionsCategory::OPTIONS);
            gArgs.AddArg("-blocksdir=<dir>", "", ArgsManager::ALLOW_ANY, OptionsCategory::OPTIONS);
            return true;
        }();
        (void)registered;
        std::vector<const char*> argv{"prog"};
        for (const std::string& arg : args) argv.push_back(arg.c_str());
        std::string error;
        ASSERT_TRUE(gArgs.ParseParameters(static_cast<int>(argv.size()), argv.data(), error)) << error;
    }

    static void UseDataDir(const std::string& datadir, const std::string& chain,
                           std::vector<std::string> more_args = {})
    {
        more_args.push_back("-datadir=" + datadir);
        SetGlobalArgs(more_args);
        SelectBaseParams(chain);
        ClearDatadirCache();
    }

    fs::path m_root;
    bool m_had_home = false;
    std::string m_home;
};

TEST_F(DataDirTest, DefaultDirectoryPerChain)
{
    struct Case {
        std::string chain;
        std::string subdir;
    } cases[] = {{"main", ""}, {"test", "testnet4"}, {"signet", "signet"}, {"regtest", "regtest"}};
    for (const Case& c : cases) {
        const fs::path home = m_root / ("home_" + c.chain);
        fs::create_directories(home);
        setenv("HOME", home.string().c_str(), 1);
        UseDataDir("", c.chain);

        const fs::path base = home / ".quorvalenton";
        const fs::path chain_dir = c.subdir.empty() ? base : base / c.subdir;
        EXPECT_EQ(GetDataDir(true), chain_dir) << c.chain;
        EXPECT_TRUE(fs::is_directory(chain_dir / "wallets")) << c.chain;
        // Only a new directory gets "wallets": here the chain directory.
        EXPECT_EQ(fs::exists(base / "wallets"), c.subdir.empty()) << c.chain;
        EXPECT_EQ(GetDataDir(false), base) << c.chain;
        EXPECT_EQ(fs::exists(base / "wallets"), c.subdir.empty()) << c.chain;
        EXPECT_EQ(GetBlocksDir(), chain_dir / "blocks") << c.chain;
        EXPECT_TRUE(fs::is_directory(GetBlocksDir())) << c.chain;
    }
}

TEST_F(DataDirTest, DefaultDirectoryWithoutHome)
{
    unsetenv("HOME");
    EXPECT_EQ(GetDefaultDataDir(), fs::path("/.quorvalenton"));
    setenv("HOME", "", 1);
    EXPECT_EQ(GetDefaultDataDir(), fs::path("/.quorvalenton"));
}

TEST_F(DataDirTest, DataDirOption)
{
    fs::create_directories(m_root / "x" / "y");
    WriteFile(m_root / "file", "");

    // A missing path or a regular file: empty, nothing created, computed again.
    for (const fs::path& bad : {m_root / "missing", m_root / "file"}) {
        UseDataDir(bad.string(), CBaseChainParams::TESTNET);
        EXPECT_TRUE(GetDataDir(true).empty()) << bad;
        EXPECT_TRUE(GetDataDir(false).empty()) << bad;
        EXPECT_FALSE(CheckDataDirOption()) << bad;
        EXPECT_FALSE(fs::exists(m_root / "missing")) << bad;
    }
    SetGlobalArgs({"-datadir=" + (m_root / "x").string()});  // no cache to clear: none was filled
    EXPECT_EQ(GetDataDir(false), m_root / "x");

    // A trailing separator is dropped.
    UseDataDir((m_root / "x" / "y").string() + "/./", CBaseChainParams::MAIN);
    EXPECT_EQ(GetDataDir(true), m_root / "x" / "y");
    UseDataDir((m_root / "x" / "y").string() + "/", CBaseChainParams::TESTNET);
    EXPECT_EQ(GetDataDir(true), m_root / "x" / "y" / "testnet4");
    EXPECT_TRUE(CheckDataDirOption());

    // A relative name is made absolute against the working directory.
    const fs::path cwd = fs::current_path();
    fs::current_path(m_root);
    UseDataDir("x", CBaseChainParams::MAIN);
    EXPECT_EQ(GetDataDir(false), m_root / "x");
    fs::current_path(cwd);
    EXPECT_EQ(GetDataDir(false), m_root / "x");  // cached
}

TEST_F(DataDirTest, BlocksDirOption)
{
    UseDataDir(m_root.string(), CBaseChainParams::REGTEST);
    EXPECT_EQ(GetBlocksDir(), m_root / "regtest" / "blocks");

    fs::create_directories(m_root / "blocksbase");
    UseDataDir(m_root.string(), CBaseChainParams::TESTNET, {"-blocksdir=" + (m_root / "blocksbase").string()});
    EXPECT_EQ(GetBlocksDir(), m_root / "blocksbase" / "testnet4" / "blocks");
    EXPECT_TRUE(fs::is_directory(GetBlocksDir()));

    UseDataDir(m_root.string(), CBaseChainParams::TESTNET, {"-blocksdir="});
    EXPECT_TRUE(GetBlocksDir().empty());
    UseDataDir(m_root.string(), CBaseChainParams::TESTNET, {"-blocksdir=" + (m_root / "missing").string()});
    EXPECT_TRUE(GetBlocksDir().empty());
    EXPECT_FALSE(fs::exists(m_root / "missing"));
}

TEST_F(DataDirTest, PathsForConfigValues)
{
    UseDataDir(m_root.string(), CBaseChainParams::TESTNET);
    EXPECT_EQ(AbsPathForConfigVal(fs::path("/abs/file")), fs::path("/abs/file"));
    EXPECT_EQ(AbsPathForConfigVal(fs::path("../up/file")), m_root / "testnet4" / "../up/file");
    EXPECT_EQ(AbsPathForConfigVal(fs::path("file"), false), m_root / "file");
    EXPECT_EQ(GetConfigFile("my.conf"), m_root / "my.conf");
}

// --- Configuration file and includes ---------------------------------------

class ConfigFilesTest : public DataDirTest
{
protected:
    void SetUp() override
    {
        DataDirTest::SetUp();
        args.AddArg("-port", "", ArgsManager::ALLOW_ANY, OptionsCategory::OPTIONS);
        args.AddArg("-rpcuser", "", ArgsManager::ALLOW_ANY, OptionsCategory::OPTIONS);
        args.AddArg("-includeconf", "", ArgsManager::ALLOW_ANY, OptionsCategory::OPTIONS);
        args.AddArg("-conf", "", ArgsManager::ALLOW_ANY, OptionsCategory::OPTIONS);
        SetupChainParamsBaseOptions(args);
    }

    bool Parse(const std::vector<const char*>& argv_tail, std::string& error)
    {
        std::vector<const char*> argv{"prog"};
        argv.insert(argv.end(), argv_tail.begin(), argv_tail.end());
        return args.ParseParameters(static_cast<int>(argv.size()), argv.data(), error);
    }

    ArgsManager args;
};

TEST_F(ConfigFilesTest, OneLevelOfIncludes)
{
    WriteFile(m_root / "quorvalenton.conf", "port=1\nincludeconf=extra.conf\n");
    WriteFile(m_root / "extra.conf", "rpcuser=included\nincludeconf=nested.conf\n");
    WriteFile(m_root / "nested.conf", "port=9\n");

    std::string error;
    ASSERT_TRUE(Parse({}, error));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(args.ReadConfigFiles(error)) << error;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(args.GetArg("-rpcuser", ""), "included");
    EXPECT_EQ(args.GetArgs("-port"), std::vector<std::string>{"1"});  // nested.conf is not read
    EXPECT_EQ(err, "warning: -includeconf cannot be used from included files; ignoring -includeconf=nested.conf\n");

    // -noincludeconf on the command line reads no include at all.
    ASSERT_TRUE(Parse({"-noincludeconf"}, error));
    ASSERT_TRUE(args.ReadConfigFiles(error)) << error;
    EXPECT_FALSE(args.IsArgSet("-rpcuser"));
    EXPECT_EQ(args.GetArgs("-port"), std::vector<std::string>{"1"});
}

TEST_F(ConfigFilesTest, ChainIncludesComeFirst)
{
    WriteFile(m_root / "quorvalenton.conf", "includeconf=default.conf\n[test]\nincludeconf=chain.conf\n");
    WriteFile(m_root / "default.conf", "port=default\n");
    WriteFile(m_root / "chain.conf", "port=chain\n");

    std::string error;
    ASSERT_TRUE(Parse({"-testnet"}, error));
    ASSERT_TRUE(args.ReadConfigFiles(error)) << error;
    // Both included files start in the default section.
    args.SelectConfigNetwork("test");
    EXPECT_EQ(args.GetArgs("-port"), (std::vector<std::string>{"chain", "default"}));
}

TEST_F(ConfigFilesTest, Failures)
{
    struct Case {
        std::string conf;
        std::string error;
    } cases[] = {
        // The include is looked for in the data directory: the message shows
        // where, and why it was not read.
        {"includeconf=missing.conf\n", "Failed to include configuration file missing.conf: cannot read \"" +
                                           (m_root / "missing.conf").string() + "\": No such file or directory"},
        {"includeconf=conf.d\n",
         "Failed to include configuration file conf.d: cannot read \"" + (m_root / "conf.d").string() + "\": it is a directory"},
        {"includeconf=bad.conf\n", "parse error on line 2: expected name=value"},
        // A double negative names no file.
        {"noincludeconf=0\n", "Invalid -includeconf value true: a file name is required"},
    };
    WriteFile(m_root / "bad.conf", "port=1\noops\n");
    fs::create_directories(m_root / "conf.d");
    for (const Case& c : cases) {
        WriteFile(m_root / "quorvalenton.conf", c.conf);
        std::string error;
        ASSERT_TRUE(Parse({}, error));
        EXPECT_FALSE(args.ReadConfigFiles(error)) << c.conf;
        EXPECT_EQ(error, c.error) << c.conf;
    }
}

// The default configuration file may be missing; one named with -conf must
// be read: missing, empty or a directory, it stops start-up with the option,
// the path and the cause (the program would otherwise run on defaults
// nobody chose, the main network's among them). -noconf names none.
TEST_F(ConfigFilesTest, OnlyTheDefaultFileMayBeMissing)
{
    const std::string absent = (m_root / "absent.conf").string();
    fs::create_directories(m_root / "conf.d");
    struct Case {
        std::vector<const char*> args;
        std::string error;  // empty: read, with nothing set
    };
    const std::vector<Case> cases{
        {{}, ""},
        {{"-noconf"}, ""},
        {{"-conf=absent.conf"}, "-conf=absent.conf: cannot read \"" + absent + "\": No such file or directory"},
        {{"-conf="}, "-conf is empty: it must name the configuration file"},
        {{"-conf=conf.d"}, "-conf=conf.d: cannot read \"" + (m_root / "conf.d").string() + "\": it is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        std::string error;
        ASSERT_TRUE(Parse(c.args, error)) << error;
        EXPECT_EQ(args.ReadConfigFiles(error), c.error.empty());
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(args.IsArgSet("-port"));
    }
}

// -datadir must name a directory; a file in its place is said as such.
TEST_F(ConfigFilesTest, DataDirMustExist)
{
    const std::string missing = (m_root / "missing").string();
    const std::string a_file = (m_root / "a_file").string();
    WriteFile(a_file, "");
    for (const auto& [datadir, expected] : std::vector<std::pair<std::string, std::string>>{
             {missing, "specified data directory \"" + missing + "\" does not exist."},
             {a_file, "specified data directory \"" + a_file + "\" is not a directory: a file is in its place."}}) {
        SetGlobalArgs({"-datadir=" + datadir});
        // A configuration file in the working directory is not read instead.
        const fs::path cwd = fs::current_path();
        fs::current_path(m_root);
        WriteFile(m_root / "quorvalenton.conf", "bad line\n");
        std::string error;
        EXPECT_FALSE(gArgs.ReadConfigFiles(error));
        fs::current_path(cwd);
        EXPECT_EQ(error, expected);
    }
}

// --- Settings file -------------------------------------------------------------

class SettingsFileTest : public DataDirTest
{
protected:
    void SetUp() override
    {
        DataDirTest::SetUp();
        args.AddArg("-settings", "", ArgsManager::ALLOW_ANY, OptionsCategory::OPTIONS);
        args.AddArg("-wallet", "", ArgsManager::ALLOW_ANY, OptionsCategory::OPTIONS);
        args.AddArg("-dbcache", "", ArgsManager::ALLOW_ANY, OptionsCategory::OPTIONS);
        args.AddArg("-rpcpassword", "", ArgsManager::ALLOW_ANY | ArgsManager::SENSITIVE, OptionsCategory::OPTIONS);
    }

    void Parse(std::vector<const char*> argv_tail)
    {
        std::vector<const char*> argv{"prog"};
        argv.insert(argv.end(), argv_tail.begin(), argv_tail.end());
        std::string error;
        ASSERT_TRUE(args.ParseParameters(static_cast<int>(argv.size()), argv.data(), error)) << error;
    }

    void SetRw(const std::string& name, const util::SettingsValue& value)
    {
        args.LockSettings([&](util::Settings& s) { s.rw_settings[name] = value; });
    }

    ArgsManager args;
};

TEST_F(SettingsFileTest, CreatedWhenMissing)
{
    std::string error;
    ASSERT_TRUE(args.InitSettings(error)) << error;
    EXPECT_EQ(test_files::ReadText(m_root / "settings.json"), "{\n   }\n");
    EXPECT_FALSE(fs::exists(m_root / "settings.json.tmp"));
}

TEST_F(SettingsFileTest, WrittenLayoutAndReadBack)
{
    util::SettingsValue wallets(util::SettingsValue::VARR);
    wallets.push_back("w1");
    wallets.push_back("w2");
    SetRw("wallet", wallets);
    ASSERT_TRUE(args.WriteSettingsFile());
    EXPECT_EQ(test_files::ReadText(m_root / "settings.json"),
              "{\n    \"wallet\": [\n     \"w1\",\n     \"w2\"\n    ]\n   }\n");

    // Members come back in byte-wise name order; unknown names are kept.
    WriteFile(m_root / "settings.json", R"({"wallet": ["a"], "Zeta": {"k": [1, null]}, "unknown": true})");
    std::string error;
    ASSERT_TRUE(args.InitSettings(error)) << error;
    EXPECT_EQ(args.GetArgs("-wallet"), std::vector<std::string>{"a"});
    EXPECT_EQ(test_files::ReadText(m_root / "settings.json"),
              "{\n    \"Zeta\": {\n     \"k\": [\n      1,\n      null\n     ]\n    },\n"
              "    \"unknown\": true,\n    \"wallet\": [\n     \"a\"\n    ]\n   }\n");

    std::map<std::string, util::SettingsValue> values;
    std::vector<std::string> errors;
    ASSERT_TRUE(util::ReadSettings(m_root / "settings.json", values, errors));
    EXPECT_EQ(values.size(), 3u);
    EXPECT_EQ(values["Zeta"].write(), R"({"k":[1,null]})");
}

// The error for a value of `name` of a type no query reads.
std::string WrongType(const std::string& name, const std::string& path)
{
    return "Found value of the wrong type for setting " + name + " in settings file " + path +
           " (allowed: text, true or false, a whole number, or a list of these)";
}

TEST_F(SettingsFileTest, BadFilesStopStartAndStayAsTheyAre)
{
    const std::string path = (m_root / "settings.json").string();
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"[1, 2]", "Found non-object value [1,2] in settings file " + path},
        {R"({"a": 1, "a": 2})", "Found duplicate key a in settings file " + path},
        {"{", "Unable to parse settings file " + path},
        // Values no query could read: named with the file, never shown (the
        // setting may be a password).
        {R"({"wallet": [5, null]})", WrongType("wallet", path)},
        {R"({"wallet": {"a": 1}})", WrongType("wallet", path)},
        {R"({"dbcache": {"a": [1]}})", WrongType("dbcache", path)},
        {R"({"dbcache": [["1"]]})", WrongType("dbcache", path)},
        {R"({"dbcache": null})", WrongType("dbcache", path)},
        {R"({"dbcache": 1.5})", WrongType("dbcache", path)},
        {R"({"dbcache": 9223372036854775808})", WrongType("dbcache", path)},
        {R"({"test.dbcache": {}})", WrongType("test.dbcache", path)},
        {R"({"rpcpassword": {"hunter2": 1}})", WrongType("rpcpassword", path)},
        {R"({"dbcache": {}, "wallet": [[]]})", WrongType("dbcache", path) + "; " + WrongType("wallet", path)},
    };
    for (const Case& c : cases) {
        WriteFile(m_root / "settings.json", c.text);
        std::string error;
        EXPECT_FALSE(args.InitSettings(error)) << c.text;
        EXPECT_EQ(error, "Failed loading settings file: " + c.error) << c.text;
        EXPECT_EQ(test_files::ReadText(m_root / "settings.json"), c.text);
    }

    // A settings file that exists but cannot be read is reported, not
    // replaced by an empty one.
    fs::remove(m_root / "settings.json");
    fs::create_directories(m_root / "settings.json" / "keep");
    std::string error;
    EXPECT_FALSE(args.InitSettings(error));
    EXPECT_EQ(error, "Failed loading settings file: Failed reading settings file " + path);
    EXPECT_TRUE(fs::is_directory(m_root / "settings.json" / "keep"));
}

TEST_F(SettingsFileTest, ValuesOfEveryReadableType)
{
    WriteFile(m_root / "settings.json", R"({"dbcache": 450, "wallet": ["a", true, -3], "rpcpassword": false})");
    std::string error;
    ASSERT_TRUE(args.InitSettings(error)) << error;
    EXPECT_EQ(args.GetArg("-dbcache", int64_t{0}), 450);
    EXPECT_EQ(args.GetArg("-dbcache", ""), "450");
    EXPECT_EQ(args.GetArgs("-wallet"), (std::vector<std::string>{"a", "1", "-3"}));
    EXPECT_TRUE(args.IsArgNegated("-rpcpassword"));
}

TEST_F(SettingsFileTest, UnopenableFileIsAnError)
{
    // A path under a regular file: the file cannot even be opened (no
    // permission trick, which a root user would defeat).
    WriteFile(m_root / "plain", "x");
    const fs::path path = m_root / "plain" / "settings.json";
    std::map<std::string, util::SettingsValue> values;
    std::vector<std::string> errors;
    EXPECT_FALSE(util::ReadSettings(path, values, errors));
    EXPECT_EQ(errors, std::vector<std::string>{"Unable to open settings file " + path.string() +
                                               " for reading: Not a directory"});
}

// Records the durability steps of a settings write and what the settings
// file held at each, optionally failing one; restores the real steps.
class SyncRecorder
{
public:
    explicit SyncRecorder(const fs::path& settings)
    {
        s_settings = settings;
        s_steps.clear();
        s_fail_file = s_fail_dir = false;
        util::g_settings_sync = {File, Dir};
    }
    ~SyncRecorder() { util::g_settings_sync = m_saved; }

    static inline std::vector<std::string> s_steps;
    static inline bool s_fail_file{false};
    static inline bool s_fail_dir{false};

private:
    static bool File(FILE* file)
    {
        s_steps.push_back("file, settings hold " + test_files::ReadText(s_settings));
        return !s_fail_file && FileCommit(file);
    }
    static bool Dir(const fs::path& dir)
    {
        s_steps.push_back("directory " + dir.string() + ", settings hold " + test_files::ReadText(s_settings));
        return !s_fail_dir && DirectoryCommit(dir);
    }

    static inline fs::path s_settings;
    const util::SettingsFileSync m_saved{util::g_settings_sync};
};

TEST_F(SettingsFileTest, FileSyncedBeforeTheRenameDirectoryAfter)
{
    const fs::path path = m_root / "settings.json";
    const std::string written = "{\n    \"wallet\": \"w\"\n   }\n";
    WriteFile(path, "{}");
    SetRw("wallet", "w");
    {
        SyncRecorder recorder(path);
        ASSERT_TRUE(args.WriteSettingsFile());
        EXPECT_EQ(SyncRecorder::s_steps,
                  (std::vector<std::string>{"file, settings hold {}",
                                            "directory " + m_root.string() + ", settings hold " + written}));
    }

    // A failed sync of the data stops the write before the rename.
    WriteFile(path, "{}");
    {
        SyncRecorder recorder(path);
        SyncRecorder::s_fail_file = true;
        std::vector<std::string> errors;
        EXPECT_FALSE(args.WriteSettingsFile(&errors));
        EXPECT_EQ(errors, std::vector<std::string>{"Unable to write settings file " +
                                                   (m_root / "settings.json.tmp").string() + ": Input/output error"});
        EXPECT_EQ(test_files::ReadText(path), "{}");
    }

    // A failed sync of the directory is reported: the new file is in place
    // but may not survive a power loss.
    {
        SyncRecorder recorder(path);
        SyncRecorder::s_fail_dir = true;
        std::vector<std::string> errors;
        EXPECT_FALSE(args.WriteSettingsFile(&errors));
        EXPECT_EQ(errors, std::vector<std::string>{"Failed syncing the directory of settings file " + path.string()});
        EXPECT_EQ(test_files::ReadText(path), written);
    }
    EXPECT_TRUE(DirectoryCommit(m_root));
    EXPECT_FALSE(DirectoryCommit(m_root / "settings.json"));  // no directory
}

TEST_F(SettingsFileTest, WriteFailuresAreReported)
{
    // Writing to a full device fails at the flush.
    if (fs::exists("/dev/full")) {
        std::vector<std::string> errors;
        EXPECT_FALSE(util::WriteSettings("/dev/full", {{"a", util::SettingsValue("b")}}, errors));
        EXPECT_EQ(errors, std::vector<std::string>{"Unable to write settings file /dev/full: No space left on device"});
    }
    std::vector<std::string> errors;
    const fs::path no_dir = m_root / "missing" / "settings.json";
    EXPECT_FALSE(util::WriteSettings(no_dir, {}, errors));
    EXPECT_EQ(errors, std::vector<std::string>{"Unable to open settings file " + no_dir.string() +
                                               " for writing: No such file or directory"});

    // The rename fails when a non-empty directory is in the way; the
    // temporary file stays, the target is untouched.
    fs::create_directories(m_root / "settings.json" / "keep");
    errors.clear();
    EXPECT_FALSE(args.WriteSettingsFile(&errors));
    EXPECT_EQ(errors, std::vector<std::string>{"Failed renaming settings file " + (m_root / "settings.json.tmp").string() +
                                               " to " + (m_root / "settings.json").string() + ": Is a directory"});
    EXPECT_TRUE(fs::is_directory(m_root / "settings.json" / "keep"));
}

TEST_F(SettingsFileTest, SettingsOption)
{
    // Negated: nothing read or written; a run-time write is a logic error.
    Parse({"-nosettings"});
    WriteFile(m_root / "settings.json", "not json");
    std::string error;
    EXPECT_TRUE(args.InitSettings(error)) << error;
    EXPECT_FALSE(args.GetSettingsPath());
    try {
        args.WriteSettingsFile();
        ADD_FAILURE() << "write with the settings file disabled";
    } catch (const std::logic_error& e) {
        EXPECT_EQ(std::string(e.what()), "Attempt to write settings file when dynamic settings are disabled.");
    }
    EXPECT_EQ(test_files::ReadText(m_root / "settings.json"), "not json");

    // "0" is a file name, not a negation.
    Parse({"-settings=0"});
    ASSERT_TRUE(args.InitSettings(error)) << error;
    EXPECT_TRUE(fs::exists(m_root / "0"));

    // An absolute path is used unchanged.
    const fs::path abs = m_root / "elsewhere.json";
    const std::string arg = "-settings=" + abs.string();
    Parse({arg.c_str()});
    fs::path path, tmp;
    ASSERT_TRUE(args.GetSettingsPath(&path));
    ASSERT_TRUE(args.GetSettingsPath(&tmp, /*temp=*/true));
    EXPECT_EQ(path, abs);
    EXPECT_EQ(tmp, fs::path(abs.string() + ".tmp"));
    ASSERT_TRUE(args.InitSettings(error)) << error;
    EXPECT_EQ(test_files::ReadText(abs), "{\n   }\n");

    // On another chain the file lives in the chain directory.
    UseDataDir(m_root.string(), CBaseChainParams::SIGNET);
    Parse({});
    ASSERT_TRUE(args.GetSettingsPath(&path));
    EXPECT_EQ(path, m_root / "signet" / "settings.json");
}

// --- Directory lock ----------------------------------------------------------------

// Whether another process can take the lock on ".lock" in `dir` now.
// fcntl locks belong to a process, so the test forks; the child forgets the
// locks it inherited in the table (it holds none of them). A lock it is
// refused must be one held, not a lock file it could not open.
bool OtherProcessCanLock(const fs::path& dir)
{
    const pid_t pid = fork();
    if (pid == 0) {
        ReleaseDirectoryLocks();
        std::string open_error;
        const bool taken = LockDirectory(dir, ".lock", /*probe_only=*/true, &open_error);
        _exit(taken ? 0 : open_error.empty() ? 1 : 2);
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "the lock file could not be opened";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(DataDirTest, DirectoryLock)
{
    const fs::path dir = m_root / "locked";
    fs::create_directories(dir);

    // A probe leaves the lock file but holds nothing.
    EXPECT_TRUE(LockDirectory(dir, ".lock", /*probe_only=*/true));
    EXPECT_TRUE(fs::exists(dir / ".lock"));
    EXPECT_TRUE(OtherProcessCanLock(dir));

    ASSERT_TRUE(LockDirectory(dir, ".lock"));
    EXPECT_FALSE(OtherProcessCanLock(dir));
    EXPECT_TRUE(LockDirectory(dir, ".lock"));
    EXPECT_TRUE(LockDirectory(dir, ".lock", /*probe_only=*/true));

    // Other spellings of the same directory must not open the lock file a
    // second time: closing that descriptor would drop this process's lock.
    fs::create_symlink(dir, m_root / "link");
    const fs::path cwd = fs::current_path();
    fs::current_path(m_root);
    EXPECT_TRUE(LockDirectory(fs::path("locked"), ".lock"));
    fs::current_path(cwd);
    EXPECT_TRUE(LockDirectory(m_root / "link", ".lock"));
    EXPECT_TRUE(LockDirectory(dir / "." / "", ".lock", /*probe_only=*/true));
    EXPECT_FALSE(OtherProcessCanLock(dir));

    UnlockDirectory(m_root / "link", ".lock");
    EXPECT_TRUE(OtherProcessCanLock(dir));
    UnlockDirectory(dir, ".lock");  // not held: nothing happens

    // A lock file that cannot be opened is named with the cause; it is no
    // lock another process holds.
    fs::create_directories(m_root / "dir_lock" / ".lock");
    for (const auto& [directory, cause] : {std::pair{m_root / "missing", "No such file or directory"},
                                           std::pair{m_root / "dir_lock", "Is a directory"}}) {
        std::string open_error;
        EXPECT_FALSE(LockDirectory(directory, ".lock", /*probe_only=*/false, &open_error));
        EXPECT_EQ(open_error, "The lock file \"" + (directory / ".lock").string() + "\" cannot be opened: " + cause);
    }
}

// --- File utilities -------------------------------------------------------------------

TEST_F(DataDirTest, FileUtilities)
{
    EXPECT_TRUE(TryCreateDirectories(m_root / "a" / "b"));
    EXPECT_FALSE(TryCreateDirectories(m_root / "a" / "b"));
    WriteFile(m_root / "regular", "x");
    EXPECT_THROW(TryCreateDirectories(m_root / "regular"), fs::filesystem_error);

    EXPECT_TRUE(DirIsWritable(m_root));
    EXPECT_FALSE(DirIsWritable(m_root / "missing"));
    EXPECT_EQ(std::distance(fs::directory_iterator(m_root / "a"), fs::directory_iterator()), 1);

    WriteFile(m_root / "sized", std::string(1000, 'x'));
    EXPECT_EQ(GetFileSize((m_root / "sized").string().c_str(), 100), 100);
    EXPECT_EQ(GetFileSize((m_root / "sized").string().c_str(), 5000), 1000);
    EXPECT_EQ(GetFileSize((m_root / "missing").string().c_str(), 5000), 0);

    FILE* file = fsbridge::fopen(m_root / "alloc", "wb+");
    ASSERT_NE(file, nullptr);
    AllocateFileRange(file, 10, 131077);
    EXPECT_GE(fs::file_size(m_root / "alloc"), 131087u);
    EXPECT_TRUE(TruncateFile(file, 7));
    EXPECT_TRUE(FileCommit(file));
    std::fclose(file);
    EXPECT_EQ(fs::file_size(m_root / "alloc"), 7u);

    WriteFile(m_root / "new", "new");
    EXPECT_TRUE(RenameOver(m_root / "new", m_root / "sized"));
    EXPECT_EQ(test_files::ReadText(m_root / "sized"), "new");
    EXPECT_FALSE(RenameOver(m_root / "new", m_root / "sized"));

    EXPECT_TRUE(CheckDiskSpace(m_root, 0));
    EXPECT_FALSE(CheckDiskSpace(m_root, uint64_t{1} << 62));
}

TEST(FileLimits, RaiseFileDescriptorLimitStopsAtTheHardLimit)
{
    // Lowering the hard limit cannot be undone, so a child process does it.
    const pid_t pid = fork();
    if (pid == 0) {
        struct rlimit limit;
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max < 512) _exit(2);
        limit.rlim_cur = 256;
        limit.rlim_max = 512;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(3);
        if (RaiseFileDescriptorLimit(100) != 256) _exit(4);     // already enough
        if (RaiseFileDescriptorLimit(100000) != 512) _exit(5);  // capped
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
