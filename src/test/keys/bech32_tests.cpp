// bech32 and bech32m against the BIP173 and BIP350 tables, and the
// lengthened mode of extension-block addresses.

#include <bech32.h>
#include <test/keys/keys_test_util.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using bech32::Encoding;

std::string Lower(const std::string& s)
{
    return ToLower(s);
}

// The exact bytes of a table entry: bytes_hex where given (it carries the
// bytes outside printable ASCII), else the string.
std::string EntryBytes(const UniValue& entry)
{
    if (entry.exists("bytes_hex")) {
        const std::vector<unsigned char> b = ParseHex(entry["bytes_hex"].get_str());
        return std::string(b.begin(), b.end());
    }
    return entry["string"].get_str();
}

} // namespace

TEST(Bech32Test, PublishedStrings)
{
    const UniValue file = keys_test::ReadJsonFile("bech32.json");
    struct Table {
        const char* bip;
        const char* valid;
        const char* invalid;
        Encoding encoding;
    };
    const Table tables[] = {
        {"bip173", "valid_bech32", "invalid_bech32", Encoding::BECH32},
        {"bip350", "valid_bech32m", "invalid_bech32m", Encoding::BECH32M},
    };
    for (const Table& t : tables) {
        const UniValue& valid = file[t.bip][t.valid];
        ASSERT_GT(valid.size(), 0u);
        for (size_t i = 0; i < valid.size(); ++i) {
            const std::string str = valid[i]["string"].get_str();
            SCOPED_TRACE(str);
            const bech32::DecodeResult dec = bech32::Decode(str);
            ASSERT_EQ(dec.encoding, t.encoding);
            EXPECT_EQ(dec.hrp, Lower(str.substr(0, str.rfind('1'))));
            EXPECT_EQ(bech32::Encode(t.encoding, dec.hrp, dec.data), Lower(str));
            // Under the other checksum the same data gives another text.
            const Encoding other = t.encoding == Encoding::BECH32 ? Encoding::BECH32M : Encoding::BECH32;
            const std::string other_text = bech32::Encode(other, dec.hrp, dec.data);
            EXPECT_NE(other_text, Lower(str));
            EXPECT_EQ(bech32::Decode(other_text).encoding, other);
        }
        const UniValue& invalid = file[t.bip][t.invalid];
        ASSERT_GT(invalid.size(), 0u);
        for (size_t i = 0; i < invalid.size(); ++i) {
            SCOPED_TRACE(invalid[i]["reason"].get_str() + ": " + invalid[i]["string"].get_str());
            const bech32::DecodeResult dec = bech32::Decode(EntryBytes(invalid[i]));
            EXPECT_EQ(dec.encoding, Encoding::INVALID);
            EXPECT_TRUE(dec.hrp.empty());
            EXPECT_TRUE(dec.data.empty());
        }
    }

    // The addresses of both BIPs are bech32 texts too: version value first.
    for (const char* bip : {"bip173", "bip350"}) {
        const UniValue& addrs = file[bip]["valid_segwit_addresses"];
        for (size_t i = 0; i < addrs.size(); ++i) {
            const std::string addr = addrs[i]["address"].get_str();
            SCOPED_TRACE(addr);
            const bech32::DecodeResult dec = bech32::Decode(addr);
            ASSERT_NE(dec.encoding, Encoding::INVALID);
            EXPECT_EQ(dec.encoding, addrs[i]["checksum"].get_str() == "bech32" ? Encoding::BECH32 : Encoding::BECH32M);
            EXPECT_EQ(dec.hrp, addrs[i]["hrp"].get_str());
            ASSERT_FALSE(dec.data.empty());
            EXPECT_EQ(dec.data[0], addrs[i]["witness_version"].get_int());
            EXPECT_EQ(bech32::Encode(dec.encoding, dec.hrp, dec.data), Lower(addr));
        }
    }
}

TEST(Bech32Test, LengthLimitAndLengthenedMode)
{
    // The published 91-character text is refused only for its length.
    const UniValue file = keys_test::ReadJsonFile("bech32.json");
    const UniValue& invalid = file["bip173"]["invalid_bech32"];
    std::string long_text;
    for (size_t i = 0; i < invalid.size(); ++i) {
        if (invalid[i]["reason"].get_str() == "overall max length exceeded") long_text = invalid[i]["string"].get_str();
    }
    ASSERT_EQ(long_text.size(), 91u);
    EXPECT_EQ(bech32::Decode(long_text).encoding, Encoding::INVALID);
    EXPECT_EQ(bech32::Decode(long_text, /*ext_length=*/true).encoding, Encoding::BECH32);

    // A 113-value payload, as a stealth address has, round-trips only in
    // the lengthened mode.
    std::vector<uint8_t> values(107);
    for (size_t i = 0; i < values.size(); ++i) values[i] = (i * 7) % 32;
    const std::string text = bech32::Encode(Encoding::BECH32, "tzode", values);
    ASSERT_GT(text.size(), 90u);
    EXPECT_EQ(bech32::Decode(text).encoding, Encoding::INVALID);
    const bech32::DecodeResult dec = bech32::Decode(text, true);
    EXPECT_EQ(dec.encoding, Encoding::BECH32);
    EXPECT_EQ(dec.hrp, "tzode");
    EXPECT_EQ(dec.data, values);
}

TEST(Bech32Test, EdgeCases)
{
    // Six characters after the separator: a checksum and no data.
    const std::string empty_data = bech32::Encode(Encoding::BECH32M, "a", {});
    const bech32::DecodeResult dec = bech32::Decode(empty_data);
    EXPECT_EQ(dec.encoding, Encoding::BECH32M);
    EXPECT_TRUE(dec.data.empty());

    // An upper-case text decodes with a lower-case hrp; mixed case fails.
    const std::string text = bech32::Encode(Encoding::BECH32, "qrv", {0, 1, 2, 3});
    const bech32::DecodeResult upper = bech32::Decode(ToUpper(text));
    EXPECT_EQ(upper.encoding, Encoding::BECH32);
    EXPECT_EQ(upper.hrp, "qrv");
    EXPECT_EQ(upper.data, (std::vector<uint8_t>{0, 1, 2, 3}));
    std::string mixed = text;
    mixed[0] = 'Q';
    EXPECT_EQ(bech32::Decode(mixed).encoding, Encoding::INVALID);

    // The separator is the last "1"; earlier ones belong to the hrp.
    const std::string with_ones = bech32::Encode(Encoding::BECH32, "a1b1", {5});
    EXPECT_EQ(bech32::Decode(with_ones).hrp, "a1b1");

    // Any one changed character breaks the checksum.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '1') continue;
        std::string t = text;
        t[i] = t[i] == 'q' ? 'p' : 'q';
        EXPECT_EQ(bech32::Decode(t).encoding, Encoding::INVALID) << t;
    }

    // Preconditions of the encoder.
    EXPECT_ANY_THROW(bech32::Encode(Encoding::BECH32, "QRV", {0}));
    EXPECT_ANY_THROW(bech32::Encode(Encoding::BECH32, "qrv", {32}));
    EXPECT_ANY_THROW(bech32::Encode(Encoding::INVALID, "qrv", {0}));
}
