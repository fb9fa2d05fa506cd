/*
 * Answers lookups of scripts, keys and key origins from in-memory maps; a getter copies what it
 * finds into its out-argument and returns false on a miss. The flat provider and the keystore
 * share one lookup helper, while the hiding view checks its flags and then forwards to another
 * provider. Adding a key to the keystore also records a script, which a later lookup by script
 * hash relies on. The last function follows a destination, through a provider's scripts if need
 * be, to the key id behind it.
 */
#include <script/signingprovider.h>

#include <logging.h>

#include <boost/variant/get.hpp>

// Binding the temporary to a const reference at namespace scope extends its life to that of the
// reference.
const SigningProvider& DUMMY_SIGNING_PROVIDER = SigningProvider();

namespace {

// Assigns only after a hit, which keeps the rule that a failed lookup leaves the out-argument
// untouched.
template <typename M, typename K, typename V>
bool LookupHelper(const M& map, const K& key, V& value)
{
    auto it = map.find(key);
    if (it == map.end()) return false;
    value = it->second;
    return true;
}

// emplace does nothing for a key already present, so existing entries win: {A:1} filled from {A:2,
// B:3} becomes {A:1, B:3}.
template <typename M>
void InsertMissing(M& into, const M& from)
{
    for (const auto& entry : from) into.emplace(entry.first, entry.second);
}

} // namespace

bool HidingSigningProvider::GetCScript(const CScriptID& scriptid, CScript& script) const
{
    return m_provider->GetCScript(scriptid, script);
}

bool HidingSigningProvider::GetPubKey(const CKeyID& keyid, CPubKey& pubkey) const
{
    return m_provider->GetPubKey(keyid, pubkey);
}

bool HidingSigningProvider::GetKey(const CKeyID& keyid, CKey& key) const
{
    if (m_hide_secret) return false;
    return m_provider->GetKey(keyid, key);
}

bool HidingSigningProvider::GetKeyOrigin(const CKeyID& keyid, KeyOriginInfo& info) const
{
    if (m_hide_origin) return false;
    return m_provider->GetKeyOrigin(keyid, info);
}

bool FlatSigningProvider::GetCScript(const CScriptID& scriptid, CScript& script) const
{
    return LookupHelper(scripts, scriptid, script);
}

bool FlatSigningProvider::GetPubKey(const CKeyID& keyid, CPubKey& pubkey) const
{
    return LookupHelper(pubkeys, keyid, pubkey);
}

bool FlatSigningProvider::GetKeyOrigin(const CKeyID& keyid, KeyOriginInfo& info) const
{
    // The mapped value pairs the public key with its origin, and only the origin half is handed
    // out, so LookupHelper, which copies the whole value, does not fit.
    auto it = origins.find(keyid);
    if (it == origins.end()) return false;
    info = it->second.second;
    return true;
}

bool FlatSigningProvider::GetKey(const CKeyID& keyid, CKey& key) const
{
    return LookupHelper(keys, keyid, key);
}

FlatSigningProvider Merge(const FlatSigningProvider& a, const FlatSigningProvider& b)
{
    FlatSigningProvider ret = a;
    InsertMissing(ret.scripts, b.scripts);
    InsertMissing(ret.pubkeys, b.pubkeys);
    InsertMissing(ret.keys, b.keys);
    InsertMissing(ret.origins, b.origins);
    return ret;
}

void FillableSigningProvider::ImplicitlyLearnRelatedKeyScripts(const CPubKey& pubkey)
{
    AssertLockHeld(cs_KeyStore);
    if (!pubkey.IsCompressed()) return;
    // A script-hash output wrapping this key's witness program can only be
    // signed when the keystore can hand out that program as redeem script.
    const CScript script = GetScriptForDestination(WitnessV0KeyHash(pubkey.GetID()));
    // Written straight to the map, not through the virtual AddCScript, so an override in a derived
    // class is not called for it.
    mapScripts[CScriptID(script)] = script;
}

bool FillableSigningProvider::AddKeyPubKey(const CKey& key, const CPubKey& pubkey)
{
    // One lock spans all the map updates, so another thread cannot find the private key while its
    // public key is still absent.
    LOCK(cs_KeyStore);
    const CKeyID id = pubkey.GetID();
    mapKeys[id] = key;
    mapPubKeys[id] = pubkey;
    ImplicitlyLearnRelatedKeyScripts(pubkey);
    return true;
}

// Leaves mapScripts alone, so witness scripts learned from the dropped keys can still be looked
// up.
void FillableSigningProvider::ForgetKeys()
{
    AssertLockHeld(cs_KeyStore);
    mapKeys.clear();
    mapPubKeys.clear();
}

bool FillableSigningProvider::GetPubKey(const CKeyID& address, CPubKey& vchPubKeyOut) const
{
    LOCK(cs_KeyStore);
    return LookupHelper(mapPubKeys, address, vchPubKeyOut);
}

bool FillableSigningProvider::HaveKey(const CKeyID& address) const
{
    LOCK(cs_KeyStore);
    return mapKeys.count(address) > 0;
}

std::set<CKeyID> FillableSigningProvider::GetKeys() const
{
    LOCK(cs_KeyStore);
    std::set<CKeyID> ret;
    for (const auto& entry : mapKeys) ret.insert(entry.first);
    return ret;
}

bool FillableSigningProvider::GetKey(const CKeyID& address, CKey& keyOut) const
{
    LOCK(cs_KeyStore);
    return LookupHelper(mapKeys, address, keyOut);
}

bool FillableSigningProvider::AddCScript(const CScript& redeemScript)
{
    // A redeem script is pushed as a single stack element when spent, so one above the element
    // limit could never be used. A script of exactly the limit is accepted.
    if (redeemScript.size() > MAX_SCRIPT_ELEMENT_SIZE) {
        return error("FillableSigningProvider::AddCScript(): redeemScripts > %i bytes are invalid", MAX_SCRIPT_ELEMENT_SIZE);
    }
    LOCK(cs_KeyStore);
    mapScripts[CScriptID(redeemScript)] = redeemScript;
    return true;
}

bool FillableSigningProvider::HaveCScript(const CScriptID& hash) const
{
    LOCK(cs_KeyStore);
    return mapScripts.count(hash) > 0;
}

std::set<CScriptID> FillableSigningProvider::GetCScripts() const
{
    LOCK(cs_KeyStore);
    std::set<CScriptID> ret;
    for (const auto& entry : mapScripts) ret.insert(entry.first);
    return ret;
}

bool FillableSigningProvider::GetCScript(const CScriptID& hash, CScript& redeemScriptOut) const
{
    LOCK(cs_KeyStore);
    return LookupHelper(mapScripts, hash, redeemScriptOut);
}

CKeyID GetKeyForDestination(const SigningProvider& store, const CTxDestination& dest)
{
    if (const auto* id = boost::get<PKHash>(&dest)) return ToKeyID(*id);
    if (const auto* witness_id = boost::get<WitnessV0KeyHash>(&dest)) return ToKeyID(*witness_id);
    if (const auto* script_hash = boost::get<ScriptHash>(&dest)) {
        CScript script;
        CTxDestination inner_dest;
        // The known redeem script is itself read as an output. If it is a plain key-hash script,
        // say, inner_dest holds a PKHash, the test below fails and the result is the null id.
        if (store.GetCScript(CScriptID(*script_hash), script) && ExtractDestination(script, inner_dest)) {
            if (const auto* inner_witness_id = boost::get<WitnessV0KeyHash>(&inner_dest)) {
                return ToKeyID(*inner_witness_id);
            }
        }
    }
    if (const auto* stealth = boost::get<StealthAddress>(&dest)) {
        // Rewrapping the bytes as a CPubKey yields the same kind of id that the keystore's maps
        // are keyed by, so the result can be passed to its lookups.
        const std::vector<uint8_t>& spend = stealth->GetSpendPubKey().vec();
        return CPubKey(spend.begin(), spend.end()).GetID();
    }
    return CKeyID();
}
