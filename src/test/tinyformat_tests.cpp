// The formatter's conversions, its departures from printf, positional
// arguments and every error it reports.
#include <tinyformat.h>

#include <boost/filesystem/path.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>

namespace {

// The underlying type is uint8_t, which a stream prints as a character, and 200 lies above the
// signed char range. The table expects "200", so a raw byte or a sign-extended -56 would both show
// up as a failure.
enum SmallEnum : uint8_t { SMALL_VALUE = 200 };
// A scoped enum has no implicit conversion to an integer and no stream operator, so "%d" gives "3"
// only if the formatter converts it itself.
enum class ScopedEnum { VALUE = 3 };

struct FormatCase {
    const char* what;
    // Holding the call rather than its result delays the formatting until the loop runs the case,
    // so a failure is reported beside its label. std::function also lets lambdas with different
    // captures share one table.
    std::function<std::string()> run;
    std::string expected;
};

// Several rows differ from printf on purpose. "%5.3d" with 7 gives four spaces and a 7, where
// printf would zero-fill to "  007"; "%hhx" with 300 gives 12c (0x12c), where printf would narrow
// it to 2c. For paths, & escapes both the quote and itself, and a cut counts the opening quote:
// "%.3s" of ab keeps the quote and two letters and loses the closing quote.
TEST(TinyformatTest, RendersByArgumentType)
{
    // An atomic cannot be copied, so its row captures it by reference; it must outlive the loop
    // that runs the cases.
    const std::atomic<int> atomic_int{42};
    // The plus sign comes from the argument, not from a number's sign, which shows that the space
    // flag rewrites the whole rendered text: "a+b" becomes "a b".
    const std::string plus_text = "a+b";
    const FormatCase cases[] = {
        {"literal only", [] { return strprintf("100%% sure"); }, "100% sure"},
        {"null C string", [] { return strprintf("%s|", static_cast<const char*>(nullptr)); }, "(null)|"},
        {"null char pointer", [] { return strprintf("%s|", static_cast<char*>(nullptr)); }, "(null)|"},
        {"null C string cut", [] { return strprintf("%.3s|", static_cast<const char*>(nullptr)); }, "(nu|"},
        {"null char pointer cut", [] { return strprintf("%.3s|", static_cast<char*>(nullptr)); }, "(nu|"},
        {"empty format", [] { return strprintf(""); }, ""},
        {"bool under s", [] { return strprintf("%s", true); }, "true"},
        {"bool under d", [] { return strprintf("%d", true); }, "1"},
        {"bool cut rendering ignores boolalpha", [] { return strprintf("%.2s", true); }, "1"},
        {"string under d", [] { return strprintf("%d", std::string("text")); }, "text"},
        {"int under c", [] { return strprintf("%c", 65); }, "A"},
        {"string under c", [] { return strprintf("%c", std::string("whole")); }, "whole"},
        {"C string under c", [] { return strprintf("%c", "whole"); }, "whole"},
        {"32-bit -1 under x", [] { return strprintf("%x", int32_t{-1}); }, "ffffffff"},
        {"64-bit -1 under x", [] { return strprintf("%x", int64_t{-1}); }, "ffffffffffffffff"},
        {"-1 under u keeps the sign", [] { return strprintf("%u", -1); }, "-1"},
        {"length modifiers ignored", [] { return strprintf("%lld %zu", int64_t{-5}, size_t{7}); }, "-5 7"},
        {"hh does not narrow", [] { return strprintf("%hhx", 300); }, "12c"},
        {"X is upper case", [] { return strprintf("%X", 255); }, "FF"},
        {"p with an integer acts as x", [] { return strprintf("%p", 255); }, "ff"},
        {"p with a string prints it", [] { return strprintf("%p", std::string("s")); }, "s"},
        {"width beats integer precision", [] { return strprintf("%5.3d", 7); }, "    7"},
        {"integer precision zero-fills", [] { return strprintf("%.3d", 7); }, "007"},
        {"plus counts in the precision field", [] { return strprintf("%+.3d", 7); }, "+007"},
        {"precision 0 still prints 0", [] { return strprintf("%.0d", 0); }, "0"},
        {"cut string is not padded", [] { return strprintf("%5.2s", "abcdef"); }, "ab"},
        {"cut floating value", [] { return strprintf("%.3s", 3.14159); }, "3.1"},
        {"space flag on an int", [] { return strprintf("% d", 5); }, " 5"},
        {"space flag turns every + into a space", [plus_text] { return strprintf("% s", plus_text); }, "a b"},
        {"zero flag pads text", [] { return strprintf("%05s", "ab"); }, "000ab"},
        {"minus beats zero", [] { return strprintf("%-05d|", 5); }, "5    |"},
        {"minus after zero overrides it", [] { return strprintf("%0-5d|", 5); }, "5    |"},
        {"star width", [] { return strprintf("%*d", 5, 42); }, "   42"},
        {"negative star width left-adjusts", [] { return strprintf("%*d|", -5, 42); }, "42   |"},
        {"negative star precision counts as none", [] { return strprintf("%.*s", -1, "whole"); }, "whole"},
        {"fixed", [] { return strprintf("%.2f", 2.5); }, "2.50"},
        {"general notation by default", [] { return strprintf("%d", 0.5); }, "0.5"},
        {"integer under f", [] { return strprintf("%f", 3); }, "3"},
        {"scientific", [] { return strprintf("%e", 1234.5); }, "1.234500e+03"},
        {"8-bit enum is a number", [] { return strprintf("%u", SMALL_VALUE); }, "200"},
        {"scoped enum is a number", [] { return strprintf("%d", ScopedEnum::VALUE); }, "3"},
        {"atomic reads its value", [&atomic_int] { return strprintf("%d", atomic_int); }, "42"},
        {"char prints as a character", [] { return strprintf("%s", 'x'); }, "x"},
        {"char under d prints its code", [] { return strprintf("%d", 'x'); }, "120"},
        {"high char under x is sign-extended", [] { return strprintf("%x", static_cast<char>(-1)); }, "ffffffff"},
        {"unknown letter prints by type", [] { return strprintf("%y", 12); }, "12"},
        {"path is quoted", [] { return strprintf("%s", boost::filesystem::path("a\"b&c")); }, "\"a&\"b&&c\""},
        {"path padded as a whole", [] { return strprintf("%6s", boost::filesystem::path("ab")); }, "  \"ab\""},
        {"path cut after quoting", [] { return strprintf("%.3s", boost::filesystem::path("ab")); }, "\"ab"},
    };
    for (const FormatCase& c : cases) {
        // A mismatch lets the loop go on to the next case, but an exception from the formatter
        // leaves the loop and ends the test.
        EXPECT_EQ(c.run(), c.expected) << c.what;
    }
}

// In "%1$*2$d" with 7 and 3, the width comes from argument 2 and the value from argument 1, giving
// "  7". Positions also lift the rule that each argument must be consumed: "%2$s" may skip the
// first one, while a sequential format with an argument left over is an error.
TEST(TinyformatTest, PositionalArguments)
{
    const FormatCase cases[] = {
        {"one argument used twice", [] { return strprintf("%1$s %1$s", "x"); }, "x x"},
        {"an argument may go unused", [] { return strprintf("%2$s", "a", "b"); }, "b"},
        {"sequential before positional", [] { return strprintf("%d %1$d", 4); }, "4 4"},
        {"positional star width", [] { return strprintf("%1$*2$d", 7, 3); }, "  7"},
        {"positional with flags", [] { return strprintf("%2$-3d|%1$03d", 5, 6); }, "6  |005"},
    };
    for (const FormatCase& c : cases) {
        EXPECT_EQ(c.run(), c.expected) << c.what;
    }
}

struct ErrorCase {
    const char* what;
    std::function<void()> run;
    // The full text of what(), prefix included, so rewording a message in the formatter means
    // changing its rows here.
    const char* message;
};

// Some rows fix which error wins. "%1$d %" also ends too early, yet the missing position is what
// gets reported. "%*d" fails in two ways: with no argument the width cannot be read, while with a
// lone 5 the star takes it and the d finds nothing left.
TEST(TinyformatTest, ReportsEveryMisuse)
{
    const ErrorCase cases[] = {
        {"argument left over", [] { strprintf("no conversions", 1); },
         "tinyformat: Not enough conversion specifiers in format string"},
        {"empty format with an argument", [] { strprintf("", 1); },
         "tinyformat: Not enough conversion specifiers in format string"},
        {"no argument left", [] { strprintf("%d"); }, "tinyformat: Too many conversion specifiers in format string"},
        {"space flag consumes an argument", [] { strprintf("% d"); },
         "tinyformat: Too many conversion specifiers in format string"},
        {"lone % at the end", [] { strprintf("abc %", 1); },
         "tinyformat: Conversion spec incorrectly terminated by end of string"},
        {"width at the end", [] { strprintf("%5", 1); },
         "tinyformat: Conversion spec incorrectly terminated by end of string"},
        {"point at the end", [] { strprintf("%.", 1); },
         "tinyformat: Conversion spec incorrectly terminated by end of string"},
        {"modifier at the end", [] { strprintf("%l", 1); },
         "tinyformat: Conversion spec incorrectly terminated by end of string"},
        {"lone % after a positional one", [] { strprintf("%1$d %", 1); },
         "tinyformat: Non-positional argument used after a positional one"},
        {"%n", [] { strprintf("%n", 1); }, "tinyformat: %n conversion spec not supported"},
        {"sequential after positional", [] { strprintf("%1$d %d", 1); },
         "tinyformat: Non-positional argument used after a positional one"},
        {"position 0", [] { strprintf("%0$d", 1, 2); }, "tinyformat: Positional argument out of range"},
        {"position past the end", [] { strprintf("%3$d", 1, 2); }, "tinyformat: Positional argument out of range"},
        {"star without position in positional mode", [] { strprintf("%1$*d", 1, 2); },
         "tinyformat: Non-positional argument used after a positional one"},
        {"star position 0", [] { strprintf("%1$*$d", 1, 2); }, "tinyformat: Positional argument out of range"},
        {"string as star width", [] { strprintf("%*d", "5", 42); },
         "tinyformat: Cannot convert from argument type to integer for use as variable width or precision"},
        {"star takes the only argument", [] { strprintf("%*d", 5); },
         "tinyformat: Too many conversion specifiers in format string"},
        {"star without any argument", [] { strprintf("%*d"); },
         "tinyformat: Not enough arguments to read variable width or precision"},
        {"huge position saturates and is refused", [] { strprintf("%99999999999$d", 1); },
         "tinyformat: Positional argument out of range"},
    };
    for (const ErrorCase& c : cases) {
        // The message has to be checked as well as the type, hence a catch block. An exception of
        // another type is not caught here and ends the test.
        try {
            c.run();
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const tinyformat::format_error& e) {
            // Compares characters; EXPECT_EQ on two char pointers would compare addresses.
            EXPECT_STREQ(e.what(), c.message) << c.what;
        }
    }
}

TEST(TinyformatTest, StringFormatStopsAtNul)
{
    // The explicit length 8 keeps the NUL and the "%d" behind it; without it the string would end
    // after "ab%sc".
    const std::string fmt("ab%sc\0%d", 8);
    // Had the formatter read past the NUL, "%d" would have found no argument and thrown.
    EXPECT_EQ(strprintf(fmt, "X"), "abXc");
}

TEST(TinyformatTest, StreamFormRestoresStateOnSuccessOnly)
{
    std::ostringstream out;
    // None of these settings is a stream's default (width 0, precision 6, space fill), so
    // restoring the caller's state can be told apart from resetting it.
    out.width(7);
    out.precision(3);
    out.fill('*');
    out.setf(std::ios::left, std::ios::adjustfield);
    const std::ios::fmtflags flags = out.flags();
    tinyformat::format(out, "%08x|%+.4f|", 255, 1.5);
    EXPECT_EQ(out.str(), "000000ff|+1.5000|");
    // Standard output operators set the width back to 0 after use, so a 7 here means the formatter
    // put it back itself.
    EXPECT_EQ(out.width(), 7);
    EXPECT_EQ(out.precision(), 3);
    EXPECT_EQ(out.fill(), '*');
    EXPECT_EQ(out.flags(), flags);

    // A failing call leaves what it wrote before the failing conversion.
    std::ostringstream failed;
    // The single argument serves "%x"; "%d" then has none and throws, after "ff before " has
    // already reached the stream.
    EXPECT_THROW(tinyformat::format(failed, "%x before %d", 255), tinyformat::format_error);
    EXPECT_EQ(failed.str(), "ff before ");
    EXPECT_TRUE(failed.flags() & std::ios::dec);

    // Stream and string forms agree.
    std::ostringstream same;
    // 2.25 is exactly halfway between 2.2 and 2.3, so comparing the two forms with each other
    // avoids fixing a rounding direction here.
    tinyformat::format(same, "%s-%5.1f-%c", "z", 2.25, 'q');
    EXPECT_EQ(same.str(), strprintf("%s-%5.1f-%c", "z", 2.25, 'q'));
}

TEST(TinyformatTest, StringFormIgnoresGlobalLocale)
{
    // A locale with a comma decimal point and digit grouping, when installed.
    struct CommaPunct : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        // One character of value 3, meaning groups of three digits, repeated: under this locale a
        // plain stream would write 1.234.567 and 1,50.
        std::string do_grouping() const override { return "\3"; }
    };
    // The new locale owns the facet and deletes it with its last reference, so there is no delete
    // here. A stream takes the global locale when it is constructed, so the swap must come before
    // the strprintf call.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
    const std::string text = strprintf("%d %.2f", 1234567, 1.5);
    // Put back before the check, so that neither a failure message nor a later test runs under the
    // comma locale.
    std::locale::global(previous);
    EXPECT_EQ(text, "1234567 1.50");
}

} // namespace
