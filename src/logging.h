// The debug log: one logger for the whole process and its front ends.
//
// `LogPrintf` formats a printf-style message and hands it to the logger
// whenever the logger has an output (the start-up buffer, the console, the
// file or a callback); `LogPrint(category, ...)` does the same only while that
// debug category is enabled, and evaluates none of its arguments otherwise;
// `error(...)` logs "ERROR: <message>" and returns false.
//
// The logger (`LogInstance()`) escapes control characters (a newline too,
// unless it ends the message), puts the thread name and a UTC timestamp in
// front of the start of each line, and writes the result to standard output,
// to registered callbacks and to the debug log file. Until `StartLogging`
// every line waits in memory, so what is logged during option parsing
// reaches the file later, in order.
//
// Thread safety: any thread may log; lines never interleave. The logger's
// mutex is a leaf: nothing may log while holding it (callbacks included).
// The category mask and the reopen request are atomics and take no lock.
// The public option members are set once by start-up before StartLogging.
#ifndef QRV_LOGGING_H_
#define QRV_LOGGING_H_

#include <fs.h>
#include <sync.h>
#include <threadsafety.h>
#include <tinyformat.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <list>
#include <string>
#include <vector>

static const bool DEFAULT_LOGTIMEMICROS = false;
static const bool DEFAULT_LOGIPS = false;
static const bool DEFAULT_LOGTIMESTAMPS = true;
static const bool DEFAULT_LOGTHREADNAMES = false;
extern const char* const DEFAULT_DEBUGLOGFILE;

// Whether the network and RPC code put peer addresses into their log lines.
extern bool fLogIPs;

// One entry of a category listing.
struct LogCategory {
    std::string category;
    bool active;
};

namespace BCLog {

// The debug categories, one bit each.
enum LogFlags : uint32_t {
    NONE = 0,
    NET = (1 << 0),
    TOR = (1 << 1),
    MEMPOOL = (1 << 2),
    HTTP = (1 << 3),
    BENCH = (1 << 4),
    ZMQ = (1 << 5),
    WALLETDB = (1 << 6),
    RPC = (1 << 7),
    ESTIMATEFEE = (1 << 8),
    ADDRMAN = (1 << 9),
    SELECTCOINS = (1 << 10),
    REINDEX = (1 << 11),
    CMPCTBLOCK = (1 << 12),
    RAND = (1 << 13),
    PRUNE = (1 << 14),
    PROXY = (1 << 15),
    MEMPOOLREJ = (1 << 16),
    LIBEVENT = (1 << 17),
    COINDB = (1 << 18),
    QT = (1 << 19),
    LEVELDB = (1 << 20),
    VALIDATION = (1 << 21),
    ALL = ~static_cast<uint32_t>(0),
};

class Logger
{
private:
    mutable StdMutex m_cs; // leaf lock: nothing logs while holding it

    FILE* m_fileout GUARDED_BY(m_cs) = nullptr;
    std::list<std::string> m_msgs_before_open GUARDED_BY(m_cs);
    bool m_buffering GUARDED_BY(m_cs) = true; //!< lines go only to m_msgs_before_open

    // Whether the last message ended a line, so the next one gets a stamp.
    std::atomic_bool m_started_new_line{true};

    // Enabled debug categories (LogFlags bits).
    std::atomic<uint32_t> m_categories{0};

    std::list<std::function<void(const std::string&)>> m_print_callbacks GUARDED_BY(m_cs);

    std::string LogTimestampStr(const std::string& str);

public:
    bool m_print_to_console = false;
    bool m_print_to_file = false;

    bool m_log_timestamps = DEFAULT_LOGTIMESTAMPS;
    bool m_log_time_micros = DEFAULT_LOGTIMEMICROS;
    bool m_log_threadnames = DEFAULT_LOGTHREADNAMES;

    fs::path m_file_path;
    // Set (e.g. by a signal handler) to reopen the file before the next write.
    std::atomic<bool> m_reopen_file{false};

    // Turns one finished message into output; adds no newline of its own.
    void LogPrintStr(const std::string& str);

    // Whether any output exists: formatting is skipped entirely when not.
    bool Enabled() const
    {
        StdLockGuard scoped_lock(m_cs);
        return m_buffering || m_print_to_console || m_print_to_file || !m_print_callbacks.empty();
    }

    // Adds a callback that receives every finished line; returns its handle.
    // The callback runs with the logger's lock held and must not log.
    std::list<std::function<void(const std::string&)>>::iterator PushBackCallback(
        std::function<void(const std::string&)> fun)
    {
        StdLockGuard scoped_lock(m_cs);
        m_print_callbacks.push_back(std::move(fun));
        return --m_print_callbacks.end();
    }

    void DeleteCallback(std::list<std::function<void(const std::string&)>>::iterator it)
    {
        StdLockGuard scoped_lock(m_cs);
        m_print_callbacks.erase(it);
    }

    // Opens the log file (when m_print_to_file) and writes out the buffered
    // lines. False, still buffering, when the file cannot be opened.
    // REQUIRES: called once, while buffering.
    bool StartLogging();
    // Returns to buffering: closes the file and drops every callback.
    void DisconnectTestLogger();

    // Cuts a log file larger than 11,000,000 bytes to its last 10,000,000.
    // REQUIRES: m_file_path set and the file not open in this logger.
    void ShrinkDebugFile();

    uint32_t GetCategoryMask() const { return m_categories.load(); }

    void EnableCategory(LogFlags flag);
    bool EnableCategory(const std::string& str);
    void DisableCategory(LogFlags flag);
    bool DisableCategory(const std::string& str);

    bool WillLogCategory(LogFlags category) const;
    // The single categories ("net" ... "validation") with their state.
    std::vector<LogCategory> LogCategoriesList() const;
    // Their names joined by ", ".
    std::string LogCategoriesString() const;

    // Debug categories on means the log is wanted whole: shrink only if none.
    bool DefaultShrinkDebugFile() const;
};

// Control characters become "\xNN", one escape a byte: bytes 0-31 and 127,
// except a newline that is the message's last byte, the two bytes of a UTF-8
// C1 control (U+0080-U+009F), the three of the line and paragraph
// separators (U+2028, U+2029) and those of the direction marks and controls
// (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069). So a line of the
// log ends only where the node ended it, and reads in the order written, for
// every reader. Other bytes of 128 and above pass unchanged (UTF-8 text
// stays readable). A message of several lines is logged line by line.
std::string LogEscapeMessage(const std::string& str);

} // namespace BCLog

// The one logger of the process, made on first use and never destroyed (so it
// stays usable while static objects are destroyed at exit).
BCLog::Logger& LogInstance();

// Whether lines of `category` are written.
static inline bool LogAcceptCategory(BCLog::LogFlags category)
{
    return LogInstance().WillLogCategory(category);
}

// Translates a category name ("" means all) to its flag; false when unknown.
bool GetLogCategory(BCLog::LogFlags& flag, const std::string& str);

// Always-on log line. A format the formatter rejects logs an error line naming
// the problem and the format instead of failing.
template <typename... Args>
static inline void LogPrintf(const char* fmt, const Args&... args)
{
    if (LogInstance().Enabled()) {
        std::string log_msg;
        try {
            log_msg = tfm::format(fmt, args...);
        } catch (tinyformat::format_error& fmterr) {
            log_msg = "Error \"" + std::string(fmterr.what()) + "\" while formatting log message: " + fmt;
        }
        LogInstance().LogPrintStr(log_msg);
    }
}

// Category log line: nothing of the call is evaluated unless the category is
// enabled.
#define LogPrint(category, ...)                \
    do {                                       \
        if (LogAcceptCategory((category))) {   \
            LogPrintf(__VA_ARGS__);            \
        }                                      \
    } while (0)
#define LogPrintCategory(category, ...) LogPrint(category, __VA_ARGS__)

// Logs "ERROR: <message>\n" and returns false, so a failing function can end
// with `return error(...)`. The format is fixed in the program, so a format
// error here is a bug and passes to the caller.
template <typename... Args>
bool error(const char* fmt, const Args&... args)
{
    LogPrintf("ERROR: %s\n", tfm::format(fmt, args...));
    return false;
}

#endif // QRV_LOGGING_H_
