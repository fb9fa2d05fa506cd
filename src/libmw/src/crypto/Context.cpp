/*
 * Converts commitments, keys and signatures between their serialized forms and the parsed ones the
 * curve code works on. Serializing has no failure path here, while parsing a commitment or key
 * throws CryptoException when the bytes are refused. Lists of commitments or keys go through one
 * batch parser, which falls back on the single conversions to report an error. The parse and
 * serialize routines run under a read lock on this unit's own context.
 */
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
    // Built once, on the first call, and shared by all Context objects; the language makes that
    // first initialization thread-safe.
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
    // The read lock above has been released by now, as this overload takes the same lock itself.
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

// The parsed form is a copy of the signature's bytes, so unlike the conversions of commitments and
// keys this one checks nothing and has no error of its own to throw.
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
    // Thrown after the lock's scope has ended, so the message is formatted without holding up
    // other users of the context.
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

// Results keep the order of the input. The pointers are followed as they are, so none may be null.
std::vector<ParsedSignature> ConversionUtil::ToSecp256k1(const std::vector<const Signature*>& signatures)
{
    std::vector<ParsedSignature> out;
    out.reserve(signatures.size());
    for (const Signature* signature : signatures) out.push_back(ToSecp256k1(*signature));
    return out;
}

namespace {

// Many commitments or keys are parsed at once, their square roots taken
// together; the first one that does not parse throws as it would alone.
template <typename Parsed, typename Bytes, typename ParseFn>
std::vector<Parsed> ParseMany(const std::vector<Bytes>& items, ParseFn parse_many, const char* what)
{
    std::vector<const uint8_t*> in;
    in.reserve(items.size());
    for (const Bytes& item : items) in.push_back(item.data());
    // Created at full size, not just reserved, because the parser writes the elements through a
    // raw pointer.
    std::vector<Parsed> out(items.size());
    size_t parsed;
    {
        auto guard = SECP256K1_CONTEXT.Read();
        parsed = parse_many(out.data(), in.data(), in.size());
    }
    // The count of items parsed is also the index of the first bad one. With 5 items of which the
    // third is bad it is 2, and items[2] is parsed again alone so that its own message is thrown.
    // The second throw is reached only if that single parse accepts the item.
    if (parsed < items.size()) {
        ConversionUtil::ToSecp256k1(items[parsed]);
        throw CryptoException(what, "ToSecp256k1");
    }
    return out;
}

}  // namespace

std::vector<zkp::pedersen_commitment> ConversionUtil::ToSecp256k1(const std::vector<Commitment>& commitments)
{
    return ParseMany<zkp::pedersen_commitment>(commitments, zkp::pedersen_commitment_parse_many,
                                               "Failed to parse commitment");
}

std::vector<zkp::pubkey> ConversionUtil::ToSecp256k1(const std::vector<PublicKey>& publicKeys)
{
    return ParseMany<zkp::pubkey>(publicKeys, zkp::ec_pubkey_parse_many, "Failed to parse pubkey");
}
