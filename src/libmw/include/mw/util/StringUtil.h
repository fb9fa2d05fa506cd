// Brace-style text formatting for the extension-block library.
//
// StringUtil::Format("{} of {}", a, b) converts each argument first: model
// objects by their Format() text, shared model pointers as "NULL" or their
// text, exceptions by what(), error codes as "<value> - <message>", vectors
// of model objects as "[a,b]"; everything else goes to the formatter as is.
// A malformed format throws the formatter's error (a std::runtime_error).
//
// Thread safety: stateless.
#ifndef QRV_LIBMW_MW_UTIL_STRINGUTIL_H_
#define QRV_LIBMW_MW_UTIL_STRINGUTIL_H_

#include <mw/common/Traits.h>

#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

namespace StringUtil_detail {
template <typename T>
struct is_shared_ptr : std::false_type {};
template <typename T>
struct is_shared_ptr<std::shared_ptr<T>> : std::true_type {
    using element = std::remove_cv_t<T>;
};
template <typename T>
struct is_printable_vector : std::false_type {};
template <typename T, typename A>
struct is_printable_vector<std::vector<T, A>> : std::is_base_of<Traits::IPrintable, T> {};
}  // namespace StringUtil_detail

class StringUtil
{
public:
    template <typename... Args>
    static std::string Format(const std::string& format, const Args&... args)
    {
        return fmt::format(fmt::runtime(format), ConvertArg(args)...);
    }

    template <typename T>
    static auto ConvertArg(const T& arg)
    {
        using namespace StringUtil_detail;
        if constexpr (std::is_same_v<T, std::string>) {
            return arg;
        } else if constexpr (std::is_array_v<T>) {
            return std::string(arg);
        } else if constexpr (std::is_base_of_v<Traits::IPrintable, T>) {
            return arg.Format();
        } else if constexpr (is_shared_ptr<T>::value) {
            static_assert(std::is_base_of_v<Traits::IPrintable, typename is_shared_ptr<T>::element>,
                          "only shared pointers to printable objects can be formatted");
            return arg ? arg->Format() : std::string("NULL");
        } else if constexpr (std::is_base_of_v<std::exception, T>) {
            return std::string(arg.what());
        } else if constexpr (std::is_same_v<T, std::error_code>) {
            return std::to_string(arg.value()) + " - " + arg.message();
        } else if constexpr (is_printable_vector<T>::value) {
            std::string text = "[";
            for (size_t i = 0; i < arg.size(); ++i) {
                if (i > 0) text += ",";
                text += arg[i].Format();
            }
            return text + "]";
        } else {
            return arg;
        }
    }
};

#endif  // QRV_LIBMW_MW_UTIL_STRINGUTIL_H_
