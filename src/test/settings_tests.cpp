// Merge rules of option values kept by source: precedence, negation, the
// first-wins rule of the configuration file, chain-name lookups and
// network-only options.
#include <util/settings.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// A list of values written as one JSON array: ["a", false, "b"].
std::vector<util::SettingsValue> Values(const std::string& json)
{
    util::SettingsValue array;
    // This is EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions that
    // return void. A text that does not parse fails the test and is printed, but the caller still
    // goes on.
    EXPECT_TRUE(array.read(json)) << json;
    return array.getValues();
}

// Unlike Values(), this accepts one JSON value of any kind: null gives a null value, and ["x"]
// stays a single value that is an array.
util::SettingsValue Value(const std::string& json)
{
    util::SettingsValue value;
    EXPECT_TRUE(value.read(json)) << json;
    return value;
}

// The sources of one option "name", each given as JSON text; a source left
// unset does not hold the name.
struct Sources {
    std::optional<std::string> forced;           // one value
    std::optional<std::string> command_line;     // a list
    std::optional<std::string> rw;               // one value
    std::optional<std::string> network;          // a list, in section "test"
    std::optional<std::string> default_section;  // a list

    // The setters change the object and return it, so a table row can chain them on a temporary,
    // as in Sources().Cmd(...).Def(...). The row copies the result before the temporary is
    // destroyed at the end of the full expression.
    Sources& Forced(std::string v) { forced = std::move(v); return *this; }
    Sources& Cmd(std::string v) { command_line = std::move(v); return *this; }
    Sources& Rw(std::string v) { rw = std::move(v); return *this; }
    Sources& Net(std::string v) { network = std::move(v); return *this; }
    Sources& Def(std::string v) { default_section = std::move(v); return *this; }
};

// Builds settings in which a source gets an entry for "name" only if its text is set. This keeps
// an absent source apart from one holding null: Rw("null") stops the search in GetSetting(), while
// an unset rw lets it go on to the configuration.
util::Settings MakeSettings(const Sources& s)
{
    util::Settings settings;
    if (s.forced) settings.forced_settings["name"] = Value(*s.forced);
    if (s.command_line) settings.command_line_options["name"] = Values(*s.command_line);
    if (s.rw) settings.rw_settings["name"] = Value(*s.rw);
    if (s.network) settings.ro_config["test"]["name"] = Values(*s.network);
    // The default section is the one with the empty name, for lines outside a network section.
    if (s.default_section) settings.ro_config[""]["name"] = Values(*s.default_section);
    return settings;
}

TEST(SettingsSpan, NegationCounts)
{
    struct Case {
        std::string values;
        // The number of values from the front that a negation cancels, the last false included:
        // ["a", false, "b"] gives 2 and ["a", "b", false] gives 3.
        size_t negated;
        bool last_negated;
        // True for [] as well as for [false]; last_negated is what tells a list without values
        // from one that was switched off.
        bool empty;
    } cases[] = {
        {R"([])", 0, false, true},
        {R"(["a", "b"])", 0, false, false},
        {R"([false])", 1, true, true},
        {R"(["a", false, "b"])", 2, false, false},
        {R"(["a", "b", false])", 3, true, true},
        {R"([true, "0", null])", 0, false, false},  // only boolean false negates
    };
    for (const Case& c : cases) {
        // A named variable, so that the values are still alive when the span is read below.
        const std::vector<util::SettingsValue> values = Values(c.values);
        const util::SettingsSpan span(values);
        EXPECT_EQ(span.negated(), c.negated) << c.values;
        EXPECT_EQ(span.last_negated(), c.last_negated) << c.values;
        EXPECT_EQ(span.empty(), c.empty) << c.values;
        // Iteration covers just what is left behind the cancelled front part: 3 - 2 = 1 value for
        // ["a", false, "b"]. The cast makes both sides signed, as the difference of the two ends
        // is.
        EXPECT_EQ(span.end() - span.begin(), static_cast<long>(values.size() - c.negated)) << c.values;
    }
}

TEST(Settings, GetSetting)
{
    struct Case {
        const char* what;
        Sources sources;
        std::string section;
        // With this flag a plain value in the default section is not used, yet a negation there
        // still yields false, unless chain_name is set as well.
        bool ignore_default;
        // Selects the rules for looking up the chain: a negated command line is passed over
        // instead of ending the search, and the configuration gives its last value, so ["1", "0"]
        // yields "0" and not "1".
        bool chain_name;
        std::string expected;  // JSON
    } cases[] = {
        {"no source", Sources(), "test", false, false, "null"},
        {"command line: last wins", Sources().Cmd(R"(["1", "2"])"), "", false, false, R"("2")"},
        {"config: first wins", Sources().Def(R"(["1", "2"])"), "", false, false, R"("1")"},
        {"config: first after the last negation", Sources().Def(R"(["1", false, "3", "4"])"), "", false, false, R"("3")"},
        {"negation on the command line hides the config", Sources().Cmd(R"([false])").Def(R"(["1"])"), "", false, false, "false"},
        {"chain name skips a negation", Sources().Cmd(R"([false])").Def(R"(["1"])"), "", false, true, R"("1")"},
        {"chain name: config last wins", Sources().Def(R"(["1", "0"])"), "", false, true, R"("0")"},
        {"network section over default section", Sources().Net(R"(["n"])").Def(R"(["d"])"), "test", false, false, R"("n")"},
        {"unknown section: default section only", Sources().Net(R"(["n"])").Def(R"(["d"])"), "signet", false, false, R"("d")"},
        {"empty section never reads a network section", Sources().Net(R"(["n"])"), "", false, false, "null"},
        {"ignored default section", Sources().Def(R"(["1"])"), "test", true, false, "null"},
        {"ignored default section: negation counts", Sources().Def(R"([false])"), "test", true, false, "false"},
        {"ignored default section, chain name", Sources().Def(R"([false])"), "test", true, true, "null"},
        {"forced over command line", Sources().Forced(R"("f")").Cmd(R"(["a"])"), "", false, false, R"("f")"},
        {"command line over settings file", Sources().Cmd(R"(["a"])").Rw(R"("x")"), "", false, false, R"("a")"},
        {"negation hides the settings file", Sources().Cmd(R"(["a", false])").Rw(R"("x")"), "", false, false, "false"},
        {"settings file over network section", Sources().Rw(R"("x")").Net(R"(["n"])"), "test", false, false, R"("x")"},
        {"settings-file null stops the search", Sources().Rw("null").Def(R"(["d"])"), "", false, false, "null"},
        {"settings-file array returned whole", Sources().Rw(R"(["x", ["y"]])"), "", false, false, R"(["x",["y"]])"},
    };
    for (const Case& c : cases) {
        const util::Settings settings = MakeSettings(c.sources);
        const util::SettingsValue result =
            util::GetSetting(settings, c.section, "name", c.ignore_default, c.chain_name);
        // Both sides are compared as text written by the same writer, so spacing in the expected
        // JSON does not matter and a failure shows readable values.
        EXPECT_EQ(result.write(), Value(c.expected).write()) << c.what;
    }
}

// The list joins sources instead of stopping at the first. A negation with values behind it keeps
// those and still lets the configuration add its own, but drops the settings file; a negation with
// nothing collected ends the list, so [false] over ["c"] gives [].
TEST(Settings, GetSettingsList)
{
    struct Case {
        const char* what;
        Sources sources;
        bool ignore_default;
        std::string expected;  // JSON array
    } cases[] = {
        {"no source", Sources(), false, "[]"},
        {"command line then config", Sources().Cmd(R"(["a", "b"])").Def(R"(["c"])"), false, R"(["a","b","c"])"},
        {"command-line negation ends everything", Sources().Cmd(R"([false])").Def(R"(["c"])"), false, "[]"},
        {"values after the negation, then config", Sources().Cmd(R"(["a", false, "b"])").Def(R"(["c"])"), false, R"(["b","c"])"},
        {"negation drops the settings file", Sources().Cmd(R"(["a", false, "b"])").Rw(R"("x")"), false, R"(["b"])"},
        {"settings-file array expanded", Sources().Rw(R"(["x", "y"])").Def(R"(["c"])"), false, R"(["x","y","c"])"},
        {"nested array stays one element", Sources().Rw(R"(["x", ["y"]])"), false, R"(["x",["y"]])"},
        {"settings-file null is one element", Sources().Rw("null"), false, "[null]"},
        {"forced ends command line", Sources().Forced(R"("f")").Cmd(R"(["a"])").Def(R"(["c"])"), false, R"(["f","c"])"},
        {"network section negation", Sources().Net(R"(["a", false, "b"])").Def(R"(["d"])"), false, R"(["b","d"])"},
        {"network section negated, nothing collected", Sources().Net(R"([false])").Def(R"(["d"])"), false, "[]"},
        {"ignored default section", Sources().Def(R"(["d"])"), true, "[]"},
    };
    for (const Case& c : cases) {
        const util::Settings settings = MakeSettings(c.sources);
        // Created as an array from the start, so that an empty result is written as [] and not as
        // null.
        util::SettingsValue result(util::SettingsValue::VARR);
        // Each element is appended as it is, so a nested array stays one element and a null shows
        // up as [null].
        for (const auto& v : util::GetSettingsList(settings, "test", "name", c.ignore_default)) result.push_back(v);
        EXPECT_EQ(result.write(), Value(c.expected).write()) << c.what;
    }
}

// True means that the default section is the only place giving the option a value, seen from
// section "test". A command line that is only negated does not count as giving one, but a real
// value there, in the settings file or in the network section does.
TEST(Settings, OnlyHasDefaultSectionSetting)
{
    struct Case {
        const char* what;
        Sources sources;
        bool expected;
    } cases[] = {
        {"no source", Sources(), false},
        {"default section only", Sources().Def(R"(["1"])"), true},
        {"default section negated", Sources().Def(R"(["1", false])"), false},
        {"command line value stands", Sources().Cmd(R"(["2"])").Def(R"(["1"])"), false},
        {"command line only negated", Sources().Cmd(R"([false])").Def(R"(["1"])"), true},
        {"network section set too", Sources().Net(R"(["n"])").Def(R"(["1"])"), false},
        {"settings file set too", Sources().Rw(R"("x")").Def(R"(["1"])"), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(util::OnlyHasDefaultSectionSetting(MakeSettings(c.sources), "test", "name"), c.expected) << c.what;
    }
}

TEST(Settings, FindKeyNeverInserts)
{
    std::map<std::string, int> map{{"a", 1}};
    // ASSERT, because the next line dereferences the pointer.
    ASSERT_NE(util::FindKey(map, "a"), nullptr);
    EXPECT_EQ(*util::FindKey(map, "a"), 1);
    EXPECT_EQ(util::FindKey(map, "b"), nullptr);
    // The failed lookup of "b" must leave the map alone; operator[] would have added the key and
    // made the size 2.
    EXPECT_EQ(map.size(), 1u);
}

}  // namespace
