// A requested record or accumulator leaf does not exist.
//
// Thread safety: exceptions carry no shared state.
#ifndef QRV_LIBMW_MW_EXCEPTIONS_NOTFOUNDEXCEPTION_H_
#define QRV_LIBMW_MW_EXCEPTIONS_NOTFOUNDEXCEPTION_H_

#include <mw/exceptions/QRVException.h>
#include <mw/util/StringUtil.h>

#include <string>

class NotFoundException : public QRVException
{
public:
    NotFoundException(const std::string& message, const std::string& function)
        : QRVException("NotFoundException", message, function) {}
    ~NotFoundException() override = default;
};

// Throws from the calling function with a fixed message or a formatted one.
#define ThrowNotFound(msg) throw NotFoundException(msg, __func__)
#define ThrowNotFound_F(fmt_text, ...) throw NotFoundException(StringUtil::Format(fmt_text, __VA_ARGS__), __func__)

#endif  // QRV_LIBMW_MW_EXCEPTIONS_NOTFOUNDEXCEPTION_H_
