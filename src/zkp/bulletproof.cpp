#include <zkp/bulletproof.h>

#include <zkp/ct.h>
#include <zkp/ecmult.h>
#include <zkp/hash.h>
#include <zkp/scalar.h>

#include <crypto/sha256.h>
#include <support/cleanse.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace zkp {
namespace {

constexpr size_t NBITS = 64;
// Up to this many proofs, a check sums its terms by Strauss' method over
// odd-multiple tables (the generators' wide precomputed ones, small ones
// built for each proof's points) with the entries of every bit position
// added in affine form; from three proofs on, the bucket method over the
// bare points costs less. PROOF_TABLE_WIDTH is the width of the per-proof
// tables.
constexpr size_t TABLE_MAX_PROOFS = 2;
constexpr int PROOF_TABLE_WIDTH = 5;
constexpr size_t ROUNDS = 5;  // 64 -> 2 entries
constexpr size_t OFF_TAUX = 0, OFF_MU = 32, OFF_BITS = 64, OFF_A = 65, OFF_S = 97, OFF_T1 = 129,
                 OFF_T2 = 161, OFF_T = 193, OFF_A0 = 225, OFF_A1 = 257, OFF_B0 = 289, OFF_B1 = 321,
                 OFF_LR_BITS = 353, OFF_LR = 355;

// A vector of secret scalars, wiped when released.
struct SecretVector {
    std::vector<Scalar> v;
    explicit SecretVector(size_t n) : v(n) {}
    ~SecretVector() { memory_cleanse(v.data(), v.size() * sizeof(Scalar)); }
    Scalar& operator[](size_t i) { return v[i]; }
    const Scalar& operator[](size_t i) const { return v[i]; }
};

struct SecretScalar {
    Scalar s;
    ~SecretScalar() { ScalarWipe(s); }
};

// Every point asked about is public: a commitment, a point parsed from a
// proof, or one the prover has just revealed. So the Jacobi symbol may
// decide, several times faster than the constant-time power.
uint8_t NotQuad(const Ge& p) { return FeIsQuadVar(p.y) ? 0 : 1; }

// SHA256(c || parity || x1 || x2), the transcript step over two points.
void HashPoints(uint8_t* out32, const uint8_t* c32, uint8_t parity, const uint8_t* x1, const uint8_t* x2)
{
    CSHA256().Write(c32, 32).Write(&parity, 1).Write(x1, 32).Write(x2, 32).Finalize(out32);
}

// A challenge must lie in [1, n-1]; it is never reduced.
bool ChallengeScalar(Scalar& s, const uint8_t* h32) { return ScalarSetB32Checked(s, h32) && !ScalarIsZero(s); }

// The transcript up to the commitment and the extra data (c2).
void CommitmentTranscript(uint8_t* c32, const Ge& v, const uint8_t* extra, size_t extra_len)
{
    uint8_t zero[32] = {0}, vx[32], hx[32];
    FeGetB32(vx, v.x);
    FeGetB32(hx, GeConstH().x);
    // H's y is not a quadratic residue.
    HashPoints(c32, zero, uint8_t(2 * NotQuad(v) + 1), vx, hx);
    if (extra) CSHA256().Write(c32, 32).Write(extra, extra_len).Finalize(c32);
}

void PutPoint(uint8_t* x32, const Ge& p) { FeGetB32(x32, p.x); }

// Inverts n non-zero scalars with one inversion; `out` may equal `in`.
void BatchInverse(Scalar* out, const Scalar* in, size_t n)
{
    std::vector<Scalar> prefix(n);
    Scalar acc;
    ScalarSetU64(acc, 1);
    for (size_t i = 0; i < n; ++i) {
        prefix[i] = acc;
        ScalarMul(acc, acc, in[i]);
    }
    Scalar inv;
    ScalarInvVar(inv, acc);
    for (size_t i = n; i-- > 0;) {
        Scalar t;
        ScalarMul(t, inv, prefix[i]);
        ScalarMul(inv, inv, in[i]);
        out[i] = t;
    }
}

bool LrBit(const uint8_t* proof, size_t j) { return (proof[OFF_LR_BITS + j / 8] >> (j % 8)) & 1; }

// out[m] for m < 32 = base * the product of step[k] over the set bits k of
// m, one multiplication each: out[m] = out[m - 2^k] * step[k] for the
// highest set bit k.
void BitProducts(Scalar* out, const Scalar& base, const Scalar* step)
{
    out[0] = base;
    for (size_t m = 1; m < NBITS / 2; ++m) {
        size_t hb = 0;
        while ((size_t(2) << hb) <= m) ++hb;
        ScalarMul(out[m], out[m - (size_t(1) << hb)], step[hb]);
    }
}

}  // namespace

bool bulletproof_rangeproof_prove(const bulletproof_generators& gens, uint8_t* proof, size_t* plen,
                                  uint64_t value, const uint8_t* blind32, const uint8_t* nonce32,
                                  const uint8_t* private_nonce32, const uint8_t* extra, size_t extra_len,
                                  const uint8_t* message20)
{
    if (*plen < BULLETPROOF_LEN) return false;
    const size_t half = gens.size() / 2;
    SecretScalar gamma;
    // An overflowing blind reads as zero.
    ScalarSetB32Checked(gamma.s, blind32);
    if (Public(ScalarIsZero(gamma.s))) return false;
    pedersen_commitment commit;
    if (!pedersen_commit(commit, blind32, value)) return false;
    // The commitment, the points A, S, T1 and T2, the vectors l and r and
    // everything derived from them are public: the proof reveals them.
    Declassify(&commit, sizeof(commit));

    uint8_t out[BULLETPROOF_LEN] = {0};
    uint8_t c[32];
    CommitmentTranscript(c, commit.point, extra, extra_len);

    // Secret scalars: alpha and rho, the polynomial blinds and the bit
    // blinds from the nonces; the packed value m is subtracted from alpha so
    // that a rewinder holding the nonce can read it back from mu.
    SecretScalar alpha, rho, tau1, tau2, m;
    ScalarChaCha20(alpha.s, rho.s, nonce32, 0);
    ScalarChaCha20(tau1.s, tau2.s, private_nonce32 ? private_nonce32 : nonce32, 1);
    {
        uint8_t mb[32] = {0};
        if (message20) std::memcpy(mb + 4, message20, BULLETPROOF_MESSAGE_LEN);
        for (int j = 0; j < 8; ++j) mb[24 + j] = uint8_t(value >> (56 - 8 * j));
        ScalarSetB32(m.s, mb, nullptr);
        memory_cleanse(mb, sizeof(mb));
    }
    ScalarNegate(m.s, m.s);
    ScalarAdd(alpha.s, alpha.s, m.s);
    SecretVector sl(NBITS), sr(NBITS), bits(NBITS);
    for (size_t i = 0; i < NBITS; ++i) {
        ScalarChaCha20(sl[i], sr[i], nonce32, i + 2);
        ScalarSetU64(bits[i], (value >> i) & 1);
    }

    // A = alpha*G + sum(bit ? G_i : -H_i), S = rho*G + sum(sL_i*G_i + sR_i*H_i).
    Gej aj, sj;
    EcmultGen(aj, alpha.s);
    for (size_t i = 0; i < NBITS; ++i) {
        Ge pt;
        GeNeg(pt, gens.point(half + i));
        GeCmov(pt, gens.point(i), (value >> i) & 1);
        GejAddGeCtFinite(aj, aj, pt);
    }
    {
        std::vector<const OddTable*> tables(1 + 2 * NBITS);
        SecretVector sc(1 + 2 * NBITS);
        tables[0] = &GConstTable();
        sc[0] = rho.s;
        for (size_t i = 0; i < NBITS; ++i) {
            tables[1 + i] = &gens.g_const_table(i);
            sc[1 + i] = sl[i];
            tables[1 + NBITS + i] = &gens.h_const_table(i);
            sc[1 + NBITS + i] = sr[i];
        }
        EcmultConstMulti(sj, tables.data(), sc.v.data(), tables.size());
    }
    Declassify(&aj, sizeof(aj));
    Declassify(&sj, sizeof(sj));
    if (aj.infinity || sj.infinity) return false;
    Ge a_pt, s_pt;
    GeSetGej(a_pt, aj);
    GeSetGej(s_pt, sj);
    PutPoint(out + OFF_A, a_pt);
    PutPoint(out + OFF_S, s_pt);
    const uint8_t par_as = uint8_t(2 * NotQuad(a_pt) + NotQuad(s_pt));
    Scalar y, z;
    HashPoints(c, c, par_as, out + OFF_A, out + OFF_S);
    if (!ChallengeScalar(y, c)) return false;
    HashPoints(c, c, par_as, out + OFF_A, out + OFF_S);
    if (!ChallengeScalar(z, c)) return false;

    // l(X) = l0 + l1*X and r(X) = r0 + r1*X.
    Scalar z2, one, neg_z, ypow, two_pow;
    ScalarMul(z2, z, z);
    ScalarSetU64(one, 1);
    ScalarNegate(neg_z, z);
    ypow = one;
    two_pow = one;
    SecretVector l0(NBITS), r0(NBITS), r1(NBITS);
    SecretScalar t1, t2;
    ScalarClear(t1.s);
    ScalarClear(t2.s);
    for (size_t i = 0; i < NBITS; ++i) {
        ScalarAdd(l0[i], bits[i], neg_z);
        Scalar t;
        ScalarNegate(t, one);
        ScalarAdd(t, t, bits[i]);
        ScalarAdd(t, t, z);  // b_i - 1 + z
        ScalarMul(r0[i], t, ypow);
        ScalarMul(t, z2, two_pow);
        ScalarAdd(r0[i], r0[i], t);
        ScalarMul(r1[i], sr[i], ypow);
        // t1 = <l0, r1> + <l1, r0>, t2 = <l1, r1>
        ScalarMul(t, l0[i], r1[i]);
        ScalarAdd(t1.s, t1.s, t);
        ScalarMul(t, sl[i], r0[i]);
        ScalarAdd(t1.s, t1.s, t);
        ScalarMul(t, sl[i], r1[i]);
        ScalarAdd(t2.s, t2.s, t);
        ScalarWipe(t);
        ScalarMul(ypow, ypow, y);
        ScalarAdd(two_pow, two_pow, two_pow);
    }

    // T1 = t1*H + tau1*G, T2 = t2*H + tau2*G.
    Ge t1_pt, t2_pt;
    {
        const OddTable* pts[2] = {&HConstTable(), &GConstTable()};
        Gej tj;
        const Scalar sc1[2] = {t1.s, tau1.s};
        EcmultConstMulti(tj, pts, sc1, 2);
        Declassify(&tj, sizeof(tj));
        if (tj.infinity) return false;
        GeSetGej(t1_pt, tj);
        const Scalar sc2[2] = {t2.s, tau2.s};
        EcmultConstMulti(tj, pts, sc2, 2);
        Declassify(&tj, sizeof(tj));
        if (tj.infinity) return false;
        GeSetGej(t2_pt, tj);
    }
    PutPoint(out + OFF_T1, t1_pt);
    PutPoint(out + OFF_T2, t2_pt);
    out[OFF_BITS] = uint8_t(NotQuad(a_pt) | NotQuad(s_pt) << 1 | NotQuad(t1_pt) << 2 | NotQuad(t2_pt) << 3);
    Scalar x;
    HashPoints(c, c, uint8_t(2 * NotQuad(t1_pt) + NotQuad(t2_pt)), out + OFF_T1, out + OFF_T2);
    if (!ChallengeScalar(x, c)) return false;

    // tau_x = tau1*x + tau2*x^2 + z^2*gamma, mu = alpha + rho*x; both are
    // written negated.
    {
        SecretScalar taux, mu, tmp;
        Scalar x2;
        ScalarMul(x2, x, x);
        ScalarMul(taux.s, tau1.s, x);
        ScalarMul(tmp.s, tau2.s, x2);
        ScalarAdd(taux.s, taux.s, tmp.s);
        ScalarMul(tmp.s, z2, gamma.s);
        ScalarAdd(taux.s, taux.s, tmp.s);
        ScalarMul(mu.s, rho.s, x);
        ScalarAdd(mu.s, mu.s, alpha.s);
        ScalarNegate(taux.s, taux.s);
        ScalarNegate(mu.s, mu.s);
        ScalarGetB32(out + OFF_TAUX, taux.s);
        ScalarGetB32(out + OFF_MU, mu.s);
        Declassify(out + OFF_TAUX, 64);
    }

    // The vectors l = l(x), r = r(x) and t = <l, r>. From here on only
    // l and r (which the protocol could reveal outright) and public values
    // are used.
    SecretVector a(NBITS), b(NBITS);
    Scalar t;
    ScalarClear(t);
    for (size_t i = 0; i < NBITS; ++i) {
        Scalar tmp;
        ScalarMul(tmp, sl[i], x);
        ScalarAdd(a[i], l0[i], tmp);
        ScalarMul(tmp, r1[i], x);
        ScalarAdd(b[i], r0[i], tmp);
        ScalarMul(tmp, a[i], b[i]);
        ScalarAdd(t, t, tmp);
    }
    Declassify(a.v.data(), a.v.size() * sizeof(Scalar));
    Declassify(b.v.data(), b.v.size() * sizeof(Scalar));
    Declassify(&t, sizeof(t));
    ScalarGetB32(out + OFF_T, t);
    CSHA256().Write(c, 32).Write(out, 64).Finalize(c);
    CSHA256().Write(c, 32).Write(out + OFF_T, 32).Finalize(c);
    Scalar u;
    if (!ChallengeScalar(u, c)) return false;

    // Inner-product rounds over the original generators: slot j of round k
    // holds the generators i with i >> k == j, weighted by gw[i] (G side) and
    // hw[i] (H side, including y^-i).
    std::vector<Scalar> gw(NBITS), hw(NBITS);
    Scalar yinv;
    ScalarInvVar(yinv, y);
    ScalarSetU64(gw[0], 1);
    hw[0] = gw[0];
    for (size_t i = 1; i < NBITS; ++i) {
        gw[i] = gw[0];
        ScalarMul(hw[i], hw[i - 1], yinv);
    }
    for (size_t k = 0; k < ROUNDS; ++k) {
        const size_t n = NBITS >> k;
        // L = <a_e, G_o> + <b_o, H_e> + <a_e, b_o>*U; R likewise with e/o
        // swapped. Both are formed in one call, which shares the work of
        // summing their table entries.
        constexpr size_t TERMS = NBITS + 1;
        std::array<const OddTable*, 2 * TERMS> tables;
        std::array<Scalar, 2 * TERMS> sc;
        for (int side = 0; side < 2; ++side) {
            const OddTable** tp = &tables[side * TERMS];
            Scalar* sp = &sc[side * TERMS];
            for (size_t i = 0; i < NBITS; ++i) {
                const size_t slot = i >> k;
                const bool odd = slot & 1;
                if (odd != (side == 1)) {
                    // L: G_i in an odd slot pairs with a[slot-1];
                    // R: G_i in an even slot pairs with a[slot+1].
                    ScalarMul(sp[i], side == 0 ? a[slot - 1] : a[slot + 1], gw[i]);
                    tp[i] = &gens.g_table(i);
                } else {
                    // L: H_i in an even slot pairs with b[slot+1];
                    // R: H_i in an odd slot pairs with b[slot-1].
                    ScalarMul(sp[i], side == 0 ? b[slot + 1] : b[slot - 1], hw[i]);
                    tp[i] = &gens.h_table(i);
                }
            }
            Scalar cross, tmp;
            ScalarClear(cross);
            for (size_t j = 0; j < n / 2; ++j) {
                ScalarMul(tmp, side == 0 ? a[2 * j] : a[2 * j + 1], side == 0 ? b[2 * j + 1] : b[2 * j]);
                ScalarAdd(cross, cross, tmp);
            }
            ScalarMul(sp[NBITS], cross, u);
            tp[NBITS] = &GTable();
        }
        const size_t ends[2] = {TERMS, 2 * TERMS};
        std::array<Gej, 2> lr;
        EcmultMultiSharedVar(lr.data(), 2, ends, tables.data(), sc.data());
        if (lr[0].infinity || lr[1].infinity) return false;
        Ge lr_pt[2];
        GeSetAllGejVar(lr_pt, lr.data(), 2);
        uint8_t* lx = out + OFF_LR + 64 * k;
        PutPoint(lx, lr_pt[0]);
        PutPoint(lx + 32, lr_pt[1]);
        const uint8_t nl = NotQuad(lr_pt[0]), nr = NotQuad(lr_pt[1]);
        out[OFF_LR_BITS + (2 * k) / 8] |= uint8_t(nl << ((2 * k) % 8));
        out[OFF_LR_BITS + (2 * k + 1) / 8] |= uint8_t(nr << ((2 * k + 1) % 8));
        HashPoints(c, c, uint8_t(2 * nl + nr), lx, lx + 32);
        Scalar xk, xk_inv;
        if (!ChallengeScalar(xk, c)) return false;
        ScalarInvVar(xk_inv, xk);
        for (size_t j = 0; j < n / 2; ++j) {
            Scalar t1v, t2v;
            ScalarMul(t1v, a[2 * j], xk);
            ScalarMul(t2v, a[2 * j + 1], xk_inv);
            ScalarAdd(a[j], t1v, t2v);
            ScalarMul(t1v, b[2 * j], xk_inv);
            ScalarMul(t2v, b[2 * j + 1], xk);
            ScalarAdd(b[j], t1v, t2v);
        }
        for (size_t i = 0; i < NBITS; ++i) {
            const bool odd = (i >> k) & 1;
            ScalarMul(gw[i], gw[i], odd ? xk : xk_inv);
            ScalarMul(hw[i], hw[i], odd ? xk_inv : xk);
        }
    }
    ScalarGetB32(out + OFF_A0, a[0]);
    ScalarGetB32(out + OFF_A1, a[1]);
    ScalarGetB32(out + OFF_B0, b[0]);
    ScalarGetB32(out + OFF_B1, b[1]);

    std::memcpy(proof, out, BULLETPROOF_LEN);
    *plen = BULLETPROOF_LEN;
    return true;
}

bool bulletproof_rangeproof_rewind(uint64_t* value, uint8_t* blind_out32, const uint8_t* proof, size_t plen,
                                   const pedersen_commitment& commit, const uint8_t* nonce32,
                                   const uint8_t* extra, size_t extra_len, uint8_t* message_out20)
{
    if (plen < 193 || plen > 1319) return false;
    Scalar neg_taux, neg_mu;
    if (!ChallengeScalar(neg_taux, proof + OFF_TAUX) || !ChallengeScalar(neg_mu, proof + OFF_MU)) return false;

    // z and x from the raw proof bytes; no point is decompressed.
    uint8_t c[32];
    CommitmentTranscript(c, commit.point, extra, extra_len);
    const uint8_t bits = proof[OFF_BITS];
    const uint8_t par_as = uint8_t(2 * (bits & 1) + ((bits >> 1) & 1));
    const uint8_t par_t = uint8_t(2 * ((bits >> 2) & 1) + ((bits >> 3) & 1));
    HashPoints(c, c, par_as, proof + OFF_A, proof + OFF_S);  // y, unchecked
    HashPoints(c, c, par_as, proof + OFF_A, proof + OFF_S);
    Scalar z, x;
    if (!ChallengeScalar(z, c)) return false;
    HashPoints(c, c, par_t, proof + OFF_T1, proof + OFF_T2);
    if (!ChallengeScalar(x, c)) return false;

    SecretScalar alpha, rho, tau1, tau2, packed, tmp;
    ScalarChaCha20(alpha.s, rho.s, nonce32, 0);
    ScalarChaCha20(tau1.s, tau2.s, nonce32, 1);
    // m = -mu + alpha0 + rho*x
    ScalarMul(packed.s, rho.s, x);
    ScalarAdd(packed.s, packed.s, alpha.s);
    ScalarAdd(packed.s, packed.s, neg_mu);
    uint8_t m[32];
    ScalarGetB32(m, packed.s);
    if ((m[0] | m[1] | m[2] | m[3]) != 0) {
        memory_cleanse(m, sizeof(m));
        return false;
    }
    uint64_t v = 0;
    for (int j = 0; j < 8; ++j) v = (v << 8) | m[24 + j];

    // blind = -(-tau_x + tau1*x + tau2*x^2) / z^2
    Scalar x2, z2inv;
    ScalarMul(x2, x, x);
    ScalarMul(z2inv, z, z);
    ScalarInvVar(z2inv, z2inv);
    SecretScalar blind;
    ScalarMul(blind.s, tau1.s, x);
    ScalarMul(tmp.s, tau2.s, x2);
    ScalarAdd(blind.s, blind.s, tmp.s);
    ScalarAdd(blind.s, blind.s, neg_taux);
    ScalarNegate(blind.s, blind.s);
    ScalarMul(blind.s, blind.s, z2inv);

    *value = v;
    ScalarGetB32(blind_out32, blind.s);
    if (message_out20) std::memcpy(message_out20, m + 4, BULLETPROOF_MESSAGE_LEN);
    memory_cleanse(m, sizeof(m));
    return true;
}

bool bulletproof_rangeproof_verify_multi(const bulletproof_generators& gens, const uint8_t* const* proofs,
                                         size_t n, size_t plen, const pedersen_commitment* const* commits,
                                         const uint8_t* const* extras, const size_t* extra_lens)
{
    if (n == 0) return true;
    if (plen != BULLETPROOF_LEN) return false;

    // Weights that fold the two equations of every proof into one check;
    // derived from everything checked, so no proof can choose them.
    uint8_t seed[32];
    {
        CSHA256 h;
        for (size_t j = 0; j < n; ++j) {
            uint8_t c33[33];
            c33[0] = FeIsOdd(commits[j]->point.y);
            FeGetB32(c33 + 1, commits[j]->point.x);
            const uint8_t present = extras[j] ? 1 : 0;
            uint8_t len8[8];
            const uint64_t len = extras[j] ? extra_lens[j] : 0;
            for (int k = 0; k < 8; ++k) len8[k] = uint8_t(len >> (8 * k));
            h.Write(proofs[j], plen).Write(c33, 33).Write(&present, 1).Write(len8, 8);
            if (extras[j]) h.Write(extras[j], extra_lens[j]);
        }
        h.Finalize(seed);
    }

    // Every proof's points, then G, H and the 2 * 64 generators: the terms
    // of the one multi-exponentiation, sized once and filled in place.
    constexpr size_t PTS = 4 + 2 * ROUNDS + 1;  // A, S, T1, T2, L/R, V
    const size_t shared_at = n * PTS, terms = shared_at + 2 + 2 * NBITS;
    const std::unique_ptr<Ge[]> points(new Ge[terms]);
    const std::unique_ptr<Scalar[]> point_sc(new Scalar[terms]);
    Scalar g_sc, h_sc;
    ScalarClear(g_sc);
    ScalarClear(h_sc);
    // The G_i and H_i scalars, but for the term v*z that every proof adds
    // to all of them (with opposite signs), summed in vz_sum.
    std::vector<Scalar> gi_sc(NBITS), hi_sc(NBITS);
    for (auto& s : gi_sc) ScalarClear(s);
    for (auto& s : hi_sc) ScalarClear(s);
    Scalar vz_sum;
    ScalarClear(vz_sum);

    Scalar one, two64m1;
    ScalarSetU64(one, 1);
    ScalarSetU64(two64m1, ~uint64_t(0));

    // First pass: the proof's scalars, points and challenges; every
    // challenge that needs inverting is inverted in one batch afterwards.
    struct Parsed {
        Scalar neg_taux, neg_mu, t, a0, a1, b0, b1;
        Scalar y, z, x, u, xk[ROUNDS];
    };
    constexpr size_t NINV = 1 + ROUNDS;  // y and every x_k
    const std::unique_ptr<Parsed[]> parsed(new Parsed[n]);
    const std::unique_ptr<Scalar[]> inv_all(new Scalar[n * NINV]);
    // Every proof point but V, lifted in one call after the first pass.
    constexpr size_t LIFTED = PTS - 1;
    const std::unique_ptr<Fe[]> lift_x(new Fe[n * LIFTED]);
    const std::unique_ptr<Ge[]> lifted(new Ge[n * LIFTED]);
    for (size_t j = 0; j < n; ++j) {
        const uint8_t* p = proofs[j];
        Parsed& pp = parsed[j];
        Scalar &neg_taux = pp.neg_taux, &neg_mu = pp.neg_mu, &t = pp.t, &a0 = pp.a0, &a1 = pp.a1, &b0 = pp.b0,
               &b1 = pp.b1;
        if (!ChallengeScalar(neg_taux, p + OFF_TAUX) || !ChallengeScalar(neg_mu, p + OFF_MU) ||
            !ChallengeScalar(t, p + OFF_T) || !ChallengeScalar(a0, p + OFF_A0) ||
            !ChallengeScalar(a1, p + OFF_A1) || !ChallengeScalar(b0, p + OFF_B0) ||
            !ChallengeScalar(b1, p + OFF_B1))
            return false;
        // Points: the x of A, S, T1, T2 and the L_k, R_k must be below p;
        // all of them are lifted together once every proof is read.
        Fe* xs = &lift_x[j * LIFTED];
        const size_t offsets[4] = {OFF_A, OFF_S, OFF_T1, OFF_T2};
        for (size_t k = 0; k < 4; ++k)
            if (!FeSetB32(xs[k], p + offsets[k])) return false;
        for (size_t k = 0; k < 2 * ROUNDS; ++k)
            if (!FeSetB32(xs[4 + k], p + OFF_LR + 32 * k)) return false;
        const uint8_t bits = p[OFF_BITS];

        // Transcript.
        uint8_t c[32];
        CommitmentTranscript(c, commits[j]->point, extras[j], extras[j] ? extra_lens[j] : 0);
        const uint8_t par_as = uint8_t(2 * (bits & 1) + ((bits >> 1) & 1));
        const uint8_t par_t = uint8_t(2 * ((bits >> 2) & 1) + ((bits >> 3) & 1));
        Scalar &y = pp.y, &z = pp.z, &x = pp.x, &u = pp.u, *xk = pp.xk;
        HashPoints(c, c, par_as, p + OFF_A, p + OFF_S);
        if (!ChallengeScalar(y, c)) return false;
        HashPoints(c, c, par_as, p + OFF_A, p + OFF_S);
        if (!ChallengeScalar(z, c)) return false;
        HashPoints(c, c, par_t, p + OFF_T1, p + OFF_T2);
        if (!ChallengeScalar(x, c)) return false;
        CSHA256().Write(c, 32).Write(p, 64).Finalize(c);
        CSHA256().Write(c, 32).Write(p + OFF_T, 32).Finalize(c);
        if (!ChallengeScalar(u, c)) return false;
        for (size_t k = 0; k < ROUNDS; ++k) {
            HashPoints(c, c, uint8_t(2 * LrBit(p, 2 * k) + LrBit(p, 2 * k + 1)), p + OFF_LR + 64 * k,
                       p + OFF_LR + 64 * k + 32);
            if (!ChallengeScalar(xk[k], c)) return false;
        }

        inv_all[j * NINV] = y;
        for (size_t k = 0; k < ROUNDS; ++k) inv_all[j * NINV + 1 + k] = xk[k];
        points[j * PTS + PTS - 1] = commits[j]->point;
    }
    // Lift with the residue y, negated where the proof's bit is set: only
    // bits 0-3 of byte 64 and bits 0-9 of bytes 353-354 mean anything; the
    // others are ignored.
    if (!GeSetXQuadMany(lifted.get(), lift_x.get(), n * LIFTED)) return false;
    for (size_t j = 0; j < n; ++j) {
        const uint8_t* p = proofs[j];
        const uint8_t bits = p[OFF_BITS];
        for (size_t k = 0; k < LIFTED; ++k) {
            const bool negate = k < 4 ? (bits >> k) & 1 : LrBit(p, k - 4);
            Ge& pt = points[j * PTS + k];
            pt = lifted[j * LIFTED + k];
            if (negate) GeNeg(pt, pt);
        }
    }
    BatchInverse(inv_all.get(), inv_all.get(), n * NINV);

    for (size_t j = 0; j < n; ++j) {
        const Parsed& pp = parsed[j];
        const Scalar &neg_taux = pp.neg_taux, &neg_mu = pp.neg_mu, &t = pp.t, &a0 = pp.a0, &a1 = pp.a1,
                     &b0 = pp.b0, &b1 = pp.b1, &y = pp.y, &z = pp.z, &x = pp.x, &u = pp.u, *xk = pp.xk;
        const Scalar* inv_out = &inv_all[j * NINV];
        const Scalar& yinv = inv_out[0];

        // w weighs the polynomial equation, v the inner-product relation.
        Scalar w, v;
        ScalarChaCha20(w, v, seed, j);

        Scalar z2, z3, x2, tmp;
        ScalarMul(z2, z, z);
        ScalarMul(z3, z2, z);
        ScalarMul(x2, x, x);

        // s_i = prod x_k^(bit k of i ? 1 : -1) over the 32 slots of the last
        // round: s_0 is the product of the inverses, s_31 that of the x_k,
        // and a set bit k multiplies by x_k^2.
        Scalar s0 = inv_out[1], s31 = xk[0], xk2[ROUNDS], xk_inv2[ROUNDS];
        for (size_t k = 0; k < ROUNDS; ++k) {
            if (k > 0) {
                ScalarMul(s0, s0, inv_out[1 + k]);
                ScalarMul(s31, s31, xk[k]);
            }
            ScalarSqr(xk2[k], xk[k]);
            ScalarSqr(xk_inv2[k], inv_out[1 + k]);
        }

        // y^(2^k) and y^-(2^k) for k = 0..5.
        constexpr size_t YBITS = 6;
        static_assert(size_t(1) << YBITS == NBITS, "the powers of y cover the bit count");
        Scalar ypow2[YBITS], yinv_pow2[YBITS];
        ypow2[0] = y;
        yinv_pow2[0] = yinv;
        for (size_t k = 1; k < YBITS; ++k) {
            ScalarSqr(ypow2[k], ypow2[k - 1]);
            ScalarSqr(yinv_pow2[k], yinv_pow2[k - 1]);
        }

        // delta = (z - z^2) * sum y^i - z^3 * (2^64 - 1), where
        // sum_(i<64) y^i = prod_(k<6) (1 + y^(2^k)).
        Scalar sum_y;
        ScalarAdd(sum_y, one, ypow2[0]);
        for (size_t k = 1; k < YBITS; ++k) {
            ScalarAdd(tmp, one, ypow2[k]);
            ScalarMul(sum_y, sum_y, tmp);
        }
        Scalar delta;
        ScalarNegate(tmp, z2);
        ScalarAdd(tmp, tmp, z);
        ScalarMul(delta, tmp, sum_y);
        ScalarMul(tmp, z3, two64m1);
        ScalarNegate(tmp, tmp);
        ScalarAdd(delta, delta, tmp);

        // G: w*tau_x + v*(-mu + u*t - u*(a0*b0 + a1*b1))
        Scalar taux, ab;
        ScalarNegate(taux, neg_taux);
        ScalarMul(tmp, w, taux);
        ScalarAdd(g_sc, g_sc, tmp);
        ScalarMul(ab, a0, b0);
        ScalarMul(tmp, a1, b1);
        ScalarAdd(ab, ab, tmp);
        ScalarNegate(ab, ab);
        ScalarAdd(ab, ab, t);
        ScalarMul(ab, ab, u);
        ScalarAdd(ab, ab, neg_mu);
        ScalarMul(tmp, v, ab);
        ScalarAdd(g_sc, g_sc, tmp);
        // H: w*(t - delta)
        ScalarNegate(tmp, delta);
        ScalarAdd(tmp, tmp, t);
        ScalarMul(tmp, tmp, w);
        ScalarAdd(h_sc, h_sc, tmp);

        // G_i: v*(-z - a_(i/32)*s_i); H_i: v*(z + y^-i*(z^2*2^i - b_(i/32)*s_i^-1)).
        // The v*z terms are summed apart (vz_sum). With i = 32h + m, the rest
        // of G_i is -v*a_h * s_m, and the rest of H_i is
        // e_i - v*b_h*y^(-32h) * q_m, where e_i = v*z^2*(2/y)^i is a running
        // product and q_m = s_m^-1 * y^-m = s_(31-m) * y^-m. Both s_m and q_m
        // are products over the bits of m (q_0 = s_31, a set bit k
        // contributing x_k^-2 * y^-(2^k)), so each half's terms come from its
        // factor times s_0 or s_31, one multiplication per term.
        Scalar q_step[ROUNDS];
        for (size_t k = 0; k < ROUNDS; ++k) ScalarMul(q_step[k], xk_inv2[k], yinv_pow2[k]);
        Scalar g_terms[NBITS], h_terms[NBITS], e, two_yinv;
        for (size_t h = 0; h < 2; ++h) {
            Scalar base;
            ScalarMul(base, v, h == 0 ? a0 : a1);
            ScalarNegate(base, base);
            ScalarMul(base, base, s0);
            BitProducts(&g_terms[h * NBITS / 2], base, xk2);
            ScalarMul(base, v, h == 0 ? b0 : b1);
            if (h == 1) ScalarMul(base, base, yinv_pow2[YBITS - 1]);
            ScalarNegate(base, base);
            ScalarMul(base, base, s31);
            BitProducts(&h_terms[h * NBITS / 2], base, q_step);
        }
        ScalarMul(tmp, v, z);
        ScalarAdd(vz_sum, vz_sum, tmp);
        ScalarMul(e, v, z2);
        ScalarAdd(two_yinv, yinv, yinv);
        for (size_t i = 0; i < NBITS; ++i) {
            ScalarAdd(gi_sc[i], gi_sc[i], g_terms[i]);
            ScalarAdd(tmp, h_terms[i], e);
            ScalarAdd(hi_sc[i], hi_sc[i], tmp);
            ScalarMul(e, e, two_yinv);
        }

        // Per-proof points.
        Scalar* psc = &point_sc[j * PTS];
        psc[0] = v;
        ScalarMul(psc[1], v, x);
        ScalarMul(tmp, w, x);
        ScalarNegate(psc[2], tmp);
        ScalarMul(tmp, w, x2);
        ScalarNegate(psc[3], tmp);
        for (size_t k = 0; k < ROUNDS; ++k) {
            ScalarMul(psc[4 + 2 * k], v, xk2[k]);
            ScalarMul(psc[5 + 2 * k], v, xk_inv2[k]);
        }
        ScalarMul(tmp, w, z2);
        ScalarNegate(psc[PTS - 1], tmp);
    }

    // One multi-exponentiation: the shared generators are just more terms.
    Ge* shared = &points[shared_at];
    Scalar* shared_sc = &point_sc[shared_at];
    shared[0] = GeConstG();
    shared_sc[0] = g_sc;
    shared[1] = GeConstH();
    shared_sc[1] = h_sc;
    const size_t half = gens.size() / 2;
    Scalar neg_vz_sum;
    ScalarNegate(neg_vz_sum, vz_sum);
    for (size_t i = 0; i < NBITS; ++i) {
        ScalarAdd(shared_sc[2 + 2 * i], gi_sc[i], neg_vz_sum);
        shared[2 + 2 * i] = gens.point(i);
        ScalarAdd(shared_sc[3 + 2 * i], hi_sc[i], vz_sum);
        shared[3 + 2 * i] = gens.point(half + i);
    }
    Gej sum;
    if (n <= TABLE_MAX_PROOFS) {
        std::vector<Gej> jac(shared_at);
        for (size_t i = 0; i < shared_at; ++i) GejSetGe(jac[i], points[i]);
        const OddTables own = BuildOddTablesVar(jac.data(), shared_at, PROOF_TABLE_WIDTH);
        std::vector<const OddTable*> tp(terms);
        for (size_t i = 0; i < shared_at; ++i) tp[i] = &own[i];
        tp[shared_at] = &GTable();
        tp[shared_at + 1] = &HTable();
        for (size_t i = 0; i < NBITS; ++i) {
            tp[shared_at + 2 + 2 * i] = &gens.g_table(i);
            tp[shared_at + 3 + 2 * i] = &gens.h_table(i);
        }
        const size_t ends[1] = {terms};
        EcmultMultiSharedVar(&sum, 1, ends, tp.data(), point_sc.get());
    } else {
        EcmultPointsVar(sum, points.get(), point_sc.get(), terms);
    }
    return sum.infinity;
}

}  // namespace zkp
