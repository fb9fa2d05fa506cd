// BigInt's zero test and order run without early exits (blinding factors
// and keys go through them); they must still be the memcmp order exactly,
// since block bodies are sorted by it.
#include <mw/models/crypto/BigInteger.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

int Sign(int v) { return (v > 0) - (v < 0); }

TEST(BigIntConstantTime, CompareIsTheMemcmpOrderAndIsZeroSeesEveryByte)
{
    std::mt19937 rng(12345);
    for (int i = 0; i < 2000; ++i) {
        std::array<uint8_t, 33> a{}, b{};
        for (auto& x : a) x = uint8_t(rng());
        b = a;
        // Differ at one position (or none), with either byte larger, so the
        // first difference sits anywhere, including the last byte.
        const size_t at = rng() % 34;
        if (at < 33) {
            b[at] = uint8_t(rng());
            for (size_t j = at + 1; j < 33; ++j) b[j] = uint8_t(rng());
        }
        const BigInt<33> x(a), y(b);
        EXPECT_EQ(Sign(x.Compare(y)), Sign(std::memcmp(a.data(), b.data(), 33))) << i;
        EXPECT_EQ(x < y, std::memcmp(a.data(), b.data(), 33) < 0) << i;
        EXPECT_EQ(x == y, a == b) << i;
    }
    // Extremes: 0x00 against 0xff at the first and the last byte.
    std::array<uint8_t, 32> lo{}, hi{};
    hi[0] = 0xff;
    EXPECT_LT(BigInt<32>(lo), BigInt<32>(hi));
    hi[0] = 0;
    hi[31] = 0xff;
    EXPECT_GT(BigInt<32>(hi), BigInt<32>(lo));
    EXPECT_EQ(BigInt<32>(lo).Compare(BigInt<32>(lo)), 0);

    EXPECT_TRUE(BigInt<32>(lo).IsZero());
    for (size_t i = 0; i < 32; ++i) {
        std::array<uint8_t, 32> one{};
        one[i] = 0x80;
        EXPECT_FALSE(BigInt<32>(one).IsZero()) << i;
    }
}

}  // namespace
