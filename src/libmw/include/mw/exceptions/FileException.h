// Failures of files, append-only files, memory maps and paths.
//
// Thread safety: exceptions carry no shared state.
#ifndef QRV_LIBMW_MW_EXCEPTIONS_FILEEXCEPTION_H_
#define QRV_LIBMW_MW_EXCEPTIONS_FILEEXCEPTION_H_

#include <mw/exceptions/QRVException.h>
#include <mw/util/StringUtil.h>

#include <string>

class FileException : public QRVException
{
public:
    FileException(const std::string& message, const std::string& function)
        : QRVException("FileException", message, function) {}
    ~FileException() override = default;
};

// Throws from the calling function with a fixed message or a formatted one.
#define ThrowFile(msg) throw FileException(msg, __func__)
#define ThrowFile_F(fmt_text, ...) throw FileException(StringUtil::Format(fmt_text, __VA_ARGS__), __func__)

#endif  // QRV_LIBMW_MW_EXCEPTIONS_FILEEXCEPTION_H_
