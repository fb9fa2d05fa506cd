// Weight of extension-block bodies: 17 per output (18 with the standard
// message fields), 2 per kernel (3 with a stealth excess), nothing per input,
// plus one unit per started 42 bytes of extra data and of each peg-out
// script.
//
// Thread safety: stateless.
#ifndef QRV_LIBMW_MW_CONSENSUS_WEIGHT_H_
#define QRV_LIBMW_MW_CONSENSUS_WEIGHT_H_

#include <mw/consensus/Params.h>
#include <mw/models/tx/PegOutCoin.h>
#include <mw/models/tx/TxBody.h>
#include <script/script.h>

#include <cstddef>
#include <cstdint>
#include <vector>

class Weight
{
public:
    static size_t ExtraBytesToWeight(size_t num_bytes) { return (num_bytes + mw::BYTES_PER_WEIGHT - 1) / mw::BYTES_PER_WEIGHT; }

    static size_t CalcInputWeight(const std::vector<uint8_t>& extra_data) { return ExtraBytesToWeight(extra_data.size()); }

    static size_t CalcKernelWeight(bool has_stealth_excess, const std::vector<PegOutCoin>& pegouts,
                                   const std::vector<uint8_t>& extra_data);
    static size_t CalcKernelWeight(bool has_stealth_excess, const CScript& pegout_script,
                                   const std::vector<uint8_t>& extra_data);
    static size_t CalcOutputWeight(bool has_standard_fields, const std::vector<uint8_t>& extra_data);

    static size_t Calculate(const TxBody& body);
    // More than MAX_NUM_INPUTS inputs (tested first), or weight above
    // MAX_BLOCK_WEIGHT.
    static bool ExceedsMaximum(const TxBody& body);
};

#endif  // QRV_LIBMW_MW_CONSENSUS_WEIGHT_H_
