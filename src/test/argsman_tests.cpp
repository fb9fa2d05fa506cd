// The option store: registration, typed queries, command-line parsing,
// chain selection, section checks, the configuration file and the help text.
#include <util/system.h>

#include <chainparamsbase.h>
#include <util/string.h>

#include <logging.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// Gives the tests the protected parts of the store.
class TestArgsManager : public ArgsManager
{
public:
    using ArgsManager::ReadConfigStream;

    // Registers each (name, flags) pair in the OPTIONS category.
    void Register(const std::vector<std::pair<std::string, unsigned int>>& args)
    {
        // Help text is left empty because the tests that use this helper look at flags and values,
        // not at help output. Names carry their leading dash here, while the stored values are
        // looked up without it.
        for (const auto& arg : args) AddArg(arg.first, "", arg.second, OptionsCategory::OPTIONS);
    }

    // Builds an argument vector as main() would receive it and hands it to ParseParameters, so the
    // tests can list the options alone. The result and the error text are passed through
    // unchanged.
    bool Parse(const std::vector<std::string>& args, std::string& error)
    {
        // The program name fills index 0. It has to be there: parsing stops at the first word that
        // is not an option, so a real argument in this slot would not be read as one.
        std::vector<const char*> argv{"prog"};
        // The pointers borrow the text of `args`, which the caller keeps alive for the whole call.
        // The loop variable must stay a reference: with a copy, each pointer would dangle after
        // its turn.
        for (const std::string& arg : args) argv.push_back(arg.c_str());
        return ParseParameters(static_cast<int>(argv.size()), argv.data(), error);
    }

    // Feeds the text through the stream reader as if it came from a file called test.conf. That
    // name turns up again in section records and in the errors that say where a chain option
    // stands.
    bool ReadConfigString(const std::string& text, std::string& error, bool ignore_invalid_keys = false)
    {
        std::istringstream stream(text);
        return ReadConfigStream(stream, "test.conf", error, ignore_invalid_keys);
    }

    // The stored values of one source, as JSON, for comparisons.
    std::string CommandLine(const std::string& name)
    {
        // The lock is held until the JSON text is built, because FindKey returns a pointer into
        // the settings map and not a copy.
        LOCK(cs_args);
        return ToJson(util::FindKey(m_settings.command_line_options, name));
    }
    std::string Config(const std::string& section, const std::string& name)
    {
        LOCK(cs_args);
        // Two lookups in a row: first the section, then the name inside it. A missing section and
        // a missing name both end as "none", and the section "" holds the options written before
        // any header.
        auto* map = util::FindKey(m_settings.ro_config, section);
        return ToJson(map ? util::FindKey(*map, name) : nullptr);
    }
    std::vector<std::string> SectionNames()
    {
        LOCK(cs_args);
        std::vector<std::string> names;
        // Names are copied in the order of the records and duplicates are kept, so a test can
        // check how often a header was recorded.
        for (const SectionInfo& s : m_config_sections) names.push_back(s.m_name);
        return names;
    }
    void SetRw(const std::string& name, const util::SettingsValue& value)
    {
        // Writes straight into the settings-file values and replaces an earlier value of that
        // name. The name has no dash and may carry a section prefix, as in "test.secret". Nothing
        // is checked against the registered options on this path.
        LockSettings([&](util::Settings& s) { s.rw_settings[name] = value; });
    }

private:
    static std::string ToJson(const std::vector<util::SettingsValue>* values)
    {
        // "none" means the name has no entry at all, which differs from an empty list, written
        // "[]", and from an option given without a value, written [""].
        if (!values) return "none";
        util::SettingsValue array(util::SettingsValue::VARR);
        for (const auto& v : *values) array.push_back(v);
        // Compact JSON keeps the type visible: the text "1" prints with quotes while a negation
        // prints as a bare false, so ["1",false] tells the two apart.
        return array.write();
    }
};

// Options with this flag accept a negation such as -nofoo.
constexpr unsigned int ANY = ArgsManager::ALLOW_ANY;
// Options with this flag refuse a negation, whatever value follows it: both -nostr and -nostr=0
// are errors.
constexpr unsigned int STRING_ONLY = ArgsManager::ALLOW_STRING;

TEST(ArgsManager, ParseParameters)
{
    // The stored values are compared for failing cases too. With "-foo=1" followed by a refused
    // "-nobar=0", the list is still ["1"]: options read before the error stay stored, so a caller
    // must not take a failed parse for an untouched store.
    struct Case {
        std::vector<std::string> args;
        bool ok;
        std::string error;
        std::string foo;  // stored command-line values of "foo", as JSON
    } cases[] = {
        {{"-foo"}, true, "", R"([""])"},
        {{"-foo="}, true, "", R"([""])"},
        {{"-foo=a=b"}, true, "", R"(["a=b"])"},
        {{"--foo=1"}, true, "", R"(["1"])"},
        {{"-nofoo"}, true, "", "[false]"},
        {{"-nofoo=1"}, true, "", "[false]"},
        {{"-nofoo="}, true, "", "[false]"},
        {{"-nofoo=0"}, true, "", "[true]"},
        {{"-nofoo=abc"}, true, "", "[true]"},
        {{"-foo=1", "-nofoo"}, true, "", R"(["1",false])"},
        {{"-foo=1", "x", "-foo=2"}, true, "", R"(["1"])"},
        {{"-foo=1", "-", "-foo=2"}, true, "", R"(["1"])"},
        {{"-foo=1", "", "-bad"}, true, "", R"(["1"])"},
        {{"-test.foo=1"}, false, "Invalid parameter -test.foo", "none"},
        {{"-foo=1", "-nobar=0"}, false, "Invalid parameter -nobar", R"(["1"])"},
        {{"-no"}, false, "Invalid parameter -no", "none"},
        {{"-=x"}, false, "Invalid parameter -", "none"},
        {{"--"}, false, "Invalid parameter --", "none"},
        {{"---foo"}, false, "Invalid parameter ---foo", "none"},
        {{"-nostr"}, false, "Negating of -str is meaningless and therefore forbidden", "none"},
        {{"-nostr=0"}, false, "Negating of -str is meaningless and therefore forbidden", "none"},
        {{"-includeconf=a", "-includeconf=b"}, false,
         "-includeconf cannot be used from commandline; -includeconf=a\n"
         "-includeconf cannot be used from commandline; -includeconf=b\n",
         "none"},
        {{"-includeconf=a", "-noincludeconf"}, true, "", "none"},
        {{"-noincludeconf=0"}, false, "-includeconf cannot be used from commandline; -includeconf=true\n", "none"},
        {{"-noincludeconf", "-includeconf=b"}, false, "-includeconf cannot be used from commandline; -includeconf=b\n",
         "none"},
        // An option refused is named without its value: misspelt, or
        // written with a section, it may hold a secret all the same.
        {{"-rpcpasword=Sup3rS3cret"}, false, "Invalid parameter -rpcpasword", "none"},
        {{"-norpcpasword=Sup3rS3cret"}, false, "Invalid parameter -norpcpasword", "none"},
        {{"-test.secret=hunter2"}, false, "Invalid parameter -test.secret", "none"},
        {{"-secret:hunter2"}, false, "Invalid parameter -secret", "none"},
        {{"-secret\xc2\xa0hunter2"}, false, "Invalid parameter -secret", "none"},
        {{"--bad hunter2"}, false, "Invalid parameter --bad", "none"},
        // A sensitive option needs "=": the word after a space would be read
        // as the next argument (by a client, as the command it sends).
        {{"-secret", "hunter2"}, false, "-secret needs a value, written -secret=<value>", "none"},
        {{"--secret", "-hunter2"}, false, "-secret needs a value, written -secret=<value>", "none"},
        {{"-secret="}, true, "", "none"},
        {{"-foo=1", "-nosecret", "x"}, true, "", R"(["1"])"},
        // A word after a sensitive option may still be its value (or the
        // rest of it), however the option is written.
        {{"-nosecret", "-hunter2"}, false, "Invalid parameter ****", "none"},
        {{"-secret=", "-hunter2"}, false, "Invalid parameter ****", "none"},
        {{"-secret=a", "-hunter2"}, false, "Invalid parameter ****", "none"},
        {{"-foo=a", "-hunter2"}, false, "Invalid parameter -hunter2", R"(["a"])"},
    };
    // Each case gets a fresh store, so no value or registration carries over from the case before.
    for (const Case& c : cases) {
        TestArgsManager args;
        // Four kinds of option are needed: a plain one, one that cannot be negated, includeconf
        // with its own command-line rule, and a sensitive one whose value must not show up in
        // errors.
        args.Register({{"-foo", ANY}, {"-str", STRING_ONLY}, {"-includeconf", ANY},
                       {"-secret", ANY | ArgsManager::SENSITIVE}});
        std::string error;
        const std::string joined = Join(c.args, " ");
        // A negation is stored as a boolean. -nofoo and -nofoo=1 give false; -nofoo=0 strips the
        // "no", reads 0 as false and negates it, giving true. The word abc reads as 0, so
        // -nofoo=abc is true as well, while an empty value counts as a plain negation.
        EXPECT_EQ(args.Parse(c.args, error), c.ok) << joined;
        // The whole message is compared. For includeconf, each remaining value gets its own line,
        // and a later -noincludeconf clears the earlier ones. -noincludeconf=0 is a double
        // negative, so it counts as a value and is shown as "true".
        EXPECT_EQ(error, c.error) << joined;
        // A lone "-", an empty word or a word without a dash ends the options without an error. In
        // "-foo=1", "", "-bad" the unknown -bad is therefore not examined, and foo keeps its
        // single value.
        EXPECT_EQ(args.CommandLine("foo"), c.foo) << joined;
    }
}

// The word after a sensitive option, with "=" or without, stands for its
// value wherever an error shows it.
TEST(ArgsManager, MaskedCommandLineWord)
{
    // One store serves all cases because nothing is parsed: the answer depends on the registered
    // flags and on the words passed in.
    TestArgsManager args;
    args.Register({{"-foo", ANY}, {"-secret", ANY | ArgsManager::SENSITIVE}});
    struct Case {
        // Plain pointers are enough here, since they point to string literals that live as long as
        // the program.
        std::vector<const char*> argv;
        std::string shown;  // of the last word
    } cases[] = {
        {{"prog", "-secret", "hunter2"}, "****"},
        {{"prog", "--secret", "hunter2"}, "****"},
        {{"prog", "-nosecret", "hunter2"}, "****"},
        {{"prog", "-test.secret", "hunter2"}, "****"},
        {{"prog", "-secret=", "hunter2"}, "****"},
        {{"prog", "-nosecret=", "hunter2"}, "****"},
        {{"prog", "-secret=hunter", "2"}, "****"},
        {{"prog", "-foo=", "word"}, "word"},
        {{"prog", "-foo", "word"}, "word"},
        {{"prog", "-unknown", "word"}, "word"},
        {{"prog", "other", "word"}, "word"},
        {{"prog", "word"}, "word"},
    };
    for (const Case& c : cases) {
        // The vector includes the program name, so for {"prog", "word"} the index is 1 and the
        // word before it is the program name, which is no option and masks nothing.
        const int last = static_cast<int>(c.argv.size()) - 1;
        EXPECT_EQ(args.MaskedCommandLineWord(c.argv.data(), last), c.shown)
            << Join(c.argv, std::string(" "), [](const char* word) { return std::string(word); });
    }
}

TEST(ArgsManager, ParseParametersReplacesTheCommandLine)
{
    TestArgsManager args;
    args.Register({{"-foo", ANY}, {"-bar", ANY}});
    std::string error;
    ASSERT_TRUE(args.Parse({"-foo=1"}, error));
    // Repeated options within one parse pile up, but a second parse starts the command line
    // afresh. After this call -foo is unset again and not merged with -bar.
    ASSERT_TRUE(args.Parse({"-bar=2"}, error));
    EXPECT_FALSE(args.IsArgSet("-foo"));
    EXPECT_EQ(args.GetArg("-bar", ""), "2");
}

TEST(ArgsManager, TypedQueries)
{
    // One stored value is read through each typed query. The expected columns show that the
    // queries do not refuse odd text: "12abc" is the number 12 and "abc" is 0. When an option is
    // repeated, the last value is the one that counts.
    struct Case {
        std::vector<std::string> args;
        std::string text;
        int64_t number;
        bool boolean;
        bool negated;
        // What the read as a boolean reports: a value that is not a whole
        // number, for the start-up warning ("" for none).
        std::string not_a_number{};
    } cases[] = {
        {{}, "default", 99, true, false},
        {{"-foo"}, "", 0, true, false},
        {{"-nofoo"}, "0", 0, false, true},
        {{"-nofoo=0"}, "1", 1, true, false},
        {{"-foo=12abc"}, "12abc", 12, true, false, "12abc"},
        {{"-foo=abc"}, "abc", 0, false, false, "abc"},
        {{"-foo=yes"}, "yes", 0, false, false, "yes"},
        {{"-foo= 7"}, " 7", 7, true, false, " 7"},
        {{"-foo=+1"}, "+1", 1, true, false},
        {{"-foo=-"}, "-", 0, false, false, "-"},
        {{"-foo=99999999999999999999"}, "99999999999999999999", std::numeric_limits<int64_t>::max(), true, false},
        // As a boolean only the low 32 bits of the integer count: here 0.
        {{"-foo=-99999999999999999999"}, "-99999999999999999999", std::numeric_limits<int64_t>::min(), false, false},
        {{"-foo=1", "-foo=2"}, "2", 2, true, false},
        {{"-foo=yes", "-foo=1"}, "1", 1, true, false},
    };
    for (const Case& c : cases) {
        TestArgsManager args;
        args.Register({{"-foo", ANY}});
        std::string error;
        ASSERT_TRUE(args.Parse(c.args, error)) << error;
        const std::string joined = Join(c.args, " ");
        // A negation reads as text too: -nofoo gives "0" and -nofoo=0 gives "1". The default is
        // returned when nothing is set; an option without a value gives the empty string instead.
        EXPECT_EQ(args.GetArg("-foo", "default"), c.text) << joined;
        // The int64_t literal picks the integer overload. Numbers beyond the range stop at the
        // nearest limit instead of wrapping, so twenty nines give the maximum and their negative
        // gives the minimum.
        EXPECT_EQ(args.GetArg("-foo", int64_t{99}), c.number) << joined;
        // This check must stay above the GetBoolArg call, which is what fills the report.
        EXPECT_TRUE(args.GetNonNumericSwitches().empty()) << joined;  // only a read as a boolean reports
        // The default is true, so a false result has to come from the stored value. The largest
        // int64_t has all its low 32 bits set and is therefore true, while the smallest has them
        // all clear and is false.
        EXPECT_EQ(args.GetBoolArg("-foo", true), c.boolean) << joined;
        EXPECT_EQ(args.IsArgNegated("-foo"), c.negated) << joined;
        // A negated option counts as set; the query is false just for the case without arguments.
        EXPECT_EQ(args.IsArgSet("-foo"), !c.args.empty()) << joined;
        // The report maps the option name, with its dash, to the text as written. " 7" is reported
        // although it reads as 7, because of its leading space, whereas "+1" is accepted as a
        // whole number. In the last case the earlier "yes" is not reported, since 1 decides.
        const std::map<std::string, std::string> expected =
            c.not_a_number.empty() ? std::map<std::string, std::string>{}
                                   : std::map<std::string, std::string>{{"-foo", c.not_a_number}};
        EXPECT_EQ(args.GetNonNumericSwitches(), expected) << joined;
    }
    // A secret is not kept to be shown.
    TestArgsManager args;
    args.Register({{"-secret", ANY | ArgsManager::SENSITIVE}});
    std::string error;
    ASSERT_TRUE(args.Parse({"-secret=hunter2"}, error)) << error;
    // The text is no number and reads as false in spite of the default. This read also creates the
    // report entry checked next, which names the option but masks its value.
    EXPECT_FALSE(args.GetBoolArg("-secret", true));
    EXPECT_EQ(args.GetNonNumericSwitches(), (std::map<std::string, std::string>{{"-secret", "****"}}));
}

// Values only the settings file holds, as every query reads them: a whole
// number reads as its decimal text wherever text is wanted, and a list
// stands for its last element wherever one value is asked for (as repeated
// command-line values do). The reader of the file refuses every other type.
TEST(ArgsManager, SettingsFileValuesOfOtherTypes)
{
    // Builds a JSON array value. The vector is taken by value so that its elements can be moved
    // into the array.
    const auto list = [](std::vector<util::SettingsValue> elements) {
        util::SettingsValue array(util::SettingsValue::VARR);
        for (util::SettingsValue& e : elements) array.push_back(std::move(e));
        return array;
    };
    // Holds what each query should give for one stored value; `all` is the result of GetArgs,
    // which returns every element where the other queries take the last one.
    struct Case {
        const char* name;
        util::SettingsValue value;
        std::string text;
        int64_t number;
        bool boolean;
        bool negated;
        std::vector<std::string> all;
    } cases[] = {
        {"a number", util::SettingsValue(300), "300", 300, true, false, {"300"}},
        {"zero", util::SettingsValue(0), "0", 0, false, false, {"0"}},
        {"a negative number", util::SettingsValue(-7), "-7", -7, true, false, {"-7"}},
        {"names", list({"w1", "w2"}), "w2", 0, false, false, {"w1", "w2"}},
        {"mixed", list({"a", true, 12}), "12", 12, true, false, {"a", "1", "12"}},
        {"ending in false", list({"a", false}), "0", 0, false, true, {"a", "0"}},
        {"empty", list({}), "default", 99, true, false, {}},
    };
    for (const Case& c : cases) {
        // Adds the case name to any failure reported before this loop turn ends.
        SCOPED_TRACE(c.name);
        TestArgsManager args;
        // No option is registered first: these queries go by name and need no flags. The key is
        // stored as "foo" and asked for as "-foo".
        args.SetRw("foo", c.value);
        // For the list "a", true, 12 the last element decides and gives "12". An empty list has no
        // last element and behaves like an unset option, so the defaults come back.
        EXPECT_EQ(args.GetArg("-foo", "default"), c.text);
        EXPECT_EQ(args.GetArg("-foo", int64_t{99}), c.number);
        EXPECT_EQ(args.GetBoolArg("-foo", true), c.boolean);
        // A list that ends in false counts as negated. The number 0 does not, although both read
        // as false and as the text "0".
        EXPECT_EQ(args.IsArgNegated("-foo"), c.negated);
        // Each element is turned into text on its own: true becomes "1" and false becomes "0". A
        // single number gives a list of one.
        EXPECT_EQ(args.GetArgs("-foo"), c.all);
    }
}

TEST(ArgsManager, SoftAndForcedValues)
{
    TestArgsManager args;
    args.Register({{"-foo", ANY}, {"-bar", ANY}});
    std::string error;
    ASSERT_TRUE(args.Parse({"-nofoo"}, error));
    // SoftSetArg stores a value if the option has none yet and returns whether it did. The
    // negation from the command line blocks it, so the value stays false.
    EXPECT_FALSE(args.SoftSetArg("-foo", "1"));  // a negation is a value
    EXPECT_FALSE(args.GetBoolArg("-foo", true));

    // -bar has no value yet, so this call stores "0" and succeeds. The next one finds that value
    // and changes nothing, which is why the boolean read after it still gives false.
    EXPECT_TRUE(args.SoftSetBoolArg("-bar", false));
    EXPECT_FALSE(args.SoftSetBoolArg("-bar", true));
    EXPECT_FALSE(args.GetBoolArg("-bar", true));
    EXPECT_FALSE(args.IsArgNegated("-bar"));  // forced "0" is text, not a negation

    // Forcing overrides what was parsed. The negation is hidden behind the text "0": the option
    // still reads as false but is no longer negated.
    args.ForceSetArg("-foo", "0");
    EXPECT_TRUE(args.IsArgSet("-foo"));
    EXPECT_FALSE(args.IsArgNegated("-foo"));
    EXPECT_FALSE(args.GetBoolArg("-foo", true));
    // A second forced value replaces the first one.
    args.ForceSetArg("-foo", "5");
    EXPECT_EQ(args.GetArg("-foo", int64_t{0}), 5);
}

TEST(ArgsManager, RegistryFlags)
{
    TestArgsManager args;
    // The name is cut at "=" for the lookup, and "=<n>" is kept for the help text. The flags are
    // thus found under "-dbcache" and not under the full string.
    args.AddArg("-dbcache=<n>", "help", ArgsManager::ALLOW_INT, OptionsCategory::OPTIONS);
    // Registered first but in the later category. If the order of registration decided, the lookup
    // below would return this entry's flags instead of those from CONNECTION.
    args.AddArg("-twice", "", ArgsManager::ALLOW_BOOL, OptionsCategory::RPC);
    args.AddArg("-twice", "", ArgsManager::ALLOW_STRING, OptionsCategory::CONNECTION);
    EXPECT_EQ(args.GetArgFlags("-dbcache"), std::optional<unsigned int>{ArgsManager::ALLOW_INT});
    EXPECT_EQ(args.GetArgFlags("-dbcache=<n>"), std::nullopt);
    // The lower category wins.
    EXPECT_EQ(args.GetArgFlags("-twice"), std::optional<unsigned int>{ArgsManager::ALLOW_STRING});
    EXPECT_EQ(args.GetArgFlags("-missing"), std::nullopt);
}

TEST(ArgsManager, NetworkOnlyOptionsPerNetwork)
{
    // `visible` says whether a network-only option set outside any section takes effect on that
    // network. The empty name stands for a store on which no network has been selected.
    struct Case {
        std::string network;
        bool visible;
    } cases[] = {{"main", true}, {"test", false}, {"signet", false}, {"regtest", false}, {"", false}};
    for (const Case& c : cases) {
        TestArgsManager args;
        // -plain is the control without the flag; -negonly has the same flag as -netonly but is
        // negated in the file, so the two show how a value and a negation differ.
        args.Register({{"-netonly", ANY | ArgsManager::NETWORK_ONLY}, {"-plain", ANY}, {"-negonly", ANY | ArgsManager::NETWORK_ONLY}});
        std::string error;
        // All three lines stand before any section header. In the last one the leading "no" is
        // stripped and the rest names -negonly.
        ASSERT_TRUE(args.ReadConfigString("netonly=1\nplain=1\nnonegonly=1\n", error)) << error;
        if (!c.network.empty()) args.SelectConfigNetwork(c.network);
        EXPECT_EQ(args.IsArgSet("-netonly"), c.visible) << c.network;
        // GetArgs has to follow the same visibility rule as IsArgSet, so a hidden value must not
        // appear in the list either.
        EXPECT_EQ(args.GetArgs("-netonly").size(), c.visible ? 1u : 0u) << c.network;
        EXPECT_TRUE(args.IsArgSet("-plain")) << c.network;
        // A negation in the default section counts on every network.
        EXPECT_TRUE(args.IsArgNegated("-negonly")) << c.network;
        // Lists network-only options whose value outside a section is ignored on the selected
        // network. -negonly is absent because its negation still counts, and without a selected
        // network there is nothing to compare against, so the set is empty.
        const std::set<std::string> unsuitable = args.GetUnsuitableSectionOnlyArgs();
        EXPECT_EQ(unsuitable, c.visible || c.network.empty() ? std::set<std::string>{} : std::set<std::string>{"-netonly"})
            << c.network;
    }

    // Set in the network's own section too: nothing to report.
    TestArgsManager args;
    args.Register({{"-netonly", ANY | ArgsManager::NETWORK_ONLY}});
    std::string error;
    ASSERT_TRUE(args.ReadConfigString("netonly=1\n[test]\nnetonly=2\n", error)) << error;
    // The [test] section becomes readable through this selection. Its value 2 is then used for
    // -netonly, while the 1 outside the section is ignored on this network.
    args.SelectConfigNetwork("test");
    EXPECT_TRUE(args.GetUnsuitableSectionOnlyArgs().empty());
    EXPECT_EQ(args.GetArg("-netonly", ""), "2");
}

TEST(ArgsManager, GetChainName)
{
    const std::string combination =
        "Invalid combination of -regtest, -signet, -testnet and -chain. Can use at most one.";
    // Command line and configuration text are given separately because their precedence matters.
    // An empty `expected` marks a case that must throw, which works because an empty chain name is
    // itself refused.
    struct Case {
        std::vector<std::string> args;
        std::string config;
        std::string expected;  // empty: throws `error`
        std::string error{};
    } cases[] = {
        {{}, "", "main"},
        {{"-testnet"}, "", "test"},
        {{"-signet"}, "", "signet"},
        {{"-chain=regtest"}, "", "regtest"},
        {{"-chain=foo"}, "", "foo"},
        // No name at all is no chain to be refused later as unknown "".
        {{"-chain="}, "", "", "-chain is empty: it must name the network (main, test, signet or regtest)"},
        {{}, "chain=\n", "", "-chain is empty: it must name the network (main, test, signet or regtest)"},
        {{"-nochain"}, "", "", "-nochain names no network: -chain must name one (main, test, signet or regtest)"},
        {{"-chain=", "-chain=regtest"}, "", "regtest"},
        {{"-regtest=0"}, "", "main"},
        {{"-regtest="}, "", "regtest"},
        {{"-regtest=2"}, "", "regtest"},
        {{"-regtest", "-testnet"}, "", "", combination},
        {{"-chain=main", "-signet"}, "", "", combination},
        {{"-nochain", "-regtest"}, "", "", combination},
        {{"-testnet", "-chain=test"}, "", "", combination},
        {{"-noregtest"}, "regtest=1\n", "regtest"},
        {{}, "testnet=1\n", "test"},
        {{"-chain=signet"}, "testnet=0\n", "signet"},
        // A word would read as 0 and select the main network.
        {{"-regtest=yes"}, "", "", "Invalid value for -regtest: 'yes' (a switch takes 1 or 0)"},
        {{"-regtest=true"}, "", "", "Invalid value for -regtest: 'true' (a switch takes 1 or 0)"},
        {{"-testnet=1x"}, "", "", "Invalid value for -testnet: '1x' (a switch takes 1 or 0)"},
        {{}, "signet=on\n", "", "Invalid value for -signet: 'on' (a switch takes 1 or 0)"},
        {{"-regtest=yes", "-regtest=1"}, "", "regtest"},
        // Negated, a word reads as a double negative and selects the
        // network: refused as well, named as written. A number is kept.
        {{"-notestnet=yes"}, "", "", "Invalid value for -notestnet: 'yes' (a switch takes 1 or 0)"},
        {{"-nosignet=true"}, "", "", "Invalid value for -nosignet: 'true' (a switch takes 1 or 0)"},
        {{"-noregtest=yes"}, "", "", "Invalid value for -noregtest: 'yes' (a switch takes 1 or 0)"},
        {{}, "notestnet=yes\n", "", "Invalid value for -notestnet: 'yes' (a switch takes 1 or 0)"},
        {{"-notestnet=0"}, "", "test"},
        {{"-notestnet=yes", "-notestnet=0"}, "", "test"},
        {{"-notestnet=0", "-notestnet=yes"}, "", "", "Invalid value for -notestnet: 'yes' (a switch takes 1 or 0)"},
        // As for a plain word, only the value that decides counts.
        {{"-notestnet=yes", "-testnet=0"}, "", "main"},
        {{"-testnet=0"}, "notestnet=yes\n", "main"},
        {{"-notestnet=1"}, "notestnet=yes\n", "", "Invalid value for -notestnet: 'yes' (a switch takes 1 or 0)"},
        {{"-notestnet=yes", "-notestnet=1"}, "testnet=1\n", "test"},
        // A chain option in a section chooses nothing, a word there is
        // refused with where it stands.
        {{}, "[regtest]\nregtest=1\n", "main"},
        {{}, "[main]\ntestnet=1\n", "main"},
        {{}, "[test]\nchain=regtest\n", "main"},
        {{"-regtest"}, "[regtest]\nchain=main\n", "regtest"},
        {{}, "[main]\nchain=regtest\n", "main"},
        {{}, "[main]\ntestnet=yes\n", "",
         "Invalid value for -testnet: 'yes' (a switch takes 1 or 0) at test.conf:2 in section [main]"},
        {{}, "[main]\nnotestnet=yes\n", "",
         "Invalid value for -notestnet: 'yes' (a switch takes 1 or 0) at test.conf:2 in section [main]"},
        {{"-regtest"}, "main.signet=on\n", "",
         "Invalid value for -signet: 'on' (a switch takes 1 or 0) at test.conf:1 in section [main]"},
    };
    for (const Case& c : cases) {
        TestArgsManager args;
        // Registers the chain options. Without this, both parsing and reading the file would
        // refuse them as unknown before GetChainName could be asked.
        SetupChainParamsBaseOptions(args);
        std::string error;
        // Parsing has to succeed in every case, including -regtest=yes: a bad word is accepted
        // here and refused later, when the chain name is worked out.
        ASSERT_TRUE(args.Parse(c.args, error)) << error;
        ASSERT_TRUE(args.ReadConfigString(c.config, error)) << error;
        const std::string joined = Join(c.args, " ") + " / " + c.config;
        if (c.expected.empty()) {
            try {
                args.GetChainName();
                // Reached if no exception was thrown. The failure is recorded without throwing, so
                // the catch block is not entered.
                ADD_FAILURE() << "expected a throw: " << joined;
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), c.error) << joined;
            }
        } else {
            // A negated switch on the command line lets the file decide: -noregtest with regtest=1
            // gives regtest. A plain zero does not: -testnet=0 with notestnet=yes gives main, and
            // the word in the file goes unnoticed. An unknown name such as "foo" is returned as it
            // stands.
            EXPECT_EQ(args.GetChainName(), c.expected) << joined;
            // Start-up asks again once the network's section is read too:
            // the answer stays.
            args.SelectConfigNetwork(c.expected);
            EXPECT_EQ(args.GetChainName(), c.expected) << joined << " (after the selection)";
        }
    }

    // The settings file, read once the network is chosen, chooses nothing:
    // a chain option there, a word included, changes no later answer.
    TestArgsManager args;
    SetupChainParamsBaseOptions(args);
    std::string error;
    ASSERT_TRUE(args.Parse({"-regtest"}, error)) << error;
    // Each value would show if it were read: the word would be refused, and a second switch or a
    // chain name beside -regtest would be an invalid combination.
    args.LockSettings([](util::Settings& settings) {
        settings.rw_settings["regtest"] = "yes";
        settings.rw_settings["testnet"] = "1";
        settings.rw_settings["chain"] = "main";
    });
    EXPECT_EQ(args.GetChainName(), "regtest");
}

// Each chain option written inside a section is kept with where it stands
// and as written, for the start-up warning; none outside a section.
TEST(ArgsManager, ChainOptionsInSections)
{
    TestArgsManager args;
    SetupChainParamsBaseOptions(args);
    // The port line inside [main] needs a registered option to be accepted. It checks that an
    // ordinary option in a section is not collected.
    args.Register({{"-port", ANY}});
    std::string error;
    ASSERT_TRUE(args.ReadConfigString(
        "main.signet=1\nregtest=1\nnotestnet=0\n[main]\ntestnet=1\nport=2\n[test]\nnotestnet=\nchain=main\n",
        error))
        << error;
    std::vector<std::string> found;
    for (const ChainOptionInSection& o : args.GetChainOptionsInSections()) {
        // All five fields go into one string, so a single comparison covers them and a failure
        // prints readable entries.
        found.push_back(tinyformat::format("%s:%i [%s] %s '%s'", o.m_file, o.m_line, o.m_section, o.m_key, o.m_value));
    }
    EXPECT_EQ(found, (std::vector<std::string>{"test.conf:1 [main] signet '1'", "test.conf:5 [main] testnet '1'",
                                               "test.conf:8 [test] notestnet ''", "test.conf:9 [test] chain 'main'"}));
}

TEST(ArgsManager, BaseChainParams)
{
    // These values are fixed points for users: a change to a directory name or port would make an
    // existing setup look in another place or connect to another port.
    struct Case {
        std::string chain;
        std::string data_dir;
        uint16_t rpc_port;
        uint16_t onion_port;
    } cases[] = {
        // The onion service forwards to a port of its own on main and test,
        // apart from the P2P port, so its bind never clashes with the
        // wildcard listener.
        {"main", "", 8882, 8884},
        {"test", "testnet4", 18882, 18886},
        {"signet", "signet", 38882, 38885},
        {"regtest", "regtest", 18843, 18844},
    };
    for (const Case& c : cases) {
        const auto params = CreateBaseChainParams(c.chain);
        EXPECT_EQ(params->DataDir(), c.data_dir);
        EXPECT_EQ(params->RPCPort(), c.rpc_port);
        EXPECT_EQ(params->OnionServiceTargetPort(), c.onion_port);
    }
    try {
        // GetChainName passes an unknown name through, so the refusal has to happen here. The
        // exception is expected, and reaching the next line is a failure.
        CreateBaseChainParams("foo");
        ADD_FAILURE() << "unknown chain accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "CreateBaseChainParams: Unknown chain foo.");
    }
}

TEST(ConfigFile, Errors)
{
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"-port=1\n", "parse error on line 1: -port, options in configuration file must be specified without leading -"},
        {"\n# comment\nport\n", "parse error on line 3: port, expected name=value"},
        {"noport\n", "parse error on line 1: noport, if you intended to specify a negated option, use noport=1 instead"},
        {"nofoo\n", "parse error on line 1: expected name=value"},  // no option: no name, no hint
        {"no\n", "parse error on line 1: expected name=value"},
        {"port 1\n", "parse error on line 1: port, expected \"=\" after the option name"},
        {"rpcpassword=abc#def\n", "parse error on line 1, using # in rpcpassword can be ambiguous and should be avoided"},
        {"rpcpassword=abc # comment\n", "parse error on line 1, using # in rpcpassword can be ambiguous and should be avoided"},
        {"[test]\nrpcpassword=a#b\n", "parse error on line 2, using # in rpcpassword can be ambiguous and should be avoided"},
        {"nostr=1\n", "Negating of -str is meaningless and therefore forbidden"},
        {"test.nostr=1\n", "Negating of -str is meaningless and therefore forbidden"},
        {"port=1\nunknown=1\n", "Invalid configuration value unknown"},
        {"[test]\nmain.port=1\n", "Invalid configuration value test.main.port"},
        // A parse error shows nothing of a line after the first character
        // that cannot be part of an option name, and no name that is no
        // option: either may be a password, whatever separates it.
        {"-rpcpassword=hunter2\n", "parse error on line 1: -rpcpassword, options in configuration file must be specified without leading -"},
        {"-rpcpassword hunter2\n", "parse error on line 1: -rpcpassword, options in configuration file must be specified without leading -"},
        {"--rpcpassword hunter2=x\n", "parse error on line 1: --rpcpassword, options in configuration file must be specified without leading -"},
        {"-rpcpasswordhunter2\n", "parse error on line 1: options in configuration file must be specified without leading -"},
        {"rpcpassword hunter2\n", "parse error on line 1: rpcpassword, expected \"=\" after the option name"},
        {"rpcpassword\thunter2\n", "parse error on line 1: rpcpassword, expected \"=\" after the option name"},
        {"rpcpassword:hunter2\n", "parse error on line 1: rpcpassword, expected \"=\" after the option name"},
        {"rpcpassword\xc2\xa0hunter2\n", "parse error on line 1: rpcpassword, expected \"=\" after the option name"},
        {"rpcpasswordhunter2\n", "parse error on line 1: expected name=value"},
        {"RPCPASSWORD hunter2\n", "parse error on line 1: expected name=value"},
        {"hunter2\n", "parse error on line 1: expected name=value"},
        {"rpcpassword  hunter2 x=y\n", "parse error on line 1: rpcpassword, expected \"=\" after the option name"},
        {"rpcpassword hun=ter2\n", "parse error on line 1: rpcpassword, expected \"=\" after the option name"},
        {"[test]\nrpcpassword:hunter2=x\n", "parse error on line 2: rpcpassword, expected \"=\" after the option name"},
        {"rpcauth alice:hunter2\n", "parse error on line 1: rpcauth, expected \"=\" after the option name"},
        {"test.rpcpassword hunter2\n", "parse error on line 1: test.rpcpassword, expected \"=\" after the option name"},
        {"norpcpassword hunter2\n", "parse error on line 1: norpcpassword, expected \"=\" after the option name"},
        {"rpcpassword\n", "parse error on line 1: rpcpassword, expected name=value"},
    };
    for (const Case& c : cases) {
        TestArgsManager args;
        // The registered names decide what a parse error may show. "rpcpassword" followed by a tab
        // is named because it is registered; the same letters run together with the value match no
        // option, so the message leaves them out.
        args.Register({{"-port", ANY}, {"-str", STRING_ONLY}, {"-rpcpassword", ANY | ArgsManager::SENSITIVE},
                       {"-rpcauth", ANY | ArgsManager::SENSITIVE}});
        std::string error;
        EXPECT_FALSE(args.ReadConfigString(c.text, error)) << c.text;
        // A "#" in rpcpassword is an error even with a space before it, since cutting the line
        // there might silently shorten the password.
        EXPECT_EQ(error, c.error) << c.text;
        // A separate check on top of the exact comparison: should an expected message be edited to
        // include the secret text, this line still fails.
        EXPECT_EQ(error.find("hunter2"), std::string::npos) << c.text;
    }
}

TEST(ConfigFile, Values)
{
    // `section` and `name` pick the one entry to compare; the rest of the text is there to
    // influence it. The name is split off at the first "=" and both sides are trimmed, so "port =
    // b = c " stores "b = c". Spaces inside the brackets of a header are kept as part of the
    // section name.
    struct Case {
        std::string text;
        std::string section;
        std::string name;
        std::string values;  // JSON
    } cases[] = {
        {"# only comments\n\n \t \r\n", "", "port", "none"},
        {"port=1\r\n", "", "port", R"(["1"])"},
        {"rpcuser=abc#def\n", "", "rpcuser", R"(["abc"])"},
        {"[test]\nport=1\n", "test", "port", R"(["1"])"},
        {"test.port=1\n", "test", "port", R"(["1"])"},
        {"  [test]  \nport=1\n", "test", "port", R"(["1"])"},
        {"[ test ]\nport=1\n", " test ", "port", R"(["1"])"},
        {"port = b = c \n", "", "port", R"(["b = c"])"},
        {"port=1\nport=2\nnoport=1\nport=3\n", "", "port", R"(["1","2",false,"3"])"},
        {"noport=0\n", "", "port", "[true]"},
        {"[test]\nport=1\n[main]\nport=2\n", "main", "port", R"(["2"])"},
        {"[foo\nport=1\n", "", "port", "none"},  // "[foo" is no header: no "=" makes it an error
    };
    for (const Case& c : cases) {
        TestArgsManager args;
        args.Register({{"-port", ANY}, {"-rpcuser", ANY}});
        std::string error;
        const bool ok = args.ReadConfigString(c.text, error);
        // rfind with position 0 can match at the very start alone, which makes it a prefix test.
        // Every case except the one starting with "[foo" must be read without an error.
        EXPECT_EQ(ok, c.text.rfind("[foo", 0) != 0) << c.text << error;
        // This also runs for the failing case: its second line is valid, yet port must be absent,
        // because the error on the first line ends the reading.
        EXPECT_EQ(args.Config(c.section, c.name), c.values) << c.text;
    }
}

TEST(ConfigFile, StopsAtTheFirstError)
{
    TestArgsManager args;
    args.Register({{"-port", ANY}, {"-rpcuser", ANY}});
    std::string error;
    // The unknown name stands between two valid ones. The first is stored, the last is not, so a
    // failed read can leave part of the file in the store.
    EXPECT_FALSE(args.ReadConfigString("port=1\nunknown=1\nrpcuser=x\n", error));
    EXPECT_EQ(args.Config("", "port"), R"(["1"])");
    EXPECT_EQ(args.Config("", "rpcuser"), "none");

    // A second store, so that the values from the failed read cannot make this half pass.
    TestArgsManager lenient;
    lenient.Register({{"-port", ANY}, {"-rpcuser", ANY}});
    // With the flag set, the unknown line is skipped and reading goes on to rpcuser.
    EXPECT_TRUE(lenient.ReadConfigString("port=1\nunknown=1\nrpcuser=x\n", error, /*ignore_invalid_keys=*/true));
    EXPECT_EQ(lenient.Config("", "rpcuser"), R"(["x"])");
}

TEST(ConfigFile, SectionRecords)
{
    TestArgsManager args;
    args.Register({{"-port", ANY}});
    std::string error;
    // Unknown keys must be tolerated here: under [main], foo.port becomes main.foo.port, which
    // names no registered option.
    ASSERT_TRUE(args.ReadConfigString("[test]\n[foo]\n[foo]\n[main]\nfoo.port=1\n", error, true)) << error;
    // Each header adds a record, even when repeated or empty. The dotted key adds one as well,
    // with everything before the option name as its section: main.foo.
    EXPECT_EQ(args.SectionNames(), (std::vector<std::string>{"test", "foo", "foo", "main", "main.foo"}));

    TestArgsManager flat;
    flat.Register({{"-port", ANY}});
    ASSERT_TRUE(flat.ReadConfigString("foo.port=1\n[test]\nport=2\nmain.port=3\n", error, true)) << error;
    // port=2 has no dot and adds no record beyond the header's own. The dotted main.port under
    // [test] is recorded as test.main and not as main.
    EXPECT_EQ(flat.SectionNames(), (std::vector<std::string>{"foo", "test", "test.main"}));
    std::vector<std::pair<std::string, int>> unrecognized;
    for (const SectionInfo& s : flat.GetUnrecognizedSections()) {
        EXPECT_EQ(s.m_file, "test.conf");
        unrecognized.emplace_back(s.m_name, s.m_line);
    }
    EXPECT_EQ(unrecognized, (std::vector<std::pair<std::string, int>>{{"foo", 1}, {"test.main", 4}}));
}

// Collects what is logged while a test runs.
class LogCaptureTest : public ::testing::Test
{
protected:
    // The order matters: the callback must be attached before logging starts, so that buffered
    // lines arrive during the start and can be cleared. If they came later, they would mix with
    // the output of the test.
    void SetUp() override
    {
        // The callback holds a pointer to this fixture and appends each piece of text to m_log.
        LogInstance().PushBackCallback([this](const std::string& line) { m_log += line; });
        ASSERT_TRUE(LogInstance().StartLogging());
        m_log.clear();  // lines buffered before this test
    }
    // Must run before the fixture is destroyed, since the callback registered in SetUp refers to
    // it.
    void TearDown() override { LogInstance().DisconnectTestLogger(); }

    // Whether `lines` appear in the log in this order.
    bool LoggedInOrder(const std::vector<std::string>& lines) const
    {
        // The search position moves forward only, which is what enforces the order. Other text may
        // stand between the expected lines.
        size_t pos = 0;
        for (const std::string& line : lines) {
            pos = m_log.find(line, pos);
            if (pos == std::string::npos) {
                // Prints the missing line together with the whole log, since the false result
                // alone would not say which line was absent.
                ADD_FAILURE() << "not logged in order: " << line << "\nlog:\n" << m_log;
                return false;
            }
            // Steps past the match, so a line listed twice must have been logged twice.
            pos += line.size();
        }
        return true;
    }

    std::string m_log;
};

TEST_F(LogCaptureTest, ArgumentLogHidesSensitiveValues)
{
    TestArgsManager args;
    args.Register({{"-foo", ANY}, {"-secret", ANY | ArgsManager::SENSITIVE}});
    std::string error;
    // Every source gets a different secret: s1 and s2 from the file, s3 from the command line, s4
    // and s5 from the settings file. A leak found below therefore points to the place it came
    // from.
    ASSERT_TRUE(args.ReadConfigString("foo=1\nsecret=s1\n[test]\nfoo=1\nsecret=s2\n", error)) << error;
    ASSERT_TRUE(args.Parse({"-foo=1", "-nofoo", "-secret=s3"}, error)) << error;
    args.SetRw("bar", "1");
    args.SetRw("secret", "s4");
    // The section is part of the key here. Masking has to recognise the option behind the prefix,
    // or this value would be logged openly.
    args.SetRw("test.secret", "s5");
    args.LogArgs();

    // The groups are expected in this order: configuration file, settings file, command line. Each
    // stored value has its own line, so foo appears twice for the command line, the second time as
    // false for the negation.
    EXPECT_TRUE(LoggedInOrder({
        "Config file arg: foo=\"1\"\n",
        "Config file arg: secret=****\n",
        "Config file arg: [test] foo=\"1\"\n",
        "Config file arg: [test] secret=****\n",
        "Setting file arg: bar = \"1\"\n",
        "Setting file arg: secret = ****\n",
        "Setting file arg: test.secret = ****\n",
        "Command-line arg: foo=\"1\"\n",
        "Command-line arg: foo=false\n",
        "Command-line arg: secret=****\n",
    }));
    // Searches the complete log and not just the expected lines, so a value that slipped into an
    // additional line is found too.
    for (const char* secret : {"s1", "s2", "s3", "s4", "s5"}) {
        EXPECT_EQ(m_log.find(secret), std::string::npos) << secret;
    }
}

TEST_F(LogCaptureTest, DoubleNegativeWarning)
{
    TestArgsManager args;
    args.Register({{"-foo", ANY}, {"-secret", ANY | ArgsManager::SENSITIVE}});
    std::string error;
    // The warnings are written while parsing. They need a negation with a value that reads as
    // false: 0 does, and so does a word, which counts as 0.
    ASSERT_TRUE(args.Parse({"-nofoo=0", "-nosecret=hunter2"}, error)) << error;
    // An unknown name may be a misspelt secret.
    EXPECT_FALSE(args.Parse({"-nobar=hunter4"}, error));
    // The error and the warning treat the unknown name alike: the option is named, its value is
    // left out or masked.
    EXPECT_EQ(error, "Invalid parameter -nobar");
    ASSERT_TRUE(args.ReadConfigString("nosecret=hunter3\n", error)) << error;
    // The line for -secret is listed twice, once for the command line and once for the file.
    // Because the search moves past each match, the first warning cannot satisfy both.
    EXPECT_TRUE(LoggedInOrder({
        "Warning: parsed potentially confusing double-negative -foo=0\n",
        "Warning: parsed potentially confusing double-negative -secret=****\n",
        "Warning: parsed potentially confusing double-negative -bar=****\n",
        "Warning: parsed potentially confusing double-negative -secret=****\n",
    }));
    // The three masked values share this beginning, so one search covers them all.
    EXPECT_EQ(m_log.find("hunter"), std::string::npos);
}

TEST(Help, Layout)
{
    TestArgsManager args;
    // Registers -h and -help besides -?, but the expected text lists -? alone: the other spellings
    // are accepted without being shown.
    SetupHelpOptions(args);
    EXPECT_EQ(args.GetHelpMessage(), "Options:\n\n  -?\n       Print this help message and exit\n\n");

    // An option without help text is still listed. It is registered before -dbcache but expected
    // after it, since entries within a category are sorted by name.
    args.AddArg("-empty", "", ANY, OptionsCategory::CONNECTION);
    // Long enough to need wrapping. The first line holds 67 characters after an indent of seven,
    // and adding "whole" would bring it to 73, so the break falls before that word and the next
    // line is indented alike.
    args.AddArg("-dbcache=<n>",
                "Maximum database cache size <n> in MiB, rounded down to the nearest whole unit, used for chain "
                "state and block index data in memory",
                ANY, OptionsCategory::CONNECTION);
    // Hidden unless debugging help is on, while its category heading is printed either way. The
    // wallet debugging category below is different: without debugging help its heading disappears
    // too.
    args.AddArg("-secretdebug", "Debugging only", ANY | ArgsManager::DEBUG_ONLY, OptionsCategory::RPC);
    args.AddArg("-walletdebug", "Wallet debugging", ANY | ArgsManager::DEBUG_ONLY, OptionsCategory::WALLET_DEBUG_TEST);
    args.AddArg("-help-debug", "Show debugging options", ANY, OptionsCategory::DEBUG_TEST);

    const std::string common =
        "Options:\n\n  -?\n       Print this help message and exit\n\n"
        "Connection options:\n\n"
        "  -dbcache=<n>\n"
        "       Maximum database cache size <n> in MiB, rounded down to the nearest\n"
        "       whole unit, used for chain state and block index data in memory\n\n"
        "  -empty\n       \n\n";
    const std::string debug_test = "Debugging/Testing options:\n\n  -help-debug\n       Show debugging options\n\n";
    std::string error;
    // The negation reads as false and keeps the debugging options hidden. It shows that this
    // switch goes by its value and not by its mere presence.
    ASSERT_TRUE(args.Parse({"-nohelp-debug"}, error));
    EXPECT_EQ(args.GetHelpMessage(), common + debug_test + "RPC server options:\n\n");

    // Parsing again replaces the earlier negation, so the same store can be used for the second
    // layout.
    ASSERT_TRUE(args.Parse({"-help-debug"}, error));
    EXPECT_EQ(args.GetHelpMessage(), common + "Wallet debugging/testing options:\n\n  -walletdebug\n       Wallet debugging\n\n" +
                                         debug_test + "RPC server options:\n\n  -secretdebug\n       Debugging only\n\n");
}

TEST(Help, Requested)
{
    struct Case {
        std::vector<std::string> args;
        // Being present is enough: -nohelp also counts as a request, although its value is false.
        bool requested;
    } cases[] = {{{}, false}, {{"-?"}, true}, {{"-h"}, true}, {{"-help"}, true}, {{"-help-debug"}, true}, {{"-nohelp"}, true}};
    for (const Case& c : cases) {
        TestArgsManager args;
        SetupHelpOptions(args);
        // SetupHelpOptions leaves this option to the caller. Unregistered, it would make the parse
        // fail before HelpRequested is reached.
        args.AddArg("-help-debug", "", ANY, OptionsCategory::DEBUG_TEST);
        std::string error;
        ASSERT_TRUE(args.Parse(c.args, error)) << error;
        EXPECT_EQ(HelpRequested(args), c.requested) << Join(c.args, " ");
    }
}

}  // namespace
