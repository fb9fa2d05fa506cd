// Pedersen commitments (blind*G + value*H) and signed sums of commitments and
// of blinding factors, with the switch-commitment blinding factor.
//
// Failures raise CryptoException. Temporaries holding blinding factors are
// wiped when released.
//
// Thread safety: stateless; every curve call holds the unit's reader guard
// for that call only, so any number of threads commit and sum at once.
#ifndef QRV_LIBMW_MW_CRYPTO_PEDERSEN_H_
#define QRV_LIBMW_MW_CRYPTO_PEDERSEN_H_

#include <mw/models/crypto/BlindingFactor.h>
#include <mw/models/crypto/Commitment.h>

#include <cstdint>
#include <vector>

class Pedersen
{
public:
    // The commitment to value under blindingFactor.
    static Commitment Commit(uint64_t value, const BlindingFactor& blindingFactor);
    // Commit of a value and a blinding factor that are both public (a
    // block's kernel offset), in variable time.
    static Commitment CommitPublic(uint64_t value, const BlindingFactor& blindingFactor);
    // Commit under the zero blinding factor: the point value*H (a public
    // value, committed in variable time).
    static Commitment CommitTransparent(uint64_t value);
    // The switch-commitment blinding factor of the pair.
    static BlindingFactor BlindSwitch(const BlindingFactor& blindingFactor, uint64_t amount);

    // sum(positive) - sum(negative), every element passed to the curve layer.
    static Commitment PedersenCommitSum(const std::vector<Commitment>& positive,
                                        const std::vector<Commitment>& negative);
    // The same sum with zero commitments left out; two lists of nothing give
    // the zero commitment.
    static Commitment AddCommitments(const std::vector<Commitment>& positive,
                                     const std::vector<Commitment>& negative);

    // sum(positive) - sum(negative) mod n.
    static BlindingFactor PedersenBlindSum(const std::vector<BlindingFactor>& positive,
                                           const std::vector<BlindingFactor>& negative);
    // The same sum with zero blinding factors left out.
    static BlindingFactor AddBlindingFactors(const std::vector<BlindingFactor>& positive,
                                             const std::vector<BlindingFactor>& negative);
};

#endif  // QRV_LIBMW_MW_CRYPTO_PEDERSEN_H_
