// ProofData: what one range-proof verification needs, and what the cache of
// verified proofs remembers: the commitment, the proof and the extra data
// bound into it.
//
// Thread safety: plain value; the proof it points to is immutable.
#ifndef QRV_LIBMW_MW_MODELS_CRYPTO_PROOFDATA_H_
#define QRV_LIBMW_MW_MODELS_CRYPTO_PROOFDATA_H_

#include <mw/models/crypto/Commitment.h>
#include <mw/models/crypto/RangeProof.h>

#include <cstdint>
#include <vector>

struct ProofData {
    Commitment commitment;
    RangeProof::CPtr pRangeProof;
    std::vector<uint8_t> extraData;

    // REQUIRES: both sides hold a proof.
    bool operator==(const ProofData& rhs) const
    {
        return commitment == rhs.commitment && pRangeProof->vec() == rhs.pRangeProof->vec() &&
               extraData == rhs.extraData;
    }
    bool operator!=(const ProofData& rhs) const { return !(*this == rhs); }
};

#endif  // QRV_LIBMW_MW_MODELS_CRYPTO_PROOFDATA_H_
