/*
 * Turns descriptor text into objects that expand to payment targets, and rebuilds such objects
 * from a known target. Parse checks the checksum and recurses through ParseScript, which picks a
 * descriptor by function name and makes a key provider for each key expression; private keys are
 * gathered apart from the tree. To expand, ExpandHelper asks the providers for the keys at a
 * position, expands the inner descriptor, then has MakeScripts build the outputs. A cache of
 * extended keys, indexed by key expression number, can stand in for private keys. Expansion also
 * stores state inside the objects without a lock.
 */
#include <script/descriptor.h>

#include <crypto/ripemd160.h>
#include <crypto/sha256.h>
#include <key_io.h>
#include <mw/exceptions/CryptoException.h>
#include <mw/models/crypto/SecretKey.h>
#include <script/descriptor_checksum.h>
#include <script/standard.h>
#include <span.h>
#include <support/cleanse.h>
#include <tinyformat.h>
#include <util/bip32.h>
#include <util/check.h>
#include <util/spanparsing.h>
#include <util/strencodings.h>

#include <boost/variant/get.hpp>

#include <algorithm>
#include <array>
#include <cstring>

// ---------------------------------------------------------------------------
// Cache

void DescriptorCache::CacheParentExtPubKey(uint32_t key_exp_pos, const CExtPubKey& xpub)
{
    // The expression number alone is the key, because without a hardened star one parent serves
    // all positions. A second write for the same number replaces the first.
    m_parent_xpubs[key_exp_pos] = xpub;
}

// `xpub` is written only on a hit, so a caller may pass a variable that already holds a fallback
// value.
bool DescriptorCache::GetCachedParentExtPubKey(uint32_t key_exp_pos, CExtPubKey& xpub) const
{
    const auto it = m_parent_xpubs.find(key_exp_pos);
    if (it == m_parent_xpubs.end()) return false;
    xpub = it->second;
    return true;
}

void DescriptorCache::CacheDerivedExtPubKey(uint32_t key_exp_pos, uint32_t der_index, const CExtPubKey& xpub)
{
    // operator[] creates the inner map on the first write for an expression. Entries are per
    // position because a hardened child can't be computed from its parent's public key.
    m_derived_xpubs[key_exp_pos][der_index] = xpub;
}

bool DescriptorCache::GetCachedDerivedExtPubKey(uint32_t key_exp_pos, uint32_t der_index, CExtPubKey& xpub) const
{
    const auto key_exp_it = m_derived_xpubs.find(key_exp_pos);
    if (key_exp_it == m_derived_xpubs.end()) return false;
    const auto der_it = key_exp_it->second.find(der_index);
    if (der_it == key_exp_it->second.end()) return false;
    xpub = der_it->second;
    return true;
}

namespace {

//! Moves into `into` every entry of `from` whose key `into` lacks; entries
//! `into` has stay as they are (what Merge returns, without copying `into`).
void AddMissing(FlatSigningProvider& into, FlatSigningProvider&& from)
{
    // merge moves over the nodes whose key the target lacks and leaves clashing ones in `from`, so
    // no key or script is copied. If both sides hold an entry for one id, the one in `into` wins.
    into.scripts.merge(from.scripts);
    into.pubkeys.merge(from.pubkeys);
    into.keys.merge(from.keys);
    into.origins.merge(from.origins);
}

using KeyPath = std::vector<uint32_t>;
// Top bit of a path step. Step 44' is stored as 0x8000002C, so plain step numbers stay below 2^31.
constexpr uint32_t HARDENED_BIT = 0x80000000U;

// ---------------------------------------------------------------------------
// Key providers

/** One key expression of a descriptor. */
struct PubkeyProvider {
protected:
    /** The number of this key expression inside its descriptor; also its key
     *  in the extended-key cache. */
    uint32_t m_expr_index;

public:
    // Extended keys of one descriptor need different numbers, or they would overwrite each other's
    // cache entries. multi() counts the number up for each key; the single-key functions get 0.
    explicit PubkeyProvider(uint32_t exp_index) : m_expr_index(exp_index) {}
    virtual ~PubkeyProvider() = default;

    /** The key at `pos` and its origin. May remember a derived parent key. */
    virtual bool GetPubKey(int pos, const SigningProvider& arg, CPubKey& key_out, KeyOriginInfo& info,
                           const DescriptorCache* read_cache = nullptr, DescriptorCache* write_cache = nullptr) = 0;
    // True when the key depends on `pos`; otherwise each position gives the same key.
    virtual bool IsRange() const = 0;
    /** Serialized size of the key: 33 or 65. */
    virtual size_t GetSize() const = 0;
    // Shows public keys even when the expression was written with a private one; ToPrivateString
    // is the call that restores it.
    virtual std::string ToString() const = 0;
    // False when `arg` lacks the private key; `out` is then left as it was.
    virtual bool ToPrivateString(const SigningProvider& arg, std::string& out) const = 0;
    // Private counterpart of GetPubKey. It starts from the root key held by `arg` and uses no
    // cache.
    virtual bool GetPrivKey(int pos, const SigningProvider& arg, CKey& key) const = 0;
    /** The private key at the root of this expression (the fixed key, or the
     *  extended key as written), when `arg` holds it. */
    virtual bool GetRootPrivKey(const SigningProvider& arg, CKey& key) const = 0;
};

// Wraps another provider and changes only the origin that is reported and printed; the key itself
// comes unchanged from the inner provider.
class OriginPubkeyProvider final : public PubkeyProvider
{
    KeyOriginInfo m_origin;
    std::unique_ptr<PubkeyProvider> m_provider;

    std::string OriginString() const
    {
        return HexStr(Span<const unsigned char>(m_origin.fingerprint, 4)) + FormatHDKeypath(m_origin.path);
    }

public:
    OriginPubkeyProvider(uint32_t exp_index, KeyOriginInfo info, std::unique_ptr<PubkeyProvider> provider)
        : PubkeyProvider(exp_index), m_origin(std::move(info)), m_provider(std::move(provider)) {}

    bool GetPubKey(int pos, const SigningProvider& arg, CPubKey& key_out, KeyOriginInfo& info,
                   const DescriptorCache* read_cache, DescriptorCache* write_cache) override
    {
        if (!m_provider->GetPubKey(pos, arg, key_out, info, read_cache, write_cache)) return false;
        // The inner provider reports an origin that starts at its own root key. Replacing the
        // fingerprint and putting the bracketed path in front moves the start to the master key:
        // with origin aabbccdd/44', an inner path 1/5 becomes 44'/1/5. This has to follow the
        // inner call, which overwrites `info`.
        std::copy(std::begin(m_origin.fingerprint), std::end(m_origin.fingerprint), info.fingerprint);
        info.path.insert(info.path.begin(), m_origin.path.begin(), m_origin.path.end());
        return true;
    }
    bool IsRange() const override { return m_provider->IsRange(); }
    size_t GetSize() const override { return m_provider->GetSize(); }
    std::string ToString() const override { return "[" + OriginString() + "]" + m_provider->ToString(); }
    bool ToPrivateString(const SigningProvider& arg, std::string& ret) const override
    {
        std::string sub;
        if (!m_provider->ToPrivateString(arg, sub)) return false;
        ret = "[" + OriginString() + "]" + std::move(sub);
        return true;
    }
    bool GetPrivKey(int pos, const SigningProvider& arg, CKey& key) const override
    {
        return m_provider->GetPrivKey(pos, arg, key);
    }
    // The root is the key as written after the bracket, not the master key that the origin names.
    bool GetRootPrivKey(const SigningProvider& arg, CKey& key) const override
    {
        return m_provider->GetRootPrivKey(arg, key);
    }
};

// One fixed key, written as a hex public key or as an encoded private key. The private half is not
// stored here but looked up by key id in the signing provider passed to each call.
class ConstPubkeyProvider final : public PubkeyProvider
{
    CPubKey m_pubkey;

public:
    ConstPubkeyProvider(uint32_t exp_index, const CPubKey& pubkey) : PubkeyProvider(exp_index), m_pubkey(pubkey) {}

    bool GetPubKey(int pos, const SigningProvider& arg, CPubKey& key_out, KeyOriginInfo& info,
                   const DescriptorCache* read_cache, DescriptorCache* write_cache) override
    {
        key_out = m_pubkey;
        // Without an origin the key counts as its own root: the fingerprint is the first 4 bytes
        // of its id and the path is empty. The path is cleared because the caller may pass in a
        // used object.
        const CKeyID id = m_pubkey.GetID();
        std::copy(id.begin(), id.begin() + sizeof(info.fingerprint), info.fingerprint);
        info.path.clear();
        return true;
    }
    bool IsRange() const override { return false; }
    size_t GetSize() const override { return m_pubkey.size(); }
    std::string ToString() const override { return HexStr(m_pubkey); }
    bool ToPrivateString(const SigningProvider& arg, std::string& ret) const override
    {
        CKey key;
        if (!arg.GetKey(m_pubkey.GetID(), key)) return false;
        ret = EncodeSecret(key);
        return true;
    }
    bool GetPrivKey(int pos, const SigningProvider& arg, CKey& key) const override
    {
        return arg.GetKey(m_pubkey.GetID(), key);
    }
    bool GetRootPrivKey(const SigningProvider& arg, CKey& key) const override
    {
        return arg.GetKey(m_pubkey.GetID(), key);
    }
};

// How the star at the end of a key expression is derived. NO means there is no star and so no
// ranged step.
enum class DeriveType {
    NO = 0,
    UNHARDENED = 1,
    HARDENED = 2,
};

// An extended key with a fixed path and an optional star. It holds the public form only and
// rebuilds the private form on demand from the signing provider. GetPubKey updates the remembered
// parent, so two threads must not expand the same object at once.
class BIP32PubkeyProvider final : public PubkeyProvider
{
    CExtPubKey m_root_extkey;
    // The fixed steps between the written key and the star. The ranged step is not included;
    // PositionStep supplies it.
    KeyPath m_path;
    DeriveType m_derive;
    /** The parent of the ranged key, remembered after the first derivation
     *  so that later positions cost one public derivation. */
    CExtPubKey m_cached_xpub;

    // Rebuilds the extended private key. The signing provider knows just the plain key, so depth,
    // parent fingerprint, child number and chain code are taken from the stored public form, which
    // shares them. Without the right chain code the children would be different keys.
    bool GetExtKey(const SigningProvider& arg, CExtKey& ret) const
    {
        CKey key;
        if (!arg.GetKey(m_root_extkey.pubkey.GetID(), key)) return false;
        ret.nDepth = m_root_extkey.nDepth;
        std::copy(m_root_extkey.vchFingerprint, m_root_extkey.vchFingerprint + sizeof(ret.vchFingerprint),
                  ret.vchFingerprint);
        ret.nChild = m_root_extkey.nChild;
        ret.chaincode = m_root_extkey.chaincode;
        ret.key = key;
        return true;
    }

    // True when the star or a fixed step is hardened. Public derivation from the root then can't
    // reach the key, and the root private key is needed unless a parent or child is already known.
    bool IsHardened() const
    {
        if (m_derive == DeriveType::HARDENED) return true;
        for (const uint32_t step : m_path) {
            if (step & HARDENED_BIT) return true;
        }
        return false;
    }

    // `pos` must not be negative. A hardened position 5 becomes 0x80000005, a plain one stays 5.
    uint32_t PositionStep(int pos) const
    {
        return m_derive == DeriveType::HARDENED ? (static_cast<uint32_t>(pos) | HARDENED_BIT) : static_cast<uint32_t>(pos);
    }

    // The text after the extended key. A hardened star is printed with an apostrophe even if it
    // was written with h, so the printed text may differ from the parsed one.
    std::string PathSuffix() const
    {
        std::string ret = FormatHDKeypath(m_path);
        if (IsRange()) {
            ret += "/*";
            if (m_derive == DeriveType::HARDENED) ret += '\'';
        }
        return ret;
    }

public:
    BIP32PubkeyProvider(uint32_t exp_index, const CExtPubKey& extkey, KeyPath path, DeriveType derive)
        : PubkeyProvider(exp_index), m_root_extkey(extkey), m_path(std::move(path)), m_derive(derive) {}

    bool IsRange() const override { return m_derive != DeriveType::NO; }
    // BIP32 child keys are compressed, hence the constant.
    size_t GetSize() const override { return 33; }

    // Uses the first source that applies: the given cache, the remembered parent, private
    // derivation when a hardened step bars the public way, or public derivation from the root. A
    // given cache is the sole source, so a miss fails and does not fall back to `arg`. The outputs
    // are written only after a source has succeeded.
    bool GetPubKey(int pos, const SigningProvider& arg, CPubKey& key_out, KeyOriginInfo& final_info_out,
                   const DescriptorCache* read_cache, DescriptorCache* write_cache) override
    {
        // The origin follows from the expression and `pos` alone, so it is the same whichever
        // source yields the key. For path 1 with a star at position 5 it is the root's fingerprint
        // with path 1/5.
        KeyOriginInfo parent_info;
        const CKeyID keyid = m_root_extkey.pubkey.GetID();
        std::copy(keyid.begin(), keyid.begin() + sizeof(parent_info.fingerprint), parent_info.fingerprint);
        parent_info.path = m_path;
        KeyOriginInfo final_info = parent_info;
        if (IsRange()) final_info.path.push_back(PositionStep(pos));

        // For an expression with neither path nor star the root already is the result, and the
        // loops below have nothing to add.
        CExtPubKey parent_extkey = m_root_extkey;
        CExtPubKey final_extkey = m_root_extkey;

        if (read_cache) {
            // A derived hit needs no further step. After a miss, a hardened position fails because
            // a public parent can't produce it, while the other kinds go on from the cached
            // parent.
            if (!read_cache->GetCachedDerivedExtPubKey(m_expr_index, pos, final_extkey)) {
                if (m_derive == DeriveType::HARDENED) return false;
                if (!read_cache->GetCachedParentExtPubKey(m_expr_index, parent_extkey)) return false;
                // For a fixed key the parent is the key itself; a plain star takes one more public
                // step from it.
                final_extkey = parent_extkey;
                if (m_derive == DeriveType::UNHARDENED && !parent_extkey.Derive(final_extkey, pos)) return false;
            }
        } else if (m_cached_xpub.pubkey.IsValid() && m_derive != DeriveType::HARDENED) {
            // The remembered parent has the whole fixed path applied, hardened steps included. An
            // expression with path 0' and a plain star therefore needs the private key for its
            // first position only. parent_extkey is set as well because it may be written to the
            // cache below.
            parent_extkey = final_extkey = m_cached_xpub;
            if (m_derive == DeriveType::UNHARDENED && !parent_extkey.Derive(final_extkey, pos)) return false;
        } else if (IsHardened()) {
            CExtKey xprv;
            if (!GetExtKey(arg, xprv)) return false;
            for (const uint32_t step : m_path) {
                CExtKey child;
                if (!xprv.Derive(child, step)) return false;
                xprv = child;
            }
            // The public parent is taken before the ranged step, so that what gets remembered or
            // cached does not depend on the position.
            parent_extkey = xprv.Neuter();
            if (IsRange()) {
                CExtKey child;
                if (!xprv.Derive(child, PositionStep(pos))) return false;
                xprv = child;
            }
            final_extkey = xprv.Neuter();
        } else {
            // No step is hardened here, so public derivation is enough and `arg` is not consulted.
            for (const uint32_t step : m_path) {
                CExtPubKey child;
                if (!parent_extkey.Derive(child, step)) return false;
                parent_extkey = child;
            }
            final_extkey = parent_extkey;
            if (m_derive == DeriveType::UNHARDENED && !parent_extkey.Derive(final_extkey, pos)) return false;
        }

        key_out = final_extkey.pubkey;
        final_info_out = final_info;

        if (!m_cached_xpub.pubkey.IsValid()) m_cached_xpub = parent_extkey;

        if (write_cache) {
            // A hardened star stores the finished key of each position; the other kinds store the
            // parent. Expanding positions 0 to 99 thus adds 100 entries in the first case and
            // rewrites a single one in the second.
            if (m_derive == DeriveType::HARDENED) {
                write_cache->CacheDerivedExtPubKey(m_expr_index, pos, final_extkey);
            } else {
                write_cache->CacheParentExtPubKey(m_expr_index, parent_extkey);
            }
        }
        return true;
    }

    std::string ToString() const override { return EncodeExtPubKey(m_root_extkey) + PathSuffix(); }

    // Prints the root as an extended private key followed by the unchanged path; no derived key
    // appears in the text.
    bool ToPrivateString(const SigningProvider& arg, std::string& out) const override
    {
        CExtKey key;
        if (!GetExtKey(arg, key)) return false;
        out = EncodeExtKey(key) + PathSuffix();
        return true;
    }

    // Walks the full path from the root private key, since neither the cache nor the remembered
    // parent holds private keys. PositionStep picks the same child as in GetPubKey, which keeps
    // the two halves matching.
    bool GetPrivKey(int pos, const SigningProvider& arg, CKey& key) const override
    {
        CExtKey extkey;
        if (!GetExtKey(arg, extkey)) return false;
        for (const uint32_t step : m_path) {
            CExtKey child;
            if (!extkey.Derive(child, step)) return false;
            extkey = child;
        }
        if (IsRange()) {
            CExtKey child;
            if (!extkey.Derive(child, PositionStep(pos))) return false;
            extkey = child;
        }
        key = extkey.key;
        return true;
    }

    bool GetRootPrivKey(const SigningProvider& arg, CKey& key) const override
    {
        return arg.GetKey(m_root_extkey.pubkey.GetID(), key);
    }
};

// ---------------------------------------------------------------------------
// Descriptors

class DescriptorImpl : public Descriptor
{
protected:
    // Kept in text order. MakeScripts receives the expanded keys in the same order, so keys[0]
    // belongs to m_pubkey_args[0].
    const std::vector<std::unique_ptr<PubkeyProvider>> m_pubkey_args;
    const std::string m_name;
    // Null for a leaf; sh() and wsh() hold the wrapped descriptor here.
    const std::unique_ptr<DescriptorImpl> m_subdescriptor_arg;

    /** Text printed before the keys (threshold, address, hex). */
    virtual std::string ToStringExtra() const { return ""; }

    /** The outputs made from the expanded keys and, for a wrapper, from one
     *  output of the inner descriptor. False when no output can be made. */
    virtual bool MakeScripts(const std::vector<CPubKey>& pubkeys, const DestinationAddr* inner, const SigningProvider& arg,
                             FlatSigningProvider& out, std::vector<DestinationAddr>& result) const = 0;

public:
    DescriptorImpl(std::vector<std::unique_ptr<PubkeyProvider>> pubkeys, std::unique_ptr<DescriptorImpl> script,
                   const std::string& name)
        : m_pubkey_args(std::move(pubkeys)), m_name(name), m_subdescriptor_arg(std::move(script)) {}

    // A wrapper is as solvable as its content: sh() around an inferred raw() reports false.
    bool IsSolvable() const override
    {
        if (m_subdescriptor_arg) return m_subdescriptor_arg->IsSolvable();
        return true;
    }

    // One ranged key is enough. A fixed key beside it simply repeats at each position.
    bool IsRange() const override
    {
        for (const auto& pubkey : m_pubkey_args) {
            if (pubkey->IsRange()) return true;
        }
        if (m_subdescriptor_arg) return m_subdescriptor_arg->IsRange();
        return false;
    }

    // Builds the text without a checksum, so that an inner descriptor can be embedded and just the
    // outermost text gets one. `arg` may be null when `priv` is false. False means that a private
    // key is missing, and `out` is then not written.
    bool ToStringHelper(const SigningProvider* arg, std::string& out, bool priv) const
    {
        std::string extra = ToStringExtra();
        // Counts the items already printed, to place commas. In multi(2,A,B) the threshold counts
        // as one, so a comma precedes A; pkh(A) starts at 0 and gets none.
        size_t pos = extra.size() > 0 ? 1 : 0;
        std::string ret = m_name + "(" + extra;
        for (const auto& pubkey : m_pubkey_args) {
            if (pos++) ret += ",";
            std::string tmp;
            if (priv) {
                if (!pubkey->ToPrivateString(*arg, tmp)) return false;
            } else {
                tmp = pubkey->ToString();
            }
            ret += std::move(tmp);
        }
        if (m_subdescriptor_arg) {
            if (pos++) ret += ",";
            std::string tmp;
            if (!m_subdescriptor_arg->ToStringHelper(arg, tmp, priv)) return false;
            ret += std::move(tmp);
        }
        out = std::move(ret) + ")";
        return true;
    }

    std::string ToString() const final
    {
        std::string ret;
        ToStringHelper(nullptr, ret, false);
        return AddChecksum(ret);
    }

    // The text is meaningful only when the result is true; one missing private key fails the whole
    // descriptor.
    bool ToPrivateString(const SigningProvider& arg, std::string& out) const final
    {
        const bool ret = ToStringHelper(&arg, out, true);
        out = AddChecksum(out);
        return ret;
    }

    // Common core of Expand and ExpandFromCache; a null `read_cache` means that keys are derived
    // with the help of `arg`. Keys and inner outputs come first because MakeScripts needs both. A
    // leaf replaces the contents of `output_scripts` while a wrapper appends to them, so pass an
    // empty vector to get the same result from either.
    bool ExpandHelper(int pos, const SigningProvider& arg, const DescriptorCache* read_cache,
                      std::vector<DestinationAddr>& output_scripts, FlatSigningProvider& out,
                      DescriptorCache* write_cache) const
    {
        std::vector<std::pair<CPubKey, KeyOriginInfo>> entries;
        entries.reserve(m_pubkey_args.size());
        for (const auto& p : m_pubkey_args) {
            entries.emplace_back();
            if (!p->GetPubKey(pos, arg, entries.back().first, entries.back().second, read_cache, write_cache)) {
                return false;
            }
        }
        std::vector<DestinationAddr> subscripts;
        FlatSigningProvider subprovider;
        if (m_subdescriptor_arg) {
            if (!m_subdescriptor_arg->ExpandHelper(pos, arg, read_cache, subscripts, subprovider, write_cache)) {
                return false;
            }
        }

        // Build everything aside, so that a failure leaves the caller's
        // outputs and provider as they were. Only what this position adds is
        // gathered: `out` may hold the results of many positions already
        // (a ranged scan expands into one provider), and copying it for
        // every position would make a range quadratic.
        FlatSigningProvider result_provider = std::move(subprovider);
        std::vector<CPubKey> pubkeys;
        pubkeys.reserve(entries.size());
        for (auto& entry : entries) {
            pubkeys.push_back(entry.first);
            // emplace keeps the first origin when the same key occurs twice, including one already
            // reported by the inner descriptor.
            result_provider.origins.emplace(entry.first.GetID(),
                                            std::make_pair<CPubKey, KeyOriginInfo>(CPubKey(entry.first), std::move(entry.second)));
        }
        std::vector<DestinationAddr> results;
        if (m_subdescriptor_arg) {
            for (const DestinationAddr& subscript : subscripts) {
                // A wrapper needs an inner script; a stealth address has none.
                if (subscript.IsZODE()) return false;
                const CScript& script = subscript.GetScript();
                // A signer finds the script behind a hash by its script id, so the inner script
                // has to be registered here. This serves wsh() too: its output carries a SHA256
                // hash, but the lookup still goes by the shorter id.
                result_provider.scripts.emplace(CScriptID(script), script);
                std::vector<DestinationAddr> addition;
                if (!MakeScripts(pubkeys, &subscript, arg, result_provider, addition)) return false;
                results.insert(results.end(), addition.begin(), addition.end());
            }
            output_scripts.insert(output_scripts.end(), results.begin(), results.end());
        } else {
            if (!MakeScripts(pubkeys, nullptr, arg, result_provider, results)) return false;
            output_scripts = std::move(results);
        }
        AddMissing(out, std::move(result_provider));
        return true;
    }

    bool Expand(int pos, const SigningProvider& provider, std::vector<DestinationAddr>& output_scripts,
                FlatSigningProvider& out, DescriptorCache* write_cache) const final
    {
        return ExpandHelper(pos, provider, nullptr, output_scripts, out, write_cache);
    }

    bool ExpandFromCache(int pos, const DescriptorCache& read_cache, std::vector<DestinationAddr>& output_scripts,
                         FlatSigningProvider& out) const final
    {
        // The dummy provider holds no keys, so an extended key that the cache lacks makes the
        // expansion fail. Fixed public keys need no cache entry. A stealth descriptor expands here
        // only once its scan secret is known.
        return ExpandHelper(pos, DUMMY_SIGNING_PROVIDER, &read_cache, output_scripts, out, nullptr);
    }

    // Keys that `provider` can't supply are skipped without a signal: a multisig of three keys
    // with one known private key yields just that one. Entries already in `out` are kept.
    void ExpandPrivate(int pos, const SigningProvider& provider, FlatSigningProvider& out) const final
    {
        for (const auto& p : m_pubkey_args) {
            CKey key;
            if (!p->GetPrivKey(pos, provider, key)) continue;
            out.keys.emplace(key.GetPubKey().GetID(), key);
        }
        if (m_subdescriptor_arg) {
            FlatSigningProvider subprovider;
            m_subdescriptor_arg->ExpandPrivate(pos, provider, subprovider);
            AddMissing(out, std::move(subprovider));
        }
    }

    // Default for the kinds that report no address type, such as pk(), multi() and combo().
    boost::optional<OutputType> GetOutputType() const override { return boost::none; }
};

// A P2SH address counts as LEGACY, because its hash does not reveal whether a witness script lies
// behind it. SHDescriptor, which knows its content, can tell more.
boost::optional<OutputType> OutputTypeFromDestination(const CTxDestination& dest)
{
    if (boost::get<PKHash>(&dest) || boost::get<ScriptHash>(&dest)) return OutputType::LEGACY;
    if (boost::get<WitnessV0KeyHash>(&dest) || boost::get<WitnessV0ScriptHash>(&dest) ||
        boost::get<WitnessUnknown>(&dest)) {
        return OutputType::BECH32;
    }
    if (boost::get<StealthAddress>(&dest)) return OutputType::ZODE;
    return boost::none;
}

// A bare address. The output is known but not the keys or scripts behind it, so it is not solvable
// and adds nothing to the signing provider.
class AddressDescriptor final : public DescriptorImpl
{
    const CTxDestination m_destination;

protected:
    std::string ToStringExtra() const override { return EncodeDestination(m_destination); }
    bool MakeScripts(const std::vector<CPubKey>&, const DestinationAddr*, const SigningProvider&, FlatSigningProvider&,
                     std::vector<DestinationAddr>& result) const override
    {
        result = {DestinationAddr(m_destination)};
        return true;
    }

public:
    explicit AddressDescriptor(CTxDestination destination) : DescriptorImpl({}, {}, "addr"), m_destination(std::move(destination)) {}
    bool IsSolvable() const final { return false; }
    boost::optional<OutputType> GetOutputType() const override { return OutputTypeFromDestination(m_destination); }
    bool IsSingleType() const final { return true; }
};

// A literal script. It expands to the same bytes at each position and gives InferScript a form
// that fits whatever it can't describe otherwise.
class RawDescriptor final : public DescriptorImpl
{
    const CScript m_script;

protected:
    std::string ToStringExtra() const override { return HexStr(m_script); }
    bool MakeScripts(const std::vector<CPubKey>&, const DestinationAddr*, const SigningProvider&, FlatSigningProvider&,
                     std::vector<DestinationAddr>& result) const override
    {
        result = {DestinationAddr(m_script)};
        return true;
    }

public:
    explicit RawDescriptor(CScript script) : DescriptorImpl({}, {}, "raw"), m_script(std::move(script)) {}
    bool IsSolvable() const final { return false; }
    boost::optional<OutputType> GetOutputType() const override
    {
        CTxDestination dest;
        // A script without an address form has no output type either.
        if (!ExtractDestination(m_script, dest)) return boost::none;
        return OutputTypeFromDestination(dest);
    }
    bool IsSingleType() const final { return true; }
};

// A vector of unique_ptr can't be filled from an initializer list, which would have to copy its
// elements.
std::vector<std::unique_ptr<PubkeyProvider>> Single(std::unique_ptr<PubkeyProvider> prov)
{
    std::vector<std::unique_ptr<PubkeyProvider>> ret;
    ret.push_back(std::move(prov));
    return ret;
}

// Pays to the key itself. The script contains the full key, so there is nothing to add to the
// provider's pubkeys.
class PKDescriptor final : public DescriptorImpl
{
protected:
    bool MakeScripts(const std::vector<CPubKey>& keys, const DestinationAddr*, const SigningProvider&, FlatSigningProvider&,
                     std::vector<DestinationAddr>& result) const override
    {
        result = {DestinationAddr(GetScriptForRawPubKey(keys[0]))};
        return true;
    }

public:
    explicit PKDescriptor(std::unique_ptr<PubkeyProvider> prov) : DescriptorImpl(Single(std::move(prov)), {}, "pk") {}
    bool IsSingleType() const final { return true; }
};

// Pays to the hash of the key. The script shows just the hash, so the full key goes into the
// provider for a signer to find by id.
class PKHDescriptor final : public DescriptorImpl
{
protected:
    bool MakeScripts(const std::vector<CPubKey>& keys, const DestinationAddr*, const SigningProvider&,
                     FlatSigningProvider& out, std::vector<DestinationAddr>& result) const override
    {
        const CKeyID id = keys[0].GetID();
        out.pubkeys.emplace(id, keys[0]);
        result = {DestinationAddr(GetScriptForDestination(PKHash(id)))};
        return true;
    }

public:
    explicit PKHDescriptor(std::unique_ptr<PubkeyProvider> prov) : DescriptorImpl(Single(std::move(prov)), {}, "pkh") {}
    boost::optional<OutputType> GetOutputType() const override { return OutputType::LEGACY; }
    bool IsSingleType() const final { return true; }
};

// Puts the same key hash as pkh() into a version 0 witness program. The parser refuses
// uncompressed keys for it.
class WPKHDescriptor final : public DescriptorImpl
{
protected:
    bool MakeScripts(const std::vector<CPubKey>& keys, const DestinationAddr*, const SigningProvider&,
                     FlatSigningProvider& out, std::vector<DestinationAddr>& result) const override
    {
        const CKeyID id = keys[0].GetID();
        out.pubkeys.emplace(id, keys[0]);
        result = {DestinationAddr(GetScriptForDestination(WitnessV0KeyHash(id)))};
        return true;
    }

public:
    explicit WPKHDescriptor(std::unique_ptr<PubkeyProvider> prov) : DescriptorImpl(Single(std::move(prov)), {}, "wpkh") {}
    boost::optional<OutputType> GetOutputType() const override { return OutputType::BECH32; }
    bool IsSingleType() const final { return true; }
};

// Several outputs for one key: P2PK and P2PKH, and with a compressed key also P2WPKH and P2WPKH
// inside P2SH. One position therefore gives four outputs or two, so callers can't count on one
// output per position.
class ComboDescriptor final : public DescriptorImpl
{
protected:
    bool MakeScripts(const std::vector<CPubKey>& keys, const DestinationAddr*, const SigningProvider&,
                     FlatSigningProvider& out, std::vector<DestinationAddr>& result) const override
    {
        const CKeyID id = keys[0].GetID();
        out.pubkeys.emplace(id, keys[0]);
        result.clear();
        result.emplace_back(GetScriptForRawPubKey(keys[0]));
        result.emplace_back(GetScriptForDestination(PKHash(id)));
        // Witness outputs take compressed keys only. The P2WPKH script is registered because it is
        // the redeem script that the P2SH output below hashes.
        if (keys[0].IsCompressed()) {
            const CScript p2wpkh = GetScriptForDestination(WitnessV0KeyHash(id));
            out.scripts.emplace(CScriptID(p2wpkh), p2wpkh);
            result.emplace_back(p2wpkh);
            result.emplace_back(GetScriptForDestination(ScriptHash(p2wpkh)));
        }
        return true;
    }

public:
    explicit ComboDescriptor(std::unique_ptr<PubkeyProvider> prov) : DescriptorImpl(Single(std::move(prov)), {}, "combo") {}
    bool IsSingleType() const final { return false; }
};

/** A stealth address: the spend key is the descriptor's key and the scan
 *  key is the spend key times the scan secret. */
class ZODEDescriptor final : public DescriptorImpl
{
    /** Null until given or derived; filled once, on first expansion with the
     *  key's private key at hand. */
    mutable SecretKey m_scanSecret;

protected:
    bool MakeScripts(const std::vector<CPubKey>& keys, const DestinationAddr*, const SigningProvider& arg,
                     FlatSigningProvider&, std::vector<DestinationAddr>& result) const override
    {
        // The secret comes from the key as written, not from the key at this position, so all
        // positions of a range share one scan secret. The first expansion fails without the
        // private key; later ones do without it.
        if (m_scanSecret.IsNull()) {
            CKey root;
            if (!m_pubkey_args[0]->GetRootPrivKey(arg, root)) return false;
            SecretKey derived;
            if (!DeriveZODEScanSecret(root, derived)) return false;
            // Set only after the derivation succeeded. After a failure the member stays null and
            // the next expansion tries again.
            m_scanSecret = derived;
        }
        // The pointer passed on below carries no length, so the 33-byte form has to be made sure
        // of here.
        if (!keys[0].IsCompressed()) return false;
        try {
            const PublicKey spend(keys[0].data());
            result = {DestinationAddr(StealthAddress(MultiplyStealthKey(spend, m_scanSecret), spend))};
        } catch (const CryptoException&) {
            return false; // no curve point or no valid scalar: no address
        }
        return true;
    }

public:
    // Pass a null `scan_secret` to have it derived on the first expansion.
    ZODEDescriptor(std::unique_ptr<PubkeyProvider> prov, SecretKey scan_secret)
        : DescriptorImpl(Single(std::move(prov)), {}, "zode"), m_scanSecret(std::move(scan_secret)) {}
    boost::optional<OutputType> GetOutputType() const override { return OutputType::ZODE; }
    bool IsSingleType() const final { return true; }
};

// A script that asks for m_threshold signatures out of the listed keys. With sorting, the same set
// of keys gives the same script however the descriptor lists them.
class MultisigDescriptor final : public DescriptorImpl
{
    const int m_threshold;
    const bool m_sorted;

protected:
    std::string ToStringExtra() const override { return strprintf("%i", m_threshold); }
    bool MakeScripts(const std::vector<CPubKey>& keys, const DestinationAddr*, const SigningProvider&, FlatSigningProvider&,
                     std::vector<DestinationAddr>& result) const override
    {
        if (m_sorted) {
            // Sorted anew for each position and on a copy: children of ranged keys may sort
            // differently from one position to the next, so the order can't be settled while
            // parsing.
            std::vector<CPubKey> sorted_keys(keys);
            std::sort(sorted_keys.begin(), sorted_keys.end());
            result = {DestinationAddr(GetScriptForMultisig(m_threshold, sorted_keys))};
        } else {
            result = {DestinationAddr(GetScriptForMultisig(m_threshold, keys))};
        }
        return true;
    }

public:
    MultisigDescriptor(int threshold, std::vector<std::unique_ptr<PubkeyProvider>> providers, bool sorted = false)
        : DescriptorImpl(std::move(providers), {}, sorted ? "sortedmulti" : "multi"), m_threshold(threshold), m_sorted(sorted) {}
    bool IsSingleType() const final { return true; }
};

// Pays to the hash of the inner script. `inner` is not null here: the constructor sets a
// sub-descriptor, and ExpandHelper then passes each of its outputs in turn.
class SHDescriptor final : public DescriptorImpl
{
protected:
    bool MakeScripts(const std::vector<CPubKey>&, const DestinationAddr* inner, const SigningProvider&, FlatSigningProvider&,
                     std::vector<DestinationAddr>& result) const override
    {
        result = {DestinationAddr(GetScriptForDestination(ScriptHash(inner->GetScript())))};
        return true;
    }

public:
    explicit SHDescriptor(std::unique_ptr<DescriptorImpl> desc) : DescriptorImpl({}, std::move(desc), "sh") {}
    boost::optional<OutputType> GetOutputType() const override
    {
        CHECK_NONFATAL(m_subdescriptor_arg);
        // sh(wpkh()) and sh(wsh()) have an inner type of BECH32 and report P2SH_SEGWIT. The inner
        // type of sh(multi()) is none, which compares unequal and gives LEGACY.
        if (m_subdescriptor_arg->GetOutputType() == OutputType::BECH32) return OutputType::P2SH_SEGWIT;
        return OutputType::LEGACY;
    }
    bool IsSingleType() const final { return true; }
};

// Commits to the SHA256 of the inner script in a witness program. For sh(wsh(multi()))
// ExpandHelper registers two scripts, the multisig at this level and the witness program one level
// up.
class WSHDescriptor final : public DescriptorImpl
{
protected:
    bool MakeScripts(const std::vector<CPubKey>&, const DestinationAddr* inner, const SigningProvider&, FlatSigningProvider&,
                     std::vector<DestinationAddr>& result) const override
    {
        result = {DestinationAddr(GetScriptForDestination(WitnessV0ScriptHash(inner->GetScript())))};
        return true;
    }

public:
    explicit WSHDescriptor(std::unique_ptr<DescriptorImpl> desc) : DescriptorImpl({}, std::move(desc), "wsh") {}
    boost::optional<OutputType> GetOutputType() const override { return OutputType::BECH32; }
    bool IsSingleType() const final { return true; }
};

// ---------------------------------------------------------------------------
// Parser

enum class ParseScriptContext {
    // Nothing wraps the expression. combo(), sh(), addr() and raw() are accepted only here.
    TOP = 0,
    // Directly inside sh(), where wpkh() and wsh() may still follow.
    P2SH = 1,
    // Inside wsh(), also when that stands within sh(). Keys must be compressed, and neither wpkh()
    // nor another wsh() may follow.
    P2WSH = 2,
};

using spanparsing::Const;
using spanparsing::Expr;
using spanparsing::Func;
using spanparsing::Split;

std::string ToText(Span<const char> sp) { return std::string(sp.begin(), sp.end()); }

/** Appends the steps after the first element of `split` to `out`. */
NODISCARD bool ParseKeyPath(const std::vector<Span<const char>>& split, KeyPath& out, std::string& error)
{
    // Element 0 is the key or fingerprint, which the caller handles. After an error `out` may hold
    // the steps read so far, so callers discard it.
    for (size_t i = 1; i < split.size(); ++i) {
        Span<const char> elem = split[i];
        bool hardened = false;
        // An apostrophe and h mean the same. The mark has to come off before the number is parsed.
        if (elem.size() > 0 && (elem[elem.size() - 1] == '\'' || elem[elem.size() - 1] == 'h')) {
            elem = elem.first(elem.size() - 1);
            hardened = true;
        }
        uint32_t p;
        if (!ParseUInt32(ToText(elem), &p)) {
            error = strprintf("Key path value '%s' is not a valid uint32", ToText(elem));
            return false;
        } else if (p > 0x7FFFFFFFUL) {
            // Bit 31 is reserved for the hardened mark, so 2147483648 is refused; a hardened step
            // has to be written with its mark.
            error = strprintf("Key path value %u is out of range", p);
            return false;
        }
        // Step 44' becomes 44 | 0x80000000 = 0x8000002C.
        out.push_back(p | (static_cast<uint32_t>(hardened) << 31));
    }
    return true;
}

/** A key without origin. Errors about text that may be a secret name the key
 *  position instead of quoting it. */
std::unique_ptr<PubkeyProvider> ParsePubkeyInner(uint32_t key_exp_index, const Span<const char>& sp, bool permit_uncompressed,
                                                 FlatSigningProvider& out, std::string& error)
{
    // Split returns at least one element even for empty text, so split[0] exists.
    auto split = Split(sp, '/');
    const std::string str = ToText(split[0]);
    if (str.size() == 0) {
        error = "No key provided";
        return nullptr;
    }
    // Plain keys take no path, so hex and encoded private keys are tried only when there is no
    // slash. An extended key without a path fails both tests and is decoded further down.
    if (split.size() == 1) {
        if (IsHex(str)) {
            const std::vector<unsigned char> data = ParseHex(str);
            const CPubKey pubkey(data);
            // Checks that the bytes are a point on the curve, not merely that length and header
            // byte fit.
            if (pubkey.IsFullyValid()) {
                if (permit_uncompressed || pubkey.IsCompressed()) {
                    return std::make_unique<ConstPubkeyProvider>(key_exp_index, pubkey);
                }
                error = "Uncompressed keys are not allowed";
                return nullptr;
            }
            // Only text of a public key's length is quoted: 32 bytes of hex
            // are far more likely a raw private key than a public one.
            if (data.size() == CPubKey::COMPRESSED_SIZE || data.size() == CPubKey::SIZE) {
                error = strprintf("Pubkey '%s' is invalid", str);
            } else {
                error = strprintf("Pubkey at position %u is invalid", key_exp_index);
            }
            return nullptr;
        }
        const CKey key = DecodeSecret(str);
        if (key.IsValid()) {
            if (permit_uncompressed || key.IsCompressed()) {
                const CPubKey pubkey = key.GetPubKey();
                // The private key goes to `out`, from where a caller can pass it back as signing
                // provider; the object returned keeps the public half.
                out.keys.emplace(pubkey.GetID(), key);
                return std::make_unique<ConstPubkeyProvider>(key_exp_index, pubkey);
            }
            error = "Uncompressed keys are not allowed";
            return nullptr;
        }
    }
    // An extended private key fails the public decoder and the other way round, so it is an error
    // only when both results are invalid.
    const CExtKey extkey = DecodeExtKey(str);
    CExtPubKey extpubkey = DecodeExtPubKey(str);
    if (!extkey.key.IsValid() && !extpubkey.pubkey.IsValid()) {
        error = strprintf("key at position %u is not valid", key_exp_index);
        return nullptr;
    }
    KeyPath path;
    DeriveType type = DeriveType::NO;
    if (split.size() > 1) {
        const std::string last = ToText(split.back());
        // The star is removed first because ParseKeyPath takes numbers only. A star elsewhere in
        // the path is therefore rejected there as an invalid number.
        if (last == "*") {
            split.pop_back();
            type = DeriveType::UNHARDENED;
        } else if (last == "*'" || last == "*h") {
            split.pop_back();
            type = DeriveType::HARDENED;
        }
    }
    if (!ParseKeyPath(split, path, error)) return nullptr;
    if (extkey.key.IsValid()) {
        // Stored under the id of the written key, which is where GetExtKey looks it up. Child
        // private keys are not stored but derived on demand.
        extpubkey = extkey.Neuter();
        out.keys.emplace(extpubkey.pubkey.GetID(), extkey.key);
    }
    return std::make_unique<BIP32PubkeyProvider>(key_exp_index, extpubkey, std::move(path), type);
}

/** A key with an optional origin in square brackets. */
std::unique_ptr<PubkeyProvider> ParsePubkey(uint32_t key_exp_index, const Span<const char>& sp, bool permit_uncompressed,
                                            FlatSigningProvider& out, std::string& error)
{
    // Text without an origin gives one part. With one it gives two: the opening bracket with
    // fingerprint and path, and the key.
    const auto origin_split = Split(sp, ']');
    if (origin_split.size() > 2) {
        error = "Multiple ']' characters found for a single pubkey";
        return nullptr;
    }
    if (origin_split.size() == 1) return ParsePubkeyInner(key_exp_index, origin_split[0], permit_uncompressed, out, error);
    if (origin_split[0].empty() || origin_split[0][0] != '[') {
        error = strprintf("Key origin start '[ character expected but not found, got '%c' instead",
                          origin_split[0].empty() ? ']' : origin_split[0][0]);
        return nullptr;
    }
    const auto slash_split = Split(origin_split[0].subspan(1), '/');
    // Together with the hex test below this ensures that ParseHex returns exactly 4 bytes. More
    // would overrun info.fingerprint in the copy, fewer would leave part of it unset.
    if (slash_split[0].size() != 8) {
        error = strprintf("Fingerprint is not 4 bytes (%u characters instead of 8 characters)", slash_split[0].size());
        return nullptr;
    }
    const std::string fpr_hex = ToText(slash_split[0]);
    if (!IsHex(fpr_hex)) {
        error = strprintf("Fingerprint '%s' is not hex", fpr_hex);
        return nullptr;
    }
    const std::vector<unsigned char> fpr_bytes = ParseHex(fpr_hex);
    KeyOriginInfo info;
    static_assert(sizeof(info.fingerprint) == 4, "Fingerprint must be 4 bytes");
    std::copy(fpr_bytes.begin(), fpr_bytes.end(), info.fingerprint);
    // Element 0 is the fingerprint, which ParseKeyPath skips; what follows is the path from the
    // master key to the written key.
    if (!ParseKeyPath(slash_split, info.path, error)) return nullptr;
    auto provider = ParsePubkeyInner(key_exp_index, origin_split[1], permit_uncompressed, out, error);
    if (!provider) return nullptr;
    return std::make_unique<OriginPubkeyProvider>(key_exp_index, std::move(info), std::move(provider));
}

/** The error for text that names no known function. Only the function name
 *  is quoted: the arguments may hold private keys. */
std::string UnknownFunctionError(const Span<const char>& expr)
{
    // For foo(K) the message shows foo(...) and nothing of K.
    const std::string text = ToText(expr);
    const size_t open = text.find('(');
    if (open == std::string::npos) return "Descriptor text is not a valid descriptor function";
    return strprintf("%s(...) is not a valid descriptor function", text.substr(0, open));
}

/** The error for text left after a complete expression: at the top level
 *  (`function` null) or inside sh() or wsh(). Only its length is told: the
 *  text may hold private keys. */
std::string LeftOverError(const char* function, const Span<const char>& rest)
{
    // In sh(pk(K),x) the inner parse stops at the comma, so 2 characters are reported as left over
    // inside sh().
    const std::string where = function ? strprintf("inside %s()", function) : std::string("after the descriptor");
    return strprintf("Unexpected text %s: %u character%s left over after a complete expression", where, rest.size(),
                     rest.size() == 1 ? "" : "s");
}

// Takes one expression off the front of `sp` and leaves the rest for the caller to check. A
// matching Func cuts `expr` down to its arguments, so a name can be tested only once. On failure
// the result is null with `error` set, and `out` may hold keys already read, which is why Parse
// passes a temporary.
std::unique_ptr<DescriptorImpl> ParseScript(uint32_t key_exp_index, Span<const char>& sp, ParseScriptContext ctx,
                                            FlatSigningProvider& out, std::string& error)
{
    auto expr = Expr(sp);
    // Remembered because a match consumes the name; the multi() block below handles both
    // spellings.
    const bool sorted_multi = Func("sortedmulti", expr);
    if (!sorted_multi) {
        if (Func("pk", expr)) {
            auto pubkey = ParsePubkey(key_exp_index, expr, ctx != ParseScriptContext::P2WSH, out, error);
            if (!pubkey) return nullptr;
            return std::make_unique<PKDescriptor>(std::move(pubkey));
        }
        if (Func("pkh", expr)) {
            auto pubkey = ParsePubkey(key_exp_index, expr, ctx != ParseScriptContext::P2WSH, out, error);
            if (!pubkey) return nullptr;
            return std::make_unique<PKHDescriptor>(std::move(pubkey));
        }
        if (Func("zode", expr)) {
            // Stealth addresses are built from 33-byte keys, so an uncompressed key is refused
            // here and not first when expanding.
            auto pubkey = ParsePubkey(key_exp_index, expr, false, out, error);
            if (!pubkey) return nullptr;
            return std::make_unique<ZODEDescriptor>(std::move(pubkey), SecretKey());
        }
        if (Func("combo", expr)) {
            if (ctx != ParseScriptContext::TOP) {
                error = "Cannot have combo in non-top level";
                return nullptr;
            }
            // Uncompressed keys are allowed, since the descriptor then leaves out its two witness
            // outputs.
            auto pubkey = ParsePubkey(key_exp_index, expr, true, out, error);
            if (!pubkey) return nullptr;
            return std::make_unique<ComboDescriptor>(std::move(pubkey));
        }
    }
    if (sorted_multi || Func("multi", expr)) {
        // The first argument is the threshold; afterwards `expr` begins at the comma before the
        // first key.
        auto threshold = Expr(expr);
        uint32_t thres;
        std::vector<std::unique_ptr<PubkeyProvider>> providers;
        if (!ParseUInt32(ToText(threshold), &thres)) {
            error = strprintf("Multi threshold '%s' is not valid", ToText(threshold));
            return nullptr;
        }
        size_t script_size = 0;
        while (expr.size()) {
            // Each round consumes a comma and a key. multi(2,A,B) takes two rounds and numbers its
            // keys 0 and 1.
            if (!Const(",", expr)) {
                error = strprintf("Multi: expected ',', got '%c'", expr[0]);
                return nullptr;
            }
            auto arg = Expr(expr);
            auto pk = ParsePubkey(key_exp_index, arg, ctx != ParseScriptContext::P2WSH, out, error);
            if (!pk) return nullptr;
            // The extra byte is the length prefix of the key's push. The 3 added in the size check
            // cover the two number opcodes and OP_CHECKMULTISIG: 15 compressed keys come to 15 *
            // 34 + 3 = 513 bytes.
            script_size += pk->GetSize() + 1;
            providers.emplace_back(std::move(pk));
            key_exp_index++;
        }
        // OP_16 is the largest number opcode, so neither the key count nor the threshold can go
        // beyond 16. The bound also makes the later conversion of `thres` to int lossless.
        if (providers.empty() || providers.size() > 16) {
            error = strprintf("Cannot have %u keys in multisig; must have between 1 and 16 keys, inclusive", providers.size());
            return nullptr;
        } else if (thres < 1) {
            error = strprintf("Multisig threshold cannot be %d, must be at least 1", thres);
            return nullptr;
        } else if (thres > providers.size()) {
            error = strprintf("Multisig threshold cannot be larger than the number of keys; threshold is %d but only %u keys specified",
                              thres, providers.size());
            return nullptr;
        }
        // This limit holds for unwrapped multisig only; inside sh() the script size is what
        // counts.
        if (ctx == ParseScriptContext::TOP && providers.size() > 3) {
            error = strprintf("Cannot have %u pubkeys in bare multisig; only at most 3 pubkeys", providers.size());
            return nullptr;
        }
        // Spending a P2SH output pushes the redeem script as a single stack element, so a script
        // above the element limit could not be spent.
        if (ctx == ParseScriptContext::P2SH && script_size + 3 > MAX_SCRIPT_ELEMENT_SIZE) {
            error = strprintf("P2SH script is too large, %d bytes is larger than %d bytes", script_size + 3,
                              MAX_SCRIPT_ELEMENT_SIZE);
            return nullptr;
        }
        return std::make_unique<MultisigDescriptor>(thres, std::move(providers), sorted_multi);
    }
    if (Func("wpkh", expr)) {
        if (ctx == ParseScriptContext::P2WSH) {
            error = "Cannot have wpkh within wsh";
            return nullptr;
        }
        auto pubkey = ParsePubkey(key_exp_index, expr, false, out, error);
        if (!pubkey) return nullptr;
        return std::make_unique<WPKHDescriptor>(std::move(pubkey));
    }
    if (Func("sh", expr)) {
        if (ctx != ParseScriptContext::TOP) {
            error = "Cannot have sh in non-top level";
            return nullptr;
        }
        // The inner expression numbers its keys from 0 again. That causes no clash, because a
        // wrapper has no keys of its own.
        auto desc = ParseScript(0, expr, ParseScriptContext::P2SH, out, error);
        if (!desc) return nullptr;
        // Func has already removed the closing parenthesis, so whatever is left is surplus
        // argument text.
        if (expr.size()) {
            error = LeftOverError("sh", expr);
            return nullptr;
        }
        return std::make_unique<SHDescriptor>(std::move(desc));
    }
    if (Func("wsh", expr)) {
        if (ctx == ParseScriptContext::P2WSH) {
            error = "Cannot have wsh within wsh";
            return nullptr;
        }
        // The context becomes P2WSH even within sh(), so the stricter key rule applies to all that
        // is inside.
        auto desc = ParseScript(0, expr, ParseScriptContext::P2WSH, out, error);
        if (!desc) return nullptr;
        if (expr.size()) {
            error = LeftOverError("wsh", expr);
            return nullptr;
        }
        return std::make_unique<WSHDescriptor>(std::move(desc));
    }
    if (ctx == ParseScriptContext::TOP && Func("addr", expr)) {
        const CTxDestination dest = DecodeDestination(ToText(expr));
        if (!IsValidDestination(dest)) {
            error = "Address is not valid";
            return nullptr;
        }
        return std::make_unique<AddressDescriptor>(dest);
    }
    if (ctx == ParseScriptContext::TOP && Func("raw", expr)) {
        const std::string str = ToText(expr);
        if (!IsHex(str)) {
            error = "Raw script is not hex";
            return nullptr;
        }
        const std::vector<unsigned char> bytes = ParseHex(str);
        return std::make_unique<RawDescriptor>(CScript(bytes.begin(), bytes.end()));
    }
    // Also reached by functions that are known but limited to the top level, such as addr() inside
    // sh().
    if (ctx == ParseScriptContext::P2SH) {
        error = "A function is needed within P2SH";
        return nullptr;
    } else if (ctx == ParseScriptContext::P2WSH) {
        error = "A function is needed within P2WSH";
        return nullptr;
    }
    error = UnknownFunctionError(expr);
    return nullptr;
}

// ---------------------------------------------------------------------------
// Inference

std::unique_ptr<PubkeyProvider> InferPubkey(const CPubKey& pubkey, ParseScriptContext, const SigningProvider& provider)
{
    // Inferred keys are fixed keys, which do not use the extended-key cache, so all keys of a
    // multisig can share number 0.
    std::unique_ptr<PubkeyProvider> key_provider = std::make_unique<ConstPubkeyProvider>(0, pubkey);
    KeyOriginInfo info;
    if (provider.GetKeyOrigin(pubkey.GetID(), info)) {
        return std::make_unique<OriginPubkeyProvider>(0, std::move(info), std::move(key_provider));
    }
    return key_provider;
}

// Prefers a form that names keys and scripts, which works when `provider` knows what lies behind
// the hashes. A branch that lacks this falls through to addr() or raw() at the end, so the result
// is not null for any script.
std::unique_ptr<DescriptorImpl> InferScript(const CScript& script, ParseScriptContext ctx, const SigningProvider& provider)
{
    std::vector<std::vector<unsigned char>> data;
    const TxoutType txntype = Solver(script, data);

    if (txntype == TxoutType::PUBKEY) {
        const CPubKey pubkey(data[0]);
        if (pubkey.IsValid()) return std::make_unique<PKDescriptor>(InferPubkey(pubkey, ctx, provider));
    }
    if (txntype == TxoutType::PUBKEYHASH) {
        const CKeyID keyid{uint160(data[0])};
        CPubKey pubkey;
        // The script holds just the key's hash. Without the full key pkh() can't be written, and
        // the address form is used instead.
        if (provider.GetPubKey(keyid, pubkey)) {
            return std::make_unique<PKHDescriptor>(InferPubkey(pubkey, ctx, provider));
        }
    }
    if (txntype == TxoutType::WITNESS_V0_KEYHASH && ctx != ParseScriptContext::P2WSH) {
        const CKeyID keyid{uint160(data[0])};
        CPubKey pubkey;
        if (provider.GetPubKey(keyid, pubkey)) {
            return std::make_unique<WPKHDescriptor>(InferPubkey(pubkey, ctx, provider));
        }
    }
    if (txntype == TxoutType::MULTISIG) {
        std::vector<std::unique_ptr<PubkeyProvider>> providers;
        // Solver puts the threshold first and the key count last. For 2 of 3 keys `data` has 5
        // items, and the keys are items 1 to 3.
        for (size_t i = 1; i + 1 < data.size(); ++i) {
            providers.push_back(InferPubkey(CPubKey(data[i]), ctx, provider));
        }
        // The result is multi() even when the keys happen to be in sorted order, since it repeats
        // the script's own order.
        return std::make_unique<MultisigDescriptor>(static_cast<int>(data[0][0]), std::move(providers));
    }
    if (txntype == TxoutType::SCRIPTHASH && ctx == ParseScriptContext::TOP) {
        const CScriptID scriptid{ScriptHash(uint160(data[0]))};
        CScript subscript;
        if (provider.GetCScript(scriptid, subscript)) {
            auto sub = InferScript(subscript, ParseScriptContext::P2SH, provider);
            if (sub) return std::make_unique<SHDescriptor>(std::move(sub));
        }
    }
    if (txntype == TxoutType::WITNESS_V0_SCRIPTHASH && ctx != ParseScriptContext::P2WSH) {
        uint160 hash;
        // The witness program is the SHA256 of the script, while scripts are looked up by
        // RIPEMD160 of SHA256. Hashing the program once more with RIPEMD160 gives that id.
        CRIPEMD160().Write(data[0].data(), data[0].size()).Finalize(hash.begin());
        const CScriptID scriptid{ScriptHash(hash)};
        CScript subscript;
        if (provider.GetCScript(scriptid, subscript)) {
            auto sub = InferScript(subscript, ParseScriptContext::P2WSH, provider);
            if (sub) return std::make_unique<WSHDescriptor>(std::move(sub));
        }
    }

    CTxDestination dest;
    // The address has to lead back to the very same script, or expanding the descriptor would pay
    // to another one. raw() keeps the exact bytes.
    if (ExtractDestination(script, dest) && GetScriptForDestination(dest) == script) {
        return std::make_unique<AddressDescriptor>(std::move(dest));
    }
    return std::make_unique<RawDescriptor>(script);
}

} // namespace

// Computes SHA256(T, T, key), where T is the SHA256 of the tag, so the same key gives the same
// secret each time. `secret` is written only when the hash is a valid private key, that is,
// neither zero nor beyond the curve's order.
bool DeriveZODEScanSecret(const CKey& root, SecretKey& secret)
{
    if (!root.IsValid()) return false;
    // Keeps this hash apart from other hashes made from the same key. Another tag would mean other
    // scan secrets, and so other addresses for existing keys.
    static const std::string TAG = "Quorvalenton/zode-scan-secret";
    unsigned char tag_hash[CSHA256::OUTPUT_SIZE];
    CSHA256().Write(reinterpret_cast<const unsigned char*>(TAG.data()), TAG.size()).Finalize(tag_hash);
    std::array<uint8_t, 32> bytes;
    CSHA256()
        .Write(tag_hash, sizeof(tag_hash))
        .Write(tag_hash, sizeof(tag_hash))
        .Write(root.begin(), root.size())
        .Finalize(bytes.data());
    const bool valid = CKey::Check(bytes.data());
    if (valid) secret = SecretKey(bytes);
    // Wipes the local copy whether or not it was valid. A plain memset right before the end of the
    // scope could be optimized away.
    memory_cleanse(bytes.data(), bytes.size());
    return valid;
}

std::unique_ptr<Descriptor> Parse(const std::string& descriptor, FlatSigningProvider& out, std::string& error,
                                  bool require_checksum)
{
    Span<const char> sp{descriptor};
    if (!CheckChecksum(sp, require_checksum, error)) return nullptr;
    // Keys go to the caller only when the whole text parses: a failed parse
    // must leave nothing secret behind.
    FlatSigningProvider parsed;
    auto ret = ParseScript(0, sp, ParseScriptContext::TOP, parsed, error);
    if (!ret) return nullptr;
    // ParseScript stops after one complete expression: pk(A),pk(B) leaves the text from the comma
    // on, which is an error.
    if (sp.size() != 0) {
        error = LeftOverError(nullptr, sp);
        return nullptr;
    }
    // Private keys are all that parsing collects. emplace keeps an entry the caller already has
    // under the same id.
    for (auto& entry : parsed.keys) out.keys.emplace(entry.first, std::move(entry.second));
    return std::unique_ptr<Descriptor>(std::move(ret));
}

std::unique_ptr<Descriptor> InferDescriptor(const DestinationAddr& dest, const SigningProvider& provider)
{
    if (dest.IsZODE()) {
        const std::vector<uint8_t>& spend = dest.GetZODEAddress().GetSpendPubKey().vec();
        const CPubKey pubkey(spend.begin(), spend.end());
        // The spend key becomes the descriptor's key, with its origin if `provider` knows one. The
        // scan secret stays null and is derived on the first expansion that has the private key.
        return std::make_unique<ZODEDescriptor>(InferPubkey(pubkey, ParseScriptContext::TOP, provider), SecretKey());
    }
    return InferScript(dest.GetScript(), ParseScriptContext::TOP, provider);
}
