/*
 * Maps transaction errors and bad option values to user-facing texts. The transaction texts are
 * fixed and go through Untranslated, while the option messages pass their format through the
 * translation hook and then fill in the caller's strings.
 */
#include <util/error.h>

#include <tinyformat.h>

#include <cassert>
#include <cstdlib>

bilingual_str TransactionErrorString(TransactionError err)
{
    switch (err) {
    case TransactionError::OK:
        return Untranslated("No error");
    case TransactionError::MISSING_INPUTS:
        return Untranslated("Inputs missing or spent");
    case TransactionError::ALREADY_IN_CHAIN:
        return Untranslated("Transaction already in block chain");
    case TransactionError::P2P_DISABLED:
        return Untranslated("Peer-to-peer functionality missing or disabled");
    case TransactionError::MEMPOOL_REJECTED:
        return Untranslated("Transaction rejected by AcceptToMemoryPool");
    case TransactionError::MEMPOOL_ERROR:
        return Untranslated("AcceptToMemoryPool failed");
    case TransactionError::INVALID_PSBT:
        return Untranslated("PSBT is not well-formed");
    case TransactionError::PSBT_MISMATCH:
        return Untranslated("PSBTs not compatible (different transactions)");
    case TransactionError::SIGHASH_MISMATCH:
        return Untranslated("Specified sighash value does not match value stored in PSBT");
    case TransactionError::MAX_FEE_EXCEEDED:
        return Untranslated("Fee exceeds maximum configured by user (e.g. -maxtxfee, maxfeerate)");
        // no default case, so the compiler warns about a missing enumerator
    }
    // Each case returns, so only a value outside the enumerators, such as one made by a cast, gets
    // here.
    assert(false);
    // Under NDEBUG the assert vanishes; the abort still keeps control from running off the end of
    // a function that must return a value.
    std::abort();
}

bilingual_str ResolveErrMsg(const std::string& optname, const std::string& strBind)
{
    return strprintf(_("Cannot resolve -%s address: '%s'"), optname, strBind);
}

bilingual_str AmountErrMsg(const std::string& optname, const std::string& strValue)
{
    return strprintf(_("Invalid amount for -%s=<amount>: '%s'"), optname, strValue);
}

bilingual_str AmountHighWarn(const std::string& optname)
{
    // Adds no dash of its own, unlike the two builders above: "-maxtxfee" gives "-maxtxfee is set
    // very high!".
    return strprintf(_("%s is set very high!"), optname);
}
