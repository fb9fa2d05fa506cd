#include <script/sigcache.h>

#include <logging.h>
#include <random.h>
#include <util/system.h>

#include <boost/thread/locks.hpp>

#include <algorithm>
#include <mutex>

CSignatureCache::CSignatureCache()
{
    // The salt makes entries unpredictable to an attacker and differ in
    // every process. Each salted hasher has absorbed exactly one 64-byte
    // block, so computing an entry starts one compression further on.
    uint256 nonce = GetRandHash();
    static constexpr unsigned char PADDING_ECDSA[32] = {'E'};
    static constexpr unsigned char PADDING_SCHNORR[32] = {'S'};
    m_salted_hasher_ecdsa.Write(nonce.begin(), 32);
    m_salted_hasher_ecdsa.Write(PADDING_ECDSA, 32);
    m_salted_hasher_schnorr.Write(nonce.begin(), 32);
    m_salted_hasher_schnorr.Write(PADDING_SCHNORR, 32);
}

void CSignatureCache::ComputeEntryECDSA(uint256& entry, const uint256& hash, const std::vector<unsigned char>& vchSig,
                                        Span<const unsigned char> pubkey) const
{
    CSHA256 hasher = m_salted_hasher_ecdsa;
    hasher.Write(hash.begin(), 32).Write(pubkey.data(), pubkey.size()).Write(vchSig.data(), vchSig.size()).Finalize(entry.begin());
}

void CSignatureCache::ComputeEntrySchnorr(uint256& entry, const uint256& hash, Span<const unsigned char> sig,
                                          Span<const unsigned char> pubkey) const
{
    CSHA256 hasher = m_salted_hasher_schnorr;
    hasher.Write(hash.begin(), 32).Write(pubkey.data(), pubkey.size()).Write(sig.data(), sig.size()).Finalize(entry.begin());
}

bool CSignatureCache::Get(const uint256& entry, const bool erase)
{
    boost::shared_lock<boost::shared_mutex> lock(cs_sigcache);
    return setValid.contains(entry, erase);
}

void CSignatureCache::Set(const uint256& entry)
{
    boost::unique_lock<boost::shared_mutex> lock(cs_sigcache);
    setValid.insert(entry);
}

uint32_t CSignatureCache::setup_bytes(size_t n)
{
    boost::unique_lock<boost::shared_mutex> lock(cs_sigcache);
    return setValid.setup_bytes(n);
}

CSignatureCache& SignatureCache()
{
    // Built on first use, so the salt is drawn once, whoever asks first.
    static CSignatureCache signatureCache;
    return signatureCache;
}

size_t SignatureCacheShareMiB(int64_t max_sig_cache_size_mib)
{
    // The option covers this cache and the script execution cache together;
    // each takes half. Below 2 MiB there is no share at all.
    if (max_sig_cache_size_mib < 2) return 0;
    return static_cast<size_t>(std::min(max_sig_cache_size_mib / 2, MAX_MAX_SIG_CACHE_SIZE));
}

uint32_t InitSignatureCache()
{
    const size_t share = SignatureCacheShareMiB(gArgs.GetArg("-maxsigcachesize", DEFAULT_MAX_SIG_CACHE_SIZE));
    const size_t nElems = SignatureCache().setup_bytes(share * (size_t{1} << 20));
    LogPrintf("Using %zu MiB out of %zu/2 requested for signature cache, able to store %zu elements\n",
              (nElems * sizeof(uint256)) >> 20, share * 2, nElems);
    return nElems;
}
