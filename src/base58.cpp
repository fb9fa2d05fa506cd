/*
 * Converts between bytes and Base58 text by repeated multiply-and-add on a big-endian work buffer,
 * filled from its end. Leading zeros have no place in the number itself, so both directions count
 * them first and put them back at the end. The Check variants wrap this codec: encoding appends 4
 * hash bytes before converting, and decoding converts first, then verifies and strips them. Work
 * buffers are wiped when their scope ends.
 */
#include <base58.h>

#include <hash.h>
#include <support/cleanse.h>
#include <uint256.h>
#include <util/strencodings.h>

#include <array>
#include <cassert>
#include <cstring>
#include <limits>

namespace {

// Symbol i has value i.
constexpr char pszBase58[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

// Value of each byte as a Base58 symbol, -1 outside the alphabet.
constexpr std::array<int8_t, 256> MakeBase58Map()
{
    std::array<int8_t, 256> map{};
    // The array starts as zeros, but 0 is the value of the symbol '1', so every entry is set to -1
    // before the alphabet is filled in.
    for (auto& v : map) v = -1;
    for (int i = 0; i < 58; ++i) map[static_cast<unsigned char>(pszBase58[i])] = static_cast<int8_t>(i);
    return map;
}
constexpr std::array<int8_t, 256> mapBase58 = MakeBase58Map();

// Base58 carries private keys too: work buffers are wiped when dropped.
class WipeOnExit
{
    std::vector<unsigned char>& m_buf;

public:
    explicit WipeOnExit(std::vector<unsigned char>& buf) : m_buf(buf) {}
    // Uses the buffer's data and size at destruction, so the guard must be declared after the
    // vector it refers to and thus be destroyed before it.
    ~WipeOnExit() { memory_cleanse(m_buf.data(), m_buf.size()); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;
};

bool ContainsNul(const std::string& str)
{
    // The pointer-based decoder stops at the first NUL, so without this test any text after one
    // would be silently ignored.
    return str.find('\0') != std::string::npos;
}

} // namespace

bool DecodeBase58(const char* psz, std::vector<unsigned char>& vchRet, int max_ret_len)
{
    while (*psz && IsSpace(*psz)) psz++;
    // Each leading "1" is a zero byte.
    int zeroes = 0;
    int length = 0;
    while (*psz == '1') {
        zeroes++;
        if (zeroes > max_ret_len) return false;
        psz++;
    }
    // log(58) / log(256), rounded up: room for the big-endian number.
    const size_t size = std::strlen(psz) * 733 / 1000 + 1;
    std::vector<unsigned char> b256(size);
    WipeOnExit wipe_b256(b256);
    while (*psz && !IsSpace(*psz)) {
        // The cast keeps bytes of 0x80 and above from becoming negative indexes where char is
        // signed.
        int carry = mapBase58[static_cast<unsigned char>(*psz)];
        if (carry == -1) return false;
        int i = 0;
        // Multiplies the number so far by 58 and adds the new symbol, going from the lowest byte
        // up over the bytes in use and on while a carry remains. For "21", the '2' stores 1, then
        // the '1' gives 1 * 58 + 0, the single byte 0x3a.
        for (auto it = b256.rbegin(); (carry != 0 || i < length) && (it != b256.rend()); ++it, ++i) {
            carry += 58 * (*it);
            *it = carry % 256;
            carry /= 256;
        }
        assert(carry == 0);
        length = i;
        // Checking after each symbol stops over-long text early, before the growing number makes
        // every further symbol costlier.
        if (length + zeroes > max_ret_len) return false;
        psz++;
    }
    while (IsSpace(*psz)) psz++;
    if (*psz != 0) return false;
    // The significant bytes are the last `length` of the work area.
    std::vector<unsigned char> result;
    result.reserve(zeroes + length);
    result.assign(zeroes, 0x00);
    result.insert(result.end(), b256.end() - length, b256.end());
    vchRet = std::move(result);
    return true;
}

bool DecodeBase58(const std::string& str, std::vector<unsigned char>& vchRet, int max_ret_len)
{
    if (ContainsNul(str)) return false;
    return DecodeBase58(str.c_str(), vchRet, max_ret_len);
}

std::string EncodeBase58(Span<const unsigned char> input)
{
    // Leading zero bytes become "1"s.
    int zeroes = 0;
    int length = 0;
    while (input.size() > 0 && input[0] == 0) {
        input = input.subspan(1);
        zeroes++;
    }
    // log(256) / log(58), rounded up.
    const size_t size = input.size() * 138 / 100 + 1;
    std::vector<unsigned char> b58(size);
    WipeOnExit wipe_b58(b58);
    for (const unsigned char byte : input) {
        int carry = byte;
        int i = 0;
        // The same scheme with the bases swapped: the byte 0x3a is 58, which leaves digit 0 and
        // carries 1, giving "21".
        for (auto it = b58.rbegin(); (carry != 0 || i < length) && (it != b58.rend()); it++, i++) {
            carry += 256 * (*it);
            *it = carry % 58;
            carry /= 58;
        }
        assert(carry == 0);
        length = i;
    }
    auto it = b58.begin() + (size - length);
    while (it != b58.end() && *it == 0) it++;
    std::string str;
    str.reserve(zeroes + (b58.end() - it));
    str.assign(zeroes, '1');
    while (it != b58.end()) str += pszBase58[*(it++)];
    return str;
}

std::string EncodeBase58Check(Span<const unsigned char> input)
{
    std::vector<unsigned char> vch(input.begin(), input.end());
    vch.reserve(input.size() + 4);
    WipeOnExit wipe_vch(vch);
    // The hash must cover the payload alone, so it is taken before the checksum is appended.
    const uint256 hash = Hash(vch);
    vch.insert(vch.end(), hash.begin(), hash.begin() + 4);
    return EncodeBase58(vch);
}

bool DecodeBase58Check(const std::string& str, std::vector<unsigned char>& vchRet, int max_ret_len)
{
    if (ContainsNul(str)) return false;
    // Adds room for the checksum, but stops at the largest int, since signed overflow would be
    // undefined.
    const int limit = max_ret_len > std::numeric_limits<int>::max() - 4 ? std::numeric_limits<int>::max() : max_ret_len + 4;
    // Fewer than 4 bytes cannot hold a checksum, and size() - 4 below would wrap around. A failed
    // decode leaves the caller's old contents in vchRet, so they are cleared here.
    if (!DecodeBase58(str.c_str(), vchRet, limit) || vchRet.size() < 4) {
        memory_cleanse(vchRet.data(), vchRet.size());
        vchRet.clear();
        return false;
    }
    const uint256 hash = Hash(Span<const unsigned char>(vchRet.data(), vchRet.size() - 4));
    if (std::memcmp(hash.begin(), vchRet.data() + vchRet.size() - 4, 4) != 0) {
        memory_cleanse(vchRet.data(), vchRet.size());
        vchRet.clear();
        return false;
    }
    vchRet.resize(vchRet.size() - 4);
    return true;
}
