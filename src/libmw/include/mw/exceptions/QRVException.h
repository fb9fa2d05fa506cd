// Base of every exception the extension-block library throws.
//
// The text returned by what() is "<function>: <message>", where <function>
// is the bare name of the throwing function. Callers outside the library
// catch std::exception and use what() as a reason text.
//
// Thread safety: exceptions carry no shared state.
#ifndef QRV_LIBMW_MW_EXCEPTIONS_QRVEXCEPTION_H_
#define QRV_LIBMW_MW_EXCEPTIONS_QRVEXCEPTION_H_

#include <stdexcept>
#include <string>

class QRVException : public std::runtime_error
{
public:
    ~QRVException() override = default;

    const char* what() const noexcept override { return m_what.c_str(); }
    const std::string& GetMsg() const noexcept { return m_message; }

protected:
    QRVException(const std::string& type, const std::string& message, const std::string& function)
        : std::runtime_error(function + ": " + message),
          m_type(type),
          m_message(message),
          m_function(function),
          m_what(function + ": " + message) {}

private:
    std::string m_type;
    std::string m_message;
    std::string m_function;
    std::string m_what;
};

#endif  // QRV_LIBMW_MW_EXCEPTIONS_QRVEXCEPTION_H_
