// Base58 and Base58Check. Expected texts were computed with python3: the
// big-integer conversion to base 58 with one "1" per leading zero byte, and
// hashlib.sha256 applied twice for the checksum.

#include <base58.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// hex is compared as text with the result of HexStr(), so it has to be written in lower case.
struct Vector {
    const char* hex;
    const char* text;
};

// Two entries show the arithmetic. 0x3a is 58, that is 1*58 + 0, and the digits 1 and 0 are
// written "2" and "1". 0x61 is 97, that is 1*58 + 39, which gives "2g".
const Vector BASE58_VECTORS[] = {
    {"", ""},
    {"00", "1"},
    {"0000", "11"},
    {"3a", "21"},
    {"61", "2g"},
    {"626262", "a3gV"},
    {"636363", "aPEr"},
    {"73696d706c792061206c6f6e6720737472696e67", "2cFupjhnEsSn59qHXstmK2ffpLv2"},
    {"00eb15231dfceb60925886b67d065299925915aeb172c06647", "1NS17iag9jJgTHD1VXjvLCEnZuQ3rJDE9L"},
    {"516b6fcd0f", "ABnLTmg"},
    {"bf4f89001e670274dd", "3SEo3LWLoPntC"},
    {"572e4794", "3EFU7m"},
    {"ecac89cad93923c02321", "EJDM8drfXA6uyA"},
    {"10c8511e", "Rt5zm"},
    {"00000000000000000000", "1111111111"},
    {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", "JEKNVnkbo3jma5nREBBJCDoXFVeKkD56V3xKrvRmWxFG"},
};

// The text covers the payload followed by four checksum bytes, so even an empty payload has a text
// that is not empty.
const Vector BASE58CHECK_VECTORS[] = {
    {"", "3QJmnh"},
    {"00", "1Wh4bh"},
    {"0488ade4", "kz6zzAyeTR"},
    {"ef111111111111111111111111111111111111111111111111111111111111111101", "cN9spWsvaxA8taS7DFMxnk1yJD2gaF2PX1npuTpy3vuZFJdwavaw"},
    {"000000000000000000000000000000000000000000", "1111111111111111111114oLvT2"},
};

} // namespace

TEST(Base58Test, EncodesAndDecodesVectors)
{
    for (const Vector& v : BASE58_VECTORS) {
        SCOPED_TRACE(v.text);
        const Bytes bytes = ParseHex(v.hex);
        EXPECT_EQ(EncodeBase58(bytes), v.text);
        // The old content shows that decoding replaces the output instead of appending to it.
        Bytes decoded{0xEE};
        // The std::string form is called here and the C-string form below, so each vector goes
        // through both.
        ASSERT_TRUE(DecodeBase58(std::string(v.text), decoded, 256));
        EXPECT_EQ(HexStr(decoded), v.hex);
        // The exact length is enough room; one byte less is not.
        ASSERT_TRUE(DecodeBase58(v.text, decoded, bytes.size()));
        // An empty vector has no smaller limit to try, and size() - 1 would wrap.
        if (!bytes.empty()) {
            EXPECT_FALSE(DecodeBase58(v.text, decoded, bytes.size() - 1));
        }
    }
}

TEST(Base58Test, DecodeRejectsBadText)
{
    struct Case {
        const char* name;
        std::string text;
        int max_len;
        bool ok;
        const char* hex;
    };
    // The limit counts decoded bytes, leading zeros included: "11" is two bytes and fails with a
    // limit of 1. White space is accepted around the text but not inside it.
    const Case cases[] = {
        {"surrounding white space", " \t\n\v\f\r11 \r\n", 2, true, "0000"},
        {"zeros beyond the limit", "  11  ", 1, false, ""},
        {"inner white space", "1 1", 2, false, ""},
        {"only white space", " \t ", 0, true, ""},
        {"zero", "0", 10, false, ""},
        {"capital O", "O", 10, false, ""},
        {"capital I", "I", 10, false, ""},
        {"small l", "l", 10, false, ""},
        {"non-ASCII byte", "2g\xC3\xA9", 10, false, ""},
        {"symbol after trailing space", "2g x", 10, false, ""},
        {"value beyond the limit", "JEKNVnkbo3jma5nREBBJCDoXFVeKkD56V3xKrvRmWxFG", 31, false, ""},
        {"embedded NUL", std::string("2g\0"
                                     "2g",
                                     5),
         10, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The marker byte tells an output left alone from one that was cleared, which an empty
        // vector could not do.
        Bytes out{0xEE};
        EXPECT_EQ(DecodeBase58(c.text, out, c.max_len), c.ok);
        if (c.ok) {
            EXPECT_EQ(HexStr(out), c.hex);
        } else {
            EXPECT_EQ(out, Bytes{0xEE}); // untouched on failure
        }
    }
    // The C-string form stops at the NUL, as C strings do.
    Bytes out;
    // The literal is split after \0 because "\02g" would be read as the octal escape \02. The
    // length of 5 carries the text past the NUL into the string, and c_str() then loses it again.
    EXPECT_TRUE(DecodeBase58(std::string("2g\0"
                                         "2g",
                                         5)
                                 .c_str(),
                             out, 10));
    // What is left is "2g", which is 97 or 0x61; the two characters after the NUL had no part in
    // it.
    EXPECT_EQ(HexStr(out), "61");
}

TEST(Base58Test, CheckedEncoding)
{
    for (const Vector& v : BASE58CHECK_VECTORS) {
        SCOPED_TRACE(v.text);
        const Bytes payload = ParseHex(v.hex);
        EXPECT_EQ(EncodeBase58Check(payload), v.text);
        Bytes decoded;
        ASSERT_TRUE(DecodeBase58Check(v.text, decoded, payload.size()));
        EXPECT_EQ(HexStr(decoded), v.hex);
        // The limit counts the payload only.
        if (!payload.empty()) {
            Bytes out{0xEE};
            EXPECT_FALSE(DecodeBase58Check(v.text, out, payload.size() - 1));
            // Unlike DecodeBase58(), which leaves its output untouched on failure, the checked
            // form clears it here.
            EXPECT_TRUE(out.empty());
        }
    }
    // A large limit does not overflow when the checksum is added to it.
    Bytes out;
    // 0x7FFFFFFF is the largest 32-bit int, so adding the four checksum bytes in int arithmetic
    // would overflow.
    EXPECT_TRUE(DecodeBase58Check("1Wh4bh", out, 0x7FFFFFFF));
    EXPECT_EQ(HexStr(out), "00");
}

TEST(Base58Test, CheckedDecodeRejectsCorruption)
{
    const std::string good = "cN9spWsvaxA8taS7DFMxnk1yJD2gaF2PX1npuTpy3vuZFJdwavaw";
    std::vector<std::string> bad;
    // Every seventh character is enough of a sample: 52 characters give positions 0 to 49. The
    // last character, at 51, is not reached and gets its own entry below.
    for (size_t i = 0; i < good.size(); i += 7) {
        std::string t = good;
        // Choosing "y" where a "z" already stands guarantees that the text really changes.
        t[i] = t[i] == 'z' ? 'y' : 'z';
        bad.push_back(t);
    }
    std::string last = good;
    last.back() = 'x';
    bad.push_back(last);
    bad.push_back(good.substr(0, good.size() - 1));
    bad.push_back(good + "1");
    bad.push_back("1111"); // four zero bytes: too short for a payload
    bad.push_back("");
    for (const std::string& t : bad) {
        SCOPED_TRACE(t);
        Bytes out{0xEE};
        // The limit of 64 is well above the 34-byte payload of the good text, so a refusal cannot
        // be put down to that limit.
        EXPECT_FALSE(DecodeBase58Check(t, out, 64));
        EXPECT_TRUE(out.empty());
    }
    // Text with an embedded NUL is refused before the output is touched.
    Bytes out{0xEE};
    EXPECT_FALSE(DecodeBase58Check(good + std::string(1, '\0'), out, 64));
    // The marker survives here, in contrast to the loop above where the output ends up empty: the
    // NUL is found before decoding starts.
    EXPECT_EQ(out, Bytes{0xEE});
}
