/*
 * Computes commitments, their sums and blinding factors by chaining scalar, curve and hash
 * helpers. Bytes are read into scalars, a multiplication yields a Gej, and that is tested for
 * infinity before it becomes the affine point a commitment stores. Constant-time paths share
 * Commit, while the public and summing paths use the Var routines. Two values are built once and
 * then shared read-only: J itself, and the table of its multiples.
 */
#include <zkp/pedersen.h>

#include <zkp/ct.h>
#include <zkp/ecmult.h>
#include <zkp/hash.h>
#include <zkp/scalar.h>

#include <crypto/sha256.h>
#include <support/cleanse.h>

#include <vector>

namespace zkp {
namespace {

// Wipes its scalar on scope exit, so the early returns below need no cleanup of their own.
struct SecretScalar {
    Scalar s;
    ~SecretScalar() { ScalarWipe(s); }
};

Ge MakeJ()
{
    uint8_t hx[32], jx[32];
    FeGetB32(hx, GeConstH().x);
    CSHA256().Write(hx, 32).Finalize(jx);
    Fe x;
    FeSetB32(x, jx);
    Ge j;
    GeSetXOVar(j, x, false);
    return j;
}

// r = blind*G + value*H in constant time.
void Commit(Gej& r, const Scalar& blind, uint64_t value)
{
    SecretScalar v;
    // No range check is needed: a 64-bit value is always below n.
    ScalarSetU64(v.s, value);
    const OddTable* tables[2] = {&GConstTable(), &HConstTable()};
    const Scalar scalars[2] = {blind, v.s};
    EcmultConstMulti(r, tables, scalars, 2);
}

}  // namespace

const Ge& GeneratorJ()
{
    static const Ge j = MakeJ();
    return j;
}

bool pedersen_commit(pedersen_commitment& out, const uint8_t* blind32, uint64_t value)
{
    SecretScalar b;
    if (!Public(ScalarSetB32Checked(b.s, blind32))) return false;
    Gej r;
    Commit(r, b.s, value);
    if (Public(r.infinity)) return false;
    GeSetGej(out.point, r);
    return true;
}

bool pedersen_commit_public(pedersen_commitment& out, const uint8_t* blind32, uint64_t value)
{
    Scalar b, v;
    if (!ScalarSetB32Checked(b, blind32)) return false;
    ScalarSetU64(v, value);
    Gej r;
    // The first scalar goes with the point passed in and the second with G, so this is v*H + b*G.
    EcmultDoubleVar(r, GeConstH(), v, b);
    if (r.infinity) return false;
    GeSetGejVar(out.point, r);
    return true;
}

bool pedersen_commitment_parse(pedersen_commitment& out, const uint8_t* in33)
{
    return CommitmentParse(out.point, in33);
}

size_t pedersen_commitment_parse_many(pedersen_commitment* out, const uint8_t* const* in33, size_t n)
{
    std::vector<Ge> points(n);
    const size_t parsed = CommitmentParseMany(points.data(), in33, n);
    // On failure the parsed prefix is still stored: if the third of five is bad, out[0] and out[1]
    // are written and 2 is returned.
    for (size_t i = 0; i < parsed; ++i) out[i].point = points[i];
    return parsed;
}

void pedersen_commitment_serialize(uint8_t* out33, const pedersen_commitment& commit)
{
    CommitmentSerialize(out33, commit.point);
}

void pedersen_commitment_to_pubkey(pubkey& out, const pedersen_commitment& commit) { out.point = commit.point; }

bool pedersen_commit_sum(pedersen_commitment& out, const pedersen_commitment* const* pos, size_t npos,
                         const pedersen_commitment* const* neg, size_t nneg)
{
    Gej acc;
    GejSetInfinity(acc);
    for (size_t i = 0; i < npos; ++i) GejAddGeVar(acc, acc, pos[i]->point);
    for (size_t i = 0; i < nneg; ++i) {
        Ge n;
        GeNeg(n, neg[i]->point);
        GejAddGeVar(acc, acc, n);
    }
    // Tested only after the last term, because a running sum may pass through infinity: A - A - B
    // ends at -B, which is valid.
    if (acc.infinity) return false;
    GeSetGejVar(out.point, acc);
    return true;
}

bool pedersen_blind_sum(uint8_t* out32, const uint8_t* const* blinds, size_t n, size_t npositive)
{
    SecretScalar acc, x;
    ScalarClear(acc.s);
    for (size_t i = 0; i < n; ++i) {
        if (!Public(ScalarSetB32Checked(x.s, blinds[i]))) return false;
        // With n = 3 and npositive = 2 this gives b0 + b1 - b2; npositive >= n negates nothing.
        if (i >= npositive) ScalarNegate(x.s, x.s);
        ScalarAdd(acc.s, acc.s, x.s);
    }
    ScalarGetB32(out32, acc.s);
    return true;
}

bool blind_switch(uint8_t* out32, const uint8_t* blind32, uint64_t value)
{
    SecretScalar x;
    // An overflowing blind reads as zero.
    ScalarSetB32Checked(x.s, blind32);
    if (Public(ScalarIsZero(x.s))) return false;
    Gej c, xj;
    Commit(c, x.s, value);
    if (Public(c.infinity)) return false;
    // Built by the first call that gets this far, then reused.
    static const OddTables j_table = BuildOddTableVar(GeneratorJ(), CONST_TABLE_WIDTH);
    const OddTable* jt = &j_table[0];
    EcmultConstMulti(xj, &jt, &x.s, 1);
    Ge ca, xja;
    GeSetGej(ca, c);
    GeSetGej(xja, xj);
    uint8_t buf[66], h[32];
    CommitmentSerialize(buf, ca);
    PubkeySerialize(buf + 33, xja);
    CSHA256().Write(buf, sizeof(buf)).Finalize(h);
    SecretScalar hs;
    // h >= n has probability about 2^-128.
    const bool ok = Public(ScalarSetB32Checked(hs.s, h));
    // Failure doesn't return here, so the wipes below run either way; xj and xja hold x*J, which
    // depends on the blind.
    if (ok) {
        ScalarAdd(x.s, x.s, hs.s);
        ScalarGetB32(out32, x.s);
    }
    memory_cleanse(buf, sizeof(buf));
    memory_cleanse(h, sizeof(h));
    memory_cleanse(&xj, sizeof(xj));
    memory_cleanse(&xja, sizeof(xja));
    return ok;
}

}  // namespace zkp
