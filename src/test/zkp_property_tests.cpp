// Algebraic properties of the curve layer on fresh random inputs: sums of
// commitments, sign/verify under every verifier, prove/verify/rewind round
// trips, batch results against single results, and tables of corrupted
// proofs and signatures.
#include <zkp/bulletproof.h>
#include <zkp/ecmult.h>
#include <zkp/keys.h>
#include <zkp/pedersen.h>
#include <zkp/scalar.h>
#include <zkp/schnorr.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

namespace {

using Bytes32 = std::array<uint8_t, 32>;
using Proof = std::array<uint8_t, zkp::BULLETPROOF_LEN>;

// The generators are built on the first call and then shared by every proof and check in this
// file. The static owner keeps them alive, so the returned reference stays valid until the program
// ends.
const zkp::bulletproof_generators& Gens()
{
    static const auto gens = zkp::bulletproof_generators_create(256);
    return *gens;
}

// Shared helpers for the property tests. GoogleTest creates a new fixture for each test, so the
// fixed seed restarts the same random sequence every time: a failure can be reproduced alone and
// does not depend on which tests ran before. Adding or moving a draw inside a test changes the
// values that follow it.
class ZkpProperties : public ::testing::Test
{
protected:
    std::mt19937_64 rng{20261214};

    // Takes the low 8 bits of one generator draw per byte. With the top bit cleared the value is
    // below 2^255 and so below n, which spares the callers a retry loop.
    Bytes32 RandomScalar()
    {
        Bytes32 b;
        for (auto& x : b) x = uint8_t(rng());
        b[0] &= 0x7f;  // below n
        return b;
    }
    zkp::pedersen_commitment Commit(const Bytes32& blind, uint64_t v)
    {
        zkp::pedersen_commitment c;
        // EXPECT is used because ASSERT needs a function returning void. After a failure the
        // caller still goes on with c.
        EXPECT_TRUE(zkp::pedersen_commit(c, blind.data(), v));
        return c;
    }
    // The tests compare commitments through these 33 bytes and so do not rely on the layout of the
    // parsed struct.
    static std::array<uint8_t, 33> Ser(const zkp::pedersen_commitment& c)
    {
        std::array<uint8_t, 33> out;
        zkp::pedersen_commitment_serialize(out.data(), c);
        return out;
    }
    static bool Verify(const Proof& p, const zkp::pedersen_commitment& c, const uint8_t* extra, size_t len,
                       size_t plen = zkp::BULLETPROOF_LEN)
    {
        // The verifier takes arrays of pointers. The addresses of single locals serve as arrays of
        // length one, which is enough for a batch of one proof.
        const uint8_t* pp = p.data();
        const zkp::pedersen_commitment* cp = &c;
        return zkp::bulletproof_rangeproof_verify_multi(Gens(), &pp, 1, plen, &cp, &extra, &len);
    }
};

TEST_F(ZkpProperties, CommitmentsAreHomomorphic)
{
    for (int i = 0; i < 8; ++i) {
        const Bytes32 r = RandomScalar(), s = RandomScalar();
        // The shift keeps each value below 2^62, so a + b stays below 2^63. Without it the 64-bit
        // sum could wrap while the curve sum does not, and the equality would fail for correct
        // code.
        const uint64_t a = rng() >> 2, b = rng() >> 2;
        const auto ca = Commit(r, a), cb = Commit(s, b);

        // commit(a, r) + commit(b, s) = commit(a + b, r + s)
        Bytes32 rs;
        const uint8_t* blinds[2] = {r.data(), s.data()};
        // The last argument is the number of leading blinds that are added; the rest are
        // subtracted. Here both are added, while the difference below passes 1.
        ASSERT_TRUE(zkp::pedersen_blind_sum(rs.data(), blinds, 2, 2));
        const zkp::pedersen_commitment* pos[2] = {&ca, &cb};
        zkp::pedersen_commitment sum;
        ASSERT_TRUE(zkp::pedersen_commit_sum(sum, pos, 2, nullptr, 0));
        EXPECT_EQ(Ser(sum), Ser(Commit(rs, a + b)));

        // commit(a, r) - commit(b, s) = commit(a - b, r - s) for a >= b.
        const uint64_t hi = std::max(a, b), lo = std::min(a, b);
        // Values are unsigned, so the larger one must come first. With a = 5 and b = 9, chi is cb,
        // the blinds are ordered s, r and the expected value is 4. Commitments and blinds have to
        // be swapped together.
        const auto& chi = a >= b ? ca : cb;
        const auto& clo = a >= b ? cb : ca;
        const uint8_t* ordered[2] = {a >= b ? r.data() : s.data(), a >= b ? s.data() : r.data()};
        ASSERT_TRUE(zkp::pedersen_blind_sum(rs.data(), ordered, 2, 1));
        const zkp::pedersen_commitment* p1[1] = {&chi};
        const zkp::pedersen_commitment* n1[1] = {&clo};
        ASSERT_TRUE(zkp::pedersen_commit_sum(sum, p1, 1, n1, 1));
        EXPECT_EQ(Ser(sum), Ser(Commit(rs, hi - lo)));

        // Parse of the serialized form is the identity; as a key only the
        // prefix rule changes.
        const auto bytes = Ser(ca);
        zkp::pedersen_commitment parsed;
        ASSERT_TRUE(zkp::pedersen_commitment_parse(parsed, bytes.data()));
        EXPECT_EQ(Ser(parsed), bytes);
        zkp::pubkey pk;
        zkp::pedersen_commitment_to_pubkey(pk, parsed);
        uint8_t k33[33];
        zkp::ec_pubkey_serialize(k33, pk);
        // The 32 bytes after the prefix are the x coordinate and must be unchanged. The key prefix
        // is not predicted from the commitment prefix, so either valid value passes.
        EXPECT_EQ(0, std::memcmp(k33 + 1, bytes.data() + 1, 32));
        EXPECT_TRUE(k33[0] == 0x02 || k33[0] == 0x03);
        // The other prefix is the negated point.
        auto flipped = bytes;
        // XOR with 1 swaps 0x08 and 0x09, which keeps x and picks the other y.
        flipped[0] ^= 1;
        zkp::pedersen_commitment neg;
        ASSERT_TRUE(zkp::pedersen_commitment_parse(neg, flipped.data()));
        const zkp::pedersen_commitment* both[2] = {&parsed, &neg};
        // A point plus its negation is the point at infinity, which cannot be stored as a
        // commitment, so the sum reports failure.
        EXPECT_FALSE(zkp::pedersen_commit_sum(sum, both, 2, nullptr, 0));
        // Only negatives: the negated sum.
        const zkp::pedersen_commitment* only[1] = {&parsed};
        // A null array is accepted together with a count of 0. The result must equal the flipped
        // encoding, which checks the negation a second way.
        ASSERT_TRUE(zkp::pedersen_commit_sum(sum, nullptr, 0, only, 1));
        EXPECT_EQ(Ser(sum), flipped);
    }
    zkp::pedersen_commitment none;
    // An empty sum fails at this layer, whereas the Pedersen wrapper turns the same case into a
    // zero commitment.
    EXPECT_FALSE(zkp::pedersen_commit_sum(none, nullptr, 0, nullptr, 0));
}

TEST_F(ZkpProperties, ConstantTimeMultiplicationAgreesWithVerifierPath)
{
    // The constant-time multi-scalar product against the variable-time one,
    // with zero, one, even and n - 1 scalars among random ones.
    std::vector<zkp::Ge> pts;
    std::vector<zkp::Gej> jpts;
    std::vector<zkp::Scalar> sc;
    for (int i = 0; i < 9; ++i) {
        // k makes the random point k*G and m is the scalar it gets multiplied by. The first four
        // rounds overwrite m with 0, 1, 2 and n - 1, and later rounds keep the random value.
        zkp::Scalar k, m;
        const Bytes32 kb = RandomScalar(), mb = RandomScalar();
        ASSERT_TRUE(zkp::ScalarSetB32Checked(k, kb.data()));
        ASSERT_TRUE(zkp::ScalarSetB32Checked(m, mb.data()));
        if (i == 0) zkp::ScalarClear(m);
        if (i == 1) zkp::ScalarSetU64(m, 1);
        if (i == 2) zkp::ScalarSetU64(m, 2);
        if (i == 3) {
            zkp::ScalarSetU64(m, 1);
            // Negating 1 modulo n gives n - 1, the largest valid scalar.
            zkp::ScalarNegate(m, m);
        }
        zkp::Gej p;
        zkp::EcmultGen(p, k);
        zkp::Ge pa;
        zkp::GeSetGej(pa, p);
        pts.push_back(pa);
        jpts.push_back(p);
        sc.push_back(m);
    }
    zkp::Gej ct, var;
    // Each algorithm gets tables of its own window width, built from the same points. The pointer
    // lists refer into these vectors, so the vectors must stay alive and unchanged while the lists
    // are in use.
    auto ct_tables = zkp::BuildOddTablesVar(jpts.data(), jpts.size(), zkp::CONST_TABLE_WIDTH);
    std::vector<const zkp::OddTable*> ctp;
    for (auto& t : ct_tables) ctp.push_back(&t);
    zkp::EcmultConstMulti(ct, ctp.data(), sc.data(), sc.size());
    auto tables = zkp::BuildOddTablesVar(jpts.data(), jpts.size(), 5);
    std::vector<const zkp::OddTable*> tp;
    for (auto& t : tables) tp.push_back(&t);
    zkp::EcmultMultiVar(var, tp.data(), sc.data(), sc.size());
    zkp::Ge a, b;
    // One point has many Jacobian forms, and the two algorithms may end on different ones. Only
    // the affine coordinates can be compared.
    zkp::GeSetGejVar(a, ct);
    zkp::GeSetGejVar(b, var);
    EXPECT_TRUE(zkp::FeEqual(a.x, b.x) && zkp::FeEqual(a.y, b.y));
    // All-zero scalars give infinity; k*P + (n-k)*P too.
    std::vector<zkp::Scalar> zeros(2);
    zkp::ScalarClear(zeros[0]);
    zkp::ScalarClear(zeros[1]);
    // The count of 2 limits the product to the first two tables, although ctp holds nine.
    zkp::EcmultConstMulti(ct, ctp.data(), zeros.data(), 2);
    EXPECT_TRUE(ct.infinity);
    // k*P + (n-k)*P meets equal and opposite operands: still correct.
    zkp::Scalar k[2];
    const Bytes32 kb = RandomScalar();
    ASSERT_TRUE(zkp::ScalarSetB32Checked(k[0], kb.data()));
    zkp::ScalarNegate(k[1], k[0]);
    // The same table is passed twice with k and n - k, so the partial sums can meet P and -P. An
    // addition formula without handling for such operands would not end at infinity.
    const zkp::OddTable* same[2] = {ctp[4], ctp[4]};
    zkp::EcmultConstMulti(ct, same, k, 2);
    EXPECT_TRUE(ct.infinity);
}

TEST_F(ZkpProperties, SignaturesVerifyEverywhereAndBatchIsAndOfSingles)
{
    constexpr int N = 6;
    std::vector<std::array<uint8_t, 64>> sigs(N);
    std::vector<Bytes32> msgs(N);
    std::vector<zkp::pubkey> pks(N);
    for (int i = 0; i < N; ++i) {
        const Bytes32 key = RandomScalar();
        msgs[i] = RandomScalar();
        ASSERT_TRUE(zkp::schnorrsig_sign(sigs[i].data(), nullptr, msgs[i].data(), key.data()));
        ASSERT_TRUE(zkp::ec_pubkey_create(pks[i], key.data()));
        EXPECT_TRUE(zkp::schnorrsig_verify(sigs[i].data(), msgs[i].data(), pks[i]));
        // A second verifier must accept the same signature bytes, so the two entry points agree on
        // the format.
        EXPECT_TRUE(zkp::aggsig_verify_single(sigs[i].data(), msgs[i].data(), pks[i]));
    }
    // Collects pointers into s, msgs and pks for one call. They are used only while those vectors
    // exist, and the order of the three lists must match index by index.
    auto batch = [&](const std::vector<std::array<uint8_t, 64>>& s) {
        std::vector<const uint8_t*> sp, mp;
        std::vector<const zkp::pubkey*> kp;
        for (int i = 0; i < N; ++i) {
            sp.push_back(s[i].data());
            mp.push_back(msgs[i].data());
            kp.push_back(&pks[i]);
        }
        return zkp::schnorrsig_verify_batch(sp.data(), mp.data(), kp.data(), N);
    };
    EXPECT_TRUE(batch(sigs));
    // One bad signature anywhere sinks the batch, whatever byte is hit.
    for (int i = 0; i < N; ++i) {
        auto bad = sigs;
        // Spreads the damage over the signature: i = 1 flips bit 1 of byte 11, i = 5 flips bit 5
        // of byte 55. Rounds 0 to 2 hit r and rounds 3 to 5 hit s, each starting from a new copy
        // of the valid signatures.
        bad[i][(i * 11) % 64] ^= uint8_t(1 << (i % 8));
        EXPECT_FALSE(zkp::schnorrsig_verify(bad[i].data(), msgs[i].data(), pks[i]));
        EXPECT_FALSE(batch(bad)) << i;
    }
}

TEST_F(ZkpProperties, MalformedSignaturesAreRejectedNotCrashed)
{
    const Bytes32 key = RandomScalar(), msg = RandomScalar();
    std::array<uint8_t, 64> sig;
    ASSERT_TRUE(zkp::schnorrsig_sign(sig.data(), nullptr, msg.data(), key.data()));
    zkp::pubkey pk;
    ASSERT_TRUE(zkp::ec_pubkey_create(pk, key.data()));
    // P and N are the first values outside the permitted ranges, since r must be below p and s
    // below n. They are static, so the lambdas below can use them without a capture.
    static const uint8_t P[32] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                  0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                  0xff, 0xff, 0xff, 0xff, 0xff, 0xfe, 0xff, 0xff, 0xfc, 0x2f};
    static const uint8_t N[32] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                  0xff, 0xff, 0xff, 0xff, 0xfe, 0xba, 0xae, 0xdc, 0xe6, 0xaf, 0x48,
                                  0xa0, 0x3b, 0xbf, 0xd2, 0x5e, 0x8c, 0xd0, 0x36, 0x41, 0x41};
    struct Case {
        const char* name;
        std::array<uint8_t, 64> sig;
    };
    std::vector<Case> cases;
    // Every case starts from the valid signature and changes only what its lambda touches, so a
    // rejection can be traced to that change.
    auto with = [&](const char* name, auto mutate) {
        Case c{name, sig};
        mutate(c.sig);
        cases.push_back(c);
    };
    with("r = 0", [](auto& s) { std::memset(s.data(), 0, 32); });
    with("r = p", [](auto& s) { std::memcpy(s.data(), P, 32); });
    with("r all ones", [](auto& s) { std::memset(s.data(), 0xff, 32); });
    with("s = n", [](auto& s) { std::memcpy(s.data() + 32, N, 32); });
    // Zero is within the range of s, so this case has to fail in the verification equation and not
    // in a range check.
    with("s = 0", [](auto& s) { std::memset(s.data() + 32, 0, 32); });
    with("all zero", [](auto& s) { s.fill(0); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(zkp::schnorrsig_verify(c.sig.data(), msg.data(), pk));
        EXPECT_FALSE(zkp::aggsig_verify_single(c.sig.data(), msg.data(), pk));
        const uint8_t* sp = c.sig.data();
        const uint8_t* mp = msg.data();
        const zkp::pubkey* kp = &pk;
        // The batch verifier works by a different path, so a batch of one checks that it refuses
        // the same inputs as the single verifiers.
        EXPECT_FALSE(zkp::schnorrsig_verify_batch(&sp, &mp, &kp, 1));
    }
    // The negated key does not verify.
    zkp::pubkey negpk = pk;
    // Negation keeps x and changes only y. The rejection shows that verification depends on the
    // whole key and not just on its x coordinate.
    zkp::ec_pubkey_negate(negpk);
    EXPECT_FALSE(zkp::schnorrsig_verify(sig.data(), msg.data(), negpk));
}

TEST_F(ZkpProperties, RangeProofRoundTripsAndRewinds)
{
    struct Case {
        uint64_t value;
        bool same_nonce;
        bool message;
        int extra_len;  // -1 = absent
    };
    // The rows combine the two ends of the 64-bit range with equal and separate nonces, with and
    // without a message, and with long, short, empty and absent extra data.
    const Case cases[] = {
        {0, true, true, 59}, {1, false, true, 0}, {~uint64_t(0), true, false, -1}, {123456789, false, false, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const Bytes32 blind = RandomScalar(), nonce = RandomScalar();
        const Bytes32 private_nonce = c.same_nonce ? nonce : RandomScalar();
        uint8_t message[20];
        for (auto& m : message) m = uint8_t(rng());
        std::vector<uint8_t> extra(c.extra_len > 0 ? c.extra_len : 0, 0x5a);
        const uint8_t empty = 0;
        // Absent and empty extra data both have size 0 and differ only in the pointer. An empty
        // vector may return null from data(), so the address of a dummy byte stands for "present
        // but empty".
        const uint8_t* ep = c.extra_len < 0 ? nullptr : (extra.empty() ? &empty : extra.data());
        Proof proof;
        size_t plen = proof.size();
        ASSERT_TRUE(zkp::bulletproof_rangeproof_prove(Gens(), proof.data(), &plen, c.value, blind.data(),
                                                      nonce.data(), private_nonce.data(), ep, extra.size(),
                                                      c.message ? message : nullptr));
        const auto commit = Commit(blind, c.value);
        EXPECT_TRUE(Verify(proof, commit, ep, extra.size()));

        uint64_t value = 0;
        uint8_t got_blind[32], got_msg[20];
        ASSERT_TRUE(zkp::bulletproof_rangeproof_rewind(&value, got_blind, proof.data(), plen, commit, nonce.data(),
                                                       ep, extra.size(), got_msg));
        EXPECT_EQ(value, c.value);
        if (c.message) {
            EXPECT_EQ(0, std::memcmp(got_msg, message, 20));
        } else {
            // Without a message the rewind still fills the buffer, and it must give 20 zero bytes.
            EXPECT_EQ(std::vector<uint8_t>(got_msg, got_msg + 20), std::vector<uint8_t>(20, 0));
        }
        // The blind comes back only when both nonces were the same.
        EXPECT_EQ(std::memcmp(got_blind, blind.data(), 32) == 0, c.same_nonce);

        // The proof is bound to its commitment and to the presence of extra data.
        Bytes32 other = blind;
        // Changes the blind by one. The top byte is untouched, so it stays below n and the
        // commitment can still be formed.
        other[31] ^= 1;
        EXPECT_FALSE(Verify(proof, Commit(other, c.value), ep, extra.size()));
        // Present data becomes absent and absent becomes present but empty. In the row with length
        // 0 nothing but the pointer changes, which shows that presence alone is part of what is
        // proved.
        const uint8_t* swapped = ep ? nullptr : &empty;
        EXPECT_FALSE(Verify(proof, commit, swapped, 0));
        // Too short a proof is refused outright.
        EXPECT_FALSE(Verify(proof, commit, ep, extra.size(), zkp::BULLETPROOF_LEN - 1));
    }
}

TEST_F(ZkpProperties, ZeroMessageIsNoMessageAndEmptyExtraIsNotAbsent)
{
    const Bytes32 blind = RandomScalar(), nonce = RandomScalar();
    const uint8_t zeros[20] = {0};
    const uint8_t empty = 0;
    Proof with_zeros, without, present_empty;
    size_t plen = zkp::BULLETPROOF_LEN;
    ASSERT_TRUE(zkp::bulletproof_rangeproof_prove(Gens(), with_zeros.data(), &plen, 42, blind.data(), nonce.data(),
                                                  nonce.data(), nullptr, 0, zeros));
    ASSERT_TRUE(zkp::bulletproof_rangeproof_prove(Gens(), without.data(), &plen, 42, blind.data(), nonce.data(),
                                                  nonce.data(), nullptr, 0, nullptr));
    // Comparing whole proofs works because the prover is deterministic for given nonces. An
    // all-zero message leaves the proof as it was, so a rewind cannot tell it from no message.
    EXPECT_EQ(with_zeros, without);
    // At this layer a present buffer of length 0 is bound into the transcript;
    // the library wrappers pass empty extra data as absent.
    ASSERT_TRUE(zkp::bulletproof_rangeproof_prove(Gens(), present_empty.data(), &plen, 42, blind.data(),
                                                  nonce.data(), nonce.data(), &empty, 0, nullptr));
    EXPECT_NE(present_empty, without);
}

TEST_F(ZkpProperties, CorruptedProofsAreRejectedExceptUnusedBits)
{
    const Bytes32 blind = RandomScalar(), nonce = RandomScalar();
    const uint64_t value = 5000000;
    Proof proof;
    size_t plen = proof.size();
    ASSERT_TRUE(zkp::bulletproof_rangeproof_prove(Gens(), proof.data(), &plen, value, blind.data(), nonce.data(),
                                                  nonce.data(), nullptr, 0, nullptr));
    const auto commit = Commit(blind, value);
    // The unmodified proof must pass first, otherwise the rejections below would prove nothing.
    ASSERT_TRUE(Verify(proof, commit, nullptr, 0));
    // One bit change per row: mask is XORed into the byte at offset, and accepted is the verdict
    // expected from the verifier.
    struct Flip {
        size_t offset;
        uint8_t mask;
        bool accepted;
    };
    // The offsets follow the proof layout: two 32-byte scalars, one byte of point bits, then four
    // 32-byte x coordinates from 65 on. The bits for the L and R points fill byte 353 and the low
    // two bits of byte 354. The accepted rows record that the verifier ignores the spare bits, so
    // a stricter check there would make these rows fail.
    const Flip flips[] = {
        {0, 0x01, false},   {31, 0x80, false},  // -tau_x
        {32, 0x01, false},  {63, 0x01, false},  // -mu
        {64, 0x01, false},  {64, 0x02, false},  {64, 0x04, false}, {64, 0x08, false},  // point bits
        {64, 0x10, true},   {64, 0x80, true},   // unused
        {65, 0x01, false},  {97, 0x01, false},  {129, 0x01, false}, {161, 0x01, false},  // A, S, T1, T2
        {193, 0x01, false}, {225, 0x01, false}, {257, 0x01, false}, {289, 0x01, false}, {321, 0x01, false},
        {353, 0x01, false}, {353, 0x80, false}, {354, 0x02, false},  // L/R bits in use
        {354, 0x04, true},  {354, 0x80, true},  // unused
        {355, 0x01, false}, {500, 0x10, false}, {674, 0x01, false},
    };
    for (const Flip& f : flips) {
        Proof bad = proof;
        bad[f.offset] ^= f.mask;
        EXPECT_EQ(Verify(bad, commit, nullptr, 0), f.accepted) << f.offset << " ^ " << int(f.mask);
    }
    // A batch is the AND of its members.
    Proof bad = proof;
    // Offset 300 lies inside the 32-byte block that starts at 289, so the damage hits a value in
    // use.
    bad[300] ^= 0x10;
    const uint8_t* pp[3] = {proof.data(), bad.data(), proof.data()};
    const zkp::pedersen_commitment* cp[3] = {&commit, &commit, &commit};
    const uint8_t* ep[3] = {nullptr, nullptr, nullptr};
    const size_t el[3] = {0, 0, 0};
    // With a count of 1 only the first entry is read and the damaged one is not reached. All
    // members of a batch share the single length plen.
    EXPECT_TRUE(zkp::bulletproof_rangeproof_verify_multi(Gens(), pp, 1, plen, cp, ep, el));
    EXPECT_FALSE(zkp::bulletproof_rangeproof_verify_multi(Gens(), pp, 3, plen, cp, ep, el));
    // Restoring the middle member turns the result back to true, so the damaged proof alone caused
    // the failure. The same proof three times is a valid batch, and so is a batch of none.
    pp[1] = proof.data();
    EXPECT_TRUE(zkp::bulletproof_rangeproof_verify_multi(Gens(), pp, 3, plen, cp, ep, el));
    EXPECT_TRUE(zkp::bulletproof_rangeproof_verify_multi(Gens(), pp, 0, plen, cp, ep, el));
}

}  // namespace
