#include <clientversion.h>
#include <util/error.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The test binary installs a translation hook that the tests below switch
// on, so the translated halves of messages can be checked.
namespace {
bool g_translate = false;
} // namespace
// A const object at namespace scope has internal linkage unless declared extern, so the keyword
// and the place outside the unnamed namespace let other translation units link to the hook.
extern const std::function<std::string(const char*)> G_TRANSLATION_FUN =
    [](const char* psz) -> std::string { return g_translate ? std::string("<") + psz + ">" : std::string(psz); };

namespace {

// The destructor clears the flag instead of restoring an earlier value, so an inner object would
// also end the effect of an outer one.
class TranslationOn
{
public:
    TranslationOn() { g_translate = true; }
    ~TranslationOn() { g_translate = false; }
};

TEST(ClientVersionTest, SubVersion)
{
    const struct {
        int version;
        std::vector<std::string> comments;
        std::string expected;
    } cases[] = {
        {CLIENT_VERSION, {}, "/QuorvalentonCore:0.21.2.2/"},
        {CLIENT_VERSION, {"a"}, "/QuorvalentonCore:0.21.2.2(a)/"},
        {CLIENT_VERSION, {"a", "b"}, "/QuorvalentonCore:0.21.2.2(a; b)/"},
        {CLIENT_VERSION, {"a", "", "c"}, "/QuorvalentonCore:0.21.2.2(a; ; c)/"},
        {210200, {}, "/QuorvalentonCore:0.21.2/"},  // build 00: three parts
        {1020304, {}, "/QuorvalentonCore:1.2.3.4/"},
        {0, {}, "/QuorvalentonCore:0.0.0/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(FormatSubVersion(CLIENT_NAME, c.version, c.comments), c.expected);
    }
    EXPECT_EQ(CLIENT_VERSION, 210202);
    EXPECT_EQ(FormatFullVersion(), "v0.21.2.2-ace20r1hw");
}

TEST(ClientVersionTest, CopyrightHolders)
{
    // Without the product's first year in the prefix: one line.
    const std::string prefix = "Copyright (C) 2020-2026 ";
    const std::string one = CopyrightHolders(prefix);
    EXPECT_EQ(one.find('\n'), std::string::npos);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test; the substr below depends on it.
    ASSERT_EQ(one.rfind(prefix, 0), 0u);
    const std::string holder = one.substr(prefix.size());
    EXPECT_FALSE(holder.empty());

    // With it: the product's line, then a line whose prefix carries the
    // other project's first year.
    const std::string two = CopyrightHolders("(C) 2019-2026 ");
    const size_t nl = two.find('\n');
    ASSERT_NE(nl, std::string::npos);
    EXPECT_EQ(two.substr(0, nl), "(C) 2019-2026 " + holder);
    EXPECT_EQ(two.compare(nl + 1, 14, "(C) 2016-2026 "), 0);
    EXPECT_EQ(two.find('\n', nl + 1), std::string::npos);
}

TEST(ClientVersionTest, SanityChecksPass)
{
    EXPECT_TRUE(glibc_sanity_test());
    EXPECT_TRUE(glibcxx_sanity_test());
}

TEST(ErrorTextTest, TransactionErrorStrings)
{
    const struct {
        TransactionError err;
        const char* text;
    } cases[] = {
        {TransactionError::OK, "No error"},
        {TransactionError::MISSING_INPUTS, "Inputs missing or spent"},
        {TransactionError::ALREADY_IN_CHAIN, "Transaction already in block chain"},
        {TransactionError::P2P_DISABLED, "Peer-to-peer functionality missing or disabled"},
        {TransactionError::MEMPOOL_REJECTED, "Transaction rejected by AcceptToMemoryPool"},
        {TransactionError::MEMPOOL_ERROR, "AcceptToMemoryPool failed"},
        {TransactionError::INVALID_PSBT, "PSBT is not well-formed"},
        {TransactionError::PSBT_MISMATCH, "PSBTs not compatible (different transactions)"},
        {TransactionError::SIGHASH_MISMATCH, "Specified sighash value does not match value stored in PSBT"},
        {TransactionError::MAX_FEE_EXCEEDED, "Fee exceeds maximum configured by user (e.g. -maxtxfee, maxfeerate)"},
    };
    TranslationOn on;  // fixed texts are never translated
    for (const auto& c : cases) {
        // The loop variable refers into the array, so the difference is the row index: the enum
        // values must run from 0 in the order of the table.
        EXPECT_EQ(static_cast<int>(c.err), &c - cases);
        bilingual_str s = TransactionErrorString(c.err);
        EXPECT_EQ(s.original, c.text);
        EXPECT_EQ(s.translated, c.text);
    }
}

TEST(ErrorTextTest, OptionMessages)
{
    const struct {
        bilingual_str (*make)();
        const char* original;
        const char* translated;  // with the test hook on
    } cases[] = {
        {[] { return ResolveErrMsg("bind", "nowhere:1"); }, "Cannot resolve -bind address: 'nowhere:1'",
         "<Cannot resolve -bind address: 'nowhere:1'>"},
        {[] { return AmountErrMsg("paytxfee", "abc"); }, "Invalid amount for -paytxfee=<amount>: 'abc'",
         "<Invalid amount for -paytxfee=<amount>: 'abc'>"},
        {[] { return AmountHighWarn("-maxtxfee"); }, "-maxtxfee is set very high!", "<-maxtxfee is set very high!>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.original);
        bilingual_str plain = c.make();
        EXPECT_EQ(plain.original, c.original);
        EXPECT_EQ(plain.translated, c.original);
        // Raised after the plain message is made and dropped at the end of the iteration, so the
        // next row starts untranslated.
        TranslationOn on;
        bilingual_str tr = c.make();
        EXPECT_EQ(tr.original, c.original);
        EXPECT_EQ(tr.translated, c.translated);
    }
}

} // namespace
