// Fee rates with the extension-block weight fee.
#include <policy/feerate.h>

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(FeeRateTest, RateFromPaidFee)
{
    EXPECT_EQ(CFeeRate(1000, 250).GetFeePerK(), 4000);
    EXPECT_EQ(CFeeRate(30000, 250, 100).GetFeePerK(), 80000);
    EXPECT_EQ(CFeeRate(-500, 250).GetFeePerK(), -2000);
    EXPECT_EQ(CFeeRate(9999, 250, 100).GetFeePerK(), 0);
    EXPECT_EQ(CFeeRate(10000, 0, 100).GetFeePerK(), 0);
    EXPECT_EQ(CFeeRate(123, 0).GetFeePerK(), 0);
    EXPECT_EQ(CFeeRate(1001, 3).GetFeePerK(), 333666);  // truncated
}

TEST(FeeRateTest, MeetsMinimumAfterExtensionBlockWeight)
{
    // A fee that misses the weight fee meets no minimum, not even zero.
    for (CAmount min : {CAmount{0}, CAmount{-1000}}) EXPECT_FALSE(CFeeRate(9999, 250, 100).MeetsFeePerK(min));
    // One that pays only the weight, for no bytes, meets every minimum.
    EXPECT_TRUE(CFeeRate(10000, 0, 100).MeetsFeePerK(1000000));
    EXPECT_TRUE(CFeeRate(30000, 250, 100).MeetsFeePerK(80000));
    EXPECT_FALSE(CFeeRate(30000, 250, 100).MeetsFeePerK(80001));
    EXPECT_TRUE(CFeeRate(CAmount{5}).MeetsFeePerK(5));
}

TEST(FeeRateTest, FeesForSizesAndWeights)
{
    EXPECT_EQ(CFeeRate(CAmount{999}).GetFee(1), 1);
    EXPECT_EQ(CFeeRate(CAmount{-999}).GetFee(1), -1);
    EXPECT_EQ(CFeeRate(CAmount{0}).GetFee(1), 0);
    EXPECT_EQ(CFeeRate(CAmount{999}).GetFee(0), 0);
    EXPECT_EQ(CFeeRate(CAmount{1000}).GetFee(1234), 1234);
    EXPECT_EQ(CFeeRate(CAmount{1000}).GetTotalFee(250, 3), 550);
    EXPECT_EQ(CFeeRate(CAmount{1000}).GetTotalFee(0, 3), 300);
    EXPECT_EQ(CFeeRate().GetZODEFee(7), 700);
}

TEST(FeeRateTest, LargeValuesClampInsteadOfWrapping)
{
    const CAmount max = std::numeric_limits<CAmount>::max();
    // rate * size overflows 64 bits; the fee must stay huge, never wrap
    // negative, so every money-range check refuses it.
    EXPECT_EQ(CFeeRate(max / 2).GetFee(1000000), max);
    EXPECT_EQ(CFeeRate(-max / 2).GetFee(1000000), std::numeric_limits<CAmount>::min());
    EXPECT_EQ(CFeeRate().GetZODEFee(static_cast<uint64_t>(max)), max);
    EXPECT_EQ(CFeeRate(max / 2).GetTotalFee(1000000, 1000), max);
    EXPECT_EQ(CFeeRate(max, 1).GetFeePerK(), max);
    EXPECT_EQ(CFeeRate(std::numeric_limits<CAmount>::min(), 1, 1).GetFeePerK(), 0);
    CFeeRate r(max);
    r += CFeeRate(max);
    EXPECT_EQ(r.GetFeePerK(), max);
}

// At the scale of the supply: rate * size is exact while the fee fits 64
// bits and is held at the limit beyond (no fee that large can be paid).
// Expected values from python3: 7500000000100000000 * n // 1000.
TEST(FeeRateTest, FeesAtMaxMoneyRates)
{
    const CAmount max = std::numeric_limits<CAmount>::max();
    const struct {
        size_t size;
        CAmount fee;
    } cases[] = {
        {1000, MAX_MONEY}, {1001, 7507500000100100000}, {1229, 9217500000122900000}, {1230, max}, {100000, max},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CFeeRate(MAX_MONEY).GetFee(c.size), c.fee) << c.size;
        EXPECT_EQ(CFeeRate(-MAX_MONEY).GetFee(c.size), c.fee == max ? std::numeric_limits<CAmount>::min() : -c.fee);
    }
    // The weight part adds without wrapping.
    EXPECT_EQ(CFeeRate(MAX_MONEY).GetTotalFee(1229, 100000000000000000), max);
    EXPECT_EQ(CFeeRate(MAX_MONEY).GetTotalFee(1000, 1), MAX_MONEY + 100);
}

// A package's fee with prioritisation deltas may be a sum beyond 64 bits:
// the rate is formed from it exactly, never from a truncated copy.
TEST(FeeRateTest, RateFromASumBeyond64Bits)
{
    const CAmountSum two_max = 2 * CAmountSum{MAX_MONEY};
    // python3: 2 * 7500000000100000000 * 1000 // 10**6
    EXPECT_EQ(CFeeRate(two_max, 1000000).GetFeePerK(), 15000000000200000);
    EXPECT_EQ(CFeeRate(-two_max, 1000000).GetFeePerK(), -15000000000200000);
    EXPECT_EQ(CFeeRate(two_max + 300, 1000000, 3).GetFeePerK(), 15000000000200000);
    // The extension-block part is tested against the whole sum.
    EXPECT_TRUE(CFeeRate(two_max, 0, 3).MeetsFeePerK(std::numeric_limits<CAmount>::max()));
    EXPECT_FALSE(CFeeRate(-two_max, 250, 3).MeetsFeePerK(std::numeric_limits<CAmount>::min()));
    // Beyond the 64-bit rates: held at the limit, so still above every rate.
    EXPECT_EQ(CFeeRate(two_max, 1).GetFeePerK(), std::numeric_limits<CAmount>::max());
}

// Rates computed in floating point (the pool's rolling minimum, the fee
// estimates) come back rounded and within the 64-bit range: the double of
// the largest rate is 2^63, one beyond it.
TEST(FeeRateTest, RateFromDouble)
{
    const CAmount max = std::numeric_limits<CAmount>::max();
    const CAmount min = std::numeric_limits<CAmount>::min();
    const struct {
        double rate;
        CAmount expected;
    } cases[] = {
        {0, 0},
        {1500.5, 1501},
        {-1500.5, -1501},
        {7.5e18, 7500000000000000000},  // exact in a double
        {9223372036854774784.0, 9223372036854774784},  // the largest double below 2^63
        {static_cast<double>(max), max},               // 2^63
        {1e300, max},
        {std::numeric_limits<double>::infinity(), max},
        {-9223372036854775808.0, min},
        {-1e300, min},
        {-std::numeric_limits<double>::infinity(), min},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FeeRateFromDouble(c.rate).GetFeePerK(), c.expected) << c.rate;
    }
}

TEST(FeeRateTest, TextAndComparisons)
{
    EXPECT_EQ(CFeeRate(CAmount{1234}).ToString(), "0.00001234 QRV/kvB");
    EXPECT_EQ(CFeeRate(CAmount{1234}).ToString(FeeEstimateMode::MOT_VB), "1.234 mot/vB");
    EXPECT_EQ(CFeeRate(CAmount{1000}).ToString(FeeEstimateMode::MOT_VB), "1.000 mot/vB");
    EXPECT_EQ(CFeeRate(CAmount{123456789012}).ToString(FeeEstimateMode::ECONOMICAL), "1234.56789012 QRV/kvB");
    // Negative rates carry one sign, before the whole number.
    EXPECT_EQ(CFeeRate(CAmount{-1234}).ToString(FeeEstimateMode::MOT_VB), "-1.234 mot/vB");
    EXPECT_EQ(CFeeRate(CAmount{-500}).ToString(FeeEstimateMode::MOT_VB), "-0.500 mot/vB");
    EXPECT_EQ(CFeeRate(CAmount{-1234}).ToString(), "-0.00001234 QRV/kvB");
    EXPECT_EQ(CFeeRate(std::numeric_limits<CAmount>::min()).ToString(), "-92233720368.54775808 QRV/kvB");

    // Comparisons see only the rate.
    EXPECT_TRUE(CFeeRate(1000, 250) == CFeeRate(CAmount{4000}));
    EXPECT_TRUE(CFeeRate(CAmount{1}) < CFeeRate(CAmount{2}));
    CFeeRate sum(CAmount{5});
    sum += CFeeRate(CAmount{7});
    EXPECT_EQ(sum.GetFeePerK(), 12);
}

}  // namespace
