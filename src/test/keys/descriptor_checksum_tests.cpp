// Output descriptor checksums (BIP 380).

#include <script/descriptor_checksum.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Tests computing, appending and checking descriptor checksums. Check runs CheckChecksum on a span
// over the text and gathers everything the call can change into one CheckResult, so a table row
// can verify the return value, the error, the remaining span and the stored checksum together.
struct CheckResult {
    bool ok;
    std::string error;
    std::string rest;     // the span after the call
    std::string checksum; // what was stored
};

CheckResult Check(const std::string& text, bool require)
{
    // Views the caller's string without copying it. CheckChecksum can shorten this span, which is
    // why what is left of it is read back after the call.
    Span<const char> sp{text};
    CheckResult r;
    // A marker no checksum can equal, so a failing call that wrote to the output would show.
    r.checksum = "unset";
    r.ok = CheckChecksum(sp, require, r.error, &r.checksum);
    r.rest = std::string(sp.begin(), sp.end());
    return r;
}

} // namespace

// The worked values of BIP 380.
TEST(DescriptorChecksumTest, WorkedValues)
{
    EXPECT_EQ(GetDescriptorChecksum(""), "7h0w2xvg");
    EXPECT_EQ(GetDescriptorChecksum("raw(deadbeef)"), "89f8spxm");
    EXPECT_EQ(AddChecksum("raw(deadbeef)"), "raw(deadbeef)#89f8spxm");
    // Text that already carries a checksum has it verified: the matching one is returned, while
    // the changed last symbol below gives an empty string.
    EXPECT_EQ(GetDescriptorChecksum("raw(deadbeef)#89f8spxm"), "89f8spxm");
    EXPECT_EQ(GetDescriptorChecksum("raw(deadbeef)#89f8spxn"), "");
}

TEST(DescriptorChecksumTest, CheckChecksum)
{
    struct Case {
        const char* name;
        std::string text;
        bool require;
        bool ok;
        // Compared only for failing rows, and only as the start of the message. The "payload
        // changed" row relies on this, stopping just before the computed checksum.
        const char* error;
    };
    // The NUL row passes its length, 10, because a string built from the bare literal would end at
    // "raw(de".
    const Case cases[] = {
        {"checksum given, required", "raw(deadbeef)#89f8spxm", true, true, ""},
        {"checksum given, optional", "raw(deadbeef)#89f8spxm", false, true, ""},
        {"no checksum, optional", "raw(deadbeef)", false, true, ""},
        {"no checksum, required", "raw(deadbeef)", true, false, "Missing checksum"},
        {"two separators", "raw(deadbeef)#89f8spxm#89f8spxm", false, false, "Multiple '#' symbols"},
        {"seven symbols", "raw(deadbeef)#89f8spx", false, false, "Expected 8 character checksum, not 7 characters"},
        {"nine symbols", "raw(deadbeef)#89f8spxmq", false, false, "Expected 8 character checksum, not 9 characters"},
        {"lone separator", "raw(deadbeef)#", false, false, "Expected 8 character checksum, not 0 characters"},
        {"upper case", "raw(deadbeef)#89F8SPXM", true, false,
         "Provided checksum '89F8SPXM' does not match computed checksum '89f8spxm'"},
        {"one symbol changed", "raw(deadbeef)#89f8spxn", true, false,
         "Provided checksum '89f8spxn' does not match computed checksum '89f8spxm'"},
        {"payload changed", "raw(deadbeee)#89f8spxm", true, false,
         "Provided checksum '89f8spxm' does not match computed checksum '"},
        {"tab, no checksum", "raw(dead\tbeef)", false, false, "Invalid characters in payload"},
        {"non-ASCII byte, no checksum", "raw(dead\xC3\xA9)", false, false, "Invalid characters in payload"},
        {"NUL byte", std::string("raw(de\0ad)", 10), false, false, "Invalid characters in payload"},
        {"newline with checksum", "raw(de\nad)#89f8spxm", true, false, "Invalid characters in payload"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CheckResult r = Check(c.text, c.require);
        EXPECT_EQ(r.ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(r.rest, "raw(deadbeef)");
            // Holds for the optional row without a checksum too: the computed one is stored.
            EXPECT_EQ(r.checksum, "89f8spxm");
        } else {
            // rfind with position 0 can match only at the start, so this is a prefix test.
            EXPECT_EQ(r.error.rfind(c.error, 0), 0u) << r.error;
            EXPECT_EQ(r.rest, c.text); // the span is left alone
            EXPECT_EQ(r.checksum, "unset");
        }
    }

    // Every character of the input set but "#" may stand before the "#".
    const std::string without_hash = "0123456789()[],'/*abcdefgh@:$%{}IJKLMNOPQRSTUVWXYZ&+-.;<=>?!^_|~ijklmnopqrstuvwxyzABCDEFGH`\"\\ ";
    const std::string with = AddChecksum(without_hash);
    EXPECT_TRUE(Check(with, true).ok);
}
