// Helpers shared by the curve-layer tests: hex conversion, points as text
// and the vector file, loaded once.
#ifndef QRV_TEST_ZKP_TEST_UTIL_H_
#define QRV_TEST_ZKP_TEST_UTIL_H_

#include <zkp/field.h>
#include <zkp/group.h>
#include <zkp/scalar.h>

#include <univalue.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace zkp_test {

inline std::string Hex(const uint8_t* p, size_t n)
{
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

inline std::string Hex(const std::vector<uint8_t>& v) { return Hex(v.data(), v.size()); }

// A point as its compressed encoding in hex, or "infinity": comparable,
// and readable in a failure message.
inline std::string Describe(const zkp::Gej& a)
{
    zkp::Ge p;
    zkp::GeSetGejVar(p, a);
    if (p.infinity) return "infinity";
    uint8_t b[33];
    zkp::PubkeySerialize(b, p);
    return Hex(b, sizeof(b));
}

inline zkp::Scalar ScalarOf(uint64_t v)
{
    zkp::Scalar s;
    zkp::ScalarSetU64(s, v);
    return s;
}

// 32 random bytes reduced mod n: every scalar, zero and the top ones
// included, is possible.
inline zkp::Scalar RandomScalar(std::mt19937_64& rng)
{
    uint8_t b[32];
    for (auto& x : b) x = uint8_t(rng());
    zkp::Scalar s;
    zkp::ScalarSetB32(s, b, nullptr);
    return s;
}

inline std::vector<uint8_t> Unhex(const std::string& s)
{
    if (s.size() % 2) throw std::runtime_error("odd hex length");
    std::vector<uint8_t> out(s.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(std::stoul(s.substr(2 * i, 2), nullptr, 16));
    return out;
}

inline std::string HexOfFe(const zkp::Fe& a)
{
    zkp::Fe n = a;
    zkp::FeNormalize(n);
    uint8_t b[32];
    zkp::FeGetB32(b, n);
    return Hex(b, 32);
}

inline const UniValue& Vectors()
{
    static const UniValue v = [] {
        const char* dir = std::getenv("QRV_SOURCE_DIR");
        const std::string path = std::string(dir ? dir : ".") + "/src/test/data/zkp_vectors.json";
        std::ifstream f(path);
        if (!f) throw std::runtime_error("cannot open " + path);
        std::stringstream ss;
        ss << f.rdbuf();
        UniValue u;
        if (!u.read(ss.str())) throw std::runtime_error("cannot parse " + path);
        return u;
    }();
    return v;
}

}  // namespace zkp_test

#endif  // QRV_TEST_ZKP_TEST_UTIL_H_
