/*
 * Maps output types to and from their option texts, and turns a key or script into the destination
 * for a given type. FormatOutputType holds the one type-to-text mapping, and parsing searches
 * through it, so the two directions cannot disagree. The key functions only compute values, while
 * the script function also records what it builds in the caller's keystore. A requested witness
 * type is a preference: keys or scripts unfit for it get a legacy destination instead.
 */
#include <outputtype.h>

#include <mw/crypto/Keys.h>
#include <mw/exceptions/CryptoException.h>
#include <script/address.h>
#include <script/sign.h>
#include <util/check.h>


const std::string OUTPUT_TYPE_STRING_LEGACY = "legacy";
const std::string OUTPUT_TYPE_STRING_P2SH_SEGWIT = "p2sh-segwit";
const std::string OUTPUT_TYPE_STRING_BECH32 = "bech32";
const std::string OUTPUT_TYPE_STRING_ZODE = "zode";

const std::array<OutputType, 4> OUTPUT_TYPES = {OutputType::LEGACY, OutputType::P2SH_SEGWIT, OutputType::BECH32,
                                                OutputType::ZODE};

bool ParseOutputType(const std::string& type, OutputType& output_type)
{
    // Only types listed in OUTPUT_TYPES can be parsed; "bech32", for example, fails against the
    // first two texts and matches the third.
    for (const OutputType candidate : OUTPUT_TYPES) {
        if (type == FormatOutputType(candidate)) {
            output_type = candidate;
            return true;
        }
    }
    return false;
}

const std::string& FormatOutputType(OutputType type)
{
    switch (type) {
    case OutputType::LEGACY: return OUTPUT_TYPE_STRING_LEGACY;
    case OutputType::P2SH_SEGWIT: return OUTPUT_TYPE_STRING_P2SH_SEGWIT;
    case OutputType::BECH32: return OUTPUT_TYPE_STRING_BECH32;
    case OutputType::ZODE: return OUTPUT_TYPE_STRING_ZODE;
    }
    // Every enumerator returns above, so only a value cast from outside the enum gets here.
    CHECK_NONFATAL(false);
    return OUTPUT_TYPE_STRING_LEGACY;
}

PublicKey MultiplyStealthKey(const PublicKey& spend, const SecretKey& scan_secret)
{
    return PublicKeys::MultiplyKey(spend, scan_secret);
}

CTxDestination GetDestinationForKey(const CPubKey& key, OutputType type, const SecretKey& scan_secret)
{
    switch (type) {
    case OutputType::LEGACY:
        return PKHash(key);
    case OutputType::P2SH_SEGWIT:
    case OutputType::BECH32: {
        // Version 0 witness outputs need compressed keys, so callers asking for either witness
        // type must be ready to receive a PKHash.
        if (!key.IsCompressed()) return PKHash(key);
        const CTxDestination witdest = WitnessV0KeyHash(key);
        if (type == OutputType::P2SH_SEGWIT) return ScriptHash(GetScriptForDestination(witdest));
        return witdest;
    }
    case OutputType::ZODE: {
        CHECK_NONFATAL(!scan_secret.IsNull());
        if (!key.IsCompressed()) {
            throw CryptoException("Failed to parse pubkey: uncompressed key", "MultiplyKey");
        }
        // Only a pointer is passed, without a length, so the compressed check has to come first.
        const PublicKey spend(key.data());
        return StealthAddress(MultiplyStealthKey(spend, scan_secret), spend);
    }
    }
    CHECK_NONFATAL(false);
    return CNoDestination();
}

std::vector<CTxDestination> GetAllDestinationsForKey(const CPubKey& key, const SecretKey& scan_secret)
{
    const PKHash keyid(key);
    std::vector<CTxDestination> dests;
    dests.push_back(keyid);
    if (key.IsCompressed()) {
        // The witness program carries the same hash as the key hash, so it is reused here.
        const CTxDestination segwit = WitnessV0KeyHash(keyid);
        dests.push_back(ScriptHash(GetScriptForDestination(segwit)));
        dests.push_back(segwit);
        // Skipping a null secret avoids the failing check in GetDestinationForKey; a key off the
        // curve still makes the whole call throw.
        if (!scan_secret.IsNull()) dests.push_back(GetDestinationForKey(key, OutputType::ZODE, scan_secret));
    }
    return dests;
}

CTxDestination AddAndGetDestinationForScript(FillableSigningProvider& keystore, const CScript& script, OutputType type)
{
    CHECK_NONFATAL(type != OutputType::ZODE);
    // Must precede IsSolvable, which looks up the witness script in this keystore.
    keystore.AddCScript(script);
    switch (type) {
    case OutputType::LEGACY:
        return ScriptHash(script);
    case OutputType::P2SH_SEGWIT:
    case OutputType::BECH32: {
        const CTxDestination witdest = WitnessV0ScriptHash(script);
        const CScript witprog = GetScriptForDestination(witdest);
        // A witness program that the keystore cannot spend (for example one
        // with uncompressed keys) would lock the coins for good.
        if (!IsSolvable(keystore, witprog)) return ScriptHash(script);
        // Stored for both witness types, because spending the wrapped form requires finding the
        // program by its script hash.
        keystore.AddCScript(witprog);
        if (type == OutputType::BECH32) return witdest;
        return ScriptHash(witprog);
    }
    case OutputType::ZODE:
        break;
    }
    CHECK_NONFATAL(false);
    return CNoDestination();
}
