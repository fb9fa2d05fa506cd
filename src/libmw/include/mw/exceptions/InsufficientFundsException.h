// The wallet cannot cover the amount it was asked to send.
//
// Thread safety: exceptions carry no shared state.
#ifndef QRV_LIBMW_MW_EXCEPTIONS_INSUFFICIENTFUNDSEXCEPTION_H_
#define QRV_LIBMW_MW_EXCEPTIONS_INSUFFICIENTFUNDSEXCEPTION_H_

#include <mw/exceptions/QRVException.h>
#include <mw/util/StringUtil.h>

#include <string>

class InsufficientFundsException : public QRVException
{
public:
    InsufficientFundsException(const std::string& message, const std::string& function)
        : QRVException("InsufficientFundsException", message, function) {}
    ~InsufficientFundsException() override = default;
};

// Throws from the calling function with a fixed message or a formatted one.
#define ThrowInsufficientFunds(msg) throw InsufficientFundsException(msg, __func__)
#define ThrowInsufficientFunds_F(fmt_text, ...) throw InsufficientFundsException(StringUtil::Format(fmt_text, __VA_ARGS__), __func__)

#endif  // QRV_LIBMW_MW_EXCEPTIONS_INSUFFICIENTFUNDSEXCEPTION_H_
