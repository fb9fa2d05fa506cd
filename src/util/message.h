// Signed messages: a text signed with the key behind a key-hash address, as
// a Base64 recoverable signature, and its check against the address alone.
//
// Thread safety: stateless.
#ifndef QRV_UTIL_MESSAGE_H_
#define QRV_UTIL_MESSAGE_H_

#include <key.h>
#include <uint256.h>

#include <string>

/** Prefixed to every message before hashing, so that a signed message can
 *  never pass for a signed transaction. */
extern const std::string MESSAGE_MAGIC;

enum class MessageVerificationResult {
    ERR_INVALID_ADDRESS = 0,      //!< not an address of this network
    ERR_ADDRESS_NO_KEY = 1,       //!< the address is not a key-hash address
    ERR_MALFORMED_SIGNATURE = 2,  //!< the signature is not Base64
    ERR_PUBKEY_NOT_RECOVERED = 3, //!< no key recovers from the signature
    ERR_NOT_SIGNED = 4,           //!< the recovered key is not the address's
    OK = 5,
};

enum class SigningResult {
    OK = 0,
    PRIVATE_KEY_NOT_AVAILABLE = 1,
    SIGNING_FAILED = 2,
};

/** Double SHA-256 of MESSAGE_MAGIC and `message`, each length-prefixed. */
uint256 MessageHash(const std::string& message);

/** On success `signature` becomes the Base64 of the 65-byte compact
 *  signature; on failure it is left alone. */
bool MessageSign(const CKey& privkey, const std::string& message, std::string& signature);

MessageVerificationResult MessageVerify(const std::string& address, const std::string& signature, const std::string& message);

std::string SigningResultString(SigningResult res);

#endif  // QRV_UTIL_MESSAGE_H_
