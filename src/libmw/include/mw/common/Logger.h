// Logging bridge of the extension-block library.
//
// The library writes its diagnostics through LoggerAPI; the node installs
// the only sink once at start-up (LoggerAPI::Initialize). Lines read
// "<function>(<line>) - <message>" and end in one newline. NONE and TRACE
// lines are dropped; DEBUG and above always reach the sink. Until a sink is
// installed every line is discarded.
//
// Thread safety: Initialize must run before any other thread uses the
// library; Log and LOG_F may then run on any thread (the sink serializes
// its own writes).
#ifndef QRV_LIBMW_MW_COMMON_LOGGER_H_
#define QRV_LIBMW_MW_COMMON_LOGGER_H_

#include <mw/util/StringUtil.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

namespace LoggerAPI {

enum class LogLevel : uint8_t { NONE = 0, TRACE = 1, DEBUG = 2, INFO = 3, WARN = 4, ERR = 5 };

using Callback = std::function<void(const std::string&)>;

// Installs the sink. An empty callable installs one that discards lines.
void Initialize(const Callback& callback);

// Builds and delivers one line. Never throws.
void Log(LogLevel level, const std::string& function, uint64_t line, const std::string& message) noexcept;

// Formats the message with StringUtil::Format and logs it. A message that
// cannot be formatted is dropped silently.
template <typename... Args>
void LOG_F(LogLevel level, const std::string& function, uint64_t line, const std::string& format,
           const Args&... args) noexcept
{
    if (level <= LogLevel::TRACE) return;
    std::string message;
    try {
        message = StringUtil::Format(format, args...);
    } catch (const std::exception&) {
        return;
    }
    Log(level, function, line, message);
}

}  // namespace LoggerAPI

#define LOG_TRACE(msg) LoggerAPI::Log(LoggerAPI::LogLevel::TRACE, __func__, __LINE__, msg)
#define LOG_DEBUG(msg) LoggerAPI::Log(LoggerAPI::LogLevel::DEBUG, __func__, __LINE__, msg)
#define LOG_INFO(msg) LoggerAPI::Log(LoggerAPI::LogLevel::INFO, __func__, __LINE__, msg)
#define LOG_WARNING(msg) LoggerAPI::Log(LoggerAPI::LogLevel::WARN, __func__, __LINE__, msg)
#define LOG_ERROR(msg) LoggerAPI::Log(LoggerAPI::LogLevel::ERR, __func__, __LINE__, msg)

#define LOG_TRACE_F(fmt_text, ...) LoggerAPI::LOG_F(LoggerAPI::LogLevel::TRACE, __func__, __LINE__, fmt_text, __VA_ARGS__)
#define LOG_DEBUG_F(fmt_text, ...) LoggerAPI::LOG_F(LoggerAPI::LogLevel::DEBUG, __func__, __LINE__, fmt_text, __VA_ARGS__)
#define LOG_INFO_F(fmt_text, ...) LoggerAPI::LOG_F(LoggerAPI::LogLevel::INFO, __func__, __LINE__, fmt_text, __VA_ARGS__)
#define LOG_WARNING_F(fmt_text, ...) LoggerAPI::LOG_F(LoggerAPI::LogLevel::WARN, __func__, __LINE__, fmt_text, __VA_ARGS__)
#define LOG_ERROR_F(fmt_text, ...) LoggerAPI::LOG_F(LoggerAPI::LogLevel::ERR, __func__, __LINE__, fmt_text, __VA_ARGS__)

#endif  // QRV_LIBMW_MW_COMMON_LOGGER_H_
