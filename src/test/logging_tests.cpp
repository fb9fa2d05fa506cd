// The logger's line format (timestamps, mock-time note, thread names,
// escaping, continued lines), buffering until start, the log file (append,
// reopen, shrink), the categories and the front ends.
#include <logging.h>
#include <logging/timer.h>
#include <test/file_util.h>
#include <util/strencodings.h>
#include <util/threadnames.h>
#include <util/time.h>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Checks that `line` begins with a stamp shaped YYYY-MM-DDThh:mm:ssZ (with
// .ffffff before the Z when `micros`) and returns what follows it.
std::string AfterStamp(const std::string& line, bool micros)
{
    const std::string shape = micros ? "dddd-dd-ddTdd:dd:dd.ddddddZ" : "dddd-dd-ddTdd:dd:ddZ";
    if (line.size() < shape.size()) return "<no stamp> " + line;
    for (size_t i = 0; i < shape.size(); ++i) {
        const bool ok = shape[i] == 'd' ? IsDigit(line[i]) : line[i] == shape[i];
        if (!ok) return "<no stamp> " + line;
    }
    return line.substr(shape.size());
}

void WriteFile(const fs::path& path, const std::string& content)
{
    std::ofstream out(path.string(), std::ios::binary | std::ios::trunc);
    out.write(content.data(), content.size());
}

// Gives each test a logger that starts out buffering, with an empty buffer,
// default options and no categories, and a temporary directory; puts it all
// back afterwards.
class LoggingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / fs::unique_path("qrv_logging_test_%%%%-%%%%-%%%%");
        fs::create_directories(m_dir);
        ResetLogger();
    }

    void TearDown() override
    {
        ResetLogger();
        SetMockTime(0);
        fs::remove_all(m_dir);
    }

    void ResetLogger()
    {
        BCLog::Logger& logger = LogInstance();
        logger.DisconnectTestLogger();
        logger.m_print_to_console = false;
        logger.m_print_to_file = false;
        // Drop whatever earlier code left in the start-up buffer.
        EXPECT_TRUE(logger.StartLogging());
        logger.DisconnectTestLogger();
        logger.m_log_timestamps = DEFAULT_LOGTIMESTAMPS;
        logger.m_log_time_micros = DEFAULT_LOGTIMEMICROS;
        logger.m_log_threadnames = DEFAULT_LOGTHREADNAMES;
        logger.m_file_path.clear();
        logger.m_reopen_file = false;
        logger.DisableCategory(BCLog::ALL);
    }

    // Starts logging with a callback that collects every finished line.
    void StartCapturing()
    {
        LogInstance().PushBackCallback([this](const std::string& s) { m_lines.push_back(s); });
        ASSERT_TRUE(LogInstance().StartLogging());
    }

    std::string Captured() const
    {
        std::string all;
        for (const std::string& s : m_lines) all += s;
        return all;
    }

    BCLog::Logger& logger() { return LogInstance(); }

    fs::path m_dir;
    std::vector<std::string> m_lines;
};

// Escaping keeps a log line to what the node wrote: a newline ends a line
// only as the message's last byte, so text from outside (a wallet name, a
// label) cannot begin a line that reads as the node's own.
TEST(LogEscapeTest, EscapesControlCharactersOnly)
{
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"tab\there", "tab\\x09here"},
        {"cr\r", "cr\\x0d"},
        {"del\x7f", "del\\x7f"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"\x1f\x01", "\\x1f\\x01"},
        {"line\n", "line\n"},
        {"\n", "\n"},
        {"line\nnext\n", "line\\x0anext\n"},
        {"w line1\n2026-12-17T00:00:00Z forged\n", "w line1\\x0a2026-12-17T00:00:00Z forged\n"},
        {"open\nline", "open\\x0aline"},
        {"\n\n", "\\x0a\n"},
        {"crlf\r\n", "crlf\\x0d\n"},
        // The C1 controls U+0080-U+009F in UTF-8 (NEL, CSI); their
        // neighbours U+00A0 and U+00E9, and bytes that are no C1 control in
        // UTF-8, pass.
        {"nel\xc2\x85.", "nel\\xc2\\x85."},
        {"\xc2\x80\xc2\x9f", "\\xc2\\x80\\xc2\\x9f"},
        {"csi\xc2\x9b", "csi\\xc2\\x9b"},
        {"nbsp\xc2\xa0 \xc3\xa9", "nbsp\xc2\xa0 \xc3\xa9"},
        {"\x85 \xc2", "\x85 \xc2"},
        {"\xc2\n", "\xc2\n"},
        {"utf8 \xc3\xa9 \xff", "utf8 \xc3\xa9 \xff"},
        // The line and paragraph separators U+2028 and U+2029 in UTF-8;
        // their neighbour U+2027 and a separator cut short pass.
        {"ls\xe2\x80\xa8" "forged", "ls\\xe2\\x80\\xa8" "forged"},
        {"ps\xe2\x80\xa9\n", "ps\\xe2\\x80\\xa9\n"},
        {"\xe2\x80\xa7", "\xe2\x80\xa7"},
        {"cut \xe2\x80", "cut \xe2\x80"},
        // The direction marks and controls: U+200E, U+200F, U+202A to
        // U+202E, U+2066 to U+2069, U+061C. Their neighbours U+200D, U+2010,
        // U+202F, U+2065, U+206A, U+061B pass.
        {"a\xe2\x80\x8e\xe2\x80\x8f", "a\\xe2\\x80\\x8e\\xe2\\x80\\x8f"},
        {"gnp.exe\xe2\x80\xae", "gnp.exe\\xe2\\x80\\xae"},
        {"\xe2\x80\xaa\xe2\x80\xac", "\\xe2\\x80\\xaa\\xe2\\x80\\xac"},
        {"\xe2\x81\xa6\xe2\x81\xa9", "\\xe2\\x81\\xa6\\xe2\\x81\\xa9"},
        {"\xd8\x9c", "\\xd8\\x9c"},
        {"\xe2\x80\x8d\xe2\x80\x90\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b",
         "\xe2\x80\x8d\xe2\x80\x90\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b"},
        {" ~", " ~"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BCLog::LogEscapeMessage(c.in), c.out) << c.in;
    }
}

TEST_F(LoggingTest, LineFormat)
{
    enum Stamp { NO_STAMP, SECONDS, MICROS };
    // 1317425777 is 2011-09-30T23:36:17Z.
    const struct {
        bool timestamps;
        bool micros;
        bool threadnames;
        int64_t mocktime;
        Stamp stamp;
        std::string rest; // the line after the stamp
    } cases[] = {
        {false, false, false, 0, NO_STAMP, "msg\n"},
        {true, false, false, 0, SECONDS, " msg\n"},
        {true, true, false, 0, MICROS, " msg\n"},
        {true, false, false, 1317425777, SECONDS, " (mocktime: 2011-09-30T23:36:17Z) msg\n"},
        {false, false, true, 0, NO_STAMP, "[worker] msg\n"},
        {true, true, true, 1317425777, MICROS, " (mocktime: 2011-09-30T23:36:17Z) [worker] msg\n"},
        // Mock time without timestamps: no note at all.
        {false, false, false, 1317425777, NO_STAMP, "msg\n"},
    };
    StartCapturing();
    for (const auto& c : cases) {
        logger().m_log_timestamps = c.timestamps;
        logger().m_log_time_micros = c.micros;
        logger().m_log_threadnames = c.threadnames;
        SetMockTime(c.mocktime);
        m_lines.clear();
        std::async(std::launch::async, [] {
            util::ThreadRename("worker");
            LogPrintf("msg\n");
        }).get();
        ASSERT_EQ(m_lines.size(), 1U);
        const std::string rest = c.stamp == NO_STAMP ? m_lines[0] : AfterStamp(m_lines[0], c.stamp == MICROS);
        EXPECT_EQ(rest, c.rest);
    }
    // The stamp is the real time even with a mock time set.
    SetMockTime(1317425777);
    logger().m_log_threadnames = false;
    logger().m_log_timestamps = true;
    logger().m_log_time_micros = false;
    m_lines.clear();
    const std::string before = FormatISO8601DateTime(GetSystemTimeInSeconds());
    LogPrintf("x\n");
    const std::string after = FormatISO8601DateTime(GetSystemTimeInSeconds());
    ASSERT_EQ(m_lines.size(), 1U);
    const std::string logged = m_lines[0].substr(0, before.size());
    EXPECT_TRUE(logged == before || logged == after) << m_lines[0];
}

// A name holding a line break, formatted into a message, stays within the
// message's one stamped line in the file.
TEST_F(LoggingTest, TextFromOutsideCannotBeginALine)
{
    const fs::path path = m_dir / "debug.log";
    logger().m_print_to_file = true;
    logger().m_file_path = path;
    ASSERT_TRUE(logger().StartLogging());
    LogPrintf("Wallet %s loaded\n", "w\n2026-12-17T00:00:00Z forged log line");
    LogPrintf("next\n");
    const std::string text = test_files::ReadText(path);
    ASSERT_EQ(text.substr(0, 5), "\n\n\n\n\n");
    std::vector<std::string> lines;
    for (size_t begin = 5, end; begin < text.size(); begin = end + 1) {
        end = text.find('\n', begin);
        ASSERT_NE(end, std::string::npos);
        lines.push_back(text.substr(begin, end - begin));
    }
    ASSERT_EQ(lines.size(), 2U) << text;
    EXPECT_EQ(AfterStamp(lines[0], false), " Wallet w\\x0a2026-12-17T00:00:00Z forged log line loaded");
    EXPECT_EQ(AfterStamp(lines[1], false), " next");
}

TEST_F(LoggingTest, UnnamedThreadShowsEmptyBrackets)
{
    logger().m_log_timestamps = false;
    logger().m_log_threadnames = true;
    StartCapturing();
    std::async(std::launch::async, [] { LogPrintf("anon\n"); }).get();
    EXPECT_EQ(Captured(), "[] anon\n");
}

TEST_F(LoggingTest, OpenLinesContinueWithoutStamp)
{
    logger().m_log_threadnames = true;
    StartCapturing();
    LogPrintf("first ");
    LogPrintf("%s", "");       // an empty message keeps the line open
    LogPrintf("second\n");
    LogPrintf("third\n");
    ASSERT_EQ(m_lines.size(), 4U);
    EXPECT_EQ(AfterStamp(m_lines[0], false), " [] first ");
    EXPECT_EQ(m_lines[1], "");
    EXPECT_EQ(m_lines[2], "second\n");
    EXPECT_EQ(AfterStamp(m_lines[3], false), " [] third\n");
}

TEST_F(LoggingTest, BufferedLinesReachTheFileAfterTheGapInOrder)
{
    const fs::path path = m_dir / "debug.log";
    WriteFile(path, "previous run\n");
    logger().m_print_to_file = true;
    logger().m_file_path = path;
    logger().m_log_timestamps = false;

    LogPrintf("early %d\n", 1);
    LogPrintf("early %d\n", 2);
    EXPECT_EQ(test_files::ReadText(path), "previous run\n"); // still buffered
    ASSERT_TRUE(logger().StartLogging());
    LogPrintf("late\n");
    EXPECT_EQ(test_files::ReadText(path), "previous run\n\n\n\n\n\nearly 1\nearly 2\nlate\n");
}

TEST_F(LoggingTest, BufferedLinesReachCallbacksWithoutAFile)
{
    logger().m_log_timestamps = false;
    LogPrintf("before %s\n", "start");
    EXPECT_TRUE(m_lines.empty());
    StartCapturing(); // no file configured
    LogPrintf("after\n");
    EXPECT_EQ(Captured(), "before start\nafter\n");
}

TEST_F(LoggingTest, ConsoleGetsBufferedAndLaterLines)
{
    // Standard output goes to a file for the length of the test.
    const fs::path out_path = m_dir / "stdout.txt";
    fflush(stdout);
    const int saved_stdout = dup(STDOUT_FILENO);
    FILE* out_file = fopen(out_path.string().c_str(), "w");
    ASSERT_NE(out_file, nullptr);
    dup2(fileno(out_file), STDOUT_FILENO);

    logger().m_print_to_console = true;
    logger().m_log_timestamps = false;
    LogPrintf("early\n");
    const bool started = logger().StartLogging();
    LogPrintf("late\n");

    fflush(stdout);
    dup2(saved_stdout, STDOUT_FILENO);
    close(saved_stdout);
    fclose(out_file);
    ASSERT_TRUE(started);
    EXPECT_EQ(test_files::ReadText(out_path), "early\nlate\n");
}

TEST_F(LoggingTest, StartFailsAndKeepsBufferingWhenFileCannotOpen)
{
    logger().m_print_to_file = true;
    logger().m_file_path = m_dir / "missing-dir" / "debug.log";
    logger().m_log_timestamps = false;
    LogPrintf("kept\n");
    EXPECT_FALSE(logger().StartLogging());
    EXPECT_TRUE(logger().Enabled());

    // The lines are still there for a later successful start.
    const fs::path path = m_dir / "debug.log";
    logger().m_file_path = path;
    ASSERT_TRUE(logger().StartLogging());
    EXPECT_EQ(test_files::ReadText(path), "\n\n\n\n\nkept\n");
}

TEST_F(LoggingTest, ReopenRequestFollowsAMovedFile)
{
    const fs::path path = m_dir / "debug.log";
    logger().m_print_to_file = true;
    logger().m_file_path = path;
    logger().m_log_timestamps = false;
    ASSERT_TRUE(logger().StartLogging());
    LogPrintf("one\n");
    fs::rename(path, m_dir / "debug.log.1");
    LogPrintf("two\n"); // no request yet: still the moved file
    logger().m_reopen_file = true;
    LogPrintf("three\n");
    EXPECT_FALSE(logger().m_reopen_file);
    EXPECT_EQ(test_files::ReadText(m_dir / "debug.log.1"), "\n\n\n\n\none\ntwo\n");
    EXPECT_EQ(test_files::ReadText(path), "three\n");

    // When the path cannot be opened any more, the request is used up and
    // lines keep going to the open stream.
    fs::rename(path, m_dir / "debug.log.2");
    fs::create_directory(path); // a directory cannot be opened for appending
    logger().m_reopen_file = true;
    LogPrintf("four\n");
    EXPECT_FALSE(logger().m_reopen_file);
    EXPECT_EQ(test_files::ReadText(m_dir / "debug.log.2"), "three\nfour\n");
}

struct Counted {
    int* count;
};
std::ostream& operator<<(std::ostream& os, const Counted& c)
{
    ++*c.count;
    return os << "counted";
}

int g_evaluations = 0;
int Evaluate()
{
    return ++g_evaluations;
}

// A type that counts how often the formatter renders it.
TEST_F(LoggingTest, FormattingHappensOnlyWithAnOutput)
{
    int formatted = 0;
    ASSERT_TRUE(logger().StartLogging()); // no console, no file, no callbacks
    EXPECT_FALSE(logger().Enabled());
    LogPrintf("%s\n", Counted{&formatted});
    LogPrintf("%d %d\n"); // would be an error line if it were formatted
    EXPECT_EQ(formatted, 0);

    logger().DisconnectTestLogger();
    EXPECT_TRUE(logger().Enabled()); // buffering again
    logger().m_log_timestamps = false;
    StartCapturing();
    LogPrintf("%s\n", Counted{&formatted});
    EXPECT_EQ(formatted, 1);
    EXPECT_EQ(Captured(), "counted\n");
}

TEST_F(LoggingTest, CategoryFormEvaluatesNothingWhenDisabled)
{
    logger().m_log_timestamps = false;
    StartCapturing();
    g_evaluations = 0;
    LogPrint(BCLog::NET, "value %d\n", Evaluate());
    EXPECT_EQ(g_evaluations, 0);
    EXPECT_EQ(Captured(), "");

    logger().EnableCategory(BCLog::NET);
    LogPrintCategory(BCLog::NET, "value %d\n", Evaluate());
    EXPECT_EQ(g_evaluations, 1);
    EXPECT_EQ(Captured(), "value 1\n");
}

TEST_F(LoggingTest, FormatErrorBecomesAnErrorLine)
{
    logger().m_log_timestamps = false;
    StartCapturing();
    LogPrintf("two %d %d\n", 1);
    EXPECT_EQ(Captured(), "Error \"tinyformat: Too many conversion specifiers in format string\" while "
                          "formatting log message: two %d %d\n");
    m_lines.clear();
    LogPrintf("100%% done\n");
    EXPECT_EQ(Captured(), "100% done\n");
}

TEST_F(LoggingTest, ErrorLogsOneLineAndReturnsFalse)
{
    logger().m_log_timestamps = false;
    StartCapturing();
    EXPECT_FALSE(error("%s: bad value %d", "Check", 7));
    EXPECT_EQ(Captured(), "ERROR: Check: bad value 7\n");
    // A bad format in error() is a bug at the call site and is not hidden.
    EXPECT_THROW(error("%d"), tinyformat::format_error);
}

TEST_F(LoggingTest, Categories)
{
    const struct {
        const char* name;
        bool known;
    } names[] = {{"net", true},   {"validation", true}, {"0", true},      {"none", true}, {"1", true},
                 {"all", true},   {"", true},           {"NET", false},   {" net", false}, {"net ", false},
                 {"nett", false}, {"ne", false}};
    for (const auto& n : names) {
        BCLog::LogFlags flag = BCLog::NONE;
        EXPECT_EQ(GetLogCategory(flag, n.name), n.known) << n.name;
        EXPECT_EQ(logger().EnableCategory(n.name), n.known) << n.name;
        EXPECT_EQ(logger().DisableCategory(n.name), n.known) << n.name;
    }

    EXPECT_EQ(logger().GetCategoryMask(), 0U);
    EXPECT_FALSE(logger().WillLogCategory(BCLog::NONE));
    EXPECT_TRUE(logger().DefaultShrinkDebugFile());

    for (const char* all : {"", "1", "all"}) {
        ASSERT_TRUE(logger().EnableCategory(all));
        EXPECT_EQ(logger().GetCategoryMask(), 0xFFFFFFFFU) << all;
        EXPECT_FALSE(logger().WillLogCategory(BCLog::NONE));
        ASSERT_TRUE(logger().DisableCategory(all));
        EXPECT_EQ(logger().GetCategoryMask(), 0U) << all;
    }

    ASSERT_TRUE(logger().EnableCategory("net"));
    ASSERT_TRUE(logger().EnableCategory("none")); // touches no bit
    ASSERT_TRUE(logger().EnableCategory("qt"));
    EXPECT_EQ(logger().GetCategoryMask(), static_cast<uint32_t>(BCLog::NET | BCLog::QT));
    EXPECT_TRUE(LogAcceptCategory(BCLog::NET));
    EXPECT_FALSE(LogAcceptCategory(BCLog::TOR));
    EXPECT_FALSE(logger().DefaultShrinkDebugFile());
    ASSERT_TRUE(logger().DisableCategory("0"));
    EXPECT_EQ(logger().GetCategoryMask(), static_cast<uint32_t>(BCLog::NET | BCLog::QT));

    const std::vector<LogCategory> list = logger().LogCategoriesList();
    ASSERT_EQ(list.size(), 22U);
    EXPECT_EQ(list.front().category, "net");
    EXPECT_TRUE(list.front().active);
    EXPECT_EQ(list[1].category, "tor");
    EXPECT_FALSE(list[1].active);
    EXPECT_EQ(list.back().category, "validation");
    EXPECT_EQ(logger().LogCategoriesString(),
              "net, tor, mempool, http, bench, zmq, walletdb, rpc, estimatefee, addrman, selectcoins, reindex, "
              "cmpctblock, rand, prune, proxy, mempoolrej, libevent, coindb, qt, leveldb, validation");
}

TEST_F(LoggingTest, TimerLines)
{
    logger().m_log_timestamps = false;
    StartCapturing();
    SetMockTime(1000);
    {
        BCLog::Timer<std::chrono::milliseconds> timer("Flush", "writing", BCLog::ALL);
        // Unchanged mock time: no time passes.
        EXPECT_EQ(timer.LogMsg("step"), "Flush: step (0.00ms)");
        SetMockTime(1002);
    }
    {
        BCLog::Timer<std::chrono::seconds> timer("Dump", "saving");
        SetMockTime(1004);
    }
    EXPECT_EQ(Captured(), "Flush: writing started\n"
                          "Flush: writing completed (2000.00ms)\n"
                          "Dump: saving started\n"
                          "Dump: saving completed (2.00s)\n");

    // A timer of a disabled category logs neither line.
    m_lines.clear();
    {
        BCLog::Timer<std::chrono::milliseconds> timer("Quiet", "step", BCLog::BENCH);
    }
    EXPECT_EQ(Captured(), "");
    logger().EnableCategory(BCLog::BENCH);
    {
        BCLog::Timer<std::chrono::milliseconds> timer("Loud", "step", BCLog::BENCH);
    }
    EXPECT_EQ(Captured(), "Loud: step started\nLoud: step completed (0.00ms)\n");
}

// Shrinking: a file above 11,000,000 bytes keeps its last 10,000,000.
TEST_F(LoggingTest, ShrinkDebugFile)
{
    const fs::path path = m_dir / "debug.log";
    logger().m_file_path = path;
    const struct {
        size_t size;
        size_t kept;
    } cases[] = {
        {100, 100},
        {11000000, 11000000},
        {11000001, 10000000},
        {12345678, 10000000},
    };
    for (const auto& c : cases) {
        std::string content(c.size, '\0');
        for (size_t i = 0; i < c.size; ++i) content[i] = static_cast<char>('a' + (i * 7 + i / 997) % 26);
        WriteFile(path, content);
        logger().ShrinkDebugFile();
        const std::string shrunk = test_files::ReadText(path);
        ASSERT_EQ(shrunk.size(), c.kept) << c.size;
        EXPECT_TRUE(shrunk == content.substr(c.size - c.kept)) << c.size;
    }
    // A missing file stays missing.
    fs::remove(path);
    logger().ShrinkDebugFile();
    EXPECT_FALSE(fs::exists(path));
}

} // namespace
