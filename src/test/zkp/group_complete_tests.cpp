// The constant-time addition is complete: doubling, inverse operands, the
// chord case y1 = -y2 with x1 != x2, and operands at infinity all give the
// group law's answer, checked against the variable-time addition; the form
// for a finite right operand likewise. Repeated doubling, which reduces
// only its result, matches single doublings, and chains of the addition
// that never reduces match the variable-time sums.
#include <zkp/ecmult.h>
#include <zkp/field.h>
#include <zkp/group.h>
#include <zkp/scalar.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace zkp;

Ge Affine(const Gej& a)
{
    Ge r;
    GeSetGejVar(r, a);
    return r;
}

// k*G as a Jacobian point whose z is not 1, so the formulas meet real
// projective coordinates.
Gej Multiple(uint64_t k)
{
    Scalar s;
    ScalarSetU64(s, k);
    Gej r;
    EcmultGen(r, s);
    GejDouble(r, r);
    return r;
}

std::string Describe(const Ge& p)
{
    if (p.infinity) return "infinity";
    uint8_t b[33];
    PubkeySerialize(b, p);
    std::string s;
    for (uint8_t c : b) s += "0123456789abcdef"[c >> 4], s += "0123456789abcdef"[c & 15];
    return s;
}

TEST(CompleteAddition, EveryCaseMatchesTheVariableTimeSum)
{
    const Gej p = Multiple(7);  // 14G
    const Ge pa = Affine(p);
    Ge neg;
    GeNeg(neg, pa);
    // lambda*P = (beta*x, y); its negation has x != P.x and y = -P.y.
    Ge chord = pa;
    {
        static const uint8_t beta[32] = {0x7a, 0xe9, 0x6a, 0x2b, 0x65, 0x7c, 0x07, 0x10, 0x6e, 0x64, 0x47,
                                         0x9e, 0xac, 0x34, 0x34, 0xe9, 0x9c, 0xf0, 0x49, 0x75, 0x12, 0xf5,
                                         0x89, 0x95, 0xc1, 0x39, 0x6c, 0x28, 0x71, 0x95, 0x01, 0xee};
        Fe b;
        FeSetB32(b, beta);
        FeMul(chord.x, chord.x, b);
        FeNormalize(chord.x);
        GeNeg(chord, chord);
    }
    Ge inf;
    FeClear(inf.x);
    FeClear(inf.y);
    inf.infinity = true;
    Gej jinf;
    GejSetInfinity(jinf);

    struct Case {
        const char* name;
        Gej a;
        Ge b;
    };
    const Case cases[] = {
        {"distinct points", p, Affine(Multiple(5))},
        {"equal points (doubling)", p, pa},
        {"inverse points", p, neg},
        {"y1 = -y2 with x1 != x2", p, chord},
        {"left at infinity", jinf, pa},
        {"right at infinity", p, inf},
        {"both at infinity", jinf, inf},
    };
    // GejAddGeCtFinite takes the same cases except a right operand at
    // infinity.
    struct Form {
        const char* name;
        void (*add)(Gej&, const Gej&, const Ge&);
        bool takes_infinite_b;
    };
    const Form forms[] = {{"GejAddGeCt", GejAddGeCt, true}, {"GejAddGeCtFinite", GejAddGeCtFinite, false}};
    for (const Form& f : forms) {
        for (const Case& c : cases) {
            if (c.b.infinity && !f.takes_infinite_b) continue;
            SCOPED_TRACE(std::string(f.name) + ": " + c.name);
            Gej want, got, bj;
            GejSetGe(bj, c.b);
            GejAddVar(want, c.a, bj);
            f.add(got, c.a, c.b);
            EXPECT_EQ(Describe(Affine(got)), Describe(Affine(want)));
            // The result keeps working as an operand.
            Gej again_want, again_got;
            GejAddGeVar(again_want, want, pa);
            f.add(again_got, got, pa);
            EXPECT_EQ(Describe(Affine(again_got)), Describe(Affine(again_want)));
        }
    }
}

TEST(RepeatedDoubling, MatchesSingleDoublingsAndLeavesAUsableOperand)
{
    const Gej p = Multiple(11);  // z != 1
    Gej inf;
    GejSetInfinity(inf);
    const Ge q = Affine(Multiple(3));
    for (const Gej& a : {p, inf}) {
        for (int n = 1; n <= 6; ++n) {
            SCOPED_TRACE(std::string(a.infinity ? "infinity" : "finite") + ", n = " + std::to_string(n));
            Gej want = a;
            for (int i = 0; i < n; ++i) GejDouble(want, want);
            Gej got, in_place = a;
            GejDoubleRepeat(got, a, n);
            GejDoubleRepeat(in_place, in_place, n);
            EXPECT_EQ(Describe(Affine(got)), Describe(Affine(want)));
            EXPECT_EQ(Describe(Affine(in_place)), Describe(Affine(want)));
            // The variable-time addition negates the left operand's
            // coordinates as magnitude 1: an unreduced result would come out
            // wrong here.
            Gej sum_want, sum_got;
            GejAddGeVar(sum_want, want, q);
            GejAddGeVar(sum_got, got, q);
            EXPECT_EQ(Describe(Affine(sum_got)), Describe(Affine(sum_want)));
        }
    }
}

TEST(ChainedAddition, UnreducedChainsMatchTheVariableTimeSums)
{
    // Each step's output feeds the next unreduced, at the largest
    // magnitudes the addition allows, and a doubling run now and then
    // reduces it, as in the windows of k*P.
    Gej got = Multiple(7), want = got;
    for (uint64_t k = 1; k <= 12; ++k) {
        SCOPED_TRACE("step " + std::to_string(k));
        const Ge b = Affine(Multiple(100 + 3 * k));
        GejAddGeChain(got, got, b);
        GejAddGeVar(want, want, b);
        EXPECT_EQ(Describe(Affine(got)), Describe(Affine(want)));
        if (k % 4 == 0) {
            GejDoubleRepeat(got, got, 3);
            for (int i = 0; i < 3; ++i) GejDouble(want, want);
            EXPECT_EQ(Describe(Affine(got)), Describe(Affine(want)));
        }
    }
}

}  // namespace
