// The extension-block library's curve wrappers (Pedersen, PublicKeys,
// SecretKeys, Schnorr, Bulletproofs, ConversionUtil): results, zero handling,
// the exact failure texts, the verification caches and the treatment of
// empty extra data.
#include <mw/crypto/Bulletproofs.h>
#include <mw/crypto/Context.h>
#include <mw/crypto/Keys.h>
#include <mw/crypto/Pedersen.h>
#include <mw/crypto/Schnorr.h>
#include <mw/exceptions/CryptoException.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// n, the curve order.
const char* const N_HEX = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";

// Builds a repeatable 32-byte key whose bytes count upward from seed * 13, wrapping at 256. Key(5)
// starts 65, 66, 67 and ends with 96. Clearing the top bit of byte 0 keeps the big-endian value
// below n, whose first byte is 0xff, so the result is a valid scalar for each seed used here.
SecretKey Key(uint8_t seed)
{
    std::array<uint8_t, 32> b{};
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(seed * 13 + i);
    b[0] &= 0x7f;
    return SecretKey(b);
}

BlindingFactor Blind(uint8_t seed) { return BlindingFactor(Key(seed)); }

// Bytes step by 3 from the seed, so different seeds give different messages and a rerun signs the
// same ones.
mw::Hash Msg(uint8_t seed)
{
    mw::Hash h;
    for (size_t i = 0; i < 32; ++i) h.data()[i] = uint8_t(seed + 3 * i);
    return h;
}

// Runs f and returns the what() of the CryptoException it raises ("" when
// none is raised).
std::string CryptoError(const std::function<void()>& f)
{
    // Only CryptoException is caught. Another exception type leaves the helper and fails the test,
    // while a missing throw shows up as "" against the expected text.
    try {
        f();
    } catch (const CryptoException& e) {
        return e.what();
    }
    return "";
}

TEST(MwCryptoWrappers, PedersenSumsAndZeroHandling)
{
    const BlindingFactor p = Blind(1), q = Blind(2), s = Blind(3);
    const Commitment a = Pedersen::Commit(500, p), b = Pedersen::Commit(300, q), c = Pedersen::Commit(200, s);
    // The second list is subtracted: 500 + 300 - 200 = 600, and the blinds combine as p + q - s.
    // The equality holds only if both helpers treat signs the same way.
    EXPECT_EQ(Pedersen::AddCommitments({a, b}, {c}),
              Pedersen::Commit(600, Pedersen::AddBlindingFactors({p, q}, {s})));
    // Zero values are "nothing" on either side.
    EXPECT_EQ(Pedersen::AddCommitments({a, Commitment()}, {Commitment()}), Pedersen::AddCommitments({a}, {}));
    EXPECT_TRUE(Pedersen::AddCommitments({}, {}).IsZero());
    EXPECT_TRUE(Pedersen::AddCommitments({Commitment()}, {}).IsZero());
    EXPECT_TRUE(Pedersen::AddBlindingFactors({}, {}).IsZero());
    // Blinds that cancel give the zero scalar, which is an ordinary result here. Commitments that
    // cancel are different: the sum is the point at infinity, which has no serialized form, so the
    // next check expects an exception.
    EXPECT_TRUE(Pedersen::AddBlindingFactors({p}, {p}).IsZero());
    // Failures and their texts.
    EXPECT_EQ(CryptoError([&] { Pedersen::AddCommitments({a}, {a}); }),
              "PedersenCommitSum: secp256k1_pedersen_commit_sum error");
    EXPECT_EQ(CryptoError([] { Pedersen::CommitTransparent(0); }), "Commit: Failed to create commitment.");
    // n is the smallest value outside the scalar range. The BlindingFactor is built without
    // complaint, so the range check shows up only when the value is used in a commitment or a sum.
    const BlindingFactor n = BlindingFactor::FromHex(N_HEX);
    EXPECT_EQ(CryptoError([&] { Pedersen::Commit(1, n); }), "Commit: Failed to create commitment.");
    EXPECT_EQ(CryptoError([&] { Pedersen::AddBlindingFactors({p, n}, {}); }),
              "PedersenBlindSum: secp256k1_pedersen_blind_sum error");
    Commitment bad = a;
    // Serialized commitments start with 0x08 or 0x09. 0x02 is a public key prefix, so parsing
    // stops at the first byte and the message quotes the whole input in hex.
    bad.data()[0] = 0x02;
    EXPECT_EQ(CryptoError([&] { Pedersen::AddCommitments({a}, {bad}); }),
              "ToSecp256k1: Failed to parse commitment: " + bad.ToHex());
    // The switch commitment is the commitment to the switch blind.
    const BlindingFactor sw = Pedersen::BlindSwitch(p, 77);
    EXPECT_NE(sw, p);
    EXPECT_NE(Pedersen::Commit(77, sw), Pedersen::Commit(77, p));
    // A zero blinding factor is refused as input, so the error comes from the switch step and not
    // from a later commitment.
    EXPECT_EQ(CryptoError([] { Pedersen::BlindSwitch(BlindingFactor(), 5); }),
              "BlindSwitch: secp256k1_blind_switch failed");
}

TEST(MwCryptoWrappers, KeyArithmetic)
{
    std::array<uint8_t, 32> one{};
    one[31] = 1;
    // The secret key 1 must give the curve's generator itself. This anchors the other checks in
    // the test, which compare results of the wrappers with one another.
    EXPECT_EQ(PublicKeys::Calculate(BigInt<32>(one.data())).ToHex(),
              "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");
    const SecretKey a = Key(5), b = Key(6);
    const PublicKey A = PublicKeys::Calculate(a.GetBigInt());
    // Divide then multiply gives the key back; add then subtract likewise.
    EXPECT_EQ(PublicKeys::MultiplyKey(PublicKeys::DivideKey(A, b), b), A);
    const PublicKey B = PublicKeys::Calculate(b.GetBigInt());
    // (A + B) - B: the inner call adds both points and the outer one subtracts its second list.
    EXPECT_EQ(PublicKeys::Add({PublicKeys::Add({A, B}, {})}, {B}), A);
    // SecretKeys agrees with the point arithmetic.
    EXPECT_EQ(PublicKeys::Calculate(SecretKeys::From(a).Add(b).Total().GetBigInt()), PublicKeys::Add({A, B}, {}));
    EXPECT_EQ(PublicKeys::Calculate(SecretKeys::From(a).Mul(b).Total().GetBigInt()), PublicKeys::MultiplyKey(A, b));

    EXPECT_EQ(CryptoError([&] { PublicKeys::Add({A}, {A}); }), "Add: Failed to combine public keys.");
    EXPECT_EQ(CryptoError([&] { PublicKeys::Calculate(BigInt<32>()); }), "Calculate: Failed to verify secret key");
    // A zero divisor passes the inversion and is refused by the multiplication after it, whereas n
    // already fails at the inversion. The two texts pin which step reports the error.
    EXPECT_EQ(CryptoError([&] { PublicKeys::DivideKey(A, SecretKey()); }),
              "DivideKey: secp256k1_ec_pubkey_tweak_mul failed");
    const SecretKey n(BigInt<32>::FromHex(N_HEX));
    EXPECT_EQ(CryptoError([&] { PublicKeys::DivideKey(A, n); }), "DivideKey: secp256k1_ec_privkey_tweak_inv failed");
    EXPECT_EQ(CryptoError([&] { SecretKeys::From(n); }), "From: secp256k1_ec_seckey_verify failed");
    SecretKey neg_a = a;
    {
        // n - a
        const BigInt<32> nb = BigInt<32>::FromHex(N_HEX);
        int borrow = 0;
        // Schoolbook subtraction on big-endian bytes, from the last byte to the first. At i = 31,
        // n has 65 and a has 96, so d = -31, the stored byte is 225 and 1 is borrowed from the
        // next byte. Since a is below n, no borrow is left over after byte 0.
        for (int i = 31; i >= 0; --i) {
            const int d = int(nb[i]) - int(a[i]) - borrow;
            neg_a[i] = uint8_t(d & 0xff);
            borrow = d < 0;
        }
    }
    // a + (n - a) is 0 modulo n, which is no valid secret key. SecretKeys therefore throws where
    // Pedersen::AddBlindingFactors returns zero.
    EXPECT_EQ(CryptoError([&] { SecretKeys::From(a).Add(neg_a); }), "Add: secp256k1_ec_privkey_tweak_add failed");
    PublicKey garbage = A;
    // A 33-byte key must start with 0x02 or 0x03, so this one fails to parse before any
    // multiplication.
    garbage.data()[0] = 0x05;
    EXPECT_EQ(CryptoError([&] { PublicKeys::MultiplyKey(garbage, a); }),
              "ToSecp256k1: Failed to parse pubkey: " + garbage.ToHex());
}

TEST(MwCryptoWrappers, SchnorrSignVerifyAndBatch)
{
    const SecretKey k = Key(9);
    const SignedMessage m1 = Schnorr::SignMessage(k, Msg(1));
    const SignedMessage m2 = Schnorr::SignMessage(Key(10), Msg(2));
    // Equal bytes from two separate calls show that the nonce depends only on the inputs. Sign
    // takes a raw pointer, SignMessage the key object.
    EXPECT_EQ(Schnorr::Sign(k.data(), Msg(1)), m1.GetSignature());  // deterministic
    EXPECT_TRUE(Schnorr::Verify(m1.GetSignature(), m1.GetPublicKey(), Msg(1)));
    EXPECT_FALSE(Schnorr::Verify(m1.GetSignature(), m1.GetPublicKey(), Msg(3)));
    EXPECT_FALSE(Schnorr::Verify(m1.GetSignature(), m2.GetPublicKey(), Msg(1)));
    EXPECT_TRUE(Schnorr::BatchVerify({}));
    // m1 appears twice: a repeated member is accepted, and so is an empty batch above.
    EXPECT_TRUE(Schnorr::BatchVerify({m1, m2, m1}));
    // One bad signature fails the batch, cached members or not.
    Signature bad_sig = m2.GetSignature();
    // Byte 40 lies in the second half of the signature, which holds s. r stays intact, so the
    // failure must come from the verification equation.
    bad_sig.data()[40] ^= 1;
    const SignedMessage bad(Msg(2), m2.GetPublicKey(), bad_sig);
    EXPECT_FALSE(Schnorr::BatchVerify({m1, bad}));
    EXPECT_FALSE(Schnorr::Verify(bad_sig, m2.GetPublicKey(), Msg(2)));
    // A zero r used to crash the reference verifier: here it is just invalid.
    Signature zero_r = m2.GetSignature();
    std::fill(zero_r.data(), zero_r.data() + 32, 0);
    EXPECT_FALSE(Schnorr::Verify(zero_r, m2.GetPublicKey(), Msg(2)));

    EXPECT_EQ(CryptoError([] { Schnorr::Sign(SecretKey().data(), Msg(1)); }), "Sign: Failed to sign message.");
    PublicKey garbage = m1.GetPublicKey();
    garbage.data()[0] = 0x07;
    // A key that cannot be parsed raises an exception, unlike a wrong signature, which returns
    // false. Callers of BatchVerify have to handle both outcomes.
    EXPECT_EQ(CryptoError([&] { Schnorr::BatchVerify({SignedMessage(Msg(1), garbage, m1.GetSignature())}); }),
              "ToSecp256k1: Failed to parse pubkey: " + garbage.ToHex());
}

TEST(MwCryptoWrappers, RangeProofsGenerateRewindVerify)
{
    // key blinds the commitment, priv is the private nonce and rewind the nonce needed to recover
    // the contents. Generate takes them in the order key, priv, rewind.
    const SecretKey key = Key(20), rewind = Key(21), priv = Key(22);
    BigInt<20> msg_bytes;
    for (size_t i = 0; i < 20; ++i) msg_bytes.data()[i] = uint8_t(i + 1);
    const ProofMessage message(msg_bytes);
    const std::vector<uint8_t> extra(59, 0x42);
    const Commitment commit = Pedersen::Commit(123456, BlindingFactor(key));

    const RangeProof::CPtr proof = Bulletproofs::Generate(123456, key, priv, rewind, message, extra);
    ASSERT_EQ(proof->vec().size(), Bulletproofs::PROOF_LEN);
    EXPECT_TRUE(Bulletproofs::BatchVerify({ProofData{commit, proof, extra}}));
    // Cached now; the same commitment with other extra data is checked again.
    EXPECT_TRUE(Bulletproofs::BatchVerify({ProofData{commit, proof, extra}}));
    // Commitment and proof match the cached entry, and only the extra data differs. A cache that
    // ignored extra data would wrongly return true here.
    EXPECT_FALSE(Bulletproofs::BatchVerify({ProofData{commit, proof, std::vector<uint8_t>(59, 0x43)}}));

    const auto rewound = Bulletproofs::Rewind(commit, *proof, extra, rewind);
    ASSERT_TRUE(rewound);
    EXPECT_EQ(rewound->GetAmount(), 123456u);
    EXPECT_EQ(rewound->GetProofMessage(), message);
    // Rewinding with the wrong nonce yields an empty result and does not throw.
    EXPECT_FALSE(Bulletproofs::Rewind(commit, *proof, extra, priv));

    // With equal nonces the blinding factor comes back as well.
    const RangeProof::CPtr same = Bulletproofs::Generate(0, key, rewind, rewind, message, extra);
    const auto rewound_same = Bulletproofs::Rewind(Pedersen::Commit(0, BlindingFactor(key)), *same, extra, rewind);
    ASSERT_TRUE(rewound_same);
    EXPECT_EQ(*rewound_same->GetBlindingFactor(), key);

    // Empty extra data means the same thing when proving, rewinding and
    // verifying.
    const Commitment max_commit = Pedersen::Commit(~uint64_t(0), BlindingFactor(key));
    const RangeProof::CPtr no_extra = Bulletproofs::Generate(~uint64_t(0), key, priv, rewind, message, {});
    // The largest 64-bit amount is proved here. The batch mixes this new proof with one that was
    // verified before, and their extra data differ in length.
    EXPECT_TRUE(Bulletproofs::BatchVerify({ProofData{max_commit, no_extra, {}}, ProofData{commit, proof, extra}}));
    const auto rewound_empty = Bulletproofs::Rewind(max_commit, *no_extra, {}, rewind);
    ASSERT_TRUE(rewound_empty);
    EXPECT_EQ(rewound_empty->GetAmount(), ~uint64_t(0));

    // The zero key is refused as a blinding factor by the prover itself, so no proof is returned.
    EXPECT_EQ(CryptoError([&] { Bulletproofs::Generate(5, SecretKey(), priv, rewind, message, extra); }),
              "Generate: secp256k1_bulletproof_rangeproof_prove failed with error: 0");
    EXPECT_TRUE(Bulletproofs::BatchVerify({}));
}

}  // namespace
