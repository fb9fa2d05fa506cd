// The windows of the constant-time k*P in the vector lanes (AVX-512 IFMA,
// where the processor has them) against the plain ones: runs of doublings
// and whole windows (five doublings, two additions) from unreduced
// coordinates, and k*P itself with the lanes enabled and
// disabled, over random scalars and points and the scalars at the edges of
// the recoding and of the endomorphism split, beside the system library.
#include <test/zkp/library_reference.h>
#include <test/zkp_test_util.h>
#include <zkp/ecmult.h>
#include <zkp/field.h>
#include <zkp/group.h>
#include <zkp/lanes.h>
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
using zkp_test::LibTweakMul;

struct LanesOff {
    LanesOff() { FeLanesEnable(false); }
    ~LanesOff() { FeLanesEnable(true); }
};

// a + 2m p limb by limb: the same value at magnitude 2m + 1.
Fe Unreduced(const Fe& a, uint32_t m)
{
    Fe zero, kp, r = a;
    FeClear(zero);
    FeNegate(kp, zero, m);
    FeAdd(r, kp);
    return r;
}

class EcmultConstLanes : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!EcmultLanesAvailable())
            GTEST_SKIP() << "this processor has no AVX-512 IFMA and DQ: the lanes are never used";
    }
};

TEST_F(EcmultConstLanes, DoublingRunsMatchThePlainOnes)
{
    // Jacobian points with random z (k*G before normalization), their x and
    // y at the magnitudes the additions leave them at (7 and 3) and at the
    // limbs' largest (a value plus 2m p for the largest m the lanes take),
    // doubled 1, 2, 5 and 13 times both ways.
    std::mt19937_64 rng(20261220);
    for (int i = 0; i < 64; ++i) {
        Gej a;
        EcmultGen(a, zkp_test::RandomScalar(rng));
        ASSERT_FALSE(GejIsInfinity(a));
        const uint32_t mx = i % 2 ? 3 : 2, my = i % 2 ? 1 : 3;
        a.x = Unreduced(a.x, mx);
        a.y = Unreduced(a.y, my);
        for (int n : {1, 2, 5, 13}) {
            Gej want, got;
            GejDoubleRepeat(want, a, n);
            ASSERT_TRUE(GejDoubleRepeatLanes(got, a, n));
            EXPECT_EQ(zkp_test::Describe(got), zkp_test::Describe(want)) << "point " << i << ", " << n << " doublings";
            // Magnitude 1 out, as the additions after a run require.
            for (const Fe* f : {&got.x, &got.y, &got.z}) {
                for (int k = 0; k < 4; ++k) EXPECT_LE(f->n[k], fe_detail::M52);
                EXPECT_LE(f->n[4], fe_detail::M48 + 1);
            }
        }
    }
}

TEST_F(EcmultConstLanes, WindowsMatchThePlainOnes)
{
    // A window, acc = 32 acc + e1 + e2, in the lanes and by the plain
    // doublings and additions, from unreduced coordinates, for several
    // windows in a row (the accumulator staying in the lanes' layout).
    std::mt19937_64 rng(20261221);
    for (int i = 0; i < 32; ++i) {
        Gej a, pj;
        EcmultGen(a, zkp_test::RandomScalar(rng));
        a.x = Unreduced(a.x, 3);
        a.y = Unreduced(a.y, 1);
        Ge e[2];
        for (Ge& g : e) {
            EcmultGen(pj, zkp_test::RandomScalar(rng));
            GeSetGejVar(g, pj);
        }
        AccLanes al;
        AccLanesSet(al, a);
        Gej want = a;
        for (int w = 0; w < 3; ++w) {
            AccLanesWindow(al, e[0], e[1]);
            GejDoubleRepeat(want, want, 5);
            GejAddGeChain(want, want, e[0]);
            GejAddGeChain(want, want, e[1]);
            Gej got;
            AccLanesGet(got, al);
            EXPECT_EQ(zkp_test::Describe(got), zkp_test::Describe(want)) << "point " << i << ", window " << w;
        }
    }
}

TEST_F(EcmultConstLanes, PointMultipleMatchesThePlainPathAndTheLibrary)
{
    const Scalar lambda = FromWords(0x5363AD4CC05C30E0ULL, 0xA5261C028812645AULL, 0x122E22EA20816678ULL,
                                    0xDF02967C1B23BD72ULL);
    std::vector<Scalar> scalars;
    for (uint64_t k : {0, 1, 2, 3, 31, 32, 33}) scalars.push_back(FromWords(0, 0, 0, k));
    for (int64_t c = -3; c <= 3; ++c) {
        // n - c for c > 0, and lambda + c: the halves of the split at their
        // extremes (every digit -31 or +31, the largest halves).
        Scalar m, k;
        ScalarSetU64(m, uint64_t(c < 0 ? -c : c));
        if (c < 0) ScalarNegate(m, m);
        scalars.push_back(m);
        ScalarAdd(k, lambda, m);
        scalars.push_back(k);
    }
    scalars.push_back(FromWords(0x7FFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL, 0x5D576E7357A4501DULL,
                                0xDFE92F46681B20A0ULL));  // (n - 1) / 2
    scalars.push_back(FromWords(0, 0, 1, 0));             // 2^128
    std::mt19937_64 rng(7);
    for (int i = 0; i < 400; ++i) scalars.push_back(zkp_test::RandomScalar(rng));

    for (size_t i = 0; i < scalars.size(); ++i) {
        // G, and a point of random discrete logarithm for each scalar.
        Ge p = GeConstG();
        if (i % 4) {
            Gej pj;
            EcmultGen(pj, zkp_test::RandomScalar(rng));
            GeSetGejVar(p, pj);
        }
        const Scalar& k = scalars[i];
        Gej with, without;
        EcmultConst(with, p, k);
        {
            LanesOff off;
            ASSERT_FALSE(EcmultLanesAvailable());
            EcmultConst(without, p, k);
        }
        uint8_t b[32];
        ScalarGetB32(b, k);
        SCOPED_TRACE(zkp_test::Hex(b, sizeof(b)));
        const std::string s = zkp_test::Describe(with);
        EXPECT_EQ(s, zkp_test::Describe(without));
        EXPECT_EQ(s, LibTweakMul(p, k));
    }
}

}  // namespace
