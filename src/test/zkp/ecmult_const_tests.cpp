// The constant-time multiplications k*G (signed-digit comb whose additions
// are incomplete but for the last) and k*P (endomorphism split, every bit
// read as a signed digit, additions incomplete but in the last window)
// against the system libsecp256k1 and against the variable-time
// multi-exponentiation, over the scalars that reach the edges of the digit
// recodings: zero, even and odd, the top and the middle of the range, digit
// patterns at +-31, and the halves of k*P at their extremes.
#include <test/zkp/library_reference.h>
#include <test/zkp_test_util.h>
#include <zkp/ecmult.h>
#include <zkp/group.h>
#include <zkp/scalar.h>

#include <gtest/gtest.h>
#include <secp256k1.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace zkp;

using zkp_test::FromWords;
using zkp_test::LibPubkey;
using zkp_test::LibTweakMul;

// lambda, the cube root of unity mod n that acts on points as
// (x, y) -> (beta*x, y).
Scalar CurveLambda()
{
    return FromWords(0x5363AD4CC05C30E0ULL, 0xA5261C028812645AULL, 0x122E22EA20816678ULL, 0xDF02967C1B23BD72ULL);
}

// G and a point whose discrete logarithm is random.
std::vector<Ge> TestPoints(uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::vector<Ge> points = {GeConstG(), GeConstG()};
    Gej pj;
    EcmultGen(pj, FromWords(rng(), rng(), rng(), rng()));
    GeSetGejVar(points[1], pj);
    return points;
}

std::vector<Scalar> EdgeScalars()
{
    std::vector<Scalar> v;
    for (uint64_t k : {0, 1, 2, 3, 31, 32, 33, 63, 64}) v.push_back(FromWords(0, 0, 0, k));
    Scalar one, m;
    ScalarSetU64(one, 1);
    for (uint64_t k : {1, 2, 3, 32}) {  // n - k
        ScalarSetU64(m, k);
        ScalarNegate(m, m);
        v.push_back(m);
    }
    // (n - 1) / 2 and (n + 1) / 2, the halves' sign boundary.
    const Scalar half = FromWords(0x7FFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL, 0x5D576E7357A4501DULL,
                                  0xDFE92F46681B20A0ULL);
    v.push_back(half);
    ScalarAdd(m, half, one);
    v.push_back(m);
    v.push_back(FromWords(1ULL << 63, 0, 0, 0));                   // 2^255
    v.push_back(FromWords(~0ULL >> 1, ~0ULL, ~0ULL, ~0ULL));       // 2^255 - 1
    v.push_back(FromWords(0, 0, 1, 0));                            // 2^128
    v.push_back(FromWords(0, 0, 0x8421084210842108ULL, 0x4210842108421084ULL));  // bit every 5th
    v.push_back(FromWords(0x7BDEF7BDEF7BDEF7ULL, 0xBDEF7BDEF7BDEF7BULL, 0xDEF7BDEF7BDEF7BDULL,
                          0xEF7BDEF7BDEF7BDEULL));  // four bits of every five
    std::mt19937_64 rng(2026);
    for (int i = 0; i < 24; ++i) v.push_back(FromWords(rng(), rng(), rng(), rng()));
    return v;
}

TEST(EcmultConstantTime, GeneratorMultipleMatchesTheLibraryAndTheVerifierPath)
{
    for (const Scalar& k : EdgeScalars()) {
        Gej got, want;
        EcmultGen(got, k);
        const OddTable* g = &GTable();
        EcmultMultiVar(want, &g, &k, 1);
        const std::string s = zkp_test::Describe(got);
        EXPECT_EQ(s, zkp_test::Describe(want));
        EXPECT_EQ(s, LibPubkey(k));
    }
}

TEST(EcmultConstantTime, PointMultipleMatchesTheLibraryAndTheVerifierPath)
{
    const std::vector<Scalar> scalars = EdgeScalars();
    for (const Ge& p : TestPoints(99)) {
        const OddTables table = BuildOddTableVar(p, 5);
        for (const Scalar& k : scalars) {
            Gej got, want;
            EcmultConst(got, p, k);
            const OddTable* t = &table[0];
            EcmultMultiVar(want, &t, &k, 1);
            const std::string s = zkp_test::Describe(got);
            EXPECT_EQ(s, zkp_test::Describe(want));
            EXPECT_EQ(s, LibTweakMul(p, k));
        }
    }
}

TEST(EcmultConstantTime, PointMultipleAtTheEdgesOfTheHalves)
{
    // k*P reads the halves t1, t2 of s = (k - 1 - lambda) / 2, offset by
    // 2^129, one signed digit per bit. k = 1 + lambda + 2c makes s = c: for
    // c = 0 every digit below the top is -31, for c = -1 every one is +31,
    // and c = 1, -2 sit beside them. k = lambda and lambda +- 2 give the
    // largest halves the split returns (above 2^127.3), the top windows'
    // extremes; small k and -k give halves near 2^127 of both signs.
    const Scalar lambda = CurveLambda();
    std::vector<Scalar> scalars;
    for (int64_t c = -3; c <= 3; ++c) {
        Scalar m;
        ScalarSetU64(m, uint64_t(c < 0 ? -c : c));
        if (c < 0) ScalarNegate(m, m);
        Scalar k;
        ScalarAdd(k, lambda, m);
        scalars.push_back(k);  // lambda + c
        scalars.push_back(m);  // c
    }
    for (const Ge& p : TestPoints(5)) {
        const OddTables table = BuildOddTableVar(p, 5);
        const OddTable* t = &table[0];
        for (const Scalar& k : scalars) {
            Gej got, want;
            EcmultConst(got, p, k);
            EcmultMultiVar(want, &t, &k, 1);
            const std::string s = zkp_test::Describe(got);
            uint8_t b[32];
            ScalarGetB32(b, k);
            SCOPED_TRACE(zkp_test::Hex(b, sizeof(b)));
            EXPECT_EQ(s, zkp_test::Describe(want));
            EXPECT_EQ(s, LibTweakMul(p, k));
        }
    }
}

TEST(EcmultConstantTime, PointMultipleReadsEveryTableEntry)
{
    // The table of odd multiples P, 3P, ..., 31P of each half is built by
    // co-Z additions and rescaled to one z. Between them, the digits of j,
    // n - j, j*lambda and -j*lambda for j = 1..40 take all 32 values in both
    // halves, so each entry of both tables is read with both signs.
    const Scalar lambda = CurveLambda();
    for (const Ge& p : TestPoints(7)) {
        const OddTables table = BuildOddTableVar(p, 5);
        const OddTable* t = &table[0];
        for (uint64_t j = 1; j <= 40; ++j) {
            Scalar k[4];
            ScalarSetU64(k[0], j);
            ScalarNegate(k[1], k[0]);
            ScalarMul(k[2], k[0], lambda);
            ScalarNegate(k[3], k[2]);
            for (const Scalar& s : k) {
                Gej got, want;
                EcmultConst(got, p, s);
                EcmultMultiVar(want, &t, &s, 1);
                EXPECT_EQ(zkp_test::Describe(got), zkp_test::Describe(want)) << "j = " << j;
            }
        }
    }
}

}  // namespace
