// Blinds: a signed sum of blinding factors and secret keys, built term by
// term and evaluated once.
//
// Add appends a term to the positive list, Sub to the negative list; both
// take a BlindingFactor, a 32-byte hash or a SecretKey (all convert to a
// BlindingFactor). Total is Pedersen::AddBlindingFactors of the two lists:
// positives minus negatives modulo the curve order, zero terms skipped, 32
// zero bytes when nothing remains. A term that is not below the curve order
// makes Total raise CryptoException.
//
// Every term is a secret; each one is wiped when the accumulator releases it.
//
// Thread safety: an accumulator belongs to one thread.
#ifndef QRV_LIBMW_MW_CRYPTO_BLINDS_H_
#define QRV_LIBMW_MW_CRYPTO_BLINDS_H_

#include <mw/crypto/Pedersen.h>
#include <mw/models/crypto/BlindingFactor.h>
#include <mw/models/crypto/SecretKey.h>

#include <vector>

class Blinds
{
public:
    Blinds& Add(const BlindingFactor& term)
    {
        m_positive.push_back(term);
        return *this;
    }
    Blinds& Sub(const BlindingFactor& term)
    {
        m_negative.push_back(term);
        return *this;
    }

    BlindingFactor Total() const { return Pedersen::AddBlindingFactors(m_positive, m_negative); }
    SecretKey ToKey() const { return SecretKey(Total().data()); }

private:
    std::vector<BlindingFactor> m_positive;
    std::vector<BlindingFactor> m_negative;
};

#endif  // QRV_LIBMW_MW_CRYPTO_BLINDS_H_
