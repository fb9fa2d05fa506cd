/*
 * Turns text into bytes and numbers and back, and does some plain text shaping. Base64 and Base32
 * share one path: ConvertBits regroups bits in either direction, while EncodeBaseN and DecodeBaseN
 * add or check the '=' padding. The strict number parsers first run ParsePrechecks, then let the C
 * library or a stream convert, and accept the result only when the whole text was used.
 * ParseFixedPoint does its own digit work in integers, so no rounding occurs.
 */
#include <util/strencodings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale>
#include <sstream>

namespace {

const std::string CHARS_ALPHA_NUM = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// SanitizeString uses its rule as the index here, so the order of the entries must match the
// values of the constants named beside them.
const std::string SAFE_CHARS[] = {
    CHARS_ALPHA_NUM + " .,;-_/:?@()",            // SAFE_CHARS_DEFAULT
    CHARS_ALPHA_NUM + " .,;-_?@",                // SAFE_CHARS_UA_COMMENT
    CHARS_ALPHA_NUM + ".-_",                     // SAFE_CHARS_FILENAME
    CHARS_ALPHA_NUM + "!*'();:@&=+$,/?#[]-_.~%", // SAFE_CHARS_URI
};

// A 256-entry table from byte value to digit value, -1 for other bytes.
struct DigitTable {
    signed char v[256];
};

constexpr DigitTable MakeDigitTable(const char* alphabet, bool fold_case)
{
    DigitTable t{};
    // Zero is a real digit value, so the zero-initialised table has to be set to -1 before the
    // alphabet is entered.
    for (int i = 0; i < 256; ++i) t.v[i] = -1;
    for (int i = 0; alphabet[i] != '\0'; ++i) {
        const char c = alphabet[i];
        t.v[static_cast<unsigned char>(c)] = static_cast<signed char>(i);
        // Folding gives 'a' and 'A' the same value, 10 in the hex table. Base64 must not fold,
        // since there 'A' is 0 and 'a' is 26.
        if (fold_case) {
            t.v[static_cast<unsigned char>(ToLower(c))] = static_cast<signed char>(i);
            t.v[static_cast<unsigned char>(ToUpper(c))] = static_cast<signed char>(i);
        }
    }
    return t;
}

// Encoders index these strings by digit value and the decode tables are built as their inverse, so
// changing the order of a string changes both directions together.
constexpr const char* HEX_DIGITS = "0123456789abcdef";
constexpr const char* BASE64_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr const char* BASE32_ALPHABET = "abcdefghijklmnopqrstuvwxyz234567";

constexpr DigitTable p_util_hexdigit = MakeDigitTable(HEX_DIGITS, true);
constexpr DigitTable DECODE64_TABLE = MakeDigitTable(BASE64_ALPHABET, false);
constexpr DigitTable DECODE32_TABLE = MakeDigitTable(BASE32_ALPHABET, true);

// Regroups a stream of `frombits`-bit values into `tobits`-bit values, most
// significant bit first, handing each complete output value to `outfn`. With
// `pad` a final partial group is filled with zero bits and emitted; without
// it, left-over bits are an error when there are `frombits` or more of them
// or any of them is set.
template <int frombits, int tobits, bool pad, typename O, typename I>
bool ConvertBits(const O& outfn, I it, I end)
{
    size_t acc = 0;
    size_t bits = 0;
    constexpr size_t maxv = (1 << tobits) - 1;
    // At most tobits - 1 bits are pending when a new value is shifted in, so this mask drops only
    // bits already emitted. From 6 to 8 bits it keeps 7 + 6 = 13 bits.
    constexpr size_t max_acc = (1 << (frombits + tobits - 1)) - 1;
    while (it != end) {
        acc = ((acc << frombits) | static_cast<size_t>(*it)) & max_acc;
        bits += frombits;
        // One input can complete two outputs: from 8 to 5 bits, 4 pending bits plus 8 make 12,
        // which emits two values and leaves 2 bits.
        while (bits >= tobits) {
            bits -= tobits;
            outfn((acc >> bits) & maxv);
        }
        ++it;
    }
    if (pad) {
        // The byte 0x4d in 6-bit groups gives 19, then its last two bits 01 shifted left by 4,
        // which is 16: "TQ" in Base64.
        if (bits) outfn((acc << (tobits - bits)) & maxv);
    } else if (bits >= frombits || ((acc << (tobits - bits)) & maxv)) {
        return false;
    }
    return true;
}

// The shared steps of the Base64 and Base32 decoders: read the run of
// alphabet characters, regroup it into bytes, then accept only a tail of
// fewer than `block` '=' characters and a total length that is a multiple of
// `block`.
template <int bits, size_t block>
std::vector<unsigned char> DecodeBaseN(const char* p, const DigitTable& table, bool* pf_invalid)
{
    const char* const start = p;
    std::vector<uint8_t> val;
    val.reserve(strlen(p));
    while (*p != '\0') {
        const int x = table.v[static_cast<unsigned char>(*p)];
        // Stops at the first byte outside the alphabet, '=' included; the padding check below
        // decides whether what follows is acceptable.
        if (x == -1) break;
        val.push_back(static_cast<uint8_t>(x));
        ++p;
    }

    std::vector<unsigned char> ret;
    ret.reserve((val.size() * bits) / 8);
    // Bytes are appended as they complete, so `ret` can hold a decoded prefix even when the input
    // turns out invalid. Callers have to look at the flag, not at whether the result is empty.
    bool valid = ConvertBits<bits, 8, false>([&](size_t c) { ret.push_back(static_cast<unsigned char>(c)); },
                                             val.begin(), val.end());

    const char* const padding_start = p;
    while (valid && *p != '\0') {
        if (*p != '=') {
            valid = false;
            break;
        }
        ++p;
    }
    // "TQ==" passes with length 4 and 2 padding characters. "TQ=" fails the multiple-of-4 test,
    // and "====" fails because its padding fills a whole block. Empty text is valid and decodes to
    // nothing.
    valid = valid && static_cast<size_t>(p - start) % block == 0 && static_cast<size_t>(p - padding_start) < block;

    if (pf_invalid) *pf_invalid = !valid;
    return ret;
}

template <int bits>
std::string EncodeBaseN(Span<const unsigned char> input, const char* alphabet, size_t block, bool pad)
{
    // A block of output characters carries block * bits / 8 input bytes:
    // 3 bytes per 4 characters for Base64, 5 per 8 for Base32.
    const size_t in_block = block * bits / 8;
    std::string str;
    // Rounds up to whole blocks: 4 bytes in Base64 take (4 + 2) / 3 = 2 blocks, so 8 characters.
    str.reserve(((input.size() + in_block - 1) / in_block) * block);
    ConvertBits<8, bits, true>([&](size_t v) { str += alphabet[v]; }, input.begin(), input.end());
    if (pad) {
        while (str.size() % block) str += '=';
    }
    return str;
}

bool ValidAsCString(const std::string& str)
{
    // strlen stops at the first NUL, so the lengths differ exactly when the string contains one.
    return str.size() == strlen(str.c_str());
}

// Shared by the strict parsers: no empty text, no white space at either end,
// no NUL inside.
bool ParsePrechecks(const std::string& str)
{
    // Must come first, because the next line reads the first and last characters. The strto*
    // functions skip leading white space and stop at a NUL, so neither would be noticed after the
    // conversion.
    if (str.empty()) return false;
    if (IsSpace(str[0]) || IsSpace(str[str.size() - 1])) return false;
    if (!ValidAsCString(str)) return false;
    return true;
}

} // namespace

// Characters outside the chosen set are dropped, not replaced, so the result may be shorter or
// empty. `rule` must be a valid index into SAFE_CHARS.
std::string SanitizeString(const std::string& str, int rule)
{
    const std::string& safe = SAFE_CHARS[rule];
    std::string result;
    for (const char c : str) {
        if (safe.find(c) != std::string::npos) result.push_back(c);
    }
    return result;
}

signed char HexDigit(char c)
{
    return p_util_hexdigit.v[static_cast<unsigned char>(c)];
}

bool IsHex(const std::string& str)
{
    for (const char c : str) {
        if (HexDigit(c) < 0) return false;
    }
    // Whole bytes only: "abc" is refused for its odd length, and so is empty text.
    return !str.empty() && str.size() % 2 == 0;
}

bool IsHexNumber(const std::string& str)
{
    size_t start = 0;
    // The prefix is skipped only when something follows it. A bare "0x" is scanned from the start
    // and fails at 'x', as does an upper-case "0X1f" at 'X'.
    if (str.size() > 2 && str[0] == '0' && str[1] == 'x') start = 2;
    for (size_t i = start; i < str.size(); ++i) {
        if (HexDigit(str[i]) < 0) return false;
    }
    return str.size() > start;
}

// Reads digit pairs until something does not fit and returns the bytes so far, with no sign of an
// early stop. White space may stand between pairs but not inside one: "12 3" gives only 0x12, and
// "1 2" gives nothing. The closing NUL is not a hex digit, so it ends the loop.
std::vector<unsigned char> ParseHex(const char* psz)
{
    std::vector<unsigned char> vch;
    while (true) {
        while (IsSpace(*psz)) ++psz;
        const signed char hi = HexDigit(*psz);
        if (hi < 0) break;
        ++psz;
        const signed char lo = HexDigit(*psz);
        if (lo < 0) break;
        ++psz;
        vch.push_back(static_cast<unsigned char>((hi << 4) | lo));
    }
    return vch;
}

std::vector<unsigned char> ParseHex(const std::string& str)
{
    return ParseHex(str.c_str());
}

std::string HexStr(const Span<const unsigned char> s)
{
    // Sized up front at two characters a byte, so the iterator writes below stay within the
    // string.
    std::string rv(s.size() * 2, '\0');
    auto it = rv.begin();
    for (const unsigned char v : s) {
        *it++ = HEX_DIGITS[v >> 4];
        *it++ = HEX_DIGITS[v & 15];
    }
    return rv;
}

std::string EncodeBase64(Span<const unsigned char> input)
{
    return EncodeBaseN<6>(input, BASE64_ALPHABET, 4, true);
}

std::string EncodeBase64(const std::string& str)
{
    return EncodeBase64(MakeUCharSpan(str));
}

std::vector<unsigned char> DecodeBase64(const char* p, bool* pf_invalid)
{
    return DecodeBaseN<6, 4>(p, DECODE64_TABLE, pf_invalid);
}

std::string DecodeBase64(const std::string& str, bool* pf_invalid)
{
    // The pointer overload would stop at an inner NUL and could report the part before it as
    // valid, so such text is refused here.
    if (!ValidAsCString(str)) {
        if (pf_invalid) *pf_invalid = true;
        return {};
    }
    const std::vector<unsigned char> ret = DecodeBase64(str.c_str(), pf_invalid);
    return std::string(ret.begin(), ret.end());
}

// Without `pad` the text may not pass DecodeBase32, which wants a multiple of 8 characters: one
// byte encodes to 2 characters and needs six '=' to be accepted.
std::string EncodeBase32(Span<const unsigned char> input, bool pad)
{
    return EncodeBaseN<5>(input, BASE32_ALPHABET, 8, pad);
}

std::string EncodeBase32(const std::string& str, bool pad)
{
    return EncodeBase32(MakeUCharSpan(str), pad);
}

std::vector<unsigned char> DecodeBase32(const char* p, bool* pf_invalid)
{
    return DecodeBaseN<5, 8>(p, DECODE32_TABLE, pf_invalid);
}

std::string DecodeBase32(const std::string& str, bool* pf_invalid)
{
    if (!ValidAsCString(str)) {
        if (pf_invalid) *pf_invalid = true;
        return {};
    }
    const std::vector<unsigned char> ret = DecodeBase32(str.c_str(), pf_invalid);
    return std::string(ret.begin(), ret.end());
}

// Lenient: trailing text is ignored ("12abc" gives 12), text without a number gives 0, and
// out-of-range values are held at the 64-bit limits. Use ParseInt64 where failure matters.
int64_t atoi64(const std::string& str)
{
    return strtoll(str.c_str(), nullptr, 10);
}

int atoi(const std::string& str)
{
    // The low 32 bits of the 64-bit conversion.
    return static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(strtol(str.c_str(), nullptr, 10))));
}

bool ParseInt32(const std::string& str, int32_t* out)
{
    if (!ParsePrechecks(str)) return false;
    char* endp = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would look like a failure.
    errno = 0;
    const long n = strtol(str.c_str(), &endp, 10);
    // Stored before the checks below, so `*out` may be changed even when false is returned;
    // callers must test the result before using it.
    if (out) *out = static_cast<int32_t>(n);
    return endp && *endp == '\0' && errno == 0 && n >= std::numeric_limits<int32_t>::min() &&
           n <= std::numeric_limits<int32_t>::max();
}

bool ParseInt64(const std::string& str, int64_t* out)
{
    if (!ParsePrechecks(str)) return false;
    char* endp = nullptr;
    errno = 0;
    const long long n = strtoll(str.c_str(), &endp, 10);
    if (out) *out = static_cast<int64_t>(n);
    // Needs no range comparison: strtoll itself reports a value beyond its limits through errno.
    return endp && *endp == '\0' && errno == 0;
}

bool ParseUInt8(const std::string& str, uint8_t* out)
{
    uint32_t u32;
    // The value goes through a local first, so `*out` is untouched on failure, as for "256".
    if (!ParseUInt32(str, &u32) || u32 > std::numeric_limits<uint8_t>::max()) return false;
    if (out) *out = static_cast<uint8_t>(u32);
    return true;
}

bool ParseUInt32(const std::string& str, uint32_t* out)
{
    if (!ParsePrechecks(str)) return false;
    // strtoul would wrap a negative number around.
    if (str[0] == '-') return false;
    char* endp = nullptr;
    errno = 0;
    const unsigned long n = strtoul(str.c_str(), &endp, 10);
    if (out) *out = static_cast<uint32_t>(n);
    return endp && *endp == '\0' && errno == 0 && n <= std::numeric_limits<uint32_t>::max();
}

bool ParseUInt64(const std::string& str, uint64_t* out)
{
    if (!ParsePrechecks(str)) return false;
    // Leading white space has already been refused, so a minus sign that strtoull would accept can
    // only be the first character.
    if (str[0] == '-') return false;
    char* endp = nullptr;
    errno = 0;
    const unsigned long long n = strtoull(str.c_str(), &endp, 10);
    if (out) *out = static_cast<uint64_t>(n);
    return endp && *endp == '\0' && errno == 0;
}

bool ParseDouble(const std::string& str, double* out)
{
    if (!ParsePrechecks(str)) return false;
    // No hexadecimal floating point.
    if (str.size() >= 2 && str[0] == '0' && str[1] == 'x') return false;
    std::istringstream text(str);
    // Fixes '.' as the decimal point whatever the global locale is.
    text.imbue(std::locale::classic());
    double result = 0;
    text >> result;
    if (out) *out = result;
    // Reaching the end means nothing follows the number ("1.5x" stops at 'x'); fail() catches text
    // that gave no usable value.
    return text.eof() && !text.fail();
}

namespace {

// The largest magnitude ParseFixedPoint produces: 10^18 - 1.
constexpr int64_t UPPER_BOUND = 1000000000000000000LL - 1LL;

// Adds one digit to the mantissa. Zeros are only counted, and multiplied in
// when a later non-zero digit arrives, so trailing zeros can never overflow.
bool ProcessMantissaDigit(char ch, int64_t& mantissa, int64_t& mantissa_tzeros)
{
    if (ch == '0') {
        ++mantissa_tzeros;
        return true;
    }
    // Runs once for each waiting zero and once for the new digit. In "1001" the last digit finds
    // mantissa 1 and two zeros, so 1 becomes 1000 and then 1001.
    for (int64_t i = 0; i <= mantissa_tzeros; ++i) {
        // A mantissa that passes is at most 17 nines, so ten times it plus 9 cannot exceed
        // UPPER_BOUND.
        if (mantissa > (UPPER_BOUND / 10LL)) return false;
        mantissa *= 10;
    }
    mantissa += ch - '0';
    mantissa_tzeros = 0;
    return true;
}

} // namespace

// Computes val * 10^decimals exactly, failing instead of rounding. `*amount_out` is written only
// on success and may be null.
bool ParseFixedPoint(const std::string& val, int decimals, int64_t* amount_out)
{
    int64_t mantissa = 0;
    int64_t exponent = 0;
    int64_t mantissa_tzeros = 0;
    int64_t point_ofs = 0;
    bool mantissa_sign = false;
    bool exponent_sign = false;
    size_t ptr = 0;
    const size_t end = val.size();

    if (ptr < end && val[ptr] == '-') {
        mantissa_sign = true;
        ++ptr;
    }
    // Integer part: a single "0", or a non-zero digit followed by digits.
    if (ptr < end) {
        if (val[ptr] == '0') {
            if (!ProcessMantissaDigit(val[ptr], mantissa, mantissa_tzeros)) return false;
            // Only one character is taken, so in "01" the '1' is left over and the end-of-text
            // check further down refuses it.
            ++ptr;
        } else if (val[ptr] >= '1' && val[ptr] <= '9') {
            while (ptr < end && IsDigit(val[ptr])) {
                if (!ProcessMantissaDigit(val[ptr], mantissa, mantissa_tzeros)) return false;
                ++ptr;
            }
        } else {
            return false;
        }
    } else {
        return false;
    }
    // Fraction: "." and at least one digit.
    if (ptr < end && val[ptr] == '.') {
        ++ptr;
        if (!(ptr < end && IsDigit(val[ptr]))) return false;
        while (ptr < end && IsDigit(val[ptr])) {
            if (!ProcessMantissaDigit(val[ptr], mantissa, mantissa_tzeros)) return false;
            ++ptr;
            ++point_ofs;
        }
    }
    // Exponent: "e" or "E", an optional sign, at least one digit.
    if (ptr < end && (val[ptr] == 'e' || val[ptr] == 'E')) {
        ++ptr;
        if (ptr < end && val[ptr] == '+') {
            ++ptr;
        } else if (ptr < end && val[ptr] == '-') {
            exponent_sign = true;
            ++ptr;
        }
        if (!(ptr < end && IsDigit(val[ptr]))) return false;
        while (ptr < end && IsDigit(val[ptr])) {
            // Keeps the exponent far enough below the 64-bit limit that neither this step nor the
            // adjustment afterwards overflows.
            if (exponent > (UPPER_BOUND / 10LL)) return false;
            exponent = exponent * 10 + val[ptr] - '0';
            ++ptr;
        }
    }
    if (ptr != end) return false;

    if (exponent_sign) exponent = -exponent;
    // "1.50" with 8 decimals has mantissa 15, one trailing zero and two fraction digits: 0 - 2 + 1
    // + 8 = 7, and 15 * 10^7 = 150000000. Counting the zeros back in lets "0.100000000" pass,
    // while "0.000000001" ends at -1 and fails.
    exponent = exponent - point_ofs + mantissa_tzeros + decimals;
    // Below 0 the value has more decimals than allowed; from 18 up it cannot
    // be represented.
    if (exponent < 0 || exponent >= 18) return false;

    if (mantissa_sign) mantissa = -mantissa;
    for (int64_t i = 0; i < exponent; ++i) {
        if (mantissa > (UPPER_BOUND / 10LL) || mantissa < -(UPPER_BOUND / 10LL)) return false;
        mantissa *= 10;
    }
    if (mantissa > UPPER_BOUND || mantissa < -UPPER_BOUND) return false;

    if (amount_out) *amount_out = mantissa;
    return true;
}

std::string FormatParagraph(const std::string& in, size_t width, size_t indent)
{
    std::stringstream out;
    size_t ptr = 0;
    // Columns already used by the indent on the current output line. It is 0 at the start and
    // after an input newline, so only wrapped continuation lines are indented.
    size_t indented = 0;
    while (ptr < in.size()) {
        size_t lineend = in.find_first_of('\n', ptr);
        if (lineend == std::string::npos) lineend = in.size();
        const size_t linelen = lineend - ptr;
        // Both are unsigned, so an indent wider than `width` would wrap to a huge number without
        // this test.
        const size_t rem_width = width > indented ? width - indented : 0;
        if (linelen <= rem_width) {
            // The rest of the input line fits, with its newline if it has one.
            out << in.substr(ptr, linelen + 1);
            ptr = lineend + 1;
            indented = 0;
        } else {
            // Looks one position past the width, because the space there becomes the line break
            // and takes no column. With width 3, "aaa bbb" breaks at index 3. The search can run
            // back before `ptr`, hence the second test below.
            size_t finalspace = in.find_last_of(" \n", ptr + rem_width);
            if (finalspace == std::string::npos || finalspace < ptr) {
                // No break within the width: keep the long word whole.
                finalspace = in.find_first_of("\n ", ptr);
                if (finalspace == std::string::npos) {
                    out << in.substr(ptr);
                    break;
                }
            }
            out << in.substr(ptr, finalspace - ptr) << "\n";
            if (in[finalspace] == '\n') {
                indented = 0;
            } else if (indent) {
                out << std::string(indent, ' ');
                indented = indent;
            }
            ptr = finalspace + 1;
        }
    }
    return out.str();
}

// "[::1]:80" gives host "::1" and port 80, while a bare "::1" is all host. `portOut` keeps its
// value when no valid port is found, so callers can preset a default. `hostOut` is set even when
// the result is false.
bool SplitHostPort(std::string in, int& portOut, std::string& hostOut)
{
    bool valid = true;
    const size_t colon = in.find_last_of(':');
    const bool fHaveColon = colon != std::string::npos;
    // "[...]:port": a bracketed address with a port.
    const bool fBracketed = fHaveColon && colon > 0 && in[0] == '[' && in[colon - 1] == ']';
    // Two or more colons outside brackets: a bare IPv6 address.
    const bool fMultiColon = fHaveColon && colon > 0 && in.find_last_of(':', colon - 1) != std::string::npos;
    if (fHaveColon && (colon == 0 || fBracketed || !fMultiColon)) {
        int32_t n;
        // `n` is read only after ParseInt32 succeeds. An empty port, as in "host:", fails there,
        // and the host then keeps its colon.
        if (ParseInt32(in.substr(colon + 1), &n) && n > 0 && n < 0x10000) {
            in = in.substr(0, colon);
            portOut = n;
        } else {
            valid = false;
        }
    }
    if (!in.empty() && in[0] == '[' && in[in.size() - 1] == ']') {
        hostOut = in.substr(1, in.size() - 2);
    } else {
        hostOut = in;
    }
    return valid;
}

std::string ToLower(const std::string& str)
{
    std::string r;
    r.reserve(str.size());
    for (const char c : str) r += ToLower(c);
    return r;
}

std::string ToUpper(const std::string& str)
{
    std::string r;
    r.reserve(str.size());
    for (const char c : str) r += ToUpper(c);
    return r;
}

std::string Capitalize(std::string str)
{
    // front() on an empty string is undefined, so that case leaves first.
    if (str.empty()) return str;
    str[0] = ToUpper(str.front());
    return str;
}
