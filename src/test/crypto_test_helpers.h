// Small helpers shared by the hash and cipher tests: hex conversion, the
// published vector files, and deterministic pseudo-random test inputs.
#ifndef QRV_TEST_CRYPTO_TEST_HELPERS_H_
#define QRV_TEST_CRYPTO_TEST_HELPERS_H_

#include <univalue.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace crypto_test {

// Turns hex text into bytes and back, loads JSON test vectors from the source tree, and draws
// repeatable test bytes from the caller's generator. Malformed hex or an unreadable vector file
// throws, so a test stops instead of running on partial data. Hex is read in either case but
// written in lower case.
inline std::vector<unsigned char> ParseHex(const std::string& hex)
{
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::invalid_argument("bad hex digit");
    };
    if (hex.size() % 2) throw std::invalid_argument("odd hex length");
    std::vector<unsigned char> out(hex.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        // The first digit is the high half: "a5" gives 10 * 16 + 5 = 165.
        out[i] = static_cast<unsigned char>(nibble(hex[2 * i]) * 16 + nibble(hex[2 * i + 1]));
    }
    return out;
}

inline std::string HexStr(const unsigned char* data, size_t len)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * len);
    for (size_t i = 0; i < len; ++i) {
        s.push_back(digits[data[i] >> 4]);
        s.push_back(digits[data[i] & 15]);
    }
    return s;
}

inline std::string HexStr(const std::vector<unsigned char>& v) { return HexStr(v.data(), v.size()); }

/** Reads and parses src/test/data/<name> of the source tree. */
inline UniValue ReadVectors(const std::string& name)
{
    const char* root = std::getenv("QRV_SOURCE_DIR");
    // Must come before the path is built, because a std::string cannot be made from a null
    // pointer.
    if (!root) throw std::runtime_error("QRV_SOURCE_DIR is not set");
    const std::string path = std::string(root) + "/src/test/data/" + name;
    std::ifstream f(path);
    if (!f) throw std::runtime_error("cannot open " + path);
    std::stringstream ss;
    ss << f.rdbuf();
    UniValue v;
    if (!v.read(ss.str())) throw std::runtime_error("cannot parse " + path);
    return v;
}

/** Deterministic bytes, so a failure reproduces. */
inline std::vector<unsigned char> RandomBytes(std::mt19937_64& rng, size_t n)
{
    std::vector<unsigned char> v(n);
    // Each byte uses up one 64-bit draw and keeps its low 8 bits, so the result depends on the
    // seed and on all earlier draws; adding a call changes the inputs after it.
    for (auto& b : v) b = static_cast<unsigned char>(rng());
    return v;
}

}  // namespace crypto_test

#endif  // QRV_TEST_CRYPTO_TEST_HELPERS_H_
