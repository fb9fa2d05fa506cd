// The bucket method's running sums (affine additions in lock step, where a
// running sum can meet its next bucket or its total as an equal or opposite
// point), its bucket sums gathered chunk by chunk, and the batch checks of
// range proofs and signatures built on it.
#include <test/zkp_test_util.h>
#include <zkp/bulletproof.h>
#include <zkp/ecmult.h>
#include <zkp/generators.h>
#include <zkp/group.h>
#include <zkp/keys.h>
#include <zkp/pedersen.h>
#include <zkp/scalar.h>
#include <zkp/schnorr.h>

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace zkp;

using zkp_test::Describe;
using zkp_test::ScalarOf;

// Bucket entries a chunk of the bucket sums holds (BUCKET_GROUP_ENTRIES):
// the sizes below sit on both sides of it.
constexpr size_t CHUNK = 4096;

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

// sum scalars[i] * points[i] by Strauss' method over per-point tables, an
// algorithm that shares nothing with the bucket method but the group law;
// points at infinity are left out.
Gej StraussSum(const std::vector<Ge>& pts, const std::vector<Scalar>& sc)
{
    std::vector<Gej> jac;
    std::vector<Scalar> k;
    for (size_t i = 0; i < pts.size(); ++i) {
        if (pts[i].infinity) continue;
        jac.emplace_back();
        GejSetGe(jac.back(), pts[i]);
        k.push_back(sc[i]);
    }
    const OddTables tables = BuildOddTablesVar(jac.data(), jac.size(), 5);
    std::vector<const OddTable*> tp;
    for (const OddTable& t : tables) tp.push_back(&t);
    Gej r;
    EcmultMultiVar(r, tp.data(), k.data(), k.size());
    return r;
}

// `count` distinct points: Q, Q + G, Q + 2G, ... for a random Q.
std::vector<Ge> DistinctPoints(size_t count, std::mt19937_64& rng)
{
    std::vector<Gej> jac(count);
    EcmultGen(jac[0], zkp_test::RandomScalar(rng));
    for (size_t i = 1; i < count; ++i) GejAddGeVar(jac[i], jac[i - 1], GeConstG());
    std::vector<Ge> pts(count);
    GeSetAllGejVar(pts.data(), jac.data(), count);
    return pts;
}

TEST(BucketSums, ChunksCutBucketsAnywhere)
{
    std::mt19937_64 rng(777);
    struct Case {
        std::string name;
        std::vector<Ge> pts;
        std::vector<Scalar> sc;
    };
    std::vector<Case> cases;
    // A scalar of 1 has one non-zero digit, so each term is exactly one
    // entry, all in the same bucket: that bucket fills a chunk to one entry
    // short, exactly, one over, and runs through three chunks.
    for (size_t count : {CHUNK - 1, CHUNK, CHUNK + 1, 2 * CHUNK + 1}) {
        Case c{"one bucket of " + std::to_string(count) + " distinct points", DistinctPoints(count, rng),
               std::vector<Scalar>(count, ScalarOf(1))};
        for (size_t i = 0; i < count; i += 3) GeNeg(c.pts[i], c.pts[i]);
        cases.push_back(c);
    }
    // The partial sum a chunk carries out equals the points that follow,
    // or the sum the next chunk reaches: doublings all the way.
    cases.push_back({"one point three chunks long", std::vector<Ge>(2 * CHUNK + 7, DistinctPoints(1, rng)[0]),
                     std::vector<Scalar>(2 * CHUNK + 7, ScalarOf(1))});
    {
        // Points, then their negations: the first chunks' partial sums meet
        // their opposites only in the last one, and everything cancels.
        Case c{"cancelling across chunks", DistinctPoints(CHUNK + 100, rng), {}};
        for (size_t i = 0; i < CHUNK + 100; ++i) {
            c.pts.push_back(c.pts[i]);
            GeNeg(c.pts.back(), c.pts.back());
        }
        c.sc.assign(c.pts.size(), ScalarOf(1));
        cases.push_back(c);
    }
    // Random scalars: two entries a term in nearly every window, so the
    // windows' entries pass a chunk just above CHUNK / 2 terms; in the
    // largest case, points at infinity and zero scalars mixed in contribute
    // nothing.
    const std::vector<Ge> pool = DistinctPoints(64, rng);
    for (size_t count : {CHUNK / 2 - 1, CHUNK / 2 + 20, 3 * CHUNK / 2}) {
        Case c{std::to_string(count) + " random terms", {}, {}};
        for (size_t i = 0; i < count; ++i) {
            c.pts.push_back(pool[rng() % pool.size()]);
            c.sc.push_back(zkp_test::RandomScalar(rng));
            if (count > CHUNK && i % 97 == 5) c.pts.back().infinity = true;
            if (count > CHUNK && i % 89 == 7) ScalarClear(c.sc.back());
        }
        cases.push_back(c);
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string expect = Describe(StraussSum(c.pts, c.sc));
        Gej got;
        EcmultPointsVar(got, c.pts.data(), c.sc.data(), c.pts.size());
        EXPECT_EQ(Describe(got), expect);
        if (c.name == "cancelling across chunks") {
            EXPECT_EQ(expect, "infinity");
        }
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

// Batches of many sizes, each with one bad member at its start, middle or
// end. 2 and 3 lie on both sides of the switch from tables to buckets; 127, 128 and 129 proofs (15n + 130 terms, two entries each in every
// window) lie on both sides of a full chunk of bucket entries.
TEST(RangeProofBatch, OneBadMemberFailsAtEverySize)
{
    const auto gens = bulletproof_generators_create(256);
    // Eight distinct proofs, repeated: every member gets weights of its own.
    constexpr size_t DISTINCT = 8;
    std::vector<std::array<uint8_t, BULLETPROOF_LEN>> proofs(DISTINCT);
    std::vector<pedersen_commitment> commits(DISTINCT);
    for (size_t i = 0; i < DISTINCT; ++i) {
        uint8_t blind[32] = {0}, nonce[32] = {0};
        blind[0] = uint8_t(i + 9);
        blind[31] = 1;
        nonce[31] = uint8_t(i + 70);
        const uint64_t value = 7777 * i;
        size_t plen = BULLETPROOF_LEN;
        ASSERT_TRUE(bulletproof_rangeproof_prove(*gens, proofs[i].data(), &plen, value, blind, nonce, nonce, nullptr,
                                                 0, nullptr));
        ASSERT_TRUE(pedersen_commit(commits[i], blind, value));
    }
    // One and two proofs are summed over tables, three and more by buckets.
    for (size_t n : {size_t(1), size_t(2), size_t(3), size_t(127), size_t(128), size_t(129)}) {
        SCOPED_TRACE(std::to_string(n) + " proofs");
        std::vector<const uint8_t*> pp(n), ep(n, nullptr);
        std::vector<const pedersen_commitment*> cp(n);
        const std::vector<size_t> el(n, 0);
        for (size_t i = 0; i < n; ++i) {
            pp[i] = proofs[i % DISTINCT].data();
            cp[i] = &commits[i % DISTINCT];
        }
        auto verify = [&] {
            return bulletproof_rangeproof_verify_multi(*gens, pp.data(), n, BULLETPROOF_LEN, cp.data(), ep.data(),
                                                       el.data());
        };
        EXPECT_TRUE(verify());
        for (size_t at : {size_t(0), n / 2, n - 1}) {
            SCOPED_TRACE("bad member " + std::to_string(at));
            // A flipped bit in t, then in the second L point.
            for (size_t offset : {size_t(200), size_t(420)}) {
                std::array<uint8_t, BULLETPROOF_LEN> bad = proofs[at % DISTINCT];
                bad[offset] ^= 0x01;
                pp[at] = bad.data();
                EXPECT_FALSE(verify()) << "byte " << offset;
                pp[at] = proofs[at % DISTINCT].data();
            }
            cp[at] = &commits[(at + 1) % DISTINCT];
            EXPECT_FALSE(verify()) << "another commitment";
            cp[at] = &commits[at % DISTINCT];
        }
        EXPECT_TRUE(verify());
    }
}

// The same for signatures: 1 to 5 are summed by Strauss' method, 6 and up
// by the bucket method; 1023 signatures (2n + 1 terms, two entries each in
// every window) fill one chunk of bucket entries, 1025 and 1100 pass it.
TEST(SchnorrBatch, OneBadMemberFailsAtEverySize)
{
    constexpr size_t MOST = 1100;
    std::mt19937_64 rng(5150);
    std::vector<std::array<uint8_t, 64>> sigs(MOST);
    std::vector<std::array<uint8_t, 32>> msgs(MOST);
    std::vector<pubkey> keys(MOST);
    for (size_t i = 0; i < MOST; ++i) {
        std::array<uint8_t, 32> key;
        ScalarGetB32(key.data(), zkp_test::RandomScalar(rng));
        for (auto& b : msgs[i]) b = uint8_t(rng());
        ASSERT_TRUE(ec_pubkey_create(keys[i], key.data()));
        ASSERT_TRUE(schnorrsig_sign(sigs[i].data(), nullptr, msgs[i].data(), key.data()));
    }
    for (size_t n : {size_t(1), size_t(5), size_t(6), size_t(7), size_t(1023), size_t(1025), MOST}) {
        SCOPED_TRACE(std::to_string(n) + " signatures");
        std::vector<const uint8_t*> sp(n), mp(n);
        std::vector<const pubkey*> kp(n);
        for (size_t i = 0; i < n; ++i) {
            sp[i] = sigs[i].data();
            mp[i] = msgs[i].data();
            kp[i] = &keys[i];
        }
        auto verify = [&] { return schnorrsig_verify_batch(sp.data(), mp.data(), kp.data(), n); };
        EXPECT_TRUE(verify());
        for (size_t at : {size_t(0), n / 2, n - 1}) {
            SCOPED_TRACE("bad member " + std::to_string(at));
            // A flipped bit in s, then in r.
            for (size_t offset : {size_t(40), size_t(3)}) {
                std::array<uint8_t, 64> bad = sigs[at];
                bad[offset] ^= 0x10;
                sp[at] = bad.data();
                EXPECT_FALSE(verify()) << "byte " << offset;
                sp[at] = sigs[at].data();
            }
            // Another member's message, then its key.
            const size_t other = (at + 1) % MOST;
            mp[at] = msgs[other].data();
            EXPECT_FALSE(verify()) << "another message";
            mp[at] = msgs[at].data();
            kp[at] = &keys[other];
            EXPECT_FALSE(verify()) << "another key";
            kp[at] = &keys[at];
        }
        EXPECT_TRUE(verify());
    }
}

}  // namespace
