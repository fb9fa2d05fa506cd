// Text and number encodings: the one place where untrusted text becomes
// numbers and bytes and back.
//
// - Strict parsers (ParseInt32 ... ParseDouble, ParseFixedPoint) accept only a
//   whole, well-formed number and report anything else by returning false.
//   atoi64 / atoi are the lenient conversions that never fail.
// - Hex, Base64 and Base32 (RFC 4648) encoders and decoders; decoders report
//   malformed input through an optional bool flag and never throw.
// - SanitizeString keeps only the bytes of a safe set before a text reaches a
//   log or a command; the character classes and case mappings are ASCII-only
//   and ignore the process locale.
// - FormatParagraph wraps help text; SplitHostPort splits "host:port".
// - TimingResistantEqual compares secrets in time that depends only on the
//   length of its first argument.
//
// Thread safety: every function is reentrant; the only shared data are
// constant tables made during static initialisation.
#ifndef QRV_UTIL_STRENCODINGS_H_
#define QRV_UTIL_STRENCODINGS_H_

#include <attributes.h>
#include <span.h>

#include <cstdint>
#include <string>
#include <vector>

// The character sets of SanitizeString.
enum SafeChars {
    SAFE_CHARS_DEFAULT,    //!< letters, digits and " .,;-_/:?@()"
    SAFE_CHARS_UA_COMMENT, //!< the default set without '/', ':', '(' and ')'
    SAFE_CHARS_FILENAME,   //!< letters, digits and ".-_"
    SAFE_CHARS_URI,        //!< the characters that may appear in a URI
};

// The bytes of `str` that belong to the set `rule` (a SafeChars value), in order.
std::string SanitizeString(const std::string& str, int rule = SAFE_CHARS_DEFAULT);

// 0..15 for a hex digit of either case, -1 for any other byte.
signed char HexDigit(char c);
// Non-empty, even length, hex digits only.
bool IsHex(const std::string& str);
// Hex digits of either case after an optional lower-case "0x"; at least one.
bool IsHexNumber(const std::string& str);
// Pairs of hex digits, optionally separated by white space, up to the first
// byte that does not continue the pattern; an unpaired digit is dropped.
std::vector<unsigned char> ParseHex(const char* psz);
std::vector<unsigned char> ParseHex(const std::string& str);
// Two lower-case hex digits per byte, no separators.
std::string HexStr(Span<const unsigned char> s);

// Base64 and Base32 (RFC 4648; Base32 in lower case). A decoder stores in
// *pf_invalid (when given) whether the text was malformed; on malformed text it
// still returns the bytes it could read, so callers must check the flag.
std::string EncodeBase64(Span<const unsigned char> input);
std::string EncodeBase64(const std::string& str);
std::vector<unsigned char> DecodeBase64(const char* p, bool* pf_invalid = nullptr);
std::string DecodeBase64(const std::string& str, bool* pf_invalid = nullptr);
std::string EncodeBase32(Span<const unsigned char> input, bool pad = true);
std::string EncodeBase32(const std::string& str, bool pad = true);
std::vector<unsigned char> DecodeBase32(const char* p, bool* pf_invalid = nullptr);
std::string DecodeBase32(const std::string& str, bool* pf_invalid = nullptr);

// Lenient conversions: leading white space skipped, a sign accepted, stop at
// the first non-digit, 0 without digits, the nearest limit when out of range.
// atoi returns the low 32 bits of the 64-bit conversion.
int64_t atoi64(const std::string& str);
int atoi(const std::string& str);

// Strict parsers: true only when the whole text is a decimal number of the
// type (no white space, no NUL, no "0x", in range). `out` may be null to only
// validate; read it only after a true result.
NODISCARD bool ParseInt32(const std::string& str, int32_t* out);
NODISCARD bool ParseInt64(const std::string& str, int64_t* out);
NODISCARD bool ParseUInt8(const std::string& str, uint8_t* out);
NODISCARD bool ParseUInt32(const std::string& str, uint32_t* out);
NODISCARD bool ParseUInt64(const std::string& str, uint64_t* out);
// A decimal floating-point number with "." as the point, whatever the locale.
NODISCARD bool ParseDouble(const std::string& str, double* out);
// A decimal number with optional fraction and exponent, scaled by
// 10^decimals into a 64-bit integer of magnitude at most 999999999999999999.
// Fails when the value has more decimals than `decimals` or does not fit.
NODISCARD bool ParseFixedPoint(const std::string& val, int decimals, int64_t* amount_out);

// Wraps `in` to `width` bytes per line; wrapped lines (not those after an
// existing newline) are indented by `indent` spaces. REQUIRES: indent < width.
std::string FormatParagraph(const std::string& in, size_t width = 79, size_t indent = 0);

// Splits "host:port", "[v6]:port", "host", "v6" or "[v6]". portOut is written
// only when a valid port (1-65535) is found, so pass the default port in it.
// False when the text has a port where one may stand but it is no number
// from 1 to 65535 (the whole text then stays the host, as for no port).
bool SplitHostPort(std::string in, int& portOut, std::string& hostOut);

// Whether `a` and `b` hold the same bytes, in time that depends only on
// a.size(): every byte of `a` is compared (against `b` repeated), whatever
// the position of the first difference, so the time taken reveals neither
// that position nor the length of `b`. An empty `b` equals only an empty `a`.
template <typename T>
bool TimingResistantEqual(const T& a, const T& b)
{
    if (b.size() == 0) return a.size() == 0;
    size_t accumulator = a.size() ^ b.size();
    for (size_t i = 0; i < a.size(); i++) {
        accumulator |= static_cast<size_t>(a[i] ^ b[i % b.size()]);
    }
    return accumulator == 0;
}

// Locale-independent character classes and ASCII case mapping.
constexpr bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}
// Space, \f, \n, \r, \t and \v only.
constexpr inline bool IsSpace(char c) noexcept
{
    return c == ' ' || c == '\f' || c == '\n' || c == '\r' || c == '\t' || c == '\v';
}
constexpr char ToLower(char c)
{
    return (c >= 'A' && c <= 'Z' ? (c - 'A') + 'a' : c);
}
constexpr char ToUpper(char c)
{
    return (c >= 'a' && c <= 'z' ? (c - 'a') + 'A' : c);
}
std::string ToLower(const std::string& str);
std::string ToUpper(const std::string& str);
// The text with its first byte mapped by ToUpper.
std::string Capitalize(std::string str);

#endif // QRV_UTIL_STRENCODINGS_H_
