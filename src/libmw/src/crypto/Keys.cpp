/*
 * Does arithmetic on keys: deriving, multiplying, dividing and adding public points, and adding to
 * or multiplying a secret scalar in place. The point operations parse what they are given, work on
 * the parsed form and serialize the result, and a refusal by the curve code becomes a
 * CryptoException. Convert and MulAddPublic go through PointCache because their points are public,
 * while MultiplyKey and DivideKey stay out of it and wipe the product.
 */
#include <mw/crypto/Keys.h>

#include <mw/common/Lock.h>
#include <mw/crypto/Context.h>
#include <mw/crypto/PointCache.h>
#include <mw/exceptions/CryptoException.h>
#include <support/cleanse.h>
#include <zkp/keys.h>

namespace {

// Point and scalar operations lock separate contexts, so neither kind waits for the other.
Locked<Context> PUBKEY_CONTEXT(std::make_shared<Context>());
Locked<Context> SECKEY_CONTEXT(std::make_shared<Context>());

// The product of a key and a secret is itself secret when it is a shared
// point (stealth addresses): only the caller's copy survives.
PublicKey ToPublicKeyWiping(zkp::pubkey& product)
{
    // Serialized first and wiped after: the caller's product is gone on return and must not be
    // used again.
    PublicKey out = ConversionUtil::ToPublicKey(product);
    memory_cleanse(&product, sizeof(product));
    return out;
}

}  // namespace

PublicKey PublicKeys::Calculate(const BigInt<32>& privateKey)
{
    bool ok;
    {
        auto guard = PUBKEY_CONTEXT.Read();
        // The scalar is checked before any point is worked, so an unusable key gets its own
        // message. StealthSumValidator skips the call for a zero offset.
        ok = zkp::ec_seckey_verify(privateKey.data());
    }
    if (!ok) throw CryptoException("Failed to verify secret key", "Calculate");
    zkp::pubkey pubkey;
    {
        auto guard = PUBKEY_CONTEXT.Read();
        ok = zkp::ec_pubkey_create(pubkey, privateKey.data());
    }
    if (!ok) throw CryptoException("Failed to calculate public key", "Calculate");
    return ConversionUtil::ToPublicKey(pubkey);
}

// Commitments are public (a kernel's excess): the point is looked up where
// the block's other checks parsed it, and remembered as the key's.
PublicKey PublicKeys::Convert(const Commitment& commitment)
{
    zkp::pubkey pubkey;
    zkp::pedersen_commitment_to_pubkey(pubkey, PointCache::ParseCommitment(commitment));
    return PointCache::SerializeKey(pubkey);
}

PublicKey PublicKeys::MultiplyKey(const PublicKey& public_key, const SecretKey& mul)
{
    zkp::pubkey pubkey = ConversionUtil::ToSecp256k1(public_key);
    bool ok;
    {
        auto guard = PUBKEY_CONTEXT.Read();
        ok = zkp::ec_pubkey_tweak_mul(pubkey, mul.data());
    }
    if (!ok) throw CryptoException("secp256k1_ec_pubkey_tweak_mul failed", "MultiplyKey");
    return ToPublicKeyWiping(pubkey);
}

// Multiplies by the inverse of div, which undoes MultiplyKey with the same scalar: 6G divided by 2
// is 6G times the inverse of 2 modulo the group order, or 3G. The inverse is worked in a copy, so
// div keeps its value, and a scalar that cannot be inverted is reported before a malformed key.
PublicKey PublicKeys::DivideKey(const PublicKey& public_key, const SecretKey& div)
{
    SecretKey inv = div;  // wiped when released, on every path
    bool ok;
    {
        auto guard = PUBKEY_CONTEXT.Read();
        ok = zkp::ec_privkey_tweak_inv(inv.data());
    }
    if (!ok) throw CryptoException("secp256k1_ec_privkey_tweak_inv failed", "DivideKey");
    zkp::pubkey pubkey = ConversionUtil::ToSecp256k1(public_key);
    {
        auto guard = PUBKEY_CONTEXT.Read();
        ok = zkp::ec_pubkey_tweak_mul(pubkey, inv.data());
    }
    if (!ok) throw CryptoException("secp256k1_ec_pubkey_tweak_mul failed", "DivideKey");
    return ToPublicKeyWiping(pubkey);
}

// Subtracts by negating and then combining: {5G} less {2G} combines 5G with -2G into 3G. Keys that
// cancel out, as {P} less {P} do, leave the point at infinity, which is refused with an exception.
PublicKey PublicKeys::Add(const std::vector<PublicKey>& publicKeys, const std::vector<PublicKey>& subtract)
{
    const std::vector<zkp::pubkey> pubkeys = ConversionUtil::ToSecp256k1(publicKeys);
    std::vector<zkp::pubkey> to_negate = ConversionUtil::ToSecp256k1(subtract);
    std::vector<const zkp::pubkey*> ptrs;
    ptrs.reserve(pubkeys.size() + to_negate.size());
    // The pointers lead into the two vectors, so neither may be resized before the combine below.
    for (const zkp::pubkey& key : pubkeys) ptrs.push_back(&key);
    for (zkp::pubkey& key : to_negate) {
        // Negation of a parsed key cannot fail.
        auto guard = PUBKEY_CONTEXT.Read();
        zkp::ec_pubkey_negate(key);
        ptrs.push_back(&key);
    }
    zkp::pubkey sum;
    bool ok;
    {
        auto guard = PUBKEY_CONTEXT.Read();
        ok = zkp::ec_pubkey_combine(sum, ptrs.data(), ptrs.size());
    }
    if (!ok) throw CryptoException("Failed to combine public keys.", "Add");
    return ConversionUtil::ToPublicKey(sum);
}

// Gives mul*public_key + add, with the error texts of MultiplyKey followed by Add. It saves
// serializing and parsing the product in between. The points pass through PointCache and the
// product is not wiped, so this is for results that are public, not for shared secrets.
PublicKey PublicKeys::MulAddPublic(const PublicKey& public_key, const SecretKey& mul, const PublicKey& add)
{
    zkp::pubkey product = PointCache::ParseKey(public_key);
    bool ok;
    {
        auto guard = PUBKEY_CONTEXT.Read();
        ok = zkp::ec_pubkey_tweak_mul(product, mul.data());
    }
    if (!ok) throw CryptoException("secp256k1_ec_pubkey_tweak_mul failed", "MultiplyKey");
    const zkp::pubkey addend = PointCache::ParseKey(add);
    const zkp::pubkey* terms[2] = {&product, &addend};
    zkp::pubkey sum;
    {
        auto guard = PUBKEY_CONTEXT.Read();
        ok = zkp::ec_pubkey_combine(sum, terms, 2);
    }
    if (!ok) throw CryptoException("Failed to combine public keys.", "Add");
    return PointCache::SerializeKey(sum);
}

// The start of a chain: the key is verified here, and Add and Mul then work on the object's own
// key.
SecretKeys SecretKeys::From(const SecretKey& key)
{
    bool ok;
    {
        auto guard = SECKEY_CONTEXT.Read();
        ok = zkp::ec_seckey_verify(key.data());
    }
    if (!ok) throw CryptoException("secp256k1_ec_seckey_verify failed", "From");
    return SecretKeys(key);
}

// The sum modulo the group order replaces m_key and the old key is not kept. Returning the object
// lets calls be chained.
SecretKeys& SecretKeys::Add(const SecretKey& add)
{
    bool ok;
    {
        auto guard = SECKEY_CONTEXT.Read();
        ok = zkp::ec_privkey_tweak_add(m_key.data(), add.data());
    }
    if (!ok) throw CryptoException("secp256k1_ec_privkey_tweak_add failed", "Add");
    return *this;
}

// Order matters in a chain: from 2, Add(3) then Mul(4) gives 20, but Mul(4) then Add(3) gives 11.
SecretKeys& SecretKeys::Mul(const SecretKey& mul)
{
    bool ok;
    {
        auto guard = SECKEY_CONTEXT.Read();
        ok = zkp::ec_privkey_tweak_mul(m_key.data(), mul.data());
    }
    if (!ok) throw CryptoException("secp256k1_ec_privkey_tweak_mul failed", "Mul");
    return *this;
}
