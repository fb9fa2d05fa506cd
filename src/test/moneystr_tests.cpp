/*
 * Pins the text form of coin amounts: FormatMoney turns an integer count of the smallest unit into
 * decimal text, and ParseMoney turns such text back. The tests first fix the constants that the
 * later expectations build on, then check each direction against tables, and finally chain the two
 * functions. The two directions differ in range: formatting takes negative and very wide values,
 * while parsing rejects signs and more than ten whole digits.
 */
#include <amount.h>
#include <util/moneystr.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

TEST(MoneyTest, Constants)
{
    EXPECT_EQ(COIN, 100000000);
    EXPECT_EQ(MAX_MONEY, 7500000000100000000);
    EXPECT_TRUE(MoneyRange(0));
    EXPECT_TRUE(MoneyRange(MAX_MONEY));
    EXPECT_FALSE(MoneyRange(-1));
    // MAX_MONEY is about 7.5e18 and a signed 64-bit integer reaches about 9.22e18, so adding 1
    // here does not overflow.
    EXPECT_FALSE(MoneyRange(MAX_MONEY + 1));
}

TEST(MoneyTest, Format)
{
    // Whole and fraction parts of the extremes checked with python3:
    // divmod(7500000000100000000, 10**8), divmod(2**63, 10**8).
    const struct {
        CAmount n;
        const char* text;
    } cases[] = {
        {0, "0.00"},
        {1, "0.00000001"},
        {10, "0.0000001"},
        {COIN, "1.00"},
        {COIN * 3 / 2, "1.50"},
        {123400000, "1.234"},
        {123456789, "1.23456789"},
        {COIN / 10, "0.10"},
        {COIN * 10, "10.00"},
        {-COIN * 3 / 2, "-1.50"},
        {-1, "-0.00000001"},
        {MAX_MONEY, "75000000001.00"},
        {std::numeric_limits<int64_t>::max(), "92233720368.54775807"},
        {std::numeric_limits<int64_t>::min(), "-92233720368.54775808"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatMoney(c.n), c.text) << c.n;
    }
}

TEST(MoneyTest, FormatSumsBeyond64Bits)
{
    // Sums of amounts near MAX_MONEY leave 64 bits; their texts stay exact.
    // Expected from python3: divmod(v, 10**8) of each magnitude, and str(v).
    const CAmountSum max_money{MAX_MONEY};
    // Widened before the table subtracts 1 from it; in 64 bits that subtraction would overflow.
    const CAmountSum int64_min{std::numeric_limits<int64_t>::min()};
    const struct {
        CAmountSum n;
        const char* coins;
        const char* mottlins;
    } cases[] = {
        {2 * max_money, "150000000002.00", "15000000000200000000"},
        {3 * max_money + 1, "225000000003.00000001", "22500000000300000001"},
        {-2 * max_money - 5, "-150000000002.00000005", "-15000000000200000005"},
        {int64_min - 1, "-92233720368.54775809", "-9223372036854775809"},
        {int64_min, "-92233720368.54775808", "-9223372036854775808"},
        {CAmountSum{1} << 127, "-1701411834604692317316873037158.84105728",
         "-170141183460469231731687303715884105728"},
        {0, "0.00", "0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatMoney(c.n), c.coins) << c.mottlins;
        EXPECT_EQ(FormatMottlins(c.n), c.mottlins);
    }
}

TEST(MoneyTest, Parse)
{
    const struct {
        // A std::string with an explicit length carries embedded zero bytes to the parser; a plain
        // C string would end at the first one.
        std::string text;
        bool ok;
        CAmount value;
    } cases[] = {
        {"1", true, 100000000},
        {"0.00000001", true, 1},
        {"0.000000001", false, 0},  // nine fraction digits
        {" 1.5 \n", true, 150000000},
        {"\t\v\f\r1.5", true, 150000000},
        {"1 .5", false, 0},
        {"-1", false, 0},
        {"+1", false, 0},
        {"1e3", false, 0},
        {"1,5", false, 0},
        {"12345678901", false, 0},  // eleven whole digits
        {"9999999999.99999999", true, 999999999999999999},
        {"00000000001", false, 0},  // eleven digits, leading zeros count
        {"0000000001", true, 100000000},
        {".", true, 0},
        {"5.", true, 500000000},
        {".5", true, 50000000},
        {"1.5.5", false, 0},
        {"1..5", false, 0},
        {"", false, 0},
        {" \t\n", false, 0},
        {std::string("1\0", 2), false, 0},
        {std::string("1\0" "5", 3), false, 0},
        {"0x10", false, 0},
        {"1.5x", false, 0},
        {"75000000001", false, 0},  // above what ten digits can hold
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        // No successful case yields a negative value, so -42 still being there shows that nothing
        // was written.
        CAmount out = -42;
        EXPECT_EQ(ParseMoney(c.text, out), c.ok);
        EXPECT_EQ(out, c.ok ? c.value : -42);  // untouched on failure
    }
}

TEST(MoneyTest, RoundTrip)
{
    // The last value formats as 9999999999.99999999, the largest text ParseMoney takes. MAX_MONEY
    // would not survive the trip, since its text has eleven whole digits.
    for (CAmount n : {CAmount{0}, CAmount{1}, CAmount{99}, COIN, COIN * 21 + 12345678, CAmount{999999999999999999}}) {
        CAmount back = -1;
        ASSERT_TRUE(ParseMoney(FormatMoney(n), back)) << n;
        EXPECT_EQ(back, n);
    }
}

} // namespace
