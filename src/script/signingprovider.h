// Signing providers: the read-only sources from which script signing,
// descriptor expansion and PSBT processing take scripts (by script hash),
// public and private keys (by key id) and key origins.
//
// `SigningProvider` answers "don't know" to everything; `FlatSigningProvider`
// is a plain value of four maps that descriptors fill; `FillableSigningProvider`
// is the lockable keystore that wallet key managers extend;
// `HidingSigningProvider` is a view that can hide secrets and origins.
//
// Thread safety: `FillableSigningProvider` guards its maps with `cs_KeyStore`
// (recursive, so derived classes may already hold it). The other providers
// have no lock and are used by one thread at a time.
#ifndef QRV_SCRIPT_SIGNINGPROVIDER_H_
#define QRV_SCRIPT_SIGNINGPROVIDER_H_

#include <key.h>
#include <pubkey.h>
#include <script/script.h>
#include <script/standard.h>
#include <sync.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <vector>

/** Where a key comes from: the first four bytes of the root key's id and the
 *  derivation path from that root (bit 31 set for a hardened step). */
struct KeyOriginInfo {
    unsigned char fingerprint[4] = {0, 0, 0, 0};
    std::vector<uint32_t> path;

    friend bool operator==(const KeyOriginInfo& a, const KeyOriginInfo& b)
    {
        return std::memcmp(a.fingerprint, b.fingerprint, 4) == 0 && a.path == b.path;
    }
    friend bool operator!=(const KeyOriginInfo& a, const KeyOriginInfo& b) { return !(a == b); }

    void clear()
    {
        std::memset(fingerprint, 0, 4);
        path.clear();
    }
};

/** The base provider knows nothing: every lookup returns false and leaves its
 *  out-argument untouched. Lookups never throw. */
class SigningProvider
{
public:
    virtual ~SigningProvider() = default;
    virtual bool GetCScript(const CScriptID& scriptid, CScript& script) const { return false; }
    virtual bool HaveCScript(const CScriptID& scriptid) const { return false; }
    virtual bool GetPubKey(const CKeyID& address, CPubKey& pubkey) const { return false; }
    virtual bool GetKey(const CKeyID& address, CKey& key) const { return false; }
    virtual bool HaveKey(const CKeyID& address) const { return false; }
    virtual bool GetKeyOrigin(const CKeyID& keyid, KeyOriginInfo& info) const { return false; }
};

/** A provider that knows nothing; for signing from collected signatures only
 *  and for expanding descriptors without a key source. */
extern const SigningProvider& DUMMY_SIGNING_PROVIDER;

/** A view of another provider that can hide private keys and key origins.
 *  `HaveCScript` and `HaveKey` are never forwarded (always false). The
 *  wrapped provider must outlive the view. */
class HidingSigningProvider : public SigningProvider
{
private:
    const bool m_hide_secret;
    const bool m_hide_origin;
    const SigningProvider* m_provider;

public:
    HidingSigningProvider(const SigningProvider* provider, bool hide_secret, bool hide_origin)
        : m_hide_secret(hide_secret), m_hide_origin(hide_origin), m_provider(provider) {}
    bool GetCScript(const CScriptID& scriptid, CScript& script) const override;
    bool GetPubKey(const CKeyID& keyid, CPubKey& pubkey) const override;
    bool GetKey(const CKeyID& keyid, CKey& key) const override;
    bool GetKeyOrigin(const CKeyID& keyid, KeyOriginInfo& info) const override;
};

/** A value of four independent maps. `GetPubKey` reads `pubkeys` only; an
 *  entry of `origins` does not make its key visible. */
struct FlatSigningProvider final : public SigningProvider {
    std::map<CScriptID, CScript> scripts;
    std::map<CKeyID, CPubKey> pubkeys;
    std::map<CKeyID, std::pair<CPubKey, KeyOriginInfo>> origins;
    std::map<CKeyID, CKey> keys;

    bool GetCScript(const CScriptID& scriptid, CScript& script) const override;
    bool GetPubKey(const CKeyID& keyid, CPubKey& pubkey) const override;
    bool GetKeyOrigin(const CKeyID& keyid, KeyOriginInfo& info) const override;
    bool GetKey(const CKeyID& keyid, CKey& key) const override;
};

/** Map by map, `a`'s entries followed by `b`'s entries whose id `a` lacks; on
 *  an id present in both, `a` wins. */
FlatSigningProvider Merge(const FlatSigningProvider& a, const FlatSigningProvider& b);

/** The lockable in-memory keystore. Keys are stored under the id of the
 *  public key they were added with, together with that public key;
 *  compressed keys also teach it their witness key-hash script, so that a
 *  script-hash wrapping of it can be signed. Offers no removal. */
class FillableSigningProvider : public SigningProvider
{
protected:
    using KeyMap = std::map<CKeyID, CKey>;
    using PubKeyMap = std::map<CKeyID, CPubKey>;
    using ScriptMap = std::map<CScriptID, CScript>;

    KeyMap mapKeys GUARDED_BY(cs_KeyStore);
    //! The public key each key of mapKeys was added with, under the same id:
    //! deriving it from the private key again costs a point multiplication,
    //! and a wallet looks its keys up several times for every coin it lists.
    //! Holds exactly the ids of mapKeys; a derived class that empties
    //! mapKeys empties it too (ForgetKeys).
    PubKeyMap mapPubKeys GUARDED_BY(cs_KeyStore);
    ScriptMap mapScripts GUARDED_BY(cs_KeyStore);

    //! Drops every private key and its public key (CKey wipes its secret).
    void ForgetKeys() EXCLUSIVE_LOCKS_REQUIRED(cs_KeyStore);

    void ImplicitlyLearnRelatedKeyScripts(const CPubKey& pubkey) EXCLUSIVE_LOCKS_REQUIRED(cs_KeyStore);

public:
    mutable RecursiveMutex cs_KeyStore;

    /** Stores `key` under the id of `pubkey`, which must be its public key:
     *  lookups hand out `pubkey` without deriving it again. */
    virtual bool AddKeyPubKey(const CKey& key, const CPubKey& pubkey);
    virtual bool AddKey(const CKey& key) { return AddKeyPubKey(key, key.GetPubKey()); }
    bool GetPubKey(const CKeyID& address, CPubKey& vchPubKeyOut) const override;
    bool HaveKey(const CKeyID& address) const override;
    virtual std::set<CKeyID> GetKeys() const;
    bool GetKey(const CKeyID& address, CKey& keyOut) const override;
    /** Refuses (logs, returns false) a script above MAX_SCRIPT_ELEMENT_SIZE. */
    virtual bool AddCScript(const CScript& redeemScript);
    bool HaveCScript(const CScriptID& hash) const override;
    virtual std::set<CScriptID> GetCScripts() const;
    bool GetCScript(const CScriptID& hash, CScript& redeemScriptOut) const override;
};

/** The id of the single key that controls `dest`, or the null id when no one
 *  key does. A script hash counts only when `store` knows its redeem script
 *  and that script is a witness key-hash output. */
CKeyID GetKeyForDestination(const SigningProvider& store, const CTxDestination& dest);

#endif  // QRV_SCRIPT_SIGNINGPROVIDER_H_
