/*
 * Converts between 5-bit values and checksummed text in both directions. Encode and Decode share
 * one checksum routine: the hrp is expanded to 5-bit values, the data is appended, and PolyMod
 * reduces the sequence to a 30-bit state. Encode picks the last six symbols so that this state
 * ends at the variant's constant, and Decode recognises the variant by the constant it finds. The
 * file holds only constant tables, so calls share no mutable state.
 */
#include <bech32.h>

#include <util/check.h>

#include <array>

namespace bech32 {

namespace {

// The 32 symbols in value order.
constexpr char CHARSET[] = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

// Value of each ASCII code as a symbol, -1 outside the alphabet; upper-case
// letters map like their lower-case forms.
constexpr std::array<int8_t, 128> MakeCharsetRev()
{
    std::array<int8_t, 128> rev{};
    // Zero is the value of 'q', so unused entries need a distinct marker.
    for (auto& v : rev) v = -1;
    for (int i = 0; i < 32; ++i) {
        const char c = CHARSET[i];
        rev[static_cast<unsigned char>(c)] = static_cast<int8_t>(i);
        if (c >= 'a' && c <= 'z') rev[static_cast<unsigned char>(c - 'a' + 'A')] = static_cast<int8_t>(i);
    }
    return rev;
}
constexpr std::array<int8_t, 128> CHARSET_REV = MakeCharsetRev();

// Texts longer than this are refused unless the caller asks otherwise.
constexpr size_t MAX_TEXT_LENGTH = 90;
constexpr size_t CHECKSUM_SIZE = 6;

uint32_t EncodingConstant(Encoding encoding)
{
    // Without this check INVALID would silently get the BECH32M constant.
    CHECK_NONFATAL(encoding == Encoding::BECH32 || encoding == Encoding::BECH32M);
    return encoding == Encoding::BECH32 ? 1 : 0x2bc830a3;
}

// The BCH checksum state over 5-bit values: the remainder of the values,
// read as a polynomial over GF(32), modulo the code's generator.
uint32_t PolyMod(const std::vector<uint8_t>& v)
{
    // Starting at 1 rather than 0 makes leading zero values change the state.
    uint32_t c = 1;
    for (const uint8_t v_i : v) {
        // The state is 30 bits wide: the top five leave here, the other 25 move up to make room
        // for v_i, and each set bit of c0 folds one constant back in.
        const uint8_t c0 = c >> 25;
        c = ((c & 0x1ffffff) << 5) ^ v_i;
        if (c0 & 1) c ^= 0x3b6a57b2;
        if (c0 & 2) c ^= 0x26508e6d;
        if (c0 & 4) c ^= 0x1ea119fa;
        if (c0 & 8) c ^= 0x3d4233dd;
        if (c0 & 16) c ^= 0x2a1462b3;
    }
    return c;
}

// The hrp as checksum input: the high bits of each character, a 0, then the
// low bits of each character.
std::vector<uint8_t> ExpandHRP(const std::string& hrp)
{
    // For "bc" (98, 99) the result is 3, 3, 0, 2, 3.
    std::vector<uint8_t> ret;
    ret.reserve(hrp.size() * 2 + 1);
    for (const char c : hrp) ret.push_back(static_cast<unsigned char>(c) >> 5);
    ret.push_back(0);
    for (const char c : hrp) ret.push_back(static_cast<unsigned char>(c) & 31);
    return ret;
}

Encoding VerifyChecksum(const std::string& hrp, const std::vector<uint8_t>& values)
{
    std::vector<uint8_t> enc = ExpandHRP(hrp);
    enc.insert(enc.end(), values.begin(), values.end());
    const uint32_t check = PolyMod(enc);
    if (check == EncodingConstant(Encoding::BECH32)) return Encoding::BECH32;
    if (check == EncodingConstant(Encoding::BECH32M)) return Encoding::BECH32M;
    return Encoding::INVALID;
}

std::vector<uint8_t> CreateChecksum(Encoding encoding, const std::string& hrp, const std::vector<uint8_t>& values)
{
    std::vector<uint8_t> enc = ExpandHRP(hrp);
    enc.insert(enc.end(), values.begin(), values.end());
    // Six zeros hold the checksum's place, so the remainder XORed with the constant is exactly
    // what must fill them for VerifyChecksum to match.
    enc.resize(enc.size() + CHECKSUM_SIZE);
    const uint32_t mod = PolyMod(enc) ^ EncodingConstant(encoding);
    std::vector<uint8_t> ret(CHECKSUM_SIZE);
    // Most significant group first: the shifts run 25, 20, 15, 10, 5, 0.
    for (size_t i = 0; i < CHECKSUM_SIZE; ++i) ret[i] = (mod >> (5 * (5 - i))) & 31;
    return ret;
}

} // namespace

std::string Encode(Encoding encoding, const std::string& hrp, const std::vector<uint8_t>& values)
{
    // Decode lowers the hrp before verifying, so a checksum made over upper-case letters would not
    // match.
    for (const char c : hrp) CHECK_NONFATAL(!(c >= 'A' && c <= 'Z'));
    const std::vector<uint8_t> checksum = CreateChecksum(encoding, hrp, values);
    std::string ret;
    ret.reserve(hrp.size() + 1 + values.size() + checksum.size());
    ret += hrp;
    ret += '1';
    for (const uint8_t c : values) {
        CHECK_NONFATAL(c < 32);
        ret += CHARSET[c];
    }
    for (const uint8_t c : checksum) ret += CHARSET[c];
    return ret;
}

DecodeResult Decode(const std::string& str, bool ext_length)
{
    bool lower = false, upper = false;
    for (const char ch : str) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 'a' && c <= 'z') {
            lower = true;
        } else if (c >= 'A' && c <= 'Z') {
            upper = true;
        } else if (c < 33 || c > 126) {
            return {};
        }
    }
    if (lower && upper) return {};
    // The last '1' is the separator: the alphabet has no '1', while the hrp may contain one.
    const size_t pos = str.rfind('1');
    // At least six symbols must follow the separator, so with pos 2 the shortest text has 9
    // characters. The resize that strips the checksum below relies on this.
    if ((!ext_length && str.size() > MAX_TEXT_LENGTH) || pos == std::string::npos || pos == 0 ||
        pos + CHECKSUM_SIZE + 1 > str.size()) {
        return {};
    }
    std::vector<uint8_t> values(str.size() - 1 - pos);
    for (size_t i = 0; i < str.size() - 1 - pos; ++i) {
        // Every character is below 127 here.
        const int8_t rev = CHARSET_REV[static_cast<unsigned char>(str[i + pos + 1])];
        if (rev == -1) return {};
        values[i] = rev;
    }
    std::string hrp;
    hrp.reserve(pos);
    for (size_t i = 0; i < pos; ++i) {
        const char c = str[i];
        hrp += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const Encoding result = VerifyChecksum(hrp, values);
    if (result == Encoding::INVALID) return {};
    values.resize(values.size() - CHECKSUM_SIZE);
    return {result, std::move(hrp), std::move(values)};
}

} // namespace bech32
