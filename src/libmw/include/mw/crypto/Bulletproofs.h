// Range proofs of the extension block: a 675-byte proof that a commitment
// holds an amount in [0, 2^64 - 1], rewinding with the rewind nonce, batch
// verification, and the process-wide cache of proofs already verified
// (3000 entries keyed by commitment, least recently used out).
//
// Empty extra data means "no extra data" everywhere (proving, rewinding and
// verifying), so a proof made with an empty vector always checks against an
// empty vector.
//
// Thread safety: proving holds the unit's writer guard; rewinding and
// verification hold its reader guard and run in parallel; the cache guard is
// taken before any context guard and never held during verification.
#ifndef QRV_LIBMW_MW_CRYPTO_BULLETPROOFS_H_
#define QRV_LIBMW_MW_CRYPTO_BULLETPROOFS_H_

#include <mw/models/crypto/BigInteger.h>
#include <mw/models/crypto/Commitment.h>
#include <mw/models/crypto/ProofData.h>
#include <mw/models/crypto/RangeProof.h>
#include <mw/models/crypto/SecretKey.h>

#include <cstdint>
#include <memory>
#include <vector>

// The 20 bytes a proof carries for whoever can rewind it.
class ProofMessage
{
public:
    ProofMessage() = default;
    ProofMessage(BigInt<20> bytes) : m_bytes(std::move(bytes)) {}

    const BigInt<20>& GetBytes() const { return m_bytes; }
    const uint8_t* data() const { return m_bytes.data(); }

    bool operator==(const ProofMessage& rhs) const { return m_bytes == rhs.m_bytes; }

private:
    BigInt<20> m_bytes;
};

// What rewinding a proof yields.
class RewoundProof
{
public:
    RewoundProof(uint64_t amount, std::unique_ptr<SecretKey>&& pBlindingFactor, ProofMessage&& proofMessage)
        : m_amount(amount), m_pBlindingFactor(std::move(pBlindingFactor)), m_proofMessage(std::move(proofMessage)) {}

    uint64_t GetAmount() const { return m_amount; }
    const std::unique_ptr<SecretKey>& GetBlindingFactor() const { return m_pBlindingFactor; }
    const ProofMessage& GetProofMessage() const { return m_proofMessage; }

    bool operator==(const RewoundProof& rhs) const
    {
        return m_amount == rhs.m_amount && *m_pBlindingFactor == *rhs.m_pBlindingFactor &&
               m_proofMessage == rhs.m_proofMessage;
    }

private:
    uint64_t m_amount;
    std::unique_ptr<SecretKey> m_pBlindingFactor;
    ProofMessage m_proofMessage;
};

class Bulletproofs
{
public:
    static constexpr size_t PROOF_LEN = 675;
    static constexpr size_t NUM_BITS_PROVEN = 64;

    // A proof for Commitment::Blinded(key, amount). rewindNonce lets its
    // holder rewind the proof; privateNonce blinds the rest.
    static RangeProof::CPtr Generate(uint64_t amount, const SecretKey& key, const SecretKey& privateNonce,
                                     const SecretKey& rewindNonce, const ProofMessage& proofMessage,
                                     const std::vector<uint8_t>& extraData);

    // Amount, blinding value and message, or null when the proof does not
    // rewind with this nonce (or other extra data or commitment). The
    // blinding value equals the proof's blinding factor only when the proof
    // was made with privateNonce equal to rewindNonce.
    static std::unique_ptr<RewoundProof> Rewind(const Commitment& commitment, const RangeProof& rangeProof,
                                                const std::vector<uint8_t>& extraData, const SecretKey& nonce);

    // True when every proof is valid or already cached.
    static bool BatchVerify(const std::vector<ProofData>& proofs);

    // Forgets every verified proof, so that benchmarks measure the
    // verification itself.
    static void TEST_ClearCache();
    // How many proofs were handed to BatchVerify since the process started,
    // cached ones included: tests read it to tell whether a check got as far
    // as the range proofs.
    static uint64_t TEST_VerifyCount();
};

#endif  // QRV_LIBMW_MW_CRYPTO_BULLETPROOFS_H_
