// The option table and the soft defaults between options.

#include <init.h>

#include <chainparams.h>
#include <chainparamsbase.h>
#include <test/init/init_test_util.h>
#include <test/log_capture.h>
#include <util/process.h>
#include <util/system.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using Flags = ArgsManager::Flags;

//! The help text with every run of white space as one blank, so that
//! searches do not depend on where lines wrap.
std::string OneLine(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        const bool space = c == ' ' || c == '\n';
        // A blank is dropped when the output already ends in one, so "a \n  b" becomes "a b". A
        // run at the very start still leaves one blank, because out is empty at its first
        // character.
        if (space && !out.empty() && out.back() == ' ') continue;
        out += space ? ' ' : c;
    }
    return out;
}

// Flags are compared as whole words, so an extra flag on an option fails this test just as a
// missing one does. The entries sample the table; options left out of the map are not checked
// here.
TEST(OptionTableTest, FlagsOfChosenOptions)
{
    ArgsManager args;
    AddServerArgs(args);
    const std::map<std::string, unsigned int> expected{
        {"-dbcache", Flags::ALLOW_ANY},
        {"-dbbatchsize", Flags::ALLOW_ANY | Flags::DEBUG_ONLY},
        {"-addnode", Flags::ALLOW_ANY | Flags::NETWORK_ONLY},
        {"-rpcbind", Flags::ALLOW_ANY | Flags::NETWORK_ONLY | Flags::SENSITIVE},
        {"-rpcport", Flags::ALLOW_ANY | Flags::NETWORK_ONLY},
        {"-rpcpassword", Flags::ALLOW_ANY | Flags::SENSITIVE},
        {"-torpassword", Flags::ALLOW_ANY | Flags::SENSITIVE},
        {"-mempoolreplacement", 0},
        {"-networkactive", Flags::ALLOW_BOOL},
        {"-rpcwhitelistdefault", Flags::ALLOW_BOOL},
        {"-daemon", Flags::ALLOW_ANY},
        // Hidden names, a wallet name among them.
        {"-upnp", Flags::ALLOW_ANY},
        {"-lang", Flags::ALLOW_ANY},
        {"-dbcrashratio", Flags::ALLOW_ANY},
        {"-disablewallet", Flags::ALLOW_ANY},
        {"-zapwallettxes", Flags::ALLOW_ANY},
    };
    for (const auto& [name, flags] : expected) {
        // An optional is needed because 0 is a legal flag word: -mempoolreplacement is registered
        // with no flags at all and must still be told apart from a name that was not registered.
        const std::optional<unsigned int> got = args.GetArgFlags(name);
        ASSERT_TRUE(got.has_value()) << name;
        EXPECT_EQ(*got, flags) << name;
    }
    // The counterpart of the zero-flags entry: an unregistered name yields no value rather than 0.
    EXPECT_FALSE(args.GetArgFlags("-foo").has_value());
}

TEST(OptionTableTest, HelpListsVisibleOptionsOnly)
{
    ArgsManager args;
    AddServerArgs(args);
    // The message is flattened first, since a heading, a list of ports or an option with its
    // indent could otherwise be split by a line break and be missed by find().
    const std::string help = OneLine(args.GetHelpMessage());
    for (const char* heading : {"Options:", "Connection options:", "ZeroMQ notification options:",
                                "Debugging/Testing options:", "Chain selection options:", "Node relay options:",
                                "Block creation options:", "RPC server options:"}) {
        EXPECT_NE(help.find(heading), std::string::npos) << heading;
    }
    // Hidden names and debugging-only options stay out of the plain help;
    // every relay fee option is debugging-only except -minrelaytxfee.
    for (const char* absent : {" -upnp", " -lang", " -zapwallettxes", " -disablewallet", " -dbbatchsize",
                               " -incrementalrelayfee", " -dustrelayfee", " -checkblocks", "Wallet options:"}) {
        // The leading blank in each text ties the match to the start of an option name, so a
        // mention inside a longer word does not count. The end is open: " -lang" would also be
        // found in a longer name that begins the same way.
        EXPECT_EQ(help.find(absent), std::string::npos) << absent;
    }
    for (const char* present : {" -minrelaytxfee=<amt>", " -daemon", " -version", " -?",
                                " -bind=<addr>[:<port>][=onion]", " -blockfilterindex=<type>"}) {
        // Where the text includes "=<amt>" or "=<type>", the parameter shown to the user is
        // checked along with the name.
        EXPECT_NE(help.find(present), std::string::npos) << present;
    }
    // The help prints the compiled-in defaults, per chain where they differ.
    EXPECT_NE(help.find("127.0.0.1:8884=onion, testnet: 127.0.0.1:18886=onion, signet: 127.0.0.1:38885=onion, "
                        "regtest: 127.0.0.1:18844=onion"),
              std::string::npos);
    EXPECT_NE(help.find("default: 8882, testnet: 18882, signet: 38882,"), std::string::npos);
    EXPECT_NE(help.find("(default: 8883, testnet: 18885, signet: 18885,"), std::string::npos);
    // The lower bound depends on the machine and so has to be computed: with 8 cores the text
    // searched for is "(-8 to 15, 0 = auto". tinyformat prints by the type of the argument, so %u
    // still shows the minus sign.
    EXPECT_NE(help.find(tfm::format("(%u to 15, 0 = auto", -GetNumCores())), std::string::npos);
    EXPECT_NE(help.find("(default: revizareruzuz.pid)"), std::string::npos);

    // A second manager is used because parsing -help-debug changes what GetHelpMessage() returns;
    // the first one has to stay unparsed to show the plain help.
    ArgsManager debug_args;
    AddServerArgs(debug_args);
    const char* argv[] = {"quorvalentond", "-help-debug"};
    std::string error;
    ASSERT_TRUE(debug_args.ParseParameters(2, argv, error));
    const std::string debug_help = OneLine(debug_args.GetHelpMessage());
    EXPECT_NE(debug_help.find(" -dbbatchsize"), std::string::npos);
    EXPECT_NE(debug_help.find(" -incrementalrelayfee=<amt>"), std::string::npos);
    // Hidden is stronger than debugging-only: -help-debug brings back -dbbatchsize, yet -upnp
    // stays out of both texts.
    EXPECT_EQ(debug_help.find(" -upnp"), std::string::npos);
}

TEST(OptionTableTest, ParserRefusals)
{
    ArgsManager args;
    AddServerArgs(args);
    struct Case {
        std::vector<const char*> argv;
        std::string error;
    };
    const std::vector<Case> cases{
        {{"quorvalentond", "-foo"}, "Invalid parameter -foo"},
        {{"quorvalentond", "-nomempoolreplacement"}, "Negating of -mempoolreplacement is meaningless and therefore "
                                                     "forbidden"},
    };
    // One manager serves all the cases, so the result of each parse must not depend on what an
    // earlier one left behind.
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(args.ParseParameters(c.argv.size(), c.argv.data(), error));
        EXPECT_EQ(error, c.error);
    }
    // These words pass for different reasons. -nonetworkactive may be negated because its flags
    // include ALLOW_BOOL, which -mempoolreplacement with its flags of 0 lacks. -upnp and
    // -disablewallet are missing from the help but are still registered, so old configurations
    // naming them parse.
    const char* ok[] = {"quorvalentond", "-nonetworkactive", "-upnp=0", "-disablewallet"};
    std::string error;
    // The same manager has just refused two command lines, so this also shows that a refusal
    // leaves it usable. The count of 4 includes the program name.
    EXPECT_TRUE(args.ParseParameters(4, ok, error)) << error;
}

// The list from NumericOptionNames() and the option table are compared in both directions: names
// found in the help must be in the list, and names in the list must be registered. A new option
// documented with =<n> or =<ms> therefore fails here until it is added to the list.
TEST(OptionTableTest, NumericOptionsAreChecked)
{
    // Every option whose help names a number takes part in the check.
    ArgsManager args;
    AddServerArgs(args);
    // Without -help-debug the debugging-only options would be missing from the text, and their
    // numbers would escape the comparison.
    const char* argv[] = {"quorvalentond", "-help-debug"};
    std::string error;
    ASSERT_TRUE(args.ParseParameters(2, argv, error)) << error;
    const std::string help = OneLine(args.GetHelpMessage());
    const std::vector<std::string> names = NumericOptionNames();
    size_t found = 0;
    // The closing blank belongs to the pattern and relies on OneLine(), which turns the line break
    // after a parameter into a blank.
    for (const char* param : {"=<n> ", "=<ms> "}) {
        for (size_t at = help.find(param); at != std::string::npos; at = help.find(param, at + 1)) {
            // The name is cut out backwards from its parameter. In " -foo=<n> " with the blank at
            // 100, at is 105, rfind gives 100 and begin becomes 101, so substr(101, 4) is "-foo",
            // hyphen included.
            const size_t begin = help.rfind(" -", at) + 1;
            const std::string name = help.substr(begin, at - begin);
            EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
            ++found;
        }
    }
    // A floor on the number of matches: if the layout of the help changed and the patterns matched
    // nothing, the loop above would pass without having checked anything.
    EXPECT_GE(found, 30u);
    for (const std::string& name : names) {
        // The wallet's are registered by the wallet (not in this table).
        if (name == "-keypool" || name == "-txconfirmtarget" || name == "-dblogsize" || name == "-walletrescandelay") {
            continue;
        }
        // The reverse direction catches a name that stays in the list after its option was renamed
        // or removed from the table.
        EXPECT_TRUE(args.GetArgFlags(name).has_value()) << name;
    }
}

TEST(OptionTableTest, NumericOptionValues)
{
    struct Case {
        std::vector<std::string> words;
        bool accepted;
    };
    // The whole text must be a number: a sign in front is fine, while a unit, a leading blank or
    // an empty value is refused. The two -dbcache pairs show both sides of repetition: a bad value
    // is forgiven when a good one follows it, and a good one does not rescue a bad last one.
    const std::vector<Case> cases{
        {{}, true},
        {{"-dbcache=100"}, true},
        {{"-par=-2"}, true},
        {{"-prune=+600"}, true},
        {{"-noprune"}, true},
        {{"-dbcache=lots", "-dbcache=100"}, true},  // the last value counts
        {{"-dbcache=100", "-dbcache=1G"}, false},
        {{"-prune=2GB"}, false},
        {{"-maxconnections=8peers"}, false},
        {{"-bantime=1d"}, false},
        {{"-mempoolexpiry="}, false},
        {{"-maxtipage= 5"}, false},
        {{"-timeout=99999999999999999999"}, false},  // beyond 64 bits
    };
    for (const Case& c : cases) {
        const std::unique_ptr<ArgsManager> args = MakeNodeArgs(c.words);
        // The failure message names the last word, the one that decides the case. back() on an
        // empty vector is undefined, hence the separate text for the case without words.
        EXPECT_EQ(CheckNumericOptions(*args), c.accepted) << (c.words.empty() ? "(none)" : c.words.back());
    }
}

TEST(OnionTargetTest, OnionTargetIsNotTheP2PPort)
{
    // The "=onion" bind on 127.0.0.1 must not land on the port the node
    // binds on every address, on any chain.
    for (const std::string& chain : {CBaseChainParams::MAIN, CBaseChainParams::TESTNET, CBaseChainParams::SIGNET,
                                     CBaseChainParams::REGTEST}) {
        const auto base = CreateBaseChainParams(chain);
        // An empty ArgsManager gives the chain's built-in parameters, so the comparison is between
        // two defaults that live in different objects.
        const auto params = CreateChainParams(ArgsManager{}, chain);
        EXPECT_NE(base->OnionServiceTargetPort(), params->GetDefaultPort()) << chain;
    }
    // Two ports are also pinned by value; the same numbers appear in the -bind help text checked
    // in HelpListsVisibleOptionsOnly.
    EXPECT_EQ(CreateBaseChainParams(CBaseChainParams::MAIN)->OnionServiceTargetPort(), 8884);
    EXPECT_EQ(CreateBaseChainParams(CBaseChainParams::TESTNET)->OnionServiceTargetPort(), 18886);
}

// --- Soft defaults -----------------------------------------------------------

std::string Line(const std::string& rule) { return "InitParameterInteraction: parameter interaction: " + rule + "\n"; }

// An option left out of settings is not checked, but lines is compared in full and in order. A
// soft-set that a case does not expect therefore still shows up through its log line.
struct SoftSetCase {
    std::vector<std::string> args;
    std::map<std::string, std::string> settings; //!< option to the value it ends with ("" = unset)
    std::vector<std::string> lines;              //!< exactly the lines logged
};

TEST(ParameterInteractionTest, SoftSetRules)
{
    // The lines stand in the order in which the rules run, and a rule that finds its option
    // already set neither changes it nor logs. With -proxy alone, the proxy rule sets -listen,
    // -upnp and -discover to 0; the later -listen=0 rule then finds two of its three options taken
    // and logs just -listenonion. Moving a rule in InitParameterInteraction() can thus change both
    // values and lines.
    const std::vector<SoftSetCase> cases{
        {{}, {{"-listen", ""}, {"-discover", ""}}, {}},
        {{"-bind=127.0.0.1"}, {{"-listen", "1"}}, {Line("-bind set -> setting -listen=1")}},
        {{"-whitebind=127.0.0.1"}, {{"-listen", "1"}}, {Line("-whitebind set -> setting -listen=1")}},
        // -connect without -listen: -listen goes to 0, and with it -upnp,
        // -discover and -listenonion.
        {{"-connect=127.0.0.1"},
         {{"-dnsseed", "0"}, {"-listen", "0"}, {"-upnp", "0"}, {"-discover", "0"}, {"-listenonion", "0"}},
         {Line("-connect set -> setting -dnsseed=0"), Line("-connect set -> setting -listen=0"),
          Line("-listen=0 -> setting -upnp=0"), Line("-listen=0 -> setting -discover=0"),
          Line("-listen=0 -> setting -listenonion=0")}},
        // With -bind as well, the first rule already set -listen=1.
        {{"-connect=127.0.0.1", "-bind=127.0.0.1"},
         {{"-dnsseed", "0"}, {"-listen", "1"}, {"-discover", ""}, {"-listenonion", ""}},
         {Line("-bind set -> setting -listen=1"), Line("-connect set -> setting -dnsseed=0")}},
        // An explicit -listen=1 with -proxy stays: only the soft-sets that
        // take effect are logged.
        {{"-proxy=127.0.0.1:9050", "-listen=1"},
         {{"-listen", "1"}, {"-upnp", "0"}, {"-discover", "0"}},
         {Line("-proxy set -> setting -upnp=0"), Line("-proxy set -> setting -discover=0")}},
        {{"-proxy=127.0.0.1:9050"},
         {{"-listen", "0"}, {"-upnp", "0"}, {"-discover", "0"}, {"-listenonion", "0"}},
         {Line("-proxy set -> setting -listen=0"), Line("-proxy set -> setting -upnp=0"),
          Line("-proxy set -> setting -discover=0"), Line("-listen=0 -> setting -listenonion=0")}},
        {{"-externalip=1.2.3.4"}, {{"-discover", "0"}}, {Line("-externalip set -> setting -discover=0")}},
        {{"-blocksonly"}, {{"-whitelistrelay", "0"}}, {Line("-blocksonly=1 -> setting -whitelistrelay=0")}},
        {{"-whitelistforcerelay"},
         {{"-whitelistrelay", "1"}},
         {Line("-whitelistforcerelay=1 -> setting -whitelistrelay=1")}},
        // The earlier rule wins.
        {{"-blocksonly", "-whitelistforcerelay"},
         {{"-whitelistrelay", "0"}},
         {Line("-blocksonly=1 -> setting -whitelistrelay=0")}},
        {{"-listen=0", "-discover=1"},
         {{"-discover", "1"}, {"-upnp", "0"}, {"-listenonion", "0"}},
         {Line("-listen=0 -> setting -upnp=0"), Line("-listen=0 -> setting -listenonion=0")}},
    };
    for (const SoftSetCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto args = MakeNodeArgs(c.args);
        // The capture must exist before the call to see its lines, and a new one for each case
        // keeps the lines of different cases apart.
        LogCapture log;
        InitParameterInteraction(*args);
        for (const auto& [name, value] : c.settings) {
            if (value.empty()) {
                // IsArgSet() is asked directly because "unset" and "set to 0" are different
                // outcomes; a GetArg() with a fallback would blur them.
                EXPECT_FALSE(args->IsArgSet(name)) << name;
            } else {
                // The fallback "unset" equals none of the expected values, so an option that no
                // rule touched fails here and says so in the message.
                EXPECT_EQ(args->GetArg(name, "unset"), value) << name;
            }
        }
        EXPECT_EQ(log.Lines(), c.lines);
    }
}

// --- Version text ---------------------------------------------------------------

TEST(VersionTextTest, LicenceLayout)
{
    const std::string text = LicenseInfo();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    // Searching backwards from position 0 can match at the start alone, which makes this a test
    // for a prefix. The pieces below leave out the addresses, so those may change without breaking
    // the test.
    EXPECT_EQ(text.rfind("Copyright (C) ", 0), 0u) << text;
    EXPECT_NE(text.find("\n\nPlease contribute if you find Quorvalenton Core useful. Visit <"), std::string::npos);
    EXPECT_NE(text.find(" for further information about the software.\nThe source code is available from <"),
              std::string::npos);
    EXPECT_NE(text.find(">.\n\nThis is experimental software.\n"), std::string::npos);
}

TEST(LoggingSetupTest, OptionsReachTheLogger)
{
    // This is the process-wide logger. What the test sets on it outlasts the test, which is why
    // the output and prefix options are switched off again near the end.
    BCLog::Logger& logger = LogInstance();
    // InitLogging runs before the log is opened: take the logger back to
    // buffering for the test, and reopen it (file and console off) after.
    { LogCapture start_logger_once; }
    logger.DisconnectTestLogger();

    struct Case {
        std::vector<std::string> args;
        bool to_file;
        bool to_console;
    };
    // Console output is on by default, -daemon turns it off, and an explicit -printtoconsole
    // outweighs -daemon.
    const std::vector<Case> cases{
        {{}, true, true},
        {{"-daemon"}, true, false},
        {{"-daemon", "-printtoconsole"}, true, true},
        {{"-nodebuglogfile"}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto args = MakeNodeArgs(c.args);
        // Each call has to write both switches, on as well as off: the third case expects the
        // console back on after the second turned it off.
        InitLogging(*args);
        EXPECT_EQ(logger.m_print_to_file, c.to_file);
        EXPECT_EQ(logger.m_print_to_console, c.to_console);
    }

    InitLogging(*MakeNodeArgs({"-logtimemicros", "-logthreadnames", "-logtimestamps=0", "-logips",
                               "-debuglogfile=/tmp/elsewhere.log"}));
    EXPECT_TRUE(logger.m_log_time_micros);
    EXPECT_TRUE(logger.m_log_threadnames);
    EXPECT_FALSE(logger.m_log_timestamps);
    EXPECT_TRUE(fLogIPs);
    // An absolute path is taken as it stands, without the data directory in front.
    EXPECT_EQ(logger.m_file_path, fs::path("/tmp/elsewhere.log"));

    // A relative log file lands in the chain's data directory.
    InitLogging(*MakeNodeArgs({"-debuglogfile=node.log"}));
    EXPECT_EQ(logger.m_file_path, TestDataDir() / "regtest" / "node.log");
    // -logips was on in the call before and is absent from this one, so the global has to be reset
    // and not merely left alone.
    EXPECT_FALSE(fLogIPs);

    // File and console go off before StartLogging(), so that it does not open node.log or print
    // the waiting lines to the terminal.
    logger.m_print_to_file = false;
    logger.m_print_to_console = false;
    logger.m_log_timestamps = false;
    logger.m_log_time_micros = false;
    logger.m_log_threadnames = false;
    // The capture has to be in place before StartLogging() hands out the buffered lines; created
    // later, it would miss them.
    LogCapture log;
    ASSERT_TRUE(logger.StartLogging());
    // Every call logged the version line (timestamped as the options then
    // said); it waited in memory until now.
    const auto lines = log.Lines();
    const auto version_lines = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        // Lines may carry a time or thread prefix, so the version text is searched anywhere and
        // the ending is compared separately. " (release build)\n" has 17 characters, and the size
        // test comes first because size() - 17 is unsigned and would wrap on a shorter line.
        return line.find("Quorvalenton Core version ") != std::string::npos &&
               line.size() > 17 && line.compare(line.size() - 17, 17, " (release build)\n") == 0;
    });
    // Four calls from the table and two single ones after it make six. A case added to the table
    // raises this number.
    EXPECT_EQ(version_lines, 6);
}

} // namespace
