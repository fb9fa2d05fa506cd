// Integer arithmetic that cannot overflow.
#ifndef QRV_UTIL_OVERFLOW_H_
#define QRV_UTIL_OVERFLOW_H_

#include <limits>
#include <type_traits>

//! a + b, held at the type's limits instead of overflowing. For totals of
//! values a caller or a file chooses (fee deltas), where a wrapped sum would
//! be undefined behaviour and a total of the wrong sign.
template <typename T>
[[nodiscard]] constexpr T SaturatingAdd(T a, T b) noexcept
{
    static_assert(std::is_integral_v<T> && std::is_signed_v<T>);
    T sum;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
}

//! a - b, held at the type's limits instead of overflowing.
template <typename T>
[[nodiscard]] constexpr T SaturatingSub(T a, T b) noexcept
{
    static_assert(std::is_integral_v<T> && std::is_signed_v<T>);
    T diff;
    if (!__builtin_sub_overflow(a, b, &diff)) return diff;
    return b > 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
}

#endif  // QRV_UTIL_OVERFLOW_H_
