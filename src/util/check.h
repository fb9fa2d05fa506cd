// Non-fatal internal consistency checks.
//
// A failed check throws NonFatalCheckError, whose text names the place of
// the check and the condition that failed. Callers that serve requests (RPC,
// REST, wallet commands) catch it and report it, so one broken invariant does
// not take the process down.
//
// Thread safety: stateless; any thread may run a check.
#ifndef QRV_UTIL_CHECK_H_
#define QRV_UTIL_CHECK_H_

#include <stdexcept>
#include <string>

class NonFatalCheckError : public std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Where users are asked to report internal bugs.
extern const char* const ISSUE_TRACKER_URL;

// The message of a failed check: three lines, each ending in a new-line.
std::string StrFormatInternalBug(const char* msg, const char* file, int line, const char* func);

// Throws NonFatalCheckError with StrFormatInternalBug(msg, file, line, func)
// when `condition` is false.
inline void inline_check_non_fatal(bool condition, const char* file, int line, const char* func, const char* msg)
{
    if (!condition) throw NonFatalCheckError(StrFormatInternalBug(msg, file, line, func));
}

// CHECK_NONFATAL(condition): throws NonFatalCheckError when `condition` is
// false, naming this source line and the condition as written.
#define CHECK_NONFATAL(condition) \
    inline_check_non_fatal(static_cast<bool>(condition), __FILE__, __LINE__, __func__, #condition)

#endif  // QRV_UTIL_CHECK_H_
