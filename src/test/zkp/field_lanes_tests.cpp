// Square roots taken many at a time (FeSqrtMany, eight vector lanes where
// the processor has them) and the lifts built on them, against the
// one-at-a-time root and lift on random and edge inputs, full and short
// groups, and inputs whose limbs are not reduced.
#include <test/zkp_test_util.h>
#include <zkp/field.h>
#include <zkp/group.h>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace zkp;

Fe FeOf(uint64_t v)
{
    Fe r;
    FeClear(r);
    r.n[0] = v & fe_detail::M52;
    r.n[1] = v >> 52;
    return r;
}

Fe RandomFe(std::mt19937_64& rng)
{
    uint8_t b[32];
    for (auto& x : b) x = uint8_t(rng());
    Fe r;
    while (!FeSetB32(r, b)) b[0] = uint8_t(rng() >> 1);
    return r;
}

// p - k, normalized.
Fe PMinus(uint64_t k)
{
    Fe r = FeOf(k), neg;
    FeNegate(neg, r, 1);
    FeNormalize(neg);
    return neg;
}

// The same value as a with unreduced limbs, a + 6p limb by limb
// (magnitude 7), as sums of values do.
Fe Unreduced(const Fe& a)
{
    Fe zero, six_p, r = a;
    FeClear(zero);
    FeNegate(six_p, zero, 3);
    FeAdd(r, six_p);
    return r;
}

// The inputs: edge values (0, 1, 7, which is not a square, p - 1, p - 7,
// and p itself, which is 0), random values, and unreduced copies.
std::vector<Fe> Inputs(size_t random_count)
{
    std::mt19937_64 rng(20261219);
    std::vector<Fe> v = {FeOf(0), FeOf(1), FeOf(4), FeOf(7), PMinus(1), PMinus(7)};
    Fe p;
    p.n[0] = fe_detail::P0;
    p.n[1] = p.n[2] = p.n[3] = fe_detail::P1;
    p.n[4] = fe_detail::P4;
    v.push_back(p);
    for (size_t i = 0; i < random_count; ++i) v.push_back(RandomFe(rng));
    const size_t base = v.size();
    for (size_t i = 0; i < base; i += 3) v.push_back(Unreduced(v[i]));
    return v;
}

// FeSqrtMany on both paths agrees with FeSqrt for every element, at every
// count from 0 to two full groups and beyond, so that short and full
// groups and every position in a group are met.
TEST(FieldLanes, SqrtManyMatchesOneByOne)
{
    const std::vector<Fe> in = Inputs(60);
    size_t squares = 0, non_squares = 0;
    for (size_t count = 0; count <= in.size(); count += (count < 40 ? 1 : 7)) {
        for (bool lanes : {false, true}) {
            SCOPED_TRACE("count " + std::to_string(count) + (lanes ? " lanes" : " one by one"));
            std::vector<Fe> r(count);
            std::unique_ptr<bool[]> ok(new bool[count + 1]);
            FeSqrtMany(r.data(), ok.get(), in.data(), count, lanes);
            for (size_t i = 0; i < count; ++i) {
                Fe want;
                const bool want_ok = FeSqrt(want, in[i]);
                ASSERT_EQ(ok[i], want_ok) << "element " << i << " " << zkp_test::HexOfFe(in[i]);
                if (!want_ok) {
                    ++non_squares;
                    continue;
                }
                ++squares;
                FeNormalize(want);
                for (int k = 0; k < 5; ++k) ASSERT_EQ(r[i].n[k], want.n[k]) << "element " << i << " limb " << k;
            }
        }
    }
    EXPECT_GT(squares, 100u);
    EXPECT_GT(non_squares, 100u);
}

// In place (r == a), as the lifts use it.
TEST(FieldLanes, SqrtManyInPlace)
{
    std::vector<Fe> in = Inputs(40), want(in.size());
    std::unique_ptr<bool[]> ok(new bool[in.size()]), want_ok(new bool[in.size()]);
    FeSqrtMany(want.data(), want_ok.get(), in.data(), in.size(), false);
    FeSqrtMany(in.data(), ok.get(), in.data(), in.size(), true);
    for (size_t i = 0; i < in.size(); ++i) {
        ASSERT_EQ(ok[i], want_ok[i]) << i;
        if (ok[i]) {
            EXPECT_TRUE(FeEqual(in[i], want[i])) << i;
        }
    }
}

// GeSetXQuadMany lifts as GeSetXQuad does, and says false when one x of
// many (first, middle or last) has no point.
TEST(FieldLanes, LiftManyMatchesLift)
{
    std::mt19937_64 rng(7);
    std::vector<Fe> xs;
    std::vector<Ge> want;
    while (xs.size() < 37) {
        const Fe x = RandomFe(rng);
        Ge g;
        if (!GeSetXQuad(g, x)) continue;
        xs.push_back(x);
        want.push_back(g);
    }
    std::vector<Ge> got(xs.size());
    ASSERT_TRUE(GeSetXQuadMany(got.data(), xs.data(), xs.size()));
    for (size_t i = 0; i < xs.size(); ++i) {
        EXPECT_TRUE(FeEqual(got[i].x, want[i].x)) << i;
        EXPECT_TRUE(FeEqual(got[i].y, want[i].y)) << i;
        EXPECT_FALSE(got[i].infinity);
        EXPECT_TRUE(GeHasQuadY(got[i])) << i;
    }
    // x = 0 has no point (7 is not a square).
    for (size_t bad : {size_t(0), xs.size() / 2, xs.size() - 1}) {
        std::vector<Fe> with_bad = xs;
        with_bad[bad] = FeOf(0);
        EXPECT_FALSE(GeSetXQuadMany(got.data(), with_bad.data(), with_bad.size())) << bad;
    }
    EXPECT_TRUE(GeSetXQuadMany(got.data(), xs.data(), 0));
}

}  // namespace
