// Fixed user-facing texts: why a transaction could not be broadcast or a
// partially signed transaction handled, and the messages for option values
// that do not resolve or parse.
//
// Thread safety: reentrant; the builders call the translation hook.
#ifndef QRV_UTIL_ERROR_H_
#define QRV_UTIL_ERROR_H_

#include <util/translation.h>

#include <cstdint>
#include <string>

enum class TransactionError : int32_t {
    OK = 0,
    MISSING_INPUTS,
    ALREADY_IN_CHAIN,
    P2P_DISABLED,
    MEMPOOL_REJECTED,
    MEMPOOL_ERROR,
    INVALID_PSBT,
    PSBT_MISMATCH,
    SIGHASH_MISMATCH,
    MAX_FEE_EXCEEDED,
};

/** The fixed English text of `err`, untranslated, in both fields. */
bilingual_str TransactionErrorString(TransactionError err);

/** "Cannot resolve -<optname> address: '<strBind>'"; `optname` without its
 *  dash. */
bilingual_str ResolveErrMsg(const std::string& optname, const std::string& strBind);

/** "Invalid amount for -<optname>=<amount>: '<strValue>'"; `optname` without
 *  its dash. */
bilingual_str AmountErrMsg(const std::string& optname, const std::string& strValue);

/** "<optname> is set very high!"; `optname` with its dash. */
bilingual_str AmountHighWarn(const std::string& optname);

#endif  // QRV_UTIL_ERROR_H_
