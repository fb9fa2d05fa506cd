// Inversion by divsteps, constant-time and variable-time, modulo the field
// prime and the group order: a * a^-1 = 1 over edge values (1, 2, M - 1,
// powers of two, dense and sparse words) and random ones, 0 maps to 0, and
// both forms agree. The Jacobi symbol's residue test agrees with the one by
// square roots, on squares, on their negations (never squares, as -1 is
// not) and on everything else.
#include <zkp/field.h>
#include <zkp/scalar.h>

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using namespace zkp;

std::vector<std::array<uint8_t, 32>> Inputs()
{
    std::vector<std::array<uint8_t, 32>> out;
    std::array<uint8_t, 32> b{};
    for (int v : {1, 2, 3, 0x80}) {
        b.fill(0);
        b[31] = uint8_t(v);
        out.push_back(b);
    }
    for (int bit : {62, 63, 64, 124, 186, 248, 255}) {
        b.fill(0);
        b[31 - bit / 8] = uint8_t(1 << (bit % 8));
        out.push_back(b);
    }
    b.fill(0xff);
    b[0] = 0x7f;
    out.push_back(b);
    std::mt19937_64 rng(99);
    for (int i = 0; i < 300; ++i) {
        for (auto& x : b) x = uint8_t(rng());
        if (i % 3 == 0) b[0] = 0xff, b[1] = 0xff;  // close to the modulus
        out.push_back(b);
    }
    return out;
}

TEST(ModularInverse, FieldElementsInvertInBothForms)
{
    Fe one;
    FeSetInt(one, 1);
    Fe pm1;  // p - 1
    FeNegate(pm1, one, 1);
    FeNormalize(pm1);
    std::vector<Fe> values;
    values.push_back(pm1);
    for (const auto& b : Inputs()) {
        Fe a;
        if (FeSetB32(a, b.data())) values.push_back(a);
    }
    for (size_t i = 0; i < values.size(); ++i) {
        Fe ct, var, prod;
        FeInv(ct, values[i]);
        FeInvVar(var, values[i]);
        EXPECT_TRUE(FeEqual(ct, var)) << i;
        FeMul(prod, ct, values[i]);
        EXPECT_TRUE(FeEqual(prod, one)) << i;
    }
    Fe zero, r;
    FeClear(zero);
    FeInv(r, zero);
    EXPECT_TRUE(FeIsZero(r));
    FeInvVar(r, zero);
    EXPECT_TRUE(FeIsZero(r));
}

TEST(ModularInverse, ScalarsInvertInBothForms)
{
    Scalar one;
    ScalarSetU64(one, 1);
    Scalar nm1;
    ScalarNegate(nm1, one);
    std::vector<Scalar> values{nm1};
    for (const auto& b : Inputs()) {
        Scalar a;
        if (ScalarSetB32Checked(a, b.data()) && !ScalarIsZero(a)) values.push_back(a);
    }
    for (size_t i = 0; i < values.size(); ++i) {
        Scalar ct, var, prod;
        ScalarInv(ct, values[i]);
        ScalarInvVar(var, values[i]);
        EXPECT_TRUE(ScalarEqual(ct, var)) << i;
        ScalarMul(prod, ct, values[i]);
        EXPECT_TRUE(ScalarIsOne(prod)) << i;
    }
    Scalar zero, r;
    ScalarClear(zero);
    ScalarInv(r, zero);
    EXPECT_TRUE(ScalarIsZero(r));
    ScalarInvVar(r, zero);
    EXPECT_TRUE(ScalarIsZero(r));
}

TEST(ModularInverse, JacobiResidueTestMatchesTheSquareRoot)
{
    Fe zero, one, pm1;
    FeClear(zero);
    FeSetInt(one, 1);
    FeNegate(pm1, one, 1);
    FeNormalize(pm1);
    std::vector<Fe> values{zero, one, pm1};
    for (const auto& b : Inputs()) {
        Fe a, sq, neg;
        if (!FeSetB32(a, b.data())) continue;
        values.push_back(a);
        FeSqr(sq, a);
        FeNormalize(sq);
        values.push_back(sq);
        FeNegate(neg, sq, 1);
        FeNormalize(neg);
        values.push_back(neg);
    }
    int residues = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        const bool want = FeIsQuad(values[i]);
        residues += want;
        EXPECT_EQ(FeIsQuadVar(values[i]), want) << i;
        // The variable-time form accepts any magnitude, as the root does.
        Fe doubled = values[i];
        FeAdd(doubled, values[i]);
        FeAdd(doubled, values[i]);
        EXPECT_EQ(FeIsQuadVar(doubled), FeIsQuad(doubled)) << i;
    }
    // Both answers occur in quantity.
    EXPECT_GT(residues, int(values.size()) / 4);
    EXPECT_LT(residues, int(values.size()) * 3 / 4);
}

}  // namespace
