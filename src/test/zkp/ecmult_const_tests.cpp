// The constant-time multiplications k*G (signed-digit comb whose additions
// are incomplete but for the last) and k*P (endomorphism split, signed
// windows) against the system libsecp256k1 and against the variable-time
// multi-exponentiation, over the scalars that reach the edges of the digit
// recoding: zero, even and odd, the top and the middle of the range, and
// digit patterns at +-31.
#include <test/zkp_test_util.h>
#include <zkp/ecmult.h>
#include <zkp/group.h>
#include <zkp/scalar.h>

#include <gtest/gtest.h>
#include <secp256k1.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace zkp;

using zkp_test::Describe;

struct CtxDeleter {
    void operator()(secp256k1_context* c) const { secp256k1_context_destroy(c); }
};

std::string LibPubkey(const Scalar& k)
{
    static const std::unique_ptr<secp256k1_context, CtxDeleter> ctx(secp256k1_context_create(SECP256K1_CONTEXT_NONE));
    uint8_t b[32], out[33];
    ScalarGetB32(b, k);
    secp256k1_pubkey pk;
    if (!secp256k1_ec_pubkey_create(ctx.get(), &pk, b)) return "infinity";
    size_t len = sizeof(out);
    secp256k1_ec_pubkey_serialize(ctx.get(), out, &len, &pk, SECP256K1_EC_COMPRESSED);
    std::string s;
    for (uint8_t c : out) s += "0123456789abcdef"[c >> 4], s += "0123456789abcdef"[c & 15];
    return s;
}

Scalar FromWords(uint64_t w3, uint64_t w2, uint64_t w1, uint64_t w0)
{
    Scalar s;
    uint8_t b[32];
    const uint64_t w[4] = {w3, w2, w1, w0};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 8; ++j) b[8 * i + j] = uint8_t(w[i] >> (56 - 8 * j));
    ScalarSetB32(s, b, nullptr);
    return s;
}

std::vector<Scalar> EdgeScalars()
{
    std::vector<Scalar> v;
    for (uint64_t k : {0, 1, 2, 3, 31, 32, 33, 63, 64}) v.push_back(FromWords(0, 0, 0, k));
    Scalar one, m;
    ScalarSetU64(one, 1);
    for (uint64_t k : {1, 2, 3, 32}) {  // n - k
        ScalarSetU64(m, k);
        ScalarNegate(m, m);
        v.push_back(m);
    }
    // (n - 1) / 2 and (n + 1) / 2, the halves' sign boundary.
    const Scalar half = FromWords(0x7FFFFFFFFFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL, 0x5D576E7357A4501DULL,
                                  0xDFE92F46681B20A0ULL);
    v.push_back(half);
    ScalarAdd(m, half, one);
    v.push_back(m);
    v.push_back(FromWords(1ULL << 63, 0, 0, 0));                   // 2^255
    v.push_back(FromWords(~0ULL >> 1, ~0ULL, ~0ULL, ~0ULL));       // 2^255 - 1
    v.push_back(FromWords(0, 0, 1, 0));                            // 2^128
    v.push_back(FromWords(0, 0, 0x8421084210842108ULL, 0x4210842108421084ULL));  // bit every 5th
    v.push_back(FromWords(0x7BDEF7BDEF7BDEF7ULL, 0xBDEF7BDEF7BDEF7BULL, 0xDEF7BDEF7BDEF7BDULL,
                          0xEF7BDEF7BDEF7BDEULL));  // four bits of every five
    std::mt19937_64 rng(2026);
    for (int i = 0; i < 24; ++i) v.push_back(FromWords(rng(), rng(), rng(), rng()));
    return v;
}

TEST(EcmultConstantTime, GeneratorMultipleMatchesTheLibraryAndTheVerifierPath)
{
    for (const Scalar& k : EdgeScalars()) {
        Gej got, want;
        EcmultGen(got, k);
        const OddTable* g = &GTable();
        EcmultMultiVar(want, &g, &k, 1);
        const std::string s = Describe(got);
        EXPECT_EQ(s, Describe(want));
        EXPECT_EQ(s, LibPubkey(k));
    }
}

TEST(EcmultConstantTime, PointMultipleMatchesTheVerifierPath)
{
    std::mt19937_64 rng(99);
    const std::vector<Scalar> scalars = EdgeScalars();
    // G itself, and a point whose discrete logarithm is random.
    Ge points[2] = {GeConstG(), GeConstG()};
    {
        Gej pj;
        EcmultGen(pj, FromWords(rng(), rng(), rng(), rng()));
        GeSetGejVar(points[1], pj);
    }
    for (const Ge& p : points) {
        const OddTables table = BuildOddTableVar(p, 5);
        for (const Scalar& k : scalars) {
            if (ScalarIsZero(k)) continue;  // EcmultConst needs no zero scalar: keys never are
            Gej got, want;
            EcmultConst(got, p, k);
            const OddTable* t = &table[0];
            EcmultMultiVar(want, &t, &k, 1);
            EXPECT_EQ(Describe(got), Describe(want));
        }
    }
}

TEST(EcmultConstantTime, PointMultipleReadsEveryTableEntry)
{
    // The table of odd multiples P, 3P, ..., 31P of each half is built by
    // co-Z additions and rescaled to one z. Scalars j and n - j (first half
    // j, second half 0) and j*lambda, -j*lambda (first half 0, second half
    // j) for j = 1..40 make small digits read each entry of both tables
    // with both signs, beside the skew correction of even halves.
    const Scalar lambda = FromWords(0x5363AD4CC05C30E0ULL, 0xA5261C028812645AULL, 0x122E22EA20816678ULL,
                                    0xDF02967C1B23BD72ULL);
    std::mt19937_64 rng(7);
    Ge points[2] = {GeConstG(), GeConstG()};
    {
        Gej pj;
        EcmultGen(pj, FromWords(rng(), rng(), rng(), rng()));
        GeSetGejVar(points[1], pj);
    }
    for (const Ge& p : points) {
        const OddTables table = BuildOddTableVar(p, 5);
        const OddTable* t = &table[0];
        for (uint64_t j = 1; j <= 40; ++j) {
            Scalar k[4];
            ScalarSetU64(k[0], j);
            ScalarNegate(k[1], k[0]);
            ScalarMul(k[2], k[0], lambda);
            ScalarNegate(k[3], k[2]);
            for (const Scalar& s : k) {
                Gej got, want;
                EcmultConst(got, p, s);
                EcmultMultiVar(want, &t, &s, 1);
                EXPECT_EQ(Describe(got), Describe(want)) << "j = " << j;
            }
        }
    }
}

}  // namespace
