// Consensus failures of the extension block.
//
// The message text is "Consensus Error: " followed by the enumerator name of
// the EConsensusError; GetError gives the reason itself.
//
// Thread safety: exceptions carry no shared state.
#ifndef QRV_LIBMW_MW_EXCEPTIONS_VALIDATIONEXCEPTION_H_
#define QRV_LIBMW_MW_EXCEPTIONS_VALIDATIONEXCEPTION_H_

#include <mw/exceptions/QRVException.h>

#include <string>

enum class EConsensusError {
    HASH_MISMATCH = 0,
    DUPLICATES = 1,
    BLOCK_WEIGHT = 2,
    BLOCK_SUMS = 3,
    STEALTH_SUMS = 4,
    INVALID_SIG = 5,
    BULLETPROOF = 6,
    PEGIN_MISMATCH = 7,
    PEGOUT_MISMATCH = 8,
    MMR_MISMATCH = 9,
    UTXO_MISSING = 10,
    UTXO_MISMATCH = 11,
    NOT_SORTED = 12,
    BAD_STATE = 13,
    // A count in the header other than the one its root commits to: the
    // header contradicts itself, whatever the body.
    COUNT_MISMATCH = 14,
};

class ValidationException : public QRVException
{
public:
    ValidationException(EConsensusError error, const std::string& function)
        : QRVException("ValidationException", GetMessage(error), function), m_error(error) {}
    ~ValidationException() override = default;

    EConsensusError GetError() const noexcept { return m_error; }

    static std::string GetMessage(EConsensusError error) { return "Consensus Error: " + ToString(error); }

    static std::string ToString(EConsensusError error)
    {
        switch (error) {
        case EConsensusError::HASH_MISMATCH: return "HASH_MISMATCH";
        case EConsensusError::DUPLICATES: return "DUPLICATES";
        case EConsensusError::BLOCK_WEIGHT: return "BLOCK_WEIGHT";
        case EConsensusError::BLOCK_SUMS: return "BLOCK_SUMS";
        case EConsensusError::STEALTH_SUMS: return "STEALTH_SUMS";
        case EConsensusError::INVALID_SIG: return "INVALID_SIG";
        case EConsensusError::BULLETPROOF: return "BULLETPROOF";
        case EConsensusError::PEGIN_MISMATCH: return "PEGIN_MISMATCH";
        case EConsensusError::PEGOUT_MISMATCH: return "PEGOUT_MISMATCH";
        case EConsensusError::MMR_MISMATCH: return "MMR_MISMATCH";
        case EConsensusError::UTXO_MISSING: return "UTXO_MISSING";
        case EConsensusError::UTXO_MISMATCH: return "UTXO_MISMATCH";
        case EConsensusError::NOT_SORTED: return "NOT_SORTED";
        case EConsensusError::BAD_STATE: return "BAD_STATE";
        case EConsensusError::COUNT_MISMATCH: return "COUNT_MISMATCH";
        }
        return "UNKNOWN";
    }

private:
    EConsensusError m_error;
};

// Throws a consensus failure from the calling function.
#define ThrowValidation(error) throw ValidationException(error, __func__)

// Throws a consensus failure of the block and body checks, which callers may
// run in parts (the cheap ones first): whichever part finds it, the failure
// names "Validate".
[[noreturn]] inline void ThrowValidateFailure(EConsensusError error) { throw ValidationException(error, "Validate"); }

#endif  // QRV_LIBMW_MW_EXCEPTIONS_VALIDATIONEXCEPTION_H_
