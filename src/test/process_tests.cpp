/*
 * Checks helpers that act on the whole process or on one thread: interrupts, the shutdown flag,
 * exception reports, shell commands, environment facts, warning texts and the message handlers
 * used without a window. Log output is read through LogCapture and error output through gtest's
 * stderr capture, so the two channels can be compared separately. The shutdown flag, mock time,
 * LC_ALL, the warnings and the message handlers are shared by the process, so the tests that
 * change them set them back at their end. Thread names and scheduling policy belong to a thread
 * and are tried on short-lived threads, which leaves the test runner's own untouched.
 */
#include <noui.h>
#include <node/ui_interface.h>
#include <shutdown.h>
#include <test/log_capture.h>
#include <test/util/timeout.h>
#include <threadinterrupt.h>
#include <util/process.h>
#include <util/threadnames.h>
#include <util/time.h>
#include <util/translation.h>
#include <warnings.h>

#include <gtest/gtest.h>

#include <boost/thread/thread.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// ---------------------------------------------------------------------------
// Interrupts and the shutdown flag

TEST(ThreadInterruptTest, SleepEndsOnInterruptAndResetRearms)
{
    CThreadInterrupt interrupt;
    EXPECT_FALSE(interrupt);
    EXPECT_TRUE(interrupt.sleep_for(0ms));  // clear: the (empty) time passes

    // The promise is fulfilled just before the sleep begins, so the interrupt may land before or
    // during it. Both orders must give false, because the interrupt stays set until reset() and is
    // not a one-time wake-up.
    std::promise<void> sleeping;
    std::future<bool> result = std::async(std::launch::async, [&] {
        sleeping.set_value();
        return interrupt.sleep_for(std::chrono::minutes{10});
    });
    sleeping.get_future().wait();
    interrupt();
    // Before scaling, the limit is a tenth of the sleeper's ten minutes, so a ready result means
    // that the interrupt ended the sleep and not that the time ran out.
    ASSERT_EQ(result.wait_for(test::Scaled(60s)), std::future_status::ready) << "sleeper missed the interrupt";
    EXPECT_FALSE(result.get());
    EXPECT_TRUE(interrupt);
    EXPECT_FALSE(interrupt.sleep_for(std::chrono::seconds{3600}));  // already set: at once

    interrupt.reset();
    EXPECT_FALSE(interrupt);
    EXPECT_TRUE(interrupt.sleep_for(1ms));
}

TEST(ShutdownTest, FlagIsSeenOnEveryThread)
{
    // The request is process-wide. One left over from an earlier test would make the checks below
    // pass for the wrong reason, so the test stops here.
    ASSERT_FALSE(ShutdownRequested());
    StartShutdown();
    EXPECT_TRUE(std::async(std::launch::async, ShutdownRequested).get());
    EXPECT_FALSE(ShutdownIsFatal());
    // Besides being checked by the next line, this clears the request for the tests that follow in
    // the same process.
    AbortShutdown();
    EXPECT_FALSE(std::async(std::launch::async, ShutdownRequested).get());
}

// A fatal error's stop is marked, also when it comes during an ordinary
// stop: the process then ends with a failure status. Withdrawing the request
// (start-up, before a rebuild) withdraws the mark.
TEST(ShutdownTest, FatalStopIsMarked)
{
    // The first round has a fatal stop alone, the second a fatal stop on top of an ordinary one.
    // AbortShutdown() at the end of a round gives the next one a clear flag.
    for (const bool stopping_already : {false, true}) {
        if (stopping_already) StartShutdown();
        StartFatalShutdown();
        EXPECT_TRUE(ShutdownRequested());
        EXPECT_TRUE(std::async(std::launch::async, ShutdownIsFatal).get());
        AbortShutdown();
        EXPECT_FALSE(ShutdownRequested());
        EXPECT_FALSE(ShutdownIsFatal());
    }
}

// ---------------------------------------------------------------------------
// TraceThread

TEST(TraceThreadTest, LogsStartExitAndPassesExceptionsOn)
{
    struct Case {
        const char* name;
        std::function<void()> body;
        // Empty means that the exact lines are not compared, only their number and the exception's
        // type.
        std::vector<std::string> lines;  // the log lines the body produces
        // Whether the exception must come out of TraceThread to its caller after being logged.
        bool throws;
    };
    const Case cases[] = {
        {"tracer", [] {}, {"tracer thread start\n", "tracer thread exit\n"}, false},
        {"tracer", [] { throw boost::thread_interrupted(); }, {"tracer thread start\n", "tracer thread interrupt\n"}, true},
        {"tracer",
         [] { throw std::runtime_error("disk on fire"); },
         {"tracer thread start\n", "************************\n", "EXCEPTION: std::runtime_error       \n",
          "disk on fire       \n", "quorvalenton in tracer       \n"},
         true},
        {"tracer",
         [] { throw 42; },
         {"tracer thread start\n", "************************\n", "UNKNOWN EXCEPTION       \n",
          "quorvalenton in tracer       \n"},
         true},
        {"tracer", std::function<void()>{}, {}, true},  // empty body: bad_function_call, reported
    };
    for (const Case& c : cases) {
        LogCapture log;
        testing::internal::CaptureStderr();
        // Written by the thread and read only after join(), which orders the accesses, so neither
        // variable needs to be atomic.
        std::string thread_name;
        bool threw = false;
        // TraceThread renames the thread that calls it, so each case gets a new one. The catch is
        // needed because an exception leaving a std::thread's function would end the whole
        // process.
        std::thread t([&] {
            try {
                TraceThread(c.name, c.body);
            } catch (...) {
                threw = true;
            }
            // Read after the try block, so the name is also checked for the bodies that throw.
            thread_name = util::ThreadGetInternalName();
        });
        t.join();
        // The report also goes to stderr; it is captured and dropped to keep the test output
        // readable. ExceptionReportGoesToLogAndStderr compares that text.
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(thread_name, "tracer");
        EXPECT_EQ(threw, c.throws);
        if (!c.lines.empty()) {
            EXPECT_EQ(log.Lines(), c.lines);
        } else {
            // The same five lines as for the runtime_error case: start, stars, type, text, place.
            // Index 2 is the type line. The text comes from the standard library and may differ
            // between implementations, so it is not compared. The fatal check guards the index
            // below.
            ASSERT_EQ(log.Lines().size(), 5u);
            EXPECT_NE(log.Lines()[2].find("bad_function_call"), std::string::npos);
        }
    }
}

TEST(TraceThreadTest, BoostInterruptionPassesThrough)
{
    LogCapture log;
    // Unlike std::thread, boost::thread accepts a thread_interrupted that leaves its function and
    // simply ends the thread, so no catch is needed here.
    boost::thread t([] {
        TraceThread("interrupted", [] {
            for (;;) {
                // The only place where the interruption can take effect: the sleep below is the
                // standard library's and knows nothing of Boost's interruption.
                boost::this_thread::interruption_point();
                std::this_thread::sleep_for(1ms);
            }
        });
    });
    // May run before the loop has started. Boost keeps the request pending until the thread
    // reaches an interruption point, so it is not lost.
    t.interrupt();
    t.join();
    EXPECT_TRUE(log.Contains("interrupted thread interrupt\n"));
    EXPECT_FALSE(log.Contains("interrupted thread exit\n"));
}

// ---------------------------------------------------------------------------
// Process environment and commands

// The log takes the report one line a message, so a line break in the
// exception's text (which may quote outside input) stays escaped in its line;
// the error output shows it as it is.
TEST(ProcessTest, ExceptionReportGoesToLogAndStderr)
{
    // The second half looks like a log entry with a time stamp of its own. Unescaped, it could not
    // be told from a real one.
    const std::runtime_error two_lines("first\n2026-12-17T00:00:00Z second");
    const struct {
        const std::exception* e;
        std::string err;
        // One entry for each message. The blank lines around the report in `err` have no
        // counterpart here.
        std::vector<std::string> log;
    } cases[] = {
        {nullptr, "\n\n************************\nUNKNOWN EXCEPTION       \nquorvalenton in main       \n\n",
         {"************************\n", "UNKNOWN EXCEPTION       \n", "quorvalenton in main       \n"}},
        {&two_lines,
         "\n\n************************\nEXCEPTION: std::runtime_error       \nfirst\n2026-12-17T00:00:00Z second       "
         "\nquorvalenton in main       \n\n",
         {"************************\n", "EXCEPTION: std::runtime_error       \n",
          "first\\x0a2026-12-17T00:00:00Z second       \n", "quorvalenton in main       \n"}},
    };
    for (const auto& c : cases) {
        LogCapture log;
        testing::internal::CaptureStderr();
        PrintExceptionContinue(c.e, "main");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(log.Lines(), c.log);
    }
}

TEST(ProcessTest, ShellEscape)
{
    // The value is wrapped in single quotes, inside which the shell expands nothing. A quote
    // within it closes the string, adds a double-quoted quote and opens the string again: a'b
    // becomes the three adjoining pieces 'a', "'" and 'b', which the shell joins into a'b. An
    // empty value gives a pair of quotes, so that it still counts as an argument.
    const struct {
        std::string in, out;
    } cases[] = {
        {"", "''"},
        {"abc", "'abc'"},
        {"a'b", "'a'\"'\"'b'"},
        {"'", "''\"'\"''"},
        {"$HOME `id` \"x\"", "'$HOME `id` \"x\"'"},
    };
    for (const auto& c : cases) EXPECT_EQ(ShellEscape(c.in), c.out);
}

// Gives each test a new directory under /tmp for the files its commands write, and removes it with
// its contents afterwards. Commands tell the test their result through these files.
class CommandTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A writable array and not a pointer to a literal, because mkdtemp replaces the X's in
        // place.
        char tmpl[] = "/tmp/qrv_cmd_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { runCommand("rm -rf " + ShellEscape(dir)); }
    bool Exists(const std::string& name) { return access((dir + "/" + name).c_str(), F_OK) == 0; }
    // Returns the content unchanged, line breaks included. A file that cannot be opened reads as
    // an empty string.
    std::string Read(const std::string& name)
    {
        std::ifstream f(dir + "/" + name);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    std::string dir;
};

// Outside text (a message, a wallet name) put into an operator's command
// through ShellEscape reaches it as one argument and cannot run a command
// of its own.
TEST_F(CommandTest, EscapedValuesCannotRunASecondCommand)
{
    // Each of the first four values tries one way out of the quoting: a single quote, a double
    // quote, and the two forms of command substitution. The last mixes operators, a backslash and
    // a line break; it creates no marker file, so the comparison of the output is what checks it.
    const std::string hostile[] = {
        "x'; touch " + dir + "/pwned; echo '",
        "a\"; touch " + dir + "/pwned; echo \"",
        "$(touch " + dir + "/pwned)",
        "`touch " + dir + "/pwned`",
        "it's; rm -rf / ; && | > < \\ \n newline",
    };
    for (const std::string& value : hostile) {
        SCOPED_TRACE(value);
        // printf %s adds no line break and does not interpret the value, so the file holds the
        // argument byte for byte. If the value were split into several arguments, they would be
        // printed without the spaces between them and the comparison would fail.
        runCommand("printf %s " + ShellEscape(value) + " > " + ShellEscape(dir + "/out"));
        EXPECT_EQ(Read("out"), value);
        EXPECT_FALSE(Exists("pwned"));
    }
}

TEST_F(CommandTest, StatusIsLoggedRaw)
{
    LogCapture log;
    runCommand("");
    EXPECT_TRUE(log.Lines().empty());
    runCommand("true");
    EXPECT_TRUE(log.Lines().empty());
    runCommand("exit 1");
    // The logged number is what system() returns, a wait status and not the exit code. The exit
    // code sits in the second byte, so exit 1 gives 1 * 256 = 256.
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"runCommand error: system(exit 1) returned 256\n"});
}

TEST(ProcessTest, EnvironmentFacts)
{
    EXPECT_TRUE(SetupNetworking());
    // The processors online, as the system counts them.
    EXPECT_EQ(GetNumCores(), sysconf(_SC_NPROCESSORS_ONLN));
    const int64_t start = GetStartupTime();
    EXPECT_GT(start, 0);
    EXPECT_LE(start, GetTime());
    // Moves the mocked clock well past the start: the start-up time must be a stored value and not
    // follow the clock.
    SetMockTime(start + 1000000);
    EXPECT_EQ(GetStartupTime(), start);
    SetMockTime(0);
}

TEST(ProcessTest, BatchPriorityChangesOnlyTheCallingThread)
{
    // -1 is no scheduling policy, so if the thread's policy were not read, the comparison with
    // SCHED_BATCH would fail.
    int policy = -1, main_policy = -1;
    sched_param param{};
    // On Linux the policy belongs to the single thread and stays with it, so the change is made on
    // a thread that ends right away.
    std::thread t([&] {
        ScheduleBatchPriority();
        pthread_getschedparam(pthread_self(), &policy, &param);
    });
    t.join();
    pthread_getschedparam(pthread_self(), &main_policy, &param);
    EXPECT_EQ(policy, SCHED_BATCH);
    EXPECT_NE(main_policy, SCHED_BATCH);
}

TEST(ProcessTest, MissingLocaleFallsBack)
{
    const char* old = std::getenv("LC_ALL");
    // Copied before setenv, which may invalidate the pointer getenv returned. After that, `old`
    // only tells whether the variable was set, since an unset variable must be removed again and
    // not left empty.
    const std::string saved = old ? old : "";
    setenv("LC_ALL", "xx_NOWHERE.UTF-99", 1);
    SetupEnvironment();
    EXPECT_STREQ(std::getenv("LC_ALL"), "C.UTF-8");
    if (old) {
        setenv("LC_ALL", saved.c_str(), 1);
    } else {
        unsetenv("LC_ALL");
    }
}

// ---------------------------------------------------------------------------
// Warnings

TEST(WarningsTest, ConciseAndVerboseForms)
{
    const std::string fork = "Warning: The network does not appear to fully agree! Some miners appear to be experiencing issues.";
    const std::string invalid = "Warning: We do not appear to fully agree with our peers! You may need to upgrade, or other nodes may need to upgrade.";
    // The concise form holds one text: the chain warning if there is one, else the misc text. The
    // verbose form joins the misc text and the chain warning with a rule, misc first, and leaves
    // the rule out when either is empty.
    const struct {
        std::string misc;
        bool fork, invalid;
        std::string concise, verbose;
    } cases[] = {
        {"", false, false, "", ""},
        {"clock is off", false, false, "clock is off", "clock is off"},
        {"clock is off", true, false, fork, "clock is off<hr />" + fork},
        {"", false, true, invalid, invalid},
        {"clock is off", false, true, invalid, "clock is off<hr />" + invalid},
        {"", true, true, fork, fork},  // the fork text takes precedence
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.verbose);
        // All three settings are written in every round, so no case inherits a warning from the
        // one before.
        SetMiscWarning(Untranslated(c.misc));
        SetfLargeWorkForkFound(c.fork);
        SetfLargeWorkInvalidChainFound(c.invalid);
        EXPECT_EQ(GetfLargeWorkForkFound(), c.fork);
        const bilingual_str concise = GetWarnings(false);
        const bilingual_str verbose = GetWarnings(true);
        EXPECT_EQ(concise.original, c.concise);
        EXPECT_EQ(concise.translated, c.concise);
        EXPECT_EQ(verbose.original, c.verbose);
        EXPECT_EQ(verbose.translated, c.verbose);
    }
    // The warnings are global; left set, they would show up in later tests.
    SetMiscWarning(Untranslated(""));
    SetfLargeWorkForkFound(false);
    SetfLargeWorkInvalidChainFound(false);
}

// ---------------------------------------------------------------------------
// Window-less message handlers

class NoUITest : public ::testing::Test
{
protected:
    // The handlers hang on the process-wide uiInterface. Reconnecting before and after each test
    // undoes a redirect, even when a test stops early on a failed assertion.
    void SetUp() override { noui_reconnect(); }
    void TearDown() override { noui_reconnect(); }

    // Raises a message box; returns {answer, stderr text}.
    std::pair<bool, std::string> Box(const std::string& msg, const std::string& caption, unsigned int style)
    {
        // gtest allows one stderr capture at a time, so a caller must not have one open around
        // Box().
        testing::internal::CaptureStderr();
        bool answer = uiInterface.ThreadSafeMessageBox(Untranslated(msg), caption, style);
        // Fetching the text also ends the capture.
        return {answer, testing::internal::GetCapturedStderr()};
    }
};

TEST_F(NoUITest, MessageBoxPrefixesAndSecrecy)
{
    using UI = CClientUIInterface;
    // A plain message style puts its own word before the text and ignores the caption. With
    // BTN_ABORT added the caption is used instead, even an empty one, which leaves a bare colon.
    // SECURE keeps the message out of the log but not off stderr.
    const struct {
        unsigned int style;
        std::string caption;
        std::string line;
        bool logged;
    } cases[] = {
        {UI::MSG_ERROR, "cap", "Error: Disk space is too low!\n", true},
        {UI::MSG_WARNING, "cap", "Warning: Disk space is too low!\n", true},
        {UI::MSG_INFORMATION, "cap", "Information: Disk space is too low!\n", true},
        {UI::MSG_ERROR | UI::SECURE, "cap", "Error: Disk space is too low!\n", false},
        {UI::MSG_ERROR | UI::BTN_ABORT, "cap", "cap: Disk space is too low!\n", true},
        {UI::MSG_ERROR | UI::BTN_ABORT, "", ": Disk space is too low!\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        LogCapture log;
        auto [answer, err] = Box("Disk space is too low!", c.caption, c.style);
        // Nobody can press a button without a window, so the answer is false.
        EXPECT_FALSE(answer);
        EXPECT_EQ(err, c.line);
        EXPECT_EQ(log.Lines(), c.logged ? std::vector<std::string>{c.line} : std::vector<std::string>{});
    }
}

TEST_F(NoUITest, QuestionAndInitMessage)
{
    LogCapture log;
    testing::internal::CaptureStderr();
    // Of the two texts only the second, non-interactive one is printed, and MSG_ERROR replaces the
    // caption "cap" with "Error".
    EXPECT_FALSE(uiInterface.ThreadSafeQuestion(Untranslated("Rebuild now?"), "Rebuild needed", "cap",
                                                CClientUIInterface::MSG_ERROR));
    uiInterface.InitMessage("Loading block index...");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Error: Rebuild needed\n");  // the init message stays out of stderr
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"Error: Rebuild needed\n", "init message: Loading block index...\n"}));
}

TEST_F(NoUITest, RedirectThenReconnect)
{
    {
        // From here on messages go to the log alone, with the caption as prefix: "Caption: plain
        // stuff" where the normal handler would write "Error: plain stuff".
        noui_test_redirect();
        LogCapture log;
        auto [answer, err] = Box("plain stuff", "Caption", CClientUIInterface::MSG_ERROR);
        EXPECT_FALSE(answer);
        EXPECT_EQ(err, "");  // log only
        // A secure message never reaches the log, redirected or not.
        auto [answer2, err2] = Box("secret stuff", "Caption", CClientUIInterface::MSG_ERROR | CClientUIInterface::SECURE);
        EXPECT_FALSE(answer2);
        EXPECT_EQ(err2, "");
        // Opened only now, because each Box() call above used a capture of its own.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(uiInterface.ThreadSafeQuestion(Untranslated("?"), "Rebuild needed", "Q", 0));
        uiInterface.InitMessage("Loading wallet...");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        // The whole list is compared, so the secret message would be noticed as an extra line.
        EXPECT_EQ(log.Lines(), (std::vector<std::string>{"Caption: plain stuff\n", "Q: Rebuild needed\n",
                                                         "init message: Loading wallet...\n"}));
    }
    {
        // Must replace the redirected handlers and not add to them; with both connected, one box
        // would leave two log lines. The new LogCapture starts empty, so the lines of the first
        // block do not count here.
        noui_reconnect();
        LogCapture log;
        auto [answer, err] = Box("m", "Caption", CClientUIInterface::MSG_ERROR);
        EXPECT_EQ(err, "Error: m\n");
        EXPECT_EQ(log.Lines(), std::vector<std::string>{"Error: m\n"});  // one handler, not two
    }
}

} // namespace
