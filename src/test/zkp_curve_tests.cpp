// Field, scalar and group arithmetic of the curve layer, cross-checked
// against the system libsecp256k1 through its public API.
#include <zkp/ecmult.h>
#include <zkp/field.h>
#include <zkp/group.h>
#include <zkp/keys.h>
#include <zkp/scalar.h>

#include <gtest/gtest.h>
#include <secp256k1.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes32 = std::array<uint8_t, 32>;

struct CtxDeleter {
    void operator()(secp256k1_context* c) const { secp256k1_context_destroy(c); }
};

class CurveTest : public ::testing::Test
{
protected:
    std::unique_ptr<secp256k1_context, CtxDeleter> ctx{
        secp256k1_context_create(SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY)};
    std::mt19937_64 rng{0x5eed};

    Bytes32 RandomBytes()
    {
        Bytes32 b;
        for (auto& x : b) x = uint8_t(rng());
        return b;
    }
    // A random valid secret key, with a share of structured edge values
    // (small, near n, sparse) that stress carries and window recoding.
    Bytes32 RandomKey(int i)
    {
        Bytes32 b{};
        switch (i % 5) {
        case 0: b[31] = uint8_t(1 + i % 200); break;  // small
        case 1: {  // n - small
            static const uint8_t n[32] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                          0xff, 0xff, 0xff, 0xff, 0xfe, 0xba, 0xae, 0xdc, 0xe6, 0xaf, 0x48,
                                          0xa0, 0x3b, 0xbf, 0xd2, 0x5e, 0x8c, 0xd0, 0x36, 0x41, 0x41};
            std::memcpy(b.data(), n, 32);
            b[31] = uint8_t(0x41 - 1 - i % 60);
            break;
        }
        case 2: b[rng() % 32] = uint8_t(1 + rng() % 255); break;  // one non-zero byte
        default: b = RandomBytes(); b[0] &= 0x7f; break;
        }
        return b;
    }
    // lambda, the cube root of unity mod n that acts on points as
    // (x, y) -> (beta*x, y); computed with python3 from the order and
    // checked there: lambda^3 = 1 (mod n) and lambda*G = (beta*G.x, G.y).
    static zkp::Scalar Lambda()
    {
        static const uint8_t b[32] = {0x53, 0x63, 0xad, 0x4c, 0xc0, 0x5c, 0x30, 0xe0, 0xa5, 0x26, 0x1c,
                                      0x02, 0x88, 0x12, 0x64, 0x5a, 0x12, 0x2e, 0x22, 0xea, 0x20, 0x81,
                                      0x66, 0x78, 0xdf, 0x02, 0x96, 0x7c, 0x1b, 0x23, 0xbd, 0x72};
        zkp::Scalar s;
        EXPECT_TRUE(zkp::ScalarSetB32Checked(s, b));
        return s;
    }
    // Scalars whose endomorphism halves are zero, one, negative or large:
    // lambda and -lambda (first half 0), 1 and n - 1 (second half 0),
    // lambda^2, 2^128, (n - 1) / 2 and (n + 1) / 2.
    static std::vector<zkp::Scalar> EdgeSplitScalars()
    {
        std::vector<zkp::Scalar> v;
        zkp::Scalar s, one;
        zkp::ScalarSetU64(one, 1);
        v.push_back(Lambda());
        zkp::ScalarNegate(s, Lambda());
        v.push_back(s);
        v.push_back(one);
        zkp::ScalarNegate(s, one);
        v.push_back(s);
        zkp::ScalarMul(s, Lambda(), Lambda());
        v.push_back(s);
        zkp::ScalarClear(s);
        s.d[2] = 1;  // 2^128
        v.push_back(s);
        // (n - 1) / 2 = -(n + 1) / 2 and its neighbour (n + 1) / 2.
        zkp::Scalar two_inv;
        zkp::ScalarSetU64(two_inv, 2);
        zkp::ScalarInvVar(two_inv, two_inv);  // (n + 1) / 2
        v.push_back(two_inv);
        zkp::ScalarNegate(s, two_inv);
        v.push_back(s);
        return v;
    }
    std::array<uint8_t, 33> LibPub(const secp256k1_pubkey& pk)
    {
        std::array<uint8_t, 33> out;
        size_t len = 33;
        EXPECT_TRUE(secp256k1_ec_pubkey_serialize(ctx.get(), out.data(), &len, &pk, SECP256K1_EC_COMPRESSED));
        return out;
    }
    std::array<uint8_t, 33> OurPub(const zkp::pubkey& pk)
    {
        std::array<uint8_t, 33> out;
        zkp::ec_pubkey_serialize(out.data(), pk);
        return out;
    }
};

TEST_F(CurveTest, FieldInverseSqrtAndEncodingRoundTrip)
{
    for (int i = 0; i < 200; ++i) {
        Bytes32 b = RandomBytes();
        zkp::Fe a;
        if (!zkp::FeSetB32(a, b.data())) continue;
        Bytes32 back;
        zkp::Fe n = a;
        zkp::FeNormalize(n);
        zkp::FeGetB32(back.data(), n);
        EXPECT_EQ(b, back);
        if (zkp::FeIsZero(a)) continue;
        zkp::Fe inv, one;
        zkp::FeInv(inv, a);
        zkp::FeMul(one, inv, a);
        zkp::Fe expect_one;
        zkp::FeSetInt(expect_one, 1);
        EXPECT_TRUE(zkp::FeEqual(one, expect_one));
        zkp::Fe sq, root;
        zkp::FeSqr(sq, a);
        ASSERT_TRUE(zkp::FeSqrt(root, sq));
        // The root returned is the residue one of +-a.
        zkp::Fe nega;
        zkp::FeNegate(nega, a, 1);
        EXPECT_TRUE(zkp::FeEqual(root, a) || zkp::FeEqual(root, nega));
        EXPECT_TRUE(zkp::FeIsQuad(root));
        EXPECT_NE(zkp::FeIsQuad(a), zkp::FeIsQuad(nega));
    }
    // p itself and 2^256 - 1 are not canonical field elements.
    Bytes32 p = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe, 0xff, 0xff, 0xfc, 0x2f};
    zkp::Fe x;
    EXPECT_FALSE(zkp::FeSetB32(x, p.data()));
    p[31] = 0x2e;
    EXPECT_TRUE(zkp::FeSetB32(x, p.data()));
    Bytes32 all;
    all.fill(0xff);
    EXPECT_FALSE(zkp::FeSetB32(x, all.data()));
}

// The product of two field elements by shift and add (doublings and
// additions, each fully reduced): slow, but it shares no code with the
// column products of FeMul and FeSqr.
zkp::Fe ShiftAndAddProduct(const zkp::Fe& a, const zkp::Fe& b)
{
    zkp::Fe an = a, bn = b, r;
    zkp::FeNormalize(an);
    zkp::FeNormalize(bn);
    uint8_t bits[32];
    zkp::FeGetB32(bits, bn);
    zkp::FeClear(r);
    for (int i = 0; i < 256; ++i) {
        zkp::FeAdd(r, r);
        zkp::FeNormalize(r);
        if (bits[i / 8] >> (7 - i % 8) & 1) {
            zkp::FeAdd(r, an);
            zkp::FeNormalize(r);
        }
    }
    return r;
}

TEST_F(CurveTest, FieldProductsOfUnreducedInputsMatchShiftAndAdd)
{
    // Inputs of every magnitude Mul and Sqr accept (limbs below m * 2^52,
    // the top limb below m * 2^48, m up to 64), with random limbs, limbs at
    // their maximum (every column and fold at its largest) and small
    // values; the output must be the same residue with magnitude 1 (limbs
    // 0..3 below 2^52, the top one below 2^49, so FeNegate(x, 1) stays
    // non-negative), also when it overwrites an input.
    auto make = [&](uint64_t m, int kind) {
        zkp::Fe f;
        for (int i = 0; i < 5; ++i) {
            const uint64_t bound = m << (i == 4 ? 48 : 52);
            f.n[i] = kind == 0 ? rng() % bound : kind == 1 ? bound - 1 : rng() % 4;
        }
        return f;
    };
    auto check_out = [](const zkp::Fe& r) {
        for (int i = 0; i < 4; ++i) EXPECT_LT(r.n[i], uint64_t(1) << 52);
        EXPECT_LT(r.n[4], uint64_t(1) << 49);
    };
    for (uint64_t ma = 1; ma <= 64; ++ma) {
        for (int rep = 0; rep < 12; ++rep) {
            const uint64_t mb = rep < 4 ? 64 : 1 + rng() % 64;
            const zkp::Fe a = make(ma, rep % 3), b = make(mb, (rep / 3) % 3);
            SCOPED_TRACE("magnitudes " + std::to_string(ma) + ", " + std::to_string(mb) + ", case " +
                         std::to_string(rep));
            const zkp::Fe want = ShiftAndAddProduct(a, b), want_sq = ShiftAndAddProduct(a, a);
            zkp::Fe r, ra = a, rb = b, rs = a, rsq;
            zkp::FeMul(r, a, b);
            zkp::FeMul(ra, ra, b);  // result over the first input
            zkp::FeMul(rb, a, rb);  // result over the second input
            zkp::FeSqr(rsq, a);
            zkp::FeSqr(rs, rs);
            for (const zkp::Fe* got : {&r, &ra, &rb}) {
                check_out(*got);
                EXPECT_TRUE(zkp::FeEqual(*got, want));
            }
            for (const zkp::Fe* got : {&rsq, &rs}) {
                check_out(*got);
                EXPECT_TRUE(zkp::FeEqual(*got, want_sq));
            }
            zkp::Fe m2 = a;
            zkp::FeMul(m2, m2, m2);
            EXPECT_TRUE(zkp::FeEqual(m2, want_sq));
        }
    }
    // p - 1 squared is 1; p - 1 times 2 is p - 2.
    zkp::Fe pm1, two, r, want;
    zkp::FeSetInt(pm1, 1);
    zkp::FeNegate(pm1, pm1, 1);
    zkp::FeSqr(r, pm1);
    zkp::FeSetInt(want, 1);
    EXPECT_TRUE(zkp::FeEqual(r, want));
    zkp::FeSetInt(two, 2);
    zkp::FeMul(r, pm1, two);
    zkp::FeSetInt(want, 2);
    zkp::FeNegate(want, want, 1);
    EXPECT_TRUE(zkp::FeEqual(r, want));
}

TEST_F(CurveTest, ScalarArithmeticMatchesLibraryTweaks)
{
    // privkey tweak add and mul exercise scalar addition and multiplication;
    // the library is the reference.
    for (int i = 0; i < 200; ++i) {
        Bytes32 a = RandomKey(i), t = RandomKey(i + 3);
        Bytes32 ours = a, lib = a;
        ASSERT_EQ(zkp::ec_privkey_tweak_add(ours.data(), t.data()),
                  secp256k1_ec_seckey_tweak_add(ctx.get(), lib.data(), t.data()) == 1);
        EXPECT_EQ(ours, lib);
        ours = a, lib = a;
        ASSERT_EQ(zkp::ec_privkey_tweak_mul(ours.data(), t.data()),
                  secp256k1_ec_seckey_tweak_mul(ctx.get(), lib.data(), t.data()) == 1);
        EXPECT_EQ(ours, lib);
        ours = a, lib = a;
        ASSERT_TRUE(zkp::ec_privkey_negate(ours.data()));
        ASSERT_TRUE(secp256k1_ec_seckey_negate(ctx.get(), lib.data()));
        EXPECT_EQ(ours, lib);
        // inverse: a * a^-1 = 1
        Bytes32 inv = a;
        ASSERT_TRUE(zkp::ec_privkey_tweak_inv(inv.data()));
        Bytes32 prod = a;
        ASSERT_TRUE(zkp::ec_privkey_tweak_mul(prod.data(), inv.data()));
        Bytes32 one{};
        one[31] = 1;
        EXPECT_EQ(prod, one);
    }
    // Every pair of scalars whose products fill all 512 bits or sit just
    // above a multiple of n, where each fold of the reduction carries the
    // most: n - 1, n - 2, (n +- 1) / 2, 2^255, 2^256 - 2^224 - 1 (below n,
    // all ones below its top word), 2^128 - 1, 2^192 + 1, 1, 2.
    std::vector<Bytes32> edge;
    auto words = [](uint64_t w3, uint64_t w2, uint64_t w1, uint64_t w0) {
        Bytes32 b;
        const uint64_t w[4] = {w3, w2, w1, w0};
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 8; ++j) b[8 * i + j] = uint8_t(w[i] >> (56 - 8 * j));
        return b;
    };
    const uint64_t n0 = 0xBFD25E8CD0364141ULL, n1 = 0xBAAEDCE6AF48A03BULL, n2 = 0xFFFFFFFFFFFFFFFEULL;
    edge.push_back(words(~0ULL, n2, n1, n0 - 1));
    edge.push_back(words(~0ULL, n2, n1, n0 - 2));
    edge.push_back(words(0x7FFFFFFFFFFFFFFFULL, ~0ULL, 0x5D576E7357A4501DULL, 0xDFE92F46681B20A0ULL));
    edge.push_back(words(0x7FFFFFFFFFFFFFFFULL, ~0ULL, 0x5D576E7357A4501DULL, 0xDFE92F46681B20A1ULL));
    edge.push_back(words(0x8000000000000000ULL, 0, 0, 0));
    edge.push_back(words(0xFFFFFFFEFFFFFFFFULL, ~0ULL, ~0ULL, ~0ULL));
    edge.push_back(words(0, 0, ~0ULL, ~0ULL));
    edge.push_back(words(1, 0, 0, 1));
    edge.push_back(words(0, 0, 0, 1));
    edge.push_back(words(0, 0, 0, 2));
    for (const Bytes32& a : edge) {
        for (const Bytes32& t : edge) {
            Bytes32 ours = a, lib = a;
            ASSERT_TRUE(zkp::ec_privkey_tweak_mul(ours.data(), t.data()));
            ASSERT_TRUE(secp256k1_ec_seckey_tweak_mul(ctx.get(), lib.data(), t.data()));
            EXPECT_EQ(ours, lib);
        }
    }
}

TEST_F(CurveTest, PointMultiplicationMatchesLibrary)
{
    for (int i = 0; i < 120; ++i) {
        const Bytes32 k = RandomKey(i);
        secp256k1_pubkey lib;
        zkp::pubkey ours;
        ASSERT_TRUE(secp256k1_ec_pubkey_create(ctx.get(), &lib, k.data()));
        ASSERT_TRUE(zkp::ec_pubkey_create(ours, k.data()));
        EXPECT_EQ(OurPub(ours), LibPub(lib)) << i;

        const Bytes32 t = RandomKey(i + 1);
        ASSERT_TRUE(secp256k1_ec_pubkey_tweak_mul(ctx.get(), &lib, t.data()));
        ASSERT_TRUE(zkp::ec_pubkey_tweak_mul(ours, t.data()));
        EXPECT_EQ(OurPub(ours), LibPub(lib)) << i;

        // Parse of the library's bytes, negation and sums.
        const auto bytes = LibPub(lib);
        zkp::pubkey parsed;
        ASSERT_TRUE(zkp::ec_pubkey_parse(parsed, bytes.data()));
        EXPECT_EQ(OurPub(parsed), bytes);
        ASSERT_TRUE(secp256k1_ec_pubkey_negate(ctx.get(), &lib));
        zkp::ec_pubkey_negate(parsed);
        EXPECT_EQ(OurPub(parsed), LibPub(lib));

        secp256k1_pubkey lib2;
        zkp::pubkey ours2;
        ASSERT_TRUE(secp256k1_ec_pubkey_create(ctx.get(), &lib2, t.data()));
        ASSERT_TRUE(zkp::ec_pubkey_create(ours2, t.data()));
        const secp256k1_pubkey* lp[3] = {&lib, &lib2, &lib2};
        const zkp::pubkey* op[3] = {&parsed, &ours2, &ours2};
        secp256k1_pubkey lsum;
        zkp::pubkey osum;
        ASSERT_TRUE(secp256k1_ec_pubkey_combine(ctx.get(), &lsum, lp, 3));
        ASSERT_TRUE(zkp::ec_pubkey_combine(osum, op, 3));
        EXPECT_EQ(OurPub(osum), LibPub(lsum));
    }
}

TEST_F(CurveTest, MultiExponentiationEqualsSumOfProducts)
{
    // Random points and scalars, including zero and n - 1 scalars.
    std::vector<zkp::Gej> pts;
    std::vector<zkp::Scalar> sc;
    zkp::Gej expect;
    zkp::GejSetInfinity(expect);
    for (int i = 0; i < 12; ++i) {
        const Bytes32 k = RandomKey(i);
        zkp::Scalar s, m;
        ASSERT_TRUE(zkp::ScalarSetB32Checked(s, k.data()));
        zkp::Gej p;
        zkp::EcmultGen(p, s);
        const Bytes32 mb = RandomKey(i + 7);
        ASSERT_TRUE(zkp::ScalarSetB32Checked(m, mb.data()));
        if (i == 3) zkp::ScalarClear(m);
        pts.push_back(p);
        sc.push_back(m);
        zkp::Ge pa;
        zkp::GeSetGej(pa, p);
        zkp::Gej term;
        zkp::EcmultConst(term, pa, m);
        zkp::GejAddVar(expect, expect, term);
    }
    auto tables = zkp::BuildOddTablesVar(pts.data(), pts.size(), 5);
    std::vector<const zkp::OddTable*> tp;
    for (auto& t : tables) tp.push_back(&t);
    zkp::Gej got;
    zkp::EcmultMultiVar(got, tp.data(), sc.data(), sc.size());
    zkp::Ge a, b;
    zkp::GeSetGejVar(a, got);
    zkp::GeSetGejVar(b, expect);
    ASSERT_FALSE(a.infinity);
    EXPECT_TRUE(zkp::FeEqual(a.x, b.x) && zkp::FeEqual(a.y, b.y));

    // A point plus its negation: the sum is at infinity.
    zkp::Scalar one, neg_one;
    zkp::ScalarSetU64(one, 1);
    zkp::ScalarNegate(neg_one, one);
    const zkp::OddTable* two[2] = {&zkp::GTable(), &zkp::GTable()};
    const zkp::Scalar s2[2] = {one, neg_one};
    zkp::EcmultMultiVar(got, two, s2, 2);
    EXPECT_TRUE(got.infinity);
}

TEST_F(CurveTest, BucketMultiExponentiationEqualsSumOfProducts)
{
    // Each case lists (point, scalar) pairs by index into a pool of random
    // points; the layouts force the rare paths of the affine bucket rounds:
    // equal points meeting in a bucket (doubling), a point meeting its
    // negation (cancelling), zero scalars, points at infinity, and enough
    // points that the windows are processed in several groups.
    std::vector<zkp::Ge> pool;
    for (int i = 0; i < 24; ++i) {
        const Bytes32 k = RandomKey(i + 3);
        zkp::Scalar s;
        ASSERT_TRUE(zkp::ScalarSetB32Checked(s, k.data()));
        zkp::Gej p;
        zkp::EcmultGen(p, s);
        pool.emplace_back();
        zkp::GeSetGej(pool.back(), p);
    }
    zkp::Ge inf;
    zkp::FeClear(inf.x);
    zkp::FeClear(inf.y);
    inf.infinity = true;
    auto random_scalar = [&](int i) {
        zkp::Scalar s;
        const Bytes32 k = RandomKey(i);
        EXPECT_TRUE(zkp::ScalarSetB32Checked(s, k.data()));
        return s;
    };
    zkp::Scalar zero, n_minus_1;
    zkp::ScalarClear(zero);
    zkp::ScalarSetU64(n_minus_1, 1);
    zkp::ScalarNegate(n_minus_1, n_minus_1);

    struct Case {
        const char* name;
        std::vector<zkp::Ge> pts;
        std::vector<zkp::Scalar> sc;
        bool infinite;
    };
    std::vector<Case> cases;
    {
        Case c{"random, with zero scalars, n - 1 and a point at infinity", {}, {}, false};
        for (int i = 0; i < 40; ++i) {
            c.pts.push_back(pool[i % pool.size()]);
            c.sc.push_back(i % 13 == 5 ? zero : i == 7 ? n_minus_1 : random_scalar(i + 100));
        }
        c.pts.push_back(inf);
        c.sc.push_back(random_scalar(1));
        cases.push_back(c);
    }
    {
        // The same point three times with the same scalar: every bucket it
        // lands in first doubles it, then adds the third copy.
        Case c{"equal points and scalars", {}, {}, false};
        const zkp::Scalar s = random_scalar(8);
        for (int i = 0; i < 3; ++i) {
            c.pts.push_back(pool[0]);
            c.sc.push_back(s);
        }
        c.pts.push_back(pool[1]);
        c.sc.push_back(random_scalar(9));
        cases.push_back(c);
    }
    {
        // P and -P with one scalar cancel in every bucket; Q remains.
        Case c{"a point and its negation", {}, {}, false};
        zkp::Ge neg;
        zkp::GeNeg(neg, pool[2]);
        const zkp::Scalar s = random_scalar(10);
        c.pts = {pool[2], neg, pool[3]};
        c.sc = {s, s, random_scalar(11)};
        cases.push_back(c);
        Case d{"everything cancels", {pool[2], neg}, {s, s}, true};
        cases.push_back(d);
        Case e{"only zero scalars and infinity", {pool[4], inf}, {zero, random_scalar(12)}, true};
        cases.push_back(e);
    }
    {
        // Scalars whose endomorphism halves are zero, one, negative or at
        // their largest: k = lambda and -lambda (k1 = 0), 1 and n - 1
        // (k2 = 0), 2^128 and (n - 1) / 2.
        Case c{"scalars at the edges of the endomorphism split", {}, {}, false};
        for (size_t i = 0; i < EdgeSplitScalars().size(); ++i) {
            c.pts.push_back(pool[i % pool.size()]);
            c.sc.push_back(EdgeSplitScalars()[i]);
        }
        cases.push_back(c);
        Case d{"lambda alone", {pool[5]}, {EdgeSplitScalars()[0]}, false};
        cases.push_back(d);
    }
    {
        Case c{"enough points for several window groups", {}, {}, false};
        for (int i = 0; i < 300; ++i) {
            c.pts.push_back(pool[(i * 7) % pool.size()]);
            c.sc.push_back(random_scalar(i + 500));
        }
        cases.push_back(c);
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zkp::Gej expect, got;
        zkp::GejSetInfinity(expect);
        for (size_t i = 0; i < c.pts.size(); ++i) {
            if (c.pts[i].infinity || zkp::ScalarIsZero(c.sc[i])) continue;
            zkp::Gej term;
            zkp::EcmultConst(term, c.pts[i], c.sc[i]);
            zkp::GejAddVar(expect, expect, term);
        }
        zkp::EcmultPointsVar(got, c.pts.data(), c.sc.data(), c.pts.size());
        ASSERT_EQ(got.infinity, c.infinite);
        ASSERT_EQ(expect.infinity, c.infinite);
        if (c.infinite) continue;
        zkp::Ge a, b;
        zkp::GeSetGejVar(a, got);
        zkp::GeSetGejVar(b, expect);
        EXPECT_TRUE(zkp::FeEqual(a.x, b.x) && zkp::FeEqual(a.y, b.y));
    }
}

TEST_F(CurveTest, EndomorphismSplitRecombines)
{
    // k = k1 + k2*lambda (mod n) with both halves below 2^128 in absolute
    // value (a half above (n - 1) / 2 stands for a negative one).
    std::vector<zkp::Scalar> ks = EdgeSplitScalars();
    zkp::Scalar zero;
    zkp::ScalarClear(zero);
    ks.push_back(zero);
    for (int i = 0; i < 200; ++i) {
        zkp::Scalar s;
        const Bytes32 k = RandomKey(i);
        ASSERT_TRUE(zkp::ScalarSetB32Checked(s, k.data()));
        ks.push_back(s);
    }
    const zkp::Scalar lambda = Lambda();
    for (const zkp::Scalar& k : ks) {
        zkp::Scalar k1, k2, sum;
        zkp::ScalarSplitLambda(k1, k2, k);
        zkp::ScalarMul(sum, k2, lambda);
        zkp::ScalarAdd(sum, sum, k1);
        EXPECT_TRUE(zkp::ScalarEqual(sum, k));
        for (zkp::Scalar half : {k1, k2}) {
            if (zkp::ScalarIsHigh(half)) zkp::ScalarNegate(half, half);
            EXPECT_EQ(half.d[2] | half.d[3], 0u);
        }
    }
}

TEST_F(CurveTest, RefusedKeysAndTweaks)
{
    Bytes32 zero{}, n = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                         0xff, 0xff, 0xff, 0xff, 0xfe, 0xba, 0xae, 0xdc, 0xe6, 0xaf, 0x48,
                         0xa0, 0x3b, 0xbf, 0xd2, 0x5e, 0x8c, 0xd0, 0x36, 0x41, 0x41};
    Bytes32 one{};
    one[31] = 1;
    zkp::pubkey pk;
    EXPECT_FALSE(zkp::ec_seckey_verify(zero.data()));
    EXPECT_FALSE(zkp::ec_seckey_verify(n.data()));
    EXPECT_FALSE(zkp::ec_pubkey_create(pk, n.data()));
    ASSERT_TRUE(zkp::ec_pubkey_create(pk, one.data()));
    EXPECT_FALSE(zkp::ec_pubkey_tweak_mul(pk, zero.data()));
    EXPECT_FALSE(zkp::ec_pubkey_tweak_mul(pk, n.data()));
    // key + (n - key) = 0 is refused and the key left as it was.
    Bytes32 k = one, t = n;
    t[31] = 0x40;
    EXPECT_FALSE(zkp::ec_privkey_tweak_add(k.data(), t.data()));
    EXPECT_EQ(k, one);
    // P + (-P) has no encoding.
    zkp::pubkey negpk = pk, sum;
    zkp::ec_pubkey_negate(negpk);
    const zkp::pubkey* both[2] = {&pk, &negpk};
    EXPECT_FALSE(zkp::ec_pubkey_combine(sum, both, 2));
    EXPECT_FALSE(zkp::ec_pubkey_combine(sum, both, 0));
    // 0x04 / 0x08 prefixes and x >= p are not compressed keys.
    std::array<uint8_t, 33> enc;
    zkp::ec_pubkey_serialize(enc.data(), pk);
    for (uint8_t prefix : {0x00, 0x04, 0x08, 0x09}) {
        auto bad = enc;
        bad[0] = prefix;
        EXPECT_FALSE(zkp::ec_pubkey_parse(sum, bad.data()));
    }
    auto big = enc;
    std::memset(big.data() + 1, 0xff, 32);
    EXPECT_FALSE(zkp::ec_pubkey_parse(sum, big.data()));
    // Inverse of a value >= n: refused and zeroed.
    Bytes32 inv = n;
    EXPECT_FALSE(zkp::ec_privkey_tweak_inv(inv.data()));
    EXPECT_EQ(inv, zero);
}

}  // namespace
