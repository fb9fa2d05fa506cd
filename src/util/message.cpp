/*
 * Signs texts with a key and checks such signatures against an address. Both directions hash
 * through MessageHash, so a change to the prefix or the serialization invalidates signatures made
 * earlier. No public key is supplied for verification: it is recovered from the signature and its
 * hash compared with the address.
 */
#include <util/message.h>

#include <hash.h>
#include <key_io.h>
#include <pubkey.h>
#include <script/standard.h>
#include <serialize.h>
#include <util/check.h>
#include <util/strencodings.h>

#include <boost/variant/get.hpp>

#include <vector>

const std::string MESSAGE_MAGIC = "Quorvalenton Signed Message:\n";

uint256 MessageHash(const std::string& message)
{
    CHashWriter hasher(SER_GETHASH, 0);
    hasher << MESSAGE_MAGIC << message;
    return hasher.GetHash();
}

bool MessageSign(const CKey& privkey, const std::string& message, std::string& signature)
{
    std::vector<unsigned char> sig;
    // Signing fills a local buffer, so a failure leaves the caller's string untouched.
    if (!privkey.SignCompact(MessageHash(message), sig)) return false;
    signature = EncodeBase64(sig);
    return true;
}

MessageVerificationResult MessageVerify(const std::string& address, const std::string& signature, const std::string& message)
{
    const CTxDestination dest = DecodeDestination(address);
    if (!IsValidDestination(dest)) return MessageVerificationResult::ERR_INVALID_ADDRESS;
    const PKHash* key_hash = boost::get<PKHash>(&dest);
    if (key_hash == nullptr) return MessageVerificationResult::ERR_ADDRESS_NO_KEY;

    bool invalid = false;
    const std::vector<unsigned char> sig = DecodeBase64(signature.c_str(), &invalid);
    if (invalid) return MessageVerificationResult::ERR_MALFORMED_SIGNATURE;

    CPubKey pubkey;
    if (!pubkey.RecoverCompact(MessageHash(message), sig)) return MessageVerificationResult::ERR_PUBKEY_NOT_RECOVERED;
    // Recovery alone proves little, since a signature over another message can still yield some
    // key; only this comparison ties it to the address.
    if (!(PKHash(pubkey) == *key_hash)) return MessageVerificationResult::ERR_NOT_SIGNED;
    return MessageVerificationResult::OK;
}

std::string SigningResultString(SigningResult res)
{
    switch (res) {
    case SigningResult::OK: return "No error";
    case SigningResult::PRIVATE_KEY_NOT_AVAILABLE: return "Private key not available";
    case SigningResult::SIGNING_FAILED: return "Sign failed";
    }
    // Reached only by a value outside the enumerators; the check throws, so the return below just
    // satisfies the compiler.
    CHECK_NONFATAL(false);
    return {};
}
