// The one place where the process reads the clock.
//
// Times are signed 64-bit counts since 1970-01-01T00:00:00Z (UTC, no leap
// seconds), in seconds unless the name says otherwise. "Mockable" readings
// (GetTime and its template form) return the process-wide mock time when one
// is set, so regression tests can move the node's notion of now; the other
// readings always report the system clock. Also: the ISO 8601 text forms of a
// time and the reverse parse, and a sleep that always runs its whole length.
//
// Thread safety: every function may be called from any thread. The mock time
// is an atomic read and written with relaxed ordering.
#ifndef QRV_UTIL_TIME_H_
#define QRV_UTIL_TIME_H_

#include <chrono>
#include <cstdint>
#include <string>

// Sleeps for `n` even when signals arrive; not an interruption point.
void UninterruptibleSleep(const std::chrono::microseconds& n);

// Seconds since the epoch, or the mock time when one is set.
int64_t GetTime();

// Wall-clock readings that never follow the mock time.
int64_t GetTimeMillis();
int64_t GetTimeMicros();
int64_t GetSystemTimeInSeconds();

// Sets the mock time in seconds; 0 turns it off. Negative values are refused
// (left unstored): callers check their input first.
void SetMockTime(int64_t nMockTimeIn);
// The mock time in seconds; 0 when none is set.
int64_t GetMockTime();

// The mockable time as a std::chrono duration (seconds, milliseconds or
// microseconds), truncated to the unit.
template <typename T>
T GetTime();

// "YYYY-MM-DDThh:mm:ssZ" and "YYYY-MM-DD" in UTC; widths are minimums (a year
// past 9999 prints all its digits). Empty when the time cannot be broken down.
std::string FormatISO8601DateTime(int64_t nTime);
std::string FormatISO8601Date(int64_t nTime);

// The seconds of a "YYYY-MM-DDThh:mm:ssZ" text; 0 for anything that is not a
// date-time at or after the epoch (so 0 does not tell success from failure).
int64_t ParseISO8601DateTime(const std::string& str);

#endif // QRV_UTIL_TIME_H_
