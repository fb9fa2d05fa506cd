#include <mw/crypto/Context.h>

#include <mw/common/Lock.h>
#include <mw/exceptions/CryptoException.h>
#include <mw/util/StringUtil.h>

namespace {

// The conversions' own context, as the other units have theirs.
Locked<Context> SECP256K1_CONTEXT(std::make_shared<Context>());

}  // namespace

const zkp::bulletproof_generators& Context::GetGenerators() const
{
    static const std::unique_ptr<zkp::bulletproof_generators> gens = zkp::bulletproof_generators_create(256);
    return *gens;
}

PublicKey ConversionUtil::ToPublicKey(const zkp::pubkey& pubkey)
{
    BigInt<PublicKey::SIZE> out;
    {
        auto guard = SECP256K1_CONTEXT.Read();
        zkp::ec_pubkey_serialize(out.data(), pubkey);
    }
    return PublicKey(std::move(out));
}

PublicKey ConversionUtil::ToPublicKey(const Commitment& commitment)
{
    const zkp::pedersen_commitment parsed = ToSecp256k1(commitment);
    zkp::pubkey pubkey;
    {
        auto guard = SECP256K1_CONTEXT.Read();
        zkp::pedersen_commitment_to_pubkey(pubkey, parsed);
    }
    return ToPublicKey(pubkey);
}

Commitment ConversionUtil::ToCommitment(const zkp::pedersen_commitment& commitment)
{
    BigInt<Commitment::SIZE> out;
    {
        auto guard = SECP256K1_CONTEXT.Read();
        zkp::pedersen_commitment_serialize(out.data(), commitment);
    }
    return Commitment(std::move(out));
}

Signature ConversionUtil::ToSignature(const ParsedSignature& signature) { return Signature(signature.data()); }

ParsedSignature ConversionUtil::ToSecp256k1(const Signature& signature)
{
    ParsedSignature out;
    std::copy(signature.data(), signature.data() + Signature::SIZE, out.begin());
    return out;
}

zkp::pedersen_commitment ConversionUtil::ToSecp256k1(const Commitment& commitment)
{
    zkp::pedersen_commitment out;
    bool ok;
    {
        auto guard = SECP256K1_CONTEXT.Read();
        ok = zkp::pedersen_commitment_parse(out, commitment.data());
    }
    if (!ok) {
        throw CryptoException(StringUtil::Format("Failed to parse commitment: {}", commitment.Format()),
                              "ToSecp256k1");
    }
    return out;
}

zkp::pubkey ConversionUtil::ToSecp256k1(const PublicKey& publicKey)
{
    zkp::pubkey out;
    bool ok;
    {
        auto guard = SECP256K1_CONTEXT.Read();
        ok = zkp::ec_pubkey_parse(out, publicKey.data());
    }
    if (!ok) {
        throw CryptoException(StringUtil::Format("Failed to parse pubkey: {}", publicKey.Format()), "ToSecp256k1");
    }
    return out;
}

std::vector<ParsedSignature> ConversionUtil::ToSecp256k1(const std::vector<const Signature*>& signatures)
{
    std::vector<ParsedSignature> out;
    out.reserve(signatures.size());
    for (const Signature* signature : signatures) out.push_back(ToSecp256k1(*signature));
    return out;
}

// Many commitments or keys are parsed at once, their square roots taken
// together; the first one that does not parse throws as it would alone.
std::vector<zkp::pedersen_commitment> ConversionUtil::ToSecp256k1(const std::vector<Commitment>& commitments)
{
    std::vector<const uint8_t*> in;
    in.reserve(commitments.size());
    for (const Commitment& commitment : commitments) in.push_back(commitment.data());
    std::vector<zkp::pedersen_commitment> out(commitments.size());
    size_t parsed;
    {
        auto guard = SECP256K1_CONTEXT.Read();
        parsed = zkp::pedersen_commitment_parse_many(out.data(), in.data(), in.size());
    }
    if (parsed < commitments.size()) {
        ToSecp256k1(commitments[parsed]);
        throw CryptoException("Failed to parse commitment", "ToSecp256k1");
    }
    return out;
}

std::vector<zkp::pubkey> ConversionUtil::ToSecp256k1(const std::vector<PublicKey>& publicKeys)
{
    std::vector<const uint8_t*> in;
    in.reserve(publicKeys.size());
    for (const PublicKey& key : publicKeys) in.push_back(key.data());
    std::vector<zkp::pubkey> out(publicKeys.size());
    size_t parsed;
    {
        auto guard = SECP256K1_CONTEXT.Read();
        parsed = zkp::ec_pubkey_parse_many(out.data(), in.data(), in.size());
    }
    if (parsed < publicKeys.size()) {
        ToSecp256k1(publicKeys[parsed]);
        throw CryptoException("Failed to parse pubkey", "ToSecp256k1");
    }
    return out;
}
