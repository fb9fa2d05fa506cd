// The verifier's two-term multiplication np*P + ng*G (endomorphism split,
// isomorphic-curve table of P) against the general multi-exponentiation,
// over scalars whose halves land on either sign and at the edges.
#include <test/zkp_test_util.h>
#include <zkp/ecmult.h>
#include <zkp/group.h>
#include <zkp/scalar.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using namespace zkp;

using zkp_test::Describe;

Scalar FromU64(uint64_t v)
{
    Scalar s;
    ScalarSetU64(s, v);
    return s;
}

TEST(EcmultDoubleVar, MatchesTheGeneralMultiExponentiation)
{
    std::mt19937_64 rng(77);
    auto random_scalar = [&] {
        uint8_t b[32];
        for (auto& x : b) x = uint8_t(rng());
        Scalar s;
        ScalarSetB32(s, b, nullptr);
        return s;
    };
    Scalar minus_one;
    ScalarNegate(minus_one, FromU64(1));
    const Scalar edges[] = {FromU64(0), FromU64(1), FromU64(2), minus_one, FromU64(~uint64_t(0))};

    for (int i = 0; i < 60; ++i) {
        Gej pj;
        EcmultGen(pj, random_scalar());
        Ge p;
        GeSetGejVar(p, pj);
        const Scalar np = i < 25 ? edges[i % 5] : random_scalar();
        const Scalar ng = i < 25 ? edges[i / 5] : random_scalar();

        const OddTables pt = BuildOddTableVar(p, 5);
        const OddTable* tables[2] = {&pt[0], &GTable()};
        const Scalar scalars[2] = {np, ng};
        Gej want, got;
        EcmultMultiVar(want, tables, scalars, 2);
        EcmultDoubleVar(got, p, np, ng);
        EXPECT_EQ(Describe(got), Describe(want)) << i;
    }

    // A sum that cancels: k*P + (-k*d)*G with P = d*G is infinity.
    const Scalar d = random_scalar(), k = random_scalar();
    Gej pj;
    EcmultGen(pj, d);
    Ge p;
    GeSetGejVar(p, pj);
    Scalar kd;
    ScalarMul(kd, k, d);
    ScalarNegate(kd, kd);
    Gej got;
    EcmultDoubleVar(got, p, k, kd);
    EXPECT_EQ(Describe(got), "infinity");
}

}  // namespace
