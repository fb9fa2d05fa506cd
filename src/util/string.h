// Small generic text helpers: trimming, joining, locale-independent number
// text and byte-prefix tests.
//
// Thread safety: stateless.
#ifndef QRV_UTIL_STRING_H_
#define QRV_UTIL_STRING_H_

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

// `str` without the characters of `pattern` at either end.
inline std::string TrimString(const std::string& str, const std::string& pattern)
{
    const std::string::size_type front = str.find_first_not_of(pattern);
    if (front == std::string::npos) return std::string();
    const std::string::size_type end = str.find_last_not_of(pattern);
    return str.substr(front, end - front + 1);
}

// Joins unary_op of each element of `list`, with `separator` between two
// elements. An empty list gives an empty result and never calls unary_op.
template <typename T, typename BaseType, typename UnaryOp>
auto Join(const std::vector<T>& list, const BaseType& separator, UnaryOp unary_op)
    -> decltype(unary_op(list.at(0)))
{
    decltype(unary_op(list.at(0))) ret;
    for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0) ret += separator;
        ret += unary_op(list.at(i));
    }
    return ret;
}

template <typename T>
T Join(const std::vector<T>& list, const T& separator)
{
    return Join(list, separator, [](const T& i) { return i; });
}

// Overload for the common case of a literal separator.
inline std::string Join(const std::vector<std::string>& list, const std::string& separator)
{
    return Join<std::string>(list, separator);
}

// `t` as an output stream writes it under the classic locale: no digit
// grouping and a point as the decimal separator, whatever the process locale.
template <typename T>
std::string ToString(const T& t)
{
    std::ostringstream oss;
    oss.imbue(std::locale::classic());
    oss << t;
    return oss.str();
}

// Whether the byte sequence `obj` starts with the PREFIX_LEN bytes of `prefix`.
template <typename T1, size_t PREFIX_LEN>
bool HasPrefix(const T1& obj, const std::array<uint8_t, PREFIX_LEN>& prefix)
{
    return obj.size() >= PREFIX_LEN && std::equal(std::begin(prefix), std::end(prefix), std::begin(obj));
}

#endif  // QRV_UTIL_STRING_H_
