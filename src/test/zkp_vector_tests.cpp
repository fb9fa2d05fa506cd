// The curve layer against the published vector set (zkp_vectors.json): one
// table-driven test per family, comparing every byte and every accept or
// refuse decision.
#include <zkp/bulletproof.h>
#include <zkp/generators.h>
#include <zkp/group.h>
#include <zkp/keys.h>
#include <zkp/pedersen.h>
#include <zkp/schnorr.h>

#include <test/zkp_test_util.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using zkp_test::Hex;
using zkp_test::Unhex;
using zkp_test::Vectors;

// The coordinates go through HexOfFe, which normalizes a copy first, so two representations of the
// same field element print the same hex and the shared constants stay untouched.
TEST(ZkpVectors, Constants)
{
    const UniValue& c = Vectors()["constants"];
    EXPECT_EQ(zkp_test::HexOfFe(zkp::GeConstG().x), c["G"]["x"].get_str());
    EXPECT_EQ(zkp_test::HexOfFe(zkp::GeConstG().y), c["G"]["y"].get_str());
    EXPECT_EQ(zkp_test::HexOfFe(zkp::GeConstH().x), c["H"]["x"].get_str());
    EXPECT_EQ(zkp_test::HexOfFe(zkp::GeConstH().y), c["H"]["y"].get_str());
    EXPECT_EQ(zkp_test::HexOfFe(zkp::GeneratorJ().x), c["J"]["x"].get_str());
    EXPECT_EQ(zkp_test::HexOfFe(zkp::GeneratorJ().y), c["J"]["y"].get_str());
    // For J the 33-byte encoding is checked as well, which ties the serializer to the coordinates
    // compared just above.
    uint8_t j33[33];
    zkp::PubkeySerialize(j33, zkp::GeneratorJ());
    EXPECT_EQ(Hex(j33, 33), c["J"]["compressed"].get_str());
}

// The constant-time commitment and the variable-time one for public inputs
// give the same bytes and refuse the same inputs.
TEST(ZkpVectors, PedersenCommit)
{
    using CommitFn = bool (*)(zkp::pedersen_commitment&, const uint8_t*, uint64_t);
    // Both functions have the same signature, so one loop runs the whole case list on each. The
    // name is carried along only to tell in a failure message which of the two disagreed.
    const std::pair<const char*, CommitFn> commits[] = {{"pedersen_commit", &zkp::pedersen_commit},
                                                        {"pedersen_commit_public", &zkp::pedersen_commit_public}};
    for (const auto& [name, commit] : commits) {
        for (const UniValue& v : Vectors()["pedersen_commit"].getValues()) {
            const auto blind = Unhex(v["blind"].get_str());
            zkp::pedersen_commitment c;
            // Values are stored as decimal strings and read with stoull, which covers the full
            // uint64_t range.
            const bool ok = commit(c, blind.data(), std::stoull(v["value"].get_str()));
            // ASSERT leaves the whole test at the first wrong decision, so past this line ok
            // agrees with the vector. A refused case has no commitment to compare, hence the
            // continue that follows.
            ASSERT_EQ(ok, v["ok"].get_bool()) << name << " " << v.write();
            if (!ok) continue;
            uint8_t out[33];
            zkp::pedersen_commitment_serialize(out, c);
            EXPECT_EQ(Hex(out, 33), v["commitment"].get_str()) << name << " " << v.write();
        }
        // Value 0 under the zero blind is the point at infinity.
        const uint8_t zero[32] = {};
        zkp::pedersen_commitment c;
        EXPECT_FALSE(commit(c, zero, 0)) << name;
    }
}

// The first list mixes accepted and refused encodings: an accepted one must survive a parse and
// serialize round trip and then convert to the stated public key. In the second list every
// commitment has to parse, and just the conversion is compared.
TEST(ZkpVectors, CommitmentParseAndToPubkey)
{
    for (const UniValue& v : Vectors()["commitment_parse"].getValues()) {
        const auto in = Unhex(v["input"].get_str());
        zkp::pedersen_commitment c;
        const bool ok = zkp::pedersen_commitment_parse(c, in.data());
        ASSERT_EQ(ok, v["ok"].get_bool()) << v.write();
        if (!ok) continue;
        uint8_t out[33];
        zkp::pedersen_commitment_serialize(out, c);
        EXPECT_EQ(Hex(out, 33), v["reserialized"].get_str());
        zkp::pubkey pk;
        zkp::pedersen_commitment_to_pubkey(pk, c);
        // The buffer is reused for the public key, which is possible because the reserialized
        // commitment has already been compared.
        zkp::ec_pubkey_serialize(out, pk);
        EXPECT_EQ(Hex(out, 33), v["to_pubkey"].get_str());
    }
    for (const UniValue& v : Vectors()["commitment_to_pubkey"].getValues()) {
        const auto in = Unhex(v["commitment"].get_str());
        zkp::pedersen_commitment c;
        ASSERT_TRUE(zkp::pedersen_commitment_parse(c, in.data())) << v.write();
        zkp::pubkey pk;
        zkp::pedersen_commitment_to_pubkey(pk, c);
        uint8_t out[33];
        zkp::ec_pubkey_serialize(out, pk);
        EXPECT_EQ(Hex(out, 33), v["pubkey"].get_str());
    }
}

// Each case parses two lists of commitments, sums them with the second list counted as negative,
// and compares the decision and then the bytes. A second loop recomputes the input commitments
// from their blinds and values.
TEST(ZkpVectors, CommitSum)
{
    for (const UniValue& v : Vectors()["pedersen_commit_sum"].getValues()) {
        std::vector<zkp::pedersen_commitment> pos, neg;
        for (const UniValue& h : v["positive"].getValues()) {
            pos.emplace_back();
            // The temporary vector from Unhex lives until the parse call has returned, so passing
            // its data() directly is fine. Keeping that pointer for later use would not be.
            ASSERT_TRUE(zkp::pedersen_commitment_parse(pos.back(), Unhex(h.get_str()).data()));
        }
        for (const UniValue& h : v["negative"].getValues()) {
            neg.emplace_back();
            ASSERT_TRUE(zkp::pedersen_commitment_parse(neg.back(), Unhex(h.get_str()).data()));
        }
        // Pointers are collected only once both vectors are complete: emplace_back may reallocate,
        // and pointers taken earlier would then dangle. The loops below bind by reference for the
        // same reason, since the address of a loop copy would be useless.
        std::vector<const zkp::pedersen_commitment*> pp, np;
        for (auto& c : pos) pp.push_back(&c);
        for (auto& c : neg) np.push_back(&c);
        zkp::pedersen_commitment sum;
        // A side with no commitments is passed as count 0, and its data() may then be null.
        const bool ok = zkp::pedersen_commit_sum(sum, pp.data(), pp.size(), np.data(), np.size());
        ASSERT_EQ(ok, v["ok"].get_bool()) << v.write();
        if (!ok) continue;
        uint8_t out[33];
        zkp::pedersen_commitment_serialize(out, sum);
        EXPECT_EQ(Hex(out, 33), v["sum"].get_str()) << v.write();
    }
    // The inputs those sums were made of.
    for (const UniValue& v : Vectors()["pedersen_commit_sum_inputs"].getValues()) {
        zkp::pedersen_commitment c;
        ASSERT_TRUE(zkp::pedersen_commit(c, Unhex(v["blind"].get_str()).data(), std::stoull(v["value"].get_str())));
        uint8_t out[33];
        zkp::pedersen_commitment_serialize(out, c);
        EXPECT_EQ(Hex(out, 33), v["commitment"].get_str());
    }
}

// The function takes one array in which the positive blinds come first, plus the number of
// positives. With two positive blinds and one negative, ptrs holds three entries and npos is 2.
TEST(ZkpVectors, BlindSum)
{
    for (const UniValue& v : Vectors()["pedersen_blind_sum"].getValues()) {
        std::vector<std::vector<uint8_t>> blinds;
        for (const UniValue& h : v["positive"].getValues()) blinds.push_back(Unhex(h.get_str()));
        // This has to be read between the two loops, while blinds holds just the positive entries.
        const size_t npos = blinds.size();
        for (const UniValue& h : v["negative"].getValues()) blinds.push_back(Unhex(h.get_str()));
        std::vector<const uint8_t*> ptrs;
        for (auto& b : blinds) ptrs.push_back(b.data());
        uint8_t out[32];
        // The fill pattern makes an untouched buffer recognizable: 32 bytes of 0xaa print as 64
        // letters a, which is what the refusal branch below expects.
        std::memset(out, 0xaa, 32);
        const bool ok = zkp::pedersen_blind_sum(out, ptrs.data(), ptrs.size(), npos);
        ASSERT_EQ(ok, v["ok"].get_bool()) << v.write();
        if (ok) {
            EXPECT_EQ(Hex(out, 32), v["sum"].get_str()) << v.write();
        } else {
            EXPECT_EQ(Hex(out, 32), std::string(64, 'a'));  // nothing written
        }
    }
}

TEST(ZkpVectors, BlindSwitch)
{
    for (const UniValue& v : Vectors()["blind_switch"].getValues()) {
        const auto blind = Unhex(v["blind"].get_str());
        const uint64_t value = std::stoull(v["value"].get_str());
        uint8_t out[32];
        const bool ok = zkp::blind_switch(out, blind.data(), value);
        ASSERT_EQ(ok, v["ok"].get_bool()) << v.write();
        if (!ok) continue;
        EXPECT_EQ(Hex(out, 32), v["switched_blind"].get_str()) << v.write();
        // The switch commitment is an ordinary commitment to the switched blind.
        zkp::pedersen_commitment c;
        // The same value goes into the switch and into the commitment. Using another one here
        // would give a different point even with the right blind.
        ASSERT_TRUE(zkp::pedersen_commit(c, out, value));
        uint8_t c33[33];
        zkp::pedersen_commitment_serialize(c33, c);
        EXPECT_EQ(Hex(c33, 33), v["switch_commitment"].get_str());
    }
}

// The inversion works in place on the key buffer. The buffer is compared after refusals too, so
// there is no early continue: the vectors also fix what a failed call leaves behind.
TEST(ZkpVectors, PrivkeyTweakInv)
{
    for (const UniValue& v : Vectors()["privkey_tweak_inv"].getValues()) {
        auto key = Unhex(v["key"].get_str());
        const bool ok = zkp::ec_privkey_tweak_inv(key.data());
        ASSERT_EQ(ok, v["ok"].get_bool()) << v.write();
        EXPECT_EQ(Hex(key.data(), 32), v["buffer_after"].get_str()) << v.write();
    }
}

TEST(ZkpVectors, BulletproofGenerators)
{
    const UniValue& g = Vectors()["bulletproof_generators"];
    const auto gens = zkp::bulletproof_generators_create(g["count"].get_int());
    // The count comes from the vector file, but the table must hold exactly 256 points, so
    // changing the file alone cannot shrink what is tested.
    ASSERT_EQ(gens->size(), 256u);
    // One check serves three sources of points: the table, the map's outputs and direct
    // generation. It uses EXPECT throughout, so one wrong form of a point does not hide the
    // others, and the index comes from the SCOPED_TRACE of the calling loop.
    auto check_point = [](const zkp::Ge& p, const UniValue& want) {
        EXPECT_EQ(zkp_test::HexOfFe(p.x), want["x"].get_str());
        EXPECT_EQ(zkp_test::HexOfFe(p.y), want["y"].get_str());
        uint8_t c[33];
        zkp::PubkeySerialize(c, p);
        EXPECT_EQ(Hex(c, 33), want["compressed"].get_str());
        EXPECT_EQ(zkp::GeHasQuadY(p), want["y_is_quadratic_residue"].get_bool());
    };
    for (const UniValue& e : g["entries"].getValues()) {
        const size_t i = e["index"].get_int();
        SCOPED_TRACE(i);
        check_point(gens->point(i), e);
        // The map on its own, where its inputs are given.
        if (!e.exists("t1")) continue;
        // The digit completes two keys: "1" reads the input from "t1" and the expected point from
        // "map_t1", and "2" does the same for the second input.
        for (const char* k : {"1", "2"}) {
            zkp::Fe t;
            ASSERT_TRUE(zkp::FeSetB32(t, Unhex(e[std::string("t") + k].get_str()).data()));
            zkp::Ge m;
            zkp::ShallueVanDeWoestijne(m, t);
            check_point(m, e[std::string("map_t") + k]);
        }
        // The point is generated again from its own key and compared with the same entry as the
        // table lookup, so the table and the direct route must agree.
        zkp::Ge direct;
        zkp::generator_generate(direct, Unhex(e["drbg_key32"].get_str()).data());
        check_point(direct, e);
    }
}

TEST(ZkpVectors, SchnorrSign)
{
    for (const UniValue& v : Vectors()["schnorr_sign"].getValues()) {
        const auto key = Unhex(v["seckey"].get_str());
        const auto msg = Unhex(v["msg"].get_str());
        uint8_t sig[64];
        // Starting at -1 makes a flag the signer never wrote differ from both 0 and 1.
        int negated = -1;
        const bool ok = zkp::schnorrsig_sign(sig, &negated, msg.data(), key.data());
        ASSERT_EQ(ok, v["ok"].get_bool()) << v.write();
        if (!ok) continue;
        EXPECT_EQ(Hex(sig, 64), v["sig"].get_str()) << v.write();
        EXPECT_EQ(negated, v["nonce_is_negated"].get_int()) << v.write();
        zkp::pubkey pk;
        // The public key is derived from the signing key, so the case also checks that the stated
        // key pair belongs together.
        ASSERT_TRUE(zkp::ec_pubkey_create(pk, key.data()));
        uint8_t p33[33];
        zkp::ec_pubkey_serialize(p33, pk);
        EXPECT_EQ(Hex(p33, 33), v["pubkey"].get_str());
    }
}

// Every verifier on every case. Where the reference crashed (r = 0 in the
// aggregate verifier) the signature must simply be rejected.
TEST(ZkpVectors, SchnorrVerify)
{
    for (const UniValue& v : Vectors()["schnorr_verify"].getValues()) {
        SCOPED_TRACE(v["note"].get_str());
        zkp::pubkey pk;
        ASSERT_TRUE(zkp::ec_pubkey_parse(pk, Unhex(v["pubkey"].get_str()).data()));
        const auto msg = Unhex(v["msg"].get_str());
        const auto sig = Unhex(v["sig"].get_str());
        const UniValue& agg = v["aggsig_verify_single"];
        // The field is not a boolean in every case that may appear, and get_bool throws on other
        // types. Anything else, such as null, is read as an expected rejection.
        const bool agg_want = agg.isBool() ? agg.get_bool() : false;
        EXPECT_EQ(zkp::aggsig_verify_single(sig.data(), msg.data(), pk), agg_want);
        EXPECT_EQ(zkp::schnorrsig_verify(sig.data(), msg.data(), pk), v["schnorrsig_verify"].get_bool());
        // The batch verifier takes arrays of pointers. The address of a single local pointer
        // serves as an array of length one.
        const uint8_t* sp = sig.data();
        const uint8_t* mp = msg.data();
        const zkp::pubkey* kp = &pk;
        EXPECT_EQ(zkp::schnorrsig_verify_batch(&sp, &mp, &kp, 1), v["verify_batch_of_one"].get_bool());
    }
}

TEST(ZkpVectors, SchnorrVerifyBatch)
{
    for (const UniValue& v : Vectors()["schnorr_verify_batch"].getValues()) {
        SCOPED_TRACE(v["note"].get_str());
        std::vector<std::vector<uint8_t>> sigs, msgs;
        std::vector<zkp::pubkey> pks;
        for (const UniValue& item : v["items"].getValues()) {
            sigs.push_back(Unhex(item["sig"].get_str()));
            msgs.push_back(Unhex(item["msg"].get_str()));
            pks.emplace_back();
            ASSERT_TRUE(zkp::ec_pubkey_parse(pks.back(), Unhex(item["pubkey"].get_str()).data()));
        }
        // Index i must mean the same signature, message and key in all three arrays. They are
        // filled after the owning vectors have stopped growing, because pks may move its elements
        // on reallocation.
        std::vector<const uint8_t*> sp, mp;
        std::vector<const zkp::pubkey*> kp;
        for (size_t i = 0; i < sigs.size(); ++i) {
            sp.push_back(sigs[i].data());
            mp.push_back(msgs[i].data());
            kp.push_back(&pks[i]);
        }
        // The call gives one verdict for the whole batch, so a mismatch does not tell which item
        // caused it. The note in the trace names the case.
        EXPECT_EQ(zkp::schnorrsig_verify_batch(sp.data(), mp.data(), kp.data(), sp.size()), v["verify"].get_bool());
    }
    // An empty batch is accepted, and with count 0 the arrays may be null.
    EXPECT_TRUE(zkp::schnorrsig_verify_batch(nullptr, nullptr, nullptr, 0));
}

// Extra data in the vectors: JSON null = absent, a string (maybe empty) =
// present with those bytes.
struct Extra {
    // This must stay declared before bytes: members are initialized in declaration order, and the
    // initializer of bytes reads present.
    bool present = false;
    std::vector<uint8_t> bytes;
    explicit Extra(const UniValue& v) : present(!v.isNull()), bytes(present ? Unhex(v.get_str()) : std::vector<uint8_t>{}) {}
    // A non-null pointer even for an empty buffer.
    const uint8_t* ptr() const { return present ? (bytes.empty() ? &empty : bytes.data()) : nullptr; }
    // Only the address matters, as the length passed along with it is 0. Being static, it stays
    // valid when an Extra is moved or destroyed.
    static inline const uint8_t empty = 0;
};

// The generators are built on the first call and kept for the rest of the run, so the tests that
// use them share one table. The reference stays valid because the static owner is never reset.
const zkp::bulletproof_generators& VectorGens()
{
    static const auto gens = zkp::bulletproof_generators_create(256);
    return *gens;
}

// Runs the multi-proof verifier on a batch of one, with each local standing in for a one-element
// array. Absent and empty extra data both give length 0 and differ only in whether the pointer is
// null. The proof's real size is passed, so a case may carry a proof of another length.
bool VerifyOne(const std::vector<uint8_t>& proof, const zkp::pedersen_commitment& c, const Extra& extra)
{
    const uint8_t* pp = proof.data();
    const zkp::pedersen_commitment* cp = &c;
    const uint8_t* ep = extra.ptr();
    const size_t el = extra.bytes.size();
    return zkp::bulletproof_rangeproof_verify_multi(VectorGens(), &pp, 1, proof.size(), &cp, &ep, &el);
}

TEST(ZkpVectors, BulletproofProveVerifyRewind)
{
    for (const UniValue& v : Vectors()["bulletproof"].getValues()) {
        SCOPED_TRACE(v["note"].get_str());
        const uint64_t value = std::stoull(v["value"].get_str());
        const auto blind = Unhex(v["blind"].get_str());
        const auto nonce = Unhex(v["nonce"].get_str());
        const auto private_nonce = Unhex(v["private_nonce"].get_str());
        const auto message = Unhex(v["message"].get_str());
        const Extra extra(v["extra"]);
        uint8_t proof[zkp::BULLETPROOF_LEN + 1];
        // On input plen is the buffer's capacity, on output the proof's length. The buffer is one
        // byte larger than a proof, so the length check below fails if the prover leaves plen as
        // it was.
        size_t plen = sizeof(proof);
        ASSERT_TRUE(zkp::bulletproof_rangeproof_prove(VectorGens(), proof, &plen, value, blind.data(), nonce.data(),
                                                      private_nonce.data(), extra.ptr(), extra.bytes.size(),
                                                      message.data()));
        ASSERT_EQ(plen, zkp::BULLETPROOF_LEN);
        EXPECT_EQ(Hex(proof, plen), v["proof"].get_str());

        zkp::pedersen_commitment c;
        // The commitment is taken from the vector instead of being computed here, so the proof is
        // verified against the published bytes.
        ASSERT_TRUE(zkp::pedersen_commitment_parse(c, Unhex(v["commitment"].get_str()).data()));
        EXPECT_EQ(VerifyOne(std::vector<uint8_t>(proof, proof + plen), c, extra), v["verify"].get_bool());

        const UniValue& rw = v["rewind"];
        uint64_t got_value = 0;
        uint8_t got_blind[32], got_message[20];
        // Rewinding gets the proof, the commitment, the nonce and the extra data, but not
        // private_nonce. From these it has to recover the value, a blind and the 20-byte message.
        ASSERT_EQ(zkp::bulletproof_rangeproof_rewind(&got_value, got_blind, proof, plen, c, nonce.data(), extra.ptr(),
                                                     extra.bytes.size(), got_message),
                  rw["ok"].get_bool());
        EXPECT_EQ(got_value, std::stoull(rw["value"].get_str()));
        EXPECT_EQ(Hex(got_blind, 32), rw["blind"].get_str());
        EXPECT_EQ(Hex(got_message, 20), rw["message"].get_str());
        // The recovered blind need not be the one that was put in. The vector states for each case
        // whether they match, and the comparison itself is what gets checked.
        EXPECT_EQ(Hex(got_blind, 32) == v["blind"].get_str(), rw["blind_equals_input"].get_bool());
    }
}

TEST(ZkpVectors, BulletproofVerifyNegatives)
{
    for (const UniValue& v : Vectors()["bulletproof_verify"].getValues()) {
        SCOPED_TRACE(v["note"].get_str());
        zkp::pedersen_commitment c;
        // The commitment has to parse even where verification should fail, so the refusal comes
        // from the verifier and not from a malformed commitment.
        ASSERT_TRUE(zkp::pedersen_commitment_parse(c, Unhex(v["commitment"].get_str()).data()));
        EXPECT_EQ(VerifyOne(Unhex(v["proof"].get_str()), c, Extra(v["extra"])), v["verify"].get_bool());
    }
}

TEST(ZkpVectors, BulletproofRewindAndProveRefusals)
{
    const UniValue& cases = Vectors()["bulletproof"];
    for (const UniValue& v : Vectors()["bulletproof_rewind_fail"].getValues()) {
        SCOPED_TRACE(v["note"].get_str());
        // A failing case does not repeat the proof: base_case is an index into the "bulletproof"
        // list. Commitment, nonce and extra data come from the failing case itself. Reordering
        // that list would therefore break these cases.
        const auto proof = Unhex(cases[v["base_case"].get_int()]["proof"].get_str());
        zkp::pedersen_commitment c;
        ASSERT_TRUE(zkp::pedersen_commitment_parse(c, Unhex(v["commitment"].get_str()).data()));
        const Extra extra(v["extra"]);
        uint64_t value = 0;
        uint8_t blind[32];
        EXPECT_EQ(zkp::bulletproof_rangeproof_rewind(&value, blind, proof.data(), proof.size(), c,
                                                     Unhex(v["nonce"].get_str()).data(), extra.ptr(),
                                                     extra.bytes.size(), nullptr),
                  v["ok"].get_bool());
    }
    for (const UniValue& v : Vectors()["bulletproof_prove_fail"].getValues()) {
        SCOPED_TRACE(v["note"].get_str());
        // The first byte is 1 and the other 31 are zero. The same buffer serves as both nonces,
        // and extra data and message are absent, so only the value and the blind vary between
        // cases.
        const uint8_t nonce[32] = {1};
        uint8_t proof[zkp::BULLETPROOF_LEN];
        size_t plen = sizeof(proof);
        EXPECT_EQ(zkp::bulletproof_rangeproof_prove(VectorGens(), proof, &plen, std::stoull(v["value"].get_str()),
                                                    Unhex(v["blind"].get_str()).data(), nonce, nonce, nullptr, 0,
                                                    nullptr),
                  v["ok"].get_bool());
    }
}

TEST(ZkpVectors, BulletproofBatch)
{
    const UniValue& cases = Vectors()["bulletproof"];
    for (const UniValue& b : Vectors()["bulletproof_batch"].getValues()) {
        SCOPED_TRACE(b["note"].get_str());
        std::vector<std::vector<uint8_t>> proofs;
        std::vector<zkp::pedersen_commitment> commits;
        std::vector<Extra> extras;
        // The inputs are rebuilt from all the proof cases for each batch, so a byte corrupted for
        // one batch does not carry over into the next.
        for (const UniValue& v : cases.getValues()) {
            proofs.push_back(Unhex(v["proof"].get_str()));
            commits.emplace_back();
            ASSERT_TRUE(zkp::pedersen_commitment_parse(commits.back(), Unhex(v["commitment"].get_str()).data()));
            extras.emplace_back(v["extra"]);
        }
        if (b.exists("corrupted_index")) {
            // Changes one byte of one proof. For example, a byte 0x5a with an XOR of 0x01 becomes
            // 0x5b, while the other proofs stay as they were.
            proofs[b["corrupted_index"].get_int()][b["corrupted_offset"].get_int()] ^=
                uint8_t(b["corrupted_xor"].get_int());
        }
        std::vector<const uint8_t*> pp, ep;
        std::vector<const zkp::pedersen_commitment*> cp;
        std::vector<size_t> el;
        for (size_t i = 0; i < proofs.size(); ++i) {
            pp.push_back(proofs[i].data());
            cp.push_back(&commits[i]);
            ep.push_back(extras[i].ptr());
            el.push_back(extras[i].bytes.size());
        }
        // A single length applies to every proof in the batch, while extra data has a length per
        // proof. Entry i of all four arrays belongs to the same proof, and the verdict covers the
        // batch as a whole.
        EXPECT_EQ(zkp::bulletproof_rangeproof_verify_multi(VectorGens(), pp.data(), pp.size(), zkp::BULLETPROOF_LEN,
                                                           cp.data(), ep.data(), el.data()),
                  b["verify"].get_bool());
    }
}

}  // namespace
