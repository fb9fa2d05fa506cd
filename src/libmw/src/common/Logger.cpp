#include <mw/common/Logger.h>

namespace {
void null_logger(const std::string&) {}
}  // namespace

// The sink and the threshold are process-wide. Only Initialize writes the
// sink, before other threads use the library.
static LoggerAPI::Callback LOGGER_CALLBACK = null_logger;
static const LoggerAPI::LogLevel MIN_LOG_LEVEL = LoggerAPI::LogLevel::TRACE;

namespace LoggerAPI {

void Initialize(const Callback& callback)
{
    LOGGER_CALLBACK = callback ? callback : Callback(null_logger);
}

void Log(LogLevel level, const std::string& function, uint64_t line, const std::string& message) noexcept
{
    if (level <= MIN_LOG_LEVEL) return;
    try {
        std::string text = StringUtil::Format("{}({}) - {}", function, line, message);
        if (text.empty() || text.back() != '\n') text += '\n';
        LOGGER_CALLBACK(text);
    } catch (...) {
        // A line that cannot be built or delivered is lost; the caller goes on.
    }
}

}  // namespace LoggerAPI
