// Names of the fee-estimation modes ("unset", "economical",
// "conservative") and texts of the reasons why a fee rate was chosen, as
// commands parse and print them.
//
// Thread safety: the tables are built once, on first use, under the
// guarantee of function-local statics, and are read-only afterwards.
#ifndef QRV_UTIL_FEES_H_
#define QRV_UTIL_FEES_H_

#include <policy/feerate.h>

#include <string>
#include <utility>
#include <vector>

/** Why a fee rate was chosen. */
enum class FeeReason {
    NONE,
    HALF_ESTIMATE,
    FULL_ESTIMATE,
    DOUBLE_ESTIMATE,
    CONSERVATIVE,
    MEMPOOL_MIN,
    PAYTXFEE,
    FALLBACK,
    REQUIRED,
};

/** The reason's text ("Target 85% Threshold", ...); "Unknown" for a value
 *  outside the enumeration. */
std::string StringForFeeReason(FeeReason reason);

/** The named modes in order: "unset", "economical", "conservative". The
 *  modes that select a rate unit have no name: no text parses to them. */
const std::vector<std::pair<std::string, FeeEstimateMode>>& FeeModeMap();

/** The mode names in table order joined by `delimiter`. */
std::string FeeModes(const std::string& delimiter);

/** "Invalid estimate_mode parameter, must be one of: \"unset\", ..." with
 *  each name quoted. */
const std::string InvalidEstimateModeErrorMessage();

/** Parses a mode name, ignoring the case of ASCII letters. On a match stores
 *  the mode and returns true; otherwise leaves `fee_estimate_mode` alone. */
bool FeeModeFromString(const std::string& mode_string, FeeEstimateMode& fee_estimate_mode);

#endif  // QRV_UTIL_FEES_H_
