/*
 * Runs tables of inputs through the span parsers Const, Func, Expr and Split, and through
 * urlDecode. The first three take a span by reference and move it past what they consumed, so
 * their cases check the result and also what is left of the span. Split and urlDecode are judged
 * by their return value alone.
 */
#include <span.h>
#include <util/spanparsing.h>
#include <util/url.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Str(Span<const char> sp) { return std::string(sp.begin(), sp.end()); }

using spanparsing::Const;
using spanparsing::Expr;
using spanparsing::Func;
using spanparsing::Split;

// Shared by the Const and Func tables. When match is false, rest repeats the input, because a
// failed parse must leave the span untouched.
struct MatchCase {
    const char* prefix;
    std::string input;
    bool match;
    std::string rest;  // what is left of the span afterwards
};

TEST(SpanParsingTest, Const)
{
    const MatchCase cases[] = {
        {"pk", "pk(A)", true, "(A)"},
        {"pk", "p", false, "p"},
        {"pk", "xpk", false, "xpk"},
        {"", "abc", true, "abc"},
        {"", "", true, ""},
        {"abc", "abc", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // The span only views c.input, and it is a named variable because the parser changes it in
        // place.
        Span<const char> sp{c.input};
        EXPECT_EQ(Const(c.prefix, sp), c.match);
        EXPECT_EQ(Str(sp), c.rest);
    }
}

TEST(SpanParsingTest, Func)
{
    // A match needs the prefix, an opening parenthesis right after it and a closing one as the
    // very last character; all three are stripped, so "pk(A)" leaves "A".
    const MatchCase cases[] = {
        {"pk", "pk(A)", true, "A"},
        {"pk", "pk(A)x", false, "pk(A)x"},
        {"pk", "pk()", true, ""},
        {"pk", "pk(a)(b)", true, "a)(b"},  // only the outer two are checked
        {"pk", "pk(", false, "pk("},
        {"pk", "pk)", false, "pk)"},
        {"pk", "pkh(A)", false, "pkh(A)"},
        {"pk", "sh(A)", false, "sh(A)"},
        {"", "(x)", true, "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        Span<const char> sp{c.input};
        EXPECT_EQ(Func(c.prefix, sp), c.match);
        EXPECT_EQ(Str(sp), c.rest);
    }
}

TEST(SpanParsingTest, Expr)
{
    // An expression ends before the first comma or closing parenthesis outside any nesting. In
    // "g(f(x),y))z" the comma sits at depth 1 and is passed; the last parenthesis comes at depth 0
    // and stays in the rest.
    const struct {
        std::string input, expr, rest;
    } cases[] = {
        {"a,b", "a", ",b"},
        {"f(a,b),c", "f(a,b)", ",c"},
        {"a)b", "a", ")b"},
        {"f((a)", "f((a)", ""},  // unbalanced: runs to the end
        {"", "", ""},
        {"g(f(x),y))z", "g(f(x),y)", ")z"},
        {"abc", "abc", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        Span<const char> sp{c.input};
        Span<const char> e = Expr(sp);
        EXPECT_EQ(Str(e), c.expr);
        EXPECT_EQ(Str(sp), c.rest);
        // The result points into the input, not into a copy.
        if (!c.input.empty()) {
            EXPECT_EQ(e.data(), c.input.data());
        }
    }
}

TEST(SpanParsingTest, Split)
{
    // There is one more piece than there are separators, and empty pieces are kept: "a,,b" gives
    // three, and an empty input gives one empty piece.
    const struct {
        std::string input;
        char sep;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a,,b", ',', {"a", "", "b"}},
        {"", ',', {""}},
        {"a,", ',', {"a", ""}},
        {",", ',', {"", ""}},
        {"m/0/1h", '/', {"m", "0", "1h"}},
        {"abc", ',', {"abc"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        std::vector<std::string> got;
        for (Span<const char> piece : Split(Span<const char>{c.input}, c.sep)) got.push_back(Str(piece));
        EXPECT_EQ(got, c.pieces);
    }
}

TEST(UrlDecodeTest, Decodes)
{
    // Escapes decode byte by byte with hex digits in either case, so %c3%a4 becomes two bytes. The
    // NUL case passes its length of 5, since a plain literal would already stop at "ab".
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"%2F", "/"},
        {"a+b", "a+b"},  // a plus in a path stays a plus
        {"my%20wallet", "my wallet"},
        {"w%c3%a4llet", "w\xc3\xa4llet"},
        {"plain", "plain"},
        {"%2f%2F", "//"},
        {"%%", "%%"},      // not an escape: kept as is
        {"%zz", "%zz"},
        {"%", "%"},
        {std::string("ab\0cd", 5), "ab"},  // input ends at a NUL
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(urlDecode(c.in), c.out);
    }
}

} // namespace
