// Output descriptors: a line of text naming one output script, one stealth
// address or a numbered range of them, with the keys they are made from.
// Parsing checks the text and its optional checksum; a descriptor expands
// at a position of its range into outputs, the keys and scripts needed to
// sign for them, and extended keys it may cache; it prints itself back with
// or without private keys. Inference turns an output back into the most
// specific descriptor a signing provider can explain.
//
// Error texts never quote private key material: a descriptor that fails to
// parse may be a mistyped secret, and errors land in replies and logs.
//
// `zode(KEY)` descriptors yield stealth addresses whose scan key is the
// spend key times a scan secret. The text has no place for that secret, so
// it is derived from the private key of KEY's root (DeriveZODEScanSecret);
// without that key expansion fails.
//
// Thread safety: parsing and inference keep no state. A descriptor remembers
// derived parent keys (and a derived scan secret) on first expansion, so one
// descriptor must not be expanded from two threads at once. A
// DescriptorCache is used by one thread at a time.
#ifndef QRV_SCRIPT_DESCRIPTOR_H_
#define QRV_SCRIPT_DESCRIPTOR_H_

#include <key.h>
#include <mw/models/crypto/SecretKey.h>
#include <outputtype.h>
#include <pubkey.h>
#include <script/address.h>
#include <script/signingprovider.h>

#include <boost/optional.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

using ExtPubKeyMap = std::unordered_map<uint32_t, CExtPubKey>;

/** Extended public keys derived while expanding a descriptor, by key
 *  expression index (and position), so it can be expanded again without
 *  private keys. */
class DescriptorCache
{
private:
    std::unordered_map<uint32_t, ExtPubKeyMap> m_derived_xpubs;
    ExtPubKeyMap m_parent_xpubs;

public:
    void CacheParentExtPubKey(uint32_t key_exp_pos, const CExtPubKey& xpub);
    bool GetCachedParentExtPubKey(uint32_t key_exp_pos, CExtPubKey& xpub) const;
    void CacheDerivedExtPubKey(uint32_t key_exp_pos, uint32_t der_index, const CExtPubKey& xpub);
    bool GetCachedDerivedExtPubKey(uint32_t key_exp_pos, uint32_t der_index, CExtPubKey& xpub) const;

    ExtPubKeyMap GetCachedParentExtPubKeys() const { return m_parent_xpubs; }
    std::unordered_map<uint32_t, ExtPubKeyMap> GetCachedDerivedExtPubKeys() const { return m_derived_xpubs; }
};

/** A parsed or inferred descriptor. Positions run from 0 to 2^31 - 1. */
struct Descriptor {
    virtual ~Descriptor() = default;

    /** Whether any key, at any depth, is ranged. */
    virtual bool IsRange() const = 0;
    /** Whether the outputs can be signed for given the keys (false for addr
     *  and raw). */
    virtual bool IsSolvable() const = 0;
    /** The public text with "#" and its checksum. */
    virtual std::string ToString() const = 0;
    /** False only for combo, which yields several kinds of output. */
    virtual bool IsSingleType() const = 0;
    /** The text with private keys taken from `provider`; false (and a text
     *  that is not a usable descriptor) when one is missing. */
    virtual bool ToPrivateString(const SigningProvider& provider, std::string& out) const = 0;

    /** The outputs at `pos`, with the keys, origins and scripts to sign them
     *  in `out`. `provider` supplies private keys for hardened derivation
     *  and for the scan secret of zode descriptors. Derived extended keys
     *  go to `write_cache` when given. On false `output_scripts` and `out`
     *  are untouched. */
    virtual bool Expand(int pos, const SigningProvider& provider, std::vector<DestinationAddr>& output_scripts,
                        FlatSigningProvider& out, DescriptorCache* write_cache = nullptr) const = 0;
    /** As Expand, from `read_cache` and fixed keys only. */
    virtual bool ExpandFromCache(int pos, const DescriptorCache& read_cache, std::vector<DestinationAddr>& output_scripts,
                                 FlatSigningProvider& out) const = 0;
    /** Adds the private keys at `pos` that can be derived from `provider`. */
    virtual void ExpandPrivate(int pos, const SigningProvider& provider, FlatSigningProvider& out) const = 0;

    virtual boost::optional<OutputType> GetOutputType() const = 0;
};

/** The scan secret of the stealth addresses of `zode(KEY)`: a tagged SHA-256
 *  ("Quorvalenton/zode-scan-secret") of the 32 bytes of KEY's root private
 *  key (the WIF key, or the extended key as written). It follows from the key
 *  alone, so a backup of the key recovers it, and reveals nothing about the
 *  key. False (secret untouched) for an invalid key or, with negligible
 *  probability, a hash that is no valid scalar. */
bool DeriveZODEScanSecret(const CKey& root, SecretKey& secret);

/** Parses `descriptor`; null with `error` set on failure (text left over
 *  after a complete expression is told by its length only). Private keys
 *  written in the text go to `out.keys`, but only when the whole parse
 *  succeeds. */
std::unique_ptr<Descriptor> Parse(const std::string& descriptor, FlatSigningProvider& out, std::string& error,
                                  bool require_checksum = false);

/** The most specific descriptor for `dest` that `provider` can explain;
 *  never null. */
std::unique_ptr<Descriptor> InferDescriptor(const DestinationAddr& dest, const SigningProvider& provider);

#endif  // QRV_SCRIPT_DESCRIPTOR_H_
