#include <zkp/schnorr.h>

#include <zkp/ct.h>
#include <zkp/ecmult.h>
#include <zkp/hash.h>
#include <zkp/scalar.h>

#include <crypto/sha256.h>
#include <support/cleanse.h>

#include <memory>

namespace zkp {
namespace {

// From this many signatures on, a batch is summed by the bucket method over
// the bare points, which needs no per-point tables; below it, Strauss'
// method with small tables of each point and G's precomputed one takes
// fewer operations.
constexpr size_t BUCKET_MIN_SIGNATURES = 6;

struct SecretScalar {
    Scalar s;
    ~SecretScalar() { ScalarWipe(s); }
};

// e = SHA256(r32 || P33 || msg32) mod n.
void Challenge(Scalar& e, const uint8_t* r32, const Ge& pk, const uint8_t* msg32)
{
    uint8_t p33[33], h[32];
    PubkeySerialize(p33, pk);
    CSHA256().Write(r32, 32).Write(p33, 33).Write(msg32, 32).Finalize(h);
    ScalarSetB32(e, h, nullptr);
}

}  // namespace

bool schnorrsig_sign(uint8_t* sig64, int* nonce_is_negated, const uint8_t* msg32, const uint8_t* seckey32)
{
    SecretScalar x, k;
    // An overflowing key reads as zero.
    ScalarSetB32Checked(x.s, seckey32);
    if (Public(ScalarIsZero(x.s))) return false;
    uint8_t nonce_hash[32];
    CSHA256().Write(seckey32, 32).Write(msg32, 32).Finalize(nonce_hash);
    ScalarSetB32(k.s, nonce_hash, nullptr);
    memory_cleanse(nonce_hash, sizeof(nonce_hash));
    if (Public(ScalarIsZero(k.s))) return false;

    Gej pj, rj;
    Ge p, r;
    EcmultGen(pj, x.s);
    GeSetGej(p, pj);
    EcmultGen(rj, k.s);
    GeSetGej(r, rj);
    // Give R a residue y by negating the nonce when needed.
    const bool negate = !FeIsQuad(r.y);
    SecretScalar negk;
    ScalarNegate(negk.s, k.s);
    ScalarCmov(k.s, negk.s, negate);

    uint8_t rx[32];
    FeGetB32(rx, r.x);
    Scalar e;
    Challenge(e, rx, p, msg32);
    SecretScalar s;
    ScalarMul(s.s, e, x.s);
    ScalarAdd(s.s, s.s, k.s);
    std::copy(rx, rx + 32, sig64);
    ScalarGetB32(sig64 + 32, s.s);
    if (nonce_is_negated) *nonce_is_negated = negate;
    memory_cleanse(&rj, sizeof(rj));
    memory_cleanse(&r, sizeof(r));
    return true;
}

bool schnorrsig_verify(const uint8_t* sig64, const uint8_t* msg32, const pubkey& pk)
{
    Fe rx;
    Scalar s, e;
    if (!FeSetB32(rx, sig64)) return false;
    if (!ScalarSetB32Checked(s, sig64 + 32)) return false;
    Challenge(e, sig64, pk.point, msg32);
    ScalarNegate(e, e);
    // R' = s*G - e*P
    Gej rj;
    EcmultDoubleVar(rj, pk.point, e, s);
    if (rj.infinity) return false;
    // x(R') = X/Z^2 = r, and y(R') = Y/Z^3 is a residue exactly when Y*Z is.
    Fe z2, rz2, yz;
    FeSqr(z2, rj.z);
    FeMul(rz2, rx, z2);
    if (!FeEqual(rz2, rj.x)) return false;
    FeMul(yz, rj.y, rj.z);
    return FeIsQuadVar(yz);
}

bool aggsig_verify_single(const uint8_t* sig64, const uint8_t* msg32, const pubkey& pk)
{
    // The hashed nonce is the x of the point rebuilt from r, which is r
    // itself for every r < p; r = 0 has no point and fails the rule below.
    return schnorrsig_verify(sig64, msg32, pk);
}

bool schnorrsig_verify_batch(const uint8_t* const* sigs, const uint8_t* const* msgs, const pubkey* const* pks,
                             size_t n)
{
    if (n == 0) return true;
    // Weights: a_0 = 1 and (a_{2j+2}, a_{2j+1}) from the ChaCha20 pair j of a
    // seed hashing every (sig, msg, key) of the batch.
    CSHA256 seed_hasher;
    for (size_t i = 0; i < n; ++i) {
        uint8_t p33[33];
        PubkeySerialize(p33, pks[i]->point);
        seed_hasher.Write(sigs[i], 64).Write(msgs[i], 32).Write(p33, 32);
    }
    uint8_t seed[32];
    seed_hasher.Finalize(seed);

    // The terms a_i * R_i, a_i * e_i * P_i and -sum(a_i * s_i) * G, in
    // buffers sized once.
    const size_t terms = 2 * n + 1;
    const std::unique_ptr<Ge[]> points(new Ge[terms]);
    const std::unique_ptr<Scalar[]> scalars(new Scalar[terms]);
    // Every R is lifted (with its residue y) in one call once all are read.
    const std::unique_ptr<Fe[]> rx(new Fe[n]);
    const std::unique_ptr<Ge[]> lifted(new Ge[n]);
    Scalar s_sum;
    ScalarClear(s_sum);
    Scalar a, next_u;
    for (size_t i = 0; i < n; ++i) {
        if (i == 0) {
            ScalarSetU64(a, 1);
        } else if (i % 2 == 1) {
            ScalarChaCha20(next_u, a, seed, (i - 1) / 2);  // a_{2j+1} = v, a_{2j+2} = u
        } else {
            a = next_u;
        }
        Scalar s, e;
        if (!FeSetB32(rx[i], sigs[i])) return false;
        if (!ScalarSetB32Checked(s, sigs[i] + 32)) return false;
        Challenge(e, sigs[i], pks[i]->point, msgs[i]);
        Scalar as;
        ScalarMul(as, a, s);
        ScalarAdd(s_sum, s_sum, as);
        points[2 * i + 1] = pks[i]->point;
        scalars[2 * i] = a;
        ScalarMul(scalars[2 * i + 1], a, e);
    }
    if (!GeSetXQuadMany(lifted.get(), rx.get(), n)) return false;
    for (size_t i = 0; i < n; ++i) points[2 * i] = lifted[i];
    points[2 * n] = GeConstG();
    ScalarNegate(scalars[2 * n], s_sum);
    Gej sum;
    if (n >= BUCKET_MIN_SIGNATURES) {
        EcmultPointsVar(sum, points.get(), scalars.get(), terms);
    } else {
        Gej jac[2 * BUCKET_MIN_SIGNATURES];
        for (size_t i = 0; i < 2 * n; ++i) GejSetGe(jac[i], points[i]);
        const OddTables tables = BuildOddTablesVar(jac, 2 * n, 5);
        const OddTable* tp[2 * BUCKET_MIN_SIGNATURES + 1];
        for (size_t i = 0; i < 2 * n; ++i) tp[i] = &tables[i];
        tp[2 * n] = &GTable();
        EcmultMultiVar(sum, tp, scalars.get(), terms);
    }
    return sum.infinity;
}

}  // namespace zkp
