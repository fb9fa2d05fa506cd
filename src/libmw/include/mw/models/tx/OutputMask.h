// OutputMask: the values an output's sender and receiver both derive from
// their shared secret t: the raw blinding factor of the output (before the
// switch-commitment step) and the masks XORed onto the value and the nonce
// in the output message. Masking twice gives back the argument, so the same
// operations mask and unmask.
//
// The raw blinding factor is secret and wiped when the mask is destroyed.
//
// Thread safety: immutable value.
#ifndef QRV_LIBMW_MW_MODELS_TX_OUTPUTMASK_H_
#define QRV_LIBMW_MW_MODELS_TX_OUTPUTMASK_H_

#include <mw/models/crypto/BigInteger.h>
#include <mw/models/crypto/BlindingFactor.h>
#include <mw/models/crypto/Commitment.h>
#include <mw/models/crypto/SecretKey.h>

#include <cstdint>

class OutputMask
{
public:
    static OutputMask FromShared(const SecretKey& shared_secret);

    const BlindingFactor& GetRawBlind() const { return pre_blind; }
    // The blinding factor of the output's commitment (may raise
    // CryptoException).
    BlindingFactor BlindSwitch(uint64_t value) const;
    // The output's commitment (may raise CryptoException).
    Commitment SwitchCommit(uint64_t value) const;
    uint64_t MaskValue(uint64_t value) const { return value ^ value_mask; }
    BigInt<16> MaskNonce(const BigInt<16>& nonce) const;

private:
    OutputMask(BlindingFactor pre_blind_, uint64_t value_mask_, BigInt<16> nonce_mask_)
        : pre_blind(std::move(pre_blind_)), value_mask(value_mask_), nonce_mask(std::move(nonce_mask_)) {}

    BlindingFactor pre_blind;
    uint64_t value_mask;
    BigInt<16> nonce_mask;
};

#endif // QRV_LIBMW_MW_MODELS_TX_OUTPUTMASK_H_
