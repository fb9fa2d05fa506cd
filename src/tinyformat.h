// The printf-style formatter behind every composed text of the program: log
// lines, error and warning messages, RPC texts and file names.
//
// A call gathers its arguments into an array of type-erased records (one
// pointer to the value and two small per-type functions each) on the caller's
// stack and hands it to one shared engine, which walks the format string and
// renders each argument into a std::ostream through that stream's formatting
// state. The argument's own type decides how it prints; the conversion letter
// only picks base, notation, letter case and a few special cases. Positional
// arguments ("%2$s", "%*1$d") are supported. Every misuse the engine detects
// (too few or too many arguments, a bad position, "%n", a format ending inside
// a conversion) throws tinyformat::format_error; nothing is ever read past the
// arguments given.
//
// Thread safety: no shared state. Any number of threads may format at once,
// each into its own stream; the arguments must not change during a call.
#ifndef QRV_TINYFORMAT_H_
#define QRV_TINYFORMAT_H_

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <climits>
#include <cmath>
#include <cstddef>
#include <iostream>
#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace tinyformat {

// The one exception type of the formatter.
class format_error : public std::runtime_error
{
public:
    explicit format_error(const std::string& what) : std::runtime_error(what) {}
};

namespace detail {

[[noreturn]] inline void throwFormatError(const char* what)
{
    throw format_error(what);
}

// Types that print as one character under %c: whatever converts to char
// (integers, unscoped enumerations, bool, floating values) and scoped
// enumerations too.
template <typename T>
struct isCharLike
    : std::integral_constant<bool, std::is_convertible<T, char>::value || std::is_enum<T>::value> {
};

// Types that can supply a "*" width or precision.
template <typename T>
struct isIntLike
    : std::integral_constant<bool, std::is_convertible<T, int>::value || std::is_enum<T>::value> {
};

// Narrowing of a floating value to an integer type without undefined
// behaviour: truncation toward zero, saturating at the target's limits, NaN
// giving 0.
template <typename To, typename From>
inline To saturatingTruncate(const From& value)
{
    if (std::isnan(value)) return 0;
    if (value <= static_cast<From>(std::numeric_limits<To>::min())) return std::numeric_limits<To>::min();
    if (value >= static_cast<From>(std::numeric_limits<To>::max())) return std::numeric_limits<To>::max();
    return static_cast<To>(value);
}

template <typename To, typename T>
inline To narrowTo(const T& value)
{
    if constexpr (std::is_floating_point<T>::value) {
        return saturatingTruncate<To>(value);
    } else if constexpr (std::is_enum<T>::value) {
        return static_cast<To>(static_cast<typename std::underlying_type<T>::type>(value));
    } else {
        return static_cast<To>(value);
    }
}

// Plain stream insertion, except that an enumeration prints as the number of
// its underlying type (an 8-bit underlying type included: it must never come
// out as a character) and a null C string does not break the stream.
template <typename T>
inline void streamValue(std::ostream& out, const T& value)
{
    if constexpr (std::is_enum<T>::value) {
        out << +static_cast<typename std::underlying_type<T>::type>(value);
    } else {
        out << value;
    }
}
inline void streamValue(std::ostream& out, const char* value)
{
    if (value == nullptr) {
        out << "(null)";
    } else {
        out << value;
    }
}
inline void streamValue(std::ostream& out, char* value)
{
    streamValue(out, static_cast<const char*>(value));
}

// Rendering as a character (%c) or as an address (%p), for types that allow it.
template <typename T, typename As, bool allowed = std::is_same<As, char>::value ? isCharLike<T>::value : std::is_convertible<T, As>::value>
struct formatValueAsType {
    static void invoke(std::ostream& /*out*/, const T& /*value*/) { assert(false); }
};
template <typename T>
struct formatValueAsType<T, char, true> {
    static void invoke(std::ostream& out, const T& value) { out << narrowTo<char>(value); }
};
template <typename T>
struct formatValueAsType<T, const void*, true> {
    static void invoke(std::ostream& out, const T& value) { out << static_cast<const void*>(value); }
};

// The conversion behind "*" widths and precisions.
template <typename T, bool convertible = isIntLike<T>::value>
struct convertToInt {
    static int invoke(const T& /*value*/)
    {
        throwFormatError("tinyformat: Cannot convert from argument type to integer for use as variable width or precision");
    }
};
template <typename T>
struct convertToInt<T, true> {
    static int invoke(const T& value) { return narrowTo<int>(value); }
};

// The cut rendering of "%.Ns": the value is printed with default settings and
// its first ntrunc bytes are written unpadded.
template <typename T>
inline void formatTruncated(std::ostream& out, const T& value, int ntrunc)
{
    std::ostringstream tmp;
    tmp.imbue(std::locale::classic());
    streamValue(tmp, value);
    const std::string result = tmp.str();
    out.write(result.data(), std::min<std::streamsize>(ntrunc, static_cast<std::streamsize>(result.size())));
}
inline void formatTruncated(std::ostream& out, const std::string& value, int ntrunc)
{
    out.write(value.data(), std::min<std::streamsize>(ntrunc, static_cast<std::streamsize>(value.size())));
}
// C strings are cut by counting, so no byte past the cut is read.
inline void formatTruncated(std::ostream& out, const char* value, int ntrunc)
{
    if (value == nullptr) value = "(null)";
    std::streamsize len = 0;
    while (len < ntrunc && value[len] != '\0') ++len;
    out.write(value, len);
}
inline void formatTruncated(std::ostream& out, char* value, int ntrunc)
{
    formatTruncated(out, static_cast<const char*>(value), ntrunc);
}

} // namespace detail

// Renders one argument. fmtBegin points at the conversion's '%', fmtEnd just
// past its letter. Any other type prints through its operator<<, found by
// argument-dependent lookup.
template <typename T>
inline void formatValue(std::ostream& out, const char* /*fmtBegin*/, const char* fmtEnd, int ntrunc, const T& value)
{
    const char letter = *(fmtEnd - 1);
    if (detail::isCharLike<T>::value && letter == 'c') {
        detail::formatValueAsType<T, char>::invoke(out, value);
    } else if (std::is_convertible<T, const void*>::value && letter == 'p') {
        detail::formatValueAsType<T, const void*>::invoke(out, value);
    } else if (ntrunc >= 0) {
        detail::formatTruncated(out, value, ntrunc);
    } else {
        detail::streamValue(out, value);
    }
}

// Characters print as their code under the integer letters and as the
// character otherwise; a precision never cuts them.
#define TINYFORMAT_DEFINE_FORMAT_VALUE_CHAR(charType)                                   \
    inline void formatValue(std::ostream& out, const char* /*fmtBegin*/,               \
                            const char* fmtEnd, int /*ntrunc*/, charType value)        \
    {                                                                                  \
        switch (*(fmtEnd - 1)) {                                                       \
        case 'u': case 'd': case 'i': case 'o': case 'X': case 'x':                    \
            out << static_cast<int>(value);                                            \
            break;                                                                     \
        default:                                                                       \
            out << value;                                                              \
            break;                                                                     \
        }                                                                              \
    }
TINYFORMAT_DEFINE_FORMAT_VALUE_CHAR(char)
TINYFORMAT_DEFINE_FORMAT_VALUE_CHAR(signed char)
TINYFORMAT_DEFINE_FORMAT_VALUE_CHAR(unsigned char)
#undef TINYFORMAT_DEFINE_FORMAT_VALUE_CHAR

// An atomic prints its current value, read once.
template <typename T>
inline void formatValue(std::ostream& out, const char* fmtBegin, const char* fmtEnd, int ntrunc, const std::atomic<T>& value)
{
    const T current = value.load();
    formatValue(out, fmtBegin, fmtEnd, ntrunc, current);
}

namespace detail {

// A type-erased reference to one argument of a call. It points at the
// caller's value, which must outlive the call.
class FormatArg
{
public:
    FormatArg() = default;

    template <typename T>
    explicit FormatArg(const T& value)
        : m_value(static_cast<const void*>(&value)),
          m_formatImpl(&formatImpl<T>),
          m_toIntImpl(&toIntImpl<T>)
    {
    }

    void format(std::ostream& out, const char* fmtBegin, const char* fmtEnd, int ntrunc) const
    {
        assert(m_value);
        assert(m_formatImpl);
        m_formatImpl(out, fmtBegin, fmtEnd, ntrunc, m_value);
    }

    int toInt() const
    {
        assert(m_value);
        assert(m_toIntImpl);
        return m_toIntImpl(m_value);
    }

private:
    template <typename T>
    static void formatImpl(std::ostream& out, const char* fmtBegin, const char* fmtEnd, int ntrunc, const void* value)
    {
        formatValue(out, fmtBegin, fmtEnd, ntrunc, *static_cast<const T*>(value));
    }

    template <typename T>
    static int toIntImpl(const void* value)
    {
        return convertToInt<T>::invoke(*static_cast<const T*>(value));
    }

    const void* m_value{nullptr};
    void (*m_formatImpl)(std::ostream& out, const char* fmtBegin, const char* fmtEnd, int ntrunc, const void* value){nullptr};
    int (*m_toIntImpl)(const void* value){nullptr};
};

// Reads a run of decimal digits. A number too large for an int saturates at
// INT_MAX, which is then refused as a position or asks for a huge field.
inline int parseIntAndAdvance(const char*& c)
{
    int i = 0;
    for (; *c >= '0' && *c <= '9'; ++c) {
        const int digit = *c - '0';
        i = (i > (INT_MAX - digit) / 10) ? INT_MAX : 10 * i + digit;
    }
    return i;
}

// Reads a width or precision at c: digits, "*" (the next argument) or, in
// positional mode, "*N$". Returns false, leaving c and n alone, when neither a
// digit nor "*" stands at c.
inline bool parseWidthOrPrecision(int& n, const char*& c, bool positionalMode, const FormatArg* args, int& argIndex, int numArgs)
{
    if (*c >= '0' && *c <= '9') {
        n = parseIntAndAdvance(c);
    } else if (*c == '*') {
        ++c;
        n = 0;
        if (positionalMode) {
            const int pos = parseIntAndAdvance(c) - 1;
            if (*c != '$') throwFormatError("tinyformat: Non-positional argument used after a positional one");
            if (pos < 0 || pos >= numArgs) throwFormatError("tinyformat: Positional argument out of range");
            n = args[pos].toInt();
            ++c;
        } else {
            if (argIndex >= numArgs) throwFormatError("tinyformat: Not enough arguments to read variable width or precision");
            n = args[argIndex++].toInt();
        }
    } else {
        return false;
    }
    return true;
}

// Writes the literal text from fmt up to the next conversion, turning "%%"
// into "%", and returns the position of that conversion's '%' or of the
// terminating NUL.
inline const char* printFormatStringLiteral(std::ostream& out, const char* fmt)
{
    const char* c = fmt;
    for (;; ++c) {
        if (*c == '\0') {
            out.write(fmt, c - fmt);
            return c;
        }
        if (*c == '%') {
            out.write(fmt, c - fmt);
            if (*(c + 1) != '%') return c;
            // The second '%' starts the next literal run.
            fmt = ++c;
        }
    }
}

// Parses the conversion at fmtStart, sets the stream state from it and
// returns the position just past the conversion letter.
inline const char* streamStateFromFormat(std::ostream& out, bool& positionalMode, bool& spacePadPositive,
                                         int& ntrunc, const char* fmtStart, const FormatArg* args,
                                         int& argIndex, int numArgs)
{
    assert(*fmtStart == '%');
    // Every conversion starts from the same state, whatever the one before set.
    out.width(0);
    out.precision(6);
    out.fill(' ');
    out.unsetf(std::ios::adjustfield | std::ios::basefield | std::ios::floatfield | std::ios::showbase |
               std::ios::boolalpha | std::ios::showpoint | std::ios::showpos | std::ios::uppercase);
    bool precisionSet = false;
    bool widthSet = false;
    int widthExtra = 0;
    const char* c = fmtStart + 1;

    // Leading digits: an argument position when '$' follows, else the zero
    // flag and/or a width.
    if (*c >= '0' && *c <= '9') {
        const char firstDigit = *c;
        const int value = parseIntAndAdvance(c);
        if (*c == '$') {
            if (value <= 0 || value > numArgs) throwFormatError("tinyformat: Positional argument out of range");
            argIndex = value - 1;
            ++c;
            positionalMode = true;
        } else if (positionalMode) {
            throwFormatError("tinyformat: Non-positional argument used after a positional one");
        } else {
            if (firstDigit == '0') {
                out.fill('0');
                out.setf(std::ios::internal, std::ios::adjustfield);
            }
            if (value != 0) {
                widthSet = true;
                out.width(value);
            }
        }
    } else if (positionalMode) {
        throwFormatError("tinyformat: Non-positional argument used after a positional one");
    }

    // Flags and width, unless a width was read above.
    if (!widthSet) {
        for (;; ++c) {
            bool isFlag = true;
            switch (*c) {
            case '#':
                out.setf(std::ios::showpoint | std::ios::showbase);
                break;
            case '0':
                // A '-' flag overrides the zero flag wherever it stands.
                if (!(out.flags() & std::ios::left)) {
                    out.fill('0');
                    out.setf(std::ios::internal, std::ios::adjustfield);
                }
                break;
            case '-':
                out.fill(' ');
                out.setf(std::ios::left, std::ios::adjustfield);
                break;
            case ' ':
                // A '+' flag overrides the space flag wherever it stands.
                if (!(out.flags() & std::ios::showpos)) spacePadPositive = true;
                break;
            case '+':
                out.setf(std::ios::showpos);
                spacePadPositive = false;
                widthExtra = 1;
                break;
            default:
                isFlag = false;
                break;
            }
            if (!isFlag) break;
        }
        int width = 0;
        widthSet = parseWidthOrPrecision(width, c, positionalMode, args, argIndex, numArgs);
        if (widthSet) {
            if (width < 0) {
                // A negative "*" width means left adjustment, as in printf.
                out.fill(' ');
                out.setf(std::ios::left, std::ios::adjustfield);
                width = (width == INT_MIN) ? INT_MAX : -width;
            }
            out.width(width);
        }
    }

    // Precision; a "." alone means 0, a negative "*" precision counts as none.
    if (*c == '.') {
        ++c;
        int precision = 0;
        parseWidthOrPrecision(precision, c, positionalMode, args, argIndex, numArgs);
        precisionSet = precision >= 0;
        if (precisionSet) out.precision(precision);
    }

    // Length modifiers change nothing: the argument's own type decides.
    while (*c == 'l' || *c == 'h' || *c == 'L' || *c == 'j' || *c == 'z' || *c == 't') ++c;

    bool intConversion = false;
    switch (*c) {
    case 'u':
    case 'd':
    case 'i':
        out.setf(std::ios::dec, std::ios::basefield);
        intConversion = true;
        break;
    case 'o':
        out.setf(std::ios::oct, std::ios::basefield);
        intConversion = true;
        break;
    case 'X':
        out.setf(std::ios::uppercase);
        [[fallthrough]];
    case 'x':
    case 'p':
        out.setf(std::ios::hex, std::ios::basefield);
        intConversion = true;
        break;
    case 'E':
        out.setf(std::ios::uppercase);
        [[fallthrough]];
    case 'e':
        out.setf(std::ios::scientific, std::ios::floatfield);
        out.setf(std::ios::dec, std::ios::basefield);
        break;
    case 'F':
        out.setf(std::ios::uppercase);
        [[fallthrough]];
    case 'f':
        out.setf(std::ios::fixed, std::ios::floatfield);
        break;
    case 'A':
        out.setf(std::ios::uppercase);
        [[fallthrough]];
    case 'a':
        out.setf(std::ios::fixed | std::ios::scientific, std::ios::floatfield);
        break;
    case 'G':
        out.setf(std::ios::uppercase);
        [[fallthrough]];
    case 'g':
        out.setf(std::ios::dec, std::ios::basefield);
        out.unsetf(std::ios::floatfield);
        break;
    case 'c':
        // The rendering looks at the letter itself.
        break;
    case 's':
        if (precisionSet) ntrunc = static_cast<int>(out.precision());
        out.setf(std::ios::boolalpha);
        break;
    case 'n':
        throwFormatError("tinyformat: %n conversion spec not supported");
    case '\0':
        throwFormatError("tinyformat: Conversion spec incorrectly terminated by end of string");
    default:
        // Any other byte ends the conversion; the argument prints by its type.
        break;
    }
    if (intConversion && precisionSet && !widthSet) {
        // An integer precision is a minimum digit count: zeros after the sign.
        out.width(out.precision() + widthExtra);
        out.setf(std::ios::internal, std::ios::adjustfield);
        out.fill('0');
    }
    return c + 1;
}

// The engine: formats `fmt` with the numArgs records at `args` into `out`.
inline void formatImpl(std::ostream& out, const char* fmt, const FormatArg* args, int numArgs)
{
    const std::streamsize origWidth = out.width();
    const std::streamsize origPrecision = out.precision();
    const std::ios::fmtflags origFlags = out.flags();
    const char origFill = out.fill();

    bool positionalMode = false;
    int argIndex = 0;
    while (true) {
        fmt = printFormatStringLiteral(out, fmt);
        if (*fmt == '\0') {
            if (!positionalMode && argIndex < numArgs) {
                throwFormatError("tinyformat: Not enough conversion specifiers in format string");
            }
            break;
        }
        bool spacePadPositive = false;
        int ntrunc = -1;
        const char* fmtEnd = streamStateFromFormat(out, positionalMode, spacePadPositive, ntrunc, fmt,
                                                   args, argIndex, numArgs);
        if (argIndex >= numArgs) {
            throwFormatError("tinyformat: Too many conversion specifiers in format string");
        }
        const FormatArg& arg = args[argIndex];
        if (!spacePadPositive) {
            arg.format(out, fmt, fmtEnd, ntrunc);
        } else {
            // The stream has no "space for plus" flag: print with showpos into
            // a copy of the state and turn every '+' into a space.
            std::ostringstream tmpStream;
            tmpStream.copyfmt(out);
            tmpStream.setf(std::ios::showpos);
            arg.format(tmpStream, fmt, fmtEnd, ntrunc);
            std::string result = tmpStream.str();
            for (char& ch : result) {
                if (ch == '+') ch = ' ';
            }
            out << result;
        }
        if (!positionalMode) ++argIndex;
        fmt = fmtEnd;
    }

    out.width(origWidth);
    out.precision(origPrecision);
    out.flags(origFlags);
    out.fill(origFill);
}

} // namespace detail

// A non-owning view of the argument records of one call.
class FormatList
{
public:
    FormatList(const detail::FormatArg* args, int N) : m_args(args), m_N(N) {}

    friend void vformat(std::ostream& out, const char* fmt, const FormatList& list);

protected:
    const detail::FormatArg* m_args;
    int m_N;
};

using FormatListRef = const FormatList&;

namespace detail {

// The records of a call with N arguments, kept on the caller's stack.
template <int N>
class FormatListN : public FormatList
{
public:
    template <typename... Args>
    explicit FormatListN(const Args&... args)
        : FormatList(nullptr, N), m_formatterStore{{FormatArg(args)...}}
    {
        static_assert(sizeof...(args) == N, "Number of args must be N");
        m_args = m_formatterStore.data();
    }

    FormatListN(const FormatListN& other) : FormatList(nullptr, N), m_formatterStore(other.m_formatterStore)
    {
        m_args = m_formatterStore.data();
    }
    FormatListN& operator=(const FormatListN&) = delete;

private:
    std::array<FormatArg, N> m_formatterStore;
};

template <>
class FormatListN<0> : public FormatList
{
public:
    FormatListN() : FormatList(nullptr, 0) {}
};

} // namespace detail

template <typename... Args>
detail::FormatListN<sizeof...(Args)> makeFormatList(const Args&... args)
{
    return detail::FormatListN<sizeof...(Args)>(args...);
}

inline void vformat(std::ostream& out, const char* fmt, const FormatList& list)
{
    detail::formatImpl(out, fmt, list.m_args, list.m_N);
}

// Formats into a caller's stream. On success the stream's width, precision,
// flags and fill are as before; on failure the text before the failing
// conversion has been written.
template <typename... Args>
void format(std::ostream& out, const char* fmt, const Args&... args)
{
    vformat(out, fmt, makeFormatList(args...));
}

// Formats into a new string, in the classic locale whatever the global one is.
template <typename... Args>
std::string format(const char* fmt, const Args&... args)
{
    std::ostringstream oss;
    oss.imbue(std::locale::classic());
    format(oss, fmt, args...);
    return oss.str();
}

// As above; the format is read up to its first NUL byte.
template <typename... Args>
std::string format(const std::string& fmt, const Args&... args)
{
    return format(fmt.c_str(), args...);
}

} // namespace tinyformat

namespace tfm = tinyformat;

// The short name used throughout the program for composing a string.
#define strprintf tfm::format

#endif // QRV_TINYFORMAT_H_
