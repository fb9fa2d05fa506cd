#include <logging.h>

#include <util/threadnames.h>
#include <util/time.h>

#include <cassert>
#include <cstring>

const char* const DEFAULT_DEBUGLOGFILE = "debug.log";

bool fLogIPs = DEFAULT_LOGIPS;

BCLog::Logger& LogInstance()
{
    // Allocated once and never freed: code running in static destructors at
    // exit may still log, after any static logger object would be gone.
    static BCLog::Logger* g_logger{new BCLog::Logger()};
    return *g_logger;
}

namespace {

// Writes the whole text in one call; the result is ignored (a full disk must
// not stop the program).
void FileWriteStr(const std::string& str, FILE* fp)
{
    const size_t written = fwrite(str.data(), 1, str.size(), fp);
    (void)written;
}

struct CLogCategoryDesc {
    BCLog::LogFlags flag;
    std::string category;
};

// Search order of names and order of every listing.
const CLogCategoryDesc LogCategories[] = {
    {BCLog::NONE, "0"},
    {BCLog::NONE, "none"},
    {BCLog::NET, "net"},
    {BCLog::TOR, "tor"},
    {BCLog::MEMPOOL, "mempool"},
    {BCLog::HTTP, "http"},
    {BCLog::BENCH, "bench"},
    {BCLog::ZMQ, "zmq"},
    {BCLog::WALLETDB, "walletdb"},
    {BCLog::RPC, "rpc"},
    {BCLog::ESTIMATEFEE, "estimatefee"},
    {BCLog::ADDRMAN, "addrman"},
    {BCLog::SELECTCOINS, "selectcoins"},
    {BCLog::REINDEX, "reindex"},
    {BCLog::CMPCTBLOCK, "cmpctblock"},
    {BCLog::RAND, "rand"},
    {BCLog::PRUNE, "prune"},
    {BCLog::PROXY, "proxy"},
    {BCLog::MEMPOOLREJ, "mempoolrej"},
    {BCLog::LIBEVENT, "libevent"},
    {BCLog::COINDB, "coindb"},
    {BCLog::QT, "qt"},
    {BCLog::LEVELDB, "leveldb"},
    {BCLog::VALIDATION, "validation"},
    {BCLog::ALL, "1"},
    {BCLog::ALL, "all"},
};

// The kept part of a shrunk log, and the size above which it is shrunk.
constexpr size_t RECENT_DEBUG_HISTORY_SIZE = 10 * 1000000;
constexpr uintmax_t SHRINK_THRESHOLD = RECENT_DEBUG_HISTORY_SIZE / 10 * 11;

} // namespace

bool GetLogCategory(BCLog::LogFlags& flag, const std::string& str)
{
    if (str.empty()) {
        flag = BCLog::ALL;
        return true;
    }
    for (const CLogCategoryDesc& category_desc : LogCategories) {
        if (category_desc.category == str) {
            flag = category_desc.flag;
            return true;
        }
    }
    return false;
}

bool BCLog::Logger::StartLogging()
{
    StdLockGuard scoped_lock(m_cs);

    assert(m_buffering);
    assert(m_fileout == nullptr);

    if (m_print_to_file) {
        assert(!m_file_path.empty());
        m_fileout = fsbridge::fopen(m_file_path, "a");
        if (!m_fileout) {
            return false;
        }
        // Unbuffered: each line leaves the process in the call that wrote it.
        setbuf(m_fileout, nullptr);
        // A gap of blank lines between the previous run and this one.
        FileWriteStr("\n\n\n\n\n", m_fileout);
    }

    m_buffering = false;
    while (!m_msgs_before_open.empty()) {
        const std::string& s = m_msgs_before_open.front();
        if (m_print_to_file) FileWriteStr(s, m_fileout);
        if (m_print_to_console) fwrite(s.data(), 1, s.size(), stdout);
        for (const auto& cb : m_print_callbacks) {
            cb(s);
        }
        m_msgs_before_open.pop_front();
    }
    if (m_print_to_console) fflush(stdout);

    return true;
}

void BCLog::Logger::DisconnectTestLogger()
{
    StdLockGuard scoped_lock(m_cs);
    m_buffering = true;
    if (m_fileout != nullptr) fclose(m_fileout);
    m_fileout = nullptr;
    m_print_callbacks.clear();
}

void BCLog::Logger::EnableCategory(BCLog::LogFlags flag)
{
    m_categories |= flag;
}

bool BCLog::Logger::EnableCategory(const std::string& str)
{
    BCLog::LogFlags flag;
    if (!GetLogCategory(flag, str)) return false;
    EnableCategory(flag);
    return true;
}

void BCLog::Logger::DisableCategory(BCLog::LogFlags flag)
{
    m_categories &= ~flag;
}

bool BCLog::Logger::DisableCategory(const std::string& str)
{
    BCLog::LogFlags flag;
    if (!GetLogCategory(flag, str)) return false;
    DisableCategory(flag);
    return true;
}

bool BCLog::Logger::WillLogCategory(BCLog::LogFlags category) const
{
    return (m_categories.load(std::memory_order_relaxed) & category) != 0;
}

bool BCLog::Logger::DefaultShrinkDebugFile() const
{
    return m_categories == BCLog::NONE;
}

std::vector<LogCategory> BCLog::Logger::LogCategoriesList() const
{
    std::vector<LogCategory> ret;
    for (const CLogCategoryDesc& category_desc : LogCategories) {
        if (category_desc.flag == BCLog::NONE || category_desc.flag == BCLog::ALL) continue;
        ret.push_back(LogCategory{category_desc.category, WillLogCategory(category_desc.flag)});
    }
    return ret;
}

std::string BCLog::Logger::LogCategoriesString() const
{
    std::string ret;
    for (const LogCategory& category : LogCategoriesList()) {
        if (!ret.empty()) ret += ", ";
        ret += category.category;
    }
    return ret;
}

std::string BCLog::Logger::LogTimestampStr(const std::string& str)
{
    if (!m_log_timestamps || !m_started_new_line) return str;

    const int64_t now_micros = GetTimeMicros();
    std::string stamp = FormatISO8601DateTime(now_micros / 1000000);
    if (m_log_time_micros && !stamp.empty()) {
        stamp.pop_back();
        stamp += strprintf(".%06dZ", now_micros % 1000000);
    }
    const int64_t mocktime = GetMockTime();
    if (mocktime) {
        stamp += " (mocktime: " + FormatISO8601DateTime(mocktime) + ")";
    }
    return stamp + ' ' + str;
}

namespace {

// Whether the UTF-8 character 0xe2 `second` `third` is one the log escapes:
// U+200E and U+200F (direction marks), U+2028 and U+2029 (line and
// paragraph separators), U+202A to U+202E (embeddings and overrides),
// U+2066 to U+2069 (isolates).
bool IsEscapedFormatCharacter(uint8_t second, uint8_t third)
{
    if (second == 0x80) return third == 0x8e || third == 0x8f || (third >= 0xa8 && third <= 0xae);
    return second == 0x81 && third >= 0xa6 && third <= 0xa9;
}

} // namespace

std::string BCLog::LogEscapeMessage(const std::string& str)
{
    static constexpr char HEX[] = "0123456789abcdef";
    const auto escape = [](std::string& out, uint8_t ch) {
        out += "\\x";
        out += HEX[ch >> 4];
        out += HEX[ch & 0x0f];
    };
    std::string ret;
    ret.reserve(str.size());
    for (size_t i = 0; i < str.size(); ++i) {
        const uint8_t ch = static_cast<uint8_t>(str[i]);
        // A newline may only end the message: one inside it would let text
        // from outside (a wallet name, a label) begin a line of its own that
        // reads as the node's.
        if (ch == '\n' && i + 1 == str.size()) {
            ret += str[i];
        } else if (ch < 32 || ch == 0x7f) {
            escape(ret, ch);
        } else if (ch == 0xc2 && i + 1 < str.size() && static_cast<uint8_t>(str[i + 1]) >= 0x80 &&
                   static_cast<uint8_t>(str[i + 1]) <= 0x9f) {
            // A C1 control (U+0080 to U+009F) in UTF-8: some readers take
            // one of them (U+0085) for a line break, terminals others for
            // commands.
            escape(ret, ch);
            escape(ret, static_cast<uint8_t>(str[++i]));
        } else if (ch == 0xe2 && i + 2 < str.size() &&
                   IsEscapedFormatCharacter(static_cast<uint8_t>(str[i + 1]), static_cast<uint8_t>(str[i + 2]))) {
            // The line and paragraph separators (U+2028, U+2029): line
            // breaks to the readers that follow Unicode's; the direction
            // marks, embeddings, overrides and isolates: they reorder what
            // a terminal or an editor shows after them.
            escape(ret, ch);
            escape(ret, static_cast<uint8_t>(str[++i]));
            escape(ret, static_cast<uint8_t>(str[++i]));
        } else if (ch == 0xd8 && i + 1 < str.size() && static_cast<uint8_t>(str[i + 1]) == 0x9c) {
            // The Arabic letter mark (U+061C), a direction mark too.
            escape(ret, ch);
            escape(ret, static_cast<uint8_t>(str[++i]));
        } else {
            ret += str[i];
        }
    }
    return ret;
}

void BCLog::Logger::LogPrintStr(const std::string& str)
{
    StdLockGuard scoped_lock(m_cs);
    std::string str_prefixed = LogEscapeMessage(str);

    if (m_started_new_line && m_log_threadnames) {
        str_prefixed.insert(0, "[" + util::ThreadGetInternalName() + "] ");
    }

    str_prefixed = LogTimestampStr(str_prefixed);

    m_started_new_line = !str.empty() && str[str.size() - 1] == '\n';

    if (m_buffering) {
        m_msgs_before_open.push_back(str_prefixed);
        return;
    }

    if (m_print_to_console) {
        fwrite(str_prefixed.data(), 1, str_prefixed.size(), stdout);
        fflush(stdout);
    }
    for (const auto& cb : m_print_callbacks) {
        cb(str_prefixed);
    }
    if (m_print_to_file) {
        assert(m_fileout != nullptr);

        // A rotation tool may have moved the file away: reopen it by path.
        // If that fails, keep writing to the old stream.
        if (m_reopen_file.exchange(false)) {
            FILE* new_fileout = fsbridge::fopen(m_file_path, "a");
            if (new_fileout) {
                setbuf(new_fileout, nullptr);
                fclose(m_fileout);
                m_fileout = new_fileout;
            }
        }
        FileWriteStr(str_prefixed, m_fileout);
    }
}

void BCLog::Logger::ShrinkDebugFile()
{
    assert(!m_file_path.empty());

    FILE* file = fsbridge::fopen(m_file_path, "r");
    // A size that cannot be read counts as 0: nothing to shrink.
    boost::system::error_code ec;
    uintmax_t log_size = fs::file_size(m_file_path, ec);
    if (ec) log_size = 0;

    if (file == nullptr) return;
    if (log_size <= SHRINK_THRESHOLD) {
        fclose(file);
        return;
    }

    std::vector<char> vch(RECENT_DEBUG_HISTORY_SIZE, 0);
    if (fseek(file, -static_cast<long>(vch.size()), SEEK_END)) {
        LogPrintf("Failed to shrink debug log file: fseek(...) failed\n");
        fclose(file);
        return;
    }
    const int nBytes = static_cast<int>(fread(vch.data(), 1, vch.size(), file));
    fclose(file);

    file = fsbridge::fopen(m_file_path, "w");
    if (file) {
        fwrite(vch.data(), 1, nBytes, file);
        fclose(file);
    }
}
