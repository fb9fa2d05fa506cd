// Refused curve computations and unparsable points.
//
// Thread safety: exceptions carry no shared state.
#ifndef QRV_LIBMW_MW_EXCEPTIONS_CRYPTOEXCEPTION_H_
#define QRV_LIBMW_MW_EXCEPTIONS_CRYPTOEXCEPTION_H_

#include <mw/exceptions/QRVException.h>
#include <mw/util/StringUtil.h>

#include <string>

class CryptoException : public QRVException
{
public:
    CryptoException(const std::string& message, const std::string& function)
        : QRVException("CryptoException", message, function) {}
    ~CryptoException() override = default;
};

// Throws from the calling function with a fixed message or a formatted one.
#define ThrowCrypto(msg) throw CryptoException(msg, __func__)
#define ThrowCrypto_F(fmt_text, ...) throw CryptoException(StringUtil::Format(fmt_text, __VA_ARGS__), __func__)

#endif  // QRV_LIBMW_MW_EXCEPTIONS_CRYPTOEXCEPTION_H_
