/*
 * Reads the system clock through time() for whole seconds and Boost's UTC clock for finer counts,
 * and converts times to and from ISO 8601 text. GetTime and its duration template first consult
 * one process-wide atomic override; the other clock readings bypass it. Every real reading must
 * pass a check that aborts the process when the result is not positive, so callers have no clock
 * error to handle.
 */
#include <util/time.h>

#include <tinyformat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <locale>
#include <sstream>

#include <boost/date_time/posix_time/posix_time.hpp>

namespace {

// 0: no mock time. Relaxed ordering: the value publishes no other data.
std::atomic<int64_t> nMockTime(0);

// A clock at or before the epoch means the system is broken in a way no
// caller can handle: stop, as a failed assertion does (also in release builds).
void RequireAfterEpoch(bool ok, const char* func)
{
    if (!ok) {
        tfm::format(std::cerr, "%s: Assertion `%s' failed.\n", func, "now > 0");
        std::abort();
    }
}

const boost::posix_time::ptime& Epoch()
{
    // Built on the first call, which the language makes thread-safe, so callers running during
    // static initialisation also get a complete value.
    static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    return epoch;
}

} // namespace

void UninterruptibleSleep(const std::chrono::microseconds& n)
{
    if (n.count() <= 0) return;
    struct timespec req;
    req.tv_sec = static_cast<time_t>(n.count() / 1000000);
    // The remainder in nanoseconds: 2500000 gives 2 s and 500000000 ns, keeping tv_nsec below
    // nanosleep's limit of one second.
    req.tv_nsec = static_cast<long>((n.count() % 1000000) * 1000);
    struct timespec rem;
    // A signal leaves the unslept time in rem, and the loop resumes with that; any other error
    // ends the sleep.
    while (nanosleep(&req, &rem) == -1 && errno == EINTR) {
        req = rem;
    }
}

int64_t GetTime()
{
    // Loaded once, since a second load could return 0 if another thread cleared it in between.
    const int64_t mocktime = nMockTime.load(std::memory_order_relaxed);
    if (mocktime) return mocktime;

    const time_t now = time(nullptr);
    RequireAfterEpoch(now > 0, "GetTime");
    return now;
}

int64_t GetTimeMicros()
{
    const int64_t now = (boost::posix_time::microsec_clock::universal_time() - Epoch()).total_microseconds();
    RequireAfterEpoch(now > 0, "GetTimeMicros");
    return now;
}

int64_t GetTimeMillis()
{
    const int64_t now = (boost::posix_time::microsec_clock::universal_time() - Epoch()).total_milliseconds();
    RequireAfterEpoch(now > 0, "GetTimeMillis");
    return now;
}

int64_t GetSystemTimeInSeconds()
{
    return GetTimeMicros() / 1000000;
}

template <typename T>
T GetTime()
{
    const std::chrono::seconds mocktime{nMockTime.load(std::memory_order_relaxed)};
    // Both branches become microseconds before the cast, which truncates: 1999999 us gives 1 s.
    return std::chrono::duration_cast<T>(mocktime.count() ? mocktime : std::chrono::microseconds{GetTimeMicros()});
}
// The template's body is visible only here, so any further duration type needs its own
// instantiation to link.
template std::chrono::seconds GetTime();
template std::chrono::milliseconds GetTime();
template std::chrono::microseconds GetTime();

void SetMockTime(int64_t nMockTimeIn)
{
    // A negative time would read as a time before the epoch everywhere.
    if (nMockTimeIn < 0) return;
    nMockTime.store(nMockTimeIn, std::memory_order_relaxed);
}

int64_t GetMockTime()
{
    return nMockTime.load(std::memory_order_relaxed);
}

std::string FormatISO8601DateTime(int64_t nTime)
{
    struct tm ts;
    const time_t time_val = nTime;
    // Fails when the year does not fit tm_year, an int.
    if (gmtime_r(&time_val, &ts) == nullptr) {
        return {};
    }
    return strprintf("%04i-%02i-%02iT%02i:%02i:%02iZ", ts.tm_year + 1900, ts.tm_mon + 1, ts.tm_mday, ts.tm_hour,
                     ts.tm_min, ts.tm_sec);
}

std::string FormatISO8601Date(int64_t nTime)
{
    struct tm ts;
    const time_t time_val = nTime;
    if (gmtime_r(&time_val, &ts) == nullptr) {
        return {};
    }
    return strprintf("%04i-%02i-%02i", ts.tm_year + 1900, ts.tm_mon + 1, ts.tm_mday);
}

int64_t ParseISO8601DateTime(const std::string& str)
{
    // The locale owns the facet; both are built once per process.
    static const std::locale loc(std::locale::classic(),
                                 new boost::posix_time::time_input_facet("%Y-%m-%dT%H:%M:%SZ"));
    std::istringstream iss(str);
    iss.imbue(loc);
    boost::posix_time::ptime ptime(boost::date_time::not_a_date_time);
    iss >> ptime;
    if (ptime.is_not_a_date_time() || Epoch() > ptime) return 0;
    // For example, "1970-01-02T00:00:00Z" gives 86400.
    return (ptime - Epoch()).total_seconds();
}
