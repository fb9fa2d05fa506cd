/*
 * Signs message hashes and verifies signatures, singly or in a batch, remembering those that
 * passed. Only successes are stored, so a hit means valid and a failed signature is checked again
 * each time. Both ways of verifying count first, then consult the cache, parse the remaining keys,
 * verify under a read lock and remember. The cache and the curve context are shared by all
 * callers, each behind its own lock.
 */
#include <mw/crypto/Schnorr.h>

#include <caches/internal/cache.h>
#include <caches/internal/lru_cache_policy.h>
#include <mw/common/Lock.h>
#include <mw/crypto/Context.h>
#include <mw/crypto/Keys.h>
#include <mw/crypto/PointCache.h>
#include <mw/exceptions/CryptoException.h>
#include <zkp/schnorr.h>

#include <atomic>

namespace {

using SignatureCache = caches::fixed_sized_cache<SignedMessage, bool, caches::LRUCachePolicy>;

// Holds up to 3000 entries, after which the least recently used one makes room. The bool carries
// no information: presence is the answer.
Locked<SignatureCache> CACHE(std::make_shared<SignatureCache>(3000));
Locked<Context> SCHNORR_CONTEXT(std::make_shared<Context>());
std::atomic<uint64_t> VERIFY_COUNT{0};

bool IsCached(const SignedMessage& message)
{
    // The lock ends on return, so another thread may add the same message right after a miss. That
    // costs only a repeated verification.
    auto cache = CACHE.Write();
    return cache->Cached(message);
}

void Remember(const SignedMessage& message)
{
    auto cache = CACHE.Write();
    cache->Put(message, true);
}

}  // namespace

Signature Schnorr::Sign(const uint8_t* secretKey, const mw::Hash& message)
{
    ParsedSignature sig;
    bool ok;
    {
        // Randomized() needs the writer's lock, which keeps out verifiers holding read locks. The
        // inner block releases it before the result is checked.
        auto context = SCHNORR_CONTEXT.Write();
        context->Randomized();
        ok = zkp::schnorrsig_sign(sig.data(), nullptr, message.data(), secretKey);
    }
    if (!ok) throw CryptoException("Failed to sign message.", "Sign");
    return ConversionUtil::ToSignature(sig);
}

SignedMessage Schnorr::SignMessage(const SecretKey& secretKey, const mw::Hash& message)
{
    // The public key comes from the same secret key that signs, so the result carries all that
    // Verify needs.
    PublicKey publicKey = PublicKeys::Calculate(secretKey.GetBigInt());
    Signature signature = Sign(secretKey.data(), message);
    return SignedMessage(message, std::move(publicKey), std::move(signature));
}

bool Schnorr::Verify(const Signature& signature, const PublicKey& sumPubKeys, const mw::Hash& message)
{
    // Counted before the lookup, so cache hits are included.
    VERIFY_COUNT.fetch_add(1, std::memory_order_relaxed);
    // The cache key joins message, public key and signature, so a signature that passed for one
    // message is not taken as valid for another.
    const SignedMessage signed_message(message, sumPubKeys, signature);
    if (IsCached(signed_message)) return true;
    const zkp::pubkey parsed = ConversionUtil::ToSecp256k1(sumPubKeys);
    bool ok;
    {
        auto guard = SCHNORR_CONTEXT.Read();
        ok = zkp::aggsig_verify_single(signature.data(), message.data(), parsed);
    }
    if (ok) Remember(signed_message);
    return ok;
}

// All or nothing: false does not tell which signature failed, and an empty list gives true. A key
// that does not parse throws instead of returning false.
bool Schnorr::BatchVerify(const std::vector<SignedMessage>& signatures)
{
    VERIFY_COUNT.fetch_add(signatures.size(), std::memory_order_relaxed);
    // Every list is sized once, for the whole batch.
    std::vector<const SignedMessage*> unverified;
    std::vector<PublicKey> key_bytes;
    unverified.reserve(signatures.size());
    key_bytes.reserve(signatures.size());
    for (const SignedMessage& message : signatures) {
        if (IsCached(message)) continue;
        // Points into the caller's list, which must stay unchanged during the call. Both lists
        // grow together, so index i means the same message in each.
        unverified.push_back(&message);
        key_bytes.push_back(message.GetPublicKey());
    }
    if (unverified.empty()) return true;
    // All the keys parsed at once, those parsed by the block's other checks
    // found again.
    const std::vector<zkp::pubkey> keys = PointCache::ParseKeys(key_bytes);

    std::vector<const uint8_t*> sig_ptrs, msg_ptrs;
    std::vector<const zkp::pubkey*> key_ptrs;
    sig_ptrs.reserve(unverified.size());
    msg_ptrs.reserve(unverified.size());
    key_ptrs.reserve(unverified.size());
    // The three pointer lists run in parallel. `keys` must not be resized from here on, since
    // key_ptrs points into it.
    for (size_t i = 0; i < unverified.size(); ++i) {
        sig_ptrs.push_back(unverified[i]->GetSignature().data());
        msg_ptrs.push_back(unverified[i]->GetMsgHash().data());
        key_ptrs.push_back(&keys[i]);
    }
    bool ok;
    {
        auto guard = SCHNORR_CONTEXT.Read();
        ok = zkp::schnorrsig_verify_batch(sig_ptrs.data(), msg_ptrs.data(), key_ptrs.data(), unverified.size());
    }
    // Nothing is remembered from a failed batch, not even its valid members, because the result
    // does not single them out.
    if (!ok) return false;
    for (const SignedMessage* message : unverified) Remember(*message);
    return true;
}

void Schnorr::TEST_ClearCache() { CACHE.Write()->Clear(); }

uint64_t Schnorr::TEST_VerifyCount() { return VERIFY_COUNT.load(std::memory_order_relaxed); }
