// The signature cache: a process-wide set of signatures already found valid,
// keyed by salted SHA-256 digests of what was verified, so that signatures
// checked when a transaction entered the memory pool are not verified again
// when its block is connected.
//
// Thread safety: lookups take the cache's lock shared and may run on many
// threads at once (their erase marks are atomic); inserts take it
// exclusively. The salted hashers are written only at construction. The
// lock is a leaf: nothing else is locked while it is held.
#ifndef QRV_SCRIPT_SIGCACHE_H_
#define QRV_SCRIPT_SIGCACHE_H_

#include <crypto/sha256.h>
#include <cuckoocache.h>
#include <pubkey.h>
#include <script/interpreter.h>
#include <span.h>
#include <uint256.h>

#include <boost/thread/shared_mutex.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// Default of "-maxsigcachesize" in MiB, for this cache and the script
// execution cache together.
static const unsigned int DEFAULT_MAX_SIG_CACHE_SIZE = 32;
// The largest share, in MiB, that one of the two caches takes.
static const int64_t MAX_MAX_SIG_CACHE_SIZE = 16384;

/** Maps a 32-byte key onto eight 32-bit words. The keys are salted
 *  SHA-256 digests, uniform already, so the words are used unmixed. */
class SignatureCacheHasher
{
public:
    template <uint8_t hash_select>
    uint32_t operator()(const uint256& key) const
    {
        static_assert(hash_select < 8, "SignatureCacheHasher only has 8 hashes available.");
        uint32_t u;
        std::memcpy(&u, key.begin() + 4 * hash_select, 4);
        return u;
    }
};

/** The set of verified signatures and the salts of its keys. The process
 *  has one (see InitSignatureCache); tests may build their own. */
class CSignatureCache
{
public:
    typedef CuckooCache::cache<uint256, SignatureCacheHasher> map_type;

    /** Draws a fresh salt from the strong random source. */
    CSignatureCache();

    /** The key of an ECDSA verification: the signature hash, the public
     *  key's bytes and the signature, after the ECDSA salt block. */
    void ComputeEntryECDSA(uint256& entry, const uint256& hash, const std::vector<unsigned char>& vchSig,
                           Span<const unsigned char> pubkey) const;

    /** The key of a Schnorr verification: the signature hash, the 32-byte
     *  x-only key and the signature, after the Schnorr salt block. */
    void ComputeEntrySchnorr(uint256& entry, const uint256& hash, Span<const unsigned char> sig,
                             Span<const unsigned char> pubkey) const;

    /** Whether `entry` is cached; with `erase` a hit is marked free. */
    bool Get(const uint256& entry, const bool erase);

    void Set(const uint256& entry);

    uint32_t setup_bytes(size_t n);

private:
    //! Entries are SHA256(nonce || 'E' or 'S' || 31 zero bytes || signature hash || public key || signature):
    CSHA256 m_salted_hasher_ecdsa;
    CSHA256 m_salted_hasher_schnorr;
    map_type setValid;
    boost::shared_mutex cs_sigcache;
};

/** The process-wide signature cache. */
CSignatureCache& SignatureCache();

/** Sizes the process-wide cache from "-maxsigcachesize" (half of it, in
 *  MiB, at most MAX_MAX_SIG_CACHE_SIZE) and logs the result. Start-up calls
 *  it once, before any script check runs. Returns the number of slots. */
uint32_t InitSignatureCache();

/** The share in MiB that InitSignatureCache gives this cache for a
 *  "-maxsigcachesize" value: half of it, at most MAX_MAX_SIG_CACHE_SIZE,
 *  0 below 2 (the cache then holds 2 slots). */
size_t SignatureCacheShareMiB(int64_t max_sig_cache_size_mib);

/** The signature checker of every script check of a transaction: it looks
 *  a signature up in the process-wide cache before verifying it, and records
 *  a valid one when `store` allows. A checker that may not store (block
 *  connection, where the signature is not needed again) marks a hit free.
 *
 *  Defined here in full so that the cache's own library does not depend on
 *  the interpreter's; users link both. */
class CachingTransactionSignatureChecker : public TransactionSignatureChecker
{
private:
    bool store;

public:
    CachingTransactionSignatureChecker(const CTransaction* txToIn, unsigned int nInIn, const CAmount& amountIn,
                                       bool storeIn, PrecomputedTransactionData& txdataIn)
        : TransactionSignatureChecker(txToIn, nInIn, amountIn, txdataIn), store(storeIn)
    {
    }

    bool VerifyECDSASignature(const std::vector<unsigned char>& vchSig, const CPubKey& vchPubKey,
                              const uint256& sighash) const override
    {
        uint256 entry;
        SignatureCache().ComputeEntryECDSA(entry, sighash, vchSig, Span<const unsigned char>(vchPubKey.data(), vchPubKey.size()));
        if (SignatureCache().Get(entry, !store)) return true;
        if (!TransactionSignatureChecker::VerifyECDSASignature(vchSig, vchPubKey, sighash)) return false;
        if (store) SignatureCache().Set(entry);
        return true;
    }

    bool VerifySchnorrSignature(Span<const unsigned char> sig, const XOnlyPubKey& pubkey,
                                const uint256& sighash) const override
    {
        uint256 entry;
        SignatureCache().ComputeEntrySchnorr(entry, sighash, sig, Span<const unsigned char>(pubkey.data(), pubkey.size()));
        if (SignatureCache().Get(entry, !store)) return true;
        if (!TransactionSignatureChecker::VerifySchnorrSignature(sig, pubkey, sighash)) return false;
        if (store) SignatureCache().Set(entry);
        return true;
    }
};

#endif  // QRV_SCRIPT_SIGCACHE_H_
