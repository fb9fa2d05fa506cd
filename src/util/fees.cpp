/*
 * Turns fee reasons into text and fee mode names into modes and back into lists. One table of
 * modes feeds the parser, the joined list and the error message, so a mode added there is accepted
 * and advertised together.
 */
#include <util/fees.h>

#include <util/strencodings.h>
#include <util/string.h>

#include <map>

std::string StringForFeeReason(FeeReason reason)
{
    static const std::map<FeeReason, std::string> fee_reason_strings = {
        {FeeReason::NONE, "None"},
        {FeeReason::HALF_ESTIMATE, "Half Target 60% Threshold"},
        {FeeReason::FULL_ESTIMATE, "Target 85% Threshold"},
        {FeeReason::DOUBLE_ESTIMATE, "Double Target 95% Threshold"},
        {FeeReason::CONSERVATIVE, "Conservative Double Target longer horizon"},
        {FeeReason::MEMPOOL_MIN, "Mempool Min Fee"},
        {FeeReason::PAYTXFEE, "PayTxFee set"},
        {FeeReason::FALLBACK, "Fallback fee"},
        {FeeReason::REQUIRED, "Minimum Required Fee"},
    };
    const auto reason_string = fee_reason_strings.find(reason);
    // A lookup by find leaves the const table unchanged and lets a value without an entry fall
    // back to a text.
    if (reason_string == fee_reason_strings.end()) return "Unknown";
    return reason_string->second;
}

const std::vector<std::pair<std::string, FeeEstimateMode>>& FeeModeMap()
{
    static const std::vector<std::pair<std::string, FeeEstimateMode>> FEE_MODES = {
        {"unset", FeeEstimateMode::UNSET},
        {"economical", FeeEstimateMode::ECONOMICAL},
        {"conservative", FeeEstimateMode::CONSERVATIVE},
    };
    return FEE_MODES;
}

std::string FeeModes(const std::string& delimiter)
{
    return Join(FeeModeMap(), delimiter, [](const std::pair<std::string, FeeEstimateMode>& i) { return i.first; });
}

const std::string InvalidEstimateModeErrorMessage()
{
    // The delimiter carries the inner quotes and the literals around it the outer two, giving
    // "unset", "economical", "conservative".
    static const std::string message =
        "Invalid estimate_mode parameter, must be one of: \"" + FeeModes("\", \"") + "\"";
    return message;
}

bool FeeModeFromString(const std::string& mode_string, FeeEstimateMode& fee_estimate_mode)
{
    const std::string mode = ToUpper(mode_string);
    for (const auto& pair : FeeModeMap()) {
        // Both sides are upper-cased, so "Economical" matches the lower-case table entry.
        if (ToUpper(pair.first) == mode) {
            fee_estimate_mode = pair.second;
            return true;
        }
    }
    return false;
}
