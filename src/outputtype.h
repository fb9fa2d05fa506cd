// Output types: the kind of address the wallet makes for a key (legacy,
// script-hash-wrapped witness, native witness, or extension-block stealth
// address), their option texts, and the destinations of a key or script
// under each type.
//
// Thread safety: values only; AddAndGetDestinationForScript writes into the
// keystore it is given, under that keystore's lock.
#ifndef QRV_OUTPUTTYPE_H_
#define QRV_OUTPUTTYPE_H_

#include <mw/models/crypto/PublicKey.h>
#include <mw/models/crypto/SecretKey.h>
#include <pubkey.h>
#include <script/signingprovider.h>
#include <script/standard.h>

#include <array>
#include <string>
#include <vector>

enum class OutputType {
    LEGACY = 0,
    P2SH_SEGWIT = 1,
    BECH32 = 2,
    ZODE = 3, //!< extension-block stealth address
};

extern const std::array<OutputType, 4> OUTPUT_TYPES;

extern const std::string OUTPUT_TYPE_STRING_LEGACY;
extern const std::string OUTPUT_TYPE_STRING_P2SH_SEGWIT;
extern const std::string OUTPUT_TYPE_STRING_BECH32;
extern const std::string OUTPUT_TYPE_STRING_ZODE;

/** Exact, case-sensitive; on false `type` is unchanged. */
NODISCARD bool ParseOutputType(const std::string& str, OutputType& type);
const std::string& FormatOutputType(OutputType type);

/** The scan key of a stealth address whose spend key is `spend`:
 *  spend × scan_secret. Throws CryptoException when `spend` is no curve
 *  point or the secret is not a valid non-zero scalar. */
PublicKey MultiplyStealthKey(const PublicKey& spend, const SecretKey& scan_secret);

/** REQUIRES: type != ZODE or !scan_secret.IsNull(). For ZODE the key must be
 *  compressed and on the curve, else CryptoException. */
CTxDestination GetDestinationForKey(const CPubKey& key, OutputType type, const SecretKey& scan_secret);

/** Every destination of `key`: key hash; for a compressed key also the
 *  wrapped and native witness key hash, and the stealth address when the
 *  scan secret is not null. */
std::vector<CTxDestination> GetAllDestinationsForKey(const CPubKey& key, const SecretKey& scan_secret);

/** Adds `script` (and, when solvable, its witness program) to the keystore
 *  and returns its destination under `type`. REQUIRES: type != ZODE. */
CTxDestination AddAndGetDestinationForScript(FillableSigningProvider& keystore, const CScript& script, OutputType type);

#endif  // QRV_OUTPUTTYPE_H_
