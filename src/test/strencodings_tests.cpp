// The strict parsers on their accepts and rejects, the fixed-point parser,
// hex, Base64 and Base32, sanitising, paragraph wrapping and host/port
// splitting, and the comparison of secrets.
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Runs one table through the parser twice per row, once with a place for the result and once
// without. The accepts sit on the 32-bit limits and on forms that are easy to lose, such as a plus
// sign or leading zeros. The rejects show that the whole text must be the number: white space on
// either side, an exponent, a hex prefix or an embedded NUL makes it fail.
TEST(StrencodingsTest, ParseInt32)
{
    const struct {
        // A std::string, because one row holds a NUL in its middle; as a C string it would end
        // there and read as a plain "5", which is valid. That row is written as two adjacent
        // literals so that the 1 after \0 is not taken as part of an octal escape.
        std::string text;
        bool ok;
        // Compared for accepted rows alone; the zeros in the rejected rows are filler.
        int32_t value;
    } cases[] = {
        {"+5", true, 5},
        {"-0", true, 0},
        {"007", true, 7},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, std::numeric_limits<int32_t>::min()},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {" 5", false, 0},
        {"5 ", false, 0},
        {"\t5", false, 0},
        {"5\n", false, 0},
        {"", false, 0},
        {"0x10", false, 0},
        {"1e3", false, 0},
        {"5x", false, 0},
        {"-", false, 0},
        {"+-5", false, 0},
        {"5\0"s "1", false, 0},
        {"99999999999999999999", false, 0},
    };
    for (const auto& c : cases) {
        // No row expects -1, so a parser that reported success without storing a number would be
        // caught.
        int32_t n = -1;
        EXPECT_EQ(ParseInt32(c.text, &n), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(n, c.value) << c.text;
        }
        // A null output pointer asks for the verdict alone, and it must match the one given with a
        // pointer.
        EXPECT_EQ(ParseInt32(c.text, nullptr), c.ok) << c.text;
    }
}

// Probes each width at its largest value and one above it, and int64_t at its smallest as well.
// The unsigned parsers take a plus sign but refuse a minus.
TEST(StrencodingsTest, ParseOtherIntegerWidths)
{
    uint32_t u32 = 0;
    EXPECT_FALSE(ParseUInt32("-1", &u32)); // not wrapped around
    EXPECT_TRUE(ParseUInt32("4294967295", &u32));
    EXPECT_EQ(u32, 4294967295U);
    EXPECT_FALSE(ParseUInt32("4294967296", &u32));
    EXPECT_TRUE(ParseUInt32("+7", &u32));
    EXPECT_EQ(u32, 7U);
    // The suffix makes this a two-character string, so the trailing NUL counts as text left over
    // after the 7.
    EXPECT_FALSE(ParseUInt32("7\0"s, &u32));

    uint8_t u8 = 9;
    EXPECT_TRUE(ParseUInt8("255", &u8));
    EXPECT_EQ(u8, 255);
    u8 = 9;
    EXPECT_FALSE(ParseUInt8("256", &u8));
    EXPECT_EQ(u8, 9); // written only on success
    EXPECT_FALSE(ParseUInt8("-1", &u8));

    uint64_t u64 = 0;
    EXPECT_TRUE(ParseUInt64("18446744073709551615", &u64));
    EXPECT_EQ(u64, std::numeric_limits<uint64_t>::max());
    EXPECT_FALSE(ParseUInt64("18446744073709551616", &u64));
    EXPECT_FALSE(ParseUInt64("-1", &u64));
    EXPECT_FALSE(ParseUInt64(" 1", &u64));

    int64_t i64 = 0;
    EXPECT_TRUE(ParseInt64("9223372036854775807", &i64));
    EXPECT_EQ(i64, std::numeric_limits<int64_t>::max());
    EXPECT_FALSE(ParseInt64("9223372036854775808", &i64));
    EXPECT_TRUE(ParseInt64("-9223372036854775808", &i64));
    EXPECT_EQ(i64, std::numeric_limits<int64_t>::min());
    EXPECT_FALSE(ParseInt64("1\0"s "2", &i64));
}

TEST(StrencodingsTest, ParseDouble)
{
    double d = 0;
    EXPECT_TRUE(ParseDouble("1.5", &d));
    // Exact comparison is fine here, since 1.5 and -2000 have exact binary representations.
    EXPECT_EQ(d, 1.5);
    EXPECT_TRUE(ParseDouble("-2e3", &d));
    EXPECT_EQ(d, -2000.0);
    // The C library's strtod would take several of these, such as the hex float and the leading
    // space, so the strict parser needs checks of its own. 1e999 is well formed but beyond the
    // range of a double.
    for (const std::string& bad : std::vector<std::string>{"0x1p3", "1,5", "1.5 ", " 1.5", "", "abc", "1.5\0"s "7", "1e999"}) {
        EXPECT_FALSE(ParseDouble(bad, &d)) << bad;
    }
}

// In contrast to the strict parsers, these skip leading white space, stop at the first character
// that does not fit and give 0 when there is no number, so a caller cannot tell "abc" from "0".
TEST(StrencodingsTest, LenientConversions)
{
    EXPECT_EQ(atoi64(" 12abc"), 12);
    EXPECT_EQ(atoi64("abc"), 0);
    EXPECT_EQ(atoi64("-7"), -7);
    // Too large a magnitude stops at the 64-bit limit on its own side instead of wrapping.
    EXPECT_EQ(atoi64("99999999999999999999"), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(atoi64("-99999999999999999999"), std::numeric_limits<int64_t>::min());
    // Here the result is the low 32 bits, not the nearest limit: 4294967296 is 2^32 and leaves 0,
    // and one more leaves 1.
    EXPECT_EQ(atoi("4294967296"), 0);
    EXPECT_EQ(atoi("4294967297"), 1);
    EXPECT_EQ(atoi("12\0"s "34"), 12);
}

TEST(StrencodingsTest, ParseFixedPoint)
{
    const struct {
        const char* text;
        bool ok;
        // The number scaled by 10^8, as the loop asks for 8 decimals: 0.1e1 is 1 and becomes
        // 100000000. The largest magnitude accepted is 10^18 - 1, so 10000000000, which scales to
        // exactly 10^18, fails. A ninth decimal passes if it is zero, as in 0.000000010, but
        // 0.000000001 would need a tenth of a unit and is refused, not rounded.
        int64_t value;
    } cases[] = {
        {"0", true, 0},
        {"-0", true, 0},
        {"1", true, 100000000},
        {"0.00000001", true, 1},
        {"1e-8", true, 1},
        {"0.000000010", true, 1},
        {"1.23456789", true, 123456789},
        {"-1.23456789", true, -123456789},
        {"0.1e1", true, 100000000},
        {"1E+2", true, 10000000000},
        {"9999999999.99999999", true, 999999999999999999},
        {"-9999999999.99999999", true, -999999999999999999},
        {"1000000000", true, 100000000000000000},
        {"0.000000001", false, 0},
        {"1.234567891", false, 0},
        {"10000000000", false, 0}, // final exponent 18
        {"99999999999", false, 0},
        {"00.1", false, 0},
        {"01", false, 0},
        {"+1", false, 0},
        {"1.", false, 0},
        {".1", false, 0},
        {"1e", false, 0},
        {"1e+", false, 0},
        {"--1", false, 0},
        {"-", false, 0},
        {"", false, 0},
        {"1 ", false, 0},
        {" 1", false, 0},
        {"1e999999999999999999999", false, 0},
    };
    for (const auto& c : cases) {
        // A value that no row expects, so an accepted text must really store its amount.
        int64_t amount = -42;
        EXPECT_EQ(ParseFixedPoint(c.text, 8, &amount), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(amount, c.value) << c.text;
        }
    }
    // Trailing zeros never overflow the mantissa.
    int64_t amount = 0;
    // A thousand decimals are far more than the 8 allowed, yet all are zeros and carry no value,
    // so the length alone must not cause a rejection.
    EXPECT_TRUE(ParseFixedPoint("0." + std::string(1000, '0'), 8, &amount));
    EXPECT_EQ(amount, 0);
    // With 0 decimals the text must be a whole number; the null pointer again asks for the verdict
    // alone.
    EXPECT_TRUE(ParseFixedPoint("5", 0, nullptr));
}

TEST(StrencodingsTest, Hex)
{
    // IsHex describes whole bytes: it needs at least one pair of digits, an even count and no
    // prefix. IsHexNumber below differs on purpose, taking an odd count and an optional lower-case
    // 0x, but still needing a digit after it.
    EXPECT_FALSE(IsHex(""));
    EXPECT_FALSE(IsHex("abc"));
    EXPECT_TRUE(IsHex("aBc1"));
    EXPECT_FALSE(IsHex("0x00"));

    const struct {
        const char* text;
        bool ok;
    } numbers[] = {{"0x", false}, {"0x0", true}, {"0", true}, {"x1", false}, {"0X1", false},
                   {"", false},   {"0xaBc", true}, {"abc", true}, {"0xg", false}};
    for (const auto& c : numbers) EXPECT_EQ(IsHexNumber(c.text), c.ok) << c.text;

    // ParseHex has no error result. It returns the bytes completed before the first thing it
    // cannot read, so callers that need strictness must check the text first.
    EXPECT_EQ(ParseHex(" 0a 1B\n"), (std::vector<unsigned char>{0x0a, 0x1b}));
    // The lone last digit is half a byte and is dropped.
    EXPECT_EQ(ParseHex("0a1"), (std::vector<unsigned char>{0x0a}));
    EXPECT_TRUE(ParseHex("zz").empty());
    EXPECT_TRUE(ParseHex("a b").empty()); // white space may not split a byte
    EXPECT_EQ(ParseHex("01\0"s "02"), (std::vector<unsigned char>{0x01}));

    EXPECT_EQ(HexStr(std::vector<unsigned char>{}), "");
    // Chosen for the edges: 0x00 must keep both its zeros, and 0x80 and 0xff have the top bit set,
    // which is negative in a signed char.
    const std::vector<unsigned char> bytes{0x00, 0x7f, 0x80, 0xff, 0x1a};
    EXPECT_EQ(HexStr(bytes), "007f80ff1a");
    EXPECT_EQ(ParseHex(HexStr(bytes)), bytes);
    EXPECT_EQ(HexDigit('F'), 15);
    EXPECT_EQ(HexDigit('g'), -1);
    // Where char is signed this is -1, so a table lookup without a cast to unsigned char would
    // read in front of the table.
    EXPECT_EQ(HexDigit('\xff'), -1);
}

TEST(StrencodingsTest, Base64AndBase32Rfc4648Vectors)
{
    // RFC 4648 section 10 inputs; the encodings were produced with
    // python3 -c 'import base64; print(base64.b64encode(s), base64.b32encode(s).lower())'.
    const struct {
        // The lengths 0 to 6 cover each padding case of Base64. "fo" is 16 bits: three Base64
        // characters hold 18 and one pad completes the group of four, while four Base32 characters
        // hold 20 and four pads complete the group of eight.
        std::string plain;
        std::string b64;
        std::string b32;
    } vectors[] = {
        {"", "", ""},
        {"f", "Zg==", "my======"},
        {"fo", "Zm8=", "mzxq===="},
        {"foo", "Zm9v", "mzxw6==="},
        {"foob", "Zm9vYg==", "mzxw6yq="},
        {"fooba", "Zm9vYmE=", "mzxw6ytb"},
        {"foobar", "Zm9vYmFy", "mzxw6ytboi======"},
    };
    for (const auto& v : vectors) {
        EXPECT_EQ(EncodeBase64(v.plain), v.b64);
        EXPECT_EQ(EncodeBase32(v.plain), v.b32);
        // Set to true before each decode, so the decoder has to clear the flag itself on success.
        bool invalid = true;
        EXPECT_EQ(DecodeBase64(v.b64, &invalid), v.plain);
        EXPECT_FALSE(invalid) << v.b64;
        invalid = true;
        EXPECT_EQ(DecodeBase32(v.b32, &invalid), v.plain);
        EXPECT_FALSE(invalid) << v.b32;
        invalid = true;
        EXPECT_EQ(DecodeBase32(ToUpper(v.b32), &invalid), v.plain); // either case
        EXPECT_FALSE(invalid);
        // Unpadded Base32 has exactly ceil(8n/5) characters.
        EXPECT_EQ(EncodeBase32(v.plain, false).size(), (v.plain.size() * 8 + 4) / 5);
    }
    // A zero byte is data like any other: its 8 bits take two characters, and two pads follow.
    EXPECT_EQ(EncodeBase64(std::vector<unsigned char>{0x00}), "AA==");
}

TEST(StrencodingsTest, Base64Rejects)
{
    // Rejected text still yields the bytes decoded up to the fault, so the flag, not an empty
    // result, tells failure. Q is 16, or 010000, so "QQ" gives 01000001, which is 'A', and four
    // spare zero bits. R is 17, so "QR" gives the same 'A' but leaves 0001 over, and the spare
    // bits must be zero.
    const struct {
        std::string text;
        bool invalid;
        std::string bytes; // what the decoder still returns
    } cases[] = {
        {"QQ==", false, "A"},
        {"QQ", true, "A"},        // length not a multiple of 4
        {"QR==", true, "A"},      // a left-over bit is set
        {"Q===", true, ""},       // six left-over bits
        {"QQ====", true, "A"},    // too much padding
        {"QQ==QQ==", true, "A"},  // data after padding
        {"QQ=!", true, "A"},
        {"Zm9v YmFy", true, "foo"},
        {"Zm9-", true, "fo"},     // URL-safe alphabet is not accepted
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected flag, so both outcomes need a write by the
        // decoder.
        bool invalid = !c.invalid;
        EXPECT_EQ(DecodeBase64(c.text, &invalid), c.bytes) << c.text;
        EXPECT_EQ(invalid, c.invalid) << c.text;
    }
    bool invalid = false;
    // Unlike the rows above, text with an embedded NUL returns nothing at all, though a complete
    // group stands before it.
    EXPECT_EQ(DecodeBase64("QQ==\0"s "QQ==", &invalid), "");
    EXPECT_TRUE(invalid);
    // The flag pointer may be null, but then the caller cannot tell valid text from invalid.
    EXPECT_EQ(DecodeBase64("QQ=="s, nullptr), "A");
}

TEST(StrencodingsTest, Base32Rejects)
{
    bool invalid = false;
    // Unpadded text is valid only when its length is a multiple of 8.
    EXPECT_EQ(DecodeBase32("my"s, &invalid), "f");
    // The characters m and y are 01100 and 11000: the first 8 bits are 'f' and the two left over
    // are zero, so the missing padding alone makes this invalid.
    EXPECT_TRUE(invalid);
    EXPECT_EQ(DecodeBase32("mzxw6ytb"s, &invalid), "fooba");
    EXPECT_FALSE(invalid);
    // Here z is 11001, so the two bits left over are 01 instead of 00.
    DecodeBase32("mz======"s, &invalid); // a left-over bit is set
    EXPECT_TRUE(invalid);
    DecodeBase32("my======="s, &invalid); // 7 pad characters and length 9
    EXPECT_TRUE(invalid);
    // The NUL stands in for one pad character, keeping the length at 8, so a length check alone
    // would let this through.
    DecodeBase32("my\0"s "=====", &invalid);
    EXPECT_TRUE(invalid);
}

TEST(StrencodingsTest, SanitizeString)
{
    // Characters outside the chosen set are dropped, not replaced, so the result can be shorter
    // and different inputs can end up equal.
    EXPECT_EQ(SanitizeString("a/b c.txt", SAFE_CHARS_FILENAME), "abc.txt");
    EXPECT_EQ(SanitizeString("ua/1.0 (x:y); z", SAFE_CHARS_UA_COMMENT), "ua1.0 xy; z");
    // Uses the default set. The appended NUL must go too: a search that counted the set's own
    // terminator as a member would keep it.
    EXPECT_EQ(SanitizeString("bad\x01\n\xc3\xa9 (ok)/:?"s + '\0'), "bad (ok)/:?");
    EXPECT_EQ(SanitizeString("/p?a=b&c=%20#f<>\"", SAFE_CHARS_URI), "/p?a=b&c=%20#f");
}

TEST(StrencodingsTest, CaseMapping)
{
    EXPECT_EQ(ToLower("AbC-\xc3\x89"), "abc-\xc3\x89"); // bytes above 127 never change
    EXPECT_EQ(ToUpper("aBc-1"), "ABC-1");
    EXPECT_EQ(Capitalize("hello world"), "Hello world");
    // Empty text has no first character to change and must come back as it is.
    EXPECT_EQ(Capitalize(""), "");
    EXPECT_TRUE(IsSpace('\v'));
    EXPECT_FALSE(IsSpace('\0'));
    EXPECT_FALSE(IsDigit('a'));
}

TEST(StrencodingsTest, FormatParagraph)
{
    const struct {
        std::string in;
        // A limit for breaking between words, not a hard one: a word longer than this keeps its
        // line to itself and runs over.
        size_t width;
        // Goes in front of lines made by wrapping, not those that follow a newline already in the
        // text, and it counts towards the width. With width 3 and indent 2, "a b" fills the first
        // line, then one column is left, so c and d each get their own line.
        size_t indent;
        std::string out;
    } cases[] = {
        {"", 79, 0, ""},
        {"test", 79, 0, "test"},
        {" test", 79, 0, " test"},
        {"test test", 4, 0, "test\ntest"},
        {"testerde test", 4, 0, "testerde\ntest"},       // long word stays whole
        {"testerdetest", 4, 0, "testerdetest"},           // no break at all
        {"test test", 4, 4, "test\n    test"},
        {"This is a very long test string. This is a second sentence in the very long test string.", 79, 0,
         "This is a very long test string. This is a second sentence in the very long\ntest string."},
        {"This is a very long test string.\nThis is a second sentence in the very long test string. This is a third sentence in the very long test string.", 79, 0,
         "This is a very long test string.\nThis is a second sentence in the very long test string. This is a third\nsentence in the very long test string."},
        {"Testing that normal newlines do not get indented.\nLike here.", 79, 4,
         "Testing that normal newlines do not get indented.\nLike here."},
        {"ends with newline\n", 79, 0, "ends with newline\n"},
        {"a b c d", 3, 2, "a b\n  c\n  d"},
        // An indent as wide as the line or wider leaves no room: one word a
        // line after the first.
        {"test test test", 4, 4, "test\n    test\n    test"},
        {"test test test", 4, 6, "test\n      test\n      test"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatParagraph(c.in, c.width, c.indent), c.out) << c.in;
    }
}

TEST(StrencodingsTest, SplitHostPort)
{
    const struct {
        std::string in;
        // Brackets are removed when the text is accepted, as in "[::1]:8080". On a rejection the
        // host is the whole input, brackets and bad port included.
        std::string host;
        int port; // 0: the default stays
        // Ports run from 1 to 65535, so "host:0" is refused. More than one colon without brackets
        // means a bare IPv6 address with no port to look for, which is why "1:2:99999" is valid
        // despite its ending.
        bool valid; // false: a port where one may stand is out of range or no number
    } cases[] = {
        {"host:8080", "host", 8080, true},
        {"[::1]:8080", "::1", 8080, true},
        {"::1", "::1", 0, true},
        {"[::1]", "::1", 0, true},
        {":8080", "", 8080, true},
        {"host:0", "host:0", 0, false},
        {"host:65535", "host", 65535, true},
        {"host:65536", "host:65536", 0, false},
        {"host:91607", "host:91607", 0, false},
        {"host:-39465", "host:-39465", 0, false},
        {"[::1]:abc", "[::1]:abc", 0, false},
        {"[::1]:99999", "[::1]:99999", 0, false},
        {"host", "host", 0, true},
        {"host: 80", "host: 80", 0, false},
        {"host:", "host:", 0, false},
        {"", "", 0, true},
        {":", ":", 0, false},
        {"[", "[", 0, true},
        {"]:80", "]", 80, true},
        {"1:2:99999", "1:2:99999", 0, true},
    };
    for (const auto& c : cases) {
        // Stands for the caller's default, which must survive both a missing port and a rejected
        // one.
        int port = 0;
        // No row expects this word, so the host must be written for every input, even an empty or
        // rejected one.
        std::string host = "unset";
        EXPECT_EQ(SplitHostPort(c.in, port, host), c.valid) << c.in;
        EXPECT_EQ(host, c.host) << c.in;
        EXPECT_EQ(port, c.port) << c.in;
    }
}

// Checks the verdicts alone; no time is measured here. The rows vary where the difference lies, at
// the first byte, the last byte or in the length, and include an empty side, which leaves nothing
// to index.
TEST(StrencodingsTest, TimingResistantEqual)
{
    const struct {
        // Strings with a stated length, since in the last rows the content goes on after a NUL:
        // "a", NUL, "c" must differ from "a", so the comparison may not stop at the NUL.
        std::string a, b;
        bool equal;
    } cases[] = {
        {"", "", true},
        {"", "a", false},
        {"a", "", false},
        {"abc", "abc", true},
        {"abc", "abd", false},
        {"xbc", "abc", false},
        // b repeated over a's length must not make a prefix or a period equal.
        {"abcabc", "abc", false},
        {"abc", "abcabc", false},
        {"aa", "a", false},
        {"a", "aa", false},
        {std::string("a\0c", 3), std::string("a\0c", 3), true},
        {std::string("a\0c", 3), "a", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TimingResistantEqual(c.a, c.b), c.equal) << '"' << c.a << "\" vs \"" << c.b << '"';
    }
    // The comparison also takes byte vectors; the second pair differs in its last element alone.
    EXPECT_TRUE(TimingResistantEqual(std::vector<unsigned char>{1, 2}, std::vector<unsigned char>{1, 2}));
    EXPECT_FALSE(TimingResistantEqual(std::vector<unsigned char>{1, 2}, std::vector<unsigned char>{1, 3}));
}

} // namespace
