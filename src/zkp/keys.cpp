/*
 * Decodes keys and tweaks from bytes, computes on scalars or points, and encodes the result.
 * Secret scalars live in a SecretScalar, whose destructor wipes them on every return path,
 * refusals included. The in-place secret key calls write their buffer only after the last check,
 * so a refusal leaves it as it was, save in ec_privkey_tweak_inv, which zeroes it.
 */
#include <zkp/keys.h>

#include <zkp/ct.h>
#include <zkp/ecmult.h>
#include <zkp/scalar.h>

#include <support/cleanse.h>

#include <cstring>
#include <vector>

namespace zkp {
namespace {

// Holds a secret scalar and wipes it when released.
struct SecretScalar {
    Scalar s;
    ~SecretScalar() { ScalarWipe(s); }
};

// Parses a valid secret key (0 < k < n).
bool ParseSeckey(Scalar& out, const uint8_t* seckey32)
{
    // Both tests run on every key; only the verdict is revealed.
    bool ok = ScalarSetB32Checked(out, seckey32);
    ok &= !ScalarIsZero(out);
    return Public(ok);
}

}  // namespace

bool ec_seckey_verify(const uint8_t* seckey32)
{
    SecretScalar k;
    return ParseSeckey(k.s, seckey32);
}

bool ec_pubkey_create(pubkey& out, const uint8_t* seckey32)
{
    SecretScalar k;
    if (!ParseSeckey(k.s, seckey32)) return false;
    Gej r;
    EcmultGen(r, k.s);
    GeSetGej(out.point, r);
    // The Jacobian coordinates can tell more about k than the public affine point does.
    memory_cleanse(&r, sizeof(r));
    return true;
}

bool ec_pubkey_parse(pubkey& out, const uint8_t* in33) { return PubkeyParse(out.point, in33); }

size_t ec_pubkey_parse_many(pubkey* out, const uint8_t* const* in33, size_t n)
{
    static_assert(sizeof(pubkey) == sizeof(Ge), "a key is its point");
    // Parsing goes to a temporary so that only the leading good keys reach out: if the third of
    // four fails, parsed is 2 and out[2] and out[3] stay untouched.
    std::vector<Ge> points(n);
    const size_t parsed = PubkeyParseMany(points.data(), in33, n);
    for (size_t i = 0; i < parsed; ++i) out[i].point = points[i];
    return parsed;
}

void ec_pubkey_serialize(uint8_t* out33, const pubkey& key) { PubkeySerialize(out33, key.point); }

void ec_pubkey_negate(pubkey& key) { GeNeg(key.point, key.point); }

bool ec_pubkey_tweak_mul(pubkey& key, const uint8_t* tweak32)
{
    SecretScalar t;
    if (!ParseSeckey(t.s, tweak32)) return false;
    Gej r;
    EcmultConst(r, key.point, t.s);
    // A finite key times a non-zero scalar below the prime order is finite.
    GeSetGej(key.point, r);
    // r is tweak*P in other coordinates: for a stealth address that is the
    // shared secret point itself.
    memory_cleanse(&r, sizeof(r));
    return true;
}

bool ec_pubkey_combine(pubkey& out, const pubkey* const* keys, size_t n)
{
    if (n == 0) return false;
    Gej acc;
    GejSetInfinity(acc);
    // Repeated and opposite keys are fine, and the sum may pass through infinity: P, -P, Q ends at
    // Q. Only the final sum is tested.
    for (size_t i = 0; i < n; ++i) GejAddGeVar(acc, acc, keys[i]->point);
    if (acc.infinity) return false;
    GeSetGejVar(out.point, acc);
    return true;
}

bool ec_privkey_tweak_add(uint8_t* seckey32, const uint8_t* tweak32)
{
    SecretScalar k, t;
    if (!ParseSeckey(k.s, seckey32)) return false;
    // Unlike in the multiplication, a tweak of 0 is accepted and leaves the key unchanged.
    if (!Public(ScalarSetB32Checked(t.s, tweak32))) return false;
    ScalarAdd(k.s, k.s, t.s);
    // Happens exactly when tweak = n - key, such as key 5 with tweak n - 5.
    if (Public(ScalarIsZero(k.s))) return false;
    ScalarGetB32(seckey32, k.s);
    return true;
}

bool ec_privkey_tweak_mul(uint8_t* seckey32, const uint8_t* tweak32)
{
    SecretScalar k, t;
    if (!ParseSeckey(k.s, seckey32)) return false;
    if (!ParseSeckey(t.s, tweak32)) return false;
    // No zero test is needed: n is prime, so two non-zero factors give a non-zero product.
    ScalarMul(k.s, k.s, t.s);
    ScalarGetB32(seckey32, k.s);
    return true;
}

bool ec_privkey_negate(uint8_t* seckey32)
{
    SecretScalar k;
    if (!ParseSeckey(k.s, seckey32)) return false;
    ScalarNegate(k.s, k.s);
    ScalarGetB32(seckey32, k.s);
    return true;
}

bool ec_privkey_tweak_inv(uint8_t* key32)
{
    SecretScalar k;
    // ParseSeckey would refuse 0, which has to pass here.
    if (!Public(ScalarSetB32Checked(k.s, key32))) {
        std::memset(key32, 0, 32);
        return false;
    }
    ScalarInv(k.s, k.s);
    ScalarGetB32(key32, k.s);
    return true;
}

}  // namespace zkp
