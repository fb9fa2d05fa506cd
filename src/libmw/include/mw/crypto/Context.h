// The curve context shared by the extension block's cryptographic units and
// the conversions between the library's value types (Commitment, PublicKey,
// Signature) and the curve layer's parsed forms.
//
// A Context owns nothing secret: the curve layer keeps no blinding state (its
// secret-dependent code is constant time), so Randomized() only hands the
// context back for the signing and proving calls that the units make under
// their writer guard. The 256 range-proof generators are built once per
// process, on first use, and shared read-only by every Context.
//
// Thread safety: a Context is immutable; each unit guards its own in a
// Locked<Context>. ConversionUtil is stateless.
#ifndef QRV_LIBMW_MW_CRYPTO_CONTEXT_H_
#define QRV_LIBMW_MW_CRYPTO_CONTEXT_H_

#include <mw/models/crypto/Commitment.h>
#include <mw/models/crypto/PublicKey.h>
#include <mw/models/crypto/Signature.h>
#include <zkp/generators.h>
#include <zkp/keys.h>
#include <zkp/pedersen.h>

#include <array>
#include <memory>
#include <vector>

class Context
{
public:
    Context() = default;

    const Context& Get() const { return *this; }
    Context& Get() { return *this; }
    const zkp::bulletproof_generators& GetGenerators() const;

    // The context, ready for signing or proving; callers hold the unit's
    // writer guard from this call to the end of that work.
    Context& Randomized() { return *this; }
};

// The 64 signature bytes as the curve layer takes them.
using ParsedSignature = std::array<uint8_t, Signature::SIZE>;

class ConversionUtil
{
public:
    static PublicKey ToPublicKey(const zkp::pubkey& pubkey);
    static PublicKey ToPublicKey(const Commitment& commitment);
    static Commitment ToCommitment(const zkp::pedersen_commitment& commitment);
    static Signature ToSignature(const ParsedSignature& signature);

    // Parsers; each raises CryptoException ("ToSecp256k1") on bytes that do
    // not encode a valid value.
    static ParsedSignature ToSecp256k1(const Signature& signature);
    static zkp::pedersen_commitment ToSecp256k1(const Commitment& commitment);
    static zkp::pubkey ToSecp256k1(const PublicKey& publicKey);

    static std::vector<ParsedSignature> ToSecp256k1(const std::vector<const Signature*>& signatures);
    static std::vector<zkp::pedersen_commitment> ToSecp256k1(const std::vector<Commitment>& commitments);
    static std::vector<zkp::pubkey> ToSecp256k1(const std::vector<PublicKey>& publicKeys);
};

#endif  // QRV_LIBMW_MW_CRYPTO_CONTEXT_H_
