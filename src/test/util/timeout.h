// Wall-clock bounds of the unit tests. A test waits on what it checks; where
// it must still bound a wait (so that a fault fails it instead of hanging
// it) or an elapsed time, the bound is scaled by the timeout factor, so that
// a slow or loaded machine alone never turns the test red: the number in
// QRV_TIMEOUT_FACTOR (CTest sets it for a sanitizer build, whose programs run
// several times slower; a loaded machine may raise it), at least 1, and 1
// when it is unset or no number.
#ifndef QRV_TEST_UTIL_TIMEOUT_H_
#define QRV_TEST_UTIL_TIMEOUT_H_

#include <chrono>
#include <cmath>
#include <cstdlib>

namespace test {

inline double TimeoutFactor()
{
    static const double factor = [] {
        const char* text = std::getenv("QRV_TIMEOUT_FACTOR");
        const double value = text ? std::strtod(text, nullptr) : 1.0;
        return value >= 1.0 ? value : 1.0;
    }();
    return factor;
}

// `bound` times the timeout factor.
template <typename Rep, typename Period>
std::chrono::milliseconds Scaled(std::chrono::duration<Rep, Period> bound)
{
    return std::chrono::ceil<std::chrono::milliseconds>(std::chrono::duration<double, std::milli>(bound) * TimeoutFactor());
}

// `ms` milliseconds times the timeout factor, for the waits that count in
// milliseconds.
inline int ScaledMillis(int ms)
{
    return static_cast<int>(std::ceil(ms * TimeoutFactor()));
}

} // namespace test

#endif // QRV_TEST_UTIL_TIMEOUT_H_
