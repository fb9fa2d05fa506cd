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
using zkp_test::ScalarOf;

TEST(EcmultDoubleVar, MatchesTheGeneralMultiExponentiation)
{
    std::mt19937_64 rng(77);
    auto random_scalar = [&] { return zkp_test::RandomScalar(rng); };
    Scalar minus_one;
    ScalarNegate(minus_one, ScalarOf(1));
    const Scalar edges[] = {ScalarOf(0), ScalarOf(1), ScalarOf(2), minus_one, ScalarOf(~uint64_t(0))};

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
