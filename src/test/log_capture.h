// Test helper: collects the lines the logger writes while it lives. The first
// capture starts the logger with no file, no console, no timestamps and no
// thread names, so lines arrive exactly as formatted.
#ifndef QRV_TEST_LOG_CAPTURE_H_
#define QRV_TEST_LOG_CAPTURE_H_

#include <logging.h>

#include <algorithm>
#include <list>
#include <mutex>
#include <string>
#include <vector>

class LogCapture
{
public:
    LogCapture()
    {
        static std::once_flag started;
        std::call_once(started, [] {
            BCLog::Logger& logger = LogInstance();
            logger.m_print_to_file = false;
            logger.m_print_to_console = false;
            logger.m_log_timestamps = false;
            logger.m_log_threadnames = false;
            logger.StartLogging();
        });
        m_it = LogInstance().PushBackCallback([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(line);
        });
    }
    ~LogCapture() { LogInstance().DeleteCallback(m_it); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    bool Contains(const std::string& line) const
    {
        const auto lines = Lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::list<std::function<void(const std::string&)>>::iterator m_it;
};

#endif  // QRV_TEST_LOG_CAPTURE_H_
