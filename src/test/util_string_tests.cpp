// Translated messages, the generic text and vector helpers, typed context
// references and non-fatal checks.
#include <util/check.h>
#include <util/ref.h>
#include <util/string.h>
#include <util/system.h>
#include <util/translation.h>
#include <util/vector.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <locale>
#include <memory>
#include <set>
#include <string>
#include <vector>

// This test program translates: its hook looks texts up through
// g_test_translate, and leaves them as they are while that is unset.
static std::function<std::string(const char*)> g_test_translate;
// Reads g_test_translate at each call, so a test can switch translations while the program runs
// even though this object is const. The setting is shared by the whole program, and a test that
// sets it must clear it again.
const std::function<std::string(const char*)> G_TRANSLATION_FUN = [](const char* psz) {
    return g_test_translate ? g_test_translate(psz) : std::string(psz);
};

namespace {

TEST(Translation, BilingualTexts)
{
    g_test_translate = nullptr;
    const bilingual_str done = _("Done loading");
    EXPECT_EQ(done.original, "Done loading");
    EXPECT_EQ(done.translated, "Done loading");

    int calls = 0;
    // The lambda holds a reference to the local `calls`, so the hook must be cleared before this
    // test returns.
    g_test_translate = [&calls](const char* psz) {
        ++calls;
        return std::string("<") + psz + ">";
    };
    const bilingual_str translated = _("Done loading");
    EXPECT_EQ(translated.original, "Done loading");
    EXPECT_EQ(translated.translated, "<Done loading>");
    // One lookup for each translated text; the original is kept without calling the hook.
    EXPECT_EQ(calls, 1);

    // Untranslated puts the same text in both halves and bypasses the hook, which is why x has no
    // brackets.
    const bilingual_str sum = Untranslated("x") + _("y");
    EXPECT_EQ(sum.original, "xy");
    EXPECT_EQ(sum.translated, "x<y>");

    // The hook sees the format string before the argument is filled in; each half is then
    // formatted by itself.
    const bilingual_str formatted = tinyformat::format(_("Loaded %s"), std::string("w1"));
    EXPECT_EQ(formatted.original, "Loaded w1");
    EXPECT_EQ(formatted.translated, "<Loaded w1>");
    g_test_translate = nullptr;

    // Only the original decides emptiness.
    EXPECT_TRUE((bilingual_str{"", "translated"}).empty());
    EXPECT_FALSE((bilingual_str{"x", ""}).empty());
    // Two placeholders with one argument throw instead of printing a partial text.
    EXPECT_THROW(tinyformat::format(Untranslated("%s %s"), 1), tinyformat::format_error);
}

// Covers the separator's placement, which goes between elements and so is absent for zero or one,
// and the form that converts each element first: 1 and 2 become 10 and 20.
TEST(StringHelpers, Join)
{
    EXPECT_EQ(Join(std::vector<std::string>{}, ", "), "");
    EXPECT_EQ(Join(std::vector<std::string>{"a"}, ", "), "a");
    EXPECT_EQ(Join(std::vector<std::string>{"a", "b", "c"}, ", "), "a, b, c");
    EXPECT_EQ(Join(std::vector<int>{1, 2}, std::string("+"), [](int i) { return std::to_string(i * 10); }), "10+20");

    const std::vector<bilingual_str> messages{{"a", "A"}, {"b", "B"}};
    // The separator is bilingual too, and each half is joined with its own half of the separator.
    const bilingual_str joined = Join(messages, bilingual_str{", ", "; "});
    EXPECT_EQ(joined.original, "a, b");
    EXPECT_EQ(joined.translated, "A; B");
}

// A locale that groups digits by three with a comma and writes a decimal comma.
struct GroupingPunct : std::numpunct<char> {
    char do_thousands_sep() const override { return ','; }
    char do_decimal_point() const override { return ','; }
    // The character with value 3, not the digit '3': grouping strings hold sizes as character
    // values.
    std::string do_grouping() const override { return "\3"; }
};

TEST(StringHelpers, ToStringIgnoresTheProcessLocale)
{
    // The locale owns the new facet through its reference count, so nothing deletes it here. Under
    // this locale an ordinary stream would write 1,234,567 and 1,5.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new GroupingPunct));
    EXPECT_EQ(ToString(1234567), "1234567");
    EXPECT_EQ(ToString(uint64_t{18446744073709551615u}), "18446744073709551615");
    EXPECT_EQ(ToString(1.5), "1.5");
    // The global locale belongs to the process; leaving it changed would affect later tests.
    std::locale::global(previous);
}

TEST(StringHelpers, TrimString)
{
    // Blanks between the remaining characters stay; trimming stops at the first character outside
    // the pattern on each side.
    EXPECT_EQ(TrimString(" \t a b \r\n", " \t\r\n"), "a b");
    EXPECT_EQ(TrimString(" \t\r\n", " \t\r\n"), "");
    EXPECT_EQ(TrimString("\fa\f", " \t\r\n"), "\fa\f");  // only the pattern is trimmed
}

TEST(StringHelpers, HasPrefix)
{
    const std::array<uint8_t, 6> prefix{1, 2, 3, 4, 5, 6};
    // An input shorter than the prefix must give false without reading past its end.
    EXPECT_FALSE(HasPrefix(std::vector<uint8_t>{1, 2, 3, 4, 5}, prefix));
    EXPECT_TRUE(HasPrefix(std::vector<uint8_t>{1, 2, 3, 4, 5, 6}, prefix));
    EXPECT_TRUE(HasPrefix(std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7}, prefix));
    // Long enough, but differs in the last byte, so the comparison has to reach the end of the
    // prefix.
    EXPECT_FALSE(HasPrefix(std::vector<uint8_t>{1, 2, 3, 4, 5, 7}, prefix));
}

TEST(VectorHelpers, VectorCatInsert)
{
    // Temporaries are moved in: a move-only type works.
    const std::vector<std::unique_ptr<int>> owned = Vector(std::make_unique<int>(1), std::make_unique<int>(2));
    ASSERT_EQ(owned.size(), 2u);
    EXPECT_EQ(*owned[1], 2);
    const std::string copied = "kept";
    const std::vector<std::string> v = Vector(copied, std::string("t"));
    EXPECT_EQ(v, (std::vector<std::string>{"kept", "t"}));
    EXPECT_EQ(copied, "kept");
    // Room is reserved once for exactly the number of arguments, so adding them does not
    // reallocate.
    EXPECT_EQ(v.capacity(), 2u);

    EXPECT_EQ(Cat(std::vector<uint8_t>{}, std::vector<uint8_t>{1, 2}), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(Cat(std::vector<uint8_t>{1}, std::vector<uint8_t>{2, 3}), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(VectorHelpers, InsertIntoSet)
{
    std::set<int> set{1, 2};
    util::insert(set, std::vector<int>{2, 1});
    EXPECT_EQ(set, (std::set<int>{1, 2}));
    // Duplicates in the source collapse in the set: 3 is given twice and stored once.
    util::insert(set, std::vector<int>{3, 0, 3});
    EXPECT_EQ(set, (std::set<int>{0, 1, 2, 3}));
}

struct NodeContextStandIn {
    int value = 7;
};
// A type that is never stored in the reference, used to ask for the wrong one.
struct OtherContext {
};

TEST(Ref, TypedAccess)
{
    NodeContextStandIn node;
    util::Ref ref(node);
    EXPECT_TRUE(ref.Has<NodeContextStandIn>());
    EXPECT_FALSE(ref.Has<OtherContext>());
    // Get must return the original object, so addresses are compared and not values.
    EXPECT_EQ(&ref.Get<NodeContextStandIn>(), &node);
    // A request for another type throws instead of reinterpreting the pointer.
    EXPECT_THROW(ref.Get<OtherContext>(), NonFatalCheckError);

    util::Ref copy(ref);  // copies the reference, does not refer to `ref`
    EXPECT_TRUE(copy.Has<NodeContextStandIn>());

    ref.Clear();
    EXPECT_FALSE(ref.Has<NodeContextStandIn>());
    try {
        ref.Get<NodeContextStandIn>();
        FAIL() << "Get on an empty reference must throw";
    } catch (const NonFatalCheckError& e) {
        const std::string what = e.what();
        // Looks for the middle of the message only, as the file and line in front of it belong to
        // the header that holds the check.
        EXPECT_NE(what.find("(Get)\nInternal bug detected: 'Has<T>()'\n"), std::string::npos) << what;
    }
}

TEST(Check, NonFatalMessage)
{
    EXPECT_NO_THROW(CHECK_NONFATAL(1 + 1 == 2));
    int line = 0;
    try {
        // Must stay on the line directly above the check: the message reports the check's own line
        // number, and anything put between them breaks the comparison.
        line = __LINE__ + 1;
        CHECK_NONFATAL(1 + 1 == 3);
        FAIL() << "a failed check must throw";
    } catch (const NonFatalCheckError& e) {
        const std::string what = e.what();
        // GoogleTest turns a TEST body into a method named TestBody, and that name appears as the
        // function.
        const std::string head = std::string(__FILE__) + ":" + std::to_string(line) + " (TestBody)\n" +
                                 "Internal bug detected: '1 + 1 == 3'\nYou may report this issue here: ";
        EXPECT_EQ(what.substr(0, head.size()), head);
        // Something must stand between the fixed text and the final newline, without fixing the
        // address itself.
        EXPECT_GT(what.size(), head.size() + 1);
        EXPECT_EQ(what.back(), '\n');
        // The three newlines follow the function name, the quoted condition and the address.
        EXPECT_EQ(std::count(what.begin(), what.end(), '\n'), 3);
    }
}

}  // namespace
