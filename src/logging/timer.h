// A scoped timer for long steps: logs "<prefix>: <title> started" when made
// and "<prefix>: <title> completed (<elapsed><unit>)" when its scope ends.
// It reads the mockable clock, so with an unchanged mock time it shows 0.00.
//
// Thread safety: a timer belongs to the thread that declared it.
#ifndef QRV_LOGGING_TIMER_H_
#define QRV_LOGGING_TIMER_H_

#include <logging.h>
#include <util/time.h>

#include <chrono>
#include <string>
#include <type_traits>
#include <utility>

namespace BCLog {

// TimeType is the unit shown: std::chrono::milliseconds ("ms") or
// std::chrono::seconds ("s").
template <typename TimeType>
class Timer
{
    static_assert(std::is_same<TimeType, std::chrono::milliseconds>::value ||
                      std::is_same<TimeType, std::chrono::seconds>::value,
                  "a timer shows milliseconds or seconds");

public:
    // log_category ALL makes both lines always-on; any other value makes them
    // lines of that category.
    Timer(std::string prefix, std::string end_msg, BCLog::LogFlags log_category = BCLog::LogFlags::ALL)
        : m_prefix(std::move(prefix)), m_title(std::move(end_msg)), m_log_category(log_category)
    {
        this->Log(strprintf("%s started", m_title));
        m_start_t = GetTime<std::chrono::microseconds>();
    }

    ~Timer() { this->Log(strprintf("%s completed", m_title)); }

    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void Log(const std::string& msg)
    {
        const std::string full_msg = this->LogMsg(msg);
        if (m_log_category == BCLog::LogFlags::ALL) {
            LogPrintf("%s\n", full_msg);
        } else {
            LogPrint(m_log_category, "%s\n", full_msg);
        }
    }

    std::string LogMsg(const std::string& msg)
    {
        const auto end_time = GetTime<std::chrono::microseconds>();
        if (m_start_t.count() <= 0) {
            return strprintf("%s: %s", m_prefix, msg);
        }
        const bool millis = std::is_same<TimeType, std::chrono::milliseconds>::value;
        const char* const units = millis ? "ms" : "s";
        const float divisor = millis ? 1000.0f : 1000000.0f;
        const float elapsed = static_cast<float>((end_time - m_start_t).count()) / divisor;
        return strprintf("%s: %s (%.2f%s)", m_prefix, msg, elapsed, units);
    }

private:
    std::chrono::microseconds m_start_t{};
    const std::string m_prefix;
    const std::string m_title;
    const BCLog::LogFlags m_log_category;
};

} // namespace BCLog

#define QRV_TIMER_PASTE(x, y) x##y
#define QRV_TIMER_PASTE2(x, y) QRV_TIMER_PASTE(x, y)

// Times the rest of the enclosing scope, named after the enclosing function.
#define LOG_TIME_MILLIS_WITH_CATEGORY(end_msg, log_category) \
    BCLog::Timer<std::chrono::milliseconds> QRV_TIMER_PASTE2(logging_timer, __COUNTER__)(__func__, end_msg, log_category)
#define LOG_TIME_SECONDS(end_msg) \
    BCLog::Timer<std::chrono::seconds> QRV_TIMER_PASTE2(logging_timer, __COUNTER__)(__func__, end_msg)

#endif // QRV_LOGGING_TIMER_H_
