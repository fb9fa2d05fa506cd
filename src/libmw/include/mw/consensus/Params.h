// Weight and size limits of extension-block bodies.
//
// Thread safety: constants only.
#ifndef QRV_LIBMW_MW_CONSENSUS_PARAMS_H_
#define QRV_LIBMW_MW_CONSENSUS_PARAMS_H_

#include <cstddef>

namespace mw {

// Extra bytes that cost one weight unit; a partial unit counts as whole.
static constexpr size_t BYTES_PER_WEIGHT = 42;
static constexpr size_t BASE_KERNEL_WEIGHT = 2;
static constexpr size_t STEALTH_EXCESS_WEIGHT = 1;
static constexpr size_t KERNEL_WITH_STEALTH_WEIGHT = BASE_KERNEL_WEIGHT + STEALTH_EXCESS_WEIGHT;
static constexpr size_t BASE_OUTPUT_WEIGHT = 17;
static constexpr size_t STANDARD_OUTPUT_FIELDS_WEIGHT = 1;
static constexpr size_t STANDARD_OUTPUT_WEIGHT = BASE_OUTPUT_WEIGHT + STANDARD_OUTPUT_FIELDS_WEIGHT;
static constexpr size_t MAX_NUM_INPUTS = 50000;
// Byte size of an input with an input public key and no extra data.
static constexpr size_t INPUT_BYTES = 196;
static constexpr size_t MAX_BLOCK_WEIGHT = 200000;
static constexpr size_t MAX_MINE_WEIGHT = 20000;
static constexpr size_t MAX_BLOCK_BYTES = 21800195;

}  // namespace mw

#endif  // QRV_LIBMW_MW_CONSENSUS_PARAMS_H_
