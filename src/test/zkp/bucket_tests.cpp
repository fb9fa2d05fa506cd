// The bucket method's running sums (affine additions in lock step, where a
// running sum can meet its next bucket or its total as an equal or opposite
// point), and the range-proof batch check built on it.
#include <test/zkp_test_util.h>
#include <zkp/bulletproof.h>
#include <zkp/ecmult.h>
#include <zkp/generators.h>
#include <zkp/group.h>
#include <zkp/pedersen.h>
#include <zkp/scalar.h>

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace zkp;

using zkp_test::Describe;
using zkp_test::ScalarOf;

Ge Multiple(const Ge& p, uint64_t k, bool negate)
{
    Gej j;
    EcmultConst(j, p, ScalarOf(k));
    Ge r;
    GeSetGejVar(r, j);
    if (negate) GeNeg(r, r);
    return r;
}

TEST(BucketRunningSums, EqualAndOppositePointsAndManySegments)
{
    std::mt19937_64 rng(4242);
    auto random_scalar = [&] { return zkp_test::RandomScalar(rng); };
    std::vector<Ge> pool;
    for (int i = 0; i < 16; ++i) {
        Gej j;
        EcmultGen(j, random_scalar());
        pool.emplace_back();
        GeSetGejVar(pool.back(), j);
    }
    const Ge& p = pool[0];

    // Small scalars stay in the lowest window, digit d in bucket d - 1: with
    // P in bucket 1 the running sum is P when bucket 0 is reached.
    struct Case {
        std::string name;
        std::vector<Ge> pts;
        std::vector<Scalar> sc;
    };
    std::vector<Case> cases = {
        {"running sum plus an equal bucket (doubling)", {p, p}, {ScalarOf(2), ScalarOf(1)}},
        {"running sum plus the opposite bucket (cancelling)", {p, Multiple(p, 1, true)}, {ScalarOf(2), ScalarOf(1)}},
        {"total plus the opposite running sum (all cancels)", {p, Multiple(p, 2, true)}, {ScalarOf(2), ScalarOf(1)}},
    };
    {
        // Enough points for wide windows, cut into several segments each,
        // once as they are and once with every term cancelled by its
        // negation.
        Case c{"many points", {}, {}}, z{"many points, all cancelled", {}, {}};
        for (int i = 0; i < 400; ++i) {
            const Ge& q = pool[size_t(i) % pool.size()];
            const Scalar s = random_scalar();
            c.pts.push_back(q);
            c.sc.push_back(s);
            z.pts.push_back(q);
            z.sc.push_back(s);
            Scalar neg;
            ScalarNegate(neg, s);
            z.pts.push_back(q);
            z.sc.push_back(neg);
        }
        cases.push_back(c);
        cases.push_back(z);
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gej expect, got;
        GejSetInfinity(expect);
        for (size_t i = 0; i < c.pts.size(); ++i) {
            Gej term;
            EcmultConst(term, c.pts[i], c.sc[i]);
            GejAddVar(expect, expect, term);
        }
        EcmultPointsVar(got, c.pts.data(), c.sc.data(), c.pts.size());
        EXPECT_EQ(Describe(got), Describe(expect));
    }
}

TEST(RangeProofBatch, AcceptsValidBatchesAndRejectsAnyBadMember)
{
    const auto gens = bulletproof_generators_create(256);
    constexpr size_t N = 5;
    std::vector<std::array<uint8_t, BULLETPROOF_LEN>> proofs(N);
    std::vector<pedersen_commitment> commits(N);
    const std::array<uint8_t, 3> extra = {1, 2, 3};
    std::vector<const uint8_t*> pp(N), ep(N);
    std::vector<const pedersen_commitment*> cp(N);
    std::vector<size_t> el(N);
    for (size_t i = 0; i < N; ++i) {
        uint8_t blind[32] = {0}, nonce[32] = {0};
        blind[0] = uint8_t(i + 1);
        blind[31] = 7;
        nonce[31] = uint8_t(i + 50);
        const uint64_t value = i == 0 ? 0 : i == 1 ? ~uint64_t(0) : 1000 * i;
        // Odd members carry extra data, bound into their transcripts.
        ep[i] = i % 2 ? extra.data() : nullptr;
        el[i] = i % 2 ? extra.size() : 0;
        size_t plen = BULLETPROOF_LEN;
        ASSERT_TRUE(bulletproof_rangeproof_prove(*gens, proofs[i].data(), &plen, value, blind, nonce, nonce, ep[i],
                                                 el[i], nullptr));
        ASSERT_TRUE(pedersen_commit(commits[i], blind, value));
        pp[i] = proofs[i].data();
        cp[i] = &commits[i];
    }
    auto verify = [&](size_t n) {
        return bulletproof_rangeproof_verify_multi(*gens, pp.data(), n, BULLETPROOF_LEN, cp.data(), ep.data(),
                                                   el.data());
    };
    ASSERT_TRUE(verify(N));
    ASSERT_TRUE(verify(1));

    // Each member in turn: a flipped bit in a scalar, a point or an L/R
    // point, or the wrong commitment or extra data, fails the whole batch.
    for (size_t i = 0; i < N; ++i) {
        SCOPED_TRACE("member " + std::to_string(i));
        for (size_t offset : {size_t(5), size_t(100), size_t(200), size_t(300), size_t(600)}) {
            proofs[i][offset] ^= 0x20;
            EXPECT_FALSE(verify(N)) << "byte " << offset;
            proofs[i][offset] ^= 0x20;
        }
        cp[i] = &commits[(i + 1) % N];
        EXPECT_FALSE(verify(N));
        cp[i] = &commits[i];
        ep[i] = ep[i] ? nullptr : extra.data();
        el[i] = ep[i] ? extra.size() : 0;
        EXPECT_FALSE(verify(N));
        ep[i] = ep[i] ? nullptr : extra.data();
        el[i] = ep[i] ? extra.size() : 0;
    }
    EXPECT_TRUE(verify(N));
}

}  // namespace
