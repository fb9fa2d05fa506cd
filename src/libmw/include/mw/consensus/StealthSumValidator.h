// Stealth sums: the balance of the keys of a body.
//
// The rule: sender keys of the outputs + input keys of the inputs ==
// stealth excesses of the kernels + output keys of the inputs +
// stealth_offset*G, an empty side counting as 33 zero bytes. A mismatch
// throws ValidationException (STEALTH_SUMS); keys that do not parse raise
// CryptoException.
//
// Thread safety: stateless.
#ifndef QRV_LIBMW_MW_CONSENSUS_STEALTHSUMVALIDATOR_H_
#define QRV_LIBMW_MW_CONSENSUS_STEALTHSUMVALIDATOR_H_

#include <mw/models/crypto/BlindingFactor.h>
#include <mw/models/tx/TxBody.h>

class StealthSumValidator
{
public:
    static void Validate(const BlindingFactor& stealth_offset, const TxBody& body);
};

#endif // QRV_LIBMW_MW_CONSENSUS_STEALTHSUMVALIDATOR_H_
