/*
 * Makes, rewinds and verifies range proofs, which show that a committed amount lies in range
 * without revealing it. Verification remembers proofs that passed, keyed by commitment, so a later
 * batch does the curve work only for those it does not find. The proof routines share one locked
 * context, and the cache has a lock of its own.
 */
#include <mw/crypto/Bulletproofs.h>

#include <caches/internal/cache.h>
#include <caches/internal/lru_cache_policy.h>
#include <mw/common/Lock.h>
#include <mw/crypto/Context.h>
#include <mw/crypto/PointCache.h>
#include <mw/exceptions/CryptoException.h>
#include <mw/util/StringUtil.h>
#include <zkp/bulletproof.h>

#include <atomic>

namespace {

using ProofCache = caches::fixed_sized_cache<Commitment, ProofData, caches::LRUCachePolicy>;

// Holds at most 3000 proofs, one per commitment. Past that the least recently used entry goes, and
// its proof is verified afresh if it comes back.
Locked<ProofCache> CACHE(std::make_shared<ProofCache>(3000));
Locked<Context> BP_CONTEXT(std::make_shared<Context>());
std::atomic<uint64_t> VERIFY_COUNT{0};

// Empty extra data is passed as absent, the same way in every call.
const uint8_t* ExtraPtr(const std::vector<uint8_t>& extra) { return extra.empty() ? nullptr : extra.data(); }

}  // namespace

RangeProof::CPtr Bulletproofs::Generate(uint64_t amount, const SecretKey& key, const SecretKey& privateNonce,
                                        const SecretKey& rewindNonce, const ProofMessage& proofMessage,
                                        const std::vector<uint8_t>& extraData)
{
    std::vector<uint8_t> proofBytes(PROOF_LEN, 0);
    // Goes in as the room in the buffer and comes back as the length of the proof, to which the
    // buffer is trimmed below.
    size_t proofLen = PROOF_LEN;
    bool ok;
    {
        // Randomized() is called on the shared context, so this takes the write lock, where Rewind
        // and BatchVerify take the read lock.
        auto context = BP_CONTEXT.Write();
        context->Randomized();
        ok = zkp::bulletproof_rangeproof_prove(context->GetGenerators(), proofBytes.data(), &proofLen, amount,
                                               key.data(), rewindNonce.data(), privateNonce.data(),
                                               ExtraPtr(extraData), extraData.size(), proofMessage.data());
    }
    if (!ok) {
        // The prover's only failure code is 0.
        throw CryptoException(StringUtil::Format("secp256k1_bulletproof_rangeproof_prove failed with error: {}", 0),
                              "Generate");
    }
    proofBytes.resize(proofLen);
    return std::make_shared<const RangeProof>(std::move(proofBytes));
}

std::unique_ptr<RewoundProof> Bulletproofs::Rewind(const Commitment& commitment, const RangeProof& rangeProof,
                                                   const std::vector<uint8_t>& extraData, const SecretKey& nonce)
{
    const zkp::pedersen_commitment parsed = ConversionUtil::ToSecp256k1(commitment);
    SecretKey blindingFactor;
    BigInt<20> message;
    uint64_t value = 0;
    bool ok;
    {
        auto guard = BP_CONTEXT.Read();
        ok = zkp::bulletproof_rangeproof_rewind(&value, blindingFactor.data(), rangeProof.data(), rangeProof.size(),
                                                parsed, nonce.data(), ExtraPtr(extraData), extraData.size(),
                                                message.data());
    }
    // A proof that does not rewind with this nonce gives null, not an exception, so a caller can
    // try outputs that may not be its own. A commitment that is no point does throw, from the
    // parse above.
    if (!ok) return nullptr;
    return std::make_unique<RewoundProof>(value, std::make_unique<SecretKey>(blindingFactor),
                                          ProofMessage(std::move(message)));
}

bool Bulletproofs::BatchVerify(const std::vector<ProofData>& proofs)
{
    // Counts the proofs asked for, cached ones included: a batch of 5 with 2 in the cache adds 5
    // here, though only 3 are verified.
    VERIFY_COUNT.fetch_add(proofs.size(), std::memory_order_relaxed);
    // Every list is sized once, for the whole batch.
    std::vector<Commitment> commitment_bytes;
    std::vector<const uint8_t*> proofPtrs, extraPtrs;
    std::vector<size_t> extraLens;
    commitment_bytes.reserve(proofs.size());
    proofPtrs.reserve(proofs.size());
    extraPtrs.reserve(proofs.size());
    extraLens.reserve(proofs.size());
    for (const ProofData& proof : proofs) {
        auto cache = CACHE.Write();
        // The stored entry is compared as a whole, because the same commitment can arrive with
        // another proof or other extra data, which must then be verified. The lookup needs the
        // write lock since reading an LRU cache reorders its entries.
        if (cache->Cached(proof.commitment) && cache->Get(proof.commitment) == proof) continue;
        // The four lists grow together, so index i means the same proof in each of them.
        commitment_bytes.push_back(proof.commitment);
        proofPtrs.push_back(proof.pRangeProof->data());
        extraPtrs.push_back(ExtraPtr(proof.extraData));
        extraLens.push_back(proof.extraData.size());
    }
    if (commitment_bytes.empty()) return true;
    // All the commitments parsed at once, those parsed by the block's other
    // checks found again.
    const std::vector<zkp::pedersen_commitment> commitments = PointCache::ParseCommitments(commitment_bytes);

    std::vector<const zkp::pedersen_commitment*> commitPtrs;
    commitPtrs.reserve(commitments.size());
    for (const auto& c : commitments) commitPtrs.push_back(&c);
    bool ok;
    {
        auto context = BP_CONTEXT.Read();
        ok = zkp::bulletproof_rangeproof_verify_multi(context->GetGenerators(), proofPtrs.data(), proofPtrs.size(),
                                                      PROOF_LEN, commitPtrs.data(), extraPtrs.data(),
                                                      extraLens.data());
    }
    // One bad proof fails the whole batch without telling which it was. Nothing is stored then,
    // since a cached entry stands for a proof that passed.
    if (!ok) return false;
    auto cache = CACHE.Write();
    for (const ProofData& proof : proofs) cache->Put(proof.commitment, proof);
    return true;
}

void Bulletproofs::TEST_ClearCache() { CACHE.Write()->Clear(); }

uint64_t Bulletproofs::TEST_VerifyCount() { return VERIFY_COUNT.load(std::memory_order_relaxed); }
