// Clock readings with and without a mock time, the ISO 8601 forms and their
// parse, the uninterruptible sleep, and thread names.
#include <test/util/timeout.h>
#include <util/threadnames.h>
#include <util/time.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <future>
#include <thread>

#include <pthread.h>
#include <sys/prctl.h>
#include <sys/time.h>

namespace {
// When set, the clock functions below read a time before 1970, as a
// machine with a broken clock does.
std::atomic<bool> g_clock_before_epoch{false};
}  // namespace

// The test binary's own clock readings, which the time utilities reach
// first; they answer the real time unless the test turned the clock back.
extern "C" time_t time(time_t* out) noexcept
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    const time_t now = g_clock_before_epoch ? -5 : ts.tv_sec;
    if (out) *out = now;
    return now;
}

extern "C" int gettimeofday(struct timeval* tv, void* tz) noexcept
{
    (void)tz;
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tv->tv_sec = g_clock_before_epoch ? -5 : ts.tv_sec;
    tv->tv_usec = static_cast<suseconds_t>(ts.tv_nsec / 1000);
    return 0;
}

namespace {

// Leaves no mock time behind for other tests.
class MockTimeTest : public ::testing::Test
{
protected:
    void TearDown() override { SetMockTime(0); }
};

TEST_F(MockTimeTest, MockTimeFreezesOnlyTheMockableReadings)
{
    EXPECT_EQ(GetMockTime(), 0);
    const int64_t before = time(nullptr);
    const int64_t now = GetTime();
    EXPECT_GE(now, before);
    EXPECT_LE(now, time(nullptr));

    SetMockTime(1000);
    EXPECT_EQ(GetMockTime(), 1000);
    EXPECT_EQ(GetTime(), 1000);
    EXPECT_EQ(GetTime<std::chrono::seconds>().count(), 1000);
    EXPECT_EQ(GetTime<std::chrono::milliseconds>().count(), 1000000);
    EXPECT_EQ(GetTime<std::chrono::microseconds>().count(), 1000000000);
    // The system readings ignore it.
    EXPECT_GE(GetTimeMillis(), before * 1000);
    EXPECT_GE(GetTimeMicros(), before * 1000000);
    EXPECT_GE(GetSystemTimeInSeconds(), before);

    // A negative mock time is refused, not stored.
    SetMockTime(-5);
    EXPECT_EQ(GetMockTime(), 1000);

    SetMockTime(0);
    EXPECT_GE(GetTime(), before);
    EXPECT_GE(GetTime<std::chrono::seconds>().count(), before);
}

// A clock before 1970 is a broken system no caller can handle: every
// unmocked reading stops the process, in every build.
TEST(TimeDeathTest, ClockBeforeTheEpochAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* name;
        int64_t (*read)();
    } readings[] = {
        {"GetTime", [] { return GetTime(); }},
        {"GetTimeMicros", GetTimeMicros},
        {"GetTimeMillis", GetTimeMillis},
    };
    for (const auto& r : readings) {
        EXPECT_DEATH(
            {
                g_clock_before_epoch = true;
                r.read();
            },
            std::string(r.name) + ": Assertion `now > 0' failed")
            << r.name;
    }
    // The stand-in clock reads the real time otherwise.
    EXPECT_GT(GetTime(), 1600000000);
    EXPECT_GT(GetTimeMicros(), int64_t{1600000000} * 1000000);
}

TEST(TimeTest, FormatsIso8601)
{
    // 1317425777 and 253402300800 were checked with
    // python3 -c 'import datetime; print(datetime.datetime.utcfromtimestamp(N))'
    // (the latter gives year 10000 by adding one second to 9999-12-31T23:59:59).
    const struct {
        int64_t time;
        const char* date_time;
        const char* date;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z", "1970-01-01"},
        {1317425777, "2011-09-30T23:36:17Z", "2011-09-30"},
        {-1, "1969-12-31T23:59:59Z", "1969-12-31"},
        {253402300799, "9999-12-31T23:59:59Z", "9999-12-31"},
        {253402300800, "10000-01-01T00:00:00Z", "10000-01-01"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatISO8601DateTime(c.time), c.date_time) << c.time;
        EXPECT_EQ(FormatISO8601Date(c.time), c.date) << c.time;
    }
    // A time whose year does not fit the broken-down form gives empty text.
    EXPECT_EQ(FormatISO8601DateTime(std::numeric_limits<int64_t>::max()), "");
    EXPECT_EQ(FormatISO8601Date(std::numeric_limits<int64_t>::max()), "");
}

TEST(TimeTest, ParsesIso8601)
{
    const struct {
        const char* text;
        int64_t time;
    } cases[] = {
        {"2011-09-30T23:36:17Z", 1317425777},
        {"1970-01-01T00:00:01Z", 1},
        {"1970-01-01T00:00:00Z", 0},
        {"1969-12-31T23:59:59Z", 0}, // before the epoch
        {"", 0},
        {"not a date", 0},
        {"2011-02-30T00:00:00Z", 0}, // impossible date
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseISO8601DateTime(c.text), c.time) << c.text;
    }
}

TEST(TimeTest, Iso8601RoundTrips)
{
    // Every 397 days plus a few seconds, through the end of 9999.
    for (int64_t t = 1; t < 253402300800; t += 397 * 86400 + 4321) {
        ASSERT_EQ(ParseISO8601DateTime(FormatISO8601DateTime(t)), t);
    }
    EXPECT_EQ(ParseISO8601DateTime(FormatISO8601DateTime(253402300799)), 253402300799);
}

// A span of zero or less is no sleep at all, not a sleep of its size: the
// 200 seconds asked here would show far beyond the bound (scaled by the
// timeout factor), which only a stalled machine could reach otherwise.
TEST(TimeTest, SleepReturnsAtOnceForNonPositiveSpans)
{
    for (const int64_t span : {int64_t{0}, int64_t{-200000000}}) {
        const auto start = std::chrono::steady_clock::now();
        UninterruptibleSleep(std::chrono::microseconds{span});
        EXPECT_LT(std::chrono::steady_clock::now() - start, test::Scaled(std::chrono::seconds{5})) << span;
    }
}

// Counts signals delivered to the sleeping thread.
std::atomic<int> g_signals{0};
void CountSignal(int) { ++g_signals; }

TEST(TimeTest, SleepIsNotShortenedBySignals)
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sa_handler = CountSignal; // no SA_RESTART: nanosleep returns EINTR
    struct sigaction old;
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);

    const std::chrono::microseconds span{200000};
    std::promise<pthread_t> id;
    std::atomic<bool> done{false};
    int64_t elapsed = 0;
    std::thread sleeper([&] {
        id.set_value(pthread_self());
        const int64_t start = GetTimeMicros();
        UninterruptibleSleep(span);
        elapsed = GetTimeMicros() - start;
        done = true;
    });
    const pthread_t tid = id.get_future().get();
    // A few signals spread over the sleep (a storm of them could keep a
    // restarted sleep from ever finishing, as timer rounding adds up).
    for (int i = 0; i < 5 && !done; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
        if (!done) pthread_kill(tid, SIGUSR1);
    }
    sleeper.join();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_GT(g_signals.load(), 0);
    EXPECT_GE(elapsed, span.count());
}

std::string KernelThreadName()
{
    char name[17] = {};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    return name;
}

TEST(ThreadNamesTest, InternalAndSystemNames)
{
    std::async(std::launch::async, [] {
        EXPECT_EQ(util::ThreadGetInternalName(), "");
        util::ThreadRename("scheduler");
        EXPECT_EQ(util::ThreadGetInternalName(), "scheduler");
        EXPECT_EQ(KernelThreadName(), "v-scheduler");

        // The kernel keeps 15 bytes; the internal name stays whole.
        util::ThreadRename("averyverylongrolename");
        EXPECT_EQ(util::ThreadGetInternalName(), "averyverylongrolename");
        EXPECT_EQ(KernelThreadName(), "v-averyverylong");

        util::ThreadSetInternalName("main");
        EXPECT_EQ(util::ThreadGetInternalName(), "main");
        EXPECT_EQ(KernelThreadName(), "v-averyverylong");
    }).get();
    // Names are per thread.
    std::async(std::launch::async, [] { EXPECT_EQ(util::ThreadGetInternalName(), ""); }).get();
}

} // namespace
