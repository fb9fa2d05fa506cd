// Helpers shared by the extension-block library tests: deterministic byte
// patterns and byte-string building.
#ifndef QRV_TEST_MW_MW_TEST_UTIL_H_
#define QRV_TEST_MW_MW_TEST_UTIL_H_

#include <mw/models/crypto/BigInteger.h>

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <vector>

// Test failures show fixed-width values as their hex.
template <size_t N>
void PrintTo(const BigInt<N>& value, std::ostream* os)
{
    *os << value.ToHex();
}

namespace mw_test {

// n bytes start, start+1, ... (mod 256).
inline std::vector<uint8_t> Pattern(size_t n, uint8_t start)
{
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(start + i);
    return bytes;
}

template <size_t N>
BigInt<N> PatternInt(uint8_t start)
{
    return BigInt<N>(Pattern(N, start));
}

// Concatenation of byte strings.
inline std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

inline std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> bytes) { return std::vector<uint8_t>(bytes); }

}  // namespace mw_test

#endif  // QRV_TEST_MW_MW_TEST_UTIL_H_
