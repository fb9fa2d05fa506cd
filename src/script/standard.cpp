/*
 * Translates between output scripts and the destinations they pay. Solver matches a script against
 * the known templates and returns its type with the data pushed in it; the two extraction
 * functions turn those pieces into addresses by position, so they depend on the layout Solver
 * gives each type. In the other direction a visitor builds the script for a destination, and
 * separate builders cover raw keys, multisig and peg-ins. The hash types convert into each other
 * by copying their bytes, without hashing again.
 */
#include <script/standard.h>

#include <crypto/sha256.h>
#include <hash.h>
#include <pubkey.h>
#include <script/script.h>

#include <cassert>
#include <string>

typedef std::vector<unsigned char> valtype;

// Solver reads neither of these, so changing them does not alter how a script is classified.
bool fAcceptDatacarrier = DEFAULT_ACCEPT_DATACARRIER;
unsigned nMaxDatacarrierBytes = MAX_OP_RETURN_RELAY;

namespace {
// The same 20 bytes under another hash type.
template <typename T>
uint160 ToUint160(const T& h)
{
    // The copy below does not check for room, so T must hold no more than the 20 bytes that fit
    // here.
    uint160 result;
    std::copy(h.begin(), h.end(), result.begin());
    return result;
}
}  // namespace

// Hashes the script, while the constructor from a ScriptHash reuses the finished hash. Both give
// the same id for one script, so the bytes in a script-hash output serve directly as a lookup key.
CScriptID::CScriptID(const CScript& in) : BaseHash(Hash160(in)) {}
CScriptID::CScriptID(const ScriptHash& in) : BaseHash(ToUint160(in)) {}

ScriptHash::ScriptHash(const CScript& in) : BaseHash(Hash160(in)) {}
ScriptHash::ScriptHash(const CScriptID& in) : BaseHash(ToUint160(in)) {}

// PKHash, WitnessV0KeyHash and CKeyID of one public key carry the same 20 bytes, which is why
// ToKeyID needs no key to convert them.
PKHash::PKHash(const CPubKey& pubkey) : BaseHash(pubkey.GetID()) {}
PKHash::PKHash(const CKeyID& pubkey_id) : BaseHash(pubkey_id) {}

WitnessV0KeyHash::WitnessV0KeyHash(const CPubKey& pubkey) : BaseHash(pubkey.GetID()) {}
WitnessV0KeyHash::WitnessV0KeyHash(const PKHash& pubkey_hash) : BaseHash(ToUint160(pubkey_hash)) {}

CKeyID ToKeyID(const PKHash& key_hash) { return CKeyID{ToUint160(key_hash)}; }

CKeyID ToKeyID(const WitnessV0KeyHash& key_hash) { return CKeyID{ToUint160(key_hash)}; }

// A single SHA-256 of the script, 32 bytes long, unlike the 20-byte Hash160 used for ScriptHash.
// Applying RIPEMD-160 to these bytes gives the CScriptID of the same script.
WitnessV0ScriptHash::WitnessV0ScriptHash(const CScript& in)
{
    CSHA256().Write(in.data(), in.size()).Finalize(begin());
}

std::string GetTxnOutputType(TxoutType t)
{
    switch (t) {
    case TxoutType::NONSTANDARD: return "nonstandard";
    case TxoutType::PUBKEY: return "pubkey";
    case TxoutType::PUBKEYHASH: return "pubkeyhash";
    case TxoutType::SCRIPTHASH: return "scripthash";
    case TxoutType::MULTISIG: return "multisig";
    case TxoutType::NULL_DATA: return "nulldata";
    case TxoutType::WITNESS_V0_KEYHASH: return "witness_v0_keyhash";
    case TxoutType::WITNESS_V0_SCRIPTHASH: return "witness_v0_scripthash";
    case TxoutType::WITNESS_V1_TAPROOT: return "witness_v1_taproot";
    case TxoutType::WITNESS_ZODE_PEGIN: return "witness_zode_pegin";
    case TxoutType::WITNESS_ZODE_HOGADDR: return "witness_zode_hogaddr";
    case TxoutType::WITNESS_UNKNOWN: return "witness_unknown";
    }  // every enumerator is handled, so the compiler flags a new one
    assert(false);
    return "nonstandard";
}

// Matches one direct push of a key followed by OP_CHECKSIG. For a 33-byte compressed key the
// script has 35 bytes: the length, the key at 1 to 33 and the opcode at 34. When the size check
// refuses the key, pubkey still holds the rejected bytes; Solver reuses that buffer for the next
// template, which overwrites it on a match.
static bool MatchPayToPubkey(const CScript& script, valtype& pubkey)
{
    if (script.size() == CPubKey::SIZE + 2 && script[0] == CPubKey::SIZE && script.back() == OP_CHECKSIG) {
        pubkey = valtype(script.begin() + 1, script.begin() + CPubKey::SIZE + 1);
        return CPubKey::ValidSize(pubkey);
    }
    if (script.size() == CPubKey::COMPRESSED_SIZE + 2 && script[0] == CPubKey::COMPRESSED_SIZE &&
        script.back() == OP_CHECKSIG) {
        pubkey = valtype(script.begin() + 1, script.begin() + CPubKey::COMPRESSED_SIZE + 1);
        return CPubKey::ValidSize(pubkey);
    }
    return false;
}

static bool MatchPayToPubkeyHash(const CScript& script, valtype& pubkeyhash)
{
    // The hash lies at bytes 3 to 22. Byte 2 must be the direct push length, so the same hash
    // pushed through OP_PUSHDATA1 does not match.
    if (script.size() == 25 && script[0] == OP_DUP && script[1] == OP_HASH160 && script[2] == 20 &&
        script[23] == OP_EQUALVERIFY && script[24] == OP_CHECKSIG) {
        pubkeyhash = valtype(script.begin() + 3, script.begin() + 23);
        return true;
    }
    return false;
}

/** OP_1 to OP_16. */
static constexpr bool IsSmallInteger(opcodetype opcode) { return opcode >= OP_1 && opcode <= OP_16; }

static bool MatchMultisig(const CScript& script, unsigned int& required, std::vector<valtype>& pubkeys)
{
    opcodetype opcode;
    valtype data;
    CScript::const_iterator it = script.begin();
    // The size test has to come first, because back() needs a script that is not empty.
    if (script.size() < 1 || script.back() != OP_CHECKMULTISIG) return false;

    if (!script.GetOp(it, opcode, data) || !IsSmallInteger(opcode)) return false;
    required = CScript::DecodeOP_N(opcode);
    // Stops at the first operation that is not a key-sized push and leaves it in opcode, where it
    // is read as the key count. For OP_2 K1 K2 K3 OP_3 OP_CHECKMULTISIG the loop collects three
    // keys and stops at OP_3.
    while (script.GetOp(it, opcode, data) && CPubKey::ValidSize(data)) {
        pubkeys.emplace_back(std::move(data));
    }
    if (!IsSmallInteger(opcode)) return false;
    unsigned int keys = CScript::DecodeOP_N(opcode);
    if (pubkeys.size() != keys || keys < required) return false;
    // Just one byte may follow the key count, and it is the OP_CHECKMULTISIG already seen at the
    // end; anything in between makes the match fail.
    return (it + 1 == script.end());
}

// Returns at the first template that matches. The solutions are the bare hash or key for
// single-item types, the version byte and then the program for taproot and unknown witness
// versions, and nothing for data carriers and nonstandard scripts. ExtractDestination reads them
// by index, so a change of layout must be made there too.
TxoutType Solver(const CScript& scriptPubKey, std::vector<std::vector<unsigned char>>& vSolutionsRet)
{
    vSolutionsRet.clear();

    // Pay to script hash: exactly OP_HASH160, a 20-byte push, OP_EQUAL.
    if (scriptPubKey.IsPayToScriptHash()) {
        std::vector<unsigned char> hashBytes(scriptPubKey.begin() + 2, scriptPubKey.begin() + 22);
        vSolutionsRet.push_back(hashBytes);
        return TxoutType::SCRIPTHASH;
    }

    int witnessversion;
    std::vector<unsigned char> witnessprogram;
    if (scriptPubKey.IsWitnessProgram(witnessversion, witnessprogram)) {
        if (witnessversion == 0 && witnessprogram.size() == WITNESS_V0_KEYHASH_SIZE) {
            vSolutionsRet.push_back(std::move(witnessprogram));
            return TxoutType::WITNESS_V0_KEYHASH;
        }
        if (witnessversion == 0 && witnessprogram.size() == WITNESS_V0_SCRIPTHASH_SIZE) {
            vSolutionsRet.push_back(std::move(witnessprogram));
            return TxoutType::WITNESS_V0_SCRIPTHASH;
        }
        // Has to precede the branch for any non-zero version, which would otherwise report this
        // program as WITNESS_UNKNOWN.
        if (witnessversion == 1 && witnessprogram.size() == WITNESS_V1_TAPROOT_SIZE) {
            vSolutionsRet.push_back(std::vector<unsigned char>{1});
            vSolutionsRet.push_back(std::move(witnessprogram));
            return TxoutType::WITNESS_V1_TAPROOT;
        }
        if (witnessversion == ZODE_PEGIN_WITNESS_VERSION && witnessprogram.size() == WITNESS_ZODE_PEGIN_SIZE) {
            vSolutionsRet.push_back(std::move(witnessprogram));
            return TxoutType::WITNESS_ZODE_PEGIN;
        }
        if (witnessversion == ZODE_HOG_ADDR_WITNESS_VERSION &&
            witnessprogram.size() == WITNESS_ZODE_HEADERHASH_SIZE) {
            vSolutionsRet.push_back(std::move(witnessprogram));
            return TxoutType::WITNESS_ZODE_HOGADDR;
        }
        if (witnessversion != 0) {
            vSolutionsRet.push_back(std::vector<unsigned char>{(unsigned char)witnessversion});
            vSolutionsRet.push_back(std::move(witnessprogram));
            return TxoutType::WITNESS_UNKNOWN;
        }
        // Only version 0 with a program of neither defined size gets here. Unknown higher versions
        // still yield a destination, but this does not.
        return TxoutType::NONSTANDARD;
    }

    // Data carrier: never spendable, so nodes may drop it. Its size is limited by
    // policy, not here.
    if (scriptPubKey.size() >= 1 && scriptPubKey[0] == OP_RETURN && scriptPubKey.IsPushOnly(scriptPubKey.begin() + 1)) {
        return TxoutType::NULL_DATA;
    }

    std::vector<unsigned char> data;
    if (MatchPayToPubkey(scriptPubKey, data)) {
        vSolutionsRet.push_back(std::move(data));
        return TxoutType::PUBKEY;
    }

    if (MatchPayToPubkeyHash(scriptPubKey, data)) {
        vSolutionsRet.push_back(std::move(data));
        return TxoutType::PUBKEYHASH;
    }

    unsigned int required;
    std::vector<std::vector<unsigned char>> keys;
    if (MatchMultisig(scriptPubKey, required, keys)) {
        // The threshold, the keys in script order, then the key count: a 2-of-3 script gives {2},
        // K1, K2, K3, {3}.
        vSolutionsRet.push_back({static_cast<unsigned char>(required)});  // 1..16
        vSolutionsRet.insert(vSolutionsRet.end(), keys.begin(), keys.end());
        vSolutionsRet.push_back({static_cast<unsigned char>(keys.size())});  // 1..16
        return TxoutType::MULTISIG;
    }

    vSolutionsRet.clear();
    return TxoutType::NONSTANDARD;
}

// Sets addressRet only when it returns true; on failure the caller's value stays as it was.
bool ExtractDestination(const CScript& scriptPubKey, CTxDestination& addressRet)
{
    std::vector<valtype> vSolutions;
    TxoutType whichType = Solver(scriptPubKey, vSolutions);

    switch (whichType) {
    case TxoutType::PUBKEY: {
        CPubKey pubKey(vSolutions[0]);
        if (!pubKey.IsValid()) return false;
        // A raw-key output is reported by its key's hash, so it shares a destination with the
        // key-hash output of that key. GetScriptForDestination then builds the key-hash form, not
        // the script that came in.
        addressRet = PKHash(pubKey);
        return true;
    }
    case TxoutType::PUBKEYHASH: {
        addressRet = PKHash(uint160(vSolutions[0]));
        return true;
    }
    case TxoutType::SCRIPTHASH: {
        addressRet = ScriptHash(uint160(vSolutions[0]));
        return true;
    }
    case TxoutType::WITNESS_V0_KEYHASH: {
        WitnessV0KeyHash hash;
        std::copy(vSolutions[0].begin(), vSolutions[0].end(), hash.begin());
        addressRet = hash;
        return true;
    }
    case TxoutType::WITNESS_V0_SCRIPTHASH: {
        WitnessV0ScriptHash hash;
        std::copy(vSolutions[0].begin(), vSolutions[0].end(), hash.begin());
        addressRet = hash;
        return true;
    }
    case TxoutType::WITNESS_V1_TAPROOT:
    case TxoutType::WITNESS_UNKNOWN: {
        WitnessUnknown unk;
        unk.version = vSolutions[0][0];
        // The copy does not check the room in unk.program; it relies on IsWitnessProgram limiting
        // how long a program can be. The length field tells readers how many bytes count.
        std::copy(vSolutions[1].begin(), vSolutions[1].end(), unk.program);
        unk.length = vSolutions[1].size();
        addressRet = unk;
        return true;
    }
    // A multisig has no single address, so it fails here; ExtractDestinations lists its keys
    // instead.
    case TxoutType::MULTISIG:
    case TxoutType::NULL_DATA:
    case TxoutType::NONSTANDARD:
    case TxoutType::WITNESS_ZODE_PEGIN:
    case TxoutType::WITNESS_ZODE_HOGADDR:
        return false;
    }  // every enumerator is handled, so the compiler flags a new one
    assert(false);
    return false;
}

// typeRet is set even when this returns false, and addressRet is then empty. nRequiredRet stays
// unwritten for nonstandard and data-carrier scripts.
bool ExtractDestinations(const CScript& scriptPubKey, TxoutType& typeRet, std::vector<CTxDestination>& addressRet,
                         int& nRequiredRet)
{
    addressRet.clear();
    std::vector<valtype> vSolutions;
    typeRet = Solver(scriptPubKey, vSolutions);
    if (typeRet == TxoutType::NONSTANDARD) {
        return false;
    } else if (typeRet == TxoutType::NULL_DATA) {
        // Carries data, pays no one.
        return false;
    }

    if (typeRet == TxoutType::MULTISIG) {
        nRequiredRet = vSolutions.front()[0];
        // Skips the threshold at the front and the key count at the back: five solutions of a
        // 2-of-3 script give i from 1 to 3.
        for (unsigned int i = 1; i < vSolutions.size() - 1; i++) {
            CPubKey pubKey(vSolutions[i]);
            // An invalid key is left out without lowering nRequiredRet, so the list can be shorter
            // than the script's key count.
            if (!pubKey.IsValid()) continue;
            CTxDestination address = PKHash(pubKey);
            addressRet.push_back(address);
        }
        if (addressRet.empty()) return false;
    } else {
        nRequiredRet = 1;
        CTxDestination address;
        // Peg-in and HogAddr outputs fail here, with their type already reported.
        if (!ExtractDestination(scriptPubKey, address)) return false;
        addressRet.push_back(address);
    }

    return true;
}

namespace {
// Builds the output script for whichever type the destination holds. An empty script is the answer
// for those without one, so callers must be ready for it.
class CScriptVisitor : public boost::static_visitor<CScript>
{
public:
    CScript operator()(const CNoDestination& dest) const { return CScript(); }

    CScript operator()(const PKHash& keyID) const
    {
        return CScript() << OP_DUP << OP_HASH160 << ToByteVector(keyID) << OP_EQUALVERIFY << OP_CHECKSIG;
    }

    CScript operator()(const ScriptHash& scriptID) const
    {
        return CScript() << OP_HASH160 << ToByteVector(scriptID) << OP_EQUAL;
    }

    // Both version 0 forms are OP_0 and one push; Solver tells them apart by program length alone,
    // 20 or 32 bytes.
    CScript operator()(const WitnessV0KeyHash& id) const { return CScript() << OP_0 << ToByteVector(id); }

    CScript operator()(const WitnessV0ScriptHash& id) const { return CScript() << OP_0 << ToByteVector(id); }

    CScript operator()(const WitnessUnknown& id) const
    {
        // Taproot destinations also come through here: version 1 with a 32-byte program becomes
        // OP_1 and a 32-byte push, 34 bytes in all.
        return CScript() << CScript::EncodeOP_N(id.version)
                         << std::vector<unsigned char>(id.program, id.program + id.length);
    }

    // An extension-block address is paid inside the extension block.
    CScript operator()(const StealthAddress&) const { return CScript(); }
};
}  // namespace

CScript GetScriptForDestination(const CTxDestination& dest)
{
    return boost::apply_visitor(CScriptVisitor(), dest);
}

CScript GetScriptForRawPubKey(const CPubKey& pubKey)
{
    // Streaming a byte vector writes its length before the data, which gives the form that
    // MatchPayToPubkey recognises.
    return CScript() << std::vector<unsigned char>(pubKey.begin(), pubKey.end()) << OP_CHECKSIG;
}

CScript GetScriptForMultisig(int nRequired, const std::vector<CPubKey>& keys)
{
    // The small-integer opcodes reach only 16, hence the bounds. Solver reads the result back as
    // multisig only if nRequired is at least 1 and no more than the number of keys.
    assert(nRequired >= 0 && nRequired <= 16 && keys.size() <= 16);
    CScript script;

    script << CScript::EncodeOP_N(nRequired);
    // Keys keep the caller's order. Another order gives a different script and script hash, and
    // OP_CHECKMULTISIG expects signatures in key order.
    for (const CPubKey& key : keys) script << ToByteVector(key);
    script << CScript::EncodeOP_N(keys.size()) << OP_CHECKMULTISIG;

    return script;
}

CScript GetScriptForPegin(const mw::Hash& kernel_id)
{
    return CScript() << CScript::EncodeOP_N(ZODE_PEGIN_WITNESS_VERSION) << kernel_id.vec();
}

bool IsPegInOutput(const CTxOutput& output)
{
    // Tested first, so the script is read only from an output that is not a ZODE one.
    if (output.IsZODE()) return false;
    return output.GetScriptPubKey().IsZODEPegin();
}

// Index 0 is the variant's first alternative, which a default-constructed destination holds, so
// this test depends on the order of types in CTxDestination.
bool IsValidDestination(const CTxDestination& dest) { return dest.which() != 0; }
