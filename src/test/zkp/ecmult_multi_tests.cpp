// The multi-exponentiations whose table entries are summed by batched
// affine additions, against the general variable-time one: several outputs
// formed together (the prover's L and R), and the constant-time product
// (the prover's commitments to secret vectors). Both must give the same
// points whatever the entries meet: themselves, their inverses, a point
// with the opposite y and another x, or nothing at all.
#include <test/zkp_test_util.h>
#include <zkp/ecmult.h>
#include <zkp/group.h>
#include <zkp/scalar.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace zkp;

using zkp_test::Describe;
using zkp_test::ScalarOf;

class EcmultShared : public ::testing::Test
{
protected:
    std::mt19937_64 rng{4242};

    Scalar RandomScalar() { return zkp_test::RandomScalar(rng); }

    // Checks every output of one shared call against EcmultMultiVar over
    // that output's terms alone; returns the outputs as text.
    std::vector<std::string> CheckAgainstSingles(const std::vector<std::vector<const OddTable*>>& tables,
                                                 const std::vector<std::vector<Scalar>>& scalars)
    {
        std::vector<const OddTable*> all_tables;
        std::vector<Scalar> all_scalars;
        std::vector<size_t> ends;
        for (size_t j = 0; j < tables.size(); ++j) {
            all_tables.insert(all_tables.end(), tables[j].begin(), tables[j].end());
            all_scalars.insert(all_scalars.end(), scalars[j].begin(), scalars[j].end());
            ends.push_back(all_tables.size());
        }
        std::vector<Gej> got(tables.size());
        EcmultMultiSharedVar(got.data(), got.size(), ends.data(), all_tables.data(), all_scalars.data());
        std::vector<std::string> out;
        for (size_t j = 0; j < tables.size(); ++j) {
            Gej want;
            EcmultMultiVar(want, tables[j].data(), scalars[j].data(), tables[j].size());
            EXPECT_EQ(Describe(got[j]), Describe(want)) << "output " << j;
            out.push_back(Describe(got[j]));
        }
        return out;
    }
};

TEST_F(EcmultShared, EveryOutputMatchesItsOwnMultiExponentiation)
{
    // Sixty-five random points with tables of the widths the prover and
    // verifier use, G's wide table among them, and scalars at the edges of
    // the endomorphism split (0, 1, 2, n - 1, 2^64 - 1, 2^128 and its
    // negation, whose halves land on either sign).
    std::vector<Gej> pts(65);
    for (auto& p : pts) EcmultGen(p, RandomScalar());
    const OddTables narrow = BuildOddTablesVar(pts.data(), pts.size(), 5);
    const OddTables wide = BuildOddTablesVar(pts.data(), pts.size(), 10);
    Scalar minus_one, two128, minus_two128;
    ScalarNegate(minus_one, ScalarOf(1));
    ScalarSetU64(two128, 0);
    two128.d[2] = 1;
    ScalarNegate(minus_two128, two128);
    const Scalar edges[] = {ScalarOf(0),           ScalarOf(1), ScalarOf(2), minus_one, ScalarOf(~uint64_t(0)),
                            two128,               minus_two128};

    struct Case {
        const char* name;
        std::vector<size_t> sizes;  // terms per output
    };
    const Case cases[] = {
        {"one output, one term", {1}},
        {"an empty output between two", {3, 0, 4}},
        {"the prover's shape: two outputs of 65", {65, 65}},
        {"many small outputs", {2, 1, 5, 1, 2, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<const OddTable*>> tables;
        std::vector<std::vector<Scalar>> scalars;
        size_t next = 0;
        for (size_t size : c.sizes) {
            tables.emplace_back();
            scalars.emplace_back();
            for (size_t t = 0; t < size; ++t, ++next) {
                const size_t p = next % pts.size();
                tables.back().push_back(p == 0 ? &GTable() : (next % 2 ? &wide[p] : &narrow[p]));
                const size_t e = next % 11;
                scalars.back().push_back(e < std::size(edges) ? edges[e] : RandomScalar());
            }
        }
        CheckAgainstSingles(tables, scalars);
    }
}

TEST_F(EcmultShared, EntriesThatMeetThemselvesOrTheirInverses)
{
    Gej pj;
    EcmultGen(pj, RandomScalar());
    const OddTables t = BuildOddTablesVar(&pj, 1, 6);
    const Scalar k = RandomScalar();
    Scalar neg_k;
    ScalarNegate(neg_k, k);
    // Output 0: k*P + (n - k)*P, every digit pair cancelling: infinity.
    // Output 1: k*P + k*P, every digit pair doubling: 2k*P.
    // Output 2: the same pair beside an unrelated term, so the special
    // pairs share their rounds with ordinary additions.
    const auto out = CheckAgainstSingles({{&t[0], &t[0]}, {&t[0], &t[0]}, {&t[0], &t[0], &GTable()}},
                                         {{k, neg_k}, {k, k}, {k, neg_k, RandomScalar()}});
    EXPECT_EQ(out[0], "infinity");
    Scalar two_k;
    ScalarAdd(two_k, k, k);
    const OddTable* single = &t[0];
    Gej want;
    EcmultMultiVar(want, &single, &two_k, 1);
    EXPECT_EQ(out[1], Describe(want));
}

// The constant-time product over pairs of terms whose entries meet in every
// window: equal entries (a doubling), opposite ones (the pair cancels), and
// entries with opposite y but different x (the unified slope's denominator
// vanishes and the chord is taken), alone and beside an ordinary term.
TEST_F(EcmultShared, ConstantTimeProductThroughEveryExceptionalPair)
{
    Gej pj;
    EcmultGen(pj, RandomScalar());
    Ge p;
    GeSetGejVar(p, pj);
    // q = (beta*x, -y), beta a cube root of unity, (sqrt(-3) - 1) / 2: the
    // negated image of p under the endomorphism, so every multiple d*q is
    // (beta*x_d, -y_d) against d*p = (x_d, y_d).
    Fe minus3, root, beta;
    FeSetInt(minus3, 3);
    FeNegate(minus3, minus3, 1);
    ASSERT_TRUE(FeSqrt(root, minus3));
    Fe minus1;
    FeSetInt(minus1, 1);
    FeNegate(minus1, minus1, 1);
    beta = root;
    FeAdd(beta, minus1);
    FeHalf(beta);
    Ge q = p;
    FeMul(q.x, q.x, beta);
    FeNormalize(q.x);
    GeNeg(q, q);
    Ge lifted;
    ASSERT_TRUE(GeSetXOVar(lifted, q.x, FeIsOdd(q.y)));  // q is on the curve
    ASSERT_TRUE(FeEqual(lifted.y, q.y));
    Gej qj;
    GejSetGe(qj, q);

    Gej both[3] = {pj, qj};
    EcmultGen(both[2], RandomScalar());
    const OddTables t = BuildOddTablesVar(both, 3, CONST_TABLE_WIDTH);
    const Scalar k = RandomScalar();
    Scalar neg_k;
    ScalarNegate(neg_k, k);
    struct Case {
        const char* name;
        std::vector<size_t> points;  // indices into t: p, q, an unrelated point
        std::vector<Scalar> scalars;
    };
    const Case cases[] = {
        {"equal entries", {0, 0}, {k, k}},
        {"opposite entries", {0, 0}, {k, neg_k}},
        {"opposite y, other x", {0, 1}, {k, k}},
        {"equal entries and a third term", {0, 0, 2}, {k, k, RandomScalar()}},
        {"opposite entries and a third term", {0, 0, 2}, {k, neg_k, RandomScalar()}},
        {"two cancelling pairs", {0, 0, 0, 0}, {k, neg_k, k, neg_k}},
        {"opposite y and a third term", {0, 1, 2}, {k, k, RandomScalar()}},
        {"one term", {1}, {k}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<const OddTable*> tp;
        for (size_t i : c.points) tp.push_back(&t[i]);
        Gej got, want;
        EcmultConstMulti(got, tp.data(), c.scalars.data(), tp.size());
        EcmultMultiVar(want, tp.data(), c.scalars.data(), tp.size());
        EXPECT_EQ(Describe(got), Describe(want));
    }
}

}  // namespace
