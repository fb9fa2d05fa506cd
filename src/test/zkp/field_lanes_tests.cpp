// The vector lanes (AVX-512 IFMA, where the processor has them) against
// the one-at-a-time arithmetic: square roots taken many at a time and the
// lifts built on them, on random and edge inputs, full and short groups and
// unreduced limbs; the affine pair sums of the multi-exponentiations, on
// random, equal and opposite points; and the multi-exponentiations and
// range-proof checks built on them, with the lanes enabled and disabled.
#include <test/zkp_test_util.h>
#include <zkp/bulletproof.h>
#include <zkp/ecmult.h>
#include <zkp/field.h>
#include <zkp/generators.h>
#include <zkp/group.h>
#include <zkp/keys.h>
#include <zkp/lanes.h>
#include <zkp/pedersen.h>
#include <zkp/scalar.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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

// In place (r == a), as the lifts use it, on both paths.
TEST(FieldLanes, SqrtManyInPlace)
{
    const std::vector<Fe> in = Inputs(40);
    std::vector<Fe> want(in.size());
    std::unique_ptr<bool[]> want_ok(new bool[in.size()]);
    for (size_t i = 0; i < in.size(); ++i) want_ok[i] = FeSqrt(want[i], in[i]);
    for (bool lanes : {false, true}) {
        SCOPED_TRACE(lanes ? "lanes" : "one by one");
        std::vector<Fe> r = in;
        std::unique_ptr<bool[]> ok(new bool[in.size()]);
        FeSqrtMany(r.data(), ok.get(), r.data(), r.size(), lanes);
        for (size_t i = 0; i < in.size(); ++i) {
            ASSERT_EQ(ok[i], want_ok[i]) << i;
            if (ok[i]) {
                EXPECT_TRUE(FeEqual(r[i], want[i])) << i;
            }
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

Ge RandomPoint(std::mt19937_64& rng)
{
    Gej j;
    EcmultGen(j, zkp_test::RandomScalar(rng));
    Ge r;
    GeSetGejVar(r, j);
    return r;
}

// The lanes turned off for a scope, and back on after it.
struct LanesOff {
    LanesOff() { FeLanesEnable(false); }
    ~LanesOff() { FeLanesEnable(true); }
};

bool SamePoint(const Gej& a, const Gej& b)
{
    return zkp_test::Describe(a) == zkp_test::Describe(b);
}

// AddPairsLanes against the group law: random pairs, doublings (q = p)
// and cancelling pairs (q = -p) at every position of a group of sixteen,
// magnitude-1 coordinates that are not fully reduced (negated y), and
// counts that leave the last group short.
TEST(FieldLanes, PairSumsFollowTheGroupLaw)
{
    if (!FeLanesAvailable()) GTEST_SKIP() << "this processor has no AVX-512 IFMA: the lanes are never used";
    std::mt19937_64 rng(99);
    for (size_t n : {size_t(1), size_t(7), size_t(8), size_t(15), size_t(16), size_t(17), size_t(40), size_t(333)}) {
        SCOPED_TRACE(std::to_string(n) + " pairs");
        std::vector<Ge> p(n), q(n);
        for (size_t k = 0; k < n; ++k) {
            p[k] = RandomPoint(rng);
            switch (k % 5) {
            case 1: q[k] = p[k]; break;                  // doubling
            case 3: GeNeg(q[k], p[k]); break;            // cancels
            default: q[k] = RandomPoint(rng); break;
            }
            if (k % 4 == 2) {
                // -y as the bucket gatherers form it: magnitude 1, unreduced.
                FeNegate(p[k].y, p[k].y, 1);
                FeNormalizeWeak(p[k].y);
                if (k % 5 == 1) q[k] = p[k];
            }
        }
        std::vector<uint32_t> idx(n);
        for (size_t k = 0; k < n; ++k) idx[k] = uint32_t(k);
        std::vector<Ge> sums(n);
        std::vector<uint8_t> cancel(n, 7);
        ASSERT_TRUE(AddPairsLanes(sums.data(), cancel.data(), p.data(), idx.data(), q.data(), idx.data(), n));
        for (size_t k = 0; k < n; ++k) {
            Gej a, want;
            GejSetGe(a, p[k]);
            GejAddGeVar(want, a, q[k]);
            if (want.infinity) {
                EXPECT_EQ(cancel[k], 1) << k;
                continue;
            }
            ASSERT_EQ(cancel[k], 0) << k;
            Gej got;
            GejSetGe(got, sums[k]);
            EXPECT_TRUE(SamePoint(got, want)) << k;
            // Fully reduced, as promised.
            Fe x = sums[k].x, y = sums[k].y;
            FeNormalize(x);
            FeNormalize(y);
            for (int l = 0; l < 5; ++l) {
                EXPECT_EQ(x.n[l], sums[k].x.n[l]) << k;
                EXPECT_EQ(y.n[l], sums[k].y.n[l]) << k;
            }
        }
    }
    // No pairs: nothing done.
    EXPECT_FALSE(AddPairsLanes(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0));
}

// The bucket method and the shared Strauss sums give the same points with
// the lanes and without, over random terms and terms that meet themselves
// and their inverses in a bucket or a bit position (the same point many
// times, with equal and opposite scalars), points at infinity and zero
// scalars.
TEST(FieldLanes, MultiExponentiationsAgreeWithAndWithoutLanes)
{
    std::mt19937_64 rng(2027);
    for (size_t n : {size_t(3), size_t(40), size_t(700)}) {
        SCOPED_TRACE(std::to_string(n) + " terms");
        std::vector<Ge> pts(n);
        std::vector<Scalar> sc(n);
        for (size_t i = 0; i < n; ++i) {
            pts[i] = i % 3 == 0 && i > 0 ? pts[i - 3] : RandomPoint(rng);
            sc[i] = zkp_test::RandomScalar(rng);
        }
        // Equal and opposite terms.
        if (n > 3) {
            sc[3] = sc[0];
            ScalarNegate(sc[n - 1], sc[n - 4]);
            pts[n - 1] = pts[n - 4];
            ScalarClear(sc[1]);
            pts[2].infinity = true;
        }
        Gej with, without;
        EcmultPointsVar(with, pts.data(), sc.data(), n);
        {
            LanesOff off;
            EcmultPointsVar(without, pts.data(), sc.data(), n);
        }
        EXPECT_TRUE(SamePoint(with, without)) << "bucket method";

        std::vector<Gej> jac;
        for (const Ge& p : pts) {
            jac.emplace_back();
            GejSetGe(jac.back(), p.infinity ? GeConstG() : p);
        }
        const OddTables tables = BuildOddTablesVar(jac.data(), n, 5);
        std::vector<const OddTable*> tp;
        for (const OddTable& t : tables) tp.push_back(&t);
        const size_t ends[2] = {n / 2, n};
        Gej shared_with[2], shared_without[2];
        EcmultMultiSharedVar(shared_with, 2, ends, tp.data(), sc.data());
        {
            LanesOff off;
            EcmultMultiSharedVar(shared_without, 2, ends, tp.data(), sc.data());
        }
        EXPECT_TRUE(SamePoint(shared_with[0], shared_without[0])) << "shared sums, output 0";
        EXPECT_TRUE(SamePoint(shared_with[1], shared_without[1])) << "shared sums, output 1";
    }
}

// Keys and commitments parsed many at a time agree with the one-at-a-time
// parsers, on both paths: every valid encoding gives the same point, and
// the index returned is that of the first encoding refused (a wrong first
// byte, x at or above p, an x off the curve), wherever it stands.
TEST(FieldLanes, ParseManyMatchesParse)
{
    std::mt19937_64 rng(31);
    std::vector<std::array<uint8_t, 33>> keys, commits;
    for (int i = 0; i < 21; ++i) {
        const Ge p = RandomPoint(rng);
        std::array<uint8_t, 33> k, c;
        PubkeySerialize(k.data(), p);
        CommitmentSerialize(c.data(), p);
        keys.push_back(k);
        commits.push_back(c);
    }
    // Refused encodings: a commitment prefix on a key and the reverse, x = p
    // (not below p) and x = 0 (7 is not a square).
    std::array<uint8_t, 33> p_bytes{}, zero_x{};
    const uint8_t p_be[32] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                              0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                              0xff, 0xff, 0xff, 0xff, 0xff, 0xfe, 0xff, 0xff, 0xfc, 0x2f};
    std::copy(p_be, p_be + 32, p_bytes.begin() + 1);
    struct Bad {
        std::string name;
        std::array<uint8_t, 33> key, commit;
    };
    std::vector<Bad> bads;
    {
        std::array<uint8_t, 33> k = keys[0], c = commits[0];
        k[0] = 0x08;
        c[0] = 0x02;
        bads.push_back({"wrong first byte", k, c});
        k = p_bytes, c = p_bytes;
        k[0] = 0x02;
        c[0] = 0x08;
        bads.push_back({"x = p", k, c});
        k = zero_x, c = zero_x;
        k[0] = 0x03;
        c[0] = 0x09;
        bads.push_back({"x off the curve", k, c});
    }
    for (bool lanes : {true, false}) {
        SCOPED_TRACE(lanes ? "lanes" : "one by one");
        std::unique_ptr<LanesOff> off(lanes ? nullptr : new LanesOff);
        auto check = [&](const std::vector<std::array<uint8_t, 33>>& k, const std::vector<std::array<uint8_t, 33>>& c,
                         size_t want_first_bad) {
            std::vector<const uint8_t*> kp, cp;
            for (const auto& e : k) kp.push_back(e.data());
            for (const auto& e : c) cp.push_back(e.data());
            std::vector<pubkey> kout(k.size());
            std::vector<pedersen_commitment> cout(c.size());
            EXPECT_EQ(ec_pubkey_parse_many(kout.data(), kp.data(), kp.size()), want_first_bad);
            EXPECT_EQ(pedersen_commitment_parse_many(cout.data(), cp.data(), cp.size()), want_first_bad);
            for (size_t i = 0; i < std::min(want_first_bad, k.size()); ++i) {
                pubkey one;
                pedersen_commitment one_c;
                ASSERT_TRUE(ec_pubkey_parse(one, kp[i]));
                ASSERT_TRUE(pedersen_commitment_parse(one_c, cp[i]));
                EXPECT_TRUE(FeEqual(one.point.x, kout[i].point.x) && FeEqual(one.point.y, kout[i].point.y)) << i;
                EXPECT_TRUE(FeEqual(one_c.point.x, cout[i].point.x) && FeEqual(one_c.point.y, cout[i].point.y)) << i;
            }
        };
        check(keys, commits, keys.size());
        check({}, {}, 0);
        for (const Bad& bad : bads) {
            pubkey one;
            pedersen_commitment one_c;
            EXPECT_FALSE(ec_pubkey_parse(one, bad.key.data())) << bad.name;
            EXPECT_FALSE(pedersen_commitment_parse(one_c, bad.commit.data())) << bad.name;
            for (size_t at : {size_t(0), size_t(9), keys.size() - 1}) {
                SCOPED_TRACE(bad.name + " at " + std::to_string(at));
                auto k = keys, c = commits;
                k[at] = bad.key;
                c[at] = bad.commit;
                // A second refused one later does not hide the first.
                if (at + 2 < k.size()) {
                    k[at + 2] = bads[0].key;
                    c[at + 2] = bads[0].commit;
                }
                check(k, c, at);
            }
        }
    }
}

// A batch of range proofs gets the same answer with the lanes and
// without, at the sizes of the table path (1, 2) and of the bucket method,
// with and without a bad member.
TEST(FieldLanes, RangeProofChecksAgreeWithAndWithoutLanes)
{
    const auto gens = bulletproof_generators_create(256);
    constexpr size_t N = 20;
    std::vector<std::vector<uint8_t>> proofs(N, std::vector<uint8_t>(BULLETPROOF_LEN));
    std::vector<pedersen_commitment> commits(N);
    for (size_t i = 0; i < N; ++i) {
        uint8_t blind[32] = {0}, nonce[32] = {0};
        blind[31] = uint8_t(i + 1);
        nonce[0] = uint8_t(i + 3);
        size_t plen = BULLETPROOF_LEN;
        ASSERT_TRUE(bulletproof_rangeproof_prove(*gens, proofs[i].data(), &plen, 31337 * i, blind, nonce, nonce,
                                                 nullptr, 0, nullptr));
        ASSERT_TRUE(pedersen_commit(commits[i], blind, 31337 * i));
    }
    for (size_t n : {size_t(1), size_t(2), size_t(3), N}) {
        for (bool bad : {false, true}) {
            SCOPED_TRACE(std::to_string(n) + (bad ? " proofs, the last one bad" : " proofs"));
            std::vector<std::vector<uint8_t>> use(proofs.begin(), proofs.begin() + n);
            if (bad) use[n - 1][420] ^= 1;
            std::vector<const uint8_t*> pp, ep(n, nullptr);
            std::vector<const pedersen_commitment*> cp;
            const std::vector<size_t> el(n, 0);
            for (size_t i = 0; i < n; ++i) {
                pp.push_back(use[i].data());
                cp.push_back(&commits[i]);
            }
            auto verify = [&] {
                return bulletproof_rangeproof_verify_multi(*gens, pp.data(), n, BULLETPROOF_LEN, cp.data(), ep.data(),
                                                           el.data());
            };
            EXPECT_EQ(verify(), !bad);
            LanesOff off;
            EXPECT_EQ(verify(), !bad);
        }
    }
}

}  // namespace
